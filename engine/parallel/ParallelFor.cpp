#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace norv {

namespace {
constexpr auto callerSpin = std::chrono::microseconds(100);
} // namespace

// What the threads of one dispatched loop share: how the range is split, the next task to hand
// out, the body, and the first failure, which also stops the threads from starting further
// indices. It lives on the stack of the loop's caller, which returns only when no task of the
// pool is pending.
struct ThreadPool::LoopState
{
    LoopPlan plan;
    LoopBody body;
    ThreadPool& pool;
    std::atomic<int> next{0};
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

    // Runs tasks until none is left or the loop failed. Tasks are handed out one at a time in
    // order, without a lock: a task may wait for a later one, as long as fewer tasks wait than
    // the loop has threads, exactly as when each was queued.
    void drain()
    {
        ThreadPool* ticking = pool.progressInstalled.load() ? &pool : nullptr;
        const int tasks = plan.taskCount();
        try {
            while (!failed.load(std::memory_order_relaxed)) {
                const int k = next.fetch_add(1, std::memory_order_relaxed);
                if (k >= tasks) return;
                body.runRange(body.object, plan.task(k), failed, ticking);
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }
};

// One queued helper of a loop; small and trivially copyable, so a queued task allocates nothing.
struct ThreadPool::LoopTask
{
    LoopState* loop;

    void operator()() const { loop->drain(); }
};

void ThreadPool::enqueueLoopTasks(LoopState& loop, int helpers)
{
    if (helpers <= 0) return;
    {
        std::lock_guard lock(queueMutex);
        for (int k = 0; k < helpers; ++k) {
            taskQueue.push_back(LoopTask{&loop});
            ++pending;
            ++queued;
        }
    }
    if (helpers >= threadCount()) {
        workAvailable.notify_all();
    } else {
        for (int k = 0; k < helpers; ++k) workAvailable.notify_one();
    }
}

void ThreadPool::retractLoopTasks(LoopState& loop)
{
    int dropped = 0;
    {
        std::lock_guard lock(queueMutex);
        for (auto it = taskQueue.begin(); it != taskQueue.end();) {
            const LoopTask* helper = it->target<LoopTask>();
            if (helper && helper->loop == &loop) {
                it = taskQueue.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        queued -= dropped;
        pending -= dropped;
    }
    if (dropped > 0 && pending.load() == 0) notifyIdle(); // as discardQueued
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

    // The caller takes the place of one worker, unless it must report progress while the loop
    // runs, one of the workers has its worker index (a worker of a pool that shares the
    // indices, whose per-worker scratch the two would then share), or the pool has a single
    // worker, whose loops run on it alone. As many threads run tasks as the pool has workers.
    const bool joins = !reports && pool.threadCount() >= 2 && !pool.sharesWorkerIndex(currentWorkerIndex());
    const int helpers = std::min(loop.plan.taskCount(), pool.threadCount()) - (joins ? 1 : 0);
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
        pool.enqueueLoopTasks(loop, helpers);
    } catch (...) {
        loop.fail(std::current_exception()); // the helpers already queued still run (or skip)
    }
    if (joins) {
        loop.drain();
        // Every task is handed out: helpers no worker has taken yet would only delay the end.
        pool.retractLoopTasks(loop);
        // The helpers finish their last tasks about now: wait for them awake before sleeping.
        const auto until = std::chrono::steady_clock::now() + callerSpin;
        for (int n = 1; pool.pending.load() != 0; ++n) {
            detail::cpuRelax();
            if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
        }
        if (pool.pending.load() != 0) pool.waitAll();
    } else {
        pool.waitAll();
    }
    if (std::exception_ptr failure = loop.firstFailure()) std::rethrow_exception(failure);
}

} // namespace norv
