#pragma once

#include "engine/matching/EngineRandom.h"
#include "engine/matching/GreyImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace norv::QMMatching::testing {

// A deterministic textured scene: many soft blobs of random size, place and brightness on a grey
// ground, like a photograph of foliage or gravel. The same seed gives the same pixels.
inline GreyImage texturedScene(int width, int height, unsigned seed, int blobCount = 0)
{
    engineSrand(seed);
    std::vector<float> acc(std::size_t(width) * std::size_t(height), 110.0f);
    if (blobCount <= 0)
        blobCount = width * height / 300;
    for (int b = 0; b < blobCount; ++b) {
        const float cx = float(engineRand() % (width + 20)) - 10.0f;
        const float cy = float(engineRand() % (height + 20)) - 10.0f;
        const float sigma = 1.5f + float(engineRand() % 60) / 10.0f;
        const float amp = float(engineRand() % 161) - 80.0f;
        const int reach = int(3 * sigma) + 1;
        for (int y = std::max(0, int(cy) - reach); y < std::min(height, int(cy) + reach + 1); ++y)
            for (int x = std::max(0, int(cx) - reach); x < std::min(width, int(cx) + reach + 1); ++x) {
                const float d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                acc[std::size_t(y) * std::size_t(width) + std::size_t(x)] += amp * std::exp(-d2 / (2 * sigma * sigma));
            }
    }
    GreyImage out(width, height);
    for (std::size_t i = 0; i < acc.size(); ++i)
        out.data[i] = std::uint8_t(std::clamp(int(acc[i] + 0.5f), 0, 255));
    return out;
}

// The image turned a quarter clockwise: the point (x, y) goes to (height - 1 - y, x).
inline GreyImage quarterTurn(const GreyImage& in)
{
    GreyImage out(in.height, in.width);
    for (int v = 0; v < out.height; ++v)
        for (int u = 0; u < out.width; ++u)
            out.row(v)[u] = in.at(v, in.height - 1 - u);
    return out;
}

// Samples the image at (x, y) bilinearly; 0 outside.
inline float bilinear(const GreyImage& img, double x, double y)
{
    if (x < 0 || y < 0 || x > img.width - 1 || y > img.height - 1)
        return 0.0f;
    const int ix = std::min(int(x), img.width - 2 < 0 ? 0 : img.width - 2);
    const int iy = std::min(int(y), img.height - 2 < 0 ? 0 : img.height - 2);
    const double fx = x - ix, fy = y - iy;
    const double top = img.at(ix, iy) * (1 - fx) + img.at(ix + 1, iy) * fx;
    const double bottom = img.at(ix, iy + 1) * (1 - fx) + img.at(ix + 1, iy + 1) * fx;
    return float(top * (1 - fy) + bottom * fy);
}

// The scene seen through a 3 x 3 homography h (row-major, maps output pixels to scene pixels).
inline GreyImage warped(const GreyImage& scene, int width, int height, const double h[9])
{
    GreyImage out(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double w = h[6] * x + h[7] * y + h[8];
            const double sx = (h[0] * x + h[1] * y + h[2]) / w;
            const double sy = (h[3] * x + h[4] * y + h[5]) / w;
            out.row(y)[x] = std::uint8_t(std::clamp(int(bilinear(scene, sx, sy) + 0.5f), 0, 255));
        }
    return out;
}

} // namespace norv::QMMatching::testing
