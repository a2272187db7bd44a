// The icon and cursor reader on files made here field by field: every bit depth with its AND mask
// and the background rules, native pixel formats, the directory and the choice of its image, PNG
// entries within their stated size, sizes where the directory and the header disagree, the 256
// check, bitmaps named as icons, resources, cursors' hot spots and masks, damaged and hostile
// files; and the road through the dispatcher (the mask as alpha channel, frames, parameters only).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/icofilt.h"
#include "codecs/pngfilt.h"
#include "image/lmmask.h"
#include "io/lmdetect.h"
#include "io/lmprogress.h"
#include "io/lumoraio.h"
#include "platform/streams.h"
#include "tests/codecs/codectesting.h"
#include "tests/codecs/iconfiles.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TLMPixelFormat;

std::vector<std::uint8_t> png_of(TLMBitmap& image) { return WriteThroughCodec(fiPNG, image).Bytes; }

// The format is given outright, so neither a file name nor detection has a say; setup adjusts the
// parameters for the read.
TCodecRead read_icon(const std::vector<std::uint8_t>& bytes, const TParamsSetup& setup = {}) {
  return ReadThroughCodec(fiICO, bytes, setup);
}

TCodecRead read_cursor(const std::vector<std::uint8_t>& bytes, const TParamsSetup& setup = {}) {
  return ReadThroughCodec(fiCUR, bytes, setup);
}

int count_of(const std::vector<std::uint8_t>& file) {
  TMemoryViewStream stream(file);
  return CountIconImages(stream);
}

// Colour and alpha of every pixel; alpha 255 without an alpha channel.
void expect_pixels(const TCodecRead& read, const std::function<TRGB(int, int)>& color,
                   const std::function<int(int, int)>& alpha, const std::string& what) {
  // ASSERT leaves only this helper, not the calling test, which goes on to its own checks.
  ASSERT_FALSE(read.Aborting) << what << ": " << read.Failure.Text();
  const TLMBitmap& image = *read.Bitmap;
  // The loops run over the size the image came out with, so a wrong size, or an empty image, is
  // not noticed here; tests that care about the size check it themselves.
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      EXPECT_EQ(image.Pixels(x, y), color(x, y)) << what << " at " << x << "," << y;
      const int got = image.HasAlphaChannel() ? image.AlphaPixel(x, y) : 255;
      EXPECT_EQ(got, alpha(x, y)) << what << " alpha at " << x << "," << y;
    }
}

// Alpha sits in the top byte: argb(10, CreateRGB(50, 80, 7)) is 0x0A325007. The cast comes before
// the shift so that an alpha of 128 or more does not run into the sign bit of an int.
std::uint32_t argb(int a, TRGB c) { return static_cast<std::uint32_t>(a) << 24 | c.r << 16 | c.g << 8 | c.b; }

// The colour expected for palette index (x + y) % 4: at (4, 2) that is index 2, blue.
TRGB palette_color(int x, int y) { return std::array{kRed, kGreen, kBlue, kWhite}[(x + y) % 4]; }

// ---- icons --------------------------------------------------------------------------------------------------

