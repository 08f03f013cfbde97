#pragma once

#include "engine/parallel/LoopPlan.h"
#include "engine/parallel/Stopwatch.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace norv {

// Progress of a loop: the fraction done, normally 0 to 1. May be empty. Called only on the
// progress thread (the thread that started the pools, the user-interface thread), and never
// while a pool lock is held, so it may process events that wait on a pool or start loops.
using ProgressFn = std::function<void(double)>;

// Per-thread identity besides workerIndex (WorkerIndexRegistry.h). poolSlotIndex is the
// thread's slot in its own pool (0 to threadCount - 1; 0 for threads no pool created) and picks
// its progress tick counter; per-worker scratch is indexed by workerIndex, not by it.
// progressThreadFlag marks the one thread allowed to call progress functions.
extern thread_local constinit int poolSlotIndex;
extern thread_local constinit bool progressThreadFlag;

namespace detail {
// One step of a spin-wait: tells the processor the thread is waiting.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
} // namespace detail

// A set of worker threads taking tasks from one first-in first-out queue. The program has four
// (poolMain, poolNested, poolRender, poolSpare), started once by engineStartup and stopped by
// engineShutdown; a pool is never started twice. Any thread may enqueue, wait or run a loop.
//
// A dispatched loop does not go through the queue: the pool publishes it in loopWord, and the
// caller and idle workers join it there and take its tasks from an atomic counter (see
// parallelFor). Idle workers look for work for a moment before they sleep.
//
// Locks: queueMutex guards the queue (workers wait on workAvailable with it, the owner waiter on
// ownerDone); nestedWaitMutex is held by nested waiters; startMutex guards the start countdown
// and every claim of the pool by a loop (its entry decision and an inline loop's hand-over);
// progressMutex guards the progress function, total and counters; relayMutex the host progress
// relay's writes; the registry's mutex start, stop and worker registration. No two are held
// at once except the registry's mutex before queueMutex in stop, and no callback (task, loop
// body, progress function) runs under any of them.
class ThreadPool
{
public:
    using Task = std::function<void()>;

    ThreadPool(); // numbered by the program's workerIndexRegistry
    explicit ThreadPool(WorkerIndexRegistry& registry);
    ~ThreadPool(); // stops the pool if it still runs; queued tasks are dropped unrun

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Creates n >= 1 workers and returns when all have registered. While the registry numbers
    // sequentially the workers take worker indices from max(workerIndexCount, indexFloor + 1)
    // on (indexFloor below the count restarts the numbering at indexFloor + 1); after the
    // reserve is set aside they take free reserved indices (std::system_error when too few are
    // left). The calling thread becomes the progress thread with poolSlotIndex 0. No effect on
    // a running pool; std::logic_error on a pool that was stopped; std::system_error when a
    // thread cannot be created.
    void start(int n, int indexFloor);
    // Ends and joins every worker after its current task. Tasks still queued never run. Call
    // only when no loop or waiter uses the pool.
    void stop();

    int threadCount() const { return threads.load(); }  // 1 before start
    // Enqueued tasks not yet finished, plus one while a dispatched loop has tasks running.
    int pendingTasks() const { return pending.load(); }
    int slotCount() const { return slots.load(); }      // workers registered so far
    bool isRunning() const { return running.load(); }
    bool isLoopActive() const { return loopActive.load(); }
    bool isOwnerWaiting() const { return ownerWaiting.load(); }
    bool hasProgressFunction() const { return progressInstalled.load(); }
    WorkerIndexRegistry& indexRegistry() const { return registry; }

    // Queues one task. A task that throws does not stop the pool: the first such exception is
    // kept for takeTaskFailure (tasks should handle their own failures; parallelFor does).
    void enqueue(Task task);
    // Drops every queued task that has not started; running tasks go on.
    void discardQueued();
    // Returns when no task is pending, including dispatched loops and other jobs. The first
    // thread to wait is the owner waiter: on the progress thread it reports the installed
    // progress at least every 50 ms. Threads that wait while an owner waits never report.
    // Never call it from a task of the same pool, nor with tasks pending on a pool that is not
    // running (std::logic_error: it could never return).
    void waitAll();
    // The first exception that escaped an enqueued task since the last call, or null.
    std::exception_ptr takeTaskFailure();

