// The Targa reader and the codec table entries. Reading goes: footer and extension area (from the
// end of the file), header, image ID, colour map, parameters, then the rows in the order they are
// stored, each decoded (as it is, or from run-length packets that may run on into the next row),
// mirrored for right-to-left files and moved into its place.
//
// Pixels: 1 bit -> lm1g as stored; 4 and 8 bits -> colours of the palette (the colour map from its
// first index on, a gray ramp for gray files, over a colour cube that fills the entries a map does
// not set); 15 and 16 bits -> 5 bits per channel widened by a shift (v × 8), except gray files,
// whose 16-bit pixels are a gray byte and an alpha byte; 24 and 32 bits -> blue, green, red (and
// alpha) as stored.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codecs/lmbitfields.h"
#include "codecs/lmbytesource.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/lmrunlength.h"
#include "codecs/tgafilt.h"
#include "codecs/tgaformat.h"
#include "image/lmmask.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/checkedmath.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace tga;
using enum TLMPixelFormat;

constexpr std::array<std::uint8_t, 6> kImageTypes = {1, 2, 3, 9, 10, 11};
constexpr std::array<int, 7> kDepths = {1, 4, 8, 15, 16, 24, 32};
constexpr double kDefaultGamma = 2.2;
// Uncompressed rows are stored as they are: a file must hold a fair part of what it announces.
constexpr std::uint64_t kLeastShareHeld = 64;
// A repeat packet of 1 + n coded bytes (a header and a value of n bytes) stands for 128 × n bytes.
constexpr std::uint64_t kMaxPacketExpansion = kMaxPacket;

struct THeader {
  std::uint8_t IdLength = 0;
  std::uint8_t ColorMapType = 0;
  std::uint8_t ImageType = 0;
  std::uint16_t MapFirst = 0, MapLength = 0;
  std::uint8_t MapEntryBits = 0;
  std::uint16_t XOrigin = 0, YOrigin = 0;
  std::uint16_t Width = 0, Height = 0;
  std::uint8_t Depth = 0;
  std::uint8_t Descriptor = 0;

  bool RunLength() const { return ImageType > kRunLength; }
  std::uint8_t BaseType() const { return ImageType & static_cast<std::uint8_t>(kRunLength - 1); }
  bool ColorMapped() const { return BaseType() == kColorMapped; }
  bool Gray() const { return BaseType() == kGray; }
  // Gray files of 16 bits store a gray byte and an alpha byte per pixel.
  bool GrayWithAlpha() const { return Gray() && Depth == 16; }
  bool HasMap() const { return ColorMapType == 1; }
  // 8-bit pixels are gray levels unless a colour map gives their colours (the unused map of a gray
  // file does not).
  bool GrayPixels() const { return Depth == 8 ? !(ColorMapped() && HasMap()) : GrayWithAlpha(); }
  int MapEntryBytes() const { return (MapEntryBits + 7) / 8; }
};

// The colours (and alpha values) that 1-, 4- and 8-bit pixels stand for.
struct TPalette {
  TLMColorTable Colors{};
  std::array<std::uint8_t, 256> Alpha{};
  bool HasAlpha = false;
};

