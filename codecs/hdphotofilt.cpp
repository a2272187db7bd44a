// The HD Photo reader and writer over jxrlib's glue layer. jxrlib's C headers are included inside
// extern "C", after every other header; its objects are released by guards. Reading decodes from memory (the coded data as
// one block); writing goes through a jxrlib stream of our own over the target stream, since the
// encoder seeks back to complete its header.
#include "codecs/hdphotofilt.h"

#include <algorithm>
#include <atomic>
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
#include "codecs/lmrowtransfer.h"
#include "image/lmconversion.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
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

// A read-only jxrlib stream over the coded data (jxrlib's memory stream, which never writes to a
// decoder's data).
class TMemoryInput {
public:
  explicit TMemoryInput(std::span<const std::uint8_t> bytes) {
    check(CreateWS_Memory(&FStream, const_cast<std::uint8_t*>(bytes.data()), bytes.size()), "the data");
  }
  TMemoryInput(const TMemoryInput&) = delete;
  TMemoryInput& operator=(const TMemoryInput&) = delete;
  ~TMemoryInput() {
    if (FStream != nullptr) CloseWS_Memory(&FStream);
  }
  WMPStream* Stream() const { return FStream; }
  // Hands the stream to a decoder that now owns it.
  void Release() { FStream = nullptr; }

private:
  WMPStream* FStream = nullptr;
};

// A decoder of the data; the data must outlive it.
class TDecoder {
public:
  explicit TDecoder(std::span<const std::uint8_t> bytes) {
    TMemoryInput input(bytes);
    check(PKImageDecode_Create_WMP(&FDecoder.Object), "the decoder");
    check(FDecoder.Object->Initialize(FDecoder.Object, input.Stream()), "the header");
    FDecoder.Object->fStreamOwner = !0;
    input.Release();
  }
  PKImageDecode* Get() const { return FDecoder.Object; }

  int FrameCount() const {
    U32 count = 0;
    return Failed(FDecoder.Object->GetFrameCount(FDecoder.Object, &count)) ? 0 : static_cast<int>(count);
  }

private:
  TJxrObject<PKImageDecode> FDecoder;
};

void take_resolution(PKImageDecode* decoder, TIOParams& params) {
  Float x = 0, y = 0;
  if (Failed(decoder->GetResolution(decoder, &x, &y))) return;
  params.SetDpiX(static_cast<std::int32_t>(std::lround(std::clamp<double>(x, 0, 65535))));
  params.SetDpiY(static_cast<std::int32_t>(std::lround(std::clamp<double>(y, 0, 65535))));
}

void read_hdphoto(std::span<const std::uint8_t> bytes, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                  const TLMCodecLoadContext& context) {
  const TDecoder decoder(bytes);
  PKImageDecode* source = decoder.Get();
  const int frames = std::max(decoder.FrameCount(), 1);
  params.SetImageCount(frames);
  const int index = params.ImageIndex();
  if (index < 0 || index >= frames)
    FailCodec(TLMFailure::BadHeader, "no frame " + std::to_string(index) + " (the file has " + std::to_string(frames) + ")");
  if (index > 0) check(source->SelectFrame(source, static_cast<U32>(index)), "frame " + std::to_string(index));
  I32 width = 0, height = 0;
  check(source->GetSize(source, &width, &height), "the size");
  const bool alpha = source->WMP.bHasAlpha != 0;
  params.Width = params.StoredWidth = width;
  params.Height = params.StoredHeight = height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
  take_resolution(source, params);
  if (context.HeaderOnly) return;
  RequireDecodedSize(width, height);

  // jxrlib decodes the alpha plane only when asked to.
  if (alpha) source->WMP.wmiSCP.uAlphaMode = 2;
  TJxrObject<PKFormatConverter> converter;
  check(PKCodecFactory_CreateFormatConverter(&converter.Object), "the format converter");
  const PKPixelFormatGUID target = alpha ? GUID_PKPixelFormat32bppBGRA : GUID_PKPixelFormat24bppBGR;
  if (Failed(converter.Object->Initialize(converter.Object, source, nullptr, target)))
    FailCodec(TLMFailure::Unsupported, "a pixel format jxrlib cannot convert to 8-bit colour");
  if (!AllocateDecoded(bitmap, width, height, lm24RGB, progress)) return;
  const std::size_t pixelBytes = alpha ? 4 : 3;
  const std::size_t stride = (pixelBytes * static_cast<std::size_t>(width) + 15) / 16 * 16;
  std::vector<std::uint8_t> buffer(stride * static_cast<std::size_t>(height));
  const PKRect rect = {0, 0, width, height};
  check(converter.Object->Copy(converter.Object, &rect, buffer.data(), static_cast<U32>(stride)), "the image data");
  TLMBitmap* alphaChannel = alpha ? &bitmap.AlphaChannel() : nullptr;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = buffer.data() + stride * static_cast<std::size_t>(y);
    auto* colors = static_cast<TRGB*>(bitmap.ScanLine(y));
    if (alphaChannel != nullptr)
      SplitBGRA(row, colors, static_cast<std::uint8_t*>(alphaChannel->ScanLine(y)), width);
    else
      std::memcpy(colors, row, static_cast<std::size_t>(width) * sizeof(TRGB));
  }
  if (alphaChannel != nullptr) alphaChannel->SyncFull();
  progress.Report(100);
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
  check(PKImageEncode_Create_WMP(&encoder.Object), "the encoder");
  CWMIStrCodecParam settings = encoder_settings(params.HdpQuality, alpha);
  PKImageEncode* target = encoder.Object;
  check(target->Initialize(target, output.Stream(), &settings, sizeof settings), "the encoder");
  check(target->SetPixelFormat(target, alpha ? GUID_PKPixelFormat32bppBGRA : GUID_PKPixelFormat24bppBGR), "the pixel format");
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
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  int count = 0;
  GuardCodec(progress, [&] {
    const TLMCodedData data(stream, BytesLeft(stream));
    count = TDecoder(data.Bytes()).FrameCount();
  });
  return count;
}

}  // namespace lumora
