/*
 * Draws the view of a multi-row panorama into a QImage and keeps the camera that looks into it.
 * render() picks the layout overview, the flat view, a plain background or the 3D view. For the 3D
 * view it brings a held picture up to date, either directly in renderCameraView or from the
 * preview job, and passes it to copyHeldImageToCanvas; graphics, display transform, outlines,
 * numbers, grid and notices follow in that order. The remembered camera, area, highlight and
 * hovered image decide whether the held picture can be used again. Public setters only move the
 * camera, and the next drawing notices the difference.
 */
#include "engine/view/Renderer3D.h"

#include "engine/blend/PreviewBlendJob.h"
#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/geometry/Projection.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/GraphicPlacement.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/render/ImageListRenderer.h"
#include "engine/sampler/SamplerContext.h"
#include "engine/view/EditState.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/RenderBuffer.h"
#include "engine/view/RenderInQImage.h"
#include "engine/view/ViewColours.h"
#include "engine/view/ViewHelpOverlay.h"
#include "engine/view/ViewState.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norv {

namespace {

// A straight image border generally becomes a curve in the view through lens distortion and
// projection, so each side is split into short segments instead of being drawn corner to corner.
constexpr int outlinePointsPerSide = 12;


const std::vector<ImageEntry*>* panoramaImages(PanoramaBase& panorama) { return &panorama.images; }

// Accepts a null entry and an entry without its image 1, and answers false for both, so callers
// can pass a list's front element unchecked.
bool hasPixels(const ImageEntry* entry)
{
    const PanoImage* image = entry ? entry->image(1) : nullptr;
    return image && image->hasMemory();
}

// The camera view's tiled render. An image wrapped around its centre has a seam where its
// longitude jumps by a full turn: spans across it are mapped pixel by pixel instead of being
// interpolated from their ends.
class CameraViewProjection : public QMRenderer::Projection
{
public:
    CameraViewProjection() : Projection(true) {}
    void renderTile(const QMRenderer::TileJob& piece) override
    {
        const QMRenderer::Mapper& mapper = mappers()[std::size_t(piece.image)];
        // Only a mapper with wrapFlag set has a seam, at the centreX of its backward target; the
        // others pass noSeam, so their spans are not split up needlessly. renderCameraView sets
        // the flag before rendering.
        renderTileOnGrid(piece, piece.x1 - piece.x0, mapper.wrapFlag ? mapper.backwardTarget().centreX : noSeam);
    }
};

} // namespace

// A replaceable hook: whoever sets another function decides which images count as placed. The
// result may be null, which render() and showImage() check before using it.
PlacedImagesFunction placedImagesOf = panoramaImages;

// Lists the hovered image first and the rest from last to first: four images with 1 hovered give
// 1, 3, 2, 0. An index outside the list, such as -1, gives the plain reverse order 3, 2, 1, 0.
std::vector<ImageEntry*> frontFirstOrder(const std::vector<ImageEntry*>& images, int hovered)
{
    std::vector<ImageEntry*> order;
    order.reserve(images.size());
    const int count = int(images.size());
    if (hovered >= 0 && hovered < count) order.push_back(images[std::size_t(hovered)]);
    for (int i = count - 1; i >= 0; --i)
        if (i != hovered) order.push_back(images[std::size_t(i)]);
    return order;
}

// Perspective projection of a camera-space direction, with fovDeg as the horizontal angle; the
// width / height factor gives both axes the same scale. At 90 degrees on 800 x 400, f is 1, so (0,
// 0, 1) lands at 400, 200 and (1, 0, 1) on the right edge at 800. d.z must be positive, which
// callers ensure by clipping or testing the depth first.
void projectToCanvas(const Vec4& d, double fovDeg, int width, int height, double& X, double& Y)
{
    const double f = 1.0 / std::tan(fovDeg * degToRad / 2.0);
    X = (d.x / d.z * f + 1.0) * width / 2.0;
    Y = (d.y / d.z * f * width / height + 1.0) * height / 2.0;
}

