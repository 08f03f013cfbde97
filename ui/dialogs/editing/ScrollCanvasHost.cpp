/*
 * Forwards a renderer's scroll, pointer and cursor requests to one ScrollCanvasWidget, picking the
 * scroll bar by axis and giving positions in viewport coordinates. The widget is borrowed and must
 * outlive the calls made here.
 */
#include "ui/dialogs/editing/ScrollCanvasHost.h"

#include "ui/document/PaintCanvas.h"
#include "ui/document/ScrollCanvasWidget.h"

#include <QCursor>
#include <QScrollBar>

namespace {

QScrollBar* bar(ScrollCanvasWidget* canvas, norv::CanvasHost::Axis axis)
{
    return axis == norv::CanvasHost::Horizontal ? canvas->horizontalScrollBar() : canvas->verticalScrollBar();
}

} // namespace

int ScrollCanvasHost::scrollValue(Axis axis) const { return bar(canvas, axis)->value(); }

void ScrollCanvasHost::setScrollValue(Axis axis, int value) { bar(canvas, axis)->setValue(value); }

int ScrollCanvasHost::scrollMaximum(Axis axis) const { return bar(canvas, axis)->maximum(); }

void ScrollCanvasHost::setScrollRange(Axis axis, int minimum, int maximum, int pageStep)
{
    QScrollBar* b = bar(canvas, axis);
    // A maximum below the minimum, such as 0 to -50, collapses to the single value 0.
    b->setRange(minimum, std::max(minimum, maximum));
    b->setPageStep(std::max(1, pageStep));
}

void ScrollCanvasHost::repaintScrollBar(Axis axis) { bar(canvas, axis)->update(); }

int ScrollCanvasHost::viewportWidth() const { return canvas->viewport()->width(); }

int ScrollCanvasHost::viewportHeight() const { return canvas->viewport()->height(); }

void ScrollCanvasHost::pointerPosition(int& x, int& y) const
{
    // Relative to the viewport's corner, so a pointer left of or above it gives negative values.
    const QPoint p = canvas->viewport()->mapFromGlobal(QCursor::pos());
    x = p.x();
    y = p.y();
}

void ScrollCanvasHost::warpPointer(int x, int y) { QCursor::setPos(canvas->viewport()->mapToGlobal(QPoint(x, y))); }

// The number is cast unchecked, so callers must pass a Qt::CursorShape value.
void ScrollCanvasHost::setCursorShape(int shape) { canvas->viewport()->setCursor(QCursor(Qt::CursorShape(shape))); }
