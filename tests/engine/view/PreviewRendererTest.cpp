#include "engine/view/PreviewRenderer.h"

#include "ViewTestSupport.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/project/Hotspot.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/view/EditState.h"
#include "engine/view/LineDrawer.h"
#include "engine/view/RenderBuffer.h"
#include "engine/view/RenderInQImage.h"
#include "engine/view/ViewColours.h"
#include "engine/view/ViewState.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <gtest/gtest.h>

#include <tuple>

namespace norv {
namespace {

using viewtest::FakeHost;
using viewtest::FakePanorama;

void fillImage(PanoImage& image, PixelRgba8 p)
{
    for (int y = 0; y < image.height(); ++y) std::fill_n(image.rowAs<PixelRgba8>(y), image.width(), p);
}

PixelRgba8 at(const QImage& canvas, int x, int y) { return reinterpret_cast<const PixelRgba8*>(canvas.constScanLine(y))[x]; }

struct PreviewScene
{
    FakeHost host;
    FakePanorama panorama;
    EditState edit;
    ViewState view;
    QImage canvas{120, 60, QImage::Format_RGB32};
    std::unique_ptr<PreviewRenderer> renderer;

    PreviewScene()
    {
        viewtest::ensureGuiApplication();
        setViewColorScheme(0);
        edit.bind(&panorama, panorama.state);
        view.panorama = &panorama;
        view.editState = &edit;
        view.projectState = panorama.state;
        view.viewportSize[0] = 120;
        view.viewportSize[1] = 60;
        renderer = std::make_unique<PreviewRenderer>(&panorama, &canvas, 1.0);
    }
    void paint()
    {
        const QRect all(0, 0, canvas.width(), canvas.height());
        renderer->render(&panorama, &view, &canvas, &all);
    }
};

TEST(PreviewRenderer, OverlappingImagesMixUntilTheBlendDataExist)
{
    struct Case
    {
        int stage;
        PixelRgba8 overlap;
    } cases[] = {{5, {60, 80, 100, 0}}, {9, {20, 40, 60, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        PreviewScene s;
        ImageEntry* a = s.panorama.addImage(40, 20);
        ImageEntry* b = s.panorama.addImage(40, 20);
        fillImage(*a->workingImage, {20, 40, 60, 0});
        fillImage(*b->workingImage, {100, 120, 140, 0});
        b->workingImage->placement.stripX = 30;
        s.panorama.state->stage = c.stage;
        s.paint();
        const PixelRgba8 left = at(s.canvas, 10, 5), mid = at(s.canvas, 35, 5), right = at(s.canvas, 60, 5);
        EXPECT_EQ(left.b, 20);
        EXPECT_EQ(right.b, 100);
        EXPECT_EQ(mid.b, c.overlap.b);
        EXPECT_EQ(mid.g, c.overlap.g);
        EXPECT_EQ(mid.r, c.overlap.r);
        EXPECT_EQ(at(s.canvas, 100, 5).a, 255); // nothing drawn there: background, still empty
        EXPECT_EQ(at(s.canvas, 100, 5).b, 0xFF);
    }
}

TEST(PreviewRenderer, ImagesLandAtTheirStripPositionsAtTheZoom)
{
    PreviewScene s;
    ImageEntry* a = s.panorama.addImage(40, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) a->workingImage->rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x), std::uint8_t(y), 7, 0};
    a->workingImage->placement.stripX = 10;
    a->workingImage->placement.stripY = 4;
    FakeHost::horizontal().value = 3;
    FakeHost::vertical().value = 1;
    s.paint();
    // Strip (x, y) lands on (x - 3, y - 1): image pixel (5, 2) is strip (15, 6).
    EXPECT_EQ(at(s.canvas, 12, 5).b, 5);
    EXPECT_EQ(at(s.canvas, 12, 5).g, 2);

    FakeHost::horizontal().value = 0;
    FakeHost::vertical().value = 0;
    s.view.zoomLevel = -1; // 2:1: each image pixel covers 2 x 2 canvas pixels
    s.paint();
    for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
            const PixelRgba8 p = at(s.canvas, 2 * (10 + 3) + dx, 2 * (4 + 1) + dy);
            EXPECT_EQ(p.b, 3);
            EXPECT_EQ(p.g, 1);
        }
}

TEST(PreviewRenderer, TransparentSourcePixelsNeverOverwrite)
{
    PreviewScene s;
    ImageEntry* a = s.panorama.addImage(40, 20);
    ImageEntry* b = s.panorama.addImage(40, 20);
    fillImage(*a->workingImage, {20, 40, 60, 0});
    fillImage(*b->workingImage, {100, 120, 140, 255});
    s.panorama.state->stage = 5;
    s.paint();
    EXPECT_EQ(at(s.canvas, 10, 5).b, 20);
    EXPECT_EQ(at(s.canvas, 10, 5).a, 0);
}

TEST(PreviewRenderer, ResultImageIsShownAtTheZoomAndOnlyInsideTheCanvas)
{
    PreviewScene s;
    s.panorama.resultImage = std::make_unique<QMRenderer::StreamImage>(200, 100, PixelType::Rgba8);
    for (int y = 0; y < 100; ++y) {
        QMRenderer::RowPin row(*s.panorama.resultImage, y, false, currentWorkerIndex());
        auto* p = reinterpret_cast<PixelRgba8*>(row.data());
        for (int x = 0; x < 200; ++x) p[x] = {std::uint8_t(x), std::uint8_t(y), 9, 0};
    }
    s.view.zoomLevel = 1; // 1:2
    const QRect beyond(-10, -10, 500, 500);
    s.renderer->render(&s.panorama, &s.view, &s.canvas, &beyond);
    EXPECT_EQ(at(s.canvas, 30, 20).b, 60);
    EXPECT_EQ(at(s.canvas, 30, 20).g, 40);
    // 100 canvas columns show the result; beyond them the background stays empty.
    EXPECT_EQ(at(s.canvas, 99, 5).b, 198);
    EXPECT_EQ(at(s.canvas, 110, 5).a, 255);
    s.panorama.resultImage.reset();
}

} // namespace
} // namespace norv

