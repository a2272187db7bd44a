// The GIF LZW decoder and encoder.
//
// Decoder: the frame's sub-blocks are gathered into one buffer first, then decoded with a table of
// 4096 entries (prefix code, last byte, first byte, string length). A string is written backwards
// straight into the index buffer when it fits into the current run of rows, else through a small
// stack; so the inner loop is one table step per output byte. A frame that is not interlaced is one
// run; an interlaced frame is one run per row, taken in the interlace order.
//
// Encoder: the classic hashed LZW of GIF encoders (the string table of codecs/lmlzwtable.h, shared
// with the TIFF encoder); the first code is a clear code, a full table is cleared and
// announced by a clear code, codes grow up to 12 bits. The coded bytes are collected and written to
// the stream in large pieces, as sub-blocks of 254 bytes.
#include "codecs/giflzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codecs/lmbitwriter.h"
#include "codecs/lmlzwtable.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr int kMaxCodes = 4096;
constexpr int kMaxCodeWidth = 12;
constexpr int kMinCodeSize = 2;
constexpr int kMaxCodeSize = 9;

// Every data sub-block of a frame, up to the terminator or the end of the stream.
std::vector<std::uint8_t> read_sub_blocks(TStream& stream) {
  std::vector<std::uint8_t> data;
  std::uint8_t length = 0;
  while (stream.Read(&length, 1) == 1 && length != 0) {
    const std::size_t at = data.size();
    data.resize(at + length);
    const std::int64_t got = std::max<std::int64_t>(stream.Read(data.data() + at, length), 0);
    data.resize(at + static_cast<std::size_t>(got));
    if (got < length) break;
  }
  return data;
}

// Codes of a given width, least significant bit first.
class TCodeReader {
public:
  explicit TCodeReader(std::span<const std::uint8_t> data) : FData(data) {}

  // False when the data holds fewer than width more bits.
  bool Read(int width, int& code) {
    while (FBits < width) {
      if (FPosition == FData.size()) return false;
      FBuffer |= static_cast<std::uint32_t>(FData[FPosition++]) << FBits;
      FBits += 8;
    }
    code = static_cast<int>(FBuffer & ((1u << width) - 1));
    FBuffer >>= width;
    FBits -= width;
    return true;
  }

  // Whole bytes follow the bits read so far.
  bool BytesRemain() const { return FPosition < FData.size(); }

private:
  std::span<const std::uint8_t> FData;
  std::size_t FPosition = 0;
  std::uint32_t FBuffer = 0;
  int FBits = 0;
};

// Where decoded indexes go: runs of the index buffer (the whole buffer, or one row at a time in the
// interlace order); bytes beyond the last row are dropped.
class TIndexSink {
public:
  TIndexSink(std::span<std::uint8_t> indexes, int width, int height, bool interlaced)
      : FIndexes(indexes),
        FWidth(std::max(width, 0)),
        FRows(FWidth == 0 ? 0 : std::min<std::int64_t>(std::max(height, 0), indexes.size() / FWidth)),
        FInterlaced(interlaced),
        FOrder(static_cast<int>(FRows), interlaced) {
    OpenRun();
  }

  // Room left in the current run.
  std::int64_t Room() const { return FRunEnd - FCursor; }
  std::uint8_t* Cursor() { return FIndexes.data() + FCursor; }
  // count bytes were written at Cursor() (count <= Room()).
  void Advance(std::int64_t count) {
    FCursor += count;
    if (FCursor == FRunEnd) NextRun();
  }
  void Put(const std::uint8_t* bytes, std::int64_t count) {
    while (count > 0 && FCursor < FRunEnd) {
      const std::int64_t part = std::min(count, Room());
      std::memcpy(Cursor(), bytes, static_cast<std::size_t>(part));
      bytes += part;
      count -= part;
      Advance(part);
    }
  }

private:
  void OpenRun() {
    if (FOrder.Done()) {
      FCursor = FRunEnd = 0;
      return;
    }
    FCursor = std::int64_t{FOrder.Row()} * FWidth;
    FRunEnd = FInterlaced ? FCursor + FWidth : FRows * FWidth;
  }
  void NextRun() {
    if (FInterlaced) {
      FOrder.Next();
    } else {
      while (!FOrder.Done()) FOrder.Next();
    }
    OpenRun();
  }

  std::span<std::uint8_t> FIndexes;
  std::int64_t FWidth;
  std::int64_t FRows;
  bool FInterlaced;
  TGifRowOrder FOrder;
  std::int64_t FCursor = 0, FRunEnd = 0;
};

