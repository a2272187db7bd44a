// Implementation of the table test helpers declared in dbtestsupport.h.
#include "tests/platform/db/dbtestsupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/streams.h"

namespace lumora::test {

// Gives the table tests two routes to one file: TRawDb runs SQL directly through SQLite, while the
// free functions drive a TTable through open, append and read. Scalar is Column cut down to its
// first row, and a failing statement becomes std::runtime_error with the SQL text in front. The
// connection is opened without the create flag, so a missing file throws instead of appearing
// empty. ViewNames moves the table's cursor to Eof, whereas CurrentPhoto reads whichever record is
// current.
TRawDb::TRawDb(const std::string& fileName) {
  sqlite3* handle = nullptr;
  const int result = sqlite3_open_v2(fileName.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
  // Owned before the result is checked, because SQLite usually hands back a handle even when
  // opening fails, and that handle must still be closed.
  FHandle.reset(handle);
  if (result != SQLITE_OK) throw std::runtime_error("cannot open " + fileName);
  sqlite3_busy_timeout(handle, 5000);
}

void TRawDb::Exec(const std::string& sql) {
  if (sqlite3_exec(FHandle.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(FHandle.get()));
}

std::vector<std::string> TRawDb::Column(const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(FHandle.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(FHandle.get()));
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
  std::vector<std::string> values;
  int result;
  while ((result = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    // The length is asked for after the text, the order SQLite documents, and it keeps text with
    // embedded zero bytes whole.
    values.push_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)))
                          : "<null>");
  }
  if (result != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(FHandle.get()));
  return values;
}

std::string TRawDb::Scalar(const std::string& sql) {
  const auto values = Column(sql);
  if (values.empty()) throw std::runtime_error(sql + ": no row");
  return values.front();
}

void OpenImages(TTable& table, const std::string& folder) {
  table.SetDatabaseName(folder);
  table.SetTableName(kImagesFile);
  table.Open();
}

void AppendRecord(TTable& table, const std::string& name, const std::vector<std::uint8_t>& photo) {
  table.Append();
  {
    const auto blob = table.CreateBlobStream(table.FieldByName("Photo"), TBlobStreamMode::bmWrite);
    blob->WriteBuffer(photo.data(), static_cast<std::int64_t>(photo.size()));
  }
  table.FieldByName("Name").SetAsString(name);
  table.Post();
}

std::vector<std::string> ViewNames(TTable& table) {
  std::vector<std::string> names;
  for (table.First(); !table.Eof(); table.Next()) {
    // Numbers start at 1: before the first push the expected value is 0 + 1.
    EXPECT_EQ(table.RecNo(), static_cast<int>(names.size()) + 1);
    names.push_back(table.FieldByName("Name").AsString());
  }
  EXPECT_EQ(table.RecordCount(), static_cast<int>(names.size()));
  return names;
}

std::vector<std::uint8_t> CurrentPhoto(TTable& table) {
  TMemoryStream stream;
  static_cast<TBlobField&>(table.FieldByName("Photo")).SaveToStream(stream);
  const auto bytes = stream.Bytes();
  return {bytes.begin(), bytes.end()};
}

}  // namespace lumora::test
