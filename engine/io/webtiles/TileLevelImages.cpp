/*
 * Produces the images of the tile pyramid: level 1 from the panorama, each later level from the
 * image passed in as its predecessor. All colour work happens on level 1, namely the reduction to
 * 8 bits, the encoding of float data and the sRGB transform, so later levels are plain reductions.
 * A panorama that exists only as row bands must go through materialiseRows first, because level 1
 * reads just the memory or stream form. Row conversions run in parallel on poolMain, and swap
 * errors are collected in the images' ioError flags and turned into a null result.
 */
#include "engine/io/webtiles/TileLevelImages.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourManagement.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/RowBandImage.h"
#include "engine/image/SamplerTable.h"
#include "engine/imageops/AreaAverage.h"
#include "engine/imageops/StreamResample.h"
#include "engine/io/webtiles/TileRowReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace norv::webtiles {

using QMRenderer::RowPin;
using QMRenderer::StreamImage;

// The three accessors ask the sources in the same order, so size and type describe the same image;
// with none set they give 0.
int PanoramaImage::width() const
{
    return memory ? memory->width() : stream ? stream->width() : rows ? rows->width() : 0;
}

int PanoramaImage::height() const
{
    return memory ? memory->height() : stream ? stream->height() : rows ? rows->height() : 0;
}

int PanoramaImage::pixelType() const
{
    return memory ? memory->pixelType() : stream ? stream->pixelType() : rows ? rows->pixelType() : 0;
}

bool copyToTileLevel(tbaseImageData& source, StreamImage& destination, int kind,
                     const PixelConverter* converter, const PostProcessor* postProcessor, bool reportProgress,
                     ProgressFn progress)
{
    // The area average takes no reporting flag, so an empty function is what keeps it silent.
    ProgressFn handedOn = reportProgress ? std::move(progress) : ProgressFn();
    // Both sides must shrink: 4000 x 2000 to 2000 x 1000 is averaged, while 4000 x 2000 to 2000 x
    // 2000 is sampled with `kind`.
    if (destination.width() < source.width() && destination.height() < source.height())
        return QMRenderer::areaAverageMemoryInto(source, destination, converter, postProcessor,
                                                 std::move(handedOn));
    return QMRenderer::sampleMemoryInto(source, destination, kind, converter, postProcessor, reportProgress,
                                        std::move(handedOn));
}

namespace {

// The same-size conversion of the panorama into level 1, one row per index.
template <class V>
void convertRows(TileSourceImage<V>& source, StreamImage& level, void* srgbTransform,
                 const PostProcessor* postProcessor)
{
    const int width = source.width();
    const int sourceType = source.pixelType();
    // Integer sources never use the post-processor, even when one is given.
    const bool usePost = postProcessor && isFloatPixelType(sourceType);
    auto body = [&](int y) {
        // Each index writes only its own row of the level, so the tasks need no lock between them.
        RowPin out(level, y, false, currentWorkerIndex());
        auto* pixels = out.as<PixelRgba8>();
        if (usePost) {
            if constexpr (V::stream) {
                RowPin in(source, y, true, currentWorkerIndex());
                postProcessor->convertRow(in.data(), sourceType, pixels, PixelType::Rgba8, 0, width, false);
            } else {
                postProcessor->convertRow(source.rowPointer(y), sourceType, pixels, PixelType::Rgba8, 0,
                                          width, false);
            }
        } else {
            // Starting at column 0 with the full width, the reader that also serves tile
            // rectangles converts the whole row.
            RowReader<V> reader(source, 0, width, &defaultPixelConverter);
            reader.read(y, pixels);
        }
        // Applied in place to the finished 8-bit row. Float sources are left out because their
        // conversion above has already encoded them, and a second pass would shift their colours.
        if (!isFloatPixelType(sourceType)) applyTransformToSpan(srgbTransform, out.data(), 0, width);
    };
    // Contiguous rows per task: workers then load different blocks of both images instead of
    // queueing for the same ones.
    ThreadPool::parallelFor(poolMain, 0, source.height(), body, LoopSchedule::Chunks);
}

template <bool Stream, class Image>
bool convertByFormat(Image& source, StreamImage& level, void* srgbTransform,
                     const PostProcessor* postProcessor)
{
    TileFormat format;
    if (!tileFormatOf(source.pixelType(), format)) return false;
    // Turns the run-time pixel type into a template argument, so the per-pixel loops carry no
    // format switch.
    switch (format) {
    case TileFormat::U8:
        convertRows<TileSource<TileFormat::U8, Stream>>(source, level, srgbTransform, postProcessor);
        break;
    case TileFormat::U16:
        convertRows<TileSource<TileFormat::U16, Stream>>(source, level, srgbTransform, postProcessor);
        break;
    case TileFormat::F16:
        convertRows<TileSource<TileFormat::F16, Stream>>(source, level, srgbTransform, postProcessor);
        break;
    case TileFormat::F32:
        convertRows<TileSource<TileFormat::F32, Stream>>(source, level, srgbTransform, postProcessor);
        break;
    }
    return true;
}

void transformRows(StreamImage& level, void* srgbTransform)
{
    // With no transform the rows are already final, and returning here avoids loading every one of
    // them again.
    if (!srgbTransform) return;
    const int width = level.width();
    ThreadPool::parallelFor(
        poolMain, 0, level.height(),
        [&](int y) {
            // One pin serves both reading and writing, since the row is changed in place.
            RowPin row(level, y, false, currentWorkerIndex());
            applyTransformToSpan(srgbTransform, row.data(), 0, width);
        },
        LoopSchedule::Chunks);
}

// Every pass below writes every pixel; only a level nothing can fill needs the opaque black fill.
std::unique_ptr<StreamImage> newLevelImage(const TileLevel& level, bool filled = false)
{
    return std::make_unique<StreamImage>(level.width, level.height, PixelType::Rgba8, filled,
                                         StreamImage::FillOpaqueBlack);
}

} // namespace