TEST(IconRead, EveryBitDepthWithItsTransparency) {
  // Masked pixels of palette images show IcoBackground (white), of colour images their colour.
  const auto masked = [](int x, int y) { return x == 0 && y == 0; };
  // Gives the alpha expected when the AND mask decides: 0 at the top left pixel, 255 elsewhere.
  const auto alphaOfMask = [masked](int x, int y) { return masked(x, y) ? 0 : 255; };
  struct TCase {
    const char* What;
    int BitCount;
    std::function<std::uint32_t(int, int)> Pixel;
    std::function<TRGB(int, int)> Color;
    std::function<int(int, int)> Alpha;
    TLMPixelFormat Format;
    int BitsPerSample, SamplesPerPixel;
  };
  // Palette images store an index here, whereas the 24-bit and 32-bit cases below store a colour
  // word made by argb.
  const auto index = [](int x, int y) { return static_cast<std::uint32_t>((x + y) % 4); };
  // Pixel (0, 0) holds index 0, which is red, so white there shows that the background replaced
  // the stored colour.
  const auto painted = [masked](int x, int y) { return masked(x, y) ? kWhite : palette_color(x, y); };
  // On a 5 by 3 image the products reach 200 and 160, so they fit a byte and every pixel has its
  // own colour.
  const auto rgb = [](int x, int y) { return CreateRGB(static_cast<std::uint8_t>(x * 50), static_cast<std::uint8_t>(y * 80), 7); };
  // The alpha x * 60 + 10 runs from 10 to 250 and is never 0. At the masked pixel (0, 0) the
  // expected value is therefore 10, where a reader applying the AND mask would give 0. With all
  // alpha bytes 0 the mask decides, yet four samples per pixel are still reported.
  const TCase cases[] = {
      {"4 bits", 4, index, painted, alphaOfMask, lm24RGB, 4, 1},
      {"8 bits", 8, index, painted, alphaOfMask, lm24RGB, 8, 1},
      {"24 bits", 24, [rgb](int x, int y) { return argb(0, rgb(x, y)); }, rgb, alphaOfMask, lm24RGB, 8, 3},
      {"32 bits with alpha, the AND mask unused", 32, [rgb](int x, int y) { return argb(x * 60 + 10, rgb(x, y)); }, rgb,
       [](int x, int) { return x * 60 + 10; }, lm24RGB, 8, 4},
      {"32 bits whose alpha is all 0 use the AND mask", 32, [rgb](int x, int y) { return argb(0, rgb(x, y)); }, rgb,
       alphaOfMask, lm24RGB, 8, 4},
  };
  for (const TCase& c : cases) {
    TIconImage image;
    image.BitCount = c.BitCount;
    image.Pixel = c.Pixel;
    const TCodecRead read = read_icon(MakeIconFile({image}));
    expect_pixels(read, c.Color, c.Alpha, c.What);
    EXPECT_EQ(read.Bitmap->PixelFormat(), c.Format) << c.What;
    EXPECT_EQ(read.Params->BitsPerSample, c.BitsPerSample) << c.What;
    EXPECT_EQ(read.Params->SamplesPerPixel, c.SamplesPerPixel) << c.What;
    EXPECT_EQ(read.Params->ImageCount(), 1) << c.What;
    // A finished read must end its progress reports at 100.
    EXPECT_EQ(read.Percentages.back(), 100) << c.What;
  }
}

TEST(IconRead, OneBitImagesAndTheirMaskedPixels) {
  // A masked pixel stored 0 is transparent, stored 1 inverts the screen: with a white background
  // the bit is inverted (transparent pixels white, inverting ones black), with another it is kept.
  TIconImage image;
  image.Width = 4;
  image.Height = 1;
  image.BitCount = 1;
  image.Palette = {kBlack, kWhite};
  image.Pixel = [](int x, int) { return static_cast<std::uint32_t>(x % 2); };  // black, white, black, white
  image.Masked = [](int x, int) { return x >= 2; };
  const auto opaqueFirstTwo = [](int x, int) { return x < 2 ? 255 : 0; };
  // Stored bits are 0, 1, 0, 1 and the last two pixels are masked. Inverting those two gives
  // black, white, white, black, so x = 0 and x = 3 are black.
  expect_pixels(read_icon(MakeIconFile({image})), [](int x, int) { return x == 0 || x == 3 ? kBlack : kWhite; },
                opaqueFirstTwo, "white background");
  expect_pixels(read_icon(MakeIconFile({image}), [](TIOParams& params) { params.IcoBackground = kYellow; }),
                [](int x, int) { return x % 2 == 0 ? kBlack : kWhite; }, opaqueFirstTwo, "yellow background");
  // A palette of white, then black stores the complement of the picture.
  image.Palette = {kWhite, kBlack};
  // The index is 1 at even x, which this palette makes black, so the picture is again black,
  // white, black, white. The one-bit format has no palette order of its own to rely on, so the
  // expected colours show that the swapped palette was honoured.
  image.Pixel = [](int x, int) { return static_cast<std::uint32_t>(1 - x % 2); };
  image.Masked = [](int, int) { return false; };
  const TCodecRead inverted = read_icon(MakeIconFile({image}));
  EXPECT_EQ(inverted.Bitmap->PixelFormat(), lm1g);
  expect_pixels(inverted, [](int x, int) { return x % 2 == 0 ? kBlack : kWhite; }, [](int, int) { return 255; },
                "white, black palette");
}

