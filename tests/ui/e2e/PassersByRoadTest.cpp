// Three frames of one view at one exposure with a passer-by in one, brought into the window the
// way a user brings them (on the command line, "Panorama erstellen"), aligned, rendered with
// "Passanten entfernen", saved as a project, reopened and rendered again: the passer-by is gone
// both times, the two pictures are the same, and they are the batch's --remove-passers-by.

#include "tests/ui/e2e/WindowRoad.h"
#include "tests/ui/shell/PasserByTrace.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tools/camerashots/RepeatedShots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>

#include <algorithm>
#include <string>

namespace {

using namespace road;
using norv::testsupport::blendWithoutSeams;
using norv::testsupport::coatPixels;

// The photograph behind all three frames. It comes from the system's wallpapers, so the test
// asserts that it exists before anything is shot from it.
const std::string wallpaper = "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg";

// Finds the box by the label a user reads, not by an object name. A null panel or a missing label
// gives nullptr, so callers can pass toolWindow() straight in and test only the result.
QCheckBox* passersByBox(QWidget* panel)
{
    if (!panel) return nullptr;
    for (QCheckBox* box : panel->findChildren<QCheckBox*>())
        if (shownText(box->text()) == QStringLiteral("Passanten entfernen")) return box;
    return nullptr;
}

// Pixels of two pictures of one size that differ at all.
int differing(const QImage& a, const QImage& b)
{
    // -1 can never pass as the 0 the checks expect, so a picture of another size, or one that
    // failed to load beside one that did, counts as different, and no pixel is read outside the
    // smaller one.
    if (a.size() != b.size()) return -1;
    int n = 0;
    // Each comparison adds 0 or 1. Two null images would come out as 0, equal, which is why the
    // test asserts that both renders loaded before it compares them.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// One run of the program makes both pictures: the first from the images on the command line, the
// second from the project saved in between and reopened. The batch then runs twice in a separate
// home, once with the option and once without. The flags set inside the steps are judged only
// after the run.
TEST(PassersByRoad, TheBoxActsOnImagesBroughtInAndOnTheReopenedProject)
{
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(wallpaper))) << "scripts/setup installs plasma-workspace-wallpapers";
    ProgramEnvironment environment;
    const ScratchFolder& home = environment.home;
    norv::camerashots::StackPlan plan;
    plan.photograph = wallpaper;
    plan.frames = 3;
    // Only one of the three frames has the passer-by, so the place hidden in it is open in the
    // other two.
    plan.passerByIn = {1};
    plan.seed = 22;
    const std::string folder = home.file("stapel");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const norv::camerashots::StackTake take = norv::camerashots::shootStack(plan, folder);
    ASSERT_EQ(take.error, "");
    QStringList shots;
    // take.files holds names inside the folder, so the folder is put in front for the command
    // line. The same list serves the window and both batch runs.
    for (const std::string& f : take.files) shots << QString::fromStdString(folder + "/" + f);

