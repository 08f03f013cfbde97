// Developing a 24-megapixel RAW file through both decoding paths: time per load, and the
// process's peak resident memory afterwards (the development's working buffers dominate it).
#include "DngFixture.h"

#include "plugins/abi/ImageIoAbi.h"
#include "plugins/rawmill/RawmillEntry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int sensorWidth = 6000;
constexpr int sensorHeight = 4000;

// One fixture for the whole run, removed at exit.
const std::string& fixture()
{
    static const std::string path = [] {
        const std::string p = std::filesystem::temp_directory_path().string() + "/rawmill-bench-" +
                              std::to_string(getpid()) + ".dng";
        rawtest::DngSpec spec;
        spec.width = sensorWidth;
        spec.height = sensorHeight;
        spec.thumbWidth = 256;
        spec.thumbHeight = 171;
        spec.picture = [](int x, int y, float rgb[3]) {
            rawtest::gradientPicture(sensorWidth, sensorHeight, x, y, rgb);
            // A few clipped patches for the highlight reconstruction.
            if ((x / 400 + y / 400) % 7 == 0)
                rgb[1] = 1.0f;
        };
        rawtest::writeDng(p, spec);
        std::atexit([] { std::filesystem::remove(fixture()); });
        return p;
    }();
    return path;
}

struct Destination
{
    int width = 0, height = 0;
    std::size_t pixelBytes = 4;
    std::vector<unsigned char> pixels;
    static void* row(void* user, int y, int)
    {
        auto* d = static_cast<Destination*>(user);
        return y >= 0 && y < d->height ? d->pixels.data() + std::size_t(y) * std::size_t(d->width) * d->pixelBytes
                                       : nullptr;
    }
    static void done(void*, int) {}
};

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Args: engine (0 library, 1 dcraw), destination type, highlight mode, output width.
void BM_RawmillLoad(benchmark::State& state)
{
    const std::u16string path(fixture().begin(), fixture().end());
    const int engine = int(state.range(0));
    const int format = int(state.range(1));
    Destination d;
    d.width = int(state.range(3));
    d.height = d.width * sensorHeight / sensorWidth;
    d.pixelBytes = format == IoPixelType::Rgba8 ? 4 : 8;
    d.pixels.assign(std::size_t(d.width) * std::size_t(d.height) * d.pixelBytes, 0);
    for (auto _ : state) {
        IORecord r;
        std::memset(&r, 0, sizeof r);
        r.fileName = path.c_str();
        r.requestedFormat = format;
        r.detailLevel = 3;
        r.maxWidth = d.width;
        r.maxHeight = d.height;
        r.loadRowPointer = Destination::row;
        r.loadRowDone = Destination::done;
        r.loadRowUser = &d;
        r.rawBrightness = 1.0;
        r.rawOutputColorSpace = 1;
        r.rawHighlightMode = int(state.range(2));
        r.rawEngine = engine;
        std::int64_t result = 0;
        rawmill::rawmillEntry(IoCommand::Load, &r, &result);
        if (result != 1)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(d.pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(sensorWidth) * sensorHeight);
    state.counters["peakRssMB"] = double(peakRssKb()) / 1024.0;
}

} // namespace

// Full developments (library path 8/16-bit, with and without highlight reconstruction; dcraw
// path), then the small thumbnail load that EXIF probes use.
BENCHMARK(BM_RawmillLoad)
    ->ArgNames({"engine", "type", "highlight", "width"})
    ->Args({0, IoPixelType::Rgba8, 0, sensorWidth})
    ->Args({0, IoPixelType::Rgba16, 0, sensorWidth})
    ->Args({0, IoPixelType::Rgba16, 9, sensorWidth})
    ->Args({1, IoPixelType::Rgba16, 0, sensorWidth})
    ->Args({0, IoPixelType::Rgba8, 0, 320})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
