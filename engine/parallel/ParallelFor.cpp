#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace norv {

namespace {
// The caller waits awake for the workers' last tasks about as long as a worker spins.
constexpr auto callerSpin = std::chrono::microseconds(20);
} // namespace

// What the threads of one dispatched loop share: how the range is split, the next task to hand
// out, the body, and the first failure, which also stops the threads from starting further
// indices. It lives on the stack of the loop's caller, which returns only when every thread has
// left the loop.
struct ThreadPool::LoopState
{
    LoopPlan plan;
    LoopBody body;
    ThreadPool& pool;
    int threads; // how many threads may run tasks at once
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::exception_ptr first; // guarded by mutex

    LoopState(const LoopPlan& plan, LoopBody body, ThreadPool& pool, int threads)
        : plan(plan), body(body), pool(pool), threads(threads)
    {
    }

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

    // The next share of consecutive tasks [k, k + n), in order and without a lock: a quarter of
    // an even split of those left, at least one, so a loop of many small tasks costs a few dozen
    // atomic operations and its last tasks still spread over the threads.
    bool take(int& k, int& n)
    {
        const int tasks = plan.taskCount();
        int first = next.load(std::memory_order_relaxed);
        for (;;) {
            const int left = tasks - first;
            if (left <= 0) return false;
            const int share = std::max(1, left / (4 * threads));
            if (next.compare_exchange_weak(first, first + share, std::memory_order_relaxed)) {
                k = first;
                n = share;
                return true;
            }
        }
    }

    // Runs shares until none is left or the loop failed.
    void drain()
    {
        ThreadPool* ticking = pool.progressInstalled.load() ? &pool : nullptr;
        try {
            int k = 0, n = 0;
            while (!failed.load(std::memory_order_relaxed) && take(k, n))
                for (const int end = k + n; k < end && !failed.load(std::memory_order_relaxed); ++k)
                    body.runRange(body.object, plan.task(k), failed, ticking);
        } catch (...) {
            fail(std::current_exception());
        }
    }
};

void ThreadPool::publishLoop(LoopState& loop, int limit, bool callerJoins)
{
    assert(limit >= 1 && static_cast<std::uint64_t>(limit) <= joinedMask);
    currentLoop.store(&loop, std::memory_order_relaxed);
    ++pending; // released by the last thread to leave
    const std::uint64_t generation = (loopWord.load(std::memory_order_relaxed) >> generationShift) + 1;
    loopWord.store((generation << generationShift) | (static_cast<std::uint64_t>(limit) << limitShift) |
                   (callerJoins ? 1 : 0));
    const int wanted = limit - (callerJoins ? 1 : 0);
    const int asleep = sleepers.load();
    if (wanted <= 0 || asleep == 0) return;
    // A worker counts itself asleep under queueMutex before it tests for a loop: passing through
    // the mutex orders this wake-up after that test.
    {
        std::lock_guard lock(queueMutex);
    }
    if (wanted >= asleep) {
        workAvailable.notify_all();
    } else {
        for (int k = 0; k < wanted; ++k) workAvailable.notify_one();
    }
}

bool ThreadPool::joinLoop(std::uint64_t& seenGeneration)
{
    std::uint64_t word = loopWord.load(std::memory_order_acquire);
    do {
        if (!isJoinable(word, seenGeneration)) return false;
    } while (!loopWord.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                              std::memory_order_acquire));
    seenGeneration = word >> generationShift;
    currentLoop.load(std::memory_order_relaxed)->drain();
    leaveLoop();
    return true;
}

void ThreadPool::leaveLoop()
{
    // A thread leaves only once no task is left to take (or the loop failed), so the last one
    // out ends the loop; the loop state is not touched after that.
    std::uint64_t word = loopWord.load(std::memory_order_relaxed);
    std::uint64_t left = 0;
    do {
        left = (word & joinedMask) == 1 ? (word - 1) | closedBit : word - 1;
    } while (!loopWord.compare_exchange_weak(word, left, std::memory_order_acq_rel, std::memory_order_relaxed));
    if (!(left & closedBit)) return;
    if (--pending != 0) return;
    // As in workerMain: an owner waiter tests pending under queueMutex.
    if (ownerWaiting.load()) {
        std::lock_guard lock(queueMutex);
    }
    notifyIdle();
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
    const LoopPlan plan = LoopPlan::make(from, to, schedule, maxTasks, numChunks, chunkSize, pool.threadCount());
    // As many threads run tasks as the pool has workers.
    const int threads = std::min(plan.taskCount(), pool.threadCount());
    LoopState loop(plan, body, pool, threads);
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
    // The caller takes the place of one worker, unless it must report progress while the loop
    // runs, one of the workers has its worker index (a worker of a pool that shares the
    // indices, whose per-worker scratch the two would then share), or the pool has a single
    // worker, whose loops run on it alone.
    const bool joins = !reports && pool.threadCount() >= 2 && !pool.sharesWorkerIndex(currentWorkerIndex());
    pool.publishLoop(loop, threads, joins);
    if (joins) {
        loop.drain();
        pool.leaveLoop();
        // The others finish their last tasks about now: wait for them awake before sleeping.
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
