// The project and output commands' rules that need no stitch: the load messages, the proposed
// names, the size limits, the alignment box's texts and save-as without images.

#include "engine/host/HostCallbacks.h"
#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "platform/paths.h"
#include "tests/ScratchFolder.h"
#include "tests/ui/ModalAnswer.h"
#include "tests/ui/dialogs/settings/ModalDialog.h"
#include "ui/QuillmereQT.h"
#include "ui/mainwindow/AlignCommands.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/EditCommands.h"
#include "ui/mainwindow/ExportCommands.h"
#include "ui/mainwindow/OutputNames.h"
#include "ui/mainwindow/ProjectCommands.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/MDIChildWin.h"
#include "ui/shell/ProjectLoading.h"
#include "ui/shell/QtHostCallbacks.h"

#include <QApplication>
#include <QDialog>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLocale>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

namespace {

// The alignment's reasons shown in German: their measures take the decimal comma, the names of
// files they mention keep their points.
TEST(AlignCommands, TheAlignmentsMeasuresTakeTheUsersDecimalSign)
{
    // A default-constructed QLocale is a copy of the current default, kept here so that the last
    // line can put it back for later tests.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Pairs of given and expected text. The third mixes both kinds of points: 1.5° changes while
    // v1.2.jpg, in the same sentence, keeps its point. The last has numbers without a unit, and
    // they stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"das Blickfeld lief von 3.5° nach 12.25°", "das Blickfeld lief von 3,5° nach 12,25°"},
        {"die Kontrollpunkte liegen 4.2 Pixel daneben", "die Kontrollpunkte liegen 4,2 Pixel daneben"},
        {"Bilder v1.2.jpg und IMG_0042.JPG verlangen um 1.5° verschiedene Drehungen",
         "Bilder v1.2.jpg und IMG_0042.JPG verlangen um 1,5° verschiedene Drehungen"},
        {"Version 4.0.2", "Version 4.0.2"},
    };
    for (const auto& [given, shown] : cases) EXPECT_EQ(localMeasures(QString::fromUtf8(given)), QString::fromUtf8(shown));
    // The C locale writes a decimal point, so the same function has to leave the measure alone.
    QLocale::setDefault(QLocale(QLocale::C));
    EXPECT_EQ(localMeasures(QStringLiteral("3.5°")), QStringLiteral("3.5°"));
    QLocale::setDefault(before);
}

TEST(ProjectCommands, EveryOpeningResultHasItsMessage)
{
    const QString path = QStringLiteral("/data/Reise.qzp");
    // Result 1 alone puts the path into its text. An empty text stands for a result that this
    // function has nothing to say about.
    const std::vector<std::pair<int, QString>> table = {
        {0, ""},
        {1, "Datei /data/Reise.qzp nicht gefunden!"},
        {2, "Kein gültiges Panorama-Projekt!"},
        {3, ""}, // the moved-images question was declined: nothing more to say
        {4, ""}, // the image loader said why
        {5, "Fehlerhaftes Panorama-Projekt!"},
        {6, ""},
        {9, "Die Größe eines oder mehrerer Einzelbilder stimmt nicht mehr mit der ursprünglichen Größe "
            "überein!"},
    };
    for (const auto& [code, text] : table) EXPECT_EQ(projectLoadMessage(code, path), text) << code;
}

// The window with the Qt back-end and no task chooser.
struct WindowScope
{
    // The members are ready before this body runs, so the earlier callbacks are already saved when
    // the Qt ones replace them. The commands under test reach the window through the global
    // mainWindow.
    WindowScope()
    {
        installQtHostCallbacks();
        mainWindow = &window;
        norv::programSettings.form.showProjectDialog = false;
        window.startupPending = false;
        window.tempFolderCheckDone = true;
    }
    ~WindowScope()
    {
        // Puts the dialog functions back first, since tests replace them with lambdas that refer
        // to their own locals. This body ends before the window member is destroyed, so the window
        // goes away with mainWindow cleared and the earlier callbacks in place.
        restoreDialogSeams();
        mainWindow = nullptr;
        norv::hostCallbacks = before;
    }
    // Declared before the window so that it is read before the window's constructor runs.
    norv::HostCallbacks* before = norv::hostCallbacks;
    QuillmereQT window;
};

