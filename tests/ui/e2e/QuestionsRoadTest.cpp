// The questions of the window's road asked only where the photographs and the project leave
// something open, and never with "always" ticked for the user: the program started through main's
// own start-up with camera files whose EXIF data exiftool wrote, as a camera writes it.

#include "tests/ui/e2e/WindowRoad.h"
#include "tests/ui/shell/SampleRig.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/RequiredReference.h"

#include "engine/host/AppSettings.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectCamera.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <QPushButton>
#include <QDir>
#include <QProcess>

#include <string>
#include <vector>

namespace {

using namespace road;

// Writes the tags `tags` ("-Name=value" as exiftool takes them) into `files`; false when exiftool
// failed (scripts/setup installs it).
bool writeExif(const QStringList& files, const QStringList& tags)
{
    // -overwrite_original keeps exiftool from leaving a backup copy beside each photograph. A
    // program that cannot be started, one that takes longer than 60 seconds, a crash and a
    // non-zero exit code all come out as false.
    QProcess exiftool;
    exiftool.start(QStringLiteral("exiftool"), QStringList{"-q", "-overwrite_original"} + tags + files);
    return exiftool.waitForFinished(60000) && exiftool.exitStatus() == QProcess::NormalExit && exiftool.exitCode() == 0;
}

// Three overlapping views of a photograph, 40 degrees wide (48 mm on a full-frame camera), named
// as the camera names them; with the camera's EXIF data when `exif`.
QStringList cameraViews(const ScratchFolder& home, bool exif)
{
    // The views are 480 by 360 pixels, the size the field of view is later computed with.
    const Rig rig = cutRig(home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"});
    QStringList views;
    for (int i = 0; i < rig.views.size(); ++i) {
        // The numbers count up from 4711, so the three views become DSC_4711.JPG, DSC_4712.JPG and
        // DSC_4713.JPG, in the order they were cut.
        const QString name = QFileInfo(rig.views[i]).absolutePath() + QStringLiteral("/DSC_%1.JPG").arg(4711 + i, 4, 10, QLatin1Char('0'));
        // Any failure gives an empty list, never a partial one, so the callers need only check for
        // three views.
        if (!QFile::rename(rig.views[i], name)) return {};
        views << name;
    }
    // The tags are written after the renaming, to the names the program will be given. The
    // exposure is the same in every view, so the files do not look like a bracket.
    if (exif && !writeExif(views, {"-Make=NIKON CORPORATION", "-Model=NIKON D750", "-FocalLength=48",
                                   "-FocalLengthIn35mmFormat=48", "-ExposureTime=1/250", "-FNumber=8", "-ISO=100"}))
        return {};
    return views;
}

// Half a second after the modal window on the screen came up, for its layout.
std::function<bool()> settledDialog()
{
    // The clock is shared because a std::function may be copied, and every copy has to go on with
    // the same time. It starts at the first call that sees a modal window and is never restarted,
    // so each step needs a settledDialog() of its own.
    auto since = std::make_shared<QElapsedTimer>();
    return [since] {
        if (!QApplication::activeModalWidget()) return false;
        if (!since->isValid()) since->start();
        return since->elapsed() > 500;
    };
}

// F3 once `count` images are in; then, whether the presets question came (it is declined with
// "Nein" then), until the images are aligned.
std::vector<Step> aligningRecording(int count, bool& asked)
{
    // asked is captured by reference and written while the program runs, so the caller's variable
    // has to outlive the run. It is only ever set to true, and the caller must start it as false.
    return {
        {"F3 once the images are in", [count] { return idle() && imageCount() == count; }, [] { press(Qt::Key_F3); }},
        {"aligned, or the question declined",
         [] { return messageBox(QStringLiteral("Keine Vorgaben")) || (idle() && stage() >= 10); },
         [&asked] {
             // The step is also reached when the images aligned without a question. Then there is
             // no box and nothing to do, and the next step passes at once. After a declined
             // question that next step waits for the alignment.
             if (QMessageBox* box = messageBox(QStringLiteral("Keine Vorgaben"))) {
                 asked = true;
                 boxButton(box, QMessageBox::No)->click();
             }
         }},
        {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}},
    };
}

// Ctrl+S with `project` typed as the name, then Ctrl+O with it: the project opened again in a
// second document window.
std::vector<Step> savedAndReopened(const QString& project)
{
    // The project's name is captured by value, as the steps outlive this call. Ctrl+O waits until
    // the file exists, since the open dialog is given the same name. The first document stays
    // open, which is why the reopened one is recognised by a count of two windows; a caller with
    // other windows open could not use these steps as they are.
    return {
        {"Ctrl+S", [] { return idle(); }, [] { press(Qt::Key_S, Qt::ControlModifier); }},
        {"the project's name", [] { return fileDialog(QStringLiteral("Projekt speichern...")) != nullptr; },
         [project] { typeFileName(fileDialog(QStringLiteral("Projekt speichern...")), project); }},
        {"Ctrl+O once saved", [project] { return idle() && QFileInfo::exists(project); },
         [] { press(Qt::Key_O, Qt::ControlModifier); }},
        {"the project to open", [] { return fileDialog(QStringLiteral("Panorama-Projekt öffnen...")) != nullptr; },
         [project] { typeFileName(fileDialog(QStringLiteral("Panorama-Projekt öffnen...")), project); }},
        {"the reopened project", [] { return idle() && documentWindows().size() == 2; }, [] {}},
    };
}

// Photographs that say their focal length need no presets: F3 aligns at once, from the EXIF's
// 48 mm, and the aligned project does not ask later either.
TEST(QuestionsRoad, FocalLengthsInTheExifAreNotAskedFor)
{
    // The field of view is read from the live document before the window closes, which is possible
    // because the program runs inside the test's own process.
    ProgramEnvironment environment;
    const QStringList views = cameraViews(environment.home, true);
    ASSERT_EQ(views.size(), 3) << "scripts/setup installs exiftool and plasma-workspace-wallpapers";
    bool asked = false;
    // 0 is far outside the accepted range, so a run that never reached the reading step fails.
    double hfov = 0;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + aligningRecording(3, asked) +
              std::vector<Step>{{"the aligned field of view", [] { return idle(); },
                                 [&] {
                                     const norv::PanoramaSettings& s = documentWindow()->document->settings;
                                     // On a frame 36 mm wide, 48 mm give 2 * atan(18 / 48), about
                                     // 41 degrees, which lies within the 2 degrees allowed around
                                     // 40. A guessed lens of 35 mm would give about 54 and fail.
                                     hfov = norv::horizontalFieldOfView(s.focalLength, s.sensorWidth, s.sensorHeight, 480, 360, 1);
                                 }}} +
              closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_FALSE(asked) << "the presets were asked for though every file says its focal length";
    // The 48 mm of the EXIF (a 40-degree view) aligned, not a guess.
    EXPECT_NEAR(hfov, 40.0, 2.0);
}

// Photographs without EXIF are asked for once; the project saved and reopened already has its
// lens: "Fertig!" of "Grafiken einfügen", which aligns again, does not ask.
TEST(QuestionsRoad, AReopenedProjectIsNotAskedForItsPresets)
{
    // The views carry no EXIF here, so that the first alignment has to ask. Only then does the
    // silence of the second one show that the lens came from the project file.
    ProgramEnvironment environment;
    const QStringList views = cameraViews(environment.home, false);
    ASSERT_EQ(views.size(), 3);
    const QString project = QString::fromStdString(environment.home.file("wald.qzp"));
    const QString graphics = QStringLiteral("Grafiken einfügen");
    bool askedFirst = false, askedReopened = false;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + aligningRecording(3, askedFirst) +
              savedAndReopened(project) +
              std::vector<Step>{
                  {"Ctrl+Shift+I on the reopened project", [] { return idle() && documentWindows().size() == 2 && stage() >= 10; },
                   [] { press(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier); }},
                  {"the graphics panel's \"Fertig!\"", [graphics] { return idle() && visibleButton(toolWindow(graphics), "Fertig!"); },
                   [graphics] { visibleButton(toolWindow(graphics), "Fertig!")->click(); }},
                  {"aligned again, or the question declined",
                   [] {
                       // The reopened project is already aligned, so stage() alone would be true
                       // before anything happened. Waiting for the panel to be gone as well keeps
                       // the step from passing while "Fertig!" is still being dealt with.
                       return messageBox(QStringLiteral("Keine Vorgaben")) ||
                              (idle() && !visibleWindow("ToolboxDialog") && stage() >= 10);
                   },
                   [&] {
                       // A question here is recorded and declined, so the run reaches its end and
                       // the test reports the unwanted question instead of a step that timed out.
                       if (QMessageBox* box = messageBox(QStringLiteral("Keine Vorgaben"))) {
                           askedReopened = true;
                           boxButton(box, QMessageBox::No)->click();
                       }
                   }},
                  closingDecliningEverySave(),
              });
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(askedFirst) << "files without EXIF leave the focal length open";
    EXPECT_FALSE(askedReopened) << "the reopened project was asked for its presets";
}

