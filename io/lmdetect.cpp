// Format detection (see lmdetect.h): the ordered table of content tests, file detection and frame
// counting.
//
// The order of the content tests is part of the behaviour: loose tests (Targa, the JPEG scan)
// come after strict ones so that they only decide what nothing stricter recognised, and the stream
// headers that the library writes before its own JPEG, PCX and TIFF data come first.
#include "io/lmdetect.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <string>

#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "io/lmprobe.h"
#include "io/lmsignatures.h"
#include "platform/filenames.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::size_t kJpegScanPositions = 150;

using TDetectionStep = TIOFormatId (*)(TStreamProbe&);

template <bool (*Test)(TStreamProbe&), TIOFormatId Result>
TIOFormatId when(TStreamProbe& probe) {
  return Test(probe) ? Result : fiUnknown;
}

TIOFormatId hd_photo(TStreamProbe& probe) {
  return ReadHDPhotoDirectoryFacts(probe).HoldsHDPhotoTags() ? fiHDPhoto : fiUnknown;
}

// A TIFF that holds raw sensor data is left to the later tests (and to the file's extension).
TIOFormatId tiff_or_camera_raw(TStreamProbe& probe) {
  const TTiffDirectoryFacts facts = ReadTiffDirectoryFacts(probe);
  if (!facts.HoldsImageSize() || facts.HoldsRawSensorData()) return fiUnknown;
  return IsCameraRawHeader(probe) ? fiCameraRaw : fiTIFF;
}

// JPEG data behind up to 149 bytes of something else (a wrapper, leading junk).
TIOFormatId jpeg_after_leading_bytes(TStreamProbe& probe) {
  if (IsCameraRawHeader(probe)) return fiUnknown;
  return FindJpegStart(probe.Head(), kJpegScanPositions) ? fiJPEG : fiUnknown;
}

// Plug-in rows in registry order, each seeing the stream at the data start. Built-in rows are
// skipped: their detect placeholder always answers false.
TIOFormatId plug_in_format(TStreamProbe& probe) {
  const TLMFileFormatList& formats = RegisteredFormats();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const std::shared_ptr<TLMFileFormatInfo> entry = formats[i];  // kept alive while its procedure runs
    if (entry->BuiltIn || !entry->DetectProc) continue;
    probe.Rewind();
    if (entry->DetectProc(probe.Stream(), entry->TypeId)) return entry->TypeId;
  }
  return fiUnknown;
}

static_assert(TStreamProbe::kHeadBytes >= kJpegScanPositions + 2, "the JPEG scan reads from the head");

// Unless WICExtensions is "-", the system imaging component is asked last: whether it reads the
// stream as DDS, HEIF, WebP or anything else.
TIOFormatId system_imaging_component(TStreamProbe& probe) {
  if (GlobalSettings().WICExtensions == "-") return fiUnknown;
  probe.Rewind();
  return DetectSystemImageFormat(probe.Stream());
}

// The content tests in order; the first that recognises the stream decides. Between the plug-ins
// and the imaging component the design asks whether the maker's external camera-raw library accepts
// the stream; that library does not exist on this platform, so the question answers no.
constexpr std::array<TDetectionStep, 28> kDetectionOrder = {
    when<IsJfifStreamHeader, fiJPEG>,
    when<IsGif, fiGIF>,
    when<IsPcxStreamHeader, fiPCX>,
    when<IsShortPcxHeader, fiPCX>,
    when<IsBmp, fiBMP>,
    when<IsPcx, fiPCX>,
    when<IsTiffStreamHeader, fiTIFF>,
    hd_photo,
    tiff_or_camera_raw,
    when<IsPng, fiPNG>,
    when<IsDicom, fiDICOM>,
    when<IsIcon, fiICO>,
    when<IsCursor, fiCUR>,
    when<IsTarga, fiTGA>,
    when<IsAnymap, fiPXM>,
    when<IsJpeg2000File, fiJP2>,
    when<IsJpeg2000CodeStream, fiJ2K>,
    when<IsAvi, fiAVI>,
    when<IsDcx, fiDCX>,
    when<IsWmf, fiWMF>,
    when<IsEmf, fiEMF>,
    when<IsPsd, fiPSD>,
    when<IsVectorObjectsFile, fiLMV>,
    when<IsLayersFile, fiLMN>,
    when<IsLayersAndObjectsFile, fiLayersAndObjects>,
    jpeg_after_leading_bytes,
    plug_in_format,
    system_imaging_component,
};

