#pragma once

#include <string>

namespace norv {

struct ImageEntry;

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
    // As readFromExif, with the 35-mm equivalent the alignment starts from (cameraFocalFromExif:
    // the focal plane, the maker notes, the camera databases), so the window shows what the
    // batch uses.
    void readFromImage(const ImageEntry* entry);
};

// Where the start focal length of an alignment came from, in the order they are tried.
enum class FocalSource : int
{
    Exif35mm,       // the 35-mm equivalent the camera wrote (EXIF's, else its maker note's)
    FocalPlane,     // the focal length over the sensor's pixel pitch or size (FocalPlane resolution,
                    // else a maker note's pixel pitch, focal plane size or diagonal)
    CameraDatabase, // the focal length times the program's database's crop factor
    Lensfun,        // the focal length times lensfun's crop factor
    Default,        // none of these: the given default, a guess
};

// The focal length of a photograph in its own pixels, and where it came from.
struct CameraFocal
{
    double pixels = 0.0; // focal length in pixels of the image as the alignment sees it
    double focal35 = 0.0; // its 35-mm equivalent (by the diagonal)
    FocalSource source = FocalSource::Default;
    // How far the true focal length may lie from `pixels`, relative, by the digits it was measured
    // to: half a millimetre of a 35-mm equivalent (a whole number in EXIF); 0 for the others,
    // whose digits reach further than a fit of the images can tell.
    double precision = 0.0;
    std::string explanation; // one line for the log: the source and the numbers it used
};

// The focal length of an image of width x height pixels (as shown: after a quarter turn by its
// EXIF orientation, `turned`, the sensor's x runs down the image) from its EXIF data, trying the
// sources of FocalSource in order; default35 (a 35-mm equivalent) when none gives a plausible
// one. Digital zoom narrows the view of every source but the 35-mm equivalent, which describes
// the frame as taken. FocalPlane resolutions describe the sensor at its full pixel count: a file
// reduced since (PixelX/YDimension larger at the same aspect, or, for a camera whose crop factor
// is known, a sensor that would come out much smaller than the camera's) is scaled back; a file
// cropped since keeps the pitch, and the 35-mm, sensor-size and crop-factor sources then use the
// frame's diagonal as PixelX/YDimension give it. A maker note's focal plane size is the zoomed
// picture's already.
CameraFocal cameraFocalFromExif(ExifInfo* exif, int width, int height, bool turned, double default35);

// Horizontal angle of view in degrees of an image of width x height pixels taken at focal length
// `focal` (mm) on a sensor of sensorWidth x sensorHeight mm. The focal length is scaled by the
// ratio of the image's diagonal to the sensor's, so only the sensor's diagonal matters. Lens
// types 3 and 4 (fisheyes) map angle linearly to radius; every other type is rectilinear. A
// focal length of 0 counts as one pixel.
double horizontalFieldOfView(double focal, double sensorWidth, double sensorHeight, double width,
                             double height, int lensType);

} // namespace norv
