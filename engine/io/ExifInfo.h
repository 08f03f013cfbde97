#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace norv {

class tbaseImageData;

// One EXIF tag as an image plug-in delivered it: the tag number (GPS tags under their GPS numbers),
// the plug-in's name and display text, and up to three rationals (numerator, denominator) as the
// tag stores them; a whole number is held in values[0].
struct ExifTag
{
    int tag = 0;
    std::string name;
    std::string text;
    std::int32_t values[6] = {0, 0, 0, 0, 0, 0};
};

// The EXIF tags of one source image with its raw EXIF block, and the answers the program asks of
// them. Owned by the image it describes; used by one thread at a time (the cached lookups write
// their caches on first use).
class ExifInfo
{
public:
    ExifInfo() = default;
    ExifInfo(const ExifInfo&) = delete;
    ExifInfo& operator=(const ExifInfo&) = delete;
    // Frees the raw block with the host's free function.
    ~ExifInfo();

    // Forgets every cached answer (values, texts, found or not).
    void clearCaches();
    // The first tag with this number gets the new text and values (its name and place stay);
    // otherwise a new tag is appended.
    void setTag(int tag, const char* name, const char* text, const std::int32_t values[6]);
    // Removes the first tag with this number, keeping the order of the rest; false when none.
    bool removeTag(int tag);
    const ExifTag* findTag(int tag) const;
    const std::vector<ExifTag>& tagList() const { return tags; }

    // Cached lookups: search once, answer from the cache afterwards (found or not) until
    // clearCaches. Not found: false, the value 0 and empty texts.
    bool makeAndModel(std::string& make, std::string& model); // 271 and 272, both needed
    bool focalLength(double& mm);                             // 37386
    bool focalLength35mm(double& mm);                         // 41989
    bool dateTimeOriginal(std::string& text);                 // 36867
    bool exposureTime(double& seconds, std::string& text);    // 33434
    bool isoSpeed(double& value, std::string& text);          // 34855
    bool fNumber(double& value, std::string& text);           // 33437; text in the user's format

    // Not cached.
    bool xResolution(double& dpi) const; // 282
    // True when tag 274 exists; value = the number that starts at the text's second character
    // (when the text has more than one character).
    bool orientation(int& value) const;
    // A quarter-turn Orientation on pixels stored portrait (taller than wide) where the camera's
    // PixelX/YDimension say it stored them landscape, at the same aspect: a camera stores its
    // sensor's rows as they lie, and a tool that turned them upright left the tag behind. Such a
    // tag is removed; returns whether it was.
    bool dropStaleOrientation(int storedWidth, int storedHeight);
    bool gpsLatitude(std::int32_t values[6], char ref[2]) const;         // 2 and 1
    bool gpsLongitude(std::int32_t values[6], char ref[2]) const;        // 4 and 3
    bool gpsAltitude(std::int32_t rational[2], std::uint8_t& ref) const; // 6 and 5
    // Pixels per millimetre on the sensor across and down the stored pixels: FocalPlaneX/Y-
    // Resolution with FocalPlaneResolutionUnit (41486-41488), or their TIFF/EP twins (37390-37392)
    // that some cameras write instead, or else the pixel pitch of a maker note (65540). Units as
    // cameras write them: 2 (or none) inch, 3 cm, 4 mm, 5 micrometre. A missing Y takes X's value.
    // False without a positive X. `source` (when given) names the tags that gave it.
    bool focalPlaneResolution(double& xPerMm, double& yPerMm, std::string* source = nullptr) const;
    // The diagonal in mm of the picture on the sensor as a maker note gives it: the focal plane's
    // width and height (65538), which the camera already narrowed for its digital zoom (`zoomed`)
    // and which only some models' record holds, or the whole sensor's diagonal (65539). `source`
    // names the maker note's field.
    bool makerNoteSensorDiagonal(double& mm, bool& zoomed, std::string& source) const;
    // The 35-mm equivalent focal length a maker note gives (65541), and its field.
    bool makerNoteFocalLength35(double& mm, std::string& source) const;
    // DigitalZoomRatio (41988) when it is above 1; a ratio of 0 or 1 says no digital zoom.
    bool digitalZoomRatio(double& ratio) const;
    // PixelXDimension and PixelYDimension (40962, 40963), both positive.
    bool pixelDimensions(int& width, int& height) const;
    // LensModel (42036), else the lens a maker note names (65542) for the cameras that write it
    // only there, else empty.
    std::string lensModel() const;

