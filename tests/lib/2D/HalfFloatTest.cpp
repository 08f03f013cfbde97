/*
 * Checks the conversions between float and 16-bit half on both implementations, the lookup tables
 * and the processor's F16C instructions. The flag cpuHasF16c, shared by the whole process, picks
 * the implementation; PathScope overrides it and availablePaths lists the settings this machine
 * can run. Single values are pinned first, by fixed cases and by exhaustive loops, and the lane
 * and row functions are then measured against the single-value ones. Halves are made by truncation
 * toward zero, not by rounding, and the expected values depend on that.
 */
#include "lib/2D/HalfFloat.h"
#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace {

using norv::cpuHasF16c;

// Selects one conversion path for the duration of a scope.
class PathScope
{
public:
    // Pass true only when availablePaths offers it, since that path needs F16C instructions. The
    // destructor puts the old flag back even when a failed ASSERT leaves the test early.
    explicit PathScope(bool f16c) : saved(cpuHasF16c) { cpuHasF16c = f16c ? 1 : 0; }
    ~PathScope() { cpuHasF16c = saved; }

private:
    std::uint8_t saved;
};

std::vector<bool> availablePaths()
{
    std::vector<bool> paths{false};
    // Asks the processor's features and not cpuHasF16c, which a PathScope may have changed.
    if (platform::cpuFeatures().f16c)
        paths.push_back(true);
    return paths;
}

std::uint16_t toHalf(float x)
{
    // A filler that matches none of the fixed cases, so a conversion that writes nothing shows up
    // there.
    std::uint16_t h = 0xDEAD;
    norv::floatToHalf(&h, x);
    return h;
}

float bitsToFloat(std::uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

TEST(HalfFloat, EncodesTheFixedValuesOnEveryPath)
{
    struct Case
    {
        const char* name;
        float x;
        std::uint16_t half;
    };
    // Truncation shows in 0.999, which is 1.998 / 2: the fraction 0.998 * 1024 = 1021.95 is cut to
    // 1021, giving 0x3BFD where rounding would give 0x3BFE. Below 2^-14 the halves are multiples
    // of 2^-24, so 2^-15 is 512 of them, 0x0200, and 1e-8 is less than one and becomes zero.
    const Case cases[] = {
        {"one", 1.0f, 0x3C00},
        {"half", 0.5f, 0x3800},
        {"negative", -1.5f, 0xBE00},
        {"largest finite", 65504.0f, 0x7BFF},
        {"just below the next power", 65535.9f, 0x7BFF},
        {"truncates 0.999", 0.999f, 0x3BFD},
        {"truncates 1.0007", 1.0007f, 0x3C00},
        {"one ulp above one", 1.0f + 1.0f / 1024.0f, 0x3C01},
        {"smallest subnormal", std::ldexp(1.0f, -24), 0x0001},
        {"negative smallest subnormal", -std::ldexp(1.0f, -24), 0x8001},
        {"underflow", 1e-8f, 0x0000},
        {"smallest normal", std::ldexp(1.0f, -14), 0x0400},
        {"subnormal 2^-15", std::ldexp(1.0f, -15), 0x0200},
        // Truncation toward zero never overflows to infinity: the hardware gives 65504.
        {"finite overflow", 65536.0f, 0x7BFF},
        {"large finite", 1e6f, 0x7BFF},
        {"negative finite overflow", -1e30f, 0xFBFF},
        {"infinity", std::numeric_limits<float>::infinity(), 0x7C00},
        {"negative infinity", -std::numeric_limits<float>::infinity(), 0xFC00},
        {"quiet NaN", bitsToFloat(0x7FC00000), 0x7E00},
        // A NaN whose payload is only in the low 13 bits stays a NaN.
        {"NaN with a low payload", bitsToFloat(0x7F800001), 0x7E00},
        {"NaN keeps sign and top payload", bitsToFloat(0xFFFFE000), 0xFFFF},
        {"negative zero", -0.0f, 0x8000},
        {"float subnormal", bitsToFloat(0x00000001), 0x0000},
    };
    for (bool f16c : availablePaths()) {
        PathScope scope(f16c);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (f16c ? " (F16C)" : " (table)"));
            EXPECT_EQ(toHalf(c.x), c.half);
        }
    }
}

TEST(HalfFloat, DecodesEveryPatternExactlyAndRoundTrips)
{
    for (bool f16c : availablePaths()) {
        PathScope scope(f16c);
        SCOPED_TRACE(f16c ? "F16C" : "table");
        EXPECT_EQ(norv::halfToFloat(0x0001), std::ldexp(1.0f, -24));
        EXPECT_EQ(norv::halfToFloat(0x7C00), std::numeric_limits<float>::infinity());
        EXPECT_EQ(norv::halfToFloat(0x3C00), 1.0f);
        // Negative zero equals zero in a float comparison, so its sign has to be tested by itself.
        EXPECT_TRUE(std::signbit(norv::halfToFloat(0x8000)));
        for (std::uint32_t h = 0; h < 65536; ++h) {
            const float f = norv::halfToFloat(std::uint16_t(h));
            // All exponent bits set with a nonzero fraction is a NaN; with a zero fraction it is
            // an infinity. The signalling NaN 0x7C01, for instance, must come back as 0x7E01.
            const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
            // Every value is exact, so it converts back unchanged; a NaN comes back quiet.
            const std::uint16_t expected = nan ? std::uint16_t(h | 0x0200) : std::uint16_t(h);
            ASSERT_EQ(toHalf(f), expected) << "half 0x" << std::hex << h;
            ASSERT_EQ(std::isnan(f), nan);
        }
    }
}

