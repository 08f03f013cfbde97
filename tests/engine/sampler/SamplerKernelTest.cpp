// Every kernel (kind x format x wrap x CPU variant) against the scalar model of its arithmetic
// family, bit for bit, and the variants against each other.
#include "SamplerTestSupport.h"

#include "engine/image/PixelTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace norv::test {
namespace {

// Images that cover the cases the rules single out: a footprint wider than the image in the
// wrap slots (1, 2, 3 and 5 columns), rows in separate memory blocks, and an ordinary image.
struct ImageShape
{
    const char* name;
    int width;
    int height;
    bool blocked;
};
constexpr ImageShape shapes[] = {
    {"17x13", 17, 13, false}, {"1x1", 1, 1, false}, {"2x5", 2, 5, false},
    {"3x3", 3, 3, true},      {"5x4", 5, 4, false},
};

// Random positions over and around the image, and the positions the rules single out: the
// borders and half a pixel beyond, -1, fractions 0, 0.5 and one that rounds up to 1.0, the end
// of the wrap range, and coordinates that are no position at all.
std::vector<double> axisPositions(int size, bool wrap, std::mt19937& random, int count)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double justBelowOne = 1.0 - std::ldexp(1.0, -26); // its fraction rounds to 1.0f
    const double end = wrap ? 2.0 * size : size;
    std::vector<double> p = {-1.0,
                             -1.0 - 1e-9,
                             -0.5,
                             -0.5 - 1e-9,
                             -0.5 + 1e-9,
                             -0.4999,
                             -0.25,
                             0.0,
                             0.5,
                             justBelowOne,
                             1.0 + justBelowOne,
                             size - 1.0,
                             size - 0.5,
                             size - 0.5 + 1e-9,
                             size - 0.4999,
                             double(size),
                             end - 1e-9,
                             end,
                             nan,
                             inf,
                             -inf,
                             1e300,
                             -1e300};
    std::uniform_real_distribution<double> any(-1.6, end + 0.6);
    std::uniform_int_distribution<int> centre(-1, int(end));
    for (int i = 0; i < count; ++i)
        p.push_back(i % 4 == 0 ? centre(random) + (i % 8 == 0 ? 0.5 : 0.0) : any(random));
    return p;
}

std::string describe(SamplerCpuVariant v, int kind, Fmt f, bool wrap, const ImageShape& s, double x, double y)
{
    char text[200];
    std::snprintf(text, sizeof text, "%s kind %d %s%s on %s at (%.17g, %.17g)", samplerCpuVariantName(v),
                  kind, formatName(f), wrap ? "Wrap" : "", s.name, x, y);
    return text;
}

// The kernels of `kinds` on one random image of `shape` against the model, from both sources,
// at positions over and around the image (xCount random columns): the same bytes, and a stream
// kernel leaves no row pinned, whatever it wrote. `context` leads every failure message.
void expectKindsMatchTheModel(Fmt format, const ImageShape& shape, std::mt19937& random,
                              const std::vector<int>& kinds, int xCount, const std::string& context)
{
    const OracleImage image = randomImage(format, shape.width, shape.height, random);
    const auto mem = toMemImage(image, shape.blocked);
    const auto stream = toStreamImage(image);
    const int bytes = formatBytes(format);
    for (bool wrap : {false, true}) {
        const std::vector<double> xs = axisPositions(shape.width, wrap, random, xCount);
        const std::vector<double> ys = axisPositions(shape.height, false, random, 12);
        for (SamplerCpuVariant variant : availableVariants()) {
            for (int kind : kinds) {
                int mismatches = 0;
                for (double y : ys)
                    for (double x : xs) {
                        std::uint8_t expected[16];
                        oracleSample(image, kind, wrap, familyOf(variant), x, y, expected);
                        const auto fromMem = sampleMem(*mem, variant, kind, format, wrap, x, y);
                        const auto fromStream = sampleStream(*stream, variant, kind, format, wrap, x, y);
                        const bool same = std::memcmp(fromMem.data(), expected, bytes) == 0 &&
                                          std::memcmp(fromStream.data(), expected, bytes) == 0 &&
                                          pinnedTotal(*stream) == 0;
                        if (!same && ++mismatches <= 3)
                            ADD_FAILURE()
                                << context << describe(variant, kind, format, wrap, shape, x, y)
                                << ": in memory " << bytesToHex(fromMem.data(), bytes) << ", stream "
                                << bytesToHex(fromStream.data(), bytes) << ", expected "
                                << bytesToHex(expected, bytes) << ", pins " << pinnedTotal(*stream);
                    }
                EXPECT_EQ(mismatches, 0) << context << describe(variant, kind, format, wrap, shape, 0, 0);
            }
        }
    }
}

