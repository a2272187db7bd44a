// Format detection: every content test on hand-made headers (including the size limits), the order
// in which the tests run, the stream position afterwards, failing streams, plug-in detection, the
// JPEG start search, file detection in its three modes and frame counting.
#include "io/lmdetect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/io/registrysnapshot.h"
#include "tests/io/samples.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using test::BigTiff;
using test::IconFile;
using test::kImageSize;
using test::kLong;
using test::kShort;
using test::TBytes;
using test::Tiff;
using test::TiffLE;

using TByteVector = std::vector<std::uint8_t>;

// Writes the 18-byte Targa header with the width at byte 12, a height of 1 at byte 14 and the
// depth at byte 16, followed by 8 bytes of pixel data. The nine zero bytes cover the colour-map
// description and the image origin.
TByteVector Targa(std::uint8_t colorMapType, std::uint8_t imageType, std::uint16_t width, std::uint8_t depth) {
  return TBytes().U8(0).U8(colorMapType).U8(imageType).Fill(9).U16LE(width).U16LE(1).U8(depth).U8(0).Fill(8, 0x77);
}

TByteVector HDPhoto() {
  // Tags 256 and 257 are the ordinary TIFF width and height, so the directory alone would pass for
  // a TIFF. The number 0x01BC in the place of the usual 42 tells the two apart.
  return Tiff(false,
              {{256, kShort, 1, 100}, {257, kShort, 1, 50}, {48129, kLong, 1, 1}, {48256, kLong, 1, 1},
               {48257, kLong, 1, 1}, {48320, kLong, 1, 1}, {48321, kLong, 1, 1}},
              0x01BC);
}

// A TIFF with "CR" at byte 8, where a Canon raw file has it.
TByteVector CanonRaw() { return Tiff(false, kImageSize, 42, TBytes().Text("CR").Fill(6)); }

// Works on its own copy and needs at least one byte. A one-entry icon has a 6-byte header, a
// 16-byte entry and one byte of data, so 22 bytes remain and the data is gone.
TByteVector WithoutLastByte(TByteVector bytes) {
  bytes.pop_back();
  return bytes;
}

