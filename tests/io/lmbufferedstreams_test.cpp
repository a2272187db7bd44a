// Buffered read and write streams: the bytes seen through them, how often the wrapped stream is
// reached (the point of buffering), the window after seeks, the end flag, relative positions and
// the refused directions; the stream header written around data and read back.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "io/lmbufferedstreams.h"
#include "io/lmstreamheader.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {
namespace {

// A memory stream that counts the reads and writes that reach it.
class TCountingStream : public TMemoryStream {
public:
  std::int64_t Read(void* buffer, std::int64_t count) override {
    ++Reads;
    return TMemoryStream::Read(buffer, count);
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    ++Writes;
    return TMemoryStream::Write(buffer, count);
  }
  int Reads = 0, Writes = 0;
};

// Byte i holds i modulo 256: the counter is one byte wide and wraps, so Ramp(1000) starts again
// from 0 at offsets 256, 512 and 768. Below 256 a value equals its offset, which lets the seek
// tests read a position straight from a byte.
std::vector<std::uint8_t> Ramp(int size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// WriteBuffer goes through the counting Write and moves the position, so the stream is rewound and
// both counters are cleared last; a test then counts just what the buffered stream causes.
void Fill(TCountingStream& stream, const std::vector<std::uint8_t>& bytes) {
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
  stream.Reads = stream.Writes = 0;
}

struct TChunkedRead {
  std::int64_t BufferSize;
  std::int64_t Chunk;
  int SourceReads;  // expected reads that reach the source for 1000 bytes
};

class BufferedReadChunks : public ::testing::TestWithParam<TChunkedRead> {};

TEST_P(BufferedReadChunks, DeliversEveryByteAndReachesTheSourceOncePerWindow) {
  const TChunkedRead c = GetParam();
  const auto bytes = Ramp(1000);
  TCountingStream source;
  Fill(source, bytes);
  TLMBufferedReadStream reader(source, false, c.BufferSize);
  std::vector<std::uint8_t> seen;
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(c.Chunk));
  while (const std::int64_t n = reader.Read(chunk.data(), c.Chunk)) seen.insert(seen.end(), chunk.begin(), chunk.begin() + n);
  EXPECT_EQ(seen, bytes);
  // The loop ends on a read that returns 0, and that call is not among the expected reads: with a
  // window of 256 the four refills cover 1000 bytes, and the reader finds the end without asking
  // the source again.
  EXPECT_EQ(source.Reads, c.SourceReads);
  EXPECT_TRUE(reader.EndReached());
}

INSTANTIATE_TEST_SUITE_P(Windows, BufferedReadChunks,
                         ::testing::Values(TChunkedRead{256, 10, 4},      // refills at 0, 256, 512, 768
                                           TChunkedRead{1024, 1, 1},      // one window holds it all
                                           TChunkedRead{0, 100, 10},      // unbuffered: every call goes through
                                           TChunkedRead{64, 200, 5}));    // big requests bypass the buffer

TEST(BufferedRead, SeeksClampAndMoveTheWindowOnlyWhenLeavingIt) {
  const auto bytes = Ramp(200);
  TCountingStream source;
  Fill(source, bytes);
  TLMBufferedReadStream reader(source, false, 64);
  std::uint8_t b = 0;
  reader.Read(&b, 1);  // window 0..63
  EXPECT_EQ(reader.Seek(40, TSeekOrigin::soBeginning), 40);
  reader.Read(&b, 1);
  EXPECT_EQ(b, 40);
  EXPECT_EQ(source.Reads, 1);  // inside the window: no refill
  EXPECT_EQ(reader.Seek(-10, TSeekOrigin::soEnd), 190);
  reader.Read(&b, 1);
  EXPECT_EQ(b, 190);
  EXPECT_EQ(source.Reads, 2);
  // The last read left the position at 191, so -500 would land at -309 and is clamped to 0; 500 is
  // clamped to the size, 200.
  EXPECT_EQ(reader.Seek(-500, TSeekOrigin::soCurrent), 0);
  EXPECT_EQ(reader.Seek(500, TSeekOrigin::soBeginning), 200);
  // Standing at the end is not enough: the flag is set by a read that gets less than it asked for.
  EXPECT_FALSE(reader.EndReached());
  EXPECT_EQ(reader.Read(&b, 1), 0);
  EXPECT_TRUE(reader.EndReached());
}

TEST(BufferedRead, ShortenedReadSetsTheEndFlag) {
  TCountingStream source;
  Fill(source, Ramp(10));
  TLMBufferedReadStream reader(source, false, 4);
  std::vector<std::uint8_t> out(8);
  // Eight bytes of ten are a full read although they span two buffers of 4; the next call finds
  // bytes 8 and 9 left, returns 2 and so sets the flag.
  EXPECT_EQ(reader.Read(out.data(), 8), 8);
  EXPECT_FALSE(reader.EndReached());
  EXPECT_EQ(reader.Read(out.data(), 8), 2);
  EXPECT_TRUE(reader.EndReached());
  EXPECT_EQ(out[1], 9);
}

TEST(BufferedRead, RelativePositionsStartAtTheSourcePosition) {
  TCountingStream source;
  Fill(source, Ramp(100));
  source.SetPosition(30);
  for (const bool relative : {false, true}) {
    source.SetPosition(30);
    TLMBufferedReadStream reader(source, relative, 16);
    std::uint8_t b = 0;
    reader.Read(&b, 1);
    EXPECT_EQ(b, 30);
    // With relative positions the 30 bytes in front are out of reach: 100 - 30 gives 70, and
    // position 0 is source byte 30.
    EXPECT_EQ(reader.Size(), relative ? 70 : 100);
    EXPECT_EQ(reader.Position(), relative ? 1 : 31);
    reader.SetPosition(0);
    reader.Read(&b, 1);
    EXPECT_EQ(b, relative ? 30 : 0);
  }
}

TEST(BufferedRead, ALengthEndsTheRangeNeverBeyondTheSource) {
  TCountingStream source;
  Fill(source, Ramp(100));
  // A length of 0 is an empty range and not a missing limit; 500 is cut to the 70 bytes that
  // follow position 30.
  for (const auto& [length, size] : {std::pair{10, 10}, std::pair{0, 0}, std::pair{500, 70}}) {
    source.SetPosition(30);
    TLMBufferedReadStream reader(source, true, 4, length);
    EXPECT_EQ(reader.Size(), size) << length;
    std::vector<std::uint8_t> out(200);
    EXPECT_EQ(reader.Read(out.data(), 200), size) << length;
    EXPECT_TRUE(reader.EndReached());
    if (size > 0) {
      EXPECT_EQ(out[size - 1], 30 + size - 1) << length;
    }
  }
}

TEST(BufferedStreams, RefuseTheOtherDirection) {
  TMemoryStream target;
  TLMBufferedReadStream reader(target, false, 16);
  std::uint8_t b = 0;
  try {
    reader.Write(&b, 1);
    // Reached only when Write did not throw; without it a missing exception would let the test
    // pass.
    FAIL() << "the reader wrote";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "TLMBufferedReadStream cannot write!");
  }
  TLMBufferedWriteStream writer(target, 16);
  try {
    writer.Read(&b, 1);
    FAIL() << "the writer read";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "TLMBufferedWriteStream cannot read!");
  }
}

