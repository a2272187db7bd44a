// Tests of the open-image dialog's filter: the text BuildAutoFilter makes from the registry for
// every ShowFormats value, a preferred format and the camera-raw entry (compared with the whole
// expected text, since users see it as it is), reading entries back, and the entry a dialog opens
// with. The filter depends on the process-wide language, the formats that read and GIF's
// capability; the fixture pins all three (a registry in which every format with a built-in row
// reads, but GIF), and one test checks the real filter against what the codecs read.
#include "dialogs/lmautofilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "tests/io/registrysnapshot.h"

namespace lumora {
namespace {

using enum TLMShowFormats;

// The registry's readable formats as the filter lists them (GIF is not readable without its LZW
// procedure).
constexpr const char* kRawPatterns =
    "*.crw;*.cr2;*.dng;*.nef;*.raw;*.raf;*.x3f;*.orf;*.srf;*.mrw;*.dcr;*.bay;*.pef;*.sr2;*.arw;*.kdc;*.mef;"
    "*.3fr;*.k25;*.erf;*.cam;*.cs1;*.dc2;*.dcs;*.fff;*.mdc;*.mos;*.nrw;*.ptx;*.pxn;*.rdc;*.rw2;*.rwl;*.iiq;*.srw";

// Registry order, with TIFF ahead of JPEG, although the entry list puts JPEG first. The first part
// ends in a semicolon so that the raw patterns can follow directly. The layer-first case cuts this
// text at ";*.psd", so PSD must stay right behind the raw patterns.
const std::string kImagePatterns =
    std::string("*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif;*.jpg;*.jpeg;*.jpe;*.jif;*.pcx;*.bmp;*.dib;*.rle;*.ico;*.cur;"
                "*.png;*.dcm;*.dic;*.dicom;*.v2;*.wmf;*.emf;*.tga;*.targa;*.vda;*.icb;*.vst;*.pix;*.pxm;*.ppm;"
                "*.pgm;*.pbm;*.wbmp;*.jp2;*.j2k;*.jpc;*.j2c;*.dcx;") +
    kRawPatterns + ";*.psd;*.psb;*.lmv;*.all;*.lmn;*.lumorax;*.lyr";

// Each format entry starts with the bar that separates it from the text before it, so entries can
// be joined in any order. Where one comes first in a filter, the bar is taken off with substr(1).
const std::string kJpegEntry = "|JPEG Image (*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif";
const std::string kTiffEntry = "|TIFF Image (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif";
// The camera-raw description is a shortened fixed text ending in dots, while its pattern half
// carries every raw extension.
const std::string kMiddleEntries =
    "|PaintBrush (*.pcx)|*.pcx"
    "|Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle"
    "|Windows Icon (*.ico)|*.ico"
    "|Windows Cursor (*.cur)|*.cur"
    "|Portable Network Graphics (*.png)|*.png"
    "|DICOM Medical Image (*.dcm;*.dic;*.dicom;*.v2)|*.dcm;*.dic;*.dicom;*.v2"
    "|Windows Metafile (*.wmf)|*.wmf"
    "|Enhanced Windows Metafile (*.emf)|*.emf"
    "|Targa Image (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)|*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"
    "|Portable Pixmap, Graymap, Bitmap (*.pxm;*.ppm;*.pgm;*.pbm)|*.pxm;*.ppm;*.pgm;*.pbm"
    "|Wireless Bitmap (*.wbmp)|*.wbmp"
    "|JPEG2000 (*.jp2)|*.jp2"
    "|JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)|*.j2k;*.jpc;*.j2c"
    "|Multipage PCX (*.dcx)|*.dcx"
    "|Camera Raw Image (*.cr2;*.crw;*.dng;*.nef;*.raw;*.orf;*.nrw...)|" +
    std::string(kRawPatterns);
// Kept apart from the middle entries because the layer-first order moves PSD to the front.
const std::string kPsdEntry = "|Photoshop PSD (*.psd;*.psb)|*.psd;*.psb";
const std::string kObjectEntries = "|Vectorial Objects (*.lmv)|*.lmv|Layers and Objects (*.all)|*.all";
const std::string kLayersEntry = "|Lumora Layers (*.lmn;*.lumorax;*.lyr)|*.lmn;*.lumorax;*.lyr";
// The fixture's list of readable formats names no video format, yet these entries are expected, so
// they depend on the ShowFormats value and not on that list.
const std::string kVideoEntries =
    "|Windows Video (*.avi)|*.avi|MPEG Video (*.mpeg;*.mpg)|*.mpeg;*.mpg|Windows Media Video (*.wmv)|*.wmv";
constexpr const char* kVideoPatterns = "*.avi;*.mpeg;*.mpg;*.wmv";
// No leading bar: this text either opens the filter (lmsfAllOnly) or follows text that already
// ends in one.
constexpr const char* kAllFiles = "All Files (*.*)|*.*";

class AutoFilter : public ::testing::Test {
protected:
  // The language is saved in the initialiser, before the body overwrites it, and the registry
  // snapshot is also taken before the list is pinned.
  AutoFilter() : FLanguage(GlobalSettings().MessageLanguage) {
    GlobalSettings().MessageLanguage = TLMMessageLanguage::mlEnglish;
    // GIF follows this procedure and not the pinned list, which does not name it: a test that sets
    // the procedure gets the GIF entry back.
    GlobalSettings().GifLzwDecompress = nullptr;
    // Without the pinned list the expected texts would change with the codecs compiled in. fiSVG
    // is left out on purpose of the cases below that need an unreadable format.
    FRegistry.PinReadable({fiTIFF, fiJPEG, fiPCX, fiBMP, fiRawBitmap, fiICO, fiCUR, fiPNG, fiDICOM, fiWMF, fiEMF,
                           fiTGA, fiPXM, fiWBMP, fiJP2, fiJ2K, fiDCX, fiCameraRaw, fiPSD, fiLMV, fiLayersAndObjects,
                           fiLMN});
  }
  ~AutoFilter() override { GlobalSettings().MessageLanguage = FLanguage; }

private:
  TLMMessageLanguage FLanguage;
  test::TRegistrySnapshot FRegistry;
};

// The real filter offers exactly the formats that can be read: no entry for a format without a
// reader, none missing for one with a reader.
TEST(AutoFilterOfThisBuild, ListsExactlyTheFormatsTheCodecsRead) {
  // A plain TEST without the fixture, so the registry is asked as the program has it.
  const std::vector<TLMFilterEntry> entries = FilterEntries(BuildAutoFilter(-1, TLMShowFormats::lmsfImagesOnly));
  for (const auto& format : RegisteredFormats()) {
    // A format without extensions has no pattern to offer and so cannot have an entry.
    if (format->ExtensionList.empty()) continue;
    // The " (" after the name keeps a short name from matching a longer one: "JPEG2000 (" does not
    // match "JPEG2000 Code Stream (*.j2k...".
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const TLMFilterEntry& entry) {
      return entry.Description.starts_with(format->DisplayName + " (");
    });
    // Comparing the two flags catches both errors, an entry without a reader and a reader without
    // an entry.
    EXPECT_EQ(listed, CanLoadFormat(format->TypeId)) << format->DisplayName;
  }
}

