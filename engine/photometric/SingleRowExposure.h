#pragma once

#include "engine/image/Histogram.h"
#include "engine/photometric/ResponseCurves.h"

#include <cstdint>
#include <span>

namespace norv {

class ColourCorrection;
class tbaseImageData;

// The inverse-EMoR weights of the single-row exposure model and of the multi-row exposure
// stage (they differ from a reset correction's weights).
extern const double defaultResponseWeights[5];

// The project settings the exposure model reads and writes (fields of the panorama settings).
struct ExposureSettings
{
    bool fullCircle = false;        // the first image is repeated at the end of the list
    double overallBrightness = 0.0; // slider value v: factor 2^(-0.0125 v)
    double correctionPercent = 100.0;
    bool exposureMatching = true;
    bool autoCorrection = true;
    std::int32_t autoBlackPoint = 0;
    std::int32_t autoWhitePoint = 255;
    double autoGain = 1.0;
    double matchingStrength = 1.0;
};

// What the exposure model reads and writes of one image of a single-row list: its working
// image (null when it has none), its correction (null when it has none), the fisheye circle
// its histograms are limited to, and the two byte tables its working image carries.
struct ExposureImage
{
    tbaseImageData* workingImage = nullptr;
    ColourCorrection* correction = nullptr;
    HistogramCircle circle;
    bool matchingTableValid = false;
    std::uint8_t matchingTable[256] = {};
    bool renderTableValid = false;
    std::uint8_t renderTable[256] = {};
};

// One overlap of neighbouring images (k and k + 1): the histograms of the left and the right
// image's part of the overlap, filled when the overlap is measured.
struct OverlapHistograms
{
    Histogram left;
    Histogram right;
};

// One image's record of the old level-and-gamma correction (files before version 39), as the
// project reader hands it over (288 bytes apart in the file: @0 e, @4 p, @8..@20 the levels,
// @24 gamma).
struct LegacyLevelRecord
{
    std::int32_t brightness = 0; // e
    std::int32_t strength = 100; // p, percent
    std::int32_t inputBlack = 0;
    std::int32_t inputWhite = 255;
    std::int32_t outputBlack = 0;
    std::int32_t outputWhite = 255;
    double gamma = 1.0;

    // The fields of one 288-byte record as a project file stores it (little-endian).
    static LegacyLevelRecord fromBytes(const std::uint8_t record[288]);
};

// The integer output levels of the render tables and their scale 255 / (white - black).
struct RenderLevels
{
    int black;
    int white;
    double scale;
};
RenderLevels renderLevelsOf(const ExposureSettings& settings);

// Moves every luminance bin v of `histogram` to bin table[v]; the other channels, the count and
// the statistics stay as they are.
void remapLuminanceHistogram(const std::uint8_t table[256], Histogram& histogram);

// The exposure model of a single-row panorama: one camera response for the whole project (the
// double-precision curves of defaultResponseWeights, held here) and one gain per image. The
// curves live in the object, so estimations on different threads never share them; one object
// is used by one thread at a time.
class SingleRowExposure
{
public:
    // Makes the curves those of defaultResponseWeights (through this thread's curve caches).
    void buildEmorResponse();
    const ResponseCurvesD& curves() const { return curves_; }

    // The exposure gain of one image: an image value is corrected as
    // response(linearisation(value) / gain).
    static double exposureGainForImage(const ExposureSettings& settings, const ExposureImage& image);
    // The image's matching table from its correction's exposure (1 without one); does not set
    // matchingTableValid. Null does nothing.
    void buildMatchingTable(ExposureImage* image);
    // A table for `gain` from the curves as they stand (call buildEmorResponse first).
    void buildGainTable(std::uint8_t table[256], double gain) const;
    // The render table of every image with a working image and a correction; the others keep no
    // valid table. Null entries are skipped.
    void buildRenderTables(const ExposureSettings& settings, std::span<ExposureImage* const> images);
    // The 16-bit render table of one image into `table` (65536 values); nothing is written for
    // null or an image without a correction.
    void buildRenderTable16(const ExposureSettings& settings, ExposureImage* image, std::uint16_t* table);

    // Gives every image the exposure that brings the mean luminance of its overlap with its left
    // neighbour (already corrected) closest to the neighbour's, chaining from image 0, which
    // stays unmatched. With fullCircle the last overlap (closing the circle) takes no part.
    // `overlaps[k]` is the overlap of images k and k + 1 (null: skipped). Always true.
    bool matchNeighbourExposures(const ExposureSettings& settings, std::span<ExposureImage* const> images,
                                 std::span<const OverlapHistograms* const> overlaps);
    // The automatic gain and black and white points from the luminance of all images together.
    // False (settings unchanged) when the first image has no working image.
    bool estimateAutoLevels(ExposureSettings& settings, std::span<ExposureImage* const> images);
    // Fits autoGain and every image's exposure to the old level-and-gamma curves of a project
    // written before version 39 (`records[j]` belongs to image j), and switches the settings to
    // the exposure model (strength 100, automatic correction on, brightness 0).
    void convertLegacyLevels(ExposureSettings& settings, std::span<ExposureImage* const> images,
                             std::span<const LegacyLevelRecord> records);

private:
    double linearization(double x) const { return lookupCurveD(curves_.linearization, x); }
    double response(double x) const { return lookupCurveD(curves_.response, x); }

    ResponseCurvesD curves_{};
};

// The white balance of `correction` as one table per channel (blue, green, red; 256 entries
// each for 8-bit values, 65536 for 16-bit ones): a value made linear through the correction's
// response, times the channel's inverse white-balance gain, back through the response, then
// through `base` (null: as it is). The single-row render applies it after the bend's correction
// and before the exposure table, where the bend's own correction would. False, with nothing
// written, when the gains are 1: the render keeps its one table then.
bool whiteBalancedTables8(const ColourCorrection& correction, const std::uint8_t* base, std::uint8_t* out);
bool whiteBalancedTables16(const ColourCorrection& correction, const std::uint16_t* base, std::uint16_t* out);

} // namespace norv
