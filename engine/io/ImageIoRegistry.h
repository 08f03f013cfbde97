#pragma once

#include "engine/io/ImageIoHost.h"
#include "plugins/abi/ImageIoAbi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norv {

class ExifInfo;
class IccProfileBuffer;
class tbaseImageData;

// One format handler: one entry of an image plug-in. Owned by the registry.
struct ImageIoFormat
{
    int openFilterIndex = 0; // 1-based place in the open dialog's filters; 0 for formats that cannot load
    int saveIndex = -1;      // 1-based place among writable formats; -1 when it cannot save
    IoEntryFn entry = nullptr;
    const char* (*lastError)() = nullptr; // the module's words for this thread's last failure, if it has them
    std::string filter; // "Description (patterns)|patterns"
};

// What a load found, kept by the caller (a source image's file record).
struct ImageLoadResult
{
    int width = 0, height = 0;            // the file's full size
    int resolutionX = 0, resolutionY = 0; // 16.16 dpi
    int pixelType = 0;                    // the file's pixel type (RAW: the development depth)
    int outWidth = 0, outHeight = 0;      // what was delivered into the rows
    int formatIndex = -1;                 // the format that loaded the file
    bool rawSettingsValid = false;        // set by the owner, not by the registry
    RawDevelopSettings raw;
};

// An entry of the save dialog's format lists: the text shown and the format index.
struct SaveFormatItem
{
    std::u16string text;
    int formatIndex = 0;
    bool operator==(const SaveFormatItem&) const = default;
};

// The one registry of image formats, built from the image plug-ins in the program's "io" folder
// when the main window first shows, and kept for the program's lifetime (plug-ins are never
// unloaded). Loads may run on several threads at once; the registry's mutex serialises only the
// loads of formats that say they are not reentrant. Everything else runs unserialised.
class ImageIoRegistry
{
public:
    // Binds "common.pio", then "rawmill.pio", from ioFolder (UTF-8, absolute, ending in '/').
    explicit ImageIoRegistry(const std::string& ioFolder);
    // Binds the given plug-in files in order (absolute paths).
    explicit ImageIoRegistry(const std::vector<std::string>& pluginFiles);
    ImageIoRegistry(const ImageIoRegistry&) = delete;
    ImageIoRegistry& operator=(const ImageIoRegistry&) = delete;

    // Binds every entry of one module ("IOEntry", "IOEntry2", ...) from startIndex on; returns how
    // many formats it added. A module that cannot be loaded or exports no entry adds none and is
    // named in one line of the program's log with the reason; a missing file adds none silently.
    int registerPluginFile(int startIndex, const std::string& path);

    int formatCount() const { return count; }
    const ImageIoFormat* format(int index) const;

    // The required formats that no plug-in provides (by their names); empty when all are there.
    const std::vector<std::string>& missingRequiredFormats() const { return missing; }

    // Index of the first readable format whose patterns match the path's suffix, else -1.
    int findReaderBySuffix(const std::u16string& path) const;

    // Loads a file: the format matched by suffix first, then every other readable one in order.
    // The result is always written (cleared, formatIndex -1, on failure). The row functions get
    // target->user; the RAW settings may be null (program-wide defaults).
    bool loadImage(const std::u16string& path, IoRowPointerFn rowPointer, IoRowDoneFn rowDone,
                   const LoadTarget* target, ImageLoadResult& result, ExifInfo* metadata,
                   const RawDevelopSettings* raw, void* pixelConverter, bool infoOnly, int rawEngine,
                   IccProfileBuffer* icc, bool auxiliaryLoad);
    // The same into an in-memory image, its size and pixel type asked for.
    bool loadImage(const std::u16string& path, tbaseImageData& image, ImageLoadResult& result,
                   ExifInfo* metadata, IccProfileBuffer* icc, void* pixelConverter = nullptr);

    // XMP of a file through one format into buffer (16384 bytes); false when it has none.
    bool readXmpWith(const std::u16string& path, int index, char* buffer);
    // The file's XMP packet, or the word "empty" when no format finds one.
    std::string readXmpPacket(const std::u16string& path);

    // Per-format queries; each sends its command afresh.
    std::string formatName(int index) const;
    std::string formatFilter(int index) const;
    bool canRead(int index) const;
    bool queryFormatCapabilities(int index, std::uint8_t block[ioCapabilitySize]) const;
    bool pluginFormatHasOptions(int index) const;
    bool showPluginFormatOptions(int index, void* parentWindow) const;
    IoEntryFn entry(int index) const;
    // Why the format's last command on this thread failed, in the plug-in's words; empty when the
    // plug-in does not say.
    std::string lastError(int index) const;

    // Filter texts of the open dialog ("Alle Dateien (*.*)|*.*" then every readable format) and
    // of the save dialog.
    const std::u16string& openFilter() const { return openFilterText; }
    const std::u16string& saveFilter() const { return saveFilterText; }

    // Refills the save filter text and the save dialog's two format lists (ordinary images, and
    // high-dynamic-range output: TIFF and BigTIFF only) with the writable formats, in index order,
    // that can hold an image of these size classes.
    void fillSaveFormatLists(bool over1999MiB, bool over3999MiB, bool over30000, bool over65500);
    std::vector<SaveFormatItem> saveFormatItems;
    std::vector<SaveFormatItem> hdrSaveFormatItems;

    // The writer a file name's ending asks for (jpg, jpeg, tif, tiff, png, psd, psb, bmp; any
    // case), -1 for another ending or an absent format.
    int writerForFileName(const std::u16string& path) const;

    // Well-known formats, -1 when absent.
    int tiffIndex = -1, jpegIndex = -1, photoshopIndex = -1, psbIndex = -1, bigTiffIndex = -1, pngIndex = -1,
        bmpIndex = -1, rawIndex = -1;
    int hdrReservedIndex[2] = {-1, -1};

    // The image about to be saved, as the save dialog last set it.
    int saveWidth = 0, saveHeight = 0, savePixelType = 4;

private:
    void bindAll(const std::vector<std::string>& files);
    void findWellKnownFormats();
    bool tryLoadWith(int index, const std::u16string& path, IoRowPointerFn rowPointer, IoRowDoneFn rowDone,
                     const LoadTarget* target, ExifInfo* metadata, const RawDevelopSettings* raw,
                     void* pixelConverter, bool infoOnly, int rawEngine, IccProfileBuffer* icc,
                     bool auxiliaryLoad, IORecord& record);
    std::int64_t send(int index, int command, IORecord* record) const;

    std::map<int, std::unique_ptr<ImageIoFormat>> formats;
    int count = 0;
    int nextOpenPosition = 2;
    int nextSavePosition = 1;
    std::u16string openFilterText;
    std::u16string saveFilterText;
    std::vector<std::string> missing;
    std::mutex loadMutex;
};

// The program's registry, published when the main window first shows.
extern ImageIoRegistry* imageIoRegistry;

// Ends the program when required formats are missing: names each one on standard error with the
// folder searched, and exits with a non-zero code. Returns when nothing is missing.
void exitWhenFormatsMissing(const ImageIoRegistry& registry, const std::string& ioFolder);

} // namespace norv