namespace norv {
namespace {

// Overlays alone, drawn over a plain canvas.
struct OverlayScene : PreviewScene
{
    QImage drawn(std::uint32_t ground = 0x00000000)
    {
        for (int y = 0; y < canvas.height(); ++y)
            std::fill_n(reinterpret_cast<std::uint32_t*>(canvas.scanLine(y)), canvas.width(), ground);
        QPainter painter(&canvas);
        renderer->drawOverlays(panorama, view, painter, canvas, canvas.width(), canvas.height());
        painter.end();
        return canvas;
    }
};

std::vector<int> columnsWith(const QImage& image, int y, std::uint32_t colour)
{
    std::vector<int> out;
    for (int x = 0; x < image.width(); ++x)
        if ((reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x] & 0xFFFFFF) == colour) out.push_back(x);
    return out;
}

TEST(PreviewRendererOverlays, AlignWithTheLastImageCurrentDrawsNothing)
{
    OverlayScene s;
    for (int i = 0; i < 3; ++i) {
        ImageEntry* e = s.panorama.addImage(40, 20);
        e->workingImage->placement.stripX = 30 * i;
        e->workingImage->placement.overlap = i ? 10 : 0;
    }
    s.panorama.state->stage = 5;
    ASSERT_TRUE(s.edit.enterMode(EditModeAlign, 0));
    s.edit.currentItem = 2;
    const QImage blank = s.drawn();
    for (int y = 0; y < blank.height(); ++y) EXPECT_TRUE(columnsWith(blank, y, 0).size() == std::size_t(blank.width()));
    s.edit.currentItem = 0;
    const QImage framed = s.drawn();
    // The current overlap (x 30..40) in the accent colour.
    EXPECT_FALSE(columnsWith(framed, 0, ViewColours::accent).empty());
}

TEST(PreviewRendererOverlays, InsertionMarkerFollowsTheDropIndex)
{
    OverlayScene s;
    for (int i = 0; i < 2; ++i) s.panorama.addImage(20, 10);
    s.panorama.state->stage = 1;
    ASSERT_TRUE(s.edit.enterMode(EditModeImgSelect, 0));
    // Thumbnails at x 4..24 and 40..60; row 4 is the marker's top bar, above the links.
    s.view.insertIndex = 2;
    const QImage end = s.drawn();
    const auto atEnd = columnsWith(end, 4, ViewColours::highlight);
    ASSERT_FALSE(atEnd.empty());
    EXPECT_GE(atEnd.front(), 62 - 4);
    EXPECT_LE(atEnd.back(), 62 + 3);
    s.view.insertIndex = 0;
    const auto atStart = columnsWith(s.drawn(), 4, ViewColours::highlight);
    ASSERT_FALSE(atStart.empty());
    EXPECT_LE(atStart.back(), 3);
    s.view.insertIndex = 3; // beyond the images: no marker
    s.edit.reorderEnabled = true;
    const auto none = columnsWith(s.drawn(), 4, ViewColours::highlight);
    EXPECT_TRUE(none.empty());
}

TEST(PreviewRendererOverlays, HorizonIsTwoLinesAtNormalDpi)
{
    OverlayScene s;
    s.panorama.canvas[0] = 100;
    s.panorama.canvas[1] = 41;
    s.panorama.settings->horizon = 0.5;
    ASSERT_TRUE(s.edit.enterMode(EditModeFocal, 0));
    const QImage image = s.drawn();
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
        rows += columnsWith(image, y, ViewColours::accent).size() > 60;
    EXPECT_EQ(rows, 2);
    EXPECT_FALSE(columnsWith(image, 20, ViewColours::accent).empty()); // y = trunc(40 * 0.5)
    EXPECT_FALSE(columnsWith(image, 19, ViewColours::accent).empty());
}

// Three 40 x 20 images 30 pixels apart: overlaps at x 30..40 and 60..70, each with its record.
void threeOverlappingImages(OverlayScene& s)
{
    for (int i = 0; i < 3; ++i) {
        ImageEntry* e = s.panorama.addImage(40, 20);
        e->workingImage->placement.stripX = 30 * i;
        e->workingImage->placement.overlap = i ? 10 : 0;
    }
    for (int i = 0; i < 2; ++i)
        s.panorama.overlaps.push_back(std::make_unique<singlerow::OverlapAlign>(
            s.panorama.images[std::size_t(i)]->workingImage.get(),
            s.panorama.images[std::size_t(i) + 1]->workingImage.get(), false, i, 2));
}

std::uint32_t pixelAt(const QImage& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x] & 0xFFFFFF;
}

