/*
 * Paints one control-point view in layers: the scaled image, the point markers, then the pending
 * point or the area rectangle, and with the mouse over the view a magnifier on top. render runs
 * this sequence and reads the zoom, mode, area and pending point that the mouse rules keep in
 * pointer. A private adapter hands those rules the same pair, image and canvas that are drawn
 * here, so hit tests and painting work from one set of values. The drawing helpers share one line
 * drawer, which useTarget must have bound to the canvas before a marker or the area rectangle is
 * drawn.
 */
#include "engine/view/EditorRenderer.h"

#include "engine/image/ColourContext.h"
#include "engine/image/tbaseImageData.h"
#include "engine/matching/ImagePair.h"
#include "engine/project/PanoramaBase.h"
#include "engine/registration/KeypointEditorPairs.h"
#include "engine/view/DialogImagePass.h"
#include "engine/view/ViewColours.h"

#include <QImage>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

// Offsets of the four arms of a marker cross: up, down, right, left.
constexpr int arms[4][2] = {{0, -1}, {0, 1}, {1, 0}, {-1, 0}};

void drawCross(LineDrawerQt& d, double x, double y, bool yellowSides)
{
    // The pixels at distance 1 are left alone, so the image stays visible between the white centre
    // and the arms. For the up arm at (x, y), black runs from y - 2 to y - 5 and grey ends it at y
    // - 6.
    for (const auto& a : arms) {
        for (int k = 2; k <= 5; ++k)
            d.plot(x + a[0] * k, y + a[1] * k, 0x000000);
        d.plot(x + a[0] * 6, y + a[1] * 6, 0x505050);
        if (yellowSides)
            for (int k = 2; k <= 4; ++k) {
                // Beside the arm: perpendicular offsets of one pixel on both sides.
                d.plot(x + a[0] * k + a[1], y + a[1] * k + a[0], 0xFFFF00);
                // Swapping a[0] and a[1] gives the perpendicular direction: for the up arm with k
                // = 2 the two plots land on (x - 1, y - 2) and (x + 1, y - 2).
                d.plot(x + a[0] * k - a[1], y + a[1] * k - a[0], 0xFFFF00);
            }
    }
    d.plot(x, y, 0xFFFFFF);
}

} // namespace

// Between the two limits red rises from 0 to 255 while green falls from 160 to 0, so the ramp
// meets the fixed colours without a jump. At 0.4 it gives 0x00A000 and at 2.0 it gives 0xFF0000; a
// residual of 1.0 has d = 0.6, hence red 96 and green 100, which is 0x606400.
std::uint32_t controlPointColour(double r)
{
    if (r <= 0.0)
        return 0x808080;
    if (r < 0.4)
        return 0x00A000;
    if (r > 2.0)
        return 0xFF0000;
    const double d = r - 0.4;
    const auto red = std::uint32_t(int(d * 159.375 + 0.5));
    const auto green = std::uint32_t(int(160.0 - d * 100.0 + 0.5));
    return red * 0x10000 + green * 0x100;
}

// The renderer as the pointer rules see it: its pair, image and canvas.
class EditorRenderer::PointerView : public EditorPointerView
{
public:
    explicit PointerView(EditorRenderer& r) : r(r) {}

