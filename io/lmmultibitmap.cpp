// The multi-image container: records and their parallel parameters kept in step, pictures stored
// through the thumbnail store, first-need loading (owning view, file or address through the
// load dispatcher, image ID through the request hook) and the edits that go through a checked-out
// bitmap.
#include "io/lmmultibitmap.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "image/lmsettings.h"
#include "io/lmdetect.h"
#include "io/lmurlload.h"
#include "io/lumoraio.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {

namespace {

// Sets a container's ParamsEnabled for the lifetime of the scope (also when the scope raises).
class TParamsEnabledScope {
public:
  // FSaved is read in the initializer list, before the body switches the setting, so it holds the
  // value to put back.
  TParamsEnabledScope(TLMCustomMultiBitmap& container, bool enabled)
      : FContainer(container), FSaved(container.ParamsEnabled()) {
    container.SetParamsEnabled(enabled);
  }
  TParamsEnabledScope(const TParamsEnabledScope&) = delete;
  TParamsEnabledScope& operator=(const TParamsEnabledScope&) = delete;
  // Scopes that nest on one container unwind in reverse order, so each puts back the value it
  // found.
  ~TParamsEnabledScope() { FContainer.SetParamsEnabled(FSaved); }

private:
  // Held by reference: the container must outlive the scope.
  TLMCustomMultiBitmap& FContainer;
  bool FSaved;
};

// "YYYY:MM:DD HH:MM:SS" as EXIF writes dates; none for anything else or an impossible date.
std::optional<TLMDateTime> parse_exif_date(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Receives the first non-blank character after the seconds. "2024:05:06 07:08:09" converts six
  // fields and passes; the same text followed by "Z" converts seven and is refused.
  char end = 0;
  if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d %c", &year, &month, &day, &hour, &minute, &second, &end) !=
      6)
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // The calendar check refuses dates such as 2023:02:29 and the all-zero date, whose month is 0. A
  // second of 60 is let through for leap seconds, and the sum below carries it into the next
  // minute.
  if (!date.ok() || year < 1900 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

}  // namespace

std::optional<TLMDateTime> ExifDateOf(const TIOParams& params) {
  // An earlier field that is empty or unreadable does not end the search; the next one is tried.
  for (const std::string* text : {&params.Exif.DateTimeOriginal, &params.Exif.DateTimeDigitized, &params.Exif.DateTime})
    if (auto date = parse_exif_date(*text)) return date;
  return std::nullopt;
}

// ---- construction --------------------------------------------------------------------------------

TLMCustomMultiBitmap::TLMCustomMultiBitmap(bool useDisk) : FImageCacheUseDisk(useDisk) { NewStore(); }

TLMCustomMultiBitmap::~TLMCustomMultiBitmap() {
  while (!FRecords.empty()) FRecords.pop_back();  // last first
  FStore.reset();
}

// Also gives the new store the current cache limit, which would otherwise be lost whenever Clear
// replaces the store.
void TLMCustomMultiBitmap::NewStore() {
  FStore.reset();  // the old store's temporary file goes before the new one is made
  FStore = std::make_unique<TLMVirtualImageList>(kStoreName, FImageCacheUseDisk);
  FStore->SetMappedLimit(FImageCacheSize);
}

// ---- settings ----------------------------------------------------------------------------------------

void TLMCustomMultiBitmap::SetImageCacheSize(int value) {
  // Kept as well as passed on, because NewStore applies it to later stores.
  FImageCacheSize = value;
  FStore->SetMappedLimit(value);
}

void TLMCustomMultiBitmap::SetImageCacheUseDisk(bool value) {
  if (value == FImageCacheUseDisk) return;
  // Must be set before Clear, which builds the new store from this flag.
  FImageCacheUseDisk = value;
  Clear();
}

// ---- notifications -----------------------------------------------------------------------------------

void TLMCustomMultiBitmap::ImageChanged(int index) {
  // With -1 the list counts as modified and the handler is called, but no cached description is
  // dropped.
  FModified = true;
  if (IsValidIndex(index)) FRecords[index]->CachedDescription.clear();
  if (OnImageChanged) OnImageChanged(*this, index);
}

void TLMCustomMultiBitmap::UpdateParams(TIOMultiParamsChange change, int index, int other) {
  FParams.Change(change, index, other);
}

void TLMCustomMultiBitmap::RequestUpdate(bool) {
  // While locked, a request is only noted; the view is updated later by UnlockUpdate.
  if (FUpdateLock > 0) {
    FUpdatePending = true;
  } else if (FOwnerView) {
    FOwnerView->UpdateView();
  }
}

int TLMCustomMultiBitmap::UnlockUpdate() {
  // A call without a matching LockUpdate leaves the count at 0 instead of making it negative, and
  // still updates the view.
  if (FUpdateLock > 0) --FUpdateLock;
  // Nothing ever clears UpdatePending, so reaching 0 always updates the owning view.
  if (FUpdateLock == 0 && FUpdatePending && FOwnerView) FOwnerView->UpdateView();
  return FUpdateLock;
}

// ---- inserting -----------------------------------------------------------------------------------

void TLMCustomMultiBitmap::PrepareImage(int) {}

// Turns a requested position into one from 0 to ImageCount(). With three entries, 3 stays 3, while
// -1 and 7 both become 3.
int TLMCustomMultiBitmap::InsertionIndex(int index) const {
  return index < 0 || index > ImageCount() ? ImageCount() : index;
}

// The other InsertImage forms build on this one: it adds a record without a picture, and they fill
// it afterwards.
void TLMCustomMultiBitmap::InsertImage(int index) {
  auto record = std::make_unique<TLMImageInfo>();
  record->Owner = this;
  record->Background = FDefaultBackground;
  const int at = InsertionIndex(index);
  FRecords.insert(FRecords.begin() + at, std::move(record));
  // The parameter list follows before the notification, so a handler already finds records and
  // parameters in step.
  UpdateParams(TIOMultiParamsChange::mpInsert, at);
  ImageChanged(-1);
}

void TLMCustomMultiBitmap::InsertImage(int index, TStream& stream, TIOFormatId fileFormat) {
  // The position is settled before the entry exists. A raw -1 would append correctly here but then
  // be refused as an invalid index when the picture is set.
  const int at = InsertionIndex(index);
  InsertImage(at);
  // The result is not passed on: if the stream cannot be loaded, the new entry stays in the list
  // without a picture.
  SetImageFromStream(at, stream, 0, fileFormat);
}

// A null bitmap still creates an entry; SetImage ignores the null, so the entry has no picture.
void TLMCustomMultiBitmap::InsertImage(int index, const TLMBitmap* bitmap) {
  const int at = InsertionIndex(index);
  InsertImage(at);
  SetImage(at, bitmap);
  if (bitmap && FParamsEnabled && bitmap->ParamsEnabled()) ImageParams(at)->Assign(*bitmap->Params());
}

void TLMCustomMultiBitmap::InsertImage(int index, TLMCustomMultiBitmap& source) {
  const int at = InsertionIndex(index);
  // Taken once before the loop, since a container inserted into itself grows with each pass.
  const int count = source.ImageCount();
  for (int i = 0; i < count; ++i) {
    // Inserting a container into itself shifts its own entries at and after the insertion point.
    const int from = &source == this && i >= at ? i + i : i;
    // With parameters enabled in the source, GetBitmap puts the entry's parameters on the bitmap,
    // and the bitmap form of InsertImage copies them from there to the new entry.
    TLMBitmap* bitmap = source.GetBitmap(from);
    InsertImage(at + i, bitmap);
    // The insertion may have pushed the source entry one place further. Inserting A B C into
    // itself at 1: pass 0 copies A from 0 to 1; pass 1 reads B at 2, writes the copy at 2, and B
    // is now at 3; pass 2 reads C at 4, writes at 3, and C is now at 5. Metadata and release must
    // use the new place, or they would reach another entry.
    const int taken = &source == this && from >= at + i ? from + 1 : from;
    // Looks at the record directly, because ImageMetadata would create an empty dictionary in a
    // source entry that has none.
    if (const TLMDictionary* metadata = source.FRecords[taken]->Metadata.get())
      ImageMetadata(at + i)->Assign(*metadata);
    // Nothing was changed in the source picture, so it is given back without saving and without a
    // change notification.
    source.ReleaseBitmap(taken, false);
  }
}

void TLMCustomMultiBitmap::InsertImage(int index, TBitmap* bitmap) {
  const int at = InsertionIndex(index);
  InsertImage(at);
  SetImage(at, bitmap);
}

void TLMCustomMultiBitmap::InsertImage(int index, int width, int height, TLMPixelFormat format) {
  const int at = InsertionIndex(index);
  InsertImage(at);
  TLMBitmap black(width, height, format);
  // New bitmap storage has no defined content, so the black has to be written.
  black.Fill(0.0);
  SetImage(at, &black);
}

void TLMCustomMultiBitmap::InsertImage(int index, const std::string& fileName) {
  const int at = InsertionIndex(index);
  InsertImage(at);
  // After a failed load the entry keeps an empty name, so without an owning view EnsureLoaded will
  // not try the file again.
  if (SetImageFromFile(at, fileName, 0, fiUnknown)) SetImageFileName(at, fileName);
}

int TLMCustomMultiBitmap::AppendImage() {
  // The count before the insertion is the index the new entry gets; the other AppendImage forms
  // rely on the same order.
  const int index = ImageCount();
  InsertImage(index);
  return index;
}

int TLMCustomMultiBitmap::AppendImage(TStream& stream, TIOFormatId fileFormat) {
  const int index = ImageCount();
  InsertImage(index, stream, fileFormat);
  return index;
}

int TLMCustomMultiBitmap::AppendImage(const TLMBitmap* bitmap) {
  const int index = ImageCount();
  InsertImage(index, bitmap);
  return index;
}

int TLMCustomMultiBitmap::AppendImage(TLMCustomMultiBitmap& source) {
  // For an empty source nothing is added, and the returned index is then not a valid entry.
  const int index = ImageCount();
  InsertImage(index, source);
  return index;
}

int TLMCustomMultiBitmap::AppendImage(TBitmap* bitmap) {
  const int index = ImageCount();
  InsertImage(index, bitmap);
  return index;
}

int TLMCustomMultiBitmap::AppendImage(int width, int height, TLMPixelFormat format) {
  const int index = ImageCount();
  InsertImage(index, width, height, format);
  return index;
}

int TLMCustomMultiBitmap::AppendImage(const std::string& fileName) {
  const int index = ImageCount();
  InsertImage(index, fileName);
  return index;
}

// ---- deleting, moving, clearing ----------------------------------------------------------------------

void TLMCustomMultiBitmap::DeleteImage(int index) {
  if (!IsValidIndex(index)) return;
  // The slot goes first, while the record still holds its handle.
  FStore->Delete(FRecords[index]->ImageHandle);
  FRecords.erase(FRecords.begin() + index);
  UpdateParams(TIOMultiParamsChange::mpDelete, index);
  ImageChanged(-1);
}

void TLMCustomMultiBitmap::MoveImage(int index, int newIndex) {
  if (!IsValidIndex(index) || newIndex < 0 || index == newIndex) return;
  auto record = std::move(FRecords[index]);
  FRecords.erase(FRecords.begin() + index);
  // newIndex counts positions after the entry was taken out: moving 0 to 2 in A B C D gives B C A
  // D. ImageCount() is already one lower here, so a target of 9 becomes 3, the end. The record
  // object itself does not move in memory.
  FRecords.insert(FRecords.begin() + std::min(newIndex, ImageCount()), std::move(record));
  UpdateParams(TIOMultiParamsChange::mpMove, index, newIndex);
  ImageChanged(-1);
}

std::vector<std::unique_ptr<TLMImageInfo>> TLMCustomMultiBitmap::ClearTakingRecords() {
  // Leaves FRecords empty, so Clear finds no records to free. Clear still replaces the store, so
  // the ImageHandle values in the returned records point to slots that no longer exist and must
  // not be used.
  std::vector<std::unique_ptr<TLMImageInfo>> records = std::exchange(FRecords, {});
  Clear();
  return records;
}

// The view is not asked to update here; a caller that wants a repaint requests it.
void TLMCustomMultiBitmap::Clear() {
  while (!FRecords.empty()) FRecords.pop_back();  // last first
  UpdateParams(TIOMultiParamsChange::mpClear, 0);
  NewStore();  // discards every slot at once
  ImageChanged(-1);
}

// ---- storing pictures --------------------------------------------------------------------------------

void TLMCustomMultiBitmap::SetImage(int index, const TLMBitmap* bitmap) {
  if (!bitmap || !IsValidIndex(index)) return;
  PrepareImage(index);
  TLMImageInfo& info = *FRecords[index];
  // Copied before the old slot goes: the bitmap may be that slot's own checked-out picture, which
  // deleting the slot frees.
  const int width = bitmap->Width(), height = bitmap->Height();
  TLMImageSlot* copy = FStore->AddCopy(*bitmap);
  // The record gets the new handle before the old slot is deleted, so it never points to a freed
  // slot.
  FStore->Delete(std::exchange(info.ImageHandle, copy));
  // Original size starts out as the size of the picture given; a caller that knows a different one
  // must set it after SetImage.
  FStore->SetOriginalWidth(copy, width);
  FStore->SetOriginalHeight(copy, height);
  ImageChanged(index);
}

void TLMCustomMultiBitmap::SetImage(int index, TBitmap* bitmap) {
  if (!bitmap) return;
  TLMBitmap wrapper;
  // Device-layout bitmaps are converted into the wrapper's own storage; others are only borrowed
  // for the length of this call.
  if (bitmap->PixelFormat() != TPixelFormat::pfDevice) {
    wrapper.EncapsulateTBitmap(*bitmap, true);  // no copy: the store copies it anyway
  } else {
    wrapper.CopyFromTBitmap(*bitmap);
  }
  SetImage(index, &wrapper);
}

void TLMCustomMultiBitmap::SetImage(int index, int width, int height, TLMPixelFormat format) {
  const TLMBitmap picture(width, height, format);
  SetImage(index, &picture);
}

// ---- reading entries ---------------------------------------------------------------------------------

TLMImageInfo* TLMCustomMultiBitmap::ImageInfo(int index) {
  if (!IsValidIndex(index)) return nullptr;
  PrepareImage(index);
  // The records are held by pointer, so this address survives inserts and moves of entries, but
  // not the deletion of its own. The picture is not loaded: ImageHandle may still be null.
  return FRecords[index].get();
}

TLMBitmap* TLMCustomMultiBitmap::GetBitmap(int index) {
  if (!IsValidIndex(index)) return nullptr;
  // Has to come before the parameters are read below, because loading may fill them.
  EnsureLoaded(index);
  TLMBitmap* bitmap = FStore->GetBitmap(FRecords[index]->ImageHandle);
  if (bitmap && FParamsEnabled) {
    bitmap->SetParamsEnabled(true);
    // A copy in one direction: ReleaseBitmap does not bring changes in the bitmap's parameters
    // back to the entry. As checkouts of one entry share a bitmap, a further GetBitmap overwrites
    // them.
    bitmap->Params()->Assign(*ImageParams(index));
  }
  return bitmap;
}

// The index must be the entry's present position. If entries were inserted, deleted or moved since
// GetBitmap, the caller has to adjust it, as the container form of InsertImage does.
void TLMCustomMultiBitmap::ReleaseBitmap(int index, bool saveChanges) {
  if (!IsValidIndex(index)) return;
  FStore->ReleaseBitmapOf(FRecords[index]->ImageHandle, saveChanges);
  if (saveChanges) ImageChanged(index);
}

int TLMCustomMultiBitmap::ImageWidth(int index) {
  if (!IsValidIndex(index)) return 0;
  EnsureLoaded(index);
  return FStore->Width(FRecords[index]->ImageHandle);
}

int TLMCustomMultiBitmap::ImageHeight(int index) {
  if (!IsValidIndex(index)) return 0;
  EnsureLoaded(index);
  return FStore->Height(FRecords[index]->ImageHandle);
}

// Unlike ImageWidth, this does not load the picture, so it only tells something about one that is
// already stored.
int TLMCustomMultiBitmap::ImageOriginalWidth(int index) const {
  return IsValidIndex(index) ? FStore->OriginalWidth(FRecords[index]->ImageHandle) : 0;
}

int TLMCustomMultiBitmap::ImageOriginalHeight(int index) const {
  return IsValidIndex(index) ? FStore->OriginalHeight(FRecords[index]->ImageHandle) : 0;
}

void TLMCustomMultiBitmap::SetImageOriginalWidth(int index, int value) {
  // The value is kept with the stored slot, not in the record, so the next SetImage replaces it.
  if (IsValidIndex(index)) FStore->SetOriginalWidth(FRecords[index]->ImageHandle, value);
}

void TLMCustomMultiBitmap::SetImageOriginalHeight(int index, int value) {
  if (IsValidIndex(index)) FStore->SetOriginalHeight(FRecords[index]->ImageHandle, value);
}

std::string TLMCustomMultiBitmap::ImageFileName(int index) const {
  return IsValidIndex(index) ? FRecords[index]->FileName : std::string();
}

void TLMCustomMultiBitmap::SetImageFileName(int index, const std::string& fileName) {
  if (!IsValidIndex(index)) return;
  // A picture already stored stays as it is; the new name matters to EnsureLoaded only while the
  // entry has none.
  FRecords[index]->FileName = fileName;
  FRecords[index]->FileNameIsURL = false;
  // EnsureLoaded prefers an image ID that can be requested, so an old ID would hide the new file
  // name.
  FRecords[index]->ImageID = -1;
}

void TLMCustomMultiBitmap::SetImageURL(int index, const std::string& url) {
  SetImageFileName(index, url);
  // Set after SetImageFileName, which resets the flag to false.
  if (IsValidIndex(index)) FRecords[index]->FileNameIsURL = true;
}

double TLMCustomMultiBitmap::ImageDelayTime(int index) const {
  return IsValidIndex(index) ? FRecords[index]->DelayTime : 0;
}

void TLMCustomMultiBitmap::SetImageDelayTime(int index, double value) {
  if (IsValidIndex(index)) FRecords[index]->DelayTime = value;
  ImageChanged(index);
}

TLMDictionary* TLMCustomMultiBitmap::ImageMetadata(int index) {
  if (!IsValidIndex(index)) return nullptr;
  auto& metadata = FRecords[index]->Metadata;
  // Even a mere look creates the dictionary; the record owns it, and callers must not free the
  // answer.
  if (!metadata) metadata = std::make_unique<TLMDictionary>();
  return metadata.get();
}

// Does not depend on ParamsEnabled, which only governs whether parameters are copied along with
// pictures.
TIOParams* TLMCustomMultiBitmap::ImageParams(int index) {
  return IsValidIndex(index) ? FParams.Params(index) : nullptr;
}

// ---- first-need loading ------------------------------------------------------------------------------

void TLMCustomMultiBitmap::EnsureLoaded(int index) {
  // Callers have checked the index; it is not checked again here.
  TLMImageInfo& info = *FRecords[index];
  if (info.ImageHandle) return;
  if (FOwnerView) {
    // The view takes over completely: the file name and ID are not tried here afterwards, and an
    // exception from LoadEntry reaches the caller.
    FOwnerView->LoadEntry(index);
    return;
  }
  try {
    // The ID wins when it is 0 or more and a request can be answered; otherwise the file name is
    // used. An entry with ID 5 and a name loads from the file while no handler is set, but if a
    // handler supplies nothing, the name is not tried instead.
    if (info.ImageID < 0 || !CanRequestImageID()) {
      if (!info.FileName.empty()) LoadFromFileName(info, index);
    } else {
      LoadFromID(info, index);
    }
  } catch (const std::exception&) {
    // The entry stays without a picture; the next need tries again.
  }
}

bool TLMCustomMultiBitmap::LoadFromFileName(TLMImageInfo& info, int index) {
  TLMBitmap bitmap;
  TLumoraIO loader(bitmap);
  loader.SetBackground(info.Background);
  // A picture of less than 2 × 2 pixels is what a failed decode leaves: not worth storing.
  const bool loaded = info.FileNameIsURL ? loader.LoadFromURL(info.FileName) : loader.LoadFromFile(info.FileName);
  // Both sides must be below 2 for a refusal: 1 × 1 is dropped, 1 × 300 is stored.
  if (!loaded || (bitmap.Width() < 2 && bitmap.Height() < 2)) return false;
  // Read back because loading may have changed the background that was passed in.
  info.Background = loader.Background();
  info.Kind = kEntryImage;
  StoreLoaded(info, index, bitmap, &loader.Params());
  return true;
}

bool TLMCustomMultiBitmap::LoadFromID(TLMImageInfo& info, int index) {
  TLMBitmap* bitmap = nullptr;
  // Null when parameters are disabled, which also means that no date is taken from them.
  const auto params = FParamsEnabled ? std::make_unique<TIOParams>() : nullptr;
  RequestImageID(index, info.ImageID, bitmap, params.get());
  // A handler that leaves the pointer null has no picture for now; the entry stays unloaded and is
  // asked for again.
  if (!bitmap) return false;
  StoreLoaded(info, index, *bitmap, params.get());
  return true;
}

void TLMCustomMultiBitmap::StoreLoaded(TLMImageInfo& info, int index, const TLMBitmap& bitmap,
                                       const TIOParams* params) {
  if (FParamsEnabled && params) ImageParams(index)->Assign(*params);
  // The old handle is overwritten without deleting a slot, so the entry must have no picture yet;
  // EnsureLoaded sees to that. SetImage is bypassed on purpose of the count: a first-need load
  // neither marks the list as modified nor calls OnImageChanged.
  info.ImageHandle = FStore->AddCopy(bitmap);
  FStore->SetOriginalWidth(info.ImageHandle, bitmap.Width());
  FStore->SetOriginalHeight(info.ImageHandle, bitmap.Height());
  TakeMetadataDate(info, params);
}

void TLMCustomMultiBitmap::TakeMetadataDate(TLMImageInfo& info, const TIOParams* params) const {
  if (!params || !GlobalSettings().UseMetadataDate) return;
  // Without a readable date the entry keeps the CreateDate it had.
  if (const auto date = ExifDateOf(*params)) info.CreateDate = *date;
}

void TLMCustomMultiBitmap::RequestImageID(int index, int id, TLMBitmap*& bitmap, TIOParams* params) {
  if (OnImageIDRequest) OnImageIDRequest(*this, index, id, bitmap, params);
}

bool TLMCustomMultiBitmap::SetImageFromFile(int index, const std::string& fileName, int imageIndex,
                                            TIOFormatId fileFormat) {
  return LoadImage(index, nullptr, fileName, imageIndex, fileFormat);
}

bool TLMCustomMultiBitmap::SetImageFromStream(int index, TStream& stream, int imageIndex, TIOFormatId fileFormat) {
  return LoadImage(index, &stream, {}, imageIndex, fileFormat);
}

bool TLMCustomMultiBitmap::SetImageFromURL(int index, const std::string& url, int imageIndex, TIOFormatId fileFormat) {
  // Checked before the download, so an invalid index costs no network access.
  if (!IsValidIndex(index)) return false;
  TMemoryStream downloaded;
  std::string error;
  if (!DownloadURL(url, downloaded, error)) return false;
  // The download leaves the position behind the data written; loading must start at the beginning.
  downloaded.SetPosition(0);
  return LoadImage(index, &downloaded, {}, imageIndex, fileFormat);
}

bool TLMCustomMultiBitmap::LoadImage(int index, TStream* stream, const std::string& fileName, int imageIndex,
                                     TIOFormatId fileFormat) {
  if (!IsValidIndex(index)) return false;
  // Decoding goes into a local bitmap, so a failed load leaves the entry's picture and parameters
  // untouched.
  TLMBitmap bitmap;
  TLumoraIO loader(bitmap);
  loader.SetBackground(FRecords[index]->Background);
  loader.Params().SetImageIndex(imageIndex);
  bool loaded = false;
  try {
    if (stream) {
      loaded = loader.LoadFromStream(*stream, fileFormat);
    } else {
      // A format given by the caller is used as it is; the file is examined only for fiUnknown.
      const TIOFormatId format =
          fileFormat != fiUnknown ? fileFormat : DetectFileFormat(fileName, TFormatDetectMode::dmFallbackToExtension);
      loaded = loader.LoadFromFileFormat(fileName, format);
      // A name the entry already has is kept, even when the picture now comes from another file.
      if (loaded && FRecords[index]->FileName.empty()) SetImageFileName(index, fileName);
    }
  } catch (const std::exception&) {
    loaded = false;  // an error of the file or stream counts as an aborted load
  }
  if (!loaded) return false;

  TLMImageInfo& info = *FRecords[index];
  const TIOParams& params = loader.Params();
  // Assigned before SetImage, whose notification then already shows the new parameters.
  if (FParamsEnabled) ImageParams(index)->Assign(params);
  info.Background = loader.Background();
  // This records the decoded size as the original size, so the stored size must be written
  // afterwards. For a 4000 × 3000 file decoded at 500 × 375, SetImage notes 500 × 375 and the next
  // two calls put 4000 × 3000 in its place.
  SetImage(index, &bitmap);
  // The size of the image in the file, which a reduced decode does not show.
  SetImageOriginalWidth(index, params.StoredWidth);
  SetImageOriginalHeight(index, params.StoredHeight);
  TakeMetadataDate(info, &params);
  // SetImage has notified once already, but before the original size and the date were set; this
  // call reports the finished entry.
  ImageChanged(index);
  return true;
}

// ---- editing through a checked-out bitmap ------------------------------------------------------------

TLMBitmap& TLMCustomMultiBitmap::CheckedBitmap(int index) {
  TLMBitmap* bitmap = GetBitmap(index);
  // Nothing is checked out when this is raised, so the caller has nothing to release. After a
  // normal return one ReleaseBitmap is due.
  if (!bitmap) throw ELMException("Cannot access image");
  return *bitmap;
}

void TLMCustomMultiBitmap::Flip(int index, TLMFlipDirection direction) {
  FlipBitmap(CheckedBitmap(index), direction);
  // Saving writes the edited pixels to the store and notifies; it comes before Update so that the
  // view repaints from the new picture.
  ReleaseBitmap(index, true);
  Update();
}

void TLMCustomMultiBitmap::Rotate(int index, double angle, bool antiAlias, TColor backgroundColor) {
  TLMBitmap& bitmap = CheckedBitmap(index);
  // Handed over at each edit, because the bitmap comes from the store and does not know the
  // container's handler.
  bitmap.OnProgress = OnProgress;
  bitmap.Rotate(angle, antiAlias, backgroundColor);
  ReleaseBitmap(index, true);
  Update();
}

void TLMCustomMultiBitmap::Resample(int index, double scale, TResampleFilter filter) {
  TLMBitmap& bitmap = CheckedBitmap(index);
  bitmap.OnProgress = OnProgress;
  bitmap.Resample(scale, filter);
  ReleaseBitmap(index, true);
  Update();
}

void TLMCustomMultiBitmap::Resample(int index, int newWidth, int newHeight, TResampleFilter filter, bool keepAspect,
                                    bool reduceOnly) {
  TLMBitmap& bitmap = CheckedBitmap(index);
  bitmap.OnProgress = OnProgress;
  bitmap.Resample(newWidth, newHeight, filter, keepAspect, reduceOnly);
  // Called with saving even when the resampling options left the size as it was, so the entry
  // counts as changed either way.
  ReleaseBitmap(index, true);
  Update();
}

// ---- assigning ---------------------------------------------------------------------------------------

void TLMCustomMultiBitmap::Assign(const TLMBitmap* source, bool includeParams) {
  if (!source) return;
  // Has to be in force before AppendImage, which tests ParamsEnabled when it decides whether to
  // copy the bitmap's parameters.
  const TParamsEnabledScope scope(*this, includeParams);
  Clear();
  AppendImage(source);
}

void TLMCustomMultiBitmap::Assign(TBitmap* source, bool includeParams) {
  if (!source) return;
  const TParamsEnabledScope scope(*this, includeParams);
  Clear();
  AppendImage(source);
}

void TLMCustomMultiBitmap::Assign(TLMCustomMultiBitmap* source, bool includeParams) {
  // Assigning a container to itself must stop here, because Clear would empty the source before it
  // is read.
  if (!source || source == this) return;
  // Switches this container only; the source's own ParamsEnabled still decides whether its
  // GetBitmap attaches parameters to copy.
  const TParamsEnabledScope scope(*this, includeParams);
  Clear();
  AppendImage(*source);
}

void TLMCustomMultiBitmap::Assign(TLMMultiViewLink* source, bool includeParams) {
  // A view that shows this very container ends in the self-assignment check and changes nothing.
  if (source) Assign(&source->Entries(), includeParams);
}

}  // namespace lumora
