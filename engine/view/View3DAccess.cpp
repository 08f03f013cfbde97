/*
 * Turns viewport points into directions, image and graphic hits, and writes drags back into the
 * panorama's images and graphics. In the 3D view a point becomes a ray through the shared camera;
 * in the 2D view it goes through the scrolled canvas, for which both the canvas picture and the
 * view state must be bound. Picks answer with an index and a picture pixel, and the move and
 * resize calls take these back together with the current pointer position. Those calls change
 * parameters without asking for a redraw, so the caller follows them with invalidate. The second,
 * smaller class answers the same questions for a single flat picture.
 */
#include "engine/view/View3DAccess.h"

#include "engine/geometry/Camera3D.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/project/GraphicPlacement.h"
#include "engine/project/ImagePicking.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/PanoramaOrientation.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/FlatViewGeometry.h"
#include "engine/view/LayoutOverview.h"
#include "engine/view/PreviewRenderer.h"
#include "engine/view/ViewState.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

// Turns every image of the panorama by `angle` radians about the axis; nothing for a zero or
// unusable turn.
void turnAbout(PanoramaBase& panorama, double axisX, double axisY, double axisZ, double angle)
{
    // The equality test alone would let NaN through, and one NaN angle would spoil the orientation
    // of every image at once.
    if (!std::isfinite(angle) || angle == 0.0) return;
    const double length = std::sqrt(axisX * axisX + axisY * axisY + axisZ * axisZ);
    // Written as a negated comparison so that a NaN axis is turned away together with a zero one,
    // before the division below.
    if (!(length > 0.0)) return;
    // The axis is scaled to unit length, so (0, 2, 0) and (0, 1, 0) give the same turn and the
    // angle alone sets its size.
    norv::rotateImages(panorama.images, axisAngleMatrix(Vec4(axisX / length, axisY / length, axisZ / length, 0.0), angle));
}

} // namespace

View3DAccess::View3DAccess(Camera3D& camera, PanoramaBase& p, const std::vector<ImageEntry*>* placedImages)
    : cam(camera), panorama(p), placed(placedImages)
{
}

void View3DAccess::invalidate()
{
    if (renderer) renderer->invalidate();
    if (flatView) {
        // Caps the validity at 1 instead of setting it: a view at 3 drops to 1, while one already
        // at 0 stays there and keeps its stronger demand for a rebuild.
        flatView->validity = std::min(flatView->validity, 1);
        flatView->invalidate();
    }
}

void View3DAccess::stepViewSlider(int steps)
{
    if (onStepViewSlider) onStepViewSlider(steps);
}

// The list that picked indices count in. An index from pickImage has to pass through
// imageListIndex before it is used with moveImageTo or imageCentreOnScreen, which count in
// panorama.images.
const std::vector<ImageEntry*>& View3DAccess::placedList() const { return placed ? *placed : panorama.images; }

bool View3DAccess::directionAt(bool flat, int x, int y, double& longitude, double& latitude)
{
    if (flat) return flatDirectionAt(x, y, longitude, latitude);
    const Vec4 ray = cam.screenToRay(x, y);
    // A ray of all zeros stands for no direction; the outputs then keep the values the caller gave
    // them.
    if (ray.x == 0 && ray.y == 0 && ray.z == 0) return false;
    directionToLonLat(ray, longitude, latitude);
    return true;
}