TEST(ProjectCommands, LoadFailuresSayWhyAndLeaveTheWindowsAsTheyWere)
{
    ScratchFolder dir;
    const std::string notProject = dir.file("notes.qzp");
    QFile file(QString::fromStdString(notProject));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a project at all, just some text");
    file.close();
    // One path with no file behind it and one file that exists but holds plain text: the two ways
    // to fail have different messages.
    const std::vector<std::pair<std::string, QString>> cases = {
        {dir.file("missing.qzp"),
         QString("Datei %1 nicht gefunden!").arg(QString::fromStdString(dir.file("missing.qzp")))},
        {notProject, "Kein gültiges Panorama-Projekt!"},
    };
    for (const auto& [path, text] : cases)
        for (const bool windowBefore : {false, true}) {
            // A new main window for each of the four runs, so the count of documents and the
            // proposed name start afresh.
            WindowScope scope;
            if (windowBefore) scope.window.onNewProject();
            // The answer has to be in place before the load, because the modal box holds up
            // loadProject until someone closes it.
            ModalAnswer box = ModalAnswer::clicking(QMessageBox::Ok);
            scope.window.loadProject(QString::fromStdString(path), false);
            EXPECT_EQ(box.count, 1);
            EXPECT_EQ(box.text, text);
            EXPECT_EQ(box.title, "Fehler!");
            // No empty document is left behind; the window that was there stays.
            EXPECT_EQ(documentWindows().size(), windowBefore ? 1 : 0);
            norv::PanoDocument* document = scope.window.currentDocument();
            // Without an earlier window there must be no current document; with one, it must still
            // be there under its first name, untouched by the failed load.
            ASSERT_EQ(document != nullptr, windowBefore);
            if (document) {
                EXPECT_EQ(QString::fromStdU16String(document->panorama->projectName), "Neues Panorama 1");
            }
        }
}

// An image too small to be matched is named at import, not left to fail at the alignment.
TEST(ProjectCommands, ImagesTooSmallToMatchAreNamedAtImport)
{
    ScratchFolder dir;
    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::ImageIoRegistry* previous = norv::imageIoRegistry;
    // The import reads its files through this global pointer, so it has to point to the local
    // registry before the command runs.
    norv::imageIoRegistry = &registry;
    const QString tiny = QString::fromStdString(dir.file("tiny.png"));
    const QString fine = QString::fromStdString(dir.file("fine.png"));
    for (const auto& [path, w, h] : {std::tuple{tiny, 1, 1}, std::tuple{fine, 64, 48}}) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        ASSERT_TRUE(image.save(path));
    }
    {
        // The inner block ends the window, and with it the loaded images, while the registry is
        // still the current one.
        WindowScope scope;
        scope.window.onNewProject();
        ModalAnswer box = ModalAnswer::clicking(QMessageBox::Ok);
        // The notice does not refuse anything: the command succeeds and the 1 x 1 image joins the
        // project beside the good one.
        EXPECT_TRUE(importImagesCommand(scope.window, scope.window.currentDocument(), {tiny, fine}));
        EXPECT_EQ(scope.window.currentDocument()->panorama->images.size(), 2u);
        EXPECT_EQ(box.count, 1);
        EXPECT_TRUE(box.text.contains("tiny.png (1 x 1 Pixel)")) << box.text.toStdString();
        EXPECT_FALSE(box.text.contains("fine.png")) << box.text.toStdString();
    }
    norv::imageIoRegistry = previous;
}

