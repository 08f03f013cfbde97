#include "SeamTestSupport.h"

#include "engine/blend/SeamContours.h"
#include "engine/blend/SeamCost.h"
#include "engine/blend/SeamOptimizer.h"
#include "engine/blend/SeamPath.h"
#include "engine/blend/SegmentRouter.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <queue>
#include <random>

using namespace seamtest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Overlap codes and box ----

TEST(SeamOverlap, CodesAndGrownBoxForEveryWorkingType)
{
    constexpr int W = 12, H = 6;
    struct Case
    {
        int firstEnd, secondStart; // first covers [0, firstEnd), second [secondStart, W)
        int x0, x1;                // expected box columns; y always grows to cover rows 0..H-1
    };
    const Case cases[] = {
        {7, 4, 3, 8},   // overlap 4..6, grown one column each way
        {11, 9, 8, 11}, // last overlap column W - 2: not grown to the last column
        {12, 9, 8, 12}, // last overlap column W - 1
    };
    for (int type : {PixelType::Rgba16Signed, PixelType::RgbaHalf, PixelType::RgbaFloat})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << " overlap " << c.secondStart << ".." << c.firstEnd);
            auto make = [&](int from, int to) {
                auto image = std::make_unique<StreamImage>(W, H, type, true, StreamImage::FillEmptyBlack);
                for (int y = 0; y < H; ++y) {
                    RowPin pin(*image, y, false, currentWorkerIndex());
                    for (int x = from; x < to; ++x) {
                        if (type == PixelType::RgbaFloat)
                            pin.as<PixelRgbaFloat>()[x] = {0.5f, 0.5f, 0.5f, 1.0f};
                        else if (type == PixelType::RgbaHalf)
                            pin.as<PixelRgbaHalf>()[x] = {0x3800, 0x3800, 0x3800, 0x3C00};
                        else
                            pin.as<PixelRgba16Signed>()[x] = {100, 100, 100, 0};
                    }
                }
                return image;
            };
            auto first = make(0, c.firstEnd), second = make(c.secondStart, W);
            auto mask = grayImage(W, H, 7);
            SeamOptimizer opt(W, H, false, {});
            OverlapRect rect;
            opt.findOverlap(*first, *second, *mask, rect);
            EXPECT_EQ(rect.x0, c.x0);
            EXPECT_EQ(rect.x1, c.x1);
            EXPECT_EQ(rect.y0, 0);
            EXPECT_EQ(rect.y1, H); // the overlap reaches the last row
            const Bytes codes = readAll<std::uint8_t>(*mask);
            for (int x = 0; x < W; ++x) {
                const bool a = x < c.firstEnd, b = x >= c.secondStart;
                EXPECT_EQ(codes[std::size_t(x)], (a && b) ? 192 : (b ? 128 : 0) + (a ? 64 : 0)) << x;
            }
        }
}

TEST(SeamOverlap, NoOverlapClearsTheWholeMask)
{
    constexpr int W = 10, H = 5;
    auto first = signed16Image(W, H, [](int, int) { return 10; }, [](int x, int) { return x < 4; });
    auto second = signed16Image(W, H, [](int, int) { return 10; }, [](int x, int) { return x >= 6; });
    auto mask = grayImage(W, H, 0);
    SeamOptimizer opt(W, H, true, {});
    OverlapRect rect;
    opt.findOverlap(*first, *second, *mask, rect);
    EXPECT_LT(rect.x1, rect.x0);
    opt.run(*mask, rect, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(readAll<std::uint8_t>(*mask), Bytes(W * H, 0));
}

// ---- Distance seam ----

// City-block distance to the nearest zero pixel inside the rectangle, its edges counting as M
// (the left and right ones joined when wrapping round a canvas `canvas` wide).
std::vector<float> bruteDistance(const std::vector<float>& d, int w, const OverlapRect& r, bool wrap)
{
    std::vector<float> out = d;
    const float M = float(std::max(r.x1 - r.x0, r.y1 - r.y0));
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            if (!(d[std::size_t(y * w + x)] > 0)) continue;
            float best = std::min(M + float(y - r.y0), M + float(r.y1 - 1 - y));
            if (!wrap) best = std::min({best, M + float(x - r.x0), M + float(r.x1 - 1 - x)});
            for (int v = r.y0; v < r.y1; ++v)
                for (int u = r.x0; u < r.x1; ++u) {
                    if (d[std::size_t(v * w + u)] > 0) continue;
                    int dx = std::abs(u - x);
                    if (wrap) dx = std::min(dx, w - dx);
                    best = std::min(best, float(dx + std::abs(v - y)));
                }
            out[std::size_t(y * w + x)] = best;
        }
    return out;
}

