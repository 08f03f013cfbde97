#include "engine/project/ProjectSettingsRecords.h"

#include "engine/project/GeoLocation.h"
#include "engine/project/GridAlign.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectFile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace norv {
namespace {

PanoramaSettings distinctiveSettings()
{
    PanoramaSettings s;
    s.fullCircle = true;
    s.focalLength = 17.5;
    s.sensorWidth = 23.6;
    s.horizon = 0.45;
    s.focalMode = 1;
    s.panRange = 360.0;
    s.tiltRange = 80.0;
    s.geometryValid = true;
    s.interpolation = 7;
    s.fillMode = 1;
    s.fillColour = 0x102030;
    s.maxMegapixels = 40;
    for (int i = 0; i < 4; ++i) s.singleRowLens[i] = 0.5 + i;
    for (int i = 0; i < 9; ++i) s.singleRowGeometry[i] = 10.0 + i;
    s.configuredFocalLength = 18.0;
    s.savedFocalMode = 1;
    s.adaptiveBlending = true;
    s.removePassersBy = true;
    s.outputScale = 0.5;
    s.outputPixelType = 0x100000;
    s.s1 = 3;
    s.s5 = 128;
    s.s6 = 4;
    s.vignettingMode = 2;
    s.lensMode = 3;
    s.fixedLens = true;
    s.whiteBalance[0] = 1.2;
    s.whiteBalanceActive = true;
    s.matchingStrength = 0.7;
    s.maskControlPoints = true;
    s.hdrMode = 2;
    s.postProcessing.exposure = 1.5f;
    s.postProcessing.curveRed = {{0.0f, 0.0f}, {0.5f, 0.7f}, {1.0f, 1.0f}};
    s.exportSettingsBlob = {8, 0, 0, 0, 1, 2, 3, 4};
    return s;
}

void expectSameSettings(const PanoramaSettings& a, const PanoramaSettings& b)
{
    EXPECT_EQ(a.fullCircle, b.fullCircle);
    EXPECT_EQ(a.focalLength, b.focalLength);
    EXPECT_EQ(a.sensorWidth, b.sensorWidth);
    EXPECT_EQ(a.horizon, b.horizon);
    EXPECT_EQ(a.focalMode, b.focalMode);
    EXPECT_EQ(a.panRange, b.panRange);
    EXPECT_EQ(a.tiltRange, b.tiltRange);
    EXPECT_EQ(a.interpolation, b.interpolation);
    EXPECT_EQ(a.fillMode, b.fillMode);
    EXPECT_EQ(a.maxMegapixels, b.maxMegapixels);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.singleRowLens[i], b.singleRowLens[i]);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(a.singleRowGeometry[i], b.singleRowGeometry[i]);
    EXPECT_EQ(a.configuredFocalLength, b.configuredFocalLength);
    EXPECT_EQ(a.adaptiveBlending, b.adaptiveBlending);
    EXPECT_EQ(a.removePassersBy, b.removePassersBy);
    EXPECT_EQ(a.outputScale, b.outputScale);
    EXPECT_EQ(a.outputPixelType, b.outputPixelType);
    EXPECT_EQ(a.s5, b.s5);
    EXPECT_EQ(a.s6, b.s6);
    EXPECT_EQ(a.lensMode, b.lensMode);
    EXPECT_EQ(a.fixedLens, b.fixedLens);
    EXPECT_EQ(a.whiteBalance[0], b.whiteBalance[0]);
    EXPECT_EQ(a.whiteBalanceActive, b.whiteBalanceActive);
    EXPECT_EQ(a.matchingStrength, b.matchingStrength);
    EXPECT_EQ(a.maskControlPoints, b.maskControlPoints);
    EXPECT_EQ(a.hdrMode, b.hdrMode);
    EXPECT_EQ(a.postProcessing.exposure, b.postProcessing.exposure);
    ASSERT_EQ(a.postProcessing.curveRed.size(), b.postProcessing.curveRed.size());
    EXPECT_EQ(a.postProcessing.curveRed[1].y, b.postProcessing.curveRed[1].y);
    EXPECT_EQ(a.exportSettingsBlob, b.exportSettingsBlob);
}

