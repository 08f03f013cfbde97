// Invariants of the kernel frame, checked on every instantiated kernel: which rows are locked and
// released in which order, which pixels and weights a call writes, and the highest-row update.
#include "RowKernelTestSupport.h"

#include "engine/render/RowKernelSelection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::FakeDestination;
using norv::test::KernelRig;
using Op = FakeDestination::Op;

std::vector<KernelKey> builtKeys()
{
    std::vector<KernelKey> keys;
    for (const KernelKey& k : familyKeys<KernelFormat::U8, KernelFormat::U8>()) keys.push_back(k);
    for (const KernelKey& k : familyKeys<KernelFormat::U8, KernelFormat::U16>()) keys.push_back(k);
    return keys;
}

int sourceType(const KernelKey& k)
{
    return k.src == KernelFormat::U8 ? PixelType::Rgba8 : PixelType::Rgba16;
}

std::vector<FakeDestination::Call> expectedCalls(const KernelKey& k, int y)
{
    return norv::test::expectedLockCalls(k.weight, y);
}

bool writesWeights(const KernelKey& k)
{
    return k.weight == WeightClass::W1 || k.weight == WeightClass::W2 || k.weight == WeightClass::W3;
}

class RowKernelFrame : public testing::TestWithParam<KernelKey>
{
protected:
    static constexpr int width = 9;
    static constexpr int row = 1;       // the kernel's row argument
    static constexpr int rowOffset = 1; // destination row 2
    static constexpr int xOffset = 2;
    const PixelRgba8 before{1, 2, 3, 4};
    const PixelRgba8 background{50, 60, 70, 0};

    // Columns 0..5 of a seven-column segment: no source (x = -1), no source (NaN), a position
    // outside the image (empty sample), then three visible samples; column 6 is not rendered.
    RowKernelFrame() : rig(sourceType(GetParam()), width, 4)
    {
        rig.sampler().streamSource = true;
        rig.context.xOffset = xOffset;
        rig.context.rowOffset = rowOffset;
        rig.context.background8 = background;
        rig.destination.fill(before);
        if (GetParam().src == KernelFormat::U8)
            rig.source.fill(PixelRgba8{100, 110, 120, 0});
        else
            rig.source.fill(PixelRgba16{0x6400, 0x6E00, 0x7800, 0});
        coords = norv::test::identityCoords(width, row);
        coords[0].x = -1.0;
        coords[1].x = std::numeric_limits<double>::quiet_NaN();
        coords[2].x = 100.0;
    }

    void run(int blendMode, int xStart = 0, int xEnd = 6)
    {
        rig.context.blendMode = blendMode;
        rig.destination.clearCalls();
        rig.run(GetParam(), row, xStart, xEnd, coords.data() + xStart);
    }
    PixelRgba8 pixel(int column, int layer = 0)
    {
        return rig.destination.pixel<PixelRgba8>(column, 2, layer);
    }
    float weight(int column, int layer = 0) { return rig.destination.weight(column, 2, layer); }
    int planes() const { return GetParam().weight == WeightClass::W3 ? 3 : 1; }

    KernelRig rig;
    std::vector<SourceCoord> coords;
};

TEST_P(RowKernelFrame, LocksAndWritesOnlyWhatItsClassAndOptionsSay)
{
    const KernelKey k = GetParam();
    run(BlendMode::Overwrite);
    EXPECT_EQ(rig.destination.calls(), expectedCalls(k, 2));
    for (const auto& call : rig.destination.calls()) EXPECT_EQ(call.thread, std::this_thread::get_id());

    for (int layer = 0; layer < planes(); ++layer) {
        SCOPED_TRACE(layer);
        // Pixels at column + xOffset; no source or an empty sample give the background or nothing.
        for (int x = 0; x < 3; ++x)
            EXPECT_TRUE(norv::test::samePixel(pixel(x + xOffset, layer), k.bg ? background : before))
                << x << ": " << norv::test::describe(pixel(x + xOffset, layer));
        for (int x = 3; x < 6; ++x)
            EXPECT_FALSE(norv::test::samePixel(pixel(x + xOffset, layer), before)) << x;
        EXPECT_TRUE(norv::test::samePixel(pixel(0, layer), before));
        EXPECT_TRUE(norv::test::samePixel(pixel(1, layer), before));
        EXPECT_TRUE(norv::test::samePixel(pixel(6 + xOffset, layer), before));
        // Weights at the column itself, only for samples that were converted.
        for (int x = 0; x < width; ++x) {
            const bool written = writesWeights(k) && x >= 3 && x < 6;
            EXPECT_EQ(weight(x, layer) != -7.0f, written) << x;
        }
    }
    // Layers and their weights are touched by three-exposure kernels only.
    if (planes() == 1)
        for (int x = 0; x < width; ++x) {
            EXPECT_TRUE(norv::test::samePixel(pixel(x, 1), before));
            EXPECT_EQ(weight(x, 1), -7.0f);
        }
    EXPECT_EQ(rig.sampler().highestRow.load(), row); // without the row offset
}

