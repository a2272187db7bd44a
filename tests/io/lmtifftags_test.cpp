// TIFF directories without image data: rationals, and value placement of the directory builder
// as the directory reader sees it.
#include "io/lmtifftags.h"
#include "io/lmtiffifdwriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "io/lmtiffifdreader.h"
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

}  // namespace
}  // namespace lumora
