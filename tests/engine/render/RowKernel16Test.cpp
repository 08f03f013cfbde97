// The kernels that write 16-bit destinations, and the 8-bit ones that read float and half-float
// samples: the worked numbers of their pixel road and weights as tables, and the identities that
// must hold between families (8-bit samples widened by 257, the 15-bit layout, Opaque with Fade,
// float and half samples of equal value) checked over every kernel they concern.
#include "RowKernelTestSupport.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/render/PixelCorrection.h"
#include "engine/render/RowWeights.h"
#include "lib/2D/HalfFloat.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::KernelRig;
using F = KernelFormat;
using W = WeightClass;

// The a field of these pixels holds transparency: 0 is opaque, 65535 fully empty. An empty pixel
// also has white colour, which the faded and 15-bit tests below rely on.
constexpr PixelRgba16 empty16{65535, 65535, 65535, 65535};
const float nanF = std::numeric_limits<float>::quiet_NaN();

// Fills in the destination format and keeps the order of KernelKey's fields. The five flags are
// plain bools, so two swapped at a call still compile and silently select another kernel.
KernelKey key16(F src, bool corr, bool to15Bit, bool bg, bool opaque, bool fade, W w = W::W0)
{
    return {F::U16, src, corr, to15Bit, bg, opaque, fade, w};
}

std::string describe(const PixelRgba16& p)
{
    return "(" + std::to_string(p.b) + ", " + std::to_string(p.g) + ", " + std::to_string(p.r) + ", t " +
           std::to_string(p.a) + ")";
}

bool same(const PixelRgba16& a, const PixelRgba16& b)
{
    return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

std::uint16_t half(float x)
{
    std::uint16_t h;
    floatToHalf(&h, x);
    return h;
}

// A rig with a 16-bit destination.
KernelRig rig16(F src, int width = 1, int height = 1)
{
    return KernelRig(pixelTypeOfFormat(src), width, height, true, true, PixelType::Rgba16);
}

// Each case renders one sample over the pixel before with the kernel its key names, and compares
// all four channels. An 8-bit value v is widened to 257 v, which maps 255 to 65535 exactly and
// puts v in both bytes of the result.
TEST(RowKernel16Road, EightBitSamplesFollowTheWorkedNumbers)
{
    struct Case
    {
        const char* name;
        KernelKey key;
        double fade;
        PixelRgba16 before;
        PixelRgba8 sample;
        int mode;
        PixelRgba16 expected;
    };
    const PixelRgba16 grey{1000, 2000, 3000, 0};
    // Fade works on the 8-bit opacity before widening: transparency 100 is opacity 155, half of it
    // is 77 after truncation, so the result is 255 - 77 = 178, times 257. A pixel counts as empty
    // once the high byte of its transparency is 255, which is why FillEmpty keeps 65279 (0xFEFF)
    // and replaces 65280 (0xFF00); widened 254 gives 65278 and stays visible. Halving to 15 bits
    // touches colours only, so a transparency of 65535 survives it.
    const Case cases[] = {
        {"white, 15-bit",
         key16(F::U8, false, true, false, false, false),
         0,
         empty16,
         {255, 255, 255, 0},
         BlendMode::Overwrite,
         {32767, 32767, 32767, 0}},
        {"white, full range",
         key16(F::U8, false, false, false, false, false),
         0,
         empty16,
         {255, 255, 255, 0},
         BlendMode::Overwrite,
         {65535, 65535, 65535, 0}},
        {"widening keeps 254 visible",
         key16(F::U8, false, false, false, false, false),
         0,
         empty16,
         {1, 128, 0, 254},
         BlendMode::Overwrite,
         {257, 32896, 0, 65278}},
        {"fade 0.5 on opaque",
         key16(F::U8, false, false, false, false, true),
         0.5,
         empty16,
         {1, 2, 3, 0},
         BlendMode::Overwrite,
         {257, 514, 771, 128 * 257}},
        {"fade 0.5 on 100",
         key16(F::U8, false, false, false, false, true),
         0.5,
         empty16,
         {1, 2, 3, 100},
         BlendMode::Overwrite,
         {257, 514, 771, 178 * 257}},
        {"fade 2 is fade 1, not a wrap to visible",
         key16(F::U8, false, true, false, false, true),
         2.0,
         grey,
         {1, 2, 3, 0},
         BlendMode::Overwrite,
         {32767, 32767, 32767, 65535}},
        {"fade not a number is off",
         key16(F::U8, false, false, false, false, true),
         double(nanF),
         empty16,
         {1, 2, 3, 7},
         BlendMode::Overwrite,
         {257, 514, 771, 7 * 257}},
        {"raised transparency over opaque",
         key16(F::U8, false, false, false, false, false),
         0,
         grey,
         {10, 20, 30, 0},
         BlendMode::OverRaiseTransparency,
         {2570, 5140, 7710, 1}},
        {"fill empty skips 65279",
         key16(F::U8, false, false, false, false, false),
         0,
         {1, 2, 3, 65279},
         {10, 20, 30, 0},
         BlendMode::FillEmpty,
         {1, 2, 3, 65279}},
        {"fill empty renders 65280",
         key16(F::U8, false, false, false, false, false),
         0,
         {1, 2, 3, 65280},
         {10, 20, 30, 0},
         BlendMode::FillEmpty,
         {2570, 5140, 7710, 0}},
        {"empty sample: background, unhalved",
         key16(F::U8, true, true, true, false, false),
         0,
         grey,
         {10, 20, 30, 255},
         BlendMode::Overwrite,
         {40000, 50000, 60000, 0}},
    };
    KernelRig rig = rig16(F::U8);
    // Set once, because only the case whose key has the background flag writes it. The values lie
    // above 32767, so a background that had been halved for the 15-bit layout would be noticed.
    rig.context.background16 = {40000, 50000, 60000, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.params().fade = c.fade;
        const PixelRgba16 got = rig.render(c.key, c.before, c.sample, c.mode);
        EXPECT_TRUE(same(got, c.expected)) << describe(got);
    }
}

TEST(RowKernel16Road, SixteenBitBlendsFollowTheWorkedNumbers)
{
    struct Case
    {
        const char* name;
        double fade;
        PixelRgba16 before;
        PixelRgba16 sample;
        int mode;
        PixelRgba16 expected;
    };
    // Average has to add in more than 16 bits, as 65535 + 65535 would overflow. Its halves are
    // cut, (1 + 2) / 2 = 1 and (100 + 201) / 2 = 150, while the destination's transparency 9
    // stays. The raised transparency comes from the sample alone, 257 + 1 = 258 over 100 and over
    // 60000 alike. A fade of 0.5 gives 65535 x 0.5 = 32767.5, rounded up to 32768.
    const Case cases[] = {
        {"average sums before halving",
         0,
         {1, 65535, 100, 9},
         {2, 65535, 201, 0},
         BlendMode::Average,
         {1, 65535, 150, 9}},
        {"average into empty takes the sample", 0, empty16, {2, 4, 6, 8}, BlendMode::Average, {2, 4, 6, 8}},
        {"raise: 257 over 100",
         0,
         {0, 0, 0, 100},
         {0, 0, 0, 257},
         BlendMode::OverRaiseTransparency,
         {0, 0, 0, 258}},
        {"raise: 257 over 60000",
         0,
         {0, 0, 0, 60000},
         {0, 0, 0, 257},
         BlendMode::OverRaiseTransparency,
         {0, 0, 0, 258}},
        {"raise: one step, not 257",
         0,
         {0, 0, 0, 0},
         {5, 5, 5, 1000},
         BlendMode::OverRaiseTransparency,
         {5, 5, 5, 1001}},
        {"fade 0.5 on opaque", 0.5, empty16, {7, 8, 9, 0}, BlendMode::Overwrite, {7, 8, 9, 32768}},
        {"fade 1.5 is fade 1", 1.5, empty16, {7, 8, 9, 0}, BlendMode::Overwrite, empty16},
        {"mode 6 writes nothing", 0, {1, 2, 3, 4}, {7, 8, 9, 0}, 6, {1, 2, 3, 4}},
    };
    KernelRig rig = rig16(F::U16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.params().fade = c.fade;
        const PixelRgba16 got =
            rig.render(key16(F::U16, false, false, false, false, true), c.before, c.sample, c.mode);
        EXPECT_TRUE(same(got, c.expected)) << describe(got);
    }
}

// Opacity o and fade f give the transparency 65280 x (1 - o (1 - f)), cut to a whole number. For
// 0.8 and 0.25 that is 65280 x 0.4 = 26112; for 0.999 without fade it is 65.28, hence 65. Because
// the scale ends at 65280, the faint but visible 1e-7 lands on 65279, one below the first value
// that counts as empty.
TEST(RowKernel16Road, FloatAndHalfOpacitiesBecomeTransparency)
{
    struct Case
    {
        float opacity;
        double fade;
        int expected; // -1: the sample is empty and the destination stays
    };
    const Case cases[] = {
        {1.0f, 0, 0},        {0.5f, 0, 32640},
        {0.999f, 0, 65},     {1e-7f, 0, 65279},
        {1.0f, 0.25, 16320}, {0.8f, 0.25, 26112},
        {0.0f, 0, -1},       {-0.5f, 0, -1},
        {nanF, 0, -1},       {std::numeric_limits<float>::infinity(), 0, 0},
    };
    const PixelRgba16 before{1, 2, 3, 4};
    KernelRig rig = rig16(F::Float);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.opacity) + " fade " + std::to_string(c.fade));
        rig.params().fade = c.fade;
        const PixelRgba16 got = rig.render(key16(F::Float, false, false, false, false, true), before,
                                           PixelRgbaFloat{0.5f, 0.5f, 0.5f, c.opacity});
        if (c.expected < 0)
            EXPECT_TRUE(same(got, before)) << describe(got);
        else
            EXPECT_EQ(got.a, c.expected);
    }
    // A half opacity is empty when negative, zero, infinite or NaN; the smallest subnormal counts.
    KernelRig halfRig = rig16(F::Half);
    // The patterns are -0, 0, infinity, NaN and -1. Infinity is empty here although a float
    // infinity counts as opaque in the table above, so the two formats cannot share one emptiness
    // check.
    for (std::uint16_t a : {0x8000, 0x0000, 0x7C00, 0x7E00, 0xBC00}) {
        const PixelRgba16 got = halfRig.render(key16(F::Half, false, false, false, false, false), before,
                                               PixelRgbaHalf{0x3800, 0x3800, 0x3800, a});
        EXPECT_TRUE(same(got, before)) << std::hex << a;
    }
    EXPECT_EQ(halfRig
                  .render(key16(F::Half, false, false, false, false, false), before,
                          PixelRgbaHalf{0x3800, 0x3800, 0x3800, 0x0001})
                  .a,
              65279);
}

