// TLumoraMView's on-demand loading: when an entry's picture is asked for and where it comes from
// (the image-ID request events on the main thread, the background ID handler or a file, on the
// main thread or on a loader thread), the load parameters that let decoders scale while decoding,
// the reduction and storing of pictures (SetImageEx), the wrong-image picture, the release of
// stored and display pictures far from the screen, and the checked-out current picture.
//
// Threads: the main thread runs everything here except RunBackgroundLoad and what it calls (a
// loader thread). Those touch the entry list only with the loading lock held, read only the
// settings published under that lock (TLMLoadSettings), hand bottom texts to the main thread
// through the loading state and ask for a repaint by posting LM_REFRESH: no widget is touched off
// the main thread.
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string_view>

#include "image/lmsettings.h"
#include "io/lmformats.h"
#include "io/lmurlload.h"
#include "platform/messages.h"
#include "ui/canvas.h"
#include "views/lminternalpictures.h"
#include "views/lmmview.h"
#include "views/lmmviewreduce.h"

namespace lumora {

namespace {

using enum TLMThumbnailOptionEx;
using enum TLMStoreType;

// Entry kinds beside kEntryImage.
constexpr std::uint8_t kEntryIcon = 1;
constexpr std::uint8_t kEntryFolder = 2;
constexpr std::uint8_t kEntryParentFolder = 3;
constexpr std::uint8_t kEntryDrawnAsImage = 4;

bool is_folder(std::uint8_t kind) { return kind == kEntryFolder || kind == kEntryParentFolder; }
bool is_image(std::uint8_t kind) { return kind == kEntryImage || kind == kEntryDrawnAsImage; }

// "file::page" names a page of a multi-page file.
constexpr std::string_view kPageSeparator = "::";

struct TFileAndPage {
  std::string FileName;
  int Page = -1;  // -1: the file itself
};

TFileAndPage split_page(const std::string& name) {
  const auto separator = name.rfind(kPageSeparator);
  if (separator == std::string::npos) return {name};
  const std::string page = name.substr(separator + kPageSeparator.size());
  if (page.empty() || !std::ranges::all_of(page, [](char c) { return c >= '0' && c <= '9'; }) || page.size() > 9)
    return {name};
  return {name.substr(0, separator), std::stoi(page)};
}

// value × numerator / denominator in 64 bits, rounded half away from zero (the platform's MulDiv).
int mul_div(int value, int numerator, int denominator) {
  const std::int64_t product = std::int64_t{value} * numerator;
  const std::int64_t half = denominator / 2;
  const std::int64_t result = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
  return static_cast<int>(std::clamp<std::int64_t>(result, 0, std::numeric_limits<int>::max()));
}

// A decoder that gave up leaves nothing, or a picture too small to be one.
bool decoded_nothing(const TLMBitmap& picture) {
  return picture.Width() == 0 || picture.Height() == 0 || (picture.Width() < 2 && picture.Height() < 2);
}

// The parameters kept with a reduced picture need not carry what only the full one can use.
void drop_bulky_data(TIOParams& params) {
  params.ResetInfo(kResetMarkers | kResetInputProfile | kResetXmp);
  params.FreeExifThumbnail();
  params.Exif.MakerNote.Clear();
}

bool file_exists(const std::string& fileName) {
  std::error_code error;
  return !fileName.empty() && std::filesystem::exists(fileName, error);
}

// White, with a bold grey "?" 3 pixels right and down of a red one in the middle.
void draw_question_mark(TLMBitmap& bitmap, TSize box, int cellHeight) {
  bitmap.FreeAlphaChannel();
  if (!bitmap.Allocate(std::max(box.cx, 1), std::max(box.cy, 1), TLMPixelFormat::lm24RGB)) return;
  bitmap.Fill(clWhite);
  TCanvas canvas(bitmap.VclBitmap());
  canvas.Font().Name = "Arial";
  canvas.Font().Bold = true;
  canvas.Font().Height = -mul_div(cellHeight, 96, 72);  // a point size of the cell's height
  canvas.Brush().Style = TBrushStyle::bsClear;
  const TSize extent = canvas.TextExtent("?");
  const int x = (bitmap.Width() - extent.cx) / 2, y = (bitmap.Height() - extent.cy) / 2;
  canvas.Font().Color = 0x808080;
  canvas.TextOut(x + 3, y + 3, "?");
  canvas.Font().Color = clRed;
  canvas.TextOut(x, y, "?");
}

// The library's picture of a platform bitmap: wrapped without copying (storing copies it anyway)
// unless it is in the device's layout.
void take_platform_bitmap(TBitmap& bitmap, TLMBitmap& picture) {
  if (bitmap.PixelFormat() != TPixelFormat::pfDevice) {
    picture.EncapsulateTBitmap(bitmap, true);
  } else {
    picture.CopyFromTBitmap(bitmap);
  }
}

// The picture a background load stores: reduced to the picture box here, on the loader thread,
// when the store type asks for it, so that the reduction does not hold up painting.
const TLMBitmap& stored_form(TLMBitmap& picture, const TLMLoadSettings& settings, TLMBitmap& reduced) {
  const TLMThumbFit fit =
      FitThumbnail(picture.Width(), picture.Height(), settings.Box.cx, settings.Box.cy, settings.FillPercent);
  const bool fits = picture.Width() <= settings.Box.cx && picture.Height() <= settings.Box.cy;
  if (settings.StoreType != lmtThumb || fits || KeepsPictureAsIs(picture, fit, false)) return picture;
  if (settings.ResampleFilter != TResampleFilter::rfNone) picture.SetPixelFormat(TLMPixelFormat::lm24RGB);
  ReduceToThumbnail(picture, fit, reduced, {.Filter = settings.ResampleFilter, .GreyTransparentPixels = false});
  reduced.ColorProfile() = picture.ColorProfile();  // applied when the picture is stored
  return reduced;
}

}  // namespace

// ---- settings ----------------------------------------------------------------------------------------

void TLumoraMView::SetFillPercent(int value) { FFillPercent = std::clamp(value, 0, 100); }

TLMLoadSettings TLumoraMView::CurrentLoadSettings() const {
  // Pictures are reduced for the screen's own pixels, so a high-density screen shows them sharp.
  return {.Box = DeviceThumbSize(0),
          .CellHeight = DeviceThumbSize(1).cy,
          .StoreType = FStoreType,
          .FillPercent = FFillPercent,
          .ResampleFilter = FThumbnailResampleFilter,
          .ThumbnailOptions = FThumbnailOptionsEx,
          .IOOptions = FIOOptionsEx,
          .EmbeddedPreviews = FEmbeddedPreviews,
          .ThreadPoolSize = std::max(FThreadPoolSize, 0),
          .LoadedImagesMargin = FLoadedImagesMargin};
}

std::pair<int, int> TLumoraMView::VisibleIndexRange() const {
  if (ImageCount() == 0) return {0, -1};
  if (FDisplayMode == TLMMDisplayMode::mdSingle || FPlaying) {
    const int frame = std::clamp(FVisibleFrame, 0, ImageCount() - 1);
    return {frame, frame};
  }
  // The entries at the client area's corners bound every entry whose cell meets it.
  const TLMGridLayout layout = Layout();
  const int right = FViewX + std::max(ClientWidth(), 1) - 1, bottom = FViewY + std::max(ClientHeight(), 1) - 1;
  int first = ImageCount(), last = -1;
  for (const int x : {FViewX, right}) {
    for (const int y : {FViewY, bottom}) {
      const int index = layout.IndexAt(x, y, false, true);
      if (index < 0) continue;
      first = std::min(first, index);
      last = std::max(last, index);
    }
  }
  return {first, last};
}

void TLumoraMView::PublishLoadState() {
  FLoading->SetSettings(CurrentLoadSettings());
  const auto [first, last] = VisibleIndexRange();
  FLoading->SetVisibleRange(first, last);
}

// ---- asking for pictures -----------------------------------------------------------------------------

bool TLumoraMView::EnsureEntryLoaded(int index) {
  {
    const std::lock_guard lock(LoadingLock());
    const TLMImageInfo* record = Record(index);
    if (!record || record->ImageHandle || record->CacheHandle) return true;
  }
  // The main thread only paints: whatever the loaders can take waits behind the placeholder, the
  // selected entry first in line.
  if (FThreadPoolSize <= 0 || !QueueLoad(index, index == FSelectedImage ? 0 : -1)) return LoadNow(index, false);
  return true;
}

void TLumoraMView::QueueVisibleLoads() {
  if (FThreadPoolSize <= 0 || FUpdateLock > 0 || FPaintLock > 0 || !HasWindow()) return;
  const auto [first, last] = VisibleIndexRange();
  for (int index = first; index <= last; ++index) {
    if (!IsVisible(index)) continue;
    {
      const std::lock_guard lock(LoadingLock());
      const TLMImageInfo* record = Record(index);
      if (!record || record->ImageHandle || record->CacheHandle) continue;
    }
    // What the loaders cannot take is loaded by the paint, as before.
    QueueLoad(index, index == FSelectedImage ? 0 : -1);
  }
}

void TLumoraMView::QueueVisibleLoadsSoon() {
  if (std::exchange(FVisibleLoadsPending, true)) return;
  // A posted call runs before the paint, which Qt posts at a lower priority.
  QMetaObject::invokeMethod(
      this,
      [this] {
        FVisibleLoadsPending = false;
        QueueVisibleLoads();
      },
      Qt::QueuedConnection);
}

bool TLumoraMView::QueueLoad(int index, int position) {
  const std::lock_guard lock(LoadingLock());  // completions write the record's kind under it
  const TLMImageInfo* record = Record(index);
  if (!record || record->FileName.find(kPageSeparator) != std::string::npos || is_folder(record->Kind)) return false;
  PublishLoadState();
  if (record->ImageHandle) return true;
  TLMMViewLoading& loading = *FLoading;
  loading.DropStaleRequests();
  if (position >= 0) position = std::clamp(position, 0, std::max(loading.QueueLength() - 1, 0));
  if (loading.IsQueued(index)) {
    if (position >= 0) loading.MoveInQueue(index, position);
    return true;
  }
  if (loading.IsRunning(index)) return true;
  loading.CancelStaleLoaders();
  bool accepted = false;
  if (LoadsByID(*record)) {
    // The main-thread request events answer only on the main thread.
    if (OnImageIDLoad) {
      loading.Enqueue({.Index = index, .FileName = {}, .ImageID = record->ImageID, .Background = record->Background, .Kind = record->Kind},
                      position);
      accepted = true;
    }
  } else if (!record->FileName.empty() && !IsPortableDevicePath(record->FileName)) {
    loading.Enqueue({.Index = index, .FileName = record->FileName, .Background = record->Background, .Kind = record->Kind},
                    position);
    accepted = true;
  }
  loading.WakeLoaders();
  return accepted;
}

bool TLumoraMView::LoadNow(int index, bool fullSize) {
  const std::lock_guard lock(LoadingLock());
  const TLMImageInfo* record = Record(index);
  if (!record) return false;
  FLoading->Withdraw(index);
  PublishLoadState();
  const TLMLoadSettings settings = FLoading->Settings();
  const int id = record->ImageID;
  if (id >= 0 && OnImageIDRequest) {
    std::unique_ptr<TBitmap> bitmap;  // freed whatever happens
    OnImageIDRequest(*this, index, id, bitmap);
    if (bitmap) {
      TLMBitmap picture;
      take_platform_bitmap(*bitmap, picture);
      StoreRequestedPicture(index, picture, settings);
    }
    return true;
  }
  if (id >= 0 && OnImageIDRequestEx) {
    std::unique_ptr<TLMBitmap> bitmap;
    OnImageIDRequestEx(*this, index, id, bitmap);
    if (bitmap) StoreRequestedPicture(index, *bitmap, settings);
    return true;
  }
  if (id >= 0 && OnImageIDLoad) return LoadByIDNow(index, settings);
  if (!record->FileName.empty()) return LoadFileNow(index, settings, fullSize);
  return false;
}

bool TLumoraMView::LoadByIDNow(int index, const TLMLoadSettings& settings) {
  TLMBitmap picture;
  TLumoraIO io(picture);
  io.SetBackground(Record(index)->Background);
  FillLoadParams(io.Params(), index, settings, false);
  std::optional<std::string> bottomText;
  if (!RequestByID(Record(index)->ImageID, settings, io, bottomText)) return true;  // asked again when drawn
  if (!IsValidIndex(index)) return false;  // an event handler removed the entry
  StoreIDResult(index, picture, io.Params(), settings);
  if (bottomText) SetImageBottomText(index, *bottomText);
  return true;
}

bool TLumoraMView::RequestByID(int id, const TLMLoadSettings& settings, TLumoraIO& io,
                               std::optional<std::string>& bottomText) {
  try {
    return OnImageIDLoad(*this, id, settings.Box, io, bottomText);
  } catch (const std::exception&) {
    return false;  // as a handler that hands back nothing: asked again when next drawn
  }
}

bool TLumoraMView::LoadFileNow(int index, const TLMLoadSettings& settings, bool fullSize) {
  const TLMImageInfo& record = *Record(index);
  const auto [fileName, page] = split_page(record.FileName);
  TLMBitmap picture;
  TLumoraIO io(picture);
  io.SetBackground(record.Background);
  if (OnIOProgress) io.OnProgress = [this](void*, int percent) { OnIOProgress(*this, percent); };
  FillLoadParams(io.Params(), index, settings, fullSize);
  if (page >= 0) io.Params().SetImageIndex(page);
  std::uint8_t kind = kEntryImage;
  bool decoded = false;
  if (settings.ThumbnailOptions.Contains(lmtxOnlyShowIcons)) {
    MakeWrongImage(picture, index, kind);
    decoded = true;  // the icon is the picture asked for
  } else {
    // The operating system's thumbnail service and the portable-device reader do not exist here:
    // every other file goes to the load dispatcher.
    const bool byExtension = settings.IOOptions.Contains(TLMIOOptionEx::lmixLoadOnlyByFileExt);
    const TIOFormatId format = byExtension ? FormatOfFileName(fileName) : fiUnknown;
    try {
      decoded = !IsPortableDevicePath(fileName) && (!byExtension || format != fiUnknown) &&
                io.LoadFromFileFormat(fileName, format) && !decoded_nothing(picture);
    } catch (const std::exception&) {
      decoded = false;
    }
    if (!decoded) MakeWrongImage(picture, index, kind);
  }
  if (!IsValidIndex(index)) return false;  // an event handler removed the entry
  StoreFileResult(index, picture, io.Params(), io.Background(), kind, settings, decoded);
  return decoded;
}

void TLumoraMView::FillLoadParams(TIOParams& params, int index, const TLMLoadSettings& settings, bool fullSize) {
  if (settings.ReducedStoring(fullSize)) {
    // Decoders that can scale while decoding (JPEG) deliver at least this much.
    const int factor = settings.StoreType == lmtFastThumb ? 3 : 1;
    const int fill = 100 + settings.FillPercent;
    params.SetSizeHint(mul_div(settings.Box.cx * factor, fill, 100), mul_div(settings.Box.cy * factor, fill, 100),
                       settings.EmbeddedPreviews);
  } else {
    params.SetSizeHint(0, 0, false);  // the full picture
  }
  params.ColorManagement = false;  // the profile is applied to the picture as stored here (StorePicture)
  if (OnCreateParams) OnCreateParams(*this, index, params);
}

TLMBitmap* TLumoraMView::GetImage(int index, bool fullSize) {
  const std::lock_guard lock(LoadingLock());
  const TLMImageInfo* record = Record(index);
  if (!record) return nullptr;
  if (!record->ImageHandle) {
    LoadNow(index, fullSize);
  } else if (fullSize && FStoreType != lmtNormal) {
    const TLMVirtualImageList& store = FEntries.ImageStore();
    const TLMImageSlot* slot = record->ImageHandle;
    if (store.Width(slot) < store.OriginalWidth(slot) || store.Height(slot) < store.OriginalHeight(slot))
      LoadNow(index, true);
  }
  record = Record(index);
  // With a stored picture the entry list hands it out without loading again.
  return record && record->ImageHandle ? FEntries.GetBitmap(index) : nullptr;
}

int TLumoraMView::ImageWidth(int index) {
  const std::lock_guard lock(LoadingLock());
  return IsValidIndex(index) ? FEntries.ImageWidth(index) : 0;
}

int TLumoraMView::ImageHeight(int index) {
  const std::lock_guard lock(LoadingLock());
  return IsValidIndex(index) ? FEntries.ImageHeight(index) : 0;
}

// ---- the current picture -----------------------------------------------------------------------------

TLMBitmap* TLumoraMView::CurrentImage() {
  const std::lock_guard lock(LoadingLock());
  const TLMImageInfo* record = Record(FSelectedImage);
  if (FCurrentImage && record && record->ImageHandle == FCurrentSlot) return FCurrentImage;
  // Every removal of a stored picture forgets the current one first, so a remembered slot still
  // holds the checked-out bitmap. The selection moved without a user's selection (an insert, a
  // delete, the end of playback): what the application changed in it is written back all the same.
  if (FCurrentImage) FEntries.ImageStore().ReleaseBitmap(FCurrentImage, true);
  ForgetCurrentImage();
  FCurrentImage = GetImage(FSelectedImage, false);
  if (FCurrentImage) FCurrentSlot = Record(FSelectedImage)->ImageHandle;
  return FCurrentImage;
}

TBitmap* TLumoraMView::CurrentBitmap() {
  TLMBitmap* image = CurrentImage();
  return image ? &image->VclBitmap() : nullptr;
}

void TLumoraMView::ForgetCurrentImage() {
  FCurrentImage = nullptr;
  FCurrentSlot = nullptr;
}

// ---- storing pictures --------------------------------------------------------------------------------

void TLumoraMView::SetImageEx(int index, const TLMBitmap* bitmap) {
  if (!bitmap) return;
  const std::lock_guard lock(LoadingLock());
  StorePicture(index, *bitmap, CurrentLoadSettings());
}

void TLumoraMView::SetImage(int index, TBitmap* bitmap) {
  if (!bitmap) return;
  TLMBitmap picture;
  take_platform_bitmap(*bitmap, picture);
  SetImageEx(index, &picture);
}

void TLumoraMView::StoreRequestedPicture(int index, const TLMBitmap& picture, const TLMLoadSettings& settings) {
  if (picture.Width() > 0 && picture.Height() > 0) {
    StorePicture(index, picture, settings);
    return;
  }
  // The handler had nothing to show (a damaged, empty or missing record): the entry gets the
  // wrong-image picture, as a file that cannot be decoded does, instead of a cell that looks as
  // if it were still loading.
  TLMBitmap wrong;
  std::uint8_t kind = kEntryImage;
  MakeWrongImage(wrong, index, kind);
  TLMImageInfo* record = Record(index);
  if (!record) return;
  if (!is_folder(record->Kind)) record->Kind = kind;
  StorePicture(index, wrong, settings);
}

void TLumoraMView::StorePicture(int index, const TLMBitmap& picture, const TLMLoadSettings& settings) {
  const std::lock_guard lock(LoadingLock());
  TLMImageInfo* record = Record(index);
  if (!record) return;
  if (record->ImageHandle && record->ImageHandle == FCurrentSlot) ForgetCurrentImage();
  FDisplayCache->Delete(std::exchange(record->CacheHandle, nullptr));
  const bool enlarge = settings.ThumbnailOptions.Contains(lmtxStretchSmallImages);
  const bool fits = picture.Width() <= settings.Box.cx && picture.Height() <= settings.Box.cy;
  const TLMThumbFit fit =
      FitThumbnail(picture.Width(), picture.Height(), settings.Box.cx, settings.Box.cy, settings.FillPercent);
  // A picture that still carries its colour profile is shown in its colours: the profile is applied
  // to the copy kept here, after the reduction, where it costs a fraction of what it would on the
  // decoded picture and is as exact at thumbnail size.
  const bool showsProfile = GlobalSettings().ApplyColorProfiles && picture.ColorProfile().IsValid();
  if (settings.StoreType != lmtThumb || (fits && !enlarge) || KeepsPictureAsIs(picture, fit, enlarge)) {
    if (showsProfile) {
      TLMBitmap shown(picture);
      shown.ConvertToDisplayProfile();
      FEntries.SetImage(index, &shown);
    } else {
      FEntries.SetImage(index, &picture);  // replaces (and frees) the stored picture
    }
  } else {
    TLMBitmap reduced;
    ReduceToThumbnail(picture, fit, reduced, {.Filter = settings.ResampleFilter, .GreyTransparentPixels = true});
    if (showsProfile) {
      reduced.ColorProfile() = picture.ColorProfile();
      reduced.ConvertToDisplayProfile();
    }
    FEntries.SetImage(index, &reduced);
  }
  FEntries.SetImageOriginalWidth(index, picture.Width());
  FEntries.SetImageOriginalHeight(index, picture.Height());
  if (QThread::currentThread() == thread() && index == FSelectedImage) NotifyListeners(kViewNotifyChanged);
}

void TLumoraMView::StoreFileResult(int index, const TLMBitmap& picture, const TIOParams& params, TColor background,
                                   std::uint8_t kind, const TLMLoadSettings& settings, bool decoded) {
  TLMImageInfo& record = *Record(index);
  if (TIOParams* entryParams = FEntries.ImageParams(index)) {
    entryParams->Assign(params);
    if (settings.ReducedStoring(false)) drop_bulky_data(*entryParams);
  }
  record.Background = background;
  if (!is_folder(record.Kind)) record.Kind = kind;
  StorePicture(index, picture, settings);
  if (decoded) {
    // The size in the file, which a picture decoded at a reduced scale does not show.
    FEntries.SetImageOriginalWidth(index, params.StoredWidth > 0 ? params.StoredWidth : params.Width);
    FEntries.SetImageOriginalHeight(index, params.StoredHeight > 0 ? params.StoredHeight : params.Height);
    // A frame of an animation plays for as long as its file says.
    if (split_page(record.FileName).Page >= 0 && params.FrameDelay() > 0) record.DelayTime = params.FrameDelay();
  }
  if (GlobalSettings().UseMetadataDate) {
    if (const auto date = ExifDateOf(params)) record.CreateDate = *date;
  }
  if (OnImageLoaded) OnImageLoaded(*this, index);
}

void TLumoraMView::StoreIDResult(int index, const TLMBitmap& picture, const TIOParams& params,
                                 const TLMLoadSettings& settings) {
  StoreRequestedPicture(index, picture, settings);
  // A handler that decoded at a reduced scale, or reduced what it decoded, names the size in the
  // file through the parameters.
  if (!picture.IsEmpty() && params.StoredWidth > 0 && params.StoredHeight > 0) {
    FEntries.SetImageOriginalWidth(index, params.StoredWidth);
    FEntries.SetImageOriginalHeight(index, params.StoredHeight);
  }
}

bool TLumoraMView::ReleaseStoredPicture(int index) {
  const std::lock_guard lock(LoadingLock());
  TLMImageInfo* record = Record(index);
  if (!record) return false;
  if (!record->ImageHandle) return true;
  // A picture handed out (the current one, or any GetImage not given back) stays: freeing it
  // would pull it from under its holder.
  if (FEntries.ImageStore().IsCheckedOut(record->ImageHandle)) return false;
  FEntries.ImageStore().Delete(std::exchange(record->ImageHandle, nullptr));
  return true;
}

// ---- the wrong-image picture -------------------------------------------------------------------------

void TLumoraMView::MakeWrongImage(TLMBitmap& bitmap, int index, std::uint8_t& kind) {
  const std::lock_guard lock(LoadingLock());
  const TLMImageInfo* record = Record(index);
  if (!record) return;
  const TLMLoadSettings& settings = FLoading->Settings();
  const TLMThumbnailOptionsEx options = settings.ThumbnailOptions;
  if (is_image(record->Kind) && OnWrongImage && !options.Contains(lmtxOnlyShowIcons)) {
    bitmap.FreeAlphaChannel();
    if (bitmap.Allocate(std::max(settings.Box.cx, 1), std::max(settings.Box.cy, 1), TLMPixelFormat::lm24RGB)) {
      bitmap.Fill(clWhite);
      bool handled = false;
      OnWrongImage(*this, bitmap, index, handled);
      if (handled) {
        kind = kEntryDrawnAsImage;
        return;
      }
    }
  }
  if (!is_folder(record->Kind)) kind = kEntryIcon;
  // There are no shell icons here: folders and files of unknown format fall through to the
  // library's own pictures.
  if (options.Contains(lmtxEnableInternalIcons)) {
    const bool unknown = options.Contains(lmtxShowIconForUnknownFormat) || !file_exists(split_page(record->FileName).FileName);
    if (const TLMBitmap* picture = InternalPicture(unknown ? kPictureUnknownFile : kPictureLoading)) {
      bitmap.Assign(*picture, false);
      return;
    }
  }
  draw_question_mark(bitmap, settings.Box, settings.CellHeight);
}

// ---- background loads --------------------------------------------------------------------------------

bool TLumoraMView::RunBackgroundLoad(TLMMViewLoader& loader) {
  const bool delivered = DecodeInBackground(loader);
  return StoreBackgroundResult(loader, delivered);
}

bool TLumoraMView::DecodeInBackground(TLMMViewLoader& loader) {
  TLumoraIO& io = loader.IO;
  const TLMLoadSettings& settings = loader.Settings;
  io.SetBackground(loader.Request.Background);
  // Progress also carries cancellation into a decode that began after the load was cancelled
  // (starting a load clears the abort flag).
  io.OnProgress = [this, &loader](void*, int percent) {
    if (loader.Cancelled()) loader.IO.SetAborting(true);
    if (OnIOProgress) OnIOProgress(*this, percent);
  };
  FillLoadParams(io.Params(), loader.Request.Index, settings, false);
  if (loader.Cancelled()) return false;
  if (loader.Request.ImageID >= 0) return RequestByID(loader.Request.ImageID, settings, io, loader.BottomText);
  if (settings.ThumbnailOptions.Contains(lmtxOnlyShowIcons)) return true;  // the icon is the picture
  const bool byExtension = settings.IOOptions.Contains(TLMIOOptionEx::lmixLoadOnlyByFileExt);
  const TIOFormatId format = byExtension ? FormatOfFileName(loader.Request.FileName) : fiUnknown;
  if (byExtension && format == fiUnknown) {
    io.SetAborting(true);  // nothing to decode: the wrong-image picture
    return true;
  }
  try {
    io.LoadFromFileFormat(loader.Request.FileName, format);
  } catch (const std::exception&) {
    io.SetAborting(true);
  }
  return true;
}

bool TLumoraMView::StoreBackgroundResult(TLMMViewLoader& loader, bool delivered) {
  if (!delivered || FLoading->ShuttingDown() || loader.Cancelled()) return false;
  const TLMLoadSettings& settings = loader.Settings;
  const bool byID = loader.Request.ImageID >= 0;
  const bool iconsOnly = !byID && settings.ThumbnailOptions.Contains(lmtxOnlyShowIcons);
  // What an ID handler handed back is the picture, decodable or not.
  const bool decoded = byID || (!iconsOnly && !loader.IO.Aborting() && !decoded_nothing(loader.Bitmap));
  std::uint8_t kind = kEntryImage;
  if (!decoded) {
    const std::lock_guard lock(LoadingLock());
    const int index = loader.Tag.load();
    if (index < 0) return false;
    MakeWrongImage(loader.Bitmap, index, kind);
  }
  TLMBitmap reduced;
  const TLMBitmap& picture = stored_form(loader.Bitmap, settings, reduced);
  const std::lock_guard lock(LoadingLock());
  const int index = loader.Tag.load();
  if (index < 0 || !IsValidIndex(index)) return false;  // cancelled: its entry stays without picture
  if (byID) {
    StoreIDResult(index, picture, loader.IO.Params(), settings);
    if (loader.BottomText) FLoading->AddBottomText(index, std::move(*loader.BottomText));
  } else {
    StoreFileResult(index, picture, loader.IO.Params(), loader.IO.Background(), kind, settings, decoded);
  }
  return true;
}

void TLumoraMView::HandleRefresh() {
  std::vector<std::pair<int, std::string>> texts;
  bool loading = false;
  {
    const std::lock_guard lock(LoadingLock());
    texts = FLoading->TakeBottomTexts();
    loading = FLoading->LoadingCurrent();
  }
  for (const auto& [index, text] : texts) SetImageBottomText(index, text);
  // Each paint takes the main thread's turn on a core the loaders decode on, and a screen of
  // pictures arriving one by one would be painted once per picture (30 times for a first screen of
  // 180 x 180 cells): while loads go on, their pictures are painted at most every
  // kLoadRepaintInterval. The last one is painted at once.
  const auto sinceLastPaint = std::chrono::steady_clock::now() - FLastPaint;
  if (loading && sinceLastPaint < kLoadRepaintInterval) {
    if (!std::exchange(FRepaintPending, true)) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLoadRepaintInterval - sinceLastPaint);
      QTimer::singleShot(wait + std::chrono::milliseconds(1), this, [this] {
        FRepaintPending = false;
        update();
      });
    }
    return;
  }
  TLMView::HandleRefresh();
}