template <typename T, std::size_t N>
bool one_of(T value, const std::array<T, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// ---- footer and extension area ---------------------------------------------------------------

// Text of a fixed field up to its first zero byte.
std::string text_field(std::span<const std::uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

// A date and time from the six 16-bit fields, when they form one.
std::optional<TLMDateTime> extension_date(const std::uint8_t* fields) {
  const unsigned month = LoadU16LE(fields), day = LoadU16LE(fields + 2), year = LoadU16LE(fields + 4);
  const unsigned hour = LoadU16LE(fields + 6), minute = LoadU16LE(fields + 8), second = LoadU16LE(fields + 10);
  if (month == 0 || day == 0 || year == 0 || year >= 2500 || month > 12 || day > 31 || hour >= 24 ||
      minute >= 60 || second >= 60)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                                         std::chrono::day{day}};
  if (!date.ok()) return std::nullopt;
  return TLMDateTime{std::chrono::sys_days{date}} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
         std::chrono::seconds{second};
}

std::optional<double> ratio_field(const std::uint8_t* field) {
  const unsigned numerator = LoadU16LE(field), denominator = LoadU16LE(field + 2);
  if (numerator == 0 || denominator == 0) return std::nullopt;
  return static_cast<double>(numerator) / denominator;
}

void read_extension_area(std::span<const std::uint8_t> area, TIOParams& params) {
  params.TgaAuthor = text_field(area.subspan(kAuthorName, kNameFieldBytes));
  params.TgaJobName = text_field(area.subspan(kJobName, kNameFieldBytes));
  if (const auto date = extension_date(area.data() + kDateTime)) params.TgaDate = *date;
  params.TgaKeyColor = CreateRGB(area[kKeyColor + 1], area[kKeyColor + 2], area[kKeyColor + 3]);
  if (const auto aspect = ratio_field(area.data() + kAspectRatio)) params.TgaAspectRatio = *aspect;
  if (const auto gamma = ratio_field(area.data() + kGamma)) params.TgaGamma = *gamma;
}

// The extension fields of a TGA 2.0 file (footer signature and an extension offset inside the
// file); a file without them keeps the defaults set here.
void read_extension(TStream& stream, std::int64_t start, std::int64_t length, TIOParams& params) {
  params.TgaAuthor.clear();
  params.TgaJobName.clear();
  params.TgaDate = LocalToday();
  params.TgaKeyColor = TRGB{};
  params.TgaAspectRatio = 1.0;
  params.TgaGamma = kDefaultGamma;
  if (length < kHeaderSize + kFooterSize) return;
  std::array<std::uint8_t, kFooterSize> footer;
  stream.SetPosition(start + length - kFooterSize);
  if (stream.Read(footer.data(), kFooterSize) != kFooterSize) return;
  if (!std::equal(kFooterSignature.begin(), kFooterSignature.end(), footer.begin() + 8,
                  [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }))
    return;
  const std::uint32_t offset = LoadU32LE(footer.data());
  if (offset == 0 || offset > length - kFooterSize - kExtensionSize) return;
  std::array<std::uint8_t, kExtensionSize> area;
  stream.SetPosition(start + offset);
  if (stream.Read(area.data(), kExtensionSize) == kExtensionSize) read_extension_area(area, params);
}

// ---- header, image ID, colour map ------------------------------------------------------------

THeader read_header(TStream& stream) {
  std::array<std::uint8_t, kHeaderSize> bytes;
  ReadExact(stream, bytes.data(), kHeaderSize, "header");
  THeader header;
  header.IdLength = bytes[kIdLength];
  header.ColorMapType = bytes[kColorMapType];
  header.ImageType = bytes[kImageType];
  header.MapFirst = LoadU16LE(&bytes[kColorMapFirst]);
  header.MapLength = LoadU16LE(&bytes[kColorMapLength]);
  header.MapEntryBits = bytes[kColorMapEntryBits];
  header.XOrigin = LoadU16LE(&bytes[kXOrigin]);
  header.YOrigin = LoadU16LE(&bytes[kYOrigin]);
  header.Width = LoadU16LE(&bytes[kWidth]);
  header.Height = LoadU16LE(&bytes[kHeight]);
  header.Depth = bytes[kPixelDepth];
  header.Descriptor = bytes[kDescriptor];
  if (!one_of(header.ImageType, kImageTypes))
    FailCodec(TLMFailure::Unsupported, "image type " + std::to_string(header.ImageType));
  if (!one_of(static_cast<int>(header.Depth), kDepths))
    FailCodec(TLMFailure::Unsupported, std::to_string(header.Depth) + " bits per pixel");
  if (header.ColorMapped() && header.Depth != 4 && header.Depth != 8)
    FailCodec(TLMFailure::Unsupported, "colour-map indexes of " + std::to_string(header.Depth) + " bits");
  return header;
}

// The ID field as text; the zero bytes that writers append are not part of it.
std::string read_image_id(TStream& stream, const THeader& header) {
  std::string id(header.IdLength, '\0');
  ReadExact(stream, id.data(), header.IdLength, "image ID");
  while (!id.empty() && id.back() == '\0') id.pop_back();
  return id;
}

// Entry i = r × 32 + g × 4 + b of a 3-3-2 cube: what 4- and 8-bit pixels without a colour map (or
// beyond it) show.
TPalette color_cube() {
  TPalette palette;
  for (int i = 0; i < 256; ++i) {
    const int r = i >> 5, g = (i >> 2) & 7, b = i & 3;
    palette.Colors[i] = CreateRGB(static_cast<std::uint8_t>(r * 32 + 28), static_cast<std::uint8_t>(g * 32 + 28),
                                  static_cast<std::uint8_t>(b * 64 + 60));
  }
  palette.Alpha.fill(255);
  return palette;
}

void set_map_entry(TPalette& palette, int index, const std::uint8_t* entry, int entryBits) {
  switch (entryBits) {
    case 15:
    case 16: {
      const std::uint16_t value = LoadU16LE(entry);
      palette.Colors[index] = TRGB{TLMBitField(0x001F).Extract(value), TLMBitField(0x03E0).Extract(value),
                                   TLMBitField(0x7C00).Extract(value)};
      break;
    }
    case 24: palette.Colors[index] = TRGB{entry[0], entry[1], entry[2]}; break;
    default:  // 32
      palette.Colors[index] = TRGB{entry[0], entry[1], entry[2]};
      palette.Alpha[index] = entry[3];
      palette.HasAlpha = true;
      break;
  }
}

// The colour map read into the palette from its first index on. Pixels of colour-mapped files
// address 256 entries at most, so a map reaching beyond them is refused; the unused map of another
// file keeps the entries that fit.
TPalette read_palette(TStream& stream, const THeader& header) {
  TPalette palette = color_cube();
  if (header.Depth == 8 && header.GrayPixels())
    for (int i = 0; i < 256; ++i) palette.Colors[i] = TRGB{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)};
  if (!header.HasMap() || header.MapLength == 0) return palette;
  if (header.MapEntryBits != 15 && header.MapEntryBits != 16 && header.MapEntryBits != 24 && header.MapEntryBits != 32)
    FailCodec(TLMFailure::BadHeader, "colour-map entries of " + std::to_string(header.MapEntryBits) + " bits");
  const int end = header.MapFirst + header.MapLength;
  if (header.ColorMapped() && end > 256)
    FailCodec(TLMFailure::BadHeader, "a colour map of " + std::to_string(header.MapLength) + " entries from index " +
                                         std::to_string(header.MapFirst) + " overruns the 256 colours of 8-bit indexes");
  const int entryBytes = header.MapEntryBytes();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header.MapLength) * entryBytes);
  ReadExact(stream, bytes.data(), static_cast<std::int64_t>(bytes.size()), "colour map");
  if (header.GrayPixels()) return palette;
  for (int i = header.MapFirst; i < std::min(end, 256); ++i)
    set_map_entry(palette, i, bytes.data() + static_cast<std::size_t>(i - header.MapFirst) * entryBytes,
                  header.MapEntryBits);
  return palette;
}

