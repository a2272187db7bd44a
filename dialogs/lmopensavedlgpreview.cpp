// The open-image dialog's preview: what a selection loads and where, the information lines, the
// zoom list, the "Preview" check box, playing the frame strip and the full-size window.
#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>

#include "codecs/lmcodectable.h"
#include "dialogs/lmdialoglayout.h"
#include "dialogs/lmopenpaths.h"
#include "dialogs/lmopensavedlg.h"
#include "dialogs/lmpreviewinfo.h"
#include "image/lmsettings.h"
#include "io/lmdetect.h"
#include "platform/filenames.h"

namespace lumora {

namespace {

// Turns the current selection into a preview and its information lines. DoSelectionChange calls
// LoadPreview, which reads either the parameters alone or the pixels; LoadPixels then picks the
// frame strip or the single view. A successful pixel load ends in ApplyZoom, which may call
// LoadPreview once more for full resolution. FFullSizeLoaded stops that loop, because a full-size
// load leaves it true. FFrameCount and FFileSize have to be set before ShowInfo, which reads them
// for its text.
constexpr int kMinFixedZoom = 10;  // per cent; smaller values never ask for a full-size load
constexpr TRect kProgressBar = Bounds(0, 90, 227, 19);

// Sets a flag for its lifetime (the selection handler's guard against re-entering itself).
class TFlagScope {
public:
  // The destructor writes false, not the earlier value, so scopes on the same flag must not nest;
  // DoSelectionChange returns early when the flag is already set.
  explicit TFlagScope(bool& flag) : FFlag(flag) { FFlag = true; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;
  ~TFlagScope() { FFlag = false; }

private:
  bool& FFlag;
};

class TWaitCursor {
public:
  // Qt keeps override cursors on a stack, so each set needs exactly one restore, also when a load
  // returns early or throws.
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

class TPaintLockScope {
public:
  explicit TPaintLockScope(TLMView& view) : FView(view) { FView.LockPaint(); }
  TPaintLockScope(const TPaintLockScope&) = delete;
  TPaintLockScope& operator=(const TPaintLockScope&) = delete;
  ~TPaintLockScope() { FView.UnlockPaint(); }

private:
  TLMView& FView;
};

bool gif_readable() {
  const TLMFileFormatInfo* gif = LookupFormatById(fiGIF);
  // A format can be registered without a reader, so finding its entry is not enough.
  return gif != nullptr && static_cast<bool>(gif->ReadProc);
}

// The file's size, or 0 when it cannot be listed.
std::uint64_t file_size_or_zero(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // On failure file_size returns the largest uintmax_t value, which would otherwise be displayed
  // as a gigantic file.
  return error ? 0 : static_cast<std::uint64_t>(size);
}

// Uses the overloads that report through an error code: LoadPreview calls this outside its try
// block, so a file-system error has to come back as a result, not as an exception.
bool names_a_file(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error);
}

// Sizes the full-size window: extents of its client area are given as they are, extents of the
// whole window lose what the window frame takes.
void size_full_preview(QWidget& form, TSize image) {
  const QSize screen = form.screen()->size();
  const TLMWindowExtent width = FullPreviewExtent(image.cx, screen.width());
  const TLMWindowExtent height = FullPreviewExtent(image.cy, screen.height());
  const QSize frame = form.frameGeometry().size() - form.geometry().size();
  form.resize(width.Size - (width.Client ? 0 : frame.width()), height.Size - (height.Client ? 0 : frame.height()));
}

}  // namespace

// ---- selection ---------------------------------------------------------------------------------------

void TOpenLumoraDialog::DoSelectionChange() {
  // The flag stays set while OnSelectionChange runs, so a handler that causes another selection
  // change does not start a second load.
  if (FInSelectionChange) return;
  const TFlagScope guard(FInSelectionChange);
  const bool fixedZoom = FZoomCombo->currentData().toInt() >= kMinFixedZoom;
  // Choosing full size here, when a fixed zoom is already set, saves ApplyZoom from loading the
  // same file twice.
  if (!LoadPreview(FPreviewCheck->isChecked(), fixedZoom)) ClearPreview();
  if (OnSelectionChange) OnSelectionChange(*this);
}

void TOpenLumoraDialog::ClearPreview() {
  ShowInfo(nullptr);
  FPreviewButton->setEnabled(false);
  FZoomCombo->setEnabled(false);
  FPlayButton->setEnabled(false);
  FLumoraView->Blank();
  FLumoraMView->Clear();
}

// Without a chooser on screen the path is the FileName property. With multi-selection and a box
// text of "a.jpg" "b.jpg" in folder /pics, it is /pics/a.jpg.
std::string TOpenLumoraDialog::PreviewPath() const {
  const TLMFileChooser* chooser = Handle();
  if (chooser == nullptr) return FFileName;
  if (FOptions.Contains(TOpenOption::ofAllowMultiSelect)) {
    // Several names stand quoted in the file-name box: the first one is previewed.
    const std::string box = chooser->FileNameBoxText();
    if (box.starts_with('"')) {
      const std::string first = FirstQuotedName(box);
      if (!first.empty()) return IncludeTrailingPathDelimiter(chooser->Folder()) + first;
    }
  }
  return chooser->CurrentPath();
}

// Any standard exception from a reader or an OnPreviewFile handler ends here as false. The caller
// decides what to clear: DoSelectionChange calls ClearPreview, while ApplyZoom and ShowFullPreview
// ignore the result.
bool TOpenLumoraDialog::LoadPreview(bool loadImage, bool fullSize) {
  const std::string path = PreviewPath();
  const bool isFile = names_a_file(path);
  FPreviewButton->setEnabled(isFile);
  if (!isFile) return false;
  // Assumed true until LoadSingleView makes a reduced load. The frame strip never clears it, so
  // ApplyZoom does not reload a file shown there.
  FFullSizeLoaded = true;
  FFileSize = file_size_or_zero(path);
  bool loaded = false;
  try {
    loaded = loadImage ? LoadPixels(path, fullSize) : LoadParamsOnly(path);
  } catch (const std::exception&) {
    loaded = false;  // a file that cannot be read only shows no preview
  }
  FProgressBar->hide();
  if (loaded && loadImage) ApplyZoom();
  return loaded;
}

bool TOpenLumoraDialog::LoadParamsOnly(const std::string& path) {
  TIOParams& params = FLumoraView->IOParams();
  params.ResetInfo();
  if (OnPreviewFile) {
    OnPreviewFile(*this, *FLumoraView, path, true);
  } else if (!FLumoraView->IO().ParamsFromFile(path, false)) {
    return false;
  }
  // The frames are not counted in this mode; 1 keeps PreviewInfoLines from adding a frame count,
  // even for a file that holds several.
  FFrameCount = 1;
  ShowInfo(&params);
  return true;
}

bool TOpenLumoraDialog::LoadPixels(const std::string& path, bool fullSize) {
  const TWaitCursor wait;
  FLumoraView->Blank();
  // repaint draws at once, whereas update would wait for the event loop, which the load blocks;
  // the old picture would stay visible meanwhile.
  FLumoraView->repaint();
  FLumoraView->IOParams().ResetInfo();
  FLumoraMView->Clear();
  FLumoraMView->repaint();
  FPlayButton->setChecked(false);
  const std::string extension = LowerCaseAscii(ExtractFileExt(path));
  // The format comes from the content and the extension is passed separately, for the video list.
  // CountFrames is a callback so that the file is counted only when the decision depends on it; it
  // refers to path and must not outlive this call.
  const TLMFrameStripFacts facts{.Format = DetectFileFormat(path, TFormatDetectMode::dmContentOnly),
                                 .Extension = extension,
                                 .GifReadable = gif_readable(),
                                 .VideoExtensions = GlobalSettings().VideoExtensions,
                                 .ImagingComponent = SystemImagingAvailable(),
                                 .CountFrames = [&path] { return CountFileFrames(path); }};
  if (!GoesToFrameStrip(facts, FShowAllFrames)) return LoadSingleView(path, fullSize);
  LoadFrameStrip(path, extension);
  return true;
}

void TOpenLumoraDialog::LoadFrameStrip(const std::string& path, const std::string& extension) {
  // Playing changes the thumbnails to fill the strip, so the normal size is restored before new
  // frames are loaded.
  SetStripThumbnails(kStripThumbWidth, kStripThumbHeight, kStripBorder);
  FPlayButton->setEnabled(true);
  FZoomCombo->setEnabled(false);
  FLumoraMView->show();
  FLumoraView->hide();
  ShowProgress(*FLumoraMView);
  if (OnPreviewFile) {
    OnPreviewFile(*this, *FLumoraMView, path, false);
  } else {
    FLumoraMView->LoadFromFileOnDemand(path, false);
  }
  // Path and frame count are stored before ShowFrameInfo(0), which may read the file again through
  // FPreviewedPath and shows FFrameCount.
  FPreviewedPath = path;
  FFrameCount = FLumoraMView->ImageCount();
  if (FFrameCount > 0) FLumoraMView->SelectImage(0);
  FPreviewButton->setEnabled(true);
  if (FFrameCount > 0) ShowFrameInfo(0);
  // Only AVI and readable GIF files start by themselves; a TIFF with several pages stays a strip
  // of thumbnails. setChecked emits no clicked signal, hence the direct call, which also disables
  // the preview button enabled just above.
  if (FAlwaysAnimate && (extension == ".avi" || (extension == ".gif" && gif_readable()))) {
    FPlayButton->setChecked(true);
    PlayButtonClick();
  }
}

bool TOpenLumoraDialog::LoadSingleView(const std::string& path, bool fullSize) {
  FZoomCombo->setEnabled(true);
  FLumoraView->show();
  FPlayButton->setEnabled(false);
  FLumoraMView->hide();
  ShowProgress(*FLumoraView);
  TLumoraIO& io = FLumoraView->IO();
  TIOParams& params = io.Params();
  // A full-size load hints at the screen size, a reduced one at the view's client area. Only the
  // reduced one may ask for the embedded thumbnail.
  if (fullSize) {
    const QSize screen = FLumoraView->screen()->size();
    params.SetSizeHint(screen.width(), screen.height(), false);
  } else {
    params.SetSizeHint(FLumoraView->ClientWidth(), FLumoraView->ClientHeight(), true);
    params.SetGetThumbnail(FGetExifThumbnail);
    // A JPEG loaded to fit keeps this false, so choosing 100 per cent later makes ApplyZoom load
    // it again; for formats that ignore the hint it is set back to true below.
    FFullSizeLoaded = false;
  }
  io.SetAutoAdjustDPI(FAutoAdjustDPI);
  io.SetFilteredAdjustDPI(FFilteredAdjustDPI);
  // The view holds one image and no layers or vector objects: there is nothing to remove before
  // the load or to flatten after it.
  if (OnPreviewFile) {
    // A handler has no return value: it can report failure only by throwing, which LoadPreview
    // catches.
    OnPreviewFile(*this, *FLumoraView, path, false);
  } else if (!io.LoadFromFileAuto(path)) {
    return false;
  }
  const TIOFormatId loaded = params.FileType;
  FFrameCount = LoadedFrameCount(loaded, params, [&path] { return CountFileFrames(path); });
  // Only these formats honour the size hint (HEIF by its embedded thumbnail); any other arrives at
  // full size.
  if (loaded != fiJPEG && loaded != fiCameraRaw && loaded != fiHEIF) FFullSizeLoaded = true;
  ShowInfo(&params);
  FPreviewButton->setEnabled(true);
  FZoomCombo->setEnabled(true);
  FLumoraView->Update();
  return true;
}

void TOpenLumoraDialog::ShowProgress(TLMView& view) {
  // One bar serves both views. Changing the parent hides a widget in Qt, so show has to follow,
  // and raise puts it above the view's other children. LoadPreview hides it again after success
  // and failure alike.
  FProgressBar->setParent(&view);
  const TRect r = ScaleToDpi(kProgressBar, GlobalSettings().ScreenDpiY);
  FProgressBar->setGeometry(r.Left, r.Top, r.Width(), r.Height());
  FProgressBar->setValue(0);
  FProgressBar->show();
  FProgressBar->raise();
}

// ---- information lines ---------------------------------------------------------------------------------

void TOpenLumoraDialog::ShowInfo(const TIOParams* params) {
  // For null parameters all three lines come back empty, which is how ClearPreview wipes the text.
  const std::array<std::string, 3> lines = PreviewInfoLines(params, FFrameCount, FFileSize);
  for (std::size_t i = 0; i < lines.size(); ++i) FPicLabels[i]->setText(QString::fromStdString(lines[i]));
  for (QLabel* label : FInfoLabels) label->clear();
}

void TOpenLumoraDialog::ShowFrameInfo(int frame) {
  // A frame drawn already carries the parameters it was read with; the others are read now.
  const TIOParams* stored = FLumoraMView->Entries().ImageParams(frame);
  if (stored != nullptr && stored->FileType != fiUnknown) {
    ShowInfo(stored);
    return;
  }
  // A separate reader leaves the parameters of both views untouched. If the frame cannot be read,
  // the lines are emptied so that they do not describe another frame.
  TLumoraIO reader;
  reader.Params().SetImageIndex(frame);
  ShowInfo(reader.ParamsFromFile(FPreviewedPath) ? &reader.Params() : nullptr);
}

// ---- zoom, check box, playing ----------------------------------------------------------------------

void TOpenLumoraDialog::ApplyZoom() {
  const int zoom = FZoomCombo->currentData().toInt();
  if (zoom <= 0) {
    FLumoraView->Fit();
    return;
  }
  const TPaintLockScope lock(*FLumoraView);
  // The reload must come before SetZoom, since a percentage of a reduced picture would not be one
  // of the real picture. The inner LoadPreview calls ApplyZoom itself, but by then FFullSizeLoaded
  // is true and no third load follows.
  if (!FFullSizeLoaded && zoom >= kMinFixedZoom) LoadPreview(FPreviewCheck->isChecked(), true);
  FLumoraView->SetZoom(zoom);
}

void TOpenLumoraDialog::PreviewCheckClick() {
  if (FPreviewCheck->isChecked()) {
    // Checking the box runs the whole selection path, so OnSelectionChange fires here too.
    DoSelectionChange();
    return;
  }
  // The pixels go; the information lines keep describing the selected file.
  FLumoraView->Blank();
  FLumoraView->SetZoom(100);
  FLumoraMView->SetPlaying(false);
  FLumoraMView->Clear();
  FLumoraMView->hide();
  FPreviewButton->setEnabled(false);
  FZoomCombo->setEnabled(false);
}

void TOpenLumoraDialog::PlayButtonClick() {
  const bool playing = FPlayButton->isChecked();
  FPreviewButton->setEnabled(!playing);
  if (playing) {
    // One frame at a time, filling the strip.
    const TLMLumoraGlobalSettings& settings = GlobalSettings();
    // A strip 300 pixels wide with an EdgeWidth of 4 gives thumbnails 292 wide; the border is 0 so
    // that no neighbouring frame shows.
    SetStripThumbnails(FLumoraMView->width() - 2 * settings.EdgeWidth,
                       FLumoraMView->height() - 2 * settings.EdgeHeight, 0);
  } else {
    SetStripThumbnails(kStripThumbWidth, kStripThumbHeight, kStripBorder);
  }
  FLumoraMView->SetPlaying(playing);
}

// ---- full-size window ------------------------------------------------------------------------------------

void TOpenLumoraDialog::ShowFullPreview() {
  // With the "Preview" box cleared both views are empty although the button is enabled for a file,
  // so the pixels are requested here whatever the box says.
  if ((FLumoraView->IsEmpty() && FLumoraMView->ImageCount() == 0) || !FFullSizeLoaded) LoadPreview(true, true);

  // Parenting to the open chooser keeps this window in front of it; otherwise the dialog's owner
  // is used.
  QWidget* parent = Handle() != nullptr ? static_cast<QWidget*>(Handle()) : Owner();
  QDialog form(parent, Qt::Tool);  // sizeable tool window; Escape closes it
  form.setObjectName(QStringLiteral("PreviewForm"));
  form.setWindowTitle(QString::fromStdString(PreviewPath()));
  auto* layout = new QVBoxLayout(&form);  // owned by the form
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new TLumoraView(&form);
  view->setObjectName(QStringLiteral("LumoraView"));
  layout->addWidget(view);
  view->SetBorderStyle(TBorderStyle::bsNone);
  view->SetMouseInteract({TLMViewMouseInteractItem::miZoom, TLMViewMouseInteractItem::miScroll});
  view->SetScrollBars(TScrollStyle::ssBoth);
  view->SetEnableAlphaChannel(true);
  view->SetCenter(true);
  view->SetBackground(GlobalSettings().DialogBackgroundColor);
  view->SetBackgroundStyle(GlobalSettings().DialogBackgroundStyle);

  // The hidden view may be empty, so the picture comes from the one on screen. In the strip a
  // negative selection falls back to frame 0.
  if (FLumoraView->isVisible() || FLumoraMView->ImageCount() == 0) {
    view->Assign(*FLumoraView);
  } else if (const int frame = std::max(FLumoraMView->SelectedImage(), 0); TLMBitmap* picture =
                                                                             FLumoraMView->Entries().GetBitmap(frame)) {
    view->Assign(*picture);
    // Pairs with GetBitmap and must come after Assign, which still needs the bitmap.
    FLumoraMView->Entries().ReleaseBitmap(frame, false);
  }
  // Needs the assigned picture's dimensions, and centring needs the final size, so this order
  // matters.
  size_full_preview(form, {view->Bitmap().Width(), view->Bitmap().Height()});
  CenterWindow(static_cast<QWidget*>(&form));
  form.exec();
}

}  // namespace lumora