// Changes one field of the first directory entry, where field is the byte offset within the entry
// and the entry starts behind the 6-byte header. The icon must hold at least those 22 bytes.
TByteVector WithIconEntry(TByteVector icon, std::size_t field, std::uint32_t value) {
  icon[6 + field] = static_cast<std::uint8_t>(value);
  // Fields from offset 8 on, the data size and the data offset, are 32-bit little-endian, so three
  // more bytes follow. Field 12 with value 21 writes 21, 0, 0, 0 at bytes 18 to 21, which makes
  // the data start inside the 22-byte directory. Smaller offsets change a single byte.
  for (std::size_t i = 1; field >= 8 && i < 4; ++i) icon[6 + field + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return icon;
}

// Both an icon directory and a Targa header: reserved 0 and type 1 read as colour-map type 0 and
// image type 1; the entry's bit count and data size read as width 32, height 40 and depth 8.
TByteVector IconThatIsAlsoTarga(std::uint8_t reservedByte) {
  // The bit count 32 falls on bytes 12 and 13, and 0x00080028 is stored as 28 00 08 00 on bytes 14
  // to 17, giving height 0x28 = 40 and depth 8. The reserved byte is byte 9, part of the Targa
  // origin, so setting it to 1 spoils the icon and leaves the Targa reading intact. As an icon the
  // data size is 524328, far more than the 26 bytes present, and the expected result shows that
  // this does not rule an icon out.
  return TBytes().U16LE(0).U16LE(1).U16LE(1).U8(1).U8(1).U8(0).U8(reservedByte).U16LE(1).U16LE(32).U32LE(0x00080028)
      .U32LE(22).Fill(4);
}

// A PCX header whose bytes also satisfy the Targa test; `length` decides whether it is long enough
// for the PCX test.
TByteVector PcxThatIsAlsoTarga(std::size_t length) {
  // Read as Targa, 0x0A is the length of the image id, 1 the colour-map type and 2 the image type;
  // width and height are 1 and the depth is 24. The third byte has to be 2 for that reading,
  // although PCX files normally have 1 there.
  return TBytes().U8(0x0A).U8(1).U8(2).Fill(9).U16LE(1).U16LE(1).U8(24).PadTo(length);
}

struct TDetectCase {
  const char* Name;
  TByteVector Bytes;
  TIOFormatId Expected;
};

// GoogleTest finds this overload through the type's namespace and prints the name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const TDetectCase& c, std::ostream* os) { *os << c.Name; }

// Many rows come in pairs on the two sides of a limit: JFIF with 9 more bytes makes 13 and is
// accepted, with 8 more it makes 12, a bare stream header without data, and is refused. A row that
// expects fiUnknown also demands that no other content test claims the bytes, not just the one
// they nearly satisfy.
std::vector<TDetectCase> DetectCases() {
  const TByteVector jpeg = test::JpegFile();
  const TByteVector png = test::PngFile();
  // The TIFF rows start from a directory with width and height, which is enough for fiTIFF, and
  // add one property at a time. A DNG version or a raw photometric value turns the answer into
  // fiUnknown, not fiCameraRaw. For tag 37398 together with sub-directories the size decides: 160
  // by 120 is refused, while 4000 by 3000 stays a TIFF.
  return {
      {"jfif stream header of 13 bytes", TBytes().Text("JFIF").Fill(9), fiJPEG},
      {"jfif stream header of 12 bytes", TBytes().Text("JFIF").Fill(8), fiUnknown},
      {"jpeg at the start", jpeg, fiJPEG},
      {"gif", TBytes().Text("GIF89a").Fill(8), fiGIF},
      {"gif of 13 bytes", TBytes().Text("GIF89a").Fill(7), fiUnknown},
      {"pcx2 stream header", TBytes().Text("PCX2").Fill(9), fiPCX},
      {"pcx2 stream header of 12 bytes", TBytes().Text("PCX2").Fill(8), fiUnknown},
      {"old pcx header", TBytes().Text("PCX").Fill(2), fiPCX},
      {"bmp of 15 bytes", TBytes().Text("BM").Fill(13), fiBMP},
      {"bmp of 14 bytes", TBytes().Text("BM").Fill(12), fiUnknown},
      {"pcx of 129 bytes", TBytes().U8(0x0A).U8(5).Fill(127), fiPCX},
      {"pcx of 128 bytes", TBytes().U8(0x0A).U8(5).Fill(126), fiUnknown},
      {"pcx of version 6", TBytes().U8(0x0A).U8(6).Fill(127), fiUnknown},
      {"tiff stream header", TBytes().Text("TIFF").Fill(9), fiTIFF},
      {"hd photo, also holding a tiff image size", HDPhoto(), fiHDPhoto},
      {"tiff little-endian", TiffLE(kImageSize), fiTIFF},
      {"tiff big-endian", Tiff(true, kImageSize), fiTIFF},
      {"bigtiff", BigTiff({{256, kShort, 1, 100}, {257, kShort, 1, 50}}), fiTIFF},
      {"tiff without a height", TiffLE({{256, kShort, 1, 100}}), fiUnknown},
      {"tiff whose directory lies beyond the end", TBytes().Text("II").U16LE(42).U32LE(1000).Fill(30), fiUnknown},
      {"tiff with a directory offset of 0", TBytes().Text("MM").U16BE(42).U32BE(0).Fill(30), fiUnknown},
      {"truncated tiff directory that still holds the size",
       TBytes().Text("II").U16LE(42).U32LE(8).U16LE(10).U16LE(256).U16LE(kShort).U32LE(1).U32LE(9).U16LE(257)
           .U16LE(kShort).U32LE(1).U32LE(9),
       fiTIFF},
      {"dng: tiff with a dng version", TiffLE({{256, kShort, 1, 100}, {257, kShort, 1, 50}, {50706, 1, 4, 0x0104}}),
       fiUnknown},
      {"tiff with colour-filter-array photometric",
       TiffLE({{256, kShort, 1, 100}, {257, kShort, 1, 50}, {262, kShort, 1, 32803}}), fiUnknown},
      {"tiff with linear-raw photometric",
       Tiff(true, {{256, kShort, 1, 100}, {257, kShort, 1, 50}, {262, kShort, 1, 34892}}), fiUnknown},
      {"tiff with rgb photometric", TiffLE({{256, kShort, 1, 100}, {257, kShort, 1, 50}, {262, kShort, 1, 2}}),
       fiTIFF},
      {"small tiff/ep image with sub-directories",
       TiffLE({{256, kShort, 1, 160}, {257, kShort, 1, 120}, {330, kLong, 1, 0}, {37398, 1, 4, 0}}), fiUnknown},
      {"large tiff/ep image with sub-directories",
       TiffLE({{256, kLong, 1, 4000}, {257, kLong, 1, 3000}, {330, kLong, 1, 0}, {37398, 1, 4, 0}}), fiTIFF},
      {"canon raw: tiff with CR at byte 8", CanonRaw(), fiCameraRaw},
      {"olympus raw header with an image directory", Tiff(false, kImageSize, 0x4F52), fiCameraRaw},
      {"olympus raw header without a directory is not scanned for jpeg",
       TBytes().Text("IIRO").U32LE(0).Fill(12).Append(jpeg), fiUnknown},
      {"png", png, fiPNG},
      {"png signature alone", TByteVector(png.begin(), png.begin() + 8), fiUnknown},
      {"dicom", TBytes().Fill(128).Text("DICM").Fill(8), fiDICOM},
      {"icon", IconFile(1, 2), fiICO},
      {"cursor", IconFile(2, 1), fiCUR},
      {"icon of 22 bytes", WithoutLastByte(IconFile(1, 1)), fiUnknown},
      {"icon without entries", TBytes().U16LE(0).U16LE(1).U16LE(0).Fill(20), fiUnknown},
      {"icon entry with a reserved byte", WithIconEntry(IconFile(1, 1), 3, 1), fiUnknown},
      {"icon entry without data", WithIconEntry(IconFile(1, 1), 8, 0), fiUnknown},
      {"icon entry whose data starts inside the directory", WithIconEntry(IconFile(1, 1), 12, 21), fiUnknown},
      {"icon with more entries than the stream holds", TBytes().U16LE(0).U16LE(1).U16LE(65535).Fill(40), fiUnknown},
      {"targa", Targa(0, 2, 1, 24), fiTGA},
      {"colour-mapped targa", Targa(1, 9, 640, 8), fiTGA},
      {"targa of image type 4", Targa(0, 4, 1, 24), fiUnknown},
      {"targa of width 0", Targa(0, 2, 0, 24), fiUnknown},
      {"targa of depth 15", Targa(0, 2, 1, 15), fiUnknown},
      {"targa with colour-map type 2", Targa(2, 2, 1, 24), fiUnknown},
      {"anymap", TBytes().Text("P6\n# made by hand 12\n3 2\n255\n").Fill(18), fiPXM},
      {"anymap with comments first", TBytes().Text("#a\n#b\r\nP1\t1 1 0"), fiPXM},
      {"anymap of type 7", TBytes().Text("P7 1 1 255").Fill(3), fiUnknown},
      {"anymap of width 0", TBytes().Text("P5 0 1 255 ").Fill(1), fiUnknown},
      {"anymap with a size beyond 32 bits", TBytes().Text("P5 4294967296 1 255 ").Fill(1), fiUnknown},
      {"anymap with only a width", TBytes().Text("P5 7"), fiUnknown},
      {"jpeg 2000 file", TBytes().U32BE(12).U32BE(0x6A502020).U32BE(0x0D0A870A).Fill(20), fiJP2},
      {"jpeg 2000 code stream", TBytes().U16BE(0xFF4F).U16BE(0xFF51).Fill(20), fiJ2K},
      {"avi", TBytes().Text("RIFF").U32LE(100).Text("AVI LIST").Fill(8), fiAVI},
      {"riff that is no avi", TBytes().Text("RIFF").U32LE(100).Text("WEBPVP8 ").Fill(8), fiUnknown},
      {"dcx", test::DcxFile(2), fiDCX},
      {"dcx without pages", TBytes().U32LE(987654321).U32LE(0), fiDCX},
      {"dcx with a page beyond the end", TBytes().U32LE(987654321).U32LE(12).U32LE(5000).U32LE(0).Fill(20),
       fiUnknown},
      {"placeable wmf",
       TBytes().U32LE(0x9AC6CDD7).Fill(18).U16LE(1).U16LE(9).U16LE(0x300).Fill(10).U16LE(0).Fill(8), fiWMF},
      {"wmf", TBytes().U16LE(1).U16LE(9).U16LE(0x300).Fill(10).U16LE(0).Fill(8), fiWMF},
      {"wmf on disk (type 2)", TBytes().U16LE(2).U16LE(9).U16LE(0x300).Fill(10).U16LE(0).Fill(8), fiUnknown},
      {"emf", TBytes().U32LE(1).U32LE(88).Fill(32).Text(" EMF").Fill(60), fiEMF},
      {"psd", TBytes().Text("8BPS").U16BE(1).Fill(6).U16BE(3).U32BE(1).U32BE(1).U16BE(8).U16BE(3).Fill(8), fiPSD},
      {"psd of version 3", TBytes().Text("8BPS").U16BE(3).Fill(6).U16BE(3).U32BE(1).U32BE(1).U16BE(8).U16BE(3),
       fiUnknown},
      {"psd of 25 channels", TBytes().Text("8BPS").U16BE(2).Fill(6).U16BE(25).U32BE(1).U32BE(1).U16BE(8).U16BE(3),
       fiUnknown},
      {"vector objects", TBytes().Text("LMV1").Fill(10), fiLMV},
      {"vector objects of an unknown version", TBytes().Text("LMV9").Fill(10), fiUnknown},
      {"layers", TBytes().Text("LUMORAXLAYERS").U32LE(2).Fill(10), fiLMN},
      {"layers file without layers", TBytes().Text("LUMORAXLAYERS").U32LE(0).Fill(10), fiUnknown},
      {"layers and objects", TBytes().U32LE(21).Text("LUMORAXLAYERS").U32LE(1).Text("LMV1").Fill(10),
       fiLayersAndObjects},
      {"layers and objects pointing beyond the end",
       TBytes().U32LE(2100).Text("LUMORAXLAYERS").U32LE(1).Text("LMV1").Fill(10), fiUnknown},
      {"jpeg behind 149 bytes", TBytes().Fill(149, 'x').Append(jpeg), fiJPEG},
      {"jpeg behind 150 bytes", TBytes().Fill(150, 'x').Append(jpeg), fiUnknown},
      {"empty", {}, fiUnknown},
      // Order: the first test that recognises a stream decides.
      {"pcx header that is also a targa header", PcxThatIsAlsoTarga(129), fiPCX},
      {"that header one byte short of a pcx is a targa", PcxThatIsAlsoTarga(128), fiTGA},
      {"icon directory that is also a targa header", IconThatIsAlsoTarga(0), fiICO},
      {"that header as a broken icon is a targa", IconThatIsAlsoTarga(1), fiTGA},
      {"gif holding a jpeg start", TBytes().Text("GIF89a").Append(jpeg), fiGIF},
      {"png behind a jfif stream header", TBytes().Text("JFIF").Fill(4).U32LE(40).Append(png), fiJPEG},
  };
}

class DetectStreamFormatTest : public ::testing::TestWithParam<TDetectCase> {};

TEST_P(DetectStreamFormatTest, RecognisesTheFormatAtTheStartAndAfterOtherData) {
  const TDetectCase& c = GetParam();
  TMemoryViewStream atStart(c.Bytes);
  EXPECT_EQ(DetectStreamFormat(atStart), c.Expected);
  EXPECT_EQ(atStart.Position(), 0);

  // Detection works from the stream's position: what lies before it does not count.
  const TByteVector embedded = TBytes().Text("prefix!").Append(c.Bytes);
  TMemoryViewStream inside(embedded);
  // Seven is the length of the prefix. Offsets stored in the data, such as those of TIFF
  // directories and DCX pages, count from here, so a test that took them from the start of the
  // stream would look 7 bytes too early.
  inside.SetPosition(7);
  EXPECT_EQ(DetectStreamFormat(inside), c.Expected);
  EXPECT_EQ(inside.Position(), 7);
}

// The generated tests are numbered in table order, so inserting a row renumbers those behind it;
// the printed name is what identifies a case.
INSTANTIATE_TEST_SUITE_P(Signatures, DetectStreamFormatTest, ::testing::ValuesIn(DetectCases()));

TEST(DetectStreamFormat, AnymapTokenLimit) {
  // 501 tokens are read: comments count, so 498 comment lines leave room for the magic and the size.
  const auto anymap = [](int comments) {
    TBytes b;
    for (int i = 0; i < comments; ++i) b.Text("#\n");
    // The magic, the width and the height are the three tokens that must still fit: 498 + 3 = 501.
    // With 499 comments the height would be token 502. The 255 behind it is not needed for
    // recognition.
    TByteVector bytes = b.Text("P5 1 1 255 ").Fill(1);
    TMemoryViewStream stream(bytes);
    return DetectStreamFormat(stream);
  };
  EXPECT_EQ(anymap(498), fiPXM);
  EXPECT_EQ(anymap(499), fiUnknown);
}

TEST(DetectStreamFormat, PositionBeyondTheEndGivesUnknown) {
  const TByteVector png = test::PngFile();
  TMemoryViewStream stream(png);
  stream.SetPosition(1000);
  EXPECT_EQ(DetectStreamFormat(stream), fiUnknown);
  // The position stays beyond the end and is not pulled back to the size.
  EXPECT_EQ(stream.Position(), 1000);
}

// Serves bytes from memory and raises once a read would reach beyond failAt.
class TFailingStream : public TStream {
public:
  TFailingStream(const TByteVector& bytes, std::int64_t failAt) : FData(bytes), FFailAt(failAt) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // The check uses the requested count, not the bytes that exist, so a large request near the
    // end raises even when the data itself ends earlier. The case that must not fail therefore
    // sets its limit at 1 << 20, far above the size of the data.
    if (FData.Position() + count > FFailAt) throw EReadError("device gone");
    return FData.Read(buffer, count);
  }
  std::int64_t Write(const void*, std::int64_t) override { throw EWriteError(); }
  // Seeking keeps working after a failed read, which is what lets detection return to the starting
  // position.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FData.Seek(offset, origin); }
  void SetSize(std::int64_t) override { throw EWriteError(); }

private:
  TMemoryViewStream FData;
  std::int64_t FFailAt;
};

