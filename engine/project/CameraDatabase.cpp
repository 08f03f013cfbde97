/*
 * Keeps camera records parsed from tab-separated text and finds the one that fits an EXIF make and
 * model, to give names, a crop factor or a 35-mm equivalent. The constructor reads the program
 * file, then the user file; readText parses the lines, drops known cameras and sorts what it
 * holds. Lookups scan the records in order through matches, which compares normalised models;
 * lookupFocal tries its cached record before the scan. The free functions at the end forward to
 * the global object, which createCameraDatabase must have built, or ask lensfun's separate
 * database.
 */
#include "engine/project/CameraDatabase.h"

#include "engine/host/Folders.h"
#include "platform/cformat.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <lensfun/lensfun.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <new>

namespace norv {

CameraDatabase* cameraDatabase = nullptr;

namespace {

constexpr std::size_t maxFieldBytes = 1023;
// Far beyond any real database; a larger file is not one.
constexpr std::size_t maxFileBytes = 64u << 20;

// A number as atof and atoi read it in the "C" locale: leading blanks and sign, then as much as
// forms a number; no number gives 0.
template <class T> T parseNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // from_chars takes neither leading blanks nor a plus sign, so both are skipped here; a minus
    // is left for it to read.
    if (i < text.size() && text[i] == '+') ++i;
    T value{};
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // Text after the number is no error: "12.5mm" gives 12.5, and 12 as an int. A value out of
    // range gives 0, like no number at all.
    return result.ec == std::errc() ? value : T{};
}

double parseDecimal(std::string_view text)
{
    return parseNumber<double>(text);
}

// Neither less nor greater than 0: 0, and also NaN.
bool countsAsZero(double v)
{
    return !(v < 0.0) && !(v > 0.0);
}

bool sameByteNoCase(char a, char b)
{
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), sameByteNoCase);
}

// The test is one-sided: the record's make must contain the given one, so a record with "Canon
// Inc." answers to "Canon" but not the reverse. Both models are normalised with the given make,
// not the record's. Callers turn away an empty make first, since any non-empty text contains it.
bool matches(const CameraRecord& record, std::string_view make, std::string_view model)
{
    return containsNoCase(record.exifMake, make) &&
           equalsNoCase(normalizeCameraModel(record.exifModel, make), normalizeCameraModel(model, make));
}

enum class Evaluation
{
    None,
    Result,
    Exif35, // mode 2 ends the call with the image's own value
};

// Writes focal and focal35 only when it returns something other than None, so a caller can try the
// next record with the same variables.
Evaluation evaluate(const CameraRecord& r, double& focal, double& focal35, double exif35)
{
    if (r.mode == int(FocalMode::Exif35mm)) {
        focal35 = exif35;
        return Evaluation::Exif35;
    }
    // Other modes carry no focal data the reader checked: they give nothing.
    if (r.mode != int(FocalMode::Equivalents) && r.mode != int(FocalMode::CropFactor))
        return Evaluation::None;
    if (focal != 0.0) {
        double factor = 0.0;
        // Crop factor 1.5 turns 50 mm into 75. In equivalents mode, 7 mm standing for 35 gives
        // factor 5, so 10 mm becomes 50. A crop-factor record whose factor is 0 falls back on that
        // ratio.
        if (r.mode == int(FocalMode::CropFactor) && r.cropFactor != 0.0)
            factor = r.cropFactor;
        else if (r.focalMin != 0.0)
            factor = r.focal35Min / r.focalMin;
        else
            return Evaluation::None;
        focal35 = focal * factor;
        return Evaluation::Result;
    }
    // Without a focal length only a camera with a single equivalent can answer: equal ends, say 35
    // and 35 with focalMin 7, give focal 7 and focal35 35.
    if (r.mode == int(FocalMode::Equivalents) && r.focal35Min == r.focal35Max && r.focalMin != 0.0) {
        focal35 = r.focal35Min;
        focal = r.focalMin;
        return Evaluation::Result;
    }
    return Evaluation::None;
}

