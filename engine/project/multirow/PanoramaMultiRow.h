#pragma once

#include "engine/blend/BlendPlan.h"
#include "engine/blend/StackConsensus.h"
#include "engine/blend/PreviewBlendJob.h"
#include "engine/geometry/GeometryTypes.h"
#include "engine/image/ImageMask.h"
#include "engine/image/PostProcessingSettings.h"
#include "engine/matching/Keypoint.h"
#include "engine/matching/MatchGraph.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/OverlapRefinement.h"
#include "engine/project/multirow/RotationConsensus.h"
#include "engine/registration/RegistrationInputs.h"
#include "plugins/abi/ImageIoAbi.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norv {

class ColourContext;
class PanoImage;
struct LoadReductionPlan;
class ImageParams;
struct AlignmentPresets;
struct QualityReport;
namespace QMRenderer {
class BlendMask;
class StreamImage;
}

// The exposure series of a bracketed project, read by the preview job and the render. Changed
// only under `mutex`.
struct BracketRecord
{
    int seriesCount = 0; // 0: no exposure series known
    int seriesSize = 1;  // images per series
    std::vector<std::vector<int>> series; // image indices of each series
    // Every series was shot at one exposure (the EXIF says so of each shot): repeated frames of
    // one view, a stack to vote over, not a bracket to fuse.
    bool oneExposure = false;
    // With `oneExposure`, the frames of each view as a hand held still shoots them again (its
    // turns are larger than a bracket's on a tripod, so a view's series may be split).
    std::vector<std::vector<int>> stackViews;
    std::mutex mutex;
};

// Where a sub-task's fraction x of its work goes: (start + (end - start) x) / divisor.
struct PipelineProgress
{
    double start = 0.0;
    double end = 1.0;
    double divisor = 1.0;

    double at(double x) const { return (start + (end - start) * x) / divisor; }
};

// The focal-length bounds handed to the registration; lengths in pixels.
struct FocalBounds
{
    int lensMode = 1;
    double focalLength = 0.0; // not positive: passed unscaled
    double lowerBound = 0.0;
    double upperBound = -1.0; // -1: none
    double pixelsPerMm = 1.0;
    bool optimiseLens = true;
    std::uint8_t lensTerms = QMRegistration::lensTermsAll; // see LensGroup::lensTerms
    bool lensWithHeldFocal = false;
};

// What an alignment ended with. Success is 0; every other value comes with a message in
// PanoramaMultiRow::alignmentMessage.
enum AlignResult : int
{
    alignOk = 0,
    alignNoImages = 1,       // the image list is empty
    alignCacheFailed = 2,    // the working images could not be cached (disk full, no folder)
    alignNotConnected = 3,   // some images could not be matched to the others; they are named
    alignNoMatches = 4,      // no image pair was found at all
    alignReloadFailed = 5,   // an image's pixels could not be reloaded from its cache
    alignCancelled = 6,
    alignImplausible = 7,    // no start of the focal length gave a sound fit (sideways, runaway)
};

// Result of a render (renderPanorama, blendRender).
enum RenderResult : int
{
    renderOk = 0,
    renderFailed = 1,       // output size, seam pass or blend failed
    renderNoTempSpace = 2,  // the temporary drive has too little free space
    renderCancelled = 3,
    renderNoOutputSize = 4, // the extent or the scale gives no output size (no number, too large)
};

// The parameter block of one blend pass. Owns only the tone curves of its post-processing copy.
struct RenderParams
{
    int hdrMode = 0;
    PostProcessingSettings postProcessing;
    bool adaptiveBlend = false;
    bool planMode = true;
    int pixelType = 8192;
    bool previewPlan = false;
    int fillMode = 1;
    std::uint16_t fillColour[4] = {0, 0, 0, 0}; // B, G, R, A
    const ColourContext* colourContext = nullptr;
    int levelLimit = 20;
    bool inMemorySources = false;
    bool flag = true;
    int largeImageValue = 128;
    int smallImageValue = 2048;
    bool flags[2] = {true, true};
};

// The state of one layer output (between beginLayerOutput and endLayerOutput); defined with the
// render.
struct LayerOutputState;