TEST(DetectStreamFormat, AFailingStreamEndsDetectionUndecidedAndKeepsThePosition) {
  // The 292 filler bytes follow the 8-byte TIFF header, so the directory starts at byte 300 of the
  // TIFF and byte 307 of the stream. A limit of 7 + 256 = 263 lets the header through and fails on
  // the directory.
  const TByteVector farDirectory = TBytes().Text("prefix!").Append(Tiff(false, kImageSize, 42, TByteVector(292)));
  struct TCase {
    const char* Name;
    std::int64_t FailAt;
    TIOFormatId Expected;
  };
  for (const TCase& c : std::vector<TCase>{{"never", 1 << 20, fiTIFF},
                                            {"on the first read", 7, fiUnknown},
                                            {"reading the directory", 7 + 256, fiUnknown}}) {
    TFailingStream stream(farDirectory, c.FailAt);
    stream.SetPosition(7);
    // The read error must not leave DetectStreamFormat; it ends as fiUnknown even when the header
    // already looked like a TIFF.
    EXPECT_EQ(DetectStreamFormat(stream), c.Expected) << c.Name;
    EXPECT_EQ(stream.Position(), 7) << c.Name;
  }
}

TEST(DetectStreamFormat, PlugInDetectorsRunInRegistryOrderAfterTheBuiltInTests) {
  test::TRegistrySnapshot snapshot;
  std::vector<std::int64_t> positionsSeen;
  const auto plugIn = [&](TIOFormatId id, std::string signature) {
    auto entry = std::make_unique<TLMFileFormatInfo>();
    entry->TypeId = id;
    entry->ExtensionList = "Z" + std::to_string(id);
    // The signature is copied because the detector outlives the call that builds it. The list of
    // positions is captured by reference, so the detector must not run once this test has ended.
    entry->DetectProc = [&positionsSeen, signature](TStream& stream, TIOFormatId) {
      // Recorded before the read, to show where detection hands over the stream.
      positionsSeen.push_back(stream.Position());
      std::string head(signature.size(), '\0');
      const bool match = stream.Read(head.data(), static_cast<std::int64_t>(head.size())) ==
                             static_cast<std::int64_t>(head.size()) &&
                         head == signature;
      stream.Seek(3, TSeekOrigin::soCurrent);  // a careless plug-in: detection restores the position anyway
      return match;
    };
    AddFileFormat(std::move(entry));
  };
  // Both signatures match ZZZZ, so the registration order decides which id is returned.
  plugIn(6001, "ZZ");
  plugIn(6002, "ZZZZ");

  const auto detect = [](const TByteVector& bytes) {
    const TByteVector embedded = TBytes().Text("pre").Append(bytes);
    TMemoryViewStream stream(embedded);
    stream.SetPosition(3);
    const TIOFormatId id = DetectStreamFormat(stream);
    EXPECT_EQ(stream.Position(), 3);
    return id;
  };
  EXPECT_EQ(detect(TBytes().Text("ZZZZ").Fill(20)), 6001);
  EXPECT_EQ(detect(TBytes().Text("Zq").Fill(20)), fiUnknown);
  // The first stream costs one call, since 6001 accepts it and 6002 is not asked; the second costs
  // two, since both refuse it. The last 3 proves that the position is restored between detectors,
  // because 6001 had moved to 8 by then.
  EXPECT_EQ(positionsSeen, (std::vector<std::int64_t>{3, 3, 3}));
  // Built-in tests come first, including the JPEG scan.
  EXPECT_EQ(detect(TBytes().Text("ZZ").Append(test::JpegFile())), fiJPEG);

  auto throwing = std::make_unique<TLMFileFormatInfo>();
  throwing->TypeId = 6000;
  // The return type has to be spelled out: without a return statement the lambda would be deduced
  // as void. The exception is a plain std::runtime_error, not one of the stream errors.
  throwing->DetectProc = [](TStream&, TIOFormatId) -> bool { throw std::runtime_error("plug-in bug"); };
  // The two earlier detectors would accept ZZZZ, so they have to go before the throwing one can
  // decide the outcome. Its exception then counts as no match.
  RemoveFileFormat(6001);
  RemoveFileFormat(6002);
  AddFileFormat(std::move(throwing));
  EXPECT_EQ(detect(TBytes().Text("ZZZZ").Fill(20)), fiUnknown);
}