void set_params(TIOParams& params, const THeader& header, const TPalette& palette, std::string imageId) {
  params.TgaXPos = header.XOrigin;
  params.TgaYPos = header.YOrigin;
  params.TgaImageId = std::move(imageId);
  params.TgaCompressed = header.RunLength();
  params.TgaGrayLevel = header.GrayPixels();
  if (header.HasMap())
    params.ColorMap.assign(palette.Colors.begin(), palette.Colors.begin() + std::min<int>(header.MapLength, 256));
  else
    params.FreeColorMap();
  params.Width = params.StoredWidth = header.Width;
  params.Height = params.StoredHeight = header.Height;
  const auto& settings = GlobalSettings();
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.SetImageCount(1);
  switch (header.Depth) {
    case 1: params.BitsPerSample = 1, params.SamplesPerPixel = 1; break;
    case 4: params.BitsPerSample = 4, params.SamplesPerPixel = 1; break;
    case 8: params.BitsPerSample = 8, params.SamplesPerPixel = 1; break;
    case 15:
    case 16:
      if (header.GrayWithAlpha())
        params.BitsPerSample = 8, params.SamplesPerPixel = 2;
      else
        params.BitsPerSample = 5, params.SamplesPerPixel = 3;
      break;
    case 24: params.BitsPerSample = 8, params.SamplesPerPixel = 3; break;
    default: params.BitsPerSample = 8, params.SamplesPerPixel = 4; break;
  }
}