// Names go into a TAB-separated line: the separators and line breaks become spaces.
std::string sanitised(const std::string& name)
{
    std::string out = name;
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return out;
}

} // namespace

bool operator<(const CameraRecord& a, const CameraRecord& b)
{
    if (a.maker.empty()) return false;
    if (b.maker.empty()) return true;
    if (CameraRecord::sameMaker(a, b)) {
        if (a.model.empty()) return false;
        if (b.model.empty()) return true;
        return a.model < b.model;
    }
    return a.maker < b.maker;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.empty() || a.size() != b.size()) return false;
    return std::equal(a.begin(), a.end(), b.begin(), sameByteNoCase);
}

bool containsNoCase(std::string_view text, std::string_view part)
{
    if (text.empty() || part.size() > text.size()) return false;
    return std::search(text.begin(), text.end(), part.begin(), part.end(), sameByteNoCase) != text.end();
}

std::string normalizeCameraModel(std::string_view model, std::string_view make)
{
    if (make.size() >= 128) return std::string(model);
    std::string_view m = model;
    // The blank after the make is required, so a make that is only the start of a longer word
    // stays. The make goes first because the next tests look at the front: "Canon EOS 300D
    // DIGITAL" becomes "EOS 300D DIGITAL" here and "EOS 300D" at the end.
    if (!make.empty() && startsWithNoCase(m, make) && m.size() > make.size() && m[make.size()] == ' ')
        m.remove_prefix(make.size() + 1);
    if (m.starts_with("FinePix ")) m.remove_prefix(8);
    if (m.starts_with("Digital Camera ")) m.remove_prefix(15);
    if (startsWithNoCase(make, "Canon") && model.find("DIGITAL") != std::string_view::npos &&
        model.find("EOS") != std::string_view::npos && m.size() >= 8)
        m.remove_suffix(8);
    return std::string(m);
}

bool parseCameraLine(std::string_view& text, bool& rejected, CameraRecord& record)
{
    // Every line starts from an empty record, so no field of one camera leaks into the next.
    record = CameraRecord{};
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
        text = {};
        return false;
    }
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Keeps the factor as the file gave it: the record stores 1 in place of 0, so only this
    // variable shows that a crop-factor line had no usable factor. A line without the field counts
    // as 1.
    double cropRaw = 1.0;
    int fields = 0;
    for (std::size_t tab; (tab = line.find('\t')) != std::string_view::npos;
         line.remove_prefix(tab + 1), ++fields) {
        const std::string_view field = line.substr(0, std::min(tab, maxFieldBytes));
        switch (fields) {
        case 0:
            record.maker = field;
            break;
        case 1:
            record.model = field;
            break;
        case 2:
            record.exifMake = field;
            break;
        case 3:
            record.exifModel = field;
            break;
        case 4:
            record.focalMin = parseDecimal(field);
            break;
        case 5:
            record.focalMax = parseDecimal(field);
            break;
        case 6:
            record.focal35Min = parseDecimal(field);
            break;
        case 7:
            record.focal35Max = parseDecimal(field);
            break;
        case 8:
            cropRaw = parseDecimal(field);
            record.cropFactor = countsAsZero(cropRaw) ? 1.0 : cropRaw;
            break;
        case 9:
            record.mode = parseNumber<int>(field);
            break;
        default:
            break;
        }
    }
    // Eight fields reach up to focal35Max. Without the last two the record keeps crop factor 1 and
    // mode 0, which needs focalMin and focal35Min non-zero because their ratio is the factor.
    rejected = fields < 8 || (record.mode == int(FocalMode::CropFactor) && countsAsZero(cropRaw)) ||
               (record.mode == int(FocalMode::Equivalents) &&
                (countsAsZero(record.focalMin) || countsAsZero(record.focal35Min)));
    return true;
}

