#pragma once

#include "engine/geometry/FrameGeometry.h"
#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/ImageDistortion.h"
#include "engine/geometry/Vec4.h"
#include "engine/photometric/ColourCorrection.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

namespace norv {

class OverlapMesh;

// The camera parameters of one source image, owned by the image's entry in the project: where
// the camera looked, how wide it saw, its lens model and fisheye circle, the viewpoint
// correction of its image plane, the projection the image is stored in and its photometric
// model. Angles are degrees. For a Planar2D image yaw, pitch, roll and hfov mean x offset (a
// fraction of the width), y offset (of the height), rotation in degrees and scale.
// Modified on one thread; read by any number of render threads.
class ImageParams
{
public:
    ImageParams();
    ImageParams(const ImageParams& other);
    ImageParams& operator=(const ImageParams& other);
    ~ImageParams();

    // The defaults; an existing distortion and correction are reset in place, never deleted.
    void reset();
    // Deep copy; a sub-object that is the same object on both sides is left alone, so
    // assigning to itself changes nothing.
    void assign(const ImageParams& other);

    // Takes the estimated exposure factor, vignetting (three coefficients, or null to switch it
    // off) and white balance (three gains, or null to keep the current ones) and the five
    // response weights into the correction, creating it when missing, and rebuilds it.
    void setColourSettings(double exposure, const double* vignetting, const double* whiteBalance,
                           const double responseWeights[5]);

    // The correction's project-file record: an int32 presence flag, then the correction's
    // record. Both return true when the stream has no error; the reader replaces the correction
    // (a default one when the file stored none).
    bool writeColourCorrection(std::ostream& out) const;
    bool readColourCorrection(std::istream& in, int fileVersion);

    // Focal length in pixels: width / hfov in radians for spherical and cylindrical images and
    // for fisheye lenses, width / 2 / tan(hfov / 2) otherwise.
    double focalLengthPixels(ImageSize size) const;

    // Orientation matrix: Ry(yaw) Rx(pitch) Rz(roll) [V Ry(vyaw) Rx(vpitch) when full] T(0, 0, t).
    // A point (x, y, 0) of the image plane relative to its centre, with t the focal length,
    // becomes the ray M (x, y, 0, 1). Planar2D: T(w yaw, h pitch, 0) S(hfov, hfov, 1) Rz(-roll).
    Matrix4 rotationMatrix(ImageSize size, double translationZ, bool full) const;
    // Inverse of the full matrix without its translation (Planar2D: the exact inverse).
    Matrix4 inverseRotationMatrix(ImageSize size) const;

    // The image as the source of a forward mapping (image pixel -> ray).
    FrameGeometry sourceFrame(ImageSize size) const;
    // As sourceFrame, with the matrix placed by P and translated by translationZ.
    FrameGeometry placedSourceFrame(ImageSize size, const Matrix4& placement, double translationZ) const;
    // The image as the target of a backward mapping (ray -> image pixel).
    FrameGeometry targetFrame(ImageSize size, bool withDistortion) const;

    // The ray (x, y, z, 1) of the pixel at (dx, dy) from the frame centre ((w-1)/2, (h-1)/2),
    // through lens model and orientation; not normalised.
    Vec4 pixelToRay(ImageSize size, double dx, double dy) const;
    // Rays of the corners: top-left, top-right, bottom-right, bottom-left.
    void cornerRays(ImageSize size, double halfWidth, double halfHeight, Vec4 out[4]) const;
    // Rays of the edge midpoints: top, right, bottom, left.
    void edgeRays(ImageSize size, double halfWidth, double halfHeight, Vec4 out[4]) const;
    // The unit ray of the point (w/2, h/2).
    Vec4 centreRay(ImageSize size) const;

    bool isFisheyeLens() const { return distortion && distortion->isFisheye(); }

    double circleCentreX = 0.5; // fisheye image circle, fraction of the width
    double circleCentreY = 0.5; // fraction of the height
    double circleRadius = -1.0; // half short sides; -1 = not set
    std::int32_t reserved0 = 0; // carried by reset and copy; the mapping does not read it
    double yaw = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
    double hfov = 45.0;
    double vyaw = 0.0;   // viewpoint correction: tilt of the image plane about y, degrees
    double vpitch = 0.0; // tilt about x, degrees
    double fade = 0.0;   // carried; the row kernels' image fade
    double vx = 0.0;     // viewpoint correction: shift x
    double vy = 0.0;     // shift y
    double vz = 0.0;     // zoom exponent: scale e^-vz
    double reserved1 = 0.0;
    double reserved2 = 0.0;
    ProjectionKind projection = ProjectionKind::Rectilinear;
    std::unique_ptr<QMRegistration::ImageDistortion> distortion; // null = ideal lens
    std::unique_ptr<ColourCorrection> colourCorrection;
    std::int32_t floatSource = 0; // carried; set at load for floating-point sources
    // The local refinement of the overlaps the render applies on top of the camera model (null:
    // none). Derived from the matches before a render, never stored in a project.
    std::shared_ptr<const OverlapMesh> overlapMesh;
};

// Focal length in pixels from a width and a field of view in degrees: width / hfov in radians
// for the fisheye lens types 3 and 4, width / 2 / tan(hfov / 2) otherwise.
double focalLengthPixels(double width, double hfovDeg, int lensType);

// R V Ry(vyaw) Rx(vpitch) without translation, angles in radians, and its exact inverse; the
// optimiser builds its image rotations with these.
Matrix4 viewpointMatrix(double yaw, double pitch, double roll, double vyaw, double vpitch, double vx,
                        double vy, double vz);
Matrix4 inverseViewpointMatrix(double yaw, double pitch, double roll, double vyaw, double vpitch, double vx,
                               double vy, double vz);

// The outline polygon of an image, clockwise from the top-left corner with n points per side
// (4n points (x, y, 0)). With a distortion, points beyond the lens model's valid radius or the
// fisheye image circle are pulled onto that circle.
void buildImageOutline(int n, std::vector<Vec4>& out, double width, double height,
                       const QMRegistration::ImageDistortion* distortion, const ImageParams* params);

} // namespace norv
