// Invariants of the kernel frame on every kernel that writes float or half-float destinations:
// rows locked and released per weight class, pixels at column + x offset, weights at the column,
// background and gate, blend modes outside the table, and the highest-row update. Each test
// loops over all 477 kernels itself: one process per kernel would cost CTest minutes.
#include "LinearKernelTestSupport.h"

#include "engine/photometric/ColourCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;
using norv::test::FakeDestination;
using norv::test::LinearRig;
using norv::test::PixelBytes;
using Op = FakeDestination::Op;
using F = KernelFormat;

std::vector<KernelKey> linearKeys()
{
    std::vector<KernelKey> keys;
    const auto add = [&](const auto& family) { keys.insert(keys.end(), family.begin(), family.end()); };
    add(familyKeys<F::Float, F::U8>());
    add(familyKeys<F::Float, F::U16>());
    add(familyKeys<F::Float, F::Half>());
    add(familyKeys<F::Float, F::Float>());
    add(familyKeys<F::Half, F::U8>());
    add(familyKeys<F::Half, F::U16>());
    add(familyKeys<F::Half, F::Half>());
    add(familyKeys<F::Half, F::Float>());
    return keys;
}

bool writesWeights(const KernelKey& k)
{
    return k.weight == WeightClass::W1 || k.weight == WeightClass::W2 || k.weight == WeightClass::W3;
}

// One kernel on a row whose columns 0..5 of a seven-column segment are: no source (x = -1), no
// source (NaN), a position outside the image (empty sample), then three visible samples; column
// 6 is not rendered. The destination is covered (opacity 0.4) and the background opaque.
struct Frame
{
    static constexpr int width = 9;
    static constexpr int row = 1;       // the kernel's row argument
    static constexpr int rowOffset = 1; // destination row 2
    static constexpr int xOffset = 2;

    explicit Frame(const KernelKey& key) : key(key), rig(key.dst, key.src, width, 4)
    {
        rig.sampler().streamSource = true;
        rig.context.xOffset = xOffset;
        rig.context.rowOffset = rowOffset;
        rig.setBackground({0.5f, 0.625f, 0.75f, 1.0f});
        before = rig.destinationPixel({0.125f, 0.25f, 0.375f, 0.4f});
        background = rig.destinationPixel({0.5f, 0.625f, 0.75f, 1.0f});
        rig.fillDestination(before);
        rig.fillSource({0.5f, 0.25f, 0.75f, 1.0f});
        coords = norv::test::identityCoords(width, row);
        coords[0].x = -1.0;
        coords[1].x = std::numeric_limits<double>::quiet_NaN();
        coords[2].x = 100.0;
    }

    void run(int blendMode, int xStart = 0, int xEnd = 6)
    {
        rig.context.blendMode = blendMode;
        rig.destination.clearCalls();
        rig.run(key, row, xStart, xEnd, coords.data() + xStart);
    }
    PixelBytes pixel(int column, int layer = 0) { return rig.pixelBytes(column, 2, layer); }
    float weight(int column, int layer = 0) { return rig.destination.weight(column, 2, layer); }
    int planes() const { return key.weight == WeightClass::W3 ? 3 : 1; }

    KernelKey key;
    LinearRig rig;
    PixelBytes before, background;
    std::vector<SourceCoord> coords;
};

// Runs `check` on a fresh frame of every float and half-float kernel.
template <class Check> void forEveryKernel(Check check)
{
    const std::vector<KernelKey> keys = linearKeys();
    ASSERT_EQ(keys.size(), 261u + 216u);
    for (const KernelKey& k : keys) {
        SCOPED_TRACE(kernelName(k));
        Frame f(k);
        check(f);
        if (testing::Test::HasFailure()) return; // one kernel's failures are enough to read
    }
}