TEST(SeamDistance, CityBlockMatchesBruteForceWithAndWithoutWrap)
{
    constexpr int W = 37, H = 23;
    std::mt19937 rng(5);
    struct Case
    {
        OverlapRect rect;
        bool wrap;
        double zeros;
    };
    const Case cases[] = {
        {{0, 0, W, H}, false, 0.05}, {{4, 3, 30, 20}, false, 0.1}, {{0, 2, W, 21}, true, 0.05},
        {{0, 0, W, H}, true, 0.01}, // long runs: the wrap carries distances across the border
    };
    for (const Case& c : cases) {
        std::bernoulli_distribution zero(c.zeros);
        std::vector<float> d(W * H);
        for (float& v : d) v = zero(rng) ? 0.0f : 1.0f;
        // Every row of a wrapped field holds an uncovered pixel, as the border of an image's
        // coverage does in an overlap; a fully covered row sweeps from a first guess.
        if (c.wrap)
            for (int y = 0; y < H; ++y) d[std::size_t(y * W + int(rng() % W))] = 0.0f;
        StreamImage image(W, H, PixelType::Rgba8, true, StreamImage::FillOpaqueBlack);
        writeAll(image, d);
        cityBlockDistance(image, c.rect, c.wrap);
        EXPECT_EQ(readAll<float>(image), bruteDistance(d, W, c.rect, c.wrap))
            << c.rect.x0 << "," << c.rect.y0 << " wrap " << c.wrap;
    }
}

TEST(SeamDistance, DilationGrowsOnePixelToThirteen)
{
    constexpr int W = 9, H = 7;
    Bytes pixels(W * H, 0);
    pixels[3 * W + 4] = 255;
    auto mask = grayImage(W, H, pixels);
    dilateSeamMask(*mask, {1, 1, W - 1, H - 1});
    const Bytes out = readAll<std::uint8_t>(*mask);
    int count = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool expected = (y == 2 && x >= 3 && x <= 6) || (y == 3 && x >= 2 && x <= 6) ||
                                  (y == 4 && x >= 2 && x <= 5);
            EXPECT_EQ(out[std::size_t(y * W + x)], expected ? 255 : 0) << x << "," << y;
            count += out[std::size_t(y * W + x)] == 255;
        }
    EXPECT_EQ(count, 13); // 4 + 5 + 4
}

TEST(SeamDistance, DistanceSeamSplitsTheOverlapInTheMiddle)
{
    // First image on the left half and a bit, second on the right: the cut runs down the
    // middle of the overlap, ties to the first image, and outside the box the codes stay.
    constexpr int W = 40, H = 12;
    auto first = signed16Image(W, H, [](int, int) { return 1000; }, [](int x, int y) { return x < 26 && y < 11; });
    auto second = signed16Image(W, H, [](int, int) { return 2000; }, [](int x, int) { return x >= 14; });
    auto mask = grayImage(W, H, 0);
    SeamOptimizer opt(W, H, false, {});
    OverlapRect rect;
    opt.findOverlap(*first, *second, *mask, rect);
    ASSERT_EQ(rect.x0, 13);
    ASSERT_EQ(rect.x1, 27);
    opt.run(*mask, rect, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0);
    const Bytes out = readAll<std::uint8_t>(*mask);
    for (int y = 1; y < 9; ++y) {
        int firstZero = -1;
        for (int x = rect.x0; x < rect.x1; ++x)
            if (out[std::size_t(y * W + x)] == 0) {
                firstZero = x;
                break;
            }
        // Distances from the borders of both coverages (columns 26 and 13) tie at 19.5: the
        // labels switch after column 19; the two dilation passes grow the 255 area by two,
        // since the forward pass's writes into the row above feed the backward pass.
        EXPECT_EQ(firstZero, 22) << y;
        EXPECT_EQ(out[std::size_t(y * W + 5)], 64);   // first image only, outside the box
        EXPECT_EQ(out[std::size_t(y * W + 35)], 128); // second image only, outside the box
    }
}

// ---- Contours ----

struct Shape
{
    const char* name;
    int w, h;
    std::vector<const char*> rows; // '#' 255, '.' 0
};

Bytes draw(const Shape& s)
{
    Bytes px(std::size_t(s.w * s.h), 0);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) px[std::size_t(y * s.w + x)] = s.rows[std::size_t(y)][x] == '#' ? 255 : 0;
    return px;
}

