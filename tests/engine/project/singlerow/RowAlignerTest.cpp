#include "engine/project/singlerow/RowAligner.h"

#include "engine/host/HostCallbacks.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/project/singlerow/WarpMap.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/singlerow/RowFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace norv::singlerow {
namespace {

using test::focalMillimetres;
using test::pinholeView;

constexpr double degree = std::numbers::pi / 180;

// Scripted answers to cancel checks and questions; the previous callbacks come back at the end.
struct ScriptedHost
{
    ScriptedHost()
    {
        previous = hostCallbacks;
        table = *previous;
        table.isCancelled = [] { return cancelNow; };
        table.askYesNo = [](const char16_t*, const char16_t*) {
            ++questions;
            return answer;
        };
        hostCallbacks = &table;
        cancelNow = false;
        questions = 0;
        answer = hostButtonYes;
    }
    ~ScriptedHost() { hostCallbacks = previous; }

    static inline bool cancelNow = false;
    static inline int questions = 0;
    static inline int answer = 0;
    HostCallbacks* previous;
    HostCallbacks table;
};

// A row of views of the fixture texture, `step` radians of yaw apart, in entries whose working
// images have a source cache written to `dir` (the focal search bends and restores them).
struct Row
{
    Row(int count, int w, int h, double f, double step, const ScratchFolder& dir, std::uint32_t seed = 1)
    {
        for (int i = 0; i < count; ++i) {
            auto* entry = new ImageEntry;
            entry->workingImage = pinholeView(w, h, f, i * step, seed + (step == 0 ? std::uint32_t(i) * 101u : 0u));
            PanoImage& image = *entry->workingImage;
            const std::string path = dir.file("src" + std::to_string(i) + ".bmp");
            saveBmp(&image, path, true);
            image.files.sourceCache.path = utf8ToWide(path);
            image.files.sourceCache.isSourceFile = false;
            image.files.sourceCache.width = w;
            image.files.sourceCache.height = h;
            insertImageEntry(images, entry, i);
        }
    }
    ~Row() { releaseImageList(images); }
    PanoImage& image(int i) { return *images[std::size_t(i)]->workingImage; }

    std::vector<ImageEntry*> images;
};

struct AlignerTest : ::testing::Test
{
    AlignerTest()
    {
        settings.sensorWidth = 36;
        settings.sensorHeight = 24;
        settings.horizon = 0.5;
        settings.spherical = false;
        aligner.configure(false, &settings, false, false);
        aligner.limits = OverlapLimits{}; // 10 %, 85 %, 10 %, whatever the program options say
    }
    ScriptedHost host;
    ScratchFolder dir;
    PanoramaSettings settings;
    SingleRowAlign aligner;
};

// Views bent with their true focal length overlap on the cylinder by the bent width less f times
// the yaw step.
TEST_F(AlignerTest, FindsTheOverlapOfBentViews)
{
    const int w = 320, h = 240;
    const double f = 300;
    settings.focalLength = focalMillimetres(f, w, h);
    for (const double step : {20 * degree, 35 * degree}) {
        SCOPED_TRACE(step / degree);
        Row row(3, w, h, f, step, dir);
        ASSERT_TRUE(aligner.align(row.images, false, false, false));
        WarpMap map;
        map.buildRegular(w, h, 36, 24, settings.focalLength, 0.5, 0, false);
        const double expected = map.warpedWidth() - f * step;
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(row.image(i).width(), map.warpedWidth());
            EXPECT_NEAR(row.image(i).placement.overlap, expected, 1.5) << i;
            EXPECT_EQ(row.image(i).placement.verticalShift, 0) << i;
            EXPECT_TRUE(row.image(i).placement.overlapPending);
            EXPECT_TRUE(row.image(i).placement.warped);
        }
        // The outline lies inside the bent image, P1 right of P0 and P3 below it.
        const Quad& quad = row.image(0).placement.quad;
        EXPECT_GT(quad[1].x, quad[0].x);
        EXPECT_GT(quad[3].y, quad[0].y);
        EXPECT_LE(quad[2].x, map.warpedWidth());
    }
}

