// The pixel pass. A page is a grid of chunks (strips, or tiles) in one or, planar, several planes;
// each chunk is read (byte counts bounded by what its rows can use), undone of its fill order,
// decompressed into rows by a row source, normalised and converted into the bitmap at its place.
// Tiles at the right and bottom edges are cut to the image as they are copied, so the bitmap is
// never larger than the image.
#include "codecs/tiffpixels.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/tifccitt.h"
#include "codecs/tiffcontext.h"
#include "codecs/tiffjpeg.h"
#include "codecs/tiffsamples.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/checkedmath.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;
using enum TTiffCompression;

// Uncompressed rows are read from the stream in runs of about this many bytes.
constexpr std::size_t kStoredRunBytes = std::size_t{1} << 20;

bool is_ccitt(TTiffCompression compression) {
  return compression == CcittHuffman || compression == CcittGroup3 || compression == CcittGroup4;
}

bool is_deflate(TTiffCompression compression) { return compression == AdobeDeflate || compression == Deflate; }

bool compression_supported(TTiffCompression compression) {
  switch (compression) {
    case None: case CcittHuffman: case CcittGroup3: case CcittGroup4: case Lzw: case Jpeg: case AdobeDeflate:
    case PackBits: case Deflate:
      return true;
    case OldJpeg:
      break;
  }
  return false;
}

// The most coded bytes a chunk of decodedBytes can use: more are never read (a byte count that
// claims more, or a missing one that means "to the end of the file", is cut there).
std::uint64_t coded_bound(TTiffCompression compression, std::uint64_t decodedBytes) {
  switch (compression) {
    case None: return decodedBytes;
    case PackBits: return decodedBytes + decodedBytes / 64 + 1024;
    case Lzw: return decodedBytes * 2 + 4096;
    case AdobeDeflate:
    case Deflate: return decodedBytes + decodedBytes / 64 + 4096;
    case CcittHuffman:
    case CcittGroup3:
    case CcittGroup4: return decodedBytes * 16 + 4096;
    default: return decodedBytes * 4 + (std::uint64_t{1} << 20);  // JPEG
  }
}

// The largest expansion of a coding (decoded bytes per coded byte), for the check that the stream
// can hold the image a header announces; CCITT codes a white row in a bit and has none.
std::uint64_t max_expansion(TTiffCompression compression) {
  switch (compression) {
    case None: return 64;  // a truncated file still reads as far as it goes
    case PackBits: return 64;
    case Lzw: return 4096;
    case AdobeDeflate:
    case Deflate: return 1032;
    case Jpeg:
    case OldJpeg: return 2048;  // a bit per 8 × 8 block of three components
    default: return 0;
  }
}

// ---- row sources ---------------------------------------------------------------------------------

// One chunk's decoded rows, in order; NextRow gives rowBytes bytes the caller may change, or none
// when the data is damaged beyond reading.
class TRowSource {
public:
  virtual ~TRowSource() = default;
  virtual std::uint8_t* NextRow() = 0;
};

// Uncompressed rows straight from the stream, a run of rows at a time; bytes the file does not
// have read as 0.
class TStoredRows final : public TRowSource {
public:
  TStoredRows(TStream& stream, std::int64_t position, std::int64_t available, std::size_t rowBytes, int rows,
              bool reverseBits)
      : FStream(stream), FPosition(position), FAvailable(available), FRowBytes(rowBytes), FReverseBits(reverseBits),
        FRunRows(std::clamp<std::size_t>(kStoredRunBytes / std::max<std::size_t>(rowBytes, 1), 1,
                                         static_cast<std::size_t>(std::max(rows, 1)))) {}

  std::uint8_t* NextRow() override {
    if (FNext == FRows) Refill();
    return FBuffer.data() + FRowBytes * FNext++;
  }

private:
  void Refill() {
    FBuffer.resize(FRowBytes * FRunRows);
    const auto wanted = static_cast<std::int64_t>(FBuffer.size());
    const std::int64_t count = std::clamp<std::int64_t>(FAvailable, 0, wanted);
    std::int64_t got = 0;
    if (count > 0) {
      FStream.SetPosition(FPosition);
      got = std::max<std::int64_t>(FStream.Read(FBuffer.data(), count), 0);
      FPosition += got;
      FAvailable = got < count ? 0 : FAvailable - got;
      if (FReverseBits) ReverseBitsInBytes(FBuffer.data(), static_cast<std::size_t>(got));
    }
    std::memset(FBuffer.data() + got, 0, static_cast<std::size_t>(wanted - got));
    FRows = FRunRows;
    FNext = 0;
  }