// A FileType of -1 means that no format is preferred. Expected is a std::string because the texts
// are joined at run time.
struct TFilterCase {
  const char* Name;
  TIOFormatId FileType;
  TLMShowFormats Show;
  std::string Expected;
};

TEST_F(AutoFilter, ListsTheRegistryInTheOrderUsersSee) {
  // Ends in a bar so that the all-files entry can follow it directly.
  const std::string everything = "All Graphics Files|" + kImagePatterns + ";" + kVideoPatterns + "|";
  const std::string formats = kJpegEntry + kTiffEntry + kMiddleEntries + kPsdEntry + kObjectEntries + kLayersEntry;
  // In the layer-first case the registry patterns are cut before PSD and only "*.lmv;*.all" is
  // added back, so no layer pattern appears twice. A preferred format that can be used shortens
  // the filter to its own entry, all graphics and all files; one that is unreadable or excluded by
  // Show is ignored and the normal list comes back.
  const TFilterCase cases[] = {
      {"default: all graphics, all files, JPEG first, the others, the videos", -1, lmsfImagesAndVideos,
       everything + kAllFiles + formats + kVideoEntries},
      {"images only: no videos, not even among all graphics", -1, lmsfImagesOnly,
       "All Graphics Files|" + kImagePatterns + "|" + kAllFiles + formats},
      {"videos only: all graphics of the videos", -1, lmsfVideosOnly,
       std::string("All Graphics Files|") + kVideoPatterns + "|" + kAllFiles + kVideoEntries},
      {"all only: no all-graphics entry", -1, lmsfAllOnly, kAllFiles + formats + kVideoEntries},
      {"layer formats only: layers and PSD (SVG and PDF cannot be read)", -1, lmsfLayerFormatsOnly,
       std::string("All Graphics Files|*.lmn;*.lumorax;*.lyr;*.psd;*.psb|") + kAllFiles + kLayersEntry + kPsdEntry},
      {"layer formats first, then the registry order with JPEG in its place", -1, lmsfLayerFormatsPriority,
       "All Graphics Files|*.lmn;*.lumorax;*.lyr;*.psd;*.psb;" +
           kImagePatterns.substr(0, kImagePatterns.find(";*.psd")) + ";*.lmv;*.all|" + kAllFiles + kLayersEntry +
           kPsdEntry + kTiffEntry + kJpegEntry + kMiddleEntries + kObjectEntries},
      {"a preferred JPEG: exactly three entries", fiJPEG, lmsfImagesAndVideos,
       kJpegEntry.substr(1) + "|" + everything + kAllFiles},
      {"a preferred camera raw: the fixed text, every raw pattern", fiCameraRaw, lmsfImagesAndVideos,
       "Camera Raw Image (*.cr2;*.crw;*.dng;*.nef;*.raw;*.orf;*.nrw...)|" + std::string(kRawPatterns) + "|" +
           everything + kAllFiles},
      {"a preferred video", fiAVI, lmsfImagesAndVideos, "Windows Video (*.avi)|*.avi|" + everything + kAllFiles},
      {"a preferred video that is not listed", fiWMV, lmsfImagesOnly,
       "All Graphics Files|" + kImagePatterns + "|" + kAllFiles + formats},
      {"a preferred format that cannot be read", fiSVG, lmsfVideosOnly,
       std::string("All Graphics Files|") + kVideoPatterns + "|" + kAllFiles + kVideoEntries},
  };
  for (const TFilterCase& c : cases) EXPECT_EQ(BuildAutoFilter(c.FileType, c.Show), c.Expected) << c.Name;
}

