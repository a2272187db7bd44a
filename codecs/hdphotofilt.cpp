// The HD Photo reader and writer over jxrlib's glue layer. jxrlib's C headers are included inside
// extern "C", after every other header; its objects are released by guards. Reading decodes from
// memory (the coded data as one block) in worker processes; writing, which gets our own pixels, runs
// in process through a jxrlib stream of our own over the target stream, since the encoder seeks
// back to complete its header.
#include "codecs/hdphotofilt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodeddata.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmisolated.h"
#include "codecs/lmisolateddecoder.h"
#include "codecs/lmrowtransfer.h"
#include "image/lmconversion.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/sharedlibrary.h"
#include "platform/streams.h"

// Last: jxrlib's headers define min, max and Report as macros.
extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max
#undef Report

namespace lumora {

namespace {

using enum TLMPixelFormat;

// The jxrlib symbols the codec uses, opened on first need: by the worker processes for reading, by
// the program itself only when it writes. The glue library brings the codec library with it, and
// the latter's symbols are found through it.
struct TJxrLibrary {
  TLMSharedLibrary Library{"libjxrglue.so.0"};
  LM_LIBRARY_SYMBOL(Library, CreateWS_Memory);
  LM_LIBRARY_SYMBOL(Library, PKCodecFactory_CreateFormatConverter);
  LM_LIBRARY_SYMBOL(Library, PKImageDecode_Create_WMP);
  LM_LIBRARY_SYMBOL(Library, PKImageEncode_Create_WMP);
  LM_LIBRARY_SYMBOL(Library, GUID_PKPixelFormat24bppBGR);
  LM_LIBRARY_SYMBOL(Library, GUID_PKPixelFormat32bppBGRA);
};

// jxrlib, or the reason it cannot be used here.
TJxrLibrary& jxr() {
  static TJxrLibrary library;
  if (!library.Library.Complete()) FailCodec(TLMFailure::NoCodec, library.Library.Failure());
  return library;
}

constexpr int kLosslessQuality = 100;
constexpr int kLosslessQP = 1;
constexpr double kQPPerQualityStep = 2.5;  // quality 80 → QP 51, quality 1 → QP 248

void check(ERR error, std::string_view what) {
  if (Failed(error)) FailCodec(TLMFailure::Damaged, "jxrlib: " + std::string(what) + " (error " + std::to_string(error) + ")");
}

template <typename T>
struct TJxrObject {
  T* Object = nullptr;
  TJxrObject() = default;
  TJxrObject(const TJxrObject&) = delete;
  TJxrObject& operator=(const TJxrObject&) = delete;
  ~TJxrObject() {
    if (Object != nullptr) Object->Release(&Object);
  }
};

// ---- reading, in worker processes --------------------------------------------------------------
//
// jxrlib crashes on some damaged files and fails assertions on others, and it is not ours to fix: every
// step that parses the file runs in a worker process (codecs/lmisolated.h). One run reads the header
// (frames, size, alpha, resolution); once the program has checked the size against the pixel limit and
// mapped the pixel buffer, a second run decodes the frame into that buffer band by band, while the
// program moves the finished bands into the image (the copy costs no time of the decode's). Nothing
// in a worker raises: each step's error comes back with the step.

constexpr std::chrono::seconds kHeaderDeadline{10};
// jxrlib decodes some tens of megapixels a second here; a step is given far more than that.
constexpr std::chrono::seconds kDecodeDeadlineBase{10};
constexpr std::int64_t kDecodePixelsPerSecond = 1'000'000;
// Rows jxrlib decodes per call: whole rows of its 16-pixel macroblocks.
constexpr I32 kBandRows = 128;

enum class TJxrStep : std::uint8_t { None, Data, Header, Frame, Size, Converter, Pixels };

// The first jxrlib call that failed in a worker, and its error; for the pixel run also the rows
// finished so far (written by the worker and read by the program through std::atomic_ref).
struct TJxrStatus {
  TJxrStep Step = TJxrStep::None;
  ERR Error = WMP_errSuccess;
  I32 RowsDone = 0;

