/*
 * Lets the render host draw into the back-buffer, copies that to the viewport, and has the host
 * update the scroll bars after a resize. Keys go to keyPressed() first; the rest go to the scroll
 * area or, ignored, to the parent.
 */
#include "ui/document/ScrollCanvasWidget.h"

#include "engine/view/PRenderHost.h"
#include "ui/document/PaintCanvas.h"

#include <QPaintEvent>
#include <QPainter>

ScrollCanvasWidget::ScrollCanvasWidget(QWidget* parent) : QAbstractScrollArea(parent), paintCanvas(new PaintCanvas)
{
    setViewport(paintCanvas);
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(paintCanvas)}) {
        w->setAttribute(Qt::WA_NoSystemBackground);
        // Qt clears nothing behind opaque widgets, so each paint must cover the exposed area
        // itself.
        w->setAttribute(Qt::WA_OpaquePaintEvent);
        w->setAttribute(Qt::WA_MouseTracking);
    }
}

bool ScrollCanvasWidget::keyPressed(QKeyEvent*) { return false; }

void ScrollCanvasWidget::paintEvent(QPaintEvent* event)
{
    paintCanvas->ensureImageSize();
    if (host) {
        QRect exposed = event->rect();
        host->render(&paintCanvas->backBuffer, &exposed);
    }
    QPainter painter(viewport());
    painter.drawImage(0, 0, paintCanvas->backBuffer);
}

void ScrollCanvasWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (host) host->updateScrollBars();
}

void ScrollCanvasWidget::keyPressEvent(QKeyEvent* event)
{
    if (keyPressed(event)) return;
    if (keyboardScrolling)
        QAbstractScrollArea::keyPressEvent(event);
    else
        event->ignore();
}
