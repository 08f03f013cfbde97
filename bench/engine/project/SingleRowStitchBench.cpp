// A single-row stitch end to end (caching, focal search, bend, pair search, seams, blend, render
// of the crop) beside OpenCV's stitcher with the cylindrical warper on the same six views, in the
// same run. Views are cut by pure yaw from a photograph (scripts/setup installs it), enlarged to
// the view size. Peak RSS is the process's: run each case alone (--benchmark_filter) to read it.
// The machine is often shared: each case also gives its processor seconds (every thread of the
// process) and the load average when it started.
#include "bench/engine/project/BenchSupport.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/BaseImage.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/CacheImageFiles.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"

#include <opencv2/core.hpp>
#include <opencv2/stitching.hpp>

#include <chrono>
#include <cmath>
#include <sys/resource.h>
#include <fstream>
#include <memory>
#include <vector>

namespace norv::bench {
namespace {

constexpr int viewCount = 6;
constexpr const char* photoPath = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";

struct Views
{
    // These are set even when the photograph fails to load; an empty images list is the sign of
    // that failure.
    int width = 0, height = 0;
    double focal = 0; // pixels
    std::vector<std::unique_ptr<PanoImage>> images;
    std::vector<cv::Mat> mats;
};

// The photograph as a cylinder seen from its axis: view pixels go to the photograph at
// 1 / zoom of their cylinder position.
Views makeViews(int width, int height)
{
    Views v;
    v.width = width;
    v.height = height;
    v.focal = width * 0.9;
    BaseImage photo(2560, 1600, PixelType::Rgba8);
    // Returns without any view. Both stitch functions check for this and skip the case instead of
    // stitching nothing.
    if (!loadJpegIntoImage(photo, photoPath, false)) return v;
    const double step = 30.0 * 3.14159265358979 / 180.0;
    // Length of the arc from the left edge of the first view to the right edge of the last: five
    // steps plus two half views. For 3000-pixel views that is 7069 + 2738 = 9807 pixels.
    const double span = (viewCount - 1) * step * v.focal + 2 * v.focal * std::atan2(width / 2.0, v.focal);
    // Fits the arc into 2400 of the photograph's 2560 columns, leaving 80 on each side. 9807 /
    // 2400 enlarges the photograph about 4.1 times.
    const double zoom = span / 2400.0;
    for (int i = 0; i < viewCount; ++i) {
        auto image = std::make_unique<PanoImage>(width, height, PixelType::Rgba8);
        cv::Mat mat(height, width, CV_8UC3);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = image->rowPointer(y);
            std::uint8_t* out = mat.ptr(y);
            for (int x = 0; x < width; ++x) {
                const double dx = x + 0.5 - width / 2.0, dy = y + 0.5 - height / 2.0;
                // The left edge of the first view lands on column 80 and the right edge of the
                // last on 80 + 2400 = 2480. Half a pixel was added above to sample at pixel
                // centres.
                const double X = 80 + (v.focal * std::atan2(width / 2.0, v.focal) + v.focal * (i * step + std::atan2(dx, v.focal))) / zoom;
                // Rows are centred on 800, the middle of the photograph. In the middle column of a
                // 2000-pixel-high view they reach about 245 rows up and down.
                const double Y = 800 + v.focal * dy / std::hypot(dx, v.focal) / zoom;
                // The limits are one below the last column and row, because the interpolation also
                // reads px + 1 and py + 1.
                const int px = std::clamp(int(X), 0, 2558), py = std::clamp(int(Y), 0, 1598);
                const double fx = std::clamp(X - px, 0.0, 1.0), fy = std::clamp(Y - py, 0.0, 1.0);
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](int xx, int yy) { return double(photo.rowPointer(yy)[4 * xx + c]); };
                    const double value = (at(px, py) * (1 - fx) + at(px + 1, py) * fx) * (1 - fy) +
                                         (at(px, py + 1) * (1 - fx) + at(px + 1, py + 1) * fx) * fy;
                    // One rounded value goes to both images, so the two stitchers see the same
                    // picture; only the pixel stride differs, four bytes against three.
                    row[4 * x + c] = out[3 * x + c] = std::uint8_t(value + 0.5);
                }
                row[4 * x + 3] = 0;
            }
        }
        v.images.push_back(std::move(image));
        v.mats.push_back(mat);
    }
    return v;
}

Views& views(int megapixels)
{
    static Views six, twentyFive;
    Views& v = megapixels == 6 ? six : twentyFive;
    // Only the size asked for is built, so a case run alone does not carry the other size in its
    // peak memory. After a failed load the list is still empty and the next call tries again.
    if (v.images.empty()) v = megapixels == 6 ? makeViews(3000, 2000) : makeViews(6124, 4082);
    return v;
}

// Reads the high-water mark of resident memory, which the kernel gives in kB: 2097152 becomes
// 2048. It does not fall when memory is freed, so a later case includes the peaks of earlier ones.
// Gives 0 if the entry is not found.
long peakRssMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return 0;
}

