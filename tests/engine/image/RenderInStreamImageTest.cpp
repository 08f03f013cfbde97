/*
 * Checks the render destination over swappable stream images, where a locked row pins its block in
 * memory until the matching unlock. The tests read pin counts and dirty flags from the images
 * themselves, then let pool workers write through one destination under a tight memory budget.
 * Each successful lock needs its unlock on the same worker, or a pin stays behind.
 */
#include "engine/image/RenderInStreamImage.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace norv;
using namespace norv::QMRenderer;

namespace {

TEST(RenderInStreamImage, PinsRowsForTheCallingWorkerUntilUnlocked)
{
    StreamImage image(8, 4, PixelType::Rgba8);
    StreamImage weight(8, 4, PixelType::GrayFloat);
    RenderInStreamImage destination(&image, &weight);
    RenderDestination& d = destination;
    EXPECT_EQ(d.width(), 8);
    EXPECT_EQ(d.height(), 4);
    EXPECT_EQ(d.bytesPerPixel(), 4);
    EXPECT_EQ(d.pixelType(), PixelType::Rgba8);

    const int block = 0;
    std::uint8_t* row = d.lockRow(2, 0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(image.pinCount(block), 1);
    // Locking with access 0 marks the block as changed at once, before anything is written to the
    // row.
    EXPECT_TRUE(image.blockState(block).dirty);
    std::uint8_t* w = d.lockWeightRow(2, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(weight.pinCount(block), 1);
    d.unlockWeightRow(2);
    d.unlockRow(2);
    EXPECT_EQ(image.pinCount(block), 0);
    EXPECT_EQ(weight.pinCount(block), 0);
}

TEST(RenderInStreamImage, LayersAndTheirWeightsFollowTheWeightImage)
{
    StreamImage image(4, 2, PixelType::Rgba16);
    StreamImage layer(4, 2, PixelType::Rgba16);
    StreamImage layerWeight(4, 2, PixelType::GrayFloat);
    StreamImage weight(4, 2, PixelType::GrayFloat);

    RenderInStreamImage noWeight(&image);
    // The slots hold images and weights side by side: layer 1 takes its pixels from slot 1 and its
    // weights from slot 4.
    noWeight.layers[1] = &layer;
    noWeight.layers[4] = &layerWeight;
    EXPECT_EQ(noWeight.lockWeightRow(0, 0), nullptr);
    EXPECT_EQ(noWeight.lockLayerRow(0, 0), nullptr);
    ASSERT_NE(noWeight.lockLayerRow(1, 1), nullptr);
    noWeight.unlockLayerRow(1, 1);
    // Layer weights are only handed out by a destination that keeps weights at all.
    EXPECT_EQ(noWeight.lockLayerWeightRow(1, 1), nullptr);
    // An unlock after a refused lock must leave the pin count at 0 rather than push it below.
    noWeight.unlockLayerWeightRow(1, 1);
    EXPECT_EQ(layerWeight.pinCount(0), 0);
    EXPECT_EQ(noWeight.lockLayerRow(1, 3), nullptr);

    RenderInStreamImage withWeight(&image, &weight);
    withWeight.layers[4] = &layerWeight;
    ASSERT_NE(withWeight.lockLayerWeightRow(1, 1), nullptr);
    EXPECT_EQ(layerWeight.pinCount(0), 1);
    withWeight.unlockLayerWeightRow(1, 1);
    EXPECT_EQ(layerWeight.pinCount(0), 0);

    RenderInStreamImage empty(nullptr);
    EXPECT_EQ(empty.bytesPerPixel(), 0);
    EXPECT_EQ(empty.pixelType(), PixelType::Rgba8);
    EXPECT_EQ(empty.lockRow(0, 0), nullptr);
    EXPECT_EQ(empty.width(), 0);
}

// Workers write rows of an image whose blocks are evicted between passes: what they wrote must
// come back, and no pin may be left behind.
TEST(RenderInStreamImage, RowsWrittenByWorkersSurviveSwapping)
{
    // The image needs 16 * 4 * 96 = 6144 bytes against a budget of 1024, so it cannot stay in
    // memory as a whole.
    StreamImage::setLayoutBlockBytes(256);
    StreamImage::setMemoryBudget(1024);
    {
        StreamImage image(16, 96, PixelType::Rgba8);
        RenderInStreamImage destination(&image);
        ThreadPool::parallelFor(
            poolMain, 0, image.height(),
            [&](int y) {
                std::uint8_t* row = destination.lockRow(y, 0);
                for (int x = 0; x < 16 * 4; ++x) row[x] = std::uint8_t(y * 7 + x);
                destination.unlockRow(y);
            },
            LoopSchedule::Indices);
        for (std::uint32_t b = 0; b < image.blockCount; ++b) EXPECT_EQ(image.pinCount(int(b)), 0) << b;
        for (int y = 0; y < image.height(); ++y) {
            // Rows are read back with access 1 and compared with the pattern of their own row
            // number, which would expose lost or exchanged blocks.
            const std::uint8_t* row = destination.lockRow(y, 1);
            for (int x = 0; x < 16 * 4; ++x) ASSERT_EQ(row[x], std::uint8_t(y * 7 + x)) << x << "," << y;
            destination.unlockRow(y);
        }
    }
    // Both settings are static and would carry over into later tests. They are reset after the
    // inner scope has destroyed the image that was laid out with them.
    StreamImage::setLayoutBlockBytes(0);
    StreamImage::updateMemoryBudget();
}

} // namespace
