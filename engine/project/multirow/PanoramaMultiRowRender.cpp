#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/QualityReport.h"
#include "engine/project/multirow/WorkingPixelHolds.h"

#include "engine/blend/BandWindow.h"
#include "engine/blend/FinalBlend.h"
#include "engine/blend/FmbBlendHDR.h"
#include "engine/blend/ListLayerRenderer.h"
#include "engine/blend/SeamCreator.h"
#include "engine/blend/StackConsensus.h"
#include "engine/geometry/ImageParams.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/PostProcessor.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/image/StreamImage.h"
#include "engine/image/StreamImageConvert.h"
#include "engine/io/ImageIoHost.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/GraphicPlacement.h"
#include "engine/project/GraphicRendering.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/project/MessageTexts.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaOrientation.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/StageClock.h"
#include "engine/render/ImageListRenderer.h"
#include "engine/sampler/SamplerContext.h"
#include "platform/memory.h"
#include "platform/paths.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <system_error>

namespace norv {

using QMRenderer::StreamImage;

// The layer output between beginLayerOutput and endLayerOutput: one at a time, program-wide.
struct LayerOutputState : LayerOutputCommon // its layer in half floats
{
    int rowOffset = 0;
    std::vector<SamplerContext> samplers;
};

namespace {

// The statuses the final blend shows, in the program's own words: the catalogue translates them.
[[maybe_unused]] const char* const blendStatuses[] = {QT_TRANSLATE_NOOP("norv", "Überblenden/Rendern (2/2)..."),
                                                      QT_TRANSLATE_NOOP("norv", "Überblenden/Rendern...")};

LayerOutputState& layerOutput()
{
    static LayerOutputState state;
    return state;
}

// The contexts of the render that runs (one at a time, on the GUI thread), which the parallel
// preparation fills by placed index.
std::vector<SamplerContext>* renderContexts = nullptr;

// The size of every entry's loaded image before a reduced render, restored afterwards.
std::vector<ImageSize> savedLoadedSizes;

// Writes the output placement of the inserted graphics for the render's extent and projection.
// The graphics keep their positions in the scheme of the panorama's view (`spherical`): the
// placement converts the list to the output's scheme, so the positions are put back afterwards
// and only the output placement stays.
void placeGraphicsForRender(GraphicOverlayList& list, const PanoExtent& extent, ProjectionKind projection,
                            bool spherical)
{
    std::vector<std::pair<double, double>> positions;
    positions.reserve(list.items.size());
    for (const GraphicOverlayList::Overlay& g : list.items) positions.emplace_back(g.x, g.y);
    bool scheme = spherical;
    computeOutputPlacement(list, scheme, extent.panMin, extent.panMax, extent.tiltMin, extent.tiltMax,
                           int(projection));
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        list.items[i].x = positions[i].first;
        list.items[i].y = positions[i].second;
    }
}

ProjectionKind outputProjection(const PanoramaSettings& settings)
{
    return settings.multiRowCylindrical != 0 ? ProjectionKind::Cylindrical : ProjectionKind::Spherical;
}

// Focal length in pixels of the image at the given size; 0 for none.
double focalPixels(const ImageEntry* entry, const PanoImage* image)
{
    if (!entry || !image || image->width() <= 0) return 0.0;
    return entry->params.focalLengthPixels(ImageSize{image->width(), image->height()});
}

// Pixel bytes the entries' loaded and working images hold in memory: the C heap's, outside the
// stream images' budget.
std::int64_t inMemoryImageBytes(const std::vector<ImageEntry*>& entries)
{
    std::int64_t bytes = 0;
    for (const ImageEntry* entry : entries)
        if (entry)
            for (const PanoImage* image : {entry->loadedImage.get(), entry->workingImage.get()})
                if (image && image->hasMemory())
                    bytes += std::int64_t(image->width()) * image->height() * image->bytesPerPixel();
    return bytes;
}

void reportResult(RenderResult result)
{
    if (result != renderFailed && result != renderNoTempSpace && result != renderNoOutputSize) return;
    if (hostCallbacks->progressBegin) hostCallbacks->progressBegin(0);
    if (hostCallbacks->showCritical) {
        // Geometry that gives no output size is no lack of memory.
        const QString text =
            result == renderFailed ? outOfMemoryAdvice()
            : result == renderNoOutputSize
                ? QCoreApplication::translate("norv", "Die Geometrie des Panoramas ergibt keine "
                                                      "gültige Ausgabegröße!")
                : temporarySpaceAdvice();
        hostCallbacks->showCritical(text.toStdU16String().c_str(), errorTitle().toStdU16String().c_str());
    }
}

// Rows of the rendered image handed to the writer by saveRowCallback. The writer asks for the
// rows one at a time on one thread, so a batch of rows is converted ahead of it on the pool: the
// conversion (half to the output type, colour) would otherwise run serially beside the encoder.
struct SaveRowState
{
    StreamImage* image = nullptr;
    int width = 0;
    int outputType = 4;
    const PixelConverter* converter = nullptr;
    std::size_t rowBytes = 0;      // one converted row's slot in the buffer
    int batchRows = 1;             // rows converted at a time
    int firstRow = 0, rowCount = 0; // rows the buffer holds
    std::vector<std::uint8_t> buffer;
};
SaveRowState saveRows;

// The writer's row: the rendered row converted to the output type, opaque.
void* saveRowCallback(StreamImage* image, int row)
{
    SaveRowState& s = saveRows;
    if (!image || row < 0 || row >= image->height() || s.buffer.empty()) return nullptr;
    if (row >= s.firstRow && row < s.firstRow + s.rowCount)
        return s.buffer.data() + std::size_t(row - s.firstRow) * s.rowBytes;
    const int source = image->pixelType() == PixelType::Rgba16Signed ? PixelType::Rgba16 : image->pixelType();
    const PixelConverter& converter = s.converter ? *s.converter : defaultPixelConverter;
    s.firstRow = row;
    s.rowCount = std::min(s.batchRows, image->height() - row);
    // Conversions only read the converter, so the rows of a batch convert side by side.
    ThreadPool::parallelFor(
        poolMain, 0, s.rowCount,
        [&](int k) {
            QMRenderer::RowPin pin(*image, row + k, true, currentWorkerIndex());
            // Every output pixel is opaque: the rendered transparency is not carried over.
            converter.convertRow(pin.data(), source, s.buffer.data() + std::size_t(k) * s.rowBytes, s.outputType,
                                 0, s.width, true);
        },
        LoopSchedule::Chunks);
    return s.buffer.data() + std::size_t(row - s.firstRow) * s.rowBytes;
}

void* saveRowPointer(void* user, int row, int)
{
    return saveRowCallback(static_cast<StreamImage*>(user), row);
}
void saveRowDone(void*, int) {}

void* layerRowPointer(void* user, int row, int)
{
    return PanoramaMultiRow::layerRowSource(static_cast<StreamImage*>(user), row, currentWorkerIndex());
}
void fillLayerRecord(IORecord& record, const LayerOutputState& state)
{
    describeLayerRecord(record, state.width, state.height, state.outputType, state.layer.get(), layerRowPointer);
}

} // namespace

