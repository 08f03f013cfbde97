// Loading a 24-megapixel photograph into its working type (8-bit JPEG, 16-bit TIFF) and making
// scaled copies, each beside OpenCV doing the same on the same input in the same run. A peer's
// benchmark reports `ratio`: Quillmere's time per iteration over OpenCV's (below 1: faster).
#include "bench/engine/project/BenchSupport.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using namespace norv;

constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;

// A picture with edges and texture at several scales, so the codecs work as on a photograph.
cv::Mat photoPixels(int depth)
{
    cv::Mat image(photoHeight, photoWidth, depth == 16 ? CV_16UC3 : CV_8UC3);
    // The fixed seed makes each call with the same depth return the same picture, so benchmarks
    // that build their own source still work on equal input.
    cv::RNG rng(12345);
    for (int y = 0; y < photoHeight; ++y)
        for (int x = 0; x < photoWidth; ++x) {
            // Stays between 0.1 and 0.9. The waves are about 483 pixels long across, 299 down and
            // 31 along the finer diagonal pattern.
            const double v =
                0.5 + 0.3 * std::sin(x * 0.013) * std::cos(y * 0.021) + 0.1 * std::sin((x + y) * 0.2);
            // One draw serves all three channels of a pixel, about 10 levels of 255 either way.
            const double n = rng.uniform(-0.04, 0.04);
            const double b = std::clamp(v + n, 0.0, 1.0), g = std::clamp(1.0 - v + n, 0.0, 1.0),
                         r = std::clamp(v * 0.7 + 0.2 + n, 0.0, 1.0);
            if (depth == 16)
                image.at<cv::Vec3w>(y, x) = {ushort(b * 65535), ushort(g * 65535), ushort(r * 65535)};
            else
                image.at<cv::Vec3b>(y, x) = {uchar(b * 255), uchar(g * 255), uchar(r * 255)};
        }
    return image;
}

struct Fixture : bench::BenchFiles
{
    std::string jpeg;
    std::string tiff;

    // Writes both files through OpenCV, so the two sides later decode the very same data. The base
    // must be constructed first, as it supplies the folder.
    Fixture() : BenchFiles("norv-source-image-bench")
    {
        jpeg = folder + "/photo.jpg";
        tiff = folder + "/photo16.tif";
        cv::imwrite(jpeg, photoPixels(8), {cv::IMWRITE_JPEG_QUALITY, 92});
        cv::imwrite(tiff, photoPixels(16), {cv::IMWRITE_TIFF_COMPRESSION, 1});
    }
};

Fixture& fixture()
{
    // The files are made once, on the first use. The benchmarks call this while forming the
    // arguments of the load functions, hence before any timing starts.
    static Fixture f;
    return f;
}

using norv::bench::measure;

void loadOurs(benchmark::State& state, const std::string& file, const char* name)
{
    // Converted once outside the timed part, so only the load itself is measured.
    const std::u16string path = utf8ToWide(file);
    measure(state, name, false, std::int64_t(photoWidth) * photoHeight, [&] {
        // Fresh for each load, which receives it by reference; success is judged by the returned
        // entry alone.
        int status = 0;
        auto entry = loadImageEntry(path, true, true, nullptr, status);
        if (!entry) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(entry.get());
    });
}

void loadOpenCv(benchmark::State& state, const std::string& file, const char* name)
{
    measure(state, name, true, std::int64_t(photoWidth) * photoHeight, [&] {
        // Reads the file as stored. The default flag would reduce the 16-bit TIFF to 8 bits and
        // make the peer's work smaller.
        cv::Mat loaded = cv::imread(file, cv::IMREAD_UNCHANGED);
        cv::Mat working;
        // The conversion is part of the measured time, and it keeps the depth: 16-bit input gives
        // four 16-bit channels.
        cv::cvtColor(loaded, working, cv::COLOR_BGR2BGRA); // the four channels of the working type
        benchmark::DoNotOptimize(working.data);
    });
}