// ---- look-ahead and release --------------------------------------------------------------------------

void TLumoraMView::ReleaseFarEntries(int firstVisible, int lastVisible) {
  const std::lock_guard lock(LoadingLock());
  PublishLoadState();
  // Every paint states the look-ahead anew: entries of an earlier one must not stay current.
  std::vector<int> ahead;
  const int count = ImageCount();
  if (FLookAhead > 0 && FThreadPoolSize > 0 && firstVisible >= 0 && lastVisible >= firstVisible) {
    const int end = lastVisible + 1 + std::min(FLookAhead, std::max(count - lastVisible - 1, 0));
    for (int i = lastVisible + 1; i < end; ++i) {
      const TLMImageInfo* record = Record(i);
      if (!record->ImageHandle && !record->CacheHandle) ahead.push_back(i);
    }
  }
  FLoading->SetLookAhead(ahead);
  for (const int i : ahead) QueueLoad(i, -1);
  if (firstVisible < 0 || lastVisible < firstVisible) return;
  if (FLoadedImagesMargin < 0) return;
  const std::int64_t margin = std::max(FLookAhead, FLoadedImagesMargin);
  const std::int64_t displayMargin = DisplayPictureMargin(firstVisible, lastVisible);
  for (int i = 0; i < count; ++i) {
    if (i >= firstVisible - margin && i <= lastVisible + margin) {
      i = static_cast<int>(std::min<std::int64_t>(lastVisible + margin, count - 1));  // skip the kept range
      continue;
    }
    TLMImageInfo* record = Record(i);
    if (!record->ImageHandle && !record->CacheHandle && !FEntries.HasImageParams(i)) continue;
    // Only pictures that can be had again are given up, and with them the parameters their load
    // brought: kept for every entry ever shown, those would grow with the list.
    const bool loadsAgain = !record->FileName.empty() || LoadsByID(*record);
    if (loadsAgain && ReleaseStoredPicture(i)) FEntries.ReleaseImageParams(i);
    // A display picture goes when it can be made again, from the stored picture or a new load.
    const bool farFromScreen = i < firstVisible - displayMargin || i > lastVisible + displayMargin;
    if (record->CacheHandle && farFromScreen && (loadsAgain || record->ImageHandle))
      FDisplayCache->Delete(std::exchange(record->CacheHandle, nullptr));
  }
}

std::int64_t TLumoraMView::DisplayPictureMargin(int firstVisible, int lastVisible) const {
  const std::int64_t screen = std::int64_t{lastVisible} - firstVisible + 1;
  return std::max({kDisplayPictureScreens * screen, std::int64_t{FLookAhead}, std::int64_t{FLoadedImagesMargin}});
}

// ---- stopping and list changes -----------------------------------------------------------------------

void TLumoraMView::StopLoading() { FLoading->Stop(); }

void TLumoraMView::WithdrawEntry(int index) {
  const TLMImageInfo* record = Record(index);
  if (record && record->ImageHandle && record->ImageHandle == FCurrentSlot) ForgetCurrentImage();
  RenumberLoads([index](int i) { return i == index ? -1 : i > index ? i - 1 : i; });
}

void TLumoraMView::RenumberLoads(const std::function<int(int)>& newIndex) { FLoading->Renumber(newIndex); }

}  // namespace lumora
