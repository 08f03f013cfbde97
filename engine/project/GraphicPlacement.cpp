/*
 * Places graphics on a panorama, converts their placement for the output, resizes them by dragging
 * and finds the one under the pointer. An overlay's flag decides what positions it: when set, the
 * camera parameters of its entry do (spatial); when clear, its own x, y, size and angle do
 * (planar). The planar y follows one of two schemes, linear in latitude or linear in its tangent,
 * and the spherical argument of the functions has to match the scheme the list is in. Entries are
 * shared between lists, so a change to their parameters shows in each list that holds them.
 */
#include "engine/project/GraphicPlacement.h"

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/ImagePicking.h"
#include "engine/project/PanoImage.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

// Keeps tangents finite, as they grow without limit towards 90 degrees.
constexpr double maxLatitude = 1.5533430342749535; // 89 degrees
// Half the height of the cylindrical scheme: y = 0 lies 70 degrees above the horizon and y = 1
// lies 70 degrees below it.
const double tan70 = std::tan(70.0 * degToRad);

// Takes a horizontal difference the short way round the seam: 0.95 against 0.05 is 0.9 apart and
// becomes -0.1. It corrects by one turn at most, which is enough for two positions that both lie
// within the panorama.
double wrapHalf(double d)
{
    if (d < -0.5)
        return d + 1.0;
    if (d > 0.5)
        return d - 1.0;
    return d;
}

// hfov within 0.1..165 degrees, and the vertical field of view of the picture too.
void clampFieldOfView(ImageEntry& entry)
{
    const PanoImage* image = entry.loadedImage.get();
    double hfov = std::clamp(entry.params.hfov, 0.1, 165.0);
    if (image && image->width() > 0 && image->height() > 0) {
        const double aspect = static_cast<double>(image->height()) / image->width();
        // The two fields of view are linked through the tangents of their halves, not through the
        // angles. A picture twice as high as wide at 165 degrees would span about 172 degrees
        // vertically; limiting that to 165 brings the horizontal field down to about 150.5.
        double vf = 2.0 * std::atan(std::tan(hfov * 0.5 * degToRad) * aspect) * radToDeg;
        vf = std::clamp(vf, 0.1, 165.0);
        hfov = 2.0 * std::atan(std::tan(vf * 0.5 * degToRad) / aspect) * radToDeg;
    }
    entry.params.hfov = hfov;
}

} // namespace

// Maps a direction in radians, latitude positive upward, to panorama coordinates with v = 0 at the
// top. A latitude of 45 degrees gives v = 0.25 in the spherical scheme and about 0.318 in the
// cylindrical one. There, latitudes beyond 70 degrees fall outside 0 to 1. The result repeats v.
double anglesToPanoramaCoords(double longitude, double latitude, double& u, double& v, bool spherical)
{
    if (longitude < 0.0)
        longitude += twoPi;
    u = longitude / twoPi;
    if (spherical)
        v = 0.5 - latitude / pi;
    else
        v = 0.5 - std::tan(std::clamp(latitude, -maxLatitude, maxLatitude)) / (2.0 * tan70);
    return v;
}

double screenToPanoramaCoords(const Camera3D& camera, double sx, double sy, double& u, double& v, bool spherical)
{
    double longitude, latitude;
    directionToLonLat(camera.screenToRay(sx, sy), longitude, latitude);
    if (longitude < 0.0)
        longitude += twoPi;
    // The latitude taken from a camera ray counts the other way up, hence the changed sign.
    return anglesToPanoramaCoords(longitude, -latitude, u, v, spherical);
}

// Converts the planar y values from one scheme to the other and records the new scheme in the
// caller's variable. List and variable have to change together, or the next call would convert
// wrongly or not at all.
void setSphericalScheme(GraphicOverlayList& list, bool& spherical, bool toSpherical)
{
    if (spherical == toSpherical)
        return;
    for (GraphicOverlayList::Overlay& g : list.items) {
        // A spatial graphic is placed by its entry's parameters, which do not depend on the
        // scheme.
        if (g.flag)
            continue;
        double x = g.x < 0.0 ? g.x + 1.0 : g.x;
        double longitude = twoPi * x;
        if (longitude < 0.0)
            longitude += twoPi;
        g.x = longitude / twoPi;
        if (toSpherical) {
            // The tangent of -70 degrees turns the downward y into an upward latitude: y = 0.318
            // gives 45 degrees, which is y = 0.25 in the spherical scheme.
            const double latitude =
                std::clamp(std::atan(2.0 * (g.y - 0.5) * std::tan(-70.0 * degToRad)), -maxLatitude, maxLatitude);
            g.y = 0.5 - latitude / pi;
        } else {
            const double latitude = std::clamp((0.5 - g.y) * pi, -maxLatitude, maxLatitude);
            // The cylindrical scheme ends at 70 degrees, so a graphic further up or down lands on
            // its edge. Converting back does not restore the old height: y = 0.05 becomes 0 and
            // returns as about 0.111.
            g.y = std::clamp(0.5 - std::tan(latitude) / (2.0 * tan70), 0.0, 1.0);
        }
    }
    spherical = toSpherical;
}

