#pragma once

// EXIF between files and the host: the tags of a file offered one by one with its raw block, and
// the block a saved file embeds. Blocks here are TIFF structures (byte-order mark first), as they
// follow the "Exif\0\0" identifier of a JPEG APP1 segment.

#include "plugins/abi/ImageIoAbi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norv::common {

// Offers each tag of the primary image, its EXIF and GPS directories and the interoperability
// index to the host, then stores the raw block in the host's holder. A block that cannot be parsed
// delivers no tags and no raw block.
void deliverExif(IORecord& rec, const std::uint8_t* tiff, std::size_t length);

// The EXIF of a TIFF file lives in its own directories: read them and offer them as above.
class InputStream;
void deliverExifOfTiffFile(IORecord& rec, InputStream& in);

// The EXIF a saved width x height image gets: the host's raw block, or else a block built from its
// tags, made fit for the new image: orientation 1 (the pixels are written upright), no thumbnail
// directory, the pixel dimensions and resolution of the output. Empty when there is nothing to
// embed or the result would not fit in one JPEG segment.
std::vector<std::uint8_t> exifToSave(const IORecord& rec, int width, int height);

// The same EXIF as fields, for formats that write the directories themselves (TIFF). Values are in
// the processor's byte order, laid out as their TIFF type stores them.
struct ExifField
{
    enum Directory
    {
        Primary,
        Exif,
        Gps
    };
    Directory directory;
    std::uint16_t tag;
    int type; // TIFF field type: 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, ...
    std::uint32_t count;
    std::vector<std::uint8_t> bytes;
};
std::vector<ExifField> exifFieldsToSave(const IORecord& rec, int width, int height);

// The largest TIFF structure that still fits in a JPEG APP1 segment after its identifier.
inline constexpr std::size_t maxExifBytes = 65533 - 6;

} // namespace norv::common
