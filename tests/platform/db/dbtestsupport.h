// Helpers of the table tests: a plain SQLite connection to look at the file behind the table's
// back, and the few table steps every test repeats (open in a folder, append, walk the view).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/table.h"

namespace lumora::test {

inline constexpr const char* kImagesFile = "IMAGES.DB";

class TRawDb {
public:
  explicit TRawDb(const std::string& fileName);
  void Exec(const std::string& sql);
  // The first column of every row, as text ("<null>" for NULL).
  std::vector<std::string> Column(const std::string& sql);
  std::string Scalar(const std::string& sql);

private:
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> FHandle{nullptr, sqlite3_close};
};

void OpenImages(TTable& table, const std::string& folder);
void AppendRecord(TTable& table, const std::string& name, const std::vector<std::uint8_t>& photo);
// Names of the view from First to Eof; checks on the way that record numbers run 1, 2, 3...
std::vector<std::string> ViewNames(TTable& table);
std::vector<std::uint8_t> CurrentPhoto(TTable& table);

}  // namespace lumora::test
