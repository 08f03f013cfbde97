/*
 * Fills the hooks of the 3D renderer with lambdas that draw the layout overview, the 2D view, the
 * number labels and the flat graphics. The lambdas hold references and read the renderer's
 * panorama, view and modes when they run, so a changed panorama needs no new binding. The drawing
 * hooks make their painting tools for the canvas they are handed and keep none between calls.
 */
#include "engine/view/MultiRowViewBinding.h"

#include "engine/project/GraphicRendering.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/LayoutOverview.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/RenderInQImage.h"
#include "engine/view/Renderer3D.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace norv {

void bindMultiRowViews(Renderer3D& renderer, FlatView2D& flatView, LayoutOverview& overview)
{
    // The renderer only calls the hooks for a multi-row panorama (kind 2).
    auto multiRow = [&renderer] { return dynamic_cast<PanoramaMultiRow*>(renderer.panorama); };
    renderer.drawLayoutOverview = [&renderer, &overview, multiRow](QImage& canvas, const int area[4]) {
        LineDrawerQt drawer(&canvas);
        overview.draw(multiRow(), renderer.view, &canvas, area, &drawer);
    };
    renderer.layoutOverviewForSize = [&renderer, &overview, multiRow] {
        PanoramaMultiRow* panorama = multiRow();
        if (!panorama) return;
        overview.updateThumbnailScale(panorama);
        const int margin = int(4.0 * renderer.dpiScale + 0.5);
        const int size = std::clamp(overview.thumbnailSize, 32, 512);
        // At least four thumbnails share a row, even when they do not fit the width: with size 128
        // and margin 4, a 1200 pixel canvas takes 1200 / 132 = 9, while a 300 pixel canvas would
        // take 2 and gets 4.
        overview.thumbnailsPerRow = std::max(4, renderer.canvasWidth / (size + margin));
        panorama->overviewLayout[0] = overview.thumbnailsPerRow;
        int canvasSize[2];
        panorama->canvasSize(canvasSize);
        // Before stage 5 the row count is stored, but the overview is not laid out.
        if (panorama->state && panorama->state->stage >= 5) overview.layout(panorama);
    };
    renderer.flatViewReady = [&flatView] { return flatView.hasPicture; };
    renderer.drawFlatView = [&renderer, &flatView, multiRow](QImage& canvas, const int[4]) {
        flatView.panorama = multiRow();
        flatView.viewState = renderer.view;
        flatView.previewMode = renderer.previewMode;
        flatView.editMode = renderer.editMode;
        LineDrawerQt drawer(&canvas);
        flatView.render(&canvas, &drawer);
    };
    renderer.drawNumberLabel = [](QImage& canvas, const int rect[4], int number) {
        LineDrawerQt drawer(&canvas);
        QPainter painter(&canvas);
        painter.setFont(boldLabelFont());
        drawImageNumberLabel(&painter, drawer, rect, number);
    };
    renderer.renderFlatGraphic = [&renderer](QImage& canvas, const Camera3D& camera, std::size_t overlay) {
        // An index past the end of the list, or a panorama without graphics, draws nothing.
        const PanoramaBase* panorama = renderer.panorama;
        if (!panorama || !panorama->graphics || overlay >= panorama->graphics->items.size())
            return;
        RenderInQImage destination(&canvas);
        renderGraphicOverlay3D(camera, destination, panorama->graphics->items[overlay],
                               panorama->projectionCode() == 4);
    };
}

} // namespace norv
