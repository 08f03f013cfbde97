/*
 * Signals and accepts left double clicks, and leaves those of other buttons to the parent widget.
 */
#include "ui/widgets/DoubleClickSlider.h"

#include <QMouseEvent>

void DoubleClickSlider::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    Q_EMIT doubleClicked();
    event->accept();
}
