#pragma once

#include "engine/io/ImageIoRegistry.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace norv::bench {

// Seconds per iteration of each measured case, so the peer's run of the same case can report
// the ratio.
inline std::map<std::string, double>& ourSeconds()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

// Times `work` per iteration and reports `items` per iteration. Our run records its time under
// `name`; the peer's run (peer set, run after ours) reports `ratio`: our time over the peer's
// (below 1: faster).
template <class Work>
void measure(benchmark::State& state, const std::string& name, bool peer, std::int64_t items, Work work)
{
    double total = 0.0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    state.SetItemsProcessed(runs * items);
    const double perRun = runs ? total / double(runs) : 0.0;
    if (!peer)
        ourSeconds()[name] = perRun;
    else if (ourSeconds().count(name) && perRun > 0.0)
        state.counters["ratio"] = ourSeconds()[name] / perRun;
}

// A folder for the run's files below the system's temporary folder, and the program's registry
// over the built general plug-in, both for the life of the benchmark program.
struct BenchFiles
{
    explicit BenchFiles(const std::string& name)
    {
        folder = std::filesystem::temp_directory_path().string() + "/" + name + "-" + std::to_string(::getpid());
        std::filesystem::create_directories(folder);
        registry = std::make_unique<ImageIoRegistry>(
            std::vector<std::string>{std::string(NORV_PLUGIN_DIR) + "/common.pio"});
        imageIoRegistry = registry.get();
    }
    ~BenchFiles()
    {
        imageIoRegistry = nullptr;
        std::filesystem::remove_all(folder);
    }
    BenchFiles(const BenchFiles&) = delete;
    BenchFiles& operator=(const BenchFiles&) = delete;

    std::string folder;
    std::unique_ptr<ImageIoRegistry> registry;
};

} // namespace norv::bench