  TStream& FStream;
  std::int64_t FPosition, FAvailable;
  std::size_t FRowBytes;
  bool FReverseBits;
  std::size_t FRunRows;
  std::vector<std::uint8_t> FBuffer;
  std::size_t FRows = 0, FNext = 0;
};

// Rows of a chunk decoded whole (PackBits, Deflate) into a buffer the pass reuses: as many as the
// data gave, the rest 0.
class TDecodedRows final : public TRowSource {
public:
  TDecodedRows(std::vector<std::uint8_t>& rows, std::size_t rowBytes) : FRows(rows), FRowBytes(rowBytes) {}
  std::uint8_t* NextRow() override {
    std::uint8_t* row = FRows.data() + FNext;
    FNext += FRowBytes;
    return row;
  }

private:
  std::vector<std::uint8_t>& FRows;
  std::size_t FRowBytes;
  std::size_t FNext = 0;
};

// PackBits: n from 0 to 127 copies the next n + 1 bytes, -127 to -1 repeats the next byte 1 - n
// times, -128 is nothing. Runs may cross rows.
void unpack_bits(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  const std::size_t bytes = out.size();
  std::size_t in = 0, at = 0;
  while (in < data.size() && at < bytes) {
    const auto n = static_cast<std::int8_t>(data[in++]);
    if (n >= 0) {
      const std::size_t count = std::min({static_cast<std::size_t>(n) + 1, data.size() - in, bytes - at});
      std::memcpy(out.data() + at, data.data() + in, count);
      in += static_cast<std::size_t>(n) + 1;
      at += count;
    } else if (n != -128) {
      if (in >= data.size()) break;
      const std::size_t count = std::min(static_cast<std::size_t>(1 - n), bytes - at);
      std::memset(out.data() + at, data[in++], count);
      at += count;
    }
  }
  std::memset(out.data() + at, 0, bytes - at);
}

// Deflate (zlib streams): inflated once, never beyond the chunk's rows. The whole-buffer
// decompressor takes a stream that fits; one that is damaged, cut short or longer than the rows
// goes through zlib, which keeps what the data gave.
class TInflater {
public:
  TInflater() : FDecompressor(libdeflate_alloc_decompressor()) {
    if (!FDecompressor) throw std::bad_alloc();
  }

  void Inflate(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) const {
    std::size_t got = 0;
    if (libdeflate_zlib_decompress(FDecompressor.get(), data.data(), data.size(), out.data(), out.size(), &got) ==
        LIBDEFLATE_SUCCESS) {
      std::memset(out.data() + got, 0, out.size() - got);
      return;
    }
    InflateWithZlib(data, out);
  }

private:
  static void InflateWithZlib(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    z.next_in = const_cast<Bytef*>(data.data());  // zlib only reads its input
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT32_MAX));
    while (z.avail_out > 0 && inflate(&z, Z_NO_FLUSH) == Z_OK) {
    }
    std::memset(z.next_out, 0, z.avail_out);
    inflateEnd(&z);
  }

  struct TFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  std::unique_ptr<libdeflate_decompressor, TFree> FDecompressor;
};

class TLzwRows final : public TRowSource {
public:
  TLzwRows(const TLMTiffLzwDecodeProc& decode, std::vector<std::uint8_t> data, std::size_t rowBytes, int fillOrder)
      : FDecode(decode), FData(std::move(data)), FRow(rowBytes), FFillOrder(fillOrder) {}
  ~TLzwRows() override { FDecode({}, 0, FState, FFillOrder, nullptr); }

  std::uint8_t* NextRow() override {
    if (FData.empty()) {
      std::fill(FRow.begin(), FRow.end(), 0);
      return FRow.data();
    }
    return FDecode(FData, FRow.size(), FState, FFillOrder, FRow.data()) ? FRow.data() : nullptr;
  }

private:
  const TLMTiffLzwDecodeProc& FDecode;
  std::vector<std::uint8_t> FData;
  std::vector<std::uint8_t> FRow;
  int FFillOrder;
  std::unique_ptr<TLMTiffLzwState> FState;
};

