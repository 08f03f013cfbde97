#pragma once

// Photographs as a hand-held camera takes them, cut from one photograph read as a part of the
// sphere: a real lens's distortion and vignetting, sensor noise, JPEG, the EXIF a camera writes and
// the file names it gives, the roll, pitch drift and uneven steps of a hand on the shutter; on
// request a camera centre that moves in front of a near wall (parallax) and a person who walks
// between the shots. Everything follows from the plan and its seed, so a rig is made again at test
// time instead of being stored.
//
// Geometry of a shot: camera axes x right, y down, z forward; the rotation is yaw (turning right),
// then pitch (turning up), then roll (clockwise), as tools/samplerig. The world is level where the
// shots' horizontal axes say it is (the rig is turned as one until they do). The lens maps an ideal radius
// ru to the image's rd = ru (a ru^3 + b ru^2 + c ru + 1 - a - b - c), both in half short sides of the
// image from its centre (the radial polynomial of Hugin's scripts and lensfun's ptlens and poly3
// models); the ideal radius is the pinhole's, of the focal length the EXIF states.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace norv::camerashots {

// A lens at one focal length, its figures as lensfun's database publishes them (data, not code:
// the file and the lens's entry are named in `source`).
struct LensProfile
{
    std::string maker, model; // as lensfun and the EXIF LensModel name it
    double focalMm = 0;
    double a = 0, b = 0, c = 0;    // ptlens; poly3's k1 is b
    double k1 = 0, k2 = 0, k3 = 0; // vignetting (pa): gain 1 + k1 r^2 + k2 r^4 + k3 r^6, r in half diagonals
    std::string source;
    double fNumber = 8; // the aperture the vignetting belongs to, as the EXIF FNumber says
    // The lens as Nikon's lens data in a maker note identifies it, for the bodies that write no
    // LensModel: LensIDNumber, LensFStops, MinFocalLength, MaxFocalLength, MaxApertureAtMinFocal,
    // MaxApertureAtMaxFocal, MCUVersion and the maker note's LensType, the eight bytes of the
    // published table of Nikon's lenses (Robert Rottmerhusen's, as exiv2 carries it). All zero:
    // none.
    std::array<std::uint8_t, 8> nikonLensId{};
};

// What a camera's maker note says of its sensor, in the fields the makers use: Canon's focal
// plane size (thousandths of an inch), Olympus's focal plane diagonal (in the note's main directory
// as the early compacts write it, or in its equipment directory as the later cameras do), Nikon's
// pixel pitch and Samsung's 35-mm equivalent.
enum class SensorNote
{
    None,
    CanonFocalPlaneSize,
    OlympusFocalPlaneDiagonal,
    OlympusEquipmentDiagonal,
    NikonPixelPitch,
    Samsung35mm,
};

// A camera as its EXIF shows it.
struct CameraBody
{
    std::string maker, model;        // Exif.Image.Make and Model
    double sensorWidthMm = 0;        // of the image as written (landscape)
    double sensorHeightMm = 0;
    bool writes35mm = true;          // FocalLengthIn35mmFilm
    int focalPlaneUnit = 0;          // FocalPlaneResolutionUnit: 0 none written, 2 inch, 3 cm
    std::string namePattern;         // printf pattern of its file names, e.g. "IMG_%04d.JPG"
    int firstNumber = 1;
    SensorNote note = SensorNote::None; // written into a maker note, as the camera's maker does
    // Exif.Photo.LensModel. Nikon's reflex bodies before 2012 (D40, D90, D7000) write none: their
    // lens is named by its number in the maker note's lens data (LensProfile::nikonLensId), or by
    // nothing when the lens has none.
    bool writesLensModel = true;
};

