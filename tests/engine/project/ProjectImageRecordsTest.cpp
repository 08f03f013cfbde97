/*
 * Checks the conversion between the engine's live objects and the plain records that the project
 * codec stores. Each test turns an object into its record and back and compares the fields, and
 * some then alter the record to stand for an older file or a wrong size. Hotspots also go through
 * the complete file bytes between the two conversions.
 */
#include "engine/project/ProjectImageRecords.h"

#include "engine/geometry/ImageDistortion.h"
#include "engine/image/BitMask.h"
#include "engine/matching/ImagePair.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/Hotspot.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/ProjectFile.h"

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
    // The lens mode 1 passed here differs from the stored 3, so the check for 3 below shows that
    // the file's value wins over the settings.
    applyGeometry(record, true, 1, false, back);
    EXPECT_EQ(back.params.hfov, 65.0);
    // The angles are compared with a tolerance, while the values around them must come back
    // exactly.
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
        // Only the lens type changes, so the fallback to mode 2 can come from nothing else. The
        // target still holds mode 3 from the first call, which has to be overwritten.
        ProjectImageGeometry old = record;
        old.distortion->lensType = stored;
        applyGeometry(old, false, 2, true, back);
        EXPECT_EQ(back.params.distortion->lensMode, 2);
        EXPECT_TRUE(back.params.distortion->oldModel);
    }
    // A pitch past the pole turns the view round.
    ProjectImageGeometry pole = record;
    // The order is field of view, yaw, pitch, roll. A pitch of 100 is 10 past the pole, so it
    // becomes 180 - 100 = 80 and the yaw goes from 10 to 10 + 180 = 190.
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
    // Version 48 keeps its values as they are; the folding tested below applies to the older
    // version 41.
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
    // Exposure and strength have gone into the brightness, so both must return to the neutral 1 or
    // they would be applied twice.
    EXPECT_EQ(folded->exposure, 1.0f);
    EXPECT_EQ(folded->correctionStrength, 1.0f);
}

TEST(ProjectImageRecords, MasksKeepTheirBitsAndRefuseAWrongSize)
{
    // Rows of 11 pixels take 2 bytes each, 6 in all. The bits set are the very first and the very
    // last pixel, where a wrong row length or bit order shows at once.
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
    // 17 pixels need 3 bytes a row, 9 in all, against the 6 present. A width of 16 would still fit
    // in 2 bytes and prove nothing.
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
    // The second argument is the number of images: with 3 the index 2 is the last valid one, and
    // the same record is refused below when the list has only 2.
    ASSERT_TRUE(imagePairFrom(record, 3, pair));
    ProjectPair back;
    ASSERT_TRUE(pairRecordOf(pair, back));
    EXPECT_TRUE(back == record);
    ImagePair outside;
    EXPECT_FALSE(imagePairFrom(record, 2, outside)); // image 2 is not in a list of two
}

TEST(ProjectImageRecords, HotspotsKeepTheirFieldsButNotTheirColours)
{
    Hotspot polygon;
    polygon.shape = HotspotShape::Polygon;
    polygon.outline = {{0.1, 0.1}, {0.4, 0.1}, {0.2, 0.3}};
    // This colour is set only to be lost: the record does not carry it, and the hotspot read back
    // has the fixed fill and border colours checked below.
    polygon.fillColour = 0x123456;
    polygon.tooltip = "Turm";
    polygon.url = "https://example.org";
    polygon.effect = 1;
    polygon.anchorX = 5;
    Hotspot animation;
    animation.shape = HotspotShape::Animation;
    animation.picturePath = u"frames/strip.png";
    animation.frameWidth = 64;
    animation.frameCount = 8;
    animation.loopDuration = 1.5;
    animation.hoverOnly = true;

    ProjectFileModel m;
    // Hotspots are stored only at content level 3, and levels from 1 up also carry a geometry
    // block, so the otherwise empty model gets both.
    m.contentLevel = 3;
    m.geometry.emplace();
    m.hotspots = {hotspotRecord(polygon), hotspotRecord(animation)};
    std::string bytes;
    ASSERT_TRUE(serializeProjectFile(m, bytes));
    ProjectFileModel read;
    ASSERT_EQ(parseProjectFile(bytes.data(), bytes.size(), read), ProjectOpenResult::Ok);
    ASSERT_EQ(read.hotspots.size(), 2u);

    const std::unique_ptr<Hotspot> p = hotspotFrom(read.hotspots[0]);
    EXPECT_EQ(p->shape, HotspotShape::Polygon);
    ASSERT_EQ(p->outline.size(), 3u);
    // Compared exactly, so outline points must pass through the file without losing precision.
    EXPECT_EQ(p->outline[2].y, 0.3);
    EXPECT_EQ(p->fillColour, 0xFFA040);
    EXPECT_EQ(p->borderColour, 0xFFFF00);
    EXPECT_EQ(p->effect, 1);
    EXPECT_EQ(p->tooltip, "Turm");
    EXPECT_EQ(p->anchorX, 5);
    const std::unique_ptr<Hotspot> a = hotspotFrom(read.hotspots[1]);
    // The path is UTF-16 in the hotspot but a byte string in the record, so this covers the
    // conversion both ways.
    EXPECT_EQ(a->picturePath, u"frames/strip.png");
    EXPECT_EQ(a->frameWidth, 64);
    EXPECT_EQ(a->frameCount, 8);
    EXPECT_EQ(a->loopDuration, 1.5);
    EXPECT_TRUE(a->hoverOnly);
    EXPECT_TRUE(a->outline.empty());

    // An arrow's outline comes from the shape tables, not from the file.
    Hotspot arrow;
    arrow.shape = HotspotShape::ArrowLeft;
    // The arrow gets a size but no outline points, so the outline found after the conversion can
    // only have been built from its shape.
    arrow.width = 0.1;
    arrow.height = 0.1;
    EXPECT_TRUE(hotspotFrom(hotspotRecord(arrow))->hasOutline());
}

} // namespace
} // namespace norv
