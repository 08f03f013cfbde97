/*
 * Writes images, rendered panoramas and panorama layers to files by filling an IORecord and
 * sending it to the format plug-in that imageIoRegistry holds. Single images share one path, which
 * picks the output profile, may convert the rows on the main pool ahead of the plug-in, and tells
 * the user when the write fails. A panorama is rendered and saved in one call, its rows going to
 * the plug-in entry passed to renderAndSave. The layered exports keep their position in the one
 * static layerExportState, since the layer providers are called with nothing but a descriptor.
 * They fill that state before the save starts, bracket the rendering with beginLayerOutput and
 * endLayerOutput, and reset the state at the end.
 */
#include "engine/project/PanoramaSaving.h"
#include "engine/project/MessageTexts.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/ExifInfo.h"
#include "engine/io/ImageIoHost.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PreparedSaveRows.h"
#include "engine/io/SaveFormats.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "platform/paths.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace norv {
namespace {

// Only marked for translation here; shownText gets it at the moment of display, so the text
// follows the language then in use.
const char* const notSavedText =
    QT_TRANSLATE_NOOP("norv", "Fehler beim Speichern! Bild wurde nicht gespeichert.");

// Without a host callback the message is dropped, so callers must still report the failure through
// their return value.
void showCritical(const std::u16string& text)
{
    if (hostCallbacks->showCritical)
        hostCallbacks->showCritical(text.c_str(), errorTitle().toStdU16String().c_str());
}

// The message of a failed save: "%ls" is the path, the whole text at most 1024 characters.
std::u16string couldNotSaveText(const std::u16string& path)
{
    std::u16string text =
        QCoreApplication::translate("norv", "Fehler beim Speichern!\n%1 konnte nicht gespeichert "
                                            "werden.")
            .arg(QString::fromStdU16String(path))
            .toStdU16String();
    if (text.size() > 1024) text.resize(1024);
    return text;
}

// The progress window of the layer exports, closed on every way out.
class ExportProgress
{
public:
    ExportProgress()
    {
        if (hostCallbacks->progressBegin) hostCallbacks->progressBegin(0);
        if (hostCallbacks->progressStatus)
            hostCallbacks->progressStatus(shownText(QT_TRANSLATE_NOOP("norv", "Bilder exportieren")).c_str());
    }
    ~ExportProgress()
    {
        if (hostCallbacks->progressReset) hostCallbacks->progressReset();
    }
    // A copy would reset the host's progress a second time when it went.
    ExportProgress(const ExportProgress&) = delete;
    ExportProgress& operator=(const ExportProgress&) = delete;
};

// Edits the TIFF block in place through the pointer rawTiff returns, so it has to run before the
// plug-in receives the metadata. A null at any of the three levels (pointer, holder, block) means
// there is nothing to patch.
void patchExifBlock(ExifInfo** metadata, double dpi)
{
    ExifInfo* holder = metadata ? *metadata : nullptr;
    if (!holder) return;
    std::size_t length = 0;
    std::uint8_t* tiff = holder->rawTiff(length);
    if (!tiff) return;
    patchExifSoftwareTag(tiff, length);
    // A negative dpi means "leave the resolution tags as they are"; 0 is still written.
    if (dpi >= 0) patchExifResolutionTags(tiff, length, dpi);
}

// The target profile of a colour-space code, its bytes, and the two transforms from the
// working profile into it; the transforms are released when the object goes.
struct SaveColour
{
    SaveColour(int code, ColourContext* colourContext)
    {
        choose(code, colourContext);
        IccProfile working = colourContext ? colourContext->documentProfiles.profile : nullptr;
        // No transform is made when either profile is missing or both are the same handle. The
        // transforms then stay null, and the chosen profile's bytes still go with the file.
        if (!working || !target || target == working) return;
        makeTransforms(working);
        // Both depths are needed: if only one of the two could be made, it is given up too, so
        // that 8-bit and 16-bit rows go to the same target.
        if (!transform8 || !transform16) {
            // An unreachable target does not fail the save: it is written in code 0.
            release();
            choose(0, colourContext);
            if (target && target != working) makeTransforms(working);
        }
    }
    ~SaveColour() { release(); }
    SaveColour(const SaveColour&) = delete;
    SaveColour& operator=(const SaveColour&) = delete;

