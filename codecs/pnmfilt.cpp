// The anymap reader and the codec table entries. Reading goes: the header tokens (comments kept),
// the checks of size and maximum, then the rows top to bottom. Text forms are read sample by sample
// through the tokenizer; binary forms a row at a time, every sample mapped through a table that
// scales each value a form can store once, so the inner loops only look values up.
#include "codecs/pnmfilt.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/lmbytesource.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/pnmtokens.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/checkedmath.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;

constexpr std::int64_t kMaxSampleValue = 65535;
// Comments beyond this many bytes of text are read and dropped.
constexpr std::size_t kMaxCommentBytes = 65536;
// A file must hold this share of the pixel data its header announces: one cut off after its first
// rows still loads, one announcing gigabytes it does not have is refused before allocation.
constexpr std::uint64_t kLeastShareHeld = 64;

// The magic numbers: text forms 1 to 3, binary forms 4 to 6.
constexpr int kTextBitmap = 1, kTextPixmap = 3, kBitmap = 4, kGraymap = 5, kPixmap = 6;

struct THeader {
  int Magic = 0;  // 1 to 6 for "P1" to "P6", 0 for any other first token
  std::int64_t Width = -1, Height = -1, Maximum = -1;

  bool Bitmap() const { return Magic == kTextBitmap || Magic == kBitmap; }
  bool Text() const { return Magic < kBitmap; }
  int Samples() const { return Magic == kTextPixmap || Magic == kPixmap ? 3 : 1; }
  // Binary graymaps and pixmaps store samples above 255 in two bytes.
  bool WideSamples() const { return !Text() && !Bitmap() && Maximum > 255; }
};

int magic_of(std::string_view token) {
  return token.size() == 2 && token[0] == 'P' && token[1] >= '1' && token[1] <= '6' ? token[1] - '0' : 0;
}

// The magic, the width, the height and (except for bitmaps) the maximum, with every comment before
// them added to comments.
THeader read_header(TLMByteSource& source, std::vector<std::string>& comments) {
  THeader header;
  bool magicRead = false;
  int numbers = 0;
  std::size_t commentBytes = 0;
  for (std::string token = ReadAnymapToken(source); !token.empty(); token = ReadAnymapToken(source)) {
    if (token.front() == '#') {
      commentBytes += token.size();
      if (commentBytes <= kMaxCommentBytes) comments.push_back(token.substr(1));
      continue;
    }
    if (!magicRead) {
      magicRead = true;
      header.Magic = magic_of(token);
      if (header.Bitmap()) header.Maximum = 1;
      continue;
    }
    const std::int64_t value = AnymapNumber(token);
    switch (numbers++) {
      case 0: header.Width = value; break;
      case 1: header.Height = value; break;
      default: header.Maximum = value; break;
    }
    if (numbers == (header.Bitmap() ? 2 : 3)) break;
  }
  return header;
}

void check_size(const THeader& header) {
  const std::string size = std::to_string(header.Width) + " x " + std::to_string(header.Height);
  if (header.Width <= 0 || header.Height <= 0) FailCodec(TLMFailure::BadHeader, "a size of " + size);
  constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();
  if (header.Width > kIntMax || header.Height > kIntMax) FailCodec(TLMFailure::TooLarge, "a size of " + size);
}

// A maximum of 0 would scale every sample by a division by zero; above 65535 no sample fits.
void check_format(const THeader& header) {
  if (header.Magic == 0) FailCodec(TLMFailure::BadHeader, "no magic number P1 to P6");
  if (header.Maximum < 1 || header.Maximum > kMaxSampleValue)
    FailCodec(TLMFailure::BadHeader, "a maximum sample value of " + std::to_string(header.Maximum));
}

void set_params(TIOParams& params, const THeader& header) {
  params.Width = params.StoredWidth = static_cast<std::int32_t>(header.Width);
  params.Height = params.StoredHeight = static_cast<std::int32_t>(header.Height);
  const auto& settings = GlobalSettings();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.SetImageCount(1);
}

void set_sample_layout(TIOParams& params, const THeader& header) {
  params.BitsPerSample = header.Bitmap() ? 1 : header.WideSamples() ? 16 : 8;
  params.SamplesPerPixel = header.Samples();
}

TLMPixelFormat target_format(const THeader& header, bool native) {
  if (header.Bitmap()) return lm1g;
  if (header.WideSamples() && native) return header.Samples() == 1 ? lm16g : lmRGB48;
  return lm24RGB;
}

// Bytes of pixel data the header announces: stored rows for binary forms, one byte per sample (a
// digit) at the least for text forms.
std::int64_t announced_bytes(const THeader& header) {
  const std::int64_t rowBytes = header.Magic == kBitmap ? (header.Width + 7) / 8
                                                         : header.Width * header.Samples() * (header.WideSamples() ? 2 : 1);
  const auto bytes = CheckedMul(rowBytes, header.Height);
  if (!bytes) FailCodec(TLMFailure::TooLarge);
  return *bytes;
}

