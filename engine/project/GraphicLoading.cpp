/*
 * Turns picture files, Qt resources and Qt images into the engine's own images, for graphics
 * placed on a panorama and for hotspots. A file is handled in two steps: an ImageLoadRequest
 * describes it, then a PanoImage built from that description loads the pixels. This lets sizes be
 * checked before memory is spent on pixels. Paths beginning with ':' go through Qt instead and
 * need the resources registered first.
 */
#include "engine/project/GraphicLoading.h"
#include "engine/project/MessageTexts.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/io/ImageIoHost.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <QImage>
#include <QImageReader>
#include <QString>

#include <new>

// The resource's registration function has to be named outside any namespace.
static void registerHotspotAnimations()
{
    Q_INIT_RESOURCE(hotspot_anims);
}

namespace norv {

void initHotspotResources()
{
    // The initialiser of a local static runs once even when several threads arrive together, so
    // each function that needs the resources can simply call this first.
    static const bool registered = (registerHotspotAnimations(), true);
    (void)registered;
}


namespace {

void reportGraphicError(const std::u16string& path)
{
    reportUnreadablePicture(path);
}

} // namespace

std::unique_ptr<ImageEntry> loadGraphic(const std::u16string& path)
{
    ImageLoadRequest request(path, nullptr, false, 0);
    if (!request.run()) {
        reportGraphicError(path);
        return nullptr;
    }
    const ImageLoadResult& described = request.result;
    // A result without size is not treated as a failure: the caller gets an entry, but one without
    // a picture, and has to check for that.
    if (described.width <= 0 || described.height <= 0) return std::make_unique<ImageEntry>();
    // Checked on the description, before memory for the pixels is requested.
    if (described.width > maxGraphicSide || described.height > maxGraphicSide) {
        reportGraphicError(path);
        return nullptr;
    }
    SourceImageFile source;
    source.path = path;
    source.loadResult = described;
    source.sourcePixelType = request.pixelType;
    source.keepDepth = false;
    std::unique_ptr<PanoImage> image;
    try {
        image = std::make_unique<PanoImage>(source);
        // From here on a failure, including lack of memory, returns null without a message; only
        // an unreadable or oversized file is reported.
        if (!image->loadFromSource(&defaultPixelConverter, nullptr, &image->profile, nullptr, false)) return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The entry takes over the released image, which has no other owner at this point.
    return std::make_unique<ImageEntry>(image.release());
}

std::unique_ptr<PanoImage> panoImageFromQImage(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return nullptr;
    // This format holds 8 bits per channel with colours not multiplied by alpha, so the loop below
    // can read each pixel as a plain QRgb whatever the source format was.
    const QImage argb = image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
    auto out = std::make_unique<PanoImage>(argb.width(), argb.height(), PixelType::Rgba8);
    // The target pixel is filled in the order blue, green, red, transparency. The last is the
    // inverse of Qt's alpha: an opaque 255 becomes 0 and a fully clear 0 becomes 255.
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        PixelRgba8* row = out->rowAs<PixelRgba8>(y);
        for (int x = 0; x < argb.width(); ++x)
            row[x] = {std::uint8_t(qBlue(in[x])), std::uint8_t(qGreen(in[x])), std::uint8_t(qRed(in[x])),
                      std::uint8_t(255 - qAlpha(in[x]))};
    }
    return out;
}

std::unique_ptr<PanoImage> loadHotspotPicture(const std::u16string& path)
{
    if (!path.empty() && path[0] == u':') {
        // Must come before QImage opens the path. A resource that cannot be read gives a null
        // QImage, which the conversion turns into a null result.
        initHotspotResources();
        return panoImageFromQImage(QImage(QString::fromStdU16String(path)));
    }
    ImageLoadRequest request(path, nullptr, false, 0);
    // Unlike loadGraphic, a picture without size counts as a failure here, and no message is
    // shown.
    if (!request.run() || request.result.width <= 0 || request.result.height <= 0) return nullptr;
    SourceImageFile source;
    source.path = path;
    source.loadResult = request.result;
    source.sourcePixelType = request.pixelType;
    try {
        auto image = std::make_unique<PanoImage>(source);
        if (!image->loadFromSource(&defaultPixelConverter, nullptr, &image->profile, nullptr, false)) return nullptr;
        return image;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::vector<std::unique_ptr<PanoImage>> hotspotFrameImages(PanoImage& strip, const Hotspot& hotspot)
{
    std::vector<std::unique_ptr<PanoImage>> frames;
    // A frame from 0 to 64 is 64 pixels wide, and its last column is 63.
    for (const IntRect& r : hotspot.frames) {
        // The frame rectangles end before x1 and y1; a cropped copy takes both corners.
        auto frame = strip.croppedCopy(IntRect{r.x0, r.y0, r.x1 - 1, r.y1 - 1});
        // A frame that yields no copy is left out, so the result can be shorter than
        // hotspot.frames.
        if (frame) frames.push_back(std::move(frame));
    }
    return frames;
}

HotspotPictureProbe hotspotPictureProbe()
{
    // The probe itself reads only the size. The pixels are loaded when the caller runs info.load,
    // which holds its own copy of the path and therefore stays usable after the probe has
    // returned.
    return [](const std::u16string& path) {
        HotspotPictureInfo info;
        if (!path.empty() && path[0] == u':') {
            // Resources are the program's own pictures, read-only.
            initHotspotResources();
            QImageReader reader(QString::fromStdU16String(path));
            const QSize size = reader.size();
            // A size the reader cannot tell is invalid, and the picture then counts as unreadable
            // even if its format is known.
            info.readable = reader.canRead() && size.isValid();
            info.width = size.width();
            info.height = size.height();
            info.load = [path] { return loadHotspotPicture(path); };
            return info;
        }
        ImageLoadRequest request(path, nullptr, false, 0);
        info.readable = request.run();
        info.width = request.result.width;
        info.height = request.result.height;
        info.load = [path] { return loadHotspotPicture(path); };
        return info;
    };
}

} // namespace norv
