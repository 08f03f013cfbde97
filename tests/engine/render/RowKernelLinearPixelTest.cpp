// What the float and half-float destination kernels write: the blends with their own opacity
// tests, the sample options, the conversions from every source format, the corrections and the
// weights, against published numbers and against each other (a half kernel writes the float
// kernel's pixel narrowed).
#include "LinearKernelTestSupport.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/render/FloatCorrection.h"
#include "engine/render/RowWeights.h"
#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::half;
using norv::test::linearKey;
using norv::test::LinearRig;
using norv::test::narrow;
using norv::test::PixelBytes;
using norv::test::widen;
using F = KernelFormat;
using W = WeightClass;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Comparing the bit pattern makes a test exact: NaN equals itself, +0 and -0 differ, and a
// deviation in the last place shows up.
std::uint32_t bits(float v)
{
    return std::bit_cast<std::uint32_t>(v);
}

// Renders source pixel 0 over destination pixel 0 of row 0 and returns the destination pixel.
template <class SourcePixel>
PixelBytes renderOne(LinearRig& rig, const KernelKey& key, const PixelBytes& before,
                     const SourcePixel& sample, int blendMode = BlendMode::Overwrite)
{
    // The destination is written before the run because blending and the FillEmpty gate read it.
    // Everything a case depends on is set again here, so one rig can serve many calls; the blend
    // mode stays in the context afterwards.
    rig.setDestination(0, 0, before);
    rig.source.pixel<SourcePixel>(0, 0) = sample;
    rig.context.blendMode = blendMode;
    // A z of -1 brings no radius along, so a kernel that needs one for vignetting has to compute
    // it from the position.
    SourceCoord c{0.0, 0.0, -1.0};
    rig.run(key, 0, 0, 1, &c);
    return rig.pixelBytes(0, 0);
}

