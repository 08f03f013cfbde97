/*
 * Turns image plug-in files into a numbered list of formats and sends them commands to describe,
 * load and read files. Binding comes first: bindAll registers each file's entries, then looks up
 * the well-known formats by name. After that, requests go through send, which calls the entry
 * stored for an index with an IORecord. A load tries the format suggested by the file's suffix,
 * then the others, and copies the successful record into the caller's result. The format map and
 * its count are shared by all these steps and are filled while binding; loadMutex guards just the
 * loads that are not reentrant.
 */
#include "engine/io/ImageIoRegistry.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/PathUtilities.h"
#include "platform/module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace norv {

ImageIoRegistry* imageIoRegistry = nullptr;

namespace {

constexpr int nameCompareLength = 50;
constexpr int xmpBufferBytes = 16384;

// Judges a reply by its low 32 bits alone, so 0x100000000 counts as failure because its low half
// is 0. send also returns 0 for an unknown index, which therefore reads as failure here.
bool succeeded(std::int64_t result)
{
    const std::int32_t low = std::int32_t(result & 0xFFFFFFFF);
    return low != 0 && low != std::int32_t(ioResultFailed);
}

char lowerLatin1(char c)
{
    // The unsigned cast matters where char is signed, as the accented range would be negative. In
    // Latin-1, 0xC4 becomes 0xE4, while 0xD7 is the multiplication sign and has no lower case.
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) return char(u + 0x20);
    return c;
}

// A query record: no file, no image, no holders, info only, engine 0.
void initQuery(IORecord& r, int rawEngine = 0)
{
    initIORecordForRead(r, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true, rawEngine,
                        false, nullptr);
}

struct RequiredFormat
{
    const char* name;
    // A pointer to member, so that one loop can fill a different index field for each row of the
    // table.
    int ImageIoRegistry::*index;
};

} // namespace

ImageIoRegistry::ImageIoRegistry(const std::string& ioFolder)
{
    // The order fixes the indices: formats of common.pio come before those of rawmill.pio and win
    // wherever a search takes the first match.
    bindAll({ioFolder + "common.pio", ioFolder + "rawmill.pio"});
}

ImageIoRegistry::ImageIoRegistry(const std::vector<std::string>& pluginFiles)
{
    bindAll(pluginFiles);
}

void ImageIoRegistry::bindAll(const std::vector<std::string>& files)
{
    ioProgramName = "Quillmere 4";
    // Must be set before the files are registered, since each readable format appends its own
    // filter to this text.
    openFilterText = u"Alle Dateien (*.*)|*.*";
    saveFilterText.clear();
    // The running count is the start index for the next file. A file that adds nothing leaves it
    // unchanged, so indices stay without gaps from 0 to count - 1.
    for (const std::string& file : files) count += registerPluginFile(count, file);
    findWellKnownFormats();
}

