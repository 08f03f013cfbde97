#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace norv {

// One control point of an image pair: 72 bytes, the same in memory and in the project file.
struct ControlPoint
{
    double xA = 0.0; // pixels of image A's working image
    double yA = 0.0;
    double xB = 0.0;
    double yB = 0.0;
    double angleA = 0.0; // keypoint orientations, radians; 0 for points entered by hand
    double angleB = 0.0;
    double residual = -1.0; // the match distance after matching, later the registration residual
    std::uint8_t flags = 0; // bit 0: selected in the editor; bit 1: entered by hand
    std::uint8_t spare = 0;
    std::uint8_t onHull = 0;   // scratch of the outlier removal; kept in the padding, never read back
    std::uint8_t padding[5] = {};
    double weight = 1.0; // sum of the two keypoints' weights
};
static_assert(sizeof(ControlPoint) == 72, "the control point record is 72 bytes");
static_assert(offsetof(ControlPoint, xA) == 0 && offsetof(ControlPoint, yA) == 8 && offsetof(ControlPoint, xB) == 16 &&
                  offsetof(ControlPoint, yB) == 24 && offsetof(ControlPoint, angleA) == 32 &&
                  offsetof(ControlPoint, angleB) == 40 && offsetof(ControlPoint, residual) == 48 &&
                  offsetof(ControlPoint, flags) == 56 && offsetof(ControlPoint, spare) == 57 &&
                  offsetof(ControlPoint, weight) == 64,
              "the control point's fields sit where the project file has them");

// Moves a pixel of one image to where an ideal lens would have put it (the lens model's
// image-to-ideal direction, with that image's focal length and size bound in).
using PixelCorrection = std::function<void(double& x, double& y)>;

} // namespace norv
