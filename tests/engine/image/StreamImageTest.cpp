#include "engine/image/StreamImage.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/SwapCodec.h"
#include "engine/parallel/ThreadPool.h"
#include "platform/diskspace.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/tempfiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

using namespace norv;
using namespace norv::QMRenderer;
namespace fs = std::filesystem;

namespace {

// Small blocks and a small budget, so a few kilobytes of pixels already swap.
class SmallBlocks
{
public:
    SmallBlocks(std::int64_t blockBytes, std::int64_t budgetBytes)
    {
        StreamImage::setLayoutBlockBytes(blockBytes);
        StreamImage::setMemoryBudget(budgetBytes);
    }
    ~SmallBlocks()
    {
        StreamImage::setLayoutBlockBytes(0);
        StreamImage::setSwapWriter(nullptr);
        StreamImage::updateMemoryBudget();
    }
};

std::size_t rowBytes(const StreamImage& image)
{
    return std::size_t(image.width()) * std::size_t(image.bytesPerPixel());
}

// Row y of image `seed`, reproducible from the two numbers.
std::vector<std::uint8_t> randomRow(const StreamImage& image, int seed, int y)
{
    std::uint64_t state =
        std::uint64_t(seed) * 0x9E3779B97F4A7C15ull + std::uint64_t(y) * 0xD1B54A32D192ED03ull + 1;
    std::vector<std::uint8_t> row(rowBytes(image));
    for (std::size_t i = 0; i < row.size(); i += 8) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17; // xorshift64
        std::memcpy(row.data() + i, &state, std::min<std::size_t>(8, row.size() - i));
    }
    return row;
}

void writeRow(StreamImage& image, int y, const std::vector<std::uint8_t>& bytes)
{
    RowPin pin(image, y, false, currentWorkerIndex());
    std::memcpy(pin.data(), bytes.data(), bytes.size());
}

std::vector<std::uint8_t> readRow(StreamImage& image, int y)
{
    RowPin pin(image, y, true, currentWorkerIndex());
    return std::vector<std::uint8_t>(pin.data(), pin.data() + rowBytes(image));
}

std::uint64_t firstWord(StreamImage& image, int y, int x)
{
    RowPin pin(image, y, true, currentWorkerIndex());
    std::uint64_t word = 0;
    std::memcpy(&word, pin.data() + std::size_t(x) * std::size_t(image.bytesPerPixel()),
                std::size_t(std::min(image.bytesPerPixel(), 8)));
    return word;
}

} // namespace

TEST(StreamImageBudget, FollowsTheBudgetRule)
{
    constexpr std::uint64_t GiB = 1ull << 30, MiB = 1ull << 20, TiB = 1ull << 40;
    struct Case
    {
        std::uint64_t total, available;
        std::int64_t budget;
    };
    const Case cases[] = {
        {16 * GiB, 128 * TiB, 11453246122}, // two thirds
        {2 * GiB, 0, 1431655765},           // two thirds from exactly 2 GiB
        {2 * GiB - 1, 0, 1610612735},       // three quarters just below, which is more
        {1 * GiB, 0, 805306368},
        {256 * GiB, 0, 107374182400},   // capped at 100 GiB
        {16 * GiB, 1 * GiB, 858993459}, // four fifths of the address space
        {100 * MiB, 0, 134217728},      // floor; 0 means the address space is unknown
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " / " << c.available);
        EXPECT_EQ(StreamImage::computeMemoryBudget(c.total, c.available), c.budget);
    }
}