class TCcittRows final : public TRowSource {
public:
  TCcittRows(TLMCcittDecoder& decoder, std::vector<std::uint8_t> data, std::size_t rowBytes)
      : FDecoder(decoder), FData(std::move(data)), FRow(rowBytes) {
    FDecoder.BeginStrip(FData);
  }
  std::uint8_t* NextRow() override {
    FDecoder.DecodeRow(FRow.data());
    return FRow.data();
  }

private:
  TLMCcittDecoder& FDecoder;
  std::vector<std::uint8_t> FData;
  std::vector<std::uint8_t> FRow;
};

// A plane of a planar JPEG page: each strip or tile of the plane is a JPEG stream of one component.
class TJpegPlaneRows final : public TRowSource {
public:
  TJpegPlaneRows(TTiffJpegDecoder& decoder, std::span<const std::uint8_t> data, std::size_t rowBytes, int rows)
      : FRow(rowBytes), FPlane(static_cast<int>(rowBytes), rows, lm8g) {
    ClearFreshStorage(FPlane);
    TLMFailureInfo failure;
    FDecoded = decoder.Decode(data, FPlane, 0, 0, FPlane.Width(), rows, failure);
  }
  std::uint8_t* NextRow() override {
    if (!FDecoded) return nullptr;
    std::memcpy(FRow.data(), FPlane.ScanLine(FNext++), FRow.size());
    return FRow.data();
  }

private:
  std::vector<std::uint8_t> FRow;
  TLMBitmap FPlane;
  bool FDecoded = false;
  int FNext = 0;
};

TLMCcittCoding ccitt_coding(const TTIFFReaderContext& c) {
  switch (c.Compression) {
    case CcittHuffman: return TLMCcittCoding::ModifiedHuffman;
    case CcittGroup3: return (c.T4Options & 1) != 0 ? TLMCcittCoding::Group3TwoD : TLMCcittCoding::Group3OneD;
    default: return TLMCcittCoding::Group4;
  }
}

// ---- the pass ----------------------------------------------------------------------------------------

// One strip or tile: where its rows go and how many of them and of their pixels are inside the image.
struct TChunk {
  std::size_t Index = 0;  // within its plane
  int X = 0, Y = 0;
  int Rows = 0;             // decoded rows
  int VisibleWidth = 0, VisibleRows = 0;
};

class TPixelPass {
public:
  TPixelPass(TTIFFReaderContext& context, TStream& stream, TLMBitmap& bitmap, bool native)
      : C(context), FStream(stream), FBitmap(bitmap), FNative(native), FStreamSize(stream.Size()) {}

  void Run();

private:
  void CheckLayout();
  void ReadChunkLists();
  void Allocate();
  void DecodeChunk(const TChunk& chunk);
  void DecodeJpegChunk(const TChunk& chunk);
  void DecodeFaxStrip(const TChunk& chunk);
  std::unique_ptr<TRowSource> RowSource(std::size_t number, std::size_t rowBytes, int rows);
  // The reused buffer of one plane's decoded chunk (chunk number's plane), of exactly bytes.
  std::vector<std::uint8_t>& DecodeBuffer(std::size_t number, std::uint64_t bytes);
  std::vector<std::uint8_t> ReadCoded(std::size_t number, std::uint64_t decodedBytes, bool reverseBits);
  void ReportChunk(const TChunk& chunk);
  // The chunk's pixel width as decoded: the image's for strips, the tile's for tiles.
  int ChunkWidth() const { return C.Tiled() ? C.TileWidth : C.Width; }

  TTIFFReaderContext& C;
  TStream& FStream;
  TLMBitmap& FBitmap;
  bool FNative;
  std::int64_t FStreamSize;
  TLMPixelFormat FTarget = lm24RGB;
  TTiffLayout FLayout;
  std::size_t FPlanes = 1, FChunksPerPlane = 0;
  std::vector<std::uint64_t> FOffsets, FCounts;
  std::vector<TTiffSampleShaper> FShapers;  // one per plane
  std::unique_ptr<TTiffRowConverter> FConverter;
  std::unique_ptr<TLMCcittDecoder> FCcitt;
  std::unique_ptr<TInflater> FInflater;
  std::vector<std::vector<std::uint8_t>> FDecodeBuffers;  // one per plane
  std::unique_ptr<TTiffJpegDecoder> FJpeg;
  bool FOldJpegChunks = false;
  std::vector<std::uint8_t> FChunky;  // interleaved planes
  int FChunksDone = 0;
};

