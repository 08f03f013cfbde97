// The main window driven as a user would, headless: shortcuts, the task chooser, closing with
// unsaved work, the settings it writes, the design switch, help links and the back-end slots
// that reach it.

#include "ui/QuillmereQT.h"

#include "engine/host/Folders.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/project/ImageEntry.h"
#include "engine/view/PanoDocument.h"
#include "platform/profile.h"
#include "tests/ScratchFolder.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/mainwindow/MainWindowTesting.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/PanoApplication.h"
#include "ui/shell/ProjectLoading.h"
#include "ui/shell/ProjectTypeDialog.h"
#include "ui/shell/QtHostCallbacks.h"
#include "ui/shell/SplashDialog.h"
#include "ui/style/DarkMode.h"

#include <QPointer>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace {

void runPostedEvents()
{
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// A shown main window with the Qt back-end, the chooser off unless a test turns it on, and the
// temporary folder taken as checked.
struct WindowScope
{
    WindowScope()
    {
        installQtHostCallbacks();
        norv::programSettings.form.showProjectDialog = false;
        mainWindow = &window;
        window.tempFolderCheckDone = true;
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    ~WindowScope()
    {
        mainWindow = nullptr;
        splashWindow = nullptr;
        norv::programSettings.form.showProjectDialog = true;
        norv::hostCallbacks = before;
    }

    norv::HostCallbacks* before = norv::hostCallbacks;
    PdfReader reader{true};
    QuillmereQT window;
};

// Shortcuts reach their commands while the window is active; a disabled action's shortcut does
// nothing.
TEST(MainWindow, ShortcutsTriggerTheirSlots)
{
    WindowScope scope;
    QuillmereQT& w = scope.window;
    ASSERT_EQ(w.currentDocument(), nullptr);
    QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
    ASSERT_NE(w.currentDocument(), nullptr);
    EXPECT_EQ(QString::fromStdU16String(w.currentDocument()->panorama->projectName),
              QString("Neues Panorama 1"));
    QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(documentWindows().size(), 2);
    EXPECT_EQ(w.documentCounter, 2);

    QSignalSpy overview(w.ui.actionOverview, &QAction::triggered);
    QSignalSpy manager(w.ui.actionImgManage, &QAction::triggered);
    QSignalSpy save(w.ui.actionSaveProject, &QAction::triggered);
    QTest::keyClick(&w, Qt::Key_F10);
    QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier); // nothing to save in an empty project
    EXPECT_EQ(overview.count(), 0);                      // the thumbnail view hides the zoom actions
    EXPECT_EQ(manager.count(), 1);
    EXPECT_EQ(save.count(), 0);
    EXPECT_FALSE(w.ui.actionSaveProject->isEnabled());

    // Quit closes the window.
    ModalAnswer none = ModalAnswer::clicking(QMessageBox::No);
    w.ui.actionQuit->trigger();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(none.count, 0); // nothing was modified
}

// The task chooser on a new document: its single-row choice turns the new document into a
// single-row project and the task selector follows; the start-up made the document.
TEST(MainWindow, TaskChooserChoiceMakesTheDocument)
{
    WindowScope scope;
    QuillmereQT& w = scope.window;
    norv::programSettings.form.showProjectDialog = true;
    bool clicked = false;
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<ProjectTypeDialog*>(QApplication::activeModalWidget());
        if (!dialog || clicked) return;
        // The buttons are armed a moment after the dialog shows.
        QTimer::singleShot(400, dialog, [dialog] { dialog->singleRowButton->click(); });
        clicked = true;
    });
    chooser.start(5);
    w.postStartupEvent();
    runPostedEvents();
    runPostedEvents();
    ASSERT_TRUE(clicked);
    ASSERT_EQ(documentWindows().size(), 1);
    EXPECT_EQ(w.currentDocument()->panorama->projectKind, 0);
    EXPECT_EQ(w.taskCombo->currentIndex(), 1);
    EXPECT_EQ(w.taskModeIndex, 1);
    EXPECT_EQ(w.taskCombo->toolTip(), QString("Bilder eines einreihigen (Teil-)Panoramas ausrichten"));
    EXPECT_EQ(QString::fromStdU16String(w.currentDocument()->panorama->projectName),
              QString("Neues Panorama 1"));

    // Back to multi-row and on to a flat document, the way the selector at the bottom does it.
    w.taskCombo->setCurrentIndex(0);
    EXPECT_EQ(w.currentDocument()->panorama->projectKind, 2);
    w.taskCombo->setCurrentIndex(2);
    EXPECT_EQ(w.currentDocument()->panorama->projectKind, 1);
    w.on_menuPanorama_aboutToShow();
    EXPECT_EQ(w.ui.actionStitchPartial->text(), QString("Dokument zusammenfügen"));
    EXPECT_EQ(documentWindows().size(), 1);
}

