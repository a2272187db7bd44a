// The lumora program run as a user runs it: help and usage errors, info in text and JSON on good,
// missing and unreadable files, convert by extension or id, thumbnails that fit the box, raw
// frames that the library reads back in the chosen pixel format, every command on icons,
// anymaps and wireless bitmaps (which only their extension names), and metadata (EXIF with GPS and
// thumbnail, IPTC, XMP, the colour profile) that info lists and convert keeps, to JPEG and TIFF,
// as exiftool and exiv2 read it, with the pixels
// turned upright and colour-managed or kept as stored, and the frame option of each command.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/lmcodectable.h"
#include "image/lmicc.h"
#include "image/lmxbitmaps.h"
#include "io/lmdetect.h"
#include "io/lmformats.h"
#include "io/lumoraio.h"
#include "platform/streams.h"
#include "tests/codecs/giftesting.h"
#include "tests/codecs/iconfiles.h"
#include "tests/support/icctesting.h"
#include "tests/support/peertools.h"
#include "tests/support/testsupport.h"
#include "tests/support/tiffbuilder.h"

namespace lumora {
namespace {

// Starts the built program through the shell and checks its exit status, its two outputs and the
// files it writes. Jpeg makes the inputs in the scratch folder, Run collects the results in a
// TRun, and the tests read written pictures back with the library. The expected statuses are 0 for
// success, 2 for wrong usage and 1 when the arguments are fine but the work fails.
struct TRun {
  int Status = -1;
  std::string Out, Err;
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class LumoraToolTest : public ::testing::Test {
protected:
  // The tests build their inputs as JPEGs, so without the codec they are skipped; a skip in SetUp
  // keeps the test body from running.
  void SetUp() override {
    if (FindCodec(fiJPEG) == nullptr) GTEST_SKIP() << "no JPEG codec in this build";
  }

  // Single quotes keep spaces and shell characters in an argument literal, so an argument must not
  // contain a single quote itself. Each call overwrites the same two capture files, which is why
  // their text is copied into the result before returning.
  TRun Run(const std::vector<std::string>& args) {
    std::string command = std::string("'") + LUMORA_TOOL + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    const std::string out = FScratch.File("stdout.txt"), err = FScratch.File("stderr.txt");
    command += " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not the exit code, so it has to be unpacked before it can
    // be compared with 0, 1 or 2.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
  }

  // A JPEG of width × height written through the library: a gray or a colour gradient.
  std::string Jpeg(const std::string& name, int width, int height, bool gray) {
    TLMBitmap image(width, height, gray ? TLMPixelFormat::lm8g : TLMPixelFormat::lm24RGB);
    // For a 64 x 48 picture the first two components run up to 252 and 188, still within a byte.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.SetPixels(x, y, CreateRGB(x * 4, y * 4, 128));
    const std::string path = FScratch.File(name);
    TFileStream file(path, fmCreate);
    EXPECT_TRUE(image.WriteToStream(file, fiJPEG));
    return path;
  }

  // An icon of two images, 3 x 2 and 2 x 2, whose AND masks hide their first pixel.
  std::string Icon(const std::string& name) {
    std::vector<test::TIconImage> images(2);
    images[0].Width = 3, images[1].Width = 2;
    images[0].Height = images[1].Height = 2;
    images[0].BitCount = images[1].BitCount = 24;
    const std::string path = FScratch.File(name);
    test::WriteFileBytes(path, test::MakeIconFile(images));
    return path;
  }

  // A TIFF of two pages, 8 x 4 then 6 x 3 pixels (page 0 dark, page 1 light).
  std::string TwoPageTiff(const std::string& name) {
    const std::string path = FScratch.File(name);
    test::WriteFileBytes(path, test::PlainPagesTiff({{8, 4, 20, 20, 20}, {6, 3, 230, 230, 230}}));
    return path;
  }

  // GoogleTest builds a new fixture for each test, so file names can repeat between tests without
  // clashing.
  test::TScratchDir FScratch;
};

TEST_F(LumoraToolTest, HelpAndUsageErrors) {
  const TRun help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("Usage:"), std::string::npos);
  // Help wins over the missing file argument: "info" alone is a usage error in the list below.
  EXPECT_EQ(Run({"info", "-h"}).Status, 0);

