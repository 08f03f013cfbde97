#include "engine/view/PreviewRenderer.h"

#include "engine/project/PanoramaBase.h"
#include "engine/view/EditState.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/ViewHelpOverlay.h"
#include "engine/view/ViewState.h"

#include <QImage>
#include <QRect>

namespace norv {

PreviewRenderer::PreviewRenderer(PanoramaBase* panorama_, QImage* canvas, double dpiScale_)
    : panorama(panorama_), dpiScale(dpiScale_), helpOverlay(std::make_unique<ViewHelpOverlay>(dpiScale_, nullptr))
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

HelpContext PreviewRenderer::helpContext(PanoramaBase* panorama, const ViewState* view)
{
    HelpContext c;
    if (!panorama) return c;
    c.kind = panorama->projectKind;
    c.imported = panorama->isImportedPanorama();
    const ProjectState* state = view && view->projectState ? view->projectState : panorama->state;
    if (state) {
        c.stage = state->stage;
        c.displayMode = state->displayMode;
    }
    if (view && view->editState) c.mode = view->editState->mode;
    return c;
}

void PreviewRenderer::documentSize(ViewState* view, int out[2])
{
    out[0] = out[1] = 0;
    if (view && view->panorama) view->panorama->canvasSize(out);
}

} // namespace norv
