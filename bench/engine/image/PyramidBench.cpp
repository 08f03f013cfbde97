/*
 * Times the two steps between neighbouring levels of an image pyramid, 2048 and 1024 pixels a
 * side: reducing the larger level, and expanding the smaller one to subtract it from or add it to
 * the larger. The images are filled before timing, in a way that suits each pixel type. A second
 * group runs the same reduction beside OpenCV's pyrDown on a copy of the same pixels, on one
 * thread or several.
 */
#include "bench/PeerThreads.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>

using namespace norv;
using namespace norv::QMRenderer;

namespace {

constexpr int side = 2048;

// Every pixel present, with varied colour, so no tap is skipped.
void fill(StreamImage& image)
{
    const int size = image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y) {
        // The false asks for a row that will be written; asMat, which only reads, passes true. The
        // pin lasts for one turn of the loop, so one row at a time is held.
        RowPin row(image, y, false, currentWorkerIndex());
        for (int x = 0; x < image.width(); ++x) {
            std::uint8_t* p = row.data() + x * size;
            if (image.pixelType() == PixelType::Rgba16Signed) {
                // A present pixel has 0 in the last channel here, but 1.0 in the float and half
                // formats below. The colours reach 2047 at most, well within 16 signed bits.
                const PixelRgba16Signed px{std::int16_t(x), std::int16_t(y), std::int16_t(x ^ y), 0};
                std::memcpy(p, &px, sizeof(px));
            } else if (image.pixelType() == PixelType::RgbaFloat) {
                const PixelRgbaFloat px{float(x), float(y), 0.5f, 1.0f};
                std::memcpy(p, &px, sizeof(px));
            } else if (image.pixelType() == PixelType::RgbaHalf) {
                PixelRgbaHalf px;
                // The mask keeps red and green within 0 to 255, whereas the float branch stores
                // the full coordinate.
                rgbaFloatToHalf({float(x & 255), float(y & 255), 0.5f, 1.0f}, px);
                std::memcpy(p, &px, sizeof(px));
            } else {
                *p = std::uint8_t(x ^ y);
            }
        }
    }
}

// Items/s is pixels of the larger level.
void BM_PyramidReduce(benchmark::State& state, int pixelType)
{
    StreamImage source(side, side, pixelType), destination(side / 2, side / 2, pixelType);
    fill(source);
    for (auto _ : state) {
        // Gray8 has a reduction function of its own. Either way the rectangle is given in pixels
        // of the larger level, here all of it.
        if (pixelType == PixelType::Gray8)
            source.pyramidReduceGray(destination, {0, 0, side, side}, true);
        else
            source.pyramidReduce(destination, {0, 0, side, side}, true);
    }
    // One round counts 2048 * 2048 = 4194304 pixels, although it writes only a quarter as many.
    state.SetItemsProcessed(state.iterations() * std::int64_t(side) * side);
}

void BM_PyramidExpand(benchmark::State& state, int pixelType)
{
    StreamImage larger(side, side, pixelType), smaller(side / 2, side / 2, pixelType);
    fill(larger);
    fill(smaller);
    // Alternates between 6, which subtracts, and 11 - 6 = 5, which adds. Undoing each subtraction
    // in the next round keeps the larger image near its starting values; repeating one operation
    // would push them further away with every round.
    int op = 6;
    for (auto _ : state) {
        smaller.pyramidOp(larger, {0, 0, side, side}, op, true);
        op = 11 - op; // subtract, then add back
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(side) * side);
}

} // namespace

// Wall time is used because the pool's threads share the work, and the calling thread's processor
// time would leave theirs out.
BENCHMARK_CAPTURE(BM_PyramidReduce, Signed16, PixelType::Rgba16Signed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PyramidReduce, Half, PixelType::RgbaHalf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PyramidReduce, Float, PixelType::RgbaFloat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PyramidReduce, Gray8, PixelType::Gray8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PyramidExpand, Signed16, PixelType::Rgba16Signed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PyramidExpand, Float, PixelType::RgbaFloat)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Beside a peer: OpenCV's pyrDown on the same pixels, on one thread and on the pool's ----

namespace {

// Makes an independent copy, so OpenCV never touches the stream image's memory. The element size
// of cvType must equal the image's bytes per pixel, as with CV_16SC4 and four 16-bit channels at 8
// bytes; with a smaller one, the copy would run past the end of a matrix row.
cv::Mat asMat(StreamImage& image, int cvType)
{
    cv::Mat mat(image.height(), image.width(), cvType);
    const std::size_t bytes = std::size_t(image.width()) * std::size_t(image.bytesPerPixel());
    for (int y = 0; y < image.height(); ++y) {
        RowPin row(image, y, true, currentWorkerIndex());
        std::memcpy(mat.ptr(y), row.data(), bytes);
    }
    return mat;
}

// One thread: both run on the calling thread (ours with poolMain held, so its strips run
// inline).
void BM_PyramidReduce_VsOpenCV(benchmark::State& state, int pixelType, int cvType, bool oneThread)
{
    StreamImage source(side, side, pixelType), destination(side / 2, side / 2, pixelType);
    fill(source);
    const cv::Mat peerSource = asMat(source, cvType);
    // Starts empty: pyrDown allocates it at 1024 x 1024 on its first call and reuses that memory
    // afterwards.
    cv::Mat peerDestination;
    const auto reduce = [&] {
        if (pixelType == PixelType::Gray8)
            source.pyramidReduceGray(destination, {0, 0, side, side}, true);
        else
            source.pyramidReduce(destination, {0, 0, side, side}, true);
    };
    // Has to stay in scope until the comparison is over, as it sets the threads both sides run on.
    const benchsupport::PeerThreads threads(oneThread);
    benchsupport::compareWithPeer(
        state, reduce, [&] { cv::pyrDown(peerSource, peerDestination); }, 5, double(side) * side);
    state.counters["threads"] = threads.threads;
}

} // namespace

// The pixel type and the OpenCV type are given separately and must describe the same layout. The
// fixed count of 20 replaces the library's own choice of how many rounds to run.
BENCHMARK_CAPTURE(BM_PyramidReduce_VsOpenCV, Signed16_1thread, PixelType::Rgba16Signed, CV_16SC4, true)
    ->Iterations(20)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PyramidReduce_VsOpenCV, Float_1thread, PixelType::RgbaFloat, CV_32FC4, true)
    ->Iterations(20)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PyramidReduce_VsOpenCV, Signed16, PixelType::Rgba16Signed, CV_16SC4, false)
    ->Iterations(20)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PyramidReduce_VsOpenCV, Float, PixelType::RgbaFloat, CV_32FC4, false)
    ->Iterations(20)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PyramidReduce_VsOpenCV, Gray8_1thread, PixelType::Gray8, CV_8UC1, true)
    ->Iterations(20)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PyramidReduce_VsOpenCV, Gray8, PixelType::Gray8, CV_8UC1, false)
    ->Iterations(20)
    ->UseRealTime();
