// The TIFF writer: pages in every compression and photometric read back with their pixels by our
// reader and by libtiff (tiff2rgba, run as a separate program, skipped where it is missing); the
// layout of the structure (header, even positions, sorted entries, the parameters-only block);
// the reconciling of the record with the image; PackBits packets; inserting pages into a chain and
// refusing streams that are no sound little-endian TIFF without touching their bytes; metadata
// that survives the round trip.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>

#include "codecs/jpegexif.h"
#include "codecs/tiffencode.h"
#include "codecs/tiffilt.h"
#include "codecs/tiflzw.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmexifblock.h"
#include "io/lmioparams.h"
#include "io/lmmakernote.h"
#include "io/lmprogress.h"
#include "io/lmtiffifdreader.h"
#include "io/lmtifftags.h"
#include "platform/bytereader.h"
#include "platform/streams.h"
#include "tests/codecs/tifftesting.h"
#include "tests/support/peertools.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TLMPixelFormat;

// TiffCompression of the record.
enum : std::uint8_t { kNone = 0, kHuffman, kGroup3, kGroup3TwoD, kGroup4, kLzw, kOldJpeg, kJpeg, kPackBits, kZip };

// The first page's directory of a written file.
struct TDirectory {
  // The header is dereferenced unchecked, so the bytes must begin with a readable TIFF header. A
  // missing directory is no error here: Reader.Loaded() tells whether index was found.
  explicit TDirectory(const std::vector<std::uint8_t>& bytes, int index = 0)
      : Stream(bytes.data(), static_cast<std::int64_t>(bytes.size())), Header(*ReadTiffHeader(Stream, 0)),
        Reader(Stream, Header, 0) {
    Pages = Reader.LoadDirectory(Header.FirstOffset, index);
  }
  // Members are constructed in declaration order and Reader is built from Stream and Header, so it
  // has to stay below both.
  TMemoryViewStream Stream;
  TLMTIFFHeader Header;
  TLMTIFFIFDReader Reader;
  int Pages = 0;
};

// The bytes of a written file, with the record as the writer left it. The writer changes the
// record to suit the image, and the reconciling test compares that outcome.
struct TWritten {
  std::vector<std::uint8_t> Bytes;
  std::unique_ptr<TIOParams> Params = std::make_unique<TIOParams>();
};

// Writes image as a new one-page file. The setup fills the record before the write; an empty one
// leaves the defaults. Failures are reported with EXPECT, so the caller still gets whatever was
// written.
TWritten write_page(const TLMBitmap& image, const TParamsSetup& setup) {
  TWritten written;
  if (setup) setup(*written.Params);
  TMemoryStream stream;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  // The false asks for a new file, not an insertion. The result is the number of pages the stream
  // then holds, and 0 on failure.
  EXPECT_EQ(WriteTiffStream(stream, false, &image, progress, *written.Params), 1);
  EXPECT_FALSE(aborting.load()) << progress.Failure().Text();
  written.Bytes.assign(stream.Bytes().begin(), stream.Bytes().end());
  return written;
}

// libtiff's own decode of a file: tiff2rgba's uncompressed RGBA output, read back here.
std::optional<TPeerImage> libtiff_rgba(const std::vector<std::uint8_t>& bytes, std::string& errors) {
  const TScratchDir scratch;
  WriteFileBytes(scratch.Path() / "in.tif", bytes);
  // With -c none the output is uncompressed, so reading it back with our own reader does not
  // depend on the decompressor under test.
  const TProgramRun run = RunProgram({"tiff2rgba", "-c", "none", scratch.File("in.tif"), scratch.File("out.tif")});
  errors = run.Errors;
  // A failed run leaves its messages in errors for the caller to print. A file that our reader
  // can't read also gives no image.
  if (run.ExitCode != 0) return std::nullopt;
  const TCodecRead read = ReadTiff(ReadFileBytes(scratch.Path() / "out.tif"));
  if (read.Aborting) return std::nullopt;
  return RgbaOf(*read.Bitmap);
}

// JPEG's cases: shading without the pattern's fine detail, which JPEG keeps within a few levels.
void smooth(TLMBitmap& image) {
  // On the 67 by 41 test image the channels reach 198, 200 and 206. None wraps past 255, which
  // would make a hard edge that JPEG blurs beyond the tolerance.
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      image.SetPixels(x, y, CreateRGB(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                                      static_cast<std::uint8_t>(100 + x + y)));
}

// tiff2rgba hands out colours multiplied by alpha.
TPeerImage premultiplied(TPeerImage image) {
  // Adding 127 before dividing by 255 rounds to the nearest value: colour 200 at alpha 128 gives
  // 25727 / 255 = 100. Alpha 255 leaves the colour as it is, and alpha 0 makes it 0. The alpha
  // sample itself is not changed.
  for (std::size_t i = 0; i + 3 < image.Samples.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c)
      image.Samples[i + c] = static_cast<std::uint8_t>((image.Samples[i + c] * image.Samples[i + 3] + 127) / 255);
  return image;
}

// One row of the table below, filled by position, so new fields belong at the end. Samples and
// Bits are what the record asks for, not what the page gets: the gray LZW row asks for 3 samples
// and the writer reduces that to 1.
struct TPageCase {
  const char* Name;
  TLMPixelFormat Format;
  std::uint8_t Compression;
  int Samples = 3, Bits = 8;
  int Tolerance = 0;  // JPEG's loss
  bool Alpha = false;
  int FillOrder = 1;
  bool LibtiffColours = true;  // libtiff's CMYK conversion is not ours: decoding is checked only
};

