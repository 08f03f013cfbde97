/*
 * Makes the small companion pictures of an export: thumbnail, flat preview, cube strip, little
 * planet and rectilinear view. Each is first resampled, assembled or rendered into a stream image
 * and then written whole as a JPEG under the export's names and quality. The two functions that
 * write a preview also name it in the description, and once the picture is made they do so whether
 * or not its file was written, so their return value is what reports a failure.
 */
#include "engine/io/webtiles/PreviewImages.h"

#include "engine/geometry/ProjectionWrap360.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/SamplerTable.h"
#include "engine/image/StreamImage.h"
#include "engine/imageops/StreamResample.h"
#include "engine/io/PathUtilities.h"
#include "engine/io/webtiles/JpegRegionWriter.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>
#include <cstring>

namespace norv::webtiles {

using QMRenderer::RowPin;
using QMRenderer::StreamImage;

namespace {

bool writeWhole(StreamImage& image, const std::u16string& name, const TileOutput& output)
{
    // The writer returns an int, of which only 1 counts as success here.
    return writeJpegRegion<U8Str>(output.folder + wideToUtf8(name), image.width(), image.height(),
                                  output.quality, image, 0, 0) == 1;
}

constexpr int faceThumbSide = 200;

} // namespace

void thumbnailSize(int width, int height, int& thumbWidth, int& thumbHeight)
{
    // Sides below 1 are raised to 1 to keep the divisions valid, and 64 bits hold the products
    // with 1024, which pass the int range from a side of 2097152.
    const std::int64_t w = std::max(width, 1), h = std::max(height, 1);
    // 4000 x 2000 gives 1024 x 512, and 5000 x 1 would give height 0 without the lower bound. A
    // square takes the other branch and gets 1024 both ways.
    if (h < w) {
        thumbWidth = 1024;
        thumbHeight = int(std::max<std::int64_t>(1, h * 1024 / w));
    } else {
        thumbWidth = int(std::max<std::int64_t>(1, w * 1024 / h));
        thumbHeight = 1024;
    }
}

bool writeThumbnailAndPreview(StreamImage& level, bool flat, const TileOutput& output, QJsonObject& image,
                              const QString& urlFolder)
{
    int w = 0, h = 0;
    // Only the proportions matter, so a level smaller than 1024 is enlarged.
    thumbnailSize(level.width(), level.height(), w, h);
    StreamImage thumb(w, h, PixelType::Rgba8, true, StreamImage::FillOpaqueBlack);
    if (!QMRenderer::resampleInto(level, thumb, int(InterpolationKind::Bicubic), &defaultPixelConverter,
                                  nullptr, false, {}))
        return false;
    bool ok = writeWhole(thumb, output.names->extraFileName(u"_thumb.jpg"), output);
    if (flat) {
        // The write stands before "&& ok" so that the preview is still attempted when the
        // thumbnail failed.
        ok = writeWhole(thumb, output.names->extraFileName(u"_preview.jpg"), output) && ok;
        image.insert(QStringLiteral("preview"), previewMember(urlFolder, *output.names));
    }
    return ok;
}

bool writeCubePreviewStrip(FaceThumbnails& thumbnails, const TileOutput& output, QJsonObject& image,
                           const QString& urlFolder)
{
    StreamImage strip(6 * faceThumbSide, faceThumbSide, PixelType::Rgba8, true, StreamImage::FillOpaqueBlack);
    for (int face = 0; face < 6; ++face) {
        StreamImage* thumb = thumbnails[face].get();
        if (!thumb) continue;
        // A larger thumbnail is cropped to its top-left 200 x 200 pixels; a smaller one is not
        // stretched and leaves the rest of its square black.
        const int w = std::min(thumb->width(), faceThumbSide), h = std::min(thumb->height(), faceThumbSide);
        for (int y = 0; y < h; ++y) {
            RowPin from(*thumb, y, true, currentWorkerIndex());
            RowPin to(strip, y, false, currentWorkerIndex());
            // Four bytes per pixel: face 2 starts at column 400, byte 1600 of every strip row.
            std::memcpy(to.data() + std::size_t(face) * faceThumbSide * 4, from.data(), std::size_t(w) * 4);
        }
        // Each thumbnail is freed as soon as it is copied, so the caller finds all six slots empty
        // even when the write below fails.
        thumbnails[face].reset();
    }
    const bool ok = writeWhole(strip, output.names->extraFileName(u"_preview.jpg"), output);
    image.insert(QStringLiteral("preview"), previewMember(urlFolder, *output.names));
    return ok;
}

bool writePlanetImage(StreamImage& level, const PanoramaExtent& extent, int size, const TileOutput& output)
{
    auto view = makePanoramaView(level, extent);
    view->setOutputSize(size, size);
    view->setOutputKind(int(ProjectionKind::LittlePlanet));
    view->setPlanetView(0.0, 90.0, 18.0);
    // The view hands over a raw pointer that is owned from here on; null means the rendering
    // failed and nothing is written.
    std::unique_ptr<StreamImage> planet(view->renderToStreamRgba8(int(InterpolationKind::Bilinear), false));
    return planet && writeWhole(*planet, output.names->extraFileName(u"_planet.jpg"), output);
}

bool writeViewImage(StreamImage& level, const PanoramaExtent& extent, int width, int height, double panDeg,
                    double tiltDeg, double hfovDeg, const char16_t* suffix, const TileOutput& output)
{
    // Size and direction have to be set before the rendering call, which takes no geometry of its
    // own.
    auto view = makePanoramaView(level, extent);
    view->setOutputSize(width, height);
    view->setView(panDeg, tiltDeg, 0.0, hfovDeg);
    std::unique_ptr<StreamImage> picture(view->renderToStreamRgba8(int(InterpolationKind::Bilinear), false));
    return picture && writeWhole(*picture, output.names->extraFileName(suffix), output);
}

} // namespace norv::webtiles
