/*
 * Keeps one image's camera parameters and turns them into the matrices, frames and rays that map
 * its pixels to directions and back. The forward path goes from sourceFrame through
 * placedSourceFrame to rotationMatrix; the backward path goes from targetFrame to
 * inverseRotationMatrix. Both use the same focal length, and a change to one matrix needs the
 * matching change in the other. pixelToRay runs the forward mapping for a single point, and the
 * corner, edge and centre rays are built on it. Members hold degrees, while the free viewpoint
 * functions take radians, so the conversion happens at the calls between them.
 */
#include "engine/geometry/ImageParams.h"

#include "engine/geometry/Mapper.h"
#include "engine/geometry/OrientationMatrices.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>

namespace norv {
namespace {

// V of the viewpoint correction: a shear by the shift and a zoom by e^-vz along the optical axis.
Matrix4 viewpointShift(double vx, double vy, double vz)
{
    const double g = std::pow(2.718281828459045, -vz);
    return {1, 0, g * vx, 0, 0, 1, -g * vy, 0, 0, 0, g, 0, 0, 0, 0, 1};
}

// Undoes viewpointShift exactly: z was scaled by g = e^-vz, so e^vz restores it. The shifts need
// no g here because they multiply the already scaled z: x + g vx z - vx (g z) = x.
Matrix4 inverseViewpointShift(double vx, double vy, double vz)
{
    return {1, 0, -vx, 0, 0, 1, vy, 0, 0, 0, std::pow(2.718281828459045, vz), 0, 0, 0, 0, 1};
}

// Serves as the inverse of a pure rotation; it would not invert a matrix with shear, scale or
// translation.
Matrix4 transpose(const Matrix4& m)
{
    Matrix4 t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t[c * 4 + r] = m[r * 4 + c];
    return t;
}

// Spherical and cylindrical images are linear in angle along x: their "focal length" is pixels
// per radian and their frames carry radians per pixel.
bool isAngularProjection(ProjectionKind kind)
{
    return kind == ProjectionKind::Spherical || kind == ProjectionKind::Cylindrical;
}

} // namespace

ImageParams::ImageParams() : colourCorrection(std::make_unique<ColourCorrection>())
{
    reset();
}

// Delegates to the default constructor first, so assign works on a fully initialised object.
ImageParams::ImageParams(const ImageParams& other) : ImageParams()
{
    assign(other);
}

ImageParams& ImageParams::operator=(const ImageParams& other)
{
    assign(other);
    return *this;
}

ImageParams::~ImageParams() = default;

void ImageParams::reset()
{
    circleCentreX = 0.5;
    circleCentreY = 0.5;
    circleRadius = -1.0;
    reserved0 = 0;
    yaw = pitch = roll = 0.0;
    hfov = 45.0;
    vyaw = vpitch = fade = vx = vy = vz = 0.0;
    reserved1 = reserved2 = 0.0;
    projection = ProjectionKind::Rectilinear;
    // This resets the distortion object in place and keeps the pointer, whereas
    // overlapMesh.reset() below drops the shared pointer's reference and leaves it null.
    if (distortion) distortion->reset();
    if (colourCorrection) colourCorrection->reset();
    floatSource = 0;
    overlapMesh.reset();
}

void ImageParams::assign(const ImageParams& o)
{
    if (this == &o) return;
    circleCentreX = o.circleCentreX;
    circleCentreY = o.circleCentreY;
    circleRadius = o.circleRadius;
    reserved0 = o.reserved0;
    yaw = o.yaw;
    pitch = o.pitch;
    roll = o.roll;
    hfov = o.hfov;
    vyaw = o.vyaw;
    vpitch = o.vpitch;
    fade = o.fade;
    vx = o.vx;
    vy = o.vy;
    vz = o.vz;
    reserved1 = o.reserved1;
    reserved2 = o.reserved2;
    projection = o.projection;
    floatSource = o.floatSource;
    // The mesh is shared, not cloned: it is const, so both images can refer to the same one.
    overlapMesh = o.overlapMesh;
    // Compares the pointers, not the contents. Two separate ImageParams own separate objects, so
    // they are equal here only when both are null. Otherwise the old object is replaced, and bare
    // pointers to it become invalid.
    if (distortion != o.distortion)
        distortion =
            o.distortion ? std::make_unique<QMRegistration::ImageDistortion>(*o.distortion) : nullptr;
    if (colourCorrection != o.colourCorrection)
        colourCorrection =
            o.colourCorrection ? std::make_unique<ColourCorrection>(*o.colourCorrection) : nullptr;
}

void ImageParams::setColourSettings(double exposure, const double* vignetting, const double* whiteBalance,
                                    const double responseWeights[5])
{
    if (!colourCorrection) colourCorrection = std::make_unique<ColourCorrection>();
    ColourCorrection& cc = *colourCorrection;
    cc.exposure = static_cast<float>(exposure);
    // Null switches vignetting off but leaves the stored coefficients as they were.
    cc.vignettingEnabled = vignetting != nullptr;
    if (vignetting)
        for (int i = 0; i < 3; ++i) cc.vignetting[i] = static_cast<float>(vignetting[i]);
    if (whiteBalance)
        for (int i = 0; i < 3; ++i) cc.cameraWhiteBalance[i] = static_cast<float>(whiteBalance[i]);
    // responseWeights has no null case, unlike the two arrays above; five values are read. The
    // rebuild follows once all settings are in place.
    std::copy(responseWeights, responseWeights + 5, cc.responseWeights);
    cc.rebuildTables();
}

bool ImageParams::writeColourCorrection(std::ostream& out) const
{
    const std::int32_t present = colourCorrection ? 1 : 0;
    out.write(reinterpret_cast<const char*>(&present), sizeof present);
    if (colourCorrection) colourCorrection->writeToStream(out);
    return static_cast<bool>(out);
}

bool ImageParams::readColourCorrection(std::istream& in, int fileVersion)
{
    std::int32_t present = 0;
    in.read(reinterpret_cast<char*>(&present), sizeof present);
    // A failed read of the flag ends in the default correction as well, so the previous one is
    // replaced on every path and the return value tells whether the stream failed.
    if (in && present != 0)
        colourCorrection = ColourCorrection::readFromStream(in, fileVersion);
    else
        colourCorrection = std::make_unique<ColourCorrection>();
    return static_cast<bool>(in);
}

double focalLengthPixels(double width, double hfovDeg, int lensType)
{
    if (lensType == 3 || lensType == 4) return width * radToDeg / hfovDeg;
    // The constant is pi / 360, which halves the angle and converts it to radians in one step. For
    // width 1000 and 90 degrees this gives 500 / tan(45 deg) = 500, while the fisheye formula
    // above gives about 636.6.
    return width * 0.5 / std::tan(hfovDeg * 0.008726646259971648);
}

double ImageParams::focalLengthPixels(ImageSize size) const
{
    if (isAngularProjection(projection) || isFisheyeLens()) return size.width * radToDeg / hfov;
    return size.width * 0.5 / std::tan(hfov * 0.008726646259971648);
}

Matrix4 viewpointMatrix(double yaw, double pitch, double roll, double vyaw, double vpitch, double vx,
                        double vy, double vz)
{
    // The factors act on a point from right to left: tilt by vpitch, then vyaw, then shear and
    // zoom, and the camera orientation last.
    return rotationMatrixYawPitchRoll(Vec4(), yaw, pitch, roll) * viewpointShift(vx, vy, vz) *
           rotationYMatrix4(vyaw) * rotationXMatrix4(vpitch);
}

Matrix4 inverseViewpointMatrix(double yaw, double pitch, double roll, double vyaw, double vpitch, double vx,
                               double vy, double vz)
{
    // The factors of viewpointMatrix inverted one by one in reverse order. The orientation is a
    // pure rotation, so its transpose is enough; the shear is not, and needs its own inverse.
    return rotationXMatrix4(-vpitch) * rotationYMatrix4(-vyaw) * inverseViewpointShift(vx, vy, vz) *
           transpose(rotationMatrixYawPitchRoll(Vec4(), yaw, pitch, roll));
}

Matrix4 ImageParams::rotationMatrix(ImageSize size, double translationZ, bool full) const
{
    // Planar2D ignores translationZ and full. Its yaw and pitch are fractions of the image size,
    // so they are not converted from degrees: a yaw of 0.1 on a 1000 pixel wide image moves it by
    // 100 pixels.
    if (projection == ProjectionKind::Planar2D)
        return translationMatrix4(size.width * yaw, size.height * pitch, 0.0) *
               scalingMatrix4(hfov, hfov, 1.0) * rotationZMatrix4(-roll * degToRad);
    const Matrix4 translation = translationMatrix4(0.0, 0.0, translationZ);
    if (!full)
        return rotationMatrixYawPitchRoll(Vec4(), yaw * degToRad, pitch * degToRad, roll * degToRad) *
               translation;
    return viewpointMatrix(yaw * degToRad, pitch * degToRad, roll * degToRad, vyaw * degToRad,
                           vpitch * degToRad, vx, vy, vz) *
           translation;
}

Matrix4 ImageParams::inverseRotationMatrix(ImageSize size) const
{
    // Reverses the three planar factors of rotationMatrix; hfov is a scale here and must not be 0.
    if (projection == ProjectionKind::Planar2D)
        return rotationZMatrix4(roll * degToRad) * scalingMatrix4(1.0 / hfov, 1.0 / hfov, 1.0) *
               translationMatrix4(-size.width * yaw, -size.height * pitch, 0.0);
    return inverseViewpointMatrix(yaw * degToRad, pitch * degToRad, roll * degToRad, vyaw * degToRad,
                                  vpitch * degToRad, vx, vy, vz);
}

FrameGeometry ImageParams::sourceFrame(ImageSize size) const
{
    // The focal length is the translation, which puts the image plane at that distance from the
    // camera along the optical axis.
    return placedSourceFrame(size, identityMatrix4(), focalLengthPixels(size));
}

FrameGeometry ImageParams::placedSourceFrame(ImageSize size, const Matrix4& placement,
                                             double translationZ) const
{
    const double f = focalLengthPixels(size);
    const bool angular = isAngularProjection(projection);
    // Angular images take no translation, since their pixels stand for angles and not for points
    // on a plane. Their scale is radPerPixel instead: 360 degrees over 3600 pixels is 0.1 degree,
    // about 0.001745 radians, per pixel.
    const Matrix4 m = placement * rotationMatrix(size, angular ? 0.0 : translationZ, true);
    const double radPerPixel = angular ? hfov * degToRad / size.width : 0.0;
    FrameGeometry frame;
    // The distortion and this object are passed as bare pointers with no transfer of ownership, so
    // both should stay alive and unchanged while the frame is in use.
    frame.set(projection, size.width, size.height, f, 0.0, 0.0, m, distortion.get(), this, radPerPixel, 0.0,
              0.0);
    frame.updateDerived(true);
    return frame;
}

FrameGeometry ImageParams::targetFrame(ImageSize size, bool withDistortion) const
{
    const double f = focalLengthPixels(size);
    const bool angular = isAngularProjection(projection);
    FrameGeometry frame;
    // The pair before the matrix sits where prepareViewMappers passes its near and far depths: 0
    // to 1e8 for flat images, 0 and 0 for angular ones.
    frame.set(projection, size.width, size.height, f, 0.0, angular ? 0.0 : 1e8, inverseRotationMatrix(size),
              withDistortion ? distortion.get() : nullptr, this, angular ? hfov * degToRad / size.width : 0.0,
              0.0, 0.0);
    frame.updateDerived(true);
    return frame;
}

Vec4 ImageParams::pixelToRay(ImageSize size, double dx, double dy) const
{
    // Builds a new frame and mapper on each call, which suits a few points but is costly in a loop
    // over pixels.
    QMRenderer::Mapper mapper;
    mapper.copySourceFrame(sourceFrame(size));
    const FrameGeometry& s = mapper.forwardSource();
    Vec4 p(s.centreX + dx, s.centreY + dy, 0.0, 0.0);
    mapper.mapForward(p);
    return Vec4(p.x, p.y, p.z, 1.0);
}

void ImageParams::cornerRays(ImageSize size, double halfWidth, double halfHeight, Vec4 out[4]) const
{
    // Offsets count from the frame centre (w - 1) / 2, so a halfWidth of w / 2 reaches x = -0.5,
    // the outer edge of the first pixel, and not its middle.
    out[0] = pixelToRay(size, -halfWidth, -halfHeight);
    out[1] = pixelToRay(size, halfWidth, -halfHeight);
    out[2] = pixelToRay(size, halfWidth, halfHeight);
    out[3] = pixelToRay(size, -halfWidth, halfHeight);
}

void ImageParams::edgeRays(ImageSize size, double halfWidth, double halfHeight, Vec4 out[4]) const
{
    // Corners alone can miss the extremes: the top edge of a level rectilinear image reaches its
    // highest latitude at the midpoint. computeImageExtent therefore takes both sets.
    out[0] = pixelToRay(size, 0.0, -halfHeight);
    out[1] = pixelToRay(size, halfWidth, 0.0);
    out[2] = pixelToRay(size, 0.0, halfHeight);
    out[3] = pixelToRay(size, -halfWidth, 0.0);
}

Vec4 ImageParams::centreRay(ImageSize size) const
{
    // The point (w/2, h/2) lies half a pixel right of and below the frame centre ((w-1)/2, (h-1)/2).
    Vec4 ray = pixelToRay(size, 0.5, 0.5);
    ray.normalize3();
    return ray;
}

void buildImageOutline(int n, std::vector<Vec4>& out, double w, double h,
                       const QMRegistration::ImageDistortion* distortion, const ImageParams* params)
{
    // With n at 0 or below the outline is empty and the loop, with its division by n, does not
    // run.
    n = std::max(n, 0);
    out.resize(static_cast<std::size_t>(4) * n);
    for (int k = 0; k < n; ++k) {
        // f stays below 1, so each side leaves its end corner to the next side and no corner
        // appears twice. With n = 2, w = 100 and h = 50 the top side gives (0, 0) and (50, 0), and
        // the right side starts at (100, 0).
        const double f = static_cast<double>(k) / n;
        out[k] = Vec4(w * f, 0.0, 0.0, 0.0);
        out[n + k] = Vec4(w, h * f, 0.0, 0.0);
        out[2 * n + k] = Vec4(w - w * f, h, 0.0, 0.0);
        out[3 * n + k] = Vec4(0.0, h - h * f, 0.0, 0.0);
    }
    if (!distortion) return;
    const double t0 = std::min(w, h) * 0.5;
    // The circle counts only for a fisheye lens with a radius set; -1 marks it as absent.
    const double r =
        params && params->circleRadius > 0.0 && distortion->isFisheye() ? params->circleRadius * t0 : -1.0;
    double t = t0 * distortion->validRadius;
    // The smaller of the two radii wins, and a valid radius of 0 or less means no lens limit. For
    // 6000 x 4000, t0 is 2000: a valid radius of 1.2 gives 2400, and a circle of 0.9 gives 1800
    // and replaces it, while one of 1.5 gives 3000 and does not. With neither limit the rectangle
    // stays as it is.
    if (t <= 0.0 || (r >= 0.0 && r <= t)) {
        if (r > 0.0)
            t = r;
        else
            return;
    }
    const double cx = params ? w * params->circleCentreX : w * 0.5;
    const double cy = params ? h * params->circleCentreY : h * 0.5;
    for (Vec4& p : out) {
        const double dx = p.x - cx, dy = p.y - cy;
        const double dist = std::sqrt(dx * dx + dy * dy);
        // Moves the point straight towards the centre, so the count and order of points are kept.
        // t is positive here, so dist cannot be 0 in the divisions.
        if (dist > t) {
            p.x = cx + dx * t / dist;
            p.y = cy + dy * t / dist;
            p.z = 0.0;
        }
    }
}

} // namespace norv
