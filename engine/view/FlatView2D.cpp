/*
 * Shows the flat panorama, spherical or cylindrical, by keeping a finished picture in a
 * canvas-sized buffer and copying it to the canvas on each completed paint. render compares the
 * current extent, projection and averaging with those of the held picture, and redraws or asks the
 * preview job for a new one when they differ or validity is not 6. Graphics, grid, outlines,
 * numbers and the crop frame go onto the canvas after the copy, so the buffer stays free of them.
 * The remaining methods convert between view pixels and angles, to drag crop edges, scroll to an
 * image or direction, and report the current view.
 */
#include "engine/view/FlatView2D.h"

#include "engine/view/Renderer3D.h"

#include "engine/blend/PreviewBlendJob.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/Projection.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/GraphicRendering.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/render/ImageListRenderer.h"
#include "engine/sampler/SamplerContext.h"
#include "engine/view/EditState.h"
#include "engine/view/FlatViewGeometry.h"
#include "engine/view/LayoutOverview.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/RenderBuffer.h"
#include "engine/view/RenderInQImage.h"
#include "engine/view/ViewColours.h"
#include "engine/view/ViewState.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

constexpr int opSetValue = 0;
constexpr int axisHorizontal = 1, axisVertical = 0;

// Checks image slot 1 of the entry and accepts a null entry, which counts as having no pixels.
bool hasPixels(const ImageEntry* entry)
{
    const PanoImage* image = entry ? entry->image(1) : nullptr;
    return image && image->hasMemory();
}

// Does nothing without a view or an installed host callback, so callers need not check for either.
void setScroll(ViewState* view, int horizontal, int value)
{
    if (view && hostCallbacks && hostCallbacks->scrollBar)
        hostCallbacks->scrollBar(view->window, horizontal ? axisHorizontal : axisVertical, opSetValue, value);
}

// Compares exactly, without a tolerance: the smallest move counts as a different extent and leads
// to a new picture.
bool sameExtent(const PanoExtent& a, const PanoExtent& b)
{
    return a.panMin == b.panMin && a.panMax == b.panMax && a.tiltMin == b.tiltMin && a.tiltMax == b.tiltMax;
}

} // namespace

// Bottom leaves the switch through break, so the final return also covers a value outside the
// enumeration and the function has a result on every path.
CropLineEdge cropLineOf(CropDragEdge edge)
{
    switch (edge) {
    case CropDragEdge::Left:
        return CropLineEdge::Left;
    case CropDragEdge::Right:
        return CropLineEdge::Right;
    case CropDragEdge::Top:
        return CropLineEdge::Top;
    case CropDragEdge::Bottom:
        break;
    }
    return CropLineEdge::Bottom;
}

FlatView2D::FlatView2D(QImage* canvas, double dpiScale) : canvasImage(canvas), dpiScale(dpiScale)
{
    initLabelFonts(dpiScale);
}

FlatView2D::~FlatView2D() = default;

bool FlatView2D::spherical() const
{
    // Projection code 4 is the spherical one; other codes, and a missing panorama, take the
    // cylindrical branches.
    return panorama && panorama->projectionCode() == 4;
}

FlatCanvas FlatView2D::canvasState() const
{
    return viewState ? flatCanvasOf(*viewState) : FlatCanvas{};
}

bool FlatView2D::visibleExtent(int w, int h, PanoExtent& out) const
{
    return flatViewVisibleExtent(projection(), canvasState(), w, h, out, defaultFlatExtent(projection()));
}

// The two buffers are created together at one size, so testing the first is enough. New buffers
// hold no picture yet, and clearing hasPicture makes render treat the geometry as changed.
void FlatView2D::ensureBuffers(int w, int h)
{
    if (viewImage && viewImage->width() == w && viewImage->height() == h)
        return;
    viewImage = std::make_unique<tbaseImageData>(w, h, PixelType::Rgba8);
    viewImageHalf = std::make_unique<tbaseImageData>(w, h, PixelType::RgbaHalf);
    hasPicture = false;
}

// Records what the held picture corresponds to. render compares the extent, projection and
// averaging flag stored here with the current ones on the next paint.
void FlatView2D::remember(int proj, const PanoExtent& visible)
{
    shownProjection = proj;
    shownExtent = visible;
    hasPicture = true;
    const FlatCanvas c = canvasState();
    shownScroll[0] = c.width;
    shownScroll[1] = c.height;
    shownScroll[2] = c.scrollX;
    shownScroll[3] = c.scrollY;
    shownAverage = averageOverlaps;
    hoveredAtRender = viewState ? viewState->hoveredImage : -1;
}

