// Multi-band blending of pre-warped layers: output megapixels per second and peak RSS per output
// pixel of FmbBlendHDR, beside enblend (Debian package, test-only peer) on the same layers in the
// same run. The layers are three overlapping strips cut from one procedural picture with an
// exposure step between neighbours; they are written as 16-bit RGBA TIFF with alpha by our own
// format plug-in for the peer, and handed to our blender through the layer-renderer seam.
//
// Arguments: output megapixels, working pixel type (0 16-bit, 1 half), budget divisor (0: the
// normal budget; 4: a budget a quarter of the output's bytes, so the blend runs out of core; 2:
// half of them, which holds the whole process near 8 bytes per output pixel).
// Counters: mpix_s (ours), rss_per_px (our peak RSS in bytes per output pixel), enblend_mpix_s,
// enblend_rss_per_px, speed_ratio (ours / enblend), seam_step and psnr (ours and enblend's) and,
// for the later budgets of a size and type, identical (1 when the result equals the first
// budget's bit for bit); the peer runs once per size, its figures printed beside both our 16-bit
// runs at divisors 2 and 0. The small budget runs first, so its RSS figures are not inflated
// by heap kept from a larger run; base_rss_MB is the process before the run's images,
// images_peak_MB the stream images' peak resident bytes, band_outer 1 when the groups went through
// the pyramid band by band (else group by group), swap_written_MB the bytes written to swap,
// rss_over_budget_pct the peak RSS beyond base and budget in per cent of the budget (goal: at most 10).
#include "engine/blend/FmbBlendHDR.h"
#include "engine/blend/LevelPixels.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "tests/plugins/common/TestHost.h"
#include "ToolRun.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

float truth(int x, int y, int c)
{
    return 0.45f + 0.25f * std::sin(0.004f * x + 0.9f * c) * std::cos(0.003f * y) +
           0.08f * std::sin(0.21f * x + 0.13f * y + c) * std::sin(0.05f * y);
}

const float gains[3] = {1.0f, 1.15f, 0.9f};

struct Geometry
{
    int w, h;
    IntRect layers[3];
    explicit Geometry(double mp)
    {
        w = int(std::sqrt(mp * 1e6 * 2.0));
        h = w / 2;
        const int part = int(w * 0.4);
        for (int g = 0; g < 3; ++g) {
            const int x0 = int(w * 0.3 * g);
            layers[g] = {x0, 0, g == 2 ? w : std::min(w, x0 + part), h};
        }
    }
};

std::uint16_t value16(int x, int y, int c, int g)
{
    return std::uint16_t(std::clamp(truth(x, y, c) * gains[g], 0.0f, 1.0f) * 65534.0f);
}

// The three layers as stream images of their own footprint, made before the clock starts (as
// loaded files would be); rendering a band copies its rows.
class Layers : public LayerRenderer
{
public:
    Layers(const Geometry& geo, int type) : geo(geo)
    {
        for (int g = 0; g < 3; ++g) {
            const IntRect& r = geo.layers[g];
            images[g] = std::make_unique<StreamImage>(r.x1 - r.x0, r.y1 - r.y0, type);
            auto body = [&](int y) {
                RowPin pin(*images[g], y, false, currentWorkerIndex());
                for (int x = r.x0; x < r.x1; ++x) {
                    if (type == PixelType::Rgba16Signed) {
                        reinterpret_cast<PixelRgba16Signed*>(pin.data())[x - r.x0] = {
                            std::int16_t(value16(x, y, 0, g) >> 1), std::int16_t(value16(x, y, 1, g) >> 1),
                            std::int16_t(value16(x, y, 2, g) >> 1), 0};
                    } else {
                        const PixelRgbaFloat f{value16(x, y, 0, g) / 65534.0f, value16(x, y, 1, g) / 65534.0f,
                                               value16(x, y, 2, g) / 65534.0f, 1.0f};
                        rgbaFloatToHalf(f, reinterpret_cast<PixelRgbaHalf*>(pin.data())[x - r.x0]);
                    }
                }
            };
            ThreadPool::parallelFor(poolMain, 0, r.y1 - r.y0, body, LoopSchedule::Chunks);
        }
    }
    IntRect footprint(int group, int) override { return geo.layers[group]; }
    bool render(int group, int, RenderInStreamImage& d, const IntRect& r) override
    {
        StreamImage& src = *images[group];
        const IntRect& f = geo.layers[group];
        const std::size_t bpp = std::size_t(src.bytesPerPixel());
        auto body = [&](int y) {
            RowPin in(src, y - f.y0, true, currentWorkerIndex());
            std::uint8_t* out = d.lockRow(y, 0);
            std::memcpy(out + std::size_t(r.x0) * bpp, in.data() + std::size_t(r.x0 - f.x0) * bpp,
                        std::size_t(r.x1 - r.x0) * bpp);
            d.unlockRow(y);
        };
        ThreadPool::parallelFor(poolMain, r.y0, r.y1, body, LoopSchedule::Chunks);
        return true;
    }

private:
    Geometry geo;
    std::unique_ptr<StreamImage> images[3];
};

