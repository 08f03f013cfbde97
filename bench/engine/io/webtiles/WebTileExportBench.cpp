// The web tile export against its peers on the same panorama in the same run: flat tiles beside
// libvips' dzsave and beside the parallel libjpeg-turbo encode limit (cjpeg on one strip per core,
// the same pixel count as all levels together); cube tiles beside Hugin's nona (six cube faces)
// followed by dzsave of each face. Prints wall time, peak resident memory and the ratios. Peers
// that are not installed are skipped. Run by hand: CI builds but does not run benchmarks.
#include "engine/io/webtiles/WebTileExport.h"

#include "bench/PeakMemory.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/webtiles/CubeFaces.h"
#include "engine/io/webtiles/TilePlan.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace norv;
using namespace norv::webtiles;
using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;
namespace fs = std::filesystem;

const std::string workFolder = (fs::temp_directory_path() / "norv_webtiles_bench/").string();

using benchsupport::peakResidentBytes;
using benchsupport::resetPeakResident;

bool haveTool(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command under /usr/bin/time; wall seconds and peak resident bytes of the command
// (the largest of its processes), or a negative time when it failed.
struct PeerRun
{
    double seconds = -1;
    double peakBytes = 0;
};

PeerRun runPeer(const std::string& command)
{
    const std::string timing = workFolder + "time.txt";
    const std::string line =
        "/usr/bin/time -f '%e %M' -o '" + timing + "' sh -c '" + command + "' >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(line.c_str());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PeerRun run;
    if (status != 0) return run;
    std::ifstream in(timing);
    double elapsed = 0, kb = 0;
    in >> elapsed >> kb;
    run.seconds = wall;
    run.peakBytes = kb * 1024;
    return run;
}

// A photograph-like equirectangular panorama: smooth colour fields, edges and fine noise, so that
// JPEG works as hard as on real pictures. Written into a stream image and, for the peers, as a
// binary PPM.
std::uint8_t noise(std::uint32_t x, std::uint32_t y)
{
    std::uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return std::uint8_t((h >> 24) & 15);
}

struct Panorama
{
    int width = 0, height = 0;
    std::unique_ptr<StreamImage> image;
    std::string ppm; // the same pixels for the peers
};

Panorama& panorama(int megapixels)
{
    static std::map<int, Panorama> made;
    Panorama& p = made[megapixels];
    if (p.image) return p;
    p.height = int(std::sqrt(megapixels * 1e6 / 2.0));
    p.width = 2 * p.height;
    p.image = std::make_unique<StreamImage>(p.width, p.height, PixelType::Rgba8, false);
    fs::create_directories(workFolder);
    p.ppm = workFolder + "pano" + std::to_string(megapixels) + ".ppm";
    std::ofstream out(p.ppm, std::ios::binary);
    out << "P6\n" << p.width << " " << p.height << "\n255\n";
    std::vector<char> rgb(std::size_t(p.width) * 3);
    for (int y = 0; y < p.height; ++y) {
        RowPin row(*p.image, y, false, currentWorkerIndex());
        auto* px = row.as<PixelRgba8>();
        for (int x = 0; x < p.width; ++x) {
            const double u = double(x) / p.width, v = double(y) / p.height;
            const int r = int(120 + 90 * std::sin(6.3 * u + 2 * v) + noise(x, y));
            const int g =
                int(110 + 80 * std::cos(9.1 * v) * std::sin(3.1 * u) + ((x / 97 + y / 61) % 2) * 30);
            const int b = int(100 + 70 * std::sin(25 * u * v) + noise(y, x));
            px[x] = {std::uint8_t(std::clamp(b, 0, 255)), std::uint8_t(std::clamp(g, 0, 255)),
                     std::uint8_t(std::clamp(r, 0, 255)), 0};
            rgb[3 * x] = char(px[x].r), rgb[3 * x + 1] = char(px[x].g), rgb[3 * x + 2] = char(px[x].b);
        }
        out.write(rgb.data(), std::streamsize(rgb.size()));
    }
    return p;
}

// The peers read libvips' own format, converted once outside the timing.
std::string vipsInput(const Panorama& p)
{
    const std::string v = p.ppm.substr(0, p.ppm.size() - 4) + ".v";
    if (!fs::exists(v)) std::system(("vips copy '" + p.ppm + "' '" + v + "' >/dev/null 2>&1").c_str());
    return v;
}

int ourExport(Panorama& p, int layout, const std::string& folder)
{
    QJsonObject node;
    const std::u16string out(folder.begin(), folder.end());
    const std::size_t logStart = accumulatedLog().size();
    struct PrintTimes
    {
        std::size_t from;
        ~PrintTimes()
        {
            const std::string log = accumulatedLog();
            if (log.size() > from) std::fprintf(stderr, "%s", log.substr(from).c_str());
        }
    } printTimes{logStart};
    return exportWebTiles(p.image.get(), 1, out, u"", u"bench", node, p.width, p.height, 0, layout, 80, 360,
                          -90, 90, 1, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
}

// All levels' pixels of a plan, for the encode limit.
std::int64_t pyramidPixels(const TileLevelList& levels, bool cube)
{
    std::int64_t n = 0;
    for (const TileLevel& l : levels)
        n += cube ? 6ll * l.faceSize * l.faceSize : std::int64_t(l.width) * l.height;
    return n;
}

// cjpeg on one strip per worker thread, together as many pixels as the pyramid: what
// libjpeg-turbo alone needs on all cores.
double encodeLimitSeconds(std::int64_t pixels)
{
    const int strips = poolMain.threadCount();
    const int width = 4096;
    const int height = int(pixels / strips / width) + 1;
    const std::string strip = workFolder + "strip.ppm";
    if (!fs::exists(strip) || fs::file_size(strip) < std::uintmax_t(width) * height * 3) {
        std::ofstream out(strip, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        std::vector<char> rgb(std::size_t(width) * 3);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                rgb[3 * x] = char(100 + noise(x, y) * 4), rgb[3 * x + 1] = char((x + y) & 255),
                        rgb[3 * x + 2] = char(128 + 60 * std::sin(x * 0.01));
            out.write(rgb.data(), std::streamsize(rgb.size()));
        }
    }
    std::string command;
    for (int i = 0; i < strips; ++i)
        command += "cjpeg -quality 80 -baseline -outfile " + workFolder + "strip" + std::to_string(i) +
                   ".jpg " + strip + " & ";
    command += "wait";
    return runPeer(command).seconds;
}

void BM_FlatTiles(benchmark::State& state)
{
    Panorama& p = panorama(int(state.range(0)));
    const std::string folder = workFolder + "ours";
    double seconds = 0, peak = 0;
    for (auto _ : state) {
        fs::remove_all(folder);
        resetPeakResident();
        const auto start = std::chrono::steady_clock::now();
        if (ourExport(p, 2, folder) != 1) state.SkipWithError("export failed");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        peak = double(peakResidentBytes());
    }
    TileLevelList levels;
    levels.plan(p.width, p.height, false, 360);
    const std::int64_t pixels = pyramidPixels(levels, false);
    state.counters["MP"] = double(p.width) * p.height / 1e6;
    state.counters["peakRssMB"] = peak / (1 << 20);
    state.SetItemsProcessed(state.iterations() * pixels);
    if (haveTool("vips")) {
        const std::string v = vipsInput(p);
        fs::remove_all(workFolder + "dz");
        const PeerRun dz = runPeer("vips dzsave " + v + " " + workFolder +
                                   "dz --tile-size 512 --overlap 0 --depth onetile --suffix .jpg[Q=80]");
        state.counters["dzsaveS"] = dz.seconds;
        state.counters["dzsavePeakRssMB"] = dz.peakBytes / (1 << 20);
        if (dz.seconds > 0) state.counters["ratioToDzsave"] = seconds / dz.seconds;
    }
    if (haveTool("cjpeg")) {
        const double limit = encodeLimitSeconds(pixels);
        state.counters["encodeLimitS"] = limit;
        if (limit > 0) state.counters["ratioToEncodeLimit"] = seconds / limit;
    }
}

void BM_CubeTiles(benchmark::State& state)
{
    Panorama& p = panorama(int(state.range(0)));
    const std::string folder = workFolder + "ourcube";
    double seconds = 0, peak = 0;
    for (auto _ : state) {
        fs::remove_all(folder);
        resetPeakResident();
        const auto start = std::chrono::steady_clock::now();
        if (ourExport(p, 1, folder) != 1) state.SkipWithError("export failed");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        peak = double(peakResidentBytes());
    }
    TileLevelList levels;
    levels.plan(p.width, p.height, true, 360);
    state.counters["MP"] = double(p.width) * p.height / 1e6;
    state.counters["faceSize"] = levels.front().faceSize;
    state.counters["peakRssMB"] = peak / (1 << 20);
    state.SetItemsProcessed(state.iterations() * pyramidPixels(levels, true));
    if (!haveTool("nona") || !haveTool("vips")) return;
    // Six rectilinear 90-degree faces of the equirectangular input, then a tile pyramid of each.
    const std::string tif = workFolder + "cubein.tif";
    if (!fs::exists(tif))
        std::system(("vips copy '" + vipsInput(p) + "' '" + tif + "' >/dev/null 2>&1").c_str());
    const int face = levels.front().faceSize;
    std::string command;
    for (const CubeFace& f : cubeFaces) {
        const std::string letter(1, char(f.letter[0]));
        const std::string pto = workFolder + "face_" + letter + ".pto";
        std::ofstream(pto) << "p f0 w" << face << " h" << face << " v90 n\"TIFF_m\"\nm i0\ni f4 w" << p.width
                           << " h" << p.height << " v360 r0 p" << f.tiltDeg << " y" << -f.panDeg << " n\""
                           << tif << "\"\n";
        const std::string out = workFolder + "nona_" + letter;
        command += "nona -o " + out + " " + pto + " && rm -rf " + out + "_dz && vips dzsave " + out +
                   "0000.tif " + out +
                   "_dz --tile-size 512 --overlap 0 --depth onetile --suffix .jpg[Q=80] && ";
    }
    command += "true";
    const PeerRun peer = runPeer(command);
    state.counters["nonaDzsaveS"] = peer.seconds;
    state.counters["nonaPeakRssMB"] = peer.peakBytes / (1 << 20);
    if (peer.seconds > 0) state.counters["ratioToNonaDzsave"] = seconds / peer.seconds;
}

// The flat export of a 100 MP panorama that is not held in memory: it lies in the stream images'
// swap files under a small budget, as a rendered panorama larger than the memory does, and the
// export reads it back band by band. dzsave reads the same pixels from its own file at the same
// tile layout (tile side and quality). Three rounds, each ours then dzsave; prints each round and
// the ratios of the medians (time and peak resident memory, ours over dzsave's). Run pinned:
//   taskset -c 0-3 norv_webtiles_bench --benchmark_filter=BesideDzsave
constexpr std::int64_t bandBudgetBytes = std::int64_t(128) << 20;

void BM_FlatTilesBesideDzsave(benchmark::State& state)
{
    if (!haveTool("vips")) {
        state.SkipWithError("vips is not installed");
        return;
    }
    StreamImage::setMemoryBudget(bandBudgetBytes);
    Panorama& p = panorama(int(state.range(0)));
    p.image->flushToSwap();
    TileLevelList levels;
    levels.plan(p.width, p.height, false, 360);
    const int tileSize = levels.front().tileSize;
    const std::string v = vipsInput(p);
    const std::string folder = workFolder + "ours";
    std::vector<double> ourSeconds, ourPeak, dzSeconds, dzPeak;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            fs::remove_all(folder);
            p.image->flushToSwap();
            // The image system gives back the blocks it keeps for reuse, so each round starts
            // where dzsave starts: the panorama on disk, nothing of it in memory.
            StreamImage::setMemoryBudget(1);
            StreamImage::setMemoryBudget(bandBudgetBytes);
            resetPeakResident();
            // What the process holds before the export starts (its code, the image system's
            // spare blocks): the floor under our peak.
            const double startBytes = double(peakResidentBytes());
            const double heldAtStart = double(StreamImage::heldBytes());
            const auto start = std::chrono::steady_clock::now();
            if (ourExport(p, 2, folder) != 1) state.SkipWithError("export failed");
            ourSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            ourPeak.push_back(double(peakResidentBytes()));
            fs::remove_all(workFolder + "dz");
            const PeerRun dz = runPeer("vips dzsave " + v + " " + workFolder + "dz --tile-size " +
                                       std::to_string(tileSize) +
                                       " --overlap 0 --depth onetile --suffix .jpg[Q=80]");
            dzSeconds.push_back(dz.seconds);
            dzPeak.push_back(dz.peakBytes);
            std::printf("round %d: ours %.2f s %.0f MiB (%.0f MiB resident at the start, %.0f MiB of it the "
                        "image system's), dzsave %.2f s %.0f MiB\n",
                        round + 1, ourSeconds.back(), ourPeak.back() / (1 << 20), startBytes / (1 << 20),
                        heldAtStart / (1 << 20), dz.seconds, dz.peakBytes / (1 << 20));
            std::fflush(stdout);
        }
        state.SetIterationTime(ourSeconds.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double time = median(ourSeconds), peak = median(ourPeak);
    const double dzTime = median(dzSeconds), dzMem = median(dzPeak);
    std::printf("%d x %d, %d px tiles, quality 80, budget %lld MiB: time ratio %.2f, memory ratio %.2f "
                "(ours %.2f s %.0f MiB, dzsave %.2f s %.0f MiB; medians of three)\n",
                p.width, p.height, tileSize, static_cast<long long>(bandBudgetBytes >> 20),
                dzTime > 0 ? time / dzTime : 0.0, dzMem > 0 ? peak / dzMem : 0.0, time, peak / (1 << 20), dzTime,
                dzMem / (1 << 20));
    state.counters["ratioToDzsave"] = dzTime > 0 ? time / dzTime : 0.0;
    state.counters["memoryRatioToDzsave"] = dzMem > 0 ? peak / dzMem : 0.0;
}

} // namespace

BENCHMARK(BM_FlatTilesBesideDzsave)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatTiles)->Arg(39)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CubeTiles)->Arg(39)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