void FlatView2D::renderImages(tbaseImageData& target, int proj, const PanoExtent& visible)
{
    const int width = target.width(), height = target.height();
    const PixelConverter* converter = panorama->colourContext ? &panorama->colourContext->converter : nullptr;
    // The background as an empty pixel (transparency 255) that still carries its colour: the
    // images fill only empty pixels (or average), and it shows where none reaches.
    const std::uint32_t b = ViewColours::background;
    const PixelRgba8 empty8{std::uint8_t(b), std::uint8_t(b >> 8), std::uint8_t(b >> 16), 255};
    PixelRgbaHalf emptyHalf{};
    (converter ? *converter : defaultPixelConverter).rgba8ToHalf(empty8, emptyHalf);
    const int type = target.pixelType();
    // Each call writes only its own row, so the rows can be filled in parallel without a lock.
    ThreadPool::parallelFor(
        poolMain, 0, height,
        [&](int y) {
            if (type == PixelType::Rgba8)
                std::fill_n(target.rowAs<PixelRgba8>(y), width, empty8);
            else
                std::fill_n(target.rowAs<PixelRgbaHalf>(y), width, emptyHalf);
        },
        LoopSchedule::Chunks);
    const std::vector<ImageEntry*>& placed = panorama->placedImages;
    // The target then holds plain background and remember is not reached. hasPicture stays false,
    // so the next paint tries again.
    if (placed.empty() || !hasPixels(placed.front()))
        return;
    // Averaging applies to preview mode 1 alone. No image is in front while averaging, so the
    // hovered index is replaced by -1 in the order below.
    const bool average = averageOverlaps && previewMode && *previewMode == 1;
    // Each image fills only pixels still empty: taken front first, the hovered image and later
    // images lie in front.
    const std::vector<ImageEntry*> order = frontFirstOrder(placed, average ? -1 : viewState ? viewState->hoveredImage : -1);
    // The list and the kernels are built from contexts, so it is declared outside the block and
    // outlives them.
    std::vector<SamplerContext> contexts;
    makeSamplerContexts(order, contexts, int(InterpolationKind::Bilinear), nullptr);
    if (!contexts.empty()) {
        SamplerRenderList list(contexts);
        list.beginListRender(false);
        RenderInImgData destination(&target);
        ListRenderOptions options;
        options.blendMode = average ? QMRenderer::BlendMode::Average : QMRenderer::BlendMode::FillEmpty;
        ListRenderKernels kernels(contexts, destination, panorama->colourContext.get(), options, 0);
        const ProjectionKind kind = proj == 4 ? ProjectionKind::Spherical : ProjectionKind::Cylindrical;
        const FrameGeometry outline = makePanoramaFrame(width, height, visible, kind);
        const FrameGeometry canvasFrame = makePanoramaInverseFrame(width, height, visible, kind);
        QMRenderer::Projection projectionEngine(true);
        projectionEngine.reset(int(contexts.size()), width, height);
        projectionEngine.prepareMappers(list, width, height, outline, canvasFrame, identityMatrix4(), true);
        projectionEngine.render({0, 0, width, height}, kernels.sink, -1, true, nullptr);
    }
    // Set after drawing, so that render copies the buffer that was just filled.
    showHalf = type != PixelType::Rgba8;
    remember(proj, visible);
}

// Copies a finished preview into the 8-bit buffer and then lets the job go on. startNext depends
// on taken and not on copied: a preview of the wrong size is not shown, but it does not hold up
// the next one.
void FlatView2D::takeFinishedPreview()
{
    QMRenderer::PreviewBlendJob* job = panorama->previewJob.get();
    if (!job || !viewImage)
        return;
    const PixelConverter& converter =
        panorama->colourContext ? panorama->colourContext->converter : defaultPixelConverter;
    QMRenderer::PreviewRequest shown;
    bool copied = false;
    const bool taken = job->copyShown(shown, [&](const tbaseImageData& preview) {
        if (preview.width() != viewImage->width() || preview.height() != viewImage->height())
            return; // a preview of another size is not shown
        copyFinishedPreview(preview, *viewImage, converter);
        copied = true;
    });
    if (copied) {
        // The projection and extent come from the preview itself, not from the current view. If
        // the view has moved since the request, the next render sees a difference and asks again.
        shownProjection = shown.extent.kind;
        shownExtent = shown.extent.extent;
        showHalf = false;
        hasPicture = true;
    }
    if (taken)
        job->startNext(false);
}

