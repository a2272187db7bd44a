// What the library needs of the display, supplied by Qt: system colours from the application
// palette, the screen facts and system metrics of the global settings from the primary QScreen and
// QStyle, the dialog font from the system's general font, and the default centring of the library's
// dialogs. InstallToolkitHooks() is called once, on the main thread, after QApplication exists.
#pragma once

#include <QPalette>

#include "image/lmsettings.h"
#include "platform/colors.h"

class QWidget;

namespace lumora {

void InstallToolkitHooks();

// The toolkit colour that stands for system colour `index` (clBtnFace's 15, ...) in `palette`.
TColor SystemColorFromPalette(const QPalette& palette, int index);

// Fills ScreenColorDepth, ScreenDpiX/Y and the edge, border and scroll-bar metrics from the
// primary screen and the application style.
void ReadScreenFacts(TLMLumoraGlobalSettings& settings);

// The application's general font as a font description.
bool ReadSystemFont(TLMFont& font);

// Places `window` horizontally centred on the screen of the active window (the primary screen when
// no window is active) and vertically at one third of the free height, without activating or
// raising it. A window larger than the screen's free area (with its frame) is made smaller, down
// to its minimum size, and never placed left of or above that area.
void CenterWindowOnScreen(QWidget& window);

// The same for a main window on its own screen, centred both ways.
void FitWindowOnScreen(QWidget& window);

}  // namespace lumora
