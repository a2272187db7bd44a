// The open-image dialog: its controls, properties and the run of the chooser. The preview itself
// is in lmopensavedlgpreview.cpp.
#include "dialogs/lmopensavedlg.h"

#include <QDir>
#include <QIcon>
#include <QToolTip>
#include <QVariant>

#include "dialogs/lmautofilter.h"
#include "dialogs/lmdialoglayout.h"
#include "dialogs/lmdialogwords.h"
#include "dialogs/lmopenpaths.h"
#include "image/lmsettings.h"
#include "image/lmwords.h"

namespace lumora {

namespace {

// Design rectangles (left, top, width, height at 96 dots per inch) of the controls whose place
// does not depend on the preview size.
constexpr TRect kInfoLabel1 = Bounds(6, 6, 157, 23);
constexpr TRect kInfoLabel2 = Bounds(6, 29, 157, 23);
constexpr TRect kPreviewCheck = Bounds(195, 0, 130, 23);
constexpr TRect kZoomCombo = Bounds(6, 5, 70, 21);
constexpr TRect kPreviewButton = Bounds(85, 5, 23, 22);
constexpr TRect kPlayButton = Bounds(110, 5, 23, 22);
// The views start at 36 to clear the row of zoom list and buttons above them, whose lowest edge is
// 5 + 22 = 27.
constexpr int kViewsLeft = 6, kViewsTop = 36;
constexpr int kPicLabelLeft = 6, kPicLabelHeight = 23;
constexpr int kPanelBorder = 6;

// The items of the zoom list after "Fit" (value 0): per cent values shown as "25%".
constexpr int kZoomValues[] = {25, 50, 75, 100, 125, 150, 175, 200, 300, 400};

constexpr const char* kPreviewGlyph = ":/lumora/glyphs/preview.png";  // "IDB_PREVIEW"
constexpr const char* kPlayGlyph = ":/lumora/glyphs/play.png";        // "IDB_PLAY"

int screen_dpi() { return GlobalSettings().ScreenDpiY; }

// Position and size are scaled separately, so rounding differs per value: at 144 dots per inch
// kPreviewButton (85, 5, 23, 22) becomes 127, 7, 34, 33. The result is relative to the widget's
// parent panel.
void place(QWidget& widget, const TRect& design) {
  const TRect r = ScaleToDpi(design, screen_dpi());
  widget.setGeometry(r.Left, r.Top, r.Width(), r.Height());
}

// The panel starts without a parent and is owned by the returned pointer. While it is attached,
// the chooser is its Qt parent and would delete it too, so it has to be detached before either of
// them is destroyed.
std::unique_ptr<QFrame> make_panel(const char* name) {
  auto panel = std::make_unique<QFrame>();
  panel->setObjectName(name);
  panel->setFrameShape(QFrame::NoFrame);  // no outer bevel
  panel->setBackgroundRole(QPalette::Button);
  panel->setAutoFillBackground(true);
  panel->hide();
  return panel;
}

template <class TWidget>
TWidget* make_child(QWidget& parent, const char* name) {
  auto* widget = new TWidget(&parent);  // owned by its parent panel
  widget->setObjectName(name);
  return widget;
}

QToolButton* make_glyph_button(QWidget& parent, const char* name, const char* glyph) {
  auto* button = make_child<QToolButton>(parent, name);
  button->setAutoRaise(true);  // flat
  button->setIcon(QIcon(glyph));
  button->setEnabled(false);
  return button;
}

// The smallest panel size that holds its design size and every child (hidden ones too) with the
// panel's border around them.
QSize panel_extent(const QWidget& panel, TSize design) {
  const int dpi = screen_dpi();
  QSize extent(ScaleToDpi(design.cx, dpi), ScaleToDpi(design.cy, dpi));
  const int border = ScaleToDpi(kPanelBorder, dpi);
  // Only direct children count, because a grandchild's geometry is relative to its own parent (the
  // progress bar lies inside a view). QRect's right() and bottom() name the last pixel inside,
  // hence the + 1 before the border.
  for (const QWidget* child : panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    extent = extent.expandedTo(QSize(child->geometry().right() + 1 + border, child->geometry().bottom() + 1 + border));
  return extent;
}

// Only lmpsDefault reaches the default branch, which defers to the global setting; the other three
// values override it for this dialog.
TLMBackgroundStyle background_style_of(TLMDBorderStyle style) {
  switch (style) {
    case TLMDBorderStyle::lmpsCropped: return TLMBackgroundStyle::lmbsCropped;
    case TLMDBorderStyle::lmpsCropShadow: return TLMBackgroundStyle::lmbsCropShadow;
    case TLMDBorderStyle::lmpsSoftShadow: return TLMBackgroundStyle::lmbsSoftShadow;
    default: return GlobalSettings().DialogBackgroundStyle;
  }
}

// The styles that frame the picture themselves, so the view needs no border.
bool frames_picture(TLMBackgroundStyle style) {
  return style == TLMBackgroundStyle::lmbsCropped || style == TLMBackgroundStyle::lmbsCropShadow ||
         style == TLMBackgroundStyle::lmbsSoftShadow;
}

}  // namespace

// The controls come first because UpdateCaptions writes through their pointers. The filter is
// built here so that one is present before the first run; Execute builds it again when
// FAutoSetFilter is set.
TOpenLumoraDialog::TOpenLumoraDialog(QWidget* owner) : TLMCommonDialog(owner) {
  CreateControls();
  FFilter = BuildAutoFilter(-1);
  UpdateCaptions();
}

// The base class owns the chooser, and its destructor runs only after this class's members are
// gone. Left to the base, the chooser would still hold panels that had already been deleted.
TOpenLumoraDialog::~TOpenLumoraDialog() {
  // The chooser of an unfinished run goes first: it hands the panels back before they are freed.
  DestroyChooser();
}

// ---- controls ----------------------------------------------------------------------------------------

void TOpenLumoraDialog::CreateControls() {
  // The order matters: the views are children of the picture panel, and ApplyPreviewSize and
  // ApplyBorderStyle reach both views, so these two steps come last.
  CreateInfoPanel();
  CreatePicturePanel();
  CreateSingleView();
  CreateFrameStrip();
  RefillZoomList();
  ApplyPreviewSize();
  ApplyBorderStyle();
}

void TOpenLumoraDialog::CreateInfoPanel() {
  FInfoPanel = make_panel("InfoPanel");
  FInfoLabels = {make_child<QLabel>(*FInfoPanel, "InfoLabel1"), make_child<QLabel>(*FInfoPanel, "InfoLabel2")};
  place(*FInfoLabels[0], kInfoLabel1);
  place(*FInfoLabels[1], kInfoLabel2);
  FPreviewCheck = make_child<QCheckBox>(*FInfoPanel, "PreviewCheck");
  place(*FPreviewCheck, kPreviewCheck);
  // Checked before the signal is connected, so that setting the initial state does not run
  // PreviewCheckClick.
  FPreviewCheck->setChecked(true);
  // Unlike clicked, toggled also fires when code changes the box. The lambda may capture this
  // because the box belongs to a panel that the dialog owns.
  QObject::connect(FPreviewCheck, &QCheckBox::toggled, [this] { RunGuarded([this] { PreviewCheckClick(); }); });
  // With an empty design size the children alone decide: at 96 dots per inch the check box gives a
  // width of 195 + 130 + 6 = 331 and the second label a height of 29 + 23 + 6 = 58.
  const QSize infoExtent = panel_extent(*FInfoPanel, {});
  FInfoPanel->setFixedHeight(infoExtent.height());
  FInfoPanel->setMinimumWidth(infoExtent.width());
}

void TOpenLumoraDialog::CreatePicturePanel() {
  FPicturePanel = make_panel("PicturePanel");
  FPicLabels = {make_child<QLabel>(*FPicturePanel, "PicLabel1"), make_child<QLabel>(*FPicturePanel, "PicLabel2"),
                make_child<QLabel>(*FPicturePanel, "PicLabel3")};
  FZoomCombo = make_child<QComboBox>(*FPicturePanel, "ZoomCombo");
  place(*FZoomCombo, kZoomCombo);
  FZoomCombo->setToolTip(QStringLiteral("Zoom"));
  // The activated signal comes only from the user's choice, so RefillZoomList can reset the list
  // without applying a zoom.
  QObject::connect(FZoomCombo, &QComboBox::activated, [this] { RunGuarded([this] { ApplyZoom(); }); });
  FPreviewButton = make_glyph_button(*FPicturePanel, "PreviewButton", kPreviewGlyph);
  place(*FPreviewButton, kPreviewButton);
  QObject::connect(FPreviewButton, &QToolButton::clicked, [this] { RunGuarded([this] { ShowFullPreview(); }); });
  FPlayButton = make_glyph_button(*FPicturePanel, "PlayButton", kPlayGlyph);
  place(*FPlayButton, kPlayButton);
  FPlayButton->setCheckable(true);
  // Connected to clicked rather than toggled, so DoShow can uncheck the button without running
  // PlayButtonClick. Qt has already switched the checked state when the handler runs.
  QObject::connect(FPlayButton, &QToolButton::clicked, [this] { RunGuarded([this] { PlayButtonClick(); }); });
}

void TOpenLumoraDialog::CreateSingleView() {
  FLumoraView = make_child<TLumoraView>(*FPicturePanel, "LumoraView");
  FLumoraView->SetBorderStyle(TBorderStyle::bsSingle);
  FLumoraView->SetCenter(true);
  FLumoraView->SetMouseInteract({TLMViewMouseInteractItem::miScroll});
  FLumoraView->SetEnableAlphaChannel(true);
  FLumoraView->SetZoomFilter(GlobalSettings().DefaultZoomFilter);
  FLumoraView->OnDblClick = [this](TLumoraView&) { RunGuarded([this] { ShowFullPreview(); }); };
  // The handler reads FProgressBar when it is called, so the bar may be created after it; the
  // frame strip's progress handler uses the same bar.
  FLumoraView->OnProgress = [this](TLumoraView&, int percent) { FProgressBar->setValue(percent); };
  // The progress bar moves onto the view that loads (ShowProgress).
  FProgressBar = make_child<QProgressBar>(*FLumoraView, "ProgressBar");
  FProgressBar->setRange(0, 100);
  FProgressBar->hide();
}

void TOpenLumoraDialog::CreateFrameStrip() {
  FLumoraMView = make_child<TLumoraMView>(*FPicturePanel, "LumoraMView");
  FLumoraMView->hide();
  FLumoraMView->SetBorderStyle(TBorderStyle::bsSingle);
  FLumoraMView->SetMouseInteract({TLMMouseInteractItem::mmiScroll, TLMMouseInteractItem::mmiSelect});
  FLumoraMView->SetKeyInteract({TLMKeyInteractItem::mkiMoveSelected});
  FLumoraMView->SetScrollBars(TScrollStyle::ssHorizontal);
  SetStripThumbnails(kStripThumbWidth, kStripThumbHeight, kStripBorder);
  FLumoraMView->SetGridWidth(0);  // one row
  FLumoraMView->SetStyle(TLMMStyle::lmmsFlat);
  FLumoraMView->SetEnableAlphaChannel(true);
  FLumoraMView->OnImageSelect = [this](TLumoraMView&, int index) {
    RunGuarded([this, index] {
      // A negative index (nothing selected) falls back to the first frame. With no frames the test
      // 0 < 0 fails and nothing is shown.
      const int frame = std::max(index, 0);
      if (frame < FFrameCount) ShowFrameInfo(frame);
    });
  };
  FLumoraMView->OnAllDisplayed = [this](TLumoraMView& strip) {
    RunGuarded([this, &strip] {
      // Unlike the selection handler, this one leaves the information lines alone when nothing is
      // selected.
      const int selected = strip.SelectedImage();
      if (selected >= 0 && selected < FFrameCount) ShowFrameInfo(selected);
    });
  };
  FLumoraMView->OnIOProgress = [this](TLumoraMView&, int percent) { FProgressBar->setValue(percent); };
}

void TOpenLumoraDialog::ApplyPreviewSize() {
  const TLMPreviewGeometry geometry = PreviewGeometry(FPreviewSize);
  // Both views get the same rectangle, so one can take the other's place without moving anything
  // else.
  for (TLMView* view : {static_cast<TLMView*>(FLumoraView), static_cast<TLMView*>(FLumoraMView)})
    place(*view, Bounds(kViewsLeft, kViewsTop, geometry.Views.cx, geometry.Views.cy));
  const Qt::Alignment alignment = geometry.LabelsRightAligned ? Qt::AlignRight : Qt::AlignLeft;
  for (std::size_t i = 0; i < FPicLabels.size(); ++i) {
    place(*FPicLabels[i], Bounds(kPicLabelLeft, geometry.LabelTops[i], geometry.LabelWidth, kPicLabelHeight));
    FPicLabels[i]->setAlignment(alignment | Qt::AlignVCenter);
  }
  // Measured after the views and labels are placed, since their new geometry decides the extent.
  // The width is fixed, while the height is only a minimum, so the panel can grow with the
  // chooser.
  const QSize extent = panel_extent(*FPicturePanel, geometry.Panel);
  FPicturePanel->setFixedWidth(extent.width());
  FPicturePanel->setMinimumHeight(extent.height());
}

void TOpenLumoraDialog::UpdateCaptions() {
  const QString preview = QString::fromStdString(LocalizedWord(kWordPreview));
  FPreviewButton->setToolTip(preview);
  FPreviewCheck->setText(preview);
  FPlayButton->setToolTip(QString::fromStdString(LocalizedWord(kWordAnimate)));
}

void TOpenLumoraDialog::RefillZoomList() {
  FZoomCombo->clear();
  FZoomCombo->addItem(QString::fromStdString(LocalizedWord(kWordFit)), 0);
  // The second argument is kept as the item's data, so the number can be read back without parsing
  // the text: 25 is shown as "25%" and stored as 25.
  for (const int value : kZoomValues) FZoomCombo->addItem(QStringLiteral("%1%").arg(value), value);
  FZoomCombo->setCurrentIndex(0);
}

// The global settings are read on each call, and DoShow calls this, so changes made between two
// runs take effect. FPreviewBorderStyle affects the single view only; the strip follows the global
// style.
void TOpenLumoraDialog::ApplyBorderStyle() {
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  const TLMBackgroundStyle style = background_style_of(FPreviewBorderStyle);
  FLumoraView->SetBackgroundStyle(style);
  FLumoraView->SetBorderStyle(frames_picture(style) ? TBorderStyle::bsNone : TBorderStyle::bsSingle);
  FLumoraView->SetBackground(settings.DialogBackgroundColor);
  FLumoraMView->SetBackground(settings.DialogBackgroundColor);
  FLumoraMView->SetBackgroundStyle(settings.DialogBackgroundStyle);
}

void TOpenLumoraDialog::SetStripThumbnails(int width, int height, int border) {
  FLumoraMView->SetThumbWidth(width);
  FLumoraMView->SetThumbHeight(height);
  FLumoraMView->SetHorizBorder(border);
  FLumoraMView->SetVertBorder(border);
}

// ---- properties --------------------------------------------------------------------------------------

std::string TOpenLumoraDialog::FileName() const { return IsShown() ? Handle()->CurrentPath() : FFileName; }

// While the chooser is on screen this is its live choice; otherwise it is the stored index, which
// DoExecute sets at the start and again after a confirmed run.
int TOpenLumoraDialog::FilterIndex() const { return IsShown() ? Handle()->FilterIndex() : FFilterIndex; }

// Switching this on also switches FShowAllFrames on; switching it off leaves FShowAllFrames as it
// is.
void TOpenLumoraDialog::SetAlwaysAnimate(bool value) {
  FAlwaysAnimate = value;
  if (value) FShowAllFrames = true;
}

void TOpenLumoraDialog::SetPreviewBorderStyle(TLMDBorderStyle value) {
  FPreviewBorderStyle = value;
  ApplyBorderStyle();
}

TResampleFilter TOpenLumoraDialog::ZoomFilter() const { return FLumoraView->ZoomFilter(); }

// The strip takes the filter both for displaying and for resampling its thumbnails, in step with
// the single view, whose value the getter returns.
void TOpenLumoraDialog::SetZoomFilter(TResampleFilter value) {
  FLumoraView->SetZoomFilter(value);
  FLumoraMView->SetThumbnailDisplayFilter(value);
  FLumoraMView->SetThumbnailResampleFilter(value);
}

void TOpenLumoraDialog::SetPreviewSize(TLMPreviewSize value) {
  if (value == FPreviewSize) return;
  FPreviewSize = value;
  ApplyPreviewSize();
}

void TOpenLumoraDialog::SetCtl3D(bool value) {
  TLMCommonDialog::SetCtl3D(value);
  FLumoraView->SetCtl3D(value);
  FLumoraMView->SetCtl3D(value);
}

std::string TOpenLumoraDialog::BuildAutoFilter(TIOFormatId fileType) const {
  // The qualification is needed: inside the class the member of the same name hides the free
  // function.
  return lumora::BuildAutoFilter(fileType, FShowFormats);
}

// ---- running the chooser -------------------------------------------------------------------------------

bool TOpenLumoraDialog::Execute() {
  // Called before the try block: if this handler throws, OnDestroyCustomControls is not called and
  // no chooser has been made yet.
  if (OnCreateCustomControls) OnCreateCustomControls(*this);
  bool chosen = false;
  try {
    UpdateCaptions();
    FPreviewCheck->show();
    if (FAutoSetFilter) FFilter = BuildAutoFilter(FAutoSetFilterFileType);
    chosen = DoExecute();
  } catch (...) {
    FinishExecute();
    throw;
  }
  FinishExecute();
  return chosen;
}

// The handler runs while the chooser still exists, so it can use Handle(). The chooser is
// destroyed on both paths, even when the handler throws.
void TOpenLumoraDialog::FinishExecute() {
  try {
    if (OnDestroyCustomControls) OnDestroyCustomControls(*this);
  } catch (...) {
    DestroyChooser();
    throw;
  }
  DestroyChooser();
}

bool TOpenLumoraDialog::DoExecute() {
  FPlayButton->setVisible(!FAlwaysAnimate);
  FFiles.clear();
  FFilterIndex = FCurrentFilterIndex = InitialFilterIndex(FFilter, FFileName, FFilterDefault);

  TLMFileChooser& chooser = CreateChooser();
  SetUpChooser(chooser);
  // After a cancel FFiles stays empty and FFilterIndex keeps the initial index set above.
  if (!TaskModalDialog(chooser)) return false;
  // Taken again because WndProc empties FFiles after asking dnFileOK. This must precede the
  // extension test, which reads FFileName: "a.png" with "jpg" in use sets ofExtensionDifferent.
  TakeNames(chooser.ChosenNames());
  FOptions.Set(TOpenOption::ofExtensionDifferent, ExtensionDiffers(FFileName, FDefaultExtInUse));
  FFilterIndex = chooser.FilterIndex();
  return true;
}

// Runs before the chooser's first show, so none of these calls is reported to WndProc.
// FCurrentFilterIndex must already be set.
void TOpenLumoraDialog::SetUpChooser(TLMFileChooser& chooser) {
  if (!FTitle.empty()) chooser.setWindowTitle(QString::fromStdString(FTitle));
  chooser.SetFilter(FFilter, FCurrentFilterIndex);
  if (!FInitialDir.empty()) chooser.setDirectory(QString::fromStdString(NormalizedInitialDir(FInitialDir)));
  // Selected after the folder is set, so that a relative name is looked up there; a full path
  // moves the chooser to its own folder.
  if (!FFileName.empty()) chooser.selectFile(QString::fromStdString(FFileName));
  // Multiple selection implies existing files, whatever ofFileMustExist says. For a single name
  // without that option, AnyFile also accepts a typed name that does not exist.
  if (FOptions.Contains(TOpenOption::ofAllowMultiSelect)) {
    chooser.setFileMode(QFileDialog::ExistingFiles);
  } else {
    chooser.setFileMode(FOptions.Contains(TOpenOption::ofFileMustExist) ? QFileDialog::ExistingFile
                                                                         : QFileDialog::AnyFile);
  }
  chooser.setOption(QFileDialog::DontResolveSymlinks, FOptions.Contains(TOpenOption::ofNoDereferenceLinks));
  if (FOptions.Contains(TOpenOption::ofForceShowHidden)) chooser.setFilter(chooser.filter() | QDir::Hidden);
  FDefaultExtInUse =
      FDefaultExt.empty() ? DefaultExtensionOfPatterns(FilterPatterns(FFilter, FCurrentFilterIndex)) : FDefaultExt;
}

// FFiles is filled only for multiple selection, while FFileName takes the first name in either
// case and becomes empty when there are none.
void TOpenLumoraDialog::TakeNames(const std::vector<std::string>& names) {
  if (FOptions.Contains(TOpenOption::ofAllowMultiSelect)) FFiles = names;
  FFileName = names.empty() ? std::string() : names.front();
}

bool TOpenLumoraDialog::WndProc(TLMDialogNotification notification) {
  switch (notification) {
    case TLMDialogNotification::dnInitDone:
      DoShow();
      break;
    case TLMDialogNotification::dnSelChange:
      DoSelectionChange();
      break;
    case TLMDialogNotification::dnFolderChange:
      DoFolderChange();
      break;
    case TLMDialogNotification::dnFileOK: {
      // The names are stored before the question so that an OnCanClose handler can inspect them.
      // FFiles is emptied again whatever the answer.
      TakeNames(Handle()->ChosenNames());
      const bool canClose = DoCanClose();
      FFiles.clear();
      return canClose;
    }
    case TLMDialogNotification::dnTypeChange: {
      const int index = Handle()->FilterIndex();
      FDefaultExtInUse = DefaultExtensionOfPatterns(FilterPatterns(FFilter, index));
      // Choosing the current entry again raises no OnTypeChange. The index is stored before the
      // event, so a handler sees the new state.
      if (index != FCurrentFilterIndex) {
        FCurrentFilterIndex = index;
        DoTypeChange();
      }
      break;
    }
  }
  return true;
}

void TOpenLumoraDialog::DoShow() {
  // Without the extended dialog the information panel is not attached and stays hidden and
  // parentless.
  Handle()->AttachPanels(FPicturePanel.get(), ExtendedDialog() ? FInfoPanel.get() : nullptr);
  RefillZoomList();
  FLumoraView->SetCenter(true);
  FPlayButton->setChecked(false);
  FPlayButton->setEnabled(false);
  FLumoraMView->SetPlaying(false);
  for (QLabel* label : FPicLabels) label->setVisible(ExtendedDialog());
  FZoomCombo->setVisible(ExtendedDialog());
  ApplyBorderStyle();
  // Comes last because the base centres the chooser, which needs its final size with the panels,
  // and raises OnShow, whose handlers should find the controls reset.
  TLMCommonDialog::DoShow();
}

void TOpenLumoraDialog::DoClose() {
  // The base goes first, so its close handling runs while the views still hold the preview.
  // Playing stops before the strip is emptied.
  TLMCommonDialog::DoClose();
  FLumoraMView->SetPlaying(false);
  FLumoraMView->Clear();
  FLumoraView->Blank();
  QToolTip::hideText();
}

bool TOpenLumoraDialog::DoCanClose() {
  // Starts as true, so the choice is accepted without a handler or when the handler leaves the
  // value alone.
  bool canClose = true;
  if (OnCanClose) OnCanClose(*this, canClose);
  return canClose;
}

void TOpenLumoraDialog::DoFolderChange() {
  if (OnFolderChange) OnFolderChange(*this);
}

void TOpenLumoraDialog::DoTypeChange() {
  if (OnTypeChange) OnTypeChange(*this);
}

}  // namespace lumora
