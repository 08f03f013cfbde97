/*
 * Runs ThreadPool::parallelFor through its schedules, limits and pool states, and checks that the
 * indices are visited once, on the expected threads, with progress and exceptions reaching the
 * caller. Bodies record their visits in atomics or in a VisitLog, which are read after the loop
 * has returned. Most tests then call expectReleased to see that the loop left nothing behind on
 * the pool. Where the outcome depends on who holds the pool, a Gate and spinUntil force the order
 * of events instead of sleeps. Tests with pools of their own start them before the loops and stop
 * them at the end.
 */
#include "engine/parallel/ThreadPool.h"

#include "PoolTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using norv::LoopSchedule;
using norv::ThreadPool;
using norv::test::Gate;
using norv::test::spinUntil;

// The integer values appear in the traces, and LoopsOfSeveralThreadsShareAPool picks entries
// modulo 3, so a new schedule here needs that number changed too.
constexpr LoopSchedule allSchedules[] = {LoopSchedule::Chunks, LoopSchedule::Strides, LoopSchedule::Indices};

// Counts the visits of every index of [from, to) and checks that no worker index is used by two
// threads (per-worker scratch indexed by it would be shared).
class VisitLog
{
public:
    VisitLog(int from, int to) : from(from), visits(static_cast<std::size_t>(to - from)) {}

    // An index outside the range makes at() throw inside the loop body. The emplace keeps the
    // first thread seen under a worker index, so a later visit from a different thread under the
    // same index sets the flag.
    void visit(int i)
    {
        ++visits.at(static_cast<std::size_t>(i - from));
        std::lock_guard lock(mutex);
        const auto [owner, added] = owners.emplace(norv::currentWorkerIndex(), std::this_thread::get_id());
        if (!added && owner->second != std::this_thread::get_id()) sharedIndex = true;
    }

    int count(int i) const { return visits.at(static_cast<std::size_t>(i - from)).load(); }

    // Reads sharedIndex without the mutex, so call it only after the loop has returned. The ASSERT
    // leaves this function at the first wrong index but does not stop the calling test.
    void expectEachOnce() const
    {
        for (std::size_t k = 0; k < visits.size(); ++k)
            ASSERT_EQ(visits[k].load(), 1) << "index " << from + static_cast<int>(k);
        EXPECT_FALSE(sharedIndex);
    }

private:
    int from;
    // Atomics can be neither copied nor moved, so the vector gets its final size in the
    // constructor. Slot k belongs to index from + k.
    std::vector<std::atomic<int>> visits;
    std::mutex mutex;
    // Maps a worker index to the first thread that used it. Both this map and sharedIndex are
    // written under the mutex.
    std::map<int, std::thread::id> owners;
    bool sharedIndex = false;
};

// Holds only once no loop or queued task is left on the pool, so call it after parallelFor has
// returned and other users of the pool are done.
void expectReleased(const ThreadPool& pool)
{
    EXPECT_EQ(pool.pendingTasks(), 0);
    EXPECT_FALSE(pool.isLoopActive());
    EXPECT_FALSE(pool.hasProgressFunction());
}

TEST(ParallelFor, VisitsEveryIndexOnceForEveryScheduleLimitAndPoolSize)
{
    struct Limits
    {
        int maxTasks, numChunks, chunkSize;
    };
    // Each row sets at most one limit, with 0 for not given; how the limits rank against each
    // other is tested with LoopPlan.
    const Limits limits[] = {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {0, 4, 0}, {0, 0, 3}};
    for (int workers : {1, 2, 7}) {
        ThreadPool pool;
        pool.start(workers, 0);
        for (LoopSchedule schedule : allSchedules)
            for (int count : {1, 2, 3, 10, 97})
                for (const Limits& l : limits)
                    for (int from : {0, -4}) {
                        SCOPED_TRACE(testing::Message()
                                     << workers << " workers, schedule " << static_cast<int>(schedule)
                                     << ", [" << from << ", " << from + count << "), maxTasks " << l.maxTasks
                                     << ", numChunks " << l.numChunks << ", chunkSize " << l.chunkSize);
                        // A fresh log for each combination. With from = -4, index -4 lands in slot
                        // 0, so negative indices are covered as well.
                        VisitLog log(from, from + count);
                        ThreadPool::parallelFor(
                            pool, from, from + count, [&](int i) { log.visit(i); }, schedule, {}, l.maxTasks,
                            l.numChunks, l.chunkSize);
                        log.expectEachOnce();
                        expectReleased(pool);
                    }
        pool.stop();
    }
}