// The panorama of a multi-row project: images taken in any arrangement, placed by feature
// matching and a global optimiser, then exposure-matched and rendered. Owned by the document;
// every operation runs on the GUI thread (loop bodies on the pools).
class PanoramaMultiRow : public PanoramaBase
{
public:
    using FinishCallback = QMRenderer::PreviewBlendJob::Notify;
    using Progress = std::function<void(double)>;

    PanoramaMultiRow(const std::u16string& name, int documentId, ProjectState* state, PanoramaSettings* settings,
                     GeoLocation* geoLocation, FinishCallback finishCallback = {});
    ~PanoramaMultiRow() override;

    // ---- Slots of the project model ----
    bool cacheSourceImages() override;
    bool invalidateMatching() override;
    bool joinWithNextImage(int) override { return true; }
    bool invalidateExposure() override;
    bool invalidateRenderColour() override;
    bool invalidateRenderExtent() override;
    void outputSize(int* width, int* height) override;
    bool createResultImage() override;
    void placeImagesInGrid() override;
    void updateImageCorrection(int index) override;
    float updateAllImageCorrections() override;
    void canvasSize(int out[2]) override;
    void autoCrop() override;
    void prepareLoadedImage(ImageEntry* entry, bool applyExifOrientation, bool fromLoad) override;
    std::unique_ptr<ImageEntry> loadImageEntry(const std::u16string& path,
                                               const RawDevelopSettings* preset) override;
    bool loadImages(const std::vector<std::u16string>& paths, bool applyExifOrientation,
                    const std::vector<RawDevelopSettings>* presets, int maxMegapixels, bool quiet) override;
    int replaceImage(ImageEntry* replacement, int index, bool convertColour,
                     std::vector<int>* touchedOverlaps) override;
    // Frees the reduced copies kept from the load for the analysis (an opened aligned project
    // runs no analysis; a later one reloads the files).
    void dropAnalysisCopies();
    void reset() override;
    bool updateFieldOfView(double, double) override { return true; }

    // ---- Render and output (slots 9, 20 to 23 of the kinds) ----
    // Renders and hands the rows to `writer`; exportInteractive, when set, receives the image.
    bool renderAndSave(IoEntryFn writer, IORecord* record, std::int64_t* writerResult,
                       std::function<void(QMRenderer::StreamImage*)> exportInteractive, bool quiet) override;
    void beginLayerOutput(IORecord* record, int* width, int* height, int outputType, bool invertAlpha) override;
    bool renderLayer(int placedIndex, IORecord* record) override;
    void endLayerOutput() override;
    RenderResult renderPanorama(QMRenderer::StreamImage** out, bool useSettingsFill);
    RenderResult blendRender(QMRenderer::StreamImage** out, double outputScale, PanoExtent renderExtent,
                             bool useSettingsFill);
    // A task of a banded render blends band `renderBand` of `renderBands` (QMRenderer::bandRows
    // of the output's rows) and the rows that reach it; the result's other rows are not the
    // render's. 0: the whole canvas.
    int renderBand = 0;
    int renderBands = 0;
    // Takes `image`, the canvas as the tasks of a banded render made it band by band, as the
    // result a render of the current canvas makes: the document's state, extent and resolution
    // then are what they are after createResultImage.
    bool adoptResultImage(std::unique_ptr<QMRenderer::StreamImage> image);
    // The seam masks of a render on a canvas of width x height output pixels, cut at the seams'
    // working size (workWidth x workHeight), one per group after the first.
    using SeamMasksHook = std::function<bool(int width, int height, int workWidth, int workHeight,
                                             std::vector<QMRenderer::BlendMask>& masks)>;
    // Seams decided before the render (a banded render's plan): when set, the render asks it for
    // the masks in place of cutting them, and cuts them itself when it gives none. Left out where
    // the stack vote or the quality report reads the seams' layers too.
    SeamMasksHook takeSeams;
    // Cuts the seams of the current canvas as the render would and hands them to `keep`, without
    // blending anything. False when the panorama blends without seams or they were not kept.
    bool cutSeams(const SeamMasksHook& keep);
    // The frame of the output and its size at `scale`: a set whose placed images are all shots
    // of one exposure series is one view and keeps that view's own frame (rectilinear, the
    // first shot's orientation, field of view and size: an angular projection would curve its
    // borders and the automatic crop cut them away); anything else is the settings' angular
    // projection over `renderExtent` (which the cylindrical projection's tilt limits may
    // narrow). False when that gives no size.
    bool outputFrame(QMRenderer::ProjectedExtent& frame, int* width, int* height, PanoExtent& renderExtent,
                     double scale);
    // The first placed shot when every placed image is a shot of one exposure series of a
    // rectilinear lens, else null.
    const ImageEntry* singleViewShot();
    void prepareRenderSource(int placedIndex);
    // 2 pi x the first placed image's focal length in pixels (working size); 10 when none.
    double fullCircleWidth() const;
    ImageEntry* nextPlacedImage(int placedIndex) const;
    ImageEntry* previousPlacedImage(int placedIndex) const;
    // The row source of the layer writer: the layer image's row converted to the output type.
    static void* layerRowSource(QMRenderer::StreamImage* layer, int row, int worker);

