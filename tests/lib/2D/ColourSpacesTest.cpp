/*
 * Checks the tables and the matrix that buildColourSpaceConversion fills for two entries of
 * colourSpaceTable. A colour goes from its 8-bit codes through the source's decode table to linear
 * values, through the matrix to the destination's linear values, then as half-float patterns into
 * the destination's encode table. Fixed numbers pin these stages first; after that every space and
 * every ordered pair is compared with Little CMS profiles built from the same white, primaries and
 * curve parameters. Spaces are chosen by table index, so the expected numbers hold only while the
 * table keeps its order.
 */
#include "lib/2D/ColourSpaces.h"
#include "lib/2D/HalfFloat.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using norv::colourSpaceTable;
using norv::ColourSpaceConversion;
using norv::Matrix3;

// Decode tables follow the source and encode tables the destination, so a test of one side can put
// any space on the other. Both indexes go straight into colourSpaceTable and must lie between 0
// and colourSpaceCount - 1.
std::unique_ptr<ColourSpaceConversion> build(int source, int destination)
{
    auto c = std::make_unique<ColourSpaceConversion>();
    norv::buildColourSpaceConversion(*c, colourSpaceTable[source], colourSpaceTable[destination]);
    return c;
}

// Compares only the upper left 3x3 part of the 4x4 matrix; a wrong fourth row or column passes
// here. Rows are output channels and columns input channels.
void expectMatrixNear(const float (&m)[4][4], const double (&expected)[3][3], double tolerance)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], expected[i][j], tolerance) << i << "," << j;
}

TEST(ColourSpaces, MatricesMatchThePublishedValues)
{
    // sRGB to XYZ as IEC 61966-2-1 publishes it, and the Bradford-adapted sRGB <-> ACEScg matrices.
    Matrix3 rgbToXyz, xyzToRgb;
    norv::rgbXyzMatrices(colourSpaceTable[0], rgbToXyz, xyzToRgb);
    // Each row sums to one component of the white's XYZ: 0.9505, 1.0000 and 1.0890. The tolerance
    // is half a unit of the last digit given.
    const double srgbToXyz[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(rgbToXyz[i][j], srgbToXyz[i][j], 0.00005);

    // The rows of both matrices sum to one within rounding, for example 1.7051 - 0.6218 - 0.0833 =
    // 1, because the adaptation carries the source's white onto the destination's white.
    const double toAces[3][3] = {{0.6131, 0.3395, 0.0474}, {0.0702, 0.9164, 0.0135}, {0.0206, 0.1096, 0.8698}};
    const double fromAces[3][3] = {
        {1.7051, -0.6218, -0.0833}, {-0.1303, 1.1408, -0.0105}, {-0.0240, -0.1290, 1.1530}};
    expectMatrixNear(build(0, 5)->matrix, toAces, 0.00005);
    expectMatrixNear(build(5, 0)->matrix, fromAces, 0.00005);
}

TEST(ColourSpaces, IdentityMeansTheSameNumbersWhateverTheName)
{
    // A copy that differs in its name alone. It must outlive the case list, which holds references
    // to it.
    norv::ColourSpaceInfo renamed = colourSpaceTable[4];
    renamed.name = "my display";
    struct Case
    {
        const char* name;
        const norv::ColourSpaceInfo& source;
        const norv::ColourSpaceInfo& destination;
        bool identity;
    };
    const Case cases[] = {
        {"sRGB to itself", colourSpaceTable[0], colourSpaceTable[0], true},
        {"ACEScg to itself", colourSpaceTable[5], colourSpaceTable[5], true},
        {"renamed copy", renamed, colourSpaceTable[4], true},
        {"whites differ", colourSpaceTable[3], colourSpaceTable[4], false},
        {"only the curve differs", colourSpaceTable[7], colourSpaceTable[8], false},
    };
    // One object is rebuilt for every case, so a build must also reset what the one before left:
    // isIdentity has to go from true to false at the fourth case.
    auto c = std::make_unique<ColourSpaceConversion>();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        norv::buildColourSpaceConversion(*c, k.source, k.destination);
        EXPECT_EQ(c->isIdentity, k.identity);
        if (k.identity) {
            // Compared for equality, not nearness, and over all sixteen elements: a matrix
            // multiplied out from two inverses could miss the exact 0 and 1 by rounding.
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) EXPECT_EQ(c->matrix[i][j], i == j ? 1.0f : 0.0f);
        }
    }
    // Same white, different curves: the matrix is still the identity, but it is applied.
    EXPECT_NEAR(build(7, 8)->matrix[0][0], 1.0f, 1e-6);
}