TEST(IconRead, NativePixelFormatsKeepTheStoredLayout) {
  struct TCase {
    int BitCount;
    TLMPixelFormat Format;
  };
  // 4-bit images widen to 8-bit indexes, and 32-bit ones become 24-bit colour with the alpha kept
  // in a separate channel.
  for (const TCase c : {TCase{1, lm1g}, TCase{4, lm8p}, TCase{8, lm8p}, TCase{24, lm24RGB}, TCase{32, lm24RGB}}) {
    TIconImage image;
    image.BitCount = c.BitCount;
    // The usual four-value pattern does not fit in one bit, so these images alternate 0 and 1.
    if (c.BitCount == 1) image.Pixel = [](int x, int) { return static_cast<std::uint32_t>(x % 2); };
    const TCodecRead read = read_icon(MakeIconFile({image}), [](TIOParams& params) { params.IsNativePixelFormat = true; });
    ASSERT_FALSE(read.Aborting) << c.BitCount;
    EXPECT_EQ(read.Bitmap->PixelFormat(), c.Format) << c.BitCount;
    ASSERT_TRUE(read.Bitmap->HasAlphaChannel()) << c.BitCount;
    // The top left pixel is the masked one; a native format changes the pixels' layout but not the
    // way the mask arrives.
    EXPECT_EQ(read.Bitmap->AlphaPixel(0, 0), 0) << c.BitCount;
    if (c.Format != lm8p) continue;
    // Masked pixels keep their index; the palette is the file's.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(read.Bitmap->Pixels8(x, 1), (x + 1) % 4) << c.BitCount;
    EXPECT_EQ(read.Bitmap->Pixels8(0, 0), 0) << c.BitCount;
    EXPECT_EQ(read.Bitmap->GetPaletteColor(2), kBlue) << c.BitCount;
    // The colour map has all the entries the depth allows, 16 or 256, although the pixels use only
    // four of them.
    EXPECT_EQ(read.Params->ColorMapCount(), 1 << c.BitCount) << c.BitCount;
  }
}

TEST(IconRead, OpaqueIconsHaveNoAlphaChannelOpaqueCursorsDo) {
  TIconImage image;
  image.BitCount = 24;
  image.Pixel = [](int x, int y) { return argb(0, CreateRGB(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 1)); };
  image.Masked = [](int, int) { return false; };
  const TCodecRead icon = read_icon(MakeIconFile({image}));
  ASSERT_FALSE(icon.Aborting);
  EXPECT_FALSE(icon.Bitmap->HasAlphaChannel());
  // The second argument is the type in the file's directory header, where 1 stands for icons and 2
  // for cursors. The image itself is the same in both files.
  const TCodecRead cursor = read_cursor(MakeIconFile({image}, 2));
  ASSERT_FALSE(cursor.Aborting);
  ASSERT_TRUE(cursor.Bitmap->HasAlphaChannel());
  EXPECT_EQ(cursor.Bitmap->AlphaPixel(4, 2), 255);
  // Only the cursor has an alpha channel, but the icon's missing one counts as 255, so the two
  // must compare as equal.
  EXPECT_EQ(CompareRgba(RgbaOf(*cursor.Bitmap), RgbaOf(*icon.Bitmap)).First, "");

  // A 24-bit image whose file ends before its AND mask is opaque; a 32-bit one with alpha all 0 too.
  image.WithMask = false;
  EXPECT_FALSE(read_icon(MakeIconFile({image})).Bitmap->HasAlphaChannel());
  image.BitCount = 32;
  // Every alpha byte is 0 and there is no mask to turn to, so taking the alpha at its word would
  // make the whole picture invisible.
  const TCodecRead noAlpha = read_icon(MakeIconFile({image}));
  ASSERT_FALSE(noAlpha.Aborting) << noAlpha.Failure.Text();
  EXPECT_FALSE(noAlpha.Bitmap->HasAlphaChannel());
}

