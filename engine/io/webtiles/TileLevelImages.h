#pragma once

#include "engine/io/webtiles/TilePlan.h"
#include "engine/parallel/ThreadPool.h"

#include <memory>

namespace norv {
class PixelConverter;
class PostProcessor;
class RowBandImage;
class tbaseImageData;
namespace QMRenderer {
class StreamImage;
}
} // namespace norv

namespace norv::webtiles {

// A finished panorama as the export receives it: exactly one of the three is set.
struct PanoramaImage
{
    tbaseImageData* memory = nullptr;
    QMRenderer::StreamImage* stream = nullptr;
    RowBandImage* rows = nullptr;

    int width() const;
    int height() const;
    int pixelType() const;
};

// Fills `destination` (any of the four computing pixel types) from an in-memory source: the area
// average when the destination is narrower and lower than the source, else the sampled copy with
// interpolation `kind` at corner-aligned positions (the source's sampler table is left set to
// `kind`). Half and float sources are encoded by `postProcessor` when given, else by `converter`
// (null: defaultPixelConverter). False for a pair outside the four types or a failed swap transfer.
bool copyToTileLevel(tbaseImageData& source, QMRenderer::StreamImage& destination, int kind,
                     const PixelConverter* converter, const PostProcessor* postProcessor, bool reportProgress,
                     ProgressFn progress);

// The image of pyramid level 1: an 8-bit RGBA stream image of the level's size holding the
// panorama encoded for sRGB. At the panorama's own size every row is converted in parallel (16-bit
// sources keep the high byte, half and float sources go through `postProcessor` when given, else
// through defaultPixelConverter); at another size the panorama is resampled (area average when
// smaller in both directions, else bilinear). 8- and 16-bit sources then pass through
// `srgbTransform` (the document profile to sRGB, may be null) at every size, so colours do not
// depend on the export's scale. A source pixel type outside the four formats leaves the level
// opaque black. Null when a swap transfer failed; allocation failures throw.
std::unique_ptr<QMRenderer::StreamImage> makeFirstLevelImage(const PanoramaImage& source,
                                                             const TileLevel& level, void* srgbTransform,
                                                             const PostProcessor* postProcessor);

// The rows of `rows` made once, band by band, into a stream image of its size and pixel type,
// for the roads that read a panorama more than once or out of order. Null when a band could not
// be made or a swap transfer failed; allocation failures throw.
std::unique_ptr<QMRenderer::StreamImage> materialiseRows(RowBandImage& rows);

// The next level: `previous` reduced to the level's size. Null when a swap transfer failed.
std::unique_ptr<QMRenderer::StreamImage> makeNextLevelImage(QMRenderer::StreamImage& previous,
                                                            const TileLevel& level);

} // namespace norv::webtiles