TEST(ColourSpaces, EncodesHalfPatternsToTheDestinationCurve)
{
    struct Case
    {
        const char* name;
        int space;
        std::uint16_t half;
        int code8;
        int code16;
    };
    // The table is indexed by the raw 16 bits of the half. 0x3800 is 0.5, which the sRGB curve
    // takes to 0.73536, giving 187.5 and so 188 in eight bits and 48192 in sixteen. Finite values
    // from one upwards stop at full scale, while infinities, NaNs and negatives give 0, so 0x7BFF
    // and its neighbour 0x7C00 land at opposite ends.
    const Case cases[] = {
        {"sRGB 0.5", 0, 0x3800, 188, 48192},
        {"sRGB 0.25", 0, 0x3400, 137, 35199},
        {"sRGB just below one", 0, 0x3BFF, 255, 65521},
        {"sRGB one", 0, 0x3C00, 255, 65535},
        {"sRGB two", 0, 0x4000, 255, 65535},
        {"sRGB largest half", 0, 0x7BFF, 255, 65535},
        {"sRGB +inf", 0, 0x7C00, 0, 0},
        {"sRGB -inf", 0, 0xFC00, 0, 0},
        {"sRGB NaN", 0, 0x7E00, 0, 0},
        {"sRGB signalling NaN", 0, 0x7C01, 0, 0},
        {"sRGB negative", 0, 0xB800, 0, 0},
        {"sRGB negative zero", 0, 0x8000, 0, 0},
        {"sRGB smallest negative", 0, 0x8001, 0, 0},
        {"linear 0.5", 5, 0x3800, 128, 32768},
        {"linear 0.005859375", 5, 0x1E00, 1, 384},
        {"DCI-P3 smallest subnormal", 2, 0x0001, 0, 109},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The source is the same linear space throughout, since only the destination shapes the
        // encode tables. The linear cases therefore convert space 5 to itself, and the tables must
        // be filled for an identity too.
        const auto c = build(5, k.space);
        EXPECT_EQ(c->encode8[k.half], k.code8);
        EXPECT_EQ(c->encode16[k.half], k.code16);
    }
}

