#pragma once

// The preview step of a multi-row document: blends the document's images with the multi-band
// blender at the request's level into the view's 8-bit image. The blender, its level images, the
// sampler contexts and the blend plan stay between steps, so a refinement only blends again.

#include "engine/blend/BlendPlan.h"
#include "engine/blend/BlendTypes.h"
#include "engine/blend/PreviewBlendJob.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace norv {
struct ImageEntry;
class PostProcessor;
class SamplerContext;
} // namespace norv

namespace norv::QMRenderer {

class BlendMask;
class FmbBlendHDR;

// What a preview step reads of its document, each time it runs (the document changes between
// steps only after PreviewBlendJob::cancelAndWait).
struct PreviewProject
{
    // The images taking part, in render-list order.
    std::function<std::vector<ImageEntry*>()> renderList;
    std::function<int()> hdrMode;
    std::function<PostProcessingSettings()> postProcessing;
    // The exposure brackets as lists of render-list positions; null or empty: none.
    std::function<std::vector<std::vector<int>>()> brackets;
    // The plan's view of the render list (series of each image) and its overlap test.
    std::function<std::vector<BlendPlanImage>()> planImages;
    std::function<OverlapTest()> overlaps;
    // The field of view of the first image in degrees (null: unknown); limits the levels.
    std::function<double()> imageFieldOfView;
    const PostProcessor* postProcessor = nullptr; // not owned; may be null
    // The views' working-area colour, 0xRRGGBB; null: that of the program's colour scheme.
    std::function<int()> viewBackground;
};

class BlendPreviewStep : public PreviewStep
{
public:
    explicit BlendPreviewStep(PreviewProject project);
    ~BlendPreviewStep() override;
    BlendPreviewStep(const BlendPreviewStep&) = delete;
    BlendPreviewStep& operator=(const BlendPreviewStep&) = delete;

    int render(const PreviewRequest& request, int kind, int level, tbaseImageData& image,
               const std::atomic<int>& abort) override;

    // Sets the alpha of every render-list image held in memory to its blend weights (the flat
    // 2D view samples them so), in parallel on poolMain, and marks the alpha current, so the
    // next step need not rebuild the contexts for it.
    void applyImageAlpha();
    // The next step rebuilds the sampler contexts (the images or their parameters changed).
    void requestRebuild() { rebuildRequested = true; }

    // The blender of the last step (null before the first); for tests and diagnostics.
    const FmbBlendHDR* blender() const { return blend.get(); }
    const BlendSettings& blendSettings() const { return settings; }
    const std::vector<BlendGroup>& groups() const { return plan.groups; }

private:
    void createBlender(const ColourContext* colourContext);
    void buildContexts(const ColourContext* colourContext);
    void prepareBlend(int width, int height, const ProjectedExtent& extent, int blendKind);
    void setBackground();
    void destroyRenderState();

    PreviewProject project;
    BlendSettings settings;
    ProgressRange progress;
    const std::atomic<int>* abortFlag = nullptr;
    std::vector<BlendMask> seamMasks; // the preview makes no seams: stays empty
    std::unique_ptr<FmbBlendHDR> blend;
    BlendPlan plan;
    std::vector<SamplerContext> contexts;
    std::vector<ImageEntry*> entries; // of the last context build

    int contextsHdrMode = -1;
    int checkedHdrMode = -1;
    std::size_t listLength = 0;
    std::atomic<bool> rebuildRequested{true};
    std::atomic<bool> alphaCurrent{false};
    bool contextsBuilt = false;
    int preparedWidth = 0;
    int preparedHeight = 0;
    ProjectedExtent preparedExtent;
};

// The preview of one document: its step and the job that schedules it. The owner gives the
// job's notify and the flag of its final render; destroying the preview stops the job first.
struct ProjectPreview
{
    ProjectPreview(PreviewProject project, const std::atomic<bool>* finalRenderFlag, PreviewBlendJob::Notify notify)
        : step(std::move(project)), job(step, finalRenderFlag, std::move(notify))
    {
    }
    // The flat 2D view's alpha update: the job is stopped first, since a running preview samples
    // the same images.
    void applyImageAlpha()
    {
        job.cancelAndWait();
        step.applyImageAlpha();
    }
    BlendPreviewStep step;
    PreviewBlendJob job;
};

} // namespace norv::QMRenderer
