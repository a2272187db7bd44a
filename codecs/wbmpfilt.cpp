// The wireless bitmap reader and writer. Multi-byte integers are big-endian groups of 7 bits, bit 7
// of each byte set when another byte follows.
#include "codecs/wbmpfilt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/lmwritesource.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/checkedmath.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;

// Four groups of 7 bits give at most 28 bits, so a width or height that has been read is below
// 268435456 and fits the 32-bit fields of the parameters.
constexpr int kMaxIntegerBytes = 4;
constexpr int kMaxWrittenSide = 255;
// A file must hold this share of the rows its header announces (a cut file still loads them).
constexpr std::uint64_t kLeastShareHeld = 64;

// Each byte moves the value up by 7 bits and adds its low 7: the bytes 0x82 0x2C give 2 * 128 + 44
// = 300. A fourth byte that still has bit 7 set ends in the failure below the loop, so the shift
// cannot push bits out of the 32.
std::uint32_t read_integer(TStream& stream, const char* what) {
  std::uint32_t value = 0;
  for (int i = 0; i < kMaxIntegerBytes; ++i) {
    std::uint8_t byte = 0;
    ReadExact(stream, &byte, 1, what);
    value = (value << 7) | (byte & 0x7Fu);
    if ((byte & 0x80) == 0) return value;
  }
  FailCodec(TLMFailure::BadHeader, std::string("a ") + what + " of more than 4 bytes");
}

// The inverse of read_integer, built from the last byte to the first: 300 starts as 0x2C, then
// 0x82 goes in front of it. The lowest group is stored before the loop, so 0 still gives one byte,
// and it is the one byte without the continuation bit.
std::vector<std::uint8_t> integer_bytes(std::uint32_t value) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(value & 0x7F)};
  for (value >>= 7; value != 0; value >>= 7) bytes.insert(bytes.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
  return bytes;
}

std::int64_t row_bytes(std::int64_t width) { return (width + 7) / 8; }

// The four integers have to be read in this order, as each starts where the one before ended.
// Failures up to the allocation go through FailCodec; once rows are being read, progress.Abort is
// used instead, which leaves the rows already read in the bitmap.
void read_wbmp(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool headerOnly) {
  if (const std::uint32_t type = read_integer(stream, "type"); type != 0)
    FailCodec(TLMFailure::Unsupported, "type " + std::to_string(type));
  if (read_integer(stream, "fixed header") != 0) FailCodec(TLMFailure::Unsupported, "extension headers");
  const std::int64_t width = read_integer(stream, "width");
  const std::int64_t height = read_integer(stream, "height");
  if (width == 0 || height == 0)
    FailCodec(TLMFailure::BadHeader, "a size of " + std::to_string(width) + " x " + std::to_string(height));
  params.BitsPerSample = params.SamplesPerPixel = 1;
  params.Width = params.StoredWidth = static_cast<std::int32_t>(width);
  params.Height = params.StoredHeight = static_cast<std::int32_t>(height);
  const auto& settings = GlobalSettings();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.SetImageCount(1);
  // The parameters are complete here, so a header-only read reports the size even of an image that
  // the decoding limit below would refuse.
  if (headerOnly) return;

  RequireDecodedSize(width, height);
  const std::int64_t rowLength = row_bytes(width);
  // The product needs no test for overflow: a row has at most 2^25 bytes and there are fewer than
  // 2^28 rows, so it stays below 2^53.
  if (!StreamCanHold(stream, static_cast<std::uint64_t>(*CheckedMul(rowLength, height)), kLeastShareHeld))
    FailCodec(TLMFailure::Truncated, "the file holds far less than the rows its header announces");
  if (!AllocateDecoded(bitmap, width, height, lm1g, progress)) return;
  // Has to come before the loop, since a cut file or an abort ends the loop with rows that were
  // never read.
  ClearFreshStorage(bitmap);
  for (int y = 0; y < height && !progress.IsAborting(); ++y) {
    if (stream.Read(bitmap.ScanLine(y), rowLength) != rowLength) {
      progress.Abort(TLMFailure::Truncated, "the file ends in row " + std::to_string(y));
      return;
    }
    progress.Report(static_cast<int>((y + 1) * 100 / height));
  }
}

