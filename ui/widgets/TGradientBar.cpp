/*
 * Paints a 256-colour ramp with a frame into an image that paintEvent() copies to the widget. The
 * image is kept between paints and redrawn when the size, orientation or style changes.
 */
#include "ui/widgets/TGradientBar.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

TGradientBar::TGradientBar(QWidget* parent) : QWidget(parent), image(10, 10, QImage::Format_RGB32)
{
    // Puts i in red, green and blue alike: 128 gives 0x808080.
    for (int i = 0; i < 256; ++i)
        colours[i] = QRgb(i * 0x010101);
    // Not WA_PaintOnScreen: on X11 and offscreen a painter cannot begin on such a widget.
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGradientBar::draw()
{
    drawnVertical = vertical;
    const int w = image.width();
    const int h = image.height();
    QPainter painter(&image);
    painter.fillRect(image.rect(), palette().color(backgroundRole()));
    const int length = vertical ? h : w;
    // At least 2 steps, since the index below divides by n - 1. A length of 258 gives 256 steps,
    // one per colour; 102 gives 100, still ending at 255.
    const int n = length >= 4 ? length - 2 : 2;
    for (int i = 0; i < n; ++i) {
        if (vertical) {
            painter.setPen(QColor(colours[255 - i * 255 / (n - 1)]));
            painter.drawLine(1, i + 1, w - 1, i + 1);
        } else {
            painter.setPen(QColor(colours[i * 255 / (n - 1)]));
            painter.drawLine(i + 1, 1, i + 1, h - 1);
        }
    }
    const QColor base = QApplication::palette().color(QPalette::Base);
    // Dark frame on a light theme, light on a dark one: a white base sums to 765 and gives 85.
    const int grey = base.red() + base.green() + base.blue() >= 384 ? 85 : 170;
    painter.setPen(QColor(grey, grey, grey));
    painter.drawLine(0, h - 1, 0, 0);
    painter.drawLine(0, 0, w - 1, 0);
    painter.drawLine(w - 1, 0, w - 1, h - 1);
    painter.drawLine(w - 1, h - 1, 0, h - 1);
}

void TGradientBar::changeEvent(QEvent* event)
{
    // A style change alters neither size nor orientation, so paintEvent() alone would keep the old
    // picture.
    if (event->type() == QEvent::StyleChange)
        draw();
    QWidget::changeEvent(event);
}

void TGradientBar::paintEvent(QPaintEvent*)
{
    // Also after the owner switched the orientation: a bar of the construction image's size
    // would otherwise never be drawn.
    if (image.size() != size() || drawnVertical != vertical) {
        image = QImage(size(), QImage::Format_RGB32);
        draw();
    }
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}