TEST(SamplerKernels, MatchTheModelOfTheirFamilyBitForBitOnBothSources)
{
    std::mt19937 random(20261213);
    for (Fmt format : allFormats)
        for (const ImageShape& shape : shapes)
            expectKindsMatchTheModel(format, shape, random, {allKinds.begin(), allKinds.end()}, 40, "");
}

// The alpha-renormalising kind against its model on images of several random sequences: its
// infinite and NaN channels reach the sums in ways a single sequence does not show.
TEST(SamplerKernels, AlphaBicubicMatchesItsModelForEverySeed)
{
    const std::uint32_t seeds[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 20261213, 20261214};
    const ImageShape seedShapes[] = {{"29x23", 29, 23, false}, {"17x13", 17, 13, false}, {"4x3", 4, 3, true}};
    for (std::uint32_t seed : seeds) {
        std::mt19937 random(seed);
        for (Fmt format : allFormats)
            for (const ImageShape& shape : seedShapes)
                expectKindsMatchTheModel(format, shape, random, {int(InterpolationKind::BicubicAlpha)}, 24,
                                         "seed " + std::to_string(seed) + ", ");
    }
}

// Positions for the row calls, as SourceCoord holds them (x, y, and a third value the calls skip):
// mostly runs of four whose footprints lie inside (the four-at-a-time path of the 8-bit bilinear
// slots), with fractions 0, 0.5 and just below 1 among them, then runs that cross the borders or
// hold positions that are no position at all, so that groups of every mix occur.
std::vector<double> rowPositions(int width, int height, bool wrap, std::mt19937& random, int count)
{
    const std::vector<double> xs = axisPositions(width, wrap, random, 8);
    const std::vector<double> ys = axisPositions(height, false, random, 8);
    std::uniform_real_distribution<double> inX(0.0, std::max(0.0, width - 1.0)),
        inY(0.0, std::max(0.0, height - 1.0));
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<double> coords;
    for (int i = 0; i < count; ++i) {
        double x = inX(random), y = inY(random);
        const int run = (i / 4) % 5;
        if (run == 3 || (run == 4 && pick(random) < 3)) {
            x = xs[std::size_t(i) % xs.size()];
            y = ys[std::size_t(i * 7) % ys.size()];
        } else if (i % 8 == 1) {
            x = std::floor(x) + (i % 3 == 0 ? 0.5 : (i % 3 == 1 ? 0.0 : 1.0 - std::ldexp(1.0, -40)));
        }
        if (wrap && i % 3 == 0 && x >= 0.0 && x < width) x += width;
        coords.insert(coords.end(), {x, y, -7.0});
    }
    return coords;
}