    // Stores the code along with the profile, so that after the fallback the record names code 0
    // and not the one first asked for. A code that fits neither branch leaves no target and no
    // profile bytes.
    void choose(int code, ColourContext* colourContext)
    {
        this->code = code;
        if (code == documentProfileCode && colourContext) {
            target = colourContext->documentProfiles.embeddedProfile;
            bytes.copyFrom(colourContext->documentProfiles.embeddedProfileBytes);
        } else if (code >= 0 && code < int(builtInProfiles.size())) {
            target = builtInProfiles[std::size_t(code)];
            bytes.copyFrom(builtInProfileBytes[std::size_t(code)]);
        } else {
            target = nullptr;
            bytes.clear();
        }
    }
    // Overwrites both handles, so earlier ones must be released first, as the constructor does
    // before its second attempt. The working profile is kept because sharedTransform8 may need it
    // later.
    void makeTransforms(IccProfile working)
    {
        this->working = working;
        transform8 = createTransform(working, target, iccFormatBgra8, false);
        transform16 = createTransform(working, target, iccFormatBgra16, false);
    }
    // transform8 for several threads at once: the same conversion without the pixel cache.
    IccTransform sharedTransform8()
    {
        // Made on first request and then reused; the object keeps ownership. The result is null
        // when there is no transform8, which tells callers that the rows need no colour
        // conversion.
        if (transform8 && !shared8) shared8 = createTransform(working, target, iccFormatBgra8, true);
        return shared8;
    }
    void release()
    {
        deleteTransform(transform8);
        deleteTransform(transform16);
        deleteTransform(shared8);
        // The handles are cleared because release can run twice, once for the fallback and again
        // in the destructor, and must not free the same transform twice.
        transform8 = transform16 = shared8 = nullptr;
    }

