#include "DialogTestDocument.h"
#include "FakeCanvasHost.h"
#include "GuiApplication.h"

#include "engine/image/PixelTypes.h"
#include "engine/matching/ImagePair.h"
#include "engine/matching/MatchGraph.h"
#include "engine/registration/KeypointEditorPairs.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/view/CropCircleEdit.h"
#include "engine/view/CropRenderer.h"
#include "engine/view/DialogImagePass.h"
#include "engine/view/EditorRenderer.h"
#include "engine/view/MaskRenderer.h"
#include "engine/view/ViewColours.h"
#include "tests/engine/project/InertPanorama.h"

#include <QImage>
#include <QRect>

#include <gtest/gtest.h>

namespace norv {
namespace {

// A w x h 8-bit image whose pixel (x, y) has blue x, green y, red 7, opaque.
std::unique_ptr<PanoImage> rampImage(int w, int h)
{
    auto image = std::make_unique<PanoImage>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->rowAs<PixelRgba8>(y)[x] = {std::uint8_t(x), std::uint8_t(y), 7, 0};
    return image;
}

using Document = DialogTestDocument;

QImage canvasImage(int w, int h);

// A crop renderer over entry 0 of the document, rendered once on a w x h canvas.
struct CropScene
{
    CropScene(Document& doc, const tbaseImageData* shown, int w, int h)
        : host(w, h), renderer(&doc.panorama, &host), canvas(canvasImage(w, h)), exposed(0, 0, w, h)
    {
        renderer.setImage(shown, 0);
        renderer.render(&canvas, &exposed);
    }
    FakeCanvasHost host;
    CropRenderer renderer;
    QImage canvas;
    QRect exposed;
};

QImage canvasImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(0x123456);
    return image;
}

std::uint32_t pixel(const QImage& image, int x, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
}

TEST(DialogImagePass, PixelRulesByTypeAndTransparency)
{
    tbaseImageData image(2, 1, PixelType::Rgba8);
    image.rowAs<PixelRgba8>(0)[0] = {1, 2, 3, 0};
    image.rowAs<PixelRgba8>(0)[1] = {1, 2, 3, 255};
    std::uint32_t v = 0;
    ASSERT_TRUE(dialogPixel(image, nullptr, 0, 0, DialogPixelRule::HideTransparent, 0x444444, v));
    EXPECT_EQ(v, 0xFF030201u);
    ASSERT_TRUE(dialogPixel(image, nullptr, 1, 0, DialogPixelRule::HideTransparent, 0x444444, v));
    EXPECT_EQ(v, 0x444444u);
    ASSERT_TRUE(dialogPixel(image, nullptr, 1, 0, DialogPixelRule::ShowAll, 0x444444, v));
    EXPECT_EQ(v, 0x030201u);
    ASSERT_TRUE(dialogPixel(image, nullptr, 1, 0, DialogPixelRule::KeepTransparency, 0x444444, v));
    EXPECT_EQ(v, 0xFF030201u);
    EXPECT_FALSE(dialogPixel(image, nullptr, 2, 0, DialogPixelRule::ShowAll, 0, v));

    tbaseImageData deep(1, 1, PixelType::Rgba16);
    deep.rowAs<PixelRgba16>(0)[0] = {0x1234, 0x5678, 0x9ABC, 0xFFFF};
    ASSERT_TRUE(dialogPixel(deep, nullptr, 0, 0, DialogPixelRule::KeepTransparency, 0, v));
    EXPECT_EQ(v, 0xFF9A5612u);

    tbaseImageData grey(1, 1, PixelType::Gray8);
    EXPECT_FALSE(dialogPixel(grey, nullptr, 0, 0, DialogPixelRule::ShowAll, 0, v));
}

TEST(CropRenderer, WithoutImageShowsTheBackgroundAndSmallScrollRanges)
{
    Document doc;
    FakeCanvasHost host(40, 30);
    CropRenderer renderer(&doc.panorama, &host);
    renderer.updateScrollBars();
    EXPECT_EQ(host.maximum[CanvasHost::Horizontal], 10 - 40);
    EXPECT_EQ(host.pageStep[CanvasHost::Vertical], 30);
    QImage canvas = canvasImage(40, 30);
    QRect exposed(0, 0, 40, 30);
    renderer.render(&canvas, &exposed);
    EXPECT_EQ(pixel(canvas, 0, 0) & 0xFFFFFF, ViewColours::background & 0xFFFFFF);
    EXPECT_EQ(pixel(canvas, 39, 29) & 0xFFFFFF, ViewColours::background & 0xFFFFFF);
}

TEST(CropRenderer, CentresANarrowImageForPictureAndCircleAlike)
{
    Document doc;
    auto image = rampImage(20, 10);
    const tbaseImageData* shown = image.get();
    ImageEntry* entry = doc.add(std::move(image));
    entry->params.circleCentreX = 0.5;
    entry->params.circleCentreY = 0.5;
    entry->params.circleRadius = 1.0;
    FakeCanvasHost host(60, 10);
    host.value[CanvasHost::Horizontal] = 7; // ignored while the image is narrower than the canvas
    CropRenderer renderer(&doc.panorama, &host);
    renderer.setImage(shown, 0);
    QImage canvas = canvasImage(60, 10);
    QRect exposed(0, 0, 60, 10);
    renderer.render(&canvas, &exposed);
    // ox = trunc((60 - 20) / 2) = 20: canvas column 20 shows source column 0 (and so does 19, as
    // the source column trunc(-0.5) is 0).
    EXPECT_EQ(pixel(canvas, 18, 5) & 0xFFFFFF, ViewColours::background & 0xFFFFFF);
    EXPECT_EQ(pixel(canvas, 30, 5) & 0xFFFF, 0x050Au); // source (10, 5), inside the ring
    double c[2], rho = 0;
    ASSERT_TRUE(renderer.screenCircle(c, rho));
    EXPECT_DOUBLE_EQ(c[0], 30.0);
    EXPECT_DOUBLE_EQ(c[1], 5.0);
    EXPECT_DOUBLE_EQ(rho, 5.0);
}

TEST(CropRenderer, RimAndCentreDragsRecomputeFromThePress)
{
    Document doc;
    auto image = rampImage(100, 100);
    const tbaseImageData* shown = image.get();
    ImageEntry* entry = doc.add(std::move(image));
    ImageEntry* sameSize = doc.add(rampImage(100, 100));
    ImageEntry* otherSize = doc.add(rampImage(80, 100));
    entry->params.circleRadius = 0.5; // 25 px on screen, centre (50, 50)
    CropScene scene(doc, shown, 100, 100);
    CropRenderer& renderer = scene.renderer;

    int dirty[4] = {0, 0, 0, 0};
    renderer.mousePress(75, 50); // on the rim
    EXPECT_TRUE(renderer.pressOnRim);
    renderer.mouseMove(85, 50, dirty, 4);
    EXPECT_DOUBLE_EQ(entry->params.circleRadius, 0.5 + 10.0 * 2.0 / 100.0);
    EXPECT_EQ(dirty[2], 100);
    renderer.mouseMove(90, 50, dirty, 4); // from the press again, not from the last move
    EXPECT_DOUBLE_EQ(entry->params.circleRadius, 0.5 + 15.0 * 2.0 / 100.0);
    // Dragging the rim through the centre must not switch the circle off with a negative radius.
    renderer.mouseMove(50, 50, dirty, 4);
    renderer.mouseMove(51, 50, dirty, 4);
    EXPECT_GT(entry->params.circleRadius, 0.0);
    EXPECT_DOUBLE_EQ(entry->params.circleRadius, minimumCircleRadius(100, 100));
    renderer.mouseRelease();

    entry->params.circleRadius = 0.5;
    renderer.onlyThisImage = false;
    renderer.mousePress(50, 50); // inside
    EXPECT_TRUE(renderer.pressInside);
    renderer.mouseMove(60, 45, dirty, 4);
    EXPECT_DOUBLE_EQ(entry->params.circleCentreX, 0.6);
    EXPECT_DOUBLE_EQ(entry->params.circleCentreY, 0.45);
    EXPECT_DOUBLE_EQ(sameSize->params.circleCentreX, 0.6);
    EXPECT_DOUBLE_EQ(otherSize->params.circleCentreX, 0.5);
    // Without the left button nothing changes, and nothing needs repainting.
    renderer.mouseMove(70, 45, dirty, 0);
    EXPECT_DOUBLE_EQ(entry->params.circleCentreX, 0.6);
    EXPECT_EQ(dirty[0], -1);
}

TEST(CropRenderer, CursorByPlaceOnTheRing)
{
    Document doc;
    auto image = rampImage(100, 100);
    const tbaseImageData* shown = image.get();
    doc.add(std::move(image))->params.circleRadius = 0.5;
    CropScene scene(doc, shown, 100, 100);
    CropRenderer& renderer = scene.renderer;
    FakeCanvasHost& host = scene.host;
    struct Case
    {
        int x, y, shape;
    };
    const Case cases[] = {{25, 50, 6}, {75, 50, 6}, {50, 25, 5}, {50, 75, 5}, {68, 32, 7}, {32, 32, 8},
                          {50, 50, 9}, {55, 50, 9}, {95, 95, 0}};
    for (const Case& c : cases) {
        renderer.updateCursor(c.x, c.y);
        EXPECT_EQ(host.cursors.back(), c.shape) << c.x << "," << c.y;
    }
}

TEST(CropRenderer, ZoomKeepsTheTopLeftImagePoint)
{
    Document doc;
    auto image = rampImage(400, 400);
    const tbaseImageData* shown = image.get();
    doc.add(std::move(image));
    FakeCanvasHost host(100, 100);
    CropRenderer renderer(&doc.panorama, &host);
    renderer.setImage(shown, 0);
    host.value[0] = 100;
    host.value[1] = 40;
    renderer.setZoom(0.5);
    EXPECT_EQ(host.value[0], 200);
    EXPECT_EQ(host.value[1], 80);
    EXPECT_EQ(host.maximum[0], 800 - 100);
}

// A mask renderer over a w x h ramp image of the document, in a vw x vh view.
struct MaskScene
{
    MaskScene(Document& doc, int w, int h, int vw, int vh) : host(vw, vh), renderer(&doc.panorama, &host)
    {
        auto image = rampImage(w, h);
        shown = image.get();
        doc.add(std::move(image));
        renderer.image = shown;
    }
    FakeCanvasHost host;
    MaskRenderer renderer;
    tbaseImageData* shown = nullptr;
};

TEST(MaskRenderer, MaskedPixelsShowTheTintedCheckerboard)
{
    EXPECT_EQ(maskOverlayPixel(0xFF64C8F0, 0, 0, 0xFF0000), 164u << 16);
    EXPECT_EQ(maskOverlayPixel(0xFF64C8F0, 0, 8, 0xFF0000), 50u << 16);
    EXPECT_EQ(maskOverlayPixel(0xFF64C8F0, 8, 8, 0xFF0000), 164u << 16);

    Document doc;
    MaskScene scene(doc, 16, 16, 16, 16);
    scene.shown->rowAs<PixelRgba8>(2)[9].a = 255; // masked, in cell (0, 1): odd
    MaskRenderer& renderer = scene.renderer;
    renderer.tint = 0xFFFFFF;
    QImage canvas = canvasImage(16, 16);
    QRect exposed(0, 0, 16, 16);
    renderer.render(&canvas, &exposed);
    EXPECT_EQ(pixel(canvas, 3, 2), 0x070203u);                             // unmasked: top byte cleared
    EXPECT_EQ(pixel(canvas, 9, 2), ((0x07u >> 1) << 16) | (1u << 8) | 4u); // halved
}

TEST(MaskRenderer, ShiftClicksChainStraightStrokes)
{
    Document doc;
    MaskScene scene(doc, 100, 20, 100, 20);
    MaskRenderer& renderer = scene.renderer;
    tbaseImageData* shown = scene.shown;
    renderer.brush.square = 1; // a round brush of size 1 covers nothing
    renderer.brush.setSize(-1);
    renderer.brush.setSize(1);
    int dirty[4];
    auto masked = [&](int x) { return shown->rowAs<PixelRgba8>(10)[x].a == 255; };

    renderer.mousePress(10, 10, dirty, 1 | 4, 1); // Shift, but nothing painted before: one stamp
    EXPECT_TRUE(masked(10));
    EXPECT_FALSE(masked(11));
    renderer.mouseRelease(1);
    renderer.mousePress(50, 10, dirty, 1 | 4, 1);
    for (int x = 10; x <= 50; ++x)
        EXPECT_TRUE(masked(x)) << x;
    renderer.mouseRelease(0); // released without Shift: the chain ends
    renderer.mousePress(80, 10, dirty, 1 | 4, 1);
    EXPECT_TRUE(masked(80));
    EXPECT_FALSE(masked(70));

    // An Alt-click paints nothing and starts a brush-size drag.
    int slider = 20;
    renderer.slider = {[&] { return slider; }, [] { return 100; }, [&](int v) { slider = v; }};
    renderer.mousePress(30, 5, dirty, 16 | 4, 1);
    EXPECT_NE(shown->rowAs<PixelRgba8>(5)[30].a, 255);
    renderer.mouseMove(80, 5, dirty, 16 | 4); // half the view: +100
    EXPECT_EQ(slider, 100);
    renderer.mouseMove(-70, 5, dirty, 16 | 4);
    EXPECT_EQ(slider, 1);
}

TEST(EditorRenderer, LabelColoursAndBoxPlacement)
{
    EXPECT_EQ(controlPointColour(0.0), 0x808080u);
    EXPECT_EQ(controlPointColour(0.39), 0x00A000u);
    EXPECT_EQ(controlPointColour(1.0), (96u << 16) | (100u << 8));
    EXPECT_EQ(controlPointColour(2.0), (255u << 16) | (0u << 8));
    EXPECT_EQ(controlPointColour(2.5), 0xFF0000u);

    Document doc;
    FakeCanvasHost host(200, 100);
    EditorRenderer renderer(&doc.panorama, &host, 1.0, true);
    int box[4];
    renderer.labelBox(50, 50, 200, box);
    EXPECT_EQ(box[0], 55);
    EXPECT_EQ(box[2], 72);
    EXPECT_EQ(box[1], 35);
    EXPECT_EQ(box[3], 46);
    renderer.labelBox(190, 10, 200, box); // near the right edge and the top
    EXPECT_EQ(box[0], 168);
    EXPECT_EQ(box[1], 14);
}


struct GuiReady
{
    GuiReady() { ensureGuiApplication(); } // the labels need fonts
};

struct EditorScene : GuiReady
{
    EditorScene() : pairs(graph, images), host(100, 80), renderer(&doc.panorama, &host, 1.0, true)
    {
        shown = rampImage(100, 80);
        renderer.image = shown.get();
        renderer.imageIndex = 0;
        renderer.pairs = &pairs;
        auto pair = std::make_unique<ImagePair>();
        pair->imageA = 0;
        pair->imageB = 1;
        pair->points.resize(3);
        pair->points[0].xA = 20, pair->points[0].yA = 40, pair->points[0].residual = 0.2;
        pair->points[1].xA = 99.6, pair->points[1].yA = 40, pair->points[1].residual = 1.0; // rounds to column 100
        pair->points[1].flags = 1;
        pair->points[2].xA = 60, pair->points[2].yA = 40, pair->points[2].residual = 3.0;
        pair->points[2].xB = 5, pair->points[2].yB = 5;
        pairs.pairs.push_back(std::move(pair));
        renderer.pairIndex = 0;
    }
    Document doc;
    MatchGraph graph;
    std::vector<QMRegistration::RegistrationImage> images;
    QMRegistration::KeypointEditorPairs pairs;
    FakeCanvasHost host;
    EditorRenderer renderer;
    std::unique_ptr<PanoImage> shown;
};

TEST(EditorRenderer, SelectedPointsCountEvenWhenOutsideAndPendingPointsClear)
{
    EditorScene scene;
    QImage canvas = canvasImage(100, 80);
    // The selected point sits at column 100 = W': not drawn, yet it is the result.
    EXPECT_EQ(scene.renderer.drawPoints(canvas, 100, 80), 1);
    EXPECT_EQ(canvas.pixel(20, 40) & 0xFFFFFF, 0xFFFFFFu); // the marker's white centre
    EXPECT_EQ(canvas.pixel(20, 42) & 0xFFFFFF, 0u);        // a black arm
    int box[4];
    scene.renderer.labelBox(60, 40, 100 + scene.host.maximum[0], box);
    EXPECT_EQ(canvas.pixel(box[0] + 2, box[1] + 2) & 0xFFFFFF, 0xFF0000u); // residual 3: red label

    // The right view shows the pair's image B: point 2 at (5, 5).
    EditorScene right;
    right.renderer.imageIndex = 1;
    double here[2];
    ASSERT_TRUE(right.renderer.pointHere(2, here));
    EXPECT_EQ(here[0], 5.0);

    // A pending point is dropped while a point of the pair is selected or marked.
    scene.renderer.pointer.pendingPoint[0] = 30;
    scene.renderer.pointer.pendingPoint[1] = 30;
    scene.renderer.drawPendingPoint(canvas, 100, 80);
    EXPECT_EQ(scene.renderer.pointer.pendingPoint[0], -1.0);
    scene.pairs.pairs[0]->points[1].flags = 0;
    scene.renderer.pointer.pendingPoint[0] = 30;
    scene.renderer.pointer.pendingPoint[1] = 30;
    scene.renderer.drawPendingPoint(canvas, 100, 80);
    EXPECT_EQ(scene.renderer.pointer.pendingPoint[0], 30.0);
    EXPECT_EQ(canvas.pixel(29, 28) & 0xFFFFFF, 0xFFFF00u); // yellow beside the upper arm
}

TEST(EditorRenderer, WhatThePointerDidIsWhatItDraws)
{
    EditorScene scene;
    EditorRenderer& renderer = scene.renderer;
    ImagePair& pair = *scene.pairs.pairs[0];
    std::vector<int> codes;
    double viewCode = 0;
    // The dialog's side: store moved points, clear the flags on code 4.
    renderer.notify = [&](int code, const double* values, int) {
        codes.push_back(code);
        if (code == 0)
            viewCode = values[2];
        if (code == 1) {
            pair.points[std::size_t(values[0])].xA = values[2];
            pair.points[std::size_t(values[0])].yA = values[3];
        }
        if (code == 4)
            for (ControlPoint& p : pair.points)
                p.flags = 0;
    };
    auto white = [](const QImage& c, int x, int y) { return (c.pixel(x, y) & 0xFFFFFF) == 0xFFFFFFu; };

    // Grab point 2 at (60, 40) and drag it to (70, 50).
    DirtyRect dirty;
    renderer.mousePress(60, 40, dirty, ButtonLeft);
    EXPECT_EQ(renderer.pointer.dragIndex, 2);
    EXPECT_EQ(scene.host.cursors.back(), 10); // the canvas's cursor, hidden for the drag
    renderer.mouseMove(65, 45, dirty, ModLeftHeld); // arms the drag
    scene.host.pointer[0] = 70, scene.host.pointer[1] = 50;
    renderer.mouseMove(70, 50, dirty, ModLeftHeld);
    renderer.mouseRelease();
    EXPECT_EQ(codes, (std::vector<int>{0, 1}));
    EXPECT_EQ(viewCode, 2.0); // grabbed in the left view
    QImage canvas = canvasImage(100, 80);
    renderer.drawPoints(canvas, 100, 80);
    EXPECT_TRUE(white(canvas, 70, 50));
    EXPECT_FALSE(white(canvas, 60, 40));

    // A click on no point places the pending point the renderer draws.
    renderer.mousePress(30, 20, dirty, ButtonLeft);
    renderer.mouseRelease();
    EXPECT_EQ(codes.back(), 3);
    renderer.drawPendingPoint(canvas, 100, 80);
    EXPECT_EQ(canvas.pixel(29, 18) & 0xFFFFFF, 0xFFFF00u);

    // An area drawn with the pointer is the rectangle rendered (inverted edges).
    const QRect all(0, 0, 99, 79);
    QImage plain = canvasImage(100, 80), framed = canvasImage(100, 80);
    renderer.pointer.mode = 1;
    QRect exposed = all;
    renderer.render(&plain, &exposed);
    renderer.mousePress(10, 10, dirty, ButtonLeft);
    renderer.mouseMove(40, 30, dirty, ModLeftHeld);
    exposed = all;
    renderer.render(&framed, &exposed);
    EXPECT_EQ(framed.pixel(25, 10) & 0xFFFFFF, ~plain.pixel(25, 10) & 0xFFFFFF);
    EXPECT_EQ(framed.pixel(25, 20), plain.pixel(25, 20));

    // Zooming through the renderer moves the drawn markers: image (70, 50) at zoom 2 is (35, 25).
    renderer.pointer.mode = 0;
    renderer.setZoom(2.0);
    EXPECT_EQ(renderer.pointer.zoom, 2.0);
    QImage zoomed = canvasImage(100, 80);
    renderer.drawPoints(zoomed, 100, 80);
    EXPECT_TRUE(white(zoomed, 35, 25));
}


TEST(MaskRenderer, ZoomKeepsThePointUnderThePointerOrTheRelativePosition)
{
    Document doc;
    MaskScene scene(doc, 400, 300, 100, 100);
    MaskRenderer& renderer = scene.renderer;
    FakeCanvasHost& host = scene.host;
    renderer.updateScrollBars();
    host.value[0] = 50;
    host.value[1] = 20;
    renderer.pointerPos[0] = 30;
    renderer.pointerPos[1] = 10;
    // Image point under the pointer: ((30 + 50) x 1, (10 + 20) x 1) = (80, 30); at zoom 0.5 it
    // stays under the pointer with scroll (80 / 0.5 - 30, 30 / 0.5 - 10) = (130, 50).
    renderer.setZoom(0.5);
    EXPECT_EQ(host.value[0], 130);
    EXPECT_EQ(host.value[1], 50);
    // Without pointer or cross the bars keep their fraction of the range.
    renderer.pointerPos[0] = -10000;
    renderer.setZoom(1.0); // ranges 700 -> 300 and 500 -> 200
    EXPECT_EQ(host.value[0], int(300 * (130.0 / 700) + 0.5));
    EXPECT_EQ(host.value[1], int(200 * (50.0 / 500) + 0.5));
}

} // namespace
} // namespace norv
