/*
 * Checks keypoint detection and description from the bottom up: the random generator, grey image
 * operations, the Hessian scale pyramid, the two detectors, their descriptors and the filters on
 * keypoint lists. Small hand-made images come with results worked out by hand, and larger textured
 * scenes are compared with their own quarter turn. For the latter, distancesOfCorresponding pairs
 * keypoints by position and the median of their descriptor distances has to stay small.
 * detectHessian runs the blob detector's steps in the order they depend on each other: collect,
 * thin, then describe from the detector's own pyramid.
 */
#include "engine/matching/CornerDetector.h"
#include "engine/matching/DescriptorExtractor.h"
#include "engine/matching/EngineRandom.h"
#include "engine/matching/HessianDetector.h"
#include "SyntheticImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <thread>

namespace norv::QMMatching {
namespace {

using testing::quarterTurn;
using testing::texturedScene;

TEST(EngineRandom, ReproducesTheRuntimeSequencePerThread)
{
    engineSrand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int e : expected)
        EXPECT_EQ(engineRand(), e);
    // Another thread's draws do not move this thread's sequence.
    engineSrand(1);
    // This draw takes 41, so the check after the other thread has finished must see 18467. With
    // one state shared by both threads, the sequence of seed 7 would go on instead.
    engineRand();
    std::thread([] {
        engineSrand(7);
        for (int i = 0; i < 100; ++i)
            engineRand();
    }).join();
    EXPECT_EQ(engineRand(), 18467);
}

TEST(GreyImage, ZeroSizeBecomesOnePixel)
{
    GreyImage g(0, 0);
    EXPECT_EQ(g.width, 1);
    EXPECT_EQ(g.height, 1);
    // Each side is raised to 1 on its own: the zero width becomes 1 while the height of 5 is kept.
    GreyImage r = g.resized(0, 5);
    EXPECT_EQ(r.width, 1);
    EXPECT_EQ(r.height, 5);
}

TEST(GreyImage, PaddedMirrorsLeftAndTopWithEdgeAndRightAndBottomWithout)
{
    GreyImage g(4, 3);
    for (int i = 0; i < 12; ++i)
        g.data[std::size_t(i)] = std::uint8_t(10 * (i + 1)); // rows 10..40, 50..80, 90..120
    const GreyImage p = g.padded(2);
    // A border of 2 on each side gives 4 + 4 = 8 columns and 3 + 4 = 7 rows, with source pixel (0,
    // 0) at (2, 2).
    ASSERT_EQ(p.width, 8);
    ASSERT_EQ(p.height, 7);
    // Output row 2 (source row 0): columns 1, 0 repeat the edge; right border skips it.
    const int row2[8] = {20, 10, 10, 20, 30, 40, 30, 20};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(p.at(x, 2), row2[x]) << x;
    // Top: rows 1, 0 copy rows 2, 3; bottom: rows 5, 6 copy rows 3, 2.
    for (int x = 0; x < 8; ++x) {
        // The source rows 0, 1, 2 lie at output rows 2, 3, 4. The top border mirrors with the edge
        // row repeated, so row 1 equals row 2. The bottom border leaves the edge row 4 out, so row
        // 5 equals row 3.
        EXPECT_EQ(p.at(x, 1), p.at(x, 2));
        EXPECT_EQ(p.at(x, 0), p.at(x, 3));
        EXPECT_EQ(p.at(x, 5), p.at(x, 3));
        EXPECT_EQ(p.at(x, 6), p.at(x, 2));
    }
    // Borders reaching beyond a tiny image are 0 on the right and bottom.
    GreyImage one(1, 1);
    one.data[0] = 200;
    const GreyImage q = one.padded(2);
    EXPECT_EQ(q.at(2, 2), 200);
    EXPECT_EQ(q.at(1, 2), 200);
    // Column 1 repeats the single source column, but column 0 would need a source column 1, which
    // this image does not have, so it is 0 as well.
    EXPECT_EQ(q.at(0, 2), 0);
    EXPECT_EQ(q.at(3, 2), 0);
    EXPECT_EQ(q.at(2, 3), 0);
}

TEST(GreyImage, Blur5SpreadsAnImpulseAsTheBinomialKernel)
{
    GreyImage g(9, 9);
    g.row(4)[4] = 255;
    g.blur5();
    // The weights sum to 16 along each axis and to 256 over both, so adding 128 and shifting by 8
    // divides with rounding. At the centre this is (36 * 255 + 128) >> 8 = 36.
    const int k[5] = {1, 4, 6, 4, 1};
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            EXPECT_EQ(g.at(4 + dx, 4 + dy), (k[dx + 2] * k[dy + 2] * 255 + 128) >> 8);
    // Three columns from the impulse is one beyond the kernel's reach of two.
    EXPECT_EQ(g.at(1, 4), 0);
    // Pixels outside count as 0: a flat image darkens at its corner.
    GreyImage flat(6, 6);
    std::fill(flat.data.begin(), flat.data.end(), 160);
    flat.blur5();
    EXPECT_EQ(flat.at(3, 3), 160);
    // At the corner only the weights 6, 4 and 1 of each axis fall inside, 11 of 16, which gives
    // (121 * 160 + 128) >> 8 = 76 instead of 160. Pixel (3, 3) has its whole window inside and
    // keeps 160.
    EXPECT_EQ(flat.at(0, 0), (11 * 11 * 160 + 128) >> 8);
}

TEST(GreyImage, ResizeKeepsSameSizeAndHalvesByAveraging)
{
    const GreyImage g = texturedScene(40, 30, 3);
    const GreyImage same = g.resized(40, 30);
    // Resizing to the same size must return the pixels unchanged, not a resampled version of them.
    EXPECT_EQ(same.data, g.data);
    const GreyImage half = g.resized(20, 15);
    // sx = 2 samples at 2i + 0.5: the mean of two neighbours, rounded.
    for (int x = 0; x < 19; ++x)
        EXPECT_NEAR(half.at(x, 0), (g.at(2 * x, 0) + g.at(2 * x + 1, 0) + g.at(2 * x, 1) + g.at(2 * x + 1, 1)) / 4.0,
                    1.0);
}

TEST(OrientationDisc, HalfWidthsPerRow)
{
    // Entry v is the half width of the disc at v rows from its centre. The table is symmetric
    // about the diagonal, so the disc covers the same pixels after a quarter turn: for radius 10
    // the rows 0 to 3 reach 10, and row 10 in turn reaches 3.
    EXPECT_EQ(orientationDiscTable(10), (std::vector<int>{10, 10, 10, 10, 9, 9, 8, 7, 6, 5, 3}));
    EXPECT_EQ(orientationDiscTable(15), (std::vector<int>{15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3}));
}

// A dark grey image with one bright Gaussian blob.
GreyImage blobImage(int w, int h, double cx, double cy, double sigma, double amplitude)
{
    GreyImage g(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            // The background of 40 plus the amplitude has to stay within 255, or the cast to 8
            // bits wraps. The amplitude of 180 used below peaks at 220.
            g.row(y)[x] = std::uint8_t(std::lround(40 + amplitude * std::exp(-d2 / (2 * sigma * sigma))));
        }
    return g;
}

// Runs the blob detector over the whole image and returns the thinned keypoints. Thinning comes
// before describing, so descriptors are computed only for keypoints that stay. With describe set,
// the extractor also drops keypoints whose window leaves the image, so the list can be shorter
// than without it. The extractor reads the detector's pyramid, which is why both live in the same
// scope.
KeypointList detectHessian(const GreyImage& g, const AlignmentPresets& presets, bool describe)
{
    HessianKeypointDetector detector(g, presets, {});
    KeypointList list;
    detector.collectKeypoints(list, ImageRegion{0, 0, g.width, g.height});
    detector.thinByGrid(list, presets);
    if (describe) {
        DescriptorExtractor extractor(detector.scalePyramid());
        extractor.compute(list, {});
    }
    return list;
}

TEST(HessianDetector, FindsABlobAtItsCentre)
{
    AlignmentPresets presets;
    struct Case
    {
        double x, y, sigma;
    };
    float previousScale = 0;
    // The sigmas must rise from case to case, because each scale is compared with the previous
    // one. The fractional centres also test the refinement between pixels.
    for (Case c : {Case{40.3, 35.6, 1.6}, Case{50.0, 44.5, 2.4}, Case{45.7, 41.2, 3.4}}) {
        const GreyImage g = blobImage(96, 88, c.x, c.y, c.sigma, 180);
        const KeypointList list = detectHessian(g, presets, false);
        ASSERT_FALSE(list.empty()) << c.sigma;
        const Keypoint* best = nullptr;
        for (const auto& k : list.items)
            if (!best || k->response > best->response)
                best = k.get();
        EXPECT_NEAR(best->x, c.x, 0.5) << c.sigma;
        EXPECT_NEAR(best->y, c.y, 0.5) << c.sigma;
        // Responses are not scale-normalised, so the layer follows the blob's size only upwards.
        EXPECT_GE(best->scale, previousScale);
        previousScale = best->scale;
    }
}

TEST(HessianDetector, NoTextureOrTinyImagesGiveNoKeypoints)
{
    AlignmentPresets presets;
    GreyImage flat(120, 90);
    std::fill(flat.data.begin(), flat.data.end(), 128);
    EXPECT_TRUE(detectHessian(flat, presets, true).empty());
    EXPECT_TRUE(detectHessian(GreyImage(1, 1), presets, true).empty());
    EXPECT_TRUE(detectHessian(texturedScene(8, 8, 5), presets, true).empty());
    // Colourful but fully transparent pixels convert to a uniform grey image.
    const GreyImage scene = texturedScene(120, 90, 6);
    std::vector<std::uint8_t> rgba(120 * 90 * 4);
    for (std::size_t i = 0; i < scene.data.size(); ++i) {
        rgba[4 * i] = scene.data[i];
        rgba[4 * i + 1] = std::uint8_t(255 - scene.data[i]);
        rgba[4 * i + 2] = std::uint8_t(scene.data[i] / 2);
        // The colours vary from pixel to pixel but alpha is 0 throughout, so any texture left in
        // the grey image could only come from ignoring alpha.
        rgba[4 * i + 3] = 0;
    }
    // A row is 120 pixels of 4 bytes, hence 480. The numbers 0 to 3 are the places of red, green,
    // blue and alpha within a pixel, as filled in above.
    const GreyImage transparent = greyFromPixels(rgba.data(), 120, 90, 480, 4, 0, 1, 2, 3, equalGreyWeights);
    EXPECT_TRUE(detectHessian(transparent, presets, true).empty());
    KeypointList corners;
    PyramidCornerDetector(2560).detect(transparent, corners, 1.0);
    EXPECT_TRUE(corners.empty());
}

TEST(HessianDetector, GridPassesKeepTheStrongestPerCell)
{
    KeypointList list;
    struct P
    {
        float x, y, response;
    };
    // Cells of 10 px: three in cell (0, 0), two in cell (1, 0), one in (0, 1).
    for (P p : {P{1, 1, 5}, P{2, 2, 9}, P{15, 3, 4}, P{3, 3, 9}, P{12, 8, 7}, P{4, 14, 1}, P{5, 5, 2}}) {
        auto k = std::make_unique<Keypoint>();
        k->x = p.x;
        k->y = p.y;
        k->response = p.response;
        list.append(std::move(k));
    }
    // Cell (0, 0) holds the responses 5, 9, 9 and 2 and keeps the two 9s. Cells (1, 0) and (0, 1)
    // hold no more than two and lose nothing. The result is true because keypoints were removed.
    EXPECT_TRUE(thinKeypointsByGrid(list, 10, 10, 2, 0, 0));
    std::vector<std::pair<float, float>> kept;
    for (const auto& k : list.items) {
        kept.emplace_back(k->x, k->response);
        EXPECT_EQ(k->mark, 1);
    }
    // Sorted by cell, then response; equal responses keep their order.
    EXPECT_EQ(kept, (std::vector<std::pair<float, float>>{{2, 9}, {3, 9}, {12, 7}, {15, 4}, {4, 1}}));
    // No cell holds more than two now, so the same pass removes nothing and returns false. A limit
    // of one then leaves one keypoint in each of the three cells.
    EXPECT_FALSE(thinKeypointsByGrid(list, 10, 10, 2, 0, 0));
    EXPECT_TRUE(thinKeypointsByGrid(list, 10, 10, 1, 0, 0));
    EXPECT_EQ(list.size(), 3);
}

TEST(KeypointList, CircleFilterAndMaskFlags)
{
    KeypointList list;
    auto add = [&](float x, float y) {
        auto k = std::make_unique<Keypoint>();
        k->x = x;
        k->y = y;
        list.append(std::move(k));
    };
    // 200 x 100, circle at the centre with radius 1: R = 50 * 0.97 = 48.5.
    add(100, 50);          // centre: kept
    add(100 + 48.5f, 50);  // exactly R: deleted
    // Its distance of 48 is less than R, so the radius alone would keep it; the limit is tighter
    // towards the bottom.
    add(100, 50 + 48.0f);  // near the lowest point: deleted
    add(100 - 40, 50);     // kept
    // The circle is relative to the image: the centre (0.5, 0.5) becomes (100, 50), and radius 1
    // means half the shorter side.
    const double circle[3] = {0.5, 0.5, 1.0};
    list.keepInsideImageCircle(circle, 200, 100);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].x, 60);
    // Without a circle the list stays as it is.
    list.keepInsideImageCircle(nullptr, 200, 100);
    EXPECT_EQ(list.size(), 2);

    // A mask of half the resolution: bit at mask pixel (30, 25) covers keypoint (60, 50).
    BitMask mask(100, 50);
    mask.setBit(30, 25);
    maskKeypoints(list, &mask, 200, 100, false);
    // Keypoint (100, 50) falls on mask pixel (50, 25), whose bit is clear.
    EXPECT_EQ(list[0].masked, 0);
    EXPECT_EQ(list[1].masked, 1);
    // With the last argument true the set bit leaves its keypoint unmasked. The flag is written
    // anew by this call, so the 1 from the call before does not remain.
    maskKeypoints(list, &mask, 200, 100, true);
    EXPECT_EQ(list[1].masked, 0);
}

