#include "engine/project/multirow/PanoramaMultiRow.h"

namespace norv {

void PanoramaMultiRow::outputSize(int* width, int* height)
{
    *width = 0;
    *height = 0;
}

bool PanoramaMultiRow::createResultImage() { return false; }

void PanoramaMultiRow::canvasSize(int out[2]) { PanoramaBase::canvasSize(out); }

void PanoramaMultiRow::autoCrop() {}

bool PanoramaMultiRow::renderAndSave(IoEntryFn, IORecord*, std::int64_t*,
                                     std::function<void(QMRenderer::StreamImage*)>, bool)
{
    return false;
}

void PanoramaMultiRow::beginLayerOutput(IORecord*, int* width, int* height, int, bool)
{
    if (width) *width = 0;
    if (height) *height = 0;
}

bool PanoramaMultiRow::renderLayer(int, IORecord*) { return false; }

void PanoramaMultiRow::endLayerOutput() {}

RenderResult PanoramaMultiRow::renderPanorama(QMRenderer::StreamImage** out, bool)
{
    if (out) *out = nullptr;
    return renderFailed;
}

RenderResult PanoramaMultiRow::blendRender(QMRenderer::StreamImage** out, double, PanoExtent, ProjectionKind, bool)
{
    if (out) *out = nullptr;
    return renderFailed;
}

void PanoramaMultiRow::prepareRenderSource(int) {}

double PanoramaMultiRow::fullCircleWidth() const { return 10.0; }

ImageEntry* PanoramaMultiRow::nextPlacedImage(int) const { return nullptr; }

ImageEntry* PanoramaMultiRow::previousPlacedImage(int) const { return nullptr; }

void* PanoramaMultiRow::layerRowSource(QMRenderer::StreamImage*, int, int) { return nullptr; }

} // namespace norv
