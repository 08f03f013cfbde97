#pragma once

#include "engine/view/LineDrawer.h"
#include "engine/view/PRenderHost.h"

#include <QFont>

#include <cstdint>
#include <functional>
#include <memory>

namespace norv {

namespace QMRegistration {
class KeypointEditorPairs;
}
class PanoramaBase;
class tbaseImageData;

// The render host of one side of the control-point editor: the image at the dialog's zoom, the
// current pair's control points as crosses with numbered labels coloured by their residual, the
// pending new point, the area-selection rectangle and a magnifier. Two per dialog (left and
// right), owned by it; GUI thread only (image rows on poolMain).
class EditorRenderer : public PRenderHost
{
public:
    // scale: the screen's logical DPI / 96, for the label boxes.
    EditorRenderer(PanoramaBase* document, CanvasHost* canvas, double scale, bool side);

    void render(QImage* target, QRect* exposed) override;
    void updateScrollBars() override;

    // Draws every point of the current pair (unselected first, selected on top). Returns the
    // index of the last selected point, -1 when none.
    int drawPoints(QImage& target, int areaWidth, int areaHeight);
    void drawPointMarker(QImage& target, int x, int y, int contentWidth, std::uint32_t colour, bool selected,
                         bool marked, int index);
    // The label rectangle (left, top, right, bottom) of a marker at (x, y).
    void labelBox(int x, int y, int contentWidth, int out[4]) const;
    void drawPendingPoint(QImage& target, int areaWidth, int areaHeight);
    void drawSelectionRect(int areaWidth, int areaHeight);
    void drawMagnifier(QImage& target, int areaWidth, int areaHeight, double x, double y);

    // A point's position in this view's image (image a or b of the pair); false when the pair
    // does not show this view's image.
    bool pointHere(int pointIndex, double out[2]) const;
    void imageToViewport(double x, double y, double out[2]) const;

    PanoramaBase* document;
    CanvasHost* canvas;
    QFont font;
    double scale;
    double zoom = 1.0;
    const tbaseImageData* image = nullptr;
    int imageIndex = -1;
    int pairIndex = -1;
    bool mouseOver = false;
    int dragIndex = -1;
    double dragPointPos[2] = {-10000.0, -10000.0};
    double lastMouse[2] = {-10000.0, -10000.0};
    bool dragStarted = false;
    int mode = 0; // 0 point editing, 1 area selection
    double pendingPoint[2] = {-1.0, -1.0};
    int area[4] = {-1, -1, -1, -1};
    std::unique_ptr<LineDrawerQt> drawer;
    std::function<void(int code)> notify;
    bool side;
    QMRegistration::KeypointEditorPairs* pairs = nullptr;

private:
    // The drawer over the canvas being painted.
    void useTarget(QImage& target);
};

// The label colour of a control point by its residual: grey when not positive, green below 0.4,
// red above 2, a ramp between.
std::uint32_t controlPointColour(double residual);

} // namespace norv
