#pragma once

// Where a panorama is good and where it is weak, in figures a user can act on before printing:
// how well each linked pair's control points fit, how alike two overlapping images look once
// warped and exposure-matched, and how each seam of the adaptive blend went (its routing cost and
// how much of its band shows two different things). docs/METHODS.md gives the definitions.

#include "engine/blend/BlendMask.h"
#include "engine/blend/BlendPlan.h"
#include "engine/blend/BlendTypes.h"
#include "engine/parallel/ThreadPool.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace norv {

struct ControlPointSet;
class PanoramaMultiRow;
class WorkingPixelHolds;

// One linked pair (image indices of the project's list): its control points' count, RMS and
// largest residual in pixels of the source images under the parameters as they are.
struct PairQuality
{
    int imageA = 0;
    int imageB = 0;
    int points = 0;
    double rms = 0.0;
    double largest = 0.0;
};

// Two placed images that overlap: the structural similarity and the PSNR (dB, on display-encoded
// luminance) of their warped, exposure-matched renders over the pixels both cover.
struct OverlapQuality
{
    int imageA = 0;
    int imageB = 0;
    std::int64_t pixels = 0; // of the reduced canvas
    double ssim = 0.0;
    double psnr = 0.0;
};

// One seam of the adaptive blend: the group cut from what was blended before it (its images), the
// mean routing cost along the seam (0 agreeing detail .. 1 no seam wanted here; not a number when
// the seam had no cost image), and the ghost share of its band.
struct SeamQuality
{
    int seam = 0; // 1 for the first group after the base one
    std::vector<int> images;
    std::int64_t length = 0; // seam pixels at the seam's working size
    double cost = std::numeric_limits<double>::quiet_NaN();
    std::int64_t bandPixels = 0; // of the reduced canvas
    double ghostShare = 0.0;
    double threshold = 0.0; // the log-luminance departure counted as disagreement
};

// Something the eye sees in the panorama and the user can mend: where it is (a box in pixels of
// the output panorama, and for a doubled object each copy's own), what it is and what to do.
struct QualityFinding
{
    enum class Kind
    {
        doubledObject,  // one object that moved between two shots, shown from both
        ghostObject,    // an object of one shot shown half-transparent over the other's scene
        cutObject,      // an object cut by a seam or by the edge of the shot it stands in
        lineStep,       // the images disagree on where things are: lines step at the seam
        brightnessSeam, // one side of a seam brighter than the other
    };
    enum class Remedy
    {
        mask,            // a mask on one shot decides which copy stays, or keeps the object whole
        removePassersBy, // shots of one view: the vote leaves out what a minority shows
        refineOverlaps,  // the camera moved: each image moved a little within its overlaps
        anotherShot,     // nothing in these shots mends it
    };
    struct Box
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // panorama pixels, x1 and y1 past the last
    };
    Kind kind = Kind::doubledObject;
    Remedy remedy = Remedy::mask;
    std::vector<int> images; // of the project's list
    Box box;                 // all of it
    std::vector<Box> places; // a doubled object's copies
    std::int64_t pixels = 0; // of the reduced canvas
};

// A part of an overlap that one side shows whole and the other not at all: an object that moved
// shown once, or its place shown empty. Two such parts of other overlaps (or of one overlap that
// shows what several images hold) may be one object shown twice.
struct ShownPart
{
    std::vector<std::pair<int, int>> pixels; // canvas pixels
    QualityFinding::Box box;                 // canvas pixels
    double cx = 0.0, cy = 0.0;
    std::vector<int> images; // the project's images the overlap shows there
};

struct QualityReport
{
    // A pair is weak above this largest residual (pixels) or below this overlap similarity.
    static constexpr double residualLimit = 5.0;
    static constexpr double similarityLimit = 0.80;

