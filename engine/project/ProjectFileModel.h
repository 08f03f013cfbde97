#pragma once

#include "engine/imageops/ImageOperationList.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norv {

// The ".qzp" project file as plain data: every section of every content level, as the codec read
// it or will write it, with no document behind it. Reading fills the sections an older version
// lacks with the values below, so a model read from any version writes out as the current one.
// Blocks whose fields belong to other records (camera, geometry, grid, the opaque detail records)
// stay in their stored bytes; the document build reads and checks their fields.

inline constexpr std::uint8_t currentProjectFileVersion = 48;

// Result codes of opening a project (the same numbers the open action shows the user).
enum class ProjectOpenResult : int
{
    Ok = 0,
    CannotOpen = 1,
    NotAProject = 2,      // wrong magic or a version newer than this program writes
    ImageMissing = 3,
    ImageLoadFailed = 4,
    Damaged = 5,
    Cancelled = 6,
    ImageSizeChanged = 9,
};

struct ProjectSourceRecord // the RAW develop values of one source image, 32 bytes
{
    std::int32_t bitDepthMode = 1;
    std::int32_t cameraWhiteBalance = 1;
    std::int32_t autoWhiteBalance = 1;
    float brightness = 1.0f;
    std::int32_t outputColourSpace = 1;
    std::int32_t noAutoBrightening = 1;
    std::int32_t highlightMode = 0;
    std::int32_t extra = 0;
    bool operator==(const ProjectSourceRecord&) const = default;
};

struct ProjectMask // one image's mask as bit rows, (width + 7) / 8 bytes per row
{
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bits; // empty while the mask is held as the file packs it
    // The file's run coding, kept as read: the size a file declares for its images is only known
    // to be true once their pictures are loaded, and unpacked at once a few megabytes of runs
    // would take gigabytes.
    std::vector<std::uint8_t> packed;
    // The bit rows, unpacked where the mask is held packed.
    std::vector<std::uint8_t> rows() const;
    bool operator==(const ProjectMask& other) const
    {
        return width == other.width && height == other.height && rows() == other.rows();
    }
};

struct ProjectDistortion // a, b, c, d, two centre-offset pairs, lens type
{
    std::array<double, 8> values{};
    std::int32_t lensType = 0; // 0 = not stored (files before version 19)
    bool operator==(const ProjectDistortion&) const = default;
};

struct ProjectImageGeometry
{
    std::array<double, 4> angles{}; // multi-row only: hfov, yaw, pitch, roll
    std::optional<ProjectDistortion> distortion;
    std::array<double, 8> further{}; // two further angles, shift and scale values
    std::array<std::int32_t, 4> ints{7, 1, 0, 0}; // optimizeFlags, optionFlags, group, groupValue
    bool operator==(const ProjectImageGeometry&) const = default;
};

// The parameters of one colour correction in the newest layout; older layouts leave the fields
// they lack at these values.
struct ProjectColourBlock
{
    std::uint8_t vignettingEnabled = 0;
    double exposure = 1.0;
    std::array<double, 3> vignetting{0.1, 0.1, 0.1};
    std::array<double, 5> weights{3.55, -0.6, 0.17, -0.03, 0.0};
    double brightness = 1.0;
    double correctionStrength = 1.0;
    double globalExposure = 1.0;
    std::int32_t blackPoint = 0;
    std::int32_t whitePoint = 255;
    std::array<double, 9> whiteBalance{1, 1, 1, 1, 1, 1, 1, 1, 1}; // camera, user, reference
    bool operator==(const ProjectColourBlock&) const = default;
};

struct ProjectImage
{
    std::string path; // UTF-8 (older files' Latin-1 converted), "/" separators, as stored
    std::int32_t width = 0, height = 0; // size of the loaded image (files from version 28)
    std::array<std::int32_t, 2> trailing{-1, 0}; // multi-row, from version 48
    ProjectSourceRecord source;
    std::vector<ImageOperation> edits; // single-row only
    std::optional<ProjectMask> mask;
    std::array<double, 3> circle{0.5, 0.5, -1.0}; // fisheye circle: centre x, y, radius
    bool operator==(const ProjectImage&) const = default;
};

// The level-2 records of one list entry.
struct ProjectEntryState
{
    std::array<std::int32_t, 2> placement{}; // single-row placement values
    std::optional<ProjectImageGeometry> geometry; // absent in single-row files before version 22
    std::optional<std::vector<std::uint8_t>> legacyColour; // the 288-byte record of files before 42
    std::optional<ProjectColourBlock> colour; // absent = the image gets a default correction
    bool operator==(const ProjectEntryState&) const = default;
};

struct ProjectControlPoint // stored as laid in memory: seven doubles, a flag word, the weight
{
    std::array<double, 7> values{}; // xA, yA, xB, yB, angleA, angleB, residual
    std::uint64_t flagWord = 0;
    double weight = 1.0;
    bool operator==(const ProjectControlPoint&) const = default;
};

struct ProjectPairCopies
{
    ProjectDistortion distortionA;
    double focalA = 1.0;
    ProjectDistortion distortionB;
    double focalB = 1.0;
    bool operator==(const ProjectPairCopies&) const = default;
};

struct ProjectPair
{
    std::int32_t visited = 0;
    std::int32_t a = 0, b = 0;
    std::array<std::int32_t, 4> sizes{}; // wA, hA, wB, hB
    std::int32_t insideCount = 0;
    std::vector<ProjectControlPoint> points;
    std::int32_t initialCount = 0;
    std::optional<ProjectPairCopies> copies;
    bool operator==(const ProjectPair&) const = default;
};

