#pragma once

#include "engine/project/PanoramaBase.h"
#include "engine/view/Mouse3DHandler.h"

namespace norv {

struct ImageEntry;

// Mode 8 of the 2D editing view: selects inserted graphics and moves, scales and turns them,
// flat on the panorama or placed like a source image; a right drag scrolls the view. The view's
// geometry (picks, directions, image points) comes through the same access as the multi-row
// handler's 2D view.
class GraphicsMouseHandler : public BaseMouseHandler
{
public:
    GraphicsMouseHandler(const MouseHandlerContext& context, MultiRowViewAccess* views);

    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;

    // The resize cursor across the side of a graphic's image nearest to its pixel (a, b), as
    // the side runs on the canvas; 4 for a graphic without an image.
    int edgeCursor(const GraphicOverlay& overlay, int index, double a, double b);

    bool dragging = false;
    int zone = 1;
    double pressLongitude = -1.0, pressLatitude = -1.0;
    double pressAngle = 0.0, pressSize = 0.0;
    double hitX = 0.0, hitY = 0.0;
    int pressX = noAnchor, pressY = noAnchor;

private:
    void canvas(int size[2]) const;
    MultiRowViewAccess* views;
    MultiRowViewAccess noViews;
};

} // namespace norv
