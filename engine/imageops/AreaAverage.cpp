/*
 * Connects the area-averaging kernel to the places rows can live. Small adapters hand the kernel
 * one row at a time, from a row table or from a pinned stream row, and the image functions pass
 * such an adapter to the kernel's driver, which cuts the work into tasks. The row feed bypasses
 * the driver: it holds the sums for one pair of pixel types and advances them on the calling
 * thread as rows arrive. Sizes and types are checked before any sums exist.
 */
#include "engine/imageops/AreaAverage.h"

#include "engine/imageops/AreaAverageKernel.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"

#include <array>

namespace norv {

namespace {

// In-memory rows need no pinning: the row table is read directly.
struct MemoryRows
{
    // One adapter serves all tasks of a run at once, so it holds references only and no state that
    // a call changes.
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
        // The pin lives until f returns, so f must not keep the pointer; the kernel decodes the
        // columns it needs into its own buffer inside this call.
        QMRenderer::RowPin row(source, y, true, currentWorkerIndex());
        f(static_cast<const std::uint8_t*>(row.data()));
    }
    template <class F> void withDestinationRow(int y, F&& f)
    {
        // With fractional factors, several strips may hold the same destination row at once; each
        // writes only its own columns of it.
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

// The destination of a row feed; its source rows are handed in, not read.
struct DestinationRows
{
    tbaseImageData& destination;

    template <class F> void withDestinationRow(int y, F&& f) { f(destination.rowPointer(y)); }
};

} // namespace

// Hides the pair of pixel types behind virtual calls, so the public class can hold any of the 16
// template instances through one pointer.
struct AreaAverageRowFeed::Feed
{
    virtual ~Feed() = default;
    virtual void add(const std::uint8_t* row) = 0;
    virtual bool complete() const = 0;
};

namespace {

// The sums keep references to job and rows, so both are members declared before sums: they are
// built earlier and destroyed later.
template <int S, int D> struct FeedOf final : AreaAverageRowFeed::Feed
{
    areaaverage::Job job;
    DestinationRows rows;
    std::unique_ptr<areaaverage::StripSums<S, D, DestinationRows>> sums;

    FeedOf(int sourceType, int sourceWidth, int sourceHeight, tbaseImageData& destination,
           const PixelConverter* converter)
        : rows{destination}
    {
        job.sourceWidth = sourceWidth;
        job.sourceHeight = sourceHeight;
        job.destinationWidth = destination.width();
        job.destinationHeight = destination.height();
        job.converter = converter ? converter : &defaultPixelConverter;
        const int destinationType = destination.pixelType();
        // The signed flags are set only when the type changes. From 8192 to 8192 both stay false
        // and the stored values are averaged as they are; from 8192 to 4 the source flag is true
        // and its colour range is widened first.
        job.sourceSigned = sourceType == PixelType::Rgba16Signed && destinationType != sourceType;
        job.destinationSigned = destinationType == PixelType::Rgba16Signed && destinationType != sourceType;
        // One strip of every column and one band of every row: the sums of each destination
        // pixel do not depend on how a pass over an image cuts it.
        job.stripWidth = job.destinationWidth;
        job.bandRows = job.destinationHeight;
        // Built last, because the constructor works out factors, buffer sizes and column coverages
        // from the job's sizes. The arguments after rows are the column range and the first source
        // row.
        sums = std::make_unique<areaaverage::StripSums<S, D, DestinationRows>>(job, rows, 0,
                                                                               job.destinationWidth, 0);
    }
    void add(const std::uint8_t* row) override
    {
        if (sums->nextRow() >= job.sourceHeight) return;
        // Order matters: take decodes the row and advance adds it. For 5 source rows into 2, each
        // footprint is 2.5 rows high: row 2 adds half its weight to destination row 0, which is
        // then written, and half to row 1, which is written after row 4.
        sums->take(row);
        sums->advance();
    }
    bool complete() const override { return sums->nextRow() == job.sourceHeight; }
};

using FeedMaker = std::unique_ptr<AreaAverageRowFeed::Feed> (*)(int, int, int, tbaseImageData&,
                                                                const PixelConverter*);

template <int S, int D>
std::unique_ptr<AreaAverageRowFeed::Feed>
makeFeed(int type, int width, int height, tbaseImageData& destination, const PixelConverter* converter)
{
    return std::make_unique<FeedOf<S, D>>(type, width, height, destination, converter);
}

// The second index is the destination group; the order must follow the values of Group, U8 to F32,
// since groupOf's result is used as the index.
template <int S>
constexpr std::array<FeedMaker, 4> feedsFrom = {&makeFeed<S, areaaverage::U8>, &makeFeed<S, areaaverage::U16>,
                                                &makeFeed<S, areaaverage::F16>,
                                                &makeFeed<S, areaaverage::F32>};
// The first index is the source group: Rgba16 into RgbaHalf picks feedMakers[1][2].
constexpr std::array<std::array<FeedMaker, 4>, 4> feedMakers = {
    feedsFrom<areaaverage::U8>, feedsFrom<areaaverage::U16>, feedsFrom<areaaverage::F16>,
    feedsFrom<areaaverage::F32>};

} // namespace

AreaAverageRowFeed::AreaAverageRowFeed(int sourceType, int sourceWidth, int sourceHeight,
                                       tbaseImageData& destination, const PixelConverter* converter)
{
    const int s = areaaverage::groupOf(sourceType);
    const int d = areaaverage::groupOf(destination.pixelType());
    // Returning here leaves feed null, which is what valid() reports. The size tests also protect
    // the sums, which divide by the destination's size and need footprints of at least one source
    // pixel each way.
    if (s < 0 || d < 0 || !destination.hasMemory() || destination.width() <= 0 || destination.height() <= 0 ||
        sourceWidth < destination.width() || sourceHeight < destination.height())
        return;
    feed = feedMakers[std::size_t(s)][std::size_t(d)](sourceType, sourceWidth, sourceHeight, destination,
                                                      converter);
}

AreaAverageRowFeed::~AreaAverageRowFeed() = default;

void AreaAverageRowFeed::addRow(const void* row)
{
    if (feed) feed->add(static_cast<const std::uint8_t*>(row));
}

bool AreaAverageRowFeed::complete() const
{
    return feed && feed->complete();
}

bool areaAverageImages(const tbaseImageData& source, tbaseImageData& destination, const PixelConverter* converter,
                       const PostProcessor* postProcessor, ProgressFn progress)
{
    // A destination without pixels needs no memory on either side; the driver then decides by
    // types and sizes alone.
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
    // The driver's result covers only types and sizes, so transfer failures are read from the
    // images once it has returned. The flags are not cleared here: one set before the call also
    // gives false, and the destination may already be partly or fully written.
    return ok && !source.ioError.load() && !destination.ioError.load();
}

bool QMRenderer::areaAverageMemoryInto(const tbaseImageData& source, StreamImage& destination,
                                       const PixelConverter* converter, const PostProcessor* postProcessor,
                                       ProgressFn progress)
{
    // Only the source is asked for memory, since the destination's rows are obtained by pinning.
    if (destination.width() > 0 && destination.height() > 0 && !source.hasMemory()) return false;
    MemoryToStreamRows rows{source, destination};
    const bool ok = areaaverage::run(rows, source.pixelType(), source.width(), source.height(),
                                     destination.pixelType(), destination.width(), destination.height(), converter,
                                     postProcessor, std::move(progress));
    return ok && !destination.ioError.load();
}

} // namespace norv
