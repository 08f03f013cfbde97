/*
 * Turns a source image's outline into one or two pixel rectangles of the destination canvas. The
 * constructor sets up the mappers and, for a rectilinear destination, the clip planes; compute
 * then pushes the outline outwards and picks one of three routes by destination kind. Flat
 * destinations map the outline points directly. Longitude/latitude destinations collect rays into
 * angle boxes split at the seam and map the box corners. Rectilinear destinations cover the image
 * with triangles of rays, cut them against the planes in ray space and bound what remains. Each
 * route overwrites the outline or reads it as already pushed outwards, so an outline serves for
 * one call.
 */
#include "engine/geometry/ImageFootprint.h"

#include "engine/geometry/ImageDistortion.h"

#include <algorithm>
#include <cmath>

namespace norv::QMRenderer {
namespace {

// Truncates toward zero, as a plain conversion does, with far-off values clamped into the pixel
// range; a coordinate that is not a number has no pixel.
bool toPixel(double v, int& out)
{
    // Converting NaN or an out-of-range double to int is undefined, hence the test and the clamp.
    // Infinities end up at the limit, and 2^30 leaves room for callers to add or subtract a pixel
    // or two without overflow.
    if (std::isnan(v)) return false;
    constexpr double limit = 1073741824.0; // 2^30
    out = static_cast<int>(std::clamp(v, -limit, limit));
    return true;
}

// Half-open like IntRect: x1 and y1 are already outside. A NaN coordinate fails the comparisons
// and counts as outside.
bool insideRect(const FootprintVertex& v, const IntRect& r)
{
    return v.x >= r.x0 && v.x < r.x1 && v.y >= r.y0 && v.y < r.y1;
}

double planeDistance(const FootprintVertex& v, const ClipPlane& p)
{
    return p.nx * v.rx + p.ny * v.ry + p.nz * v.rz + p.d;
}

// Range of longitudes and latitudes, in radians. It starts inverted, so the first extend sets both
// ends and an untouched box reports empty. A NaN passed to extend leaves the limits alone, because
// std::min and std::max keep their first argument when the comparison fails.
struct Box
{
    double lonMin = twoPi;
    double latMin = halfPi;
    double lonMax = 0.0;
    double latMax = -halfPi;

    void extend(double lon, double lat)
    {
        lonMin = std::min(lonMin, lon);
        lonMax = std::max(lonMax, lon);
        extendLatitude(lat);
    }
    void extendLatitude(double lat)
    {
        latMin = std::min(latMin, lat);
        latMax = std::max(latMax, lat);
    }
    // A box without width or height counts as empty too, so a single point yields no rectangle.
    bool empty() const { return !(lonMax > lonMin && latMin < latMax); }
};

} // namespace

ImageFootprint::ImageFootprint(const FrameGeometry& image, const FrameGeometry& destination,
                               bool fullCoverage)
    : fullCoverage_(fullCoverage)
{
    mapper_.copySourceFrame(image);
    mapper_.setForwardTarget(destination);
    // Copied only after both frames are set, so that it shares the destination. With the source
    // kind None, mapForward takes its input as a ray instead of an image pixel.
    rayMapper_ = mapper_;
    rayMapper_.forwardSource().kind = ProjectionKind::None;

    if (destination.kind == ProjectionKind::Rectilinear) {
        const double w = destination.width, h = destination.height, f = destination.focal;
        // Half the horizontal and vertical angles of view. For w = 2000, h = 1000, f = 1000, e is
        // atan(1) = 45 degrees and g is atan(0.5), about 26.6 degrees.
        const double e = std::atan(w / 2.0 / f);
        const double g = std::atan(std::tan(e) / w * h);
        // First the near limit z > paramA, then the left, right and two vertical sides of the view
        // pyramid, with normals pointing inwards. The first side plane, for instance, keeps x > -z
        // tan(e). The normals have unit length, so planeDistance gives true distances and the
        // tolerances in clipTriangle are lengths in ray space.
        planes_ = {{0.0, 0.0, 1.0, -destination.paramA},
                   {std::cos(e), 0.0, std::sin(e), 0.0},
                   {-std::cos(e), 0.0, std::sin(e), 0.0},
                   {0.0, std::cos(g), std::sin(g), 0.0},
                   {0.0, -std::cos(g), std::sin(g), 0.0}};
    }
}

bool ImageFootprint::compute(std::vector<Vec4>& outline, const IntRect& rect, std::vector<IntRect>& list)
{
    // The outline runs along pixel coordinates 0..width, but samplers reach half a pixel beyond
    // the outermost pixel centres on every side (-0.5..width-0.5). One pixel outwards from the
    // centre covers both conventions, so the rectangles stay conservative on every side.
    const FrameGeometry& image = mapper_.forwardSource();
    // Moves each point one pixel along its line from the centre. In a 4000 x 3000 image the corner
    // (0, 0) is 2500 from the centre and goes to (-0.8, -0.6). A point exactly at the centre has
    // no direction and stays.
    const double cx = image.width * 0.5, cy = image.height * 0.5;
    for (Vec4& p : outline) {
        const double dx = p.x - cx, dy = p.y - cy;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d > 0.0) {
            p.x += dx / d;
            p.y += dy / d;
        }
    }
    // A little planet is no longitude/latitude canvas (forward mappings pass rays into it), so it
    // always takes the whole destination.
    if (fullCoverage_ || mapper_.forwardTarget().kind == ProjectionKind::LittlePlanet) {
        list.push_back(rect);
        return true;
    }
    switch (mapper_.forwardTarget().kind) {
    case ProjectionKind::Rectilinear:
        return computeRectilinear(outline, rect, list);
    case ProjectionKind::None:
    case ProjectionKind::Planar2D:
        return computeFlat(outline, rect, list);
    default:
        return computeLonLat(outline, rect, list);
    }
}