TEST(LocateJpegStart, OnlyAtThePositionOrWithin150Positions) {
  struct TCase {
    const char* Name;
    std::size_t Leading;  // bytes before the marker, after the stream position
    bool Scan;
    std::int64_t Expected;  // relative to the stream position when found by a scan
  };
  // A start other than 0 tells the two kinds of result apart: without a scan a hit gives 0, with a
  // scan it gives the place counted from the beginning of the stream, for example 5 + 149 = 154. A
  // miss gives -1 either way.
  const std::int64_t start = 5;
  for (const TCase& c : std::vector<TCase>{{"at the position", 0, false, 0},
                                            {"one byte later without scan", 1, false, -1},
                                            {"at the position with scan", 0, true, start},
                                            {"149 bytes later", 149, true, start + 149},
                                            {"150 bytes later", 150, true, -1}}) {
    // The filler 0x11 cannot be taken for the 0xFF that begins a JPEG marker, so the first
    // possible hit is the appended file.
    const TByteVector bytes = TBytes().Fill(start + c.Leading, 0x11).Append(test::JpegFile());
    TMemoryViewStream stream(bytes);
    stream.SetPosition(start);
    EXPECT_EQ(LocateJpegStart(stream, c.Scan), c.Expected) << c.Name;
    EXPECT_EQ(stream.Position(), start) << c.Name;
  }
  // The two bytes of the start marker with nothing behind them are not enough, even in a scan.
  const TByteVector cutShort = {0xFF, 0xD8};
  TMemoryViewStream stream(cutShort);
  EXPECT_EQ(LocateJpegStart(stream, true), -1);
}

