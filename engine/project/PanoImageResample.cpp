#include "engine/project/PanoImage.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RowBodies.h"
#include "engine/image/SamplerTable.h"
#include "engine/imageops/AreaAverage.h"
#include "engine/imageops/ImageOperationPool.h"
#include "engine/project/ResampleRows.h"

#include <algorithm>
#include <cstring>

namespace norv {

namespace {

using Path = void (*)(PanoImage&, PanoImage&, const PixelConverter*, ProgressFn);

template <class S, class D>
void resampleBicubic(PanoImage& source, PanoImage& destination, const PixelConverter* converter, ProgressFn)
{
    source.samplerTable.setKind(int(InterpolationKind::Bicubic));
    const int wd = destination.width();
    const int hd = destination.height();
    ResampleRowContext context;
    context.sampler = &source.samplerTable;
    context.destination = &destination;
    context.destinationWidth = wd;
    // A destination side of one pixel samples the source's first column or row.
    context.stepX = wd > 1 ? double(source.width() - 1) / double(wd - 1) : 0.0;
    context.stepY = hd > 1 ? double(source.height() - 1) / double(hd - 1) : 0.0;
    context.converter = converter ? converter : &defaultPixelConverter;
    runResampleRows<S, D>(context, nullptr);
}

template <class S>
constexpr std::array<Path, 4> pathsFrom = {&resampleBicubic<S, PixelRgba8>, &resampleBicubic<S, PixelRgba16>,
                                           &resampleBicubic<S, PixelRgbaHalf>,
                                           &resampleBicubic<S, PixelRgbaFloat>};

// Indexed [source format][destination format] in sampler-slot order: U8, U16 (4096 and 8192),
// Half, F32.
constexpr std::array<std::array<Path, 4>, 4> bicubicPaths = {
    pathsFrom<PixelRgba8>, pathsFrom<PixelRgba16>, pathsFrom<PixelRgbaHalf>, pathsFrom<PixelRgbaFloat>};

} // namespace

void PanoImage::resampleInto(PanoImage& destination, const PixelConverter* converter, ProgressFn progress)
{
    if (destination.width() < width() && destination.height() < height()) {
        areaAverageInto(destination, converter, {});
        return;
    }
    const int s = samplerSlotOf(pixelType());
    const int d = samplerSlotOf(destination.pixelType());
    // At the same size the bicubic samples fall on the pixels themselves and give them back
    // unchanged in the integer formats: a copy of the rows is the same result (a working copy at
    // scale 1 of a 100 MP picture), without sampling every pixel.
    const bool integer = pixelType() == PixelType::Rgba8 || pixelType() == PixelType::Rgba16;
    if (integer && destination.pixelType() == pixelType() && destination.width() == width() &&
        destination.height() == height() && hasMemory() && destination.hasMemory()) {
        samplerTable.setKind(int(InterpolationKind::Bicubic)); // as the resample leaves it
        copyRowsParallel(*this, destination, height(), {});
        return;
    }
    if (s < 0 || d < 0 || !hasMemory() || !destination.hasMemory()) return;
    bicubicPaths[std::size_t(s)][std::size_t(d)](*this, destination, converter, std::move(progress));
}

bool PanoImage::areaAverageInto(PanoImage& destination, const PixelConverter* converter, ProgressFn progress)
{
    return areaAverageImages(*this, destination, converter ? converter : &defaultPixelConverter, nullptr,
                             std::move(progress));
}

void copyRowsParallel(const tbaseImageData& source, tbaseImageData& destination, int rowCount,
                      ProgressFn progress)
{
    const std::size_t rowBytes = std::size_t(destination.bytesPerPixel()) * std::size_t(destination.width());
    ThreadPool::parallelFor(
        imageOperationPool(), 0, rowCount,
        [&](int y) { std::memcpy(destination.rowPointer(y), source.rowPointer(y), rowBytes); },
        LoopSchedule::Chunks, std::move(progress));
}

} // namespace norv