// ---- Output size and canvas ----

void PanoramaMultiRow::outputSize(int* width, int* height)
{
    // The size the render will make, by the render's own rule (rounding, the projection's
    // height and its clamped tilt), so that what the panels show is what comes out.
    PanoExtent e = extent;
    QMRenderer::ProjectedExtent frame;
    if (!outputFrame(frame, width, height, e, settings->outputScale)) *width = *height = 0;
}

const ImageEntry* PanoramaMultiRow::singleViewShot()
{
    if (placedImages.size() < 2) return nullptr;
    const PlacedBrackets brackets = placedBrackets();
    if (brackets.series.size() != 1 || brackets.series.front().size() != placedImages.size()) return nullptr;
    const ImageEntry* first = placedImages.front();
    // A fisheye frame has no rectilinear form of its own.
    if (!first || first->params.isFisheyeLens() || first->params.projection != ProjectionKind::Rectilinear)
        return nullptr;
    return first;
}

bool PanoramaMultiRow::outputFrame(QMRenderer::ProjectedExtent& frame, int* width, int* height,
                                   PanoExtent& renderExtent, double scale)
{
    *width = *height = 0;
    if (const ImageEntry* shot = singleViewShot()) {
        const PanoImage* image = shot->loadedImage ? shot->loadedImage.get() : shot->workingImage.get();
        const ImageParams& p = shot->params;
        if (!image || image->width() < 1 || image->height() < 1 || !(scale > 0.0) || !(p.hfov > 0.0) ||
            !(p.hfov < 160.0))
            return false;
        const double w = std::round(image->width() * scale), h = std::round(image->height() * scale);
        if (!(w >= 1.0 && h >= 1.0 && w <= 2147483647.0 && h <= 2147483647.0)) return false;
        frame = {int(ProjectionKind::Rectilinear), PanoExtent{p.yaw, p.pitch, p.roll, p.hfov}};
        *width = int(w);
        *height = int(h);
        return true;
    }
    const ProjectionKind projection = outputProjection(*settings);
    if (!outputPixelSize(width, height, renderExtent, scale, projection)) return false;
    frame = {int(projection), renderExtent};
    return true;
}

void PanoramaMultiRow::canvasSize(int out[2])
{
    int size[2] = {10, 10};
    const ImageEntry* first = placedImages.empty() ? nullptr : placedImages.front();
    if (state->stage >= 12 && resultImage) {
        size[0] = resultImage->width();
        size[1] = resultImage->height();
    } else if (state->displayMode == 1) {
        size[0] = size[1] = 10;
    } else if (state->displayMode == 2) {
        const double f = first ? focalPixels(first, first->workingImage.get()) : 0.0;
        if (f > 0) {
            size[0] = int(2.0 * std::numbers::pi * f);
            size[1] = int(std::numbers::pi * f);
        } else {
            size[0] = 10;
            size[1] = 5;
        }
    } else {
        PanoramaBase::canvasSize(out);
        return;
    }
    out[0] = size[0];
    out[1] = size[1];
    if (canvasSizeCache[0] != size[0] || canvasSizeCache[1] != size[1]) {
        canvasSizeCache[0] = size[0];
        canvasSizeCache[1] = size[1];
        if (hostCallbacks->refreshOverview) hostCallbacks->refreshOverview();
    }
}

void PanoramaMultiRow::autoCrop()
{
    computePanoramaExtent(*imageSet, extent, settings->multiRowCylindrical,
                          colourContext.get(), true);
    autoCropExtent = extent;
}

double PanoramaMultiRow::fullCircleWidth() const
{
    const ImageEntry* first = placedImages.empty() ? nullptr : placedImages.front();
    const double f = first ? focalPixels(first, first->workingImage.get()) : 0.0;
    return f > 0 ? 2.0 * std::numbers::pi * f : 10.0;
}

ImageEntry* PanoramaMultiRow::nextPlacedImage(int placedIndex) const
{
    if (placedIndex >= int(placedImages.size())) return nullptr;
    std::size_t start = 0;
    if (placedIndex >= 0) {
        const auto at = std::find(images.begin(), images.end(), placedImages[std::size_t(placedIndex)]);
        start = at == images.end() ? 1 : std::size_t(at - images.begin()) + 1;
    }
    for (std::size_t i = start; i < images.size(); ++i)
        if (std::find(placedImages.begin(), placedImages.end(), images[i]) != placedImages.end()) return images[i];
    return nullptr;
}