  bool Took(ERR error, TJxrStep step) {
    if (!Failed(error)) return true;
    Step = step;
    Error = error;
    return false;
  }
};

// What the header run is asked (the frame) and tells.
struct THeaderFacts {
  int Index = 0;
  TLMIsolatedFailure Library;  // jxrlib cannot be loaded
  TJxrStatus Status;
  int Frames = 0;
  I32 Width = 0, Height = 0;
  bool Alpha = false;
  bool Resolution = false;
  Float DpiX = 0, DpiY = 0;
};

// jxrlib's decoder over the data (which it reads in place, never writing to it), on frame index.
// Null when a step failed; status says which.
PKImageDecode* open_frame(std::span<const std::uint8_t> bytes, int index, TJxrObject<PKImageDecode>& decoder,
                          TJxrStatus& status, int* frames = nullptr) {
  WMPStream* input = nullptr;
  if (!status.Took(jxr().CreateWS_Memory(&input, const_cast<std::uint8_t*>(bytes.data()), bytes.size()), TJxrStep::Data) ||
      !status.Took(jxr().PKImageDecode_Create_WMP(&decoder.Object), TJxrStep::Data))
    return nullptr;
  PKImageDecode* source = decoder.Object;
  source->fStreamOwner = !0;  // released with the decoder from here on, even when the header fails
  if (!status.Took(source->Initialize(source, input), TJxrStep::Header)) return nullptr;
  U32 count = 0;
  if (Failed(source->GetFrameCount(source, &count))) count = 1;
  if (frames != nullptr) *frames = static_cast<int>(std::min<U32>(std::max<U32>(count, 1), INT_MAX));
  if (index > 0 && index < static_cast<int>(count) && !status.Took(source->SelectFrame(source, static_cast<U32>(index)), TJxrStep::Frame))
    return nullptr;
  return source;
}

// Blocks: the coded data, the facts.
void read_header(TLMIsolatedBlocks blocks) {
  THeaderFacts& facts = IsolatedRecord<THeaderFacts>(blocks[1]);
  CatchCodecFailure(facts.Library, [] { jxr(); });
  if (facts.Library.Reason != TLMFailure::None) return;
  TJxrObject<PKImageDecode> decoder;
  PKImageDecode* source = open_frame(blocks[0], facts.Index, decoder, facts.Status, &facts.Frames);
  if (source == nullptr || !facts.Status.Took(source->GetSize(source, &facts.Width, &facts.Height), TJxrStep::Size)) return;
  facts.Alpha = source->WMP.bHasAlpha != 0;
  facts.Resolution = !Failed(source->GetResolution(source, &facts.DpiX, &facts.DpiY));
}

// The pixel buffer's layout: rows of 8-bit blue, green, red (and alpha), 16-byte aligned.
struct TPixelLayout {
  I32 Width = 0, Height = 0;
  bool Alpha = false;