TEST(TiffWriter, EveryCompressionAndPhotometricReadsBackThroughOurReaderAndLibtiff) {
  const TPageCase cases[] = {
      {"1-bit none", lm1g, kNone, 1, 1},
      {"1-bit LZW", lm1g, kLzw, 1, 1},
      {"1-bit PackBits", lm1g, kPackBits, 1, 1},
      {"1-bit Deflate", lm1g, kZip, 1, 1},
      {"1-bit modified Huffman", lm1g, kHuffman, 1, 1},
      {"1-bit Group 3", lm1g, kGroup3, 1, 1},
      {"1-bit Group 3 2-D", lm1g, kGroup3TwoD, 1, 1},
      {"1-bit Group 4", lm1g, kGroup4, 1, 1},
      {"1-bit Group 4, fill order 2", lm1g, kGroup4, 1, 1, 0, false, 2},
      {"1-bit Group 3 2-D, fill order 2", lm1g, kGroup3TwoD, 1, 1, 0, false, 2},
      {"gray none", lm8g, kNone},
      {"gray LZW", lm8g, kLzw},
      {"16-bit gray Deflate", lm16g, kZip},
      {"palette none", lm8p, kNone, 1, 8},
      {"palette LZW", lm8p, kLzw, 1, 8},
      {"palette PackBits", lm8p, kPackBits, 1, 8},
      {"RGB none", lm24RGB, kNone},
      {"RGB LZW", lm24RGB, kLzw},
      {"RGB PackBits", lm24RGB, kPackBits},
      {"RGB Deflate", lm24RGB, kZip},
      {"RGBA none", lm24RGB, kNone, 3, 8, 0, true},
      {"RGBA LZW", lm24RGB, kLzw, 3, 8, 0, true},
      {"RGBA PackBits", lm24RGB, kPackBits, 3, 8, 0, true},
      {"48-bit LZW", lmRGB48, kLzw},
      {"48-bit none", lmRGB48, kNone},
      {"CMYK none", lmCMYK, kNone, 4, 8, 0, false, 1, false},
      {"CMYK LZW", lmCMYK, kLzw, 4, 8, 0, false, 1, false},
      {"RGB JPEG", lm24RGB, kJpeg, 3, 8, 40},
      {"RGB old-style JPEG", lm24RGB, kOldJpeg, 3, 8, 40},
      {"gray JPEG", lm8g, kJpeg, 1, 8, 40},
  };
  // Looked up once. Without the tool the loop still checks our own reader.
  const bool peer = ProgramAvailable("tiff2rgba");
  for (const TPageCase& page : cases) {
    // A width of 67 is no multiple of 8, so a 1-bit row ends within its ninth byte, with 3 of the
    // 8 bits used.
    auto image = PatternImage(page.Format, 67, 41);
    // Both changes have to come before the write, as the expected colours are taken from the same
    // image afterwards.
    if (page.Tolerance > 0) smooth(*image);
    if (page.Alpha) AddAlphaRamp(*image);
    const TWritten written = write_page(*image, [&](TIOParams& p) {
      p.TiffCompression = page.Compression;
      p.SamplesPerPixel = page.Samples;
      p.BitsPerSample = page.Bits;
      p.TiffFillOrder = page.FillOrder;
      p.TiffStripCount = 3;
    });
    const TPeerImage want = RgbaOf(*image);
    const TCodecRead read = ReadTiff(written.Bytes);
    // ASSERT, because the bitmap is dereferenced next.
    ASSERT_FALSE(read.Aborting) << page.Name << ": " << read.Failure.Text();
    const TRgbaDifference ours = CompareRgba(RgbaOf(*read.Bitmap), want);
    EXPECT_FALSE(ours.SizeMismatch) << page.Name;
    EXPECT_LE(ours.Color, page.Tolerance) << page.Name << ": " << ours.First;
    // Alpha gets no tolerance, not even for JPEG. For images without alpha this also shows that
    // they read back as opaque as they were.
    EXPECT_EQ(ours.Alpha, 0) << page.Name << ": " << ours.First;
    if (!peer) continue;
    std::string errors;
    const auto theirs = libtiff_rgba(written.Bytes, errors);
    ASSERT_TRUE(theirs) << page.Name << ": " << errors;
    // For CMYK it is enough that libtiff decoded the file without an error.
    if (!page.LibtiffColours) continue;
    const TRgbaDifference difference = CompareRgba(*theirs, page.Alpha ? premultiplied(want) : want);
    // Reducing 16 bits to 8 and multiplying by alpha both round, and libtiff may round the other
    // way, so one level of difference is allowed.
    const bool rounds = page.Format == lmRGB48 || page.Format == lm16g || page.Alpha;
    EXPECT_LE(difference.Color, page.Tolerance + (rounds ? 1 : 0))
        << page.Name << ": " << difference.First;
    EXPECT_EQ(difference.Alpha, 0) << page.Name << ": " << difference.First;
  }
  // Skipping comes after the loop, so that the checks with our own reader have run by then.
  if (!peer) GTEST_SKIP() << "tiff2rgba missing: only our reader checked";
}

// The CCITT coders scan rows 64 bits at a time: runs that begin and end on either side of those
// words, rows of one colour, single pixels and a last pixel of its own, on a row whose width is no
// multiple of 8, read back bit for bit by our reader and by libtiff.
TEST(TiffWriter, CcittRunsAcrossTheCodersWordsReadBack) {
  // 517 = 8 * 64 + 5: eight full words, then a last one with 5 pixels, which is also a partly used
  // byte.
  const int width = 517;
  const auto set = [](int x, int y) {
    switch (y) {
      case 0: return false;
      case 1: return true;
      // Pixels 63 and 64 lie on either side of the first word border. The run 127 to 199 starts on
      // the last pixel of one word, covers the next one whole and ends inside a third. Pixel 516
      // is a run of its own at the row's end.
      case 2: return (x >= 63 && x < 65) || (x >= 127 && x < 200) || x == width - 1;
      // Each run is one pixel long, the densest row the coders can get.
      case 3: return x % 2 == 1;
      // Runs that begin and end exactly on word borders: 0 to 63, 128 to 191, and 256 to the end
      // of the row.
      case 4: return x < 64 || (x >= 128 && x < 192) || x >= 256;
      // The pattern repeats after 9 pixels: pixel 0 is set, then 7 to 9, 16 to 18 and so on. As 9
      // does not divide 64, the runs of three fall on different places in successive words.
      case 5: return (x * x * 7 + x / 3) % 3 == 0;
      default: return x >= 7 && x < 68;  // past the 57 bits the word from pixel 7 holds
    }
  };
  TLMBitmap image(width, 7, lm1g);
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < width; ++x) image.SetPixelsBW(x, y, set(x, y));
  const TPeerImage want = RgbaOf(image);
  const bool peer = ProgramAvailable("tiff2rgba");
  // Group 4 comes twice, the second time with fill order 2, where the bits of each byte are stored
  // in reverse.
  for (const std::pair<std::uint8_t, int> coding : {std::pair{kHuffman, 1}, {kGroup3, 1}, {kGroup3TwoD, 1}, {kGroup4, 1}, {kGroup4, 2}}) {
    const auto [compression, fillOrder] = coding;
    const TWritten written = write_page(image, [&](TIOParams& p) {
      p.TiffCompression = coding.first;
      p.SamplesPerPixel = 1;
      p.BitsPerSample = 1;
      p.TiffFillOrder = coding.second;
      p.TiffStripCount = 2;
    });
    ASSERT_EQ(written.Params->TiffCompression, compression);
    const TCodecRead read = ReadTiff(written.Bytes);
    ASSERT_FALSE(read.Aborting) << int{compression} << ": " << read.Failure.Text();
    // These codings lose nothing, so the colours must match exactly.
    EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), want).Color, 0) << int{compression} << " fill order " << fillOrder;
    if (!peer) continue;
    std::string errors;
    const auto theirs = libtiff_rgba(written.Bytes, errors);
    ASSERT_TRUE(theirs) << int{compression} << ": " << errors;
    EXPECT_EQ(CompareRgba(*theirs, want).Color, 0) << int{compression} << " fill order " << fillOrder << ", libtiff";
  }
  if (!peer) GTEST_SKIP() << "tiff2rgba missing: only our reader checked";
}

