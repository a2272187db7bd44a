// The GIF codec on streams made here block by block: the LZW decoder on hand-packed codes and the
// encoder against it, the record fields and pixel formats of single frames, transparency, the
// composition of animations with every disposal method and a bounded canvas, the frame counter, the
// writer's tables, transparency, 1-bit files and comments, and the hooks the codec is reached by.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "codecs/giffilter.h"
#include "codecs/giflzw.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmwritesource.h"
#include "image/lmsettings.h"
#include "io/lmdetect.h"
#include "io/lmmultibitmap.h"
#include "io/lumoraio.h"
#include "platform/streams.h"
#include "tests/codecs/codectesting.h"
#include "tests/codecs/giftesting.h"
#include "tests/io/bytebuilder.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TLMPixelFormat;

// Index 0 is red, 1 green, 2 blue and 3 yellow. The expectations below name colours by these
// indexes, so reordering the shared table would break them.
const std::vector<TRGB>& kColors4 = kGifColors4;

// Decodes into a buffer prefilled with 0xEE, a value the short hand-packed streams below never
// produce, so a pixel the decoder did not reach can be told from one it set to 0.
std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& data, int width, int height, bool interlaced = false) {
  TMemoryViewStream stream(data);
  std::vector<std::uint8_t> indexes(static_cast<std::size_t>(width) * height, 0xEE);
  // The height goes before the width here, the other way round from this helper's own parameters.
  GifLzwDecode(stream, height, width, indexes, interlaced);
  return indexes;
}

// With raw set, the chosen frame is read alone at its own size, otherwise composed with the frames
// before it. With native set, a colour table comes back as a palette image instead of 24-bit
// colour.
TCodecRead read_gif(const std::vector<std::uint8_t>& bytes, int frame = 0, bool raw = false, bool native = false) {
  return ReadThroughCodec(fiGIF, bytes, [&](TIOParams& params) {
    params.SetImageIndex(frame);
    params.GifRawFrame = raw;
    params.IsNativePixelFormat = native;
  });
}

// Colour and alpha of an image's pixel, as "r g b a".
std::string pixel(const TLMBitmap& image, int x, int y) {
  const TRGB c = image.Pixels(x, y);
  // An image without an alpha channel reports 255, so opaque pixels compare equal whether or not
  // the read made a channel.
  return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " +
         std::to_string(image.HasAlphaChannel() ? image.AlphaPixel(x, y) : 255);
}
std::string rgba(TRGB c, int alpha) {
  return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " + std::to_string(alpha);
}

// ---- LZW ------------------------------------------------------------------------------------------------

TEST(GifLzw, DataWithoutALeadingClearCodeDecodesAsDataWithOne) {
  // 4-bit codes of 5 bits: clear 16, end 17; "1 2 18(=1 2) 1" then end.
  const std::vector<std::pair<int, int>> body = {{1, 5}, {2, 5}, {18, 5}, {1, 5}, {17, 5}};
  // The first free code is 18 with or without the leading clear, so the same body must mean the
  // same thing in both streams: 18 is the pair "1 2" as soon as the 2 has been read.
  std::vector<std::pair<int, int>> withClear = {{16, 5}};
  withClear.insert(withClear.end(), body.begin(), body.end());
  const std::vector<std::uint8_t> expected = {1, 2, 1, 2, 1};
  EXPECT_EQ(decode(PackGifCodes(4, withClear), 5, 1), expected);
  EXPECT_EQ(decode(PackGifCodes(4, body), 5, 1), expected);
}

// A frame one pixel wide turns each decoded value into one row, so the result shows directly where
// the decoder put each row.
TEST(GifLzw, InterlacedRowsArriveInTheFourPasses) {
  std::vector<std::pair<int, int>> codes = {{16, 5}};
  // Ten single codes add nine table entries, 18 to 26. That stays below 32, so 5 bits are enough
  // to the end and the codes can be packed with a fixed width.
  for (int value = 0; value < 10; ++value) codes.emplace_back(value, 5);
  codes.emplace_back(17, 5);
  // Row r of the frame holds the value decoded at r's place in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  EXPECT_EQ(decode(PackGifCodes(4, codes), 1, 10, true), (std::vector<std::uint8_t>{0, 5, 3, 6, 2, 7, 4, 8, 1, 9}));
  // The row order is also checked by itself: rows 0 and 8 in steps of eight, then 4, then 2 and 6
  // in steps of four, then the odd rows. Row 1 comes sixth, which is why it held the value 5
  // above.
  std::vector<int> rows;
  for (TGifRowOrder order(10, true); !order.Done(); order.Next()) rows.push_back(order.Row());
  EXPECT_EQ(rows, (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
}

// Round trip through the encoder and the decoder, over widths, bit depths and both row orders. The
// index buffer is in encoder input order and must come back identical, so the interlacing of one
// side has to undo that of the other.
TEST(GifLzw, EncodedIndexesDecodeToThemselves) {
  struct TCase {
    int Width, Height, Bits;
    bool Interlaced;
    bool Noise;  // random indexes fill the code table and make the encoder clear it
  };
  // The 640 × 480 noise case has 307200 indexes, far more than the 4096 codes a GIF table can
  // hold, so the table fills up many times. The 1 × 1 case is the other end, a stream with a
  // single pixel.
  const TCase cases[] = {{1, 1, 1, false, false}, {9, 3, 1, false, true},   {17, 5, 2, true, true},
                         {64, 64, 4, false, false}, {640, 480, 8, false, true}, {333, 97, 8, true, true},
                         {50, 40, 3, true, false}};
  // A fixed seed gives the same indexes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const TCase& c : cases) {
    std::vector<std::uint8_t> indexes(static_cast<std::size_t>(c.Width) * c.Height);
    // Without noise the indexes follow a short repeating pattern that drifts slowly, 0 1 2 0 1 2 0
    // and then 2 for i = 7 (7 / 7 + 7 % 3), which gives the encoder long strings to reuse. The
    // modulo keeps both kinds inside the bit depth.
    for (std::size_t i = 0; i < indexes.size(); ++i)
      indexes[i] = static_cast<std::uint8_t>((c.Noise ? random() : i / 7 + i % 3) % (1u << c.Bits));
    const std::vector<std::uint8_t> data = EncodeGifData(c.Width, c.Height, c.Bits, indexes, c.Interlaced);
    // The stream starts with the minimum code size, which is 2 even for 1-bit indexes, and ends
    // with the empty block that closes the data.
    EXPECT_EQ(data.front(), std::max(c.Bits, 2)) << c.Width << "x" << c.Height;
    EXPECT_EQ(data.back(), 0);
    EXPECT_EQ(decode(data, c.Width, c.Height, c.Interlaced), indexes) << c.Width << "x" << c.Height;
  }
}

// The decoder returns nothing, so an unmoved stream is its sign for damaged data. The reader
// relies on this to refuse a frame, as the hook test further down shows.
TEST(GifLzw, DamagedDataLeavesTheStreamWhereItWas) {
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Data;
  };
  // In the third case the code after 16 and 1 may be at most 18, the entry just being made, so 25
  // refers to nothing. The first two use code sizes on either side of the accepted range, with
  // clear and end codes that fit those sizes.
  const TCase cases[] = {
      {"code size 1", PackGifCodes(1, {{2, 2}, {1, 2}, {3, 2}})},
      {"code size 10", PackGifCodes(10, {{1024, 11}, {1, 11}, {1025, 11}})},
      {"a code beyond the next free one", PackGifCodes(4, {{16, 5}, {1, 5}, {25, 5}, {17, 5}})},
      {"an end right after a clear code, data following", PackGifCodes(4, {{16, 5}, {17, 5}, {3, 5}, {3, 5}, {3, 5}})},
  };
  for (const TCase& c : cases) {
    TMemoryViewStream stream(c.Data);
    std::vector<std::uint8_t> indexes(4);
    // One row of four pixels. Only the stream position matters here, not what was written to the
    // indexes.
    GifLzwDecode(stream, 1, 4, indexes, false);
    EXPECT_EQ(stream.Position(), 0) << c.Name;
  }
}