void FlatView2D::render(QImage* canvas, LineDrawerQt* drawer)
{
    if (!canvas || !panorama)
        return;
    // setViewDirection and currentView read the size of this canvas later, so it has to outlive
    // those calls.
    canvasImage = canvas;
    const int w = canvas->width(), h = canvas->height();
    const int stage = panorama->state ? panorama->state->stage : 0;
    // Below stage 5 nothing is painted, unless grid alignment is enabled.
    if (w == 0 || h == 0 || (stage < 5 && !panorama->gridAlign.enabled))
        return;
    PanoExtent visible;
    const int proj = projection();
    if (!visibleExtent(w, h, visible))
        return;
    ensureBuffers(w, h);
    if (!viewImage)
        return;
    // Without a held picture the geometry counts as changed, whatever the other values say.
    const bool geometryChanged = !(hasPicture && viewImage->width() == w && viewImage->height() == h
                                   && sameExtent(visible, shownExtent) && proj == shownProjection
                                   && averageOverlaps == shownAverage);
    const int mode = previewMode ? *previewMode : 1;
    // Modes 1 and 2 draw the images at once on this thread's call, while 4, 8 and 16 show what the
    // preview job delivers. A validity other than 6 forces a new picture even if the view has not
    // moved.
    if ((mode == 1 || mode == 2) && (geometryChanged || validity != 6)) {
        hasPicture = false;
        validity = 6;
        // While post-processing adjusts the pixels, the picture is held in half float for it.
        const bool halfTarget = panorama->postProcessor.anyActive;
        renderImages(halfTarget ? *viewImageHalf : *viewImage, proj, visible);
    } else if (mode == 4 || mode == 8 || mode == 16) {
        if (geometryChanged || validity != 6) {
            // Stored before the request, so further paints of the same view take the other branch
            // and collect the result instead of sending the request again.
            remember(proj, visible);
            // A changed view lowers the level to 2 at most: validity 6 becomes 2, while 1 stays 1.
            // It has to be read before validity is reset to 6 in the next step.
            const int level = geometryChanged ? std::min(validity, 2) : validity;
            validity = 6;
            const std::vector<ImageEntry*>& placed = panorama->placedImages;
            // Stays true when no request is made, and takeFinishedPreview copes with a missing
            // job.
            bool take = true;
            if (!placed.empty() && hasPixels(placed.front()) && panorama->previewJob) {
                QMRenderer::ProjectedExtent request;
                request.kind = proj;
                request.extent = visible;
                take = panorama->previewJob->request(level, w, h, request, mode, panorama->colourContext.get())
                       == QMRenderer::previewUpdated;
            }
            if (take)
                takeFinishedPreview();
        } else {
            takeFinishedPreview();
        }
    }
    const int rect[4] = {0, 0, std::min(w, viewImage->width() + 1), std::min(h, viewImage->height() + 1)};
    // Post-processing is handed to the copy rather than applied to the buffer beforehand, so the
    // buffer is passed on as it was rendered.
    copyHeldImageToCanvas(showHalf ? *viewImageHalf : *viewImage, *canvas, rect, panorama->postProcessor);
    const int edit = editMode ? *editMode : 0;
    // Drawn straight onto the canvas on every paint, so moving a graphic does not require the
    // images to be rendered again.
    if ((edit == EditModeGraphics || edit == EditModeRender) && panorama->graphics)
        renderGraphics(*canvas, proj, visible);
    if (drawer)
        drawOverlays(*canvas, *drawer);
}

// Works on a copy of the overlay because the framing step changes its placement; the project's own
// graphic keeps its position on the whole canvas.
void FlatView2D::renderGraphics(QImage& canvas, int proj, const PanoExtent& visible)
{
    const int w = canvas.width(), h = canvas.height();
    const FlatCanvas c = canvasState();
    RenderInQImage destination(&canvas);
    const IntRect clip{0, 0, w, h};
    for (const GraphicOverlay& graphic : panorama->graphics->items) {
        if (!graphic.entry)
            continue;
        // Flat graphics are placed on the whole canvas: framed onto its visible part first.
        // Graphics placed as images are mapped through the visible extent itself.
        GraphicOverlay g = graphic;
        if (!g.flag)
            graphicCanvasFrame(g, c.width, c.height, c.scrollX, c.scrollY, c.scrollX + w, c.scrollY + h);
        renderGraphicOverlay(destination, int(InterpolationKind::Bilinear), w, h, g, false, ProjectionKind(proj),
                             visible, clip);
    }
}

