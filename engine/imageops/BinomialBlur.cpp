#include "engine/imageops/BinomialBlur.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "lib/2D/HalfFloat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace norv {

using QMRenderer::RowPin;
using QMRenderer::StreamImage;

namespace {

// One element of every buffer: the sums of B, G, R and opacity, then the sum of weights.
struct alignas(32) BlurSum
{
    float v[8] = {};
};

inline BlurSum operator+(const BlurSum& a, const BlurSum& b)
{
    BlurSum s;
    for (int k = 0; k < 5; ++k) s.v[k] = a.v[k] + b.v[k];
    return s;
}

// Two cascaded (1, 2, 1) stages, which together apply (1, 4, 6, 4, 1) with additions only. Fed the
// sample at position n, it yields the sum centred at n - 2. Both versions of the blur run every
// sum through this one function, so they add in the same order and agree to the bit.
struct Cascade
{
    BlurSum in1, mid1, in2, mid2;

    BlurSum feed(const BlurSum& x)
    {
        const BlurSum u = x + in1;
        in1 = x;
        const BlurSum t = u + mid1;
        mid1 = u;
        const BlurSum u2 = t + in2;
        in2 = t;
        const BlurSum o = u2 + mid2;
        mid2 = u2;
        return o;
    }
};

// The pixel rules of each type: when a pixel counts as present, its sample, and how a result is
// written back.
// 8- and 16-bit colour (16-bit unsigned or in 0..32767: the bits are handled alike). The alpha
// byte or word holds transparency: `emptyFrom` and above is no pixel; `transparentSpan` is the
// span sampled into opacity and written back from it, `background` the transparent value written
// where nothing was present.
template <class PixelType, class Channel, int emptyFrom, int transparentSpan, int background>
struct IntegerRules
{
    using Pixel = PixelType;
    static BlurSum sample(const Pixel& p)
    {
        BlurSum s;
        if (p.a >= emptyFrom) return s;
        s.v[0] = p.b, s.v[1] = p.g, s.v[2] = p.r;
        s.v[3] = float(emptyFrom - p.a) / float(emptyFrom);
        s.v[4] = 1.0f;
        return s;
    }
    static void write(const BlurSum& s, Pixel& p)
    {
        if (s.v[4] == 0.0f) {
            p = {0, 0, 0, Channel(background)};
            return;
        }
        for (int k = 0; k < 3; ++k) (&p.b)[k] = Channel(int(s.v[k] / s.v[4] + 0.5f));
        const float opacity = std::clamp(s.v[3] / 256.0f, 0.0f, 1.0f);
        p.a = opacity >= 1.0f ? 0 : Channel(int((1.0f - opacity) * float(transparentSpan) + 0.5f));
    }
};
using Rgba8Rules = IntegerRules<PixelRgba8, std::uint8_t, 255, 255, 255>;
using Rgba16Rules = IntegerRules<PixelRgba16, std::uint16_t, 65280, 65279, 65535>;

struct HalfRules
{
    using Pixel = PixelRgbaHalf;
    static BlurSum sample(const Pixel& p)
    {
        BlurSum s;
        // Positive and finite: sign clear, not zero, exponent not all ones.
        if ((p.a & 0x8000) || (p.a & 0x7FFF) == 0 || (p.a & 0x7C00) == 0x7C00) return s;
        PixelRgbaFloat f;
        rgbaHalfToFloat(p, f);
        s.v[0] = f.b, s.v[1] = f.g, s.v[2] = f.r, s.v[3] = f.a;
        s.v[4] = 1.0f;
        return s;
    }
    static void write(const BlurSum& s, Pixel& p)
    {
        if (s.v[4] == 0.0f) {
            p = {0, 0, 0, 0};
            return;
        }
        for (int k = 0; k < 3; ++k) floatToHalf(&(&p.b)[k], s.v[k] / s.v[4]);
        floatToHalf(&p.a, std::clamp(s.v[3] / 256.0f, 0.0f, 1.0f));
    }
};

struct FloatRules
{
    using Pixel = PixelRgbaFloat;
    static BlurSum sample(const Pixel& p)
    {
        BlurSum s;
        if (p.a <= 0.0f) return s;
        s.v[0] = p.b, s.v[1] = p.g, s.v[2] = p.r, s.v[3] = p.a;
        s.v[4] = 1.0f;
        return s;
    }
    static void write(const BlurSum& s, Pixel& p)
    {
        if (s.v[4] == 0.0f) {
            p = {0, 0, 0, 0};
            return;
        }
        for (int k = 0; k < 3; ++k) (&p.b)[k] = s.v[k] / s.v[4];
        p.a = std::clamp(s.v[3] / 256.0f, 0.0f, 1.0f);
    }
};

// The sample of column c of a row, wrapped once around the width; still outside: empty.
template <class Rules> BlurSum sampleAt(const typename Rules::Pixel* row, int c, int width)
{
    if (c < 0)
        c += width;
    else if (c >= width)
        c -= width;
    if (c < 0 || c >= width) return {};
    return Rules::sample(row[c]);
}

BlurRect clipped(BlurRect r, int width, int height)
{
    r.x0 = std::max(r.x0, 0), r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, width), r.y1 = std::min(r.y1, height);
    return r;
}

