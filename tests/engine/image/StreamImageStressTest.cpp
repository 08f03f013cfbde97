#include "engine/image/StreamImage.h"

#include "engine/image/PixelTypes.h"
#include "engine/parallel/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace norv;
using namespace norv::QMRenderer;

namespace {

constexpr int threadCount = 8;
constexpr int imageCount = 20;
constexpr int imageWidth = 16;  // 64-byte rows
constexpr int imageHeight = 64; // four blocks of 16 rows

// Row contents are a function of (image, row, version); version 0 is the fill value (zeros).
void makeRow(int image, int row, std::uint32_t version, std::uint8_t* out)
{
    std::memset(out, 0, imageWidth * 4);
    if (version == 0) return;
    std::uint64_t state =
        (std::uint64_t(image) << 40) ^ (std::uint64_t(row) << 20) ^ version ^ 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < imageWidth * 4; i += 8) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        std::memcpy(out + i, &state, 8);
    }
    std::memcpy(out, &version, 4);
}

bool rowIs(int image, int row, std::uint32_t version, const std::uint8_t* pixels)
{
    std::uint8_t expected[imageWidth * 4];
    makeRow(image, row, version, expected);
    return std::memcmp(expected, pixels, sizeof(expected)) == 0;
}

} // namespace

// Eight threads pin rows of twenty images for reading and writing under a budget of four blocks,
// so nearly every pin loads a block and evicts another one, often while other threads pin rows
// of the same blocks. Every thread writes only its own rows (row % 8) and checks what it reads of
// them; rows of other threads it only pins. Not a single version may be lost.
TEST(StreamImageStress, ConcurrentPinsUnderATinyBudgetLoseNothing)
{
    StreamImage::setLayoutBlockBytes(1024);
    StreamImage::setMemoryBudget(4 * 1024);
    std::vector<std::unique_ptr<StreamImage>> images;
    for (int i = 0; i < imageCount; ++i)
        images.push_back(std::make_unique<StreamImage>(imageWidth, imageHeight, PixelType::Rgba8));
    ASSERT_EQ(images[0]->blockCount, 4u);

    // versions[t][i][row]: only thread t touches its slice.
    std::vector<std::vector<std::vector<std::uint32_t>>> versions(
        threadCount,
        std::vector<std::vector<std::uint32_t>>(imageCount, std::vector<std::uint32_t>(imageHeight, 0)));
    std::atomic<int> mismatches{0};

    auto worker = [&](int t) {
        // Half the threads get indices of their own; the others all share index 0 with the main
        // thread, as threads outside the pools do, and must not lose pins either.
        std::optional<EngineThreadRegistration> registration;
        if (t % 2 == 0) registration.emplace();
        const int index = currentWorkerIndex();
        std::uint32_t rng = 2463534242u + std::uint32_t(t) * 7919u;
        auto next = [&rng] {
            rng ^= rng << 13, rng ^= rng >> 17, rng ^= rng << 5;
            return rng;
        };
        for (int step = 0; step < 2500; ++step) {
            const int i = int(next() % imageCount);
            StreamImage& image = *images[std::size_t(i)];
            const int ownRow = int(next() % (imageHeight / threadCount)) * threadCount + t;
            const int otherRow = int(next() % imageHeight);
            const bool write = next() % 2 == 0;
            // Another thread's row of another image stays pinned across the own row's access.
            StreamImage& other = *images[std::size_t(next() % imageCount)];
            RowPin held(other, otherRow, true, index);
            RowPin own(image, ownRow, !write, index);
            std::uint32_t& version = versions[std::size_t(t)][std::size_t(i)][std::size_t(ownRow)];
            if (!rowIs(i, ownRow, version, own.data())) mismatches.fetch_add(1);
            if (write) makeRow(i, ownRow, ++version, own.data());
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) threads.emplace_back(worker, t);
    for (std::thread& th : threads) th.join();

    EXPECT_EQ(mismatches.load(), 0);
    for (int i = 0; i < imageCount; ++i) {
        StreamImage& image = *images[std::size_t(i)];
        EXPECT_FALSE(image.ioError);
        for (int y = 0; y < imageHeight; ++y) {
            EXPECT_EQ(image.pinCount(image.blockCount ? y / image.rowsPerBlock : 0), 0);
            RowPin pin(image, y, true, 0);
            EXPECT_TRUE(rowIs(i, y, versions[std::size_t(y % threadCount)][std::size_t(i)][std::size_t(y)],
                              pin.data()))
                << "image " << i << " row " << y;
        }
    }
    images.clear();
    EXPECT_EQ(StreamImage::residentBytes(), 0);
    StreamImage::setLayoutBlockBytes(0);
    StreamImage::updateMemoryBudget();
}

// The race the pin protocol exists for: readers pin rows of one block again and again while
// other threads load blocks under a budget of one block, so every load tries to release the
// readers' block just as they pin it. A block freed under a reader shows as a wrong row (or as
// a use after free under AddressSanitizer).
TEST(StreamImageStress, EvictionNeverFreesABlockAsItIsPinned)
{
    StreamImage::setLayoutBlockBytes(1024);
    StreamImage::setMemoryBudget(1024);
    StreamImage target(imageWidth, imageHeight, PixelType::Rgba8);
    for (int y = 0; y < 16; ++y) {
        RowPin row(target, y, false, 0);
        makeRow(0, y, 1, row.data());
    }
    StreamImage churn(imageWidth, imageHeight * 4, PixelType::Rgba8);
    std::atomic<int> mismatches{0};
    std::atomic<bool> stop{false};

    auto reader = [&](int t) {
        EngineThreadRegistration registration;
        const int index = currentWorkerIndex();
        for (int step = 0; step < 20000; ++step) {
            const int y = (step + t) % 16;
            RowPin row(target, y, true, index);
            if (!rowIs(0, y, 1, row.data())) mismatches.fetch_add(1);
        }
    };
    auto loader = [&](int t) {
        EngineThreadRegistration registration;
        const int index = currentWorkerIndex();
        for (int step = 0; !stop.load(); ++step) {
            RowPin row(churn, (step * 16 + t * 7) % churn.height(), false, index);
            row.data()[0] = std::uint8_t(step);
        }
    };
    std::vector<std::thread> loaders, readers;
    for (int t = 0; t < 2; ++t) loaders.emplace_back(loader, t);
    for (int t = 0; t < 2; ++t) readers.emplace_back(reader, t);
    for (std::thread& th : readers) th.join();
    stop = true;
    for (std::thread& th : loaders) th.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_FALSE(target.ioError);
    EXPECT_EQ(target.pinCount(0), 0);
    StreamImage::setLayoutBlockBytes(0);
    StreamImage::updateMemoryBudget();
}