// The deleted copy constructor turns any copy of the body into a compile error. One call passes a
// plain lvalue and the other a const one, which also needs the call operator to be const.
TEST(ParallelFor, AcceptsABodyByReferenceWithoutCopyingIt)
{
    struct Body
    {
        std::vector<std::atomic<int>>* visits;
        Body(std::vector<std::atomic<int>>* v) : visits(v) {}
        Body(const Body&) = delete;
        void operator()(int i) const { ++(*visits)[static_cast<std::size_t>(i)]; }
    };
    // The two loops cover [0, 25) and [25, 50), so a 1 in every slot shows that both ran and that
    // neither strayed into the other half.
    std::vector<std::atomic<int>> visits(50);
    Body body(&visits);
    const Body& constBody = body;
    ThreadPool::parallelFor(norv::poolMain, 0, 25, body, LoopSchedule::Strides);
    ThreadPool::parallelFor(norv::poolMain, 25, 50, constBody, LoopSchedule::Chunks);
    for (const std::atomic<int>& v : visits) EXPECT_EQ(v.load(), 1);
}

// Loops inside loop bodies: on the same pool they run inline on the worker, on another pool they
// may dispatch; no worker ever waits for a task queued behind it.
TEST(ParallelFor, NestedLoopsRunEveryPairOnce)
{
    constexpr int outer = 12, inner = 9;
    for (LoopSchedule schedule : allSchedules) {
        SCOPED_TRACE(static_cast<int>(schedule));
        // The pair (i, j) has slot i * inner + j: (2, 3) goes to 2 * 9 + 3 = 21. No two pairs
        // share a slot.
        std::vector<std::atomic<int>> samePool(outer * inner), otherPool(outer * inner);
        ThreadPool::parallelFor(
            norv::poolMain, 0, outer,
            [&](int i) {
                ThreadPool::parallelFor(
                    norv::poolMain, 0, inner, [&](int j) { ++samePool[i * inner + j]; }, schedule);
                ThreadPool::parallelFor(
                    norv::poolNested, 0, inner, [&](int j) { ++otherPool[i * inner + j]; },
                    LoopSchedule::Chunks);
            },
            schedule);
        for (int k = 0; k < outer * inner; ++k) {
            ASSERT_EQ(samePool[k].load(), 1) << k;
            ASSERT_EQ(otherPool[k].load(), 1) << k;
        }
        expectReleased(norv::poolMain);
        expectReleased(norv::poolNested);
    }
}

// Loops of several threads meet on one pool: some claim it, the others run inline and take over
// when it frees up.
TEST(ParallelFor, LoopsOfSeveralThreadsShareAPool)
{
    ThreadPool pool;
    pool.start(3, 0);
    constexpr int threads = 4, loops = 25, count = 40;
    std::vector<std::thread> runners;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop variable changes while the runner is already
        // working.
        runners.emplace_back([&, t] {
            // Lives as long as the runner's loops, and is set up before the first of them.
            norv::EngineThreadRegistration registration;
            for (int loop = 0; loop < loops; ++loop) {
                VisitLog log(0, count);
                // Shifting by t makes the runners use different schedules in the same round.
                const LoopSchedule schedule = allSchedules[(t + loop) % 3];
                ThreadPool::parallelFor(
                    pool, 0, count, [&](int i) { log.visit(i); }, schedule);
                // Mistakes are added up in one atomic and checked on the main thread after the
                // joins. The worker index check of VisitLog is not consulted here.
                for (int i = 0; i < count; ++i)
                    if (log.count(i) != 1) ++failures;
            }
        });
    }
    for (std::thread& r : runners) r.join();
    EXPECT_EQ(failures.load(), 0);
    expectReleased(pool);
    pool.stop();
}