// Drives one plain float kernel, without correction, options or weights, through the blend modes,
// so that a difference can only come from the blend. Opacities of NaN and above 1 are included
// because each mode compares them in its own way.
TEST(FloatDestinationBlend, EachModeTestsOpacityItsOwnWay)
{
    struct Case
    {
        const char* name;
        int mode;
        // Initialisers run blue, green, red, opacity.
        PixelRgbaFloat before, sample, expected;
    };
    // Black destinations make the colour results readable: a white sample leaves exactly its
    // mixing factor in each channel.
    const PixelRgbaFloat black6{0, 0, 0, 0.6f}, black5{0, 0, 0, 0.5f};
    // Over with 0.4 on black gives 0.4 and keeps the larger opacity, 0.6. The crossfade mixes by
    // the opacity difference plus 0.5: 0.7 onto 0.5 gives 0.2 + 0.5 = 0.7, so the opacity becomes
    // 0.5 * 0.3 + 0.7 * 0.7 = 0.64, and differences of +0.5 and -0.5 are the ends where it copies
    // or keeps. Average halves the colours but leaves the destination's opacity alone. Raising
    // writes the sample's opacity plus 1.001, as in 0.25 + 1.001 = 1.251, unless the destination
    // already has more, like 9.
    const Case cases[] = {
        {"over, opaque sample copies", BlendMode::Over, black6, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"over 0.4 keeps the larger opacity",
         BlendMode::Over,
         black6,
         {1, 1, 1, 0.4f},
         {0.4f, 0.4f, 0.4f, 0.6f}},
        {"over raises a smaller opacity",
         BlendMode::Over,
         {0, 0, 0, 0.2f},
         {1, 1, 1, 0.4f},
         {0.4f, 0.4f, 0.4f, 0.4f}},
        {"over, NaN sample opacity", BlendMode::Over, black6, {1, 1, 1, nan}, black6},
        {"crossfade +0.5 copies", BlendMode::AlphaCrossfade, black5, {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"crossfade -0.5 keeps",
         BlendMode::AlphaCrossfade,
         {0, 0, 0, 0.75f},
         {1, 1, 1, 0.25f},
         {0, 0, 0, 0.75f}},
        {"crossfade 0.7 onto 0.5",
         BlendMode::AlphaCrossfade,
         black5,
         {1, 1, 1, 0.7f},
         {0.7f, 0.7f, 0.7f, 0.64f}},
        {"crossfade onto NaN copies",
         BlendMode::AlphaCrossfade,
         {0, 0, 0, nan},
         {1, 1, 1, 0.1f},
         {1, 1, 1, 0.1f}},
        {"average onto empty copies",
         BlendMode::Average,
         {0, 0, 0, 0},
         {1, 0.5f, 0.25f, 0.5f},
         {1, 0.5f, 0.25f, 0.5f}},
        {"average keeps opacity",
         BlendMode::Average,
         {0, 0, 0, 0.3f},
         {1, 0.5f, 0.25f, 1},
         {0.5f, 0.25f, 0.125f, 0.3f}},
        {"average onto NaN averages",
         BlendMode::Average,
         {0, 0, 0, nan},
         {1, 1, 1, 1},
         {0.5f, 0.5f, 0.5f, nan}},
        {"raise 0.25 onto 0.5",
         BlendMode::OverRaiseTransparency,
         black5,
         {1, 1, 1, 0.25f},
         {0.25f, 0.25f, 0.25f, 1.251f}},
        {"raise 1.5", BlendMode::OverRaiseTransparency, black5, {1, 1, 1, 1.5f}, {1, 1, 1, 2.501f}},
        {"raise keeps a higher opacity",
         BlendMode::OverRaiseTransparency,
         {0, 0, 0, 9},
         {1, 1, 1, 0.25f},
         {0.25f, 0.25f, 0.25f, 9}},
    };
    // One rig serves all cases, since renderOne replaces destination, sample and mode before each
    // run.
    LinearRig rig(F::Float, F::Float, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = renderOne(rig, linearKey(F::Float, F::Float, false, false, false, false, W::W0),
                                   PixelBytes::of(c.before), c.sample, c.mode)
                             .as<PixelRgbaFloat>();
        const float e[4] = {c.expected.b, c.expected.g, c.expected.r, c.expected.a};
        const float g[4] = {got.b, got.g, got.r, got.a};
        for (int i = 0; i < 4; ++i) {
            // NaN compares unequal even to itself, so an expected NaN needs its own test; the
            // other values may differ by a few units in the last place.
            if (std::isnan(e[i]))
                EXPECT_TRUE(std::isnan(g[i])) << i;
            else
                EXPECT_FLOAT_EQ(g[i], e[i]) << i;
        }
    }
    // An opaque kernel in the raising mode always ends at 1 + 1.001 rounded to even.
    const auto raised = renderOne(rig, linearKey(F::Float, F::Float, false, false, true, false, W::W0),
                                  PixelBytes::of(PixelRgbaFloat{0, 0, 0, 0.9f}),
                                  PixelRgbaFloat{1, 1, 1, 0.3f}, BlendMode::OverRaiseTransparency)
                            .as<PixelRgbaFloat>();
    // 1.001f is 1 + 8389 steps of 2^-23. The sum 2.001 lies where steps are twice as wide, at
    // 4194.5 of them, and the tie goes to the even 4194, which is 0x1062. The sample's own 0.3
    // plays no part because the opaque option sets it to 1 first.
    EXPECT_EQ(bits(raised.a), 0x40001062u);
    EXPECT_EQ(bits(1.001f), 0x3F8020C5u);
}

// The raising blend on half pixels: the sum is narrowed before it is stored, a higher destination
// opacity survives, and a sample without opacity changes nothing.
TEST(HalfDestinationBlend, RaiseNarrowsAndNaNKeepsTheOverResult)
{
    struct Case
    {
        // The sample's opacity before fading, the destination's opacity, and the fade.
        float sampleOpacity, before, fade;
        std::uint16_t expected;
    };
    // For 0.5 the raised opacity is 0.5 + 1.001 = 1.501. Halves between 1 and 2 lie 1/1024 apart,
    // so 0.501 * 1024 = 513.02 is cut to 513 = 0x201, which gives 0x3E01. In the second case 3.0
    // is already above 1.501 and stays.
    const Case cases[] = {
        {0.5f, 0.9f, 0.0f, 0x3E01}, // 1.501 truncated: 1.5009765625
        {0.5f, 3.0f, 0.0f, half(3.0f)},
        {0.5f, 0.5f, 1.0f, half(0.5f)}, // a faded-out sample leaves the destination as it is
    };
    LinearRig rig(F::Half, F::Half, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // The fade option is compiled into the kernel for all three cases, so a fade of 0 has to
        // act as no fade at run time.
        rig.params().fade = c.fade;
        const auto got = renderOne(rig, linearKey(F::Half, F::Half, false, false, false, true, W::W0),
                                   PixelBytes::of(narrow({0, 0, 0, c.before})),
                                   narrow({1, 1, 1, c.sampleOpacity}), BlendMode::OverRaiseTransparency)
                             .as<PixelRgbaHalf>();
        EXPECT_EQ(got.a, c.expected) << halfToFloat(got.a);
    }
    // Confirms that the literal in the first case is the value its note gives.
    EXPECT_EQ(halfToFloat(0x3E01), 1.5009765625f);
}

// FillEmpty decides from the destination's opacity alone whether a pixel is rendered. The two
// formats draw that line differently for NaN, which is why each has its own cases.
TEST(LinearDestinationGate, FillEmptyRendersOnlyWhereTheDestinationIsEmpty)
{
    struct Case
    {
        F dst;
        PixelBytes before;
        // True where the gate lets the sample through.
        bool rendered;
    };
    // Both helpers build a black pixel that differs from case to case only in its opacity.
    const auto f = [](float a) { return PixelBytes::of(PixelRgbaFloat{0, 0, 0, a}); };
    const auto h = [](std::uint16_t a) { return PixelBytes::of(PixelRgbaHalf{0, 0, 0, a}); };
    // For floats, 0 and negative values count as empty, while the tiniest positive value and NaN
    // count as covered. For halves 0x3800 (0.5) and 0x0001 (the smallest positive value) are
    // covered; 0xB400 (-0.25), both zeros, infinity (0x7C00) and also NaN (0x7E00) are empty.
    // Replacing one test by the other would change what NaN does.
    const Case cases[] = {
        {F::Float, f(0.01f), false}, {F::Float, f(nan), false},   {F::Float, f(0.0f), true},
        {F::Float, f(-3.0f), true},  {F::Half, h(0x3800), false}, {F::Half, h(0x0001), false},
        {F::Half, h(0xB400), true},  {F::Half, h(0x0000), true},  {F::Half, h(0x8000), true},
        {F::Half, h(0x7C00), true},  {F::Half, h(0x7E00), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        LinearRig rig(c.dst, F::Float, 1, 1);
        const PixelBytes got = renderOne(rig, linearKey(c.dst, F::Float, false, false, false, false, W::W0),
                                         c.before, PixelRgbaFloat{0.5f, 0.5f, 0.5f, 1}, BlendMode::FillEmpty);
        // The sample's 0.5 colours differ from the black destination, so a rendered pixel cannot
        // be mistaken for an untouched one; a skipped pixel must keep all its bytes.
        EXPECT_EQ(got == c.before, !c.rendered) << got;
    }
}

// The opacity a W0 Overwrite kernel writes for a sample of each format under fade and opaque.
TEST(LinearSampleOptions, FadeAndOpaqueActInTheSourceFormat)
{
    struct Case
    {
        const char* name;
        bool opaque;
        float fade;
        // A negative value is a marker, replaced below by a number that depends on the source
        // format.
        float opacity; // of the written pixel, before narrowing; 0 means the faded-out pixel
    };
    // The opaque case starts from a quarter so that a written opacity of 1 proves it was forced,
    // not sampled.
    const float quarter = 0.25f;
    // Samples of opacity 1 (integer sources: transparency 0), except the opaque case's quarter.
    const Case cases[] = {
        {"no fade", false, 0.0f, 1.0f},
        {"fade 0.5", false, 0.5f, -1.0f}, // per format, below
        {"fade 1 empties", false, 1.0f, 0.0f},
        {"fade 1.5 is fade 1", false, 1.5f, 0.0f},
        {"fade NaN is off", false, nan, 1.0f},
        {"fade -1 is off", false, -1.0f, 1.0f},
        {"opaque ignores fade", true, 0.5f, 1.0f},
    };
    for (F dst : {F::Float, F::Half})
        for (F src : {F::U8, F::U16, F::Half, F::Float})
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(kernelFormatName(dst)) + " from " + kernelFormatName(src) + ": " +
                             c.name);
                // A fresh rig per combination, because both the source and the destination format
                // change the pixel types.
                LinearRig rig(dst, src, 1, 1);
                rig.params().fade = c.fade;
                rig.fillSource({0.5f, 0.25f, 0.75f, c.opaque ? quarter : 1.0f});
                // The destination starts as transparent black, so the white of a faded-out pixel
                // must have been written by the kernel.
                rig.setDestination(0, 0, rig.destinationPixel({0, 0, 0, 0}));
                SourceCoord coord{0.0, 0.0, -1.0};
                // The fade flag comes out true in each case: through !c.opaque for most, through
                // the 0.5 for the opaque one. So it is the fade value, not the choice of kernel,
                // that has to switch fading off for 0, NaN and -1.
                rig.run(linearKey(dst, src, false, false, c.opaque, !c.opaque || c.fade > 0, W::W0), 0, 0, 1,
                        &coord);
                const PixelRgbaFloat got = rig.pixelAsFloat(0, 0);
                float expected = c.opacity;
                // Integer sources fade their transparency in whole steps: 255 - 128 = 127 of 255,
                // and (65280 - 32768) / 65280 = 32512 / 65280, which is the same 0.498. Linear
                // sources reach 0.5 exactly.
                if (expected < 0) // 8-bit t 0 -> 128 and 16-bit T 0 -> 32768 give 127/255 both
                    expected = src == F::U8 || src == F::U16 ? 0.49803922f : 0.5f;
                // Narrowing loses bits, so the expectation takes the same trip: 0.49803922 * 4096
                // = 2039.97 is cut to 2039 / 4096 = 0.4978.
                if (dst == F::Half) expected = halfToFloat(half(expected));
                EXPECT_FLOAT_EQ(got.a, expected);
                // A sample faded to nothing is written as transparent white, not as its own colour
                // with opacity 0.
                if (expected == 0.0f) {
                    EXPECT_EQ(got.b, 1.0f);
                    EXPECT_EQ(got.g, 1.0f);
                    EXPECT_EQ(got.r, 1.0f);
                }
            }
}

