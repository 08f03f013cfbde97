// Seams and the out-of-core layer blender on eight overlapping layers of one scene (a person
// moves between shots), beside enblend (Debian package, test-only peer) on the same layers in
// the same run.
//
// BM_Seams8Layers/<MP>: SeamCreator's masks for the eight groups (anti-ghost seams); the peer is
// enblend's mask generation alone (nearest-feature seams and its seam optimiser, stopped before
// the blend: masks saved, no output).
// BM_DiskBlend8Layers/<MP>: DiskBlending with routed seams, 16-bit levels, under a memory budget
// of a quarter of the output's bytes; peers: enblend with its optimised seams (the closest
// match) and with its seams not optimised (the lighter job).
// Counters: mpix_s (ours), the peers' seconds and peak RSS per output pixel, and speed ratios =
// peer seconds / our seconds (above 1: ours faster). The peers run when NORV_BENCH_PEER is set
// (the eight layers are written once per size as full-canvas TIFF files); NORV_BENCH_PEER_LIMIT
// (seconds, default 600) stops a peer, whose time is then a lower bound (counter *_timed_out).
#include "ToolRun.h"
#include "engine/blend/DiskBlending.h"
#include "engine/blend/FmbBlendHDR.h"
#include "engine/blend/SeamCreator.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "tests/plugins/common/TestHost.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

constexpr int layerCount = 8;

struct Geometry
{
    int w, h, layerWidth, step;
    explicit Geometry(int mp)
    {
        h = int(std::sqrt(mp * 1e6 / 2.0));
        w = 2 * h;
        layerWidth = w * 3 / 16; // about half a layer of overlap on each side
        step = (w - layerWidth) / (layerCount - 1);
    }
    int x0(int g) const { return g * step; }
    int x1(int g) const { return g == layerCount - 1 ? w : g * step + layerWidth; }
};

// The scene in 0..1, and a person in every odd shot, standing in its overlap with the shot before.
float scene(const Geometry& geo, int g, double x, double y, int c)
{
    double v =
        0.45 + 0.2 * std::sin(x * 0.0031 + c) * std::cos(y * 0.0027) + 0.1 * std::sin(x * 0.05 + y * 0.07);
    if (g % 2 == 1) {
        const double cx = geo.x0(g) + (geo.x1(g - 1) - geo.x0(g)) * 0.5, cy = geo.h * 0.5;
        const double rx = geo.h * 0.05, ry = geo.h * 0.15;
        if ((x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) < 1.0) v = c == 0 ? 0.9 : 0.1;
    }
    return float(v);
}

// Renders the shots at the output size (16-bit) or reduced by `scale` (half floats).
class Shots : public LayerRenderer
{
public:
    Shots(const Geometry& geo, int scale) : geo(geo), scale(scale) {}
    IntRect footprint(int g, int) override
    {
        return {geo.x0(g) / scale, 0, (geo.x1(g) + scale - 1) / scale, (geo.h + scale - 1) / scale};
    }
    bool render(int g, int, RenderInStreamImage& d, const IntRect& r) override
    {
        for (int y = r.y0; y < r.y1; ++y) {
            std::uint8_t* row = d.lockRow(y, 0);
            for (int x = r.x0; x < r.x1; ++x) {
                float v[3];
                for (int c = 0; c < 3; ++c) v[c] = scene(geo, g, double(x) * scale, double(y) * scale, c);
                if (scale == 1) {
                    auto& p = reinterpret_cast<PixelRgba16Signed*>(row)[x];
                    p = {std::int16_t(v[0] * 32767), std::int16_t(v[1] * 32767), std::int16_t(v[2] * 32767),
                         0};
                } else {
                    auto& p = reinterpret_cast<PixelRgbaHalf*>(row)[x];
                    floatToHalf(&p.b, v[0]), floatToHalf(&p.g, v[1]), floatToHalf(&p.r, v[2]), p.a = 0x3C00;
                }
            }
            d.unlockRow(y);
        }
        return true;
    }
    const Geometry& geo;
    int scale;
};

std::vector<BlendGroup> groups()
{
    std::vector<BlendGroup> g;
    for (int i = 0; i < layerCount; ++i) g.push_back(BlendGroup{{{i}}});
    return g;
}

void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
std::int64_t peakRssBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return 0;
}

class SeamDiskBlending : public DiskBlending
{
public:
    SeamDiskBlending(const BlendSettings* s, ProgressRange* p) : DiskBlending(s, p) {}
};

using benchpeer::runTool;
using benchpeer::ToolRun;

double peerLimitSeconds()
{
    const char* v = std::getenv("NORV_BENCH_PEER_LIMIT");
    return v ? std::atof(v) : 600.0;
}

void removeLayerFiles()
{
    const std::string prefix = "norv_seam_bench_" + std::to_string(::getpid()) + "_";
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove_all(e.path());
}

