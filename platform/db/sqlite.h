// Owning wrappers over SQLite's C handles, used only inside the table's implementation.
//
// `TSqliteConnection` owns one open database file; `TSqliteStatement` owns one prepared statement
// and remembers what it is for, so that each failure names the action, the file and SQLite's own
// text. `TStatementRun` is one execution of a statement: it resets the statement and clears its
// bindings when it goes out of scope, so no statement stays half-stepped and keeps the file's
// shared lock after its caller has finished with it (another program could not commit meanwhile).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace lumora {

enum class TSqliteOpenMode : std::uint8_t { somReadWrite, somReadOnly };

class TSqliteConnection {
public:
  // Opens fileName for reading and writing, creating an empty database when it does not exist
  // (or is empty); somReadOnly opens an existing file for reading only. A file with other content
  // than a database is refused before SQLite sees it. Raises EDatabaseError "<action> in
  // "<file>": <SQLite's text>".
  TSqliteConnection(const std::string& fileName, std::string_view action,
                    TSqliteOpenMode mode = TSqliteOpenMode::somReadWrite);

  sqlite3* Handle() const { return FHandle.get(); }
  const std::string& FileName() const { return FFileName; }
  bool ReadOnly() const;

  // How long a statement waits for another connection's lock before failing with "database is
  // locked".
  void SetBusyTimeout(int milliseconds);
  std::int64_t LastInsertRowId() const;
  // Runs statements that return no rows.
  void Execute(const std::string& sql, std::string_view action);
  // Raises the connection's most recent error, described as the failure of action.
  [[noreturn]] void RaiseLastError(std::string_view action) const;

private:
  struct TCloser {
    void operator()(sqlite3* handle) const;
  };
  std::unique_ptr<sqlite3, TCloser> FHandle;
  std::string FFileName;
};

class TSqliteStatement {
public:
  // Prepares sql for repeated use; action describes the statement in error messages.
  TSqliteStatement(const TSqliteConnection& connection, std::string_view sql, std::string action);

private:
  friend class TStatementRun;
  struct TFinalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  const TSqliteConnection* FConnection;
  std::unique_ptr<sqlite3_stmt, TFinalizer> FHandle;
  std::string FAction;
};

class TStatementRun {
public:
  explicit TStatementRun(TSqliteStatement& statement) : FStatement(statement) {}
  TStatementRun(const TStatementRun&) = delete;
  TStatementRun& operator=(const TStatementRun&) = delete;
  ~TStatementRun();

  // Parameters count from 1, columns from 0 (SQLite's own numbering).
  void BindInt64(int parameter, std::int64_t value);
  // SQLite keeps its own copy of the text: callers may bind temporaries.
  void BindText(int parameter, std::string_view value);
  // An empty span binds a zero-length blob, not NULL. The bytes are not copied: they must stay
  // alive until the run ends (blobs are pictures, too large to copy for nothing).
  void BindBlob(int parameter, std::span<const std::uint8_t> value);
  void BindNull(int parameter);

  // Advances to the next row; false once there is none. Raises EDatabaseError on failure.
  bool Step();
  std::int64_t ColumnInt64(int column) const;
  // The column's bytes (text or blob); valid until the next Step or the end of the run.
  std::span<const std::uint8_t> ColumnBytes(int column) const;

private:
  void Check(int resultCode) const;
  sqlite3_stmt* Handle() const { return FStatement.FHandle.get(); }

  TSqliteStatement& FStatement;
};

// text between two quote characters, each quote inside written twice: the rule of SQL identifiers
// and literals, and of the table's filter text.
std::string QuotedWith(std::string_view text, char quote);
inline std::string QuotedIdentifier(std::string_view name) { return QuotedWith(name, '"'); }

}  // namespace lumora
