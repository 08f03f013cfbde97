/*
 * Paints one image with its circle ring and turns mouse drags into new circle values. render
 * stores the target, and imageOffset reads its size, so no circle is found before the first
 * render. The ring, the hit test, the cursor and the rim drag all take the circle from
 * screenCircle, which keeps them on the same pixels. A press records the circle as it was, and
 * each move works from that record until release or leave ends the drag.
 */
#include "engine/view/CropRenderer.h"

#include "engine/image/ColourContext.h"
#include "engine/image/tbaseImageData.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/CropCircleEdit.h"
#include "engine/view/DialogImagePass.h"
#include "engine/view/FlatViewGeometry.h"
#include "engine/view/ViewColours.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

constexpr double twoPiValue = 6.283185307179586;

ImageEntry* entryAt(PanoramaBase* document, int index)
{
    if (!document || index < 0 || index >= int(document->images.size()))
        return nullptr;
    return document->images[std::size_t(index)];
}

// Resize cursor shapes by the angle around the centre (0 left, 90 above, 180 right, 270 below).
int rimCursor(double a)
{
    // The second four entries repeat the first four, since opposite points of the rim are dragged
    // along the same line.
    static const int shapes[] = {6, 8, 5, 7, 6, 8, 5, 7};
    return shapes[angleSector(a)];
}

} // namespace

CropRenderer::CropRenderer(PanoramaBase* document, CanvasHost* canvas) : document(document), canvas(canvas) {}

void CropRenderer::setImage(const tbaseImageData* newImage, int index)
{
    const bool changed = newImage != image;
    image = newImage;
    imageIndex = index;
    if (changed)
        updateScrollBars();
}

void CropRenderer::imageOffset(double& ox, double& oy) const
{
    const double w = image->width() / zoom;
    const double h = image->height() / zoom;
    // An image 2000 screen pixels wide on a 2400 pixel canvas starts at 200; a larger one starts
    // at minus the scroll value. render derives the same whole-pixel shift for the pixels, and the
    // two must agree or the ring slides off the picture.
    ox = target->width() > w ? double(int((target->width() - w) * 0.5)) : -canvas->scrollValue(CanvasHost::Horizontal);
    oy = target->height() > h ? double(int((target->height() - h) * 0.5)) : -canvas->scrollValue(CanvasHost::Vertical);
}

bool CropRenderer::screenCircle(double centre[2], double& radius) const
{
    if (!target || !image || !entryAt(document, imageIndex))
        return false;
    const ImageParams& p = entryAt(document, imageIndex)->params;
    double ox = 0.0, oy = 0.0;
    imageOffset(ox, oy);
    const int w = image->width(), h = image->height();
    centre[0] = w * p.circleCentreX / zoom + ox;
    centre[1] = h * p.circleCentreY / zoom + oy;
    // The radius counts in half short sides: 1.0 on a 4000 x 3000 image at zoom 2 gives 1500 / 2 =
    // 750 screen pixels.
    radius = std::min(w, h) * 0.5 * p.circleRadius / zoom;
    return true;
}

void CropRenderer::render(QImage* newTarget, QRect* exposed)
{
    if (!newTarget || !exposed)
        return;
    // The pointer is kept after this call, because mouse handling needs the canvas size; the
    // renderer does not own the image.
    target = newTarget;
    if (exposed->left() < 0 || exposed->top() < 0 || exposed->right() > target->width()
        || exposed->bottom() > target->height())
        return;
    if (!drawer || drawer->image != target) {
        drawer = std::make_unique<LineDrawerQt>(target);
        drawer->antialias = true;
    }
    DialogImageView view = scrolledDialogView(*canvas, image, document, zoom);
    if (image) {
        // A negative offset centres an image smaller than the canvas.
        if (target->width() > image->width() / zoom)
            view.sx = int((target->width() - image->width() / zoom) * -0.5);
        if (target->height() > image->height() / zoom)
            view.sy = int((target->height() - image->height() / zoom) * -0.5);
    }
    drawDialogImage(*target, exposed->right() + 1 - exposed->left(), exposed->bottom() + 1 - exposed->top(), view,
                    DialogPixelRule::HideTransparent, ViewColours::background,
                    document ? document->colourContext.get() : nullptr);
    drawRing(*target);
}

void CropRenderer::drawRing(QImage& canvasImage)
{
    double c[2];
    double rho = 0.0;
    if (!screenCircle(c, rho))
        return;
    if (c[0] - rho > canvasImage.width() || c[1] - rho > canvasImage.height() || c[0] + rho < 0 || c[1] + rho < 0)
        return;
    // One step for each pixel of circumference leaves no gaps: a radius of 750 gives 4712 steps. A
    // circle too small for one step keeps a full turn, which avoids dividing by zero.
    int m = int(twoPiValue * rho);
    double step = twoPiValue;
    if (m < 1)
        m = 1;
    else
        step = twoPiValue / m;
    double theta = 0.0;
    for (int k = 0; k <= m; ++k) {
        drawer->plot(c[0] + (rho - 0.3) * std::cos(theta), c[1] + (rho - 0.3) * std::sin(theta), 0xFF0000);
        drawer->plot(c[0] + (rho + 0.3) * std::cos(theta), c[1] + (rho + 0.3) * std::sin(theta), 0xFF0000);
        theta += step;
    }
}

