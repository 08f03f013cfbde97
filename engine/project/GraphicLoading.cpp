#include "engine/project/GraphicLoading.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelConverter.h"
#include "engine/io/ImageIoHost.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"

#include <QImageReader>
#include <QString>

#include <new>

namespace norv {

namespace {

void reportGraphicError(const std::u16string& path)
{
    char16_t text[1024];
    if (swprintfLocalized(text, 1024, u"Fehler beim Laden als Bild von %ls !", path.c_str()) < 0)
        swprintfLocalized(text, 1024, u"Fehler beim Laden als Bild von %ls !", u"");
    hostCallbacks->showCritical(text, u"Fehler");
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
    if (described.width <= 0 || described.height <= 0) return std::make_unique<ImageEntry>();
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
        if (!image->loadFromSource(&defaultPixelConverter, nullptr, &image->profile, nullptr, false)) return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return std::make_unique<ImageEntry>(image.release());
}

HotspotPictureProbe hotspotPictureProbe()
{
    return [](const std::u16string& path) {
        HotspotPictureInfo info;
        if (!path.empty() && path[0] == u':') {
            // Resources are the program's own pictures, read-only.
            QImageReader reader(QString::fromStdU16String(path));
            const QSize size = reader.size();
            info.readable = reader.canRead() && size.isValid();
            info.width = size.width();
            info.height = size.height();
            return info;
        }
        ImageLoadRequest request(path, nullptr, false, 0);
        info.readable = request.run();
        info.width = request.result.width;
        info.height = request.result.height;
        return info;
    };
}

} // namespace norv
