// Manifest and reference tables are tab-separated with a title line; PNGs are read with libpng's
// simplified interface, which converts every colour type and depth to 8-bit RGBA.
#include "tests/support/corpusfiles.h"

#include <png.h>

#include <fstream>
#include <sstream>

#include "tests/support/testsupport.h"

namespace lumora::test {

namespace {

// Turns the corpus tables into lists and loads the decoded images kept beside them. read_table
// splits rows without checking their length; field and number make a column beyond the end read as
// empty text or 0, so callers need no bounds checks. CorpusFiles and ReferenceFrames filter those
// rows, and a TReferenceFrame can then go to ReadReferenceCmyk, which builds the file name and
// expected size from it. A table that cannot be opened yields an empty list, not an error.
std::vector<std::vector<std::string>> read_table(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    rows.push_back(std::move(fields));
  }
  return rows;
}

std::string field(const std::vector<std::string>& row, std::size_t index) {
  return index < row.size() ? row[index] : std::string();
}

// Only a missing or empty column counts as 0; text that does not start with a number makes
// std::stoi throw.
int number(const std::vector<std::string>& row, std::size_t index) {
  const std::string text = field(row, index);
  return text.empty() ? 0 : std::stoi(text);
}

}  // namespace

std::filesystem::path CorpusDir() { return SharedDir() / "corpus"; }
std::filesystem::path ReferenceDir() { return SharedDir() / "corpus-ref"; }

std::vector<TCorpusFile> CorpusFiles(std::string_view format) {
  std::vector<TCorpusFile> files;
  for (const auto& row : read_table(CorpusDir() / "MANIFEST.tsv"))
    if (field(row, 1) == format) files.push_back({field(row, 0), field(row, 5), field(row, 9)});
  return files;
}

std::vector<TReferenceFrame> ReferenceFrames(std::string_view folder) {
  std::vector<TReferenceFrame> frames;
  for (const auto& row : read_table(ReferenceDir() / "REFERENCES.tsv")) {
    // A plain prefix test, so the closing slash matters: "jpeg" would also take "jpeg-x/a.jpg".
    if (!field(row, 0).starts_with(folder) || field(row, 2).empty()) continue;
    frames.push_back({field(row, 0), number(row, 1), field(row, 2), number(row, 3), number(row, 4), field(row, 7)});
  }
  return frames;
}

std::optional<TPeerImage> ReadPngRgba(const std::filesystem::path& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, file.c_str())) return std::nullopt;
  // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it.
  png.format = PNG_FORMAT_RGBA;
  TPeerImage image{static_cast<int>(png.width), static_cast<int>(png.height), 4, {}};
  image.Samples.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.Samples.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

std::optional<TPeerImage> ReadReferenceCmyk(const TReferenceFrame& frame) {
  const auto file = ReferenceDir() / (frame.Path + "." + std::to_string(frame.Frame) + ".cmyk.raw");
  if (!std::filesystem::exists(file)) return std::nullopt;
  TPeerImage image{frame.Width, frame.Height, 4, ReadFileBytes(file)};
  // A 10 x 5 frame must have exactly 200 bytes, otherwise Pixel() could point past the samples.
  if (image.Samples.size() != static_cast<std::size_t>(frame.Width) * frame.Height * 4) return std::nullopt;
  return image;
}

}  // namespace lumora::test