// Data that merely stops is not treated as damage: decoded pixels stay and the rest of the buffer
// is left untouched, here still 0xEE.
TEST(GifLzw, DataThatEndsEarlyKeepsWhatItDecoded) {
  // Three pixels decoded, the end code and the terminator missing.
  const std::vector<std::uint8_t> data = PackGifCodes(4, {{16, 5}, {3, 5}, {2, 5}, {1, 5}});
  // Dropping the last byte removes the block terminator that the packing added, so the decoder
  // runs out of stream instead of meeting an end.
  EXPECT_EQ(decode({data.begin(), data.end() - 1}, 5, 1), (std::vector<std::uint8_t>{3, 2, 1, 0xEE, 0xEE}));
  // Codes beyond the last pixel are dropped.
  EXPECT_EQ(decode(PackGifCodes(4, {{16, 5}, {3, 5}, {2, 5}, {1, 5}, {17, 5}}), 2, 1), (std::vector<std::uint8_t>{3, 2}));
}

// ---- one frame -----------------------------------------------------------------------------------------

TEST(GifRead, RecordHoldsTheStreamsAndTheFramesFields) {
  // The stream mixes what belongs to the whole file (version, screen, comments) with what belongs
  // to one frame, so that reading both frames shows which is which. The hidden comment is built
  // with an explicit length of 7, since a plain literal would stop at its leading zero byte.
  const std::vector<std::uint8_t> file =
      TGifTestFile(20, 10, kColors4, 2, "GIF87a")
          .Comment({"first", std::string("\0hidden", 7), "second"})
          .Frame({.X = 3, .Y = 4, .Width = 5, .Height = 2, .Interlaced = true, .Disposal = 1, .Delay = 7, .Transparent = 3})
          .Comment({"after"})
          .Bytes({0x21, 0xFF, 3, 'a', 'p', 'p', 0, 0x99})  // an application extension and a stray byte
          .Frame({.Width = 2, .Height = 2, .LocalTable = {kWhite, kBlack}, .Disposal = 2, .Delay = 9})
          .End();
  const TCodecRead read = read_gif(file, 0, true);
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  const TIOParams& p = *read.Params;
  EXPECT_EQ(p.GifVersion, "GIF87a");
  EXPECT_EQ(p.GifScreenWidth, 20);
  EXPECT_EQ(p.GifScreenHeight, 10);
  // The background is stored as an index, here 2, and the record holds the colour it stands for.
  EXPECT_EQ(p.GifBackground, kBlue);
  // Both frames are counted although frame 0 was asked for, so the reader goes on to the end of
  // the stream after finding its frame.
  EXPECT_EQ(p.ImageCount(), 2);
  EXPECT_EQ(p.GifImageCount, 2);
  // The comment that begins with a zero byte leaves no entry, not even an empty one, while the one
  // after frame 0 is still collected.
  EXPECT_EQ(p.GifComments, (std::vector<std::string>{"first", "second", "after"}));
  EXPECT_EQ(p.GifXPos, 3);
  EXPECT_EQ(p.GifYPos, 4);
  EXPECT_EQ(p.Width, 5);
  EXPECT_EQ(p.StoredHeight, 2);
  EXPECT_EQ(p.GifDelayTime, 7);
  EXPECT_EQ(p.GifDisposal, 1);
  EXPECT_TRUE(p.GifInterlaced);
  EXPECT_TRUE(p.GifHasTranspColor);
  // Index 3 looked up in the global table, as this frame has no table of its own.
  EXPECT_EQ(p.GifTranspColor, kYellow);
  // Four colours need 2 bits for each index.
  EXPECT_EQ(p.BitsPerSample, 2);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(p.ColorMap, kColors4);
  // Nothing in the stream built above gives a resolution, yet the record holds 300.
  EXPECT_EQ(p.DpiX(), 300);

  // The second frame: its own fields, its local table, no transparency of the first.
  const TCodecRead second = read_gif(file, 1, true);
  // If the control extension of frame 0 leaked into this one, disposal would be 1, the delay 7 and
  // the transparency flag set.
  EXPECT_EQ(second.Params->GifDisposal, 2);
  EXPECT_EQ(second.Params->GifDelayTime, 9);
  EXPECT_FALSE(second.Params->GifHasTranspColor);
  EXPECT_EQ(second.Params->ColorMap, (std::vector<TRGB>{kWhite, kBlack}));
  // Comments belong to the stream, so they do not depend on the frame asked for.
  EXPECT_EQ(second.Params->GifComments, p.GifComments);

  // The record only: no pixels.
  const TCodecRead header = ReadThroughCodec(fiGIF, file, {}, true);
  // A record-only read still fills in the size of frame 0, while the bitmap stays empty.
  EXPECT_FALSE(header.Aborting);
  EXPECT_TRUE(header.Bitmap->IsEmpty());
  EXPECT_EQ(header.Params->Width, 5);
}

