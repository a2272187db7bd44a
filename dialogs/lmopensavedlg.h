// TOpenLumoraDialog, the open-image dialog: a TLMCommonDialog whose chooser shows, to the right of
// the standard controls, a zoomable preview of the selected file (or a strip of its frames when it
// holds several, which can be played) with three information lines, and below them a "Preview"
// check box that turns the loading of pixels on and off. A button opens the picture at full size
// in a window of its own. With AutoSetFilter the file-type filter comes from the format registry.
//
// The dialog's controls are made once, in the constructor, and belong to the dialog: between two
// runs they are hidden and without a parent; Execute attaches the two panels to that run's chooser
// and takes them back at the end. Positions are design pixels at 96 dots per inch scaled to the
// screen (GlobalSettings().ScreenDpiY). The preview state (frame count, file size, whether the
// picture is loaded at full size) belongs to the current selection and is replaced at each change.
// A file that cannot be previewed (no file, a folder, an unknown format, damaged data, a failing
// OnPreviewFile handler) only empties the information lines: the dialog stays usable.
// Main thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/lmcommondialog.h"
#include "dialogs/lmdialogtypes.h"
#include "image/lmtypes.h"
#include "io/lmformats.h"
#include "io/lmioparams.h"
#include "views/lmmview.h"
#include "views/lmmviewtypes.h"
#include "views/lumoraview.h"

namespace lumora {

// The choices of an open dialog, in their documented order. On this chooser ofAllowMultiSelect,
// ofFileMustExist, ofNoDereferenceLinks and ofForceShowHidden act; Execute sets
// ofExtensionDifferent; ofReadOnly comes back as it was given (the chooser has no read-only box);
// the others are kept only.
enum class TOpenOption : std::uint8_t {
  ofReadOnly,
  ofOverwritePrompt,
  ofHideReadOnly,
  ofNoChangeDir,
  ofShowHelp,
  ofNoValidate,
  ofAllowMultiSelect,
  ofExtensionDifferent,
  ofPathMustExist,
  ofFileMustExist,
  ofCreatePrompt,
  ofShareAware,
  ofNoReadOnlyReturn,
  ofNoTestFileCreate,
  ofNoNetworkButton,
  ofNoLongNames,
  ofOldStyleDialog,
  ofNoDereferenceLinks,
  ofEnableIncludeNotify,
  ofEnableSizing,
  ofDontAddToRecent,
  ofForceShowHidden,
};
static_assert(static_cast<int>(TOpenOption::ofForceShowHidden) == 21);
using TOpenOptions = TLMFlagSet<TOpenOption>;

class TOpenLumoraDialog;

using TLMOpenDialogEvent = std::function<void(TOpenLumoraDialog& sender)>;
using TLMCloseQueryEvent = std::function<void(TOpenLumoraDialog& sender, bool& canClose)>;
// Loads the file into viewer (the single-image view or the frame strip) instead of the built-in
// preview load; paramsOnly: only the parameters are wanted (the "Preview" box is cleared).
using TLMFileDlgPreviewEvent =
    std::function<void(TOpenLumoraDialog& sender, TLMView& viewer, const std::string& fileName, bool paramsOnly)>;

class TOpenLumoraDialog : public TLMCommonDialog {
public:
  // Thumbnail settings of the frame strip while it shows all frames.
  static constexpr int kStripThumbWidth = 175;
  static constexpr int kStripThumbHeight = 189;
  static constexpr int kStripBorder = 4;

  explicit TOpenLumoraDialog(QWidget* owner = nullptr);
  ~TOpenLumoraDialog() override;

  // Runs the chooser. True when the user chose a file and confirmed it: FileName (and Files after
  // a multi-selection), FilterIndex and the ofExtensionDifferent member of Options describe it.
  bool Execute() override;