// 16-bit working images bend and match as their 8-bit forms do.
TEST_F(AlignerTest, SixteenBitImagesGiveTheSameOverlap)
{
    const int w = 320, h = 240;
    const double f = 300, step = 30 * degree;
    settings.focalLength = focalMillimetres(f, w, h);
    auto a8 = pinholeView(w, h, f, 0), b8 = pinholeView(w, h, f, step);
    PanoImage a16(*a8, PixelType::Rgba16, nullptr), b16(*b8, PixelType::Rgba16, nullptr);
    for (PanoImage* image : {a8.get(), b8.get(), &a16, &b16})
        aligner.warpImage(*image, settings.focalLength, 0, 0, 0, true, false, {});
    ASSERT_EQ(a16.pixelType(), PixelType::Rgba16);
    ASSERT_TRUE(aligner.findOverlap(*a8, *b8, false));
    ASSERT_TRUE(aligner.findOverlap(a16, b16, false));
    EXPECT_EQ(b16.placement.overlap, b8->placement.overlap);
    EXPECT_EQ(b16.placement.verticalShift, b8->placement.verticalShift);
    EXPECT_EQ(a16.placement.quad[2], a8->placement.quad[2]);

    // Half-float pixels are sampled as half floats (no 16-bit correction on their bits).
    auto raw = pinholeView(w, h, f, 0);
    PanoImage half(*raw, PixelType::RgbaHalf, nullptr);
    aligner.warpImage(half, settings.focalLength, 0, 0, 0, true, false, {});
    PanoImage back(half, PixelType::Rgba8, nullptr);
    const std::uint8_t* centre = back.rowPointer(h / 2) + 4 * (half.width() / 2);
    const std::uint8_t* expected = a8->rowPointer(h / 2) + 4 * (a8->width() / 2);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], expected[c], 2) << c;
}

// A pair of bent views whose right one is cut lower (its horizon 6 rows further down) and
// shorter gives the vertical shift back beside the overlap.
TEST_F(AlignerTest, FindsVerticalShiftOfImagesOfDifferentHeights)
{
    const int w = 320, h = 240;
    const double f = 300, step = 25 * degree;
    settings.focalLength = focalMillimetres(f, w, h);
    auto a = pinholeView(w, h, f, 0);
    auto tall = pinholeView(w, h + 12, f, step);
    aligner.warpImage(*a, settings.focalLength, 0, 0, 0, true, false, {});
    // The same focal length in pixels for the taller view.
    aligner.warpImage(*tall, focalMillimetres(f, w, h + 12), 0, 0, 0, true, false, {});
    auto b = tall->croppedCopy(IntRect{0, 0, tall->width() - 1, h - 9});
    ASSERT_TRUE(b);
    ASSERT_EQ(b->height(), h - 8);
    ASSERT_TRUE(aligner.findOverlap(*a, *b, true));
    EXPECT_NEAR(b->placement.overlap, a->width() - f * step, 1.5);
    EXPECT_NEAR(b->placement.verticalShift, -6, 1);
    EXPECT_TRUE(b->placement.overlapPending);
}

TEST_F(AlignerTest, SingleImagesAndFlatDocumentsAreNotBent)
{
    std::vector<ImageEntry*> none;
    EXPECT_TRUE(aligner.align(none, false, false, false));
    Row one(1, 64, 48, 60, 0, dir);
    one.image(0).placement.quad[2] = {};
    ASSERT_TRUE(aligner.align(one.images, false, false, false));
    EXPECT_FALSE(one.image(0).placement.warped);
    EXPECT_EQ(one.image(0).placement.quad[2], (QuadPoint{64, 48}));
    // A replaced image alone is bent.
    settings.focalLength = 20;
    ASSERT_TRUE(aligner.align(one.images, true, false, false));
    EXPECT_TRUE(one.image(0).placement.warped);

    Row two(2, 64, 48, 60, 20 * degree, dir);
    aligner.lens.flatDocument = true;
    ASSERT_TRUE(aligner.align(two.images, false, false, false));
    EXPECT_FALSE(two.image(1).placement.warped);
    EXPECT_EQ(two.image(1).width(), 64);
}

