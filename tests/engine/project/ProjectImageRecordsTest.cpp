#include "engine/project/ProjectImageRecords.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/image/BitMask.h"
#include "engine/matching/ImagePair.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/ImageEntry.h"

#include <gtest/gtest.h>

namespace norv {
namespace {

TEST(ProjectImageRecords, GeometryAndLensModelRoundTrip)
{
    ImageEntry entry;
    entry.params.hfov = 65.0;
    entry.params.yaw = 30.0;
    entry.params.pitch = -20.0;
    entry.params.roll = 2.0;
    entry.params.vx = 0.25;
    entry.params.reserved2 = 7.0;
    entry.params.distortion = std::make_unique<QMRegistration::ImageDistortion>();
    entry.params.distortion->a = 0.01;
    entry.params.distortion->shiftLandscape[1] = -1.5;
    entry.params.distortion->lensMode = 3;
    entry.group = 4;

    const ProjectImageGeometry record = geometryRecord(entry, true);
    ImageEntry back;
    applyGeometry(record, true, 1, false, back);
    EXPECT_EQ(back.params.hfov, 65.0);
    EXPECT_NEAR(back.params.yaw, 30.0, 1e-9);
    EXPECT_NEAR(back.params.pitch, -20.0, 1e-9);
    EXPECT_NEAR(back.params.roll, 2.0, 1e-9);
    EXPECT_EQ(back.params.vx, 0.25);
    EXPECT_EQ(back.params.reserved2, 7.0);
    ASSERT_TRUE(back.params.distortion);
    EXPECT_EQ(back.params.distortion->a, 0.01);
    EXPECT_EQ(back.params.distortion->shiftLandscape[1], -1.5);
    EXPECT_EQ(back.params.distortion->lensMode, 3);
    EXPECT_EQ(back.group, 4);

    // No lens type in the file (before version 19) or a foreign one: the settings' lens mode.
    for (int stored : {0, 9}) {
        ProjectImageGeometry old = record;
        old.distortion->lensType = stored;
        applyGeometry(old, false, 2, true, back);
        EXPECT_EQ(back.params.distortion->lensMode, 2);
        EXPECT_TRUE(back.params.distortion->oldModel);
    }
    // A pitch past the pole turns the view round.
    ProjectImageGeometry pole = record;
    pole.angles = {50.0, 10.0, 100.0, 0.0};
    applyGeometry(pole, true, 1, false, back);
    EXPECT_NEAR(back.params.pitch, 80.0, 1e-9);
    EXPECT_NEAR(back.params.yaw, 190.0, 1e-9);
}

TEST(ProjectImageRecords, ColourBlocksFoldOlderParameters)
{
    ColourCorrection c;
    c.exposure = 1.25f;
    c.brightness = 0.8f;
    c.userWhiteBalance[2] = 0.9f;
    c.blackPoint = 4;
    c.whitePoint = 250;
    const ProjectColourBlock block = colourRecord(c);
    const std::unique_ptr<ColourCorrection> same = colourCorrectionFrom(block, 48);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->exposure, 1.25f);
    EXPECT_EQ(same->brightness, 0.8f);
    EXPECT_EQ(same->userWhiteBalance[2], 0.9f);
    EXPECT_EQ(same->blackPoint, 4);
    EXPECT_EQ(same->whitePoint, 250);

    // Version 41 kept exposure and strength apart: brightness 1 x (0.5 x 2 + 1 - 0.5) = 1.5.
    ProjectColourBlock old;
    old.exposure = 2.0;
    old.correctionStrength = 0.5;
    old.brightness = 1.0;
    const std::unique_ptr<ColourCorrection> folded = colourCorrectionFrom(old, 41);
    ASSERT_TRUE(folded);
    EXPECT_FLOAT_EQ(folded->brightness, 1.5f);
    EXPECT_EQ(folded->exposure, 1.0f);
    EXPECT_EQ(folded->correctionStrength, 1.0f);
}

TEST(ProjectImageRecords, MasksKeepTheirBitsAndRefuseAWrongSize)
{
    BitMask mask(11, 3);
    mask.setBit(10, 2);
    mask.setBit(0, 0);
    const ProjectMask record = maskRecord(mask);
    const std::unique_ptr<BitMask> back = bitMaskFrom(record);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->bit(10, 2));
    EXPECT_TRUE(back->bit(0, 0));
    EXPECT_FALSE(back->bit(5, 1));
    ProjectMask wrong = record;
    wrong.width = 17;
    EXPECT_EQ(bitMaskFrom(wrong), nullptr);
}

// The pair's own reader and writer and the codec's record must describe the same bytes.
TEST(ProjectImageRecords, PairRecordsPassThroughThePairsOwnReader)
{
    ProjectPair record;
    record.visited = 1;
    record.a = 0;
    record.b = 2;
    record.sizes = {640, 480, 640, 480};
    record.insideCount = 1;
    record.points.resize(1);
    record.points[0].values = {10.0, 20.0, 30.0, 40.0, 0.0, 0.0, 0.5};
    record.points[0].weight = 0.75;
    record.initialCount = 3;
    ImagePair pair;
    ASSERT_TRUE(imagePairFrom(record, 3, pair));
    ProjectPair back;
    ASSERT_TRUE(pairRecordOf(pair, back));
    EXPECT_TRUE(back == record);
    ImagePair outside;
    EXPECT_FALSE(imagePairFrom(record, 2, outside)); // image 2 is not in a list of two
}

} // namespace
} // namespace norv
