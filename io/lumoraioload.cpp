// TLumoraIO's load routes: files (by extension, by content, with a retry), streams, memory blocks
// and addresses, each to the codec table's loader of its format or a plug-in's read procedure;
// and the parameters-only reads. Every route ends in the same fix-ups (resolution, file type, view
// refresh) and fires OnFinishWork, except a stream of unknown format, which fails silently.
#include <algorithm>
#include <memory>
#include <optional>

#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "io/lmbufferedstreams.h"
#include "io/lmdetect.h"
#include "io/lmresolution.h"
#include "io/lmstreamheader.h"
#include "io/lmurlload.h"
#include "io/lumoraio.h"
#include "platform/exceptions.h"
#include "platform/filenames.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::int64_t kParamsReadBuffer = 8192;
// Plug-in ids that an external document plug-in uses for SVG.
constexpr TIOFormatId kSvgPlugInIds[] = {8214, 4118};

// SVG is read by an external plug-in when one has registered.
TIOFormatId reading_format(TIOFormatId id) {
  if (id != fiSVG) return id;
  for (const TIOFormatId plugIn : kSvgPlugInIds) {
    if (LookupFormatById(plugIn) != nullptr) return plugIn;
  }
  return id;
}

std::int64_t bytes_left(TStream& stream) { return std::max<std::int64_t>(stream.Size() - stream.Position(), 0); }

std::string format_label(TIOFormatId id) {
  const TLMFileFormatInfo* entry = LookupFormatById(id);
  return entry != nullptr ? entry->DisplayName : "format " + std::to_string(id);
}

std::string no_reader(TIOFormatId id) { return "no reader for " + format_label(id); }

}  // namespace

// ---- files ---------------------------------------------------------------------------------------

// A file name is a file's: one that begins like an address ("http:" may be a folder) is read from
// disk. Only LoadFromURL goes to the network.
bool TLumoraIO::LoadFromFile(const std::string& fileName, bool retry) {
  FAborting = true;
  if (RunsInBackground([this, fileName, retry] { LoadFromFile(fileName, retry); })) return true;

  const std::string extension = ExtractFileExt(fileName);
  const TIOFormatId byExtension = SameText(extension, ".avi") ? fiAVI : FormatOfFileName(fileName);
  if (byExtension != fiUnknown && LoadFromFileFormat(fileName, byExtension)) return true;
  if (retry) {
    const TIOFormatId byContent = DetectFileFormat(fileName, TFormatDetectMode::dmContentOnly);
    if (byContent != fiUnknown && byContent != byExtension) return LoadFromFileFormat(fileName, byContent);
  }
  if (byExtension == fiUnknown) {
    Fail(TLMFailure::UnknownFormat, "unknown file extension");
    DoFinishWork();
  }
  return false;
}

bool TLumoraIO::LoadFromFileAuto(const std::string& fileName) {
  return LoadFromFileFormat(fileName, DetectFileFormat(fileName, TFormatDetectMode::dmFallbackToExtension));
}

bool TLumoraIO::LoadFromFileFormat(const std::string& fileName, TIOFormatId id) {
  if (Target() == nullptr || fileName.empty()) {
    Fail(TLMFailure::FileError, "no file name");
    DoFinishWork();
    return false;
  }
  if (RunsInBackground([this, fileName, id] { LoadFromFileFormat(fileName, id); })) return true;

  if (id == fiUnknown) id = DetectFileFormat(fileName, TFormatDetectMode::dmContentOnly);
  // Video (AVI, MPEG, WMV) has no registry row and no player here: like any unknown format.
  const TLMFileFormatInfo* entry = LookupFormatById(reading_format(id));
  if (entry == nullptr) {
    FailUnknown(id);
    DoFinishWork();
    return false;
  }
  if (!entry->BuiltIn) return LoadPlugIn(*entry, nullptr, fileName);
  return LoadBuiltInFile(fileName, entry->TypeId);
}

bool TLumoraIO::LoadBuiltInFile(const std::string& fileName, TIOFormatId id) {
  if (!BeginOperation()) return Finishing([] {});
  return Finishing([&] {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    const TLMCodecEntry* codec = FindCodec(id);
    TLMCodecLoadContext context;
    context.FromFile = true;
    context.File = &file;
    context.DataLength = file.Size();
    if (codec != nullptr && codec->FileReadBuffer > 0) {
      TLMBufferedReadStream buffered(file, false, codec->FileReadBuffer);
      RunLoader(id, buffered, context);
    } else {
      RunLoader(id, file, context);
    }
    FinishLoad(id, fileName);
  });
}

