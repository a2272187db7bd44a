// TMainForm, the browser's one window: a thumbnail grid over the image table IMAGES.DB, a name
// filter above it and a button that appends image files as new records.
//
// Invariants:
// - The grid mirrors the table's current view in table order: entry i carries record number i + 1
//   as its image ID. Every filter change rebuilds the grid from the first record; an appended
//   record is added at the end without a rebuild (the table keeps a posted record at the end of
//   its view, so its number stays valid even when it does not match the filter).
// - No photo is read up front: the grid asks for an entry's picture when its cell is first drawn,
//   and the handler reads that one record's photo, decoded no larger than the picture box needs
//   and reduced to it. The grid's loader threads ask the thread-safe handler; both handlers read
//   through connections of their own (FRecordPictures), never moving the table's cursor, and keep
//   decoded pictures by rowid, so that records that stay in view through a filter change are not
//   decoded again.
// - A filter change that leaves the view as it was leaves the grid as it was.
// - Every "Photo" this window writes is a JPEG stream; a file that no decoder can read is refused
//   and adds nothing.
// - Exceptions never cross into Qt's event loop: each handler that Qt calls catches them and shows
//   their message (through OnException when assigned).
//
// Main thread only, but for LumoraMView1ImageIDLoad.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/recordpictures.h"
#include "dialogs/lmopensavedlg.h"
#include "platform/db/table.h"
#include "platform/filenames.h"
#include "views/lmmview.h"

namespace lumora {

// The program's own settings, made once at start: pictures are shown (the grid, the open dialog's
// preview) turned upright by their EXIF orientation and converted from their colour profile into
// sRGB. The library's defaults leave both off; appended pictures are stored as their files hold
// them (ReadPhotoFile), so nothing of them is lost.
void UseProgramSettings();

class TMainForm : public QWidget {
  Q_OBJECT

public:
  // Caption and size of the window; the panel's least height (pixels of the client area).
  static constexpr const char* kCaption = "Database with TLumoraMView";
  static constexpr int kDesignWidth = 685, kDesignHeight = 541;
  static constexpr int kPanelHeight = 41;

  // databaseFolder holds IMAGES.DB: the executable's folder for the program, another one in tests.
  explicit TMainForm(std::string databaseFolder = ExecutableDirectory(), QWidget* parent = nullptr);
  ~TMainForm() override;

private:
  // Declared before the grid: its loader threads read the records through it until the grid is gone.
  TRecordPictures FRecordPictures;

public:
  // The window's components under their design names. Declared parents first: members go in
  // reverse order, so every child is gone before its parent.
  QFrame Panel1;
  QLabel Label1;
  QLineEdit Edit1;
  QPushButton btnAppend;
  TLumoraMView LumoraMView1;
  TTable Table1;
  TOpenLumoraDialog dlgOpenImage;

  // Handlers, as the window's events run them (each may raise; the event wiring shows the message).
  // Styles the grid, opens the table in the database folder and fills the grid.
  void FormCreate();
  // Sets or clears the name filter and rebuilds the grid from the first record.
  void Edit1Change();
  // Lets the user choose an image file and stores it as a new record at the end of the grid.
  void btnAppendClick();
  // Hands the grid the picture of record `id` and sets the entry's caption to the record's name.
  void LumoraMView1ImageIDRequestEx(TLumoraMView& sender, int index, int id, std::unique_ptr<TLMBitmap>& bitmap);
  // The same on one of the grid's loader threads, without the window's table: decodes the record's
  // photo for the picture box into io and names the record in bottomText. Thread-safe.
  bool LumoraMView1ImageIDLoad(TLumoraMView& sender, int id, TSize box, TLumoraIO& io,
                               std::optional<std::string>& bottomText);

  // Shows an exception that reached the window; unassigned, a message box captioned with the
  // application's name shows its message.
  std::function<void(const std::exception& error)> OnException;

private:
  // Runs a handler for Qt and shows what it raises.
  template <class Handler>
  void Guarded(Handler handler);
  void ShowException(const std::exception& error);
  // For exceptions raised while the grid paints or the window is made: shown once the event loop
  // runs again.
  void ShowExceptionLater(const std::exception& error);
  void DisableForUnusableTable(const std::string& reason);
  void ShowEmptyGridText();
  void DesignComponents();
  void ConnectHandlers();
  void LayOutComponents();

  std::string FDatabaseFolder;
  bool FExceptionQueued = false;
};

}  // namespace lumora
