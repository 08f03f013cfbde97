/*
 * Converts between viewport pixels, the scrolled flat canvas, pan and tilt angles, and the pixels
 * of placed images and graphics. The scroll state becomes a visible pan/tilt extent in degrees,
 * the extent becomes a view frame, and a mapper built on that frame carries points either way.
 * Picking runs backward, from a viewport pixel through a unit ray into each image; outlines,
 * centres and edge cursors run forward, from image pixels to the viewport. The functions keep no
 * state between calls, so the caller must pass the same canvas, viewport size and full extent to
 * picking and drawing if the two are to agree.
 */
#include "engine/view/FlatViewGeometry.h"

#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Mapper.h"
#include "engine/host/HostCallbacks.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/ViewState.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

// A null entry or absent image yields a default size, which callers reject by testing for a width
// or height of zero or less.
ImageSize sizeOf(const ImageEntry* entry, int imageChoice)
{
    const PanoImage* image = entry ? entry->image(imageChoice) : nullptr;
    return image ? ImageSize{image->width(), image->height()} : ImageSize{};
}

// Builds the frame for the visible part, maps the pixel backward through it and scales the result
// to unit length. `ray` is written only on success.
bool rayOfViewPixel(bool spherical, const FlatCanvas& canvas, double x, double y, int vw, int vh,
                    const PanoExtent& full, Vec4& ray)
{
    FrameGeometry view;
    if (!flatViewFrameForExtent(view, spherical ? 4 : 2, canvas, vw, vh, full))
        return false;
    QMRenderer::Mapper mapper;
    // The empty second frame stands for no target image, so the mapping stops at a direction
    // instead of running on into image pixels.
    mapper.setBackwardFrames(view, FrameGeometry());
    Vec4 p(x, y, 0.0, 0.0);
    if (!mapper.mapBackward(p))
        return false;
    const double length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // Written as a negation so that a NaN length is rejected along with zero, before the division
    // below.
    if (!(length > 0.0))
        return false;
    ray = Vec4(p.x / length, p.y / length, p.z / length, 0.0);
    return true;
}

// Prepares `mapper` so that mapForward takes pixels of the entry's image to viewport pixels. A
// projection of 0 means derive it from `spherical`: 4 if true, else 2. `size` is set even when the
// function fails.
bool imageToView(bool spherical, int projection, const FlatCanvas& canvas, const ImageEntry* entry, int imageChoice,
                 int vw, int vh, const PanoExtent& full, QMRenderer::Mapper& mapper, ImageSize& size)
{
    size = sizeOf(entry, imageChoice);
    if (!entry || size.width <= 0 || size.height <= 0)
        return false;
    FrameGeometry view;
    if (!flatViewFrameForExtent(view, projection != 0 ? projection : (spherical ? 4 : 2), canvas, vw, vh, full))
        return false;
    mapper.copySourceFrame(entry->params.sourceFrame(size));
    mapper.setForwardTarget(view);
    return true;
}

} // namespace

FlatCanvas flatCanvasOf(const ViewState& view)
{
    FlatCanvas c;
    if (hostCallbacks && hostCallbacks->scrollBar) {
        // Both sizes are kept at 1 or more because the extent calculation divides by them. Without
        // a scroll bar callback they stay at the defaults of FlatCanvas.
        c.width = std::max(1, hostCallbacks->scrollBar(view.window, 1, 3, 0));
        c.height = std::max(1, hostCallbacks->scrollBar(view.window, 0, 3, 0));
    }
    c.scrollX = view.scrollX();
    c.scrollY = view.scrollY();
    return c;
}

PanoExtent defaultFlatExtent(int projection)
{
    return projection == 2 ? PanoExtent{0.0, 360.0, -70.0, 70.0} : PanoExtent{0.0, 360.0, -90.0, 90.0};
}

