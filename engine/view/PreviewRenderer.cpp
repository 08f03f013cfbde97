/*
 * Paints the flat preview of a document and its thumbnails. render fills the exposed area with the
 * empty background, draws one picture (the stitched result, the thumbnail strip, the single image
 * of the horizon mode or the input images) and then lays graphics, hotspots, mode overlays and
 * help text over it, in that order. The 8-bit pixels carry transparency in their alpha, 0 opaque
 * and 255 empty, and the drawing steps rely on the background being marked empty. The thumbnail
 * functions need no view state and share the pixel helpers with the preview, so both show images
 * by the same rules.
 */
#include "engine/view/PreviewRenderer.h"

#include "engine/geometry/ImageParams.h"
#include "engine/geometry/PixelColour.h"
#include "engine/geometry/ImageListRender.h"
#include "engine/geometry/Projection.h"
#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/Stopwatch.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/GraphicPlacement.h"
#include "engine/project/Hotspot.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/GraphicRendering.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/render/FloatCorrection.h"
#include "engine/render/ImageListRenderer.h"
#include "engine/sampler/SamplerContext.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/EditState.h"
#include "engine/view/FlatViewGeometry.h"
#include "engine/view/RenderInQImage.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/ViewColours.h"
#include "lib/2D/HalfFloat.h"
#include "engine/view/ViewState.h"
#include "engine/view/ViewHelpOverlay.h"
#include "engine/view/OverlayPens.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <optional>

namespace norv {

namespace {

// Source positions of the input images are stepped in fixed point with 12 fraction bits, so 4096
// is one source pixel. At zoom level 1 a screen pixel advances 8192, two source pixels; at level
// -1 it advances 2048, half a source pixel.
constexpr int fractionBits = 12;

PixelRgba8 emptyBackground()
{
    // The packed colour has blue in its lowest byte. Alpha 255 marks the pixel as empty, so the
    // first image drawn over it replaces it instead of mixing with it.
    const std::uint32_t b = ViewColours::background;
    return {std::uint8_t(b), std::uint8_t(b >> 8), std::uint8_t(b >> 16), 255};
}

// 0 opaque .. 255 empty, from a float opacity.
std::uint8_t transparencyOf(float a)
{
    // Written as a negated comparison so that NaN also ends up as empty.
    if (!(a > 0.0f)) return 255;
    if (a >= 1.0f) return 0;
    // The scale is 254 and not 255, so a pixel with any opacity left never turns into 255, the
    // value for empty: 0.5 gives 127, and 0.001 gives 254.
    return std::uint8_t(int((1.0f - a) * 254.0f + 0.5f));
}

// An 8- or 16-bit pixel as stored (16-bit: the high bytes); false for other types.
bool storedToRgba8(int type, const std::uint8_t* row, int column, PixelRgba8& p)
{
    if (type == PixelType::Rgba8) {
        p = reinterpret_cast<const PixelRgba8*>(row)[column];
        return true;
    }
    if (type == PixelType::Rgba16) {
        const PixelRgba16& q = reinterpret_cast<const PixelRgba16*>(row)[column];
        // Alpha is cut to its high byte like the colours, so 16-bit values from 0xFF00 up count as
        // empty.
        p = {std::uint8_t(q.b >> 8), std::uint8_t(q.g >> 8), std::uint8_t(q.r >> 8), std::uint8_t(q.a >> 8)};
        return true;
    }
    return false;
}

// A pixel of the result image in 8 bits: half and float through the post-processing.
bool resultToRgba8(int type, const std::uint8_t* row, int column, const PostProcessor& post, PixelRgba8& p)
{
    // On false p has not been written, so callers must test the result before they read the pixel.
    if (storedToRgba8(type, row, column, p)) return true;
    if (type == PixelType::RgbaHalf) {
        post.halfToRgba8(reinterpret_cast<const PixelRgbaHalf*>(row)[column], p);
        return true;
    }
    if (type == PixelType::RgbaFloat) {
        post.floatToRgba8(reinterpret_cast<const PixelRgbaFloat*>(row)[column], p);
        return true;
    }
    return false;
}

// Two overlapping images show half and half until the blend data exist; then the image drawn first
// stays in front (noMix) and seams fade through the colour tables instead.
void composeInputPixel(PixelRgba8& c, const PixelRgba8& p, bool noMix)
{
    // c is the canvas pixel and p the new one. An empty canvas pixel takes p as it is,
    // transparency included, so a later image can still mix with it.
    if (c.a == 255) {
        c = p;
        return;
    }
    if (p.a == 255 || noMix) return;
    const int t = p.a;
    // Both pixels are opaque: the plain average, rounded down. A third opaque image is averaged
    // with the mean of the first two and so weighs half.
    if (t == 0 && c.a == 0) {
        c.b = std::uint8_t((c.b + p.b) >> 1);
        c.g = std::uint8_t((c.g + p.g) >> 1);
        c.r = std::uint8_t((c.r + p.r) >> 1);
        return;
    }
    // The new pixel's transparency is the share the canvas keeps; adding 127 rounds the division.
    // With p = 200, c = 100 and t = 51 the sum is 40800 + 5100 + 127, and dividing by 255 gives
    // 180. The result counts as opaque.
    auto mix = [t](int pv, int cv) { return std::uint8_t((pv * (255 - t) + cv * t + 127) / 255); };
    c.b = mix(p.b, c.b);
    c.g = mix(p.g, c.g);
    c.r = mix(p.r, c.r);
    c.a = 0;
}

// One input image's pixels on the way to the canvas: converted to 8 bits (half and float through
// the photometric correction, the post-processing and the converter), empty pixels as the empty
// background, then through the image's colour table, faded into the next image's table at seams.
struct InputPixels
{
    // The members borrow the caller's objects for the loop over one image, and the worker threads
    // share one instance, which works because at and linearToRgba8 change nothing in it.
    // correction may be null. nextTable is read only with tableFade set, but must then be
    // readable.
    const PanoImage& image;
    const ColourCorrection* correction;
    const PostProcessor& post;
    const PixelConverter& converter;
    PixelRgba8 background;
    bool tableValid;
    bool tableFade;
    const std::uint8_t* table;
    const std::uint8_t* nextTable;

    // Half and float pixels: the photometric correction (half) or exposure and gains (float),
    // the post-processing, then the converter; transparency from the opacity.
    PixelRgba8 linearToRgba8(int type, const std::uint8_t* source, int column) const
    {
        PixelRgbaFloat f{};
        if (type == PixelType::RgbaHalf) {
            if (correction)
                QMRenderer::photometricHalfToFloat(*correction, reinterpret_cast<const PixelRgbaHalf*>(source)[column],
                                                   f, 1.0f);
        } else if (type == PixelType::RgbaFloat) {
            f = reinterpret_cast<const PixelRgbaFloat*>(source)[column];
            // The exposure scales all three colours, the gains only blue and red, with green as
            // the reference: exposure 2 and a blue gain of 1.5 multiply blue by 3 and green by 2.
            // Without a correction record all factors are 1. Opacity is left alone.
            const float e = correction ? correction->combinedExposure : 1.0f;
            f.b *= e * (correction ? correction->gainBlue : 1.0f);
            f.g *= e;
            f.r *= e * (correction ? correction->gainRed : 1.0f);
        } else {
            return background;
        }
        post.apply(f);
        PixelRgba8 p;
        converter.floatToRgba8(f, p);
        // Set after the conversion, because the opacity of the float pixel has to be turned into
        // the inverted 8-bit transparency.
        p.a = transparencyOf(f.a);
        return p;
    }