    // The tests run from left to right, so the pair list is read only after pairs is known to be
    // set. The other accessors use this as their guard before they index with pairIndex.
    bool hasPair() const override
    {
        return r.pairs && r.imageIndex >= 0 && r.pairIndex >= 0 && r.pairIndex < int(r.pairs->pairs.size());
    }
    bool hasImage() const override { return r.image && r.image->hasMemory(); }
    int imageWidth() const override { return r.image ? r.image->width() : 0; }
    int imageHeight() const override { return r.image ? r.image->height() : 0; }
    // Yields 0 without a valid pair, which lets callers loop over the points without a check of
    // their own.
    int pointCount() const override { return hasPair() ? r.pairs->pairs[std::size_t(r.pairIndex)]->pointCount() : 0; }
    bool pointSelected(int point) const override
    {
        // Bit 1 of flags marks a selected point, the same bit that drawPoints tests. An index
        // outside the pair counts as not selected.
        return hasPair() && point >= 0 && point < pointCount()
            && (r.pairs->pairs[std::size_t(r.pairIndex)]->points[std::size_t(point)].flags & 1) != 0;
    }
    bool pointImagePos(int point, double out[2]) const override { return r.pointHere(point, out); }
    void labelBox(int x, int y, int contentWidth, int out[4]) const override { r.labelBox(x, y, contentWidth, out); }
    int scrollValue(bool horizontal) const override { return r.canvas->scrollValue(axis(horizontal)); }
    void setScrollValue(bool horizontal, int value) override { r.canvas->setScrollValue(axis(horizontal), value); }
    int scrollMaximum(bool horizontal) const override { return r.canvas->scrollMaximum(axis(horizontal)); }
    int viewportWidth() const override { return r.canvas->viewportWidth(); }
    int viewportHeight() const override { return r.canvas->viewportHeight(); }
    // The canvas reports no frame of its own, so the scroll area is its viewport.
    int areaWidth() const override { return r.canvas->viewportWidth(); }
    int areaHeight() const override { return r.canvas->viewportHeight(); }
    void pointerPosition(int& x, int& y) const override { r.canvas->pointerPosition(x, y); }
    void warpPointer(int x, int y) override { r.canvas->warpPointer(x, y); }
    void setCursorShape(int shape) override { r.canvas->setCursorShape(shape); }
    void updateScrollBars() override { r.updateScrollBars(); }
    void repaint() override
    {
        if (r.repaint)
            r.repaint();
    }
    void notify(int code, const double* values, int count) override
    {
        // Calling an empty std::function throws, so an unset callback is skipped and the event is
        // dropped.
        if (r.notify)
            r.notify(code, values, count);
    }
    int imageIndex() const override { return r.imageIndex; }
    bool rightSide() const override { return !r.side; } // side is set for the left view

private:
    static CanvasHost::Axis axis(bool horizontal) { return horizontal ? CanvasHost::Horizontal : CanvasHost::Vertical; }
    EditorRenderer& r;
};

// The members are initialised in declaration order: pointerView has to exist before pointer, which
// keeps a reference to it. The adapter in turn refers to this renderer, so the object must stay at
// its address for as long as it lives.
EditorRenderer::EditorRenderer(PanoramaBase* document, CanvasHost* canvas, double scale, bool side)
    : document(document), canvas(canvas), font(QStringLiteral("Tahoma"), 7), scale(scale), side(side),
      pointerView(std::make_unique<PointerView>(*this)), pointer(*pointerView)
{
}

// Defined here because the unique_ptr to PointerView needs the complete class to delete it, and
// the header only declares that class.
EditorRenderer::~EditorRenderer() = default;

// Equals x / zoom - scroll, since zoom counts image pixels per screen pixel and the scroll values
// are screen pixels. With zoom 2 and scroll 50, image x 300 becomes (300 - 100) / 2 = 100. A zero
// zoom would divide by zero.
void EditorRenderer::imageToViewport(double x, double y, double out[2]) const
{
    out[0] = (x - canvas->scrollValue(CanvasHost::Horizontal) * pointer.zoom) / pointer.zoom;
    out[1] = (y - canvas->scrollValue(CanvasHost::Vertical) * pointer.zoom) / pointer.zoom;
}

bool EditorRenderer::pointHere(int pointIndex, double out[2]) const
{
    if (!pairs || pairIndex < 0 || pairIndex >= int(pairs->pairs.size()))
        return false;
    const ImagePair& pair = *pairs->pairs[std::size_t(pairIndex)];
    if (pointIndex < 0 || pointIndex >= pair.pointCount())
        return false;
    const ControlPoint& p = pair.points[std::size_t(pointIndex)];
    // When both halves of the pair are the same image, the image index cannot tell them apart, so
    // the left or right side of this view picks the coordinates.
    const bool useA = pair.imageA == pair.imageB ? side : pair.imageA == imageIndex;
    out[0] = useA ? p.xA : p.xB;
    out[1] = useA ? p.yA : p.yB;
    return true;
}

