#include "engine/view/View3DAccess.h"

#include "engine/geometry/Camera3D.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/PreviewRenderer.h"
#include "tests/engine/view/HandlerFixture.h"
#include "tests/engine/view/ViewTestSupport.h"
// After the engine headers: the toolkit's keyword macros clash with engine member names.
#include "engine/view/LayoutOverview.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace norv {
namespace {

using namespace testing;

// Two 400 x 300 images 30 degrees apart, seen by a 90-degree camera of 640 x 480 pixels.
struct View3DBench : HandlerBench
{
    Camera3D camera;
    View3DBench() : HandlerBench(2, 2, 400, 300, 0)
    {
        auto& images = document.panorama->images;
        images[0]->params.yaw = 0;
        images[1]->params.yaw = 30;
        for (ImageEntry* e : images) e->params.hfov = 60;
        camera.width = 640;
        camera.height = 480;
        camera.set(0, 0, 0, 90);
    }
};

TEST(View3DAccess, PicksTheImageWhoseCentreIsNearestUnlessOneIsSelected)
{
    View3DBench b;
    View3DAccess access(b.camera, *b.document.panorama, nullptr);
    double u, v, uu, uv;
    EXPECT_EQ(access.pickImage(false, 320, 240, u, v, uu, uv), 0);
    EXPECT_NEAR(u, 200, 1.0);
    EXPECT_NEAR(v, 150, 1.0);
    EXPECT_NEAR(uu, u, 1e-9); // an ideal lens
    // Where both images cover the point, the one whose centre is nearer wins ...
    b.camera.set(20, 0, 0, 90);
    EXPECT_EQ(access.pickImage(false, 320, 240, u, v, uu, uv), 1);
    // ... unless the other one is selected.
    b.document.panorama->images[0]->selected = true;
    EXPECT_EQ(access.pickImage(false, 320, 240, u, v, uu, uv), 0);
    // Straight behind the images nothing is hit.
    b.camera.set(180, 0, 0, 90);
    EXPECT_EQ(access.pickImage(false, 320, 240, u, v, uu, uv), -1);
    EXPECT_EQ(access.pickImage(true, 320, 240, u, v, uu, uv), -1); // no 2D view bound
}

TEST(View3DAccess, DirectionUnderThePointerAndPlacedIndices)
{
    View3DBench b;
    View3DAccess access(b.camera, *b.document.panorama, nullptr);
    double lon0 = 0, lat0 = 0, lon1 = 0, lat1 = 0;
    ASSERT_TRUE(access.directionAt(false, 320, 240, lon0, lat0));
    ASSERT_TRUE(access.directionAt(false, 600, 240, lon1, lat1));
    EXPECT_NEAR(lat0, 0, 1e-9);
    EXPECT_GT(std::fabs(lon1 - lon0), 0.5); // about 41 degrees apart
    EXPECT_FALSE(access.directionAt(true, 320, 240, lon0, lat0));
    std::vector<ImageEntry*> placed = {b.document.panorama->images[1]};
    View3DAccess onlySecond(b.camera, *b.document.panorama, &placed);
    EXPECT_EQ(onlySecond.imageListIndex(0), 1);
    EXPECT_EQ(onlySecond.imageListIndex(1), -1);
}

TEST(View3DAccess, DrivesTheHandlersPicksInTheThreeDimensionalView)
{
    View3DBench b;
    b.document.panorama->projectKind = 2;
    b.document.projectState.displayMode = 1;
    b.document.projectState.stage = 5;
    View3DAccess access(b.camera, *b.document.panorama, nullptr);
    Mouse3DHandler h(b.context, &access);
    h.setMode(EditModeAlign);
    send(h, press(320, 240));
    EXPECT_EQ(b.document.editState->currentItem, 0);
    EXPECT_EQ(h.dragKind, 1); // the middle of the image moves it
    EXPECT_EQ(b.host.lastCursor(), CursorMove);
    send(h, release(320, 240));
    send(h, hover(320, 240));
    EXPECT_TRUE(b.host.lastStatus().rfind(u"pan: ", 0) == 0);

    // A drag moves the picked image along: the pressed pixel follows the pointer.
    double u, v, uu, uv;
    ASSERT_EQ(access.pickImage(false, 320, 240, u, v, uu, uv), 0);
    send(h, press(320, 240));
    send(h, drag(360, 250));
    send(h, drag(400, 260));
    send(h, release(400, 260));
    EXPECT_GT(b.document.panorama->images[0]->params.yaw, 5.0);
    double u2, v2;
    ASSERT_EQ(access.pickImage(false, 400, 260, u2, v2, uu, uv), 0);
    EXPECT_NEAR(u2, u, 0.05);
    EXPECT_NEAR(v2, v, 0.05);
}

// The renderer learns of every move of an image; the window's slider steps by the Ctrl-wheel
// in the layout overview.
TEST(View3DAccess, ImageDragsInvalidateTheRendererAndTheCtrlWheelStepsTheSlider)
{
    struct CountingRenderer : PreviewRenderer
    {
        using PreviewRenderer::PreviewRenderer;
        int invalidations = 0;
        void invalidate() override { ++invalidations; }
    };
    viewtest::ensureGuiApplication(); // the renderer measures its label fonts
    View3DBench b;
    b.document.projectState.displayMode = 1;
    b.document.projectState.stage = 5;
    CountingRenderer renderer(b.document.panorama.get(), nullptr, 1.0);
    View3DAccess access(b.camera, *b.document.panorama, nullptr);
    Mouse3DHandler h(b.context, &access);
    h.setMode(EditModeAlign);
    send(h, press(320, 240));
    send(h, drag(330, 240)); // nothing bound yet
    access.renderer = &renderer;
    send(h, drag(340, 240));
    send(h, drag(350, 240));
    send(h, release(350, 240));
    EXPECT_EQ(renderer.invalidations, 2);

    std::vector<int> steps;
    b.document.projectState.displayMode = 0;
    send(h, wheelBy(240, Qt::ControlModifier)); // nothing bound yet
    access.onStepViewSlider = [&](int s) { steps.push_back(s); };
    send(h, wheelBy(240, Qt::ControlModifier));
    send(h, wheelBy(-30, Qt::ControlModifier));
    EXPECT_EQ(steps, (std::vector<int>{2, -1}));
}

TEST(View3DAccess, DraggingAnImageKeepsItsPickedPixelUnderThePointer)
{
    struct Case
    {
        double roll;
        int fromX, fromY, toX, toY;
    } cases[] = {
        {0, 320, 240, 420, 200},
        {15, 300, 260, 200, 330},
        {0, 320, 240, 320, 240}, // a drag back to where it started leaves the image in place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toX);
        View3DBench b;
        ImageEntry& e = *b.document.panorama->images[0];
        e.params.roll = c.roll;
        View3DAccess access(b.camera, *b.document.panorama, nullptr);
        double u, v, uu, uv;
        ASSERT_EQ(access.pickImage(false, c.fromX, c.fromY, u, v, uu, uv), 0);
        access.moveImageTo(false, false, 0, u, v, c.toX, c.toY);
        EXPECT_NEAR(e.params.roll, c.roll, 1e-12);
        double u2, v2;
        ASSERT_EQ(access.pickImage(false, c.toX, c.toY, u2, v2, uu, uv), 0);
        EXPECT_NEAR(u2, u, 0.05);
        EXPECT_NEAR(v2, v, 0.05);
        if (c.fromX == c.toX && c.fromY == c.toY) {
            EXPECT_NEAR(e.params.yaw, 0.0, 1e-6);
            EXPECT_NEAR(e.params.pitch, 0.0, 1e-6);
        }
    }
    // Without a 2D view bound nothing moves there, graphics are not moved here, and an index
    // outside the list changes nothing.
    View3DBench b;
    View3DAccess access(b.camera, *b.document.panorama, nullptr);
    access.moveImageTo(true, false, 0, 200, 150, 400, 240);
    access.moveImageTo(false, true, 0, 200, 150, 400, 240);
    access.moveImageTo(false, false, 5, 200, 150, 400, 240);
    EXPECT_EQ(b.document.panorama->images[0]->params.yaw, 0.0);
}

// An image straight ahead: its roll turns it about the view axis, so a roll drag keeps the
// pressed pixel under the pointer when the pointer keeps its distance from the centre.
TEST(View3DAccess, TheRollDragTurnsTheImageAboutItsCentreOnTheScreen)
{
    View3DBench b;
    b.document.panorama->projectKind = 2;
    b.document.projectState.displayMode = 1;
    b.document.projectState.stage = 5;
    View3DAccess access(b.camera, *b.document.panorama, nullptr);
    double cx = 0, cy = 0;
    ASSERT_TRUE(access.imageCentreOnScreen(false, false, 0, cx, cy));
    EXPECT_NEAR(cx, 320, 1.0);
    EXPECT_NEAR(cy, 240, 1.0);
    ASSERT_TRUE(access.imageCentreOnScreen(false, false, 1, cx, cy));
    EXPECT_GT(cx, 500); // 30 degrees to the right
    EXPECT_NEAR(cy, 240, 1.0);
    EXPECT_FALSE(access.imageCentreOnScreen(false, false, 2, cx, cy));
    EXPECT_FALSE(access.imageCentreOnScreen(false, true, 0, cx, cy)); // no graphics
    b.camera.set(180, 0, 0, 90);
    EXPECT_FALSE(access.imageCentreOnScreen(false, false, 0, cx, cy)); // behind the camera
    b.camera.set(0, 0, 0, 90);

    Mouse3DHandler h(b.context, &access);
    h.setMode(EditModeAlign);
    const double radius = std::hypot(174.0, 127.0), from = std::atan2(-127.0, -174.0); // by the top-left corner
    const int px = int(std::lround(320 + radius * std::cos(from))), py = int(std::lround(240 + radius * std::sin(from)));
    double u, v, uu, uv;
    ASSERT_EQ(access.pickImage(false, px, py, u, v, uu, uv), 0);
    send(h, press(px, py));
    ASSERT_EQ(h.dragKind, 0); // near a corner: the roll
    int x = px, y = py;
    for (double turn : {0.1, 0.3, 0.5}) {
        x = int(std::lround(320 + radius * std::cos(from + turn)));
        y = int(std::lround(240 + radius * std::sin(from + turn)));
        send(h, drag(x, y));
    }
    send(h, release(x, y));
    EXPECT_NEAR(std::abs(std::remainder(b.document.panorama->images[0]->params.roll, 360.0)), 0.5 * 180 / pi, 1.0);
    double u2, v2;
    ASSERT_EQ(access.pickImage(false, x, y, u2, v2, uu, uv), 0);
    EXPECT_NEAR(u2, u, 1.5);
    EXPECT_NEAR(v2, v, 1.5);
}

// A 100 x 80 graphic placed as an image of 40 degrees straight ahead of the camera: about 2.3
// screen pixels a picture pixel.
TEST(View3DAccess, GraphicsPlacedAsImagesArePickedMovedAndResizedInTheThreeDimensionalView)
{
    View3DBench b;
    b.document.projectState.displayMode = 1;
    auto& graphics = *b.document.panorama->graphics;
    auto entry = std::make_shared<ImageEntry>();
    entry->loadedImage = std::make_unique<PanoImage>(100, 80, PixelType::Rgba8);
    graphics.add(entry, u"logo.png", 0.5, 0.5, 0.1);
    graphics.items[0].flag = true;
    entry->params = ImageParams();
    entry->params.hfov = 40;
    View3DAccess access(b.camera, *b.document.panorama, nullptr);
    double hx, hy;
    ASSERT_EQ(access.pickGraphic(false, 320, 240, hx, hy), 0);
    EXPECT_NEAR(hx, 50, 1.0);
    EXPECT_NEAR(hy, 40, 1.0);
    EXPECT_EQ(access.pickGraphic(false, 20, 20, hx, hy), -1);
    double cx, cy;
    ASSERT_TRUE(access.imageCentreOnScreen(false, true, 0, cx, cy));
    EXPECT_NEAR(cx, 320, 1.0);

    Mouse3DHandler h(b.context, &access);
    h.setMode(EditModeGraphics);
    // The edges want the resize cursor along them.
    struct Edge
    {
        int x, y, cursor;
    } edges[] = {{434, 240, CursorSizeHorizontal}, {210, 240, CursorSizeHorizontal}, {320, 150, CursorSizeVertical},
                 {320, 330, CursorSizeVertical}};
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.x * 1000 + e.y);
        send(h, hover(e.x, e.y));
        EXPECT_EQ(b.host.lastCursor(), e.cursor);
    }
    // A drag of the right edge outwards widens the field of view by the ratio of the angles.
    send(h, press(434, 240));
    ASSERT_EQ(h.dragKind, 2);
    send(h, drag(484, 240));
    send(h, release(484, 240));
    EXPECT_NEAR(entry->params.hfov, 40 * std::atan(164.0 / 320) / std::atan(114.0 / 320), 2.0);
    // A drag from the middle moves it: the pressed pixel follows the pointer.
    double u, v;
    ASSERT_EQ(access.pickGraphic(false, 330, 245, u, v), 0);
    send(h, press(330, 245));
    ASSERT_EQ(h.dragKind, 1);
    send(h, drag(360, 260));
    send(h, drag(390, 270));
    send(h, release(390, 270));
    EXPECT_GT(entry->params.yaw, 5.0);
    ASSERT_EQ(access.pickGraphic(false, 390, 270, hx, hy), 0);
    EXPECT_NEAR(hx, u, 0.1);
    EXPECT_NEAR(hy, v, 0.1);
    // A flat graphic is moved by its position, not through a camera.
    graphics.items[0].flag = false;
    const ImageParams before = entry->params;
    access.moveImageTo(false, true, 0, 50, 40, 100, 100);
    EXPECT_EQ(entry->params.yaw, before.yaw);
}