void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A size field of /proc/self/status ("VmRSS:", "VmHWM:") in bytes.
std::int64_t statusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(n)) * 1024;
    return 0;
}

std::int64_t currentRssBytes()
{
    return statusBytes("VmRSS:");
}

// The largest number of bytes the stream images held in memory while it ran.
class ResidentWatch
{
public:
    ResidentWatch()
        : thread([this] {
              while (!stop.load()) {
                  peak = std::max(peak.load(), StreamImage::residentBytes());
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~ResidentWatch() { finish(); }
    std::int64_t finish()
    {
        stop = true;
        if (thread.joinable()) thread.join();
        return peak.load();
    }

private:
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> peak{0};
    std::thread thread;
};

// Bytes written to swap files, through a writer that counts and then writes as the default does.
std::atomic<std::int64_t> swapBytesWritten{0};

bool countingSwapWriter(int fd, std::uint64_t offset, const void* data, std::size_t size)
{
    swapBytesWritten += std::int64_t(size);
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n <= 0) return false;
        p += n;
        offset += std::uint64_t(n);
        size -= std::size_t(n);
    }
    return true;
}

std::int64_t peakRssBytes()
{
    return statusBytes("VmHWM:");
}

// Our result, finished: B, G, R as 0..1 per pixel, read back for the quality figures.
struct Result
{
    int w = 0, h = 0;
    std::vector<float> blue;
};

Result readResult(StreamImage& image)
{
    Result r{image.width(), image.height(), {}};
    r.blue.resize(std::size_t(r.w) * r.h);
    for (int y = 0; y < r.h; ++y) {
        RowPin pin(image, y, true, currentWorkerIndex());
        for (int x = 0; x < r.w; ++x) {
            float b;
            if (image.pixelType() == PixelType::Rgba16Signed)
                b = reinterpret_cast<const std::uint16_t*>(pin.data())[4 * x] / 65534.0f;
            else
                b = halfToFloat(reinterpret_cast<const PixelRgbaHalf*>(pin.data())[x].b);
            r.blue[std::size_t(y) * r.w + x] = b;
        }
    }
    return r;
}

// Seam step: the largest column-to-column move of the row-averaged gain out / truth (a hard cut
// moves it by the exposure step, 0.15 or 0.25). PSNR: against each layer inside the part of it
// no other layer reaches, farther than 64 pixels from any edge of that part.
void quality(const Result& r, const Geometry& geo, double& step, double& psnr)
{
    std::vector<double> gain(std::size_t(r.w), 0.0);
    const int rowStep = std::max(1, r.h / 200);
    for (int x = 0; x < r.w; ++x) {
        double s = 0;
        int n = 0;
        for (int y = 0; y < r.h; y += rowStep, ++n) s += r.blue[std::size_t(y) * r.w + x] / std::max(1e-3f, truth(x, y, 0));
        gain[std::size_t(x)] = s / n;
    }
    step = 0;
    for (int x = 1; x < r.w; ++x) step = std::max(step, std::fabs(gain[std::size_t(x)] - gain[std::size_t(x - 1)]));
    double se = 0;
    std::int64_t n = 0;
    for (int g = 0; g < 3; ++g) {
        const int x0 = (g == 0 ? 0 : geo.layers[g - 1].x1) + 64;
        const int x1 = (g == 2 ? r.w : geo.layers[g + 1].x0) - 64;
        for (int y = 64; y < r.h - 64; y += rowStep)
            for (int x = x0; x < x1; ++x) {
                const double d = r.blue[std::size_t(y) * r.w + x] - value16(x, y, 0, g) / 65534.0;
                se += d * d;
                ++n;
            }
    }
    psnr = n ? 10.0 * std::log10(1.0 / std::max(se / double(n), 1e-20)) : 0.0;
}

// Runs an outside tool (standard output discarded) and waits for it: wall seconds, its peak RSS,
// and whether it exited with 0.
using benchpeer::ToolRun;
using benchpeer::runTool;

struct PeerRun
{
    double seconds = 0;
    std::int64_t rssBytes = 0;
    double step = 0, psnr = 0;
    bool ok = false;
};

// Writes the layers through our TIFF plug-in and runs enblend on them, once per size.
PeerRun runEnblend(const Geometry& geo)
{
    static std::map<int, PeerRun> done;
    if (done.count(geo.w)) return done[geo.w];
    PeerRun run;
    const std::string enblend = testhost::tool("enblend");
    if (enblend.empty()) return done[geo.w] = run;
    const std::string folder = std::filesystem::temp_directory_path().string() + "/norv_blend_bench_" +
                               std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    for (int g = 0; g < 3; ++g) {
        testhost::Image layer(geo.w, geo.h, 4096);
        for (int y = 0; y < geo.h; ++y) {
            auto* p = reinterpret_cast<std::uint16_t*>(layer.row(y));
            for (int x = 0; x < geo.w; ++x) {
                const bool inside = x >= geo.layers[g].x0 && x < geo.layers[g].x1;
                for (int c = 0; c < 3; ++c) p[4 * x + c] = inside ? value16(x, y, c, g) : 0;
                p[4 * x + 3] = inside ? 0 : 0xFFFF;
            }
        }
        files.push_back(folder + "/layer" + std::to_string(g) + ".tif");
        testhost::Holders holders;
        IORecord rec = testhost::saveRecord(testhost::wide(files.back()), &layer, &holders, 4096);
        if (testhost::call(testhost::Tiff, IoCommand::Save, &rec) == 0) return done[geo.w] = run;
    }
    const std::string out = folder + "/enblend.tif";
    // Matched to our static blend: no seam optimisation (nearest-feature seams), our level
    // count, all threads.
    int levels = 0, used = 0;
    planPyramidLevels(levels, used, geo.w, geo.h, false, 20, -1, -1);
    std::vector<std::string> args{enblend, "--compression=none", "--primary-seam-generator=nearest-feature-transform",
                                  "--no-optimize", "-l", std::to_string(used), "-o", out};
    args.insert(args.end(), files.begin(), files.end());
    const ToolRun tool = runTool(args);
    run.seconds = tool.seconds;
    run.rssBytes = tool.rssBytes;
    testhost::Image result;
    if (tool.ok && testhost::loadFile(testhost::Tiff, out, result, nullptr, 4096)) {
        Result r{result.width, result.height, {}};
        r.blue.resize(std::size_t(r.w) * r.h);
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) r.blue[std::size_t(y) * r.w + x] = float(result.at(x, y, 0) / 65535.0);
        quality(r, geo, run.step, run.psnr);
        run.ok = true;
    }
    if (std::getenv("NORV_BENCH_KEEP"))
        std::fprintf(stderr, "peer files kept in %s\n", folder.c_str());
    else
        std::filesystem::remove_all(folder);
    return done[geo.w] = run;
}