class TLzwDecoder {
public:
  explicit TLzwDecoder(int codeSize) : FClear(1 << codeSize), FEnd(FClear + 1), FCodeSize(codeSize) {
    for (int code = 0; code < FClear; ++code) {
      FSuffix[code] = FFirst[code] = static_cast<std::uint8_t>(code);
      FLength[code] = 1;
    }
    Reset();
  }

  // False when the data is damaged (a code beyond the next free one, or an end right after a clear
  // code with more data following). Data that simply ends stops the decoding.
  bool Decode(std::span<const std::uint8_t> data, TIndexSink& sink) {
    TCodeReader reader(data);
    int previous = -1;  // none: the data starts as after a clear code
    int code = 0;
    while (reader.Read(FWidth, code)) {
      if (code == FEnd) return true;
      if (code == FClear || previous < 0) {
        if (code == FClear) {
          Reset();
          do {
            if (!reader.Read(FWidth, code)) return true;
          } while (code == FClear);
          if (code == FEnd) return !reader.BytesRemain();
        }
        if (code >= FNextFree) code = 0;
        const std::uint8_t byte = FSuffix[code];
        sink.Put(&byte, 1);
      } else if (code < FNextFree) {
        WriteString(code, sink);
        if (FNextFree < kMaxCodes) Add(previous, FFirst[code]);
      } else if (code == FNextFree) {
        Add(previous, FFirst[previous]);
        WriteString(code, sink);
      } else {
        return false;
      }
      previous = code;
    }
    return true;
  }

private:
  void Reset() {
    FWidth = FCodeSize + 1;
    FNextFree = FEnd + 1;
    FLimit = 1 << FWidth;
  }

  void Add(int prefix, std::uint8_t last) {
    FPrefix[FNextFree] = static_cast<std::uint16_t>(prefix);
    FSuffix[FNextFree] = last;
    FFirst[FNextFree] = FFirst[prefix];
    FLength[FNextFree] = static_cast<std::uint16_t>(FLength[prefix] + 1);
    ++FNextFree;
    if (FNextFree == FLimit && FWidth < kMaxCodeWidth) {
      FLimit <<= 1;
      ++FWidth;
    }
  }

  // The string of code, last byte first, into the sink.
  void WriteString(int code, TIndexSink& sink) {
    const int length = FLength[code];
    const bool direct = sink.Room() >= length;
    std::uint8_t* out = direct ? sink.Cursor() : FStack.data();
    for (std::uint8_t* p = out + length; p != out; code = FPrefix[code]) *--p = FSuffix[code];
    if (direct)
      sink.Advance(length);
    else
      sink.Put(FStack.data(), length);
  }

  const int FClear, FEnd, FCodeSize;
  int FWidth = 0, FNextFree = 0, FLimit = 0;
  std::array<std::uint16_t, kMaxCodes> FPrefix{};
  std::array<std::uint8_t, kMaxCodes> FSuffix{}, FFirst{};
  std::array<std::uint16_t, kMaxCodes> FLength{};
  std::array<std::uint8_t, kMaxCodes> FStack{};
};

// ---- encoder ---------------------------------------------------------------------------------------

constexpr int kSubBlockBytes = 254;
constexpr std::size_t kWriteChunk = 64 * 1024;

// Coded bytes in sub-blocks, written to the stream in large pieces.
class TSubBlockWriter {
public:
  explicit TSubBlockWriter(TStream& stream) : FStream(stream) { FBytes.reserve(kWriteChunk + 256); }

  void Put(std::span<const std::uint8_t> coded) {
    while (!coded.empty()) {
      const std::size_t taken = std::min(coded.size(), static_cast<std::size_t>(kSubBlockBytes - FBlockLength));
      std::copy_n(coded.begin(), taken, FBlock.begin() + FBlockLength);
      FBlockLength += static_cast<int>(taken);
      coded = coded.subspan(taken);
      if (FBlockLength == kSubBlockBytes) EndBlock();
    }
  }
  // The last sub-block and the terminator.
  void Finish() {
    if (FBlockLength > 0) EndBlock();
    FBytes.push_back(0);
    Flush();
  }

private:
  void EndBlock() {
    FBytes.push_back(static_cast<std::uint8_t>(FBlockLength));
    FBytes.insert(FBytes.end(), FBlock.begin(), FBlock.begin() + FBlockLength);
    FBlockLength = 0;
    if (FBytes.size() >= kWriteChunk) Flush();
  }
  void Flush() {
    FStream.WriteBuffer(FBytes);
    FBytes.clear();
  }

