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

// Degrees from EXIF degrees, minutes and seconds; a component with denominator 0 counts as 0.
double degreesFromDms(const ExifRational dms[3]);

} // namespace norv