Renderer3D::Renderer3D(PanoramaBase* panorama_, ViewState* view_, QImage* canvas, double dpiScale_, int* previewMode_,
                       int* editMode_)
    : PreviewRenderer(panorama_, canvas, dpiScale_), view(view_), previewMode(previewMode_), editMode(editMode_),
      camera(std::make_unique<Camera3D>())
{
    helpOverlay->view = view_;
    // The grid's points do not depend on the camera, so they are computed once here and only
    // rotated at each drawing.
    buildSphereGrid();
    camera->fovMin = 2.0;
    camera->fovMax = 165.0;
    camera->set(180.0, 0.0, 0.0, 115.0);
}

Renderer3D::~Renderer3D() = default;

// Turns world directions into the camera's axes, where z is the depth that projectToCanvas divides
// by. The camera keeps degrees, the matrix function takes radians.
Matrix4 Renderer3D::viewRotation() const
{
    return viewRotationMatrix(Vec4(), camera->yaw * degToRad, camera->pitch * degToRad, camera->roll * degToRad);
}

// Frees nothing: it only makes the next viewChanged() answer true, whatever the camera does.
void Renderer3D::invalidate() { valid = false; }

// Keeps both held pictures at the canvas size, so that either can become the render target without
// a further check. False for an empty canvas, on which render() stops before using them.
bool Renderer3D::ensureHeldImages(int width, int height)
{
    if (width < 1 || height < 1) return false;
    for (auto* held : {&held8, &heldHalf}) {
        const int type = held == &held8 ? PixelType::Rgba8 : PixelType::RgbaHalf;
        if (!*held)
            *held = std::make_unique<tbaseImageData>(width, height, type);
        else if ((*held)->width() != width || (*held)->height() != height)
            (*held)->resize(width, height);
    }
    return held8 != nullptr;
}

// Compares exactly, without tolerance, since the values are copies of the camera's own. The
// hovered image counts only on request: it changes the image order of a direct render, but is no
// part of what the preview job is asked for, so moving the mouse need not start a new blend.
bool Renderer3D::viewChanged(int width, int height, const int area[4], bool withHovered) const
{
    if (!valid || !held8 || held8->width() != width || held8->height() != height) return true;
    for (int i = 0; i < 4; ++i)
        if (rememberedArea[i] != area[i]) return true;
    if (rememberedCamera[0] != camera->pitch || rememberedCamera[1] != camera->yaw ||
        rememberedCamera[2] != camera->roll || rememberedCamera[3] != camera->fov)
        return true;
    if (rememberedHighlight != alignmentHighlight) return true;
    return withHovered && view && rememberedHovered != view->hoveredImage;
}

// Leaves out the highlight and the hovered image, which callers store themselves: the preview path
// records those when it requests a blend, but the view only once a finished picture has been
// accepted.
void Renderer3D::rememberView(const int area[4])
{
    std::copy(area, area + 4, rememberedArea);
    rememberedCamera[0] = camera->pitch;
    rememberedCamera[1] = camera->yaw;
    rememberedCamera[2] = camera->roll;
    rememberedCamera[3] = camera->fov;
}

