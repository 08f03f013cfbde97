/*
 * Checks how exposure settings and per-image corrections become gains, lookup tables, matched
 * exposures and automatic levels, using small synthetic images and hand-filled histograms. An
 * ExposureImage only points at its pixels and its ColourCorrection, so each test owns both and
 * keeps them alive during the call. Results come back through the same objects: tables with their
 * valid flags, the correction's exposure, and the settings. Tests therefore often preset these to
 * a wrong value, to tell a written result from an untouched one. A gain here is an exposure to be
 * taken out again, so a smaller gain renders brighter.
 */
#include "engine/photometric/SingleRowExposure.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/photometric/ColourCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace norv;

// Equal channels make the pixel's level its luminance too. Transparency 0 makes pixels count in
// the statistics, while 255 takes them out, which the auto level edge cases use to get an image
// with nothing to measure.
tbaseImageData greyImage(int width, int height, std::uint8_t level, std::uint8_t transparency = 0)
{
    tbaseImageData image(width, height, PixelType::Rgba8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.rowAs<PixelRgba8>(y)[x] = {level, level, level, transparency};
    return image;
}

// A luminance histogram of `count` pixels spread evenly over levels lo..hi.
Histogram spread(int lo, int hi, int count)
{
    Histogram h;
    // Integer division places pixel i, so the last one stays within hi but need not reach it. For
    // 30..150 with 50 pixels the step is 121 / 50 = 2.42 levels, and the last pixel lands at 30 +
    // 118 = 148. With as many pixels as levels, each level gets exactly one.
    for (int i = 0; i < count; ++i) h.channels[3].bins[lo + i * (hi - lo + 1) / count] += 1;
    // The bins are filled by hand, so the total has to be set by hand as well. Only the luminance
    // channel has entries.
    h.pixelCount = std::uint64_t(count);
    return h;
}

// The same pixels seen `factor` times brighter in linear light, through the model's response.
Histogram brighter(const Histogram& h, double factor)
{
    SingleRowExposure model;
    model.buildEmorResponse();
    std::uint8_t table[256];
    // The table divides by its gain, so brightening by a factor needs the reciprocal: 1 / 2 for a
    // view twice as bright.
    model.buildGainTable(table, 1.0 / factor);
    Histogram out = h;
    remapLuminanceHistogram(table, out);
    return out;
}

TEST(SingleRowExposure, RenderLevelsFollowTheIntegerRules)
{
    struct Case
    {
        bool autoCorrection;
        double percent;
        int black, white, wantBlack, wantWhite;
        double wantScale;
    };
    // At 50 % the points go half of the way from the full range: black 21 / 2 = 10.5 becomes 11,
    // white (240 + 255) / 2 = 247.5 becomes 248, and the scale is 255 / (248 - 11). The crossed
    // points 300 and 0 must still leave white above black, here 1 above 0, so the scale stays
    // finite at 255 / 1. With the correction off or at 0 % the points have no effect.
    const Case cases[] = {
        {false, 100, 30, 200, 0, 255, 1.0},
        {true, 50, 21, 240, 11, 248, 255.0 / 237},
        {true, 100, 300, 0, 0, 1, 255.0}, // used as 254 and 1
        {true, 0, 40, 200, 0, 255, 1.0},
    };
    for (const Case& c : cases) {
        ExposureSettings s;
        s.autoCorrection = c.autoCorrection;
        s.correctionPercent = c.percent;
        s.autoBlackPoint = c.black;
        s.autoWhitePoint = c.white;
        const RenderLevels l = renderLevelsOf(s);
        EXPECT_EQ(l.black, c.wantBlack) << c.percent;
        EXPECT_EQ(l.white, c.wantWhite) << c.percent;
        EXPECT_DOUBLE_EQ(l.scale, c.wantScale) << c.percent;
    }
}

TEST(SingleRowExposure, GainCombinesMatchingBrightnessAndAutomaticGain)
{
    ColourCorrection cc;
    cc.exposure = 3.0f;
    cc.brightness = 0.5f;
    ExposureImage image;
    image.correction = &cc;
    struct Case
    {
        const char* name;
        bool matched, matching, autoCorrection;
        double overall, want;
    };
    // The matched exposure 3 times the image brightness 0.5 gives 1.5. Without a valid matching
    // table, or with matching off, the 3 is replaced by 1 and only 0.5 remains. The settings carry
    // an automatic gain of 2 in every case, so the first four also show that it is ignored while
    // automatic correction is off.
    const Case cases[] = {
        {"unmatched image: exposure term 1", false, true, false, 0, 0.5},
        {"matching off: exposure term 1", true, false, false, 0, 0.5},
        {"matched", true, true, false, 0, 1.5},
        {"overall brightness 80 halves the gain", true, true, false, 80, 0.75},
        // automatic gain 2 at 50 %: 0.5 * 2 + 0.5
        {"automatic gain", true, true, true, 0, 1.5 * 1.5},
    };
    for (const Case& c : cases) {
        ExposureSettings s;
        s.exposureMatching = c.matching;
        s.autoCorrection = c.autoCorrection;
        s.autoGain = 2.0;
        s.correctionPercent = 50;
        s.overallBrightness = c.overall;
        image.matchingTableValid = c.matched;
        EXPECT_DOUBLE_EQ(SingleRowExposure::exposureGainForImage(s, image), c.want) << c.name;
    }
}

TEST(SingleRowExposure, RenderTablesCoverImagesWithCorrectionsOnly)
{
    tbaseImageData pixels = greyImage(4, 4, 100);
    ColourCorrection cc;
    ExposureImage withCorrection, withoutCorrection, withoutPixels;
    withCorrection.workingImage = withoutCorrection.workingImage = &pixels;
    withCorrection.correction = withoutPixels.correction = &cc;
    // Both flags start true, so that a flag cleared by the call can be told from one it left
    // alone. The list also holds a null entry, which has to be skipped.
    withoutCorrection.renderTableValid = withoutPixels.renderTableValid = true;
    ExposureImage* list[] = {&withCorrection, nullptr, &withoutCorrection, &withoutPixels};
    ExposureSettings s;
    s.autoCorrection = false;
    s.exposureMatching = false;
    SingleRowExposure model;
    model.buildRenderTables(s, list);
    EXPECT_TRUE(withCorrection.renderTableValid);
    EXPECT_FALSE(withoutCorrection.renderTableValid);
    EXPECT_TRUE(withoutPixels.renderTableValid); // no working image: not touched
    // Gain 1 and no levels: the response of the linearisation, which returns every level.
    const ResponseCurvesD& c = model.curves();
    // The expected level repeats the path of the table: linearise, cap at 1, apply the response,
    // then round by adding 0.5 and truncating. The second check allows one level of difference
    // from the identity, as the curves are only approximate inverses of each other.
    for (int v = 0; v < 256; ++v) {
        const double r = lookupCurveD(c.response, std::min(1.0, lookupCurveD(c.linearization, v / 255.0)));
        EXPECT_EQ(withCorrection.renderTable[v], int(r * 255.0 + 0.5)) << v;
        EXPECT_NEAR(withCorrection.renderTable[v], v, 1) << v;
    }
    // Brightness 80 on the settings: one EV brighter.
    s.overallBrightness = 80;
    // The same list is used again, so this also shows that a table already marked valid is rebuilt
    // when the settings change.
    model.buildRenderTables(s, list);
    EXPECT_GT(withCorrection.renderTable[100], 120);
}

TEST(SingleRowExposure, SixteenBitRenderTablePlacesLevelsAt256nPlus127)
{
    ColourCorrection cc;
    ExposureImage image;
    image.correction = &cc;
    ExposureSettings s;
    s.autoCorrection = false;
    // The fill value 7 differs from what both checked ends must hold, so an entry that was never
    // written would show up.
    std::vector<std::uint16_t> table(65536, 7);
    SingleRowExposure model;
    s.overallBrightness = 80; // one EV brighter, so the top reaches response 1
    model.buildRenderTable16(s, &image, table.data());
    EXPECT_EQ(table[65535], 65408); // 65535 - 127
    s.overallBrightness = 0;
    model.buildRenderTable16(s, &image, table.data());
    EXPECT_EQ(table[0], 0);
    const ResponseCurvesD& c = model.curves();
    // A stride of 257 visits exactly the 8-bit levels, because 65535 = 255 * 257: index 257 * v is
    // the fraction v / 255.
    for (int i = 0; i < 65536; i += 257) {
        const double r = lookupCurveD(c.response, std::min(1.0, lookupCurveD(c.linearization, i / 65535.0)));
        // Responses under the offset of 127 must stop at 0. A response of 100 would otherwise give
        // -27, which wraps to 65509 in 16 bits and turns near black into near white.
        if (r * 65535.0 < 127.0) {
            EXPECT_EQ(table[i], 0) << i;
        }
        EXPECT_NEAR(table[i], std::max(0.0, r * 65535.0 - 127.0), 1.0) << i;
    }
    // An image without a correction and a null image both leave the caller's table as it was, so
    // the caller has to have filled it beforehand.
    std::vector<std::uint16_t> untouched(65536, 7);
    ExposureImage bare;
    model.buildRenderTable16(s, &bare, untouched.data());
    model.buildRenderTable16(s, nullptr, untouched.data());
    EXPECT_EQ(untouched, std::vector<std::uint16_t>(65536, 7));
}

// A row of three images, each with a correction of its own but all sharing one pixel buffer. The
// scene content comes from the overlap histograms, and the buffer supplies the image size that the
// minimum overlap is measured against. The fixture is built anew for each test, but blocks within
// one test share its state.
class NeighbourMatching : public testing::Test
{
protected:
    NeighbourMatching()
    {
        for (int i = 0; i < 3; ++i) {
            images[i].workingImage = &pixels;
            images[i].correction = &corrections[i];
            list[i] = &images[i];
        }
    }
    // The overlap of images k and k + 1 of a scene shot at exposures[k] and exposures[k + 1].
    OverlapHistograms overlapOf(double left, double right, int count = 50)
    {
        // Both sides come from the same scene, so the ratio of the two exposures is the only
        // difference the matching has to find.
        const Histogram scene = spread(30, 150, count);
        return {brighter(scene, left), brighter(scene, right)};
    }

    tbaseImageData pixels = greyImage(20, 10, 0); // 200 pixels: overlaps need 10
    ColourCorrection corrections[3];
    ExposureImage images[3];
    ExposureImage* list[3];
    ExposureSettings settings;
    SingleRowExposure model;
};

TEST_F(NeighbourMatching, FindsTheExposureOfEachImageAlongTheRow)
{
    // The left side of the second overlap shows image 1 as it was shot, at 2, not as corrected.
    // The matching has to apply the result of the first pair before it compares the second.
    const OverlapHistograms first = overlapOf(1.0, 2.0), second = overlapOf(2.0, 4.0);
    const OverlapHistograms* overlaps[] = {&first, &second};
    EXPECT_TRUE(model.matchNeighbourExposures(settings, list, overlaps));
    EXPECT_FALSE(images[0].matchingTableValid); // the row chains from image 0
    EXPECT_EQ(corrections[0].exposure, 1.0f);
    // The tolerance admits an estimate one trial step off: 2.07 instead of 2 stores 1.98. Two
    // steps off, 2.14, would store 2.05 and fail.
    ASSERT_TRUE(images[1].matchingTableValid);
    // Trial gains step by 2^0.05; the estimate is damped: 0.92 g + 0.08.
    EXPECT_NEAR(corrections[1].exposure, 0.92 * 2.0 + 0.08, 0.1);
    // Image 2 matches its already corrected neighbour, so it lands near 4, not near 2.
    ASSERT_TRUE(images[2].matchingTableValid);
    // Image 1 stores 1.92 for a true 2, so after correction it still appears 2 / 1.92 = 1.04 times
    // too bright. Image 2 is then found at 4 / 1.04 = 3.85 and stored damped as about 3.62.
    EXPECT_NEAR(corrections[2].exposure, 0.92 * 4.0 / 1.04 + 0.08, 0.3);
}

TEST_F(NeighbourMatching, SkipsWhatCannotBeMatched)
{
    {
        SCOPED_TRACE("full circle: the closing overlap takes no part");
        const OverlapHistograms first = overlapOf(1.0, 2.0), closing = overlapOf(2.0, 4.0);
        const OverlapHistograms* overlaps[] = {&first, &closing};
        // In a full circle the last overlap passed is taken as the one that joins the row's end to
        // its start. Using it would let the chain run back into its own reference image, so image
        // 2 stays unmatched here although its histograms are usable.
        settings.fullCircle = true;
        model.matchNeighbourExposures(settings, list, overlaps);
        EXPECT_TRUE(images[1].matchingTableValid);
        EXPECT_FALSE(images[2].matchingTableValid);
        EXPECT_EQ(corrections[2].exposure, 1.0f);
        settings.fullCircle = false;
    }
    {
        SCOPED_TRACE("an overlap below a twentieth of the image");
        // The block before matched image 1. Its results are cleared so that the checks below speak
        // for this call alone.
        images[1].matchingTableValid = false;
        corrections[1].exposure = 1.0f;
        // The overlap holds 9 pixels where the 200-pixel image requires 10. The null entry after
        // it stands for a pair without an overlap and must be tolerated.
        const OverlapHistograms small = overlapOf(1.0, 2.0, 9);
        const OverlapHistograms* overlaps[] = {&small, nullptr};
        model.matchNeighbourExposures(settings, list, overlaps);
        EXPECT_FALSE(images[1].matchingTableValid);
        EXPECT_EQ(corrections[1].exposure, 1.0f);
    }
    {
        SCOPED_TRACE("an image without a correction is matched at exposure 1");
        // Without a correction there is nowhere to store an exposure. The table must then be near
        // the identity, even though the histograms show a factor of 2. The list of overlaps is
        // also shorter than the row, which leaves image 2 without a partner.
        images[1].correction = nullptr;
        const OverlapHistograms first = overlapOf(1.0, 2.0);
        const OverlapHistograms* overlaps[] = {&first};
        model.matchNeighbourExposures(settings, list, overlaps);
        EXPECT_TRUE(images[1].matchingTableValid);
        for (int v = 0; v < 256; ++v) EXPECT_NEAR(images[1].matchingTable[v], v, 1) << v;
    }
}

TEST(SingleRowExposure, RemapMovesOnlyTheLuminance)
{
    // One pixel falls on each level from 10 to 20, so the table sends the five levels 10..14 to
    // 100 and the six levels 15..20 to 200. The entry in channel 0 must stay in place, and the
    // moved levels must leave their old bins empty.
    Histogram h = spread(10, 20, 11);
    h.channels[0].bins[5] = 3;
    std::uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = std::uint8_t(v < 15 ? 100 : 200);
    remapLuminanceHistogram(table, h);
    EXPECT_EQ(h.channels[3].bins[100], 5);
    EXPECT_EQ(h.channels[3].bins[200], 6);
    EXPECT_EQ(h.channels[3].bins[10], 0);
    EXPECT_EQ(h.channels[0].bins[5], 3);
    EXPECT_EQ(h.pixelCount, 11u);
}

TEST(SingleRowExposure, AutoLevelsMoveAQuarterOfTheWayToThePercentiles)
{
    std::uint8_t lut[256];
    buildExposureLut(lut, 1.0f, defaultResponseWeights);
    // Two images: 1 % at a dark level, 1 % at a bright one, the rest mid grey.
    struct Case
    {
        int dark, bright, wantBlack, wantWhite;
    };
    std::vector<Case> cases;
    for (int dark : {10, 120})
        for (int bright : {240, 100}) {
            // The mid grey level 128 takes part in both extremes, since the pair need not enclose
            // it: with a bright level of 100 the brightest pixels are the grey ones. The dark
            // level is then capped at 100 and the bright one raised to at least 170.
            const int lo = std::min(int(lut[dark]), int(lut[128]));
            const int hi = std::max(int(lut[bright]), int(lut[128]));
            // The integer form of a rounded quarter step from 0 and from 255: 767 is 3 * 255 + 2,
            // and the 2 rounds the division by four. A bright level held at 170 gives (170 + 767)
            // * 25 / 100 = 234, and a dark one held at 100 gives 102 * 25 / 100 = 25.
            cases.push_back(
                {dark, bright, ((std::min(lo, 100) + 2) * 25) / 100, ((std::max(hi, 170) + 767) * 25) / 100});
        }
    ASSERT_EQ(lut[10], 10); // hand-computed: lo 10 gives black 3, hi 240 gives white 251
    EXPECT_EQ(cases[0].wantBlack, 3);
    EXPECT_EQ(cases[0].wantWhite, 251);
    EXPECT_EQ(cases[2].wantBlack, 25);
    EXPECT_EQ(cases[1].wantWhite, 234);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dark << " " << c.bright);
        tbaseImageData a = greyImage(100, 10, 128), b = greyImage(100, 10, 128);
        // Twenty pixels are 1 % of the 2000 in both images together. The dark ones sit in one
        // image and the bright ones in the other, so the expected pair only results if the
        // statistics are pooled. They also occupy the first and the last row, which covers both
        // ends of the scan.
        for (int x = 0; x < 20; ++x) {
            a.rowAs<PixelRgba8>(0)[x] = {std::uint8_t(c.dark), std::uint8_t(c.dark), std::uint8_t(c.dark), 0};
            b.rowAs<PixelRgba8>(9)[x] = {std::uint8_t(c.bright), std::uint8_t(c.bright),
                                         std::uint8_t(c.bright), 0};
        }
        ExposureImage ia, ib;
        ia.workingImage = &a;
        ib.workingImage = &b;
        ExposureImage* list[] = {&ia, &ib};
        ExposureSettings s;
        SingleRowExposure model;
        ASSERT_TRUE(model.estimateAutoLevels(s, list));
        EXPECT_EQ(s.autoGain, 1.0);
        EXPECT_EQ(s.autoBlackPoint, c.wantBlack);
        EXPECT_EQ(s.autoWhitePoint, c.wantWhite);
    }
}

