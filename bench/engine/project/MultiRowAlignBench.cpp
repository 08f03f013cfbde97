// Alignment of a multi-row rig of 8 views (2 rows of 4, cut by norv_sample_rig from a Plasma
// wallpaper with random roll, exposure and white balance) from the view files to aligned,
// levelled and exposure-matched images, beside the same step of two peers on the same files in
// the same run: Hugin's pto_gen + cpfind --multirow + autooptimiser -a -m -l -s (child
// processes) and OpenCV's stitcher registration stage (Stitcher.estimateTransform in Debian's
// python3-opencv, a child process that also reads the files).
//
// The argument is each view's size in megapixels (3:2 views): 6, 25 and 100.
//
// Counters: seconds, processor seconds (user + system of every thread) and peak RSS (bytes) of
// ours, Hugin's tools (summed; the largest step's peak) and OpenCV; ratio_hugin and ratio_opencv =
// our seconds / theirs, cpu_ratio_* and rss_ratio_* likewise. The machine
// may be shared: only ratios of one run mean anything, and the load average is printed with them.
// NORV_ALIGN_BENCH_OURS_ONLY=1 skips the peers (for profiling ours). NORV_ALIGN_BENCH_KEEP=<folder>
// cuts the rig into that folder once and keeps it, so that repeated runs (and a profile of them)
// see only the alignment. NORV_ALIGN_BENCH_LOG=1 prints the engine's log (the stages' times),
// NORV_ALIGN_BENCH_DUMP=1 our result in full (angles, keypoint counts, control-point checksums),
// so that two builds can be shown to align alike.

#include <benchmark/benchmark.h>

#include "bench/PeakMemory.h"
#include "bench/engine/blend/ToolRun.h"
#include "engine/host/HostCallbacks.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/matching/ImagePair.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "platform/paths.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace norv;
namespace fs = std::filesystem;

constexpr double viewHfov = 40.0;

struct Outcome
{
    double seconds = 0;
    double cpuSeconds = 0; // user + system, all threads (children for the peers)
    std::int64_t rss = 0;
    bool ok = false;
};

std::string toolPath(const char* name)
{
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/"})
        if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
    return {};
}

double processorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double loadAverage()
{
    double load = 0.0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

struct Rig
{
    std::string folder;
    std::vector<std::string> views;
    bool ok = false;
};

// The folder NORV_ALIGN_BENCH_KEEP names, one subfolder per size; empty when it is not set.
std::string keptRigFolder(double megapixels)
{
    const char* keep = std::getenv("NORV_ALIGN_BENCH_KEEP");
    if (!keep || !*keep) return {};
    return (fs::path(keep) / (std::to_string(int(megapixels)) + "mp")).string();
}

// Cuts the views of one size (kept for the peers' runs, removed by the next size).
Rig makeRig(double megapixels)
{
    Rig rig;
    const int height = int(std::lround(std::sqrt(megapixels * 1e6 / 1.5)));
    const int width = int(std::lround(height * 1.5));
    rig.folder = keptRigFolder(megapixels);
    if (rig.folder.empty())
        rig.folder = (fs::temp_directory_path() / ("norv-align-bench-" + std::to_string(::getpid()))).string();
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            rig.views.push_back(rig.folder + "/view-" + std::to_string(r) + "-" + std::to_string(c) + ".jpg");
    if (!keptRigFolder(megapixels).empty() && fs::exists(rig.folder + "/rig.txt")) {
        rig.ok = true;
        return rig;
    }
    fs::remove_all(rig.folder);
    fs::create_directories(rig.folder);
    const std::string photo = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";
    if (!fs::exists(photo)) return rig;
    const benchpeer::ToolRun cut =
        benchpeer::runTool({NORV_SAMPLE_RIG, photo, rig.folder, "2", "4", std::to_string(width), std::to_string(height),
                            std::to_string(viewHfov), "1", "2", "0.33", "0.05"});
    rig.ok = cut.ok;
    return rig;
}

// The outcome of our alignment in full (angles to the last bit, keypoint counts, a checksum of
// every control point), for comparing two builds that must align alike.
void dumpAlignment(const PanoramaMultiRow& p)
{
    for (const ImageEntry* entry : p.images)
        std::fprintf(stderr, "image: %d keypoints, yaw %.17g pitch %.17g roll %.17g hfov %.17g\n",
                     int(entry->keypoints.size()), entry->params.yaw, entry->params.pitch, entry->params.roll,
                     entry->params.hfov);
    for (const auto& pair : p.matchGraph.pairs) {
        std::uint64_t sum = 1469598103934665603ull; // FNV-1a over the points' values
        for (const ControlPoint& c : pair->points)
            for (double v : {c.xA, c.yA, c.xB, c.yB, c.angleA, c.angleB, c.residual, c.weight}) {
                std::uint64_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                sum = (sum ^ bits) * 1099511628211ull;
            }
        std::fprintf(stderr, "pair %d-%d: %d points, checksum %016llx\n", pair->imageA, pair->imageB,
                     int(pair->points.size()), static_cast<unsigned long long>(sum));
    }
}

Outcome runOurs(const Rig& rig)
{
    benchsupport::resetPeakResident();
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processorSeconds();
    {
        ProjectState state;
        PanoramaSettings settings;
        GeoLocation geo;
        PanoramaMultiRow p(u"bench", int(::getpid()), &state, &settings, &geo);
        settings.lensMode = 1;
        settings.sensorFormat = 0;
        settings.vignettingMode = 0;
        // The quality is chosen before the views are loaded, as a project's settings give it: the
        // load then keeps each view's reduced copy for the keypoint analysis at that quality.
        p.setAlignmentQuality(1);
        std::vector<std::u16string> paths;
        for (const std::string& view : rig.views) paths.push_back(platform::fromUtf8(view));
        if (!p.loadImages(paths, true, nullptr, 0, true) || p.images.size() != rig.views.size()) return o;
        state.stage = 1;
        o.ok = p.align(true, true, true, false) == alignOk && p.placedImages.size() == rig.views.size();
        if (const char* dump = std::getenv("NORV_ALIGN_BENCH_DUMP"); dump && *dump == '1') dumpAlignment(p);
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.cpuSeconds = processorSeconds() - cpuStart;
    o.rss = benchsupport::peakResidentBytes();
    if (const char* log = std::getenv("NORV_ALIGN_BENCH_LOG"); log && *log == '1')
        std::fprintf(stderr, "%s", accumulatedLog().c_str());
    return o;
}

Outcome runHugin(const Rig& rig)
{
    Outcome o;
    const std::string gen = toolPath("pto_gen"), cpfind = toolPath("cpfind"), optimiser = toolPath("autooptimiser");
    if (gen.empty() || cpfind.empty() || optimiser.empty()) return o;
    const std::string pto = rig.folder + "/hugin.pto";
    std::vector<std::string> generate{gen, "-o", pto, "-f", std::to_string(viewHfov)};
    generate.insert(generate.end(), rig.views.begin(), rig.views.end());
    o.ok = true;
    for (const std::vector<std::string>& step :
         {generate, std::vector<std::string>{cpfind, "--multirow", "-o", pto, pto},
          std::vector<std::string>{optimiser, "-a", "-m", "-l", "-s", "-o", pto, pto}}) {
        const benchpeer::ToolRun run = benchpeer::runTool(step);
        o.seconds += run.seconds;
        o.cpuSeconds += run.cpuSeconds;
        o.rss = std::max(o.rss, run.rssBytes);
        o.ok = o.ok && run.ok;
    }
    return o;
}

Outcome runOpenCv(const Rig& rig)
{
    Outcome o;
    const std::string python = "/usr/bin/python3"; // Debian's, whose cv2 is python3-opencv
    if (!fs::exists(python)) return o;
    const std::string script = rig.folder + "/register.py";
    std::ofstream(script) << "import sys, cv2\n"
                             "images = [cv2.imread(p) for p in sys.argv[1:]]\n"
                             "stitcher = cv2.Stitcher_create(cv2.Stitcher_PANORAMA)\n"
                             "status = stitcher.estimateTransform(images)\n"
                             "sys.exit(0 if status == 0 else 1)\n";
    std::vector<std::string> args{python, script};
    args.insert(args.end(), rig.views.begin(), rig.views.end());
    const benchpeer::ToolRun run = benchpeer::runTool(args);
    o.seconds = run.seconds;
    o.cpuSeconds = run.cpuSeconds;
    o.rss = run.rssBytes;
    o.ok = run.ok;
    return o;
}

void BM_MultiRowAlign(benchmark::State& state)
{
    static std::unique_ptr<ImageIoRegistry> registry = [] {
        auto r = std::make_unique<ImageIoRegistry>(std::vector<std::string>{std::string(NORV_PLUGIN_DIR) + "/common.pio"});
        imageIoRegistry = r.get();
        return r;
    }();
    const double megapixels = double(state.range(0));
    const Rig rig = makeRig(megapixels);
    if (!rig.ok) {
        state.SkipWithError("the rig could not be cut (plasma-workspace-wallpapers, norv_sample_rig)");
        return;
    }
    Outcome ours, hugin, opencv;
    double load = 0.0;
    for (auto _ : state) {
        load = loadAverage();
        ours = runOurs(rig);
        if (!ours.ok) {
            state.SkipWithError("our alignment failed");
            return;
        }
        std::fprintf(stderr, "%.0f MP views: ours %.2f s (processor %.2f s), peak RSS %.0f MB\n", megapixels,
                     ours.seconds, ours.cpuSeconds, ours.rss / 1e6);
        state.SetIterationTime(ours.seconds);
        const char* oursOnly = std::getenv("NORV_ALIGN_BENCH_OURS_ONLY");
        if (oursOnly && *oursOnly == '1') continue;
        opencv = runOpenCv(rig);
        std::fprintf(stderr, "%.0f MP views: OpenCV registration %.2f s (processor %.2f s, %s), peak RSS %.0f MB\n",
                     megapixels, opencv.seconds, opencv.cpuSeconds, opencv.ok ? "ok" : "failed", opencv.rss / 1e6);
        hugin = runHugin(rig);
        std::fprintf(stderr, "%.0f MP views: cpfind + autooptimiser %.2f s (processor %.2f s, %s), peak RSS %.0f MB\n",
                     megapixels, hugin.seconds, hugin.cpuSeconds, hugin.ok ? "ok" : "failed", hugin.rss / 1e6);
        load = std::max(load, loadAverage());
    }
    if (keptRigFolder(megapixels).empty()) fs::remove_all(rig.folder);
    state.counters["load"] = load;
    state.counters["ours_s"] = ours.seconds;
    state.counters["ours_cpu_s"] = ours.cpuSeconds;
    state.counters["ours_rss"] = double(ours.rss);
    state.counters["hugin_s"] = hugin.ok ? hugin.seconds : -1;
    state.counters["hugin_cpu_s"] = hugin.ok ? hugin.cpuSeconds : -1;
    state.counters["hugin_rss"] = double(hugin.rss);
    state.counters["opencv_s"] = opencv.ok ? opencv.seconds : -1;
    state.counters["opencv_cpu_s"] = opencv.ok ? opencv.cpuSeconds : -1;
    state.counters["opencv_rss"] = double(opencv.rss);
    if (hugin.ok) {
        state.counters["ratio_hugin"] = ours.seconds / hugin.seconds;
        state.counters["cpu_ratio_hugin"] = ours.cpuSeconds / std::max(hugin.cpuSeconds, 1e-9);
        state.counters["rss_ratio_hugin"] = double(ours.rss) / double(std::max<std::int64_t>(hugin.rss, 1));
    }
    if (opencv.ok) {
        state.counters["ratio_opencv"] = ours.seconds / opencv.seconds;
        state.counters["cpu_ratio_opencv"] = ours.cpuSeconds / std::max(opencv.cpuSeconds, 1e-9);
        state.counters["rss_ratio_opencv"] = double(ours.rss) / double(std::max<std::int64_t>(opencv.rss, 1));
    }
}
BENCHMARK(BM_MultiRowAlign)->Arg(6)->Arg(25)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