// Samples the images straight into `target`, without the preview job. ensureHeldImages() must have
// run before; on the early return the picture is not marked valid, so the next drawing tries
// again.
void Renderer3D::renderCameraView(const int area[4], tbaseImageData& target)
{
    if (!panorama || panorama->projectKind != 2 || !heldHalf) return;
    const std::vector<ImageEntry*>* placed = placedImagesOf(*panorama);
    const int width = target.width(), height = target.height();
    const PixelConverter* converter = panorama->colourContext ? &panorama->colourContext->converter : nullptr;

    // The background as an empty pixel (transparency 255) that still carries its colour.
    const std::uint32_t b = ViewColours::background;
    // The background colour holds blue in its low byte, so 0x102030 gives blue 0x30, green 0x20
    // and red 0x10. Transparency 255 marks the pixel as still free for the FillEmpty mode below.
    const PixelRgba8 empty8{std::uint8_t(b), std::uint8_t(b >> 8), std::uint8_t(b >> 16), 255};
    PixelRgbaHalf emptyHalf{};
    if (converter) converter->rgba8ToHalf(empty8, emptyHalf);
    const int type = target.pixelType();
    // Each row is filled by one worker alone, so the threads need no locking. The whole target is
    // cleared, not just `area`.
    ThreadPool::parallelFor(poolMain, 0, height, [&](int y) {
        if (type == PixelType::Rgba8)
            std::fill_n(target.rowAs<PixelRgba8>(y), width, empty8);
        else if (type == PixelType::RgbaHalf)
            std::fill_n(target.rowAs<PixelRgbaHalf>(y), width, emptyHalf);
    }, LoopSchedule::Chunks);

    // Each pixel shows one image: the hovered one in front, then later images over earlier
    // ones. The images are taken front first, each filling only pixels still empty, so that no
    // pixel is sampled twice.
    const bool average = alignmentHighlight && previewMode && *previewMode == 1;
    // An average does not depend on which image lies in front, so the hovered image gets no
    // special place then. Without a placed list the order is empty and the target keeps the
    // background.
    const std::vector<ImageEntry*> order =
        placed ? frontFirstOrder(*placed, average ? -1 : view ? view->hoveredImage : -1) : std::vector<ImageEntry*>{};
    std::vector<SamplerContext> contexts;
    // contexts[i] belongs to order[i] from here on, and so do the mapper and footprint of index i.
    // Reordering one list without the others would apply one image's parameters to another.
    makeSamplerContexts(order, contexts, int(InterpolationKind::Bilinear), nullptr);
    // A full-circle image continues across its left and right edges.
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        const ImageParams& p = order[i]->params;
        if (p.hfov >= 360.0 && (p.projection == ProjectionKind::Spherical || p.projection == ProjectionKind::Cylindrical))
            contexts[i].setKind(int(InterpolationKind::Bilinear), true);
    }
    if (!contexts.empty()) {
        SamplerRenderList list(contexts);
        list.beginListRender(false);
        RenderInImgData destination(&target);
        // With the alignment highlight every overlap shows the average of its images, so a
        // misalignment shows as ghosting.
        ListRenderOptions options;
        // FillEmpty gives the right picture only together with the front-first order and the empty
        // pixels prepared above; with images taken back to front, the rearmost would win each
        // overlap.
        options.blendMode = average ? QMRenderer::BlendMode::Average : QMRenderer::BlendMode::FillEmpty;
        ListRenderKernels kernels(contexts, destination, panorama->colourContext.get(), options, 0);
        camera->width = width;
        camera->height = height;
        FrameGeometry outlineFrame, canvasFrame;
        camera->makeFrame(outlineFrame, width, height, true);
        camera->makeRayFrame(canvasFrame, width, height);
        CameraViewProjection projection;
        projection.reset(int(contexts.size()), width, height);
        // The footprints clip the images' rays by the view's side planes, which stand in the
        // camera's own axes: the images are turned into them rather than the frame into the
        // world, or a view away from the world's forward axis would lose every image whose
        // outline crosses the canvas edge.
        projection.prepareMappers(list, width, height, outlineFrame, canvasFrame, viewRotation(), false);
        // An image of half a turn or more can surround the camera; its outline then says nothing
        // about what it covers, so every canvas pixel asks its mapper.
        for (std::size_t i = 0; i < contexts.size(); ++i) {
            const ImageParams& p = order[i]->params;
            // These overrides must follow prepareMappers, which sets up the footprints and
            // mappers, and precede render, which uses them. A spherical image of 200 degrees gets
            // the full canvas and the wrap flag, a cylindrical one of 60 degrees the flag alone.
            if (p.hfov >= 180.0) projection.footprints()[i] = {IntRect{0, 0, width, height}};
            // A cylindrical or spherical image's longitudes must run -pi..pi around its centre:
            // from 0 to 2 pi, its left half (negative longitudes) would lie a full turn away.
            if (p.hfov >= 180.0 || p.projection == ProjectionKind::Spherical ||
                p.projection == ProjectionKind::Cylindrical)
                projection.mappers()[i].wrapFlag = true;
        }
        projection.render({area[0], area[1], area[2], area[3]}, kernels.sink, -1, true, nullptr);
    }
    // Follows the target's type, so that render() later passes on the held picture that was drawn
    // here and not the other one.
    useHalf = type != PixelType::Rgba8;
    valid = true;
    rememberedHovered = view ? view->hoveredImage : -1;
    rememberedHighlight = alignmentHighlight;
    rememberView(area);
}