    std::vector<PairQuality> pairs;
    std::vector<OverlapQuality> overlaps;
    std::vector<SeamQuality> seams;
    std::vector<QualityFinding> findings;
    bool seamsMeasured = false; // the render cut seams and they were read
    int canvasWidth = 0;        // the reduced canvas the overlaps and seam bands were measured on
    int canvasHeight = 0;
    int outputWidth = 0; // the panorama the findings' boxes are in
    int outputHeight = 0;
    // What the panorama shows, grey and display-encoded, over the reduced canvas (empty when not
    // measured): the ground the findings are marked on.
    std::vector<std::uint8_t> preview;
    double seconds = 0.0;     // spent measuring, beside the stitch or in its way
    double waitSeconds = 0.0; // of those, the stitch's own: what it handed over and waited for

    struct WeakPair
    {
        int imageA = 0;
        int imageB = 0;
        double largest = std::numeric_limits<double>::quiet_NaN(); // set when above the limit
        double ssim = std::numeric_limits<double>::quiet_NaN();    // set when below the limit
    };
    // The pairs over either limit, linked pairs first, each pair once.
    std::vector<WeakPair> weakPairs() const;
    // 1 for a panorama with no finding, less for each: objects doubled, cut or half-transparent
    // weigh a whole, steps and brightness seams a half.
    double score() const;
    // The linked pairs whose largest residual is over the limit as steps in a line, at their
    // overlaps (overlapPlaces).
    void addLineSteps();

    struct OverlapPlace
    {
        int imageA = 0, imageB = 0;
        QualityFinding::Box box; // panorama pixels
        // Where the panorama shows one image beside the other and the two disagree: the largest
        // connected part of that, in panorama pixels; empty (x1 <= x0) when the seam between
        // them shows no disagreement or the panorama never shows them side by side.
        QualityFinding::Box step{0, 0, 0, 0};
        std::int64_t stepPixels = 0; // of the reduced canvas
    };
    std::vector<OverlapPlace> overlapPlaces;

    // Remedies that are not what the render already did: a step its refinement left wants a
    // mask, an object its vote left wants more frames.
    void adviseBeyond(bool refined, bool voted);
};

// The one verdict on a panorama, shared by the batch's report, the layout overview's banner and
// the panorama's properties: the worst of the largest component's mean deviation (percent, rated
// as the banner always rated it), the share of linked or overlapping pairs that are weak (the
// properties' "(schwach)"), and what the eye finds in the render (the findings' weight).
struct QualityVerdict
{
    enum class Grade
    {
        veryGood,   // "Sehr gut"
        good,       // "Gut"
        fairlyGood, // "Relativ gut"
        notGood,    // "Nicht gut"
        bad,        // "Schlecht"
    };
    Grade grade = Grade::veryGood;
    bool rated = false;       // a component with control points, or pairs and overlaps measured
    double deviation = 0.0;   // the largest component's mean deviation, percent; 0 without one
    bool hasComponent = false;
    int pairs = 0;            // the pairs the properties list: linked, overlapping or both
    int weakPairs = 0;
    double findingsWeight = 0.0;

    // A mean deviation's grade: "Sehr gut" below 0.4, "Gut" below 0.8, "Relativ gut" below 1.5,
    // "Nicht gut" below 2, else "Schlecht".
    static Grade ofDeviation(double percent);
    // The grade's machine name in the report: very_good, good, fairly_good, not_good, bad.
    static const char* name(Grade grade);
};

// The component of most pairs: the one the banner and the verdict rate.
const ControlPointSet* mostPairedComponent(const PanoramaMultiRow& panorama);

QualityVerdict qualityVerdict(const PanoramaMultiRow& panorama, const QualityReport& report);
// The same for the panorama as it stands (its last render's measures, its pairs now).
QualityVerdict qualityVerdict(const PanoramaMultiRow& panorama);

// The residuals of every linked pair whose two images are placed.
std::vector<PairQuality> measureControlPoints(const PanoramaMultiRow& panorama);

