// The entries of the general image plug-in, one per format, in the order the host binds them.

#include "plugins/abi/ImageIoAbi.h"
#include "plugins/common/Formats.h"
#include "plugins/common/JpegOptions.h"
#include "plugins/common/PluginSupport.h"

#include <exception>
#include <new>

namespace norv::common {

namespace {

using LoadFn = bool (*)(IORecord&, InputStream&);
using SaveFn = bool (*)(IORecord&);

// What one entry point offers: the texts and abilities reported to the host, and the functions run
// for its commands.
struct FormatEntry
{
    const char* name;   // command 9; the host finds its well-known formats by these names
    const char* filter; // command 8: "Description (patterns)|patterns"
    bool readable;
    bool writable;
    // Bit sets of IoPixelType values; 0 where the format has no such direction, as for reading
    // BigTIFF.
    int readPixelTypes;
    int writePixelTypes;
    bool storesExif;
    bool storesResolution;
    LoadFn load;
    // Same shape as load, so runLoad serves both. Null means the format has no XMP reader, and the
    // command then answers 0.
    LoadFn readXmp;
    SaveFn save;
};

constexpr int deepTypes =
    IoPixelType::Rgba8 | IoPixelType::Rgba16 | IoPixelType::RgbaHalf | IoPixelType::RgbaFloat;
constexpr int integerTypes = IoPixelType::Rgba8 | IoPixelType::Rgba16;

// The table needs savers that take only the record, so this wrapper and the next three each fix
// the flag that selects the file variant.
bool saveClassicTiff(IORecord& rec)
{
    return saveTiff(rec, false);
}
bool saveBigTiff(IORecord& rec)
{
    return saveTiff(rec, true);
}
bool savePhotoshop(IORecord& rec)
{
    return savePsd(rec, false);
}
bool saveLargeDocument(IORecord& rec)
{
    return savePsd(rec, true);
}

// BigTIFF only writes: the TIFF entry reads both kinds, so one open filter serves them.
const FormatEntry formats[] = {
    {"Tagged Image File Format (TIFF)", "TIFF (*.tif;*.tiff)|*.tif;*.tiff", true, true, deepTypes, deepTypes,
     true, true, loadTiff, readTiffXmp, saveClassicTiff},
    {"BigTIFF", "BigTIFF (*.tif;*.tiff;*.btf)|*.tif;*.tiff;*.btf", false, true, 0, deepTypes, true, true,
     nullptr, nullptr, saveBigTiff},
    {"Portable Network Graphics (PNG)", "PNG (*.png)|*.png", true, true, integerTypes, integerTypes, true,
     true, loadPng, readPngXmp, savePng},
    {"Adobe Photoshop", "Photoshop (*.psd)|*.psd", true, true, integerTypes, integerTypes, true, true,
     loadPsd, readPsdXmp, savePhotoshop},
    {"Photoshop Large Document", "Photoshop Large Document (*.psb)|*.psb", true, true, integerTypes,
     integerTypes, true, true, loadPsd, readPsdXmp, saveLargeDocument},
    {"JPEG Image", "JPEG (*.jpg;*.jpeg;*.jpe)|*.jpg;*.jpeg;*.jpe", true, true, integerTypes,
     IoPixelType::Rgba8, true, true, loadJpeg, readJpegXmp, saveJpeg},
    {"Windows Bitmap", "Windows Bitmap (*.bmp)|*.bmp", true, true, integerTypes, IoPixelType::Rgba8, false,
     true, loadBmp, nullptr, saveBmp},
};

// Positions in formats, so the two must keep the same order. run also compares against these
// values to decide which entry answers the format-specific commands.
enum FormatIndex
{
    Tiff,
    BigTiff,
    Png,
    Psd,
    Psb,
    Jpeg,
    Bmp
};

// Copies the table row into the record. The reserved and unused flags are set to 0 explicitly, so
// nothing left in the record from before reaches the host as an ability.
void fillCapabilities(const FormatEntry& f, IORecord& rec)
{
    rec.readable = f.readable;
    rec.writable = f.writable;
    rec.reserved530[0] = rec.reserved530[1] = 0;
    rec.readPixelTypes = f.readPixelTypes;
    rec.writePixelTypes = f.writePixelTypes;
    rec.capabilityFlags540[0] = rec.capabilityFlags540[1] = rec.capabilityFlags540[2] = 0;
    rec.storesExif = f.storesExif;
    rec.capabilityFlag544 = 0;
    rec.storesResolution = f.storesResolution;
    rec.reentrantLoad = 1; // no format keeps state between calls
    rec.capabilityFlag547 = 0;
}

// Opens the record's file anew for each call and hands it to the reader. A null reader is refused
// before the file is opened; a failed open also gives false.
bool runLoad(LoadFn load, IORecord& rec)
{
    if (!load) return false;
    auto in = FileInput::open(rec.fileName);
    return in && load(rec, *in);
}

// Carries out one command for one format. The first switch holds the commands that can be answered
// without a record; the second holds those that read or fill it. Unknown commands, and commands
// the format does not support, return 0.
std::int64_t run(int index, int command, IORecord* rec)
{
    const FormatEntry& f = formats[index];
    switch (command) {
    case IoCommand::Filter:
        // The result slot is a 64-bit integer, so the pointer travels inside it. It points to a
        // string literal, which lives as long as the module and must not be freed.
        return reinterpret_cast<std::int64_t>(f.filter);
    case IoCommand::Name:
        return reinterpret_cast<std::int64_t>(f.name);
    case IoCommand::UsesRawSettings:
        return 0;
    case IoCommand::HasOptions:
        return index == Jpeg ? 1 : 0;
    case IoCommand::ShowOptions:
        // The record is needed only for its parent window; without one the dialog is not shown and
        // the answer is 0.
        return index == Jpeg && rec && showJpegOptions(rec->parentWindow) ? 1 : 0;
    case IoCommand::Init:
        return 1;
    default:
        break;
    }
    if (!rec) return 0;
    // Comes after the queries above, so asking for a name or filter does not wipe the text of an
    // earlier failure.
    clearError();
    switch (command) {
    case IoCommand::Capabilities:
        fillCapabilities(f, *rec);
        return 1;
    case IoCommand::Load:
        return runLoad(f.load, *rec) ? 1 : 0;
    case IoCommand::ReadXmp:
        return runLoad(f.readXmp, *rec) ? 1 : 0;
    case IoCommand::Save:
        return f.save && f.save(*rec) ? 1 : 0;
    case IoCommand::SaveMultiPage:
        // Only the TIFF entry takes several pages; the BigTIFF entry answers 0 here although it
        // shares the TIFF saver.
        return index == Tiff && saveTiffPages(*rec) ? 1 : 0;
    case IoCommand::SaveMask:
        return index == Png && savePngMask(*rec) ? 1 : 0;
    case IoCommand::EncodeJpeg:
        return index == Jpeg && encodeJpegInMemory(*rec) ? 1 : 0;
    case IoCommand::FreeBuffer:
        if (index == Jpeg) freeJpegMemory(*rec);
        // Returns 0 even after freeing, so the result says nothing about success.
        return 0;
    default:
        return 0;
    }
}

// No exception leaves the module: the host is not C++-aware at this boundary.
void dispatch(int index, int command, IORecord* rec, std::int64_t* result)
{
    std::int64_t value = 0;
    try {
        value = run(index, command, rec);
    } catch (const std::bad_alloc&) {
        // A fixed text, unlike the next handler, which passes on the exception's own message
        // through a "%s" format so that percent signs in it stay plain text.
        setError("out of memory");
        value = 0;
    } catch (const std::exception& e) {
        setError("%s", e.what());
        value = 0;
    }
    // The host may pass no result slot; the command has still run by then.
    if (result) *result = value;
}

} // namespace

} // namespace norv::common

