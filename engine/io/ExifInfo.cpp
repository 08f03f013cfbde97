/*
 * Keeps the EXIF tags of one source image as a flat list, answers questions about them, and uses
 * the answers to turn pixels and to patch the raw EXIF block before a save. Lookups go through
 * findTag, a linear search; some remember their result in a Cached member, so a changed tag shows
 * there only after clearCaches. The raw block is separate from the list: rawTiff gives the pointer
 * and length the patch functions take, and they overwrite bytes in place without touching the
 * tags. The orientation functions first translate the number into a rotation and a mirror, then
 * move whole pixels.
 */
#include "engine/io/ExifInfo.h"

#include "engine/image/HostMemory.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/PathUtilities.h"
#include "plugins/abi/ImageIoAbi.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace norv {

ExifInfo::~ExifInfo()
{
    // The block was made with the plug-in record's allocator, the host's heap.
    hostFree(raw);
}

void ExifInfo::clearCaches()
{
    // Assignment runs from the right, so an empty Cached passes through all eight members. A
    // cached field added to the class has to join this chain, or its old answer survives.
    make = model = focal = focal35 = date = exposure = iso = aperture = Cached{};
}

// Caches are left alone here: if a cached lookup has already run for this tag, it goes on giving
// the old answer until clearCaches. A non-null values must point to six integers, because the
// whole array is copied whatever the tag uses.
void ExifInfo::setTag(int tag, const char* name, const char* text, const std::int32_t values[6])
{
    for (ExifTag& t : tags) {
        if (t.tag == tag) {
            t.text = text ? text : "";
            // With null values an existing tag keeps its old numbers, whereas null text empties
            // its text.
            if (values) std::memcpy(t.values, values, sizeof t.values);
            return;
        }
    }
    ExifTag t;
    t.tag = tag;
    t.name = name ? name : "";
    t.text = text ? text : "";
    if (values) std::memcpy(t.values, values, sizeof t.values);
    tags.push_back(std::move(t));
}

// Erasing shifts the later tags, so pointers obtained from findTag must not be used afterwards.
// Like setTag, this does not reset a cached answer.
bool ExifInfo::removeTag(int tag)
{
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it->tag == tag) {
            tags.erase(it);
            return true;
        }
    }
    return false;
}

// The pointer leads into the tag vector and is valid only until a tag is appended or removed. With
// duplicate numbers the first one wins, which matches what setTag and removeTag act on.
const ExifTag* ExifInfo::findTag(int tag) const
{
    for (const ExifTag& t : tags)
        if (t.tag == tag) return &t;
    return nullptr;
}

bool ExifInfo::makeAndModel(std::string& makeOut, std::string& modelOut)
{
    if (!make.looked) {
        // One search serves both members and only make's flags are tested later, so the two must
        // be set together. A make without a model counts as not found and leaves both texts empty.
        make.looked = model.looked = true;
        const ExifTag* m = findTag(271);
        const ExifTag* n = findTag(272);
        make.found = model.found = m && n;
        if (make.found) {
            make.text = m->text;
            model.text = n->text;
        }
    }
    makeOut = make.text;
    modelOut = model.text;
    return make.found;
}

// Shared by focalLength and fNumber. A zero numerator counts as not found, just like a zero
// denominator, so a found value is never 0.
bool ExifInfo::lookupRational(int tag, Cached& cache, bool unsignedValues)
{
    if (!cache.looked) {
        cache.looked = true;
        if (const ExifTag* t = findTag(tag)) {
            // Tags hold signed 32-bit integers. The unsigned reading restores large values: a
            // stored -1 becomes 4294967295.
            const double n = unsignedValues ? double(std::uint32_t(t->values[0])) : double(t->values[0]);
            const double d = unsignedValues ? double(std::uint32_t(t->values[1])) : double(t->values[1]);
            if (t->values[0] != 0 && t->values[1] != 0) {
                cache.found = true;
                cache.value = n / d;
            }
        }
    }
    return cache.found;
}

bool ExifInfo::focalLength(double& mm)
{
    // The search must come before the copy, since it fills the cache that mm is read from. A tag
    // of 500/10 gives 50.
    const bool found = lookupRational(37386, focal, true);
    mm = focal.value;
    return found;
}