// Pins the opacity conversion of integer sources at its ends and in the middle, then checks the
// arithmetic shortcuts over the whole range.
TEST(LinearConversion, IntegerTransparenciesGiveThePublishedOpacities)
{
    // 16-bit: (65280 - T) / 65280 in double; 8-bit: (255 - t) / 255 in double.
    struct Case
    {
        F src;
        std::uint16_t transparency;
        // Raw bits, because a deviation in the last place would already be a different conversion.
        std::uint32_t floatBits;
        std::uint16_t halfBits;
    };
    // For 16 bits, T = 1 gives 65279 / 65280, which is 257 steps of 2^-24 below 1, so 0x3F7FFEFF;
    // as a half it is cut to 0x3BFF instead of rounding up to 1. T = 65279 leaves 1 / 65280, which
    // is 257 half subnormal steps, 0x0101. For 8 bits, t = 254 leaves 1 / 255, and the half keeps
    // 4 of its 4.02 steps above 2^-8: 0x1C04.
    const Case cases[] = {
        {F::U16, 0, 0x3F800000, 0x3C00},
        {F::U16, 1, 0x3F7FFEFF, 0x3BFF},
        {F::U16, 32768, bits(0.49803922f), half(0.49803922f)},
        {F::U16, 65279, 0x37808081, 0x0101},
        {F::U8, 0, 0x3F800000, 0x3C00},
        {F::U8, 254, bits(1.0f / 255.0f), 0x1C04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transparency);
        for (F dst : {F::Float, F::Half}) {
            LinearRig rig(dst, c.src, 1, 1);
            const auto key = linearKey(dst, c.src, false, false, false, false, W::W0);
            // Fully transparent black, so the opacity read back can only be the converted one.
            const PixelBytes before = rig.destinationPixel({0, 0, 0, 0});
            const PixelBytes got =
                c.src == F::U8
                    ? renderOne(rig, key, before, PixelRgba8{1, 2, 3, std::uint8_t(c.transparency)})
                    : renderOne(rig, key, before, PixelRgba16{1, 2, 3, c.transparency});
            if (dst == F::Float)
                EXPECT_EQ(bits(got.as<PixelRgbaFloat>().a), c.floatBits);
            else
                EXPECT_EQ(got.as<PixelRgbaHalf>().a, c.halfBits);
        }
    }
    // Every 8-bit transparency: the converter's opacity is the double product, and the single
    // product of the half corrections narrows to the same half, as for every 16-bit one.
    PixelRgbaFloat f;
    // Stops before 255, the fully transparent value. A failed assertion ends the test at the first
    // bad transparency, so the log stays short.
    for (int t = 0; t < 255; ++t) {
        defaultPixelConverter.rgba8ToFloat(PixelRgba8{0, 0, 0, std::uint8_t(t)}, f);
        ASSERT_EQ(bits(f.a), bits(float(double(255 - t) * 0.00392156862745098))) << t;
        // The product in single precision may differ from the double one in its last bit; the
        // check shows that the difference never survives narrowing.
        ASSERT_EQ(half(float(255 - t) * (1.0f / 255.0f)), half(opacityOfTransparency8(std::uint8_t(t)))) << t;
    }
    // 65280 is where the opacity reaches 0, and larger transparencies would make it negative, so
    // the range ends just below.
    for (int t = 0; t < 65280; ++t)
        ASSERT_EQ(half(float(65280 - t) * (1.0f / 65280.0f)), half(opacityOfTransparency16(std::uint16_t(t))))
            << t;
}

// Without correction a kernel between equal linear formats is a plain copy, so neither clamping
// nor a detour through arithmetic is allowed.
TEST(LinearConversion, LinearSamplesPassUnchangedWithoutCorrection)
{
    // Float into float: the sample as it is, out-of-range values included.
    LinearRig toFloat(F::Float, F::Float, 1, 1);
    // A blue above 1 and a negative green would expose any clamping to 0..1.
    const PixelRgbaFloat sample{2.5f, -0.25f, 0.3f, 0.8f};
    EXPECT_EQ(renderOne(toFloat, linearKey(F::Float, F::Float, false, false, false, false, W::W0),
                        PixelBytes::of(PixelRgbaFloat{0, 0, 0, 0}), sample),
              PixelBytes::of(sample));
    // Half into half: bit for bit, NaN payloads and negative subnormals included.
    LinearRig toHalf(F::Half, F::Half, 1, 1);
    // A NaN with a payload, minus infinity, the smallest negative subnormal, and an opacity of 1.
    // Arithmetic on the way could quiet, flush or round the first three; comparing bytes catches
    // that.
    const PixelRgbaHalf odd{0x7E01, 0xFC00, 0x8001, 0x3C00};
    EXPECT_EQ(renderOne(toHalf, linearKey(F::Half, F::Half, false, false, false, false, W::W0),
                        PixelBytes::of(PixelRgbaHalf{0, 0, 0, 0}), odd),
              PixelBytes::of(odd));
    // Three exposures without correction: three copies of the narrowed sample.
    LinearRig layers(F::Half, F::Float, 1, 1);
    // The tenths have no exact half, so each channel shows how the narrowing treats the remainder.
    layers.source.pixel<PixelRgbaFloat>(0, 0) = {0.1f, 0.2f, 0.3f, 1.0f};
    layers.fillDestination(PixelBytes::of(PixelRgbaHalf{0, 0, 0, 0}));
    SourceCoord c{0.0, 0.0, -1.0};
    layers.run(linearKey(F::Half, F::Float, false, false, false, false, W::W3), 0, 0, 1, &c);
    for (int k = 0; k < 3; ++k) {
        const PixelRgbaFloat got = layers.pixelAsFloat(0, 0, k);
        // Narrowing cuts and does not round: 0.3 * 4096 = 1228.8 becomes 1228 / 4096 =
        // 0.2998046875, where rounding would give 1229. For 0.1 it is 1638 / 16384, for 0.2 it is
        // 1638 / 8192.
        EXPECT_EQ(got.b, 0.0999755859375f);
        EXPECT_EQ(got.g, 0.199951171875f);
        EXPECT_EQ(got.r, 0.2998046875f);
        EXPECT_EQ(got.a, 1.0f);
        // Three equal pixels must also get three equal weights; layer 0 is compared with itself.
        EXPECT_EQ(layers.destination.weight(0, 0, k), layers.destination.weight(0, 0, 0));
    }
}

// Tables that make every correction step visible: a gamma-like response, a levels curve that
// is not the identity, and a vignetting gain falling from 1 at the centre to 0.5 at the corner.
struct ShapedTables
{
    // Each curve has 1024 entries, with entry 1023 standing for an input of 1.
    std::array<float, 1024> response{}, levels{}, vignetting{};
    std::array<std::uint8_t, 256> bytes{};
    std::array<std::uint8_t, 257 * 256> radiusBytes{};
    PhotometricTables tables{};

