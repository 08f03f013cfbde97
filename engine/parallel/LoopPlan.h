#pragma once

namespace norv {

// How ThreadPool::parallelFor splits its range into tasks.
enum class LoopSchedule : int
{
    Chunks = 0,  // contiguous chunks, one task each
    Strides = 1, // t tasks; task k takes from + k, from + k + t, ...
    Indices = 2, // one task per index (few, large indices such as tiles); chunks when maxTasks > 0
};

bool isValidSchedule(LoopSchedule schedule);

// One task of a loop: indices begin, begin + stride, ... below end, in that order.
struct LoopTaskRange
{
    int begin = 0;
    int end = 0;
    int stride = 1;

    bool operator==(const LoopTaskRange&) const = default;
};

// The tasks a dispatched loop queues for [from, to) on a pool of threadCount workers. Plain
// arithmetic with no state; to > from and the schedule valid.
class LoopPlan
{
public:
    static LoopPlan make(int from, int to, LoopSchedule schedule, int maxTasks, int numChunks, int chunkSize,
                         int threadCount);

    // Chunk length for count >= 1 indices; fixes numChunks. A numChunks above 0 given by the
    // caller wins; else chunkSize above 0 gives ceil(count / chunkSize) chunks of that length
    // (the last one shorter); else maxTasks above 0, else threadCount gives the number of chunks.
    // With fewer indices than chunks every chunk has one index. The last chunk of a plan takes
    // the remainder.
    static int chunkLength(int count, int& numChunks, int chunkSize, int maxTasks, int threadCount);

    LoopSchedule schedule() const { return kind; }
    int taskCount() const { return tasks; }
    LoopTaskRange task(int k) const; // 0 <= k < taskCount()

private:
    LoopSchedule kind = LoopSchedule::Chunks;
    int from = 0;
    int to = 0;
    int tasks = 0;
    int length = 1; // chunk length, or stride of the stride tasks
};

} // namespace norv
