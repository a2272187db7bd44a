// Qt behind the library's display hooks.
//
// System colours are read from the application palette once and again whenever the palette
// changes, and handed to the core as a snapshot: the core resolves colours on worker threads too,
// where QPalette must not be touched.
#include "ui/toolkit.h"

#include <QApplication>
#include <QFontInfo>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace lumora {

namespace {

using TSystemColorTable = std::array<TColor, kSystemColorCount>;

TColor to_tcolor(const QColor& color) {
  return RGBColor(static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                  static_cast<std::uint8_t>(color.blue()));
}

void install_system_colors(const QPalette& palette) {
  auto table = std::make_shared<TSystemColorTable>();
  for (int index = 0; index < kSystemColorCount; ++index)
    (*table)[static_cast<std::size_t>(index)] = SystemColorFromPalette(palette, index);
  SetSystemColorHook([table](int index) {
    return index >= 0 && index < kSystemColorCount ? (*table)[static_cast<std::size_t>(index)]
                                                   : clBlack;
  });
}

// Re-reads the system colours when the application palette changes (theme switch).
class palette_watcher : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
      install_system_colors(QApplication::palette());
    return false;
  }
};

QScreen* screen_of_active_window() {
  if (const QWidget* active = QApplication::activeWindow())
    if (QScreen* screen = active->screen()) return screen;
  return QGuiApplication::primaryScreen();
}

// What a window manager puts around the window: its frame once it has one, else a title bar and
// borders as the style draws them (a window about to be shown has no frame yet).
QMargins frame_of(const QWidget& window) {
  const QRect frame = window.frameGeometry(), inner = window.geometry();
  if (frame != inner)
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
  const QStyle* style = window.style();
  const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
  const int border = std::max(style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &window), 4);
  return {border, title + border, border, border};
}

// Shrinks the window to fit the area with its frame (not below its minimum size) and places the
// frame centred horizontally and at 1 / verticalShare of the free height, inside the area.
void place_within(QWidget& window, const QRect& area, int verticalShare) {
  const QMargins frame = frame_of(window);
  const QSize room = area.size().shrunkBy(frame);
  const QSize size = window.size().boundedTo(room).expandedTo(window.minimumSize());
  if (size != window.size()) window.resize(size);
  const QSize outer = size.grownBy(frame);
  window.move(area.left() + std::max((area.width() - outer.width()) / 2, 0),
              area.top() + std::max((area.height() - outer.height()) / verticalShare, 0));
}

}  // namespace

TColor SystemColorFromPalette(const QPalette& palette, int index) {
  using G = QPalette::ColorGroup;
  using R = QPalette::ColorRole;
  const auto role = [&palette](R r, G group = QPalette::Active) {
    return to_tcolor(palette.color(group, r));
  };
  switch (index) {
    case 0: return role(R::Button);                        // scroll bar
    case 1: return role(R::Dark);                          // desktop
    case 2: return role(R::Highlight);                     // active caption
    case 3: return role(R::Highlight, QPalette::Inactive); // inactive caption
    case 4: return role(R::Window);                        // menu
    case 5: return role(R::Base);                          // window
    case 6: return role(R::Shadow);                        // window frame
    case 7: return role(R::WindowText);                    // menu text
    case 8: return role(R::Text);                          // window text
    case 9: return role(R::HighlightedText);               // caption text
    case 10: return role(R::Window);                       // active border
    case 11: return role(R::Window, QPalette::Inactive);   // inactive border
    case 12: return role(R::Dark);                         // application workspace
    case 13: return role(R::Highlight);
    case 14: return role(R::HighlightedText);
    case 15: return role(R::Button);                       // button face
    case 16: return role(R::Dark);                         // button shadow
    case 17: return role(R::Text, QPalette::Disabled);     // gray text
    case 18: return role(R::ButtonText);
    case 19: return role(R::HighlightedText, QPalette::Inactive);
    case 20: return role(R::Light);                        // button highlight
    case 21: return role(R::Shadow);                       // 3-D dark shadow
    case 22: return role(R::Midlight);                     // 3-D light
    case 23: return role(R::ToolTipText);                  // info text
    case 24: return role(R::ToolTipBase);                  // info background
    case 26: return role(R::Link);                         // hot light
    case 27: return to_tcolor(palette.color(QPalette::Active, R::Highlight).lighter(150));
    case 28: return to_tcolor(palette.color(QPalette::Inactive, R::Highlight).lighter(150));
    case 29: return role(R::Highlight);                    // menu highlight
    case 30: return role(R::Window);                       // menu bar
    default: return role(R::Button);
  }
}

void ReadScreenFacts(TLMLumoraGlobalSettings& settings) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    settings.ScreenColorDepth = screen->depth();
    settings.ScreenDpiX = static_cast<std::int32_t>(std::lround(screen->logicalDotsPerInchX()));
    settings.ScreenDpiY = static_cast<std::int32_t>(std::lround(screen->logicalDotsPerInchY()));
  }
  const QStyle* style = QApplication::style();
  if (!style) return;
  const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
  const int scrollBar = style->pixelMetric(QStyle::PM_ScrollBarExtent);
  settings.EdgeWidth = settings.EdgeHeight = frame;
  // Qt has no metric for a plain window border; its line frames are one pixel wide.
  settings.BorderWidth = settings.BorderHeight = 1;
  settings.HScrollHeight = settings.VScrollWidth = scrollBar;
}

bool ReadSystemFont(TLMFont& font) {
  if (!qApp) return false;
  const QFont systemFont = QApplication::font();
  const QFontInfo info(systemFont);
  font.Name = info.family().toStdString();
  font.Height = -info.pixelSize();  // character height in pixels, as negative heights mean
  font.Orientation = 0;
  font.Charset = 1;
  font.Bold = font.Italic = font.Underline = font.StrikeOut = false;
  font.Pitch = info.fixedPitch() ? TLMFont::TPitch::fpFixed : TLMFont::TPitch::fpVariable;
  return true;
}

void CenterWindowOnScreen(QWidget& window) {
  if (const QScreen* screen = screen_of_active_window()) place_within(window, screen->availableGeometry(), 3);
}

void FitWindowOnScreen(QWidget& window) {
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (screen) place_within(window, screen->availableGeometry(), 2);
}

void InstallToolkitHooks() {
  install_system_colors(QApplication::palette());
  qApp->installEventFilter(new palette_watcher(qApp));  // owned by the application object
  ReadScreenFacts(GlobalSettings());
  SetToolkitHooks({.ReadSystemFont = ReadSystemFont,
                   .CenterWindow = [](TLMWindowHandle handle) {
                     if (handle) CenterWindowOnScreen(*static_cast<QWidget*>(handle));
                   }});
}

}  // namespace lumora
