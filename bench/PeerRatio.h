#pragma once

// Times the project's code and a peer library on the same input in the same run and reports
// both medians (and means) and ratio = ours / peer of the medians. Each benchmark iteration is one round: a batch of
// calls of ours, then a batch of the peer's, so that the noise of a shared machine falls on
// both alike and neither's idle threads spin while the other runs. Diagnostics of the
// benchmark programs only.

#include <benchmark/benchmark.h>

#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace benchsupport {

inline double medianOf(std::vector<double>& v)
{
    if (v.empty()) return 0.0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Holds poolMain with a loop on a thread of its own while it lives, so that every loop the
// calling thread starts meanwhile runs inline on it: the one-thread rows.
class InlineLoops
{
public:
    InlineLoops()
        : holder([this] {
              norv::ThreadPool::parallelFor(
                  norv::poolMain, 0, 1,
                  [this](int) {
                      held = true;
                      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  },
                  norv::LoopSchedule::Chunks);
          })
    {
        while (!held.load()) std::this_thread::yield();
    }
    ~InlineLoops()
    {
        release = true;
        holder.join();
    }

private:
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder;
};

// Microseconds of processor time of the calling thread: for rows where both sides run on it
// alone, so that the other processes of a shared machine do not count.
inline double threadCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

// Microseconds of processor time of the whole process (every worker): with the wall time and
// the load average it tells what a frame costs on a shared machine.
inline double processCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

enum class PeerClock
{
    Wall,      // elapsed time: rows that use several threads
    ThreadCpu, // the calling thread's processor time: one-thread rows
};

// items: units of work one call does (pixels, samples, indices); adds the rates of both in
// millions per second when above 0.
template <class Ours, class Peer>
void compareWithPeer(benchmark::State& state, Ours&& ours, Peer&& peer, int batch = 1, double items = 0.0,
                     PeerClock clock = PeerClock::Wall)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> oursUs, peerUs;
    const auto time = [clock](auto& fn, std::vector<double>& into) {
        if (clock == PeerClock::ThreadCpu) {
            const double t0 = threadCpuUs();
            fn();
            into.push_back(threadCpuUs() - t0);
            return;
        }
        const auto t0 = Clock::now();
        fn();
        into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    };
    for (auto _ : state) {
        for (int k = 0; k < batch; ++k) time(ours, oursUs);
        for (int k = 0; k < batch; ++k) time(peer, peerUs);
    }
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0.0;
        for (double x : v) sum += x;
        return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
    };
    state.counters["ours_mean_us"] = mean(oursUs);
    state.counters["peer_mean_us"] = mean(peerUs);
    const double a = medianOf(oursUs);
    const double b = medianOf(peerUs);
    state.counters["ours_us"] = a;
    state.counters["peer_us"] = b;
    state.counters["ratio"] = b > 0.0 ? a / b : 0.0;
    if (items > 0.0 && a > 0.0 && b > 0.0) {
        state.counters["ours_Mitems/s"] = items / a; // per microsecond: millions per second
        state.counters["peer_Mitems/s"] = items / b;
    }
}

} // namespace benchsupport
