/*
 * Pins the photometric correction of single pixels: first its curve and gain lookups, then whole
 * corrected pixels, then runs of bytes that must match the per-pixel functions bit for bit. The
 * early tests start from the identity tables and swap in arrays of their own, so each expected
 * value can be read from the array or worked out by hand. A correction refers to its tables by
 * pointer, so those arrays have to live as long as it is used. The last test covers how tables
 * attached to a ColourCorrection reach the correction built from it.
 */
#include "engine/render/PixelCorrection.h"

#include "engine/image/PixelConverter.h"
#include "engine/photometric/ColourCorrection.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

// Curves with steps that show interpolation: T[i] = (i / 1023)^2.
struct SquareCurves
{
    // The correction below points into this array, so the struct must not be copied: the copy's
    // correction would still read the first object's entries.
    std::array<float, 1024> square{};
    PixelCorrection correction;
    SquareCurves()
    {
        // Neighbouring entries differ by (2i + 1) / 1023^2, about 0.00098 at i = 511, so a lookup
        // that took the nearest entry instead of blending two would miss the expected values.
        for (int i = 0; i < 1024; ++i) square[i] = float(i) / 1023.0f * (float(i) / 1023.0f);
        correction.tables = identityPhotometricTables();
        correction.tables.responseTable = square.data();
        correction.tables.levelsCurve = square.data();
    }
};

TEST(CurveHelpers, LinearizeReadsTheResponseAtSixteenBitPositions)
{
    SquareCurves c;
    const float* t = c.square.data();
    float out[4] = {-1, -1, -1, -1};
    // 32768 / 65535 x 1023 is 511.507805; floats near 511 are 2^-15 apart, so the position rounds
    // to 511.5078125, the fraction expected below. The fourth input is not used, and the -1 start
    // values show that the fourth output is set to 0.
    linearizeRgba16Response(c.correction, PixelRgba16{65535, 0, 32768, 1234}, out);
    EXPECT_EQ(out[0], t[1023]);
    EXPECT_EQ(out[1], t[0]);
    EXPECT_FLOAT_EQ(out[2], t[511] + (t[512] - t[511]) * 0.5078125f);
    EXPECT_EQ(out[3], 0.0f);
}

TEST(CurveHelpers, ToneCurvesDifferOnlyAtOneAndAbove)
{
    SquareCurves c;
    const float* t = c.square.data();
    float plain[3] = {1.5f, 0.0f, 0.5f}, triple[3] = {1.5f, 0.0f, 0.5f};
    toneCurveRgb(c.correction, plain);
    toneCurveRgbTriple(c.correction, triple);
    EXPECT_EQ(plain[0], 1.5f);
    EXPECT_EQ(triple[0], t[1023]);
    EXPECT_EQ(plain[1], t[0]);
    EXPECT_EQ(triple[1], t[0]);
    EXPECT_FLOAT_EQ(plain[2], t[511] + (t[512] - t[511]) * 0.5f);
    EXPECT_EQ(plain[2], triple[2]);
    // NaN has to be caught before it becomes an index, since converting NaN to an integer is
    // undefined.
    float negative[3] = {-0.25f, NAN, 0.0f};
    toneCurveRgb(c.correction, negative); // outside the curve: its first entry
    EXPECT_EQ(negative[0], t[0]);
    EXPECT_EQ(negative[1], t[0]);
}

TEST(PixelCorrection, VignettingGainInterpolatesAndHoldsTheEnds)
{
    std::array<float, 1024> gain{};
    // Entry i holds i + 1, so a result gives its position directly: radius 0.5 lies at 511.5 and
    // returns 512.5. NaN ends at the last entry here, whereas the tone curve sends it to the
    // first.
    for (int i = 0; i < 1024; ++i) gain[i] = 1.0f + float(i);
    PixelCorrection c;
    c.tables = identityPhotometricTables();
    c.tables.vignettingTable = gain.data();
    EXPECT_EQ(vignettingGain(c, 1.0f), 1024.0f);
    EXPECT_EQ(vignettingGain(c, 3.0f), 1024.0f);
    EXPECT_EQ(vignettingGain(c, NAN), 1024.0f);
    EXPECT_EQ(vignettingGain(c, -0.5f), 1.0f);
    EXPECT_FLOAT_EQ(vignettingGain(c, 0.5f), 1.0f + 511.5f);
}

TEST(PixelCorrection, PlainAndTripleCorrectionsScaleByTheirExposures)
{
    PixelCorrection c;
    c.tables = identityPhotometricTables();
    c.renderExposure = 0.5f;
    c.inverseExposure = 0.25f;
    const PixelRgba8 src{255, 255, 255, 9};
    // Entry 4 x 255 = 1020 of the identity response is 1020 / 1023.
    const float top = 1020.0f / 1023.0f;
    PixelRgba8 plain{};
    correctU8ToU8(c, src, plain, 0.0f);
    EXPECT_NEAR(plain.g, top * 0.5f * 255.0f, 0.51f);
    EXPECT_EQ(plain.a, 9);
    PixelRgba8 e0{}, e1{}, e2{};
    // The triple takes inverseExposure at x1, x0.5 and x2, the plain correction renderExposure:
    // green comes to about 63.6, 31.8 and 127.1.
    correctTripleU8ToU8(c, src, e0, e1, e2, 0.0f);
    EXPECT_NEAR(e0.g, top * 0.25f * 255.0f, 0.51f);
    EXPECT_NEAR(e1.g, top * 0.125f * 255.0f, 0.51f);
    EXPECT_NEAR(e2.g, top * 0.5f * 255.0f, 0.51f);
    EXPECT_EQ(e2.a, 9);

    // With vignetting the triple divides exactly; the plain one uses the processor's estimate,
    // which is within 1.5 x 2^-12 of the exact reciprocal.
    std::array<float, 1024> two;
    // The gain is the same at every radius, so the 0.3 passed below does not influence the result.
    two.fill(2.0f);
    c.tables.vignettingTable = two.data();
    c.vignetting = true;
    correctTripleU8ToU8(c, src, e0, e1, e2, 0.3f);
    EXPECT_NEAR(e0.g, top * 0.125f * 255.0f, 0.51f);
    PixelRgba16 src16{65535, 65535, 65535, 0x4321};
    correctU16ToU8(c, src16, plain, 0.3f);
    EXPECT_NEAR(plain.g, 0.25f * 255.0f, 0.51f + 255.0f * 0.25f * 1.5f / 4096.0f);
    EXPECT_EQ(plain.a, 0x43);
}

