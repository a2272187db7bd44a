// The browser window: its components with their design settings, the open dialog's filter, and
// the four handlers that bind the image table to the thumbnail grid.
#include "app/umain.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QMessageBox>

#include <array>
#include <string_view>
#include <utility>

#include "image/lmsettings.h"
#include "image/lmwords.h"
#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "platform/colors.h"
#include "platform/db/dberrors.h"
#include "platform/exceptions.h"
#include "tools/filldb/phototable.h"
#include "ui/toolkit.h"

namespace lumora {

namespace {

constexpr const char* kTableName = "IMAGES.DB";
// The storage engine's primary result code of a write to a file it may only read.
constexpr int kSqliteReadOnly = 8;

// Design places (left, top, width, height) in the client area and in the panel. They are the
// intent: the panel's row follows the fonts' real metrics, so a wider font moves the edit box
// right of its caption and a taller one makes the row taller, instead of clipping either.
constexpr QPoint kLabel1Place{12, 14};  // sized to its caption
constexpr QRect kEdit1Place{89, 10, 121, 21};
constexpr QRect kAppendPlace{568, 8, 91, 25};
// The button keeps its design distance from the window's right edge.
constexpr int kAppendRightMargin = TMainForm::kDesignWidth - (kAppendPlace.x() + kAppendPlace.width());
// Between the caption and its edit box (the design's own distance for text of Arial's widths),
// and at least between the edit box and the button when the window is narrow.
constexpr int kLabelGap = 3;
constexpr int kButtonGap = 12;
// The grid keeps room for at least one row of cells.
constexpr int kMinGridHeight = 190;

// The open dialog's entries: a description and its masks, separated by spaces.
struct TFilterEntry {
  std::string_view Description;
  std::string_view Masks;
};

constexpr std::string_view kCommonGraphicFiles = "Common Graphic Files";
constexpr std::array<TFilterEntry, 28> kFilterEntries = {{
    {kCommonGraphicFiles,
     "*.tif *.gif *.jpg *.pcx *.bmp *.ico *.cur *.png *.dcm *.wmf *.emf *.tga *.pxm *.wbmp *.jp2 *.j2k *.dcx "
     "*.crw *.psd *.lmv *.lyr *.all *.wdp *.avi *.mpg *.wmv"},
    {"All Files (*.*)", "*.*"},
    {"JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)", "*.jpg *.jpeg *.jpe *.jif"},
    {"TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)", "*.tif *.tiff *.fax *.g3n *.g3f *.xif"},
    {"CompuServe Bitmap (*.gif)", "*.gif"},
    {"PaintBrush (*.pcx)", "*.pcx"},
    {"Windows Bitmap (*.bmp;*.dib;*.rle)", "*.bmp *.dib *.rle"},
    {"Windows Icon (*.ico)", "*.ico"},
    {"Windows Cursor (*.cur)", "*.cur"},
    {"Portable Network Graphics (*.png)", "*.png"},
    {"DICOM Bitmap (*.dcm;*.dic;*.dicom;*.v2)", "*.dcm *.dic *.dicom *.v2"},
    {"Windows Metafile (*.wmf)", "*.wmf"},
    {"Enhanced Windows Metafile (*.emf)", "*.emf"},
    {"Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)", "*.tga *.targa *.vda *.icb *.vst *.pix"},
    {"Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)", "*.pxm *.ppm *.pgm *.pbm"},
    {"Wireless Bitmap (*.wbmp)", "*.wbmp"},
    {"JPEG2000 (*.jp2)", "*.jp2"},
    {"JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)", "*.j2k *.jpc *.j2c"},
    {"Multipage PCX (*.dcx)", "*.dcx"},
    {"Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2)",
     "*.crw *.cr2 *.nef *.raw *.pef *.raf *.x3f *.bay *.orf *.srf *.mrw *.dcr *.sr2"},
    {"Photoshop PSD (*.psd;*.psb)", "*.psd *.psb"},
    {"Vectorial objects (*.lmv)", "*.lmv"},
    {"Layers (*.lyr)", "*.lyr"},
    {"Layers and objects (*.all)", "*.all"},
    {"Microsoft HD Photo (*.wdp;*.hdp;*.jxr)", "*.wdp *.hdp *.jxr"},
    {"Video for Windows (*.avi)", "*.avi"},
    {"MPEG (*.mpeg;*.mpg)", "*.mpeg *.mpg"},
    {"Windows Media Video (*.wmv)", "*.wmv"},
}};

std::string joined_masks(std::string_view masks) {
  std::string joined(masks);
  std::ranges::replace(joined, ' ', ';');
  return joined;
}

// Descriptions and mask lists alternating, all separated by "|"; the first entry's description
// lists its own masks.
std::string image_file_filter() {
  std::string filter;
  for (const TFilterEntry& entry : kFilterEntries) {
    const std::string masks = joined_masks(entry.Masks);
    if (!filter.empty()) filter += '|';
    filter += entry.Description == kCommonGraphicFiles ? std::string(entry.Description) + " (" + masks + ")"
                                                       : std::string(entry.Description);
    filter += '|' + masks;
  }
  return filter;
}

}  // namespace

void UseProgramSettings() {
  TLMLumoraGlobalSettings& settings = GlobalSettings();
  settings.ApplyColorProfiles = true;
  settings.IOParamDefaults.EnableAdjustOrientation = true;
}

TMainForm::TMainForm(std::string databaseFolder, QWidget* parent)
    : QWidget(parent),
      Panel1(this),
      Label1(&Panel1),
      Edit1(&Panel1),
      btnAppend(&Panel1),
      LumoraMView1(this),
      dlgOpenImage(this),
      FDatabaseFolder(std::move(databaseFolder)) {
  DesignComponents();
  ConnectHandlers();
  // Shown once the event loop runs, over the window rather than before it.
  try {
    FormCreate();
  } catch (const std::exception& error) {
    if (!Table1.Active()) DisableForUnusableTable(error.what());
    ShowExceptionLater(error);
  }
}

TMainForm::~TMainForm() = default;

// ---- design ------------------------------------------------------------------------------------------

void TMainForm::DesignComponents() {
  setWindowTitle(kCaption);
  resize(kDesignWidth, kDesignHeight);
  // Where Tahoma is missing, a sans of Arial's widths keeps the captions within their design
  // places; the usual default (DejaVu Sans) is a tenth wider and the label would run under the edit.
  QFont font;
  font.setFamilies({"Tahoma", "Liberation Sans", "Arimo", "Nimbus Sans", "Arial"});
  font.setPixelSize(11);
  setFont(font);
  setBackgroundRole(QPalette::Button);  // the button face
  setAutoFillBackground(true);

  Panel1.setFrameShape(QFrame::NoFrame);
  Label1.setText("Filter by Name:");
  btnAppend.setText("Append Image");

  LumoraMView1.SetBackground(clBtnFace);
  LumoraMView1.SetParentCtl3D(false);
  LumoraMView1.SetThumbWidth(180);
  LumoraMView1.SetThumbHeight(180);
  LumoraMView1.SetGridWidth(-1);
  LumoraMView1.SetSelectionColor(clRed);
  LumoraMView1.SetStyle(TLMMStyle::lmmsFlat);
  LumoraMView1.SetThumbnailsBackground(clBtnFace);
  LumoraMView1.SetThumbnailsBackgroundSelected(clBtnFace);
  LumoraMView1.SetMultiSelectionOptions({});
  LumoraMView1.SetThumbnailsBorderWidth(1);
  LumoraMView1.SetThumbnailsBorderColor(clBlack);

  Table1.SetTableName(kTableName);

  dlgOpenImage.SetAlwaysAnimate(true);
  // The filter is the window's own list, so the dialog must not build one from the registry.
  dlgOpenImage.SetAutoSetFilter(false);
  dlgOpenImage.SetFilter(image_file_filter());

  LayOutComponents();
  FitWindowOnScreen(*this);  // centred, and within the screen however large its text is
}

void TMainForm::ConnectHandlers() {
  connect(&Edit1, &QLineEdit::textChanged, this, [this] { Guarded([this] { Edit1Change(); }); });
  connect(&btnAppend, &QPushButton::clicked, this, [this] { Guarded([this] { btnAppendClick(); }); });
  // Called while the grid paints: a failure leaves the cell without a picture (asking again at
  // every paint would raise again) and its message waits until the paint is over.
  LumoraMView1.OnImageIDRequestEx = [this](TLumoraMView& sender, int index, int id,
                                           std::unique_ptr<TLMBitmap>& bitmap) {
    try {
      LumoraMView1ImageIDRequestEx(sender, index, id, bitmap);
    } catch (const std::exception& error) {
      bitmap = std::make_unique<TLMBitmap>();
      ShowExceptionLater(error);
    }
  };
  // On a loader thread: a failure leaves the cell without a picture, and its message is shown on
  // the main thread.
  LumoraMView1.OnImageIDLoad = [this](TLumoraMView& sender, int id, TSize box, TLumoraIO& io,
                                      std::optional<std::string>& bottomText) {
    try {
      return LumoraMView1ImageIDLoad(sender, id, box, io, bottomText);
    } catch (const std::exception& error) {
      io.Target()->Clear();
      QMetaObject::invokeMethod(
          this, [this, message = std::string(error.what())] { ShowExceptionLater(Exception(message)); },
          Qt::QueuedConnection);
      return true;
    }
  };
}

// The panel spans the top, the grid the rest. In the panel's row the caption stands at its design
// place with the edit box after it, the button keeps its distance from the right edge, and each
// control is at least its design size and as large as its text needs. The layouts give the window
// its minimum size: nothing overlaps however narrow it is made.
void TMainForm::LayOutComponents() {
  // Columns: the caption (at least as wide as its design room), the gap before the edit box, the
  // edit box, the stretch before the button, the button.
  auto* row = new QGridLayout(&Panel1);  // owned by the panel
  row->setContentsMargins(kLabel1Place.x(), 0, kAppendRightMargin, 0);
  row->setHorizontalSpacing(0);
  Label1.setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);  // never narrower than its text
  row->addWidget(&Label1, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
  row->setColumnMinimumWidth(0, kEdit1Place.x() - kLabel1Place.x() - kLabelGap);
  row->setColumnMinimumWidth(1, kLabelGap);
  Edit1.setFixedSize(kEdit1Place.width(), std::max(kEdit1Place.height(), Edit1.sizeHint().height()));
  row->addWidget(&Edit1, 0, 2);
  row->setColumnMinimumWidth(3, kButtonGap);
  row->setColumnStretch(3, 1);
  const QSize button = btnAppend.sizeHint();
  btnAppend.setFixedSize(std::max(kAppendPlace.width(), button.width()), std::max(kAppendPlace.height(), button.height()));
  row->addWidget(&btnAppend, 0, 4);
  Panel1.setFixedHeight(std::max(kPanelHeight, btnAppend.height() + 2 * kAppendPlace.y()));

  auto* column = new QVBoxLayout(this);  // owned by the window
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(&Panel1);
  LumoraMView1.setMinimumHeight(kMinGridHeight);
  column->addWidget(&LumoraMView1, 1);
}

// Filtering and appending need the table: said once (the message of the failure), then kept in
// the grid and the controls' hints instead of a new message box at every keystroke.
void TMainForm::DisableForUnusableTable(const std::string& reason) {
  const QString why = QString::fromStdString(reason);
  for (QWidget* control : {static_cast<QWidget*>(&Edit1), static_cast<QWidget*>(&btnAppend)}) {
    control->setEnabled(false);
    control->setToolTip(why);
  }
  LumoraMView1.SetEmptyText(reason);
}

// What the grid says while it shows nothing: the table is empty, or no name matches the filter.
void TMainForm::ShowEmptyGridText() {
  const std::string filter = Edit1.text().toStdString();
  if (filter.empty()) {
    LumoraMView1.SetEmptyText(LocalizedWord(kWordNoPictures));
    return;
  }
  std::string text = LocalizedWord(kWordNoNameBeginsWith);
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, filter);
  LumoraMView1.SetEmptyText(text);
}