// The placed images rendered one by one, warped and exposure-matched, onto a reduced copy of the
// output canvas (at most maxPixels), kept as luminance over each image's footprint. Reads the
// seams of the adaptive blend as they are cut (seamCut), the same canvas scaled to the seams'
// working size.
class QualityCanvas
{
public:
    static constexpr std::int64_t maxPixels = 256 * 1024;

    // The canvas of `frame` at width x height output pixels; false when nothing was rendered.
    bool render(PanoramaMultiRow& panorama, const QMRenderer::ProjectedExtent& frame, int width, int height);
    // The same once the placed images' masks are on their working images' alpha
    // (maskWorkingAlpha): it only reads the working images, so it may run beside others that read
    // them too.
    bool draw(PanoramaMultiRow& panorama, const QMRenderer::ProjectedExtent& frame, int width, int height);
    std::vector<OverlapQuality> overlaps() const;
    // What the seams left showing (or, without seams, every overlap's images mixed): the
    // objects doubled, half-transparent or cut, in canvas pixels until toOutput.
    std::vector<QualityFinding> findings() const;
    // The grey picture of what the panorama shows (QualityReport::preview).
    std::vector<std::uint8_t> preview() const;
    // Each overlapping pair of images with its box, in panorama pixels.
    std::vector<QualityReport::OverlapPlace> overlapPlaces() const;
    // A box in canvas pixels in pixels of the output the canvas reduces.
    QualityFinding::Box toOutput(const QualityFinding::Box& box) const;

    // The groups of the blend plan whose seams follow (placed indices; their first lists).
    void beginSeams(const std::vector<QMRenderer::BlendGroup>& groups);
    // A seam was cut: mask 255 where the blend keeps what came before, 0 for group `group`.
    void seamCut(int group, QMRenderer::StreamImage& mask, QMRenderer::StreamImage* cost,
                 const QMRenderer::OverlapRect& rect);

    // seamCut in its two steps: what is read of the seam's images at their working size (reading
    // nothing of the canvas that a seam's measuring changes; none when the seams were not begun or
    // the group is not one of them), then its measuring on the canvas, in the seams' order.
    struct CutSeam
    {
        SeamQuality seam;                   // its group, images, length and cost
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the group's box on the canvas; empty when none
        std::vector<std::uint8_t> side;     // over the box: 1 where the seam gives the group the pixel
    };
    std::optional<CutSeam> readSeam(int group, QMRenderer::StreamImage& mask, QMRenderer::StreamImage* cost,
                                    const QMRenderer::OverlapRect& rect) const;
    void measureSeam(CutSeam cut);

    std::vector<SeamQuality> seams;
    int width = 0;
    int height = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    // Where the measuring's loops run (null: poolMain).
    ThreadPool* pool = nullptr;
    // When set, draw takes each image's working pixels from here just for its own render
    // instead of reading them where they lie.
    WorkingPixelHolds* holds = nullptr;

private:
    ThreadPool& loops() const;