bool ImageFootprint::computeFlat(std::vector<Vec4>& outline, const IntRect& rect, std::vector<IntRect>& list)
{
    // Starts inverted and beyond the rectangle, so when no point yields a pixel the test after the
    // loop fails and nothing is appended.
    int minX = rect.x1 + 1, minY = rect.y1 + 1, maxX = rect.x0 - 1, maxY = rect.y0 - 1;
    for (Vec4& p : outline) {
        mapper_.mapForward(p);
        int x, y;
        if (!toPixel(p.x, x) || !toPixel(p.y, y)) continue;
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    if (rect.x1 < minX || maxX < rect.x0 || rect.y1 < minY || maxY < rect.y0) return false;
    // The largest coordinate lies inside pixel maxX, which the half-open rectangle must include.
    list.push_back({std::max(minX, rect.x0), std::max(minY, rect.y0), std::min(maxX + 1, rect.x1),
                    std::min(maxY + 1, rect.y1)});
    return true;
}

bool ImageFootprint::computeLonLat(std::vector<Vec4>& outline, const IntRect& rect,
                                   std::vector<IntRect>& list)
{
    // Rays in the destination's world orientation, as longitude and latitude. An outline edge is
    // a curve in longitude and latitude whose extremes can lie between its end points (by a pixel
    // and more for wide lenses near a pole), so every edge contributes four points.
    constexpr int perEdge = 4;
    // With the target kind None the mapping stops at the ray. Only this copy changes; mapper_
    // keeps the real destination kind for the later steps.
    Mapper toRays = mapper_;
    toRays.forwardTarget().kind = ProjectionKind::None;
    const std::size_t n = outline.size() * perEdge;
    std::vector<double> lon(n), lat(n);
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const Vec4& a = outline[i];
        const Vec4& b = outline[(i + 1) % outline.size()];
        for (int k = 0; k < perEdge; ++k) {
            // t takes 0, 0.25, 0.5 and 0.75. The edge's end point is left to the next edge, where
            // it is t = 0, so the closed loop of n samples holds no point twice.
            const double t = static_cast<double>(k) / perEdge;
            Vec4 p(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, 0.0);
            toRays.mapForward(p);
            vectorToAngles(p.x, p.y, p.z, lon[i * perEdge + k], lat[i * perEdge + k]);
        }
    }

    // Walks the closed loop and switches boxes at each seam crossing, so each box gathers one side
    // of the seam. Point j is added on the next pass, after the switch, and so lands in the right
    // box.
    Box boxes[2];
    int current = 0, upward = 0, downward = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        boxes[current].extend(lon[i], lat[i]);
        const double a = lon[i], b = lon[j];
        // A step of more than half a turn between neighbouring samples is read as the short way
        // across the seam. The negated test also sends NaN to continue.
        if (!(std::fabs(b - a) > pi)) continue;
        Box& old = boxes[current];
        Box& next = boxes[1 - current];
        double seamLat;
        if (b <= a) { // from 2pi down to 0
            old.lonMax = twoPi;
            next.lonMin = 0.0;
            // Unwraps a below zero and interpolates the latitude at longitude 0. From (6.2, 0.2)
            // to (0.1, 0.3) the span is about 0.183, the slope 0.546 and seamLat about 0.245. Both
            // boxes get this latitude, so they meet at the seam. A tiny span uses slope 0 instead
            // of dividing.
            const double span = b - (a - twoPi);
            const double s = std::fabs(span) <= 1e-5 ? 0.0 : (lat[j] - lat[i]) / span;
            seamLat = lat[j] - s * b;
            ++downward;
        } else { // from 0 up to 2pi
            old.lonMin = 0.0;
            next.lonMax = twoPi;
            // The mirror case: b is unwrapped below zero, and the line is evaluated at longitude 0
            // from point i.
            const double span = a - (b - twoPi);
            const double s = std::fabs(span) <= 1e-5 ? 0.0 : (lat[i] - lat[j]) / span;
            seamLat = lat[i] - s * a;
            ++upward;
        }
        old.extendLatitude(seamLat);
        next.extendLatitude(seamLat);
        current = 1 - current;
    }
    if ((upward + downward) % 2 == 1) {
        // An odd number of seam crossings: the outline goes round a pole.
        Box& first = boxes[0];
        first.lonMin = std::min(boxes[0].lonMin, boxes[1].lonMin);
        first.lonMax = std::max(boxes[0].lonMax, boxes[1].lonMax);
        // The direction of the surplus crossing tells which pole is enclosed, so the result
        // depends on the order in which the outline runs; reversing it would swap the poles. The
        // merged box spans the full 0 to 2pi, because each crossing set one box to 2pi and the
        // other to 0.
        if (upward < downward) {
            first.latMin = std::min(boxes[0].latMin, boxes[1].latMin);
            first.latMax = halfPi;
        } else {
            first.latMax = std::max(boxes[0].latMax, boxes[1].latMax);
            first.latMin = -halfPi;
        }
        // Emptied so that the loops below skip it; its range now lies in the first box.
        boxes[1] = Box();
    }

    Mapper fromRays = mapper_;
    fromRays.forwardSource().kind = ProjectionKind::None;
    const bool cylindrical = mapper_.forwardTarget().kind == ProjectionKind::Cylindrical;
    // A fisheye's forward lens caps angles at 0.999 * 90 degrees, where renders reach up to 90:
    // the boxes grow by that difference.
    const FrameGeometry& image = mapper_.forwardSource();
    if (image.distortion && image.distortion->isFisheye()) {
        const double margin = halfPi - tangentAngleLimit + 1e-4;
        for (Box& box : boxes) {
            if (box.empty()) continue;
            // A given angle covers more longitude towards a pole, hence the division by the
            // cosine. The floor of 0.05 limits the widening to 20 margins.
            const double c = std::max({std::cos(box.latMin), std::cos(box.latMax), 0.05});
            box.latMin = std::max(box.latMin - margin, -halfPi);
            box.latMax = std::min(box.latMax + margin, halfPi);
            box.lonMin = std::max(box.lonMin - margin / c, 0.0);
            box.lonMax = std::min(box.lonMax + margin / c, twoPi);
        }
    }
    bool appended = false;
    std::vector<Vec4> corners(4);
    for (const Box& box : boxes) {
        if (box.empty()) continue;
        const double cornerLon[4] = {box.lonMin, box.lonMax, box.lonMin, box.lonMax};
        const double cornerLat[4] = {box.latMin, box.latMin, box.latMax, box.latMax};
        for (int k = 0; k < 4; ++k) {
            const double cl = std::cos(cornerLat[k]);
            // Unit ray for the corner: longitude 0 looks along +z, and latitude rises along +y.
            corners[k] =
                Vec4(cl * std::sin(cornerLon[k]), std::sin(cornerLat[k]), cl * std::cos(cornerLon[k]), 0.0);
            fromRays.mapForward(corners[k]);
            // A cylindrical canvas maps back half a row lower than it maps forward.
            if (cylindrical) corners[k].y += 0.5;
        }
        // The bitwise form matters: a short-circuiting || would skip the second box once the first
        // had appended.
        appended |= boundingRectOfPoints(corners, rect, list);
    }
    return appended;
}