// The command carries no format number, so each exported function supplies its own index. The
// numbering is one ahead of the table: IOEntry is row 0, IOEntry2 row 1, and so on to IOEntry7 at
// row 6.
NORV_IO_EXPORT void IOEntry(int command, IORecord* record, std::int64_t* result)
{
    norv::common::dispatch(norv::common::Tiff, command, record, result);
}

NORV_IO_EXPORT void IOEntry2(int command, IORecord* record, std::int64_t* result)
{
    norv::common::dispatch(norv::common::BigTiff, command, record, result);
}

NORV_IO_EXPORT void IOEntry3(int command, IORecord* record, std::int64_t* result)
{
    norv::common::dispatch(norv::common::Png, command, record, result);
}

NORV_IO_EXPORT void IOEntry4(int command, IORecord* record, std::int64_t* result)
{
    norv::common::dispatch(norv::common::Psd, command, record, result);
}

// Shares the reader of IOEntry4; the two differ in their name, filter and saver.
NORV_IO_EXPORT void IOEntry5(int command, IORecord* record, std::int64_t* result)
{
    norv::common::dispatch(norv::common::Psb, command, record, result);
}

NORV_IO_EXPORT void IOEntry6(int command, IORecord* record, std::int64_t* result)
{
    norv::common::dispatch(norv::common::Jpeg, command, record, result);
}

NORV_IO_EXPORT void IOEntry7(int command, IORecord* record, std::int64_t* result)
{
    norv::common::dispatch(norv::common::Bmp, command, record, result);
}

// The text of this thread's last failure inside the module, for diagnostics.
NORV_IO_EXPORT const char* commonPluginLastError()
{
    // The pointer is good only until the stored text next changes, so copy it before sending
    // another command on this thread.
    return norv::common::lastError().c_str();
}
