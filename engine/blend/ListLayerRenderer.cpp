#include "engine/blend/ListLayerRenderer.h"


#include "engine/geometry/ImageListRender.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Projection.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/render/ImageListRenderer.h"
#include "engine/render/RowKernelSink.h"
#include "engine/render/RowKernelTable.h"
#include "engine/render/RowSource.h"
#include "engine/sampler/SamplerContext.h"

#include <algorithm>
#include <climits>

namespace norv::QMRenderer {

namespace {

// Maps the contexts onto a width x height canvas (projection prepared, footprints stored):
// with viewFrame a rectilinear view whose yaw, pitch, roll and horizontal field of view are the
// four extent values, else the panorama canvas of `frame`. Returns the footprints' bounding
// box, or an empty rectangle.
IntRect mapSamplerContexts(std::vector<SamplerContext>& contexts, Projection& projection, int width,
                           int height, const ProjectedExtent& frame, bool viewFrame)
{
    SamplerRenderList list(contexts);
    if (viewFrame) {
        // A view: yaw, pitch, roll and horizontal field of view in the extent's four values.
        prepareViewMappers(projection, list, width, height, frame.extent);
    } else {
        const auto kind = ProjectionKind(frame.kind);
        const FrameGeometry outline = makePanoramaFrame(width, height, frame.extent, kind);
        const FrameGeometry canvas = makePanoramaInverseFrame(width, height, frame.extent, kind);
        // Angular sources wrap, so both halves around their centre can be sampled.
        projection.prepareMappers(list, width, height, outline, canvas, identityMatrix4(), true);
    }
    // Every context needs its box: the row releases free a stream source once the bands have
    // passed its last footprint row.
    IntRect all{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int i = 0; i < int(contexts.size()); ++i) {
        IntRect box{-1, -1, -1, -1};
        bool first = true;
        for (const IntRect& r : projection.footprints()[std::size_t(i)]) {
            if (r.empty()) continue;
            box = first ? r
                        : IntRect{std::min(box.x0, r.x0), std::min(box.y0, r.y0), std::max(box.x1, r.x1),
                                  std::max(box.y1, r.y1)};
            first = false;
        }
        list.setFootprintBox(i, box);
        if (first) continue;
        all = {std::min(all.x0, box.x0), std::min(all.y0, box.y0), std::max(all.x1, box.x1),
               std::max(all.y1, box.y1)};
    }
    return all.x0 < all.x1 && all.y0 < all.y1 ? all : IntRect{0, 0, 0, 0};
}

} // namespace

struct ListLayerRenderer::Layer
{
    std::vector<SamplerContext> contexts;
    std::unique_ptr<Projection> projection;
    IntRect footprint{0, 0, 0, 0};
};

void blendKindModes(int blendKind, int hdrMode, int& blendMode, int& weightMode)
{
    const int quiet = (hdrMode == 1 || hdrMode == 3) ? 0 : hdrMode;
    switch (blendKind) {
    case 2:
        blendMode = BlendMode::Average;
        weightMode = hdrMode;
        break;
    case 4:
        blendMode = BlendMode::AlphaCrossfade;
        weightMode = quiet;
        break;
    case 1:
        blendMode = BlendMode::FillEmpty;
        weightMode = quiet;
        break;
    default:
        blendMode = BlendMode::FillEmpty;
        weightMode = hdrMode;
        break;
    }
}

std::vector<float> equaliseExposures(std::vector<SamplerContext>& images,
                                     const std::vector<std::vector<int>>& brackets, int hdrMode)
{
    if (hdrMode != 1 && hdrMode != 3) return {};
    std::vector<ColourCorrection*> corrections;
    std::vector<double> exposures;
    for (SamplerContext& s : images) {
        ImageParams* p = rowImageParams(s);
        if (!p || !p->colourCorrection) break;
        corrections.push_back(p->colourCorrection.get());
        exposures.push_back(double(p->colourCorrection->combinedExposure));
    }
    std::vector<float> factors = equalisedExposureFactors(exposures, brackets);
    for (std::size_t i = 0; i < corrections.size(); ++i) corrections[i]->renderExposure = factors[i];
    return factors;
}

ListLayerRenderer::ListLayerRenderer(std::vector<SamplerContext>& images, const std::vector<BlendGroup>& groups,
                                     const ProjectedExtent& extent, int width, int height,
                                     const BlendSettings& settings)
    : images(images), groups(groups), extent(extent), width(width), height(height), settings(settings)
{
    layers.resize(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) layers[g].resize(groups[g].lists.size());
}

ListLayerRenderer::~ListLayerRenderer()
{
    for (std::size_t g = 0; g < layers.size(); ++g) groupFinished(int(g));
}

ListLayerRenderer::Layer& ListLayerRenderer::layer(int group, int list)
{
    std::unique_ptr<Layer>& slot = layers[std::size_t(group)][std::size_t(list)];
    if (slot) return *slot;
    slot = std::make_unique<Layer>();
    Layer& l = *slot;
    for (int i : groups[std::size_t(group)].lists[std::size_t(list)])
        if (i >= 0 && std::size_t(i) < images.size()) l.contexts.push_back(images[std::size_t(i)]);
    // Side by side: at ten thousand views a group's are hundreds of tables.
    ThreadPool::parallelFor(
        pool ? *pool : poolMain, 0, int(l.contexts.size()),
        [&](int i) {
            if (ImageParams* p = rowImageParams(l.contexts[std::size_t(i)]); p && p->colourCorrection)
                p->colourCorrection->restoreRadiusTables();
        },
        LoopSchedule::Chunks);

    SamplerRenderList entries(l.contexts);
    entries.beginListRender(!settings.inMemorySources);
    l.projection = std::make_unique<Projection>(settings.projectionFlag);
    if (pool) l.projection->setPool(*pool);
    // Per pixel, the trigonometry of the angles was a twentieth of the seams' and the blend's
    // processor time at camera sizes. Where no lens polynomial bends the mapping, each span's
    // middle is checked to a hundredth of a pixel and the fill on both sides of it stays within
    // about a quarter of that (at eight views of 12.6 MP four ten-thousandths at most), far below
    // what a sampler shows.
    l.projection->setGridMapping(0.01);
    l.footprint = mapSamplerContexts(l.contexts, *l.projection, width, height, extent, extent.kind == 1);
    return l;
}

IntRect ListLayerRenderer::footprint(int group, int list)
{
    if (group < 0 || group >= int(groups.size()) || list < 0 ||
        list >= int(groups[std::size_t(group)].lists.size()))
        return {0, 0, 0, 0};
    return layer(group, list).footprint;
}

std::vector<IntRect> ListLayerRenderer::imageFootprints(int group, int list)
{
    if (footprint(group, list).empty()) return {};
    std::vector<IntRect> boxes;
    for (const SamplerContext& c : layer(group, list).contexts) {
        const int* f = c.footprint;
        boxes.push_back(f[2] > f[0] && f[3] > f[1] ? IntRect{f[0], f[1], f[2], f[3]} : IntRect{});
    }
    return boxes;
}

bool ListLayerRenderer::render(int group, int list, RenderInStreamImage& destination, const IntRect& rect)
{
    if (group < 0 || group >= int(groups.size()) || list < 0 ||
        list >= int(groups[std::size_t(group)].lists.size()))
        return false;
    Layer& l = layer(group, list);
    if (rect.empty() || l.contexts.empty()) return true;

    // The sources this band reaches that are not open yet, first needed first. They are opened
    // side by side before the tiles run: a tile opening one itself would hold up every other tile
    // that needs an image opened.
    std::vector<SourceTile> tiles;
    for (int i = 0; i < int(l.contexts.size()); ++i) {
        const SamplerContext& c = l.contexts[std::size_t(i)];
        const int* f = c.footprint;
        if (c.streamSource && !c.streamImage.load(std::memory_order_acquire) && !c.failed() && f[1] < rect.y1 &&
            f[3] > rect.y0 && f[0] < rect.x1 && f[2] > rect.x0)
            tiles.push_back({i, {f[0], f[1], f[2], f[3]}});
    }
    std::stable_sort(tiles.begin(), tiles.end(), [](const SourceTile& a, const SourceTile& b) {
        return a.footprint.y0 != b.footprint.y0 ? a.footprint.y0 < b.footprint.y0
                                                : a.footprint.x0 < b.footprint.x0;
    });
    if (prefetch)
        prefetch(tiles, l.contexts, 0);
    else if (tiles.size() > 1)
        ThreadPool::parallelFor(
            pool ? *pool : poolMain, 0, int(tiles.size()),
            [&](int j) {
                SamplerContext& c = l.contexts[std::size_t(tiles[std::size_t(j)].image)];
                c.openStreamImage(c.colourContext, c.kind);
            },
            LoopSchedule::Indices);

    RowKernelContext context;
    context.samplers = &l.contexts;
    context.destination = &destination;
    blendKindModes(blendKind, settings.hdrMode, context.blendMode, context.weightMode);
    context.fusion = fusionParametersOf(settings.postProcessing);
    context.converter = settings.colourContext ? &settings.colourContext->converter : &defaultPixelConverter;
    // The backgrounds stay the context's: white and fully transparent in every format.
    const int type = destination.pixelType();
    const int mode = type == PixelType::RgbaHalf || type == PixelType::RgbaFloat ? 0 : 1;
    RowKernelTable table(&l.contexts, &destination, mode, 2, &context);
    RowKernelSink sink(table);
    l.projection->render(rect, sink, -1, false, nullptr);
    return true;
}

void ListLayerRenderer::beginBlend(int /*level*/, int levelWidth, int levelHeight, int kind)
{
    blendKind = kind;
    if (levelWidth == width && levelHeight == height) return;
    for (std::size_t g = 0; g < layers.size(); ++g) groupFinished(int(g));
    width = levelWidth;
    height = levelHeight;
}

void ListLayerRenderer::groupFinished(int group)
{
    if (group < 0 || group >= int(layers.size())) return;
    for (std::unique_ptr<Layer>& l : layers[std::size_t(group)]) {
        if (!l) continue;
        SamplerRenderList(l->contexts).releaseOwnedStreamImages();
        if (dropsCorrectionTables)
            for (SamplerContext& c : l->contexts)
                if (ImageParams* p = rowImageParams(c); p && p->colourCorrection)
                    p->colourCorrection->dropRadiusTables();
        l.reset();
    }
}

} // namespace norv::QMRenderer