TEST(TiffWriter, NewFileHasItsDirectoryLastAtAnEvenPositionWithSortedEntries) {
  auto image = PatternImage(lm24RGB, 33, 20);
  const TWritten written = write_page(*image, [](TIOParams& p) {
    p.TiffPageName = "odd";  // 3 characters: inline
    // 29 characters and the closing zero take 30 bytes, too many for the entry's 4-byte value
    // field, so the text lies out of line.
    p.TiffDocumentName = "a document name of odd length";
    p.TiffPageNumber = 2;
    // A count of -1 means unknown. The page number tag is still written, as the number is known,
    // and -1 becomes 65535 in 16 bits.
    p.TiffPageCount = -1;
  });
  const std::vector<std::uint8_t>& b = written.Bytes;
  ASSERT_GE(b.size(), 8u);
  EXPECT_EQ(b[0], 'I');
  EXPECT_EQ(b[1], 'I');
  EXPECT_EQ(LoadU16LE(&b[2]), 42);
  // Bytes 4 to 7 of the header hold the position of the first directory.
  const std::uint32_t at = LoadU32LE(&b[4]);
  EXPECT_EQ(at % 2, 0u);
  const std::uint16_t count = LoadU16LE(&b[at]);
  // A directory is a 2-byte count, 12 bytes per entry and a 4-byte pointer to the next one. With
  // 20 entries that is 2 + 240 + 4 = 246 bytes, which must end where the file ends.
  ASSERT_EQ(at + 2 + 12u * count + 4, b.size()) << "the directory is the last thing written";
  // A zero pointer ends the chain.
  EXPECT_EQ(LoadU32LE(&b[at + 2 + 12u * count]), 0u);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = &b[at + 2 + 12u * i];
    if (i > 0) {
      // The entry before lies 12 bytes back. The comparison is strict, so a tag written twice
      // fails as well.
      EXPECT_LT(LoadU16LE(entry - 12), LoadU16LE(entry));
    }
    // The type's size times the count, in 64 bits so that a large count can't overflow. Up to 4
    // bytes the value stands in the entry; above that the field holds a position, and TIFF wants
    // that even.
    const std::uint64_t size = std::uint64_t(TiffTypeSize(LoadU16LE(entry + 2))) * LoadU32LE(entry + 4);
    if (size > 4) {
      EXPECT_EQ(LoadU32LE(entry + 8) % 2, 0u) << "tag " << LoadU16LE(entry);
    }
  }
  const TDirectory dir(b);
  EXPECT_EQ(dir.Reader.Integers(tifftag::kPageNumber), (std::vector<std::int64_t>{2, 65535}));
  EXPECT_EQ(dir.Reader.String(tifftag::kDocumentName), "a document name of odd length");
  EXPECT_EQ(dir.Reader.Integer(tifftag::kResolutionUnit, 0, 0), 2);
  // The fallback is -1, so that a missing tag does not pass for the wanted 0.
  EXPECT_EQ(dir.Reader.Integer(tifftag::kNewSubfileType, 0, -1), 0);

  // With number and count both -1 there is nothing to state, and the tag is left out.
  const TWritten noPage = write_page(*image, [](TIOParams& p) { p.TiffPageNumber = p.TiffPageCount = -1; });
  EXPECT_FALSE(TDirectory(noPage.Bytes).Reader.HasTag(tifftag::kPageNumber));
}