// Stray bytes between blocks are skipped however many there are, also a run longer than the
// reader's search buffer, and a block introducer right after them is found.
TEST(GifRead, LongRunsOfStrayBytesBetweenBlocksAreSkipped) {
  for (const std::size_t run : {std::size_t{1}, std::size_t{511}, std::size_t{512}, std::size_t{1500}}) {
    // 0x99 is none of the bytes that start an extension (0x21), an image (0x2C) or the trailer
    // (0x3B), so the reader has to search past it. The second frame differs from the first in
    // position and size, which proves that it was the one found.
    const std::vector<std::uint8_t> file = TGifTestFile(4, 4, kColors4, 2)
                                               .Frame({.Width = 2, .Height = 2})
                                               .Bytes(std::vector<std::uint8_t>(run, 0x99))
                                               .Frame({.X = 1, .Width = 3, .Height = 1})
                                               .End();
    const TCodecRead second = read_gif(file, 1, true);
    ASSERT_FALSE(second.Aborting) << run << ": " << second.Failure.Text();
    EXPECT_EQ(second.Params->ImageCount(), 2) << run;
    EXPECT_EQ(second.Params->GifXPos, 1) << run;
    EXPECT_EQ(second.Params->Width, 3) << run;
  }
}

// A declared transparent index alone makes no alpha channel; a pixel has to use it. The record
// reports the transparent colour in both cases.
TEST(GifRead, TransparencyOnlyWhereTheIndexOccurs) {
  // Index 1 occurs at positions 1 and 3, index 3 nowhere, so the two passes of the loop cover a
  // used and an unused transparent index.
  const std::vector<std::uint8_t> indexes = {0, 1, 2, 1, 2, 0};
  for (const int transparent : {1, 3}) {
    const TCodecRead read =
        read_gif(TGifTestFile(3, 2).Frame({.Width = 3, .Height = 2, .Indexes = indexes, .Transparent = transparent}).End());
    ASSERT_FALSE(read.Aborting);
    EXPECT_TRUE(read.Params->GifHasTranspColor);
    if (transparent == 3) {
      EXPECT_FALSE(read.Bitmap->HasAlphaChannel()) << "no pixel has index 3";
      continue;
    }
    // Position i is column i % 3 of row i / 3, so the transparent pixels are (1, 0) and (0, 1).
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(read.Bitmap->AlphaPixel(i % 3, i / 3), indexes[i] == 1 ? 0 : 255) << i;
    EXPECT_EQ(read.Background, TRGB2TColor(kGreen)) << "the transparent colour becomes the background";
  }
}

// A table of exactly black then white gives a 1-bit image, native or not. Other tables give 24-bit
// colour, or an 8-bit palette image when the native format is asked for.
TEST(GifRead, PixelFormatFollowsTheTable) {
  struct TCase {
    const char* Name;
    std::vector<TRGB> Table;
    bool Native;
    TLMPixelFormat Expected;
  };
  // White before black is not taken as 1-bit: in lm1g a 0 bit is black and a 1 bit white, so the
  // swapped table would show inverted.
  const TCase cases[] = {
      {"black and white", {kBlack, kWhite}, false, lm1g},
      {"black and white, native", {kBlack, kWhite}, true, lm1g},
      {"white and black", {kWhite, kBlack}, false, lm24RGB},
      {"red and blue", {kRed, kBlue}, false, lm24RGB},
      {"red and blue, native", {kRed, kBlue}, true, lm8p},
      {"four colours, native", kColors4, true, lm8p},
  };
  const std::vector<std::uint8_t> indexes = {0, 1, 1, 0, 1, 0, 0, 1, 1};
  for (const TCase& c : cases) {
    const TCodecRead read =
        read_gif(TGifTestFile(9, 1, c.Table).Frame({.Width = 9, .Height = 1, .Indexes = indexes}).End(), 0, false, c.Native);
    ASSERT_FALSE(read.Aborting) << c.Name;
    EXPECT_EQ(read.Bitmap->PixelFormat(), c.Expected) << c.Name;
    // The colours must be right whatever the format, so they are compared through the table and
    // not as stored values.
    for (int x = 0; x < 9; ++x) EXPECT_EQ(read.Bitmap->Pixels(x, 0), c.Table[indexes[x]]) << c.Name << " " << x;
    if (c.Expected == lm8p) {
      // The palette counts only the entries the file has, 2 or 4, and not the 256 an 8-bit image
      // could hold.
      EXPECT_EQ(read.Bitmap->PaletteUsed(), static_cast<int>(c.Table.size())) << c.Name;
    }
  }
  // Nine black-and-white pixels take two bytes, the ninth in the top bit of the second.
  const TCodecRead bits = read_gif(TGifTestFile(9, 1, {kBlack, kWhite}).Frame({.Width = 9, .Height = 1, .Indexes = indexes}).End());
  // The first pixel is the highest bit: indexes 0 1 1 0 1 0 0 1 make 01101001. Only the top bit of
  // the second byte is tested, as the other seven lie beyond the ninth pixel.
  const auto* row = static_cast<const std::uint8_t*>(bits.Bitmap->ScanLine(0));
  EXPECT_EQ(row[0], 0b01101001);
  EXPECT_EQ(row[1] & 0x80, 0x80);
}