TEST(HalfFloat, TableAndProcessorPathsAgreeOnEveryBitPattern)
{
    if (!platform::cpuFeatures().f16c)
        GTEST_SKIP() << "processor has no F16C";

    for (std::uint32_t h = 0; h < 65536; ++h) {
        // Compared as bits, because a NaN never equals itself as a float and the two zeros would
        // pass as equal.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(norv::halfToFloatTable[h]),
                  std::bit_cast<std::uint32_t>(norv::halfToFloatF16cPath(std::uint16_t(h))))
            << "half 0x" << std::hex << h;
    }

    // All 2^32 floats, split over a few threads to keep the test at a few seconds.
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    // Sized before the threads start and indexed by thread number: each thread writes only its own
    // element, so no lock is needed.
    std::vector<std::uint64_t> mismatches(threads, 0);
    std::vector<std::uint32_t> firstBad(threads, 0);
    std::vector<std::thread> pool;
    const std::uint64_t total = std::uint64_t(1) << 32;
    for (unsigned t = 0; t < threads; ++t) {
        // The thread number is captured by value, as the loop goes on changing t while the threads
        // run.
        pool.emplace_back([&, t] {
            // Each end is computed like the next begin, so the slices meet without gap or overlap:
            // three threads split at 1431655765 and 2863311530. The counter has 64 bits because
            // the last end, 2^32, does not fit in 32.
            const std::uint64_t begin = total * t / threads, end = total * (t + 1) / threads;
            for (std::uint64_t bits = begin; bits < end; ++bits) {
                const float x = std::bit_cast<float>(std::uint32_t(bits));
                // Both paths are called by name, so cpuHasF16c plays no part and is not touched
                // while threads run. The count rises only on a mismatch, and its old value 0 marks
                // the first one in the slice.
                if (norv::floatToHalfTablePath(x) != norv::floatToHalfF16cPath(x) && mismatches[t]++ == 0)
                    firstBad[t] = std::uint32_t(bits);
            }
        });
    }
    for (std::thread& th : pool)
        th.join();
    for (unsigned t = 0; t < threads; ++t)
        EXPECT_EQ(mismatches[t], 0u) << "first mismatch at float bits 0x" << std::hex << firstBad[t];
}

TEST(HalfFloat, ClampedConversionDropsNegativesAndNaN)
{
    for (bool f16c : availablePaths()) {
        PathScope scope(f16c);
        std::uint16_t h = 0;
        EXPECT_EQ(*norv::floatToHalfClamped(&h, -0.0f), 0x8000); // not below zero
        EXPECT_EQ(*norv::floatToHalfClamped(&h, -0.5f), 0x0000);
        // Plain floatToHalf keeps a NaN as a NaN; the clamped form turns it into zero. The next
        // case shows that values above one are not limited.
        EXPECT_EQ(*norv::floatToHalfClamped(&h, std::nanf("")), 0x0000);
        EXPECT_EQ(*norv::floatToHalfClamped(&h, 2.0f), 0x4000);
    }
}

TEST(HalfFloat, LaneConversionsMatchSingleValues)
{
    // One lane each for truncation (0x3BFD), negative overflow (0xFBFF), a subnormal (2^-20 is 16
    // * 2^-24, so 0x0010) and a NaN whose payload would be cut away (0x7E00).
    const float values[4] = {0.999f, -1e6f, std::ldexp(1.0f, -20), bitsToFloat(0x7F800001)};
    for (bool f16c : availablePaths()) {
        PathScope scope(f16c);
        std::uint16_t four[4];
        norv::floatToHalfX4(values, four);
        std::uint16_t three[4] = {1, 2, 3, 0x1234};
        norv::floatToHalfX3(values, three);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(four[i], toHalf(values[i]));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(three[i], four[i]);
        EXPECT_EQ(three[3], 0x1234); // nothing written for a fourth lane

        float back[4];
        norv::halfToFloatX4(four, back);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(norv::halfToFloat(four[i])));
    }
}

// Whole rows in runs of eight plus a tail: every length up to two runs and a half, each value
// as the one-value conversion gives it, nothing written past the end.
TEST(HalfFloat, RowConversionsMatchSingleValues)
{
    std::vector<float> values;
    // Mixed signs and magnitudes, from -50 * 2^-11 at the start to -17 * 2^9 at the end. The
    // special values set below fall into the first run of eight, the second run and the tail of
    // the full length.
    for (int i = 0; i < 21; ++i) values.push_back(std::ldexp(float(i * 37 % 101) - 50.0f, i % 23 - 11));
    values[3] = bitsToFloat(0x7F800001);
    values[9] = -0.0f;
    values[17] = 1e6f;
    for (bool f16c : availablePaths()) {
        PathScope scope(f16c);
        for (std::size_t count = 0; count <= values.size(); ++count) {
            SCOPED_TRACE(testing::Message() << (f16c ? "F16C" : "table") << ", " << count << " values");
            // The buffers keep their full size at every count, so a write past the requested
            // length lands on a filler value and is seen.
            std::vector<std::uint16_t> halves(values.size(), 0xBEEF);
            norv::floatToHalfRow(values.data(), halves.data(), count);
            std::vector<float> back(values.size(), 7.0f);
            norv::halfToFloatRow(halves.data(), back.data(), count);
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (i >= count) {
                    EXPECT_EQ(halves[i], 0xBEEF);
                    EXPECT_EQ(back[i], 7.0f);
                    continue;
                }
                EXPECT_EQ(halves[i], toHalf(values[i])) << i;
                // The reference is the half just written, not the original float, which has
                // already lost its low bits.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]),
                          std::bit_cast<std::uint32_t>(norv::halfToFloat(halves[i])))
                    << i;
            }
        }
    }
}

} // namespace
