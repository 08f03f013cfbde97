#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Vec4.h"

namespace norv {

// The orientation toolkit every view and alignment computation shares. The world has y pointing
// down (image rows grow along +y) and z straight ahead; yaw turns about y, pitch about x (a
// positive pitch looks up), roll about z. Angles are radians. Pure functions; any thread.

// Ry(yaw) Rx(pitch) Rz(roll) T(position): the orientation of an image.
Matrix4 rotationMatrixYawPitchRoll(const Vec4& position, double yaw, double pitch, double roll);
// T(-position) Rz(-roll) Rx(-pitch) Ry(-yaw): the exact inverse of the above.
Matrix4 inverseRotationMatrixYawPitchRoll(const Vec4& position, double yaw, double pitch, double roll);
// Rx(-pitch) Ry(-yaw) Rz(-roll) T(-position): world to view coordinates of a camera.
Matrix4 viewRotationMatrix(const Vec4& position, double yaw, double pitch, double roll);
// T(position) Rz(roll) Ry(yaw) Rx(pitch): view to world.
Matrix4 cameraRotationMatrix(const Vec4& position, double yaw, double pitch, double roll);
// Rotation by -angle about the axis in the right-hand sense (pass -angle to rotate by +angle).
// The axis is normalised first; an axis shorter than 0.1 after that gives the identity.
Matrix4 axisAngleMatrix(const Vec4& axis, double angle);
// Perspective of a horizontal field of view (radians) and aspect = height / width; depth range
// 1..1e7, and the clip-space w is the view depth z.
Matrix4 perspectiveMatrix(double fov, double aspect);

// Brings a triple into pitch -pi/2..pi/2 and yaw, roll 0..2pi (a pitch past a pole turns yaw and
// roll by half a turn). Values that are not finite are left alone.
void normalizeOrientationRadians(double& yaw, double& pitch, double& roll);
// The same in degrees; returns the new roll.
double normalizeOrientationDegrees(double& yaw, double& pitch, double& roll);

// Longitude (pi/2 - atan2(z, x), not wrapped: -3pi/2..pi/2) and latitude of a direction.
void directionToLonLat(const Vec4& direction, double& longitude, double& latitude);

// For a spherical canvas, makes the tilt range match the pixel aspect (square pixels, tilt min
// kept). Other kinds, and sizes without a finite aspect, are left alone.
void fitSphericalExtentToAspect(int width, int height, double& panMin, double& panMax, double& tiltMin,
                                double& tiltMax, ProjectionKind kind);

// Clips the segment a-b to the pixels 0..width-1 x 0..height-1 in place; false when nothing of
// it (at least 0.01 long) remains.
bool clipLineToImage(Point2& a, Point2& b, int width, int height);
// Clips a 3D segment to the view depth range 1 <= z <= 1e7 in place; false when it lies
// entirely in front of or behind the range.
bool clipSegmentToDepthRange(Vec4& a, Vec4& b);

// Depth range of every view frame.
constexpr double viewNearDepth = 1.0;
constexpr double viewFarDepth = 1e7;

} // namespace norv