// ---- pixel data ------------------------------------------------------------------------------

// How stored pixels are cut into the values that packets count: whole bytes below 8 bits (a packet
// of 1- or 4-bit pixels counts bytes of 8 or 2 of them), one pixel otherwise.
struct TRowLayout {
  int ValueBytes = 1;
  int Values = 0;  // per row
  std::int64_t Bytes() const { return std::int64_t{ValueBytes} * Values; }
};

TRowLayout row_layout(const THeader& header) {
  if (header.Depth < 8) return {1, static_cast<int>((std::int64_t{header.Width} * header.Depth + 7) / 8)};
  return {(header.Depth + 7) / 8, header.Width};
}

// Reads the header of the next packet; false at the end of the data.
bool next_packet(TLMByteSource& source, TLMRunPacket& packet, int valueBytes) {
  std::uint8_t head = 0;
  if (!source.Next(head)) return false;
  packet.Remaining = static_cast<std::uint32_t>(head & (kRepeatPacket - 1)) + 1;
  packet.Repeat = (head & kRepeatPacket) != 0;
  if (packet.Repeat && source.Read(packet.Value.data(), static_cast<std::size_t>(valueBytes)) !=
                           static_cast<std::size_t>(valueBytes)) {
    packet.Remaining = 0;
    return false;
  }
  return true;
}

// A 1-bit row of width pixels in reverse order.
void mirror_bits(std::uint8_t* bits, int width) {
  std::vector<std::uint8_t> copy(bits, bits + (width + 7) / 8);
  std::memset(bits, 0, copy.size());
  for (int x = 0; x < width; ++x) {
    const int from = width - 1 - x;
    if (copy[from >> 3] & (0x80 >> (from & 7))) bits[x >> 3] = static_cast<std::uint8_t>(bits[x >> 3] | (0x80 >> (x & 7)));
  }
}

// Moves the stored rows of one file into its target.
class TTgaDecoder {
public:
  TTgaDecoder(TLMByteSource& source, TLMBitmap& bitmap, TProgressRec& progress, const THeader& header,
              const TPalette& palette, TLMMask* mask)
      : FSource(source),
        FBitmap(bitmap),
        FProgress(progress),
        FHeader(header),
        FPalette(palette),
        FMask(mask),
        FLayout(row_layout(header)),
        FWidth(header.Width),
        FHeight(header.Height),
        FAlpha(static_cast<std::size_t>(header.Width), 255) {}

  void DecodeRows() {
    FProgress.PerRow = 100.0 / FHeight;
    // 24-bit rows are stored as the bitmap holds them: unless mirrored they decode in place.
    const bool inPlace = FHeader.Depth == 24 && !(FHeader.Descriptor & kRightToLeft);
    std::vector<std::uint8_t> buffer(inPlace ? 0 : static_cast<std::size_t>(FLayout.Bytes()));
    const TLMAccessScope writeOnly(FBitmap, lmaWrite);
    for (int stored = 0; stored < FHeight && !FProgress.IsAborting(); ++stored) {
      const int y = (FHeader.Descriptor & kTopDown) ? stored : FHeight - 1 - stored;
      std::uint8_t* row = inPlace ? static_cast<std::uint8_t*>(FBitmap.ScanLine(y)) : buffer.data();
      const bool complete = DecodeRow(row);
      TransferRow(row, y);
      FProgress.RowDone();
      if (!complete) break;  // the data ended: the rows not reached stay black
    }
  }