// Turns scroll offsets into degrees. With a canvas 3600 wide over 0 to 360, scrollX 900 and a
// 600-pixel viewport show pan 90 to 150. Tilt grows downward, so tiltMin belongs to the top row.
// Nothing is clamped: a viewport larger than the canvas gives an extent beyond `full`. `out` must
// not be the same object as `full`, which is still read after `out` is first written.
bool flatViewVisibleExtent(int projection, const FlatCanvas& canvas, int vw, int vh, PanoExtent& out,
                           const PanoExtent& full)
{
    const double p = full.panMax - full.panMin;
    if (!(p > 0.0) || !(full.tiltMax > full.tiltMin))
        return false;
    const double dw = std::max(1, canvas.width), dh = std::max(1, canvas.height);
    out.panMin = full.panMin + canvas.scrollX / dw * p;
    out.panMax = full.panMin + (canvas.scrollX + vw) / dw * p;
    if (projection == 2) {
        const double f = dw * radToDeg / p; // pixels per radian of the cylinder
        // Canvas row of the horizon, where tilt is 0. A 3600-wide canvas over 360 degrees has f of
        // about 573, so a tiltMin of -70 puts the horizon near row 1574. Rows are spaced by the
        // tangent of the tilt, hence the atan below; the canvas height plays no part here.
        const double y0 = -std::tan(full.tiltMin * degToRad) * f;
        out.tiltMin = std::atan((canvas.scrollY - y0) / f) * radToDeg;
        out.tiltMax = std::atan((canvas.scrollY + vh - y0) / f) * radToDeg;
    } else {
        out.tiltMin = full.tiltMin + canvas.scrollY / dh * (full.tiltMax - full.tiltMin);
        out.tiltMax = full.tiltMin + (canvas.scrollY + vh) / dh * (full.tiltMax - full.tiltMin);
    }
    return true;
}

bool flatViewExtent(const PanoramaBase& panorama, const ViewState& view, int vw, int vh, PanoExtent& out)
{
    // Any projection code other than 4 is handled as cylindrical.
    const int projection = panorama.projectionCode() == 4 ? 4 : 2;
    return flatViewVisibleExtent(projection, flatCanvasOf(view), vw, vh, out, defaultFlatExtent(projection));
}

// Builds the frame the mappers use for the visible part. Projection 512 gives a planar frame whose
// limits stay in degrees; the others get radians, with 4 spherical and the rest cylindrical. `out`
// is left alone on failure.
bool flatViewFrameForExtent(FrameGeometry& out, int projection, const FlatCanvas& canvas, int vw, int vh,
                            const PanoExtent& full)
{
    PanoExtent e;
    if (vw < 1 || vh < 1 || !flatViewVisibleExtent(projection, canvas, vw, vh, e, full))
        return false;
    double left = e.panMin * degToRad, right = e.panMax * degToRad;
    double top = e.tiltMin * degToRad, bottom = e.tiltMax * degToRad;
    if (projection == 512) {
        Matrix4 m = identityMatrix4();
        const double s = vw / (e.panMax - e.panMin);
        // Shift by (-left, -top), then scale both axes alike.
        m[0] = s;
        m[5] = s;
        m[3] = -e.panMin * s;
        m[7] = -e.tiltMin * s;
        out.set(ProjectionKind::Planar2D, vw, vh, 0.0, e.tiltMin, e.tiltMax, m, nullptr, nullptr, e.panMin,
                e.panMax, 0.0);
        return true;
    }
    // The canvas height may not match its width exactly, so the width decides the vertical scale
    // and the top row stays fixed. A 600 x 400 view of a 3600 x 1750 canvas spans 60 degrees of
    // pan and about 41.1 of tilt; the tilt span becomes 40.
    if (projection == 4 && (right - left) / (bottom - top) != double(vw) / vh)
        bottom = top + (right - left) / (double(vw) / vh); // square pixels
    out.set(projection == 4 ? ProjectionKind::Spherical : ProjectionKind::Cylindrical, vw, vh, 0.0, top, bottom,
            identityMatrix4(), nullptr, nullptr, left, right, 0.0);
    return true;
}

bool flatViewFrame(FrameGeometry& out, int projection, const FlatCanvas& canvas, int vw, int vh)
{
    return flatViewFrameForExtent(out, projection, canvas, vw, vh, defaultFlatExtent(projection));
}

// Gives the direction under a viewport pixel in radians. The angles are written before the range
// test, so they may be set even when the result is false, for instance for a pixel below the end
// of the canvas.
bool flatViewToPanorama(bool spherical, const FlatCanvas& canvas, double x, double y, int vw, int vh,
                        double& latitude, double& longitude, const PanoExtent& full)
{
    Vec4 ray;
    if (!rayOfViewPixel(spherical, canvas, x, y, vw, vh, full, ray))
        return false;
    QMRenderer::vectorToAngles(ray.x, ray.y, ray.z, longitude, latitude);
    return longitude <= twoPi && latitude >= full.tiltMin * degToRad && latitude <= full.tiltMax * degToRad;
}