    // ---- Smaller operations ----
    void setAlignmentQuality(int quality);
    // Clears the orientation-optimisation flags of the first placed image (in list order) and
    // sets them on every other image.
    void chooseAnchorImage();
    void releaseImagePixels(int index);
    // False when the pixels could not be read back from the cache file.
    bool reloadImagePixels(int index);
    // Reloads every working image without pixels; false when any failed (each failure is
    // reported once).
    bool reloadAllSourcePixels();
    // Names the images (by index) whose pixels could not be read back, in one message; true
    // when there are none.
    bool reportUnreloadedImages(const std::vector<int>& indices);
    // Reads the working pixels of an entry that has none back from its cache file (true when
    // it has them, or they came back).
    bool reloadPixelsOf(ImageEntry* entry);
    bool outputPixelSize(int* width, int* height, PanoExtent& outputExtent, double scale,
                         ProjectionKind projection) const;
    // Whether two placed images (by placed index) overlap once their footprints are widened by
    // the blend plan's margin (first fit: an eighth of the first image's diagonal angle, else a
    // thirty-second), for the blend plans of the render and the preview; reads the images'
    // parameters as they are now.
    QMRenderer::OverlapTest placedOverlapTest(bool firstFit = false) const;
    // The exposure series of the placed images, for the blend plans of the render and the
    // preview: each placed image's series and position in it, and each series as placed
    // positions (members that are not placed are left out; a series none of whose members is
    // placed gives no list).
    struct PlacedBrackets
    {
        std::vector<QMRenderer::BlendPlanImage> images;
        std::vector<std::vector<int>> series;
    };
    PlacedBrackets placedBrackets();

