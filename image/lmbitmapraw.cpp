// The raw serialization of a TLMBitmap, "TLMBITMAPRAW", used by undo stores and layer files. All
// numbers little-endian, in this order:
//
//   magic "TLMBITMAPRAW" (12 bytes, no terminator) | version, int32 (0) | palette length N, int32 |
//   N palette entries of 3 bytes (blue, green, red) | width, int32 | height, int32 |
//   pixel format, byte | Full, byte | palette used, int32 | range minimum, double |
//   range maximum, double | four channel offsets, int32 | offsets used, byte | contrast, int32 |
//   bit alignment, int32 | height rows of RowLen bytes, row 0 first | has alpha, byte |
//   with alpha: height alpha rows of RowLen(width, 8 bits, 32-bit alignment), then its Full byte.
//
// Loading checks the whole header before it touches anything: other leading bytes, a negative
// version or an impossible header give false; data shorter than the header announces raises the
// stream's EReadError before anything is allocated. The image is read into a second bitmap whose
// storage is handed over only when everything has been read, so a failed load changes nothing.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "platform/bytereader.h"
#include "platform/checkedmath.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {

using enum TLMPixelFormat;

namespace {

constexpr char kMagic[] = "TLMBITMAPRAW";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::int32_t kVersion = 0;
constexpr int kAlphaAlignment = 32;
// width .. bit alignment
constexpr std::size_t kFieldsSize = 4 + 4 + 1 + 1 + 4 + 8 + 8 + 16 + 1 + 4 + 4;

class THeaderWriter {
public:
  void Bytes(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    FBytes.insert(FBytes.end(), bytes, bytes + size);
  }
  void U8(std::uint8_t value) { FBytes.push_back(value); }
  void I32(std::int32_t value) {
    std::uint8_t bytes[4];
    StoreU32LE(bytes, static_cast<std::uint32_t>(value));
    Bytes(bytes, 4);
  }
  void F64(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    I32(static_cast<std::int32_t>(bits & 0xFFFFFFFFu));
    I32(static_cast<std::int32_t>(bits >> 32));
  }
  void WriteTo(TStream& stream) { stream.WriteBuffer(FBytes); }

private:
  std::vector<std::uint8_t> FBytes;
};

double read_f64(TLMByteReader& reader) {
  const std::uint64_t low = reader.U32LE();
  const std::uint64_t high = reader.U32LE();
  return std::bit_cast<double>(low | high << 32);
}

std::int64_t remaining(TStream& stream) { return std::max<std::int64_t>(stream.Size() - stream.Position(), 0); }

// Grows (never shrinks) the stream so that count more bytes fit at its position; a stream that
// cannot grow now will report the error when the bytes are written.
void reserve(TStream& stream, std::int64_t count) {
  try {
    const std::int64_t needed = stream.Position() + count;
    if (stream.Size() < needed) stream.SetSize(needed);
  } catch (const std::exception&) {
  }
}

// The header fields after the palette.
struct TRawFields {
  std::int32_t Width = 0, Height = 0;
  TLMPixelFormat Format = lmNull;
  bool Full = false;
  std::int32_t PaletteUsed = 0;
  double RangeMin = 0, RangeMax = 0;
  std::array<std::int32_t, 4> Offsets{};
  std::int32_t Contrast = 0;
  std::int32_t Alignment = 32;

