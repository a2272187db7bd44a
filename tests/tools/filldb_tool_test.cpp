// The lumora_filldb program run as a user runs it: filling a new table from a folder of pictures of
// several formats (names without the last extension, JPEG blobs as the Append command writes them,
// files that are no pictures skipped and named, hidden files and subfolders left out), filling the
// same table again, made-up pictures, pictures stored upright with their metadata and colour profile,
// and usage and table errors.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/jpegmarkers.h"
#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "io/lmioparams.h"
#include "tests/codecs/jpegtesting.h"
#include "platform/db/table.h"
#include "platform/streams.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

struct TRecord {
  std::string Name;
  std::string Photo;
};

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string jpeg_of(TLMBitmap& picture) {
  TMemoryStream jpeg;
  EXPECT_TRUE(picture.WriteToStream(jpeg, fiJPEG));
  return {reinterpret_cast<const char*>(jpeg.Memory()), static_cast<std::size_t>(jpeg.Size())};
}

class FillDbToolTest : public ::testing::Test {
protected:
  TRun Run(const std::vector<std::string>& args) {
    std::string command = std::string("'") + LUMORA_FILLDB + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    const std::string out = FScratch.File("stdout.txt"), err = FScratch.File("stderr.txt");
    command += " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
  }

  // A picture of width x height in a format, written by the library into the pictures folder.
  std::string Picture(const std::string& name, TIOFormatId format, int width, int height) {
    TLMBitmap picture(width, height, TLMPixelFormat::lm24RGB);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) picture.SetPixels(x, y, CreateRGB(x * 5, y * 5, 90));
    const std::filesystem::path path = FPictures / name;
    std::filesystem::create_directories(path.parent_path());
    TFileStream file(path.string(), fmCreate);
    EXPECT_TRUE(picture.WriteToStream(file, format));
    return path.string();
  }

  std::vector<TRecord> Records(const std::string& folder) {
    TTable table;
    table.SetDatabaseName(folder);
    table.SetTableName("IMAGES.DB");
    table.Open();
    std::vector<TRecord> records;
    for (table.First(); !table.Eof(); table.Next())
      records.push_back({table.FieldByName("Name").AsString(), table.FieldByName("Photo").AsString()});
    return records;
  }

  test::TScratchDir FScratch;
  std::filesystem::path FPictures = FScratch.Path() / "pictures";
};

TEST_F(FillDbToolTest, FillsFromAFolderStoringJpegsNamedWithoutTheExtension) {
  const std::string png = Picture("sunset.png", fiPNG, 40, 30);
  Picture("holiday.2024.bmp", fiBMP, 24, 20);
  Picture("photo.jpg", fiJPEG, 16, 12);
  Picture(".hidden.png", fiPNG, 8, 8);
  Picture("sub/inner.png", fiPNG, 8, 8);
  test::WriteFileBytes(FPictures / "notes.txt", {'n', 'o', 't', 'e', 's'});
  const std::string database = FScratch.File("IMAGES.DB");

  const TRun run = Run({database, FPictures.string()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("added 3, skipped 1"), std::string::npos) << run.Out;
  EXPECT_NE(run.Err.find("skipped notes.txt"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("[4/4] 100%  sunset.png"), std::string::npos) << run.Err;

  const std::vector<TRecord> records = Records(FScratch.Path().string());
  const std::vector<std::pair<std::string, int>> expected = {{"holiday.2024", 24}, {"photo", 16}, {"sunset", 40}};
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].Name, expected[i].first);
    ASSERT_EQ(records[i].Photo.substr(0, 3), "\xFF\xD8\xFF");
    TLMBitmap back;
    TMemoryViewStream photo(records[i].Photo.data(), static_cast<std::int64_t>(records[i].Photo.size()));
    ASSERT_TRUE(back.ReadFromStream(photo));
    EXPECT_EQ(back.Width(), expected[i].second);
  }
  // The bytes the Append command stores for the same file.
  TLMBitmap decoded;
  ASSERT_TRUE(decoded.Read(png));
  EXPECT_EQ(records[2].Photo, jpeg_of(decoded));

  // Filling again appends to what is there; the folder names the table as well as the file does.
  ASSERT_EQ(Run({FScratch.Path().string(), FPictures.string()}).Status, 0);
  EXPECT_EQ(Records(FScratch.Path().string()).size(), 6u);
}