TEST(SingleRowExposure, AutoLevelsEdgeCases)
{
    SingleRowExposure model;
    {
        SCOPED_TRACE("no countable pixels: the full range");
        tbaseImageData empty = greyImage(8, 8, 50, 255);
        ExposureImage image;
        image.workingImage = &empty;
        ExposureImage* list[] = {&image};
        ExposureSettings s;
        // Having nothing to count is not a failure: the call succeeds and stores levels that
        // change nothing.
        ASSERT_TRUE(model.estimateAutoLevels(s, list));
        EXPECT_EQ(s.autoBlackPoint, 0);
        EXPECT_EQ(s.autoWhitePoint, 255);
    }
    {
        SCOPED_TRACE("a mean exposure of 0 keeps gain 1");
        tbaseImageData grey = greyImage(8, 8, 50);
        ColourCorrection zero;
        zero.exposure = 0.0f;
        ExposureImage image;
        image.workingImage = &grey;
        image.correction = &zero;
        ExposureImage* list[] = {&image};
        ExposureSettings s;
        // The stale gain of 5 shows that the call really writes 1 rather than leaving the setting
        // alone.
        s.autoGain = 5.0;
        ASSERT_TRUE(model.estimateAutoLevels(s, list));
        EXPECT_EQ(s.autoGain, 1.0);
    }
    {
        SCOPED_TRACE("the first image without pixels: nothing changes");
        tbaseImageData grey = greyImage(8, 8, 50);
        ExposureImage first, second;
        second.workingImage = &grey;
        ExposureImage* list[] = {&first, &second};
        ExposureSettings s;
        s.autoGain = 5.0;
        // The first image decides: without its pixels the estimate is refused, even though the
        // second could be measured, and the earlier gain survives.
        EXPECT_FALSE(model.estimateAutoLevels(s, list));
        EXPECT_EQ(s.autoGain, 5.0);
    }
}

