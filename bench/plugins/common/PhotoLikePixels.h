#pragma once

// The 8-bit B, G, R, transparency test page of the plug-in benchmarks.

#include <cmath>
#include <cstdint>
#include <vector>

namespace benchsupport {

// Smooth gradients with some texture, so an entropy coder has work as in a photograph.
inline std::vector<std::uint8_t> photoLikePixels(int width, int height)
{
    std::vector<std::uint8_t> p(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* q = &p[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            q[0] = std::uint8_t(128 + 100 * std::sin(x * 0.01) + (x * y % 7));
            q[1] = std::uint8_t(y * 255 / height);
            q[2] = std::uint8_t(x * 255 / width ^ (y & 15));
            q[3] = 0;
        }
    return p;
}

} // namespace benchsupport