bool ExifInfo::focalLength35mm(double& mm)
{
    if (!focal35.looked) {
        focal35.looked = true;
        const ExifTag* t = findTag(41989);
        // This tag is a whole number, so only values[0] is read, and 0 counts as unknown.
        if (t && t->values[0] != 0) {
            focal35.found = true;
            focal35.value = t->values[0];
        }
    }
    mm = focal35.value;
    return focal35.found;
}

bool ExifInfo::dateTimeOriginal(std::string& text)
{
    if (!date.looked) {
        date.looked = true;
        if (const ExifTag* t = findTag(36867)) {
            // Presence alone counts as found, so the text may still be empty; it is handed on as
            // stored, without parsing.
            date.found = true;
            date.text = t->text;
        }
    }
    text = date.text;
    return date.found;
}

// Caches the number and its display text together. Times of a tenth of a second or shorter become
// a whole-number fraction, those up to a second a fraction with one decimal where needed, and the
// rest plain seconds.
bool ExifInfo::exposureTime(double& seconds, std::string& text)
{
    if (!exposure.looked) {
        exposure.looked = true;
        const ExifTag* t = findTag(33434);
        if (t) {
            const std::uint32_t a = std::uint32_t(t->values[0]), b = std::uint32_t(t->values[1]);
            if (a != 0 && b != 0) {
                exposure.found = true;
                exposure.value = double(a) / double(b);
                char buffer[64];
                // The 64-bit factor keeps 10 * a from wrapping for large numerators. 10/1250 lands
                // here and prints "1/125 s".
                if (b >= 10ull * a) {
                    // Up to 4294967295 / 1: beyond an int, so rounded and printed as a long long.
                    std::snprintf(buffer, sizeof buffer, "1/%lld s", std::llround(double(b) / double(a)));
                } else if (b > a) {
                    // The integer quotient tells whether the ratio is whole: 1/4 gives q = 4 and
                    // "1/4 s", while 10/25 gives q = 2 against 2.5 and prints "1/2.5 s".
                    const std::uint32_t q = b / a;
                    const float ratio = float(b) / float(a);
                    if (ratio == float(q))
                        std::snprintf(buffer, sizeof buffer, "1/%u s", unsigned(q));
                    else
                        std::snprintf(buffer, sizeof buffer, "1/%.1f s", double(ratio));
                } else {
                    // Reached when a >= b, so the value is at least one second: 5/2 prints "2.50
                    // s".
                    std::snprintf(buffer, sizeof buffer, "%.2f s", double(a) / double(b));
                }
                exposure.text = buffer;
            }
        }
    }
    seconds = exposure.value;
    text = exposure.text;
    return exposure.found;
}

bool ExifInfo::isoSpeed(double& value, std::string& text)
{
    if (!iso.looked) {
        iso.looked = true;
        const ExifTag* t = findTag(34855);
        if (t && t->values[0] != 0) {
            iso.found = true;
            iso.value = t->values[0];
            iso.text = std::to_string(t->values[0]);
        }
    }
    value = iso.value;
    text = iso.text;
    return iso.found;
}

bool ExifInfo::fNumber(double& value, std::string& text)
{
    if (!aperture.looked) {
        // lookupRational sets aperture.looked, so the text is formatted once. If formatting fails,
        // the value is still reported as found, with an empty text. 28/10 gives 2.8, and the
        // format keeps two significant digits.
        if (lookupRational(33437, aperture, false)) {
            char buffer[64];
            if (sprintfLocalized(buffer, sizeof buffer, "f / %.2g", aperture.value) >= 0)
                aperture.text = buffer;
        }
    }
    value = aperture.value;
    text = aperture.text;
    return aperture.found;
}

bool ExifInfo::xResolution(double& dpi) const
{
    const ExifTag* t = findTag(282);
    // On failure dpi is not written, so the caller's earlier value stays.
    if (!t || t->values[0] == 0 || t->values[1] == 0) return false;
    dpi = double(std::uint32_t(t->values[0])) / double(std::uint32_t(t->values[1]));
    return true;
}

bool ExifInfo::orientation(int& value) const
{
    const ExifTag* t = findTag(274);
    if (!t) return false;
    // The number is read from the text, not from values: a text whose second character is 6 gives
    // 6. With a shorter text value keeps what the caller put there while the result is still true,
    // so callers should initialise it.
    if (t->text.size() > 1) value = std::atoi(t->text.c_str() + 1);
    return true;
}