ProjectFileModel throughTheFile(const ProjectFileModel& m)
{
    std::string bytes;
    EXPECT_TRUE(serializeProjectFile(m, bytes));
    ProjectFileModel back;
    EXPECT_EQ(parseProjectFile(bytes.data(), bytes.size(), back), ProjectOpenResult::Ok);
    return back;
}

TEST(ProjectSettingsRecords, SettingsSurviveASaveAndAnOpen)
{
    const PanoramaSettings s = distinctiveSettings();
    GeoLocation geo;
    geo.latitude = 47.5;
    geo.latitudeDms[0] = {47, 1};
    geo.positionSet = true;
    geo.extraBytes[27] = 9;
    ProjectState state;
    state.legacySingleRowAligner = true;
    ProjectDocumentFacts facts;
    facts.highBitDepth = true;
    facts.distortionMode = true;

    ProjectFileModel m;
    m.contentLevel = 2; // the second and third settings runs come with level 2
    storeSettingsSections(s, geo, state, facts, false, m);
    EXPECT_EQ(m.flags, 1 | 2 | 8 | 64);
    EXPECT_EQ(m.stateFlagInverted, 0);
    EXPECT_EQ(m.srGeometry[0], s.singleRowGeometry[8]); // the file stores G1 first, declared last
    EXPECT_EQ(m.srGeometry[4], s.singleRowGeometry[0]);

    PanoramaSettings back;
    GeoLocation geoBack;
    ProjectState stateBack;
    ProjectDocumentFacts factsBack;
    applySettingsSections(throughTheFile(m), back, geoBack, stateBack, factsBack);
    expectSameSettings(s, back);
    EXPECT_TRUE(back.geometryValid);
    EXPECT_EQ(back.fileVersion, 48);
    EXPECT_TRUE(stateBack.legacySingleRowAligner);
    EXPECT_TRUE(factsBack == facts);
    EXPECT_EQ(geoBack.latitude, 47.5);
    EXPECT_EQ(geoBack.latitudeDms[0].numerator, 47u);
    EXPECT_TRUE(geoBack.positionSet);
    EXPECT_EQ(geoBack.extraBytes[27], 9);
}

TEST(ProjectSettingsRecords, OlderVersionsTakeTheSubstitutesTheFormatGives)
{
    // A single-row file of version 10: no output block, no S5/S6 in the settings run (they come
    // from the geometry block), B2 taken as set, interpolation from the flag bit only.
    ProjectFileModel sr;
    sr.version = 10;
    sr.contentLevel = 1;
    sr.flags = 1 | 2 | 64;
    std::array<std::uint8_t, 128> geometry{};
    geometry[122] = 0;
    const std::int16_t s6 = 12;
    std::memcpy(geometry.data() + 124, &s6, 2);
    geometry[44] = 2; // focal mode 2: the configured focal length is the block's
    const double focal = 35.0;
    std::memcpy(geometry.data() + 8, &focal, 8);
    sr.geometry = geometry;
    PanoramaSettings s;
    GeoLocation geo;
    ProjectState state;
    ProjectDocumentFacts facts;
    applySettingsSections(sr, s, geo, state, facts);
    EXPECT_EQ(s.interpolation, 1);
    EXPECT_EQ(s.outputPixelType, 4096);
    EXPECT_TRUE(s.optionBytes[1]);
    EXPECT_EQ(s.vignettingMode, 1);
    EXPECT_EQ(s.lensMode, 1);
    EXPECT_EQ(s.s5, 128);
    EXPECT_EQ(s.s6, 12);
    EXPECT_EQ(s.configuredFocalLength, 35.0);
    EXPECT_TRUE(facts.distortionMode); // files before 17 always had it

    // A multi-row file of version 23 optimised the focal length whatever its flag says.
    ProjectFileModel mr;
    mr.version = 23;
    mr.flags2 = 8;
    PanoramaSettings t;
    applySettingsSections(mr, t, geo, state, facts);
    EXPECT_TRUE(t.optimizeModeF);
    EXPECT_FALSE(t.autoOptimize);
}

