// Render + blend + save of a multi-row panorama of 8 aligned views, end to end (views loaded from
// TIFF files, the panorama written as a TIFF file), beside the same work done by Hugin's nona +
// enblend (child processes, Debian packages) and by OpenCV's stitcher compositing stage (spherical
// warper, multi-band blender, imwrite) on the same views in the same run.
//
// The views are equirectangular strips cut from one photograph (a Plasma wallpaper when one is
// installed, else a generated pattern of the same size), so every tool sees aligned views with
// known parameters. Two output sizes: 25 and 100 megapixels.
//
// Counters: seconds, processor seconds (user + system, less sensitive to a loaded machine) and
// peak RSS (bytes) of ours, nona+enblend and OpenCV; ratio_hugin and ratio_opencv = our seconds /
// theirs, cpu_ratio_hugin and cpu_ratio_opencv the same for processor time. enblend runs as our
// static blend does (no seam optimisation); each peer tool is stopped after NORV_BENCH_PEER_LIMIT
// seconds (default 900), its time then a lower bound. NORV_BENCH_PEERS=0 runs ours alone (for
// profiling).

#include <benchmark/benchmark.h>

#include "bench/PeakMemory.h"
#include "bench/engine/blend/ToolRun.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "platform/paths.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/util.hpp>
#include <opencv2/stitching/detail/warpers.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace norv;
namespace fs = std::filesystem;

// With the 5120-pixel photograph this gives a step of 640 columns per view. runHugin builds nona's
// output names for single-digit indices, so a count above 10 would need that naming changed too.
constexpr int viewCount = 8;
// Applied on both sides of a view, so two neighbours share 160 columns: view 0 covers 0 to 720 and
// view 1 covers 560 to 1360.
constexpr int overlap = 80; // pixels each view reaches into its neighbours
// Degrees that the photograph's full width is taken to span. The views' angles, our output extent
// and Hugin's canvas all derive from it, which keeps the renderers on the same geometry.
constexpr double panRange = 180.0;

// One vertical strip of the photograph at full height, with the placement that the renderers take
// as given instead of aligning the views.
struct View
{
    std::string path;
    // First column and column count in the photograph, after clamping to its edges.
    int x0 = 0, width = 0;
    // Degrees. A yaw of 180 is the middle of the photograph, so the peers, which count from zero
    // at the centre, subtract 180.
    double yaw = 0, hfov = 0;
};

// The views on disk and the geometry shared by the renderers. Only meaningful when ok is set,
// since a failed write leaves the list of views cut short.
struct Rig
{
    std::string folder;
    int width = 0, height = 0; // the photograph
    // Same value horizontally and vertically: 180 / 5120 = 0.03515625 for a photograph 5120 pixels
    // wide.
    double degreesPerPixel = 0;
    std::vector<View> views;
    bool ok = false;
};

// Empty when neither folder has the tool, which runHugin turns into a failed outcome instead of an
// error.
std::string toolPath(const char* name)
{
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/"})
        if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
    return {};
}

