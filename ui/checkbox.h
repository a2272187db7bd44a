// Check boxes drawn by the application style (the themed look of the platform), for views that
// draw their own check boxes into a back buffer.
#pragma once

#include "platform/geometry.h"
#include "ui/canvas.h"

namespace lumora {

// Size of the style's check-box indicator.
TSize CheckBoxSize();

// Draws a check-box indicator filling rect.
void DrawCheckBox(TCanvas& canvas, const TRect& rect, bool checked, bool enabled = true);

}  // namespace lumora
