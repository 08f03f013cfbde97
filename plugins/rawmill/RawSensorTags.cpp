#include "plugins/rawmill/RawSensorTags.h"

#include "plugins/abi/ImageIoAbi.h"
#include "plugins/rawmill/RawExifRecord.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <libraw.h>

namespace rawmill {
namespace {

constexpr int tiffShort = 3;
constexpr int tiffRational = 5;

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

void rationalText(const std::uint32_t r[2], char* text, std::size_t size)
{
    std::snprintf(text, size, "%.2f", double(r[0]) / double(r[1] == 0 ? 1 : r[1]));
}

} // namespace

void captureSensorTags(void* context, int tag, int type, int len, unsigned order, void* stream, long long)
{
    // Bits 16-19 mark the library's private directories (maker notes, interoperability, vendor
    // blocks); bits 20 and up only count the primary directories.
    if ((tag & 0xF0000) != 0 || len < 1 || !stream) return;
    auto* tags = static_cast<SensorTags*>(context);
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

void deliverSensorTags(IORecord& record, const SensorTags& tags)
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
    if (tags.makerFocal35 > 0 && nearestInt32(tags.makerFocal35 * 10, tenths) && tenths > 0) {
        const std::int32_t values[6] = {tenths, 10, 0, 0, 0, 0};
        char name[96];
        std::snprintf(name, sizeof name, "FocalLengthIn35mmFormat (%s%smaker note)", tags.maker,
                      tags.maker[0] ? " " : "");
        std::snprintf(text, sizeof text, "%.1f mm", tags.makerFocal35);
        record.addMetadataTag(record.metadataUser, ioExifMakerFocalLength35Tag, name, text, values);
    }
}

} // namespace rawmill