class DetectFileFormatTest : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture for each test, so files written by one test are not seen
  // through the scratch directory object of another.
  std::string Write(const std::string& name, const TByteVector& bytes) {
    const std::string path = FScratch.File(name);
    test::WriteFileBytes(path, bytes);
    return path;
  }
  test::TScratchDir FScratch;
};

TEST_F(DetectFileFormatTest, ContentAndExtensionInTheThreeModes) {
  const TByteVector dng = TiffLE({{256, kShort, 1, 100}, {257, kShort, 1, 50}, {50706, 1, 4, 0x0104}});
  struct TCase {
    const char* Name;
    TByteVector Bytes;
    // Verify returns the extension's format if the content agrees with it or belongs to a close
    // relative: a cursor named .ico gives fiICO, while a PNG named .jpg gives fiUnknown. Fallback
    // trusts the content and turns to the extension when the content says nothing, so the same PNG
    // stays fiPNG and noise named .jpg becomes fiJPEG.
    TIOFormatId ContentOnly, Verify, Fallback;
  };
  // Raw files are the exception to content first: plain TIFF content in a .nef file is fiCameraRaw
  // even in content-only mode. The DNG content is not recognised by itself, so its extension
  // counts in fallback mode alone. An empty file can still get its format from the extension
  // there.
  const std::vector<TCase> cases = {
      {"photo.png", test::PngFile(), fiPNG, fiPNG, fiPNG},
      {"png.jpg", test::PngFile(), fiPNG, fiUnknown, fiPNG},
      {"cursor.ico", IconFile(2, 1), fiCUR, fiICO, fiCUR},
      {"icon.cur", IconFile(1, 1), fiICO, fiCUR, fiICO},
      {"icon.jpg", IconFile(1, 1), fiICO, fiUnknown, fiICO},
      {"noise.jpg", TByteVector(40, 0x11), fiUnknown, fiUnknown, fiJPEG},
      {"noise.xyz", TByteVector(40, 0x11), fiUnknown, fiUnknown, fiUnknown},
      {"png.unknownext", test::PngFile(), fiPNG, fiUnknown, fiPNG},
      {"clip.avi", TBytes().Text("RIFF").U32LE(100).Text("AVI LIST").Fill(8), fiAVI, fiAVI, fiAVI},
      {"clip.bin", TBytes().Text("RIFF").U32LE(100).Text("AVI LIST").Fill(8), fiAVI, fiUnknown, fiAVI},
      {"tiff.nef", TiffLE(kImageSize), fiCameraRaw, fiCameraRaw, fiCameraRaw},
      {"raw.dng", dng, fiUnknown, fiUnknown, fiCameraRaw},
      {"empty.png", {}, fiUnknown, fiUnknown, fiPNG},
  };
  for (const TCase& c : cases) {
    const std::string path = Write(c.Name, c.Bytes);
    EXPECT_EQ(DetectFileFormat(path, TFormatDetectMode::dmContentOnly), c.ContentOnly) << c.Name;
    EXPECT_EQ(DetectFileFormat(path, TFormatDetectMode::dmVerifyExtension), c.Verify) << c.Name;
    EXPECT_EQ(DetectFileFormat(path, TFormatDetectMode::dmFallbackToExtension), c.Fallback) << c.Name;
  }
}