void TPixelPass::Run() {
  if (C.Width <= 0 || C.Height <= 0) FailCodec(TLMFailure::BadHeader, "an image of 0 pixels");
  RequireDecodedSize(C.Width, C.Height);
  // Tiles at the edges reach at most one tile beyond the image.
  if (C.Tiled() && C.TileIndex < 0)
    RequireDecodedSize(std::int64_t{C.Width} + C.TileWidth, std::int64_t{C.Height} + C.TileLength);
  // Row arithmetic stays within int: a row of a chunk holds less than 2^28 samples.
  if (std::int64_t{ChunkWidth()} * C.SamplesPerPixel >= std::int64_t{1} << 28)
    FailCodec(TLMFailure::TooLarge, "rows of " + std::to_string(ChunkWidth()) + " pixels of " +
                                        std::to_string(C.SamplesPerPixel) + " samples");
  CheckLayout();
  ReadChunkLists();
  Allocate();
  if (C.Progress.IsAborting()) return;

  const TLMAccessScope writeOnly(FBitmap, lmaWrite);
  C.Progress.PerRow = 100.0 / C.Height;
  C.Progress.RowCounter = 0;
  if (C.TileIndex >= 0) {
    DecodeChunk({static_cast<std::size_t>(C.TileIndex), 0, 0, C.TileLength, C.Width, C.Height});
  } else if (C.Tiled()) {
    const int across = (C.Width + C.TileWidth - 1) / C.TileWidth;
    for (std::size_t i = 0; i < FChunksPerPlane && !C.Progress.IsAborting(); ++i) {
      const int x = static_cast<int>(i % across) * C.TileWidth, y = static_cast<int>(i / across) * C.TileLength;
      DecodeChunk({i, x, y, C.TileLength, std::min(C.TileWidth, C.Width - x), std::min(C.TileLength, C.Height - y)});
    }
  } else {
    for (std::size_t i = 0; i < FChunksPerPlane && !C.Progress.IsAborting(); ++i) {
      const int y = static_cast<int>(i) * C.RowsPerStrip;
      const int rows = std::min(C.RowsPerStrip, C.Height - y);
      DecodeChunk({i, 0, y, rows, C.Width, rows});
    }
  }
}

// Everything that refuses a page is checked here, before any storage is taken.
void TPixelPass::CheckLayout() {
  const auto refuse = [](std::string why) { FailCodec(TLMFailure::Unsupported, std::move(why)); };
  // Old-style JPEG without an interchange stream: its chunks are scans completed from the tables.
  FOldJpegChunks = C.Compression == OldJpeg && !OldJpegChunkHeader(C, 8, 8).empty() && !C.Planar();
  if (FOldJpegChunks) {
    FTarget = TiffPixelFormat(C, FNative);
    FJpeg = std::make_unique<TTiffJpegDecoder>(C, FNative);
    return;
  }
  if (!compression_supported(C.Compression))
    refuse("compression " + std::to_string(static_cast<std::uint32_t>(C.Compression)));
  FTarget = TiffPixelFormat(C, FNative);
  if (C.Compression == Jpeg) {
    FJpeg = std::make_unique<TTiffJpegDecoder>(C, FNative || C.Planar());
    // Chunky JPEG data is decoded to pixels by the JPEG reader itself; planar planes are samples.
    if (!C.Planar()) return;
    if (C.BitsPerSample != 8) refuse("planar JPEG of " + std::to_string(C.BitsPerSample) + "-bit samples");
  }
  TTiffLayoutChoice choice = ChooseTiffLayout(C, FTarget);
  if (!choice.Layout) refuse(choice.Refusal);
  FLayout = *choice.Layout;
  if (is_ccitt(C.Compression) && FLayout.Conversion != TTiffConversion::Bilevel)
    refuse("CCITT coding of " + std::to_string(C.BitsPerSample) + "-bit samples");
  const bool differenced = C.Predictor == 2 && (C.Compression == Lzw || is_deflate(C.Compression));
  if (differenced && C.BitsPerSample != 8 && C.BitsPerSample != 16 && C.BitsPerSample != 32)
    refuse("horizontal differencing of " + std::to_string(C.BitsPerSample) + "-bit samples");
  if (C.Predictor > 2 && (C.Compression == Lzw || is_deflate(C.Compression)))
    refuse("predictor " + std::to_string(C.Predictor));
  if (C.Tiled() && FLayout.Kind == TTiffSampleKind::Packed1 && C.TileWidth % 8 != 0)
    refuse("1-bit tiles " + std::to_string(C.TileWidth) + " pixels wide");

  FPlanes = C.Planar() ? static_cast<std::size_t>(C.SamplesPerPixel) : 1;
  for (std::size_t p = 0; p < FPlanes; ++p) FShapers.emplace_back(C, FLayout, ChunkWidth(), differenced);
  FConverter = std::make_unique<TTiffRowConverter>(C, FLayout);
  C.InksThroughProfile = FConverter->InksThroughProfile();
  if (is_ccitt(C.Compression)) FCcitt = std::make_unique<TLMCcittDecoder>(ccitt_coding(C), ChunkWidth());
  if (is_deflate(C.Compression)) FInflater = std::make_unique<TInflater>();
  FDecodeBuffers.resize(FPlanes);
  if (C.Planar()) FChunky.resize(FConverter->SampleBytes(ChunkWidth()));
}

