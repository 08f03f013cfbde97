#pragma once

#include "engine/geometry/Vec4.h"

#include <vector>

namespace norv {

struct Camera3D;
struct ImageEntry;

// Hit tests and dragging of images on the 3D view's sphere. Read-only on the entries; caller's
// thread.

// The image under screen point (screenX, screenY) of a view of viewWidth x viewHeight pixels,
// with its pixel (x, y) and the same pixel without lens distortion. A selected image that
// contains the point wins at once; otherwise the image whose centre is nearest the point
// (relative to its half diagonal; ties keep the earlier). -1 with (-1, -1, 0, 0) when no image
// is there. imageChoice: 2 loaded, 1 working, else reduced image (only its size is used).
int pickImage(const Camera3D& camera, const std::vector<ImageEntry*>& images, int imageChoice, int screenX,
              int screenY, double& x, double& y, double& undistortedX, double& undistortedY, int viewWidth,
              int viewHeight);

// The yaw (degrees, 0..360) and pitch (degrees, -90..90) that carry the image point (relative
// to the image centre, as a ray M (x, y, 0, 1) takes it) onto the target direction, keeping the
// roll; the nearest candidate when no orientation reaches it exactly, the current one when every
// candidate is far off. imagePoint is replaced by its roll-rotated form; the entry is unchanged.
void solveDragRotation(const ImageEntry& entry, int imageChoice, Vec4& imagePoint, const Vec4& target,
                       double& yawDeg, double& pitchDeg);

// From two sine candidates (a, b) and two cosine candidates (c, d): the angles (radians) of the
// most and second most consistent pairs among (a, d), (b, c), (a, c), (b, d).
void angleFromSinCosCandidates(double a, double b, double c, double d, double& best, double& second);

} // namespace norv
