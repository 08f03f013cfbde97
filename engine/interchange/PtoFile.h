#pragma once

#include "engine/project/ProjectFileModel.h"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace norv {

// The PanoTools script (".pto", as Hugin and its command-line tools write it) beside the
// program's own project file: the text as plain records (PtoProject), and the conversion of those
// records to and from the ".qzp" file model, so that opening and saving go the same way as for a
// ".qzp". Pure functions, callable from any thread.

// One image line ('i'). Values are kept by their script names (v, y, p, r, a .. e, g, t, Eev, Er,
// Eb, Ra .. Re, Va .. Vd, Vx, Vy, Vm, TrX ...); a value given as "=N" is a link to image N's value
// and is resolved by parsePtoText (the resolved value is in `values`, the link in `links`).
struct PtoImage
{
    std::string path; // as written (n"...")
    int width = 0;
    int height = 0;
    int projection = 0; // f: 0 rectilinear, 1 cylindrical, 2 circular fisheye, 3 full-frame fisheye, 4 equirect.
    std::map<std::string, double> values;
    std::map<std::string, int> links;
    bool hasCrop = false; // S (or C): left, right, top, bottom in pixels
    bool cropIsC = false;
    std::array<double, 4> crop{};

    double value(const std::string& name, double fallback = 0.0) const;
};

struct PtoControlPoint
{
    int imageA = 0, imageB = 0;
    double xA = 0, yA = 0, xB = 0, yB = 0; // pixels of the full images, top-left origin
    int type = 0; // 0 a point; 1, 2 vertical and horizontal lines, 3 and above a straight line
};

struct PtoMask
{
    int image = 0;
    int type = 0; // 0 exclude, 1 include, 2 exclude over the stack, 3 include over the stack, 4 exclude lens
    std::vector<std::array<double, 2>> points;
};

struct PtoProject
{
    int projection = 2; // p f: 0 rectilinear, 1 cylindrical, 2 equirectangular, ...
    int width = 0;
    int height = 0;
    double hfov = 360.0;
    bool hasCrop = false;
    std::array<double, 4> crop{}; // S: left, right, top, bottom
    double exposure = 0.0;        // E (EV)
    bool hasExposure = false;
    int outputKind = 0;           // R: 0 low, 1 high dynamic range
    // The output's black and white points (8-bit levels) of the program that wrote the script, in
    // a comment line of its own ("#-quillmere blackpoint=B whitepoint=W") that other programs skip.
    bool hasLevels = false;
    int blackPoint = 0, whitePoint = 255;
    // Hugin's own settings lines ("#hugin_..."), which only it reads: written back as they were.
    std::vector<std::string> peerSettings;
    std::vector<PtoImage> images;
    std::vector<PtoControlPoint> controlPoints;
    std::vector<PtoMask> masks;
    std::vector<std::pair<std::string, int>> optimise; // v lines: variable, image
    // What the text holds that these records do not (line kinds and keys this reader leaves out),
    // each named once, in German for the user.
    std::vector<std::string> notRead;
};

// What the program renders: its pixels per degree on the full turn and the part of the turn it
// renders, in the program's angles (pan 0 .. 360 with the view's centre at 180, tilt up), and the
// render's size in pixels when known (0: unknown), which the script's crop then keeps exactly.
struct PtoCanvas
{
    double pixelsPerDegree = 0.0;
    double panMin = 0.0, panMax = 360.0, tiltMin = -90.0, tiltMax = 90.0;
    int width = 0, height = 0;
};

// Caps of the reader; beyond them a file is damaged.
inline constexpr std::size_t maxPtoFileBytes = std::size_t(64) << 20;
inline constexpr std::size_t maxPtoLineBytes = std::size_t(4) << 20;
inline constexpr int maxPtoImages = 10000;
inline constexpr std::size_t maxPtoControlPoints = 2000000;
inline constexpr std::size_t maxPtoMaskPoints = 1000000;
inline constexpr int maxPtoSide = 1000000;           // image and panorama sides
inline constexpr double maxPtoImagePixels = 2.0e9;   // width x height of one image
inline constexpr double maxPtoMaskPixelsInAll = 1.0e9; // the masks' pixels of all images together

// Parses the text of a script. False, with the first damage in German in `error` and `project`
// untouched, when it is no script (no 'p' line or no image) or damaged: a number that is none
// ("nan" and "inf" included), a size or count beyond the caps, a link to an image that does not
// exist or a ring of links. Each link is followed once, so chains of any length cost their length.
bool parsePtoText(std::string_view text, PtoProject& project, std::string* error = nullptr);

// The text of a script for `project` (links are written as the values they resolved to). Numbers
// in the "C" locale with enough digits to read back the same doubles.
std::string writePtoText(const PtoProject& project);

// Converts a script into a multi-row project model for a file at `ptoPath`: the panorama's
// projection, the images with their orientation, field of view, lens model and photometric
// model, the control points as image pairs in the loaded images' pixels (the opening scales them
// to the working images). Image paths stay as written (absolute, or relative to the script's
// folder, "../" included). The masks are not made here (rasterisePtoMasks makes them once the
// image files are checked). Every feature the model cannot hold is named in `notTaken` (German),
// with the largest residual of each fitted model in `fitLog` (English, for the log). False with a
// German `error` when a value cannot be held (a field of view outside (0, 360), a lens that folds).
bool ptoToProjectModel(const PtoProject& project, const std::string& ptoPath, ProjectFileModel& model,
                       std::vector<std::string>& notTaken, std::vector<std::string>& fitLog,
                       std::string* error = nullptr);

