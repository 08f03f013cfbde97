/*
 * Exercises the overview thumbnail by drawing it into its own image and reading back the pixels
 * and the rectangle's coordinates. The fixture shows a 480 x 64 thumbnail and wires the document's
 * events to it, so a scroll or zoom of the window ends in a moved rectangle or a fresh rendering.
 * Input goes the other way: mouse events sent to the thumbnail scroll the window or open the
 * popup. Tests open a project and drop images before they render, since the picture's width stays
 * 0 without them.
 */
#include "DocumentFixture.h"

#include "ui/document/PanoPreviewThumb.h"
#include "ui/document/PopupOverviewDialog.h"

#include <QMouseEvent>

namespace doctest {
namespace {

class Overview : public DocumentFixture
{
protected:
    Overview() : thumb(nullptr, true)
    {
        thumb.resize(480, 64);
        thumb.show();
        // The main window's handling of the overview events.
        events.onEvent = [this](int type) {
            // An update moves the outline alone, which needs one already drawn; until then the
            // whole thumbnail is rendered. A redraw renders in either case, because the picture
            // itself may have changed.
            if (type == OverviewEvents::update) {
                if (thumb.rectDrawn)
                    thumb.updateViewRect();
                else
                    thumb.renderThumbnail();
            } else if (type == OverviewEvents::redraw) {
                thumb.renderThumbnail();
            }
        };
    }