// The reconciling rules: what the record says after the write and what the directory holds.
TEST(TiffWriter, ReconcilesTheRecordWithTheImage) {
  // The fields up to Alpha are the input. The four Want fields are the record after the write, and
  // the rest is the directory. The two can differ: for 1-bit Group 4 the record says photometric 1
  // and the tag 0, and for Group 4 asked of a colour image the record keeps kGroup4 while the tag
  // says 1, uncompressed.
  struct TCase {
    const char* Name;
    TLMPixelFormat Format;
    int Samples, Bits;
    std::uint8_t Compression;
    bool Gray = false;
    bool Alpha = false;
    // Expected record afterwards and directory.
    int WantSamples, WantBits, WantPhotometric;
    std::uint8_t WantCompression;
    std::uint16_t Photometric, Compression16;
    int SamplesTag;
    bool ColorMap, Predictor;
  };
  // As an example, "RGB with LZW" asks for 3 samples of 8 bits. The record ends with photometric 2
  // and kLzw, the directory with photometric 2, compression 5 and 3 samples, without a colour map
  // but with a predictor. The two alpha rows show that PackBits keeps alpha as a fourth sample,
  // while Deflate drops it.
  const TCase cases[] = {
      {"colour with 1 sample and JPEG: palette, uncompressed", lm24RGB, 1, 8, kJpeg, false, false, 1, 8, 3, kNone, 3, 1,
       1, true, false},
      {"colour with 1 sample of 4 bits", lm24RGB, 1, 4, kNone, false, false, 1, 4, 3, kNone, 3, 1, 1, true, false},
      {"gray colour image with 1 sample", lm24RGB, 1, 8, kNone, true, false, 1, 8, 1, kNone, 1, 1, 1, false, false},
      {"palette keeps LZW, never the predictor", lm24RGB, 1, 8, kLzw, false, false, 1, 8, 3, kLzw, 3, 5, 1, true,
       false},
      {"RGB with LZW gets the predictor", lm24RGB, 3, 8, kLzw, false, false, 3, 8, 2, kLzw, 2, 5, 3, false, true},
      {"gray with LZW never gets the predictor", lm8g, 3, 8, kLzw, false, false, 1, 8, 1, kLzw, 1, 5, 1, false, false},
      {"alpha with PackBits: 4 samples", lm24RGB, 3, 8, kPackBits, false, true, 3, 8, 2, kPackBits, 2, 32773, 4, false,
       false},
      {"alpha with Deflate: 3 samples", lm24RGB, 3, 8, kZip, false, true, 3, 8, 2, kZip, 2, 32946, 3, false, false},
      {"Group 4 asked for colour: uncompressed", lm24RGB, 3, 8, kGroup4, false, false, 3, 8, 2, kGroup4, 2, 1, 3, false,
       false},
      {"1-bit with Group 4", lm1g, 1, 1, kGroup4, false, false, 1, 1, 1, kGroup4, 0, 4, 1, false, false},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TLMBitmap> image = PatternImage(c.Format, 40, 10);
    // Equal channels in each pixel make the image gray in content though its format is colour, so
    // one sample is enough and no palette is made. The highest value is 39 * 6 = 234, so nothing
    // wraps.
    if (c.Gray)
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 40; ++x) image->SetPixels24(x, y, CreateRGB(static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(x * 6)));
    if (c.Alpha) AddAlphaRamp(*image);
    const TWritten w = write_page(*image, [&](TIOParams& p) {
      p.SamplesPerPixel = c.Samples;
      p.BitsPerSample = c.Bits;
      p.TiffCompression = c.Compression;
    });
    EXPECT_EQ(w.Params->SamplesPerPixel, c.WantSamples) << c.Name;
    EXPECT_EQ(w.Params->BitsPerSample, c.WantBits) << c.Name;
    EXPECT_EQ(w.Params->TiffPhotometric, c.WantPhotometric) << c.Name;
    EXPECT_EQ(w.Params->TiffCompression, c.WantCompression) << c.Name;
    const TDirectory dir(w.Bytes);
    // The fallback of -1 matches no expected value, so a missing tag fails here.
    EXPECT_EQ(dir.Reader.Integer(tifftag::kPhotometric, 0, -1), c.Photometric) << c.Name;
    EXPECT_EQ(dir.Reader.Integer(tifftag::kCompression, 0, -1), c.Compression16) << c.Name;
    EXPECT_EQ(dir.Reader.Integer(tifftag::kSamplesPerPixel, 0, -1), c.SamplesTag) << c.Name;
    EXPECT_EQ(dir.Reader.HasTag(tifftag::kColorMap), c.ColorMap) << c.Name;
    EXPECT_EQ(dir.Reader.HasTag(tifftag::kPredictor), c.Predictor) << c.Name;
    if (c.ColorMap) {
      // Red, green and blue tables of 2^bits values each: 3 << 8 = 768 for 8 bits, 3 << 4 = 48 for
      // 4 bits.
      EXPECT_EQ(dir.Reader.EntryCount(tifftag::kColorMap), 3u << c.WantBits) << c.Name;
    }
    if (c.SamplesTag == 4 && c.Alpha) {
      // 2 is TIFF's code for alpha that is not multiplied into the colours.
      EXPECT_EQ(dir.Reader.Integer(tifftag::kExtraSamples, 0, -1), 2) << c.Name;
    }
    // Fax readers look for these tags, so a Group 4 page has to state them all.
    if (c.Compression16 == 4) {
      for (const std::uint16_t tag : {tifftag::kFillOrder, tifftag::kPlanarConfig, tifftag::kCleanFaxData,
                                      tifftag::kT4Options, tifftag::kT6Options})
        EXPECT_TRUE(dir.Reader.HasTag(tag)) << c.Name << " " << tag;
    }
    // Every page states one row length and its strips hold exactly that many bytes uncompressed.
    if (c.Compression16 == 1) {
      // Bits per row rounded up to whole bytes. For 3 samples of 8 bits that is (960 + 7) / 8 =
      // 120 bytes, so 1200 for the ten rows; for the 4-bit palette it is 20 bytes, so 200. The
      // first depth stands for all samples.
      const std::int64_t rowBytes = (40 * dir.Reader.Integer(tifftag::kBitsPerSample, 0, 0) * c.SamplesTag + 7) / 8;
      std::int64_t total = 0;
      for (const std::int64_t n : dir.Reader.Integers(tifftag::kStripByteCounts)) total += n;
      EXPECT_EQ(total, rowBytes * 10) << c.Name;
    }
  }
}

// Whatever the record asks for, the directory describes the rows as written: every combination
// of photometric, samples and depth gives a page that reads back at its size, uncompressed strips
// holding exactly the rows the directory states.
TEST(TiffWriter, EveryRecordCombinationGivesAConsistentPage) {
  // 5 formats, 8 photometrics, 5 sample counts and 6 depths make 1200 pages, so the image is kept
  // tiny. Many combinations make no sense as a TIFF, such as 5 samples of a 1-bit image. The
  // writer has to settle on something consistent and may not fail.
  for (const TLMPixelFormat format : {lm24RGB, lm8p, lm1g, lm8g, lmCMYK}) {
    for (int photometric = 0; photometric <= 7; ++photometric) {
      for (const int samples : {1, 2, 3, 4, 5}) {
        for (const int bits : {1, 2, 4, 8, 12, 16}) {
          const auto image = PatternImage(format, 13, 5);
          // The compression is left at the record's default. The byte count below relies on that
          // being uncompressed.
          const TWritten w = write_page(*image, [&](TIOParams& p) {
            p.TiffPhotometric = static_cast<std::uint8_t>(photometric);
            p.SamplesPerPixel = samples;
            p.BitsPerSample = bits;
          });
          // Names the combination in each message, as the loops give no other hint which one
          // failed.
          const std::string what = "format " + std::to_string(static_cast<int>(format)) + ", P " +
                                   std::to_string(photometric) + ", S " + std::to_string(samples) + ", B " +
                                   std::to_string(bits);
          const TCodecRead read = ReadTiff(w.Bytes);
          ASSERT_FALSE(read.Aborting) << what << ": " << read.Failure.Text();
          EXPECT_EQ(read.Bitmap->Width(), 13) << what;
          const TDirectory dir(w.Bytes);
          const std::int64_t samplesTag = dir.Reader.Integer(tifftag::kSamplesPerPixel, 0, 0);
          // The depth tag must have one value per sample, or a reader would misjudge the row
          // length.
          EXPECT_EQ(static_cast<std::int64_t>(dir.Reader.EntryCount(tifftag::kBitsPerSample)), samplesTag) << what;
          // 13 pixels make the rounding count: one sample of 1 bit needs 13 bits, so 2 bytes, and
          // one of 4 bits needs 52 bits, so 7 bytes. A writer that packs rows without padding
          // would fail here.
          const std::int64_t rowBytes = (13 * dir.Reader.Integer(tifftag::kBitsPerSample, 0, 0) * samplesTag + 7) / 8;
          std::int64_t total = 0;
          for (const std::int64_t n : dir.Reader.Integers(tifftag::kStripByteCounts)) total += n;
          EXPECT_EQ(total, rowBytes * 5) << what;
        }
      }
    }
  }
}

