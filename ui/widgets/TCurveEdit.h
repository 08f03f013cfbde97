#pragma once

#include "engine/image/PostProcessingSettings.h"

#include <QImage>
#include <QWidget>

// A tone curve as the editor edits it: its control points (x, y in 0..1, sorted by x, at most 20)
// and the table of 256 outputs built from them.
struct TCurve
{
    norv::ToneCurve points;
    float table[256] = {};
};

// The square tone-curve editor: a press on empty space adds a point (at most 20) and drags it;
// a point dragged past a neighbour is removed, and comes back at its old place when the drag
// returns between the neighbours. Draws into an off-screen image.
class TCurveEdit : public QWidget
{
    Q_OBJECT
public:
    static constexpr int maxPoints = 20;

    explicit TCurveEdit(QWidget* parent = nullptr);

    // Stores the kind; for kinds 1 and 2 rebuilds the curve's table from its points.
    void setCurveKind(int kind);

    // Image coordinates of a pointer position, and the point the pointer is on (-1 for none);
    // hitTest also sets selectedIndex.
    QPointF curvePosition(const QPoint& pointer) const;
    int hitTest(float x, float y);

    int removedPointIndex() const { return removedIndex; }
    int selectedPointIndex() const { return selectedIndex; }
    const QImage& picture() const { return image; }

    int curveKind = 1; // 1 smooth curve, 2 straight segments
    QRgb channelColours[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    int channel = 0;
    TCurve* curve = nullptr; // owned by the caller
    double scale = 1.0;      // size of the point marks

Q_SIGNALS:
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent*) override {}

private:
    bool editable() const { return curve && (curveKind == 1 || curveKind == 2); }
    bool pointerOnPoint(float x, float y) const;
    void checkOrder(int moved);
    void rebuildTable();
    void updateCursor(float x, float y);
    void draw();

    QImage image;
    int removedIndex = -1;
    int selectedIndex = -1;
};
