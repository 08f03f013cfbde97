#include "plugins/common/ExifSupport.h"

#include "plugins/common/PluginSupport.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>

namespace norv::common {

namespace {

// Texts longer than this are cut (tags with long texts are comments and maker data).
constexpr std::size_t maxTagText = 4199;

// The library's XMP toolkit keeps process-wide state: its set-up is not thread-safe, and parses
// on several threads need a lock it is given. Loads run on many threads at once, so it is set up
// once, before the first parse, with our lock, and released when the plug-in is unloaded.
void xmpLock(void* data, bool lock)
{
    auto* m = static_cast<std::recursive_mutex*>(data);
    if (lock)
        m->lock();
    else
        m->unlock();
}

struct LibrarySetup
{
    std::recursive_mutex xmpMutex;
    LibrarySetup()
    {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(xmpLock, &xmpMutex);
    }
    ~LibrarySetup() { Exiv2::XmpParser::terminate(); }
};

void prepareLibrary()
{
    static LibrarySetup setup; // thread-safe initialisation of a local static
    (void)setup;
}

bool isRationalType(Exiv2::TypeId t)
{
    return t == Exiv2::unsignedRational || t == Exiv2::signedRational;
}

bool isIntegerType(Exiv2::TypeId t)
{
    return t == Exiv2::unsignedByte || t == Exiv2::unsignedShort || t == Exiv2::unsignedLong ||
           t == Exiv2::signedByte || t == Exiv2::signedShort || t == Exiv2::signedLong;
}

std::string trimmedAscii(const std::string& s)
{
    std::string t = s.substr(0, std::min(s.find('\0'), s.size()));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

// The host's tag number of a datum, or -1 for directories it does not hold.
int hostTagNumber(const Exiv2::Exifdatum& d)
{
    const std::string group = d.groupName();
    if (group == "Image" || group == "Photo" || group == "GPSInfo") return d.tag();
    if (group == "Iop" && d.tag() == 1) return ioExifInteroperabilityIndexTag;
    return -1;
}

void offerTag(IORecord& rec, int tag, const Exiv2::Exifdatum& d, const Exiv2::ExifData& all)
{
    std::int32_t values[6] = {0, 0, 0, 0, 0, 0};
    const Exiv2::TypeId type = d.typeId();
    std::string text;
    if (type == Exiv2::asciiString) {
        text = trimmedAscii(d.toString());
    } else if (tag == 274 && d.count() > 0) {
        // The host reads the number that starts at the text's second character.
        text = "(" + std::to_string(d.toLong(0)) + ") " + d.print(&all);
    } else {
        text = d.print(&all);
    }
    if (text.size() > maxTagText) text.resize(maxTagText);
    if (isRationalType(type)) {
        const long n = std::min<long>(long(d.count()), 3);
        for (long i = 0; i < n; ++i) {
            const Exiv2::Rational r = d.toRational(i);
            values[2 * i] = r.first;
            values[2 * i + 1] = r.second;
        }
    } else if (isIntegerType(type) && d.count() > 0) {
        values[0] = std::int32_t(d.toLong(0));
    }
    std::string name = d.tagLabel();
    if (name.empty()) name = d.tagName();
    rec.addMetadataTag(rec.metadataUser, tag, name.c_str(), text.c_str(), values);
}

void storeRawBlock(IORecord& rec, const std::uint8_t* tiff, std::size_t length)
{
    if (!rec.exifBlock || !rec.alloc || length > maxExifBytes) return;
    const std::size_t total = length + 8;
    auto* block = static_cast<std::uint8_t*>(rec.alloc(std::uint32_t(total)));
    if (!block) return;
    block[0] = std::uint8_t(total >> 8);
    block[1] = std::uint8_t(total & 0xFF);
    std::memcpy(block + 2, "Exif\0\0", 6);
    std::memcpy(block + 8, tiff, length);
    if (*rec.exifBlock && rec.free) rec.free(*rec.exifBlock);
    *rec.exifBlock = block;
}

Exiv2::URational resolutionRational(std::int32_t fixed16)
{
    const std::uint32_t num = std::uint32_t(fixed16);
    const std::uint32_t g = std::gcd(num, 65536u);
    return {num / g, 65536u / g};
}

// Whether a tag of the primary image's directory describes the photograph rather than how its
// file stores the pixels. That directory of a TIFF holds both kinds side by side (tiles,
// predictor, sample format, extra samples, colour map, profiles, layer data), so only the known
// descriptive tags travel to another file; resolution and orientation are set for each file anew.
bool isDescriptivePrimaryTag(int tag)
{
    switch (tag) {
    case 269:   // DocumentName
    case 270:   // ImageDescription
    case 271:   // Make
    case 272:   // Model
    case 274:   // Orientation
    case 282:   // XResolution
    case 283:   // YResolution
    case 285:   // PageName
    case 296:   // ResolutionUnit
    case 305:   // Software
    case 306:   // DateTime
    case 315:   // Artist
    case 316:   // HostComputer
    case 18246: // Rating
    case 18249: // RatingPercent
    case 33432: // Copyright
    case 33434: // ExposureTime (TIFF/EP)
    case 33437: // FNumber (TIFF/EP)
    case 34850: // ExposureProgram (TIFF/EP)
    case 34855: // ISOSpeedRatings (TIFF/EP)
    case 36867: // DateTimeOriginal (TIFF/EP)
    case 37377: // ShutterSpeedValue (TIFF/EP)
    case 37378: // ApertureValue (TIFF/EP)
    case 37380: // ExposureBiasValue (TIFF/EP)
    case 37381: // MaxApertureValue (TIFF/EP)
    case 37383: // MeteringMode (TIFF/EP)
    case 37384: // LightSource (TIFF/EP)
    case 37385: // Flash (TIFF/EP)
    case 37386: // FocalLength (TIFF/EP)
    case 40091: // XPTitle
    case 40092: // XPComment
    case 40093: // XPAuthor
    case 40094: // XPKeywords
    case 40095: // XPSubject
    case 42016: // ImageUniqueID
    case 42032: // CameraOwnerName
    case 42033: // BodySerialNumber
    case 42034: // LensSpecification
    case 42035: // LensMake
    case 42036: // LensModel
    case 42037: // LensSerialNumber
        return true;
    default:
        return false;
    }
}

// Keeps the primary image's descriptive tags, its EXIF and GPS directories and the
// interoperability index; drops everything else (thumbnail, sub-images, maker directories).
void keepTransferableTags(Exiv2::ExifData& data)
{
    for (auto it = data.begin(); it != data.end();) {
        const std::string group = it->groupName();
        const bool keep = group == "Photo" || group == "GPSInfo" || group == "Iop" ||
                          (group == "Image" && isDescriptivePrimaryTag(it->tag()));
        it = keep ? std::next(it) : data.erase(it);
    }
}

// A key for a host tag number: GPS numbers below 32, the interoperability index, else the primary
// image's directory or the EXIF directory, whichever knows the tag.
bool keyForHostTag(int tag, Exiv2::ExifKey*& key)
{
    try {
        if (tag == ioExifInteroperabilityIndexTag) {
            key = new Exiv2::ExifKey("Exif.Iop.InteroperabilityIndex");
            return true;
        }
        if (tag < 32) {
            key = new Exiv2::ExifKey(std::uint16_t(tag), "GPSInfo");
            return true;
        }
    } catch (const std::exception&) {
        return false;
    }
    // The EXIF directory first: several EXIF tags also have a TIFF/EP twin in the primary one.
    for (const char* group : {"Photo", "Image"}) {
        try {
            key = new Exiv2::ExifKey(std::uint16_t(tag), group);
            if (key->tagName().rfind("0x", 0) != 0) return true;
            delete key;
            key = nullptr;
        } catch (const std::exception&) {
        }
    }
    return false;
}

void addHostTags(const IORecord& rec, Exiv2::ExifData& data)
{
    if (!rec.getMetadataTag || !rec.metadataUser) return;
    if (rec.metadataTagCount && rec.metadataTagCount(rec.metadataUser) <= 0) return;
    bool anyGps = false;
    for (const int tag : ioExifTagOrder) {
        if (tag == 0) continue; // layout tags among them are dropped with the rest below
        char text[maxTagText + 1] = {};
        std::int32_t values[6] = {0, 0, 0, 0, 0, 0};
        if (!rec.getMetadataTag(rec.metadataUser, tag, text, int(sizeof text), values)) continue;
        Exiv2::ExifKey* rawKey = nullptr;
        if (!keyForHostTag(tag, rawKey)) continue;
        std::unique_ptr<Exiv2::ExifKey> key(rawKey);
        try {
            const Exiv2::TypeId type = key->defaultTypeId();
            auto value = Exiv2::Value::create(type);
            if (type == Exiv2::asciiString) {
                if (!text[0] || value->read(std::string(text)) != 0) continue;
            } else if (isRationalType(type)) {
                std::string list;
                for (int i = 0; i < 3 && values[2 * i + 1] != 0; ++i)
                    list += (i ? " " : "") + std::to_string(values[2 * i]) + "/" +
                            std::to_string(values[2 * i + 1]);
                if (list.empty() || value->read(list) != 0) continue;
            } else if (isIntegerType(type)) {
                if (value->read(std::to_string(values[0])) != 0) continue;
            } else {
                continue; // undefined-typed tags cannot be rebuilt from a display text
            }
            data.add(*key, value.get());
            anyGps = anyGps || tag < 32;
        } catch (const std::exception&) {
        }
    }
    if (anyGps) data["Exif.GPSInfo.GPSVersionID"] = "2 2 0 0";
}

const Exiv2::Exifdatum* findDatum(const Exiv2::ExifData& data, const char* key)
{
    try {
        const auto it = data.findKey(Exiv2::ExifKey(key));
        return it == data.end() ? nullptr : &*it;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void offerSynthetic(IORecord& rec, int tag, const char* name, const std::string& text,
                    const std::int32_t values[6])
{
    rec.addMetadataTag(rec.metadataUser, tag, name, text.c_str(), values);
}

// A rational of a maker note that is a positive size below `limit`; false otherwise.
bool sizeRational(const Exiv2::Exifdatum& d, long index, double limit, std::int32_t out[2])
{
    if (d.count() <= index || !isRationalType(d.typeId())) return false;
    const Exiv2::Rational r = d.toRational(index);
    if (r.first <= 0 || r.second <= 0 || double(r.first) / r.second >= limit) return false;
    out[0] = r.first;
    out[1] = r.second;
    return true;
}

// What the maker notes the library decodes say of the sensor, as the host's own tags: Canon's
// focal plane size, Olympus's focal plane diagonal, Nikon's pixel pitch and Samsung's 35-mm
// equivalent (Pentax's sensor size counts masked pixels, Sony's notes carry none).
void offerMakerNoteSensor(IORecord& rec, const Exiv2::ExifData& data)
{
    char text[128];
    if (const Exiv2::Exifdatum* d = findDatum(data, "Exif.Canon.FocalLength")) {
        if (d->count() >= 4 && isIntegerType(d->typeId())) {
            const long x = d->toLong(2), y = d->toLong(3);
            // Smaller numbers are not sizes (ExifTool's check); thousandths of an inch to mm.
            if (x >= 40 && y >= 40 && x < 65536 && y < 65536) {
                const std::int32_t values[6] = {
                    std::int32_t(x * 254), 10000, std::int32_t(y * 254), 10000, 0, 0};
                std::snprintf(text, sizeof text, "%.2f x %.2f mm", x * 0.0254, y * 0.0254);
                offerSynthetic(rec, ioExifMakerFocalPlaneSizeTag, "FocalPlaneXSize/YSize (Canon maker note)",
                               text, values);
            }
        }
    }
    for (const char* key : {"Exif.OlympusEq.FocalPlaneDiagonal", "Exif.Olympus.FocalPlaneDiagonal"}) {
        std::int32_t values[6] = {0, 0, 0, 0, 0, 0};
        const Exiv2::Exifdatum* d = findDatum(data, key);
        if (!d || !sizeRational(*d, 0, 100.0, values)) continue;
        std::snprintf(text, sizeof text, "%.2f mm", double(values[0]) / values[1]);
        offerSynthetic(rec, ioExifMakerFocalPlaneDiagonalTag, "FocalPlaneDiagonal (Olympus maker note)", text,
                       values);
        break;
    }
    if (const Exiv2::Exifdatum* d = findDatum(data, "Exif.Nikon3.SensorPixelSize")) {
        std::int32_t values[6] = {0, 0, 0, 0, 0, 0};
        if (sizeRational(*d, 0, 100.0, values)) {
            if (!sizeRational(*d, 1, 100.0, values + 2)) {
                values[2] = values[0];
                values[3] = values[1];
            }
            std::snprintf(text, sizeof text, "%.2f x %.2f um", double(values[0]) / values[1],
                          double(values[2]) / values[3]);
            offerSynthetic(rec, ioExifMakerPixelPitchTag, "SensorPixelSize (Nikon maker note)", text, values);
        }
    }
    if (const Exiv2::Exifdatum* d = findDatum(data, "Exif.Samsung2.FocalLengthIn35mmFormat")) {
        // Tenths of a millimetre (ExifTool, Samsung Type2 tags, 0xa01a).
        const long tenths = d->count() > 0 && isIntegerType(d->typeId()) ? d->toLong(0) : 0;
        if (tenths > 0 && tenths < 100000) {
            const std::int32_t values[6] = {std::int32_t(tenths), 10, 0, 0, 0, 0};
            std::snprintf(text, sizeof text, "%.1f mm", tenths / 10.0);
            offerSynthetic(rec, ioExifMakerFocalLength35Tag, "FocalLengthIn35mmFormat (Samsung maker note)",
                           text, values);
        }
    }
}

// Whether the library's reading of a maker note's lens field names a lens: it prints the number
// alone, or in parentheses, or says "Unknown", for a lens missing from its tables, and joins the
// candidates with "or" where the number is shared by several.
bool namesALens(const std::string& text)
{
    if (text.empty() || text.front() == '(' || text.find(" or ") != std::string::npos) return false;
    std::string lower;
    for (const char c : text) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("unknown", 0) == 0 || lower == "n/a" || lower == "none") return false;
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// The lens a maker note names, for the cameras that write no LensModel: the library's fields that
// identify the lens (the ones its own lens-name lookup reads), each printed with its table of the
// maker's lenses; the first that names one is offered as the host's own tag.
void offerMakerNoteLens(IORecord& rec, const Exiv2::ExifData& data)
{
    const Exiv2::Exifdatum* own = findDatum(data, "Exif.Photo.LensModel");
    if (own && !trimmedAscii(own->toString()).empty()) return;
    static const struct
    {
        const char *key, *name;
    } fields[] = {
        {"Exif.NikonLd3.LensIDNumber", "LensIDNumber (Nikon maker note)"},
        {"Exif.NikonLd2.LensIDNumber", "LensIDNumber (Nikon maker note)"},
        {"Exif.NikonLd1.LensIDNumber", "LensIDNumber (Nikon maker note)"},
        {"Exif.CanonCs.LensType", "LensType (Canon maker note)"},
        {"Exif.Pentax.LensType", "LensType (Pentax maker note)"},
        {"Exif.PentaxDng.LensType", "LensType (Pentax maker note)"},
        {"Exif.Minolta.LensID", "LensID (Minolta maker note)"},
        {"Exif.SonyMinolta.LensID", "LensID (Sony maker note)"},
        {"Exif.Sony1.LensID", "LensID (Sony maker note)"},
        {"Exif.Sony2.LensID", "LensID (Sony maker note)"},
        {"Exif.OlympusEq.LensType", "LensType (Olympus maker note)"},
        {"Exif.Panasonic.LensType", "LensType (Panasonic maker note)"},
        {"Exif.Samsung2.LensType", "LensType (Samsung maker note)"},
    };
    for (const auto& field : fields) {
        const Exiv2::Exifdatum* d = findDatum(data, field.key);
        if (!d) continue;
        std::string text = trimmedAscii(d->print(&data));
        while (!text.empty() && text.front() == ' ') text.erase(text.begin());
        if (!namesALens(text)) continue;
        if (text.size() > maxTagText) text.resize(maxTagText);
        const std::int32_t none[6] = {0, 0, 0, 0, 0, 0};
        offerSynthetic(rec, ioExifMakerLensModelTag, field.name, text, none);
        return;
    }
}

// What the maker notes say of the sensor and the lens.
void offerMakerNotes(IORecord& rec, const Exiv2::ExifData& data)
{
    offerMakerNoteSensor(rec, data);
    offerMakerNoteLens(rec, data);
}

} // namespace

void deliverExif(IORecord& rec, const std::uint8_t* tiff, std::size_t length)
{
    if (!tiff || length < 8 || length > 0x7FFFFFFF) return;
    prepareLibrary();
    Exiv2::ExifData data;
    try {
        Exiv2::ExifParser::decode(data, tiff, std::uint32_t(length));
    } catch (const std::exception& e) {
        setError("unreadable EXIF: %s", e.what());
        return;
    }
    if (data.empty()) return;
    if (rec.metadataWanted && rec.addMetadataTag && rec.metadataUser) {
        for (const Exiv2::Exifdatum& d : data) {
            const int tag = hostTagNumber(d);
            if (tag < 0) continue;
            try {
                offerTag(rec, tag, d, data);
            } catch (const std::exception&) {
            }
        }
        try {
            offerMakerNotes(rec, data);
        } catch (const std::exception&) {
        }
    }
    storeRawBlock(rec, tiff, length);
}

void deliverExifOfTiffFile(IORecord& rec, InputStream& in)
{
    if (!(rec.metadataWanted && rec.addMetadataTag && rec.metadataUser) && !rec.exifBlock) return;
    prepareLibrary();
    try {
        if (!in.memoryData() && in.filePath().empty()) return;
        auto image = in.memoryData() ? Exiv2::ImageFactory::open(in.memoryData(), long(in.size()))
                                     : Exiv2::ImageFactory::open(in.filePath());
        if (!image.get()) return;
        image->readMetadata();
        Exiv2::ExifData data = image->exifData();
        // The maker notes go with the rest below; what they say of the sensor and lens is read first.
        const Exiv2::ExifData full = data;
        keepTransferableTags(data);
        // Any descriptive tag counts, the orientation above all (without it the host shows the
        // picture sideways); the resolution alone, which nearly every TIFF has, does not.
        bool any = false;
        for (const auto& d : data)
            any = any || d.groupName() != "Image" || (d.tag() != 282 && d.tag() != 283 && d.tag() != 296);
        if (!any) return;
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(
            blob, image->byteOrder() == Exiv2::bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian, data);
        if (blob.empty()) return;
        deliverExif(rec, blob.data(), blob.size());
        if (rec.metadataWanted && rec.addMetadataTag && rec.metadataUser) offerMakerNotes(rec, full);
    } catch (const std::exception& e) {
        setError("unreadable EXIF: %s", e.what());
    }
}

namespace {

// The EXIF of a saved image as library data, normalised; false when there is none.
bool normalisedExif(const IORecord& rec, int width, int height, Exiv2::ExifData& data,
                    Exiv2::ByteOrder& order)
{
    prepareLibrary();
    order = Exiv2::littleEndian;
    const std::uint8_t* block = rec.exifBlock ? static_cast<const std::uint8_t*>(*rec.exifBlock) : nullptr;
    if (block) {
        const std::size_t total = std::size_t(block[0]) << 8 | block[1];
        if (total > 8 && std::memcmp(block + 2, "Exif\0\0", 6) == 0)
            order = Exiv2::ExifParser::decode(data, block + 8, std::uint32_t(total - 8));
    }
    if (data.empty()) addHostTags(rec, data);
    if (data.empty()) return false;

    // The copy describes the new image, not the first source.
    keepTransferableTags(data);
    data["Exif.Image.Orientation"] = std::uint16_t(1);
    data["Exif.Photo.PixelXDimension"] = std::uint32_t(width);
    data["Exif.Photo.PixelYDimension"] = std::uint32_t(height);
    if (rec.resolutionX > 0 && rec.resolutionY > 0) {
        data["Exif.Image.XResolution"] = resolutionRational(rec.resolutionX);
        data["Exif.Image.YResolution"] = resolutionRational(rec.resolutionY);
        data["Exif.Image.ResolutionUnit"] = std::uint16_t(2);
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> exifToSave(const IORecord& rec, int width, int height)
{
    try {
        Exiv2::ExifData data;
        Exiv2::ByteOrder order;
        if (!normalisedExif(rec, width, height, data, order)) return {};
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, data);
        if (blob.size() > maxExifBytes) {
            // Maker data is what makes a block this large; the rest is worth keeping.
            auto note = data.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote"));
            if (note != data.end()) data.erase(note);
            blob.clear();
            Exiv2::ExifParser::encode(blob, order, data);
        }
        if (blob.empty() || blob.size() > maxExifBytes) return {};
        return std::vector<std::uint8_t>(blob.begin(), blob.end());
    } catch (const std::exception& e) {
        setError("cannot rebuild EXIF: %s", e.what());
        return {};
    }
}

std::vector<ExifField> exifFieldsToSave(const IORecord& rec, int width, int height)
{
    std::vector<ExifField> fields;
    try {
        Exiv2::ExifData data;
        Exiv2::ByteOrder order;
        if (!normalisedExif(rec, width, height, data, order)) return {};
        for (const Exiv2::Exifdatum& d : data) {
            const std::string group = d.groupName();
            ExifField f;
            if (group == "Image")
                f.directory = ExifField::Primary;
            else if (group == "Photo")
                f.directory = ExifField::Exif;
            else if (group == "GPSInfo")
                f.directory = ExifField::Gps;
            else
                continue;
            // Resolution and orientation are written by the TIFF writer itself.
            if (f.directory == ExifField::Primary &&
                (d.tag() == 274 || d.tag() == 282 || d.tag() == 283 || d.tag() == 296))
                continue;
            // The pointer to the interoperability directory holds an offset in the source file.
            if (f.directory == ExifField::Exif && d.tag() == 40965) continue;
            f.tag = d.tag();
            f.type = int(d.typeId());
            f.count = std::uint32_t(d.count());
            f.bytes.resize(d.size());
            if (!f.bytes.empty()) d.copy(f.bytes.data(), Exiv2::littleEndian);
            if (f.type < 1 || f.type > 12 || f.count == 0) continue;
            fields.push_back(std::move(f));
        }
    } catch (const std::exception& e) {
        setError("cannot rebuild EXIF: %s", e.what());
        return {};
    }
    return fields;
}

} // namespace norv::common