TEST(KeypointList, CopyIsDeep)
{
    KeypointList a;
    auto k = std::make_unique<Keypoint>();
    k->descriptor = std::make_unique<float[]>(64);
    k->descriptor[3] = 0.25f;
    k->cellKey = 77;
    k->slots[1].imageIndex = 4;
    a.append(std::move(k));
    KeypointList b;
    b.copyFrom(a);
    ASSERT_EQ(b.size(), 1);
    // The copy has to own a descriptor array of its own, or one list would read freed memory once
    // the other is gone.
    EXPECT_NE(b[0].descriptor.get(), a[0].descriptor.get());
    EXPECT_EQ(b[0].descriptor[3], 0.25f);
    // The copy does not take over the cell key of 77 but starts at 0, while the link slots below
    // are carried over.
    EXPECT_EQ(b[0].cellKey, 0);
    EXPECT_EQ(b[0].slots[1].imageIndex, 4);
}

// Every pixel's response comes from the whole-row pass at step 1 and from the per-pixel pass at
// step 2: where both compute it, the sums must agree to the bit.
TEST(HessianScalePyramid, WholeRowsGiveTheSameResponsesAsSinglePixels)
{
    const GreyImage scene = texturedScene(181, 123, 5);
    // Both pyramids store layers of the same size, so equal coordinates mean the same pixel. With
    // step 2 the even rows and columns are the ones to compare.
    const HessianScalePyramid everyPixel(scene, 1), everySecond(scene, 2);
    for (int k = 0; k < HessianScalePyramid::layerCount; ++k) {
        const FloatImage& a = everyPixel.layer(k);
        const FloatImage& b = everySecond.layer(k);
        ASSERT_EQ(a.width, b.width);
        int compared = 0;
        for (int y = 0; y < a.height; y += 2)
            for (int x = 0; x < a.width; x += 2) {
                ASSERT_EQ(a.row(y)[x], b.row(y)[x]) << "layer " << k << " at " << x << ", " << y;
                // Counting the nonzero responses keeps the test from passing on layers that are
                // zero everywhere.
                compared += a.row(y)[x] != 0.0f;
            }
        EXPECT_GT(compared, 0) << k;
    }
}