    // Installs a loop's progress function and total number of ticks and clears the tick
    // counters; an empty fn and total 0 remove it.
    void setProgressLocked(ProgressFn fn, int total);
    // Counts one finished index for the calling worker when a progress function is installed.
    void tickProgress();
    // On the progress thread, calls the installed progress function with ticks / total.
    void reportProgress();
    // The host progress relay: a long call inside a dispatched loop publishes its own progress
    // (value of maximum, same unit) in place of the ticks and wakes the owner at most every
    // 33 ms so it reports at once. Returns false when no loop is active on the pool; the caller
    // then reports itself (on the progress thread only).
    bool relayProgress(int value, int maximum);

    static bool isProgressThread() { return progressThreadFlag; }

    // Chunk length of a loop of count >= 1 indices on this pool; fixes numChunks (see
    // LoopPlan::chunkLength).
    int chunkSize(int count, int& numChunks, int chunkSize, int maxTasks) const;

    // Runs body(i) once for every i in [from, to) and returns when all are done. The body is
    // called concurrently on several threads and is never copied; it finds its thread's entry
    // of per-worker scratch through currentWorkerIndex(). A pool that is busy (a loop holds it,
    // an owner waits, tasks are pending, the caller is one of its own workers, or the pool is
    // not running) or maxTasks 1
    // makes the calling thread run the indices itself, in order; it hands the rest to the pool
    // as soon as the pool is free and at least two indices remain. Otherwise the range is
    // split by schedule (LoopPlan) into tasks that as many threads as the pool has workers take
    // in order, the caller in place of one worker unless it reports progress, shares its worker
    // index with a worker or the pool has one worker; each task runs whole on one thread, its
    // indices in order. A thread takes several consecutive tasks at once while many are left, so
    // a task may wait for an earlier task, never for a later one. Only the progress thread reports:
    // inline, (i - from + 1) / (to - from) before each index unless the pool shows a loop's
    // progress already; dispatched, the finished fraction at least every 50 ms, afresh from 0
    // for the part handed over. Loops started on other threads report nothing.
    //
    // maxTasks: 1 runs everything on the calling thread; above 0 caps the stride tasks, turns
    // Indices into Chunks and gives the number of chunks when numChunks and chunkSize are not
    // given. numChunks, chunkSize: for Chunks, 0 = not given.
    //
    // When the body (or the progress function) throws, the indices not yet started are
    // skipped (a thread without progress ticks notices within stopBlock indices of its task),
    // the running ones finish, and the first exception is rethrown here with the pool released
    // and usable. std::invalid_argument for a schedule outside LoopSchedule.
    template <class Body>
    static void parallelFor(ThreadPool& pool, int from, int to, Body& body, LoopSchedule schedule,
                            ProgressFn progress = {}, int maxTasks = 0, int numChunks = 0, int chunkSize = 0)
    {
        runLoop(pool, from, to, LoopBody::of(body), schedule, std::move(progress), maxTasks, numChunks,
                chunkSize);
    }

    // The same for a temporary body (a lambda written at the call).
    template <class Body>
    requires(!std::is_lvalue_reference_v<Body>) static void parallelFor(ThreadPool& pool, int from, int to,
                                                                        Body&& body, LoopSchedule schedule,
                                                                        ProgressFn progress = {},
                                                                        int maxTasks = 0, int numChunks = 0,
                                                                        int chunkSize = 0)
    {
        runLoop(pool, from, to, LoopBody::of(body), schedule, std::move(progress), maxTasks, numChunks,
                chunkSize);
    }

private:
    // A loop body by reference, without its type, so the loop machinery is compiled once. The
    // range runner is compiled with the body, so a dispatched task calls through no pointer per
    // index. It ticks progress on ticking when given and then tests stop before every index;
    // without ticks it tests stop before every stopBlock indices, so that a small body costs
    // what a plain loop costs (a test per index doubles the time of an empty one).
    static constexpr int stopBlock = 16;
    struct LoopBody
    {
        void* object;
        void (*call)(void*, int);
        void (*runRange)(void*, LoopTaskRange, const std::atomic<bool>& stop, ThreadPool* ticking);