void EditorRenderer::render(QImage* target, QRect* exposed)
{
    if (!target || !exposed || exposed->left() < 0 || exposed->top() < 0 || exposed->right() > target->width()
        || exposed->bottom() > target->height())
        return;
    // drawSelectionRect takes no target of its own and draws through the drawer bound here.
    useTarget(*target);
    const DialogImageView view = scrolledDialogView(*canvas, image, document, pointer.zoom);
    drawDialogImage(*target, exposed->right() + 1 - exposed->left(), exposed->bottom() + 1 - exposed->top(), view,
                    DialogPixelRule::ShowAll, ViewColours::background,
                    document ? document->colourContext.get() : nullptr);
    const int areaWidth = exposed->right() - exposed->left();
    const int areaHeight = exposed->bottom() - exposed->top();
    int mx = 0, my = 0;
    canvas->pointerPosition(mx, my);
    // The pointer is turned into image coordinates: add the scroll offset, then multiply by zoom.
    // This is the reverse of imageToViewport.
    const double m[2] = {(mx + view.sx) * pointer.zoom, (my + view.sy) * pointer.zoom};
    const int s = drawPoints(*target, areaWidth, areaHeight);
    if (pointer.mode == 1)
        drawSelectionRect(areaWidth, areaHeight);
    else
        drawPendingPoint(*target, areaWidth, areaHeight);
    if (pointer.mouseOver && pointer.mode == 0) {
        // The magnifier follows the pointer unless a point is selected; then pointHere overwrites
        // the position with that point's.
        double here[2] = {m[0], m[1]};
        if (s >= 0)
            pointHere(s, here);
        drawMagnifier(*target, areaWidth, areaHeight, here[0], here[1]);
    }
}

int EditorRenderer::drawPoints(QImage& target, int areaWidth, int areaHeight)
{
    if (!pairs || !image || !image->hasMemory() || imageIndex < 0 || pairIndex < 0
        || pairIndex >= int(pairs->pairs.size()))
        return -1;
    useTarget(target);
    const ImagePair& pair = *pairs->pairs[std::size_t(pairIndex)];
    const int contentWidth = canvas->viewportWidth() + canvas->scrollMaximum(CanvasHost::Horizontal);
    int result = -1;
    bool magnified = false;
    // Unselected points go in the first pass and selected ones in the second, so a selected marker
    // is not hidden beneath an unselected neighbour.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < pair.pointCount(); ++i) {
            const ControlPoint& p = pair.points[std::size_t(i)];
            const bool selected = (p.flags & 1) != 0;
            if (selected != (pass == 1))
                continue;
            const std::uint32_t colour = controlPointColour(p.residual);
            // Recorded before the visibility test, so a selected point that is scrolled out of the
            // view is still returned and render can magnify it.
            if (selected)
                result = i;
            double here[2], v[2];
            pointHere(i, here);
            imageToViewport(here[0], here[1], v);
            const int px = int(v[0] + 0.5), py = int(v[1] + 0.5);
            if (px < 0 || px >= areaWidth || py < 0 || py >= areaHeight)
                continue;
            drawPointMarker(target, px, py, contentWidth, colour, selected, (p.flags & 2) != 0, i);
            // Without the mouse over the view, the first visible selected point gets the
            // magnifier, and the flag stops further selected points from opening another. With the
            // mouse over it, render draws the magnifier instead, so the two do not meet.
            if (selected && !magnified && !pointer.mouseOver && pointer.mode == 0) {
                magnified = true;
                drawMagnifier(target, areaWidth, areaHeight, here[0], here[1]);
            }
        }
    return result;
}

// The box normally sits up and to the right of the marker and flips to the left near the right
// edge, or below near the top. With scale 1, a marker at (100, 100) far from the edges gives (105,
// 85, 122, 96). Offsets are scaled and rounded one by one: at scale 1.25 the 5 becomes 6 and the
// 22 becomes 28.
void EditorRenderer::labelBox(int x, int y, int contentWidth, int out[4]) const
{
    auto k = [this](double v) { return int(v * scale + 0.5); };
    if (x <= contentWidth - k(23)) {
        out[0] = x + k(5);
        out[2] = x + k(22);
    } else {
        out[0] = x - k(22);
        out[2] = x - k(5);
    }
    if (y >= k(16)) {
        out[1] = y - k(15);
        out[3] = y - k(4);
    } else {
        out[1] = y + k(4);
        out[3] = y + k(15);
    }
}

