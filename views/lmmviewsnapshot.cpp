// TLumoraMView's snapshots: the view's thumbnail settings, the caller's data, both picture stores
// and every entry record saved to a stream or file, and loaded back so that a later session shows
// the same thumbnails without loading a single file. The persistent form is io/lmsnapshot.h.
//
// Saving holds the loading lock, so no background load changes a store while it is written.
// Loading clears the view first; whatever goes wrong after the signature (a damaged or truncated
// snapshot, settings the view cannot lay out, a reference to a slot a store lacks) leaves the view
// cleared and answers false.
#include <mutex>

#include "image/lmdictionary.h"
#include "io/lmsnapshot.h"
#include "platform/exceptions.h"
#include "views/lmmview.h"

namespace lumora {

namespace {

// Settings a snapshot may set: thumbnail sizes a grid can lay out, and gaps and margins of the
// same order (negative gaps borrow another gap).
constexpr std::int32_t kMaxSnapshotExtent = 32767;

bool valid_extent(std::int32_t value) { return value >= 1 && value <= kMaxSnapshotExtent; }
bool valid_gap(const std::optional<std::int32_t>& value) {
  return !value || (*value >= -kMaxSnapshotExtent && *value <= kMaxSnapshotExtent);
}

}  // namespace

// ---- saving ------------------------------------------------------------------------------------------

void TLumoraMView::SaveSnapshot(TStream& stream, bool includeDisplayCache, bool includeParams, bool compressed) {
  const std::lock_guard loading(LoadingLock());
  TLMSnapshotWriter writer(stream, compressed);
  writer.WriteSettings({.ThumbWidth = FThumbWidth,
                        .ThumbHeight = FThumbHeight,
                        .UpperGap = FUpperGap,
                        .BottomGap = FBottomGap,
                        .LeftGap = FLeftGap,
                        .RightGap = FRightGap,
                        .SideGap = FSideGap,
                        .TextMargin = FTextMargin,
                        .StoreType = static_cast<std::uint8_t>(FStoreType)});
  if (OnSaveSnapshotData) OnSaveSnapshotData(*this, writer.Body(), kSnapshotVersion);
  TLMVirtualImageList& store = FEntries.ImageStore();
  writer.WriteStores(store, includeDisplayCache ? FDisplayCache.get() : nullptr);
  writer.WriteEntryCount(ImageCount());
  for (int index = 0; index < ImageCount(); ++index) {
    const TLMImageInfo& record = *Record(index);
    TLMSnapshotEntry entry;
    entry.StoredSlot = store.IndexOf(record.ImageHandle);
    entry.DisplaySlot = FDisplayCache->IndexOf(record.CacheHandle);
    entry.Background = record.Background;
    entry.FileName = record.FileName;
    entry.ImageID = record.ImageID;
    entry.DelayTime = record.DelayTime;
    entry.Tag = record.Tag;
    entry.TopText = record.TopText;
    entry.InfoText = record.InfoText;
    entry.BottomText = record.BottomText;
    entry.Checked = record.Checked;
    if (record.Metadata) entry.Metadata = record.Metadata->Dump(kDictionaryJsonForm);
    writer.WriteEntry(entry, includeParams ? FEntries.ImageParams(index) : nullptr);
  }
  writer.Finish();
}

void TLumoraMView::SaveSnapshot(const std::string& fileName, bool includeDisplayCache, bool includeParams,
                                bool compressed) {
  TFileStream file(fileName, fmCreate);
  SaveSnapshot(file, includeDisplayCache, includeParams, compressed);
}

// ---- loading -----------------------------------------------------------------------------------------

bool TLumoraMView::LoadSnapshot(TStream& stream) {
  TLMSnapshotReader reader(stream);
  if (!reader.ReadSignature()) return false;
  Clear();
  bool loaded = false;
  try {
    loaded = ReadSnapshot(reader);
  } catch (const Exception&) {
    loaded = false;  // damaged or cut short: nothing of it may stay
  }
  if (!loaded) Clear();
  return loaded;
}

bool TLumoraMView::LoadSnapshot(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadSnapshot(file);
}

bool TLumoraMView::ReadSnapshot(TLMSnapshotReader& reader) {
  if (!reader.ReadVersion()) return false;
  reader.BeginBody();
  if (!ApplySnapshotSettings(reader.ReadSettings())) return false;
  if (OnLoadSnapshotData) OnLoadSnapshotData(*this, reader.Body(), reader.Version());
  {
    const std::lock_guard loading(LoadingLock());
    if (!reader.ReadStores(FEntries.ImageStore(), *FDisplayCache)) return false;
    const std::int32_t count = reader.ReadEntryCount();
    TLMSnapshotEntry entry;
    for (std::int32_t i = 0; i < count; ++i) {
      if (!reader.ReadEntry(entry)) return false;
      AppendSnapshotEntry(entry);
    }
  }
  NotifyListeners(kViewNotifyChanged);
  using enum TLMMTextPos;
  for (const TLMMTextPos line : {lmmtpTop, lmmtpInfo, lmmtpBottom}) {
    bool used = false;
    for (int index = 0; index < ImageCount() && !used; ++index) {
      const TLMImageInfo& record = *Record(index);
      used = !(line == lmmtpTop ? record.TopText : line == lmmtpInfo ? record.InfoText : record.BottomText).empty();
    }
    FLineHeights[TextLine(line)] = 0;  // reserved again only when used
    MeasureTextLine(line, used);
  }
  MarkLayoutFrom(0);
  Relayout(!reader.DisplayCacheIncluded(), false);
  return true;
}

bool TLumoraMView::ApplySnapshotSettings(const TLMSnapshotSettings& settings) {
  if (!valid_extent(settings.ThumbWidth) || !valid_extent(settings.ThumbHeight)) return false;
  for (const auto& gap : {settings.UpperGap, settings.BottomGap, settings.LeftGap, settings.RightGap,
                          settings.SideGap, settings.TextMargin})
    if (!valid_gap(gap)) return false;
  if (settings.StoreType && *settings.StoreType > static_cast<std::uint8_t>(TLMStoreType::lmtFastThumb)) return false;
  // Straight into the fields: the relayout at the end of the load applies them all at once.
  FThumbWidth = settings.ThumbWidth;
  FThumbHeight = settings.ThumbHeight;
  FUpperGap = settings.UpperGap.value_or(FUpperGap);
  FBottomGap = settings.BottomGap.value_or(FBottomGap);
  FLeftGap = settings.LeftGap.value_or(FLeftGap);
  FRightGap = settings.RightGap.value_or(FRightGap);
  FSideGap = settings.SideGap.value_or(FSideGap);
  FTextMargin = std::max(settings.TextMargin.value_or(FTextMargin), 0);
  if (settings.StoreType) FStoreType = static_cast<TLMStoreType>(*settings.StoreType);
  return true;
}

void TLumoraMView::AppendSnapshotEntry(TLMSnapshotEntry& entry) {
  const int index = ImageCount();
  FEntries.InsertImage(index);  // with an empty parameter record in step
  TLMImageInfo& record = *Record(index);
  record.ImageHandle = FEntries.ImageStore().SlotAt(entry.StoredSlot);
  record.CacheHandle = FDisplayCache->SlotAt(entry.DisplaySlot);
  record.Background = entry.Background;
  record.FileName = std::move(entry.FileName);
  record.ImageID = entry.ImageID;
  record.DelayTime = entry.DelayTime;
  record.Tag = entry.Tag;
  record.TopText = std::move(entry.TopText);
  record.InfoText = std::move(entry.InfoText);
  record.BottomText = std::move(entry.BottomText);
  record.Checked = entry.Checked;
  if (!entry.Metadata.empty()) {
    record.Metadata = std::make_unique<TLMDictionary>();
    record.Metadata->Parse(entry.Metadata);  // what parses is kept, as with any damaged text
  }
  if (entry.Params)
    if (TIOParams* params = FEntries.ImageParams(index)) params->Assign(*entry.Params);
}

}  // namespace lumora