// The record's LZW procedure is used when set (one code stream per strip, ended by a call without
// data); without one, nor a global one, the page is uncompressed.
TEST(TiffWriter, LzwGoesThroughTheRecordsProcedureOrTheGlobalHook) {
  auto image = PatternImage(lm24RGB, 30, 20);
  // Calls with data and calls without it are counted apart.
  int rows = 0, ends = 0;
  const TWritten own = write_page(*image, [&](TIOParams& p) {
    p.TiffCompression = kLzw;
    p.TiffStripCount = 4;
    // Counts the call, then hands it on to the real encoder. The state has to be passed through as
    // it came, since it carries the code stream from one row to the next until the empty call ends
    // the strip.
    p.TiffLzwCompress = [&](std::span<const std::uint8_t> data, TStream& stream, std::unique_ptr<TLMTiffLzwState>& state) {
      (data.empty() ? ends : rows)++;
      TiffLzwEncode(data, stream, state);
    };
  });
  // One call for each of the 20 rows, then one closing call for each of the 4 strips of 5 rows.
  EXPECT_EQ(rows, 20);
  EXPECT_EQ(ends, 4);
  // First describes the first difference found, so an empty text means that the images are equal.
  EXPECT_EQ(CompareRgba(RgbaOf(*ReadTiff(own.Bytes).Bitmap), RgbaOf(*image)).First, "");

  // Takes the process-wide procedure out and leaves null in its place. The record's own is cleared
  // below too, so that neither can step in.
  TLMTiffLzwEncodeProc global = std::exchange(GlobalSettings().TiffLzwCompress, nullptr);
  const TWritten none = write_page(*image, [](TIOParams& p) {
    p.TiffCompression = kLzw;
    p.TiffLzwCompress = nullptr;
  });
  // Put back before the checks, so that the tests that follow find LZW again whatever happens
  // here.
  GlobalSettings().TiffLzwCompress = std::move(global);
  const TDirectory dir(none.Bytes);
  EXPECT_EQ(dir.Reader.Integer(tifftag::kCompression, 0, 0), 1);
  // The predictor prepares rows for LZW. Stated on an uncompressed page, it would make readers add
  // up samples that were never differenced.
  EXPECT_FALSE(dir.Reader.HasTag(tifftag::kPredictor));
}

TEST(TiffWriter, StripCountAndAutomaticStrips) {
  auto image = PatternImage(lm24RGB, 50, 37);
  const TDirectory three(write_page(*image, [](TIOParams& p) { p.TiffStripCount = 3; }).Bytes);
  // The strip count is a wish: 37 / 3 rounds down to 12 rows per strip, which takes four strips of
  // 12, 12, 12 and 1 rows.
  EXPECT_EQ(three.Reader.Integer(tifftag::kRowsPerStrip, 0, 0), 12);
  EXPECT_EQ(three.Reader.EntryCount(tifftag::kStripOffsets), 4u);
  EXPECT_EQ(three.Reader.EntryCount(tifftag::kStripByteCounts), 4u);
  const TDirectory beyond(write_page(*image, [](TIOParams& p) { p.TiffStripCount = 1000; }).Bytes);
  // 37 / 1000 would be 0 rows, so the writer holds the value at 1 and gets a strip per row.
  EXPECT_EQ(beyond.Reader.Integer(tifftag::kRowsPerStrip, 0, 0), 1);
  // Without a wish this small image, 37 rows of 150 bytes, goes into a single strip.
  const TDirectory automatic(write_page(*image, {}).Bytes);
  EXPECT_EQ(automatic.Reader.Integer(tifftag::kRowsPerStrip, 0, 0), 37);
  EXPECT_EQ(automatic.Reader.EntryCount(tifftag::kStripOffsets), 1u);
}

TEST(TiffWriter, PackBitsPackets) {
  std::vector<std::uint8_t> out;
  PackBitsRow(std::vector<std::uint8_t>(200, 7), out);
  // A header byte h above 128 repeats the next byte 257 - h times. 0x81 = 129 gives 128, the
  // longest run a packet can hold, and 0xB9 = 185 gives the remaining 72.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x81, 7, 0xB9, 7}));
  out.clear();
  PackBitsRow(std::vector<std::uint8_t>{'A', 'A', 'B'}, out);
  // A header below 128 is followed by that many bytes plus one, as they are. The pair of A's stays
  // in the literal packet: a run packet of its own would save nothing.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{2, 'A', 'A', 'B'}));
  out.clear();
  PackBitsRow(std::vector<std::uint8_t>{1, 2, 3, 3, 3, 3, 4}, out);
  // Header 1 brings the two literals 1 and 2, 0xFD = 253 repeats the 3 four times, and header 0
  // brings the single 4.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 1, 2, 0xFD, 3, 0, 4}));
}

// ---- append mode ---------------------------------------------------------------------------------