// The offsets and byte counts of every chunk of every plane (tile sizes with only strip offsets
// take those as tile offsets); a stream too short for the image is refused before allocation.
void TPixelPass::ReadChunkLists() {
  const TLMTIFFIFDReader& page = C.Page();
  if (C.Tiled()) {
    const std::size_t across = (static_cast<std::size_t>(C.ImageWidth) + C.TileWidth - 1) / C.TileWidth;
    const std::size_t down = (static_cast<std::size_t>(C.ImageHeight) + C.TileLength - 1) / C.TileLength;
    FChunksPerPlane = across * down;
    if (C.TileIndex >= 0 && static_cast<std::size_t>(C.TileIndex) >= FChunksPerPlane)
      FailCodec(TLMFailure::BadHeader, "no tile " + std::to_string(C.TileIndex) + " (the page has " +
                                           std::to_string(FChunksPerPlane) + ")");
  } else {
    FChunksPerPlane = (static_cast<std::size_t>(C.Height) + C.RowsPerStrip - 1) / C.RowsPerStrip;
  }
  const std::uint64_t wanted =
      CheckedMul(static_cast<std::int64_t>(FChunksPerPlane), static_cast<std::int64_t>(FPlanes))
          .value_or(std::numeric_limits<std::int64_t>::max());
  const bool tileOffsets = C.Tiled() && page.HasTag(324);
  FOffsets = page.Unsigneds(tileOffsets ? 324 : 273, wanted);
  FCounts = page.Unsigneds(tileOffsets ? 325 : 279, wanted);
  if (FOffsets.empty()) FailCodec(TLMFailure::BadHeader, C.Tiled() ? "no tile offsets" : "no strip offsets");

  const std::uint64_t expansion = max_expansion(C.Compression);
  if (expansion > 0 && C.TileIndex < 0) {
    const auto decoded = CheckedMul(C.Width, C.Height, static_cast<std::int64_t>(C.SamplesPerPixel) * C.BitsPerSample);
    if (decoded && !DataCanHold(FStreamSize - C.Base, static_cast<std::uint64_t>(*decoded / 8), expansion))
      FailCodec(TLMFailure::Truncated, "the file is far too short for the image it announces");
  }
}

void TPixelPass::Allocate() {
  if (!AllocateDecoded(FBitmap, C.Width, C.Height, FTarget, C.Progress)) return;
  ClearFreshStorage(FBitmap);
  if (FTarget == lm8p) {
    for (std::size_t i = 0; i < std::min<std::size_t>(C.ColorMap.size(), 256); ++i)
      FBitmap.SetPaletteColor(static_cast<int>(i), C.ColorMap[i]);
  }
  if (C.AlphaWanted && FLayout.AlphaSample >= 0 && !(FJpeg && !C.Planar())) {
    C.Alpha = std::make_unique<TLMMask>(C.Width, C.Height, 8);
    C.Alpha->Fill(255);
  }
}

