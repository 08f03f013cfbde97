// Invariants of the kernel frame, checked on every instantiated kernel: which rows are locked and
// released in which order, which pixels and weights a call writes, and the highest-row update.
#include "RowKernelTestSupport.h"

#include "engine/render/RowKernelSelection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::FakeDestination;
using norv::test::KernelRig;
using Op = FakeDestination::Op;

template <class Pixel> std::vector<std::uint8_t> bytesOf(const Pixel& p)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(&p);
    return {b, b + sizeof(Pixel)};
}

std::vector<FakeDestination::Call> expectedCalls(const KernelKey& k, int y)
{
    return norv::test::expectedLockCalls(k.weight, y);
}

bool writesWeights(const KernelKey& k)
{
    return k.weight == WeightClass::W1 || k.weight == WeightClass::W2 || k.weight == WeightClass::W3;
}

// One kernel on a fresh rig; the checks below are its member functions.
struct Frame
{
    static constexpr int width = 9;
    static constexpr int row = 1;       // the kernel's row argument
    static constexpr int rowOffset = 1; // destination row 2
    static constexpr int xOffset = 2;
    const KernelKey k;
    bool wide() const { return k.dst == KernelFormat::U16; }

    // Columns 0..5 of a seven-column segment: no source (x = -1), no source (NaN), a position
    // outside the image (empty sample), then three visible samples; column 6 is not rendered.
    explicit Frame(const KernelKey& key)
        : k(key), rig(pixelTypeOfFormat(key.src), width, 4, true, true, pixelTypeOfFormat(key.dst))
    {
        rig.sampler().streamSource = true;
        rig.context.xOffset = xOffset;
        rig.context.rowOffset = rowOffset;
        if (wide()) {
            rig.context.background16 = {5000, 6000, 7000, 0};
            before = bytesOf(PixelRgba16{100, 200, 300, 400});
            background = bytesOf(rig.context.background16);
            rig.destination.fill(PixelRgba16{100, 200, 300, 400});
        } else {
            rig.context.background8 = {50, 60, 70, 0};
            before = bytesOf(PixelRgba8{1, 2, 3, 4});
            background = bytesOf(rig.context.background8);
            rig.destination.fill(PixelRgba8{1, 2, 3, 4});
        }
        switch (k.src) {
        case KernelFormat::U8:
            rig.source.fill(PixelRgba8{100, 110, 120, 0});
            break;
        case KernelFormat::U16:
            rig.source.fill(PixelRgba16{0x6400, 0x6E00, 0x7800, 0});
            break;
        case KernelFormat::Half:
            rig.source.fill(PixelRgbaHalf{0x3400, 0x3600, 0x3800, 0x3C00}); // 0.25, 0.375, 0.5, 1
            break;
        case KernelFormat::Float:
            rig.source.fill(PixelRgbaFloat{0.25f, 0.375f, 0.5f, 1.0f});
            break;
        }
        coords = norv::test::identityCoords(width, row);
        coords[0].x = -1.0;
        coords[1].x = std::numeric_limits<double>::quiet_NaN();
        coords[2].x = 100.0;
    }

    void run(int blendMode, int xStart = 0, int xEnd = 6)
    {
        rig.context.blendMode = blendMode;
        rig.destination.clearCalls();
        rig.run(k, row, xStart, xEnd, coords.data() + xStart);
    }
    std::vector<std::uint8_t> pixelIn(FakeDestination& d, int column, int layer = 0)
    {
        return wide() ? bytesOf(d.pixel<PixelRgba16>(column, 2, layer))
                      : bytesOf(d.pixel<PixelRgba8>(column, 2, layer));
    }
    std::vector<std::uint8_t> pixel(int column, int layer = 0)
    {
        return pixelIn(rig.destination, column, layer);
    }
    float weight(int column, int layer = 0) { return rig.destination.weight(column, 2, layer); }
    int planes() const { return k.weight == WeightClass::W3 ? 3 : 1; }

    KernelRig rig;
    std::vector<SourceCoord> coords;
    std::vector<std::uint8_t> before, background;

    void LocksAndWritesOnlyWhatItsClassAndOptionsSay();
    void EmptyRangeLocksReleasesAndWritesNothing();
    void FillEmptyLeavesOccupiedPixelsUnsampled();
    void BlendModesOutsideTheTableWriteNoSampleButBackgroundAndWeights();
    void InMemorySourcesLeaveTheHighestRow();
    void DestinationWithoutWeightPlaneOrLayersIsNeverUnlockedThere();
};

