#pragma once

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/Vec4.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/PreviewRenderer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace norv {

struct ImageEntry;
class tbaseImageData;
namespace QMRenderer {
class PreviewBlendJob;
}

// The images of a multi-row panorama that belong to its aligned panorama, in list order; the
// multi-row panorama installs the function. Without one the panorama's image list counts.
using PlacedImagesFunction = const std::vector<ImageEntry*>* (*)(PanoramaBase& panorama);
extern PlacedImagesFunction placedImagesOf;

// The images in the order a FillEmpty render takes them so that each pixel shows the front one:
// the hovered image (when it is an index of the list), then the list from its last entry.
std::vector<ImageEntry*> frontFirstOrder(const std::vector<ImageEntry*>& images, int hovered);

// Where a direction in camera space (x right, y down, z forward) lands on a canvas of width x
// height seen with a horizontal field of view (degrees): X = (x/z f + 1) W/2,
// Y = (y/z f W/H + 1) H/2 with f = 1 / tan(fov / 2).
void projectToCanvas(const Vec4& direction, double fovDeg, int width, int height, double& X, double& Y);

// The canvas of a multi-row document window before it has a rendered result: the layout
// overview, the 3D view (images seen by a perspective camera from the sphere's centre, rendered
// here or taken from the panorama's preview job, with outlines, an optional sphere grid and a
// notice) or the 2D view, by the document's display mode. Owned by the document window; GUI
// thread only, pixel rows on poolMain.
class Renderer3D : public PreviewRenderer
{
public:
    // previewMode points at the window's preview mode (1 no blending, 4 linear, 8 multiband),
    // editMode at its edit mode; both must outlive the renderer.
    Renderer3D(PanoramaBase* panorama, ViewState* view, QImage* canvas, double dpiScale, int* previewMode,
               int* editMode);
    ~Renderer3D() override;

    // Paints the exposed rectangle (inclusive right and bottom) of the canvas.
    void render(PanoramaBase* panorama, ViewState* view, QImage* canvas, const QRect* exposed) override;
    void documentSize(ViewState* view, int out[2]) override;
    // The held picture must be made again.
    void invalidate() override;
    // Turns the camera to the placed image `index` (yaw and pitch; roll and fov stay).
    void showImage(ViewState* view, int index) override;
    // Pan and tilt in radians, stored as degrees without wrapping.
    void setViewDirection(double pan, double tilt, ViewState* view);
    // The view direction and fields of view (degrees) for the other tab; false when there is none.
    bool viewFromOtherMode(double& pan, double& tilt, double& hfov, double& vfov, ViewState* view);

    // Renders the placed images seen by the camera into target (8-bit or half-float, canvas size)
    // for the area (left, top, right, bottom exclusive). The whole target is first filled with
    // the background as an empty pixel.
    void renderCameraView(const int area[4], tbaseImageData& target);
    // True unless the held picture was made for exactly this size, area, camera and highlight
    // (and, when asked, hovered image).
    bool viewChanged(int width, int height, const int area[4], bool withHovered) const;
    // The sphere grid: 30 rings of 61 points, ring 0 a pole, ring 15 the equator.
    void buildSphereGrid();
    void drawSphereGrid(QImage& canvas);
    // The image's 48-point outline; imageChoice 1 the working image, 2 the entry's first image.
    void drawImageOutline(QImage& canvas, const ImageEntry& entry, int imageChoice, std::uint32_t colour, bool thick);
    void drawImageNumbers(QImage& canvas);
    // An inserted graphic's outline: one placed like an image by its entry's working picture,
    // one placed by position and size along its 32 outline directions.
    void drawGraphicOutline(QImage& canvas, const GraphicOverlay& overlay, std::uint32_t colour,
                            bool thick);
    // The inserted graphics over the 3D view (Graphics and Render modes): graphics placed like
    // images are rendered here; the others go through renderFlatGraphic.
    void drawGraphics(QImage& canvas, PanoramaBase& panorama, ViewState& view) override;
    void drawPreviewNotice(QImage& canvas);
    // The camera's view rotation (world to view).
    Matrix4 viewRotation() const;

    bool alignmentHighlight = false;
    ViewState* view;
    int* previewMode;
    int* editMode;
    std::vector<Vec4> sphereGrid;
    int gridRows = 0;
    int gridColumns = 0;
    std::unique_ptr<tbaseImageData> held8;
    std::unique_ptr<tbaseImageData> heldHalf;
    bool useHalf = false;
    int validity = 0;
    bool valid = false;
    bool rememberedHighlight = false;
    int rememberedHovered = -1;
    int rememberedArea[4] = {0, 0, 0, 0};
    double rememberedCamera[4] = {0, 0, 0, 0}; // pitch, yaw, roll, fov
    std::unique_ptr<Camera3D> camera;

    // The panorama's background preview job (not owned), or null.
    QMRenderer::PreviewBlendJob* previewJob = nullptr;
    // The "ShowImgNumber" setting of the window.
    bool showImageNumbers = false;
    // The tabs this renderer hands on and the number labels it shares with the other views;
    // each is skipped while empty.
    std::function<void(QImage& canvas, const int area[4])> drawLayoutOverview;
    std::function<bool()> flatViewReady;
    std::function<void(QImage& canvas, const int area[4])> drawFlatView;
    std::function<void(QImage& canvas, const int rect[4], int number)> drawNumberLabel;
    // Brings the overview's thumbnails per row and its aligned layout up to date, so that the
    // panorama's canvas size is the overview's (documentSize in display mode 0).
    std::function<void()> layoutOverviewForSize;
    // A graphic placed by position and size on the panorama, drawn with the camera.
    std::function<void(QImage& canvas, const Camera3D& camera, std::size_t overlay)> renderFlatGraphic;

private:
    bool ensureHeldImages(int width, int height);
    void rememberView(const int area[4]);
    void renderFromPreviewJob(int mode, const int area[4]);
    void drawSegment(QImage& canvas, Vec4 a, Vec4 b, std::uint32_t colour, bool thick);
};

} // namespace norv
