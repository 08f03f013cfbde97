/*
 * Passes the mouse handlers' overlay queries and clicks on to one ViewHelpOverlay, which has to
 * outlive the adapter because only a reference is kept.
 */
#pragma once

#include "engine/view/BaseMouseHandler.h"
#include "engine/view/ViewHelpOverlay.h"

namespace norv {

// The renderer's help overlay as the mouse handlers see it. Not owning; GUI thread only.
class HelpOverlayAdapter : public HelpOverlayControl
{
public:
    explicit HelpOverlayAdapter(ViewHelpOverlay& overlay) : overlay(overlay) {}

    bool hitToggle(int x, int y) const override { return overlay.hitToggle(x, y); }
    void toggle(int, int, int button, DirtyRect& dirty) override
    {
        int area[4] = {0, 0, 0, 0};
        overlay.toggle(area, 0, button);
        // An area without width or height, such as the initial zeros when toggle leaves them, is
        // skipped, since uniting it could stretch dirty to the origin.
        if (area[2] > area[0] && area[3] > area[1]) dirty.unite(area[0], area[1], area[2], area[3]);
    }
    bool clickInProgress() const override { return overlay.clickInProgress; }
    void endClick() override { overlay.clickInProgress = false; }
    bool isShown() const override { return overlay.visible; }
    bool isCollapsed() const override { return overlay.collapsed; }

private:
    ViewHelpOverlay& overlay;
};

} // namespace norv