    int code = 0;
    IccProfile target = nullptr;
    IccProfileBuffer bytes;
    IccProfile working = nullptr;
    IccTransform transform8 = nullptr;
    IccTransform transform16 = nullptr;
    IccTransform shared8 = nullptr;
};

// A null pointer and the literal word "empty" both count as having no packet, so the record is
// never given a null string from here.
const char* packetOrNone(const char* xmpPacket)
{
    return xmpPacket && std::strcmp(xmpPacket, "empty") != 0 ? xmpPacket : "";
}

// Returns what the plug-in put in result, where 0 counts as failure. No registry, a negative index
// and a format without an entry give 0 as well, so callers need only one test.
std::int64_t sendToFormat(int formatIndex, int command, IORecord& record)
{
    IoEntryFn entry = imageIoRegistry && formatIndex >= 0 ? imageIoRegistry->entry(formatIndex) : nullptr;
    if (!entry) return 0;
    // Starts at 0 so that an entry which never sets it is taken as a failed save.
    std::int64_t result = 0;
    entry(command, &record, &result);
    return result;
}

// Ignores the user pointer and finds the image through the export state, which is why
// psdLayerProvider can pass null for it. Rows outside the image give null.
void* resultImageRowPointer(void*, int row, int readOnly)
{
    PanoramaBase* panorama = layerExportState().panorama;
    QMRenderer::StreamImage* image = panorama ? panorama->resultImage.get() : nullptr;
    if (!image || row < 0 || row >= image->height()) return nullptr;
    return QMRenderer::lockRowCallback(image, row, readOnly != 0);
}

void resultImageRowRelease(void*, int row)
{
    PanoramaBase* panorama = layerExportState().panorama;
    QMRenderer::StreamImage* image = panorama ? panorama->resultImage.get() : nullptr;
    // Uses the same bounds as the row getter, so a row that was refused there is not unlocked
    // here.
    if (image && row >= 0 && row < image->height()) QMRenderer::unlockRowCallback(image, row);
}

// Every row of a layered document's composite: the one blank row.
void* ioSaveBuffer(void* user, int, int)
{
    // The user pointer is the blank row itself, so every row number yields the same memory and
    // there is nothing to release afterwards.
    return user;
}
void ioSaveBufferDone(void*, int) {}

// Takes the place of a layer description once the index has reached the layer count. Clearing the
// callbacks and the user pointer keeps the previous layer's row access from lingering in the
// descriptor.
void endOfPass(LayerDescriptor* d)
{
    d->reserved40 = nullptr;
    d->rowGetter = nullptr;
    d->rowRelease = nullptr;
    d->user = nullptr;
    d->pixelType = 4;
}

void describeLayer(LayerDescriptor* d, int width, int height, IoRowPointerFn getter, IoRowDoneFn release,
                   void* user, int pixelType)
{
    // Must come before the assignments; it zeroes the fields that are not set below, whatever the
    // caller's descriptor held before.
    std::memset(d, 0, sizeof *d);
    d->name = "";
    d->width = width;
    d->height = height;
    d->rowGetter = getter;
    d->rowRelease = release;
    d->user = user;
    d->pixelType = pixelType;
}

void describeRenderedLayer(LayerDescriptor* d, int index)
{
    LayerExportState& state = layerExportState();
    // The rendered layer lands in the shared state.layer, which the next call overwrites; the
    // descriptor takes its own copies of the size, pixel type and row callbacks.
    state.panorama->renderLayer(index, &state.layer);
    const IORecord& l = state.layer;
    describeLayer(d, l.width, l.height, l.saveRowPointer, l.saveRowDone, l.saveRowUser, l.pixelFormat);
}

int firstImagePixelType(const PanoramaBase& panorama)
{
    if (panorama.images.empty() || !panorama.images.front()) return 4;
    const ImageEntry& entry = *panorama.images.front();
    // The loaded image wins over the working image, and an entry with neither gives 4, the same
    // value as a panorama without images.
    const PanoImage* image = entry.loadedImage ? entry.loadedImage.get() : entry.workingImage.get();
    return image ? image->pixelType() : 4;
}

PixelConverter* converterOf(const PanoramaBase& panorama)
{
    return panorama.colourContext ? &panorama.colourContext->converter : nullptr;
}

// The layer exports embed this profile and pass no transforms, so their pixels stay in the working
// colour space. Without a colour context the buffer stays empty.
IccProfileBuffer workingProfileBytes(const PanoramaBase& panorama)
{
    IccProfileBuffer bytes;
    if (panorama.colourContext) bytes.copyFrom(panorama.colourContext->documentProfiles.profileBytes);
    return bytes;
}

// Writes the layer that renderLayer has just put into state.layer, so the two calls must
// alternate.
bool writeTiffSeriesFile(PanoramaBase& panorama)
{
    LayerExportState& state = layerExportState();
    // Counted before anything can fail, so a file that cannot be written still uses up its number.
    // If the second of three layers fails, the third is still file 3, which keeps the names in
    // step with layerExportFiles.
    const int number = ++state.seriesCounter;
    if (!imageIoRegistry) return false;
    const std::u16string name =
        platform::fromUtf8(tiffSeriesFileName(platform::toUtf8(state.basePath), number));
    IccProfileBuffer icc = workingProfileBytes(panorama);
    const IORecord& layer = state.layer;
    IORecord record;
    initIORecordForWrite(record, nullptr, &icc, 0, name.c_str(), nullptr, nullptr, nullptr, nullptr, 72.0,
                         converterOf(panorama), &panorama.postProcessor);
    // All three formats are the layer's own, so the file is asked for in the type the layer was
    // rendered in.
    record.pixelFormat = record.requestedFormat = record.writePixelFormat = layer.pixelFormat;
    record.width = layer.width;
    record.height = layer.height;
    record.saveRowPointer = layer.saveRowPointer;
    record.saveRowDone = layer.saveRowDone;
    record.saveRowUser = layer.saveRowUser;
    record.seriesLayer = 1;
    if (layer.width > 0 && layer.height > 0 && layer.saveRowPointer &&
        sendToFormat(imageIoRegistry->tiffIndex, IoCommand::Save, record) != 0)
        return true;
    showCritical(shownText(notSavedText));
    return false;
}

} // namespace

bool photoSphereXmp = true;

// There is one state for the whole process, so only one layer export can run at a time; a second
// one would overwrite the first one's panorama and index.
LayerExportState& layerExportState()
{
    static LayerExportState state;
    return state;
}