// Under a cap on the address space the budget is what the cap leaves beside what the process
// holds, so an image far larger than that spills to disk and reads back whole instead of failing
// to allocate. Runs in a child process, whose cap leaves this one's alone.
TEST(StreamImageBudget, AnAddressSpaceCapSpillsInsteadOfFailing)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory fills any address-space cap";
#endif
    constexpr std::uint64_t MiB = 1ull << 20;
    constexpr std::uint64_t room = 256 * MiB;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failure = 0;
        try {
            const platform::AddressSpace before = platform::addressSpace();
            struct rlimit cap {};
            ::getrlimit(RLIMIT_AS, &cap);
            cap.rlim_cur = before.mappedBytes + room;
            if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(10);
            StreamImage::updateMemoryBudget();
            const std::int64_t budget = StreamImage::maxMemoryAllowed();
            const std::int64_t held = StreamImage::heldBytes();
            if (budget > std::int64_t(4 * room / 5) + held + std::int64_t(16 * MiB)) ::_exit(11);
            // Three times the room, in blocks of 16 MiB.
            StreamImage::setLayoutBlockBytes(std::int64_t(16 * MiB));
            StreamImage image(4096, int(3 * room / (4096 * 4)), PixelType::Rgba8, false);
            for (int y = 0; y < image.height(); ++y) {
                RowPin pin(image, y, false, currentWorkerIndex());
                std::memset(pin.data(), y % 251, rowBytes(image));
            }
            for (int y = 0; y < image.height() && failure == 0; ++y) {
                RowPin pin(image, y, true, currentWorkerIndex());
                for (std::size_t x = 0; x < rowBytes(image); x += 997)
                    if (pin.data()[x] != std::uint8_t(y % 251)) failure = 12;
            }
        } catch (const std::bad_alloc&) {
            failure = 13;
        } catch (...) {
            failure = 14;
        }
        ::_exit(failure);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 11: budget beyond the cap, 12: pixels lost, 13: an allocation failed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StreamImageLayout, BlocksFollowRowSize)
{
    struct Case
    {
        const char* name;
        int width, height, pixelType;
        std::int64_t stride;
        int rowsPerBlock;
        std::uint32_t blocks;
        std::int64_t lastBlockBytes;
    };
    const Case cases[] = {
        {"8-bit RGBA, two blocks", 1000, 20000, PixelType::Rgba8, 4000, 16711, 2, 3289 * 4000},
        {"6-byte pixels round to 12", 1, 5, PixelType::Rgb16, 12, 5570560, 1, 60},
        {"18 bytes round up to 24", 3, 1, PixelType::Rgb16, 24, 2785280, 1, 24},
        {"no rows, no blocks", 100, 0, PixelType::Rgba8, 400, 167116, 0, 0},
        {"width 0 still has a stride", 0, 3, PixelType::RgbaFloat, 16, 4177920, 1, 48},
        {"a row beyond a block gets a block", 5000000, 2, PixelType::RgbaFloat, 80000000, 1, 2, 80000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamImage image(c.width, c.height, c.pixelType);
        EXPECT_EQ(image.stride, c.stride);
        EXPECT_EQ(image.rowsPerBlock, c.rowsPerBlock);
        ASSERT_EQ(image.blockCount, c.blocks);
        if (c.blocks > 0) {
            EXPECT_EQ(image.blockByteSize(int(c.blocks) - 1), c.lastBlockBytes);
        }
        EXPECT_EQ(image.residentBlocks(), 0); // nothing allocated until a row is touched
    }
}

TEST(StreamImageLayout, RegistrationNeedsTheImageSystem)
{
    const int before = StreamImage::registeredImageCount();
    StreamImage::shutdownImageSystem();
    try {
        StreamImage image(4, 4, PixelType::Rgba8);
        ADD_FAILURE() << "constructed without the image system";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Image system not initialized!");
    }
    EXPECT_EQ(StreamImage::registeredImageCount(), before);
    StreamImage::initImageSystem(StreamImage::defaultSwapFolder());
    StreamImage image(4, 4, PixelType::Rgba8);
    EXPECT_EQ(StreamImage::registeredImageCount(), before + 1);
}

TEST(StreamImageRows, FreshBlocksReadTheFillValue)
{
    struct Case
    {
        int pixelType, fillMode;
        std::uint64_t word; // the pixel's first (up to) eight bytes, little-endian
    };
    const Case cases[] = {
        {PixelType::Rgba8, 0, 0x00000000},
        {PixelType::Rgba8, 1, 0x00FFFFFF},
        {PixelType::Rgba8, 2, 0xFF000000},
        {PixelType::Rgba8, 3, 0xFFFFFFFF},
        {PixelType::Gray8, 1, 0xFF},
        {PixelType::Gray8, 2, 0x00},
        {PixelType::Rgba16, 1, 0x0000FFFFFFFFFFFF},
        {PixelType::Rgba16, 2, 0xFFFF000000000000},
        {PixelType::Rgba16Signed, 1, 0x00007FFF7FFF7FFF},
        {PixelType::Rgba16Signed, 3, 0xFFFF7FFF7FFF7FFF},
        {PixelType::RgbaHalf, 0, 0x3C00000000000000},
        {PixelType::RgbaHalf, 1, 0x3C003C003C003C00},
        {PixelType::RgbaHalf, 2, 0},
        {PixelType::RgbaHalf, 3, 0x00003C003C003C00},
        {PixelType::RgbaFloat, 1, 0},
        {PixelType::GrayFloat, 3, 0},
    };
    SmallBlocks small(4096, 1 << 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.pixelType << " mode " << c.fillMode);
        StreamImage image(33, 70, c.pixelType, true, c.fillMode);
        for (int y : {0, 35, 69})
            for (int x : {0, 32}) EXPECT_EQ(firstWord(image, y, x), c.word);
    }
}

// Blocks large enough to come straight from the system skip the zero fill while fresh; a freed
// block kept for reuse holds old pixels and must be filled again, also when it is resized for a
// block of another size (narrower and wider rows than the old image's).
TEST(StreamImageRows, ReusedLargeBlocksReadTheFillValue)
{
    SmallBlocks small(1 << 20, 256 << 20);
    for (int width : {512, 384, 640}) {
        {
            StreamImage old(512, 1024, PixelType::Rgba8, true, StreamImage::FillEmptyBlack);
            for (int y = 0; y < 1024; ++y) writeRow(old, y, randomRow(old, 7, y));
        }
        for (int fillMode : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " mode " << fillMode);
            StreamImage image(width, 1024, PixelType::Rgba8, true, fillMode);
            const std::uint64_t fill = fillMode == 0 ? 0 : 0xFF000000u;
            for (int y : {0, 255, 256, 700, 1023})
                for (int x : {0, 200, width - 1}) EXPECT_EQ(firstWord(image, y, x), fill);
        }
    }
}