// Returns the index of the image under the pixel whose centre is relatively nearest, or -1 with
// all four coordinates at -1. With `preferSelected`, a selected image that is hit wins at once,
// whatever its distance. u, v come from the target frame requested with true, which also decides
// the hit; u0, v0 come from the one requested with false.
int flatViewPickImage(const std::vector<ImageEntry*>& images, int imageChoice, int projection,
                      const FlatCanvas& canvas, double x, double y, double& u, double& v, double& u0, double& v0,
                      int vw, int vh, bool preferSelected, const PanoExtent& full)
{
    u = v = u0 = v0 = -1.0;
    Vec4 ray;
    if (!rayOfViewPixel(projection == 4, canvas, x, y, vw, vh, full, ray))
        return -1;
    int best = -1;
    double bestDistance = 0.0;
    // Runs from the last image to the first, so the higher index wins among several selected hits
    // and, because the comparison below is strict, on equal distances.
    for (int i = int(images.size()) - 1; i >= 0; --i) {
        const ImageEntry* entry = images[std::size_t(i)];
        const ImageSize size = sizeOf(entry, imageChoice);
        if (size.width <= 0 || size.height <= 0)
            continue;
        double px = 0.0, py = 0.0;
        QMRenderer::Mapper mapper;
        mapper.setBackwardFrames(FrameGeometry(), entry->params.targetFrame(size, true));
        Vec4 p(ray.x, ray.y, ray.z, 0.0);
        if (!mapper.mapBackward(p))
            continue;
        px = p.x;
        py = p.y;
        if (!(px >= 0.0 && px < size.width && py >= 0.0 && py < size.height))
            continue;
        QMRenderer::Mapper plain;
        plain.setBackwardFrames(FrameGeometry(), entry->params.targetFrame(size, false));
        // Starts again from the ray because mapBackward has overwritten `p` with image
        // coordinates.
        Vec4 q(ray.x, ray.y, ray.z, 0.0);
        plain.mapBackward(q);
        if (preferSelected && entry->selected) {
            u = px, v = py, u0 = q.x, v0 = q.y;
            return i;
        }
        const double w = size.width, h = size.height;
        // Distance from the centre as a share of the half diagonal, so images of different sizes
        // compare fairly. A hit at (2000, 750) in a 4000 x 3000 image gives 750 / 2500 = 0.3.
        const double d = std::hypot(px - w / 2, py - h / 2) / std::sqrt((w * w + h * h) / 4);
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
            u = px, v = py, u0 = q.x, v0 = q.y;
        }
    }
    return best;
}

// Rewrites x, y and size in place, from fractions of the document to fractions of the given
// rectangle; size is relative to the width in both. For a 1000 x 500 document and the rectangle
// (200, 100) to (600, 300), x 0.4, y 0.4 and size 0.2 all become 0.5. A second call on the same
// record would convert it twice, so pass a copy if the original is still needed.
double graphicCanvasFrame(GraphicOverlay& g, int documentWidth, int documentHeight, double sx0, double sy0,
                          double sx1, double sy1)
{
    // A canvas of no size has no frame: the record stays as it is.
    if (sx1 == sx0 || sy1 == sy0)
        return g.size;
    g.x = (g.x * documentWidth - sx0) / (sx1 - sx0);
    g.y = (g.y * documentHeight - sy0) / (sy1 - sy0);
    g.size = g.size * documentWidth / (sx1 - sx0);
    return g.size;
}

