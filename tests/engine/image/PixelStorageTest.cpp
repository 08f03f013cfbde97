#include "engine/image/PixelStorage.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/image/timageMem.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace {

using namespace norv;

// Clears the injected budget and failure countdown whatever the test does.
class InjectedLimits
{
public:
    InjectedLimits() = default;
    ~InjectedLimits()
    {
        setImageMemoryBudgetOverride(0);
        setImageAllocationFailureCountdown(-1);
    }
};

// Every row must start where the layout says and be writable over its whole length.
void expectRowsInsideTheirBlocks(const PixelStorage& s, int height, int rowBytes)
{
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* expected =
            s.blocked ? s.blocks[y / s.rowsPerBlock] + std::size_t(y % s.rowsPerBlock) * s.stride
                      : s.buffer + std::size_t(y) * s.stride;
        ASSERT_EQ(s.rows[y], expected) << "row " << y;
        s.rows[y][0] = 1;
        s.rows[y][rowBytes - 1] = 2;
    }
}

TEST(PixelStorage, LayoutOfOneBufferAndOfBlocks)
{
    struct Case
    {
        const char* name;
        int width;
        int height;
        int pixelType;
        bool blocked;
        int stride;
        int rowsPerBlock;
        int blockCount;
    };
    const Case cases[] = {
        {"exactly the limit stays one buffer", 4000, 2048, PixelType::Rgba8, false, 16000, 0, 0},
        {"one row more splits, last block one row", 4000, 2049, PixelType::Rgba8, true, 16000, 2048, 2},
        {"half stride already a multiple of 8", 1001, 10000, PixelType::RgbaHalf, true, 8008, 4091, 3},
        {"8-bit stride padded to 8", 1001, 10000, PixelType::Rgba8, true, 4008, 8175, 2},
        {"a row above the limit gets a block each", 10000000, 2, PixelType::Rgba8, true, 40000000, 1, 2},
        {"small images are tightly packed", 3, 5, PixelType::Rgb8, false, 9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tbaseImageData image(c.width, c.height, c.pixelType);
        const PixelStorage& s = image.pixelStorage();
        ASSERT_TRUE(image.hasMemory());
        EXPECT_EQ(s.blocked, c.blocked);
        EXPECT_EQ(s.stride, c.stride);
        if (c.blocked) {
            EXPECT_EQ(s.rowsPerBlock, c.rowsPerBlock);
            EXPECT_EQ(s.blockCount, c.blockCount);
            EXPECT_EQ(s.buffer, nullptr);
        } else {
            EXPECT_EQ(s.blocks, nullptr);
        }
        expectRowsInsideTheirBlocks(s, c.height, c.width * image.bytesPerPixel());
    }
}

TEST(PixelStorage, RowBufferWithoutPixelTypeLaysOutAlike)
{
    timageMem mem;
    mem.setBlockLimit(1000);
    mem.allocate(33, 20, 3); // 99 bytes a row, padded to 104, 9 rows a block
    const PixelStorage& s = mem.pixelStorage();
    EXPECT_TRUE(s.blocked);
    EXPECT_EQ(s.stride, 104);
    EXPECT_EQ(s.rowsPerBlock, 9);
    EXPECT_EQ(s.blockCount, 3);
    EXPECT_EQ(mem.width(), 33);
    EXPECT_EQ(mem.bytesPerPixel(), 3);
    expectRowsInsideTheirBlocks(s, 20, 99);
    mem.release();
    EXPECT_FALSE(mem.hasMemory());
}

TEST(PixelStorage, InvalidSizesAreRefusedBeforeAnyAllocation)
{
    struct Case
    {
        const char* name;
        int width;
        int height;
        int pixelType;
    };
    const Case cases[] = {
        {"zero width", 0, 10, PixelType::Rgba8},
        {"zero height", 10, 0, PixelType::Rgba8},
        {"negative width", -4, 10, PixelType::Rgba8},
        {"negative height", 10, -1, PixelType::RgbaFloat},
        {"row bytes beyond int", 1 << 27, 1, PixelType::RgbaFloat},
        {"padded row beyond int", INT_MAX / 4, 2, PixelType::Rgba8},
    };
    const long before = liveImageAllocations();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(tbaseImageData(c.width, c.height, c.pixelType), std::bad_array_new_length);
        EXPECT_EQ(liveImageAllocations(), before);
    }
}

