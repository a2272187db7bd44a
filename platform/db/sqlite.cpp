// Implementation of the SQLite wrappers declared in sqlite.h.
#include "platform/db/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>

#include "platform/db/dberrors.h"

namespace lumora {

namespace {

std::string error_message(std::string_view action, const std::string& fileName,
                          std::string_view engineText) {
  std::string message(action);
  message += " in \"";
  message += fileName;
  message += "\": ";
  message += engineText;
  return message;
}

// Every database file begins with these 16 bytes.
constexpr std::array<char, 16> kDatabaseHeader = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                  'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// False for a file that has content but does not begin with the database header. SQLite itself
// takes a file shorter than one page for an empty database and would write over it; an empty or
// missing file (or one this process cannot read) is left to SQLite to judge.
bool may_be_database(const std::string& fileName) {
  const int handle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return true;
  std::array<char, kDatabaseHeader.size()> header{};
  std::size_t got = 0;
  while (got < header.size()) {
    const ssize_t n = ::read(handle, header.data() + got, header.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(handle);
  return got == 0 || header == kDatabaseHeader;
}

}  // namespace

// ---- TSqliteConnection -----------------------------------------------------------------------

void TSqliteConnection::TCloser::operator()(sqlite3* handle) const { sqlite3_close_v2(handle); }

TSqliteConnection::TSqliteConnection(const std::string& fileName, std::string_view action, TSqliteOpenMode mode)
    : FFileName(fileName) {
  if (!may_be_database(fileName))
    throw EDatabaseError(error_message(action, fileName, sqlite3_errstr(SQLITE_NOTADB)),
                         SQLITE_NOTADB);
  sqlite3* handle = nullptr;
  // One thread uses a connection at a time, so it needs no mutex of its own.
  const int access = mode == TSqliteOpenMode::somReadOnly ? SQLITE_OPEN_READONLY
                                                         : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int flags = access | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int result = sqlite3_open_v2(fileName.c_str(), &handle, flags, nullptr);
  FHandle.reset(handle);
  if (result != SQLITE_OK) {
    if (!handle) throw EDatabaseError(error_message(action, fileName, sqlite3_errstr(result)), result);
    RaiseLastError(action);
  }
}

bool TSqliteConnection::ReadOnly() const { return sqlite3_db_readonly(Handle(), "main") == 1; }

void TSqliteConnection::SetBusyTimeout(int milliseconds) {
  sqlite3_busy_timeout(Handle(), milliseconds);
}

std::int64_t TSqliteConnection::LastInsertRowId() const {
  return sqlite3_last_insert_rowid(Handle());
}

void TSqliteConnection::Execute(const std::string& sql, std::string_view action) {
  if (sqlite3_exec(Handle(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    RaiseLastError(action);
}

void TSqliteConnection::RaiseLastError(std::string_view action) const {
  throw EDatabaseError(error_message(action, FFileName, sqlite3_errmsg(Handle())),
                       sqlite3_extended_errcode(Handle()));
}

// ---- TSqliteStatement ------------------------------------------------------------------------

void TSqliteStatement::TFinalizer::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

TSqliteStatement::TSqliteStatement(const TSqliteConnection& connection, std::string_view sql,
                                   std::string action)
    : FConnection(&connection), FAction(std::move(action)) {
  sqlite3_stmt* handle = nullptr;
  const int result = sqlite3_prepare_v3(connection.Handle(), sql.data(),
                                        static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                        &handle, nullptr);
  FHandle.reset(handle);
  if (result != SQLITE_OK) connection.RaiseLastError(FAction);
}

// ---- TStatementRun ---------------------------------------------------------------------------

TStatementRun::~TStatementRun() {
  sqlite3_reset(Handle());
  sqlite3_clear_bindings(Handle());
}

void TStatementRun::Check(int resultCode) const {
  if (resultCode != SQLITE_OK) FStatement.FConnection->RaiseLastError(FStatement.FAction);
}

void TStatementRun::BindInt64(int parameter, std::int64_t value) {
  Check(sqlite3_bind_int64(Handle(), parameter, value));
}

void TStatementRun::BindText(int parameter, std::string_view value) {
  // A null pointer would store NULL; empty text must stay text.
  Check(sqlite3_bind_text64(Handle(), parameter, value.empty() ? "" : value.data(), value.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8));
}

void TStatementRun::BindBlob(int parameter, std::span<const std::uint8_t> value) {
  // sqlite3_bind_blob64 with a null pointer would store NULL; an empty value must stay a blob.
  if (value.empty())
    Check(sqlite3_bind_zeroblob(Handle(), parameter, 0));
  else
    Check(sqlite3_bind_blob64(Handle(), parameter, value.data(), value.size(), SQLITE_STATIC));
}

void TStatementRun::BindNull(int parameter) { Check(sqlite3_bind_null(Handle(), parameter)); }

bool TStatementRun::Step() {
  const int result = sqlite3_step(Handle());
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  FStatement.FConnection->RaiseLastError(FStatement.FAction);
}

std::int64_t TStatementRun::ColumnInt64(int column) const {
  return sqlite3_column_int64(Handle(), column);
}

std::span<const std::uint8_t> TStatementRun::ColumnBytes(int column) const {
  // The pointer first, then the size: asking for the size first could convert the value again.
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(Handle(), column));
  const int size = sqlite3_column_bytes(Handle(), column);
  return data ? std::span<const std::uint8_t>(data, static_cast<std::size_t>(size))
              : std::span<const std::uint8_t>();
}

std::string QuotedWith(std::string_view text, char quote) {
  std::string quoted(1, quote);
  for (const char c : text) {
    if (c == quote) quoted += quote;
    quoted += c;
  }
  quoted += quote;
  return quoted;
}

}  // namespace lumora
