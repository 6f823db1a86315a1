// TColorPanelWidget: a sunken frame filled with its colour.
#include "app/window/color_panel.h"

#include <QMouseEvent>
#include <QPainter>

namespace korvo {

// The frame is 1 pixel wide, so the colour fills the inner 42×16 area.
TColorPanelWidget::TColorPanelWidget(QWidget* Parent) : QFrame(Parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(44, 18);
}

void TColorPanelWidget::SetColor(const QColor& Color) {
    // An equal colour returns early and costs no repaint.
    if (Color == FColor) return;
    FColor = Color;
    update();
}

void TColorPanelWidget::paintEvent(QPaintEvent* Event) {
    {
        // The painter sits in its own block so it ends before QFrame::paintEvent draws the sunken
        // border over the fill.
        QPainter p(this);
        p.fillRect(contentsRect(), FColor);
    }
    QFrame::paintEvent(Event);
}

void TColorPanelWidget::mouseReleaseEvent(QMouseEvent* Event) {
    // A click counts only if the left button is released inside the panel, so pressing and then
    // dragging out cancels it.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        emit clicked();
    QFrame::mouseReleaseEvent(Event);
}

} // namespace korvo