// Computes the second placement set (x2, y2, size2, angle2) relative to the output's pan and tilt
// range. The first set remains the source, but its scheme is converted to suit the projection
// first, and this happens even when the pan range is empty and nothing else is done.
void computeOutputPlacement(GraphicOverlayList& list, bool& spherical, double panMin, double panMax,
                            double tiltMin, double tiltMax, int kind)
{
    setSphericalScheme(list, spherical, kind == static_cast<int>(ProjectionKind::Spherical));
    const double p = panMax - panMin;
    if (!(p > 0.0))
        return;
    for (GraphicOverlayList::Overlay& g : list.items) {
        if (g.flag)
            continue;
        // With a pan range of 90 to 270, a size of 0.1 of the full circle is 0.2 of the output,
        // and x = 0.5 lies in its middle. A graphic outside the range gets coordinates outside 0
        // to 1.
        g.size2 = g.size * 360.0 / p;
        g.x2 = (g.x * 360.0 - panMin) / p;
        if (kind == static_cast<int>(ProjectionKind::Cylindrical)) {
            // Cylindrical rows are linear in tan(tilt), as the scheme is: a placement linear in
            // degrees would only be right for the full -70..70 range.
            const double top = std::tan(tiltMin * degToRad), bottom = std::tan(tiltMax * degToRad);
            g.y2 = bottom != top ? (2.0 * (g.y - 0.5) * tan70 - top) / (bottom - top) : g.y;
        } else if (kind == static_cast<int>(ProjectionKind::Spherical)) {
            // y * 180 - 90 is the tilt in degrees: y = 0.25 is -45, the upper edge of an output
            // from -45 to 45. An empty tilt range keeps y instead of dividing by zero.
            g.y2 = tiltMax != tiltMin ? (g.y * 180.0 - 90.0 - tiltMin) / (tiltMax - tiltMin) : g.y;
        } else {
            g.y2 = g.y;
        }
        g.angle2 = g.angle;
    }
}

// Here the output is a possibly turned rectangle on a flat canvas, so the placement is a turn and
// a scaling, with no projection involved. Spatial graphics are passed over.
void computeOutputPlacementSingleRow(GraphicOverlayList& list, const OutputQuad& o, int canvasWidth,
                                     int canvasHeight)
{
    if (o.width <= 0 || o.height <= 0)
        return;
    // The mean direction of the top and bottom edges; atan2 copes with vertical edges.
    const double g = 0.5 * (std::atan2(o.y3 - o.y2, o.x3 - o.x2) + std::atan2(o.y1 - o.y0, o.x1 - o.x0));
    const double c = std::cos(g), s = std::sin(g);
    for (GraphicOverlayList::Overlay& item : list.items) {
        if (item.flag)
            continue;
        // The offset from corner 0 is turned into the rectangle's own axes and divided by its
        // sides. On a 1000 by 500 canvas with an upright 800 by 400 rectangle at (100, 50), the
        // point (0.5, 0.5) is 400 and 200 pixels away and gives (0.5, 0.5), while a size of 0.2
        // becomes 0.25.
        const double dx = item.x * canvasWidth - o.x0;
        const double dy = item.y * canvasHeight - o.y0;
        item.x2 = (dx * c + dy * s) / o.width;
        item.y2 = (dy * c - dx * s) / o.height;
        item.size2 = item.size * canvasWidth / o.width;
        double angle = item.angle - g;
        if (angle < 0.0)
            angle += twoPi;
        else if (angle > twoPi)
            angle -= twoPi;
        item.angle2 = angle;
    }
}