TEST(PreviewRendererOverlays, DetailTilesShowTheirOffsetSharedBetweenTheImages)
{
    OverlayScene s;
    threeOverlappingImages(s);
    singlerow::OverlapAlign& overlap = *s.panorama.overlaps[0];
    ASSERT_EQ(overlap.width, 10);
    // Tile 0 (selected) moved by 10 to the right; tile 1 not moved.
    overlap.tiles = {{0, 0, 5, 20, 10, 0}, {5, 0, 10, 20, 0, 0}};
    overlap.selection = {0};
    s.edit.mode = EditModeDetails;
    s.edit.currentItem = 0;
    const QImage image = s.drawn();
    // Tile 0's frame from x 30 to 34, tile 1's from 35 to 39; rows 0 and 19.
    EXPECT_EQ(pixelAt(image, 30, 5), ViewColours::accent & 0xFFFFFF);
    EXPECT_EQ(pixelAt(image, 34, 5), ViewColours::accent & 0xFFFFFF);
    EXPECT_EQ(pixelAt(image, 39, 5), ViewColours::secondary & 0xFFFFFF);
    EXPECT_EQ(pixelAt(image, 37, 19), ViewColours::secondary & 0xFFFFFF);
    // From tile 0's centre (32, 9): the tile lies at t = 2 / 10 of the overlap, so the right
    // image's share 0.8 x 10 = 8 reaches x 40 and the left image's 0.2 x 10 = 2 back to x 30.
    EXPECT_EQ(pixelAt(image, 38, 9), ViewColours::accent & 0xFFFFFF);
    // Tile 1 did not move: its two lines are the one point at its centre (37, 9).
    EXPECT_EQ(pixelAt(image, 37, 9), ViewColours::detailLine & 0xFFFFFF);
    EXPECT_EQ(pixelAt(image, 31, 9), ViewColours::selectedDetailLine & 0xFFFFFF);
    EXPECT_EQ(pixelAt(image, 29, 9), 0u);
    EXPECT_EQ(pixelAt(image, 41, 9), 0u);
    // The other overlap's frame, dashed.
    EXPECT_FALSE(columnsWith(image, 0, ViewColours::secondary).empty());
    int dashed = 0;
    for (int y = 0; y < 20; ++y) dashed += pixelAt(image, 60, y) == (ViewColours::secondary & 0xFFFFFF);
    EXPECT_GT(dashed, 3);
    EXPECT_LT(dashed, 19);

    // Without tiles, or for an overlap without a record, nothing at all.
    overlap.tiles.clear();
    for (int y = 0; y < 60; ++y) EXPECT_EQ(columnsWith(s.drawn(), y, 0).size(), 120u) << y;
    s.edit.currentItem = 2;
    for (int y = 0; y < 60; ++y) EXPECT_EQ(columnsWith(s.drawn(), y, 0).size(), 120u) << y;
}

