#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/imageops/ImageOperationPool.h"
#include "engine/matching/EngineRandom.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/ImageOverlaps.h"
#include "RigFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

// Allocations made by operator new on a thread while it counts them. The sanitizer builds keep
// their own operator new, which checks what this one would hide.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define NORV_COUNTS_ALLOCATIONS 1
namespace {
thread_local long long* allocationCounter = nullptr;
}
void* operator new(std::size_t size)
{
    if (allocationCounter) ++*allocationCounter;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace norv {
namespace {

using test::Rig;

// A smooth colour ramp that stays clear of black and white, so that every pixel is a usable
// sample: the colour of a direction depends only on the direction.
void fillByDirection(ImageEntry& e)
{
    PanoImage& image = *e.thumbnail;
    const ImageSize size{image.width(), image.height()};
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            Vec4 ray = e.params.pixelToRay(size, x - (size.width - 1) * 0.5, y - (size.height - 1) * 0.5);
            ray.normalize3();
            std::uint8_t* p = image.rowPointer(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(std::lround(127 + 100 * ray.x));
            p[1] = static_cast<std::uint8_t>(std::lround(127 + 100 * ray.y));
            p[2] = static_cast<std::uint8_t>(std::lround(127 + 100 * ray.z));
            p[3] = 0;
        }
}

TEST(ImageOverlaps, PairsFoundThroughCornersEdgesAndCentres)
{
    struct Case
    {
        const char* name;
        double yaw, pitch; // of the second image; the first looks straight ahead
        bool overlap;
    } cases[] = {
        {"side by side", 40, 0, true},
        {"corner sliver", 52, 38, true},
        {"just apart", 62, 0, false},
        {"behind", 180, 0, false},
        {"above", 0, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.add(160, 120, 0, 0, 0, 60);
        rig.add(160, 120, c.yaw, c.pitch, 0, 60);
        std::vector<ImagePairIndex> pairs;
        findOverlappingPairs(rig.images, pairs);
        ASSERT_EQ(pairs.size(), c.overlap ? 1u : 0u);
        if (c.overlap) {
            EXPECT_EQ(pairs[0].first, 0);
            EXPECT_EQ(pairs[0].second, 1);
        }
        double measure = 0.0;
        EXPECT_EQ(imagesOverlap(*rig.images[0], *rig.images[1], 2, 0.0, measure), c.overlap);
        EXPECT_EQ(imageOverlapsAny(*rig.images[0], {rig.images[1]}, 2, 0.0), c.overlap);
    }
}

TEST(ImageOverlaps, ToleranceCountsNearMisses)
{
    Rig rig;
    const ImageEntry& e = rig.add(400, 300, 0, 0, 0, 40);
    QMRenderer::Mapper mapper;
    mapper.setBackwardFrames(FrameGeometry(), e.params.targetFrame({400, 300}, true));
    // One degree beyond the right edge, and one degree above the top edge.
    for (const Matrix4& turn : {rotationMatrixYawPitchRoll(Vec4(), 21 * degToRad, 0, 0),
                                rotationMatrixYawPitchRoll(Vec4(), 0, 16 * degToRad, 0)}) {
        const Vec4 ray = transform(turn, Vec4(0, 0, 1, 0));
        EXPECT_FALSE(rayHitsImage({400, 300}, mapper, ray, 0.0));
        EXPECT_TRUE(rayHitsImage({400, 300}, mapper, ray, 2.0));
        EXPECT_FALSE(rayHitsImage({400, 300}, mapper, ray, 0.5));
    }
}

TEST(ImageOverlaps, MeasureIsWrittenEvenWhenFarApart)
{
    Rig rig;
    rig.add(400, 300, 10, 5, 0, 50);
    rig.add(400, 300, 10, 5, 0, 50);
    rig.add(400, 300, 190, 0, 0, 50);
    double measure = 0.0;
    EXPECT_TRUE(imagesOverlap(*rig.images[0], *rig.images[1], 2, 0.0, measure));
    EXPECT_NEAR(measure, 1.0, 1e-7);
    EXPECT_FALSE(imagesOverlap(*rig.images[0], *rig.images[2], 2, 0.0, measure));
    const double diagonal = 2 * std::atan(250.0 / (200.0 / std::tan(25 * degToRad)));
    EXPECT_NEAR(measure, 1.0 - (175 * degToRad) / diagonal, 5e-3); // centre rays half a pixel off
    EXPECT_FALSE(imageOverlapsAny(*rig.images[0], {}, 2, 0.0));
}

TEST(ImageOverlaps, SamplesPairTheSameDirectionInBothImages)
{
    Rig rig;
    ImageEntry& first = rig.add(80, 60, 0, 0, 0, 60);
    ImageEntry& second = rig.add(80, 60, 25, 5, 3, 60);
    fillByDirection(first);
    fillByDirection(second);
    std::vector<OverlapSample> samples;
    int count = -1;
    engineSrand(11);
    const int candidates = sampleOverlapCorrespondences(second, first, samples, count, 200, 0.5);
    ASSERT_GT(candidates, 1000);
    EXPECT_EQ(count, 200);
    ASSERT_EQ(samples.size(), 200u);
    for (const OverlapSample& s : samples) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(s.colourFirst[c], s.colourSecond[c], 2.5 / 255);
        EXPECT_EQ(s.colourFirst[3], 1.0f);
        EXPECT_GE(s.radiusFirst, 0.0);
        EXPECT_LE(s.radiusFirst, 1.0);
        EXPECT_EQ(s.firstIsFloat, 0);
    }
    // The same seed draws the same samples.
    std::vector<OverlapSample> again;
    engineSrand(11);
    sampleOverlapCorrespondences(second, first, again, count, 200, 0.5);
    ASSERT_EQ(again.size(), samples.size());
    for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(again[i].radiusFirst, samples[i].radiusFirst);

    // A fraction above 1 and a count beyond the candidates once drew forever: each candidate is
    // drawn once, so the count stops at the number of candidates.
    sampleOverlapCorrespondences(second, first, samples, count, 1000000, 3.0);
    EXPECT_EQ(count, candidates);
    std::size_t distinct = 0;
    for (const OverlapSample& s : samples)
        distinct += s.radiusFirst >= 0.0 ? 1 : 0;
    EXPECT_EQ(distinct, samples.size());
}

TEST(ImageOverlaps, FewerThanFourCandidatesGiveNoSamples)
{
    struct Case
    {
        int width;
        int expectedCount;
    } cases[] = {{3, 0}, {4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Rig rig;
        ImageEntry& first = rig.add(c.width, 1, 0, 0, 0, 1);
        ImageEntry& second = rig.add(c.width, 1, 0, 0, 0, 1);
        fillByDirection(first);
        fillByDirection(second);
        std::vector<OverlapSample> samples;
        int count = -1;
        const int candidates = sampleOverlapCorrespondences(second, first, samples, count, 10, 0.5);
        EXPECT_EQ(candidates, c.expectedCount == 0 ? 0 : c.width);
        EXPECT_EQ(count, c.expectedCount);
    }
}

TEST(ImageOverlaps, FisheyeSamplesStayInsideTheImageCircle)
{
    Rig rig;
    ImageEntry& first = rig.add(400, 300, 0, 0, 0, 60);
    ImageEntry& second = rig.add(400, 300, 0, 0, 0, 60);
    first.params.circleCentreX = 0.5;
    first.params.circleCentreY = 0.5;
    first.params.circleRadius = 1.0;
    fillByDirection(first);
    fillByDirection(second);
    std::vector<OverlapSample> samples;
    int count = 0;
    const int candidates = sampleOverlapCorrespondences(second, first, samples, count, 10, 1.0);
    // 144 pixels from (200, 150): the disc holds about pi 144^2 pixels.
    EXPECT_NEAR(candidates, pi * 144 * 144, 0.01 * pi * 144 * 144);
    for (const OverlapSample& s : samples)
        EXPECT_LE(s.radiusFirst * 250.0, 144.0 + 1e-9);
}

// A block of a pair's candidates taken and freed for every pair went back to the system and was
// faulted in again for the next one, which doubled the time the exposure stage spent drawing at
// 200 views: the drawing allocates about once a pair (its samples), not for every pair's
// candidates. A grid of 4 x 6 views, each overlapping its neighbours.
TEST(ImageOverlaps, DrawingSamplesTakesTheCandidatesBlockOnceNotForEveryPair)
{
#ifndef NORV_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "the sanitizer's own operator new is in place";
#else
    Rig rig;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 6; ++c) fillByDirection(rig.add(64, 48, c * 20.0 - 50.0, r * 16.0 - 24.0, 0.0, 36.0));
    std::vector<ImagePairIndex> pairs;
    findOverlappingPairs(rig.images, pairs);
    ASSERT_GE(pairs.size(), 30u);
    long long allocations = 0;
    allocationCounter = &allocations;
    const std::vector<QMRegistration::ExposureSample> samples = drawExposureSamples(rig.images, pairs, 100, 0.2, 10000);
    allocationCounter = nullptr;
    EXPECT_GT(samples.size(), 20 * pairs.size());
    EXPECT_LE(allocations, static_cast<long long>(pairs.size()) + 40) << pairs.size() << " pairs";
#endif
}

// The reduced copies of the exposure stage are made on the pool: the same copies and the same
// reference on any number of workers, and the callbacks still see the images in order. Five
// images of different sizes, each a level with a fine texture; the third (level 131) lies
// closest to mid grey, ahead of the fifth (124).
TEST(ImageOverlaps, ReducedCopiesAreTheSameOnAnyPoolAndPickTheImageNearestMidGrey)
{
    const int levels[5] = {40, 90, 131, 200, 124};
    const int sizes[5][2] = {{97, 61}, {120, 80}, {64, 64}, {151, 99}, {80, 120}};
    const auto run = [&](int workers, std::vector<int>& calls) {
        Rig rig;
        for (int i = 0; i < 5; ++i) {
            ImageEntry& e = rig.add(sizes[i][0], sizes[i][1], 0, 0, 0, 40);
            PanoImage& image = *e.workingImage;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    std::uint8_t* p = image.rowPointer(y) + 4 * x;
                    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(levels[i] + (x * 7 + y * 3) % 9 - 4);
                    p[3] = 0;
                }
        }
        ThreadPool pool;
        pool.start(workers, 0);
        setImageOperationPool(&pool);
        std::vector<std::unique_ptr<PanoImage>> saved;
        const int reference = swapInReducedCopies(
            rig.images, 0.37, nullptr, saved, [&](int i) { calls.push_back(i); },
            [&](int i) { calls.push_back(100 + i); });
        setImageOperationPool(nullptr);
        pool.stop();
        EXPECT_EQ(saved.size(), 5u);
        std::vector<std::vector<std::uint8_t>> copies;
        for (const ImageEntry* e : rig.images) {
            const PanoImage& c = *e->thumbnail;
            std::vector<std::uint8_t> bytes;
            for (int y = 0; y < c.height(); ++y)
                bytes.insert(bytes.end(), c.rowPointer(y), c.rowPointer(y) + 4 * c.width());
            copies.push_back(std::move(bytes));
        }
        return std::pair{reference, copies};
    };
    std::vector<int> calls;
    const auto one = run(1, calls);
    EXPECT_EQ(one.first, 2);
    EXPECT_EQ(calls, (std::vector<int>{0, 100, 1, 101, 2, 102, 3, 103, 4, 104}));
    for (int workers : {2, 7}) {
        SCOPED_TRACE(workers);
        std::vector<int> again;
        EXPECT_EQ(run(workers, again), one);
    }
}

// A robotic head's spherical rig: rows of views from nadir to zenith, each row all the way round
// with fewer views nearer the poles, neighbours overlapping by about half. Four times the views
// (twice the rows) make the search compare and map pairs about four times as often, not sixteen
// times as comparing every pair does; the pairs come in increasing order.
TEST(ImageOverlaps, SearchGrowsWithTheViewsNotTheirPairs)
{
    const auto search = [](int rows, OverlapSearchWork& work, int& views) {
        Rig rig;
        const double step = 180.0 / rows, hfov = step / 0.55;
        for (int r = 0; r < rows; ++r) {
            const double pitch = -90.0 + (r + 0.5) * step;
            const int cols = std::max(1, int(std::lround(360.0 * std::cos(pitch * degToRad) / step)));
            for (int c = 0; c < cols; ++c) rig.add(8, 6, c * 360.0 / cols - 180.0, pitch, 0.3, hfov);
        }
        views = int(rig.images.size());
        std::vector<ImagePairIndex> pairs;
        findOverlappingPairs(rig.images, pairs, &work);
        return pairs;
    };
    OverlapSearchWork small, large;
    int n = 0, m = 0;
    const std::vector<ImagePairIndex> pairs = search(16, small, n);
    search(32, large, m);
    const double nLogN = m * std::log(m) / (n * std::log(n));
    std::printf("%d views: %lld centres compared, %lld pairs mapped; %d views: %lld, %lld (n log n grows %.2fx)\n",
                n, small.centresCompared, small.pairsMapped, m, large.centresCompared, large.pairsMapped, nLogN);
    EXPECT_LT(double(large.centresCompared) / double(small.centresCompared), nLogN);
    EXPECT_LT(double(large.pairsMapped) / double(small.pairsMapped), nLogN);
    ASSERT_GT(pairs.size(), std::size_t(n));
    for (std::size_t k = 1; k < pairs.size(); ++k) {
        const ImagePairIndex& a = pairs[k - 1];
        const ImagePairIndex& b = pairs[k];
        EXPECT_TRUE(a.first < b.first || (a.first == b.first && a.second < b.second));
    }
}

// The blend plan asks imagesOverlap only of the candidates: every pair it finds overlapping, with
// the plan's margin, must be among them, a wide view that the angle cannot bound beside every
// other, while the candidates of a sphere of views grow with the views, not with their pairs.
TEST(ImageOverlaps, CandidatesHoldEveryOverlappingPairAndGrowWithTheViews)
{
    const auto sphere = [](Rig& rig, int rows) {
        const double step = 180.0 / rows, hfov = step / 0.55;
        for (int r = 0; r < rows; ++r) {
            const double pitch = -90.0 + (r + 0.5) * step;
            const int cols = std::max(1, int(std::lround(360.0 * std::cos(pitch * degToRad) / step)));
            for (int c = 0; c < cols; ++c) rig.add(8, 6, c * 360.0 / cols - 180.0, pitch, 0.3, hfov);
        }
    };
    const auto count = [](const std::vector<std::vector<int>>& lists) {
        long long total = 0;
        for (const auto& l : lists) total += static_cast<long long>(l.size());
        return total;
    };
    Rig rig;
    sphere(rig, 10);
    rig.add(8, 6, 30.0, 10.0, 0.0, 170.0); // wider than the cubes reach
    const int n = int(rig.images.size());
    const std::vector<std::vector<int>> near = overlapCandidates(rig.images);
    ASSERT_EQ(near.size(), std::size_t(n));
    EXPECT_EQ(near[std::size_t(n - 2)], std::vector<int>{n - 1});
    int overlapping = 0;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b) {
            double measure = 0.0;
            if (!imagesOverlap(*rig.images[std::size_t(a)], *rig.images[std::size_t(b)], 2, 2.0, measure)) continue;
            ++overlapping;
            const std::vector<int>& l = near[std::size_t(a)];
            EXPECT_TRUE(std::binary_search(l.begin(), l.end(), b)) << a << " " << b;
        }
    EXPECT_GT(overlapping, n);
    Rig small, large;
    sphere(small, 16);
    sphere(large, 32);
    const double views = double(large.images.size()) / double(small.images.size());
    const double grown = double(count(overlapCandidates(large.images))) / double(count(overlapCandidates(small.images)));
    EXPECT_LT(grown, 1.5 * views);
}

} // namespace
} // namespace norv
