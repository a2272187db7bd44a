// Tests of the deflate streams: output that zlib itself inflates, round trips written and read in
// pieces of every size, the source left right after the compressed data, forward-only seeking,
// and damaged or short input.
#include "image/lmzstreams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <random>
#include <vector>

#include "platform/exceptions.h"

namespace lumora {
namespace {

// The generator is seeded with the constant 7, so every call yields the same sequence and a
// failure can be repeated. Compressible data is runs of 97 equal bytes cycling through the values
// 0 to 4: byte 96 is 0, byte 97 is 1, and byte 485 is 0 again. Otherwise each byte is the low
// eight bits of a random number.
std::vector<std::uint8_t> sample_bytes(std::size_t size, bool compressible) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = compressible ? static_cast<std::uint8_t>((i / 97) % 5) : static_cast<std::uint8_t>(random());
  return bytes;
}

// The piece must not be zero, or the loop would never advance. Empty data skips the loop, so
// Finish alone has to produce a valid stream. The sink's bytes are copied only after Finish.
std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data, std::size_t piece) {
  TMemoryStream out;
  TLMZCompressionStream deflate(out);
  // The last piece is cut to what remains: 3000000 bytes in pieces of 4093 make 732 full writes
  // and one of 3924.
  for (std::size_t at = 0; at < data.size(); at += piece)
    deflate.WriteBuffer(data.data() + at, static_cast<std::int64_t>(std::min(piece, data.size() - at)));
  // Position counts the uncompressed bytes taken in, not the compressed bytes that reached the
  // sink.
  EXPECT_EQ(deflate.Position(), static_cast<std::int64_t>(data.size()));
  deflate.Finish();
  return {out.Bytes().begin(), out.Bytes().end()};
}

TEST(DeflateStreams, RoundTripInPiecesOfAnySizeAndReadableByZlib) {
  struct TCase {
    std::size_t Size, Piece;
    bool Compressible;
  } const cases[] = {
      {0, 1, true}, {1, 1, false}, {100000, 100000, false}, {3000000, 4093, true}, {70000, 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    const auto data = sample_bytes(c.Size, c.Compressible);
    const auto packed = compress(data, c.Piece);
    // The size limit leaves out the empty case, whose packed form is larger than its data. For
    // 70000 bytes the packed form must stay below 3500.
    if (c.Compressible && c.Size > 1000) {
      EXPECT_LT(packed.size() * 20, data.size());
    }

    // At least one byte is allocated so that zlib gets a real buffer in the empty case; the resize
    // to the reported length then brings it back to zero.
    std::vector<std::uint8_t> byZlib(std::max<std::size_t>(data.size(), 1));
    uLongf length = byZlib.size();
    ASSERT_EQ(uncompress(byZlib.data(), &length, packed.data(), packed.size()), Z_OK);
    byZlib.resize(length);
    EXPECT_EQ(byZlib, data);

    TMemoryViewStream source(packed);
    TLMZDecompressionStream inflate(source);
    std::vector<std::uint8_t> back(data.size());
    for (std::size_t at = 0; at < back.size(); at += c.Piece)
      inflate.ReadBuffer(back.data() + at, static_cast<std::int64_t>(std::min(c.Piece, back.size() - at)));
    EXPECT_EQ(back, data);
    // Reading past the end must return 0 rather than raise. In the empty case this is the only
    // read made.
    std::uint8_t extra = 0;
    EXPECT_EQ(inflate.Read(&extra, 1), 0);
    EXPECT_TRUE(inflate.AtEnd());
  }
}

TEST(DeflateStreams, SourceIsLeftRightAfterTheCompressedData) {
  auto packed = compress(sample_bytes(5000, false), 5000);
  const std::size_t end = packed.size();
  packed.insert(packed.end(), {'T', 'A', 'I', 'L'});
  TMemoryViewStream source(packed);
  TLMZDecompressionStream inflate(source);
  EXPECT_EQ(inflate.Seek(4000, TSeekOrigin::soBeginning), 4000);  // skips forward by reading
  // The target would be 4000 + 5000 = 9000, but only 5000 bytes exist.
  EXPECT_EQ(inflate.Seek(5000, TSeekOrigin::soCurrent), 5000);  // stops at the end of the data
  // Any input the inflater took beyond the compressed data must have been handed back, leaving the
  // source on the T of TAIL.
  EXPECT_EQ(source.Position(), static_cast<std::int64_t>(end));
}

TEST(DeflateStreams, MovesBackWithinTheLastBytesHandedOut) {
  // As a reader of a nested compressed form does: it takes a chunk, then hands back what lay past
  // that form's end.
  const auto data = sample_bytes(300000, false);
  const auto packed = compress(data, data.size());
  TMemoryViewStream source(packed);
  TLMZDecompressionStream inflate(source);
  const std::int64_t back = TLMZDecompressionStream::kLookBack;
  std::vector<std::uint8_t> chunk(200000);
  inflate.ReadBuffer(chunk.data(), static_cast<std::int64_t>(chunk.size()));
  // A refused seek must leave the position at 200000, as the next line counts back from there.
  EXPECT_THROW(inflate.Seek(-back - 1, TSeekOrigin::soCurrent), EStreamError);
  EXPECT_EQ(inflate.Seek(-back, TSeekOrigin::soCurrent), 200000 - back);
  EXPECT_EQ(inflate.Seek(10, TSeekOrigin::soCurrent), 200000 - back + 10);  // forward again, still replaying
  std::vector<std::uint8_t> again(100000);
  inflate.ReadBuffer(again.data(), static_cast<std::int64_t>(again.size()));  // replayed, then inflated
  EXPECT_TRUE(std::equal(again.begin(), again.end(), data.begin() + (200000 - back + 10)));
  EXPECT_EQ(inflate.Seek(-5, TSeekOrigin::soCurrent), 200000 - back + 10 + 100000 - 5);
  std::vector<std::uint8_t> rest(data.size());
  const std::int64_t got = inflate.Read(rest.data(), static_cast<std::int64_t>(rest.size()));
  // The position is 300005 - back, so back - 5 bytes remain of the 300000, and the oversized
  // request comes back short.
  EXPECT_EQ(got, static_cast<std::int64_t>(data.size()) - (200000 - back + 10 + 100000 - 5));
  EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + got, data.end() - got));
  EXPECT_TRUE(inflate.AtEnd());
}

