// Loading photographs into a project on every worker (decode, working copy, thumbnail), beside
// OpenCV decoding the same files one after the other in the same run. The peer's benchmark
// reports `ratio`: Quillmere's time per iteration over OpenCV's (below 1: faster).
#include "bench/engine/project/BenchSupport.h"
#include "engine/host/AppSettings.h"
#include "engine/image/ColourContext.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "tests/engine/project/InertPanorama.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace norv;

constexpr int photoWidth = 3000; // 6 megapixels
constexpr int photoHeight = 2000;
constexpr int maxPhotos = 40;

struct Records
{
    ProjectState ownState;
    PanoramaSettings ownSettings;
    GeoLocation ownGeo;
};

// A multi-row project as far as loading goes: working copies at the preview size.
class LoadPanorama : public Records, public InertPanorama
{
public:
    LoadPanorama() : InertPanorama(u"bench", 1, &ownState, &ownSettings, &ownGeo) { projectKind = 2; }
    void prepareLoadedImage(ImageEntry* entry, bool, bool) override
    {
        entry->makeWorkingCopy(PanoramaBase::settings->multiRowWorkingScale, &colourContext->converter);
    }
};

struct Fixture : bench::BenchFiles
{
    std::vector<std::string> files;

    Fixture() : BenchFiles("norv-project-load-bench")
    {
        cv::Mat image(photoHeight, photoWidth, CV_8UC3);
        cv::RNG rng(4711);
        for (int y = 0; y < photoHeight; ++y)
            for (int x = 0; x < photoWidth; ++x) {
                const double v = 0.5 + 0.3 * std::sin(x * 0.013) * std::cos(y * 0.021) + 0.1 * std::sin((x + y) * 0.2);
                const int n = rng.uniform(-10, 10);
                image.at<cv::Vec3b>(y, x) = {cv::saturate_cast<uchar>(v * 255 + n),
                                             cv::saturate_cast<uchar>((1 - v) * 255 + n),
                                             cv::saturate_cast<uchar>((v * 0.7 + 0.2) * 255 + n)};
            }
        for (int i = 0; i < maxPhotos; ++i) {
            // Each file differs a little, as the photographs of one panorama do.
            cv::Mat shifted;
            cv::add(image, cv::Scalar::all(i % 7), shifted);
            files.push_back(folder + "/photo" + std::to_string(i) + ".jpg");
            cv::imwrite(files.back(), shifted, {cv::IMWRITE_JPEG_QUALITY, 92});
        }
        // The option's default, as a program without a settings file has it.
        if (appSettings.previewSize <= 0) appSettings.previewSize = 1000000;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

using norv::bench::measure;

std::int64_t pixelsOf(int count)
{
    return std::int64_t(count) * photoWidth * photoHeight;
}

void BM_LoadImages6MP_Quillmere(benchmark::State& state)
{
    Fixture& f = fixture();
    const int count = int(state.range(0));
    measure(state, std::to_string(count), false, pixelsOf(count), [&] {
        std::vector<std::u16string> paths;
        for (int i = 0; i < count; ++i) paths.push_back(utf8ToWide(f.files[std::size_t(i)]));
        LoadPanorama panorama;
        if (!panorama.loadImages(paths, false, nullptr, 0, true)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(panorama.images.data());
    });
}

void BM_LoadImages6MP_OpenCV(benchmark::State& state)
{
    Fixture& f = fixture();
    const int count = int(state.range(0));
    measure(state, std::to_string(count), true, pixelsOf(count), [&] {
        for (int i = 0; i < count; ++i) {
            cv::Mat loaded = cv::imread(f.files[std::size_t(i)], cv::IMREAD_UNCHANGED);
            benchmark::DoNotOptimize(loaded.data);
        }
    });
}

} // namespace

BENCHMARK(BM_LoadImages6MP_Quillmere)->Arg(8)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadImages6MP_OpenCV)->Arg(8)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();