// Does not change count itself; the caller has to add the returned number, as bindAll does.
// Formats already stored at the same indices would be replaced.
int ImageIoRegistry::registerPluginFile(int startIndex, const std::string& path)
{
    // A file that is not there contributes nothing; a plug-in that is there but unusable is named.
    std::error_code ec;
    // The overload with an error code is used so that an unreadable path counts as absent instead
    // of throwing.
    if (!std::filesystem::exists(path, ec)) return 0;
    std::string error;
    void* module = platform::loadModule(path, &error);
    if (!module) {
        logPrintfAlways("image plug-in %s skipped: %s", path.c_str(), error.c_str());
        return 0;
    }
    std::string name = "IOEntry";
    if (!platform::moduleSymbol(module, name.c_str())) {
        // The decorated form of the same name in 32-bit Windows stdcall: 12 is the size of the
        // three 4-byte arguments.
        name = "_IOEntry@12";
        if (!platform::moduleSymbol(module, name.c_str())) {
            logPrintfAlways("image plug-in %s skipped: it exports no symbol IOEntry", path.c_str());
            return 0;
        }
    }
    using ErrorTextFn = const char* (*)();
    // Optional export, shared by every format of this module. When it is missing the pointer is
    // null, and lastError then returns an empty text.
    const auto errorText = reinterpret_cast<ErrorTextFn>(platform::moduleSymbol(module, "commonPluginLastError"));
    int bound = 0;
    // Takes the entries in number order and stops at the first name the module lacks, so an entry
    // after a gap in the numbering is not found.
    for (int k = 0;; ++k) {
        auto entryFn = reinterpret_cast<IoEntryFn>(platform::moduleSymbol(module, name.c_str()));
        if (!entryFn) break;
        auto format = std::make_unique<ImageIoFormat>();
        format->entry = entryFn;
        format->lastError = errorText;
        IORecord record;
        initIORecordForWrite(record, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 72.0,
                             nullptr, nullptr);
        std::int64_t result = 0;
        entryFn(IoCommand::Init, &record, &result);
        // Cleared so that an entry that does not answer the filter command leaves a null text, not
        // the result of Init read as a pointer.
        result = 0;
        entryFn(IoCommand::Filter, nullptr, &result);
        // Text replies travel as an address inside the 64-bit result. The text is copied into the
        // format at once, so nothing depends on how long the plug-in keeps it.
        const char* filter = reinterpret_cast<const char*>(result);
        format->filter = filter ? filter : "";
        // High-dynamic-range formats of the general plug-in are not offered.
        const bool dropped = format->filter.find("OpenEXR") != std::string::npos ||
                             format->filter.find("Radiance HDR") != std::string::npos;
        // A dropped entry has been initialised but takes neither an index nor a dialog position.
        // If the second of three entries is dropped, the first and third get startIndex and
        // startIndex + 1.
        if (!dropped) {
            entryFn(IoCommand::Capabilities, &record, &result);
            if (record.readable) {
                // Positions for opening start at 2, because place 1 is the "Alle Dateien" entry
                // set in bindAll. Formats that cannot be read keep 0.
                format->openFilterIndex = nextOpenPosition++;
                openFilterText += u"|" + utf8ToWide(format->filter);
            }
            format->saveIndex = record.writable ? nextSavePosition++ : -1;
            formats[startIndex + bound] = std::move(format);
            ++bound;
        }
        // The first pass has k = 0 and prepares "IOEntry2", the second prepares "IOEntry3".
        name = "IOEntry" + std::to_string(k + 2);
    }
    return bound;
}

void ImageIoRegistry::findWellKnownFormats()
{
    const RequiredFormat required[] = {
        {"Tagged Image File Format (TIFF)", &ImageIoRegistry::tiffIndex},
        {"BigTIFF", &ImageIoRegistry::bigTiffIndex},
        {"Portable Network Graphics (PNG)", &ImageIoRegistry::pngIndex},
        {"Adobe Photoshop", &ImageIoRegistry::photoshopIndex},
        {"JPEG Image", &ImageIoRegistry::jpegIndex},
        {"Windows Bitmap", &ImageIoRegistry::bmpIndex},
        {"RAW Camera File", &ImageIoRegistry::rawIndex},
    };
    // Names are fetched once up front, as every formatName call sends a command to the plug-in.
    std::vector<std::string> names(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) names[std::size_t(i)] = formatName(i);
    const auto find = [&](const char* wanted) {
        for (int i = 0; i < count; ++i)
            if (std::strncmp(names[std::size_t(i)].c_str(), wanted, nameCompareLength) == 0) return i;
        return -1;
    };
    missing.clear();
    for (const RequiredFormat& r : required) {
        this->*r.index = find(r.name);
        if (this->*r.index < 0) missing.push_back(r.name);
    }
    // Looked up outside the table, so its absence is not recorded in missing and does not stop the
    // program at start-up.
    psbIndex = find("Photoshop Large Document");
    hdrReservedIndex[0] = hdrReservedIndex[1] = -1;
}

const ImageIoFormat* ImageIoRegistry::format(int index) const
{
    const auto it = formats.find(index);
    // The registry keeps ownership. Formats are held by unique_ptr, so a returned pointer stays
    // valid when more formats are added, but not when its own index is replaced.
    return it == formats.end() ? nullptr : it->second.get();
}

IoEntryFn ImageIoRegistry::entry(int index) const
{
    const ImageIoFormat* f = format(index);
    return f ? f->entry : nullptr;
}

std::string ImageIoRegistry::lastError(int index) const
{
    const ImageIoFormat* f = format(index);
    const char* text = f && f->lastError ? f->lastError() : nullptr;
    return text ? std::string(text) : std::string();
}