TEST_F(FillDbToolTest, StoresPicturesUprightWithTheirMetadataAndProfile) {
  // A portrait photo stored on its side (EXIF orientation 6): red in its left half, blue in its right.
  TLMBitmap picture(48, 32, TLMPixelFormat::lm24RGB);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) picture.SetPixels24(x, y, x < 24 ? CreateRGB(220, 20, 20) : CreateRGB(20, 20, 220));
  TIOParams tags;
  tags.JpegMarkers.AddMarker(kJpegAPP1, test::ExifSegment({.Orientation = 6, .DateTime = "2024:01:02 03:04:05"}));
  tags.IPTC.AddItem(2, 25, "harbour");
  tags.Xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  tags.InputProfile().LoadAdobeRGB();
  std::filesystem::create_directories(FPictures);
  {
    TFileStream file((FPictures / "portrait.jpg").string(), fmCreate);
    ASSERT_TRUE(picture.WriteToStream(file, fiJPEG, &tags));
  }
  ASSERT_EQ(Run({FScratch.Path().string(), FPictures.string()}).Status, 0);

  const std::vector<TRecord> records = Records(FScratch.Path().string());
  ASSERT_EQ(records.size(), 1u);
  TLMBitmap stored;
  TIOParams read;
  TMemoryViewStream photo(records[0].Photo.data(), static_cast<std::int64_t>(records[0].Photo.size()));
  ASSERT_TRUE(stored.ReadFromStream(photo, fiUnknown, &read));
  // Upright, and the kept EXIF block says so.
  ASSERT_EQ(stored.Width(), 32);
  ASSERT_EQ(stored.Height(), 48);
  EXPECT_GT(stored.Pixels24(16, 4).r, 150);
  EXPECT_GT(stored.Pixels24(16, 44).b, 150);
  EXPECT_EQ(read.ExifOrientation(), 1);
  EXPECT_EQ(read.Exif.DateTime, "2024:01:02 03:04:05");
  // IPTC, XMP and the colour profile, the pixels in the profile's colours as the file held them.
  EXPECT_EQ(read.IPTC.Texts(2, 25), std::vector<std::string>{"harbour"});
  EXPECT_EQ(read.Xmp, tags.Xmp);
  ASSERT_NE(read.InputProfileOrNil(), nullptr);
  EXPECT_TRUE(std::ranges::equal(read.InputProfileOrNil()->Raw(), tags.InputProfile().Raw()));
  EXPECT_NEAR(stored.Pixels24(16, 4).r, 220, 12);
}

TEST_F(FillDbToolTest, GeneratesVariedNamedPictures) {
  const TRun run = Run({FScratch.Path().string(), "--generate", "12"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  const std::vector<TRecord> records = Records(FScratch.Path().string());
  ASSERT_EQ(records.size(), 12u);
  std::set<std::string> photos, names;
  int startingWithA = 0;
  for (const TRecord& record : records) {
    photos.insert(record.Photo);
    names.insert(record.Name);
    startingWithA += (record.Name[0] == 'a' || record.Name[0] == 'A') ? 1 : 0;
    TLMBitmap back;
    TMemoryViewStream photo(record.Photo.data(), static_cast<std::int64_t>(record.Photo.size()));
    ASSERT_TRUE(back.ReadFromStream(photo, fiJPEG)) << record.Name;
    EXPECT_GE(back.Width(), 400) << record.Name;
  }
  EXPECT_EQ(photos.size(), 12u);
  EXPECT_EQ(names.size(), 12u);
  EXPECT_GE(startingWithA, 2);  // a filter by "a" finds some, upper and lower case
  // The same series again draws the same pictures.
  const test::TScratchDir again;
  ASSERT_EQ(Run({again.Path().string(), "--generate", "12"}).Status, 0);
  EXPECT_EQ(Records(again.Path().string())[7].Photo, records[7].Photo);
}

TEST_F(FillDbToolTest, UsageAndTableErrors) {
  const std::string folder = FPictures.string();
  std::filesystem::create_directories(FPictures);
  const std::vector<std::vector<std::string>> wrong = {
      {}, {"IMAGES.DB"}, {"IMAGES.DB", folder, "extra"}, {"IMAGES.DB", "--generate", "0"},
      {"IMAGES.DB", "--generate", "many"}, {"IMAGES.DB", folder, "--generate", "3"}, {"IMAGES.DB", "--bogus"},
      {"IMAGES.DB", "--generate"}, {"IMAGES.DB", folder, "--seed", "7"},
  };
  for (const auto& args : wrong) {
    const TRun run = Run(args);
    EXPECT_EQ(run.Status, 2) << (args.size() > 1 ? args[1] : "(too few arguments)");
    EXPECT_NE(run.Err.find("Usage:"), std::string::npos);
  }
  EXPECT_EQ(Run({"--help"}).Status, 0);

  const TRun noFolder = Run({FScratch.File("IMAGES.DB"), FScratch.File("missing")});
  EXPECT_EQ(noFolder.Status, 1);
  EXPECT_NE(noFolder.Err.find("missing"), std::string::npos);

  const std::string notATable = FScratch.File("NOTES.DB");
  test::WriteFileBytes(notATable, std::vector<std::uint8_t>(2048, 'x'));
  const TRun refused = Run({notATable, "--generate", "1"});
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Err.find("NOTES.DB"), std::string::npos) << refused.Err;
  EXPECT_EQ(test::ReadFileBytes(notATable), std::vector<std::uint8_t>(2048, 'x'));
}

}  // namespace
}  // namespace lumora