// ---- exceptions --------------------------------------------------------------------------------------

template <class Handler>
void TMainForm::Guarded(Handler handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  }
}

void TMainForm::ShowException(const std::exception& error) {
  if (OnException) {
    OnException(error);
    return;
  }
  QMessageBox::critical(this, QGuiApplication::applicationDisplayName(), QString::fromUtf8(error.what()));
}

void TMainForm::ShowExceptionLater(const std::exception& error) {
  if (std::exchange(FExceptionQueued, true)) return;  // one message for a burst of failures
  QMetaObject::invokeMethod(
      this,
      [this, message = std::string(error.what())] {
        FExceptionQueued = false;
        ShowException(Exception(message));
      },
      Qt::QueuedConnection);
}

// ---- handlers ----------------------------------------------------------------------------------------

void TMainForm::FormCreate() {
  LumoraMView1.ApplyStyling(false, 0, 0, true, false);
  Table1.SetDatabaseName(FDatabaseFolder);
  Table1.Open();
  FRecordPictures.SetTable(Table1.FileName(), Table1.SqlTableName());
  Edit1Change();
  // Filled before it has a window, the grid shows its first rows: the keyboard starts there too,
  // not at the last entry that appending left selected.
  if (LumoraMView1.ImageCount() > 0) LumoraMView1.SelectImage(0);
}

