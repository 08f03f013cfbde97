#include "plugins/rawmill/RawSensorTags.h"

#include "plugins/abi/ImageIoAbi.h"
#include "plugins/rawmill/RawExifRecord.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <libraw.h>

namespace rawmill {
namespace {

constexpr int tiffShort = 3;
constexpr int tiffRational = 5;
// Panasonic's RW2 directory holds the full-size JPEG under this number; the library marks that
// directory's tags as a vendor block.
constexpr int jpgFromRawTag = 0x002E;
constexpr int panasonicDirectory = 0x30000;

std::uint32_t wordOf(const unsigned char* b, int size, unsigned order)
{
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i) {
        const int at = order == 0x4949 ? size - 1 - i : i;
        v = (v << 8) | b[at];
    }
    return v;
}

bool readWords(void* stream, unsigned order, int size, int count, std::uint32_t* out)
{
    unsigned char bytes[8];
    if (static_cast<LibRaw_abstract_datastream*>(stream)->read(bytes, size, count) != count) return false;
    for (int i = 0; i < count; ++i) out[i] = wordOf(bytes + i * size, size, order);
    return true;
}

// A rational as the record holds one: both terms within int32, the ratio kept.
void fitRational(const std::uint32_t in[2], std::int32_t out[2])
{
    std::uint32_t n = in[0], d = in[1];
    while (n > 0x7FFFFFFFu || d > 0x7FFFFFFFu) {
        n >>= 1;
        d >>= 1;
    }
    out[0] = std::int32_t(n);
    out[1] = std::int32_t(d == 0 ? 1 : d);
}

std::int32_t unitOf(const SensorTags::FocalPlane& set)
{
    return set.unit > 0 ? set.unit : 2; // none written: the inch TIFF assumes
}

// The embedded JPEG's focal-plane resolution as the pitch of the delivered pixels, when the file
// has none of its own. The JPEG is often smaller than the developed picture: its pitch counts
// larger pixels, scaled back by the ratio of the sizes when both show the same frame (the same
// aspect, either way round); a JPEG cut to another aspect says nothing certain.
void deliverEmbeddedPitch(IORecord& record, const SensorTags& tags, int width, int height)
{
    const SensorTags::Embedded& e = tags.embedded;
    if (tags.exif.present() || tags.tiffEp.present() || !e.plane.present() || e.width <= 0 || e.height <= 0 ||
        width <= 0 || height <= 0)
        return;
    const double jpegLong = e.width > e.height ? e.width : e.height, jpegShort = e.width > e.height ? e.height : e.width;
    const double ownLong = width > height ? width : height, ownShort = width > height ? height : width;
    if (std::fabs(jpegLong / jpegShort / (ownLong / ownShort) - 1.0) > 0.01) return;
    const double mmPerUnit = e.plane.unit == 3 ? 10.0 : e.plane.unit == 4 ? 1.0 : e.plane.unit == 5 ? 0.001 : 25.4;
    const double perPixel = jpegLong / ownLong; // JPEG pixels per delivered pixel
    const auto micrometres = [&](const std::uint32_t r[2]) { return 1000.0 * mmPerUnit * double(r[1]) / double(r[0]) * perPixel; };
    const double x = micrometres(e.plane.x), y = e.plane.y[0] != 0 ? micrometres(e.plane.y) : x;
    std::int32_t xn = 0, yn = 0;
    if (!nearestInt32(x * 10000, xn) || !nearestInt32(y * 10000, yn) || xn <= 0 || yn <= 0) return;
    const std::int32_t values[6] = {xn, 10000, yn, 10000, 0, 0};
    char text[64];
    std::snprintf(text, sizeof text, "%.4f x %.4f um", x, y);
    record.addMetadataTag(record.metadataUser, ioExifMakerPixelPitchTag,
                          "FocalPlaneX/YResolution (EXIF of the embedded JPEG)", text, values);
}

void rationalText(const std::uint32_t r[2], char* text, std::size_t size)
{
    std::snprintf(text, size, "%.2f", double(r[0]) / double(r[1] == 0 ? 1 : r[1]));
}

// How much of an embedded JPEG is read for its EXIF: the APP1 segment is at most 64 KB and comes
// first; the frame header follows after the tables and whatever other segments a camera adds.
constexpr int embeddedJpegHead = 256 * 1024;

void captureEmbeddedJpeg(SensorTags& tags, int type, int len, void* stream)
{
    constexpr int tiffUndefined = 7;
    if (tags.embedded.read || type != tiffUndefined || len < 4) return;
    std::vector<unsigned char> head(std::size_t(len < embeddedJpegHead ? len : embeddedJpegHead));
    const int got = static_cast<LibRaw_abstract_datastream*>(stream)->read(head.data(), 1, head.size());
    if (got > 0) readEmbeddedJpegExif(head.data(), std::size_t(got), tags.embedded);
}

} // namespace