// What the hand does and what stands in front of the camera.
struct RigPlan
{
    std::string name;       // a word for tables and folders
    std::string photograph; // the far scene: a part of the sphere, equirectangular
    CameraBody camera;
    LensProfile lens;
    int width = 640, height = 427;
    int rows = 1, columns = 4;
    double overlap = 0.3;       // of neighbouring shots in a row, across the width
    double rollRange = 6;       // each shot's roll within +- this, degrees
    double pitchRange = 3;      // each shot's pitch drifts within +- this
    double yawJitter = 1;       // each step of yaw within +- this of its plan
    double noise = 1.5;         // sensor noise, levels of 255 at mid grey
    int jpegQuality = 92;
    unsigned seed = 1;
    // Parallax: the camera centre moves this far between shots (metres, drawn within the range,
    // 0 = turns about its centre) in front of a wall `nearDistance` metres away whose top is
    // `nearTop` metres below the eye, textured with `nearPhotograph`.
    double stepMin = 0, stepMax = 0;
    double nearDistance = 0, nearTop = 0.25;
    std::string nearPhotograph;
    // The near wall hangs from above instead (an awning, a ceiling, branches): its lower edge
    // `nearTop` metres above the eye.
    bool nearOverhead = false;
    // The wall's photograph repeats along it, once every photograph's width (a facade of one
    // module, a fence), so frames that never overlapped show the same stretch of wall. Otherwise
    // the wall goes on with the photograph mirrored, and no stretch of it within a turn repeats.
    bool nearRepeats = false;
    // A person who walks between the shots: `walkerStep` degrees of yaw a shot, 0 = nobody.
    double walkerStep = 0;
    // The EXIF Orientation the files are stored with: 1 as shot, 6 or 8 a portrait frame
    // (width < height here, the frame as seen) stored turned, as cameras store them.
    int orientation = 1;
    // The pixels were turned upright already by a tool that left the tag behind: stored as seen,
    // portrait, with the Orientation tag still saying to turn them.
    bool staleOrientation = false;
    // The focal length the EXIF states, times the lens's true one: 1 for a camera that tells the
    // truth, 2 or 0.5 for a file whose EXIF is wrong (edited, or the zoom's step misread).
    double exifFocalScale = 1.0;
    // A scene the seam tables take their pairs from. Rows that only try the fit (a wrong EXIF, a
    // lens the camera corrects) show a seam nothing new, and leaving them out keeps those tables'
    // sets as they were when the alignment's table grows.
    bool seamScene = true;
};

struct Shot
{
    std::string file; // name inside the folder
    double yaw = 0, pitch = 0, roll = 0;
    double x = 0, y = 0, z = 0; // camera centre, metres
};

struct Take
{
    std::vector<Shot> shots;
    double hfov = 0;        // the true horizontal field of view of the ideal (pinhole) image, degrees
    double focalPixels = 0; // of the ideal image
    double focal35 = 0;     // 35 mm equivalent by the diagonal, as -f reads it
    double scale = 0;       // pixels of the far photograph per degree
    int width = 0, height = 0;
    LensProfile lens;       // its distortion, as rig.txt records it
    std::string error;      // empty when every file was written
};

// Shoots the rig into `folder` (which must exist): the JPEG files and rig.txt, whose first line
// is "scale <s> hfov <h> focal35 <f> lens 1 fullturn 0 a <a> b <b> c <c> width <w> height <h>" and
// then one line a shot: "<file> <yaw> <pitch> <roll> 1 1 1 <x> <y> <z>" (the record tools/samplerig
// writes, with the lens and the centre after it).
Take shoot(const RigPlan& plan, const std::string& folder);

// The take a folder's rig.txt records (its error says what is missing).
Take readTake(const std::string& folder);

// The image radius (half short sides) of an ideal radius through the lens, and back.
double distortedRadius(const LensProfile& lens, double ideal);
double idealRadius(const LensProfile& lens, double distorted);

// The lenses and cameras the rigs are made of, and the table of hand-held rigs the tests and the
// accuracy bench share (`wallpapers`: the folder of Debian's plasma-workspace-wallpapers).
const std::vector<LensProfile>& lenses();
std::vector<RigPlan> handheldRigs(const std::string& wallpapers = "/usr/share/wallpapers");

} // namespace norv::camerashots
