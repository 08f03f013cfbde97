#pragma once

#include "engine/project/Hotspot.h"
#include "engine/view/BaseMouseHandler.h"

#include <functional>
#include <string>

class QImage;

namespace norv {

// Mode 6: creates the hotspot the hotspot panel made pending, draws free-form polygons point by
// point, and selects, moves, scales and turns the hotspots of the interactive panorama. Works
// in image pixels of the 2D view of the rendered panorama (canvas W x H).
class HotspotsMouseHandler : public BaseMouseHandler
{
public:
    using BaseMouseHandler::BaseMouseHandler;

    int mousePress(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseMove(int x, int y, DirtyRect& dirty, int modifiers) override;
    int mouseRelease(int x, int y, DirtyRect& dirty, int modifiers, int button) override;
    int mouseDoubleClick(int x, int y, DirtyRect& dirty) override;
    int focusOut(DirtyRect& dirty) override;
    int leave(DirtyRect& dirty) override;

    bool dragging = false;
    int zone = 1; // embedded pictures: 0 corner (turn), 1 inside (move), 2 edge (scale)
    double pressX = noAnchor, pressY = noAnchor; // fractions of W and H
    double pressSize = 0.0, pressAngle = 0.0;
    double hitX = 0.0, hitY = 0.0;
    // Set by the hotspot panel: the kind the next press creates (-1 none), its text (label or
    // picture file) and data.
    int pendingKind = -1;
    std::u16string pendingText;
    long long pendingData = -1;
    int pendingFlag = 0;
    // The pixel of a pending picture that sits on the clicked point; -1, -1: its centre.
    int pendingAnchor[2] = {-1, -1};
    // Set while the panel's placement menu is open for a new hotspot rather than a shape change;
    // a focus-out leaves it, the panel clears it once a choice is made.
    bool newItem = false;
    // The free-form hotspot being drawn (null when none) and the rubber band's loose end.
    Hotspot* editing = nullptr;
    double rubberX = noAnchor, rubberY = noAnchor;
    // The canvas's back buffer, where the rubber-band lines are drawn at once (XOR, so drawing
    // a line again takes it away); null draws none. Set by the window that shows this view.
    QImage* rubberCanvas = nullptr;
    // The program options' colours and effect for new hotspots.
    int fillColour = 0xFFA040, borderColour = 0xFFFF00, effect = 3;

    // What the view and the hotspot panel provide: the hit test of embedded pictures, picture
    // descriptions, the resize cursor of an embedded picture's edge in a projected view, and the
    // panel's list of recently used pictures (a new one, or the text of one that failed).
    HotspotList::EmbeddedPick pick;
    HotspotPictureProbe probe;
    std::function<int(const Hotspot&, double a, double b)> projectedEdgeCursor;
    std::function<void(const Hotspot&)> rememberRecent;
    std::function<void(const std::u16string&)> rememberFailed;

private:
    HotspotList* list() const;
    void canvas(int& w, int& h) const;
    void addRect(const Hotspot* h, DirtyRect& dirty) const;
    Hotspot* hitAt(int x, int y, double& a, double& b) const;
    int cursorFor(const Hotspot& h, int z, double a, double b) const;
    void clearPending();
    void endEditing();
    // One rubber-band line between two points in fractions of the canvas.
    void rubberLine(double x0, double y0, double x1, double y1) const;
};

} // namespace norv