// The open command asks through the program's project dialog, with its title and filters, in
// the folder the last project came from.
TEST(ProjectCommands, OpenAsksThroughTheProjectDialog)
{
    QTemporaryDir dir;
    norv::programSettings.recentFiles.loadProjDir = (dir.path() + "/").toStdU16String();
    WindowScope scope;
    QString name, title, folder;
    QStringList filters;
    // The handler runs while the dialog is open and copies out what the checks need, because the
    // dialog may be gone once the command returns. Rejecting it lets the command come back.
    ModalDialog<QFileDialog> dialog([&](QFileDialog& d) {
        name = d.objectName();
        title = d.windowTitle();
        folder = d.directory().absolutePath();
        filters = d.nameFilters();
        d.reject();
    });
    scope.window.on_actionOpenProject_triggered();
    EXPECT_EQ(dialog.count, 1);
    EXPECT_EQ(name, "ProjectOpenDialog");
    EXPECT_EQ(title, "Panorama-Projekt öffnen...");
    // The setting ends in a slash and absolutePath() does not, so the expected folder goes through
    // QDir as well.
    EXPECT_EQ(folder, QDir(dir.path()).absolutePath());
    EXPECT_EQ(filters, (QStringList{"Panorama Projekt (*.qzp *.pto)", "Hugin-Projekt (*.pto)",
                           "Rundgang anderer Betrachter (*.json *.js *.xml)", "Rundgang des Programms (*.html)",
                           "Alle Dateien (*.*)"}));
    // Cancelling the dialog must not leave an empty document window behind.
    EXPECT_TRUE(documentWindows().isEmpty());
}

TEST(ProjectCommands, SaveAsWithoutImagesAsksNothingAndSavesNothing)
{
    WindowScope scope;
    scope.window.onNewProject();
    int asked = 0;
    // Counts the questions and would give a usable path, so a command that asked by mistake would
    // show up in the counter.
    askProjectSavePath = [&](QWidget*, const QString&) {
        ++asked;
        return QString("/tmp/never.qzp");
    };
    EXPECT_FALSE(saveProjectAsCommand(scope.window, scope.window.currentDocument()));
    // A plain save of a project without images has to stop before the question too, even though
    // this project has no file yet.
    EXPECT_FALSE(saveProjectCommand(scope.window, scope.window.currentDocument()));
    EXPECT_EQ(asked, 0);
    // With no document open the command gets a null pointer and simply reports failure.
    EXPECT_FALSE(saveProjectCommand(scope.window, nullptr));
}

TEST(ProjectCommands, FailedSaveSaysSoAndKeepsThePath)
{
    ScratchFolder dir;
    WindowScope scope;
    scope.window.onNewProject();
    norv::PanoDocument* document = scope.window.currentDocument();
    auto* entry = new norv::ImageEntry();
    // The entry is built by hand with tiny images. Without it the save would stop at the rule for
    // projects without images, and the dialog function below would not be reached.
    entry->workingImage = std::make_unique<norv::PanoImage>(8, 8, 4);
    entry->workingImage->files.source.path = u"/nowhere/a.jpg";
    entry->loadedImage = std::make_unique<norv::PanoImage>(8, 8, 4);
    entry->loadedImage->files.source.path = u"/nowhere/a.jpg";
    entry->refCount = 1;
    document->panorama->images.push_back(entry);
    const std::u16string name = document->panorama->projectName;
    askProjectSavePath = [&](QWidget*, const QString&) {
        // The parent folders do not exist, so opening the file for writing fails with the system's
        // own reason, which the box has to repeat.
        return QString::fromStdString(dir.file("no/such/folder/p"));
    };
    ModalAnswer box = ModalAnswer::clicking(QMessageBox::Ok);
    EXPECT_FALSE(saveProjectAsCommand(scope.window, document));
    // The real cause, not a guess at a full or write-protected disk.
    EXPECT_TRUE(box.text.startsWith("Fehler beim Speichern!\n")) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("No such file or directory")) << box.text.toStdString();
    // For a saved project the name is also its path, so a failed save must not leave the new path
    // in it.
    EXPECT_EQ(document->panorama->projectName, name);
}

