/*
 * Splits an index range into tasks by arithmetic alone. LoopPlan::make settles the number of tasks
 * and one shared length, and task derives any single range from them on demand, so tasks can be
 * asked for in any order. Together the ranges cover every index exactly once.
 */
#include "engine/parallel/LoopPlan.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace norv {

bool isValidSchedule(LoopSchedule schedule)
{
    return schedule == LoopSchedule::Chunks || schedule == LoopSchedule::Strides ||
           schedule == LoopSchedule::Indices;
}

int LoopPlan::chunkLength(int count, int& numChunks, int chunkSize, int maxTasks, int threadCount)
{
    assert(count >= 1);
    if (numChunks <= 0) {
        if (chunkSize > 0) {
            // Summed in 64 bits because count + chunkSize can pass INT_MAX; 10 indices at
            // chunkSize 4 give 3 chunks.
            numChunks = static_cast<int>((std::int64_t{count} + chunkSize - 1) / chunkSize);
            return chunkSize;
        }
        numChunks = maxTasks > 0 ? maxTasks : std::max(threadCount, 1);
    }
    int length = count / numChunks;
    if (length == 0) {
        length = 1;
        numChunks = count;
    }
    return length;
}

LoopPlan LoopPlan::make(int from, int to, LoopSchedule schedule, int maxTasks, int numChunks, int chunkSize,
                        int threadCount)
{
    assert(to > from && isValidSchedule(schedule));
    LoopPlan plan;
    plan.from = from;
    plan.to = to;
    const int count = to - from;
    // Must come before kind is stored, since task picks its formula by kind.
    if (schedule == LoopSchedule::Indices && maxTasks > 0) schedule = LoopSchedule::Chunks;
    plan.kind = schedule;
    switch (schedule) {
    case LoopSchedule::Chunks:
        plan.length = chunkLength(count, numChunks, chunkSize, maxTasks, threadCount);
        plan.tasks = numChunks;
        break;
    case LoopSchedule::Strides:
        // The cap at count leaves no stride task empty; 10 indices on 4 threads give task 1 the
        // offsets 1, 5 and 9.
        plan.length = std::min(count, std::max(threadCount, 1));
        if (maxTasks > 0) plan.length = std::min(plan.length, maxTasks);
        plan.tasks = plan.length;
        break;
    case LoopSchedule::Indices:
        plan.tasks = count;
        break;
    }
    return plan;
}

LoopTaskRange LoopPlan::task(int k) const
{
    assert(k >= 0 && k < tasks);
    switch (kind) {
    case LoopSchedule::Chunks: {
        const std::int64_t begin = from + std::int64_t{k} * length;
        // Ending the last chunk at to picks up the division's remainder: 10 indices in 4 chunks
        // run 2, 2, 2, 4.
        const int end = k == tasks - 1 ? to : static_cast<int>(begin + length);
        return {static_cast<int>(begin), end, 1};
    }
    case LoopSchedule::Strides:
        return {from + k, to, length};
    case LoopSchedule::Indices:
        return {from + k, from + k + 1, 1};
    }
    return {};
}

} // namespace norv
