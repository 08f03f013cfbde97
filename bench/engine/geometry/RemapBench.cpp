#include "engine/geometry/ImageListRender.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Projection.h"
#include "bench/PeerThreads.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/SamplerTable.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

// One photograph as a render list.
class SingleImage : public RenderList
{
public:
    SingleImage(const ImageParams& p, ImageSize s) : params(p), size(s) {}
    int imageCount() const override { return 1; }
    const ImageParams& imageParams(int) const override { return params; }
    ImageSize imageSize(int) const override { return size; }

    ImageParams params;
    ImageSize size;
};

// Bilinear samples of the 8-bit source through the project's sampler (the row calls of this
// processor's variant), written into an 8-bit destination: what a render of an 8-bit image does
// per row, each run of mapped positions in one call. Can also record the coordinates of some
// rows for the peer row.
class BilinearRgba8Sink : public RenderRowSink
{
public:
    BilinearRgba8Sink(const tbaseImageData& source, ImageSize destinationSize)
        : table(&source.samplerTable), dstWidth(destinationSize.width),
          dst(std::size_t(destinationSize.width) * destinationSize.height)
    {
    }

    void renderRow(int, int row, int x0, int x1, const SourceCoord* coords) override
    {
        PixelRgba8* out = dst.data() + std::size_t(row) * dstWidth;
        const SampleRowFn sample = table->rowSlot(SamplerSlot::U8);
        for (int x = x0; x < x1;) {
            if (coords[x - x0].z < 0.0) {
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < x1 && coords[end - x0].z >= 0.0) ++end;
            sample(table, &coords[x - x0].x, 3, end - x, &out[x]);
            x = end;
        }
    if (mapX && row >= recordFirst && row < recordFirst + mapX->rows) {
            float* mx = mapX->ptr<float>(row - recordFirst);
            float* my = mapY->ptr<float>(row - recordFirst);
            for (int x = x0; x < x1; ++x) {
                const SourceCoord& c = coords[x - x0];
                mx[x] = c.z < 0.0 ? -1e6f : float(c.x);
                my[x] = c.z < 0.0 ? -1e6f : float(c.y);
            }
        }
    }

    // Records the coordinates of rows first .. first + x.rows - 1 into x and y (CV_32FC1).
    void record(int first, cv::Mat& x, cv::Mat& y)
    {
        recordFirst = first;
        mapX = &x;
        mapY = &y;
    }

private:
    const SamplerTable* table;
    int dstWidth;
    std::vector<PixelRgba8> dst;
    int recordFirst = 0;
    cv::Mat* mapX = nullptr;
    cv::Mat* mapY = nullptr;
};

const tbaseImageData& sourceImage(ImageSize size)
{
    static std::unique_ptr<tbaseImageData> image = [size] {
        auto im = std::make_unique<tbaseImageData>(size.width, size.height, PixelType::Rgba8);
        for (int y = 0; y < size.height; ++y) {
            auto* p = reinterpret_cast<PixelRgba8*>(im->rowPointer(y));
            for (int x = 0; x < size.width; ++x)
                p[x] = {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), 255};
        }
        im->samplerTable.setKind(int(InterpolationKind::Bilinear));
        return im;
    }();
    return *image;
}

// A 24-megapixel photograph (70 degrees, pitched and rolled a little) and an equirectangular
// canvas of about 20 megapixels spanning its extent, with the projection prepared for it.
struct PhotographOnCanvas
{
    static ImageParams params()
    {
        ImageParams p;
        p.yaw = 40;
        p.pitch = 12;
        p.roll = 3;
        p.hfov = 70;
        return p;
    }
    static ImageSize canvasFor(const ImageParams& p, ImageSize source)
    {
        PanoExtent extent;
        computeImageExtent(p, source, {360, 0, 90, -90}, extent);
        const double degreesPerPixel = 70.0 / 5000.0;
        return {int((extent.panMax - extent.panMin) / degreesPerPixel),
                int((extent.tiltMax - extent.tiltMin) / degreesPerPixel)};
    }

    explicit PhotographOnCanvas(bool tileRender) : projection(tileRender)
    {
        PanoExtent extent;
        computeImageExtent(list.params, source, {360, 0, 90, -90}, extent);
        const FrameGeometry outline =
            makePanoramaFrame(canvas.width, canvas.height, extent, ProjectionKind::Spherical);
        const FrameGeometry frame =
            makePanoramaInverseFrame(canvas.width, canvas.height, extent, ProjectionKind::Spherical);
        projection.prepareMappers(list, canvas.width, canvas.height, outline, frame, identityMatrix4(), true);
    }

    const ImageSize source{6000, 4000};
    const SingleImage list{params(), source};
    const ImageSize canvas = canvasFor(list.params, source);
    Projection projection;
};

// The photograph rendered into the canvas; items/s is destination pixels.
void remapToEquirectangular(benchmark::State& state, bool tileRender)
{
    PhotographOnCanvas scene(tileRender);
    const ImageSize canvas = scene.canvas;
    BilinearRgba8Sink sink(sourceImage(scene.source), canvas);
    for (auto _ : state) scene.projection.render({0, 0, canvas.width, canvas.height}, sink, -1, false, nullptr);
    state.SetItemsProcessed(state.iterations() * std::int64_t(canvas.width) * canvas.height);
    state.counters["canvasMpx"] = double(canvas.width) * canvas.height / 1e6;
}

