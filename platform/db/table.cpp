// Implementation of the table declared in table.h.
//
// An open table is a TSession: the connection, the fields built from the table's columns and the
// statements prepared for them. The view (FView) and the pending record (FPending) live beside it
// in TTable; every change of them happens only after the work that can fail has succeeded, so a
// failed call leaves the table as it was.
#include "platform/db/table.h"

#include <algorithm>

#include "platform/db/dberrors.h"
#include "platform/db/filtersql.h"
#include "platform/db/sqlite.h"
#include "platform/db/valuestream.h"
#include "platform/filenames.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr int kDefaultBusyTimeoutMs = 5000;

struct TColumn {
  std::string Name;
  TFieldType Type;
};

TFieldType field_type_of(std::string_view declaredType) {
  return declaredType.empty() || UpperCaseAscii(declaredType).find("BLOB") != std::string::npos
             ? TFieldType::ftBlob
             : TFieldType::ftString;
}

std::string open_action(std::string_view sqlTable) {
  return "Cannot open table " + std::string(sqlTable);
}
std::string read_action(std::string_view sqlTable) {
  return "Cannot read table " + std::string(sqlTable);
}

}  // namespace

// ---- TSession --------------------------------------------------------------------------------

struct TTable::TSession {
  TSession(TTable& table, const std::string& fileName, std::string sqlTable, int busyTimeout);

  std::vector<TColumn> ReadColumns() const;
  void CreateTable();
  void EnsureNameIndex(const std::vector<TColumn>& columns);
  void CreateFields(TTable& table, const std::vector<TColumn>& columns);

  std::string SqlTable;  // the table's name in the file, unquoted
  TSqliteConnection Connection;
  std::vector<std::unique_ptr<TField>> Fields;
  std::vector<TSqliteStatement> ValueReaders;  // by field index: one value of one row
  std::unique_ptr<TSqliteStatement> Insert;
};

TTable::TSession::TSession(TTable& table, const std::string& fileName, std::string sqlTable,
                           int busyTimeout)
    : SqlTable(std::move(sqlTable)), Connection(fileName, open_action(SqlTable)) {
  Connection.SetBusyTimeout(busyTimeout);
  std::vector<TColumn> columns = ReadColumns();
  if (columns.empty()) {
    CreateTable();
    columns = ReadColumns();
  }
  EnsureNameIndex(columns);
  RegisterFilterFunction(Connection);
  CreateFields(table, columns);
}

std::vector<TColumn> TTable::TSession::ReadColumns() const {
  // The first statement that reads the file: a damaged file fails here, before anything is
  // written to it.
  TSqliteStatement statement(Connection, "SELECT name, type FROM pragma_table_info(?1)",
                             open_action(SqlTable));
  TStatementRun run(statement);
  run.BindText(1, SqlTable);
  std::vector<TColumn> columns;
  while (run.Step()) {
    const auto name = run.ColumnBytes(0);
    const auto type = run.ColumnBytes(1);
    columns.push_back({std::string(name.begin(), name.end()),
                       field_type_of(std::string_view(reinterpret_cast<const char*>(type.data()),
                                                      type.size()))});
  }
  return columns;
}

void TTable::TSession::CreateTable() {
  // IF NOT EXISTS: another program may have created it since the columns were read.
  Connection.Execute("CREATE TABLE IF NOT EXISTS " + QuotedIdentifier(SqlTable) + " (" +
                         QuotedIdentifier(kImageNameField) + " TEXT, " + QuotedIdentifier(kImagePhotoField) + " BLOB)",
                     open_action(SqlTable));
}

// A view is listed from this index alone (it holds every name and rowid), so listing never reads
// the table's rows, whose pages also hold the start of each photo. Only a plain column is indexed:
// other programs that change the file need nothing of ours to keep the index up to date.
void TTable::TSession::EnsureNameIndex(const std::vector<TColumn>& columns) {
  const bool hasName = std::any_of(columns.begin(), columns.end(), [](const TColumn& column) {
    return SameText(column.Name, kImageNameField);
  });
  if (!hasName || Connection.ReadOnly()) return;
  const std::string indexName = SqlTable + "_" + std::string(kImageNameField);
  TSqliteStatement lookup(Connection,
                          "SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1",
                          open_action(SqlTable));
  bool exists = false;
  {
    TStatementRun run(lookup);
    run.BindText(1, indexName);
    exists = run.Step();
  }
  if (!exists)
    Connection.Execute("CREATE INDEX IF NOT EXISTS " + QuotedIdentifier(indexName) + " ON " +
                           QuotedIdentifier(SqlTable) + " (" + QuotedIdentifier(kImageNameField) + ")",
                       open_action(SqlTable));
}