  std::size_t PixelBytes() const { return Alpha ? 4 : 3; }
  std::size_t Stride() const { return (PixelBytes() * static_cast<std::size_t>(Width) + 15) / 16 * 16; }
  std::size_t Size() const { return Stride() * static_cast<std::size_t>(Height); }
};

// The pixel run's question (frame and layout) and its status.
struct TPixelRun {
  int Index = 0;
  TPixelLayout Layout;
  TJxrStatus Status;
};

// Blocks: the coded data, the run, the pixels.
void decode_pixels(TLMIsolatedBlocks blocks) {
  TPixelRun& run = IsolatedRecord<TPixelRun>(blocks[1]);
  const TPixelLayout& layout = run.Layout;
  TJxrStatus& status = run.Status;
  const std::span<std::uint8_t> pixels = blocks[2];
  TJxrObject<PKImageDecode> decoder;
  PKImageDecode* source = open_frame(blocks[0], run.Index, decoder, status);
  if (source == nullptr) return;
  // jxrlib decodes the alpha plane only when asked to.
  if (layout.Alpha) source->WMP.wmiSCP.uAlphaMode = 2;
  TJxrObject<PKFormatConverter> converter;
  const PKPixelFormatGUID target = layout.Alpha ? *jxr().GUID_PKPixelFormat32bppBGRA : *jxr().GUID_PKPixelFormat24bppBGR;
  if (!status.Took(jxr().PKCodecFactory_CreateFormatConverter(&converter.Object), TJxrStep::Converter) ||
      !status.Took(converter.Object->Initialize(converter.Object, source, nullptr, target), TJxrStep::Converter))
    return;
  MapForWriting(pixels);
  for (I32 y = 0; y < layout.Height; y += kBandRows) {
    const PKRect band = {0, y, layout.Width, std::min(kBandRows, layout.Height - y)};
    if (!status.Took(converter.Object->Copy(converter.Object, &band, pixels.data() + layout.Stride() * static_cast<std::size_t>(y),
                                            static_cast<U32>(layout.Stride())),
                     TJxrStep::Pixels))
      return;
    std::atomic_ref(status.RowsDone).store(y + band.Height, std::memory_order_release);
  }
}

// The failure of a worker's jxrlib call: a pixel format the converter has no way to 8-bit colour is
// unsupported, everything else is damaged data.
void check(const TJxrStatus& status) {
  static constexpr std::string_view kSteps[] = {"", "the data", "the header", "the frame", "the size", "the pixel format", "the image data"};
  if (status.Step == TJxrStep::None) return;
  const std::string what(kSteps[static_cast<std::size_t>(status.Step)]);
  if (status.Step == TJxrStep::Converter)
    FailCodec(TLMFailure::Unsupported, "a pixel format jxrlib cannot convert to 8-bit colour (error " + std::to_string(status.Error) + ")");
  check(status.Error, what);
}

// The forking process opens jxrlib (a missing library is reported by the header run).
void open_jxrlib() {
  try {
    jxr();
  } catch (const ELMCodecFailure&) {
  }
}

constexpr TLMIsolatedDecoder kDecoder{.Name = "HD Photo", .Prepare = open_jxrlib};

THeaderFacts header_of(const TLMSharedBlock& input, int index, const TProgressRec* progress) {
  const TLMSharedRecord<THeaderFacts> facts;
  facts->Index = index;
  if (!RunDecoderStep(kDecoder, read_header, {&input, &facts.Block()}, kHeaderDeadline, progress)) return {};
  RaiseIsolatedFailure(facts->Library);
  check(facts->Status);
  return *facts;
}

std::chrono::seconds decode_deadline(const TPixelLayout& layout) {
  return kDecodeDeadlineBase + std::chrono::seconds(std::int64_t{layout.Width} * layout.Height / kDecodePixelsPerSecond);
}

// An image being filled: emptied on the way out unless every row arrived (a crash, a cancel or an
// error of jxrlib leaves no half image behind).
class TEmptiedUnlessKept {
public:
  explicit TEmptiedUnlessKept(TLMBitmap& bitmap) : FBitmap(bitmap) {}
  TEmptiedUnlessKept(const TEmptiedUnlessKept&) = delete;
  TEmptiedUnlessKept& operator=(const TEmptiedUnlessKept&) = delete;
  ~TEmptiedUnlessKept() {
    if (!FKept) FBitmap.Clear();
  }
  void Keep() { FKept = true; }

private:
  TLMBitmap& FBitmap;
  bool FKept = false;
};

// Moves the rows the worker has finished into the image (and its alpha channel), as they come.
class TRowTaker {
public:
  TRowTaker(const std::uint8_t* pixels, const TPixelLayout& layout, TLMBitmap& bitmap, TProgressRec& progress)
      : FPixels(pixels), FLayout(layout), FBitmap(bitmap), FProgress(progress) {}

