#include "engine/host/HostCallbacks.h"
#include "engine/project/StageClock.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <string>

namespace {

struct StageLine
{
    int fields = 0;
    double wall = 0, processor = 0, peak = 0, disk = 0, diskAtStart = 0;
    unsigned long long faults = 0;
};

// The last line the named stage logged, read field by field as the growth benchmark reads it.
StageLine lastStageLine(const std::string& name)
{
    const std::string log = norv::accumulatedLog();
    const std::string key = "stage " + name + ": ";
    const std::size_t at = log.rfind(key);
    StageLine line;
    if (at == std::string::npos) return line;
    line.fields = std::sscanf(log.c_str() + at + key.size(),
                              "%lf s wall, %lf s processor, %lf MB peak, %lf MB temporary disk (%lf MB at the start), "
                              "%llu page faults",
                              &line.wall, &line.processor, &line.peak, &line.disk, &line.diskAtStart, &line.faults);
    return line;
}

// The pages a stage was handed count for that stage alone: a stage that fills 16 MB of new
// small pages shows at least their number, the quiet stage after it only its own few.
TEST(StageClock, LogsThePagesItsStageWasHandedAfresh)
{
    constexpr std::size_t bytes = std::size_t(16) << 20;
    constexpr std::size_t page = 4096;
    {
        void* memory = platform::mapPages(bytes);
        ASSERT_NE(memory, nullptr);
        // Small pages, whatever the system's huge-page policy: one fault each.
        ::madvise(memory, bytes, MADV_NOHUGEPAGE);
        {
            norv::StageClock clock("filling");
            auto* bytesOf = static_cast<volatile char*>(memory);
            for (std::size_t offset = 0; offset < bytes; offset += page) bytesOf[offset] = 1;
        }
        platform::unmapPages(memory, bytes);
    }
    {
        norv::StageClock clock("idle");
    }
    const StageLine filling = lastStageLine("filling");
    const StageLine idle = lastStageLine("idle");
    ASSERT_EQ(filling.fields, 6);
    ASSERT_EQ(idle.fields, 6);
    EXPECT_GE(filling.faults, bytes / page);
    EXPECT_LT(idle.faults, bytes / page / 8);
    EXPECT_GE(filling.wall, 0.0);
    EXPECT_GT(filling.peak, 0.0);
}

} // namespace
