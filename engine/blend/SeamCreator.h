#pragma once

// Seam masks of the adaptive (anti-ghost) blend: the groups of the blend plan are composited one
// after another at a reduced working size, and each group after the first is cut from the
// composite along a seam that passes where the two agree in fine detail and in what they show,
// so a person who moved between shots, or a near object the shots see shifted against its
// background, is shown whole from one shot or not at all. One BlendMask per group after the
// first; the multi-band blender then blends through them.

#include "engine/blend/BlendMask.h"
#include "engine/blend/BlendPlan.h"
#include "engine/blend/BlendTypes.h"
#include "engine/blend/MovedObjects.h"
#include "engine/image/PyramidFilters.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norv::QMRenderer {

class LayerRenderer;

class SeamCreator : public Blender
{
public:
    // Clears the status's error flag: the blend that follows ORs its own into it.
    SeamCreator(ProgressRange* status, const ColourContext* colourContext, bool useSeams);
    ~SeamCreator() override;

    // Output geometry; picks the working size (the output halved 1, 2 or 3 times by its pixel
    // count) and the levels.
    void prepare(const ProjectedExtent& extent, int width, int height, double imageFieldOfView = -1.0);

    // Appends one mask per group after the first to `masks` (mask k belongs to group k + 1).
    // The renderer renders the groups' first exposure lists at the working size (workWidth x
    // workHeight). True when every group was handled (also for fewer than two groups); false
    // when cancelled, or with the status error flag set when a render failed or a working image
    // lost pixels to a failed swap write. Masks made before a cancel stay.
    bool createSeams(const std::vector<BlendGroup>& groups, LayerRenderer& renderer, std::vector<BlendMask>& masks);

    // Band levels, plus one, whose differences steer the seam: the finest levels up to the
    // scale where features of about a hundredth of the output's smaller side live.
    int costLevelCount(const StreamImage& level0) const;
    // Cost at working size from the K = min(levels, count - 1) finest band differences of the
    // composite and the group, raised where their images themselves disagree; 0..254 in the
    // overlap, 255 elsewhere. `area` bounds the overlap (the raise looks nowhere else).
    std::unique_ptr<StreamImage> buildCostImage(StreamImage& codes, const StreamImageList& composite,
                                                const StreamImageList& group, int count, const OverlapRect& area);

    static int reductionCountFor(std::int64_t outputPixels);

    // Told of each seam once it is cut, for those who measure it: the group, the mask (255 what
    // was blended before, 0 the group) and the cost it was routed through (null without one),
    // both at working size, and the overlap's box. On createSeams' thread; keeps nothing.
    std::function<void(int group, StreamImage& mask, StreamImage* cost, const OverlapRect& rect)> seamCut;

    // This creator's settings (useSeams, workPixelType half, colourContext, minLevelSize).
    BlendSettings seamSettings;
    int workWidth = 0;
    int workHeight = 0;
    int levelCount = 1;
    int reductionCount = 1;
    double imageFieldOfView = -1.0;

    // The phases' shares of the time a seam takes. A group rendered while nothing else runs (the
    // composite's and the first group's, before the first seam) takes about half a seam's time:
    // 0.3 to 0.65 s against 0.5 to 1.3 s a seam on six views of 17 MP, aligned or placed by a
    // template, whose renders decode the views. The later groups render while the seam before
    // them is cut: only their hand-over is left to weigh.
    static constexpr double weightGroupRender = 0.5;
    static constexpr double weightAfterRender = 0.064;
    static constexpr double weightRender = 0.07;
    static constexpr double weightFindOverlap = 0.02;
    static constexpr double weightOptimise = 0.82;
    static constexpr double weightMerge = 0.027;

    // The progress window of the running phase (tests read where a run ended).
    double phaseStart = 0.0;
    double phaseEnd = 1.0;

private:
    // Each of the first `levels` levels' share of `area`, with room for the expanding kernel's
    // reach from the next; none for an empty area.
    std::vector<PixelRect> levelAreas(int levels, const OverlapRect& area) const;
    // Each difference level's share of `area` where the raise reads both images' luminances;
    // none when there is nothing to raise.
    std::vector<PixelRect> luminanceAreas(const StreamImageList& composite, const OverlapRect& area) const;
    // Raises the cost inside `area` where the composite and the group, with their overall
    // brightness ratio taken out, show different things (LuminanceAgreement). Their luminance
    // pairs are stored over `areas` of the difference pyramid already.
    void raiseCostWhereImagesDisagree(StreamImage& cost, StreamImage& codes,
                                      const std::vector<PixelRect>& areas, const OverlapRect& area);
    // How far, in working pixels, the raise of a broad disagreement (a person) is grown, so the
    // seam passes that far from it: two pixels for each level the blend has beyond the
    // working size's halvings, as the blend's reach grows a level with each doubling.
    int clearanceRadius() const;
    // Renders a group into level 0 of list and makes its band pyramid; present (when given)
    // gets per level the rectangle outside which the group's levels are empty.
    bool renderGroupPyramid(StreamImageList& list, int group, LayerRenderer& renderer,
                            std::vector<IntRect>* present = nullptr);
    // Blends the group's levels into the composite's through the mask's, where present (per
    // level, as renderGroupPyramid gives it) says the group has pixels.
    void mergeGroup(StreamImageList& composite, StreamImageList& group, StreamImageList& masks,
                    const std::vector<IntRect>& present);
    void reportPhase(double fraction) const;
    // How the shots each side of seam `group` shows rank as the panorama's moment (MovedObjects'
    // ShotRanks): a shot ranks by how much of the other shots its box overlaps, so the
    // middle of a row outranks its ends and the shot of a grid's centre its corners. The
    // composite's shot at a pixel is that of the last group whose mask took the pixel.
    MovedObjects::ShotRanks shotRanks(int group, const std::vector<BlendMask>& masks);

    StreamImageList differencePyramid;
    // What the current seam's two sides disagree on, found with its cost and placed whole once
    // the seam is routed.
    MovedObjects movedObjects;
    // Each group's shots (their boxes at working size), mapped before the first seam.
    std::vector<std::vector<IntRect>> groupShots;
    std::size_t maskBase = 0; // the masks createSeams found before its first
    // Over the canvas at working size: how far the composite's shot disagreed (the raise) with
    // the other shot it was last compared with there, 255 where it was never compared. A later
    // group that disagrees with the composite far more shows what the shots before agreed was
    // not there: something that moved into its own shot.
    std::vector<std::uint8_t> agreedMap;
    std::optional<OutsideHold> agreedHold;
    // How far that is: a person on a plain ground raises the cost by all of the raise (220), two
    // shots' levels parting where one clips (the bright planks of a deck a stop apart) by 60 to
    // 120, which the shots before parted on as well.
    static constexpr int risenOverAgreed = 72;
    // Over the current seam's overlap box: the raise where both sides cover a pixel, else 255.
    std::vector<std::uint8_t> seamAgreement;
    OverlapRect agreementArea{0, 0, 0, 0};
    // After seam `mask` is routed: how far what the composite now shows was disagreed with.
    void recordAgreement(StreamImage& mask);
};

} // namespace norv::QMRenderer