  // rows as the worker tells them, so within the image only.
  void TakeUpTo(I32 rows) {
    rows = std::min(rows, FLayout.Height);
    if (rows <= FTaken) return;
    StoreBGRRows(FPixels + FLayout.Stride() * static_cast<std::size_t>(FTaken), FLayout.Stride(), FLayout.Alpha, FBitmap, FTaken, rows);
    FTaken = rows;
    FProgress.Report(static_cast<int>(std::int64_t{100} * rows / FLayout.Height));
  }
  void Finish() {
    TakeUpTo(FLayout.Height);
    if (FLayout.Alpha) FBitmap.AlphaChannel().SyncFull();
  }

private:
  const std::uint8_t* FPixels;
  const TPixelLayout& FLayout;
  TLMBitmap& FBitmap;
  TProgressRec& FProgress;
  I32 FTaken = 0;
};

void read_hdphoto(std::span<const std::uint8_t> bytes, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  const TLMCodecLoadContext& context) {
  const int index = params.ImageIndex();
  const TLMSharedBlock input(bytes);
  const THeaderFacts facts = header_of(input, index, &progress);
  if (progress.IsAborting()) return;
  params.SetImageCount(facts.Frames);
  if (index < 0 || index >= facts.Frames)
    FailCodec(TLMFailure::BadHeader, "no frame " + std::to_string(index) + " (the file has " + std::to_string(facts.Frames) + ")");
  params.Width = params.StoredWidth = facts.Width;
  params.Height = params.StoredHeight = facts.Height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = facts.Alpha ? 4 : 3;
  if (facts.Resolution) {
    params.SetDpiX(static_cast<std::int32_t>(std::lround(std::clamp<double>(facts.DpiX, 0, 65535))));
    params.SetDpiY(static_cast<std::int32_t>(std::lround(std::clamp<double>(facts.DpiY, 0, 65535))));
  }
  if (context.HeaderOnly) return;
  RequireDecodedSize(facts.Width, facts.Height);

  const TPixelLayout layout{.Width = facts.Width, .Height = facts.Height, .Alpha = facts.Alpha};
  const TLMSharedBlock pixels(layout.Size());
  const TLMSharedRecord<TPixelRun> run;
  run->Index = index;
  run->Layout = layout;
  if (!AllocateDecoded(bitmap, layout.Width, layout.Height, lm24RGB, progress)) return;
  TEmptiedUnlessKept decoding(bitmap);
  TRowTaker taker(pixels.Data(), layout, bitmap, progress);
  if (!RunDecoderStep(kDecoder, decode_pixels, {&input, &run.Block(), &pixels}, decode_deadline(layout), &progress,
                      [&] { taker.TakeUpTo(std::atomic_ref(run->Status.RowsDone).load(std::memory_order_acquire)); }))
    return;
  check(run->Status);
  taker.Finish();
  decoding.Keep();
}

// ---- writing ------------------------------------------------------------------------------------

// jxrlib's stream interface over a TStream, positions relative to where the file starts. The
// functions report a failing stream as a file error; the encoder then gives up.
class TOutput {
public:
  explicit TOutput(TStream& stream) : FTarget(stream), FStart(stream.Position()) {
    FStream.state.pvObj = this;
    FStream.Close = [](WMPStream** stream) -> ERR {
      *stream = nullptr;  // owned here, not by the encoder
      return WMP_errSuccess;
    };
    FStream.EOS = [](WMPStream* stream) -> Bool { return self(stream).FTarget.Position() >= self(stream).FTarget.Size(); };
    FStream.Read = [](WMPStream* stream, void* bytes, size_t count) -> ERR {
      return guarded([&] { return self(stream).FTarget.Read(bytes, static_cast<std::int64_t>(count)) == static_cast<std::int64_t>(count); });
    };
    FStream.Write = [](WMPStream* stream, const void* bytes, size_t count) -> ERR {
      return guarded([&] { self(stream).FTarget.WriteBuffer(bytes, static_cast<std::int64_t>(count)); return true; });
    };
    FStream.SetPos = [](WMPStream* stream, size_t position) -> ERR {
      return guarded([&] {
        TOutput& output = self(stream);
        output.FTarget.SetPosition(output.FStart + static_cast<std::int64_t>(position));
        return true;
      });
    };
    FStream.GetPos = [](WMPStream* stream, size_t* position) -> ERR {
      *position = static_cast<size_t>(self(stream).FTarget.Position() - self(stream).FStart);
      return WMP_errSuccess;
    };
  }
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  WMPStream* Stream() { return &FStream; }

private:
  static TOutput& self(WMPStream* stream) { return *static_cast<TOutput*>(stream->state.pvObj); }
  template <typename Body>
  static ERR guarded(Body&& body) {
    try {
      return body() ? WMP_errSuccess : WMP_errFileIO;
    } catch (...) {
      return WMP_errFileIO;  // nothing may unwind through jxrlib
    }
  }