TEST(DeflateStreams, DamagedOrShortDataRaisesReadError) {
  const auto packed = compress(sample_bytes(20000, false), 20000);
  auto damaged = packed;
  damaged[0] ^= 0xFF;  // the zlib header
  auto corrupt = packed;  // found by the checksum at the end
  for (std::size_t i = 10; i < 60; ++i) corrupt[i] ^= 0x55;
  const std::vector<std::uint8_t> inputs[] = {
      damaged, corrupt, std::vector<std::uint8_t>(packed.begin(), packed.begin() + packed.size() / 2), {}};
  for (const auto& input : inputs) {
    TMemoryViewStream source(input);
    TLMZDecompressionStream inflate(source);
    // One byte more than the original data, so a single request already reaches past the last byte
    // to where the checksum is tested.
    std::vector<std::uint8_t> back(20001);
    // The error may come only after some reads have succeeded, so reading goes on until one
    // raises. A stream that took the damage for a normal end would return 0, end the loop and fail
    // the test.
    EXPECT_THROW(while (inflate.Read(back.data(), static_cast<std::int64_t>(back.size())) > 0){}, EReadError)
        << input.size();
  }
}

TEST(DeflateStreams, DirectionsTheyDoNotSupportRaise) {
  TMemoryStream sink;
  TLMZCompressionStream deflate(sink);
  std::uint8_t byte = 0;
  EXPECT_THROW(deflate.Read(&byte, 1), EReadError);
  EXPECT_THROW(deflate.Seek(5, TSeekOrigin::soBeginning), EStreamError);
  // The two refused calls must not stop the stream from finishing. Nothing was written, so the
  // sink now holds the compressed form of empty data.
  deflate.Finish();
  EXPECT_THROW(deflate.WriteBuffer(&byte, 1), EWriteError);
  sink.SetPosition(0);
  TLMZDecompressionStream inflate(sink);
  EXPECT_THROW(inflate.WriteBuffer(&byte, 1), EWriteError);
  EXPECT_THROW(inflate.Size(), EStreamError);
}

}  // namespace
}  // namespace lumora