int View3DAccess::pickImage(bool flat, int x, int y, double& u, double& v, double& uu, double& uv)
{
    // A miss leaves the pixel at (-1, -1), so callers get defined outputs even when the result is
    // -1.
    u = v = -1;
    uu = uv = 0;
    if (flat) {
        if (!flatView || !flatView->canvasImage || !viewState) return -1;
        const std::vector<ImageEntry*>& list = placedList();
        // The working copies when the images have them (they all do or none does).
        const int choice = !list.empty() && list.front() && list.front()->workingImage ? 1 : 2;
        // The projection code is passed as 4 for spherical and 2 for everything else, the same
        // pair flatExtent uses, so picking and the extent agree on the projection.
        return flatViewPickImage(list, choice, spherical() ? 4 : 2, flatCanvasOf(*viewState), x, y, u, v, uu, uv,
                                 flatView->canvasImage->width(), flatView->canvasImage->height(), true, flatExtent());
    }
    const Vec4 ray = cam.screenToRay(x, y);
    const std::vector<ImageEntry*>& list = placedList();
    int best = -1;
    // The ratio compared below is about 1 at a picture's corner, so 1000 lets the first hit win
    // whatever its position.
    double bestRadius = 1000;
    for (int i = 0; i < int(list.size()); ++i) {
        const ImageEntry* e = list[size_t(i)];
        // Pixel results refer to the picture chosen here, the working copy before the loaded one.
        // moveImageTo chooses in the same order, so a picked pixel can be handed to it unchanged.
        const PanoImage* im = e ? (e->workingImage ? e->workingImage.get() : e->loadedImage.get()) : nullptr;
        if (!im) continue;
        const ImageSize size{im->width(), im->height()};
        double px = 0, py = 0;
        if (!rayToImagePixel(e->params, size, ray, px, py)) continue;
        // Distance from the centre as a share of the half diagonal, so pictures of different size
        // compare fairly. In 4000 x 3000 (half diagonal 2500) an offset of 500 gives 0.2; in 800 x
        // 600 (half diagonal 500) an offset of 150 gives 0.3, so the larger picture wins. The
        // floor of 1e-9 keeps an empty picture from dividing by zero.
        const double r = std::hypot(px - size.width / 2.0, py - size.height / 2.0) /
                         std::max(std::hypot(size.width / 2.0, size.height / 2.0), 1e-9);
        // A selected image is taken even when an earlier one was nearer, and it ends the search.
        // Among unselected images with equal ratios the earlier one stays.
        if (e->selected || r < bestRadius) {
            best = i;
            bestRadius = r;
            u = px, v = py;
            // A second mapping of the same ray through a mapper set up apart from the lens model
            // gives the undistorted pixel. It runs for each new best, so both pixel pairs belong
            // to the image returned.
            QMRenderer::Mapper plain;
            plain.setBackwardFrames(FrameGeometry(), e->params.targetFrame(size, false));
            Vec4 p(ray.x, ray.y, ray.z, 0.0);
            plain.mapBackward(p);
            uu = p.x, uv = p.y;
            if (e->selected) break;
        }
    }
    return best;
}

int View3DAccess::imageListIndex(int placedIndex)
{
    const std::vector<ImageEntry*>& list = placedList();
    if (placedIndex < 0 || placedIndex >= int(list.size())) return -1;
    // Entries are matched by pointer, not by content. With images {A, B, C} and placed {A, C},
    // placed index 1 yields 2.
    const auto it = std::find(panorama.images.begin(), panorama.images.end(), list[size_t(placedIndex)]);
    return it == panorama.images.end() ? 0 : int(it - panorama.images.begin());
}