CameraDatabase::CameraDatabase(const std::u16string& programFile, const std::u16string& userFile)
    : programFilePath(programFile), userFilePath(userFile)
{
    for (const std::u16string* path : {&programFilePath, &userFilePath}) {
        try {
            readFile(*path);
        } catch (const std::bad_alloc&) {
            // What was read so far stays; the other file still gets its turn.
        }
    }
}

void CameraDatabase::addParsed(std::string_view text)
{
    CameraRecord record;
    bool rejected = false;
    while (parseCameraLine(text, rejected, record)) {
        if (rejected || record.maker.empty() || record.exifMake.empty() || record.exifModel.empty()) continue;
        // A model that normalises to nothing ("Canon " under make "Canon") matches no camera:
        // kept, it would only hold a name that no lookup can reach.
        if (normalizeCameraModel(record.exifModel, record.exifMake).empty()) continue;
        // findModel compares in one direction: after "Canon Inc." a line with make "Canon" and the
        // same model is dropped, while in the other order both are kept. The scan also covers
        // records added earlier from this same text.
        if (findModel(record.exifMake, record.exifModel) >= 0) continue;
        records.push_back(record);
    }
}

void CameraDatabase::readText(std::string_view text)
{
    addParsed(text);
    // Sorting moves records, so an index from findModel is void after this. Records with equal
    // maker and model keep the order they were added in.
    std::stable_sort(records.begin(), records.end());
}

int CameraDatabase::readFile(const std::u16string& path)
{
    std::string bytes;
    switch (platform::readWholeFile(platform::toUtf8(path), maxFileBytes, bytes)) {
    case platform::ReadResult::Ok:
        readText(bytes);
        return 0;
    case platform::ReadResult::Missing:
        return 0;
    default:
        return 1;
    }
}

int CameraDatabase::findModel(std::string_view make, std::string_view model) const
{
    if (make.empty() || model.empty()) return -1;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (matches(records[i], make, model)) return int(i);
    return -1;
}

bool CameraDatabase::lookupNames(std::string_view make, std::string_view model, std::string& maker,
                                 std::string& model_) const
{
    const int i = findModel(make, model);
    if (i < 0) return false;
    maker = records[std::size_t(i)].maker;
    model_ = records[std::size_t(i)].model;
    return true;
}

bool CameraDatabase::lookupFocal(std::string_view make, std::string_view model, double& focal,
                                 double& focal35, double exif35)
{
    if (make.empty() || model.empty()) return false;
    double f = focal;
    double f35 = focal35;
    const auto finish = [&](Evaluation e) {
        // An exif35 of 0 ends the call with false, and later matches are not tried.
        if (e == Evaluation::Exif35) {
            focal35 = f35;
            return exif35 != 0.0;
        }
        focal = f;
        focal35 = f35;
        return true;
    };
    // The cache is a copy, so edits to records stay unseen here until cacheValid is cleared, as
    // save does. A cached record that gives nothing this time, such as a zoom asked with focal 0,
    // leads on to the full scan.
    if (cacheValid && matches(cachedRecord, make, model)) {
        const Evaluation e = evaluate(cachedRecord, f, f35, exif35);
        if (e != Evaluation::None) return finish(e);
    }
    for (const CameraRecord& record : records) {
        if (!matches(record, make, model)) continue;
        const Evaluation e = evaluate(record, f, f35, exif35);
        if (e == Evaluation::None) continue;
        // An Exif35 answer comes from the image, not the record, and is not cached.
        if (e == Evaluation::Result) {
            cachedRecord = record;
            cacheValid = true;
        }
        return finish(e);
    }
    return false;
}

bool CameraDatabase::lookupCropFactor(std::string_view make, std::string_view model, double& cropFactor) const
{
    if (make.empty() || model.empty()) return false;
    for (const CameraRecord& r : records) {
        if (!matches(r, make, model)) continue;
        double factor = 0.0;
        if (r.mode == int(FocalMode::CropFactor))
            factor = r.cropFactor;
        else if (r.mode == int(FocalMode::Equivalents) && r.focalMin > 0.0)
            factor = r.focal35Min / r.focalMin;
        // NaN fails the first test and infinity the second; a record in Exif35mm mode still has 0
        // here. Each of these passes the search on to the next match.
        if (!(factor > 0.0) || !std::isfinite(factor)) continue;
        cropFactor = factor;
        return true;
    }
    return false;
}