TEST(SeamContours, TraceAndFillRoundTrip)
{
    // The fill takes the pixels the contour's non-horizontal edges pass and those between
    // them: areas come back whole, except the ring of pixels around a hole (inverted by the
    // hole's own contour), an isolated pixel (inverted twice), and a pixel a row juts out by
    // at its top or bottom (passed only by horizontal edges).
    const Shape shapes[] = {
        {"block", 8, 6, {"........", ".####...", ".####...", ".####...", "........", "........"}},
        {"two areas", 10, 7,
         {"..........", ".#......#.", ".#.....##.", ".#....###.", ".#....###.", "..........", ".........."}},
        {"touching the border", 6, 4, {"###...", "###...", "###...", "......"}},
        {"jutting pixel", 8, 5, {"........", ".###....", ".###....", ".####...", "........"}},
        {"ring", 7, 7, {".......", ".#####.", ".#####.", ".##.##.", ".#####.", ".#####.", "......."}},
        {"isolated pixel", 5, 5, {".....", ".....", "..#..", ".....", "....."}},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        auto mask = grayImage(s.w, s.h, draw(s));
        SeamWork work(*mask, false, {});
        auto padded = padMask(*mask);
        work.traceContours(*padded, {1, 1, s.w + 1, s.h + 1});
        work.fillContours();
        Bytes expected = draw(s);
        const std::string name = s.name;
        if (name == "ring")
            for (int y = 2; y <= 4; ++y)
                for (int x = 2; x <= 4; ++x) expected[std::size_t(y * s.w + x)] = 0;
        if (name == "isolated pixel") expected.assign(expected.size(), 0);
        if (name == "jutting pixel") expected[std::size_t(3 * s.w + 4)] = 0;
        EXPECT_EQ(readAll<std::uint8_t>(*mask), expected);
    }
}

TEST(SeamContours, SegmentsAreTheMovableStretches)
{
    constexpr int W = 20, H = 20;
    struct Case
    {
        const char* name;
        OverlapRect overlap; // codes 192 inside, 64 elsewhere
        int segments;
        bool loop, wraps;
    };
    const Case cases[] = {
        {"all inside the overlap", {1, 1, 19, 19}, 1, true, false},
        {"outside the overlap", {0, 0, 0, 0}, 0, false, false},
        {"upper-left quadrant: stretch over the list's end", {1, 1, 10, 10}, 1, false, true},
        {"right half", {10, 1, 19, 19}, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes codes(W * H, 64);
        for (int y = c.overlap.y0; y < c.overlap.y1; ++y)
            for (int x = c.overlap.x0; x < c.overlap.x1; ++x) codes[std::size_t(y * W + x)] = 192;
        auto mask = grayImage(W, H, codes);
        SeamWork work(*mask, false, {});
        Bytes area(W * H, 0);
        for (int y = 5; y < 15; ++y)
            for (int x = 5; x < 15; ++x) area[std::size_t(y * W + x)] = 255;
        writeAll(*mask, area);
        auto padded = padMask(*mask);
        work.traceContours(*padded, {1, 1, W + 1, H + 1});
        ASSERT_EQ(work.contours.size(), 1u);
        EXPECT_EQ(work.contours[0].size(), 36u);
        ASSERT_EQ(int(work.segments.size()), c.segments);
        if (c.segments == 0) continue;
        const SeamSegment& s = work.segments[0];
        EXPECT_EQ(s.isLoop(), c.loop);
        EXPECT_EQ(s.first > s.last, c.wraps);
        const Contour& contour = work.contours[0];
        if (!c.loop) { // anchors fixed, the stretch between movable
            EXPECT_FALSE(contour[std::size_t(s.first)].fromMovable);
            EXPECT_TRUE(contour[std::size_t(s.first)].toMovable);
            EXPECT_TRUE(contour[std::size_t(s.last)].fromMovable);
            EXPECT_FALSE(contour[std::size_t(s.last)].toMovable);
        }
    }
}

// ---- Path search ----

float pathCost(StreamImage& cost, const std::vector<SeamPoint>& path, int mode)
{
    float sum = 0;
    for (const SeamPoint& p : path) {
        RowPin pin(cost, p.y, true, currentWorkerIndex());
        sum += seamStepCost(pin.data()[p.x], p.x, cost.width(), mode);
    }
    return sum;
}

float dijkstra(const Bytes& cost, int w, int, const OverlapRect& r, SeamPoint s, SeamPoint e, int mode)
{
    std::vector<float> dist(cost.size(), std::numeric_limits<float>::infinity());
    using Item = std::pair<float, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> q;
    dist[std::size_t(s.y * w + s.x)] = seamStepCost(cost[std::size_t(s.y * w + s.x)], s.x, w, mode);
    q.push({dist[std::size_t(s.y * w + s.x)], s.y * w + s.x});
    while (!q.empty()) {
        auto [g, i] = q.top();
        q.pop();
        if (g > dist[std::size_t(i)]) continue;
        const int x = i % w, y = i / w;
        for (int d = 0; d < 8; ++d) {
            const int nx = x + seamMoveX[d], ny = y + seamMoveY[d];
            if (nx < r.x0 || ny < r.y0 || nx >= r.x1 || ny >= r.y1) continue;
            const int c = cost[std::size_t(ny * w + nx)];
            if (c == 255) continue;
            const float ng = g + seamStepCost(c, nx, w, mode);
            if (ng < dist[std::size_t(ny * w + nx)]) {
                dist[std::size_t(ny * w + nx)] = ng;
                q.push({ng, ny * w + nx});
            }
        }
    }
    return dist[std::size_t(e.y * w + e.x)];
}

void expectValidPath(const std::vector<SeamPoint>& path, const Bytes& cost, int w, const OverlapRect& r, SeamPoint s,
                     SeamPoint e)
{
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), s);
    EXPECT_EQ(path.back(), e);
    for (std::size_t i = 0; i < path.size(); ++i) {
        const SeamPoint p = path[i];
        EXPECT_TRUE(p.x >= r.x0 && p.y >= r.y0 && p.x < r.x1 && p.y < r.y1);
        EXPECT_NE(cost[std::size_t(p.y * w + p.x)], 255);
        if (i > 0) {
            EXPECT_LE(std::abs(p.x - path[i - 1].x), 1);
            EXPECT_LE(std::abs(p.y - path[i - 1].y), 1);
            EXPECT_FALSE(p == path[i - 1]);
        }
    }
}