// A loop that starts inline on a busy pool hands the rest over once the pool is free and at
// least two indices remain, and then reports progress afresh for the rest.
TEST(ParallelFor, InlineLoopHandsOverWhenThePoolFrees)
{
    struct Case
    {
        int count;
        int freedAfter; // the index during which the pool becomes free
    };
    ThreadPool pool;
    pool.start(2, 0);
    const std::thread::id self = std::this_thread::get_id();
    for (const Case c : {Case{1, 0}, Case{2, 0}, Case{3, 0}, Case{8, 5}, Case{8, 6}, Case{8, 7}}) {
        SCOPED_TRACE(testing::Message() << c.count << " indices, pool free during index " << c.freedAfter);
        Gate release;
        // Occupies the pool with a single index that blocks on the gate until the loop under test
        // opens it.
        std::thread holder([&] {
            ThreadPool::parallelFor(
                pool, 0, 1, [&](int) { release.wait(); }, LoopSchedule::Chunks);
        });
        // Without this wait the loop below could claim the pool first and would not start inline.
        spinUntil([&] { return pool.isLoopActive(); });

        // Each index writes its own slot, so no lock is needed.
        std::vector<std::thread::id> ranOn(static_cast<std::size_t>(c.count));
        std::vector<double> reports;
        ThreadPool::parallelFor(
            pool, 0, c.count,
            [&](int i) {
                ranOn[static_cast<std::size_t>(i)] = std::this_thread::get_id();
                // Opening the gate is not enough: the body also waits until the holder's loop has
                // let go of the pool, so that the pool is surely free when the next index is due.
                if (i == c.freedAfter) {
                    release.open();
                    spinUntil([&] { return !pool.isLoopActive(); });
                }
            },
            LoopSchedule::Chunks, [&](double f) { reports.push_back(f); });
        holder.join();

        // With 8 indices freed during index 5, two remain and are handed over; freed during index
        // 6, one remains and stays inline.
        const int rest = c.count - c.freedAfter - 1;
        const bool handedOver = rest >= 2;
        for (int i = 0; i < c.count; ++i) {
            // Indices handed over must run on another thread, so the caller may not take a share
            // of them itself.
            const bool inlineIndex = i <= c.freedAfter || !handedOver;
            EXPECT_EQ(ranOn[static_cast<std::size_t>(i)] == self, inlineIndex) << "index " << i;
        }
        const int inlineCount = handedOver ? c.freedAfter + 1 : c.count;
        // Guards the indexing below. The inline part reports (i + 1) / count, so the case {8, 5}
        // begins with 1/8 up to 6/8.
        ASSERT_GE(static_cast<int>(reports.size()), inlineCount);
        for (int i = 0; i < inlineCount; ++i)
            EXPECT_EQ(reports[static_cast<std::size_t>(i)], static_cast<double>(i + 1) / c.count);
        if (handedOver) {
            ASSERT_GT(reports.size(), static_cast<std::size_t>(inlineCount));
            for (std::size_t k = static_cast<std::size_t>(inlineCount); k < reports.size(); ++k) {
                // With a rest of 2, the reports 0.5 and 1.0 give 1 and 2, while 7/8 of the whole
                // would give 1.75 and fail. Both cases that hand over have a rest of 2, which
                // keeps the product exact; other values may need a tolerance.
                const double ticks = reports[k] * rest; // a fraction of the rest, not of the whole
                EXPECT_EQ(ticks, static_cast<double>(static_cast<int>(ticks))) << reports[k];
                EXPECT_LE(reports[k], 1.0);
            }
        } else {
            EXPECT_EQ(static_cast<int>(reports.size()), c.count);
        }
        expectReleased(pool);
    }
    pool.stop();
}

// Each fraction counts the index about to run, so 1.0 is reported before the last body call. The
// limit of one task keeps the loop on this thread, which lets both callbacks append to one plain
// vector.
TEST(ParallelFor, InlineProgressPrecedesEachIndex)
{
    std::vector<double> events; // progress fractions, and -(i + 1) for body(i)
    ThreadPool::parallelFor(
        norv::poolMain, 10, 14, [&](int i) { events.push_back(-(i - 10 + 1)); }, LoopSchedule::Strides,
        [&](double f) { events.push_back(f); }, 1);
    EXPECT_EQ(events, (std::vector<double>{0.25, -1, 0.5, -2, 0.75, -3, 1.0, -4}));
    expectReleased(norv::poolMain);
}