std::int64_t ImageIoRegistry::send(int index, int command, IORecord* record) const
{
    const IoEntryFn fn = entry(index);
    if (!fn) return 0;
    // Starts at 0, so an entry that leaves the result alone reads as failure, "no" or a null text,
    // depending on the command.
    std::int64_t result = 0;
    fn(command, record, &result);
    return result;
}

std::string ImageIoRegistry::formatName(int index) const
{
    IORecord query;
    initQuery(query);
    const char* name = reinterpret_cast<const char*>(send(index, IoCommand::Name, &query));
    return name ? name : "";
}

std::string ImageIoRegistry::formatFilter(int index) const
{
    const char* filter = reinterpret_cast<const char*>(send(index, IoCommand::Filter, nullptr));
    return filter ? filter : "";
}

bool ImageIoRegistry::canRead(int index) const
{
    // Asks the plug-in on each call instead of using a stored flag. The zeroed query makes a
    // format that gives no answer count as unreadable.
    if (!entry(index)) return false;
    IORecord query;
    initQuery(query);
    send(index, IoCommand::Capabilities, &query);
    return query.readable != 0;
}

bool ImageIoRegistry::queryFormatCapabilities(int index, std::uint8_t block[ioCapabilitySize]) const
{
    if (!entry(index)) return false;
    IORecord query;
    initQuery(query);
    send(index, IoCommand::Capabilities, &query);
    // The capability fields are copied as one run of bytes from their fixed place in the record.
    // The block must have room for ioCapabilitySize bytes and is left untouched when the index is
    // unknown.
    std::memcpy(block, reinterpret_cast<const std::uint8_t*>(&query) + ioCapabilityOffset, ioCapabilitySize);
    return true;
}

bool ImageIoRegistry::pluginFormatHasOptions(int index) const
{
    if (index < 0 || index >= count) return false;
    IORecord query;
    initQuery(query);
    return send(index, IoCommand::HasOptions, &query) != 0;
}

bool ImageIoRegistry::showPluginFormatOptions(int index, void* parentWindow) const
{
    if (index < 0) return false;
    IORecord query;
    initQuery(query);
    // Set after initQuery, which zeroes the record and would wipe the window out.
    query.parentWindow = parentWindow;
    return send(index, IoCommand::ShowOptions, &query) != 0;
}

int ImageIoRegistry::findReaderBySuffix(const std::u16string& path) const
{
    const std::string suffix = lowerCaseSuffixLatin1(path);
    if (suffix.empty()) return -1;
    for (int i = 0; i < count; ++i) {
        if (!canRead(i)) continue;
        // format(i) cannot be null here, because canRead has already found an entry at this index.
        const std::string& filter = format(i)->filter;
        const std::size_t bar = filter.find('|');
        if (bar == std::string::npos) continue;
        // Starts at the bar, so dots in the description before it are passed over. For "photo.PNG"
        // the suffix is "png"; a filter ending in "|*.png" has its dot after the bar, and the
        // three characters behind it match. The pattern side is lowered too, so "*.PNG" would
        // match as well.
        for (std::size_t at = filter.find('.', bar); at != std::string::npos; at = filter.find('.', at + 1)) {
            std::string candidate = filter.substr(at + 1, suffix.size());
            for (char& c : candidate) c = lowerLatin1(c);
            if (candidate == suffix) return i;
        }
    }
    return -1;
}

int ImageIoRegistry::writerForFileName(const std::u16string& path) const
{
    const std::string suffix = lowerCaseSuffixLatin1(path);
    // The suffix is already in lower case, so plain comparisons are enough. The index returned is
    // itself -1 if that format was not found while binding.
    if (suffix == "jpg" || suffix == "jpeg") return jpegIndex;
    if (suffix == "tif" || suffix == "tiff") return tiffIndex;
    if (suffix == "png") return pngIndex;
    if (suffix == "psd") return photoshopIndex;
    if (suffix == "psb") return psbIndex;
    if (suffix == "bmp") return bmpIndex;
    return -1;
}

