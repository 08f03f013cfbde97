/*
 * Keeps one load's metadata in a fixed array of slots and hands the filled ones to the host
 * through a callback. A constant table ties slot index, name and tag number together, and lookups
 * by tag go through it. The record has no initialisers, so init must run first: it clears the
 * present flags that has and deliver read, and sets the names, which filling leaves alone. The
 * free functions turn doubles into int32 values and time values into date text for the slots.
 */
#include "plugins/rawmill/RawExifRecord.h"

#include "plugins/abi/ImageIoAbi.h"

#include <cstring>

namespace rawmill {
namespace {

struct SlotInfo
{
    const char* name;
    int tag; // -1: kept by name only, never delivered
};

// A row's position is its slot index, so inserting or moving a row renumbers the slots after it.
// Too few rows would leave null names for init to copy. Some names occur twice, such as
// CFAPattern, once with a tag number and once without, so a name does not identify a slot.
constexpr SlotInfo slotTable[RawExifRecord::slotCount] = {
    {"GPS tag version", 0},
    {"North or South Latitude", 1},
    {"Latitude", 2},
    {"East or West Longitude", 3},
    {"Longitude", 4},
    {"Altitude reference", 5},
    {"Altitude", 6},
    {"GPS time (atomic clock)", 7},
    {"GPS satellites used for measurement", 8},
    {"GPS receiver status", 9},
    {"GPS measurement mode", 10},
    {"Measurement precision", 11},
    {"Speed unit", 12},
    {"Speed of GPS receiver", 13},
    {"Reference for direction of movement", 14},
    {"Direction of movement", 15},
    {"Reference for direction of image", 16},
    {"Direction of image", 17},
    {"Geodetic survey data used", 18},
    {"Reference for latitude of destination", 19},
    {"Latitude of destination", 20},
    {"Reference for longitude of destination", 21},
    {"Longitude of destination", 22},
    {"Reference for bearing of destination", 23},
    {"Bearing of destination", 24},
    {"Reference for distance to destination", 25},
    {"Distance to destination", 26},
    {"GPS date", 29},
    {"NewSubfileType", -1},
    {"Transfer Function", 301},
    {"CFARepeatPatternDim", -1},
    {"Component Configuration", 37121},
    {"FlashPix Version", -1},
    {"SubfileType", -1},
    {"Software", 305},
    {"CFAPattern", -1},
    {"Compressed Bits Per Pixel", 37122},
    {"ColorSpace", 40961},
    {"Image Width", 256},
    {"Date/Time", 306},
    {"Battery Level", -1},
    {"Shutter Speed Value (APEX)", 37377},
    {"Exif ImageWidth", 40962},
    {"Image Height", 257},
    {"Artist", 315},
    {"Copyright", 33432},
    {"Aperture Value (APEX)", 37378},
    {"Exif ImageHeight", 40963},
    {"Bits Per Sample", 258},
    {"Predictor", -1},
    {"Exposure Time", 33434},
    {"Brightness Value (APEX)", 37379},
    {"Related Sound File", 40964},
    {"Compression", 259},
    {"WhitePoint", 318},
    {"F-Number", 33437},
    {"Exposure Bias Value", 37380},
    {"ExifInteroperabilityOffset", -1},
    {"Photometric Interpretation", 262},
    {"Primary Chromaticities", 319},
    {"IPTC/NAA", -1},
    {"Max. Aperture Value", 37381},
    {"Flash Energy (BCPS)", 41483},
    {"Image Description", 270},
    {"Tile Width", -1},
    {"ExifOffset", -1},
    {"Subject Distance", 37382},
    {"Spatial Frequency Response", 41484},
    {"Make", 271},
    {"Tile Length", -1},
    {"InterColorProfile", -1},
    {"Metering Mode", 37383},
    {"FocalPlane X Resolution", 41486},
    {"Model", 272},
    {"Tile Offsets", -1},
    {"Exposure Program", 34850},
    {"Light Source", 37384},
    {"FocalPlane Y Resolution", 41487},
    {"StripOffsets", -1},
    {"TileByteCounts", -1},
    {"Spectral Sensitivity", 34852},
    {"Flash", 37385},
    {"FocalPlane Resolution Unit", 41488},
    {"Orientation", 274},
    {"SubIFDs", -1},
    {"GPS Info", -1},
    {"Focal Length", 37386},
    {"Subject Location", 41492},
    {"Samples Per Pixel", 277},
    {"JPEGTables", -1},
    {"ISO Speed Ratings", 34855},
    {"Flash Energy", -1},
    {"Exposure Index", 41493},
    {"Rows Per Strip", -1},
    {"JpegIFOffset", -1},
    {"OECF", 34856},
    {"Spatial Frequency Response", -1},
    {"Sensing Method", 41495},
    {"StripByteCounts", -1},
    {"JpegIFByteCount", -1},
    {"Noise", -1},
    {"File Source", 41728},
    {"X Resolution", 282},
    {"YCbCr Coefficients", 529},
    {"Time Zone Offset", -1},
    {"Image Number", -1},
    {"Scene Type", 41729},
    {"Y Resolution", 283},
    {"YCbCr SubSampling", 530},
    {"Self Timer Mode", -1},
    {"CFAPattern", 41730},
    {"Planar Configuration", 284},
    {"YCbCr Positioning", 531},
    {"Exif Version", -1},
    {"Image History", -1},
    {"Resolution Unit", 296},
    {"Reference BlackWhite", 532},
    {"Date/Time Original", 36867},
    {"Subject Location", -1},
    {"Date/Time Digitized", 36868},
    {"Exposure Index", -1},
    {"TIFF/EPStandardID", -1},
    {"Maker Note", -1},
    {"User Comment", -1},
    {"SubSecTime", 37520},
    {"SubSecTimeOriginal", 37521},
    {"SubSecTimeDigitized", 37522},
    {"Focal length in 35 mm film", 41989},
    {"Lens Make", 42035},
    {"Lens Model", 42036},
    {"Lens Serial Number", 42037},
    {"InteroperabilityIndex", 65537},
};

} // namespace

void RawExifRecord::init()
{
    for (int i = 0; i < slotCount; ++i) {
        RawExifSlot& s = slots[i];
        s = RawExifSlot{};
        // Copies at most 39 characters; the 40th byte stays zero from the reset above, so the name
        // is always terminated.
        std::strncpy(s.name, slotTable[i].name, sizeof s.name - 1);
    }
}

void RawExifRecord::fill(int slot, const char* text, const std::int32_t* values)
{
    // fillTag relies on this check: an unknown tag arrives here as slot -1 and is dropped.
    if (slot < 0 || slot >= slotCount)
        return;
    RawExifSlot& s = slots[slot];
    // Clearing first removes an earlier, longer text and keeps the last byte zero when the new
    // text fills all 4199 characters.
    std::memset(s.text, 0, sizeof s.text);
    if (text)
        std::strncpy(s.text, text, textCapacity);
    // A non-null pointer must lead to six readable integers, because the whole array is copied
    // even for a single number.
    if (values)
        std::memcpy(s.values, values, sizeof s.values);
    else
        std::memset(s.values, 0, sizeof s.values);
    s.present = 1;
}

void RawExifRecord::fillTag(int tag, const char* text, std::int32_t first, std::int32_t second)
{
    const std::int32_t values[6] = {first, second, 0, 0, 0, 0};
    fill(slotOfTag(tag), text, values);
}

bool RawExifRecord::has(int tag) const
{
    const int slot = slotOfTag(tag);
    return slot >= 0 && slots[slot].present == 1;
}

int RawExifRecord::slotOfTag(int tag)
{
    // The first match wins. Slot and tag agree only for 0 to 26: tag 29 (GPS date) sits in slot
    // 27.
    for (int i = 0; i < slotCount; ++i)
        if (slotTable[i].tag == tag)
            return i;
    return -1;
}

int RawExifRecord::tagOfSlot(int slot)
{
    // An index outside the table also gives -1, the same answer as a name-only slot.
    return slot >= 0 && slot < slotCount ? slotTable[slot].tag : -1;
}

const char* RawExifRecord::nameOfSlot(int slot)
{
    return slot >= 0 && slot < slotCount ? slotTable[slot].name : nullptr;
}

void RawExifRecord::deliver(IORecord& record) const
{
    if (!record.addMetadataTag)
        return;
    // The order list decides what is offered: a filled slot whose tag is not in it stays in the
    // record, and a listed tag without a slot is skipped.
    for (int tag : ioExifTagOrder) {
        const int slot = slotOfTag(tag);
        if (slot < 0 || slots[slot].present != 1)
            continue;
        const RawExifSlot& s = slots[slot];
        // The callback gets pointers into this record, not copies.
        record.addMetadataTag(record.metadataUser, tag, s.name, s.text, s.values);
    }
}

} // namespace rawmill

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace rawmill {

namespace {

bool clampedInt32(double v, std::int32_t& out)
{
    // Must come before the comparisons: NaN fails both of them and would reach the cast, which is
    // undefined for it. On false, out is untouched.
    if (!std::isfinite(v))
        return false;
    constexpr double lowest = double(std::numeric_limits<std::int32_t>::min());
    constexpr double highest = double(std::numeric_limits<std::int32_t>::max());
    // Clamping precedes the cast because converting an out-of-range double is undefined; 3e9
    // becomes 2147483647.
    out = v <= lowest ? std::numeric_limits<std::int32_t>::min()
        : v >= highest ? std::numeric_limits<std::int32_t>::max()
                       : std::int32_t(v);
    return true;
}

} // namespace

bool nearestInt32(double x, std::int32_t& out)
{
    // 2.5 gives 3, but truncation pulls negatives toward zero, so -2.7 becomes -2.2 and then -2.
    return clampedInt32(x + 0.5, out);
}

bool truncatedInt32(double x, std::int32_t& out)
{
    return clampedInt32(x, out);
}

bool formatExifDate(long long timeValue, char out[20])
{
    const std::time_t t = std::time_t(timeValue);
    std::tm parts{};
    if (!localtime_r(&t, &parts))
        return false;
    // The pattern takes 19 characters plus the NUL for a four-digit year. A longer year does not
    // fit, so strftime returns 0 and the result is false.
    return std::strftime(out, 20, "%Y:%m:%d %H:%M:%S", &parts) != 0;
}

void RawExifRecord::fillDates(long long timeValue, const char* cameraText)
{
    char date[20];
    // Camera text is cut to 19 characters and not checked as a date. Even an empty string counts
    // as given and marks the slots present.
    if (cameraText)
        std::snprintf(date, sizeof date, "%s", cameraText);
    else if (!formatExifDate(timeValue, date))
        return;
    // All three slots get the same string, with zero values. A failed conversion has returned by
    // now, leaving them as they were.
    static constexpr int dateTags[] = {306, 36867, 36868};
    for (const int tag : dateTags)
        fillTag(tag, date);
}

} // namespace rawmill
