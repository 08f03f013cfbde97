#pragma once

#include "engine/geometry/ImageParams.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/tbaseImageData.h"
#include "engine/render/RowKernelKeys.h"
#include "engine/render/RowKernelSelection.h"
#include "engine/render/RowKernelTypes.h"
#include "engine/render/RowSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norv::test {

using QMRenderer::SourceCoord;

// A destination with optional weight plane and layers 1 and 2 (each with an optional weight
// plane), recording every lock and unlock with its row, layer and thread. An unlock of a plane
// the destination does not have fails the test: a stream destination would corrupt its pins.
class FakeDestination : public RenderDestination
{
public:
    enum class Op
    {
        LockRow,
        UnlockRow,
        LockWeightRow,
        UnlockWeightRow,
        LockLayerRow,
        UnlockLayerRow,
        LockLayerWeightRow,
        UnlockLayerWeightRow,
    };
    struct Call
    {
        Op op;
        int row;
        int layer;
        std::thread::id thread;
        bool operator==(const Call& o) const { return op == o.op && row == o.row && layer == o.layer; }
    };

    FakeDestination(int width, int height, int pixelType, bool weightPlane, bool layers = false,
                    bool layerWeights = false)
        : width_(width), height_(height), type_(pixelType), bpp_(norv::bytesPerPixel(pixelType))
    {
        for (int k = 0; k < 3; ++k)
            if (k == 0 || layers)
                pixels_[k].assign(std::size_t(width) * height * bpp_, 0xFF); // empty 8-bit pixels
        if (weightPlane) weights_[0].assign(std::size_t(width) * height, -7.0f);
        if (layerWeights)
            for (int k = 1; k < 3; ++k) weights_[k].assign(std::size_t(width) * height, -7.0f);
    }

    void noOp() override {}
    int bytesPerPixel() override { return bpp_; }
    int pixelType() override { return type_; }
    int width() override { return width_; }
    int height() override { return height_; }

    std::uint8_t* lockRow(int y, int) override { return log(Op::LockRow, y, 0, pixelRow(0, y)); }
    void unlockRow(int y) override { log(Op::UnlockRow, y, 0, nullptr); }
    std::uint8_t* lockWeightRow(int y, int) override
    {
        return log(Op::LockWeightRow, y, 0, weightBytes(0, y));
    }
    void unlockWeightRow(int y) override
    {
        if (weights_[0].empty())
            ADD_FAILURE() << "weight row " << y << " unlocked on a destination without a weight plane";
        log(Op::UnlockWeightRow, y, 0, nullptr);
    }
    std::uint8_t* lockLayerRow(int y, int k) override { return log(Op::LockLayerRow, y, k, pixelRow(k, y)); }
    void unlockLayerRow(int y, int k) override
    {
        if (pixels_[k].empty()) ADD_FAILURE() << "layer row unlocked on a destination without layer " << k;
        log(Op::UnlockLayerRow, y, k, nullptr);
    }
    std::uint8_t* lockLayerWeightRow(int y, int k) override
    {
        return log(Op::LockLayerWeightRow, y, k, weightBytes(k, y));
    }
    void unlockLayerWeightRow(int y, int k) override
    {
        if (weights_[k].empty())
            ADD_FAILURE() << "layer weight row unlocked on a destination without one for layer " << k;
        log(Op::UnlockLayerWeightRow, y, k, nullptr);
    }