void fillVisit(StreamImage& visit, const OverlapRect& r)
{
    Bytes v(std::size_t(visit.width() * visit.height()), 0);
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) v[std::size_t(y * visit.width() + x)] = 255;
    writeAll(visit, v);
}

// A w x h cost of random values below `spread` from `seed`, forbidden (255) where wall(x, y).
template <class Wall>
Bytes wallsInNoise(int w, int h, unsigned seed, unsigned spread, Wall wall)
{
    std::mt19937 rng(seed);
    Bytes cost(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) cost[std::size_t(y * w + x)] = wall(x, y) ? 255 : std::uint8_t(rng() % spread);
    return cost;
}

TEST(SeamPath, BothSearchesStayNearTheDijkstraOptimum)
{
    constexpr int W = 48, H = 36;
    Bytes cost = wallsInNoise(W, H, 11, 60, [](int x, int y) { return (x == 20 && y > 4) || (x == 30 && y < 28); });
    for (int y = 21; y < H; ++y)
        for (int x = 36; x < W; ++x) cost[std::size_t(y * W + x)] += 150; // a dear corner
    auto costImage = grayImage(W, H, cost);
    StreamImage visit(W, H, PixelType::Gray8, true);
    StreamImage map1(W, H, PixelType::Rgba8, true), map2(W, H, PixelType::Rgba8, true);
    const OverlapRect r{2, 1, 46, 35};
    const std::pair<SeamPoint, SeamPoint> ends[] = {{{3, 3}, {44, 33}}, {{10, 30}, {40, 2}}, {{25, 15}, {26, 16}},
                                                    {{44, 3}, {3, 32}}};
    for (int mode : {0, 1})
        for (const auto& [s, e] : ends) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " (" << s.x << "," << s.y << ") -> (" << e.x << ","
                                            << e.y << ")");
            const float best = dijkstra(cost, W, H, r, s, e, mode);
            std::vector<SeamPoint> path;
            fillVisit(visit, r);
            findSeamPath(s, e, path, *costImage, visit, false, s, mode);
            expectValidPath(path, cost, W, r, s, e);
            EXPECT_LE(pathCost(*costImage, path, mode), best * std::sqrt(2.0f) + 1e-3f);
            EXPECT_GE(pathCost(*costImage, path, mode), best - 1e-3f);
            fillVisit(visit, r);
            findSeamPathBidirectional(s, e, path, *costImage, visit, mode, map1, map2, r);
            expectValidPath(path, cost, W, r, s, e);
            EXPECT_GE(pathCost(*costImage, path, mode), best - 1e-3f);
            // The fronts stop where one reaches the other's end, whichever thread is faster: the
            // path is a whole search's and keeps the forward search's bound, so a worse meeting
            // rule fails here.
            EXPECT_LE(pathCost(*costImage, path, mode), best * std::sqrt(2.0f) + 1e-3f);
        }
}