void BM_LoadJpeg24MP_Quillmere(benchmark::State& state)
{
    loadOurs(state, fixture().jpeg, "jpeg");
}
void BM_LoadJpeg24MP_OpenCV(benchmark::State& state)
{
    loadOpenCv(state, fixture().jpeg, "jpeg");
}
void BM_LoadTiff16_24MP_Quillmere(benchmark::State& state)
{
    loadOurs(state, fixture().tiff, "tiff16");
}
void BM_LoadTiff16_24MP_OpenCV(benchmark::State& state)
{
    loadOpenCv(state, fixture().tiff, "tiff16");
}

// Scaled copies of an 8-bit picture: halving (area averaging) and doubling (bicubic).
std::unique_ptr<PanoImage> ourPicture(int w, int h)
{
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    // The full 6000 x 4000 picture is generated whatever size is asked for, and its top left w x h
    // part is taken. So w and h must not exceed those dimensions.
    const cv::Mat pixels = photoPixels(8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const cv::Vec3b p = pixels.at<cv::Vec3b>(y, x);
            // The channels keep the order OpenCV stores them in; the fourth is 0.
            image->rowAs<PixelRgba8>(y)[x] = {p[0], p[1], p[2], 0};
        }
    return image;
}

cv::Mat peerPicture(const PanoImage& image)
{
    cv::Mat mat(image.height(), image.width(), CV_8UC4);
    // Copies the bytes unchanged at four per pixel, which requires an image of type Rgba8. The
    // result owns its pixels and does not depend on the source image.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(mat.ptr(y), image.rowPointer(y), std::size_t(image.width()) * 4);
    return mat;
}

void BM_ScaledCopyHalf_Quillmere(benchmark::State& state)
{
    auto source = ourPicture(photoWidth, photoHeight);
    // The pixel count is that of the result, 3000 x 2000 = 6 million, not of the 24 million read.
    measure(state, "half", false, std::int64_t(photoWidth / 2) * (photoHeight / 2), [&] {
        auto copy = source->scaledCopy(photoWidth / 2, photoHeight / 2, {}, nullptr, 0);
        benchmark::DoNotOptimize(copy.get());
    });
}
void BM_ScaledCopyHalf_OpenCV(benchmark::State& state)
{
    // The engine's picture is a temporary, freed once this line is done; both pictures are built
    // outside the timed part.
    const cv::Mat source = peerPicture(*ourPicture(photoWidth, photoHeight));
    measure(state, "half", true, std::int64_t(photoWidth / 2) * (photoHeight / 2), [&] {
        cv::Mat copy;
        // The factors of 0 make OpenCV derive the scale from the target size. At exactly one half,
        // area averaging takes the mean of each 2 x 2 block.
        cv::resize(source, copy, cv::Size(photoWidth / 2, photoHeight / 2), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(copy.data);
    });
}
void BM_ScaledCopyDouble_Quillmere(benchmark::State& state)
{
    // Starts from a quarter of the picture's area, so that doubling ends at the full 6000 x 4000.
    auto source = ourPicture(photoWidth / 2, photoHeight / 2);
    measure(state, "double", false, std::int64_t(photoWidth) * photoHeight, [&] {
        auto copy = source->scaledCopy(photoWidth, photoHeight, {}, nullptr, 0);
        benchmark::DoNotOptimize(copy.get());
    });
}
void BM_ScaledCopyDouble_OpenCV(benchmark::State& state)
{
    const cv::Mat source = peerPicture(*ourPicture(photoWidth / 2, photoHeight / 2));
    // The key and the pixel count match those of the engine's benchmark above, 24 million result
    // pixels, so the two runs are comparable.
    measure(state, "double", true, std::int64_t(photoWidth) * photoHeight, [&] {
        cv::Mat copy;
        // Bicubic interpolation weighs 4 x 4 source pixels for each result pixel.
        cv::resize(source, copy, cv::Size(photoWidth, photoHeight), 0, 0, cv::INTER_CUBIC);
        benchmark::DoNotOptimize(copy.data);
    });
}

// Each peer is registered right after its partner and, by default, runs in that order. Elapsed
// time is compared, because either side may spread its work over several threads.
BENCHMARK(BM_LoadJpeg24MP_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadJpeg24MP_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTiff16_24MP_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTiff16_24MP_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaledCopyHalf_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaledCopyHalf_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaledCopyDouble_Quillmere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaledCopyDouble_OpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
