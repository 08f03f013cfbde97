/*
 * Feeds synthetic mouse, wheel and resize events to the canvas widgets and checks what reaches the
 * other side. For the document canvas a recording handler stands in for the window's own: its
 * counters show which events got through, and its dirty rectangle decides whether a paint follows.
 * For the dialog canvas a small host counts the render and scroll bar calls. Mouse and wheel
 * events go in with sendEvent, which returns after delivery, so the counters can be read at once.
 */
#include "DocumentFixture.h"

#include "engine/view/BaseMouseHandler.h"
#include "engine/view/PRenderHost.h"
#include "ui/document/ScrollCanvasWidget.h"

#include <QPainter>

namespace doctest {
namespace {

using Canvas = DocumentFixture;

// Counts what the canvas hands over and asks for a repaint of `dirty`.
class RecordingHandler : public norv::BaseMouseHandler
{
public:
    RecordingHandler() : BaseMouseHandler(norv::MouseHandlerContext{}) {}
    // push_back returns nothing, so the comma operator lets one return statement record the event
    // and then pass on the result of ask, which fills d before the canvas reads it.
    int mousePress(int, int, norv::DirtyRect& d, int, int button) override { return presses.push_back(button), ask(d); }
    int mouseMove(int, int, norv::DirtyRect& d, int) override { return ++moves, ask(d); }
    int mouseRelease(int, int, norv::DirtyRect& d, int, int) override { return ++releases, ask(d); }
    int wheel(int, int, norv::DirtyRect& d, int, int delta) override { return wheels.push_back(delta), ask(d); }
    int ask(norv::DirtyRect& d)
    {
        d = dirty;
        return 0;
    }
    std::vector<int> presses, wheels;
    int moves = 0, releases = 0;
    norv::DirtyRect dirty;
};

TEST(PaintCanvas, AZeroSizedViewportGetsATenByTenBuffer)
{
    PaintCanvas canvas;
    canvas.resize(0, 0);
    canvas.ensureImageSize();
    EXPECT_EQ(canvas.backBuffer.size(), QSize(10, 10));
    // The sides are raised one by one: a width of 33 stays, while the height of 0 becomes 10.
    canvas.resize(33, 0);
    canvas.ensureImageSize();
    EXPECT_EQ(canvas.backBuffer.size(), QSize(33, 10));
    EXPECT_EQ(canvas.backBuffer.format(), QImage::Format_RGB32);
}

TEST_F(Canvas, EventsReachTheHandlerByTheirRulesAndRepaintWhatItReports)
{
    open(0);
    auto* handler = new RecordingHandler;
    window->mouseHandler.reset(handler);
    QWidget* viewport = window->canvas->viewport();
    struct PaintCount : QObject
    {
        // The comma makes the filter return false, so a paint is counted and still reaches the
        // viewport.
        bool eventFilter(QObject*, QEvent* e) override { return count += e->type() == QEvent::Paint, false; }
        int count = 0;
    } paints;
    viewport->installEventFilter(&paints);
    auto send = [&](QEvent::Type type, Qt::MouseButton button) {
        QMouseEvent event(type, QPointF(5, 5), QPointF(5, 5), button, button, Qt::ShiftModifier);
        QApplication::sendEvent(viewport, &event);
    };

    send(QEvent::MouseButtonPress, Qt::RightButton);
    EXPECT_EQ(handler->presses, std::vector<int>{2});
    EXPECT_EQ(paints.count, 0); // a trivial dirty rectangle repaints nothing
    handler->dirty = {0, 0, 20, 20};
    send(QEvent::MouseMove, Qt::NoButton);
    EXPECT_EQ(paints.count, 1);

    // Without a panorama only releases get through.
    auto panorama = std::move(window->document->panorama);
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseMove, Qt::NoButton);
    send(QEvent::MouseButtonRelease, Qt::LeftButton);
    // The press and the move sent with the panorama in place left one entry each, so a count still
    // at 1 means the later ones were held back; the release count goes from 0 to 1.
    EXPECT_EQ(handler->presses.size(), 1u);
    EXPECT_EQ(handler->moves, 1);
    EXPECT_EQ(handler->releases, 1);
    window->document->panorama = std::move(panorama);

    QWheelEvent pixelsOnly(QPointF(5, 5), QPointF(5, 5), QPoint(0, 12), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &pixelsOnly);
    EXPECT_TRUE(handler->wheels.empty());
    QWheelEvent notch(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &notch);
    EXPECT_EQ(handler->wheels, std::vector<int>{-120});
    viewport->removeEventFilter(&paints);
}

// A dialog canvas paints through its host and tells it about resizes; without one it shows its
// buffer as it is.
TEST(ScrollCanvasWidget, PaintsThroughItsHost)
{
    struct Host : norv::PRenderHost
    {
        void render(QImage* target, QRect* exposed) override
        {
            // The temporary painter ends with the statement, which frees the image for the canvas
            // to draw from.
            QPainter(target).fillRect(*exposed, Qt::red);
            ++renders;
        }
        void updateScrollBars() override { ++fits; }
        int renders = 0, fits = 0;
    } host;
    ScrollCanvasWidget canvas;
    canvas.resize(120, 80);
    canvas.show();
    QApplication::processEvents();
    canvas.viewport()->repaint();
    EXPECT_EQ(host.renders, 0);
    canvas.host = &host;
    // The size must differ from 120 x 80, or no resize event would reach the canvas.
    canvas.resize(140, 90);
    QApplication::processEvents();
    EXPECT_GE(host.fits, 1);
    canvas.viewport()->repaint();
    EXPECT_GE(host.renders, 1);
    EXPECT_EQ(canvas.canvas()->backBuffer.pixel(5, 5), QColor(Qt::red).rgb());
}

} // namespace
} // namespace doctest