// The window's outputs never replace a photograph the project is made from, however it is
// spelled (a link, a detour through ".."): the user is told and nothing is written.
TEST(ProjectCommands, OutputsNeverReplaceTheProjectsSourceImages)
{
    ScratchFolder dir;
    // The content is not a real JPEG. Nothing here decodes it; the test needs a file whose bytes
    // can be compared afterwards.
    writeBytes(dir.file("photo.jpg"), "the photograph");
    std::filesystem::create_directories(dir.file("sub"));
    std::filesystem::create_symlink(dir.file("photo.jpg"), dir.file("link.jpg"));
    WindowScope scope;
    scope.window.onNewProject();
    norv::PanoDocument* document = scope.window.currentDocument();
    auto* entry = new norv::ImageEntry();
    entry->workingImage = std::make_unique<norv::PanoImage>(8, 8, 4);
    entry->workingImage->files.source.path = platform::fromUtf8(dir.file("photo.jpg"));
    entry->refCount = 1;
    document->panorama->images.push_back(entry);
    norv::QMRenderer::StreamImage::initImageSystem(norv::QMRenderer::StreamImage::defaultSwapFolder());
    // Without a result, saving an image ends before the dialog, as
    // NothingToSaveOrExportWithoutAResult shows. This small one, with the stage set to match,
    // brings the command as far as its check of the chosen path.
    document->panorama->resultImage = std::make_unique<norv::QMRenderer::StreamImage>(
        16, 8, norv::PixelType::Rgba8, true, norv::QMRenderer::StreamImage::FillOpaqueWhite);
    document->projectState.stage = 12;
    // Three spellings of one file: its own path, a symbolic link, and a detour through a folder
    // that has to exist for the path to resolve. A plain comparison of texts would catch the first
    // alone.
    for (const std::string& output : {dir.file("photo.jpg"), dir.file("link.jpg"), dir.file("sub/../photo.jpg")}) {
        SCOPED_TRACE(output);
        const QString path = QString::fromStdString(output);
        // The lambda refers to this pass's path, so it is set anew in each pass.
        askProjectSavePath = [&](QWidget*, const QString&) { return path; };
        {
            ModalAnswer box = ModalAnswer::clicking(QMessageBox::Ok);
            EXPECT_FALSE(saveProjectAsCommand(scope.window, document));
            EXPECT_EQ(box.text, "Die Datei " + path +
                                    " ist ein Quellbild dieses Projekts und wird nicht überschrieben. Bitte wählen "
                                    "Sie einen anderen Dateinamen.");
        }
        // The same rule on the other route: the image save gets its path from the choice instead
        // of a bare string.
        askSaveImage = [&](QWidget*, const QString&, const QString&) {
            SaveImageChoice choice;
            choice.accepted = true;
            choice.ldrPath = path;
            return choice;
        };
        {
            ModalAnswer box = ModalAnswer::clicking(QMessageBox::Ok);
            EXPECT_FALSE(saveAsImageCommand(scope.window, document));
            EXPECT_NE(box.text.indexOf("ist ein Quellbild dieses Projekts"), -1) << box.text.toStdString();
        }
        // Read after both attempts and through the original path, so a write through the link or
        // the detour would show here too.
        EXPECT_EQ(readBytes(dir.file("photo.jpg")), "the photograph");
    }
}

TEST(OutputNames, ProposalIsTheFirstImagesNameWithPano)
{
    norv::PanoDocument document(u"Neues Panorama 1", 1, 2, {});
    // With no image there is no name to derive, and the proposal is empty.
    EXPECT_EQ(suggestOutputFileName(*document.panorama), "");
    // Only the last suffix is cut, so a.b.tif gives a.b. The point that begins .hidden is no
    // suffix, and the one in the folder ph.otos is not looked at.
    for (const auto& [path, name] :
         std::vector<std::pair<std::u16string, QString>>{{u"/photos/IMG_0815.JPG", "IMG_0815_pano"},
                                                         {u"/photos/scan", "scan_pano"},
                                                         {u"/photos/a.b.tif", "a.b_pano"},
                                                         {u"/ph.otos/.hidden", ".hidden_pano"}}) {
        auto* entry = new norv::ImageEntry();
        entry->workingImage = std::make_unique<norv::PanoImage>(4, 4, 4);
        entry->workingImage->files.source.path = path;
        entry->refCount = 1;
        // Inserted at the front, so the list grows while the first image changes. The proposal has
        // to follow the first image, not one that came earlier in time.
        document.panorama->images.insert(document.panorama->images.begin(), entry);
        EXPECT_EQ(suggestOutputFileName(*document.panorama), name);
    }
}