// Uses the drawer without checking it, so useTarget must have been called for this target. A
// selected point has the thick red frame even if it is also marked, because selection is tested
// first.
void EditorRenderer::drawPointMarker(QImage& target, int x, int y, int contentWidth, std::uint32_t colour,
                                     bool selected, bool marked, int index)
{
    drawCross(*drawer, x, y, false);
    int b[4];
    labelBox(x, y, contentWidth, b);
    drawer->fillRect(b, colour);
    const int L = b[0], T = b[1], R = b[2], B = b[3];
    const std::uint32_t frame = selected ? 0xFF0000 : marked ? 0xBF0000 : 0x000000;
    if (!selected) {
        drawer->drawLine(L, T - 1, R, T - 1, frame);
        drawer->drawLine(R, B - 1, R, T - 1, frame);
        drawer->drawLine(R - 1, B, L - 1, B, frame);
        drawer->drawLine(L - 1, T, L - 1, B, frame);
    } else {
        drawer->drawThickLine(L, T - 1, R + 1, T - 1, frame);
        drawer->drawThickLine(R + 1, B, R + 1, T - 1, frame);
        drawer->drawThickLine(R, B + 1, L - 1, B + 1, frame);
        drawer->drawThickLine(L - 1, T, L - 1, B + 1, frame);
    }
    QPainter painter(&target);
    painter.setFont(font);
    // The text is drawn after the fill so that it lies on top, in a rectangle one pixel wider on
    // both sides than the label. Numbers shown start at 1, indices at 0.
    painter.drawText(QRect(L - 1, T, R - L + 2, B - T), Qt::AlignHCenter | Qt::AlignVCenter,
                     QString::number(index + 1));
}

void EditorRenderer::drawPendingPoint(QImage& target, int areaWidth, int areaHeight)
{
    if (!pairs || !image || !image->hasMemory() || imageIndex < 0 || pointer.pendingPoint[0] < 0
        || pointer.pendingPoint[1] < 0)
        return;
    // A selected or marked point in the pair cancels the pending one. This changes the pointer's
    // state while painting, so the pending point stays gone after the selection is cleared; a
    // negative coordinate means there is none.
    if (pairIndex >= 0 && pairIndex < int(pairs->pairs.size()))
        for (const ControlPoint& p : pairs->pairs[std::size_t(pairIndex)]->points)
            if (p.flags & 3) {
                pointer.pendingPoint[0] = pointer.pendingPoint[1] = -1.0;
                return;
            }
    useTarget(target);
    double v[2];
    imageToViewport(pointer.pendingPoint[0], pointer.pendingPoint[1], v);
    if (v[0] < 0 || v[0] >= areaWidth || v[1] < 0 || v[1] >= areaHeight)
        return;
    drawCross(*drawer, v[0], v[1], true);
    // In the remaining case, with the mouse over the view, render draws the magnifier.
    if (!pointer.mouseOver && pointer.mode == 0)
        drawMagnifier(target, areaWidth, areaHeight, pointer.pendingPoint[0], pointer.pendingPoint[1]);
}

void EditorRenderer::drawSelectionRect(int areaWidth, int areaHeight)
{
    if (!pairs || !image || !image->hasMemory() || imageIndex < 0 || !drawer
        || (pointer.area[0] == -1 && pointer.area[1] == -1 && pointer.area[2] == -1 && pointer.area[3] == -1))
        return;
    double a[2], b[2];
    imageToViewport(pointer.area[0], pointer.area[1], a);
    imageToViewport(pointer.area[2], pointer.area[3], b);
    // The area's two corners may come in any order, so they are sorted before the visibility test
    // and before the corner marks, which need to know which way is outward.
    const double x0 = std::min(a[0], b[0]), x1 = std::max(a[0], b[0]);
    const double y0 = std::min(a[1], b[1]), y1 = std::max(a[1], b[1]);
    if (int(x1 + 0.5) < 0 || int(x0 + 0.5) >= areaWidth || int(y1 + 0.5) < 0 || int(y0 + 0.5) >= areaHeight)
        return;
    drawer->drawInvertedLine(x0, y0, x1, y0);
    drawer->drawInvertedLine(x1, y0, x1, y1);
    drawer->drawInvertedLine(x1, y1, x0, y1);
    drawer->drawInvertedLine(x0, y1, x0, y0);
    // Two arms per corner, pointing away from the rectangle along its edges.
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // The rows match those of corners. At the top-left corner (-1, -1) sends the arms up and left,
    // and the yellow pixels fall in the angle between them, at (x0 - 1, y0 - 2) and (x0 - 2, y0 -
    // 1) for k = 2.
    const int away[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int c = 0; c < 4; ++c) {
        const double cx = corners[c][0], cy = corners[c][1];
        const int ax = away[c][0], ay = away[c][1];
        for (int k = 1; k <= 5; ++k) {
            drawer->plot(cx, cy + ay * k, 0x000000);
            drawer->plot(cx + ax * k, cy, 0x000000);
        }
        drawer->plot(cx, cy + ay * 6, 0x505050);
        drawer->plot(cx + ax * 6, cy, 0x505050);
        for (int k = 2; k <= 4; ++k) {
            drawer->plot(cx + ax, cy + ay * k, 0xFFFF00);
            drawer->plot(cx + ax * k, cy + ay, 0xFFFF00);
        }
    }
}