ImageEntry* PanoramaMultiRow::previousPlacedImage(int placedIndex) const
{
    if (placedIndex < 0 || placedIndex >= int(placedImages.size())) return nullptr;
    const auto at = std::find(images.begin(), images.end(), placedImages[std::size_t(placedIndex)]);
    if (at == images.end()) return nullptr;
    for (std::ptrdiff_t i = (at - images.begin()) - 1; i >= 0; --i)
        if (std::find(placedImages.begin(), placedImages.end(), images[std::size_t(i)]) != placedImages.end())
            return images[std::size_t(i)];
    return nullptr;
}

// ---- The render ----

RenderResult PanoramaMultiRow::renderPanorama(StreamImage** out, bool useSettingsFill)
{
    *out = nullptr;
    beginResultState();
    const RenderResult result = blendRender(out, settings->outputScale, extent, useSettingsFill);
    if (result == renderOk) recordOutputParameters();
    return result;
}

void PanoramaMultiRow::recordOutputParameters()
{
    OutputParameters& p = state->outputParameters;
    p.resultCode = 0;
    p.extent = extent;
    p.outputScale = settings->outputScale;
    p.cylindrical = settings->multiRowCylindrical != 0;
    p.rendered = true;
}

void PanoramaMultiRow::beginResultState()
{
    resultImage.reset();
    state->flags[1] = true;
    state->flags[3] = false;
    state->renderFlag = false;
    const double range = extent.panMax - extent.panMin;
    PanoramaBase::extent = PanoExtent{0.0, range, extent.tiltMin, extent.tiltMax};
    settings->fullCircle = range >= 359.9999;
}

void PanoramaMultiRow::endResultState()
{
    resultExtent = extent;
    state->stage = 12;
    int size[2];
    canvasSize(size);
    updateFieldOfView(0, 0);
}

bool PanoramaMultiRow::cutSeams(const SeamMasksHook& keep)
{
    if (!settings->adaptiveBlending || !keep) return false;
    bool kept = false;
    keepSeams = [&](int width, int height, int workWidth, int workHeight, std::vector<QMRenderer::BlendMask>& masks) {
        kept = keep(width, height, workWidth, workHeight, masks);
        return kept;
    };
    StreamImage* image = nullptr;
    blendRender(&image, settings->outputScale, extent, true);
    delete image;
    keepSeams = nullptr;
    return kept;
}

bool PanoramaMultiRow::adoptResultImage(std::unique_ptr<StreamImage> image)
{
    if (!image) return false;
    int width = 0, height = 0;
    outputSize(&width, &height);
    if (image->width() != width || image->height() != height) return false;
    beginResultState();
    recordOutputParameters();
    image->keptResident.store(false);
    resultImage = std::move(image);
    takeResultResolution();
    endResultState();
    return true;
}

void PanoramaMultiRow::prepareRenderSource(int placedIndex)
{
    ImageEntry* entry = placedImages[std::size_t(placedIndex)];
    const auto at = std::find(images.begin(), images.end(), entry);
    const std::size_t i = std::size_t(at - images.begin());
    const double scale = settings->outputScale;
    if (scale < 0.6 && entry->loadedImage && i < savedLoadedSizes.size()) {
        // A reduced render reads each source at a little more than the output needs.
        const ImageSize saved = savedLoadedSizes[i];
        entry->loadedImage->release();
        entry->loadedImage->resize(std::max(1, int(saved.width * scale * 1.66 + 0.5)),
                                   std::max(1, int(saved.height * scale * 1.66 + 0.5)));
        entry->loadedImage->release();
    }
    // Static blending weighs by the blend weights, adaptive blending by the seams: there only the
    // user's mask applies.
    (*renderContexts)[std::size_t(placedIndex)] =
        SamplerContext(entry, 2, true, !settings->adaptiveBlending, int(settings->interpolation), colourContext.get());
}

QMRenderer::OverlapTest PanoramaMultiRow::placedOverlapTest(bool firstFit) const
{
    // The images' footprints widened by the plan's margin, tested once per pair here: the plan
    // asks for the pairs from several workers and more than once. An image without a size may
    // overlap anything.
    const int n = int(placedImages.size());
    const ImageEntry* first = n > 0 ? placedImages.front() : nullptr;
    const PanoImage* firstImage = first ? first->loadedImage.get() : nullptr;
    const double margin = firstImage ? QMRenderer::blendPlanMargin(focalPixels(first, firstImage),
                                                                   firstImage->halfDiagonal(),
                                                                   first->params.isFisheyeLens(), firstFit)
                                     : 0.0;
    auto sized = [](const ImageEntry* e) {
        return e && e->loadedImage && e->loadedImage->width() > 0 && e->loadedImage->height() > 0;
    };
    // Only pairs near enough to overlap at all are tested, and only the overlapping ones kept (for
    // each image its later partners, in order): a table of every pair and a test of each was the
    // square of the views, 25 MB and a long pause on one thread at 5,000 views.
    struct Overlapping
    {
        std::vector<char> unsized;
        std::vector<std::vector<int>> later;
    };
    auto table = std::make_shared<Overlapping>();
    table->unsized.resize(std::size_t(n));
    for (int a = 0; a < n; ++a) table->unsized[std::size_t(a)] = !sized(placedImages[std::size_t(a)]);
    std::vector<ImageEntry*> measured;
    std::vector<int> index;
    for (int a = 0; a < n; ++a)
        if (!table->unsized[std::size_t(a)]) {
            measured.push_back(placedImages[std::size_t(a)]);
            index.push_back(a);
        }
    const std::vector<std::vector<int>> near = overlapCandidates(measured);
    table->later.resize(std::size_t(n));
    // Each image's list is its own: on the pool, in the same order as on one thread.
    ThreadPool::parallelFor(
        poolMain, 0, int(measured.size()),
        [&](int i) {
            std::vector<int>& later = table->later[std::size_t(index[std::size_t(i)])];
            for (const int j : near[std::size_t(i)]) {
                double measure = 0.0;
                if (imagesOverlap(*measured[std::size_t(i)], *measured[std::size_t(j)], 2, margin, measure))
                    later.push_back(index[std::size_t(j)]);
            }
        },
        LoopSchedule::Strides);
    return [table, n](int a, int b) {
        if (a < 0 || b < 0 || a >= n || b >= n || a == b || table->unsized[std::size_t(a)] ||
            table->unsized[std::size_t(b)])
            return true;
        const std::vector<int>& later = table->later[std::size_t(std::min(a, b))];
        return std::binary_search(later.begin(), later.end(), std::max(a, b));
    };
}

