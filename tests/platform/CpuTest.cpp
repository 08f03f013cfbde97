#include "platform/cpu.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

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

} // namespace
