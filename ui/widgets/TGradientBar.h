#pragma once

#include <QImage>
#include <QWidget>

// The grey ramp drawn beside a curve editor as its input or output axis; ignores the mouse.
class TGradientBar : public QWidget
{
    Q_OBJECT
public:
    explicit TGradientBar(QWidget* parent = nullptr);

    const QImage& picture() const { return image; }

    QRgb colours[256];
    int vertical = 0; // 0 horizontal ramp (black at the left), else vertical (white at the top)

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent*) override {}
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}

private:
    void draw();

    QImage image;
    int drawnVertical = -1; // the orientation the image was drawn for
};