TEST(DescriptorExtractor, EdgeKeypointsAreDroppedAndFlatWindowsStayZero)
{
    GreyImage flat(120, 100);
    std::fill(flat.data.begin(), flat.data.end(), 90);
    HessianScalePyramid pyramid(flat, 1);
    DescriptorExtractor extractor(pyramid);
    KeypointList list;
    auto add = [&](float x, float y, float scale) {
        auto k = std::make_unique<Keypoint>();
        k->x = x;
        k->y = y;
        k->scale = scale;
        list.append(std::move(k));
    };
    add(60, 50, 1.2f); // inside
    add(10, 50, 1.2f); // 8.5 x 1.2 = 10.2 px reach: x0 = int(0.3) = 0, kept
    add(9, 50, 1.2f);  // x0 = int(-0.7) = 0 too: truncation toward zero keeps it
    add(8, 50, 1.2f);  // x0 = int(-1.7) = -1: dropped
    add(60, 50, 4.8f); // needs level 1
    // The reach is 8.5 x 4.8 = 40.8 px, so from y = 90 the window would end near 131 in an image
    // 100 high. From y = 50 it ends near 91 and fits.
    add(60, 90, 4.8f); // reaches beyond the bottom: dropped
    extractor.compute(list, {});
    ASSERT_EQ(list.size(), 4);
    for (const auto& k : list.items) {
        // A flat window has no gradients, so its descriptor has length zero. Dividing by that
        // length would give NaN, which these comparisons would catch.
        EXPECT_EQ(k->orientation, 0.0f);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(k->descriptor[i], 0.0f);
    }
}

