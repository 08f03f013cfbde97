#include "engine/geometry/RectilinearView.h"

#include "engine/geometry/OrientationMatrices.h"
#include "engine/geometry/ProjectionWrap360.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norv::QMRenderer {
namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// 179.82 degrees: a panorama at least this high counts as covering the full height.
constexpr double nearlyFullHeight = 3.1384510609362035;
// 89.55 degrees: a panorama that reaches beyond this towards a pole is taken as a polar cap.
constexpr double capTiltLimit = 1.5629423451609221;

bool isSpherical(const ProjectionWrap360& view)
{
    return view.sourceKind == int(ProjectionKind::Spherical);
}

// A panorama row offset from the horizon (source pixels) as f * tan(latitude): spherical rows
// are linear in the latitude itself.
double tangentOffset(const ProjectionWrap360& view, double rowOffset)
{
    const double f = view.pixelsPerRadian;
    return isSpherical(view) ? f * std::tan(rowOffset / f) : rowOffset;
}

// The view row (centre column) where a panorama row lies whose offset from the horizon is
// m = f * tan(latitude), for a view pitched by tan(pitch) = t with zoom z.
double viewRowOfPanoramaRow(double m, double t, double f, double z, double height)
{
    const double d = m * t + f;
    const double middle = d != 0.0 ? (t * f * f - m * f) * (-1.0 / d) / z : 0.0;
    return height / 2.0 + middle;
}

double angleOfRay(const Camera3D& camera, int width, int height, const double point[2], double& longitude,
                  double& latitude)
{
    Camera3D sized = camera;
    sized.width = width;
    sized.height = height;
    const Vec4 ray = sized.screenToRay(point[0], point[1]);
    if (!(ray.x != 0.0 || ray.y != 0.0 || ray.z != 0.0)) {
        longitude = latitude = notANumber;
        return latitude;
    }
    directionToLonLat(ray, longitude, latitude);
    return latitude;
}

// A boundary row from the closed form: the nearest integer in the given direction, or the
// fallback when the form has no finite value.
int roundedRow(double value, bool up, int fallback)
{
    if (!std::isfinite(value)) return fallback;
    const double r = up ? std::ceil(value) : std::floor(value);
    return int(std::clamp(r, -1e9, 1e9));
}

} // namespace

void rectilinearViewToPanorama(const ProjectionWrap360& view, double point[2], double yaw, double pitch,
                               double fov, int width, int height)
{
    const double f = view.pixelsPerRadian, hr = view.horizonRow;
    const double W = width, H = height, x = point[0], y = point[1];
    double r = std::tan(fov / 2.0) * f / (W / 2.0);
    double v = (y - H / 2.0) * r;
    double b = std::atan(v / f);
    double psi = yaw, theta = pitch;
    if (std::fabs(b + theta) > halfPi) {
        // The ray passes over the pole: it comes down on the other side, half a turn round, as
        // the ray of the mirrored row (H - y, the mirror image about the centre H / 2).
        v = (H - y - H / 2.0) * r;
        psi = psi >= pi ? psi - pi : psi + pi;
        b = std::atan(v / f);
        r = -r;
        theta = pi - theta;
    }
    const double e = std::cos(b) / std::cos(b + theta) * r;
    const double g = f - std::tan(theta) * v;
    const double hc = g != 0.0 ? (std::tan(theta) * f * f + f * v) / g : 0.0;
    const double i = (x - W / 2.0) * e;
    double X = f * std::atan(i / f) + f * psi;
    const double l = std::sqrt(i * i + f * f);
    const double Y = isSpherical(view) ? hr + f * std::atan(hc / l) : hr + f * hc / l;
    if (view.fullCircle) {
        const double sw = view.sourceWidth;
        if (X < 0.0)
            X += sw;
        else if (X >= sw)
            X -= sw;
    }
    point[0] = X;
    point[1] = Y;
}

double viewPixelAngles(const double point[2], double& longitude, double& latitude,
                       const ProjectionWrap360& view)
{
    return angleOfRay(view.camera, view.viewWidth(), view.viewHeight(), point, longitude, latitude);
}