TEST(StreamImageRows, WritePinsMarkBlocksDirtyAndPinsCount)
{
    SmallBlocks small(4096, 1 << 30);
    StreamImage image(64, 64, PixelType::Rgba8); // 16 rows per block
    const int index = currentWorkerIndex();
    image.lockRow(3, true, index);
    EXPECT_FALSE(image.blockState(0).dirty);
    image.lockRow(3, true, index);
    EXPECT_EQ(image.pinCount(0), 2);
    image.unlockRow(3);
    EXPECT_EQ(image.pinCount(0), 1); // still pinned
    image.unlockRow(3);
    EXPECT_EQ(image.pinCount(0), 0);
    {
        RowPin pin(image, 5, false, index);
        EXPECT_TRUE(image.blockState(0).dirty);
    }
    EXPECT_EQ(image.pinCount(0), 0);
    EXPECT_FALSE(image.blockState(1).resident);
}

TEST(StreamImageRows, ByteAccessAddressesRowAndColumn)
{
    StreamImage mask(10, 8, PixelType::Gray8, true, StreamImage::FillOpaqueBlack);
    mask.writeByte((std::uint64_t(5) << 32) | 7, 0xA5);
    EXPECT_EQ(mask.readByte((std::uint64_t(5) << 32) | 7), 0xA5);
    EXPECT_EQ(readRow(mask, 5)[7], 0xA5);
    EXPECT_EQ(mask.readByte((std::uint64_t(7) << 32) | 5), 0);
}

TEST(StreamImageRows, CopyNeedsSameSizeAndType)
{
    StreamImage a(5, 3, PixelType::Rgba16);
    StreamImage b(5, 3, PixelType::Rgba16Signed);
    StreamImage c(5, 4, PixelType::Rgba16);
    EXPECT_FALSE(b.copyPixelsFrom(&a));
    EXPECT_FALSE(c.copyPixelsFrom(&a));
    EXPECT_FALSE(a.copyPixelsFrom(nullptr));

    for (int y = 0; y < 3; ++y) writeRow(a, y, randomRow(a, 1, y));
    StreamImage copy(a);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(readRow(copy, y), randomRow(a, 1, y));
    EXPECT_TRUE(copy.blockState(0).dirty);
}

TEST(StreamImageRows, WidthZeroPinsWithoutPixels)
{
    StreamImage image(0, 3, PixelType::Rgba8);
    for (int y = 0; y < 3; ++y) {
        RowPin pin(image, y, false, currentWorkerIndex());
        EXPECT_NE(pin.data(), nullptr);
    }
    EXPECT_TRUE(image.flushToSwap());
}

// Every pixel size through eviction, a swap file and back, under a budget of two blocks.
TEST(StreamImageSwap, RandomPixelsSurviveEvictionForEveryPixelSize)
{
    const int types[] = {PixelType::Gray8,        PixelType::Gray16,   PixelType::Rgb8,
                         PixelType::Rgba8,        PixelType::Rgb16,    PixelType::Rgba16,
                         PixelType::Rgba16Signed, PixelType::RgbaHalf, PixelType::RgbFloat,
                         PixelType::RgbaFloat,    PixelType::GrayFloat};
    SmallBlocks small(1024, 2048);
    for (int type : types) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        StreamImage a(37, 90, type, true, StreamImage::FillEmptyWhite);
        StreamImage b(37, 90, type, false);
        ASSERT_GT(a.blockCount, 4u);
        for (int y = 0; y < a.height(); ++y) {
            writeRow(a, y, randomRow(a, 1, y));
            writeRow(b, y, randomRow(b, 2, y));
        }
        EXPECT_LE(StreamImage::residentBytes(), 2048 + 2 * a.blockByteSize(0));
        for (int pass = 0; pass < 2; ++pass) // the second pass reads clean, swapped blocks again
            for (int y = a.height() - 1; y >= 0; --y) {
                ASSERT_EQ(readRow(a, y), randomRow(a, 1, y)) << "row " << y;
                ASSERT_EQ(readRow(b, y), randomRow(b, 2, y)) << "row " << y;
            }
        EXPECT_FALSE(a.ioError);
        EXPECT_FALSE(b.ioError);
        EXPECT_TRUE(a.blockState(0).swapped);
    }
}

// A row longer than the shared swap buffer (over 64 MB) must grow it, not overrun it.
TEST(StreamImageSwap, RowsLongerThanTheSwapBufferRoundTrip)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "single-threaded; too slow under ThreadSanitizer";
#endif
    SmallBlocks small(0, 1 << 20);
    StreamImage image(4500000, 2, PixelType::RgbaFloat); // 72 MB per row, one row per block
    ASSERT_EQ(image.blockCount, 2u);
    const std::vector<std::uint8_t> row0 = randomRow(image, 3, 0);
    writeRow(image, 0, row0);
    writeRow(image, 1, randomRow(image, 3, 1)); // evicts row 0
    EXPECT_TRUE(image.blockState(0).swapped);
    EXPECT_EQ(readRow(image, 0), row0);
    EXPECT_FALSE(image.ioError);
}

