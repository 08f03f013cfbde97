#include "engine/view/PreviewRenderer.h"

#include "engine/geometry/PixelColour.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/Stopwatch.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/render/FloatCorrection.h"
#include "engine/view/EditState.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/ViewColours.h"
#include "engine/view/ViewState.h"
#include "engine/view/ViewHelpOverlay.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <optional>

namespace norv {

namespace {

constexpr int fractionBits = 12;

PixelRgba8 emptyBackground()
{
    const std::uint32_t b = ViewColours::background;
    return {std::uint8_t(b), std::uint8_t(b >> 8), std::uint8_t(b >> 16), 255};
}

// 0 opaque .. 255 empty, from a float opacity.
std::uint8_t transparencyOf(float a)
{
    if (!(a > 0.0f)) return 255;
    if (a >= 1.0f) return 0;
    return std::uint8_t(int((1.0f - a) * 254.0f + 0.5f));
}

// Two overlapping images show half and half until the blend data exist; then the image drawn first
// stays in front (noMix) and seams fade through the colour tables instead.
void composeInputPixel(PixelRgba8& c, const PixelRgba8& p, bool noMix)
{
    if (c.a == 255) {
        c = p;
        return;
    }
    if (p.a == 255 || noMix) return;
    const int t = p.a;
    if (t == 0 && c.a == 0) {
        c.b = std::uint8_t((c.b + p.b) >> 1);
        c.g = std::uint8_t((c.g + p.g) >> 1);
        c.r = std::uint8_t((c.r + p.r) >> 1);
        return;
    }
    auto mix = [t](int pv, int cv) { return std::uint8_t((pv * (255 - t) + cv * t + 127) / 255); };
    c.b = mix(p.b, c.b);
    c.g = mix(p.g, c.g);
    c.r = mix(p.r, c.r);
    c.a = 0;
}

} // namespace

PreviewRenderer::PreviewRenderer(PanoramaBase* panorama_, QImage* canvas, double dpiScale_)
    : panorama(panorama_), dpiScale(dpiScale_), helpOverlay(std::make_unique<ViewHelpOverlay>(dpiScale_, nullptr))
{
    if (canvas) {
        lineDrawer = std::make_unique<LineDrawerQt>(canvas);
        lineDrawer->antialias = true;
    }
}

PreviewRenderer::~PreviewRenderer() = default;

void PreviewRenderer::drawHotspots(QImage&, PanoramaBase&, ViewState&) {}
void PreviewRenderer::drawGraphics(QImage&, PanoramaBase&, ViewState&) {}

HelpContext PreviewRenderer::helpContext(PanoramaBase* panorama, const ViewState* view)
{
    HelpContext c;
    if (!panorama) return c;
    c.kind = panorama->projectKind;
    c.imported = panorama->isImportedPanorama();
    const ProjectState* state = view && view->projectState ? view->projectState : panorama->state;
    if (state) {
        c.stage = state->stage;
        c.displayMode = state->displayMode;
    }
    if (view && view->editState) c.mode = view->editState->mode;
    return c;
}

void PreviewRenderer::fillBackground(QImage& canvas, const int area[4])
{
    if (area[2] <= area[0]) return;
    const PixelRgba8 b = emptyBackground();
    ThreadPool::parallelFor(poolMain, area[1], area[3], [&](int y) {
        std::fill_n(reinterpret_cast<PixelRgba8*>(canvas.scanLine(y)) + area[0], area[2] - area[0], b);
    }, LoopSchedule::Chunks);
}

void PreviewRenderer::render(PanoramaBase* panorama_, ViewState* view, QImage* canvas, const QRect* exposed)
{
    if (!canvas) return;
    canvasWidth = canvas->width();
    canvasHeight = canvas->height();
    if (!panorama_ || !view) return;
    panorama = panorama_;
    int area[4] = {exposed->left(), exposed->top(), exposed->right() + 1, exposed->bottom() + 1};
    area[0] = std::max(area[0], 0);
    area[1] = std::max(area[1], 0);
    area[2] = std::min(area[2], canvasWidth);
    area[3] = std::min(area[3], canvasHeight);
    fillBackground(*canvas, area);

    const int mode = view->editState ? view->editState->mode : EditModeNone;
    if (panorama->resultImage) {
        drawStitchedPreview(*canvas, *view, area);
    } else if (mode == EditModeImgSelect) {
        int size[2];
        std::vector<ViewRect> rects;
        thumbnailStripLayout(size, &rects, *panorama, *view);
        if (drawSourceThumbnail)
            for (std::size_t i = 0; i < rects.size(); ++i) {
                const ImageEntry* entry = panorama->images[i];
                const PanoImage* image = entry ? entry->image(1) : nullptr;
                if (!image || !image->hasMemory()) continue;
                const int rect[4] = {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom};
                drawSourceThumbnail(*canvas, *entry, rect);
            }
    } else if (mode == EditModeHorizon) {
        if (drawHorizonView) drawHorizonView(*canvas, *view, area);
    } else {
        drawInputImages(*canvas, *view, area);
    }
    if (mode == EditModeGraphics || mode == EditModeRender) drawGraphics(*canvas, *panorama, *view);
    if (panorama->colourContext)
        panorama->colourContext->applyDisplayTransform(*canvas, 0, 0, canvasWidth, canvasHeight, true);
    if (mode == EditModeHotspots) drawHotspots(*canvas, *panorama, *view);
    if (drawOverlays) drawOverlays(*canvas, *view, canvasWidth, canvasHeight);
    helpOverlay->view = view;
    const int inclusive[4] = {area[0], area[1], area[2] - 1, area[3] - 1};
    helpOverlay->draw(helpContext(panorama, view), *canvas, inclusive);
}

void PreviewRenderer::drawStitchedPreview(QImage& canvas, const ViewState& view, const int area[4])
{
    Stopwatch watch;
    QMRenderer::StreamImage& result = *panorama->resultImage;
    const int n = view.zoomLevel;
    const double s = n > 0 ? n + 1.0 : n < 0 ? 1.0 / (1 - n) : 1.0;
    const double left = view.scaleToScreen(-view.screenToImageX(0));
    const double top = view.scaleToScreen(-view.screenToImageY(0));
    const double right = left + view.scaleToScreen(result.width()), bottom = top + view.scaleToScreen(result.height());
    if (right < area[0] || left > area[2]) return;
    const int dl = std::max(area[0], int(left)), dt = std::max(area[1], int(top));
    const int dr = std::min(area[2], int(right)), db = std::min(area[3], int(bottom));
    if (dr <= dl || db <= dt) return;
    const double sx0 = (dl - left) * s, sy0 = (dt - top) * s;
    const int type = result.pixelType();
    const PostProcessor& post = panorama->postProcessor;
    const PixelRgba8 background = emptyBackground();
    ThreadPool::parallelFor(poolMain, dt, db, [&](int y) {
        PixelRgba8* row = reinterpret_cast<PixelRgba8*>(canvas.scanLine(y));
        const int sourceRow = int((y - dt) * s + sy0 + 0.5);
        const bool inside = sourceRow >= 0 && sourceRow < result.height();
        std::optional<QMRenderer::RowPin> pin;
        if (inside) pin.emplace(result, sourceRow, true, currentWorkerIndex());
        for (int x = dl; x < dr; ++x) {
            const int column = int(sx0 + (x - dl) * s + 0.5);
            if (!inside || column < 0 || column >= result.width()) {
                row[x] = background;
                continue;
            }
            const std::uint8_t* from = pin->data();
            PixelRgba8 p;
            switch (type) {
            case PixelType::Rgba8: p = reinterpret_cast<const PixelRgba8*>(from)[column]; break;
            case PixelType::Rgba16: {
                const PixelRgba16& q = reinterpret_cast<const PixelRgba16*>(from)[column];
                p = {std::uint8_t(q.b >> 8), std::uint8_t(q.g >> 8), std::uint8_t(q.r >> 8), std::uint8_t(q.a >> 8)};
                break;
            }
            case PixelType::RgbaHalf: post.halfToRgba8(reinterpret_cast<const PixelRgbaHalf*>(from)[column], p); break;
            case PixelType::RgbaFloat: post.floatToRgba8(reinterpret_cast<const PixelRgbaFloat*>(from)[column], p); break;
            default: p = background; break;
            }
            if (p.a == 255) p = background;
            PixelRgba8& c = row[x];
            if (c.a == 255)
                c = p;
            else if (p.a == 255)
                continue;
            else if (c.a == 0 && p.a == 0) {
                c.b = std::uint8_t((c.b + p.b) >> 1);
                c.g = std::uint8_t((c.g + p.g) >> 1);
                c.r = std::uint8_t((c.r + p.r) >> 1);
            } else
                alphaCrossfade8(p, c);
        }
    }, LoopSchedule::Chunks);
    logPrintfAlways("previewRender %.0f ms", watch.elapsedMs());
}

void PreviewRenderer::drawInputImages(QImage& canvas, const ViewState& view, const int area[4])
{
    if (area[2] <= area[0] || area[3] <= area[1]) return;
    const int n = view.zoomLevel;
    const int step = n < 0 ? (1 << fractionBits) / (1 - n) : (1 << fractionBits) * (n + 1);
    const auto toImage = [n](int v) { return n > 0 ? v * (n + 1) : n < 0 ? v / (1 - n) : v; };
    const int scrolledX = toImage(view.scrollX()), scrolledY = toImage(view.scrollY());
    const int stage = panorama->state ? panorama->state->stage : 0;
    const PixelRgba8 background = emptyBackground();
    const PostProcessor& post = panorama->postProcessor;
    const PixelConverter& converter =
        panorama->colourContext ? panorama->colourContext->converter : defaultPixelConverter;
    const std::size_t count = panorama->images.size();
    for (std::size_t i = 0; i < count; ++i) {
        const ImageEntry* entry = panorama->images[i];
        const PanoImage* image = entry ? entry->image(1) : nullptr;
        if (!image || !image->hasMemory()) continue;
        const ImageEntry* nextEntry = i + 1 < count ? panorama->images[i + 1] : entry;
        const PanoImage* next = nextEntry ? nextEntry->image(1) : nullptr;
        const singlerow::SingleRowPlacement& place = image->placement;
        // Screen rectangle of the image at the zoom.
        const double x0 = view.scaleToScreen(place.stripX - scrolledX), y0 = view.scaleToScreen(place.stripY - scrolledY);
        const double x1 = x0 + view.scaleToScreen(image->width()), y1 = y0 + view.scaleToScreen(image->height());
        if (x1 < area[0] || x0 > area[2]) continue;
        const int dl = int(std::max(x0, double(area[0])) + 0.5), dt = int(std::max(y0, double(area[1])) + 0.5);
        const int dr = int(std::min(x1, double(area[2])) + 0.5), db = int(std::min(y1, double(area[3])) + 0.5);
        if (dr <= dl || db <= dt) continue;
        const int sx0 = int((dl - x0) * step + 0.5), sy0 = int((dt - y0) * step + 0.5);
        const bool tableValid = place.colourTableValid;
        const bool tableFade = i + 1 < count && stage > 8 && next && next->placement.colourTableValid;
        const bool noMix = stage > 8;
        const std::uint8_t* table = place.colourTable;
        const std::uint8_t* nextTable = next ? next->placement.colourTable : table;
        const ColourCorrection* correction = entry->params.colourCorrection.get();
        const int type = image->pixelType(), w = image->width(), h = image->height();
        ThreadPool::parallelFor(poolMain, dt, db, [&](int y) {
            PixelRgba8* row = reinterpret_cast<PixelRgba8*>(canvas.scanLine(y));
            const std::int64_t b = std::int64_t(y - dt) * step + sy0;
            const bool rowInside = b >= 0 && (b >> fractionBits) < h;
            const std::uint8_t* source = rowInside ? image->rowPointer(int(b >> fractionBits)) : nullptr;
            for (int x = dl; x < dr; ++x) {
                const std::int64_t d = std::int64_t(x - dl) * step + sx0;
                if (!source || d < 0 || (d >> fractionBits) >= w) {
                    row[x] = background;
                    continue;
                }
                const int column = int(d >> fractionBits);
                PixelRgba8 p;
                switch (type) {
                case PixelType::Rgba8: p = reinterpret_cast<const PixelRgba8*>(source)[column]; break;
                case PixelType::Rgba16: {
                    const PixelRgba16& q = reinterpret_cast<const PixelRgba16*>(source)[column];
                    p = {std::uint8_t(q.b >> 8), std::uint8_t(q.g >> 8), std::uint8_t(q.r >> 8), std::uint8_t(q.a >> 8)};
                    break;
                }
                case PixelType::RgbaHalf: {
                    PixelRgbaFloat f{};
                    if (correction)
                        QMRenderer::photometricHalfToFloat(*correction, reinterpret_cast<const PixelRgbaHalf*>(source)[column], f, 1.0f);
                    post.apply(f);
                    converter.floatToRgba8(f, p);
                    p.a = transparencyOf(f.a);
                    break;
                }
                case PixelType::RgbaFloat: {
                    PixelRgbaFloat f = reinterpret_cast<const PixelRgbaFloat*>(source)[column];
                    const float e = correction ? correction->combinedExposure : 1.0f;
                    f.b *= e * (correction ? correction->gainBlue : 1.0f);
                    f.g *= e;
                    f.r *= e * (correction ? correction->gainRed : 1.0f);
                    post.apply(f);
                    converter.floatToRgba8(f, p);
                    p.a = transparencyOf(f.a);
                    break;
                }
                default: p = background; break;
                }
                if (p.a == 255) p = background;
                if (tableValid && (type == PixelType::Rgba8 || type == PixelType::Rgba16)) {
                    const int t = p.a;
                    auto lookup = [&](std::uint8_t v) {
                        return tableFade && t > 0 ? std::uint8_t((table[v] * (255 - t) + nextTable[v] * t + 127) / 255)
                                                  : table[v];
                    };
                    p.b = lookup(p.b);
                    p.g = lookup(p.g);
                    p.r = lookup(p.r);
                }
                composeInputPixel(row[x], p, noMix);
            }
        }, LoopSchedule::Chunks);
    }
}

void PreviewRenderer::documentSize(ViewState* view, int out[2])
{
    out[0] = out[1] = 0;
    if (view && view->panorama) view->panorama->canvasSize(out);
}

} // namespace norv
