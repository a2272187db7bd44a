// One thumbnail cell of TLumoraMView, drawn in this order: frame pictures, the texts laid out,
// the background, the picture (the cached display picture copied 1:1, or one made from the stored
// picture, shadowed and cached, or the loading placeholder), the internal border, the texts, the
// 3-D frames of lmmsACD, the check box, the drawing events, and the border.
//
// Display pictures are always 24-bit with an alpha channel when they have a shadow or round
// corners, so a later paint copies their rows straight from the display cache. They are made in
// the device pixels of the paint (the picture reduced for the cell's size on a high-density
// screen, not enlarged from its size at one pixel per pixel), and ImageRect is in their pixels.
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "image/lmthumbeffects.h"
#include "processing/lmresample.h"
#include "ui/checkbox.h"
#include "views/lminternalpictures.h"
#include "views/lmmviewcell.h"
#include "views/lmmviewreduce.h"
#include "views/lmmviewtext.h"

namespace lumora {

namespace {

using enum TLMMStyle;
using enum TLMPixelFormat;
using enum TLMThumbnailOptionEx;

constexpr int kCellCorner = 4;         // width and height of a rounded cell's corner
constexpr TColor kAcdShadow = 0x808080;

QColor qt_colour(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// Everything of a font but its colour: what a Qt font is made of.
bool same_face(const TLMFont& a, const TLMFont& b) {
  return a.Name == b.Name && a.Height == b.Height && a.Orientation == b.Orientation && a.Charset == b.Charset &&
         a.Bold == b.Bold && a.Italic == b.Italic && a.Underline == b.Underline && a.StrikeOut == b.StrikeOut &&
         a.Pitch == b.Pitch;
}

// A picture of a thumbnail store as a bitmap: the slot's mapped rows (and palette and alpha rows)
// wrapped without copying, or a copy when the slot is checked out in another layout. Valid while
// nothing changes the store, which the loading lock that painting holds ensures.
class TSlotPicture {
public:
  TSlotPicture(TLMVirtualImageList& store, TLMImageSlot* slot) {
    const int width = store.Width(slot), height = store.Height(slot);
    if (width <= 0 || height <= 0) return;
    void* pixels = store.PixelData(slot);
    if (!pixels) {
      store.CopyToBitmap(slot, FBitmap);
      return;
    }
    if (!FBitmap.EncapsulateMemory(pixels, width, height, store.PixelFormat(slot), true, false)) return;
    if (const TRGB* palette = store.PaletteData(slot))
      for (int i = 0; i < 256; ++i) FBitmap.SetPaletteColor(i, palette[i]);
    if (std::uint8_t* alpha = store.AlphaData(slot)) {
      auto channel = std::make_unique<TLMBitmap>();
      channel->EncapsulateMemory(alpha, width, height, lm8g, true, false);
      FBitmap.ReplaceAlphaChannel(std::move(channel));
    }
  }
  TLMBitmap& Bitmap() { return FBitmap; }

private:
  TLMBitmap FBitmap;
};

// Draws picture (lm24RGB) 1:1 centred in the box (device pixels), its rows copied (blended by its
// alpha channel when asked); the rectangle it covers.
TRect draw_centred(TLMBitmap& picture, TLMBitmap& dest, const TRect& box, bool blend) {
  const int width = picture.Width(), height = picture.Height();
  const int x = box.Left + std::abs(box.Width() - width) / 2, y = box.Top + std::abs(box.Height() - height) / 2;
  picture.RenderToTLMBitmap(dest, x, y, width, height, 0, 0, width, height, blend);
  return Bounds(x, y, width, height);
}

// The size (device pixels) a picture is shown at in an area (device pixels, scale per client
// pixel): fitted keeping its aspect, except that a picture which fits already keeps its size on
// screen unless it may be enlarged.
TSize display_size(TSize picture, TSize area, bool enlarge, double scale) {
  if (picture.cx <= 0 || picture.cy <= 0 || area.cx <= 0 || area.cy <= 0) return {};
  const TSize natural{static_cast<int>(std::lround(picture.cx * scale)), static_cast<int>(std::lround(picture.cy * scale))};
  if (!enlarge && natural.cx <= area.cx && natural.cy <= area.cy) return natural;
  const TSize fitted = FitThumbnail(picture.cx, picture.cy, area.cx, area.cy, 0).Scaled;
  return {std::max(fitted.cx, 1), std::max(fitted.cy, 1)};
}

// The picture scaled to size with filter, in 24 bits (a reduced 1-bit picture by fast linear
// filtering into grey levels, so thin lines stay visible).
void scale_for_display(const TLMBitmap& source, TSize size, TResampleFilter filter, TLMBitmap& display) {
  const bool reduced = size.cx < source.Width() || size.cy < source.Height();
  if (source.PixelFormat() == lm1g && reduced) filter = TResampleFilter::rfFastLinear;
  if (!display.Allocate(size.cx, size.cy, source.PixelFormat())) return;
  source.CopyPaletteTo(display);
  ResampleTo(source, display, filter);
  if (display.PixelFormat() != lm24RGB && display.PixelFormat() != lm1g) display.SetPixelFormat(lm24RGB);
}

// Pixels a shadow adds to the picture in each direction; 0 when the entry gets none or a cell of
// less than 50 pixels would lose more than half its height to it.
int shadow_size(const TLMVSoftShadow& shadow, bool applies, int cellHeight) {
  if (!shadow.Enabled || !applies) return 0;
  const int size =
      std::max(static_cast<int>(std::max(std::abs(shadow.OffsetX), std::abs(shadow.OffsetY)) * 2 + shadow.Radius * 5), 1);
  return cellHeight / 2 < size && cellHeight < 50 ? 0 : size;
}

}  // namespace

// ---- what a paint shares -----------------------------------------------------------------------------

TLumoraMView::TCellPainting::TCellPainting(TLumoraMView& view, TLMBitmap& bitmap, double scale)
    : Bitmap(bitmap),
      Scale(scale),
      Canvas(bitmap.VclBitmap(), scale),
      Layout([&view] {
        view.MeasurePendingTextLines();
        return view.Layout();
      }()),
      Cell(Layout.ThumbSize(1)),
      TextColumn(Layout.TextColumnWidth()),
      TextColumnStyle(view.FStyle == lmmsFlatAndWide || view.FStyle == lmmsColumns || view.FStyle == lmmsFilenames),
      LeftInset(Layout.HorizontalGap(view.FLeftGap) + view.FSideGap),
      RightInset(Layout.HorizontalGap(view.FRightGap) + view.FSideGap),
      TopInset(Layout.VerticalGap(view.FUpperGap)),
      BottomInset(Layout.VerticalGap(view.FBottomGap)),
      Enabled(view.isEnabled()),
      Focused(view.hasFocus()),
      Fonts{TLMLineFont(view.FFonts[0]), TLMLineFont(view.FFonts[1]), TLMLineFont(view.FFonts[2])},
      LineHeights(view.FLineHeights) {
  const auto line = [&view](TLMMTextPos position) { return std::max(view.FLineHeights[TextLine(position)], 0); };
  if (TextColumnStyle) {
    TopInset = BottomInset = (TopInset + BottomInset) / 2;
  } else if (view.FShowText) {
    if (view.FUpperGap <= 12) TopInset += line(TLMMTextPos::lmmtpTop);
    if (view.FBottomGap <= 12) BottomInset += line(TLMMTextPos::lmmtpBottom);
    InfoHeight = line(TLMMTextPos::lmmtpInfo);
  }
}

TRect TLumoraMView::TCellPainting::Device(const TRect& client) const {
  if (Scale == 1.0) return client;
  const auto device = [this](int v) { return static_cast<int>(std::lround(v * Scale)); };
  return {device(client.Left), device(client.Top), device(client.Right), device(client.Bottom)};
}

TRect TLumoraMView::TCellPainting::Client(const TRect& device) const {
  if (Scale == 1.0) return device;
  const auto client = [this](int v) { return static_cast<int>(std::lround(v / Scale)); };
  return {client(device.Left), client(device.Top), client(device.Right), client(device.Bottom)};
}

int TLumoraMView::TCellPainting::DeviceLength(int client) const {
  return Scale == 1.0 ? client : static_cast<int>(std::lround(client * Scale));
}

void TLumoraMView::TCellPainting::PaintBackdrop(TLMBackgroundParams params) {
  // The chessboard and the shadows work on pixel rows: they get the area in device pixels.
  params.Area = Device(params.Area);
  params.ImageRect = Device(params.ImageRect);
  params.ChessboardSize = std::max(DeviceLength(params.ChessboardSize), 1);
  PaintBackground(DeviceCanvas(), &Bitmap.VclBitmap(), params);
}

TCanvas& TLumoraMView::TCellPainting::DeviceCanvas() {
  if (Scale == 1.0) return Canvas;
  if (!FDeviceCanvas) FDeviceCanvas.emplace(Bitmap.VclBitmap());
  return *FDeviceCanvas;
}

// ---- one cell ----------------------------------------------------------------------------------------

void TLumoraMView::DrawCell(TCellPainting& painting, int index, bool selected) {
  const std::lock_guard loading(LoadingLock());
  TLMImageInfo* record = Record(index);
  if (!record) return;
  TCellFrame frame;
  frame.Left = record->X - FViewX;
  frame.Top = record->Y - FViewY;
  frame.Width = painting.Cell.cx;
  frame.Height = painting.Cell.cy;
  if (OnBeforeImageDraw) OnBeforeImageDraw(*this, index, frame.Left, frame.Top, painting.Canvas);
  const bool framed = DrawFramePicture(painting, frame, selected);
  if (OnBeforeImageDrawEx) {
    TRect area{0, 0, frame.Width, frame.Height};
    OnBeforeImageDrawEx(*this, index, frame.Left, frame.Top, painting.Bitmap.VclBitmap(), area);
    frame.Left += area.Left;
    frame.Top += area.Top;
    frame.Width = area.Width();
    frame.Height = area.Height();
  }
  frame.Box = Bounds(frame.Left + painting.LeftInset, frame.Top + painting.TopInset,
                     std::max(frame.Width - painting.TextColumn - painting.LeftInset - painting.RightInset, 0),
                     std::max(frame.Height - painting.BottomInset - painting.TopInset - painting.InfoHeight, 0));
  frame.BackgroundWidth = frame.Width;
  if (FShowText) LayOutTexts(painting, frame, index, selected);
  if (FFillThumbnail) FillCellBackground(painting, frame, *record, index, selected);

  const bool drawn = DrawCellPicture(painting, frame, *record, index);
  TCanvas& canvas = painting.Canvas;
  if (drawn && FThumbnailsInternalBorder && IsImageKind(record->Kind)) {
    canvas.Pen() = TLMPen{FThumbnailsInternalBorderColor, 1, TLMPen::TStyle::psSolid};
    canvas.Brush().Style = TBrushStyle::bsClear;
    canvas.Rectangle(frame.Image);
  }
  DrawTexts(painting, frame);
  if (drawn && FStyle == lmmsACD) {
    TRect around = frame.Image.Inflate(1, 1);
    canvas.Frame3D(around, clWhite, kAcdShadow, 1);
  }
  if (CheckboxVisible(index)) DrawCheckBox(canvas, CheckboxRect(index), record->Checked, painting.Enabled);
  if (OnImageDraw) OnImageDraw(*this, index, frame.Left, frame.Top, canvas);
  if (OnImageDraw2) OnImageDraw2(*this, index, frame.Left, frame.Top, frame.Image, canvas);
  DrawCellBorder(painting, frame, selected, framed || OnBeforeImageDrawEx);
}

bool TLumoraMView::DrawFramePicture(TCellPainting& painting, TCellFrame& frame, bool selected) {
  if (FFramePicture.IsEmpty() || FFramePictureSelected.IsEmpty()) return false;
  TLMBitmap& picture = selected ? FFramePictureSelected : FFramePicture;
  const TRect at = painting.Device(Bounds(frame.Left, frame.Top, frame.Width - painting.TextColumn, frame.Height));
  picture.RenderToTLMBitmap(painting.Bitmap, at.Left, at.Top, at.Width(), at.Height(), 0, 0, picture.Width(),
                            picture.Height(), true, 255, TResampleFilter::rfFastLinear);
  frame.Left += FFrameInnerRect.Left;
  frame.Top += FFrameInnerRect.Top;
  frame.Width = FFrameInnerRect.Width() + painting.TextColumn;
  frame.Height = FFrameInnerRect.Height();
  return true;
}

void TLumoraMView::FillCellBackground(TCellPainting& painting, const TCellFrame& frame, const TLMImageInfo& record,
                                      int index, bool selected) {
  TColor color;
  if (FThumbnailOptionsEx.Contains(lmtxFillWithImgBackground)) {
    color = record.Background;
  } else if (FThumbnailsBackgroundHover != clNone && !selected && index == FHoverImage) {
    color = FThumbnailsBackgroundHover;
  } else if (selected) {
    color = painting.Enabled ? FThumbnailsBackgroundSelected : cl3DLight;
  } else {
    color = FThumbnailsBackground;
  }
  if (color == clNone) color = FThumbnailsBackground;
  if (color == clNone) color = Background();
  TCanvas& canvas = painting.Canvas;
  if (FRoundedCells && FThumbnailsBackgroundStyle == TLMBackgroundStyle::lmbsSolid) {
    canvas.Pen().Style = TLMPen::TStyle::psClear;
    canvas.Brush() = {color, TBrushStyle::bsSolid};
    canvas.RoundRect({frame.Left, frame.Top, frame.Left + frame.BackgroundWidth + 1, frame.Top + frame.Height + 1},
                     kCellCorner, kCellCorner);
    return;
  }
  const TRect cell = Bounds(frame.Left, frame.Top, frame.BackgroundWidth, frame.Height);
  TLMBackgroundParams params = BackgroundParams(FThumbnailsBackgroundStyle, color, cell);
  params.ImageRect = cell;
  painting.PaintBackdrop(params);
}

void TLumoraMView::DrawCellBorder(TCellPainting& painting, const TCellFrame& frame, bool selected, bool decorated) {
  int width = FThumbnailsBorderWidth;
  if (selected) width = painting.Focused || FUnfocusedSelectionWidth == -1 ? FSelectionWidth : FUnfocusedSelectionWidth;
  if (width <= 0 || decorated) return;
  const TColor color = !painting.Enabled ? clBtnShadow : selected ? FSelectionColor : FThumbnailsBorderColor;
  TCanvas& canvas = painting.Canvas;
  canvas.Brush().Style = TBrushStyle::bsClear;
  const int right = frame.Left + frame.BackgroundWidth, bottom = frame.Top + frame.Height;
  if (FRoundedCells) {
    canvas.Pen() = TLMPen{color, width, TLMPen::TStyle::psSolid};
    const int half = width / 2;
    canvas.RoundRect({frame.Left - half, frame.Top - half, right + half, bottom + half}, kCellCorner, kCellCorner);
    return;
  }
  canvas.Pen() = TLMPen{color, 1, TLMPen::TStyle::psSolid};
  for (int k = 1; k <= width; ++k) canvas.Rectangle({frame.Left - k, frame.Top - k, right + k, bottom + k});
}

// ---- the picture -------------------------------------------------------------------------------------

bool TLumoraMView::DrawCellPicture(TCellPainting& painting, TCellFrame& frame, TLMImageInfo& record, int index) {
  if (frame.Box.IsEmpty()) return false;
  if (record.CacheHandle) return DrawDisplayPicture(painting, frame, record);
  if (record.ImageHandle) return MakeDisplayPicture(painting, frame, record, index);
  // There are no shell icons to show while a file loads: the library's own placeholder stands in.
  return FThumbnailOptionsEx.Contains(lmtxEnableInternalIcons) && DrawLoadingPlaceholder(painting, frame);
}

bool TLumoraMView::DrawDisplayPicture(TCellPainting& painting, TCellFrame& frame, const TLMImageInfo& record) {
  TSlotPicture picture(*FDisplayCache, record.CacheHandle);
  if (picture.Bitmap().IsEmpty()) return false;
  const TRect at = draw_centred(picture.Bitmap(), painting.Bitmap, painting.Device(frame.Box), FEnableAlphaChannel);
  frame.Image = painting.Client(record.ImageRect.Offset(at.Left, at.Top));
  return true;
}

bool TLumoraMView::DrawLoadingPlaceholder(TCellPainting& painting, TCellFrame& frame) {
  const TRect deviceBox = painting.Device(frame.Box);
  const TSize box{deviceBox.Width(), deviceBox.Height()};
  if (box != FPlaceholderBox || FThumbnailDisplayFilter != FPlaceholderFilter) {
    FPlaceholder.Clear();
    FPlaceholderBox = box;
    FPlaceholderFilter = FThumbnailDisplayFilter;
    if (const TLMBitmap* loading = InternalPicture(kPictureLoading)) {
      const TSize size = display_size({loading->Width(), loading->Height()}, box, true, painting.Scale);
      if (size.cx > 0) scale_for_display(*loading, size, FThumbnailDisplayFilter, FPlaceholder);
    }
  }
  if (FPlaceholder.IsEmpty() || FPlaceholder.PixelFormat() != lm24RGB) return false;
  frame.Image = painting.Client(draw_centred(FPlaceholder, painting.Bitmap, deviceBox, true));
  return true;
}

bool TLumoraMView::MakeDisplayPicture(TCellPainting& painting, TCellFrame& frame, TLMImageInfo& record, int index) {
  TLMVirtualImageList& store = FEntries.ImageStore();
  TSlotPicture stored(store, record.ImageHandle);
  TLMBitmap* source = &stored.Bitmap();
  if (source->IsEmpty()) return false;  // an empty picture: the cell shows the rest

  const bool image = IsImageKind(record.Kind);
  const bool shadowed = image || (record.Kind == kEntryIconKind && FThumbnailOptionsEx.Contains(lmtxShowShadowForIcons)) ||
                        (IsFolderKind(record.Kind) && FThumbnailOptionsEx.Contains(lmtxShowShadowForFolders));
  // The shadow is as wide on screen at any pixel density: its size and blur scale with it.
  const int shadow = painting.DeviceLength(shadow_size(FSoftShadow, shadowed, frame.Height));
  TLMBitmap changed;
  if (OnImageOut) {
    // The application's changes must not reach the stored picture.
    changed.Assign(*source, false);
    OnImageOut(*this, index, changed);
    source = &changed;
  }
  const bool enlarge = image ? FThumbnailOptionsEx.Contains(lmtxStretchSmallImages)
                             : source->Width() > 32 && source->Height() > 32;
  const TRect box = painting.Device(frame.Box);
  const TSize size = display_size({source->Width(), source->Height()}, {box.Width() - shadow, box.Height() - shadow},
                                  enlarge, painting.Scale);
  if (size.cx <= 0) return false;

  TLMBitmap display;
  scale_for_display(*source, size, FThumbnailDisplayFilter, display);
  if (display.IsEmpty()) return false;
  if (FPictureCornerRounding > 0)
    RoundCorners(display,
                 painting.DeviceLength(std::min(frame.Width - painting.TextColumn, frame.Height) / FPictureCornerRounding));
  if (shadow > 0) {
    AddSoftShadow(display, {.Size = shadow,
                            .Radius = FSoftShadow.Radius * painting.Scale,
                            .OffsetX = painting.DeviceLength(FSoftShadow.OffsetX),
                            .OffsetY = painting.DeviceLength(FSoftShadow.OffsetY),
                            .Intensity = FSoftShadow.Intensity,
                            .Color = FSoftShadow.Color});
    record.ImageRect = {shadow / 2, shadow / 2, shadow / 2 + size.cx + 1, shadow / 2 + size.cy + 1};
  } else {
    record.ImageRect = {0, 0, size.cx, size.cy};
  }
  if (display.PixelFormat() != lm24RGB) display.SetPixelFormat(lm24RGB);

  const TRect at = draw_centred(display, painting.Bitmap, box, FEnableAlphaChannel);
  frame.Image = painting.Client(record.ImageRect.Offset(at.Left, at.Top));
  if ((record.CacheHandle = FDisplayCache->AddCopy(display))) {
    FDisplayCache->SetOriginalWidth(record.CacheHandle, store.OriginalWidth(record.ImageHandle));
    FDisplayCache->SetOriginalHeight(record.CacheHandle, store.OriginalHeight(record.ImageHandle));
    FDisplayCache->SetKey(record.CacheHandle, record.FileName);
    if (FStoreType == TLMStoreType::lmtFastThumb) ReleaseStoredPicture(index);
  }
  return true;
}

// ---- texts -------------------------------------------------------------------------------------------

void TLumoraMView::LayOutTexts(TCellPainting& painting, TCellFrame& frame, int index, bool selected) {
  using enum TLMMTextPos;
  std::array<std::string, 3> texts;
  for (const TLMMTextPos position : {lmmtpTop, lmmtpInfo, lmmtpBottom}) texts[TextLine(position)] = CellText(index, position);
  if (FStyle == lmmsFilenames) {
    // One line, the bottom one, showing whichever text there is.
    std::string& bottom = texts[TextLine(lmmtpBottom)];
    if (bottom.empty()) bottom = texts[TextLine(lmmtpTop)];
    if (bottom.empty()) bottom = texts[TextLine(lmmtpInfo)];
    texts[TextLine(lmmtpTop)].clear();
    texts[TextLine(lmmtpInfo)].clear();
  }

  // The line with its look, OnGetTextEx applied and shortened to its room; none when it is empty.
  const auto make_line = [&](TLMMTextPos position, int room) -> std::optional<TLMCellLine> {
    std::string text = texts[TextLine(position)];
    TLMCellLine line;
    line.Position = position;
    line.BackgroundStyle = FTextBackgroundStyle;
    line.BackgroundColor = FTextBackgroundColor;
    const TLMLineFont* font = &painting.Fonts[TextLine(position)];
    TLMFont look = font->Font;
    TLMMTruncSide side = FTextTruncSide;
    if (OnGetTextEx) {
      OnGetTextEx(*this, index, position, text, look, line.BackgroundStyle, line.BackgroundColor, side);
      if (!same_face(look, font->Font)) font = &line.OwnFont.emplace(look);
    }
    if (text.empty()) return std::nullopt;
    text = SingleLineText(text);
    line.Color = !painting.Enabled ? clGrayText : selected && FSelectedFontColor != clNone ? FSelectedFontColor : look.Color;
    const auto width = [font](const std::string& t) { return font->Metrics.horizontalAdvance(QString::fromStdString(t)); };
    line.Text = TruncateText(text, room, side, width);
    line.Width = width(line.Text);
    line.Height = font->Metrics.height();
    return line;
  };

  const int margin = FTextMargin;
  if (FStyle == lmmsColumns) {
    // Every line in a column of its own, centred in the cell's height.
    const std::array<int, 3> widths = TextColumnWidths();
    int x = frame.Left + painting.Layout.ScaledThumbWidth() + margin;
    for (const TLMMTextPos position : {lmmtpTop, lmmtpBottom, lmmtpInfo}) {
      const int width = widths[TextLine(position)];
      if (width <= 0) continue;
      if (auto line = make_line(position, width - 2 * margin)) {
        line->X = x;
        line->Y = frame.Top + (frame.Height - line->Height) / 2;
        frame.Lines.push_back(std::move(*line));
      }
      x += width;
    }
  } else if (painting.TextColumnStyle) {
    // Up to three slots of a third of the height (a half, or all of it, when a line needs more).
    const int x = frame.Left + painting.Layout.ScaledThumbWidth() + margin;
    const int room = frame.Height - 2 * margin;
    for (const TLMMTextPos position : {lmmtpTop, lmmtpInfo, lmmtpBottom}) {
      auto line = make_line(position, painting.TextColumn - 2 * margin);
      if (!line) continue;
      int slot = room / 3, offset = (slot - line->Height) / 2;
      if (offset < 0 && position != lmmtpBottom) {
        slot = room / 2;
        offset = (slot - line->Height) / 2;
      }
      if (offset < 0 && position == lmmtpTop) {
        offset = (room - line->Height) / 2;
        slot = room;
      }
      if (offset < 0) {
        if (!frame.Lines.empty()) continue;
        offset = 0;
      }
      line->X = x;
      switch (position) {
        case lmmtpTop: line->Y = frame.Top + margin + offset; break;
        case lmmtpInfo: line->Y = frame.Top + margin + slot + offset; break;
        case lmmtpBottom:
          line->Y = frame.Lines.empty() ? frame.Top + (frame.Height - line->Height) / 2
                                        : frame.Top + margin + 2 * slot + offset;
          break;
      }
      frame.Lines.push_back(std::move(*line));
    }
    if (FThumbnailsBorderWidth == 0) {
      // Without a border the background ends with the widest text.
      int right = 0;
      for (const TLMCellLine& line : frame.Lines) right = std::max(right, line.X + line.Width - frame.Left);
      if (right > 0 && right < frame.Width) frame.BackgroundWidth = right;
    }
  } else {
    // Centred lines: the top one under the top margin, the info line above the bottom gap, the
    // bottom one above the bottom margin.
    for (const TLMMTextPos position : {lmmtpTop, lmmtpInfo, lmmtpBottom}) {
      auto line = make_line(position, frame.Width - 2 * margin - 2);
      if (!line) continue;
      line->X = frame.Left + (frame.Width - line->Width - 2) / 2 + 1;
      switch (position) {
        case lmmtpTop: line->Y = frame.Top + margin; break;
        case lmmtpInfo: line->Y = frame.Top + frame.Height - painting.BottomInset - painting.InfoHeight; break;
        case lmmtpBottom: line->Y = frame.Top + frame.Height - line->Height - margin - 1; break;
      }
      frame.Lines.push_back(std::move(*line));
    }
  }
}

void TLumoraMView::DrawTexts(TCellPainting& painting, const TCellFrame& frame) {
  TCanvas& canvas = painting.Canvas;
  const bool fullWidth = FThumbnailOptionsEx.Contains(lmtxDrawTextFullWidth);
  for (const TLMCellLine& line : frame.Lines) {
    if (fullWidth && line.BackgroundStyle != TBrushStyle::bsClear) {
      canvas.Brush() = {line.BackgroundColor, line.BackgroundStyle};
      canvas.FillRect({frame.Left + 1, line.Y, frame.Left + frame.Width - 1, line.Y + line.Height});
    }
    DrawCellLine(canvas, line.OwnFont ? *line.OwnFont : painting.Fonts[TextLine(line.Position)], line);
    if (FStyle == lmmsACD) {
      TRect around = Bounds(line.X, line.Y, line.Width, line.Height).Inflate(1, 1);
      canvas.Frame3D(around, clWhite, kAcdShadow, 1);
    }
  }
}

void DrawCellLine(TCanvas& canvas, const TLMLineFont& font, const TLMCellLine& line) {
  if (line.BackgroundStyle != TBrushStyle::bsClear) {
    canvas.Brush() = {line.BackgroundColor, line.BackgroundStyle};
    canvas.FillRect(Bounds(line.X, line.Y, line.Width, line.Height));
  }
  QPainter& painter = canvas.Painter();
  painter.setFont(font.QtFont);
  painter.setPen(qt_colour(line.Color));
  painter.drawText(QPoint(line.X, line.Y + font.Metrics.ascent()), QString::fromStdString(line.Text));
}

}  // namespace lumora