TEST(LinearKernelFrame, LocksAndWritesOnlyWhatItsClassAndOptionsSay)
{
    forEveryKernel([](Frame& f) {
        const KernelKey k = f.key;
        f.run(BlendMode::Overwrite);
        EXPECT_EQ(f.rig.destination.calls(), norv::test::expectedLockCalls(k.weight, 2));
        for (int layer = 0; layer < f.planes(); ++layer) {
            SCOPED_TRACE(layer);
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(f.pixel(x + Frame::xOffset, layer), k.bg ? f.background : f.before) << x;
            for (int x = 3; x < 6; ++x) EXPECT_NE(f.pixel(x + Frame::xOffset, layer), f.before) << x;
            EXPECT_EQ(f.pixel(0, layer), f.before);
            EXPECT_EQ(f.pixel(1, layer), f.before);
            EXPECT_EQ(f.pixel(6 + Frame::xOffset, layer), f.before);
            for (int x = 0; x < Frame::width; ++x)
                EXPECT_EQ(f.weight(x, layer) != -7.0f, writesWeights(k) && x >= 3 && x < 6) << x;
        }
        if (f.planes() == 1)
            for (int x = 0; x < Frame::width; ++x) {
                EXPECT_EQ(f.pixel(x, 1), f.before);
                EXPECT_EQ(f.weight(x, 1), -7.0f);
            }
        EXPECT_EQ(f.rig.sampler().highestRow.load(), Frame::row); // without the row offset
    });
}

TEST(LinearKernelFrame, EmptyRangeLocksReleasesAndWritesNothing)
{
    forEveryKernel([](Frame& f) {
        const auto pixelsBefore = f.rig.destination.snapshotPixels();
        f.run(BlendMode::Overwrite, 4, 4);
        EXPECT_EQ(f.rig.destination.calls(), norv::test::expectedLockCalls(f.key.weight, 2));
        EXPECT_EQ(f.rig.destination.snapshotPixels(), pixelsBefore);
        EXPECT_EQ(f.rig.sampler().highestRow.load(), -100);
    });
}

TEST(LinearKernelFrame, FillEmptyLeavesCoveredPixelsUnsampled)
{
    forEveryKernel([](Frame& f) {
        const int samplesBefore = norv::test::sampleCalls;
        const auto pixelsBefore = f.rig.destination.snapshotPixels();
        f.run(BlendMode::FillEmpty);
        EXPECT_EQ(norv::test::sampleCalls, samplesBefore);
        EXPECT_EQ(f.rig.destination.snapshotPixels(), pixelsBefore); // no background either
        EXPECT_EQ(f.rig.sampler().highestRow.load(), -100);
        for (int x = 0; x < Frame::width; ++x) EXPECT_EQ(f.weight(x), -7.0f);
    });
}

TEST(LinearKernelFrame, BlendModesOutsideTheTableWriteNoSampleButBackgroundAndWeights)
{
    forEveryKernel([](Frame& f) {
        for (int mode : {6, -1}) {
            SCOPED_TRACE(mode);
            f.rig.fillDestination(f.before);
            f.run(mode);
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(f.pixel(x + Frame::xOffset), f.key.bg ? f.background : f.before);
            for (int x = 3; x < 6; ++x) {
                EXPECT_EQ(f.pixel(x + Frame::xOffset), f.before);
                EXPECT_EQ(f.weight(x) != -7.0f, writesWeights(f.key));
            }
            EXPECT_EQ(f.rig.sampler().highestRow.load(), Frame::row);
        }
    });
}

TEST(LinearKernelFrame, InMemorySourcesLeaveTheHighestRow)
{
    forEveryKernel([](Frame& f) {
        f.rig.sampler().streamSource = false;
        f.run(BlendMode::Overwrite);
        EXPECT_EQ(f.rig.sampler().highestRow.load(), -100);
    });
}

// Stands for an 8-bit row call: the context's per-pixel sampler, position by position.
int rowCallsU8 = 0;
void nearestRowU8(SamplerContext* s, const double* c, int stride, int count, void* out)
{
    ++rowCallsU8;
    auto* o = static_cast<PixelRgba8*>(out);
    for (int i = 0; i < count; ++i, c += stride) norv::test::sampleNearest<PixelRgba8>(s, c[0], c[1], o + i);
}