// A bracket of camera files: the HDR question comes with "Immer diese Einstellung verwenden"
// clear, and its Return answers for this project only; the program goes on asking.
TEST(QuestionsRoad, TheHdrQuestionsReturnAnswersThisProjectOnly)
{
    ProgramEnvironment environment;
    // The shots are made as plain images first; the EXIF data that marks them as a bracket is
    // added below.
    QStringList shots = forestBracket(environment.home.file("DSC"), 480);
    ASSERT_EQ(shots.size(), 3) << "scripts/setup installs plasma-workspace-wallpapers";
    const char* times[] = {"-ExposureTime=1/1000", "-ExposureTime=1/250", "-ExposureTime=1/60"};
    // Each file gets its own exposure time and otherwise equal tags. From 1/1000 to 1/250 to 1/60
    // is about four times the light at each step, so only the exposure time sets the frames apart.
    // The focal length is given so that the presets question has no reason to come.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeExif({shots[i]}, {"-Make=NIKON CORPORATION", "-Model=NIKON D750", "-FocalLength=48",
                                           "-FocalLengthIn35mmFormat=48", times[i], "-FNumber=8", "-ISO=100"}));
    // Each value starts on its failing side: ticked as true, shown as false and the numbers as -1.
    // A step that was never reached can therefore not look like the expected result. Only asked
    // starts at the value hoped for, as it records something that must not happen.
    bool shown = false, ticked = true, asked = false;
    int strategyBefore = -1, strategyAfter = -1, mode = -1;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"F3 once the images are in", [] { return idle() && imageCount() == 3; },
         [&] {
             // Read in the same action, just before F3, so it is the setting as it stood before
             // the question could change it.
             strategyBefore = norv::appSettings.hdrStrategy;
             press(Qt::Key_F3);
         }},
        {"the HDR question, or the presets question declined",
         [] { return visibleWindow("HdrModeDialog") || messageBox(QStringLiteral("Keine Vorgaben")); },
         [&] {
             // If the presets question comes first it is declined and noted, and the next step
             // waits for the HDR question. If the HDR question is already there, this step leaves
             // it alone.
             if (QMessageBox* box = messageBox(QStringLiteral("Keine Vorgaben"))) {
                 asked = true;
                 boxButton(box, QMessageBox::No)->click();
             }
         }},
        {"Return on the HDR question", [] { return visibleWindow("HdrModeDialog") != nullptr; },
         [&] {
             // The box is read before Return is sent, because Return answers the question and the
             // dialog is then on its way out.
             QWidget* dialog = visibleWindow("HdrModeDialog");
             shown = true;
             ticked = dialog->findChild<QCheckBox*>(QStringLiteral("alwaysBox"))->isChecked();
             // The key goes to the widget that has the focus, as a real key press would, so the
             // test also covers which control the dialog starts on. The dialog itself is used only
             // when nothing has the focus.
             QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Return);
         }},
        {"the aligned bracket", [] { return idle() && stage() >= 10; },
         [&] {
             // Read once the bracket is aligned, when the answer has taken effect. The
             // program-wide setting must be what it was, while the answer shows in the document's
             // own hdrMode.
             strategyAfter = norv::appSettings.hdrStrategy;
             mode = documentWindow()->document->settings.hdrMode;
         }},
    } + closeDecliningSave());
    EXPECT_EQ(road.run(shots), 0);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(asked) << "the bracket's files say their focal length";
    EXPECT_FALSE(ticked) << "\"Immer diese Einstellung verwenden\" came ticked";
    // Checked as well as the value afterwards: an unchanged setting means something only if the
    // run began with the one that asks.
    EXPECT_EQ(strategyBefore, 3);
    EXPECT_EQ(strategyAfter, 3) << "one Return made the answer permanent";
    EXPECT_EQ(mode, 1) << "Exposure Fusion for this project";
}