  // The files named here are never created. Status 2 instead of 1 therefore shows that the
  // arguments are judged before a file is opened.
  const std::vector<std::vector<std::string>> wrong = {
      {},  {"frobnicate"}, {"info"}, {"info", "--bogus", "x"}, {"convert", "a.jpg"},
      {"thumb", "a.jpg", "b.jpg"}, {"thumb", "a.jpg", "b.jpg", "--size", "0"}, {"raw", "a", "b", "--frame"},
      {"convert", "a.jpg", "b.jpg", "--quality", "abc"},
  };
  for (const auto& args : wrong) {
    const TRun run = Run(args);
    EXPECT_EQ(run.Status, 2) << (args.empty() ? "(no arguments)" : args[0]);
    EXPECT_NE(run.Err.find("lumora: "), std::string::npos);
    EXPECT_TRUE(run.Out.empty());
  }
}

TEST_F(LumoraToolTest, InfoDescribesReadableFilesAndNamesTheOthers) {
  const std::string jpeg = Jpeg("photo.jpg", 64, 48, false);
  const TRun text = Run({"info", jpeg});
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_EQ(text.Out, jpeg + ": JPEG Image (id 3), 64 x 48, 8 bits x 3 samples, 300 x 300 dpi, 1 frame\n");

  const std::string garbage = FScratch.File("notes.jpg");
  test::WriteFileBytes(garbage, {'h', 'e', 'l', 'l', 'o'});
  const std::string missing = FScratch.File("missing.jpg");
  const TRun mixed = Run({"info", "--json", jpeg, garbage, missing});
  EXPECT_EQ(mixed.Status, 1);
  EXPECT_NE(mixed.Out.find("\"format_id\": 3, \"format\": \"JPEG Image\", \"width\": 64, \"height\": 48"),
            std::string::npos) << mixed.Out;
  EXPECT_NE(mixed.Out.find("{\"file\": \"" + garbage + "\", \"error\": "), std::string::npos);
  EXPECT_NE(mixed.Err.find(garbage), std::string::npos);
  EXPECT_NE(mixed.Err.find(missing + "\". No such file or directory"), std::string::npos) << mixed.Err;

  const TRun gray = Run({"info", Jpeg("gray.jpg", 8, 8, true)});
  EXPECT_NE(gray.Out.find("8 x 8, 8 bits x 1 samples"), std::string::npos) << gray.Out;
}

// A file that cannot be read says why, and the three common reasons read differently.
TEST_F(LumoraToolTest, FailuresNameTheFileAndTheReason) {
  const std::string whole = Jpeg("whole.jpg", 64, 48, false);
  std::vector<std::uint8_t> bytes = test::ReadFileBytes(whole);
  bytes.resize(bytes.size() / 2);
  const std::string truncated = FScratch.File("truncated.jpg");
  test::WriteFileBytes(truncated, bytes);
  const std::string unsupported = FScratch.File("deep.bmp");
  // A BMP header of 64 bits per pixel.
  std::vector<std::uint8_t> header(54, 0);
  header[0] = 'B', header[1] = 'M', header[10] = 54, header[14] = 40, header[18] = 4, header[22] = 4, header[26] = 1,
  header[28] = 64;
  header.resize(54 + 4 * 4 * 8);
  test::WriteFileBytes(unsupported, header);

  const TRun cut = Run({"raw", truncated, FScratch.File("cut.raw")});
  const TRun big = Run({"raw", whole, FScratch.File("big.raw"), "--max-pixels", "1000"});
  const TRun odd = Run({"raw", unsupported, FScratch.File("odd.raw")});
  for (const TRun* run : {&cut, &big, &odd}) EXPECT_EQ(run->Status, 1) << run->Err;
  EXPECT_NE(cut.Err.find(truncated + ": cannot read the JPEG Image data: truncated"), std::string::npos) << cut.Err;
  EXPECT_NE(big.Err.find(": too large (3072 pixels, limit 1000)"), std::string::npos) << big.Err;
  EXPECT_NE(odd.Err.find(unsupported + ": cannot read the Windows Bitmap data: unsupported variant (64 bits per pixel)"),
            std::string::npos) << odd.Err;
  // No output is left behind by a failed command.
  for (const char* output : {"cut.raw", "big.raw", "odd.raw"}) EXPECT_FALSE(std::filesystem::exists(FScratch.File(output)));

  // info reads headers only: a header cut short, an image over the limit and an unsupported
  // variant say three different things.
  std::vector<std::uint8_t> cutHeader(header.begin(), header.begin() + 30);
  const std::string headerCut = FScratch.File("cut.bmp");
  test::WriteFileBytes(headerCut, cutHeader);
  const TRun described = Run({"info", headerCut, whole, unsupported, "--max-pixels", "1000"});
  EXPECT_EQ(described.Status, 1);
  EXPECT_NE(described.Err.find(headerCut + ": cannot read the Windows Bitmap header: truncated"), std::string::npos)
      << described.Err;
  EXPECT_NE(described.Out.find(whole + ": JPEG Image (id 3), 64 x 48, 8 bits x 3 samples, 300 x 300 dpi, 1 frame; "
                                       "not decodable: too large (3072 pixels, limit 1000)"),
            std::string::npos) << described.Out;
  EXPECT_NE(described.Err.find(unsupported + ": cannot read the Windows Bitmap header: unsupported variant"),
            std::string::npos) << described.Err;
}

TEST_F(LumoraToolTest, ConvertByExtensionOrId) {
  const std::string in = Jpeg("in.jpg", 40, 30, false);
  const std::string byExtension = FScratch.File("out.jpeg");
  EXPECT_EQ(Run({"convert", in, byExtension, "--quality", "40"}).Status, 0);
  TLMBitmap back;
  ASSERT_TRUE(back.Read(byExtension));
  EXPECT_EQ(back.Width(), 40);

  // The extension names no format, so the program must refuse and point to --format. With id 3 the
  // same path is then written as JPEG, whose first byte is 0xFF.
  const std::string unnamed = FScratch.File("out.data");
  const TRun refused = Run({"convert", in, unnamed});
  EXPECT_EQ(refused.Status, 2);
  EXPECT_NE(refused.Err.find("--format"), std::string::npos);
  EXPECT_EQ(Run({"convert", in, unnamed, "--format", "3"}).Status, 0);
  EXPECT_EQ(test::ReadFileBytes(unnamed).at(0), 0xFF);

  // In contrast to "out.data", this extension gets past the argument check and fails on writing,
  // hence 1 and not 2.
  const TRun unwritable = Run({"convert", in, FScratch.File("out.psd")});
  EXPECT_EQ(unwritable.Status, 1);
  EXPECT_NE(unwritable.Err.find("cannot write"), std::string::npos);
}

// TIFF output in a compression of its own, and pages added to a TIFF file: last, or before a
// page with --at; a file that is no TIFF is refused and left as it was.
TEST_F(LumoraToolTest, ConvertToTiffWithACompressionAndAppendPages) {
  const std::string in = Jpeg("in.jpg", 40, 30, false);
  const std::string tiff = FScratch.File("out.tif");
  ASSERT_EQ(Run({"convert", in, tiff, "--compression", "lzw"}).Status, 0);
  TLumoraIO reader;
  ASSERT_TRUE(reader.LoadFromFile(tiff));
  EXPECT_EQ(reader.Params().TiffCompression, 5);
  EXPECT_EQ(Run({"convert", in, tiff, "--compression", "zigzag"}).Status, 2);

  const std::string pages = TwoPageTiff("pages.tif");
  ASSERT_EQ(Run({"convert", in, pages, "--append"}).Status, 0);
  ASSERT_EQ(Run({"convert", in, pages, "--append", "--at", "1", "--compression", "packbits"}).Status, 0);
  EXPECT_EQ(CountFileFrames(pages), 4);
  for (const auto& [page, width] : std::initializer_list<std::pair<int, int>>{{0, 8}, {1, 40}, {2, 6}, {3, 40}}) {
    TLumoraIO pageReader;
    pageReader.Params().SetImageIndex(page);
    ASSERT_TRUE(pageReader.LoadFromFile(pages)) << page;
    EXPECT_EQ(pageReader.Target()->Width(), width) << page;
  }
  const std::string fresh = FScratch.File("fresh.tif");
  EXPECT_EQ(Run({"convert", in, fresh, "--append"}).Status, 0);
  EXPECT_EQ(CountFileFrames(fresh), 1);

  const std::string notTiff = FScratch.File("not.tif");
  test::WriteFileBytes(notTiff, std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'});
  const TRun refused = Run({"convert", in, notTiff, "--append"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("cannot add a page"), std::string::npos) << refused.Err;
  EXPECT_EQ(test::ReadFileBytes(notTiff).size(), 10u);
}

// The tool converts what the file holds: the alpha of a 32-bit BMP reaches the PNG.
TEST_F(LumoraToolTest, ConvertKeepsTheAlphaOfABmp) {
  TLMBitmap image(6, 4, TLMPixelFormat::lm24RGB);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      image.SetPixels(x, y, CreateRGB(200, 100, 50));
      image.AlphaChannel().SetPixels8(x, y, static_cast<std::uint8_t>(x * 50));
    }
  }
  const std::string bmp = FScratch.File("shaded.bmp");
  TLumoraIO writer(image);
  writer.Params().BmpHandleAlpha = true;
  writer.SaveToFile(bmp);
  ASSERT_FALSE(writer.Aborting());

  const std::string png = FScratch.File("shaded.png");
  ASSERT_EQ(Run({"convert", bmp, png}).Status, 0);
  TLMBitmap back;
  ASSERT_TRUE(back.Read(png));
  ASSERT_TRUE(back.HasAlphaChannel());
  for (int x = 0; x < 6; ++x) EXPECT_EQ(back.AlphaChannel().Pixels8(x, 2), x * 50) << x;
}

// A write that runs out of disk fails with the system's reason and leaves the file it would have
// replaced as it was, with no partial file beside it. The full disk is a 64 KiB tmpfs mounted in a
// mount namespace of the test's own (as an unprivileged user where user namespaces are allowed).
TEST_F(LumoraToolTest, AFullDiskFailsWithTheSystemsReasonAndLeavesNothingBehind) {
  const std::string in = Jpeg("large.jpg", 300, 200, false);
  const std::string disk = FScratch.File("disk");
  std::filesystem::create_directory(disk);
  const std::string script = "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 99; printf old > \"$1/out.bmp\"; "
                             "\"$2\" convert \"$3\" \"$1/out.bmp\"; echo \"status=$?\"; ls -A \"$1\"; cat \"$1/out.bmp\"";
  TRun run;
  for (const char* unshare : {"unshare -rm", "unshare -m"}) {
    const std::string command =
        std::string(unshare) + " sh -c '" + script + "' sh '" + disk + "' '" + LUMORA_TOOL + "' '" + in + "'";
    const std::string out = FScratch.File("full.txt"), err = FScratch.File("full-err.txt");
    const int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
    run = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
    if (run.Out.find("status=") != std::string::npos) break;
  }
  if (run.Out.find("status=") == std::string::npos) GTEST_SKIP() << "no private tmpfs can be mounted here: " << run.Err;
  EXPECT_NE(run.Out.find("status=1\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Err.find("No space left on device"), std::string::npos) << run.Err;
  EXPECT_NE(run.Out.find("\nout.bmp\nold"), std::string::npos) << run.Out;  // the old file alone, untouched
}

TEST_F(LumoraToolTest, ThumbFitsTheBoxAndKeepsTheAspect) {
  const std::string in = Jpeg("big.jpg", 400, 200, false);
  const std::string out = FScratch.File("small.jpg");
  // The longer side sets the scale: 50 / 400 is 1/8, so the height of 200 becomes 25.
  ASSERT_EQ(Run({"thumb", in, out, "--size", "50"}).Status, 0);
  TLMBitmap thumb;
  ASSERT_TRUE(thumb.Read(out));
  EXPECT_EQ(thumb.Width(), 50);
  EXPECT_EQ(thumb.Height(), 25);
}

// What exiftool reads of a file: "tag: value" for the tags asked for, numbers as numbers.
std::map<std::string, std::string> peer_tags(const std::string& file) {
  const test::TProgramRun run = test::RunProgram(
      {"exiftool", "-s", "-s", "-n", "-Keywords", "-Caption-Abstract", "-Title", "-ProfileDescription", "-Make", "-Model",
       "-DateTimeOriginal", "-Orientation", "-GPSLatitude", "-GPSLongitude", "-GPSAltitude", "-ImageWidth",
       "-ImageHeight", "-ExifImageWidth", "-ExifImageHeight", file});
  std::map<std::string, std::string> tags;
  std::istringstream lines(run.Output);
  for (std::string line; std::getline(lines, line);)
    if (const auto colon = line.find(": "); colon != std::string::npos) tags[line.substr(0, colon)] = line.substr(colon + 2);
  return tags;
}

// The size ("width x height") of the EXIF thumbnail exiftool finds in a file, decoded; "none"
// when there is none.
std::string peer_thumbnail_size(const std::string& file) {
  const test::TProgramRun run = test::RunProgram({"exiftool", "-b", "-ThumbnailImage", file});
  if (run.Output.empty()) return "none";
  TMemoryViewStream stream(reinterpret_cast<const std::uint8_t*>(run.Output.data()),
                           static_cast<std::int64_t>(run.Output.size()));
  TLMBitmap thumbnail;
  if (!thumbnail.ReadFromStream(stream)) return "unreadable";
  return std::to_string(thumbnail.Width()) + " x " + std::to_string(thumbnail.Height());
}

// A photo tagged by exiftool as a camera writes it (make, model, date, GPS, orientation 6, a
// thumbnail), with IPTC keywords and caption, an XMP title and an Adobe RGB profile, through
// convert to JPEG and to TIFF: as stored everything stays; as shown (upright, colour-managed) the
// orientation and the thumbnail turn with the pixels, the applied profile goes, and the pixels
// are LittleCMS's own conversion.
TEST_F(LumoraToolTest, ConvertKeepsTheMetadataAsPeersReadIt) {
  if (!test::ProgramAvailable("exiftool") || !test::ProgramAvailable("exiv2")) GTEST_SKIP() << "exiftool or exiv2 missing";
  const std::string in = Jpeg("tagged.jpg", 64, 48, false);
  const std::string thumbnail = Jpeg("thumbnail.jpg", 32, 24, false);
  const std::string profile = FScratch.File("adobe.icc");
  TLMICC adobe;
  adobe.LoadAdobeRGB();
  {
    TFileStream file(profile, fmCreate);
    adobe.SaveToStream(file, false);
  }
  const test::TProgramRun tagged = test::RunProgram(
      {"exiftool", "-q", "-overwrite_original", "-ICC_Profile<=" + profile, "-IPTC:Keywords=sea", "-IPTC:Keywords=boat",
       "-IPTC:Caption-Abstract=A caption", "-XMP-dc:Title=An XMP title", "-EXIF:Orientation#=6", "-EXIF:Make=TestMake",
       "-EXIF:Model=Test Model 2", "-EXIF:DateTimeOriginal=2023:05:06 07:08:09", "-GPSLatitude=48.1",
       "-GPSLatitudeRef=N", "-GPSLongitude=2.35", "-GPSLongitudeRef=W", "-GPSAltitude=35.5", "-GPSAltitudeRef#=0",
       "-ExifImageWidth=64", "-ExifImageHeight=48", "-ThumbnailImage<=" + thumbnail, in});
  ASSERT_EQ(tagged.ExitCode, 0) << tagged.Errors;
  const auto original = peer_tags(in);
  ASSERT_EQ(original.at("Orientation"), "6");
  ASSERT_EQ(peer_thumbnail_size((in)), "32 x 24");

  const TRun info = Run({"info", "--json", in});
  EXPECT_NE(info.Out.find("\"metadata\": {\"camera\": {\"make\": \"TestMake\", \"model\": \"Test Model 2\"}, "
                          "\"orientation\": 6, \"date_time\": \"2023:05:06 07:08:09\", \"gps\": {\"latitude\": 48.1, "
                          "\"longitude\": -2.35, \"altitude\": 35.5}, \"keywords\": [\"sea\", \"boat\"], \"caption\": "
                          "\"A caption\", \"xmp\": true, \"color_profile\": \"Adobe RGB (1998) compatible\", "
                          "\"color_profile_space\": \"RGB\"}"),
            std::string::npos) << info.Out;

  for (const std::string extension : {".jpg", ".tif"}) {
    SCOPED_TRACE(extension);
    const bool jpeg = extension == ".jpg";
    // As stored: everything as it was, the profile byte for byte. (TIFF pages carry no EXIF
    // thumbnail.)
    const std::string stored = FScratch.File("stored" + extension);
    ASSERT_EQ(Run({"convert", in, stored, "--as-stored"}).Status, 0);
    EXPECT_EQ(peer_tags(stored), original);
    EXPECT_EQ(peer_thumbnail_size(stored), jpeg ? "32 x 24" : "none");
    const test::TProgramRun icc = test::RunProgram({"exiv2", "-pC", stored});
    EXPECT_TRUE(std::ranges::equal(icc.Output, adobe.Raw(), [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    const test::TProgramRun exiv2 = test::RunProgram({"exiv2", "-pa", stored});
    for (const char* line : {"Iptc.Application2.Keywords                   String      3  sea",
                             "Iptc.Application2.Keywords                   String      4  boat",
                             "Xmp.dc.title                                 LangAlt     1  lang=\"x-default\" An XMP title"})
      EXPECT_NE(exiv2.Output.find(line), std::string::npos) << exiv2.Output;

    // As shown: upright with an orientation that says so, the thumbnail turned with the pixels,
    // the profile applied (so none is left).
    const std::string shown = FScratch.File("shown" + extension);
    ASSERT_EQ(Run({"convert", in, shown}).Status, 0);
    auto expected = original;
    expected["Orientation"] = "1";
    std::swap(expected["ImageWidth"], expected["ImageHeight"]);
    std::swap(expected["ExifImageWidth"], expected["ExifImageHeight"]);
    expected.erase("ProfileDescription");
    EXPECT_EQ(peer_tags(shown), expected);
    EXPECT_EQ(peer_thumbnail_size(shown), jpeg ? "24 x 32" : "none");
  }

  // The pixels of the lossless output are LittleCMS's own conversion of the upright samples.
  TLumoraIO upright;
  upright.Params().ColorManagement = false;
  upright.Params().SetEnableAdjustOrientation(true);
  TLMBitmap asStored, shown;
  upright.SetAttachedBitmap(&asStored);
  ASSERT_TRUE(upright.LoadFromFile(in));
  ASSERT_TRUE(shown.Read(FScratch.File("shown.tif")));
  ASSERT_EQ(shown.Width(), asStored.Width());
  ASSERT_EQ(shown.Height(), asStored.Height());
  TLMICC srgb;
  srgb.LoadSRGB();
  int most = 0;
  for (int y = 0; y < shown.Height(); ++y) {
    const auto* stored = static_cast<const std::uint8_t*>(asStored.ScanLine(y));
    const std::vector<std::uint8_t> converted = test::LittleCmsConvert(
        adobe.Raw(), TYPE_BGR_8, srgb.Raw(), TYPE_BGR_8, {stored, 3 * static_cast<std::size_t>(shown.Width())}, shown.Width(), 3);
    const auto* row = static_cast<const std::uint8_t*>(shown.ScanLine(y));
    for (std::size_t i = 0; i < converted.size(); ++i) most = std::max(most, std::abs(row[i] - converted[i]));
  }
  EXPECT_LE(most, 1);
}

TEST_F(LumoraToolTest, RawWritesTheDecodedFrame) {
  const std::string gray = Jpeg("g.jpg", 12, 10, true);
  // The same gray input goes both ways: by default the frame is converted to lm24RGB, with
  // --native it stays lm8g.
  for (const bool native : {false, true}) {
    const std::string out = FScratch.File(native ? "native.raw" : "rgb.raw");
    std::vector<std::string> args = {"raw", gray, out};
    if (native) args.push_back("--native");
    ASSERT_EQ(Run(args).Status, 0);
    TFileStream file(out, fmOpenRead);
    TLMBitmap decoded;
    // No size or pixel format is passed in, so both checks below depend on what the raw file
    // itself records.
    ASSERT_TRUE(decoded.LoadRawFromStream(file));
    EXPECT_EQ(decoded.Width(), 12);
    EXPECT_EQ(decoded.PixelFormat(), native ? TLMPixelFormat::lm8g : TLMPixelFormat::lm24RGB);
  }
  // The option is well formed but the JPEG has a single frame, so this is a failure of the work,
  // not of usage.
  EXPECT_EQ(Run({"raw", gray, FScratch.File("x.raw"), "--frame", "3"}).Status, 1);
}

// An animation: info counts its frames, raw writes a frame composed or as stored, convert and
// thumb take the composed first frame.
TEST_F(LumoraToolTest, AnimatedGifFramesComposedOrAlone) {
  const std::string gif = FScratch.File("anim.gif");
  TMemoryStream bytes;
  bytes.WriteBuffer(test::TGifTestFile(6, 4)
                        .Frame({.Width = 6, .Height = 4, .Indexes = std::vector<std::uint8_t>(24, 1)})
                        .Frame({.X = 2, .Y = 1, .Width = 2, .Height = 2, .Indexes = {2, 2, 2, 2}})
                        .Frame({.X = 4, .Y = 2, .Width = 1, .Height = 1, .Indexes = {3}})
                        .End());
  bytes.SaveToFile(gif);
  EXPECT_EQ(Run({"info", gif}).Out, gif + ": GIF Image (id 2), 6 x 4, 2 bits x 1 samples, 300 x 300 dpi, 3 frames\n");

  const auto raw = [&](std::vector<std::string> options) {
    const std::string out = FScratch.File("frame.raw");
    std::vector<std::string> args = {"raw", gif, out, "--frame", "2"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(Run(args).Status, 0);
    TFileStream file(out, fmOpenRead);
    TLMBitmap decoded;
    EXPECT_TRUE(decoded.LoadRawFromStream(file));
    return std::pair(decoded.Width(), decoded.Pixels(2, 1));
  };
  EXPECT_EQ(raw({}), std::pair(6, CreateRGB(0, 0, 255)));
  EXPECT_EQ(raw({"--raw-frame"}).first, 1);
  EXPECT_EQ(Run({"raw", gif, FScratch.File("x.raw"), "--frame", "3"}).Status, 1);

  const std::string png = FScratch.File("first.png");
  ASSERT_EQ(Run({"convert", gif, png}).Status, 0);
  TLMBitmap first;
  ASSERT_TRUE(first.Read(png));
  EXPECT_EQ(first.Width(), 6);
  EXPECT_EQ(first.Pixels(2, 1), CreateRGB(0, 255, 0));
  ASSERT_EQ(Run({"thumb", gif, FScratch.File("small.png"), "--size", "3"}).Status, 0);
}

TEST_F(LumoraToolTest, IconsAnymapsAndWirelessBitmaps) {
  const std::string icon = Icon("two.ico");
  const TRun info = Run({"info", icon});
  EXPECT_EQ(info.Status, 0) << info.Err;
  EXPECT_EQ(info.Out, icon + ": Windows Icon (id 6), 3 x 2, 8 bits x 3 samples, 300 x 300 dpi, 2 frames\n");

  const std::string second = FScratch.File("second.raw");
  ASSERT_EQ(Run({"raw", icon, second, "--frame", "1"}).Status, 0);
  TFileStream raw(second, fmOpenRead);
  TLMBitmap frame;
  ASSERT_TRUE(frame.LoadRawFromStream(raw));
  EXPECT_EQ(frame.Width(), 2);
  EXPECT_EQ(Run({"raw", icon, FScratch.File("none.raw"), "--frame", "2"}).Status, 1);

  // The icon's transparency reaches a PNG; a pixmap made of it loads by content and by extension.
  const std::string png = FScratch.File("icon.png");
  ASSERT_EQ(Run({"convert", icon, png}).Status, 0);
  TLMBitmap fromPng;
  ASSERT_TRUE(fromPng.Read(png));
  ASSERT_TRUE(fromPng.HasAlphaChannel());
  EXPECT_EQ(fromPng.AlphaPixel(0, 0), 0);
  EXPECT_EQ(fromPng.AlphaPixel(1, 0), 255);
  const std::string pixmap = FScratch.File("icon.ppm");
  ASSERT_EQ(Run({"convert", icon, pixmap}).Status, 0);
  EXPECT_NE(Run({"info", pixmap}).Out.find("Portable Pixmap, Graymap, Bitmap (id 12), 3 x 2"), std::string::npos);

  // A wireless bitmap has no signature: its extension names it.
  const std::string wbmp = FScratch.File("logo.wbmp");
  ASSERT_EQ(Run({"thumb", Jpeg("wide.jpg", 600, 200, false), wbmp, "--size", "300"}).Status, 0);
  const TRun wbmpInfo = Run({"info", wbmp});
  EXPECT_EQ(wbmpInfo.Out, wbmp + ": Wireless Bitmap (id 16), 255 x 85, 1 bits x 1 samples, 300 x 300 dpi, 1 frame\n")
      << wbmpInfo.Err;
  const std::string bitmap = FScratch.File("logo.pbm");
  ASSERT_EQ(Run({"convert", wbmp, bitmap}).Status, 0);
  EXPECT_NE(Run({"info", bitmap}).Out.find("(id 12), 255 x 85, 1 bits x 1 samples"), std::string::npos);
}

TEST_F(LumoraToolTest, FrameChoosesThePageOfEveryCommand) {
  const std::string tiff = TwoPageTiff("pages.tif");
  EXPECT_EQ(Run({"info", tiff}).Out,
            tiff + ": TIFF Image (id 1), 8 x 4, 8 bits x 3 samples, 300 x 300 dpi, 2 frames\n");
  EXPECT_EQ(Run({"info", "--frame", "1", tiff}).Out,
            tiff + ": TIFF Image (id 1), 6 x 3, 8 bits x 3 samples, 300 x 300 dpi, 2 frames\n");
  const TRun missing = Run({"info", "--frame", "2", tiff});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("has no frame 2 (frames 0 to 1)"), std::string::npos) << missing.Err;

  const std::string converted = FScratch.File("page1.bmp");
  ASSERT_EQ(Run({"convert", tiff, converted, "--frame", "1"}).Status, 0);
  TLMBitmap page;
  ASSERT_TRUE(page.Read(converted));
  EXPECT_EQ(page.Width(), 6);
  EXPECT_EQ(page.Pixels(0, 0), CreateRGB(230, 230, 230));

  const std::string thumb = FScratch.File("thumb.bmp");
  ASSERT_EQ(Run({"thumb", tiff, thumb, "--size", "4", "--frame", "1"}).Status, 0);
  ASSERT_TRUE(page.Read(thumb));
  EXPECT_EQ(page.Width(), 4);
  EXPECT_EQ(page.Height(), 2);
  EXPECT_EQ(Run({"thumb", tiff, thumb, "--size", "3", "--frame", "5"}).Status, 1);

  const std::string raw = FScratch.File("page1.raw");
  ASSERT_EQ(Run({"raw", tiff, raw, "--frame", "1", "--native"}).Status, 0);
  TFileStream file(raw, fmOpenRead);
  ASSERT_TRUE(page.LoadRawFromStream(file));
  EXPECT_EQ(page.Width(), 6);
  EXPECT_EQ(page.PixelFormat(), TLMPixelFormat::lm24RGB);
}

}  // namespace
}  // namespace lumora
