#pragma once

// A lens the alignment measured, written as an entry of lensfun's database (the XML of its
// version 1 schema, which Debian's lensfun 0.3 reads), and the checks that say whether a set of
// images is a calibration at all. Called from the thread that owns the panorama.

#include "engine/interchange/LensfunLens.h"

#include <array>
#include <string>
#include <vector>

namespace norv {

class PanoramaMultiRow;

// One set's lens as lensfun stores it: names as the EXIF gives them, the sensor by its crop
// factor and the images' aspect (long side over short), the distortion in lensfun's ptlens model
// at the focal length of the set, the vignetting in its pa model at the set's aperture and focus
// distance.
struct LensfunCalibration
{
    std::string cameraMaker, cameraModel; // Make and Model as the EXIF writes them
    bool cameraKnown = false;             // lensfun already has the camera (no <camera> written)
    std::string mount;                    // the camera's mount in lensfun, or one of our own
    std::string lensMaker, lensModel;     // LensMake (or the camera's maker) and LensModel
    double cropFactor = 0.0;
    double aspectRatio = 1.5;
    std::string type = "rectilinear";
    double focalMm = 0.0;
    std::array<double, 3> ptlens{};       // a, b, c in half short sides of the image
    bool hasVignetting = false;
    double aperture = 0.0, distanceM = 1000.0;
    std::array<double, 3> pa{};           // k1, k2, k3 in half diagonals
    double conversionResidualPx = 0.0;    // the conversion's largest difference, pixels
    std::array<double, 4> programLens{};        // the fit's own a, b, c, d (image to ideal)
    std::array<double, 3> programVignetting{};  // the fit's own c0, c1, c2
    int images = 0, cornerPoints = 0;     // what the set held
    // The lens as lensfun ships it, when it does: the entry then takes its names, mounts, sensor
    // and rows, and the measured rows are in its scaling, so that lensfun, which lets the user's
    // entry override the shipped one, keeps every focal length and aperture it had.
    LensfunShippedLens shipped;
};

// The points beyond 70 % of the half diagonal a calibration needs, over all images.
inline constexpr int leastCornerPoints = 24;

// The lens of the aligned panorama as a calibration. False with `problem` (English, one sentence
// saying why and what to shoot instead; `shownProblem`, when given, the same in the program's own
// language, for the window) when the set cannot calibrate a lens: fewer than three
// placed images, a focal length that changed between them, a field of view or lens freed per
// image, a centre shift, corners without control points, or a fit that could not tell the lens's
// outer terms (a, c) from the field.
bool lensCalibrationOfPanorama(const PanoramaMultiRow& pano, LensfunCalibration& out, std::string& problem,
                               std::string* shownProblem = nullptr);

// Adds the calibration to the lensfun file at `path` (UTF-8): the camera when lensfun does not
// know it, the lens entry when the file has none of that name and mount, and the distortion and
// vignetting rows at their focal length (and aperture, distance) beside the rows already there; a
// row of the same focal length is replaced. Everything else in the file stays. The file is
// replaced atomically; false with an English `error` when it cannot be read as lensfun's XML (or
// nests far deeper than it), is a link or no regular file of the user's, would grow past the size
// the program reads, or cannot be written (the old file then stays). `shownError`, when given, says
// the same in the program's own language.
bool writeLensfunProfile(const std::string& path, const LensfunCalibration& calibration, std::string& error,
                         std::string* shownError = nullptr);

// Whether writeLensfunProfile could add to the file at `path` (no file yet counts): asked before
// the work, so a file that would be refused after an alignment is refused at once. False with the
// same English `error`.
bool lensfunProfileIsUsable(const std::string& path, std::string& error, std::string* shownError = nullptr);

// The file of the user's lensfun folder (userLensfunFolder) this program writes its calibrations
// into; empty when there is no such folder.
std::string userLensfunProfilePath();

} // namespace norv