    // The gain at the corner is a parameter: with 0.5, entry 0 of the vignetting table is 1 and
    // entry 1023 is 1 - 0.5 * 1 = 0.5.
    explicit ShapedTables(float cornerGain = 0.5f)
    {
        for (int i = 0; i < 1024; ++i) {
            const float x = float(i) / 1023.0f;
            response[i] = x * x;
            // Runs from 0.05 to 0.95, so even black and white move when the levels are applied.
            levels[i] = std::sqrt(x) * 0.9f + 0.05f;
            vignetting[i] = 1.0f - (1.0f - cornerGain) * x * x;
        }
        for (int v = 0; v < 256; ++v) bytes[v] = std::uint8_t(v);
        // The table set holds raw pointers into this object's own arrays. A copy of the object
        // would still point into the first one, and the object has to outlive whatever uses its
        // tables.
        tables = {response.data(),
                  levels.data(),
                  vignetting.data(),
                  {bytes.data(), bytes.data(), bytes.data()},
                  {radiusBytes.data(), radiusBytes.data(), radiusBytes.data()}};
    }
};

// Float and half kernels on one sample: the same correction, exposures and converter.
class LinearFamilies : public testing::Test
{
protected:
    void configure(ColourCorrection& cc)
    {
        setPhotometricTables(cc, &shaped.tables);
        attached.push_back(&cc);
        cc.vignettingEnabled = true;
        // The exposures and both pairs of gains all differ from 1, and blue never shares its gain
        // with red within a pair. A kernel that picked the wrong exposure, or the weighting's
        // gains in place of the correction's, would therefore write a visibly different pixel or
        // weight.
        cc.inverseExposure = 0.75f;
        cc.renderExposure = 1.5f;
        cc.exposure = 2.0f;
        cc.gainBlue = 1.25f; // the HDR weighting's
        cc.gainRed = 0.8f;
        cc.inverseGainBlue = 0.75f; // the corrections'
        cc.inverseGainRed = 1.5f;
    }
    ~LinearFamilies() override
    {
        for (ColourCorrection* cc : attached) setPhotometricTables(*cc, nullptr);
    }

    // All three layers are read back whatever the kernel. Only a three-exposure kernel writes
    // layers 1 and 2, so a caller must compare no more planes than its weight class has.
    struct Output
    {
        PixelBytes pixel[3];
        float weight[3];
    };
    // Renders one sample into destination column 0 with the shared correction. The sample's type
    // has to match the source format, since it is stored straight into the source image.
    template <class SourcePixel> Output render(F dst, F src, const KernelKey& key, const SourcePixel& sample)
    {
        LinearRig rig(dst, src, 8, 6);
        configure(*rig.params().colourCorrection);
        rig.context.converter = &defaultPixelConverter; // a real working curve and matrix
        // Position (5, 1) lies off the centre of the 8 by 6 image, so the vignetting gain takes
        // part in the result; the sample must sit exactly where the coordinate below points.
        rig.source.pixel<SourcePixel>(5, 1) = sample;
        rig.fillDestination(rig.destinationPixel({0, 0, 0, 0}));
        SourceCoord c{5.0, 1.0, -1.0};
        rig.run(key, 0, 0, 1, &c);
        Output out;
        for (int k = 0; k < 3; ++k) {
            out.pixel[k] = rig.pixelBytes(0, 0, k);
            out.weight[k] = rig.destination.weight(0, 0, k);
        }
        return out;
    }

    ShapedTables shaped;
    std::vector<ColourCorrection*> attached;
};

// Ties the two families together: whatever a float kernel computes, its half twin must store as
// the narrowed value, for all source formats, with and without correction, in all four weight
// classes.
TEST_F(LinearFamilies, HalfKernelsWriteTheFloatKernelsPixelsNarrowed)
{
    const PixelRgba8 s8{40, 130, 250, 17};
    const PixelRgba16 s16{10000, 33000, 65535, 700};
    // One channel above 1 and one below 0 take the correction outside the range of its curves; the
    // 16-bit sample does the same for codes above 65280.
    const PixelRgbaFloat sf{0.3f, 1.7f, -0.05f, 0.6f};
    const PixelRgbaHalf sh = narrow({0.02f, 0.45f, 3.0f, 0.9f});
    // Default parameters, matching the ones the rigs' contexts are left with; changing one side
    // alone would break the weight comparison.
    FusionParameters fusion;
    for (F src : {F::U8, F::U16, F::Half, F::Float})
        for (bool corr : {false, true})
            for (W w : {W::W0, W::W1, W::W2, W::W3}) {
                // The key is made canonical once and then copied, so the two kernels differ in
                // nothing but the destination format.
                const KernelKey fk = canonicalKey(linearKey(F::Float, src, corr, false, false, false, w));
                KernelKey hk = fk;
                hk.dst = F::Half;
                SCOPED_TRACE(kernelName(hk));
                Output fo, ho;
                // Each source format needs its own sample type, hence the switch instead of a
                // table of samples.
                switch (src) {
                case F::U8:
                    fo = render(F::Float, src, fk, s8), ho = render(F::Half, src, hk, s8);
                    break;
                case F::U16:
                    fo = render(F::Float, src, fk, s16), ho = render(F::Half, src, hk, s16);
                    break;
                case F::Half:
                    fo = render(F::Float, src, fk, sh), ho = render(F::Half, src, hk, sh);
                    break;
                case F::Float:
                    fo = render(F::Float, src, fk, sf), ho = render(F::Half, src, hk, sf);
                    break;
                }
                // A W3 kernel fills three layers; for the others, layers 1 and 2 still hold the
                // fill.
                const int planes = w == W::W3 ? 3 : 1;
                for (int k = 0; k < planes; ++k) {
                    const PixelRgbaFloat f = fo.pixel[k].as<PixelRgbaFloat>();
                    // Compares bytes, with the float pixel printed on failure because it shows the
                    // value before narrowing.
                    EXPECT_EQ(ho.pixel[k], PixelBytes::of(narrow(f))) << k << ": " << fo.pixel[k];
                    if (w == W::W2) {
                        EXPECT_EQ(bits(ho.weight[k]), bits(fo.weight[k])); // from the raw sample
                    } else if (w != W::W0) {
                        // Each family weighs the pixel it writes.
                        EXPECT_EQ(bits(fo.weight[k]), bits(exposureFusionWeight(f.b, f.g, f.r, fusion)));
                        // The half kernel weighs what it stored, so the expected weight starts
                        // from the float pixel after it has been narrowed and widened again. The
                        // weight of the full float pixel could differ in its last bits.
                        const PixelRgbaFloat n = widen(narrow(f));
                        EXPECT_EQ(bits(ho.weight[k]), bits(exposureFusionWeight(n.b, n.g, n.r, fusion)));
                    }
                }
            }
}

