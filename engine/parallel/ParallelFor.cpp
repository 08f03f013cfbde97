#include "engine/parallel/ThreadPool.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace norv {

// What the tasks of one dispatched loop share: how the range is split, the body, and the first
// failure, which also stops the tasks from starting further indices. It lives on the stack of
// the loop's caller, which returns only when no task of the pool is pending.
struct ThreadPool::LoopState
{
    LoopPlan plan;
    LoopBody body;
    ThreadPool& pool;
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr first; // guarded by mutex

    LoopState(const LoopPlan& plan, LoopBody body, ThreadPool& pool) : plan(plan), body(body), pool(pool) {}

    void fail(std::exception_ptr e)
    {
        std::lock_guard lock(mutex);
        if (!first) first = std::move(e);
        failed = true;
    }

    std::exception_ptr firstFailure()
    {
        std::lock_guard lock(mutex);
        return first;
    }
};

// One queued piece of a loop; small and trivially copyable, so a queued task allocates nothing.
struct ThreadPool::LoopTask
{
    LoopState* loop;
    int k; // index of the task in the loop's plan

    void operator()() const
    {
        const LoopTaskRange range = loop->plan.task(k);
        try {
            for (std::int64_t i = range.begin; i < range.end; i += range.stride) {
                if (loop->failed.load(std::memory_order_relaxed)) return;
                loop->body(static_cast<int>(i));
                loop->pool.tickProgress();
            }
        } catch (...) {
            loop->fail(std::current_exception());
        }
    }
};

void ThreadPool::enqueueLoopTasks(LoopState& loop)
{
    const int tasks = loop.plan.taskCount();
    {
        std::lock_guard lock(queueMutex);
        for (int k = 0; k < tasks; ++k) {
            taskQueue.push_back(LoopTask{&loop, k});
            ++pending;
        }
    }
    if (tasks >= threadCount()) {
        workAvailable.notify_all();
    } else {
        for (int k = 0; k < tasks; ++k) workAvailable.notify_one();
    }
}

bool ThreadPool::runsInline(int maxTasks)
{
    // A worker of this pool that waited for its own pool would wait for its own task, and a
    // pool without workers would never run the tasks.
    if (maxTasks == 1 || callerIsWorker() || !running.load()) return true;
    return !tryClaim();
}

bool ThreadPool::tryHandOver()
{
    if (loopActive.load() || ownerWaiting.load() || pending.load() > 0 || !running.load())
        return false; // the common case of a busy pool, without the lock
    return tryClaim();
}

bool ThreadPool::tryClaim()
{
    // Entry and hand-over claim the pool under one mutex, so two loops never both see it free.
    std::lock_guard lock(startMutex);
    if (loopActive.load() || ownerWaiting.load() || pending.load() > 0) return false;
    loopActive = true;
    return true;
}

void ThreadPool::runLoop(ThreadPool& pool, int from, int to, LoopBody body, LoopSchedule schedule,
                         ProgressFn progress, int maxTasks, int numChunks, int chunkSize)
{
    if (!isValidSchedule(schedule)) throw std::invalid_argument("parallelFor: unknown loop schedule");
    if (to <= from) return;
    if (std::int64_t{to} - from > INT_MAX)
        throw std::length_error("parallelFor: range longer than INT_MAX indices");

    if (pool.runsInline(maxTasks)) {
        const bool mayHandOver = maxTasks != 1 && !pool.callerIsWorker();
        const double count = static_cast<double>(to - from);
        int i = from;
        for (; i < to; ++i) {
            if (progress && progressThreadFlag && !pool.progressInstalled.load())
                progress(static_cast<double>(i - from + 1) / count);
            body(i);
            if (mayHandOver && to - i > 2 && pool.tryHandOver()) break;
        }
        if (i >= to) return;
        from = i + 1;
    }
    dispatchLoop(pool, from, to, body, schedule, progress, maxTasks, numChunks, chunkSize);
}

void ThreadPool::dispatchLoop(ThreadPool& pool, int from, int to, LoopBody body, LoopSchedule schedule,
                              const ProgressFn& progress, int maxTasks, int numChunks, int chunkSize)
{
    LoopState loop(LoopPlan::make(from, to, schedule, maxTasks, numChunks, chunkSize, pool.threadCount()),
                   body, pool);
    // Only the progress thread reports, and a loop it does not own must not show; a loop
    // started elsewhere installs nothing, so its ticks cost nothing either.
    const bool reports = progressThreadFlag && progress;
    struct Release
    {
        ThreadPool& pool;
        bool reports;
        ~Release()
        {
            if (reports) pool.setProgressLocked(nullptr, 0);
            pool.loopActive = false;
        }
    } release{pool, reports};

    try {
        if (reports) {
            pool.setProgressLocked(
                [&loop, &progress](double fraction) {
                    if (loop.failed.load()) return;
                    try {
                        progress(fraction);
                    } catch (...) {
                        loop.fail(std::current_exception());
                    }
                },
                to - from);
        }
        pool.enqueueLoopTasks(loop);
    } catch (...) {
        loop.fail(std::current_exception()); // the tasks already queued still run (or skip)
    }
    pool.waitAll();
    if (std::exception_ptr failure = loop.firstFailure()) std::rethrow_exception(failure);
}

} // namespace norv
