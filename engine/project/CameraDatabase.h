#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lfDatabase;

namespace norv {

// How a camera's 35-mm equivalent focal length is found.
enum class FocalMode : int
{
    Equivalents = 0, // real focal length x focal35Min / focalMin
    CropFactor = 1,  // real focal length x cropFactor
    Exif35mm = 2,    // the 35-mm value the image's own EXIF data carries
};

// One camera: the names shown to the user, the EXIF make and model it is found by, and the data
// that turn a real focal length into its 35-mm equivalent.
struct CameraRecord
{
    std::string maker;
    std::string model;
    std::string exifMake;  // EXIF tag 271
    std::string exifModel; // EXIF tag 272
    double focalMin = 0.0; // mm
    double focalMax = 0.0;
    double focal35Min = 0.0;
    double focal35Max = 0.0;
    double cropFactor = 1.0;
    int mode = 0; // a FocalMode

    // Byte-wise equality of the makers.
    static bool sameMaker(const CameraRecord& a, const CameraRecord& b) { return a.maker == b.maker; }
    // By maker, then model, byte-wise; records without a maker last, and within one maker
    // records without a model last.
    friend bool operator<(const CameraRecord& a, const CameraRecord& b);
};

// The camera database: "camdb.dat" in the program folder and the user's own copy in the per-user
// data folder, read in that order, so the program's record of a camera wins over the user's.
// One object lives from start-up to shutdown (cameraDatabase); the preferences edit a clone.
// No lock: used on the GUI thread only (lookupFocal writes its cache).
//
// The file: 8-bit text, one camera per line (CR LF written, LF accepted), fields ended by TAB:
// maker, model, EXIF make, EXIF model, focalMin, focalMax, focal35Min, focal35Max, cropFactor,
// mode; numbers with '.' as decimal separator; anything after the last TAB is ignored.
class CameraDatabase
{
public:
    // Reads both files (a missing or unreadable one adds nothing); paths are UTF-16.
    CameraDatabase(const std::u16string& programFile, const std::u16string& userFile);

    // Adds the file's records that are complete and not known yet, then sorts. 1 when the file
    // exists but cannot be read (the records read stay unsorted), else 0 (also for no file).
    int readFile(const std::u16string& path);
    // The same on file contents.
    void readText(std::string_view text);

    // Index of the first record that matches the EXIF make and model; -1 for none or an empty text.
    int findModel(std::string_view make, std::string_view model) const;
    // The 35-mm equivalent of `focal` (mm) for the camera; a fixed-lens camera also fills in
    // `focal` when it is 0. exif35 is the image's own 35-mm value. False, changing nothing, when
    // no matching record gives one. Where lensfun knows the body, its crop factor takes the place
    // of the record's (see lookupCropFactor).
    bool lookupFocal(std::string_view make, std::string_view model, double& focal, double& focal35,
                     double exif35);
    // The crop factor (full-frame diagonal over the sensor's) of the first matching record that
    // has one: lensfun's where lensfun knows the body (three decimals, where the records round to
    // two), else its own in crop-factor mode, focal35Min / focalMin in equivalents mode. False
    // when none matches or the match keeps to the image's 35-mm value.
    bool lookupCropFactor(std::string_view make, std::string_view model, double& cropFactor) const;
    // The display names of the first matching record; false when none matches.
    bool lookupNames(std::string_view make, std::string_view model, std::string& maker,
                     std::string& model_) const;

    // Writes the records in their order, replacing the file atomically. TAB, CR and LF inside a
    // name are written as spaces, so every record reads back as one line. False when the file
    // cannot be written (the previous file is then untouched). Drops the lookup cache.
    bool save(const std::u16string& path);

    // A copy with the same paths and records and no cache; owned by the caller.
    std::unique_ptr<CameraDatabase> clone() const;

    std::vector<CameraRecord> records;
    std::u16string programFilePath;
    std::u16string userFilePath;
    bool cacheValid = false;
    CameraRecord cachedRecord; // the record that last gave a focal length

private:
    CameraDatabase() = default;
    void addParsed(std::string_view text);
};

// The program's database, built by createCameraDatabase at start-up; null before and after.
extern CameraDatabase* cameraDatabase;
// Builds it from programFolder + "camdb.dat" and userDataFolder + "camdb.dat"; destroyed by
// destroyCameraDatabase.
void createCameraDatabase();
void destroyCameraDatabase();

// Lookups on the program's database; false without one.
bool lookupCameraFocal(std::string_view make, std::string_view model, double& focal, double& focal35,
                       double exif35);
bool lookupCameraNames(std::string_view make, std::string_view model, std::string& maker,
                       std::string& model_);

// The program's database's crop factor; false without one or a match.
bool lookupCameraCropFactor(std::string_view make, std::string_view model, double& cropFactor);

// lensfun's database of the system, loaded on first use and kept to the end (its lookups only
// read it, from any thread); null when its data are missing. The camera lookup below and the lens
// reader of engine/interchange share it.
const lfDatabase* lensfunDatabase();

// lensfun's camera database (the system's, loaded on first use, any thread): the crop factor of
// the camera with this EXIF make and model, and its maker and model as lensfun names them. False
// when lensfun's data are missing or it does not know the camera.
bool lensfunCropFactor(std::string_view make, std::string_view model, double& cropFactor, std::string& name);

// Takes one line off the front of `text` into `record` (reset first). `rejected` is set when the
// line misses fields or its focal data cannot work for its mode. False, with `text` emptied, when
// no LF ends the line: an unfinished last line is dropped.
bool parseCameraLine(std::string_view& text, bool& rejected, CameraRecord& record);

// The EXIF model with the make, "FinePix ", "Digital Camera " and Canon's " DIGITAL" suffix taken
// off, so that a record matches whichever way a camera writes its model.
std::string normalizeCameraModel(std::string_view model, std::string_view make);
// Byte-wise without case; an empty text neither equals nor contains anything.
bool equalsNoCase(std::string_view a, std::string_view b);
bool containsNoCase(std::string_view text, std::string_view part);

} // namespace norv
