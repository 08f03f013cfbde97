#pragma once

#include "engine/image/PixelTypes.h"
#include "engine/project/PanoImage.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace norv::singlerow::test {

// A deterministic texture on the sphere: value noise of three octaves over longitude and
// latitude, so that any view of it has detail at every scale and no repeating pattern.
inline double latticeValue(std::int64_t i, std::int64_t j, std::uint32_t seed)
{
    std::uint64_t h = std::uint64_t(i) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(j) * 0xC2B2AE3D27D4EB4Full ^ seed;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return double(h & 0xFFFF) / 65535.0;
}

inline double valueNoise(double u, double v, std::uint32_t seed)
{
    const double fu = std::floor(u), fv = std::floor(v);
    const auto i = std::int64_t(fu), j = std::int64_t(fv);
    double a = u - fu, b = v - fv;
    a = a * a * (3 - 2 * a);
    b = b * b * (3 - 2 * b);
    const double top = latticeValue(i, j, seed) * (1 - a) + latticeValue(i + 1, j, seed) * a;
    const double bottom = latticeValue(i, j + 1, seed) * (1 - a) + latticeValue(i + 1, j + 1, seed) * a;
    return top * (1 - b) + bottom * b;
}

inline double sphereTexture(double lon, double lat, std::uint32_t seed, int channel)
{
    // Octaves down to a few pixels of a typical view, and sharp-edged patches.
    double value = 0, weight = 0.4;
    for (double cell = 0.15; cell > 0.004; cell /= 3) {
        value += weight * valueNoise(lon / cell, lat / cell, seed + std::uint32_t(channel) * 7919u);
        weight *= 0.7;
    }
    if (valueNoise(lon / 0.04, lat / 0.04, seed ^ 0x5bd1e995u) > 0.55) value += 0.2;
    return value;
}

// A pinhole view of w x h with focal length f (pixels) looking at yaw (radians), pitch 0,
// 8-bit opaque RGBA (B, G, R, A with A a transparency).
inline std::unique_ptr<PanoImage> pinholeView(int w, int h, double f, double yaw, std::uint32_t seed = 1)
{
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    const double cx = w / 2.0, cy = h / 2.0;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = image->rowPointer(y);
        for (int x = 0; x < w; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double lon = yaw + std::atan2(dx, f);
            const double lat = std::atan2(dy, std::hypot(dx, f));
            for (int c = 0; c < 3; ++c)
                row[4 * x + c] = std::uint8_t(std::clamp(sphereTexture(lon, lat, seed, c) * 255.0, 0.0, 255.0));
            row[4 * x + 3] = 0;
        }
    }
    return image;
}

// The focal length in mm of f pixels on a w x h image with a 36 x 24 mm film.
inline double focalMillimetres(double f, int w, int h)
{
    return f * std::hypot(36.0, 24.0) / std::hypot(double(w), double(h));
}

} // namespace norv::singlerow::test