// Closing asks about unsaved work; Cancel keeps the program and writes nothing, No closes and
// writes the settings with the window's place.
TEST(MainWindow, CloseAsksForUnsavedWorkThenWritesTheSettings)
{
    ScratchFolder folder;
    const std::u16string userBefore = norv::userDataFolder;
    norv::userDataFolder = QString::fromStdString(folder.path).toStdU16String();
    {
        WindowScope scope;
        QuillmereQT& w = scope.window;
        w.startupPending = true;
        w.createDocument(QStringLiteral("Neues Panorama 1"));
        w.createDocument(QStringLiteral("Neues Panorama 2"));
        ASSERT_EQ(documentWindows().size(), 2);
        QPointer<MDIChildWin> modified(documentWindows()[0]);
        modified->document->projectState.modified = true;
        w.resize(900, 640);
        {
            ModalAnswer cancel = ModalAnswer::clicking(QMessageBox::Cancel);
            EXPECT_FALSE(w.close());
            EXPECT_EQ(cancel.count, 1);
            EXPECT_EQ(cancel.title, QString("Warnung"));
            EXPECT_EQ(cancel.text, QString("Änderungen am Projekt Neues Panorama 1 speichern?"));
            EXPECT_EQ(cancel.defaultButton, QMessageBox::Yes);
            EXPECT_EQ(cancel.parent, &w);
        }
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.closing);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(norv::settingsFilePath())));
        // The unmodified window closed; the modified one stays with its project.
        EXPECT_TRUE(modified && modified->isVisible());
        {
            ModalAnswer no = ModalAnswer::clicking(QMessageBox::No);
            EXPECT_TRUE(w.close());
            EXPECT_EQ(no.count, 1); // asked again
        }
        EXPECT_TRUE(w.closing);
        platform::ProfileFile settings;
        ASSERT_EQ(settings.load(norv::settingsFilePath()), platform::ReadResult::Ok);
        EXPECT_EQ(settings.readInt(u"Form", u"Width", 0), 900);
        EXPECT_EQ(settings.readInt(u"Form", u"Height", 0), 640);
        EXPECT_EQ(settings.readInt(u"Form", u"Left", -1), w.x());
        // Closed once, the window does not ask again.
        ModalAnswer again = ModalAnswer::clicking(QMessageBox::No);
        w.show();
        EXPECT_TRUE(w.close());
        EXPECT_EQ(again.count, 0);
    }
    norv::userDataFolder = userBefore;
}

