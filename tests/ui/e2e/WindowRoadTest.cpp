// The window program walked as a new user walks it: started through main's own start-up with
// images on its command line, the splash window and the task chooser answered by their buttons,
// the commands reached by their shortcut keys and menu entries, every window found on the screen
// and driven through its visible buttons. The asserts are on what a person sees: the windows and
// panels shown, their buttons, the view tabs, pixels in the views, the files written.

#include "tests/ui/e2e/WindowRoad.h"
#include "tests/ui/shell/SampleRig.h"

#include "engine/interchange/PtoFile.h"
#include "engine/project/ImageEntry.h"
#include "engine/image/BitMask.h"
#include "engine/image/ImageMask.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/View3DAccess.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/shell/ProgressDialog.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QFileInfo>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <vector>
#include <string>

#include <unistd.h>

namespace {

using namespace road;

// ---- What a person sees ----


// How many distinct colours the document's view shows: an empty working area shows one or two.
int viewColours()
{
    MDIChildWin* w = documentWindow();
    if (!w) return 0;
    w->canvas->viewport()->repaint();
    const QImage shot = w->canvas->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
    return int(colours.size());
}

// ---- The roads' common parts ----

// Three overlapping views of a photograph, as JPEG files with their camera data.
QStringList threeViews(const ScratchFolder& home)
{
    return cutRig(home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
}

// Aligns the images with F3, declining the presets.
std::vector<Step> aligningSteps()
{
    return {
        {"F3 once the images are in", [] { return idle() && imageCount() == 3; }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
    };
}

// ---- Start-up with images on the command line ----

struct Choice
{
    const char* button;
    int kind; // the project kind the window's document has then
    const char* name;
};

void PrintTo(const Choice& choice, std::ostream* out) { *out << choice.name; }

class StartWithImages : public testing::TestWithParam<Choice>
{
};

// A file manager's "Open with": the images go into the document the chosen task makes, whatever
// the choice, and the program goes on to close normally.
TEST_P(StartWithImages, TheChosenTaskTakesTheImages)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const Choice choice = GetParam();
    int kind = -1;
    Road road(chooserSteps(QString::fromUtf8(choice.button)) +
              std::vector<Step>{{"the images in the document window", [] { return idle() && imageCount() == 3; },
                                 [&kind] { kind = documentWindow()->panorama()->projectKind; }}} +
              closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_EQ(kind, choice.kind);
}

INSTANTIATE_TEST_SUITE_P(Choices, StartWithImages,
                         testing::Values(Choice{"Panorama erstellen", 2, "MultiRow"},
                                         Choice{"Klassisches, einreihiges Panorama erstellen", 0, "SingleRow"},
                                         Choice{"Dokument zusammenfügen", 1, "Document"}),
                         [](const testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

// ---- After the alignment ----

// A project of three aligned views, made through the window: the starting steps, F3, "No" to the
// presets, and the wait for the aligned document.
std::vector<Step> alignedProject()
{
    return chooserSteps(QStringLiteral("Panorama erstellen")) + aligningSteps() +
           std::vector<Step>{{"the aligned images", [] { return idle() && stage() >= 10; }, [] {}}};
}

// "Projekt speichern unter..." with the filter "Hugin-Projekt (*.pto)" chosen and a name typed
// without ending: the aligned project is written as a Hugin project under that name with ".pto",
// its images named relative to it.
TEST(WindowRoad, SaveAsWithTheHuginFilterWritesAHuginProject)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const QString typed = QString::fromStdString(environment.home.file("views/hugin"));
    const QString written = typed + QStringLiteral(".pto");
    const QString filter = QStringLiteral("Hugin-Projekt (*.pto)");
    QStringList filters;
    QString refusal;
    Road road(alignedProject() +
              std::vector<Step>{
                  {"Datei > Projekt speichern unter...", [] { return idle(); },
                   [] { menuEntry(*mainWindow, {"Datei", "Projekt speichern unter..."})->trigger(); }},
                  {"the Hugin filter and the name without ending",
                   [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; },
                   [&] {
                       auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                       filters = dialog->nameFilters();
                       auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                       types->setCurrentIndex(types->findText(filter));
                       auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                       edit->setText(typed);
                       QTest::keyClick(edit, Qt::Key_Return);
                   }},
                  {"the written project, or a message",
                   [written] { return messageBox(QString()) || (idle() && QFileInfo::exists(written)); },
                   [&] {
                       if (QMessageBox* box = messageBox(QString())) {
                           refusal = box->text() + QLatin1Char(' ') + box->informativeText();
                           box->close();
                       }
                   }},
              } +
              closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(filters.contains(filter)) << filters.join(';').toStdString();
    EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    EXPECT_FALSE(QFileInfo::exists(typed));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    norv::PtoProject script;
    std::string error;
    ASSERT_TRUE(norv::parsePtoText(file.readAll().toStdString(), script, &error)) << error;
    ASSERT_EQ(script.images.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(QString::fromStdString(script.images[i].path), QFileInfo(views[int(i)]).fileName());
    EXPECT_FALSE(script.controlPoints.empty());
}

// The aligned project rendered (F5, the crop panel's Ok) and its web export asked for (Ctrl+D).
std::vector<Step> webExportOfARenderedProject()
{
    return alignedProject() + std::vector<Step>{
        {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
        {"the crop panel's Ok",
         [] { return visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Ok") != nullptr; },
         [] { visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Ok")->click(); }},
        {"Ctrl+D once rendered", [] { return idle() && stage() >= 12; }, [] { press(Qt::Key_D, Qt::ControlModifier); }},
    };
}

// The 3D and 2D views open on the aligned images: each view shows them at once, before any
// render, with no zooming by hand. The crop step (F5) then shows its panel and the panorama;
// printing it (Ctrl+P) starts from the poster window's own tool bar and writes the poster.
TEST(WindowRoad, AlignedViewsRenderAndPrintToPdf)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const QString pdf = QString::fromStdString(environment.home.file("poster.pdf"));
    QStringList tabs;
    int colours3D = 0, colours2D = 0, coloursCrop = 0;
    bool imageToolBar = false;
    Road road(alignedProject() + std::vector<Step>{
        {"the 3D view", [] { return idle(); },
         [&] {
             tabs = viewTabs();
             clickViewTab(QStringLiteral("3D-Ansicht"));
         }},
        {"the 2D view", [] { return idle(); },
         [&] {
             colours3D = viewColours();
             clickViewTab(QStringLiteral("2D-Ansicht"));
         }},
        {"the image manager (Ctrl+M)", [] { return idle(); },
         [&] {
             colours2D = viewColours();
             press(Qt::Key_M, Qt::ControlModifier);
         }},
        {"the image manager's tool bar", [] { return idle(); },
         [&] {
             QWidget* manager = documentWindow()->findChild<QWidget*>(QStringLiteral("imageManageWidget"));
             // Which of them are enabled follows the project's state; all are on the screen.
             imageToolBar = manager && manager->isVisible();
             for (const char* text : {"Hinzufügen", "Entfernen", "Ersetzen", "Bild-Parameter"}) {
                 bool shown = false;
                 for (QAbstractButton* b : manager ? manager->findChildren<QAbstractButton*>() : QList<QAbstractButton*>())
                     shown = shown || (b->text() == QString::fromUtf8(text) && b->isVisible() && b->window() == mainWindow);
                 imageToolBar = imageToolBar && shown;
             }
             press(Qt::Key_M, Qt::ControlModifier);
         }},
        {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
        {"the crop panel's Ok",
         [] { return visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Ok") != nullptr; },
         [&] {
             coloursCrop = viewColours();
             visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Ok")->click();
         }},
        {"Ctrl+P once rendered", [] { return idle() && stage() >= 12; }, [] { press(Qt::Key_P, Qt::ControlModifier); }},
    } + printingToPdf(pdf) + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(tabs.contains("3D-Ansicht")) << tabs.join(", ").toStdString();
    EXPECT_TRUE(tabs.contains("2D-Ansicht")) << tabs.join(", ").toStdString();
    EXPECT_GT(colours3D, 50);
    EXPECT_GT(colours2D, 50);
    EXPECT_GT(coloursCrop, 50);
    EXPECT_TRUE(imageToolBar);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(-1));
    EXPECT_EQ(info.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression("Pages:\\s+[1-9]")));
}

// A run that ends on its own shows nothing, so it builds no window at all, even for a whole stitch
// written as a picture and a tour.
TEST(WindowRoad, ARunThatEndsOnItsOwnBuildsNoWindow)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const QString image = QString::fromStdString(environment.home.file("pano.jpg"));
    const QString tour = QString::fromStdString(environment.home.file("tour.html"));
    std::vector<std::string> args{"Quillmere"};
    for (const QString& a : views + QStringList{"-a", "-o", image, "-oi", tour, "-x"}) args.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = int(args.size());
    int windows = 0;
    StartupDriver driver;
    driver.windowCreated = [&windows](QuillmereQT&) { ++windows; };
    EXPECT_EQ(runQuillmere(argc, argv.data(), driver), 0);
    EXPECT_EQ(windows, 0);
    EXPECT_TRUE(QFileInfo::exists(image));
    EXPECT_TRUE(QFileInfo::exists(tour));
}

// Photographs named pano01.tif, pano02.tif, ... (here the rig's views under a second name, the
// same files) would all be replaced by the numbered TIFFs of the rendered panorama named pano.tif:
// the export says which photograph it would replace and writes nothing.
TEST(WindowRoad, NumberedTiffsNeverReplaceTheProjectsPhotographs)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const QString folder = QFileInfo(views.front()).absolutePath();
    QStringList numbered;
    std::vector<QByteArray> photographs;
    for (qsizetype i = 0; i < views.size(); ++i) {
        numbered << folder + QStringLiteral("/pano%1.tif").arg(i + 1, 2, 10, QLatin1Char('0'));
        ASSERT_EQ(::link(views[i].toLocal8Bit().constData(), numbered.back().toLocal8Bit().constData()), 0);
        QFile file(views[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        photographs.push_back(file.readAll());
    }
    const QString chosen = folder + QStringLiteral("/pano.tif");
    const QStringList exportEntry{"Datei", "Import/Export", "Einzelbilder exportieren", "Als Folge von TIFF-Dateien..."};
    QString refusal;
    Road road(alignedProject() + std::vector<Step>{
        {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
        {"the crop panel's Ok",
         [] { return visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Ok") != nullptr; },
         [] { visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Ok")->click(); }},
        {"the numbered TIFF export once rendered",
         [&] { return idle() && stage() >= 12 && menuEntry(*mainWindow, exportEntry) != nullptr; },
         [&] { menuEntry(*mainWindow, exportEntry)->trigger(); }},
        {"the export's file name", [] { return visibleWindow("QFileDialog") != nullptr; },
         [chosen] {
             auto* edit = visibleWindow("QFileDialog")->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
             edit->setText(chosen);
             QTest::keyClick(edit, Qt::Key_Return);
         }},
        {"the refusal's OK", [] { return messageBox(QStringLiteral("ist ein Quellbild")) != nullptr; },
         [&] {
             refusal = messageBox(QStringLiteral("ist ein Quellbild"))->text();
             boxButton(messageBox(QStringLiteral("ist ein Quellbild")), QMessageBox::Ok)->click();
         }},
    } + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(refusal.contains(QStringLiteral("pano01.tif"))) << refusal.toStdString();
    for (qsizetype i = 0; i < views.size(); ++i) {
        QFile file(numbered[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == photographs[std::size_t(i)]) << numbered[i].toStdString() << " was replaced";
    }
}

// "Yes" to the presets question: the presets panel comes up, its Ok aligns the images, and the
// views and the crop step work after it as after a plain alignment.
TEST(WindowRoad, PresetsAskedForBeforeTheAlignment)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    QStringList tabs;
    int coloursCrop = 0;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"F3 once the images are in", [] { return idle() && imageCount() == 3; }, [] { press(Qt::Key_F3); }},
        {"yes to the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::Yes)->click(); }},
        {"the presets' Ok", [] { return visibleButton(toolWindow(QStringLiteral("Vorgaben")), "Ok") != nullptr; },
         [] { visibleButton(toolWindow(QStringLiteral("Vorgaben")), "Ok")->click(); }},
        {"the aligned images", [] { return idle() && stage() >= 10; }, [&] { tabs = viewTabs(); }},
        {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
        {"the crop panel's Abbrechen",
         [] { return visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Abbrechen") != nullptr; },
         [&] {
             coloursCrop = viewColours();
             visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Abbrechen")->click();
         }},
    } + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(tabs.contains("3D-Ansicht")) << tabs.join(", ").toStdString();
    EXPECT_TRUE(tabs.contains("2D-Ansicht")) << tabs.join(", ").toStdString();
    EXPECT_GT(coloursCrop, 50);
}

// "Bildausrichtung ändern..." (Ctrl+Shift+A) shows its panel with its "Fertig!" button; that ends the
// mode and the other editing commands are open again: the exposure editor from the menu shows its
// panel the same way, and after it the alignment editor is offered again.
TEST(WindowRoad, AlignmentEditorShowsItsPanelAndEnds)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const QString align = QStringLiteral("Bildausrichtung bearbeiten");
    const QString exposure = QStringLiteral("Belichtung und Weißabgleich");
    bool exposureEntry = false, alignEntryAfter = false;
    Road road(alignedProject() + std::vector<Step>{
        {"Ctrl+Shift+A", [] { return idle(); }, [] { press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"the alignment panel's \"Fertig!\"", [align] { return visibleButton(toolWindow(align), "Fertig!") != nullptr; },
         [align] { visibleButton(toolWindow(align), "Fertig!")->click(); }},
        {"the exposure editor from the menu", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [&] {
             QAction* entry = menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Belichtungskorrektur ändern..."});
             exposureEntry = entry != nullptr;
             if (entry) entry->trigger();
         }},
        {"the exposure panel's \"Fertig!\"", [exposure] { return visibleButton(toolWindow(exposure), "Fertig!") != nullptr; },
         [exposure] { visibleButton(toolWindow(exposure), "Fertig!")->click(); }},
        {"the alignment editor offered again", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [&] {
             alignEntryAfter =
                 menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Bildausrichtung ändern..."}) != nullptr;
         }},
    } + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(exposureEntry);
    EXPECT_TRUE(alignEntryAfter);
}

// "HDR" (F6) on a project without an exposure series says so, and leaves the project as it was.
TEST(WindowRoad, HdrWithoutAnExposureSeriesSaysSo)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    Road road(alignedProject() + std::vector<Step>{
        {"F6", [] { return idle(); }, [] { press(Qt::Key_F6); }},
        {"the message's Ok", [] { return messageBox(QStringLiteral("keine Belichtungsreihe")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("keine Belichtungsreihe")), QMessageBox::Ok)->click(); }},
    } + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
}

// ---- Editors and views on the image the user points at ----

QString fileNameOf(const norv::ImageEntry& entry)
{
    return QFileInfo(QString::fromStdU16String(entry.workingImage->files.source.path)).fileName();
}

// Two rows of four views: the alignment places them in another order than the image list's, and
// "Bildausrichtung ändern..." then edits the image clicked in the view, whatever its place in the
// aligned order: the panel names it, and a yaw typed there turns it and no other image. The
// exposure editor shows the same image when it is clicked.
TEST(WindowRoad, EditorsActOnTheClickedImage)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "grid", {"2", "4", "320", "240", "40", "7", "2", "0.1", "0.02"}).views;
    const QString align = QStringLiteral("Bildausrichtung bearbeiten");
    const QString exposure = QStringLiteral("Belichtung und Weißabgleich");
    int target = -1; // the clicked image's place in the image list
    int placed = -1; // and among the placed images
    QPoint at;
    QString alignLabel, exposureLabel, targetName;
    std::vector<double> yawsBefore;
    std::vector<int> turned;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"F3 once the images are in", [] { return idle() && imageCount() == 8; }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"Ctrl+Shift+A on the aligned images", [] { return idle() && stage() >= 10; },
         [] { press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"a click on an image placed out of the list's order",
         [align] { return visibleButton(toolWindow(align), "Fertig!") != nullptr; },
         [&] {
             auto& pano = static_cast<norv::PanoramaMultiRow&>(*documentWindow()->panorama());
             for (int p = 0; p < int(pano.placedImages.size()) && target < 0; ++p)
                 if (const int i = norv::indexOfEntry(pano.images, pano.placedImages[std::size_t(p)]); i != p) {
                     target = i;
                     placed = p;
                     at = pointOnImage(p);
                 }
             if (target < 0 || at.x() < 0) return;
             targetName = fileNameOf(*pano.images[std::size_t(target)]);
             for (const norv::ImageEntry* e : pano.images) yawsBefore.push_back(e->params.yaw);
             clickView(at);
         }},
        {"a yaw typed for it", [align, &target] { return target >= 0 && idle(); },
         [&, align] {
             alignLabel = toolWindow(align)->findChild<QLabel*>(QStringLiteral("alignMRLabel"))->text();
             auto* yaw = toolWindow(align)->findChild<QDoubleSpinBox*>(QStringLiteral("mrYawEdit"));
             yaw->setFocus();
             yaw->selectAll();
             QTest::keyClicks(yaw, QStringLiteral("77"));
             QTest::keyClick(yaw, Qt::Key_Return);
         }},
        {"the alignment panel's \"Fertig!\" once an image turned",
         [align] {
             for (const norv::ImageEntry* e : documentWindow()->panorama()->images)
                 if (e->params.yaw == 77.0) return visibleButton(toolWindow(align), "Fertig!") != nullptr;
             return false;
         },
         [&, align] {
             const auto& images = documentWindow()->panorama()->images;
             for (std::size_t i = 0; i < images.size(); ++i)
                 if (images[i]->params.yaw != yawsBefore[i]) turned.push_back(int(i));
             visibleButton(toolWindow(align), "Fertig!")->click();
         }},
        {"the exposure editor from the menu", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [] { menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Belichtungskorrektur ändern..."})->trigger(); }},
        // Where the view shows it now: "Fertig!" fitted the view to the window again.
        {"the same image clicked", [exposure] { return visibleButton(toolWindow(exposure), "Fertig!") != nullptr; },
         [&] { clickView(pointOnImage(placed)); }},
        {"the exposure panel's \"Fertig!\"", [] { return idle(); },
         [&, exposure] {
             exposureLabel = toolWindow(exposure)->findChild<QLabel*>(QStringLiteral("expImageLabel"))->text();
             visibleButton(toolWindow(exposure), "Fertig!")->click();
         }},
    } + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    ASSERT_GE(target, 0) << "the alignment kept the list's order; nothing shows which image is edited";
    EXPECT_EQ(turned, std::vector<int>{target});
    EXPECT_EQ(alignLabel.toStdString(), QString("Bild %1:   %2").arg(target + 1).arg(targetName).toStdString());
    EXPECT_TRUE(exposureLabel.startsWith(QString("Bild %1: ").arg(target + 1))) << exposureLabel.toStdString();
}

// One web export written and its page not shown: the editors of the alignment, the exposure and
// the control points open afterwards as before it (each after the question whether the rendered
// panorama may go).
TEST(WindowRoad, EditorsOpenAfterAWebExport)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const QString align = QStringLiteral("Bildausrichtung bearbeiten");
    const QString exposure = QStringLiteral("Belichtung und Weißabgleich");
    const QString discard = QStringLiteral("verworfen");
    auto saveButton = [] {
        QWidget* dialog = visibleWindow("MainDlg");
        auto* box = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
        QPushButton* save = box ? box->button(QDialogButtonBox::Save) : nullptr;
        return save && save->isVisible() && save->isEnabled() ? save : nullptr;
    };
    bool keypointEditor = false;
    Road road(webExportOfARenderedProject() + std::vector<Step>{
        {"the export's \"Speichern\"", [saveButton] { return saveButton() != nullptr; },
         [saveButton] { saveButton()->click(); }},
        {"not showing the page", [] { return messageBox(QStringLiteral("im Browser anzeigen")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("im Browser anzeigen")), QMessageBox::No)->click(); }},
        {"Ctrl+Shift+A after the export", [] { return idle() && !visibleWindow("MainDlg"); },
         [] { press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"letting the rendered panorama go", [discard] { return messageBox(discard) != nullptr; },
         [discard] { boxButton(messageBox(discard), QMessageBox::Yes)->click(); }},
        {"the alignment panel's \"Fertig!\"", [align] { return visibleButton(toolWindow(align), "Fertig!") != nullptr; },
         [align] { visibleButton(toolWindow(align), "Fertig!")->click(); }},
        {"the exposure editor from the menu", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [] { menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Belichtungskorrektur ändern..."})->trigger(); }},
        {"the exposure panel's \"Fertig!\"", [exposure] { return visibleButton(toolWindow(exposure), "Fertig!") != nullptr; },
         [exposure] { visibleButton(toolWindow(exposure), "Fertig!")->click(); }},
        {"the control-point editor from the menu", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [] { menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Kontrollpunkte bearbeiten..."})->trigger(); }},
        {"closing the control-point editor", [] { return visibleWindow("KeypointEditorDialog") != nullptr; },
         [&] {
             keypointEditor = true;
             QTest::keyClick(visibleWindow("KeypointEditorDialog"), Qt::Key_Escape);
         }},
    } + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(keypointEditor);
}

// Whether `window` lies whole in its screen's available area, and below the main window's menus
// and tool bars.
::testing::AssertionResult besideTheDocument(QWidget* window)
{
    if (!window) return ::testing::AssertionFailure() << "no window";
    const QRect area = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    const int contentTop = mainWindow->centralWidget()->mapToGlobal(QPoint(0, 0)).y();
    if (!area.contains(frame) || frame.top() < contentTop)
        return ::testing::AssertionFailure()
               << window->metaObject()->className() << " at " << frame.x() << "," << frame.y() << " "
               << frame.width() << "x" << frame.height() << "; screen area " << area.width() << "x"
               << area.height() << ", the document's content from y " << contentTop;
    return ::testing::AssertionSuccess();
}

// A button lies whole on the screen.
bool onScreen(QWidget* button)
{
    return button && button->screen()->availableGeometry().contains(
                         QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
}

// A bracketed view: the HDR question and then the HDR panel (F6) open below the menus and tool
// bars, whole on the screen (the panel scrolls where it is taller), with "Ok" and "Abbrechen"
// reachable; the 2D view keeps showing the panorama, fitted, under the panel.
TEST(WindowRoad, HdrQuestionAndPanelFitTheScreen)
{
    ProgramEnvironment environment;
    const QStringList shots = forestBracket(environment.home.file("view"), 480);
    ASSERT_EQ(shots.size(), 3) << "scripts/setup installs plasma-workspace-wallpapers";
    const QString hdr = QStringLiteral("HDR-Einstellungen bearbeiten");
    ::testing::AssertionResult question = ::testing::AssertionFailure(), panel = ::testing::AssertionFailure();
    bool okShown = false, cancelShown = false;
    double share = 0;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"F3 once the images are in", [] { return idle() && imageCount() == 3; }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"the HDR question's Ok", [] { return visibleWindow("HdrModeDialog") != nullptr; },
         [&] {
             QWidget* dialog = visibleWindow("HdrModeDialog");
             question = besideTheDocument(dialog);
             dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
         }},
        {"F6 on the aligned bracket", [] { return idle() && stage() >= 10; }, [] { press(Qt::Key_F6); }},
        {"the HDR panel's Abbrechen", [hdr] { return visibleButton(toolWindow(hdr), "Abbrechen") != nullptr; },
         [&, hdr] {
             panel = besideTheDocument(toolWindow(hdr));
             okShown = onScreen(visibleButton(toolWindow(hdr), "Ok"));
             cancelShown = onScreen(visibleButton(toolWindow(hdr), "Abbrechen"));
             share = panoramaShare();
             visibleButton(toolWindow(hdr), "Abbrechen")->click();
         }},
    } + closeDecliningSave());
    EXPECT_EQ(road.run(shots), 0);
    EXPECT_TRUE(question);
    EXPECT_TRUE(panel);
    EXPECT_TRUE(okShown);
    EXPECT_TRUE(cancelShown);
    // Fitted at 1:2, the 480 x 360 bracket covers about a sixth of the small screen's view; an
    // empty view shows none of it.
    EXPECT_GT(share, 0.1);
}

// The views keep the panorama in sight: the alignment panel's << and >> show the images they
// select, the overview command fits the images again (in the 3D view too, after the wheel made
// them small), the 3D view shows them large, and the overview thumbnail shows them before
// anything is rendered.
TEST(WindowRoad, ViewsKeepThePanorama)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const QString align = QStringLiteral("Bildausrichtung bearbeiten");
    double fitted = 0, next = 0, previous = 0, refitted = 0, threeD = 0, zoomedOut = 0, threeDFitted = 0;
    int thumbColours = 0, thumbBefore = 0;
    auto thumbnailColours = [] {
        std::set<QRgb> colours;
        const QImage thumb = mainWindow->overviewThumb->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < thumb.height(); y += 2)
            for (int x = 0; x < thumb.width(); x += 2) colours.insert(thumb.pixel(x, y));
        return int(colours.size());
    };
    // The command of the menu "Ansicht" and of the view tool bar.
    auto overview = [] {
        auto* action = mainWindow->findChild<QAction*>(QStringLiteral("actionOverview"));
        return action && action->isVisible() && action->isEnabled() ? action : nullptr;
    };
    Road road(alignedProject() + std::vector<Step>{
        {"Ctrl+Shift+A", [] { return idle(); },
         [&] {
             fitted = panoramaShare();
             thumbBefore = thumbnailColours();
             press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        {"a click on the first placed image", [align] { return visibleButton(toolWindow(align), "Fertig!") != nullptr; },
         [] { clickView(pointOnImage(0)); }},
        {"the panel's >>", [align] { return idle() && visibleButton(toolWindow(align), ">>") != nullptr; },
         [align] { visibleButton(toolWindow(align), ">>")->click(); }},
        {"the panel's <<", [align] { return idle() && visibleButton(toolWindow(align), "<<") != nullptr; },
         [&, align] {
             next = panoramaShare();
             visibleButton(toolWindow(align), "<<")->click();
         }},
        {"the overview command", [overview] { return idle() && overview() != nullptr; },
         [&, overview] {
             previous = panoramaShare();
             overview()->trigger();
         }},
        {"the alignment panel's \"Fertig!\"", [] { return idle(); },
         [&, align] {
             refitted = panoramaShare();
             visibleButton(toolWindow(align), "Fertig!")->click();
         }},
        {"the 3D view", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [] { clickViewTab(QStringLiteral("3D-Ansicht")); }},
        {"the 3D view zoomed out with the wheel", [] { return idle(); },
         [&] {
             threeD = panoramaShare();
             thumbColours = thumbnailColours();
             QWidget* viewport = documentWindow()->canvas->viewport();
             const QPointF corner(10, 10);
             for (int notch = 0; notch < 8; ++notch) {
                 QWheelEvent wheel(corner, viewport->mapToGlobal(corner.toPoint()), {}, {0, -120}, Qt::NoButton,
                                   Qt::NoModifier, Qt::NoScrollPhase, false);
                 QApplication::sendEvent(viewport, &wheel);
             }
         }},
        {"the overview command in the 3D view", [overview] { return idle() && overview() != nullptr; },
         [&, overview] {
             zoomedOut = panoramaShare();
             overview()->trigger();
         }},
        {"the fitted 3D view", [] { return idle(); }, [&] { threeDFitted = panoramaShare(); }},
    } + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_GT(fitted, 0.25);
    EXPECT_GT(next, 0.25);
    EXPECT_GT(previous, 0.25);
    EXPECT_GT(refitted, 0.25);
    EXPECT_GT(threeD, 0.25);
    EXPECT_LT(zoomedOut, threeD);
    EXPECT_GT(threeDFitted, std::max(zoomedOut, 0.25));
    EXPECT_GT(thumbBefore, 50);
    EXPECT_GT(thumbColours, 50);
}

// After a progress window, a file dialog or a question closes, the keys go to the main window
// again: Ctrl+I after the import, Ctrl+I after a refused file, F3 after the file dialog, and
// Ctrl+Shift+A after the alignment.
TEST(WindowRoad, ShortcutsWorkAfterModalWindowsClose)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const QString bad = QString::fromStdString(environment.home.file("broken.jpg"));
    QFile broken(bad);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    const QString align = QStringLiteral("Bildausrichtung bearbeiten");
    std::vector<bool> delivered;
    Road road(chooserSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
        {"Ctrl+I once the images are in", [] { return idle() && imageCount() == 3; },
         [&] { delivered.push_back(typedKey(Qt::Key_I, Qt::ControlModifier)); }},
        fileNamed("a file that is no picture", bad),
        {"the error's Ok",
         [] { return !visibleWindow("QFileDialog") && qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
         [] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->buttons().front()->click();
         }},
        {"Ctrl+I again", [] { return idle() && !visibleWindow("QFileDialog"); },
         [&] { delivered.push_back(typedKey(Qt::Key_I, Qt::ControlModifier)); }},
        {"cancelling the file dialog", [] { return visibleWindow("QFileDialog") != nullptr; },
         [] { QTest::keyClick(visibleWindow("QFileDialog"), Qt::Key_Escape); }},
        {"F3", [] { return idle() && !visibleWindow("QFileDialog") && imageCount() == 3; },
         [&] { delivered.push_back(typedKey(Qt::Key_F3)); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"Ctrl+Shift+A once aligned", [] { return idle() && stage() >= 10; },
         [&] { delivered.push_back(typedKey(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier)); }},
        {"the alignment panel's \"Fertig!\"", [align] { return visibleButton(toolWindow(align), "Fertig!") != nullptr; },
         [align] { visibleButton(toolWindow(align), "Fertig!")->click(); }},
    } + closeDecliningSave(), 30000);
    EXPECT_EQ(road.run(views), 0);
    EXPECT_EQ(delivered, std::vector<bool>(4, true));
}

// The button showing `text` in any shown window: a visible one when there is one, else one on a
// page not shown yet.
QPushButton* anyButton(const QString& text)
{
    QPushButton* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (shownText(b->text()) == text && (!found || b->isVisible())) found = b;
    return found;
}

// The web export's map page: "Standort und Orientierung bearbeiten..." opens the location dialog
// of the exported document.
TEST(WindowRoad, WebExportEditsTheLocation)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const QString locationText = QStringLiteral("Standort und Orientierung bearbeiten...");
    bool locationShown = false;
    Road road(webExportOfARenderedProject() + std::vector<Step>{
        {"the map page of the export", [locationText] { return anyButton(locationText) != nullptr; },
         [locationText] {
             // The pages are picked in the list beside them, as a person picks them.
             auto* list = anyButton(locationText)->window()->findChild<QListWidget*>(QStringLiteral("catList"));
             for (int row = 0; list && row < list->count() && !anyButton(locationText)->isVisible(); ++row) {
                 if (list->item(row)->isHidden()) continue;
                 QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
             }
         }},
        {"\"Standort und Orientierung bearbeiten...\"",
         [locationText] { return anyButton(locationText) && anyButton(locationText)->isVisible(); },
         [locationText] { anyButton(locationText)->click(); }},
        {"the location dialog", [] { return visibleWindow("LocationDialog") != nullptr; },
         [&] {
             locationShown = true;
             QTest::keyClick(visibleWindow("LocationDialog"), Qt::Key_Escape);
         }},
        {"closing the export", [] { return !visibleWindow("LocationDialog") && visibleWindow("MainDlg"); },
         [] { QTest::keyClick(visibleWindow("MainDlg"), Qt::Key_Escape); }},
    } + closeDecliningSave());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(locationShown);
}

// ---- Masks and the undo history ----

QWidget* maskDialog()
{
    return visibleWindow("MaskDialog");
}

// The mask dialog's control `name`, when the dialog is on the screen.
template <class Control> Control* maskControl(const char* name)
{
    QWidget* dialog = maskDialog();
    return dialog ? dialog->findChild<Control*>(QString::fromLatin1(name)) : nullptr;
}

// A drag with `button` across the middle of the left pane's picture, `shift` pixels down and
// shorter by as much.
void dragAcrossLeftPane(Qt::MouseButton button, int shift = 0)
{
    QWidget* viewport = maskControl<QAbstractScrollArea>("leftImgPanel")->viewport();
    const QPoint from(viewport->width() / 3 + shift, viewport->height() / 2 + shift);
    const QPoint to(viewport->width() * 2 / 3 - shift, viewport->height() / 2 + 12 + shift);
    QTest::mousePress(viewport, button, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, button, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QTest::mouseRelease(viewport, button, {}, to);
}

// Clicks the left strip's picture of image `column` (0-based).
void pickLeftImage(int column)
{
    auto* strip = maskControl<QTableWidget>("leftImgRow");
    QTest::mouseClick(strip->viewport(), Qt::LeftButton, {},
                      strip->visualItemRect(strip->item(0, column)).center());
}

// Types `key` into the mask dialog, which has the keyboard while it is open.
void typedInMaskDialog(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget* dialog = maskDialog();
    dialog->activateWindow();
    if (QApplication::activeWindow() != dialog) QApplication::setActiveWindow(dialog);
    typedKey(key, modifiers);
}

// One bit per pixel of every image's mask, none for an image without one.
std::vector<std::vector<std::uint8_t>> masks()
{
    std::vector<std::vector<std::uint8_t>> all;
    for (const norv::ImageEntry* entry : documentWindow()->panorama()->images)
        all.push_back(entry->mask.bitMask() ? entry->mask.bitMask()->data : std::vector<std::uint8_t>{});
    return all;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The "Bearbeiten" menu's undo ("Rückgängig: <name>") or redo ("Wiederherstellen: <name>") entry
// for the step `name`, picked as a person picks it; false when the menu shows no such entry.
bool pickHistoryEntry(const QString& verb, const QString& name)
{
    QAction* entry = menuEntry(*mainWindow, {QStringLiteral("Panorama"), QStringLiteral("Bearbeiten"),
                                             verb + QStringLiteral(": ") + name});
    if (!entry) return false;
    entry->trigger();
    return true;
}

// Every kind of mask edit in the dialog is one step of the document's history: a stroke, an
// unmasking stroke, a paste, a load from a file and a fill, each undone and redone by the
// dialog's own keys while it is open and by the "Bearbeiten" menu after it closed. Undoing them
// all saves the project byte for byte as before the first stroke; redoing them all, as after the
// last.
TEST(WindowRoad, MaskEditsUndoAndRedoStepByStep)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    const QString project = QString::fromStdString(environment.home.file("masken.qzp"));
    const QString maskFile = QString::fromStdString(environment.home.file("maske.png"));
    QImage maskPicture(96, 72, QImage::Format_RGB32);
    maskPicture.fill(Qt::black);
    for (int y = 10; y < 40; ++y)
        for (int x = 50; x < 90; ++x) maskPicture.setPixel(x, y, qRgb(255, 255, 255));
    ASSERT_TRUE(maskPicture.save(maskFile));

    // The steps in the order they are made, each with the masks after it.
    const QStringList names{QStringLiteral("Maske malen"), QStringLiteral("Maske radieren"),
                            QStringLiteral("Maske einfügen"), QStringLiteral("Maske laden"),
                            QStringLiteral("Alles maskieren")};
    std::vector<std::vector<std::vector<std::uint8_t>>> after;
    std::vector<std::vector<std::uint8_t>> before;
    QStringList undoneInDialog, undoneInMenu, redoneInMenu;
    bool keysRestored = true, menuRestored = true;
    QByteArray savedBefore, savedAfter, savedUndone, savedRedone;
    const auto keep = [&] { after.push_back(masks()); };
    const auto pressSave = [] { press(Qt::Key_S, Qt::ControlModifier); };

    std::vector<Step> editing{
        {"Ctrl+S once aligned", [] { return idle() && stage() >= 10; }, pressSave},
        fileNamed("the project's name", project),
        {"\"Maskierung bearbeiten...\" once saved",
         [project] { return idle() && QFileInfo::exists(project); },
         [&] {
             savedBefore = fileBytes(project);
             before = masks();
             QAction* entry =
                 menuEntry(*mainWindow, {QStringLiteral("Panorama"), QStringLiteral("Bearbeiten"),
                                         QStringLiteral("Maskierung bearbeiten...")});
             ASSERT_NE(entry, nullptr) << "stage " << stage() << "; " << visibleWindows();
             entry->trigger();
         }},
        {"a stroke on the first image",
         [] { return maskDialog() && QApplication::activeModalWidget() == maskDialog(); },
         [&] {
             dragAcrossLeftPane(Qt::LeftButton);
             keep();
         }},
        {"an unmasking stroke", [] { return true; },
         [&] {
             dragAcrossLeftPane(Qt::RightButton, 5);
             keep();
             maskControl<QPushButton>("leftCopyButton")->click();
             pickLeftImage(1);
         }},
        {"the copied mask pasted on the second image",
         [] { return maskControl<QTableWidget>("leftImgRow")->currentColumn() == 1; },
         [&] {
             maskControl<QPushButton>("leftPasteButton")->click();
             keep();
             maskControl<QPushButton>("leftLoadButton")->click();
         }},
        fileNamed("the mask file", maskFile),
        {"the third image filled", [] { return maskDialog() && !visibleWindow("QFileDialog"); },
         [&] {
             keep();
             pickLeftImage(2);
             maskControl<QPushButton>("leftFillButton")->click();
             keep();
         }},
    };
    // In the dialog: Ctrl+Z undoes its steps one by one, Ctrl+Shift+Z and Ctrl+Y redo them.
    for (int i = int(names.size()) - 1; i >= 0; --i)
        editing.push_back({"Ctrl+Z in the dialog", [] { return true; },
                           [&, i] {
                               auto* undo = maskControl<QPushButton>("undoButton");
                               undoneInDialog
                                   << (undo ? undo->toolTip() : QStringLiteral("(no undo button)"));
                               typedInMaskDialog(Qt::Key_Z, Qt::ControlModifier);
                               keysRestored =
                                   keysRestored && masks() == (i > 0 ? after[std::size_t(i - 1)] : before);
                           }});
    // The steps before the dialog (the alignment) are out of its reach.
    editing.push_back({"Ctrl+Z once more does nothing", [] { return true; },
                       [&] {
                           typedInMaskDialog(Qt::Key_Z, Qt::ControlModifier);
                           keysRestored = keysRestored && masks() == before && stage() >= 10;
                       }});
    for (std::size_t i = 0; i < std::size_t(names.size()); ++i)
        editing.push_back({"redo in the dialog", [] { return true; },
                           [&, i] {
                               if (i % 2)
                                   typedInMaskDialog(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                               else
                                   typedInMaskDialog(Qt::Key_Y, Qt::ControlModifier);
                               keysRestored = keysRestored && masks() == after[i];
                           }});
    editing.push_back({"the dialog's Ok", [] { return maskDialog() != nullptr; },
                       [] { maskControl<QPushButton>("okButton")->click(); }});
    editing.push_back({"no re-alignment, if asked", [] { return !maskDialog(); },
                       [] {
                           if (QMessageBox* box = messageBox(QStringLiteral("neu ausrichten")))
                               boxButton(box, QMessageBox::No)->click();
                       }});
    editing.push_back({"Ctrl+S after the edits", [] { return idle(); },
                       [&] {
                           pressSave();
                           savedAfter = fileBytes(project);
                       }});
    // After the dialog: the menu names each step and undoes it, then redoes it.
    for (int i = int(names.size()) - 1; i >= 0; --i)
        editing.push_back({"the menu's undo", [] { return idle(); },
                           [&, i] {
                               if (pickHistoryEntry(QStringLiteral("Rückgängig"), names[i]))
                                   undoneInMenu << names[i];
                               menuRestored =
                                   menuRestored && masks() == (i > 0 ? after[std::size_t(i - 1)] : before);
                           }});
    editing.push_back({"Ctrl+S with every edit undone", [] { return idle(); },
                       [&] {
                           pressSave();
                           savedUndone = fileBytes(project);
                       }});
    for (std::size_t i = 0; i < std::size_t(names.size()); ++i)
        editing.push_back({"the menu's redo", [] { return idle(); },
                           [&, i] {
                               if (pickHistoryEntry(QStringLiteral("Wiederherstellen"), names[int(i)]))
                                   redoneInMenu << names[int(i)];
                               menuRestored = menuRestored && masks() == after[i];
                           }});
    editing.push_back({"Ctrl+S with every edit redone", [] { return idle(); },
                       [&] {
                           pressSave();
                           savedRedone = fileBytes(project);
                       }});

    // Saved as it stands, the project closes without a question.
    editing.push_back({"closing the window", [] { return idle(); }, [] { mainWindow->close(); }});
    Road road(alignedProject() + editing, 60000);
    EXPECT_EQ(road.run(views), 0);
    ASSERT_EQ(after.size(), names.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_NE(after[i], i > 0 ? after[i - 1] : before)
            << "the step \"" << names[int(i)].toStdString() << "\" changed no mask";
    QStringList expectedTips;
    for (int i = int(names.size()) - 1; i >= 0; --i)
        expectedTips << QStringLiteral("Rückgängig: ") + names[i];
    EXPECT_EQ(undoneInDialog.join(QLatin1Char('|')).toStdString(),
              expectedTips.join(QLatin1Char('|')).toStdString());
    EXPECT_TRUE(keysRestored);
    QStringList reversed(names.rbegin(), names.rend());
    EXPECT_EQ(undoneInMenu.join(QLatin1Char('|')).toStdString(),
              reversed.join(QLatin1Char('|')).toStdString());
    EXPECT_EQ(redoneInMenu.join(QLatin1Char('|')).toStdString(), names.join(QLatin1Char('|')).toStdString());
    EXPECT_TRUE(menuRestored);
    ASSERT_FALSE(savedBefore.isEmpty());
    EXPECT_NE(savedAfter, savedBefore);
    EXPECT_TRUE(savedUndone == savedBefore) << "the project saved after undoing every mask edit differs";
    EXPECT_TRUE(savedRedone == savedAfter) << "the project saved after redoing every mask edit differs";
}

} // namespace