// Each kind of bad stream has its own failure reason: a wrong signature or an empty frame is a bad
// header, while a stream that ends before the wanted frame is found counts as truncated.
TEST(GifRead, StreamsWithoutAFrameToShowFail) {
  const std::vector<std::uint8_t> twoFrames = TGifTestFile(2, 2).Frame({}).Frame({}).End();
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    int Frame;
    bool Raw;
    TLMFailure Reason;
  };
  // A header and global table followed at once by the trailer. Leaving out its last byte gives the
  // case where even the trailer is gone.
  const std::vector<std::uint8_t> noImage = TGifTestFile(2, 2).End();
  const TCase cases[] = {
      {"not a GIF", TBytes().Text("GIX89a").Fill(20), 0, false, TLMFailure::BadHeader},
      {"cut inside the header", TBytes().Text("GIF89a").U16LE(4), 0, false, TLMFailure::Truncated},
      {"nothing after the header", std::vector<std::uint8_t>(noImage.begin(), noImage.end() - 1), 0, false,
       TLMFailure::Truncated},
      {"no image", noImage, 0, false, TLMFailure::Truncated},
      {"raw frame beyond the stream", twoFrames, 2, true, TLMFailure::Truncated},
      {"a frame of no pixels", TGifTestFile(2, 2).Frame({.Width = 0, .Height = 3}).End(), 0, false, TLMFailure::BadHeader},
  };
  for (const TCase& c : cases) {
    const TCodecRead read = read_gif(c.Bytes, c.Frame, c.Raw);
    EXPECT_TRUE(read.Aborting) << c.Name;
    EXPECT_EQ(read.Failure.Reason, c.Reason) << c.Name << ": " << read.Failure.Text();
  }
  // A composed frame beyond the stream is its last frame; a record-only read does not fail.
  EXPECT_FALSE(read_gif(twoFrames, 5).Aborting);
  // The record keeps the index that was asked for, 5, although the image shown is frame 1.
  EXPECT_EQ(read_gif(twoFrames, 5).Params->ImageIndex(), 5);
  EXPECT_FALSE(ReadThroughCodec(fiGIF, twoFrames, [](TIOParams& p) { p.SetImageIndex(5); }, true).Aborting);
}

// The frame size comes from the stream and can claim far more than the data holds, here 64 million
// pixels for three codes. The empty bitmap shows that the refusal came before the image was made.
TEST(GifRead, FrameTooLargeForItsDataIsRefusedBeforeAllocation) {
  // 8000 × 8000 pixels in 20 bytes of data: within the pixel limit, far beyond what LZW can expand to.
  const std::vector<std::uint8_t> data = PackGifCodes(2, {{4, 3}, {1, 3}, {5, 3}});
  const TCodecRead read = read_gif(TGifTestFile(8000, 8000).Frame({.Width = 8000, .Height = 8000, .Data = data}).End());
  EXPECT_EQ(read.Failure.Reason, TLMFailure::Truncated) << read.Failure.Text();
  EXPECT_TRUE(read.Bitmap->IsEmpty());
}

TEST(GifRead, FrameCutShortKeepsItsDecodedRows) {
  std::vector<std::uint8_t> file = TGifTestFile(4, 4).Frame({.Width = 4, .Height = 4, .Indexes = std::vector<std::uint8_t>(16, 2)}).End();
  // The three bytes are the trailer, the block terminator and the last byte of the codes.
  file.resize(file.size() - 3);  // into the data
  const TCodecRead read = read_gif(file);
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  // Only the first pixel is checked, since how many others survive depends on how the codes were
  // packed.
  EXPECT_EQ(read.Bitmap->Pixels(0, 0), kBlue);
}

TEST(GifRead, DecodingGoesThroughTheRecordsHook) {
  const std::vector<std::uint8_t> file = TGifTestFile(2, 1).Frame({.Width = 2, .Height = 1}).End();
  const TCodecRead read = ReadThroughCodec(fiGIF, file, [](TIOParams& params) {
    params.GifLzwDecompress = [](TStream& stream, int, int, std::span<std::uint8_t> indexes, bool) {
      std::fill(indexes.begin(), indexes.end(), 3);
      // One byte is enough: the reader takes a stream position that has not changed as a refusal,
      // so a replacement decoder must move the stream to have its indexes used.
      stream.Seek(1, TSeekOrigin::soCurrent);
    };
  });
  ASSERT_FALSE(read.Aborting);
  EXPECT_EQ(read.Bitmap->Pixels(1, 0), kYellow);
  // A hook that does not move the stream refuses the data.
  const TCodecRead refused = ReadThroughCodec(fiGIF, file, [](TIOParams& params) {
    params.GifLzwDecompress = [](TStream&, int, int, std::span<std::uint8_t>, bool) {};
  });
  EXPECT_EQ(refused.Failure.Reason, TLMFailure::Damaged);
}

// ---- composition ---------------------------------------------------------------------------------------

// Five 2 × 2 frames on a 6 × 2 screen, frame i at (i, 0) in colour i % 4, each disposed as given.
std::vector<std::uint8_t> five_frames(int disposal) {
  // Neighbouring frames overlap by one column, so a pixel shows both what its own frame drew and
  // what disposal did to the one before. Frame 4 ends at column 5, the last of the screen, and
  // uses red again (4 % 4 = 0).
  TGifTestFile file(6, 2);
  for (int i = 0; i < 5; ++i)
    file.Frame({.X = i, .Width = 2, .Height = 2, .Indexes = std::vector<std::uint8_t>(4, static_cast<std::uint8_t>(i % 4)),
                .Disposal = disposal});
  return file.End();
}

