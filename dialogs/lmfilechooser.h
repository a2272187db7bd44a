// TLMFileChooser, the file chooser that the library's open dialogs run: Qt's own (non-native) file
// dialog, grown by two panels of the caller, one to the right of the standard controls and one
// below them, and reporting to the caller through one notification procedure: ready to show,
// selection changed, folder changed, file type changed, and the final choice, which the caller
// may refuse to keep the chooser open.
//
// Notifications arrive on the main thread from the chooser's event loop, and only from its first
// show on (setting it up reports nothing). Qt changes the selection and the current item of the
// file list separately; the changes of one event are reported as one selection change, after it.
// Filters are written in the library's form ("description|patterns|...", patterns joined by ";",
// entries counted from 1); the list shows the descriptions only.
#pragma once

#include <QFileDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/lmdialogtypes.h"

class QGridLayout;

namespace lumora {

enum class TLMDialogNotification : std::uint8_t {
  dnInitDone,      // the chooser is about to appear
  dnSelChange,     // the selection in the file list changed
  dnFolderChange,  // another folder is shown
  dnFileOK,        // the user chose; answering false keeps the chooser open
  dnTypeChange,    // another filter entry was chosen
};

class TLMFileChooser : public QFileDialog {
public:
  using TNotifyProc = std::function<bool(TLMDialogNotification notification)>;

  TLMFileChooser(QWidget* parent, TNotifyProc notify);
  // Detaches the panels first: they belong to the caller and outlive the chooser.
  ~TLMFileChooser() override;

  // The filter entries, with entry `index` chosen.
  void SetFilter(std::string_view filter, int index);
  // The entry chosen now, from 1; 0 without a filter.
  int FilterIndex() const;

  // Parents the panels to the chooser beside and below the standard controls (either may be null);
  // DetachPanels hands them back hidden and without a parent.
  void AttachPanels(QWidget* right, QWidget* below);
  void DetachPanels();

  // What Open would choose now: the first selected or typed name, else the folder shown.
  std::string CurrentPath() const;
  std::string Folder() const;
  std::string FileNameBoxText() const;
  // Every chosen name, absolute.
  std::vector<std::string> ChosenNames() const;

  void SetPlacesBarVisible(bool visible);
  // The list and detail views map onto the chooser's own modes; the icon and tile views have no
  // counterpart and leave the mode as it is.
  void SetFileView(TLMCommonDialogView view);

  // Asks dnFileOK before a choice of files closes the chooser. Entering a folder and the chooser's
  // own refusals (a missing file) happen without asking.
  void accept() override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  // The standard controls sized for the library's long filter entries and for reading the file
  // list's details.
  void FitStandardControls();
  void Notify(TLMDialogNotification notification);
  void QueueSelectionChange();
  bool ChoosesFiles(const QStringList& names) const;

  TNotifyProc FNotify;
  QGridLayout* FGrid;
  int FStandardRows, FStandardColumns;
  QWidget* FRightPanel = nullptr;
  QWidget* FBelowPanel = nullptr;
  bool FShown = false;
  bool FSelectionPending = false;
};

}  // namespace lumora
