#pragma once

#include "engine/view/EditorPointer.h"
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
//
// The pointer state (zoom, drag, pending point, area, mode) is the pointer's, not a copy: what
// the mouse did is what gets drawn.
class EditorRenderer : public PRenderHost
{
public:
    // scale: the screen's logical DPI / 96, for the label boxes.
    EditorRenderer(PanoramaBase* document, CanvasHost* canvas, double scale, bool side);
    ~EditorRenderer();
    EditorRenderer(const EditorRenderer&) = delete;
    EditorRenderer& operator=(const EditorRenderer&) = delete;

    void render(QImage* target, QRect* exposed) override;
    void updateScrollBars() override;

    // The mouse over this view; see EditorPointer.
    int mousePress(int x, int y, DirtyRect& dirty, int button) { return pointer.mousePress(x, y, dirty, button); }
    int mouseMove(int x, int y, DirtyRect& dirty, int state) { return pointer.mouseMove(x, y, dirty, state); }
    int mouseRelease() { return pointer.mouseRelease(); }
    void setZoom(double z) { pointer.setZoom(z); }
    void ensureSelectionVisible() { pointer.ensureSelectionVisible(); }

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
    const tbaseImageData* image = nullptr;
    int imageIndex = -1;
    int pairIndex = -1;
    std::unique_ptr<LineDrawerQt> drawer;
    // The dialog's callback (codes and records as EditorPointerView::notify) and the canvas's
    // repaint; either may be empty.
    std::function<void(int code, const double* values, int count)> notify;
    std::function<void()> repaint;
    bool side;
    QMRegistration::KeypointEditorPairs* pairs = nullptr;

private:
    class PointerView;
    std::unique_ptr<PointerView> pointerView;

public:
    // Zoom, drag, pending point, area and mode live here.
    EditorPointer pointer;

private:
    // The drawer over the canvas being painted.
    void useTarget(QImage& target);
};

// The label colour of a control point by its residual: grey when not positive, green below 0.4,
// red above 2, a ramp between.
std::uint32_t controlPointColour(double residual);

} // namespace norv