// Requests a blend only when the view changed or validity is not 6, then takes whatever finished
// preview the job can show. Until one is accepted the held picture stays as it is, so the canvas
// keeps showing the former view instead of going blank.
void Renderer3D::renderFromPreviewJob(int mode, const int area[4])
{
    const bool changed = viewChanged(canvasWidth, canvasHeight, area, false);
    if (changed || validity != 6) {
        rememberedHighlight = alignmentHighlight;
        rememberedHovered = view ? view->hoveredImage : -1;
        // Saved before validity is overwritten, as the old value selects the level of the request
        // below.
        const int old = validity;
        validity = 6;
        const int stage = view && view->projectState ? view->projectState->stage : 0;
        if (canvasWidth < 1 || canvasHeight < 1 || stage < 5 || !previewJob) return;
        const std::vector<ImageEntry*>* placed = placedImagesOf(*panorama);
        if (!(placed && !placed->empty() && !hasPixels(placed->front()))) {
            // The view record: a rectilinear view of the camera's yaw, pitch, roll and fov.
            QMRenderer::ProjectedExtent record;
            record.kind = int(ProjectionKind::Rectilinear);
            record.extent = {camera->yaw, camera->pitch, camera->roll, camera->fov};
            // A changed view caps the level at 2: an old validity of 6 gives 2, while 1 stays 1.
            // With the view unchanged the old value is passed on as it is, so 4 stays 4.
            const int level = changed ? std::min(old, 2) : old;
            const int status =
                previewJob->request(level, canvasWidth, canvasHeight, record, mode, panorama->colourContext.get());
            // Any other status ends the call here, leaving the held picture and the remembered
            // view untouched.
            if (status != QMRenderer::previewUpdated) return;
        }
    }
    if (!previewJob) return;
    const PixelConverter* converter = panorama->colourContext ? &panorama->colourContext->converter : nullptr;
    QMRenderer::PreviewRequest shown;
    // A preview made for another canvas size is not accepted. The view is remembered and marked
    // valid only past these checks, so a rejected preview leaves it counting as changed. The
    // target is always held8, hence useHalf becomes false.
    const bool taken = previewJob->copyShown(shown, [&](const tbaseImageData& preview) {
        if (!converter || !held8) return;
        if (preview.width() != held8->width() || preview.height() != held8->height()) return;
        copyFinishedPreview(preview, *held8, *converter);
        useHalf = false;
        rememberView(area);
        valid = true;
    });
    // Called after copyShown has returned, and only when it handed over a preview.
    if (taken) previewJob->startNext(false);
}

