#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QVector>
#include <QWidget>

#include <cstdint>

// A display-only chart: polylines and marked points over a dashed grid in a framed plot. The
// series are mapped to pixels when the widget's size changes, not when they change.
class LineChart : public QWidget
{
    Q_OBJECT
public:
    explicit LineChart(QWidget* parent = nullptr);

    // With two or more points: the entries left of the first point's x take its y, the entries
    // from the last point's x + 1 on take the last point's y; the others stay.
    void buildLevels();

    const QImage& picture() const { return image; }

    int pointStyle = 2;
    QVector<QVector<QPointF>> series;
    QVector<QPointF> points;
    std::uint8_t levels[256] = {};
    double xMin = 0, yMin = 0;
    double xMax = 1, yMax = 1;
    double leftMargin = 1, topMargin = 1;
    double plotWidth = 0, plotHeight = 0;
    QRgb lineColour = 0x000000;
    QRgb background = 0xDDDDDD;
    QVector<QPainterPath> paths;
    int selectedIndex = -1;

Q_SIGNALS:
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent*) override {}

private:
    QImage image;
};