PanoramaMultiRow::PlacedBrackets PanoramaMultiRow::placedBrackets()
{
    PlacedBrackets result;
    result.images.assign(placedImages.size(), QMRenderer::BlendPlanImage{});
    std::lock_guard<std::mutex> lock(bracketRecord.mutex);
    for (const std::vector<int>& members : bracketRecord.series) {
        std::vector<int> positions;
        for (std::size_t k = 0; k < members.size(); ++k) {
            const int index = members[k];
            if (index < 0 || std::size_t(index) >= images.size()) continue;
            const auto placed = std::find(placedImages.begin(), placedImages.end(), images[std::size_t(index)]);
            if (placed == placedImages.end()) continue;
            const int position = int(placed - placedImages.begin());
            result.images[std::size_t(position)] = {int(result.series.size()), int(k)};
            positions.push_back(position);
        }
        if (positions.empty()) continue;
        std::sort(positions.begin(), positions.end());
        result.series.push_back(std::move(positions));
    }
    return result;
}

RenderResult PanoramaMultiRow::blendRender(StreamImage** out, double outputScale, PanoExtent renderExtent,
                                           bool useSettingsFill)
{
    *out = nullptr;
    if (previewJob) previewJob->cancelAndWait();
    busy = true;
    QMRenderer::FinalRenderScope finalRender;

    savedLoadedSizes.assign(images.size(), ImageSize{});
    for (std::size_t i = 0; i < images.size(); ++i)
        if (images[i] && images[i]->loadedImage)
            savedLoadedSizes[i] = {images[i]->loadedImage->width(), images[i]->loadedImage->height()};
    // Keypoints are not needed after alignment; their memory goes to the stream images. They
    // are small pieces of the C heap (half a MB a view), which keeps them resident once freed:
    // given back now, they leave the seam stage's peak, which grows with the views.
    for (ImageEntry* entry : images)
        if (entry) entry->keypoints.clear();
    platform::releaseFreeHeapMemoryWhenWorthIt();

    // The automatic crop ends inside the covered area; should its coarse coverage map still miss
    // a pixel, that pixel lies outside the panorama, where an interpolation only smears the
    // nearest picture into a corner, so it takes the gap colour. An extent the user set keeps the
    // gap filling the user chose.
    const PanoExtent& a = autoCropExtent;
    const bool autoCropped = renderExtent.panMin == a.panMin && renderExtent.panMax == a.panMax &&
                             renderExtent.tiltMin == a.tiltMin && renderExtent.tiltMax == a.tiltMax;
    int width = 0, height = 0;
    QMRenderer::ProjectedExtent frame;
    if (!outputFrame(frame, &width, &height, renderExtent, outputScale) || width < 1 || height < 1) {
        busy = false;
        return renderNoOutputSize;
    }
    const ProjectionKind projection = ProjectionKind(frame.kind);
    // Inserted graphics are placed for this extent and drawn over the blended result below (on
    // one view's frame as if it were the angular projection of the extent: a planar graphic
    // keeps its place relative to the picture).
    const ProjectionKind graphicsProjection =
        projection == ProjectionKind::Rectilinear ? outputProjection(*settings) : projection;
    if (graphics) placeGraphicsForRender(*graphics, renderExtent, graphicsProjection, sphericalPreview);

    QMRenderer::BlendSettings blend;
    blend.hdrMode = settings->hdrMode;
    blend.postProcessing = settings->postProcessing;
    blend.useSeams = settings->adaptiveBlending;
    blend.workPixelType = PixelType::RgbaHalf;
    blend.fillGaps = useSettingsFill ? settings->fillMode : 1;
    if (blend.fillGaps == 2 && autoCropped) blend.fillGaps = 1;
    for (int c = 0; c < 4; ++c) blend.background[c] = std::uint16_t(((settings->fillColour >> (8 * c)) & 0xFF) << 8);
    blend.colourContext = colourContext.get();
    blend.inMemorySources = false;
    QMRenderer::ProgressRange status;
    status.progress = [](double f) {
        if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(f);
    };
    if (hostCallbacks->isCancelled) status.cancel = [] { return hostCallbacks->isCancelled(); };

    // The meshes live for this render only: the views and the next render follow the global
    // model unless asked again.
    struct ClearMeshes
    {
        const std::vector<ImageEntry*>& list;
        ~ClearMeshes() { clearOverlapMeshes(list); }
    } clearMeshes{images};
    lastOverlapRefinement = {};
    if (settings->refineOverlaps) {
        StageClock stage("refine overlaps");
        std::vector<ImagePair*> pairs;
        if (const ControlPointSet* set = largestComponent())
            pairs = set->pairs;
        else
            for (const auto& pair : matchGraph.pairs) pairs.push_back(pair.get());
        lastOverlapRefinement = refineOverlaps(images, placedImages, pairs);
        logPrintf("Overlap refinement: %d pairs, %d images, overlap PSNR %.2f dB -> %.2f dB\n",
                  lastOverlapRefinement.pairs, lastOverlapRefinement.images, lastOverlapRefinement.psnrGlobal,
                  lastOverlapRefinement.psnrRefined);
    }

    const int placed = int(placedImages.size());
    std::vector<SamplerContext> contexts;
    std::vector<QMRenderer::BlendMask> masks;
    // Which masks went to their swap files (a failed write keeps one in memory, whole).
    std::vector<char> parkedMasks;
    bool maskReadFailed = false;
    RenderResult result = renderOk;
    StreamImage* rendered = nullptr;
    bool noDisk = false;
    // Memory that cannot be had even after the stream images spilled to disk ends the render
    // as a failure the caller reports, not the program; nothing has been written then.
    try {
        struct ClearContexts
        {
            std::vector<SamplerContext>** slot;
            ~ClearContexts() { *slot = nullptr; }
        } clearContexts{&renderContexts};
        contexts.resize(static_cast<std::size_t>(placed));
        renderContexts = &contexts;
        ThreadPool::parallelFor(
            poolMain, 0, placed, [this](int i) { prepareRenderSource(i); }, LoopSchedule::Indices);
        // A first image under half the output's width keeps the pyramid's kernels inside it.
        const double fieldOfView = firstImageFieldOfView(contexts, int(projection));

        // The blend plan over the placed images.
        const int blendKind = settings->adaptiveBlending ? 16 : 8;
        const PlacedBrackets brackets = placedBrackets();
        if (blendPlan.images != brackets.images || blendPlan.hdrMode != settings->hdrMode) blendPlan.invalidate();
        if (!blendPlan.valid) {
            blendPlan.images = brackets.images;
            blendPlan.overlaps = placedOverlapTest(blendKind == 16);
            blendPlan.hdrMode = settings->hdrMode;
            blendPlan.ensure(blendKind);
        }
        const std::vector<QMRenderer::BlendGroup> groups = blendPlan.groups;

        // The seams, the stack vote and the quality canvas read the working images, which stay in
        // memory until the blend: the stream images they make room for those under the run's
        // budget (--memory) rather than add to it, as the blend's do for the sources it decodes.
        // At a thousand small views the working images are a gigabyte.
        std::optional<QMRenderer::OutsideHold> workingHold;
        workingHold.emplace(inMemoryImageBytes(images));

        // Repeated frames: what only a minority of the groups covering a place shows is left out
        // of them, for the seams and the blend alike. Exposure fusion keeps its own weights.
        QMRenderer::StackConsensus consensus;
        lastStackVote = {};
        const bool stackVote = settings->removePassersBy && settings->hdrMode == 0 && groups.size() >= 3;
        // The seams, the stack vote and the quality report's canvas read the working images with
        // their masks on their alpha, put there before any of them starts: the canvas is drawn
        // beside the others.
        std::vector<SamplerContext> seamContexts;
        if (settings->adaptiveBlending || stackVote || settings->measureQuality)
            for (ImageEntry* entry : placedImages) maskWorkingAlpha(*entry);
        if (settings->adaptiveBlending || stackVote)
            for (ImageEntry* entry : placedImages)
                seamContexts.emplace_back(entry, 1, false, false, int(InterpolationKind::Bilinear), nullptr);
        // A run that rendered straight after aligning has every view's working pixels in its
        // cache file: each reader takes them back only for its own render of them, so they are
        // not all resident from the first seam to the last.
        std::optional<WorkingPixelHolds> holds;
        if (keepLoadedPixelsForRender && (settings->adaptiveBlending || stackVote || settings->measureQuality)) {
            holds.emplace(
                placedImages,
                [this](ImageEntry& entry) {
                    if (!reloadPixelsOf(&entry)) return false;
                    maskWorkingAlpha(entry);
                    return true;
                },
                [](const ImageEntry& entry) { return workingPixelsInCache(entry); });
            holds->parkAll();
            workingHold.emplace(inMemoryImageBytes(images));
            // The C heap keeps the parked pixels' pages otherwise, and the seams' pyramids are
            // mapped beside them.
            platform::releaseFreeHeapMemoryWhenWorthIt();
        }
        // The quality report's canvas and seams are measured on a thread of their own beside the
        // stack vote and the seams, which wait for it only once their seams are cut.
        std::optional<RenderQualityMeasurer> quality;
        if (settings->measureQuality) {
            try {
                quality.emplace(*this, frame, width, height, groups, settings->adaptiveBlending || stackVote,
                                holds ? &*holds : nullptr);
            } catch (const std::system_error&) {
                // No thread to be had: the report goes without the render's figures.
            }
        }
        // A run that renders straight after aligning renders each view in one group of the seams
        // and one of the blend, and nothing else renders the views meanwhile: the radius tables
        // of their colour corrections (the exposure stage filled every view's) are then held only
        // for the groups being rendered. A quality canvas drawn beside the seams reads them too.
        const bool dropTables = keepLoadedPixelsForRender;
        const auto dropCorrectionTables = [&] {
            for (ImageEntry* entry : placedImages)
                if (entry && entry->params.colourCorrection) entry->params.colourCorrection->dropRadiusTables();
        };
        // Nor does anything read the views' thumbnails again (the exposure stage's overlaps and
        // the blend plan were their last readers): 48 KB a view, 470 MB at ten thousand views.
        if (dropTables)
            for (ImageEntry* entry : images)
                if (entry) entry->thumbnail.reset();
        if (settings->adaptiveBlending || stackVote) {
            QMRenderer::SeamCreator seams(&status, colourContext.get(), true);
            seams.prepare(frame, width, height, fieldOfView);
            // Each seam mask, of the seams' whole canvas, waits for the blend; at a thousand small
            // views they come to hundreds of MB. Where they would, each goes to its swap file once
            // the next seam is cut (two values in long runs, it codes to little) and comes back
            // when the blend builds its levels.
            const std::int64_t maskBytes = std::int64_t(seams.workWidth) * seams.workHeight;
            const bool parkMasks = maskBytes * std::int64_t(groups.size() > 1 ? groups.size() - 1 : 0) >= parkedMaskBytes;
            const auto parkCutMasks = [&] {
                for (std::size_t k = parkedMasks.size(); k < masks.size(); ++k)
                    parkedMasks.push_back(masks[k].mask && masks[k].mask->flushToSwap() ? 1 : 0);
            };
            if (quality || parkMasks)
                seams.seamCut = [&](int group, StreamImage& mask, StreamImage* cost,
                                    const QMRenderer::OverlapRect& rect) {
                    if (parkMasks) parkCutMasks();
                    if (quality) quality->seamCut(group, mask, cost, rect);
                };
            // The seam creator works on the panorama reduced to its working size, and so must its renderer.
            QMRenderer::ListLayerRenderer seamList(seamContexts, groups, frame, seams.workWidth, seams.workHeight,
                                                   seams.seamSettings);
            if (dropTables && !quality) {
                seamList.dropsCorrectionTables = true;
                dropCorrectionTables();
            }
            QMRenderer::OnceRenderedLayers seamLayers(seamList, groups, holds ? &*holds : nullptr);
            if (stackVote) {
                StageClock stage("stack");
                if (!consensus.build(groups, seamLayers, seams.workWidth, seams.workHeight, &status)) {
                    result = renderFailed;
                } else {
                    lastStackVote = consensus.stats;
                    logPrintf("Repeated frames: %lld of %lld stacked working pixels left out (threshold %.3f)\n",
                              static_cast<long long>(consensus.stats.excludedPixels),
                              static_cast<long long>(consensus.stats.stackedPixels), consensus.stats.threshold);
                }
            }
            if (result == renderOk && settings->adaptiveBlending) {
                StageClock stage("seams");
                if (hostCallbacks->progressStatus)
                    hostCallbacks->progressStatus(
                        shownText(QT_TRANSLATE_NOOP("norv", "Überblenden/Rendern (1/2)...")).c_str());
                QMRenderer::ConsensusLayerRenderer seamVoted(seamLayers, consensus, seams.workWidth, seams.workHeight);
                QMRenderer::LayerRenderer& seamSource =
                    consensus.active() ? static_cast<QMRenderer::LayerRenderer&>(seamVoted) : seamLayers;
                // Seams decided before (a banded render's plan) stand in for cutting them anew,
                // where nothing else reads the seams' layers.
                const bool decided = takeSeams && !consensus.active() && !quality &&
                                     takeSeams(width, height, seams.workWidth, seams.workHeight, masks);
                if (!decided && !seams.createSeams(groups, seamSource, masks)) result = renderFailed;
                if (keepSeams && result == renderOk && !keepSeams(width, height, seams.workWidth, seams.workHeight, masks))
                    result = renderFailed;
                if (parkMasks) parkCutMasks();
            }
        }
        if (result == renderOk && quality) renderQuality = quality->finish(settings->adaptiveBlending);
        // Done with the working images before the blend lets them go.
        quality.reset();

        if (result == renderOk && !keepSeams) {
            StageClock stage("blend");
            for (ImageEntry* entry : images)
                if (entry && entry->workingImage) entry->workingImage->release();
            workingHold.emplace(inMemoryImageBytes(images));
            if (dropTables) dropCorrectionTables();
            // The seam stage leaves tens of MB free in the C heap's arenas (40 MB at eight views
            // of 12 MP), which would stay resident beside the blend's levels, the render's peak.
            // Giving them back costs a few milliseconds.
            platform::releaseFreeHeapMemoryWhenWorthIt();
            QMRenderer::FmbBlendHDR blender(&blend, &status, settings->adaptiveBlending ? &masks : nullptr);
            blender.postProcessor = &postProcessor;
            if (resultRowsType == PixelType::Rgba8 && settings->hdrMode == 0) {
                // The rows a save of 8-bit rows would convert from the half result, by the same
                // call with the same converter and post-processor; the output profile stays the save's.
                void* converter = colourContext ? &colourContext->converter : nullptr;
                void* processor = &postProcessor;
                blender.resultConversion = {PixelType::Rgba8, [converter, processor](const void* half, void* row, int n) {
                                                ioColourCallbacks().convertPixels(half, PixelType::RgbaHalf, row,
                                                                                  PixelType::Rgba8, 0, n, false,
                                                                                  converter, processor);
                                            }};
            }
            if (graphics && !graphics->items.empty())
                blender.drawOverlays = [&](StreamImage& image, const QMRenderer::ProjectedExtent&, bool) {
                    RenderInStreamImage destination(&image);
                    renderGraphicOverlays(*graphics, destination, int(settings->interpolation), width, height, true,
                                          graphicsProjection, renderExtent, IntRect{0, 0, width, height},
                                          renderExtent.panMax - renderExtent.panMin >= 360.0);
                };
            QMRenderer::ListLayerRenderer layers(contexts, groups, frame, width, height, blend);
            layers.dropsCorrectionTables = dropTables;
            int perGroup = 1;
            for (const std::vector<int>& series : brackets.series) perGroup = std::max(perGroup, int(series.size()));
            // As the preview does, so the render shows what the preview showed.
            QMRenderer::equaliseExposures(contexts, brackets.series, settings->hdrMode);
            if (previewJob) previewJob->cancelAndWait();
            QMRenderer::ConsensusLayerRenderer voted(layers, consensus, width, height);
            QMRenderer::LayerRenderer& blendSource =
                consensus.active() ? static_cast<QMRenderer::LayerRenderer&>(voted) : layers;
            // A group's mask is read only while its group blends: once the blender is done with
            // the group, it goes.
            QMRenderer::GroupFinishedHook source(blendSource, [&](int group) {
                // What a group's render took of the C heap (its views' mappers and source
                // copies' tables) is free again: its pages go back before the next group's.
                if (dropTables) platform::releaseFreeHeapMemoryWhenWorthIt();
                if (group < 1 || std::size_t(group) > masks.size()) return;
                QMRenderer::BlendMask& mask = masks[std::size_t(group - 1)];
                if (mask.mask && mask.mask->ioError.load() && std::size_t(group - 1) < parkedMasks.size() &&
                    parkedMasks[std::size_t(group - 1)])
                    maskReadFailed = true;
                delete mask.mask;
                mask.mask = nullptr;
            });
            // A task of a banded render blends its band and the rows that reach it.
            std::optional<QMRenderer::BandWindowRenderer> band;
            if (renderBands > 0) {
                const auto [first, end] = QMRenderer::bandRows(renderBand, renderBands, height);
                band.emplace(source, blender, height);
                blender.resultRowsFirst = first;
                blender.resultRowsEnd = end;
            }
            QMRenderer::LayerRenderer& blendInput = band ? static_cast<QMRenderer::LayerRenderer&>(*band) : source;
            const auto outcome = QMRenderer::runFinalBlend(
                blender, frame, width, height, fieldOfView, perGroup, QMRenderer::blendSwapFolder(), groups, blendInput, rendered,
                settings->adaptiveBlending, [](const std::string& text) {
                    // The blend names its part in the program's own words (blendStatuses).
                    if (hostCallbacks->progressStatus) hostCallbacks->progressStatus(shownText(text.c_str()).c_str());
                });
            if (band)
                logPrintf("Band %d of %d: rows %d to %d of %d, blended from row %d to %d (%d levels)\n", renderBand,
                          renderBands, QMRenderer::bandRows(renderBand, renderBands, height).first,
                          QMRenderer::bandRows(renderBand, renderBands, height).second, height, band->windowTop(),
                          band->windowEnd(), blender.levelCount);
            noDisk = outcome == QMRenderer::FinalBlendOutcome::NoDiskSpace;
            if (outcome != QMRenderer::FinalBlendOutcome::Blended) result = noDisk ? renderNoTempSpace : renderFailed;
            // A mask that came back from its swap file with a failed read blended damaged weights.
            if (result == renderOk && maskReadFailed) result = renderFailed;
        }
    } catch (const std::bad_alloc&) {
        delete rendered;
        rendered = nullptr;
        result = renderFailed;
    }
    masks.clear();
    contexts.clear();

    for (std::size_t i = 0; i < images.size(); ++i) {
        ImageEntry* entry = images[i];
        if (!entry || !entry->loadedImage) continue;
        entry->loadedImage->release();
        if (outputScale < 0.6 && i < savedLoadedSizes.size() && savedLoadedSizes[i].width > 0) {
            entry->loadedImage->resize(savedLoadedSizes[i].width, savedLoadedSizes[i].height);
            entry->loadedImage->release();
        }
    }
    savedLoadedSizes.clear();
    busy = false;

    if (hostCallbacks->isCancelled && hostCallbacks->isCancelled()) {
        delete rendered;
        return renderCancelled;
    }
    if (result != renderOk || !rendered) {
        delete rendered;
        return result == renderOk ? renderFailed : result;
    }
    *out = rendered;
    return renderOk;
}