// A failure at any of the allocations of one image (block table, each block, row table; or the
// buffer and the row table) must release everything obtained so far.
TEST(PixelStorage, EveryFailedAllocationReleasesWhatWasObtained)
{
    InjectedLimits limits;
    struct Case
    {
        const char* name;
        int blockLimit;
        int allocations;
    };
    const Case cases[] = {
        {"one buffer and the row table", defaultBlockLimit, 2},
        {"block table, five blocks, row table", 100, 7}, // 10 x 10 x 4 bytes, 2 rows a block
    };
    for (const Case& c : cases) {
        tbaseImageData image(1, 1, PixelType::Rgba8);
        image.setBlockLimit(c.blockLimit);
        image.release();
        const long before = liveImageAllocations();
        for (int succeeding = 0; succeeding < c.allocations; ++succeeding) {
            SCOPED_TRACE(testing::Message() << c.name << ", failing allocation " << succeeding);
            setImageAllocationFailureCountdown(succeeding);
            EXPECT_THROW(image.resize(10, 10), std::bad_alloc);
            EXPECT_FALSE(image.hasMemory());
            EXPECT_EQ(image.pixelStorage().rows, nullptr);
            EXPECT_EQ(liveImageAllocations(), before);
        }
        setImageAllocationFailureCountdown(c.allocations);
        image.resize(10, 10);
        setImageAllocationFailureCountdown(-1);
        EXPECT_TRUE(image.hasMemory());
        EXPECT_EQ(liveImageAllocations(), before + c.allocations);
    }
}

TEST(PixelStorage, BudgetRefusesBeforeAllocating)
{
    InjectedLimits limits;
    tbaseImageData image(8, 8, PixelType::Rgba8);
    const long before = liveImageAllocations();
    setImageMemoryBudgetOverride(100000);
    EXPECT_THROW(image.resize(200, 200), std::bad_alloc); // 160,000 bytes
    EXPECT_FALSE(image.hasMemory());
    EXPECT_EQ(liveImageAllocations(), before - 2);
    image.resize(100, 100); // 40,000 bytes fit
    EXPECT_TRUE(image.hasMemory());
    EXPECT_THROW(checkImageMemoryBudget(100001), std::bad_alloc);
    EXPECT_NO_THROW(checkImageMemoryBudget(100000));
}

// Views of 640 x 480 taken back and let go one at a time, each beside small allocations that
// live on (as a run's own records do), with large buffers served from the C heap as the image
// system asks: the freed pixels must go back to the system, not stay in the heap's free lists,
// where they stayed resident beside whatever the next stage allocated.
TEST(PixelStorage, PixelsOfAMegabyteGoBackToTheSystemWhenFreed)
{
    platform::serveLargeBuffersFromHeap();
    std::vector<std::unique_ptr<tbaseImageData>> views;
    std::vector<void*> between;
    for (int i = 0; i < 24; ++i) {
        views.push_back(std::make_unique<tbaseImageData>(640, 480, PixelType::Rgba8));
        views.back()->pixelStorage().rows[479][640 * 4 - 1] = 1;
        between.push_back(std::malloc(64));
    }
    const std::uint64_t freeBefore = platform::freeHeapBytes();
    views.clear();
    EXPECT_LT(platform::freeHeapBytes(), freeBefore + (std::uint64_t(1) << 20));
    for (void* p : between) std::free(p);
    // A small image still comes from the heap and is laid out alike.
    tbaseImageData small(100, 100, PixelType::Rgba8);
    expectRowsInsideTheirBlocks(small.pixelStorage(), 100, 400);
}

} // namespace
