// Detection over the shared corpus of real files: every valid file is recognised by its content as
// the format the manifest names (wireless bitmaps, which have no signature, by their extension; a
// valid file whose signature belongs to a sibling format, such as an icon named .cur, when its
// extension is verified); questionable and invalid files only have to pass through every detector
// without harm.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/lmdetect.h"
#include "platform/filenames.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

struct TManifestRow {
  std::string Path;
  std::string Format;
  std::string Class;
  std::string Notes;
};

std::vector<TManifestRow> ReadManifest(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<TManifestRow> rows;
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    if (fields.size() > 9) rows.push_back({fields[0], fields[1], fields[5], fields[9]});
  }
  return rows;
}

TIOFormatId ExpectedFormat(const TManifestRow& row) {
  static const std::map<std::string, TIOFormatId> kByName = {
      {"png", fiPNG}, {"bmp", fiBMP}, {"gif", fiGIF}, {"tiff", fiTIFF}, {"jpeg", fiJPEG}, {"tga", fiTGA},
      {"pcx", fiPCX}, {"pnm", fiPXM}, {"wbmp", fiWBMP}, {"ico", fiICO}, {"cur", fiCUR}};
  if (row.Format == "pcx" && SameText(ExtractFileExt(row.Path), ".dcx")) return fiDCX;
  const auto found = kByName.find(row.Format);
  return found == kByName.end() ? fiUnknown : found->second;
}

TEST(DetectCorpus, EveryValidFileIsRecognisedAndNoFileDoesHarm) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  const auto corpus = test::SharedDir() / "corpus";
  const auto rows = ReadManifest(corpus / "MANIFEST.tsv");
  ASSERT_GT(rows.size(), 1000u);
  int valid = 0;
  for (const TManifestRow& row : rows) {
    const std::string path = (corpus / row.Path).string();
    const TIOFormatId content = DetectFileFormat(path, TFormatDetectMode::dmContentOnly);
    const TIOFormatId fallback = DetectFileFormat(path, TFormatDetectMode::dmFallbackToExtension);
    const TIOFormatId verified = DetectFileFormat(path, TFormatDetectMode::dmVerifyExtension);
    CountFileFrames(path);
    if (row.Class != "valid") continue;
    ++valid;
    const TIOFormatId expected = ExpectedFormat(row);
    ASSERT_NE(expected, fiUnknown) << row.Path << ": format " << row.Format;
    if (row.Notes.find("signature does not match the format") != std::string::npos) {
      EXPECT_EQ(verified, expected) << row.Path;
    } else if (expected == fiWBMP) {
      EXPECT_EQ(content, fiUnknown) << row.Path;
      EXPECT_EQ(fallback, fiWBMP) << row.Path;
    } else {
      EXPECT_EQ(content, expected) << row.Path;
    }
  }
  EXPECT_GT(valid, 0);
}

}  // namespace
}  // namespace lumora
