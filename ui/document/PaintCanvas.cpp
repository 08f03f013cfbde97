/*
 * Keeps an off-screen picture matched to the widget's size on request and copies it to the screen
 * at each paint, without resizing or redrawing it then.
 */
#include "ui/document/PaintCanvas.h"

#include <QPainter>

namespace {

QSize bufferSize(const QSize& widget)
{
    return QSize(widget.width() > 0 ? widget.width() : 10, widget.height() > 0 ? widget.height() : 10);
}

} // namespace

PaintCanvas::PaintCanvas(QWidget* parent) : QWidget(parent), backBuffer(bufferSize(size()), QImage::Format_RGB32)
{
    // The picture is meant to cover the widget, so Qt is told not to erase the background first,
    // which avoids flicker.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PaintCanvas::ensureImageSize()
{
    const QSize wanted = bufferSize(size());
    if (backBuffer.size() != wanted) backBuffer = QImage(wanted, QImage::Format_RGB32);
}

void PaintCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, backBuffer);
}