namespace {
// Whether the rows of a save can be converted ahead of the plug-in on the main pool: a JPEG
// always takes 8-bit rows, and so does a TIFF asked for 8 bits; a float image gets them through
// the host's conversion (the plug-in's own fallback, without converter or post-processing, stays
// with the plug-in). Converting on the calling thread would leave the TIFF's compressors waiting
// on one core.
bool prepareRowsAhead(const SaveSource& source, int formatIndex, int writePixelFormat,
                      const ColourContext* colourContext, const PostProcessor* postProcessor)
{
    const bool eightBitRows =
        imageIoRegistry && formatIndex >= 0 &&
        (formatIndex == imageIoRegistry->jpegIndex ||
         (formatIndex == imageIoRegistry->tiffIndex && writePixelFormat == PixelType::Rgba8));
    // Half-float or float rows for a JPEG qualify once there is a colour context or a
    // post-processor; 8-bit rows do not, and for a TIFF they have a branch of their own in the
    // caller.
    return eightBitRows && (source.pixelType == PixelType::RgbaHalf || source.pixelType == PixelType::RgbaFloat) &&
           (colourContext || postProcessor) && PreparedSaveRows::usable(poolMain);
}

// Both kinds of image go through the same record; only their row access differs. `readable` is
// false for an image without pixels, which fails like a refused write. `concurrentRows`: the
// source's rows may be read by several threads at once.
bool saveSourceWithPlugin(SaveSource& source, bool readable, ExifInfo** metadata, double dpi,
                          const std::u16string& path, int formatIndex, const char* xmpPacket, int writePixelFormat,
                          int colorSpaceCode, ColourContext* colourContext, PostProcessor* postProcessor,
                          bool concurrentRows = false)
{
    patchExifBlock(metadata, dpi);
    // A BMP is written with code 0 whatever the caller asked for.
    if (imageIoRegistry && formatIndex == imageIoRegistry->bmpIndex) colorSpaceCode = 0;
    // Declared before the row objects below: locals are destroyed in reverse order, so the
    // transforms outlive the rows that use them.
    SaveColour colour(colorSpaceCode, colourContext);
    void* converter = colourContext ? &colourContext->converter : nullptr;
    // At most one of the two is filled. They live at function level because `rows` refers to them
    // until the plug-in has finished.
    std::optional<PreparedSaveRows> prepared;
    std::optional<TransformedSaveRows> transformed;
    SaveSource rows = source;
    // Local copies, so that the branches below can withhold the transforms from the plug-in while
    // `colour` still holds the handles to free. If they stayed set, rows already transformed would
    // be offered to the plug-in with a second transform.
    IccTransform transform8 = colour.transform8, transform16 = colour.transform16;
    if (readable && concurrentRows && prepareRowsAhead(source, formatIndex, writePixelFormat, colourContext, postProcessor)) {
        // The rows arrive converted and transformed: the plug-in only copies them.
        prepared.emplace(source, converter, postProcessor, colour.sharedTransform8(), poolMain);
        rows = prepared->source();
        transform8 = transform16 = nullptr;
    } else if (readable && concurrentRows && transform8 && source.pixelType == PixelType::Rgba8 && imageIoRegistry &&
               formatIndex == imageIoRegistry->tiffIndex && writePixelFormat == PixelType::Rgba8 &&
               PreparedSaveRows::usable(poolMain)) {
        // 8-bit rows (a result made for this file) take only the output transform, on the pool
        // ahead of the plug-in rather than row by row beside its encoder.
        transformed.emplace(source, colour.sharedTransform8(), poolMain);
        rows = transformed->source();
        transform8 = transform16 = nullptr;
    }
    IORecord record;
    initIORecordForWrite(record, &rows, &colour.bytes, colour.code, path.c_str(), packetOrNone(xmpPacket),
                         transform8, transform16, metadata, dpi, converter, postProcessor);
    record.writePixelFormat = writePixelFormat;
    if (readable && sendToFormat(formatIndex, IoCommand::Save, record) != 0) return true;
    showCritical(couldNotSaveText(path));
    return false;
}

// The render of a panorama hands its rows to the writer entry it is given; for a TIFF of 8-bit
// rows this entry runs the output transform of those rows on the pool ahead of the plug-in.
struct TransformingWriter
{
    IoEntryFn entry = nullptr;
    IccTransform shared8 = nullptr;
};
// A writer entry is a plain function with no user argument, so its data reaches it this way. The
// entry therefore has to be called on the thread that set the pointer.
thread_local TransformingWriter* transformingWriter = nullptr;

void writeTransformedRows(int command, IORecord* record, std::int64_t* result)
{
    const TransformingWriter& w = *transformingWriter;
    // Anything but a save of 8-bit rows with a transform still pending goes straight to the real
    // entry with the record untouched.
    if (command != IoCommand::Save || !w.shared8 || !record->transform8 || !record->saveRowPointer ||
        record->pixelFormat != PixelType::Rgba8 || !PreparedSaveRows::usable(poolMain)) {
        w.entry(command, record, result);
        return;
    }
    TransformedSaveRows rows(SaveSource{record->saveRowUser, record->width, record->height, PixelType::Rgba8,
                                        record->saveRowPointer, record->saveRowDone},
                             w.shared8, poolMain);
    const SaveSource prepared = rows.source();
    // The record belongs to the caller, while `rows` dies on return. The original callbacks are
    // put back after the call so that the record does not keep pointers into a destroyed object.
    IORecord own = *record;
    record->saveRowUser = prepared.user;
    record->saveRowPointer = prepared.rowPointer;
    record->saveRowDone = prepared.rowDone;
    // These rows arrive already transformed, so the plug-in must not be given the transform as
    // well.
    record->transform8 = nullptr;
    w.entry(command, record, result);
    record->saveRowUser = own.saveRowUser;
    record->saveRowPointer = own.saveRowPointer;
    record->saveRowDone = own.saveRowDone;
    record->transform8 = own.transform8;
}

void* streamRowPointer(void* image, int row, int readOnly)
{
    return QMRenderer::lockRowCallback(static_cast<QMRenderer::StreamImage*>(image), row, readOnly != 0);
}
void streamRowDone(void* image, int row)
{
    QMRenderer::unlockRowCallback(static_cast<QMRenderer::StreamImage*>(image), row);
}
} // namespace

