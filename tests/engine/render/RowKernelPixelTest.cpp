// What the 8-bit kernels write for one pixel: the blend modes, the options (opaque, fade,
// background, the 16-bit reduction) and the correction, against hand-computed values of the
// published formulas.
#include "RowKernelTestSupport.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/image/StreamImage.h"
#include "engine/render/PixelCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::describe;
using norv::test::KernelRig;
using norv::test::samePixel;
using norv::test::u8Key;
using F = KernelFormat;
using W = WeightClass;

// In 8 bits the fourth value is transparency, so 255 means nothing there and 0 means opaque. The
// colour of an empty pixel is white.
constexpr PixelRgba8 empty8{255, 255, 255, 255};

// The crossfade cases walk along the edges of its mixing range, with d the transparency of the
// destination and w that of the sample. White over black gives 4 at -16, 132 at 0 and 252 at 15,
// which is 8 per step; one step further out at either end the pixel is kept or copied whole.
TEST(RowKernelBlend, EachModeCombinesSampleAndDestinationAsPublished)
{
    struct Case
    {
        const char* name;
        int mode;
        PixelRgba8 destination, sample, expected;
    };
    // Averaging halves each byte before adding: 101 and 51 give 50 + 25 = 75, not 76, and 3 and
    // 255 give 1 + 127 = 128. Over with transparency 128 has a share of 127 / 255, so 100 over 0
    // comes to 49.8 and is stored as 50. The raising mode adds 1.001 to the sample's transparency
    // and drops the fraction, so 0 becomes 1 and 254 becomes 255.
    const Case cases[] = {
        {"overwrite", BlendMode::Overwrite, {1, 2, 3, 4}, {10, 20, 30, 50}, {10, 20, 30, 50}},
        {"fill empty", BlendMode::FillEmpty, empty8, {10, 20, 30, 50}, {10, 20, 30, 50}},
        {"average into empty copies", BlendMode::Average, {7, 7, 7, 255}, {11, 21, 31, 0}, {11, 21, 31, 0}},
        {"average keeps transparency",
         BlendMode::Average,
         {10, 20, 30, 40},
         {11, 21, 31, 0},
         {10, 20, 30, 40}},
        {"average halves first", BlendMode::Average, {101, 200, 3, 9}, {51, 100, 255, 0}, {75, 150, 128, 9}},
        {"over opaque copies", BlendMode::Over, {9, 9, 9, 100}, {40, 50, 60, 0}, {40, 50, 60, 0}},
        {"over mixes", BlendMode::Over, {0, 0, 0, 200}, {255, 100, 0, 128}, {127, 50, 0, 128}},
        {"crossfade d-w = 15 mixes",
         BlendMode::AlphaCrossfade,
         {0, 0, 0, 15},
         {255, 255, 255, 0},
         {252, 252, 252, 0}},
        {"crossfade d-w = 16 copies",
         BlendMode::AlphaCrossfade,
         {0, 0, 0, 16},
         {255, 255, 255, 0},
         {255, 255, 255, 0}},
        {"crossfade d-w = -16 mixes",
         BlendMode::AlphaCrossfade,
         {0, 0, 0, 0},
         {255, 255, 255, 16},
         {4, 4, 4, 0}},
        {"crossfade d-w = -17 keeps",
         BlendMode::AlphaCrossfade,
         {0, 0, 0, 0},
         {255, 255, 255, 17},
         {0, 0, 0, 0}},
        {"crossfade equal",
         BlendMode::AlphaCrossfade,
         {0, 0, 0, 50},
         {255, 255, 255, 50},
         {132, 132, 132, 50}},
        {"raise opaque", BlendMode::OverRaiseTransparency, {9, 9, 9, 100}, {40, 50, 60, 0}, {40, 50, 60, 1}},
        {"raise 254", BlendMode::OverRaiseTransparency, {0, 0, 0, 0}, {255, 255, 255, 254}, {1, 1, 1, 255}},
        {"mode 6", 6, {1, 2, 3, 4}, {10, 20, 30, 50}, {1, 2, 3, 4}},
        {"mode -1", -1, {1, 2, 3, 4}, {10, 20, 30, 50}, {1, 2, 3, 4}},
    };
    KernelRig rig(PixelType::Rgba8, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The four flags of u8Key are correction, background, opaque and fade, in that order. All
        // are off here, so the blend alone decides the result.
        const PixelRgba8 got =
            rig.renderOne(u8Key(F::U8, false, false, false, false, W::W0), c.destination, c.sample, c.mode);
        EXPECT_TRUE(samePixel(got, c.expected)) << describe(got);
    }
}

