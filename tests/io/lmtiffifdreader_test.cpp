// The TIFF directory reader on both byte orders, BigTIFF, chains that loop or leave the stream,
// and counts that lie.
#include "io/lmtiffifdreader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/streams.h"

namespace lumora {
namespace {

TEST(TiffDirectoryReader, ReaderHandlesBothByteOrdersAndBigTiff) {
  // Big-endian classic: one entry (tag 274, SHORT, 1, value 3), no next directory.
  const std::vector<std::uint8_t> motorola = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                              0,   0,   0, 1,  0, 3, 0, 0, 0, 0, 0,    0};
  TMemoryViewStream bigEndian(motorola);
  auto header = ReadTiffHeader(bigEndian, 0);
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->LittleEndian);
  TLMTIFFIFDReader reader(bigEndian, *header, 0);
  reader.LoadDirectory(header->FirstOffset);
  EXPECT_EQ(reader.Integer(274, 0, 0), 3);

  // BigTIFF, little-endian: one entry (tag 256, LONG8, 1, 123456789012).
  std::vector<std::uint8_t> big = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0,  // header
                                   1,   0,   0,  0, 0, 0, 0, 0};                            // count
  const std::uint8_t entry[20] = {0x00, 0x01, 16, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x14, 0x1A, 0x99, 0xBE, 0x1C, 0, 0, 0};
  big.insert(big.end(), entry, entry + 20);
  big.insert(big.end(), 8, 0);
  TMemoryViewStream bigTiff(big);
  header = ReadTiffHeader(bigTiff, 0);
  ASSERT_TRUE(header);
  EXPECT_TRUE(header->BigTiff);
  TLMTIFFIFDReader bigReader(bigTiff, *header, 0);
  bigReader.LoadDirectory(header->FirstOffset);
  EXPECT_EQ(bigReader.Integer(256, 0, 0), 123456789012);

  for (const std::vector<std::uint8_t>& bad :
       {std::vector<std::uint8_t>{'I', 'I', 42, 0, 0, 0, 0, 0}, {'X', 'X', 42, 0, 8, 0, 0, 0}, {'I', 'I', 42},
        {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}}) {
    TMemoryViewStream stream(bad);
    EXPECT_FALSE(ReadTiffHeader(stream, 0));
  }
}

// Classic little-endian directories at 8 and 26; the second one's next offset is given.
std::vector<std::uint8_t> two_directories(std::uint32_t lastNext) {
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto directory = [&](std::uint16_t tag, std::uint32_t next) {
    const std::uint8_t d[18] = {
        1, 0, static_cast<std::uint8_t>(tag),  static_cast<std::uint8_t>(tag >> 8),  3, 0, 1, 0, 0, 0, 5, 0,
        0, 0, static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8), 0, 0};
    bytes.insert(bytes.end(), d, d + 18);
  };
  directory(256, 26);
  directory(257, lastNext);
  return bytes;
}

TEST(TiffDirectoryReader, DirectoryWalksStopAtLoopsAndOutsideTheStream) {
  const struct {
    std::uint32_t lastNext;
    int walked;
  } cases[] = {{0, 2}, {8, 2} /* back to the first */, {26, 2} /* to itself */, {5000, 2}, {4, 2}};
  for (const auto& c : cases) {
    const auto bytes = two_directories(c.lastNext);
    TMemoryViewStream stream(bytes);
    TLMTIFFIFDReader reader(stream, *ReadTiffHeader(stream, 0), 0);
    EXPECT_EQ(reader.LoadDirectory(8, 1), c.walked) << c.lastNext;
    EXPECT_TRUE(reader.Loaded());
    EXPECT_TRUE(reader.HasTag(257));
    EXPECT_EQ(reader.LoadDirectory(8, 2), c.walked);
    EXPECT_FALSE(reader.Loaded());  // a page that does not exist
  }
}

TEST(TiffDirectoryReader, LyingCountsReadAsAbsent) {
  // Tag 700 claims 0x7FFFFFFF bytes at offset 8; tag 305 an unknown type; the directory count is 2.
  const std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0,                     //
                                           0x31, 0x01, 99, 0, 5, 0, 0, 0, 8, 0, 0, 0,             //
                                           0xBC, 0x02, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 8, 0, 0, 0,  //
                                           0, 0, 0, 0};
  TMemoryViewStream stream(bytes);
  TLMTIFFIFDReader reader(stream, *ReadTiffHeader(stream, 0), 0);
  reader.LoadDirectory(8);
  ASSERT_TRUE(reader.Loaded());
  EXPECT_TRUE(reader.Bytes(700).empty());
  EXPECT_TRUE(reader.Integers(700).empty());
  EXPECT_EQ(reader.String(305), "");
  EXPECT_EQ(reader.Integer(305, 0, -1), -1);

  // An entry count larger than the stream can hold is no directory at all.
  const std::vector<std::uint8_t> huge = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  TMemoryViewStream hugeStream(huge);
  TLMTIFFIFDReader hugeReader(hugeStream, *ReadTiffHeader(hugeStream, 0), 0);
  EXPECT_EQ(hugeReader.LoadDirectory(8), 0);
  EXPECT_FALSE(hugeReader.Loaded());
}

// Every value of a tag as integers: doubles are numbers (not their bits), and values beyond 64-bit
// integers count as 0.
TEST(TiffDirectoryReader, IntegersOfFloatingPointTagsAreTheirNumbers) {
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                     0x2C, 0x01, 12, 0, 3, 0, 0, 0, 26, 0, 0, 0,  // tag 300, DOUBLE, 3 values at 26
                                     0, 0, 0, 0};
  for (const double value : {2.75, -3.5, 7.7e31}) {
    std::uint8_t raw[8];
    std::memcpy(raw, &value, 8);
    bytes.insert(bytes.end(), raw, raw + 8);
  }
  TMemoryViewStream stream(bytes);
  const auto header = ReadTiffHeader(stream, 0);
  ASSERT_TRUE(header);
  TLMTIFFIFDReader reader(stream, *header, 0);
  reader.LoadDirectory(header->FirstOffset);
  EXPECT_EQ(reader.Integers(300), (std::vector<std::int64_t>{2, -3, 0}));
  EXPECT_EQ(reader.Integer(300, 2, -1), -1);
}

}  // namespace
}  // namespace lumora
