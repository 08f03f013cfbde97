#include "engine/geometry/ImageParams.h"
#include "engine/registration/FeatureRegistration.h"
#include "tests/engine/registration/SyntheticPanorama.h"

#include <gtest/gtest.h>

namespace norv::QMRegistration {
namespace {

using synthetic::Lens;
using synthetic::makePanorama;
using synthetic::Panorama;

std::vector<LensGroup> startLens(const Panorama& p, double guessFactor)
{
    std::vector<LensGroup> lenses(1);
    lenses[0].lensMode = p.lens.mode;
    lenses[0].focalPixels = p.focal() * guessFactor;
    lenses[0].minFocalPixels = p.focal() * 0.5;
    lenses[0].maxFocalPixels = p.focal() * 2.0;
    lenses[0].pixelsPerMm = std::hypot(p.width, p.height) / 43.27;
    return lenses;
}

// Ideal radius of the recovered and the true lens at a few image radii, relative difference.
double worstLensDifference(const Panorama& p)
{
    const ImageDistortion* d = p.params[0]->distortion.get();
    double worst = 0.0;
    for (double r : {100.0, 250.0, 400.0, 550.0}) {
        const int size[2] = {p.width, p.height};
        double x = p.width * 0.5 + r, y = p.height * 0.5, tx = r, ty = 0.0;
        if (d)
            d->undistortPixel(x, y, p.focal(), size);
        p.undistort(tx, ty);
        worst = std::max(worst, std::fabs((x - p.width * 0.5) - tx) / r);
    }
    return worst;
}

TEST(FeatureRegistration, BatchLimits)
{
    const int n[] = {2, 8, 14, 15, 40};
    const int coarse[] = {1, 2, 2, 5, 8}, fine[] = {1, 1, 1, 2, 3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(FeatureRegistration::batchLimit(n[i], false), coarse[i]) << n[i];
        EXPECT_EQ(FeatureRegistration::batchLimit(n[i], true), fine[i]) << n[i];
    }
}

// Views with known orientations, focal length and distortion, control points with 0.3 px of noise:
// the incremental alignment recovers them and reaches the noise floor (the RMS of the true
// cameras; a difference of two noisy points is about 0.6 px RMS). A single row of five views
// pins the focal length only weakly, so its limits are wider.
TEST(FeatureRegistration, RecoversSyntheticPanoramas)
{
    struct Case
    {
        int views;
        int rows;
        Lens lens;
        double rotationLimit; // degrees, worst pair
        double fovLimit;      // degrees
        double lensLimit;     // relative ideal-radius difference
    };
    Lens barrel;
    barrel.k[1] = 0.01;
    barrel.k[3] = -0.03;
    const Case cases[] = {{5, 1, Lens{}, 0.3, 0.4, 0.0},
                          // Twelve views fit their noise closely enough to move the lens by 0.3 %.
                          {12, 2, barrel, 0.05, 0.05, 4e-3},
                          {30, 3, barrel, 0.05, 0.05, 3e-3},
                          {50, 3, barrel, 0.05, 0.05, 3e-3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.views);
        auto p = makePanorama(c.views, 50.0, c.lens, 0.3, 30, 7 + unsigned(c.views), c.rows);
        const double floor = synthetic::truthRmsPixels(*p);
        std::vector<LensGroup> lenses = startLens(*p, 1.1);
        FeatureRegistration reg(p->images, lenses, nullptr, AlignmentPresets{});
        reg.alignIncrementally(p->set, ProgressSpan{}, {}, p->graph, true, false, false);
        const double rotation = synthetic::worstRelativeRotationError(*p);
        const double rmsPixels = p->set.rms * p->width * 0.015;
        const double fovError = std::fabs(p->params[0]->hfov - p->hfov);
        EXPECT_LT(rotation, c.rotationLimit);
        EXPECT_LT(fovError, c.fovLimit);
        EXPECT_LE(rmsPixels, floor * 1.001);
        if (c.lensLimit > 0.0) {
            EXPECT_LT(worstLensDifference(*p), c.lensLimit);
        }
        for (const ImagePair* pair : p->set.pairs)
            EXPECT_GT(pair->rmsResidual, 0.0);
        std::printf("%d views: worst relative rotation %.4f deg, hfov error %.4f deg, RMS %.3f px (truth %.3f px), "
                    "%d optimisations\n",
                    c.views, rotation, fovError, rmsPixels, floor, reg.optimisationCount);
    }
}

// Exact control points must give the exact cameras: the focal length is held only weakly by a
// rig of narrow views, and a fit that stops short of the minimum leaves it (and with it every
// relative rotation) off by a fraction of a percent although the points fit to a hundredth of
// a pixel.
TEST(FeatureRegistration, ExactPointsGiveTheExactCameras)
{
    Lens barrel;
    barrel.k[1] = 0.01;
    barrel.k[3] = -0.03;
    for (const Lens& lens : {Lens{}, barrel}) {
        auto p = makePanorama(8, 30.0, lens, 0.0, 30, 3, 2);
        std::vector<LensGroup> lenses = startLens(*p, 1.1);
        FeatureRegistration reg(p->images, lenses, nullptr, AlignmentPresets{});
        reg.alignIncrementally(p->set, ProgressSpan{}, {}, p->graph, true, false, false);
        EXPECT_LT(synthetic::worstRelativeRotationError(*p), 2e-4);
        EXPECT_LT(std::fabs(p->params[0]->hfov - p->hfov), 2e-4);
    }
}

TEST(FeatureRegistration, OnePairSetAlignsBothImages)
{
    auto p = makePanorama(2, 50.0, Lens{}, 0.0, 30, 5);
    ASSERT_EQ(p->set.pairCount(), 1);
    std::vector<LensGroup> lenses = startLens(*p, 1.0);
    FeatureRegistration reg(p->images, lenses, nullptr, AlignmentPresets{});
    reg.alignIncrementally(p->set, ProgressSpan{}, {}, p->graph, true, false, false);
    EXPECT_LT(synthetic::worstRelativeRotationError(*p), 0.01);
    EXPECT_LT(p->set.rms, 1e-3);
}

// A pair of wrong points makes the mean error jump: the batch is redone pair by pair and the
// pair, the weakest of its image's pairs, is deleted from the set and the graph; the good pairs
// stay.
TEST(FeatureRegistration, ErrorGrowthDropsABadPair)
{
    auto p = makePanorama(12, 50.0, Lens{}, 0.2, 30, 11, 2);
    const int pairsBefore = p->set.pairCount();
    // Swap the B positions of one pair between its points: same images, wrong correspondences.
    ImagePair* bad = nullptr;
    for (ImagePair* pair : p->set.pairs)
        if (pair->imageA == 7 && pair->imageB == 8)
            bad = pair;
    ASSERT_NE(bad, nullptr);
    for (std::size_t i = 0; i + 1 < bad->points.size(); i += 2)
        std::swap(bad->points[i].yB, bad->points[i + 1].yB);
    for (ControlPoint& c : bad->points)
        c.xB = p->width - 1 - c.xB;
    bad->matchedPointCount = 12;
    std::vector<LensGroup> lenses = startLens(*p, 1.05);
    FeatureRegistration reg(p->images, lenses, nullptr, AlignmentPresets{});
    // Without the check the pair stays and spoils the alignment.
    reg.alignIncrementally(p->set, ProgressSpan{}, {}, p->graph, false, false, false);
    EXPECT_EQ(p->set.pairCount(), pairsBefore);
    EXPECT_GT(synthetic::worstRelativeRotationError(*p), 0.5);
    reg.alignIncrementally(p->set, ProgressSpan{}, {}, p->graph, true, false, false);
    EXPECT_EQ(p->set.pairCount(), pairsBefore - 1);
    EXPECT_EQ(int(p->graph.pairs.size()), pairsBefore - 1);
    for (const ImagePair* pair : p->set.pairs)
        EXPECT_NE(pair, bad);
    EXPECT_LT(synthetic::worstRelativeRotationError(*p), 0.05);
}

TEST(FeatureRegistration, ComputeRms)
{
    ImagePair a, b, empty;
    a.points.resize(2);
    a.points[0].residual = 3.0;
    a.points[1].residual = 4.0;
    b.points.resize(1);
    b.points[0].residual = 0.0;
    ControlPointSet set;
    set.pairs = {&a, &b, &empty};
    computeRms(set);
    EXPECT_DOUBLE_EQ(a.rmsResidual, std::sqrt(12.5));
    EXPECT_EQ(empty.rmsResidual, 0.0);
    EXPECT_DOUBLE_EQ(set.rms, std::sqrt(25.0 / 3.0));
}

} // namespace
} // namespace norv::QMRegistration