// Every sample value from 0 to `largest`, scaled from 0 .. maximum to 0 .. range and rounded;
// values above the maximum give range.
template <typename TValue>
std::vector<TValue> scale_table(std::int64_t maximum, std::int64_t largest, std::int64_t range) {
  std::vector<TValue> table(static_cast<std::size_t>(largest + 1));
  for (std::int64_t v = 0; v <= largest; ++v)
    table[v] = static_cast<TValue>(v >= maximum ? range : (2 * v * range + maximum) / (2 * maximum));
  return table;
}

// Moves the pixel data of one anymap into its target, top row first.
class TAnymapDecoder {
public:
  TAnymapDecoder(TLMByteSource& source, TLMBitmap& bitmap, TProgressRec& progress, const THeader& header)
      : FSource(source),
        FBitmap(bitmap),
        FProgress(progress),
        FHeader(header),
        FWidth(bitmap.Width()),
        FHeight(bitmap.Height()) {}

  void Decode() {
    const TLMAccessScope writeOnly(FBitmap, lmaWrite);
    switch (FHeader.Magic) {
      case kTextBitmap: ForEachRow([this](int y) { return TextBitmapRow(y); }); break;
      case kBitmap: ForEachRow([this](int y) { return BitmapRow(y); }); break;
      case kGraymap:
      case kPixmap:
        if (FHeader.WideSamples())
          DecodeWideSamples();
        else
          DecodeByteSamples();
        break;
      default: DecodeTextSamples(); break;
    }
  }

private:
  // Calls readRow(y) for every row; a row that the data ends in fails the read "truncated".
  template <typename TReadRow>
  void ForEachRow(TReadRow readRow) {
    for (int y = 0; y < FHeight && !FProgress.IsAborting(); ++y) {
      if (!readRow(y)) {
        FProgress.Abort(TLMFailure::Truncated, "the file ends in row " + std::to_string(y));
        return;
      }
      FProgress.Report(static_cast<int>(std::int64_t{y + 1} * 100 / FHeight));
    }
  }

