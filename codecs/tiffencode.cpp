// The strip coders. Coded bytes are collected per strip in a buffer of whole writes of at least
// 64 KB, so the output stream sees few calls whatever the row length.
#include "codecs/tiffencode.h"

#include <libdeflate.h>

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

// A strip's rows are collected and compressed in one call: libdeflate compresses a whole buffer
// about twice as fast as zlib's streaming deflate at the same level and size.
class TDeflateCoder final : public TLMTiffStripCoder {
public:
  TDeflateCoder(TStream& stream, TProgressRec& progress, int level)
      : FStream(stream), FProgress(progress), FCompressor(libdeflate_alloc_compressor(level)) {
    if (FCompressor == nullptr) throw std::bad_alloc();
  }
  ~TDeflateCoder() override { libdeflate_free_compressor(FCompressor); }
  TDeflateCoder(const TDeflateCoder&) = delete;
  TDeflateCoder& operator=(const TDeflateCoder&) = delete;

  void Row(std::span<const std::uint8_t> row) override { FRows.insert(FRows.end(), row.begin(), row.end()); }
  void EndStrip() override {
    FCoded.resize(libdeflate_zlib_compress_bound(FCompressor, FRows.size()));
    const std::size_t size = libdeflate_zlib_compress(FCompressor, FRows.data(), FRows.size(), FCoded.data(), FCoded.size());
    if (size == 0) throw std::bad_alloc();  // the bound was not enough: cannot happen
    WriteAll(FStream, FCoded.data(), size, FProgress);
    FRows.clear();
  }

private:
  TStream& FStream;
  TProgressRec& FProgress;
  libdeflate_compressor* FCompressor;
  std::vector<std::uint8_t> FRows, FCoded;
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

std::unique_ptr<TLMTiffStripCoder> MakeDeflateCoder(TStream& stream, TProgressRec& progress, int level) {
  return std::make_unique<TDeflateCoder>(stream, progress, level);
}

}  // namespace lumora