TEST(RowKernelBlend, FadedOutSampleReplacesThePixelOnlyWhereTheBlendReplacesIt)
{
    // An invisible sample must neither pull a pixel towards white (Average) nor erase it (raised
    // transparency: 255 + 1.001 would also not fit a byte).
    KernelRig rig(PixelType::Rgba8, 1, 1);
    // A full fade takes the opaque sample used below to transparency 255, which makes it empty
    // only after it was read as visible.
    rig.params().fade = 1.0;
    const PixelRgba8 destination{9, 9, 9, 0};
    // The values -1 and 6 lie outside the blend table on either side and must leave the pixel
    // alone too.
    for (int mode = -1; mode <= 6; ++mode) {
        SCOPED_TRACE(mode);
        const PixelRgba8 got = rig.renderOne(u8Key(F::U8, false, false, false, true, W::W0), destination,
                                             PixelRgba8{40, 50, 60, 0}, mode);
        // Only Overwrite replaces it: FillEmpty renders nothing over an occupied pixel at all.
        EXPECT_TRUE(samePixel(got, mode == BlendMode::Overwrite ? empty8 : destination)) << describe(got);
    }
    // Over an empty pixel FillEmpty does take the sample. The empty pixel it writes equals the one
    // already there, so the outcome is white and empty.
    EXPECT_TRUE(samePixel(rig.renderOne(u8Key(F::U8, false, false, false, true, W::W0), empty8,
                                        PixelRgba8{40, 50, 60, 0}, BlendMode::FillEmpty),
                          empty8));
}

TEST(RowKernelOptions, FadeRaisesTransparencyAndEmptiesAtTheTop)
{
    struct Case
    {
        double fade;
        std::uint8_t t;
        PixelRgba8 expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fade adds its share of 255 to the transparency: 0.5 on 0 adds 127.5 and is stored as 128,
    // while 0.5 on 254 passes the top and becomes the empty pixel. Zero, negative and NaN fades
    // must leave the 77 alone; NaN needs its own row because every ordered comparison with it is
    // false.
    const Case cases[] = {
        {0.5, 0, {10, 20, 30, 128}},
        {0.5, 254, empty8},
        {1.0, 0, empty8},
        {0.0, 77, {10, 20, 30, 77}},
        {-0.3, 77, {10, 20, 30, 77}},
        {nan, 77, {10, 20, 30, 77}},
        // Above 1 the fade is limited: unlimited, 0 + 510 would wrap to a visible 254.
        {2.0, 0, empty8},
        {1.5, 100, empty8},
    };
    KernelRig rig(PixelType::Rgba8, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fade) + " on " + std::to_string(c.t));
        rig.params().fade = c.fade;
        // The destination {1, 2, 3, 4} differs from each expected pixel, so a kernel that wrote
        // nothing would fail every row.
        const PixelRgba8 got = rig.renderOne(u8Key(F::U8, false, false, false, true, W::W0), {1, 2, 3, 4},
                                             PixelRgba8{10, 20, 30, c.t});
        EXPECT_TRUE(samePixel(got, c.expected)) << describe(got);
    }
}

// A stand-in project entry: never dereferenced, only recognised by the hook below.
int entryToken;
// The hook is a plain function pointer and cannot capture, so the test hands over its parameters
// through this variable.
ImageParams* entryParamsForTest = nullptr;
ImageParams* entryParams(ImageEntry* entry)
{
    // Only the address of the token is compared. Any other entry gets null, so the parameters
    // cannot reach a context that was not set up for them.
    return entry == reinterpret_cast<ImageEntry*>(&entryToken) ? entryParamsForTest : nullptr;
}

