// The component's front: which of its parts are built in (LUMORA_WITH_LIBHEIF, LUMORA_WITH_LIBWEBP,
// LUMORA_WITH_JXRLIB, set by the build), how a stream is classified, and format 99. Classification
// reads only the stream's first bytes; the libraries are asked about those bytes alone, so a damaged
// file costs detection nothing more than a header look.
#include "codecs/systemcodecs.h"

#include <array>
#include <cstring>
#include <span>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "io/lmprobe.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

#if LUMORA_WITH_LIBHEIF
#include "codecs/heiffilt.h"
#endif
#if LUMORA_WITH_LIBWEBP
#include "codecs/webpfilt.h"
#endif
#if LUMORA_WITH_JXRLIB
#include "codecs/hdphotofilt.h"
#endif

namespace lumora {

namespace {

// The first bytes of the stream, its position kept.
class THead {
public:
  explicit THead(TStream& stream) {
    const TPositionGuard guard(stream);
    FLength = static_cast<std::size_t>(ReadFully(stream, FBytes.data(), static_cast<std::int64_t>(FBytes.size())));
  }
  std::span<const std::uint8_t> Bytes() const { return {FBytes.data(), FLength}; }

private:
  std::array<std::uint8_t, TStreamProbe::kHeadBytes> FBytes{};
  std::size_t FLength = 0;
};

// HD Photo files start "II", 0xBC and a version byte.
[[maybe_unused]] bool is_hd_photo(std::span<const std::uint8_t> head) {
  return head.size() >= 4 && head[0] == 'I' && head[1] == 'I' && head[2] == 0xBC;
}

// DirectDraw surfaces: no library of this platform reads them.
bool reads_as_dds(std::span<const std::uint8_t>) { return false; }

bool reads_as_heif([[maybe_unused]] std::span<const std::uint8_t> head) {
#if LUMORA_WITH_LIBHEIF
  return IsHeifData(head);
#else
  return false;
#endif
}

bool reads_as_webp([[maybe_unused]] std::span<const std::uint8_t> head) {
#if LUMORA_WITH_LIBWEBP
  return IsWebPData(head);
#else
  return false;
#endif
}

// What format 99 stands for here: the HD Photo files that the registry's own HD Photo test does
// not recognise (it asks for a fuller directory than a minimal file has).
bool reads_as_other([[maybe_unused]] std::span<const std::uint8_t> head) {
#if LUMORA_WITH_JXRLIB
  return is_hd_photo(head);
#else
  return false;
#endif
}

// The format a part of the component reads the stream as, for routing format 99.
TIOFormatId part_reading(TStream& stream) {
  const THead head(stream);
  if (reads_as_heif(head.Bytes())) return fiHEIF;
  if (reads_as_webp(head.Bytes())) return fiWebP;
  if (reads_as_other(head.Bytes())) return fiHDPhoto;
  return fiUnknown;
}

}  // namespace

bool SystemImagingAvailable() { return LUMORA_WITH_LIBHEIF || LUMORA_WITH_LIBWEBP || LUMORA_WITH_JXRLIB; }

TIOFormatId DetectSystemImageFormat(TStream& stream) {
  if (!SystemImagingAvailable()) return fiUnknown;
  const THead head(stream);
  if (reads_as_dds(head.Bytes())) return fiDDS;
  if (reads_as_heif(head.Bytes())) return fiHEIF;
  if (reads_as_webp(head.Bytes())) return fiWebP;
  if (reads_as_other(head.Bytes())) return fiWICOther;
  return fiUnknown;
}

void LoadSystemImageStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                           TLMCodecLoadContext& context) {
  const TLMCodecLoadProc load = CodecLoader(part_reading(stream));
  if (load == nullptr) {
    progress.Abort(TLMFailure::UnknownFormat, "no part of the system imaging component reads the data");
    return;
  }
  load(stream, bitmap, params, progress, context);
}

int CountSystemImageFrames(TStream& stream) {
  const TLMCodecEntry* codec = FindCodec(part_reading(stream));
  return codec != nullptr && codec->CountFrames != nullptr ? codec->CountFrames(stream) : 0;
}

}  // namespace lumora