// Switches one graphic between planar and spatial placement and converts its position so that it
// stays in place. False means that nothing was changed: bad index, no entry, empty pan range, or
// already in the wanted state.
bool setSpatial(GraphicOverlayList& list, int index, bool spatial, bool spherical, const PanoExtent& extent)
{
    if (index < 0 || index >= static_cast<int>(list.items.size()))
        return false;
    GraphicOverlayList::Overlay g = list.items[index];
    const double p = extent.panMax - extent.panMin;
    if (g.flag == spatial || !g.entry || !(p > 0.0))
        return false;
    ImageParams& params = g.entry->params;
    const double t0 = extent.tiltMin, t1 = extent.tiltMax;
    const double tan0 = std::tan(t0 * degToRad), tan1 = std::tan(t1 * degToRad);
    // The row of the horizon as a fraction of the height, for rows linear in the tangent. It is
    // 0.5 for -70 to 70, and about 0.267 for -45 to 70.
    const double w = 1.0 / (1.0 - tan1 / tan0);
    if (spatial) {
        params.roll = g.angle * radToDeg;
        // The limit can cost size: half of a full circle is 180 degrees, is stored as 165 and
        // converts back to about 0.458.
        params.hfov = std::min(g.size * p, 165.0);
        const double x = g.x < 0.0 && p >= 360.0 ? g.x + 1.0 : g.x;
        params.yaw = p * x;
        if (spherical)
            params.pitch = -t0 - g.y * (t1 - t0);
        else
            params.pitch = std::clamp(std::atan((g.y - w) * tan0 / w) * radToDeg, -89.0, 89.0);
    } else {
        g.angle = params.roll * degToRad;
        g.size = params.hfov / p;
        const double yaw = params.yaw < 0.0 && p >= 360.0 ? params.yaw + p : params.yaw;
        g.x = yaw / p;
        if (spherical) {
            g.y = 1.0 - (t1 + params.pitch) / (t1 - t0);
        } else {
            // Keeps the graphic within the tilt range the panorama covers; the line below reverses
            // the formula of the spatial branch.
            const double pitch = std::clamp(params.pitch, -t1, -t0) * degToRad;
            g.y = (std::tan(pitch) / tan0 + 1.0) * w;
        }
    }
    g.flag = spatial;
    list.items[index] = g;
    return true;
}

// Writes the four corners as x, y pairs in canvas pixels, starting at the picture's upper left and
// going round by the upper right. Size is relative to the canvas width, and the height follows
// from the picture's proportions; without a picture the graphic counts as square.
void planarGraphicCorners(const GraphicOverlayList::Overlay& overlay, double corners[8], double canvasWidth,
                          double canvasHeight)
{
    const double px = overlay.x * canvasWidth, py = overlay.y * canvasHeight;
    const double sw = overlay.size * canvasWidth;
    double sh = sw;
    if (overlay.entry && overlay.entry->loadedImage && overlay.entry->loadedImage->width() > 0)
        sh = sw * overlay.entry->loadedImage->height() / overlay.entry->loadedImage->width();
    const double c = std::cos(overlay.angle), s = std::sin(overlay.angle);
    const double offsets[4][2] = {{-sw / 2, -sh / 2}, {sw / 2, -sh / 2}, {sw / 2, sh / 2}, {-sw / 2, sh / 2}};
    for (int i = 0; i < 4; ++i) {
        corners[2 * i] = px + c * offsets[i][0] - s * offsets[i][1];
        corners[2 * i + 1] = py + s * offsets[i][0] + c * offsets[i][1];
    }
}

