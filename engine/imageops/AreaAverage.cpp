#include "engine/imageops/AreaAverage.h"

#include "engine/imageops/AreaAverageKernel.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"

namespace norv {

namespace {

// In-memory rows need no pinning: the row table is read directly.
struct MemoryRows
{
    const tbaseImageData& source;
    tbaseImageData& destination;

    template <class F> void withSourceRow(int y, F&& f) { f(static_cast<const std::uint8_t*>(source.rowPointer(y))); }
    template <class F> void withDestinationRow(int y, F&& f) { f(destination.rowPointer(y)); }
};

// Stream rows are pinned for the access alone, one source and one destination row at a time.
struct StreamRows
{
    QMRenderer::StreamImage& source;
    QMRenderer::StreamImage& destination;

    template <class F> void withSourceRow(int y, F&& f)
    {
        QMRenderer::RowPin row(source, y, true, currentWorkerIndex());
        f(static_cast<const std::uint8_t*>(row.data()));
    }
    template <class F> void withDestinationRow(int y, F&& f)
    {
        QMRenderer::RowPin row(destination, y, false, currentWorkerIndex());
        f(row.data());
    }
};

// An in-memory source read through its row table into a stream destination pinned per row.
struct MemoryToStreamRows
{
    const tbaseImageData& source;
    QMRenderer::StreamImage& destination;

    template <class F> void withSourceRow(int y, F&& f) { f(static_cast<const std::uint8_t*>(source.rowPointer(y))); }
    template <class F> void withDestinationRow(int y, F&& f)
    {
        QMRenderer::RowPin row(destination, y, false, currentWorkerIndex());
        f(row.data());
    }
};

} // namespace

bool areaAverageImages(const tbaseImageData& source, tbaseImageData& destination, const PixelConverter* converter,
                       const PostProcessor* postProcessor, ProgressFn progress)
{
    const bool destinationHasPixels = destination.width() > 0 && destination.height() > 0;
    if (destinationHasPixels && (!source.hasMemory() || !destination.hasMemory())) return false;
    MemoryRows rows{source, destination};
    return areaaverage::run(rows, source.pixelType(), source.width(), source.height(), destination.pixelType(),
                            destination.width(), destination.height(), converter, postProcessor,
                            std::move(progress));
}

bool downscaleAreaAverage(const tbaseImageData& source, tbaseImageData& destination, ProgressFn progress)
{
    return areaAverageImages(source, destination, &defaultPixelConverter, nullptr, std::move(progress));
}

bool QMRenderer::areaAverageInto(StreamImage& source, StreamImage& destination, const PixelConverter* converter,
                                 const PostProcessor* postProcessor, ProgressFn progress)
{
    StreamRows rows{source, destination};
    const bool ok = areaaverage::run(rows, source.pixelType(), source.width(), source.height(),
                                     destination.pixelType(), destination.width(), destination.height(), converter,
                                     postProcessor, std::move(progress));
    return ok && !source.ioError.load() && !destination.ioError.load();
}

bool QMRenderer::areaAverageMemoryInto(const tbaseImageData& source, StreamImage& destination,
                                       const PixelConverter* converter, const PostProcessor* postProcessor,
                                       ProgressFn progress)
{
    if (destination.width() > 0 && destination.height() > 0 && !source.hasMemory()) return false;
    MemoryToStreamRows rows{source, destination};
    const bool ok = areaaverage::run(rows, source.pixelType(), source.width(), source.height(),
                                     destination.pixelType(), destination.width(), destination.height(), converter,
                                     postProcessor, std::move(progress));
    return ok && !destination.ioError.load();
}

} // namespace norv