    // The raw block: 2-byte big-endian length L (counting itself), "Exif\0\0", the TIFF structure;
    // null when none. The plug-in stores it through rawBlockAddress(); this object then owns it.
    void* rawBlock() const { return raw; }
    void** rawBlockAddress() { return &raw; }
    // The TIFF structure inside the raw block and its length, or null and 0 when the block is
    // missing or its length field does not fit.
    std::uint8_t* rawTiff(std::size_t& length) const;

private:
    struct Cached
    {
        bool looked = false;
        bool found = false;
        double value = 0.0;
        std::string text;
    };
    bool lookupRational(int tag, Cached& cache, bool unsignedValues);

    std::vector<ExifTag> tags;
    void* raw = nullptr;
    Cached make, model, focal, focal35, date, exposure, iso, aperture;
};

// Exposure value from the exposure time, f-number (9 when missing) and ISO speed (100 when
// missing): log2(N^2 * 100 / (t * S)). -1000 and false without a positive exposure time; false
// also when the f-number or the ISO speed was missing.
bool exposureValueFromExif(ExifInfo& holder, double& ev);

// Before a save, the program's name goes into the block's Software tag and the output's resolution
// into its resolution tags, in place. tiff is the raw block's start + 8 and length its L - 8. A
// block that cannot be parsed, or whose fields do not fit, is left untouched; nothing is read or
// written outside [tiff, tiff + length).
void patchExifSoftwareTag(std::uint8_t* tiff, std::size_t length);
void patchExifResolutionTags(std::uint8_t* tiff, std::size_t length, double dpi);
// One RATIONAL (numerator word, then denominator word) in the given byte order.
void writeTiffRational(std::uint8_t* at, std::uint32_t numerator, std::uint32_t denominator, bool bigEndian);

// What an EXIF orientation asks of the stored pixels to show them upright: a clockwise rotation
// (0, 90, 180 or 270 degrees), then a horizontal mirror. Orientation 1 and unknown values ask
// nothing.
struct ExifOrientationSteps
{
    int rotationDegrees = 0;
    bool mirror = false;
};
ExifOrientationSteps exifOrientationSteps(int orientation);

// Turns an in-memory image upright for its EXIF orientation (2 mirror; 3 rotate 180; 4 rotate 180
// and mirror; 5 rotate 90 and mirror; 6 rotate 90; 7 rotate 270 and mirror; 8 rotate 270). A
// quarter turn swaps width and height; the image keeps its pixel type and profile. The steps
// taken are returned for the image's operation list. Throws std::bad_alloc when the turned image
// cannot be allocated, leaving the image as it was.
ExifOrientationSteps applyExifOrientation(tbaseImageData& image, int orientation);

// The metadata part of a project's image slot.
struct SourceImageMetadata
{
    ExifInfo* exif = nullptr;
    std::u16string text;
    double resolution = 300.0;
    int value = 0;
    int formatIndex = -1;

    SourceImageMetadata() = default;
    SourceImageMetadata(const SourceImageMetadata&) = delete;
    SourceImageMetadata& operator=(const SourceImageMetadata&) = delete;
    ~SourceImageMetadata() { delete exif; }
    // Deletes the EXIF holder, empties the text, resolution 300, the int 0, no format.
    void reset();
};

} // namespace norv