// Without vignetting a call corrects each byte once and reuses it: every byte value in every
// channel, beside other bytes and transparencies in the same call, must still give the pixel the
// per-pixel correction gives (shaped tables, exposure, white balance and the working space's
// matrix), at the normalised and at the render exposure, into float and half.
TEST_F(LinearFamilies, EightBitSamplesOfOneCallMatchThePerPixelCorrection)
{
    // More than 256 pixels, so that blue and red pass through each byte value, and green too,
    // since 7 is odd and x * 7 + 3 meets all 256 remainders. The last 44 pixels repeat the first
    // 44 and have to come out the same.
    constexpr int n = 300;
    const std::uint8_t transparencies[] = {0, 17, 128, 254};
    for (F dst : {F::Float, F::Half})
        for (W w : {W::W0, W::W1}) {
            const KernelKey key = canonicalKey(linearKey(dst, F::U8, true, false, false, false, w));
            SCOPED_TRACE(kernelName(key));
            LinearRig rig(dst, F::U8, n, 1);
            ColourCorrection& cc = *rig.params().colourCorrection;
            configure(cc);
            // Switched off after configure has switched it on: with vignetting the result would
            // depend on the position, and a byte's corrected value could not be reused.
            cc.vignettingEnabled = false;
            rig.context.converter = &defaultPixelConverter;
            std::vector<PixelRgba8> samples(n);
            std::vector<SourceCoord> coords(n);
            for (int x = 0; x < n; ++x) {
                // The channels run at different paces, so equal bytes meet in different
                // combinations; a value stored for one channel but used for another would show.
                samples[std::size_t(x)] = {std::uint8_t(x), std::uint8_t((x * 7 + 3) % 256), std::uint8_t(255 - x % 256),
                                           transparencies[x % 4]};
                rig.source.pixel<PixelRgba8>(x, 0) = samples[std::size_t(x)];
                coords[std::size_t(x)] = {double(x), 0.0, -1.0};
            }
            rig.fillDestination(rig.destinationPixel({0, 0, 0, 0}));
            rig.run(key, 0, 0, n, coords.data());
            // Taken after the last change to the correction, so the per-pixel reference works with
            // the same settings as the kernel.
            const PixelCorrection pc = pixelCorrectionOf(cc);
            for (int x = 0; x < n; ++x) {
                PixelRgbaFloat want;
                // W1 scales by the render exposure (1.5 here), W0 by the inverse exposure (0.75),
                // so each has its own reference function. The radius of 0 is a placeholder while
                // vignetting is off.
                if (w == W::W1)
                    correctU8ToF32(pc, defaultPixelConverter, samples[std::size_t(x)], want, 0.0f);
                else
                    correctNormalizedU8ToF32(pc, defaultPixelConverter, samples[std::size_t(x)], want, 0.0f);
                // The reference is computed in float and converted to the destination format, so
                // one line serves both formats. The assertion stops at the first differing pixel.
                ASSERT_EQ(rig.pixelBytes(x, 0), rig.destinationPixel(want)) << x;
            }
        }
}

TEST_F(LinearFamilies, HdrWeightsAgreeWithTheEightBitDestination)
{
    // Weight mode 2 weighs the raw sample: the same number whatever the destination.
    const auto eightBitWeight = [&](F src, const auto& sample) {
        // An 8-bit destination with the same correction, source size and position as the float
        // render, so the destination format is all that differs.
        norv::test::KernelRig rig(norv::test::kernelPixelType(src), 8, 6);
        configure(*rig.params().colourCorrection);
        // The pixel type follows from the argument, which lets one lambda serve both integer
        // sources.
        rig.source.pixel<std::decay_t<decltype(sample)>>(5, 1) = sample;
        SourceCoord c{5.0, 1.0, -1.0};
        rig.run(norv::test::u8Key(src, false, false, false, false, W::W2), 0, 0, 1, &c);
        return rig.destination.weight(0, 0);
    };
    // The second sample is pure white. The configured exposure is 2, so it also takes the path
    // that lowers the weight of clipped whites.
    for (const PixelRgba8 s : {PixelRgba8{40, 130, 250, 17}, PixelRgba8{255, 255, 255, 0}}) {
        const auto key = linearKey(F::Float, F::U8, false, false, false, false, W::W2);
        EXPECT_EQ(bits(render(F::Float, F::U8, key, s).weight[0]), bits(eightBitWeight(F::U8, s)));
    }
    // The second sample has all its channels at or above 65280, the 16-bit counterpart of clipped
    // white.
    for (const PixelRgba16 s : {PixelRgba16{1000, 33000, 65000, 17}, PixelRgba16{65280, 65535, 65300, 0}}) {
        const auto key = linearKey(F::Float, F::U16, false, false, false, false, W::W2);
        EXPECT_EQ(bits(render(F::Float, F::U16, key, s).weight[0]), bits(eightBitWeight(F::U16, s)));
    }
}

// Runs the same renders once per conversion path and requires identical bytes and weights.
TEST_F(LinearFamilies, HalfKernelsGiveTheSameBitsOnBothHalfPaths)
{
    // The half conversions run on the processor's instructions or on tables; a render must not
    // depend on which. Mixing blends, corrected layers and weights on a row of varied samples.
    std::vector<bool> paths{false};
    // The instruction path is added only where the processor reports it, since executing it
    // elsewhere would fault. With a single path there is nothing to compare and the loop over
    // results does nothing.
    if (platform::cpuFeatures().f16c) paths.push_back(true);
    // The switch is global to the process, so its value is put back at the end. The checks in
    // between must not leave the function early, which is why they are EXPECT and not ASSERT.
    const std::uint8_t saved = cpuHasF16c;
    struct Result
    {
        std::vector<std::uint8_t> pixels[3];
        std::vector<float> weights[3];
    };
    const auto renderRow = [&](W weight, int blendMode) {
        LinearRig rig(F::Half, F::Half, 8, 2);
        configure(*rig.params().colourCorrection);
        rig.context.blendMode = blendMode;
        for (int x = 0; x < 8; ++x) {
            // Red falls from 5 to -2 and the opacity climbs from 0.05 to 1.1, so the row holds
            // values above 1 and below 0.
            rig.source.pixel<PixelRgbaHalf>(x, 0) = narrow({0.03f * x, 0.4f, 5.0f - x, 0.15f * x + 0.05f});
            // The destination's opacity grows as 0.1 * x. The sample's exceeds it by 0.05 up to
            // 0.40, within the range where the crossfade really mixes and does not merely copy.
            for (int k = 0; k < 3; ++k)
                rig.setDestination(x, 0, PixelBytes::of(narrow({0.5f, 0.25f * x, 1.0f, 0.1f * x})), k);
        }
        std::vector<SourceCoord> coords = norv::test::identityCoords(8, 0);
        rig.run(linearKey(F::Half, F::Half, true, false, false, false, weight), 0, 0, 8, coords.data());
        Result r;
        for (int k = 0; k < 3; ++k) {
            // All three layers are kept: where a kernel writes only one, the others must be
            // untouched on both paths.
            r.pixels[k] = rig.destination.snapshotPixels(k);
            r.weights[k] = rig.destination.snapshotWeights(k);
        }
        return r;
    };
    for (W weight : {W::W0, W::W1, W::W3})
        for (int mode : {BlendMode::Average, BlendMode::Over, BlendMode::AlphaCrossfade,
                         BlendMode::OverRaiseTransparency}) {
            SCOPED_TRACE(std::to_string(int(weight)) + " " + std::to_string(mode));
            std::vector<Result> results;
            for (bool f16c : paths) {
                // Has to be set before the render, which picks its conversions by it.
                cpuHasF16c = f16c;
                results.push_back(renderRow(weight, mode));
            }
            // Path 0, the tables, is the reference for the other one.
            for (std::size_t i = 1; i < results.size(); ++i)
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(results[i].pixels[k], results[0].pixels[k]) << k;
                    EXPECT_EQ(results[i].weights[k], results[0].weights[k]) << k;
                }
        }
    cpuHasF16c = saved;
}

