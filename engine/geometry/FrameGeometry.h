#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Vec4.h"

namespace norv {

namespace QMRegistration {
class ImageDistortion;
}
class ImageParams;

// One side of a mapping: a source image or a destination canvas, with its size, focal length,
// projection kind, four range values, matrix and the constants derived from them. A plain value
// record copied freely; it borrows the distortion and parameters it points to.
struct FrameGeometry
{
    double width = 0.0;
    double height = 0.0;
    double focal = 0.0; // pixels; 0 for a panorama canvas
    // Panorama: tilt min / tilt max / pan min / pan max (radians). Rectilinear image seen as a
    // target: near depth 0 / far depth 1e8. Spherical or cylindrical image: tilt offsets (0) and,
    // in paramC, radians per pixel. Little planet: paramB rotation, paramC zoom.
    double paramA = 0.0;
    double paramB = 0.0;
    double paramC = 0.0;
    double paramD = 0.0;
    double roll = 0.0; // in-plane rotation of a cylindrical or spherical image, radians
    bool isIdentity = true;
    Matrix4 matrix = identityMatrix4();
    const QMRegistration::ImageDistortion* distortion = nullptr;
    const ImageParams* params = nullptr;

    // Derived in panorama mode.
    double panMin = 0.0;
    double panMax = 0.0;
    double tiltMin = 0.0;
    double tiltMax = 0.0;
    double radPerPixelX = 0.0;
    double halfRadPerPixelX = 0.0;
    double radPerPixelY = 0.0;
    double halfRadPerPixelY = 0.0;
    double pixelsPerRadian = 0.0;
    double tanOffset = 0.0;
    // Derived in image mode.
    double offsetA = 0.0;
    double offsetB = 0.0;

    double halfDiagonal = 0.0;
    double invHalfDiagonal = 0.0;
    double centreX = 0.0;
    double centreY = 0.0;
    double halfShortSide = 0.0;
    ProjectionKind kind = ProjectionKind::None;
    // Pan min, pan max, tilt min, tilt max (radians) that a backward mapping accepts.
    double validExtent[4] = {0.0, twoPi, -halfPi, halfPi};

    FrameGeometry() = default;

    // Stores everything, tests the matrix for the identity and derives the centre, the half
    // diagonal and the valid extent (+-70 degrees of tilt for a cylindrical side).
    void set(ProjectionKind kind, double width, double height, double focal, double paramA, double paramB,
             const Matrix4& matrix, const QMRegistration::ImageDistortion* distortion,
             const ImageParams* params, double paramC, double paramD, double roll);

    // Repeats the size-derived constants, then the angular ones of a cylindrical, spherical or
    // little-planet side: a source image is derived in image mode, a canvas in panorama mode.
    void updateDerived(bool imageMode);

private:
    void deriveSizeConstants();
};

// Tilt limit of a cylindrical side: the tangent grows without bound towards the poles.
constexpr double cylindricalTiltLimit = 1.2217304763960306; // 70 degrees

} // namespace norv
