#pragma once

#include "engine/geometry/Vec4.h"

#include <cstdint>
#include <memory>

namespace norv {
struct FrameGeometry;
}

namespace norv::QMRegistration {

// The lens model of one source image, owned by its ImageParams (and copied into image pairs by the
// optimiser). This holds what the mapping reads: the coefficients, the centre shifts, the lens
// mode and the tabulated ideal-to-image radius. Fitting and the image-to-ideal direction belong
// to the registration code. Not thread-safe to modify; read concurrently while rendering.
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

private:
    void applyToPointOld(Vec4& point, double radius, const FrameGeometry& frame) const;
};

} // namespace norv::QMRegistration