TEST(GifCompose, DisposalTwoClearsTheFrameToTransparentBackground) {
  const TCodecRead read = read_gif(five_frames(2), 2);
  ASSERT_FALSE(read.Aborting);
  const TLMBitmap& image = *read.Bitmap;
  ASSERT_EQ(image.Width(), 6);
  ASSERT_EQ(image.Height(), 2);
  // Frame 0 drawn at 0-1 and cleared, frame 1 at 1-2 and cleared, frame 2 at 2-3 showing.
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(image.AlphaPixel(0, y), 0);
    EXPECT_EQ(image.AlphaPixel(1, y), 0);
    EXPECT_EQ(pixel(image, 2, y), rgba(kBlue, 255));
    EXPECT_EQ(pixel(image, 3, y), rgba(kBlue, 255));
    EXPECT_EQ(image.AlphaPixel(4, y), 0);
  }
  // The disposal is still that of the frame asked for, but the position is 0, 0 and the width 6,
  // because the image is now the whole canvas.
  const TIOParams& p = *read.Params;
  EXPECT_EQ(p.GifDisposal, 2);
  EXPECT_EQ(p.GifXPos, 0);
  EXPECT_EQ(p.GifYPos, 0);
  EXPECT_EQ(p.ImageCount(), 5);
  EXPECT_EQ(p.Width, 6);

  // Read raw, the same frame is just its own 2 × 2 pixels, and its place on the screen is left in
  // the record.
  const TCodecRead raw = read_gif(five_frames(2), 2, true);
  EXPECT_EQ(raw.Bitmap->Width(), 2);
  EXPECT_EQ(raw.Params->GifXPos, 2);
  EXPECT_EQ(pixel(*raw.Bitmap, 0, 0), rgba(kBlue, 255));
  // Frames left in place (disposal 1) pile up.
  const TCodecRead kept = read_gif(five_frames(1), 2);
  // Column 0 was drawn by frame 0 alone. Column 1 was red too until frame 1 covered it with green,
  // and column 5 was not reached by frames 0 to 2.
  EXPECT_EQ(pixel(*kept.Bitmap, 0, 0), rgba(kRed, 255));
  EXPECT_EQ(pixel(*kept.Bitmap, 1, 0), rgba(kGreen, 255));
  EXPECT_EQ(kept.Bitmap->AlphaPixel(5, 0), 0);
}

TEST(GifCompose, DisposalThreeRestoresWhatWasThereBeforeTheFrame) {
  // Frame 0 (red, disposal 3) over the whole screen, frame 1 (green, disposal 2) at the left,
  // frame 2 (blue, disposal 3) at the right, frame 3 (yellow, 1 × 1) in the middle.
  const std::vector<std::uint8_t> file = TGifTestFile(3, 1)
                                             .Frame({.Width = 3, .Height = 1, .Indexes = {0, 0, 0}, .Disposal = 3})
                                             .Frame({.Width = 2, .Height = 1, .Indexes = {1, 1}, .Disposal = 2})
                                             .Frame({.X = 1, .Width = 2, .Height = 1, .Indexes = {2, 2}, .Disposal = 3})
                                             .Frame({.X = 1, .Width = 1, .Height = 1, .Indexes = {3}})
                                             .End();
  // Reads the file anew for each frame, so every expected row depends on composing from frame 0
  // and not on an earlier call.
  const auto row = [&](int frame) {
    const TCodecRead read = read_gif(file, frame);
    return pixel(*read.Bitmap, 0, 0) + " | " + pixel(*read.Bitmap, 1, 0) + " | " + pixel(*read.Bitmap, 2, 0);
  };
  // A cleared pixel keeps the background colour, entry 0 of the table, under an alpha of 0. The
  // comparison therefore sees both the colour and the transparency.
  const std::string none = rgba(kRed, 0);  // the background, transparent
  EXPECT_EQ(row(0), rgba(kRed, 255) + " | " + rgba(kRed, 255) + " | " + rgba(kRed, 255));
  // The first frame restored to the empty screen.
  EXPECT_EQ(row(1), rgba(kGreen, 255) + " | " + rgba(kGreen, 255) + " | " + none);
  // Frame 1 was cleared from columns 0 and 1 before frame 2 drew on columns 1 and 2, so only
  // column 0 is empty.
  EXPECT_EQ(row(2), none + " | " + rgba(kBlue, 255) + " | " + rgba(kBlue, 255));
  // Frame 2's rectangle back to what it was after frame 1 was cleared away: nothing.
  EXPECT_EQ(row(3), none + " | " + rgba(kYellow, 255) + " | " + none);
}

TEST(GifCompose, CanvasEndsWhereTheFramesEnd) {
  // A logical screen of 65535 × 65535 around two pixels needs a canvas of 4 × 3, not 4 gigapixels.
  const std::vector<std::uint8_t> file = TGifTestFile(65535, 65535)
                                             .Frame({.Indexes = {1}})
                                             .Frame({.X = 3, .Y = 2, .Indexes = {2}})
                                             .End();
  // The second frame starts at (3, 2) and is one pixel in size, so the canvas reaches 3 + 1 = 4
  // columns and 2 + 1 = 3 rows.
  const TCodecRead read = read_gif(file, 1);
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  EXPECT_EQ(read.Bitmap->Width(), 4);
  EXPECT_EQ(read.Bitmap->Height(), 3);
  EXPECT_EQ(pixel(*read.Bitmap, 0, 0), rgba(kGreen, 255));
  EXPECT_EQ(pixel(*read.Bitmap, 3, 2), rgba(kBlue, 255));
  EXPECT_EQ(read.Bitmap->AlphaPixel(1, 1), 0);
  // Frames that reach far need the canvas they reach, within the pixel limit; beyond the screen
  // they are cut off.
  const std::vector<std::uint8_t> far = TGifTestFile(65535, 65535).Frame({}).Frame({.X = 65534, .Y = 65534}).End();
  // The second frame ends at 65535 in both directions, so here the canvas would really need about
  // 4.3 thousand million pixels and the pixel limit stops it.
  EXPECT_EQ(read_gif(far, 1).Failure.Reason, TLMFailure::TooLarge);
  const std::vector<std::uint8_t> outside = TGifTestFile(2, 2).Frame({}).Frame({.X = 65534, .Y = 65534}).End();
  // The reach of the second frame is cut to the screen, so the canvas is 2 wide although nothing
  // of that frame can be seen.
  EXPECT_EQ(read_gif(outside, 1).Bitmap->Width(), 2);
  // A frame larger than the screen grows the canvas; the new area is the background, opaque.
  const TCodecRead grown = read_gif(TGifTestFile(2, 1, kColors4, 3).Frame({.Width = 2}).Frame({.Width = 1, .Height = 2}).End(), 1);
  // The second frame is two rows high on a screen of one, so a row is added. Pixel (1, 1) is
  // covered by neither frame and takes background index 3, yellow. Unlike uncovered pixels inside
  // the screen, it is opaque.
  EXPECT_EQ(grown.Bitmap->Height(), 2);
  EXPECT_EQ(pixel(*grown.Bitmap, 1, 1), rgba(kYellow, 255));
}