bool ExifInfo::dropStaleOrientation(int storedWidth, int storedHeight)
{
    int value = 0;
    // Only 5 to 8 swap width and height, so only for them can the picture's shape show that the
    // turn was already made.
    if (!orientation(value) || value < 5 || value > 8 || !(storedHeight > storedWidth)) return false;
    // Only where the camera's own record of its frame says it was stored the other way: a viewer
    // that turns a picture by its tag alone leaves the pixels as they lie, and a tag on pixels
    // stored portrait by design is no fault.
    int cameraWidth = 0, cameraHeight = 0;
    if (!pixelDimensions(cameraWidth, cameraHeight) || !(cameraWidth > cameraHeight)) return false;
    // Both ratios are long side over short side. Stored 4000 x 6000 against a camera frame of 6000
    // x 4000 gives 1.5 / 1.5, and the tag goes; stored 3000 x 4000 gives 1.333 / 1.5, about 11
    // percent off, and it stays. The 2 percent margin allows for slight cropping or rounding.
    const double stored = double(storedHeight) / storedWidth, camera = double(cameraWidth) / cameraHeight;
    if (std::fabs(stored / camera - 1.0) > 0.02) return false;
    // Orientation is read afresh on each call, so no cache has to be cleared after this removal.
    return removeTag(274);
}

namespace {

// A position without its reference letter is ambiguous between hemispheres, so both tags must
// exist; otherwise the outputs are not written. ref receives one letter and a terminator, or an
// empty string when the reference text is empty.
bool gpsPair(const ExifInfo& info, int valueTag, int refTag, std::int32_t values[6], char ref[2])
{
    const ExifTag* v = info.findTag(valueTag);
    const ExifTag* r = info.findTag(refTag);
    if (!v || !r) return false;
    std::memcpy(values, v->values, sizeof v->values);
    ref[0] = r->text.empty() ? '\0' : r->text[0];
    ref[1] = '\0';
    return true;
}

} // namespace

bool ExifInfo::gpsLatitude(std::int32_t values[6], char ref[2]) const
{
    return gpsPair(*this, 2, 1, values, ref);
}

bool ExifInfo::gpsLongitude(std::int32_t values[6], char ref[2]) const
{
    return gpsPair(*this, 4, 3, values, ref);
}

bool ExifInfo::gpsAltitude(std::int32_t rational[2], std::uint8_t& ref) const
{
    const ExifTag* v = findTag(6);
    const ExifTag* r = findTag(5);
    if (!v || !r) return false;
    rational[0] = v->values[0];
    rational[1] = v->values[1];
    // The altitude reference is a number, not a letter, so it comes from values[0].
    ref = std::uint8_t(r->values[0]);
    return true;
}

namespace {

// An unsigned rational as the tag stores it; 0 when missing or its denominator is 0.
double unsignedRational(const ExifTag* t)
{
    if (!t || t->values[1] == 0) return 0.0;
    return double(std::uint32_t(t->values[0])) / double(std::uint32_t(t->values[1]));
}

} // namespace

namespace {

// The second rational of a tag; 0 when missing or its denominator is 0.
double secondRational(const ExifTag* t)
{
    if (!t || t->values[3] == 0) return 0.0;
    return double(std::uint32_t(t->values[2])) / double(std::uint32_t(t->values[3]));
}

bool positive(double v)
{
    return v > 0.0 && std::isfinite(v);
}

} // namespace

