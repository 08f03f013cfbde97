// The window program walked as a new user walks it: started through main's own start-up with
// images on its command line, the splash window and the task chooser answered by their buttons,
// the commands reached by their shortcut keys and menu entries, every window found on the screen
// and driven through its visible buttons. The asserts are on what a person sees: the windows and
// panels shown, their buttons, the view tabs, pixels in the views, the files written.

#include "tests/ui/e2e/WindowRoad.h"
#include "tests/ui/shell/SampleRig.h"

#include "engine/project/ImageEntry.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/shell/ProgressDialog.h"

#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QFileInfo>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <ostream>
#include <set>
#include <string>

namespace {

using namespace road;

// ---- What a person sees ----

MDIChildWin* documentWindow() { return currentDocumentWindow(); }

int imageCount()
{
    MDIChildWin* w = documentWindow();
    return w && w->panorama() ? int(w->panorama()->images.size()) : -1;
}

int stage()
{
    MDIChildWin* w = documentWindow();
    return w && w->document ? w->document->projectState.stage : -1;
}

// Nothing is running and no window waits for an answer.
bool idle() { return !QApplication::activeModalWidget() && !(progressWindow && progressWindow->isVisible()); }

// The texts of the document window's view tabs, in order.
QStringList viewTabs()
{
    QStringList texts;
    MDIChildWin* w = documentWindow();
    auto* tabs = w ? w->findChild<QTabWidget*>(QStringLiteral("DisplayModeTab")) : nullptr;
    if (!tabs || tabs->height() == 0) return texts;
    for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    return texts;
}

// Clicks the view tab showing `text`, as a person does.
void clickViewTab(const QString& text)
{
    auto* tabs = documentWindow()->findChild<QTabWidget*>(QStringLiteral("DisplayModeTab"));
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == text) QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
}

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

// The visible message box whose text contains `text`.
QMessageBox* messageBox(const QString& text)
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->text().contains(text) ? box : nullptr;
}

// The tool window, when it is shown with the title `title`.
QWidget* toolWindow(const QString& title)
{
    QWidget* w = visibleWindow("ToolboxDialog");
    return w && w->windowTitle() == title ? w : nullptr;
}

// The box's standard button `which` (its text is the translated one), when it is on the screen.
QAbstractButton* boxButton(QMessageBox* box, QMessageBox::StandardButton which)
{
    QAbstractButton* button = box ? box->button(which) : nullptr;
    return button && button->isVisible() && button->isEnabled() ? button : nullptr;
}

// Presses `key` on the main window, as a person presses a shortcut.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    QWidget* main = mainWindow;
    // The offscreen platform activates windows only through the event queue; a person's click
    // on the window does it at once.
    main->activateWindow();
    if (QApplication::activeWindow() != main) QApplication::setActiveWindow(main);
    QTest::keyClick(main, key, modifiers);
}

// ---- The roads' common parts ----

// Three overlapping views of a photograph, as JPEG files with their camera data.
QStringList threeViews(const ScratchFolder& home)
{
    return cutRig(home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
}

// The splash window's "Ok", then the task chooser's button `choice` once its buttons are armed.
std::vector<Step> startingSteps(const QString& choice)
{
    return {
        {"the splash window's Ok", [] { return visibleButton(visibleWindow("SplashDialog"), "Ok") != nullptr; },
         [] { visibleButton(visibleWindow("SplashDialog"), "Ok")->click(); }},
        {"the task chooser's \"" + choice.toStdString() + "\"",
         [choice] { return visibleButton(visibleWindow("ProjectTypeDialog"), choice) != nullptr; },
         [choice] { visibleButton(visibleWindow("ProjectTypeDialog"), choice)->click(); }},
    };
}

// Closes the main window as a person does and declines to save.
std::vector<Step> closingSteps()
{
    return {
        {"closing the window", [] { return idle(); }, [] { mainWindow->close(); }},
        {"declining to save", [] { return messageBox(QStringLiteral("speichern")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("speichern")), QMessageBox::No)->click(); }},
    };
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

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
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
    Road road(startingSteps(QString::fromUtf8(choice.button)) +
              std::vector<Step>{{"the images in the document window", [] { return idle() && imageCount() == 3; },
                                 [&kind] { kind = documentWindow()->panorama()->projectKind; }}} +
              closingSteps());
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
    return startingSteps(QStringLiteral("Panorama erstellen")) + aligningSteps() +
           std::vector<Step>{{"the aligned images", [] { return idle() && stage() >= 10; }, [] {}}};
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
    } + printingToPdf(pdf) + closingSteps());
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

// "Yes" to the presets question: the presets panel comes up, its Ok aligns the images, and the
// views and the crop step work after it as after a plain alignment.
TEST(WindowRoad, PresetsAskedForBeforeTheAlignment)
{
    ProgramEnvironment environment;
    const QStringList views = threeViews(environment.home);
    QStringList tabs;
    int coloursCrop = 0;
    Road road(startingSteps(QStringLiteral("Panorama erstellen")) + std::vector<Step>{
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
    } + closingSteps());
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
    } + closingSteps());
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
    } + closingSteps());
    EXPECT_EQ(road.run(views), 0);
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
    Road road(alignedProject() + std::vector<Step>{
        {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
        {"the crop panel's Ok",
         [] { return visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Ok") != nullptr; },
         [] { visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Ok")->click(); }},
        {"Ctrl+D once rendered", [] { return idle() && stage() >= 12; }, [] { press(Qt::Key_D, Qt::ControlModifier); }},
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
    } + closingSteps());
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(locationShown);
}

} // namespace