TEST(IconRead, TheDirectoryChoosesTheImage) {
  std::vector<TIconImage> images(4);
  images[0].Width = 16, images[0].Height = 16, images[0].BitCount = 4;
  images[1].Width = 32, images[1].Height = 32, images[1].BitCount = 32, images[1].EntryBitCount = 0;
  // A single index for the whole image marks it: (10, 10) must be blue, while the usual pattern
  // would give (10 + 10) % 4 = 0, red.
  images[2].Width = 48, images[2].Height = 24, images[2].BitCount = 8, images[2].Pixel = [](int, int) { return 2u; };
  images[3].Width = 256, images[3].Height = 256, images[3].BitCount = 24, images[3].EntryBitCount = 0, images[3].EntryColors = 16;
  images[1].EntryColors = 0;
  const std::vector<std::uint8_t> file = MakeIconFile(images);
  const TCodecRead read = read_icon(file, [](TIOParams& params) { params.SetImageIndex(2); });
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  EXPECT_EQ(read.Bitmap->Width(), 48);
  EXPECT_EQ(read.Bitmap->Height(), 24);
  EXPECT_EQ(read.Bitmap->Pixels(10, 10), kBlue);
  EXPECT_EQ(read.Params->ImageCount(), 4);
  const std::array<TIOImageSize, 4> sizes = {TIOImageSize{16, 16}, {32, 32}, {48, 24}, {256, 256}};
  // These come from the directory entries and not from the images. Image 1 has 32 bits but its
  // entry names neither bits nor colours, so 24 is listed; image 3 has 24 bits but its entry names
  // 16 colours, so 4 is listed.
  const std::array<int, 4> bits = {4, 24, 8, 4};  // a bit count of 0: the colour count's, else 24
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(read.Params->IcoSizes[i], sizes[i]) << i;
    EXPECT_EQ(read.Params->IcoBitCount[i], bits[i]) << i;
  }
  // The default is the first image; the last one is 256 pixels a side (stored as 0).
  EXPECT_EQ(read_icon(file).Bitmap->Width(), 16);
  const TCodecRead last = read_icon(file, [](TIOParams& params) { params.SetImageIndex(3); });
  EXPECT_EQ(last.Bitmap->Width(), 256);
  EXPECT_EQ(last.Bitmap->Height(), 256);
  EXPECT_EQ(count_of(file), 4);
}

TEST(IconRead, PngEntriesWithinTheirStatedSize) {
  auto picture = PatternImage(lm24RGB, 6, 4);
  AddAlphaRamp(*picture);
  TIconImage png;
  png.Png = png_of(*picture);
  TIconImage bitmap;
  // The PNG comes second, so its data starts well inside the file and the reader has to find it by
  // the entry's offset.
  const std::vector<std::uint8_t> file = MakeIconFile({bitmap, png});
  const TCodecRead read = read_icon(file, [](TIOParams& params) { params.SetImageIndex(1); });
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*picture)).First, "");
  EXPECT_EQ(read.Params->ImageCount(), 2);
  EXPECT_EQ(read.Params->SamplesPerPixel, 4);

  // A size that leaves out the closing chunk still reads the image; one that cuts its data does not.
  png.EntrySize = static_cast<std::int64_t>(png.Png.size()) - 12;
  // The closing IEND chunk is 12 bytes: a length, a type and a checksum of 4 bytes each, with no
  // data between them.
  EXPECT_FALSE(read_icon(MakeIconFile({png})).Aborting);
  // Another 12 bytes less also takes the checksum of the chunk before IEND and the last 8 bytes of
  // its data.
  png.EntrySize = static_cast<std::int64_t>(png.Png.size()) - 24;
  const TCodecRead cut = read_icon(MakeIconFile({png}));
  EXPECT_TRUE(cut.Aborting);
  EXPECT_EQ(cut.Failure.Reason, TLMFailure::Truncated) << cut.Failure.Text();
}

