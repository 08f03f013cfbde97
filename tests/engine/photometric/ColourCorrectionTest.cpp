/*
 * Checks the exposure, white balance and vignetting tables of a photometric correction, and how
 * its settings are read from blocks of several versions. The parameter tests set fields, call
 * rebuildTables and then compare the derived values, which follow the fields only through that
 * call. The level tables have 256 entries and leave vignetting out; with vignetting on, radius
 * tables of 257 rows by 256 levels are built beside them. The stream tests write a block with
 * colourBlock and read it back, and the last test calls the lookup builder directly.
 */
#include "engine/photometric/ColourCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

namespace {

using namespace norv;

// Copies the contents so that EXPECT_EQ compares values and not pointers. A null table gives an
// empty vector; size must not exceed the length of the buffer.
template <class Table> std::vector<std::uint8_t> table(const Table& t, int size)
{
    return t ? std::vector<std::uint8_t>(t.get(), t.get() + size) : std::vector<std::uint8_t>{};
}

TEST(ColourCorrection, ResetMapsEveryLevelToItself)
{
    ColourCorrection c;
    EXPECT_FALSE(c.vignettingEnabled);
    EXPECT_EQ(c.combinedExposure, 1.0f);
    EXPECT_EQ(c.inverseExposure, 1.0f);
    EXPECT_EQ(c.gainRed, 1.0f);
    EXPECT_EQ(c.gainBlue, 1.0f);
    EXPECT_EQ(c.blackPoint, 0);
    EXPECT_EQ(c.whitePoint, 255);
    ASSERT_TRUE(c.levelLutGreen && c.levelLutRed && c.levelLutBlue);
    EXPECT_FALSE(c.radiusTableGreen);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(c.levelLutGreen[v], v);
        EXPECT_EQ(c.levelLutRed[v], v);
        EXPECT_EQ(c.levelLutBlue[v], v);
    }
    for (float g : c.vignettingGain) EXPECT_EQ(g, 1.0f);
}

TEST(ColourCorrection, ClampsTheOutputLevels)
{
    struct Case
    {
        int black, white, wantBlack, wantWhite;
    };
    // The white point is held to 1..255 and the black point to 0..white - 1. So 300/0 gives white
    // 1 and black 0, and 100/100 gives black 99. The two never meet, which keeps the divisor of
    // the level scale at 1 or more.
    const Case cases[] = {{300, 0, 0, 1}, {100, 100, 99, 100}, {-5, 999, 0, 255}, {20, 200, 20, 200}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.black << "/" << k.white);
        ColourCorrection c;
        c.blackPoint = k.black;
        c.whitePoint = k.white;
        c.rebuildTables();
        EXPECT_EQ(c.blackPoint, k.wantBlack);
        EXPECT_EQ(c.whitePoint, k.wantWhite);
        // For 20/200 the scale is 255 / 180, about 1.417; for 100/100 it is 255 / 1.
        EXPECT_FLOAT_EQ(c.levelScale, 255.0f / float(k.wantWhite - k.wantBlack));
        // The level tables are monotone and end at full scale (or at the white point's image).
        for (int v = 1; v < 256; ++v) EXPECT_GE(c.levelLutGreen[v], c.levelLutGreen[v - 1]);
    }
}

TEST(ColourCorrection, WhiteBalanceDividesRedAndBlue)
{
    ColourCorrection c;
    c.whiteBalanceEnabled = true;
    c.cameraWhiteBalance[0] = 2.0f; // red gain 2
    c.cameraWhiteBalance[2] = 0.5f; // blue gain 0.5
    c.rebuildTables();
    // Gains of 2 and 0.5 have exact reciprocals in floating point, so plain equality holds.
    EXPECT_EQ(c.gainRed, 2.0f);
    EXPECT_EQ(c.inverseGainRed, 0.5f);
    EXPECT_EQ(c.inverseGainBlue, 2.0f);
    for (int v = 0; v < 256; ++v) {
        // Equality is allowed here because the tables can meet at black and where they clip at
        // 255. The check at level 200 below asks for a real difference.
        EXPECT_LE(c.levelLutRed[v], c.levelLutGreen[v]) << v;
        EXPECT_GE(c.levelLutBlue[v], c.levelLutGreen[v]) << v;
    }
    EXPECT_LT(c.levelLutRed[200], c.levelLutGreen[200] - 20);
    // Without the switch the camera balance is ignored and the three tables agree.
    c.whiteBalanceEnabled = false;
    c.rebuildTables();
    EXPECT_EQ(table(c.levelLutRed, 256), table(c.levelLutGreen, 256));
}