// Processor seconds of every thread of the process so far.
double processorSeconds()
{
    // User and system time are added, so the kernel's work for the process, such as file access
    // and page faults, counts too.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The one-minute load average.
double loadAverage()
{
    std::ifstream in("/proc/loadavg");
    // Stays 0 if the file cannot be read.
    double load = 0;
    in >> load;
    return load;
}

struct Records
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

// Records has to come first among the bases: bases are constructed in this order and destroyed in
// reverse, so the records exist before PanoramaSingleRow receives their addresses and outlive it.
struct Project : Records, singlerow::PanoramaSingleRow
{
    Project() : PanoramaSingleRow(u"bench", 1, &ownState, &ownSettings, &ownGeo) {}
};

// Static storage, because the callback below captures nothing and returns a pointer into this
// string. The pointer holds only until the string is next assigned.
std::u16string& tempFolder()
{
    static std::u16string folder;
    return folder;
}

void stitchOurs(benchmark::State& state, int megapixels)
{
    Views& v = views(megapixels);
    if (v.images.empty()) {
        state.SkipWithError("the photograph is missing");
        return;
    }
    static BenchFiles files("singlerow-stitch");
    tempFolder() = utf8ToWide(files.folder + "/");
    // A copy of the host's table with only the temporary folder replaced. It lives on this
    // function's stack, so the global pointer must be put back before the function returns.
    HostCallbacks table = *hostCallbacks;
    HostCallbacks* previous = hostCallbacks;
    table.tempFolder = [] { return tempFolder().c_str(); };
    hostCallbacks = &table;
    int width = 0;
    double renderSeconds = 0; // the final render and blend alone, part of the stitch's time
    // Read after the views are built, so their cost is not in the processor seconds.
    const double load = loadAverage(), processorStart = processorSeconds();
    measure(state, std::to_string(megapixels), false, std::int64_t(viewCount) * v.width * v.height, [&] {
        Project p;
        PanoramaSettings& s = p.ownSettings;
        s.sensorWidth = 36;
        s.sensorHeight = 24;
        s.horizon = 0.5;
        s.singleRowWorkingScale = 1.0;
        s.outputScale = 1.0;
        // Starts 10% too long, at 35.6 mm instead of the true 32.4, so the focal search has an
        // error to correct.
        s.focalLength = v.focal * std::hypot(36.0, 24.0) / std::hypot(double(v.width), double(v.height)) * 1.1;
        for (const auto& source : v.images) {
            auto* entry = new ImageEntry;
            entry->workingImage = std::make_unique<PanoImage>(*source);
            // Inserting at the current size appends, which keeps the views in their order of yaw,
            // left to right.
            insertImageEntry(p.images, entry, int(p.images.size()));
        }
        p.ownState.stage = 1;
        if (!p.stitch(false, false, nullptr, true)) state.SkipWithError("stitch failed");
        p.autoCrop();
        const auto renderStart = std::chrono::steady_clock::now();
        if (!p.createResultImage()) state.SkipWithError("render failed");
        renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - renderStart).count();
        // The result may be missing after a failed render; the width is then reported as 0.
        width = p.resultImage ? p.resultImage->width() : 0;
    });
    hostCallbacks = previous;
    // A total over the whole measurement, not divided by iterations. Divided by the elapsed time
    // it tells how many cores were busy on average.
    state.counters["processorSeconds"] = processorSeconds() - processorStart;
    state.counters["load"] = load;
    state.counters["renderSeconds"] = renderSeconds;
    state.counters["width"] = width;
    state.counters["peakRssMB"] = double(peakRssMb());
}

void stitchOpenCv(benchmark::State& state, int megapixels)
{
    Views& v = views(megapixels);
    if (v.images.empty()) {
        state.SkipWithError("the photograph is missing");
        return;
    }
    int width = 0;
    const double load = loadAverage(), processorStart = processorSeconds();
    measure(state, std::to_string(megapixels), true, std::int64_t(viewCount) * v.width * v.height, [&] {
        cv::Ptr<cv::Stitcher> stitcher = cv::Stitcher::create(cv::Stitcher::PANORAMA);
        // The panorama mode comes with a spherical warper; it is replaced so that both sides
        // project onto a cylinder.
        stitcher->setWarper(cv::makePtr<cv::CylindricalWarper>());
        cv::Mat pano;
        if (stitcher->stitch(v.mats, pano) != cv::Stitcher::OK) state.SkipWithError("OpenCV stitch failed");
        // Reported like our own width, so that a difference in output size shows beside the times.
        width = pano.cols;
    });
    state.counters["processorSeconds"] = processorSeconds() - processorStart;
    state.counters["load"] = load;
    state.counters["width"] = width;
    state.counters["peakRssMB"] = double(peakRssMb());
}

void BM_StitchSixViews6MP_Quillmere(benchmark::State& state) { stitchOurs(state, 6); }
void BM_StitchSixViews6MP_OpenCV(benchmark::State& state) { stitchOpenCv(state, 6); }
void BM_StitchSixViews25MP_Quillmere(benchmark::State& state) { stitchOurs(state, 25); }
void BM_StitchSixViews25MP_OpenCV(benchmark::State& state) { stitchOpenCv(state, 25); }

// One iteration each, since a stitch is long. The totals in the counters therefore belong to a
// single registered iteration.
BENCHMARK(BM_StitchSixViews6MP_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StitchSixViews6MP_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StitchSixViews25MP_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StitchSixViews25MP_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
} // namespace norv::bench