// Keypoints of an image and of its quarter turn, paired by position.
template <class Distance>
std::vector<double> distancesOfCorresponding(const KeypointList& a, const KeypointList& b, int heightA,
                                             Distance distance, double tolerance)
{
    std::vector<double> out;
    for (const auto& k : a.items) {
        // The quarter turn takes (x, y) to (height - 1 - y, x): with height 200, the keypoint (10,
        // 30) is expected at (169, 10). The first keypoint of the same level within the tolerance
        // is taken. Keypoints without a partner add nothing, so callers must also check the size
        // of the result.
        const float u = float(heightA - 1) - k->y, v = k->x;
        for (const auto& m : b.items)
            if (m->level == k->level && std::fabs(m->x - u) < tolerance && std::fabs(m->y - v) < tolerance) {
                out.push_back(distance(*k, *m));
                break;
            }
    }
    return out;
}

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values,
// and for an empty list 1e9, so that a check for a small median fails instead of passing on no
// data.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 1e9 : v[v.size() / 2];
}

TEST(DescriptorExtractor, QuarterTurnGivesCloseDescriptors)
{
    AlignmentPresets presets;
    const GreyImage a = texturedScene(240, 200, 11);
    const GreyImage b = quarterTurn(a);
    const KeypointList ka = detectHessian(a, presets, true);
    const KeypointList kb = detectHessian(b, presets, true);
    ASSERT_GT(ka.size(), 50);
    auto euclid = [](const Keypoint& p, const Keypoint& q) {
        double s = 0;
        for (int i = 0; i < 64; ++i)
            s += double(p.descriptor[i] - q.descriptor[i]) * (p.descriptor[i] - q.descriptor[i]);
        return std::sqrt(s);
    };
    const auto d = distancesOfCorresponding(ka, kb, a.height, euclid, 0.75);
    // More than half of the keypoints must find their partner; otherwise a few lucky pairs could
    // carry the median.
    ASSERT_GT(d.size(), ka.items.size() / 2);
    EXPECT_LT(median(d), presets.matchMaxDistance / 2);
}

