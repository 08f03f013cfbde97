#include "engine/view/View3DAccess.h"

#include "engine/geometry/Camera3D.h"
#include "tests/engine/view/HandlerFixture.h"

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
    EXPECT_EQ(access.pickImage(true, 320, 240, u, v, uu, uv), -1); // the 2D view is not answered here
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
    // The 2D view and graphics are not moved here; an index outside the list changes nothing.
    View3DBench b;
    View3DAccess access(b.camera, *b.document.panorama, nullptr);
    access.moveImageTo(true, false, 0, 200, 150, 400, 240);
    access.moveImageTo(false, true, 0, 200, 150, 400, 240);
    access.moveImageTo(false, false, 5, 200, 150, 400, 240);
    EXPECT_EQ(b.document.panorama->images[0]->params.yaw, 0.0);
}

} // namespace
} // namespace norv
