#pragma once

// Textbook projection formulas, written independently of the engine (quaternion rotations,
// explicit camera bases) so that the mapper can be checked against them. Conventions of the
// program: y points down, z ahead; yaw turns about y towards +x, a positive pitch looks up,
// roll turns about the view axis. Angles in radians.

#include <cmath>

namespace reference {

struct V3
{
    double x, y, z;
};

inline V3 add(V3 a, V3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 scale(V3 a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
inline double dot(V3 a, V3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 cross(V3 a, V3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(V3 a)
{
    return std::sqrt(dot(a, a));
}
inline V3 unit(V3 a)
{
    return scale(a, 1.0 / length(a));
}
inline double angleBetween(V3 a, V3 b)
{
    return std::atan2(length(cross(a, b)), dot(a, b));
}

struct Quat
{
    double w, x, y, z;
};

inline Quat mul(Quat a, Quat b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// Right-handed rotation by angle about a unit axis.
inline Quat axisAngle(V3 axis, double angle)
{
    const double s = std::sin(angle / 2);
    return {std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s};
}

inline V3 rotate(Quat q, V3 v)
{
    const Quat p{0, v.x, v.y, v.z};
    const Quat c{q.w, -q.x, -q.y, -q.z};
    const Quat r = mul(mul(q, p), c);
    return {r.x, r.y, r.z};
}

// The camera of an image: turned by yaw, then pitch, then roll about its own axes.
inline Quat cameraOrientation(double yaw, double pitch, double roll)
{
    return mul(mul(axisAngle({0, 1, 0}, yaw), axisAngle({1, 0, 0}, pitch)), axisAngle({0, 0, 1}, roll));
}

// Direction of longitude lon (0 ahead, growing towards +x) and latitude lat (growing towards +y).
inline V3 directionOf(double lon, double lat)
{
    return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

inline void anglesOf(V3 d, double& lon, double& lat)
{
    lon = std::atan2(d.x, d.z);
    lat = std::atan2(d.y, std::hypot(d.x, d.z));
}

// Pinhole camera: an offset (u, v) in pixels from the principal point, focal length f.
inline V3 gnomonicRay(Quat camera, double u, double v, double f)
{
    const V3 right = rotate(camera, {1, 0, 0}), down = rotate(camera, {0, 1, 0}),
             ahead = rotate(camera, {0, 0, 1});
    return unit(add(add(scale(right, u), scale(down, v)), scale(ahead, f)));
}

// Where a direction meets the pinhole camera's image plane, as an offset from the principal
// point; false behind the camera.
inline bool gnomonicProject(Quat camera, V3 d, double f, double& u, double& v)
{
    const V3 right = rotate(camera, {1, 0, 0}), down = rotate(camera, {0, 1, 0}),
             ahead = rotate(camera, {0, 0, 1});
    const double depth = dot(d, ahead);
    if (depth <= 0) return false;
    u = f * dot(d, right) / depth;
    v = f * dot(d, down) / depth;
    return true;
}

// Equidistant fisheye: the angle theta from the axis lies at radius f * theta.
inline V3 equidistantRay(Quat camera, double u, double v, double f)
{
    const double r = std::hypot(u, v);
    const double theta = r / f;
    const double s = r > 0 ? std::sin(theta) / r : 0.0;
    const V3 right = rotate(camera, {1, 0, 0}), down = rotate(camera, {0, 1, 0}),
             ahead = rotate(camera, {0, 0, 1});
    return add(add(scale(right, u * s), scale(down, v * s)), scale(ahead, std::cos(theta)));
}

// Equirectangular canvas of w x h pixels covering [lonMin, lonMax] x [latMin, latMax]; pixel
// centres sit at half-pixel offsets from the edges.
struct Equirect
{
    double w, h, lonMin, lonMax, latMin, latMax;
    double lonOf(double x) const { return lonMin + (x + 0.5) * (lonMax - lonMin) / w; }
    double latOf(double y) const { return latMin + (y + 0.5) * (latMax - latMin) / h; }
    double xOf(double lon) const { return (lon - lonMin) * w / (lonMax - lonMin) - 0.5; }
    double yOf(double lat) const { return (lat - latMin) * h / (latMax - latMin) - 0.5; }
};

// Cylindrical canvas: longitude linear in x (pixel centres as above), tan(latitude) linear in y
// with the same pixels per radian; row 0 starts at latMin.
struct Cylinder
{
    double w, lonMin, lonMax, latMin;
    double pixelsPerRadian() const { return w / (lonMax - lonMin); }
    double lonOf(double x) const { return lonMin + (x + 0.5) / pixelsPerRadian(); }
    double latOfRowEdge(double y) const { return std::atan(y / pixelsPerRadian() + std::tan(latMin)); }
};

} // namespace reference
