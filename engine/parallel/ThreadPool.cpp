#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace norv {

thread_local constinit int poolSlotIndex = 0;
thread_local constinit bool progressThreadFlag = false;

namespace {
// The pool whose worker the calling thread is; null for threads no pool created.
thread_local constinit const ThreadPool* currentPool = nullptr;

constexpr auto ownerSlice = std::chrono::milliseconds(50);
constexpr auto nestedSlice = std::chrono::milliseconds(20);
constexpr double relayWakeIntervalMs = 33.0;
// How long an idle worker looks for the next task before it sleeps. Image passes run many short
// loops one after the other, and a wake-up from sleep costs some microseconds of latency; but a
// spinning worker spends processor time that the run is measured by, and on a shared machine
// takes a core from others. So a spin lasts about one wake-up's cost at most, and each pool's
// spin moves between the two bounds with what its spins find.
constexpr int maxSpinMicros = 20;
constexpr int minSpinMicros = 2;
} // namespace

// The registry is defined before the pools in this file so that it is built before them and
// destroyed after them: a pool's destructor stops the pool through it.
WorkerIndexRegistry workerIndexRegistry(workerIndexCount);
ThreadPool poolMain;
ThreadPool poolNested;
ThreadPool poolSpare;
ThreadPool poolRender;

ThreadPool::ThreadPool() : ThreadPool(workerIndexRegistry) {}

ThreadPool::ThreadPool(WorkerIndexRegistry& registry) : registry(registry) {}

ThreadPool::~ThreadPool()
{
    stop();
}

void ThreadPool::start(int n, int indexFloor)
{
    if (n < 1) throw std::invalid_argument("a worker pool needs at least one worker");
    std::unique_lock registration(registry.mutex);
    if (!workers.empty()) return;
    // Workers of a second start would find slot indexes beyond the tick counters.
    if (wasStarted) throw std::logic_error("a worker pool cannot be started a second time");
    if (registry.sealed) {
        if (static_cast<int>(registry.freeIndices.size()) < n)
            throw std::system_error(EAGAIN, std::generic_category(), "not enough free worker indices");
        for (int k = 0; k < n; ++k) {
            borrowedIndices.push_back(registry.freeIndices.back());
            registry.freeIndices.pop_back();
        }
    } else if (indexFloor < registry.count.load()) {
        registry.count = indexFloor + 1;
    }
    wasStarted = true;
    running = true;
    threads = n;
    poolSlotIndex = 0;
    progressThreadFlag = true;
    registrationsPending = n;
    activeWorkers = 0;
    {
        std::lock_guard lock(progressMutex);
        progressFn = nullptr;
        progressInstalled = false;
        progressCounters = std::make_unique<TickCounter[]>(static_cast<std::size_t>(n) + 1);
        counterCount = n + 1;
        progressTotal = 0;
    }
    // The workers block on the registry mutex until every one of them exists.
    try {
        for (int k = 0; k < n; ++k) workers.emplace_back([this] { workerMain(); });
    } catch (const std::system_error&) {
        // A limit on processes or on the address space: the pool works with the workers it got.
        // Without any, the program cannot run, and the caller says so.
        const int made = static_cast<int>(workers.size());
        if (made == 0) {
            running = false;
            threads = 1;
            throw;
        }
        threads = made;
        registrationsPending = made;
    }
    registration.unlock();

    std::unique_lock lock(startMutex);
    allRegistered.wait(lock, [this] { return registrationsPending.load() == 0; });
}

void ThreadPool::stop()
{
    std::vector<std::thread> joining;
    {
        std::lock_guard registration(registry.mutex);
        {
            std::lock_guard lock(queueMutex);
            running = false;
        }
        joining.swap(workers);
    }
    if (joining.empty()) return;
    workAvailable.notify_all();
    for (std::thread& worker : joining) worker.join();
    for (auto& word : workerIndexMask) word = 0;
    // Only now: a worker finishing its last task still ticks its counter.
    {
        std::lock_guard lock(progressMutex);
        progressFn = nullptr;
        progressInstalled = false;
        progressCounters.reset();
        counterCount = 0;
    }
    std::lock_guard registration(registry.mutex);
    for (int index : borrowedIndices) registry.freeIndices.push_back(index);
    borrowedIndices.clear();
}

