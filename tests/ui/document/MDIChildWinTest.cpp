/*
 * Drives real document windows through their canvas, tabs and title much as a user would, and
 * checks the state and the painted pixels that result. Input goes as synthetic Qt events to the
 * canvas viewport or straight to a window method; the outcome is read from the view state, the
 * scroll positions, the title and copies of the back buffer. Tests of the two views start from an
 * aligned rig, while the tab and title tests write project state by hand and then have the window
 * follow it. Calls out to the program go through the global documentWindowHost, which the fixture
 * resets afterwards.
 */
#include "DocumentFixture.h"

#include "engine/view/BaseMouseHandler.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/ViewColours.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/mainwindow/ViewCommands.h"

#include <QMimeData>
#include <QPointer>

#include <thread>
#include <QTest>

namespace doctest {
namespace {

using Window = DocumentFixture;

// `button` is the one that caused the event and `held` the set still down after it, so a move
// carries NoButton with its held button and a final release carries an empty set.
void sendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, to->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(to, &event);
}

void drag(QWidget* to, QPoint from, QPoint till)
{
    sendMouse(to, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(to, QEvent::MouseMove, till, Qt::NoButton, Qt::LeftButton);
    sendMouse(to, QEvent::MouseButtonRelease, till, Qt::LeftButton, Qt::NoButton);
}

// Sends an angle delta without a pixel delta; 120 is one notch, and a positive value turns away
// from the user.
void wheel(QWidget* to, int delta)
{
    const QPoint at(100, 100);
    QWheelEvent event(at, to->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(to, &event);
}

TEST_F(Window, DroppedImagesFillTheStripOfASingleRowDocument)
{
    open(0);
    dropRig(3);
    ASSERT_EQ(window->panorama()->images.size(), 3u);
    EXPECT_EQ(window->editMode, norv::EditModeImgSelect);
    EXPECT_EQ(window->editState()->mode, norv::EditModeImgSelect);
    EXPECT_EQ(window->DisplayModeTab->height(), 0); // single-row: no tab bar

    // Each thumbnail shows its picture: its middle is not the background.
    int size[2];
    std::vector<norv::ViewRect> rects;
    norv::thumbnailStripLayout(size, &rects, *window->panorama(), *window->viewState);
    const QImage canvas = paintedCanvas();
    ASSERT_EQ(rects.size(), 3u);
    int shown = 0;
    for (const norv::ViewRect& r : rects) {
        const QPoint middle((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        // A thumbnail may lie beyond the visible part; it is passed over, and the check on `shown`
        // after the loop keeps the test from succeeding with nothing probed.
        if (!canvas.rect().contains(middle)) continue;
        ++shown;
        EXPECT_NE(canvas.pixel(middle) & 0xFFFFFF, norv::ViewColours::background & 0xFFFFFF);
    }
    EXPECT_GE(shown, 1);
    EXPECT_GT(distinctColours(canvas), 100);
    // Level 0 reads 1:1 and level 3 reads 1:4, hence the level plus one.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rig - 3 Einzelbilder <1:%1>").arg(window->viewState->zoomLevel + 1));
}

TEST_F(Window, ADropGoesToDropFilesUnlessAFileDialogIsOpen)
{
    open(0);
    QMimeData data;
    data.setUrls(sampleRig().urls().mid(0, 2));
    QWidget* viewport = window->canvas->viewport();
    // The enter event has to come first: Qt delivers a drop to the widget that accepted the drag,
    // so a refused enter also keeps the drop from arriving.
    auto dropOn = [&] {
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        return enter.isAccepted();
    };
    fileDialogDepth = 1;
    EXPECT_FALSE(dropOn());
    EXPECT_TRUE(window->panorama()->images.empty());
    fileDialogDepth = 0;
    EXPECT_TRUE(dropOn());
    EXPECT_EQ(window->panorama()->images.size(), 2u);

    // A project file among images loads the project alone.
    ScratchFolder folder;
    const std::string project = folder.file("a.qzp");
    writeBytes(project, std::string("QZPF0000") + std::string(8, '\0'));
    QString loaded;
    documentWindowHost.loadProject = [&](const QString& path) { loaded = path; };
    // If the engine did not take these 16 bytes for a project, the drop below would fail for a
    // reason that has nothing to do with dropFiles.
    ASSERT_TRUE(norv::isProjectFile(project));
    window->dropFiles({QUrl::fromLocalFile(sampleRig().views[0].path), QUrl::fromLocalFile(QString::fromStdString(project))});
    EXPECT_EQ(loaded, QString::fromStdString(project));
    EXPECT_EQ(window->panorama()->images.size(), 2u);
    // So does a Hugin project.
    const std::string script = folder.file("b.pto");
    writeBytes(script, "p f2 w100 h50 v360\ni w10 h10 f0 v50 n\"a.jpg\"\n");
    // Here the project comes first in the list, above it came second; in both orders the image is
    // left out and the count stays at 2.
    window->dropFiles({QUrl::fromLocalFile(QString::fromStdString(script)), QUrl::fromLocalFile(sampleRig().views[0].path)});
    EXPECT_EQ(loaded, QString::fromStdString(script));
    EXPECT_EQ(window->panorama()->images.size(), 2u);
}

TEST_F(Window, AWheelNotchZoomsOneLevelAndAPixelDeltaNothing)
{
    open(0);
    dropRig(3);
    QWidget* viewport = window->canvas->viewport();
    const int before = window->viewState->zoomLevel;
    wheel(viewport, 120);
    EXPECT_EQ(window->viewState->zoomLevel, before - 1);
    // The box lists the levels backwards, index 18 standing for level 0: a zoom from level 3 to
    // level 2 moves it from 15 to 16.
    EXPECT_EQ(viewBoxIndex, 18 - (before - 1));
    wheel(viewport, -120);
    EXPECT_EQ(window->viewState->zoomLevel, before);
    QWheelEvent pixels(QPointF(10, 10), QPointF(10, 10), QPoint(0, 30), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &pixels);
    EXPECT_EQ(window->viewState->zoomLevel, before);
}

TEST_F(Window, TheTwoDimensionalTabPaintsAndADragScrollsByTheDraggedPixels)
{
    placedMultiRow();
    window->DisplayModeTab->setCurrentWidget(window->View2DTab);
    QApplication::processEvents();
    ASSERT_EQ(window->document->projectState.displayMode, 2);
    // A false result from setZoom is accepted as long as the level is 0; the last step counts on
    // that start when it expects level 1 after one zoom out.
    ASSERT_TRUE(window->setZoom(0) || window->viewState->zoomLevel == 0);
    // Scrolled to the middle of the rig's images.
    window->flatView->panorama = dynamic_cast<norv::PanoramaMultiRow*>(window->panorama());
    window->flatView->viewState = window->viewState.get();
    window->flatView->showImage(1);
    const QImage first = paintedCanvas();
    EXPECT_GT(distinctColours(first), 100);
    EXPECT_NE(first.pixel(first.width() / 2, first.height() / 2) & 0xFFFFFF, norv::ViewColours::background & 0xFFFFFF);

    QWidget* viewport = window->canvas->viewport();
    const int sx = window->scrollBarOperation(true, 1, 0), sy = window->scrollBarOperation(false, 1, 0);
    // The pointer goes 50 pixels left and 30 up, and the picture goes with it, so the scroll
    // positions grow by 50 and 30.
    drag(viewport, QPoint(300, 200), QPoint(250, 170));
    EXPECT_EQ(window->scrollBarOperation(true, 1, 0), sx + 50);
    EXPECT_EQ(window->scrollBarOperation(false, 1, 0), sy + 30);
    const QImage dragged = paintedCanvas();
    EXPECT_NE(dragged, first);

    zoomOutCommand(window);
    EXPECT_EQ(window->viewState->zoomLevel, 1);
    EXPECT_NE(paintedCanvas(), dragged);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rig <1:2>"));
}

TEST_F(Window, TheThreeDimensionalTabPaintsAndFollowsWheelAndDrag)
{
    placedMultiRow();
    window->DisplayModeTab->setCurrentWidget(window->View3DTab);
    QApplication::processEvents();
    ASSERT_EQ(window->document->projectState.displayMode, 1);
    norv::Renderer3D* r3 = window->renderer3D();
    ASSERT_TRUE(r3);
    // Look at an image of the rig.
    r3->showImage(window->viewState.get(), 1);
    r3->invalidate();
    const QImage first = paintedCanvas();
    EXPECT_GT(distinctColours(first), 100);
    EXPECT_NE(first.pixel(first.width() / 2, first.height() / 2) & 0xFFFFFF, norv::ViewColours::background & 0xFFFFFF);

    QWidget* viewport = window->canvas->viewport();
    const double fov = r3->camera->fov;
    // Two notches forward zoom in, which in this view means a smaller field of view of the camera.
    wheel(viewport, 240);
    EXPECT_LT(r3->camera->fov, fov);
    const QImage zoomed = paintedCanvas();
    EXPECT_NE(zoomed, first);

    // Held, the joystick turns the camera on its timer.
    const double yaw = r3->camera->yaw;
    sendMouse(viewport, QEvent::MouseButtonPress, QPoint(300, 200), Qt::LeftButton, Qt::LeftButton);
    sendMouse(viewport, QEvent::MouseMove, QPoint(380, 200), Qt::NoButton, Qt::LeftButton);
    // qWait keeps the event loop running so that the timer can fire; a plain sleep would block it
    // and the yaw would stay put. The button is still down, 80 pixels right of the press.
    QTest::qWait(120);
    sendMouse(viewport, QEvent::MouseButtonRelease, QPoint(380, 200), Qt::LeftButton, Qt::NoButton);
    EXPECT_NE(r3->camera->yaw, yaw);
    EXPECT_NE(paintedCanvas(), zoomed);
}

// The tabs each mode leaves on a multi-row window, and the tab it shows.
TEST_F(Window, EditModesOfAMultiRowWindowChooseTheirTabs)
{
    open(2);
    dropRig();
    struct Case
    {
        int stage;
        int mode;
        bool grid;
        QList<QWidget*> tabs;
        QWidget* current;
    };
    QWidget* in = window->InputImagesTab;
    QWidget* v3 = window->View3DTab;
    QWidget* v2 = window->View2DTab;
    const Case cases[] = {
        {1, norv::EditModeFocal, false, {in}, in},
        {1, norv::EditModeFocal, true, {in, v2}, in},
        {1, norv::EditModeNone, false, {in}, in},
        {5, norv::EditModeNone, false, {in, v3, v2}, nullptr},
        {5, norv::EditModeAlign, false, {v3, v2}, nullptr},
        {5, norv::EditModeRender, false, {v2}, v2},
        {5, norv::EditModeHdr, false, {v3, v2}, v2},
    };
    // One window runs through the cases in order, so a call must also take away tabs the case
    // before it left, as when the grid's 2D tab has to go in the third case.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " mode " << c.mode << " grid " << c.grid);
        // The stage and the grid switch are plain fields; setEditMode goes by them when it picks
        // the tabs, so they are set before it.
        window->document->projectState.stage = c.stage;
        window->panorama()->gridAlign.enabled = c.grid;
        window->editState()->mode = c.mode;
        window->setEditMode(c.mode);
        QList<QWidget*> tabs;
        for (int i = 0; i < window->DisplayModeTab->count(); ++i) tabs << window->DisplayModeTab->widget(i);
        EXPECT_EQ(tabs, c.tabs);
        if (c.current) {
            EXPECT_EQ(window->DisplayModeTab->currentWidget(), c.current);
        }
        EXPECT_TRUE(window->renderer3D());
        EXPECT_GT(window->DisplayModeTab->height(), 0);
    }
    // Rendered: the 2D renderer, no tab bar, 1:1, the pixel size in the title.
    window->document->projectState.stage = 12;
    window->setEditMode(norv::EditModeImgSelect);
    EXPECT_FALSE(window->renderer3D());
    EXPECT_EQ(window->DisplayModeTab->height(), 0);
    EXPECT_EQ(window->viewState->zoomLevel, 0);
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral(" Pixel] <1:1>"))) << window->windowTitle().toStdString();
}

TEST_F(Window, TitleCountsOneImageInTheSingular)
{
    open(2);
    dropRig(1);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rig - 1 Einzelbild"));
}

TEST_F(Window, TitlesFollowStageAndKind)
{
    open(2);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rig"));
    dropRig(2);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rig - 2 Einzelbilder"));
    window->document->projectState.stage = 3;
    window->document->projectState.displayMode = 1;
    window->updateWindowTitle();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rig"));
    window->document->projectState.displayMode = 2;
    // Below 0 the scale turns round: level -2 enlarges to 3:1, as level 2 would reduce to 1:3.
    window->viewState->zoomLevel = -2;
    window->updateWindowTitle();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Rig <3:1>"));
}

TEST_F(Window, ClosingAModifiedProjectAsksAndCancelKeepsIt)
{
    open(0);
    dropRig(2);
    window->document->projectState.modified = true;
    int saves = 0;
    bool saveResult = false;
    documentWindowHost.saveProject = [&](MDIChildWin*) { return ++saves, saveResult; };
    QPointer<MDIChildWin> alive(window);
    {
        auto answer = ModalAnswer::clicking(QMessageBox::Cancel);
        EXPECT_FALSE(window->close());
        EXPECT_EQ(answer.count, 1);
        EXPECT_EQ(answer.title, QStringLiteral("Warnung"));
        EXPECT_EQ(answer.text, QStringLiteral("Änderungen am Projekt Rig speichern?"));
        EXPECT_EQ(answer.defaultButton, QMessageBox::Yes);
    }
    {
        auto answer = ModalAnswer::clicking(QMessageBox::Yes);
        EXPECT_FALSE(window->close()); // the save failed
        EXPECT_EQ(saves, 1);
    }
    ASSERT_TRUE(alive);
    window->document->projectState.modified = false;
    EXPECT_TRUE(window->close()); // nothing to ask
    // Closing leaves the window to a deferred delete, which processEvents does not carry out at
    // this loop level, so that kind of event is sent by name.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
    // The fixture's destructor deletes a window that is not null, and this one is gone already.
    window = nullptr;
}

TEST_F(Window, TheFirstRestoreGivesTheDefaultSizeLaterOnesKeepTheUsers)
{
    open(0);
    EXPECT_TRUE(window->isMaximized());
    window->showNormal();
    EXPECT_EQ(window->size(), QSize(640, 480));
    window->resize(500, 300);
    // A round trip through the maximized state must bring back 500 x 300, not the default of the
    // first restore.
    window->showMaximized();
    window->showNormal();
    EXPECT_EQ(window->size(), QSize(500, 300));
}

TEST_F(Window, ThePreviewCallbackRepaintsOnTheGuiThread)
{
    placedMultiRow();
    window->DisplayModeTab->setCurrentWidget(window->View2DTab);
    // Paints still pending from the tab change are worked off before the filter counts, or they
    // would be taken for the callback's.
    QApplication::processEvents();
    struct PaintCount : QObject
    {
        bool eventFilter(QObject*, QEvent* e) override { return count += e->type() == QEvent::Paint, false; }
        int count = 0;
    } paints;
    window->canvas->viewport()->installEventFilter(&paints);
    std::thread worker([this] { Q_EMIT window->previewReady(); });
    // Joining without running the event loop leaves the queued repaint waiting, which is why the
    // count can be checked at 0 first.
    worker.join();
    EXPECT_EQ(paints.count, 0); // queued to the GUI thread
    QApplication::processEvents();
    EXPECT_GE(paints.count, 1);
    window->canvas->viewport()->removeEventFilter(&paints);
}

} // namespace
} // namespace doctest