// Leaves concurrentRows at its default of false, so the plug-in reads this image's rows directly
// and nothing is prepared on the pool.
bool saveImageWithPlugin(tbaseImageData& image, ExifInfo** metadata, double dpi, const std::u16string& path,
                         int formatIndex, const char* xmpPacket, int writePixelFormat, int colorSpaceCode,
                         ColourContext* colourContext, PostProcessor* postProcessor)
{
    SaveSource source{&image, image.width(), image.height(), image.pixelType(), imageRowPointer, imageRowDone};
    return saveSourceWithPlugin(source, image.hasMemory(), metadata, dpi, path, formatIndex, xmpPacket,
                                writePixelFormat, colorSpaceCode, colourContext, postProcessor);
}

// Stream rows are locked and unlocked one by one, and this overload declares them readable by
// several threads, which opens the way to preparing rows ahead. An image with no width or height
// counts as unreadable and fails with the message.
bool saveImageWithPlugin(QMRenderer::StreamImage& image, ExifInfo** metadata, double dpi,
                         const std::u16string& path, int formatIndex, const char* xmpPacket, int writePixelFormat,
                         int colorSpaceCode, ColourContext* colourContext, PostProcessor* postProcessor)
{
    SaveSource source{&image, image.width(), image.height(), image.pixelType(), streamRowPointer, streamRowDone};
    return saveSourceWithPlugin(source, image.width() > 0 && image.height() > 0, metadata, dpi, path, formatIndex,
                                xmpPacket, writePixelFormat, colorSpaceCode, colourContext, postProcessor, true);
}

bool savePanoramaWithPlugin(PanoramaBase& panorama, ExifInfo** metadata, double dpi, const char* xmpPacket,
                            const SaveImageSettings& settings,
                            std::function<void(QMRenderer::StreamImage*)> afterSave)
{
    patchExifBlock(metadata, dpi);
    int code = settings.colorSpaceCode;
    if (imageIoRegistry && settings.formatIndex == imageIoRegistry->bmpIndex) code = 0;
    SaveColour colour(code, panorama.colourContext.get());
    IORecord record;
    // The record starts without a source, because the rows only exist once renderAndSave produces
    // them.
    initIORecordForWrite(record, nullptr, &colour.bytes, colour.code, settings.path.c_str(),
                         packetOrNone(xmpPacket), colour.transform8, colour.transform16, metadata, dpi,
                         converterOf(panorama), &panorama.postProcessor);
    record.writePixelFormat = settings.pixelType;
    IoEntryFn entry =
        imageIoRegistry && settings.formatIndex >= 0 ? imageIoRegistry->entry(settings.formatIndex) : nullptr;
    // Without a plug-in entry nothing is rendered and afterSave is not called. Past this point
    // imageIoRegistry is known to be non-null, which the next test relies on.
    if (!entry) return false;
    std::int64_t result = 0;
    TransformingWriter writer{entry, nullptr};
    if (settings.formatIndex == imageIoRegistry->tiffIndex && settings.pixelType == PixelType::Rgba8 &&
        PreparedSaveRows::usable(poolMain)) {
        writer.shared8 = colour.sharedTransform8();
        transformingWriter = &writer;
        entry = writeTransformedRows;
    }
    panorama.renderAndSave(entry, &record, &result, std::move(afterSave), false);
    // The writer is a local of this function, so the pointer must not survive the call.
    transformingWriter = nullptr;
    return result != 0;
}

