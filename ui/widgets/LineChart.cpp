/*
 * Draws the whole chart into an off-screen image at every paint and then copies it to the widget.
 * A change of size first replaces the image, the plot size and the pixel paths of the series. The
 * grid, the curves, the frame and the point markers are then painted in that order, so later ones
 * cover earlier ones. The points are mapped at every paint, so changes to them show at the next
 * one.
 */
#include "ui/widgets/LineChart.h"

#include <QPainter>

LineChart::LineChart(QWidget* parent) : QWidget(parent)
{
    plotWidth = width() - 2;
    plotHeight = height() - 2;
    // Not WA_PaintOnScreen: on X11 and offscreen a painter cannot begin on such a widget.
    setAttribute(Qt::WA_MouseTracking);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LineChart::buildLevels()
{
    // The front and back points count as the outer ones; nothing is sorted here. With (10, 20)
    // first and (200, 240) last, entries 0 to 9 become 20 and entries 201 to 255 become 240. The y
    // is cut to an integer and wraps at 256, so 300 would store 44.
    if (points.size() < 2)
        return;
    const QPointF first = points.front();
    const QPointF last = points.back();
    for (int i = 0; i < 256 && i < first.x(); ++i)
        levels[i] = std::uint8_t(int(first.y()));
    for (int i = int(last.x() + 1); i <= 255; ++i)
        if (i >= 0)
            levels[i] = std::uint8_t(int(last.y()));
}

void LineChart::paintEvent(QPaintEvent*)
{
    if (image.size() != size()) {
        image = QImage(size(), QImage::Format_RGB32);
        plotWidth = width() - 2;
        plotHeight = height() - 2;
        paths.clear();
        for (const auto& line : series) {
            // An empty series still adds a path, so paths keep the indices of the series; the
            // drawing below picks the colour by index.
            QPainterPath path;
            for (int i = 0; i < line.size(); ++i) {
                const QPointF p((line[i].x() - xMin) / xMax * plotWidth + leftMargin,
                                plotHeight + topMargin - (line[i].y() - yMin) / yMax * plotHeight + topMargin);
                if (i == 0)
                    path.moveTo(p);
                else
                    path.lineTo(p);
            }
            paths.push_back(path);
        }
    }
    const int w = width();
    const int h = height();
    {
        // The inner scope ends this painter before the image is drawn on the widget.
        QPainter painter(&image);
        // Every pixel must be covered here, because the widget's attributes turn off Qt's own
        // erasing. QColor ignores the alpha of a QRgb, so 0xDDDDDD is opaque.
        painter.fillRect(image.rect(), QColor(background));
        QPen grid(QColor(0xA0A0A0), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
        painter.setPen(grid);
        for (int i = 1; i <= 3; ++i) {
            const int g = int((plotHeight - topMargin) * 0.25 * i);
            const int v = int((plotWidth - leftMargin) * 0.25 * i);
            painter.drawLine(QPointF(1, g), QPointF(plotWidth - leftMargin + 1, g));
            painter.drawLine(QPointF(v, 1), QPointF(v, plotHeight - topMargin + 1));
        }
        for (int i = 0; i < paths.size(); ++i) {
            painter.setPen(QColor(i == 0 ? lineColour : QRgb(0xFF8080)));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(paths[i]);
        }
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(0, h - 1, 0, 0);
        painter.drawLine(0, 0, w - 1, 0);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(w - 1, 0, w - 1, h - 1);
        painter.drawLine(w - 1, h - 1, 0, h - 1);
        if (pointStyle == 1 || pointStyle == 2) {
            // A zero or negative range counts as 1, so no division by zero.
            double dx = xMax - xMin;
            double dy = yMax - yMin;
            if (!(dx > 0))
                dx = 1;
            if (!(dy > 0))
                dy = 1;
            painter.setPen(QColor(lineColour));
            for (int i = 0; i < points.size(); ++i) {
                // In a 102 by 102 widget with the default ranges and margins, the point (0.5, 0.5)
                // gives left 49 and top 47.
                const int left = int((plotWidth - leftMargin) / dx * points[i].x() + 0.5) - 1;
                const int top =
                    int(plotHeight - topMargin - 1 - int((plotHeight - topMargin) / dy * points[i].y() + 0.5) - 1);
                painter.setBrush(i == selectedIndex ? QBrush(QColor(0xFF0000)) : QBrush(Qt::NoBrush));
                painter.drawRect(left, top, 4, 4);
            }
        }
    }
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}