// The design switch: the palette and style go in once, the heading of the preview entries
// changes form, and switching back and forth leaves the manager icon as it was.
TEST(MainWindow, DesignSwitch)
{
    norv::programSettings.form.winDarkMode4 = true;
    WindowScope scope;
    QuillmereQT& w = scope.window;
    const QImage start = w.ui.actionImgManage2->icon().pixmap(32).toImage();
    EXPECT_TRUE(darkThemeApplied);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(53, 53, 53));
    QStyle* dark = QApplication::style();
    w.ui.actionDesignDark->trigger();
    EXPECT_EQ(QApplication::style(), dark); // not installed twice
    EXPECT_TRUE(w.previewSeparator->isVisible() || w.previewSeparator->text() == "Vorschau");

    w.ui.actionDesignLight->trigger();
    EXPECT_FALSE(darkThemeApplied);
    EXPECT_FALSE(norv::programSettings.form.winDarkMode4);
    EXPECT_NE(QApplication::palette().color(QPalette::Window), QColor(53, 53, 53));
    EXPECT_NE(w.ui.actionImgManage2->icon().pixmap(32).toImage(), start);
    w.on_menuView_aboutToShow();
    EXPECT_TRUE(w.ui.actionDesignLight->isChecked());
    EXPECT_FALSE(w.ui.actionDesignDark->isChecked());

    w.ui.actionDesignDark->trigger();
    EXPECT_EQ(w.ui.actionImgManage2->icon().pixmap(32).toImage(), start);
    EXPECT_TRUE(norv::programSettings.form.winDarkMode4);

    // Working-area colours are one choice of three.
    w.ui.actionWABlack->trigger();
    w.on_menuView_aboutToShow();
    EXPECT_TRUE(w.ui.actionWABlack->isChecked());
    EXPECT_FALSE(w.ui.actionWADarkGray->isChecked());
    EXPECT_EQ(norv::programSettings.form.workSpaceProfile, 2);
    norv::programSettings.form.workSpaceProfile = 1;
}

// Help: both documents are built beside the program; without a PDF reader both entries are off,
// and the manual's says why, once the window shows.
TEST(MainWindow, HelpDocuments)
{
    EXPECT_TRUE(QFileInfo::exists(manualPath())) << manualPath().toStdString();
    EXPECT_TRUE(QFileInfo::exists(viewerDocumentationPath())) << viewerDocumentationPath().toStdString();
    EXPECT_TRUE(manualPath().endsWith("/Quillmere Handbuch.pdf"));
    EXPECT_TRUE(viewerDocumentationPath().endsWith("/QuillmereViewer/Dokumentation.pdf"));
    {
        const PdfReader none(false);
        QuillmereQT w;
        w.show();
        EXPECT_FALSE(w.ui.actionOpenManual->isEnabled());
        EXPECT_FALSE(w.ui.actionOpenViewerDocu->isEnabled());
        EXPECT_EQ(w.ui.actionOpenManual->text(), QString("Handbuch öffnen (PDF-Reader nötig)"));
    }
    const PdfReader reader(true);
    QuillmereQT w;
    w.show();
    EXPECT_TRUE(w.ui.actionOpenManual->isEnabled());
    EXPECT_TRUE(w.ui.actionOpenViewerDocu->isEnabled());
    EXPECT_EQ(w.ui.actionOpenManual->text(), QString("Handbuch öffnen"));
}

// Only the first show does the first show's work; a later one neither repeats it nor moves the
// window.
TEST(MainWindow, SecondShowRepeatsNothing)
{
    WindowScope scope;
    QuillmereQT& w = scope.window;
    const int entries = w.ui.menuOptimize->actions().size();
    EXPECT_TRUE(w.ui.menuOptimize->actions().contains(w.ui.actionScalePano));
    w.move(40, 30);
    const QPoint place = w.pos();
    w.hide();
    w.show();
    EXPECT_EQ(w.ui.menuOptimize->actions().size(), entries);
    EXPECT_EQ(w.pos(), place);
}

