/*
 * Checks that IccProfileBuffer owns a copy of its bytes through assigning, copying, moving and
 * clearing, and that BaseImage carries such a buffer. Aliasing is covered too: a buffer assigned
 * to itself or from a part of its own bytes must still end up with the right content. The image
 * test then treats pixels and profile separately, since they are copied together but a swap of
 * pixels leaves the profiles in place.
 */
#include "engine/image/IccProfileBuffer.h"
#include "engine/image/BaseImage.h"
#include "engine/image/PixelTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

using namespace norv;

// Has a zero before the last byte, so copying it as a string would lose the end.
const std::uint8_t sampleBytes[6] = {'a', 'c', 's', 'p', 0, 9};

TEST(IccProfileBuffer, CopiesOnlyWhenThereAreBytes)
{
    struct Case
    {
        const char* name;
        const void* bytes;
        int size;
        int expectedSize;
    };
    const Case cases[] = {
        {"bytes", sampleBytes, 6, 6},
        {"no data", nullptr, 6, 0},
        {"size 0", sampleBytes, 0, 0},
        {"negative size", sampleBytes, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IccProfileBuffer buffer;
        // Old contents must vanish when the next assign brings nothing, not stay behind.
        buffer.assign("old", 3);
        buffer.assign(c.bytes, c.size);
        EXPECT_EQ(buffer.size(), c.expectedSize);
        EXPECT_EQ(buffer.data() == nullptr, c.expectedSize == 0);
        if (c.expectedSize) {
            EXPECT_EQ(std::memcmp(buffer.data(), sampleBytes, 6), 0);
        }

        const IccProfileBuffer copy(buffer);
        EXPECT_EQ(copy.size(), c.expectedSize);
        EXPECT_TRUE(c.expectedSize == 0 || copy.data() != buffer.data());
    }
}

TEST(IccProfileBuffer, SelfAssignmentAndOwnBytesAreSafe)
{
    IccProfileBuffer buffer;
    buffer.assign(sampleBytes, 6);
    buffer = *&buffer;
    buffer.copyFrom(buffer);
    ASSERT_EQ(buffer.size(), 6);
    EXPECT_EQ(std::memcmp(buffer.data(), sampleBytes, 6), 0);

    // The source lies in the block being replaced, so its bytes must be taken before that block is
    // freed or overwritten.
    buffer.assign(buffer.data() + 2, 3); // a part of its own bytes
    ASSERT_EQ(buffer.size(), 3);
    EXPECT_EQ(std::memcmp(buffer.data(), sampleBytes + 2, 3), 0);

    IccProfileBuffer moved(std::move(buffer));
    EXPECT_EQ(moved.size(), 3);
    EXPECT_TRUE(buffer.empty());
    buffer = std::move(moved);
    EXPECT_EQ(buffer.size(), 3);
    buffer.clear();
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0);
}

TEST(BaseImage, CopyCarriesPixelsAndProfile)
{
    BaseImage image(3, 2, PixelType::Rgba8);
    EXPECT_TRUE(image.profile.empty());
    image.profile.assign(sampleBytes, 6);
    for (int y = 0; y < 2; ++y) std::memset(image.rowPointer(y), 40 + y, 12);

    const BaseImage copy(image);
    ASSERT_EQ(copy.profile.size(), 6);
    EXPECT_NE(copy.profile.data(), image.profile.data());
    EXPECT_EQ(copy.rowPointer(1)[11], 41);

    BaseImage other(1, 1, PixelType::RgbaHalf);
    other.copyProfileFrom(image);
    EXPECT_EQ(std::memcmp(other.profile.data(), sampleBytes, 6), 0);
    // Copying from an image without a profile clears the target's instead of leaving the old one.
    other.copyProfileFrom(BaseImage(1, 1, PixelType::Rgba8));
    EXPECT_TRUE(other.profile.empty());

    // Swapping pixels leaves each profile with its image.
    other.profile.assign("x", 1);
    other.swapData(image);
    EXPECT_EQ(other.width(), 3);
    EXPECT_EQ(other.profile.size(), 1);
    EXPECT_EQ(image.profile.size(), 6);
}

} // namespace
