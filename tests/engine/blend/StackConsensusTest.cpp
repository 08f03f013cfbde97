// What repeated frames leave out: a passer-by shown by a minority of the layers covering a place,
// with noise and a different exposure per layer, and nothing where there is no majority to keep.

#include "engine/blend/StackConsensus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace norv::QMRenderer;

constexpr int W = 96, H = 64;

struct Box
{
    int x0, y0, x1, y1;
    bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// A passer-by: a box of one clothes colour (linear RGB).
struct Walker
{
    Box box;
    float rgb[3];
};

// A textured scene with noise, at `gain`, the walkers painted in, covering only x < coverRight.
StackLayer layerWith(unsigned seed, double gain, const std::vector<Walker>& walkers, int coverRight = W)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    StackLayer l;
    l.rgb.resize(3 * W * H);
    l.present.assign(W * H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t p = std::size_t(y * W + x);
            const float base = float(0.45 + 0.3 * std::sin(x * 0.31) * std::cos(y * 0.23));
            float rgb[3] = {base, base * 0.9f, base * 0.7f};
            for (const Walker& w : walkers)
                if (w.box.contains(x, y)) std::copy_n(w.rgb, 3, rgb);
            for (int c = 0; c < 3; ++c) l.rgb[3 * p + std::size_t(c)] = float(gain) * rgb[c] + noise(random);
            l.present[p] = x < coverRight;
        }
    return l;
}

// The same with a person in a saturated red coat inside `person` when given.
StackLayer layerOf(unsigned seed, double gain, const Box* person, int coverRight = W)
{
    std::vector<Walker> walkers;
    if (person) walkers.push_back({*person, {0.55f, 0.05f, 0.05f}});
    return layerWith(seed, gain, walkers, coverRight);
}

struct Case
{
    std::string name;
    std::vector<StackLayer> layers;
    std::vector<Box> expected; // per layer the box it must leave out, x0 == x1 for none
};

int flaggedIn(const std::vector<std::uint8_t>& map, const Box& box, bool inside)
{
    int n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (!map.empty() && map[std::size_t(y * W + x)] && box.contains(x, y) == inside) ++n;
    return n;
}