TEST(IconRead, TheHeaderSizeWinsWhereTheDirectoryDisagrees) {
  struct TCase {
    const char* What;
    int EntryWidth, EntryHeight;
    std::int32_t HeaderWidth, HeaderHeight;
    int Width, Height;
  };
  // A header's height counts the colour rows and the mask rows together, so 6 stands for a picture
  // 3 pixels high. In the last case 70000 exceeds the limit, and the directory's 5 by 3 is used
  // instead.
  const TCase cases[] = {
      {"both agree", 5, 3, 5, 6, 5, 3},
      {"the entry's height counts both halves", 5, 6, 5, 6, 5, 3},
      {"the entry's width is wrong", 9, 3, 5, 6, 5, 3},
      {"0 in the directory", 0, 0, 5, 6, 5, 3},
      {"a header beyond 2048 pixels is not believed", 5, 3, 70000, 6, 5, 3},
  };
  for (const TCase& c : cases) {
    TIconImage image;
    image.EntryWidth = c.EntryWidth, image.EntryHeight = c.EntryHeight;
    image.HeaderWidth = c.HeaderWidth, image.HeaderHeight = c.HeaderHeight;
    const TCodecRead read = read_icon(MakeIconFile({image}));
    ASSERT_FALSE(read.Aborting) << c.What << ": " << read.Failure.Text();
    EXPECT_EQ(read.Bitmap->Width(), c.Width) << c.What;
    EXPECT_EQ(read.Bitmap->Height(), c.Height) << c.What;
    EXPECT_EQ(read.Bitmap->Pixels(4, 2), palette_color(4, 2)) << c.What;
  }
}

// A 256 x 256 32-bit image drawn in its top 40 rows only, the rows below transparent.
TIconImage small_picture_in_large_frame() {
  TIconImage image;
  image.Width = image.Height = 256;
  image.BitCount = 32;
  image.Pixel = [](int x, int y) { return y < 40 ? argb(255, CreateRGB(static_cast<std::uint8_t>(x), 9, 9)) : 0u; };
  // With no AND mask, the alpha bytes alone say which rows are transparent.
  image.WithMask = false;
  return image;
}

// Takes everything ReadIcoStream hands back. Mask is separate from Bitmap because the transparency
// may arrive in either, depending on the check.
struct TDirectRead {
  TLMBitmap Bitmap;
  TIOParams Params;
  std::unique_ptr<TLMMask> Mask;
  bool Aborting = false;
  TLMFailureInfo Failure;
};

// Calls the reader directly, which lets a test choose the check and see the mask before anything
// turns it into an alpha channel.
std::unique_ptr<TDirectRead> read_ico_stream(const std::vector<std::uint8_t>& file, TIco256Check check) {
  auto result = std::make_unique<TDirectRead>();
  TMemoryViewStream stream(file);
  std::atomic<bool> aborting{false};
  // The record shares the local abort flag, so a failure inside the reader shows up in aborting.
  // Flag and failure are copied into the result before both locals go out of scope.
  TProgressRec progress(aborting);
  ReadIcoStream(stream, result->Bitmap, result->Params, check, result->Mask, progress);
  result->Aborting = aborting;
  result->Failure = progress.Failure();
  return result;
}

TEST(IconRead, TheCheckOf256PixelIcons) {
  const std::vector<std::uint8_t> file = MakeIconFile({small_picture_in_large_frame()});
  // One file goes through all three checks. icIgnore returns a mask and leaves the bitmap without
  // alpha, icRefuse aborts with its own detail text and no mask, and icAlphaAtOnce puts the
  // transparency into the bitmap and returns no mask.
  const auto ignored = read_ico_stream(file, TIco256Check::icIgnore);
  ASSERT_FALSE(ignored->Aborting) << ignored->Failure.Text();
  ASSERT_TRUE(ignored->Mask);
  // Row 10 lies within the 40 drawn rows and row 200 below them.
  EXPECT_EQ(ignored->Mask->GetPixel(3, 10), 255);
  EXPECT_EQ(ignored->Mask->GetPixel(3, 200), 0);
  EXPECT_FALSE(ignored->Bitmap.HasAlphaChannel());

  const auto refused = read_ico_stream(file, TIco256Check::icRefuse);
  EXPECT_TRUE(refused->Aborting);
  EXPECT_EQ(refused->Failure.Detail, kInvalid256Icon);
  EXPECT_FALSE(refused->Mask);

  const auto atOnce = read_ico_stream(file, TIco256Check::icAlphaAtOnce);
  ASSERT_FALSE(atOnce->Aborting);
  EXPECT_FALSE(atOnce->Mask);
  ASSERT_TRUE(atOnce->Bitmap.HasAlphaChannel());
  EXPECT_EQ(atOnce->Bitmap.AlphaPixel(3, 200), 0);

  // Not the shell's form: a directory that names a smaller size, or a picture that reaches lower.
  TIconImage small;
  EXPECT_FALSE(read_ico_stream(MakeIconFile({small_picture_in_large_frame(), small}), TIco256Check::icRefuse)->Aborting);
  TIconImage tall = small_picture_in_large_frame();
  // Drawing rows 0 to 69 is enough to pass the check, while rows 0 to 39 are refused above. These
  // cases leave the exact limit between the two open.
  tall.Pixel = [](int, int y) { return y < 70 ? argb(255, kRed) : 0u; };
  EXPECT_FALSE(read_ico_stream(MakeIconFile({tall}), TIco256Check::icRefuse)->Aborting);
}