namespace norv::QMRegistration {
namespace {

// A grid-shot panorama: the grid layout places the grid images near their cells and bounds them;
// the first batch takes every grid image, which keeps its grid orientation instead of being placed
// beside a neighbour; the roll flag comes back after the run.
TEST(FeatureRegistration, GridPlacementTakesEveryGridImageAtOnce)
{
    auto p = synthetic::makePanorama(6, 50.0, synthetic::Lens{}, 0.2, 30, 29);
    GridPlacement grid;
    grid.enabled = true;
    grid.firstImage = 0;
    grid.rows = 1;
    grid.columns = 6;
    int layouts = 0;
    grid.layoutImages = [&](double hfov, double vfov) {
        ++layouts;
        EXPECT_GT(hfov, vfov);
        grid.lowerBounds.clear();
        grid.upperBounds.clear();
        grid.boundFactors.clear();
        for (std::size_t i = 0; i < p->images.size(); ++i) {
            ImageParams& params = *p->params[i];
            params.yaw = p->yaw[i] + 0.5;
            params.pitch = p->pitch[i] - 0.5;
            params.roll = 0.0;
            for (double centre : {params.yaw, params.pitch, params.roll}) {
                grid.lowerBounds.push_back(centre - 5.0);
                grid.upperBounds.push_back(centre + 5.0);
                grid.boundFactors.push_back(-1.0);
            }
        }
    };
    std::vector<LensGroup> lenses = startLens(*p, 1.05);
    FeatureRegistration reg(p->images, lenses, &grid, AlignmentPresets{});
    const std::vector<ImagePair*> remaining(p->set.pairs.begin() + 1, p->set.pairs.end());
    const std::vector<int> chosen = reg.chooseNextImages(2, {0, 1}, remaining, 4);
    EXPECT_EQ(chosen, (std::vector<int>{2, 3, 4, 5}));
    reg.alignIncrementally(p->set, ProgressSpan{}, {}, p->graph, true, false, false);
    EXPECT_EQ(layouts, 1);
    EXPECT_EQ(reg.optimisationCount, 3); // start pair, one batch of all grid images, final run
    for (const RegistrationImage& image : p->images)
        EXPECT_EQ(image.optimiseFlags, 7);
    // Grid images lost their roll freedom until the final run; the relative poses still come out.
    EXPECT_LT(synthetic::worstRelativeRotationError(*p), 0.1);
}

} // namespace
} // namespace norv::QMRegistration