// Whatever the focal length, the bend ends with finite outlines and a usable image.
TEST_F(AlignerTest, DegenerateFocalLengthsStillGiveUsableImages)
{
    for (const double focal : {0.0, std::nan(""), -3.0, 1e-9, 1e9}) {
        SCOPED_TRACE(focal);
        Row row(2, 80, 60, 70, 20 * degree, dir);
        settings.focalLength = focal;
        ASSERT_TRUE(aligner.align(row.images, false, false, false));
        for (int i = 0; i < 2; ++i) {
            EXPECT_GT(row.image(i).width(), 0);
            for (const QuadPoint& p : row.image(i).placement.quad) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            EXPECT_GE(row.image(i).placement.overlap, 0);
        }
    }
}

TEST_F(AlignerTest, CancelStopsTheRun)
{
    Row row(3, 64, 48, 60, 20 * degree, dir);
    settings.focalLength = 20;
    ScriptedHost::cancelNow = true;
    EXPECT_FALSE(aligner.align(row.images, false, false, false));
    EXPECT_FALSE(row.image(0).placement.warped);
    EXPECT_EQ(row.image(1).placement.overlap, 0);
}

// The focal search recovers the focal length the views were made with and leaves the images
// unbent, with their overlaps; the keypoint estimate recovers it more closely.
TEST_F(AlignerTest, FocalSearchRecoversTheFocalLength)
{
    const int w = 320, h = 240;
    const double f = 260;
    Row row(3, w, h, f, 30 * degree, dir);
    settings.focalMode = 0;
    settings.focalLength = 0;
    ASSERT_TRUE(aligner.OldSingleRowAlign::estimateFocalLength(row.images, 0, 2, false, false));
    const double truth = focalMillimetres(f, w, h);
    EXPECT_NEAR(settings.focalLength, truth, 0.03 * truth);
    EXPECT_EQ(settings.focalMode, 2);
    EXPECT_EQ(settings.savedFocalMode, 0);
    EXPECT_EQ(aligner.coarseEvaluationCount, 97); // 31 down from 40 mm, 66 up
    EXPECT_EQ(ScriptedHost::questions, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(row.image(i).placement.warped);
        EXPECT_EQ(row.image(i).width(), w);
    }
    EXPECT_GT(row.image(2).placement.overlap, 0); // the middle pair was taken

    // The aligner's own estimate matches keypoints across the row and registers them: within
    // 1 %, without a single overlap-search evaluation, the images left unbent.
    settings.focalMode = 0;
    settings.focalLength = 0;
    ASSERT_TRUE(aligner.estimateFocalLength(row.images, 0, 2, false, false));
    EXPECT_NEAR(settings.focalLength, truth, 0.01 * truth);
    EXPECT_EQ(settings.focalMode, 0); // the overlap search would have fixed it (2)
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(row.image(i).placement.warped);
    // Images of different sizes cannot share one registration: the overlap search runs instead.
    Row mixed(3, 64, 48, 60, 20 * degree, dir);
    mixed.images[2]->workingImage = std::make_unique<PanoImage>(*mixed.images[2]->workingImage->scaledCopy(
        32, 24, {}, nullptr, mixed.images[2]->workingImage->pixelType()));
    settings.focalMode = 0;
    ASSERT_TRUE(aligner.estimateFocalLength(mixed.images, 0, 2, false, false));
    EXPECT_EQ(settings.focalMode, 2);
}