// Pages of distinct widths, so that their order shows.
std::vector<std::uint8_t> pages_file(std::initializer_list<int> widths) {
  // The first page starts a new file and the later ones are added in append mode. The results are
  // not checked here; the tests that use the file would show a wrong chain.
  TMemoryStream stream;
  bool first = true;
  for (const int width : widths) {
    auto image = PatternImage(lm8g, width, 3);
    TIOParams params;
    // An index beyond the last page puts the page at the end, so the file keeps the order of
    // widths.
    params.TiffImageIndex = 1000;
    std::atomic<bool> aborting{false};
    TProgressRec progress(aborting);
    stream.SetPosition(0);
    WriteTiffStream(stream, !first, image.get(), progress, params);
    first = false;
  }
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

std::vector<int> page_widths(const std::vector<std::uint8_t>& bytes) {
  std::vector<int> widths;
  // Opens directory 0, 1, 2 and so on, from the file's start each time, until an index finds none.
  // That end is the normal way out of the loop.
  for (int i = 0;; ++i) {
    const TDirectory dir(bytes, i);
    if (!dir.Reader.Loaded()) return widths;
    widths.push_back(static_cast<int>(dir.Reader.Integer(tifftag::kImageWidth, 0, 0)));
  }
}

TEST(TiffWriter, AppendModeInsertsThePageAtTheIndex) {
  struct TCase {
    int Index;
    std::vector<int> Want;
  };
  // Index 1 links the new page between two others, and index 0 makes it the first, so the header
  // has to point to it. Index 3 equals the number of pages and 5 lies beyond it; both add the page
  // at the end.
  for (const TCase& c : {TCase{1, {10, 40, 20, 30}}, TCase{0, {40, 10, 20, 30}}, TCase{5, {10, 20, 30, 40}},
                         TCase{3, {10, 20, 30, 40}}}) {
    std::vector<std::uint8_t> bytes = pages_file({10, 20, 30});
    TMemoryStream stream;
    stream.WriteBuffer(bytes);
    stream.SetPosition(0);
    auto image = PatternImage(lm24RGB, 40, 3);
    TIOParams params;
    params.TiffImageIndex = c.Index;
    std::atomic<bool> aborting{false};
    TProgressRec progress(aborting);
    // The result counts the three old pages and the new one.
    EXPECT_EQ(WriteTiffStream(stream, true, image.get(), progress, params), 4) << c.Index;
    const std::vector<std::uint8_t> result(stream.Bytes().begin(), stream.Bytes().end());
    EXPECT_EQ(page_widths(result), c.Want) << c.Index;
    // The write has moved the stream, so it is set back before the pages are counted.
    stream.SetPosition(0);
    EXPECT_EQ(CountTiffPages(stream), 4);
    // The tool is optional. The checks above have run for this index already.
    if (!ProgramAvailable("tiffinfo")) continue;
    const TScratchDir scratch;
    WriteFileBytes(scratch.Path() / "pages.tif", result);
    const TProgramRun info = RunProgram({"tiffinfo", scratch.File("pages.tif")});
    EXPECT_EQ(info.ExitCode, 0) << info.Errors;
    std::string widths;
    // Collects the widths in the order tiffinfo prints the pages. The label is 13 characters long
    // and the 2 characters after it are the number, so this works for two-digit widths, as used
    // here.
    for (std::size_t at = info.Output.find("Image Width: "); at != std::string::npos;
         at = info.Output.find("Image Width: ", at + 1))
      widths += info.Output.substr(at + 13, 2) + " ";
    std::string want;
    for (const int w : c.Want) want += std::to_string(w) + " ";
    EXPECT_EQ(widths, want) << c.Index;
  }
}

TEST(TiffWriter, AppendModeRefusesStreamsThatAreNoSoundLittleEndianTiffAndLeavesThemAlone) {
  std::vector<std::uint8_t> loop = pages_file({10, 20});
  {  // the second page's next offset points back at the first page
    const std::uint32_t first = LoadU32LE(&loop[4]);
    const TDirectory second(loop, 1);
    (void)second;
    const std::uint32_t firstCount = LoadU16LE(&loop[first]);
    // The pointer to the next directory follows the entries: 2 bytes of count and 12 per entry
    // after the directory's start. With 10 entries it lies 122 bytes in.
    const std::uint32_t secondAt = LoadU32LE(&loop[first + 2 + 12 * firstCount]);
    const std::uint32_t secondCount = LoadU16LE(&loop[secondAt]);
    // Following the chain now leads from the second page to the first again, so a writer that just
    // looks for the end would not stop.
    StoreU32LE(&loop[secondAt + 2 + 12 * secondCount], first);
  }
  std::vector<std::uint8_t> outside = pages_file({10});
  // The same pointer in a one-page file, set to a position about 2 GB in, far behind the last
  // byte.
  StoreU32LE(&outside[LoadU32LE(&outside[4]) + 2 + 12 * LoadU16LE(&outside[LoadU32LE(&outside[4])])], 0x7FFFFFF0);
  // The default page is 4 by 2 pixels of 8 bits, so the 8 bytes fill its one strip. That leaves
  // the byte order as the reason to refuse it.
  std::vector<std::uint8_t> bigEndian = TiffFile({TTiffPage{.Chunks = {{1, 2, 3, 4, 5, 6, 7, 8}}}}, true);
  std::vector<std::uint8_t> countOutside = pages_file({10});
  // 65535 entries would take 786420 bytes, much more than this file has.
  StoreU16LE(&countOutside[LoadU32LE(&countOutside[4])], 0xFFFF);
  const std::vector<std::uint8_t> notTiff = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  // The empty stream belongs in this list: append mode refuses it and does not start a new file.
  for (const auto& [name, bytes] : std::initializer_list<std::pair<const char*, std::vector<std::uint8_t>>>{
           {"a loop", loop}, {"a pointer outside", outside}, {"big-endian", bigEndian},
           {"an entry count beyond the end", countOutside}, {"not TIFF", notTiff}, {"empty", {}}}) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes);
    stream.SetPosition(0);
    auto image = PatternImage(lm24RGB, 8, 3);
    TIOParams params;
    params.TiffImageIndex = 1000;
    std::atomic<bool> aborting{false};
    TProgressRec progress(aborting);
    EXPECT_EQ(WriteTiffStream(stream, true, image.get(), progress, params), 0) << name;
    // The flag was false before, so here the writer itself has raised it, and a caller can tell
    // refusal from success by either sign.
    EXPECT_TRUE(aborting.load()) << name;
    // Compares the whole stream, so bytes added at the end would show up as well as changed ones.
    EXPECT_EQ(std::vector<std::uint8_t>(stream.Bytes().begin(), stream.Bytes().end()), bytes) << name;
  }
}

// A caller that cancels through the progress record stops the write after the row: no directory
// is linked, the result is 0, and an insertion leaves the file's bytes as they were.
TEST(TiffWriter, CancellingStopsTheWriteAndLeavesAnInsertionsFileAlone) {
  const std::vector<std::uint8_t> original = pages_file({10, 20});
  TMemoryStream stream;
  stream.WriteBuffer(original);
  stream.SetPosition(0);
  auto image = PatternImage(lm24RGB, 40, 50);
  TIOParams params;
  // Index 1 places the new page between the two old ones, so a finished write would have changed a
  // pointer in the old bytes.
  params.TiffImageIndex = 1;
  std::atomic<bool> aborting{false};
  std::vector<int> seen;
  // Plays the part of a user who cancels halfway. Both captured variables are declared before
  // progress and so outlive it.
  TProgressRec progress(aborting, [&](int percent) {
    seen.push_back(percent);
    if (percent >= 50) aborting = true;
  });
  EXPECT_EQ(WriteTiffStream(stream, true, image.get(), progress, params), 0);
  // Pixel rows were written before the cancel, so the writer has to take them away again for this
  // to hold.
  EXPECT_EQ(std::vector<std::uint8_t>(stream.Bytes().begin(), stream.Bytes().end()), original);
  // ASSERT, because back() on an empty vector is undefined. It also shows that progress was
  // reported at all.
  ASSERT_FALSE(seen.empty());
  // With 50 rows a row is 2 percent, so a writer that stops soon after the cancel at 50 stays
  // below 60.
  EXPECT_LT(seen.back(), 60);
}

// ---- without an image, and metadata ----------------------------------------------------------------