std::unique_ptr<StreamImage> makeFirstLevelImage(const PanoramaImage& source, const TileLevel& level,
                                                 void* srgbTransform, const PostProcessor* postProcessor)
{
    TileFormat format;
    // Tested before anything else, so an unsupported type yields a black level and not null, which
    // callers must take as a failure.
    if (!tileFormatOf(source.pixelType(), format)) {
        logPrintf("web tiles: pixel type 0x%x cannot be exported; level 1 stays black",
                  unsigned(source.pixelType()));
        return newLevelImage(level, true);
    }
    auto image = newLevelImage(level);
    if (level.width == source.width() && level.height == source.height()) {
        // The source must have `memory` or `stream` set: the other branch dereferences `stream`
        // without a test, here and in the resampling below.
        if (source.memory)
            convertByFormat<false>(*source.memory, *image, srgbTransform, postProcessor);
        else
            convertByFormat<true>(*source.stream, *image, srgbTransform, postProcessor);
    } else {
        const int bilinear = int(InterpolationKind::Bilinear);
        const bool ok = source.memory
                            ? copyToTileLevel(*source.memory, *image, bilinear, &defaultPixelConverter,
                                              postProcessor, false, {})
                            : QMRenderer::resampleInto(*source.stream, *image, bilinear,
                                                       &defaultPixelConverter, postProcessor, false, {});
        if (!ok) return nullptr;
        // Resampling has already produced 8-bit pixels at the level's size, so the transform runs
        // over those and not over the source. Float sources are skipped for the same reason as in
        // convertRows.
        if (!isFloatPixelType(source.pixelType())) transformRows(*image, srgbTransform);
    }
    // The row conversion returns no error of its own, so the flags are read once all rows are
    // done. The source's flag counts as well: rows that failed to load would leave wrong pixels in
    // an intact level.
    if (image->ioError.load() || (source.stream && source.stream->ioError.load())) return nullptr;
    return image;
}

std::unique_ptr<StreamImage> materialiseRows(RowBandImage& rows)
{
    // Keeps the pixel type of the rows, leaving conversion and colour to makeFirstLevelImage.
    auto image = std::make_unique<StreamImage>(rows.width(), rows.height(), rows.pixelType(), false,
                                               StreamImage::FillOpaqueBlack);
    constexpr int bandRows = 64;
    // One buffer serves all bands, so no more than 64 rows are held here besides the image.
    tbaseImageData band(rows.width(), std::min(bandRows, rows.height()), rows.pixelType());
    const std::size_t bytes = std::size_t(rows.width()) * std::size_t(rows.bytesPerPixel());
    // Bands are asked for from the top down without gaps or overlap: 150 rows are made as 0 to 64,
    // 64 to 128 and 128 to 150, the end being exclusive.
    for (int y0 = 0; y0 < rows.height(); y0 += bandRows) {
        const int y1 = std::min(rows.height(), y0 + bandRows);
        if (!rows.fillRows(y0, y1, band)) return nullptr;
        for (int y = y0; y < y1; ++y) {
            RowPin out(*image, y, false, currentWorkerIndex());
            // The band counts from its own first row, so image row 130 is row 2 of the third band.
            std::memcpy(out.data(), band.rowPointer(y - y0), bytes);
        }
    }
    if (image->ioError.load()) return nullptr;
    return image;
}

std::unique_ptr<StreamImage> makeNextLevelImage(StreamImage& previous, const TileLevel& level)
{
    auto image = newLevelImage(level);
    // No post-processor or colour transform here: the previous level is already 8-bit sRGB, and
    // transforming again would change colours from level to level.
    if (!QMRenderer::resampleInto(previous, *image, int(InterpolationKind::Bilinear), &defaultPixelConverter,
                                  nullptr, false, {}))
        return nullptr;
    return image;
}

} // namespace norv::webtiles