  // ---- published properties ----------------------------------------------------------------------
  const std::string& DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const std::string& value) { FDefaultExt = value; }
  // While the chooser is on screen: what Open would choose now.
  std::string FileName() const;
  void SetFileName(const std::string& value) { FFileName = value; }
  // The names of a multi-selection, absolute, after Execute (and while OnCanClose runs).
  const std::vector<std::string>& Files() const { return FFiles; }
  const std::string& Filter() const { return FFilter; }
  void SetFilter(const std::string& value) { FFilter = value; }
  // From 1; while the chooser is on screen, the entry chosen now.
  int FilterIndex() const;
  void SetFilterIndex(int value) { FFilterIndex = value; }
  // A format id whose entry is preselected when positive.
  TIOFormatId FilterDefault() const { return FFilterDefault; }
  void SetFilterDefault(TIOFormatId value) { FFilterDefault = value; }
  const std::string& InitialDir() const { return FInitialDir; }
  void SetInitialDir(const std::string& value) { FInitialDir = value; }
  TOpenOptions Options() const { return FOptions; }
  void SetOptions(TOpenOptions value) { FOptions = value; }
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& value) { FTitle = value; }
  // Build Filter from the registry at each Execute.
  bool AutoSetFilter() const { return FAutoSetFilter; }
  void SetAutoSetFilter(bool value) { FAutoSetFilter = value; }
  // A format id: when it is listed, the filter shows only its entry and the two "all" entries.
  TIOFormatId AutoSetFilterFileType() const { return FAutoSetFilterFileType; }
  void SetAutoSetFilterFileType(TIOFormatId value) { FAutoSetFilterFileType = value; }
  // Play animations at once; true also sets ShowAllFrames.
  bool AlwaysAnimate() const { return FAlwaysAnimate; }
  void SetAlwaysAnimate(bool value);
  TLMDBorderStyle PreviewBorderStyle() const { return FPreviewBorderStyle; }
  void SetPreviewBorderStyle(TLMDBorderStyle value);
  bool AutoAdjustDPI() const { return FAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool value) { FAutoAdjustDPI = value; }
  // A reduced preview may use the thumbnail embedded in the file.
  bool GetExifThumbnail() const { return FGetExifThumbnail; }
  void SetGetExifThumbnail(bool value) { FGetExifThumbnail = value; }
  bool FilteredAdjustDPI() const { return FFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool value) { FFilteredAdjustDPI = value; }
  // The single view's zoom filter; setting it also sets the frame strip's display and resampling filters.
  TResampleFilter ZoomFilter() const;
  void SetZoomFilter(TResampleFilter value);
  bool ShowAllFrames() const { return FShowAllFrames; }
  void SetShowAllFrames(bool value) { FShowAllFrames = value; }
  TLMShowFormats ShowFormats() const { return FShowFormats; }
  void SetShowFormats(TLMShowFormats value) { FShowFormats = value; }
  TLMPreviewSize PreviewSize() const { return FPreviewSize; }
  void SetPreviewSize(TLMPreviewSize value);
  void SetCtl3D(bool value) override;

  // ---- events ------------------------------------------------------------------------------------
  TLMCloseQueryEvent OnCanClose;  // Open was pressed; clearing canClose keeps the chooser open
  TLMOpenDialogEvent OnFolderChange;
  TLMOpenDialogEvent OnSelectionChange;  // after the preview was updated
  TLMOpenDialogEvent OnTypeChange;
  TLMOpenDialogEvent OnCreateCustomControls;   // first thing in Execute
  TLMOpenDialogEvent OnDestroyCustomControls;  // last thing in Execute, also after a failure
  TLMFileDlgPreviewEvent OnPreviewFile;

  // ---- the filter ----------------------------------------------------------------------------------
  // The registry's filter for the current ShowFormats (see dialogs/lmautofilter.h).
  std::string BuildAutoFilter(TIOFormatId fileType) const;

  // ---- the preview ---------------------------------------------------------------------------------
  // Previews the current path (the pixels only with loadImage; at full resolution with fullSize).
  // False, with nothing shown, when the path names no file or the file cannot be read.
  bool LoadPreview(bool loadImage, bool fullSize);
  // The zoom list changed: fit, or zoom in per cent after reloading at full size when needed.
  virtual void ApplyZoom();
  // The picture at full size in a window of its own, shown modally.
  void ShowFullPreview();
  // Frames of the previewed file, and whether the single view holds it at full resolution.
  int FrameCount() const { return FFrameCount; }
  bool FullSizeLoaded() const { return FFullSizeLoaded; }

  // ---- the controls (for customisation; they keep the names below as object names) ---------------
  QFrame& InfoPanel() { return *FInfoPanel; }        // "InfoPanel": below the standard controls
  QFrame& PicturePanel() { return *FPicturePanel; }  // "PicturePanel": right of them
  QLabel& InfoLabel(int index) { return *FInfoLabels.at(static_cast<std::size_t>(index)); }  // 0, 1
  QLabel& PicLabel(int index) { return *FPicLabels.at(static_cast<std::size_t>(index)); }    // 0 .. 2
  QCheckBox& PreviewCheck() { return *FPreviewCheck; }
  QComboBox& ZoomCombo() { return *FZoomCombo; }
  QToolButton& PreviewButton() { return *FPreviewButton; }
  QToolButton& PlayButton() { return *FPlayButton; }
  TLumoraView& LumoraView() { return *FLumoraView; }
  TLumoraMView& LumoraMView() { return *FLumoraMView; }
  QProgressBar& ProgressBar() { return *FProgressBar; }

