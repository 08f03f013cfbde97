// Destination pixels per second of a whole list render: one 8-bit photograph, bicubic sampling
// through the real sampler and row kernels (correction and fade, overwriting), into an
// equirectangular canvas that spans the photograph's extent, on poolMain. The argument is the
// canvas width; the photograph keeps about one source pixel per canvas pixel.
#include "engine/geometry/ImageParams.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/render/ImageListRenderer.h"
#include "engine/sampler/SamplerContext.h"
#include "bench/PeerThreads.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace norv;
using QMRenderer::StreamImage;

constexpr double hfovDeg = 70.0;
constexpr int bicubic = 1;
constexpr int bilinear = 0;

struct Scene
{
    explicit Scene(int canvasWidth, int kind = bicubic) : kind(kind)
    {
        params.yaw = 40;
        params.pitch = 12;
        params.roll = 3;
        params.hfov = hfovDeg;
        PanoExtent extent;
        const ImageSize probe{3, 2};
        computeImageExtent(params, probe, {360, 0, 90, -90}, extent);
        view = {ProjectionKind::Spherical, extent};
        const double pixelsPerDegree = canvasWidth / (extent.panMax - extent.panMin);
        canvas = {canvasWidth, int((extent.tiltMax - extent.tiltMin) * pixelsPerDegree)};

        const int w = int(hfovDeg * pixelsPerDegree), h = w * 2 / 3;
        source = std::make_unique<tbaseImageData>(w, h, PixelType::Rgba8);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                source->rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), 0};
        source->samplerTable.setKind(kind);
    }

    // One context sampling the photograph in memory, or from a stream copy that it shares (so
    // the render neither frees it nor copies it again).
    std::vector<SamplerContext> contexts(StreamImage* stream = nullptr)
    {
        std::vector<SamplerContext> list(1);
        SamplerContext& s = list[0];
        s.image = source.get();
        s.params = &params;
        s.streamSource = stream != nullptr;
        s.streamImage = stream;
        if (stream) stream->samplerTable.setStreamKind(kind);
        s.setKind(kind, false);
        return list;
    }

    int kind;
    ImageParams params;
    RenderView view;
    ImageSize canvas;
    std::unique_ptr<tbaseImageData> source;
};

StreamImage* streamCopyOf(const tbaseImageData& image)
{
    auto copy = std::make_unique<StreamImage>(image.width(), image.height(), image.pixelType());
    for (int y = 0; y < image.height(); ++y) {
        QMRenderer::RowPin pin(*copy, y, false, currentWorkerIndex());
        std::copy_n(image.rowPointer(y), std::size_t(image.width()) * 4, pin.data());
    }
    return copy.release();
}

void report(benchmark::State& state, const Scene& scene)
{
    const std::int64_t pixels = std::int64_t(scene.canvas.width) * scene.canvas.height;
    state.SetItemsProcessed(state.iterations() * pixels);
    state.counters["canvasMpx"] = double(pixels) / 1e6;
}

void renderInMemory(benchmark::State& state, int canvasType)
{
    Scene scene(int(state.range(0)));
    std::vector<SamplerContext> list = scene.contexts();
    tbaseImageData canvas(scene.canvas.width, scene.canvas.height, canvasType);
    RenderInImgData destination(&canvas);
    for (auto _ : state) renderImageListInMemory(list, destination, scene.canvas, nullptr, scene.view);
    report(state, scene);
}

void BM_ListRender_InMemory(benchmark::State& state)
{
    renderInMemory(state, PixelType::Rgba8);
}
// The same into a 16-bit canvas: the levels of disk blending, whose kernel corrects into 15 bits.
void BM_ListRender_InMemory16(benchmark::State& state)
{
    renderInMemory(state, PixelType::Rgba16);
}
// The same photograph into the linear canvases of the HDR result and the multi-row render.
void BM_ListRender_InMemoryFloat(benchmark::State& state)
{
    renderInMemory(state, PixelType::RgbaFloat);
}
void BM_ListRender_InMemoryHalf(benchmark::State& state)
{
    renderInMemory(state, PixelType::RgbaHalf);
}

