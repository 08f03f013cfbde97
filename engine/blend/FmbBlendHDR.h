#pragma once

#include "engine/blend/BlendPlan.h"
#include "engine/blend/BlendTypes.h"
#include "engine/blend/SourcePass.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace norv {
class PostProcessor;
class RenderInStreamImage;
class ThreadPool;
class tbaseImageData;
} // namespace norv

namespace norv::QMRenderer {

class BlendMask;

// Renders the images of one exposure list of a blend group into a level image. The blender asks
// for the rows of one band at a time. With exposure fusion of single images (hdrMode 3) the
// destination's layers 0 and 1 receive the half and the double exposure. The list render over
// sampler contexts is one implementation; tests and benchmarks feed pre-warped layers. With
// exposure fusion (hdrMode != 0) the destination's weight plane (and the layers' weight planes)
// are the detail maps: a weight written there (one float a pixel) is the exposure weight the
// band-pass detail is added to.
class LayerRenderer
{
public:
    virtual ~LayerRenderer() = default;
    // The output pixels the list covers, or an empty rectangle.
    virtual IntRect footprint(int group, int list) = 0;
    // The output pixels each image of the list covers, in the list's order: which shot a pixel
    // of the list shows (the images of a group do not overlap). One box for the whole list when
    // the renderer cannot tell its images apart.
    virtual std::vector<IntRect> imageFootprints(int group, int list) { return {footprint(group, list)}; }
    // Renders the part `rect` (output pixels, rows of one band) of the list into `destination`,
    // whose rows are output rows. False when the render failed.
    virtual bool render(int group, int list, RenderInStreamImage& destination, const IntRect& rect) = 0;
    // The blender is done with the group: what was opened for it may go.
    virtual void groupFinished(int /*group*/) {}
    // Called before the first group of a blend: the lists are rendered onto output level `level`
    // (levelWidth x levelHeight pixels; footprints and rectangles are in its pixels), combined
    // as blend kind `blendKind` says (see FmbBlendHDR::blendKind).
    virtual void beginBlend(int /*level*/, int /*levelWidth*/, int /*levelHeight*/, int /*blendKind*/) {}
    // When set, a renderer over stream sources hands it the sources a render is about to need
    // instead of opening them itself.
    SourcePrefetch prefetch;
};

// The multi-band blender: renders every blend group into a pyramid of band-pass levels, merges
// them level by level into the output pyramid (by opacity, or through the group's seam mask) and
// collapses the output pyramid into the result. Every level is a stream image, so outputs far
// larger than memory are blended with the same pixels as small ones; every pass runs in bands of
// rows from top to bottom with the rows of a band in parallel.
class FmbBlendHDR : public Blender
{
public:
    // seamMasks: mask k belongs to group k + 1 (used when settings->useSeams and there is one
    // mask fewer than groups). exposuresPerGroup: exposures of a bracket group (1 without
    // brackets).
    FmbBlendHDR(const BlendSettings* settings, ProgressRange* status, std::vector<BlendMask>* seamMasks = nullptr,
                int exposuresPerGroup = 1);
    ~FmbBlendHDR() override;

    // Stores the geometry and plans the levels; a new size or kind drops the level images.
    // imageFieldOfView (degrees, <= 0 unknown) limits the levels and sizes the pole bands.
    void prepare(const ProjectedExtent& extent, int width, int height, double imageFieldOfView = -1.0);
    // Bytes of the level images a run allocates (output pyramid, exposure layers, detail maps
    // and mask pyramids): the disk the swap files may need.
    std::int64_t estimateMemory(int exposuresPerGroup) const override;
    // Bytes of those level images that can go to the swap files. A banded blend keeps each
    // exposure layer and detail map resident in a window a band high, so only the output pyramid
    // and the mask pyramids can; an unbanded one can swap everything estimateMemory counts.
    // A run that converts its result (see resultConversion) counts its converted rows where they
    // wait for the half rows to go. Given the groups of the run (their levels are then laid out,
    // without pixels, to plan it), one that goes band by band counts what its collapse, lagging
    // behind the blend, holds: a window of each output level and the rows converted behind it
    // (never more than the pyramid, which a deep one nearly holds at the end of the blend).
    std::int64_t estimateDisk(int exposuresPerGroup, const std::vector<BlendGroup>* groups = nullptr);
    // Blends the groups; result (owned by the caller) is null unless it returns true. False when
    // cancelled, or when a level image lost pixels to a failed swap write (the status error flag
    // is then set).
    bool run(StreamImage*& result, const std::vector<BlendGroup>& groups, LayerRenderer& renderer);