// The transform stays the caller's and is not released here. The file gets no metadata and no
// embedded profile, and its resolution is given as 72 dpi.
bool saveImageAsJpeg(tbaseImageData& image, const std::u16string& path, IccTransform transform8,
                     PixelConverter* pixelConverter, PostProcessor* postProcessor)
{
    SaveSource source{&image, image.width(), image.height(), image.pixelType(), imageRowPointer, imageRowDone};
    IORecord record;
    initIORecordForWrite(record, &source, nullptr, 0, path.c_str(), "", transform8, nullptr, nullptr, 72.0,
                         pixelConverter, postProcessor);
    const bool saved = imageIoRegistry && image.hasMemory() &&
                       sendToFormat(imageIoRegistry->jpegIndex, IoCommand::Save, record) != 0;
    if (!saved) showCritical(shownText(notSavedText));
    return saved;
}

// The layers come from layerExportState through psdLayerProvider, so that state must be filled
// before this is called; the composite supplies only the size and pixel type.
bool savePsdLayers(const LayerComposite& composite, const std::u16string& path, IccProfileBuffer* iccHolder,
                   PixelConverter* pixelConverter, PostProcessor* postProcessor)
{
    const int bytes = bytesPerPixel(composite.pixelType);
    // One zeroed row stands for the entire composite: 4000 pixels of 4 bytes take 16000 bytes,
    // however tall the document is. The lower limits of 1 keep the buffer from being empty when
    // the size is 0.
    std::vector<std::uint8_t> blankRow(std::size_t(std::max(composite.width, 1)) * std::size_t(std::max(bytes, 1)));
    IORecord record;
    initIORecordForWrite(record, nullptr, iccHolder, 0, path.c_str(), "", nullptr, nullptr, nullptr, 72.0,
                         pixelConverter, postProcessor);
    record.pixelFormat = record.requestedFormat = composite.pixelType;
    record.width = composite.width;
    record.height = composite.height;
    record.saveRowPointer = ioSaveBuffer;
    record.saveRowDone = ioSaveBufferDone;
    record.saveRowUser = blankRow.data();
    record.layered = 1;
    // Pixels of 8 bytes or more, float ones included, are written as 16-bit; smaller ones as
    // 8-bit.
    record.writePixelFormat = bytes >= 8 ? IoPixelType::Rgba16 : IoPixelType::Rgba8;
    record.layerProvider = psdLayerProvider;
    const bool saved = imageIoRegistry && composite.width > 0 && composite.height > 0 &&
                       sendToFormat(imageIoRegistry->photoshopIndex, IoCommand::Save, record) != 0;
    if (!saved) showCritical(shownText(notSavedText));
    return saved;
}

// Called once per layer and once more to close each pass. With two layers, the first two calls
// describe layers 0 and 1, and the third ends the pass, puts the index back to 0 and raises the
// pass number.
void psdLayerProvider(LayerDescriptor* d)
{
    LayerExportState& state = layerExportState();
    if (state.nextIndex >= state.layerCount || !state.panorama) {
        endOfPass(d);
        state.nextIndex = 0;
        // When the pass number reaches 3 the layers are no longer needed, so the output is ended
        // here; `finished` tells exportPsdLayers not to end it again.
        if (++state.pass == 3 && state.panorama) {
            state.panorama->endLayerOutput();
            state.finished = true;
        }
        return;
    }
    if (state.pass == 1 || state.pass == 2) {
        describeRenderedLayer(d, state.nextIndex);
    } else {
        // Outside passes 1 and 2 no layer is rendered: the descriptor gets the common layer size
        // and the result image's rows.
        const QMRenderer::StreamImage* result = state.panorama->resultImage.get();
        describeLayer(d, state.layerWidth, state.layerHeight, resultImageRowPointer, resultImageRowRelease, nullptr,
                      result ? result->pixelType() : 4);
    }
    ++state.nextIndex;
}