bool CameraDatabase::save(const std::u16string& path)
{
    cacheValid = false;
    std::string text;
    // Ten fields, each ended by a TAB, then an empty one the parser ignores. Two decimals are
    // kept: a factor of 1.534 reads back as 1.53.
    for (const CameraRecord& r : records)
        text += platform::formatC("%s\t%s\t%s\t%s\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%d\t\t\r\n",
                                  sanitised(r.maker).c_str(), sanitised(r.model).c_str(),
                                  sanitised(r.exifMake).c_str(), sanitised(r.exifModel).c_str(), r.focalMin,
                                  r.focalMax, r.focal35Min, r.focal35Max, r.cropFactor, r.mode);
    return platform::writeFileAtomically(platform::toUtf8(path), text, 0644);
}

std::unique_ptr<CameraDatabase> CameraDatabase::clone() const
{
    std::unique_ptr<CameraDatabase> copy(new CameraDatabase());
    copy->programFilePath = programFilePath;
    copy->userFilePath = userFilePath;
    copy->records = records;
    return copy;
}

void createCameraDatabase()
{
    delete cameraDatabase;
    cameraDatabase = new CameraDatabase(shippedDataFolder() + u"camdb.dat", userDataFolder + u"camdb.dat");
}

void destroyCameraDatabase()
{
    delete cameraDatabase;
    // Null makes the free lookups answer false instead of using a deleted object.
    cameraDatabase = nullptr;
}

bool lookupCameraFocal(std::string_view make, std::string_view model, double& focal, double& focal35,
                       double exif35)
{
    return cameraDatabase && cameraDatabase->lookupFocal(make, model, focal, focal35, exif35);
}

bool lookupCameraCropFactor(std::string_view make, std::string_view model, double& cropFactor)
{
    return cameraDatabase && cameraDatabase->lookupCropFactor(make, model, cropFactor);
}

const lfDatabase* lensfunDatabase()
{
    // The initialiser runs once, even when threads arrive together. A failed load is remembered as
    // null and not tried again.
    static const lfDatabase* const database = [] {
        lfDatabase* db = lf_db_new();
        if (db && lf_db_load(db) != LF_NO_ERROR) {
            lf_db_destroy(db);
            db = nullptr;
        }
        return db;
    }();
    return database;
}

bool lensfunCropFactor(std::string_view make, std::string_view model, double& cropFactor, std::string& name)
{
    if (make.empty() || model.empty()) return false;
    const lfDatabase* db = lensfunDatabase();
    if (!db) return false;
    // lensfun takes C strings, and a string_view need not end in a zero byte.
    const std::string maker(make), camera(model);
    // The exact search first (lensfun's own normalisation of case and blanks), then its loose one,
    // which finds models written with the maker's name or a suffix of their own.
    const lfCamera** found = lf_db_find_cameras(db, maker.c_str(), camera.c_str());
    if (!found) found = lf_db_find_cameras_ext(db, maker.c_str(), camera.c_str(), 0);
    if (!found) return false;
    bool ok = false;
    if (found[0] && found[0]->CropFactor > 0.0f) {
        cropFactor = found[0]->CropFactor;
        const char* m = lf_mlstr_get(found[0]->Maker);
        const char* n = lf_mlstr_get(found[0]->Model);
        name = std::string(m ? m : "") + " " + (n ? n : "");
        ok = true;
    }
    // Frees only the list; the cameras stay with the database, and name already holds copies of
    // their texts.
    lf_free(found);
    return ok;
}

bool lookupCameraNames(std::string_view make, std::string_view model, std::string& maker, std::string& model_)
{
    return cameraDatabase && cameraDatabase->lookupNames(make, model, maker, model_);
}

} // namespace norv