// The first result of each size and type, as a hash of its bytes (holding the pixels would
// count against the next run's peak RSS).
std::map<std::pair<int, int>, std::uint64_t> inMemoryResults;

std::uint64_t hashOf(StreamImage& image)
{
    std::uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < image.height(); ++y) {
        RowPin pin(image, y, true, currentWorkerIndex());
        const std::uint8_t* p = pin.data();
        for (std::int64_t i = 0; i < std::int64_t(image.width()) * image.bytesPerPixel(); ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

void BM_FmbBlend(benchmark::State& state)
{
    // Stream-image blocks are freed by other threads than the ones that allocated them; with
    // glibc's sliding mmap threshold they then pile up in per-thread arenas and the process
    // keeps far more than the image budget. Under a small budget a low fixed threshold returns
    // every block at once; otherwise blocks stay in the heap, where freeing and reusing them
    // costs no page faults.
    mallopt(M_MMAP_THRESHOLD, state.range(2) > 0 ? 256 * 1024 : 32 * 1024 * 1024);
    if (state.range(0) > 100 && !std::getenv("NORV_BENCH_LARGE")) {
        state.SkipWithError("set NORV_BENCH_LARGE=1 to blend 200 MP");
        return;
    }
    const double mp = double(state.range(0));
    const int type = state.range(1) ? PixelType::RgbaHalf : PixelType::Rgba16Signed;
    const int divisor = int(state.range(2));
    const Geometry geo(mp);
    BlendSettings settings;
    settings.workPixelType = type;
    settings.fillGaps = 0;
    ProgressRange status;
    const std::vector<BlendGroup> groups{{{{0}}}, {{{1}}}, {{{2}}}};
    const std::int64_t outputBytes = std::int64_t(geo.w) * geo.h * 8;
    if (divisor > 0) {
        StreamImage::setLayoutBlockBytes(1 << 20);
        StreamImage::setMemoryBudget(outputBytes / divisor);
    }
    // What the process holds besides the images of this run (code, heap kept from earlier runs).
    const std::int64_t baseRss = currentRssBytes();
    Layers layers(geo, type);
    double seconds = 0;
    std::int64_t rss = 0, residentPeak = 0;
    double step = 0, psnr = 0;
    for (auto _ : state) {
        resetPeakRss();
        StreamImage::setSwapWriter(&countingSwapWriter);
        swapBytesWritten = 0;
        ResidentWatch watch;
        const auto start = std::chrono::steady_clock::now();
        FmbBlendHDR blender(&settings, &status);
        ProjectedExtent flat;
        flat.kind = 1;
        flat.extent = {0, 0, 0, 90};
        blender.prepare(flat, geo.w, geo.h);
        StreamImage* raw = nullptr;
        blender.run(raw, groups, layers);
        state.counters["band_outer"] = blender.bandOuter ? 1 : 0;
        std::unique_ptr<StreamImage> result(raw);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rss = peakRssBytes();
        residentPeak = watch.finish();
        StreamImage::setSwapWriter(nullptr);
        state.counters["swap_written_MB"] = double(swapBytesWritten.load()) / 1e6;
        state.SetIterationTime(seconds);
        if (!result) {
            state.SkipWithError("blend failed");
            break;
        }
        state.PauseTiming();
        quality(readResult(*result), geo, step, psnr);
        const std::uint64_t hash = hashOf(*result);
        const auto key = std::pair{int(mp), type};
        if (inMemoryResults.count(key)) {
            state.counters["identical"] = inMemoryResults[key] == hash ? 1 : 0;
        } else {
            inMemoryResults[key] = hash;
        }
        state.ResumeTiming();
    }
    if (divisor > 0) {
        StreamImage::setLayoutBlockBytes(0);
        StreamImage::updateMemoryBudget();
        state.counters["budget_MB"] = double(outputBytes / divisor) / 1e6;
        // Peak RSS beyond the process's own baseline and the budget, in per cent of the budget:
        // the goal is at most 10.
        state.counters["rss_over_budget_pct"] =
            100.0 * double(rss - baseRss - outputBytes / divisor) / double(outputBytes / divisor);
    }
    const double px = double(geo.w) * geo.h;
    state.counters["mpix_s"] = px / 1e6 / seconds;
    state.counters["rss_per_px"] = double(rss) / px;
    state.counters["base_rss_MB"] = double(baseRss) / 1e6;
    state.counters["images_peak_MB"] = double(residentPeak) / 1e6;
    state.counters["seam_step"] = step;
    state.counters["psnr"] = psnr;
    static std::map<int, PeerRun> peers;
    if (divisor != 4 && type == PixelType::Rgba16Signed) {
        if (!peers.count(int(mp))) peers[int(mp)] = runEnblend(geo);
        const PeerRun& peer = peers[int(mp)];
        if (peer.ok) {
            state.counters["enblend_mpix_s"] = px / 1e6 / peer.seconds;
            state.counters["enblend_rss_per_px"] = double(peer.rssBytes) / px;
            state.counters["speed_ratio"] = peer.seconds / seconds;
            state.counters["enblend_seam_step"] = peer.step;
            state.counters["enblend_psnr"] = peer.psnr;
        }
    }
}

// 200 MP runs only with NORV_BENCH_LARGE set (disk and memory of a shared machine).
BENCHMARK(BM_FmbBlend)
    ->ArgsProduct({{1, 6, 39}, {0, 1}, {4, 2, 0}})
    ->Args({200, 0, 4})
    ->Args({200, 0, 2})
    ->Args({200, 0, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ---- Exposure fusion beside enfuse ----
//
// A bracket (x1/4, x1, x4) made from one real photograph, fused by FmbBlendHDR (hdrMode 1, the
// renderer writing each pixel's fusion quality as its exposure weight) and by enfuse on the same
// three 16-bit TIFFs. Counters: both speeds and the ratio, both mean well-exposedness, the rank
// correlation of well-exposedness over 16 x 16 blocks (1: the same ordering), and a halo measure
// for each: the mean low-pass deviation from the middle exposure near strong edges minus the same
// far from them.

// A street photograph of the opencv-doc package (installed by scripts/setup), else a wallpaper.
const char* const photographs[] = {"/usr/share/doc/opencv-doc/examples/data/leuvenA.jpg",
                                   "/usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg"};
const float bracket[3] = {0.25f, 1.0f, 4.0f};

struct Bracket
{
    int w = 0, h = 0;
    std::vector<std::uint16_t> base; // B, G, R of the photograph, 0..65535
    std::uint16_t at(int x, int y, int c, int e) const
    {
        return std::uint16_t(std::min(65535.0f, base[(std::size_t(y) * w + x) * 3 + c] * bracket[e]));
    }
};

bool loadBracket(Bracket& b)
{
    for (const char* file : photographs) {
        if (!std::filesystem::exists(file)) continue;
        testhost::Image photo;
        if (!testhost::loadFile(testhost::Jpeg, file, photo, nullptr, 4096, 1280, 800)) continue;
        b.w = photo.width, b.h = photo.height;
        b.base.resize(std::size_t(b.w) * b.h * 3);
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < b.w; ++x)
                for (int c = 0; c < 3; ++c)
                    b.base[(std::size_t(y) * b.w + x) * 3 + c] = std::uint16_t(photo.at(x, y, c));
        return true;
    }
    return false;
}

class BracketLayers : public LayerRenderer
{
public:
    explicit BracketLayers(const Bracket& b) : b(b) {}
    IntRect footprint(int, int) override { return {0, 0, b.w, b.h}; }
    bool render(int, int list, RenderInStreamImage& d, const IntRect& r) override
    {
        auto body = [&](int y) {
            auto* out = reinterpret_cast<PixelRgbaHalf*>(d.lockRow(y, 0));
            auto* weight = reinterpret_cast<float*>(d.lockWeightRow(y, 0));
            for (int x = r.x0; x < r.x1; ++x) {
                const PixelRgbaFloat f{b.at(x, y, 0, list) / 65535.0f, b.at(x, y, 1, list) / 65535.0f,
                                       b.at(x, y, 2, list) / 65535.0f, 1.0f};
                rgbaFloatToHalf(f, out[x]);
                if (weight) weight[x] = fusionQuality(f.b, f.g, f.r);
            }
            if (weight) d.unlockWeightRow(y);
            d.unlockRow(y);
        };
        ThreadPool::parallelFor(poolMain, r.y0, r.y1, body, LoopSchedule::Chunks);
        return true;
    }

private:
    const Bracket& b;
};

// Luma 0..1 of an image given as a callable (x, y, c) -> 0..1.
template <class Fn> std::vector<float> lumaOf(int w, int h, Fn&& value)
{
    std::vector<float> l(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            l[std::size_t(y) * w + x] = 0.0722f * value(x, y, 0) + 0.7152f * value(x, y, 1) + 0.2126f * value(x, y, 2);
    return l;
}

std::vector<float> boxBlur(const std::vector<float>& v, int w, int h, int r)
{
    std::vector<float> tmp(v.size()), out(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            int n = 0;
            for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k, ++n) s += v[std::size_t(y) * w + k];
            tmp[std::size_t(y) * w + x] = s / n;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0;
            int n = 0;
            for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k, ++n) s += tmp[std::size_t(k) * w + x];
            out[std::size_t(y) * w + x] = s / n;
        }
    return out;
}

struct FusionFigures
{
    double exposedness = 0, halo = 0;
    std::vector<double> blocks;
    std::vector<int> dominant; // per block: the exposure whose luma the output is closest to
};

// Block means of the three exposures' luma, for the dominant-exposure figure.
std::vector<std::array<double, 3>> exposureBlocks;

FusionFigures fusionFigures(const std::vector<float>& luma, const std::vector<float>& reference,
                            const std::vector<int>& edgeDistance, int w, int h)
{
    FusionFigures f;
    auto exposed = [](float l) { return std::exp(-(l - 0.5) * (l - 0.5) / 0.08); };
    for (int by = 0; by + 16 <= h; by += 16)
        for (int bx = 0; bx + 16 <= w; bx += 16) {
            double s = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx; x < bx + 16; ++x) s += exposed(luma[std::size_t(y) * w + x]);
            f.blocks.push_back(s / 256);
            f.exposedness += s / 256;
            double mean = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx; x < bx + 16; ++x) mean += luma[std::size_t(y) * w + x];
            mean /= 256;
            const auto& e = exposureBlocks[f.dominant.size()];
            int best = 0;
            for (int k = 1; k < 3; ++k)
                if (std::fabs(e[std::size_t(k)] - mean) < std::fabs(e[std::size_t(best)] - mean)) best = k;
            f.dominant.push_back(best);
        }
    f.exposedness /= double(f.blocks.size());
    double meanOut = 0, meanRef = 0;
    for (std::size_t i = 0; i < luma.size(); ++i) meanOut += luma[i], meanRef += reference[i];
    const float scale = float(meanOut / std::max(meanRef, 1e-9));
    const auto a = boxBlur(luma, w, h, 4), b = boxBlur(reference, w, h, 4);
    double near = 0, far = 0;
    std::int64_t nn = 0, nf = 0;
    for (std::size_t i = 0; i < luma.size(); ++i) {
        const double d = std::fabs(a[i] - scale * b[i]);
        if (edgeDistance[i] > 2 && edgeDistance[i] <= 24) near += d, ++nn;
        if (edgeDistance[i] > 48) far += d, ++nf;
    }
    f.halo = (nn ? near / nn : 0) - (nf ? far / nf : 0);
    return f;
}