// Works in a single pass and leaves the layer output open; exportMultiPageTiff ends it after the
// save.
void tiffPageProvider(LayerDescriptor* d)
{
    LayerExportState& state = layerExportState();
    if (state.nextIndex >= state.layerCount || !state.panorama) {
        endOfPass(d);
        state.nextIndex = 0;
        return;
    }
    describeRenderedLayer(d, state.nextIndex);
    ++state.nextIndex;
}

bool exportPsdLayers(PanoramaBase& panorama, const std::u16string& path)
{
    ExportProgress progress;
    LayerExportState& state = layerExportState();
    state = LayerExportState{};
    state.panorama = &panorama;
    IORecord composite{};
    panorama.beginLayerOutput(&composite, &state.layerWidth, &state.layerHeight,
                              layerPixelType(firstImagePixelType(panorama)), true);
    state.layerCount = int(panorama.images.size());
    IccProfileBuffer icc = workingProfileBytes(panorama);
    const LayerComposite document{composite.width, composite.height, composite.pixelFormat};
    const bool saved = savePsdLayers(document, path, &icc, converterOf(panorama), &panorama.postProcessor);
    // If the write stopped before the provider's last pass, the output is still open and is ended
    // here, so it is closed once on either path.
    if (!state.finished) panorama.endLayerOutput();
    // Drops the raw pointer to the panorama, which the static state must not keep after the
    // export.
    state = LayerExportState{};
    return saved;
}

bool exportTiffSeries(PanoramaBase& panorama, const std::u16string& basePath)
{
    ExportProgress progress;
    LayerExportState& state = layerExportState();
    state = LayerExportState{};
    state.panorama = &panorama;
    state.basePath = basePath;
    int written = 0;
    const int count = int(panorama.images.size());
    // At a lower stage no layer is rendered, `written` stays 0 and the export returns false.
    if (panorama.state && panorama.state->stage > 11) {
        panorama.beginLayerOutput(nullptr, nullptr, nullptr, layerPixelType(firstImagePixelType(panorama)), false);
        for (int i = 0; i < count; ++i) {
            state.layer = IORecord{};
            panorama.renderLayer(i, &state.layer);
            // A failed file does not stop the series; the remaining layers are still written and
            // only the final count shows the failure.
            if (writeTiffSeriesFile(panorama)) ++written;
            if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(double(i + 1) / count);
        }
        panorama.endLayerOutput();
    }
    state = LayerExportState{};
    // Nothing written, or a file that failed, is not a finished series.
    return count > 0 && written == count;
}

// Kind 1 is the numbered series: three images give the names numbered 1 to 3, built by the same
// function writeTiffSeriesFile uses, so both have to change together. The other kinds write just
// the given path.
std::vector<std::u16string> layerExportFiles(const PanoramaBase& panorama, int kind, const std::u16string& path)
{
    if (kind != 1) return {path};
    std::vector<std::u16string> files;
    for (std::size_t i = 1; i <= panorama.images.size(); ++i)
        files.push_back(platform::fromUtf8(tiffSeriesFileName(platform::toUtf8(path), int(i))));
    return files;
}

