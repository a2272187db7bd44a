// The database table the browser keeps its images in: one SQLite file, walked by record number.
//
// Where: DatabaseName is the folder (with or without its trailing separator; empty means the
// current folder) and TableName the file in it ("IMAGES.DB"); the SQL table inside is named after
// the file without its extension ("IMAGES"). Open creates a missing file or table with the columns
// Name TEXT and Photo BLOB, and an index on Name; a file that is not a database raises and is left
// as it was.
//
// The view: Open, and every change of the filter while open, lists the rowids of the matching
// records in table order (ascending rowid) once, from the Name index without touching the rows.
// Record numbers count from 1 in that list. Moving (First, Next, setting RecNo) and asking for Eof
// or RecordCount never touch the file, and a record number keeps naming the same record until the
// view is listed again, whatever other programs do to the table meanwhile. A value is read from
// the file only when a field is asked for it, so moving never reads a photo.
//
// Appending: Append starts a new, empty record in memory, fields and blob streams fill it, and Post
// stores it with a single INSERT, a transaction of its own: after a failure or a kill the file holds
// the whole record or none of it. A failed Post leaves the record pending (Post again or Cancel).
// The posted record becomes current and joins the end of the view, also when it does not match the
// filter, so that its record number stays valid until the view is listed again. Cancel drops it.
//
// Sharing: the file keeps SQLite's rollback journal (the mode a new file gets): everything is in the
// one file whenever no transaction runs, and it works in folders and on file systems where a
// write-ahead log's shared-memory file cannot be made. Statements are reset as soon as they have
// been read, so no lock outlives a call, and a statement that meets another program's lock waits up
// to BusyTimeout milliseconds before failing with "database is locked".
//
// Errors raise EDatabaseError; errors of the engine name the file and carry SQLite's own text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/fields.h"
#include "platform/db/filter.h"

namespace lumora {

class TMemoryStream;
class TStream;

enum class TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsInsert };

// The columns of an image table: the name it is listed and filtered by, and the encoded picture.
inline constexpr std::string_view kImageNameField = "Name";
inline constexpr std::string_view kImagePhotoField = "Photo";

class TTable {
public:
  TTable();
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;
  ~TTable();

  // Location; changing it raises while the table is open.
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(std::string databaseName);
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string tableName);
  // The full path of the table's file.
  std::string FileName() const;
  // The table's name inside the file: TableName without folder and extension.
  std::string SqlTableName() const;
  // Milliseconds to wait for another connection's lock; default 5000.
  int BusyTimeout() const { return FBusyTimeout; }
  void SetBusyTimeout(int milliseconds);

  void Open();
  // Drops a pending appended record.
  void Close();
  bool Active() const { return FSession != nullptr; }
  void SetActive(bool active) { active ? Open() : Close(); }
  TDataSetState State() const { return FState; }

  // Filtering (filter.h). While open, a change that affects the view lists it again and moves to
  // the first record; a filter that does not parse raises and changes nothing.
  const std::string& Filter() const { return FFilter; }
  void SetFilter(std::string filter);
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool filtered);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  void SetFilterOptions(TFilterOptions options);

  // Navigation in the view. Eof turns true when Next is called on the last record (which stays
  // current) or when the view is empty.
  void First();
  void Next();
  bool Eof() const;
  int RecordCount() const;
  // 1-based; 0 when the view is empty or a record is being appended.
  int RecNo() const;
  // Raises when recNo is outside 1..RecordCount.
  void SetRecNo(int recNo);
  // The rowids of the view in table order: record number n is entry n - 1.
  const std::vector<std::int64_t>& ViewRowIds() const { return FView; }

  void Append();
  void Post();
  void Cancel();

  // Fields of the open table, found by name regardless of ASCII case.
  TField* FindField(std::string_view fieldName) const;
  TField& FieldByName(std::string_view fieldName) const;
  // bmRead: a copy of the current value. bmWrite (emptied first) and bmReadWrite: a stream over the
  // value of the record being appended; what it holds at Post is stored.
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

private:
  friend class TField;
  struct TSession;

  void ReadFieldValue(int fieldIndex, TStream& dest) const;
  void WriteFieldValue(int fieldIndex, std::string_view bytes);
  std::shared_ptr<TMemoryStream>& PendingValue(int fieldIndex);

  void ApplyFilter(std::string filter, bool filtered, TFilterOptions options);
  std::vector<std::int64_t> ListView(std::string_view filter, bool filtered,
                                     TFilterOptions options) const;
  std::int64_t CurrentRowId() const;

  void CheckActive() const;
  void CheckBrowseMode() const;
  void CheckInsertMode() const;
  [[noreturn]] void Raise(std::string_view problem) const;

  std::string FDatabaseName;
  std::string FTableName;
  int FBusyTimeout;
  std::string FFilter;
  bool FFiltered = false;
  TFilterOptions FFilterOptions;

  std::unique_ptr<TSession> FSession;
  TDataSetState FState = TDataSetState::dsInactive;
  std::vector<std::int64_t> FView;  // rowids of the view, in table order
  std::size_t FCurrent = 0;         // index into FView
  bool FEof = true;
  // Values of the record being appended, by field index; null stands for NULL.
  std::vector<std::shared_ptr<TMemoryStream>> FPending;
};

}  // namespace lumora
