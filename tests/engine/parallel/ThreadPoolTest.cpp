/*
 * Checks how worker pools number their threads, and how they start, stop, discard tasks, wait,
 * report progress and survive failing tasks. The numbering checks run one task per worker, collect
 * what each worker sees of its own identity and compare the sorted result with the expected
 * ranges. Tests on the program-wide pools and index registry need those pools to be running
 * already, and must give back the indices they borrow because other tests assert on the free
 * count. Gates, latches and spins force the order under test instead of leaving it to timing.
 */
#include "engine/parallel/ThreadPool.h"

#include "PoolTestSupport.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using norv::ThreadPool;
using norv::test::Gate;
using norv::test::spinUntil;

struct ThreadIdentity
{
    int workerIndex;
    int slot;
    bool progressThread;
};

// One task per worker, each held until all have arrived, so every worker reports exactly once.
std::vector<ThreadIdentity> identitiesOfWorkers(ThreadPool& pool)
{
    const int n = pool.threadCount();
    std::latch arrived(n);
    std::mutex mutex;
    std::vector<ThreadIdentity> identities;
    for (int k = 0; k < n; ++k) {
        // A worker that has taken a task blocks at the latch until all n have arrived, so it
        // cannot take a second one. This needs n idle workers: one held elsewhere would leave the
        // others waiting forever.
        pool.enqueue([&] {
            {
                // The lock ends with this block, before the latch. Held any longer, it would keep
                // the other workers from adding their entries and the latch would never open.
                std::lock_guard lock(mutex);
                identities.push_back(
                    {norv::currentWorkerIndex(), norv::poolSlotIndex, ThreadPool::isProgressThread()});
            }
            arrived.arrive_and_wait();
        });
    }
    // The tasks refer to the locals above, so they must have finished before this function
    // returns.
    pool.waitAll();
    std::sort(identities.begin(), identities.end(),
              [](const ThreadIdentity& a, const ThreadIdentity& b) { return a.workerIndex < b.workerIndex; });
    return identities;
}

// Expects count workers with consecutive indices from firstIndex and the slots 0 to count - 1. The
// slots are sorted on their own because which worker holds which slot is left open. A failed
// ASSERT leaves only this function, so the caller's further checks still run.
void expectWorkers(ThreadPool& pool, int firstIndex, int count)
{
    SCOPED_TRACE(testing::Message() << "workers from index " << firstIndex);
    ASSERT_EQ(pool.threadCount(), count);
    ASSERT_EQ(pool.slotCount(), count);
    const std::vector<ThreadIdentity> identities = identitiesOfWorkers(pool);
    ASSERT_EQ(static_cast<int>(identities.size()), count);
    std::vector<int> slots;
    for (int k = 0; k < count; ++k) {
        EXPECT_EQ(identities[k].workerIndex, firstIndex + k);
        EXPECT_FALSE(identities[k].progressThread);
        slots.push_back(identities[k].slot);
    }
    std::sort(slots.begin(), slots.end());
    std::vector<int> expectedSlots(count);
    std::iota(expectedSlots.begin(), expectedSlots.end(), 0);
    EXPECT_EQ(slots, expectedSlots);
}

// With n = 4 the main and nested workers have indices 1 to 4, the render worker 5 and the spare
// worker 6. Index 0 is the calling thread's, which makes n + 3 = 7 indices before the reserve.
// Call it while no reserved index is lent out.
void expectNumbering(const norv::WorkerPoolSet& pools, int n)
{
    expectWorkers(pools.main, 1, n);
    expectWorkers(pools.nested, 1, n); // the same indices: block fills use no per-worker state
    expectWorkers(pools.render, n + 1, 1);
    expectWorkers(pools.spare, n + 2, 1);
    EXPECT_EQ(pools.main.indexRegistry().indexCount(), n + 3 + norv::reservedWorkerIndices);
    EXPECT_EQ(pools.main.indexRegistry().freeIndexCount(), norv::reservedWorkerIndices);
    EXPECT_EQ(norv::currentWorkerIndex(), 0);
    EXPECT_EQ(norv::poolSlotIndex, 0);
    EXPECT_TRUE(ThreadPool::isProgressThread());
}

TEST(ProgramPools, NumberEveryThreadAfterStartup)
{
    const int n = std::min(platform::processorCount(), norv::maxPoolWorkers);
    expectNumbering({norv::poolMain, norv::poolNested, norv::poolRender, norv::poolSpare}, n);
    EXPECT_EQ(norv::workerIndexCount.load(), n + 3 + norv::reservedWorkerIndices);
}