TEST(TiffWriter, ParametersOnlyStructureIsHeaderDirectoryThenItsBlock) {
  TIOParams params;
  params.TiffImageDescription = "a description long enough to lie out of line";
  params.SetDpiX(300);
  params.SetDpiY(150);
  TMemoryStream stream;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  // A null image asks for the structure without pixels. It still counts as one directory.
  EXPECT_EQ(WriteTiffStream(stream, false, nullptr, progress, params), 1);
  const std::vector<std::uint8_t> bytes(stream.Bytes().begin(), stream.Bytes().end());
  // Unlike a page file, whose directory comes last, this one has it right after the 8-byte header.
  EXPECT_EQ(LoadU32LE(&bytes[4]), 8u);
  const std::uint16_t count = LoadU16LE(&bytes[8]);
  // The first byte after the directory: header, count, entries and next pointer. With 8 entries
  // that is 8 + 2 + 96 + 4 = 110.
  const std::uint32_t block = 8 + 2 + 12u * count + 4;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = &bytes[10 + 12u * i];
    const std::uint64_t size = std::uint64_t(TiffTypeSize(LoadU16LE(entry + 2))) * LoadU32LE(entry + 4);
    // Values of up to 4 bytes stand in the entry, so their field is no position and must not be
    // checked as one.
    if (size <= 4) continue;
    EXPECT_GE(LoadU32LE(entry + 8), block) << "tag " << LoadU16LE(entry);
    // The value must also end within the file, not just begin there.
    EXPECT_LE(LoadU32LE(entry + 8) + size, bytes.size()) << "tag " << LoadU16LE(entry);
  }
  const TDirectory dir(bytes);
  EXPECT_EQ(dir.Reader.String(tifftag::kImageDescription), params.TiffImageDescription);
  EXPECT_EQ(dir.Reader.Float(tifftag::kXResolution, 0, 0), 300);
  EXPECT_EQ(dir.Reader.Float(tifftag::kYResolution, 0, 0), 150);
}

TEST(TiffWriter, PageMetadataAndExifSurviveTheRoundTrip) {
  auto image = PatternImage(lm24RGB, 20, 10);
  const TWritten written = write_page(*image, [](TIOParams& p) {
    p.TiffPageName = "page one";
    p.TiffXPos = 3;
    p.Xmp = "<x:xmpmeta/>";
    p.Exif.HasData = true;
    p.Exif.Make = "Maker";
    p.Exif.Model = "Model 1";
    p.Exif.DateTimeOriginal = "2024:01:02 03:04:05";
    p.Exif.GpsVersionID = "2.2.0.0";
    p.Exif.GpsLatitudeRef = "N";
    // Degrees, minutes and seconds; the fraction in the seconds shows whether they survive as more
    // than whole numbers.
    p.Exif.GpsLatitude = {52, 31, 12.5};
    p.Exif.XResolution = 72;
    p.Exif.YResolution = 72;
  });
  const TCodecRead read = ReadTiff(written.Bytes);
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  const TIOParams& p = *read.Params;
  EXPECT_EQ(p.TiffPageName, "page one");
  EXPECT_EQ(p.TiffXPos, 3);
  EXPECT_EQ(p.Xmp, "<x:xmpmeta/>");
  EXPECT_TRUE(p.Exif.HasData);
  EXPECT_EQ(p.Exif.Make, "Maker");
  EXPECT_EQ(p.Exif.Model, "Model 1");
  EXPECT_EQ(p.Exif.DateTimeOriginal, "2024:01:02 03:04:05");
  EXPECT_EQ(p.Exif.GpsLatitudeRef, "N");
  // Stored as a fraction of integers, so it is compared with a small tolerance.
  EXPECT_NEAR(p.Exif.GpsLatitude[2], 12.5, 1e-6);
  // The added metadata must not disturb the pixels.
  EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*image)).First, "");
}

// The block the JPEG writer puts after "Exif" 0 0: the EXIF fields and the thumbnail as the second
// directory, read back by the JPEG codec's EXIF reader.
TEST(TiffWriter, ExifBlockHoldsTheFieldsAndTheThumbnail) {
  TIOParams params;
  params.Exif.HasData = true;
  params.Exif.Make = "Maker";
  params.Exif.ExposureTime = 0.004;
  params.Exif.BrightnessValue = -2.5;
  params.Exif.UserComment = "abc";
  params.Exif.ExifVersion = "0230";
  params.Exif.InteropIndex = "R98";
  params.Exif.InteropVersion = "0100";
  params.Exif.RelatedImageWidth = 4000;
  // Above 65535, so it is lost if it is stored as a 16-bit value; the width of 4000 would fit.
  params.Exif.RelatedImageHeight = 70000;
  // The length is given because the last of the four codes is a zero byte, where a plain C string
  // would end.
  params.Exif.ComponentsConfiguration = std::string("\x01\x02\x03\x00", 4);
  params.Exif.GpsVersionID = "2.2.0.0";
  params.Exif.GpsLongitudeRef = "E";
  params.Exif.GpsLongitude = {13, 24, 0.25};
  params.EnsureExifThumbnail().Assign(*PatternImage(lm24RGB, 32, 24));
  // The six bytes that precede the TIFF structure in a JPEG segment. Positions inside the block
  // count from its own header, not from these bytes, which is why the block can be opened alone
  // further down.
  std::vector<std::uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
  const std::vector<std::uint8_t> block = BuildExifTiffBlock(params);
  ASSERT_FALSE(block.empty());
  segment.insert(segment.end(), block.begin(), block.end());

  TIOParams read;
  ASSERT_TRUE(ReadExifSegment(segment, read));
  EXPECT_EQ(read.Exif.Make, "Maker");
  EXPECT_NEAR(read.Exif.ExposureTime, 0.004, 1e-9);
  EXPECT_EQ(read.Exif.UserComment, "abc");
  EXPECT_EQ(read.Exif.GpsLongitudeRef, "E");
  EXPECT_NEAR(read.Exif.GpsLongitude[2], 0.25, 1e-9);
  TLMBitmap thumbnail;
  ASSERT_TRUE(ReadExifThumbnail(segment, thumbnail));
  EXPECT_EQ(thumbnail.Width(), 32);
  EXPECT_EQ(thumbnail.Height(), 24);
  // The versions and component codes are UNDEFINED as the EXIF format has them: readers that
  // check types drop ASCII.
  TDirectory first(block, 0);
  TLMTIFFIFDReader exifDir(first.Stream, first.Header, 0);
  // The EXIF fields have a directory of their own, reached by the position stored in the first
  // one. It is not part of the chain of pages.
  exifDir.LoadDirectory(first.Reader.Integer(tifftag::kExifDirectory, 0, 0));
  EXPECT_EQ(exifDir.EntryType(36864), static_cast<std::uint16_t>(TLMTIFFType::ttUndefined));
  EXPECT_EQ(exifDir.String(36864), "0230");
  TLMTIFFIFDReader interopDir(first.Stream, first.Header, 0);
  // The interoperability directory hangs off the EXIF directory in the same way, one level deeper.
  interopDir.LoadDirectory(exifDir.Integer(tifftag::kInteropDirectory, 0, 0));
  EXPECT_EQ(interopDir.EntryType(2), static_cast<std::uint16_t>(TLMTIFFType::ttUndefined));
  EXPECT_EQ(read.Exif.InteropVersion, "0100");
  EXPECT_EQ(read.Exif.RelatedImageWidth, 4000);
  EXPECT_EQ(read.Exif.RelatedImageHeight, 70000);
  EXPECT_EQ(read.Exif.ComponentsConfiguration, std::string("\x01\x02\x03\x00", 4));
  EXPECT_EQ(exifDir.EntryType(37121), static_cast<std::uint16_t>(TLMTIFFType::ttUndefined));
  // A brightness below zero is a signed rational: as RATIONAL other readers see about 2^31.
  EXPECT_EQ(exifDir.EntryType(37379), static_cast<std::uint16_t>(TLMTIFFType::ttSRational));
  EXPECT_EQ(read.Exif.BrightnessValue, -2.5);
  // The thumbnail is the next directory in the chain, so index 1 finds it.
  const TDirectory second(block, 1);
  ASSERT_TRUE(second.Reader.Loaded());
  // 6 is old-style JPEG, where one tag gives the position of a complete JPEG stream.
  EXPECT_EQ(second.Reader.Integer(tifftag::kCompression, 0, 0), 6);
  EXPECT_TRUE(second.Reader.HasTag(tifftag::kJpegInterchange));
}