    // None of these three files exists at the start. The steps take a file's existence as the sign
    // that saving is done, so each picture needs a name of its own: a leftover first picture would
    // end the second wait too early.
    const QString first = QString::fromStdString(home.file("erste.png"));
    const QString second = QString::fromStdString(home.file("zweite.png"));
    const QString project = QString::fromStdString(home.file("stapel.qzp"));
    const QString render = QStringLiteral("Panorama fertigstellen");
    // All start as false. For offered, offeredAgain and keptTicked that is the failing value, so a
    // step that never ran cannot pass for a good one.
    bool askedHdr = false, offered = false, offeredAgain = false, keptTicked = false;
    QStringList notes;
    // Whatever the window asks on the way is answered as a person who wants the panorama does:
    // the presets declined, the HDR question (which frames of one exposure should not meet) Ok.
    const auto answer = [&] {
        // Each call answers one question at most. The waiting condition calls it again while a
        // question is up, so the two may come in either order, or not at all.
        if (QMessageBox* box = messageBox(QStringLiteral("Keine Vorgaben")))
            boxButton(box, QMessageBox::No)->click();
        else if (QWidget* hdr = visibleWindow("HdrModeDialog")) {
            // The question is recorded and still answered, so the run goes on and the test fails
            // on askedHdr with a clear message instead of stopping at an open dialog.
            askedHdr = true;
            hdr->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        }
    };
    const auto asking = [] { return messageBox(QStringLiteral("Keine Vorgaben")) || visibleWindow("HdrModeDialog"); };
    // The same steps serve both passes. The first passes nullptr for ticked, as only the reopened
    // project has an earlier tick to keep. The pointer is captured by value because this parameter
    // is gone when the step runs, while shown reaches through to the caller's flag.
    const auto renderWithTheBox = [&](bool& shown, bool* ticked) {
        return std::vector<Step>{
            {"F5 once aligned", [&] {
                 // The questions are answered inside the condition, because they come up before
                 // the images are aligned and the step could otherwise not become ready. In these
                 // steps stage() 10 stands for aligned and 12 for rendered.
                 if (asking()) answer();
                 return idle() && stage() >= 10 && !visibleWindow("ToolboxDialog");
             },
             [] { press(Qt::Key_F5); }},
            {"\"Passanten entfernen\" and the render panel's Ok",
             [&, render] {
                 // Any other note on the way is read and taken as it comes.
                 if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                     box && box->isVisible() && !box->property("read").toBool()) {
                     // The mark keeps a box that is still on the screen at the next look from
                     // being noted and clicked a second time.
                     box->setProperty("read", true);
                     // Rendering the reopened project again replaces its picture: said, and Yes.
                     if (!box->text().startsWith(QStringLiteral("Das bereits erstellte Panoramabild wird")))
                         notes << box->text();
                     // Without a default button the first button is taken. value(0) gives null for
                     // a box without buttons, which is then left alone.
                     if (QAbstractButton* button = box->defaultButton() ? box->defaultButton() : box->buttons().value(0))
                         button->click();
                 }
                 return idle() && visibleButton(toolWindow(render), "Ok");
             },
             [&, render, ticked] {
                 QCheckBox* box = passersByBox(toolWindow(render));
                 // The state is read before the box is ticked below. In the second pass it is what
                 // the project file brought back, and reading it after setChecked(true) would give
                 // true whatever the file held.
                 shown = box && box->isVisible() && box->isEnabled();
                 if (ticked) *ticked = box && box->isChecked();
                 if (box) box->setChecked(true);
                 // The static blend, where every frame shows through and a passer-by left in
                 // would show as a ghost; the seams alone could route round them.
                 if (auto* method = toolWindow(render)->findChild<QComboBox*>(QStringLiteral("blendMethodBox")))
                     method->setCurrentIndex(method->findText(QStringLiteral("Statisches Multiband (Standard)")));
                 visibleButton(toolWindow(render), "Ok")->click();
             }},
            {"the rendered panorama", [] { return idle() && stage() >= 12; }, [] {}}};
    };
    // The path is captured by value since the steps run long after this call has returned. The
    // last step only waits, so that nothing follows before the picture is on the disk.
    const auto saveImage = [](const QString& path) {
        return std::vector<Step>{
            {"Ctrl+J", [] { return idle(); }, [] { press(Qt::Key_J, Qt::ControlModifier); }},
            {"the image's name and \"Speichern\"", [] { return visibleWindow("SaveAsImageDialog") != nullptr; },
             [path] {
                 QWidget* dialog = visibleWindow("SaveAsImageDialog");
                 dialog->findChild<QLineEdit*>(QStringLiteral("ldrImgFileName"))->setText(path);
                 visibleButton(dialog, "Speichern")->click();
             }},
            {"the saved image", [path] { return idle() && QFileInfo::exists(path); }, [] {}}};
    };
    const QString saveTitle = QStringLiteral("Projekt speichern...");
    const QString openTitle = QStringLiteral("Panorama-Projekt öffnen...");
    Road road(std::vector<Step>{
                  {"the splash window's Ok", [] { return visibleButton(visibleWindow("SplashDialog"), "Ok") != nullptr; },
                   [] { visibleButton(visibleWindow("SplashDialog"), "Ok")->click(); }},
                  {"the task chooser's \"Panorama erstellen\"",
                   [] { return visibleButton(visibleWindow("ProjectTypeDialog"), "Panorama erstellen") != nullptr; },
                   [] { visibleButton(visibleWindow("ProjectTypeDialog"), "Panorama erstellen")->click(); }},
                  {"F3 once the shots are in", [] { return idle() && imageCount() == 3; }, [] { press(Qt::Key_F3); }},
              } +
                  renderWithTheBox(offered, nullptr) + saveImage(first) +
                  std::vector<Step>{
                      {"Ctrl+S", [] { return idle(); }, [] { press(Qt::Key_S, Qt::ControlModifier); }},
                      {"the project's name", [saveTitle] { return fileDialog(saveTitle) != nullptr; },
                       [project, saveTitle] { typeFileName(fileDialog(saveTitle), project); }},
                      {"Ctrl+O once saved", [project] { return idle() && QFileInfo::exists(project); },
                       [] { press(Qt::Key_O, Qt::ControlModifier); }},
                      {"the project to open", [openTitle] { return fileDialog(openTitle) != nullptr; },
                       [project, openTitle] { typeFileName(fileDialog(openTitle), project); }},
                      {"the reopened project", [] { return idle() && documentWindows().size() == 2; }, [] {}},
                  } +
                  renderWithTheBox(offeredAgain, &keptTicked) + saveImage(second) +
                  std::vector<Step>{
                      {"closing the window", [] { return idle(); },
                       [] {
                           // Other windows still showing are hidden first, so that only the main
                           // window is left to close.
                           for (QWidget* w : QApplication::topLevelWidgets())
                               if (w->isVisible() && w != mainWindow) w->hide();
                           // close() may put up a modal save question and not return until it is
                           // answered, so no later step could click it. The timer goes on firing
                           // in the question's own event loop and declines one for each document
                           // that asks.
                           auto* decline = new QTimer(mainWindow);
                           QObject::connect(decline, &QTimer::timeout, [] {
                               if (QMessageBox* box = messageBox(QStringLiteral("speichern")))
                                   if (QAbstractButton* no = boxButton(box, QMessageBox::No)) no->click();
                           });
                           decline->start(10);
                           mainWindow->close();
                       }},
                  },
              120000);
    EXPECT_EQ(road.run(shots), 0);
    EXPECT_FALSE(askedHdr) << "frames of one exposure were offered as a bracket";
    EXPECT_TRUE(notes.isEmpty()) << notes.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(offered);
    EXPECT_TRUE(offeredAgain);
    EXPECT_TRUE(keptTicked) << "the reopened project forgot the box";

    // Both are brought to one pixel format, so that a difference found is one of colour and not of
    // how the file was stored.
    const QImage once = QImage(first).convertToFormat(QImage::Format_ARGB32);
    const QImage again = QImage(second).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(once.isNull());
    ASSERT_FALSE(again.isNull());
    EXPECT_LT(coatPixels(once), 10) << "the passer-by is left in the first render";
    EXPECT_LT(coatPixels(again), 10) << "the passer-by is left in the reopened project's render";
    EXPECT_EQ(differing(once, again), 0) << "the reopened project renders another picture";

    // The batch blending the same way, in a home of its own whose settings say so: with the
    // option the window's picture, without it the passer-by's ghost.
    ScratchFolder batchHome;
    // This has to come before the runs, which read their settings from this home.
    blendWithoutSeams(batchHome);
    const QString batch = QString::fromStdString(batchHome.file("batch.png"));
    const QString ghost = QString::fromStdString(batchHome.file("ghost.png"));
    for (const bool option : {true, false}) {
        // With the option the arguments are -a --remove-passers-by -o batch.png -x and the shots,
        // without it -a -o ghost.png -x and the shots. Nothing else differs between the runs.
        const ProgramRun run = runProgram(
            batchHome,
            QStringList{"-a"} + (option ? QStringList{"--remove-passers-by"} : QStringList{}) +
                QStringList{"-o", option ? batch : ghost, "-x"} + shots,
            120000);
        ASSERT_EQ(run.code, 0) << run.err.toStdString();
    }
    EXPECT_EQ(differing(once, QImage(batch).convertToFormat(QImage::Format_ARGB32)), 0)
        << "the window's picture is not the batch's";
    // Where the ghost shows: pixels the option changes clearly.
    const QImage withGhost = QImage(ghost).convertToFormat(QImage::Format_ARGB32);
    int ghostPixels = 0;
    for (int y = 0; y < std::min(withGhost.height(), once.height()); ++y)
        for (int x = 0; x < std::min(withGhost.width(), once.width()); ++x) {
            const QRgb a = withGhost.pixel(x, y), b = once.pixel(x, y);
            // The three channel differences are summed. (120,110,100) against (100,95,90) gives
            // 20+15+10 = 45 and counts; 10 in each channel gives 30 and does not, so slight
            // blending differences stay out.
            ghostPixels += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 40;
        }
    // This gives the checks above their weight: if the passer-by did not show without the option,
    // pictures without him would prove nothing about it.
    EXPECT_GT(ghostPixels, 100) << "without the option the passer-by shows";
}

} // namespace