// ---- streams, memory blocks, addresses ---------------------------------------------------------------

bool TLumoraIO::LoadFromStream(TStream& stream, TIOFormatId id) {
  if (RunsInBackground([this, &stream, id] { LoadFromStream(stream, id); })) return true;
  if (id == fiUnknown) id = DetectStreamFormat(stream);
  const TLMFileFormatInfo* entry = LookupFormatById(reading_format(id));
  if (entry == nullptr) {
    FailUnknown(id);
    return false;
  }
  if (!entry->BuiltIn) return LoadPlugIn(*entry, &stream, {});
  return LoadBuiltInStream(stream, entry->TypeId);
}

// A stream written with a stream header ends right after its data, whatever the codec consumed,
// so that the next image in the same stream can be read.
bool TLumoraIO::LoadBuiltInStream(TStream& stream, TIOFormatId id) {
  if (!BeginOperation()) return Finishing([] {});
  return Finishing([&] {
    const TLMCodecEntry* codec = FindCodec(id);
    const std::int64_t start = stream.Position();
    TLMCodecLoadContext context;
    std::optional<std::int64_t> headerLength;
    if (codec != nullptr && !codec->StreamHeader.empty()) headerLength = ReadStreamHeader(stream, codec->StreamHeader);
    context.DataLength = headerLength ? *headerLength : bytes_left(stream);
    RunLoader(id, stream, context);
    if (headerLength) stream.SetPosition(start + kStreamHeaderSize + *headerLength);
    FinishLoad(id, {});
  });
}

bool TLumoraIO::LoadFromBuffer(const void* buffer, std::int64_t size, TIOFormatId id) {
  if (buffer == nullptr || size <= 0) {
    Fail(TLMFailure::Truncated, "no data");
    return false;
  }
  // In the background the view must live as long as the operation: it goes along with it.
  auto view = std::make_shared<TMemoryViewStream>(buffer, size);
  if (RunsInBackground([this, view, id] { LoadFromStream(*view, id); })) return true;
  return LoadFromStream(*view, id);
}

bool TLumoraIO::LoadFromURL(const std::string& url) {
  if (RunsInBackground([this, url] { LoadFromURL(url); })) return true;
  if (!BeginOperation()) return Finishing([] {});
  FURLError.clear();
  TMemoryStream data;
  TIOFormatId id = fiUnknown;
  if (DownloadURL(url, data, FURLError, &FAborting)) {
    data.SetPosition(0);
    id = DetectStreamFormat(data);
    if (id == fiUnknown) id = FormatOfFileName(URLFileExtension(url));
    if (id == fiUnknown) FURLError = "Unknown image format: " + MaskURLPassword(url);
  }
  if (id == fiUnknown) {
    Fail(FURLError.starts_with("Unknown image format") ? TLMFailure::UnknownFormat : TLMFailure::NetworkError,
         FURLError);
    DoFinishWork();
    return false;
  }
  return LoadFromStream(data, id);
}

// ---- shared steps of a load ----------------------------------------------------------------------------

// Prepares the target, runs the codec (none, or one without a loader, is a failed load) and takes
// over what it hands back.
void TLumoraIO::RunLoader(TIOFormatId id, TStream& stream, TLMCodecLoadContext& context) {
  TLMBitmap& target = CheckedTarget();
  TIOParams& params = Params();
  params.ResetInfo(kResetAll);
  target.RemoveAlphaChannel(false);
  // A profile the new image does not bring must not describe it.
  target.ColorProfile().Clear();
  const TLMCodecLoadProc load = CodecLoader(id);
  if (load == nullptr) {
    Fail(TLMFailure::NoCodec, no_reader(id));
    return;
  }
  context.Background = Background();
  TProgressRec progress = MakeProgress();
  load(stream, target, params, progress, context);
  if (context.AlphaMask) target.AlphaChannel().CopyFromTLMMask(context.AlphaMask.get());
  SetBackground(context.Background);
}

void TLumoraIO::FinishLoad(TIOFormatId id, const std::string& fileName) {
  TIOParams& params = Params();
  NormalizeResolution(params);
  if (FAutoAdjustDPI) AdjustToSquarePixels(CheckedTarget(), params, FFilteredAdjustDPI);
  params.FileType = id;
  params.FileName = fileName;
  RefreshView();
}