    // The pixels a caller that only writes the result to a file wants it in. With a pixel type
    // (8 or 16 bits a channel) and a conversion set, run() converts each row of a half-float
    // pyramid blend rendered on level 0, with nothing to draw over it, as soon as the collapse
    // has finished it, and drops the half row: the half result is never held whole (out of
    // core, never whole on the disk), and run() hands back the result in that type. Any other
    // run hands back its result as ever. convert gets `width` finished half pixels and writes
    // them in the type; rows are converted side by side.
    struct ResultConversion
    {
        int pixelType = 0;
        std::function<void(const void* halfRow, void* row, int width)> convert;
    };
    ResultConversion resultConversion;
    // The rows of a converted result the caller reads (a task of a banded render reads its band):
    // the others are left unconverted, and their memory is never taken. All rows by default.
    // Rows outside them are neither collapsed nor finished, and a pass of the blend only goes as
    // far beyond them as the values of these rows reach (see rowWindows).
    int resultRowsFirst = 0;
    int resultRowsEnd = 1 << 30;
    // Per level the rows a pass works on, [first, end), for a run that wants resultRows only:
    // `collapsed`, the rows of each output level the expansions towards those rows read;
    // `rendered`, the rows of the level the lists are rendered on whose Gaussian values (through
    // every coarser level) reach a collapsed row. Outside them nothing differs from the run of
    // all rows, so the rows wanted come out with its bytes. All rows unless resultRows are set.
    struct RowWindows
    {
        std::vector<std::pair<int, int>> collapsed;
        std::pair<int, int> rendered{0, 1 << 30};
        bool whole = true;
    };
    // Laid out from the levels' sizes (after allocateLevels).
    const RowWindows& rowWindows() const { return windows; }
    // Whether run() would hand back its result converted by resultConversion.
    bool convertsResult() const;

    // The 8-bit view of a finished half or float result (same size).
    static bool toDisplayImage(StreamImage& result, StreamImage& image, const BlendSettings& settings);

    // The steps of a run, for a caller that drives them one by one (the preview keeps its
    // blender between refinements): releaseLevels, allocateLevels, buildGroups, blendBands,
    // releaseGroups, collapseUnlessCancelled, then the result in outputImage (the blender keeps
    // it) or its 8-bit view.
    void allocateLevels(const std::vector<BlendGroup>& groups);
    // Takes the groups and their renderer for blendBands (both must outlive releaseGroups),
    // decides whether the seam masks are used (blendBands builds their level images, each only
    // while its group is blended) and tells the renderer the level the lists are rendered on.
    void buildGroups(const std::vector<BlendGroup>& groups, LayerRenderer& renderer);
    // Renders and merges every group of buildGroups into the output levels; false when
    // cancelled or failed.
    bool blendBands();
    // buildGroups and blendBands in one.
    bool blendBands(const std::vector<BlendGroup>& groups, LayerRenderer& renderer);
    // Drops the seam masks' level images and forgets the groups and renderer of buildGroups.
    void releaseGroups();
    // Collapses the output pyramid into level 0 unless cancelled; allowPoles lets the pole rows
    // of a spherical 360-degree output take their row means. False when cancelled.
    bool collapseUnlessCancelled(bool allowPoles);
    // Output level 0 after a collapse (owned by the blender), or null.
    StreamImage* outputImage() const;
    // The 8-bit view of outputImage (not finished: empty pixels become the background), the
    // present pixels through postProcessor when there is one (tone mapping and adjustments in
    // HDR modes 2 and 6, else the adjustments). Rendered on a coarser start level, the collapse
    // post-processed the pixels on that level already and the view takes them as they are.
    bool toDisplayImage(StreamImage& image) const;
    bool toDisplayImage(tbaseImageData& image) const;
    // Clears every level image, ORing their swap errors into the status error flag.
    void releaseLevels();
    // Clears the exposure levels (and, withDetails, the detail maps); true when any of them had
    // a swap error.
    bool clearExposureLevels(bool withDetails);
    // The level the images are rendered on: the settings' start level, lowered to the level count
    // - 2 (at least 0). Set by allocateLevels.
    int startLevel() const { return firstLevel; }

