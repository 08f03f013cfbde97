#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/project/GraphicOverlayList.h"

#include <cstdint>

#include <memory>

class QImage;

namespace norv {

class LineDrawerQt;
class PanoramaMultiRow;
class ViewState;
class tbaseImageData;
struct FlatCanvas;
struct ImageEntry;
using GraphicOverlay = GraphicOverlayOf<ImageEntry>;

// The crop frame's edges as the mouse handler names them.
enum class CropDragEdge
{
    Left = 0,
    Right = 1,
    Top = 2,
    Bottom = 3,
};
// The edges in drawing order, corner k to corner k + 1 (corners: 0 pan min / tilt max, 1 pan max
// / tilt max, 2 pan max / tilt min, 3 pan min / tilt min).
enum class CropLineEdge
{
    Bottom = 0,
    Right = 1,
    Top = 2,
    Left = 3,
};
CropLineEdge cropLineOf(CropDragEdge edge);

// The 2D tab of a multi-row document: the aligned images mapped into the flat panorama canvas
// (spherical 360 x 180 degrees or cylindrical 360 x -70..70), scrolled like any canvas, with the
// grid, image outlines, numbers and the crop frame on top. Draws the images itself in preview
// modes 1 and 2, else shows the preview blend job's newest finished picture. Owned by the 3D
// renderer; GUI thread only (row loops on poolMain, the job on its own pool).
class FlatView2D
{
public:
    FlatView2D(QImage* canvas, double dpiScale);
    ~FlatView2D();

    void render(QImage* canvas, LineDrawerQt* drawer);
    // Scrolls so that placed image `index` is centred.
    void showImage(int index);
    // Scrolls so that (pan, tilt) (radians; tilt is the latitude) is centred.
    void setViewDirection(double pan, double tilt);
    // The view's centre direction and fields (degrees); false without a multi-row panorama.
    bool currentView(double& pan, double& tilt, double& hfov, double& vfov) const;
    // The crop frame edge k in viewport pixels; nothing written when the view shows no tilt.
    void cropEdgeLine(int w, int h, double start[2], double end[2], CropLineEdge edge) const;
    // Moves a crop edge to viewport coordinate c, keeping the limits and a 0.5-degree minimum.
    int dragCropEdge(double c, CropDragEdge edge, int w, int h);
    // Drops the held picture.
    void invalidate() { hasPicture = false; }

    QImage* canvasImage;
    double dpiScale;
    PanoramaMultiRow* panorama = nullptr;
    ViewState* viewState = nullptr;
    const int* previewMode = nullptr;
    const int* editMode = nullptr;
    int shownProjection = 0;
    PanoExtent shownExtent{0.0, 360.0, -90.0, 90.0};
    std::unique_ptr<tbaseImageData> viewImage;
    std::unique_ptr<tbaseImageData> viewImageHalf;
    bool showHalf = false;
    int validity = 0;
    bool hasPicture = false;
    bool shownAverage = false;
    int hoveredAtRender = -1;
    int shownScroll[4] = {0, 0, 0, 0};
    bool averageOverlaps = false;
    bool showImageNumbers = true;

private:
    bool spherical() const;
    int projection() const { return spherical() ? 4 : 2; }
    FlatCanvas canvasState() const;
    bool visibleExtent(int w, int h, PanoExtent& out) const;
    void ensureBuffers(int w, int h);
    void renderImages(tbaseImageData& target, int projection, const PanoExtent& visible);
    void takeFinishedPreview();
    void remember(int projection, const PanoExtent& visible);
    void drawOverlays(QImage& canvas, LineDrawerQt& drawer);
    // The inserted graphics over the visible part (Graphics and Render modes).
    void renderGraphics(QImage& canvas, int projection, const PanoExtent& visible);
    void drawImageNumbers(LineDrawerQt& drawer, int w, int h);
    void drawGraphicOutline(const GraphicOverlay& graphic, std::uint32_t colour, bool thick, LineDrawerQt& drawer,
                            int w, int h);
    void drawCropFrame(LineDrawerQt& drawer, int w, int h);
    // The crop corner (pan, tilt in radians) in viewport pixels.
    bool cornerToView(int w, int h, double pan, double tilt, double out[2]) const;
};

} // namespace norv