TEST(ColourCorrection, VignettingUsesRadiusTablesAndKeepsTheLevelTables)
{
    ColourCorrection c;
    const std::vector<std::uint8_t> levels = table(c.levelLutGreen, 256);
    // Vignetting goes into the radius tables alone, so the rebuild must leave both the buffer and
    // the contents of the level table as they were.
    const std::uint8_t* levelPointer = c.levelLutGreen.get();
    c.vignettingEnabled = true;
    c.vignetting[0] = 0.0f;
    c.vignetting[1] = 0.0f;
    c.vignetting[2] = -0.5f; // gain 1 - 0.5 r^2: corners darker
    c.rebuildTables();
    ASSERT_TRUE(c.radiusTableGreen && c.radiusTableRed && c.radiusTableBlue);
    EXPECT_EQ(c.levelLutGreen.get(), levelPointer);
    EXPECT_EQ(table(c.levelLutGreen, 256), levels);
    // The last sample is the corner, at radius 1: 1 - 0.5 * 1 = 0.5.
    EXPECT_FLOAT_EQ(c.vignettingGain[1023], 0.5f);
    // Row 0 is the centre (gain 1): the levels themselves, read at sample 4v.
    for (int v = 0; v < 200; ++v) EXPECT_NEAR(c.radiusTableGreen[v], v, 1) << v;
    // At the corner (row 256) the gain 0.5 brightens every level.
    for (int v = 20; v < 200; ++v)
        EXPECT_GT(c.radiusTableGreen[256 * 256 + v], c.radiusTableGreen[v] + 5) << v;
    // The parallel rows equal rows built one after another.
    ColourCorrection serial = c;
    // The copy has buffers of its own, so writing its 257 rows leaves the tables of c alone. With
    // a shared buffer the comparison below would set a table against itself.
    for (int row = 0; row <= 256; ++row) serial.buildRadiusTableRow(row, false);
    EXPECT_EQ(table(serial.radiusTableGreen, 257 * 256), table(c.radiusTableGreen, 257 * 256));

    c.vignettingEnabled = false;
    c.rebuildTables();
    for (float g : c.vignettingGain) EXPECT_EQ(g, 1.0f);
    EXPECT_TRUE(c.radiusTableGreen); // kept until destruction
}

// The radius tables share one buffer without white balance: switching the balance on must give
// red and blue their own (writing them into the shared one would tint green), and off again
// share once more, each time with the tables a fresh correction of those settings builds.
TEST(ColourCorrection, RadiusTablesAreSharedOnlyWithoutWhiteBalance)
{
    // Builds the tables for one setting, either in the given correction, which brings its earlier
    // state along, or in a fresh one when reused is null. Returns copies in the order blue, green,
    // red, because the fresh correction is destroyed on return.
    const auto build = [](bool balanced, ColourCorrection* reused) {
        ColourCorrection own;
        ColourCorrection& c = reused ? *reused : own;
        c.vignettingEnabled = true;
        c.vignetting[2] = -0.4f;
        c.whiteBalanceEnabled = balanced;
        c.cameraWhiteBalance[0] = 1.6f;
        c.cameraWhiteBalance[2] = 0.7f;
        c.rebuildTables();
        std::vector<std::vector<std::uint8_t>> tables;
        for (const auto* t : {&c.radiusTableBlue, &c.radiusTableGreen, &c.radiusTableRed})
            tables.push_back(table(*t, 257 * 256));
        return tables;
    };
    ColourCorrection c;
    // Starts without radius tables, then crosses the switch in both directions.
    for (bool balanced : {false, true, false, true}) {
        SCOPED_TRACE(balanced);
        const auto tables = build(balanced, &c);
        EXPECT_EQ(tables, build(balanced, nullptr));
        // Asks whether the channels use the same buffer; equal contents in separate buffers would
        // not count as shared.
        const bool shared = c.radiusTableRed == c.radiusTableGreen && c.radiusTableBlue == c.radiusTableGreen;
        EXPECT_EQ(shared, !balanced);
        if (balanced) {
            EXPECT_NE(c.radiusTableRed, c.radiusTableBlue);
            EXPECT_NE(tables[0], tables[1]); // blue gain 0.7 brightens blue
            EXPECT_NE(tables[2], tables[1]);
        }
    }
}

TEST(ColourCorrection, VignettingGainIsHeldAtOneHundredth)
{
    ColourCorrection c;
    c.vignettingEnabled = true;
    // At the corner the gain would be 1 - 10 = -9, which is held at 0.01.
    c.vignetting[0] = -10.0f;
    c.vignetting[1] = 0.0f;
    c.vignetting[2] = 0.0f;
    for (float strength : {1.0f, 0.5f}) {
        c.correctionStrength = strength;
        c.rebuildTables();
        // The limit applies before the strength blends the gain with 1: at strength 0.5 the corner
        // has 0.01 * 0.5 + 0.5 = 0.505, not 0.01.
        EXPECT_FLOAT_EQ(c.vignettingGain[1023], 0.01f * strength + (1.0f - strength)) << strength;
        EXPECT_FLOAT_EQ(c.vignettingGain[0], 1.0f);
    }
}