// The arguments are kept in members because the drawing helpers read panorama, view and canvas
// size from there. `exposed` is dereferenced without a test and must not be null for a multi-row
// panorama.
void Renderer3D::render(PanoramaBase* panorama_, ViewState* view_, QImage* canvas, const QRect* exposed)
{
    if (!canvas) return;
    canvasWidth = canvas->width();
    canvasHeight = canvas->height();
    if (!panorama_ || !view_ || panorama_->projectKind != 2) return;
    panorama = panorama_;
    view = view_;
    int area[4];
    exposedArea(*exposed, canvasWidth, canvasHeight, area);
    if (!ensureHeldImages(canvasWidth, canvasHeight)) return;

    const int displayMode = view->projectState ? view->projectState->displayMode : 1;
    const std::vector<ImageEntry*>* placed = placedImagesOf(*panorama);
    // Looks at the first image only. In the 3D branch it also guarantees that `placed` is neither
    // null nor empty, on which the outline loops and drawImageNumbers() rely.
    const bool placedReady = placed && !placed->empty() && hasPixels(placed->front());
    const bool imagesReady = !panorama->images.empty() && hasPixels(panorama->images.front());

    // Ends each branch, so the help overlay lies above everything else. Its rectangle includes the
    // last column and row: an area of 0, 0, 800, 600 becomes 0, 0, 799, 599.
    auto finish = [&] {
        const int inclusive[4] = {area[0], area[1], area[2] - 1, area[3] - 1};
        helpOverlay->draw(helpContext(panorama, view), *canvas, inclusive);
    };
    // The overview needs loaded images but no placed ones, so it is decided before placedReady
    // matters. Without its hook the call goes on to the cases below.
    if (displayMode == 0 && imagesReady && drawLayoutOverview) {
        drawLayoutOverview(*canvas, area);
        return finish();
    }
    if (displayMode == 2 && (placedReady || (flatViewReady && flatViewReady())) && drawFlatView) {
        drawFlatView(*canvas, area);
        drawPreviewNotice(*canvas);
        return finish();
    }
    // Nothing to look at yet: only the exposed area is painted. The cast to 32-bit pixels requires
    // a canvas with four bytes per pixel.
    if (!placedReady) {
        const std::uint32_t background = ViewColours::background;
        for (int y = area[1]; y < area[3]; ++y)
            std::fill_n(reinterpret_cast<std::uint32_t*>(canvas->scanLine(y)) + area[0], area[2] - area[0], background);
        if (panorama->colourContext) panorama->colourContext->applyDisplayTransform(*canvas, area[0], area[1], area[2], area[3], true);
        return finish();
    }

    // The 3D view.
    camera->width = canvasWidth;
    camera->height = canvasHeight;
    const int mode = previewMode ? *previewMode : 1;
    // Modes 1 and 2 are rendered here, modes 4, 8 and 16 come from the preview job. In mode 1 or 2
    // with an unchanged view and validity 6, neither branch runs and the held picture is used
    // again.
    if ((mode == 1 || mode == 2) && (viewChanged(canvasWidth, canvasHeight, area, true) || validity != 6)) {
        invalidate();
        const int whole[4] = {0, 0, canvasWidth, canvasHeight};
        // Post-processing works on half-float pixels, so the 8-bit picture is the target only when
        // there is nothing to adjust.
        const bool postProcessing = panorama->postProcessor.adjustsPixels();
        renderCameraView(whole, postProcessing ? *heldHalf : *held8);
    } else if (mode == 4 || mode == 8 || mode == 16) {
        renderFromPreviewJob(mode, area);
    }
    copyHeldImageToCanvas(useHalf ? *heldHalf : *held8, *canvas, area, panorama->postProcessor);

    const int edit = editMode ? *editMode : 0;
    if ((edit == EditModeGraphics || edit == EditModeRender) &&
        (mode == 1 || mode == 2 || mode == 4 || mode == 8 || mode == 16))
        drawGraphics(*canvas, *panorama, *view);
    // Stands between the graphics and the outlines on purpose: graphics belong to the picture and
    // take part in the display transform, while marker and accent colours are drawn afterwards and
    // stay as defined.
    if (panorama->colourContext) panorama->colourContext->applyDisplayTransform(*canvas, area[0], area[1], area[2], area[3], true);

    // An index into the placed list, checked because nothing here ties it to the list's present
    // length. The hovered outline is thin; selected images follow in thick accent lines and cover
    // it where both apply.
    const int hovered = view->hoveredImage;
    if (hovered >= 0 && hovered < int(placed->size()))
        drawImageOutline(*canvas, *(*placed)[std::size_t(hovered)], 1, ViewColours::marker, false);
    for (const ImageEntry* entry : *placed)
        if (entry->selected) drawImageOutline(*canvas, *entry, 1, ViewColours::accent, true);
    if (edit == EditModeGraphics && panorama->graphics) {
        const auto& items = panorama->graphics->items;
        const int selected = panorama->graphics->selectedIndex;
        if (selected >= 0 && selected < int(items.size()))
            drawGraphicOutline(*canvas, items[std::size_t(selected)], ViewColours::marker, false);
        for (const auto& overlay : items)
            if (overlay.entry && overlay.entry->selected) drawGraphicOutline(*canvas, overlay, ViewColours::accent, true);
    }
    if (showImageNumbers && lineDrawer && !placed->empty()) drawImageNumbers(*canvas);
    if (view->showGrid) drawSphereGrid(*canvas);
    drawPreviewNotice(*canvas);
    finish();
}