// Checks the weight of raw samples in mode 2 against fixed numbers, for linear and integer
// sources, with and without the perceptual curve, at the ends of the weight table and for clipped
// whites.
TEST(LinearHdrWeight, MatchesThePublishedWeights)
{
    struct Case
    {
        const char* name;
        F src;
        // A case fills in either this value or the integer code below, whichever its source uses,
        // and leaves the other 0.
        float value; // linear sources: every channel
        int code;    // integer sources: every channel
        bool perceptual;
        float exposure; // the image's own exposure (integer sources' clipped-white rule)
        float expected;
        float tolerance;
    };
    // Every channel at an end of the table: three times 0.0001, times 0.3333.
    const float ends = 3 * 0.0001f * 0.3333f;
    // Values past the table or not numbers end at its ends: 3, NaN and minus infinity all weigh 3
    // * 0.0001 * 0.3333 = 0.00009999. Half 0.5 and the 16-bit code 32768 land on the same weight,
    // 0.4995613. Clipped white in an image with exposure 2 weighs a tenth of what it does at
    // exposure 1: 0.0039906 becomes 0.00039906 for code 65280. The tolerances shrink with the
    // weights, or a tenth could pass for the whole.
    const Case cases[] = {
        {"float 0.18", F::Float, 0.18f, 0, false, 1, 0.1800820f, 2e-7f},
        {"float 0.18 curved", F::Float, 0.18f, 0, true, 1, 0.4699351f, 2e-7f},
        {"half 0.5", F::Half, 0.5f, 0, false, 1, 0.4995613f, 2e-7f},
        {"half 0.5 curved", F::Half, 0.5f, 0, true, 1, 0.2139271f, 2e-7f},
        {"float 3 curved", F::Float, 3.0f, 0, true, 1, ends, 1e-10f},
        {"float NaN", F::Float, nan, 0, false, 1, ends, 1e-10f},
        {"half -inf", F::Half, -inf, 0, true, 1, ends, 1e-10f},
        {"8-bit 0", F::U8, 0, 0, false, 1, 0.00009999f, 1e-9f},
        {"8-bit 128", F::U8, 0, 128, false, 1, 0.4980894f, 2e-7f},
        {"8-bit 255", F::U8, 0, 255, false, 1, 0.00010005f, 1e-9f},
        {"8-bit 255, brighter image", F::U8, 0, 255, false, 2, 0.000010005f, 1e-10f},
        {"16-bit 32768", F::U16, 0, 32768, false, 1, 0.4995613f, 2e-7f},
        {"16-bit 65280", F::U16, 0, 65280, false, 1, 0.0039906f, 1e-7f},
        {"16-bit 65280, brighter image", F::U16, 0, 65280, false, 2, 0.00039906f, 1e-8f},
        {"16-bit 65535, brighter image", F::U16, 0, 65535, false, 2, 0.000009999f, 1e-10f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinearRig rig(F::Float, c.src, 1, 1);
        rig.context.fusion.fusionPerceptual = c.perceptual;
        rig.params().colourCorrection->exposure = c.exposure;
        // A marker that no case expects, so a kernel that writes no weight fails instead of
        // passing on an old value.
        rig.destination.weight(0, 0) = -7.0f;
        const PixelBytes before = PixelBytes::of(PixelRgbaFloat{0, 0, 0, 0});
        const auto key = linearKey(F::Float, c.src, false, false, false, false, W::W2);
        // The opacity is written in each format's own sense: 0 is opaque for the integer sources,
        // 1 for the linear ones (0x3C00 as a half).
        switch (c.src) {
        case F::U8: {
            const auto v = std::uint8_t(c.code);
            renderOne(rig, key, before, PixelRgba8{v, v, v, 0});
            break;
        }
        case F::U16: {
            const auto v = std::uint16_t(c.code);
            renderOne(rig, key, before, PixelRgba16{v, v, v, 0});
            break;
        }
        case F::Half:
            renderOne(rig, key, before, PixelRgbaHalf{half(c.value), half(c.value), half(c.value), 0x3C00});
            break;
        case F::Float:
            renderOne(rig, key, before, PixelRgbaFloat{c.value, c.value, c.value, 1});
            break;
        }
        EXPECT_NEAR(rig.destination.weight(0, 0), c.expected, c.tolerance);
    }
}

// Covers the colour that a W2 kernel writes, as opposed to its weight.
TEST(LinearHdrColour, NormalisesByTheInverseExposureWithoutCurves)
{
    // Float source into float: colour times the inverse exposure and the inverse white-balance
    // gains (the normalised correction's factors), opacity as sampled (1 in an opaque kernel); the
    // render exposure plays no part.
    for (bool opaque : {false, true}) {
        LinearRig rig(F::Float, F::Float, 1, 1);
        ColourCorrection& cc = *rig.params().colourCorrection;
        // All factors are powers of two, so the products are exact and can be compared for
        // equality. The render exposure and the weighting's gains are set to clearly different
        // values: green would be 3.2 instead of 0.2 if the render exposure were used.
        cc.inverseExposure = 0.5f;
        cc.renderExposure = 8.0f;
        cc.gainBlue = 0.5f;
        cc.gainRed = 4.0f;
        cc.inverseGainBlue = 2.0f;
        cc.inverseGainRed = 0.25f;
        const auto got =
            renderOne(rig, linearKey(F::Float, F::Float, false, false, opaque, false, W::W2),
                      PixelBytes::of(PixelRgbaFloat{0, 0, 0, 0}), PixelRgbaFloat{0.2f, 0.4f, 0.6f, 0.8f})
                .as<PixelRgbaFloat>();
        EXPECT_EQ(got.b, 0.2f * 0.5f * 2.0f);
        EXPECT_EQ(got.g, 0.4f * 0.5f);
        EXPECT_EQ(got.r, 0.6f * 0.5f * 0.25f);
        // The only channel the opaque option changes; the colours must be the same in both rounds.
        EXPECT_EQ(got.a, opaque ? 1.0f : 0.8f);
    }
}

TEST(IntegerSourcesIntoFloat, CorrectWithTheirClassesExposureAndToneCurveRule)
{
    // Identity tables and the reference space as working space: what remains is the response
    // position (entry 4v for bytes, v / 65535 for words), the exposure of the weight class, the
    // white balance, and the tone curve, which single corrections skip from 1 up while the three
    // exposures send such values to the curve's last entry (1).
    const float inverseExposure = 1.5f, renderExposure = 3.0f, gainBlue = 1.5f, gainRed = 0.5f;
    struct Case
    {
        F src;
        // Worked out by hand from the pixels below: byte 100 reads entry 400 of 1023, byte 255
        // only entry 1020, so white stays slightly under 1. The word 65535 reaches exactly 1.
        float linear[3]; // the response's linear values of B, G, R
    };
    const Case cases[] = {
        {F::U8, {400.0f / 1023, 800.0f / 1023, 1020.0f / 1023}},
        {F::U16, {25700.0f / 65535, 51400.0f / 65535, 1.0f}},
    };
    // Takes the response value through exposure and gain. Byte 100 at exposure 3 gives 400 / 1023
    // * 3 * 1.5 = 1.76 in blue: a single correction keeps it, the three exposures turn it into 1.
    // At exposure 0.75 it is 0.44 and both agree.
    const auto expected = [&](const float lin[3], float k, bool triple, int channel) {
        const float gain[3] = {gainBlue, 1.0f, gainRed};
        const float v = lin[channel] * k * gain[channel];
        return v >= 1.0f && triple ? 1.0f : v;
    };
    for (const Case& c : cases)
        for (W w : {W::W0, W::W1, W::W3}) {
            SCOPED_TRACE(kernelName(linearKey(F::Float, c.src, true, false, false, false, w)));
            LinearRig rig(F::Float, c.src, 1, 1);
            ColourCorrection& cc = *rig.params().colourCorrection;
            cc.inverseExposure = inverseExposure;
            cc.renderExposure = renderExposure;
            cc.inverseGainBlue = gainBlue;
            cc.inverseGainRed = gainRed;
            // The identity tables leave the values alone, so a deviation points to the exposure,
            // the gains or the order of steps.
            setPhotometricTables(cc, &identityPhotometricTables());
            rig.fillDestination(PixelBytes::of(PixelRgbaFloat{0, 0, 0, 0}));
            // The transparencies both stand for an opacity of 0.8: (255 - 51) / 255 and (65280 -
            // 13056) / 65280.
            if (c.src == F::U8)
                rig.source.pixel<PixelRgba8>(0, 0) = {100, 200, 255, 51};
            else
                rig.source.pixel<PixelRgba16>(0, 0) = {25700, 51400, 65535, 13056};
            SourceCoord coord{0.0, 0.0, -1.0};
            rig.run(linearKey(F::Float, c.src, true, false, false, false, w), 0, 0, 1, &coord);
            // The exposure of each layer: W1 uses 3; W0 and the first W3 layer use 1.5, and the
            // other two W3 layers half and double that, 0.75 and 3.
            const float k[3] = {w == W::W1 ? renderExposure : inverseExposure, inverseExposure * 0.5f,
                                inverseExposure * 2.0f};
            for (int layer = 0; layer < (w == W::W3 ? 3 : 1); ++layer) {
                const PixelRgbaFloat got = rig.pixelAsFloat(0, 0, layer);
                const float channels[3] = {got.b, got.g, got.r};
                for (int i = 0; i < 3; ++i) {
                    const float e = expected(c.linear, k[layer], w == W::W3, i);
                    // The tolerance is relative to the expected value, because the layers differ
                    // in size by a factor of up to four.
                    EXPECT_NEAR(channels[i], e, 2e-6f * e) << layer << " " << i;
                }
                EXPECT_FLOAT_EQ(got.a, 0.8f);
            }
            // Detached while the rig and its correction still exist; both end with this loop body.
            setPhotometricTables(cc, nullptr);
        }
}

// Float into float with a correction whose factors start out neutral, so each test changes only
// what it examines. One rig is kept for the whole test and column 0 is overwritten by each run.
class FloatFromFloatCorrection : public testing::Test
{
protected:
    FloatFromFloatCorrection() : rig(F::Float, F::Float, 8, 6)
    {
        cc().inverseExposure = 1.0f;
        rig.fillDestination(PixelBytes::of(PixelRgbaFloat{0, 0, 0, 0}));
    }
    ColourCorrection& cc() { return *rig.params().colourCorrection; }
    // Column 0 from source position (x, y); the radius in and out through `radius`.
    void run(W weight, double x, double y, double& radius)
    {
        // The sample is placed at the position that is read, so x and y must be whole numbers
        // inside the 8 by 6 image.
        rig.source.pixel<PixelRgbaFloat>(int(x), int(y)) = {0.2f, 0.4f, 0.6f, 1.0f};
        SourceCoord c{x, y, radius};
        rig.run(linearKey(F::Float, F::Float, true, false, false, false, weight), 0, 0, 1, &c);
        // The kernel may store the radius it computed in the coordinate. Handing it back lets a
        // test see whether that happened.
        radius = c.z;
    }
    PixelRgbaFloat pixel(int layer = 0) { return rig.pixelAsFloat(0, 0, layer); }

    LinearRig rig;
};

TEST_F(FloatFromFloatCorrection, ThreeExposuresAndTheirWeights)
{
    // The published layers and weights, with and without the perceptual curve.
    const PixelRgbaFloat expected[3] = {{0.2f, 0.4f, 0.6f, 1}, {0.1f, 0.2f, 0.3f, 1}, {0.4f, 0.8f, 1.2f, 1}};
    // The weights per layer, in the order of the exposures 1, 0.5 and 2.
    const float curved[3] = {0.622410f, 1.061105f, 0.197411f};
    const float straight[3] = {0.998416f, 0.319835f, 0.531970f};
    for (bool perceptual : {true, false}) {
        // Read from the context at each run, so it can change between runs on the same rig.
        rig.context.fusion.fusionPerceptual = perceptual;
        double radius = -1.0;
        run(W::W3, 5.0, 1.0, radius);
        EXPECT_EQ(radius, -1.0); // vignetting off: never computed
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            // Halving and doubling are exact in binary, so the layers can be compared byte by
            // byte.
            EXPECT_EQ(PixelBytes::of(pixel(k)), PixelBytes::of(expected[k]));
            EXPECT_NEAR(rig.destination.weight(0, 0, k), perceptual ? curved[k] : straight[k], 2e-6f);
        }
    }
    // A vignetting gain of 0.5 doubles all three exactly (the triple divides exactly).
    std::array<float, 1024> halfGain;
    // The same gain in all entries makes the result independent of the radius: dividing by 0.5
    // doubles each channel wherever the sample lies.
    halfGain.fill(0.5f);
    // A copy of the identity set with one pointer replaced; the shared identity tables stay as
    // they are.
    PhotometricTables tables = identityPhotometricTables();
    tables.vignettingTable = halfGain.data();
    setPhotometricTables(cc(), &tables);
    cc().vignettingEnabled = true;
    double radius = -1.0;
    run(W::W3, 5.0, 1.0, radius);
    // It went in as -1, so a positive value shows that the kernel computed the radius and stored
    // it.
    EXPECT_GT(radius, 0.0);
    for (int k = 0; k < 3; ++k) {
        const PixelRgbaFloat got = pixel(k);
        EXPECT_EQ(got.b, expected[k].b * 2);
        EXPECT_EQ(got.g, expected[k].g * 2);
        EXPECT_EQ(got.r, expected[k].r * 2);
    }
    // The normalised single exposure divides exactly too; the plain one (render exposure 1 here)
    // through the estimate: close to, not necessarily exactly, double.
    run(W::W0, 5.0, 1.0, radius);
    // 0.4 / 0.5, with equality expected because this class divides exactly.
    EXPECT_EQ(pixel().g, 0.8f);
    run(W::W1, 5.0, 1.0, radius);
    // Allows a relative error of 1.5 / 4096, here about 0.0003, for the estimated reciprocal.
    EXPECT_NEAR(pixel().g, 0.8f, 0.8f * 1.5f / 4096);
    // The tables are locals of this test while the rig lives on in the fixture, so they are
    // detached before they go out of scope.
    setPhotometricTables(cc(), nullptr);
}