void FlatView2D::drawOverlays(QImage& canvas, LineDrawerQt& drawer)
{
    const int w = canvas.width(), h = canvas.height();
    if (panorama->colourContext)
        panorama->colourContext->applyDisplayTransform(canvas, 0, 0, w, h, true);
    // The display transform above covers the whole canvas and has to come first: lines drawn from
    // here on keep their plain colours.
    const int mode = editMode ? *editMode : 0;
    const FlatCanvas c = canvasState();
    const int proj = projection();
    const PanoExtent full = defaultFlatExtent(proj);
    if ((viewState && viewState->showGrid) || mode == EditModeHorizon)
        drawFlatViewGrid(proj, c, mode == EditModeHorizon ? ViewColours::horizonGrid : ViewColours::grid, drawer, w,
                         h, nullptr);
    const std::vector<ImageEntry*>& placed = panorama->placedImages;
    const int hovered = viewState ? viewState->hoveredImage : -1;
    // The hovered index is checked against the list's present length, since it is kept in the view
    // state and not with the list.
    if (hovered >= 0 && hovered < int(placed.size()))
        drawImageOutline(proj, full, c, placed[std::size_t(hovered)], 1, ViewColours::marker, false, drawer, w, h);
    for (const ImageEntry* e : placed)
        if (e->selected)
            drawImageOutline(proj, full, c, e, 1, ViewColours::accent, true, drawer, w, h);
    if (mode == EditModeGraphics && panorama->graphics) {
        const auto& items = panorama->graphics->items;
        if (hovered >= 0 && hovered < int(items.size()))
            drawGraphicOutline(items[std::size_t(hovered)], ViewColours::marker, false, drawer, w, h);
        for (const GraphicOverlay& g : items)
            if (g.entry && g.entry->selected)
                drawGraphicOutline(g, ViewColours::accent, true, drawer, w, h);
    }
    if (showImageNumbers && !placed.empty())
        drawImageNumbers(drawer, w, h);
    drawCropFrame(drawer, w, h);
}

// Outlines a graphic in one of two ways. With flag set it is mapped like a placed image, using
// slot 2; otherwise it is a rotated rectangle on the flat canvas, computed here.
void FlatView2D::drawGraphicOutline(const GraphicOverlay& graphic, std::uint32_t colour, bool thick,
                                    LineDrawerQt& drawer, int w, int h)
{
    if (!graphic.entry || !panorama->graphics)
        return;
    const FlatCanvas c = canvasState();
    if (graphic.flag) {
        drawImageOutline(projection(), defaultFlatExtent(projection()), c, graphic.entry.get(), 2, colour, thick, drawer,
                         w, h);
        return;
    }
    const PanoImage* image = graphic.entry->image(2);
    // The width divides the height further down, so an image without columns has to stop here.
    if (!image || image->width() < 1)
        return;
    // The copy placed on the visible part of the canvas, then its corners: centre (w u, h v),
    // half sides w size / 2 and (H / W) w size / 2, turned by its angle.
    GraphicOverlay g = graphic;
    graphicCanvasFrame(g, c.width, c.height, c.scrollX, c.scrollY, c.scrollX + w, c.scrollY + h);
    const double cx = w * g.x, cy = h * g.y;
    // Size is a fraction of the view width and the height follows the image's proportions. For w =
    // 1000, size 0.4 and an image of 400 by 300, the half sides are 200 and 150.
    const double hx = w * g.size / 2, hy = double(image->height()) / image->width() * hx;
    const double cs = std::cos(g.angle), sn = std::sin(g.angle);
    const double local[4][2] = {{-hx, -hy}, {hx, -hy}, {hx, hy}, {-hx, hy}};
    double corners[4][2];
    for (int k = 0; k < 4; ++k) {
        // Screen y points down, so a positive angle turns the rectangle clockwise.
        corners[k][0] = cx + local[k][0] * cs - local[k][1] * sn;
        corners[k][1] = cy + local[k][0] * sn + local[k][1] * cs;
    }
    drawer.drawQuad(corners, colour, thick, !spherical());
}