bool is_icon_family(TIOFormatId id) { return id == fiICO || id == fiCUR; }

// The content must name the extension's format. Icons and cursors share one layout and are often
// misnamed, so either extension accepts either content and names the result.
TIOFormatId verified_content(TIOFormatId content, TIOFormatId byExtension, std::string_view ext) {
  if (content == fiUnknown) return fiUnknown;
  if (byExtension == fiUnknown) return content == fiAVI && SameText(ext, ".avi") ? content : fiUnknown;
  if (is_icon_family(content) && is_icon_family(byExtension)) return byExtension;
  return content == byExtension ? content : fiUnknown;
}

TIOFormatId weigh_content_and_extension(TIOFormatId content, const TLMFileFormatInfo* byExtension,
                                        std::string_view ext, TFormatDetectMode mode) {
  const TIOFormatId extensionId = byExtension != nullptr ? byExtension->TypeId : fiUnknown;
  // Camera-raw files are TIFF-structured, or read by the imaging component: the extension knows better.
  if (extensionId == fiCameraRaw && content == fiTIFF) return fiCameraRaw;
  if (extensionId == fiCameraRaw && content == fiWICOther && mode != TFormatDetectMode::dmContentOnly)
    return fiCameraRaw;
  if (byExtension != nullptr && !byExtension->BuiltIn) return extensionId;  // a plug-in's extension wins
  switch (mode) {
    case TFormatDetectMode::dmVerifyExtension: return verified_content(content, extensionId, ext);
    case TFormatDetectMode::dmFallbackToExtension: return content != fiUnknown ? content : extensionId;
    case TFormatDetectMode::dmContentOnly: break;
  }
  return content;
}

// Only regular files: opening a FIFO or a device could block or never end.
bool is_existing_file(std::string_view fileName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(std::string(fileName)), ec);
}


}  // namespace

TIOFormatId DetectStreamFormat(TStream& stream) {
  try {
    TPositionGuard guard(stream);
    TStreamProbe probe(stream);
    for (const TDetectionStep step : kDetectionOrder) {
      if (const TIOFormatId id = step(probe); id != fiUnknown) return id;
    }
  } catch (...) {
    // A failing stream (or plug-in) ends detection undecided; the guard has restored the position.
  }
  return fiUnknown;
}

TIOFormatId DetectFileFormat(std::string_view fileName, TFormatDetectMode mode) {
  if (fileName.empty() || !is_existing_file(fileName)) return fiUnknown;
  TIOFormatId content = fiUnknown;
  try {
    TFileStream file(std::string(fileName), fmOpenRead | fmShareDenyWrite);
    content = DetectStreamFormat(file);
  } catch (const std::exception&) {
    return fiUnknown;  // a file that cannot be read is of no format, whatever its name says
  }
  const std::string ext = ExtractFileExt(fileName);
  return weigh_content_and_extension(content, LookupFormatByExtension(ext), ext, mode);
}

std::int64_t LocateJpegStart(TStream& stream, bool scan) {
  TPositionGuard guard(stream);
  std::array<std::uint8_t, kJpegScanPositions + 2> bytes;
  const std::size_t positions = scan ? kJpegScanPositions : 1;
  const auto length = ReadFully(stream, bytes.data(), static_cast<std::int64_t>(positions + 2));
  const auto found = FindJpegStart(std::span(bytes.data(), static_cast<std::size_t>(length)), positions);
  if (!found) return -1;
  return scan ? guard.Position() + static_cast<std::int64_t>(*found) : 0;
}

int CountFileFrames(std::string_view fileName) {
  const TIOFormatId id = DetectFileFormat(fileName, TFormatDetectMode::dmFallbackToExtension);
  if (id == fiUnknown || id == fiAVI) return 0;
  const TLMCodecEntry* codec = FindCodec(id);
  if (codec == nullptr || codec->CountFrames == nullptr) return 1;
  try {
    TFileStream file(std::string(fileName), fmOpenRead | fmShareDenyWrite);
    return codec->CountFrames(file);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace lumora