TEST(SeamPath, BusyPoolAndUnreachableEnds)
{
    constexpr int W = 30, H = 20;
    Bytes cost(W * H, 10);
    for (int y = 0; y < H; ++y) cost[std::size_t(y * W + 15)] = 255; // a wall from top to bottom
    auto costImage = grayImage(W, H, cost);
    StreamImage visit(W, H, PixelType::Gray8, true);
    StreamImage map1(W, H, PixelType::Rgba8, true), map2(W, H, PixelType::Rgba8, true);
    const OverlapRect r{0, 0, W, H};
    std::vector<SeamPoint> path{{1, 1}};
    fillVisit(visit, r);
    findSeamPath({2, 2}, {25, 10}, path, *costImage, visit, false, {2, 2}, 0);
    EXPECT_TRUE(path.empty());
    path = {{1, 1}};
    fillVisit(visit, r);
    findSeamPathBidirectional({2, 2}, {25, 10}, path, *costImage, visit, 0, map1, map2, r);
    EXPECT_TRUE(path.empty());

    // From inside a poolMain task both fronts run in turn on that worker: the forward one
    // finds the path alone.
    fillVisit(visit, r);
    poolMain.enqueue([&] { findSeamPathBidirectional({2, 2}, {12, 17}, path, *costImage, visit, 0, map1, map2, r); });
    poolMain.waitAll();
    expectValidPath(path, cost, W, r, {2, 2}, {12, 17});
    EXPECT_LE(pathCost(*costImage, path, 0), dijkstra(cost, W, H, r, {2, 2}, {12, 17}, 0) * std::sqrt(2.0f));
}

// The two fronts run concurrently, yet where they meet, and so the path, must not depend on
// how far each got first: the same search gives the same path every time, on two threads or in
// turn on one (from inside a poolMain task). Low costs with many ties give the race room.
TEST(SeamPath, BidirectionalPathDoesNotDependOnTiming)
{
    constexpr int W = 160, H = 120;
    const Bytes cost = wallsInNoise(W, H, 5, 3, [](int x, int y) {
        return (x == 60 && y > 10 && y < 110) || (y == 70 && x > 90 && x < 150);
    });
    auto costImage = grayImage(W, H, cost);
    StreamImage visit(W, H, PixelType::Gray8, true);
    StreamImage map1(W, H, PixelType::Rgba8, true), map2(W, H, PixelType::Rgba8, true);
    const OverlapRect r{0, 0, W, H};
    for (const auto& [s, e] : {std::pair<SeamPoint, SeamPoint>{{2, 60}, {157, 60}}, {{30, 2}, {140, 117}},
                               {{100, 100}, {100, 20}}}) {
        SCOPED_TRACE(testing::Message() << "(" << s.x << "," << s.y << ") -> (" << e.x << "," << e.y << ")");
        std::vector<SeamPoint> inTurn;
        fillVisit(visit, r);
        poolMain.enqueue([&] { findSeamPathBidirectional(s, e, inTurn, *costImage, visit, 0, map1, map2, r); });
        poolMain.waitAll();
        expectValidPath(inTurn, cost, W, r, s, e);
        for (int run = 0; run < 12; ++run) {
            std::vector<SeamPoint> path;
            fillVisit(visit, r);
            findSeamPathBidirectional(s, e, path, *costImage, visit, 0, map1, map2, r);
            ASSERT_EQ(path, inTurn) << "run " << run;
        }
    }
}

TEST(SeamPath, LoopGoesOnceRoundTheHole)
{
    constexpr int W = 24, H = 20;
    Bytes cost(W * H, 20);
    for (int y = 8; y < 12; ++y)
        for (int x = 9; x < 14; ++x) cost[std::size_t(y * W + x)] = 255;
    auto costImage = grayImage(W, H, cost);
    // The contour of a square around the hole.
    Bytes area(W * H, 0);
    for (int y = 4; y < 16; ++y)
        for (int x = 5; x < 18; ++x) area[std::size_t(y * W + x)] = 255;
    auto mask = grayImage(W, H, Bytes(W * H, 192));
    SeamWork work(*mask, false, {});
    writeAll(*mask, area);
    auto padded = padMask(*mask);
    work.traceContours(*padded, {1, 1, W + 1, H + 1});
    ASSERT_EQ(work.contours.size(), 1u);
    SeamPoint start = work.contours[0][0].to, cut = start;
    closedLoopStart(*costImage, work.contours[0], start, cut);
    EXPECT_EQ(cut, (SeamPoint{9, 8}));   // the hole's first pixel on its top row
    EXPECT_EQ(start, (SeamPoint{17, 8})); // the loop's rightmost pixel on that row
    StreamImage visit(W, H, PixelType::Gray8, true);
    fillVisit(visit, {0, 0, W, H});
    std::vector<SeamPoint> path;
    findSeamPath(start, start, path, *costImage, visit, true, cut, 0);
    ASSERT_GT(path.size(), 4u);
    EXPECT_EQ(path.front(), start);
    EXPECT_EQ(path.back(), start);
    EXPECT_TRUE(polygonCoversHole(*costImage, path));
    // Cheapest way round: hugging the hole (5 x 4 pixels, ring of 22 pixels plus the return).
    EXPECT_LE(path.size(), 24u);
}