TEST_F(FloatFromFloatCorrection, WeightModeOneScalesByTheRenderExposure)
{
    cc().inverseExposure = 0.5f;
    cc().renderExposure = 4.0f;
    cc().inverseGainBlue = 2.0f;
    cc().inverseGainRed = 0.5f;
    double radius = -1.0;
    run(W::W0, 2.0, 2.0, radius);
    EXPECT_EQ(PixelBytes::of(pixel()),
              PixelBytes::of(PixelRgbaFloat{0.2f * 0.5f * 2.0f, 0.2f, 0.6f * 0.5f * 0.5f, 1}));
    run(W::W1, 2.0, 2.0, radius);
    EXPECT_EQ(PixelBytes::of(pixel()),
              PixelBytes::of(PixelRgbaFloat{0.2f * 4.0f * 2.0f, 1.6f, 0.6f * 4.0f * 0.5f, 1}));
}

TEST_F(FloatFromFloatCorrection, ARadiusThatIsNotANumberStaysInsideTheTable)
{
    ShapedTables shaped;
    setPhotometricTables(cc(), &shaped.tables);
    cc().vignettingEnabled = true;
    // A source y that is not a number passes the column test (only x decides) and makes the
    // radius NaN; the gain then comes from an end of the table, never from outside it.
    rig.source.pixel<PixelRgbaFloat>(0, 0) = {0.2f, 0.4f, 0.6f, 1.0f};
    // Replaces the sampler by one that ignores the position, so the NaN coordinate affects only
    // the radius and the sample keeps its known colour.
    rig.sampler().sampleFloat = [](SamplerContext*, double, double, void* out) {
        *static_cast<PixelRgbaFloat*>(out) = {0.2f, 0.4f, 0.6f, 1.0f};
    };
    // The z of -1 forces the kernel to compute the radius, which is how the NaN in y gets into it.
    SourceCoord c{1.0, std::numeric_limits<double>::quiet_NaN(), -1.0};
    rig.run(linearKey(F::Float, F::Float, true, false, false, false, W::W0), 0, 0, 1, &c);
    const float g = pixel().g;
    // The gain is 1 at entry 0 and 0.5 at entry 1023, so green is 0.4 or 0.8. Either end is
    // accepted, since which one a NaN selects is left open. The expected values hold no response
    // or levels term.
    const float atEnds[2] = {0.4f * (1.0f / shaped.vignetting[0]), 0.4f * (1.0f / shaped.vignetting[1023])};
    EXPECT_TRUE(g == atEnds[0] || g == atEnds[1]) << g;
    setPhotometricTables(cc(), nullptr);
}