    // Pixels of the view-rectangle colour outside the drawn rectangle's outline.
    int strayRectPixels() const
    {
        int stray = 0;
        for (int y = 0; y < thumb.image.height(); ++y)
            for (int x = 0; x < thumb.image.width(); ++x) {
                // The mask drops the alpha byte that QImage::pixel returns, so only red, green and
                // blue are compared.
                if ((thumb.image.pixel(x, y) & 0xFFFFFF) != PanoPreviewThumb::rectColour) continue;
                const bool onOutline = (x == thumb.rectLeft || x == thumb.rectRight || y == thumb.rectTop ||
                                        y == thumb.rectBottom) &&
                                       x >= thumb.rectLeft && x <= thumb.rectRight && y >= thumb.rectTop &&
                                       y <= thumb.rectBottom;
                // The bool adds 0 or 1. An image without any outline also counts 0, so callers
                // assert rectDrawn first.
                stray += !onOutline;
            }
        return stray;
    }

    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        // sendEvent delivers at once, so the effects can be checked as soon as this returns. The
        // press lists the button as held, the release lists none.
        QMouseEvent event(QEvent::MouseButtonPress, at, thumb.mapToGlobal(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(&thumb, &event);
        QMouseEvent release(QEvent::MouseButtonRelease, at, thumb.mapToGlobal(at), button, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&thumb, &release);
    }

    PanoPreviewThumb thumb;
};

TEST_F(Overview, EmptyWithoutImagesOrOnTheInputTabOfAMultiRowProject)
{
    thumb.renderThumbnail();
    EXPECT_EQ(thumb.thumbWidth, 0);
    open(2);
    dropRig();
    thumb.renderThumbnail();
    EXPECT_EQ(thumb.thumbWidth, 0); // stage below 2
    EXPECT_FALSE(thumb.rectDrawn);
}

TEST_F(Overview, ThePressedPlaceBecomesTheViewsCentreAndTheRectangleFollows)
{
    open(0);
    dropRig(3);
    window->setZoom(-1); // magnified: the view shows part of the strip
    thumb.renderThumbnail();
    ASSERT_GT(thumb.thumbWidth, 0);
    ASSERT_TRUE(thumb.rectDrawn);
    // The picture is centred with integer division: a width of 301 gives (480 - 301) / 2 = 89.
    EXPECT_EQ(thumb.thumbLeft, (480 - thumb.thumbWidth) / 2);
    EXPECT_EQ(strayRectPixels(), 0);
    const int left = thumb.rectLeft;

    // Press three quarters along the picture: the view's centre goes there.
    const int px = thumb.thumbLeft + thumb.thumbWidth * 3 / 4, py = thumb.thumbTop + thumb.thumbHeight / 2;
    press(QPoint(px, py));
    const int X = window->scrollBarOperation(true, 3, 0);
    const int vw = window->canvas->viewport()->width();
    // Scales the pressed offset up to the full width X and steps back half a viewport to get the
    // left edge. With X 4000, a picture 200 wide, an offset of 150 and a viewport of 800: 3000 -
    // 400 = 2600.
    const int wanted = int(double(X) / thumb.thumbWidth * (px - thumb.thumbLeft) - vw / 2);
    const int maximum = window->canvas->horizontalScrollBar()->maximum();
    // A scroll bar stops at its maximum, so a place near the right end cannot be centred.
    EXPECT_EQ(window->scrollBarOperation(true, 1, 0), std::min(wanted, maximum));
    EXPECT_GT(thumb.rectLeft, left);
    EXPECT_EQ(strayRectPixels(), 0); // the old outline was put back
    EXPECT_LE(thumb.rectRight, thumb.thumbRight - 1);
    EXPECT_GT(events.updates, 0);
}

// A wider overview whose picture keeps its size (the strip's height limits it) gets a new buffer:
// beside the picture it shows the window's colour, not what the memory held before.
TEST_F(Overview, AWiderOverviewIsDrawnWholeBesideAPictureOfTheSameSize)
{
    open(0);
    dropRig(3);
    thumb.resize(480, 64);
    thumb.renderThumbnail();
    const int pictureWidth = thumb.thumbWidth;
    ASSERT_GT(pictureWidth, 0);
    ASSERT_LT(pictureWidth, 480 - 40) << "the strip's height must limit its picture";
    thumb.resize(560, 64);
    thumb.repaint();
    ASSERT_EQ(thumb.image.width(), 560);
    EXPECT_EQ(thumb.thumbWidth, pictureWidth);
    const QRgb window = QApplication::palette().window().color().rgb();
    int stray = 0;
    // Samples the outermost columns and those 4 pixels beside the picture. A centred picture under
    // 440 wide leaves more than 60 pixels each side of 560, so all four lie off it.
    for (int y = 0; y < thumb.image.height(); ++y)
        for (int x : {0, thumb.thumbLeft - 4, thumb.thumbRight + 4, thumb.image.width() - 1})
            stray += thumb.image.pixel(x, y) != window;
    EXPECT_EQ(stray, 0);
}

TEST_F(Overview, TheRectangleOfThe2DViewFollowsItsScrolling)
{
    placedMultiRow();
    window->DisplayModeTab->setCurrentWidget(window->View2DTab);
    QApplication::processEvents();
    thumb.renderThumbnail();
    // Cross-multiplied to compare the ratio exactly in integers: 120 x 60 gives 48000 on both
    // sides.
    ASSERT_EQ(thumb.thumbWidth * 400, thumb.thumbHeight * 800); // the whole sphere, 2:1
    ASSERT_TRUE(thumb.rectDrawn);
    const int left = thumb.rectLeft;
    // Operation 1 reads the horizontal position and operation 0 sets it, here 300 further right.
    window->scrollBarOperation(true, 0, window->scrollBarOperation(true, 1, 0) + 300);
    window->canvas->viewport()->repaint(); // the paint reports the new scroll values
    EXPECT_GT(thumb.rectLeft, left);
    EXPECT_EQ(strayRectPixels(), 0);
}

TEST_F(Overview, ThePopupKeepsThePanoramasAspectWithinEightyPercentOfTheMainWindow)
{
    open(0);
    dropRig(3);
    QWidget mainWindowStandIn;
    mainWindowStandIn.resize(1200, 700);
    PopupOverviewDialog popup(&mainWindowStandIn);
    // The right click finds the popup through this global, so it must be set before the press.
    overviewPopup = &popup;
    press(QPoint(thumb.thumbLeft + 1, thumb.thumbTop + 1), Qt::RightButton);
    ASSERT_TRUE(popup.isVisible());
    int size[2];
    window->panorama()->canvasSize(size);
    // 960 is 80 percent of 1200. The height bound of 480 is tighter than 80 percent of 700, which
    // would be 560.
    EXPECT_LE(popup.width(), 960);
    EXPECT_LE(popup.height(), 480);
    EXPECT_NEAR(double(popup.width()) / popup.height(), double(size[0]) / size[1], 0.05);
    ASSERT_TRUE(popup.thumb);
    EXPECT_FALSE(popup.thumb->docked);
    // A right click on the popup's own thumbnail closes it.
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    // No release follows: the press alone must close the popup.
    QApplication::sendEvent(popup.thumb, &right);
    EXPECT_FALSE(popup.isVisible());
    // The popup lives on this function's stack, so the global must not keep pointing at it.
    overviewPopup = nullptr;
}

} // namespace
} // namespace doctest