TEST(View3DAccess, TheOverviewAnswersHitTestsHoverAndPlacing)
{
    viewtest::ensureGuiApplication(); // the overview measures its label fonts
    HandlerBench b(2, 4, 40, 30, 0);
    auto& p = dynamic_cast<PanoramaMultiRow&>(*b.document.panorama);
    b.document.projectState.stage = 4; // before the alignment: thumbnails in rows
    Camera3D camera;
    View3DAccess access(camera, p, &p.placedImages);
    EXPECT_EQ(access.imageAt(10, 10), -1); // no overview bound
    LayoutOverview overview(nullptr, 1.0);
    overview.thumbnailsPerRow = 2;
    overview.updateThumbnailScale(&p);
    access.overview = &overview;
    access.viewState = &b.view;

    for (int i = 0; i < 4; ++i) {
        const ViewRect r = access.thumbnailRect(i);
        ASSERT_GT(r.right, r.left) << i;
        EXPECT_EQ(access.imageAt((r.left + r.right) / 2, (r.top + r.bottom) / 2), i);
    }
    EXPECT_EQ(access.imageAt(-50, -50), -1);
    EXPECT_EQ(access.thumbnailRect(9).right, 0);

    // Hover changes are reported once.
    EXPECT_TRUE(access.setHovered(-1, 2));
    EXPECT_FALSE(access.setHovered(-1, 2));
    EXPECT_EQ(overview.hoveredImage, 2);

    // Placing appends once and lays the overview out again.
    EXPECT_FALSE(access.isPlaced(1));
    access.placeImage(1);
    access.placeImage(1);
    EXPECT_TRUE(access.isPlaced(1));
    ASSERT_EQ(p.placedImages.size(), 1u);
    EXPECT_EQ(p.placedImages[0], p.images[1]);
    EXPECT_FALSE(access.hasUnassigned() && access.isUnassigned(1));
    p.placedImages.clear();
}

