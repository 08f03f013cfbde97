#pragma once

// Times the project's code and a peer library on the same input in the same run and reports
// both medians, means and 99th percentiles and ratio = ours / peer of the medians. Each benchmark iteration is one round: a batch of
// calls of ours, then a batch of the peer's, so that the noise of a shared machine falls on
// both alike and neither's idle threads spin while the other runs. Diagnostics of the
// benchmark programs only.

#include <benchmark/benchmark.h>

#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport {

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

// Microseconds of processor time of the calling thread: for rows of long calls (a frame) that
// run on it alone. A system call of about a microsecond and a half: never around short calls.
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

// The q-quantile (0..1) of v, which it reorders.
inline double quantileOf(std::vector<double>& v, double q)
{
    if (v.empty()) return 0.0;
    const auto at = v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size() - 1, std::size_t(q * double(v.size()))));
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

// The median, the mean and the 99th percentile of a side's samples under name_us,
// name_mean_us and name_p99_us: a loop's median hides its long tail, the mean and the
// percentile show it.
inline void addSpread(benchmark::State& state, const char* name, std::vector<double> samples)
{
    double sum = 0.0;
    for (double x : samples) sum += x;
    const std::string base(name);
    state.counters[base + "_mean_us"] = samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
    state.counters[base + "_p99_us"] = quantileOf(samples, 0.99);
    state.counters[base + "_us"] = quantileOf(samples, 0.5);
}

// items: units of work one call does (pixels, samples, indices); adds the rates of both in
// millions per second when above 0. Every sample is callsPerSample calls back to back between
// two reads of the steady clock (a few tens of nanoseconds each, against microseconds for a
// thread's processor-time clock, which would pull the ratio of short calls towards 1); a
// figure is per call. The label names the method, after note when given. Pin the program (taskset) for figures that
// other processes do not share.
template <class Ours, class Peer>
void compareWithPeer(benchmark::State& state, Ours&& ours, Peer&& peer, int batch = 1, double items = 0.0,
                     int callsPerSample = 1, const std::string& note = {})
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> oursUs, peerUs;
    const auto time = [callsPerSample](auto& fn, std::vector<double>& into) {
        const auto t0 = Clock::now();
        for (int k = 0; k < callsPerSample; ++k) fn();
        into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / callsPerSample);
    };
    for (auto _ : state) {
        for (int k = 0; k < batch; ++k) time(ours, oursUs);
        for (int k = 0; k < batch; ++k) time(peer, peerUs);
    }
    const std::size_t samples = oursUs.size();
    addSpread(state, "ours", oursUs);
    addSpread(state, "peer", peerUs);
    const double a = state.counters["ours_us"], b = state.counters["peer_us"];
    state.counters["ratio"] = b > 0.0 ? a / b : 0.0;
    const double peerMean = state.counters["peer_mean_us"];
    state.counters["ratio_mean"] = peerMean > 0.0 ? state.counters["ours_mean_us"] / peerMean : 0.0;
    if (items > 0.0 && a > 0.0 && b > 0.0) {
        state.counters["ours_Mitems/s"] = items / a; // per microsecond: millions per second
        state.counters["peer_Mitems/s"] = items / b;
    }
    state.SetLabel((note.empty() ? std::string() : note + "; ") + "steady clock, " + std::to_string(samples) + " samples of " + std::to_string(callsPerSample) +
                   (callsPerSample == 1 ? " call" : " calls") + " a side, alternating; ratio of medians");
}

} // namespace benchsupport