double rankCorrelation(const std::vector<double>& a, const std::vector<double>& b)
{
    auto ranks = [](const std::vector<double>& v) {
        std::vector<std::size_t> order(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return v[x] < v[y]; });
        std::vector<double> r(v.size());
        for (std::size_t i = 0; i < order.size(); ++i) r[order[i]] = double(i);
        return r;
    };
    const auto ra = ranks(a), rb = ranks(b);
    const double n = double(a.size());
    double d2 = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d2 += (ra[i] - rb[i]) * (ra[i] - rb[i]);
    return 1.0 - 6.0 * d2 / (n * (n * n - 1.0));
}

// City-block distance to the nearest strong edge of the luma (two passes).
std::vector<int> edgeDistances(const std::vector<float>& l, int w, int h)
{
    std::vector<int> d(l.size(), 1 << 20);
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            if (std::fabs(l[i + 1] - l[i - 1]) + std::fabs(l[i + w] - l[i - w]) > 0.25f) d[i] = 0;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            if (x > 0) d[i] = std::min(d[i], d[i - 1] + 1);
            if (y > 0) d[i] = std::min(d[i], d[i - w] + 1);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            const std::size_t i = std::size_t(y) * w + x;
            if (x < w - 1) d[i] = std::min(d[i], d[i + 1] + 1);
            if (y < h - 1) d[i] = std::min(d[i], d[i + w] + 1);
        }
    return d;
}

