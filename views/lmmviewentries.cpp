// TLumoraMView's entry list: adding, inserting, moving, deleting and clearing entries with the
// selection adjusted and the notifications raised in their order; the getters and setters of the
// entry records; and the file properties read on first need.
//
// A list operation re-places only the entries from the first one it changed, so appending in a
// loop stays linear in the number of entries.
#include <sys/stat.h>

#include <fcntl.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <utility>

#include "io/lmdetect.h"
#include "views/lmmview.h"

namespace lumora {

namespace {

struct TFileProperties {
  std::int64_t Size = 0;
  TLMDateTime Created{}, Edited{};
};

// The local civil time of a universal file time; the epoch for a zero time, none when the time
// cannot be converted.
std::optional<TLMDateTime> local_date_of(std::int64_t fileTime) {
  if (fileTime == 0) return TLMDateTime{};
  const std::time_t time = static_cast<std::time_t>(fileTime);
  std::tm local{};
  if (!localtime_r(&time, &local)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                            day{static_cast<unsigned>(local.tm_mday)}};
  return sys_days{date} + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
}

// Size, creation and modification date of a file; none when it cannot be found or read. File
// systems that keep no creation time give the modification date for it.
std::optional<TFileProperties> read_file_properties(const std::string& fileName) {
  struct statx status {};
  if (statx(AT_FDCWD, fileName.c_str(), AT_STATX_SYNC_AS_STAT, STATX_SIZE | STATX_MTIME | STATX_BTIME, &status) != 0)
    return std::nullopt;
  const auto edited = local_date_of(status.stx_mtime.tv_sec);
  if (!edited) return std::nullopt;
  std::optional<TLMDateTime> created;
  if (status.stx_mask & STATX_BTIME) created = local_date_of(status.stx_btime.tv_sec);
  return TFileProperties{.Size = static_cast<std::int64_t>(status.stx_size),
                         .Created = created.value_or(*edited),
                         .Edited = *edited};
}

bool known(TLMDateTime date) { return date != TLMDateTime{}; }

}  // namespace

bool IsPortableDevicePath(std::string_view fileName) {
  return fileName.starts_with("\\\\?\\") || fileName.starts_with("WPD:");
}

// ---- adding, moving, removing ------------------------------------------------------------------------

int TLumoraMView::AppendImage() {
  const int index = ImageCount();
  InsertImage(index);
  return index;
}

int TLumoraMView::InsertEntry(int index, bool select) {
  const int at = index < 0 || index > ImageCount() ? ImageCount() : index;
  {
    const std::lock_guard loading(LoadingLock());
    FEntries.InsertImage(at);
    RenumberLoads([at](int i) { return i >= at ? i + 1 : i; });
  }
  MarkLayoutFrom(at);
  if (select) {
    // The new entry replaces the selection; selection events belong to user input only.
    FSelectedImage = at;
    FSelection.clear();
    if (FEnableMultiSelect) FSelection.push_back(at);
  }
  if (OnCreateImage) OnCreateImage(*this, at);
  return at;
}

void TLumoraMView::InsertImage(int index) {
  SetPlaying(false);
  FAllDisplayed = false;  // the new entry has not been shown yet
  const int at = InsertEntry(index, true);
  NotifyListeners(kViewNotifyChanged);
  Relayout(false, HasWindow());
  if (OnImageAdded) OnImageAdded(*this, at);
  if (OnChanged) OnChanged(*this);
}

void TLumoraMView::DeleteImage(int index) {
  if (!IsValidIndex(index)) return;
  SetPlaying(false);
  // Loaders' completions never meet a half-removed entry, and no load of this one survives.
  const std::lock_guard loading(LoadingLock());
  WithdrawEntry(index);
  const int previous = FSelectedImage;
  FSelectedImage = -1;
  FSelection.clear();
  if (OnDestroyImage) OnDestroyImage(*this, index);
  if (!IsValidIndex(index)) return;  // the handler changed the list
  TLMImageInfo& record = *Record(index);
  FDisplayCache->Delete(std::exchange(record.CacheHandle, nullptr));
  FEntries.DeleteImage(index);  // the stored picture and the parameters go with the record
  MarkLayoutFrom(index);
  SelectAfterDelete(previous, index);
  Relayout(false, false);
}

void TLumoraMView::SelectAfterDelete(int previous, int deleted) {
  if (previous < 0) return;
  // The entry that now sits where the selected one was: the same picture when the deleted entry
  // lay before it, its successor (or the new last entry) when it was the one deleted.
  const int selected = std::min(deleted < previous ? previous - 1 : previous, ImageCount() - 1);
  if (selected < 0) return;
  FSelectedImage = selected;
  if (FEnableMultiSelect) FSelection.push_back(selected);
}

void TLumoraMView::MoveImage(int index, int newIndex) {
  if (!IsValidIndex(index) || newIndex < 0 || index == newIndex) return;
  const int to = std::min(newIndex, ImageCount() - 1);
  const auto moved = [index, to](int i) {
    if (i == index) return to;
    if (index < i && i <= to) return i - 1;
    if (to <= i && i < index) return i + 1;
    return i;
  };
  {
    const std::lock_guard loading(LoadingLock());
    FEntries.MoveImage(index, newIndex);
    RenumberLoads(moved);
  }
  if (FSelectedImage >= 0) FSelectedImage = moved(FSelectedImage);
  std::ranges::transform(FSelection, FSelection.begin(), moved);
  MarkLayoutFrom(std::min(index, to));
  Relayout(false, false);
  if (OnChanged) OnChanged(*this);
}

void TLumoraMView::Clear() {
  SetPlaying(false);
  FSelectedImage = -1;
  FSelection.clear();
  Relayout(false, false);
  StopLoading();
  ForgetCurrentImage();
  // One by one only for the event's sake: the list's Clear frees the records last first too, and
  // a filter keystroke clears a hundred thousand of them.
  if (OnDestroyImage) {
    for (int index = ImageCount() - 1; index >= 0; --index) {
      OnDestroyImage(*this, index);
      FEntries.DeleteImage(index);
    }
  }
  if (OnChanged && !FDestroying) OnChanged(*this);
  // Empties the parameter list and starts a new picture store. The old records are freed once the
  // event loop runs again, after the new list has been painted: a filter keystroke over a hundred
  // thousand entries would otherwise wait two milliseconds for their memory to go back.
  auto records = std::make_shared<std::vector<std::unique_ptr<TLMImageInfo>>>(FEntries.ClearTakingRecords());
  if (!records->empty() && !FDestroying) QTimer::singleShot(0, this, [records] { records->clear(); });
  FDisplayCache.reset();  // the old store's temporary file goes before the new one is made
  FDisplayCache = std::make_unique<TLMVirtualImageList>(kDisplayCacheName, true);
  FDisplayCache->SetMappedLimit(FEntries.ImageCacheSize());
  MarkLayoutFrom(0);
  Relayout(false, false);
  if (OnChanged) OnChanged(*this);
}

void TLumoraMView::LoadFromFileOnDemand(const std::string& fileName, bool append) {
  const TPaintLockScope lock(*this);  // the unlock lays out and repaints
  if (!append) Clear();
  const int start = ImageCount();
  const int frames = CountFileFrames(fileName);
  for (int frame = 0; frame < frames; ++frame) {
    const int at = InsertEntry(start + frame, false);
    SetImageFileName(at, fileName + "::" + std::to_string(frame));
    if (OnImageAdded) OnImageAdded(*this, at);
    if (OnChanged) OnChanged(*this);
  }
}

void TLumoraMView::MarkLayoutFrom(int index) { FLaidOutCount = std::min(FLaidOutCount, index); }

const TLMImageInfo* TLumoraMView::Record(int index) const {
  // The container hands records out only through its preparing accessor; reading changes nothing.
  return const_cast<TLMMultiBitmap&>(FEntries).ImageInfo(index);
}

bool TLumoraMView::IsSelected(int index) const {
  if (index < 0) return false;
  return index == FSelectedImage || (FEnableMultiSelect && std::ranges::find(FSelection, index) != FSelection.end());
}

// ---- identity and texts ------------------------------------------------------------------------------

int TLumoraMView::ImageID(int index) const {
  const TLMImageInfo* record = Record(index);
  return record ? record->ImageID : -1;
}

void TLumoraMView::SetImageID(int index, int id) {
  TLMImageInfo* record = Record(index);
  if (!record) return;
  record->ImageID = id;
  if (!IsPortableDevicePath(record->FileName)) record->FileName.clear();
}

std::string TLumoraMView::ImageFileName(int index) const { return FEntries.ImageFileName(index); }

void TLumoraMView::SetImageFileName(int index, const std::string& fileName) {
  FEntries.SetImageFileName(index, fileName);
}

std::string TLumoraMView::ImageTopText(int index) const {
  const TLMImageInfo* record = Record(index);
  return record ? record->TopText : std::string();
}

void TLumoraMView::SetImageTopText(int index, const std::string& text) {
  if (TLMImageInfo* record = Record(index)) record->TopText = text;
}

std::string TLumoraMView::ImageInfoText(int index) const {
  const TLMImageInfo* record = Record(index);
  return record ? record->InfoText : std::string();
}

void TLumoraMView::SetImageInfoText(int index, const std::string& text) {
  if (TLMImageInfo* record = Record(index)) record->InfoText = text;
}

std::string TLumoraMView::ImageBottomText(int index) const {
  const TLMImageInfo* record = Record(index);
  return record ? record->BottomText : std::string();
}

void TLumoraMView::SetImageBottomText(int index, const std::string& text) {
  TLMImageInfo* record = Record(index);
  if (!record || record->BottomText == text) return;
  record->BottomText = text;
  const int lineHeight = FLineHeights[TextLine(TLMMTextPos::lmmtpBottom)];
  if (!text.empty()) MeasureTextLine(TLMMTextPos::lmmtpBottom, true);
  // Display pictures hold only the scaled picture, whose box changes only with the text line's
  // height. Dropping them on every new caption would rescale every visible cell each time a
  // request handler names a freshly loaded entry, and send scrolled-back entries whose stored
  // picture was released back to the handler.
  Relayout(FLineHeights[TextLine(TLMMTextPos::lmmtpBottom)] != lineHeight, false);
}

// ---- other record fields -----------------------------------------------------------------------------

TColor TLumoraMView::ImageBackground(int index) const {
  const TLMImageInfo* record = Record(index);
  return record ? record->Background : clNone;
}

void TLumoraMView::SetImageBackground(int index, TColor color) {
  if (TLMImageInfo* record = Record(index)) record->Background = color;
}

double TLumoraMView::ImageDelayTime(int index) const { return FEntries.ImageDelayTime(index); }

void TLumoraMView::SetImageDelayTime(int index, double milliseconds) {
  if (IsValidIndex(index)) FEntries.SetImageDelayTime(index, milliseconds);
}

bool TLumoraMView::Checked(int index) const {
  const TLMImageInfo* record = Record(index);
  return record && record->Checked;
}

void TLumoraMView::SetChecked(int index, bool checked) {
  if (TLMImageInfo* record = Record(index)) record->Checked = checked;
}

int TLumoraMView::ImageOriginalWidth(int index) const {
  const TLMImageInfo* record = Record(index);
  if (!record) return 0;
  if (record->ImageHandle) return FEntries.ImageOriginalWidth(index);
  return FDisplayCache->OriginalWidth(record->CacheHandle);
}

int TLumoraMView::ImageOriginalHeight(int index) const {
  const TLMImageInfo* record = Record(index);
  if (!record) return 0;
  if (record->ImageHandle) return FEntries.ImageOriginalHeight(index);
  return FDisplayCache->OriginalHeight(record->CacheHandle);
}

void TLumoraMView::SetImageOriginalWidth(int index, int width) {
  TLMImageInfo* record = Record(index);
  if (!record) return;
  if (record->ImageHandle) {
    FEntries.SetImageOriginalWidth(index, width);
  } else {
    FDisplayCache->SetOriginalWidth(record->CacheHandle, width);
  }
}

void TLumoraMView::SetImageOriginalHeight(int index, int height) {
  TLMImageInfo* record = Record(index);
  if (!record) return;
  if (record->ImageHandle) {
    FEntries.SetImageOriginalHeight(index, height);
  } else {
    FDisplayCache->SetOriginalHeight(record->CacheHandle, height);
  }
}

int TLumoraMView::ImageX(int index) const {
  const TLMImageInfo* record = Record(index);
  return record ? record->X : 0;
}

int TLumoraMView::ImageY(int index) const {
  const TLMImageInfo* record = Record(index);
  return record ? record->Y : 0;
}

int TLumoraMView::ImageRow(int index) const {
  const TLMImageInfo* record = Record(index);
  return record ? record->Row : 0;
}

int TLumoraMView::ImageCol(int index) const {
  const TLMImageInfo* record = Record(index);
  return record ? record->Col : 0;
}

// ---- file properties ---------------------------------------------------------------------------------

void TLumoraMView::ReadFileProperties(TLMImageInfo& record) {
  if (record.FileName.empty() || record.FileSize == -1) return;  // nothing to read, or it failed before
  if (const auto properties = read_file_properties(record.FileName)) {
    record.FileSize = properties->Size;
    record.CreateDate = properties->Created;
    record.EditDate = properties->Edited;
  } else {
    record.FileSize = -1;
    record.CreateDate = record.EditDate = TLMDateTime{};
  }
}

TLMDateTime TLumoraMView::ImageCreateDate(int index) {
  TLMImageInfo* record = Record(index);
  if (!record) return {};
  if (!known(record->CreateDate)) ReadFileProperties(*record);
  return record->CreateDate;
}

TLMDateTime TLumoraMView::ImageEditDate(int index) {
  TLMImageInfo* record = Record(index);
  if (!record) return {};
  if (!known(record->EditDate)) ReadFileProperties(*record);
  return record->EditDate;
}

std::int64_t TLumoraMView::ImageFileSize(int index) {
  TLMImageInfo* record = Record(index);
  if (!record) return 0;
  if (record->FileSize == 0) ReadFileProperties(*record);
  return record->FileSize;
}

}  // namespace lumora
