#pragma once

#include "engine/geometry/FrameGeometry.h"
#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Vec4.h"

namespace norv {

class ImageParams;

// The camera of a view (the 3D view, a rectilinear view of a panorama), with the frames that turn
// it into one side of a Mapper: forward (world ray -> screen pixel), backward (screen pixel ->
// world ray) and their keystone-corrected forms. Owned by its view; used on one thread.
struct Camera3D
{
    double pitch = 0.0; // degrees, -90..90
    double yaw = 0.0;   // degrees, 0..360
    double roll = 0.0;  // degrees
    double fov = 90.0;  // horizontal field of view, degrees, fovMin..fovMax
    double fovMin = 1.0;
    double fovMax = 160.0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    // Stores yaw wrapped into 0..360, pitch clamped to -90..90 (not a number: -90), roll as given
    // and fov clamped to fovMin..fovMax (not a number: fovMin); returns the requested fov. A yaw
    // or roll that is not a number is stored as 0, so that a view never computes with NaN.
    double set(double yaw, double pitch, double roll, double fov);

    // Forward view frame (kind 1): the perspective of the camera times its view rotation, or
    // without the rotation when unrotated is set.
    void makeFrame(FrameGeometry& out, int width, int height, bool unrotated) const;
    // Backward view frame (kind 1): a pixel (x, y) becomes the ray
    // M ((2x/width - 1)/paramC, (2y/height - 1)/paramD, 1, 1).
    void makeRayFrame(FrameGeometry& out, int width, int height) const;
    // The keystone-corrected view (kind 256): the image plane stays vertical up to 50 degrees of
    // pitch, the correction fades out linearly up to 60 degrees.
    void makeKeystoneFrame(FrameGeometry& out, int width, int height) const;
    void makeKeystoneRayFrame(FrameGeometry& out, int width, int height) const;

    // Perspective divide and conversion to pixels of this camera's size; w = 0 gives
    // (-1, -1, -1, -1).
    void toScreen(Vec4& point) const;
    // The unit world ray through screen point (x, y) of this camera's size; (0, 0, 0, 0) when the
    // camera has no size.
    Vec4 screenToRay(double x, double y) const;

    // The keystone correction angle in radians for this camera's pitch.
    double keystoneAngle() const;
};

// The forward view frame without rotation; only the camera's fov is read.
void makeUnrotatedViewFrame(FrameGeometry& out, int width, int height, const Camera3D& camera);

// Where a world ray meets an image of this size and parameters: true when the image has a pixel
// there (0 <= x < width, 0 <= y < height, and inside its lens model). x and y always receive
// the mapped position.
bool rayToImagePixel(const ImageParams& params, ImageSize size, const Vec4& ray, double& x, double& y);

} // namespace norv