TEST(RowKernel16Road, FadedOutSampleReplacesThePixelOnlyUnderOverwrite)
{
    // The same rule as for 8-bit destinations: no whitening by Average, no erasing by the raised
    // transparency, no background; Overwrite writes the empty pixel (colour halved in 15 bits).
    for (bool to15Bit : {false, true}) {
        KernelRig rig = rig16(F::U8);
        rig.params().fade = 1.0;
        rig.context.background16 = {40000, 50000, 60000, 0};
        const PixelRgba16 destination{1000, 2000, 3000, 0};
        for (int mode = -1; mode <= 6; ++mode) {
            SCOPED_TRACE(std::to_string(mode) + (to15Bit ? " 15-bit" : ""));
            const PixelRgba16 got = rig.render(key16(F::U8, false, to15Bit, true, false, true), destination,
                                               PixelRgba8{10, 20, 30, 0}, mode);
            // White halves to 65535 >> 1 = 32767, but transparency stays 65535, since halving it
            // would turn the empty pixel into a visible one.
            const PixelRgba16 faded = to15Bit ? PixelRgba16{32767, 32767, 32767, 65535} : empty16;
            EXPECT_TRUE(same(got, mode == BlendMode::Overwrite ? faded : destination)) << describe(got);
        }
    }
}