// Tests graphics placed as images first, then the flat ones, and returns an index into the whole
// list. A selected hit ends the search, so a selected placed graphic comes before a selected flat
// one. On a miss u and v are -1; with a null list they are not touched.
int flatViewPickGraphic(const GraphicOverlayList* graphics, int projection, const FlatCanvas& canvas,
                        const double screenCorners[4], int documentWidth, int documentHeight, double x, double y,
                        double& u, double& v, int vw, int vh)
{
    if (!graphics)
        return -1;
    int best = -1;
    // Larger than any real distance: measured against the full diagonal, a point inside an image
    // is at most 0.5 from its centre.
    double bestDistance = 1000.0;
    double bu = -1.0, bv = -1.0;
    // Graphics placed as images: picked like images.
    std::vector<ImageEntry*> placed;
    // Leads from a position in `placed` back to the list. If items 1 and 2 of three are placed,
    // hit 1 means item 2.
    std::vector<int> placedIndex;
    for (int i = 0; i < int(graphics->items.size()); ++i)
        if (graphics->items[std::size_t(i)].flag && graphics->items[std::size_t(i)].entry) {
            placed.push_back(graphics->items[std::size_t(i)].entry.get());
            placedIndex.push_back(i);
        }
    if (!placed.empty()) {
        double pu, pv, pu0, pv0;
        const int hit = flatViewPickImage(placed, 2, projection, canvas, x, y, pu, pv, pu0, pv0, vw, vh, true,
                                          defaultFlatExtent(projection));
        if (hit >= 0) {
            const ImageSize s = sizeOf(placed[std::size_t(hit)], 2);
            if (placed[std::size_t(hit)]->selected) {
                u = pu, v = pv;
                return placedIndex[std::size_t(hit)];
            }
            best = placedIndex[std::size_t(hit)];
            // Worked out afresh against the full diagonal, since flatViewPickImage uses the half
            // diagonal and the flat graphics below are compared on this scale.
            bestDistance = std::hypot(pv - s.height / 2.0, pu - s.width / 2.0)
                           / std::sqrt(double(s.width) * s.width + double(s.height) * s.height);
            bu = pu, bv = pv;
        }
    }
    for (int i = 0; i < int(graphics->items.size()); ++i) {
        const GraphicOverlay& item = graphics->items[std::size_t(i)];
        if (item.flag || !item.entry)
            continue;
        const ImageSize s = sizeOf(item.entry.get(), 2);
        if (s.width <= 0 || s.height <= 0)
            continue;
        // A copy, because the conversion writes to its argument and the stored graphic must keep
        // its document fractions.
        GraphicOverlay g = item;
        graphicCanvasFrame(g, documentWidth, documentHeight, screenCorners[0], screenCorners[1], screenCorners[2],
                           screenCorners[3]);
        // Centre in viewport pixels, and image pixels per viewport pixel. An 800-pixel-wide image
        // with size 0.5 in a 400-pixel viewport is 200 wide on screen, so scale is 4. A size of
        // zero makes scale infinite and the graphic is skipped.
        const double X = g.x * vw, Y = g.y * vh, scale = s.width / (g.size * vw);
        if (!std::isfinite(scale))
            continue;
        // Rotating the offset by the negative angle undoes the graphic's rotation, so the hit test
        // can use the upright image rectangle.
        const double dx = x - X, dy = y - Y, c = std::cos(-g.angle), sn = std::sin(-g.angle);
        const double gu = (dx * c - dy * sn) * scale + s.width / 2.0;
        const double gv = (dx * sn + dy * c) * scale + s.height / 2.0;
        if (gu < 0 || gu >= s.width || gv < 0 || gv >= s.height)
            continue;
        if (item.entry->selected) {
            u = gu, v = gv;
            return i;
        }
        const double d = std::hypot(gv - s.height / 2.0, gu - s.width / 2.0)
                         / std::sqrt(double(s.width) * s.width + double(s.height) * s.height);
        // Strict, so on a tie the earlier candidate stays, including a placed one found above.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            bu = gu, bv = gv;
        }
    }
    u = bu;
    v = bv;
    return best;
}

// Maps an image pixel to the viewport. True means the result is finite, not that it lies inside
// the viewport; x and y may hold non-finite values after a false.
bool flatViewImagePoint(bool spherical, const FlatCanvas& canvas, const ImageEntry* entry, int imageChoice, double u,
                        double v, double& x, double& y, int vw, int vh, const PanoExtent& full)
{
    QMRenderer::Mapper mapper;
    ImageSize size;
    if (!imageToView(spherical, 0, canvas, entry, imageChoice, vw, vh, full, mapper, size))
        return false;
    Vec4 p(u, v, 0.0, 0.0);
    mapper.mapForward(p);
    x = p.x;
    y = p.y;
    return std::isfinite(x) && std::isfinite(y);
}

bool flatViewImageCentre(bool spherical, const FlatCanvas& canvas, const PanoExtent& full, int vw, int vh,
                         const ImageEntry* entry, int imageChoice, int& x, int& y)
{
    const ImageSize size = sizeOf(entry, imageChoice);
    double px = 0.0, py = 0.0;
    if (!flatViewImagePoint(spherical, canvas, entry, imageChoice, size.width / 2, size.height / 2, px, py, vw, vh,
                            full))
        return false;
    // The conversion drops the fraction toward zero. x and y keep their old values when the
    // mapping fails.
    x = int(px);
    y = int(py);
    return true;
}

