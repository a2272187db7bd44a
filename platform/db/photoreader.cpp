// Implementation of the photo reader declared in photoreader.h.
#include "platform/db/photoreader.h"

#include "platform/db/table.h"
#include "platform/streams.h"

namespace lumora {

namespace {

// Read takes the columns by position, name as 0 and photo as 1, so their order here must stay.
std::string read_sql(const std::string& sqlTable) {
  return "SELECT " + QuotedIdentifier(kImageNameField) + ", " + QuotedIdentifier(kImagePhotoField) + " FROM " +
         QuotedIdentifier(sqlTable) + " WHERE rowid = ?1";
}

}  // namespace

TPhotoReader::TPhotoReader(const std::string& fileName, const std::string& sqlTable, int busyTimeout)
    : FConnection(fileName, "Cannot open table " + sqlTable, TSqliteOpenMode::somReadOnly),
      FRead(FConnection, read_sql(sqlTable), "Cannot read table " + sqlTable) {
  FConnection.SetBusyTimeout(busyTimeout);
}

bool TPhotoReader::Read(std::int64_t rowId, std::string& name, TMemoryStream& photo) {
  // Its destructor resets the statement on every exit, exceptions included, so FRead can be run
  // again.
  TStatementRun run(FRead);
  run.BindInt64(1, rowId);
  // With no such row, name and photo keep their old contents.
  if (!run.Step()) return false;
  // The bytes belong to SQLite and do not outlive run, so both values are copied before returning.
  const auto nameBytes = run.ColumnBytes(0);
  name.assign(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
  photo.Clear();
  photo.WriteBuffer(run.ColumnBytes(1));
  photo.SetPosition(0);
  return true;
}

}  // namespace lumora