TEST(IconRead, BitmapsAndResources) {
  // A Windows bitmap under an icon's name is read as one.
  auto picture = PatternImage(lm24RGB, 7, 3);
  const TCodecRead bitmap = read_icon(WriteThroughCodec(fiBMP, *picture).Bytes);
  ASSERT_FALSE(bitmap.Aborting) << bitmap.Failure.Text();
  EXPECT_EQ(CompareRgba(RgbaOf(*bitmap.Bitmap), RgbaOf(*picture)).First, "");

  // A resource is the image alone; a cursor's starts with its hot spot.
  TIconImage image;
  const auto resource = [](TIOParams& params) { params.IsResource = true; };
  const TCodecRead icon = read_icon(IconImageBytes(image), resource);
  expect_pixels(icon, [](int x, int y) { return x == 0 && y == 0 ? kWhite : palette_color(x, y); },
                [](int x, int y) { return x == 0 && y == 0 ? 0 : 255; }, "icon resource");
  // A resource has no directory, so the size listed for the image has to come from its own header.
  EXPECT_EQ(icon.Params->IcoSizes[0], (TIOImageSize{5, 3}));
  // The hot spot is two 16-bit little-endian words, x before y, placed ahead of the image header.
  // A reader that did not step over these 4 bytes would take them for the header's size field.
  const TCodecRead cursor = read_cursor(TBytes().U16LE(3).U16LE(4).Append(IconImageBytes(image)), resource);
  ASSERT_FALSE(cursor.Aborting) << cursor.Failure.Text();
  EXPECT_EQ(cursor.Params->CurXHotSpot, 3);
  EXPECT_EQ(cursor.Params->CurYHotSpot, 4);
  EXPECT_EQ(CompareRgba(RgbaOf(*cursor.Bitmap), RgbaOf(*icon.Bitmap)).First, "");
  TIconImage png;
  png.Png = png_of(*picture);
  // A resource may also be a bare PNG stream, again with no directory in front of it.
  EXPECT_EQ(CompareRgba(RgbaOf(*read_icon(png.Png, resource).Bitmap), RgbaOf(*picture)).First, "");
}

TEST(IconRead, ResolutionAndHeaderOnly) {
  TIconImage image;
  // 3780 pixels per metre × 0.0254 is 96.01, which is reported as 96 dpi.
  image.PixelsPerMeter = 3780;
  const std::vector<std::uint8_t> file = MakeIconFile({image, image});
  // The last argument asks for the parameters only: size, depth, resolution and palette are filled
  // in while the bitmap stays empty.
  const TCodecRead read = ReadThroughCodec(fiICO, file, {}, true);
  ASSERT_FALSE(read.Aborting);
  EXPECT_TRUE(read.Bitmap->IsEmpty());
  EXPECT_EQ(read.Params->Width, 5);
  EXPECT_EQ(read.Params->Height, 3);
  EXPECT_EQ(read.Params->BitsPerSample, 8);
  EXPECT_EQ(read.Params->ImageCount(), 2);
  EXPECT_EQ(read.Params->DpiX(), 96);
  EXPECT_EQ(read.Params->ColorMapCount(), 256);
  image.PixelsPerMeter = 0;
  // A header that states no resolution leaves the parameters at 300 dpi.
  EXPECT_EQ(read_icon(MakeIconFile({image})).Params->DpiY(), 300);
}

