/*
 * Builds 4x4 transforms from yaw, pitch and roll, brings such triples into a standard range, and
 * clips segments in the image and in view depth. Points are column vectors, so the rightmost
 * factor of a product acts first. Images and cameras each have a matched pair of matrices that
 * chain the rotations in different orders, so in general one pair does not undo the other. No
 * state is kept; the normalising and clipping functions rewrite their arguments in place.
 */
#include "engine/geometry/OrientationMatrices.h"

#include <cmath>

namespace norv {
namespace {

// Repeated subtraction keeps results bit for bit with the stored orientations of older projects;
// a huge value is reduced with fmod first so that the loops always end.
void wrapBelow(double& v, double period)
{
    // fmod keeps the sign of v, so a negative remainder still relies on the last loop to lift it.
    if (std::fabs(v) > 64.0 * period) v = std::fmod(v, period);
    while (v >= period) v -= period;
    while (v < 0.0) v += period;
}

void normalizeTriple(double& yaw, double& pitch, double& roll, double halfTurn)
{
    // The pole fold ties the three angles together, so one bad value leaves all of them untouched.
    if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(roll)) return;
    const double turn = 2.0 * halfTurn;
    const double quarterTurn = 0.5 * halfTurn;
    if (std::fabs(pitch) > 64.0 * turn) pitch = std::fmod(pitch, turn);
    while (pitch >= halfTurn) pitch -= turn;
    while (pitch < -halfTurn) pitch += turn;
    // Pitch must already lie within half a turn of zero for a single fold to be enough. In
    // degrees, yaw 0, pitch 100, roll 0 folds to -180, 80, 180, and wrapping then makes yaw 180.
    if (pitch < -quarterTurn) {
        yaw -= halfTurn;
        roll += halfTurn;
        pitch = -halfTurn - pitch;
    }
    if (pitch > quarterTurn) {
        yaw -= halfTurn;
        roll += halfTurn;
        pitch = halfTurn - pitch;
    }
    wrapBelow(yaw, turn);
    wrapBelow(roll, turn);
}

} // namespace

Matrix4 rotationMatrixYawPitchRoll(const Vec4& position, double yaw, double pitch, double roll)
{
    return rotationYMatrix4(yaw) * rotationXMatrix4(pitch) * rotationZMatrix4(roll) *
           translationMatrix4(position.x, position.y, position.z);
}

Matrix4 inverseRotationMatrixYawPitchRoll(const Vec4& position, double yaw, double pitch, double roll)
{
    return translationMatrix4(-position.x, -position.y, -position.z) * rotationZMatrix4(-roll) *
           rotationXMatrix4(-pitch) * rotationYMatrix4(-yaw);
}

// Undoes cameraRotationMatrix for the same arguments: the position comes off first, then roll, yaw
// and pitch.
Matrix4 viewRotationMatrix(const Vec4& position, double yaw, double pitch, double roll)
{
    return rotationXMatrix4(-pitch) * rotationYMatrix4(-yaw) * rotationZMatrix4(-roll) *
           translationMatrix4(-position.x, -position.y, -position.z);
}

Matrix4 cameraRotationMatrix(const Vec4& position, double yaw, double pitch, double roll)
{
    return translationMatrix4(position.x, position.y, position.z) * rotationZMatrix4(roll) *
           rotationYMatrix4(yaw) * rotationXMatrix4(pitch);
}

Matrix4 axisAngleMatrix(const Vec4& axisIn, double angle)
{
    Vec4 axis = axisIn;
    axis.normalize3();
    // The negated comparison also catches a NaN length.
    if (!(std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z) >= 0.1)) return identityMatrix4();
    const double s = std::sin(angle), c = std::cos(angle), t = 1.0 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    // clang-format off
    return {x * x * t + c,     y * x * t + z * s, z * x * t - y * s, 0.0,
            x * y * t - z * s, y * y * t + c,     z * y * t + x * s, 0.0,
            x * z * t + y * s, y * z * t - x * s, z * z * t + c,     0.0,
            0.0,               0.0,               0.0,               1.0};
    // clang-format on
}

Matrix4 perspectiveMatrix(double fov, double aspect)
{
    const double t = std::tan(fov / 2.0);
    Matrix4 m{};
    m[0] = 1.0 / t;
    m[5] = 1.0 / (t * aspect);
    m[10] = (viewFarDepth + viewNearDepth) / (viewFarDepth - viewNearDepth);
    // The near depth is left out as a factor, which holds only while it is 1: after division by w,
    // depth 1 maps to -1 and viewFarDepth to 1.
    m[11] = -2.0 * viewFarDepth / (viewFarDepth - viewNearDepth);
    m[14] = 1.0;
    return m;
}

void normalizeOrientationRadians(double& yaw, double& pitch, double& roll)
{
    normalizeTriple(yaw, pitch, roll, pi);
}