// The row call of every slot writes, sample for sample, the bytes of the model, from both
// sources and with positions three or two values apart, and a stream row call leaves no row
// pinned.
TEST(SamplerKernels, RowCallsMatchTheModelSampleForSample)
{
    std::mt19937 random(20261214);
    const ImageShape rowShapes[] = {{"29x23", 29, 23, true}, {"2x5", 2, 5, false}, {"1x1", 1, 1, false}};
    for (Fmt format : allFormats) {
        for (const ImageShape& shape : rowShapes) {
            const OracleImage image = randomImage(format, shape.width, shape.height, random);
            const auto mem = toMemImage(image, shape.blocked);
            const auto stream = toStreamImage(image);
            const int bytes = formatBytes(format);
            for (bool wrap : {false, true}) {
                // First a group of eight positions that are all rejected and one in which a
                // single position half a pixel past the border is written, then the mixed runs.
                const double nan = std::numeric_limits<double>::quiet_NaN();
                const double w = shape.width, h = shape.height, end = wrap ? 2 * w : w;
                const std::pair<double, double> edgeGroups[] = {
                    {-1.5, 0},    {0, -1.0 - 1e-9}, {end, 0},     {0, h},          {nan, 0}, {0, nan},
                    {-1e6, -1e6}, {end + 3, h + 3}, {-0.4, 0},    {0, -1.5},       {end, 0}, {0, h},
                    {nan, 0},     {0, nan},         {-1e6, -1e6}, {end + 3, h + 3}};
                std::vector<double> coords;
                for (const auto& [x, y] : edgeGroups) coords.insert(coords.end(), {x, y, -7.0});
                const std::vector<double> mixed = rowPositions(shape.width, shape.height, wrap, random, 203);
                coords.insert(coords.end(), mixed.begin(), mixed.end());
                const int count = int(coords.size() / 3);
                // The same positions as bare (x, y) pairs, as callers without a third value pass them.
                std::vector<double> pairs;
                for (int i = 0; i < count; ++i) pairs.insert(pairs.end(), {coords[3 * i], coords[3 * i + 1]});
                for (SamplerCpuVariant variant : availableVariants())
                    for (int kind : allKinds) {
                        std::vector<std::uint8_t> expected(std::size_t(count) * bytes);
                        for (int i = 0; i < count; ++i)
                            oracleSample(image, kind, wrap, familyOf(variant), coords[3 * i],
                                         coords[3 * i + 1], expected.data() + i * bytes);
                        for (const auto& [fromStream, stride] : {std::pair{false, 3}, std::pair{true, 3}, std::pair{false, 2}}) {
                            SamplerTable& table = fromStream ? stream->samplerTable : mem->samplerTable;
                            table.kind = InterpolationKind(kind);
                            table.fill(variant, fromStream);
                            std::vector<std::uint8_t> out(expected.size(), 0xA5);
                            table.rowSlots[int(format) + (wrap ? 4 : 0)](
                                &table, stride == 3 ? coords.data() : pairs.data(), stride, count, out.data());
                            int mismatches = 0;
                            for (int i = 0; i < count; ++i) {
                                const std::size_t at = std::size_t(i) * bytes;
                                if (std::memcmp(out.data() + at, expected.data() + at, bytes) != 0 &&
                                    ++mismatches <= 3)
                                    ADD_FAILURE() << describe(variant, kind, format, wrap, shape,
                                                              coords[3 * i], coords[3 * i + 1])
                                                  << (fromStream ? " stream" : " in memory") << ", stride " << stride << ", sample "
                                                  << i << ": " << bytesToHex(out.data() + at, bytes)
                                                  << ", expected " << bytesToHex(expected.data() + at, bytes);
                            }
                            EXPECT_EQ(mismatches, 0) << describe(variant, kind, format, wrap, shape, 0, 0);
                            if (fromStream) {
                                EXPECT_EQ(pinnedTotal(*stream), 0);
                            }
                        }
                    }
            }
        }
    }
}

// A position that is no position at all, or lies beyond the accepted range, is answered without
// reading a row: a fresh stream image keeps every block unloaded.
TEST(SamplerKernels, RejectedPositionsReadNoRow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> rejected[] = {{nan, 2},   {2, nan},    {inf, 2},  {-inf, 2}, {2, inf},
                                                  {1e300, 2}, {2, -1e300}, {-1.6, 2}, {2, 8.0},  {16.0, 2}};
    for (SamplerCpuVariant variant : availableVariants())
        for (int kind : allKinds)
            for (bool wrap : {false, true}) {
                QMRenderer::StreamImage fresh(8, 8, PixelType::RgbaFloat);
                for (const auto& [x, y] : rejected) {
                    const auto out = sampleStream(fresh, variant, kind, Fmt::Float, wrap, x, y);
                    EXPECT_EQ(out, emptyPixel(Fmt::Float));
                }
                EXPECT_EQ(fresh.residentBlocks(), 0) << samplerCpuVariantName(variant) << " kind " << kind;
                sampleStream(fresh, variant, kind, Fmt::Float, wrap, 3, 3);
                EXPECT_GT(fresh.residentBlocks(), 0);
            }
}