// A run of bytes corrected four at a time must give every bit the per-pixel correction gives:
// both variants, with and without vignetting and a working-space matrix, radii at and past the
// ends of the gain table (NaN included), values the levels curve passes unchanged (1 and above),
// and run lengths that leave one to three pixels over (written, nothing beyond them).
TEST(PixelCorrection, ByteRunsGiveThePerPixelBits)
{
    auto busy = std::make_unique<ColourCorrection>();
    busy->vignettingEnabled = true;
    busy->vignetting[0] = -0.2f;
    busy->vignetting[1] = 0.1f;
    busy->vignetting[2] = -0.3f;
    busy->whiteBalanceEnabled = true;
    busy->cameraWhiteBalance[0] = 1.3f;
    busy->cameraWhiteBalance[2] = 0.8f;
    busy->blackPoint = 8;
    busy->whitePoint = 245;
    busy->exposure = 0.5f; // brightens: many values reach 1 before the levels curve
    busy->renderExposure = 1.7f;
    busy->rebuildTables();
    auto plain = std::make_unique<ColourCorrection>();
    auto linear = std::make_unique<PixelConverter>();
    linear->setWorkingSpace(referenceColourSpace); // identity matrix, linear curve

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> special = {nan, -0.5f, -0.0f, 0.0f, 1e-7f, 0.5f, 0.99999994f, 1.0f, 1.5f, inf, -inf};
    // 64 groups of four plus three over. It is more than 256, so blue, green, red and alpha each
    // run through every byte value (7 and 13 are odd).
    constexpr int count = 259;
    std::vector<PixelRgba8> src(count);
    std::vector<float> radius(count);
    for (int i = 0; i < count; ++i) {
        src[i] = {std::uint8_t(i), std::uint8_t(i * 7 + 3), std::uint8_t(255 - i), std::uint8_t(i * 13)};
        // Every third pixel takes a special radius. A value comes back after 3 x 11 = 33 pixels,
        // one place further modulo 4, so each special value meets all four places of a group.
        radius[i] = i % 3 == 0 ? special[(i / 3) % special.size()] : float(i) / 200.0f;
    }

    for (const ColourCorrection* cc : {busy.get(), plain.get()})
        for (const PixelConverter* converter : {&defaultPixelConverter, linear.get()})
            for (bool normalised : {false, true}) {
                SCOPED_TRACE(std::string(cc == plain.get() ? "reset" : "busy") +
                             (converter == linear.get() ? ", linear" : ", sRGB") +
                             (normalised ? ", normalised" : ", plain"));
                const PixelCorrection c = pixelCorrectionOf(*cc);
                for (int n : {count, 1, 2, 3, 4, 7}) {
                    // The element after the run is a guard: code that wrote a whole group of four
                    // for the leftovers would overwrite its -9.
                    std::vector<PixelRgbaFloat> run(count + 1, PixelRgbaFloat{-9.0f, -9.0f, -9.0f, -9.0f});
                    if (normalised)
                        correctRunU8ToF32<CorrectionVariant::Normalized>(c, *converter, src.data(), radius.data(), n,
                                                                         run.data());
                    else
                        correctRunU8ToF32<CorrectionVariant::Plain>(c, *converter, src.data(), radius.data(), n,
                                                                    run.data());
                    for (int i = 0; i < n; ++i) {
                        PixelRgbaFloat one;
                        if (normalised)
                            correctNormalizedU8ToF32(c, *converter, src[i], one, radius[i]);
                        else
                            correctU8ToF32(c, *converter, src[i], one, radius[i]);
                        // Bits are compared, not values, so that 0 and -0 count as different and
                        // equal NaN patterns as equal.
                        EXPECT_EQ(0, std::memcmp(&one, &run[i], sizeof one))
                            << "pixel " << i << " of " << n << ": " << run[i].b << " " << run[i].g << " "
                            << run[i].r << " " << run[i].a << " against " << one.b << " " << one.g << " " << one.r
                            << " " << one.a;
                    }
                    EXPECT_EQ(run[n].b, -9.0f) << "written past the run of " << n;
                }
            }
}

TEST(PhotometricTables, AttachedTablesReplaceTheCorrectionsOwnForThatCorrectionOnly)
{
    ColourCorrection a, b;
    std::array<float, 1024> half;
    half.fill(0.5f);
    PhotometricTables tables = identityPhotometricTables();
    tables.responseTable = half.data();
    setPhotometricTables(a, &tables);
    EXPECT_EQ(pixelCorrectionOf(a).tables.responseTable, half.data());
    EXPECT_EQ(pixelCorrectionOf(b).tables.responseTable, b.linearizationCurve);
    setPhotometricTables(a, nullptr);
    EXPECT_EQ(pixelCorrectionOf(a).tables.responseTable, a.linearizationCurve);
}

} // namespace