double normalizeOrientationDegrees(double& yaw, double& pitch, double& roll)
{
    normalizeTriple(yaw, pitch, roll, 180.0);
    return roll;
}

void directionToLonLat(const Vec4& d, double& longitude, double& latitude)
{
    double a;
    // A vertical direction has no longitude, so a fixed one is given; the zero vector lands here
    // too, with latitude -pi/2.
    if (d.x == 0.0 && d.z == 0.0) {
        longitude = halfPi;
        latitude = d.y <= 0.0 ? -halfPi : halfPi;
        return;
    }
    if (d.x == 0.0)
        a = d.z > 0.0 ? halfPi : 3.0 * halfPi;
    else {
        // With a in 0..2pi the longitude is 0 along +z and jumps at +x, from pi/2 to nearly -3pi/2
        // as z turns negative.
        a = std::atan2(d.z, d.x);
        if (a < 0.0) a += twoPi;
    }
    latitude = std::atan2(d.y, std::sqrt(d.z * d.z + d.x * d.x));
    longitude = halfPi - a;
}

void fitSphericalExtentToAspect(int width, int height, double& panMin, double& panMax, double& tiltMin,
                                double& tiltMax, ProjectionKind kind)
{
    if (kind != ProjectionKind::Spherical || width <= 0 || height <= 0) return;
    const double aspect = static_cast<double>(width) / height;
    // A 2000 x 1000 canvas with pan -180..180 and tilt from -90 gets a tilt maximum of -90 + 360 /
    // 2 = 90.
    if ((panMax - panMin) / (tiltMax - tiltMin) != aspect) tiltMax = tiltMin + (panMax - panMin) / aspect;
}

bool clipLineToImage(Point2& a, Point2& b, int width, int height)
{
    const double w = width, h = height;
    auto outside = [&] {
        return (a.x < 0 && b.x < 0) || (a.y < 0 && b.y < 0) || (a.x >= w && b.x >= w) ||
               (a.y >= h && b.y >= h);
    };
    if (outside()) return false;
    const double m = std::fabs(b.x - a.x) > 1e-5 ? (b.y - a.y) / (b.x - a.x) : h * 1000.0;
    // Each end slides along the line to the border: from (-10, 0) towards (10, 20) the slope is 1,
    // so the first end becomes (0, 10).
    for (Point2* p : {&a, &b}) {
        if (p->x < 0) {
            p->y -= p->x * m;
            p->x = 0;
        } else if (p->x >= w) {
            p->y -= (p->x - (w - 1)) * m;
            p->x = w - 1;
        }
    }
    // Sliding changes y, so a segment that only passes a corner shows up as outside here.
    if (outside()) return false;
    const double n = std::fabs(b.y - a.y) > 1e-5 ? (b.x - a.x) / (b.y - a.y) : w * 1000.0;
    for (Point2* p : {&a, &b}) {
        if (p->y < 0) {
            p->x -= p->y * n;
            p->y = 0;
        } else if (p->y >= h) {
            p->x -= (p->y - (h - 1)) * n;
            p->y = h - 1;
        }
    }
    // The y step moves x again, so x is clamped once more.
    for (Point2* p : {&a, &b}) {
        if (p->x < 0)
            p->x = 0;
        else if (p->x >= w)
            p->x = w - 1;
    }
    // A false result can leave a and b already changed.
    return std::hypot(b.x - a.x, b.y - a.y) >= 0.01;
}

bool clipSegmentToDepthRange(Vec4& a, Vec4& b)
{
    if ((a.z <= viewNearDepth && b.z <= viewNearDepth) || (a.z >= viewFarDepth && b.z >= viewFarDepth))
        return false;
    if ((a.z < viewNearDepth && b.z > viewNearDepth) || (b.z < viewNearDepth && a.z > viewNearDepth)) {
        // From z = 0 to z = 2 the near cut falls at t = 0.5, halfway along x and y.
        const double t = std::fabs(b.z - a.z) > 1e-6 ? (viewNearDepth - a.z) / (b.z - a.z) : 1e7;
        const Vec4 cut(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), viewNearDepth, 1.0);
        (a.z < viewNearDepth ? a : b) = cut;
    }
    // Works on the ends as the near cut left them, so a segment spanning the whole range is cut
    // twice.
    if ((a.z < viewFarDepth && b.z > viewFarDepth) || (b.z < viewFarDepth && a.z > viewFarDepth)) {
        const double t = std::fabs(b.z - a.z) > 1e-6 ? (viewFarDepth - a.z) / (b.z - a.z) : 1e7;
        const Vec4 cut(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), viewFarDepth, viewFarDepth);
        (a.z >= viewFarDepth ? a : b) = cut;
    }
    return true;
}

} // namespace norv