// A fraction that rounds up to 1.0 takes the last row of a Lanczos table, exactly as the
// fraction 1023/1024 does.
TEST(SamplerKernels, LanczosFractionThatRoundsToOneTakesTheLastTableRow)
{
    std::mt19937 random(5);
    const OracleImage image = randomImage(Fmt::U16, 24, 20, random);
    const auto mem = toMemImage(image);
    const double roundsToOne = 9.0 - std::ldexp(1.0, -26);
    const double lastRow = 8.0 + 1023.0 / 1024.0;
    for (SamplerCpuVariant variant : availableVariants())
        for (int kind : {5, 6, 7, 8})
            EXPECT_EQ(sampleMem(*mem, variant, kind, Fmt::U16, false, roundsToOne, roundsToOne),
                      sampleMem(*mem, variant, kind, Fmt::U16, false, lastRow, lastRow))
                << samplerCpuVariantName(variant) << " kind " << kind;
}

// Sse2 against Generic, and FmaF16c against Fma (their half conversions differ in method only).
TEST(SamplerKernels, TwinVariantsAgreeBitForBit)
{
    const std::pair<SamplerCpuVariant, SamplerCpuVariant> twins[] = {
        {SamplerCpuVariant::Sse2, SamplerCpuVariant::Generic},
        {SamplerCpuVariant::FmaF16c, SamplerCpuVariant::Fma}};
    std::mt19937 random(7);
    for (Fmt format : allFormats) {
        const OracleImage image = randomImage(format, 23, 9, random);
        const auto mem = toMemImage(image);
        for (const auto& [a, b] : twins) {
            if (!samplerCpuVariantRuns(a) || !samplerCpuVariantRuns(b)) continue;
            for (int kind : allKinds)
                for (bool wrap : {false, true})
                    for (double y : axisPositions(9, false, random, 10))
                        for (double x : axisPositions(23, wrap, random, 30))
                            ASSERT_EQ(sampleMem(*mem, a, kind, format, wrap, x, y),
                                      sampleMem(*mem, b, kind, format, wrap, x, y))
                                << describe(a, kind, format, wrap, {"23x9", 23, 9, false}, x, y);
        }
    }
}

// The fused family differs from the unfused one only in the last bits of the accumulation and in
// rounding instead of truncating: on well-behaved pixels (no NaN, no infinity, no negative root
// input) 8- and 16-bit results lie within one level, half and float results within 1e-3 of the
// image's largest value, and both families accept the same positions away from the threshold.
TEST(SamplerKernels, FusedSetsStayCloseToGeneric)
{
    const auto variants = availableVariants();
    if (variants.back() != SamplerCpuVariant::FmaF16c && variants.back() != SamplerCpuVariant::Fma)
        GTEST_SKIP() << "no FMA on this processor";
    const SamplerCpuVariant fused = variants.back();
    std::mt19937 random(99);
    std::uniform_real_distribution<double> value(0.0, 1000.0);
    for (Fmt format : allFormats) {
        OracleImage image = makeImage(format, 19, 11, {0, 0, 0, 0});
        const double top = format == Fmt::U8 ? 255 : (format == Fmt::U16 ? 65535 : 1000);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 19; ++x)
                setPixel(
                    image, x, y,
                    {value(random) * top / 1000, value(random) * top / 1000, value(random) * top / 1000, 1});
        const auto mem = toMemImage(image);
        std::uniform_real_distribution<double> px(-1.0, 19.5), py(-1.0, 11.5);
        for (int kind : allKinds)
            for (int i = 0; i < 400; ++i) {
                const double x = px(random), y = py(random);
                double sum = 0;
                std::uint8_t model[16];
                oracleSample(image, kind, false, Family::Unfused, x, y, model, &sum);
                if (kind < 101 && std::fabs(sum - 0.5001) < 1e-3)
                    continue; // too close to the acceptance threshold to compare
                const auto a = sampleMem(*mem, fused, kind, format, false, x, y);
                const auto b = sampleMem(*mem, SamplerCpuVariant::Generic, kind, format, false, x, y);
                const Colour ca = loadPixel(format, a.data()), cb = loadPixel(format, b.data());
                const double tolerance = format == Fmt::U8 || format == Fmt::U16 ? 1.0 : top * 1e-3;
                SCOPED_TRACE(describe(fused, kind, format, false, {"19x11", 19, 11, false}, x, y));
                EXPECT_NEAR(ca.b, cb.b, tolerance);
                EXPECT_NEAR(ca.g, cb.g, tolerance);
                EXPECT_NEAR(ca.r, cb.r, tolerance);
                EXPECT_EQ(std::memcmp(&ca.a, &cb.a, sizeof ca.a), 0);
            }
    }
}

} // namespace
} // namespace norv::test
