// Every hand-made hostile file of the project, one test case each. tests/data/<ext>/invalid/ holds
// the files of the format whose extension names the folder; its README.md has a table with one row
// per file: | file | reason | what it breaks |, where reason is the failure the reader must give
// ("truncated", "bad header", "unsupported variant", "too large", "damaged data", ...) or "readable"
// for a damaged file whose image the reader keeps. A case reads its file through the codec row
// under a small pixel limit and checks the reason, that the image left behind is defined (empty, or
// allocated within the limit as the header announced it) and that memory did not grow past the
// limit; a file refused as too large is refused by the default limit as well. A codec that adds a
// folder is covered without further code.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "io/lmformats.h"
#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

constexpr std::int64_t kPixelLimit = std::int64_t{1} << 20;
// What a process may grow by while reading one hostile file: the limit's worth of 8-byte pixels
// plus the libraries' own buffers.
constexpr long kMaxGrowthKiB = 64 * 1024;

struct THostileFile {
  std::string Folder;  // the format's extension
  std::string Name;
  std::string Reason;  // a failure name, or "readable"

  friend void PrintTo(const THostileFile& file, std::ostream* out) { *out << file.Folder << "/invalid/" << file.Name; }
};

std::string trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '`'; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The cells of a Markdown table row "| a | b | c |".
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = line.find('|');
  while (start != std::string::npos) {
    const std::size_t end = line.find('|', start + 1);
    if (end == std::string::npos) break;
    cells.push_back(trimmed(line.substr(start + 1, end - start - 1)));
    start = end;
  }
  return cells;
}

std::vector<THostileFile> hostile_files() {
  std::vector<THostileFile> files;
  const std::filesystem::path data = std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/data";
  for (const auto& folder : std::filesystem::directory_iterator(data)) {
    const std::filesystem::path readme = folder.path() / "invalid" / "README.md";
    if (!std::filesystem::exists(readme)) continue;
    std::ifstream in(readme);
    for (std::string line; std::getline(in, line);) {
      const std::vector<std::string> cells = cells_of(line);
      if (cells.size() < 3 || cells[0] == "file" || cells[0].starts_with("---")) continue;
      files.push_back({folder.path().filename().string(), cells[0], cells[1]});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return std::pair(a.Folder, a.Name) < std::pair(b.Folder, b.Name); });
  return files;
}

std::string test_name(const testing::TestParamInfo<THostileFile>& info) {
  std::string name = info.param.Folder + "_" + info.param.Name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class HostileFile : public testing::TestWithParam<THostileFile> {};

TEST_P(HostileFile, FailsWithItsReasonLeavingADefinedImage) {
  const THostileFile& file = GetParam();
  const TIOFormatId id = FormatOfExtension(file.Folder);
  if (id == fiUnknown && !SystemImagingAvailable()) GTEST_SKIP() << "the system imaging component is not built in";
  ASSERT_NE(FindCodec(id), nullptr) << "no codec row for the folder " << file.Folder;
  const std::filesystem::path path = std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/data" / file.Folder / "invalid" / file.Name;
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is in the README but not on disk";
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);

  const auto previous = std::exchange(GlobalSettings().MaxDecodedPixels, kPixelLimit);
  const long before = peak_resident_kib();
  const TCodecRead read = ReadThroughCodec(id, bytes);
  const long grown = peak_resident_kib() - before;
  GlobalSettings().MaxDecodedPixels = previous;

  if (file.Reason == "readable") {
    EXPECT_FALSE(read.Aborting) << read.Failure.Text();
    EXPECT_FALSE(read.Bitmap->IsEmpty());
  } else {
    EXPECT_TRUE(read.Aborting);
    EXPECT_EQ(FailureName(read.Failure.Reason), file.Reason) << read.Failure.Text();
  }
  const TLMBitmap& image = *read.Bitmap;
  EXPECT_LE(std::int64_t{image.Width()} * image.Height(), kPixelLimit);
  if (!image.IsEmpty()) {
    EXPECT_EQ(image.Width(), read.Params->Width);
    EXPECT_EQ(image.Height(), read.Params->Height);
  }
  EXPECT_LT(grown, kMaxGrowthKiB) << "KiB of peak memory";

  // What is too large for the test's limit is refused by the library's default limit as well, as
  // cheaply: a small file must not buy gigapixels in a program that keeps the defaults.
  if (file.Reason != FailureName(TLMFailure::TooLarge)) return;
  const long beforeDefault = peak_resident_kib();
  const TCodecRead underDefaults = ReadThroughCodec(id, bytes);
  EXPECT_TRUE(underDefaults.Aborting);
  EXPECT_EQ(underDefaults.Failure.Reason, TLMFailure::TooLarge) << underDefaults.Failure.Text();
  EXPECT_LT(peak_resident_kib() - beforeDefault, kMaxGrowthKiB) << "KiB of peak memory under the default limit";
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileFile, testing::ValuesIn(hostile_files()), test_name);

// Every file in an invalid/ folder is in its README, so none is silently left out.
TEST(HostileFiles, EveryFileIsListed) {
  std::map<std::string, int> listed;
  for (const THostileFile& file : hostile_files()) ++listed[file.Folder + "/" + file.Name];
  const std::filesystem::path data = std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/data";
  for (const auto& folder : std::filesystem::directory_iterator(data)) {
    const std::filesystem::path invalid = folder.path() / "invalid";
    if (!std::filesystem::is_directory(invalid)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(invalid)) {
      if (entry.path().filename() == "README.md") continue;
      EXPECT_EQ(listed[folder.path().filename().string() + "/" + entry.path().filename().string()], 1) << entry.path();
    }
  }
}

}  // namespace
}  // namespace lumora
