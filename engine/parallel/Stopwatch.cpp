/*
 * Keeps time as steady-clock nanoseconds and cuts it to whole milliseconds only when a value is
 * handed out.
 */
#include "engine/parallel/Stopwatch.h"

#include <chrono>

namespace norv {
namespace {

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

double wholeMilliseconds(std::int64_t ns)
{
    return static_cast<double>(ns / 1'000'000); // integer division truncates toward zero
}

Stopwatch::Stopwatch() : startNs(monotonicNs()) {}

void Stopwatch::restart()
{
    startNs = monotonicNs();
}

double Stopwatch::elapsedMs() const
{
    // Subtracting before truncating matters: from 1.9 ms to 3.0 ms gives 1, where truncating first
    // would give 2.
    return wholeMilliseconds(monotonicNs() - startNs);
}

double nowMs()
{
    return wholeMilliseconds(monotonicNs());
}

} // namespace norv
