#pragma once

// The row work of resampling one in-memory image into another through the source's sampler
// table: every destination pixel is sampled at its scaled position and stored in the
// destination's format. Only the resampling sources include this header.

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/SamplerTable.h"
#include "engine/image/tbaseImageData.h"
#include "engine/imageops/ImageOperationPool.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace norv {

// What every row task of one resampling reads; fixed before the loop starts.
struct ResampleRowContext
{
    const SamplerTable* sampler = nullptr; // the source's table, filled for the kind
    tbaseImageData* destination = nullptr;
    int destinationWidth = 0;
    double stepX = 0.0; // (source width - 1) / (destination width - 1), 0 for a width of 1
    double stepY = 0.0;
    const PixelConverter* converter = nullptr; // never null
};

// Rows finished per worker, each counter on its own cache line so that workers never share one.
class ResampleProgress
{
public:
    explicit ResampleProgress(int workers)
        : counters(std::make_unique<Counter[]>(std::size_t(workers))), count(workers)
    {
    }
    void addRow(int worker) { counters[std::size_t(worker)].rows.fetch_add(1, std::memory_order_relaxed); }
    std::int64_t total() const
    {
        std::int64_t sum = 0;
        for (int i = 0; i < count; ++i) sum += counters[std::size_t(i)].rows.load(std::memory_order_relaxed);
        return sum;
    }
    int workers() const { return count; }

private:
    struct alignas(64) Counter
    {
        std::atomic<std::int64_t> rows{0};
    };
    std::unique_ptr<Counter[]> counters;
    int count;
};

template <class P> constexpr SamplerSlot sampleSlotOf()
{
    if constexpr (std::is_same_v<P, PixelRgba8>)
        return SamplerSlot::U8;
    else if constexpr (std::is_same_v<P, PixelRgba16>)
        return SamplerSlot::U16;
    else if constexpr (std::is_same_v<P, PixelRgbaHalf>)
        return SamplerSlot::Half;
    else
        return SamplerSlot::Float;
}

// One sample of format S into one pixel of format D. Between 8 and 16 bits every channel,
// transparency included, is scaled by 257 or keeps its high byte; between integer and half or
// float pixels the converter links working space and reference space.
template <class S, class D> inline void convertSampled(const PixelConverter& c, const S& s, D& d)
{
    if constexpr (std::is_same_v<S, D>) {
        d = s;
    } else if constexpr (std::is_same_v<S, PixelRgba8>) {
        if constexpr (std::is_same_v<D, PixelRgba16>)
            d = {std::uint16_t(s.b * 257), std::uint16_t(s.g * 257), std::uint16_t(s.r * 257),
                 std::uint16_t(s.a * 257)};
        else if constexpr (std::is_same_v<D, PixelRgbaHalf>)
            c.rgba8ToHalf(s, d);
        else
            c.rgba8ToFloat(s, d);
    } else if constexpr (std::is_same_v<S, PixelRgba16>) {
        if constexpr (std::is_same_v<D, PixelRgba8>)
            d = {std::uint8_t(s.b >> 8), std::uint8_t(s.g >> 8), std::uint8_t(s.r >> 8),
                 std::uint8_t(s.a >> 8)};
        else if constexpr (std::is_same_v<D, PixelRgbaHalf>)
            c.rgba16ToHalf(s, d);
        else
            c.rgba16ToFloat(s, d);
    } else if constexpr (std::is_same_v<S, PixelRgbaHalf>) {
        if constexpr (std::is_same_v<D, PixelRgba8>)
            c.halfToRgba8(s, d);
        else if constexpr (std::is_same_v<D, PixelRgba16>)
            c.halfToRgba16(s, d);
        else
            rgbaHalfToFloat(s, d);
    } else {
        if constexpr (std::is_same_v<D, PixelRgba8>)
            c.floatToRgba8(s, d);
        else if constexpr (std::is_same_v<D, PixelRgba16>)
            c.floatToRgba16(s, d);
        else
            rgbaFloatToHalf(s, d);
    }
}

// Rows first, first + stride, ... below end. Each pixel is sampled at (x stepX, y stepY), a
// product per pixel so no error builds up along a row. With `progress`, every row adds one to
// the calling worker's counter.
template <class S, class D>
void resampleRows(const ResampleRowContext& context, int first, int end, int stride,
                  ResampleProgress* progress)
{
    const SampleFn sample = context.sampler->slot(sampleSlotOf<S>());
    for (int r = first; r < end; r += stride) {
        const double y = double(r) * context.stepY;
        D* out = context.destination->rowAs<D>(r);
        for (int i = 0; i < context.destinationWidth; ++i) {
            S sampled;
            sample(context.sampler, double(i) * context.stepX, y, &sampled);
            convertSampled(*context.converter, sampled, out[i]);
        }
        if (progress) progress->addRow(std::min(currentWorkerIndex(), progress->workers() - 1));
    }
}

// Every destination row, as stride tasks on the image operation pool (poolMain unless a test
// installs another), at most one per worker.
template <class S, class D>
void runResampleRows(const ResampleRowContext& context, ResampleProgress* progress)
{
    ThreadPool& pool = imageOperationPool();
    const int rows = context.destination->height();
    const int tasks = std::max(1, std::min(pool.threadCount(), rows));
    ThreadPool::parallelFor(
        pool, 0, rows, [&](int r) { resampleRows<S, D>(context, r, r + 1, 1, progress); },
        LoopSchedule::Strides, {}, tasks);
}

} // namespace norv
