/*
 * Checks how a processor variant is chosen, how a sampler table gets its eight kernels, and how
 * the typed sample functions reach them. A variant, a stream flag and a kind pick one row of
 * kernels through samplerKernelRow, and filling the table copies that row into the slots, which
 * are then called with the table itself. Slots 0 to 3 are the plain ones for the four formats and
 * 4 to 7 the wrapping ones. The forced variant is state shared by the whole process, so a test
 * that forces one clears it before it ends.
 */
#include "SamplerTestSupport.h"

#include "engine/sampler/SampleWrappers.h"
#include "engine/sampler/SamplerDefaults.h"
#include "engine/sampler/SamplerKernelSet.h"
#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace norv::test {
namespace {

// Features and cap are passed in as arguments, so combinations this processor lacks can be tried
// too. The FMA variants need SSE4.1 as well: with FMA and F16C but no SSE4.1 the choice falls to
// Sse2.
TEST(SamplerCpuVariant, ChosenFromTheFeaturesAndCappedByTheEnvironment)
{
    struct Case
    {
        const char* name;
        bool sse2, sse41, fma, f16c;
        // Null stands for no cap, as std::getenv returns for an unset variable.
        const char* cap;
        SamplerCpuVariant expected;
    };
    const Case cases[] = {
        {"everything", true, true, true, true, nullptr, SamplerCpuVariant::FmaF16c},
        {"FMA without F16C", true, true, true, false, nullptr, SamplerCpuVariant::Fma},
        {"FMA without SSE4.1", true, false, true, true, nullptr, SamplerCpuVariant::Sse2},
        {"SSE4.1 without FMA", true, true, false, false, nullptr, SamplerCpuVariant::Sse2},
        {"nothing", false, false, false, false, nullptr, SamplerCpuVariant::Generic},
        {"capped at generic", true, true, true, true, "generic", SamplerCpuVariant::Generic},
        {"capped at SSE2, any case", true, true, true, true, "SSE2", SamplerCpuVariant::Sse2},
        {"capped at fma", true, true, true, true, "fma", SamplerCpuVariant::Fma},
        {"a cap never raises", true, false, false, false, "fmaf16c", SamplerCpuVariant::Sse2},
        {"an unknown cap is ignored", true, true, true, false, "avx512", SamplerCpuVariant::Fma},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::CpuFeatures f;
        // SSE and SSE2 are switched together, so no case tells them apart.
        f.sse = f.sse2 = c.sse2;
        f.sse41 = c.sse41;
        f.fma = c.fma;
        f.f16c = c.f16c;
        EXPECT_EQ(chooseSamplerCpuVariant(f, c.cap), c.expected);
    }
    // This process: the rule applied to this processor and QM_CPU_VARIANT as it is set (a CTest
    // run sets it to generic).
    EXPECT_EQ(detectedSamplerCpuVariant(),
              chooseSamplerCpuVariant(platform::cpuFeatures(), std::getenv("QM_CPU_VARIANT")));
    // Whatever the environment asks for, the result must be a variant this processor can execute.
    EXPECT_TRUE(samplerCpuVariantRuns(detectedSamplerCpuVariant()));
}

TEST(SamplerCpuVariant, TestsCanForceASetForEveryFill)
{
    tbaseImageData image(4, 4, PixelType::Rgba8);
    for (SamplerCpuVariant v : availableVariants()) {
        forceSamplerCpuVariant(v);
        EXPECT_EQ(currentSamplerCpuVariant(), v);
        // setKind takes no variant: it uses the current one, which is how forcing a variant
        // reaches the fill. Lanczos3 is kind 6 in the row lookup below.
        image.samplerTable.setKind(int(InterpolationKind::Lanczos3));
        for (int s = 0; s < 8; ++s) EXPECT_EQ(image.samplerTable.slots[s], samplerKernelRow(v, false, 6)[s]);
    }
    // Without this the last forced variant would stay in effect for later tests that call setKind.
    clearSamplerCpuVariantOverride();
    EXPECT_EQ(currentSamplerCpuVariant(), detectedSamplerCpuVariant());
}

TEST(SamplerTable, FillsTheKernelsOfTheKindAndKeepsThemForAnInvalidKind)
{
    tbaseImageData image(4, 4, PixelType::Rgba8);
    SamplerTable& table = image.samplerTable;
    // All four variants are tried, even ones this processor may not run, because kernel addresses
    // are only compared here and no kernel is called.
    for (SamplerCpuVariant v : {SamplerCpuVariant::FmaF16c, SamplerCpuVariant::Fma, SamplerCpuVariant::Sse2,
                                SamplerCpuVariant::Generic}) {
        SCOPED_TRACE(samplerCpuVariantName(v));
        for (int kind : allKinds) {
            // Setting the kind directly and then calling fill lets the test name the variant,
            // where setKind would take the current one.
            table.kind = InterpolationKind(kind);
            table.fill(v, false);
            const SampleFn* row = samplerKernelRow(v, false, kind);
            // Must stop the test on null, since the loop below indexes the row.
            ASSERT_NE(row, nullptr);
            for (int s = 0; s < 8; ++s) {
                EXPECT_NE(table.slots[s], nullptr);
                EXPECT_EQ(table.slots[s], row[s]);
            }
            // Kinds 2 and 12 hold the same kernels in every set.
            for (int s = 0; s < 8 && (kind == 2 || kind == 12); ++s)
                EXPECT_EQ(row[s], samplerKernelRow(SamplerCpuVariant::Generic, false, kind)[s]);
        }
        // A refill replaces every slot: bicubic, then Lanczos3 leaves only Lanczos3.
        table.setKind(1);
        table.kind = InterpolationKind::Lanczos3;
        table.fill(v, false);
        for (int s = 0; s < 8; ++s) EXPECT_EQ(table.slots[s], samplerKernelRow(v, false, 6)[s]);
        // These values border the valid kinds: 13 follows 12, -1 precedes 0, and 100 and 103
        // enclose 101 and 102.
        for (int invalid : {13, 100, -1, 103}) {
            // At this point the slots hold the Lanczos3 row of v, so the comparison shows that
            // real kernels survive the fill.
            const auto before = table.slots;
            table.kind = InterpolationKind(invalid);
            table.fill(v, false);
            EXPECT_EQ(table.slots, before) << invalid;
        }
    }
    table.setKind(13);
    // The kind records 13 although no row exists for it, so the kind alone does not tell which
    // kernels the slots hold.
    EXPECT_EQ(int(table.kind), 13);
    EXPECT_EQ(samplerKernelRow(SamplerCpuVariant::Generic, false, 13), nullptr);
}

// Renders of one image on several threads set their kind on the shared table: a table that holds
// it already must only be read, and any other kind, set or variant must refill it.
TEST(SamplerTable, SettingTheKindItHoldsChangesNothing)
{
    tbaseImageData image(4, 4, PixelType::Rgba8);
    SamplerTable& table = image.samplerTable;
    table.setStreamKind(1);
    EXPECT_TRUE(table.holds(1, true));
    // Both the kind and the stream flag must match, as in-memory and stream kernels of one kind
    // are different sets.
    EXPECT_FALSE(table.holds(1, false));
    EXPECT_FALSE(table.holds(0, true));
    table.slots[7] = nullptr; // a table that differs from its kind's row is refilled
    EXPECT_FALSE(table.holds(1, true));
    // The kind is already 1, so the repaired slot proves that the slots themselves are compared,
    // not just the kind.
    table.setStreamKind(1);
    EXPECT_EQ(table.slots[7], samplerKernelRow(currentSamplerCpuVariant(), true, 1)[7]);
    table.setKind(1);
    EXPECT_EQ(table.slots[0], samplerKernelRow(currentSamplerCpuVariant(), false, 1)[0]);
    // The kind stays 1 throughout, so a change of variant alone has to bring the refill.
    for (SamplerCpuVariant v : availableVariants()) {
        forceSamplerCpuVariant(v);
        table.setKind(1);
        EXPECT_EQ(table.slots[0], samplerKernelRow(v, false, 1)[0]) << samplerCpuVariantName(v);
    }
    clearSamplerCpuVariantOverride();
}

TEST(SamplerTable, NeverFilledWritesTheEmptyPixelOfEverySlot)
{
    SamplerTable table;
    // Ordered as the formats are, so s % 4 finds the entry for plain and wrapping slots alike:
    // slot 6 is wrapping Half and uses entry 2.
    const std::uint8_t* empties[4] = {reinterpret_cast<const std::uint8_t*>(emptyPixelsU8.data()),
                                      reinterpret_cast<const std::uint8_t*>(emptyPixelsU16.data()),
                                      reinterpret_cast<const std::uint8_t*>(emptyPixelsHalf.data()),
                                      reinterpret_cast<const std::uint8_t*>(emptyPixelsFloat.data())};
    for (int s = 0; s < 8; ++s) {
        std::uint8_t out[16];
        // The filler makes bytes that a slot leaves unwritten show up as a mismatch. Sixteen bytes
        // hold the largest pixel, four floats.
        std::memset(out, 0x5A, sizeof out);
        table.slots[s](&table, 1.0, 1.0, out);
        const int bytes = formatBytes(Fmt(s % 4));
        EXPECT_EQ(std::memcmp(out, empties[s % 4], bytes), 0) << "slot " << s;
    }
}

// A stream kernel passes on the allocation failure of a block load; a wrapper that promised not
// to throw would end the program instead.
static_assert(!noexcept(sampleRgba8(std::declval<const SamplerTable&>(), 0.0, 0.0,
                                    std::declval<PixelRgba8&>())));
static_assert(!noexcept(sampleRgbaFloat(std::declval<const SamplerTable&>(), 0.0, 0.0,
                                        std::declval<PixelRgbaFloat&>())));

// The wrappers reach the plain slot of their format; a signed 16-bit image goes through the U16
// slot with its words unchanged.
TEST(SampleWrappers, CallThePlainSlotOfTheirFormat)
{
    // The fixed seed gives the same pixels on every run.
    std::mt19937 random(3);
    const OracleImage u8 = randomImage(Fmt::U8, 6, 5, random);
    const OracleImage u16 = randomImage(Fmt::U16, 6, 5, random);
    const OracleImage half = randomImage(Fmt::Half, 6, 5, random);
    const OracleImage single = randomImage(Fmt::Float, 6, 5, random);
    auto m8 = toMemImage(u8), m16 = toMemImage(u16), mh = toMemImage(half), mf = toMemImage(single);
    tbaseImageData signed16(6, 5, PixelType::Rgba16Signed);
    // Six pixels of four 16-bit channels make 48 bytes a row. Copying raw bytes keeps words above
    // 32767 intact, which read as negative in a signed image.
    for (int y = 0; y < 5; ++y) std::memcpy(signed16.rowPointer(y), u16.pixel(0, y), 6 * 8);
    for (tbaseImageData* image : {m8.get(), m16.get(), mh.get(), mf.get(), &signed16})
        image->samplerTable.setKind(int(InterpolationKind::Nearest));
    // Truncating and rounding both lead to pixel (2, 3), well inside the 6 x 5 image, so the
    // result depends on neither the rounding rule nor the border.
    const double x = 2.2, y = 3.4;
    PixelRgba8 p8;
    PixelRgba16 p16, ps;
    PixelRgbaHalf ph;
    PixelRgbaFloat pf;
    sampleRgba8(m8->samplerTable, x, y, p8);
    sampleRgba16(m16->samplerTable, x, y, p16);
    sampleRgba16(signed16.samplerTable, x, y, ps);
    sampleRgbaHalf(mh->samplerTable, x, y, ph);
    sampleRgbaFloat(mf->samplerTable, x, y, pf);
    EXPECT_EQ(std::memcmp(&p8, u8.pixel(2, 3), 4), 0);
    EXPECT_EQ(std::memcmp(&p16, u16.pixel(2, 3), 8), 0);
    EXPECT_EQ(std::memcmp(&ps, u16.pixel(2, 3), 8), 0);
    // Bytes are compared, not values, because random half and float pixels may hold NaN, which is
    // unequal to itself.
    EXPECT_EQ(std::memcmp(&ph, half.pixel(2, 3), 8), 0);
    EXPECT_EQ(std::memcmp(&pf, single.pixel(2, 3), 16), 0);
}

} // namespace
} // namespace norv::test