void View3DAccess::moveImageTo(bool flat, bool graphic, int index, double hitX, double hitY, int x, int y)
{
    // entryOf also checks that the graphics exist and the index is in range, which the direct
    // access to items below depends on.
    ImageEntry* e = entryOf(graphic, index);
    if (!e) return;
    // A flat graphic has no camera of its own; the handler moves it by its position.
    if (graphic && !(panorama.graphics->items[std::size_t(index)].flag)) return;
    // The picture must be the one the hit pixel was measured in: 1 is the working copy, 2 the
    // loaded picture, and graphics use the loaded one.
    const int choice = !graphic && e->workingImage ? 1 : 2;
    const PanoImage* im = e ? e->image(choice) : nullptr;
    if (!im) return;
    Vec4 target;
    if (flat) {
        double lon = 0, lat = 0;
        if (!flatDirectionAt(x, y, lon, lat)) return;
        // Unit vector with z forward, x right and y along latitude: longitude 0, latitude 0 gives
        // (0, 0, 1), and longitude 90 degrees gives (1, 0, 0).
        target = Vec4(std::sin(lon) * std::cos(lat), std::sin(lat), std::cos(lon) * std::cos(lat), 0.0);
    } else {
        target = cam.screenToRay(x, y);
    }
    if (target.x == 0 && target.y == 0 && target.z == 0) return;
    // The picked pixel as a ray of the image before it is turned (the solver adds the roll),
    // counted from the pixel grid's centre. A round of correction takes out what is left of the
    // pick's own rounding; the best round wins.
    const ImageSize size{im->width(), im->height()};
    ImageParams level(e->params);
    // With all three angles at zero, pixelToRay yields the ray in the image's own frame. Keeping
    // the current yaw and pitch here would count them twice when the solver applies its own.
    level.yaw = level.pitch = level.roll = 0.0;
    // Offsets from the middle of the pixel grid: at width 4000 the centre is 1999.5, so hitX 2000
    // gives dx 0.5.
    double dx = hitX - (size.width - 1) * 0.5, dy = hitY - (size.height - 1) * 0.5;
    double yaw = e->params.yaw, pitch = e->params.pitch;
    // HUGE_VAL means that no round has been accepted yet, and the test after the loop relies on
    // it.
    double bestError = HUGE_VAL;
    for (int round = 0; round < 3; ++round) {
        Vec4 point = level.pixelToRay(size, dx, dy);
        // This y is the trial yaw and hides the parameter y, the pointer row, which was already
        // used up in target. Each round starts again from the stored angles, so just the corrected
        // dx and dy carry over.
        double y = e->params.yaw, p = e->params.pitch;
        solveDragRotation(*e, choice, point, target, y, p);
        if (!std::isfinite(y) || !std::isfinite(p)) break;
        ImageParams moved(e->params);
        moved.yaw = y;
        moved.pitch = p;
        double u = 0, v = 0;
        // The check runs the other way: the target ray goes through the turned image, and a
        // perfect solution would land exactly on the hit pixel.
        rayToImagePixel(moved, size, target, u, v);
        const double error = std::hypot(u - hitX, v - hitY);
        // Stops at the first round that brings no gain, keeping the angles of the round before.
        // The negated form stops on a NaN error as well.
        if (!(error < bestError)) break;
        bestError = error;
        yaw = y, pitch = p;
        if (error < 1e-4) break;
        // Moves the aim against the remaining error. If hitX is 100 and the round landed at 100.3,
        // dx shrinks by 0.3 for the next one.
        dx -= u - hitX;
        dy -= v - hitY;
    }
    // Without an accepted round the entry keeps its old angles; the rounds above worked on copies.
    if (!(bestError < HUGE_VAL)) return;
    e->params.yaw = yaw;
    e->params.pitch = pitch;
}

// Common bounds check for images and graphics. The pointer is borrowed from the panorama, and it
// can be null for a valid graphic index when that graphic holds no entry, so callers test the
// result.
ImageEntry* View3DAccess::entryOf(bool graphic, int index) const
{
    if (index < 0) return nullptr;
    if (graphic) {
        if (!panorama.graphics || index >= int(panorama.graphics->items.size())) return nullptr;
        return panorama.graphics->items[std::size_t(index)].entry.get();
    }
    return index < int(panorama.images.size()) ? panorama.images[std::size_t(index)] : nullptr;
}

bool View3DAccess::imageCentreOnScreen(bool flat, bool graphic, int index, double& cx, double& cy)
{
    ImageEntry* e = entryOf(graphic, index);
    if (!e) return false;
    // Graphics show their loaded picture; images their working copy when they have one.
    const int choice = !graphic && e->workingImage ? 1 : 2;
    if (flat) {
        if (!flatView || !flatView->canvasImage || !viewState) return false;
        int x = 0, y = 0;
        if (!flatViewImageCentre(spherical(), flatCanvasOf(*viewState), flatExtent(), flatView->canvasImage->width(),
                                 flatView->canvasImage->height(), e, choice, x, y))
            return false;
        cx = x, cy = y;
        return true;
    }
    const PanoImage* im = e->image(choice);
    if (!im || cam.width <= 0 || cam.height <= 0) return false;
    const ImageSize size{im->width(), im->height()};
    // The reverse of picking: the image's frame is the source, the camera's frame the target, and
    // the picture's centre is mapped forward through both.
    FrameGeometry view;
    cam.makeFrame(view, cam.width, cam.height, false);
    QMRenderer::Mapper mapper;
    mapper.copySourceFrame(e->params.sourceFrame(size));
    mapper.setForwardTarget(view);
    Vec4 p(size.width / 2, size.height / 2, 0.0, 0.0);
    // A centre behind the camera has no place on the screen.
    if (!mapper.mapForward(p)) return false;
    cx = p.x, cy = p.y;
    // The outputs are already written at this point, so callers must go by the result and not by
    // the values.
    return std::isfinite(cx) && std::isfinite(cy);
}

