#pragma once

#include <string>

namespace norv {

class ExifInfo;

// The project's camera record: what the photographs say about their camera, with the display
// names and the 35-mm equivalent from the camera database. Owned by the project; GUI thread.
struct ProjectCamera
{
    std::string maker; // display names from the camera database
    std::string model;
    std::string exifMake; // as the EXIF data gives them
    std::string exifModel;
    double focalLength = 0.0;   // real focal length, mm; 0 when not given
    double focalLength35 = 0.0; // 35-mm equivalent, mm; 0 when not given

    // Fills the record from the image's EXIF data (null: everything empty and 0), using the
    // program's camera database for the 35-mm equivalent and, when both focal lengths are
    // known, the display names.
    void readFromExif(ExifInfo* exif);
};

// Horizontal angle of view in degrees of an image of width x height pixels taken at focal length
// `focal` (mm) on a sensor of sensorWidth x sensorHeight mm. The focal length is scaled by the
// ratio of the image's diagonal to the sensor's, so only the sensor's diagonal matters. Lens
// types 3 and 4 (fisheyes) map angle linearly to radius; every other type is rectilinear. A
// focal length of 0 counts as one pixel.
double horizontalFieldOfView(double focal, double sensorWidth, double sensorHeight, double width,
                             double height, int lensType);

} // namespace norv
