#pragma once

#include "engine/geometry/Vec4.h"

#include <cstdint>
#include <memory>

namespace norv {
struct FrameGeometry;
}

namespace norv::QMRegistration {

class ImageDistortion;

// Fits the old model's inverse polynomial for an image of the given size. The fit runs on the
// bounded minimiser, which lies above the geometry, so the registration layer installs it at
// start-up; until then an old model gets the identity inverse.
using OldModelInverseFit = void (*)(ImageDistortion& model, int lensMode, double width, double height);
void installOldModelInverseFit(OldModelInverseFit fit);

// The lens model of one source image, owned by its ImageParams (and copied into image pairs by the
// optimiser): four radial coefficients, a shift of the distortion centre, the lens mode, and the
// tables that make the ideal-to-image direction fast. Image -> ideal is closed form (the
// undistort functions); ideal -> image reads the radius table (or, for the old model, the fitted
// inverse). Not thread-safe to modify; read concurrently while rendering and registering.
class ImageDistortion
{
public:
    ImageDistortion() = default;
    ImageDistortion(const ImageDistortion& other);
    ImageDistortion& operator=(const ImageDistortion& other);
    virtual ~ImageDistortion() = default;

    // Zero coefficients and shifts (lens mode and model flag stay), tables rebuilt for 1 x 1.
    void reset();

    // Tabulates ideal radius -> image radius for an image of this size: 2049 entries, 1024 per
    // half diagonal; entries no image radius reaches hold -100000.
    void buildRadiusTable(int width, int height);

    // The largest ideal radius (in half short sides) before the model folds back or turns
    // negative, or -1 when it keeps growing over twice the half diagonal.
    void findValidRadius(int width, int height);

    // Ideal -> image for a point (x, y) relative to the frame's centre with radius r. Writes the
    // image offset into x, y and the image radius in half diagonals into z; an unreachable point
    // (outside the table, outside a circular fisheye's circle, not finite) gets (-2e20, -2e20,
    // -2e20). A model whose table was never built has no valid point.
    void applyToPoint(Vec4& point, double radius, const FrameGeometry& frame) const;

    // Makes the model ready for an image of this size (1 x 1 when the size is not positive): the
    // fitted inverse for the old model, else the radius table; then the valid radius.
    void prepare(int width, int height);

    // Image -> ideal for a pixel of an image of size[0] x size[1], in place, in pixel coordinates
    // (centre (w/2, h/2)); focal in pixels.
    void undistortPixel(double& x, double& y, double focal, const int size[2]) const;

    // Image -> ideal of the current model for a centre-relative point, in place. coefficients:
    // a, b, c, d; shifts: shiftPortrait x, y, then shiftLandscape x, y (scaled by scale, as the
    // registration keeps them 1000 times larger). The fisheye step follows for lens modes 3 and 4,
    // also when the polynomial is skipped.
    static void undistortRadial(double& x, double& y, const double coefficients[4], const double shifts[4],
                                double halfWidth, double halfHeight, double scale, double focal, int lensMode,
                                bool skipPolynomial);
    // The same with the half short side and the orientation given (landscape: shiftLandscape).
    static void undistortRadialShort(double& x, double& y, const double coefficients[4], const double shifts[4],
                                     double halfShortSide, bool landscape, double scale, double focal, int lensMode,
                                     bool skipPolynomial);
    // Equidistant fisheye radius f theta -> rectilinear f tan theta, theta capped at 0.999 pi/2.
    static void fisheyeToRectilinear(double& x, double& y, double focal);
    // Image -> ideal of the old model (radius in half diagonals, normalised at the half short side).
    static void undistortOld(double& x, double& y, double a, double b, double c, double d, double halfWidth,
                             double halfHeight);

    static constexpr int radiusTableSize = 2049;
    static constexpr double invalidCoordinate = -2e20;

    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;
    double shiftPortrait[2] = {0.0, 0.0};  // half short sides; used when height >= width
    double shiftLandscape[2] = {0.0, 0.0}; // used when the width exceeds the height
    std::unique_ptr<double[]> radiusTable;
    double validRadius = -1.0;
    std::int32_t lensMode = 1; // 0..2 regular lenses, 3 full-frame fisheye, 4 circular fisheye
    bool oldModel = false;
    double inverse[4] = {0.0, 0.0, 0.0, 0.0}; // old model: rho^4, rho^3, rho^2, rho coefficients
    double inverseNorm = 1.0;

    bool isFisheye() const { return lensMode == 3 || lensMode == 4; }
    // Every coefficient, shift and fitted value finite, and the lens mode one of 0..4.
    bool isSane() const;

private:
    void applyToPointOld(Vec4& point, double radius, const FrameGeometry& frame) const;
};

} // namespace norv::QMRegistration