TEST(ColourSpaces, DecodesEightBitCodesThroughTheSourceCurve)
{
    struct Case
    {
        const char* name;
        int space;
        int code;
        double value;
    };
    // The sRGB curve changes from its straight part to its power part at 0.04045, which is code
    // 10.3. Code 10 is therefore 10 / 255 / 12.92 = 0.0030353, and code 11 already comes from the
    // power formula.
    const Case cases[] = {
        {"sRGB black", 0, 0, 0.0},
        {"sRGB last linear code", 0, 10, 0.0030353},
        {"sRGB first power code", 0, 11, 0.0033465},
        {"sRGB mid grey", 0, 128, 0.2158605},
        {"sRGB white", 0, 255, 1.0},
        {"ProPhoto linear segment", 7, 1, 1.0 / 255.0 / 16.0},
        {"ProPhoto mid grey", 7, 128, 0.2892049},
        {"linear", 5, 51, 0.2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto c = build(k.space, 5);
        EXPECT_NEAR(c->decode8[k.code], k.value, 5e-7);
        // For codes from 0 to 255 the clamped and unclamped tables must hold the very same float.
        EXPECT_EQ(c->decode8[k.code], c->decode8Unclamped[k.code]);
    }
}

// ---- Little CMS as the independent reference ----

cmsHPROFILE referenceProfile(const norv::ColourSpaceInfo& s, bool linear)
{
    // Little CMS adapts the given white to its D50 connection space when it builds the profile, so
    // the white is passed as the table has it.
    const cmsCIExyY white{s.white[0], s.white[1], s.white[2]};
    const cmsCIExyYTRIPLE primaries{{s.red[0], s.red[1], s.red[2]},
                                    {s.green[0], s.green[1], s.green[2]},
                                    {s.blue[0], s.blue[1], s.blue[2]}};
    // Parametric type 1 is a pure power, and the exponent 1 makes it a straight line.
    const double one = 1.0;
    // The table's curve kind and parameters go to Little CMS as they are, so they have to follow
    // its numbering and parameter order for parametric curves.
    cmsToneCurve* curve = linear ? cmsBuildParametricToneCurve(nullptr, 1, &one)
                                 : cmsBuildParametricToneCurve(nullptr, s.curveKind, s.curveParams);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile keeps its own copy of the curve. One free is enough, as the three array entries
    // are the same pointer. The caller closes the returned profile.
    cmsFreeToneCurve(curve);
    return p;
}

struct Rgb
{
    // Encoded 8-bit codes, used directly as decode table indexes, so they must stay within 0 to
    // 255.
    int r, g, b;
};

// Primaries, secondaries, greys near black and white, and a few skin and sky tones.
constexpr Rgb testColours[] = {
    {0, 0, 0},     {255, 255, 255}, {128, 128, 128}, {1, 1, 1},     {3, 7, 12},     {254, 254, 254},
    {255, 0, 0},   {0, 255, 0},     {0, 0, 255},     {255, 255, 0}, {0, 255, 255},  {255, 0, 255},
    {200, 150, 120}, {90, 140, 210}, {30, 60, 20},   {240, 20, 90}, {12, 200, 101}, {64, 32, 16},
};

// The matrix with Bradford adaptation against a float transform between linear profiles, and the
// complete road (decode table, matrix, half, encode table) against one between the real curves.
// Tolerances: 2e-4 for linear values; 1e-3 of full scale for encoded values, which covers the
// truncation of the linear value to half precision (relative 2^-10) before the encode table.
TEST(ColourSpaces, ConversionsAgreeWithLittleCmsForEveryPair)
{
    auto c = std::make_unique<ColourSpaceConversion>();
    for (int a = 0; a < norv::colourSpaceCount; ++a) {
        for (int b = 0; b < norv::colourSpaceCount; ++b) {
            SCOPED_TRACE(std::string(colourSpaceTable[a].name) + " -> " + colourSpaceTable[b].name);
            norv::buildColourSpaceConversion(*c, colourSpaceTable[a], colourSpaceTable[b]);
            cmsHPROFILE pa = referenceProfile(colourSpaceTable[a], false);
            cmsHPROFILE pb = referenceProfile(colourSpaceTable[b], false);
            // The destination's primaries and white with a straight curve: a transform into it
            // ends at linear values, which lets the matrix be compared without the encode table.
            cmsHPROFILE pbLinear = referenceProfile(colourSpaceTable[b], true);
            ASSERT_TRUE(pa && pb && pbLinear);
            cmsHTRANSFORM toLinear = cmsCreateTransform(pa, TYPE_RGB_FLT, pbLinear, TYPE_RGB_FLT,
                                                        INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
            cmsHTRANSFORM toEncoded = cmsCreateTransform(pa, TYPE_RGB_FLT, pb, TYPE_RGB_FLT,
                                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
            ASSERT_TRUE(toLinear && toEncoded);
            for (const Rgb& colour : testColours) {
                SCOPED_TRACE(testing::Message() << colour.r << "," << colour.g << "," << colour.b);
                const float in[3] = {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f};
                float refLinear[3], refEncoded[3];
                cmsDoTransform(toLinear, in, refLinear, 1);
                cmsDoTransform(toEncoded, in, refEncoded, 1);

                const float lin[3] = {c->decode8[colour.r], c->decode8[colour.g], c->decode8[colour.b]};
                for (int i = 0; i < 3; ++i) {
                    // Out-of-range results are kept here. Full ACEScg red gives about 1.705,
                    // -0.130 and -0.024 in linear sRGB, and the float reference has to show the
                    // same.
                    const float out = c->matrix[i][0] * lin[0] + c->matrix[i][1] * lin[1] + c->matrix[i][2] * lin[2];
                    EXPECT_NEAR(out, refLinear[i], 2e-4) << "channel " << i;
                    std::uint16_t h;
                    norv::floatToHalf(&h, out);
                    const double encoded = c->encode16[h] / 65535.0;
                    // The encode table ends at 0 and full scale, so the reference is clamped to
                    // match. As an example of the truncation, 0.9999 becomes half 0x3BFF, which
                    // sRGB encodes as 65521, or 0.99979 of full scale.
                    EXPECT_NEAR(encoded, std::clamp(double(refEncoded[i]), 0.0, 1.0), 1e-3) << "channel " << i;
                }
            }
            cmsDeleteTransform(toLinear);
            cmsDeleteTransform(toEncoded);
            cmsCloseProfile(pa);
            cmsCloseProfile(pb);
            cmsCloseProfile(pbLinear);
        }
    }
}

TEST(ColourSpaces, TablesMatchTheReferenceCurvesEverywhere)
{
    // Every 8-bit code and every finite positive half below one, against Little CMS's own
    // evaluation of the same parametric curves.
    auto c = std::make_unique<ColourSpaceConversion>();
    for (int s = 0; s < norv::colourSpaceCount; ++s) {
        SCOPED_TRACE(colourSpaceTable[s].name);
        // With the same space on both sides, one build gives the decode and the encode table of
        // that space.
        norv::buildColourSpaceConversion(*c, colourSpaceTable[s], colourSpaceTable[s]);
        cmsToneCurve* curve =
            cmsBuildParametricToneCurve(nullptr, colourSpaceTable[s].curveKind, colourSpaceTable[s].curveParams);
        cmsToneCurve* inverse = cmsReverseToneCurve(curve);
        for (int l = 0; l < 256; ++l)
            ASSERT_NEAR(c->decode8[l], cmsEvalToneCurveFloat(curve, l / 255.0f), 2e-6) << l;
        // 0x3C00 is one, so the loop covers the subnormals and all normals below it. Zero is left
        // out.
        for (int h = 1; h < 0x3C00; ++h) {
            const float v = norv::halfToFloat(std::uint16_t(h));
            const float expected = std::clamp(cmsEvalToneCurveFloat(inverse, v), 0.0f, 1.0f);
            // One 16-bit step of tolerance: rounding to a whole code takes up to half of it, and
            // the rest is for differences between the two float evaluations.
            ASSERT_NEAR(c->encode16[h], expected * 65535.0f, 1.0f) << h;
        }
        cmsFreeToneCurve(inverse);
        cmsFreeToneCurve(curve);
    }
}

} // namespace
