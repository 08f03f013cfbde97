#include "engine/view/ViewState.h"

#include "engine/view/EditSnapshot.h"

namespace norv {

int ViewState::screenToImageX(int x) const { return x; }
int ViewState::screenToImageY(int y) const { return y; }
int ViewState::imageToScreenX(int x) const { return x; }
int ViewState::imageToScreenY(int y) const { return y; }
void ViewState::imageToScreenPoint(double[2]) const {}
void ViewState::imageToScreenRect(int[4]) const {}
double ViewState::scaleToScreen(double length) const { return length; }
bool ViewState::zoomIn() { return false; }
bool ViewState::zoomOut() { return false; }
bool ViewState::setZoom(int) { return false; }
bool ViewState::zoomToFit() { return false; }
bool ViewState::zoomToFitHeight(int) { return false; }
void ViewState::updateScrollRanges() {}
void ViewState::detailTileDirtyRect(const singlerow::SingleRowImage&, const singlerow::SingleRowImage&, int,
                                    int out[4], const SnapshotTile&, const SnapshotTile&) const
{
    out[0] = out[1] = out[2] = out[3] = 0;
}
int ViewState::viewportWidth() const { return 1; }
int ViewState::viewportHeight() const { return 1; }
int ViewState::scrollX() const { return 0; }
int ViewState::scrollY() const { return 0; }
int ViewState::scaleLength(int length) const { return length; }

void thumbnailStripLayout(int size[2], std::vector<ViewRect>* rects, const PanoramaBase&, const ViewState&)
{
    size[0] = 0;
    size[1] = 4;
    if (rects) rects->clear();
}

ViewRect detailTileExtent(const SnapshotTile&, int, int, int) { return {}; }

} // namespace norv
