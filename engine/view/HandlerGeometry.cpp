/*
 * Small stateless rules shared by mouse handlers: which part of an image a pixel falls on, which
 * cursor suits a direction, and how zoom, angles and overlap limits are derived. graphicHitTest
 * and imageCornerTest both build on edgeOffsets, so they agree on what a corner is.
 */
#include "engine/view/HandlerGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace norv {

void DirtyRect::unite(int l, int t, int r, int b)
{
    if (!wanted()) {
        // An unset rectangle is replaced, not merged, so its old coordinates cannot enlarge the
        // union.
        left = l, top = t, right = r, bottom = b;
        return;
    }
    left = std::min(left, l);
    top = std::min(top, t);
    right = std::max(right, r);
    bottom = std::max(bottom, b);
}

namespace {

// Minus the distance of (u, v) to the nearest vertical and horizontal edge.
void edgeOffsets(double u, double v, int w, int h, double& dx, double& dy)
{
    const double iu = double(int(u)), iv = double(int(v));
    dx = std::fabs(iu - w / 2.0) - w / 2.0;
    dy = std::fabs(iv - h / 2.0) - h / 2.0;
}

} // namespace

bool imageCornerTest(double u, double v, int w, int h)
{
    double dx = 0, dy = 0;
    edgeOffsets(u, v, w, h, dx, dy);
    return std::sqrt(dx * dx + dy * dy) < 0.1 * std::min(w, h);
}

int graphicHitTest(double u, double v, int w, int h)
{
    double dx = 0, dy = 0;
    edgeOffsets(u, v, w, h, dx, dy);
    const double shortSide = std::min(w, h);
    // Corners are tested first because they also lie in the edge band. In a 200 x 100 image, (3,
    // 4) is a corner (distance 5, below 10), (3, 50) an edge (3, below 5) and (100, 50) the
    // inside.
    if (std::sqrt(dx * dx + dy * dy) < 0.1 * shortSide) return 0;
    const double g = 0.05 * shortSide;
    return std::fabs(dx) >= g && std::fabs(dy) >= g ? 1 : 2;
}

// The angle is that of the edge, and the cursor points across it; opposite directions share one.
int sectorCursor(double a)
{
    if (a < 22.5) return CursorSizeVertical;
    if (a < 67.5) return CursorSizeBottomLeft;
    if (a < 112.5) return CursorSizeHorizontal;
    if (a < 157.5) return CursorSizeTopLeft;
    if (a < 202.5) return CursorSizeVertical;
    if (a < 247.5) return CursorSizeBottomLeft;
    if (a < 292.5) return CursorSizeHorizontal;
    if (a < 337.5) return CursorSizeTopLeft;
    return CursorSizeVertical;
}

int directionCursor(int dx, int dy)
{
    if (dx == 0 && dy == 0) return CursorMove;
    // 64-bit values keep the multiplications by 4 from overflowing. (10, -2) gives right, since 10
    // > 8, but (8, -2) gives right-up.
    const long long a = std::llabs(dy);
    const long long x = dx;
    if (x > 4 * a) return CursorRight;
    if (-x > 4 * a) return CursorLeft;
    if (dy < 0) return 4 * x > a ? CursorRightUp : -4 * x > a ? CursorLeftUp : CursorUp;
    return 4 * x > a ? CursorRightDown : -4 * x > a ? CursorLeftDown : CursorDown;
}

int gripTolerance(double dpiScale, int zoom)
{
    const int t0 = int(3 * dpiScale + 0.5);
    // Negative zoom enlarges, so the tolerance shrinks: 3 becomes 1 at zoom -2.
    if (zoom < 0) return t0 / (1 - zoom);
    if (zoom > 0) return t0 * (zoom + 1);
    return t0;
}

int imagePixelOnScreen(int zoom)
{
    if (zoom < 0) return 1 - zoom;
    if (zoom > 0) return 1 / (zoom + 1);
    return 1;
}

double rollBetweenDegrees(double ax, double ay, double bx, double by)
{
    constexpr double pi = 3.141592653589793;
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    if (la == 0 || lb == 0) return 0;
    double alpha = std::acos(std::min(1.0, by / lb));
    if (ax * bx < 0) alpha = 2 * pi - alpha;
    const double beta = std::acos(std::min(1.0, ay / la));
    return (ax >= 0 ? beta - alpha : alpha - beta) * 180.0 / pi;
}

double flatGraphicAngle(double du, double dv)
{
    constexpr double pi = 3.141592653589793;
    // Clockwise from straight up with v pointing down: (1, -1) gives pi / 4.
    return du == 0 || dv == 0 ? 0.0 : pi - std::atan2(du, dv);
}

OverlapLimits overlapLimits(int wL, int hL, int wR, int hR, int minPercent, int maxPercent, int maxVertPercent)
{
    OverlapLimits l;
    const int w = std::min(wL, wR);
    // Never above 17, however wide the images are.
    l.minOverlap = std::min(w * minPercent / 100, 16) + 1;
    l.maxOverlap = std::max(w * maxPercent / 100, l.minOverlap);
    const int h = std::min(hL, hR);
    const int b = h * maxVertPercent / 100;
    // Heights 600 and 500 with 10 percent give b = 50, c = 150 and shifts from -50 to 150. A much
    // taller right image makes c the lower limit, hence min and max.
    const int c = hL + b - hR;
    l.minShift = std::min(-b, c);
    l.maxShift = std::max(-b, c);
    return l;
}

} // namespace norv