void BM_RemapToEquirect_Exact(benchmark::State& state)
{
    remapToEquirectangular(state, false);
}
void BM_RemapToEquirect_Grid(benchmark::State& state)
{
    remapToEquirectangular(state, true);
}
BENCHMARK(BM_RemapToEquirect_Exact)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemapToEquirect_Grid)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mapping alone: one canvas row of 4096 pixels per iteration, per canvas kind.
void mapRows(benchmark::State& state, ProjectionKind kind, int step)
{
    ImageParams p;
    p.yaw = 40;
    p.pitch = 12;
    p.hfov = 70;
    const ImageSize source{6000, 4000};
    FrameGeometry canvas;
    if (kind == ProjectionKind::Rectilinear) {
        canvas.set(kind, 4096, 2048, 2000, 0, 0, identityMatrix4(), nullptr, nullptr, 1.0, 2.0, 0);
    } else {
        canvas = makePanoramaFrame(4096, 2048, {20, 60, -20, 0}, kind);
    }
    Mapper mapper;
    mapper.setBackwardFrames(canvas, p.targetFrame(source, true));
    std::vector<SourceCoord> row(4096);
    int y = 0;
    for (auto _ : state) {
        mapper.mapRowBackward(row.data(), 0, 4096, step, y);
        benchmark::DoNotOptimize(row.data());
        y = (y + 1) % 2048;
    }
    state.SetItemsProcessed(state.iterations() * 4096 / step);
}

void BM_MapRowBackward_Spherical(benchmark::State& state)
{
    mapRows(state, ProjectionKind::Spherical, 1);
}
void BM_MapRowBackward_Cylindrical(benchmark::State& state)
{
    mapRows(state, ProjectionKind::Cylindrical, 1);
}
void BM_MapRowBackward_Rectilinear(benchmark::State& state)
{
    mapRows(state, ProjectionKind::Rectilinear, 1);
}
BENCHMARK(BM_MapRowBackward_Spherical);
BENCHMARK(BM_MapRowBackward_Cylindrical);
BENCHMARK(BM_MapRowBackward_Rectilinear);

} // namespace

// The 8-bit bilinear row call alone beside OpenCV's remap (bilinear): the coordinates of 512
// rows of the render above, sampled through the project's row call (one call per row) and by
// remap with the same maps from the same source, outside any render (the list render itself
// beside remap is in the render benchmarks). One thread, or the rows spread over poolMain's
// threads against remap on as many.
void BM_Bilinear8Row_VsOpenCV(benchmark::State& state, bool oneThread)
{
    PhotographOnCanvas scene(false);
    const ImageSize source = scene.source, canvas = scene.canvas;
    const int rows = 512, first = canvas.height / 2 - rows / 2;
    cv::Mat mapX(rows, canvas.width, CV_32FC1, cv::Scalar(-1e6f)), mapY(rows, canvas.width, CV_32FC1, cv::Scalar(-1e6f));
    const tbaseImageData& image = sourceImage(source);
    {
        BilinearRgba8Sink sink(image, canvas);
        sink.record(first, mapX, mapY);
        scene.projection.render({0, first, canvas.width, first + rows}, sink, -1, false, nullptr);
    }
    // A copy: the rows of a large in-memory image lie in blocks of their own, not at one stride.
    cv::Mat peerSource(source.height, source.width, CV_8UC4);
    for (int y = 0; y < source.height; ++y)
        std::memcpy(peerSource.ptr(y), image.rowPointer(y), std::size_t(source.width) * sizeof(PixelRgba8));
    cv::Mat peerOut(rows, canvas.width, CV_8UC4), ours(rows, canvas.width, CV_8UC4);
    // Our side reads the same positions as the render hands them to a row: x, y and a third value.
    std::vector<double> coords(std::size_t(rows) * canvas.width * 3);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < canvas.width; ++x) {
            double* c = &coords[(std::size_t(y) * canvas.width + x) * 3];
            c[0] = mapX.at<float>(y, x);
            c[1] = mapY.at<float>(y, x);
            c[2] = 0.0;
        }
    const SamplerTable* table = &image.samplerTable;
    const SampleRowFn sample = table->rowSlot(SamplerSlot::U8);
    const auto sampleRow = [&](int y) {
        sample(table, &coords[std::size_t(y) * canvas.width * 3], 3, canvas.width, ours.ptr<PixelRgba8>(y));
    };
    const benchsupport::PeerThreads threads(oneThread);
    benchsupport::compareWithPeer(
        state,
        [&] {
            if (oneThread)
                for (int y = 0; y < rows; ++y) sampleRow(y);
            else
                ThreadPool::parallelFor(poolMain, 0, rows, sampleRow, LoopSchedule::Chunks);
        },
        [&] {
            cv::remap(peerSource, peerOut, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                      cv::Scalar(255, 255, 255, 0));
        },
        3, double(rows) * canvas.width);
    state.counters["threads"] = threads.threads;
}
BENCHMARK_CAPTURE(BM_Bilinear8Row_VsOpenCV, 1thread, true)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_Bilinear8Row_VsOpenCV, threads, false)->Iterations(5)->UseRealTime();