TEST_F(AlignerTest, FocalSearchLimitsAndFixedFocalLength)
{
    Row row(2, 64, 48, 60, 20 * degree, dir);
    settings.focalMode = 2;
    settings.configuredFocalLength = 33;
    ASSERT_TRUE(aligner.estimateFocalLength(row.images, 0, 1, false, false));
    EXPECT_EQ(settings.focalLength, 33);
    EXPECT_FALSE(row.image(0).placement.warped);

    // A cylinder with the horizon at 0.2 cannot go below 19 mm; a configured value above
    // 280 mm is lowered to 280 before the search.
    settings.focalMode = 1;
    settings.focalPercent = 0;
    settings.horizon = 0.2;
    settings.configuredFocalLength = 400;
    row.image(1).placement.overlap = 0;
    EXPECT_FALSE(aligner.searchFocalLength(row.images, 0)); // no overlap: nothing measured
    EXPECT_EQ(settings.configuredFocalLength, 280);
    settings.focalMode = 0;
    aligner.searchFocalLength(row.images, 5);
    EXPECT_FALSE(aligner.searchFocalLength(row.images, 5));
    row.image(1).placement.overlap = 0;
    aligner.searchFocalLength(row.images, 0);
    EXPECT_EQ(aligner.minFocal, 19);
}

// A reduced overlap of one pixel measures nothing: the project keeps its focal length and mode
// rather than taking -1.
TEST_F(AlignerTest, FocalSearchWithoutMeasurementStoresNothing)
{
    Row row(2, 64, 48, 60, 20 * degree, dir);
    settings.focalMode = 0;
    settings.focalLength = 27;
    row.image(1).placement.overlap = 1;
    EXPECT_TRUE(aligner.searchFocalLength(row.images, 0));
    EXPECT_LT(aligner.bestFocal, 0);
    EXPECT_EQ(settings.focalLength, 27);
    EXPECT_EQ(settings.focalMode, 0);
}

// Unrelated neighbours overlap by little: the user is asked, and No keeps the focal length.
TEST_F(AlignerTest, SmallOverlapsAskBeforeSearching)
{
    Row row(2, 160, 120, 150, 0, dir, 5); // different seeds: nothing in common
    settings.focalMode = 0;
    settings.focalLength = 31;
    aligner.limits.minOverlap = 5;
    ScriptedHost::answer = 0;
    ASSERT_TRUE(aligner.estimateFocalLength(row.images, 0, 1, false, false));
    const double ratio = double(row.image(1).placement.overlap) / 160;
    if (ratio < 0.18) {
        EXPECT_EQ(ScriptedHost::questions, 1);
        EXPECT_EQ(settings.focalLength, 31);
    }
    EXPECT_TRUE(std::isfinite(settings.focalLength));
    EXPECT_GT(settings.focalLength, 0);
}

} // namespace
} // namespace norv::singlerow

