/*
 * Pins the values that setQuality writes into an AlignmentPresets record for qualities -1 to 3:
 * working sizes, keypoint counts, search checks, match ratio and iteration budgets. The tests also
 * separate the fields a quality writes from those it leaves as they were, and check the return
 * value: true when an in-range quality differs from the stored one, false when it is the same or
 * out of range.
 */
#include "engine/matching/AlignmentPresets.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

struct QualityRow
{
    int quality;
    int hessianSize, cornerSize, cornerCount, perCell, minChecks, maxChecks, pointsPerPair;
    double matchRatio;
    int ransac, refine;
};

// Every quality's sizes and budgets, applied to a record that starts at another quality.
TEST(AlignmentPresets, EachQualitySetsItsSizesAndBudgets)
{
    const QualityRow rows[] = {
        {-1, 480, 500, 1000, 15, 120, 225, 12, 0.775, 1200, 650},
        {0, 540, 960, 1500, 25, 200, 480, 15, 0.74, 2000, 1000},
        {1, 600, 1280, 2560, 48, 200, 780, 30, 0.74, 2000, 1000},
        {2, 640, 1440, 3200, 48, 200, 960, 32, 0.74, 2000, 1000},
        {3, 680, 1600, 4000, 64, 200, 1440, 48, 0.74, 2000, 1000},
    };
    // Each start quality meets each target, 25 combinations, so a field that one quality fails to
    // write shows up as a value left over from the start.
    for (const QualityRow& row : rows)
        for (int from = -1; from <= 3; ++from) {
            SCOPED_TRACE(testing::Message() << "quality " << from << " -> " << row.quality);
            AlignmentPresets p;
            p.setQuality(from);
            p.refineMaxError = 0.5; // always reset, whatever the quality
            EXPECT_EQ(p.setQuality(row.quality), from != row.quality);
            EXPECT_EQ(p.quality, row.quality);
            EXPECT_EQ(p.hessianWorkingSize, row.hessianSize);
            EXPECT_EQ(p.cornerWorkingSize, row.cornerSize);
            EXPECT_EQ(p.cornerFeatureCount, row.cornerCount);
            EXPECT_EQ(p.keypointsPerCell, row.perCell);
            EXPECT_EQ(p.kdMinChecks, row.minChecks);
            EXPECT_EQ(p.kdMaxChecks, row.maxChecks);
            EXPECT_EQ(p.maxPointsPerPair, row.pointsPerPair);
            EXPECT_EQ(p.matchMaxRatio, row.matchRatio);
            EXPECT_EQ(p.ransacIterations, row.ransac);
            EXPECT_EQ(p.refineIterations, row.refine);
            EXPECT_EQ(p.gridDivisions, 8);
            EXPECT_EQ(p.refineMaxError, 0.015);
        }
}

TEST(AlignmentPresets, FastestQualityKeepsTheDetectorThresholdsAndCountsCornersByDetector)
{
    AlignmentPresets p;
    p.responseThreshold = 40.0;
    p.samplingStep = 2;
    p.edgeRatio = 2.9;
    // Quality -1 leaves these three detector fields as the caller set them, while quality 0 below
    // overwrites them.
    p.setQuality(-1);
    EXPECT_EQ(p.responseThreshold, 40.0);
    EXPECT_EQ(p.samplingStep, 2);
    EXPECT_EQ(p.edgeRatio, 2.9);
    p.setQuality(0);
    EXPECT_EQ(p.responseThreshold, 60.0);
    EXPECT_EQ(p.samplingStep, 1);
    EXPECT_EQ(p.edgeRatio, 2.87);

    AlignmentPresets corners;
    corners.detectorKind = 1;
    corners.setQuality(-1);
    // With detector kind 1 the quality -1 counts of 1000 and 15 from the table above grow by 1.4,
    // to 1400 and 21.
    EXPECT_EQ(corners.cornerFeatureCount, 1400);
    EXPECT_EQ(corners.keypointsPerCell, 21);
}

// A quality outside -1..3 is recorded but changes no size or budget (it must not become the
// nearest valid quality).
TEST(AlignmentPresets, QualityOutsideTheRangeChangesOnlyTheAlwaysSetFields)
{
    for (const int q : {4, -2, 100}) {
        SCOPED_TRACE(q);
        AlignmentPresets p;
        p.setQuality(0);
        const AlignmentPresets before = p;
        // The 5 makes the reset visible: quality 0 has already written 2000, so without it a field
        // left untouched would also pass the last check.
        p.ransacIterations = 5;
        EXPECT_FALSE(p.setQuality(q));
        EXPECT_EQ(p.quality, q);
        EXPECT_EQ(p.hessianWorkingSize, before.hessianWorkingSize);
        EXPECT_EQ(p.cornerFeatureCount, before.cornerFeatureCount);
        EXPECT_EQ(p.kdMaxChecks, before.kdMaxChecks);
        EXPECT_EQ(p.maxPointsPerPair, before.maxPointsPerPair);
        EXPECT_EQ(p.matchMaxRatio, before.matchMaxRatio);
        EXPECT_EQ(p.ransacIterations, 2000);
    }
}

} // namespace
} // namespace norv