// The eight layers as full-canvas 16-bit TIFF files (transparent outside the shot), written once
// per size; empty when enblend is missing or a file cannot be written.
const std::vector<std::string>& layerFiles(const Geometry& geo)
{
    static std::map<int, std::vector<std::string>> written;
    std::vector<std::string>& files = written[geo.w];
    if (!files.empty() || testhost::tool("enblend").empty()) return files;
    const std::string folder = std::filesystem::temp_directory_path().string() + "/norv_seam_bench_" +
                               std::to_string(::getpid()) + "_" + std::to_string(geo.w);
    std::filesystem::create_directories(folder);
    static const bool removedAtExit = std::atexit(removeLayerFiles) == 0;
    (void)removedAtExit;
    for (int g = 0; g < layerCount; ++g) {
        testhost::Image layer(geo.w, geo.h, 4096);
        for (int y = 0; y < geo.h; ++y) {
            auto* p = reinterpret_cast<std::uint16_t*>(layer.row(y));
            for (int x = 0; x < geo.w; ++x) {
                const bool inside = x >= geo.x0(g) && x < geo.x1(g);
                for (int c = 0; c < 3; ++c)
                    p[4 * x + c] = inside ? std::uint16_t(scene(geo, g, x, y, c) * 65535) : 0;
                p[4 * x + 3] = inside ? 0 : 0xFFFF;
            }
        }
        files.push_back(folder + "/layer" + std::to_string(g) + ".tif");
        testhost::Holders holders;
        IORecord rec = testhost::saveRecord(testhost::wide(files.back()), &layer, &holders, 4096);
        if (testhost::call(testhost::Tiff, IoCommand::Save, &rec) == 0) {
            files.clear();
            break;
        }
    }
    return files;
}

// enblend on the layers with `options`; `output` false stops it after the masks (saved beside
// the layers).
ToolRun runEnblend(const Geometry& geo, std::vector<std::string> options, bool output)
{
    const std::vector<std::string>& files = layerFiles(geo);
    if (files.empty()) return {};
    const std::string folder = std::filesystem::path(files.front()).parent_path().string();
    std::vector<std::string> args{testhost::tool("enblend"), "--compression=none",
                                  "--primary-seam-generator=nearest-feature-transform"};
    args.insert(args.end(), options.begin(), options.end());
    if (output) {
        args.insert(args.end(), {"-o", folder + "/enblend.tif"});
    } else {
        args.push_back("--save-masks=" + folder + "/mask-%n.tif");
    }
    args.insert(args.end(), files.begin(), files.end());
    ToolRun run = runTool(args, peerLimitSeconds());
    std::filesystem::remove(folder + "/enblend.tif");
    return run;
}

// The peer's counters: its time (a lower bound when stopped), its peak RSS per output pixel and
// the speed ratio against ours.
void reportPeer(benchmark::State& state, const std::string& name, const ToolRun& peer, double ours, double mp)
{
    if (!peer.ok && !peer.timedOut) return;
    state.counters[name + "_s"] = peer.seconds;
    state.counters[name + "_rss_per_px"] = double(peer.rssBytes) / (mp * 1e6);
    state.counters[name + "_speed_ratio"] = peer.seconds / ours;
    if (peer.timedOut) state.counters[name + "_timed_out"] = 1;
}

void BM_Seams8Layers(benchmark::State& state)
{
    const Geometry geo(int(state.range(0)));
    double ours = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ProgressRange status;
        SeamCreator sc(&status, nullptr, true);
        sc.prepare(ProjectedExtent{512, PanoExtent{0, 120, -30, 30}}, geo.w, geo.h);
        Shots shots(geo, geo.w / sc.workWidth);
        std::vector<BlendMask> masks;
        if (!sc.createSeams(groups(), shots, masks)) state.SkipWithError("seams failed");
        benchmark::DoNotOptimize(masks.data());
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double mp = double(geo.w) * geo.h * 1e-6;
    state.counters["mpix_s"] = benchmark::Counter(mp, benchmark::Counter::kIsIterationInvariantRate);
    if (std::getenv("NORV_BENCH_PEER"))
        reportPeer(state, "enblend_masks", runEnblend(geo, {}, false), ours, mp);
}
BENCHMARK(BM_Seams8Layers)->Arg(5)->Arg(39)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_DiskBlend8Layers(benchmark::State& state)
{
    const Geometry geo(int(state.range(0)));
    const std::int64_t outputBytes = std::int64_t(geo.w) * geo.h * 8;
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Blocks of 1 MiB, so a quarter of the output holds many of them.
    // NORV_BENCH_FULL_BUDGET keeps the normal budget, for the cost of swapping.
    const bool fullBudget = std::getenv("NORV_BENCH_FULL_BUDGET") != nullptr;
    if (!fullBudget) {
        StreamImage::setLayoutBlockBytes(1 << 20);
        StreamImage::setMemoryBudget(outputBytes / 4);
    }
    resetPeakRss();
    double ours = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        BlendSettings settings;
        settings.useSeams = true;
        ProgressRange status;
        SeamDiskBlending blender(&settings, &status);
        blender.prepare(ProjectedExtent{512, PanoExtent{0, 120, -30, 30}}, geo.w, geo.h);
        Shots shots(geo, 1);
        StreamImage* result = nullptr;
        if (!blender.run(result, groups(), shots)) state.SkipWithError("blend failed");
        delete result;
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double mp = double(geo.w) * geo.h * 1e-6;
    state.counters["mpix_s"] = benchmark::Counter(mp, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rss_per_px"] = double(peakRssBytes()) / (mp * 1e6);
    StreamImage::setLayoutBlockBytes(0);
    StreamImage::updateMemoryBudget();
    if (std::getenv("NORV_BENCH_PEER")) {
        reportPeer(state, "enblend", runEnblend(geo, {}, true), ours, mp);
        reportPeer(state, "enblend_noopt", runEnblend(geo, {"--no-optimize"}, true), ours, mp);
        removeLayerFiles();
    }
}
BENCHMARK(BM_DiskBlend8Layers)->Arg(5)->Arg(39)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