TEST(FloatCorrection, NarrowedGivesThePerPixelFamilysHalfMembers)
{
    // The float-into-float and normalised half-into-float corrections have no member in the
    // per-pixel family; narrowed, they must give what its half members give.
    ShapedTables shaped;
    // Filled in by hand, without a ColourCorrection or a rig: this test calls the correction
    // functions directly.
    PixelCorrection c;
    c.tables = shaped.tables;
    c.inverseExposure = 0.75f;
    c.renderExposure = 1.5f;
    c.inverseGainBlue = 1.25f;
    c.inverseGainRed = 0.8f;
    const PixelRgbaFloat f{0.3f, 1.7f, -0.05f, 0.6f};
    const PixelRgbaHalf h = narrow({0.02f, 0.45f, 3.0f, 0.9f});
    for (bool vignetting : {false, true})
        for (float radius : {0.0f, 0.37f, 1.0f}) {
            SCOPED_TRACE(std::to_string(vignetting) + " " + std::to_string(radius));
            c.vignetting = vignetting;
            PixelRgbaFloat out, three[3];
            PixelRgbaHalf expected, expectedThree[3];
            // Each pair below computes one correction twice, as a float that is narrowed
            // afterwards and directly into a half, and requires equal bytes. A change to the
            // arithmetic or its order in one function has to be made in its partner as well.
            correctF32ToF32(c, f, out, radius);
            correctF32ToHalf(c, f, expected, radius);
            EXPECT_EQ(PixelBytes::of(narrow(out)), PixelBytes::of(expected));
            correctNormalizedF32ToF32(c, f, out, radius);
            correctNormalizedF32ToHalf(c, f, expected, radius);
            EXPECT_EQ(PixelBytes::of(narrow(out)), PixelBytes::of(expected));
            photometricHalfToFloat(c, h, out, radius);
            correctNormalizedHalfToHalf(c, h, expected, radius);
            EXPECT_EQ(PixelBytes::of(narrow(out)), PixelBytes::of(expected));
            correctTripleF32ToF32(c, f, three[0], three[1], three[2], radius);
            correctTripleF32ToHalf(c, f, expectedThree[0], expectedThree[1], expectedThree[2], radius);
            // All three exposures are compared, so a factor swapped between two layers would show.
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(PixelBytes::of(narrow(three[k])), PixelBytes::of(expectedThree[k])) << k;
        }
}

TEST(PhotometricHalfToFloat, ReadsTheVignettingTableAtTheRadiusAndKeepsTheOpacity)
{
    ShapedTables shaped;
    PixelCorrection c;
    c.tables = shaped.tables;
    c.vignetting = true;
    c.inverseExposure = 0.5f;
    c.inverseGainBlue = 2.0f;
    c.inverseGainRed = 0.25f;
    // The factor that undoes the vignetting at a table entry: 1 at the centre, 2 at the corner.
    const auto g = [&](int i) { return 1.0f / shaped.vignetting[i]; };
    struct Case
    {
        float radius;
        float inverseGain; // 1 / gain at the radius (an exact division: the normalised variant)
    };
    // The largest float below 1. Times 1023 it stays just under 1023, so the lookup still
    // interpolates between entries 1022 and 1023 instead of taking the last one.
    const float below1 = std::nextafter(1.0f, 0.0f);
    const float at = below1 * 1023.0f;
    // The lookup's interpolation written out in the same order, because the results are compared
    // for equality.
    const float between =
        shaped.vignetting[1022] + (shaped.vignetting[1023] - shaped.vignetting[1022]) * (at - 1022.0f);
    // Both ends, a radius far past the corner, which has to stay at the last entry, and the last
    // interpolated position.
    const Case cases[] = {{0.0f, g(0)}, {1.0f, g(1023)}, {7.5f, g(1023)}, {below1, 1.0f / between}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.radius);
        PixelRgbaFloat out;
        photometricHalfToFloat(c, PixelRgbaHalf{0x3C00, 0x3C00, 0x3C00, 0x3C00}, out, k.radius);
        // At the centre this is 0.5 * 1 = 0.5, so blue is 1, green 0.5 and red 0.125; at the
        // corner the gain of 0.5 doubles all three.
        const float f = 0.5f * k.inverseGain;
        EXPECT_EQ(out.b, f * 2.0f);
        EXPECT_EQ(out.g, f);
        EXPECT_EQ(out.r, f * 0.25f);
        EXPECT_EQ(out.a, 1.0f);
    }
    // The opacity is never corrected or tested.
    for (std::uint16_t a : {half(-0.25f), std::uint16_t(0x7E00)}) {
        PixelRgbaFloat out;
        photometricHalfToFloat(c, PixelRgbaHalf{0, 0, 0, a}, out, 0.5f);
        // Compared as bits because one of the two opacities is NaN; the negative one shows that
        // there is no clamping at 0.
        EXPECT_EQ(bits(out.a), bits(halfToFloat(a)));
    }
}

} // namespace
