/*
 * Plays mouse presses, moves and releases into a curve editor that is never shown, and compares
 * the points, the selection and the signal count with a table of cases. Positions are given in
 * curve units and turned into pixels just before sending. The editor works on a TCurve that the
 * test owns, so results are read straight from it. The remaining tests check the curve's table and
 * the painted pixels of the editor and the gradient bar.
 */
#include "ui/widgets/TCurveEdit.h"
#include "ui/widgets/TGradientBar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The editor is 258 x 258, so one curve unit is 256 pixels.
constexpr int side = 258;

// Curve y grows upwards and pixel y downwards: (0, 0) is pixel (1, 257) and (1, 1) is (257, 1).
// Adding 0.5 before the cut rounds to the nearest pixel. A y of 1.3 gives -75, outside the widget.
QPoint pixelOf(double x, double y)
{
    return {int(256 * x + 1 + 0.5), int(257 - 256 * y + 0.5)};
}

// Qt gives a move no button of its own and lists the held ones in buttons, so a drag and a hover
// differ only in that argument.
void send(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

struct Step
{
    char action; // 'p' press, 'd' drag with the button held, 'h' hover without a button, 'r' release
    double x, y;
};

struct CurveCase
{
    std::string name;
    norv::ToneCurve start;
    std::vector<Step> steps;
    norv::ToneCurve expected;
    int selected;
    int changes; // changed() signals
};

// n must be at least 2, since n - 1 divides.
norv::ToneCurve ramp(int n)
{
    norv::ToneCurve points;
    for (int i = 0; i < n; ++i)
        points.push_back({float(i) / float(n - 1), 0.5f});
    return points;
}

} // namespace

TEST(TCurveEdit, PointRulesForClicksAndDrags)
{
    // Until a release, each press and each drag step gives one signal, even the press refused
    // because there are already twenty points. A point dragged from 0.3 to 0.7 passes its
    // neighbour at 0.6 and is removed, yet moving back to 0.4 puts it in again at index 1. With
    // just two points, passing swaps them instead, so index 0 becomes 1.
    const std::vector<CurveCase> cases = {
        {"press on empty space adds a selected point that the drag moves",
         {{0, 0}, {1, 1}},
         {{'p', 0.5, 0.25}, {'d', 0.6, 0.3}},
         {{0, 0}, {0.6f, 0.3f}, {1, 1}},
         1,
         2},
        {"dragging past a neighbour removes the point",
         {{0, 0}, {0.3f, 0.3f}, {0.6f, 0.6f}, {1, 1}},
         {{'p', 0.3, 0.3}, {'d', 0.7, 0.5}},
         {{0, 0}, {0.6f, 0.6f}, {1, 1}},
         -1,
         2},
        {"dragging back between the neighbours restores it at its old index",
         {{0, 0}, {0.3f, 0.3f}, {0.6f, 0.6f}, {1, 1}},
         {{'p', 0.3, 0.3}, {'d', 0.7, 0.5}, {'d', 0.4, 0.5}, {'d', 0.45, 0.55}},
         {{0, 0}, {0.45f, 0.55f}, {0.6f, 0.6f}, {1, 1}},
         1,
         4},
        {"two points swap and the drag keeps the same point",
         {{0.2f, 0.2f}, {0.8f, 0.8f}},
         {{'p', 0.2, 0.2}, {'d', 0.9, 0.5}, {'d', 0.95, 0.4}},
         {{0.8f, 0.8f}, {0.95f, 0.4f}},
         1,
         3},
        {"a point dragged outside stays on the border",
         {{0, 0}, {0.5f, 0.5f}, {1, 1}},
         {{'p', 0.5, 0.5}, {'d', 0.5, 1.3}},
         {{0, 0}, {0.5f, 1}, {1, 1}},
         1,
         2},
        {"no twenty-first point",
         ramp(20),
         {{'p', 0.5 / 19, 0.9}},
         ramp(20),
         -1,
         1},
        {"moving without the button only changes the cursor",
         {{0, 0}, {1, 1}},
         {{'h', 0.5, 0.5}},
         {{0, 0}, {1, 1}},
         -1,
         0},
        {"release ends the drag",
         {{0, 0}, {1, 1}},
         {{'p', 0.5, 0.5}, {'r', 0.5, 0.5}, {'d', 0.7, 0.2}},
         {{0, 0}, {0.5f, 0.5f}, {1, 1}},
         -1,
         2},
    };
    for (const CurveCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCurveEdit editor;
        editor.resize(side, side);
        TCurve curve;
        curve.points = c.start;
        editor.curve = &curve;
        editor.setCurveKind(1);
        // Made after setCurveKind, so a signal from the setup would not be counted.
        QSignalSpy changes(&editor, &TCurveEdit::changed);
        for (const Step& s : c.steps) {
            const QPoint at = pixelOf(s.x, s.y);
            switch (s.action) {
            case 'p': send(editor, QEvent::MouseButtonPress, at, Qt::LeftButton); break;
            case 'd': send(editor, QEvent::MouseMove, at, Qt::LeftButton); break;
            case 'h': send(editor, QEvent::MouseMove, at, Qt::NoButton); break;
            case 'r': send(editor, QEvent::MouseButtonRelease, at, Qt::NoButton); break;
            }
        }
        // A wrong size must stop the test here, since the loop indexes both lists up to the
        // expected size.
        ASSERT_EQ(curve.points.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            // 1/128 is two pixels, which leaves room for rounding: 0.3 lands on pixel 78, and that
            // stands for 77 / 256 = 0.3008.
            EXPECT_NEAR(curve.points[i].x, c.expected[i].x, 1.0 / 128) << "point " << i;
            EXPECT_NEAR(curve.points[i].y, c.expected[i].y, 1.0 / 128) << "point " << i;
        }
        EXPECT_EQ(editor.selectedPointIndex(), c.selected);
        EXPECT_EQ(changes.count(), c.changes);
    }
}

