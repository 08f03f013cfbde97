#include "platform/cpu.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

TEST(CpuFeatures, X86_64BaselineIsPresentAndVexNeedsItsPrerequisites)
{
    const platform::CpuFeatures& f = platform::cpuFeatures();
    EXPECT_TRUE(f.sse);
    EXPECT_TRUE(f.sse2); // every x86-64 processor has SSE2
    // The sampler variants assume FMA machines also have SSE4.1.
    if (f.fma) {
        EXPECT_TRUE(f.sse41);
    }
    EXPECT_EQ(&f, &platform::cpuFeatures()); // read once
}

TEST(MemoryStatus, ReportsPlausibleFigures)
{
    const platform::MemoryStatus m = platform::memoryStatus();
    EXPECT_GT(m.totalBytes, 0u);
    EXPECT_LE(m.availableBytes, m.totalBytes);
    EXPECT_GE(platform::processorCount(), 1);
}

// Sizes around the huge page: the mapping starts aligned, reads as zeros to its last byte, is
// writable and freed whole.
TEST(MappedPages, LargePagesAreAlignedZeroedAndWritable)
{
    for (std::size_t bytes : {std::size_t(4096), std::size_t(2) << 20, (std::size_t(5) << 20) + 12345}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<std::uint8_t*>(platform::mapLargePages(bytes));
        ASSERT_NE(p, nullptr);
        if (bytes >= (std::size_t(2) << 20)) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (std::uintptr_t(2) << 20), 0u);
        }
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[bytes / 2], 0);
        EXPECT_EQ(p[bytes - 1], 0);
        std::memset(p, 0x5A, bytes);
        EXPECT_EQ(p[0], 0x5A);
        EXPECT_EQ(p[bytes - 1], 0x5A);
        platform::unmapPages(p, bytes);
    }
}

// A hint on part of a heap buffer keeps its contents and leaves it usable.
TEST(MappedPages, LargePageAdviceKeepsHeapContents)
{
    const std::size_t bytes = (std::size_t(6) << 20) + 99;
    auto* p = static_cast<std::uint8_t*>(std::malloc(bytes));
    ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < bytes; i += 4096) p[i] = std::uint8_t(i / 4096);
    platform::adviseLargePages(p, bytes);
    platform::adviseLargePages(p + 1, 100); // less than a huge page: nothing
    for (std::size_t i = 0; i < bytes; i += 4096) ASSERT_EQ(p[i], std::uint8_t(i / 4096));
    std::free(p);
}

} // namespace