    PixelRgba8 at(const std::uint8_t* source, int column) const
    {
        const int type = image.pixelType();
        PixelRgba8 p;
        if (!storedToRgba8(type, source, column, p)) p = linearToRgba8(type, source, column);
        // The background pixel also has alpha 255, so composeInputPixel still treats this place as
        // empty.
        if (p.a == 255) p = background;
        if (tableValid && (type == PixelType::Rgba8 || type == PixelType::Rgba16)) {
            // The transparency doubles as the position in the seam: at 0 the image's own table
            // applies, and the nearer it gets to 255, the more the neighbour's counts. With t =
            // 128 and table values 100 and 140 the result is (12700 + 17920 + 127) / 255 = 120.
            // Half and float pixels skip the tables, since linearToRgba8 has corrected them
            // already.
            const int t = p.a;
            auto lookup = [&](std::uint8_t v) {
                return tableFade && t > 0 ? std::uint8_t((table[v] * (255 - t) + nextTable[v] * t + 127) / 255) : table[v];
            };
            p.b = lookup(p.b);
            p.g = lookup(p.g);
            p.r = lookup(p.r);
        }
        return p;
    }
};

} // namespace

// Without a canvas there is no line drawer, and the methods that use it test for that. The pens
// are made last because updatePens writes into overlayPens, which must exist by then.
PreviewRenderer::PreviewRenderer(PanoramaBase* panorama_, QImage* canvas, double dpiScale_)
    : panorama(panorama_), dpiScale(dpiScale_), helpOverlay(std::make_unique<ViewHelpOverlay>(dpiScale_, nullptr))
{
    if (canvas) {
        lineDrawer = std::make_unique<LineDrawerQt>(canvas);
        lineDrawer->antialias = true;
    }
    overlayPens = std::make_unique<OverlayPens>();
    overlayPens->horizonLabel = QCoreApplication::translate("PreviewRenderer", "Horizont");
    overlayPens->labelFont = QFont(QStringLiteral("Tahoma"), 7, QFont::Bold);
    // The pixel size replaces the point size given to the constructor, so the label follows
    // dpiScale and not the screen's font resolution: at scale 1.5 it is 17 pixels high.
    overlayPens->labelFont.setPixelSize(int(11 * dpiScale + 0.5));
    updatePens();
}

static_assert(PreviewRenderer::PenCount == 15, "OverlayPens holds 15 pens");

// Rebuilds all pens and the brush from the current colours and dpiScale; a later change of the
// scale shows only after another call. Each width is rounded by itself, so the three do not stay
// exact multiples: scale 1.5 gives 2, 3 and 5 pixels.
void PreviewRenderer::updatePens()
{
    QPen* pens = overlayPens->pens;
    const int w1 = int(dpiScale + 0.5), w2 = int(2 * dpiScale + 0.5), w3 = int(3 * dpiScale + 0.5);
    auto pen = [](std::uint32_t rgb, int alpha, int width, Qt::PenStyle style) {
        // fromRgb ignores the alpha bits of the packed colour and makes it opaque, so the wanted
        // alpha is set separately.
        QColor colour = QColor::fromRgb(QRgb(rgb));
        colour.setAlpha(alpha);
        QPen p(colour, width, style, Qt::SquareCap, Qt::BevelJoin);
        return p;
    };
    const std::uint32_t accent = ViewColours::accent, secondary = ViewColours::secondary;
    pens[PenAccent] = pen(accent, 255, w1, Qt::SolidLine);
    pens[PenAccent2] = pen(accent, 255, w2, Qt::SolidLine);
    pens[PenAccent3] = pen(accent, 255, w3, Qt::SolidLine);
    pens[PenHighlight] = pen(ViewColours::highlight, 255, w1, Qt::SolidLine);
    pens[PenAccentDashHalf] = pen(accent, 0x80, w1, Qt::DashLine);
    pens[PenAccentDashThird] = pen(accent, 0x55, w1, Qt::DashLine);
    pens[PenSelectedDetail] = pen(ViewColours::selectedDetailLine, 255, w1, Qt::SolidLine);
    pens[PenDetail] = pen(ViewColours::detailLine, 255, w1, Qt::SolidLine);
    pens[PenSecondary] = pen(secondary, 255, w1, Qt::SolidLine);
    pens[PenSecondaryDash] = pen(secondary, 255, w1, Qt::DashLine);
    pens[PenAccentDot] = pen(accent, 255, w2, Qt::DotLine);
    pens[PenBlack] = pen(0x000000, 255, w1, Qt::SolidLine);
    pens[PenBlack3] = pen(0x000000, 255, w3, Qt::SolidLine);
    // This pen stays one pixel wide at every scale. drawOverlays uses it with XOR, where white
    // inverts what lies below, so the dots show on dark and light pictures.
    pens[PenFocus] = pen(0xFFFFFF, 255, 1, Qt::DotLine);
    pens[PenWhite] = pen(0xFFFFFF, 255, w1, Qt::SolidLine);
    overlayPens->brush = QBrush(QColor::fromRgb(QRgb(ViewColours::highlight)));
}

PreviewRenderer::~PreviewRenderer() = default;

// Asks the hotspotPicture callback for each hotspot's picture and draws it either bent onto the
// panorama (placement 1) or as a flat bitmap at its own pixel size, whatever the zoom. Pictures
// that are not 8-bit are skipped, because the bitmap route reads the rows as 8-bit pixels. Later
// hotspots cover earlier ones.
void PreviewRenderer::drawHotspots(QImage& canvas, PanoramaBase& pano, ViewState& view)
{
    if (!pano.hotspots || !hotspotPicture) return;
    for (const auto& item : pano.hotspots->items) {
        if (!item || !item->hasPicture()) continue;
        const PanoImage* picture = hotspotPicture(*item);
        if (!picture || picture->pixelType() != PixelType::Rgba8) continue;
        if (item->placement == 1)
            drawHotspotProjected(*item, *picture, view, canvas, pano);
        else
            drawHotspotBitmap(*item, *picture, view, canvas, pano, 0, 0);
    }
}

namespace {

// An embedded picture hotspot's placement on the panorama's sphere as the parameters of an image.
void placeEmbeddedPicture(Hotspot& hotspot, PanoramaBase& pano, ImageEntry& entry)
{
    int size[2];
    pano.canvasSize(size);
    const HotspotPlacement placement =
        hotspotPlacePicture(hotspot, pano.extent, ProjectionKind(pano.projectionCode()), size[0], size[1]);
    // The picture is treated as a rectilinear photo at the computed angles. Drawing and selection
    // frame both get their placement from here, which keeps the frame on the picture's edge.
    entry.params.projection = ProjectionKind::Rectilinear;
    entry.params.yaw = placement.yaw;
    entry.params.pitch = placement.pitch;
    entry.params.roll = placement.roll;
    entry.params.hfov = placement.fieldOfView;
}

} // namespace

// Wraps the picture in a temporary image entry and sends it through the sampler and projection
// code for panorama images, so that it bends with the panorama. The steps build on each other:
// placement, sampler contexts, render list, kernels, mappers, then the rendering.
void PreviewRenderer::drawHotspotProjected(Hotspot& hotspot, const PanoImage& picture, const ViewState& view,
                                           QImage& canvas, PanoramaBase& pano)
{
    const int code = pano.projectionCode();
    if (code != 2 && code != 4) return; // an embedded picture needs the panorama's sphere
    const ProjectionKind kind = ProjectionKind(code);
    const int w = canvas.width(), h = canvas.height();
    PanoExtent visible;
    if (!flatViewVisibleExtent(code, flatCanvasOf(view), w, h, visible, pano.extent)) return;
    // The picture as one image of the panorama, faded by its transparency.
    ImageEntry entry;
    entry.workingImage = std::make_unique<PanoImage>(picture);
    placeEmbeddedPicture(hotspot, pano, entry);
    // Slot 1 holds the transparency for the view's current hotspot and slot 0 the one for the
    // rest; 40 percent becomes a fade of 0.4.
    entry.params.fade = hotspot.transparency[&hotspot == view.currentHotspot ? 1 : 0] / 100.0;
    std::vector<ImageEntry*> one{&entry};
    // The list and the kernels are both built on this vector, so it must stay alive and unchanged
    // until the rendering is done.
    std::vector<SamplerContext> contexts;
    makeSamplerContexts(one, contexts, int(InterpolationKind::BicubicAlpha), nullptr);
    if (contexts.empty()) return;
    SamplerRenderList list(contexts);
    list.beginListRender(false);
    RenderInQImage destination(&canvas);
    ListRenderOptions options;
    options.blendMode = QMRenderer::BlendMode::Over;
    ListRenderKernels kernels(contexts, destination, pano.colourContext.get(), options, 0);
    QMRenderer::Projection projection(true);
    projection.reset(1, w, h);
    // The forward and the inverse frame must come from the same size, visible extent and
    // projection; otherwise the area found for the picture and the pixels fetched for it would not
    // match.
    projection.prepareMappers(list, w, h, makePanoramaFrame(w, h, visible, kind),
                              makePanoramaInverseFrame(w, h, visible, kind), identityMatrix4(), true);
    projection.render({0, 0, w, h}, kernels.sink, -1, false, nullptr);
}

// Blends an 8-bit picture onto the canvas without scaling. (x0, y0) is the view position of the
// canvas image's top left pixel; drawHotspots passes 0, 0 because its canvas covers the whole
// view.
void PreviewRenderer::drawHotspotBitmap(const Hotspot& hotspot, const PanoImage& picture, const ViewState& view,
                                        QImage& canvas, PanoramaBase& pano, int x0, int y0)
{
    int size[2];
    pano.canvasSize(size);
    // The hotspot's position is a fraction of the panorama canvas: 0.25 of a width of 8000 is
    // image column 2000, which the view then maps to the screen.
    const int px = view.imageToScreenX(int(size[0] * hotspot.x)), py = view.imageToScreenY(int(size[1] * hotspot.y));
    const int bw = picture.width(), bh = picture.height();
    // The anchor is the bitmap pixel that sits on the position. One negative coordinate is enough
    // to drop both and centre the bitmap.
    const bool anchored = hotspot.anchorX >= 0 && hotspot.anchorY >= 0;
    const int ax = anchored ? hotspot.anchorX : bw / 2, ay = anchored ? hotspot.anchorY : bh / 2;
    const int percent = hotspot.transparency[&hotspot == view.currentHotspot ? 1 : 0];
    const int fade = int(std::lround((100 - percent) * 2.55));
    // Bitmap columns i0..i1 and rows j0..j1 (exclusive) that land inside the canvas.
    const int left = px - ax, top = py - ay;
    // With left = -10, a bitmap 64 wide and a canvas 100 wide, the columns run from 10 to 64. A
    // bitmap wholly outside gives an end at or below the start, and the loops do not run.
    const int i0 = std::max(0, x0 - left), i1 = std::min(bw, x0 + canvas.width() - left);
    const int j0 = std::max(0, y0 - top), j1 = std::min(bh, y0 + canvas.height() - top);
    for (int j = j0; j < j1; ++j) {
        const PixelRgba8* source = picture.rowAs<PixelRgba8>(j);
        // Shifted so that target[i] is the canvas pixel for bitmap column i; the bounds i0 and i1
        // are what keeps the index on the row.
        auto* target = reinterpret_cast<PixelRgba8*>(canvas.scanLine(top + j - y0)) + (left - x0);
        for (int i = i0; i < i1; ++i) {
            int o = 255 - source[i].a;
            // At 40 percent the fade is 153 and an opaque pixel gets (255 * 153 + 127) >> 8 = 152.
            // The shift divides by 256, so a fade of 255 would turn 255 into 254; skipping the
            // step at 0 percent keeps opaque pixels fully opaque.
            if (percent > 0) o = (o * fade + 127) >> 8;
            const int t = 255 - o;
            PixelRgba8& c = target[i];
            // Only the colours are mixed; the canvas pixel keeps its alpha.
            c.b = std::uint8_t((source[i].b * o + c.b * t + 127) / 255);
            c.g = std::uint8_t((source[i].g * o + c.g * t + 127) / 255);
            c.r = std::uint8_t((source[i].r * o + c.r * t + 127) / 255);
        }
    }
}

// Frames the current hotspot in one of two ways: a picture on the sphere by its curved outline,
// everything else with a frame by a straight rectangle. The hotspot is not constant here, since
// drawing may refresh its stored rectangle.
void PreviewRenderer::drawSelectedHotspotFrame(Hotspot& hotspot, PanoramaBase& pano, ViewState& view,
                                               QPainter& painter)
{
    const QPen* pens = overlayPens->pens;
    painter.setPen(pens[PenAccent]);
    painter.setBrush(Qt::NoBrush);
    const int n = view.zoomLevel;
    // Screen pixels per panorama pixel: zoom level 1 gives 0.5, level -1 gives 2. It goes to
    // hotspotCanvasRect with the canvas size.
    const double e = n > 0 ? 1.0 / (n + 1) : n < 0 ? 1.0 - n : 1.0;
    int size[2];
    pano.canvasSize(size);
    const int kind = int(hotspot.shape);
    if (hotspot.hasOutline()) {
        double bounds[4];
        // For an outlined shape the rectangle follows from the outline, so it is written back into
        // the hotspot before it is used below. If no bounds can be found, the stored values stay.
        if (hotspotAngularBounds(hotspot, bounds)) {
            hotspot.x = bounds[0];
            hotspot.y = bounds[1];
            hotspot.width = bounds[2] - bounds[0];
            hotspot.height = bounds[3] - bounds[1];
        }
    }
    const bool picture = kind >= 6 && hotspot.hasPicture();
    if (picture && hotspot.placement == 1) {
        // Embedded pictures are framed by their outline through the view's mapping, with a
        // handle at every eighth of its 64 points.
        const int code = pano.projectionCode();
        if (code != 2 && code != 4) return;
        ImageEntry entry;
        // The entry gets a new picture of the same size instead of the hotspot's pixels, because
        // here it serves to trace the outline and is not painted.
        entry.workingImage = std::make_unique<PanoImage>(hotspot.pictureWidth, hotspot.pictureHeight, PixelType::Rgba8);
        placeEmbeddedPicture(hotspot, pano, entry);
        // The outline is drawn straight into the image behind the painter, so a painter on any
        // other device gets no frame.
        QImage* target = dynamic_cast<QImage*>(painter.device());
        if (!target) return;
        const int w = target->width(), h = target->height();
        const FlatCanvas flat = flatCanvasOf(view);
        std::vector<PolygonPoint> points;
        if (!flatViewImageOutline(code, pano.extent, flat, &entry, 1, w, h, points)) return;
        LineDrawerQt drawer(target);
        drawImageOutline(code, pano.extent, flat, &entry, 1, ViewColours::accent, dpiScale >= 1.5, drawer, w, h);
        painter.setPen(pens[PenAccent3]);
        for (std::size_t k = 0; k < points.size(); k += 8)
            painter.drawRect(int(points[k].x) - 2, int(points[k].y) - 2, 3, 3);
        return;
    }
    if (picture && hotspot.placement != 0) return; // other placements have no frame
    double frame[4]; // left, top, right, bottom in panorama canvas pixels
    if (picture) {
        int r[4];
        hotspotCanvasRect(size[0], size[1], hotspot, r, e);
        for (int k = 0; k < 4; ++k) frame[k] = r[k];
    } else {
        // Shapes, and pictures not loaded: the hotspot's rectangle in canvas fractions.
        frame[0] = hotspot.x * size[0];
        frame[1] = hotspot.y * size[1];
        frame[2] = (hotspot.x + hotspot.width) * size[0];
        frame[3] = (hotspot.y + hotspot.height) * size[1];
    }
    // Adding 0.5 before the cut to int rounds to the nearest panorama pixel; the view's mapping
    // takes whole pixels.
    auto X = [&](double x) { return view.imageToScreenX(int(x + 0.5)); };
    auto Y = [&](double y) { return view.imageToScreenY(int(y + 0.5)); };
    const double mx = (frame[0] + frame[2]) / 2, my = (frame[1] + frame[3]) / 2;
    // Shape codes 6 to 14 get the frame without handles. The others get eight, clockwise from the
    // top left corner: four corners and four edge middles. The thin pen is put back afterwards for
    // the frame itself.
    if (kind <= 5 || kind > 14) {
        painter.setPen(pens[PenAccent3]);
        const double handles[8][2] = {{frame[0], frame[1]}, {mx, frame[1]}, {frame[2], frame[1]}, {frame[2], my},
                                      {frame[2], frame[3]}, {mx, frame[3]}, {frame[0], frame[3]}, {frame[0], my}};
        for (const auto& h : handles) painter.drawRect(X(h[0]) - 2, Y(h[1]) - 2, 3, 3);
        painter.setPen(pens[PenAccent]);
    }
    const int l = X(frame[0]), t = Y(frame[1]), r = X(frame[2]), b = Y(frame[3]);
    painter.drawLine(l, t, r, t);
    painter.drawLine(r, t, r, b);
    painter.drawLine(r, b, l, b);
    painter.drawLine(l, b, l, t);
}

// The end points are fractions of the panorama canvas. To take the line away, the second call must
// have the same points and an unchanged view; after scrolling or zooming it would hit other pixels
// and leave both lines behind.
void drawHotspotRubberBand(QImage& canvas, const PanoramaBase& panorama, const ViewState& view, double x0, double y0,
                           double x1, double y1)
{
    int size[2];
    const_cast<PanoramaBase&>(panorama).canvasSize(size);
    QPainter painter(&canvas);
    // Drawn with XOR, so that the same line drawn again takes itself away.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), 1));
    painter.drawLine(view.imageToScreenX(int(x0 * size[0])), view.imageToScreenY(int(y0 * size[1])),
                     view.imageToScreenX(int(x1 * size[0])), view.imageToScreenY(int(y1 * size[1])));
}
namespace {

// The whole extent a 2D view maps: the canvas itself for flat documents, else the panorama's.
PanoExtent fullExtentOf(const PanoramaBase& panorama, int code)
{
    // For code 512 the result is in pixels, for other codes in the extent's degrees, so the value
    // belongs with the same projection code in later calls.
    if (code != 512) return panorama.extent;
    int size[2];
    const_cast<PanoramaBase&>(panorama).canvasSize(size);
    return {0.0, double(size[0]), 0.0, double(size[1])};
}

} // namespace

// Draws the graphics in list order, later ones on top. Those with flag set sit on the panorama's
// projection and need the visible extent; the rest are flat and are framed by the canvas corners
// instead.
void PreviewRenderer::drawGraphics(QImage& canvas, PanoramaBase& pano, ViewState& view)
{
    if (!pano.graphics || pano.graphics->items.empty()) return;
    const std::vector<GraphicOverlay> items = pano.graphics->items;
    const int code = pano.projectionCode();
    int size[2];
    pano.canvasSize(size);
    const int w = canvas.width(), h = canvas.height();
    // The image positions of the canvas corners: flat graphics are placed on the whole panorama
    // canvas and framed onto the part on the screen.
    const double sx0 = view.screenToImageX(0), sy0 = view.screenToImageY(0);
    const double sx1 = view.screenToImageX(w), sy1 = view.screenToImageY(h);
    // Graphics placed on the sphere need the visible extent; a panorama without an extent yet
    // (nothing rendered) still shows its flat graphics.
    PanoExtent visible{0.0, 0.0, 0.0, 0.0};
    const bool mapped = flatViewVisibleExtent(code, flatCanvasOf(view), w, h, visible, fullExtentOf(pano, code));
    RenderInQImage destination(&canvas);
    // Each graphic is taken by value because graphicCanvasFrame adapts it to the current scroll
    // position and zoom; the document's own record must not take over these view-dependent values.
    for (GraphicOverlay g : items) {
        if (!g.entry || (g.flag && !mapped)) continue;
        if (!g.flag) graphicCanvasFrame(g, size[0], size[1], sx0, sy0, sx1, sy1);
        renderGraphicOverlay(destination, int(InterpolationKind::Nearest), w, h, g, false, ProjectionKind(code), visible,
                             IntRect{0, 0, w, h});
    }
}

// Follows the same split as drawGraphics: a graphic on the sphere gets a curved outline through
// the view's mapping, a flat one a quadrilateral through its four corners. Both must use the
// placement that drew the picture, or the outline would leave its edge.
void PreviewRenderer::drawGraphicOutline(QImage& canvas, PanoramaBase& pano, ViewState& view,
                                         const GraphicOverlay& graphic, std::uint32_t colour, bool thick)
{
    if (!graphic.entry || !pano.graphics) return;
    const int code = pano.projectionCode();
    const int w = canvas.width(), h = canvas.height();
    LineDrawerQt drawer(&canvas);
    drawer.antialias = lineDrawer ? lineDrawer->antialias : true;
    if (graphic.flag) {
        drawImageOutline(code, fullExtentOf(pano, code), flatCanvasOf(view), graphic.entry.get(), 2, colour, thick,
                         drawer, w, h);
        return;
    }
    int size[2];
    pano.canvasSize(size);
    // A copy again, since the framing changes the record. The eight numbers computed from it are
    // the x and y of the four corners in turn.
    GraphicOverlay g = graphic;
    graphicCanvasFrame(g, size[0], size[1], view.screenToImageX(0), view.screenToImageY(0), view.screenToImageX(w),
                       view.screenToImageY(h));
    double flat[8];
    planarGraphicCorners(g, flat, w, h);
    const double corners[4][2] = {{flat[0], flat[1]}, {flat[2], flat[3]}, {flat[4], flat[5]}, {flat[6], flat[7]}};
    drawer.drawQuad(corners, colour, thick, code == 2);
}

// Gathers what the help overlay needs to choose its text. Without a panorama the defaults are
// returned. The project state of the view goes before the panorama's own, and the mode keeps its
// default when the view has no edit state.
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

// Turns Qt's inclusive rectangle into half-open bounds inside the canvas: a rectangle at 0 with
// width 100 has right() = 99 and gives 0 to 100. One that lies outside comes out with its end at
// or before its start, which the drawing code has to expect.
void PreviewRenderer::exposedArea(const QRect& exposed, int width, int height, int area[4])
{
    area[0] = std::max(exposed.left(), 0);
    area[1] = std::max(exposed.top(), 0);
    area[2] = std::min(exposed.right() + 1, width);
    area[3] = std::min(exposed.bottom() + 1, height);
}

void PreviewRenderer::fillBackground(QImage& canvas, const int area[4])
{
    if (area[2] <= area[0]) return;
    const PixelRgba8 b = emptyBackground();
    // The canvas must be the sole holder of its pixels here: QImage::scanLine detaches a shared
    // image, and these calls run on several threads.
    ThreadPool::parallelFor(poolMain, area[1], area[3], [&](int y) {
        std::fill_n(reinterpret_cast<PixelRgba8*>(canvas.scanLine(y)) + area[0], area[2] - area[0], b);
    }, LoopSchedule::Chunks);
}

// The order of the steps matters. The background comes first because drawing mixes by the alpha it
// leaves behind, and the colour transform runs once, after the pictures and before the overlays.
// The canvas size is stored even when there is no panorama or view to draw.
void PreviewRenderer::render(PanoramaBase* panorama_, ViewState* view, QImage* canvas, const QRect* exposed)
{
    if (!canvas) return;
    canvasWidth = canvas->width();
    canvasHeight = canvas->height();
    if (!panorama_ || !view) return;
    panorama = panorama_;
    int area[4];
    exposedArea(*exposed, canvasWidth, canvasHeight, area);
    fillBackground(*canvas, area);

    const int mode = view->editState ? view->editState->mode : EditModeNone;
    // A stitched result goes before the mode: once it exists, the strip and the single-image view
    // are no longer drawn.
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
        drawSingleImageView(*canvas, *view, area);
    } else {
        drawInputImages(*canvas, *view, area);
    }
    // Graphics are drawn before the display transform and so are converted with the picture.
    // Hotspots, frames and labels come after it and keep their colours as given; moving them up
    // would shift the accent colours with the display profile.
    if (mode == EditModeGraphics || mode == EditModeRender) drawGraphics(*canvas, *panorama, *view);
    if (panorama->colourContext)
        panorama->colourContext->applyDisplayTransform(*canvas, 0, 0, canvasWidth, canvasHeight, true);
    if (mode == EditModeHotspots) drawHotspots(*canvas, *panorama, *view);
    QPainter painter(canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    drawOverlays(*panorama, *view, painter, *canvas, canvasWidth, canvasHeight);
    // The painter is closed before the canvas goes to the help overlay, since a QImage takes one
    // active painter at a time.
    painter.end();
    helpOverlay->view = view;
    // Back to inclusive bounds, which the help overlay is given, unlike the drawing methods above.
    const int inclusive[4] = {area[0], area[1], area[2] - 1, area[3] - 1};
    helpOverlay->draw(helpContext(panorama, view), *canvas, inclusive);
}

// Shows a finished panorama turned by its image's rotation while the horizon is adjusted. It
// describes the picture by two frames, one with the rotation and one with its inverse, and renders
// it through the projection code into the view. Anything but exactly one loaded image leaves the
// background.
void PreviewRenderer::drawSingleImageView(QImage& canvas, ViewState& view, const int area[4])
{
    if (!panorama || panorama->images.size() != 1 || !panorama->settings) return;
    ImageEntry* entry = panorama->images.front();
    const PanoImage* image = entry ? entry->image(1) : nullptr;
    if (!image || !image->hasMemory()) return;
    const PanoExtent& E = panorama->extent;
    const double lonRange = (E.panMax - E.panMin) * degToRad, latRange = (E.tiltMax - E.tiltMin) * degToRad;
    // The negated test also rejects NaN, and it has to come before the division by the longitude
    // range below.
    if (!(lonRange > 0.0) || !(latRange > 0.0)) return;
    const bool spherical = panorama->settings->spherical;
    const int p = spherical ? 4 : 2;
    const ProjectionKind kind = spherical ? ProjectionKind::Spherical : ProjectionKind::Cylindrical;
    const int w = canvas.width(), h = canvas.height();
    const FlatCanvas flat = flatCanvasOf(view);
    FrameGeometry viewFrame;
    if (!flatViewFrameForExtent(viewFrame, p, flat, w, h, E)) return;
    const FrameGeometry& outlineFrame = viewFrame;

    // The picture spans the extent's longitudes; its rows sit around the horizon by the
    // settings' horizon fraction.
    const ImageSize size{image->width(), image->height()};
    // Pixels per radian: a picture 8000 wide over 360 degrees gives 8000 / 6.283 = 1273.
    const double f = size.width / lonRange;
    const double horizon = panorama->settings->horizon;
    // Spherical rows are evenly spaced in latitude, so a horizon of 0.6 over 180 degrees is 18
    // degrees off the middle. Cylindrical rows follow the tangent, hence the arctangent: with 2000
    // rows and f = 1273 the same 0.6 is atan(200 / 1273), about 8.9 degrees. A horizon of 0.5
    // gives 0 for both.
    const double v = spherical ? latRange * (horizon - 0.5) : std::atan((horizon - 0.5) * size.height / f);
    FrameGeometry forwardSource, imageFrame;
    // Both frames must share kind, size, f and v and differ only in the direction of the rotation;
    // a change to one needs the same change in the other.
    forwardSource.set(kind, size.width, size.height, f, 0.0, v, entry->params.rotationMatrix(size, 0.0, true), nullptr,
                      nullptr, 1.0 / f, 0.0, 0.0);
    imageFrame.set(kind, size.width, size.height, f, 0.0, v, entry->params.inverseRotationMatrix(size), nullptr, nullptr,
                   1.0 / f, 0.0, 0.0);
    std::vector<Vec4> outline;
    buildImageOutline(32, outline, size.width, size.height, nullptr, nullptr);

    std::vector<ImageEntry*> one{entry};
    std::vector<SamplerContext> contexts;
    makeSamplerContexts(one, contexts, int(InterpolationKind::Nearest), nullptr);
    if (contexts.empty()) return;
    const bool fullCircle = panorama->settings->fullCircle;
    contexts[0].setKind(int(InterpolationKind::Nearest), fullCircle);
    SamplerRenderList list(contexts);
    list.beginListRender(false);
    RenderInQImage destination(&canvas);
    ListRenderKernels kernels(contexts, destination, panorama->colourContext.get(), ListRenderOptions{}, 0);
    QMRenderer::Projection projection(true);
    projection.prepareSingleMapper(outline, forwardSource, imageFrame, w, h, outlineFrame, viewFrame, true, true);
    // Only the exposed area is rendered, although the mapper was prepared for the whole canvas, so
    // a partial repaint keeps the same geometry.
    projection.render({area[0], area[1], area[2], area[3]}, kernels.sink, -1, false, nullptr);
    // The grid comes last and lies on top of the picture. A renderer built without a canvas has no
    // line drawer and shows no grid.
    if (lineDrawer) drawFlatViewGrid(p, flat, ViewColours::horizonGrid, *lineDrawer, w, h, &E);
}

// Copies the stitched result to the canvas by nearest-pixel lookup. It finds the screen rectangle
// of the result, cuts it to the exposed area and walks the rows in parallel, stepping s source
// pixels per screen pixel.
void PreviewRenderer::drawStitchedPreview(QImage& canvas, const ViewState& view, const int area[4])
{
    Stopwatch watch;
    QMRenderer::StreamImage& result = *panorama->resultImage;
    const int n = view.zoomLevel;
    // Zoom level 1 gives 2 source pixels per screen pixel, level -1 gives 0.5.
    const double s = n > 0 ? n + 1.0 : n < 0 ? 1.0 / (1 - n) : 1.0;
    // The screen position of the result's left edge, negative when scrolled in. With image column
    // 300 at the canvas edge and zoom level 1 it is -150.
    const double left = view.scaleToScreen(-view.screenToImageX(0));
    const double top = view.scaleToScreen(-view.screenToImageY(0));
    const double right = left + view.scaleToScreen(result.width()), bottom = top + view.scaleToScreen(result.height());
    if (right < area[0] || left > area[2]) return;
    const int dl = std::max(area[0], int(left)), dt = std::max(area[1], int(top));
    const int dr = std::min(area[2], int(right)), db = std::min(area[3], int(bottom));
    if (dr <= dl || db <= dt) return;
    // The source position of the first pixel drawn. In the example above, with drawing starting at
    // column 0, it is (0 + 150) * 2 = 300, the column at the canvas edge again.
    const double sx0 = (dl - left) * s, sy0 = (dt - top) * s;
    const int type = result.pixelType();
    const PostProcessor& post = panorama->postProcessor;
    const PixelRgba8 background = emptyBackground();
    ThreadPool::parallelFor(poolMain, dt, db, [&](int y) {
        PixelRgba8* row = reinterpret_cast<PixelRgba8*>(canvas.scanLine(y));
        const int sourceRow = int((y - dt) * s + sy0 + 0.5);
        const bool inside = sourceRow >= 0 && sourceRow < result.height();
        // The pin gives access to the row's data and holds it until the end of this loop pass. It
        // is optional so that a row outside the result pins nothing and is filled with background.
        std::optional<QMRenderer::RowPin> pin;
        if (inside) pin.emplace(result, sourceRow, true, currentWorkerIndex());
        for (int x = dl; x < dr; ++x) {
            // Rounding can reach one past the last column at the right edge, so the column is
            // tested for each pixel.
            const int column = int(sx0 + (x - dl) * s + 0.5);
            if (!inside || column < 0 || column >= result.width()) {
                row[x] = background;
                continue;
            }
            PixelRgba8 p;
            if (!resultToRgba8(type, pin->data(), column, post, p) || p.a == 255) p = background;
            PixelRgba8& c = row[x];
            // After fillBackground the canvas pixel is empty and this branch copies p. The others
            // cover a canvas that already holds picture pixels: an empty p leaves them, two opaque
            // ones are averaged, and partial transparency is crossfaded.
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
    logPrintf("previewRender %.0f ms", watch.elapsedMs());
}

// Draws the images side by side at their strip positions, before a stitched result exists. Each
// image is cut to the exposed area and composed onto what its predecessors left, so the list order
// decides which one lies in front. Rows run in parallel within one image, never across images,
// because the mixing depends on that order.
void PreviewRenderer::drawInputImages(QImage& canvas, const ViewState& view, const int area[4])
{
    if (area[2] <= area[0] || area[3] <= area[1]) return;
    const int n = view.zoomLevel;
    // Source pixels per screen pixel in fixed point. The division by 1 - n cuts the remainder, so
    // at level -2 the step is 1365 instead of 1365.33.
    const int step = n < 0 ? (1 << fractionBits) / (1 - n) : (1 << fractionBits) * (n + 1);
    // Turns the scroll position from screen into image pixels: 100 becomes 200 at zoom level 1 and
    // 50 at level -1.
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
        // The last image is its own neighbour, which leaves nextTable pointing to a table even
        // though no fade is done there.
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
        // The fixed-point source position of the first pixel drawn. An image starting 10 pixels
        // left of the canvas at zoom level 1 gives 10 * 8192 = 81920, and shifted by 12 bits that
        // is source column 20.
        const int sx0 = int((dl - x0) * step + 0.5), sy0 = int((dt - y0) * step + 0.5);
        const bool tableValid = place.colourTableValid;
        // A fade needs a next image with a valid table and a stage above 8. In the same stages
        // noMix keeps the image drawn first in front, so overlaps are no longer shown half and
        // half.
        const bool tableFade = i + 1 < count && stage > 8 && next && next->placement.colourTableValid;
        const bool noMix = stage > 8;
        const std::uint8_t* table = place.colourTable;
        const std::uint8_t* nextTable = next ? next->placement.colourTable : table;
        const ColourCorrection* correction = entry->params.colourCorrection.get();
        const int w = image->width(), h = image->height();
        const InputPixels pixels{*image, correction, post, converter, background, tableValid, tableFade, table, nextTable};
        ThreadPool::parallelFor(poolMain, dt, db, [&](int y) {
            PixelRgba8* row = reinterpret_cast<PixelRgba8*>(canvas.scanLine(y));
            // 64 bits are needed: at zoom level 7 the step is 32768, and 65536 rows already reach
            // 2^31, past the range of int.
            const std::int64_t b = std::int64_t(y - dt) * step + sy0;
            const bool rowInside = b >= 0 && (b >> fractionBits) < h;
            // A null source marks the whole row as outside the image, and the loop below tests it
            // before reading.
            const std::uint8_t* source = rowInside ? image->rowPointer(int(b >> fractionBits)) : nullptr;
            for (int x = dl; x < dr; ++x) {
                const std::int64_t d = std::int64_t(x - dl) * step + sx0;
                if (!source || d < 0 || (d >> fractionBits) >= w) {
                    row[x] = background;
                    continue;
                }
                composeInputPixel(row[x], pixels.at(source, int(d >> fractionBits)), noMix);
            }
        }, LoopSchedule::Chunks);
    }
}

namespace {

// The overlap of images j and j + 1 in strip pixels: left, top, right, bottom.
bool overlapRect(const PanoramaBase& panorama, int j, double out[4])
{
    // Overlap j needs both neighbours, so the last image has none. The right-hand image stores the
    // width of the overlap at its own left edge: stripX 900 with overlap 120 gives 900 to 1020.
    // Vertically the result is the range of rows that both images share.
    if (j < 0 || j + 1 >= int(panorama.images.size())) return false;
    const PanoImage* a = panorama.images[std::size_t(j)]->image(1);
    const PanoImage* b = panorama.images[std::size_t(j) + 1]->image(1);
    if (!a || !b) return false;
    out[0] = b->placement.stripX;
    out[2] = b->placement.stripX + b->placement.overlap;
    out[1] = std::max(a->placement.stripY, b->placement.stripY);
    out[3] = std::min(a->placement.stripY + a->height(), b->placement.stripY + b->height());
    return true;
}

// The detail record of overlap j of a single-row panorama, or null.
const singlerow::OverlapAlign* overlapRecord(const singlerow::PanoramaSingleRow& row, int j)
{
    // An index out of range and an empty slot both give null, so callers have one test to make.
    if (j < 0 || j >= int(row.overlaps.size())) return nullptr;
    return row.overlaps[std::size_t(j)].get();
}

} // namespace

// Draws the marks of the active edit mode over the finished picture. current is the edit state's
// item and changes its sense with the mode: an image in the strip and the exposure mode, an
// overlap when aligning, blending or editing details. -1 stands for none.
void PreviewRenderer::drawOverlays(PanoramaBase& pano, ViewState& view, QPainter& painter, QImage& canvas, int width,
                                   int)
{
    const int mode = view.editState ? view.editState->mode : EditModeNone;
    const int current = view.editState ? view.editState->currentItem : -1;
    const int count = int(pano.images.size());
    const QPen* pens = overlayPens->pens;
    const QFont& labelFont = overlayPens->labelFont;
    const QString& horizonLabel = overlayPens->horizonLabel;
    // Strip coordinates are cut to whole pixels before the view maps them, so edges with the same
    // coordinate land on the same screen pixel.
    auto X = [&](double x) { return view.imageToScreenX(int(x)); };
    auto Y = [&](double y) { return view.imageToScreenY(int(y)); };
    painter.setBrush(Qt::NoBrush);
    auto drawOverlap = [&](int j, int pen) {
        double r[4];
        if (!overlapRect(pano, j, r)) return;
        painter.setPen(pens[pen]);
        painter.drawRect(X(r[0]), Y(r[1]), X(r[2]) - X(r[0]), Y(r[3]) - Y(r[1]) - 1);
    };

    switch (mode) {
    case EditModeImgSelect: {
        int size[2];
        std::vector<ViewRect> rects;
        // The same layout call that placed the thumbnails in render, so frames and pictures agree.
        // The rectangles are read by image index below.
        thumbnailStripLayout(size, &rects, pano, view);
        for (int i = 0; i < count; ++i) {
            const ViewRect& q = rects[std::size_t(i)];
            if (!pano.images[std::size_t(i)]->selected) continue;
            painter.setPen(pens[PenAccent]);
            const int L = q.left, T = q.top, R = q.right, B = q.bottom;
            // Each side is drawn twice, one pixel apart, which makes a frame two pixels thick
            // around the thumbnail.
            painter.drawLine(L, T, R, T);
            painter.drawLine(L, T - 1, R, T - 1);
            painter.drawLine(R, T, R, B);
            painter.drawLine(R + 1, T - 1, R + 1, B - 1);
            painter.drawLine(R, B, L, B);
            painter.drawLine(R, B + 1, L, B + 1);
            painter.drawLine(L, B, L, T);
            painter.drawLine(L - 1, B + 1, L - 1, T - 1);
        }
        if (current >= 0 && current < count) {
            const ViewRect& q = rects[std::size_t(current)];
            // The composition mode is put back after the focus frame; otherwise later painter
            // drawing in this call would also be XORed.
            const QPainter::CompositionMode previous = painter.compositionMode();
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            painter.setPen(pens[PenFocus]);
            painter.drawRect(q.left, q.top, q.right - q.left, q.bottom - q.top);
            painter.setCompositionMode(previous);
        }
        LineDrawerQt drawer(&canvas);
        drawer.antialias = true;
        auto diamond = [&](double x, double y) {
            const std::uint32_t c = ViewColours::highlight;
            drawer.drawThickLine(x, y - 3, x + 3, y, c);
            drawer.drawThickLine(x + 3, y, x, y + 3, c);
            drawer.drawThickLine(x, y + 3, x - 3, y, c);
            drawer.drawThickLine(x - 3, y, x, y - 3, c);
        };
        // Joins neighbouring thumbnails from the middle of one's right edge to the middle of the
        // next one's left edge, with a diamond at both ends. A single image has no neighbour and
        // gets no line.
        for (int j = 0; j + 1 < count; ++j) {
            const ViewRect& a = rects[std::size_t(j)];
            const ViewRect& b = rects[std::size_t(j) + 1];
            const double ax = a.right, ay = a.top + (a.bottom - a.top) / 2;
            const double bx = b.left, by = b.top + (b.bottom - b.top) / 2;
            drawer.drawThickLine(ax, ay, bx, by, ViewColours::highlight);
            diamond(ax, ay);
            diamond(bx, by);
        }
        const int d = view.insertIndex;
        if (view.editState && view.editState->reorderEnabled && d >= 0 && d <= count) {
            // insertIndex is the gap a dragged image would drop into: 0 before the first image,
            // count after the last. With three images, 1 puts the mark 8 pixels left of the second
            // and 3 puts it 2 pixels right of the third. Testing 0 first also keeps an empty list
            // from being read.
            const int x = d == 0 ? 0 : d < count ? rects[std::size_t(d)].left - 8 : rects[std::size_t(d) - 1].right + 2;
            const int top = 4 - view.scrollY(), bottom = size[1] - 4 - view.scrollY();
            painter.setPen(pens[PenHighlight]);
            painter.setBrush(overlayPens->brush);
            painter.drawRect(x - 1, top, 1, bottom - top - 1);
            painter.drawRect(x - 2, top, 3, bottom - top - 1);
            painter.drawRect(x - 4, top, 7, 1);
            painter.drawRect(x - 4, bottom - 2, 7, 1);
            // The filled brush is taken off again, since rectangles drawn with it would cover the
            // picture.
            painter.setBrush(Qt::NoBrush);
        }
        break;
    }
    case EditModeFocal: {
        int size[2];
        pano.canvasSize(size);
        const double horizon = pano.settings ? pano.settings->horizon : 0.0;
        // Only values strictly between 0 and 1 count as a set horizon, drawn solid at that
        // fraction: 0.4 of 1001 rows is row 400. Without one, a dashed line marks the middle row.
        const bool set = horizon > 0.0 && horizon < 1.0;
        const int y = set ? int((size[1] - 1) * horizon) : (size[1] - 1) / 2;
        painter.setPen(pens[set ? PenAccent : PenSecondaryDash]);
        const int sy = Y(y), x0 = X(0), x1 = X(size[0]);
        painter.drawLine(x0, sy, x1, sy);
        // A second line makes the horizon two pixels thick, and a third is added from a scale of
        // 1.5 up.
        painter.drawLine(x0, sy - 1, x1, sy - 1);
        if (dpiScale >= 1.5) painter.drawLine(x0, sy + 1, x1, sy + 1);
        painter.setFont(labelFont);
        const int m = QFontMetrics(labelFont).horizontalAdvance(horizonLabel);
        // The label repeats every 300 pixels times the scale. The lower limit of 1 keeps the loop
        // moving when the product rounds down to 0.
        const int step = std::max(1, int(dpiScale * 300));
        const int scaledWidth = view.scaleLength(size[0]);
        for (int d = 0; d < scaledWidth; d += step) {
            // Positions count from the picture's left edge and are then scrolled, so the labels
            // move with the picture. Those outside the canvas are skipped.
            const int x = d - view.scrollX() + 4;
            if (x + m + 6 < 0 || x > width) continue;
            // Black text one pixel lower, then white over it: the shadow keeps the word readable
            // on bright pictures.
            painter.setPen(pens[PenBlack]);
            painter.drawText(QRect(x, sy + 1, x1 - x, 49), Qt::AlignLeft, horizonLabel);
            painter.setPen(pens[PenWhite]);
            painter.drawText(QRect(x, sy, x1 - x, 50), Qt::AlignLeft, horizonLabel);
        }
        break;
    }
    case EditModeAlign:
        // The current overlap needs a next image; without one, no overlap is drawn at all.
        if (current >= count - 1) break;
        // With no current overlap, at -1, nothing is drawn solid and every overlap gets a dashed
        // frame.
        if (current >= 0) drawOverlap(current, PenAccent);
        for (int j = 0; j + 1 < count; ++j)
            if (j != current) drawOverlap(j, PenSecondaryDash);
        break;
    case EditModeExposure: {
        // The exposure panel's "hide frames" leaves the images to be judged on their own.
        if (current < 0 || current >= count || appSettings.exposurePanelOption) break;
        auto frame = [&](int i, int pen) {
            const PanoImage* image = pano.images[std::size_t(i)]->image(1);
            if (!image) return;
            const auto& p = image->placement;
            painter.setPen(pens[pen]);
            painter.drawRect(X(p.stripX), Y(p.stripY), X(p.stripX + image->width()) - X(p.stripX) - 1,
                             Y(p.stripY + image->height()) - Y(p.stripY) - 1);
        };
        frame(current, PenAccent);
        for (int i = 0; i < count; ++i)
            if (i != current) frame(i, PenSecondaryDash);
        break;
    }
    case EditModeRender:
    case EditModeImageCrop: drawCropOutline(pano, view, painter, mode); break;
    case EditModeGraphics: {
        if (!pano.graphics) break;
        const auto& items = pano.graphics->items;
        // Two independent marks: the one graphic at selectedIndex gets a thin outline in the
        // marker colour, then each graphic whose entry is selected a thick one in the accent
        // colour. A graphic that is both shows the accent on top.
        const int selected = pano.graphics->selectedIndex;
        if (selected >= 0 && selected < int(items.size()))
            drawGraphicOutline(canvas, pano, view, items[std::size_t(selected)], ViewColours::marker, false);
        for (const GraphicOverlay& g : items)
            if (g.entry && g.entry->selected) drawGraphicOutline(canvas, pano, view, g, ViewColours::accent, true);
        break;
    }
    case EditModeHotspots:
        if (pano.hotspots && pano.hotspots->current) drawSelectedHotspotFrame(*pano.hotspots->current, pano, view, painter);
        break;
    case EditModeDetails: drawDetailTiles(pano, view, painter, current); break;
    case EditModeBlend: {
        auto* row = dynamic_cast<singlerow::PanoramaSingleRow*>(&pano);
        if (!row || current < 0) break;
        auto zone = [&](int j, int pen) {
            double r[4];
            const singlerow::OverlapAlign* overlap = overlapRecord(*row, j);
            if (!overlap || !overlapRect(pano, j, r)) return;
            // The blend zone is stored relative to the overlap's left edge. That edge is kept in
            // its own variable because r[0] is overwritten before r[2] is computed: edge 900 with
            // a zone from 40 to 80 gives 940 to 980.
            const double stripX = r[0];
            r[0] = stripX + overlap->blendX0;
            r[2] = stripX + overlap->blendX1;
            painter.setPen(pens[pen]);
            painter.drawRect(X(r[0]), Y(r[1]), X(r[2]) - X(r[0]), Y(r[3]) - Y(r[1]) - 1);
        };
        // Without a record for the current overlap no zone is drawn, not even those of the other
        // overlaps.
        if (!overlapRecord(*row, current)) break;
        zone(current, PenAccent);
        for (int j = 0; j + 1 < count; ++j)
            if (j != current) zone(j, PenSecondaryDash);
        break;
    }
    default: break;
    }
}

// Shows the alignment tiles of the current overlap: a frame per tile and, from its centre, two
// opposite lines for the shares of the tile's offset the two images take. Works for single-row
// panoramas only and draws nothing while the overlap has no tiles.
void PreviewRenderer::drawDetailTiles(PanoramaBase& pano, ViewState& view, QPainter& painter, int current)
{
    auto* row = dynamic_cast<singlerow::PanoramaSingleRow*>(&pano);
    const singlerow::OverlapAlign* overlap = row ? overlapRecord(*row, current) : nullptr;
    double r[4];
    if (!overlap || overlap->tiles.empty() || !overlapRect(pano, current, r)) return;
    const QPen* pens = overlayPens->pens;
    painter.setPen(pens[PenSecondary]);
    painter.setBrush(Qt::NoBrush);
    // The width is the divisor for the shares below.
    if (overlap->width == 0) return;
    auto X = [&](double x) { return view.imageToScreenX(int(x)); };
    auto Y = [&](double y) { return view.imageToScreenY(int(y)); };
    const double x0 = r[0], y0 = r[1];
    // The displacement on the screen: the zoom applied to an image length, sign kept.
    auto scaled = [&](int d) { return d < 0 ? -view.scaleLength(-d) : view.scaleLength(d); };
    for (std::size_t k = 0; k < overlap->tiles.size(); ++k) {
        const singlerow::DetailTile& tile = overlap->tiles[k];
        const bool selected = overlap->isTileSelected(int(k));
        if (selected) painter.setPen(pens[PenAccent]);
        const int left = X(tile.x0 + x0), top = Y(tile.y0 + y0);
        const int w = X(tile.x1 + x0) - left - 1, h = Y(tile.y1 + y0) - top - 1;
        painter.drawRect(left, top, w, h);
        const int cx = left + w / 2, cy = top + h / 2;
        const int ex = scaled(tile.dx), ey = scaled(tile.dy);
        // The share of the offset each image takes grows towards its own side of the overlap.
        const double t = (tile.x0 + (tile.x1 - tile.x0) / 2) / double(overlap->width);
        painter.drawLine(cx, cy, cx + int((1.0 - t) * ex), cy + int((1.0 - t) * ey));
        const QPen previous = painter.pen();
        painter.setPen(pens[selected ? PenSelectedDetail : PenDetail]);
        painter.drawLine(cx, cy, cx - int(t * ex), cy - int(t * ey));
        // Brings back the pen of the tile's frame. For a selected tile the next line then returns
        // to the normal pen, so the highlight does not carry over to the following tiles.
        painter.setPen(previous);
        if (selected) painter.setPen(pens[PenSecondary]);
    }
    painter.setPen(pens[PenSecondaryDash]);
    for (int j = 0; j + 1 < int(pano.images.size()); ++j) {
        double o[4];
        if (j == current || !overlapRect(pano, j, o)) continue;
        painter.drawRect(X(o[0]), Y(o[1]), X(o[2]) - X(o[0]), Y(o[3]) - Y(o[1]) - 1);
    }
}

// Draws the crop quadrilateral with guide marks at fixed fractions of its sides. The guides are
// found by moving one edge of a copy inwards with moveCropEdge, so they stay parallel to a slanted
// crop. In the render mode of a full circle the vertical guides also follow the roll offset.
void PreviewRenderer::drawCropOutline(PanoramaBase& pano, ViewState& view, QPainter& painter, int mode)
{
    auto* row = dynamic_cast<singlerow::PanoramaSingleRow*>(&pano);
    // A third corner at (0, 0) is taken to mean that there is no crop yet.
    if (!row || (row->cropQuad[2].x == 0 && row->cropQuad[2].y == 0)) return;
    auto screen = [&](const singlerow::QuadPoint& q) {
        // Corners are mapped as doubles, not through the whole-pixel functions, so slanted edges
        // keep their exact direction.
        double p[2] = {q.x, q.y};
        view.imageToScreenPoint(p);
        return QPointF(p[0], p[1]);
    };
    auto line = [&](const singlerow::QuadPoint& a, const singlerow::QuadPoint& b) { painter.drawLine(screen(a), screen(b)); };
    const singlerow::Quad& q = row->cropQuad;
    const QPen* pens = overlayPens->pens;
    painter.setPen(pens[PenAccent2]);
    line(q[0], q[1]);
    line(q[1], q[2]);
    line(q[2], q[3]);
    line(q[3], q[0]);
    const bool fullCircle = pano.settings && pano.settings->fullCircle && !pano.isImportedPanorama();
    // The offset stays 0 outside the render mode and for panoramas that are not a full circle,
    // which leaves the guides at their plain fractions.
    const int r = mode == EditModeRender && fullCircle ? row->rollOffset : 0;
    if (mode == EditModeRender && fullCircle) {
        painter.setPen(pens[PenAccentDot]);
        if (r != 0) {
            // A dotted line marks where the left edge lands after the shift. The shift is applied
            // to a copy, as the stored crop must not change while drawing.
            singlerow::Quad moved;
            std::copy(std::begin(q), std::end(q), std::begin(moved));
            singlerow::moveCropEdge(r, 0, moved);
            line(moved[0], moved[3]);
        }
        painter.setPen(pens[PenAccent]);
    }
    // The lengths of the sides between corners 1 and 2 and between 1 and 0. The lower limit of 1
    // keeps a collapsed crop from dividing by zero and gives the wrapping loop below a step it can
    // finish with.
    const double K = std::max(1.0, std::hypot(q[1].x - q[2].x, q[1].y - q[2].y));
    const double N = std::max(1.0, std::hypot(q[1].x - q[0].x, q[1].y - q[0].y));
    const double ratio = N / K;
    // Ticks are fractions of the side they lie on, so the longer side's are reduced to come out
    // equally long. With N = 2000 and K = 1000, gh is 0.5 and gv is 1: a tick of 0.04 is 40 pixels
    // both ways.
    const double gh = ratio >= 1 ? 1 / ratio : 1, gv = ratio >= 1 ? 1 : ratio;
    const struct
    {
        double fraction, tick;
    } guides[] = {{0.25, 0.012}, {0.33, 0.012}, {0.5, 0.04}, {0.67, 0.012}, {0.75, 0.012}};
    auto along = [](const singlerow::QuadPoint& from, const singlerow::QuadPoint& to, double k) {
        return singlerow::QuadPoint{from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k};
    };
    for (const auto& g : guides) {
        const bool middle = g.fraction == 0.5;
        // The roll offset can push a guide past the far edge, and it then comes in again from the
        // start: with N = 2000, fraction 0.75 and offset 800, 2300 wraps to 300.
        double a = N * g.fraction + r;
        while (a > N) a -= N;
        singlerow::Quad v;
        std::copy(std::begin(q), std::end(q), std::begin(v));
        // Edge 0 joins corners 0 and 3, so after the move these two are the ends of the vertical
        // guide. The ticks run from both ends inwards, and the middle guide is also drawn across
        // in a faint dash.
        singlerow::moveCropEdge(a, 0, v);
        painter.setPen(pens[middle ? PenAccent2 : PenAccent]);
        line(v[0], along(v[0], v[3], g.tick * gv));
        line(v[3], along(v[3], v[0], g.tick * gv));
        if (middle) {
            painter.setPen(pens[PenAccentDashThird]);
            line(v[0], v[3]);
        }
        singlerow::Quad h;
        std::copy(std::begin(q), std::end(q), std::begin(h));
        // The same for the other direction: edge 2 joins corners 0 and 1. The roll offset plays no
        // part here.
        singlerow::moveCropEdge(K * g.fraction, 2, h);
        painter.setPen(pens[middle ? PenAccent2 : PenAccent]);
        line(h[0], along(h[0], h[1], g.tick * gh));
        line(h[1], along(h[1], h[0], g.tick * gh));
        if (middle) {
            painter.setPen(pens[PenAccentDashThird]);
            line(h[0], h[1]);
        }
    }
    // The corner handles are left out for a full circle.
    if (!fullCircle) {
        painter.setPen(pens[PenAccent]);
        painter.setBrush(Qt::NoBrush);
        for (const auto& corner : q) {
            const QPointF p = screen(corner);
            painter.drawRect(int(p.x()) - 3, int(p.y()) - 3, 5, 5);
        }
    }
}

namespace {

// The background of a half-float or float picture: the empty background colour in linear light.
PixelRgbaHalf halfBackground(const PixelConverter& converter)
{
    PixelRgbaHalf h{};
    converter.rgba8ToHalf(emptyBackground(), h);
    return h;
}

} // namespace

// Renders a multi-row panorama that has not been stitched yet, from its placed images. The area is
// filled with background, the images are drawn over the full sphere at width by height, and places
// still empty are painted with background again. Other project kinds leave the destination
// untouched.
void renderUnstitchedThumbnail(PanoramaBase& panorama, const int area[4], RenderDestination& destination, int width,
                               int height)
{
    if (panorama.projectKind != 2) return;
    const PixelConverter& converter =
        panorama.colourContext ? panorama.colourContext->converter : defaultPixelConverter;
    const PixelRgba8 b8 = emptyBackground();
    const PixelRgbaHalf bHalf = halfBackground(converter);
    // The float background: the same linear colour as the half one (decode table and matrix).
    const PixelRgbaFloat bFloat{halfToFloat(bHalf.b), halfToFloat(bHalf.g), halfToFloat(bHalf.r), 0.0f};
    const int type = destination.pixelType();
    const int left = std::max(area[0], 0), right = std::min(area[2], destination.width());
    // Emptiness is tested by type, as the conventions are opposite: 8-bit pixels are empty at
    // alpha 255, half and float pixels at an opacity of 0 or below. With all set, every pixel in
    // the area is overwritten.
    auto fillEmpty = [&](bool all) {
        for (int y = std::max(area[1], 0); y < std::min(area[3], destination.height()); ++y) {
            std::uint8_t* row = destination.lockRow(y, 0);
            for (int x = left; x < right; ++x) {
                if (type == PixelType::Rgba8) {
                    PixelRgba8& p = reinterpret_cast<PixelRgba8*>(row)[x];
                    if (all || p.a == 255) p = b8;
                } else if (type == PixelType::RgbaHalf) {
                    PixelRgbaHalf& p = reinterpret_cast<PixelRgbaHalf*>(row)[x];
                    const float a = halfToFloat(p.a);
                    if (all || !(a > 0.0f) || !std::isfinite(a)) p = bHalf;
                } else if (type == PixelType::RgbaFloat) {
                    PixelRgbaFloat& p = reinterpret_cast<PixelRgbaFloat*>(row)[x];
                    if (all || !(p.a > 0.0f)) p = bFloat;
                }
            }
            destination.unlockRow(y);
        }
    };
    fillEmpty(true);
    const std::vector<ImageEntry*>* placed = placedImagesOf(panorama);
    // The memory of the first placed image decides whether images are drawn at all; without it the
    // area stays plain background.
    if (placed && !placed->empty() && placed->front()->image(1) && placed->front()->image(1)->hasMemory()) {
        std::vector<SamplerContext> contexts;
        makeSamplerContexts(*placed, contexts, int(InterpolationKind::Nearest), panorama.colourContext.get());
        const int stage = panorama.state ? panorama.state->stage : 0;
        // Images are laid over each other up to stage 8 and replace each other from stage 9 on.
        const std::int32_t blend = stage < 9 ? QMRenderer::BlendMode::Over : QMRenderer::BlendMode::Overwrite;
        // The view is fixed to the whole sphere, so the thumbnail shows 360 by 180 degrees even
        // for a partial panorama.
        const RenderView view{ProjectionKind::Spherical, {0.0, 360.0, -90.0, 90.0}};
        renderImageListInMemory(contexts, destination, {width, height}, nullptr, view, {}, panorama.colourContext.get(),
                                blend, QMRenderer::WeightMode::None, left, std::max(area[1], 0));
    }
    // The second pass gives pixels that the images left empty the background's exact colour and
    // leaves covered ones alone.
    fillEmpty(false);
}

// Draws a document thumbnail of w by h pixels at the corner of rect, from one of three sources:
// the placed images of a multi-row panorama below stage 12, the stitched result, or the input
// images in their strip. The finished routes all end in finish, so the display transform is
// applied once. Destinations without 4 bytes per pixel are refused, because rows are written as
// 8-bit pixels.
void renderStitchedThumbnail(PanoramaBase& panorama, const int rect[4], RenderDestination& destination, int w, int h,
                             int destWidth, int destHeight)
{
    if (destination.bytesPerPixel() != 4 || w < 1 || h < 1) return;
    const int x0 = rect[0], y0 = rect[1];
    const int stage = panorama.state ? panorama.state->stage : 0;
    const PixelConverter& converter =
        panorama.colourContext ? panorama.colourContext->converter : defaultPixelConverter;
    const PostProcessor& post = panorama.postProcessor;
    const PixelRgba8 background = emptyBackground();
    const int destW = destination.width(), destH = destination.height();
    auto finish = [&] {
        if (panorama.colourContext)
            panorama.colourContext->applyDisplayTransformToImage(destination, destWidth, destHeight, x0, y0, x0 + w, y0 + h);
    };
    if (panorama.projectKind == 2 && stage < 12) {
        const int area[4] = {x0, y0, x0 + w, y0 + h};
        // When the post-processing changes pixels, the images are rendered to half floats first
        // and converted afterwards, so that it works on the full range and not on values already
        // cut to 8 bits.
        if (!post.adjustsPixels()) {
            renderUnstitchedThumbnail(panorama, area, destination, w, h);
        } else {
            // The scratch image is as large as the destination, not as the thumbnail, so the same
            // coordinates hold in both.
            tbaseImageData scratch(destW, destH, PixelType::RgbaHalf);
            RenderInImgData half(&scratch);
            renderUnstitchedThumbnail(panorama, area, half, w, h);
            for (int y = std::max(y0, 0); y < std::min(y0 + h, destH); ++y) {
                auto* to = reinterpret_cast<PixelRgba8*>(destination.lockRow(y, 0));
                const PixelRgbaHalf* from = scratch.rowAs<PixelRgbaHalf>(y);
                for (int x = std::max(x0, 0); x < std::min(x0 + w, destW); ++x) post.halfToRgba8(from[x], to[x]);
                destination.unlockRow(y);
            }
        }
        return finish();
    }
    int canvas[2] = {0, 0};
    panorama.canvasSize(canvas);
    // Panorama pixels per thumbnail pixel: 8000 across 400 gives 20. A panorama without a size
    // gives 0 and is turned away, since the positions below divide by these factors.
    const double cx = double(canvas[0]) / w, cy = double(canvas[1]) / h;
    if (cx == 0.0 || cy == 0.0) return;
    // Gives the destination row for thumbnail row i, or null when it lies outside. A row that is
    // returned is locked, and the caller unlocks it when done.
    auto destRow = [&](int i) -> PixelRgba8* {
        const int y = y0 + i;
        return y >= 0 && y < destH ? reinterpret_cast<PixelRgba8*>(destination.lockRow(y, 0)) : nullptr;
    };
    if (panorama.resultImage) {
        QMRenderer::StreamImage& result = *panorama.resultImage;
        const int type = result.pixelType();
        ThreadPool::parallelFor(poolMain, 0, h, [&](int i) {
            PixelRgba8* row = destRow(i);
            const int sourceRow = int(i * cy);
            if (!row || sourceRow >= result.height()) return;
            QMRenderer::RowPin pin(result, sourceRow, true, currentWorkerIndex());
            for (int j = 0; j < w; ++j) {
                const int column = int(j * cx), x = x0 + j;
                if (column >= result.width() || x < 0 || x >= destW) continue;
                PixelRgba8 p;
                if (!resultToRgba8(type, pin.data(), column, post, p)) continue;
                // Each pixel is written as opaque, so areas the result marks as empty show the
                // colour stored there, unlike in drawStitchedPreview.
                p.a = 0;
                row[x] = p;
            }
            destination.unlockRow(y0 + i);
        }, LoopSchedule::Chunks);
        return finish();
    }
    // The background's empty alpha has to be in place before the images are composed, as in the
    // preview.
    for (int i = 0; i < h; ++i) {
        if (PixelRgba8* row = destRow(i)) {
            for (int j = std::max(0, -x0); j < std::min(w, destW - x0); ++j) row[x0 + j] = background;
            destination.unlockRow(y0 + i);
        }
    }
    auto* row = dynamic_cast<singlerow::PanoramaSingleRow*>(&panorama);
    // From stage 9 a single-row panorama shows its seams as the preview does, with the front image
    // kept and the tables faded. Otherwise overlaps are mixed half and half.
    const bool seamRules = row && panorama.projectKind == 0 && stage >= 9 && !row->overlaps.empty();
    const std::size_t count = panorama.images.size();
    for (std::size_t k = 0; k < count; ++k) {
        const ImageEntry* entry = panorama.images[k];
        const PanoImage* image = entry ? entry->image(1) : nullptr;
        if (!image || !image->hasMemory()) continue;
        const PanoImage* next = k + 1 < count && panorama.images[k + 1] ? panorama.images[k + 1]->image(1) : image;
        const auto& place = image->placement;
        const bool tableFade = seamRules && k < row->overlaps.size();
        const InputPixels pixels{*image, entry->params.colourCorrection.get(), post, converter, background,
                                 place.colourTableValid, tableFade, place.colourTable,
                                 next ? next->placement.colourTable : place.colourTable};
        // With cx = 20, an image at strip position 900 and 1000 wide covers columns 45 to 95. The
        // extra 1 in the end makes up for fractions cut off in both divisions, so the source
        // column is tested again in the loop.
        const int first = std::max(0, int(place.stripX / cx));
        const int end = std::min(w, int(image->width() / cx) + int(place.stripX / cx) + 1);
        ThreadPool::parallelFor(poolMain, 0, h, [&](int i) {
            // The image's top is taken off in thumbnail rows and the rest scaled back: with cy =
            // 20 and stripY = 40, row 5 reads source row (5 - 2) * 20 = 60. Rows above or below
            // the image are skipped before the destination row is locked.
            const int sourceRow = int((i - place.stripY / cy) * cy);
            if (sourceRow < 0 || sourceRow >= image->height()) return;
            PixelRgba8* out = destRow(i);
            if (!out) return;
            const std::uint8_t* source = image->rowPointer(sourceRow);
            for (int column = first; column < end; ++column) {
                const int sourceColumn = int((column - first) * cx), x = x0 + column;
                if (sourceColumn >= image->width() || x < 0 || x >= destW) continue;
                composeInputPixel(out[x], pixels.at(source, sourceColumn), seamRules);
            }
            destination.unlockRow(y0 + i);
        }, LoopSchedule::Chunks);
    }
    finish();
}

// Reports the size of the view's panorama, not of the one last rendered, and 0 by 0 when there is
// none.
void PreviewRenderer::documentSize(ViewState* view, int out[2])
{
    out[0] = out[1] = 0;
    if (view && view->panorama) view->panorama->canvasSize(out);
}

} // namespace norv
