#pragma once

#include "engine/parallel/ThreadPool.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace norv {
class ColourCorrection;
class ImageEntry;
class ImageParams;
class PanoImage;
struct PanoramaSettings;
namespace QMRegistration {
class ImageDistortion;
struct ImagePhotometry;
} // namespace QMRegistration
} // namespace norv

namespace norv::singlerow {

// The lens and falloff values of a single-row project that the aligners read beside the
// panorama settings.
struct LensOptions
{
    bool useHorizon = true;     // else the horizon is taken as 0.5
    bool flatDocument = false;  // nothing is bent
    int barrelMode = 0;         // 0: no barrel term
    double barrelDistortion = 0.0;
    int falloffMode = 0;        // 0: no radial brightness correction
    double falloffStrength = 0.0;
    double falloffShape = 0.0;
    bool keepDistortion = false; // the lens distortion is not estimated
    bool keepVignetting = false; // the vignetting is not estimated

    // The project's values: falloff mode, strength and shape, barrel mode and amount, and the
    // two keep flags are stored in the settings' lens slots (s1, s2, s3, s5, s6, fixedLens,
    // fixedVignetting).
    static LensOptions fromSettings(const PanoramaSettings& settings);
};

// The overlap limits of the pair search, in percent (program options MinOverlap 5..40,
// MaxOverlap 40..95, MaxVertOffset 0..30), and the side lengths of the reduced copies.
struct OverlapLimits
{
    int minOverlap = 10;
    int maxOverlap = 85;
    int maxVertOffset = 10;
    int overlapSearchSize = 64;
    int focalSearchSize = 128;
    double defaultFocalLength = 40.0;

    // The program's options, each outside its range replaced by its default.
    static OverlapLimits fromProgramOptions();
};

class WarpMap;

// The map an aligner bends `image` with (the wide-angle or the regular kind), for the image's
// own size: the lens options' barrel term and falloff, and for the regular kind the image's lens
// model and colour correction. The render maps full-size sources through it.
std::unique_ptr<WarpMap> makeBendMap(bool wideAngle, const PanoImage& image, double filmWidth, double filmHeight,
                                     double focal, double horizon, const LensOptions& lens, bool spherical,
                                     const ImageParams& params);

// A row aligner: bends every image of a single-row project onto the row's cylinder or sphere and
// finds how each image overlaps its left neighbour. One per alignment run, GUI thread.
class GlobalAlign
{
public:
    virtual ~GlobalAlign() = default;
    // Focal estimate (when configured), bending, pair search; false when cancelled or the
    // focal estimate failed.
    virtual bool align(std::vector<ImageEntry*>& images, bool singleImage, bool estimateDistortion,
                       bool keepVignetting) = 0;
    // Stores the run's choices; returns skipOverlapSearch.
    virtual bool configure(bool estimateFocal, PanoramaSettings* settings, bool wideAngle, bool skipOverlapSearch) = 0;
};

// The aligner that estimates the focal length by overlap matching and bends with the wide-angle
// or the regular map.
class OldSingleRowAlign : public GlobalAlign
{
public:
    bool align(std::vector<ImageEntry*>& images, bool singleImage, bool estimateDistortion,
               bool keepVignetting) override;
    bool configure(bool estimateFocal, PanoramaSettings* settings, bool wideAngle, bool skipOverlapSearch) override;
    // Chooses the neighbouring pair with the largest overlap (from the middle of first..last
    // outwards) and searches the focal length on it. False only when cancelled.
    virtual bool estimateFocalLength(std::vector<ImageEntry*>& images, int first, int last, bool estimateDistortion,
                                     bool keepVignetting);

