#include "engine/geometry/ImageListRender.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Projection.h"
#include "engine/image/PixelTypes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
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

// Stands in for an 8-bit row kernel: bilinear samples of an 8-bit source written over an 8-bit
// destination, so the figures include one realistic memory access pattern per pixel.
class BilinearRgba8Sink : public RenderRowSink
{
public:
    BilinearRgba8Sink(const std::vector<PixelRgba8>& source, ImageSize sourceSize, ImageSize destinationSize)
        : src(source), srcSize(sourceSize), dstWidth(destinationSize.width),
          dst(std::size_t(destinationSize.width) * destinationSize.height)
    {
    }

    void renderRow(int, int row, int x0, int x1, const SourceCoord* coords) override
    {
        PixelRgba8* out = dst.data() + std::size_t(row) * dstWidth;
        for (int x = x0; x < x1; ++x) {
            const SourceCoord& c = coords[x - x0];
            if (c.z < 0.0 || c.x < 0.0 || c.y < 0.0 || c.x >= srcSize.width - 1 || c.y >= srcSize.height - 1)
                continue;
            const int ix = int(c.x), iy = int(c.y);
            const float fx = float(c.x - ix), fy = float(c.y - iy);
            const PixelRgba8* p = src.data() + std::size_t(iy) * srcSize.width + ix;
            const PixelRgba8* q = p + srcSize.width;
            auto lerp = [&](auto PixelRgba8::*channel) {
                const float top = p[0].*channel + (p[1].*channel - p[0].*channel) * fx;
                const float bottom = q[0].*channel + (q[1].*channel - q[0].*channel) * fx;
                return std::uint8_t(top + (bottom - top) * fy + 0.5f);
            };
            out[x] = {lerp(&PixelRgba8::b), lerp(&PixelRgba8::g), lerp(&PixelRgba8::r), 0};
        }
    }

private:
    const std::vector<PixelRgba8>& src;
    ImageSize srcSize;
    int dstWidth;
    std::vector<PixelRgba8> dst;
};

const std::vector<PixelRgba8>& sourcePixels(ImageSize size)
{
    static std::vector<PixelRgba8> pixels = [size] {
        std::vector<PixelRgba8> p(std::size_t(size.width) * size.height);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                p[std::size_t(y) * size.width + x] = {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y),
                                                      0};
        return p;
    }();
    return pixels;
}

// A 24-megapixel photograph (70 degrees, pitched and rolled a little) into an equirectangular
// canvas of about 20 megapixels spanning its extent; items/s is destination pixels.
void remapToEquirectangular(benchmark::State& state, bool tileRender)
{
    const ImageSize source{6000, 4000};
    ImageParams p;
    p.yaw = 40;
    p.pitch = 12;
    p.roll = 3;
    p.hfov = 70;
    const SingleImage list(p, source);
    PanoExtent extent;
    computeImageExtent(p, source, {360, 0, 90, -90}, extent);
    const double degreesPerPixel = 70.0 / 5000.0;
    const ImageSize canvas{int((extent.panMax - extent.panMin) / degreesPerPixel),
                           int((extent.tiltMax - extent.tiltMin) / degreesPerPixel)};
    const FrameGeometry outline =
        makePanoramaFrame(canvas.width, canvas.height, extent, ProjectionKind::Spherical);
    const FrameGeometry frame =
        makePanoramaInverseFrame(canvas.width, canvas.height, extent, ProjectionKind::Spherical);

    BilinearRgba8Sink sink(sourcePixels(source), source, canvas);
    Projection projection(tileRender);
    projection.prepareMappers(list, canvas.width, canvas.height, outline, frame, identityMatrix4(), true);
    for (auto _ : state) projection.render({0, 0, canvas.width, canvas.height}, sink, -1, false, nullptr);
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