void EditorRenderer::drawMagnifier(QImage& target, int areaWidth, int areaHeight, double x, double y)
{
    if (!image || !image->hasMemory())
        return;
    useTarget(target);
    // Image pixels per magnifier pixel, normally a third of the view's zoom, which shows things
    // three times larger than the view does. Zoom 0.5 gives 1/6; the limits keep an image pixel
    // between 3 and 12 magnifier pixels wide.
    const double f = std::clamp(pointer.zoom / 3.0, 1.0 / 12.0, 1.0 / 3.0);
    const int sx = canvas->scrollValue(CanvasHost::Horizontal), sy = canvas->scrollValue(CanvasHost::Vertical);
    double cx = x / pointer.zoom - sx;
    double cy = y / pointer.zoom - sy;
    // The 128 pixel box is centred 72 pixels away, leaving 8 pixels between it and the point. It
    // flips when 72 + 64 = 136 pixels no longer fit: in a viewport 800 wide, a point at 700 gets
    // centre 628 and a box from 564 to 692.
    cx += cx >= canvas->viewportWidth() - 136 ? -72 : 72;
    cy += cy >= canvas->viewportHeight() - 136 ? -72 : 72;
    const int G = int(cx - 64), J = int(cx + 64), Hm = int(cy - 64), O = int(cy + 64);
    const int u0 = std::max(G, 0), u1 = std::min(std::min(areaWidth, J), target.width());
    const int v0 = std::max(Hm, 0), v1 = std::min(std::min(areaHeight, O), target.height());
    const PixelConverter* converter =
        document && document->colourContext ? &document->colourContext->converter : nullptr;
    for (int v = v0; v < v1; ++v) {
        auto* row = reinterpret_cast<std::uint32_t*>(target.scanLine(v));
        for (int u = u0; u < u1; ++u) {
            // The box centre maps to the magnified point, and a step of one pixel moves by f in
            // the image. Places that dialogPixel cannot supply become background.
            const int ix = int((u - cx) * f + x + 0.5), iy = int((v - cy) * f + y + 0.5);
            if (!dialogPixel(*image, converter, ix, iy, DialogPixelRule::ShowAll, ViewColours::background, row[u]))
                row[u] = ViewColours::background;
        }
    }
    // Runs before the frame and crosshair are drawn, so their colours do not pass through the
    // transform.
    if (document && document->colourContext && u1 > u0 && v1 > v0)
        document->colourContext->applyDisplayTransform(target, u0, v0, u1, v1, false);
    drawer->drawLine(G - 1, Hm - 1, J + 1, Hm - 1, 0x000000);
    drawer->drawLine(J, Hm, J, O + 1, 0x000000);
    drawer->drawLine(G - 1, O, J, O, 0x000000);
    drawer->drawLine(G - 1, Hm, G - 1, O, 0x000000);
    drawer->drawLine(G - 2, Hm - 2, J + 2, Hm - 2, 0xFFFFFF);
    drawer->drawLine(J + 1, Hm - 1, J + 1, O + 2, 0xFFFFFF);
    drawer->drawLine(G - 2, O + 1, J + 1, O + 1, 0xFFFFFF);
    drawer->drawLine(G - 2, Hm - 1, G - 2, O + 1, 0xFFFFFF);
    drawer->drawInvertedLine(int(cx + 0.5), Hm, int(cx + 0.5), O);
    drawer->drawInvertedLine(G, int(cy + 0.5), J, int(cy + 0.5));
}

// The drawer is kept as long as the same QImage object is painted, and replaced when the address
// differs.
void EditorRenderer::useTarget(QImage& target)
{
    if (!drawer || drawer->image != &target)
        drawer = std::make_unique<LineDrawerQt>(&target);
}

void EditorRenderer::updateScrollBars()
{
    updateDialogScrollBars(*canvas, image, pointer.zoom, false);
}

} // namespace norv