void ProjectionWrap360::visibleRowRange(int& first, int& last, int& count) const
{
    const int W = viewWidth(), H = viewHeight();
    first = 0;
    last = H - 1;
    count = H;
    if (outputKind != int(ProjectionKind::Rectilinear) || !constrainView) return;

    // The pitch as setView takes it: positive towards the lower rows, as the boundary rows below
    // and rectilinearViewToPanorama count it.
    const double p = -camera.pitch * degToRad;
    double top[2] = {W / 2.0, 0.0}, bottom[2] = {W / 2.0, H - 1.0};
    rectilinearViewToPanorama(*this, top, camera.yaw * degToRad, p, camera.fov * degToRad, W, H);
    rectilinearViewToPanorama(*this, bottom, camera.yaw * degToRad, p, camera.fov * degToRad, W, H);

    const double f = pixelsPerRadian, t = std::tan(p), z = zoomFactor;
    if (std::trunc(top[1]) < 0.0) {
        const double m = tangentOffset(*this, -horizonRow);
        first = roundedRow(viewRowOfPanoramaRow(m, t, f, z, H), true, 0);
    }
    if (std::trunc(bottom[1]) >= sourceHeight) {
        const double m = tangentOffset(*this, sourceHeight - horizonRow - 1.0);
        last = roundedRow(viewRowOfPanoramaRow(m, t, f, z, H), false, H - 1);
    }
    // A boundary beyond the view's own edge adds no rows.
    first = std::clamp(first, 0, H - 1);
    last = std::clamp(last, 0, H - 1);
    if (last < first) {
        first = last - 1;
        if (first < 0) {
            first = 0;
            last = 1;
        }
    }
    count = last - first + 1;
}

