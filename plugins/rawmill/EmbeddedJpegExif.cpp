#include "plugins/rawmill/RawSensorTags.h"

#include <cstring>

namespace rawmill {
namespace {

// The bytes of a TIFF structure with its byte order; every read checks its own bounds.
class TiffBytes
{
public:
    TiffBytes(const unsigned char* bytes, std::size_t size) : b_(bytes), n_(size) {}

    bool header(std::uint32_t& firstDirectory)
    {
        if (n_ < 8) return false;
        if (b_[0] == 'I' && b_[1] == 'I')
            little_ = true;
        else if (b_[0] == 'M' && b_[1] == 'M')
            little_ = false;
        else
            return false;
        std::uint32_t magic = 0;
        return word(2, 2, magic) && magic == 42 && word(4, 4, firstDirectory);
    }

    bool word(std::size_t at, int size, std::uint32_t& out) const
    {
        if (at > n_ || n_ - at < std::size_t(size)) return false;
        out = 0;
        for (int i = 0; i < size; ++i) out = (out << 8) | b_[at + std::size_t(little_ ? size - 1 - i : i)];
        return true;
    }

    // Calls visit(tag, type, count, entryOffset) for each entry of the directory at `at` that lies
    // wholly inside the bytes; false when not even its count does.
    template<typename Visit>
    bool directory(std::uint32_t at, Visit&& visit) const
    {
        std::uint32_t count = 0;
        if (!word(at, 2, count)) return false;
        const std::size_t first = std::size_t(at) + 2;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = first + std::size_t(i) * 12;
            std::uint32_t tag = 0, type = 0, n = 0, value = 0;
            if (!word(entry, 2, tag) || !word(entry + 2, 2, type) || !word(entry + 4, 4, n) || !word(entry + 8, 4, value))
                break;
            visit(int(tag), int(type), n, entry);
        }
        return true;
    }

    // One unsigned rational (numerator, denominator) that the entry at `entry` points to.
    bool rational(std::size_t entry, std::uint32_t out[2]) const
    {
        std::uint32_t at = 0;
        return word(entry + 8, 4, at) && word(at, 4, out[0]) && word(std::size_t(at) + 4, 4, out[1]);
    }

    // A SHORT or LONG value held in the entry itself.
    bool inlineWord(std::size_t entry, int type, std::uint32_t& out) const
    {
        if (type == 3) return word(entry + 8, 2, out);
        if (type == 4) return word(entry + 8, 4, out);
        return false;
    }

private:
    const unsigned char* b_;
    std::size_t n_;
    bool little_ = true;
};

constexpr int tiffShort = 3;
constexpr int tiffLong = 4;
constexpr int tiffRational = 5;

bool readExifBlock(const unsigned char* bytes, std::size_t size, SensorTags::Embedded& out)
{
    TiffBytes tiff(bytes, size);
    std::uint32_t first = 0;
    if (!tiff.header(first)) return false;
    std::uint32_t exifAt = 0;
    tiff.directory(first, [&](int tag, int type, std::uint32_t count, std::size_t entry) {
        if (tag == 34665 && count == 1 && exifAt == 0) tiff.inlineWord(entry, type == tiffShort ? tiffShort : tiffLong, exifAt);
    });
    if (exifAt == 0 || exifAt == first) return false;
    SensorTags::Embedded found;
    found.read = tiff.directory(exifAt, [&](int tag, int type, std::uint32_t count, std::size_t entry) {
        if (count < 1) return;
        std::uint32_t r[2] = {0, 0};
        std::uint32_t v = 0;
        switch (tag) {
        case 37386: // FocalLength
            if (type == tiffRational && tiff.rational(entry, r) && r[0] != 0 && r[1] != 0)
                found.focalLength = double(r[0]) / double(r[1]);
            break;
        case 41989: // FocalLengthIn35mmFilm
            if (tiff.inlineWord(entry, type, v)) found.focalLength35 = double(v);
            break;
        case 41486: // FocalPlaneXResolution
        case 41487: // FocalPlaneYResolution
            if (type == tiffRational && tiff.rational(entry, r) && r[0] != 0 && r[1] != 0) {
                std::uint32_t* slot = tag == 41486 ? found.plane.x : found.plane.y;
                slot[0] = r[0];
                slot[1] = r[1];
            }
            break;
        case 41488: // FocalPlaneResolutionUnit
            if (tiff.inlineWord(entry, type, v)) found.plane.unit = int(v);
            break;
        default:
            break;
        }
    });
    if (found.read) out = found;
    return found.read;
}

bool startOfFrame(int marker)
{
    // Every SOFn but DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

} // namespace

bool readEmbeddedJpegExif(const unsigned char* bytes, std::size_t size, SensorTags::Embedded& out)
{
    if (!bytes || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    SensorTags::Embedded found;
    int width = 0, height = 0;
    std::size_t at = 2;
    while (size - at >= 4) {
        if (bytes[at] != 0xFF) break;
        const int marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // markers without a length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) break; // the image data: nothing of ours follows
        const std::size_t length = std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2 || length > size - at - 2) break; // cut off, or a length past the end
        const unsigned char* segment = bytes + at + 4;
        const std::size_t segmentSize = length - 2;
        if (marker == 0xE1 && !found.read && segmentSize > 6 && std::memcmp(segment, "Exif\0\0", 6) == 0)
            readExifBlock(segment + 6, segmentSize - 6, found);
        if (startOfFrame(marker) && segmentSize >= 5 && width == 0) {
            height = int(segment[1]) << 8 | segment[2];
            width = int(segment[3]) << 8 | segment[4];
        }
        at += 2 + length;
    }
    if (!found.read) return false;
    found.width = width;
    found.height = height;
    out = found;
    return true;
}

} // namespace rawmill