// The padded copy gets no fill of its own: over the memory a freed image of its size left, with
// other pixels in it, the border must still read as zero and the inside as the mask.
TEST(SeamContours, PaddedMaskIsTheMaskInAZeroBorderOverReusedMemory)
{
    constexpr int W = 200, H = 120; // a block of some 24 KB, which goes back to the spare blocks
    const int worker = currentWorkerIndex();
    for (int round = 0; round < 2; ++round) {
        {
            StreamImage stale(W + 2, H + 2, PixelType::Gray8, true, StreamImage::FillOpaqueBlack);
            for (int y = 0; y < H + 2; ++y) {
                RowPin pin(stale, y, false, worker);
                std::fill_n(pin.data(), W + 2, std::uint8_t(0xAB));
            }
        }
        Bytes area(W * H);
        for (std::size_t i = 0; i < area.size(); ++i) area[i] = i % 3 ? 255 : 0;
        auto mask = grayImage(W, H, area);
        auto padded = padMask(*mask);
        ASSERT_EQ(padded->width(), W + 2);
        ASSERT_EQ(padded->height(), H + 2);
        for (int y = 0; y < H + 2; ++y) {
            RowPin pin(*padded, y, true, worker);
            for (int x = 0; x < W + 2; ++x) {
                const bool inside = x > 0 && x <= W && y > 0 && y <= H;
                const std::uint8_t want = inside ? area[std::size_t((y - 1) * W + x - 1)] : 0;
                ASSERT_EQ(pin.data()[x], want) << "pixel " << x << ", " << y;
            }
        }
    }
}

// ---- Router ----

TEST(SeamRouter, ShortSegmentsAreNeitherRoutedNorSplit)
{
    constexpr int W = 40, H = 40;
    auto costImage = grayImage(W, H, 0);
    StreamImage visit(W, H, PixelType::Gray8, true);
    StreamImage map1(W, H, PixelType::Rgba8, true), map2(W, H, PixelType::Rgba8, true);
    std::vector<Contour> contours(1);
    for (int i = 0; i < 60; ++i) contours[0].push_back({true, {i % 30 + 2, 2 + i / 30}, true, {i % 30 + 3, 2 + i / 30}});
    std::vector<SeamSegment> group{{0, 10, 12, {}}};
    SegmentRouter router(group, contours, *costImage, visit, map1, map2, {}, 0);
    SeamSegment s = group[0];
    router.routeSegment(s, {0, 0, W, H});
    EXPECT_TRUE(s.path.empty()); // |first - last| < 3
    SeamSegment s24{0, 10, 34, {}}, a, b, c, d;
    EXPECT_FALSE(router.split(s24, a, b, c, d));
    SeamSegment s25{0, 10, 35, {{1, 1}}};
    ASSERT_TRUE(router.split(s25, a, b, c, d));
    EXPECT_TRUE(s25.path.empty());
    // Windows 12..17, 20..25, 27..32 on a flat cost: the first index of each.
    EXPECT_EQ(a.first, 10);
    EXPECT_EQ(a.last, 12);
    EXPECT_EQ(b.first, 13);
    EXPECT_EQ(b.last, 20);
    EXPECT_EQ(c.first, 21);
    EXPECT_EQ(c.last, 27);
    EXPECT_EQ(d.first, 28);
    EXPECT_EQ(d.last, 35);
    EXPECT_FALSE(contours[0][12].toMovable);
    EXPECT_FALSE(contours[0][13].fromMovable);
}