void TTable::TSession::CreateFields(TTable& table, const std::vector<TColumn>& columns) {
  const std::string quotedTable = QuotedIdentifier(SqlTable);
  std::string columnList;
  std::string parameterList;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TColumn& column = columns[i];
    const int index = static_cast<int>(i);
    if (column.Type == TFieldType::ftBlob)
      Fields.push_back(std::make_unique<TBlobField>(table, index, column.Name));
    else
      Fields.push_back(std::make_unique<TField>(table, index, column.Name, column.Type));
    ValueReaders.emplace_back(Connection,
                              "SELECT " + QuotedIdentifier(column.Name) + " FROM " + quotedTable +
                                  " WHERE rowid = ?1",
                              read_action(SqlTable));
    columnList += (i ? ", " : "") + QuotedIdentifier(column.Name);
    parameterList += (i ? ", ?" : "?") + std::to_string(i + 1);
  }
  Insert = std::make_unique<TSqliteStatement>(
      Connection, "INSERT INTO " + quotedTable + " (" + columnList + ") VALUES (" + parameterList + ")",
      "Cannot post to table " + SqlTable);
}

// ---- TTable: location and lifecycle ----------------------------------------------------------

TTable::TTable() : FBusyTimeout(kDefaultBusyTimeoutMs) {}

TTable::~TTable() = default;

void TTable::SetDatabaseName(std::string databaseName) {
  if (Active()) Raise("cannot change the database name of an open table");
  FDatabaseName = std::move(databaseName);
}

void TTable::SetTableName(std::string tableName) {
  if (Active()) Raise("cannot change the name of an open table");
  FTableName = std::move(tableName);
}

std::string TTable::FileName() const {
  // Absolute, so that messages say which file is meant and no name is ever read as a URI.
  return ExpandFileName(FDatabaseName.empty() ? FTableName
                                              : IncludeTrailingPathDelimiter(FDatabaseName) + FTableName);
}

std::string TTable::SqlTableName() const { return ChangeFileExt(ExtractFileName(FTableName), ""); }

void TTable::SetBusyTimeout(int milliseconds) {
  FBusyTimeout = milliseconds;
  if (FSession) FSession->Connection.SetBusyTimeout(milliseconds);
}

void TTable::Open() {
  if (Active()) return;
  if (SqlTableName().empty()) Raise("no table name given");
  FSession = std::make_unique<TSession>(*this, FileName(), SqlTableName(), FBusyTimeout);
  try {
    FView = ListView(FFilter, FFiltered, FFilterOptions);
  } catch (...) {
    FSession.reset();
    throw;
  }
  FState = TDataSetState::dsBrowse;
  First();
}

void TTable::Close() {
  FPending.clear();
  FView.clear();
  FCurrent = 0;
  FEof = true;
  FSession.reset();
  FState = TDataSetState::dsInactive;
}

// ---- TTable: filter and view -----------------------------------------------------------------

void TTable::SetFilter(std::string filter) {
  ApplyFilter(std::move(filter), FFiltered, FFilterOptions);
}

void TTable::SetFiltered(bool filtered) { ApplyFilter(FFilter, filtered, FFilterOptions); }

void TTable::SetFilterOptions(TFilterOptions options) {
  ApplyFilter(FFilter, FFiltered, options);
}

void TTable::ApplyFilter(std::string filter, bool filtered, TFilterOptions options) {
  // The browser sets options, text and switch in turn on every keystroke: only a real change
  // lists the view again, and with filtering off before and after, the view stays what it is.
  const bool unchanged = filter == FFilter && filtered == FFiltered && options == FFilterOptions;
  if (unchanged) return;
  if (Active() && (filtered || FFiltered)) {
    CheckBrowseMode();
    FView = ListView(filter, filtered, options);
    FCurrent = 0;
    FEof = FView.empty();
  }
  FFilter = std::move(filter);
  FFiltered = filtered;
  FFilterOptions = options;
}

std::vector<std::int64_t> TTable::ListView(std::string_view filter, bool filtered,
                                           TFilterOptions options) const {
  std::optional<TFilterCondition> condition;
  if (filtered) condition = ParseFilter(filter, options);
  std::string sql = "SELECT rowid FROM " + QuotedIdentifier(FSession->SqlTable);
  if (condition) {
    const TField* field = FindField(condition->FieldName);
    if (!field) Raise("filter field '" + condition->FieldName + "' not found");
    sql = FilterSelectSql(FSession->SqlTable, field->FieldName(), *condition);
  }
  TSqliteStatement statement(FSession->Connection, sql, read_action(FSession->SqlTable));
  TStatementRun run(statement);
  if (condition) BindFilterCondition(run, *condition);
  std::vector<std::int64_t> rowIds;
  while (run.Step()) rowIds.push_back(run.ColumnInt64(0));
  // Index ranges yield rows in name order; the view is in table order (which a plain scan of the
  // table already has).
  if (!std::is_sorted(rowIds.begin(), rowIds.end())) std::sort(rowIds.begin(), rowIds.end());
  return rowIds;
}

// ---- TTable: navigation ----------------------------------------------------------------------

void TTable::First() {
  CheckBrowseMode();
  FCurrent = 0;
  FEof = FView.empty();
}

void TTable::Next() {
  CheckBrowseMode();
  if (FCurrent + 1 < FView.size()) {
    ++FCurrent;
    FEof = false;
  } else {
    FEof = true;
  }
}