namespace norv::singlerow {
namespace {

TEST(FeatureEstimate, WindowLensModelAndAngles)
{
    int first = 0, last = 6;
    featureWindow(first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 5);
    first = 0, last = 2;
    featureWindow(first, last);
    EXPECT_EQ(last, 2);

    struct Range
    {
        int mode, percent;
        double focal, lower, upper;
    } ranges[] = {{0, 30, 50, 8, -1}, {1, 30, 50, 35, 65}, {1, 0, 50, 50, 50}, {1, 30, 5, 10, 13},
                  {2, 30, 50, 50, 50}, {2, 0, 5000, 1000, 1000}};
    for (const Range& r : ranges) {
        double focal = r.focal, lower = 0, upper = 0;
        featureFocalRange(r.mode, r.percent, focal, lower, upper);
        EXPECT_DOUBLE_EQ(lower, r.lower) << r.mode << " " << r.focal;
        EXPECT_DOUBLE_EQ(upper, r.upper) << r.mode << " " << r.focal;
    }

    EXPECT_EQ(lensModelForBarrelMode(128), 1);
    EXPECT_EQ(lensModelForBarrelMode(1), 1);
    EXPECT_EQ(lensModelForBarrelMode(2), 2);
    EXPECT_EQ(lensModelForBarrelMode(3), 0);

    double yaw = 10, pitch = -100, roll = 5;
    normaliseAngles(yaw, pitch, roll);
    EXPECT_DOUBLE_EQ(pitch, -80);
    EXPECT_DOUBLE_EQ(yaw, 190);
    EXPECT_DOUBLE_EQ(roll, 185);
    yaw = -30, pitch = 300, roll = 720;
    normaliseAngles(yaw, pitch, roll);
    EXPECT_DOUBLE_EQ(pitch, -60);
    EXPECT_DOUBLE_EQ(yaw, 330);
    EXPECT_DOUBLE_EQ(roll, 0);
}

// A degenerate optimisation (field of view 0, 180 or more, or NaN) gives no focal length rather
// than an infinite or negative one.
TEST(FeatureEstimate, FocalFromFieldOfViewRefusesDegenerateSolutions)
{
    double focal = 33;
    ASSERT_TRUE(focalFromFieldOfView(90, 3600, 100, focal));
    EXPECT_NEAR(focal, 18, 1e-9); // half width / tan(45°) in mm
    for (const double h : {0.0, -5.0, 180.0, 200.0, std::nan("")}) {
        double kept = 33;
        EXPECT_FALSE(focalFromFieldOfView(h, 3600, 100, kept)) << h;
        EXPECT_EQ(kept, 33);
    }
    double kept = 33;
    EXPECT_FALSE(focalFromFieldOfView(60, 3600, 0, kept));
    EXPECT_FALSE(focalFromFieldOfView(60, 0, 10, kept));
    EXPECT_EQ(kept, 33);
}

TEST(FeatureEstimate, FixedFocalLengthNeedsNoEstimate)
{
    PanoramaSettings settings;
    SingleRowAlign aligner;
    aligner.configure(true, &settings, false, false);
    settings.focalMode = 1;
    settings.focalPercent = 0;
    settings.configuredFocalLength = 24;
    std::vector<ImageEntry*> none;
    EXPECT_TRUE(aligner.estimateFocalLength(none, 0, -1, false, false));
    EXPECT_EQ(settings.focalLength, 24);
    aligner.configure(true, &settings, false, true); // overlap search skipped: nothing to do
    settings.configuredFocalLength = 50;
    EXPECT_TRUE(aligner.estimateFocalLength(none, 0, -1, false, false));
    EXPECT_EQ(settings.focalLength, 24);
}

// The photometric samples are thinned by 2 or 4 (never more) while they exceed the limit, and
// number of images + 7 of them are too few for a model.
TEST(FeatureEstimate, PhotometricSamplesThinAndNeedMoreThanImagesPlusSeven)
{
    struct Case
    {
        std::vector<int> counts;
        int step;
        long long total;
    } cases[] = {{{100, 100}, 1, 200},
                 {{100, 100, 100}, 2, 150},
                 {{101, 100}, 2, 101},
                 {{900, 900}, 4, 450},
                 {{7, 0, 3}, 1, 10}};
    for (const Case& c : cases) {
        long long total = 0;
        EXPECT_EQ(exposureSampleStep(c.counts, 200, total), c.step);
        EXPECT_EQ(total, c.total);
    }
    EXPECT_FALSE(enoughPhotometricSamples(3 + 7, 3));
    EXPECT_TRUE(enoughPhotometricSamples(3 + 8, 3));
    EXPECT_FALSE(enoughPhotometricSamples(0, 0 + 0));
}

// The project's lens slots: falloff mode, strength and shape, barrel mode and amount (kept in
// -100..100), and the two keep flags.
TEST(FeatureEstimate, LensOptionsComeFromTheProjectsLensSlots)
{
    PanoramaSettings settings;
    settings.s1 = 1, settings.s2 = 0.4, settings.s3 = 0.25, settings.s5 = 128, settings.s6 = 400;
    settings.fixedLens = true;
    settings.fixedVignetting = false;
    const LensOptions lens = LensOptions::fromSettings(settings);
    EXPECT_EQ(lens.falloffMode, 1);
    EXPECT_EQ(lens.falloffStrength, 0.4);
    EXPECT_EQ(lens.falloffShape, 0.25);
    EXPECT_EQ(lens.barrelMode, 128);
    EXPECT_EQ(lens.barrelDistortion, 100);
    EXPECT_TRUE(lens.keepDistortion);
    EXPECT_FALSE(lens.keepVignetting);
}

} // namespace
} // namespace norv::singlerow