// A file with a single frame is not placed on a canvas: the 100 × 100 screen is ignored, the
// position stays in the record, and no alpha channel is needed for an uncovered border.
TEST(GifCompose, OneFrameIsReadAtItsOwnSize) {
  const TCodecRead read = read_gif(TGifTestFile(100, 100).Frame({.X = 10, .Y = 20, .Width = 2, .Height = 3}).End());
  EXPECT_EQ(read.Bitmap->Width(), 2);
  EXPECT_EQ(read.Bitmap->Height(), 3);
  EXPECT_EQ(read.Params->GifXPos, 10);
  EXPECT_FALSE(read.Bitmap->HasAlphaChannel());
}

TEST(GifCompose, BlackAndWhiteFramesStayOneBitUnlessColourShowsThrough) {
  const std::vector<TRGB> bw = {kBlack, kWhite};
  // Frame 0 draws white and black, then frame 1 puts black over the white. Both use the black and
  // white table and cover the canvas fully, so one bit for each pixel is enough.
  const TCodecRead mono = read_gif(TGifTestFile(2, 1, bw).Frame({.Width = 2, .Indexes = {1, 0}}).Frame({.Indexes = {0}}).End(), 1);
  EXPECT_EQ(mono.Bitmap->PixelFormat(), lm1g);
  EXPECT_EQ(pixel(*mono.Bitmap, 1, 0), rgba(kBlack, 255));
  EXPECT_EQ(mono.Bitmap->AlphaPixel(0, 0), 255);
  const TCodecRead mixed = read_gif(
      TGifTestFile(2, 1, bw).Frame({.Width = 2, .LocalTable = {kRed, kBlue}}).Frame({.Indexes = {1}}).End(), 1);
  // Frame 1 alone would fit in one bit, but it covers only column 0. The red of frame 0 still
  // shows in column 1, so the canvas has to hold colour.
  EXPECT_EQ(mixed.Bitmap->PixelFormat(), lm24RGB);
  EXPECT_EQ(pixel(*mixed.Bitmap, 1, 0), rgba(kRed, 255));
}

// ---- counting ------------------------------------------------------------------------------------------

TEST(GifCount, CountsImageDescriptorsWithoutDecoding) {
  // The frames differ only in the one index that fills them, so their data has equal length. The
  // cut below relies on that to find the third frame.
  TGifTestFile file(8, 8);
  for (int i = 0; i < 4; ++i) file.Frame({.Width = 8, .Height = 8, .Indexes = std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(i))});
  const std::vector<std::uint8_t> whole = file.End();
  const auto count = [](std::span<const std::uint8_t> bytes) {
    TMemoryViewStream stream(bytes);
    return CountGifFrames(stream);
  };
  EXPECT_EQ(count(whole), 4);
  // Cut inside the data of the third frame: the third still counts.
  const std::size_t frameBytes = (whole.size() - 13 - 12 - 1) / 4;
  EXPECT_EQ(count(std::span(whole).first(13 + 12 + 2 * frameBytes + frameBytes / 2)), 3);
  // A stream that is not a GIF counts as having no frames, with no fault raised.
  EXPECT_EQ(count(TBytes().Text("PNG not a GIF at all").Vector()), 0);

  const TScratchDir scratch;
  TMemoryStream stream;
  stream.WriteBuffer(whole);
  stream.SaveToFile(scratch.File("four.gif"));
  // The same count taken by file name, where the file has to be recognised as a GIF first.
  EXPECT_EQ(CountFileFrames(scratch.File("four.gif")), 4);
}

// ---- writing -------------------------------------------------------------------------------------------

struct TWritten {
  // The bytes are kept together with the record as the write left it, because the writer changes
  // fields such as the bit depth and the tests look at both.
  std::vector<std::uint8_t> Bytes;
  std::unique_ptr<TIOParams> Params = std::make_unique<TIOParams>();
};

TWritten write_gif(TLMBitmap& image, const TParamsSetup& setup = {}) {
  TWritten written;
  const TCodecWrite write = WriteThroughCodec(fiGIF, image, setup, written.Params.get());
  // A fatal assertion can only stand in a function that returns nothing, so a failed write is
  // reported here and the test goes on with whatever bytes there are.
  EXPECT_FALSE(write.Aborting) << write.Failure.Text();
  written.Bytes = write.Bytes;
  return written;
}

// The 13 bytes are the 6 of the signature and the 7 of the screen descriptor, so the extension
// starts at byte 781. This holds only for files written with a full table.
constexpr std::size_t kControlAfter256 = 13 + 3 * 256;  // the control extension after a table of 256

TEST(GifWrite, AlphaReservesTheLastTableEntry) {
  auto image = PatternImage(lm24RGB, 40, 30);
  AddAlphaRamp(*image);
  const TWritten written = write_gif(*image);
  const std::vector<std::uint8_t>& bytes = written.Bytes;
  // 0xF7 is 1 111 0 111 in bits: a global table is present, the colour resolution is 7 + 1 = 8
  // bits, and the table has 2 to the power 7 + 1 = 256 entries.
  EXPECT_EQ(bytes[10], 0xF7) << "a global table of 256 entries at 8 bits";
  ASSERT_EQ(bytes[kControlAfter256], 0x21);
  ASSERT_EQ(bytes[kControlAfter256 + 1], 0xF9);
  // The extension is the introducer, the label, the length 4, the flags, two bytes of delay, the
  // transparent index and a closing zero. That puts the flags at offset 3 and the index at offset
  // 6.
  EXPECT_EQ(bytes[kControlAfter256 + 3] & 1, 1) << "the transparency flag";
  EXPECT_EQ(bytes[kControlAfter256 + 6], 255) << "the transparent index";
  EXPECT_TRUE(written.Params->GifHasTranspColor);

  // Opaque pixels take the 255 quantized colours, every other pixel the last entry.
  const TCodecRead native = read_gif(bytes, 0, true, true);
  // Read as a native palette image, so the stored indexes can be looked at and not just their
  // colours.
  ASSERT_EQ(native.Bitmap->PixelFormat(), lm8p);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      // GIF has no partial transparency. A pixel with alpha 254 is written as the transparent
      // entry just like one with alpha 0, and both come back as 0.
      const bool opaque = image->AlphaPixel(x, y) == 255;
      ASSERT_EQ(native.Bitmap->Pixels8(x, y) == 255, !opaque) << x << "," << y;
      ASSERT_EQ(native.Bitmap->AlphaPixel(x, y), opaque ? 255 : 0) << x << "," << y;
    }
}