void TMainForm::Edit1Change() {
  if (!Table1.Active()) return;  // the controls are off and the grid says why
  const std::string text = Edit1.text().toStdString();
  if (!text.empty()) {
    Table1.SetFilterOptions({TFilterOption::foCaseInsensitive});
    // Quoted as a literal, so quotes and wildcard characters in the text match themselves.
    Table1.SetFilter(std::string(kImageNameField) + " = " + QuotedStr(text + "*"));
    Table1.SetFiltered(true);
  } else {
    Table1.SetFiltered(false);
  }
  // The same records: the grid keeps its pictures, its selection and its place.
  if (Table1.ViewRowIds() != FRecordPictures.View() || LumoraMView1.ImageCount() != Table1.RecordCount()) {
    // One layout for the whole list instead of one per entry; the grid still ends on the last
    // entry selected and, when it is on screen, scrolled to it, as appending entry by entry leaves it.
    const TLumoraMView::TUpdateLockScope lock(LumoraMView1);
    LumoraMView1.Clear();
    Table1.First();
    while (!Table1.Eof()) {
      const int index = LumoraMView1.AppendImage();
      LumoraMView1.SetImageID(index, Table1.RecNo());
      Table1.Next();
    }
    FRecordPictures.SetView(Table1.ViewRowIds());
  }
  ShowEmptyGridText();
}

