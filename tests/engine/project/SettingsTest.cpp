/*
 * Checks where a panorama's settings get their starting values, what a reset puts back or leaves,
 * how loaded post-processing values are brought into range, and how a geotag is filled from EXIF
 * tags. The settings tests share a fixture that plants known values in the global appSettings,
 * which both construction and reset read, so the options must be in place before a settings object
 * is made. The geotag tests need no options; they build their tags by hand and read them into a
 * fresh location.
 */
#include "engine/host/AppSettings.h"
#include "engine/io/ExifInfo.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace norv {
namespace {

// Sets the program options a project reads, and puts the previous ones back afterwards.
class ProgramOptions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The whole structure is copied before the first change, since the global outlives this
        // test and others may read it.
        saved = appSettings;
        appSettings.defaultFocalLength = 40.0;
        appSettings.sensorWidth = 36.0;
        appSettings.sensorHeight = 24.0;
        appSettings.projectDefaults = ProjectDefaults{0.5, {0, 1, 0, 0, 1, 1, 1, 1}};
        // The two exposure options get opposite values, so a mix-up between them shows in the
        // checks on exposureMatching and autoCorrection.
        appSettings.exposureAutoMatch = 1;
        appSettings.exposureAutoCorrect = 0;
        appSettings.whiteBalanceAutoCorrect = 1;
        appSettings.interpolation = 7;
        // This option and the next reach the project under other names, as fillMode and
        // fillColour.
        appSettings.fillGaps = 2;
        appSettings.completionColor = 0x102030;
        appSettings.adaptiveBlending = 1;
        appSettings.detection = 3;
        appSettings.autoOptimize = 1;
        appSettings.optimizeModeR = 0;
        appSettings.optimizeModeF = 1;
        appSettings.maskControlPoints = 1;
    }
    // GoogleTest runs this even after a failed ASSERT has left the test body early, so the options
    // are put back in that case too.
    void TearDown() override { appSettings = saved; }

    AppSettings saved{};
};

using PanoramaSettingsTest = ProgramOptions;

TEST_F(PanoramaSettingsTest, NewProjectTakesTheProgramOptionsAndFixedDefaults)
{
    // Construction alone has to fill in the values checked below; no load or reset follows.
    const PanoramaSettings s;
    EXPECT_EQ(s.outputPixelType, 4);
    EXPECT_EQ(s.outputScale, 1.0);
    EXPECT_EQ(s.quality, 3); // the "Detection" option
    EXPECT_EQ(s.multiRowWorkingScale, 1.0);
    EXPECT_EQ(s.singleRowWorkingScale, 1.0);
    EXPECT_EQ(s.maxMegapixels, 255);
    EXPECT_EQ(s.fileVersion, 0);
    EXPECT_FALSE(s.fullCircle);

    // One option, the default focal length, feeds both this field and configuredFocalLength.
    EXPECT_EQ(s.focalLength, 40.0);
    EXPECT_EQ(s.configuredFocalLength, 40.0);
    EXPECT_EQ(s.sensorWidth, 36.0);
    EXPECT_EQ(s.sensorHeight, 24.0);
    EXPECT_EQ(s.horizon, 0.5);
    EXPECT_FALSE(s.spherical);
    EXPECT_TRUE(s.singleRowOptions[0]);
    EXPECT_EQ(s.focalPercent, 30);
    EXPECT_EQ(s.geometryShorts[1], 1000);
    EXPECT_EQ(s.correctionPercent, 100.0);
    EXPECT_EQ(s.autoWhitePoint, 255);
    EXPECT_EQ(s.autoGain, 1.0);
    EXPECT_TRUE(s.exposureMatching);
    EXPECT_FALSE(s.autoCorrection);
    EXPECT_EQ(s.interpolation, 7);
    EXPECT_EQ(s.fillMode, 2);
    EXPECT_EQ(s.fillColour, 0x102030);
    EXPECT_EQ(s.angleLimits[0], 5.0);
    EXPECT_EQ(s.angleLimits[1], 165.0);
    EXPECT_TRUE(s.reservedFlag);
    EXPECT_TRUE(s.adaptiveBlending);
    EXPECT_TRUE(s.autoOptimize);
    EXPECT_FALSE(s.optimizeModeR);
    EXPECT_TRUE(s.optimizeModeF);
    EXPECT_EQ(s.s1, 1);
    EXPECT_EQ(s.vignettingMode, 1);
    EXPECT_EQ(s.s5, 1);
    EXPECT_EQ(s.lensMode, 1);
    EXPECT_EQ(s.whiteBalance[0], 1.0);
    EXPECT_EQ(s.whiteBalance[2], 1.0);
    EXPECT_TRUE(s.whiteBalanceAuto);
    EXPECT_EQ(s.matchingStrength, 1.0);
    EXPECT_TRUE(s.maskControlPoints);
    EXPECT_EQ(s.exportView.width, 2400);
    EXPECT_EQ(s.exportView.fieldOfView, 120.0);

    // The presets are the program's quality-1 block, whatever the project's quality.
    EXPECT_EQ(s.alignmentPresets.quality, 1);
    // Compared with the program's own preset block rather than a written number, so changing that
    // default does not break the test.
    EXPECT_EQ(s.alignmentPresets.hessianWorkingSize, defaultAlignmentPresets().hessianWorkingSize);
    // A copy, because s is const and analyse() is called on an object that can be changed.
    PostProcessingSettings pp = s.postProcessing;
    EXPECT_FALSE(pp.analyse());
}