TEST(IconRead, DamagedFiles) {
  struct TCase {
    const char* What;
    std::vector<std::uint8_t> File;
    TLMFailure Reason;
    bool KeepsImage;
  };
  TIconImage image;
  const std::vector<std::uint8_t> good = MakeIconFile({image});
  // Works on a copy, so each case differs from the good file only in what its own change sets.
  auto with = [&image](const std::function<void(TIconImage&)>& change) {
    TIconImage changed = image;
    change(changed);
    return MakeIconFile({changed});
  };
  std::vector<std::uint8_t> manyEntries = good;
  // Byte 4 is the low byte of the image count, after two 16-bit words. A directory of 200 entries
  // takes 6 + 200 × 16 = 3206 bytes, more than this file has.
  manyEntries[4] = 200;  // 200 entries, one present
  std::vector<std::uint8_t> noImages = good;
  noImages[4] = 0;
  // An image is kept only where the failure comes after the bitmap was set up, in the last two
  // cases. A mask row of 5 pixels is padded to 4 bytes, so the mask is the last 12 bytes: cutting
  // 20 reaches 8 bytes into the pixels, cutting 4 takes one mask row. The huge header is believed
  // here, unlike beside a 5 by 3 entry, because the directory gives 0; it asks for 70000 × 70000
  // pixels.
  const TCase cases[] = {
      {"no images", noImages, TLMFailure::BadHeader, false},
      {"a directory the file cannot hold", manyEntries, TLMFailure::Truncated, false},
      {"an image past the end of the file", with([](TIconImage& i) { i.EntryOffset = 100000; }), TLMFailure::Truncated, false},
      {"no bit depth", with([](TIconImage& i) { i.HeaderBitCount = 0, i.EntryBitCount = 0; }), TLMFailure::BadHeader, false},
      {"16 bits", with([](TIconImage& i) { i.HeaderBitCount = 16; }), TLMFailure::Unsupported, false},
      {"run-length compression", with([](TIconImage& i) { i.Compression = 1; }), TLMFailure::Unsupported, false},
      {"an info header too small", with([](TIconImage& i) { i.HeaderSize = 8; }), TLMFailure::BadHeader, false},
      {"a huge header size", with([](TIconImage& i) { i.EntryWidth = i.EntryHeight = 0, i.HeaderWidth = 70000, i.HeaderHeight = 140000; }),
       TLMFailure::TooLarge, false},
      {"pixels cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 20), TLMFailure::Truncated, true},
      {"the AND mask cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 4), TLMFailure::Truncated, true},
  };
  for (const TCase& c : cases) {
    const TCodecRead read = read_icon(c.File);
    EXPECT_TRUE(read.Aborting) << c.What;
    EXPECT_EQ(read.Failure.Reason, c.Reason) << c.What << ": " << read.Failure.Text();
    // KeepsImage is compared in both directions, so a header failure that leaves a bitmap behind
    // fails just as a lost partial image does.
    EXPECT_EQ(!read.Bitmap->IsEmpty(), c.KeepsImage) << c.What;
  }
  // An index outside the directory reads nothing.
  const TCodecRead outside = read_icon(good, [](TIOParams& params) { params.SetImageIndex(1); });
  // The file has one image, so index 1 is the first one outside its directory.
  EXPECT_EQ(outside.Failure.Reason, TLMFailure::BadHeader);
  EXPECT_TRUE(outside.Bitmap->IsEmpty());
  // The count is 0 and not the 200 the header claims, because the directory does not fit in the
  // file.
  EXPECT_EQ(count_of(manyEntries), 0);
}

// ---- cursors -----------------------------------------------------------------------------------------------

TEST(CursorRead, HotSpotPaletteAndBackground) {
  std::vector<TIconImage> images(2);
  images[1].BitCount = 4;
  images[1].HotX = 7, images[1].HotY = 9;
  // Two 4-bit pixels share a byte, so painting the background has to replace the high half and the
  // low half separately. The indexes there are 1 and 2, neither of which is yellow.
  images[1].Masked = [](int x, int y) { return y == 1 && x < 2; };  // both halves of the first byte
  const TCodecRead read = read_cursor(MakeIconFile(images, 2), [](TIOParams& params) {
    params.SetImageIndex(1);
    params.CurBackground = kYellow;
    params.IsNativePixelFormat = true;  // cursors have no native formats
  });
  expect_pixels(read, [](int x, int y) { return y == 1 && x < 2 ? kYellow : palette_color(x, y); },
                [](int x, int y) { return y == 1 && x < 2 ? 0 : 255; }, "4-bit cursor");
  EXPECT_EQ(read.Bitmap->PixelFormat(), lm24RGB);
  // The hot spot comes back as stored, although (7, 9) lies outside the 5 by 3 picture.
  EXPECT_EQ(read.Params->CurXHotSpot, 7);
  EXPECT_EQ(read.Params->CurYHotSpot, 9);
  EXPECT_EQ(read.Params->ImageCount(), 2);
  // In a cursor's directory entry the hot spot takes the place of the planes and the bit count, so
  // the depth has to come from the image's own header.
  EXPECT_EQ(read.Params->BitsPerSample, 4);
  EXPECT_EQ(read.Params->SamplesPerPixel, 1);

  // The palette has the entry's colour count; two entries make a 1-bit image.
  TIconImage bits;
  bits.BitCount = 1;
  bits.Palette = {kBlack, kWhite};
  bits.EntryColors = 2;
  bits.Pixel = [](int x, int) { return static_cast<std::uint32_t>(x % 2); };
  const TCodecRead oneBit = read_cursor(MakeIconFile({bits}, 2));
  ASSERT_FALSE(oneBit.Aborting);
  EXPECT_EQ(oneBit.Bitmap->PixelFormat(), lm1g);
  EXPECT_EQ(oneBit.Params->ColorMapCount(), 2);
  EXPECT_EQ(oneBit.Bitmap->Pixels(1, 2), kWhite);
}

// ---- through the dispatcher ------------------------------------------------------------------------------

TEST(IconDispatcher, FilesLoadWithTheirMaskAsAlphaAndCountTheirImages) {
  const TScratchDir scratch;
  std::vector<TIconImage> images(3);
  images[1].Width = 9;
  images[2].BitCount = 32;
  // Alpha rises by 50 a column, so the check at x = 3 below expects 150. Neither other image has
  // such values, which shows that the third one was read.
  images[2].Pixel = [](int x, int) { return argb(x * 50, kGreen); };
  const std::string path = scratch.File("three.ico");
  WriteFileBytes(path, MakeIconFile(images));
  EXPECT_EQ(CountFileFrames(path), 3);

  TLMBitmap first;
  ASSERT_TRUE(first.Read(path));
  EXPECT_EQ(first.LastFileType(), fiICO);
  ASSERT_TRUE(first.HasAlphaChannel());
  // The first image's AND mask hides only (0, 0); its neighbour at (1, 0) must stay opaque.
  EXPECT_EQ(first.AlphaPixel(0, 0), 0);
  EXPECT_EQ(first.AlphaPixel(1, 0), 255);

  TLMBitmap last;
  TIOParams params;
  params.SetImageIndex(2);
  ASSERT_TRUE(last.Read(path, &params));
  EXPECT_EQ(last.AlphaPixel(3, 1), 150);
  EXPECT_EQ(params.ImageCount(), 3);

  // Parameters only: the record starts afresh, so they are the first image's.
  TLumoraIO io;
  ASSERT_TRUE(io.ParamsFromFile(path, true));
  // Width 5 belongs to the first image; the second one was made 9 wide so that the two can be told
  // apart.
  EXPECT_EQ(io.Params().Width, 5);
  EXPECT_EQ(io.Params().ImageCount(), 3);
  EXPECT_TRUE(io.Target()->IsEmpty());

  // A cursor named as an icon is read as a cursor (its hot spot) whatever the name says.
  const std::string cursor = scratch.File("pointer.cur");
  WriteFileBytes(cursor, MakeIconFile({TIconImage{}}, 2));
  TLMBitmap pointer;
  ASSERT_TRUE(pointer.Read(cursor));
  EXPECT_EQ(pointer.LastFileType(), fiCUR);
  EXPECT_TRUE(pointer.HasAlphaChannel());
}

}  // namespace
}  // namespace lumora