TEST(LegacyLevels, ConvertsOldCurvesIntoTheExposureModel)
{
    tbaseImageData pixels = greyImage(4, 4, 0);
    ColourCorrection plain, bright;
    ExposureImage a, b, bare;
    a.workingImage = b.workingImage = bare.workingImage = &pixels;
    a.correction = &plain;
    b.correction = &bright;
    ExposureImage* list[] = {&a, &b, &bare};
    // Records belong to the images by position. The last image has no correction to receive an
    // exposure, yet it must not disturb the conversion.
    LegacyLevelRecord records[3];
    records[1].brightness = 5000; // E = 50: the exponent 2, a brightening curve
    SingleRowExposure model;

    // The settings are both input and output. The old panorama curve is read from them, then they
    // are rewritten to express it through the automatic gain: correction switched on at 100 % and
    // overall brightness back at 0.
    ExposureSettings identityTarget;
    identityTarget.autoCorrection = false;
    model.convertLegacyLevels(identityTarget, list, records);
    // The identity is closest to the model's table at gain 1.
    EXPECT_DOUBLE_EQ(identityTarget.autoGain, 1.0);
    EXPECT_EQ(identityTarget.correctionPercent, 100.0);
    EXPECT_TRUE(identityTarget.autoCorrection);
    EXPECT_EQ(identityTarget.overallBrightness, 0.0);
    EXPECT_FLOAT_EQ(plain.exposure, 1.0f);
    // A brightening curve turns into an exposure below 1, because the render divides the exposure
    // out.
    EXPECT_LT(bright.exposure, 0.8f);

    // Brightness 100 with gamma 1 is the exponent 3: a strongly brightening panorama curve.
    ExposureSettings brightening;
    brightening.autoCorrection = false;
    brightening.overallBrightness = 100;
    model.convertLegacyLevels(brightening, list, records);
    EXPECT_LT(brightening.autoGain, 0.5);

    // An exponent of exactly 0 has no curve: the panorama is fitted to the identity.
    ExposureSettings zeroExponent;
    zeroExponent.autoCorrection = true;
    zeroExponent.correctionPercent = 100;
    zeroExponent.autoGain = 0.5; // gamma 0.5, then brightness -500: 0.5 * -400 * 0.01 + 2 = 0
    zeroExponent.overallBrightness = -500;
    model.convertLegacyLevels(zeroExponent, list, records);
    EXPECT_DOUBLE_EQ(zeroExponent.autoGain, 1.0);
}

TEST(LegacyLevels, RecordFieldsSitAtTheirOffsets)
{
    std::uint8_t bytes[288] = {};
    // Six 4-byte integers fill bytes 0 to 23, so the 8-byte gamma follows directly at offset 24
    // and ends before byte 32.
    const std::int32_t ints[6] = {-3000, 80, 12, 240, 5, 250};
    const double gamma = 1.8;
    std::memcpy(bytes, ints, sizeof ints);
    std::memcpy(bytes + 24, &gamma, 8);
    bytes[32] = 0xAB; // the rest of the record is not read
    const LegacyLevelRecord r = LegacyLevelRecord::fromBytes(bytes);
    EXPECT_EQ(r.brightness, -3000);
    EXPECT_EQ(r.strength, 80);
    EXPECT_EQ(r.inputBlack, 12);
    EXPECT_EQ(r.inputWhite, 240);
    EXPECT_EQ(r.outputBlack, 5);
    EXPECT_EQ(r.outputWhite, 250);
    // An exact comparison is right here, since the bytes of the double are copied and not
    // computed.
    EXPECT_EQ(r.gamma, 1.8);
}

} // namespace