// With vignetting on, the runs of an 8-bit source are corrected ahead of the pixel loop. Every
// pixel, weight and stored radius must be the per-pixel road's, bit for bit, whatever cuts the
// runs (row length, covered pixels under FillEmpty) and whatever opaque and fade do to the
// opacity after sampling.
TEST(LinearKernelFrame, RunsCorrectedAheadGiveThePerPixelBits)
{
    constexpr int width = 150; // runs of 64, 64 and 22, and shorter ones under FillEmpty
    for (F dst : {F::Float, F::Half})
        for (WeightClass weight : {WeightClass::W0, WeightClass::W1})
            for (bool opaque : {false, true})
                for (bool fade : {false, true})
                    for (int mode : {BlendMode::Overwrite, BlendMode::FillEmpty}) {
                        const KernelKey key = norv::test::linearKey(dst, F::U8, true, false, opaque, fade, weight);
                        SCOPED_TRACE(kernelName(key) + " mode " + std::to_string(mode));
                        auto render = [&](bool rowCalls) {
                            LinearRig rig(dst, F::U8, width, 1);
                            auto cc = std::make_unique<ColourCorrection>();
                            cc->vignettingEnabled = true;
                            cc->vignetting[0] = -0.25f;
                            cc->vignetting[2] = -0.4f;
                            cc->whiteBalanceEnabled = true;
                            cc->cameraWhiteBalance[0] = 1.3f;
                            cc->cameraWhiteBalance[2] = 0.8f;
                            cc->blackPoint = 6;
                            cc->whitePoint = 240;
                            cc->exposure = 0.6f; // brightens: some values pass 1 before the levels
                            cc->rebuildTables();
                            rig.params().colourCorrection = std::move(cc);
                            rig.params().fade = fade ? 0.3 : 0.0;
                            rig.context.converter = &defaultPixelConverter; // a matrix into the reference
                            rig.context.blendMode = mode;
                            if (rowCalls) {
                                rig.sampler().sampleRowU8 = &nearestRowU8;
                                rig.sampler().sampleRowU8For = rig.sampler().sampleU8;
                            }
                            rig.fillDestination(rig.destinationPixel({0.0f, 0.0f, 0.0f, 0.0f}));
                            std::vector<SourceCoord> coords = norv::test::identityCoords(width, 0);
                            for (int x = 0; x < width; ++x) {
                                const int t = x % 9 == 0 ? 255 : x % 7 == 0 ? 254 : x % 5 == 0 ? 0 : (x * 37) % 250;
                                rig.source.pixel<PixelRgba8>(x, 0) = {std::uint8_t(x * 7), std::uint8_t(x * 13 + 5),
                                                                      std::uint8_t(255 - x), std::uint8_t(t)};
                                if (x % 11 == 3) rig.setDestination(x, 0, rig.destinationPixel({0.1f, 0.2f, 0.3f, 1.0f}));
                                // Radii from the mapper, past the corner, and left to the kernel.
                                coords[x].z = x % 4 == 0 ? -1.0 : x % 17 == 0 ? std::nan("") : x / 110.0;
                            }
                            coords[width - 1].x = -5.0; // no source
                            rig.run(key, 0, 0, width, coords.data());
                            std::vector<double> radii;
                            for (const SourceCoord& c : coords) radii.push_back(c.z);
                            return std::make_tuple(rig.destination.snapshotPixels(), rig.destination.snapshotWeights(),
                                                   radii);
                        };
                        const int callsBefore = rowCallsU8;
                        const auto ahead = render(true);
                        EXPECT_GT(rowCallsU8, callsBefore);
                        const auto perPixel = render(false);
                        EXPECT_TRUE(std::get<0>(ahead) == std::get<0>(perPixel)) << "pixels";
                        EXPECT_TRUE(std::get<1>(ahead) == std::get<1>(perPixel)) << "weights";
                        // NaN radii compare by their bits.
                        const auto& ra = std::get<2>(ahead);
                        const auto& rp = std::get<2>(perPixel);
                        EXPECT_EQ(0, std::memcmp(ra.data(), rp.data(), ra.size() * sizeof(double))) << "radii";
                    }
}

} // namespace