TEST(WorkerPools, NumberTheirWorkersForAnyProcessorCount)
{
    struct Case
    {
        int processors;
        int workers;
    };
    // The worker count is held between 1 and 64: 100 processors give 64 workers, and 0 still give
    // one.
    for (const Case c : {Case{1, 1}, Case{3, 3}, Case{100, 64}, Case{0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.processors << " processors");
        // A registry for each case starts the numbering afresh, apart from the program-wide one.
        // Declared before the pools, it is destroyed after them.
        norv::WorkerIndexRegistry registry;
        ThreadPool main(registry), nested(registry), render(registry), spare(registry);
        const norv::WorkerPoolSet pools{main, nested, render, spare};
        norv::startWorkerPools(pools, c.processors);
        expectNumbering(pools, c.workers);
        norv::stopWorkerPools(pools);
        EXPECT_FALSE(main.isRunning());
    }
}

TEST(EngineThreadRegistration, GivesOtherThreadsReservedIndicesOfTheirOwn)
{
    const int reserved = norv::reservedWorkerIndices;
    // The reserve is the top of the index range: with 20 indices, 8 of them reserved, it would be
    // 12 to 19.
    const int firstReserved = norv::workerIndexCount.load() - reserved;
    ASSERT_EQ(norv::workerIndexRegistry.freeIndexCount(), reserved);

    { // threads that already own an index keep it
        const norv::EngineThreadRegistration registration = norv::registerEngineThread();
        EXPECT_EQ(registration.index(), 0);
        // The start values differ, so the comparison below fails if the task never runs.
        int workerOwn = -1, workerRegistered = -2;
        norv::poolMain.enqueue([&] {
            workerOwn = norv::currentWorkerIndex();
            norv::EngineThreadRegistration again;
            workerRegistered = again.index();
        });
        norv::poolMain.waitAll();
        EXPECT_EQ(workerRegistered, workerOwn);
        EXPECT_EQ(norv::workerIndexRegistry.freeIndexCount(), reserved);
    }

    // Keeps all registrations alive at once: each thread counts down after registering, then waits
    // at the gate. If one ended early, its index would be free again and the extra thread could
    // get it.
    std::latch registered(reserved);
    Gate release;
    std::vector<int> indices(reserved, -1);
    std::vector<int> afterRelease(reserved, -1);
    std::vector<std::thread> threads;
    for (int k = 0; k < reserved; ++k) {
        threads.emplace_back([&, k] {
            {
                norv::EngineThreadRegistration registration;
                EXPECT_EQ(norv::currentWorkerIndex(), registration.index());
                indices[k] = registration.index();
                registered.count_down();
                release.wait();
            }
            // The registration ended with the block above, so the thread is back at index 0.
            afterRelease[k] = norv::currentWorkerIndex();
        });
    }
    registered.wait();
    bool exhausted = false;
    std::thread extra([&] {
        // Caught here because an exception that leaves a thread's function terminates the program.
        // The join below orders the write to the flag before its read.
        try {
            norv::EngineThreadRegistration registration;
        } catch (const std::system_error&) {
            exhausted = true;
        }
    });
    extra.join();
    release.open();
    for (std::thread& t : threads) t.join();

    EXPECT_TRUE(exhausted);
    std::sort(indices.begin(), indices.end());
    std::vector<int> expected(reserved);
    std::iota(expected.begin(), expected.end(), firstReserved);
    EXPECT_EQ(indices, expected);
    EXPECT_EQ(afterRelease, std::vector<int>(reserved, 0));
    EXPECT_EQ(norv::workerIndexRegistry.freeIndexCount(), reserved);
}

TEST(ThreadPool, PoolsStartedLaterBorrowReservedIndices)
{
    const int reserved = norv::reservedWorkerIndices;
    const int count = norv::workerIndexCount.load();
    {
        ThreadPool pool;
        pool.start(3, 0);
        EXPECT_EQ(norv::workerIndexRegistry.freeIndexCount(), reserved - 3);
        EXPECT_EQ(norv::workerIndexCount.load(), count); // tables sized by it stay valid
        for (const ThreadIdentity& id : identitiesOfWorkers(pool)) {
            EXPECT_GE(id.workerIndex, count - reserved);
            EXPECT_LT(id.workerIndex, count);
        }

        pool.start(5, 0); // a running pool ignores a second start
        EXPECT_EQ(pool.threadCount(), 3);
        EXPECT_EQ(norv::workerIndexRegistry.freeIndexCount(), reserved - 3);

        ThreadPool tooLarge;
        // Only reserved - 3 indices are free, so this start fails. The unchanged free count below
        // shows that it kept none of them.
        EXPECT_THROW(tooLarge.start(reserved, 0), std::system_error);
        EXPECT_EQ(tooLarge.threadCount(), 1);
        EXPECT_EQ(norv::workerIndexRegistry.freeIndexCount(), reserved - 3);
    } // the destructor stops a pool that still runs
    EXPECT_EQ(norv::workerIndexRegistry.freeIndexCount(), reserved);

    // A pool runs once: after a stop it refuses to start again.
    ThreadPool once;
    once.start(1, 0);
    once.stop();
    EXPECT_THROW(once.start(1, 0), std::logic_error);
    ThreadPool empty;
    EXPECT_THROW(empty.start(0, 0), std::invalid_argument);
}

TEST(ThreadPool, StopEndsWorkersAfterTheirTaskAndLeavesQueuedTasksUnrun)
{
    ThreadPool pool;
    pool.start(1, 0);
    pool.setProgressLocked([](double) {}, 10);
    Gate started, release;
    std::atomic<int> laterRan{0};
    pool.enqueue([&] {
        started.open();
        release.wait();
        pool.tickProgress(); // the counters must still exist while a task ends
    });
    for (int k = 0; k < 3; ++k) pool.enqueue([&] { ++laterRan; });
    // The worker must have taken the first task before the stop, or that task could be left in the
    // queue with the others.
    started.wait();
    // The stop waits for the running task, which waits for the gate that this thread opens, so
    // calling it here would hang.
    std::thread stopper([&] { pool.stop(); });
    // The gate may open only once the stop has taken effect. Opened earlier, the worker could go
    // on to the queued tasks.
    spinUntil([&] { return !pool.isRunning(); });
    release.open();
    stopper.join();
    EXPECT_EQ(laterRan.load(), 0);
    EXPECT_EQ(pool.pendingTasks(), 3);
    EXPECT_THROW(pool.waitAll(), std::logic_error); // nothing would ever run them
}

TEST(ThreadPool, DiscardQueuedDropsOnlyTasksNotStarted)
{
    ThreadPool pool;
    pool.start(1, 0);
    Gate started, release;
    std::atomic<int> laterRan{0};
    pool.enqueue([&] {
        started.open();
        release.wait();
    });
    for (int k = 0; k < 3; ++k) pool.enqueue([&] { ++laterRan; });
    started.wait();
    // A running task counts as pending: 1 running and 3 queued make 4, and discarding leaves the
    // 1.
    EXPECT_EQ(pool.pendingTasks(), 4);
    pool.discardQueued();
    EXPECT_EQ(pool.pendingTasks(), 1);
    // The wait must end with the one started task; a discarded task still counted as pending would
    // hold it forever.
    std::thread waiter([&] { pool.waitAll(); });
    release.open();
    waiter.join();
    EXPECT_EQ(pool.pendingTasks(), 0);
    EXPECT_EQ(laterRan.load(), 0);
    pool.stop();
}

TEST(ThreadPool, WaitOnAnIdlePoolReportsOnceOnTheProgressThreadOnly)
{
    ThreadPool pool;
    pool.start(2, 0);
    std::vector<double> reports;
    pool.setProgressLocked([&](double f) { reports.push_back(f); }, 10);
    std::thread other([&] { pool.waitAll(); });
    other.join();
    EXPECT_TRUE(reports.empty());
    // Nothing has ticked yet, so the single report is 0 of 10.
    pool.waitAll();
    EXPECT_EQ(reports, std::vector<double>{0.0});

    pool.reportProgress();
    EXPECT_EQ(reports.size(), 2u);
    pool.setProgressLocked([&](double f) { reports.push_back(f); }, 0);
    pool.reportProgress(); // a total of 0 reports nothing
    pool.setProgressLocked(nullptr, 0);
    pool.reportProgress();
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_FALSE(pool.hasProgressFunction());
    pool.stop();
}

TEST(ThreadPool, TasksThatThrowLeaveThePoolWorking)
{
    ThreadPool pool;
    pool.start(2, 0);
    std::atomic<int> ran{0};
    pool.enqueue([] { throw std::runtime_error("first"); });
    pool.enqueue([] { throw std::bad_alloc(); });
    for (int k = 0; k < 10; ++k) pool.enqueue([&] { ++ran; });
    pool.waitAll();
    EXPECT_EQ(pool.pendingTasks(), 0);
    EXPECT_EQ(ran.load(), 10);
    // Two tasks failed but one failure is kept, and taking it clears it. With two workers either
    // can come first, hence the check against their common base class.
    std::exception_ptr failure = pool.takeTaskFailure();
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), std::exception);
    EXPECT_FALSE(pool.takeTaskFailure());

    // A task waiting on its own pool would wait for itself.
    bool refused = false;
    pool.enqueue([&] {
        // Caught inside the task, so the refusal does not become a task failure.
        try {
            pool.waitAll();
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    pool.waitAll();
    EXPECT_TRUE(refused);
    pool.stop();
}

TEST(ThreadPool, RelayPublishesProgressOnlyWhileALoopIsActive)
{
    ThreadPool pool;
    pool.start(1, 0);
    EXPECT_FALSE(pool.relayProgress(1, 2));

    std::atomic<bool> sawRelayed{false};
    std::vector<double> reports;
    // The body holds the pool's only worker until the callback has seen the relayed value. The
    // loop therefore cannot end before that report, and the report has to come from another thread
    // than the worker.
    ThreadPool::parallelFor(
        pool, 0, 1,
        [&](int) {
            EXPECT_TRUE(pool.relayProgress(7, 10));
            spinUntil([&] { return sawRelayed.load(); });
        },
        norv::LoopSchedule::Chunks,
        [&](double f) {
            reports.push_back(f);
            // The exact comparison works because 7.0 / 10 rounds to the same double as the literal
            // 0.7.
            if (f == 0.7) sawRelayed = true;
        });
    EXPECT_TRUE(sawRelayed.load());
    EXPECT_FALSE(pool.relayProgress(1, 2));
    pool.stop();
}

} // namespace