void CropRenderer::updateScrollBars()
{
    updateDialogScrollBars(*canvas, image, zoom, true);
}

void CropRenderer::setZoom(double z)
{
    if (!(z > 0.0))
        return;
    const int oldX = canvas->scrollValue(CanvasHost::Horizontal);
    const int oldY = canvas->scrollValue(CanvasHost::Vertical);
    const double previous = zoom;
    zoom = z;
    // The ranges change before the values are set, so that a larger scroll value already fits.
    // Going from zoom 2 to 1 turns a scroll of 100 into 200, and both show image column 200 at the
    // left edge.
    if (z != previous)
        updateScrollBars();
    canvas->setScrollValue(CanvasHost::Horizontal, int(oldX * previous / z + 0.5));
    canvas->repaintScrollBar(CanvasHost::Horizontal);
    canvas->setScrollValue(CanvasHost::Vertical, int(oldY * previous / z + 0.5));
    canvas->repaintScrollBar(CanvasHost::Vertical);
}

bool CropRenderer::hitTest(int x, int y, bool& onRim, bool& inside, double& distance)
{
    distance = -10000.0;
    double c[2];
    double rho = 0.0;
    if (!screenCircle(c, rho))
        return false;
    const double d = std::hypot(x - c[0], y - c[1]);
    distance = d;
    // Rim and inside can both be true just within the circle; mouseMove tests the rim first, so a
    // resize wins there.
    onRim = std::fabs(d - rho) < 6.0;
    inside = rho > d;
    return true;
}

void CropRenderer::mousePress(int x, int y)
{
    if (!image)
        return;
    ImageEntry* entry = entryAt(document, imageIndex);
    if (!entry) {
        pressX = pressY = -10000;
    } else {
        pressX = x;
        pressY = y;
        pressCentre[0] = entry->params.circleCentreX;
        pressCentre[1] = entry->params.circleCentreY;
        pressRadius = entry->params.circleRadius;
    }
    hitTest(x, y, pressOnRim, pressInside, pressDistance);
}

void CropRenderer::mouseRelease()
{
    pressInside = pressOnRim = false;
    pressX = pressY = -10000;
    pressDistance = -10000.0;
}

void CropRenderer::mouseLeave()
{
    canvas->setCursorShape(0);
    // pressX stays set, but with both flags clear mouseMove forms no edit until the next press.
    pressInside = pressOnRim = false;
}

void CropRenderer::updateCursor(int x, int y)
{
    double c[2];
    double rho = 0.0;
    if (!screenCircle(c, rho)) {
        canvas->setCursorShape(0);
        return;
    }
    const double d = std::hypot(x - c[0], y - c[1]);
    const bool onRim = std::fabs(d - rho) < 6.0;
    const bool inside = rho > d;
    const double a = (d > 0.0 && rho > 0.0) ? std::atan2(y - c[1], x - c[0]) * 57.29577951308232 + 180.0 : 0.0;
    // A rim press keeps its resize cursor while the pointer strays from the rim, for the second
    // test is true whenever pressOnRim is set and onRim is not.
    if (onRim || onRim != pressOnRim)
        canvas->setCursorShape(rimCursor(a));
    else
        canvas->setCursorShape(inside ? 9 : 0);
}

int CropRenderer::mouseMove(int x, int y, int dirty[4], int state)
{
    if (!image) {
        canvas->setCursorShape(0);
        return 0;
    }
    updateCursor(x, y);
    dirty[0] = dirty[1] = dirty[2] = dirty[3] = -1;
    if (!(state & 4) || pressX <= -10000)
        return 0;
    const int w = image->width(), h = image->height();
    bool formed = false;
    double centre[2] = {pressCentre[0], pressCentre[1]};
    double radius = pressRadius;
    double c[2];
    double rho = 0.0;
    // A press on the exact centre of a tiny circle also counts as on the rim but has no radial
    // direction, so it falls through to a move.
    if (pressOnRim && pressDistance > 0.0) {
        if (screenCircle(c, rho))
            formed = rimDragRadius(pressRadius, std::hypot(x - c[0], y - c[1]), pressDistance, zoom, w, h, radius);
    } else if (pressInside) {
        // The shift is counted from the press, not from the last move, so rounding cannot add up.
        // At zoom 2 on a width of 4000, 50 pixels give 100 / 4000 = 0.025.
        centre[0] = pressCentre[0] + (x - pressX) * zoom / w;
        centre[1] = pressCentre[1] + (y - pressY) * zoom / h;
        formed = true;
    }
    if (formed && entryAt(document, imageIndex)) {
        auto store = [&](ImageParams& p) {
            p.circleCentreX = centre[0];
            p.circleCentreY = centre[1];
            p.circleRadius = radius;
        };
        // The shown entry takes the edit without a size test; the others need an image of the same
        // width and height.
        store(entryAt(document, imageIndex)->params);
        if (!onlyThisImage)
            for (ImageEntry* e : document->images) {
                const PanoImage* source = e ? e->image(2) : nullptr;
                if (source && source->width() == w && source->height() == h)
                    store(e->params);
            }
        if (circleChanged)
            circleChanged();
    }
    dirty[0] = dirty[1] = 0;
    dirty[2] = canvas->viewportWidth();
    dirty[3] = canvas->viewportHeight();
    return 0;
}

} // namespace norv
