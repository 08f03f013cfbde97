#pragma once

#include <QImage>
#include <QWidget>

// A widget that shows an off-screen picture (the back-buffer), which the views draw into: the
// viewport of the document canvas and of the dialog canvases, or a canvas of its own.
class PaintCanvas : public QWidget
{
    Q_OBJECT

public:
    explicit PaintCanvas(QWidget* parent = nullptr);

    // Reallocates the back-buffer (32-bit RGB, a side of 0 taken as 10) when its size differs
    // from the widget's; the old contents are dropped.
    void ensureImageSize();

    QImage backBuffer;

protected:
    void paintEvent(QPaintEvent* event) override;
};