protected:
  bool WndProc(TLMDialogNotification notification) override;
  void DoClose() override;
  void DoShow() override;
  virtual bool DoCanClose();
  virtual void DoSelectionChange();
  virtual void DoFolderChange();
  virtual void DoTypeChange();

private:
  // Construction and layout (lmopensavedlg.cpp).
  void CreateControls();
  void CreateInfoPanel();
  void CreatePicturePanel();
  void CreateSingleView();
  void CreateFrameStrip();
  void ApplyPreviewSize();
  void UpdateCaptions();
  void RefillZoomList();
  void ApplyBorderStyle();
  // Execute's steps.
  bool DoExecute();
  void FinishExecute();
  void SetUpChooser(TLMFileChooser& chooser);
  void TakeNames(const std::vector<std::string>& names);

  // The preview (lmopensavedlgpreview.cpp).
  std::string PreviewPath() const;
  void ClearPreview();
  bool LoadParamsOnly(const std::string& path);
  bool LoadPixels(const std::string& path, bool fullSize);
  void LoadFrameStrip(const std::string& path, const std::string& extension);
  bool LoadSingleView(const std::string& path, bool fullSize);
  void ShowInfo(const TIOParams* params);
  void ShowFrameInfo(int frame);
  void ShowProgress(TLMView& view);
  void PreviewCheckClick();
  void PlayButtonClick();
  void SetStripThumbnails(int width, int height, int border);

  // Properties.
  std::string FDefaultExt;
  std::string FDefaultExtInUse;  // DefaultExt, else that of the filter entry chosen
  std::string FFileName;
  std::vector<std::string> FFiles;
  std::string FFilter;
  int FFilterIndex = 1;
  int FCurrentFilterIndex = 1;  // while the chooser is on screen
  TIOFormatId FFilterDefault = -1;
  std::string FInitialDir;
  TOpenOptions FOptions{TOpenOption::ofHideReadOnly};
  std::string FTitle;
  bool FAutoSetFilter = true;
  TIOFormatId FAutoSetFilterFileType = -1;
  bool FAlwaysAnimate = false;
  TLMDBorderStyle FPreviewBorderStyle = TLMDBorderStyle::lmpsDefault;
  bool FAutoAdjustDPI = false;
  bool FGetExifThumbnail = false;
  bool FFilteredAdjustDPI = false;
  bool FShowAllFrames = true;
  TLMShowFormats FShowFormats = TLMShowFormats::lmsfImagesAndVideos;
  TLMPreviewSize FPreviewSize = TLMPreviewSize::lmspDefault;

  // Preview state of the current selection.
  std::uint64_t FFileSize = 0;
  int FFrameCount = 0;
  bool FFullSizeLoaded = false;
  bool FInSelectionChange = false;
  std::string FPreviewedPath;  // the file the frame strip shows

  // Controls. The two panels own every other control; they have no parent between two runs.
  std::unique_ptr<QFrame> FInfoPanel;
  std::unique_ptr<QFrame> FPicturePanel;
  std::array<QLabel*, 2> FInfoLabels{};
  QCheckBox* FPreviewCheck = nullptr;
  std::array<QLabel*, 3> FPicLabels{};
  QComboBox* FZoomCombo = nullptr;
  QToolButton* FPreviewButton = nullptr;
  QToolButton* FPlayButton = nullptr;
  TLumoraView* FLumoraView = nullptr;
  TLumoraMView* FLumoraMView = nullptr;
  QProgressBar* FProgressBar = nullptr;
};

}  // namespace lumora