TEST(ParallelFor, ReportsProgressOnlyOnTheProgressThread)
{
    ThreadPool pool, other;
    pool.start(3, 0);
    other.start(2, 0);
    const std::thread::id self = std::this_thread::get_id();
    std::vector<double> reports;
    bool otherThread = false;
    // Collects the results of the busy work so that it has an effect and the loop lasts long
    // enough to be observed.
    std::atomic<long> sink{0};
    ThreadPool::parallelFor(
        pool, 0, 3000,
        [&](int i) {
            long local = 0;
            for (int k = 0; k < 2000; ++k) local += (i * k) % 7;
            sink += local;
        },
        LoopSchedule::Strides,
        [&](double f) {
            otherThread |= std::this_thread::get_id() != self;
            reports.push_back(f);
        });
    EXPECT_FALSE(otherThread);
    ASSERT_FALSE(reports.empty());
    // Reports may repeat a value but may not go back, and they stay within 0 and 1.
    for (std::size_t k = 0; k < reports.size(); ++k) {
        EXPECT_GE(reports[k], k == 0 ? 0.0 : reports[k - 1]);
        EXPECT_LE(reports[k], 1.0);
    }
    expectReleased(pool);

    // Loops started on a worker or on another thread report nothing, inline or dispatched.
    std::atomic<int> strayReports{0};
    // Counts in an atomic because a report that broke the rule could come from any thread.
    const auto countReport = [&](double) { ++strayReports; };
    // The task runs on a worker of pool and loops on other, once free to dispatch and once held
    // inline by maxTasks 1.
    pool.enqueue([&] {
        ThreadPool::parallelFor(
            other, 0, 50, [](int) {}, LoopSchedule::Chunks, countReport);
        ThreadPool::parallelFor(
            other, 0, 50, [](int) {}, LoopSchedule::Chunks, countReport, 1);
    });
    pool.waitAll();
    std::thread outsider([&] {
        ThreadPool::parallelFor(
            other, 0, 50, [](int) {}, LoopSchedule::Indices, countReport);
    });
    outsider.join();
    EXPECT_EQ(strayReports.load(), 0);
    pool.stop();
    other.stop();
}

// The user interface's progress function processes events, and an event handler may queue on
// or wait for the very pool being waited on, or run loops. None of that may deadlock, and a
// waiter inside it must not report again.
TEST(ParallelFor, ProgressFunctionMayUseThePools)
{
    ThreadPool pool, other;
    pool.start(3, 0);
    other.start(2, 0);
    // Holds every body of the outer loop until the first progress call opens it. That call must
    // therefore come while no index has finished, or the loop would never end.
    Gate tasksMayEnd;
    // Plain variables suffice because progress runs on the calling thread only; depth is above 0
    // while a call is still on the stack.
    int calls = 0, depth = 0;
    bool reentered = false;
    std::atomic<int> extraRan{0};
    std::vector<std::atomic<int>> visits(6), nested(10), elsewhere(10);
    int pendingAfterNestedWait = -1;
    const auto progress = [&](double) {
        ++calls;
        if (depth > 0) {
            reentered = true;
            return;
        }
        ++depth;
        if (calls == 1) {
            // The workers may all be held at the gate, so this task may have to wait until it
            // opens.
            pool.enqueue([&] { ++extraRan; });
            ThreadPool::parallelFor(
                pool, 0, 10, [&](int j) { ++nested[j]; }, LoopSchedule::Indices);
            ThreadPool::parallelFor(
                other, 0, 10, [&](int j) { ++elsewhere[j]; }, LoopSchedule::Chunks, [](double) {});
            // Must come before waitAll, which also waits for the outer loop's tasks; those cannot
            // end while the gate is shut.
            tasksMayEnd.open();
            pool.waitAll(); // a nested waiter: the loop's own owner wait is further up this stack
            pendingAfterNestedWait = pool.pendingTasks();
        }
        --depth;
    };
    ThreadPool::parallelFor(
        pool, 0, 6,
        [&](int i) {
            tasksMayEnd.wait();
            ++visits[i];
        },
        LoopSchedule::Chunks, progress);

    EXPECT_GE(calls, 1);
    EXPECT_FALSE(reentered);
    EXPECT_EQ(pendingAfterNestedWait, 0);
    EXPECT_EQ(extraRan.load(), 1);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(nested[k].load(), 1);
        EXPECT_EQ(elsewhere[k].load(), 1);
        if (k < 6) {
            EXPECT_EQ(visits[k].load(), 1);
        }
    }
    expectReleased(pool);
    expectReleased(other);
    pool.stop();
    other.stop();
}

// A type of its own, so that a std::runtime_error from elsewhere does not pass for the body's
// failure.
struct BodyFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

