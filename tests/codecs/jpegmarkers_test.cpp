// ICC chunks on hand-made segment sequences.
#include <gtest/gtest.h>

#include <numeric>

#include "codecs/jpegmarkers.h"
#include "io/lmmetadata.h"
#include "platform/streams.h"
#include "tests/io/bytebuilder.h"

namespace lumora {
namespace {

using test::TBytes;

// Checks the reading and splitting of ICC profiles held in APP2 segments, on byte sequences built
// by hand. One helper makes the chunk data, the other wraps data as a file segment, so a test can
// put chunks in a chosen order or damage one field. Reading is checked on a memory stream, and
// splitting by joining the produced segments again.
std::vector<std::uint8_t> icc_chunk(int number, int count, std::vector<std::uint8_t> data) {
  TBytes chunk;
  chunk.Text("ICC_PROFILE").U8(0).U8(number).U8(count).Append(data);
  return chunk;
}

// A segment as it stands in a file: marker, length, data.
TBytes& segment(TBytes& bytes, std::uint8_t code, const std::vector<std::uint8_t>& data) {
  // The length field counts its own two bytes but not the marker: the 5 bytes of the JFIF segment
  // give 7.
  return bytes.U8(0xFF).U8(code).U16BE(static_cast<unsigned>(data.size() + 2)).Append(data);
}

TEST(JpegIccProfile, ChunksAreJoinedInChunkOrderUpToTheFrameHeader) {
  TBytes file;
  file.Fill(7, 0x55).U8(0xFF).U8(0xD8);  // position of the stream: 7 bytes before the data
  segment(file, 0xE0, {'J', 'F', 'I', 'F', 0});
  segment(file, kJpegAPP2, icc_chunk(2, 3, {4, 5}));
  file.U8(0xFF);  // a fill byte before the next marker
  segment(file, kJpegAPP2, icc_chunk(1, 3, {1, 2, 3}));
  // At 15 bytes this is longer than a 14-byte chunk header, so only its text tells it from an ICC
  // chunk.
  segment(file, kJpegAPP2, {'F', 'P', 'X', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  segment(file, 0xDB, std::vector<std::uint8_t>(65, 1));
  segment(file, kJpegAPP2, icc_chunk(3, 3, {6}));
  segment(file, 0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0});
  segment(file, kJpegAPP2, icc_chunk(9, 9, {9, 9}));  // after the frame header: not looked at

  TMemoryViewStream stream(file.Vector());
  stream.SetPosition(7);
  EXPECT_EQ(ReadJpegIccProfile(stream), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(stream.Position(), 7);
}

TEST(JpegIccProfile, DamagedSequencesEndTheWalk) {
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"length below two", TBytes().U8(0xFF).U8(0xD8).U8(0xFF).U8(0xE2).U16BE(1).Append(icc_chunk(1, 1, {1}))},
      {"chunk cut by the end of data", TBytes().U8(0xFF).U8(0xD8).U8(0xFF).U8(0xE2).U16BE(200).Append(icc_chunk(1, 1, {1}))},
      {"chunk number 0", TBytes().U8(0xFF).U8(0xD8).U8(0xFF).U8(0xE2).U16BE(17).Append(icc_chunk(0, 1, {1}))},
      {"no data", {}},
  };
  for (const auto& [name, bytes] : cases) {
    TMemoryViewStream stream(bytes);
    EXPECT_TRUE(ReadJpegIccProfile(stream).empty()) << name;
  }
}

TEST(JpegIccProfile, SegmentsSplitTheProfileInto32000ByteChunks) {
  std::vector<std::uint8_t> profile(64001);
  // The values wrap after 255 and 32000 is 125 * 256, so the first two chunks hold equal bytes;
  // the number byte checked below tells them apart.
  std::iota(profile.begin(), profile.end(), 0);
  const auto segments = IccProfileSegments(profile);
  ASSERT_EQ(segments.size(), 3u);
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    EXPECT_EQ(std::string(s.begin(), s.begin() + 12), std::string("ICC_PROFILE\0", 12));
    EXPECT_EQ(s[12], i + 1);
    EXPECT_EQ(s[13], 3);
    joined.insert(joined.end(), s.begin() + 14, s.end());
  }
  // 64001 is 2 * 32000 + 1, which leaves one byte after the last 14-byte header.
  EXPECT_EQ(segments[2].size(), 14u + 1);
  EXPECT_EQ(joined, profile);
  EXPECT_TRUE(IccProfileSegments({}).empty());
  // One byte more than 255 full chunks would need a 256th, which the one-byte number and count
  // cannot express.
  EXPECT_TRUE(IccProfileSegments(std::vector<std::uint8_t>(255 * kIccChunkBytes + 1)).empty());
}

}  // namespace
}  // namespace lumora
