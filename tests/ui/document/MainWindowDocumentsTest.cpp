#include "DocumentFixture.h"

#include "engine/host/SettingsFile.h"
#include "ui/QuillmereQT.h"
#include "ui/mainwindow/DocumentWindowGlue.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QMainWindow>
#include <QPointer>

#include <thread>

namespace doctest {
namespace {

using MainWindowDocuments = DocumentFixture;

TEST_F(MainWindowDocuments, NewProjectsOpenInDocumentWindowsThatTheCommandsActOn)
{
    norv::programSettings.form.showProjectDialog = false;
    QuillmereQT main;
    mainWindow = &main;
    main.show();
    norv::PanoDocument* document = main.createDocument(QStringLiteral("Neues Panorama 1"));
    QApplication::processEvents();
    ASSERT_EQ(documentWindows().size(), 1);
    MDIChildWin* child = documentWindows().front();
    EXPECT_EQ(child->mdiArea(), static_cast<QMdiArea*>(main.mdiArea));
    EXPECT_EQ(main.currentDocument(), document);
    EXPECT_EQ(child->document.get(), document);
    EXPECT_TRUE(child->isMaximized());
    EXPECT_TRUE(child->renderer3D());
    // Document windows carry the program's icon, not the toolkit's.
    EXPECT_EQ(child->windowIcon().pixmap(16).toImage(), main.windowIcon().pixmap(16).toImage());

    // A document made before its window (a loaded project) has its finished previews repaint the
    // multi-row windows, on the GUI thread.
    struct PaintCount : QObject
    {
        bool eventFilter(QObject*, QEvent* e) override { return count += e->type() == QEvent::Paint, false; }
        int count = 0;
    } paints;
    child->canvas->viewport()->installEventFilter(&paints);
    std::thread worker([] { previewToDocumentWindows()(norv::QMRenderer::previewUpdated); });
    worker.join();
    EXPECT_EQ(paints.count, 0);
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    EXPECT_GE(paints.count, 1);
    child->canvas->viewport()->removeEventFilter(&paints);

    // The task chooser's single-row choice makes the window's document anew.
    main.modeIndexChanged(1);
    EXPECT_EQ(child->panorama()->projectKind, 0);
    EXPECT_FALSE(child->renderer3D());
    EXPECT_EQ(main.currentDocument(), child->document.get());

    child->dropFiles(sampleRig().urls().mid(0, 2));
    const int level = child->viewState->zoomLevel;
    main.ui.actionZoomIn->trigger();
    EXPECT_EQ(child->viewState->zoomLevel, level - 1);
    EXPECT_EQ(main.viewCombo->currentIndex(), 18 - (level - 1));
    main.viewCombo->setCurrentIndex(5); // 1:14
    EXPECT_EQ(child->viewState->zoomLevel, 13);

    // The image manager docks in the window and follows its selection.
    main.ui.actionImgManage->trigger();
    ASSERT_TRUE(child->imageManager);
    EXPECT_EQ(child->innerWindow->dockWidgetArea(child->imageManager->dock()), Qt::RightDockWidgetArea);
    child->panorama()->images[1]->selected = true;
    child->syncImageManagerSelection();
    EXPECT_TRUE(child->applyManagerSelection({0}) );
    EXPECT_TRUE(child->panorama()->images[0]->selected);
    EXPECT_FALSE(child->panorama()->images[1]->selected);
    main.ui.actionImgManage->trigger();
    EXPECT_FALSE(child->imageManager);

    // Closing the last window starts a new, empty project in a window of its own.
    QPointer<MDIChildWin> closed(child);
    child->document->projectState.modified = false;
    EXPECT_TRUE(child->close());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_FALSE(closed);
    ASSERT_EQ(documentWindows().size(), 1);
    EXPECT_NE(main.currentDocument(), nullptr);
    EXPECT_TRUE(main.currentDocument()->panorama->images.empty());
    mainWindow = nullptr;
}

} // namespace
} // namespace doctest