TEST_F(AutoFilter, FollowsGifCapabilityAndLanguage) {
  // The procedure does nothing, because building the filter only needs it to be set; no GIF is
  // decoded here.
  GlobalSettings().GifLzwDecompress = [](TStream&, int, int, std::span<std::uint8_t>, bool) {};
  const std::string withGif = BuildAutoFilter(-1, lmsfImagesOnly);
  // Position 3 counts from zero: all graphics, all files, JPEG, TIFF. GIF then takes position 4,
  // its registry place after TIFF.
  EXPECT_EQ(FilterEntries(withGif).at(3), (TLMFilterEntry{"TIFF Image (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)",
                                                         "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"}));
  EXPECT_EQ(FilterEntries(withGif).at(4), (TLMFilterEntry{"GIF Image (*.gif)", "*.gif"}));
  // Among the joined patterns JPEG is not moved to the front, so GIF stands between TIFF and JPEG.
  const std::string allGraphics = FilterEntries(withGif).at(0).Patterns;
  EXPECT_TRUE(allGraphics.starts_with("*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif;*.gif;*.jpg;")) << allGraphics;

  // Only the two general entries are translated; the format names stay as they are. The fixture's
  // destructor puts the language back.
  GlobalSettings().MessageLanguage = TLMMessageLanguage::mlGerman;
  EXPECT_EQ(BuildAutoFilter(-1, lmsfLayerFormatsOnly),
            "Allgemeine Bilddateien|*.lmn;*.lumorax;*.lyr;*.psd;*.psb|Alle Dateien (*.*)|*.*" + kLayersEntry + kPsdEntry);
}