// The weight of the destination is k = 8 (ts / 256 - td / 256) + 132, with both quotients whole. A
// k above 255 keeps the destination, one below 0 copies the sample: a difference of 16 gives 260
// and keeps, 15 gives 252 and mixes, -16 gives 4 and mixes, -17 gives -4 and copies. Pixels with
// the same high byte mix at 132, whatever their low bytes.
TEST(RowKernel16Road, AlphaCrossfadeMixesByTheHighBytes)
{
    struct Case
    {
        std::uint16_t ts, td;
        int result; // -1 keep, -2 copy, else the weight k of the destination
    };
    const Case cases[] = {
        {65280, 0, -1},
        {0, 65280, -2},
        {16 << 8, 0, -1},
        {15 << 8, 0, 15 * 8 + 132},
        {0, 16 << 8, -16 * 8 + 132},
        {0, 17 << 8, -2},
        {300, 400, 132},
        {0x1234, 0x1299, 132},
    };
    const PixelRgba16 s0{10000, 20000, 30000, 0}, d0{60000, 50000, 40000, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ts) + " over " + std::to_string(c.td));
        PixelRgba16 s = s0, d = d0;
        s.a = c.ts;
        d.a = c.td;
        PixelRgba16 expected = c.result == -1 ? d : s;
        if (c.result >= 0) {
            const unsigned k = unsigned(c.result);
            const auto mix = [k](unsigned dv, unsigned sv) {
                // The weights k and 255 - k add up to 255, and the 127 rounds the quotient to the
                // nearest. For equal high bytes blue becomes (60000 x 132 + 10000 x 123 + 127) /
                // 255 = 35882. The largest sum, 65535 x 255 + 127, fits easily in 32 bits.
                return std::uint16_t((dv * k + sv * (255 - k) + 127) / 255);
            };
            expected = {mix(d.b, s.b), mix(d.g, s.g), mix(d.r, s.r), mix(d.a, s.a)};
        }
        alphaCrossfade16(s, d);
        EXPECT_TRUE(same(d, expected)) << describe(d);
    }
}

// Float samples carry opacity while the 8-bit destination stores transparency, so opacity 1
// becomes 0, or 1 where the mode raises it by one step. The opaque kernel writes 0 even for an
// opacity of 0.2.
TEST(RowKernel16Road, LinearSamplesIntoEightBitsFollowTheWorkedNumbers)
{
    struct Case
    {
        const char* name;
        KernelKey key;
        PixelRgba8 before;
        float opacity;
        int mode;
        int expectedT; // -1: the destination stays
    };
    const float inf = std::numeric_limits<float>::infinity();
    const KernelKey plainKey{F::U8, F::Float, false, false, false, false, false, W::W0};
    const KernelKey opaqueKey{F::U8, F::Float, false, false, false, true, false, W::W0};
    const Case cases[] = {
        {"raise over opaque", plainKey, {9, 9, 9, 0}, 1.0f, BlendMode::OverRaiseTransparency, 1},
        {"opaque kernel ignores 0.2", opaqueKey, {255, 255, 255, 255}, 0.2f, BlendMode::Overwrite, 0},
        {"infinite opacity is opaque", plainKey, {255, 255, 255, 255}, inf, BlendMode::Overwrite, 0},
        {"zero is empty", plainKey, {9, 9, 9, 0}, 0.0f, BlendMode::Overwrite, -1},
        {"negative is empty", plainKey, {9, 9, 9, 0}, -0.5f, BlendMode::Overwrite, -1},
        {"NaN is empty", plainKey, {9, 9, 9, 0}, nanF, BlendMode::Overwrite, -1},
    };
    KernelRig rig(PixelType::RgbaFloat, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelRgba8 got =
            rig.render(c.key, c.before, PixelRgbaFloat{0.5f, 0.5f, 0.5f, c.opacity}, c.mode);
        EXPECT_EQ(int(got.a), c.expectedT < 0 ? int(c.before.a) : c.expectedT);
        if (c.expectedT < 0) {
            EXPECT_EQ(got.b, c.before.b);
        }
    }
    // Mode 5 with a sample of transparency 100 over an opaque pixel.
    KernelRig u8(PixelType::Rgba8, 1, 1);
    EXPECT_EQ(u8.render(KernelKey{F::U8, F::U8, false, false, false, false, false, W::W0},
                        PixelRgba8{9, 9, 9, 0}, PixelRgba8{1, 2, 3, 100}, BlendMode::OverRaiseTransparency)
                  .a,
              101);
}

// A sample function that writes nothing, as a source that cannot be read may.
void sampleNothingWritten(SamplerContext*, double, double, void*) {}

TEST(RowKernel16Road, UnreadableSourceGivesEmptySamplesNeverStaleOnes)
{
    // The kernel starts every sample from its format's empty pixel, so whatever the stack held
    // before never reaches the destination: background kernels write the background, the others
    // leave the pixel.
    for (F dst : {F::U8, F::U16})
        for (F src : {F::U8, F::U16, F::Half, F::Float}) {
            if (dst == F::U8 && (src == F::U8 || src == F::U16)) continue;
            SCOPED_TRACE(std::string(kernelFormatName(src)) + " to " + kernelFormatName(dst));
            KernelRig rig(pixelTypeOfFormat(src), 4, 1, true, true, pixelTypeOfFormat(dst));
            SamplerContext& s = rig.sampler();
            // All four formats are replaced, because which function a kernel calls depends on its
            // source format, and the loop runs through each of them.
            s.sampleU8 = s.sampleU16 = s.sampleHalf = s.sampleFloat = &sampleNothingWritten;
            rig.context.background8 = {7, 8, 9, 0};
            rig.context.background16 = {700, 800, 900, 0};
            std::vector<SourceCoord> coords = norv::test::identityCoords(4, 0);
            for (bool bg : {false, true}) {
                if (dst == F::U16)
                    rig.destination.fill(PixelRgba16{1, 2, 3, 4});
                else
                    rig.destination.fill(PixelRgba8{1, 2, 3, 4});
                rig.run({dst, src, true, false, bg, false, true, W::W0}, 0, 0, 4, coords.data());
                for (int x = 0; x < 4; ++x) {
                    if (dst == F::U16)
                        EXPECT_TRUE(same(rig.destination.pixel<PixelRgba16>(x, 0),
                                         bg ? rig.context.background16 : PixelRgba16{1, 2, 3, 4}));
                    else
                        EXPECT_TRUE(
                            norv::test::samePixel(rig.destination.pixel<PixelRgba8>(x, 0),
                                                  bg ? rig.context.background8 : PixelRgba8{1, 2, 3, 4}));
                }
            }
        }
}

// ---- identities between families, over every kernel they concern ----

// Destination pixels and weights of one call on a three-column row (weights written at the
// column, layers included), for comparing two kernels.
struct Outcome
{
    std::vector<std::uint8_t> pixels[3];
    std::vector<float> weights[3];
};

