#include "engine/view/EditorPointer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norv {
namespace {

// One editor view over a 400 x 300 image in a 200 x 100 viewport; label boxes 20 x 10 to the
// lower right of each marker.
struct FakeEditorView : EditorPointerView
{
    struct Point
    {
        double x, y;
        bool selected = false;
    };
    std::vector<Point> points;
    int scroll[2] = {0, 0};
    int maximum[2] = {200, 200};
    int pointer[2] = {0, 0};
    std::vector<int> shapes;
    struct Notice
    {
        int code;
        std::vector<double> values;
    };
    std::vector<Notice> notices;
    int repaints = 0, scrollFits = 0;
    int nextMaximum[2] = {-1, -1};

    bool hasPair() const override { return true; }
    bool hasImage() const override { return true; }
    int imageWidth() const override { return 400; }
    int imageHeight() const override { return 300; }
    int pointCount() const override { return int(points.size()); }
    bool pointSelected(int i) const override { return points[size_t(i)].selected; }
    bool pointImagePos(int i, double out[2]) const override
    {
        if (i < 0 || i >= int(points.size())) return false;
        out[0] = points[size_t(i)].x, out[1] = points[size_t(i)].y;
        return true;
    }
    void labelBox(int x, int y, int, int out[4]) const override
    {
        out[0] = x + 6, out[1] = y + 6, out[2] = x + 26, out[3] = y + 16;
    }
    int scrollValue(bool h) const override { return scroll[h ? 0 : 1]; }
    void setScrollValue(bool h, int value) override { scroll[h ? 0 : 1] = value; }
    int scrollMaximum(bool h) const override { return maximum[h ? 0 : 1]; }
    int viewportWidth() const override { return 200; }
    int viewportHeight() const override { return 100; }
    int areaWidth() const override { return 200; }
    int areaHeight() const override { return 100; }
    void pointerPosition(int& x, int& y) const override { x = pointer[0], y = pointer[1]; }
    void warpPointer(int x, int y) override { pointer[0] = x, pointer[1] = y; }
    void setCursorShape(int s) override { shapes.push_back(s); }
    void updateScrollBars() override
    {
        ++scrollFits;
        for (int a = 0; a < 2; ++a)
            if (nextMaximum[a] >= 0) maximum[a] = nextMaximum[a];
    }
    void repaint() override { ++repaints; }
    void notify(int code, const double* values, int count) override
    {
        notices.push_back({code, std::vector<double>(values, values + count)});
        if (code == 1) { // the dialog stores the position it was given
            points[size_t(values[0])].x = values[2];
            points[size_t(values[0])].y = values[3];
        }
    }
    int imageIndex() const override { return 3; }
    bool rightSide() const override { return false; }
};

TEST(EditorPointer, HitsPreferSelectedThenHigherIndices)
{
    FakeEditorView v;
    v.points = {{50, 50}, {52, 50}, {51, 51, true}, {150, 80}};
    EditorPointer p(v);
    EXPECT_EQ(p.hitPoint(51, 50), 2);
    v.points[2].selected = false;
    EXPECT_EQ(p.hitPoint(51, 50), 2); // equals: the higher index
    EXPECT_EQ(p.hitPoint(165, 92), 3); // on its label box, not on the cross
    EXPECT_EQ(p.hitPoint(100, 20), -1);
}

TEST(EditorPointer, DragMovesAfterTheFirstMotionAtFullOrQuarterSpeed)
{
    FakeEditorView v;
    v.points = {{100, 50}};
    EditorPointer p(v);
    DirtyRect d{5, 5, 5, 5};
    p.mousePress(100, 50, d, ButtonRight);
    EXPECT_EQ(d.left, 5); // other buttons do nothing
    EXPECT_TRUE(v.notices.empty());
    p.mousePress(101, 51, d, ButtonLeft);
    EXPECT_EQ(p.dragIndex, 0);
    EXPECT_EQ(v.shapes.back(), 10);
    EXPECT_EQ(v.pointer[0], 100); // warped onto the point
    ASSERT_EQ(v.notices.size(), 1u);
    EXPECT_EQ(v.notices[0].code, 0);
    EXPECT_EQ(v.notices[0].values, (std::vector<double>{0, 1, 2}));
    // The first move arms the drag only, however far.
    p.mouseMove(180, 90, d, ModLeftHeld);
    EXPECT_EQ(v.points[0].x, 100);
    EXPECT_EQ(d.left, -1);
    // The next one moves it by the way from the grab.
    v.pointer[0] = 150, v.pointer[1] = 70;
    p.mouseMove(150, 70, d, ModLeftHeld);
    EXPECT_EQ(v.points[0].x, 150);
    EXPECT_EQ(v.points[0].y, 70);
    v.pointer[0] = 110, v.pointer[1] = 50;
    p.mouseMove(110, 50, d, ModLeftHeld | ModShift); // 40 left and 20 up at a quarter
    EXPECT_EQ(v.points[0].x, 140);
    EXPECT_EQ(v.points[0].y, 65);
    // The border stops it; the pointer near the edge is brought back inside.
    v.pointer[0] = 195, v.pointer[1] = 50;
    p.mouseMove(1000, 50, d, ModLeftHeld);
    EXPECT_EQ(v.points[0].x, 399);
    EXPECT_EQ(v.pointer[0], 160);
    EXPECT_EQ(p.lastMouse[0], 160);
    p.mouseRelease();
    EXPECT_EQ(p.dragIndex, -1);
    EXPECT_EQ(v.shapes.back(), 13);
    EXPECT_EQ(v.notices.back().code, 1);
    EXPECT_EQ(v.notices.back().values[4], 1.0); // the left view's side
}

TEST(EditorPointer, PendingPointsAndAreas)
{
    FakeEditorView v;
    EditorPointer p(v);
    DirtyRect d;
    p.mousePress(30, 40, d, ButtonLeft);
    EXPECT_EQ(v.notices.back().code, 4);
    EXPECT_EQ(p.pendingPoint[0], 30);
    EXPECT_EQ(d.right, 200);
    p.mouseRelease();
    EXPECT_EQ(v.notices.back().code, 3);
    // Areas: 20 x 10 image pixels are dropped without a callback, 20 x 20 are kept.
    p.mode = 1;
    p.mousePress(10, 10, d, ButtonLeft);
    p.mouseMove(30, 20, d, ModLeftHeld);
    EXPECT_EQ(v.notices.back().code, 8);
    EXPECT_EQ(v.notices.back().values, (std::vector<double>{3, 1, 10, 10, 30, 20})); // side 1: the left view
    const size_t before = v.notices.size();
    p.mouseRelease();
    EXPECT_EQ(v.notices.size(), before);
    EXPECT_EQ(p.area[0], -1);
    EXPECT_EQ(v.repaints, 1);
    p.mousePress(10, 10, d, ButtonLeft);
    p.mouseMove(30, 30, d, ModLeftHeld);
    p.mouseRelease();
    EXPECT_EQ(v.notices.back().code, 6);
}

TEST(EditorPointer, ZoomKeepsThePointUnderThePointerOrTheRelativePosition)
{
    FakeEditorView v;
    EditorPointer p(v);
    v.scroll[0] = 50, v.scroll[1] = 20;
    v.pointer[0] = 100, v.pointer[1] = 40;
    p.mouseOver = true;
    p.setZoom(0.5); // image point (150, 60) stays under (100, 40)
    EXPECT_EQ(v.scroll[0], 200);
    EXPECT_EQ(v.scroll[1], 80);
    // From the buttons: the relative position stays, or the view centres when it just became
    // scrollable.
    FakeEditorView w;
    EditorPointer q(w);
    w.scroll[0] = 50, w.maximum[0] = 200, w.maximum[1] = 0;
    w.nextMaximum[0] = 400, w.nextMaximum[1] = 100;
    q.setZoom(0.5);
    EXPECT_EQ(w.scroll[0], 100);
    EXPECT_EQ(w.scroll[1], 50);
    q.setZoom(0.5);
    EXPECT_EQ(w.scrollFits, 1); // no change of zoom: nothing else happens
}

TEST(EditorPointer, SelectionIsCentredOnlyAlongAxesThatScroll)
{
    FakeEditorView v;
    v.points = {{10, 10}, {300, 250, true}};
    EditorPointer p(v);
    p.ensureSelectionVisible();
    EXPECT_EQ(v.scroll[0], 200);
    EXPECT_EQ(v.scroll[1], 200);
    p.zoom = 4; // the whole image fits: nothing moves
    v.scroll[0] = v.scroll[1] = 7;
    p.ensureSelectionVisible();
    EXPECT_EQ(v.scroll[0], 7);
    EXPECT_EQ(v.scroll[1], 7);
}

} // namespace
} // namespace norv
