#include "engine/geometry/GeometryTypes.h"

#include <algorithm>
#include <cmath>

namespace norv {
namespace {

constexpr double degreesPerRadian = 57.29577951308232;
constexpr int cylindrical = 2;
constexpr int spherical = 4;

bool positive(double v)
{
    return v > 0.0 && std::isfinite(v);
}

} // namespace

double panRangeFromTilt(double tiltRange, double h, double width, double height, int projection)
{
    if (projection != spherical && projection != cylindrical) return 180.0;
    if (!positive(tiltRange) || !positive(width) || !positive(height)) return 0.0;
    if (projection == spherical) return tiltRange * width / height;
    if (!(tiltRange < 180.0)) // no cylinder holds a half turn of tilt
        return 0.0;
    // f = denominator / 2 is the focal length (pixels per radian) of the cylinder on which the
    // rows at tilts atan(-hH/f) and atan((1-h)H/f) are tiltRange apart.
    const double e = std::tan(tiltRange / degreesPerRadian);
    const double denominator =
        std::sqrt(4.0 * h * (1.0 - h) * height * height + height * height / (e * e)) + height / e;
    if (!positive(denominator)) // a horizon outside the image for this range, or on an edge beyond 90°
        return 0.0;
    const double range = 114.59155902616465 * width / denominator;
    return positive(range) ? range : 0.0;
}

bool PanoExtent::setTiltFromHorizon(double h, double width, double height, int projection)
{
    PanoExtent& extent = *this;
    const double panRange = extent.panMax - extent.panMin;
    if (!positive(panRange) || !positive(width) || !positive(height) || !std::isfinite(h)) return false;
    const double f = width * degreesPerRadian / panRange; // pixels per radian
    if (projection == spherical) {
        const double t = height / f * degreesPerRadian;
        extent.tiltMin = std::max(-h * t, -90.0);
        extent.tiltMax = std::min((1.0 - h) * t, 90.0);
        return true;
    }
    if (projection == cylindrical) {
        extent.tiltMin = -degreesPerRadian * std::atan(h * height / f);
        extent.tiltMax = degreesPerRadian * std::atan((1.0 - h) * height / f);
        return true;
    }
    return false;
}

double PanoExtent::horizonPosition(double& h, double width, double height, int projection)
{
    PanoExtent& extent = *this;
    const double previousRange = extent.panMax - extent.panMin;
    const double tiltRange = extent.tiltMax - extent.tiltMin;
    if (!positive(tiltRange) || !positive(width) || !positive(height)) return previousRange;

    double horizon = h;
    double tiltMin = extent.tiltMin, tiltMax = extent.tiltMax;
    if (projection == spherical) {
        horizon = -tiltMin / tiltRange;
    } else if (projection == cylindrical) {
        tiltMax = tiltMax >= 90.0 ? 89.999 : tiltMax;
        tiltMin = tiltMin <= -90.0 ? -89.999 : tiltMin;
        const double below = std::tan(tiltMin / degreesPerRadian);
        // A lower edge on the horizon has no tangent to divide by; its limit is h = 0.
        horizon = below == 0.0 ? 0.0 : 1.0 / (1.0 - std::tan(tiltMax / degreesPerRadian) / below);
    }
    const double range = panRangeFromTilt(tiltRange, horizon, width, height, projection);
    if (!positive(range)) return previousRange;
    extent.tiltMin = tiltMin;
    extent.tiltMax = tiltMax;
    h = horizon;
    extent.panMax = range;
    return range;
}

} // namespace norv