    // ---- Alignment pipeline ----
    // The whole road from loaded images to aligned and exposure-matched images; an AlignResult.
    int align(bool checkResult, bool removeOutliers, bool refine, bool incremental);
    // 0 optimise in one step, 1 in two steps with pair refinement, 2 align anew. An AlignResult.
    int reoptimize(int type);
    // parkWorkingPixels: once the sky test has read them (the analysis tests each image it
    // analyses at once), the working pixels of every image with a cache file are released until
    // the alignment ends or its exposure stage reloads them.
    int analyseImages(bool parkWorkingPixels = false);
    int matchImages(bool parkWorkingPixels = false);
    // The partners matchImages matches each image against: its neighbours when a grid holds
    // every image, else none (every image against every other).
    std::vector<std::vector<int>> gridPartners() const;
    // analyseImages and matchImages in one pass over a grid's rows, for an alignment that keeps
    // no keypoints after matching (a batch render without refinement): each image is matched
    // once its neighbours are analysed, and its keypoints go once every pair that reads them is
    // made, so that only a band of rows holds keypoints at a time. The pairs are those of the
    // two steps, to the bit. False (nothing done) where the pairs come from no grid's partners.
    bool analyseAndMatchInGridOrder();
    // Tests compare the pass over the rows with the two steps it stands for.
    bool matchInGridOrder = true;
    int optimize(bool checkResult, bool removeOutliers, bool incremental);
    void optimizeStepwise(bool removeOutliers);
    void collectPlacedImages(bool resetParameters);
    double focalBounds(std::vector<FocalBounds>& list, bool keepCurrent);
    // The start focal length, in mm on a sensorW x sensorH film, from the first image's EXIF data
    // (see cameraFocalFromExif; default35 when they give none); the log says where it came from.
    double exifStartFocal(double default35, double sensorW, double sensorH);
    std::string startFocalExplanation; // what the log said last
    double startFocalOverride = 0.0;    // pixels of the first image; 0: the camera's start
    bool startFocalMeasured = false;    // the camera's start came from its EXIF or a database, not a guess
    double lastStartFocalPixels = 0.0;  // where the last optimize started
    double startFocalPrecision = 0.0;   // relative, how closely the camera measured it
    // The next optimize keeps the field of view the camera measured, within the precision it was
    // measured to; the lens terms of fitLensTerms move beside it.
    bool holdStartFocal = false;
    std::uint8_t fitLensTerms = QMRegistration::lensTermsAll;
    // Gives every image the lens model lensfun knows for the first image's camera and lens as the
    // fit's start (distortion when the lens is fitted, vignetting when the exposure stage
    // estimates it); the log says which lens was found, or that none was.
    void startFromKnownLens();
    std::string lensStartExplanation; // what the log said last
    bool vignettingFromLens = false;  // the images' vignetting is the known lens's, a start
    bool lensFromCalibration = false; // the images' distortion is a calibration's (lensfun, a script)
    // A set shot to calibrate its lens: a known lens is where the fit starts, never what it holds,
    // so what the set measures is what is written out.
    bool calibratingLens = false;
    // A calibration's vignetting of light, as lensfun files it (the program's c0, c1, c2 order):
    // measured by the exposure stage of a calibration on the samples decoded as the sRGB files
    // they are, where the program's own vignetting is of its response curve's values.
    bool lightVignettingMeasured = false;
    std::array<double, 3> lightVignetting{};
    // The last alignment found the images' field of view far from the EXIF's and took the EXIF as
    // wrong: its focal length names no lens the set measured.
    bool exifFocalDisproved = false;
    // The lens terms the last optimize moved (LensGroup::lensTerms), for what a calibration may trust.
    std::uint8_t lensTermsOfLastFit = 0;
    // The last optimize was a calibration's (calibratingLens): what it fitted is what a lens
    // profile of the set writes, whichever road (the batch or the window) aligned it.
    bool lastFitCalibratedLens = false;

