// The thumbnails of the image table's records for the grid's loader threads, which never touch
// the window's table: the record numbers of the current view mapped to rowids, a pool of read-only
// connections to the table's file (one per loader thread at work), and the pictures already
// decoded, kept by rowid so that a record's picture outlives the view it was shown in.
//
// Invariants:
// - The view (record number -> rowid) is the one the grid's entries were made from: the window
//   publishes it after every rebuild and append. A load that began under an earlier view was
//   cancelled by the grid's rebuild, and its result is dropped there.
// - Kept pictures are reduced to the picture box they were made for and cost at most
//   kKeptBytes together; the least recently used go first. A picture box of another size is a miss.
// - Everything is guarded by one mutex, never held while a photo is read or decoded.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "image/lmxbitmaps.h"
#include "io/lumoraio.h"
#include "platform/db/photoreader.h"
#include "platform/geometry.h"

namespace lumora {

class TRecordPictures {
public:
  // What the kept pictures may cost together.
  static constexpr std::size_t kKeptBytes = 16u << 20;

  // Main thread: the table's file and its SQL table (readers open on first use).
  void SetTable(std::string fileName, std::string sqlTable);
  // Main thread: the rowids of the view the grid shows, in record-number order.
  void SetView(std::vector<std::int64_t> rowIds);
  const std::vector<std::int64_t>& View() const { return FView; }  // main thread only

  // Any thread: fills io's bitmap with the picture of record recNo, decoded no larger than box
  // needs and reduced to it, and names the record. Raises EDatabaseError for a record number
  // outside the view or a record that no longer exists.
  void Load(int recNo, TSize box, TLumoraIO& io, std::string& name);

private:
  struct TKept {
    std::int64_t RowId = 0;
    TSize Box;
    TLMBitmap Picture;
    std::string Name;
    int StoredWidth = 0, StoredHeight = 0;
    std::size_t Bytes = 0;
  };

  std::int64_t RowIdOf(int recNo) const;
  bool CopyKept(std::int64_t rowId, TSize box, TLumoraIO& io, std::string& name);
  void Keep(std::int64_t rowId, TSize box, const TLMBitmap& picture, const std::string& name, const TIOParams& params);
  void Decode(std::int64_t rowId, TSize box, TLumoraIO& io, std::string& name);
  std::unique_ptr<TPhotoReader> TakeReader();
  void GiveBackReader(std::unique_ptr<TPhotoReader> reader);

  mutable std::mutex FLock;
  std::string FFileName, FSqlTable;
  std::vector<std::int64_t> FView;
  std::vector<std::unique_ptr<TPhotoReader>> FIdleReaders;
  std::list<TKept> FKept;  // most recently used first
  std::unordered_map<std::int64_t, std::list<TKept>::iterator> FKeptByRowId;
  std::size_t FKeptBytes = 0;
};

}  // namespace lumora
