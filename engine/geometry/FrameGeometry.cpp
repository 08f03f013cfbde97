/*
 * Fills the geometry record of one side of a mapping and derives the constants that depend on its
 * size and projection. set stores the inputs and the size constants; updateDerived must follow
 * where the angular constants are needed, and again after a size or range value changes.
 */
#include "engine/geometry/FrameGeometry.h"

#include <algorithm>
#include <cmath>

namespace norv {

void FrameGeometry::set(ProjectionKind kind_, double width_, double height_, double focal_, double paramA_,
                        double paramB_, const Matrix4& matrix_,
                        const QMRegistration::ImageDistortion* distortion_, const ImageParams* params_,
                        double paramC_, double paramD_, double roll_)
{
    kind = kind_;
    width = width_;
    height = height_;
    focal = focal_;
    paramA = paramA_;
    paramB = paramB_;
    paramC = paramC_;
    paramD = paramD_;
    roll = roll_;
    matrix = matrix_;
    distortion = distortion_;
    params = params_;
    isIdentity = isIdentityMatrix4(matrix);
    const double tiltLimit = kind == ProjectionKind::Cylindrical ? cylindricalTiltLimit : halfPi;
    validExtent[0] = 0.0;
    validExtent[1] = twoPi;
    validExtent[2] = -tiltLimit;
    validExtent[3] = tiltLimit;
    deriveSizeConstants();
}

void FrameGeometry::deriveSizeConstants()
{
    // Pixel centres lie on whole numbers, so a width of 5 has its centre at 2 and a width of 4 at
    // 1.5.
    centreX = (width - 1.0) * 0.5;
    centreY = (height - 1.0) * 0.5;
    halfDiagonal = std::sqrt(width * width + height * height) * 0.5;
    invHalfDiagonal = 1.0 / halfDiagonal;
    halfShortSide = std::min(width, height) * 0.5;
}

void FrameGeometry::updateDerived(bool imageMode)
{
    deriveSizeConstants();
    if (kind == ProjectionKind::Cylindrical || kind == ProjectionKind::Spherical) {
        // The mode decides what the range values mean: angles at the canvas edges here, tilt
        // offsets and radians per pixel in the other branch.
        if (!imageMode) {
            panMin = paramC;
            panMax = paramD;
            tiltMin = paramA;
            tiltMax = paramB;
            radPerPixelX = (paramD - paramC) / width;
            halfRadPerPixelX = radPerPixelX * 0.5;
            radPerPixelY = (paramB - paramA) / height;
            halfRadPerPixelY = radPerPixelY * 0.5;
            pixelsPerRadian = width / (paramD - paramC);
            // Height of the lower tilt limit on a cylinder, in pixels: -45 degrees at 500 pixels
            // per radian gives 500.
            tanOffset = -std::tan(paramA) * pixelsPerRadian;
        } else {
            offsetA = paramA;
            offsetB = paramB;
            radPerPixelX = paramC;
            tanOffset = std::tan(paramB) * focal;
        }
    } else if (kind == ProjectionKind::LittlePlanet) {
        offsetA = paramA;
        offsetB = paramB;
    }
}

} // namespace norv