TEST(RowKernelOptions, FadeComesFromTheEntryUnlessTheStreamIsBorrowed)
{
    KernelRig rig(PixelType::Rgba8, 1, 1);
    ImageParams entry;
    entry.fade = 1.0; // the entry's image is faded out
    entryParamsForTest = &entry;
    // The parameters are in place before the hook is installed, so a call through it cannot see
    // the null pointer for the known entry.
    setRowEntryParamsHook(&entryParams);
    // The entry stays set for both renders. The first must therefore take the entry's fade of 1
    // over the context's 0, and the second must ignore the entry although it is still there.
    rig.sampler().entry = reinterpret_cast<ImageEntry*>(&entryToken);
    rig.params().fade = 0.0; // the context's own parameters do not fade
    const KernelKey fade = u8Key(F::U8, false, false, false, true, W::W0);
    EXPECT_TRUE(samePixel(rig.renderOne(fade, {1, 2, 3, 4}, PixelRgba8{10, 20, 30, 0}), empty8));

    // A context sampling a stream image that another context owns renders with its own.
    StreamImage borrowed(1, 1, PixelType::Rgba8);
    rig.sampler().streamSource = true;
    rig.sampler().streamImage = &borrowed;
    EXPECT_TRUE(samePixel(rig.renderOne(fade, {1, 2, 3, 4}, PixelRgba8{10, 20, 30, 0}), {10, 20, 30, 0}));
    // The stream image is destroyed before the rig, being declared after it, so the sampler has to
    // let go of it here.
    rig.sampler().streamImage = nullptr;
    // The hook outlives this test while the entry parameters are local to it, so it is removed
    // before they go. The checks above do not stop the test when they fail, so this line runs then
    // as well.
    setRowEntryParamsHook(nullptr);
}

TEST(RowKernelOptions, FadedOutSampleIsBlendedNotReplacedByBackground)
{
    KernelRig rig(PixelType::Rgba8, 1, 1);
    rig.params().fade = 1.0;
    rig.context.background8 = {50, 60, 70, 0};
    const KernelKey bgFade = u8Key(F::U8, false, true, false, true, W::W0);
    // The background is on in this key, yet a sample emptied by the fade must not bring it in: the
    // default mode writes the empty pixel, and Over in the next check keeps the old one.
    EXPECT_TRUE(samePixel(rig.renderOne(bgFade, {1, 2, 3, 4}, PixelRgba8{10, 20, 30, 0}), empty8));
    EXPECT_TRUE(samePixel(rig.renderOne(bgFade, {1, 2, 3, 4}, PixelRgba8{10, 20, 30, 0}, BlendMode::Over),
                          {1, 2, 3, 4}));
    // An empty sample is a missing one: the background.
    EXPECT_TRUE(samePixel(rig.renderOne(bgFade, {1, 2, 3, 4}, empty8), {50, 60, 70, 0}));
}

TEST(RowKernelOptions, OpaqueWinsOverFade)
{
    KernelRig rig(PixelType::Rgba8, 1, 1);
    rig.params().fade = 1.0;
    RowKernelFn selected = nullptr;
    // Asked for opaque and fade together, the selector must return the very function of the opaque
    // key without fade, so the pointers are compared.
    selectRowKernelU8FromU8(&selected, false, true, true, 0);
    EXPECT_EQ(selected, rowKernelFor(u8Key(F::U8, false, false, true, false, W::W0)));
    // The full fade would empty this sample; the opaque option must instead bring its transparency
    // from 200 to 0 and keep the colour.
    const PixelRgba8 got = rig.renderOne(u8Key(F::U8, false, false, true, true, W::W0), {1, 2, 3, 4},
                                         PixelRgba8{10, 20, 30, 200});
    EXPECT_TRUE(samePixel(got, {10, 20, 30, 0})) << describe(got);
}