TEST(View3DAccess, TheTwoDimensionalCropEdgesFollowTheirDrag)
{
    viewtest::ensureGuiApplication(); // the 2D view measures its label fonts
    HandlerBench b(2, 1, 40, 30, 0);
    auto& p = dynamic_cast<PanoramaMultiRow&>(*b.document.panorama);
    p.settings->multiRowCylindrical = 0;
    p.extent = {100.0, 200.0, -30.0, 30.0};
    // The whole 360 x 180 degree canvas in a viewport of its size: one degree a pixel.
    b.host.extent[0] = 360;
    b.host.extent[1] = 180;
    QImage canvas(360, 180, QImage::Format_RGB32);
    FlatView2D flat(&canvas, 1.0);
    flat.panorama = &p;
    flat.viewState = &b.view;
    Camera3D camera;
    View3DAccess access(camera, p, nullptr);
    int x0, y0, x1, y1;
    EXPECT_FALSE(access.cropEdge(0, x0, y0, x1, y1)); // no 2D view bound
    access.flatView = &flat;
    ASSERT_TRUE(access.cropEdge(0, x0, y0, x1, y1));
    EXPECT_EQ(x0, x1); // the left edge is upright
    EXPECT_NEAR(x0, 100, 1);
    const int left = x0;
    access.dragCropEdge(0, left + 20);
    ASSERT_TRUE(access.cropEdge(0, x0, y0, x1, y1));
    EXPECT_NEAR(x0, left + 20, 1);
    EXPECT_GT(p.extent.panMin, 100.0);
    ASSERT_TRUE(access.cropEdge(2, x0, y0, x1, y1));
    EXPECT_EQ(y0, y1); // the top edge is level
    EXPECT_FALSE(access.cropEdge(4, x0, y0, x1, y1));
}