// Under a small budget the blocks, the swap buffer and the freed blocks kept for reuse together
// stay within it (nothing pinned between accesses), while the pixels still round-trip; once the
// image is gone, the freed blocks kept are few again.
TEST(StreamImageSwap, EverythingHeldStaysWithinTheBudget)
{
    const std::int64_t budget = 16 * 65536;
    SmallBlocks small(65536, budget);
    {
        StreamImage a(1024, 512, PixelType::RgbaHalf); // 4 MiB in 64 blocks of 64 KiB
        std::int64_t most = 0;
        for (int y = 0; y < a.height(); ++y) {
            writeRow(a, y, randomRow(a, 5, y));
            most = std::max(most, StreamImage::heldBytes());
        }
        for (int y = a.height() - 1; y >= 0; y -= 3) {
            ASSERT_EQ(readRow(a, y), randomRow(a, 5, y)) << "row " << y;
            most = std::max(most, StreamImage::heldBytes());
        }
        EXPECT_GT(StreamImage::heldBytes(), StreamImage::residentBytes()); // the swap buffer is counted
        EXPECT_LE(most, budget);
        EXPECT_FALSE(a.ioError);
        a.discard(); // every block freed, and kept for reuse
    }
    // A sixteenth of the budget in freed blocks, and the swap buffer (never above an eighth).
    EXPECT_EQ(StreamImage::residentBytes(), 0);
    EXPECT_LE(StreamImage::heldBytes(), budget / 16 + budget / 8);
}