void Frame::LocksAndWritesOnlyWhatItsClassAndOptionsSay()
{
    run(BlendMode::Overwrite);
    EXPECT_EQ(rig.destination.calls(), expectedCalls(k, 2));
    for (const auto& call : rig.destination.calls()) EXPECT_EQ(call.thread, std::this_thread::get_id());

    for (int layer = 0; layer < planes(); ++layer) {
        SCOPED_TRACE(layer);
        // Pixels at column + xOffset; no source or an empty sample give the background or nothing.
        for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel(x + xOffset, layer), k.bg ? background : before) << x;
        for (int x = 3; x < 6; ++x) EXPECT_NE(pixel(x + xOffset, layer), before) << x;
        EXPECT_EQ(pixel(0, layer), before);
        EXPECT_EQ(pixel(1, layer), before);
        EXPECT_EQ(pixel(6 + xOffset, layer), before);
        // Weights at the column itself, only for samples that were converted.
        for (int x = 0; x < width; ++x) {
            const bool written = writesWeights(k) && x >= 3 && x < 6;
            EXPECT_EQ(weight(x, layer) != -7.0f, written) << x;
        }
    }
    // Layers and their weights are touched by three-exposure kernels only.
    if (planes() == 1)
        for (int x = 0; x < width; ++x) {
            EXPECT_EQ(pixel(x, 1), before);
            EXPECT_EQ(weight(x, 1), -7.0f);
        }
    EXPECT_EQ(rig.sampler().highestRow.load(), row); // without the row offset
}

void Frame::EmptyRangeLocksReleasesAndWritesNothing()
{
    const auto pixelsBefore = rig.destination.snapshotPixels();
    run(BlendMode::Overwrite, 4, 4);
    EXPECT_EQ(rig.destination.calls(), expectedCalls(k, 2));
    EXPECT_EQ(rig.destination.snapshotPixels(), pixelsBefore);
    EXPECT_EQ(rig.sampler().highestRow.load(), -100);
    for (int x = 0; x < width; ++x) EXPECT_EQ(weight(x), -7.0f);
}

void Frame::FillEmptyLeavesOccupiedPixelsUnsampled()
{
    const int samplesBefore = norv::test::sampleCalls;
    const auto pixelsBefore = rig.destination.snapshotPixels();
    run(BlendMode::FillEmpty);
    EXPECT_EQ(norv::test::sampleCalls, samplesBefore);
    EXPECT_EQ(rig.destination.snapshotPixels(), pixelsBefore); // no background either
    EXPECT_EQ(rig.sampler().highestRow.load(), -100);
    for (int x = 0; x < width; ++x) EXPECT_EQ(weight(x), -7.0f);
}

void Frame::BlendModesOutsideTheTableWriteNoSampleButBackgroundAndWeights()
{
    for (int mode : {6, -1}) {
        SCOPED_TRACE(mode);
        run(mode);
        for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel(x + xOffset), k.bg ? background : before);
        for (int x = 3; x < 6; ++x) {
            EXPECT_EQ(pixel(x + xOffset), before);
            EXPECT_EQ(weight(x) != -7.0f, writesWeights(k));
        }
        EXPECT_EQ(rig.sampler().highestRow.load(), row);
    }
}

void Frame::InMemorySourcesLeaveTheHighestRow()
{
    rig.sampler().streamSource = false;
    run(BlendMode::Overwrite);
    EXPECT_EQ(rig.sampler().highestRow.load(), -100);
}

void Frame::DestinationWithoutWeightPlaneOrLayersIsNeverUnlockedThere()
{
    // The table never selects weight kernels for such a destination, but a kernel must still not
    // hand back rows it was not given (a stream destination would corrupt its pin counts).
    FakeDestination bare(width, 4, pixelTypeOfFormat(k.dst), false);
    if (wide())
        bare.fill(PixelRgba16{100, 200, 300, 400});
    else
        bare.fill(PixelRgba8{1, 2, 3, 4});
    rig.context.destination = &bare;
    run(BlendMode::Overwrite);
    for (const auto& call : bare.calls())
        EXPECT_TRUE(call.op == Op::LockRow || call.op == Op::UnlockRow || call.op == Op::LockWeightRow ||
                    call.op == Op::LockLayerRow || call.op == Op::LockLayerWeightRow);
    EXPECT_NE(pixelIn(bare, 3 + xOffset), before);
}

// One test per check and family; each runs on every kernel of the family.
class RowKernelFrame : public testing::TestWithParam<std::pair<KernelFormat, KernelFormat>>
{
protected:
    template <class Check> void forEachKernel(Check check)
    {
        const auto [dst, src] = GetParam();
        for (int p = int(dst) | int(src) << 2; p < KernelKey::packedCount; p += 16)
            if (familyIndex[p] >= 0) {
                const KernelKey key = KernelKey::unpack(p);
                SCOPED_TRACE(kernelName(key));
                Frame frame(key);
                (frame.*check)();
            }
    }
};

TEST_P(RowKernelFrame, LocksAndWritesOnlyWhatItsClassAndOptionsSay)
{
    forEachKernel(&Frame::LocksAndWritesOnlyWhatItsClassAndOptionsSay);
}

TEST_P(RowKernelFrame, EmptyRangeLocksReleasesAndWritesNothing)
{
    forEachKernel(&Frame::EmptyRangeLocksReleasesAndWritesNothing);
}

TEST_P(RowKernelFrame, FillEmptyLeavesOccupiedPixelsUnsampled)
{
    forEachKernel(&Frame::FillEmptyLeavesOccupiedPixelsUnsampled);
}