bool ExifInfo::focalPlaneResolution(double& xPerMm, double& yPerMm, std::string* source) const
{
    xPerMm = yPerMm = 0.0;
    // The EXIF directory's tags first, then the TIFF/EP ones of the primary directory.
    for (const int base : {41486, 37390}) {
        const double x = unsignedRational(findTag(base));
        // An unusable X skips this whole set of tags, and the next source is tried.
        if (!(x > 0.0) || !std::isfinite(x)) continue;
        double y = unsignedRational(findTag(base + 1));
        if (!(y > 0.0) || !std::isfinite(y)) y = x;
        const ExifTag* unit = findTag(base + 2);
        double mmPerUnit = 25.4;
        // The resolution counts pixels per unit, so dividing by the unit's length in mm gives
        // pixels per mm: 2000 per cm is 2000 / 10 = 200, and 5080 per inch is 5080 / 25.4 = 200.
        switch (unit ? unit->values[0] : 2) {
        case 3:
            mmPerUnit = 10.0;
            break;
        case 4:
            mmPerUnit = 1.0;
            break;
        case 5:
            mmPerUnit = 0.001;
            break;
        default:
            break; // 1 (no unit) is read as the default inch
        }
        xPerMm = x / mmPerUnit;
        yPerMm = y / mmPerUnit;
        if (source) *source = base == 41486 ? "FocalPlaneX/YResolution" : "FocalPlaneX/YResolution (TIFF/EP)";
        return true;
    }
    const ExifTag* pitch = findTag(ioExifMakerPixelPitchTag);
    const double x = unsignedRational(pitch);
    if (!positive(x)) return false;
    double y = secondRational(pitch);
    if (!positive(y)) y = x;
    // The maker note gives the size of one pixel in micrometres, the inverse of a resolution: a
    // pitch of 5 gives 1000 / 5 = 200 pixels per mm.
    xPerMm = 1000.0 / x;
    yPerMm = 1000.0 / y;
    // pitch cannot be null here: a missing tag reads as 0 and has already returned false.
    if (source) *source = pitch->name;
    return true;
}

namespace {

// Canon's focal-length record holds the focal plane's size only for the PowerShots and the early
// EOS models; on later ones the same places hold other numbers. The list of models is ExifTool's
// (its Canon tag tables, FocalLength).
// A positive length (the tag's first rational) and the name of the field that gave it.
bool namedLength(const ExifTag* t, double& mm, std::string& source)
{
    mm = unsignedRational(t);
    if (!positive(mm)) {
        mm = 0.0;
        return false;
    }
    // A positive length proves that t exists, since unsignedRational gives 0 for null. On failure
    // source keeps its old content.
    source = t->name;
    return true;
}

bool canonRecordHoldsASize(const std::string& model)
{
    // A model without "EOS" in its name is accepted, and so is the empty string passed when there
    // is no model tag.
    if (model.find("EOS") == std::string::npos) return true;
    // The early bodies, by the name the model ends with as a whole word.
    static const char* const early[] = {"1D",
                                        "1DS",
                                        "5D",
                                        "D30",
                                        "D60",
                                        "10D",
                                        "20D",
                                        "30D",
                                        "K236",
                                        "300D DIGITAL",
                                        "350D DIGITAL",
                                        "400D DIGITAL",
                                        "REBEL",
                                        "REBEL XT",
                                        "REBEL XTi",
                                        "Kiss Digital",
                                        "Kiss Digital N",
                                        "Kiss Digital X"};
    for (const char* name : early) {
        const std::size_t n = std::strlen(name);
        // Matching the end of the name keeps successors out: "EOS 5D" matches "5D", but "EOS 5D
        // Mark II" does not.
        if (model.size() < n || model.compare(model.size() - n, n, name) != 0) continue;
        if (model.size() == n) return true;
        // The character before the match must not belong to the same word, or a model ending in
        // "620D" would pass as "20D". The unsigned type matters because isalnum is undefined for
        // negative values.
        const unsigned char before = static_cast<unsigned char>(model[model.size() - n - 1]);
        if (!std::isalnum(before) && before != '_') return true;
    }
    return false;
}

} // namespace

bool ExifInfo::makerNoteSensorDiagonal(double& mm, bool& zoomed, std::string& source) const
{
    mm = 0.0;
    zoomed = false;
    const ExifTag* model = findTag(272);
    const ExifTag* size = findTag(ioExifMakerFocalPlaneSizeTag);
    // If the size is missing, unusable or not to be relied on for this model, control falls
    // through to the sensor diagonal, with zoomed still false.
    if (size && canonRecordHoldsASize(model ? model->text : std::string())) {
        const double w = unsignedRational(size), h = secondRational(size);
        if (positive(w) && positive(h)) {
            // A 36 x 24 mm plane gives a diagonal of about 43.27 mm.
            mm = std::hypot(w, h);
            zoomed = true;
            source = size->name;
            return true;
        }
    }
    return namedLength(findTag(ioExifMakerFocalPlaneDiagonalTag), mm, source);
}

bool ExifInfo::makerNoteFocalLength35(double& mm, std::string& source) const
{
    return namedLength(findTag(ioExifMakerFocalLength35Tag), mm, source);
}