// A seam of many stretches over one overlap: each search after the first sets back only what
// the one before it wrote, and must find the very paths that searches over a freshly opened
// overlap find (the maps start with other values, as the distance seam leaves them).
TEST(SeamRouter, SearchesThatSetBackOnlyWhatTheLastOneWroteFindTheSamePaths)
{
    constexpr int W = 220, H = 70;
    const Bytes cost = wallsInNoise(W, H, 23, 40, [](int x, int y) {
        return (x % 50 == 25 && y > 8 && y < 62) || (x >= 150 && x < 156 && y >= 50 && y < 56);
    });
    auto costImage = grayImage(W, H, cost);
    // A long contour across the overlap, cut into stretches, and a loop round the patch.
    std::vector<Contour> contours(2);
    for (int x = 2; x < W - 3; ++x) contours[0].push_back({true, {x, 35}, true, {x + 1, 35}});
    const SeamPoint ring[4] = {{146, 46}, {160, 46}, {160, 60}, {146, 60}};
    for (int side = 0; side < 4; ++side) {
        const SeamPoint a = ring[side], b = ring[(side + 1) % 4];
        const int dx = (b.x > a.x) - (b.x < a.x), dy = (b.y > a.y) - (b.y < a.y);
        for (SeamPoint p = a; !(p == b); p.x += dx, p.y += dy)
            contours[1].push_back({true, p, true, {p.x + dx, p.y + dy}});
    }
    const std::vector<std::vector<SeamSegment>> stretches{
        {{0, 1, 30, {}}, {0, 35, 80, {}}, {0, 85, 150, {}}, {0, 152, 210, {}}}, {{1, 0, 0, {}}}};
    const OverlapRect rect{1, 2, W - 1, H - 1};
    const auto route = [&](bool shared) {
        StreamImage visit(W, H, PixelType::Gray8, true);
        StreamImage map1(W, H, PixelType::Rgba8, true), map2(W, H, PixelType::Rgba8, true);
        writeAll(map1, std::vector<float>(W * H, 3.0f));
        writeAll(map2, std::vector<float>(W * H, 7.0f));
        std::vector<Contour> own = contours;
        SeamSearchReset reset;
        std::vector<std::vector<SeamPoint>> paths;
        for (std::vector<SeamSegment> group : stretches) {
            SegmentRouter router(group, own, *costImage, visit, map1, map2, {}, 0, shared ? &reset : nullptr);
            router.routeGroup(rect, true);
            for (const SeamSegment& segment : group) paths.push_back(segment.path);
        }
        if (shared) {
            // The last search wrote near its loop only, not over the whole overlap.
            EXPECT_FALSE(reset.visitTouched.empty());
            EXPECT_LT(reset.visitTouched.x1 - reset.visitTouched.x0, W / 2);
        }
        return paths;
    };
    const auto fresh = route(false);
    ASSERT_EQ(fresh.size(), 5u);
    for (const auto& path : fresh) EXPECT_FALSE(path.empty());
    EXPECT_EQ(route(true), fresh);
}

// ---- Cost image ----

TEST(SeamCost, ToneAndDetailDifference)
{
    const std::pair<int, int> tone[] = {{0, 0}, {1, 5}, {10, 26}, {64, 96}, {128, 157}, {200, 214}, {254, 254}};
    for (auto [e, t] : tone) EXPECT_EQ(seamCostTone(e), t) << e;

    constexpr int W = 16, H = 10;
    auto in = [](int x, int) { return x >= 2 && x < 14; };
    auto a = signed16Image(W, H, [](int x, int y) { return 1000 + 300 * ((x + y) % 3); }, in);
    auto b = signed16Image(W, H, [](int x, int y) { return 1000 + 300 * ((x + y) % 3) + (x == 8 ? 3000 : 0); }, in);
    auto empty = signed16Image(W / 2, H / 2, [](int, int) { return 0; }, [](int, int) { return false; });
    Bytes codes(W * H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 4; x < 12; ++x) codes[std::size_t(y * W + x)] = 192;
    auto mask = grayImage(W, H, codes);
    SeamWork work(*mask, false, {});
    // The second shot a third brighter all over: an exposure difference, nothing displaced.
    auto brighter = signed16Image(W, H, [](int x, int y) { return (1000 + 300 * ((x + y) % 3)) * 4 / 3; }, in);
    auto same = buildDetailCostImage(work, *work.codes, *a, *a, *empty, *empty);
    auto diff = buildDetailCostImage(work, *work.codes, *a, *b, *empty, *empty);
    auto gained = buildDetailCostImage(work, *work.codes, *a, *brighter, *empty, *empty);
    const Bytes s = readAll<std::uint8_t>(*same), d = readAll<std::uint8_t>(*diff), g = readAll<std::uint8_t>(*gained);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool overlap = x >= 4 && x < 12;
            const std::size_t i = std::size_t(y * W + x);
            EXPECT_EQ(s[i], overlap ? 0 : 255);
            // Coarse pixels all absent: the detail cost is the weighted difference of the plain
            // values, 3000 / 32767 * 255 = 23.3 -> 23, toned to 40; and column 8 is three times
            // as bright as the rest of the overlap agrees on, which adds the full 220 (to 254).
            EXPECT_EQ(d[i], overlap ? (x == 8 ? std::min(254, seamCostTone(23) + 220) : 0) : 255) << x;
            // The exposure difference is what the overlap agrees on: only the detail cost remains.
            if (overlap) {
                EXPECT_LE(g[i], seamCostTone(4)) << x;
            }
        }
}