    // Places the images of the largest group by their control points: the feature registration,
    // then (refine) the fisheye overlaps and the refined points.
    void fitPlacedImages(bool checkResult, bool removeOutliers, bool refine, bool incremental);
    // What makes a fit sound: the field of view within [fitBandLow, fitBandHigh] times its start
    // and, when the camera's field was measured (measuredHfov > 0), within [measuredBandLow,
    // 1 / measuredBandLow] times that, the images' mean roll from the panorama's vertical within
    // fitMaxRoll degrees, the control points' RMS within fitMaxRms pixels, and no pair whose
    // overlap's upper and lower halves ask for turns more than fitMaxLayerGap degrees apart.
    static constexpr std::size_t maxRetriedImages = 100;
    static constexpr double fitBandLow = 0.5, fitBandHigh = 2.0, fitMaxRoll = 10.0, fitMaxRms = 4.0;
    // Sound rows, hand-held with a wall at 1.5 m below the horizon included, keep their halves
    // within 0.25 degrees; a kerb at 3 m across a third of the frames, the camera moving a few
    // cm, puts them 4 degrees apart: a rotation cannot hold two depths, and the rolls the fit
    // bends to hold both tilt the horizon and turn the row by degrees.
    static constexpr double fitMaxLayerGap = 1.0;
    // A layer of depth is what one rotation holds within this many pixels (the keypoints' noise
    // with some room), and a pair's layer counts only with at least minLayerPoints points and
    // minLayerShare of the pair's (less is a band that happens to agree, not a layer).
    static constexpr double layerTolerancePixels = 1.5, minLayerShare = 0.4;
    static constexpr int minLayerPoints = 8;
    // Of a pair's two largest layers, through a fitted lens, the one with at most
    // tighterLayerRatio of the other's scatter is taken for the far one.
    static constexpr double tighterLayerRatio = 0.6;
    // Points left beside a clear layer that tell on which side of it the near things lie.
    static constexpr int minSidePoints = 4;
    // Pairs whose points agree with one rotation each, at this share or above, show one layer of
    // depth seen from one place with the right field of view. A free field under which one
    // rotation a pair holds minFreedShare or more, and leaves out at most disprovingLeftRatio of
    // the share the held field leaves out, shows the held one wrong: parallax leaves as much out
    // at every field.
    static constexpr double coherentShare = 0.9, minFreedShare = 0.75, disprovingLeftRatio = 0.5;
    static constexpr double measuredBandLow = 0.75;
    // A held field of view whose control points lie further off than this cannot close the
    // panorama; a free fit that ends at a quarter of that RMS or less disproves the camera.
    static constexpr double heldCannotCloseRms = 3.0, disprovingRmsRatio = 0.25;
    // A free field of view replaces a held one only when its RMS is below this share of the held
    // fit's and lower by more than the keypoints' noise allows.
    static constexpr double freedRmsRatio = 0.8, freedRmsMargin = 0.05;
    struct FitVerdict
    {
        bool sound = false;
        double startHfov = 0.0, hfov = 0.0, roll = 0.0, rms = 0.0;
        // The widest gap between the turns a pair's overlap halves ask for, the pair's images,
        // and whether it passes fitMaxLayerGap: a warning, never what makes a fit unsound.
        double layerGap = 0.0;
        std::string layerPair;
        std::vector<std::string> layerPairs; // every pair past fitMaxLayerGap, with its gap
        bool layersDisagree = false;
        std::string reason; // empty when sound
    };
    FitVerdict judgeFit(double measuredHfov = 0.0);
    // The fit made with the camera's field of view held (or, for a guess, free) weighed against
    // a free one where the set's geometry determines the field (the panorama closes the turn, or
    // rows cross), and against the free fits from other starts where the held one cannot close;
    // false, with the message set, when no fit is sound.
    bool settleFieldOfView(const std::vector<std::unique_ptr<ImagePair>>& matched, bool checkResult,
                           bool removeOutliers, bool refine);
    // Pairs of the matching whose two frames, as the fit placed them, share no field: matches of a
    // texture that repeats (a facade, a fence, a wall's pattern) between frames that never
    // overlapped, or a true pair the fit broke to hold such a one on the loop the two close. Of
    // that loop's pairs the one spanning most of the shooting order is taken for the false one (a
    // row is shot in order, and its first and last frame meet only where it closes the turn, which
    // leaves no such loop); it goes from `matched` and the images are fitted again, the held field
    // as it was, until every matched pair's frames can share a ray. The log names each. Returns how
    // many went.
    int dropPairsThatShareNoField(std::vector<std::unique_ptr<ImagePair>>& matched, bool checkResult,
                                  bool removeOutliers, bool refine);
    // Whether the frames of two placed images can hold a ray in common: the angle between their
    // axes is within the sum of the angles from each axis to its own farthest corner.
    bool framesShareField(int a, int b) const;
    // Whether the placed images determine the field of view: they stand in more than one row
    // (which tells the lens's higher terms too), or they close the full turn.
    bool rowsCross() const;
    bool turnCloses() const;
    // The largest disagreement, in degrees, between the turns the upper and the lower half of a
    // placed pair's overlap ask for, each fitted alone from its points' rays (0 when no pair has
    // 8 points in both halves): near and far things seen from a moving camera; worstPair gets
    // that pair's images, counted from 1.
    double layerDisagreement(std::string* worstPair = nullptr, std::vector<std::string>* over = nullptr);
    // The pair's control points as rays of its two images through their lenses and fields as
    // they stand; rowsA, when given, gets each point's row in image A (the same order). bareLens:
    // through no distortion at all, each match's tolerance widened with its radius.
    std::vector<RayMatch> rayMatchesOf(const ImagePair& pair, std::vector<double>* rowsA = nullptr,
                                       bool bareLens = false) const;
    // Of every pair the points one rotation holds within the matches' noise, with the fields and
    // lenses as they stand: a camera that only turned makes them all agree with one, a wrong
    // field of view spoils that at every depth, and a camera that moved sees near things shifted
    // by their distance, so that only one layer (the far one, as a rule the larger and the
    // tighter) agrees with one turn. Pairs where no rotation holds minLayerPoints keep every point.
    struct LayerSplit
    {
        std::vector<std::unique_ptr<ImagePair>> pairs; // each with the points one rotation holds
        int held = 0, total = 0;                       // points held, points looked at
        int removed = 0;                               // of the pairs whose layer was kept
        bool sidesDisagree = false;                    // pairs put their far layer on either side
        double share() const { return total ? double(held) / total : 1.0; }
        int left() const { return total - held; }
    };
    // bareLens: with the lens left out and a tolerance that grows towards the corners, where a
    // lens the held fit bent to hold both layers would make the far one hold too few.
    // layersAgree: a pair whose two largest layers are alike in size keeps the one on the side
    // of its near one where the pairs whose far layer stands out by its size have theirs.
    LayerSplit coherentLayers(const std::vector<std::unique_ptr<ImagePair>>& pairs, bool bareLens = false,
                              bool layersAgree = false) const;
    // When the oriented fit is not sound (or everyStart), fits again from the matched pairs (as
    // matching left them) with other start fields of view and keeps the sound fit of the least
    // RMS, judged against measuredHfov when that is above 0; false, with the message set, when
    // none is sound.
    bool keepSoundFit(const std::vector<std::unique_ptr<ImagePair>>& matched, bool checkResult, bool removeOutliers,
                      bool refine, double measuredHfov, bool everyStart);
    // Where the pairs' points do not agree with one rotation each (near and far things seen from
    // a camera that moved), fits again on each pair's far layer (source then points at farLayer's
    // pairs) and keeps that where it is sound; sets nearFarNote and returns true. Never refuses.
    bool settleLayers(const std::vector<std::unique_ptr<ImagePair>>& matched, LayerSplit& farLayer,
                      const std::vector<std::unique_ptr<ImagePair>>*& source,
                      const std::function<void(bool, std::uint8_t)>& fitAgain, std::uint8_t lensTerms);
    // A fit as it stands (angles, pairs, placed images, focal length) and its RMS, to go back to.
    struct FitSnapshot
    {
        std::vector<ImageParams> params;
        std::vector<std::unique_ptr<ImagePair>> pairs;
        std::vector<ImageEntry*> placed;
        double focalLength = 0.0;
        double rms = 0.0;
    };
    FitSnapshot snapshotFit() const;
    void restoreFit(FitSnapshot& kept); // takes the snapshot's pairs
    // The pairs again as matching left them, for a fit from scratch.
    void restartFromMatched(const std::vector<std::unique_ptr<ImagePair>>& matched);
    void normalizeOrientations();
    ControlPointSet* largestComponent();
    void resetSingleBracket();
    // Exposure brackets: images whose matches show one view are joined into series in the
    // bracket record (the series count stays 0 when there are none).
    void recogniseBrackets();
    // Whether every placed image (two or more) belongs to the one series of the record.
    bool placedImagesAreOneBracket();
    // Every matched pair shows one view, moved by a few per cent at most (a stack shot by hand or
    // an exposure series): set by recogniseBrackets. Such a set has no field of view to fit and
    // no row to level: it keeps the start's field and the first frame's orientation.
    bool oneViewOnly = false;
    // Set by an alignment whose field of view is a guess that the images could not measure (no
    // EXIF focal length with a sensor size, a single row or pair): what the user should be told,
    // and the guessed field (degrees across the first image; 0 when the field is no guess).
    std::string guessedFieldNote;
    double guessedFieldDeg = 0.0;
    // Set by an alignment in which a pair's matches agreed only on a small part of their overlap
    // beside another consensus, or alone on under a tenth of it (ImagePair::Consensus::unclear):
    // a figure that moved between the shots may have placed the pair, and the user should look.
    std::string unclearPairsNote;
    void noteDoubtfulPairs();
    // Set by an alignment with a focal length given (-f) under which the pairs' points do not
    // agree with one rotation each: what the user should be told.
    std::string givenFieldNote;
    void warnOfGivenField();
    // Set by an alignment whose pairs show near and far things asking for different turns: which
    // pairs, what was done and what the user may do (a warning; the panorama is made).
    std::string nearFarNote;
    // Places the shots of a one-view bracket straight ahead with the bounds' focal length.
    void placeOneBracket(const FocalBounds& bounds);
    // With brackets found and no HDR mode set: the program's HDR strategy, or the host's answer
    // when the strategy is to ask, becomes the HDR mode.
    void answerHdrQuestion();
    // Whether the placed frames turn about their own horizontal axis from shot to shot, in a row
    // too long, or stored too plainly upright, to be a vertical panorama: the tag that turned
    // them a quarter was stale. Set by orientAfterAlignment.
    bool orientationTagContradicted() const;
    bool exifOrientationContradicted = false;
    bool hasExifOrientation() const;
    void detectHessianKeypoints(QMMatching::KeypointList& list, PanoImage& image, double scale,
                                const QMMatching::ImageRegion& region, const ImageParams& params,
                                const ImageMask* mask);
    void detectCornerKeypoints(QMMatching::KeypointList& list, PanoImage& image, double scale);
    // Places the images matching left out: by metadata when asked, else from the grid.
    void placeRemainingImages();
    // With nothing matched at all: a grid that holds every image places them all from its own
    // steps (a rig of sky and sea has nothing else to go by). False when there is no such grid.
    bool placeAllFromGrid();