bool ExifInfo::digitalZoomRatio(double& ratio) const
{
    ratio = unsignedRational(findTag(41988));
    if (ratio > 1.0 && std::isfinite(ratio)) return true;
    // Failure yields the neutral factor 1, so a caller can multiply by ratio without checking the
    // result.
    ratio = 1.0;
    return false;
}

bool ExifInfo::pixelDimensions(int& width, int& height) const
{
    const ExifTag* w = findTag(40962);
    const ExifTag* h = findTag(40963);
    // Both outputs are written even when the result is false; a missing tag gives 0.
    width = w ? w->values[0] : 0;
    height = h ? h->values[0] : 0;
    return width > 0 && height > 0;
}

std::string ExifInfo::lensModel() const
{
    for (const int tag : {42036, ioExifMakerLensModelTag}) {
        const ExifTag* t = findTag(tag);
        // A text of nothing but spaces counts as missing, so a blank LensModel does not hide the
        // maker note's lens.
        if (t && t->text.find_first_not_of(' ') != std::string::npos) return t->text;
    }
    return {};
}

std::uint8_t* ExifInfo::rawTiff(std::size_t& length) const
{
    length = 0;
    if (!raw) return nullptr;
    auto* block = static_cast<std::uint8_t*>(raw);
    // The length is big-endian whatever the byte order of the TIFF data inside. It counts the 8
    // bytes before that data (2 of length, 6 of identifier), so bytes 01 00 mean 256 in total and
    // 248 of TIFF.
    const std::size_t total = std::size_t(block[0]) << 8 | block[1];
    if (total <= 8) return nullptr;
    length = total - 8;
    return block + 8;
}

bool exposureValueFromExif(ExifInfo& holder, double& ev)
{
    double t = 0, n = 0, s = 0;
    std::string text;
    if (!holder.exposureTime(t, text) || !(t > 0)) {
        ev = -1000;
        return false;
    }
    const bool haveN = holder.fNumber(n, text);
    const bool haveS = holder.isoSpeed(s, text);
    // The defaults must follow the lookups, which write 0 when nothing is found. ev is therefore
    // still a usable estimate when the result is false for a missing f-number or ISO speed. With
    // 1/125 s, f/8 and ISO 100 it is log2(64 * 125), about 12.97.
    if (!haveN) n = 9;
    if (!haveS) s = 100;
    ev = std::log2(n * n * 100.0 / (t * s));
    return haveN && haveS;
}

// ---- Patching a raw block in place ----

namespace {

// Bounded reads of the TIFF structure in its own byte order.
class TiffView
{
public:
    TiffView(std::uint8_t* data, std::size_t length) : data(data), length(length) {}

    // Checks the byte-order mark, the magic number and that the first directory's offset is a
    // 16-bit value.
    bool header()
    {
        // The 12-byte minimum also protects walkDirectories, which subtracts 2 and 12 from the
        // unsigned size.
        if (length <= 11) return false;
        if (data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0)
            big = false;
        else if (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42)
            big = true;
        else
            return false;
        // The offset is four bytes from position 4, and its high half lies first in big-endian
        // data and last in little-endian. walkDirectories then reads only the low half.
        return u16(big ? 4 : 6) == 0;
    }
    bool bigEndian() const { return big; }
    // Offsets come from 32-bit fields, so the 64-bit sum cannot wrap and let a huge offset
    // through.
    bool fits(std::uint64_t offset, std::uint64_t bytes) const { return offset + bytes <= length; }
    std::uint32_t u16(std::uint64_t at) const
    {
        // Reads past the end give 0, which the directory walk takes as an empty directory or the
        // end of the chain.
        if (!fits(at, 2)) return 0;
        return big ? std::uint32_t(data[at] << 8 | data[at + 1])
                   : std::uint32_t(data[at] | data[at + 1] << 8);
    }
    std::uint32_t u32(std::uint64_t at) const
    {
        if (!fits(at, 4)) return 0;
        return big ? u16(at) << 16 | u16(at + 2) : u16(at) | u16(at + 2) << 16;
    }
    std::uint8_t* at(std::uint64_t offset) { return data + offset; }
    std::size_t size() const { return length; }

private:
    std::uint8_t* data;
    std::size_t length;
    bool big = false;
};

// Calls visit(entryOffset) for every entry of the directory chain until it returns false. Stops at
// a directory offset seen before (a loop) and after 16 directories.
template <class Visit> void walkDirectories(TiffView& v, Visit visit)
{
    std::uint64_t offset = v.u16(v.bigEndian() ? 6 : 4);
    if (offset > v.size() - 2) return;
    std::set<std::uint64_t> seen;
    for (int directories = 0; offset != 0 && directories < 16; ++directories) {
        if (!seen.insert(offset).second || !v.fits(offset, 2)) return;
        const std::uint32_t count = v.u16(offset);
        if (count == 0) return;
        for (std::uint32_t i = 0; i < count; ++i) {
            // A directory is a 2-byte count, 12-byte entries and a 4-byte link. At offset 8 with 3
            // entries, the entries start at 10, 22 and 34, and the link is at 46.
            const std::uint64_t entry = offset + 2 + 12ull * i;
            // The whole entry has to fit, so visit can read its tag (+0), type (+2), count (+4)
            // and value or offset (+8).
            if (entry > v.size() - 12) return;
            if (!visit(entry)) return;
        }
        const std::uint64_t next = offset + 2 + 12ull * count;
        if (!v.fits(next, 4)) return;
        offset = v.u32(next);
    }
}

} // namespace

