/*
 * Shows an image with its mask as a tinted checker pattern and turns mouse input into brush
 * strokes on the image's fourth channel. render draws the picture first and then inverts the brush
 * outline and cross over it. Mouse positions pass through screenToImage before they reach the
 * brush, and paintTo joins each one to lastPaintPos while addToStroke gathers the touched area
 * until takeStroke collects it. The value -10000 in a position means that there is none.
 */
#include "engine/view/MaskRenderer.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/tbaseImageData.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/DialogImagePass.h"
#include "engine/view/ViewColours.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

constexpr double twoPiValue = 6.283185307179586;

// The dirty area is left, top, right, bottom in viewport pixels, not a width and height.
void wholeViewport(int dirty[4], const CanvasHost& canvas)
{
    dirty[0] = dirty[1] = 0;
    dirty[2] = canvas.viewportWidth();
    dirty[3] = canvas.viewportHeight();
}

} // namespace

// Squares of 8 x 8 screen pixels alternate between darkened and brightened, so the mask shows on
// dark and bright pictures alike. A channel value of 200 becomes 100 in one square and 255 in the
// next, before the tint.
std::uint32_t maskOverlayPixel(std::uint32_t v, int row, int column, std::uint32_t tint)
{
    // The 0x7F7F7F mask removes the bit that the shift carries from each byte into the one below
    // it.
    if ((((row >> 3) + (column >> 3)) & 1) != 0)
        return (v >> 1) & tint & 0x7F7F7Fu;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= std::uint32_t(std::min(int((v >> shift) & 0xFF) + 64, 255)) << shift;
    // The tint is a bit mask: a tint byte of 0 removes that channel, 0xFF keeps it.
    return out & tint;
}

MaskRenderer::MaskRenderer(PanoramaBase* document, CanvasHost* canvas) : document(document), canvas(canvas)
{
    // A new brush has size -1 and no footprint, so it needs a size before the first stamp.
    brush.setSize(32);
}

void MaskRenderer::screenToImage(int x, int y, double out[2]) const
{
    // zoom counts image pixels per screen pixel, so a larger value shows the image smaller. With
    // scroll 10 and zoom 2, screen x = 5 is image x = 30.
    out[0] = (x + canvas->scrollValue(CanvasHost::Horizontal)) * zoom;
    out[1] = (y + canvas->scrollValue(CanvasHost::Vertical)) * zoom;
}

void MaskRenderer::imageToScreen(double x, double y, int out[2]) const
{
    out[0] = int((x - canvas->scrollValue(CanvasHost::Horizontal) * zoom) / zoom + 0.5);
    out[1] = int((y - canvas->scrollValue(CanvasHost::Vertical) * zoom) / zoom + 0.5);
}

void MaskRenderer::render(QImage* target, QRect* exposed)
{
    if (!target || !exposed || exposed->left() < 0 || exposed->top() < 0 || exposed->right() > target->width()
        || exposed->bottom() > target->height())
        return;
    // The drawer keeps a bare pointer to its image, so it is replaced when another target arrives.
    if (!drawer || drawer->image != target)
        drawer = std::make_unique<LineDrawerQt>(target);
    // QRect's right and bottom are inclusive, hence the + 1. The picture must come before the
    // outlines, which invert the pixels they find.
    drawImage(*target, exposed->right() + 1 - exposed->left(), exposed->bottom() + 1 - exposed->top());
    if (!image)
        return;
    if (pointerPos[0] > -10000.0)
        drawBrushOutline(pointerPos[0], pointerPos[1]);
    if (crossPos[0] > -10000.0) {
        const double x = crossPos[0], y = crossPos[1];
        drawer->drawInvertedLine(x - 20, y, x + 20, y);
        drawer->drawInvertedLine(x, y - 20, x, y + 20);
    }
}

void MaskRenderer::drawImage(QImage& target, int width, int height)
{
    const DialogImageView view = scrolledDialogView(*canvas, image, document, zoom);
    drawDialogImage(target, width, height, view, DialogPixelRule::KeepTransparency, ViewColours::background,
                    document ? document->colourContext.get() : nullptr);
    if (!image || !image->hasMemory())
        return;
    // The check in render lets exposed->right() equal the target's width, which would give one
    // column too many here; the same holds for the height.
    width = std::min(width, target.width());
    height = std::min(height, target.height());
    for (int y = 0; y < height; ++y) {
        const int sourceY = int(y * zoom + view.sy * zoom + 0.5);
        if (sourceY < 0 || sourceY >= image->height())
            continue;
        auto* row = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int sourceX = int(x * zoom + view.sx * zoom + 0.5);
            if (sourceX < 0 || sourceX >= image->width())
                continue;
            const std::uint32_t v = row[x];
            // The fourth channel arrives in the top byte. Only the full value 0xFF gets the
            // pattern; partly masked pixels show their plain colour. Both results leave the top
            // byte 0.
            row[x] = (v >> 24) == 0xFF ? maskOverlayPixel(v, y, x, tint) : (v & 0xFFFFFFu);
        }
    }
}

