/*
 * Checks that times are whole milliseconds cut off toward zero and taken from the steady clock.
 * The conversion is tested on fixed nanosecond counts, then reused to compute bounds for live
 * readings. Those bounds come from clock reads taken around each call, so a slow machine widens
 * them instead of failing the test.
 */
#include "engine/parallel/Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t sinceEpochNs(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

TEST(Stopwatch, MillisecondsAreTruncatedTowardZero)
{
    struct Case
    {
        std::int64_t ns;
        double ms;
    };
    // Negative input tells truncation from rounding down: -1'500'000 gives -1, not -2. The last
    // count is above 2^53, where a double no longer holds every integer.
    const Case cases[] = {{0, 0.0},         {1, 0.0},
                          {999'999, 0.0},   {1'000'000, 1.0},
                          {1'500'000, 1.0}, {1'999'999, 1.0},
                          {2'000'000, 2.0}, {-1'500'000, -1.0},
                          {-999'999, 0.0},  {86'400'000'000'123'456, 86'400'000'000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(norv::wholeMilliseconds(c.ns), c.ms);
    }
}

// Brackets each reading between two clock reads taken around it: a reading rounded to the
// nearest millisecond (or not taken from the monotonic clock) falls outside sooner or later.
TEST(Stopwatch, ElapsedAndNowAreWholeMillisecondsOfTheMonotonicClock)
{
    norv::Stopwatch watch;
    for (int round = 0; round < 40; ++round) {
        const Clock::time_point beforeRestart = Clock::now();
        watch.restart();
        const Clock::time_point afterRestart = Clock::now();
        // The pauses grow from 0 to 6747 microseconds, so the readings fall at different fractions
        // of a millisecond.
        std::this_thread::sleep_for(std::chrono::microseconds(173 * round));
        const Clock::time_point beforeRead = Clock::now();
        const double elapsed = watch.elapsedMs();
        const double now = norv::nowMs();
        const Clock::time_point afterRead = Clock::now();

        EXPECT_EQ(elapsed, std::trunc(elapsed));
        // The shortest possible span, from after the restart to before the reading; the next line
        // takes the longest. Truncation keeps order, so no tolerance is needed.
        EXPECT_GE(elapsed, norv::wholeMilliseconds(sinceEpochNs(beforeRead) - sinceEpochNs(afterRestart)));
        EXPECT_LE(elapsed, norv::wholeMilliseconds(sinceEpochNs(afterRead) - sinceEpochNs(beforeRestart)));
        EXPECT_GE(now, norv::wholeMilliseconds(sinceEpochNs(beforeRead)));
        EXPECT_LE(now, norv::wholeMilliseconds(sinceEpochNs(afterRead)));
    }
}

TEST(Stopwatch, RestartStartsAgainFromZero)
{
    norv::Stopwatch watch;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_GE(watch.elapsedMs(), 3.0);
    const Clock::time_point beforeRestart = Clock::now();
    watch.restart();
    const double elapsed = watch.elapsedMs();
    // Without a reset, elapsed would still include the sleep of at least 3 ms, which this bound
    // leaves out.
    const std::int64_t boundNs = sinceEpochNs(Clock::now()) - sinceEpochNs(beforeRestart);
    EXPECT_LE(elapsed, norv::wholeMilliseconds(boundNs));
}

} // namespace
