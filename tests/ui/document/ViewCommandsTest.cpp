/*
 * Calls the view menu's command functions directly on a document window and checks the state they
 * leave: grid roll, zoom level, colours, image order and project stage. Each test first brings the
 * project to the kind, tab or selection its command depends on, then also tries a case where the
 * command must change nothing.
 */
#include "DocumentFixture.h"

#include "engine/host/AppSettings.h"
#include "engine/view/ViewColours.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/mainwindow/ViewCommands.h"

namespace doctest {
namespace {

using ViewCommands = DocumentFixture;

TEST_F(ViewCommands, QuarterTurnsOfAMultiRowProjectTurnItsGridWithinPlusMinus180)
{
    open(2);
    dropRig(2);
    double& roll = window->panorama()->gridAlign.roll;
    const struct
    {
        // A sum of 180 or more wraps by 360: 180 + 90 = 270 becomes -90, and -90 + 270 = 180
        // becomes -180.
        double from;
        int angle;
        double to;
    } cases[] = {{0, 90, 90}, {180, 90, -90}, {-180, 270, 90}, {-90, 270, -180}, {170, 90, -100}};
    for (const auto& c : cases) {
        roll = c.from;
        rotateCommand(window, c.angle);
        EXPECT_DOUBLE_EQ(roll, c.to) << c.from << " + " << c.angle;
    }
    // Four turns pass through 120, -150 and -60 and return to 30.
    roll = 30;
    for (int i = 0; i < 4; ++i) rotateCommand(window, 90);
    EXPECT_DOUBLE_EQ(roll, 30);
}

TEST_F(ViewCommands, ZoomWorksOnlyWhereTheViewIsFlatAndStopsAtTheLimit)
{
    placedMultiRow();
    window->DisplayModeTab->setCurrentWidget(window->View3DTab);
    QApplication::processEvents();
    const int level = window->viewState->zoomLevel;
    zoomInCommand(window);
    overviewCommand(window);
    EXPECT_EQ(window->viewState->zoomLevel, level);

    window->DisplayModeTab->setCurrentWidget(window->View2DTab);
    QApplication::processEvents();
    ASSERT_TRUE(window->setZoom(norv::ViewState::minZoom));
    const QString title = window->windowTitle();
    // An impossible index, so any write by the refused zoom would show.
    viewBoxIndex = -1;
    zoomInCommand(window);
    EXPECT_EQ(window->viewState->zoomLevel, norv::ViewState::minZoom);
    EXPECT_EQ(viewBoxIndex, -1);
    EXPECT_EQ(window->windowTitle(), title);

    // Fit: the placed images' extent (some 110 x 70 degrees, about 870 x 560 pixels at 1:1) in a
    // smaller view, at a level that holds it.
    area.resize(500, 360);
    QApplication::processEvents();
    overviewCommand(window);
    EXPECT_GT(window->viewState->zoomLevel, 0);
    // The box lists levels in reverse: level 3 sits at index 15.
    EXPECT_EQ(viewBoxIndex, 18 - window->viewState->zoomLevel);
    // Centred on the images.
    const QImage fitted = paintedCanvas();
    EXPECT_NE(fitted.pixel(fitted.width() / 2, fitted.height() / 2) & 0xFFFFFF, norv::ViewColours::background & 0xFFFFFF);
}

TEST_F(ViewCommands, BlackWorkingAreaAlsoFillsTheGapsBlack)
{
    open(0);
    dropRig(2);
    const int redraws = events.redraws;
    setWorkingAreaColor(2, {window});
    EXPECT_EQ(norv::appSettings.completionColor, 0x000000);
    EXPECT_EQ(norv::ViewColours::background & 0xFFFFFF, 0x000000u);
    // Exactly one redraw, although two colours changed.
    EXPECT_EQ(events.redraws, redraws + 1);
    setWorkingAreaColor(0, {window});
    EXPECT_EQ(norv::appSettings.completionColor, 0xFFFFFF);
}

TEST_F(ViewCommands, ReverseOrderNeedsNoneOrSeveralSelectedAndResetAsksFirst)
{
    open(0);
    dropRig(3);
    auto& images = window->panorama()->images;
    // Kept as a pointer, so the entry can be recognised at its new index: 0 becomes 2 among three.
    norv::ImageEntry* first = images[0];
    images[1]->selected = true;
    reverseOrderCommand(window); // exactly one selected: nothing
    EXPECT_EQ(images[0], first);
    images[1]->selected = false;
    reverseOrderCommand(window);
    EXPECT_EQ(images[2], first);

    // Below stage 2 there is nothing to reset and nothing is asked.
    resetPanoramaCommand(window);
    // Raised by hand, because the reset only asks from stage 2 on.
    window->document->projectState.stage = 2;
    // Must exist before the command runs, since a modal question blocks until it is answered.
    auto answer = ModalAnswer::clicking(QMessageBox::No);
    resetPanoramaCommand(window);
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.title, QStringLiteral("Achtung"));
    EXPECT_EQ(window->document->projectState.stage, 2);
}

} // namespace
} // namespace doctest