TEST(RowKernelOptions, SixteenBitSamplesReduceToTheirHighBytes)
{
    struct Case
    {
        const char* name;
        KernelKey key;
        double fade;
        PixelRgba16 sample;
        PixelRgba8 expected;
    };
    // Reduction keeps the high byte, so 65279, which is 0xFEFF, gives 254 and stays visible. 65280
    // is 0xFF00 and its high byte is 255, the empty value in 8 bits, so both depths agree on where
    // empty begins.
    const Case cases[] = {
        {"reduction",
         u8Key(F::U16, false, false, false, false, W::W0),
         0.0,
         {65535, 32768, 256, 65279},
         {255, 128, 1, 254}},
        {"fade 0.5",
         u8Key(F::U16, false, false, false, true, W::W0),
         0.5,
         {0x1000, 0x2000, 0x3000, 0},
         {0x10, 0x20, 0x30, 128}},
        {"fade to empty",
         u8Key(F::U16, false, false, false, true, W::W0),
         1.0,
         {0x1000, 0x2000, 0x3000, 0},
         empty8},
        {"empty at 65280: background",
         u8Key(F::U16, false, true, false, false, W::W0),
         0.0,
         {0x1000, 0x2000, 0x3000, 65280},
         {50, 60, 70, 0}},
        {"empty at 65280: unchanged",
         u8Key(F::U16, false, false, false, false, W::W0),
         0.0,
         {0x1000, 0x2000, 0x3000, 65280},
         {1, 2, 3, 4}},
        {"opaque",
         u8Key(F::U16, false, false, true, false, W::W0),
         0.0,
         {0x1000, 0x2000, 0x3000, 30000},
         {0x10, 0x20, 0x30, 0}},
    };
    KernelRig rig(PixelType::Rgba16, 1, 1);
    // The background is set for every case but only one key asks for it, so a kernel that used it
    // without being asked would show {50, 60, 70, 0}.
    rig.context.background8 = {50, 60, 70, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig is shared by the cases, so the fade is set each time; otherwise one row's fade
        // would carry over into the next.
        rig.params().fade = c.fade;
        const PixelRgba8 got = rig.renderOne(c.key, {1, 2, 3, 4}, c.sample);
        EXPECT_TRUE(samePixel(got, c.expected)) << describe(got);
    }
}

// Byte tables that show which entry a correcting kernel read: with vignetting the radius row
// (blue = the level, green = the value, red = 255 - level), without it value-only tables.
struct MarkedTables
{
    std::array<float, 1024> ramp{}, ones{};
    // The three value tables differ from each other, so swapped channels or a radius table read by
    // mistake give a different byte.
    std::array<std::uint8_t, 256> blue{}, green{}, red{};
    // Each table has 257 rows of 256 bytes, one row for each level from 0 to 256, and is read at
    // level * 256 + value.
    std::array<std::uint8_t, 257 * 256> byLevel{}, byValue{}, byLevelInverted{};
    // These pointers lead into the arrays of this same object. A copy of the whole struct would
    // still point at the original's arrays, so it must not outlive it.
    PhotometricTables tables{};

    MarkedTables()
    {
        for (int i = 0; i < 1024; ++i) {
            ramp[i] = float(i) / 1023.0f;
            ones[i] = 1.0f;
        }
        for (int v = 0; v < 256; ++v) {
            blue[v] = std::uint8_t(255 - v);
            green[v] = std::uint8_t(v / 2);
            red[v] = std::uint8_t(v);
        }
        for (int level = 0; level < 257; ++level)
            for (int v = 0; v < 256; ++v) {
                // Row 256 repeats 255, because the level itself would wrap to 0 in a byte and look
                // like the centre.
                byLevel[level * 256 + v] = std::uint8_t(level > 255 ? 255 : level);
                byValue[level * 256 + v] = std::uint8_t(v);
                byLevelInverted[level * 256 + v] = std::uint8_t(255 - (level > 255 ? 255 : level));
            }
        tables = {ramp.data(),
                  ramp.data(),
                  ones.data(),
                  {blue.data(), green.data(), red.data()},
                  {byLevel.data(), byValue.data(), byLevelInverted.data()}};
    }
};

// The fixture keeps the tables attached to the rig's correction for the length of one test. The
// marked tables are declared before the rig, so they are built first and destroyed last.
class RowKernelCorrection : public testing::Test
{
protected:
    RowKernelCorrection() : rig(PixelType::Rgba8, 8, 6)
    {
        setPhotometricTables(correction(), &marked.tables);
        // The whole source has one colour, so the sampling position can change the result only
        // through the radius.
        rig.source.fill(PixelRgba8{40, 80, 120, 7});
    }
    // The destructor's body runs before the members are destroyed, so the correction drops its
    // tables while they still exist.
    ~RowKernelCorrection() override { setPhotometricTables(correction(), nullptr); }
    ColourCorrection& correction() { return *rig.params().colourCorrection; }

    // Renders column 0 from source position (x, y) with the coordinate's radius preset.
    PixelRgba8 render(double x, double y, double& radius)
    {
        SourceCoord c{x, y, radius};
        rig.run(u8Key(F::U8, true, false, false, false, W::W0), 0, 0, 1, &c);
        // The kernel may store the radius it computed in the coordinate, so it is handed back for
        // the caller to check.
        radius = c.z;
        return rig.destination.pixel<PixelRgba8>(0, 0);
    }