// The exposure panel opens on the panorama, fitted into the view, not on an empty part of it:
// after a render too, whose picture the panel drops.
TEST(QuestionsRoad, TheExposurePanelOpensOnThePanorama)
{
    ProgramEnvironment environment;
    const QStringList views = cameraViews(environment.home, true);
    ASSERT_EQ(views.size(), 3);
    const QString exposure = QStringLiteral("Belichtung und Weißabgleich");
    const QString render = QStringLiteral("Panorama fertigstellen");
    bool asked = false;
    // 0 fails the check at the end, so the test cannot pass without the measurement having been
    // made.
    double share = 0;
    QString title;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + aligningRecording(3, asked) +
              std::vector<Step>{
                  {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
                  {"the render panel's Ok", [render] { return idle() && visibleButton(toolWindow(render), "Ok"); },
                   [render] { visibleButton(toolWindow(render), "Ok")->click(); }},
                  {"Ctrl+Shift+E on the rendered panorama", [] { return idle() && stage() >= 12 && !visibleWindow("ToolboxDialog"); },
                   [] { press(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier); }},
                  {"the exposure panel, the render's picture let go",
                   [exposure] {
                       // The message about the dropped picture stands in the way of the panel this
                       // step waits for, so it is answered inside the condition. Its default
                       // button is the one that agrees. The step is ready only when the panel's
                       // own "Fertig!" can be seen.
                       if (QMessageBox* box = messageBox(QStringLiteral("verworfen")))
                           if (QAbstractButton* yes = box->defaultButton()) yes->click();
                       return visibleButton(toolWindow(exposure), "Fertig!") != nullptr;
                   },
                   [] {}},
                  {"the panel's view settled", settled(),
                   [&, exposure] {
                       // Share and title are taken while the panel is still open; the click on
                       // "Fertig!" ends the state being measured. The title is kept only for the
                       // failure message.
                       share = panoramaShare();
                       title = documentWindow()->windowTitle();
                       visibleButton(toolWindow(exposure), "Fertig!")->click();
                   }},
              } +
              closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    // The start value of 0 and a view beside the panorama both stay under this bound; more than a
    // quarter is asked for.
    EXPECT_GT(share, 0.25) << "the exposure panel opened on an empty view; the title says " << title.toStdString();
}

// A project saved in the session that made it is the project its reopening saves again, byte for
// byte: nothing of the session (a cache, a state only the live document has) reaches the file.
TEST(QuestionsRoad, AProjectSavedInItsSessionIsTheOneItsReopeningSaves)
{
    ProgramEnvironment environment;
    const QStringList views = cameraViews(environment.home, true);
    ASSERT_EQ(views.size(), 3);
    // Both projects are saved into the same folder, so the place of the file cannot be the reason
    // for a difference between them.
    const QString first = QString::fromStdString(environment.home.file("views/erst.qzp"));
    const QString again = QString::fromStdString(environment.home.file("views/wieder.qzp"));
    const QString render = QStringLiteral("Panorama fertigstellen");
    bool asked = false;
    // The panorama is rendered before the first save, so that the session holds more than a
    // freshly opened project does. The reopened project is saved under the second name without any
    // change, and the window closes only once that file exists.
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + aligningRecording(3, asked) +
              std::vector<Step>{
                  {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
                  {"the render panel's Ok", [render] { return idle() && visibleButton(toolWindow(render), "Ok"); },
                   [render] { visibleButton(toolWindow(render), "Ok")->click(); }},
                  {"the rendered panorama", [] { return idle() && stage() >= 12 && !visibleWindow("ToolboxDialog"); }, [] {}},
              } +
              savedAndReopened(first) +
              std::vector<Step>{
                  {"Ctrl+U on the reopened project", [] { return idle() && documentWindows().size() == 2; },
                   [] { press(Qt::Key_U, Qt::ControlModifier); }},
                  {"the second name", [] { return visibleWindow("QFileDialog") != nullptr; },
                   [again] {
                       // The dialog is found by its class and not by its title, unlike the dialogs
                       // for saving and opening. It must be the only visible QFileDialog at this
                       // point.
                       auto* dialog = qobject_cast<QFileDialog*>(visibleWindow("QFileDialog"));
                       typeFileName(dialog, again);
                   }},
                  closingDecliningEverySave([again] { return idle() && QFileInfo::exists(again); }),
              });
    EXPECT_EQ(road.run(views), 0);
    QFile a(first), b(again);
    // Both files are opened as raw bytes, without text mode, so that no line ending is translated
    // before the comparison.
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray before = a.readAll(), after = b.readAll();
    // Collects the positions of differing bytes for the message: with differences at 12 and 40 it
    // reads "12 40 ".
    std::string differing;
    // Only the common length is walked, so no byte is read past the end of the shorter file. A
    // file that merely goes on longer leaves the list empty and is caught by the comparison of the
    // whole arrays below.
    for (int i = 0; i < std::min(before.size(), after.size()); ++i)
        if (before[i] != after[i]) differing += std::to_string(i) + " ";
    // The positions are cut to 400 characters, since one shifted byte can make nearly everything
    // after it differ.
    EXPECT_TRUE(before == after) << "sizes " << before.size() << " and " << after.size() << "; bytes differ at "
                                 << differing.substr(0, 400);
}

// A saved panorama whose panels were opened and finished without a change closes without a save
// question: the post-processing panel's Ok, and the same panel finished by a switch to another
// document (the window finishes an open panel by its Ok then).
TEST(QuestionsRoad, PanelsFinishedWithoutAChangeLeaveNothingToSave)
{
    // The panel is opened twice on the saved panorama, finished first by its Ok and then by the
    // switch to a second document. The steps begin only when the project file exists and the
    // document is no longer marked as modified, so a save question at the end can come only from
    // what follows the save.
    ProgramEnvironment environment;
    const QStringList views = cameraViews(environment.home, true);
    ASSERT_EQ(views.size(), 3);
    const QString project = QString::fromStdString(environment.home.file("wald.qzp"));
    const QString render = QStringLiteral("Panorama fertigstellen");
    // Triggers the menu's action directly, found by its object name, so the step does not depend
    // on a label or a shortcut.
    const auto postProcessing = [] {
        mainWindow->findChild<QAction*>(QStringLiteral("actionPostProcessingBasics"))->trigger();
    };
    // Shared by the two panel steps. It looks for the Ok in whichever toolbox dialog is visible,
    // so no other panel may be open at the same time.
    const auto panelOk = [] { return idle() && visibleButton(visibleWindow("ToolboxDialog"), "Ok"); };
    // Makes the given document the active one in the window's MDI area. The test uses it both to
    // come back to the panorama and to leave it while the panel is open.
    const auto activate = [](MDIChildWin* window) {
        mainWindow->findChild<QMdiArea*>()->setActiveSubWindow(window);
    };
    bool asked = false;
    int questions = 0;
    MDIChildWin* panorama = nullptr;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + aligningRecording(3, asked) +
              std::vector<Step>{
                  {"F5", [] { return idle(); }, [&panorama] {
                       // Remembered while it is the only document, since later steps have to tell
                       // it from the second one. The pointer is used until the window closes, so
                       // the document must stay open throughout.
                       panorama = documentWindow();
                       press(Qt::Key_F5);
                   }},
                  {"the render panel's Ok", [render] { return idle() && visibleButton(toolWindow(render), "Ok"); },
                   [render] { visibleButton(toolWindow(render), "Ok")->click(); }},
                  {"Ctrl+S on the rendered panorama", [] { return idle() && stage() >= 12 && !visibleWindow("ToolboxDialog"); },
                   [] { press(Qt::Key_S, Qt::ControlModifier); }},
                  {"the project's name", [] { return fileDialog(QStringLiteral("Projekt speichern...")) != nullptr; },
                   [project] { typeFileName(fileDialog(QStringLiteral("Projekt speichern...")), project); }},
                  {"the post-processing panel once saved",
                   [project] { return idle() && QFileInfo::exists(project) && !documentWindow()->document->projectState.modified; },
                   postProcessing},
                  {"its Ok, nothing changed", panelOk, [] { visibleButton(visibleWindow("ToolboxDialog"), "Ok")->click(); }},
                  {"a second document", [] { return idle() && !visibleWindow("ToolboxDialog"); },
                   [] { press(Qt::Key_N, Qt::ControlModifier); }},
                  {"the task chooser's \"Panorama erstellen\"",
                   [] { return visibleButton(visibleWindow("ProjectTypeDialog"), QStringLiteral("Panorama erstellen")) != nullptr; },
                   [] { visibleButton(visibleWindow("ProjectTypeDialog"), QStringLiteral("Panorama erstellen"))->click(); }},
                  {"the panorama's window again", [] { return idle() && documentWindows().size() == 2; },
                   [&] { activate(panorama); }},
                  {"the post-processing panel", [&panorama] { return idle() && documentWindow() == panorama; },
                   postProcessing},
                  {"the other document while the panel is open", panelOk,
                   [&] {
                       // There are exactly two documents here, so the one that is not the panorama
                       // is the other. Activating it is all this step does: the panel gets no
                       // click of its own, and the next step waits until it has gone.
                       for (MDIChildWin* window : documentWindows())
                           if (window != panorama) activate(window);
                   }},
                  {"closing the window", [] { return idle() && !visibleWindow("ToolboxDialog"); },
                   [&questions] {
                       // close() does not return while a modal save question is up, so a timer has
                       // to deal with it from within the question's event loop. It ticks every 10
                       // ms until the main window, its parent, is destroyed.
                       auto* answer = new QTimer(mainWindow);
                       QObject::connect(answer, &QTimer::timeout, [&questions] {
                           if (QMessageBox* box = messageBox(QStringLiteral("speichern")))
                               if (QAbstractButton* no = boxButton(box, QMessageBox::No)) {
                                   // Counted as well as declined: the count is the result of the
                                   // test, and the click lets the program end so that it can be
                                   // reported.
                                   ++questions;
                                   no->click();
                               }
                       });
                       answer->start(10);
                       mainWindow->close();
                   }},
              });
    EXPECT_EQ(road.run(views), 0);
    EXPECT_FALSE(asked) << "the files say their focal length";
    // The count covers both documents, so the untouched second one must close without a question
    // too.
    EXPECT_EQ(questions, 0) << "a save question after nothing changed";
}