template <class Rules>
void blurParallel(StreamImage& image, BlurRect r, ThreadPool& pool, std::int64_t ringBytes)
{
    using Pixel = typename Rules::Pixel;
    const int width = image.width(), height = image.height();
    const int threads = std::max(1, pool.threadCount());
    // About 32 MiB of ring, at least one row per thread, and at least three rows so that the
    // first band holds row 0, which its clamped rows above the image read.
    const std::int64_t fit = ringBytes / (std::int64_t(width) * 32) - 2;
    const int rowsPerBand = int(std::max<std::int64_t>({fit, threads, 3}));
    const int ringRows = rowsPerBand + 2;
    std::vector<BlurSum> ring(std::size_t(ringRows) * std::size_t(width));

    const int span = r.x1 - r.x0;
    const int chunkWidth = std::max((span + threads - 1) / threads, 16);
    const int chunks = (span + chunkWidth - 1) / chunkWidth;
    // The vertical state of each column lives with its chunk and carries over from band to band.
    std::vector<Cascade> columnState(std::size_t(chunks) * std::size_t(chunkWidth));

    for (int bandStart = r.y0 - 2; bandStart < r.y1 + 2; bandStart += rowsPerBand) {
        const int bandEnd = std::min(bandStart + rowsPerBand, r.y1 + 2);
        ThreadPool::parallelFor(
            pool, bandStart, bandEnd,
            [&](int row) {
                if (row < 0 || row >= height) return;
                RowPin pin(image, row, true, currentWorkerIndex());
                const Pixel* pixels = pin.as<Pixel>();
                BlurSum* out = &ring[std::size_t((row + 2) % ringRows) * std::size_t(width)];
                Cascade stage;
                for (int c = r.x0 - 2; c <= r.x1 + 1; ++c) {
                    const BlurSum o = stage.feed(sampleAt<Rules>(pixels, c, width));
                    if (c - 2 >= 0) out[c - 2] = o;
                }
            },
            LoopSchedule::Strides);
        ThreadPool::parallelFor(
            pool, 0, chunks,
            [&](int k) {
                const int cx0 = r.x0 + k * chunkWidth, cx1 = std::min(cx0 + chunkWidth, r.x1);
                Cascade* state = &columnState[std::size_t(k) * std::size_t(chunkWidth)];
                for (int i = bandStart; i < bandEnd; ++i) {
                    const BlurSum* in = &ring[std::size_t((std::clamp(i, 0, height - 1) + 2) % ringRows) *
                                              std::size_t(width)];
                    const int y = i - 2;
                    std::optional<RowPin> pin;
                    if (y >= r.y0 && y < r.y1) pin.emplace(image, y, false, currentWorkerIndex());
                    Pixel* dst = pin ? pin->as<Pixel>() : nullptr;
                    for (int x = cx0; x < cx1; ++x) {
                        const BlurSum o = state[x - cx0].feed(in[x]);
                        if (dst) Rules::write(o, dst[x]);
                    }
                }
            },
            LoopSchedule::Indices);
    }
}

template <class Rules> void blurSerial(StreamImage& image, BlurRect r)
{
    using Pixel = typename Rules::Pixel;
    const int width = image.width(), height = image.height();
    const int worker = currentWorkerIndex();
    std::vector<Cascade> vertical(static_cast<std::size_t>(width));
    // The source row is read from a copy: at the bottom edge the clamped source row is the row
    // being written, and its wrapped columns would otherwise be read after they were blurred.
    std::vector<Pixel> source(static_cast<std::size_t>(width));
    for (int i = r.y0 - 2; i < r.y1 + 2; ++i) {
        {
            RowPin pin(image, std::clamp(i, 0, height - 1), true, worker);
            std::memcpy(source.data(), pin.data(), std::size_t(width) * sizeof(Pixel));
        }
        const int y = i - 2;
        std::optional<RowPin> pin;
        if (y >= r.y0 && y < r.y1) pin.emplace(image, y, false, worker);
        Pixel* dst = pin ? pin->as<Pixel>() : nullptr;
        Cascade stage;
        for (int c = r.x0 - 2; c <= r.x1 + 1; ++c) {
            const BlurSum h = stage.feed(sampleAt<Rules>(source.data(), c, width));
            const int x = c - 2;
            if (x < r.x0 || x >= r.x1) continue;
            const BlurSum o = vertical[std::size_t(x)].feed(h);
            if (dst) Rules::write(o, dst[x]);
        }
    }
}

template <template <class> class Run, class... Args>
bool byPixelType(StreamImage& image, BlurRect r, Args&&... args)
{
    r = clipped(r, image.width(), image.height());
    if (r.x0 >= r.x1 || r.y0 >= r.y1) return true;
    switch (canonicalPixelType(image.pixelType())) {
    case PixelType::Rgba8:
        Run<Rgba8Rules>::run(image, r, args...);
        return true;
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed:
        Run<Rgba16Rules>::run(image, r, args...);
        return true;
    case PixelType::RgbaHalf:
        Run<HalfRules>::run(image, r, args...);
        return true;
    case PixelType::RgbaFloat:
        Run<FloatRules>::run(image, r, args...);
        return true;
    default:
        return false;
    }
}

template <class Rules> struct RunParallel
{
    static void run(StreamImage& image, BlurRect r, ThreadPool& pool, std::int64_t ringBytes)
    {
        blurParallel<Rules>(image, r, pool, ringBytes);
    }
};
template <class Rules> struct RunSerial
{
    static void run(StreamImage& image, BlurRect r) { blurSerial<Rules>(image, r); }
};

} // namespace

bool binomialBlurParallel(StreamImage& image, BlurRect rect, ThreadPool& pool, std::int64_t ringBytes)
{
    return byPixelType<RunParallel>(image, rect, pool, ringBytes);
}

bool binomialBlurParallel(StreamImage& image, BlurRect rect)
{
    return binomialBlurParallel(image, rect, poolMain);
}

bool binomialBlurSerial(StreamImage& image, BlurRect rect)
{
    return byPixelType<RunSerial>(image, rect);
}

} // namespace norv