// Follows the project's settings, while spherical() follows the projection code. The first sets
// the graphics' coordinates, the second the layout of the 2D canvas, and the two must not be
// swapped. Without settings the graphics count as cylindrical.
bool View3DAccess::graphicsSpherical() const { return panorama.settings && panorama.settings->spherical; }

int View3DAccess::pickGraphic(bool flat, int x, int y, double& hitX, double& hitY)
{
    hitX = hitY = -1;
    if (!panorama.graphics) return -1;
    if (flat) {
        if (!flatView || !flatView->canvasImage || !viewState) return -1;
        const FlatCanvas c = flatCanvasOf(*viewState);
        const int w = flatView->canvasImage->width(), h = flatView->canvasImage->height();
        // The visible part in canvas coordinates as left, top, right, bottom: scrolled to (300,
        // 100) with an 800 x 600 picture this is 300, 100, 1100, 700.
        const double corners[4] = {double(c.scrollX), double(c.scrollY), double(c.scrollX + w), double(c.scrollY + h)};
        return flatViewPickGraphic(panorama.graphics.get(), spherical() ? 4 : 2, c, corners, c.width, c.height, x, y,
                                   hitX, hitY, w, h);
    }
    double x2 = 0, y2 = 0;
    const bool sph = graphicsSpherical();
    // Planar placements refer to the whole panorama: 360 degrees across 180 (spherical) or
    // across the tangents of -70..70 degrees (cylindrical).
    const double aspect = sph ? 2.0 : pi / std::tan(70.0 * pi / 180.0);
    // The cylindrical aspect is 2 pi of width over 2 tan(70 degrees) of height, about 3.1416 /
    // 2.7475 = 1.14. The extra results x2 and y2 are required by the call and dropped here.
    return pick3D(*panorama.graphics, cam, x, y, hitX, hitY, x2, y2, cam.width, cam.height, sph, aspect);
}

bool View3DAccess::panoramaCoordsAt(bool flat, int x, int y, double& u, double& v)
{
    if (flat) {
        double lon = 0, lat = 0;
        if (!flatDirectionAt(x, y, lon, lat)) return false;
        // The canvas counts latitude downwards, the graphics' coordinates upwards.
        anglesToPanoramaCoords(lon, -lat, u, v, graphicsSpherical());
    } else {
        if (cam.width <= 0 || cam.height <= 0) return false;
        screenToPanoramaCoords(cam, x, y, u, v, graphicsSpherical());
    }
    // Mappings can run off to infinity or NaN near their limits; such coordinates must not reach a
    // graphic's position.
    return std::isfinite(u) && std::isfinite(v);
}

// Picks the resize cursor for the hit edge and falls back to the horizontal one whenever the
// graphic or the 2D canvas is unavailable, so the caller has a cursor to show in every case.
int View3DAccess::graphicEdgeCursor(bool flat, int graphic, double hitX, double hitY)
{
    if (!panorama.graphics || graphic < 0 || graphic >= int(panorama.graphics->items.size()))
        return CursorSizeHorizontal;
    const GraphicOverlay& overlay = panorama.graphics->items[std::size_t(graphic)];
    // The namespace is spelled out because the member of the same name hides the free function.
    if (!flat) return norv::graphicEdgeCursor(cam, hitX, hitY, overlay, graphicsSpherical());
    if (!flatView || !flatView->canvasImage || !viewState) return CursorSizeHorizontal;
    const FlatCanvas c = flatCanvasOf(*viewState);
    const int w = flatView->canvasImage->width(), h = flatView->canvasImage->height();
    // The canvas frame is worked out on a copy, so asking for a cursor leaves the stored graphic
    // as it is.
    GraphicOverlay copy = overlay;
    if (!overlay.flag) graphicCanvasFrame(copy, c.width, c.height, c.scrollX, c.scrollY, c.scrollX + w, c.scrollY + h);
    // Exactly one description of the outline applies: an image-placed graphic goes by its entry, a
    // flat one by the frame computed in the copy.
    return norv::graphicEdgeCursor(overlay.entry.get(), overlay.flag ? nullptr : &copy, spherical(), c, hitX, hitY, w,
                                   h);
}

