/*
 * Works out and edits the crop quadrilateral of a single-row panorama. Corners run 0 upper left, 1
 * upper right, 2 lower right, 3 lower left, with y growing downwards. autoCrop lays the
 * quadrilateral along the outlines of the first and last images, then moves its top and bottom
 * inwards past the corners of the images between; for a full circle it hands over to
 * autoCropFullCircle, which runs from the middle of the first image to the middle of the last.
 * Both need canvasSize to have run first, because they work in strip positions. rotateCropQuad
 * turns the stored quadrilateral by a dragged corner, and cropImage cuts with one.
 */
#include "engine/imageops/ImageResample.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norv::singlerow {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double oneDegree = pi / 180;

// The foot of the perpendicular from p onto the line y = e x + k.
QuadPoint foot(const QuadPoint& p, double e, double k)
{
    // Projects p on the direction (1, e). For p = (0, 2) on y = x, x is (0 + 2) / 2 = 1 and the
    // foot is (1, 1).
    const double x = (p.x + e * (p.y - k)) / (1 + e * e);
    return {x, e * x + k};
}

// Where the perpendicular x + e y = c meets the line y = e x + k.
QuadPoint meet(double c, double e, double k)
{
    // Putting y = e x + k into x + e y = c gives x (1 + e e) = c - e k.
    const double x = (c - e * k) / (1 + e * e);
    return {x, e * x + k};
}

QuadPoint turned(const QuadPoint& p, const QuadPoint& centre, double angle)
{
    // With y downwards, a positive angle turns clockwise on the screen.
    const double dx = p.x - centre.x, dy = p.y - centre.y;
    return {centre.x + dx * std::cos(angle) - dy * std::sin(angle), centre.y + dx * std::sin(angle) + dy * std::cos(angle)};
}

QuadPoint centreOf(const Quad& q)
{
    return {(q[0].x + q[1].x + q[2].x + q[3].x) / 4, (q[0].y + q[1].y + q[2].y + q[3].y) / 4};
}

void turnQuad(Quad& q, double angle)
{
    const QuadPoint c = centreOf(q);
    for (QuadPoint& p : q) p = turned(p, c, angle);
}

// Corner k of an image's outline in strip pixels.
QuadPoint stripCorner(const PanoImage& image, int k)
{
    const QuadPoint& p = image.placement.quad[k];
    return {p.x + image.placement.stripX, p.y + image.placement.stripY};
}

} // namespace

// Direction of (dx, dy) as an angle from 0 up to a full turn. atan alone covers just a half turn,
// so the signs choose what is added: (1, -1) gives -pi/4 + 2 pi = 7 pi/4. A zero vector gives
// pi/2.
double cropAngle(double dx, double dy)
{
    double a = dx == 0 ? pi / 2 : std::atan(dy / dx);
    if (dy >= 0 && dx < 0)
        a += pi;
    else if (dy < 0 && dx > 0)
        a += 2 * pi;
    else if (dy < 0 && dx <= 0)
        a += pi;
    return a;
}

// Moves one edge (0 left, 1 right, 2 top, 3 bottom) and keeps it parallel or perpendicular to the
// top edge. The offset shifts the line along y for top and bottom and along x for the sides, not
// along its normal. Returns 0, or which pair of edges changed places: 1 left and right, 2 top and
// bottom.
int moveCropEdge(double offset, int edge, Quad& q)
{
    // An upright top edge has no slope to divide out, so its right end steps aside by one pixel.
    if (q[1].x == q[0].x) q[1].x += 1;
    const double e = (q[1].y - q[0].y) / (q[1].x - q[0].x);
    const double top = q[0].y - e * q[0].x;
    switch (edge) {
    case 2:
        q[0] = foot(q[0], e, top + offset);
        q[1] = foot(q[1], e, top + offset);
        break;
    case 3: {
        // The bottom takes the slope of the top and passes through corner 3, so corner 2 is pulled
        // onto that line even if it was off it.
        const double bottom = q[3].y - e * q[3].x + offset;
        q[3] = foot(q[3], e, bottom);
        q[2] = foot(q[2], e, bottom);
        break;
    }
    case 0: {
        const double c = q[3].x + e * q[3].y + offset;
        // The bottom line goes through corner 2, the one that stays, so the moved corner slides
        // along the existing edges.
        const double bottom = q[2].y - e * q[2].x;
        q[0] = meet(c, e, top);
        q[3] = meet(c, e, bottom);
        break;
    }
    case 1: {
        const double c = q[2].x + e * q[2].y + offset;
        const double bottom = q[3].y - e * q[3].x;
        q[1] = meet(c, e, top);
        q[2] = meet(c, e, bottom);
        break;
    }
    default: break;
    }
    // An edge pushed past its opposite would turn the quadrilateral over; renaming the corners
    // keeps 0 at the upper left.
    if (q[0].y >= q[3].y) {
        std::swap(q[0], q[3]);
        std::swap(q[1], q[2]);
        return 2;
    }
    if (q[1].x <= q[0].x) {
        std::swap(q[0], q[1]);
        std::swap(q[3], q[2]);
        return 1;
    }
    return 0;
}