  bool Valid() const {
    if (Width < 0 || Height < 0 || static_cast<int>(Format) >= kPixelFormatCount) return false;
    if (Alignment != 8 && Alignment != 16 && Alignment != 32) return false;
    return (Width == 0 || Height == 0) || Format != lmNull;
  }
  bool Empty() const { return Width == 0 || Height == 0 || Format == lmNull; }
  std::int64_t RowBytes() const { return RowLength(Width, BitCountOf(Format), Alignment); }
};

// Reads count rows of rowBytes each from the stream into rows of `into` (whose own row length may
// differ, e.g. at a platform bitmap's fixed alignment: the common part is kept).
void read_rows(TStream& stream, TLMBitmap& into, std::int64_t rowBytes) {
  const TLMAccessScope writeOnly(into, lmaWrite);
  std::vector<std::uint8_t> buffer;
  for (int y = 0; y < into.Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(into.ScanLine(y));
    if (into.RowLen() == rowBytes) {
      stream.ReadBuffer(row, rowBytes);
      continue;
    }
    buffer.resize(static_cast<std::size_t>(rowBytes));
    stream.ReadBuffer(buffer.data(), rowBytes);
    std::memcpy(row, buffer.data(), static_cast<std::size_t>(std::min(rowBytes, into.RowLen())));
  }
}

void write_rows(TStream& stream, const TLMBitmap& from, std::int64_t rowBytes) {
  std::vector<std::uint8_t> padded;
  for (int y = 0; y < from.Height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(from.ScanLine(y));
    if (from.RowLen() == rowBytes) {
      stream.WriteBuffer(row, rowBytes);
      continue;
    }
    padded.assign(static_cast<std::size_t>(rowBytes), 0);
    std::memcpy(padded.data(), row, static_cast<std::size_t>(std::min(rowBytes, from.RowLen())));
    stream.WriteBuffer(padded.data(), rowBytes);
  }
}

}  // namespace

void TLMBitmap::SaveRawToStream(TStream& stream, bool preSize) const {
  THeaderWriter header;
  header.Bytes(kMagic, kMagicSize);
  header.I32(kVersion);
  const int paletteLength = PaletteLength();
  header.I32(paletteLength);
  for (int i = 0; i < paletteLength; ++i) {
    const TRGB c = GetPaletteColor(i);
    header.Bytes(&c, sizeof c);
  }
  const bool empty = IsEmpty();
  header.I32(empty ? 0 : Width());
  header.I32(empty ? 0 : Height());
  header.U8(static_cast<std::uint8_t>(PixelFormat()));
  header.U8(Full() ? 1 : 0);
  header.I32(PaletteUsed());
  header.F64(RangeMin());
  header.F64(RangeMax());
  for (int channel = 0; channel < 4; ++channel) header.I32(ChannelOffset(channel));
  header.U8(ChannelOffsetUsed() ? 1 : 0);
  header.I32(Contrast());
  header.I32(BitAlignment());
  header.WriteTo(stream);

  if (!empty) {
    if (preSize) reserve(stream, RowLen() * Height());
    write_rows(stream, *this, RowLen());
  }
  const TLMBitmap* alpha = AlphaChannelOrNil();
  const bool withAlpha = alpha && !empty && alpha->Width() == Width() && alpha->Height() == Height();
  const std::uint8_t hasAlpha = withAlpha ? 1 : 0;
  stream.WriteBuffer(&hasAlpha, 1);
  if (withAlpha) {
    const std::int64_t alphaRowBytes = RowLength(Width(), 8, kAlphaAlignment);
    if (preSize) reserve(stream, alphaRowBytes * Height() + 1);
    write_rows(stream, *alpha, alphaRowBytes);
    const std::uint8_t full = alpha->Full() ? 1 : 0;
    stream.WriteBuffer(&full, 1);
  }
}

void TLMBitmap::SaveRawToStream(std::vector<std::uint8_t>& buffer) const {
  TMemoryStream stream;
  SaveRawToStream(stream, true);
  buffer.assign(stream.Bytes().begin(), stream.Bytes().end());
}

