#include "engine/view/PreviewRenderer.h"

#include "engine/project/PanoramaBase.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/ViewState.h"

#include <QImage>
#include <QRect>

namespace norv {

PreviewRenderer::PreviewRenderer(PanoramaBase* panorama_, QImage* canvas, double dpiScale_)
    : panorama(panorama_), dpiScale(dpiScale_)
{
    if (canvas) {
        lineDrawer = std::make_unique<LineDrawerQt>(canvas);
        lineDrawer->antialias = true;
    }
}

PreviewRenderer::~PreviewRenderer() = default;

void PreviewRenderer::drawHotspots(QImage&, PanoramaBase&, ViewState&) {}
void PreviewRenderer::drawGraphics(QImage&, PanoramaBase&, ViewState&) {}
void PreviewRenderer::render(PanoramaBase*, ViewState*, QImage*, const QRect*) {}

void PreviewRenderer::documentSize(ViewState* view, int out[2])
{
    out[0] = out[1] = 0;
    if (view && view->panorama) view->panorama->canvasSize(out);
}

} // namespace norv