TEST(StackConsensus, LeavesOutWhatOnlyAMinorityShows)
{
    const Box a{20, 10, 34, 50}, b{55, 12, 70, 48}, none{0, 0, 0, 0};
    std::vector<Case> cases;
    cases.push_back({"one of three", {layerOf(1, 1.0, nullptr), layerOf(2, 1.0, &a), layerOf(3, 1.0, nullptr)},
                     {none, a, none}});
    cases.push_back({"two of five, exposures differ",
                     {layerOf(4, 1.0, nullptr), layerOf(5, 0.7, &a), layerOf(6, 1.3, nullptr), layerOf(7, 1.0, &b),
                      layerOf(8, 0.85, nullptr)},
                     {none, a, none, b, none}});
    // Two of four at the same place: no majority keeps the scene, so nobody is left out.
    cases.push_back({"two of four, same place",
                     {layerOf(9, 1.0, nullptr), layerOf(10, 1.0, &a), layerOf(11, 1.0, &a), layerOf(12, 1.0, nullptr)},
                     {none, none, none, none}});
    // Only two frames cover the passer-by's place (the third ends left of it): no stack there.
    cases.push_back({"two cover the place",
                     {layerOf(13, 1.0, nullptr), layerOf(14, 1.0, &b), layerOf(15, 1.0, nullptr, 50)},
                     {none, none, none}});
    cases.push_back({"two frames", {layerOf(16, 1.0, nullptr), layerOf(17, 1.0, &a)}, {none, none}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackConsensusStats stats;
        const auto maps = findMinorityPixels(c.layers, W, H, 2, &stats);
        ASSERT_EQ(maps.size(), c.layers.size());
        for (std::size_t g = 0; g < maps.size(); ++g) {
            SCOPED_TRACE("layer " + std::to_string(g));
            const Box& box = c.expected[g];
            if (box.x0 == box.x1) {
                EXPECT_TRUE(maps[g].empty()) << flaggedIn(maps[g], Box{0, 0, W, H}, true) << " pixels left out";
                continue;
            }
            // The whole person, and a margin of a few pixels (the smoothing, the growth through
            // the edge's weaker departure, then `grow`), never the scene beyond it.
            EXPECT_EQ(flaggedIn(maps[g], box, true), (box.x1 - box.x0) * (box.y1 - box.y0));
            const Box grown{box.x0 - 6, box.y0 - 6, box.x1 + 6, box.y1 + 6};
            EXPECT_EQ(flaggedIn(maps[g], grown, false), 0) << "the scene itself is left out";
        }
    }
}

// Passers-by whose places overlap, each in a frame of their own and in clothes of their own: at
// the overlap two or three frames show somebody, but no two the same, and the frames that agree
// are the scene's. Each passer-by is left out whole, so nothing of them is left.
TEST(StackConsensus, LeavesOutPassersByWhosePlacesOverlap)
{
    const float red[3] = {0.55f, 0.05f, 0.05f}, blue[3] = {0.05f, 0.1f, 0.6f},
                yellow[3] = {0.7f, 0.6f, 0.05f}, white[3] = {0.85f, 0.85f, 0.8f};
    auto walker = [](Box b, const float* c) { return Walker{b, {c[0], c[1], c[2]}}; };
    const Box a{20, 10, 34, 50}, a2{27, 14, 41, 54}, a3{34, 8, 48, 46}, b{60, 12, 74, 48}, b2{66, 16, 80, 52};
    struct Row
    {
        const char* name;
        std::vector<std::vector<Walker>> frames; // the walkers of each frame
        std::vector<double> gains;
    };
    const Row rows[] = {
        {"three frames, one passer-by", {{}, {walker(a, red)}, {}}, {1.0, 1.0, 1.0}},
        {"four frames, two overlap", {{}, {walker(a, red)}, {walker(a2, blue)}, {}}, {1.0, 1.0, 1.0, 1.0}},
        // One person walked on between the two frames that show them: where the places overlap,
        // the two frames with the person agree with each other as well as the two with the scene.
        {"four frames, one person at two overlapping places",
         {{}, {walker(a, red)}, {walker(a2, red)}, {}},
         {1.0, 1.0, 1.0, 1.0}},
        {"four frames, one person who hardly moved, exposures differ",
         {{}, {walker(a, red)}, {walker(Box{22, 11, 36, 51}, red)}, {}},
         {1.0, 0.8, 1.2, 1.0}},
        {"six frames, one person at three overlapping places",
         {{}, {walker(a, red)}, {walker(a2, red)}, {}, {walker(a3, red)}, {}},
         {1.0, 1.0, 1.1, 0.9, 1.0, 1.0}},
        {"four frames, two overlap, exposures differ",
         {{}, {walker(a, red)}, {walker(a2, blue)}, {}},
         {1.0, 0.7, 1.3, 0.9}},
        {"five frames, three overlap in a row",
         {{}, {walker(a, red)}, {walker(a2, blue)}, {walker(a3, yellow)}, {}},
         {1.0, 1.0, 1.0, 1.0, 1.0}},
        {"six frames, four passers-by in two overlapping pairs",
         {{}, {walker(a, red)}, {walker(a2, blue), walker(b, white)}, {}, {walker(b2, yellow)}, {}},
         {1.0, 0.9, 1.1, 1.0, 1.0, 0.8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<StackLayer> layers;
        for (std::size_t f = 0; f < row.frames.size(); ++f)
            layers.push_back(layerWith(unsigned(100 + f), row.gains[f], row.frames[f]));
        const auto maps = findMinorityPixels(layers, W, H);
        ASSERT_EQ(maps.size(), layers.size());
        for (std::size_t f = 0; f < row.frames.size(); ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            if (row.frames[f].empty()) {
                EXPECT_TRUE(maps[f].empty())
                    << flaggedIn(maps[f], Box{0, 0, W, H}, true) << " pixels left out";
                continue;
            }
            for (const Walker& w : row.frames[f]) {
                const Box& box = w.box;
                EXPECT_EQ(flaggedIn(maps[f], box, true), (box.x1 - box.x0) * (box.y1 - box.y0))
                    << "a part of the passer-by at " << box.x0 << "," << box.y0 << " is left";
            }
        }
    }
}

} // namespace