void ThreadPool::workerMain()
{
    {
        std::lock_guard registration(registry.mutex);
        const int slot = slots.fetch_add(1);
        poolSlotIndex = slot;
        if (!borrowedIndices.empty()) {
            workerIndex = borrowedIndices[static_cast<std::size_t>(slot)];
        } else {
            workerIndex = registry.count.load();
            registry.count = workerIndex + 1;
        }
        detail::ownsWorkerIndex = true;
        if (workerIndex >= 0 && workerIndex < indexMaskWords * 64)
            workerIndexMask[workerIndex / 64].fetch_or(std::uint64_t{1} << (workerIndex % 64));
        progressThreadFlag = false;
        currentPool = this;
        ++activeWorkers;
    }
    {
        std::lock_guard lock(startMutex);
        --registrationsPending;
        allRegistered.notify_one();
    }

    std::uint64_t seenGeneration = noGeneration;
    std::unique_lock lock(queueMutex);
    --activeWorkers;
    for (;;) {
        // Waiters are woken when the pool has drained: no worker between taking a task and
        // coming back here, nothing queued. Either a waiter's check already sees nothing
        // pending, or the waiter sleeps by the time this worker has taken the lock.
        if (activeWorkers.load() == 0 && taskQueue.empty()) {
            lock.unlock();
            notifyIdle();
            lock.lock();
        }
        if (running.load() && taskQueue.empty()) {
            lock.unlock();
            while (spinWhileNoWork(seenGeneration)) joinLoop(seenGeneration);
            lock.lock();
        }
        // A loop published after this count is read wakes the workers through queueMutex.
        ++sleepers;
        workAvailable.wait(lock, [&] {
            return !running.load() || !taskQueue.empty() || isJoinable(loopWord.load(), seenGeneration);
        });
        --sleepers;
        if (!running.load()) return; // queued tasks stay queued
        if (taskQueue.empty()) {
            lock.unlock();
            joinLoop(seenGeneration);
            lock.lock();
            continue;
        }
        Task task = std::move(taskQueue.front());
        taskQueue.pop_front();
        --queued;
        ++activeWorkers;
        lock.unlock();
        runTask(task);
        --pending;
        task = nullptr;
        lock.lock();
        --activeWorkers;
    }
}

bool ThreadPool::callerIsWorker() const
{
    return currentPool == this;
}

bool ThreadPool::sharesWorkerIndex(int index) const
{
    if (index < 0 || index >= indexMaskWords * 64) return true; // unknown: assume shared
    return (workerIndexMask[index / 64].load(std::memory_order_relaxed) >> (index % 64)) & 1;
}

bool ThreadPool::spinWhileNoWork(std::uint64_t seenGeneration) const
{
    const int micros = std::clamp(spinMicros.load(std::memory_order_relaxed), minSpinMicros, maxSpinMicros);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    bool joinable = false;
    bool timedOut = false;
    for (int n = 1; queued.load(std::memory_order_relaxed) == 0 && running.load(std::memory_order_relaxed);
         ++n) {
        if (isJoinable(loopWord.load(std::memory_order_relaxed), seenGeneration)) {
            joinable = true;
            break;
        }
        detail::cpuRelax();
        if (n % 64 == 0 && (timedOut = std::chrono::steady_clock::now() >= until)) break;
    }
    // Between the stages of a job the next loop comes long after the last: there the spins run
    // out one after the other and are shortened, down to about a wake-up's cost; a spin that
    // finds work lengthens them again. Racing updates only lose a step.
    if (joinable || queued.load(std::memory_order_relaxed) != 0) {
        if (micros < maxSpinMicros)
            spinMicros.store(std::min(maxSpinMicros, 2 * micros), std::memory_order_relaxed);
    } else if (timedOut && micros > minSpinMicros) {
        spinMicros.store(std::max(minSpinMicros, micros / 2), std::memory_order_relaxed);
    }
    return joinable;
}

void ThreadPool::runTask(Task& task)
{
    try {
        task();
    } catch (...) {
        std::lock_guard lock(queueMutex);
        if (!taskFailure) taskFailure = std::current_exception();
    }
}

void ThreadPool::notifyIdle()
{
    ownerDone.notify_all();
    // Nested waiters test pendingTasks under their own mutex; passing through it orders this
    // wake-up after a test that saw tasks pending.
    {
        std::lock_guard lock(nestedWaitMutex);
    }
    nestedDone.notify_all();
}

void ThreadPool::enqueue(Task task)
{
    {
        std::lock_guard lock(queueMutex);
        taskQueue.push_back(std::move(task));
        ++pending;
        ++queued;
    }
    workAvailable.notify_one();
}

void ThreadPool::discardQueued()
{
    std::deque<Task> dropped;
    {
        std::lock_guard lock(queueMutex);
        dropped.swap(taskQueue);
        pending -= static_cast<int>(dropped.size());
        queued = 0;
    }
    if (!dropped.empty()) notifyIdle(); // no worker may be left to notice that nothing is pending
}