// Builds a fresh rig for each call, so two kernels compared with each other start from the same
// destination, weights and settings, and nothing one of them writes reaches the other. samples[x]
// becomes source column x, and the identity coordinates read it back for output column x.
template <class Dst, class Src>
Outcome runRow(const KernelKey& key, double fade, int mode, const Dst& before,
               const std::array<Src, 3>& samples, ColourCorrection* correctionOut = nullptr)
{
    KernelRig rig(pixelTypeOfFormat(key.src), 3, 1, true, true, pixelTypeOfFormat(key.dst));
    // Only read here, in spite of its name: the caller's correction is copied into the rig's own.
    // Without one the rig keeps the settings it was built with.
    if (correctionOut) *rig.params().colourCorrection = *correctionOut;
    rig.params().fade = fade;
    rig.context.blendMode = mode;
    rig.destination.fill(before);
    for (int x = 0; x < 3; ++x) rig.source.pixel<Src>(x, 0) = samples[x];
    std::vector<SourceCoord> coords = norv::test::identityCoords(3, 0);
    rig.run(key, 0, 0, 3, coords.data());
    Outcome o;
    for (int k = 0; k < 3; ++k) {
        o.pixels[k] = rig.destination.snapshotPixels(k);
        o.weights[k] = rig.destination.snapshotWeights(k);
    }
    return o;
}

std::vector<KernelKey> keysOf(F dst, F src)
{
    std::vector<KernelKey> keys;
    // A packed key holds the destination in its lowest two bits and the source in the next two, so
    // a step of 16 walks through the remaining options with both formats fixed: destination 1 and
    // source 2 start at 1 | 2 << 2 = 9, then come 25, 41 and so on. A negative familyIndex marks a
    // combination without a kernel.
    for (int p = int(dst) | int(src) << 2; p < KernelKey::packedCount; p += 16)
        if (familyIndex[p] >= 0) keys.push_back(KernelKey::unpack(p));
    return keys;
}

TEST(RowKernel16Families, EightBitSamplesRenderLikeSixteenBitSamplesTimes257)
{
    // Weight mode 2 is excluded (its 8-bit kernels always correct) and so is an active fade (the
    // two formats fade by their own integer rules).
    const std::array<PixelRgba8, 3> s8{{{10, 128, 250, 0}, {0, 255, 1, 100}, {77, 66, 55, 254}}};
    std::array<PixelRgba16, 3> s16;
    // 257 v is exact: 254 becomes 65278, whose high byte is still 254, so a nearly empty sample
    // stays visible in both formats.
    for (int i = 0; i < 3; ++i)
        s16[i] = {std::uint16_t(s8[i].b * 257), std::uint16_t(s8[i].g * 257), std::uint16_t(s8[i].r * 257),
                  std::uint16_t(s8[i].a * 257)};
    int compared = 0;
    for (const KernelKey& k8 : keysOf(F::U16, F::U8)) {
        // Corrected kernels differ too, because an 8-bit code v reads response entry 4 v while its
        // widened form reads entry v x 1023 / 255: for 255 that is 1020 against 1023.
        if (k8.corr || k8.weight == W::W2) continue;
        KernelKey k16 = k8;
        k16.src = F::U16;
        // Each mode runs over an empty and a partly transparent pixel, since FillEmpty and Average
        // treat the two differently.
        for (int mode = 0; mode <= 5; ++mode)
            for (const PixelRgba16& before : {empty16, PixelRgba16{30000, 20000, 10000, 5000}}) {
                SCOPED_TRACE(kernelName(k8) + " mode " + std::to_string(mode));
                const Outcome a = runRow(k8, 0.0, mode, before, s8);
                const Outcome b = runRow(k16, 0.0, mode, before, s16);
                for (int p = 0; p < 3; ++p) {
                    EXPECT_EQ(a.pixels[p], b.pixels[p]);
                    EXPECT_EQ(a.weights[p], b.weights[p]);
                }
                ++compared;
            }
    }
    // Without this the test would pass on an empty key list, having compared nothing.
    EXPECT_GT(compared, 0);
}

// A correction that changes every channel differently, with vignetting.
ColourCorrection strongCorrection()
{
    // The fields are set directly, so each gain and its inverse have to be kept reciprocal by
    // hand: 1 / 1.2 with 1.2 for red, 1 / 0.9 with 0.9 for blue. Green has no gain here and
    // changes by exposure and vignetting alone.
    ColourCorrection c;
    c.inverseExposure = 0.7f;
    c.renderExposure = 1.3f;
    c.gainRed = 1.0f / 1.2f;
    c.gainBlue = 1.0f / 0.9f;
    c.inverseGainRed = 1.2f;
    c.inverseGainBlue = 0.9f;
    c.vignettingEnabled = true;
    return c;
}