// Draws the graphics in list order, each in a pass of its own with Over blending, so that later
// ones lie above earlier ones.
void Renderer3D::drawGraphics(QImage& canvas, PanoramaBase& pano, ViewState&)
{
    if (!pano.graphics || pano.graphics->items.empty()) return;
    const int width = canvas.width(), height = canvas.height();
    FrameGeometry outlineFrame, canvasFrame;
    camera->width = width;
    camera->height = height;
    camera->makeFrame(outlineFrame, width, height, true); // turned through the placement, as above
    camera->makeRayFrame(canvasFrame, width, height);
    RenderInQImage destination(&canvas);
    for (std::size_t k = 0; k < pano.graphics->items.size(); ++k) {
        const auto& overlay = pano.graphics->items[k];
        if (!overlay.entry) continue;
        // Without the flag a graphic is not an image seen by the camera; the hook draws it and
        // gets its index in `items`, which is why the loop counts skipped entries too.
        if (!overlay.flag) {
            if (renderFlatGraphic) renderFlatGraphic(canvas, *camera, k);
            continue;
        }
        std::vector<ImageEntry*> one{overlay.entry.get()};
        std::vector<SamplerContext> contexts;
        makeSamplerContexts(one, contexts, int(InterpolationKind::Nearest), nullptr);
        SamplerRenderList list(contexts);
        list.beginListRender(false);
        ListRenderOptions options;
        options.blendMode = QMRenderer::BlendMode::Over;
        ListRenderKernels kernels(contexts, destination, pano.colourContext.get(), options, 0);
        CameraViewProjection projection;
        projection.reset(1, width, height);
        projection.prepareMappers(list, width, height, outlineFrame, canvasFrame, viewRotation(), false);
        projection.render({0, 0, width, height}, kernels.sink, -1, false, nullptr);
    }
}

// Both ends must lie in front of the camera, as the projection divides by their depth. Callers
// clip the segment or drop it beforehand.
void Renderer3D::drawSegment(QImage& canvas, Vec4 a, Vec4 b, std::uint32_t colour, bool thick)
{
    LineDrawerQt drawer(&canvas);
    drawer.antialias = lineDrawer ? lineDrawer->antialias : true;
    double ax, ay, bx, by;
    projectToCanvas(a, camera->fov, canvas.width(), canvas.height(), ax, ay);
    projectToCanvas(b, camera->fov, canvas.width(), canvas.height(), bx, by);
    if (thick)
        drawer.drawThickLine(ax, ay, bx, by, colour);
    else
        drawer.drawLine(ax, ay, bx, by, colour);
}

// Walks the image border in pixels, turns each point into a ray through the image's lens and
// position, and rotates it into the camera's axes. Choice 2 falls back to image 1 when the entry
// has no second image.
void Renderer3D::drawImageOutline(QImage& canvas, const ImageEntry& entry, int imageChoice, std::uint32_t colour,
                                  bool thick)
{
    const PanoImage* image = imageChoice == 2 ? entry.image(2) : entry.image(1);
    if (!image) image = entry.image(1);
    if (!image) return;
    const ImageSize size{image->width(), image->height()};
    std::vector<Vec4> outline;
    buildImageOutline(outlinePointsPerSide, outline, size.width, size.height, entry.params.distortion.get(),
                      &entry.params);
    const Matrix4 rotation = viewRotation();
    // pixelToRay expects offsets from the image centre, counted between pixel centres: with a
    // width of 4000, cx is 1999.5 and column 0 becomes -1999.5.
    const double cx = (size.width - 1) / 2.0, cy = (size.height - 1) / 2.0;
    for (Vec4& p : outline) {
        p = transform(rotation, entry.params.pixelToRay(size, p.x - cx, p.y - cy));
        p.w = 1.0;
    }
    const std::size_t n = outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Copies, because clipping may move the ends while each outline point also serves the
        // neighbouring segment. The modulo joins the last point to the first.
        Vec4 a = outline[i], b = outline[(i + 1) % n];
        if (!clipSegmentToDepthRange(a, b)) continue;
        drawSegment(canvas, a, b, colour, thick);
    }
}