TEST_P(RowKernelFrame, EmptyRangeLocksReleasesAndWritesNothing)
{
    const auto pixelsBefore = rig.destination.snapshotPixels();
    run(BlendMode::Overwrite, 4, 4);
    EXPECT_EQ(rig.destination.calls(), expectedCalls(GetParam(), 2));
    EXPECT_EQ(rig.destination.snapshotPixels(), pixelsBefore);
    EXPECT_EQ(rig.sampler().highestRow.load(), -100);
    for (int x = 0; x < width; ++x) EXPECT_EQ(weight(x), -7.0f);
}

TEST_P(RowKernelFrame, FillEmptyLeavesOccupiedPixelsUnsampled)
{
    const int samplesBefore = norv::test::sampleCalls;
    const auto pixelsBefore = rig.destination.snapshotPixels();
    run(BlendMode::FillEmpty);
    EXPECT_EQ(norv::test::sampleCalls, samplesBefore);
    EXPECT_EQ(rig.destination.snapshotPixels(), pixelsBefore); // no background either
    EXPECT_EQ(rig.sampler().highestRow.load(), -100);
    for (int x = 0; x < width; ++x) EXPECT_EQ(weight(x), -7.0f);
}

TEST_P(RowKernelFrame, BlendModesOutsideTheTableWriteNoSampleButBackgroundAndWeights)
{
    for (int mode : {6, -1}) {
        SCOPED_TRACE(mode);
        rig.destination.fill(before);
        run(mode);
        for (int x = 0; x < 3; ++x)
            EXPECT_TRUE(norv::test::samePixel(pixel(x + xOffset), GetParam().bg ? background : before));
        for (int x = 3; x < 6; ++x) {
            EXPECT_TRUE(norv::test::samePixel(pixel(x + xOffset), before));
            EXPECT_EQ(weight(x) != -7.0f, writesWeights(GetParam()));
        }
        EXPECT_EQ(rig.sampler().highestRow.load(), row);
    }
}

TEST_P(RowKernelFrame, InMemorySourcesLeaveTheHighestRow)
{
    rig.sampler().streamSource = false;
    run(BlendMode::Overwrite);
    EXPECT_EQ(rig.sampler().highestRow.load(), -100);
}

TEST_P(RowKernelFrame, DestinationWithoutWeightPlaneOrLayersIsNeverUnlockedThere)
{
    // The table never selects weight kernels for such a destination, but a kernel must still not
    // hand back rows it was not given (a stream destination would corrupt its pin counts).
    FakeDestination bare(width, 4, PixelType::Rgba8, false);
    bare.fill(before);
    rig.context.destination = &bare;
    run(BlendMode::Overwrite);
    for (const auto& call : bare.calls())
        EXPECT_TRUE(call.op == Op::LockRow || call.op == Op::UnlockRow || call.op == Op::LockWeightRow ||
                    call.op == Op::LockLayerRow || call.op == Op::LockLayerWeightRow);
    EXPECT_FALSE(norv::test::samePixel(bare.pixel<PixelRgba8>(3 + xOffset, 2), before));
}

INSTANTIATE_TEST_SUITE_P(AllBuilt, RowKernelFrame, testing::ValuesIn(builtKeys()),
                         [](const testing::TestParamInfo<KernelKey>& info) {
                             return kernelName(info.param);
                         });

} // namespace