// The caller must provide 8 writable bytes at this address. 3000 is 0x0BB8, written as 00 00 0B B8
// in big-endian order and B8 0B 00 00 in little-endian.
void writeTiffRational(std::uint8_t* at, std::uint32_t numerator, std::uint32_t denominator, bool bigEndian)
{
    const std::uint32_t words[2] = {numerator, denominator};
    for (int w = 0; w < 2; ++w)
        for (int i = 0; i < 4; ++i)
            at[4 * w + i] = std::uint8_t(words[w] >> (bigEndian ? 24 - 8 * i : 8 * i));
}

void patchExifSoftwareTag(std::uint8_t* tiff, std::size_t length)
{
    if (!tiff) return;
    TiffView v(tiff, length);
    if (!v.header()) return;
    walkDirectories(v, [&](std::uint64_t entry) {
        if (v.u16(entry) != 305) return true;
        const std::uint32_t type = v.u16(entry + 2);
        const std::uint32_t count = v.u32(entry + 4);
        const std::uint64_t valueOffset = v.u32(entry + 8);
        // Only a text stored apart (count >= 5) and long enough for one of the names is replaced.
        if (type == 2 && count > 13 && entry < 65535 && v.fits(valueOffset, count)) {
            const char* name = count > 21 ? "Quillmere 4.0.2" : "Quillo 4";
            std::uint8_t* value = v.at(valueOffset);
            // Clearing the full field removes the rest of a longer old text. The entry's count
            // stays as it was, and copying at most count - 1 bytes leaves a terminating zero.
            std::memset(value, 0, count);
            std::memcpy(value, name, std::min<std::size_t>(std::strlen(name), count - 1));
        }
        // Ends the walk at the first Software tag, whether or not it could be replaced.
        return false;
    });
}

void patchExifResolutionTags(std::uint8_t* tiff, std::size_t length, double dpi)
{
    // Written as a negation so that NaN is refused too. The upper limit keeps dpi * 10 within 32
    // bits.
    if (!tiff || !(dpi >= 0) || dpi > 1e8) return;
    TiffView v(tiff, length);
    if (!v.header()) return;
    // Resolution is stored in tenths, rounded to the nearest: 300 becomes 3000/10 and 72.27
    // becomes 723/10.
    const std::uint32_t numerator = std::uint32_t(dpi * 10 + 0.5);
    int patched = 0;
    walkDirectories(v, [&](std::uint64_t entry) {
        const std::uint32_t tag = v.u16(entry);
        if (tag != 282 && tag != 283) return true;
        // A resolution is one RATIONAL stored apart; anything else is not ours to overwrite.
        const std::uint64_t valueOffset = v.u32(entry + 8);
        if (v.u16(entry + 2) == 5 && v.u32(entry + 4) == 1 && v.fits(valueOffset, 8))
            writeTiffRational(v.at(valueOffset), numerator, 10, v.bigEndian());
        // Counts the resolution tags met, including those not overwritten. When the first
        // directory holds both, the walk ends there and a later directory, such as a thumbnail's,
        // keeps its own.
        return ++patched < 2;
    });
}