// Pairs each 15-bit kernel with the one whose key differs only in that flag, and gives both the
// same samples, fade and correction. Colours that match after a plain shift, together with equal
// weights, show that halving is the last step and that nothing is computed from halved values.
TEST(RowKernel16Families, FifteenBitIsTheFullRangeHalvedWithTheSameWeights)
{
    ColourCorrection correction = strongCorrection();
    int compared = 0;
    for (F src : {F::U8, F::U16, F::Half, F::Float})
        for (const KernelKey& k15 : keysOf(F::U16, src)) {
            if (!k15.to15Bit) continue;
            KernelKey full = k15;
            full.to15Bit = false;
            SCOPED_TRACE(kernelName(k15));
            Outcome a, b;
            switch (src) {
            case F::U8: {
                const std::array<PixelRgba8, 3> s{{{10, 128, 250, 0}, {0, 255, 1, 100}, {77, 66, 55, 254}}};
                a = runRow(k15, 0.3, BlendMode::Overwrite, empty16, s, &correction);
                b = runRow(full, 0.3, BlendMode::Overwrite, empty16, s, &correction);
                break;
            }
            case F::U16: {
                const std::array<PixelRgba16, 3> s{
                    {{1000, 40000, 65535, 0}, {7, 8, 9, 3000}, {65535, 0, 1, 65000}}};
                a = runRow(k15, 0.3, BlendMode::Overwrite, empty16, s, &correction);
                b = runRow(full, 0.3, BlendMode::Overwrite, empty16, s, &correction);
                break;
            }
            case F::Half: {
                const std::array<PixelRgbaHalf, 3> s{{{half(0.1f), half(0.5f), half(2.0f), half(1.0f)},
                                                      {half(0.9f), half(0.01f), half(0.3f), half(0.4f)},
                                                      {half(0.0f), half(1.0f), half(0.7f), half(0.999f)}}};
                a = runRow(k15, 0.3, BlendMode::Overwrite, empty16, s, &correction);
                b = runRow(full, 0.3, BlendMode::Overwrite, empty16, s, &correction);
                break;
            }
            case F::Float: {
                const std::array<PixelRgbaFloat, 3> s{
                    {{0.1f, 0.5f, 2.0f, 1.0f}, {0.9f, 0.01f, 0.3f, 0.4f}, {0.0f, 1.0f, 0.7f, 0.999f}}};
                a = runRow(k15, 0.3, BlendMode::Overwrite, empty16, s, &correction);
                b = runRow(full, 0.3, BlendMode::Overwrite, empty16, s, &correction);
                break;
            }
            }
            for (int p = 0; p < 3; ++p) {
                ASSERT_EQ(a.pixels[p].size(), b.pixels[p].size());
                // The snapshot is raw bytes; a pixel of four 16-bit channels takes 8 of them, and
                // memcpy reads it without relying on the buffer's alignment.
                for (std::size_t i = 0; i + 8 <= a.pixels[p].size(); i += 8) {
                    PixelRgba16 h, f;
                    std::memcpy(&h, &a.pixels[p][i], 8);
                    std::memcpy(&f, &b.pixels[p][i], 8);
                    if (same(h, empty16) && same(f, empty16)) continue; // a plane the kernel does not write
                    // Shifting drops the lowest bit, 40001 >> 1 = 20000. Transparency is taken
                    // whole, as emptiness is judged on the full 16-bit scale.
                    const PixelRgba16 halved{std::uint16_t(f.b >> 1), std::uint16_t(f.g >> 1),
                                             std::uint16_t(f.r >> 1), f.a};
                    EXPECT_TRUE(same(h, halved)) << describe(h) << " vs " << describe(f);
                }
                EXPECT_EQ(a.weights[p], b.weights[p]);
            }
            ++compared;
        }
    // A fixed total of 270, so a kernel added to or lost from the lists shows up here, and the
    // number has to be updated together with the lists.
    EXPECT_EQ(compared, 68 + 68 + 66 + 68); // every 15-bit kernel (half sources share one more)
}

TEST(RowKernel16Families, OpaqueWithFadeRendersLikeOpaque)
{
    // Also where the option lists give the combination a kernel of its own.
    ColourCorrection correction = strongCorrection();
    const PixelRgba16 before16{30000, 20000, 10000, 5000};
    const PixelRgba8 before8{30, 20, 10, 50};
    int compared = 0;
    for (F dst : {F::U8, F::U16})
        for (F src : {F::U8, F::U16, F::Half, F::Float}) {
            if (dst == F::U8 && (src == F::U8 || src == F::U16)) continue; // covered with their family
            for (const KernelKey& k : keysOf(dst, src)) {
                if (!k.opaque || !k.fade) continue;
                KernelKey opaque = k;
                opaque.fade = false;
                SCOPED_TRACE(kernelName(k));
                Outcome a, b;
                // Generic lambdas keep the destination and source types open: withSamples picks
                // the sample array for the source format, and both runs the pair of kernels on it.
                // Together they serve the six format combinations without six copies of the calls.
                const auto both = [&](const auto& before, const auto& s) {
                    a = runRow(k, 0.6, BlendMode::Over, before, s, &correction);
                    b = runRow(opaque, 0.6, BlendMode::Over, before, s, &correction);
                };
                const auto withSamples = [&](const auto& before) {
                    switch (src) {
                    case F::U8:
                        both(before, std::array<PixelRgba8, 3>{
                                         {{10, 128, 250, 0}, {0, 255, 1, 100}, {7, 6, 5, 254}}});
                        break;
                    case F::U16:
                        both(before, std::array<PixelRgba16, 3>{
                                         {{1000, 40000, 65535, 0}, {7, 8, 9, 3000}, {1, 2, 3, 65000}}});
                        break;
                    case F::Half:
                        both(before, std::array<PixelRgbaHalf, 3>{
                                         {{half(0.1f), half(0.5f), half(2.0f), half(1.0f)},
                                          {half(0.9f), half(0.01f), half(0.3f), half(0.4f)},
                                          {half(0.2f), half(1.0f), half(0.7f), half(0.001f)}}});
                        break;
                    case F::Float:
                        both(before, std::array<PixelRgbaFloat, 3>{{{0.1f, 0.5f, 2.0f, 1.0f},
                                                                    {0.9f, 0.01f, 0.3f, 0.4f},
                                                                    {0.2f, 1.0f, 0.7f, 0.001f}}});
                        break;
                    }
                };
                if (dst == F::U16)
                    withSamples(before16);
                else
                    withSamples(before8);
                for (int p = 0; p < 3; ++p) {
                    EXPECT_EQ(a.pixels[p], b.pixels[p]);
                    EXPECT_EQ(a.weights[p], b.weights[p]);
                }
                ++compared;
            }
        }
    EXPECT_GT(compared, 0);
}

TEST(RowKernel16Families, HalfAndFloatSamplesOfEqualValueRenderAlike)
{
    // Every half value is exact in float, so the two source formats must agree wherever their
    // conversions are specified alike: not in the transparency of the 8-bit corrections (a half
    // opacity is truncated there, a float one rounded), so opacities here are 0 or 1.
    ColourCorrection correction = strongCorrection();
    // All values are short binary fractions, such as 0.3125 = 5 / 16, so they fit the 11
    // significant bits of a half. The 2.0 shows that both formats treat a value above 1 alike.
    const std::array<PixelRgbaFloat, 3> f{
        {{0.125f, 0.5f, 2.0f, 1.0f}, {0.875f, 0.25f, 0.3125f, 1.0f}, {0.0f, 1.0f, 0.75f, 1.0f}}};
    std::array<PixelRgbaHalf, 3> h;
    for (int i = 0; i < 3; ++i) h[i] = {half(f[i].b), half(f[i].g), half(f[i].r), half(f[i].a)};
    // Checks the premise first: were a colour rounded on the way to half, the comparisons below
    // would fail for a reason outside the kernels.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(halfToFloat(h[i].b) == f[i].b && halfToFloat(h[i].g) == f[i].g &&
                    halfToFloat(h[i].r) == f[i].r);
    int compared = 0;
    for (F dst : {F::U8, F::U16})
        for (const KernelKey& kh : keysOf(dst, F::Half)) {
            KernelKey kf = kh;
            kf.src = F::Float;
            if (familyIndex[kf.packed()] < 0) continue; // shared differently between the two lists
            SCOPED_TRACE(kernelName(kh));
            Outcome a, b;
            if (dst == F::U16) {
                a = runRow(kh, 0.0, BlendMode::Overwrite, empty16, h, &correction);
                b = runRow(kf, 0.0, BlendMode::Overwrite, empty16, f, &correction);
            } else {
                a = runRow(kh, 0.0, BlendMode::Overwrite, PixelRgba8{255, 255, 255, 255}, h, &correction);
                b = runRow(kf, 0.0, BlendMode::Overwrite, PixelRgba8{255, 255, 255, 255}, f, &correction);
            }
            for (int p = 0; p < 3; ++p) {
                EXPECT_EQ(a.pixels[p], b.pixels[p]);
                EXPECT_EQ(a.weights[p], b.weights[p]);
            }
            ++compared;
        }
    EXPECT_GT(compared, 100);
}