void MaskRenderer::drawBrushOutline(double x, double y)
{
    if (x < 0 || y < 0 || x >= canvas->viewportWidth() || y >= canvas->viewportHeight() || !drawer)
        return;
    const int size = brush.size();
    if (brush.square == 0) {
        // The radius in screen pixels: size 32 at zoom 2 gives 8, and m = 50 samples, about one
        // per pixel of the circumference.
        const double rho = size * 0.5 / zoom;
        int m = int(twoPiValue * rho);
        double step = twoPiValue;
        if (m < 1)
            m = 1;
        else
            step = twoPiValue / m;
        int lastX = -1, lastY = -1;
        double theta = 0.0;
        // A pixel met twice in a row is inverted once, or it would flip back.
        for (int k = 0; k <= m; ++k) {
            const double px = x + rho * std::cos(theta), py = y + rho * std::sin(theta);
            const int ix = int(px + 0.5), iy = int(py + 0.5);
            if (ix != lastX || iy != lastY)
                drawer->invertPixel(px, py);
            lastX = ix;
            lastY = iy;
            theta += step;
        }
        return;
    }
    const int d = int(size / zoom);
    const int left = int(x - d / 2), top = int(y - d / 2);
    for (int c = left; c <= left + d; ++c) {
        drawer->invertPixel(c, top);
        drawer->invertPixel(c, top + d);
    }
    // The corners were inverted by the loop above; including them here would flip them back.
    for (int r = top + 1; r <= top + d - 1; ++r) {
        drawer->invertPixel(left, r);
        drawer->invertPixel(left + d, r);
    }
}

void MaskRenderer::updateScrollBars()
{
    updateDialogScrollBars(*canvas, image, zoom, true);
}

void MaskRenderer::setZoom(double z)
{
    // The negated test also turns away NaN. Zero must not get through, as zoom is a divisor
    // elsewhere.
    if (!(z > 0.0))
        return;
    // Scroll values and ranges are read before updateScrollBars, which sets them up for the new
    // zoom.
    const int sx = canvas->scrollValue(CanvasHost::Horizontal);
    const int sy = canvas->scrollValue(CanvasHost::Vertical);
    const int rx = canvas->scrollMaximum(CanvasHost::Horizontal);
    const int ry = canvas->scrollMaximum(CanvasHost::Vertical);
    const double fx = rx > 0 ? double(sx) / rx : 0.0;
    const double fy = ry > 0 ? double(sy) / ry : 0.0;
    int anchor[2] = {-1, -1};
    if (pointerPos[0] > -10000.0) {
        anchor[0] = int(pointerPos[0]);
        anchor[1] = int(pointerPos[1]);
    } else if (crossPos[0] > -10000.0) {
        anchor[0] = int(crossPos[0]);
        anchor[1] = int(crossPos[1]);
    }
    double m[2];
    // Takes the image point under the anchor while zoom still has its old value.
    screenToImage(anchor[0], anchor[1], m);
    const double previous = zoom;
    zoom = z;
    if (z == previous)
        return;
    updateScrollBars();
    const int nx = canvas->scrollMaximum(CanvasHost::Horizontal);
    const int ny = canvas->scrollMaximum(CanvasHost::Vertical);
    // Keeps the anchored image point in place: at zoom 2 with scroll 50, screen x = 100 is image x
    // = 300; at zoom 1 the scroll becomes 300 - 100 = 200.
    if (image && anchor[0] >= 0) {
        canvas->setScrollValue(CanvasHost::Horizontal, int(m[0] / z - anchor[0]));
        canvas->setScrollValue(CanvasHost::Vertical, int(m[1] / z - anchor[1]));
        return;
    }
    // Without an anchor the relative scroll position is kept. A bar that had no range before
    // starts in the middle: a new maximum of 99 gives 50.
    canvas->setScrollValue(CanvasHost::Horizontal, rx <= 0 && nx > 0 ? int((nx + 1) * 0.5) : int(nx * fx + 0.5));
    canvas->setScrollValue(CanvasHost::Vertical, ry <= 0 && ny > 0 ? int((ny + 1) * 0.5) : int(ny * fy + 0.5));
}