void PanoramaSingleRow::autoCrop()
{
    std::vector<const PanoImage*> row;
    for (const ImageEntry* entry : images)
        if (entry && entry->workingImage) row.push_back(entry->workingImage.get());
    if (row.empty()) return;
    int size[2];
    canvasSize(size); // brings every strip position up to date
    if (row.size() == 1) {
        // A lone image is cropped to its own outline, without its strip offset.
        for (int k = 0; k < 4; ++k) cropQuad[k] = row[0]->placement.quad[k];
        return;
    }
    if (settings->fullCircle) {
        autoCropFullCircle();
        return;
    }
    const PanoImage& first = *row.front();
    const PanoImage& last = *row.back();
    const QuadPoint f0 = stripCorner(first, 0), f3 = stripCorner(first, 3);
    const QuadPoint g1 = stripCorner(last, 1), g2 = stripCorner(last, 2);
    const double run = g1.x == f0.x ? g1.x + 1 - f0.x : g1.x - f0.x;
    // The top line joins the outer upper corners of the first and last images; the bottom line has
    // the same slope.
    const double slope = (g1.y - f0.y) / run;
    const double top = f0.y - slope * f0.x, bottom = f3.y - slope * f3.x;

    // How far the images reach into the quadrilateral from above and below.
    const auto intrusions = [&](const Quad& q, double start, double& intoTop, double& intoBottom) {
        const double e = (q[1].y - q[0].y) / (q[1].x - q[0].x);
        const double t = q[0].y - e * q[0].x, b = q[3].y - e * q[3].x;
        intoTop = intoBottom = start;
        for (const PanoImage* image : row) {
            for (int k : {0, 1}) {
                const QuadPoint p = stripCorner(*image, k);
                // Positive when an upper corner lies below the top edge, which leaves a gap inside
                // the crop. With the edge at 20.7 and the corner at 35, the edge has to come down
                // 35 - 20 = 15.
                intoTop = std::max(intoTop, p.y - std::trunc(e * p.x + t));
            }
            for (int k : {3, 2}) {
                const QuadPoint p = stripCorner(*image, k);
                intoBottom = std::max(intoBottom, std::trunc(e * p.x + b) - p.y);
            }
        }
    };

    Quad q = {f0, {g1.x, slope * g1.x + top}, {g2.x, slope * g2.x + bottom}, f3};
    double intoTop = 0, intoBottom = 0;
    intrusions(q, 0, intoTop, intoBottom);
    // Squares the sides to the sloping edges by moving the corners that shrink the crop. With
    // slope 0.1 and the edges 100 pixels apart, the upper left corner goes about 9.9 pixels to the
    // right; a negative slope needs the other two corners.
    if (slope >= 0) {
        q[0] = foot(q[3], slope, top);
        q[2] = foot(q[1], slope, bottom);
    } else {
        q[3] = foot(q[0], slope, bottom);
        q[1] = foot(q[2], slope, top);
    }
    if (intoTop > 0) moveCropEdge(intoTop, 2, q);
    if (intoBottom > 0) moveCropEdge(-intoBottom, 3, q);

    const double a = cropAngle(q[1].x - q[0].x, q[1].y - q[0].y);
    // Limits the tilt to one degree either way: a top edge at 3 degrees is turned by -2, one at
    // 356 by +3 to 359.
    if (a > oneDegree && 2 * pi - a > oneDegree) {
        turnQuad(q, a <= pi ? oneDegree - a : (2 * pi - a) - oneDegree);
        // The turn has moved the edges against the images, so the gaps are measured afresh.
        intrusions(q, -1000, intoTop, intoBottom);
        if (intoTop > 0) moveCropEdge(intoTop, 2, q);
        if (intoBottom > 0) moveCropEdge(-intoBottom, 3, q);
    }
    for (int k = 0; k < 4; ++k) cropQuad[k] = q[k];
}