    // The pixel type of the level images: half whenever detail maps are in play.
    int workPixelType() const;

    int levelCount = 0;
    double imageFieldOfView = -1.0;
    // How the groups are combined: 8 and 16 through the pyramid; 1, 2 and 4 rendered straight
    // into the output level by the kernels (fill empty pixels, average, crossfade by opacity),
    // then upsampled to level 0 when rendered on a coarser level.
    int blendKind = 8;
    int exposuresPerGroup = 1;
    // The order of the pyramid passes over the groups: 1 group by group (each group's pyramid
    // swept top to bottom, merged into the output levels, then the next group); 2 band by band
    // (every group's pyramid advanced by one band before the next band, so the output levels are
    // swept once); 0 chooses: band by band when the levels exceed the memory budget and the
    // windows of all groups' sweeps fit in it together, else group by group. Both give the
    // same pixels.
    int groupOrder = 0;
    // Whether the last blendBands went band by band.
    bool bandOuter = false;
    ThreadPool* pool = nullptr; // the pool of the level passes; null: poolMain
    // The project's (not owned): the display conversion's and, for a start level above 0, the
    // collapse's, which post-processes the pixels of the start level.
    const PostProcessor* postProcessor = nullptr;
    std::vector<BlendMask>* seamMasks;

private:
    bool blendGroup(int groupIndex, const BlendGroup& group, LayerRenderer& renderer, const BlendMask* mask,
                    double progressFrom, double progressTo, std::vector<StreamImageList>& levelLists,
                    std::vector<StreamImageList>& detailLists, std::vector<std::vector<IntRect>>& written,
                    const std::function<bool()>* bandDone, std::vector<int>* outputRows = nullptr);
    bool blendBandOuter();
    // Whether blendBands goes band by band over `groups` groups; the levels must be laid out.
    bool chooseBandOuter(std::size_t groups);
    // Converts finished rows [first, end) of level 0 into convertedResult and drops them there.
    void convertResultRows(int first, int end);
    // Rendered on level 1: expands the rows of level 0 that level 1's collapsed rows make final,
    // finishes and converts them, and drops the rows of level 1 no expansion reads any more.
    bool expandFinishedResultRows();
    bool sweepsFitTogether(int groups);
    bool collapse(bool allowPoles);
    // The collapse as a sweep that can stop and go on: startCollapse plans it, advanceCollapse
    // takes it band by band as far as finalRows (per level, the output rows no group writes any
    // more; null: to the end) lets it.
    void startCollapse(bool allowPoles);
    bool advanceCollapse(const std::vector<int>* finalRows);
    bool renderStraight(int groupIndex, const std::vector<int>& lists, LayerRenderer& renderer, double from,
                        double to);
    bool pyramidKind() const { return blendKind != 1 && blendKind != 2 && blendKind != 4; }
    void smoothPoles(StreamImage& coarse, float rowsTop, float rowsBottom, int rowBegin = 0, int rowEnd = 1 << 30);
    // Gives the rows of a finished result the layout callers expect (16-bit: unsigned 0..65534;
    // empty pixels the background when gaps are filled). Sets resultFinished at the last row.
    void finishResult(StreamImage& image, int rowBegin = 0, int rowEnd = 1 << 30);
    int bandRows() const;
    int collapseBandRows() const;
    // The memory budget this blend's choices are made for (band heights, the group order, what
    // is dropped behind a sweep, the collapse's reach), taken once, at the first choice: a budget
    // that moves while the blend runs (a memory group whose other runs come and go) must not
    // give one group's sweep and the collapse after it different plans. The image system still
    // swaps to the live budget.
    std::int64_t planBudget() const;
    // The block size of the exposure levels and detail maps while a sweep keeps only a window
    // of them resident.
    std::int64_t windowBlockBytes() const;
    const PostProcessor* displayProcessor() const;