// An image output starts in the remembered folder; before any is remembered, beside the saved
// project, not in whatever folder the program was started from.
TEST(OutputNames, OutputsStartInTheRememberedFolderElseBesideTheProject)
{
    // A copy of the whole settings, put back at the end because the cases overwrite three of them.
    const auto saved = norv::programSettings;
    struct Case
    {
        const char* name;
        std::u16string project, imageFolder, importFolder;
        bool importForOutputs;
        QString folder;
    };
    // The cases follow the order of choice: the import folder if it is set to serve for outputs,
    // otherwise the last image folder, otherwise the folder of the project file. In the first case
    // the import folder is filled but switched off, so it must not win. A project never saved has
    // a name without a folder, which leaves the proposal empty.
    const Case cases[] = {
        {"a first output of a saved project", u"/fotos/turm/Turm.qzp", u"", u"/karte/", false, "/fotos/turm/"},
        {"the last image's folder", u"/fotos/turm/Turm.qzp", u"/ausgabe/", u"/karte/", false, "/ausgabe/"},
        {"the import folder, as set", u"/fotos/turm/Turm.qzp", u"/ausgabe/", u"/karte/", true, "/karte/"},
        {"a project never saved", u"Neues Panorama 1", u"", u"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        norv::PanoDocument document(c.project, 1, 2, {});
        norv::programSettings.recentFiles.saveImgDir = c.imageFolder;
        norv::programSettings.recentFiles.importDir = c.importFolder;
        norv::programSettings.enabled.useImportAsExportDir = c.importForOutputs;
        EXPECT_EQ(proposedOutputFolder(*document.panorama), c.folder);
    }
    norv::programSettings = saved;
}

TEST(OutputNames, FormatLimitsCountPixelsWithoutAlphaOrASideAbove30000)
{
    struct Case
    {
        std::int64_t w, h;
        int bytes;
        bool exceeds;
    };
    // The count is width x height x 3 channels. 30000 x 23290 makes 2,096,100,000 bytes and
    // passes; with alpha it would be 2.79 GB, more than the 2.7 GB refused one row earlier. The 16
    // bytes of a float pixel count as 12. The two thin images hold few bytes and fail by their
    // side of 30001 alone, once as width and once as height.
    for (const Case& c : std::vector<Case>{{20000, 10000, 4, false}, // 600 MB of 8-bit RGB
                                           {30000, 30000, 4, true},  // 2.7 GB
                                           {30001, 10, 4, true},
                                           {10, 30001, 4, true},
                                           {30000, 23290, 4, false},
                                           {20000, 10000, 16, true}}) // 2.4 GB of float RGB
        EXPECT_EQ(exceedsFormatSizeLimits(c.w, c.h, c.bytes), c.exceeds)
            << c.w << "x" << c.h << "x" << c.bytes;
}

TEST(OutputNames, NoticeShowsUntilItsBoxIsTicked)
{
    norv::programSettings.stitch.formatsMessage = true;
    {
        // Closed with OK but without the tick, so the setting must still be on and the notice must
        // come again.
        ModalAnswer box([](QMessageBox& b) { b.button(QMessageBox::Ok)->click(); });
        warnFormatSizeLimits(nullptr);
        EXPECT_EQ(box.count, 1);
        EXPECT_TRUE(box.text.startsWith("Das Panoramabild überschreitet die Maximalgröße"));
    }
    EXPECT_TRUE(norv::programSettings.stitch.formatsMessage);
    {
        ModalAnswer box([](QMessageBox& b) {
            // The tick has to be set before the click, since the click closes the box.
            b.findChild<QCheckBox*>()->setChecked(true);
            b.button(QMessageBox::Ok)->click();
        });
        warnFormatSizeLimits(nullptr);
    }
    EXPECT_FALSE(norv::programSettings.stitch.formatsMessage);
    // Waits for a box that should not come. Processing the events gives a late one the chance to
    // appear before the count is checked.
    ModalAnswer none = ModalAnswer::clicking(QMessageBox::Ok);
    warnFormatSizeLimits(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(none.count, 0);
    // The setting is global, so it is switched on again for whatever runs next.
    norv::programSettings.stitch.formatsMessage = true;
}

TEST(AlignCommands, UnplacedBoxTextsNameTheCounts)
{
    // The first flag adds the offer to repeat the alignment, the second the offer to place images
    // by their metadata; then come the number of missing images and the total.
    EXPECT_EQ(
        unplacedImagesText(true, false, 2, 10),
        "Es konnten nicht alle Einzelbilder im Panorama zugeordnet werden.\nFür 2 von 10 Bildern wurde keine "
        "Zuordnung gefunden!\n\nSie können\n  a) Die Ausrichtung mit aufwändigerer Erkennung wiederholen\n  "
        "b) "
        "Die Zuordnung mit dem Kontrollpunkteditor bearbeiten\n  c) Fortfahren");
    EXPECT_TRUE(unplacedImagesText(false, false, 1, 3).contains("Für 1 von 3 Bildern"));
    EXPECT_FALSE(unplacedImagesText(false, false, 1, 3).contains("wiederholen"));
    // The letters follow the offers present. With both flags on, going on moves from c) to d);
    // with the second flag alone there is no repeat offer, and the metadata offer stands at b).
    EXPECT_TRUE(unplacedImagesText(true, true, 1, 3).contains("d) Fortfahren"));
    EXPECT_TRUE(
        unplacedImagesText(false, true, 1, 3).contains("b) Die fehlenden Bilder anhand ihrer Metadaten"));
}

TEST(EditCommands, FreeRotationTurnsTheCurrentImageAndRecordsTheTurn)
{
    WindowScope scope;
    scope.window.onNewProject();
    norv::PanoDocument* document = scope.window.currentDocument();
    auto* entry = new norv::ImageEntry();
    entry->loadedImage = std::make_unique<norv::PanoImage>(40, 20, 4);
    entry->refCount = 1;
    document->panorama->images.push_back(entry);
    document->editState->currentItem = 0;
    RotateChoice choice;
    // The lambda reads choice by reference, so the assignment further down changes the answer
    // without replacing the function. As first constructed, it counts as cancelled.
    askRotation = [&](QWidget*) { return choice; };
    EXPECT_FALSE(rotateImageByAngleCommand(scope.window, document)); // cancelled
    EXPECT_EQ(entry->loadedImage->width(), 40);
    choice = {90.0, false, true};
    EXPECT_TRUE(rotateImageByAngleCommand(scope.window, document));
    // A quarter turn of 40 x 20 gives 20 x 40. The tolerance of one pixel leaves room for rounding
    // in the size of the turned frame.
    EXPECT_NEAR(entry->loadedImage->width(), 20, 1);
    EXPECT_NEAR(entry->loadedImage->height(), 40, 1);
    ASSERT_EQ(entry->edits.operations().size(), 1u);
    EXPECT_EQ(entry->edits.operations()[0].kind, norv::ImageOperationKind::RotateFree);
    // The dialog's angle is in degrees and the recorded one in radians, so 90 becomes half of pi.
    EXPECT_NEAR(entry->edits.operations()[0].angle, M_PI / 2, 1e-12);
    EXPECT_TRUE(document->projectState.modified);
    // The list holds one image, so index 3 is out of range; the command must refuse it instead of
    // reading past the end.
    document->editState->currentItem = 3; // no such image
    EXPECT_FALSE(rotateImageByAngleCommand(scope.window, document));
}

// A free turn taken back after its picture's file was deleted: without the original the picture
// cannot be made again without the turn, so the turn stays in the pixels and in the list alike
// (an alignment then sees what the list says), and the user is told.
TEST(EditCommands, UndoOfAFreeTurnWithoutItsOriginalKeepsTheTurnAndSaysSo)
{
    ScratchFolder dir;
    // A real JPEG this time, because the panorama loads it from disk and the undo would need to
    // read it again.
    QImage photo(60, 30, QImage::Format_RGB32);
    photo.fill(QColor(120, 90, 60));
    ASSERT_TRUE(photo.save(QString::fromStdString(dir.file("photo.jpg")), "JPEG", 90));
    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    norv::ImageIoRegistry* previous = norv::imageIoRegistry;
    norv::imageIoRegistry = &registry;
    {
        WindowScope scope;
        scope.window.onNewProject();
        norv::PanoDocument* document = scope.window.currentDocument();
        ASSERT_TRUE(document->panorama->loadImages({platform::fromUtf8(dir.file("photo.jpg"))}, false, nullptr, -1,
                                                   true));
        norv::ImageEntry* entry = document->panorama->images.at(0);
        document->editState->currentItem = 0;
        askRotation = [](QWidget*) { return RotateChoice{30.0, false, true}; };
        ASSERT_TRUE(rotateImageByAngleCommand(scope.window, document));
        ASSERT_EQ(entry->edits.operations().size(), 1u);
        const int turnedWidth = entry->loadedImage->width();
        // The frame grows to hold the turned picture: 60 x cos 30° + 30 x sin 30° is about 67. The
        // width therefore shows later whether the turn is still in the pixels.
        ASSERT_GT(turnedWidth, 60);
        MDIChildWin* window = windowOfDocument(document);
        ASSERT_TRUE(window && window->history);
        // The file goes after the turn and before the undo, so the picture is in memory but can no
        // longer be made again from its source.
        ASSERT_TRUE(QFile::remove(QString::fromStdString(dir.file("photo.jpg"))));
        ModalAnswer box = ModalAnswer::clicking(QMessageBox::Ok);
        window->history->undo(QString());
        // Lets a notice that was queued during the undo come up and be answered before it is
        // counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(box.count, 1);
        EXPECT_TRUE(box.text.contains(QStringLiteral("kann nicht gelesen werden"))) << box.text.toStdString();
        // List and pixels are checked together: had only one of them lost the turn, the two would
        // contradict each other.
        EXPECT_EQ(entry->edits.operations().size(), 1u);
        EXPECT_EQ(entry->loadedImage->width(), turnedWidth);
    }
    norv::imageIoRegistry = previous;
}

TEST(ExportCommands, WriterFollowsTheSuffix)
{
    norv::ImageIoRegistry registry(NORV_PROGRAM_DIR "/io/");
    // The capital letters show that the case of the suffix does not matter. An unknown suffix
    // gives -1 instead of some default writer.
    EXPECT_EQ(writerForSuffix(registry, "/a/b.JPG"), registry.jpegIndex);
    EXPECT_EQ(writerForSuffix(registry, "/a/b.tiff"), registry.tiffIndex);
    EXPECT_EQ(writerForSuffix(registry, "/a/b.png"), registry.pngIndex);
    EXPECT_EQ(writerForSuffix(registry, "/a/b.xyz"), -1);
    // Were the JPEG writer not found, its index could be -1 and the first comparison would hold
    // for nothing; this makes sure there is a real writer behind it.
    EXPECT_GE(registry.jpegIndex, 0);
}

TEST(ExportCommands, NothingToSaveOrExportWithoutAResult)
{
    WindowScope scope;
    scope.window.onNewProject();
    int asked = 0;
    askSaveImage = [&](QWidget*, const QString&, const QString&) {
        ++asked;
        return SaveImageChoice{};
    };
    EXPECT_FALSE(saveAsImageCommand(scope.window, scope.window.currentDocument()));
    // The web export tells its outcomes apart by number: 2 when there is no result to export, and
    // 0 in the last test of this file, where its window did open.
    EXPECT_EQ(webExportCommand(scope.window, scope.window.currentDocument()), 2);
    EXPECT_EQ(asked, 0);
}

// Host slots 28 and 29: the bitmap pickers give the chosen file and keep its folder for the next
// time; a cancelled picker gives nothing.
TEST(HostPickers, BitmapPickersGiveTheChosenFileAndKeepItsFolder)
{
    ScratchFolder dir;
    const QString file = QString::fromStdString(dir.file("mark.png"));
    ASSERT_TRUE(QImage(4, 4, QImage::Format_ARGB32).save(file));
    WindowScope scope;
    bool accept = true;
    QTimer answer;
    // The picker blocks in its own event loop, so the answer has to come from a timer that fires
    // inside it. It looks every 5 ms and does nothing until a file dialog is the active modal
    // window.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (accept) {
            dialog->selectFile(file);
            // Queued, so this handler returns and the selection is in place before the dialog
            // closes.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else {
            dialog->reject();
        }
    });
    answer.start(5);
    auto& recent = norv::programSettings.recentFiles;
    const std::u16string folder = (QFileInfo(file).absolutePath() + "/").toStdU16String();
    // Both host slots take the same arguments and follow the same rules, so one loop covers them.
    // The two remembered folders are emptied at the start of a pass, or the folder kept by the
    // first picker would satisfy the check on the second.
    for (auto* pick : {norv::hostCallbacks->pickHotspotBitmap, norv::hostCallbacks->pickBitmap}) {
        recent.bitmapHotspotsDir.clear();
        recent.overlayBitmapDir.clear();
        accept = true;
        std::u16string path;
        ASSERT_EQ(pick(&path), 1);
        EXPECT_EQ(QString::fromStdU16String(path), QFileInfo(file).absoluteFilePath());
        // The loop does not know which of the two settings belongs to the current picker, so
        // either may hold the folder.
        EXPECT_TRUE(recent.bitmapHotspotsDir == folder || recent.overlayBitmapDir == folder);
        accept = false;
        // Emptied first, so that an empty path afterwards shows that the cancelled picker wrote
        // nothing into it.
        path.clear();
        EXPECT_EQ(pick(&path), 0);
        EXPECT_TRUE(path.empty());
    }
}