TEST_P(RowKernelFrame, BlendModesOutsideTheTableWriteNoSampleButBackgroundAndWeights)
{
    forEachKernel(&Frame::BlendModesOutsideTheTableWriteNoSampleButBackgroundAndWeights);
}

TEST_P(RowKernelFrame, InMemorySourcesLeaveTheHighestRow)
{
    forEachKernel(&Frame::InMemorySourcesLeaveTheHighestRow);
}

TEST_P(RowKernelFrame, DestinationWithoutWeightPlaneOrLayersIsNeverUnlockedThere)
{
    forEachKernel(&Frame::DestinationWithoutWeightPlaneOrLayersIsNeverUnlockedThere);
}

// The integer destinations; the float and half destinations' frame has its own test
// (RowKernelLinearFrameTest), whose rig knows their pixels.
std::vector<std::pair<KernelFormat, KernelFormat>> builtFamilies()
{
    std::vector<std::pair<KernelFormat, KernelFormat>> families;
    for (int d : {int(KernelFormat::U8), int(KernelFormat::U16)})
        for (int s = 0; s < kernelFormatCount; ++s)
            if (rowKernelFamilyBuilt(KernelFormat(d), KernelFormat(s)))
                families.emplace_back(KernelFormat(d), KernelFormat(s));
    return families;
}

INSTANTIATE_TEST_SUITE_P(AllBuilt, RowKernelFrame, testing::ValuesIn(builtFamilies()),
                         [](const testing::TestParamInfo<std::pair<KernelFormat, KernelFormat>>& info) {
                             return std::string(kernelFormatName(info.param.first)) + "From" +
                                    kernelFormatName(info.param.second);
                         });

} // namespace

namespace {

// An 8-bit source sampled bilinearly through its real context functions: the kernel takes its
// samples from runs of row calls, and every destination pixel and weight is what the per-pixel
// calls give (the same kernel with the row call switched off), in every blend mode; FillEmpty's
// runs stop at filled destination pixels. Positions: inside, across the borders, none (-1) and NaN.
TEST(RowKernelRuns, GiveThePixelsAndWeightsOfPerPixelSampling)
{
    const int width = 150, height = 40;
    std::mt19937 random(31);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<double> px(-2.0, width + 1.0), py(-2.0, height + 1.0);
    std::vector<PixelRgba8> pixels(std::size_t(width) * height);
    for (PixelRgba8& p : pixels)
        p = {std::uint8_t(byte(random)), std::uint8_t(byte(random)), std::uint8_t(byte(random)),
             std::uint8_t(byte(random) < 40 ? 255 : byte(random) / 4)};
    std::vector<SourceCoord> coords(width);
    for (int x = 0; x < width; ++x) {
        const int pick = x % 23;
        coords[std::size_t(x)] = pick == 5   ? SourceCoord{-1.0, -1.0, -1.0}
                                 : pick == 9 ? SourceCoord{std::nan(""), 3.0, -1.0}
                                 : pick < 3  ? SourceCoord{px(random), py(random), -1.0}
                                             : SourceCoord{x * 0.9 + 0.3, 12.7 + x * 0.05, -1.0};
    }
    for (int mode : {BlendMode::Overwrite, BlendMode::Over, BlendMode::Average, BlendMode::FillEmpty})
        for (WeightClass weight : {WeightClass::W0, WeightClass::W1}) {
            const KernelKey key = norv::test::u8Key(KernelFormat::U8, false, true, false, false, weight);
            std::vector<std::uint8_t> results[2];
            std::vector<float> weights[2];
            for (bool runs : {false, true}) {
                KernelRig rig(PixelType::Rgba8, width, height);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        rig.source.pixel<PixelRgba8>(x, y) = pixels[std::size_t(y) * width + x];
                // Filled pixels every third column, then in stretches longer and shorter than a run.
                for (int x = 0; x < width; ++x)
                    if (x < 60 ? x % 3 == 0 : x == 140 || x == 141)
                        rig.destination.pixel<PixelRgba8>(x, 1) = {10, 20, 30, 0};
                rig.source.image->samplerTable.setKind(int(InterpolationKind::Bilinear));
                SamplerContext& s = rig.sampler();
                const SamplerCpuVariant variant = currentSamplerCpuVariant();
                s.sampleU8 = contextFunctionRow(variant, false, int(InterpolationKind::Bilinear))[0];
                s.sampleRowU8 = contextRowFunctionRow(variant, false, int(InterpolationKind::Bilinear))[0];
                s.sampleRowU8For = runs ? s.sampleU8 : nullptr;
                rig.context.blendMode = mode;
                std::vector<SourceCoord> c = coords;
                rig.run(key, 1, 7, width - 2, c.data() + 7);
                results[runs] = rig.destination.snapshotPixels();
                weights[runs] = rig.destination.snapshotWeights();
            }
            EXPECT_EQ(results[0], results[1]) << "mode " << mode << " weight class " << int(weight);
            EXPECT_EQ(weights[0], weights[1]) << "mode " << mode << " weight class " << int(weight);
        }
}

} // namespace