bool TTable::Eof() const {
  CheckActive();
  return FEof;
}

int TTable::RecordCount() const {
  CheckActive();
  return static_cast<int>(FView.size());
}

int TTable::RecNo() const {
  CheckActive();
  if (FState == TDataSetState::dsInsert || FView.empty()) return 0;
  return static_cast<int>(FCurrent) + 1;
}

void TTable::SetRecNo(int recNo) {
  CheckBrowseMode();
  if (recNo < 1 || static_cast<std::size_t>(recNo) > FView.size())
    Raise("record number " + std::to_string(recNo) + " is outside 1.." +
          std::to_string(FView.size()));
  FCurrent = static_cast<std::size_t>(recNo - 1);
  FEof = false;
}

std::int64_t TTable::CurrentRowId() const {
  if (FView.empty()) Raise("there is no current record");
  return FView[FCurrent];
}

// ---- TTable: appending -----------------------------------------------------------------------

void TTable::Append() {
  CheckBrowseMode();
  FPending.assign(FSession->Fields.size(), nullptr);
  FState = TDataSetState::dsInsert;
}

void TTable::Post() {
  CheckInsertMode();
  // Reserved first: once the record is in the file, nothing may fail before the view shows it.
  FView.reserve(FView.size() + 1);
  {
    TStatementRun run(*FSession->Insert);
    for (std::size_t i = 0; i < FPending.size(); ++i) {
      const int parameter = static_cast<int>(i) + 1;
      if (!FPending[i]) {
        run.BindNull(parameter);
        continue;
      }
      const auto bytes = FPending[i]->Bytes();
      if (FSession->Fields[i]->DataType() == TFieldType::ftBlob)
        run.BindBlob(parameter, bytes);
      else
        run.BindText(parameter, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    run.Step();
  }
  FView.push_back(FSession->Connection.LastInsertRowId());
  FCurrent = FView.size() - 1;
  FEof = false;
  FPending.clear();
  FState = TDataSetState::dsBrowse;
}

void TTable::Cancel() {
  if (FState != TDataSetState::dsInsert) return;
  FPending.clear();
  FState = TDataSetState::dsBrowse;
}

// ---- TTable: fields and values ---------------------------------------------------------------

TField* TTable::FindField(std::string_view fieldName) const {
  CheckActive();
  for (const auto& field : FSession->Fields)
    if (SameText(field->FieldName(), fieldName)) return field.get();
  return nullptr;
}

TField& TTable::FieldByName(std::string_view fieldName) const {
  TField* field = FindField(fieldName);
  if (!field) Raise("field '" + std::string(fieldName) + "' not found");
  return *field;
}

std::unique_ptr<TStream> TTable::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  CheckActive();
  if (&field.Table() != this) Raise("field '" + field.FieldName() + "' belongs to another table");
  if (mode == TBlobStreamMode::bmRead) {
    auto copy = std::make_unique<TMemoryStream>();
    ReadFieldValue(field.Index(), *copy);
    copy->SetPosition(0);
    return copy;
  }
  CheckInsertMode();
  auto& value = PendingValue(field.Index());
  if (mode == TBlobStreamMode::bmWrite) value->Clear();
  return std::make_unique<TFieldValueStream>(value);
}

void TTable::ReadFieldValue(int fieldIndex, TStream& dest) const {
  CheckActive();
  const auto index = static_cast<std::size_t>(fieldIndex);
  if (FState == TDataSetState::dsInsert) {
    if (FPending[index]) dest.WriteBuffer(FPending[index]->Bytes());
    return;
  }
  TStatementRun run(FSession->ValueReaders[index]);
  run.BindInt64(1, CurrentRowId());
  // The view outlives rows that other programs delete.
  if (!run.Step())
    throw EDatabaseError(read_action(FSession->SqlTable) + " in \"" +
                         FSession->Connection.FileName() + "\": record " +
                         std::to_string(RecNo()) + " no longer exists");
  dest.WriteBuffer(run.ColumnBytes(0));
}

void TTable::WriteFieldValue(int fieldIndex, std::string_view bytes) {
  CheckInsertMode();
  auto& value = PendingValue(fieldIndex);
  value->Clear();
  value->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::shared_ptr<TMemoryStream>& TTable::PendingValue(int fieldIndex) {
  auto& value = FPending[static_cast<std::size_t>(fieldIndex)];
  if (!value) value = std::make_shared<TMemoryStream>();
  return value;
}

// ---- TTable: state checks --------------------------------------------------------------------

void TTable::CheckActive() const {
  if (!Active()) Raise("the table is not open");
}

void TTable::CheckBrowseMode() const {
  CheckActive();
  if (FState == TDataSetState::dsInsert) Raise("a record is being appended; post or cancel it first");
}

void TTable::CheckInsertMode() const {
  CheckActive();
  if (FState != TDataSetState::dsInsert) Raise("no record is being appended");
}

void TTable::Raise(std::string_view problem) const {
  throw EDatabaseError((FTableName.empty() ? std::string("Table") : FTableName) + ": " +
                       std::string(problem));
}

}  // namespace lumora