// Cuts the photograph into the views once per run.
Rig& rig()
{
    // The static initialiser runs on the first call, so both output sizes use the same files. A
    // failure is remembered as well: later calls return the same rig with ok false.
    static Rig r = [] {
        Rig rig;
        std::unique_ptr<ImageIoRegistry> registry =
            std::make_unique<ImageIoRegistry>(std::vector<std::string>{std::string(NORV_PLUGIN_DIR) + "/common.pio"});
        // Ownership is given up on purpose of lifetime: the global pointer must stay valid after
        // this initialiser returns, because runOurs loads and saves through it.
        imageIoRegistry = registry.release();
        rig.folder = (fs::temp_directory_path() / "norv-multirow-bench").string();
        fs::create_directories(rig.folder);
        const std::string wallpaper = "/usr/share/wallpapers/Altai/contents/images/5120x2880.png";
        std::unique_ptr<PanoImage> photo;
        if (fs::exists(wallpaper)) {
            photo = std::make_unique<PanoImage>(1, 1, PixelType::Rgba8);
            ImageLoadResult loaded;
            // The picture is loaded twice. The first load, into a one-pixel image, serves to learn
            // the dimensions from the result; the second fills an image allocated at that size.
            PanoImage probe(1, 1, PixelType::Rgba8);
            if (!imageIoRegistry->loadImage(platform::fromUtf8(wallpaper), probe, loaded, nullptr, nullptr)) {
                photo.reset();
            } else {
                photo = std::make_unique<PanoImage>(loaded.width, loaded.height, PixelType::Rgba8);
                if (!imageIoRegistry->loadImage(platform::fromUtf8(wallpaper), *photo, loaded, nullptr, nullptr))
                    photo.reset();
            }
        }
        // Reached when the wallpaper is absent or when either load failed, as both reset the
        // pointer.
        if (!photo) {
            photo = std::make_unique<PanoImage>(5120, 2880, PixelType::Rgba8);
            for (int y = 0; y < 2880; ++y)
                for (int x = 0; x < 5120; ++x) {
                    std::uint8_t* p = photo->rowPointer(y) + 4 * x;
                    // The amplitudes keep the values inside a byte before the cast: 128 ± 90 stays
                    // within 38 to 218, and 128 ± 80 on the next channel within 48 to 208.
                    p[0] = std::uint8_t(128 + 90 * std::sin(x / 37.0) * std::cos(y / 53.0));
                    p[1] = std::uint8_t(128 + 80 * std::cos((x + 2 * y) / 71.0));
                    p[2] = std::uint8_t((x ^ y) & 0xFF);
                    p[3] = 0;
                }
        }
        std::fprintf(stderr, "source: %s\n", fs::exists(wallpaper) ? wallpaper.c_str() : "generated pattern");
        rig.width = photo->width();
        rig.height = photo->height();
        rig.degreesPerPixel = panRange / rig.width;
        // Integer division can leave up to 7 columns over at the right. The last view still covers
        // them, because its overlap reaches 80 columns past its step before being clamped.
        const int step = rig.width / viewCount;
        for (int k = 0; k < viewCount; ++k) {
            View v;
            // The outer views have no neighbour on one side, so clamping makes them narrower: 720
            // columns against 800 for the inner ones at a width of 5120.
            v.x0 = std::max(0, k * step - overlap);
            const int x1 = std::min(rig.width, (k + 1) * step + overlap);
            v.width = x1 - v.x0;
            v.hfov = v.width * rig.degreesPerPixel;
            // Offset of the strip's centre from the photograph's centre, in degrees. View 0 at
            // width 5120: 180 + (0 + 360 - 2560) * 0.03515625 = 102.65625; view 7 mirrors it at
            // 257.34375.
            v.yaw = 180.0 + (v.x0 + v.width / 2.0 - rig.width / 2.0) * rig.degreesPerPixel;
            v.path = rig.folder + "/view" + std::to_string(k) + ".tif";
            PanoImage crop(v.width, rig.height, PixelType::Rgba8);
            // Copied row by row through rowPointer, at four bytes per Rgba8 pixel, hence the
            // factor 4 on both the column offset and the length.
            for (int y = 0; y < rig.height; ++y)
                std::memcpy(crop.rowPointer(y), photo->rowPointer(y) + 4 * v.x0, std::size_t(v.width) * 4);
            if (!saveImageWithPlugin(crop, nullptr, 72.0, platform::fromUtf8(v.path), imageIoRegistry->tiffIndex,
                                     nullptr, PixelType::Rgba8, 0, nullptr, nullptr))
                return rig;
            rig.views.push_back(v);
        }
        rig.ok = true;
        return rig;
    }();
    return r;
}

// Result of one renderer. The early returns leave it at its defaults, so the figures should be
// read together with ok.
struct Outcome
{
    double seconds = 0;
    double cpuSeconds = 0;
    std::int64_t rss = 0;
    bool ok = false;
};

// Counts the threads of this process only, which suits runOurs and runOpenCv. Hugin's tools are
// child processes, and their time comes from the ToolRun instead.
double processorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Seconds allowed to each tool separately, so nona and enblend together may take twice this. Text
// that is not a number is parsed as 0.
double peerTimeLimit()
{
    const char* limit = std::getenv("NORV_BENCH_PEER_LIMIT");
    return limit ? std::atof(limit) : 900.0;
}