// Scales the field of view by how far the pointer has moved from the graphic's viewing axis,
// measured as angles between rays. startHfov must be the value at the start of the drag, because
// repeated calls with the current value would multiply the change.
void resizeSpatialGraphic3D(const Camera3D& camera, double sx, double sy, double startX, double startY,
                            ImageEntry* entry, double startHfov)
{
    if (!entry || !entry->loadedImage)
        return;
    const ImageSize size{entry->loadedImage->width(), entry->loadedImage->height()};
    Vec4 r1 = camera.screenToRay(sx, sy);
    Vec4 r0 = camera.screenToRay(startX, startY);
    const Matrix4 m = entry->params.rotationMatrix(size, entry->params.focalLengthPixels(size), true);
    Vec4 axis(m[2], m[6], m[10], 0.0);
    auto length = [](const Vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
    if (length(r1) == 0.0 || length(r0) == 0.0 || length(axis) == 0.0)
        return;
    r1.normalize3();
    r0.normalize3();
    axis.normalize3();
    auto angle = [&](const Vec4& r) {
        // Rounding can take the product of two unit vectors just past 1, where acos gives NaN.
        return std::acos(std::clamp(axis.x * r.x + axis.y * r.y + axis.z * r.z, -1.0, 1.0));
    };
    const double start = angle(r0);
    if (!(start > 0.0))
        return; // the drag started on the axis: no scale to take from it
    // A drag from 10 to 15 degrees off the axis turns 40 degrees into 60, before the limits apply.
    entry->params.hfov = startHfov * angle(r1) / start;
    clampFieldOfView(*entry);
}

void resizeSpatialGraphic2D(double longitude, double latitude, double startLongitude, double startLatitude,
                            ImageEntry* entry, double startHfov, bool spherical)
{
    if (!entry || !entry->loadedImage)
        return;
    double uq, vq, us, vs, uc, vc;
    anglesToPanoramaCoords(longitude, latitude, uq, vq, spherical);
    anglesToPanoramaCoords(startLongitude, startLatitude, us, vs, spherical);
    anglesToPanoramaCoords(entry->params.yaw * degToRad, entry->params.pitch * degToRad, uc, vc, spherical);
    // Horizontal distances are taken across the seam, so a graphic near x = 0 can be resized with
    // the pointer near x = 1.
    const double duq = wrapHalf(uq - uc), dus = wrapHalf(us - uc);
    const double ds = std::sqrt((vs - vc) * (vs - vc) + dus * dus);
    const double dq = std::sqrt((vq - vc) * (vq - vc) + duq * duq);
    // Too close to the centre the ratio means nothing; the field of view then keeps its value and
    // only passes through the limits.
    if (ds > 1e-5 && dq > 1e-5)
        entry->params.hfov = startHfov * dq / ds;
    clampFieldOfView(*entry);
}

namespace {

Matrix4 cameraViewMatrix(const Camera3D& camera)
{
    return viewRotationMatrix(Vec4(), camera.yaw * degToRad, camera.pitch * degToRad, camera.roll * degToRad);
}

// A planar graphic's picture as a spherical (or cylindrical) image seen by the camera: it spans
// size * 360 degrees, centred at yaw 2 pi x and the tilt of y in the scheme, turned by angle.
FrameGeometry planarGraphicFrame(const Camera3D& camera, const GraphicOverlayList::Overlay& overlay, bool spherical)
{
    const PanoImage& image = *overlay.entry->loadedImage;
    const double wg = image.width(), hg = image.height();
    // Pixels per radian, as the picture's width covers size times a full turn: 1000 pixels at size
    // 0.25 span 90 degrees and give about 637. c is the reciprocal. The caller must have checked
    // that there is a picture and that size is above 0.
    const double f = wg / (twoPi * overlay.size);
    const double c = twoPi * overlay.size / wg;
    // The forward frame takes the tilt positive upward: a graphic low in the scheme (y above 0.5)
    // must come out below the horizon, where picking and the placement put it.
    const double tilt = spherical ? (overlay.y - 0.5) * pi : std::atan(2.0 * (overlay.y - 0.5) * tan70);
    FrameGeometry frame;
    frame.set(spherical ? ProjectionKind::Spherical : ProjectionKind::Cylindrical, wg, hg, f, twoPi * overlay.x, -tilt,
              cameraViewMatrix(camera), nullptr, &overlay.entry->params, c, 0.0, overlay.angle);
    frame.updateDerived(true);
    return frame;
}

// Takes a point in the picture's own pixels. The callers use x, y and z of the result as a
// direction and set the fourth value themselves.
Vec4 forwardToRay(const FrameGeometry& frame, double px, double py)
{
    QMRenderer::Mapper mapper;
    mapper.copySourceFrame(frame);
    mapper.setForwardTarget(FrameGeometry());
    Vec4 p(px, py, 0.0, 0.0);
    mapper.mapForward(p);
    return p;
}

bool hasPicture(const GraphicOverlayList::Overlay& overlay)
{
    return overlay.entry && overlay.entry->loadedImage && overlay.entry->loadedImage->width() > 0 &&
           overlay.entry->loadedImage->height() > 0;
}

} // namespace

void planarGraphicPointToView(GraphicHitPoint& hit, const Camera3D& camera,
                              const GraphicOverlayList::Overlay& overlay, double px, double py, bool spherical)
{
    // Without a picture or a size, hit keeps what the caller had in it.
    if (!hasPicture(overlay) || !(overlay.size > 0.0))
        return;
    const Vec4 p = forwardToRay(planarGraphicFrame(camera, overlay, spherical), px, py);
    // The fourth value records the kind of graphic: 0 for planar here, 1 for spatial in the
    // function below.
    hit = {p.x, p.y, p.z, 0.0};
}

void spatialGraphicPointToView(GraphicHitPoint& hit, const Camera3D& camera, const ImageEntry& entry, double px,
                               double py)
{
    if (!entry.loadedImage)
        return;
    const ImageSize size{entry.loadedImage->width(), entry.loadedImage->height()};
    const FrameGeometry frame =
        entry.params.placedSourceFrame(size, cameraViewMatrix(camera), entry.params.focalLengthPixels(size));
    const Vec4 p = forwardToRay(frame, px, py);
    hit = {p.x, p.y, p.z, 1.0};
}

void planarGraphicOutline(const Camera3D& camera, const GraphicOverlayList::Overlay& overlay,
                          std::vector<Vec4>& points, bool spherical)
{
    points.clear();
    if (!hasPicture(overlay) || !(overlay.size > 0.0))
        return;
    const FrameGeometry frame = planarGraphicFrame(camera, overlay, spherical);
    // The outline is first built in picture pixels, and the loop then replaces each point by its
    // ray in place.
    buildImageOutline(8, points, frame.width, frame.height, nullptr, nullptr);
    for (Vec4& p : points) {
        const Vec4 ray = forwardToRay(frame, p.x, p.y);
        p = Vec4(ray.x, ray.y, ray.z, 0.0);
    }
}

// Finds the picture pixel under a panorama point, undoing the turn that planarGraphicCorners
// applies. aspect is the panorama's width divided by its height. False with gx and gy written
// means that the point lies beside the picture; without a picture or a size they are not touched.
bool planarGraphicPixel(const GraphicOverlayList::Overlay& overlay, double u, double v, double aspect, double& gx,
                        double& gy)
{
    if (!hasPicture(overlay) || !(overlay.size > 0.0))
        return false;
    const double wg = overlay.entry->loadedImage->width(), hg = overlay.entry->loadedImage->height();
    // Offsets from the centre in units of the graphic's width, the horizontal one across the seam.
    const double f = wrapHalf(u - overlay.x) / overlay.size;
    // With size 0.1 and aspect 2, a vertical offset of 0.05 is 9 of 180 degrees, a quarter of the
    // graphic's 36 degrees of width, so e is 0.25. Both axes are scaled by the picture's width,
    // which keeps its pixels square.
    const double e = (v - overlay.y) / (overlay.size * aspect);
    const double c = std::cos(overlay.angle), s = std::sin(overlay.angle);
    gx = (f * c + e * s + 0.5) * wg;
    gy = (e * c - f * s) * wg + hg / 2;
    return gx >= 0.0 && gx < wg && gy >= 0.0 && gy < hg;
}

// Returns the list index of the graphic under the pointer, or -1. Spatial graphics are tested
// first through pickImage, then planar ones through their pixels. A selected graphic that is hit
// wins; otherwise the one hit closest to its centre does, measured against its diagonal.
int pick3D(const GraphicOverlayList& list, const Camera3D& camera, int sx, int sy, double& hitX, double& hitY,
           double& hitX2, double& hitY2, int viewWidth, int viewHeight, bool spherical, double aspect)
{
    std::vector<ImageEntry*> spatialEntries;
    for (const GraphicOverlayList::Overlay& g : list.items)
        if (g.flag && g.entry)
            spatialEntries.push_back(g.entry.get());
    double x = -1.0, y = -1.0, ux = 0.0, uy = 0.0;
    const int picked = pickImage(camera, spatialEntries, 2, sx, sy, x, y, ux, uy, viewWidth, viewHeight);
    hitX = hitX2 = x;
    hitY = hitY2 = y;
    int best = -1;
    // Higher than a hit can score, as a point inside a picture is at most half a diagonal from its
    // centre.
    double bestScore = 1000.0;
    if (picked >= 0) {
        const ImageEntry* entry = spatialEntries[picked];
        // pickImage answers with an index into the filtered entries, so the entry has to be found
        // again in the full list.
        for (std::size_t i = 0; i < list.items.size(); ++i)
            if (list.items[i].entry.get() == entry) {
                best = static_cast<int>(i);
                break;
            }
        if (entry->selected)
            return best;
        const double wg = entry->loadedImage->width(), hg = entry->loadedImage->height();
        bestScore = std::hypot(x - wg / 2, y - hg / 2) / std::hypot(wg, hg);
    }
    double u, v;
    // The planar graphics share one panorama point, computed once in the scheme the list uses.
    screenToPanoramaCoords(camera, sx, sy, u, v, spherical);
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const GraphicOverlayList::Overlay& g = list.items[i];
        if (g.flag || !hasPicture(g) || !(g.size > 0.0))
            continue;
        const double wg = g.entry->loadedImage->width(), hg = g.entry->loadedImage->height();
        double gx, gy;
        if (!planarGraphicPixel(g, u, v, aspect, gx, gy))
            continue;
        const double score = std::hypot(gx - wg / 2, gy - hg / 2) / std::hypot(wg, hg);
        // The strict comparison leaves equal scores to the graphic found earlier, and the hit
        // position is replaced together with the winner.
        if (g.entry->selected || score < bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
            hitX = hitX2 = gx;
            hitY = hitY2 = gy;
            if (g.entry->selected)
                break;
        }
    }
    return best;
}