std::vector<std::uint8_t> TPixelPass::ReadCoded(std::size_t number, std::uint64_t decodedBytes, bool reverseBits) {
  const std::uint64_t offset = FOffsets[number];
  const std::int64_t start = C.Base + static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX / 2));
  if (start >= FStreamSize) return {};
  const std::uint64_t stated = number < FCounts.size() ? FCounts[number] : 0;
  const std::uint64_t bound = coded_bound(C.Compression, decodedBytes);
  const std::uint64_t length =
      std::min({stated == 0 ? bound : stated, bound, static_cast<std::uint64_t>(FStreamSize - start)});
  std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
  FStream.SetPosition(start);
  data.resize(static_cast<std::size_t>(
      std::max<std::int64_t>(FStream.Read(data.data(), static_cast<std::int64_t>(length)), 0)));
  if (reverseBits) ReverseBitsInBytes(data.data(), data.size());
  return data;
}

std::unique_ptr<TRowSource> TPixelPass::RowSource(std::size_t number, std::size_t rowBytes, int rows) {
  const std::uint64_t decoded = static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(rows);
  const bool reverse = C.FillOrder == 2;
  switch (C.Compression) {
    case None: {
      const std::int64_t start =
          C.Base + static_cast<std::int64_t>(std::min<std::uint64_t>(FOffsets[number], INT64_MAX / 2));
      const std::int64_t available =
          std::clamp<std::int64_t>(FStreamSize - start, 0, static_cast<std::int64_t>(decoded));
      return std::make_unique<TStoredRows>(FStream, start, available, rowBytes, rows, reverse);
    }
    case PackBits:
      unpack_bits(ReadCoded(number, decoded, reverse), DecodeBuffer(number, decoded));
      return std::make_unique<TDecodedRows>(DecodeBuffer(number, decoded), rowBytes);
    case AdobeDeflate:
    case Deflate:
      FInflater->Inflate(ReadCoded(number, decoded, reverse), DecodeBuffer(number, decoded));
      return std::make_unique<TDecodedRows>(DecodeBuffer(number, decoded), rowBytes);
    case Lzw:  // the LZW procedure undoes the fill order itself
      return std::make_unique<TLzwRows>(C.LzwDecode, ReadCoded(number, decoded, false), rowBytes, C.FillOrder);
    case Jpeg:
      return std::make_unique<TJpegPlaneRows>(*FJpeg, ReadCoded(number, decoded, reverse), rowBytes, rows);
    default:
      return std::make_unique<TCcittRows>(*FCcitt, ReadCoded(number, decoded, reverse), rowBytes);
  }
}

std::vector<std::uint8_t>& TPixelPass::DecodeBuffer(std::size_t number, std::uint64_t bytes) {
  std::vector<std::uint8_t>& buffer = FDecodeBuffers[number / FChunksPerPlane];
  buffer.resize(static_cast<std::size_t>(bytes));
  return buffer;
}

// Fax strips are decoded straight into the bitmap's rows, which are 1-bit rows as the decoder
// writes them.
void TPixelPass::DecodeFaxStrip(const TChunk& chunk) {
  const std::size_t rowBytes = FShapers[0].RowBytes();
  const std::vector<std::uint8_t> data =
      ReadCoded(chunk.Index, rowBytes * static_cast<std::size_t>(chunk.Rows), C.FillOrder == 2);
  FCcitt->BeginStrip(data);
  for (int r = 0; r < chunk.VisibleRows && !C.Progress.IsAborting(); ++r) {
    auto* row = static_cast<std::uint8_t*>(FBitmap.ScanLine(chunk.Y + r));
    FCcitt->DecodeRow(row);
    if (FLayout.Invert) InvertBytes(row, rowBytes);
    C.Progress.RowDone();
  }
}