  bool AnyAlpha() const { return FAnyAlpha; }
  bool AllOpaque() const { return FAllOpaque; }

private:
  // One stored row into row; false (and the rest of the row 0) when the data ends inside it.
  bool DecodeRow(std::uint8_t* row) {
    const auto values = static_cast<std::uint32_t>(FLayout.Values);
    std::uint32_t filled = 0;
    if (FHeader.RunLength()) {
      filled = FillFromPackets(FSource, FPacket, FLayout.ValueBytes, row, values,
                               [this](TLMByteSource& source, TLMRunPacket& packet) {
                                 return next_packet(source, packet, FLayout.ValueBytes);
                               });
    } else {
      filled = static_cast<std::uint32_t>(FSource.Read(row, static_cast<std::size_t>(FLayout.Bytes())) /
                                          static_cast<std::size_t>(FLayout.ValueBytes));
    }
    if (filled == values) return true;
    std::memset(row + static_cast<std::size_t>(filled) * FLayout.ValueBytes, 0,
                static_cast<std::size_t>(values - filled) * FLayout.ValueBytes);
    return false;
  }

  void TransferRow(const std::uint8_t* row, int y) {
    void* target = FBitmap.ScanLine(y);
    auto* colors = static_cast<TRGB*>(target);
    bool alpha = false;
    switch (FHeader.Depth) {
      case 1:
        std::memcpy(target, row, static_cast<std::size_t>(FLayout.Bytes()));
        if (FHeader.Descriptor & kRightToLeft) mirror_bits(static_cast<std::uint8_t*>(target), FWidth);
        return;
      case 4:
      case 8:
        LookupIndexes(row, FHeader.Depth, FPalette.Colors, colors, FWidth);
        if (FPalette.HasAlpha) {
          UnpackIndexes(row, FHeader.Depth, FAlpha.data(), FWidth);
          for (std::uint8_t& value : FAlpha) value = FPalette.Alpha[value];
          alpha = true;
        }
        break;
      case 15:
      case 16:
        if (FHeader.GrayWithAlpha()) {
          for (int x = 0; x < FWidth; ++x) {
            colors[x] = TRGB{row[2 * x], row[2 * x], row[2 * x]};
            FAlpha[x] = row[2 * x + 1];
          }
          alpha = true;
        } else {
          Transfer15(row, colors);
        }
        break;
      case 24:
        if (row != target) std::memcpy(target, row, static_cast<std::size_t>(FWidth) * 3);
        break;
      default:
        SplitBGRA(row, colors, FAlpha.data(), FWidth);
        alpha = true;
        break;
    }
    if (FHeader.Descriptor & kRightToLeft) {
      std::reverse(colors, colors + FWidth);
      std::reverse(FAlpha.begin(), FAlpha.end());
    }
    if (alpha && FMask != nullptr) StoreAlpha(y);
  }

  void Transfer15(const std::uint8_t* row, TRGB* colors) const {
    constexpr TLMBitField kRed(0x7C00), kGreen(0x03E0), kBlue(0x001F);
    for (int x = 0; x < FWidth; ++x) {
      const std::uint16_t value = LoadU16LE(row + 2 * x);
      colors[x] = TRGB{kBlue.Extract(value), kGreen.Extract(value), kRed.Extract(value)};
    }
  }

  void StoreAlpha(int y) {
    std::memcpy(FMask->ScanLine(y), FAlpha.data(), FAlpha.size());
    for (const std::uint8_t value : FAlpha) {
      FAnyAlpha = FAnyAlpha || value != 0;
      FAllOpaque = FAllOpaque && value == 255;
    }
  }

  TLMByteSource& FSource;
  TLMBitmap& FBitmap;
  TProgressRec& FProgress;
  const THeader& FHeader;
  const TPalette& FPalette;
  TLMMask* FMask;
  TRowLayout FLayout;
  int FWidth, FHeight;
  TLMRunPacket FPacket;
  std::vector<std::uint8_t> FAlpha;  // alpha values of the row being moved
  bool FAnyAlpha = false, FAllOpaque = true;
};

