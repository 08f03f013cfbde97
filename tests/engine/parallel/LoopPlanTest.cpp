/*
 * Checks how a loop range is cut into tasks, without running any thread. One table gives
 * LoopPlan::make a range, a schedule and limits, reads the plan back task by task and compares it
 * with a literal list. A second table checks the chunk arithmetic behind such plans on its own, up
 * to the largest int.
 */
#include "engine/parallel/LoopPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using norv::LoopPlan;
using norv::LoopSchedule;
using norv::LoopTaskRange;

// Keeps the tasks in the order of k, and the comparison is element by element, so the tables fix
// the order of the tasks too.
std::vector<LoopTaskRange> tasksOf(const LoopPlan& plan)
{
    std::vector<LoopTaskRange> tasks;
    for (int k = 0; k < plan.taskCount(); ++k) tasks.push_back(plan.task(k));
    return tasks;
}

// Used for the failure message: the task {0, 10, 3} prints as [0,10)/3.
std::string describe(const std::vector<LoopTaskRange>& tasks)
{
    std::string text;
    for (const LoopTaskRange& t : tasks)
        text += "[" + std::to_string(t.begin) + "," + std::to_string(t.end) + ")/" +
                std::to_string(t.stride) + " ";
    return text;
}

// With 10 indices and 4 workers a chunk gets 10 / 4 = 2, and the last chunk runs from 6 to 10 to
// take the remainder. A given chunkSize rounds the other way: size 3 makes four chunks, the last
// with one index. Strides share the end and differ in the start, so {1, 10, 3} stands for 1, 4 and
// 7.
TEST(LoopPlan, SplitsTheRangeAsEachScheduleAndLimitAsks)
{
    struct Case
    {
        const char* name;
        int threads;
        int from;
        int to;
        LoopSchedule schedule;
        // In this and the next two fields 0 means not given.
        int maxTasks;
        int numChunks;
        int chunkSize;
        std::vector<LoopTaskRange> tasks;
    };
    // clang-format off
    const Case cases[] = {
        {"chunks default to one per worker, the last takes the remainder", 4, 0, 10, LoopSchedule::Chunks, 0,
         0, 0, {{0, 2, 1}, {2, 4, 1}, {4, 6, 1}, {6, 10, 1}}},
        {"numChunks given", 8, 0, 10, LoopSchedule::Chunks, 0, 4, 0, {{0, 2, 1}, {2, 4, 1}, {4, 6, 1}, {6, 10, 1}}},
        {"numChunks wins over chunkSize and maxTasks", 8, 0, 10, LoopSchedule::Chunks, 5, 2, 3,
         {{0, 5, 1}, {5, 10, 1}}},
        {"chunkSize 3 leaves a short last chunk", 8, 0, 10, LoopSchedule::Chunks, 0, 0, 3,
         {{0, 3, 1}, {3, 6, 1}, {6, 9, 1}, {9, 10, 1}}},
        {"chunkSize wins over maxTasks", 8, 0, 10, LoopSchedule::Chunks, 2, 0, 4, {{0, 4, 1}, {4, 8, 1}, {8, 10, 1}}},
        {"chunkSize above the count gives one chunk", 8, 0, 10, LoopSchedule::Chunks, 0, 0, 64, {{0, 10, 1}}},
        {"maxTasks gives the number of chunks", 8, 0, 10, LoopSchedule::Chunks, 3, 0, 0,
         {{0, 3, 1}, {3, 6, 1}, {6, 10, 1}}},
        {"fewer indices than workers: one index per chunk", 8, 0, 3, LoopSchedule::Chunks, 0, 0, 0,
         {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}},
        {"fewer indices than chunks asked for", 8, 0, 3, LoopSchedule::Chunks, 0, 5, 0,
         {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}},
        {"one index", 8, 7, 8, LoopSchedule::Chunks, 0, 0, 0, {{7, 8, 1}}},
        {"a negative numChunks counts as not given", 2, 0, 5, LoopSchedule::Chunks, 0, -3, 0, {{0, 2, 1}, {2, 5, 1}}},
        {"chunks of a shifted range", 4, -5, 5, LoopSchedule::Chunks, 0, 0, 0,
         {{-5, -3, 1}, {-3, -1, 1}, {-1, 1, 1}, {1, 5, 1}}},
        {"strides: one task per worker", 3, 0, 10, LoopSchedule::Strides, 0, 0, 0,
         {{0, 10, 3}, {1, 10, 3}, {2, 10, 3}}},
        {"strides: fewer indices than workers", 8, 0, 5, LoopSchedule::Strides, 0, 0, 0,
         {{0, 5, 5}, {1, 5, 5}, {2, 5, 5}, {3, 5, 5}, {4, 5, 5}}},
        {"strides capped by maxTasks", 8, 10, 20, LoopSchedule::Strides, 2, 0, 0, {{10, 20, 2}, {11, 20, 2}}},
        {"strides ignore numChunks and chunkSize", 2, 0, 4, LoopSchedule::Strides, 0, 3, 3, {{0, 4, 2}, {1, 4, 2}}},
        {"indices: one task each", 8, 3, 6, LoopSchedule::Indices, 0, 0, 0, {{3, 4, 1}, {4, 5, 1}, {5, 6, 1}}},
        {"indices become chunks under maxTasks", 8, 0, 10, LoopSchedule::Indices, 4, 0, 0,
         {{0, 2, 1}, {2, 4, 1}, {4, 6, 1}, {6, 10, 1}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The worker count comes last here but first in the table rows.
        const LoopPlan plan =
            LoopPlan::make(c.from, c.to, c.schedule, c.maxTasks, c.numChunks, c.chunkSize, c.threads);
        const std::vector<LoopTaskRange> tasks = tasksOf(plan);
        EXPECT_EQ(tasks, c.tasks) << describe(tasks);
    }
}

// The last row needs 2147483647 / 2 rounded up, which is 1073741824. Rounding up by adding
// chunkSize - 1 to the count in int would overflow there.
TEST(LoopPlan, ChunkLengthFixesTheNumberOfChunks)
{
    struct Case
    {
        int count, numChunks, chunkSize, maxTasks, threads;
        int length, chunks;
    };
    // clang-format off
    const Case cases[] = {
        {10, 4, 0, 0, 8, 2, 4},   {10, 0, 3, 0, 8, 3, 4}, {3, 0, 0, 0, 8, 1, 3},  {1, 0, 0, 0, 8, 1, 1},
        {10, 0, 0, 4, 8, 2, 4},   {64, 0, 0, 0, 8, 8, 8}, {7, 0, 7, 0, 8, 7, 1},  {2147483647, 0, 2147483647, 0, 1, 2147483647, 1},
        {2147483647, 0, 2, 0, 1, 2, 1073741824},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.count << " " << c.numChunks << " " << c.chunkSize << " " << c.maxTasks);
        // A copy, because chunkLength takes the wish and writes back the real number of chunks: 0
        // goes in and 4 comes out for 10 indices in chunks of 3.
        int numChunks = c.numChunks;
        EXPECT_EQ(LoopPlan::chunkLength(c.count, numChunks, c.chunkSize, c.maxTasks, c.threads), c.length);
        EXPECT_EQ(numChunks, c.chunks);
    }
}

} // namespace