TEST(ColourCorrection, ExposureCombinesAndShowsInEv)
{
    struct Case
    {
        float exposure, strength, brightness, global, ev;
    };
    // The combined factor is (strength * exposure + 1 - strength) * brightness * global, and the
    // EV is its negative base-2 logarithm. In the last case 0.5 * 0.5 = 0.25 gives EV 2 and an
    // inverse exposure of 4.
    const Case cases[] = {
        {0.5f, 1.0f, 1.0f, 1.0f, 1.0f},
        {2.0f, 1.0f, 1.0f, 1.0f, -1.0f},
        {3.0f, 0.5f, 1.0f, 1.0f, -1.0f}, // 0.5 * 3 + 0.5 = 2
        {1.0f, 1.0f, 0.5f, 0.5f, 2.0f},
    };
    for (const Case& k : cases) {
        ColourCorrection c;
        c.exposure = k.exposure;
        c.correctionStrength = k.strength;
        c.brightness = k.brightness;
        c.globalExposure = k.global;
        c.rebuildTables();
        EXPECT_FLOAT_EQ(c.exposureEv(), k.ev);
        EXPECT_FLOAT_EQ(c.inverseExposure, std::exp2(k.ev));
    }
    ColourCorrection zero;
    zero.exposure = 0.0f;
    zero.rebuildTables();
    EXPECT_EQ(zero.inverseExposure, 1.0f); // 1 / 0 would blank the image
}

TEST(ColourCorrection, CopiesParametersAndOwnsItsTables)
{
    ColourCorrection a;
    a.exposure = 1.5f;
    a.blackPoint = 12;
    a.vignettingEnabled = true;
    a.renderExposure = 0.25f;
    a.rebuildTables();
    const ColourCorrection b(a);
    EXPECT_EQ(b.exposure, 1.5f);
    EXPECT_EQ(b.renderExposure, 0.25f);
    // Different buffers with equal contents: if the copy shared them, rebuilding one correction
    // would change the other.
    EXPECT_NE(b.radiusTableGreen.get(), a.radiusTableGreen.get());
    EXPECT_EQ(table(b.radiusTableGreen, 257 * 256), table(a.radiusTableGreen, 257 * 256));
}

// A colour block as a version writes it (177 bytes from version 40, 129 at 39, 97 before).
std::string colourBlock(int version, const ColourSettings& s, std::int32_t black, std::int32_t white)
{
    // The values follow one another without padding, in the byte order of the machine. Before
    // version 39 that is one flag byte, 11 doubles and two 32-bit levels: 1 + 88 + 8 = 97. Version
    // 39 adds a fifth weight and three camera factors (32 bytes), version 40 six more factors (48
    // bytes).
    std::string bytes;
    auto put = [&bytes](const auto& v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(std::uint8_t(s.vignettingEnabled));
    put(s.exposure);
    for (double v : s.vignetting) put(v);
    // The fifth weight sits in the middle of the block, so reading with the wrong version would
    // shift every field after it.
    for (int i = 0; i < (version >= 39 ? 5 : 4); ++i) put(s.responseWeights[i]);
    put(s.brightness);
    put(s.correctionStrength);
    put(s.globalExposure);
    put(black);
    put(white);
    if (version >= 39)
        for (double v : s.cameraWhiteBalance) put(v);
    if (version >= 40) {
        for (double v : s.userWhiteBalance) put(v);
        for (double v : s.referenceWhiteBalance) put(v);
    }
    return bytes;
}

TEST(ColourCorrection, ReadsOlderBlocksAndFoldsTheirExposure)
{
    ColourSettings s;
    s.exposure = 2.0;
    s.correctionStrength = 0.5;
    s.brightness = 0.75;
    s.responseWeights[4] = 0.3;
    s.cameraWhiteBalance[0] = 1.2;
    s.userWhiteBalance[0] = 1.1;
    struct Case
    {
        int version;
        double fifthWeight, cameraRed, userRed, exposure, strength, brightness;
    };
    // Up to version 41 exposure and strength are folded into the brightness: 0.5 * 2 + 0.5 = 1.5,
    // and 0.75 * 1.5 = 1.125, after which both read as 1. Version 42 keeps the three apart, with
    // the same product.
    const Case cases[] = {
        {38, 0.0, 1.0, 1.0, 1.0, 1.0, 0.75 * 1.5}, // four weights, no balance, folded
        {39, 0.3, 1.2, 1.0, 1.0, 1.0, 0.75 * 1.5},
        {41, 0.3, 1.2, 1.1, 1.0, 1.0, 0.75 * 1.5},
        {42, 0.3, 1.2, 1.1, 2.0, 0.5, 0.75},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.version);
        std::istringstream in(colourBlock(k.version, s, 3, 250));
        const auto c = ColourCorrection::readFromStream(in, k.version);
        // The reader must consume exactly the block. The state is checked before the peek, because
        // peeking at the end sets the end-of-file bit and good() would then fail.
        ASSERT_TRUE(in.good());
        EXPECT_EQ(in.peek(), EOF);
        EXPECT_DOUBLE_EQ(c->responseWeights[4], k.fifthWeight);
        EXPECT_FLOAT_EQ(c->cameraWhiteBalance[0], float(k.cameraRed));
        EXPECT_FLOAT_EQ(c->userWhiteBalance[0], float(k.userRed));
        EXPECT_FLOAT_EQ(c->exposure, float(k.exposure));
        EXPECT_FLOAT_EQ(c->correctionStrength, float(k.strength));
        EXPECT_FLOAT_EQ(c->brightness, float(k.brightness));
        EXPECT_EQ(c->blackPoint, 3);
        EXPECT_EQ(c->whitePoint, 250);
        // The block has no field for this switch, so it stays off even when balance factors were
        // read.
        EXPECT_FALSE(c->whiteBalanceEnabled);
    }
}