    // ---- Control-point refinement and area-based pairs ----
    bool refinePair(ImagePair& pair, const QMMatching::ImageRegion* regionA, const QMMatching::ImageRegion* regionB,
                    const Progress& progress, double radiusFactor);
    void refinePairs(bool withProgress, const std::vector<ImagePair*>& pairs, std::uint8_t* results);
    void rematchPair(ImagePair& pair, const Progress& progress);
    int addOverlapPairs(std::vector<ImagePair*>& pairs, const Progress& progress);

    // ---- Exposure stage ----
    // False when the working pixels of an image parked in its cache file could not be read
    // back for its reduced copy (reported); the stage then stays as it was.
    bool matchExposure(bool estimateVignetting);

    // Levels, turns upright (keepUpright) and centres the placed images as the alignment does
    // when it finishes; also the horizon tool's automatic levelling.
    void orientPlacedImages(bool keepUpright);

    // ---- Members ----
    // The overlaps and seams the last render measured (QualityReport.h); null before one, and
    // dropped when the images are aligned again.
    std::shared_ptr<QualityReport> renderQuality;
    // The seam masks' bytes (one byte a pixel of the seams' canvas, one mask a group after the
    // first) from which a render keeps them in their swap files until the blend reads each. A
    // canvas of 147 MP (ten thousand views of 256 x 192) has masks of 9 MB, some 140 MB for its
    // groups, which waited beside the blend's levels (115 MB of the blend's peak).
    std::int64_t parkedMaskBytes = std::int64_t(64) << 20;
    AlignmentPresets* presets = nullptr;
    MatchGraph matchGraph;
    BracketRecord bracketRecord;
    std::unique_ptr<QMRenderer::PreviewStep> previewStep;
    std::unique_ptr<QMRenderer::PreviewBlendJob> previewJob;
    QMRenderer::BlendPlan blendPlan;
    bool presetsChanged = false;
    std::atomic<bool> busy{false};
    PipelineProgress progressRange;
    int overviewLayout[3] = {4, 100, 100};
    std::vector<ImageEntry*> placedImages;
    PanoExtent extent{0.0, 360.0, -90.0, 90.0};       // the output extent the crop and the user set
    PanoExtent resultExtent{0.0, 360.0, -90.0, 90.0}; // the extent the result image was rendered with
    // The extent the last automatic crop gave (none yet: not a number). While the output extent
    // is this one, the pixels the crop left uncovered lie outside the panorama.
    PanoExtent autoCropExtent{std::nan(""), std::nan(""), std::nan(""), std::nan("")};
    std::vector<ImageEntry*>* imageSet = &placedImages;
    double analysisScale = 1.0; // the smallest of the images' analysis scales
    bool applyExifOrientation = false;
    bool sphericalPreview = true;
    bool savedSphericalPreview = true;