bool PanoramaMultiRow::createResultImage()
{
    StreamImage* image = nullptr;
    struct RowsType
    {
        int& type;
        ~RowsType() { type = 0; }
    } rowsType{resultRowsType};
    resultRowsType = resultForEightBitFile ? PixelType::Rgba8 : 0;
    const RenderResult result = renderPanorama(&image, true);
    std::unique_ptr<StreamImage> rendered(image);
    const bool converted = resultForEightBitFile && rendered && rendered->pixelType() == PixelType::Rgba8;
    if (result == renderOk && rendered && (rendered->pixelType() == PixelType::RgbaHalf || converted)) {
        // The blend's own half-float level (or the rows it converted for the file) is the result
        // already: a copy would hold the panorama twice at the peak and fault in fresh pages for
        // every row of it.
        rendered->keptResident.store(false);
        resultImage = std::move(rendered);
        takeResultResolution();
    } else if (result == renderOk && rendered) {
        resultImage = std::make_unique<StreamImage>(rendered->width(), rendered->height(), PixelType::RgbaHalf,
                                                    false);
        QMRenderer::RollConvertJob job;
        job.source = rendered.get();
        job.destination = resultImage.get();
        job.sourceType = rendered->pixelType() == PixelType::Rgba16Signed ? PixelType::Rgba16 : rendered->pixelType();
        job.destinationType = PixelType::RgbaHalf;
        job.width = rendered->width();
        job.converter = colourContext ? &colourContext->converter : nullptr;
        QMRenderer::rollAndConvertImageRows(rendered->height(), job);
        takeResultResolution();
    }
    rendered.reset();
    if (result == renderFailed || result == renderNoTempSpace || result == renderNoOutputSize) {
        reportResult(result);
        return false;
    }
    if (resultImage) {
        endResultState();
        return true;
    }
    reloadAllSourcePixels();
    if (previewJob) previewJob->cancelAndWait();
    int size[2];
    canvasSize(size);
    return true;
}

