#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace {

std::int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(HeapRelease, FreedBlocksBetweenKeptOnesAreHandedBack)
{
    // 48 MB of heap blocks, every 32nd (and the last) kept: the heap cannot shrink from its top,
    // so what was freed stays resident until it is handed back.
    constexpr std::size_t block = 64 * 1024, count = 768;
    const std::int64_t before = residentBytes();
    std::vector<void*> blocks(count);
    for (void*& b : blocks) {
        b = std::malloc(block);
        ASSERT_NE(b, nullptr);
        std::memset(b, 1, block);
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (i % 32 != 0) {
            std::free(blocks[i]);
            blocks[i] = nullptr;
        }
    // The freed blocks are what the decision to hand memory back weighs: 40 MB are worth it.
    EXPECT_GE(platform::freeHeapBytes(), std::uint64_t(40) << 20);
    EXPECT_TRUE(platform::releaseFreeHeapMemoryWhenWorthIt());
    const std::int64_t after = residentBytes();
    for (void* b : blocks) std::free(b);
    EXPECT_LT(after - before, std::int64_t(16) << 20) << "kept: 24 blocks of 64 KiB";
}

} // namespace