TEST(FilterText, EntriesPatternsAndDefaultExtension) {
  // Descriptions and patterns come in pairs, so a last description without patterns is dropped.
  EXPECT_EQ(FilterEntries("A (*.a)|*.a|B|*.b;*.c|dangling"),
            (std::vector<TLMFilterEntry>{{"A (*.a)", "*.a"}, {"B", "*.b;*.c"}}));
  EXPECT_TRUE(FilterEntries("").empty());
  // Entries are counted from 1, as in the dialog's FilterIndex, so 0 is already outside and gives
  // an empty text, as 3 does for two entries.
  EXPECT_EQ(FilterPatterns("A|*.a|B|*.b;*.c", 2), "*.b;*.c");
  for (const int outside : {0, 3, -1}) EXPECT_EQ(FilterPatterns("A|*.a|B|*.b;*.c", outside), "") << outside;

  // Only the first pattern counts, and only if its extension is literal: a wildcard in it, as in
  // "*.*" or "*.j?g", gives no default extension.
  const std::pair<const char*, const char*> extensions[] = {
      {"*.jpg;*.jpeg", "jpg"}, {"*.png", "png"}, {"*.*", ""}, {"*", ""}, {"", ""}, {"*.j?g", ""}};
  for (const auto& [patterns, expected] : extensions) EXPECT_EQ(DefaultExtensionOfPatterns(patterns), expected) << patterns;
}

// Expected is a position counted from 1, and 1 is also the answer when nothing matches.
struct TIndexCase {
  const char* Name;
  std::string Filter;
  const char* FileName;
  TIOFormatId FilterDefault;
  int Expected;
};

TEST_F(AutoFilter, InitialEntryFromTheFileNameOrTheDefaultFormat) {
  const std::string standard = BuildAutoFilter(-1, lmsfImagesAndVideos);
  const std::string pngFirst = BuildAutoFilter(fiPNG, lmsfImagesAndVideos);
  // A filter written by hand without an all-graphics entry, so a file name can reach a later entry
  // and an extension occurs only twice.
  const std::string program = "JPEG Bitmap (*.jpg;*.jpeg)|*.jpg;*.jpeg|Portable Network Graphics (*.png)|*.png|"
                              "All Files (*.*)|*.*";
  // A default format is found by the third occurrence of its pattern. In the standard filter
  // "*.png" stands in the all-graphics patterns, then in the description and the patterns of entry
  // 9, which gives 9. With PNG preferred, entry 1 holds two occurrences and the third falls into
  // all graphics, entry 2. Names match without regard to case, and "*.*" does not count as a match
  // for "a.gif".
  const TIndexCase cases[] = {
      {"nothing given", standard, "", -1, 1},
      {"a JPEG name finds the all-graphics patterns first", standard, "/pics/Photo.JPG", -1, 1},
      {"a name finds the entry that first names its extension", program, "/pics/a.png", -1, 2},
      {"an extension listed nowhere", program, "/pics/a.gif", -1, 1},
      {"a name without extension", program, "/pics/readme", -1, 1},
      {"the default format without a name: its own entry", standard, "", fiPNG, 9},
      {"the default format with a name of that format", standard, "/pics/a.PNG", fiPNG, 9},
      {"a name of another format keeps the name's entry", program, "/pics/a.jpeg", fiPNG, 1},
      {"fewer than three occurrences: the last one found", program, "", fiPNG, 2},
      {"the third occurrence may lie in the all-graphics entry", pngFirst, "", fiPNG, 2},
      {"a default format without a registry row", standard, "", 999, 1},
  };
  for (const TIndexCase& c : cases)
    EXPECT_EQ(InitialFilterIndex(c.Filter, c.FileName, c.FilterDefault), c.Expected) << c.Name;
}

}  // namespace
}  // namespace lumora
