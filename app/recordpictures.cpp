// Implementation of the record pictures declared in recordpictures.h.
#include "app/recordpictures.h"

#include "image/lmsettings.h"
#include "platform/db/dberrors.h"
#include "platform/streams.h"
#include "views/lmmviewreduce.h"

namespace lumora {

namespace {

constexpr int kReaderBusyTimeoutMs = 5000;

// Cost of the pixels alone, at 3 bytes each or 4 with alpha: a 180 x 180 picture counts as 97,200
// or 129,600 bytes. Both sides are widened before multiplying, so the product is not computed in
// int.
std::size_t picture_bytes(const TLMBitmap& picture) {
  return static_cast<std::size_t>(picture.Width()) * static_cast<std::size_t>(picture.Height()) *
         (3u + (picture.HasAlphaChannel() ? 1u : 0u));
}

}  // namespace

// Rowids identify records only within one table, so the kept pictures go along with the old names,
// and so do the idle readers, which were opened under those names.
void TRecordPictures::SetTable(std::string fileName, std::string sqlTable) {
  const std::lock_guard lock(FLock);
  FFileName = std::move(fileName);
  FSqlTable = std::move(sqlTable);
  FIdleReaders.clear();
  FKept.clear();
  FKeptByRowId.clear();
  FKeptBytes = 0;
}

void TRecordPictures::SetView(std::vector<std::int64_t> rowIds) {
  const std::lock_guard lock(FLock);
  FView = std::move(rowIds);
}

std::int64_t TRecordPictures::RowIdOf(int recNo) const {
  const std::lock_guard lock(FLock);
  // Record numbers start at 1: in a view of three, 3 reads FView[2]. The test for less than 1 also
  // stops 0, which the size test would let through to index -1. An empty view refuses every
  // number.
  if (recNo < 1 || static_cast<std::size_t>(recNo) > FView.size())
    throw EDatabaseError(FFileName + ": record number " + std::to_string(recNo) + " is outside 1.." +
                         std::to_string(FView.size()));
  return FView[static_cast<std::size_t>(recNo - 1)];
}

// The lock is released between lookup and decoding, so two threads may miss on the same record and
// both decode it; Keep then replaces the first result with the second.
void TRecordPictures::Load(int recNo, TSize box, TLumoraIO& io, std::string& name) {
  const std::int64_t rowId = RowIdOf(recNo);
  if (!CopyKept(rowId, box, io, name)) Decode(rowId, box, io, name);
}

bool TRecordPictures::CopyKept(std::int64_t rowId, TSize box, TLumoraIO& io, std::string& name) {
  const std::lock_guard lock(FLock);
  const auto found = FKeptByRowId.find(rowId);
  if (found == FKeptByRowId.end() || found->second->Box != box) return false;
  // Splicing relinks the node without invalidating iterators, so the map's entry stays correct
  // while the picture becomes the most recently used.
  FKept.splice(FKept.begin(), FKept, found->second);
  const TKept& kept = *found->second;
  // Done under the lock, because Keep on another thread may evict this entry once the lock is
  // free.
  io.Target()->Assign(kept.Picture, false);
  io.Params().StoredWidth = kept.StoredWidth;
  io.Params().StoredHeight = kept.StoredHeight;
  name = kept.Name;
  return true;
}

void TRecordPictures::Decode(std::int64_t rowId, TSize box, TLumoraIO& io, std::string& name) {
  TMemoryStream photo;
  {
    std::unique_ptr<TPhotoReader> reader = TakeReader();
    const bool found = reader->Read(rowId, name, photo);
    // Returned before decoding, so another thread can use the connection meanwhile, and before the
    // throw below, so a vanished record does not cost the pool a reader.
    GiveBackReader(std::move(reader));
    if (!found) throw EDatabaseError(FFileName + ": record " + std::to_string(rowId) + " no longer exists");
  }
  // Decoders that can scale while decoding (JPEG) deliver no less than the box; the rest of the way
  // is the thumbnail reduction, done here so that what is kept is small. The colour profile is
  // applied after it, to the reduced picture, where it costs a fraction and is as exact.
  io.Params().SetSizeHint(box.cx, box.cy, false);
  io.Params().ColorManagement = false;
  TLMBitmap& picture = *io.Target();
  // A false result does not end the method: whatever was delivered is still reduced and converted
  // for the caller.
  const bool decoded = io.LoadFromStream(photo, fiUnknown) && !io.Aborting();
  TIOParams& params = io.Params();
  if (params.StoredWidth <= 0 || params.StoredHeight <= 0) {  // decoded at the size in the file
    params.StoredWidth = params.Width;
    params.StoredHeight = params.Height;
  }
  const TLMThumbFit fit = FitThumbnail(picture.Width(), picture.Height(), box.cx, box.cy, 0);
  if (picture.Width() > box.cx || picture.Height() > box.cy) {
    TLMBitmap reduced;
    ReduceToThumbnail(picture, fit, reduced, {});
    // The conversion below takes the profile from the picture, which by then is the reduced one.
    reduced.ColorProfile() = picture.ColorProfile();
    reduced.MoveTo(picture);
  }
  if (GlobalSettings().ApplyColorProfiles && picture.ColorProfile().IsValid()) picture.ConvertToDisplayProfile();
  // A cancelled or failed decode is not kept: the next request decodes again.
  if (decoded && !picture.IsEmpty()) Keep(rowId, box, picture, name, io.Params());
}

void TRecordPictures::Keep(std::int64_t rowId, TSize box, const TLMBitmap& picture, const std::string& name,
                           const TIOParams& params) {
  const std::size_t bytes = picture_bytes(picture);
  // Without this, a picture over the whole budget would evict everything and still not fit.
  if (bytes > kKeptBytes) return;
  const std::lock_guard lock(FLock);
  // Removed before evicting, so the bytes of the record's old picture count as free and each rowid
  // has one entry.
  if (const auto found = FKeptByRowId.find(rowId); found != FKeptByRowId.end()) {
    FKeptBytes -= found->second->Bytes;
    FKept.erase(found->second);
    FKeptByRowId.erase(found);
  }
  // At 97,200 bytes each, 172 pictures cost 16,718,400 of the 16,777,216 allowed; one more would
  // exceed it, so the least recently used goes.
  while (FKeptBytes + bytes > kKeptBytes && !FKept.empty()) {
    FKeptBytes -= FKept.back().Bytes;
    FKeptByRowId.erase(FKept.back().RowId);
    FKept.pop_back();
  }
  TKept& kept = FKept.emplace_front();
  kept.RowId = rowId;
  kept.Box = box;
  kept.Picture.Assign(picture, false);
  kept.Name = name;
  kept.StoredWidth = params.StoredWidth;
  kept.StoredHeight = params.StoredHeight;
  kept.Bytes = bytes;
  FKeptByRowId[rowId] = FKept.begin();
  FKeptBytes += bytes;
}

// Reuses an idle reader or makes a new one, so the pool grows only when more reads overlap than
// before. The names are copied under the lock and the reader is constructed after it is released,
// so a slow open does not hold up other threads.
std::unique_ptr<TPhotoReader> TRecordPictures::TakeReader() {
  std::string fileName, sqlTable;
  {
    const std::lock_guard lock(FLock);
    if (!FIdleReaders.empty()) {
      std::unique_ptr<TPhotoReader> reader = std::move(FIdleReaders.back());
      FIdleReaders.pop_back();
      return reader;
    }
    fileName = FFileName;
    sqlTable = FSqlTable;
  }
  return std::make_unique<TPhotoReader>(fileName, sqlTable, kReaderBusyTimeoutMs);
}

void TRecordPictures::GiveBackReader(std::unique_ptr<TPhotoReader> reader) {
  const std::lock_guard lock(FLock);
  FIdleReaders.push_back(std::move(reader));
}

}  // namespace lumora