void BM_ListRender_ToStreamImage(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    std::vector<SamplerContext> list = scene.contexts();
    StreamImage canvas(scene.canvas.width, scene.canvas.height, PixelType::Rgba8);
    RenderInStreamImage destination(&canvas);
    for (auto _ : state) renderImageListInMemory(list, destination, scene.canvas, nullptr, scene.view);
    report(state, scene);
}

// Stream source and stream canvas, as the final render runs.
void BM_ListRender_StreamSourceToStreamImage(benchmark::State& state)
{
    Scene scene(int(state.range(0)));
    std::unique_ptr<StreamImage> source(streamCopyOf(*scene.source));
    std::vector<SamplerContext> list = scene.contexts(source.get());
    StreamImage canvas(scene.canvas.width, scene.canvas.height, PixelType::Rgba8);
    RenderInStreamImage destination(&canvas);
    for (auto _ : state) renderImageList(list, destination, scene.canvas, nullptr, nullptr, scene.view);
    report(state, scene);
}

BENCHMARK(BM_ListRender_InMemory)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListRender_InMemory16)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListRender_InMemoryFloat)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListRender_InMemoryHalf)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListRender_ToStreamImage)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListRender_StreamSourceToStreamImage)
    ->Arg(1024)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 8-bit bilinear list render beside OpenCV's remap (bilinear) on the same map: the whole
// canvas of the scene above, rendered in memory through the sampler's row calls and the row
// kernels (mapping included), and remap from a contiguous copy of the photograph. The map is
// the list render's own: a float photograph whose pixels hold their coordinates, rendered
// bilinearly through the same view, gives at each canvas pixel the source position it samples.
// One thread (poolMain held, so the render's tiles run inline), or poolMain's threads against
// remap on as many.
void BM_ListRenderBilinear8_VsOpenCV(benchmark::State& state, bool oneThread)
{
    Scene scene(int(state.range(0)), bilinear);
    const int w = scene.source->width(), h = scene.source->height();
    cv::Mat mapX(scene.canvas.height, scene.canvas.width, CV_32FC1, cv::Scalar(-1e6f));
    cv::Mat mapY = mapX.clone();
    {
        Scene positions(int(state.range(0)), bilinear);
        positions.source = std::make_unique<tbaseImageData>(w, h, PixelType::RgbaFloat);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) positions.source->rowAs<PixelRgbaFloat>(y)[x] = {float(x), float(y), 0.0f, 1.0f};
        positions.source->samplerTable.setKind(bilinear);
        std::vector<SamplerContext> list = positions.contexts();
        tbaseImageData canvas(scene.canvas.width, scene.canvas.height, PixelType::RgbaFloat);
        for (int y = 0; y < canvas.height(); ++y)
            std::fill_n(canvas.rowAs<PixelRgbaFloat>(y), canvas.width(), PixelRgbaFloat{0, 0, 0, 0});
        RenderInImgData destination(&canvas);
        renderImageListInMemory(list, destination, scene.canvas, nullptr, scene.view);
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                const PixelRgbaFloat& p = canvas.rowAs<PixelRgbaFloat>(y)[x];
                if (p.a < 1.0f) continue;
                mapX.at<float>(y, x) = p.b;
                mapY.at<float>(y, x) = p.g;
            }
    }
    cv::Mat peerSource(h, w, CV_8UC4), peerOut;
    for (int y = 0; y < h; ++y) std::copy_n(scene.source->rowPointer(y), std::size_t(w) * 4, peerSource.ptr(y));
    std::vector<SamplerContext> list = scene.contexts();
    tbaseImageData canvas(scene.canvas.width, scene.canvas.height, PixelType::Rgba8);
    RenderInImgData destination(&canvas);

    const benchsupport::PeerThreads threads(oneThread);
    benchsupport::compareWithPeer(
        state, [&] { renderImageListInMemory(list, destination, scene.canvas, nullptr, scene.view); },
        [&] {
            cv::remap(peerSource, peerOut, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar(255, 255, 255, 255));
        },
        3, double(scene.canvas.width) * scene.canvas.height);
    state.counters["threads"] = threads.threads;
}
BENCHMARK_CAPTURE(BM_ListRenderBilinear8_VsOpenCV, 1thread, true)->Arg(2048)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_ListRenderBilinear8_VsOpenCV, threads, false)->Arg(2048)->Iterations(5)->UseRealTime();

} // namespace