// Locking around a long task marks the document busy and keeps the manual; unlocking restores,
// and an unlock without a lock changes nothing.
TEST(MainWindow, TaskLock)
{
    WindowScope scope;
    QuillmereQT& w = scope.window;
    w.startupPending = true;
    w.enableUiAfterTask();
    w.disableUiForTask(); // without a document: nothing
    EXPECT_TRUE(w.ui.menuFile->menuAction()->isEnabled());
    w.createDocument(QStringLiteral("Neues Panorama 1"));
    EXPECT_TRUE(w.ui.actionImportImages->isEnabled());
    w.disableUiForTask();
    EXPECT_TRUE(w.snapshot().busy);
    EXPECT_FALSE(w.ui.menuFile->menuAction()->isEnabled());
    EXPECT_FALSE(w.ui.actionImportImages->isEnabled());
    EXPECT_FALSE(w.ui.actionNewProject->isEnabled());
    EXPECT_TRUE(w.ui.actionOpenManual->isEnabled());
    w.updateActions();
    EXPECT_FALSE(w.ui.actionImportImages->isEnabled()); // the recompute keeps the lock
    w.enableUiAfterTask();
    EXPECT_FALSE(w.snapshot().busy);
    EXPECT_TRUE(w.ui.menuFile->menuAction()->isEnabled());
    EXPECT_TRUE(w.ui.actionImportImages->isEnabled());
    EXPECT_TRUE(w.ui.actionNewProject->isEnabled());
}

// A run nobody watches: boxes answer with their default on stderr, and none waits.
TEST(MainWindow, UnattendedRunsShowNoBox)
{
    {
        setUiInteractive(false);
        ModalAnswer watcher = ModalAnswer::clicking(QMessageBox::No);
        EXPECT_EQ(askQuestion(nullptr, QMessageBox::Warning, "Hinweis", "Fortfahren?",
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
                  QMessageBox::Yes);
        EXPECT_FALSE(showNoticeWithDontShowAgain(nullptr, "Hinweis", "Text"));
        runPostedEvents();
        EXPECT_EQ(watcher.count, 0);
        setUiInteractive(true);
    }
    // With someone there the box has the main window as parent when the caller names none.
    QuillmereQT w;
    mainWindow = &w;
    ModalAnswer answer = ModalAnswer::clicking(QMessageBox::No);
    EXPECT_EQ(askQuestion(nullptr, QMessageBox::Warning, "Hinweis", "Fortfahren?",
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
              QMessageBox::No);
    EXPECT_EQ(answer.parent, &w);
    EXPECT_EQ(answer.defaultButton, QMessageBox::Yes);
    mainWindow = nullptr;
}

// The HDR question gives the HDR dialog's default answer, exposure fusion, when nobody can
// answer, and whatever the seam answers otherwise; zooming goes to the main window's commands.
TEST(MainWindow, BackEndHdrQuestionAndZoom)
{
    WindowScope scope;
    norv::HostCallbacks& host = *norv::hostCallbacks;
    setUiInteractive(false);
    EXPECT_EQ(host.askHdrMode(), 1);
    setUiInteractive(true);
    int (*const before)() = hdrModeQuestion;
    hdrModeQuestion = [] { return 2; };
    EXPECT_EQ(host.askHdrMode(), 2);
    hdrModeQuestion = before;
    host.zoomIn(); // no document window: nothing happens, nothing breaks
    host.zoomOut();
}

// A file-open request closes a splash window that is up.
TEST(MainWindow, FileOpenRequestClosesTheSplash)
{
    WindowScope scope;
    splashWindow = new SplashDialog(&scope.window);
    splashWindow->show();
    ASSERT_TRUE(splashWindow->isVisible());
    QFileOpenEvent request(QStringLiteral("/nonexistent/p.qzp"));
    EXPECT_TRUE(handleFileOpenRequest(&request));
    EXPECT_FALSE(splashWindow->isVisible());
    EXPECT_FALSE(scope.window.startupPending);
}

} // namespace

namespace {

// How many colours a picture shows in `area`: a blank or white one a handful, a photograph
// hundreds.
int coloursIn(const QImage& picture, const QRect& area)
{
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) colours.insert(picture.pixel(x, y));
    return colours.size();
}

// The screens tool opens every window offscreen and leaves one picture of each: the panels only
// a single row has, and the rendered panorama in the main window and in the overview popup.
TEST(ScreensTool, SavesOnePicturePerWindow)
{
    ScratchFolder folder;
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("96"));
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(NORV_PROGRAM_DIR "/norv_ui_screens"), {QString::fromStdString(folder.path)});
    // The tool aligns and renders a project: on a busy machine that takes minutes, so it is given
    // as long as it needs and the test's own time-out ends a hang.
    ASSERT_TRUE(tool.waitForFinished(-1));
    EXPECT_EQ(tool.exitCode(), 0);
    for (const char* name :
         {"main-window.png", "dark-main-window.png", "menu-menuFile.png", "menu-menuPanorama.png",
          "splash.png", "project-type-dialog.png", "progress.png", "tool-alignment-row.png", "tool-blend.png",
          "tool-details.png", "menu-effect-filters.png"}) {
        SCOPED_TRACE(name);
        QImage picture(QString::fromStdString(folder.file(name)));
        ASSERT_FALSE(picture.isNull());
        EXPECT_GT(picture.width(), 50);
    }
    const QImage main(QString::fromStdString(folder.file("main-window.png")));
    EXPECT_EQ(main.size(), QSize(1200, 800));

    // The rendered row fills the document area below the tool bars, and the popup shows it whole.
    const QImage rendered(QString::fromStdString(folder.file("main-window-rendered.png")));
    ASSERT_EQ(rendered.size(), QSize(1200, 800));
    const QRect documentArea(0, 300, 600, 150);
    EXPECT_GT(coloursIn(rendered, documentArea), 200);
    const QImage popup(QString::fromStdString(folder.file("overview-popup.png")));
    ASSERT_FALSE(popup.isNull());
    EXPECT_GT(coloursIn(popup, popup.rect().adjusted(10, 10, -10, -10)), 200);
}

} // namespace

