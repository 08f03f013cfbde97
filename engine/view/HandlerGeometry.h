#pragma once

// Hit tests, cursor choices and limits that the mouse handlers share. Pure functions; any thread.

#include <climits>

namespace norv {

// The cursor codes handlers pass to HostCallbacks::setCursor.
enum CursorCode : int
{
    CursorPointingHand = 0,
    CursorArrow = 1,
    CursorArrowPlain = 2,
    CursorMove = 3,
    CursorSizeHorizontal = 4,
    CursorSizeVertical = 5,
    CursorSizeTopLeft = 6,    // diagonal, top-left to bottom-right
    CursorSizeBottomLeft = 7, // diagonal, bottom-left to top-right
    CursorRotate = 8,
    CursorLeft = 9,
    CursorRight = 10,
    CursorUp = 11,
    CursorDown = 12,
    CursorLeftUp = 13,
    CursorRightUp = 14,
    CursorLeftDown = 15,
    CursorRightDown = 16,
    CursorCross = 17,
    CursorWhatsThis = 18,
    CursorOpenHand = 19,
    CursorForbidden = 20,
    CursorClosedHand = 21,
};

// Bits of the modifier word passed with mouse events.
enum MouseModifier : int
{
    ModShift = 1,
    ModCtrl = 2,
    ModLeftHeld = 4,
    ModRightHeld = 8,
    ModAlt = 16, // the mask dialog only
};

// Button argument of press and release.
enum MouseButton : int
{
    ButtonOther = 0,
    ButtonLeft = 1,
    ButtonRight = 2,
};

// "No anchor": the value drag anchors hold outside a drag.
inline constexpr int noAnchor = INT_MAX;

// The rectangle a handler asks the canvas to repaint: left, top, right, bottom (exclusive), all
// zero when nothing is to be repainted. The canvas repaints when right or bottom is above 1.
struct DirtyRect
{
    int left = 0, top = 0, right = 0, bottom = 0;
    bool wanted() const { return right > 1 || bottom > 1; }
    // Grows the rectangle to cover (l, t, r, b); an empty rectangle becomes it.
    void unite(int l, int t, int r, int b);
};

// True when pixel (u, v), truncated, of an image of w x h lies in a corner zone: within
// 0.1 x min(w, h) of a corner (measured from the edges' outside). Moves outside, rolls inside.
bool imageCornerTest(double u, double v, int w, int h);

// Part of a graphic's image of w x h that pixel (u, v), truncated, takes: 0 corner (roll),
// 1 inside (move), 2 within 5 % of the short side from an edge (resize).
int graphicHitTest(double u, double v, int w, int h);

// Cursor of a zone of graphicHitTest, with the resize cursor the view computed for zone 2.
inline int zoneCursor(int zone, int resizeCursor)
{
    return zone == 1 ? CursorMove : zone == 0 ? CursorRotate : resizeCursor;
}

// The resize cursor along a direction of `degrees` (0 along +x, growing clockwise on screen):
// 5 near 0 and 180, 7 near 45 and 225, 4 near 90 and 270, 6 near 135 and 315.
int sectorCursor(double degrees);

// The joystick arrow of a drag offset (dx, dy) = pointer minus anchor; 3 when both are 0.
int directionCursor(int dx, int dy);

// The grip tolerance of the 2D tools in image pixels: int(3 x dpiScale + 0.5), divided by
// (1 - zoom) when magnified, times (zoom + 1) when reduced.
int gripTolerance(double dpiScale, int zoom);

// Screen size of one image pixel at a zoom level (1 at 0; 1 - z magnified; 1 / (z + 1) reduced,
// in integer division).
int imagePixelOnScreen(int zoom);

// The roll in degrees that turns the anchor into the pointer as seen from a centre; (ax, ay) and
// (bx, by) are the anchor and the pointer relative to it. 0 when either lies on the centre.
double rollBetweenDegrees(double ax, double ay, double bx, double by);

// The angle of a flat graphic's drag point: pi - atan2(du, dv) for the point's offset (du, dv)
// from the graphic's centre in normalised panorama coordinates; 0 when either offset is 0.
double flatGraphicAngle(double du, double dv);

// The overlap and vertical-shift limits of two neighbouring strip images (full widths wL and
// wR, heights hL and hR) under the program's MinOverlap, MaxOverlap and MaxVertOffset percents.
struct OverlapLimits
{
    int minOverlap = 0;
    int maxOverlap = 0;
    int minShift = 0;
    int maxShift = 0;
};
OverlapLimits overlapLimits(int wL, int hL, int wR, int hR, int minOverlapPercent, int maxOverlapPercent,
                            int maxVertOffsetPercent);

} // namespace norv