bool TLMBitmap::LoadRawFromStream(TStream& stream) {
  const std::int64_t start = stream.Position();
  auto refuse = [&] {
    stream.SetPosition(start);
    return false;
  };
  std::array<std::uint8_t, kMagicSize + 8> lead{};
  if (stream.Read(lead.data(), kMagicSize) != static_cast<std::int64_t>(kMagicSize) ||
      std::memcmp(lead.data(), kMagic, kMagicSize) != 0)
    return refuse();
  stream.ReadBuffer(lead.data() + kMagicSize, 8);
  TLMByteReader leadReader(std::span<const std::uint8_t>(lead).subspan(kMagicSize));
  const std::int32_t version = leadReader.I32LE();
  const std::int32_t paletteLength = leadReader.I32LE();
  if (version < 0 || paletteLength < 0) return refuse();
  if (std::int64_t{paletteLength} * 3 > remaining(stream)) throw EReadError();
  std::vector<TRGB> palette(static_cast<std::size_t>(paletteLength));
  stream.ReadBuffer(palette.data(), std::int64_t{paletteLength} * 3);

  std::array<std::uint8_t, kFieldsSize> fieldBytes{};
  stream.ReadBuffer(fieldBytes.data(), kFieldsSize);
  TLMByteReader reader(fieldBytes);
  TRawFields fields;
  fields.Width = reader.I32LE();
  fields.Height = reader.I32LE();
  fields.Format = static_cast<TLMPixelFormat>(reader.U8());
  fields.Full = reader.U8() != 0;
  fields.PaletteUsed = reader.I32LE();
  fields.RangeMin = read_f64(reader);
  fields.RangeMax = read_f64(reader);
  for (std::int32_t& offset : fields.Offsets) offset = reader.I32LE();
  reader.U8();  // "offsets used" follows from the offsets themselves
  fields.Contrast = reader.I32LE();
  fields.Alignment = reader.I32LE();
  if (!fields.Valid() || !GlobalSettings().DecodedSizeAllowed(fields.Width, fields.Height)) return refuse();

  // A lying header must not make us allocate: the rows it announces have to be there.
  const auto pixelBytes = fields.Empty() ? std::optional<std::int64_t>(0) : CheckedMul(fields.RowBytes(), fields.Height);
  if (!pixelBytes || *pixelBytes + 1 > remaining(stream)) throw EReadError();

  TLMBitmap loaded;
  loaded.SetMinFileSize(MinFileSize());
  loaded.SetMemoryKind(MemoryKind());
  loaded.SetLocation(Location());
  loaded.SetBitAlignment(fields.Alignment);
  if (!fields.Empty()) {
    if (!loaded.Allocate(fields.Width, fields.Height, fields.Format)) return refuse();
    read_rows(stream, loaded, fields.RowBytes());
  }
  std::uint8_t hasAlpha = 0;
  stream.ReadBuffer(&hasAlpha, 1);
  if (hasAlpha != 0 && !fields.Empty()) {
    const std::int64_t alphaRowBytes = RowLength(fields.Width, 8, kAlphaAlignment);
    if (alphaRowBytes * fields.Height + 1 > remaining(stream)) throw EReadError();
    if (FIsAlpha) {  // an alpha channel has none of its own: skip the rows
      stream.Seek(alphaRowBytes * fields.Height, TSeekOrigin::soCurrent);
    } else {
      TLMBitmap& alpha = loaded.AlphaChannel();
      read_rows(stream, alpha, alphaRowBytes);
    }
    std::uint8_t alphaFull = 0;
    stream.ReadBuffer(&alphaFull, 1);
    if (TLMBitmap* alpha = loaded.AlphaChannelOrNil()) alpha->SetFull(alphaFull != 0);
  }

  for (int i = 0; i < paletteLength; ++i) loaded.SetPaletteColor(i, palette[i]);
  if (fields.Empty()) {
    Clear();
  } else {
    loaded.MoveTo(*this);
  }
  SetFull(fields.Full);
  SetPaletteUsed(fields.PaletteUsed);
  SetRangeMin(fields.RangeMin);
  SetRangeMax(fields.RangeMax);
  for (int channel = 0; channel < 4; ++channel) SetChannelOffset(channel, fields.Offsets[channel]);
  SetContrast(fields.Contrast);
  SetModified(false);
  return true;
}

bool TLMBitmap::LoadRawFromStream(std::span<const std::uint8_t> buffer) {
  TMemoryViewStream stream(buffer);
  return LoadRawFromStream(stream);
}

}  // namespace lumora
