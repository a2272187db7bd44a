// What TLumoraMView's painting units share, private to them: the state that every cell of one
// paint shares (the canvas over the back buffer, the cell geometry of the current settings, the
// three text fonts resolved once per paint) and the cell being drawn (its rectangle, picture box,
// laid-out text lines and where its picture went).
//
// Coordinates are client coordinates. A paint resolves fonts and geometry once, so drawing a cell
// creates no font and computes no layout. A paint for a high-density screen renders into a bitmap
// of Scale device pixels per client pixel: shapes and text go through Canvas in client coordinates
// (rendered at the full resolution), pictures are made and copied in device pixels (Device()).
#pragma once

#include <QFont>
#include <QFontMetrics>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "views/lmmview.h"

namespace lumora {

// Entry kinds of TLMImageInfo::Kind beside kEntryImage.
inline constexpr std::uint8_t kEntryIconKind = 1;
inline constexpr std::uint8_t kEntryDrawnAsImageKind = 4;
inline bool IsFolderKind(std::uint8_t kind) { return kind == 2 || kind == 3; }
inline bool IsImageKind(std::uint8_t kind) { return kind == kEntryImage || kind == kEntryDrawnAsImageKind; }

// A text font resolved for drawing.
struct TLMLineFont {
  explicit TLMLineFont(const TLMFont& font) : Font(font), QtFont(ToQFont(font)), Metrics(QtFont) {}
  TLMFont Font;
  QFont QtFont;
  QFontMetrics Metrics;
};

struct TLumoraMView::TCellPainting {
  TCellPainting(TLumoraMView& view, TLMBitmap& bitmap, double scale);

  // A client rectangle in the bitmap's device pixels and back; a client length in device pixels.
  TRect Device(const TRect& client) const;
  TRect Client(const TRect& device) const;
  int DeviceLength(int client) const;
  // The shared background painter over a client area of the bitmap.
  void PaintBackdrop(TLMBackgroundParams params);
  // A canvas over Bitmap in device pixels, for the painters that work on its pixel rows.
  TCanvas& DeviceCanvas();

  TLMBitmap& Bitmap;  // lm24RGB, Scale device pixels per client pixel
  double Scale = 1.0;
  TCanvas Canvas;     // over Bitmap, in client coordinates
  TLMGridLayout Layout;
  TSize Cell;
  int TextColumn = 0;
  bool TextColumnStyle = false;  // lmmsFlatAndWide, lmmsColumns, lmmsFilenames
  // Gaps (and text lines) around the picture box, and the info line taken from it.
  int LeftInset = 0, RightInset = 0, TopInset = 0, BottomInset = 0;
  int InfoHeight = 0;
  bool Enabled = true, Focused = false;
  std::array<TLMLineFont, 3> Fonts;  // by TLMMTextPos
  // The text line heights the geometry above was made with: a load that reserves a line (a request
  // handler naming its entry) changes the picture box, and the paint must start over with it.
  std::array<int, 3> LineHeights{};

private:
  std::optional<TCanvas> FDeviceCanvas;
};

// One text line laid out in a cell.
struct TLMCellLine {
  TLMMTextPos Position = TLMMTextPos::lmmtpTop;
  std::string Text;                     // shortened to its room
  std::optional<TLMLineFont> OwnFont;   // when OnGetTextEx changed the line's font
  TBrushStyle BackgroundStyle = TBrushStyle::bsClear;
  TColor BackgroundColor = clNone;
  TColor Color = clNone;
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// Draws a laid-out line: the brush behind the text (unless clear), then the text.
void DrawCellLine(TCanvas& canvas, const TLMLineFont& font, const TLMCellLine& line);

struct TLumoraMView::TCellFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0;  // the cell, as frames and OnBeforeImageDrawEx leave it
  TRect Box;                                     // the picture box
  int BackgroundWidth = 0;
  TRect Image;  // where the picture lies (without its shadow), client coordinates; empty when none was drawn
  std::vector<TLMCellLine> Lines;
};

}  // namespace lumora