struct ProjectOverlapList // single-row: one overlap-alignment object
{
    std::vector<std::array<std::uint8_t, 24>> details;
    std::array<std::int32_t, 2> pair{};
    bool operator==(const ProjectOverlapList&) const = default;
};

struct ProjectGraphic
{
    std::int32_t flag = 0;
    std::array<double, 4> camera{}; // yaw, pitch, roll, hfov of the entry
    std::array<double, 8> placement{}; // x, y, size, angle, x2, y2, size2, angle2
    std::string path; // UTF-8, at most 1,023 bytes
    bool operator==(const ProjectGraphic&) const = default;
};

struct ProjectHotspot
{
    std::array<std::uint8_t, 120> record{}; // the fixed record of the current form
    std::array<std::string, 6> texts; // picturePath, tooltip, url, target, infoText, extraText
    std::vector<std::array<double, 2>> outline; // shape 5 only
    // An info box's picture and video (UTF-8 paths), kept in a tagged block after the hotspots.
    std::array<std::string, 2> media;
    bool operator==(const ProjectHotspot&) const = default;
    std::int32_t shape() const;
};

struct ProjectPostProcessing
{
    std::array<float, 18> values{}; // reference level ... Tint, in file order
    std::array<std::vector<std::array<float, 2>>, 4> curves; // RGB, red, green, blue
    std::array<float, 9> balance{}; // lights, midtones, shadows (R, G, B each)
    bool operator==(const ProjectPostProcessing&) const = default;
};

struct ProjectFileModel
{
    // Header.
    std::uint8_t version = currentProjectFileVersion;
    std::uint8_t contentLevel = 0;
    std::uint8_t maxMegapixels = 255;
    std::uint8_t stateFlagInverted = 1;
    std::uint8_t flags = 1;
    std::uint8_t flags2 = 0;

    bool multiRow() const { return (flags2 & 8) != 0; }
    bool importedPanorama() const { return !multiRow() && (flags & 4) != 0; }

    // Output block.
    std::int32_t outputCode = 0;
    std::int32_t pipelineFlags = 0;
    std::int32_t interpolation = 0;
    // The render's own choices, in the output block's first spare word, which readers that do not
    // know it pass over (a file without it reads as none). 1: leave out what only a minority of
    // repeated frames shows.
    std::int32_t renderOptions = 0;
    static constexpr std::int32_t renderRemovesPassersBy = 1;

    std::int32_t storedOption = 0; // multi-row
    std::array<std::uint8_t, 135> camera{};

    // Settings run, part 1.
    double outputScale = 1.0;
    std::int32_t s1 = 0;
    double s2 = 0.0, s3 = 0.0;
    std::int32_t vignettingMode = 1;
    std::int32_t s5 = 1; // decoded value
    std::int32_t s6 = 0;
    std::int32_t lensMode = 1;

    std::array<double, 4> lens{};      // single-row L1..L4
    std::array<double, 9> srGeometry{}; // single-row G1..G9 in file order
    double configuredFocalLength = 0.0;
    std::int32_t savedFocalMode = 0;
    std::optional<std::array<std::uint8_t, 124>> grid; // multi-row, from version 33
    std::vector<std::uint8_t> preview; // JPEG, empty = none

    std::vector<ProjectImage> images; // single-row full circle: the wrap copy is not among them
    std::int32_t quality = 1; // multi-row
    std::optional<std::array<std::uint8_t, 128>> geometry; // level 1 and above
    std::optional<std::vector<std::uint8_t>> exportSettingsBlob; // whole blob, length field included
    std::optional<std::vector<std::uint8_t>> exportViewBlob;
    std::int32_t hdrMode = 0;
    std::optional<ProjectPostProcessing> postProcessing; // from version 48

    std::array<double, 6> importedOrientation{}; // pan range, horizon, hfov, yaw, pitch, roll

    // Level 2 and above. One entry state per list entry: the images, then (single-row full
    // circle with more than one image) the wrap copy of the first.
    std::vector<ProjectEntryState> entries;
    std::vector<ProjectPair> pairs;
    std::vector<std::int32_t> placedImages;
    double matchingStrength = 0.0;
    std::uint8_t s8 = 0;
    std::uint8_t maskControlPoints = 0;
    std::vector<ProjectOverlapList> overlaps;
    std::uint8_t whiteBalanceAuto = 0;
    std::uint8_t whiteBalanceActive = 0;
    std::array<double, 3> whiteBalance{1.0, 1.0, 1.0};
    std::vector<ProjectGraphic> graphics;

    // Level 3.
    bool hasResult = false;
    std::array<double, 4> resultExtent{}; // multi-row: pan min, pan max, tilt min, tilt max
    std::array<std::int32_t, 8> resultCrop{}; // single-row, times 256
    std::int32_t resultShift = 0;
    std::int32_t fillColour = 0xFFFFFF;
    std::vector<ImageOperation> resultEdits;
    std::vector<ProjectHotspot> hotspots;

    // Single-row full circle with more than one image: a wrap copy of the first image follows
    // the stored ones in the list, and the level-2 sections cover it too.
    bool hasWrapCopy() const;
    std::size_t listSize() const { return images.size() + (hasWrapCopy() ? 1 : 0); }

    bool operator==(const ProjectFileModel&) const = default;
};

} // namespace norv
