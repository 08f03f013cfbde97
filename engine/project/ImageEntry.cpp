#include "engine/project/ImageEntry.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/PanoImage.h"
#include "engine/render/RowSource.h"
#include "engine/sampler/SamplerContext.h"

#include <filesystem>
#include <new>
#include <system_error>

namespace norv {

namespace {

// The parameters every sampler context starts with.
ImageParams defaultSamplerParams;

PanoImage* asPanoImage(tbaseImageData* image)
{
    // Every image an entry hands to the samplers is one of its own PanoImages.
    return static_cast<PanoImage*>(image);
}

// The warped copy of the single-row pipeline when one was written, else the source's.
CachedImageFile& reloadRecordOf(PanoImage& image)
{
    return image.files.warpedCache.path.empty() ? image.files.sourceCache : image.files.warpedCache;
}

} // namespace

ImageEntry::ImageEntry() = default;

ImageEntry::ImageEntry(PanoImage* loaded) : loadedImage(loaded) {}

ImageEntry::~ImageEntry() = default;

PanoImage* ImageEntry::image(int imageChoice) const
{
    if (imageChoice == 2) return loadedImage.get();
    if (imageChoice == 1) return workingImage.get();
    return reducedImage.get();
}

void releaseImageEntry(ImageEntry* entry)
{
    delete entry;
}

void reportLoadError(const std::u16string& path, int status)
{
    const char16_t* format = nullptr;
    switch (status) {
    case 1:
        format = u"Datei %ls nicht gefunden!";
        break;
    case 2:
        format = u"Fehler beim Laden von %ls !";
        break;
    case 3:
        format = u"Unbekanntes Bildformat in Datei %ls !";
        break;
    default:
        return;
    }
    char16_t text[1024];
    if (swprintfLocalized(text, 1024, format, path.c_str()) < 0) {
        // A path too long for the message still gets one, without the path.
        swprintfLocalized(text, 1024, format, u"");
    }
    hostCallbacks->progressError(text, u"Fehler");
}

std::unique_ptr<ImageEntry> loadImageEntry(const std::u16string& path, bool keepDepth, bool applyOrientation,
                                           const PixelConverter* converter, int& status)
{
    status = 0;
    const auto fail = [&](int code) {
        status = code;
        reportLoadError(path, code);
        return nullptr;
    };
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::path(wideToUtf8(path)), error)) return fail(1);
    if (!imageIoRegistry) return fail(3);

    SourceImageFile source;
    source.path = path;
    source.keepDepth = keepDepth;
    if (!imageIoRegistry->loadImage(path, nullptr, nullptr, nullptr, source.loadResult, nullptr, nullptr,
                                    nullptr, true, 0, nullptr, false))
        return fail(3);
    source.sourcePixelType = source.loadResult.pixelType;

    auto entry = std::make_unique<ImageEntry>();
    try {
        entry->loadedImage = std::make_unique<PanoImage>(source);
        entry->exif = std::make_unique<ExifInfo>();
        PanoImage& image = *entry->loadedImage;
        if (!image.loadFromSource(converter, entry->exif.get(), &image.profile, &entry->isFloat, false))
            return fail(2);
        int orientation = 0;
        if (applyOrientation && entry->exif->orientation(orientation) && orientation > 1)
            applyExifOrientation(image, orientation);
    } catch (const std::bad_alloc&) {
        // A header that declares more pixels than memory can hold is a failed load like any
        // other.
        return fail(2);
    }
    return entry;
}

void installSourceImageSamplerHooks()
{
    SamplerSourceHooks hooks;
    hooks.entryImage = [](ImageEntry* entry, int choice) -> tbaseImageData* {
        return entry ? entry->image(choice) : nullptr;
    };
    hooks.reloadPixels = [](ImageEntry*, tbaseImageData* image, ColourContext* colour) {
        PanoImage* pano = asPanoImage(image);
        return pano && pano->reloadPixels(reloadRecordOf(*pano), colour);
    };
    hooks.applyMask = [](ImageEntry* entry, tbaseImageData* image, bool maskMode) {
        if (!entry || !image) return;
        if (maskMode)
            entry->mask.applyBlendWeights(*image);
        else
            entry->mask.applyToAlpha(*image);
    };
    hooks.toStreamImage = [](ImageEntry* entry, tbaseImageData* image, bool maskMode,
                             ColourContext* colour) -> QMRenderer::StreamImage* {
        if (!entry || !image) return nullptr;
        return asPanoImage(image)->toStreamImage(&entry->mask, maskMode, colour);
    };
    hooks.defaultParams = &defaultSamplerParams;
    setSamplerSourceHooks(hooks);
    QMRenderer::setRowEntryParamsHook(
        [](ImageEntry* entry) -> ImageParams* { return entry ? &entry->params : nullptr; });
}

} // namespace norv