// A plug-in reads from the stream given or from the named file.
bool TLumoraIO::LoadPlugIn(const TLMFileFormatInfo& entry, TStream* stream, const std::string& fileName) {
  TIOParams& params = Params();
  params.ResetInfo(kResetAll);
  params.FileName.clear();
  params.FileType = fiUnknown;
  if (!entry.ReadProc) {
    Fail(TLMFailure::NoCodec, no_reader(entry.TypeId));
    DoFinishWork();
    return false;
  }
  if (!BeginOperation()) return Finishing([] {});
  return Finishing([&] {
    TLMBitmap& target = CheckedTarget();
    std::unique_ptr<TFileStream> file;
    if (stream == nullptr) {
      file = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
      stream = file.get();
    }
    params.FileType = entry.TypeId;
    params.FileName = fileName;
    target.RemoveAlphaChannel(false);
    TProgressRec progress = MakeProgress();
    entry.ReadProc(*stream, target, params, 0, progress);
    NormalizeResolution(params);
    if (FAutoAdjustDPI) AdjustToSquarePixels(target, params, FFilteredAdjustDPI);
    RefreshView();
  });
}

void TLumoraIO::FailUnknown(TIOFormatId id) {
  if (id == fiUnknown)
    Fail(TLMFailure::UnknownFormat);
  else
    Fail(TLMFailure::NoCodec, no_reader(id));
}

// ---- parameters only ------------------------------------------------------------------------------------

bool TLumoraIO::ParamsFromFile(const std::string& fileName, bool useExtension) {
  TIOFormatId id = useExtension ? FormatOfFileName(fileName) : fiUnknown;
  if (id == fiUnknown) id = DetectFileFormat(fileName, TFormatDetectMode::dmFallbackToExtension);
  TIOParams& params = Params();
  if (id == fiUnknown) {
    params.FileType = fiUnknown;
    Fail(TLMFailure::UnknownFormat);
    DoFinishWork();
    return false;
  }
  try {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    const bool read = ReadParamsOnly(file, id);
    params.FileName = fileName;
    return read;
  } catch (const Exception& error) {
    params.FileType = fiUnknown;
    Fail(TLMFailure::FileError, error.what());
    return false;
  }
}

bool TLumoraIO::ParamsFromStream(TStream& stream, TIOFormatId id) {
  if (id == fiUnknown) id = DetectStreamFormat(stream);
  if (id == fiUnknown) {
    Params().FileType = fiUnknown;
    Fail(TLMFailure::UnknownFormat);
    DoFinishWork();
    return false;
  }
  try {
    return ReadParamsOnly(stream, id);
  } catch (const Exception& error) {
    Params().FileType = fiUnknown;
    Fail(TLMFailure::FileError, error.what());
    return false;
  }
}

// Built-in formats read their header into the record through the codec's loader told to stop there;
// it gets a scratch image so that the target stays as it was. Plug-ins have only their full read.
bool TLumoraIO::ReadParamsOnly(TStream& stream, TIOFormatId id) {
  TIOParams& params = Params();
  // Everything is reset but the frame asked for, so that the record describes that frame.
  const std::int32_t frame = params.ImageIndex();
  params.SetDefaultParams();
  params.SetImageIndex(frame);
  params.FileType = id;
  TLMBufferedReadStream buffered(stream, GlobalSettings().BufferedReadRelative, kParamsReadBuffer);
  FAborting = false;
  FFailure = {};
  TProgressRec progress = MakeProgress();
  const TLMFileFormatInfo* entry = LookupFormatById(reading_format(id));
  if (entry != nullptr && !entry->BuiltIn) {
    if (!entry->ReadProc) {
      Fail(TLMFailure::NoCodec, no_reader(id));
      return false;
    }
    entry->ReadProc(buffered, CheckedTarget(), params, 0, progress);
    return !Aborting();
  }
  const TLMCodecEntry* codec = FindCodec(id);
  const TLMCodecLoadProc load = CodecLoader(id);
  if (load == nullptr) {
    Fail(TLMFailure::NoCodec, no_reader(id));
    return false;
  }
  TLMCodecLoadContext context;
  context.HeaderOnly = true;
  std::optional<std::int64_t> headerLength;
  if (!codec->StreamHeader.empty()) headerLength = ReadStreamHeader(buffered, codec->StreamHeader);
  context.DataLength = headerLength ? *headerLength : bytes_left(buffered);
  context.Background = Background();
  TLMBitmap scratch;
  load(buffered, scratch, params, progress, context);
  return !Aborting();
}

}  // namespace lumora
