// TLMCommonDialog, the base of the library's file dialogs: a component (not a window) that, for
// one Execute, makes a file chooser (TLMFileChooser), runs it modally and hands the chooser's
// notifications to its WndProc. It publishes the settings every such dialog shares.
//
// Of the shared settings, ShowPlacesBar and the list and detail values of FileView act on the
// chooser; HelpContext and the icon and tile views have no counterpart in it and are kept only.
// Exceptions cannot cross Qt's event loop: one raised by a handler while the chooser runs closes
// the chooser (as a cancel) and is raised again from Execute once everything is restored.
#pragma once

#include <QPointer>
#include <exception>
#include <functional>
#include <memory>

#include "dialogs/lmdialogtypes.h"
#include "dialogs/lmfilechooser.h"

class QWidget;

namespace lumora {

class TLMCommonDialog {
public:
  using TNotifyEvent = std::function<void(TLMCommonDialog& sender)>;

  // owner: the window the chooser belongs to (none: the application's active window).
  explicit TLMCommonDialog(QWidget* owner = nullptr);
  TLMCommonDialog(const TLMCommonDialog&) = delete;
  TLMCommonDialog& operator=(const TLMCommonDialog&) = delete;
  virtual ~TLMCommonDialog();

  // ---- published properties ----------------------------------------------------------------------
  bool Ctl3D() const { return FCtl3D; }
  // The 3-D look of the controls the dialog adds to the chooser.
  virtual void SetCtl3D(bool value) { FCtl3D = value; }
  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int value) { FHelpContext = value; }
  bool ShowPlacesBar() const { return FShowPlacesBar; }
  void SetShowPlacesBar(bool value) { FShowPlacesBar = value; }
  TLMCommonDialogView FileView() const { return FFileView; }
  void SetFileView(TLMCommonDialogView value) { FFileView = value; }
  // False drops the panel below the standard controls and the preview's information lines.
  bool ExtendedDialog() const { return FExtendedDialog; }
  void SetExtendedDialog(bool value) { FExtendedDialog = value; }

  TNotifyEvent OnClose;  // the chooser window closed
  TNotifyEvent OnShow;   // the chooser window is ready

  // True when the user chose and confirmed.
  virtual bool Execute() = 0;

  // The chooser of the running Execute; null otherwise.
  TLMFileChooser* Handle() const { return FChooser.get(); }
  // The chooser is on screen.
  bool IsShown() const;
  QWidget* Owner() const { return FOwner; }

protected:
  // Makes this Execute's chooser (hidden, with the places bar and view mode set); its
  // notifications go to WndProc.
  TLMFileChooser& CreateChooser();
  // Frees the chooser (its panels are detached first).
  void DestroyChooser();
  // Runs a handler of the dialog's own controls. While the chooser is on screen an exception
  // closes it and is kept for TaskModalDialog to raise again; otherwise it passes through.
  void RunGuarded(const std::function<void()>& action);

  // Runs the chooser modally: the application's other windows are disabled and floating-point
  // exceptions masked meanwhile; the active window and the focus come back afterwards, also after a
  // failure. DoClose runs when the chooser has closed. True when the user confirmed a choice.
  virtual bool TaskModalDialog(TLMFileChooser& chooser);
  // One notification of the chooser; only the answer to dnFileOK counts (false keeps it open).
  virtual bool WndProc(TLMDialogNotification notification);
  virtual void DoClose();
  // Centres the chooser on the screen and raises OnShow.
  virtual void DoShow();

private:
  bool Dispatch(TLMDialogNotification notification);
  void KeepFailure(std::exception_ptr failure);

  QPointer<QWidget> FOwner;
  bool FCtl3D = false;
  int FHelpContext = 0;
  bool FShowPlacesBar = true;
  TLMCommonDialogView FFileView = TLMCommonDialogView::lmdvDefault;
  bool FExtendedDialog = true;
  std::unique_ptr<TLMFileChooser> FChooser;
  std::exception_ptr FHandlerFailure;  // the first exception a handler raised while the chooser ran
};

}  // namespace lumora
