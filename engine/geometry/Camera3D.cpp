/*
 * Turns a view's yaw, pitch, roll and field of view into the frames a Mapper needs, and uses such
 * frames to convert between screen points and world rays. Angles are stored in degrees by set,
 * which keeps them in range, and the frame builders convert them to radians on each call, so no
 * matrix is cached here. Forward frames carry a perspective matrix, while ray frames carry a
 * camera rotation and two scale values instead. The keystone pair shares one correction angle, so
 * both directions agree on where the correction fades out.
 */
#include "engine/geometry/Camera3D.h"

#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/OrientationMatrices.h"

#include <algorithm>
#include <cmath>

namespace norv {

double Camera3D::set(double yaw_, double pitch_, double roll_, double fov_)
{
    if (std::isnan(yaw_) || std::isinf(yaw_)) yaw_ = 0.0;
    // Limits the loops below to about 64 turns. fmod keeps the sign, so -30000 becomes -120 here
    // and 240 after the first loop; exactly 360 stays 360.
    if (std::fabs(yaw_) > 64.0 * 360.0) yaw_ = std::fmod(yaw_, 360.0);
    while (yaw_ < 0.0) yaw_ += 360.0;
    while (yaw_ > 360.0) yaw_ -= 360.0;
    yaw = yaw_;
    // std::clamp would hand NaN straight through, since its comparisons are all false, hence the
    // separate test.
    pitch = std::isnan(pitch_) ? -90.0 : std::clamp(pitch_, -90.0, 90.0);
    roll = std::isfinite(roll_) ? roll_ : 0.0;
    if (std::isnan(fov_) || fov_ < fovMin)
        fov = fovMin;
    else
        fov = std::min(fov_, fovMax);
    return fov_;
}

void Camera3D::makeFrame(FrameGeometry& out, int w, int h, bool unrotated) const
{
    // Tangent of half the horizontal field of view. The focal length in pixels follows as 0.5 / t
    // * w: 90 degrees and a width of 1000 give t = 1 and 500 pixels.
    const double t = std::tan(fov * pi / 360.0);
    const double aspect = static_cast<double>(h) / w;
    const Matrix4 view = unrotated
                             ? identityMatrix4()
                             : viewRotationMatrix(Vec4(), yaw * degToRad, pitch * degToRad, roll * degToRad);
    out.set(ProjectionKind::Rectilinear, w, h, 0.5 / t * w, viewNearDepth, viewFarDepth,
            perspectiveMatrix(fov * degToRad, aspect) * view, nullptr, nullptr, 0.0, 0.0, 0.0);
}

void makeUnrotatedViewFrame(FrameGeometry& out, int width, int height, const Camera3D& camera)
{
    camera.makeFrame(out, width, height, true);
}

void Camera3D::makeRayFrame(FrameGeometry& out, int w, int h) const
{
    const double t = std::tan(fov * pi / 360.0);
    const double aspect = static_cast<double>(h) / w;
    // The last values divide the normalised pixel position. At 90 degrees and 1000 x 500 they are
    // 1 and 2, so the right edge has slope 1 and the lower edge 0.5.
    out.set(ProjectionKind::Rectilinear, w, h, 0.5 / t * w, 0.0, 0.0,
            cameraRotationMatrix(Vec4(), yaw * degToRad, pitch * degToRad, roll * degToRad), nullptr, nullptr,
            1.0 / t, 1.0 / (t * aspect), 0.0);
}

double Camera3D::keystoneAngle() const
{
    const double p = std::fabs(pitch);
    if (!(p <= 60.0)) return 0.0;
    double c = -pitch * degToRad;
    // The factor runs from 1 at 50 degrees to 0 at 60, so the angle has no jump at either end; a
    // pitch of 55 gives -27.5 degrees.
    if (p > 50.0) c *= (60.0 - p) * 0.1;
    return c;
}

void Camera3D::makeKeystoneFrame(FrameGeometry& out, int w, int h) const
{
    const double t = std::tan(fov * pi / 360.0);
    const double aspect = static_cast<double>(h) / w;
    const double c = keystoneAngle();
    const double halfVertical = std::atan(t * h / w);
    // Vertical offset in units of half the image height, which recentres the picture after the
    // tilt by c. For a square 90 degree view at pitch 30, c is -30 degrees and the shift is 0.577.
    const double shift = std::tan(-c) / std::tan(halfVertical);
    const Matrix4 m = translationMatrix4(0.0, shift, 0.0) * perspectiveMatrix(fov * degToRad, aspect) *
                      viewRotationMatrix(Vec4(), 0.0, c, 0.0);
    out.set(ProjectionKind::RectilinearKeystone, w, h, 0.5 / t * w, viewNearDepth, viewFarDepth, m, nullptr,
            nullptr, 0.0, 0.0, 0.0);
}

void Camera3D::makeKeystoneRayFrame(FrameGeometry& out, int w, int h) const
{
    const double t = std::tan(fov * pi / 360.0);
    const double aspect = static_cast<double>(h) / w;
    const double c = keystoneAngle();
    const double k = std::cos(c) * std::cos(c);
    const Matrix4 m = cameraRotationMatrix(Vec4(), yaw * degToRad, pitch * degToRad, roll * degToRad) *
                      cameraRotationMatrix(Vec4(0.0, std::sin(c), 0.0, 0.0), 0.0, c, 0.0);
    out.set(ProjectionKind::RectilinearKeystone, w, h, 0.5 / t * w * k, 0.0, 0.0, m, nullptr, nullptr,
            1.0 / (t * k), 1.0 / k / (t * aspect), 0.0);
}

void Camera3D::toScreen(Vec4& p) const
{
    if (p.w == 0.0) {
        p = Vec4(-1.0, -1.0, -1.0, -1.0);
        return;
    }
    p.z = p.z / p.w;
    p.x = (p.x / p.w + 1.0) * width * 0.5;
    p.y = (p.y / p.w + 1.0) * height * 0.5;
    p.w = 1.0;
}

Vec4 Camera3D::screenToRay(double x, double y) const
{
    FrameGeometry rayFrame;
    makeRayFrame(rayFrame, width, height);
    QMRenderer::Mapper mapper;
    // The default frame has kind None, so the mapping ends at the world ray instead of going on
    // into an image.
    mapper.setBackwardFrames(rayFrame, FrameGeometry());
    Vec4 p(x, y, 0.0, 0.0);
    if (!mapper.mapBackward(p))
        return Vec4(0.0, 0.0, 0.0, 0.0); // a camera without a size (or with a degenerate fov) sees nothing
    Vec4 ray(p.x, p.y, p.z, 0.0);
    const double length = std::sqrt(ray.x * ray.x + ray.y * ray.y + ray.z * ray.z);
    if (length > 0.0) {
        ray.x /= length;
        ray.y /= length;
        ray.z /= length;
    }
    return ray;
}

bool rayToImagePixel(const ImageParams& params, ImageSize size, const Vec4& ray, double& x, double& y)
{
    QMRenderer::Mapper mapper;
    // The mirror case of screenToRay: the None side comes first, so p enters as a ray and leaves
    // as an image position.
    mapper.setBackwardFrames(FrameGeometry(), params.targetFrame(size, true));
    Vec4 p(ray.x, ray.y, ray.z, 0.0);
    const bool mapped = mapper.mapBackward(p);
    x = p.x;
    y = p.y;
    // A negative z marks a position without a source pixel, so it is refused even when x and y
    // fall inside the image.
    return mapped && p.x >= 0.0 && p.x < size.width && p.y >= 0.0 && p.y < size.height && p.z >= 0.0;
}

} // namespace norv