bool exportMultiPageTiff(PanoramaBase& panorama, const std::u16string& path)
{
    ExportProgress progress;
    LayerExportState& state = layerExportState();
    state = LayerExportState{};
    state.panorama = &panorama;
    const int pixelType = layerPixelType(firstImagePixelType(panorama));
    int width = 0, height = 0;
    panorama.beginLayerOutput(nullptr, &width, &height, firstImagePixelType(panorama), true);
    state.layerCount = int(panorama.images.size());
    IccProfileBuffer icc = workingProfileBytes(panorama);
    IORecord record;
    initIORecordForWrite(record, nullptr, &icc, 0, path.c_str(), "", nullptr, nullptr, nullptr, 72.0,
                         converterOf(panorama), &panorama.postProcessor);
    record.pixelFormat = record.requestedFormat = record.writePixelFormat = pixelType;
    record.width = width;
    record.height = height;
    record.layerProvider = tiffPageProvider;
    // A panorama without images is reported as a failed save and the plug-in is not called.
    const bool saved = imageIoRegistry && state.layerCount > 0 &&
                       sendToFormat(imageIoRegistry->tiffIndex, IoCommand::SaveMultiPage, record) != 0;
    if (!saved) showCritical(shownText(notSavedText));
    // Runs whether or not the save succeeded, since tiffPageProvider never ends the output itself.
    panorama.endLayerOutput();
    state = LayerExportState{};
    return saved;
}

void describeLayerRecord(IORecord& record, int width, int height, int pixelType, QMRenderer::StreamImage* layer,
                         IoRowPointerFn rowPointer)
{
    record.pixelFormat = record.requestedFormat = pixelType;
    record.width = width;
    record.height = height;
    record.saveRowUser = layer;
    record.saveRowPointer = rowPointer;
    // Releasing a row does nothing, so rowPointer has to supply rows that hold no lock, such as
    // those convertLayerRow leaves in a buffer.
    record.saveRowDone = [](void*, int) {};
}

// Converts one row of the layer into the caller's buffer, which must hold width pixels of
// outputType, and returns that buffer. The result lasts only until the buffer is used for another
// row.
void* convertLayerRow(QMRenderer::StreamImage& layer, int y, int worker, std::uint8_t* buffer, int width,
                      int outputType, bool invertAlpha, const PostProcessor* postProcessor,
                      const PixelConverter* converter)
{
    {
        // The inner block releases the pinned row as soon as it is converted; the alpha step below
        // works on the buffer alone.
        QMRenderer::RowPin pin(layer, y, true, worker);
        // Post-processing applies only when float pixels become integer ones; other conversions go
        // through the given converter, or the default one if it is null.
        if (postProcessor && isFloatPixelType(layer.pixelType()) && !isFloatPixelType(outputType))
            postProcessor->convertRow(pin.data(), layer.pixelType(), buffer, outputType, 0, width, false);
        else
            (converter ? *converter : defaultPixelConverter)
                .convertRow(pin.data(), layer.pixelType(), buffer, outputType, 0, width, false);
    }
    if (!invertAlpha) return buffer;
    const int bytes = bytesPerPixel(outputType);
    for (int x = 0; x < width; ++x) {
        std::uint8_t* p = buffer + std::size_t(x) * std::size_t(bytes);
        if (bytes == 4) {
            // Flipping the bits equals subtracting from the maximum: 255 becomes 0 and 200 becomes
            // 55. The 16-bit case works alike with 65535, and float alpha is subtracted from 1, so
            // 0.25 becomes 0.75.
            p[3] = std::uint8_t(~p[3]);
        } else if (bytes == 8 && !isFloatPixelType(outputType)) {
            auto* w = reinterpret_cast<std::uint16_t*>(p);
            w[3] = std::uint16_t(~w[3]);
        } else if (outputType == PixelType::RgbaFloat) {
            auto* f = reinterpret_cast<float*>(p);
            f[3] = 1.0f - f[3];
        }
    }
    return buffer;
}

// Takes the size from the result image, or 0 by 0 without one, and keeps borrowed pointers to the
// post-processor and converter, which must outlive the output.
void LayerOutputCommon::begin(const QMRenderer::StreamImage* result, int* widthOut, int* heightOut, int type,
                              bool invert, const PostProcessor* processing, const ColourContext* colour)
{
    width = result ? result->width() : 0;
    height = result ? result->height() : 0;
    if (widthOut) *widthOut = width;
    if (heightOut) *heightOut = height;
    outputType = type;
    invertAlpha = invert;
    postProcessor = processing;
    converter = colour ? &colour->converter : nullptr;
    // Room for one output row, zeroed on each begin: 6000 pixels of 8 bytes need 48000 bytes. The
    // limits of 1 keep the buffer non-empty when there is no result image.
    rowBuffer.assign(std::size_t(std::max(width, 1)) * std::size_t(std::max(bytesPerPixel(type), 1)), 0);
}

} // namespace norv