    MarkedTables marked;
    KernelRig rig;
};

TEST_F(RowKernelCorrection, VignettingPicksTheRadiusRowAndCachesTheRadius)
{
    correction().vignettingEnabled = true;
    // 8 x 6 pixels: centre (4, 3), half diagonal 5. (6.5, 3) lies half a half diagonal out.
    struct Case
    {
        double x, y, radiusIn, radiusOut;
        std::uint8_t level;
    };
    // From (6.5, 3) the distance 2.5 over 5 gives 0.5 and row 128. A negative radius means not yet
    // computed, whatever its size. The point (2, 2) would come to about 0.447, so row 255 proves
    // that the stored 1.7 was used and limited to the top. Green keeps its 80 and transparency its
    // 7 throughout.
    const Case cases[] = {
        {6.5, 3.0, -1.0, 0.5, 128}, // computed and stored
        {6.5, 3.0, 0.25, 0.25, 64}, // a stored radius is used as it is
        {4.0, 3.0, -100.0, 0.0, 0}, {0.0, 0.0, -1.0, 1.0, 255}, {2.0, 2.0, 1.7, 1.7, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radiusIn);
        double radius = c.radiusIn;
        const PixelRgba8 got = render(c.x, c.y, radius);
        EXPECT_DOUBLE_EQ(radius, c.radiusOut);
        EXPECT_TRUE(samePixel(got, {c.level, 80, std::uint8_t(255 - c.level), 7})) << describe(got);
    }
}

TEST_F(RowKernelCorrection, WithoutVignettingTheByteTablesApplyAndTheRadiusStays)
{
    correction().vignettingEnabled = false;
    double radius = -1.0;
    const PixelRgba8 got = render(6.5, 3.0, radius);
    EXPECT_EQ(radius, -1.0);
    // With vignetting off, blue is 255 - 40 = 215, green 80 / 2 = 40 and red stays 120. The radius
    // is still -1 because nothing needed it.
    EXPECT_TRUE(samePixel(got, {215, 40, 120, 7})) << describe(got);
}

TEST(RowKernelCorrection16, NormalisesExposureWhiteBalanceAndToneCurve)
{
    // A levels curve of 0.25 everywhere below 1 makes the exposure visible in whole bytes:
    // values below 1 come out as 64, values of 1 and more pass the curve and clamp to 255.
    MarkedTables marked;
    std::array<float, 1024> quarter;
    quarter.fill(0.25f);
    // Only the struct of pointers is copied, so the levels curve can be replaced while the other
    // entries still lead into marked.
    PhotometricTables tables = marked.tables;
    tables.levelsCurve = quarter.data();
    KernelRig rig(PixelType::Rgba16, 1, 1);
    ColourCorrection& cc = *rig.params().colourCorrection;
    setPhotometricTables(cc, &tables);
    struct Case
    {
        float inverseExposure, inverseGainBlue, inverseGainRed;
        PixelRgba8 expected;
    };
    // A full sample is 1.0 at exposure 1 and passes to 255; at 0.5 the curve gives 0.25 * 255 =
    // 63.75, stored as 64. In the last row blue returns to 0.5 * 2 = 1 and so to 255, while red
    // falls to 0.25 and still gives 64. Transparency is the high byte of 0x1234 and is not
    // corrected.
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f, {255, 255, 255, 0x12}},
        {0.5f, 1.0f, 1.0f, {64, 64, 64, 0x12}},
        {0.5f, 2.0f, 0.5f, {255, 64, 64, 0x12}},
    };
    for (const Case& c : cases) {
        cc.inverseExposure = c.inverseExposure;
        cc.inverseGainBlue = c.inverseGainBlue;
        cc.inverseGainRed = c.inverseGainRed;
        const PixelRgba8 got = rig.renderOne(u8Key(F::U16, true, false, false, false, W::W0), {1, 2, 3, 4},
                                             PixelRgba16{65535, 65535, 65535, 0x1234});
        EXPECT_TRUE(samePixel(got, c.expected)) << describe(got);
    }
    // The tables are local to this test, so the correction lets go of them before they go out of
    // scope.
    setPhotometricTables(cc, nullptr);
}

} // namespace
