// A project handed to the running program by the system: the file-open request, the deferred load
// into a new document and what the user is told when it fails.

#include "engine/host/HostCallbacks.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/ProjectFile.h"
#include "engine/view/PanoDocument.h"
#include "tests/ScratchFolder.h"
#include "tests/ui/ModalAnswer.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/QuillmereQT.h"
#include "ui/shell/PanoApplication.h"
#include "ui/shell/ProjectLoading.h"
#include "ui/shell/QtHostCallbacks.h"

#include <QCoreApplication>
#include <QFileOpenEvent>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The Qt back-end for one test, and the main window the events go to.
struct MainWindowScope
{
    MainWindowScope()
    {
        installQtHostCallbacks();
        mainWindow = &window;
    }
    ~MainWindowScope()
    {
        mainWindow = nullptr;
        norv::hostCallbacks = before;
    }

    // Hands `path` over as the system does and lets the posted events run.
    void requestOpen(const std::string& path)
    {
        QFileOpenEvent request(QString::fromStdString(path));
        EXPECT_TRUE(handleFileOpenRequest(&request));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    norv::HostCallbacks* before = norv::hostCallbacks;
    QuillmereQT window;
};

std::string multiRowProject(const ScratchFolder& dir, const std::string& name, const std::vector<std::string>& images)
{
    norv::ProjectFileModel model;
    model.flags2 = 8;
    for (const std::string& image : images) {
        norv::ProjectImage entry;
        entry.path = image;
        model.images.push_back(entry);
    }
    const std::string path = dir.file(name);
    EXPECT_TRUE(norv::saveProjectFile(path, model));
    return path;
}

TEST(ProjectLoading, FileOpenRequestLoadsTheProjectIntoANewDocument)
{
    ScratchFolder dir;
    const std::string empty = multiRowProject(dir, "empty.qzp", {});
    MainWindowScope scope;
    ASSERT_TRUE(scope.window.startupPending);
    ModalAnswer none = ModalAnswer::clicking(QMessageBox::Ok);
    scope.requestOpen(empty);
    EXPECT_FALSE(scope.window.startupPending);
    EXPECT_EQ(none.count, 0);
    ASSERT_EQ(std::size_t(documentWindows().size()), 1u);
    const norv::PanoDocument& document = *documentWindows().front()->document;
    EXPECT_EQ(document.panorama->projectKind, 2);
    EXPECT_EQ(document.panorama->projectName, QString::fromStdString(empty).toStdU16String());
    EXPECT_EQ(scope.window.documentCounter, 1);

    // A further load closes the documents that hold no images.
    scope.requestOpen(empty);
    EXPECT_EQ(std::size_t(documentWindows().size()), 1u);
    EXPECT_EQ(scope.window.documentCounter, 2);
}

// What the user is told when a load fails; no empty document is left behind.
TEST(ProjectLoading, FailedLoadsSayWhyAndLeaveNoEmptyDocument)
{
    ScratchFolder dir;
    writeBytes(dir.file("notes.txt"), "not a project at all, but long enough");
    writeBytes(dir.file("short.qzp"), "QZPF0");
    struct Case
    {
        const char* name;
        std::string path;
        QString message;
    };
    const Case cases[] = {
        {"missing file", dir.file("gone.qzp"), "Datei " + QString::fromStdString(dir.file("gone.qzp")) + " nicht gefunden!"},
        {"no project", dir.file("notes.txt"), "Kein gültiges Panorama-Projekt!"},
        {"damaged", dir.file("short.qzp"), "Fehlerhaftes Panorama-Projekt!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindowScope scope;
        ModalAnswer box = ModalAnswer::clicking(QMessageBox::Ok);
        scope.requestOpen(c.path);
        EXPECT_EQ(box.count, 1);
        EXPECT_EQ(box.title, "Fehler!");
        EXPECT_EQ(box.text, c.message);
        EXPECT_TRUE(documentWindows().isEmpty());
    }
}

// A Hugin project is opened like the program's own: its refusals say the reader's reason, and its
// missing images are asked for.
TEST(ProjectLoading, HuginProjectsOpenThroughTheSameRoad)
{
    ScratchFolder dir;
    // An image that is no image file; a pipe named like a script, which the window never opens
    // (a pipe without a writer would hold the window for good).
    writeBytes(dir.file("device.pto"), "p f2 w100 h50 v360\ni w10 h10 f0 v50 n\"/dev/zero\"\n");
    // The same for the program's own projects: a name that is there is never "nicht gefunden!".
    ASSERT_EQ(::mkfifo(dir.file("pipe.pto").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.qzp").c_str(), 0600), 0);
    const struct
    {
        const char* file;
        const char* starts;
        const char* says;
    } cases[] = {
        {"device.pto", "Fehlerhaftes Panorama-Projekt!",
         "\"/dev/zero\" ist keine lesbare Bilddatei (ein Gerät)"},
        {"pipe.pto", "Die Datei lässt sich nicht öffnen", "keine lesbare gewöhnliche Datei"},
        {"pipe.qzp", "Die Datei lässt sich nicht öffnen", "keine lesbare gewöhnliche Datei"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        MainWindowScope scope;
        ModalAnswer box = ModalAnswer::clicking(QMessageBox::Ok);
        scope.requestOpen(dir.file(c.file));
        EXPECT_EQ(box.count, 1);
        EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(c.starts))) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(QString::fromUtf8(c.says))) << box.text.toStdString();
        EXPECT_FALSE(box.text.contains(QStringLiteral("nicht gefunden"))) << box.text.toStdString();
        EXPECT_TRUE(documentWindows().isEmpty());
    }
    writeBytes(dir.file("p.pto"), "# hugin project\np f2 w100 h50 v360\ni w10 h10 f0 v50 n\"gone.jpg\"\n");
    MainWindowScope scope;
    ModalAnswer question = ModalAnswer::clicking(QMessageBox::No);
    scope.window.loadProject(QString::fromStdString(dir.file("p.pto")), false);
    EXPECT_EQ(question.count, 1);
    EXPECT_TRUE(question.text.contains(QString::fromStdString(dir.file("gone.jpg")))) << question.text.toStdString();
}

// A missing image asks whether to look elsewhere; declining ends the load without a further box.
TEST(ProjectLoading, MissingImageAsksForItsFolder)
{
    ScratchFolder dir;
    const std::string project = multiRowProject(dir, "p.qzp", {"gone.jpg"});
    MainWindowScope scope;
    ModalAnswer question = ModalAnswer::clicking(QMessageBox::No);
    scope.window.loadProject(QString::fromStdString(project), false);
    EXPECT_EQ(question.count, 1);
    EXPECT_TRUE(question.text.contains(QString::fromStdString(dir.file("gone.jpg")))) << question.text.toStdString();
    EXPECT_TRUE(question.text.contains("in einem anderen Verzeichnis"));
    ModalAnswer further = ModalAnswer::clicking(QMessageBox::Ok);
    QCoreApplication::processEvents();
    EXPECT_EQ(further.count, 0);
    EXPECT_TRUE(documentWindows().isEmpty());
}

} // namespace