// Whether the pixels of a file can carry alpha values.
bool carries_alpha(const THeader& header) {
  if (header.Depth == 32 || (header.GrayWithAlpha() && (header.Descriptor & kAlphaBitsMask) != 0)) return true;
  return header.HasMap() && header.MapEntryBits == 32 && (header.Depth == 4 || header.Depth == 8);
}

// Refuses an image without pixels; a header fact, so also when only the header is asked for.
void check_size(const THeader& header) {
  if (header.Width == 0 || header.Height == 0)
    FailCodec(TLMFailure::BadHeader, "an image of " + std::to_string(header.Width) + " x " +
                                         std::to_string(header.Height) + " pixels");
}

// Refuses before allocation what the pixel limit or the data cannot hold.
void check_pixel_data(TStream& stream, std::int64_t dataEnd, const THeader& header) {
  RequireDecodedSize(header.Width, header.Height);
  const auto pixelBytes = CheckedMul(row_layout(header).Bytes(), header.Height);
  if (!pixelBytes) FailCodec(TLMFailure::TooLarge);
  const std::int64_t available = std::max<std::int64_t>(dataEnd - stream.Position(), 0);
  const bool plausible = header.RunLength()
                             ? DataCanHold(available, static_cast<std::uint64_t>(*pixelBytes), kMaxPacketExpansion)
                             : DataCanHold(available, static_cast<std::uint64_t>(*pixelBytes), kLeastShareHeld);
  if (!plausible)
    FailCodec(TLMFailure::Truncated, "the file holds far less than the " + std::to_string(*pixelBytes) +
                                         " bytes of pixels its header announces");
}

// Discards alpha that is 0 everywhere (files whose alpha bytes are unused), keeps the rest.
void finish_alpha(std::unique_ptr<TLMMask> mask, const TTgaDecoder& decoder, std::unique_ptr<TLMMask>& alphaMask) {
  if (!mask || !decoder.AnyAlpha()) return;
  mask->SyncBoundingRect();
  mask->SetFull(decoder.AllOpaque());
  alphaMask = std::move(mask);
}

}  // namespace

void ReadTgaStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TTgaReadOptions& options, std::unique_ptr<TLMMask>& alphaMask) {
  GuardCodec(progress, [&] {
    const std::int64_t start = stream.Position();
    const std::int64_t length =
        options.DataLength >= 0 ? options.DataLength : std::max<std::int64_t>(stream.Size() - start, 0);
    read_extension(stream, start, length, params);
    stream.SetPosition(start);
    const THeader header = read_header(stream);
    std::string imageId = read_image_id(stream, header);
    const TPalette palette = read_palette(stream, header);
    set_params(params, header, palette, std::move(imageId));
    check_size(header);
    if (options.HeaderOnly) return;

    check_pixel_data(stream, start + length, header);
    const TLMPixelFormat format = header.Depth == 1 ? lm1g : lm24RGB;
    if (!AllocateDecoded(bitmap, header.Width, header.Height, format, progress)) return;
    ClearFreshStorage(bitmap);
    std::unique_ptr<TLMMask> mask;
    if (!options.IgnoreAlpha && carries_alpha(header)) {
      mask = std::make_unique<TLMMask>(header.Width, header.Height, 8);
      mask->Fill(255);
    }
    TLMByteSource source(stream, start + length - stream.Position());
    TTgaDecoder decoder(source, bitmap, progress, header, palette, mask.get());
    decoder.DecodeRows();
    finish_alpha(std::move(mask), decoder, alphaMask);
  });
}

void LoadTgaStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context) {
  TTgaReadOptions options;
  options.DataLength = context.DataLength;
  options.HeaderOnly = context.HeaderOnly;
  ReadTgaStream(stream, bitmap, params, progress, options, context.AlphaMask);
}

void SaveTgaStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext&) {
  WriteTgaStream(stream, bitmap, params, progress, bitmap.AlphaChannelOrNil());
}

}  // namespace lumora