bool PanoramaMultiRow::renderAndSave(IoEntryFn writer, IORecord* record, std::int64_t* writerResult,
                                     std::function<void(StreamImage*)> exportInteractive, bool quiet)
{
    if (writerResult) *writerResult = 0;
    StreamImage* image = nullptr;
    const RenderResult result = renderPanorama(&image, true);
    std::unique_ptr<StreamImage> rendered(image);
    if (!quiet) reportResult(result);
    bool written = false;
    if (result == renderOk && rendered) {
        if (record->fileName == nullptr || record->fileName[0] == 0) {
            if (writerResult) *writerResult = 1;
            written = true;
        } else {
            if (hostCallbacks->progressStatus)
                hostCallbacks->progressStatus(
                    shownText(QT_TRANSLATE_NOOP("norv", "Speichern als Bild...")).c_str());
            SaveRowState& s = saveRows;
            s.image = rendered.get();
            s.width = rendered->width();
            s.outputType = settings->outputPixelType;
            s.converter = colourContext ? &colourContext->converter : nullptr;
            s.rowBytes = std::size_t(s.width) * std::size_t(std::max(bytesPerPixel(s.outputType), 1)) * 4;
            // About 8 MB of converted rows ahead of the writer, at least one row.
            s.batchRows = int(std::clamp<std::size_t>((std::size_t(8) << 20) / std::max<std::size_t>(s.rowBytes, 1),
                                                      1, 256));
            s.firstRow = s.rowCount = 0;
            s.buffer.assign(s.rowBytes * std::size_t(s.batchRows), 0);
            record->pixelFormat = record->requestedFormat = settings->outputPixelType;
            record->width = rendered->width();
            record->height = rendered->height();
            // Resolutions from EXIF can be anything: keep them inside 16.16.
            double dpi = images.empty() || !images.front() ? 72.0 : images.front()->metadata.resolution;
            if (!(dpi > 0.0)) dpi = 72.0;
            dpi = std::min(dpi, 32767.0);
            record->resolutionX = record->resolutionY = std::int32_t(dpi * 65536.0);
            record->saveRowPointer = saveRowPointer;
            record->saveRowDone = saveRowDone;
            record->saveRowUser = rendered.get();
            const std::string xmp =
                panoramaXmpPacket(photoSphereXmp, rendered->width(), rendered->height(), PanoramaBase::extent);
            if (record->xmpPacket == nullptr || record->xmpPacket[0] == 0) record->xmpPacket = xmp.c_str();
            std::int64_t writerCode = 0;
            writer(IoCommand::Save, record, &writerCode);
            if (writerResult) *writerResult = writerCode;
            written = writerCode != 0;
            record->xmpPacket = nullptr;
            s = SaveRowState{};
        }
        if (exportInteractive) {
            if (hostCallbacks->progressStatus)
                hostCallbacks->progressStatus(
                    shownText(QT_TRANSLATE_NOOP("norv", "Speichern als interaktives Panorama...")).c_str());
            exportInteractive(rendered.get());
        }
    }
    rendered.reset();
    reloadAllSourcePixels();
    if (previewJob) previewJob->cancelAndWait();
    // A render whose file could not be written is not a success.
    return result == renderOk && written;
}