bool boundingRectOfPoints(const std::vector<Vec4>& points, const IntRect& rect, std::vector<IntRect>& list)
{
    int minX = rect.x1 + 1, minY = rect.y1 + 1, maxX = -1, maxY = -1;
    for (const Vec4& p : points) {
        int x, y;
        if (!toPixel(p.x, x) || !toPixel(p.y, y)) continue;
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    if (!(rect.x1 >= minX && maxX >= rect.x0 && rect.y1 >= minY && maxY >= rect.y0)) return false;
    // Points at x = 10.4 and 20.7 truncate to 10 and 20 and give 9 to 21, which is pixels 9 to 20.
    list.push_back({std::max(minX - 1, rect.x0), std::max(minY - 1, rect.y0), std::min(rect.x1, maxX + 1),
                    std::min(rect.y1, maxY + 1)});
    return true;
}

// Fills the destination position and validity from the ray and leaves the ray as it is. The
// position is stored even when the mapping reports failure, so callers have to look at valid.
void ImageFootprint::projectRay(FootprintVertex& v) const
{
    Vec4 p(v.rx, v.ry, v.rz, 0.0);
    v.valid = rayMapper_.mapForward(p) ? 1 : 0;
    v.x = p.x;
    v.y = p.y;
    v.z = p.z;
}

bool ImageFootprint::computeRectilinear(std::vector<Vec4>& outline, const IntRect& rect,
                                        std::vector<IntRect>& list)
{
    const FrameGeometry& image = mapper_.forwardSource();
    const double cx = image.centreX, cy = image.centreY;

    // The ideal (distortion-free) outline and its bounding rectangle in image pixels.
    if (image.distortion) {
        for (Vec4& p : outline) {
            double px = p.x - cx, py = p.y - cy;
            applyForwardLens(image, px, py);
            p.x = px + cx;
            p.y = py + cy;
        }
    }
    // Rounded outwards: truncation would cut up to a pixel off the left and right sides.
    int left = 1 << 30, top = 1 << 30, right = -(1 << 30), bottom = -(1 << 30);
    for (const Vec4& p : outline) {
        int x0, y0, x1, y1;
        // floor and ceil come before toPixel because that truncates toward zero: a span from -3.2
        // to 4.1 becomes -4 to 5, not -3 to 4.
        if (!toPixel(std::floor(p.x), x0) || !toPixel(std::floor(p.y), y0) || !toPixel(std::ceil(p.x), x1) ||
            !toPixel(std::ceil(p.y), y1))
            continue;
        left = std::min(left, x0);
        top = std::min(top, y0);
        right = std::max(right, x1);
        bottom = std::max(bottom, y1);
    }
    const double midX = (left + right) / 2.0, midY = (top + bottom) / 2.0;
    // The centre goes through the same lens step as the outline, so that point C is in ideal
    // coordinates like the other eight.
    double centreDx = 0.0, centreDy = 0.0;
    applyForwardLens(image, centreDx, centreDy);

    // Nine points: corners TL TR BR BL, side midpoints TM RM BM LM, the centre C.
    const double points[9][2] = {
        {double(left), double(top)},    {double(right), double(top)}, {double(right), double(bottom)},
        {double(left), double(bottom)}, {midX, double(top)},          {double(right), midY},
        {midX, double(bottom)},         {double(left), midY},         {cx + centreDx, cy + centreDy}};
    Mapper toRays = mapper_;
    // The points are already ideal; leaving the lens in place would apply it twice.
    toRays.forwardSource().distortion = nullptr;
    toRays.forwardTarget().kind = ProjectionKind::None;
    FootprintVertex v[9];
    for (int i = 0; i < 9; ++i) {
        Vec4 p(points[i][0], points[i][1], 0.0, 0.0);
        toRays.mapForward(p);
        v[i].rx = p.x;
        v[i].ry = p.y;
        v[i].rz = p.z;
        projectRay(v[i]);
    }
    // Indices into points and v; the order must match the table above.
    enum
    {
        TL,
        TR,
        BR,
        BL,
        TM,
        RM,
        BM,
        LM,
        C
    };
    const bool fisheye = image.distortion && image.distortion->isFisheye();
    std::vector<FootprintTriangle> kept;
    // Between two rectilinear views straight lines stay straight, so two triangles on the corners
    // describe the image. Other projections and fisheyes bend the edges, so eight triangles
    // through the midpoints and the centre follow them more closely.
    if (image.kind != ProjectionKind::Rectilinear || fisheye) {
        const int fan[8][3] = {{TL, TM, C}, {C, LM, TL}, {TM, TR, RM}, {RM, C, TM},
                               {C, RM, BR}, {BR, BM, C}, {LM, C, BM},  {BM, BL, LM}};
        for (const auto& t : fan) addTriangle({{v[t[0]], v[t[1]], v[t[2]]}}, kept, rect);
    } else {
        addTriangle({{v[TL], v[TR], v[BR]}}, kept, rect);
        addTriangle({{v[BR], v[BL], v[TL]}}, kept, rect);
    }
    if (kept.empty()) return false;

    int minX = rect.x1, minY = rect.y1, maxX = rect.x0, maxY = rect.y0;
    for (const FootprintTriangle& t : kept)
        for (const FootprintVertex& p : t.v) {
            int x, y;
            if (!toPixel(p.x, x) || !toPixel(p.y, y)) continue;
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        }
    if (!(minX <= rect.x1 && maxX >= rect.x0 && minY <= rect.y1 && maxY >= rect.y0)) return false;
    // A view's forward frame scales by (size - 1) / 2 where its backward frame scales by size / 2:
    // forward positions lie up to one pixel left of and above the pixels that sample them, so the
    // far sides get one pixel more.
    list.push_back({std::max(minX - 1, rect.x0), std::max(minY - 1, rect.y0), std::min(rect.x1, maxX + 2),
                    std::min(rect.y1, maxY + 2)});
    return true;
}

// A triangle wholly inside the rectangle is kept uncut, one without a valid vertex is dropped, and
// the others are clipped and tested piece by piece.
void ImageFootprint::addTriangle(const FootprintTriangle& t, std::vector<FootprintTriangle>& kept,
                                 const IntRect& rect)
{
    if (!t.v[0].valid && !t.v[1].valid && !t.v[2].valid) return;
    bool allInside = true;
    for (const FootprintVertex& v : t.v) allInside = allInside && v.valid && insideRect(v, rect);
    if (allInside) {
        kept.push_back(t);
        return;
    }
    std::vector<FootprintTriangle> clipped;
    clipTriangle(t, clipped);
    bool vertexInside = false;
    for (const FootprintTriangle& c : clipped) {
        // Once a piece has a vertex in the rectangle, the pieces after it are kept untested. An
        // overlap without such a vertex does not set the flag.
        if (vertexInside) {
            kept.push_back(c);
            continue;
        }
        const bool hasInside =
            insideRect(c.v[0], rect) || insideRect(c.v[1], rect) || insideRect(c.v[2], rect);
        if (hasInside || triangleOverlapsRect(c, rect)) kept.push_back(c);
        vertexInside = hasInside;
    }
}

void ImageFootprint::clipTriangle(const FootprintTriangle& t, std::vector<FootprintTriangle>& out)
{
    std::vector<FootprintVertex> polygon(t.v, t.v + 3), next;
    bool clipped = false;
    // Cuts only where vertices lie clearly on both sides; those within 0.001 of the plane count
    // for neither. A triangle wholly on one side, even the outer one, passes through unchanged,
    // and the decision on it is left to addTriangle.
    for (const ClipPlane& plane : planes_) {
        int positive = 0, negative = 0;
        for (const FootprintVertex& v : polygon) {
            const double d = planeDistance(v, plane);
            positive += d > 0.001;
            negative += d < -0.001;
        }
        if (positive > 0 && negative > 0) {
            clipPolygonByPlane(polygon, plane, next);
            polygon.swap(next);
            clipped = true;
        }
    }
    if (!clipped) {
        out.push_back(t);
        return;
    }
    // Clipping a convex polygon leaves it convex, so a fan from vertex 0 covers it: four vertices
    // give (0, 1, 2) and (0, 2, 3). Fewer than three give nothing.
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
        FootprintTriangle f{{polygon[0], polygon[i], polygon[i + 1]}};
        const double ax = f.v[1].rx - f.v[0].rx, ay = f.v[1].ry - f.v[0].ry, az = f.v[1].rz - f.v[0].rz;
        const double bx = f.v[2].rx - f.v[0].rx, by = f.v[2].ry - f.v[0].ry, bz = f.v[2].rz - f.v[0].rz;
        // The cross product's length is twice the area in ray space. This drops slivers, such as
        // those from repeated cut points, and NaN as well.
        const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        if (!(std::sqrt(nx * nx + ny * ny + nz * nz) > 1e-7)) continue;
        // Vertices made by a cut carry only a ray, so their positions must be computed before the
        // rectangle tests.
        for (FootprintVertex& v : f.v) projectRay(v);
        out.push_back(f);
    }
}

