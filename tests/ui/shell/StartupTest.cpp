// Start-up of the window program: the start-up event with its new document, splash window and
// task chooser, what a file-open request skips, and the task chooser's own behaviour.

#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/QuillmereQT.h"
#include "ui/shell/PanoApplication.h"
#include "ui/shell/ProjectLoading.h"
#include "ui/shell/ProjectTypeDialog.h"
#include "ui/shell/QtHostCallbacks.h"
#include "ui/shell/SplashDialog.h"
#include "ui/shell/StartupSettings.h"
#include "engine/view/ViewColours.h"
#include "platform/profile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileOpenEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

namespace {

// Records every modal window as it comes up (its class name) and lets `act` answer it; by
// default it is closed as a user would.
class ModalWatcher
{
public:
    explicit ModalWatcher(std::function<void(QWidget&)> act = [](QWidget& w) { w.close(); }) : act_(std::move(act))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == handling_) return;
            handling_ = modal;
            shown.push_back(QString::fromLatin1(modal->metaObject()->className()));
            act_(*modal);
            handling_ = nullptr;
        });
        timer_.start(5);
    }

    std::vector<QString> shown;

private:
    std::function<void(QWidget&)> act_;
    QWidget* handling_ = nullptr;
    QTimer timer_;
};

void runPostedEvents()
{
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// The Qt back-end, a main window with its splash window, and the task chooser switched on.
struct StartupScope
{
    StartupScope()
    {
        installQtHostCallbacks();
        mainWindow = &window;
        splashWindow = new SplashDialog(&window);
        window.tempFolderCheckDone = true; // the folder check has its own tests
        norv::programSettings.form.showProjectDialog = true;
    }
    ~StartupScope()
    {
        splashWindow = nullptr;
        mainWindow = nullptr;
        norv::programSettings.form.showProjectDialog = true;
        norv::hostCallbacks = before;
    }

    norv::HostCallbacks* before = norv::hostCallbacks;
    QuillmereQT window;
};

// The start-up event makes the first document, shows the splash window once and then the task
// chooser; switched off, the chooser stays away.
TEST(Startup, NewDocumentSplashThenTaskChooser)
{
    for (const bool chooser : {true, false}) {
        SCOPED_TRACE(chooser);
        StartupScope scope;
        norv::programSettings.form.showProjectDialog = chooser;
        ModalWatcher watcher;
        scope.window.postStartupEvent();
        runPostedEvents();
        const std::vector<QString> expected =
            chooser ? std::vector<QString>{"SplashDialog", "ProjectTypeDialog"} : std::vector<QString>{"SplashDialog"};
        EXPECT_EQ(watcher.shown, expected);
        EXPECT_FALSE(scope.window.startupPending);
        ASSERT_EQ(std::size_t(documentWindows().size()), 1u);
        EXPECT_EQ(documentWindows()[0]->document->panorama->projectKind, 2);
        EXPECT_EQ(scope.window.documentCounter, 1);
        EXPECT_EQ(openProjectTypeDialog, nullptr);
        // The splash window's texts go when it closes.
        EXPECT_TRUE(splashWindow->Label3->text().isEmpty());

        // A later new document gets the chooser right away, and no splash.
        watcher.shown.clear();
        scope.window.createDocument(QStringLiteral("Neues Panorama 2"));
        EXPECT_EQ(watcher.shown, chooser ? std::vector<QString>{"ProjectTypeDialog"} : std::vector<QString>{});
        EXPECT_EQ(scope.window.documentCounter, 2);
    }
}

// A file-open request before the event loop runs takes the start-up's place: no event is posted,
// so there is no empty document, no splash and no task chooser.
TEST(Startup, FileOpenRequestSkipsTheStartup)
{
    StartupScope scope;
    QFileOpenEvent request(QStringLiteral("/nonexistent/p.qzp"));
    ASSERT_TRUE(handleFileOpenRequest(&request));
    ModalWatcher watcher;
    scope.window.postStartupEvent();
    runPostedEvents();
    // Only the failed load's message: the project took the start-up's place.
    EXPECT_EQ(watcher.shown, std::vector<QString>{"QMessageBox"});
    EXPECT_FALSE(scope.window.startupPending);
    EXPECT_TRUE(documentWindows().isEmpty()); // a failed load leaves no empty document behind
}

// The window program's command line: an image list shows the splash window and takes the
// start-up's place, a project file takes it silently; then no start-up event follows.
TEST(Startup, CommandLineTakesTheStartupsPlace)
{
    const struct
    {
        bool project, images;
        std::vector<QString> shown;
    } cases[] = {{false, true, {"SplashDialog"}}, {true, false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        StartupScope scope;
        ModalWatcher watcher;
        scope.window.commandLineStarting(c.project, c.images);
        scope.window.postStartupEvent();
        runPostedEvents();
        EXPECT_EQ(watcher.shown, c.shown);
        EXPECT_FALSE(scope.window.startupPending);
        EXPECT_TRUE(documentWindows().isEmpty());
    }
}

// A project load the task chooser asked for that ends without a project offers the chooser again.
TEST(Startup, FailedLoadFromTheTaskChooserOffersItAgain)
{
    StartupScope scope;
    scope.window.startupPending = false;
    ModalWatcher watcher;
    scope.window.loadProject(QStringLiteral("/nonexistent/p.qzp"), true);
    for (int i = 0; i < 50 && watcher.shown.size() < 2; ++i) QTest::qWait(10);
    EXPECT_EQ(watcher.shown, (std::vector<QString>{"QMessageBox", "ProjectTypeDialog"}));
}

// A file-open request while the task chooser is shown closes it first, then loads the file.
TEST(Startup, FileOpenRequestClosesTheTaskChooser)
{
    StartupScope scope;
    scope.window.startupPending = false;
    ModalWatcher watcher([](QWidget& w) {
        if (qobject_cast<ProjectTypeDialog*>(&w)) {
            QFileOpenEvent request(QStringLiteral("/nonexistent/p.qzp"));
            handleFileOpenRequest(&request);
        } else {
            w.close();
        }
    });
    QCoreApplication::postEvent(&scope.window, new QEvent(QEvent::Type(MainWindowEvents::projectTypeDialog)));
    for (int i = 0; i < 50 && watcher.shown.size() < 2; ++i) QTest::qWait(10);
    EXPECT_EQ(watcher.shown, (std::vector<QString>{"ProjectTypeDialog", "QMessageBox"}));
    EXPECT_EQ(openProjectTypeDialog, nullptr);
}

// Records the plain events the task chooser posts.
class EventSink : public QObject
{
public:
    std::vector<int> types;

protected:
    void customEvent(QEvent* event) override { types.push_back(event->type()); }
};

// Each choice posts its event and closes the chooser, but only once the buttons are armed; the
// description follows the pointer until a choice is made.
TEST(Startup, TaskChooserChoices)
{
    struct Case
    {
        QPushButton* ProjectTypeDialog::*button;
        int event;
        const char* description;
    } cases[] = {
        {&ProjectTypeDialog::panoramaButton, TaskEvents::multiRow,
         "Bilder zu einem Panorama zusammenfügen. Bilder können in beliebiger Anordnung und Reihenfolge vorliegen. "
         "Ermöglicht komplette Kugel-Panoramen."},
        {&ProjectTypeDialog::importPanoImageButton, TaskEvents::importPanoImage,
         "Ein bestehendes Panoramabild importieren - zur weiteren Bearbeitung oder zur Ausgabe etwa als interaktives "
         "Panorama."},
        {&ProjectTypeDialog::projectButton, TaskEvents::openProject,
         "Ein bestehendes Quillmere-Projekt zur weiteren Bearbeitung öffnen."},
        {&ProjectTypeDialog::singleRowButton, TaskEvents::singleRow,
         "Bilder zu einem klassischen, einreihigen Panorama zusammenfügen."},
        {&ProjectTypeDialog::documentButton, TaskEvents::document,
         "Eine Reihe von Teilbildern eines Dokuments zusammenfügen. Hilfreich um etwa gescannte Kartenteile "
         "zusammenzufügen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        EventSink sink;
        ProjectTypeDialog dialog(nullptr, &sink);
        QPushButton* button = dialog.*c.button;
        dialog.show();
        // Checked before any event runs: on a loaded machine the arming timer may be due by then.
        EXPECT_FALSE(button->isEnabled());
        button->click(); // not armed yet
        runPostedEvents();
        EXPECT_TRUE(sink.types.empty());
        QEvent enter(QEvent::Enter), leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &enter);
        EXPECT_EQ(dialog.Desc->text(), QString::fromUtf8(c.description));
        QCoreApplication::sendEvent(button, &leave);
        EXPECT_TRUE(dialog.Desc->text().isEmpty());

        // The buttons arm after 300 ms; a loaded machine may serve the timer late.
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 10000));
        button->click();
        runPostedEvents();
        EXPECT_EQ(sink.types, std::vector<int>{c.event});
        EXPECT_FALSE(dialog.isVisible());
        QCoreApplication::sendEvent(button, &enter);
        EXPECT_TRUE(dialog.Desc->text().isEmpty()); // after the choice the description stays
    }
    EventSink sink;
    ProjectTypeDialog dialog(nullptr, &sink);
    EXPECT_EQ(dialog.headLabel2->text(), QStringLiteral("Neues Projekt - Aufgabe auswählen"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quillmere 4.0.2"));
    dialog.show();
    QTest::qWait(400);
    dialog.close(); // closed without a choice: nothing is posted
    runPostedEvents();
    EXPECT_TRUE(sink.types.empty());
}

// The task events switch the current document's task; without a document they do nothing.
TEST(Startup, TaskEventsSetTheTaskOfTheCurrentDocument)
{
    StartupScope scope;
    QEvent early{QEvent::Type(TaskEvents::singleRow)};
    QCoreApplication::sendEvent(&scope.window, &early);
    EXPECT_EQ(scope.window.taskModeIndex, 0);
    scope.window.startupPending = true; // no chooser for this document
    scope.window.createDocument(QStringLiteral("Neues Panorama 1"));
    const std::pair<int, int> cases[] = {
        {TaskEvents::singleRow, 1}, {TaskEvents::document, 2}, {TaskEvents::multiRow, 0}};
    for (const auto& [event, index] : cases) {
        QEvent e{QEvent::Type(event)};
        QCoreApplication::sendEvent(&scope.window, &e);
        EXPECT_EQ(scope.window.taskModeIndex, index);
    }
}

} // namespace

// The stored working-area colour reaches the views as the settings are read at start-up.
TEST(Startup, StoredWorkingAreaColourIsApplied)
{
    const norv::ProgramSettings program = norv::programSettings;
    const norv::AppSettings app = norv::appSettings;
    const int scheme = norv::ViewColours::scheme;
    norv::SettingsHooks hooks = startupSettingsHooks(true);
    // The temporary folder and the swap files stay as the test environment set them up.
    hooks.prepareTempFolder = [] { return true; };
    hooks.initImageSystem = nullptr;
    for (const auto& [text, stored, background] :
         std::vector<std::tuple<const char*, int, std::uint32_t>>{{"[Form]\nWorkSpaceProfile=2\n", 2, 0x000000},
                                                                  {"[Form]\nWorkSpaceProfile=0\n", 0, 0xFFFFFF}}) {
        norv::loadSettingsFrom(platform::ProfileFile::fromBytes(text), hooks);
        EXPECT_EQ(norv::ViewColours::scheme, stored) << text;
        EXPECT_EQ(norv::ViewColours::background, background) << text;
    }
    norv::setViewColorScheme(scheme);
    norv::programSettings = program;
    norv::appSettings = app;
}