    template <class Pixel> Pixel& pixel(int x, int y, int layer = 0)
    {
        return reinterpret_cast<Pixel*>(pixelRow(layer, y))[x];
    }
    float& weight(int x, int y, int layer = 0) { return weights_[layer][std::size_t(y) * width_ + x]; }
    template <class Pixel> void fill(const Pixel& p)
    {
        for (int k = 0; k < 3; ++k)
            if (!pixels_[k].empty())
                for (int y = 0; y < height_; ++y)
                    for (int x = 0; x < width_; ++x) pixel<Pixel>(x, y, k) = p;
    }
    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    std::vector<std::uint8_t> snapshotPixels(int layer = 0) const { return pixels_[layer]; }
    std::vector<float> snapshotWeights(int layer = 0) const { return weights_[layer]; }

private:
    std::uint8_t* pixelRow(int k, int y)
    {
        return pixels_[k].empty() ? nullptr : pixels_[k].data() + std::size_t(y) * width_ * bpp_;
    }
    std::uint8_t* weightBytes(int k, int y)
    {
        return weights_[k].empty()
                   ? nullptr
                   : reinterpret_cast<std::uint8_t*>(weights_[k].data() + std::size_t(y) * width_);
    }
    std::uint8_t* log(Op op, int y, int layer, std::uint8_t* result)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back({op, y, layer, std::this_thread::get_id()});
        return result;
    }

    int width_, height_, type_, bpp_;
    std::vector<std::uint8_t> pixels_[3];
    std::vector<float> weights_[3];
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Counts the samples taken by the fake sampling functions, over all threads.
inline std::atomic<int> sampleCalls{0};

// Nearest-neighbour sampling of the context's in-memory image (pixel centres at the integers),
// the empty pixel outside it: a fake source whose pixels a test sets directly.
template <class Pixel> void sampleNearest(SamplerContext* s, double x, double y, void* out)
{
    ++sampleCalls;
    const int ix = int(x + 0.5), iy = int(y + 0.5);
    const tbaseImageData* image = s->image;
    Pixel& p = *static_cast<Pixel*>(out);
    if (x + 0.5 >= 0 && y + 0.5 >= 0 && ix < image->width() && iy < image->height())
        p = image->rowAs<Pixel>(iy)[ix];
    else
        std::memset(&p, 0xFF, sizeof(Pixel));
}

// A source image of one pixel format with its parameters, sampled through the fake functions.
struct FakeSource
{
    FakeSource(int width, int height, int pixelType, bool stream = false)
        : image(std::make_unique<tbaseImageData>(width, height, pixelType)),
          params(std::make_unique<ImageParams>()), stream(stream)
    {
    }
    // Makes `c` sample this source (in place: copying a context selects its real functions).
    void attach(SamplerContext& c) const
    {
        c.image = image.get();
        c.sampleU8 = &sampleNearest<PixelRgba8>;
        c.sampleU16 = &sampleNearest<PixelRgba16>;
        c.sampleHalf = &sampleNearest<PixelRgbaHalf>;
        c.sampleFloat = &sampleNearest<PixelRgbaFloat>;
        c.streamSource = stream;
        c.params = params.get();
        c.highestRow = -100;
    }
    template <class Pixel> Pixel& pixel(int x, int y) { return image->rowAs<Pixel>(y)[x]; }
    template <class Pixel> void fill(const Pixel& p)
    {
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x) pixel<Pixel>(x, y) = p;
    }

    std::unique_ptr<tbaseImageData> image;
    std::unique_ptr<ImageParams> params;
    bool stream;
};

// Coordinates for one row: column x samples source pixel (x, row) unless changed.
inline std::vector<SourceCoord> identityCoords(int width, int row)
{
    std::vector<SourceCoord> c(width);
    for (int x = 0; x < width; ++x) c[x] = {double(x), double(row), -1.0};
    return c;
}

// A converter whose working space is the linear reference space itself: decoded 8-bit values
// are v / 255 and no matrix applies, so weights can be checked against hand-computed numbers.
inline const PixelConverter& identityConverter()
{
    static const PixelConverter converter = [] {
        PixelConverter c;
        c.setWorkingSpace(referenceColourSpace);
        return c;
    }();
    return converter;
}

// Runs the kernel of `key` on columns [xStart, xEnd) of one row; coords holds the segment's own
// coordinates (the kernel indexes them by column).
inline void runKernel(const QMRenderer::KernelKey& key, QMRenderer::RowKernelContext& context, int row,
                      int xStart, int xEnd, SourceCoord* coords)
{
    const QMRenderer::RowKernelFn kernel = QMRenderer::rowKernelFor(QMRenderer::canonicalKey(key));
    ASSERT_NE(kernel, nullptr) << QMRenderer::kernelName(key);
    kernel(0, row, xStart, xEnd, coords - xStart, &context);
}