    // The last alignment's outcome: an AlignResult and, for failures, the message the user sees
    // (naming the images concerned).
    int alignmentResult = alignOk;
    std::string alignmentMessage;
    // What the last render's refinement of the overlaps did (settings->refineOverlaps).
    OverlapRefinementResult lastOverlapRefinement;
    // What the last render's vote over repeated frames left out (settings->removePassersBy;
    // all zero when it did not vote).
    QMRenderer::StackConsensusStats lastStackVote;
    // Images (list indices) the last alignment could not connect to the others.
    std::vector<int> unconnectedImages;
    // The pairs stand as matching left them though the stage is past matching (leaveOutImages).
    bool pairsMatchedByAlignment = false;
    // Images (list indices) the last alignment matched to nothing but placed from their
    // neighbours in the grid.
    std::vector<int> gridPlacedImages;
    // The images' file names (else "Bild n"), comma-separated, as the alignment's messages name them.
    std::string imageNames(const std::vector<int>& indices) const;
    // Takes the images (list indices) out of the panorama with their pairs, keeping the pairs of the
    // others, so that the next align() fits what matching found among the rest (as a fresh
    // alignment, not as the user's points). False, and nothing changed, when fewer than two would
    // be left or an index is not in the list.
    bool leaveOutImages(const std::vector<int>& indices);
    // The files leaveOutImages took out, in list order.
    std::vector<std::u16string> leftOutImages;

protected:
    // One view's frame (singleViewShot) is no panorama.
    bool rendersPanorama() override { return singleViewShot() == nullptr; }
    PanoExtent resultImageExtent() const override { return resultExtent; }

private:
    // analyseImages over runs of `run` images in order (0: all at once), calling afterRun with the
    // number analysed after each run.
    int analyseImagesInRuns(bool parkWorkingPixels, int run, const std::function<void(int analysed)>& afterRun);
    std::uint64_t serial = 0; // names the temporary caches
    // The pixel type blendRender asks its blender to convert the result into as it finishes it
    // (0: none); createResultImage sets it for resultForEightBitFile while it renders.
    int resultRowsType = 0;
    void reportProgress(double x) const;
    // The state a render sets before it blends, and the state a result it made gives the document.
    void beginResultState();
    SeamMasksHook keepSeams; // of cutSeams, while it runs
    void endResultState();
    void recordOutputParameters();
    // The longest side the keypoint analysis works at under the current presets.
    int analysisWorkingSize() const;
    // Keeps the entry's analysis copy from its freshly loaded pixels (none when memory is short),
    // or the one the load reduced from the decoded rows when `reduced` is given.
    void keepAnalysisCopy(ImageEntry& entry, std::unique_ptr<PanoImage> reduced);
    // What the loads of one loadImages call may reduce as they decode; null outside such a call.
    std::unique_ptr<LoadReductionPlan> loadPlan;
    std::unique_ptr<LoadReductionPlan> makeLoadPlan(const std::vector<std::u16string>& paths,
                                                    bool applyOrientation);
    // The sides of the working copy and of the analysis copy of a loaded image of width x height.
    std::array<int, 4> loadSidesOf(int width, int height) const;
    bool reloadWorkingImages();
    // Whether the analysis or the matching parked working pixels that nothing has reloaded
    // since; reloadParkedPixels reloads them (false when one could not be read back, which
    // reloadAllSourcePixels reports). The exposure stage clears it: it reads the parked views
    // back one at a time itself, and they stay parked for the render.
    bool workingPixelsParked = false;
    bool reloadParkedPixels();
    void dropResult(bool keepTone);
    // Drops the result and the tone curves, reloads the working images, sets the stage; false
    // when a reload failed.
    bool lowerStageTo(int stage);
    void orientAfterAlignment();
    int finishAlignment(int result);
};