TEST(TCurveEdit, TableFollowsThePointsAndTheSelectedPointIsMarked)
{
    TCurveEdit editor;
    editor.resize(side, side);
    TCurve curve;
    curve.points = {{0, 0}, {1, 1}};
    editor.curve = &curve;
    editor.setCurveKind(2);
    EXPECT_NEAR(curve.table[128], 128 / 255.0, 1e-4);
    send(editor, QEvent::MouseButtonPress, pixelOf(0.5, 0.8), Qt::LeftButton);
    // Straight segments through (0.5, 0.8): the middle of the table follows the new point.
    EXPECT_NEAR(curve.table[127], 0.8, 0.01);
    // On the segment from (0, 0) to (0.5, 0.8), entry 64 is near 64 / 255 * 1.6 = 0.40. The old
    // diagonal would give 0.25.
    EXPECT_GT(curve.table[64], 0.35);

    const QImage shot = editor.grab().toImage();
    const QPoint mark = pixelOf(curve.points[1].x, curve.points[1].y);
    EXPECT_EQ(QColor(shot.pixel(mark)).rgb(), QColor(0xEA9715).rgb());
    EXPECT_EQ(QColor(shot.pixel(3, 3)).rgb(), QColor(0xDDDDDD).rgb());
}

TEST(TGradientBar, RampsRunBlackToWhiteLeftToRightAndWhiteAtTheTop)
{
    TGradientBar vertical;
    vertical.vertical = 1;
    vertical.resize(10, 10);
    vertical.grab();
    const QImage v = vertical.picture();
    // Eight lines between the borders: white first, black last.
    EXPECT_EQ(QColor(v.pixel(5, 1)).rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(QColor(v.pixel(5, 8)).rgb(), QColor(Qt::black).rgb());
    EXPECT_GT(qGray(v.pixel(5, 4)), qGray(v.pixel(5, 5)));

    TGradientBar horizontal;
    horizontal.resize(258, 10);
    horizontal.grab();
    const QImage h = horizontal.picture();
    EXPECT_EQ(QColor(h.pixel(1, 5)).rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(QColor(h.pixel(256, 5)).rgb(), QColor(Qt::white).rgb());
    // 256 columns lie between the borders, one for each grey level, so column x holds x - 1: 1 is
    // 0, 129 is 128 and 256 is 255.
    EXPECT_EQ(qGray(h.pixel(129, 5)), 128);
}