void ThreadPool::waitAll()
{
    if (callerIsWorker())
        throw std::logic_error("waiting on a worker pool from one of its own tasks never ends");
    if (!running.load() && pending.load() > 0)
        throw std::logic_error("waiting for tasks on a worker pool that is not running");
    using Clock = std::chrono::steady_clock;

    if (ownerWaiting.load()) {
        std::unique_lock lock(nestedWaitMutex);
        while (pending.load() != 0)
            nestedDone.wait_until(lock, Clock::now() + nestedSlice, [this] { return pending.load() == 0; });
        return;
    }

    std::unique_lock lock(queueMutex);
    ownerWaiting = true;
    struct ClearOwner
    {
        std::atomic<bool>& flag;
        ~ClearOwner() { flag = false; }
    } clearOwner{ownerWaiting};

    auto deadline = Clock::now() + ownerSlice;
    for (;;) {
        // The progress function may process events that enqueue or wait on this pool, so it
        // runs without the queue lock; workers go on taking tasks meanwhile.
        if (progressThreadFlag && progressInstalled.load()) {
            lock.unlock();
            reportProgress();
            lock.lock();
        }
        if (pending.load() == 0) return;
        if (ownerDone.wait_until(lock, deadline) == std::cv_status::timeout)
            deadline = Clock::now() + ownerSlice;
    }
}

std::exception_ptr ThreadPool::takeTaskFailure()
{
    std::lock_guard lock(queueMutex);
    return std::exchange(taskFailure, nullptr);
}

void ThreadPool::setProgress(ProgressFn& fn, int total)
{
    progressTotal = 0;
    for (int k = 0; k < counterCount; ++k) progressCounters[k].value.store(0, std::memory_order_relaxed);
    progressTotal = total;
    progressInstalled = static_cast<bool>(fn);
    progressFn.swap(fn);
}

void ThreadPool::setProgressLocked(ProgressFn fn, int total)
{
    {
        std::lock_guard lock(progressMutex);
        setProgress(fn, total);
    }
    // fn now holds the previous function, destroyed here without the lock.
}

void ThreadPool::tickProgress()
{
    if (!progressInstalled.load(std::memory_order_relaxed)) return;
    const int slot = poolSlotIndex;
    if (slot < 0 || slot >= counterCount) return;
    // Only the owning worker writes its slot (the relay's overwrite of slot 0 may lose a tick,
    // which progress tolerates), so a plain load and store suffice.
    std::atomic<std::int32_t>& counter = progressCounters[slot].value;
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void ThreadPool::reportProgress()
{
    if (!progressThreadFlag || !progressInstalled.load()) return;
    ProgressFn fn;
    double done = 0.0;
    int total = 0;
    {
        std::lock_guard lock(progressMutex);
        if (!progressFn) return;
        fn = progressFn;
        total = progressTotal.load();
        const int n = std::min(slots.load(), counterCount);
        for (int k = 0; k < n; ++k) done += progressCounters[k].value.load(std::memory_order_relaxed);
    }
    if (total > 0) fn(done / total);
}

bool ThreadPool::relayProgress(int value, int maximum)
{
    if (!loopActive.load()) return false;
    std::lock_guard lock(relayMutex);
    if (!progressInstalled.load() || maximum <= 0 || counterCount == 0) return true;
    progressCounters[0].value.store(value, std::memory_order_relaxed);
    progressTotal = maximum;
    const double now = relayClock.elapsedMs();
    if (lastRelayWakeMs < 0.0 || now - lastRelayWakeMs >= relayWakeIntervalMs) {
        lastRelayWakeMs = now;
        ownerDone.notify_all();
    }
    return true;
}

int ThreadPool::chunkSize(int count, int& numChunks, int chunkSize, int maxTasks) const
{
    return LoopPlan::chunkLength(count, numChunks, chunkSize, maxTasks, threadCount());
}

void startWorkerPools(const WorkerPoolSet& pools, int processors)
{
    const int n = std::clamp(processors, 1, maxPoolWorkers);
    WorkerIndexRegistry& registry = pools.main.indexRegistry();
    assert(&pools.nested.indexRegistry() == &registry && &pools.render.indexRegistry() == &registry &&
           &pools.spare.indexRegistry() == &registry);
    registry.beginNumbering();
    pools.main.start(n, 0);
    pools.nested.start(n, 0); // the same worker indices as main
    pools.render.start(1, registry.indexCount());
    pools.spare.start(1, registry.indexCount());
    registry.reserveFree(reservedWorkerIndices);
}

void stopWorkerPools(const WorkerPoolSet& pools)
{
    pools.main.stop();
    pools.nested.stop();
    pools.render.stop();
    pools.spare.stop();
}

void startWorkerPools(int processors)
{
    startWorkerPools({poolMain, poolNested, poolRender, poolSpare}, processors);
}

void stopWorkerPools()
{
    stopWorkerPools({poolMain, poolNested, poolRender, poolSpare});
}

} // namespace norv