void View3DAccess::resizeGraphicImage(bool flat, int graphic, double pressFov, int pressX, int pressY, int x, int y)
{
    if (!panorama.graphics || graphic < 0 || graphic >= int(panorama.graphics->items.size())) return;
    const GraphicOverlay& overlay = panorama.graphics->items[std::size_t(graphic)];
    // Flat graphics have no field of view to scale, so they leave here untouched.
    if (!overlay.flag || !overlay.entry) return;
    if (!flat) {
        // Start point and starting field of view are handed over on every move, so the scaling can
        // refer to the press and need not build up from one mouse step to the next.
        resizeSpatialGraphic3D(cam, x, y, pressX, pressY, overlay.entry.get(), pressFov);
        return;
    }
    double lon = 0, lat = 0, lon0 = 0, lat0 = 0;
    if (!flatDirectionAt(x, y, lon, lat) || !flatDirectionAt(pressX, pressY, lon0, lat0)) return;
    // Both latitudes change sign for the same reason as in panoramaCoordsAt; negating just one
    // would distort the measured drag.
    resizeSpatialGraphic2D(lon, -lat, lon0, -lat0, overlay.entry.get(), pressFov, graphicsSpherical());
}

// Null for any other kind of panorama. The layout overview's methods use this as their test and
// answer with a miss, an empty rectangle or nothing done.
PanoramaMultiRow* View3DAccess::multiRow() const { return dynamic_cast<PanoramaMultiRow*>(&panorama); }

void View3DAccess::scroll(int& sx, int& sy) const
{
    sx = viewState ? viewState->scrollX() : 0;
    sy = viewState ? viewState->scrollY() : 0;
}

bool View3DAccess::spherical() const { return panorama.projectionCode() == 4; }

// A multi-row panorama gets the default extent whatever its own fields hold. Others get it when
// their extent is empty, reversed or NaN, which the negated comparisons catch together.
PanoExtent View3DAccess::flatExtent() const
{
    if (multiRow() || !(panorama.extent.panMax > panorama.extent.panMin) ||
        !(panorama.extent.tiltMax > panorama.extent.tiltMin))
        return defaultFlatExtent(spherical() ? 4 : 2);
    return panorama.extent;
}

void View3DAccess::fullExtent(double& panMax, double& tiltMin, double& tiltMax)
{
    const PanoExtent e = flatExtent();
    panMax = e.panMax;
    tiltMin = e.tiltMin;
    tiltMax = e.tiltMax;
}

// The 2D canvas is the renderer's last canvas, scrolled by the view's scroll bars.
bool View3DAccess::flatDirectionAt(int x, int y, double& longitude, double& latitude) const
{
    if (!flatView || !flatView->canvasImage || !viewState) return false;
    const int w = flatView->canvasImage->width(), h = flatView->canvasImage->height();
    if (w <= 0 || h <= 0) return false;
    // The call takes latitude before longitude, the reverse of this method's order. Both are
    // doubles, so a swap would compile unnoticed.
    return flatViewToPanorama(spherical(), flatCanvasOf(*viewState), x, y, w, h, latitude, longitude, flatExtent());
}

// Turns the whole image list, not just the placed images, so that unplaced ones keep their
// relation to the rest.
void View3DAccess::rotateImages(double axisX, double axisY, double axisZ, double angle)
{
    turnAbout(panorama, axisX, axisY, axisZ, angle);
}

bool View3DAccess::cropEdge(int k, int& x0, int& y0, int& x1, int& y1)
{
    if (!flatView || !flatView->canvasImage || k < 0 || k > 3) return false;
    const int w = flatView->canvasImage->width(), h = flatView->canvasImage->height();
    // Preset to NaN so that an edge for which no line is filled in shows up in the finite test
    // below instead of passing as coordinates.
    double start[2] = {NAN, NAN}, end[2] = {NAN, NAN};
    flatView->cropEdgeLine(w, h, start, end, cropLineOf(CropDragEdge(k)));
    if (!std::isfinite(start[0]) || !std::isfinite(start[1]) || !std::isfinite(end[0]) || !std::isfinite(end[1]))
        return false;
    // Rounds to the nearest pixel; a plain cast would pull negative and positive positions alike
    // towards zero.
    x0 = int(std::lround(start[0])), y0 = int(std::lround(start[1]));
    x1 = int(std::lround(end[0])), y1 = int(std::lround(end[1]));
    return true;
}

void View3DAccess::dragCropEdge(int k, int value)
{
    if (!flatView || !flatView->canvasImage || k < 0 || k > 3) return;
    flatView->dragCropEdge(value, CropDragEdge(k), flatView->canvasImage->width(), flatView->canvasImage->height());
}

