// TIFF directories without image data: rationals, value placement of the directory builder as
// the reader sees it, and the reader's behaviour on both byte orders, BigTIFF, loops and lying
// counts.
#include "io/lmtifftags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {
namespace {

TEST(TiffTags, RationalsFromFloatingValues) {
  const struct {
    double value;
    TLMRational expected;
  } cases[] = {
      {300, {300, 1}},          {0.5, {1, 2}},        {72.5, {145, 2}},         {-1.5, {-3, 2}},
      {1.0 / 3.0, {1, 3}},      {0, {0, 1}},          {1e-20, {1, 999999999}},  {-1e20, {-2147483647, 1}},
      {3e9, {2147483647, 1}},   {0.004, {1, 250}},       {-2.5e-20, {-1, 999999999}},
  };
  for (const auto& c : cases) EXPECT_EQ(RationalFromDouble(c.value), c.expected) << c.value;

  const TLMRational pi = RationalFromDouble(3.14159265358979);
  EXPECT_LT(std::fabs(3.14159265358979 - double(pi.Numerator) / pi.Denominator), 5e-9);
}

// One directory written at offset 8 of a fresh stream, its data before it.
struct TWrittenDirectory {
  TMemoryStream Stream;
  TLMTIFFIFDWriter Writer;

  TWrittenDirectory() {
    const std::uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    Stream.WriteBuffer(header, 8);
  }
  void Finish() {
    PadTiffToEven(Stream);
    const auto at = static_cast<std::uint32_t>(Stream.Position());
    Writer.WriteDirectory(Stream, 0);
    Stream.SetPosition(4);
    std::uint8_t offset[4];
    StoreU32LE(offset, at);
    Stream.WriteBuffer(offset, 4);
  }
};

TEST(TiffTags, WriterPlacesValuesAsReadersExpect) {
  TWrittenDirectory file;
  auto& w = file.Writer;
  auto& out = file.Stream;
  w.AddAscii(out, 305, "abcde");  // out of line, terminated
  w.AddAscii(out, 271, "abcd");   // inline, no terminator
  w.AddInlineAscii(36864, "");    // inline-only form, count 0
  w.AddInlineAscii(2, "012345");  // never a count the value field cannot hold
  const std::uint16_t two[] = {7, 9};
  const std::uint16_t three[] = {1, 2, 3};
  w.AddShortArray(out, 530, two);
  w.AddShortArray(out, 37396, three);
  w.AddWideText(out, 40091, "x");   // one character: inline with its terminator
  w.AddWideText(out, 40092, "\xC3\xA9t\xC3\xA9");
  const std::uint8_t bytes[] = {1, 2, 3};
  const std::uint8_t moreBytes[] = {1, 2, 3, 4, 5};
  w.AddByteArray(out, 700, bytes);  // fits the value field
  w.AddByteArray(out, 34377, moreBytes);
  w.AddRational(out, 282, 72.5);
  w.AddLong(256, 70000);
  w.AddShort(274, 6);
  file.Finish();

  const auto header = ReadTiffHeader(out, 0);
  ASSERT_TRUE(header);
  TLMTIFFIFDReader reader(out, *header, 0);
  EXPECT_EQ(reader.LoadDirectory(header->FirstOffset), 1);
  ASSERT_TRUE(reader.Loaded());
  EXPECT_EQ(reader.String(305), "abcde");
  EXPECT_EQ(reader.EntryCount(305), 6u);
  EXPECT_EQ(reader.String(271), "abcd");
  EXPECT_EQ(reader.EntryCount(271), 4u);
  EXPECT_EQ(reader.EntryCount(36864), 0u);
  EXPECT_EQ(reader.String(2), "0123");
  EXPECT_EQ(reader.Integers(530), (std::vector<std::int64_t>{7, 9}));
  EXPECT_EQ(reader.Integers(37396), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(reader.WideString(40091), "x");
  EXPECT_EQ(reader.EntryCount(40091), 4u);
  EXPECT_EQ(reader.WideString(40092), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(reader.Bytes(700), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(reader.Bytes(34377), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(reader.Float(282, 0, 0), 72.5);
  EXPECT_EQ(reader.Integer(256, 0, 0), 70000);
  EXPECT_EQ(reader.Integer(274, 0, 0), 6);
  EXPECT_EQ(reader.Integer(999, 0, -7), -7);

  // Entries sorted by tag; every out-of-line value at an even position.
  int previousTag = -1;
  for (int i = 0; i < w.Count(); ++i) {
    const TLMTIFFEntry& entry = w.Entry(i);
    EXPECT_GT(entry.Tag, previousTag);
    previousTag = entry.Tag;
    if (TiffTypeSize(entry.Type) * entry.Count > 4) {
      EXPECT_EQ(entry.Value % 2, 0u) << entry.Tag;
    }
  }
}

TEST(TiffTags, ReaderHandlesBothByteOrdersAndBigTiff) {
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
    const std::uint8_t d[18] = {1, 0, static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8), 3, 0, 1, 0, 0,
                                0, 5, 0, 0, 0, static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8), 0, 0};
    bytes.insert(bytes.end(), d, d + 18);
  };
  directory(256, 26);
  directory(257, lastNext);
  return bytes;
}

TEST(TiffTags, DirectoryWalksStopAtLoopsAndOutsideTheStream) {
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

TEST(TiffTags, LyingCountsReadAsAbsent) {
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

}  // namespace
}  // namespace lumora