void FlatView2D::drawImageNumbers(LineDrawerQt& drawer, int w, int h)
{
    QPainter painter(drawer.image);
    painter.setFont(boldLabelFont());
    const FlatCanvas c = canvasState();
    for (const ImageEntry* e : panorama->placedImages) {
        int x = 0, y = 0;
        if (!flatViewImageCentre(spherical(), c, defaultFlatExtent(projection()), w, h, e, 1, x, y))
            continue;
        const int box[4] = {x - 10, y - 10, x + 10, y + 10};
        // The number is the entry's index in the full image list, not its place among the placed
        // images, so it does not depend on which images are placed. A negative index is raised to
        // 0.
        drawImageNumberLabel(&painter, drawer, box, std::max(0, indexOfEntry(panorama->images, e)));
    }
}

// Takes pan and tilt in radians and returns view pixels, with y growing as tilt grows. On failure
// out is left untouched, which cropEdgeLine passes on to its own caller.
bool FlatView2D::cornerToView(int w, int h, double pan, double tilt, double out[2]) const
{
    PanoExtent e;
    if (w < 1 || h < 1 || !visibleExtent(w, h, e))
        return false;
    const double pan0 = e.panMin * degToRad, pan1 = e.panMax * degToRad;
    const double tilt0 = e.tiltMin * degToRad;
    double tilt1 = e.tiltMax * degToRad;
    if (tilt0 >= tilt1)
        return false;
    // Square pixels are enforced by recomputing the lower end of the tilt range. In a view of 800
    // by 400 showing 90 degrees of pan, the tilt span becomes 45 degrees. The check above has
    // already excluded a zero span as divisor.
    if (spherical() && (pan1 - pan0) / (tilt1 - tilt0) != double(w) / h)
        tilt1 = tilt0 + (pan1 - pan0) / (double(w) / h);
    const double dx = (pan1 - pan0) / w, dy = (tilt1 - tilt0) / h;
    out[0] = (pan - pan0) / dx;
    if (spherical())
        out[1] = (tilt - tilt0 + dy / 2) / dy;
    else {
        // f is the cylinder's radius in pixels, the view width divided by the pan span in radians,
        // and heights on the cylinder follow the tangent of the tilt.
        const double f = w / (pan1 - pan0);
        out[1] = f * std::tan(tilt) - f * std::tan(tilt0);
    }
    return true;
}

// Edge k runs from corner k to the next one, and 3 wraps round to corner 0. start and end stay
// unchanged when no line can be computed, so a caller can detect this by presetting them.
void FlatView2D::cropEdgeLine(int w, int h, double start[2], double end[2], CropLineEdge edge) const
{
    if (!panorama)
        return;
    const PanoExtent& x = panorama->extent;
    const double corners[4][2] = {{x.panMin, x.tiltMax}, {x.panMax, x.tiltMax}, {x.panMax, x.tiltMin},
                                  {x.panMin, x.tiltMin}};
    const int k = int(edge), k1 = (k + 1) % 4;
    double a[2], b[2];
    if (!cornerToView(w, h, corners[k][0] * degToRad, corners[k][1] * degToRad, a)
        || !cornerToView(w, h, corners[k1][0] * degToRad, corners[k1][1] * degToRad, b))
        return;
    start[0] = a[0];
    start[1] = a[1];
    end[0] = b[0];
    end[1] = b[1];
}

