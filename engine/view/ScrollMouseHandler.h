#pragma once

#include "engine/view/BaseMouseHandler.h"

namespace norv {

// The handler without a tool (mode 0, and the Hdr and PostProcessing modes of the 2D view):
// dragging with the left button scrolls the view, and every move shows the pan and tilt angle
// under the mouse.
class ScrollMouseHandler : public BaseMouseHandler
{
public:
    using BaseMouseHandler::BaseMouseHandler;

    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
};

// The status hint of the scroll tool for canvas image point (X, Y): empty for a flat document,
// "pan: -, tilt: -" outside the canvas, else "pan: %.2f°, tilt: %.2f°".
std::u16string panTiltHint(PanoramaBase& panorama, int x, int y);

} // namespace norv