// ---- weights ----

float hdrWeightOf16(KernelRig& rig, const PixelRgba16& sample)
{
    // Renders over an empty pixel only for the side effect: the W2 kernel stores the HDR weight
    // beside the pixel, and the returned colour is not needed.
    rig.render(key16(F::U16, false, false, false, false, false, W::W2), empty16, sample);
    return rig.destination.weight(0, 0);
}

TEST(RowKernel16Weights, HdrWeightsOfSixteenBitSamples)
{
    struct Case
    {
        PixelRgba16 sample;
        float exposure;
        float expected;
    };
    // Near white the weight is about 1 - mean + 0.0001: for 65300, 65400 and 65535 the mean is
    // 0.998118 of full scale, which gives 0.00198. An exposure of 1.5 cuts this to a tenth while
    // all three channels are at 65280 or more; with red one below, at 65279, the weight stays
    // whole. An exposure of 0.8 changes nothing against 1.
    const Case cases[] = {
        {{65300, 65400, 65535, 0}, 1.0f, 0.0019817471f},  {{65300, 65400, 65535, 0}, 0.8f, 0.0019817471f},
        {{65300, 65400, 65535, 0}, 1.5f, 0.00019817470f}, {{65300, 65400, 65279, 0}, 1.5f, 0.0032837188f},
        {{65535, 65535, 65535, 0}, 1.0f, 9.998999e-05f},  {{32768, 32768, 32768, 0}, 1.0f, 0.49956125f},
    };
    KernelRig rig = rig16(F::U16);
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.sample) + " exposure " + std::to_string(c.exposure));
        // The exposure reaches the weight although the key asks for no correction. It is set on
        // each pass because all cases share the rig.
        rig.params().colourCorrection->exposure = c.exposure;
        EXPECT_NEAR(hdrWeightOf16(rig, c.sample), c.expected, c.expected * 2e-7f);
    }
}

TEST(RowKernel16Weights, HdrWeightsOfLinearSamplesOptionallyPerceptual)
{
    struct Case
    {
        PixelRgbaFloat sample;
        float linear, perceptual;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The perceptual option moves the preference to darker values: of linear 0.18, 0.25 and 0.5
    // the first weighs most, while without it the last does. White gets about 0.0001 either way,
    // and infinity, NaN and -0.5 together weigh the same as white. The sample 2.0, 0.5, -0.1
    // weighs about a third of an even 0.5, so the spread between channels counts and not only
    // their level.
    const Case cases[] = {
        {{0.25f, 0.25f, 0.25f, 1}, 0.25007495f, 0.39506012f},
        {{0.18f, 0.18f, 0.18f, 1}, 0.18008201f, 0.46993506f},
        {{0.5f, 0.5f, 0.5f, 1}, 0.49956125f, 0.21392715f},
        {{2.0f, 0.5f, -0.1f, 1}, 0.16658707f, 0.071375713f},
        {{1.0f, 1.0f, 1.0f, 1}, 9.999e-05f, 9.999e-05f},
        {{inf, nanF, -0.5f, 1}, 9.999e-05f, 9.999e-05f},
    };
    for (F dst : {F::U8, F::U16})
        for (bool perceptual : {false, true}) {
            KernelRig rig(PixelType::RgbaFloat, 1, 1, true, true, pixelTypeOfFormat(dst));
            rig.context.fusion.fusionPerceptual = perceptual;
            const KernelKey k{dst, F::Float, false, false, false, false, false, W::W2};
            for (const Case& c : cases) {
                SCOPED_TRACE(std::to_string(c.sample.b) + (perceptual ? " perceptual" : ""));
                if (dst == F::U16)
                    rig.render(k, empty16, c.sample);
                else
                    rig.render(k, PixelRgba8{255, 255, 255, 255}, c.sample);
                const float expected = perceptual ? c.perceptual : c.linear;
                EXPECT_NEAR(rig.destination.weight(0, 0), expected, expected * 3e-7f);
            }
        }
}

TEST(RowKernel16Weights, HdrWeightsOfEightBitSamplesIntoSixteenBits)
{
    struct Case
    {
        std::uint8_t v;
        float exposure;
        float expected;
    };
    // Codes 0 and 255 both come out near 0.0001, while 127 and 128 are almost equal at the top. A
    // NaN exposure is treated like 1.5 and cuts white to a tenth, so a condition written as
    // exposure > 1, which is false for NaN, would change the last case.
    const Case cases[] = {
        {0, 1.0f, 0.000099990f},     {1, 1.0f, 0.0040211659f},    {128, 1.0f, 0.4980894f},
        {127, 1.0f, 0.49808937f},    {255, 1.0f, 0.00010004955f}, {255, 1.5f, 1.0004955e-05f},
        {255, nanF, 1.0004955e-05f},
    };
    KernelRig rig = rig16(F::U8);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " exposure " + std::to_string(c.exposure));
        rig.params().colourCorrection->exposure = c.exposure;
        // This kernel also halves its colours to 15 bits, yet the weights expected are those of
        // the full-range sample: white stays near 0.0001 instead of weighing like mid grey.
        rig.render(key16(F::U8, false, true, false, false, false, W::W2), empty16,
                   PixelRgba8{c.v, c.v, c.v, 0});
        EXPECT_NEAR(rig.destination.weight(0, 0), c.expected, c.expected * 2e-7f);
    }
}