// ---- The whole optimiser ----

// A feature the seam must not cut: its high (allowed) cost makes the routed seam pass round it.
// 255 would mark a hole of the overlap instead, which the router does not let a path enclose.
TEST(SeamOptimizerRun, RoutedSeamGoesRoundAForbiddenPatch)
{
    constexpr int W = 80, H = 50;
    auto first = signed16Image(W, H, [](int, int) { return 5000; }, [](int x, int) { return x < 55; });
    auto second = signed16Image(W, H, [](int, int) { return 5000; }, [](int x, int) { return x >= 25; });
    Bytes cost(W * H, 255);
    for (int y = 0; y < H; ++y)
        for (int x = 25; x < 55; ++x) {
            const bool patch = x >= 33 && x < 47 && y >= 18 && y < 32; // straddles the middle column 40
            cost[std::size_t(y * W + x)] = patch ? 254 : std::uint8_t(20 + (x * 7 + y * 13) % 30);
        }
    auto costImage = grayImage(W, H, cost);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        auto mask = grayImage(W, H, 0);
        SeamOptimizer opt(W, H, true, {});
        OverlapRect rect;
        opt.findOverlap(*first, *second, *mask, rect);
        opt.run(*mask, rect, 0, nullptr, nullptr, nullptr, nullptr, costImage.get(), 0, mode);
        const Bytes out = readAll<std::uint8_t>(*mask);
        const std::uint8_t inside = out[std::size_t(25 * W + 40)];
        for (int y = 18; y < 32; ++y)
            for (int x = 33; x < 47; ++x) ASSERT_EQ(out[std::size_t(y * W + x)], inside) << x << "," << y;
        EXPECT_NE(out[std::size_t(25 * W + 26)], out[std::size_t(25 * W + 53)]); // a cut between them
        // Inside the box the images' own parts keep their sides; outside it only the filled
        // contours count, so the mask is 0 there.
        for (int y = 0; y < H; ++y) {
            EXPECT_EQ(out[std::size_t(y * W + 24)], 255) << y;
            EXPECT_EQ(out[std::size_t(y * W + 55)], 0) << y;
            EXPECT_EQ(out[std::size_t(y * W + 10)], 0) << y;
        }
    }
}

} // namespace

namespace {

TEST(SeamPath, PenaltyIsSymmetricAndMapsAreResetOnlyInTheSearchArea)
{
    // Single-row blends keep seams out of the outer quarters, equally on both sides.
    for (int x : {1, 3, 10, 24}) EXPECT_FLOAT_EQ(seamStepCost(5, x, 100, 1), seamStepCost(5, 100 - x, 100, 1)) << x;
    EXPECT_FLOAT_EQ(seamStepCost(5, 50, 100, 1), 5.4f);
    EXPECT_FLOAT_EQ(seamStepCost(5, 0, 100, 0), 5.4f);

    constexpr int W = 30, H = 20;
    auto costImage = grayImage(W, H, 7);
    StreamImage visit(W, H, PixelType::Gray8, true);
    StreamImage map1(W, H, PixelType::Rgba8, true), map2(W, H, PixelType::Rgba8, true);
    writeAll(map1, std::vector<float>(W * H, -5.0f));
    const OverlapRect area{5, 4, 25, 16};
    fillVisit(visit, area);
    std::vector<SeamPoint> path;
    findSeamPathBidirectional({6, 5}, {23, 14}, path, *costImage, visit, 0, map1, map2, area);
    expectValidPath(path, Bytes(W * H, 7), W, area, {6, 5}, {23, 14});
    const auto m = readAll<float>(map1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1;
            if (!inside) {
                ASSERT_EQ(m[std::size_t(y * W + x)], -5.0f) << x << "," << y;
            }
        }
}

} // namespace
