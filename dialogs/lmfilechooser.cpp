// The file chooser of the open dialogs.
#include "dialogs/lmfilechooser.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "dialogs/lmautofilter.h"

namespace lumora {

namespace {

// The chooser's own widgets, by the object names Qt gives them.
constexpr const char* kFileTypeCombo = "fileTypeCombo";
constexpr const char* kFileNameEdit = "fileNameEdit";
constexpr const char* kFileList = "listView";
constexpr const char* kDetailList = "treeView";
// Characters the type list is wide enough for; longer descriptions are cut at the end.
constexpr int kFileTypeCharacters = 36;
constexpr const char* kPlacesBar = "sidebar";

// "JPEG Image (*.jpg;*.jpeg)" with "*.jpg;*.jpeg" becomes Qt's "JPEG Image (*.jpg;*.jpeg) (*.jpg *.jpeg)":
// Qt takes the last parenthesised group as the patterns and shows the text before it. "*.*" means
// every file, which Qt writes "*" (its "*.*" wants a dot in the name).
QString qt_name_filter(const TLMFilterEntry& entry) {
  // Skipping empty parts keeps a stray ";" from becoming an empty pattern.
  QStringList patterns = QString::fromStdString(entry.Patterns).split(u';', Qt::SkipEmptyParts);
  for (QString& pattern : patterns)
    if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
  return QString::fromStdString(entry.Description) + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

std::vector<std::string> to_strings(const QStringList& list) {
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(list.size()));
  for (const QString& item : list) result.push_back(item.toStdString());
  return result;
}

}  // namespace

TLMFileChooser::TLMFileChooser(QWidget* parent, TNotifyProc notify) : QFileDialog(parent), FNotify(std::move(notify)) {
  setOption(QFileDialog::DontUseNativeDialog);
  setOption(QFileDialog::HideNameFilterDetails);
  setAcceptMode(QFileDialog::AcceptOpen);
  FGrid = qobject_cast<QGridLayout*>(layout());
  FStandardRows = FGrid->rowCount();
  FStandardColumns = FGrid->columnCount();
  FitStandardControls();

  if (const auto* list = findChild<QListView*>(kFileList))
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { QueueSelectionChange(); });
  connect(this, &QFileDialog::currentChanged, this, [this] { QueueSelectionChange(); });
  connect(this, &QFileDialog::directoryEntered, this, [this] { Notify(TLMDialogNotification::dnFolderChange); });
  connect(this, &QFileDialog::filterSelected, this, [this] { Notify(TLMDialogNotification::dnTypeChange); });
}

TLMFileChooser::~TLMFileChooser() { DetachPanels(); }