// One destination (8-bit unless said), one source, one context: runs kernels on a row of
// coordinates.
struct KernelRig
{
    KernelRig(int sourceType, int width, int height = 3, bool weightPlane = true, bool layers = true,
              int destinationType = PixelType::Rgba8)
        : destination(width, height, destinationType, weightPlane, layers, layers && weightPlane),
          source(width, height, sourceType)
    {
        samplers.emplace_back();
        source.attach(samplers.back());
        context.samplers = &samplers;
        context.destination = &destination;
        context.converter = &identityConverter();
    }
    SamplerContext& sampler() { return samplers[0]; }
    ImageParams& params() { return *source.params; }

    void run(const QMRenderer::KernelKey& key, int row, int xStart, int xEnd, SourceCoord* coords)
    {
        runKernel(key, context, row, xStart, xEnd, coords);
    }

    // render() into an 8-bit destination.
    template <class SourcePixel>
    PixelRgba8 renderOne(const QMRenderer::KernelKey& key, PixelRgba8 before, SourcePixel sample,
                         int blendMode = QMRenderer::BlendMode::Overwrite)
    {
        return render(key, before, sample, blendMode);
    }

    // Destination pixel 0 of row 0 after one kernel call on source pixel 0, in any format.
    template <class DestinationPixel, class SourcePixel>
    DestinationPixel render(const QMRenderer::KernelKey& key, DestinationPixel before, SourcePixel sample,
                            int blendMode = QMRenderer::BlendMode::Overwrite)
    {
        destination.pixel<DestinationPixel>(0, 0) = before;
        source.pixel<SourcePixel>(0, 0) = sample;
        context.blendMode = blendMode;
        SourceCoord c{0.0, 0.0, -1.0};
        run(key, 0, 0, 1, &c);
        return destination.pixel<DestinationPixel>(0, 0);
    }

    FakeDestination destination;
    FakeSource source;
    std::vector<SamplerContext> samplers;
    QMRenderer::RowKernelContext context;
};

// The lock and unlock calls of one kernel call for destination row y, by weight class.
inline std::vector<FakeDestination::Call> expectedLockCalls(QMRenderer::WeightClass weight, int y)
{
    using C = FakeDestination::Call;
    using Op = FakeDestination::Op;
    switch (weight) {
    case QMRenderer::WeightClass::W0:
        return {C{Op::LockRow, y, 0, {}}, C{Op::UnlockRow, y, 0, {}}};
    case QMRenderer::WeightClass::W3:
        return {C{Op::LockRow, y, 0, {}},
                C{Op::LockLayerRow, y, 1, {}},
                C{Op::LockLayerRow, y, 2, {}},
                C{Op::LockWeightRow, y, 0, {}},
                C{Op::LockLayerWeightRow, y, 1, {}},
                C{Op::LockLayerWeightRow, y, 2, {}},
                C{Op::UnlockWeightRow, y, 0, {}},
                C{Op::UnlockLayerWeightRow, y, 1, {}},
                C{Op::UnlockLayerWeightRow, y, 2, {}},
                C{Op::UnlockRow, y, 0, {}},
                C{Op::UnlockLayerRow, y, 1, {}},
                C{Op::UnlockLayerRow, y, 2, {}}};
    default:
        return {C{Op::LockRow, y, 0, {}}, C{Op::LockWeightRow, y, 0, {}}, C{Op::UnlockWeightRow, y, 0, {}},
                C{Op::UnlockRow, y, 0, {}}};
    }
}

// A key from its parts, for readable tables.
inline QMRenderer::KernelKey u8Key(QMRenderer::KernelFormat src, bool corr, bool bg, bool opaque, bool fade,
                                   QMRenderer::WeightClass w)
{
    return {QMRenderer::KernelFormat::U8, src, corr, false, bg, opaque, fade, w};
}

inline bool samePixel(const PixelRgba8& a, const PixelRgba8& b)
{
    return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

inline std::string describe(const PixelRgba8& p)
{
    return "(" + std::to_string(p.b) + ", " + std::to_string(p.g) + ", " + std::to_string(p.r) + ", t " +
           std::to_string(p.a) + ")";
}

} // namespace norv::test