void MaskRenderer::addToStroke(MaskRect r, bool mask)
{
    // Set before the empty test, so the last call decides the direction even if its rectangle adds
    // nothing.
    strokeMasked = mask;
    if (r.empty()) return;
    if (stroke_.empty()) {
        stroke_ = r;
        return;
    }
    // Grows the bounding box: {0, 0, 4, 4} joined with {10, 2, 4, 4} gives {0, 0, 14, 6},
    // including pixels no stamp touched.
    const int x0 = std::min(stroke_.x, r.x), y0 = std::min(stroke_.y, r.y);
    const int x1 = std::max(stroke_.x + stroke_.width, r.x + r.width);
    const int y1 = std::max(stroke_.y + stroke_.height, r.y + r.height);
    stroke_ = {x0, y0, x1 - x0, y1 - y0};
}

// Hands over the gathered area and clears it, so a second call without painting in between returns
// an empty rectangle.
MaskRect MaskRenderer::takeStroke()
{
    const MaskRect r = stroke_;
    stroke_ = {};
    return r;
}

// Needs an image and a real lastPaintPos; both callers check this first.
void MaskRenderer::paintTo(double toX, double toY, bool mask)
{
    // Every stamp of the line lies between the footprints at its two ends.
    addToStroke(brush.footprint(int(lastPaintPos[0]), int(lastPaintPos[1])), mask);
    addToStroke(brush.footprint(int(toX), int(toY)), mask);
    brush.stroke(*image, int(lastPaintPos[0]), int(lastPaintPos[1]), int(toX), int(toY), mask);
    // The next segment starts here. The unrounded position is kept, and each use truncates it in
    // the same way.
    lastPaintPos[0] = toX;
    lastPaintPos[1] = toY;
}

int MaskRenderer::mousePress(int x, int y, int dirty[4], int state, int button)
{
    canvas->setCursorShape(10);
    if (button != 1 && button != 2)
        return 0;
    // Button 1 masks and button 2 unmasks.
    const bool mask = button == 1;
    double p[2];
    screenToImage(x, y, p);
    bool stamped = false;
    // With bit 1 set and an earlier position known, the press paints a straight line from there
    // instead of a single stamp.
    if ((state & 1) && lastPaintPos[0] > -10000.0 && image) {
        paintTo(p[0], p[1], mask);
        stamped = true;
    } else {
        lastPaintPos[0] = lastPaintPos[1] = -10000.0;
        if (image) {
            lastPaintPos[0] = p[0];
            lastPaintPos[1] = p[1];
            // Bit 16 holds back the stamp, as such a press starts a drag that changes the brush
            // size. The position is remembered all the same.
            if (!(state & 16)) {
                addToStroke(brush.footprint(int(p[0]), int(p[1])), mask);
                brush.stamp(*image, int(p[0]), int(p[1]), mask);
                stamped = true;
            }
        }
    }
    if ((state & 16) && !stamped) {
        pressX = x;
        pressY = y;
        // The drag is measured from this size, so each move computes an absolute value and no
        // rounding adds up.
        pressSize = slider.value ? slider.value() : brush.size();
    }
    wholeViewport(dirty, *canvas);
    return 0;
}

int MaskRenderer::mouseMove(int x, int y, int dirty[4], int state)
{
    logPrintf("mousemovem %d %d", x, y);
    canvas->setCursorShape(10);
    if (!image) {
        canvas->setCursorShape(0);
        return 0;
    }
    // Marks the area as unset until one of the branches below fills it.
    dirty[0] = dirty[1] = dirty[2] = dirty[3] = -1;
    if ((state & 16) && (state & 4) && pressX > -10000) {
        const int vw = canvas->viewportWidth();
        // A viewport of no width has no drag scale.
        const int delta = vw > 0 ? (x - pressX) * 200 / vw : 0;
        if (delta != 0 && slider.setValue) {
            const int maximum = slider.maximum ? slider.maximum() : 1 << 30;
            // std::clamp needs its lower bound not above its upper one, so a slider maximum below
            // 1 is raised to 1.
            slider.setValue(std::clamp(pressSize + delta, 1, std::max(1, maximum)));
        }
    } else if ((state & 12) && !(state & 1) && lastPaintPos[0] > -10000.0) {
        double p[2];
        screenToImage(x, y, p);
        // Bit 4 masks; bit 8 alone unmasks.
        paintTo(p[0], p[1], (state & 4) != 0);
        wholeViewport(dirty, *canvas);
        return 0;
    }
    // Without painting, only the surroundings of the pointer are reported, half the brush size
    // plus a margin of 2.
    const int e = brush.size() / 2 + 2;
    dirty[0] = x - e;
    dirty[1] = y - e;
    dirty[2] = x + e;
    dirty[3] = y + e;
    return 0;
}

void MaskRenderer::mouseRelease(int state)
{
    pressX = pressY = -10000;
    pressSize = -10000;
    // With bit 1 still set the last position survives, so the next press can continue from it with
    // a straight line.
    if (!(state & 1))
        lastPaintPos[0] = lastPaintPos[1] = -10000.0;
}

} // namespace norv