        template <class Body> static LoopBody of(Body& body)
        {
            using Plain = std::remove_reference_t<Body>;
            return {const_cast<void*>(static_cast<const void*>(std::addressof(body))),
                    [](void* p, int i) { (*static_cast<Plain*>(p))(i); },
                    [](void* p, LoopTaskRange range, const std::atomic<bool>& stop, ThreadPool* ticking) {
                        Plain& run = *static_cast<Plain*>(p);
                        if (ticking) {
                            for (std::int64_t i = range.begin; i < range.end; i += range.stride) {
                                if (stop.load(std::memory_order_relaxed)) return;
                                run(static_cast<int>(i));
                                ticking->tickProgress();
                            }
                            return;
                        }
                        const std::int64_t step = range.stride;
                        for (std::int64_t i = range.begin; i < range.end;) {
                            if (stop.load(std::memory_order_relaxed)) return;
                            const std::int64_t blockEnd =
                                std::min<std::int64_t>(range.end, i + step * stopBlock);
                            for (; i < blockEnd; i += step) run(static_cast<int>(i));
                        }
                    }};
        }
        void operator()(int i) const { call(object, i); }
    };
    struct LoopState;
    struct LoopTask;
    struct alignas(64) TickCounter
    {
        std::atomic<std::int32_t> value{0};
    };

    static void runLoop(ThreadPool& pool, int from, int to, LoopBody body, LoopSchedule schedule,
                        ProgressFn progress, int maxTasks, int numChunks, int chunkSize);
    static void dispatchLoop(ThreadPool& pool, int from, int to, LoopBody body, LoopSchedule schedule,
                             const ProgressFn& progress, int maxTasks, int numChunks, int chunkSize);
    // loopWord: bits 0-15 the threads inside the loop, 16-31 how many may be, bit 32 closed, the
    // rest the loop's generation, so a worker joins a loop once and never one that has ended.
    static constexpr std::uint64_t joinedMask = 0xffff;
    static constexpr int limitShift = 16;
    static constexpr std::uint64_t closedBit = std::uint64_t{1} << 32;
    static constexpr int generationShift = 33;
    static constexpr std::uint64_t noGeneration = ~std::uint64_t{0};
    static bool isJoinable(std::uint64_t word, std::uint64_t seenGeneration)
    {
        return !(word & closedBit) && (word & joinedMask) < ((word >> limitShift) & joinedMask) &&
               (word >> generationShift) != seenGeneration;
    }
    // Opens loop for at most limit threads, the caller already inside when callerJoins, and wakes
    // sleeping workers for the rest.
    void publishLoop(LoopState& loop, int limit, bool callerJoins);
    // A worker's share of the published loop when it may join; false when it may not.
    bool joinLoop(std::uint64_t& seenGeneration);
    // The last thread to leave closes the loop and releases its pending count.
    void leaveLoop();
    bool sharesWorkerIndex(int index) const; // one of the workers has this worker index
    // Spins until work shows up (true only for a joinable loop) or a moment has passed (false).
    bool spinWhileNoWork(std::uint64_t seenGeneration) const;
    bool runsInline(int maxTasks);
    bool tryHandOver();
    bool tryClaim(); // marks the pool as held by a loop when it is free
    void workerMain();
    bool callerIsWorker() const; // the calling thread is one of this pool's workers
    void runTask(Task& task);
    void notifyIdle();
    void setProgress(ProgressFn& fn, int total); // swaps fn in; caller holds progressMutex