void TMainForm::btnAppendClick() {
  if (!dlgOpenImage.Execute()) return;
  const std::string fileName = dlgOpenImage.FileName();
  TLMBitmap bitmap;
  TIOParams metadata;
  ReadPhotoFile(fileName, bitmap, metadata);
  // A decoder that delivered part of a damaged file leaves that part; nothing at all means no
  // decoder could read the file, and a record without a picture would only mislead.
  if (bitmap.Width() == 0 || bitmap.Height() == 0)
    throw EInvalidGraphic("\"" + fileName + "\" is not an image file that can be read. No record was added.");
  const std::string name = ExtractFileNameWithoutExt(fileName);
  try {
    AppendPhotoRecord(Table1, bitmap, name, &metadata);
  } catch (const EDatabaseError& error) {
    if ((error.ErrorCode() & 0xFF) != kSqliteReadOnly) throw;
    throw EDatabaseError("The table " + Table1.FileName() + " is read-only: \"" + name + "\" was not added.",
                         error.ErrorCode());
  }
  FRecordPictures.SetView(Table1.ViewRowIds());
  const int index = LumoraMView1.AppendImage();
  LumoraMView1.SetImageID(index, Table1.RecNo());
}

void TMainForm::LumoraMView1ImageIDRequestEx(TLumoraMView& sender, int index, int id,
                                             std::unique_ptr<TLMBitmap>& bitmap) {
  // The same reading and decoding as on the loader threads, so that a picture looks the same
  // whichever way it came; the table's cursor stays where it is.
  auto picture = std::make_unique<TLMBitmap>();
  std::string name;
  {
    TLumoraIO io(*picture);
    FRecordPictures.Load(id, sender.DeviceThumbSize(0), io, name);  // the screen's pixels, as the loaders get
  }
  bitmap = std::move(picture);
  sender.SetImageBottomText(index, name);
}

bool TMainForm::LumoraMView1ImageIDLoad(TLumoraMView&, int id, TSize box, TLumoraIO& io,
                                        std::optional<std::string>& bottomText) {
  std::string name;
  FRecordPictures.Load(id, box, io, name);
  bottomText = std::move(name);
  return true;
}

}  // namespace lumora