// Emits, for each edge a to b, what belongs to the kept side, so the vertex order is preserved.
// out is cleared first and must not be the same vector as polygon.
void clipPolygonByPlane(const std::vector<FootprintVertex>& polygon, const ClipPlane& plane,
                        std::vector<FootprintVertex>& out)
{
    out.clear();
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const FootprintVertex& a = polygon[i];
        const FootprintVertex& b = polygon[(i + 1) % n];
        const double da = planeDistance(a, plane), db = planeDistance(b, plane);
        // Fraction of the edge at which the distance reaches zero: da = 0.3 and db = -0.1 give t =
        // 0.75. Nearly equal distances would divide by almost nothing, so the cut falls on a.
        const double t = std::fabs(da - db) <= 1e-4 ? 0.0 : da / (da - db);
        FootprintVertex cut;
        cut.rx = a.rx + (b.rx - a.rx) * t;
        cut.ry = a.ry + (b.ry - a.ry) * t;
        cut.rz = a.rz + (b.rz - a.rz) * t;
        if (da > 0 && db > 0) {
            out.push_back(b);
        } else if (da > 0 && db < 0) {
            out.push_back(cut);
        } else if (da < 0 && db < 0) {
        } else {
            // Reached when the edge enters the kept side, and also when an end lies exactly on the
            // plane. With da = 0.2 and db = 0, t is 1 and b is emitted twice; the area test in
            // clipTriangle removes the resulting flat triangles.
            out.push_back(cut);
            out.push_back(b);
        }
    }
}