// c is a view x for the left and right edges and a view y for the top and bottom ones. The edge is
// moved first, then limited to the projection's range, and last the minimum size is restored,
// because the limits can shrink the frame again. The result is 0 on every path.
int FlatView2D::dragCropEdge(double c, CropDragEdge edge, int w, int h)
{
    PanoExtent e;
    if (!panorama || w < 1 || h < 1 || !visibleExtent(w, h, e))
        return 0;
    double pan0 = e.panMin * degToRad, pan1 = e.panMax * degToRad;
    double tilt0 = e.tiltMin * degToRad, tilt1 = e.tiltMax * degToRad;
    if (spherical() && (pan1 - pan0) / (tilt1 - tilt0) != double(w) / h)
        tilt1 = tilt0 + (pan1 - pan0) / (double(w) / h);
    if (tilt0 >= tilt1)
        return 0;
    const double dx = (pan1 - pan0) / w, dy = (tilt1 - tilt0) / h, f = w / (pan1 - pan0);
    PanoExtent& x = panorama->extent;
    auto tiltAt = [&](double v) {
        return spherical() ? (v * dy + tilt0 + dy / 2) * radToDeg : std::atan((v + 0.5 + f * std::tan(tilt0)) / f) * radToDeg;
    };
    switch (edge) {
    case CropDragEdge::Left:
        // The half step takes the middle of the pixel: 360 degrees over 720 pixels make dx 0.5
        // degrees, so c = 100 gives 50.25. The edge stops half a degree short of the opposite one.
        x.panMin = std::min((c * dx + pan0 + dx / 2) * radToDeg, x.panMax - 0.5);
        break;
    case CropDragEdge::Right:
        x.panMax = std::max((c * dx + pan0 + dx / 2) * radToDeg, x.panMin + 0.5);
        break;
    case CropDragEdge::Top:
        // Crop tilt grows downwards in the view, so the top edge sets the minimum and the bottom
        // edge the maximum.
        x.tiltMin = std::min(tiltAt(c), x.tiltMax - 0.5);
        break;
    case CropDragEdge::Bottom:
        x.tiltMax = std::max(tiltAt(c), x.tiltMin + 0.5);
        break;
    }
    x.panMin = std::max(x.panMin, 0.0);
    x.panMax = std::min(x.panMax, 360.0);
    if (spherical()) {
        x.tiltMin = std::max(x.tiltMin, -90.0);
        x.tiltMax = std::min(x.tiltMax, 90.0);
    } else {
        x.tiltMin = std::clamp(x.tiltMin, -70.0, 65.0);
        x.tiltMax = std::clamp(x.tiltMax, -65.0, 70.0);
    }
    // The side with room gives way. With panMin 359.8, a right edge pushed to 360.3 is cut to 360,
    // leaving 0.2 degrees; as panMin is above 180, it moves back to 359.5.
    if (x.panMax - x.panMin < 0.5) {
        if (x.panMin <= 180.0)
            x.panMax = x.panMin + 0.5;
        else
            x.panMin = x.panMax - 0.5;
    }
    if (x.tiltMax - x.tiltMin < 0.5) {
        if (x.tiltMin <= 0.0)
            x.tiltMax = x.tiltMin + 0.5;
        else
            x.tiltMin = x.tiltMax - 0.5;
    }
    return 0;
}

void FlatView2D::drawCropFrame(LineDrawerQt& drawer, int w, int h)
{
    if (!editMode || *editMode != EditModeRender)
        return;
    double p[4][2];
    for (int k = 0; k < 4; ++k) {
        double end[2];
        // A value that no visible corner reaches marks the point as not computed. If cropEdgeLine
        // leaves it unchanged, drawing stops here.
        p[k][0] = p[k][1] = -1e9;
        cropEdgeLine(w, h, p[k], end, CropLineEdge(k));
        if (p[k][0] <= -1e9)
            return;
        drawer.drawThickLine(p[k][0], p[k][1], end[0], end[1], ViewColours::accent);
    }
    // Corners: 0 bottom-left, 1 bottom-right, 2 top-right, 3 top-left.
    const double left = p[3][0], right = p[2][0], top = p[3][1], bottom = p[0][1];
    const double width = std::max(1.0, right - left), height = std::max(1.0, bottom - top);
    const double shorter = std::min(width, height);
    struct Guide
    {
        double fraction, tick;
    };
    const Guide guides[] = {{0.25, 0.012}, {0.33, 0.012}, {0.5, 0.03}, {0.67, 0.012}, {0.75, 0.012}};
    for (const Guide& g : guides) {
        const double gx = left + g.fraction * width, gy = top + g.fraction * height;
        // Tick lengths scale with the shorter side and are at least one pixel. A frame of 800 by
        // 400 gets ticks of 4.8 pixels, and 12 at the middle.
        const double t = std::max(1.0, g.tick * shorter);
        // The exact comparison is sound because 0.5 has an exact binary form and comes unchanged
        // from the table.
        const bool half = g.fraction == 0.5;
        auto tick = [&](double x0, double y0, double x1, double y1) {
            if (half)
                drawer.drawThickLine(x0, y0, x1, y1, ViewColours::accent);
            else
                drawer.drawLine(x0, y0, x1, y1, ViewColours::accent);
        };
        tick(gx, top, gx, top + t);
        tick(gx, bottom, gx, bottom - t);
        tick(left, gy, left + t, gy);
        tick(right, gy, right - t, gy);
        if (half) {
            // Keeps the accent's low 24 bits and replaces the top byte.
            const std::uint32_t dashed = (ViewColours::accent & 0xFFFFFFu) | 0x55000000u;
            drawer.drawDashedLine(gx, top, gx, bottom, dashed);
            drawer.drawDashedLine(left, gy, right, gy, dashed);
        }
    }
}

