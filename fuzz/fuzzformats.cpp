// The codec fuzz target's table and body. The body stays cheap whatever the input announces:
// decoders refuse images above the fuzz pixel limit, at most a few frames are read, and only small
// decoded images are written back, so that a campaign keeps a high rate of inputs per second instead
// of spending it on megapixel rows.
#include "fuzz/fuzzformats.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "codecs/lmcodectable.h"
#include "fuzz/fuzzsupport.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora::fuzz {

namespace {

// Beyond the first frame, at most this many more are read.
constexpr int kMoreFrames = 3;
// Only decoded images up to this many pixels are written back and read again.
constexpr std::int64_t kMaxWriteBackPixels = 1024;

const TParamsVariant kBmpVariants[] = {
    [](TIOParams& params) { params.IsResource = true; },  // the headerless form of resources
};
const TParamsVariant kJpegVariants[] = {
    [](TIOParams& params) {
      params.JpegScale = TJpegScale::jsEighth;
      params.SetEnableAdjustOrientation(true);
    },
    // The metadata parsers with the embedded profile applied, and the EXIF thumbnail's road.
    [](TIOParams& params) {
      params.ReadMetadata = true;
      params.SetEnableAdjustOrientation(true);
      GlobalSettings().ApplyColorProfiles = true;
    },
    [](TIOParams& params) {
      params.ReadMetadata = true;
      params.SetGetThumbnail(true);
    },
};

const TParamsVariant kGifVariants[] = {
    [](TIOParams& params) { params.GifRawFrame = true; },  // the frame alone, not composed
    [](TIOParams& params) { params.SetImageIndex(7); },  // a later frame, composed over seven before it
};
const TParamsVariant kIconVariants[] = {
    [](TIOParams& params) { params.IsResource = true; },  // an icon's image without its directory
    [](TIOParams& params) { params.IcoBackground = TRGB{}; },  // masked 1-bit pixels kept, not inverted
};
const TParamsVariant kCursorVariants[] = {
    [](TIOParams& params) { params.IsResource = true; },  // a hot spot, then the image
};
const TParamsVariant kDcxVariants[] = {
    [](TIOParams& params) { params.SetImageIndex(1 << 30); },  // a page far beyond the table
};
// HEIF: the thumbnail that covers a size hint instead of the image.
const TParamsVariant kHeifVariants[] = {
    [](TIOParams& params) { params.SetSizeHint(64, 64, false); },
};

const TParamsVariant kTiffTileVariants[] = {
    [](TIOParams& params) { params.TiffTileIndex = 0; },  // one tile as the image
    [](TIOParams& params) { params.TiffTileIndex = 3; },
};
const TParamsVariant kTiffVariants[] = {
    [](TIOParams& params) { params.TiffSubIfdIndex = 0; },  // the first sub-directory of the page
    [](TIOParams& params) {
      params.ReadMetadata = false;
      params.SetEnableAdjustOrientation(true);
    },
    // The metadata parsers (IPTC, XMP, EXIF and GPS directories) with the page's profile applied.
    [](TIOParams& params) {
      params.ReadMetadata = true;
      GlobalSettings().ApplyColorProfiles = true;
    },
};

const TFuzzFormat kFormats[] = {
    {fiJPEG, kJpegVariants},
    {fiBMP, kBmpVariants},
    {fiICO, kIconVariants},
    {fiCUR, kCursorVariants},
    {fiPNG, {}},
    {fiGIF, kGifVariants},
    {fiDCX, kDcxVariants},
    {fiHEIF, kHeifVariants},
    {fiTIFF, kTiffVariants, kTiffTileVariants},
};

struct TRead {
  TLMBitmap Image;
  TIOParams Params;
  bool Ok = false;
};

void read(const TLMCodecEntry& codec, TStream& stream, TRead& result, bool headerOnly,
          const TParamsVariant& setup = {}) {
  stream.SetPosition(0);
  result.Params.ResetInfo(kResetAll);
  // A variant may turn colour management on for its own read only.
  const bool applyColorProfiles = GlobalSettings().ApplyColorProfiles;
  if (setup) setup(result.Params);
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  TLMCodecLoadContext context;
  context.HeaderOnly = headerOnly;
  context.DataLength = stream.Size();
  codec.Load(stream, result.Image, result.Params, progress, context);
  GlobalSettings().ApplyColorProfiles = applyColorProfiles;
  if (context.AlphaMask) result.Image.AlphaChannel().CopyFromTLMMask(context.AlphaMask.get());
  result.Ok = !aborting;
}

// A decoded image must be writable by its own codec, and what it writes must read again.
void write_back(const TLMCodecEntry& codec, TRead& decoded) {
  if (codec.Save == nullptr || decoded.Image.IsEmpty() ||
      std::int64_t{decoded.Image.Width()} * decoded.Image.Height() > kMaxWriteBackPixels)
    return;
  TMemoryStream written;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  try {
    codec.Save(written, decoded.Image, decoded.Params, progress, TLMCodecSaveContext{});
  } catch (const EInvalidGraphic&) {
    return;  // the PNG writer's documented refusal (a text keyword libpng will not write)
  }
  if (aborting && progress.Failure().Reason != TLMFailure::TooLarge) std::abort();
  TRead again;
  read(codec, written, again, false);
}

}  // namespace

TFuzzFormat FuzzFormat(TIOFormatId id) {
  const auto found = std::find_if(std::begin(kFormats), std::end(kFormats), [id](const auto& row) { return row.Id == id; });
  return found != std::end(kFormats) ? *found : TFuzzFormat{id, {}};
}

void FuzzCodec(TIOFormatId id, std::span<const std::uint8_t> bytes) {
  const TLMCodecEntry* codec = FindCodec(id);
  if (codec == nullptr || codec->Load == nullptr) std::abort();  // a target built for a format without a reader
  LimitDecoding();
  TMemoryViewStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  TRead header, converted, native;
  read(*codec, stream, header, true);
  read(*codec, stream, converted, false);
  read(*codec, stream, native, false, [](TIOParams& params) { params.IsNativePixelFormat = true; });
  const TFuzzFormat format = FuzzFormat(id);
  for (const TParamsVariant& variant : format.Variants) {
    TRead varied;
    read(*codec, stream, varied, false, variant);
  }
  for (const TParamsVariant& variant : format.PartVariants) {
    TRead part;
    read(*codec, stream, part, true, variant);
    if (part.Params.Width == header.Params.Width && part.Params.Height == header.Params.Height) continue;
    read(*codec, stream, part, false, variant);
  }
  if (codec->CountFrames != nullptr) {
    stream.SetPosition(0);
    const int frames = std::min(codec->CountFrames(stream), 1 + kMoreFrames);
    for (int frame = 1; frame < frames; ++frame) {
      TRead later;
      read(*codec, stream, later, false, [frame](TIOParams& params) { params.SetImageIndex(frame); });
    }
  }
  write_back(*codec, converted);
  write_back(*codec, native);
}

}  // namespace lumora::fuzz