    struct Layer
    {
        int image = -1; // in the project's list
        int x0 = 0, y0 = 0, w = 0, h = 0;
        std::vector<float> luminance; // not a number where the image has no pixel
        std::vector<float> display;   // the same display-encoded, as the similarity reads it
        float at(int x, int y) const;
    };
    std::vector<Layer> layers; // by placed index
    std::vector<std::vector<int>> groupImages;
    std::vector<QualityFinding> seamFindings; // canvas pixels
    std::vector<ShownPart> seamShown;         // what the seams show whole from one side
    bool anySeamMeasured = false;
    // The objects shown twice across overlaps (findDoubledAcross) from `parts`, with `shows` the
    // placed image each canvas pixel shows.
    std::vector<QualityFinding> doubledAcross(const std::vector<ShownPart>& parts, const std::vector<int>& shows) const;
    // Remedies for what the objects of `list` need: a stack of three or more shots of the view
    // has the vote, others a mask.
    void advise(std::vector<QualityFinding>& list) const;
    int layerOf(int image) const;
    // Where the panorama shows layers i and j side by side (`shows`, placed indices by canvas
    // pixel) and they disagree, within their overlap's box: the largest connected part of it, in
    // canvas pixels (its pixels counted); an empty box when there is none.
    QualityFinding::Box stepBetween(int i, int j, const QualityFinding::Box& box, const std::vector<int>& shows,
                                    std::int64_t* pixels) const;
    // Without seams: the layer whose image weighs most at each canvas pixel, -1 none; with
    // `nearCut`, 1 where another weighs nearly as much.
    std::vector<int> plainOwners(std::vector<std::uint8_t>* nearCut = nullptr) const;
    std::vector<int> owner; // the placed image the seams so far show, -1 none
    bool seamsBegun = false;
    struct SeamScratch
    {
        std::vector<int> shown, distance;
        std::vector<std::uint8_t> groupSide;
        std::vector<float> single, rowSum, rowCount, averaged, ratios;
    } scratch;
};

// A render's overlaps and seams measured beside it: the canvas, then each seam as it is cut, one
// after the other on a thread of their own whose loops run there, off the pool the render's
// stages share, so the render waits only for what is left once its seams are cut. A render with
// nothing to do beside them (no seams, no stack vote) has them measured in turn, on the pool.
class RenderQualityMeasurer
{
public:
    // Starts drawing the canvas (QualityCanvas::draw) and reading the base group of `groups`,
    // beside the caller or (not beside) before returning. The placed images' masks are on their
    // working images' alpha, and nothing writes the working images or their samplers until
    // finish() or the end.
    // With holds, the canvas takes each image's working pixels from them (QualityCanvas::holds).
    RenderQualityMeasurer(PanoramaMultiRow& panorama, const QMRenderer::ProjectedExtent& frame, int width, int height,
                          const std::vector<QMRenderer::BlendGroup>& groups, bool beside,
                          WorkingPixelHolds* holds = nullptr);
    // Waits for what is being measured; what is queued is dropped.
    ~RenderQualityMeasurer();
    RenderQualityMeasurer(const RenderQualityMeasurer&) = delete;
    RenderQualityMeasurer& operator=(const RenderQualityMeasurer&) = delete;

    // SeamCreator::seamCut: the seam's images are read here, once the canvas is drawn, and the
    // seam measured beside.
    void seamCut(int group, QMRenderer::StreamImage& mask, QMRenderer::StreamImage* cost,
                 const QMRenderer::OverlapRect& rect);
    // Waits for the seams, measures the overlaps and stops the thread.
    std::shared_ptr<QualityReport> finish(bool seamsMeasured);

private:
    void enqueue(std::function<void()> task);
    void run();
    void stop(bool dropQueued);

    // A pool that is never started runs every loop on the thread that asks: the canvas's loops run
    // on the measuring thread, and the seams' reading on the thread that hands them over.
    ThreadPool inlineLoops;
    QualityCanvas canvas;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks; // guarded by mutex, as is all below but the thread
    bool busy = false;
    bool closing = false;
    bool canvasDone = false; // drawn or given up: the seams may be read
    double asideSeconds = 0.0;
    double ownSeconds = 0.0;  // the render's, in its hand-overs and waits
    double handSeconds = 0.0; // of those, the hand-overs
    std::thread thread; // none when measured in turn
};

// The whole report: the pairs now, the overlaps and seams from the last render when it measured
// them, else (renderOverlaps) the overlaps measured now on the output canvas, which renders every
// placed image once at the reduced size.
QualityReport measureQuality(PanoramaMultiRow& panorama, bool renderOverlaps = true);
// The report of the last render with the pairs now, rendering nothing (the preview left out
// unless `withPreview`).
QualityReport lastQuality(const PanoramaMultiRow& panorama, bool withPreview = true);

} // namespace norv