// The window's web export starts from the view the project keeps: it reaches the web export's view
// record even when its window is closed unused.
TEST(ExportCommands, WebExportStartsFromTheProjectsStoredView)
{
    norv::programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    WindowScope scope;
    scope.window.onNewProject();
    norv::PanoDocument* document = scope.window.currentDocument();
    ASSERT_TRUE(document);
    document->panorama->resultImage =
        std::make_unique<norv::QMRenderer::StreamImage>(64, 32, norv::PixelType::Rgba8, false);
    // The first value is the pan and the third the horizontal field of view, as the checks at the
    // end read them. 77 is the value followed through the export.
    document->settings.webView = {10, 5, 77, 10, 120};
    QTimer close;
    QObject::connect(&close, &QTimer::timeout, [] {
        // The export window is modal and would hold up the command, so the timer rejects it as
        // soon as it is active.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    close.start(10);
    ASSERT_EQ(webExportCommand(scope.window, document), 0);
    ASSERT_EQ(document->settings.exportViewBlob.size(), 48u);
    double hfov = 0;
    // The record is a block of raw bytes with the field of view as a double at offset 8. Copying
    // it out avoids reading a double through a pointer that may not be aligned for one.
    std::memcpy(&hfov, document->settings.exportViewBlob.data() + 8, 8);
    EXPECT_EQ(hfov, 77);
    // Closing the window unused must leave the project's own view as it was.
    EXPECT_EQ(document->settings.webView.hfov, 77);
    EXPECT_EQ(document->settings.webView.pan, 10);
}

} // namespace