TEST(CornerDetector, SamplingPatternIsThePublishedTable)
{
    // Two consecutive entries form one point pair, so row i of the expected numbers is entry 2i
    // followed by entry 2i + 1.
    const auto& p = binaryPattern();
    const int first[5][4] = {{8, -3, 9, 5}, {4, 2, 7, -12}, {-11, 9, -8, 2}, {7, -12, 12, -13}, {2, -13, 2, 12}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(p[std::size_t(2 * i)][0], first[i][0]);
        EXPECT_EQ(p[std::size_t(2 * i)][1], first[i][1]);
        EXPECT_EQ(p[std::size_t(2 * i + 1)][0], first[i][2]);
        EXPECT_EQ(p[std::size_t(2 * i + 1)][1], first[i][3]);
    }
    // A position-weighted checksum catches a changed, dropped or swapped number.
    long long sum = 0, weighted = 0;
    for (std::size_t i = 0; i < p.size(); ++i)
        for (int c = 0; c < 2; ++c) {
            const long long v = p[i][std::size_t(c)];
            sum += v;
            // The weights run 1, 2, 3 and so on over the coordinates. Swapping the leading 8 and
            // -3 leaves the plain sum alone but changes their weighted part from 8 - 6 = 2 to -3 +
            // 16 = 13.
            weighted += v * (long long)(2 * i + std::size_t(c) + 1);
            EXPECT_TRUE(v >= -13 && v <= 12);
        }
    EXPECT_EQ(sum, -406);
    EXPECT_EQ(weighted, -177504);
}