TEST(PreviewRendererOverlays, BlendZonesAreTheBandsOfTheOverlaps)
{
    OverlayScene s;
    threeOverlappingImages(s);
    s.panorama.overlaps[0]->blendX0 = 2;
    s.panorama.overlaps[0]->blendX1 = 6;
    s.panorama.overlaps[1]->blendX0 = 0;
    s.panorama.overlaps[1]->blendX1 = 10;
    s.edit.mode = EditModeBlend;
    s.edit.currentItem = 0;
    const QImage image = s.drawn();
    // The current band x 32..36 in the accent colour over the overlap's rows 0..19.
    EXPECT_EQ(columnsWith(image, 0, ViewColours::accent), (std::vector<int>{32, 33, 34, 35, 36}));
    EXPECT_EQ(columnsWith(image, 10, ViewColours::accent), (std::vector<int>{32, 36}));
    EXPECT_EQ(columnsWith(image, 19, ViewColours::accent).size(), 5u);
    EXPECT_TRUE(columnsWith(image, 20, ViewColours::accent).empty());
    // The other band, x 60..70, dashed in the secondary colour.
    const auto other = columnsWith(image, 0, ViewColours::secondary);
    ASSERT_FALSE(other.empty());
    EXPECT_GE(other.front(), 60);
    EXPECT_LE(other.back(), 70);
    // A current item without an overlap record draws no zone at all.
    s.edit.currentItem = 2;
    for (int y = 0; y < 60; ++y) EXPECT_EQ(columnsWith(s.drawn(), y, 0).size(), 120u) << y;
}