TEST_F(PanoramaSettingsTest, ResetRereadsOptionsAndKeepsWhatTheImagesDecided)
{
    PanoramaSettings s;
    // The values set here move fields away from their starting state, such as 20 megapixels
    // against 255, so a field that reset leaves alone can be told from one it puts back.
    s.exportSettingsBlob = {1, 2, 3};
    s.exportViewBlob = {4};
    s.fullCircle = true;
    s.maxMegapixels = 20;
    s.fileVersion = 48;
    s.multiRowWorkingScale = 0.25;
    s.singleRowWorkingScale = 0.5;
    s.singleRowLens[2] = 0.125;
    s.singleRowGeometry[8] = 3.5;
    s.outputScale = 2.0;
    s.geometryValid = true;
    s.hdrMode = 2;
    s.alignmentPresets.setQuality(-1);
    s.postProcessing.saturation = 1.5f;
    s.postProcessing.curveRed = {{0.0f, 0.1f}, {1.0f, 1.0f}};

    // Changed after construction: reset must give 24 and 0 from the options as they are now, not
    // the 40 and 3 the object started with.
    appSettings.defaultFocalLength = 24.0;
    appSettings.detection = 0;
    s.reset();

    EXPECT_TRUE(s.exportSettingsBlob.empty());
    EXPECT_TRUE(s.exportViewBlob.empty());
    EXPECT_EQ(s.focalLength, 24.0);
    EXPECT_EQ(s.configuredFocalLength, 24.0);
    EXPECT_EQ(s.quality, 0);
    EXPECT_EQ(s.outputScale, 1.0);
    EXPECT_FALSE(s.geometryValid);
    EXPECT_EQ(s.hdrMode, 0);
    // The presets return to quality 1 although the project's own quality has just become 0.
    EXPECT_EQ(s.alignmentPresets.quality, 1);
    EXPECT_EQ(s.postProcessing.saturation, 1.0f);
    EXPECT_TRUE(isIdentityCurve(s.postProcessing.curveRed));

    // From here on the values must survive the reset. The single-row geometry numbers stay
    // although geometryValid was cleared, so only that flag tells whether they count.
    EXPECT_TRUE(s.fullCircle);
    EXPECT_EQ(s.maxMegapixels, 20);
    EXPECT_EQ(s.fileVersion, 48);
    EXPECT_EQ(s.multiRowWorkingScale, 0.25);
    EXPECT_EQ(s.singleRowWorkingScale, 0.5);
    EXPECT_EQ(s.singleRowLens[2], 0.125);
    EXPECT_EQ(s.singleRowGeometry[8], 3.5);
}

TEST_F(PanoramaSettingsTest, LoadedPostProcessingIsMadeSafe)
{
    PostProcessingSettings loaded;
    // NaN needs its own handling: comparisons with it are false, so a plain range clamp would let
    // it through. It falls back to the starting value 1.
    loaded.saturation = std::numeric_limits<float>::quiet_NaN();
    loaded.midtones = 400.0f;
    // Out of order and out of range on purpose: the x values 0.5, 1.5, 0 must come back within 0
    // to 1 and ascending, and the y of 2 no higher than 1.
    loaded.curveRgb = {{0.5f, 0.4f}, {1.5f, 2.0f}, {0.0f, 0.0f}};

    PanoramaSettings s;
    s.loadPostProcessing(loaded);
    EXPECT_EQ(s.postProcessing.saturation, 1.0f);
    EXPECT_EQ(s.postProcessing.midtones, 100.0f);
    const ToneCurve& c = s.postProcessing.curveRgb;
    // All three points are kept; bad ones are corrected, not dropped. The loop below also accepts
    // neighbours with equal x.
    ASSERT_EQ(c.size(), 3u);
    for (std::size_t i = 0; i < c.size(); ++i) {
        EXPECT_GE(c[i].x, 0.0f);
        EXPECT_LE(c[i].x, 1.0f);
        EXPECT_LE(c[i].y, 1.0f);
        if (i > 0) {
            EXPECT_LE(c[i - 1].x, c[i].x);
        }
    }
}

TEST(GeoLocationTest, NewGeotagKnowsNothing)
{
    const GeoLocation g;
    EXPECT_FALSE(g.positionSet || g.directionSet || g.altitudeSet);
    // The reference letters are filled in even without a position, so only the flags tell whether
    // one is known.
    EXPECT_STREQ(g.latitudeRef, "N");
    EXPECT_STREQ(g.longitudeRef, "W");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g.latitudeDms[i].numerator, 0u);
        // Denominators start at 1, so an unset part reads as 0/1 and not as an undefined 0/0.
        EXPECT_EQ(g.latitudeDms[i].denominator, 1u);
        EXPECT_EQ(g.longitudeDms[i].denominator, 1u);
    }
    EXPECT_EQ(g.directionRational.denominator, 1u);
    EXPECT_EQ(g.altitudeRational.denominator, 1u);
    EXPECT_EQ(g.resolution, 300.0);
}