ExifOrientationSteps exifOrientationSteps(int orientation)
{
    switch (orientation) {
    case 2:
        return {0, true};
    case 3:
        return {180, false};
    case 4:
        return {180, true};
    case 5:
        // A clockwise quarter turn followed by a horizontal mirror swaps rows and columns, which
        // is what orientation 5 needs.
        return {90, true};
    case 6:
        return {90, false};
    case 7:
        return {270, true};
    case 8:
        return {270, false};
    default:
        return {};
    }
}

namespace {

// Pixels are moved as whole units of their size, so one routine serves every pixel type.
void mirrorRows(tbaseImageData& image)
{
    const std::size_t bytes = std::size_t(image.bytesPerPixel());
    // Holds one pixel, so pixels may be at most 16 bytes; the same limit applies in rotate180.
    std::uint8_t temp[16];
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* row = image.rowPointer(y);
        // The indices meet in the middle, so the centre column of an odd width stays where it is.
        for (int a = 0, b = image.width() - 1; a < b; ++a, --b) {
            std::memcpy(temp, row + a * bytes, bytes);
            std::memcpy(row + a * bytes, row + b * bytes, bytes);
            std::memcpy(row + b * bytes, temp, bytes);
        }
    }
}

void rotate180(tbaseImageData& image)
{
    const std::size_t bytes = std::size_t(image.bytesPerPixel());
    const int w = image.width(), h = image.height();
    std::uint8_t temp[16];
    for (int y = 0; y < (h + 1) / 2; ++y) {
        std::uint8_t* top = image.rowPointer(y);
        std::uint8_t* bottom = image.rowPointer(h - 1 - y);
        // With an odd height the middle row is paired with itself, and swapping all its columns
        // would undo each swap. For 5 x 3 pixels, row 0 makes five swaps with row 2, and row 1
        // makes only two.
        const int columns = y == h - 1 - y ? w / 2 : w;
        for (int x = 0; x < columns; ++x) {
            std::uint8_t* a = top + std::size_t(x) * bytes;
            std::uint8_t* b = bottom + std::size_t(w - 1 - x) * bytes;
            std::memcpy(temp, a, bytes);
            std::memcpy(a, b, bytes);
            std::memcpy(b, temp, bytes);
        }
    }
}

// A quarter turn clockwise (90) or anticlockwise (270) into a new image of swapped size.
void rotateQuarter(tbaseImageData& image, int degrees)
{
    const std::size_t bytes = std::size_t(image.bytesPerPixel());
    const int w = image.width(), h = image.height();
    tbaseImageData turned(h, w, image.pixelType());
    for (int y = 0; y < w; ++y) {
        std::uint8_t* out = turned.rowPointer(y);
        for (int x = 0; x < h; ++x) {
            // Clockwise: the new row y is the old column y read bottom to top.
            const int sx = degrees == 90 ? y : w - 1 - y;
            const int sy = degrees == 90 ? h - 1 - x : x;
            std::memcpy(out + std::size_t(x) * bytes, image.rowPointer(sy) + std::size_t(sx) * bytes, bytes);
        }
    }
    // The swap comes last, so if allocating the turned image throws, the source is still
    // unchanged.
    image.swapData(turned);
}

} // namespace

ExifOrientationSteps applyExifOrientation(tbaseImageData& image, int orientation)
{
    const ExifOrientationSteps steps = exifOrientationSteps(orientation);
    if (!image.hasMemory() || image.width() <= 0 || image.height() <= 0) return steps;
    if (steps.rotationDegrees == 180)
        rotate180(image);
    else if (steps.rotationDegrees != 0)
        rotateQuarter(image, steps.rotationDegrees);
    // The mirror must follow the rotation: done before a quarter turn, it would give orientation
    // 7's result for 5 and the reverse.
    if (steps.mirror) mirrorRows(image);
    return steps;
}

void SourceImageMetadata::reset()
{
    delete exif;
    // The destructor deletes exif as well, so the pointer must be cleared here to avoid a second
    // delete. Tag pointers taken from the old holder are dead from here on.
    exif = nullptr;
    text.clear();
    resolution = 300.0;
    value = 0;
    formatIndex = -1;
}

} // namespace norv