TEST(GifWrite, OneBitIsBlackAndWhiteWithCodeSizeTwo) {
  auto image = PatternImage(lm1g, 9, 4);
  const std::vector<std::uint8_t> bytes = write_gif(*image, [](TIOParams& p) { p.BitsPerSample = 1; }).Bytes;
  // Only the top bit is set: a global table is present, with size field 0, which means two
  // entries. The six bytes from 13 on are those entries, black first.
  EXPECT_EQ(bytes[10], 0x80);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 13, bytes.begin() + 19),
            (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}));
  // The table ends at 19, the control extension takes 8 bytes and the image descriptor 10, so the
  // code size is at byte 37. It is 2 and not 1, because GIF data has no smaller one.
  EXPECT_EQ(bytes[19 + 8 + 10], 2) << "the minimum code size after the control extension and the descriptor";
  const TCodecRead read = read_gif(bytes);
  EXPECT_EQ(read.Bitmap->PixelFormat(), lm1g);
  EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*image)).First, "");

  // Two colours other than black and white keep them; with an alpha channel both stay beside the
  // transparent entry of a 2-bit table.
  TLMBitmap twoColours(3, 1, lm24RGB);
  twoColours.SetPixels24(0, 0, kRed);
  twoColours.SetPixels24(1, 0, kBlue);
  twoColours.SetPixels24(2, 0, kBlue);
  // Only the middle pixel is made transparent. Its blue also occurs in the last pixel, so both
  // colours are still needed beside the transparent entry.
  twoColours.AlphaChannel().SetPixels8(1, 0, 0);
  const TWritten masked = write_gif(twoColours, [](TIOParams& p) { p.BitsPerSample = 1; });
  // 0x91 is 1 001 0 001 in bits: a global table, 2 bits of colour resolution and four entries.
  // Three are needed, and table sizes are powers of two.
  EXPECT_EQ(masked.Bytes[10], 0x91);
  // The caller asked for 1 bit; the writer raised it and put the depth it used into the record.
  EXPECT_EQ(masked.Params->BitsPerSample, 2);
  const TCodecRead back = read_gif(masked.Bytes);
  EXPECT_EQ(pixel(*back.Bitmap, 0, 0), rgba(kRed, 255));
  EXPECT_EQ(back.Bitmap->AlphaPixel(1, 0), 0);
  EXPECT_EQ(pixel(*back.Bitmap, 2, 0), rgba(kBlue, 255));
}

TEST(GifWrite, CommentExtensionIsAlwaysWritten) {
  auto image = PatternImage(lm8p, 5, 5);
  const std::vector<std::uint8_t> plain = write_gif(*image).Bytes;
  // Without comments the extension is just its introducer, its label and the closing zero,
  // followed by the trailer 0x3B.
  EXPECT_EQ(std::vector<std::uint8_t>(plain.end() - 4, plain.end()), (std::vector<std::uint8_t>{0x21, 0xFE, 0x00, 0x3B}));

  // A data block holds at most 255 bytes, so 300 characters are written as 255 and 45. The reader
  // gives each block back as its own comment, and the empty comment leaves none.
  const std::string longComment(300, 'c');
  const std::vector<std::uint8_t> commented =
      write_gif(*image, [&](TIOParams& p) { p.GifComments = {"made here", "", longComment}; }).Bytes;
  EXPECT_EQ(read_gif(commented).Params->GifComments,
            (std::vector<std::string>{"made here", longComment.substr(0, 255), longComment.substr(255)}));
}

TEST(GifWrite, FieldsOfTheRecordComeBack) {
  auto image = PatternImage(lm8p, 30, 20);
  // The background is picked from the image's own palette, because the file can store it only as a
  // table index. Byte 11, after the signature, the screen size and the flags, must then hold 7.
  const TRGB background = image->GetPaletteColor(7);
  const std::vector<std::uint8_t> bytes = write_gif(*image, [&](TIOParams& p) {
    p.GifVersion = "GIF87a";
    p.GifInterlaced = true;
    p.GifDelayTime = 25;
    p.GifDisposal = 3;
    p.GifXPos = 5;
    p.GifYPos = 6;
    p.GifBackground = background;
  }).Bytes;
  EXPECT_EQ(bytes[11], 7) << "the background index";
  // With one frame in the file, the read is not composed onto a canvas, so the position written
  // comes back instead of 0.
  const TCodecRead read = read_gif(bytes);
  ASSERT_FALSE(read.Aborting);
  const TIOParams& p = *read.Params;
  EXPECT_EQ(p.GifVersion, "GIF87a");
  EXPECT_TRUE(p.GifInterlaced);
  EXPECT_EQ(p.GifDelayTime, 25);
  EXPECT_EQ(p.GifDisposal, 3);
  EXPECT_EQ(p.GifXPos, 5);
  EXPECT_EQ(p.GifBackground, background);
  EXPECT_FALSE(p.GifHasTranspColor);
  EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*image)).First, "") << "a palette image is kept exactly";
}