TEST_F(DetectFileFormatTest, NoFileNoFormatInAnyMode) {
  std::filesystem::create_directory(FScratch.Path() / "folder.png");
  const std::string fifo = FScratch.File("pipe.png");  // opening it would wait for a writer
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Three of the four names end in .png, so the extension alone would give fiPNG in fallback mode.
  // The expected fiUnknown shows that the path has to lead to a regular file before its name
  // counts.
  for (const std::string& name : {std::string(), FScratch.File("missing.png"), FScratch.File("folder.png"), fifo}) {
    for (const auto mode : {TFormatDetectMode::dmContentOnly, TFormatDetectMode::dmVerifyExtension,
                            TFormatDetectMode::dmFallbackToExtension}) {
      EXPECT_EQ(DetectFileFormat(name, mode), fiUnknown) << name << ' ' << static_cast<int>(mode);
    }
  }
}

TEST_F(DetectFileFormatTest, APlugInExtensionWinsOverTheContent) {
  test::TRegistrySnapshot snapshot;
  auto entry = std::make_unique<TLMFileFormatInfo>();
  entry->TypeId = 7000;
  // Written without a dot and in capitals, yet it matches the file name's .plg. The entry has no
  // detector, so the extension alone selects it, even in content-only mode and although the bytes
  // are a valid PNG.
  entry->ExtensionList = "PLG";
  AddFileFormat(std::move(entry));
  const std::string path = Write("really-a.plg", test::PngFile());
  EXPECT_EQ(DetectFileFormat(path, TFormatDetectMode::dmContentOnly), 7000);
  EXPECT_EQ(DetectFileFormat(path, TFormatDetectMode::dmVerifyExtension), 7000);
}

TEST_F(DetectFileFormatTest, CountFileFrames) {
  struct TCase {
    const char* Name;
    TByteVector Bytes;
    int Expected;
  };
  // Entries are counted for icons and pages for DCX, while a cursor with two entries still gives
  // 1. The AVI header is recognised but gives 0, the same answer as for content that no test
  // recognises, so 0 does not mean that the format is unknown.
  for (const TCase& c : std::vector<TCase>{{"three.ico", IconFile(1, 3), 3},
                                            {"two.dcx", test::DcxFile(2), 2},
                                            {"one.png", test::PngFile(), 1},
                                            {"cursor.cur", IconFile(2, 2), 1},
                                            {"notanicon.ico", TByteVector(40, 0x11), 0},
                                            {"unknown.xyz", TByteVector(40, 0x11), 0},
                                            {"clip.avi", TBytes().Text("RIFF").U32LE(100).Text("AVI LIST").Fill(8), 0}}) {
    EXPECT_EQ(CountFileFrames(Write(c.Name, c.Bytes)), c.Expected) << c.Name;
  }
  // A missing file is answered with 0, not with an exception.
  EXPECT_EQ(CountFileFrames(FScratch.File("missing.ico")), 0);
}

}  // namespace
}  // namespace lumora
