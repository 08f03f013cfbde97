#include "engine/project/GraphicPlacement.h"

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

constexpr double maxLatitude = 1.5533430342749535; // 89 degrees
const double tan70 = std::tan(70.0 * degToRad);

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
        double vf = 2.0 * std::atan(std::tan(hfov * 0.5 * degToRad) * aspect) * radToDeg;
        vf = std::clamp(vf, 0.1, 165.0);
        hfov = 2.0 * std::atan(std::tan(vf * 0.5 * degToRad) / aspect) * radToDeg;
    }
    entry.params.hfov = hfov;
}

} // namespace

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
    return anglesToPanoramaCoords(longitude, -latitude, u, v, spherical);
}

void setSphericalScheme(GraphicOverlayList& list, bool& spherical, bool toSpherical)
{
    if (spherical == toSpherical)
        return;
    for (GraphicOverlayList::Overlay& g : list.items) {
        if (g.flag)
            continue;
        double x = g.x < 0.0 ? g.x + 1.0 : g.x;
        double longitude = twoPi * x;
        if (longitude < 0.0)
            longitude += twoPi;
        g.x = longitude / twoPi;
        if (toSpherical) {
            const double latitude =
                std::clamp(std::atan(2.0 * (g.y - 0.5) * std::tan(-70.0 * degToRad)), -maxLatitude, maxLatitude);
            g.y = 0.5 - latitude / pi;
        } else {
            const double latitude = std::clamp((0.5 - g.y) * pi, -maxLatitude, maxLatitude);
            g.y = std::clamp(0.5 - std::tan(latitude) / (2.0 * tan70), 0.0, 1.0);
        }
    }
    spherical = toSpherical;
}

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
        g.size2 = g.size * 360.0 / p;
        g.x2 = (g.x * 360.0 - panMin) / p;
        if (kind == static_cast<int>(ProjectionKind::Cylindrical)) {
            // Cylindrical rows are linear in tan(tilt), as the scheme is: a placement linear in
            // degrees would only be right for the full -70..70 range.
            const double top = std::tan(tiltMin * degToRad), bottom = std::tan(tiltMax * degToRad);
            g.y2 = bottom != top ? (2.0 * (g.y - 0.5) * tan70 - top) / (bottom - top) : g.y;
        } else if (kind == static_cast<int>(ProjectionKind::Spherical)) {
            g.y2 = tiltMax != tiltMin ? (g.y * 180.0 - 90.0 - tiltMin) / (tiltMax - tiltMin) : g.y;
        } else {
            g.y2 = g.y;
        }
        g.angle2 = g.angle;
    }
}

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
    const double w = 1.0 / (1.0 - tan1 / tan0);
    if (spatial) {
        params.roll = g.angle * radToDeg;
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
            const double pitch = std::clamp(params.pitch, -t1, -t0) * degToRad;
            g.y = (std::tan(pitch) / tan0 + 1.0) * w;
        }
    }
    g.flag = spatial;
    list.items[index] = g;
    return true;
}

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
        return std::acos(std::clamp(axis.x * r.x + axis.y * r.y + axis.z * r.z, -1.0, 1.0));
    };
    const double start = angle(r0);
    if (!(start > 0.0))
        return; // the drag started on the axis: no scale to take from it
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
    const double duq = wrapHalf(uq - uc), dus = wrapHalf(us - uc);
    const double ds = std::sqrt((vs - vc) * (vs - vc) + dus * dus);
    const double dq = std::sqrt((vq - vc) * (vq - vc) + duq * duq);
    if (ds > 1e-5 && dq > 1e-5)
        entry->params.hfov = startHfov * dq / ds;
    clampFieldOfView(*entry);
}

} // namespace norv