TEST(ColourCorrection, DamagedBlocksFallBackToNeutralValues)
{
    // A corrupt project must not blank or poison an image: every value that is not finite, and
    // every factor that cannot be divided by, reads as its reset value.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    ColourSettings s;
    s.exposure = nan;
    s.vignetting[1] = inf;
    s.responseWeights[2] = nan;
    s.brightness = -inf;
    s.correctionStrength = 7.0;
    s.globalExposure = 0.0;
    s.cameraWhiteBalance[2] = nan;
    s.userWhiteBalance[0] = 0.0;
    s.referenceWhiteBalance[2] = -1.0;
    // Version 48 has the 177-byte layout and folds nothing, so each damaged value is seen in its
    // own field.
    std::istringstream in(colourBlock(48, s, 0, 255));
    const auto c = ColourCorrection::readFromStream(in, 48);
    EXPECT_EQ(c->exposure, 1.0f);
    EXPECT_EQ(c->vignetting[1], 0.0f);
    EXPECT_DOUBLE_EQ(c->responseWeights[2], 0.17);
    EXPECT_EQ(c->brightness, 1.0f);
    // The stored 7.0 is finite but above 1, the full strength, and comes back as 1.
    EXPECT_EQ(c->correctionStrength, 1.0f);
    EXPECT_EQ(c->globalExposure, 1.0f);
    EXPECT_EQ(c->cameraWhiteBalance[2], 1.0f);
    EXPECT_EQ(c->userWhiteBalance[0], 1.0f);
    EXPECT_EQ(c->referenceWhiteBalance[2], 1.0f);
    // With the factors back at 1 the combined exposure is 1 too, and the level table is the
    // identity again.
    EXPECT_EQ(c->inverseExposure, 1.0f);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(c->levelLutGreen[v], v);
    // The settings path narrows and drops non-finite coefficients as well.
    ColourCorrection d;
    ColourSettings t;
    t.vignetting[0] = 1e300; // infinite as a float
    d.setSettings(t);
    EXPECT_EQ(d.vignetting[0], 0.0f);
}

TEST(ExposureLut, DividesLinearValuesByTheFactor)
{
    const double weights[5] = {3.55, -0.6, 0.17, 0.1, -0.03};
    std::uint8_t one[256], two[256], half[256];
    buildExposureLut(one, 1.0f, weights);
    buildExposureLut(two, 2.0f, weights);
    buildExposureLut(half, 0.5f, weights);
    for (int v = 0; v < 256; ++v) {
        // At factor 1 the curve and its inverse cancel, but truncation can leave a level one
        // lower.
        EXPECT_NEAR(one[v], v, 1) << v; // truncated, never rounded up
        EXPECT_LE(one[v], v) << v;
        EXPECT_LE(two[v], one[v]) << v;
        EXPECT_GE(half[v], one[v]) << v;
    }
    EXPECT_LT(two[200], 170);
    EXPECT_GT(half[200], one[200] + 20);
    // Doubling the light of level 254 passes full scale and has to stop at 255, not wrap around in
    // eight bits.
    EXPECT_EQ(half[254], 255);
}

} // namespace