void BM_FuseVsEnfuse(benchmark::State& state)
{
    static const bool fixedThreshold = mallopt(M_MMAP_THRESHOLD, 256 * 1024) == 1;
    (void)fixedThreshold;
    Bracket b;
    if (!loadBracket(b)) {
        state.SkipWithError("no photograph (opencv-doc) to make a bracket from");
        return;
    }
    BlendSettings settings;
    settings.hdrMode = 1;
    settings.workPixelType = PixelType::RgbaHalf;
    settings.fillGaps = 0;
    ProgressRange status;
    BracketLayers layers(b);
    const std::vector<BlendGroup> groups{{{{0}, {1}, {2}}}};
    std::unique_ptr<StreamImage> result;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FmbBlendHDR blender(&settings, &status, nullptr, 3);
        ProjectedExtent flat;
        flat.kind = 1;
        flat.extent = {0, 0, 0, 90};
        blender.prepare(flat, b.w, b.h);
        StreamImage* raw = nullptr;
        blender.run(raw, groups, layers);
        result.reset(raw);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    if (!result) {
        state.SkipWithError("fusion failed");
        return;
    }
    const double px = double(b.w) * b.h;
    state.counters["mpix_s"] = px / 1e6 / seconds;
    std::vector<PixelRgbaHalf> ours(std::size_t(b.w) * b.h);
    for (int y = 0; y < b.h; ++y) {
        RowPin pin(*result, y, true, currentWorkerIndex());
        std::memcpy(&ours[std::size_t(y) * b.w], pin.data(), std::size_t(b.w) * 8);
    }
    const auto reference = lumaOf(b.w, b.h, [&](int x, int y, int c) { return b.at(x, y, c, 1) / 65535.0f; });
    const auto distance = edgeDistances(reference, b.w, b.h);
    exposureBlocks.clear();
    for (int by = 0; by + 16 <= b.h; by += 16)
        for (int bx = 0; bx + 16 <= b.w; bx += 16) {
            std::array<double, 3> m{};
            for (int e = 0; e < 3; ++e) {
                for (int y = by; y < by + 16; ++y)
                    for (int x = bx; x < bx + 16; ++x)
                        m[std::size_t(e)] += (0.0722 * b.at(x, y, 0, e) + 0.7152 * b.at(x, y, 1, e) +
                                              0.2126 * b.at(x, y, 2, e)) / 65535.0;
                m[std::size_t(e)] /= 256;
            }
            exposureBlocks.push_back(m);
        }
    const auto oursFigures = fusionFigures(
        lumaOf(b.w, b.h,
               [&](int x, int y, int c) {
                   return std::clamp(halfToFloat((&ours[std::size_t(y) * b.w + x].b)[c]), 0.0f, 1.0f);
               }),
        reference, distance, b.w, b.h);
    state.counters["exposedness"] = oursFigures.exposedness;
    state.counters["halo"] = oursFigures.halo;

    const std::string enfuse = testhost::tool("enfuse");
    if (enfuse.empty()) return;
    const std::string folder = std::filesystem::temp_directory_path().string() + "/norv_fuse_bench_" +
                               std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    std::vector<std::string> args{enfuse, "--compression=none", "-o", folder + "/enfuse.tif"};
    for (int e = 0; e < 3; ++e) {
        testhost::Image layer(b.w, b.h, 4096);
        for (int y = 0; y < b.h; ++y) {
            auto* p = reinterpret_cast<std::uint16_t*>(layer.row(y));
            for (int x = 0; x < b.w; ++x) {
                for (int c = 0; c < 3; ++c) p[4 * x + c] = b.at(x, y, c, e);
                p[4 * x + 3] = 0;
            }
        }
        args.push_back(folder + "/exposure" + std::to_string(e) + ".tif");
        testhost::Holders holders;
        IORecord rec = testhost::saveRecord(testhost::wide(args.back()), &layer, &holders, 4096);
        testhost::call(testhost::Tiff, IoCommand::Save, &rec);
    }
    const ToolRun peer = runTool(args);
    const double peerSeconds = peer.seconds;
    testhost::Image fused;
    if (peer.ok && testhost::loadFile(testhost::Tiff, folder + "/enfuse.tif", fused, nullptr, 4096)) {
        const auto theirs = fusionFigures(
            lumaOf(b.w, b.h, [&](int x, int y, int c) { return float(fused.at(x, y, c) / 65535.0); }), reference,
            distance, b.w, b.h);
        state.counters["enfuse_mpix_s"] = px / 1e6 / peerSeconds;
        state.counters["speed_ratio"] = peerSeconds / seconds;
        state.counters["enfuse_exposedness"] = theirs.exposedness;
        state.counters["enfuse_halo"] = theirs.halo;
        state.counters["exposedness_rank_corr"] = rankCorrelation(oursFigures.blocks, theirs.blocks);
        int agree = 0;
        for (std::size_t i = 0; i < theirs.dominant.size(); ++i) agree += theirs.dominant[i] == oursFigures.dominant[i];
        state.counters["dominant_agreement"] = double(agree) / double(std::max<std::size_t>(1, theirs.dominant.size()));
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_FuseVsEnfuse)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