// A flat graphic at the centre of a 200 x 100 canvas, a tenth of its width: 20 image pixels
// wide around (100, 50), drawn at the view's zoom, outlined in Graphics mode when selected.
TEST(PreviewRendererGraphics, FlatGraphicIsDrawnAndOutlinedAtTheZoom)
{
    struct Case
    {
        int zoom;
        int cx, cy, half; // expected screen centre and half width
    } cases[] = {{0, 100, 50, 10}, {1, 50, 25, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        OverlayScene s;
        s.panorama.canvas[0] = 200;
        s.panorama.canvas[1] = 100;
        s.view.zoomLevel = c.zoom;
        s.panorama.graphics = std::make_unique<GraphicOverlayList>();
        GraphicOverlay g;
        g.entry = std::make_shared<ImageEntry>(new PanoImage(20, 10, PixelType::Rgba8));
        fillImage(*g.entry->loadedImage, {0, 0, 255, 0});
        g.x = 0.5;
        g.y = 0.5;
        g.size = 0.1;
        s.panorama.graphics->items.push_back(g);
        s.canvas.fill(0);
        s.renderer->drawGraphics(s.canvas, s.panorama, s.view);
        EXPECT_EQ(pixelAt(s.canvas, c.cx, c.cy), 0xFF0000u);
        EXPECT_EQ(pixelAt(s.canvas, c.cx + c.half - 1, c.cy), 0xFF0000u);
        EXPECT_EQ(pixelAt(s.canvas, c.cx + c.half + 2, c.cy), 0u);
        EXPECT_EQ(pixelAt(s.canvas, c.cx - c.half - 3, c.cy), 0u);

        // The outline is drawn smoothed: every touched pixel counts.
        auto touched = [&](const QImage& image) {
            std::vector<int> out;
            for (int x = 0; x < image.width(); ++x)
                if (pixelAt(image, x, c.cy) != 0) out.push_back(x);
            return out;
        };
        s.edit.mode = EditModeGraphics;
        EXPECT_TRUE(touched(s.drawn()).empty()); // not selected
        s.panorama.graphics->items[0].entry->selected = true;
        const auto outline = touched(s.drawn());
        ASSERT_FALSE(outline.empty());
        EXPECT_NEAR(outline.front(), c.cx - c.half, 2);
        EXPECT_NEAR(outline.back(), c.cx + c.half, 2);
    }
}

// A 4 x 2 picture hotspot at the middle of a 120 x 60 canvas (anchor: the picture's centre, so
// it covers x 58..61, y 29..30) over grey 100: opaque red, and blue half transparent (128).
TEST(PreviewRendererHotspots, PictureIsBlendedByItsTransparency)
{
    OverlayScene s;
    s.panorama.canvas[0] = 120;
    s.panorama.canvas[1] = 60;
    PanoImage picture(4, 2, PixelType::Rgba8);
    fillImage(picture, {0, 0, 255, 0});
    picture.rowAs<PixelRgba8>(1)[3] = {255, 0, 0, 128};
    Hotspot spot;
    spot.shape = HotspotShape::Picture;
    spot.pictureWidth = 4;
    spot.pictureHeight = 2;
    spot.x = 0.5;
    spot.y = 0.5;
    spot.transparency[0] = 0;
    spot.transparency[1] = 50;
    struct Case
    {
        bool hovered;
        PixelRgba8 red, blue; // at (58, 29) and (61, 30)
    } cases[] = {
        // Own transparency only: o = 127 for the blue pixel, (255 x 127 + 100 x 128 + 127) / 255.
        {false, {0, 0, 255, 0}, {177, 50, 50, 0}},
        // Under the mouse, 50 %: T = 128, o = (255 x 128 + 127) >> 8 = 127 for red, 63 for blue.
        {true, {50, 50, 177, 0}, {138, 75, 75, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hovered);
        s.canvas.fill(0xFF646464);
        s.view.currentHotspot = c.hovered ? &spot : nullptr;
        s.renderer->drawHotspotBitmap(spot, picture, s.view, s.canvas, s.panorama, 0, 0);
        for (auto [x, y, want] : {std::tuple{58, 29, c.red}, std::tuple{61, 30, c.blue}}) {
            const PixelRgba8 got = at(s.canvas, x, y);
            EXPECT_EQ(got.b, want.b) << x;
            EXPECT_EQ(got.g, want.g) << x;
            EXPECT_EQ(got.r, want.r) << x;
            EXPECT_EQ(got.a, 0xFF) << x; // the canvas' own fourth byte stays
        }
        EXPECT_EQ(pixelAt(s.canvas, 57, 29), 0x646464u);
        EXPECT_EQ(pixelAt(s.canvas, 62, 30), 0x646464u);
        EXPECT_EQ(pixelAt(s.canvas, 60, 31), 0x646464u);
    }
    // Fully transparent: nothing changes. At the canvas corner, only the part inside is drawn.
    spot.transparency[0] = 100;
    s.view.currentHotspot = nullptr;
    s.canvas.fill(0xFF646464);
    s.renderer->drawHotspotBitmap(spot, picture, s.view, s.canvas, s.panorama, 0, 0);
    EXPECT_EQ(pixelAt(s.canvas, 58, 29), 0x646464u);
    spot.transparency[0] = 0;
    spot.x = spot.y = 0.0;
    s.renderer->drawHotspotBitmap(spot, picture, s.view, s.canvas, s.panorama, 0, 0);
    EXPECT_EQ(pixelAt(s.canvas, 0, 0), 0xFF0000u);
    EXPECT_EQ(pixelAt(s.canvas, 2, 0), 0x646464u);
}

// An embedded picture hotspot on a spherical 120 x 60 view of the whole sphere (three degrees a
// pixel): a tenth of the pan range (36 degrees, 12 pixels) wide, centred where its position
// puts it; fully transparent it leaves the view as it was.
TEST(PreviewRendererHotspots, EmbeddedPictureLiesOnTheSphereAtItsPosition)
{
    OverlayScene s;
    s.panorama.addImage(120, 60);
    s.panorama.canvas[0] = 120;
    s.panorama.canvas[1] = 60;
    s.panorama.settings->spherical = true;
    s.panorama.extent = {0, 360, -90, 90};
    FakeHost::horizontal() = {0, 120};
    FakeHost::vertical() = {0, 60};
    PanoImage picture(20, 20, PixelType::Rgba8);
    fillImage(picture, {0, 0, 255, 0});
    Hotspot spot;
    spot.shape = HotspotShape::Picture;
    spot.pictureWidth = spot.pictureHeight = 20;
    spot.placement = 1;
    spot.size = 0.1f;
    struct Case
    {
        double x, y;
        int cx, cy; // expected centre on the view
        int transparency;
    } cases[] = {{0.5, 0.5, 60, 30, 0}, {0.25, 0.25, 30, 15, 0}, {0.5, 0.5, 60, 30, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y * 1000 + c.transparency);
        spot.x = c.x;
        spot.y = c.y;
        spot.transparency[0] = c.transparency;
        s.canvas.fill(0);
        s.renderer->drawHotspotProjected(spot, picture, s.view, s.canvas, s.panorama);
        const std::uint32_t inside = c.transparency == 100 ? 0u : 0xFF0000u;
        EXPECT_EQ(pixelAt(s.canvas, c.cx, c.cy), inside);
        // Two pixels from its edge the bicubic sampling may soften the red by a level.
        EXPECT_NEAR(double(pixelAt(s.canvas, c.cx + 4, c.cy) >> 16), double(inside >> 16), 2);
        EXPECT_EQ(pixelAt(s.canvas, c.cx + 9, c.cy), 0u);
        EXPECT_EQ(pixelAt(s.canvas, c.cx, c.cy + 9), 0u);
    }
    // Selected in the Hotspots mode, it is framed by its outline: columns 54 and 66 on its middle row.
    s.panorama.hotspots = std::make_unique<HotspotList>();
    s.panorama.hotspots->append(std::make_unique<Hotspot>(spot));
    s.panorama.hotspots->current = s.panorama.hotspots->items[0].get();
    s.edit.mode = EditModeHotspots;
    const QImage framed = s.drawn();
    std::vector<int> touched;
    for (int x = 0; x < 120; ++x)
        if (pixelAt(framed, x, 30) != 0) touched.push_back(x);
    ASSERT_FALSE(touched.empty());
    EXPECT_NEAR(touched.front(), 54, 5); // with the handles around the outline points
    EXPECT_NEAR(touched.back(), 66, 5);
    EXPECT_EQ(pixelAt(framed, 60, 30), 0u);
}

TEST(PreviewRendererHotspots, SelectedShapeIsFramedWithHandles)
{
    OverlayScene s;
    s.panorama.canvas[0] = 120;
    s.panorama.canvas[1] = 60;
    s.panorama.hotspots = std::make_unique<HotspotList>();
    auto spot = std::make_unique<Hotspot>();
    spot->x = 0.25;
    spot->y = 0.25;
    spot->width = 0.5;
    spot->height = 0.5;
    Hotspot* h = spot.get();
    s.panorama.hotspots->append(std::move(spot));
    s.edit.mode = EditModeHotspots;
    EXPECT_TRUE(columnsWith(s.drawn(), 15, ViewColours::accent).empty()); // none selected
    s.panorama.hotspots->current = h;
    for (HotspotShape shape : {HotspotShape::ArrowUp, HotspotShape::LensFlareFirst}) {
        SCOPED_TRACE(int(shape));
        h->shape = shape;
        const QImage image = s.drawn();
        // The frame: x 30..90, y 15..45.
        const auto top = columnsWith(image, 15, ViewColours::accent);
        ASSERT_FALSE(top.empty());
        EXPECT_LE(top.front(), 30);
        EXPECT_GE(top.back(), 90);
        EXPECT_FALSE(columnsWith(image, 30, ViewColours::accent).empty());
        // Shapes get handles reaching 2 pixels outside the corners; lens flares none.
        EXPECT_EQ(pixelAt(image, 28, 13) != 0, shape == HotspotShape::ArrowUp);
        EXPECT_EQ(pixelAt(image, 60, 13) != 0, shape == HotspotShape::ArrowUp);
    }
}

TEST(PreviewRendererHotspots, RubberBandLineDrawnTwiceLeavesNoTrace)
{
    OverlayScene s;
    s.panorama.canvas[0] = 120;
    s.panorama.canvas[1] = 60;
    s.canvas.fill(0xFF336699);
    const QImage before = s.canvas.copy();
    drawHotspotRubberBand(s.canvas, s.panorama, s.view, 0.1, 0.5, 0.9, 0.5);
    // Along row 30 from x 12 to 108.
    EXPECT_NE(pixelAt(s.canvas, 60, 30), 0x336699u);
    EXPECT_EQ(pixelAt(s.canvas, 60, 20), 0x336699u);
    drawHotspotRubberBand(s.canvas, s.panorama, s.view, 0.1, 0.5, 0.9, 0.5);
    EXPECT_EQ(s.canvas, before);
}

// The Horizon mode's view of a single full-sphere picture of 360 x 180 (one pixel a degree:
// blue = column / 2, green = row) over a 120 x 60 view of the whole extent: each view pixel
// shows the picture pixel three times its coordinates; the horizon fraction moves the picture's
// rows so that the horizon row lands on the view's equator.
TEST(PreviewRendererHorizonView, SinglePictureFillsTheExtentAroundItsHorizon)
{
    struct Case
    {
        double horizon;
        int shift; // picture rows the view's equator lies below the picture's middle
    } cases[] = {{0.5, 0}, {0.55, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.horizon);
        PreviewScene s;
        ImageEntry* e = s.panorama.addImage(360, 180);
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 360; ++x)
                e->workingImage->rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x / 2), std::uint8_t(y), 40, 0};
        e->params.projection = ProjectionKind::Spherical;
        e->params.hfov = 360;
        e->params.yaw = 180; // the picture's centre at the middle of the extent
        s.panorama.settings->spherical = true;
        s.panorama.settings->fullCircle = true;
        s.panorama.settings->horizon = c.horizon;
        s.panorama.extent = {0, 360, -90, 90};
        s.panorama.canvas[0] = 120;
        s.panorama.canvas[1] = 60;
        FakeHost::horizontal() = {0, 120};
        FakeHost::vertical() = {0, 60};
        s.edit.mode = EditModeHorizon;
        s.canvas.fill(0);
        const int area[4] = {0, 0, 120, 60};
        // Without the line drawer the extent grid (every 6 degrees: every other pixel here) is
        // left out, so that the picture's pixels show.
        const auto drawer = std::move(s.renderer->lineDrawer);
        s.renderer->drawSingleImageView(s.canvas, s.view, area);
        int compared = 0;
        for (int y = 6; y < 54; y += 8)
            for (int x = 4; x < 116; x += 9) {
                const PixelRgba8 got = at(s.canvas, x, y);
                ++compared;
                EXPECT_EQ(got.r, 40);
                EXPECT_NEAR(got.b, (3 * x + 1) / 2, 2) << x << "," << y;
                EXPECT_NEAR(got.g, 3 * y + 1 + c.shift, 2) << x << "," << y;
            }
        EXPECT_GT(compared, 70);
        // With the line drawer, the grid lies over the picture.
        s.renderer->lineDrawer = std::make_unique<LineDrawerQt>(&s.canvas);
        s.renderer->drawSingleImageView(s.canvas, s.view, area);
        int grid = 0;
        for (int x = 0; x < 120; ++x) grid += at(s.canvas, x, 30).r != 40;
        EXPECT_GT(grid, 30);
    }
}