// "Einstellungen" at 96 and 144 dpi: the group under "Zeige Hinweis, wenn:", opened, is as tall
// as its notices, each of them whole inside it.
class NoticeGroupAtFont : public testing::TestWithParam<std::pair<int, bool>>
{
};

TEST_P(NoticeGroupAtFont, HoldsItsNoticesWhole)
{
    // The first value is the dpi for the fonts, the second says whether the program is shown on an
    // X server of its own with that dpi.
    const auto [dpi, xServer] = GetParam();
    ProgramEnvironment environment;
    // Held outside the if so that the server lives until the test ends. It is declared after the
    // environment and is therefore destroyed before it.
    std::unique_ptr<norv::testsupport::PrivateXServer> server;
    if (xServer) {
        server = std::make_unique<norv::testsupport::PrivateXServer>("1600x1000x24", dpi);
        // An empty display name means that no server came up. The case is then skipped, as it says
        // nothing about the dialog.
        if (server->display.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "Xvfb is missing";
        environment.onXServer(server->display);
    }
    // Qt reads this variable when the application starts, so it has to be set before road.run().
    // It is set in the X server case too, to the same dpi as the server.
    environment.env.set("QT_FONT_DPI", std::to_string(dpi).c_str());
    // Holds the labels of the notices that do not fit, so that a failure names them and does not
    // just count them.
    std::vector<std::string> cut;
    int notices = 0;
    // The group is opened in one step and measured in a later one. The wait of settledDialog() in
    // between gives the layout time to make room for the notices; measured at once, they could
    // still have their old sizes.
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"\"Einstellungen...\"", [] { return idle(); },
         [] { menuEntry(*mainWindow, {"Datei", "Einstellungen..."})->trigger(); }},
        {"the notice group opened", [] { return visibleWindow("PrefsDialog") != nullptr; },
         [] { visibleWindow("PrefsDialog")->findChild<QGroupBox*>(QStringLiteral("showDialogsBox"))->setChecked(true); }},
        {"the group measured", settledDialog(), [&] {
             QWidget* dialog = visibleWindow("PrefsDialog");
             auto* group = dialog->findChild<QGroupBox*>(QStringLiteral("showDialogsBox"));
             for (QCheckBox* notice : group->findChildren<QCheckBox*>()) {
                 // A notice hidden on purpose takes no room in the group, so it is neither
                 // measured nor counted.
                 if (notice->isHidden()) continue;
                 ++notices;
                 // A notice can be cut in two ways: it reaches past the group's edge, or the
                 // layout has squeezed it below the height it asks for. One that wants 24 pixels
                 // and gets 18 lies inside the group and is still cut.
                 if (!group->rect().contains(notice->geometry()) || notice->height() < notice->sizeHint().height())
                     cut.push_back(notice->text().toStdString());
             }
             // Escape leaves the dialog without accepting it. It must be gone before the next
             // step, which closes the main window.
             QTest::keyClick(dialog, Qt::Key_Escape);
         }},
        {"closing the empty project's window", [] { return idle(); }, [] { mainWindow->close(); }},
    });
    // No images are given on the command line, as the settings can be reached from an empty
    // project.
    EXPECT_EQ(road.run({}), 0);
    // Without this count an empty list of cut notices would also come from a group that showed
    // none at all.
    EXPECT_EQ(notices, 2);
    EXPECT_TRUE(cut.empty()) << testing::PrintToString(cut);
}

// Three cases: 96 and 144 dpi by the font setting alone, and 144 dpi on an X server as well.
INSTANTIATE_TEST_SUITE_P(Fonts, NoticeGroupAtFont,
                         testing::Values(std::pair{96, false}, std::pair{144, false}, std::pair{144, true}),
                         [](const testing::TestParamInfo<std::pair<int, bool>>& info) {
                             // The names come out as Dpi96, Dpi144 and XServerDpi144. The prefix
                             // is needed because two cases share 144, and the names within a suite
                             // must differ.
                             return (info.param.second ? "XServerDpi" : "Dpi") + std::to_string(info.param.first);
                         });

} // namespace