void Renderer3D::drawGraphicOutline(QImage& canvas, const GraphicOverlay& overlay,
                                    std::uint32_t colour, bool thick)
{
    if (!overlay.entry) return;
    if (overlay.flag) return drawImageOutline(canvas, *overlay.entry, 2, colour, thick);
    std::vector<Vec4> outline;
    camera->width = canvas.width();
    camera->height = canvas.height();
    planarGraphicOutline(*camera, overlay, outline, panorama && panorama->projectionCode() == 4);
    // The outline comes as directions; the depth clip wants points well beyond the near depth.
    for (Vec4& p : outline) {
        // Stretches each direction to length 1000: (0, 3, 4) has length 5 and becomes (0, 600,
        // 800). A zero vector is left alone to avoid dividing by zero.
        const double length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        if (length > 0.0) p = Vec4(p.x / length * 1000.0, p.y / length * 1000.0, p.z / length * 1000.0, 1.0);
    }
    const std::size_t n = outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        Vec4 a = outline[i], b = outline[(i + 1) % n];
        if (!clipSegmentToDepthRange(a, b)) continue;
        drawSegment(canvas, a, b, colour, thick);
    }
}

// Places a label at the middle of each image whose centre is in view. The number is the position
// in panorama->images, so it stays the same when the placed list holds a different selection.
void Renderer3D::drawImageNumbers(QImage& canvas)
{
    if (!drawNumberLabel) return;
    const std::vector<ImageEntry*>* placed = placedImagesOf(*panorama);
    const Matrix4 rotation = viewRotation();
    for (const ImageEntry* entry : *placed) {
        const PanoImage* image = entry->image(1);
        if (!image) continue;
        const ImageSize size{image->width(), image->height()};
        const Vec4 c = transform(rotation, entry->params.pixelToRay(size, 0.5, 0.5));
        // Written as a negated comparison so that a NaN depth is skipped too; the canvas test
        // below works the same way.
        if (!(c.z > 1e-9)) continue;
        // Depth compared on the ray scaled to the focal length, as the outline's points are.
        double X, Y;
        projectToCanvas(c, camera->fov, canvas.width(), canvas.height(), X, Y);
        if (!(X >= 0 && X < canvas.width() && Y >= 0 && Y < canvas.height())) continue;
        const int rect[4] = {int(X) - 10, int(Y) - 10, int(X) + 10, int(Y) + 10};
        drawNumberLabel(canvas, rect, indexOfEntry(panorama->images, entry));
    }
}

// Puts points on the unit sphere every 6 degrees: 30 rings of 61 points, the last repeating the
// first because phi runs from -2 pi to 0. Ring 0 is one pole, ring 15 the equator with y = 0, and
// ring 29 ends at 174 degrees.
void Renderer3D::buildSphereGrid()
{
    gridRows = 30;
    gridColumns = 60;
    sphereGrid.clear();
    sphereGrid.reserve(std::size_t(gridRows) * std::size_t(gridColumns + 1));
    for (int i = 0; i < gridRows; ++i)
        for (int j = 0; j <= gridColumns; ++j) {
            const double theta = std::numbers::pi * i / gridRows;
            const double phi = 2.0 * std::numbers::pi * j / gridColumns - 2.0 * std::numbers::pi;
            sphereGrid.emplace_back(std::sin(phi) * std::sin(theta), -std::cos(theta), std::cos(phi) * std::sin(theta), 1.0);
        }
}

void Renderer3D::drawSphereGrid(QImage& canvas)
{
    const Matrix4 rotation = viewRotation();
    std::vector<Vec4> points(sphereGrid.size());
    for (std::size_t k = 0; k < sphereGrid.size(); ++k) points[k] = transform(rotation, sphereGrid[k]);
    const int C = gridColumns;
    auto at = [&](int i, int j) { return points[std::size_t(i) * std::size_t(C + 1) + std::size_t(j)]; };
    auto segment = [&](const Vec4& a, const Vec4& b, bool thick) {
        // A segment with one end behind the camera or almost beside it is dropped whole rather
        // than clipped; at 6 degrees a piece, little is lost at the edge.
        if (a.z < 0.01 || b.z < 0.01) return;
        drawSegment(canvas, a, b, ViewColours::grid, thick);
    };
    // Only the equator, ring 15 of 30, is drawn thick.
    for (int i = 0; i < gridRows; ++i)
        for (int j = 0; j <= C; ++j) segment(at(i, j), at(i, j == C ? 0 : j + 1), i == gridRows / 2);
    // Meridians stop one ring short of each pole, where they would all meet.
    for (int i = 1; i <= gridRows - 2; ++i)
        for (int j = 0; j <= C; ++j) segment(at(i, j), at(i + 1, j), false);
}