// Scrolls so that the middle of a placed image lands in the middle of the view. It needs viewImage
// for the view's size, so it does nothing before a render has created the buffers.
void FlatView2D::showImage(int index)
{
    if (!panorama || !viewImage || index < 0 || index >= int(panorama->placedImages.size()))
        return;
    const ImageEntry* e = panorama->placedImages[std::size_t(index)];
    const PanoImage* image = e->image(1);
    double x = 0.0, y = 0.0;
    if (image)
        flatViewImagePoint(spherical(), canvasState(), e, 1, image->width() / 2, image->height() / 2, x, y,
                           viewImage->width(), viewImage->height(), defaultFlatExtent(projection()));
    const FlatCanvas c = canvasState();
    // x is relative to the view, so adding the scroll gives a canvas position. With scroll 1000, x
    // = 600 and a view 800 wide, the new value is 1200. Both calls use the state read before the
    // first one changed the scroll.
    setScroll(viewState, 1, int(c.scrollX + x - viewImage->width() / 2));
    setScroll(viewState, 0, int(c.scrollY + y - viewImage->height() / 2));
}

// Takes radians and scrolls so that the direction is centred. Positive tilt lies towards the top
// of the canvas here, the opposite of the crop extent.
void FlatView2D::setViewDirection(double pan, double tilt)
{
    if (!panorama || !canvasImage)
        return;
    const FlatCanvas c = canvasState();
    const PanoExtent full = defaultFlatExtent(projection());
    const int w = canvasImage->width(), h = canvasImage->height();
    setScroll(viewState, 1, int(c.width * (pan * radToDeg) / (full.panMax - full.panMin) - w / 2.0));
    // Tilt 0 falls at half the canvas height: with a full range of 180 degrees, a canvas 2000 high
    // and a view 600 high, the scroll value is 1000 - 300 = 700.
    if (spherical())
        setScroll(viewState, 0,
                  int(c.height * (1.0 - (tilt * radToDeg + 90.0) / (full.tiltMax - full.tiltMin)) - h / 2.0));
    else {
        // The full canvas width is one turn, so this is the cylinder's radius in pixels. Row 0
        // lies at 70 degrees, and rows are measured down from there by the difference of the
        // tangents.
        const double f = c.width / twoPi;
        setScroll(viewState, 0, int(f * (std::tan(70.0 * degToRad) - std::tan(tilt)) - 0.5 - h / 2.0));
    }
}

// Returns degrees, whereas setViewDirection takes radians. The outputs are left alone when it
// returns false.
bool FlatView2D::currentView(double& pan, double& tilt, double& hfov, double& vfov) const
{
    if (!panorama || !canvasImage)
        return false;
    const FlatCanvas c = canvasState();
    const int w = canvasImage->width(), h = canvasImage->height();
    const double left = double(c.scrollX) / c.width * 360.0;
    // Measured to the last visible column, not one past it. On a canvas 3600 wide with scroll 900
    // and a view of 901 pixels, left is 90, hfov is 90 and pan is 135.
    hfov = std::min(double(c.scrollX + w - 1) / c.width * 360.0 - left, 360.0);
    pan = left + hfov / 2;
    double top = 0.0, bottom = 0.0;
    if (spherical()) {
        // Both ends are limited to the projection's range before the centre and the height are
        // taken, so a view that reaches beyond the canvas reports only the part that exists.
        top = std::min(90.0, 90.0 - 180.0 * c.scrollY / c.height);
        bottom = std::max(-90.0, 90.0 - 180.0 * (c.scrollY + h - 1) / c.height);
    } else {
        const double f = c.width / twoPi;
        const double t70 = std::tan(70.0 * degToRad);
        top = std::min(70.0, std::atan(t70 - (c.scrollY + 0.5) / f) * radToDeg);
        bottom = std::max(-70.0, std::atan(t70 - (c.scrollY + h - 1 + 0.5) / f) * radToDeg);
    }
    vfov = std::fabs(top - bottom);
    tilt = (top + bottom) / 2;
    return true;
}

} // namespace norv
