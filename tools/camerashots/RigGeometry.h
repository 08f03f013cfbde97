#pragma once

// What the rig tools share: sRGB and linear light, and the camera's rotation. Camera axes: x
// right, y down, z forward; yaw turns right, pitch turns up, roll clockwise, in this order from the
// world's axes.

#include <algorithm>
#include <array>
#include <cmath>

namespace norv::camerashots {

constexpr double pi = 3.14159265358979323846;
constexpr double toRadians = pi / 180.0;

inline double srgbToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

inline double linearToSrgb(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

using Matrix = std::array<double, 9>;

inline Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix r{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t k = 0; k < 3; ++k) r[i * 3 + j] += a[i * 3 + k] * b[k * 3 + j];
    return r;
}

inline Matrix rotation(double yaw, double pitch, double roll)
{
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    const Matrix yawM{cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    const Matrix pitchM{1, 0, 0, 0, cp, -sp, 0, sp, cp};
    const Matrix rollM{cr, -sr, 0, sr, cr, 0, 0, 0, 1};
    return multiply(yawM, multiply(pitchM, rollM));
}

} // namespace norv::camerashots
