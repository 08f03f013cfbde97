#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/view/Mouse3DHandler.h"

#include <functional>
#include <vector>

class QImage;

namespace norv {

class FlatView2D;
class LayoutOverview;
class PreviewRenderer;
class PanoramaBase;
class PanoramaMultiRow;
class ViewState;

// What the multi-row handler asks of the views of its window: the 3D view's camera, the
// direction under a point, the image under it and the drag of an image; with `overview` set
// (and a multi-row panorama) the layout overview's hit tests, hover and placing; with `flatView`
// set the 2D view's crop edges. Everything else answers nothing here.
class View3DAccess : public MultiRowViewAccess
{
public:
    // placed: the panorama's placed images (null: the whole image list). The camera keeps its
    // own viewport size (width, height).
    View3DAccess(Camera3D& camera, PanoramaBase& panorama, const std::vector<ImageEntry*>* placed);

    Camera3D* camera() override { return &cam; }
    // The images moved: tells `renderer` (when bound) that its preview is stale, and has the 2D
    // view (when bound) draw its images again rather than show its held picture.
    void invalidate() override;
    // The window's view slider (Ctrl-wheel in the layout overview), through `onStepViewSlider`.
    void stepViewSlider(int steps) override;
    bool directionAt(bool flat, int x, int y, double& longitude, double& latitude) override;
    // Among the placed images the view ray maps into (inside the picture, in front of the
    // camera), a selected one wins at once; otherwise the one whose centre is nearest relative
    // to its half diagonal. u, v with the lens model; the undistorted pixel without it. flat:
    // the same on the scrolled 2D canvas (an index among the placed images).
    int pickImage(bool flat, int x, int y, double& u, double& v, double& undistortedU, double& undistortedV) override;
    // The entry's position in the image list, 0 when it is not there.
    int imageListIndex(int placed) override;
    // Turns image `index` of the image list (yaw and pitch; roll kept) so that its pixel
    // (hitX, hitY) lies under (x, y) of the 3D view (flat: of the 2D canvas); with graphic set
    // the image of a graphic placed as an image (flat graphics move by their position).
    void moveImageTo(bool flat, bool graphic, int index, double hitX, double hitY, int x, int y) override;
    // Where the centre of image `index` (of graphic `index`'s image with graphic set) lies in
    // the 3D view (flat: the scrolled 2D canvas); false when it does not show there.
    bool imageCentreOnScreen(bool flat, bool graphic, int index, double& cx, double& cy) override;

    // ---- Graphics (3D view, or the 2D canvas with flat set) ----
    // The graphic under (x, y) (a selected one wins) with its picture pixel.
    int pickGraphic(bool flat, int x, int y, double& hitX, double& hitY) override;
    // Normalised panorama coordinates in the graphics' scheme (spherical or cylindrical).
    bool panoramaCoordsAt(bool flat, int x, int y, double& u, double& v) override;
    int graphicEdgeCursor(bool flat, int graphic, double hitX, double hitY) override;
    // Scales an image-placed graphic's field of view by the drag of its edge.
    void resizeGraphicImage(bool flat, int graphic, double pressFov, int pressX, int pressY, int x, int y) override;

    // ---- 2D view (flatView; canvas scrolled by viewState) ----
    // The full extent: 360 x -90..90 spherical, 360 x -70..70 cylindrical for a multi-row
    // panorama, the panorama's own extent otherwise.
    void fullExtent(double& panMax, double& tiltMin, double& tiltMax) override;
    // Turns every image of the panorama by the rotation about the axis (horizon tool).
    void rotateImages(double axisX, double axisY, double axisZ, double angle) override;
    bool cropEdge(int k, int& x0, int& y0, int& x1, int& y1) override;
    void dragCropEdge(int k, int value) override;

    // ---- Layout overview (overview; viewport points, scrolled by viewState) ----
    int imageAt(int x, int y) override;
    int linkAt(int x, int y, int& first, int& second) override;
    ViewRect thumbnailRect(int image) override;
    bool isUnassigned(int image) override;
    bool hasUnassigned() override;
    bool setHovered(int link, int image) override;
    // Appends the image to the placed images and lays the overview out again.
    void placeImage(int image) override;
    bool isPlaced(int image) override;

    LayoutOverview* overview = nullptr;
    FlatView2D* flatView = nullptr;
    ViewState* viewState = nullptr;
    PreviewRenderer* renderer = nullptr;
    // The slider belongs to the window, which binds it here.
    std::function<void(int steps)> onStepViewSlider;

private:
    const std::vector<ImageEntry*>& placedList() const;
    ImageEntry* entryOf(bool graphic, int index) const;
    bool graphicsSpherical() const;
    PanoramaMultiRow* multiRow() const;
    void scroll(int& sx, int& sy) const;
    bool spherical() const;
    PanoExtent flatExtent() const;
    bool flatDirectionAt(int x, int y, double& longitude, double& latitude) const;
    Camera3D& cam;
    PanoramaBase& panorama;
    const std::vector<ImageEntry*>* placed;
};

// The Horizon mode's 2D view of an imported panorama picture (a document of one picture, not
// multi-row): the direction under a point as the renderer draws the picture across the
// panorama's extent, and the turn of the picture by a drag. The view and the canvas are asked
// for at each call, as the window makes them anew.
class PictureViewAccess : public MultiRowViewAccess
{
public:
    PictureViewAccess(PanoramaBase& panorama, std::function<const ViewState*()> view,
                      std::function<const QImage*()> canvas);

    // The picture turned: the window draws it again.
    void invalidate() override;
    bool directionAt(bool flat, int x, int y, double& longitude, double& latitude) override;
    void rotateImages(double axisX, double axisY, double axisZ, double angle) override;
    void fullExtent(double& panMax, double& tiltMin, double& tiltMax) override;

    std::function<void()> onInvalidate;

private:
    PanoramaBase& panorama;
    std::function<const ViewState*()> view;
    std::function<const QImage*()> canvas;
};

} // namespace norv