// Removing passers-by is one bit in the output block's first spare word (offset 12 of the block,
// 28 of the file): a multi-row project with it and without differs there alone, so a reader that
// passes over the spare words reads both alike, and a file whose word is 0 (every older file)
// reads as off.
TEST(ProjectSettingsRecords, RemovingPassersByIsKeptInTheOutputBlocksSpareWord)
{
    std::string bytes[2];
    for (const bool on : {false, true}) {
        PanoramaSettings s = distinctiveSettings();
        s.removePassersBy = on;
        ProjectFileModel m;
        m.flags2 = 8;
        storeSettingsSections(s, GeoLocation(), ProjectState(), ProjectDocumentFacts(), true, m);
        ASSERT_TRUE(serializeProjectFile(m, bytes[on]));
    }
    ASSERT_EQ(bytes[0].size(), bytes[1].size());
    constexpr std::size_t word = 16 + 12;
    for (std::size_t i = 0; i < bytes[0].size(); ++i) {
        if (i == word) continue;
        ASSERT_EQ(bytes[0][i], bytes[1][i]) << "byte " << i;
    }
    EXPECT_EQ(bytes[0][word], 0);
    EXPECT_EQ(bytes[1][word], 1);

    for (const bool on : {false, true}) {
        ProjectFileModel read;
        ASSERT_EQ(parseProjectFile(bytes[on].data(), bytes[on].size(), read), ProjectOpenResult::Ok);
        // A document whose settings had it on from a run before the open.
        PanoramaSettings back;
        back.removePassersBy = true;
        GeoLocation geo;
        ProjectState state;
        ProjectDocumentFacts facts;
        applySettingsSections(read, back, geo, state, facts);
        EXPECT_EQ(back.removePassersBy, on);
    }
}

// The grid block keeps every parameter of the shooting pattern at its offset; a stored zero in the
// second panel int reads as 1.
TEST(ProjectSettingsRecords, GridBlockKeepsTheShootingPattern)
{
    GridAlign grid;
    grid.enabled = true;
    grid.rows = 3;
    grid.columns = 8;
    grid.horizontalStepMode = 2;
    grid.verticalStepMode = 1;
    grid.horizontalOverlap = 33.0;
    grid.horizontalStep = 45.0;
    grid.verticalOverlap = 25.0;
    grid.verticalStep = 30.0;
    grid.centreYaw = 90.0;
    grid.centrePitch = -10.0;
    grid.roll = 1.5;
    grid.firstImage = 2;
    grid.order = 1;
    grid.serpentine = 1;
    grid.startCorner = 3;
    grid.metadataPlacement = true;
    grid.panelInts[0] = 4;
    grid.panelInts[1] = 5;
    grid.panelValues[0] = 1LL << 40;
    grid.panelValues[1] = -7;
    grid.panelLast = 9;
    std::array<std::uint8_t, 124> record = gridRecord(grid);
    std::int32_t rows = 0;
    std::memcpy(&rows, record.data() + 4, 4);
    EXPECT_EQ(rows, 3);
    double yaw = 0;
    std::memcpy(&yaw, record.data() + 52, 8);
    EXPECT_EQ(yaw, 90.0);
    EXPECT_EQ(record[92], 1);

    GridAlign back;
    applyGridRecord(record, back);
    EXPECT_EQ(gridRecord(back), record);
    EXPECT_EQ(back.startCorner, 3);
    EXPECT_EQ(back.panelValues[0], 1LL << 40);

    std::memset(record.data() + 100, 0, 4);
    applyGridRecord(record, back);
    EXPECT_EQ(back.panelInts[1], 1);
}

} // namespace
} // namespace norv