// The longer side becomes 255, the other keeps the aspect ratio.
std::pair<int, int> written_size(int width, int height) {
  if (width <= kMaxWrittenSide && height <= kMaxWrittenSide) return {width, height};
  const auto shorter = [](int side, int longer) {
    // At least 1, because a very thin image would round to nothing: 1000 x 1 gives 0.255, which
    // becomes 1. An ordinary case is 1000 x 500, where 127.5 rounds to 128.
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * kMaxWrittenSide / longer)));
  };
  if (width >= height) return {kMaxWrittenSide, shorter(height, width)};
  return {shorter(width, height), kMaxWrittenSide};
}

// The 1-bit picture that is written: the source itself when it is 1-bit and small enough.
struct TWbmpPicture {
  // Points to the caller's bitmap or to the one in Owned, so it is valid only while both live.
  // Null means that no 1-bit picture could be made.
  const TLMBitmap* Image = nullptr;
  std::unique_ptr<TLMBitmap> Owned;
};

TWbmpPicture wbmp_picture(const TLMBitmap& source) {
  TLMOneBitImage oneBit = MakeOneBitImage(source);
  TWbmpPicture picture{oneBit.Image, std::move(oneBit.Owned)};
  if (!picture.Image) return picture;
  const auto [width, height] = written_size(picture.Image->Width(), picture.Image->Height());
  if (width == picture.Image->Width() && height == picture.Image->Height()) return picture;
  // Resample works in place, so a picture that is not owned yet is copied first; otherwise the
  // caller's image would shrink.
  if (!picture.Owned) picture.Owned = std::make_unique<TLMBitmap>(*picture.Image);
  picture.Owned->FreeAlphaChannel();
  picture.Owned->Resample(width, height, TResampleFilter::rfNone);
  // The rows are written as they are, so a result in another pixel format counts as a failure and
  // not as a picture.
  picture.Image = picture.Owned->PixelFormat() == lm1g ? picture.Owned.get() : nullptr;
  return picture;
}

}  // namespace

void ReadWbmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool headerOnly) {
  GuardCodec(progress, [&] { read_wbmp(stream, bitmap, params, progress, headerOnly); });
}

void WriteWbmpStream(TStream& stream, const TLMBitmap& bitmap, TProgressRec& progress) {
  if (bitmap.IsEmpty()) {
    progress.Abort(TLMFailure::Unsupported, "an empty image");
    return;
  }
  // Has to stay alive until the last row is written, as image below may refer to the bitmap it
  // owns.
  const TWbmpPicture picture = wbmp_picture(bitmap);
  if (!picture.Image) {
    progress.Abort(TLMFailure::OutOfMemory, "the 1-bit working copy");
    return;
  }
  const TLMBitmap& image = *picture.Image;
  // Type 0 and fixed header 0, each a multi-byte integer of a single byte.
  std::vector<std::uint8_t> header = {0, 0};
  for (const int side : {image.Width(), image.Height()}) {
    // The sides are at most 255 here, so each takes one or two bytes: 255 becomes 0x81 0x7F.
    const std::vector<std::uint8_t> bytes = integer_bytes(static_cast<std::uint32_t>(side));
    header.insert(header.end(), bytes.begin(), bytes.end());
  }
  if (!WriteAll(stream, header.data(), header.size(), progress)) return;
  const std::int64_t rowLength = row_bytes(image.Width());
  for (int y = 0; y < image.Height() && !progress.IsAborting(); ++y) {
    if (!WriteAll(stream, image.ScanLine(y), static_cast<std::size_t>(rowLength), progress)) return;
    progress.Report(static_cast<int>(std::int64_t{y + 1} * 100 / image.Height()));
  }
}

void LoadWbmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context) {
  ReadWbmpStream(stream, bitmap, params, progress, context.HeaderOnly);
}

void SaveWbmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams&, TProgressRec& progress,
                    const TLMCodecSaveContext&) {
  WriteWbmpStream(stream, bitmap, progress);
}

}  // namespace lumora
