#pragma once

#include <cstdint>

namespace norv {

// Elapsed wall time on the monotonic clock, in whole milliseconds. Each worker pool carries one
// for the host progress relay; other code times its work with it. Not synchronised: one thread
// restarts it, any thread may read it once no restart can run at the same time.
class Stopwatch
{
public:
    Stopwatch(); // starts now

    void restart();

    // Time since construction or the last restart, in whole milliseconds (the fraction is
    // dropped), as a double: 0.0 until a full millisecond has passed.
    double elapsedMs() const;

private:
    std::int64_t startNs;
};

// The monotonic clock in whole milliseconds (fraction dropped). Its origin is arbitrary: compare
// values only with each other.
double nowMs();

// Nanoseconds to whole milliseconds, toward zero; 999,999 ns give 0.0.
double wholeMilliseconds(std::int64_t ns);

} // namespace norv