bool triangleOverlapsRect(const FootprintTriangle& t, const IntRect& r)
{
    auto spansX = [&t](double c) {
        const bool allBelow = t.v[0].x < c && t.v[1].x < c && t.v[2].x < c;
        const bool allAbove = t.v[0].x >= c && t.v[1].x >= c && t.v[2].x >= c;
        return !allBelow && !allAbove;
    };
    auto spansY = [&t](double c) {
        const bool allBelow = t.v[0].y < c && t.v[1].y < c && t.v[2].y < c;
        const bool allAbove = t.v[0].y >= c && t.v[1].y >= c && t.v[2].y >= c;
        return !allBelow && !allAbove;
    };
    // Crossing a vertical and a horizontal side line counts as overlap even if the triangle only
    // passes near a corner; the test errs towards keeping.
    const bool vertical = spansX(r.x0) || spansX(r.x1);
    const bool horizontal = spansY(r.y0) || spansY(r.y1);
    if (vertical && horizontal) return true;
    // No side line is crossed in x, so one vertex speaks for all three. With none of them in the
    // rectangle, the triangle can only reach it by running through from top to bottom: x from 40
    // to 60 and y from -50 to 150 overlaps a rectangle of 0 to 100.
    if (!vertical) return t.v[0].x >= r.x0 && t.v[0].x < r.x1 && spansY(r.y0) && spansY(r.y1);
    return t.v[0].y >= r.y0 && t.v[0].y < r.y1 && spansX(r.x0) && spansX(r.x1);
}

} // namespace norv::QMRenderer