void PanoramaSingleRow::autoCropFullCircle()
{
    std::vector<const PanoImage*> row;
    for (const ImageEntry* entry : images)
        if (entry && entry->workingImage) row.push_back(entry->workingImage.get());
    if (row.size() < 2) return;
    const PanoImage& f = *row.front();
    const PanoImage& g = *row.back();
    const auto middle = [](const PanoImage& image, double& x, double& y) {
        const SingleRowPlacement& p = image.placement;
        // The trims are added back before halving: width 900 with trims 60 and 40 gives 1000 / 2 -
        // 60 = 440 from the trimmed left edge.
        x = p.stripX + (image.width() + p.trimLeft + p.trimRight) / 2 - p.trimLeft;
        y = p.stripY + image.height() / 2;
    };
    double xf, yf, xg, yg;
    middle(f, xf, yf);
    middle(g, xg, yg);
    if (xf == xg) xg += 1;
    const double o = (yg - yf) / (xg - xf);
    const SingleRowPlacement &pf = f.placement, &pg = g.placement;
    Quad q;
    if (o != 0) {
        const double theta = std::atan(o), s = std::sin(theta), c = std::cos(theta);
        // Distances from the middle up and down to the outline; below they are laid off at right
        // angles to the line joining the two middles, so the crop's ends stand square to it.
        const double b = f.height() / 2 - pf.quad[0].y, h = pf.quad[3].y - f.height() / 2;
        const double i = g.height() / 2 - pg.quad[1].y, j = pg.quad[2].y - g.height() / 2;
        q[0] = {xf + s * b, yf - c * b};
        q[3] = {xf - s * h, yf + c * h};
        q[1] = {xg + s * i, yg - c * i};
        q[2] = {xg - s * j, yg + c * j};
    } else {
        q[0] = {xf, pf.stripY + pf.quad[0].y};
        q[3] = {xf, pf.stripY + pf.quad[3].y};
        q[1] = {xg, pg.stripY + pg.quad[1].y};
        q[2] = {xg, pg.stripY + pg.quad[2].y};
    }
    // The left half of the first image and the right half of the last one lie outside the crop.
    const double top = q[0].y - o * q[0].x, bottom = q[3].y - o * q[3].x;
    double intoTop = 0, intoBottom = 0;
    for (std::size_t n = 0; n < row.size(); ++n) {
        const PanoImage& image = *row[n];
        for (int k : {1, 0}) {
            if (k == 0 && n == 0) continue;
            const QuadPoint p = stripCorner(image, k);
            intoTop = std::max(intoTop, p.y - std::trunc(o * p.x + top));
        }
        for (int k : {3, 2}) {
            if (k == 2 && n + 1 == row.size()) continue;
            const QuadPoint p = stripCorner(image, k);
            intoBottom = std::max(intoBottom, std::trunc(o * p.x + bottom) - p.y);
        }
    }
    if (intoTop > 0) moveCropEdge(intoTop, 2, q);
    if (intoBottom > 0) moveCropEdge(-intoBottom, 3, q);
    for (int k = 0; k < 4; ++k) cropQuad[k] = q[k];
    rollOffset = 0;
}

void PanoramaSingleRow::rotateCropQuad(int handle, int x, int y)
{
    int corner;
    switch (handle) {
    case 4: corner = 0; break;
    case 5: corner = 3; break;
    case 6: corner = 1; break;
    case 7: corner = 2; break;
    default: return;
    }
    Quad q;
    for (int k = 0; k < 4; ++k) q[k] = cropQuad[k];
    const QuadPoint c = centreOf(q);
    double turn = cropAngle(x - c.x, y - c.y) - cropAngle(q[corner].x - c.x, q[corner].y - c.y);
    const double a = cropAngle(q[1].x - q[0].x, q[1].y - q[0].y);
    // fmod keeps the sign of its argument, hence the added turn: 350 + 20 degrees comes out as 10,
    // and 10 - 20 as 350.
    double after = std::fmod(a + turn, 2 * pi);
    if (after < 0) after += 2 * pi;
    // The top edge may lean up to 67.5 degrees either way, since its slope, on which moveCropEdge
    // relies, grows without bound towards upright. From 60 degrees, a turn of 20 is cut to 7.5.
    if (after > 3 * pi / 8 && after < 13 * pi / 8) turn = turn > 0 ? 3 * pi / 8 - a : 13 * pi / 8 - a;
    turnQuad(q, turn);
    for (int k = 0; k < 4; ++k) cropQuad[k] = q[k];
}

bool PanoramaSingleRow::cropImage(PanoImage* image, PanoImage* second, const Quad& q)
{
    // Corners are whole pixels, as the crop tool shows them.
    const auto t = [](double v) { return std::trunc(v); };
    // The qualifier reaches the free function; the bare name would find this member instead.
    return norv::cropImage(image, second, t(q[0].x), t(q[0].y), t(q[1].x), t(q[1].y), t(q[2].x), t(q[2].y), t(q[3].x),
                           t(q[3].y));
}

} // namespace norv::singlerow