void Renderer3D::drawPreviewNotice(QImage& canvas)
{
    // Built on the first call and shared by all renderers from then on, so the text keeps the
    // language and dpiScale of that moment.
    static const QImage notice = [this] {
        const QString text = QCoreApplication::translate("Renderer3D", "Vorschau mit geringer Qualität/niedriger Auflösung!");
        QFont font(QStringLiteral("Tahoma"));
        font.setWeight(QFont::Bold);
        font.setPixelSize(int(11 * dpiScale + 0.5));
        const QFontMetrics metrics(font);
        const int h = metrics.height();
        const int m = int(4 * dpiScale + 0.5) + h / 3;
        const QRect bounds = metrics.boundingRect(QRect(0, 0, 2048, 2 * h), Qt::AlignLeft, text);
        QImage image(2 * m + bounds.width(), 2 * m + bounds.height(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Black text one pixel lower and to the right, under the white, keeps the notice readable
        // on bright and dark pictures.
        painter.drawText(m + 1, image.height() - m + 1, text);
        painter.setPen(Qt::white);
        painter.drawText(m, image.height() - m, text);
        return image;
    }();
    QPainter painter(&canvas);
    painter.drawImage(0, canvas.height() - notice.height(), notice);
}

// Leaves 0, 0 for anything but a multi-row panorama, a null one included. In the overview mode the
// layout hook has to run first, as canvasSize() reads the result.
void Renderer3D::documentSize(ViewState* view_, int out[2])
{
    out[0] = out[1] = 0;
    if (!dynamic_cast<PanoramaMultiRow*>(panorama)) return;
    const ViewState* v = view_ ? view_ : view;
    const int displayMode = v && v->projectState ? v->projectState->displayMode : 1;
    // The overview's size follows its thumbnails per row and its aligned layout; the 3D view and
    // the 2D view take the panorama's own canvas size.
    if (displayMode == 0 && layoutOverviewForSize) layoutOverviewForSize();
    panorama->canvasSize(out);
}

// `index` counts in the placed list. Roll and field of view stay as they are, and no flag is
// needed: viewChanged() sees the new yaw and pitch.
void Renderer3D::showImage(ViewState*, int index)
{
    const std::vector<ImageEntry*>* placed = panorama ? placedImagesOf(*panorama) : nullptr;
    if (!placed || index < 0 || index >= int(placed->size())) return;
    const ImageParams& params = (*placed)[std::size_t(index)]->params;
    camera->yaw = params.yaw;
    camera->pitch = params.pitch;
}

// Takes radians, whereas viewFromOtherMode() hands out degrees: a pan of pi / 2 sets the yaw to
// 90. Ignored in the layout overview, which has no viewing direction.
void Renderer3D::setViewDirection(double pan, double tilt, ViewState* view_)
{
    if (!panorama || panorama->projectKind != 2) return;
    const int displayMode = view_ && view_->projectState ? view_->projectState->displayMode : 1;
    if (displayMode == 0) return;
    camera->yaw = pan * 180.0 / std::numbers::pi;
    camera->pitch = tilt * 180.0 / std::numbers::pi;
}

bool Renderer3D::viewFromOtherMode(double& pan, double& tilt, double& hfov, double& vfov, ViewState* view_)
{
    if (!panorama || panorama->projectKind != 2 || !view_) return false;
    const int displayMode = view_->projectState ? view_->projectState->displayMode : 1;
    if (displayMode == 0) return false;
    pan = camera->yaw;
    tilt = camera->pitch;
    hfov = camera->fov;
    const double w = view_->viewportWidth(), h = view_->viewportHeight();
    // Derives the vertical angle from the viewport's shape, since the tangents and not the angles
    // scale with the sides: 90 degrees across 800 x 400 give 2 atan(0.5), about 53.1 degrees. The
    // viewport width must not be zero.
    vfov = 2.0 * std::atan(std::tan(hfov * degToRad / 2.0) * h / w) / degToRad;
    return true;
}

} // namespace norv