void TPixelPass::DecodeChunk(const TChunk& chunk) {
  if (FJpeg && !C.Planar()) return DecodeJpegChunk(chunk);
  if (FCcitt && !C.Tiled()) return chunk.Index < FOffsets.size() ? DecodeFaxStrip(chunk) : ReportChunk(chunk);
  std::vector<std::unique_ptr<TRowSource>> sources;
  for (std::size_t p = 0; p < FPlanes; ++p) {
    const std::size_t number = p * FChunksPerPlane + chunk.Index;
    if (number >= FOffsets.size()) return ReportChunk(chunk);  // a chunk the file lacks stays 0
    sources.push_back(RowSource(number, FShapers[p].RowBytes(), chunk.Rows));
  }
  const int pixelBits = FBitmap.BitCount();
  const auto xOffset = static_cast<std::size_t>(static_cast<std::int64_t>(chunk.X) * pixelBits / 8);
  std::vector<const std::uint8_t*> planes(FPlanes);
  for (int r = 0; r < chunk.VisibleRows && !C.Progress.IsAborting(); ++r) {
    for (std::size_t p = 0; p < FPlanes; ++p) {
      std::uint8_t* row = sources[p]->NextRow();
      if (row == nullptr) FailCodec(TLMFailure::Damaged, "chunk " + std::to_string(chunk.Index) + " cannot be decoded");
      planes[p] = FShapers[p].Shape(row);
    }
    const std::uint8_t* samples = planes[0];
    if (FPlanes > 1) {
      InterleaveTiffPlanes(planes, FLayout.Kind, chunk.VisibleWidth, FChunky.data());
      samples = FChunky.data();
    }
    const int y = chunk.Y + r;
    std::uint8_t* alpha = C.Alpha ? C.Alpha->ScanLine(y) + chunk.X : nullptr;
    FConverter->Convert(samples, static_cast<std::uint8_t*>(FBitmap.ScanLine(y)) + xOffset, alpha, chunk.VisibleWidth);
    if (!C.Tiled()) C.Progress.RowDone();
  }
  if (C.Tiled()) ReportChunk(chunk);
}

void TPixelPass::DecodeJpegChunk(const TChunk& chunk) {
  if (chunk.Index >= FOffsets.size()) return ReportChunk(chunk);
  const std::uint64_t decoded = static_cast<std::uint64_t>(ChunkWidth()) * chunk.Rows * 4;
  std::vector<std::uint8_t> data = ReadCoded(chunk.Index, decoded, C.FillOrder == 2);
  if (FOldJpegChunks) {
    std::vector<std::uint8_t> stream = OldJpegChunkHeader(C, ChunkWidth(), chunk.Rows);
    stream.insert(stream.end(), data.begin(), data.end());
    stream.insert(stream.end(), {0xFF, 0xD9});
    data = std::move(stream);
  }
  TLMFailureInfo failure;
  if (!FJpeg->Decode(data, FBitmap, chunk.X, chunk.Y, chunk.VisibleWidth, chunk.VisibleRows, failure))
    FailCodec(TLMFailure::Damaged, "JPEG data of chunk " + std::to_string(chunk.Index) + ": " + failure.Text());
  if (C.Tiled()) {
    ReportChunk(chunk);
  } else {
    for (int r = 0; r < chunk.VisibleRows; ++r) C.Progress.RowDone();
  }
}

void TPixelPass::ReportChunk(const TChunk& chunk) {
  if (!C.Tiled()) {
    for (int r = 0; r < chunk.VisibleRows; ++r) C.Progress.RowDone();
    return;
  }
  ++FChunksDone;
  C.Progress.Report(
      static_cast<int>(100.0 * FChunksDone / static_cast<double>(std::max<std::size_t>(FChunksPerPlane, 1))));
}

}  // namespace

TLMPixelFormat TiffPixelFormat(const TTIFFReaderContext& c, bool native) {
  const int samples = c.SamplesPerPixel, bits = c.BitsPerSample;
  const TTiffPhotometric photometric = c.Photometric;
  const bool gray = photometric == TTiffPhotometric::WhiteIsZero || photometric == TTiffPhotometric::BlackIsZero;
  if (samples == 1 && bits == 1 && photometric != TTiffPhotometric::Palette) return lm1g;
  if (!native) return lm24RGB;
  if (samples == 1 && bits == 8 && photometric == TTiffPhotometric::Palette) return lm8p;
  if (samples == 1 && bits == 8 && gray) return lm8g;
  if (bits == 16 && gray) return lm16g;
  if (bits == 32 && c.SampleFormat == TTiffSampleFormat::Float && gray) return lm32f;
  if (samples == 1 && bits == 12 && gray) return lm16g;
  if (samples > 3 && bits == 8 && photometric == TTiffPhotometric::Separated) return lmCMYK;
  if (samples == 4 && bits == 16 && photometric == TTiffPhotometric::Separated) return lmCMYK;
  if (samples == 3 && bits == 16 && photometric == TTiffPhotometric::RGB) return lmRGB48;
  return lm24RGB;
}

void ReadTiffPixels(TTIFFReaderContext& context, TStream& stream, TLMBitmap& bitmap, bool native) {
  if (IsOldJpegPage(context)) return ReadOldJpegPage(context, stream, bitmap, native);
  TPixelPass(context, stream, bitmap, native).Run();
}

}  // namespace lumora
