// TLumoraMView's paint cycle: the back buffer copied to the screen, the view's background, the
// cells of the entries in view (each asked for first when it has no picture at all), the column
// header of lmmsColumns, the empty text of a view without entries, the loading side's end-of-paint
// step, and the drawing events of the cycle.
// One cell is drawn in lmmviewcell.cpp.
//
// A paint visits only the entries whose cells may meet the client area (all of them when
// OnDrawProgress wants to hear of each), so its cost follows the screen, not the list.
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include "image/lmwords.h"
#include "ui/bitmapimage.h"
#include "views/lmmviewcell.h"
#include "views/lmmviewtext.h"

namespace lumora {

namespace {

using enum TLMLumoraMViewDefaultText;

constexpr TColor kRubberBandColor = 0x85674F;
constexpr int kRubberBandOpacity = 128;

// The word that heads a column of lmmsColumns showing this default text.
std::uint16_t header_word(TLMLumoraMViewDefaultText kind) {
  // Several texts share one heading: the date kinds differ only in creation (258) against editing
  // (259), and lmdtFileSize and lmdtLayerSize both give 96. A kind not listed here falls to 261,
  // so a new enumerator still gets a heading.
  switch (kind) {
    case lmdtFilename:
    case lmdtFilenameNoExt: return 254;
    case lmdtFilePath: return 255;
    case lmdtImageDimensions: return 256;
    case lmdtImageDimAndSize: return 260;
    case lmdtFileSize: return 96;
    case lmdtFileCreateDate:
    case lmdtFileCreateDateTime:
    case lmdtFileCreateDateAndSize: return 258;
    case lmdtFileEditDate:
    case lmdtFileEditDateTime:
    case lmdtFileEditDateAndSize: return 259;
    case lmdtFileType:
    case lmdtFileExt:
    case lmdtLayerKind: return 257;
    case lmdtLayerName:
    case lmdtLayerNameInfo: return 51;
    case lmdtLayerDescription: return 52;
    case lmdtLayerPosition:
    case lmdtLayerSizeAndPos: return 95;
    case lmdtLayerSize: return 96;
    default: return 261;
  }
}

// Either handle is enough. Both calls below read the record with the loading lock held.
bool has_picture(const TLMImageInfo& record) { return record.ImageHandle || record.CacheHandle; }

// Device pixels of a client extent; a part of a pixel counts as one.
int device_extent(int client, double scale) { return static_cast<int>(std::ceil(client * scale - 1e-9)); }

}  // namespace

// ---- the screen --------------------------------------------------------------------------------------

void TLumoraMView::Paint(TCanvas& canvas) {
  const int width = ClientWidth(), height = ClientHeight();
  if (FPaintLock > 0 || !HasWindow() || width <= 0 || height <= 0) return;
  // The back buffer has the screen's own pixels: on a high-density screen the pictures and the
  // text are drawn at its resolution, not drawn at one pixel per pixel and enlarged.
  const double scale = DeviceScale();
  FLastPaint = std::chrono::steady_clock::now();
  TLMBitmap& buffer = BackBuffer();
  if (!buffer.Allocate(device_extent(width, scale), device_extent(height, scale), TLMPixelFormat::lm24RGB))
    return;  // kept while the size stays
  if (FUpdateLock == 0) {
    PaintTo(buffer, scale);
    if (const TRect band = RubberBandRect(); !band.IsEmpty()) {
      const auto device = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
      buffer.DrawRect(device(band.Left), device(band.Top), device(band.Right), device(band.Bottom),
                      TLMPen{kRubberBandColor, device(1), TLMPen::TStyle::psSolid}, kRubberBandColor,
                      kRubberBandOpacity);
    }
  }
  const TLMPlatformBitmap& pixels = buffer.VclBitmap();
  QImage screen = WrapPlatformBitmap(pixels);
  screen.setDevicePixelRatio(scale);
  canvas.Draw(0, 0, screen);
  DoAfterEvent(TLMAfterEvent::lmaePaint);
}

double TLumoraMView::DeviceScale() const { return std::max(devicePixelRatioF(), 1.0); }

TSize TLumoraMView::DeviceThumbSize(int kind) const {
  const TSize size = ThumbSize(kind);
  const double scale = DeviceScale();
  return {device_extent(size.cx, scale), device_extent(size.cy, scale)};
}

void TLumoraMView::PaintTo(TLMBitmap& bitmap) { PaintTo(bitmap, 1.0); }

void TLumoraMView::PaintTo(TLMBitmap& bitmap, double deviceScale) {
  const double scale = std::max(deviceScale, 1.0);
  const int width = device_extent(ClientWidth(), scale), height = device_extent(ClientHeight(), scale);
  if (bitmap.Width() != width || bitmap.Height() != height || bitmap.PixelFormat() != TLMPixelFormat::lm24RGB) {
    if (!bitmap.Allocate(std::max(width, 1), std::max(height, 1), TLMPixelFormat::lm24RGB)) return;
  }
  // Display pictures are made for one pixel density (a window moved to another screen).
  if (scale != FDisplayScale) {
    DropDisplayCache();
    FDisplayScale = scale;
  }
  const bool wasAllDisplayed = FAllDisplayed;
  int firstVisible = -1, lastVisible = -1;
  for (bool complete = false; !complete;) {
    TCellPainting painting(*this, bitmap, scale);
    PaintViewBackground(painting);
    FAllDisplayed = true;
    complete = PaintCells(painting, firstVisible, lastVisible);
    if (complete && FStyle == TLMMStyle::lmmsColumns) PaintColumnHeader(painting);
    if (complete && ImageCount() == 0 && !FEmptyText.empty()) PaintEmptyText(painting);
  }
  ReleaseFarEntries(firstVisible, lastVisible);
  if (ReportsDrawProgress()) OnDrawProgress(*this, 100, 0);
  if (FAllDisplayed && !wasAllDisplayed && OnAllDisplayed) OnAllDisplayed(*this);
}

// Leaves the wallpaper fields alone; only PaintViewBackground fills them in, so the column header
// is painted without them.
TLMBackgroundParams TLumoraMView::BackgroundParams(TLMBackgroundStyle style, TColor color, const TRect& area) const {
  TLMBackgroundParams params;
  params.Style = style;
  params.Color = color;
  params.Area = area;
  params.EndColor = FGradientEndColor;
  params.UseEndColor = FChessboardUseEndColor;
  params.ChessboardBrush = FChessboardBrushStyle;
  params.ChessboardSize = FChessboardSize;
  return params;
}

void TLumoraMView::PaintViewBackground(TCellPainting& painting) {
  TLMBackgroundParams params = BackgroundParams(FBackgroundStyle, Background(), ClientRect());
  if (!FWallpaper.IsEmpty()) params.Wallpaper = &FWallpaper;
  params.WallpaperStyle = FWallpaperStyle;
  painting.PaintBackdrop(params);
}

bool TLumoraMView::ReportsDrawProgress() const {
  const bool single = FDisplayMode == TLMMDisplayMode::mdSingle || FPlaying;
  return OnDrawProgress && !single && ImageCount() > 1;
}

bool TLumoraMView::PaintCells(TCellPainting& painting, int& firstVisible, int& lastVisible) {
  firstVisible = lastVisible = -1;
  const int count = ImageCount();
  const bool progress = ReportsDrawProgress();
  const auto [candidateFirst, candidateLast] = VisibleIndexRange();
  const int from = progress ? 0 : candidateFirst, to = progress ? count - 1 : candidateLast;
  for (int index = from; index <= to && index < ImageCount(); ++index) {
    if (progress) OnDrawProgress(*this, static_cast<int>(std::int64_t{index} * 100 / count), index);
    if (index < candidateFirst || index > candidateLast || !IsVisible(index)) continue;
    if (firstVisible < 0) firstVisible = index;
    lastVisible = index;
    bool shown;
    {
      const std::lock_guard loading(LoadingLock());
      shown = has_picture(*Record(index));
    }
    if (!shown && !EnsureEntryLoaded(index) && FIOOptionsEx.Contains(TLMIOOptionEx::lmixRemoveCorrupted)) {
      DeleteImage(index);
      return false;
    }
    // The first caption reserves its line in every cell: what was fitted without it is too tall.
    if (FLineHeights != painting.LineHeights) return false;
    const bool selected = FVisibleSelection && FDisplayMode == TLMMDisplayMode::mdGrid && IsSelected(index);
    {
      const std::lock_guard loading(LoadingLock());
      const TLMImageInfo* record = Record(index);
      if (!record) continue;  // a request handler removed it
      if (!has_picture(*record)) FAllDisplayed = false;
    }
    DrawCell(painting, index, selected);
  }
  return true;
}

void TLumoraMView::PaintColumnHeader(TCellPainting& painting) {
  const TLMGridLayout& layout = painting.Layout;
  const int height = layout.ColumnHeaderHeight();
  painting.PaintBackdrop(BackgroundParams(FBackgroundStyle, Background(), {0, 0, ClientWidth(), height}));
  const TLMLineFont& font = painting.Fonts[TextLine(TLMMTextPos::lmmtpInfo)];
  const auto measure = [&font](const std::string& text) {
    return font.Metrics.horizontalAdvance(QString::fromStdString(text));
  };
  const std::array<int, 3> widths = TextColumnWidths();
  int x = layout.Placement().OriginX - FViewX + layout.ScaledThumbWidth() + FTextMargin;
  for (const TLMMTextPos column : {TLMMTextPos::lmmtpTop, TLMMTextPos::lmmtpBottom, TLMMTextPos::lmmtpInfo}) {
    const int width = widths[TextLine(column)];
    if (width <= 0) continue;
    std::string label = LocalizedWord(header_word(FDefaultTexts[TextLine(column)]));
    DoGetText(-1, column, label);
    const TRect rect = Bounds(x, 0, width, height);
    DrawColumnHeader(painting.Canvas, rect);
    TLMCellLine line;
    line.Position = column;
    line.Text = TruncateText(label, width, FTextTruncSide, measure);
    line.Color = painting.Enabled ? font.Font.Color : clGrayText;
    line.Width = measure(line.Text);
    line.Height = font.Metrics.height();
    line.X = x;
    line.Y = (height - line.Height) / 2;
    painting.Canvas.SetClipRect(rect);
    DrawCellLine(painting.Canvas, font, line);
    painting.Canvas.ResetClip();
    x += width;
  }
}

void TLumoraMView::PaintEmptyText(TCellPainting& painting) {
  const TLMLineFont& font = painting.Fonts[TextLine(TLMMTextPos::lmmtpBottom)];
  QPainter& painter = painting.Canvas.Painter();
  painter.setFont(font.QtFont);
  const TColor color = ColorToRGB(clGrayText);
  painter.setPen(QColor(GetRValue(color), GetGValue(color), GetBValue(color)));
  const int margin = std::max(FHorizBorder, 8);
  painter.drawText(QRect(margin, margin, ClientWidth() - 2 * margin, ClientHeight() - 2 * margin),
                   Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(FEmptyText));
}

// ---- single cells ------------------------------------------------------------------------------------

void TLumoraMView::DrawThumbnail(TLMBitmap& bitmap, int index, bool selected) {
  if (!IsValidIndex(index) || bitmap.PixelFormat() != TLMPixelFormat::lm24RGB) return;
  TCellPainting painting(*this, bitmap, 1.0);
  DrawCell(painting, index, selected);
}

void TLumoraMView::RedrawThumbnail(int index, bool keepCache) {
  {
    const std::lock_guard loading(LoadingLock());
    TLMImageInfo* record = Record(index);
    if (!record) return;
    // The handle is cleared in the same step under the lock, so has_picture never counts a deleted
    // one. If ImageHandle is empty too, the next paint requests the entry again.
    if (!keepCache) FDisplayCache->Delete(std::exchange(record->CacheHandle, nullptr));
  }
  InvalidateCell(index);
}

void TLumoraMView::SetThumbnailFrames(const TLMBitmap* normal, const TLMBitmap* selected, const TRect& innerRect) {
  // The pairs hold pointers to the members, so the loop changes the frames themselves; a null
  // picture clears its frame.
  for (const auto& [frame, picture] : {std::pair{&FFramePicture, normal}, {&FFramePictureSelected, selected}}) {
    if (picture) {
      frame->Assign(*picture, false);
    } else {
      frame->Clear();
    }
  }
  FFrameInnerRect = innerRect;
  Refresh(TRefresh::LayoutDroppingCache);  // the picture box changes with the inner rectangle
}

}  // namespace lumora
