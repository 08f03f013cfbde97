#pragma once

#include <cstdint>
#include <locale>
#include <string>

namespace norv {

class ExifInfo;

// An unsigned EXIF rational; a new one reads 0/1.
struct ExifRational
{
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
};

// The project's geotag (position, altitude and image direction, as numbers and as the EXIF
// rationals an export writes back) and the camera that took the first image. One per document.
// The fields from longitude to the end of extraBytes form the block the project file stores.
struct GeoLocation
{
    GeoLocation();

    // Takes position, altitude and direction from the image's GPS tags, each with its presence
    // flag; what the image lacks stays as it was. Degrees with a zero denominator give no position.
    void readFromExif(const ExifInfo& exif);
    // Writes the GPS tags of every group the user changed into `exif` (position 1-4, altitude 5
    // and 6, direction 16 and 17), or removes them when the group was emptied, and drops the raw
    // block so that the writer takes the tags. Nothing happens while no group was changed.
    void writeExifGps(ExifInfo& exif);

    // The coordinate texts of the location fields, as typed or pasted: degrees, minutes and
    // seconds with a hemisphere letter (in the user's or the C number format), a number (either
    // format), or a map link, which sets both coordinates. An empty text clears the position.
    // False, with nothing changed, when no form reads the text.
    bool parseLongitude(const std::u16string& text);
    bool parseLatitude(const std::u16string& text);
    // Degrees, minutes and seconds with the hemisphere letter of a latitude (N, S) or longitude
    // (E, W); South and West negative.
    bool parseDms(const std::u16string& text, bool systemLocale, bool latitudeValue, double& degrees) const;
    // One number, the longest leading one the format reads (leading blanks skipped).
    bool parseNumber(const std::u16string& text, bool systemLocale, double& value) const;
    // The position of a link of one of three map services.
    bool parseMapLink(const std::u16string& text, double& latitudeOut, double& longitudeOut) const;

    // The values as the location dialog shows them (UTF-8, in the record's locale); empty while
    // the value is not set.
    std::string longitudeText() const;
    std::string latitudeText() const;
    std::string longitudeDmsText() const;
    std::string latitudeDmsText() const;
    std::string directionText() const;
    std::string altitudeText() const;
    // One of eight German compass names for the direction, to be translated by the caller.
    const char* compassName() const;

    std::locale locale;
    double longitude = 0.0; // degrees, negative for West
    double latitude = 0.0;  // degrees, negative for South
    double direction = 0.0; // image direction, degrees
    double altitude = 0.0;  // metres, negative below sea level
    ExifRational longitudeDms[3];
    ExifRational latitudeDms[3];
    char longitudeRef[2] = {'W', '\0'};
    char latitudeRef[2] = {'N', '\0'};
    bool positionSet = false;
    bool positionEdited = false; // cleared when the position is taken from EXIF
    ExifRational directionRational;
    bool directionSet = false;
    bool directionEdited = false; // cleared when the direction is taken from EXIF
    ExifRational altitudeRational;
    std::uint8_t altitudeRef = 0; // 1: below sea level
    bool altitudeSet = false;
    bool altitudeEdited = false;      // cleared when the altitude is taken from EXIF
    std::uint8_t extraBytes[28] = {}; // carried unchanged; older project files lack them

    // The camera of the first image.
    std::string databaseMaker;
    std::string databaseModel;
    std::string exifMake;
    std::string exifModel;
    double focalLength = 0.0;     // millimetres
    double focalLength35mm = 0.0; // 35-mm equivalent
    double resolution = 300.0;    // dots per inch
};

// Two numbers in the C format with `separator` (after optional blanks) between them.
bool parseNumberPair(const std::u16string& text, char16_t separator, double& first, double& second);

// Degrees from EXIF degrees, minutes and seconds; a component with denominator 0 counts as 0.
double degreesFromDms(const ExifRational dms[3]);

} // namespace norv