TEST(GifWrite, PhotosComeBackAsTheWriterPaletteMapsThem) {
  auto image = PatternImage(lm24RGB, 64, 48);
  const TCodecRead read = read_gif(write_gif(*image).Bytes);
  ASSERT_FALSE(read.Aborting);
  // The expected colours come from a second palette built from the same image, so the test holds
  // only while building and mapping give the same result each time. It asks for 256 colours, the
  // full table, since no alpha channel takes an entry.
  TLMWriterPalette palette(*image, 256);
  for (int y = 0; y < 48; ++y) {
    const std::uint8_t* indexes = palette.Indexes(y);
    for (int x = 0; x < 64; ++x) ASSERT_EQ(read.Bitmap->Pixels(x, y), palette.Colors()[indexes[x]]) << x << "," << y;
  }
}

TEST(GifWrite, RefusesWhatAGifCannotHold) {
  // One column more than the 65535 that the 16-bit size fields can express.
  TLMBitmap wide(65536, 1, lm24RGB);
  EXPECT_EQ(WriteThroughCodec(fiGIF, wide).Failure.Reason, TLMFailure::TooLarge);
  TLMBitmap empty;
  EXPECT_EQ(WriteThroughCodec(fiGIF, empty).Failure.Reason, TLMFailure::Unsupported);
  // Without a compression procedure the header goes out and the write fails.
  auto image = PatternImage(lm8p, 4, 4);
  // A new record takes its procedures from the global settings, so both places are cleared. The
  // global one is put back before anything is checked, so that later tests find it.
  const auto hook = std::exchange(GlobalSettings().GifLzwCompress, nullptr);
  const TCodecWrite write = WriteThroughCodec(fiGIF, *image, [](TIOParams& p) { p.GifLzwCompress = nullptr; });
  GlobalSettings().GifLzwCompress = hook;
  EXPECT_EQ(write.Failure.Reason, TLMFailure::NoCodec);
  // Everything up to and including the image descriptor: 781 + 8 + 10 = 799 bytes. Not even the
  // code size byte follows, as it belongs to the compressed data.
  EXPECT_EQ(write.Bytes.size(), kControlAfter256 + 8 + 10);
}

// ---- the roads to the codec --------------------------------------------------------------------------------

TEST(GifRoads, HooksAreTheBuiltInProceduresAndRecordsCopyThem) {
  using TDecode = void (*)(TStream&, int, int, std::span<std::uint8_t>, bool);
  using TEncode = void (*)(TStream&, int, int, int, std::span<const std::uint8_t>, bool);
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  // The target is null when the stored callable is of another type, so this is checked before the
  // pointer is followed. The two aliases must match the procedures' signatures exactly.
  ASSERT_NE(settings.GifLzwDecompress.target<TDecode>(), nullptr);
  EXPECT_EQ(*settings.GifLzwDecompress.target<TDecode>(), &GifLzwDecode);
  ASSERT_NE(settings.GifLzwCompress.target<TEncode>(), nullptr);
  EXPECT_EQ(*settings.GifLzwCompress.target<TEncode>(), &GifLzwEncode);
  // A record made with no setup already carries the decoder, which is why reads work without the
  // caller assigning one.
  const TIOParams params;
  ASSERT_NE(params.GifLzwDecompress.target<TDecode>(), nullptr);
  EXPECT_EQ(*params.GifLzwDecompress.target<TDecode>(), &GifLzwDecode);
  EXPECT_TRUE(CanLoadFormat(fiGIF));
  EXPECT_TRUE(CanSaveFormat(fiGIF));
}

// Each way into the library must give the same composed frame as the direct codec read. Frame 3 is
// used because it depends on the frames before it.
TEST(GifRoads, FilesStreamsBuffersAndContainersReadComposedFrames) {
  const std::vector<std::uint8_t> file = five_frames(1);
  const TScratchDir scratch;
  TMemoryStream stream;
  stream.WriteBuffer(file);
  // The name says nothing about the format, so the file has to be recognised by its contents.
  stream.SaveToFile(scratch.File("anim.dat"));
  const TCodecRead expected = read_gif(file, 3);

  TLumoraIO io;
  // The frame index is set once and must hold through the file, stream and buffer loads that
  // follow on the same object.
  io.Params().SetImageIndex(3);
  ASSERT_TRUE(io.LoadFromFile(scratch.File("anim.dat"), true));
  EXPECT_EQ(io.Params().FileType, fiGIF);
  EXPECT_EQ(CompareRgba(RgbaOf(*io.Target()), RgbaOf(*expected.Bitmap)).First, "");
  // Writing left the position at the end, and a stream is read from where it stands.
  stream.SetPosition(0);
  ASSERT_TRUE(io.LoadFromStream(stream));
  EXPECT_EQ(CompareRgba(RgbaOf(*io.Target()), RgbaOf(*expected.Bitmap)).First, "");
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), static_cast<std::int64_t>(file.size())));
  EXPECT_EQ(CompareRgba(RgbaOf(*io.Target()), RgbaOf(*expected.Bitmap)).First, "");
  ASSERT_TRUE(io.ParamsFromFile(scratch.File("anim.dat")));
  EXPECT_EQ(io.Params().ImageCount(), 5);

  TLMMultiBitmap frames(false);
  for (int frame = 0; frame < 5; ++frame) {
    const int index = frames.AppendImage();
    // Here the frame number is passed with the call. Each frame is appended as an image of its own
    // and compared with a fresh composition.
    ASSERT_TRUE(frames.SetImageFromFile(index, scratch.File("anim.dat"), frame)) << frame;
    EXPECT_EQ(CompareRgba(RgbaOf(*frames.GetBitmap(index)), RgbaOf(*read_gif(file, frame).Bitmap)).First, "") << frame;
  }

  TLMBitmap image;
  ASSERT_TRUE(image.Read(scratch.File("anim.dat")));
  TMemoryStream written;
  ASSERT_TRUE(image.WriteToStream(written, fiGIF));
  // Back to the start, as the write left the stream at its end. The image read again must equal
  // the one written, transparency included.
  written.SetPosition(0);
  TLMBitmap again;
  ASSERT_TRUE(again.ReadFromStream(written));
  EXPECT_EQ(CompareRgba(RgbaOf(again), RgbaOf(image)).First, "");
}

}  // namespace
}  // namespace lumora