// A maker note whose values lie out of line, in a layout whose offsets count from the file's
// header and in one with a TIFF header of its own: rebuilt where the EXIF directory lands, in a
// page and in the parameters-only structure (whose block moves after the directory), it reads
// back with the same entries. The user comment without a character code is UTF-16 after
// "UNICODE" and a zero.
TEST(TiffWriter, MakerNotesAndUserCommentSurviveRebuildingAndRelocation) {
  // One SHORT entry and one ASCII entry of 8 bytes stored out of line at local offset 32.
  const auto note_of = [](std::vector<std::uint8_t> signature, bool ownHeader, std::uint32_t fileOffset) {
    std::vector<std::uint8_t> note = signature;
    const std::size_t headerAt = note.size();
    // A little-endian TIFF header of its own, whose directory follows at 8. Positions then count
    // from this header.
    if (ownHeader) note.insert(note.end(), {'I', 'I', 42, 0, 8, 0, 0, 0});
    const std::size_t dirAt = note.size();
    // Room for the count, two entries of 12 bytes and the next pointer. The new bytes are zero, so
    // the pointer ends the chain.
    note.resize(dirAt + 2 + 24 + 4);
    StoreU16LE(&note[dirAt], 2);
    std::uint8_t* e = &note[dirAt + 2];
    // Tag 1, type 3 (SHORT), one value, 77, which fits in the entry.
    StoreU16LE(e, 1), StoreU16LE(e + 2, 3), StoreU32LE(e + 4, 1), StoreU16LE(e + 8, 77);
    e += 12;
    if (note.size() % 2) note.push_back(0);
    const std::size_t local = note.size();
    note.insert(note.end(), {'l', 'e', 'n', 's', ' ', 'n', 'o', 0});
    // Taken anew, because the insertions above may have moved the vector's storage and left the
    // old pointer dangling.
    e = &note[dirAt + 2 + 12];
    StoreU16LE(e, 2), StoreU16LE(e + 2, 2), StoreU32LE(e + 4, 8);
    // Without a header the text starts at local 30, and counted from the file's header that is
    // 1000 + 30 = 1030. With the ten-byte signature and the own header it starts at 48, and
    // counted from that header at 48 - 10 = 38.
    StoreU32LE(e + 8, static_cast<std::uint32_t>(ownHeader ? local - headerAt : fileOffset + local));
    return note;
  };
  const std::vector<std::vector<std::uint8_t>> notes = {
      note_of({}, false, 1000), note_of({'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0}, true, 0)};
  for (const auto& bytes : notes) {
    TLMTagsHandler note;
    // The 1000 has to match the file offset the first note was built with, or its text would be
    // looked for in the wrong place.
    note.Read(bytes, 1000, true);
    // ASSERT, because the second entry is accessed next.
    ASSERT_EQ(note.Entries().size(), 2u);
    ASSERT_EQ(note.Entries()[1].Data, (std::vector<std::uint8_t>{'l', 'e', 'n', 's', ' ', 'n', 'o', 0}));
    // One setup for both ways of writing, so that page and structure carry the same metadata.
    const auto setup = [&](TIOParams& p) {
      p.Exif.HasData = true;
      p.Exif.MakerNote.Assign(note);
      p.Exif.UserComment = "abc";
    };
    auto image = PatternImage(lm8g, 8, 4);
    const TWritten page = write_page(*image, setup);
    TIOParams params;
    setup(params);
    TMemoryStream structure;
    std::atomic<bool> aborting{false};
    TProgressRec progress(aborting);
    WriteTiffStream(structure, false, nullptr, progress, params);
    for (const std::vector<std::uint8_t>& file :
         {page.Bytes, std::vector<std::uint8_t>(structure.Bytes().begin(), structure.Bytes().end())}) {
      const TCodecRead read = ReadTiff(file);
      // Compares the decoded entries and not the raw bytes, since the stored positions may change
      // when the note moves.
      EXPECT_EQ(read.Params->Exif.MakerNote.Entries(), note.Entries());
      EXPECT_EQ(read.Params->Exif.UserComment, "abc");
      TDirectory main(file);
      // Reads the EXIF directory directly, to see the comment as stored and not as the codec
      // decodes it.
      const std::int64_t exifAt = main.Reader.Integer(tifftag::kExifDirectory, 0, 0);
      TLMTIFFIFDReader exif(main.Stream, main.Header, 0);
      exif.LoadDirectory(static_cast<std::uint64_t>(exifAt));
      const std::vector<std::uint8_t> comment = exif.Bytes(37510);
      // 8 bytes of character code, three little-endian UTF-16 units and a closing zero unit: 8 + 6
      // + 2 = 16 bytes.
      EXPECT_EQ(comment, (std::vector<std::uint8_t>{'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 'a', 0, 'b', 0, 'c', 0, 0, 0}));
    }
  }
}

}  // namespace
}  // namespace lumora