// Chooses a cursor code from the direction in which the nearest border runs on the screen. Two
// neighbouring picture pixels along that border are projected to the screen and the line between
// them is measured, so the turn of the graphic and of the camera are both included.
int graphicEdgeCursor(const Camera3D& camera, double px, double py, const GraphicOverlayList::Overlay& overlay,
                      bool spherical)
{
    if (!hasPicture(overlay))
        return 4;
    const double d = overlay.entry->loadedImage->width() * 0.5;
    const double e = overlay.entry->loadedImage->height() * 0.5;
    const int ix = static_cast<int>(px + 0.5), iy = static_cast<int>(py + 0.5);
    // This second point ends up one pixel from the first, along the border. In a 200 by 100
    // picture, (100, 5) is nearest to the top, at 0.1 against 1 for the sides, and the step goes
    // along x.
    int jx = ix, jy = iy;
    // Along the border the point is nearest to, relatively: the cursor resizes across it.
    if (std::abs((std::abs(px - d) - d) / d) >= std::abs((std::abs(py - e) - e) / e))
        jx += py > e ? -1 : 1;
    else
        jy += px > d ? 1 : -1;

    GraphicHitPoint a, b;
    if (overlay.flag) {
        spatialGraphicPointToView(a, camera, *overlay.entry, ix, iy);
        spatialGraphicPointToView(b, camera, *overlay.entry, jx, jy);
    } else {
        planarGraphicPointToView(a, camera, overlay, ix, iy, spherical);
        planarGraphicPointToView(b, camera, overlay, jx, jy, spherical);
    }
    const double aspect = camera.width > 0 ? static_cast<double>(camera.height) / camera.width : 1.0;
    const Matrix4 perspective = perspectiveMatrix(camera.fov * degToRad, aspect);
    Vec4 sa = transform(perspective, Vec4(a.x, a.y, a.z, 1.0));
    Vec4 sb = transform(perspective, Vec4(b.x, b.y, b.z, 1.0));
    camera.toScreen(sa);
    camera.toScreen(sb);
    double dx = sb.x - sa.x, dy = sb.y - sa.y;
    const double length = std::hypot(dx, dy);
    // Two points that fall together on the screen have no direction, and the code for a horizontal
    // border is used.
    if (!(length > 1e-7))
        return 5;
    dx /= length;
    dy /= length;
    double angle = std::atan2(dy, dx) * radToDeg;
    if (angle < 0.0)
        angle += 360.0;
    // One code for each 45 degrees, starting with a horizontal border. The second half repeats the
    // first because a border looks the same in both directions.
    static constexpr int codes[8] = {5, 7, 4, 6, 5, 7, 4, 6};
    // From here the index below would be 8, one past the table; the sector around 0 continues on
    // this side.
    if (angle >= 337.5)
        return 5;
    // Adding half a sector centres each on its direction: 100 degrees gives 122.5 / 45, index 2,
    // the code for a vertical border.
    return codes[static_cast<int>((angle + 22.5) / 45.0)];
}

} // namespace norv