// The script's masks of types 0 and 4 as the bit masks of their images, at `sizes` (width,
// height: the image files' own, known once they are loaded), the polygons scaled from the sizes
// the image lines give. Inclusions (type 1) and the stack kinds are named in `notTaken`, so is an
// image whose masks would pass the caps, or whose pixels would pass maxPtoMaskPixelsInAll with
// those before it. False only when the bits cannot be had.
bool rasterisePtoMasks(const PtoProject& pto, const std::vector<std::array<int, 2>>& sizes, ProjectFileModel& model,
                       std::vector<std::string>& notTaken);

// The reverse: the lens and photometric models fitted where they differ (residuals to `fitLog`),
// control points in the images' pixels (a model pair's points are in the pixels of the sizes it
// keeps), the images' bit masks as exclusions (type 0) along the pixels' edges that read back to
// the same pixels (one whose corners pass maxPtoMaskPoints is left out, said in `fitLog`). Images
// of one size and kind of lens whose lens values are equal are written as links to the first
// ("v=0"). With `opened`, the script the project was opened from (same images in the same order),
// its optimisation variables, stacks ("j") and links are kept, and so is its lens polynomial where
// the project's lens is still the one read from it. False with an English `error` for a model
// without images. With `canvas`, the panorama line is the program's render: the full turn at its
// pixels per degree, cropped ("S") to the part it renders; without, a full turn at the first
// image's resolution (at most maxPtoSide wide). With `stacks` (a number for each image, the
// program's own stacks of one view at several exposures sharing one) and no stacks of an opened
// script, those are the script's stacks: a stack number ("j") each, linked to the stack's first
// image as its place is where it is the same.
bool projectModelToPto(const ProjectFileModel& model, PtoProject& project, std::vector<std::string>& fitLog,
                       std::string* error = nullptr, const PtoProject* opened = nullptr,
                       const PtoCanvas* canvas = nullptr, const std::vector<int>* stacks = nullptr);

// Reads and parses the file at `path` (UTF-8) and converts it as ptoToProjectModel does; the
// parsed script to `script` (for its masks and for a later save). CannotOpen when it is not a
// readable regular file (checked on the descriptor it is read through, which never blocks) or
// beyond maxPtoFileBytes, NotAProject when its text is no script, Damaged when damaged; `error`
// says why in German.
ProjectOpenResult readPtoFile(const std::string& path, ProjectFileModel& model, std::vector<std::string>& notTaken,
                              std::vector<std::string>& fitLog, std::string* error = nullptr,
                              PtoProject* script = nullptr);

// Why the image an opening resolved to `path` cannot be one: a folder, a pipe, a device, a file of
// the system's own (/proc, /sys, /dev), an empty or unreadable file, in a German sentence naming
// it; empty when it is a regular readable file or absent (an absent image is asked for as missing).
std::string ptoImageFileProblem(const std::string& path);

// Converts with projectModelToPto and replaces `path` atomically (the old file stays on failure).
// Images at or below the script's folder are named relative to it, others by their absolute
// path; a name a script cannot hold (a quotation mark, a line break) is refused.
bool savePtoFile(const std::string& path, const ProjectFileModel& model, std::vector<std::string>& fitLog,
                 std::string* error = nullptr, const PtoProject* opened = nullptr,
                 const PtoCanvas* canvas = nullptr, const std::vector<int>* stacks = nullptr);

// Whether `path` names a ".pto" file (by its ending, any case).
bool hasPtoEnding(std::string_view path);
// Whether the file starts as a script does: after blanks and comment lines, a 'p', 'i', 'm', 'v',
// 'c' or 'k' line (the first 64 KiB are read), or a regular file past maxPtoFileBytes (which its
// reader refuses as too large). Never blocks: only a regular file is read.
bool isPtoFile(const std::string& path);

// The lens conversions, also used by the tests. A script's lens maps an ideal radius r (in half
// short sides) to the image radius r (a r^3 + b r^2 + c r + 1 - a - b - c); the program's maps the
// image radius q to the ideal radius q (1 - (a+b+c+d) + d q^2 + c q^3 + b q^4 + a q^5). Each is
// fitted to the other by least squares over the radii of the image (up to `maxRadius` half short
// sides); the largest difference of the ideal radius, in half short sides, is returned through
// `residual`.
std::array<double, 4> fitProgramLens(double a, double b, double c, double maxRadius, double* residual);
// The same for any lens given by its ideal -> image radius (half short sides, increasing). A curve
// that does not keep radius 1 (image radius 1 at ideal radius r1) is fitted in ideal radii over
// r1, the focal length it implies being r1 times the pinhole's.
std::array<double, 4> fitProgramLensToCurve(const std::function<double(double)>& imageRadius, double maxRadius,
                                            double* residual);
std::array<double, 3> fitScriptLens(const std::array<double, 4>& program, double maxRadius, double* residual);
// A script image's lens as the program's distortion values: the polynomial fitted to its a, b, c
// (four coefficients), then its centre shift d, e for a portrait and a landscape frame (x, y each,
// in half short sides). `residualPixels` receives the fit's largest difference in pixels. False
// when the lens cannot be taken over: not finite, or the fit off by more than 5 pixels.
bool programLensOfScriptImage(const PtoImage& image, std::array<double, 8>& values, double* residualPixels);

// The vignetting conversion: both divide the linear value by a polynomial in x, the squared radius
// in half diagonals; the script's Va + Vb x + Vc x^2 + Vd x^3, the program's 1 + c2 x + c1 x^2 +
// c0 x^3 (returned as c0, c1, c2). Exact once Va, which the conversion folds into the exposure, is
// divided out; `residual` is therefore 0. And back (Va 1).
std::array<double, 3> fitProgramVignetting(const std::array<double, 4>& script, double* residual);
std::array<double, 4> fitScriptVignetting(const std::array<double, 3>& program, double* residual);

} // namespace norv