// Splits the circle into eight 45-degree sectors centred on multiples of 45. 100 degrees falls
// below 112.5 and gives 2; 350 passes the last bound of 337.5 and wraps to 0. Expects an angle
// from 0 up to 360.
int angleSector(double a)
{
    for (int k = 0; k < 8; ++k)
        if (a < 22.5 + 45.0 * k)
            return k;
    return 0;
}

int edgeCursorForAngle(double a)
{
    // The codes repeat after four sectors because an edge looks the same in both directions: 0 and
    // 180 degrees both give 5, 90 and 270 both give 4.
    static const int codes[] = {5, 7, 4, 6, 5, 7, 4, 6};
    return codes[angleSector(a)];
}

// Chooses the cursor from the on-screen direction of the edge nearest to image point (u, v): the
// point and its neighbour one pixel along that edge are both mapped to the viewport and the angle
// between them is taken. A null `flatGraphic` means the graphic is placed like an image; otherwise
// its x, y and size must already be viewport fractions, as graphicCanvasFrame gives for the
// visible rectangle.
int graphicEdgeCursor(const ImageEntry* graphicEntry, const GraphicOverlay* flatGraphic, bool spherical,
                      const FlatCanvas& canvas, double u, double v, int vw, int vh)
{
    const ImageSize s = sizeOf(graphicEntry, 2);
    if (!graphicEntry || s.width <= 0 || s.height <= 0)
        return 4;
    const double W = s.width, H = s.height;
    // Distance to the nearer side edge, 0 on the edge and 1 at the middle; ry does the same for
    // top and bottom. In a 400 x 200 image, (200, 198) gives rx 1 and ry 0.02, so the bottom edge
    // is nearest and the step goes along x.
    const double rx = std::fabs(std::fabs(u - W / 2) - W / 2) / (W / 2);
    const double ry = std::fabs(std::fabs(v - H / 2) - H / 2) / (H / 2);
    const int px = int(u + 0.5), py = int(v + 0.5);
    int qx = px, qy = py;
    if (rx >= ry)
        qx += v > H / 2 ? -1 : 1; // bottom or top edge
    else
        qy += u > W / 2 ? 1 : -1; // right or left edge
    double p[2], q[2];
    if (!flatGraphic) {
        const PanoExtent full = defaultFlatExtent(spherical ? 4 : 2);
        if (!flatViewImagePoint(spherical, canvas, graphicEntry, 2, px, py, p[0], p[1], vw, vh, full)
            || !flatViewImagePoint(spherical, canvas, graphicEntry, 2, qx, qy, q[0], q[1], vw, vh, full))
            return 5;
    } else {
        // Viewport pixels per image pixel, the inverse of the scale in flatViewPickGraphic;
        // `place` likewise rotates by the positive angle where picking uses the negative one.
        const double perPixel = flatGraphic->size * vw / W;
        const double c = std::cos(flatGraphic->angle), sn = std::sin(flatGraphic->angle);
        auto place = [&](double ix, double iy, double out[2]) {
            const double dx = (ix - W / 2) * perPixel, dy = (iy - H / 2) * perPixel;
            out[0] = flatGraphic->x * vw + dx * c - dy * sn;
            out[1] = flatGraphic->y * vh + dx * sn + dy * c;
        };
        place(px, py, p);
        place(qx, qy, q);
    }
    double dx = q[0] - p[0], dy = q[1] - p[1];
    const double length = std::hypot(dx, dy);
    // Points that coincide on screen have no direction to measure, and the negated test also
    // catches NaN.
    if (!(length > 1e-7))
        return 5;
    dx /= length;
    dy /= length;
    double a = std::atan2(dy, dx) * radToDeg;
    if (a < 0.0)
        a += 360.0;
    // Adding 360 to a tiny negative angle can round to exactly 360, which has to become 0 to stay
    // in range.
    if (a >= 360.0)
        a -= 360.0;
    return edgeCursorForAngle(a);
}

