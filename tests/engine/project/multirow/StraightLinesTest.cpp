// The straight edges a refinement keeps: found whole across the crossings of a grid, in their
// places, and not found along a curve or in texture.

#include "engine/project/multirow/StraightLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace norv;

constexpr int W = 320, H = 240;

// A picture of mid grey with noise, and whatever `paint` adds.
template <class Paint> std::vector<float> picture(Paint paint)
{
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> l(std::size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) l[std::size_t(y) * W + x] = paint(x, y) + noise(random);
    return l;
}

TEST(StraightLines, FindsAGridsLinesWholeAndNoCurve)
{
    // Bright upright lines 3 px wide every 40 px, crossed by level ones every 60 px: each upright
    // line is found once, from top to bottom, where it is.
    const auto grid = picture([](int x, int y) { return (x % 40 < 3 || y % 60 < 3) ? 0.9f : 0.4f; });
    int upright = 0;
    for (const StraightLine& l : findStraightLines(grid, W, H, W / 12.0)) {
        if (std::fabs(l.x1 - l.x0) > 2.0) continue;
        ++upright;
        EXPECT_GT(std::fabs(l.y1 - l.y0), H - 12.0) << "a line found in pieces at x " << l.x0;
        const double x = (l.x0 + l.x1) / 2 - 1.0; // the middle of the line's 3 px
        EXPECT_LT(std::fabs(x - 40.0 * std::round(x / 40.0)), 2.0) << x;
    }
    EXPECT_GE(upright, W / 40 - 1);

    // A circle's edge turns everywhere: nothing of it is a line as long as an eighth of the
    // picture (within a pixel of straight, a chord of the circle spans 2 sqrt(4 r) = 31 pixels).
    const auto circle =
        picture([](int x, int y) { return std::hypot(x - 160.0, y - 120.0) < 60.0 ? 0.9f : 0.3f; });
    EXPECT_TRUE(findStraightLines(circle, W, H, W / 8.0).empty());

    // Noise alone has no edges.
    EXPECT_TRUE(findStraightLines(picture([](int, int) { return 0.5f; }), W, H, W / 12.0).empty());
}

} // namespace