TEST(RowKernel16Weights, HalfOpacityRoundsUnderHdrAndTruncatesUnderTheCorrection)
{
    KernelRig rig(PixelType::RgbaHalf, 1, 1);
    // For opacity 0.3 the expected codes fit 254 x 0.7 = 177.8, rounded to 178 by the HDR kernel
    // and cut to 177 by the corrected one. Sharing one conversion between the two would shift one
    // of them by a level.
    const PixelRgbaHalf sample{half(0.5f), half(0.5f), half(0.5f), half(0.3f)};
    const PixelRgba8 empty{255, 255, 255, 255};
    EXPECT_EQ(
        rig.render(KernelKey{F::U8, F::Half, false, false, false, false, false, W::W2}, empty, sample).a,
        178);
    EXPECT_EQ(rig.render(KernelKey{F::U8, F::Half, true, false, false, false, false, W::W0}, empty, sample).a,
              177);
}

TEST(RowKernel16Weights, ExposureFusionWeightIsMeasuredBeforeHalving)
{
    // Identity converter: decoded values are the codes / 65535 (at the table's resolution), so
    // mid grey weighs as the fusion formula gives for linear 0.5 with the perceptual curve.
    KernelRig rig = rig16(F::U16);
    // 32896 is 128 x 257. The 15-bit kernel runs first; its pixel has to hold 16448 while its
    // weight matches that of the full-range kernel run next, which fails if the weight is taken
    // from the halved colour.
    rig.render(key16(F::U16, false, true, false, false, false, W::W1), empty16,
               PixelRgba16{32896, 32896, 32896, 0});
    const float w15 = rig.destination.weight(0, 0);
    EXPECT_EQ(rig.destination.pixel<PixelRgba16>(0, 0).b, 32896 >> 1);
    rig.render(key16(F::U16, false, false, false, false, false, W::W1), empty16,
               PixelRgba16{32896, 32896, 32896, 0});
    EXPECT_EQ(rig.destination.weight(0, 0), w15);
    float lin[3];
    const std::uint16_t v[3] = {32896, 32896, 32896};
    // Decodes the sample with the identity converter, so the formula gets the same floats as the
    // kernel did and the weights can be compared without a tolerance.
    norv::test::identityConverter().rgb16ToFloat(v, lin);
    EXPECT_EQ(w15, exposureFusionWeight(lin[0], lin[1], lin[2], rig.context.fusion));
}

// ---- corrections ----

// Tables whose response maps an 8-bit code v exactly to v / 255 (entry 4v = 4v / 1020), with an
// identity tone curve and a flat vignetting gain of 2.
struct EightBitExactTables
{
    // The tables member points into these arrays, so an object has to stay where it was built. The
    // response runs a little past 1 at its end, 1023 / 1020 = 1.0029, but the highest 8-bit code
    // reads entry 1020, which is exactly 1.
    std::array<float, 1024> response{}, ramp{}, two{};
    // The byte tables stay zero and only give the remaining pointers of PhotometricTables valid
    // memory.
    std::array<std::uint8_t, 256> bytes{};
    std::array<std::uint8_t, 257 * 256> radiusBytes{};
    PhotometricTables tables{};
    EightBitExactTables()
    {
        for (int i = 0; i < 1024; ++i) {
            response[i] = float(i) / 1020.0f;
            ramp[i] = float(i) / 1023.0f;
            two[i] = 2.0f;
        }
        // Filled by position: response, tone curve, vignetting gain, then the byte tables. The
        // first three have the same type, so a swap would still compile.
        tables = {response.data(),
                  ramp.data(),
                  two.data(),
                  {bytes.data(), bytes.data(), bytes.data()},
                  {radiusBytes.data(), radiusBytes.data(), radiusBytes.data()}};
    }
};

TEST(RowKernel16Correction, EightBitSamplesAreNormalisedIntoSixteenBits)
{
    struct Case
    {
        const char* name;
        KernelKey key;
        // The white-balance multipliers, which the correction applies as its inverse gains.
        float inverseExposure, renderExposure, gainRed, gainBlue;
        bool vignetting;
        PixelRgba8 sample;
        double b, g, r; // expected codes, within one level (and the reciprocal estimate's error)
        std::uint16_t t;
    };
    // Each channel is the code times 257 times its factors. With inverse exposure 0.5 and inverse
    // blue gain 0.5, blue 200 becomes 200 x 257 x 0.25 = 12850, and red 100 with 1.5 becomes 100 x
    // 257 x 0.75 = 19275. Results above white are cut at 65535, as 200 x 4 is. The fusion-weight
    // kernel takes renderExposure instead: with 4 and 0.5 set, 200 comes out as 100.
    const Case cases[] = {
        {"neutral",
         key16(F::U8, true, false, false, false, false),
         1,
         1,
         1,
         1,
         false,
         {255, 128, 0, 0},
         65535,
         128 * 257,
         0,
         0},
        {"exposure and white balance",
         key16(F::U8, true, false, false, false, false),
         0.5f,
         1,
         1.5f,
         0.5f,
         false,
         {200, 200, 100, 3},
         200 * 257 * 0.25,
         200 * 257 * 0.5,
         100 * 257 * 0.75,
         3 * 257},
        {"vignetting halves",
         key16(F::U8, true, false, false, false, false),
         1,
         1,
         1,
         1,
         true,
         {200, 100, 50, 0},
         100 * 257,
         50 * 257,
         25 * 257,
         0},
        {"clamped",
         key16(F::U8, true, false, false, false, false),
         4,
         1,
         1,
         1,
         false,
         {200, 100, 10, 0},
         65535,
         65535,
         40 * 257,
         0},
        {"own exposure for fusion weights",
         key16(F::U8, true, false, false, false, false, W::W1),
         4,
         0.5f,
         1,
         1,
         false,
         {200, 100, 10, 0},
         100 * 257,
         50 * 257,
         5 * 257,
         0},
        {"15-bit",
         key16(F::U8, true, true, false, false, false),
         1,
         1,
         1,
         1,
         false,
         {255, 128, 0, 0},
         32767,
         128 * 257 / 2,
         0,
         0},
    };
    EightBitExactTables exact;
    KernelRig rig = rig16(F::U8);
    ColourCorrection& cc = *rig.params().colourCorrection;
    setPhotometricTables(cc, &exact.tables);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cc.inverseExposure = c.inverseExposure;
        cc.renderExposure = c.renderExposure;
        cc.inverseGainRed = c.gainRed;
        cc.inverseGainBlue = c.gainBlue;
        cc.vignettingEnabled = c.vignetting;
        const PixelRgba16 got = rig.render(c.key, empty16, c.sample);
        // One level for rounding, plus 1.5 / 4096 of the value when the processor's reciprocal
        // estimate divides by the gain: 25700 is allowed about 10.4.
        const auto tolerance = [&](double v) { return 1.0 + (c.vignetting ? v * 1.5 / 4096 : 0.0); };
        EXPECT_NEAR(got.b, c.b, tolerance(c.b)) << describe(got);
        EXPECT_NEAR(got.g, c.g, tolerance(c.g)) << describe(got);
        EXPECT_NEAR(got.r, c.r, tolerance(c.r)) << describe(got);
        EXPECT_EQ(got.a, c.t);
    }
    // Three exposures at x1, x0.5 and x2, one transparency.
    cc.inverseExposure = 1;
    cc.vignettingEnabled = false;
    // The W3 kernel writes its exposures to layers 0, 1 and 2 of the same position; code 100 at
    // x0.5 gives 50 x 257 in layer 1. The transparency 9 x 257 is the same in all three.
    rig.render(key16(F::U8, true, false, false, false, false, W::W3), empty16, PixelRgba8{100, 100, 100, 9});
    const double expected[3] = {100 * 257, 50 * 257, 200 * 257};
    for (int k = 0; k < 3; ++k) {
        const PixelRgba16 p = rig.destination.pixel<PixelRgba16>(0, 0, k);
        EXPECT_NEAR(p.g, expected[k], 1.0) << k;
        EXPECT_EQ(p.a, 9 * 257);
    }
    setPhotometricTables(cc, nullptr);
}