// A spherical 2D canvas of one degree a pixel with two 40 x 30 images of 60 degrees.
struct FlatBench : HandlerBench
{
    // Before the 2D view, which measures its label fonts.
    bool gui = (viewtest::ensureGuiApplication(), true);
    QImage canvas{360, 180, QImage::Format_RGB32};
    FlatView2D flat{&canvas, 1.0};
    Camera3D camera;
    View3DAccess access{camera, *document.panorama, nullptr};
    FlatBench() : HandlerBench(2, 2, 40, 30, 0)
    {
        auto& p = *document.panorama;
        p.projectKind = 2;
        dynamic_cast<PanoramaMultiRow&>(p).settings->multiRowCylindrical = 0;
        document.projectState.displayMode = 2;
        document.projectState.stage = 5;
        p.images[0]->params.yaw = 100;
        p.images[1]->params.yaw = 200;
        for (ImageEntry* e : p.images) e->params.hfov = 60;
        host.extent[0] = 360;
        host.extent[1] = 180;
        flat.panorama = &dynamic_cast<PanoramaMultiRow&>(p);
        flat.viewState = &view;
        access.flatView = &flat;
        access.viewState = &view;
    }
};

TEST(View3DAccess, TheTwoDimensionalViewPicksMovesAndRollsImages)
{
    FlatBench b;
    auto& images = b.document.panorama->images;
    double cx = 0, cy = 0;
    ASSERT_TRUE(b.access.imageCentreOnScreen(true, false, 0, cx, cy));
    EXPECT_NEAR(cy, 90, 1.0); // on the equator
    double u, v, uu, uv;
    EXPECT_EQ(b.access.pickImage(true, int(cx), int(cy), u, v, uu, uv), 0);
    EXPECT_NEAR(u, 20, 1.0);
    EXPECT_NEAR(v, 15, 1.0);
    EXPECT_EQ(b.access.pickImage(true, int(cx) + 180, 20, u, v, uu, uv), -1);
    EXPECT_EQ(u, -1);
    double c1x = 0, c1y = 0;
    ASSERT_TRUE(b.access.imageCentreOnScreen(true, false, 1, c1x, c1y));
    EXPECT_NEAR(c1x - cx, 100, 1.0); // a hundred degrees further

    Mouse3DHandler h(b.context, &b.access);
    h.setMode(EditModeAlign);
    // A drag from near the middle moves the image: the pressed pixel follows the pointer.
    const int x0 = int(cx) + 4, y0 = int(cy) + 3;
    ASSERT_EQ(b.access.pickImage(true, x0, y0, u, v, uu, uv), 0);
    send(h, press(x0, y0));
    EXPECT_EQ(b.document.editState->currentItem, 0);
    ASSERT_EQ(h.dragKind, 1);
    send(h, drag(x0 + 10, y0 + 5));
    send(h, drag(x0 + 25, y0 + 12));
    send(h, release(x0 + 25, y0 + 12));
    EXPECT_NEAR(images[0]->params.yaw, 125, 1.5);
    double u2, v2;
    ASSERT_EQ(b.access.pickImage(true, x0 + 25, y0 + 12, u2, v2, uu, uv), 0);
    EXPECT_NEAR(u2, u, 0.3);
    EXPECT_NEAR(v2, v, 0.3);

    // A drag from near a corner turns the image about its centre by the dragged angle.
    ASSERT_TRUE(b.access.imageCentreOnScreen(true, false, 0, cx, cy));
    const double roll = images[0]->params.roll;
    const int ax = int(cx) - 26, ay = int(cy) - 19;
    ASSERT_EQ(b.access.pickImage(true, ax, ay, u, v, uu, uv), 0);
    send(h, press(ax, ay));
    ASSERT_EQ(h.dragKind, 0);
    const double r = std::hypot(ax - cx, ay - cy), from = std::atan2(ay - cy, ax - cx);
    const int bx = int(std::lround(cx + r * std::cos(from + 0.4))), by = int(std::lround(cy + r * std::sin(from + 0.4)));
    send(h, drag(bx, by));
    send(h, release(bx, by));
    EXPECT_NEAR(std::abs(std::remainder(images[0]->params.roll - roll, 360.0)), 0.4 * 180 / pi, 2.0);
    ASSERT_EQ(b.access.pickImage(true, bx, by, u2, v2, uu, uv), 0);
    EXPECT_NEAR(u2, u, 1.5);
    EXPECT_NEAR(v2, v, 1.5);
}