bool ImageIoRegistry::tryLoadWith(int index, const std::u16string& path, IoRowPointerFn rowPointer,
                                  IoRowDoneFn rowDone, const LoadTarget* target, ExifInfo* metadata,
                                  const RawDevelopSettings* raw, void* pixelConverter, bool infoOnly,
                                  int rawEngine, IccProfileBuffer* icc, bool auxiliaryLoad, IORecord& record)
{
    // Makes one complete attempt with one format. The record is rebuilt from scratch, so the same
    // one can be passed in again after a failure; it borrows the path text, which must outlive the
    // call.
    if (index < 0 || !canRead(index)) return false;
    initIORecordForRead(record, path.c_str(), rowPointer, rowDone, target, icc, nullptr, metadata, infoOnly,
                        rawEngine, auxiliaryLoad, pixelConverter);
    // Has to follow the record's set-up, which fills these fields with the program-wide defaults.
    // bitDepthMode is not sent to the plug-in here; loadImage applies it to the result afterwards.
    if (raw) {
        record.rawBrightness = raw->brightness;
        record.rawCameraWhiteBalance = raw->cameraWhiteBalance;
        record.rawAutoWhiteBalance = raw->autoWhiteBalance;
        record.rawOutputColorSpace = raw->outputColorSpace;
        record.rawNoAutoBright = raw->noAutoBright;
        record.rawHighlightMode = raw->highlightMode;
    }
    // The capabilities are asked with a separate record, so that the answer does not overwrite
    // fields prepared for the load.
    IORecord query;
    initQuery(query, rawEngine);
    send(index, IoCommand::Capabilities, &query);
    std::int64_t result;
    if (query.reentrantLoad) {
        result = send(index, IoCommand::Load, &record);
    } else {
        // One mutex serves all formats, so two different formats that are not reentrant also wait
        // for each other. The lock covers just the load command.
        std::lock_guard<std::mutex> lock(loadMutex);
        result = send(index, IoCommand::Load, &record);
    }
    if (!succeeded(result)) return false;
    // A plug-in must never deliver more than it was asked for.
    const bool sizeOk =
        record.width >= 0 && record.height >= 0 && record.outWidth >= 0 && record.outHeight >= 0;
    // Compares the delivered size with the request, not the file's full size: 120x80 delivered
    // into a 100x80 target is refused, while a larger file scaled down to fit passes. Without a
    // target, or for information only, there is no limit.
    const bool withinTarget =
        !target || infoOnly || (record.outWidth <= target->width && record.outHeight <= target->height);
    if (!sizeOk || !withinTarget) {
        logPrintfAlways("image format %d delivered %dx%d pixels into %dx%d; load refused", index,
                        record.outWidth, record.outHeight, target ? target->width : 0,
                        target ? target->height : 0);
        return false;
    }
    return true;
}