TEST(RowKernel16Correction, LinearSamplesScaleBeforeTheEncoding)
{
    // The reference working space encodes linearly: a corrected float or half sample comes out
    // at its scaled value (at half precision, truncated), whatever the destination.
    for (F src : {F::Float, F::Half})
        for (F dst : {F::U8, F::U16}) {
            SCOPED_TRACE(std::string(kernelFormatName(src)) + " to " + kernelFormatName(dst));
            KernelRig rig(pixelTypeOfFormat(src), 1, 1, true, true, pixelTypeOfFormat(dst));
            ColourCorrection& cc = *rig.params().colourCorrection;
            cc.inverseExposure = 0.5f;
            cc.inverseGainRed = 1.5f;
            cc.inverseGainBlue = 0.25f;
            const KernelKey k{dst, src, true, false, false, false, false, W::W0};
            const float b = 0.8f, g = 0.8f, r = 0.5f;
            const double scale = dst == F::U16 ? 65535.0 : 255.0;
            double got[3];
            if (dst == F::U16) {
                const PixelRgba16 p =
                    src == F::Float
                        ? rig.render(k, empty16, PixelRgbaFloat{b, g, r, 1.0f})
                        : rig.render(k, empty16, PixelRgbaHalf{half(b), half(g), half(r), 0x3C00});
                got[0] = p.b, got[1] = p.g, got[2] = p.r;
                EXPECT_EQ(p.a, 0);
            } else {
                const PixelRgba8 empty{255, 255, 255, 255};
                const PixelRgba8 p =
                    src == F::Float ? rig.render(k, empty, PixelRgbaFloat{b, g, r, 1.0f})
                                    : rig.render(k, empty, PixelRgbaHalf{half(b), half(g), half(r), 0x3C00});
                got[0] = p.b, got[1] = p.g, got[2] = p.r;
                EXPECT_EQ(p.a, 0);
            }
            // For blue this is 0.8 x 0.5 x 0.25 = 0.1, for green 0.4, for red 0.5 x 0.5 x 1.5 =
            // 0.375. Codes are divided by their own full scale, so one tolerance of two 8-bit
            // levels serves both destinations.
            const double expected[3] = {0.8 * 0.5 * 0.25, 0.8 * 0.5, 0.5 * 0.5 * 1.5};
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i] / scale, expected[i], 2.0 / 255.0) << i;
        }
}

TEST(RowKernel16Correction, HdrColourOfALinearSampleIsTheNormalisedCorrection)
{
    // The HDR weighting normalises a float sample through the same factors as the normalised
    // correction (exact division by a vignetting gain of 2, inverse white-balance gains), so the
    // two agree to the code.
    EightBitExactTables tables;
    // After exposure 0.9, gain 2 and the white balance every channel stays below 1, for example
    // 0.8 x 0.9 / 2 x 0.7 = 0.252, so no clamping can hide a difference.
    const PixelRgbaFloat samples[] = {{0.8f, 0.4f, 0.3f, 1.0f}, {0.05f, 0.9f, 0.6f, 1.0f}};
    for (F dst : {F::U8, F::U16}) {
        SCOPED_TRACE(kernelFormatName(dst));
        KernelRig rig(PixelType::RgbaFloat, 1, 1, true, true, pixelTypeOfFormat(dst));
        ColourCorrection& cc = *rig.params().colourCorrection;
        setPhotometricTables(cc, &tables.tables);
        cc.inverseExposure = 0.9f;
        cc.gainRed = 1.0f / 1.3f;
        cc.gainBlue = 1.0f / 0.7f;
        cc.inverseGainRed = 1.3f;
        cc.inverseGainBlue = 0.7f;
        cc.vignettingEnabled = true;
        const PixelCorrection correction = pixelCorrectionOf(cc);
        // The corr flag is false: the W2 kernel applies the normalising correction by itself.
        const KernelKey hdr{dst, F::Float, false, false, true, false, false, W::W2};
        for (const PixelRgbaFloat& s : samples) {
            if (dst == F::U16) {
                PixelRgba16 expected;
                // The radius 0.5 need not match the one the kernel computes, because the
                // vignetting table holds 2 at every entry.
                correctNormalizedF32ToU16(correction, norv::test::identityConverter(), s, expected, 0.5f);
                const PixelRgba16 got = rig.render(hdr, empty16, s);
                EXPECT_EQ(describe(got), describe(expected));
            } else {
                PixelRgba8 expected;
                correctNormalizedF32ToU8(correction, norv::test::identityConverter(), s, expected, 0.5f);
                const PixelRgba8 got = rig.render(hdr, PixelRgba8{255, 255, 255, 255}, s);
                EXPECT_EQ(int(got.b), int(expected.b));
                EXPECT_EQ(int(got.g), int(expected.g));
                EXPECT_EQ(int(got.r), int(expected.r));
            }
        }
        setPhotometricTables(cc, nullptr);
    }
}

} // namespace