    StreamImageList outputLevels;
    std::vector<StreamImageList> exposureLevels;
    std::vector<StreamImageList> exposureDetails;
    // Per exposure layer and level: the area the previous group may have written, emptied again
    // before the next group (cheaper than discarding, which frees and refills whole blocks).
    std::vector<std::vector<IntRect>> writtenAreas;
    int exposureCount = 1;
    int sweptGroups = 1; // groups whose exposure levels are swept at the same time
    mutable std::int64_t heldBudget = 0; // of planBudget; 0: not taken yet
    int firstLevel = 0;
    const std::vector<BlendGroup>* plannedGroups = nullptr; // of buildGroups
    LayerRenderer* groupRenderer = nullptr;
    bool withMasks = false;
    // run() finishes level 0 band by band in the collapse rather than after it.
    bool finishWhileCollapsing = false;
    bool resultFinished = false;
    // run() collapses band by band right behind a band-by-band blend, and drops the coarse rows
    // the collapse has passed: the output pyramid is then never whole on the disk at once.
    bool collapseDuringBlend = false;
    bool dropCollapsedRows = false;
    // The result in resultConversion's type while run() fills it, and its rows converted so far.
    StreamImage* convertedResult = nullptr;
    int convertedRows = 0;
    // Rows of level 0 expanded so far by expandFinishedResultRows.
    int expandedRows = 0;
    struct CollapseSweep
    {
        bool started = false;
        bool fill = false;
        bool outOfCore = false;
        int rows = 1;
        int doneRows = 0; // of the start level
        std::vector<int> done;
        std::vector<float> poleTop, poleBottom;
    };
    CollapseSweep sweep;
    RowWindows windows;
    void planRowWindows();
    // The windows of levels `heights` rows high, rendered on level S.
    RowWindows planWindows(const std::vector<int>& heights, int S) const;
    std::int64_t estimateWholeDisk(int exposuresPerGroup, const std::vector<BlendGroup>* groups);
    // A seam mask's pyramid, of a run for some rows only the rows of each mask level its passes
    // read (maskRows; none: every row).
    void buildMaskPyramid(BlendMask& mask) const;
    std::vector<std::pair<int, int>> maskRows(const BlendMask& mask) const;
    // The rows of level k a pass over the output levels touches, within [first, end).
    std::pair<int, int> collapsedRows(int k, int first, int end) const;
};

// The per-pixel exposure factors of exposure fusion (hdrMode 1 and 3), from each image's combined
// exposure factor: every image is brought to exposure 1 (factor 1 / v; 1 when v is 0 or not a
// number), and when brackets of more than one exposure are given, all images of a bracket share
// one factor, the inverse of the geometric mean of their exposures, so the bracket keeps its
// spread. The renderer hands the factors to the row kernels.
std::vector<float> equalisedExposureFactors(const std::vector<double>& exposures,
                                            const std::vector<std::vector<int>>& brackets);

// Whether a blend of `estimate` bytes fits on the disk of `swapFolder` (more free kilobytes than
// the estimate's). False when the disk cannot be queried.
bool blendFitsOnDisk(const std::string& swapFolder, std::int64_t estimate);

} // namespace norv::QMRenderer