namespace {

// What the rules read is taken from the current document as it is.
TEST(MainWindow, SnapshotOfTheCurrentDocument)
{
    WindowScope scope;
    QuillmereQT& w = scope.window;
    EXPECT_FALSE(w.snapshot().window);
    w.startupPending = true;
    w.createDocument(QStringLiteral("Neues Panorama 1"));
    w.taskCombo->setCurrentIndex(1); // single-row
    norv::PanoDocument* document = w.currentDocument();
    ASSERT_EQ(document->panorama->projectKind, 0);
    for (int i = 0; i < 3; ++i) document->panorama->images.push_back(new norv::ImageEntry);
    document->panorama->images[1]->selected = true;
    document->panorama->images[2]->selected = true;
    document->projectState.stage = 9;
    document->projectState.displayMode = 2;
    document->editState->mode = 1;
    document->editState->currentItem = 2;

    const DocumentSnapshot d = w.snapshot();
    EXPECT_TRUE(d.window && d.document && d.usable());
    EXPECT_EQ(d.kind, 0);
    EXPECT_EQ(d.stage, 9);
    EXPECT_EQ(d.images, 3);
    EXPECT_EQ(d.editMode, 1);
    EXPECT_EQ(d.currentItem, 2);
    EXPECT_EQ(d.selected, 2);
    EXPECT_FALSE(d.firstSelected);
    EXPECT_TRUE(d.lastSelected);
    EXPECT_EQ(d.displayMode, 2);
    EXPECT_FALSE(d.imported);
    EXPECT_FALSE(d.resultImage);

    // The recompute applies it: a single-row project with three images at stage 9.
    w.updateActions();
    EXPECT_TRUE(w.ui.actionRender->isEnabled());
    EXPECT_TRUE(w.stitchToolAction->isEnabled());
    EXPECT_EQ(w.stitchToolAction->menu(), w.stitchPopup);
    EXPECT_FALSE(w.taskCombo->isEnabled());
    EXPECT_TRUE(w.ui.actionImgPanoInfo->isEnabled());  // a current image in selection mode
    EXPECT_TRUE(w.ui.actionReverseOrder->isEnabled()); // two selected
    w.disableUiForTask();
    EXPECT_TRUE(w.snapshot().busy);
    EXPECT_FALSE(w.snapshot().usable());
    w.enableUiAfterTask();
}

} // namespace