TEST(CornerDetector, ThresholdMapsAreLowOnFlatAndHighAtTheBorder)
{
    GreyImage g = texturedScene(220, 176, 4);
    // A flat region in the middle.
    for (int y = 60; y < 120; ++y)
        for (int x = 70; x < 150; ++x)
            g.row(y)[x] = 100;
    const GreyImage map = g.fastThresholdMap(20, 16);
    ASSERT_EQ(map.width, 20);
    ASSERT_EQ(map.height, 16);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(map.at(x, 0), 24);
        EXPECT_EQ(map.at(x, 15), 24);
    }
    // The map has one entry for each 11 x 11 px, so entry (10, 8) covers columns 110 to 120 and
    // rows 88 to 98, well inside the flat region.
    EXPECT_EQ(map.at(10, 8), 3);
    for (std::uint8_t v : map.data) {
        EXPECT_GE(v, 3);
        EXPECT_LE(v, 24);
    }
}

TEST(CornerDetector, UniformAndTinyImagesGiveNoKeypoints)
{
    // Besides an ordinary size this takes a single pixel and a strip only five pixels wide, where
    // the detector has to return an empty list.
    for (auto [w, h] : {std::pair{200, 150}, std::pair{1, 1}, std::pair{5, 300}}) {
        GreyImage g(w, h);
        std::fill(g.data.begin(), g.data.end(), 77);
        PyramidCornerDetector detector(2560);
        KeypointList list;
        detector.detect(g, list, 1.0);
        EXPECT_TRUE(list.empty()) << w << "x" << h;
    }
}

TEST(CornerDetector, QuarterTurnGivesCloseBinaryDescriptors)
{
    const GreyImage a = texturedScene(320, 256, 21);
    const GreyImage b = quarterTurn(a);
    KeypointList ka, kb;
    PyramidCornerDetector(1500).detect(a, ka, 1.0);
    PyramidCornerDetector(1500).detect(b, kb, 1.0);
    ASSERT_GT(ka.size(), 100);
    for (const auto& k : ka.items) {
        ASSERT_EQ(k->descriptorKind, 1);
        ASSERT_TRUE(k->binaryDescriptor);
    }
    // Counts the differing bits over 32 bytes, so the distance lies between 0 and 256.
    auto hamming = [](const Keypoint& p, const Keypoint& q) {
        int d = 0;
        for (int i = 0; i < 32; ++i)
            d += __builtin_popcount(unsigned(p.binaryDescriptor[i] ^ q.binaryDescriptor[i]));
        return double(d);
    };
    // The position tolerance is 1.5 px here, twice that of the blob detector's test.
    const auto d = distancesOfCorresponding(ka, kb, a.height, hamming, 1.5);
    ASSERT_GT(d.size(), 30u);
    // Same level, same place: the turned pattern reads nearly the same pixels.
    EXPECT_LT(median(d), 8);
}

} // namespace
} // namespace norv::QMMatching