void constrainRectilinearView(double& yaw, double& pitch, double& fov, const ProjectionWrap360& view)
{
    if (!view.constrainView || view.outputKind != int(ProjectionKind::Rectilinear)) return;
    const int W = view.viewWidth(), H = view.viewHeight(), hW = W / 2;
    const double f = view.pixelsPerRadian, hr = view.horizonRow;
    const double sw = view.sourceWidth, sh = view.sourceHeight;
    const double tMin = view.extent[2], tMax = view.extent[3], T = tMax - tMin;
    const bool spherical = isSpherical(view);
    const double fovMin = view.camera.fovMin * degToRad, fovMax = view.camera.fovMax * degToRad;

    if (std::isnan(yaw)) yaw = 0.0;
    pitch = std::isnan(pitch) ? 0.0 : std::clamp(pitch, -halfPi, halfPi);
    if (fov > view.panRange) fov = view.panRange;
    fov = !(fov >= fovMin) ? fovMin : std::min(fov, fovMax);

    const double zoom = std::tan(fov / 2.0) * f / hW;
    auto nearest = [](double v) { return std::trunc(v + 0.5); };
    const double a0[2] = {tMin > 0.0 ? 0.0 : double(hW), 0.0};
    const double b0[2] = {tMax < 0.0 ? 0.0 : double(hW), H - 1.0};
    double a[2], b[2];
    auto mapTestPoints = [&] {
        a[0] = a0[0], a[1] = a0[1], b[0] = b0[0], b[1] = b0[1];
        rectilinearViewToPanorama(view, a, yaw, pitch, fov, W, H);
        rectilinearViewToPanorama(view, b, yaw, pitch, fov, W, H);
    };
    mapTestPoints();

    const bool sphere = view.fullCircle && spherical;
    bool capPossible = true;
    if (T >= nearlyFullHeight) {
        if (!sphere)
            capPossible = false;
        else if (std::fabs(double(view.sourceWidth / 2) - sh) < 4.0)
            return; // a complete sphere needs no constraint
    }

    if (capPossible && sphere &&
        ((tMin < -capTiltLimit && tMax < 0.0) || (tMax > capTiltLimit && 0.0 < tMin))) {
        const bool minSide = tMax <= capTiltLimit;
        const double diagonal = std::sqrt(double(W) * W + double(H) * H);
        const double halfDiagonalAngle = std::atan(std::tan(fov / 2.0) / W * diagonal);
        if (minSide)
            pitch = std::min(pitch, T - halfPi);
        else
            pitch = std::max(pitch, halfPi - T);
        if (halfDiagonalAngle > T) {
            // Even looking at the pole the corners leave the cap: narrow the view to fit it.
            fov = 2.0 * std::atan(std::tan(T) / diagonal * W);
            pitch = tMax > capTiltLimit ? halfPi : -halfPi;
            return;
        }
        // Bisection on the pitch until the corner on the cap's open side touches its edge. The
        // camera stores the pitch negated, as the view's own does.
        Camera3D camera = view.camera;
        camera.pitch = -pitch * radToDeg;
        camera.yaw = yaw * radToDeg;
        camera.fov = fov * radToDeg;
        double step = (minSide ? -halfPi - pitch : halfPi - pitch) * 0.66;
        const double corner[2] = {0.0, minSide ? H - 1.0 : 0.0};
        for (int i = 0; i < 12; ++i) {
            double longitude, latitude;
            const double m = angleOfRay(camera, W, H, corner, longitude, latitude);
            if (std::isnan(m)) break;
            const bool inside = minSide ? m <= tMax : tMin <= m;
            if (inside) {
                if (i == 0) break; // the view fits as it is
                camera.pitch += step * radToDeg;
            } else {
                camera.pitch -= step * radToDeg;
            }
            pitch = -camera.pitch * degToRad;
            step *= 0.5;
        }
        return;
    }

    // Vertically: a view taller than the panorama is centred on it; otherwise an edge beyond the
    // first or last row is pulled back onto it.
    if (sh < nearest(b[1]) - nearest(a[1])) pitch = (tMin + tMax) / 2.0;
    mapTestPoints();
    if (sh >= nearest(b[1]) - nearest(a[1])) {
        const bool overTop = nearest(a[1]) < 1.0;
        const bool underBottom = !overTop && nearest(b[1]) >= sh - 1.0;
        if (overTop || underBottom) {
            const double q = (overTop ? H / 2.0 : -H / 2.0) * zoom;
            double rp = (overTop ? -hr : sh - hr) / f;
            if (spherical) rp = std::tan(rp);
            const bool cornerTest = overTop ? tMin > 0.0 : tMax < 0.0;
            const double r = std::atan((overTop ? -H / 2.0 : H / 2.0) / f);
            for (int k = 0; k < 5; ++k) {
                // P: the horizontal offset of the corner that meets the edge first (0 at the
                // centre column, where the view's top or bottom row is straight).
                const double pOffset =
                    cornerTest ? std::cos(r) / std::cos(r + pitch) * zoom * (-W / 2.0) : 0.0;
                const double s = std::sqrt(pOffset * pOffset + f * f);
                const double u = q * rp * s - f * f;
                pitch = u != 0.0 ? std::atan(-(q + rp * s) * f / u) : 0.0;
                if (pOffset == 0.0) break;
            }
        }
    }

    if (view.fullCircle) return;

    // Horizontally, for a panorama narrower than the circle: the rows where the panorama's top
    // and bottom edges cross the view bound the rows whose left and right ends are tested.
    const double n = std::tan(pitch);
    const double mTop = tangentOffset(view, -hr), mBottom = tangentOffset(view, sh - hr - 1.0);
    const double u = viewRowOfPanoramaRow(mTop, n, f, zoom, H);
    double v = viewRowOfPanoramaRow(mBottom, n, f, zoom, H);
    if (v >= H) v = H - 1.0;
    const double aTop = std::atan((std::max(u, 0.0) - H / 2.0) * zoom / f);
    const double aBottom = std::atan((v - H / 2.0) * zoom / f);
    const double xl = (-hW - 1.0) * zoom, xr = (W - hW - 1.0) * zoom;
    auto left = [&](double angle) {
        return -std::atan(std::cos(angle) * xl / (f * std::cos(pitch + angle)));
    };
    auto right = [&](double angle) {
        return std::atan(std::cos(angle) * xr / (f * std::cos(pitch + angle)));
    };
    const double maxTop = (sw - 1.0) / f - right(aTop);
    const double maxBottom = (sw - 1.0) / f - right(aBottom);
    if (left(aTop) > maxTop) fov += maxTop - left(aTop);
    if (left(aBottom) > maxBottom) fov += maxBottom - left(aBottom);
    yaw = std::max(yaw, std::max(left(aTop), left(aBottom)));
    yaw = std::min(yaw, std::min(maxTop, maxBottom));
}

} // namespace norv::QMRenderer
