#pragma once

#include "engine/host/SettingsFile.h"
#include "engine/image/PostProcessingSettings.h"
#include "engine/matching/AlignmentPresets.h"

#include <cstdint>
#include <vector>

namespace norv {

// The web export's view values a project keeps beside its export blobs.
struct ExportView
{
    std::int32_t mode = 1;
    std::int64_t reserved[2] = {0, 0};
    double fieldOfView = 120.0;
    double maxFieldOfView = 90.0;
    double minFieldOfView = 10.0;
    std::int32_t autoRotate = 1;
    std::int32_t width = 2400;
    std::int32_t height = 1500;
    std::int16_t flags = 0;
};

// The initial view of the interactive web page the window last exported (degrees); a field of
// view of 0 means none, and the web export fits a view to the panorama.
struct StoredWebView
{
    double pan = 0.0;
    double tilt = 0.0;
    double hfov = 0.0;
    double minHfov = 0.0;
    double maxHfov = 0.0;
};

// The alignment parameters every new project copies: built once, with quality 1.
const AlignmentPresets& defaultAlignmentPresets();

// Everything about a project that is not per image. One per document. Most defaults are the
// program options (appSettings) at the time of construction or reset, so a new project starts
// with the user's preferences. Fields named only by a letter and number are kept for the project
// file and the single-row stitch, which give them their meaning.
struct PanoramaSettings
{
    PanoramaSettings();

    // Back to the defaults, reading the program options again. Keeps fullCircle, maxMegapixels,
    // fileVersion, both working scales and the single-row lens and geometry values.
    void reset();

    // Takes post-processing values read from a project file or a preset, made safe to process.
    void loadPostProcessing(const PostProcessingSettings& loaded);

    // Opaque copies of the web export's settings and view blobs; emptied by reset.
    std::vector<std::uint8_t> exportSettingsBlob;
    std::vector<std::uint8_t> exportViewBlob;
    ExportView exportView;
    StoredWebView webView;
    // The view the rectilinear view dialog last showed of this panorama (valid once it has).
    ViewPreset view;

    // The geometry group.
    bool fullCircle = false;
    double focalLength = 0.0;  // millimetres
    double sensorWidth = 0.0;  // millimetres
    double sensorHeight = 0.0; // millimetres
    double horizon = 0.0;      // fraction of the height (single-row)
    bool spherical = false;    // single-row: spherical rather than cylindrical output
    bool singleRowOptions[3] = {};
    std::int32_t focalMode = 0; // 0 automatic, 1 configured value within focalPercent, 2 fixed
    std::int32_t focalPercent = 0;
    std::int32_t sensorFormat = 0;
    std::int32_t sensorFormatCompanion = 0;
    std::int16_t geometryShorts[2] = {};
    double panRange = 0.0;          // degrees
    double tiltRange = 0.0;         // degrees
    double overallBrightness = 0.0; // slider value v; factor 2^(-0.0125 v)
    double correctionPercent = 0.0;
    bool exposureMatching = false;
    bool autoCorrection = false;
    std::int32_t autoBlackPoint = 0; // 8-bit scale
    std::int32_t autoWhitePoint = 0; // 8-bit scale
    double autoGain = 0.0;
    bool geometryValid = false;
    bool readerClearedFlag = false;
    std::int32_t legacyValues[2] = {};
    std::uint8_t interpolation = 1; // InterpolationKind of rendering (bicubic unless chosen)
    // End of the geometry group.

    std::int32_t fillMode = 0;
    std::int32_t fillColour = 0;      // B, G, R, A bytes
    std::uint8_t maxMegapixels = 255; // single-row working-size limit; 255 = none
    bool lensReaderFlag = false;
    double singleRowLens[4] = {};     // L1..L4
    bool optionBytes[5] = {};         // a byte, B2, a byte, P1, P2
    double singleRowGeometry[9] = {}; // G5, G6, G2, G3, G7, G8, G4, G9, G1
    std::int32_t reservedInt = 0;
    double configuredFocalLength = 0.0;
    std::int32_t savedFocalMode = 0;
    std::int64_t reserved64[3] = {};
    double angleLimits[2] = {};
    bool reservedFlag = false;
    bool adaptiveBlending = false;
    // Where three or more frames cover a place, what only a minority of them shows (a passer-by)
    // is left out of the blend (multi-row, blend mode 0 only). Kept in the project file's output block.
    bool removePassersBy = false;
    double outputScale = 1.0;
    std::int32_t quality = 1; // -1..3
    AlignmentPresets alignmentPresets;
    std::int32_t outputPixelType = 4;
    std::int32_t multiRowCylindrical = 0;
    bool autoOptimize = false;
    bool optimizeModeR = false;
    bool optimizeModeF = false;
    std::int32_t s1 = 0;
    double s2 = 0.0, s3 = 0.0;
    std::int32_t vignettingMode = 0; // 1: the exposure stage estimates vignetting
    std::int32_t s5 = 0;
    std::int32_t s6 = 0;
    std::int32_t lensMode = 0; // 1 regular, 2 strong distortion, 3 full-frame fisheye, 4 circular
    bool viewpointCorrection = false;
    bool fixedLens = false;
    bool fixedVignetting = false;
    double whiteBalance[3] = {}; // red, green, blue
    bool whiteBalanceAuto = false;
    bool whiteBalanceActive = false;
    double matchingStrength = 0.0;
    std::int32_t fileVersion = 0; // version of the project file read; 0 for a new project
    bool s8 = false;
    bool maskControlPoints = false;
    std::int32_t hdrMode = 0;
    PostProcessingSettings postProcessing;
    double multiRowWorkingScale = 1.0;
    double singleRowWorkingScale = 1.0;
    // The multi-row render refines the overlaps where the camera moved between shots (a mesh per
    // image pulled towards the matches). A choice of the render, not stored in the project.
    bool refineOverlaps = false;
    // The multi-row render measures its overlaps and seams for the quality figures, which the
    // window shows; a batch run pays for them only when it writes a report. Not stored.
    bool measureQuality = true;
};

} // namespace norv