// Prepares the overlap samples of the images' working copies (reduced to the presets' exposure
// size, 8 bits) and sets every image's photometric correction from the equalisation; the copies
// stay in the entries' thumbnail slots, and `savedThumbnails` receives the thumbnails they
// replaced, in image order. A working image whose pixels are parked in its cache file is read
// back for its copy alone and parked again; false (reported, nothing set) when one could not be.
bool equalizeImageExposures(PanoramaMultiRow& panorama, std::vector<std::unique_ptr<PanoImage>>& savedThumbnails,
                            const std::vector<ImageEntry*>& images, bool estimateVignetting, bool vignettingFixed,
                            bool whiteBalance);
// The image the exposure equalisation holds fixed: with two or more exposure values (-1000 where
// the metadata give none), the first image whose value is nearest their mean; otherwise the
// brightness candidate (the image whose mean luminance is nearest mid grey).
int exposureReferenceImage(const std::vector<double>& exposureValues, int brightnessCandidate);
// The automatic black point, white point and gain from the luminance of the corrected reduced
// copies in the thumbnail slots; returns the gain.
double estimateAutoLevelsMultiRow(PanoramaSettings& settings, const std::vector<ImageEntry*>& images,
                                  const double weights[5]);

// Stops a multi-row panorama's background preview and waits for it to end: before what it reads
// (the settings, the post-processor, the images) changes under it. Nothing for null, for other
// panoramas or when none runs; the next redraw starts it again.
void stopPreviewJob(PanoramaBase* panorama);

} // namespace norv