  TStream& FStream;
  std::array<std::uint8_t, kSubBlockBytes> FBlock{};
  int FBlockLength = 0;
  std::vector<std::uint8_t> FBytes;
};

class TLzwEncoder {
public:
  TLzwEncoder(TStream& stream, int codeSize)
      : FOut(stream), FInitialWidth(codeSize + 1), FClear(1 << codeSize), FEnd(FClear + 1), FPixelMask(FClear - 1) {
    FWidth = FInitialWidth;
    FMaxCode = (1 << FWidth) - 1;
    FNextFree = FClear + 2;
  }

  void Encode(std::span<const std::uint8_t> indexes, int width, int height, bool interlaced) {
    Output(FClear);
    int prefix = -1;
    for (TGifRowOrder order(height, interlaced); !order.Done(); order.Next()) {
      const std::uint8_t* row = indexes.data() + static_cast<std::size_t>(order.Row()) * width;
      for (int x = 0; x < width; ++x) {
        const int pixel = row[x] & FPixelMask;  // an index the code size cannot hold would corrupt the data
        prefix = prefix < 0 ? pixel : Extend(prefix, pixel);
      }
      if (FCodes.Bytes().size() >= kWriteChunk) MoveCodedBytes();
    }
    if (prefix >= 0) Output(prefix);
    Output(FEnd);
    FCodes.AlignToByte();
    MoveCodedBytes();
    FOut.Finish();
  }

private:
  // The code of prefix followed by pixel: a known string, or a new entry after prefix went out.
  int Extend(int prefix, int pixel) {
    const int slot = FTable.Find(prefix, pixel);
    if (FTable.Holds(slot)) return FTable.Code(slot);
    Output(prefix);
    if (FNextFree < kMaxCodes) {
      FTable.Add(slot, prefix, pixel, FNextFree++);
    } else {
      FTable.Clear();
      FNextFree = FClear + 2;
      FClearing = true;
      Output(FClear);
    }
    return pixel;
  }

  void Output(int code) {
    FCodes.Put(static_cast<std::uint32_t>(code), FWidth);
    if (FClearing) {
      FClearing = false;
      FWidth = FInitialWidth;
      FMaxCode = (1 << FWidth) - 1;
    } else if (FNextFree > FMaxCode) {
      ++FWidth;
      FMaxCode = FWidth == kMaxCodeWidth ? kMaxCodes : (1 << FWidth) - 1;
    }
  }

  void MoveCodedBytes() {
    FCodes.Flush();
    FOut.Put(FCodes.Bytes());
    FCodes.Clear();
  }

  TSubBlockWriter FOut;
  const int FInitialWidth, FClear, FEnd, FPixelMask;
  int FWidth = 0, FMaxCode = 0, FNextFree = 0;
  bool FClearing = false;
  TLMBitWriter<TLMBitOrder::LeastSignificantFirst> FCodes;
  TLMLzwStringTable FTable;
};

}  // namespace

void GifLzwDecode(TStream& stream, int height, int width, std::span<std::uint8_t> indexes, bool interlaced) {
  const std::int64_t start = stream.Position();
  std::uint8_t codeSize = 0;
  if (stream.Read(&codeSize, 1) != 1) return;
  if (codeSize < kMinCodeSize || codeSize > kMaxCodeSize) {
    stream.SetPosition(start);
    return;
  }
  const std::vector<std::uint8_t> data = read_sub_blocks(stream);
  TIndexSink sink(indexes, width, height, interlaced);
  if (!TLzwDecoder(codeSize).Decode(data, sink)) stream.SetPosition(start);
}

void GifLzwEncode(TStream& stream, int height, int width, int bitsPerPixel, std::span<const std::uint8_t> indexes,
                  bool interlaced) {
  const int codeSize = std::clamp(bitsPerPixel, kMinCodeSize, 8);
  stream.WriteBuffer(std::array{static_cast<std::uint8_t>(codeSize)});
  const int rows = width <= 0 ? 0 : static_cast<int>(std::min<std::size_t>(std::max(height, 0), indexes.size() / width));
  TLzwEncoder(stream, codeSize).Encode(indexes, std::max(width, 0), rows, interlaced);
}

}  // namespace lumora
