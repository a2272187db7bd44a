// A read-only connection of its own to an image table's file, for threads other than the table's
// (a TTable and its connection belong to one thread): reads the name and the photo of one record,
// found by its rowid.
//
// Each read copies the values and ends its statement before it returns, so no read lock outlives
// the call: a writer (the browser's own table appending a record) waits for one copy at most, never
// for what the caller then does with the photo. A reader is used by one thread at a time.
//
// Errors raise EDatabaseError naming the file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/sqlite.h"

namespace lumora {

class TMemoryStream;

class TPhotoReader {
public:
  // Opens fileName (which must exist) for reading; sqlTable names the table inside it.
  TPhotoReader(const std::string& fileName, const std::string& sqlTable, int busyTimeout);

  // The record's name and photo (replacing what photo held, positioned at 0); false when no
  // record has that rowid.
  bool Read(std::int64_t rowId, std::string& name, TMemoryStream& photo);

private:
  TSqliteConnection FConnection;
  TSqliteStatement FRead;
};

}  // namespace lumora