namespace norv::QMRegistration {
namespace {

// A batch that joins a large model moves only the images near it, the rest held: the alignment
// must still end at the minimum the fits of the whole model reach, with every point kept and
// outliers judged alike.
TEST(FeatureRegistration, BatchesFittedNearTheirPlaceEndAtTheWholeModelsMinimum)
{
    struct Run
    {
        std::unique_ptr<synthetic::Panorama> p;
        int localFits = 0;
    };
    const auto align = [](int reach) {
        Run run{synthetic::makePanorama(96, 30.0, synthetic::Lens{}, 0.3, 30, 11, 6), 0};
        std::vector<LensGroup> lenses = startLens(*run.p, 1.05);
        FeatureRegistration reg(run.p->images, lenses, nullptr, AlignmentPresets{});
        reg.batchReach = reach;
        reg.alignIncrementally(run.p->set, ProgressSpan{}, {}, run.p->graph, true, false, true);
        run.localFits = reg.localBatchFits;
        return run;
    };
    const Run whole = align(-1), near = align(2);
    EXPECT_EQ(whole.localFits, 0);
    EXPECT_GT(near.localFits, 3);
    ASSERT_EQ(near.p->set.pairCount(), whole.p->set.pairCount());
    EXPECT_NEAR(near.p->set.rms, whole.p->set.rms, 1e-9);
    EXPECT_NEAR(near.p->params[0]->hfov, whole.p->params[0]->hfov, 1e-7);
    // Each pair's relative turn, which the gauge the fits leave the whole rig in does not move.
    const auto turn = [](const Run& run, int image) {
        const ImageParams& v = *run.p->params[std::size_t(image)];
        return synthetic::Rotation3::fromDegrees(v.yaw, v.pitch, v.roll);
    };
    double worst = 0.0;
    for (const ImagePair* pair : whole.p->set.pairs)
        worst = std::max(worst, synthetic::Rotation3::relativeAngleDegrees(
                                    turn(near, pair->imageA), turn(near, pair->imageB), turn(whole, pair->imageA),
                                    turn(whole, pair->imageB)));
    EXPECT_LT(worst, 1e-5);
    EXPECT_LT(synthetic::worstRelativeRotationError(*near.p), 0.05);
}

} // namespace
} // namespace norv::QMRegistration