// ---- Layer output ----

void PanoramaMultiRow::beginLayerOutput(IORecord* record, int* width, int* height, int outputType, bool invertAlpha)
{
    LayerOutputState& s = layerOutput();
    s = LayerOutputState{};
    s.begin(resultImage.get(), width, height, outputType, invertAlpha, &postProcessor, colourContext.get());
    PanoramaBase::extent.tiltMin = extent.tiltMin;
    PanoramaBase::extent.tiltMax = extent.tiltMax;
    for (ImageEntry* entry : placedImages) {
        s.samplers.emplace_back(entry, 2, false, false, int(settings->interpolation), colourContext.get());
        if (entry->loadedImage && entry->loadedImage->hasMemory()) entry->mask.applyToAlpha(*entry->loadedImage);
    }
    if (s.width < 1 || s.height < 1) return;
    s.layer = std::make_unique<StreamImage>(s.width, s.height, PixelType::RgbaHalf, true, StreamImage::FillEmptyWhite);
    if (record) fillLayerRecord(*record, s);
}

bool PanoramaMultiRow::renderLayer(int placedIndex, IORecord* record)
{
    LayerOutputState& s = layerOutput();
    if (!s.layer || placedIndex < 0 || placedIndex >= int(s.samplers.size())) return false;
    s.layer->discard();
    SamplerContext& context = s.samplers[std::size_t(placedIndex)];
    ImageEntry* entry = context.entry;
    context.ensureSource();
    if (context.image && entry) entry->mask.applyToAlpha(*context.image);
    std::vector<SamplerContext> one{context};
    RenderInStreamImage destination(s.layer.get());
    PanoExtent renderExtent = extent;
    QMRenderer::ProjectedExtent frame;
    int frameWidth = 0, frameHeight = 0;
    outputFrame(frame, &frameWidth, &frameHeight, renderExtent, settings->outputScale);
    const RenderView view = frame.kind == int(ProjectionKind::Rectilinear)
                                ? RenderView{ProjectionKind::Rectilinear, frame.extent}
                                : RenderView{outputProjection(*settings), extent};
    renderImageListInMemory(one, destination, ImageSize{s.width, s.height}, nullptr, view, {}, colourContext.get());
    if (context.image) context.image->release();
    if (record) fillLayerRecord(*record, s);
    return !context.failed();
}

void PanoramaMultiRow::endLayerOutput()
{
    LayerOutputState& s = layerOutput();
    s.layer.reset();
    s.samplers.clear();
    s.rowBuffer.clear();
    for (ImageEntry* entry : images)
        if (entry && entry->loadedImage) entry->loadedImage->release();
    s = LayerOutputState{};
}

void* PanoramaMultiRow::layerRowSource(StreamImage* layer, int row, int worker)
{
    LayerOutputState& s = layerOutput();
    if (!layer || s.rowBuffer.empty()) return nullptr;
    const int y = row + s.rowOffset;
    if (y < 0 || y >= layer->height()) return nullptr;
    return convertLayerRow(*layer, y, worker, s.rowBuffer.data(), s.width, s.outputType, s.invertAlpha,
                           s.postProcessor, s.converter);
}

} // namespace norv