    WorkerIndexRegistry& registry;

    ProgressFn progressFn; // guarded by progressMutex
    std::mutex relayMutex;
    std::unique_ptr<TickCounter[]> progressCounters; // threadCount + 1; guarded by progressMutex
    int counterCount = 0;                            // guarded by progressMutex
    std::atomic<std::int32_t> progressTotal{0};
    Stopwatch relayClock;
    double lastRelayWakeMs = -1.0; // negative: no wake-up yet; guarded by relayMutex
    std::atomic<int> slots{0};
    std::deque<Task> taskQueue;       // guarded by queueMutex
    std::atomic<int> queued{0};       // taskQueue.size(), for workers that spin without the lock
    static constexpr int indexMaskWords = 4;
    std::atomic<std::uint64_t> workerIndexMask[indexMaskWords] = {}; // worker indices of the workers
    std::vector<std::thread> workers; // guarded by the registry's mutex
    std::vector<int> borrowedIndices; // reserved worker indices of the workers; likewise
    bool wasStarted = false;          // likewise
    std::atomic<int> threads{1};
    std::atomic<int> pending{0};
    std::atomic<int> activeWorkers{0};
    mutable std::atomic<int> spinMicros{20};        // how long idle workers spin now, 2 to 20
    std::atomic<int> sleepers{0};                   // workers waiting on workAvailable
    std::atomic<std::uint64_t> loopWord{closedBit}; // the dispatched loop, see isJoinable
    std::atomic<LoopState*> currentLoop{nullptr};   // valid to the threads inside the loop
    std::mutex queueMutex;
    std::mutex startMutex;
    std::mutex nestedWaitMutex;
    mutable std::mutex progressMutex;
    std::condition_variable workAvailable;
    std::condition_variable ownerDone;
    std::condition_variable nestedDone;
    std::condition_variable allRegistered;
    std::atomic<bool> running{false};
    std::atomic<bool> ownerWaiting{false};
    std::atomic<bool> loopActive{false};
    std::atomic<bool> progressInstalled{false};
    std::atomic<int> registrationsPending{0};
    std::exception_ptr taskFailure; // guarded by queueMutex
};

// The program's pools, constructed before main without threads and started by engineStartup:
// poolMain runs almost every parallel loop, poolNested the fills of newly loaded stream-image
// blocks, poolRender the preview blend job, poolSpare the seam creator's routing of one seam
// beside the render of the next group. poolNested's workers share their worker indices with
// poolMain's, so its loop bodies must not use per-worker state.
extern ThreadPool poolMain;
extern ThreadPool poolNested;
extern ThreadPool poolRender;
extern ThreadPool poolSpare;

inline constexpr int maxPoolWorkers = 64;

// The tasks a loop of `count` short items is worth: one (the caller's own thread) below `from`,
// then one for every further `perTask` items, and 0 (every worker) past the pool's size. A pass
// shorter than the workers' wake-up is best run where it is.
inline int loopTasks(std::int64_t count, std::int64_t from, std::int64_t perTask)
{
    if (count < from) return 1;
    const std::int64_t tasks = count / perTask;
    return tasks > maxPoolWorkers ? 0 : int(tasks);
}

// The four pools of a program, started and stopped together.
struct WorkerPoolSet
{
    ThreadPool& main;
    ThreadPool& nested;
    ThreadPool& render;
    ThreadPool& spare;
};

// Numbers the calling thread 0 and starts main and nested with min(processors, 64) workers
// each, then render and spare with one, in that order, and sets the reserve of worker indices
// aside. The calling thread becomes the progress thread. The pools share the registry of
// pools.main.
void startWorkerPools(const WorkerPoolSet& pools, int processors);
void stopWorkerPools(const WorkerPoolSet& pools); // main, nested, render, spare
void startWorkerPools(int processors);            // the program's pools
void stopWorkerPools();

} // namespace norv