// A flat graphic in the middle of the whole 2D canvas: picked there, dragged by its position.
TEST(View3DAccess, FlatGraphicsArePickedAndDraggedInTheTwoDimensionalView)
{
    FlatBench b;
    auto& graphics = *b.document.panorama->graphics;
    auto entry = std::make_shared<ImageEntry>();
    entry->loadedImage = std::make_unique<PanoImage>(100, 80, PixelType::Rgba8);
    graphics.add(entry, u"logo.png", 0.5, 0.5, 0.1);
    graphics.items[0].angle = 0;
    double u, v;
    ASSERT_TRUE(b.access.panoramaCoordsAt(true, 180, 90, u, v));
    EXPECT_NEAR(u, 0.5, 0.01);
    EXPECT_NEAR(v, 0.5, 0.01);
    ASSERT_TRUE(b.access.panoramaCoordsAt(true, 90, 90, u, v));
    EXPECT_NEAR(u, 0.25, 0.01);
    double hx, hy;
    ASSERT_EQ(b.access.pickGraphic(true, 180, 90, hx, hy), 0);
    EXPECT_NEAR(hx, 50, 2.0);
    EXPECT_NEAR(hy, 40, 2.0);
    EXPECT_EQ(b.access.pickGraphic(true, 20, 20, hx, hy), -1);

    Mouse3DHandler h(b.context, &b.access);
    h.setMode(EditModeGraphics);
    send(h, press(181, 91));
    ASSERT_EQ(h.dragKind, 1);
    send(h, drag(199, 91));
    send(h, drag(217, 91));
    send(h, release(217, 91));
    EXPECT_NEAR(graphics.items[0].x, 0.6, 0.01);
    EXPECT_NEAR(graphics.items[0].y, 0.5, 0.01);
    ASSERT_EQ(b.access.pickGraphic(true, 216, 90, hx, hy), 0);
}