void TLMFileChooser::FitStandardControls() {
  // The library's filter descriptions list their patterns ("Common Graphic Files (*.tif;*.gif;...)"):
  // a type list as wide as its longest entry would make the chooser wider than any screen.
  if (auto* types = findChild<QComboBox*>(kFileTypeCombo)) {
    types->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    types->setMinimumContentsLength(kFileTypeCharacters);
  }
  // The name takes what the other columns leave; size, type and date are never cut short.
  if (auto* details = findChild<QTreeView*>(kDetailList)) {
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    for (int column = 0; column < header->count(); ++column)
      header->setSectionResizeMode(column, column == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
  }
}

void TLMFileChooser::SetFilter(std::string_view filter, int index) {
  QStringList names;
  for (const TLMFilterEntry& entry : FilterEntries(filter)) names.push_back(qt_name_filter(entry));
  setNameFilters(names);
  // Entries count from 1 and the list from 0. An index outside the filter leaves the choice to Qt.
  if (index >= 1 && index <= names.size()) selectNameFilter(names[index - 1]);
}

int TLMFileChooser::FilterIndex() const {
  const auto* types = findChild<QComboBox*>(kFileTypeCombo);
  // A combo box without a current entry answers -1, which becomes 0 as well.
  return types ? types->currentIndex() + 1 : 0;
}

void TLMFileChooser::AttachPanels(QWidget* right, QWidget* below) {
  DetachPanels();
  if (right) {
    FGrid->addWidget(right, 0, FStandardColumns, FStandardRows, 1);
    right->show();
  }
  if (below) {
    FGrid->addWidget(below, FStandardRows, 0, 1, FStandardColumns);
    below->show();
  }
  FRightPanel = right;
  FBelowPanel = below;
  FGrid->activate();
  // Grown to show the panels, but not past the screen (placing it fits it with its frame).
  QSize wanted = size().expandedTo(sizeHint());
  if (const QScreen* shown = screen()) wanted = wanted.boundedTo(shown->availableGeometry().size());
  resize(wanted.expandedTo(minimumSizeHint()));
}

void TLMFileChooser::DetachPanels() {
  for (QWidget* panel : {FRightPanel, FBelowPanel}) {
    if (!panel) continue;
    FGrid->removeWidget(panel);
    panel->hide();
    // Without this the panel would remain a child of the chooser, and Qt would delete it together
    // with the chooser although the caller owns it.
    panel->setParent(nullptr);
  }
  FRightPanel = FBelowPanel = nullptr;
}

std::string TLMFileChooser::CurrentPath() const {
  const QStringList names = selectedFiles();
  return names.isEmpty() ? Folder() : names.first().toStdString();
}

std::string TLMFileChooser::Folder() const { return directory().absolutePath().toStdString(); }

std::string TLMFileChooser::FileNameBoxText() const {
  const auto* box = findChild<QLineEdit*>(kFileNameEdit);
  return box ? box->text().toStdString() : std::string();
}

std::vector<std::string> TLMFileChooser::ChosenNames() const { return to_strings(selectedFiles()); }

void TLMFileChooser::SetPlacesBarVisible(bool visible) {
  if (auto* places = findChild<QWidget*>(kPlacesBar)) places->setVisible(visible);
}

void TLMFileChooser::SetFileView(TLMCommonDialogView view) {
  if (view == TLMCommonDialogView::lmdvList) setViewMode(QFileDialog::List);
  if (view == TLMCommonDialogView::lmdvDetails) setViewMode(QFileDialog::Detail);
}

bool TLMFileChooser::ChoosesFiles(const QStringList& names) const {
  // A single folder is something to enter, not a choice. In the two existing-file modes one
  // missing name makes the answer false, so accept() goes straight to Qt, which reports the
  // missing file itself.
  if (names.isEmpty() || (names.size() == 1 && QFileInfo(names.first()).isDir())) return false;
  const bool mustExist = fileMode() == QFileDialog::ExistingFile || fileMode() == QFileDialog::ExistingFiles;
  return !mustExist || std::ranges::all_of(names, [](const QString& name) { return QFileInfo::exists(name); });
}

void TLMFileChooser::accept() {
  // The order of the tests matters: the caller is asked only about real files, and a refusal
  // returns before the base class can close the dialog.
  if (FShown && ChoosesFiles(selectedFiles()) && !FNotify(TLMDialogNotification::dnFileOK)) return;
  QFileDialog::accept();
}

void TLMFileChooser::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  if (FShown) return;
  // Set before the notification, so that changes the dnInitDone handler causes are already
  // reported. A later show event of the same chooser does not report dnInitDone again.
  FShown = true;
  FNotify(TLMDialogNotification::dnInitDone);
}

void TLMFileChooser::Notify(TLMDialogNotification notification) {
  if (FShown) FNotify(notification);
}

void TLMFileChooser::QueueSelectionChange() {
  // The first change of a burst starts a zero timer and the rest return here, so one report
  // follows once control is back in the event loop.
  if (FSelectionPending) return;
  FSelectionPending = true;
  QTimer::singleShot(0, this, [this] {
    // Reset before notifying, so that a selection change made by the handler queues a report of
    // its own.
    FSelectionPending = false;
    Notify(TLMDialogNotification::dnSelChange);
  });
}

}  // namespace lumora
