#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace norv {

class ExifInfo;

// The user's own lensfun folder, which lensfun loads beside the system's (and lets override it)
// and never writes: $XDG_DATA_HOME/lensfun, else ~/.local/share/lensfun. Empty when neither is set.
std::string userLensfunFolder();

// A lens at one focal length as lensfun's database publishes it (interpolated between the
// calibrated focal lengths by lensfun).
struct LensCalibration
{
    int distortionModel = 0;           // 0 none, 1 poly3 (k1), 2 poly5 (k1, k2), 3 ptlens (a, b, c)
    double terms[3] = {0.0, 0.0, 0.0}; // in half short sides of the calibration's images
    bool hasVignetting = false;
    double vignetting[3] = {0.0, 0.0, 0.0}; // pa: gain 1 + k1 r^2 + k2 r^4 + k3 r^6, r in half diagonals
    double cropFactor = 0.0;                // of the sensor it was calibrated on; 0: the camera's
    double aspectRatio = 1.5;               // of the calibration's images, long side over short
};

// Start values of the lens model for the images of one camera: the program's distortion
// coefficients and vignetting, and one line for the log that says where they came from.
struct LensStart
{
    bool found = false; // a lens was found (it may still have no data for one of the two)
    bool hasDistortion = false;
    std::array<double, 4> distortion{}; // the program's a, b, c, d
    double residualPixels = 0.0;        // the conversion's largest difference of the ideal radius
    bool hasVignetting = false;
    std::array<double, 3> vignetting{}; // the program's c0, c1, c2 (ColourCorrection::vignetting)
    std::string explanation;
};

// lensfun's vignetting is a gain on light; the program's photometric fit measures it on the values
// its response curve (`weights`) makes of pixels encoded with the sRGB curve, which are not the
// light's. The gain that fit sees for a gain `light` of the light, over the levels of a scene (a
// stop and a half either side of 0.18); and, fitted over the radius, the one polynomial as the
// other: the program's c0, c1, c2 (gain 1 + c2 x + c1 x^2 + c0 x^3) from lensfun's pa k1, k2, k3
// (gain 1 + k1 x + k2 x^2 + k3 x^3), x the squared radius in half diagonals, and back.
double responseGainOfLight(double light, const double weights[5]);
std::array<double, 3> programVignettingOfLight(const std::array<double, 3>& pa, const double weights[5]);
std::array<double, 3> lightVignettingOfProgram(const std::array<double, 3>& program, const double weights[5]);

// The lens model of a width x height image (as shown; only its short side and diagonal matter)
// taken on a camera of crop factor `cameraCrop` (0: the calibration's) through this lens.
// Distortion is fitted (the program's polynomial runs the other way), vignetting taken from light
// to the default response curve's values.
LensStart lensStartOfCalibration(const LensCalibration& lens, double cameraCrop, int width, int height);

// The lens of an image by its EXIF data in lensfun's database (the system's, as a library): by
// LensModel (with LensMake) among the lenses that fit the camera's mount, or, without a lens name,
// the one lens lensfun knows for the camera (a compact's fixed lens); its calibration at the EXIF
// focal length and, for vignetting, f-number. `found` false, with the reason in the explanation,
// when lensfun has no such lens or no data.
LensStart lensfunLensStart(ExifInfo* exif, int width, int height);

// One row of a lens entry's calibration as lensfun's XML writes it: the element (distortion, tca,
// vignetting, crop, field_of_view) and its attributes in order, numbers as text.
struct LensfunRow
{
    std::string element;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// A lens as lensfun ships it (its system data and updates, none of the user's own entries): what
// an entry of the user's of the same lens needs to carry so that lensfun, which lets that entry
// override the shipped one, still finds everything it shipped.
struct LensfunShippedLens
{
    bool found = false;
    std::string maker;
    std::vector<std::pair<std::string, std::string>> models; // (language, name); the first has none
    std::vector<std::string> mounts;
    std::string type; // lensfun's XML name: rectilinear, fisheye, ...
    double minFocal = 0.0, maxFocal = 0.0, minAperture = 0.0, maxAperture = 0.0;
    double cropFactor = 0.0, aspectRatio = 1.5;
    double centerX = 0.0, centerY = 0.0;
    std::vector<LensfunRow> rows;
    // Without a lens name: how many lenses lensfun ships for the camera's mount (one: the
    // camera's own, built in; more: a body that takes interchangeable lenses).
    int lensesOfCamera = 0;
    // The mount of the camera as lensfun ships it, empty when it ships no such camera. lensfun
    // names the mounts of fixed lenses in lower case first ("ricohGR"), those of interchangeable
    // ones as their makers do ("Nikon F AF").
    std::string cameraMount;
};

// The lens of these EXIF names (Make, Model, LensMake, LensModel) that lensfun ships, found as the
// lens start finds it (among the camera's mount, a match clearly best; without a lens name the
// camera's one lens), reaching `focalMm`; `found` false when lensfun ships none.
LensfunShippedLens shippedLensfunLens(const std::string& cameraMaker, const std::string& cameraModel,
                                      const std::string& lensMaker, const std::string& lensModel, double focalMm);

} // namespace norv