// The horizon tool in the 2D view: the canvas maps one degree a pixel, a horizontal drag turns
// every image about the vertical axis by the dragged angle and leaves their tilt alone.
TEST(View3DAccess, TheHorizonDragInTheTwoDimensionalViewTurnsEveryImage)
{
    viewtest::ensureGuiApplication();
    HandlerBench b(2, 2, 40, 30, 0);
    auto& p = dynamic_cast<PanoramaMultiRow&>(*b.document.panorama);
    p.projectKind = 2;
    p.settings->multiRowCylindrical = 0;
    b.document.projectState.displayMode = 2;
    p.images[0]->params.yaw = 10;
    p.images[1]->params.yaw = 50;
    b.host.extent[0] = 360;
    b.host.extent[1] = 180;
    QImage canvas(360, 180, QImage::Format_RGB32);
    FlatView2D flat(&canvas, 1.0);
    flat.panorama = &p;
    flat.viewState = &b.view;
    Camera3D camera;
    View3DAccess access(camera, p, nullptr);
    double lon = 0, lat = 0;
    EXPECT_FALSE(access.directionAt(true, 100, 90, lon, lat)); // no 2D view bound
    access.flatView = &flat;
    access.viewState = &b.view;
    ASSERT_TRUE(access.directionAt(true, 100, 40, lon, lat));
    EXPECT_NEAR(lon * 180 / pi, 100, 1);
    EXPECT_NEAR(-lat * 180 / pi, 50, 1); // rows count latitude downwards
    double panMax = 0, tiltMin = 0, tiltMax = 0;
    access.fullExtent(panMax, tiltMin, tiltMax);
    EXPECT_EQ(tiltMin, -90.0);
    EXPECT_EQ(tiltMax, 90.0);
    p.settings->multiRowCylindrical = 1;
    access.fullExtent(panMax, tiltMin, tiltMax);
    EXPECT_EQ(panMax, 360.0);
    EXPECT_EQ(tiltMin, -70.0);
    EXPECT_EQ(tiltMax, 70.0);
    p.settings->multiRowCylindrical = 0;

    Mouse3DHandler h(b.context, &access);
    h.setMode(EditModeHorizon);
    send(h, hover(100, 90));
    EXPECT_EQ(b.host.lastCursor(), CursorPointingHand); // inside the full extent
    send(h, press(100, 90));
    send(h, drag(115, 90));
    send(h, drag(130, 90));
    send(h, release(130, 90));
    const double turned = p.images[0]->params.yaw - 10;
    EXPECT_NEAR(std::abs(turned), 30, 1.5);
    EXPECT_NEAR(p.images[1]->params.yaw - 50, turned, 0.01);
    // The pointer ran half a degree off the equator (pixel centres): the tilt moves by less.
    for (ImageEntry* e : p.images) {
        EXPECT_NEAR(e->params.pitch, 0, 0.5);
        EXPECT_NEAR(std::remainder(e->params.roll, 360.0), 0, 0.5);
    }
}

} // namespace
} // namespace norv