  // Reads count bytes; what the data does not hold reads 0.
  bool ReadBytes(void* buffer, std::int64_t count) {
    const auto got = static_cast<std::int64_t>(FSource.Read(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count)));
    if (got == count) return true;
    std::memset(static_cast<std::uint8_t*>(buffer) + got, 0, static_cast<std::size_t>(count - got));
    return false;
  }

  void* ClearedRow(int y) {
    void* row = FBitmap.ScanLine(y);
    std::memset(row, 0, static_cast<std::size_t>(FBitmap.RowLen()));
    return row;
  }

  // "0" is white (bit 1 in the target), "1" black.
  bool TextBitmapRow(int y) {
    auto* bits = static_cast<std::uint8_t*>(ClearedRow(y));
    for (int x = 0; x < FWidth; ++x) {
      const int pixel = ReadAnymapBit(FSource);
      if (pixel < 0) return false;
      if (pixel == 0) bits[x >> 3] = static_cast<std::uint8_t>(bits[x >> 3] | (0x80 >> (x & 7)));
    }
    return true;
  }

  // The file stores 1 for black; the target 1 for white.
  bool BitmapRow(int y) {
    auto* bits = static_cast<std::uint8_t*>(FBitmap.ScanLine(y));
    const std::int64_t rowBytes = (std::int64_t{FWidth} + 7) / 8;
    const bool complete = ReadBytes(bits, rowBytes);
    InvertBytes(bits, static_cast<std::size_t>(rowBytes));
    return complete;
  }

  void DecodeTextSamples() {
    const std::vector<std::uint8_t> levels = scale_table<std::uint8_t>(FHeader.Maximum, FHeader.Maximum, 255);
    const std::int64_t maximum = FHeader.Maximum;
    auto next_level = [&]() -> int {
      const std::int64_t value = ReadAnymapSample(FSource);
      return value < 0 ? -1 : levels[static_cast<std::size_t>(std::min(value, maximum))];
    };
    const bool gray = FHeader.Samples() == 1;
    ForEachRow([&](int y) {
      auto* colors = static_cast<TRGB*>(ClearedRow(y));
      for (int x = 0; x < FWidth; ++x) {
        const int red = next_level();
        const int green = gray ? red : next_level();
        const int blue = gray ? red : next_level();
        if (blue < 0 || green < 0 || red < 0) return false;
        colors[x] = CreateRGB(static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                              static_cast<std::uint8_t>(blue));
      }
      return true;
    });
  }

  // Samples of one byte; a pixmap is read straight into the row and put in blue-green-red order.
  void DecodeByteSamples() {
    const std::vector<std::uint8_t> levels = scale_table<std::uint8_t>(FHeader.Maximum, 255, 255);
    if (FHeader.Samples() == 3) {
      const bool scaled = FHeader.Maximum != 255;
      ForEachRow([&](int y) {
        auto* colors = static_cast<TRGB*>(FBitmap.ScanLine(y));
        const bool complete = ReadBytes(colors, std::int64_t{FWidth} * 3);
        for (int x = 0; x < FWidth; ++x) {
          const TRGB stored = colors[x];  // red, green, blue as read
          colors[x] = scaled ? TRGB{levels[stored.r], levels[stored.g], levels[stored.b]}
                             : TRGB{stored.r, stored.g, stored.b};
        }
        return complete;
      });
      return;
    }
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(FWidth));
    ForEachRow([&](int y) {
      const bool complete = ReadBytes(buffer.data(), FWidth);
      auto* colors = static_cast<TRGB*>(FBitmap.ScanLine(y));
      for (int x = 0; x < FWidth; ++x) {
        const std::uint8_t level = levels[buffer[x]];
        colors[x] = TRGB{level, level, level};
      }
      return complete;
    });
  }

  // Big-endian samples of two bytes.
  void DecodeWideSamples() {
    const int samples = FHeader.Samples();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(FWidth) * samples * 2);
    const TLMPixelFormat format = FBitmap.PixelFormat();
    if (format == lm16g && FHeader.Maximum == kMaxSampleValue) {
      ForEachRow([&](int y) {  // the samples as stored, in the machine's byte order
        auto* gray = static_cast<std::uint16_t*>(FBitmap.ScanLine(y));
        const bool complete = ReadBytes(gray, std::int64_t{FWidth} * 2);
        for (int x = 0; x < FWidth; ++x) gray[x] = LoadU16BE(reinterpret_cast<const std::uint8_t*>(gray + x));
        return complete;
      });
    } else if (format == lm16g) {
      const std::vector<std::uint16_t> values = scale_table<std::uint16_t>(FHeader.Maximum, kMaxSampleValue, 65535);
      ForEachRow([&](int y) {
        const bool complete = ReadBytes(buffer.data(), std::int64_t{FWidth} * 2);
        auto* gray = static_cast<std::uint16_t*>(FBitmap.ScanLine(y));
        for (int x = 0; x < FWidth; ++x) gray[x] = values[LoadU16BE(&buffer[2 * x])];
        return complete;
      });
    } else if (format == lmRGB48) {
      ForEachRow([&](int y) {
        const bool complete = ReadBytes(buffer.data(), std::int64_t{FWidth} * 6);
        auto* colors = static_cast<TRGB48*>(FBitmap.ScanLine(y));
        for (int x = 0; x < FWidth; ++x) {
          const std::uint8_t* p = &buffer[6 * x];
          colors[x] = TRGB48{LoadU16BE(p), LoadU16BE(p + 2), LoadU16BE(p + 4)};
        }
        return complete;
      });
    } else if (samples == 3) {
      // Colour samples keep their stored scale: the high byte of each.
      ForEachRow([&](int y) {
        const bool complete = ReadBytes(buffer.data(), std::int64_t{FWidth} * 6);
        auto* colors = static_cast<TRGB*>(FBitmap.ScanLine(y));
        for (int x = 0; x < FWidth; ++x) {
          const std::uint8_t* p = &buffer[6 * x];
          colors[x] = CreateRGB(p[0], p[2], p[4]);
        }
        return complete;
      });
    } else {
      const std::vector<std::uint8_t> levels = scale_table<std::uint8_t>(FHeader.Maximum, kMaxSampleValue, 255);
      ForEachRow([&](int y) {
        const bool complete = ReadBytes(buffer.data(), std::int64_t{FWidth} * 2);
        auto* colors = static_cast<TRGB*>(FBitmap.ScanLine(y));
        for (int x = 0; x < FWidth; ++x) {
          const std::uint8_t level = levels[LoadU16BE(&buffer[2 * x])];
          colors[x] = TRGB{level, level, level};
        }
        return complete;
      });
    }
  }

  TLMByteSource& FSource;
  TLMBitmap& FBitmap;
  TProgressRec& FProgress;
  const THeader& FHeader;
  int FWidth, FHeight;
};

void read_anymap(TLMByteSource& source, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 bool headerOnly) {
  params.PxmComments.clear();
  const THeader header = read_header(source, params.PxmComments);
  check_size(header);
  set_params(params, header);
  check_format(header);
  set_sample_layout(params, header);
  if (headerOnly) return;

  RequireDecodedSize(header.Width, header.Height);
  const std::int64_t announced = announced_bytes(header);
  if (!DataCanHold(source.BytesLeft(), static_cast<std::uint64_t>(announced), kLeastShareHeld))
    FailCodec(TLMFailure::Truncated, "the file holds far less than the " + std::to_string(announced) +
                                         " bytes of pixels its header announces");
  if (!AllocateDecoded(bitmap, header.Width, header.Height, target_format(header, params.IsNativePixelFormat),
                       progress))
    return;
  ClearFreshStorage(bitmap);
  TAnymapDecoder(source, bitmap, progress, header).Decode();
}

}  // namespace

void ReadAnymapStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                      bool headerOnly) {
  GuardCodec(progress, [&] {
    TLMByteSource source(stream, -1);
    read_anymap(source, bitmap, params, progress, headerOnly);
  });
}

void LoadAnymapStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                      TLMCodecLoadContext& context) {
  ReadAnymapStream(stream, bitmap, params, progress, context.HeaderOnly);
}

void SaveAnymapStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                      const TLMCodecSaveContext& context) {
  WriteAnymapStream(stream, bitmap, params, progress, context.ToFile);
}

}  // namespace lumora
