// The strip coders. Coded bytes are collected per strip in a buffer of whole writes of at least
// 64 KB, so the output stream sees few calls whatever the row length.
#include "codecs/tiffencode.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

#include "codecs/lmcodecfailure.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr int kMaxPacket = 128;
constexpr int kMinRepeat = 4;  // shorter runs cost as much as literals

// The rows as they are, or each row's PackBits packets.
class TBufferedCoder final : public TLMTiffStripCoder {
public:
  TBufferedCoder(TStream& stream, TProgressRec& progress, bool packBits)
      : FStream(stream), FProgress(progress), FPackBits(packBits) {}
  void Row(std::span<const std::uint8_t> row) override {
    if (FPackBits)
      PackBitsRow(row, FBuffer);
    else
      FBuffer.insert(FBuffer.end(), row.begin(), row.end());
    if (FBuffer.size() >= kWriteChunk) EndStrip();
  }
  void EndStrip() override {
    WriteAll(FStream, FBuffer, FProgress);
    FBuffer.clear();
  }

private:
  TStream& FStream;
  TProgressRec& FProgress;
  const bool FPackBits;
  std::vector<std::uint8_t> FBuffer;
};

// The procedure writes its codes to the stream itself; a failing stream raises, which the writer
// turns into the abort flag.
class TLzwCoder final : public TLMTiffStripCoder {
public:
  TLzwCoder(TStream& stream, TLMTiffLzwEncodeProc lzw) : FStream(stream), FLzw(std::move(lzw)) {}
  ~TLzwCoder() override = default;
  void Row(std::span<const std::uint8_t> row) override {
    if (!row.empty()) FLzw(row, FStream, FState);
  }
  void EndStrip() override { FLzw({}, FStream, FState); }

private:
  TStream& FStream;
  TLMTiffLzwEncodeProc FLzw;
  std::unique_ptr<TLMTiffLzwState> FState;
};

class TDeflateCoder final : public TLMTiffStripCoder {
public:
  TDeflateCoder(TStream& stream, TProgressRec& progress, int level)
      : FStream(stream), FProgress(progress), FLevel(level), FOut(kWriteChunk) {}
  ~TDeflateCoder() override {
    if (FOpen) deflateEnd(&FZ);
  }
  void Row(std::span<const std::uint8_t> row) override {
    if (!FOpen) Open();
    FZ.next_in = const_cast<Bytef*>(row.data());
    FZ.avail_in = static_cast<uInt>(row.size());
    Pump(Z_NO_FLUSH);
  }
  void EndStrip() override {
    if (!FOpen) Open();
    FZ.next_in = nullptr;
    FZ.avail_in = 0;
    Pump(Z_FINISH);
    deflateEnd(&FZ);
    FOpen = false;
  }

private:
  void Open() {
    FZ = z_stream{};
    if (deflateInit(&FZ, FLevel) != Z_OK) throw std::bad_alloc();
    FOpen = true;
  }
  void Pump(int flush) {
    do {
      FZ.next_out = FOut.data();
      FZ.avail_out = static_cast<uInt>(FOut.size());
      const int result = deflate(&FZ, flush);
      if (result == Z_STREAM_ERROR) throw std::bad_alloc();
      const std::size_t produced = FOut.size() - FZ.avail_out;
      if (produced > 0 && !WriteAll(FStream, FOut.data(), produced, FProgress)) return;
      if (flush == Z_FINISH && result == Z_STREAM_END) return;
    } while (FZ.avail_out == 0 || (flush == Z_FINISH));
  }

  TStream& FStream;
  TProgressRec& FProgress;
  int FLevel;
  z_stream FZ{};
  bool FOpen = false;
  std::vector<Bytef> FOut;
};

}  // namespace

void PackBitsRow(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out) {
  const std::size_t n = row.size();
  std::size_t literalStart = 0;
  const auto flush_literals = [&](std::size_t end) {
    while (literalStart < end) {
      const std::size_t count = std::min<std::size_t>(end - literalStart, kMaxPacket);
      out.push_back(static_cast<std::uint8_t>(count - 1));
      out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(literalStart),
                 row.begin() + static_cast<std::ptrdiff_t>(literalStart + count));
      literalStart += count;
    }
  };
  std::size_t x = 0;
  while (x < n) {
    std::size_t end = x + 1;
    while (end < n && end - x < kMaxPacket && row[end] == row[x]) ++end;
    if (end - x >= kMinRepeat) {
      flush_literals(x);
      out.push_back(static_cast<std::uint8_t>(1 - static_cast<int>(end - x)));
      out.push_back(row[x]);
      literalStart = end;
    }
    x = end;
  }
  flush_literals(n);
}

std::unique_ptr<TLMTiffStripCoder> MakeUncompressedCoder(TStream& stream, TProgressRec& progress) {
  return std::make_unique<TBufferedCoder>(stream, progress, false);
}

std::unique_ptr<TLMTiffStripCoder> MakePackBitsCoder(TStream& stream, TProgressRec& progress) {
  return std::make_unique<TBufferedCoder>(stream, progress, true);
}

std::unique_ptr<TLMTiffStripCoder> MakeLzwCoder(TStream& stream, TProgressRec&, TLMTiffLzwEncodeProc lzw) {
  return std::make_unique<TLzwCoder>(stream, std::move(lzw));
}

std::unique_ptr<TLMTiffStripCoder> MakeDeflateCoder(TStream& stream, TProgressRec& progress, int zlibLevel) {
  return std::make_unique<TDeflateCoder>(stream, progress, zlibLevel);
}

}  // namespace lumora