TEST(GeoLocationTest, TakesWhatTheGpsTagsHold)
{
    struct Case
    {
        const char* latRef;
        const char* lonRef;
        int altRef;
        bool withDirection;
        double latitude, longitude, altitude;
    };
    // 48° 30' 36" and 45/4° 15' 7/0" (a zero denominator counts as 0); altitude 1234/2 m.
    const Case cases[] = {
        {"N", "E", 0, true, 48.51, 11.5, 617.0},
        {"S", "W", 1, false, -48.51, -11.5, -617.0},
    };
    for (const Case& c : cases) {
        ExifInfo exif;
        // Six integers are three numerator and denominator pairs, for degrees, minutes and
        // seconds: 48 + 30/60 + 36/3600 = 48.51.
        const std::int32_t lat[6] = {48, 1, 30, 1, 36, 1};
        // 45/4 is 11.25 degrees and 15 minutes add 0.25, giving 11.5; the 7/0 seconds add nothing.
        const std::int32_t lon[6] = {45, 4, 15, 1, 7, 0};
        const std::int32_t alt[6] = {1234, 2, 0, 0, 0, 0};
        const std::int32_t refAlt[6] = {c.altRef, 0, 0, 0, 0, 0};
        const std::int32_t dir[6] = {271, 2, 0, 0, 0, 0};
        const std::int32_t none[6] = {};
        // The latitude and longitude references travel as text with zero numbers, whereas the
        // altitude reference is the first integer of its tag.
        exif.setTag(1, "GPSLatitudeRef", c.latRef, none);
        exif.setTag(2, "GPSLatitude", "", lat);
        exif.setTag(3, "GPSLongitudeRef", c.lonRef, none);
        exif.setTag(4, "GPSLongitude", "", lon);
        exif.setTag(5, "GPSAltitudeRef", "", refAlt);
        exif.setTag(6, "GPSAltitude", "", alt);
        if (c.withDirection) exif.setTag(17, "GPSImgDirection", "", dir);

        GeoLocation g;
        g.readFromExif(exif);
        SCOPED_TRACE(c.latRef);
        EXPECT_TRUE(g.positionSet);
        // Sixtieths are not exact in binary, hence the tolerance; 1234/2 and 271/2 are exact, so
        // altitude and direction are compared directly.
        EXPECT_NEAR(g.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(g.longitude, c.longitude, 1e-9);
        EXPECT_EQ(g.latitudeRef[0], c.latRef[0]);
        EXPECT_EQ(g.longitudeRef[0], c.lonRef[0]);
        EXPECT_EQ(g.latitudeDms[1].numerator, 30u);
        EXPECT_TRUE(g.altitudeSet);
        EXPECT_EQ(g.altitude, c.altitude);
        EXPECT_EQ(g.altitudeRef, c.altRef);
        EXPECT_EQ(g.directionSet, c.withDirection);
        EXPECT_EQ(g.direction, c.withDirection ? 135.5 : 0.0);
    }
}

// Degrees written as text (as some phones do) read as 0/0: no position rather than 0° 0'.
TEST(GeoLocationTest, DegreesWithoutDenominatorAreNoPosition)
{
    ExifInfo exif;
    const std::int32_t text[6] = {0, 0, 0, 0, 0, 0};
    // The longitude is valid, so it is the latitude alone that keeps the position from being set.
    const std::int32_t lon[6] = {11, 1, 0, 1, 0, 1};
    const std::int32_t none[6] = {};
    exif.setTag(1, "GPSLatitudeRef", "N", none);
    exif.setTag(2, "GPSLatitude", "52.0138", text);
    exif.setTag(3, "GPSLongitudeRef", "E", none);
    exif.setTag(4, "GPSLongitude", "", lon);
    GeoLocation g;
    g.readFromExif(exif);
    EXPECT_FALSE(g.positionSet);
    EXPECT_EQ(g.latitude, 0.0);
}

TEST(GeoLocationTest, ImageWithoutGpsLeavesTheGeotag)
{
    ExifInfo exif;
    const std::int32_t lat[6] = {10, 1, 0, 1, 0, 1};
    exif.setTag(2, "GPSLatitude", "", lat); // a latitude without longitude is no position
    GeoLocation g;
    // Set beforehand to show that reading leaves the altitude alone, rather than clearing it, when
    // the image has no altitude tag.
    g.altitude = 5.0;
    g.readFromExif(exif);
    EXPECT_FALSE(g.positionSet || g.altitudeSet || g.directionSet);
    EXPECT_EQ(g.latitude, 0.0);
    EXPECT_EQ(g.altitude, 5.0);
}

} // namespace
} // namespace norv