TEST(ParallelFor, BodyExceptionsReachTheCallerAndThePoolStaysUsable)
{
    struct Case
    {
        const char* name;
        LoopSchedule schedule;
        int maxTasks;
        int throwAt; // -1: every index throws
        // Throws std::bad_alloc, which is no std::runtime_error, to show that the exception
        // arrives with its type kept.
        bool outOfMemory;
    };
    const Case cases[] = {
        {"inline, first index", LoopSchedule::Chunks, 1, 0, false},
        {"inline, middle index", LoopSchedule::Strides, 1, 17, false},
        {"inline, last index", LoopSchedule::Indices, 1, 63, true},
        {"chunks", LoopSchedule::Chunks, 0, 17, false},
        {"chunks, out of memory", LoopSchedule::Chunks, 0, 40, true},
        {"strides", LoopSchedule::Strides, 0, 17, false},
        {"indices", LoopSchedule::Indices, 0, 17, true},
        {"indices as chunks", LoopSchedule::Indices, 4, 63, false},
        {"every index throws", LoopSchedule::Indices, 0, -1, false},
    };
    constexpr int count = 64;
    ThreadPool pool;
    pool.start(3, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::atomic<int>> visits(count);
        const auto body = [&](int i) {
            // Counted before the throw, so the failing index shows one visit too.
            ++visits[i];
            if (c.throwAt < 0 || i == c.throwAt) {
                if (c.outOfMemory) throw std::bad_alloc();
                throw BodyFailure("body failed");
            }
        };
        const auto run = [&] {
            ThreadPool::parallelFor(
                pool, 0, count, body, c.schedule, [](double) {}, c.maxTasks);
        };
        if (c.outOfMemory)
            EXPECT_THROW(run(), std::bad_alloc);
        else
            EXPECT_THROW(run(), BodyFailure);

        for (int i = 0; i < count; ++i) {
            // After a failure in a dispatched loop the remaining indices may or may not run, but
            // none may run twice.
            EXPECT_LE(visits[i].load(), 1) << i;
            if (c.maxTasks == 1) { // inline: in order, nothing after the failure
                // With throwAt 17, the indices 0 to 17 have one visit and 18 to 63 have none.
                EXPECT_EQ(visits[i].load(), i <= c.throwAt ? 1 : 0) << i;
            }
        }
        // When every index throws, no particular one is sure to have run.
        if (c.throwAt >= 0) {
            EXPECT_EQ(visits[c.throwAt].load(), 1);
        }
        expectReleased(pool);

        // A full loop on the same pool, without the task limit, shows that the failure has not
        // harmed later loops.
        VisitLog again(0, count);
        ThreadPool::parallelFor(
            pool, 0, count, [&](int i) { again.visit(i); }, c.schedule);
        again.expectEachOnce();
    }
    pool.stop();
}

// Here the exception comes from the progress function, once with the loop dispatched and once
// inline. How many bodies run before it takes effect is left open, so only the upper bound is
// checked.
TEST(ParallelFor, ProgressExceptionsReachTheCaller)
{
    ThreadPool pool;
    pool.start(2, 0);
    for (int maxTasks : {0, 1}) {
        SCOPED_TRACE(maxTasks == 1 ? "inline" : "dispatched");
        std::atomic<int> visited{0};
        EXPECT_THROW(ThreadPool::parallelFor(
                         pool, 0, 20, [&](int) { ++visited; }, LoopSchedule::Chunks,
                         [](double) { throw BodyFailure("progress failed"); }, maxTasks),
                     BodyFailure);
        EXPECT_LE(visited.load(), 20);
        expectReleased(pool);
    }
    pool.stop();
}

// Covers a pool that was never started and one that was started and stopped again. Plain ints are
// enough for the counts because the calling thread is expected to do all the work.
TEST(ParallelFor, RunsInlineOnAPoolThatIsNotRunning)
{
    ThreadPool never, stopped;
    stopped.start(2, 0);
    stopped.stop();
    const std::thread::id self = std::this_thread::get_id();
    for (ThreadPool* pool : {&never, &stopped}) {
        for (LoopSchedule schedule : allSchedules) {
            std::vector<int> visits(10);
            bool elsewhere = false;
            ThreadPool::parallelFor(
                *pool, 0, 10,
                [&](int i) {
                    ++visits[static_cast<std::size_t>(i)];
                    elsewhere |= std::this_thread::get_id() != self;
                },
                schedule);
            EXPECT_EQ(visits, std::vector<int>(10, 1));
            EXPECT_FALSE(elsewhere);
            expectReleased(*pool);
        }
    }
}

// An end at or before the start, as in (5, 2), counts as empty: no body, no progress, no
// exception. An unknown schedule throws before either callback is called.
TEST(ParallelFor, EmptyRangesAndUnknownSchedulesRunNothing)
{
    int visits = 0, reports = 0;
    const auto body = [&](int) { ++visits; };
    const auto progress = [&](double) { ++reports; };
    for (const auto& [from, to] : {std::pair{0, 0}, std::pair{5, 5}, std::pair{5, 2}})
        ThreadPool::parallelFor(norv::poolMain, from, to, body, LoopSchedule::Chunks, progress);
    EXPECT_THROW(ThreadPool::parallelFor(norv::poolMain, 0, 10, body, static_cast<LoopSchedule>(3), progress),
                 std::invalid_argument);
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(reports, 0);
    expectReleased(norv::poolMain);
}

} // namespace
