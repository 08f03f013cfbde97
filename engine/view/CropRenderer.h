#pragma once

#include "engine/view/LineDrawer.h"
#include "engine/view/PRenderHost.h"

#include <functional>
#include <memory>

namespace norv {

class PanoramaBase;
class tbaseImageData;

// The render host of the crop dialog's canvas: one source image at the dialog's zoom with its
// fisheye circle as a thin red double ring, and the drags that move the circle (inside) or change
// its radius (on the rim). Created and owned by the dialog; GUI thread only (the image rows are
// filled on poolMain inside render).
class CropRenderer : public PRenderHost
{
public:
    CropRenderer(PanoramaBase* document, CanvasHost* canvas);

    void render(QImage* target, QRect* exposed) override;
    void updateScrollBars() override;

    // Stores the zoom (image pixels per screen pixel) and rescales both scroll values so the
    // image point at the viewport's top-left corner stays there.
    void setZoom(double zoom);
    // Shows `image` (the dialog's working copy of entry `index`, or null); new scroll ranges
    // when the image changed.
    void setImage(const tbaseImageData* image, int index);

    // A left-button press: records it with the circle at that moment and what it hit.
    void mousePress(int x, int y);
    // Edits the circle while the left button (bit 2 of state) drags from a recorded press and
    // sets the cursor. dirty receives (-1, -1, -1, -1) or the whole viewport. Returns 0.
    int mouseMove(int x, int y, int dirty[4], int state);
    void mouseRelease();
    // Leaving the viewport: arrow cursor, no press.
    void mouseLeave();

    // Where the press at (x, y) lies: on the rim (within 6 screen pixels), inside. False (and
    // pressDistance -10000) without a circle.
    bool hitTest(int x, int y, bool& onRim, bool& inside, double& distance);
    void updateCursor(int x, int y);
    // The circle in canvas pixels; false before the first render or without a valid image.
    bool screenCircle(double centre[2], double& radius) const;

    PanoramaBase* document;
    CanvasHost* canvas;
    double zoom = 1.0;
    const tbaseImageData* image = nullptr;
    int imageIndex = -1;
    std::unique_ptr<LineDrawerQt> drawer;
    int pressX = -10000;
    int pressY = -10000;
    QImage* target = nullptr;
    bool pressInside = false;
    bool pressOnRim = false;
    double pressDistance = -10000.0;
    double pressCentre[2] = {0.5, 0.5};
    double pressRadius = 1.0;
    // The dialog's "Nur dieses Bild" box: when clear, an edit goes to every image of that size.
    bool onlyThisImage = true;
    // Called after each circle edit so the dialog refreshes its fields.
    std::function<void()> circleChanged;

private:
    void drawRing(QImage& target);
    // The image offset on the canvas: centred when narrower than the canvas, else scrolled.
    void imageOffset(double& ox, double& oy) const;
};

} // namespace norv
