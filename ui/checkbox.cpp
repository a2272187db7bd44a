// Check boxes through QStyle.
#include "ui/checkbox.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace lumora {

// Leaves both the size and the look of check boxes to the application's QStyle, reached through
// the canvas's own painter, so a QApplication must exist before either function is called.
TSize CheckBoxSize() {
  const QStyle* style = QApplication::style();
  return {style->pixelMetric(QStyle::PM_IndicatorWidth), style->pixelMetric(QStyle::PM_IndicatorHeight)};
}

void DrawCheckBox(TCanvas& canvas, const TRect& rect, bool checked, bool enabled) {
  QStyleOptionButton option;
  option.rect = QRect(rect.Left, rect.Top, rect.Width(), rect.Height());
  option.palette = QApplication::palette();
  option.state = (checked ? QStyle::State_On : QStyle::State_Off) |
                 (enabled ? QStyle::State_Enabled : QStyle::State_None);
  QPainter& painter = canvas.Painter();
  // The painter is shared with the canvas, so whatever state the style changes while drawing is
  // undone before the next drawing call.
  painter.save();
  QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
  painter.restore();
}

}  // namespace lumora