// A freed block comes back for the next load, zeroed by writing zeros when it is small and by
// handing its pages back when it is large, so nothing of the image that freed it shows through;
// releasing the spare blocks then leaves only the resident ones held.
TEST(StreamImageSwap, ReusedBlocksReadAsFreshAndSpareOnesCanBeReleased)
{
    for (const std::int64_t blockBytes : {std::int64_t(64) << 10, std::int64_t(4) << 20}) {
        SCOPED_TRACE(blockBytes);
        SmallBlocks small(blockBytes, std::int64_t(256) << 20);
        StreamImage::releaseSpareBlocks();
        const std::int64_t overhead = StreamImage::heldBytes() - StreamImage::residentBytes(); // swap buffer
        const int rows = int(blockBytes / (1024 * 8)); // one block of half-float rows
        {
            StreamImage used(1024, rows, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
            for (int y = 0; y < rows; ++y) writeRow(used, y, randomRow(used, 9, y));
        }
        EXPECT_GE(StreamImage::heldBytes() - StreamImage::residentBytes(), overhead + blockBytes);
        StreamImage fresh(1024, rows, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
        const std::vector<std::uint8_t> zeros(rowBytes(fresh), 0);
        for (int y = 0; y < rows; ++y) ASSERT_EQ(readRow(fresh, y), zeros) << "row " << y;
        StreamImage::releaseSpareBlocks();
        EXPECT_EQ(StreamImage::heldBytes() - StreamImage::residentBytes(), overhead);
        EXPECT_EQ(fresh.residentBlocks(), 1);
    }
}

// A view's large block freed just before a level's small blocks load serves them from its head,
// split at a page, and its rest stays spare for the next large load instead of going back to
// the system: the small blocks read as fresh, the rest is held (and released on demand), and the
// large image loaded again reads as fresh too.
TEST(StreamImageSwap, ALargeSpareBlockServesSmallLoadsAndKeepsItsRest)
{
    constexpr std::int64_t large = std::int64_t(4) << 20, small = std::int64_t(64) << 10;
    StreamImage::releaseSpareBlocks();
    const std::int64_t overhead = StreamImage::heldBytes() - StreamImage::residentBytes();
    auto written = [](std::int64_t blockBytes, int seed) {
        SmallBlocks layout(blockBytes, std::int64_t(256) << 20);
        auto image = std::make_unique<StreamImage>(1024, int(blockBytes / (1024 * 8)), PixelType::RgbaHalf, true,
                                                   StreamImage::FillEmptyBlack);
        for (int y = 0; y < image->height(); ++y) writeRow(*image, y, randomRow(*image, seed, y));
        return image;
    };
    written(large, 3).reset();
    ASSERT_GE(StreamImage::heldBytes() - StreamImage::residentBytes(), overhead + large);
    {
        SmallBlocks layout(small, std::int64_t(256) << 20);
        std::vector<std::unique_ptr<StreamImage>> smalls;
        for (int i = 0; i < 3; ++i) {
            smalls.push_back(std::make_unique<StreamImage>(1024, int(small / (1024 * 8)), PixelType::RgbaHalf, true,
                                                           StreamImage::FillEmptyBlack));
            const std::vector<std::uint8_t> zeros(rowBytes(*smalls.back()), 0);
            for (int y = 0; y < smalls.back()->height(); ++y)
                ASSERT_EQ(readRow(*smalls.back(), y), zeros) << "small image " << i << ", row " << y;
        }
        // The three small blocks are resident; what is left of the large one is still held.
        EXPECT_GE(StreamImage::heldBytes() - StreamImage::residentBytes(), overhead + large - 3 * small - 3 * 4096);
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < smalls[std::size_t(i)]->height(); ++y)
                writeRow(*smalls[std::size_t(i)], y, randomRow(*smalls[std::size_t(i)], 10 + i, y));
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < smalls[std::size_t(i)]->height(); ++y)
                ASSERT_EQ(readRow(*smalls[std::size_t(i)], y), randomRow(*smalls[std::size_t(i)], 10 + i, y));
    }
    {
        SmallBlocks layout(large, std::int64_t(256) << 20);
        StreamImage again(1024, int(large / (1024 * 8)), PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
        const std::vector<std::uint8_t> zeros(rowBytes(again), 0);
        for (int y = 0; y < again.height(); ++y) ASSERT_EQ(readRow(again, y), zeros) << "row " << y;
    }
    StreamImage::releaseSpareBlocks();
    EXPECT_EQ(StreamImage::heldBytes() - StreamImage::residentBytes(), overhead);
}

TEST(StreamImageSwap, SweepGivesASecondChance)
{
    SmallBlocks small(4096, 1 << 30);
    StreamImage image(64, 32, PixelType::Rgba8); // two blocks
    readRow(image, 0);
    readRow(image, 16);
    ASSERT_EQ(image.residentBlocks(), 2);

    // The first round clears both flags, the second releases the block after the cursor.
    EXPECT_TRUE(StreamImage::evictOne());
    EXPECT_TRUE(image.blockState(0).resident);
    EXPECT_FALSE(image.blockState(0).recentlyUsed);
    EXPECT_FALSE(image.blockState(1).resident);
    EXPECT_EQ(image.evictCursor(), 0u);
    EXPECT_EQ(StreamImage::imageCursor(), 1); // the image's last block moves on to the next image

    EXPECT_TRUE(StreamImage::evictOne());
    EXPECT_FALSE(image.blockState(0).resident);
    EXPECT_EQ(StreamImage::imageCursor(), 0); // not its last block: stays on the image
    EXPECT_FALSE(StreamImage::evictOne());
    EXPECT_EQ(StreamImage::residentBytes(), 0);
}

TEST(StreamImageSwap, PinnedBlocksAreNeverReleased)
{
    SmallBlocks small(4096, 1 << 30);
    StreamImage image(64, 32, PixelType::Rgba8);
    RowPin first(image, 2, true, currentWorkerIndex());
    RowPin second(image, 20, false, currentWorkerIndex());
    EXPECT_FALSE(StreamImage::evictOne());
    EXPECT_TRUE(image.blockState(0).recentlyUsed); // a pinned block keeps its flags
    EXPECT_TRUE(image.blockState(1).recentlyUsed);
    EXPECT_EQ(image.residentBlocks(), 2);

    // Over budget while everything is pinned: the load goes ahead anyway.
    StreamImage::setMemoryBudget(1);
    StreamImage other(64, 16, PixelType::Rgba8);
    EXPECT_EQ(firstWord(other, 0, 0), 0u);
}

TEST(StreamImageSwap, DiscardForgetsSwappedContents)
{
    SmallBlocks small(4096, 4096);
    StreamImage image(64, 48, PixelType::Rgba8, true, StreamImage::FillEmptyBlack);
    for (int y = 0; y < 48; ++y) writeRow(image, y, randomRow(image, 4, y));
    ASSERT_TRUE(image.blockState(0).swapped);
    image.discard();
    EXPECT_EQ(image.residentBlocks(), 0);
    for (int y : {0, 20, 47}) EXPECT_EQ(firstWord(image, y, 63), 0xFF000000u);
}

// The disk the swap files hold is counted, and rows an owner drops give theirs back at once: on
// the disk itself, not only in the count.
TEST(StreamImageSwap, DroppedRowsGiveTheirDiskBack)
{
    // Blocks of 64 KiB: a slot spans whole pages of the file system but for its two ends.
    SmallBlocks small(65536, 1 << 30);
    const std::int64_t start = StreamImage::swapDiskBytes();
    StreamImage::resetPeakSwapDiskBytes();
    {
        StreamImage image(1024, 16 * 16, PixelType::Rgba8); // 16 blocks, one swap file
        for (int y = 0; y < image.height(); ++y) writeRow(image, y, randomRow(image, 9, y));
        ASSERT_TRUE(image.flushToSwap());
        const std::int64_t pixels = 1024 * 16 * 16 * 4, held = StreamImage::swapDiskBytes() - start;
        // Random pixels do not shrink: a little more than the pixels, their codes' headers.
        EXPECT_GE(held, pixels);
        EXPECT_LT(held, pixels + pixels / 16);
        struct stat before{}, after{};
        ASSERT_EQ(stat(image.swapFileName(0).c_str(), &before), 0);
        EXPECT_EQ(image.discardRowsAbove(16 * 12), 16 * 12);
        ASSERT_EQ(stat(image.swapFileName(0).c_str(), &after), 0);
        EXPECT_NEAR(double(StreamImage::swapDiskBytes() - start), double(held) / 4.0, 64.0);
        EXPECT_LT(after.st_blocks * 512, before.st_blocks * 512 / 3);
        // The rows kept still read back.
        EXPECT_EQ(readRow(image, 200), randomRow(image, 9, 200));
        EXPECT_EQ(StreamImage::peakSwapDiskBytes() - start, held);
    }
    EXPECT_EQ(StreamImage::swapDiskBytes(), start);
}

// A window kept resident is never swapped: under pressure the other images give way, and the
// owner frees the rows behind its window itself. A new block size lays it out fresh.
TEST(StreamImageSwap, KeptResidentWindowsNeverSwap)
{
    SmallBlocks small(4096, 3 * 4096);
    StreamImage window(64, 64, PixelType::Rgba8, true, StreamImage::FillEmptyBlack);
    StreamImage other(64, 64, PixelType::Rgba8);
    window.keptResident = true;
    window.relayoutBlocks(1024); // 4 rows a block
    ASSERT_EQ(window.rowsPerBlock, 4);
    for (int y = 0; y < 64; ++y) {
        writeRow(window, y, randomRow(window, 7, y));
        writeRow(other, y, randomRow(other, 8, y));
        if (y >= 8) {
            EXPECT_EQ(readRow(window, y - 8), randomRow(window, 7, y - 8)) << y;
            window.discardRowsAbove(y - 8);
        }
    }
    // The rest of the window stays through another pass over the other image.
    for (int y = 0; y < 64; ++y) writeRow(other, y, randomRow(other, 9, y));
    for (std::uint32_t b = 0; b < window.blockCount; ++b) EXPECT_FALSE(window.blockState(int(b)).swapped) << b;
    for (int b : {14, 15}) EXPECT_TRUE(window.blockState(b).resident) << b;
    EXPECT_TRUE(other.blockState(0).swapped);
    for (int y : {0, 40, 63}) EXPECT_EQ(readRow(other, y), randomRow(other, 9, y));
    for (int y : {56, 63}) EXPECT_EQ(readRow(window, y), randomRow(window, 7, y));

    window.relayoutBlocks(0); // back to the layout of new images: all fresh
    EXPECT_EQ(window.rowsPerBlock, 16);
    EXPECT_EQ(window.residentBlocks(), 0);
    EXPECT_EQ(firstWord(window, 63, 0), 0xFF000000u);
}

namespace {
int writesSeen = 0;
bool countingWriter(int, std::uint64_t, const void*, std::size_t)
{
    ++writesSeen;
    return true;
}
bool fullDisk(int, std::uint64_t, const void*, std::size_t)
{
    errno = ENOSPC;
    return false;
}
std::size_t largestWrite = 0;
bool measuringWriter(int fd, std::uint64_t offset, const void* data, std::size_t size)
{
    largestWrite = std::max(largestWrite, size);
    return platform::writeFileAt(fd, offset, data, size);
}
} // namespace

// A large block goes to swap in pieces through a small buffer (under a cap of a few hundred MB a
// buffer of the block's size may not be had), and comes back whole, runs across the pieces too.
TEST(StreamImageSwap, LargeBlocksGoToSwapInPieces)
{
    SmallBlocks small(std::int64_t(16) << 20, std::int64_t(1) << 30);
    for (const int type : {PixelType::Rgba8, PixelType::Rgb16}) {
        SCOPED_TRACE(type);
        StreamImage image(4096, 8 * 1024 * 1024 / (4096 * bytesPerPixel(type)), type);
        ASSERT_EQ(image.blockCount, 1u);
        const int half = image.height() / 2;
        for (int y = 0; y < image.height(); ++y)
            writeRow(image, y, y < half ? randomRow(image, 9, y) : std::vector<std::uint8_t>(rowBytes(image), 3));
        largestWrite = 0;
        StreamImage::setSwapWriter(measuringWriter);
        ASSERT_TRUE(image.flushToSwap());
        EXPECT_EQ(image.residentBlocks(), 0);
        EXPECT_GT(largestWrite, 0u);
        EXPECT_LE(largestWrite, std::size_t(1) << 21);
        for (int y = 0; y < image.height(); ++y)
            ASSERT_EQ(readRow(image, y),
                      y < half ? randomRow(image, 9, y) : std::vector<std::uint8_t>(rowBytes(image), 3))
                << "row " << y;
        EXPECT_FALSE(image.ioError);
        StreamImage::setSwapWriter(nullptr);
    }
}

TEST(StreamImageSwap, FlushWritesOnlyBlocksWithoutAValidSlot)
{
    SmallBlocks small(4096, 1 << 30);
    StreamImage image(64, 48, PixelType::Rgba8); // three blocks
    for (int y = 0; y < 48; ++y) writeRow(image, y, randomRow(image, 5, y));
    ASSERT_TRUE(image.flushToSwap());
    EXPECT_EQ(image.residentBlocks(), 0);

    readRow(image, 0);                            // block 0 back, clean, with a valid slot
    writeRow(image, 16, randomRow(image, 5, 16)); // block 1 back and dirty: its slot is stale
    StreamImage::setSwapWriter(fullDisk);
    EXPECT_FALSE(image.flushToSwap()); // block 1's new pixels reached no disk
    StreamImage::setSwapWriter(countingWriter);
    writesSeen = 0;
    ASSERT_TRUE(image.flushToSwap());
    EXPECT_EQ(writesSeen, 1);              // only block 1 is written
    EXPECT_EQ(image.residentBlocks(), 1); // block 0 stays, its slot still valid
    EXPECT_FALSE(image.blockState(1).resident);
    for (int y = 16; y < 32; ++y) ASSERT_EQ(readRow(image, y), randomRow(image, 5, y));
    // Eviction releases the clean one without writing it.
    StreamImage::setMemoryBudget(0);
    EXPECT_EQ(writesSeen, 1); // only the dirty block
    EXPECT_EQ(image.residentBlocks(), 0);
}

// A full disk must not cost a single pixel: the block stays resident and dirty.
TEST(StreamImageSwap, FailedWritesKeepTheirBlocks)
{
    SmallBlocks small(4096, 1 << 30);
    StreamImage image(32, 48, PixelType::Rgba16, true);
    for (int y = 0; y < 48; ++y) writeRow(image, y, randomRow(image, 6, y));

    StreamImage::setSwapWriter(fullDisk);
    EXPECT_FALSE(image.flushToSwap());
    EXPECT_TRUE(image.ioError);
    EXPECT_EQ(image.ioErrorNumber(), ENOSPC);
    EXPECT_EQ(image.residentBlocks(), int(image.blockCount));
    StreamImage::setMemoryBudget(0); // eviction under pressure keeps them too
    EXPECT_EQ(image.residentBlocks(), int(image.blockCount));
    for (int y = 0; y < 48; ++y) ASSERT_EQ(readRow(image, y), randomRow(image, 6, y));

    StreamImage::setSwapWriter(nullptr); // space again
    EXPECT_TRUE(image.flushToSwap());
    EXPECT_EQ(image.residentBlocks(), 0);
    for (int y = 0; y < 48; ++y) ASSERT_EQ(readRow(image, y), randomRow(image, 6, y));
    EXPECT_TRUE(image.ioError); // stays set for the image's lifetime
}

// A damaged slot must not show stale memory: the block reads as the fill value.
TEST(StreamImageSwap, DamagedSlotsReadAsTheFillValue)
{
    SmallBlocks small(4096, 1 << 30);
    struct Damage
    {
        const char* name;
        std::uint32_t length; // written over the slot's length field
    };
    const Damage damages[] = {{"length 0", 0},
                              {"negative length", 0x80000000u},
                              {"length beyond the slot", 0x7FFFFFF0u},
                              {"length cutting the code short", 3}};
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        StreamImage image(64, 16, PixelType::Rgba8, true, StreamImage::FillOpaqueWhite);
        for (int y = 0; y < 16; ++y) writeRow(image, y, randomRow(image, 7, y));
        ASSERT_TRUE(image.flushToSwap());
        {
            std::fstream file(image.swapFileName(0), std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(file.is_open());
            file.write(reinterpret_cast<const char*>(&d.length), 4);
        }
        EXPECT_EQ(firstWord(image, 9, 3), 0x00FFFFFFu);
        EXPECT_TRUE(image.ioError);
        EXPECT_EQ(image.ioErrorNumber(), EIO);
    }
}

TEST(StreamImageSwap, FilesAreNamedGroupedPrivateAndRemoved)
{
    EXPECT_EQ(StreamImage::formatSwapFileName(6699, 4096, 0), "1a2b_1000_0");

    SmallBlocks small(4096, 1 << 30);
    std::string group2;
    {
        StreamImage image(64, 16 * 40, PixelType::Rgba8); // 40 blocks: groups 0, 1 and 2
        for (int y = 0; y < image.height(); ++y) writeRow(image, y, randomRow(image, 8, y));
        ASSERT_TRUE(image.flushToSwap());
        group2 = image.swapFileName(2);
        const fs::path path(group2);
        EXPECT_EQ(path.filename().string(),
                  StreamImage::formatSwapFileName(getpid(), reinterpret_cast<std::uintptr_t>(&image), 2));
        struct stat file
        {
        }, folder{};
        ASSERT_EQ(lstat(group2.c_str(), &file), 0);
        ASSERT_EQ(lstat(path.parent_path().c_str(), &folder), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        // Blocks 32 to 39 fill slots 0 to 7; slot 7 starts at 7 slot sizes.
        const std::int64_t slot = image.swapSlotBytes();
        EXPECT_GT(std::int64_t(file.st_size), 7 * slot);
        EXPECT_LT(std::int64_t(file.st_size), 8 * slot);
    }
    EXPECT_FALSE(fs::exists(group2));
}

// A link planted under the name an image will use must not receive its pixels.
TEST(StreamImageSwap, PlantedLinksAreNotFollowed)
{
    SmallBlocks small(4096, 1 << 30);
    auto image = std::make_unique<StreamImage>(64, 16, PixelType::Rgba8);
    const fs::path folder = platform::toPath(StreamImage::defaultSwapFolder());
    const fs::path planted =
        folder / StreamImage::formatSwapFileName(getpid(), reinterpret_cast<std::uintptr_t>(image.get()), 0);
    const fs::path target = folder / "target";
    {
        std::ofstream(target) << "x";
    }
    fs::create_symlink(target, planted);

    for (int y = 0; y < 16; ++y) writeRow(*image, y, randomRow(*image, 9, y));
    ASSERT_TRUE(image->flushToSwap());
    EXPECT_NE(image->swapFileName(0), planted.string());
    EXPECT_EQ(fs::file_size(target), 1u);
    for (int y = 0; y < 16; ++y) ASSERT_EQ(readRow(*image, y), randomRow(*image, 9, y));
    image.reset();
    EXPECT_TRUE(fs::is_symlink(planted));
    fs::remove(planted);
    fs::remove(target);
}

// A swap folder that is a link to somewhere else is not used; the private default takes its place.
TEST(StreamImageSwap, UnsafeSwapFoldersAreReplaced)
{
    const fs::path base = fs::temp_directory_path() / ("norv_swapfolder_" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "elsewhere");
    fs::create_directory_symlink(base / "elsewhere", base / "link");
    EXPECT_FALSE(StreamImage::initImageSystem(platform::fromPath(base / "link/")));
    {
        SmallBlocks small(4096, 1 << 30);
        StreamImage image(64, 16, PixelType::Rgba8);
        writeRow(image, 0, randomRow(image, 10, 0));
        ASSERT_TRUE(image.flushToSwap());
        EXPECT_EQ(fs::path(image.swapFileName(0)).parent_path(),
                  platform::toPath(StreamImage::defaultSwapFolder()).parent_path());
        EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
    }
    EXPECT_TRUE(StreamImage::initImageSystem(StreamImage::defaultSwapFolder()));
    fs::remove_all(base);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {
// Caps the address space below a 1.6 GB block and pins it: exits 0 when lockRow threw
// std::bad_alloc and left neither a pin nor a block behind.
void pinBeyondTheAddressSpace()
{
    SmallBlocks small(0, 1 << 30);
    StreamImage image(100000000, 2, PixelType::RgbaFloat);
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const rlim_t cap = rlim_t(pages * 4096 + (512ull << 20));
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    try {
        image.lockRow(1, false, 0);
    } catch (const std::bad_alloc&) {
        std::_Exit(image.pinCount(1) == 0 && image.residentBlocks() == 0 ? 0 : 2);
    }
    std::_Exit(1);
}
} // namespace

// A block that cannot be allocated throws out of lockRow and leaves no pin behind; in a child
// process, since the cap holds for the whole process.
TEST(StreamImageRowsDeathTest, AllocationFailureLeavesNoPin)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(pinBeyondTheAddressSpace(), testing::ExitedWithCode(0), "");
}
#endif

namespace {

// Rows of a photograph's kind: smooth gradients with a little noise, which a run-length code
// cannot pack and a general coder can.
std::vector<std::uint8_t> photoRow(const StreamImage& image, int y)
{
    std::vector<std::uint8_t> row(rowBytes(image));
    std::uint32_t state = std::uint32_t(y) * 2654435761u + 1;
    for (std::size_t i = 0; i < row.size(); ++i) {
        state = state * 1103515245u + 12345u;
        row[i] = std::uint8_t((i / 4 + std::size_t(y)) / 3 + ((state >> 16) & 3));
    }
    return row;
}

} // namespace

// Swap files on a file system kept in memory (a tmpfs) are memory the run holds: blocks go there as
// zstd frames, which pack a photograph's pixels well below the run-length code (which packed
// them not at all) and read back bit for bit, random pixels too (stored in the run-length code
// where a frame would not fit its slot). A damaged frame reads as the fill value, an I/O error.
TEST(StreamImageSwap, SwapFilesInMemoryAreCompressed)
{
    const fs::path base = fs::path("/dev/shm") / ("norv_swapzstd_" + std::to_string(getpid()));
    if (!fs::is_directory("/dev/shm") || !platform::isMemoryFileSystem("/dev/shm/"))
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    fs::remove_all(base);
    fs::create_directory(base);
    fs::permissions(base, fs::perms::owner_all);
    ASSERT_TRUE(StreamImage::initImageSystem(platform::fromPath(base / "swap/")));
    {
        SmallBlocks small(64 * 1024, 1 << 30);
        StreamImage photo(512, 256, PixelType::Rgba8);
        StreamImage noise(512, 64, PixelType::Rgba8);
        for (int y = 0; y < photo.height(); ++y) writeRow(photo, y, photoRow(photo, y));
        for (int y = 0; y < noise.height(); ++y) writeRow(noise, y, randomRow(noise, 11, y));
        const std::int64_t before = StreamImage::swapDiskBytes();
        ASSERT_TRUE(photo.flushToSwap());
        const std::int64_t photoBytes = StreamImage::swapDiskBytes() - before;
        EXPECT_LT(photoBytes, std::int64_t(512 * 256 * 4) / 2) << "the frames packed the photograph";
        ASSERT_TRUE(noise.flushToSwap());
        for (int y = 0; y < photo.height(); ++y) ASSERT_EQ(readRow(photo, y), photoRow(photo, y)) << "row " << y;
        for (int y = 0; y < noise.height(); ++y) ASSERT_EQ(readRow(noise, y), randomRow(noise, 11, y)) << "row " << y;
        EXPECT_FALSE(photo.ioError);
        EXPECT_FALSE(noise.ioError);

        StreamImage damaged(512, 64, PixelType::Rgba8, true, StreamImage::FillOpaqueWhite);
        for (int y = 0; y < damaged.height(); ++y) writeRow(damaged, y, photoRow(damaged, y));
        ASSERT_TRUE(damaged.flushToSwap());
        {
            std::fstream file(damaged.swapFileName(0), std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(file.is_open());
            file.seekp(40);
            const char junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
            file.write(junk, sizeof junk);
        }
        EXPECT_EQ(firstWord(damaged, 9, 3), 0x00FFFFFFu);
        EXPECT_TRUE(damaged.ioError);
    }
    EXPECT_TRUE(StreamImage::initImageSystem(StreamImage::defaultSwapFolder()));
    fs::remove_all(base);
}