bool ImageIoRegistry::loadImage(const std::u16string& path, IoRowPointerFn rowPointer, IoRowDoneFn rowDone,
                                const LoadTarget* target, ImageLoadResult& result, ExifInfo* metadata,
                                const RawDevelopSettings* raw, void* pixelConverter, bool infoOnly,
                                int rawEngine, IccProfileBuffer* icc, bool auxiliaryLoad)
{
    // Cleared before the first attempt, so a failed load does not leave numbers from an earlier
    // file. A formatIndex of -1 marks the failure.
    result.width = result.height = result.resolutionX = result.resolutionY = 0;
    result.pixelType = result.outWidth = result.outHeight = 0;
    result.formatIndex = -1;
    IORecord record;
    const int bySuffix = findReaderBySuffix(path);
    int found = -1;
    if (bySuffix >= 0 && tryLoadWith(bySuffix, path, rowPointer, rowDone, target, metadata, raw,
                                     pixelConverter, infoOnly, rawEngine, icc, auxiliaryLoad, record))
        found = bySuffix;
    // Runs only if the suffix gave no result, for instance when a file has the wrong ending. The
    // format already tried is skipped, and the loop stops at the first success, so record still
    // holds that attempt's answer.
    for (int i = 0; found < 0 && i < count; ++i) {
        if (i == bySuffix) continue;
        if (tryLoadWith(i, path, rowPointer, rowDone, target, metadata, raw, pixelConverter, infoOnly,
                        rawEngine, icc, auxiliaryLoad, record))
            found = i;
    }
    if (found < 0) return false;
    result.width = record.width;
    result.height = record.height;
    result.resolutionX = record.resolutionX;
    result.resolutionY = record.resolutionY;
    result.pixelType = record.pixelFormat;
    result.outWidth = record.outWidth;
    result.outHeight = record.outHeight;
    result.formatIndex = found;
    // For formats that develop RAW data, the pixel type reported by the plug-in is replaced by the
    // one the bit depth setting stands for.
    if (send(found, IoCommand::UsesRawSettings, nullptr) != 0) {
        const RawDevelopSettings& settings = raw ? *raw : rawDevelopDefaults;
        int mode = settings.bitDepthMode;
        switch (mode) {
        case 0:
            result.pixelType = IoPixelType::Rgba8;
            break;
        case 1:
            result.pixelType = IoPixelType::Rgba16;
            break;
        case 2:
            // Mode 2 is treated as 16-bit and stored as 1, so the result holds 0, 1 or a float
            // mode. A mode of 3 reaches the default branch, gives RgbaFloat and is stored as 3.
            result.pixelType = IoPixelType::Rgba16, mode = 1;
            break;
        default:
            result.pixelType = IoPixelType::RgbaFloat;
            break;
        }
        result.raw.bitDepthMode = mode;
        // Taken from the record after the load, not from settings, so that changes the plug-in
        // made to these fields are kept.
        result.raw.cameraWhiteBalance = record.rawCameraWhiteBalance;
        result.raw.autoWhiteBalance = record.rawAutoWhiteBalance;
        result.raw.brightness = float(record.rawBrightness);
        result.raw.outputColorSpace = record.rawOutputColorSpace;
        result.raw.noAutoBright = record.rawNoAutoBright;
        result.raw.highlightMode = record.rawHighlightMode;
    }
    return true;
}

bool ImageIoRegistry::loadImage(const std::u16string& path, tbaseImageData& image, ImageLoadResult& result,
                                ExifInfo* metadata, IccProfileBuffer* icc, void* pixelConverter)
{
    // The row callbacks receive this image through target.user, which is why imageRowPointer may
    // cast it back to tbaseImageData.
    const LoadTarget target = loadTargetOf(image);
    return loadImage(path, imageRowPointer, imageRowDone, &target, result, metadata, nullptr, pixelConverter,
                     false, 0, icc, false);
}

bool ImageIoRegistry::readXmpWith(const std::u16string& path, int index, char* buffer)
{
    if (index < 0 || !canRead(index)) return false;
    IORecord record;
    initIORecordForRead(record, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true, 0,
                        false, nullptr);
    record.xmpBuffer = buffer;
    // One byte less than the buffer holds. In a zero-filled buffer the last byte then stays zero
    // and ends the text, even if the packet fills the rest.
    record.xmpBufferSize = xmpBufferBytes - 1;
    return succeeded(send(index, IoCommand::ReadXmp, &record));
}

std::string ImageIoRegistry::readXmpPacket(const std::u16string& path)
{
    std::vector<char> buffer(xmpBufferBytes);
    const auto attempt = [&](int index) {
        // Wiped before every attempt, so text left by a format that failed cannot mix with the
        // next one's, and the result is terminated. The returned string ends at the first zero
        // byte.
        std::fill(buffer.begin(), buffer.end(), '\0');
        return readXmpWith(path, index, buffer.data());
    };
    const int bySuffix = findReaderBySuffix(path);
    if (bySuffix >= 0 && attempt(bySuffix)) return std::string(buffer.data());
    for (int i = 0; i < count; ++i)
        if (canRead(i) && attempt(i)) return std::string(buffer.data());
    return "empty";
}

void exitWhenFormatsMissing(const ImageIoRegistry& registry, const std::string& ioFolder)
{
    // Relies on the missing list built while binding, so the registry must be fully constructed
    // before this check.
    if (registry.missingRequiredFormats().empty()) return;
    for (const std::string& name : registry.missingRequiredFormats())
        std::fprintf(stderr, "Quillmere cannot start: no image plug-in in %s provides the format \"%s\".\n",
                     ioFolder.c_str(), name.c_str());
    // Needed because _Exit runs no destructors or exit handlers and need not flush open streams.
    std::fflush(stderr);
    // At once, as at start-up nothing is to be saved; the worker pools are not waited for.
    std::_Exit(3);
}

} // namespace norv
