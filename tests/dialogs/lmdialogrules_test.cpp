// Tests of the open-image dialog's rules that need no display: the size texts at their unit
// boundaries, the memory size and the three information lines, where a file is previewed (frame
// strip or single view) and how many frames it reports, layout scaling and the preview sizes, the
// full-size window's extents, and the file names the dialog handles.
#include <gtest/gtest.h>

#include <vector>

#include "dialogs/lmdialoglayout.h"
#include "dialogs/lmopenpaths.h"
#include "dialogs/lmpreviewinfo.h"
#include "image/lmsettings.h"
#include "io/lmioparams.h"

namespace lumora {
namespace {

// The first text groups thousands, the second separates decimals, as "1,023 bytes" and "10.5 MB"
// show.
const TLMNumberFormat kEnglish{",", "."};
const TLMNumberFormat kGerman{".", ","};

// The unit changes at 1,024 bytes, at 10 MB (10 × 1,048,576) and at 1,073,741,824 bytes. KB are
// cut: 10,485,759 bytes are 10,239.999 KB and show as 10,239. MB and GB are rounded to two
// decimals and lose trailing zeros: 10,495,000 / 1,048,576 = 10.0088 gives 10.01. Because the unit
// is chosen before rounding, one byte below 1 GB reads "1024 MB". Thousands are grouped in bytes
// and KB, but not in "4656.61 GB".
TEST(PreviewInfo, ByteSizeTextAtItsBoundaries) {
  const struct {
    std::uint64_t Bytes;
    // A reference is enough, since the two formats above live as long as the program.
    const TLMNumberFormat& Format;
    const char* Expected;
  } cases[] = {
      {0, kEnglish, "0 bytes"},
      {1023, kEnglish, "1,023 bytes"},
      {1023, kGerman, "1.023 bytes"},
      {1024, kEnglish, "1 KB"},
      {1535, kEnglish, "1 KB"},  // whole KB, cut
      {10485759, kEnglish, "10,239 KB"},
      {10485760, kEnglish, "10 MB"},
      {11010048, kEnglish, "10.5 MB"},
      {11010048, kGerman, "10,5 MB"},
      {10495000, kEnglish, "10.01 MB"},
      {1073741823, kEnglish, "1024 MB"},  // two decimals round up
      {1073741824, kEnglish, "1 GB"},
      {1610612736, kEnglish, "1.5 GB"},
      {5000000000000, kEnglish, "4656.61 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteSizeText(c.Bytes, c.Format), c.Expected) << c.Bytes;
}

// The expected lines contain words such as "pixels" and "frames", so the language is pinned to
// English and restored afterwards.
class PreviewLines : public ::testing::Test {
protected:
  PreviewLines() : FLanguage(GlobalSettings().MessageLanguage) {
    GlobalSettings().MessageLanguage = TLMMessageLanguage::mlEnglish;
  }
  ~PreviewLines() override { GlobalSettings().MessageLanguage = FLanguage; }

private:
  TLMMessageLanguage FLanguage;
};

TEST_F(PreviewLines, MemorySizeOfOneAndTwentyFourBitRows) {
  // A fresh record describes 24-bit colour, as the first expectation relies on. A row is rounded
  // up to a multiple of 4 bytes and multiplied by the height: 10 pixels × 3 bytes = 30, padded to
  // 32, × 10 rows = 320.
  TIOParams params;
  params.Width = 10;
  params.Height = 10;
  EXPECT_EQ(ImageMemorySize(params), 320u);  // 30 bytes a row, padded to 32
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 1;
  // 10 bits need 2 bytes, padded to 4, × 10 rows = 40.
  EXPECT_EQ(ImageMemorySize(params), 40u);  // 2 bytes a row, padded to 4
  params.BitsPerSample = 8;
  EXPECT_EQ(ImageMemorySize(params), 320u);  // gray counts as 24 bits
  params.StoredWidth = 100;  // a reduced load describes the stored size
  params.StoredHeight = 50;
  // The stored size takes precedence over Width and Height, which are still 10: 100 × 3 = 300
  // bytes need no padding, × 50 rows = 15000.
  EXPECT_EQ(ImageMemorySize(params), 15000u);
  // With the stored size at zero, Width and Height count again, so the negative width below is
  // what gets measured.
  params.StoredWidth = params.StoredHeight = 0;
  params.Width = -5;  // a hostile record counts as empty
  EXPECT_EQ(ImageMemorySize(params), 0u);
}

TEST_F(PreviewLines, FormatDimensionsFramesAndSizes) {
  TIOParams params;
  params.FileType = fiJPEG;
  // 640 × 3 × 480 = 921,600 bytes, exactly 900 KB and still below the 10 MB where the unit
  // changes.
  params.Width = params.StoredWidth = 640;
  params.Height = params.StoredHeight = 480;
  const auto lines = PreviewInfoLines(&params, 3, 2048, kEnglish);
  EXPECT_EQ(lines[0], params.FormatDescription());
  EXPECT_TRUE(lines[0].starts_with("JPEG Image (JPEG")) << lines[0];
  EXPECT_EQ(lines[1], "640 x 480 pixels, 16M Colors, 3 frames");
  EXPECT_EQ(lines[2], "2 KB (File), 900 KB (Mem)");
  // A single frame is not mentioned; the frame text appears for the count of 3 above.
  EXPECT_EQ(PreviewInfoLines(&params, 1, 0, kEnglish)[1], "640 x 480 pixels, 16M Colors");

  // An unknown format empties the three lines even though dimensions and file size are still
  // given; a null record does the same.
  params.FileType = fiUnknown;
  EXPECT_EQ(PreviewInfoLines(&params, 3, 2048, kEnglish), (std::array<std::string, 3>{}));
  EXPECT_EQ(PreviewInfoLines(nullptr, 3, 2048, kEnglish), (std::array<std::string, 3>{}));
}

TEST(PreviewTarget, FrameStripOrSingleView) {
  // ShowAllFrames is a precondition for the strip. With it set, AVI, multi-page PCX and the listed
  // video extensions go there straight away, while GIF, TIFF, DICOM and WebP need more than one
  // frame. GIF must also be readable and WebP needs the imaging component, and both are checked
  // before counting.
  const struct {
    const char* Name;
    TIOFormatId Format;
    const char* Extension;
    bool GifReadable;
    bool Imaging;
    int Frames;  // -1: counting the frames is a fault
    bool ShowAllFrames;
    bool Expected;
  } cases[] = {
      {"AVI content, without counting", fiAVI, ".avi", false, false, -1, true, true},
      {"multi-page PCX, without counting", fiDCX, ".dcx", false, false, -1, true, true},
      {"readable GIF of three frames", fiGIF, ".gif", true, false, 3, true, true},
      {"readable GIF of one frame", fiGIF, ".gif", true, false, 1, true, false},
      {"unreadable GIF, without counting", fiGIF, ".gif", false, false, -1, true, false},
      {"TIFF of three pages", fiTIFF, ".tif", false, false, 3, true, true},
      {"TIFF of one page", fiTIFF, ".tif", false, false, 1, true, false},
      {"TIFF of three pages without ShowAllFrames", fiTIFF, ".tif", false, false, -1, false, false},
      {"a video extension whatever the content", fiJPEG, ".mpg", false, false, -1, true, true},
      {"a video extension in capitals", fiUnknown, ".WMV", false, false, -1, true, true},
      {"AVI without ShowAllFrames", fiAVI, ".avi", false, false, -1, false, false},
      {"DICOM of two frames", fiDICOM, ".dcm", false, false, 2, true, true},
      {"DICOM of one frame", fiDICOM, ".dcm", false, false, 1, true, false},
      {"WebP without an imaging component, without counting", fiWebP, ".webp", false, false, -1, true, false},
      {"WebP of three frames with an imaging component", fiWebP, ".webp", false, true, 3, true, true},
      {"PNG, without counting", fiPNG, ".png", false, false, -1, true, false},
      {"no extension", fiPNG, "", false, false, -1, true, false},
  };
  for (const auto& c : cases) {
    const int frames = c.Frames;
    // The extension carries its dot and may be in capitals, whereas the list of video extensions
    // is lower case, without dots and separated by commas; ".WMV" still has to match "wmv".
    const TLMFrameStripFacts facts{.Format = c.Format,
                                   .Extension = c.Extension,
                                   .GifReadable = c.GifReadable,
                                   .VideoExtensions = "mpg,mpeg,wmv,avi",
                                   .ImagingComponent = c.Imaging,
                                   .CountFrames = [frames, &c] {
                                     // The counter is a callback so that frames are counted on
                                     // demand. A case marked -1 fails here as soon as the callback
                                     // runs, even if the final answer happens to be right.
                                     EXPECT_GE(frames, 0) << c.Name << ": frames counted";
                                     return frames;
                                   }};
    EXPECT_EQ(GoesToFrameStrip(facts, c.ShowAllFrames), c.Expected) << c.Name;
  }
}

TEST(PreviewTarget, FramesReportedByTheLoadedFormat) {
  TIOParams params;
  // For AVI the number comes from the record; the failing callback below proves that no counting
  // takes place.
  params.AviFrameCount = 250;
  const auto counter = [] { return 7; };
  const auto unused = [] {
    ADD_FAILURE() << "frames counted";
    return 0;
  };
  EXPECT_EQ(LoadedFrameCount(fiAVI, params, unused), 250);
  // Formats that can hold several frames ask the counter, so its 7 comes back unchanged.
  for (const TIOFormatId format : {fiGIF, fiTIFF, fiICO, fiDCX, fiDICOM, fiHDPhoto, fiDDS, fiHEIF, fiWebP, fiWICOther})
    EXPECT_EQ(LoadedFrameCount(format, params, counter), 7) << format;
  // The remaining formats tested report one frame without calling the counter.
  for (const TIOFormatId format : {fiJPEG, fiPNG, fiBMP, fiCameraRaw, fiUnknown})
    EXPECT_EQ(LoadedFrameCount(format, params, unused), 1) << format;
}

TEST(DialogLayout, ScalingByTheScreensDotsPerInch) {
  // The result is design × dpi / 96 with the fraction cut: 233 × 120 / 96 = 291.25 gives 291, and
  // 217 × 144 / 96 = 325.5 gives 325, not 326.
  const struct {
    int Design, Dpi, Expected;
  } values[] = {{233, 96, 233}, {233, 120, 291}, {217, 144, 325}, {5, 144, 7}, {23, 72, 17}, {0, 144, 0}};
  for (const auto& v : values) EXPECT_EQ(ScaleToDpi(v.Design, v.Dpi), v.Expected) << v.Design << " at " << v.Dpi;
  // Each of left, top, width and height is scaled on its own.
  EXPECT_EQ(ScaleToDpi(Bounds(6, 36, 233, 217), 144), Bounds(9, 54, 349, 325));
  // 23 × 1.25 = 28.75 gives a width of 28. The right edge is then 106 + 28 = 134, one less than
  // scaling the edge 85 + 23 = 108 to 135 would give, which is why position and size must not be
  // scaled as edges.
  EXPECT_EQ(ScaleToDpi(Bounds(85, 5, 23, 22), 120), Bounds(106, 6, 28, 27));
}

TEST(DialogLayout, PictureParts) {
  // The tall layout adds 66 to the height (217 to 283) and moves the three information lines down
  // by the same 66 (260 to 326), keeping them 23 apart. The large one also adds 148 to the width
  // of the view (233 to 381) and of the lines (227 to 375).
  const struct {
    TLMPreviewSize Size;
    TLMPreviewGeometry Expected;
  } cases[] = {
      {TLMPreviewSize::lmspDefault, {{233, 200}, {233, 217}, {260, 283, 306}, 227, false}},
      {TLMPreviewSize::lmspTall, {{233, 200}, {233, 283}, {326, 349, 372}, 227, true}},
      {TLMPreviewSize::lmspLarge, {{381, 200}, {381, 283}, {326, 349, 372}, 375, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(PreviewGeometry(c.Size), c.Expected) << static_cast<int>(c.Size);
}

// Width and height are worked out separately by this rule. The flag tells that the extent is the
// picture's own size, meant for the client area; it is false for the fixed 200 and for the share
// of the screen.
TEST(DialogLayout, FullPreviewWindowExtents) {
  const struct {
    int Image, Screen;
    TLMWindowExtent Expected;
  } cases[] = {
      {100, 1920, {200, false}},  // small pictures get a window of 200
      {50, 1080, {200, false}},
      {199, 1920, {200, false}},
      {200, 1920, {200, true}},  // from 200 on, the picture's own size as client area
      {1919, 1920, {1919, true}},
      {1920, 1920, {1536, false}},  // as large as the screen: 0.8 of it
      {5000, 1366, {1093, false}},  // 1092.8 rounded
      {300, 250, {200, false}},     // a tiny screen: 0.8 × 250
  };
  for (const auto& c : cases)
    EXPECT_EQ(FullPreviewExtent(c.Image, c.Screen), c.Expected) << c.Image << " on " << c.Screen;
}

// A trailing separator is dropped unless the path is a root: without it "C:\" or "/" would no
// longer name the root folder.
TEST(OpenDialogNames, InitialDirQuotedNamesAndExtensions) {
  const std::pair<const char*, const char*> dirs[] = {
      {"C:\\", "C:\\"},     {"C:\\Photos\\", "C:\\Photos"}, {"/home/u/pics/", "/home/u/pics"},
      {"/", "/"},           {"/home", "/home"},             {"", ""},
      {"D:/", "D:/"},
  };
  for (const auto& [dir, expected] : dirs) EXPECT_EQ(NormalizedInitialDir(dir), expected) << dir;

  // With several files chosen, the name box holds quoted names; the first one counts, leading
  // blanks are skipped and an empty pair of quotes gives an empty name.
  const std::pair<const char*, const char*> boxes[] = {
      {"\"a b.jpg\" \"c.png\"", "a b.jpg"}, {"\"x.jpg\"", "x.jpg"}, {" \"y.jpg\" \"z.jpg\"", "y.jpg"}, {"\"\"", ""}};
  for (const auto& [box, expected] : boxes) EXPECT_EQ(FirstQuotedName(box), expected) << box;

  // The comparison ignores case. A name without an extension differs from a default, but with an
  // empty default nothing is reported as different.
  const struct {
    const char* Name;
    const char* DefaultExt;
    bool Differs;
  } extensions[] = {
      {"/p/a.JPG", "jpg", false}, {"/p/a.png", "jpg", true}, {"/p/readme", "jpg", true}, {"/p/a.png", "", false}};
  for (const auto& e : extensions) EXPECT_EQ(ExtensionDiffers(e.Name, e.DefaultExt), e.Differs) << e.Name;
}

}  // namespace
}  // namespace lumora