TEST(PreviewRendererOverlays, CropCornersAreMarkedUnlessTheRowIsAFullCircle)
{
    for (bool fullCircle : {false, true}) {
        SCOPED_TRACE(fullCircle);
        OverlayScene s;
        s.panorama.addImage(100, 50);
        s.panorama.state->stage = 10;
        s.panorama.settings->fullCircle = fullCircle;
        s.panorama.cropQuad[0] = {10, 10};
        s.panorama.cropQuad[1] = {90, 10};
        s.panorama.cropQuad[2] = {90, 40};
        s.panorama.cropQuad[3] = {10, 40};
        s.edit.mode = EditModeRender;
        const QImage image = s.drawn();
        // A corner square reaches 3 pixels outside the crop line at (7, 7).
        const bool square = (reinterpret_cast<const std::uint32_t*>(image.constScanLine(7))[7] & 0xFFFFFF) != 0;
        EXPECT_EQ(square, !fullCircle);
        EXPECT_FALSE(columnsWith(image, 10, ViewColours::accent).empty()); // the top edge
    }
}

} // namespace
} // namespace norv

namespace norv {
namespace {

TEST(StitchedThumbnail, ServesOnlyFourByteDestinations)
{
    PreviewScene s;
    s.panorama.canvas[0] = 80;
    s.panorama.canvas[1] = 40;
    fillImage(*s.panorama.addImage(80, 40)->workingImage, {1, 2, 3, 0});
    QImage rgb888(40, 20, QImage::Format_RGB888);
    rgb888.fill(Qt::black);
    const QImage before = rgb888.copy();
    RenderInQImage threeBytes(&rgb888);
    const int rect[4] = {0, 0, 40, 20};
    renderStitchedThumbnail(s.panorama, rect, threeBytes, 40, 20, 40, 20);
    EXPECT_EQ(rgb888, before);
}

TEST(StitchedThumbnail, InputImagesAreScaledToTheirStripPositions)
{
    PreviewScene s;
    s.panorama.canvas[0] = 80;
    s.panorama.canvas[1] = 40;
    ImageEntry* a = s.panorama.addImage(40, 40);
    ImageEntry* b = s.panorama.addImage(40, 40);
    fillImage(*a->workingImage, {10, 20, 30, 0});
    fillImage(*b->workingImage, {50, 60, 70, 0});
    b->workingImage->placement.stripX = 40;
    RenderBuffer buffer(50, 30);
    const int rect[4] = {5, 5, 45, 25};
    renderStitchedThumbnail(s.panorama, rect, buffer, 40, 20, 50, 30);
    const auto px = [&](int x, int y) { return reinterpret_cast<const PixelRgba8*>(buffer.lockRow(y, 0))[x]; };
    EXPECT_EQ(px(5 + 5, 10).b, 10);  // the first image fills thumbnail columns 0..19
    EXPECT_EQ(px(5 + 30, 10).b, 50); // the second from column 20 on
    EXPECT_EQ(px(5 + 30, 10).a, 0);
}

TEST(UnstitchedThumbnail, PlacedImagesOnTheSphereAndBackgroundElsewhere)
{
    PreviewScene s;
    s.panorama.projectKind = 2;
    s.panorama.state->stage = 5;
    ImageEntry* photo = s.panorama.addImage(60, 40);
    fillImage(*photo->workingImage, {200, 100, 50, 0});
    photo->params.yaw = 180;
    photo->params.hfov = 40;
    RenderBuffer buffer(360, 180);
    const int area[4] = {0, 0, 360, 180};
    renderUnstitchedThumbnail(s.panorama, area, buffer, 360, 180);
    const auto px = [&](int x, int y) { return reinterpret_cast<const PixelRgba8*>(buffer.lockRow(y, 0))[x]; };
    int covered = 0, empty = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 360; ++x) {
            const PixelRgba8 p = px(x, y);
            covered += p.b == 200 && p.a == 0;
            empty += p.a == 255;
            ASSERT_TRUE((p.b == 200 && p.a == 0) || (p.b == 0xFF && p.a == 255)) << x << "," << y;
        }
    // A 40 x 27 degree photograph on a one-pixel-per-degree sphere.
    EXPECT_NEAR(covered, 40 * 27, 150);
    EXPECT_GT(empty, 0);
}

} // namespace
} // namespace norv