TEST(BufferedWrite, CollectsWritesAndFlushesWhenFullBeforeSeeksAndAtTheEnd) {
  const auto bytes = Ramp(100);
  TCountingStream target;
  {
    // The inner block ends the writer's life before the final checks, since its destructor writes
    // the last 3 bytes.
    TLMBufferedWriteStream writer(target, 32);
    for (int i = 0; i < 40; ++i) writer.WriteBuffer(&bytes[static_cast<std::size_t>(i)], 1);
    EXPECT_EQ(target.Writes, 1);  // the first 32 bytes
    EXPECT_EQ(writer.Position(), 40);
    writer.Seek(0, TSeekOrigin::soEnd);  // flushes the other 8
    EXPECT_EQ(target.Size(), 40);
    writer.WriteBuffer(&bytes[40], 60);  // larger than the buffer: straight through
    writer.WriteBuffer(&bytes[0], 3);    // stays buffered until destruction
    EXPECT_EQ(target.Size(), 100);
  }
  ASSERT_EQ(target.Size(), 103);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), target.Memory()));
}

TEST(StreamHeader, RoundTripLeavesTheStreamAfterTheData) {
  TMemoryStream stream;
  stream.WriteBuffer("lead", 4);
  ASSERT_TRUE(WriteWithStreamHeader(stream, "PCX2", [&] { stream.WriteBuffer("0123456789", 10); }));
  EXPECT_EQ(stream.Position(), 4 + 12 + 10);
  // Twelve bytes: the signature filled up with zeros to eight, then the data length 10 as a 32-bit
  // little-endian number.
  const std::vector<std::uint8_t> expected = {'P', 'C', 'X', '2', 0, 0, 0, 0, 10, 0, 0, 0};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stream.Memory() + 4));

  struct TCase {
    std::string_view Signature;
    std::int64_t Position;
    bool Found;
  };
  // The header stands at 4, behind "lead". At 20 only 6 of the 26 bytes are left, too few for a
  // header of 12.
  for (const TCase c : {TCase{"PCX2", 4, true}, TCase{"JFIF", 4, false}, TCase{"PCX2", 0, false},
                        TCase{"PCX2", 20, false}}) {
    stream.SetPosition(c.Position);
    const auto length = ReadStreamHeader(stream, c.Signature);
    EXPECT_EQ(length.has_value(), c.Found) << c.Signature << " at " << c.Position;
    // A failed attempt puts the position back, so a caller can try another signature at the same
    // place.
    EXPECT_EQ(stream.Position(), c.Found ? c.Position + 12 : c.Position);
    if (c.Found) {
      EXPECT_EQ(*length, 10);
    }
  }
}

TEST(StreamHeader, NeedsTheZeroByteAfterTheSignature) {
  // The first four bytes match, but an x follows where the zero is expected, so a longer signature
  // is not taken for its own beginning.
  TMemoryViewStream stream("JFIFx\0\0\0\1\0\0\0data", 16);
  EXPECT_FALSE(ReadStreamHeader(stream, "JFIF").has_value());
  EXPECT_EQ(stream.Position(), 0);
}

}  // namespace
}  // namespace lumora