void captureSensorTags(void* context, int tag, int type, int len, unsigned order, void* stream, long long)
{
    // Bits 16-19 mark the library's private directories (maker notes, interoperability, vendor
    // blocks); bits 20 and up only count the primary directories.
    if (len < 1 || !stream) return;
    auto* tags = static_cast<SensorTags*>(context);
    if ((tag & 0xFFFF) == jpgFromRawTag && ((tag & 0xF0000) == 0 || (tag & 0xF0000) == panasonicDirectory)) {
        captureEmbeddedJpeg(*tags, type, len, stream);
        return;
    }
    if ((tag & 0xF0000) != 0) return;
    const int number = tag & 0xFFFF;
    SensorTags::FocalPlane* set = number >= 41486 && number <= 41488   ? &tags->exif
                                  : number >= 37390 && number <= 37392 ? &tags->tiffEp
                                                                       : nullptr;
    if (!set) return;
    const int field = number - (set == &tags->exif ? 41486 : 37390);
    if (field < 2) {
        std::uint32_t* out = field == 0 ? set->x : set->y;
        std::uint32_t r[2];
        if (type != tiffRational || out[0] != 0 || !readWords(stream, order, 4, 2, r) || r[0] == 0 ||
            r[1] == 0)
            return;
        out[0] = r[0];
        out[1] = r[1];
    } else {
        std::uint32_t unit = 0;
        if (type != tiffShort || set->unit != 0 || !readWords(stream, order, 2, 1, &unit)) return;
        set->unit = int(unit);
    }
}

void setMakerFocal35(SensorTags& tags, double mm, const char* maker)
{
    tags.makerFocal35 = mm > 0 && std::isfinite(mm) ? mm : 0;
    std::snprintf(tags.maker, sizeof tags.maker, "%s", maker ? maker : "");
}

void fillSensorTags(RawExifRecord& exif, const SensorTags& tags)
{
    std::int32_t hundredths = 0;
    if (!exif.has(37386) && tags.embedded.focalLength > 0 && nearestInt32(tags.embedded.focalLength * 100, hundredths) &&
        hundredths > 0) {
        char focal[32];
        std::snprintf(focal, sizeof focal, "%.2f mm", tags.embedded.focalLength);
        exif.fillTag(37386, focal, hundredths, 100);
    }
    const SensorTags::FocalPlane& set = tags.exif;
    if (!set.present()) return;
    char text[32];
    std::int32_t values[6] = {0, 0, 0, 0, 0, 0};
    fitRational(set.x, values);
    rationalText(set.x, text, sizeof text);
    exif.fill(RawExifRecord::slotOfTag(41486), text, values);
    if (set.y[0] != 0) {
        fitRational(set.y, values);
        rationalText(set.y, text, sizeof text);
        exif.fill(RawExifRecord::slotOfTag(41487), text, values);
    }
    const std::int32_t unit = unitOf(set);
    std::snprintf(text, sizeof text, "%d", unit);
    exif.fillTag(41488, text, unit, 0);
}

void deliverSensorTags(IORecord& record, const SensorTags& tags, const RawExifRecord& exif, int width, int height)
{
    if (!record.addMetadataTag) return;
    char text[64];
    const SensorTags::FocalPlane& ep = tags.tiffEp;
    if (ep.present()) {
        std::int32_t values[6] = {0, 0, 0, 0, 0, 0};
        fitRational(ep.x, values);
        rationalText(ep.x, text, sizeof text);
        record.addMetadataTag(record.metadataUser, 37390, "FocalPlaneXResolution", text, values);
        if (ep.y[0] != 0) {
            fitRational(ep.y, values);
            rationalText(ep.y, text, sizeof text);
            record.addMetadataTag(record.metadataUser, 37391, "FocalPlaneYResolution", text, values);
        }
        const std::int32_t unit[6] = {unitOf(ep), 0, 0, 0, 0, 0};
        std::snprintf(text, sizeof text, "%d", unit[0]);
        record.addMetadataTag(record.metadataUser, 37392, "FocalPlaneResolutionUnit", text, unit);
    }
    std::int32_t tenths = 0;
    const double embedded35 = exif.has(41989) ? 0.0 : tags.embedded.focalLength35;
    const double focal35 = tags.makerFocal35 > 0 ? tags.makerFocal35 : embedded35;
    if (focal35 > 0 && nearestInt32(focal35 * 10, tenths) && tenths > 0) {
        const std::int32_t values[6] = {tenths, 10, 0, 0, 0, 0};
        char name[96];
        if (tags.makerFocal35 > 0)
            std::snprintf(name, sizeof name, "FocalLengthIn35mmFormat (%s%smaker note)", tags.maker,
                          tags.maker[0] ? " " : "");
        else
            std::snprintf(name, sizeof name, "FocalLengthIn35mmFormat (EXIF of the embedded JPEG)");
        std::snprintf(text, sizeof text, "%.1f mm", focal35);
        record.addMetadataTag(record.metadataUser, ioExifMakerFocalLength35Tag, name, text, values);
    }
    deliverEmbeddedPitch(record, tags, width, height);
}

} // namespace rawmill