    // Focal search on images index and index + 1 (B holding its overlap). False when the pair
    // does not exist, its overlap is 0 or the user cancelled; without any measured candidate the
    // settings stay as they were.
    bool searchFocalLength(std::vector<ImageEntry*>& images, int index);
    // The smallest overlap difference of the reduced pair bent with focal f (mm), or -1 when the
    // reduced overlap is a pixel or less.
    double evaluateFocalLength(const PanoImage& a, const PanoImage& b, double f);
    // The pair search: writes B's overlap, verticalShift and overlapPending. False (B's offsets
    // 0) when the reduced copies cannot be made.
    bool findOverlap(const PanoImage& left, PanoImage& right, bool reportProgress);
    // Bends one image in place with the regular map (rows in parallel) or the wide-angle map
    // (rows in order); the regular one through the image's lens model and colour correction
    // when given. Always true.
    bool warpImage(PanoImage& image, double focal, double barrel, double shape, double strength, bool recordOutline,
                   bool reportProgress, ProgressFn progress,
                   const QMRegistration::ImageDistortion* distortion = nullptr,
                   const ColourCorrection* correction = nullptr);
    bool warpImageWideAngle(PanoImage& image, double focal, double barrel, double shape, double strength,
                            bool recordOutline, bool reportProgress, ProgressFn progress);

private:
    // The two bends: the regular map with rows in parallel, or the wide-angle map row by row.
    bool bendImage(PanoImage& image, bool wide, double focal, double barrel, double shape, double strength,
                   bool recordOutline, bool reportProgress, const ProgressFn& progress,
                   const QMRegistration::ImageDistortion* distortion, const ColourCorrection* correction);

public:
    std::int32_t bestWindowLow = 0, bestWindowHigh = 0, bestWindowShift = 0;
    double minFocal = 10.0, maxFocal = 280.0;
    double bestError = 1e10;
    double bestFocal = -1.0;
    double refineLow = 0.0, refineHigh = 0.0;
    double currentFocal = 0.0;
    double phaseStart = 0.0, phaseEnd = 0.0;
    std::int32_t phase = 3;
    std::int32_t windowLow = -5, windowHigh = 5, windowShift = 0;
    PanoramaSettings* settings = nullptr;
    bool estimateFocal = false;
    bool wideAngle = false;
    bool skipOverlapSearch = false;

    LensOptions lens;
    OverlapLimits limits = OverlapLimits::fromProgramOptions();
    bool useSpread = false;      // the focal search's choice of the spread difference
    int evaluationCount = 0;       // candidates evaluated by the last search
    int coarseEvaluationCount = 0; // of them in the two coarse phases
};

// The images of first..last that take part in the feature-based focal estimate: at most five
// from the middle.
void featureWindow(int& first, int& last);
// The focal range (mm) of the keypoint estimate for a focal mode: 2 fixes the focal length at
// `focal` (brought into 10..1000), 1 allows `percent` around it (no lower than 10, no higher than
// 1000), any other mode searches from 8 mm up without a bound (upper -1).
void featureFocalRange(int focalMode, int percent, double& focal, double& lower, double& upper);
// The registration's lens model for a barrel mode: 1 for 1 and 128, 2 for 2, else 0.
int lensModelForBarrelMode(int barrelMode);
// The focal length in mm of an image `width` pixels wide with a horizontal field of view of h
// degrees and `pixelsPerMm` pixels per millimetre of film. False, focal unchanged, when the
// field of view is not inside (0, 180) or the result is not a positive finite number (a
// degenerate optimisation).
bool focalFromFieldOfView(double h, double width, double pixelsPerMm, double& focal);
// Pitch into [-180, 180), folded into [-90, 90] by turning yaw and roll half round; then yaw and
// roll into [0, 360). Degrees.
void normaliseAngles(double& yaw, double& pitch, double& roll);

// Whether that many samples fit a model of `imageCount` images: more than imageCount + 7.
bool enoughPhotometricSamples(long long total, int imageCount);

// The aligner of regular projects: the focal length from keypoints matched across the middle of
// the row and registered as a multi-row panorama would be, with the photometric model and the
// lens model of the solution for every image; the overlap search of its base when that fails.
class SingleRowAlign : public OldSingleRowAlign
{
public:
    bool estimateFocalLength(std::vector<ImageEntry*>& images, int first, int last, bool estimateDistortion,
                             bool keepVignetting) override;

    // The photometric model the registered group shares: samples of the overlaps of copies
    // about 64 pixels small, fitted by the exposure equalisation (vignetting as well from three
    // images on, starting from the images' own unless keepVignetting). The first image's
    // record with exposure 1; a neutral model, every image's correction reset to it, when the
    // samples are too few.
    static QMRegistration::ImagePhotometry estimateVignetting(const std::vector<ImageEntry*>& group,
                                                              bool keepVignetting);

private:
    // Keypoints of the window first..last (at most five images), matched and registered with
    // the multi-row machinery; the focal length from the optimised field of view, the
    // photometric model and the lens model of the first window image for every image. False
    // (every correction reset) when the solution is poor or misses an image.
    bool estimateFocalByFeatures(std::vector<ImageEntry*>& images, int first, int last, bool estimateDistortion,
                                 bool keepVignetting);
};

} // namespace norv::singlerow