int View3DAccess::imageAt(int x, int y)
{
    PanoramaMultiRow* p = multiRow();
    if (!overview || !p) return -1;
    int sx, sy;
    scroll(sx, sy);
    // The scroll offset is passed along here because the point is in the viewport while the
    // thumbnails lie on the scrolled canvas.
    return overview->imageAt(x, y, p, sx, sy);
}

int View3DAccess::linkAt(int x, int y, int& first, int& second)
{
    first = second = -1;
    PanoramaMultiRow* p = multiRow();
    if (!overview || !p) return -1;
    // The link labels are remembered where they were drawn, on the scrolled canvas.
    return overview->linkAt(x, y, p, first, second);
}

ViewRect View3DAccess::thumbnailRect(int image)
{
    PanoramaMultiRow* p = multiRow();
    if (!overview || !p || image < 0 || image >= int(p->images.size())) return {};
    int r[4];
    overview->thumbnailRect(r, p, image, 0);
    return {r[0], r[1], r[2], r[3]};
}

bool View3DAccess::isUnassigned(int image)
{
    return overview && std::find(overview->unassigned.begin(), overview->unassigned.end(), image) !=
                           overview->unassigned.end();
}

bool View3DAccess::hasUnassigned() { return overview && !overview->unassigned.empty(); }

// Returns true just when the pair changed, so the caller can skip repainting while the mouse moves
// within one item. Setting the same pair twice gives true, then false.
bool View3DAccess::setHovered(int link, int image)
{
    if (!overview || (overview->hoveredLink == link && overview->hoveredImage == image)) return false;
    overview->hoveredLink = link;
    overview->hoveredImage = image;
    return true;
}

void View3DAccess::placeImage(int image)
{
    PanoramaMultiRow* p = multiRow();
    // The isPlaced test keeps an image from entering the placed list twice.
    if (!overview || !p || image < 0 || image >= int(p->images.size()) || isPlaced(image)) return;
    p->placedImages.push_back(p->images[std::size_t(image)]);
    // The layout must follow the append, since it is computed from the list that now includes the
    // image.
    overview->layout(p);
}

bool View3DAccess::isPlaced(int image)
{
    PanoramaMultiRow* p = multiRow();
    if (!p || image < 0 || image >= int(p->images.size())) return false;
    return std::find(p->placedImages.begin(), p->placedImages.end(), p->images[std::size_t(image)]) !=
           p->placedImages.end();
}

// Both callables are kept and asked anew on each use, so no pointer to a view or canvas outlasts
// the call that fetched it.
PictureViewAccess::PictureViewAccess(PanoramaBase& p, std::function<const ViewState*()> viewOf,
                                     std::function<const QImage*()> canvasOf)
    : panorama(p), view(std::move(viewOf)), canvas(std::move(canvasOf))
{
}

void PictureViewAccess::invalidate()
{
    if (onInvalidate) onInvalidate();
}

// The same frame the renderer draws the picture in: the panorama's extent across the canvas,
// spherical or cylindrical by the project's settings.
bool PictureViewAccess::directionAt(bool flat, int x, int y, double& longitude, double& latitude)
{
    // Calling an empty std::function throws, hence the test before each call; a callable may also
    // return null, which the next check covers.
    const ViewState* v = view ? view() : nullptr;
    const QImage* c = canvas ? canvas() : nullptr;
    if (!flat || !v || !c || c->width() <= 0 || c->height() <= 0 || !panorama.settings) return false;
    const PanoExtent& e = panorama.extent;
    if (!(e.panMax > e.panMin) || !(e.tiltMax > e.tiltMin)) return false;
    return flatViewToPanorama(panorama.settings->spherical, flatCanvasOf(*v), x, y, c->width(), c->height(), latitude,
                              longitude, e);
}

void PictureViewAccess::rotateImages(double axisX, double axisY, double axisZ, double angle)
{
    turnAbout(panorama, axisX, axisY, axisZ, angle);
}

// Reports the stored extent as it is, with no default for an empty one, unlike the 3D class.
// directionAt refuses such an extent.
void PictureViewAccess::fullExtent(double& panMax, double& tiltMin, double& tiltMax)
{
    panMax = panorama.extent.panMax;
    tiltMin = panorama.extent.tiltMin;
    tiltMax = panorama.extent.tiltMax;
}

} // namespace norv