Outcome runOurs(const Rig& r, double scale, const std::string& out)
{
    // The peak is a high-water mark of the whole process, so it is reset first; otherwise the
    // memory of an earlier renderer or size would show up here.
    benchsupport::resetPeakResident();
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    // The inner block ends before the clocks are read again, so destroying the project and its
    // images counts towards our time.
    const double cpuStart = processorSeconds();
    {
        ProjectState state;
        PanoramaSettings settings;
        GeoLocation geo;
        // Built from pointers to the three objects above, which are declared first so that they
        // are destroyed after it.
        PanoramaMultiRow p(u"bench", 1, &state, &settings, &geo);
        for (int k = 0; k < int(r.views.size()); ++k) {
            int status = 0;
            std::unique_ptr<ImageEntry> entry =
                loadImageEntry(platform::fromUtf8(r.views[std::size_t(k)].path), true, false, nullptr, status);
            if (!entry) return o;
            p.cacheRawOriginal(entry->loadedImage.get(), 0);
            // The strips were cut from a picture treated as equirectangular, so their known angles
            // are set directly and no alignment step runs.
            entry->params.projection = ProjectionKind::Spherical;
            entry->params.hfov = r.views[std::size_t(k)].hfov;
            entry->params.yaw = r.views[std::size_t(k)].yaw;
            // Ownership leaves the unique_ptr here, and the same pointer then goes into both the
            // image list and the placed list.
            ImageEntry* raw = entry.release();
            insertImageEntry(p.images, raw, k);
            p.placedImages.push_back(raw);
        }
        // Half the vertical angle: 2880 / 2 * 0.03515625 = 50.625, giving an extent of 90 to 270
        // degrees across and -50.625 to 50.625 up and down.
        const double halfTilt = r.height / 2.0 * r.degreesPerPixel;
        p.extent = PanoExtent{180.0 - panRange / 2, 180.0 + panRange / 2, -halfTilt, halfTilt};
        settings.outputScale = scale;
        settings.interpolation = std::uint8_t(InterpolationKind::Bilinear);
        settings.outputPixelType = PixelType::Rgba8;
        state.stage = 10;
        SaveImageSettings save;
        save.path = platform::fromUtf8(out);
        save.formatIndex = imageIoRegistry->tiffIndex;
        save.pixelType = PixelType::Rgba8;
        o.ok = savePanoramaWithPlugin(p, nullptr, 72.0, nullptr, save);
        // Drops the second set of pointers to the entries before the panorama itself is destroyed.
        p.placedImages.clear();
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.cpuSeconds = processorSeconds() - cpuStart;
    o.rss = benchsupport::peakResidentBytes();
    return o;
}

// Writes a project file with the known view angles, lets nona warp each view into its own TIFF,
// then has enblend merge them. The canvas size is that of our saved panorama, so the pixel counts
// match.
Outcome runHugin(const Rig& r, int width, int height, const std::string& out)
{
    Outcome o;
    const std::string nona = toolPath("nona"), enblend = toolPath("enblend");
    if (nona.empty() || enblend.empty()) return o;
    const std::string pto = r.folder + "/rig.pto";
    {
        std::ofstream f(pto);
        f << "p f2 w" << width << " h" << height << " v" << panRange << " E0 R0 n\"TIFF_m c:NONE r:CROP\"\n";
        f << "m g1 i0 f0 m2 p0.00784314\n";
        for (const View& v : r.views)
            f << "i w" << v.width << " h" << r.height << " f4 v" << v.hfov << " Ra0 Rb0 Rc0 Rd0 Re0 Eev0 Er1 Eb1 r0 p0 y"
              << (v.yaw - 180.0) << " TrX0 TrY0 TrZ0 j0 a0 b0 c0 d0 e0 g0 t0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n\"" << v.path
              << "\"\n";
    }
    const std::string prefix = r.folder + "/nona";
    // The folder has a fixed name and is reused between sizes and runs, so old warped files are
    // deleted; otherwise enblend could pick up a leftover for a view nona did not write this time.
    for (int k = 0; k < viewCount; ++k) fs::remove(prefix + (k < 10 ? "000" : "00") + std::to_string(k) + ".tif");
    const benchpeer::ToolRun warp = benchpeer::runTool({nona, "-m", "TIFF_m", "-o", prefix, pto}, peerTimeLimit());
    // Matched to our static blend: nearest-feature seams without the seam optimiser (with it,
    // enblend did not finish 25 MP in half an hour).
    std::vector<std::string> blend{enblend, "--compression=none", "--primary-seam-generator=nearest-feature-transform",
                                   "--no-optimize", "-o", out};
    for (int k = 0; k < viewCount; ++k) blend.push_back(prefix + "000" + std::to_string(k) + ".tif");
    benchpeer::ToolRun merge;
    // Without a complete set of warped views there is nothing to merge, so enblend is skipped.
    if (warp.ok) merge = benchpeer::runTool(blend, peerTimeLimit());
    if (warp.timedOut || merge.timedOut)
        std::fprintf(stderr, "nona + enblend stopped after the time limit (a lower bound)\n");
    o.seconds = warp.seconds + merge.seconds;
    o.cpuSeconds = warp.cpuSeconds + merge.cpuSeconds;
    // The tools run one after the other, so their times add up but their memory does not: the
    // larger peak counts.
    o.rss = std::max(warp.rssBytes, merge.rssBytes);
    o.ok = warp.ok && merge.ok;
    return o;
}

// Runs inside this process, so it is measured like runOurs: reset the peak, time the block
// including its clean-up, then read the clocks and the peak.
Outcome runOpenCv(const Rig& r, double scale, const std::string& out)
{
    benchsupport::resetPeakResident();
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processorSeconds();
    {
        // Pixels per radian of the views: for a width of 5120 this is 5120 / pi, about 1630. The
        // warper gets it multiplied by the output scale, while the camera matrix keeps the
        // unscaled value because it describes the source image.
        const double focal = 180.0 / (std::numbers::pi * r.degreesPerPixel);
        cv::detail::SphericalWarper warper(float(focal * scale));
        std::vector<cv::Point> corners;
        std::vector<cv::Size> sizes;
        std::vector<cv::Mat> warped, masks;
        for (const View& v : r.views) {
            cv::Mat image = cv::imread(v.path, cv::IMREAD_COLOR);
            if (image.empty()) return o;
            cv::Mat K = (cv::Mat_<float>(3, 3) << float(focal), 0, float(image.cols / 2.0), 0, float(focal),
                         float(image.rows / 2.0), 0, 0, 1);
            const double a = (v.yaw - 180.0) * std::numbers::pi / 180.0;
            // Rotation about the vertical axis by the view's yaw from the centre.
            cv::Mat R = (cv::Mat_<float>(3, 3) << float(std::cos(a)), 0, float(std::sin(a)), 0, 1, 0,
                         float(-std::sin(a)), 0, float(std::cos(a)));
            cv::Mat w, m;
            // The returned corner is the warped view's top-left position on the panorama. Corners,
            // sizes, images and masks are kept in the same order, since the blender pairs them by
            // index.
            corners.push_back(warper.warp(image, K, R, cv::INTER_LINEAR, cv::BORDER_REFLECT, w));
            cv::Mat mask(image.size(), CV_8U, cv::Scalar(255));
            // Nearest-neighbour sampling and a zero border keep the mask at 0 or 255, so pixels
            // outside the view do not enter the blend. The image itself uses a reflected border to
            // avoid dark fringes at its edges.
            warper.warp(mask, K, R, cv::INTER_NEAREST, cv::BORDER_CONSTANT, m);
            sizes.push_back(w.size());
            // The multi-band blender takes signed 16-bit images; the result is brought back to 8
            // bits, with saturation, before saving.
            w.convertTo(w, CV_16S);
            warped.push_back(w);
            masks.push_back(m);
        }
        cv::detail::MultiBandBlender blender(false, 5);
        // The canvas must be prepared with the bounding rectangle of all warped views before the
        // first feed.
        blender.prepare(cv::detail::resultRoi(corners, sizes));
        for (std::size_t i = 0; i < warped.size(); ++i) {
            blender.feed(warped[i], masks[i], corners[i]);
            // Freed as soon as it has been fed, which limits how much of the warped set remains in
            // memory during blending.
            warped[i].release();
            masks[i].release();
        }
        cv::Mat result, resultMask;
        blender.blend(result, resultMask);
        result.convertTo(result, CV_8U);
        o.ok = cv::imwrite(out, result);
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.cpuSeconds = processorSeconds() - cpuStart;
    o.rss = benchsupport::peakResidentBytes();
    return o;
}

void BM_MultiRowRenderAndSave(benchmark::State& state)
{
    const double megapixels = double(state.range(0));
    Rig& r = rig();
    if (!r.ok) {
        state.SkipWithError("the views could not be written");
        return;
    }
    // Linear factor, hence the root of the area ratio. For 25 megapixels from 5120 x 2880: sqrt(25
    // / 14.7456) = 1.302, or about 6667 x 3750 pixels.
    const double scale = std::sqrt(megapixels * 1e6 / (double(r.width) * r.height));
    Outcome ours, hugin, opencv;
    for (auto _ : state) {
        ours = runOurs(r, scale, r.folder + "/ours.tif");
        if (!ours.ok) {
            state.SkipWithError("our render did not save (is the multi-row output size there?)");
            return;
        }
        // Read back from the saved file with ImageMagick's identify, after our timing has ended.
        // Both stay 0 if the command gives no two numbers, and Hugin would then be given that
        // size.
        int w = 0, h = 0;
        {
            FILE* pipe = ::popen(("identify -format '%w %h' '" + r.folder + "/ours.tif'").c_str(), "r");
            if (pipe) {
                if (std::fscanf(pipe, "%d %d", &w, &h) != 2) w = h = 0;
                ::pclose(pipe);
            }
        }
        std::fprintf(stderr, "%.0f MP: ours %.2f s (processor %.2f s), peak RSS %.0f MB\n", megapixels, ours.seconds,
                     ours.cpuSeconds, ours.rss / 1e6);
        const char* peers = std::getenv("NORV_BENCH_PEERS");
        // When the peers are skipped, their outcomes keep ok false, so the times below are
        // reported as -1 and no ratio appears.
        if (!peers || std::strcmp(peers, "0") != 0) {
            opencv = runOpenCv(r, scale, r.folder + "/opencv.tif");
            std::fprintf(stderr, "%.0f MP: OpenCV %.2f s (processor %.2f s), peak RSS %.0f MB\n", megapixels,
                         opencv.seconds, opencv.cpuSeconds, opencv.rss / 1e6);
            hugin = runHugin(r, w, h, r.folder + "/hugin.tif");
            std::fprintf(stderr, "%.0f MP: nona + enblend %.2f s (processor %.2f s, %s), peak RSS %.0f MB\n",
                         megapixels, hugin.seconds, hugin.cpuSeconds, hugin.ok ? "ok" : "failed", hugin.rss / 1e6);
        }
        // With UseManualTime the reported time is ours alone, although the peers run within the
        // same iteration.
        state.SetIterationTime(ours.seconds);
        state.counters["width"] = w;
        state.counters["height"] = h;
    }
    state.counters["ours_s"] = ours.seconds;
    state.counters["ours_cpu_s"] = ours.cpuSeconds;
    state.counters["ours_rss"] = double(ours.rss);
    // -1 marks a peer that failed or did not run, so it cannot be mistaken for a very fast one.
    state.counters["hugin_cpu_s"] = hugin.ok ? hugin.cpuSeconds : -1;
    state.counters["opencv_cpu_s"] = opencv.ok ? opencv.cpuSeconds : -1;
    state.counters["hugin_s"] = hugin.ok ? hugin.seconds : -1;
    state.counters["hugin_rss"] = double(hugin.rss);
    state.counters["opencv_s"] = opencv.ok ? opencv.seconds : -1;
    state.counters["opencv_rss"] = double(opencv.rss);
    if (hugin.ok) state.counters["ratio_hugin"] = ours.seconds / hugin.seconds;
    if (opencv.ok) state.counters["ratio_opencv"] = ours.seconds / opencv.seconds;
    // The extra test on processor time avoids dividing by zero.
    if (hugin.ok && hugin.cpuSeconds > 0) state.counters["cpu_ratio_hugin"] = ours.cpuSeconds / hugin.cpuSeconds;
    if (opencv.ok && opencv.cpuSeconds > 0) state.counters["cpu_ratio_opencv"] = ours.cpuSeconds / opencv.cpuSeconds;
}
// One iteration per size, as each one performs a full render by every enabled renderer.
BENCHMARK(BM_MultiRowRenderAndSave)->Arg(25)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
