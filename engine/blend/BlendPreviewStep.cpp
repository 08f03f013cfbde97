/*
 * Renders one preview step in stages: blender, sampler contexts, plan and geometry, blending, and
 * conversion to the display image. `kind` says how much is redone: up to 0 makes a new blender, up
 * to 1 also rebuilds the contexts, below 3 prepares again, up to 3 blends, and above that the kept
 * levels are only converted. Changes found in the document or the geometry force the context and
 * prepare stages whatever the kind. The abort flag is polled between stages, and an aborted step
 * shows nothing.
 */
#include "engine/blend/BlendPreviewStep.h"

#include "engine/blend/BlendMask.h"
#include "engine/blend/FmbBlendHDR.h"
#include "engine/blend/ListLayerRenderer.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/sampler/SamplerContext.h"

#include <algorithm>

namespace norv::QMRenderer {
namespace {

// Compares exactly, without a tolerance, so even a tiny change of the view prepares the blender
// again.
bool sameExtent(const ProjectedExtent& a, const ProjectedExtent& b)
{
    return a.kind == b.kind && a.extent.panMin == b.extent.panMin && a.extent.panMax == b.extent.panMax &&
           a.extent.tiltMin == b.extent.tiltMin && a.extent.tiltMax == b.extent.tiltMax;
}

} // namespace

BlendPreviewStep::BlendPreviewStep(PreviewProject p) : project(std::move(p))
{
    // Reads the flag of the current render call through the member, which is null before the first
    // one. The lambda holds `this`, so the step must not be copied or moved.
    progress.cancel = [this] { return abortFlag && abortFlag->load() != 0; };
    plan.useOverlapGrouping = true;
}

// Defined here because the header only declares FmbBlendHDR and SamplerContext, and destroying
// them needs the complete types.
BlendPreviewStep::~BlendPreviewStep()
{
    destroyRenderState();
}

void BlendPreviewStep::destroyRenderState()
{
    if (blend) {
        blend->releaseGroups();
        blend->releaseLevels();
        blend.reset();
    }
    contexts.clear();
}

// Spreads the three colour bytes to 16-bit channels, lowest byte first: 0x204060 gives 0x6000,
// 0x4000, 0x2000. The alpha 0xFF00 is a full byte on the same scale.
void BlendPreviewStep::setBackground()
{
    const int rgb = project.viewBackground ? project.viewBackground()
                                           : workingAreaBackground(programSettings.form.workSpaceProfile);
    settings.background[0] = std::uint16_t((rgb & 0xFF) << 8);
    settings.background[1] = std::uint16_t(((rgb >> 8) & 0xFF) << 8);
    settings.background[2] = std::uint16_t(((rgb >> 16) & 0xFF) << 8);
    settings.background[3] = 0xFF00;
}

void BlendPreviewStep::createBlender(const ColourContext* colourContext)
{
    // The new blender is constructed before the assignment destroys the old one, so the old images
    // are released first, to avoid holding both sets.
    if (blend) {
        blend->releaseGroups();
        blend->releaseLevels();
    }
    setBackground();
    settings.colourContext = colourContext;
    settings.fillGaps = 1;
    settings.workPixelType = PixelType::RgbaHalf;
    settings.projectionFlag = true;
    settings.inMemorySources = true;
    settings.banded = false;
    settings.useSeams = false;
    settings.hdrMode = project.hdrMode ? project.hdrMode() : 0;
    if (project.postProcessing) settings.postProcessing = project.postProcessing();
    progress.error = false;
    progress.reset();
    // No real view has size 0, so the next geometry check fails and the new blender is prepared
    // before it is used.
    preparedWidth = preparedHeight = 0;
    // The blender is handed the addresses of three members. They are declared before `blend`, so
    // they are destroyed after it.
    blend = std::make_unique<FmbBlendHDR>(&settings, &progress, &seamMasks);
    blend->postProcessor = project.postProcessor;
}

void BlendPreviewStep::buildContexts(const ColourContext* colourContext)
{
    contexts.clear();
    entries = project.renderList ? project.renderList() : std::vector<ImageEntry*>{};
    // Alpha that already holds the blend weights (set by the flat view) is not rewritten.
    const bool reapply = !(alphaCurrent.load() && contextsBuilt);
    // The slots are made before the parallel loop, so each task writes only its own and needs no
    // lock. The plan's groups index these slots, so it is invalidated along with them.
    contexts.resize(entries.size());
    plan.invalidate();
    const SamplerSourceHooks& hooks = samplerSourceHooks();
    auto* colours = const_cast<ColourContext*>(colourContext); // the samplers only read it
    auto body = [&](int i) {
        ImageEntry* entry = entries[std::size_t(i)];
        contexts[std::size_t(i)] = SamplerContext(entry, 1, false, true, 0, colours);
        tbaseImageData* image = contexts[std::size_t(i)].image;
        if (reapply && image && image->hasMemory() && hooks.applyMask) hooks.applyMask(entry, image, true);
    };
    ThreadPool::parallelFor(poolMain, 0, int(entries.size()), body, LoopSchedule::Chunks);
    alphaCurrent = true;
    contextsBuilt = true;
}

// Must not run beside a render, since both write the alpha of the same images; ProjectPreview
// stops the job first. It asks for a fresh render list because the list may have changed since the
// contexts were built.
void BlendPreviewStep::applyImageAlpha()
{
    const std::vector<ImageEntry*> list = project.renderList ? project.renderList() : std::vector<ImageEntry*>{};
    const SamplerSourceHooks& hooks = samplerSourceHooks();
    if (hooks.entryImage && hooks.applyMask) {
        auto body = [&](int i) {
            ImageEntry* entry = list[std::size_t(i)];
            tbaseImageData* image = hooks.entryImage(entry, 1);
            if (image && image->hasMemory()) hooks.applyMask(entry, image, true);
        };
        ThreadPool::parallelFor(poolMain, 0, int(list.size()), body, LoopSchedule::Chunks);
    }
    alphaCurrent = true;
}

void BlendPreviewStep::prepareBlend(int w, int h, const ProjectedExtent& extent, int blendKind)
{
    plan.hdrMode = settings.hdrMode;
    if (!plan.valid) {
        plan.images = project.planImages ? project.planImages() : std::vector<BlendPlanImage>(contexts.size());
        // The plan needs exactly one entry for each context. Entries added here have series -1, so
        // they belong to no series.
        plan.images.resize(contexts.size());
        // Without a test from the project all pairs count as overlapping, so images are not
        // grouped together unless they share a series or the kind puts all in one group.
        plan.overlaps = project.overlaps ? project.overlaps() : OverlapTest([](int, int) { return true; });
    }
    plan.ensure(blendKind);
    // A field of view of -1 stands for unknown; planPyramidLevels limits the levels only for
    // positive values.
    blend->prepare(extent, w, h, project.imageFieldOfView ? project.imageFieldOfView() : -1.0);
}

int BlendPreviewStep::render(const PreviewRequest& request, int kind, int level, tbaseImageData& image,
                             const std::atomic<int>& abort)
{
    abortFlag = &abort;
    const auto aborted = [&] { return abort.load() != 0; };
    const int w = image.width(), h = image.height();
    if (!blend || kind <= 0) createBlender(request.colourContext);
    settings.colourContext = request.colourContext;
    blend->blendKind = request.blendKind;
    settings.startLevel = level;
    settings.smoothPoles = false;
    settings.hdrMode = project.hdrMode ? project.hdrMode() : 0;
    if (project.postProcessing) settings.postProcessing = project.postProcessing();
    setBackground();

    // The contexts are rebuilt when the list, the HDR mode or the images' alpha changed.
    const std::vector<ImageEntry*> list = project.renderList ? project.renderList() : std::vector<ImageEntry*>{};
    // Reads the flags before they are reset below. The comparison with `entries` follows later and
    // also catches an image replaced in a list of the same length.
    bool unchanged = list.size() == listLength && !rebuildRequested.load() && checkedHdrMode == settings.hdrMode &&
                     alphaCurrent.load();
    // Images new to the list have not had their weights written, so the context build must apply
    // the masks again.
    if (list.size() != listLength) alphaCurrent = false;
    listLength = list.size();
    checkedHdrMode = settings.hdrMode;
    // Cleared before the contexts are built, so that a request arriving during the build stays set
    // and is met by the next step.
    rebuildRequested = false;
    unchanged = unchanged && list == entries;
    bool rebuilt = false;
    if (contextsHdrMode != settings.hdrMode || !unchanged || kind <= 1) {
        buildContexts(request.colourContext);
        contextsHdrMode = settings.hdrMode;
        rebuilt = true;
    }

    if (!aborted()) {
        const bool geometryChanged = w != preparedWidth || h != preparedHeight ||
                                     !sameExtent(request.extent, preparedExtent);
        preparedWidth = w, preparedHeight = h, preparedExtent = request.extent;
        // A rebuild has invalidated the plan, so it must be prepared again even when the view is
        // the same.
        if (geometryChanged || kind < 3 || rebuilt) prepareBlend(w, h, request.extent, request.blendKind);
    }
    if (!aborted() && kind <= 3) {
        std::vector<std::vector<int>> brackets = project.brackets ? project.brackets() : std::vector<std::vector<int>>{};
        // The longest bracket sets the count for all groups: brackets of 3 and 5 images give 5, no
        // brackets give 1.
        int perGroup = 1;
        for (const auto& b : brackets) perGroup = std::max(perGroup, int(b.size()));
        blend->exposuresPerGroup = perGroup;
        equaliseExposures(contexts, brackets, settings.hdrMode);
        ListLayerRenderer renderer(contexts, plan.groups, request.extent, w, h, settings);
        renderer.blendKind = request.blendKind;
        // The levels must exist before the groups are built and blended into them. The groups are
        // released before the collapse, aborted or not, so that their memory is not held during
        // it.
        blend->releaseLevels();
        blend->allocateLevels(plan.groups);
        blend->buildGroups(plan.groups, renderer);
        if (!aborted()) blend->blendBands();
        blend->releaseGroups();
        if (!aborted()) blend->collapseUnlessCancelled(false);
    }
    if (aborted()) return previewNotRendered;
    // A failed swap write lost pixels: show nothing rather than a corrupt preview.
    if (progress.error) {
        progress.error = false;
        return previewNotRendered;
    }
    return blend->toDisplayImage(image) ? previewUpdated : previewMismatch;
}

} // namespace norv::QMRenderer
