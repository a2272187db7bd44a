// The base of the library's file dialogs.
#include "dialogs/lmcommondialog.h"

#include <QApplication>
#include <QWidget>
#include <cfenv>
#include <utility>

#include "image/lmsettings.h"

namespace lumora {

namespace {

// Masks every floating-point exception while it lives and restores the previous environment when
// it goes: the chooser runs code (styles, image plug-ins) that was not written for trapping.
class TLMFPExceptionsDisabler {
public:
  // feholdexcept also clears the status flags, so flags raised while the object lives are lost
  // when the saved environment is set again.
  TLMFPExceptionsDisabler() { std::feholdexcept(&FSaved); }
  TLMFPExceptionsDisabler(const TLMFPExceptionsDisabler&) = delete;
  TLMFPExceptionsDisabler& operator=(const TLMFPExceptionsDisabler&) = delete;
  ~TLMFPExceptionsDisabler() { std::fesetenv(&FSaved); }

private:
  std::fenv_t FSaved;
};

// Gives the active window and the focus back when the chooser is over, however it ended.
class TLMFocusKeeper {
public:
  TLMFocusKeeper() : FActive(QApplication::activeWindow()), FFocus(QApplication::focusWidget()) {}
  TLMFocusKeeper(const TLMFocusKeeper&) = delete;
  TLMFocusKeeper& operator=(const TLMFocusKeeper&) = delete;
  ~TLMFocusKeeper() {
    if (FActive) FActive->activateWindow();
    if (FFocus) FFocus->setFocus();
  }

private:
  // A QPointer turns null when its widget is destroyed, so the destructor skips a window or
  // control that went away during the run.
  QPointer<QWidget> FActive;
  QPointer<QWidget> FFocus;
};

}  // namespace

TLMCommonDialog::TLMCommonDialog(QWidget* owner) : FOwner(owner) {}

TLMCommonDialog::~TLMCommonDialog() = default;

bool TLMCommonDialog::IsShown() const { return FChooser && FChooser->isVisible(); }

TLMFileChooser& TLMCommonDialog::CreateChooser() {
  // The callback captures this and ends in the virtual WndProc, so a derived class has to destroy
  // the chooser in its own destructor, while its override still exists.
  FChooser = std::make_unique<TLMFileChooser>(FOwner ? FOwner.data() : QApplication::activeWindow(),
                                              [this](TLMDialogNotification notification) {
                                                return Dispatch(notification);
                                              });
  FChooser->SetPlacesBarVisible(FShowPlacesBar);
  FChooser->SetFileView(FFileView);
  return *FChooser;
}

void TLMCommonDialog::DestroyChooser() { FChooser.reset(); }

bool TLMCommonDialog::Dispatch(TLMDialogNotification notification) {
  try {
    return WndProc(notification);
  } catch (...) {
    KeepFailure(std::current_exception());
    // KeepFailure has already rejected the chooser; answering false also stops a pending dnFileOK
    // from accepting it afterwards.
    return false;
  }
}

void TLMCommonDialog::RunGuarded(const std::function<void()>& action) {
  if (!IsShown()) {
    action();
    return;
  }
  try {
    action();
  } catch (...) {
    KeepFailure(std::current_exception());
  }
}

void TLMCommonDialog::KeepFailure(std::exception_ptr failure) {
  if (!FHandlerFailure) FHandlerFailure = std::move(failure);
  if (FChooser) FChooser->reject();
}

bool TLMCommonDialog::TaskModalDialog(TLMFileChooser& chooser) {
  // Clears a failure left from an earlier run, which would otherwise be raised after this one.
  FHandlerFailure = nullptr;
  bool accepted = false;
  {
    // Destruction runs in reverse order, so the floating-point environment is back before the
    // focus moves. DoClose is inside the block and therefore runs masked too.
    const TLMFocusKeeper focus;
    const TLMFPExceptionsDisabler masked;
    chooser.setWindowModality(Qt::ApplicationModal);
    accepted = chooser.exec() == QDialog::Accepted;
    DoClose();
  }
  // This stands outside the block so that both guards have done their work before the exception
  // leaves; exchange empties the member first.
  if (FHandlerFailure) std::rethrow_exception(std::exchange(FHandlerFailure, nullptr));
  return accepted;
}

bool TLMCommonDialog::WndProc(TLMDialogNotification notification) {
  if (notification == TLMDialogNotification::dnInitDone) DoShow();
  return true;
}

void TLMCommonDialog::DoClose() {
  if (OnClose) OnClose(*this);
}

void TLMCommonDialog::DoShow() {
  // Centred before OnShow, so a handler that moves the chooser has the last word.
  CenterWindow(static_cast<QWidget*>(FChooser.get()));
  if (OnShow) OnShow(*this);
}

}  // namespace lumora
