/*
 * Gives image plug-ins their way back into the program: record builders that fill an IORecord, and
 * the C-style callbacks the record points to. Both builders zero the record, let fillCommon set
 * what loads and saves share, then add their own fields. During a command the plug-in calls back
 * with the untyped user pointer stored beside the callback, and that pointer must be of exactly
 * the type the callback casts to. Load progress flows from ioProgressIncrement through
 * addGlobalProgress, which updates a total shared by all threads, to the pool's relay or the
 * progress window.
 */
#include "engine/io/ImageIoHost.h"

#include "engine/host/Folders.h"
#include "engine/host/HostCallbacks.h"

#include "engine/image/HostMemory.h"
#include "engine/image/IccProfileBuffer.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/ExifInfo.h"
#include "engine/parallel/ThreadPool.h"

#include <cstring>
#include <exception>
#include <vector>

namespace norv {

RawDevelopSettings rawDevelopDefaults;
// Records take a raw pointer to this text, so assigning a new name while a record is in use can
// leave that record with a dangling pointer.
std::string ioProgramName = "Quillmere 4";
std::atomic<float> globalProgressExpected{0.0f};
std::atomic<float> globalProgressDone{0.0f};

namespace {

// Fraction last reported on this thread. Loads may run on several threads at once, and a shared
// value would mix their steps.
thread_local float lastIoProgress = 0.0f;

void showProgress(int value, int maximum)
{
    // A maximum of 0 or less is dropped here, which also prevents the division by zero below.
    if (maximum > 0 && onProgressThread() && hostCallbacks->progressFraction)
        hostCallbacks->progressFraction(double(value) / maximum);
}

void idle() {}
int afterIdentifyAccepts(int)
{
    return 1;
}

// Stand for absent text, so that the record's folder and XMP fields point to a terminated string
// instead of null. Being static, they outlive any record.
const char16_t emptyWide[1] = {0};
const char emptyText[1] = {0};

} // namespace

LoadTarget loadTargetOf(tbaseImageData& image)
{
    // The target keeps the image's address, not a copy, so the image must outlive the load and
    // keep its size while rows are fetched.
    return {&image, image.width(), image.height(), image.pixelType()};
}

void* imageRowPointer(void* image, int row, int)
{
    auto* img = static_cast<tbaseImageData*>(image);
    // The row number comes from the plug-in, so it is checked on each call. An image without pixel
    // memory also yields null.
    if (!img || row < 0 || row >= img->height() || !img->hasMemory()) return nullptr;
    return img->rowPointer(row);
}

void imageRowDone(void*, int) {}

void* thumbnailRowPointer(void* buffer, int row, int)
{
    if (!buffer || row < 0 || row >= 100) return nullptr;
    // Row 99, the last one, starts at byte 39600 of the 40000. The row is widened before the
    // multiplication.
    return static_cast<std::uint8_t*>(buffer) + std::size_t(row) * 400;
}

void addGlobalProgress(float increment)
{
    float done = globalProgressDone.load();
    // Several loads may add at once. A failed exchange reloads done with the current total and the
    // loop tries again, so no increment is lost.
    while (!globalProgressDone.compare_exchange_weak(done, done + increment)) {
    }
    // After the exchange, done still holds the total before this call's share. Adding it here
    // reports the sum this call produced, even if another thread has already moved the total on.
    done += increment;
    // Both numbers are scaled to hundredths to pass them on as integers: 2 expected units with 0.5
    // done become 50 of 200, a quarter. An expected count of 0 skips the relay and is then ignored
    // by showProgress.
    const int expected = int(globalProgressExpected.load() * 100);
    const int value = int(done * 100);
    if (expected > 0 && poolMain.hasProgressFunction() && poolMain.relayProgress(value, expected)) return;
    showProgress(value, expected);
}

void ioSaveProgress(int done, int total)
{
    showProgress(done, total);
}

void ioProgressIncrement(int done, int total)
{
    // Turns a plug-in's running position into increments. Reports of 25, 50 and 100 out of 100 add
    // 0.25, 0.25 and 0.5, so one full load counts as one unit. If the next load on this thread
    // starts with 10 of 100, 0.1 is below 1.0 and is added whole.
    const float f = total > 0 ? float(done) / float(total) : 0.0f;
    // A fraction below the last one starts a new pass of the same load.
    addGlobalProgress(f < lastIoProgress ? f : f - lastIoProgress);
    lastIoProgress = f;
}

int ioAddMetadataTag(void* holder, int tag, const char* name, const char* text, const std::int32_t* values)
{
    if (!holder) return 0;
    // Exceptions are caught here because the caller is plug-in code, and the callbacks must not
    // throw across that boundary.
    try {
        static_cast<ExifInfo*>(holder)->setTag(tag, name, text, values);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int ioGetMetadataTag(void* holder, int tag, char* out, int outSize, std::int32_t* values)
{
    if (!holder || !out || outSize <= 0) return 0;
    // Tag 305 is answered from the program's own name, whatever the holder stores, and leaves
    // values untouched.
    if (tag == 305) {
        const std::size_t n = std::strlen(ioSoftwareName);
        // The terminator needs room as well: the 15 characters of "Quillmere 4.0.2" fit in 16
        // bytes but not in 15. Text that is too long is refused, not cut short.
        if (n >= std::size_t(outSize)) return 0;
        std::memcpy(out, ioSoftwareName, n + 1);
        return 1;
    }
    const ExifTag* t = static_cast<ExifInfo*>(holder)->findTag(tag);
    if (!t || t->text.size() >= std::size_t(outSize)) return 0;
    std::memcpy(out, t->text.c_str(), t->text.size() + 1);
    // Copies the tag's whole values member, so a caller that passes values must provide at least
    // that many bytes.
    if (values) std::memcpy(values, t->values, sizeof t->values);
    return 1;
}

int ioMetadataTagCount(void* holder)
{
    return holder ? int(static_cast<ExifInfo*>(holder)->tagList().size()) : 0;
}

int ioSetIccProfile(void* holder, const void* bytes, std::uint32_t length, IORecord*)
{
    if (!holder) return 0;
    auto* icc = static_cast<IccProfileBuffer*>(holder);
    try {
        // assign takes an int length, hence the upper limit. Null, empty or oversized input
        // empties the holder instead of leaving an earlier profile in it.
        if (bytes && length > 0 && length <= 0x7FFFFFFF)
            icc->assign(bytes, int(length));
        else
            icc->clear();
    } catch (const std::exception&) {
        icc->clear();
    }
    return 0;
}

int ioAppendIccProfile(void* holder, const void* bytes, std::uint32_t length)
{
    if (!holder || !bytes || length == 0) return 0;
    auto* icc = static_cast<IccProfileBuffer*>(holder);
    // Added in 64 bits so that the sum cannot wrap: 0x7FFFFFF0 bytes plus 0x20 gives 0x80000010,
    // which is over the limit and leaves the profile unchanged.
    const std::uint64_t total = std::uint64_t(icc->size()) + length;
    if (total > 0x7FFFFFFF) return 0;
    try {
        // The old and new bytes are joined in a separate buffer, since the old ones are read from
        // the holder that assign then replaces. If this allocation fails, the holder still has its
        // former profile.
        std::vector<std::uint8_t> joined(static_cast<std::size_t>(total));
        if (icc->size() > 0) std::memcpy(joined.data(), icc->data(), std::size_t(icc->size()));
        std::memcpy(joined.data() + icc->size(), bytes, length);
        icc->assign(joined.data(), int(total));
    } catch (const std::exception&) {
        return 0;
    }
    return 0;
}

void* ioHolderData(void* holder)
{
    // The holder is read as an IccProfileBuffer, so this callback and ioHolderSize fit iccUser and
    // not metadataUser. The cast only removes const to suit the callback's return type.
    return holder ? const_cast<std::uint8_t*>(static_cast<IccProfileBuffer*>(holder)->data()) : nullptr;
}

std::uint32_t ioHolderSize(void* holder)
{
    return holder ? std::uint32_t(static_cast<IccProfileBuffer*>(holder)->size()) : 0;
}

void ioNoLayer(LayerDescriptor* descriptor)
{
    if (!descriptor) return;
    descriptor->reserved40 = nullptr;
    descriptor->rowGetter = nullptr;
    descriptor->rowRelease = nullptr;
}

namespace {

// Expects a record that is already zeroed, as it does not set every field. The record borrows what
// it is given: the holders, the folder text and the program name must stay alive and unchanged
// while a plug-in uses it.
void fillCommon(IORecord& r, IccProfileBuffer* icc, ExifInfo* metadata, void* pixelConverter)
{
    const IoColourCallbacks& colour = ioColourCallbacks();
    r.detailLevel = 3;
    r.idleCallback = idle;
    r.userDataFolder = userDataFolder.empty() ? emptyWide : userDataFolder.c_str();
    r.alloc = hostAlloc;
    r.reallocDiscard = hostReallocDiscard;
    r.free = hostFree;
    r.rawBrightness = rawDevelopDefaults.brightness;
    r.rawCameraWhiteBalance = rawDevelopDefaults.cameraWhiteBalance;
    r.rawAutoWhiteBalance = rawDevelopDefaults.autoWhiteBalance;
    r.rawOutputColorSpace = rawDevelopDefaults.outputColorSpace;
    r.rawNoAutoBright = rawDevelopDefaults.noAutoBright;
    r.rawHighlightMode = rawDevelopDefaults.highlightMode;
    r.metadataWanted = 1;
    r.metadataUser = metadata;
    r.exifBlock = metadata ? metadata->rawBlockAddress() : nullptr;
    r.addMetadataTag = ioAddMetadataTag;
    // Without a metadata holder the two reading callbacks are null. The adding callback stays set,
    // because it checks for a null holder itself.
    r.getMetadataTag = metadata ? ioGetMetadataTag : nullptr;
    r.metadataTagCount = metadata ? ioMetadataTagCount : nullptr;
    r.iccWanted = icc ? 1 : 0;
    r.iccUser = icc;
    r.setIcc = icc ? ioSetIccProfile : nullptr;
    r.setStandardIcc = icc ? colour.setStandardIcc : nullptr;
    r.appendIcc = icc ? ioAppendIccProfile : nullptr;
    r.iccData = ioHolderData;
    r.iccSize = ioHolderSize;
    r.setDefaultIcc = colour.setDefaultIcc;
    r.releaseCms = colour.releaseCms;
    r.createTransform = colour.createTransform;
    r.applyTransform = colour.applyTransform;
    r.pixelConverter = pixelConverter;
    r.convertPixels = colour.convertPixels;
    r.pixel8ToHalf = colour.pixel8ToHalf;
    r.standardProfile = colour.standardProfile;
    r.profileBytes = colour.profileBytes;
    r.programName = ioProgramName.c_str();
    r.writePixelFormat = IoPixelType::Rgba8;
}

} // namespace

void initIORecordForRead(IORecord& r, const char16_t* fileName, IoRowPointerFn rowPointer,
                         IoRowDoneFn rowDone, const LoadTarget* target, IccProfileBuffer* icc,
                         void* parentWindow, ExifInfo* metadata, bool infoOnly, int rawEngine,
                         bool auxiliaryLoad, void* pixelConverter)
{
    // Must come first: it clears leftovers of an earlier attempt with the same record, and fields
    // not set below rely on being zero.
    std::memset(&r, 0, sizeof r);
    if (icc) icc->clear();
    fillCommon(r, icc, metadata, pixelConverter);
    r.fileName = fileName;
    // For an info-only load the sizes, format and row user stay zero even if a target is given.
    if (target && !infoOnly) {
        r.requestedFormat = target->pixelType;
        r.width = r.maxWidth = target->width;
        r.height = r.maxHeight = target->height;
        r.loadRowUser = target->user;
    }
    r.progress = infoOnly ? nullptr : ioProgressIncrement;
    r.infoOnly = infoOnly ? 1 : 0;
    r.loadRowPointer = rowPointer;
    r.loadRowDone = rowDone;
    r.parentWindow = parentWindow;
    r.colorSpaceIndex = 5;
    r.rawEngine = rawEngine;
    r.auxiliaryLoad = auxiliaryLoad ? 1 : 0;
}

void initIORecordForWrite(IORecord& r, const SaveSource* source, IccProfileBuffer* icc, int colorSpaceCode,
                          const char16_t* fileName, const char* xmpPacket, void* transform8,
                          void* transform16, ExifInfo** metadata, double dpi, void* pixelConverter,
                          void* postProcessor)
{
    std::memset(&r, 0, sizeof r);
    // Metadata arrives as a pointer to the holder pointer, and either level may be null. It is
    // read once here, so a later change of the caller's pointer does not reach the record.
    ExifInfo* holder = metadata ? *metadata : nullptr;
    fillCommon(r, icc, holder, pixelConverter);
    r.fileName = fileName;
    if (source) {
        r.pixelFormat = r.requestedFormat = source->pixelType;
        r.width = source->width;
        r.height = source->height;
        // Resolution is stored as 16.16 fixed point: 300 dpi becomes 19660800. Zero, negative, NaN
        // or values from about 32768 dpi up do not fit and fall back to 0x480000, which is 72 *
        // 65536.
        const double fixed = dpi * 65536.0;
        r.resolutionX = r.resolutionY = fixed > 0 && fixed < 2147483647.0 ? std::int32_t(fixed) : 0x480000;
        r.saveRowPointer = source->rowPointer;
        r.saveRowDone = source->rowDone;
        r.saveRowUser = source->user;
    } else {
        r.resolutionX = r.resolutionY = 0x480000;
    }
    r.progress = ioSaveProgress;
    r.afterIdentify = afterIdentifyAccepts;
    r.extraProvider = ioNoLayer;
    r.layerProvider = ioNoLayer;
    r.infoOnly = 1;
    r.xmpPacket = xmpPacket ? xmpPacket : emptyText;
    r.postProcessor = postProcessor;
    r.transform8 = transform8;
    r.transform16 = transform16;
    r.applyTransformRow = ioColourCallbacks().applyTransformRow;
    r.colorSpaceIndex = colorSpaceCode;
}

} // namespace norv