  TStream& FTarget;
  std::int64_t FStart;
  WMPStream FStream{};
};

CWMIStrCodecParam encoder_settings(int quality, bool alpha) {
  CWMIStrCodecParam settings{};
  const bool lossless = quality >= kLosslessQuality;
  settings.cfColorFormat = lossless ? YUV_444 : YUV_420;
  settings.bdBitDepth = BD_LONG;
  settings.bfBitstreamFormat = FREQUENCY;
  settings.bProgressiveMode = TRUE;
  settings.olOverlap = lossless ? OL_NONE : OL_ONE;
  settings.sbSubband = SB_ALL;
  settings.uAlphaMode = alpha ? 2 : 0;  // 2: colour planes and an alpha plane
  const int steps = 100 - std::clamp(quality, 1, kLosslessQuality);
  settings.uiDefaultQPIndex = static_cast<U8>(lossless ? kLosslessQP : std::lround(kLosslessQP + steps * kQPPerQualityStep));
  settings.uiDefaultQPIndexAlpha = kLosslessQP;
  return settings;
}

void write_hdphoto(TStream& stream, const TLMBitmap& bitmap, const TIOParams& params, TProgressRec& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  if (width <= 0 || height <= 0) FailCodec(TLMFailure::BadHeader, "an empty image");
  const TLMBitmap* alphaChannel = bitmap.AlphaChannelOrNil();
  const bool alpha = alphaChannel != nullptr && !alphaChannel->Full();
  const std::size_t pixelBytes = alpha ? 4 : 3;
  const std::size_t stride = pixelBytes * static_cast<std::size_t>(width);
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(height));
  TLMRGB24Rows rows(bitmap);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = pixels.data() + stride * static_cast<std::size_t>(y);
    if (alpha)
      MergeBGRA(rows.Row(y), static_cast<const std::uint8_t*>(alphaChannel->ScanLine(y)), row, width);
    else
      std::memcpy(row, rows.Row(y), stride);
  }
  TOutput output(stream);
  TJxrObject<PKImageEncode> encoder;
  check(jxr().PKImageEncode_Create_WMP(&encoder.Object), "the encoder");
  CWMIStrCodecParam settings = encoder_settings(params.HdpQuality, alpha);
  PKImageEncode* target = encoder.Object;
  check(target->Initialize(target, output.Stream(), &settings, sizeof settings), "the encoder");
  check(target->SetPixelFormat(target, alpha ? *jxr().GUID_PKPixelFormat32bppBGRA : *jxr().GUID_PKPixelFormat24bppBGR), "the pixel format");
  check(target->SetSize(target, width, height), "the size");
  check(target->SetResolution(target, static_cast<Float>(params.DpiX()), static_cast<Float>(params.DpiY())), "the resolution");
  check(target->WritePixels(target, static_cast<U32>(height), pixels.data(), static_cast<U32>(stride)), "the image data");
  progress.Report(100);
}

}  // namespace

void LoadHDPhotoStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       TLMCodecLoadContext& context) {
  GuardCodec(progress, [&] {
    const TLMCodedData data(stream, context.DataLength);
    read_hdphoto(data.Bytes(), bitmap, params, progress, context);
  });
}

void SaveHDPhotoStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       const TLMCodecSaveContext&) {
  GuardCodec(progress, [&] { write_hdphoto(stream, bitmap, params, progress); });
}

int CountHDPhotoFrames(TStream& stream) {
  return CountInCodedData(stream, [](std::span<const std::uint8_t> bytes) { return header_of(TLMSharedBlock(bytes), 0, nullptr).Frames; });
}

}  // namespace lumora