// Fills `out` with the image border in viewport coordinates, keeping z for the polygon drawing.
// `out` is cleared first, so it is empty after a failure.
bool flatViewImageOutline(int projection, const PanoExtent& full, const FlatCanvas& canvas, const ImageEntry* entry,
                          int imageChoice, int vw, int vh, std::vector<PolygonPoint>& out)
{
    out.clear();
    QMRenderer::Mapper mapper;
    ImageSize size;
    if (!imageToView(projection == 4, projection, canvas, entry, imageChoice, vw, vh, full, mapper, size))
        return false;
    std::vector<Vec4> outline;
    buildImageOutline(16, outline, size.width, size.height, entry->params.distortion.get(), &entry->params);
    out.reserve(outline.size());
    // Iterates by value because mapForward overwrites the point it is given.
    for (Vec4 p : outline) {
        mapper.mapForward(p);
        out.push_back({p.x, p.y, p.z});
    }
    return true;
}

void drawImageOutline(int projection, const PanoExtent& full, const FlatCanvas& canvas, const ImageEntry* entry,
                      int imageChoice, std::uint32_t colour, bool thick, LineDrawerQt& drawer, int vw, int vh)
{
    std::vector<PolygonPoint> points;
    if (!flatViewImageOutline(projection, full, canvas, entry, imageChoice, vw, vh, points))
        return;
    // The last argument is the viewport row where the canvas ends: a canvas 1800 high scrolled by
    // 1500 ends at row 300.
    drawer.drawPolygon(points, colour, thick, std::min(vw, canvas.width) / 2, projection == 2,
                       canvas.height - canvas.scrollY);
}

// Draws tilt and pan lines every 6 degrees over the visible part, with the horizon and pan 180
// thick. Without `extent` the default limits of the projection apply.
void drawFlatViewGrid(int projection, const FlatCanvas& canvas, std::uint32_t colour, LineDrawerQt& drawer, int vw,
                      int vh, const PanoExtent* extent)
{
    const PanoExtent full = extent ? *extent : defaultFlatExtent(projection);
    PanoExtent e;
    if (vw < 1 || vh < 1 || !flatViewVisibleExtent(projection, canvas, vw, vh, e, full))
        return;
    const double pan0 = e.panMin * degToRad, pan1 = e.panMax * degToRad;
    const double t0 = e.tiltMin * degToRad;
    double t1 = e.tiltMax * degToRad;
    if (t0 >= t1)
        return;
    // The same square-pixel rule as in flatViewFrameForExtent; without it the grid would drift
    // from the images when the canvas proportions are not exact.
    if (projection == 4)
        t1 = t0 + (pan1 - pan0) / (double(vw) / vh);
    // E is pixels per radian across the view and B is half a pixel in radians, so subtracting B
    // before scaling shifts x by half a pixel, matching the -0.5 used for y.
    const double E = vw / (pan1 - pan0);
    const double B = 1.0 / (2.0 * E);
    const double C = extent ? (extent->panMax - extent->panMin) * degToRad : twoPi;
    const double D = extent ? extent->tiltMax * degToRad : (projection == 2 ? 70.0 : 90.0) * degToRad;
    const double F = (t1 - t0) / vh;
    for (int i = 0; i <= 30; ++i) {
        const double a = (i * 6.0 - 90.0) * degToRad;
        if (a < t0 || a > std::min(D, t1))
            continue;
        // Cylinder rows follow the tangent, spherical rows are linear. At 10 pixels per degree
        // with the horizon at the top, the spherical 6-degree line lies at 59.5.
        const double y = projection == 2 ? E * (std::tan(a) - std::tan(t0)) - 0.5 : (a - t0) / F - 0.5;
        if (y < 0 || y >= vh)
            continue;
        // Ends the line at the canvas edge when the viewport reaches past it.
        const double x1 = (std::min(C, pan1) - pan0 - B) * E;
        if (i == 15)
            drawer.drawThickLine(-0.5, y, x1, y, colour);
        else
            drawer.drawLine(-0.5, y, x1, y, colour);
    }
    // Pan lines stop at the tilt limit or the bottom of the view, whichever comes first, so they
    // do not run on below the canvas.
    const double bottomAngle = std::min(D, t1);
    const double yEnd = projection == 2 ? E * (std::tan(bottomAngle) - std::tan(t0)) - 0.5 : (bottomAngle - t0) / F - 0.5;
    for (int i = 0; i <= 60; ++i) {
        const double b = i * 6.0 * degToRad;
        if (b - pan0 > C)
            continue;
        const double x = (b - pan0 - B) * E;
        if (x < 0 || x > vw)
            continue;
        if (i == 30)
            drawer.drawThickLine(x, -0.5, x, yEnd, colour);
        else
            drawer.drawLine(x, -0.5, x, yEnd, colour);
    }
}

} // namespace norv
