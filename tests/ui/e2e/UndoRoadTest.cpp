// The document's history walked as a person walks it: each family of edits made through the
// visible windows, taken back with Ctrl+Z and made again with Ctrl+Shift+Z, with the
// project's saved bytes compared with those before and after the edit; the menu entries that name
// the step; the changed state following the saved step; and the bound of the history.

#include "tests/ui/e2e/WindowRoad.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/RequiredReference.h"
#include "tests/ui/shell/SampleRig.h"

#include "engine/blend/PreviewBlendJob.h"
#include "engine/image/BitMask.h"
#include "engine/image/StreamImage.h"
#include "engine/imageops/ImageOperationList.h"
#include "engine/matching/Keypoint.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/GraphicOverlayList.h"
#include "engine/project/Hotspot.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectFile.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ProjectDocumentFile.h"
#include "engine/view/ViewState.h"
#include "ui/dialogs/editing/KeypointEditorDialog.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/ScrollCanvasWidget.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/shell/ProgressDialog.h"

#include <QAbstractSpinBox>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

namespace {

using namespace road;

// The document holds a rendered result.
bool hasResult()
{
    MDIChildWin* w = documentWindow();
    return w && w->panorama() && w->panorama()->resultImage;
}

// The size of the rendered result the view shows, "no result" without one.
std::string resultText()
{
    MDIChildWin* w = documentWindow();
    const auto* result = w && w->panorama() ? w->panorama()->resultImage.get() : nullptr;
    return result ? " result " + std::to_string(result->width()) + "x" + std::to_string(result->height())
                  : std::string(" no result");
}

bool modified()
{
    MDIChildWin* w = documentWindow();
    return w && w->document && w->document->projectState.modified;
}

// The bytes a save of the current project writes at `path`, gathered and serialised as the save
// does, without the save's marking of the document as unchanged. The preview thumbnail is left
// out: it is drawn from the view's background blend at the moment of the save, not kept in the
// project, and the same project saved twice may show a blend at another stage of completion.
// `change`, when given, changes the gathered project before it is serialised.
std::string projectBytes(const std::string& path, const std::function<void(norv::ProjectFileModel&)>& change = {})
{
    MDIChildWin* w = documentWindow();
    if (!w || !w->panorama()) return "no document";
    norv::ProjectFileModel model;
    std::string bytes, error;
    if (!norv::gatherProjectModel(*w->panorama(), path, model, &error)) return "not saved: " + error;
    model.preview.clear();
    if (change) change(model);
    if (!norv::serializeProjectFile(model, bytes, &error)) return "not saved: " + error;
    return bytes;
}

// Equal bytes, or where the first difference lies (a project's bytes are too long to print).
testing::AssertionResult sameBytes(const std::string& a, const std::string& b)
{
    if (a == b) return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                       << at << (a.size() < 40 ? " (" + a + ")" : std::string());
}

// The text of the first entry of "Panorama" > "Bearbeiten" as a person opening the menus sees it
// (empty when the submenu cannot be opened).
QString undoEntryText()
{
    QAction* edit = menuEntry(*mainWindow, {"Panorama", "Bearbeiten"});
    if (!edit || !edit->menu()) return {};
    QMenu* menu = edit->menu();
    menu->popup(mainWindow->mapToGlobal(QPoint(0, 0)));
    const QString text = shownText(menu->actions().front()->text());
    const bool enabled = menu->actions().front()->isEnabled();
    menu->hide();
    return enabled ? text : text + QStringLiteral(" (disabled)");
}

// ---- The families ----

struct Family
{
    std::string name;
    QString step;                // the name "Rückgängig: ..." shows
    std::vector<Step> prepare;   // what comes before the edit (not part of it)
    std::vector<Step> edit;      // the edit
    bool undoAfter = false;      // taken back once more after the walk (the next family needs it)
    bool panelOpen = false;      // undone and redone while its tool panel is still open
    // What the edit changes besides the saved bytes (the placement of the images while the
    // alignment panel has lowered the stage below the aligned one the file keeps it from).
    std::function<std::string()> alsoSeen = [] { return std::string(); };
};

struct Seen
{
    std::string before, after, undone, redone;
    QString undoText, redoText;
};

// The images' yaw, pitch and roll as text.
std::string imageAngles()
{
    std::string text;
    for (const norv::ImageEntry* e : documentWindow()->panorama()->images)
        text += std::to_string(e->params.yaw) + " " + std::to_string(e->params.pitch) + " " +
                std::to_string(e->params.roll) + "; ";
    return text;
}

std::vector<Step> walk(const Family& f, const std::string& path, Seen& seen)
{
    const auto state = [path, also = f.alsoSeen] { return projectBytes(path) + also(); };
    std::vector<Step> steps = f.prepare;
    steps.push_back({f.name + ": the project before", [] { return idle(); },
                     [&seen, state] { seen.before = state(); }});
    steps = steps + f.edit;
    const bool panelOpen = f.panelOpen;
    steps.push_back({f.name + ": Ctrl+Z", [panelOpen] { return idle() && (panelOpen || !visibleWindow("ToolboxDialog")); },
                     [&seen, state] {
                         seen.after = state();
                         seen.undoText = undoEntryText();
                         press(Qt::Key_Z, Qt::ControlModifier);
                     }});
    steps.push_back({f.name + ": Ctrl+Shift+Z", [] { return idle(); },
                     [&seen, state] {
                         seen.undone = state();
                         QAction* redo = menuEntry(*mainWindow, {"Panorama", "Bearbeiten"});
                         if (redo && redo->menu() && redo->menu()->actions().size() > 1)
                             seen.redoText = shownText(redo->menu()->actions()[1]->text());
                         press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                     }});
    steps.push_back({f.name + ": redone", [] { return idle(); }, [&seen, state, f] {
                         seen.redone = state();
                         if (f.undoAfter) press(Qt::Key_Z, Qt::ControlModifier);
                     }});
    return steps;
}

// Types `yaw` into the alignment panel's yaw box for its current image.
void typeYaw(double yaw)
{
    auto* box = toolWindow(QStringLiteral("Bildausrichtung bearbeiten"))->findChild<QDoubleSpinBox*>(QStringLiteral("mrYawEdit"));
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(yaw));
    QTest::keyClick(box, Qt::Key_Return);
}

const QString alignPanel = QStringLiteral("Bildausrichtung bearbeiten");

std::vector<Step> openAlignmentPanel()
{
    return {{"Ctrl+Shift+A", [] { return idle(); }, [] { press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier); }},
            {"the alignment panel", [] { return visibleButton(toolWindow(alignPanel), "Fertig!") != nullptr; }, [] {}}};
}

std::vector<Step> finishPanel(const QString& title)
{
    return {{"the panel's \"Fertig!\"", [title] { return idle() && visibleButton(toolWindow(title), "Fertig!"); },
             [title] { visibleButton(toolWindow(title), "Fertig!")->click(); }}};
}

std::vector<Step> finishAlignmentPanel() { return finishPanel(alignPanel); }

// 12 degrees typed into "Aktuelles Bild frei drehen..."'s dialog, and OK.
Step angleTypedIntoTheRotateDialog()
{
    return {"an angle typed into the dialog", [] { return visibleWindow("RotateDialog") != nullptr; }, [] {
                QWidget* dialog = visibleWindow("RotateDialog");
                auto* box = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("degEdit"));
                box->setFocus();
                box->selectAll();
                QTest::keyClicks(box, QStringLiteral("12"));
                QTest::keyClick(box, Qt::Key_Tab);
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            }};
}

// "Ja" to the question whether the rendered result may go, where an editor asks it.
Step droppingTheResultWhereAsked()
{
    return {"the result dropped, where asked",
            [] { return messageBox(QStringLiteral("verworfen")) || (idle() && visibleWindow("ToolboxDialog")); },
            [] {
                if (QMessageBox* box = messageBox(QStringLiteral("verworfen"))) boxButton(box, QMessageBox::Yes)->click();
            }};
}

// The entry at `path` of the main menus triggered once no panel is open, and the panel `title`
// it opens, ready with its `button`.
std::vector<Step> openPanelFromMenu(const QStringList& path, const QString& title,
                                    const QString& button = QStringLiteral("Fertig!"))
{
    return {{"the menu entry", [path] { return idle() && !visibleWindow("ToolboxDialog") && menuEntry(*mainWindow, path); },
             [path] { menuEntry(*mainWindow, path)->trigger(); }},
            droppingTheResultWhereAsked(),
            {"the panel", [title, button] { return visibleButton(toolWindow(title), button) != nullptr; }, [] {}}};
}

// Types `value` into the spin box `name` of the open panel `title` (or the spin box inside the
// control `name`, where a slider sits beside it).
void typeInto(const QString& title, const char* name, double value)
{
    QWidget* panel = toolWindow(title);
    QWidget* control = panel ? panel->findChild<QWidget*>(QLatin1String(name)) : nullptr;
    auto* box = qobject_cast<QAbstractSpinBox*>(control);
    if (!box && control) box = control->findChild<QAbstractSpinBox*>();
    if (!box) {
        ADD_FAILURE() << "no box " << name << " in the panel " << title.toStdString() << "; on the screen: "
                      << visibleWindows();
        return;
    }
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
    // Tab, not Return: Return would press the panel's default button (the crop panel's "Ok").
    QTest::keyClick(box, Qt::Key_Tab);
}

const QString horizonPanel = QStringLiteral("Horizont begradigen");
const QString exposurePanel = QStringLiteral("Belichtung und Weißabgleich");
const QString cropPanel = QStringLiteral("Panorama fertigstellen");
const QString postPanel = QStringLiteral("Bild nachbearbeiten");
const QString hdrPanel = QStringLiteral("HDR-Einstellungen bearbeiten");

// The post-processing panel's contrast raised by a page and its Ok.
std::vector<Step> contrastRaisedAndOk()
{
    return {{"a contrast raised", [] { return idle(); }, [] {
                 // The HDR panel, hidden in the same window, has a control of the same name.
                 QSlider* slider = nullptr;
                 for (QWidget* control : toolWindow(postPanel)->findChildren<QWidget*>(QStringLiteral("ppContrastSlider")))
                     if (control->isVisible()) slider = control->findChild<QSlider*>();
                 if (!slider) return ADD_FAILURE() << "no contrast slider";
                 slider->setFocus();
                 QTest::keyClick(slider, Qt::Key_PageUp);
             }},
            {"the panel's Ok", [] { return idle() && visibleButton(toolWindow(postPanel), "Ok"); },
             [] { visibleButton(toolWindow(postPanel), "Ok")->click(); }}};
}

std::vector<Step> startingSteps(const QString& task = QStringLiteral("Panorama erstellen"), int images = 3)
{
    return {
        {"the splash window's Ok", [] { return visibleButton(visibleWindow("SplashDialog"), "Ok") != nullptr; },
         [] { visibleButton(visibleWindow("SplashDialog"), "Ok")->click(); }},
        {"the task chooser's button", [task] { return visibleButton(visibleWindow("ProjectTypeDialog"), task) != nullptr; },
         [task] { visibleButton(visibleWindow("ProjectTypeDialog"), task)->click(); }},
        {"the images in the window", [images] { return idle() && imageCount() == images; }, [] {}},
    };
}

// A multi-row project of the images aligned with F3, the presets declined.
std::vector<Step> alignedProject()
{
    return startingSteps() + std::vector<Step>{
        {"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}}};
}

std::vector<Step> closingSteps()
{
    return {
        {"closing the window", [] { return idle(); }, [] {
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (w->isVisible() && w != mainWindow) w->hide();
             mainWindow->close();
         }},
        {"declining to save", [] { return messageBox(QStringLiteral("speichern")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("speichern")), QMessageBox::No)->click(); }},
    };
}

// Walks every family after `steps` on a road over `images`, checks the road ran to its end and
// gives what each family saw.
std::map<std::string, Seen> walkFamilies(std::vector<Step> steps, const std::vector<Family>& families,
                                         const std::string& path, const QStringList& images)
{
    std::map<std::string, Seen> seen;
    for (const Family& f : families) seen[f.name];
    // std::map never moves its values, so the steps may keep pointers into it.
    for (const Family& f : families) steps = steps + walk(f, path, seen[f.name]);
    Road road(steps + closingSteps(), 90000);
    EXPECT_EQ(road.run(images), 0);
    return seen;
}

// Each family changed the saved bytes, Ctrl+Z gave back those from before it, Ctrl+Shift+Z those
// after it, and both menu entries named its step.
void expectEachWentBackAndForth(const std::vector<Family>& families, const std::map<std::string, Seen>& seen)
{
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        const Seen& s = seen.at(f.name);
        EXPECT_FALSE(sameBytes(s.before, s.after)) << "the edit changed nothing a save writes";
        EXPECT_TRUE(sameBytes(s.undone, s.before)) << "Ctrl+Z did not give back the project before the edit";
        EXPECT_TRUE(sameBytes(s.redone, s.after)) << "Ctrl+Shift+Z did not give back the project after the edit";
        EXPECT_EQ(s.undoText.toStdString(), ("Rückgängig: " + f.step).toStdString());
        EXPECT_EQ(s.redoText.toStdString(), ("Wiederherstellen: " + f.step).toStdString());
    }
}


// Makes the first image of a single-row strip the current one, as a click on it does.
Step clickOnFirstImage()
{
    return {"a click on the first image", [] { return idle(); }, [] {
                const QSize size = documentWindow()->canvas->viewport()->size();
                clickView(QPoint(size.width() / 8, size.height() / 2));
            }};
}

// Each family of edits on a multi-row project of three views: the edit changes the saved bytes,
// Ctrl+Z gives back the bytes from before it (the menu naming the step), Ctrl+Shift+Z those from
// after it.
TEST(UndoRoad, EachFamilyGoesBackAndForthToTheSavedBytes)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const std::string path = environment.home.file("undo.qzp");
    double typedYaw = 0.0;
    const std::vector<Family> families = {
        {"images removed", QStringLiteral("Bilder entfernen"), {},
         {{"all images selected", [] { return idle() && menuEntry(*mainWindow, {"Einzelbilder", "Alle auswählen"}); },
           [] { menuEntry(*mainWindow, {"Einzelbilder", "Alle auswählen"})->trigger(); }},
          {"the selected images removed",
           [] { return idle() && menuEntry(*mainWindow, {"Einzelbilder", "Ausgewählte Bilder entfernen"}); },
           [] { menuEntry(*mainWindow, {"Einzelbilder", "Ausgewählte Bilder entfernen"})->trigger(); }},
          {"no image left", [] { return idle() && imageCount() == 0; }, [] {}}},
         true},
        {"alignment run", QStringLiteral("Panorama ausrichten"),
         {{"the three images back", [] { return idle() && imageCount() == 3; }, [] {}}},
         {{"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
          {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
           [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
          {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}}}},
        {"typed yaw", QStringLiteral("Bildausrichtung"), openAlignmentPanel(),
         {{"a click on the first placed image", [] { return idle(); }, [] { clickView(pointOnImage(0)); }},
          {"a yaw typed", [] { return idle(); }, [&] {
               typedYaw = 77.0;
               typeYaw(typedYaw);
           }},
          {"an image turned", [&] {
               if (!idle()) return false;
               for (const norv::ImageEntry* e : documentWindow()->panorama()->images)
                   if (std::abs(e->params.yaw - typedYaw) < 0.01) return true;
               return false;
           },
           [] {}}},
         false, true, imageAngles},
        {"horizon", QStringLiteral("Horizont"),
         finishAlignmentPanel() + openPanelFromMenu({"Panorama", "Bearbeiten", "Horizont begradigen..."}, horizonPanel),
         {{"\"90° nach Rechts Drehen\"", [] { return idle() && visibleButton(toolWindow(horizonPanel), "90° nach Rechts Drehen"); },
           [] { visibleButton(toolWindow(horizonPanel), "90° nach Rechts Drehen")->click(); }},
          {"turned", [] { return idle(); }, [] {}}},
         false, true, imageAngles},
        {"exposure", QStringLiteral("Belichtung"),
         finishPanel(horizonPanel) +
             openPanelFromMenu({"Panorama", "Bearbeiten", "Belichtungskorrektur ändern..."}, exposurePanel),
         {{"an overall brightness typed", [] { return idle(); }, [] { typeInto(exposurePanel, "manualOverallEVBox", 1.5); }},
          {"typed", [] { return idle(); }, [] {}}},
         false, true},
        {"crop", QStringLiteral("Zuschnitt und Projektion"),
         finishPanel(exposurePanel) + std::vector<Step>{
          {"F5", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [] { press(Qt::Key_F5); }},
          {"the crop panel", [] { return visibleButton(toolWindow(cropPanel), "Ok") != nullptr; }, [] {}}},
         {{"a crop size typed", [] { return idle(); }, [] { typeInto(cropPanel, "cropSizeEdit", 70); }},
          {"typed", [] { return idle(); }, [] {}}},
         false, true},
        {"output size", QStringLiteral("Zuschnitt und Projektion"), {},
         {{"a width typed", [] { return idle(); }, [] { typeInto(cropPanel, "pixelXEdit", 900); }},
          {"typed", [] { return idle(); }, [] {}}},
         false, true},
        {"render", QStringLiteral("Panorama rendern"),
         {{"the crop panel", [] { return visibleButton(toolWindow(cropPanel), "Ok") != nullptr; }, [] {}}},
         {{"the crop panel's Ok", [] { return idle(); },
           [] { visibleButton(toolWindow(QStringLiteral("Panorama fertigstellen")), "Ok")->click(); }},
          {"the rendered panorama", [] { return idle() && stage() >= 12; }, [] {}}}},
        {"post-processing", QStringLiteral("Nachbearbeitung"),
         openPanelFromMenu({"Panorama", "Nachbearbeiten", "Licht  Farbe"}, postPanel, QStringLiteral("Ok")),
         contrastRaisedAndOk()},
        {"location", QStringLiteral("Standort"), {},
         {{"Ctrl+L", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [] { press(Qt::Key_L, Qt::ControlModifier); }},
          {"a place typed into the location dialog", [] { return visibleWindow("LocationDialog") != nullptr; },
           [] {
               QWidget* dialog = visibleWindow("LocationDialog");
               for (const auto& [name, text] : {std::pair{"latitudeEdit", "40,68925"}, std::pair{"longitudeEdit", "-74,0445"}}) {
                   auto* edit = dialog->findChild<QLineEdit*>(QLatin1String(name));
                   edit->setFocus();
                   edit->selectAll();
                   QTest::keyClicks(edit, QLatin1String(text));
               }
               dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
           }},
          {"the dialog closed", [] { return idle() && !visibleWindow("LocationDialog"); }, [] {}}}},
        // Ok on a changed focal length aligns the images anew: opening the panel on the rendered
        // panorama (its result dropped), the change and the run are one step.
        {"lens", QStringLiteral("Panorama ausrichten"), {},
         openPanelFromMenu({"Panorama", "Bearbeiten", "Vorgaben/Brennweite ändern..."}, QStringLiteral("Vorgaben"),
                           QStringLiteral("Ok")) +
             std::vector<Step>{
                 {"a focal length typed", [] { return idle(); }, [] { typeInto(QStringLiteral("Vorgaben"), "focalLength", 35); }},
                 {"the panel's Ok", [] { return idle() && visibleButton(toolWindow(QStringLiteral("Vorgaben")), "Ok"); },
                  [] { visibleButton(toolWindow(QStringLiteral("Vorgaben")), "Ok")->click(); }}}},
    };
    const std::map<std::string, Seen> seen = walkFamilies(startingSteps(), families, path, views);
    expectEachWentBackAndForth(families, seen);
}

// ---- Single-row image edits ----

// The edits a single-row project makes in its images' pixels before the stitch, and the stitch:
// each is a step like any other, walked as the table above walks its families. The turns come
// back exactly, the free rotation is made again from the original files, "Originale
// wiederherstellen" gets back the entries it replaced, and redoing the stitch stitches again.
TEST(UndoRoad, SingleRowImageEditsAndStitchGoBackAndForth)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const std::string path = environment.home.file("single.qzp");
    const auto edits = [] {
        std::string text;
        for (const norv::ImageEntry* e : documentWindow()->panorama()->images) {
            const norv::PanoImage* w = e->workingImage.get();
            text += std::to_string(e->edits.operations().size()) + " " +
                    (w ? std::to_string(w->width()) + "x" + std::to_string(w->height()) : std::string("-")) + "; ";
        }
        return text;
    };
    const auto menuStep = [](const std::string& name, const QStringList& entry) {
        return Step{name, [entry] { return idle() && menuEntry(*mainWindow, entry); },
                    [entry] { menuEntry(*mainWindow, entry)->trigger(); }};
    };
    const QStringList freeRotation{"Einzelbilder", "Aktuelles Bild frei drehen..."};
    const std::vector<Family> families = {
        {"turn", QStringLiteral("Bilder drehen"), {},
         {menuStep("\"Nach rechts drehen\"", {"Einzelbilder", "Nach rechts drehen"}),
          {"turned", [] { return idle(); }, [] {}}},
         false, false, edits},
        {"free rotation", QStringLiteral("Bild frei drehen"),
         {clickOnFirstImage()},
         {menuStep("\"Aktuelles Bild frei drehen...\"", freeRotation),
          angleTypedIntoTheRotateDialog(),
          {"turned", [] { return idle() && !visibleWindow("RotateDialog"); }, [] {}}},
         false, false, edits},
        {"restore", QStringLiteral("Originale wiederherstellen"), {},
         {menuStep("\"Originale wiederherstellen\"", {"Einzelbilder", "Originale wiederherstellen"}),
          {"restored", [] { return idle(); }, [] {}}},
         false, false, edits},
        {"stitch", QStringLiteral("Panorama ausrichten"), {},
         {{"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
          {"declining the presets, where asked", [] { return idle() || messageBox(QStringLiteral("Keine Vorgaben")); },
           [] {
               if (QMessageBox* box = messageBox(QStringLiteral("Keine Vorgaben")))
                   boxButton(box, QMessageBox::No)->click();
           }},
          {"the stitched images", [] { return idle() && stage() >= 10; }, [] {}}},
         false, false, [] { return " stage " + std::to_string(stage()); }},
    };
    const std::map<std::string, Seen> seen = walkFamilies(
        startingSteps(QStringLiteral("Klassisches, einreihiges Panorama erstellen")), families, path, views);
    expectEachWentBackAndForth(families, seen);
}

// A free turn whose photograph is deleted before Ctrl+Z: without the original the picture cannot be
// made again, so Ctrl+Z and Ctrl+Shift+Z each say so and change nothing a save writes, nor the
// picture (a list that said "no turn" over turned pixels would be aligned as unturned).
TEST(UndoRoad, AFreeTurnWhosePhotographIsGoneStaysAsItIsAndSaysSo)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const std::string path = environment.home.file("gone.qzp");
    // The edit lists and the working pictures' sizes, and the saved bytes.
    const auto state = [path] {
        std::string text;
        for (const norv::ImageEntry* e : documentWindow()->panorama()->images) {
            const norv::PanoImage* w = e->workingImage.get();
            text += std::to_string(e->edits.operations().size()) + " " +
                    (w ? std::to_string(w->width()) + "x" + std::to_string(w->height()) : std::string("-")) + "; ";
        }
        return text + projectBytes(path);
    };
    std::string turned, undone, redone;
    QString undoMessage, redoMessage;
    QString photograph;
    const auto answerTheMessage = [](QString& seen) {
        // The step's key has done its work once no window waits: a message then is open.
        return Step{"the message, if any",
                    [] { return idle() || messageBox(QStringLiteral("kann nicht gelesen werden")) != nullptr; },
                    [&seen] {
                        if (QMessageBox* box = messageBox(QStringLiteral("kann nicht gelesen werden"))) {
                            seen = box->text();
                            boxButton(box, QMessageBox::Ok)->click();
                        }
                    }};
    };
    const std::vector<Step> steps =
        startingSteps(QStringLiteral("Klassisches, einreihiges Panorama erstellen")) +
        std::vector<Step>{
            clickOnFirstImage(),
            {"\"Aktuelles Bild frei drehen...\"",
             [] { return idle() && menuEntry(*mainWindow, {"Einzelbilder", "Aktuelles Bild frei drehen..."}); },
             [] { menuEntry(*mainWindow, {"Einzelbilder", "Aktuelles Bild frei drehen..."})->trigger(); }},
            angleTypedIntoTheRotateDialog(),
            {"turned, and its photograph deleted", [] { return idle() && !visibleWindow("RotateDialog"); },
             [&] {
                 turned = state();
                 for (const norv::ImageEntry* e : documentWindow()->panorama()->images)
                     if (!e->edits.operations().empty() && e->loadedImage)
                         photograph = QString::fromStdU16String(e->loadedImage->files.source.path);
                 EXPECT_TRUE(QFile::remove(photograph)) << photograph.toStdString();
                 press(Qt::Key_Z, Qt::ControlModifier);
             }},
            answerTheMessage(undoMessage),
            {"Ctrl+Shift+Z", [] { return idle(); },
             [&] {
                 undone = state();
                 press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
             }},
            answerTheMessage(redoMessage),
            {"redone", [] { return idle(); }, [&] { redone = state(); }}} +
        closingSteps();
    Road road(steps, 90000);
    EXPECT_EQ(road.run(views), 0);
    EXPECT_TRUE(turned.starts_with("1 ") || turned.find("; 1 ") != std::string::npos) << turned.substr(0, 80);
    ASSERT_FALSE(photograph.isEmpty()) << "no image was turned";
    EXPECT_TRUE(sameBytes(undone, turned)) << "Ctrl+Z changed the project or the picture";
    EXPECT_TRUE(sameBytes(redone, turned)) << "Ctrl+Shift+Z changed the project or the picture";
    for (const QString& message : {undoMessage, redoMessage}) EXPECT_TRUE(message.contains(photograph)) << message.toStdString();
}

// A single row that closes a full turn, stitched with F4: the stitch appends a wrap-around copy of
// the first image, and its redo gives back the project the first stitch made, that copy included
// (its place in the list, its warped pixels on disk), not a second copy beside it.
TEST(UndoRoad, AFullTurnStitchIsRedoneAsTheFirstStitchMadeIt)
{
    ProgramEnvironment environment;
    const QString folder = QString::fromStdString(environment.home.file("turn"));
    QDir().mkpath(folder);
    // Six views 60 degrees apart, 90 degrees wide: every neighbour overlaps by a third, the last
    // with the first across the seam of the photograph.
    const norv::testsupport::CutRigFile rig = norv::testsupport::runSampleRig(
        sampleRig, folder, {"--full-turn", forest, folder, "1", "6", "480", "360", "90", "7", "0.5", "0.05", "0.02"});
    ASSERT_EQ(rig.head.value(9), QStringLiteral("1")) << rig.head.join(' ').toStdString();
    QStringList views;
    for (const QString& line : rig.views) views << folder + "/" + line.section(' ', 0, 0);
    ASSERT_EQ(views.size(), 6);
    const std::string path = environment.home.file("turn.qzp");
    // The list as the window has it, and whether each image's warped pixels can come back.
    const auto stitched = [] {
        std::string text = " stage " + std::to_string(stage()) + "; images:";
        const auto& images = documentWindow()->panorama()->images;
        for (const norv::ImageEntry* e : images) {
            const norv::PanoImage* w = e->workingImage.get();
            const std::u16string& warped = w ? w->files.warpedCache.path : std::u16string();
            text += warped.empty() ? " -" : QFileInfo(QString::fromStdU16String(warped)).exists() ? " warped" : " gone";
        }
        return text;
    };
    const std::vector<Family> families = {
        {"full-turn stitch", QStringLiteral("Panorama ausrichten"), {},
         {{"F4", [] { return idle(); }, [] { press(Qt::Key_F4); }},
          {"declining the presets, where asked", [] { return idle() || messageBox(QStringLiteral("Keine Vorgaben")); },
           [] {
               if (QMessageBox* box = messageBox(QStringLiteral("Keine Vorgaben")))
                   boxButton(box, QMessageBox::No)->click();
           }},
          {"the stitched turn", [] { return idle() && stage() >= 10; }, [] {}}},
         false, false, stitched},
    };
    const std::map<std::string, Seen> seen = walkFamilies(
        startingSteps(QStringLiteral("Klassisches, einreihiges Panorama erstellen"), 6), families, path, views);
    expectEachWentBackAndForth(families, seen);
    const Seen& s = seen.at("full-turn stitch");
    const std::string seven = "; images: warped warped warped warped warped warped warped";
    EXPECT_TRUE(s.after.ends_with(seven)) << "the stitch made no wrap-around copy:" << s.after.substr(s.after.rfind(" stage"));
}

// "Aktuelles Bild beschneiden..." on a single-row image with a mask: the crop drops the mask
// (drawn on the uncut picture, it would no longer fit), and that drop is a step. Ctrl+Z in the
// crop ends the crop and gives the mask back; Ctrl+Shift+Z drops it again, each time. The bytes
// after the drop are those of the project before it with the image's mask left out.
TEST(UndoRoad, AnImageCropGivesItsMaskBackOnUndoAndDropsItOnRedo)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const std::string path = environment.home.file("crop.qzp");
    const QStringList cropEntry{"Einzelbilder", "Aktuelles Bild beschneiden..."};
    struct Seen
    {
        std::string bytes;
        int mode = -1;
        int images = 0;
        bool masked = false;
        QString menu; // the undo entry, or the redo entry where the step was undone
    };
    std::string before, dropped;
    Seen cropping, undone, redone, undoneAgain, redoneAgain;
    norv::ImageEntry* cropped = nullptr;
    const auto look = [&](Seen& seen, int entryAt) {
        seen.bytes = projectBytes(path);
        seen.mode = documentWindow()->editState()->mode;
        seen.images = imageCount();
        seen.masked = cropped && cropped->mask.bitMask() != nullptr;
        QAction* edit = menuEntry(*mainWindow, {"Panorama", "Bearbeiten"});
        if (edit && edit->menu() && int(edit->menu()->actions().size()) > entryAt)
            seen.menu = shownText(edit->menu()->actions()[entryAt]->text());
    };
    std::vector<Step> steps = startingSteps(QStringLiteral("Klassisches, einreihiges Panorama erstellen")) +
                              std::vector<Step>{
        clickOnFirstImage(),
        {"Ctrl+G", [] { return idle(); }, [&] {
             const int current = documentWindow()->editState()->currentItem;
             if (current < 0) return ADD_FAILURE() << "the click made no image the current one";
             cropped = documentWindow()->panorama()->images[std::size_t(current)];
             press(Qt::Key_G, Qt::ControlModifier);
         }},
        {"the image filled in the mask dialog", [] { return visibleWindow("MaskDialog") != nullptr; }, [] {
             QWidget* dialog = visibleWindow("MaskDialog");
             dialog->findChild<QAbstractButton*>(QStringLiteral("leftFillButton"))->click();
             dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"))->click();
         }},
        {"\"Aktuelles Bild beschneiden...\"", [&] { return idle() && !visibleWindow("MaskDialog") && menuEntry(*mainWindow, cropEntry); },
         [&] {
             before = projectBytes(path);
             dropped = projectBytes(path, [&](norv::ProjectFileModel& model) {
                 model.images[std::size_t(norv::indexOfEntry(documentWindow()->panorama()->images, cropped))].mask.reset();
             });
             menuEntry(*mainWindow, cropEntry)->trigger();
         }},
        {"Ctrl+Z in the crop", [] { return idle(); }, [&] {
             look(cropping, 0);
             press(Qt::Key_Z, Qt::ControlModifier);
         }},
        {"Ctrl+Shift+Z", [] { return idle(); }, [&] {
             look(undone, 1);
             press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        {"Ctrl+Z again", [] { return idle(); }, [&] {
             look(redone, 0);
             press(Qt::Key_Z, Qt::ControlModifier);
         }},
        {"Ctrl+Shift+Z again", [] { return idle(); }, [&] {
             look(undoneAgain, 1);
             press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        {"redone again", [] { return idle(); }, [&] { look(redoneAgain, 0); }}};
    Road road(steps + closingSteps(), 90000);
    EXPECT_EQ(road.run(views), 0);
    ASSERT_NE(cropped, nullptr);
    ASSERT_FALSE(sameBytes(before, dropped)) << "the image had no mask to drop";
    // In the crop: one image shown, its mask dropped.
    EXPECT_EQ(cropping.mode, norv::EditModeImageCrop);
    EXPECT_EQ(cropping.images, 1);
    EXPECT_FALSE(cropping.masked);
    EXPECT_EQ(cropping.menu.toStdString(), "Rückgängig: Bild beschneiden");
    // Ctrl+Z ended the crop: the whole list again, the mask back.
    EXPECT_NE(undone.mode, norv::EditModeImageCrop);
    EXPECT_EQ(undone.images, 3);
    EXPECT_TRUE(undone.masked);
    EXPECT_TRUE(sameBytes(undone.bytes, before));
    EXPECT_EQ(undone.menu.toStdString(), "Wiederherstellen: Bild beschneiden");
    for (const Seen* seen : {&redone, &redoneAgain}) {
        EXPECT_FALSE(seen->masked);
        EXPECT_EQ(seen->images, 3);
        EXPECT_TRUE(sameBytes(seen->bytes, dropped));
        EXPECT_EQ(seen->menu.toStdString(), "Rückgängig: Bild beschneiden");
    }
    EXPECT_TRUE(undoneAgain.masked);
    EXPECT_TRUE(sameBytes(undoneAgain.bytes, before));
}

// Ok in the crop of one image cuts it to the crop's quadrilateral (10 pixels in from each side,
// as the crop starts), returns to the image selection with the whole list, and the cut is one
// step: undo makes the image again from its original, redo cuts it again, each with the saved
// bytes of its side. Abbrechen leaves the crop without cutting anything.
TEST(UndoRoad, OkInTheImageCropCutsTheImageAsOneStepAndAbbrechenCutsNothing)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const std::string path = environment.home.file("cut.qzp");
    const QStringList cropEntry{"Einzelbilder", "Aktuelles Bild beschneiden..."};
    struct Seen
    {
        std::string bytes;
        int mode = -1, images = 0, width = 0, height = 0;
        std::size_t edits = 0;
        QString undoMenu, redoMenu;
    };
    Seen before, cut, undone, redone, cancelled;
    norv::ImageEntry* image = nullptr;
    const auto look = [&](Seen& seen) {
        seen.bytes = projectBytes(path);
        seen.mode = documentWindow()->editState()->mode;
        seen.images = imageCount();
        seen.width = image->workingImage->width();
        seen.height = image->workingImage->height();
        seen.edits = image->edits.size();
        QAction* edit = menuEntry(*mainWindow, {"Panorama", "Bearbeiten"});
        if (edit && edit->menu() && edit->menu()->actions().size() > 1) {
            seen.undoMenu = shownText(edit->menu()->actions()[0]->text());
            seen.redoMenu = shownText(edit->menu()->actions()[1]->text());
        }
    };
    const auto toolButton = [](const char* name) {
        QWidget* tool = visibleWindow("ToolboxDialog");
        return tool ? tool->findChild<QAbstractButton*>(QLatin1String(name)) : nullptr;
    };
    const auto inCrop = [] { return idle() && documentWindow()->editState()->mode == norv::EditModeImageCrop; };
    const auto outOfCrop = [] { return idle() && documentWindow()->editState()->mode != norv::EditModeImageCrop; };
    std::vector<Step> steps = startingSteps(QStringLiteral("Klassisches, einreihiges Panorama erstellen")) +
                              std::vector<Step>{
        clickOnFirstImage(),
        {"\"Aktuelles Bild beschneiden...\"", [&] { return idle() && menuEntry(*mainWindow, cropEntry); }, [&] {
             const int current = documentWindow()->editState()->currentItem;
             if (current < 0) return ADD_FAILURE() << "the click made no image the current one";
             image = documentWindow()->panorama()->images[std::size_t(current)];
             look(before);
             menuEntry(*mainWindow, cropEntry)->trigger();
         }},
        {"Ok", [&] { return inCrop() && toolButton("OkButton"); }, [&] { toolButton("OkButton")->click(); }},
        {"Ctrl+Z", outOfCrop, [&] {
             look(cut);
             press(Qt::Key_Z, Qt::ControlModifier);
         }},
        {"Ctrl+Shift+Z", [] { return idle(); }, [&] {
             look(undone);
             press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        {"the crop again", [] { return idle(); }, [&] {
             look(redone);
             menuEntry(*mainWindow, cropEntry)->trigger();
         }},
        {"Abbrechen", [&] { return inCrop() && toolButton("CancelButton"); }, [&] { toolButton("CancelButton")->click(); }},
        {"the crop left", outOfCrop, [&] { look(cancelled); }}};
    Road road(steps + closingSteps(), 90000);
    EXPECT_EQ(road.run(views), 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(cut.mode, norv::EditModeImgSelect);
    EXPECT_EQ(cut.images, 3);
    EXPECT_EQ(cut.width, before.width - 20);
    EXPECT_EQ(cut.height, before.height - 20);
    EXPECT_EQ(cut.edits, before.edits + 1);
    EXPECT_FALSE(sameBytes(cut.bytes, before.bytes)) << "the cut is not in the project";
    EXPECT_EQ(cut.undoMenu.toStdString(), "Rückgängig: Bild beschneiden");
    EXPECT_EQ(undone.width, before.width);
    EXPECT_EQ(undone.height, before.height);
    EXPECT_EQ(undone.edits, before.edits);
    EXPECT_TRUE(sameBytes(undone.bytes, before.bytes));
    EXPECT_EQ(undone.redoMenu.toStdString(), "Wiederherstellen: Bild beschneiden");
    EXPECT_EQ(redone.width, cut.width);
    EXPECT_EQ(redone.height, cut.height);
    EXPECT_TRUE(sameBytes(redone.bytes, cut.bytes));
    EXPECT_EQ(cancelled.mode, norv::EditModeImgSelect);
    EXPECT_EQ(cancelled.images, 3);
    EXPECT_EQ(cancelled.width, cut.width);
    EXPECT_TRUE(sameBytes(cancelled.bytes, cut.bytes));
}

// The changed state follows the step the project was saved at: an edit after the save has
// something to save, its undo nothing, its redo again something. Past the bound of 100 steps the
// oldest go, the menu says so, and the saved state can no longer be reached. The edits are yaws
// typed into the open alignment panel, which joins the history while it is open.
TEST(UndoRoad, ChangedStateFollowsTheSavedStepWithinTheBound)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const QString path = QString::fromStdString(environment.home.file("saved.qzp"));
    std::vector<bool> changed; // after the save, the edit, its undo, its redo, at the oldest step
    QString afterBound, atOldest;
    int undone = 0;
    const auto typed = [](double yaw) {
        return [yaw] {
            if (!idle()) return false;
            for (const norv::ImageEntry* e : documentWindow()->panorama()->images)
                if (std::abs(e->params.yaw - yaw) < 0.01) return true;
            return false;
        };
    };
    std::vector<Step> steps = alignedProject() +
        openAlignmentPanel() + std::vector<Step>{
        {"a click on the first placed image", [] { return idle(); }, [] { clickView(pointOnImage(0)); }},
        {"Ctrl+S", [] { return idle(); }, [] { press(Qt::Key_S, Qt::ControlModifier); }},
        fileNamed("the project's name", path),
        {"a yaw typed into the saved project", [path] { return idle() && QFileInfo(path).size() > 0; },
         [&] {
             changed.push_back(modified());
             typeYaw(77.0);
         }},
        {"Ctrl+Z", typed(77.0), [&] {
             undoEntryText(); // the menu, opened as a person would, records the edit
             changed.push_back(modified());
             press(Qt::Key_Z, Qt::ControlModifier);
         }},
        {"Ctrl+Shift+Z", [] { return idle(); }, [&] {
             changed.push_back(modified());
             press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        {"redone", typed(77.0), [&] { changed.push_back(modified()); }}};
    // 105 more steps, each a yaw typed and seen in the menu; then undo as far as it goes.
    for (int i = 0; i < 105; ++i)
        steps.push_back({"yaw " + std::to_string(i), i == 0 ? std::function<bool()>(idle) : typed(10.0 + i - 1),
                         [i] {
                             undoEntryText();
                             typeYaw(10.0 + i);
                         }});
    steps.push_back({"the menu after the bound", typed(10.0 + 104), [&] { afterBound = undoEntryText(); }});
    for (int i = 0; i < 110; ++i)
        steps.push_back({"Ctrl+Z " + std::to_string(i), [] { return idle(); }, [&] {
                             const QString text = undoEntryText();
                             if (text.startsWith(QStringLiteral("Rückgängig: ")) &&
                                 !text.endsWith(QStringLiteral("(disabled)")))
                                 ++undone;
                             press(Qt::Key_Z, Qt::ControlModifier);
                         }});
    steps.push_back({"the menu at the oldest step", [] { return idle(); }, [&] {
                         atOldest = undoEntryText();
                         changed.push_back(modified());
                     }});
    Road road(steps + closingSteps(), 90000);
    EXPECT_EQ(road.run(views), 0);
    EXPECT_EQ(changed, (std::vector<bool>{false, true, false, true, true}));
    EXPECT_EQ(afterBound.toStdString(), "Rückgängig: Bildausrichtung");
    EXPECT_EQ(undone, 100);
    EXPECT_EQ(atOldest.toStdString(),
              "Rückgängig: ältere Schritte verworfen (nur die letzten 100 bleiben) (disabled)");
}

// ---- Hotspots and graphics on the rendered panorama ----

// The hotspots' and graphics' pictures as the view has them: their sizes, "none" where a picture
// is missing.
std::string overlayPictures()
{
    std::string text = " hotspot pictures:";
    const norv::PanoramaBase& pano = *documentWindow()->panorama();
    if (pano.hotspots)
        for (const auto& h : pano.hotspots->items) {
            const norv::PanoImage* shown = h->shownImage();
            text += shown && shown->hasMemory()
                        ? " " + std::to_string(shown->width()) + "x" + std::to_string(shown->height())
                        : std::string(" none");
        }
    text += "; graphic pictures:";
    if (pano.graphics)
        for (const auto& g : pano.graphics->items) {
            const norv::PanoImage* image = g.entry ? g.entry->loadedImage.get() : nullptr;
            text += image && image->hasMemory()
                        ? " " + std::to_string(image->width()) + "x" + std::to_string(image->height())
                        : std::string(" none");
        }
    return text;
}

// A picture of one colour saved at `path`, as a hotspot's or a graphic's file; empty when it could
// not be saved.
QString savedPicture(const std::string& path, QSize size, QRgb colour)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    const QString file = QString::fromStdString(path);
    return picture.save(file) ? file : QString();
}

int graphicCount()
{
    const auto& list = documentWindow()->panorama()->graphics;
    return list ? int(list->items.size()) : 0;
}

// A picture hotspot and an inserted graphic, each placed and then removed on a rendered
// panorama, go back and forth with the saved bytes (the graphics with their panel open: its
// "Fertig!" aligns again, a step of its own). A removal undone brings the picture back
// with the hotspot or graphic even when its file has gone meanwhile.
TEST(UndoRoad, HotspotsAndGraphicsComeBackWithTheirPictures)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const std::string path = environment.home.file("undo.qzp");
    const QString hotspotFile = QString::fromStdString(environment.home.file("marke.png"));
    const QString graphicFile = QString::fromStdString(environment.home.file("logo.png"));
    for (const auto& [file, size] : {std::pair{hotspotFile, QSize(40, 30)}, std::pair{graphicFile, QSize(64, 48)}}) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(qRgb(200, 40, 40));
        ASSERT_TRUE(picture.save(file));
    }
    const QString hotspotPanel = QStringLiteral("Hotspots bearbeiten");
    const QString graphicsPanel = QStringLiteral("Grafiken einfügen");
    QPoint hotspotAt;
    const auto openHotspots = std::vector<Step>{
        {"F7", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [] { press(Qt::Key_F7); }},
        {"the hotspot panel", [hotspotPanel] { return idle() && toolWindow(hotspotPanel); }, [] {}}};
    const auto openGraphics = std::vector<Step>{
        {"Ctrl+Shift+I", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [] { press(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier); }},
        droppingTheResultWhereAsked(),
        {"the graphics panel", [graphicsPanel] { return idle() && toolWindow(graphicsPanel); }, [] {}}};
    const std::vector<Family> families = {
        {"hotspot placed", QStringLiteral("Hotspots"), openHotspots,
         std::vector<Step>{
             {"a picture from a file chosen for a new hotspot", [] { return idle(); },
              [hotspotPanel] {
                  QWidget* panel = toolWindow(hotspotPanel);
                  // A press on the button arms the placement; its menu offers the file.
                  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
                  QCoreApplication::sendEvent(panel->findChild<QWidget*>(QStringLiteral("newHSButton")), &key);
                  panel->findChild<QAction*>(QStringLiteral("actionHotspotFromFile"))->trigger();
              }},
             {"a click on the panorama", [] { return idle(); },
              [&] {
                  hotspotAt = onThePanorama();
                  clickView(hotspotAt);
              }},
             fileNamed("the hotspot's picture", hotspotFile),
             {"the hotspot placed", [] { return idle() && hotspotCount() == 1; }, [] {}}} +
             closePanel(hotspotPanel),
         false, false, overlayPictures},
        {"hotspot removed", QStringLiteral("Hotspots"),
         std::vector<Step>{{"the picture's file gone", [] { return true; },
                            [hotspotFile] { QFile::remove(hotspotFile); }}} +
             openHotspots,
         std::vector<Step>{
             {"the hotspot picked", [] { return idle(); }, [&] { clickView(hotspotAt); }},
             {"\"Löschen\"",
              [hotspotPanel] {
                  auto* button = toolWindow(hotspotPanel)->findChild<QAbstractButton*>(QStringLiteral("delHSButton"));
                  return idle() && button && button->isEnabled();
              },
              [hotspotPanel] {
                  toolWindow(hotspotPanel)->findChild<QAbstractButton*>(QStringLiteral("delHSButton"))->click();
              }},
             {"no hotspot left", [] { return idle() && hotspotCount() == 0; }, [] {}}} +
             closePanel(hotspotPanel),
         false, false, overlayPictures},
        {"graphic inserted", QStringLiteral("Grafiken"), openGraphics,
         std::vector<Step>{
             {"the panel's add button", [] { return idle(); },
              [graphicsPanel] {
                  toolWindow(graphicsPanel)->findChild<QAbstractButton*>(QStringLiteral("addLayerButton"))->click();
              }},
             fileNamed("the graphic's file", graphicFile),
             {"the graphic inserted", [] { return idle() && graphicCount() == 1; }, [] {}}},
         false, true, overlayPictures},
        {"graphic removed", QStringLiteral("Grafiken"),
         {{"the graphic's file gone", [] { return true; }, [graphicFile] { QFile::remove(graphicFile); }}},
         std::vector<Step>{
             {"the graphic picked", [] { return idle(); }, [] {
                  const auto& g = documentWindow()->panorama()->graphics->items.front();
                  clickView(onThePanorama(g.x, g.y));
              }},
             {"the remove button",
              [graphicsPanel] {
                  auto* button =
                      toolWindow(graphicsPanel)->findChild<QAbstractButton*>(QStringLiteral("delLayerButton"));
                  return idle() && button && button->isEnabled() &&
                         documentWindow()->document->editState->currentItem == 0;
              },
              [graphicsPanel] {
                  toolWindow(graphicsPanel)->findChild<QAbstractButton*>(QStringLiteral("delLayerButton"))->click();
              }},
             {"no graphic left", [] { return idle() && graphicCount() == 0; }, [] {}}},
         false, true, overlayPictures},
    };
    // Rendered large enough that a click lands on the panorama.
    std::vector<Step> steps = startingSteps() + std::vector<Step>{
        {"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"F5 once aligned", [] { return idle() && stage() >= 10; }, [] { press(Qt::Key_F5); }},
        {"a width typed", [] { return visibleButton(toolWindow(cropPanel), "Ok") != nullptr; },
         [] { typeInto(cropPanel, "pixelXEdit", 2400); }},
        {"the crop panel's Ok", [] { return idle() && visibleButton(toolWindow(cropPanel), "Ok"); },
         [] { visibleButton(toolWindow(cropPanel), "Ok")->click(); }},
        {"the rendered panorama", [] { return idle() && stage() >= 12; }, [] {}}};
    const std::map<std::string, Seen> seen = walkFamilies(steps, families, path, views);
    expectEachWentBackAndForth(families, seen);
    // The pictures themselves: each removal's undo shows the picture whose file is gone.
    EXPECT_NE(seen.at("hotspot removed").undone.find("hotspot pictures: 40x30;"), std::string::npos)
        << seen.at("hotspot removed").undone.substr(seen.at("hotspot removed").undone.rfind(" hotspot pictures"));
    EXPECT_NE(seen.at("graphic removed").undone.find("graphic pictures: 64x48"), std::string::npos)
        << seen.at("graphic removed").undone.substr(seen.at("graphic removed").undone.rfind(" hotspot pictures"));
}

// "Grafik einfügen" on a rendered panorama with a hotspot: the one question before the result goes
// names the hotspots, and a Yes to it is enough (the graphics tool asked a second time, "Dieses
// Werkzeug löscht alle Hotspots..."); the panel opens on the whole panorama in the 2D view, not
// on an empty corner of it where the result's view had stood until the overview key was pressed.
TEST(GraphicsRoad, OnARenderWithAHotspotOneQuestionAndThePanoramaInView)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const QString hotspotFile = savedPicture(environment.home.file("marke.png"), QSize(40, 30), qRgb(200, 40, 40));
    ASSERT_FALSE(hotspotFile.isEmpty());
    const QString hotspotPanel = QStringLiteral("Hotspots bearbeiten");
    const QString graphicsPanel = QStringLiteral("Grafiken einfügen");
    QStringList questions;
    double shown = -1;
    int hotspotsLeft = -1;
    Road road(startingSteps() + std::vector<Step>{
        {"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"F5 once aligned", [] { return idle() && stage() >= 10; }, [] { press(Qt::Key_F5); }},
        {"the render panel's Ok", [] { return idle() && visibleButton(toolWindow(cropPanel), "Ok"); },
         [] { visibleButton(toolWindow(cropPanel), "Ok")->click(); }},
        {"F7 once rendered", [] { return idle() && stage() >= 12 && !visibleWindow("ToolboxDialog"); },
         [] { press(Qt::Key_F7); }},
        {"a picture from a file chosen for a new hotspot", [hotspotPanel] { return idle() && toolWindow(hotspotPanel); },
         [hotspotPanel] {
             QWidget* panel = toolWindow(hotspotPanel);
             QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
             QCoreApplication::sendEvent(panel->findChild<QWidget*>(QStringLiteral("newHSButton")), &key);
             panel->findChild<QAction*>(QStringLiteral("actionHotspotFromFile"))->trigger();
         }},
        {"a click on the panorama", [] { return idle(); }, [] { clickView(onThePanorama()); }},
        fileNamed("the hotspot's picture", hotspotFile),
        {"the hotspot placed", [] { return idle() && hotspotCount() == 1; }, [] {}}} +
        closePanel(hotspotPanel) + std::vector<Step>{
        {"Ctrl+Shift+I", [] { return idle() && !visibleWindow("ToolboxDialog"); },
         [] { press(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"\"Ja\" to every question, until the panel is there",
         [&] {
             auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
             if (QAbstractButton* yes = boxButton(box, QMessageBox::Yes)) {
                 questions << box->text();
                 yes->click();
                 return false;
             }
             return idle() && toolWindow(graphicsPanel) != nullptr;
         },
         [] {}},
        {"the panel's view", settled(), [&] {
             shown = panoramaShare();
             hotspotsLeft = hotspotCount();
         }}} + finishPanel(graphicsPanel) + closingSteps(), 90000);
    EXPECT_EQ(road.run(views), 0);
    ASSERT_EQ(questions.size(), 1) << questions.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(questions.front().contains(QStringLiteral("Hotspots gehen verloren"))) << questions.front().toStdString();
    EXPECT_EQ(hotspotsLeft, 0);
    EXPECT_GT(shown, 0.1) << "the view shows hardly anything of the panorama";
}

// ---- A mask step undone after the mask dialog closed ----

// The keypoints of image `index` under its mask, as the next alignment sees them.
int maskedKeypoints(int index)
{
    int n = 0;
    const norv::QMMatching::KeypointList& list = documentWindow()->panorama()->images[std::size_t(index)]->keypoints;
    for (int k = 0; k < list.size(); ++k) n += list[k].masked ? 1 : 0;
    return n;
}

// The pixels of two pictures of one size that differ by more than 8 in a channel.
int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) return a.width() * a.height();
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            n += std::abs(qRed(p) - qRed(q)) > 8 || std::abs(qGreen(p) - qGreen(q)) > 8 || std::abs(qBlue(p) - qBlue(q)) > 8;
        }
    return n;
}

QImage viewPicture() { return documentWindow()->canvas->viewport()->grab().toImage(); }

// The tool bar's "Übersicht": the whole panorama in the view, wherever an earlier step left it.
Step overview()
{
    return {"the overview", [] { return idle(); },
            [] { mainWindow->findChild<QAction*>(QStringLiteral("actionOverview"))->trigger(); }};
}

// Waits until the view's preview blend has reached its finest level and the view has shown one
// picture for a second; then keeps that picture in `seen`.
Step viewSettled(const std::string& name, QImage& seen)
{
    auto last = std::make_shared<QImage>();
    auto since = std::make_shared<QElapsedTimer>();
    auto grabbed = std::make_shared<QElapsedTimer>();
    return {name,
            [=] {
                if (!idle()) return false;
                if (grabbed->isValid() && grabbed->elapsed() < 250) return false;
                grabbed->start();
                const QImage now = viewPicture();
                const auto& job = static_cast<norv::PanoramaMultiRow*>(documentWindow()->panorama())->previewJob;
                if (now != *last || !since->isValid() || !job || job->shownLevel.load() != 0) {
                    *last = now;
                    since->start();
                    return false;
                }
                return since->elapsed() > 1000;
            },
            [&seen, last] { seen = *last; }};
}

// The steps a person takes after the mask dialog closed: undoing "Alles maskieren" on the first
// image of an aligned multi-row project, whose control points stay out of masks, frees that
// image's keypoints for the next alignment and blends the view's preview again as before the
// fill; redoing it masks them again and shows the masked preview again. The option turned off in
// the dialog afterwards is a step too: undone, the keypoints under the mask are masked again.
TEST(UndoRoad, AMaskStepAfterTheDialogMarksKeypointsAndBlendsThePreviewAgain)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    QImage before, filled, undone, redone;
    int keypoints = 0;
    // The first image's masked keypoints: before, after the dialog, undone, redone; with the
    // option turned off, its undo and redo.
    std::vector<int> masked;
    bool optionOn = false;
    std::vector<Step> steps = startingSteps() + std::vector<Step>{
        {"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}},
        overview(),
        viewSettled("the view settled", before),
        {"\"Maskierung bearbeiten...\"", [] { return idle(); },
         [&] {
             keypoints = documentWindow()->panorama()->images[0]->keypoints.size();
             masked.push_back(maskedKeypoints(0));
             menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Maskierung bearbeiten..."})->trigger();
         }},
        {"the first image filled", [] { return visibleWindow("MaskDialog") != nullptr; },
         [&] {
             QWidget* dialog = visibleWindow("MaskDialog");
             optionOn = dialog->findChild<QAbstractButton*>(QStringLiteral("controlPointsBox"))->isChecked();
             dialog->findChild<QTableWidget*>(QStringLiteral("leftImgRow"))->setCurrentCell(0, 0);
             dialog->findChild<QAbstractButton*>(QStringLiteral("leftFillButton"))->click();
             dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"))->click();
         }},
        {"no re-alignment", [] { return messageBox(QStringLiteral("neu ausrichten")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("neu ausrichten")), QMessageBox::No)->click(); }},
        {"the dialog closed", [] { return idle() && !visibleWindow("MaskDialog"); },
         [&] { masked.push_back(maskedKeypoints(0)); }},
        overview(),
        viewSettled("the masked view settled", filled),
        {"\"Rückgängig: Alles maskieren\"", [] { return idle(); },
         [] { menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Rückgängig: Alles maskieren"})->trigger(); }},
        overview(),
        viewSettled("the view after the undo", undone),
        {"\"Wiederherstellen: Alles maskieren\"", [] { return idle(); },
         [&] {
             masked.push_back(maskedKeypoints(0));
             menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Wiederherstellen: Alles maskieren"})->trigger();
         }},
        overview(),
        viewSettled("the view after the redo", redone),
        {"the keypoints after the redo", [] { return idle(); }, [&] { masked.push_back(maskedKeypoints(0)); }},
        // The option turned off in the dialog frees the keypoints; its undo masks them again.
        {"the dialog again", [] { return idle(); },
         [] { menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Maskierung bearbeiten..."})->trigger(); }},
        {"the option turned off", [] { return visibleWindow("MaskDialog") != nullptr; },
         [] {
             QWidget* dialog = visibleWindow("MaskDialog");
             dialog->findChild<QAbstractButton*>(QStringLiteral("controlPointsBox"))->click();
             dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"))->click();
         }},
        {"no re-alignment again", [] { return messageBox(QStringLiteral("neu ausrichten")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("neu ausrichten")), QMessageBox::No)->click(); }},
        {"\"Rückgängig: Maskierung bearbeiten\"", [] { return idle() && !visibleWindow("MaskDialog"); },
         [&] {
             masked.push_back(maskedKeypoints(0));
             menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Rückgängig: Maskierung bearbeiten"})->trigger();
         }},
        {"\"Wiederherstellen: Maskierung bearbeiten\"", [] { return idle(); },
         [&] {
             masked.push_back(maskedKeypoints(0));
             menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Wiederherstellen: Maskierung bearbeiten"})->trigger();
         }},
        {"the keypoints after that redo", [] { return idle(); }, [&] { masked.push_back(maskedKeypoints(0)); }}};
    Road road(steps + closingSteps(), 90000);
    EXPECT_EQ(road.run(views), 0);
    ASSERT_TRUE(optionOn) << "the project keeps control points in masked areas";
    ASSERT_GT(keypoints, 0);
    EXPECT_EQ(masked, (std::vector<int>{0, keypoints, 0, keypoints, 0, keypoints, 0}));
    ASSERT_FALSE(before.isNull());
    EXPECT_NE(filled, before) << "the fill did not show in the view";
    // A blend started anew may draw the seams between the images elsewhere than the first blend
    // after the alignment did; the image itself is back.
    const int fillShown = differingPixels(filled, before);
    EXPECT_LT(differingPixels(undone, before), fillShown / 4) << "the undone fill still shows in the view";
    EXPECT_TRUE(redone == filled) << "the redone fill does not show in the view as after the dialog";
}

// ---- HDR settings ----

// The exposure fusion's weighting box of the open HDR panel.
QAbstractSpinBox* weightingBox()
{
    QWidget* panel = toolWindow(hdrPanel);
    QWidget* control = panel ? panel->findChild<QWidget*>(QStringLiteral("efWeightingSlider")) : nullptr;
    return control ? control->findChild<QAbstractSpinBox*>() : nullptr;
}

// The HDR values as the document has them and as the open HDR panel shows them: its exposure
// fusion section open or closed, its weighting.
std::string hdrValues()
{
    const norv::PostProcessingSettings& s = documentWindow()->panorama()->settings->postProcessing;
    std::string text = " HDR values: " + std::to_string(s.fusionBrightness) + " " + std::to_string(s.sigma) + " " +
                       std::to_string(s.exposure) + "; shown:";
    QWidget* panel = toolWindow(hdrPanel);
    if (auto* section = panel ? panel->findChild<QAbstractButton*>(QStringLiteral("exposureFusionAccordion")) : nullptr)
        text += section->isChecked() ? " fusion on" : " fusion off";
    if (auto* box = qobject_cast<QDoubleSpinBox*>(weightingBox())) text += " " + QString::number(box->value()).toStdString();
    return text;
}

// An exposure series of one view, aligned with the HDR question answered: the HDR mode chosen in
// the HDR panel goes back and forth with the saved bytes while the panel is open, and so does a
// value typed into it; the open panel shows the mode and the value each step put back.
TEST(UndoRoad, HdrModeAndValuesGoBackAndForth)
{
    ProgramEnvironment environment;
    const QStringList shots = forestBracket(environment.home.file("view"), 480);
    ASSERT_EQ(shots.size(), 3) << "scripts/setup installs plasma-workspace-wallpapers";
    const std::string path = environment.home.file("hdr.qzp");
    const std::vector<Family> families = {
        {"HDR mode", QStringLiteral("HDR-Einstellungen"),
         {{"F6", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [] { press(Qt::Key_F6); }},
          {"the HDR panel", [] { return idle() && visibleButton(toolWindow(hdrPanel), "Ok"); }, [] {}}},
         {{"\"Exposure Fusion\" opened", [] { return idle(); },
           [] {
               QWidget* panel = toolWindow(hdrPanel);
               auto* section = panel ? panel->findChild<QAbstractButton*>(QStringLiteral("exposureFusionAccordion")) : nullptr;
               if (!section) return ADD_FAILURE() << "no \"Exposure Fusion\" section; on the screen: " << visibleWindows();
               section->click();
           }},
          {"opened", [] { return idle(); }, [] {}}},
         true, true, hdrValues},
        // Fusion on again (the click on its section above switched it off), its weighting typed.
        {"HDR value", QStringLiteral("HDR-Einstellungen"), {},
         {{"a weighting typed once its section has opened", [] { return idle() && weightingBox() && weightingBox()->isEnabled(); },
           [] { typeInto(hdrPanel, "efWeightingSlider", 40); }},
          {"typed", [] { return idle(); }, [] {}}},
         false, true, hdrValues},
    };
    std::vector<Step> steps = std::vector<Step>{
        {"the splash window's Ok", [] { return visibleButton(visibleWindow("SplashDialog"), "Ok") != nullptr; },
         [] { visibleButton(visibleWindow("SplashDialog"), "Ok")->click(); }},
        {"the task chooser's \"Panorama erstellen\"",
         [] { return visibleButton(visibleWindow("ProjectTypeDialog"), "Panorama erstellen") != nullptr; },
         [] { visibleButton(visibleWindow("ProjectTypeDialog"), "Panorama erstellen")->click(); }},
        {"F3 once the images are in", [] { return idle() && imageCount() == 3; }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"the HDR question's Ok", [] { return visibleWindow("HdrModeDialog") != nullptr; },
         [] { visibleWindow("HdrModeDialog")->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }},
        {"the aligned bracket", [] { return idle() && stage() >= 10; }, [] {}}};
    const std::map<std::string, Seen> seen = walkFamilies(steps, families, path, shots);
    expectEachWentBackAndForth(families, seen);
    const Seen& value = seen.at("HDR value");
    EXPECT_TRUE(value.after.ends_with("fusion on 40")) << value.after.substr(value.after.rfind(" HDR values: "));
}

// ---- The image list of a single-row project ----

// The file names of the project's images in their order.
std::string imageOrder()
{
    std::string text = " order:";
    for (const norv::ImageEntry* e : documentWindow()->panorama()->images) {
        const norv::PanoImage* image = e->loadedImage ? e->loadedImage.get() : e->workingImage.get();
        text += " " + (image ? QString::fromStdU16String(image->files.source.path).section(QLatin1Char('/'), -1).toStdString()
                             : std::string("?"));
    }
    return text;
}

// A classic single-row project of three views: an image added through "Bilder importieren..." and
// the order reversed from the "Einzelbilder" menu go back and forth with the saved bytes.
TEST(UndoRoad, SingleRowImagesAddedAndReordered)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const QString extra = QString::fromStdString(environment.home.file("extra.jpg"));
    ASSERT_TRUE(QFile::copy(views.front(), extra));
    const std::string path = environment.home.file("row.qzp");
    const std::vector<Family> families = {
        {"image added", QStringLiteral("Bilder hinzufügen"), {},
         {{"\"Bilder importieren...\"", [] { return idle() && menuEntry(*mainWindow, {"Datei", "Bilder importieren..."}); },
           [] { menuEntry(*mainWindow, {"Datei", "Bilder importieren..."})->trigger(); }},
          fileNamed("the image's file", extra),
          {"four images", [] { return idle() && imageCount() == 4; }, [] {}}},
         false, false, imageOrder},
        {"order reversed", QStringLiteral("Reihenfolge umkehren"), {},
         {{"\"Reihenfolge umkehren\"", [] { return idle() && menuEntry(*mainWindow, {"Einzelbilder", "Reihenfolge umkehren"}); },
           [] { menuEntry(*mainWindow, {"Einzelbilder", "Reihenfolge umkehren"})->trigger(); }},
          {"reversed", [] { return idle(); }, [] {}}},
         false, false, imageOrder},
    };
    std::vector<Step> steps{
        {"the splash window's Ok", [] { return visibleButton(visibleWindow("SplashDialog"), "Ok") != nullptr; },
         [] { visibleButton(visibleWindow("SplashDialog"), "Ok")->click(); }},
        {"the task chooser's classic single row",
         [] { return visibleButton(visibleWindow("ProjectTypeDialog"), "Klassisches, einreihiges Panorama erstellen"); },
         [] { visibleButton(visibleWindow("ProjectTypeDialog"), "Klassisches, einreihiges Panorama erstellen")->click(); }},
        {"the images in the window", [] { return idle() && imageCount() == 3; }, [] {}}};
    const std::map<std::string, Seen> seen = walkFamilies(steps, families, path, views);
    expectEachWentBackAndForth(families, seen);
}

// ---- Control points ----

KeypointEditorDialog* controlPointEditor()
{
    return static_cast<KeypointEditorDialog*>(visibleWindow("KeypointEditorDialog"));
}

// One session of the control-point editor on an aligned multi-row project (a point deleted, one
// moved, one added by a click in each pane, then "OK" with the alignment after it) is one step.
TEST(UndoRoad, AControlPointEditorSessionIsOneStep)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const std::string path = environment.home.file("points.qzp");
    std::vector<int> counts; // the shown link's points: at first, after the deletion, after the clicks
    bool moved = false;
    const std::vector<Family> families = {
        {"control points", QStringLiteral("Kontrollpunkte bearbeiten"), {},
         {{"\"Kontrollpunkte bearbeiten...\"", [] { return idle(); },
           [] { menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Kontrollpunkte bearbeiten..."})->trigger(); }},
          {"a point deleted, one moved and one added", [] { return controlPointEditor() != nullptr; },
           [&] {
               KeypointEditorDialog* dialog = controlPointEditor();
               auto* points = dialog->findChild<QTableView*>(QStringLiteral("kpView"));
               counts.push_back(int(dialog->points().size()));
               points->selectRow(0);
               dialog->findChild<QAbstractButton*>(QStringLiteral("delCPButton"))->click();
               counts.push_back(int(dialog->points().size()));
               points->selectRow(0);
               const QString shown = points->model()->index(0, 1).data().toString();
               QTest::keyClick(dialog->pane(true), Qt::Key_Right);
               QTest::keyClick(dialog->pane(true), Qt::Key_Down);
               moved = points->model()->index(0, 1).data().toString() != shown;
               dialog->findChild<QAbstractButton*>(QStringLiteral("pointButton"))->setChecked(true);
               for (bool left : {true, false})
                   QTest::mouseClick(dialog->pane(left)->viewport(), Qt::LeftButton, {}, QPoint(12, 12));
               counts.push_back(int(dialog->points().size()));
               dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"))->click();
           }},
          {"aligned again", [] { return idle() && !controlPointEditor() && stage() >= 10; }, [] {}}}},
    };
    std::vector<Step> steps = startingSteps() + std::vector<Step>{
        {"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}}};
    const std::map<std::string, Seen> seen = walkFamilies(steps, families, path, views);
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_GT(counts[0], 1);
    EXPECT_EQ(counts[1], counts[0] - 1);
    EXPECT_EQ(counts[2], counts[0]);
    EXPECT_TRUE(moved);
    expectEachWentBackAndForth(families, seen);
}

// ---- Saving from inside a tool panel ----

// Waits until an image stands at the yaw typed.
std::function<bool()> yawShown(double yaw)
{
    return [yaw] {
        if (!idle()) return false;
        for (const norv::ImageEntry* e : documentWindow()->panorama()->images)
            if (std::abs(e->params.yaw - yaw) < 0.01) return true;
        return false;
    };
}

// What a save wrote and what the project opened from it again shows.
struct SavedProject
{
    std::string bytes, angles;
    int stage = -1;
    std::string undo; // the step the history would take back next
};

// The project saved through "Projekt speichern unter..." as `path`, as the window has it then.
std::vector<Step> savingAs(const std::string& name, const QString& path, SavedProject& saved)
{
    return {{name, [] { return idle() && menuEntry(*mainWindow, {"Datei", "Projekt speichern unter..."}); },
             [] { menuEntry(*mainWindow, {"Datei", "Projekt speichern unter..."})->trigger(); }},
            fileNamed(name + ": the file's name", path),
            {name + ": written", [path] { return idle() && QFileInfo(path).size() > 0; },
             [&saved, path] {
                 saved.bytes = projectBytes(path.toStdString());
                 saved.angles = imageAngles();
                 saved.stage = stage();
                 saved.undo = documentWindow()->history->undoName().toStdString();
             }}};
}

// The project at `path` opened into a second window, seen, and that window closed again.
std::vector<Step> reopening(const QString& path, SavedProject& seen)
{
    return {{"Ctrl+O for " + path.toStdString(), [] { return idle() && documentWindows().size() == 1; },
             [] { menuEntry(*mainWindow, {"Datei", "Projekt öffnen..."})->trigger(); }},
            fileNamed("the project to open", path),
            {"the reopened project", [] { return idle() && documentWindows().size() == 2 && imageCount() > 0; },
             [&seen, path] {
                 seen.bytes = projectBytes(path.toStdString());
                 seen.angles = imageAngles();
                 seen.stage = stage();
                 menuEntry(*mainWindow, {"Datei", "Schließen"})->trigger();
             }},
            {"the reopened project closed", [] { return idle() && documentWindows().size() == 1; }, [] {}}};
}

// A project saved from inside each tool panel of an aligned multi-row project, and after that
// panel's "Fertig!" or Ok was undone, is written as the window shows it: opened again, it is
// aligned, its images stand where they stood (the panel's pending edit included), and it saves
// the same bytes again. The alignment panel lowers the stage to the aligned images while it is
// open, and its "Fertig!" matches the exposures again: neither may reach the file.
TEST(SaveRoad, ASaveFromInsideEveryPanelOrAfterItsUndoKeepsTheAlignment)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    struct Panel
    {
        std::string name;
        std::vector<Step> open, edit, finish;
    };
    const auto typedStep = [](const QString& panel, const char* box, double value) {
        return std::vector<Step>{{"a value typed", [] { return idle(); }, [=] { typeInto(panel, box, value); }},
                                 {"typed", [] { return idle(); }, [] {}}};
    };
    const std::vector<Panel> panels = {
        {"alignment", openAlignmentPanel(),
         {{"a click on the first placed image", [] { return idle(); }, [] { clickView(pointOnImage(0)); }},
          {"a yaw typed", [] { return idle(); }, [] { typeYaw(77.0); }},
          {"typed", yawShown(77.0), [] {}}},
         finishAlignmentPanel()},
        {"horizon", openPanelFromMenu({"Panorama", "Bearbeiten", "Horizont begradigen..."}, horizonPanel),
         {{"\"90° nach Rechts Drehen\"", [] { return idle() && visibleButton(toolWindow(horizonPanel), "90° nach Rechts Drehen"); },
           [] { visibleButton(toolWindow(horizonPanel), "90° nach Rechts Drehen")->click(); }},
          {"turned", [] { return idle(); }, [] {}}},
         finishPanel(horizonPanel)},
        {"exposure", openPanelFromMenu({"Panorama", "Bearbeiten", "Belichtungskorrektur ändern..."}, exposurePanel),
         typedStep(exposurePanel, "manualOverallEVBox", 1.5), finishPanel(exposurePanel)},
        {"crop and render",
         {{"F5", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [] { press(Qt::Key_F5); }},
          {"the crop panel", [] { return visibleButton(toolWindow(cropPanel), "Ok") != nullptr; }, [] {}}},
         typedStep(cropPanel, "cropSizeEdit", 70),
         {{"the crop panel's Ok", [] { return idle() && visibleButton(toolWindow(cropPanel), "Ok"); },
           [] { visibleButton(toolWindow(cropPanel), "Ok")->click(); }},
          {"the rendered panorama", [] { return idle() && stage() >= 12; }, [] {}}}},
        // On the rendered panorama: the alignment panel lowers the stage from the result's, once
        // the user agreed to drop the result.
        {"alignment on the result",
         {{"Ctrl+Shift+A", [] { return idle(); }, [] { press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier); }},
          {"the result dropped", [] { return messageBox(QStringLiteral("verworfen")) != nullptr; },
           [] { boxButton(messageBox(QStringLiteral("verworfen")), QMessageBox::Yes)->click(); }},
          {"the alignment panel", [] { return visibleButton(toolWindow(alignPanel), "Fertig!") != nullptr; }, [] {}}},
         {{"a click on the first placed image", [] { return idle(); }, [] { clickView(pointOnImage(0)); }},
          {"a yaw typed", [] { return idle(); }, [] { typeYaw(33.0); }},
          {"typed", yawShown(33.0), [] {}}},
         finishAlignmentPanel()},
    };
    const std::string folder = environment.home.file("saved");
    QDir().mkpath(QString::fromStdString(folder));
    std::map<std::string, SavedProject> saved, reopened;
    std::vector<QString> files;
    std::vector<Step> steps = startingSteps() + std::vector<Step>{
        {"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
        {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
         [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
        {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}}};
    for (const Panel& p : panels) {
        const QString inside = QString::fromStdString(folder + "/" + p.name + " inside.qzp");
        const QString undone = QString::fromStdString(folder + "/" + p.name + " undone.qzp");
        files.push_back(inside);
        files.push_back(undone);
        steps = steps + p.open + p.edit + savingAs(p.name + ": saved inside the panel", inside, saved[inside.toStdString()]) +
                p.finish +
                std::vector<Step>{{p.name + ": Ctrl+Z of its end", [] { return idle() && !visibleWindow("ToolboxDialog"); },
                                   [] { press(Qt::Key_Z, Qt::ControlModifier); }}} +
                savingAs(p.name + ": saved after the undo", undone, saved[undone.toStdString()]) +
                std::vector<Step>{{p.name + ": Ctrl+Shift+Z", [] { return idle(); },
                                   [] { press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }},
                                  {p.name + ": redone", [] { return idle(); }, [] {}}};
    }
    // The document takes the name of the last save; it is saved once more under its own, so that
    // each file above opens into a window of its own.
    SavedProject last;
    steps = steps + savingAs("the last save", QString::fromStdString(folder + "/last.qzp"), last);
    for (const QString& file : files) steps = steps + reopening(file, reopened[file.toStdString()]);
    // Saved as it stands, the project closes without a question.
    steps.push_back({"closing the window", [] { return idle(); }, [] {
                         for (QWidget* w : QApplication::topLevelWidgets())
                             if (w->isVisible() && w != mainWindow) w->hide();
                         mainWindow->close();
                     }});
    Road road(steps, 90000);
    EXPECT_EQ(road.run(views), 0);
    for (const QString& file : files) {
        SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
        const SavedProject &s = saved[file.toStdString()], &r = reopened[file.toStdString()];
        EXPECT_GE(r.stage, 10) << "the reopened project is not aligned; saved at stage " << s.stage
                               << " after the step \"" << s.undo << "\"";
        EXPECT_EQ(r.angles, s.angles) << "the images stand elsewhere than when saved";
    }
}

// ---- Every step lands in a state the user had ----

// The main window's actions whose keys a person can press now, without opening a menu first.
// Redo is offered after an undo and not before the edit, by design; the walk presses its keys.
// The manual's key follows the check for a PDF reader, which answers at its own time, not the
// document (the help menu is left out of the menus below for the same reason).
std::string enabledKeys()
{
    std::string list;
    for (QAction* action : mainWindow->findChildren<QAction*>())
        if (!action->shortcuts().isEmpty() && action->isEnabled() && action->isVisible() && !action->menu() &&
            action->objectName() != QLatin1String("actionRedo") && action->objectName() != QLatin1String("actionOpenManual"))
            list += action->shortcut().toString().toStdString() + " " + action->objectName().toStdString() + "; ";
    return list;
}

// The enabled entries of every menu as a person opening each menu and submenu sees them. The
// history's own entries name the steps, which differ by design before and after an undo.
std::string enabledMenuEntries()
{
    std::string list;
    // Read while the menu is open: a menu's hiding may set its entries back for their keys.
    std::function<void(QMenu*, const std::string&)> walkMenu = [&](QMenu* menu, const std::string& path) {
        menu->popup(mainWindow->mapToGlobal(QPoint(0, 0)));
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible() || !action->isEnabled()) continue;
            if (action->objectName() == QLatin1String("actionUndo") || action->objectName() == QLatin1String("actionRedo"))
                continue;
            const std::string entry = path + " > " + shownText(action->text()).toStdString();
            list += entry + "; ";
            if (action->menu()) walkMenu(action->menu(), entry);
        }
        menu->hide();
    };
    for (QAction* top : mainWindow->menuBar()->actions())
        if (top->menu() && top->isVisible() && top->isEnabled() && top->menu() != mainWindow->ui.menuHelp)
            walkMenu(top->menu(), shownText(top->text()).toStdString());
    return list;
}

struct Landing
{
    std::string bytes, keys, menus;
};

struct StepKind
{
    std::string name;
    std::vector<Step> prepare, edit;
    int steps = 1; // the history steps the edit makes: Ctrl+Z and Ctrl+Shift+Z are pressed as often
    bool menusCompared = true; // the keys and menus, besides the saved bytes
    // Seen after the first Ctrl+Z, where the edit makes more than one step: the step left is a
    // state the user had (its stage, say).
    std::function<std::string()> between = [] { return std::string(); };
};

struct Landed
{
    Landing before, after, undone, redone;
    std::string between;
};

// Before the edit, after it, after as many Ctrl+Z as it made steps and after as many
// Ctrl+Shift+Z: the saved bytes and the enabled keys as they stand (no menu opened before the
// keys are pressed, as a person presses them), and the enabled menu entries.
std::vector<Step> landing(const StepKind& k, const std::string& path, Landed& seen)
{
    const auto look = [path](Landing& l, bool menus) {
        l.keys = enabledKeys();
        l.bytes = projectBytes(path) + resultText();
        if (menus) l.menus = enabledMenuEntries();
    };
    std::vector<Step> steps = k.prepare;
    steps.push_back({k.name + ": before", [] { return idle() && !visibleWindow("ToolboxDialog"); },
                     [&seen, look] { look(seen.before, true); }});
    steps = steps + k.edit;
    steps.push_back({k.name + ": after", [] { return idle() && !visibleWindow("ToolboxDialog"); },
                     [&seen, look] { look(seen.after, true); }});
    for (int i = 0; i < k.steps; ++i)
        steps.push_back({k.name + ": Ctrl+Z", [] { return idle(); }, [&seen, i, between = k.between] {
                             if (i == 1) seen.between = between();
                             press(Qt::Key_Z, Qt::ControlModifier);
                         }});
    steps.push_back({k.name + ": undone", [] { return idle(); }, [&seen, look] { look(seen.undone, false); }});
    for (int i = 0; i < k.steps; ++i)
        steps.push_back({k.name + ": Ctrl+Shift+Z", [] { return idle(); },
                         [] { press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }});
    steps.push_back({k.name + ": redone", [] { return idle(); }, [&seen, look] { look(seen.redone, true); }});
    // The menus of the undone state, opened only now: opening them brings the keys up to date.
    for (int i = 0; i < k.steps; ++i)
        steps.push_back({k.name + ": Ctrl+Z for the menus", [] { return idle(); }, [] { press(Qt::Key_Z, Qt::ControlModifier); }});
    steps.push_back({k.name + ": the undone menus", [] { return idle(); }, [&seen] { seen.undone.menus = enabledMenuEntries(); }});
    for (int i = 0; i < k.steps; ++i)
        steps.push_back({k.name + ": Ctrl+Shift+Z again", [] { return idle(); },
                         [] { press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }});
    steps.push_back({k.name + ": redone again", [] { return idle(); }, [] {}});
    return steps;
}

void expectLandedWhereTheUserWas(const StepKind& k, const Landed& l)
{
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(sameBytes(l.before.bytes, l.after.bytes)) << "the edit changed nothing a save writes";
    EXPECT_TRUE(sameBytes(l.undone.bytes, l.before.bytes)) << "Ctrl+Z did not give back the project before the edit";
    EXPECT_TRUE(sameBytes(l.redone.bytes, l.after.bytes)) << "Ctrl+Shift+Z did not give back the project after the edit";
    if (!k.menusCompared) return;
    EXPECT_EQ(l.undone.keys, l.before.keys) << "the keys after Ctrl+Z are not those before the edit";
    EXPECT_EQ(l.redone.keys, l.after.keys) << "the keys after Ctrl+Shift+Z are not those after the edit";
    EXPECT_EQ(l.undone.menus, l.before.menus) << "the menus after Ctrl+Z are not those before the edit";
    EXPECT_EQ(l.redone.menus, l.after.menus) << "the menus after Ctrl+Shift+Z are not those after the edit";
}

// F5 and the crop panel's Ok: the panorama rendered as the panel has it.
std::vector<Step> rendering()
{
    return {{"F5", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [] { press(Qt::Key_F5); }},
            {"the crop panel's Ok", [] { return idle() && visibleButton(toolWindow(cropPanel), "Ok"); },
             [] { visibleButton(toolWindow(cropPanel), "Ok")->click(); }},
            {"the rendered panorama", [] { return idle() && stage() >= 12 && hasResult(); }, [] {}}};
}

// Each kind of step on a multi-row project walked through the windows: edit, Ctrl+Z, Ctrl+Shift+Z.
// Each lands where the user was before and after the edit: the same saved bytes, the same keys
// usable at once (Ctrl+Shift+Z right after Ctrl+Z, F3 after an import's redo), the same menus.
TEST(UndoRoad, EveryStepKindLandsInAStateTheUserHad)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    // Two views at the start, the third imported as the first step.
    const QString extra = views.back();
    const std::string path = environment.home.file("landing.qzp");
    const QString graphicFile = savedPicture(environment.home.file("logo.png"), QSize(64, 48), qRgb(40, 40, 200));
    ASSERT_FALSE(graphicFile.isEmpty());
    const QString graphicsPanel = QStringLiteral("Grafiken einfügen");
    const QString hotspotPanel = QStringLiteral("Hotspots bearbeiten");
    const std::vector<StepKind> kinds = {
        {"import", {},
         {{"\"Bilder importieren...\"", [] { return idle() && menuEntry(*mainWindow, {"Datei", "Bilder importieren..."}); },
           [] { menuEntry(*mainWindow, {"Datei", "Bilder importieren..."})->trigger(); }},
          fileNamed("the image's file", extra),
          {"three images", [] { return idle() && imageCount() == 3; }, [] {}}}},
        {"alignment run", {},
         {{"F3", [] { return idle(); }, [] { press(Qt::Key_F3); }},
          {"declining the presets", [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr; },
           [] { boxButton(messageBox(QStringLiteral("Keine Vorgaben")), QMessageBox::No)->click(); }},
          {"the aligned images", [] { return idle() && stage() >= 10; }, [] {}}}},
        // The panel's typed yaw and its "Fertig!" are two steps; between them the panorama stands
        // aligned with the yaw, ready to be rendered.
        {"alignment panel", {},
         openAlignmentPanel() +
             std::vector<Step>{{"a click on the first placed image", [] { return idle(); }, [] { clickView(pointOnImage(0)); }},
                               {"a yaw typed", [] { return idle(); }, [] { typeYaw(77.0); }},
                               {"typed", yawShown(77.0), [] {}}} +
             finishAlignmentPanel(),
         2, true, [] { return "stage " + std::to_string(stage()) + ", keys: " + enabledKeys(); }},
        {"lens", {},
         openPanelFromMenu({"Panorama", "Bearbeiten", "Vorgaben/Brennweite ändern..."}, QStringLiteral("Vorgaben"),
                           QStringLiteral("Ok")) +
             std::vector<Step>{{"a focal length typed", [] { return idle(); }, [] { typeInto(QStringLiteral("Vorgaben"), "focalLength", 35); }},
                               {"the panel's Ok", [] { return idle() && visibleButton(toolWindow(QStringLiteral("Vorgaben")), "Ok"); },
                                [] { visibleButton(toolWindow(QStringLiteral("Vorgaben")), "Ok")->click(); }}}},
        // The render's redo renders again, though its result was dropped since.
        {"render", {}, rendering()},
        // A tool that drops the render once the user agreed, and its Ok: one step, whose undo
        // lands on the rendered panorama, the render included. The render redone above is where
        // it starts.
        {"lens on the render", {},
         openPanelFromMenu({"Panorama", "Bearbeiten", "Vorgaben/Brennweite ändern..."}, QStringLiteral("Vorgaben"),
                           QStringLiteral("Ok")) +
             std::vector<Step>{{"a focal length typed", [] { return idle(); }, [] { typeInto(QStringLiteral("Vorgaben"), "focalLength", 40); }},
                               {"the panel's Ok", [] { return idle() && visibleButton(toolWindow(QStringLiteral("Vorgaben")), "Ok"); },
                                [] { visibleButton(toolWindow(QStringLiteral("Vorgaben")), "Ok")->click(); }}}},
        {"graphics on the render", rendering(),
         std::vector<Step>{{"Ctrl+Shift+I", [] { return idle() && !visibleWindow("ToolboxDialog"); },
                            [] { press(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier); }},
                           droppingTheResultWhereAsked()} +
             finishPanel(QStringLiteral("Grafiken einfügen"))},
        // The tool opened on the render (its result dropped), a graphic loaded from its file and
        // "Fertig!" (which aligns again): one action, one step.
        {"a graphic inserted", rendering(),
         std::vector<Step>{{"Ctrl+Shift+I", [] { return idle() && !visibleWindow("ToolboxDialog"); },
                            [] { press(Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier); }},
                           droppingTheResultWhereAsked(),
                           {"the panel's add button", [graphicsPanel] { return idle() && toolWindow(graphicsPanel); },
                            [graphicsPanel] { toolWindow(graphicsPanel)->findChild<QAbstractButton*>(QStringLiteral("addLayerButton"))->click(); }},
                           fileNamed("the graphic's file", graphicFile),
                           {"the graphic inserted", [] { return idle() && graphicCount() == 1; }, [] {}}} +
             finishPanel(graphicsPanel)},
        // A hotspot placed on the render and its address typed, then the panel's Ok: one step,
        // whose undo takes the whole hotspot away, not its address alone.
        {"a hotspot added", rendering(),
         std::vector<Step>{{"F7", [] { return idle() && !visibleWindow("ToolboxDialog"); }, [] { press(Qt::Key_F7); }},
                           {"a built-in icon chosen for a new hotspot", [hotspotPanel] { return idle() && toolWindow(hotspotPanel); },
                            [hotspotPanel] {
                                QWidget* panel = toolWindow(hotspotPanel);
                                // A press on the button arms the placement; its menu offers the icons.
                                QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
                                QCoreApplication::sendEvent(panel->findChild<QWidget*>(QStringLiteral("newHSButton")), &key);
                                for (QAction* icon : panel->findChildren<QAction*>())
                                    if (icon->objectName().startsWith(QLatin1String("actionDefaultIcon_")))
                                        return icon->trigger();
                                ADD_FAILURE() << "no built-in icon";
                            }},
                           {"a click on the panorama", [] { return idle(); }, [] { clickView(onThePanorama()); }},
                           // A look at what undo would take back, before the address is typed.
                           {"the undo entry looked at", [] { return idle() && hotspotCount() == 1; },
                            [] { undoEntryText(); }},
                           {"its address typed", [] { return idle(); },
                            [hotspotPanel] {
                                auto* edit = toolWindow(hotspotPanel)->findChild<QLineEdit*>(QStringLiteral("hsUrlEdit"));
                                edit->setFocus();
                                QTest::keyClicks(edit, QStringLiteral("https://example.org/turm.html"));
                            }}} +
             closePanel(hotspotPanel)},
        {"post-processing", {},
         openPanelFromMenu({"Panorama", "Nachbearbeiten", "Licht  Farbe"}, postPanel, QStringLiteral("Ok")) +
             contrastRaisedAndOk()},
        // Opened on the render, which it drops: the turn and "Fertig!" are one step with that.
        {"horizon", {},
         openPanelFromMenu({"Panorama", "Bearbeiten", "Horizont begradigen..."}, horizonPanel) +
             std::vector<Step>{{"\"90° nach Rechts Drehen\"", [] { return idle() && visibleButton(toolWindow(horizonPanel), "90° nach Rechts Drehen"); },
                                [] { visibleButton(toolWindow(horizonPanel), "90° nach Rechts Drehen")->click(); }}} +
             finishPanel(horizonPanel)},
        {"mask", {},
         {{"\"Maskierung bearbeiten...\"", [] { return idle() && !visibleWindow("ToolboxDialog"); },
           [] { menuEntry(*mainWindow, {"Panorama", "Bearbeiten", "Maskierung bearbeiten..."})->trigger(); }},
          {"the first image filled, and Ok", [] { return visibleWindow("MaskDialog") != nullptr; },
           [] {
               QWidget* dialog = visibleWindow("MaskDialog");
               dialog->findChild<QTableWidget*>(QStringLiteral("leftImgRow"))->setCurrentCell(0, 0);
               dialog->findChild<QAbstractButton*>(QStringLiteral("leftFillButton"))->click();
               dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"))->click();
           }},
          {"no re-alignment", [] { return messageBox(QStringLiteral("neu ausrichten")) != nullptr; },
           [] { boxButton(messageBox(QStringLiteral("neu ausrichten")), QMessageBox::No)->click(); }},
          {"the dialog closed", [] { return idle() && !visibleWindow("MaskDialog"); }, [] {}}}},
    };
    std::map<std::string, Landed> seen;
    std::vector<Step> steps = startingSteps(QStringLiteral("Panorama erstellen"), 2);
    for (const StepKind& k : kinds) steps = steps + landing(k, path, seen[k.name]);
    Road road(steps + closingSteps(), 90000);
    EXPECT_EQ(road.run(views.mid(0, 2)), 0);
    for (const StepKind& k : kinds) expectLandedWhereTheUserWas(k, seen[k.name]);
    const std::string between = seen["alignment panel"].between;
    EXPECT_TRUE(between.starts_with("stage 10")) << between;
    EXPECT_NE(between.find("F5 actionRender"), std::string::npos) << between;
}

// ---- The views and the keys right after a step ----

// Each view tab the document offers clicked in turn, and once its picture has settled the share
// of it the panorama covers, by the tab's text; `tabs` gets the texts the window shows.
std::vector<Step> lookingAtEveryView(const std::string& when, std::map<std::string, double>& shares, QStringList& tabs)
{
    std::vector<Step> steps{{when + ": the view tabs", [] { return idle(); }, [&tabs] { tabs = viewTabs(); }}};
    for (const char* tab : {"2D-Ansicht", "3D-Ansicht", "Einzelbilder"})
        steps = steps + std::vector<Step>{
            {when + ": the tab " + tab, [] { return idle(); },
             [tab] {
                 if (viewTabs().contains(QString::fromUtf8(tab))) clickViewTab(QString::fromUtf8(tab));
             }},
            {when + ": the view of " + tab, settled(), [&shares, &tabs, tab] {
                 if (tabs.contains(QString::fromUtf8(tab))) shares[tab] = panoramaShare();
             }}};
    return steps;
}

// Photographs on the command line, F3 with the presets declined, F5 and Return on the render
// panel, then Ctrl+Z: the render taken back shows the aligned panorama again in every view the
// alignment offered, the 2D and 3D views and the image list, as before the render. On an X
// server's larger screen the image list came back scrolled to where the render's tools had moved
// the canvas, off its images.
void renderUndoneShowsThePanoramaInEveryView(const std::string& display)
{
    ProgramEnvironment environment;
    if (!display.empty()) environment.onXServer(display);
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    std::map<std::string, double> aligned, undone;
    QStringList alignedTabs, undoneTabs;
    Road road(alignedProject() +
        lookingAtEveryView("aligned", aligned, alignedTabs) + std::vector<Step>{
        {"F5", [] { return idle(); }, [] { press(Qt::Key_F5); }},
        {"Return on the render panel", [] { return idle() && visibleButton(toolWindow(cropPanel), "Ok"); },
         [] {
             QWidget* panel = toolWindow(cropPanel);
             panel->activateWindow();
             if (QApplication::activeWindow() != panel) QApplication::setActiveWindow(panel);
             QTest::keyClick(panel->focusWidget() ? panel->focusWidget() : panel, Qt::Key_Return);
         }},
        {"Ctrl+Z once rendered", [] { return idle() && stage() >= 12 && hasResult(); },
         [] { press(Qt::Key_Z, Qt::ControlModifier); }},
        {"the render undone", [] { return idle() && !hasResult(); }, [] {}}} +
        lookingAtEveryView("undone", undone, undoneTabs) + closingSteps(), 90000);
    EXPECT_EQ(road.run(views), 0);
    EXPECT_EQ(undoneTabs, alignedTabs);
    EXPECT_TRUE(alignedTabs.contains(QStringLiteral("3D-Ansicht"))) << alignedTabs.join(QLatin1Char(' ')).toStdString();
    for (const auto& [tab, share] : aligned) {
        EXPECT_GT(share, 0.1) << tab << " after the alignment";
        EXPECT_GT(undone[tab], share / 2) << tab << " after the render was undone";
    }
}

TEST(UndoRoad, ARenderUndoneShowsThePanoramaInEveryView)
{
    renderUndoneShowsThePanoramaInEveryView({});
}

TEST(UndoRoad, ARenderUndoneShowsThePanoramaInEveryViewOnAnXServer)
{
    norv::testsupport::PrivateXServer server("1280x1024x24", 96);
    if (server.display.empty()) NORV_SKIP_WITHOUT_REFERENCE() << "Xvfb is missing";
    renderUndoneShowsThePanoramaInEveryView(server.display);
}

// An editor session of the control-point editor on an aligned multi-row project (Ctrl+Shift+K, a
// point deleted and one moved, Ok, the questions after it declined, the alignment after it), then Ctrl+Z typed as
// a person types it, no menu opened before: the key takes the session back, as its menu entry
// "Rückgängig: Kontrollpunkte bearbeiten" does. On an X server the key comes from the server's
// keyboard, so it reaches only the window X gave the focus to when the editor and the progress
// window closed; the offscreen platform hands it to whichever widget Qt thinks has the focus.
void controlPointSessionTakenBackByCtrlZ(const std::string& display)
{
    ProgramEnvironment environment;
    if (!display.empty()) environment.onXServer(display);
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    const std::string path = environment.home.file("points.qzp");
    std::string before, after, undone;
    QString redoName;
    Road road(alignedProject() + std::vector<Step>{
        {"Ctrl+Shift+K", [] { return idle(); },
         [&] {
             before = projectBytes(path);
             press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        {"a point deleted, one moved, and Ok", [] { return controlPointEditor() != nullptr; },
         [] {
             KeypointEditorDialog* dialog = controlPointEditor();
             auto* points = dialog->findChild<QTableView*>(QStringLiteral("kpView"));
             points->selectRow(0);
             dialog->findChild<QAbstractButton*>(QStringLiteral("delCPButton"))->click();
             points->selectRow(0);
             QTest::keyClick(dialog->pane(true), Qt::Key_Right);
             QTest::keyClick(dialog->pane(true), Qt::Key_Down);
             dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"))->click();
         }},
        {"\"Nein\" to what is asked, until aligned again",
         [] { return (idle() && !controlPointEditor() && stage() >= 10) || boxButton(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), QMessageBox::No); },
         [] {
             if (QAbstractButton* no = boxButton(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), QMessageBox::No))
                 no->click();
         }},
        {"Ctrl+Z as typed", [] { return idle() && !controlPointEditor() && stage() >= 10; },
         [&] {
             after = projectBytes(path);
             if (display.empty())
                 typedKey(Qt::Key_Z, Qt::ControlModifier);
             else // from the server's keyboard, to whichever window X gave it
                 EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+z")}), 0);
         }},
        {"undone", settled(), [&] {
             undone = projectBytes(path);
             redoName = documentWindow()->history->redoName();
         }}} + closingSteps(), 90000);
    EXPECT_EQ(road.run(views), 0);
    EXPECT_FALSE(sameBytes(before, after)) << "the session changed nothing a save writes";
    EXPECT_TRUE(sameBytes(undone, before)) << "Ctrl+Z did not take the session back";
    EXPECT_EQ(redoName.toStdString(), "Kontrollpunkte bearbeiten");
}

TEST(UndoRoad, CtrlZTakesTheControlPointEditorSessionBack)
{
    controlPointSessionTakenBackByCtrlZ({});
}

TEST(UndoRoad, CtrlZTypedOnAnXServerTakesTheControlPointEditorSessionBack)
{
    norv::testsupport::PrivateXServer server("1280x1024x24", 96);
    if (server.display.empty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        NORV_SKIP_WITHOUT_REFERENCE() << "Xvfb or xdotool is missing";
    controlPointSessionTakenBackByCtrlZ(server.display);
}

// A yaw typed into the alignment panel's field and taken with Return, then Ctrl+Z typed while the
// field keeps the keyboard: the key takes the yaw back as its menu entry does, the image and the
// field both, instead of emptying the field and leaving the image turned.
TEST(UndoRoad, CtrlZInATakenYawFieldTakesTheYawBack)
{
    ProgramEnvironment environment;
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    std::string before, undone;
    QString field;
    const auto yawField = [] {
        return toolWindow(alignPanel)->findChild<QDoubleSpinBox*>(QStringLiteral("mrYawEdit"));
    };
    Road road(alignedProject() +
        openAlignmentPanel() + std::vector<Step>{
        {"a click on the first placed image", [] { return idle(); }, [] { clickView(pointOnImage(0)); }},
        {"a yaw typed", [] { return idle(); }, [&] {
             before = imageAngles();
             typeYaw(77.0);
         }},
        {"Ctrl+Z in the field", yawShown(77.0), [&] {
             QWidget* panel = toolWindow(alignPanel);
             panel->activateWindow();
             if (QApplication::activeWindow() != panel) QApplication::setActiveWindow(panel);
             yawField()->setFocus();
             typedKey(Qt::Key_Z, Qt::ControlModifier);
         }},
        {"undone", [] { return idle(); }, [&] {
             undone = imageAngles();
             field = yawField()->text();
         }}} + finishAlignmentPanel() + closingSteps(), 90000);
    EXPECT_EQ(road.run(views), 0);
    EXPECT_EQ(undone, before) << "the image stayed turned";
    bool number = false;
    QString(field).remove(QChar(0x00B0)).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&number);
    EXPECT_TRUE(number) << "the field shows \"" << field.toStdString() << "\"";
}

} // namespace

namespace {

// ---- The temporary files of the images the history lets go ----

struct TemporaryFiles
{
    int files = 0;
    std::uintmax_t bytes = 0;
};

// The files below `folder` (the run's temporary folder) and their bytes.
TemporaryFiles temporaryFiles(const std::string& folder)
{
    TemporaryFiles seen;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file(error)) {
            ++seen.files;
            seen.bytes += it->file_size(error);
        }
    return seen;
}

// A photograph of width x height made here: smooth light with grain over it, so that its JPEG
// holds as much as a camera's would.
void writePhotograph(const std::string& path, int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    std::uint32_t grain = 12345;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const int noise = int(grain >> 27) - 16;
            row[x] = qRgb(std::clamp(x * 255 / width + noise, 0, 255), std::clamp(y * 255 / height + noise, 0, 255),
                          std::clamp(128 + noise, 0, 255));
        }
    }
    ASSERT_TRUE(picture.save(QString::fromStdString(path), "JPG", 90));
}

// The run's own temporary folder, below the test's home.
std::string ownTemporaryFolder(ProgramEnvironment& environment)
{
    const std::string temporary = environment.home.file("tmp");
    std::filesystem::create_directories(temporary);
    environment.env.set("TMPDIR", temporary.c_str());
    return temporary;
}

// "Alle auswählen" and "Ausgewählte Bilder entfernen" once the `count` images of a cycle stand at
// the stage before the alignment, then what the temporary folder holds.
std::vector<Step> removingAll(const std::string& cycle, int count, std::vector<TemporaryFiles>& seen,
                              const std::string& temporary)
{
    return {{"\"Alle auswählen\", \"Ausgewählte Bilder entfernen\"" + cycle,
             [count] { return idle() && imageCount() == count && stage() <= 1; },
             [] {
                 menuEntry(*mainWindow, {"Einzelbilder", "Alle auswählen"})->trigger();
                 menuEntry(*mainWindow, {"Einzelbilder", "Ausgewählte Bilder entfernen"})->trigger();
             }},
            {"removed" + cycle, [] { return idle() && imageCount() == 0; },
             [&seen, temporary] { seen.push_back(temporaryFiles(temporary)); }}};
}

// The task chooser's "Panorama erstellen", then `cycles` rounds of Ctrl+I with the names `name`
// types into the file dialog, what `between` does once the `count` images are in, and their
// removal.
std::vector<Step> importCycles(int cycles, int count, const std::function<void(QFileDialog*)>& name,
                               const std::function<std::vector<Step>(const std::string& cycle)>& between,
                               std::vector<TemporaryFiles>& seen, const std::string& temporary)
{
    const QString title = QStringLiteral("Bilder importieren...");
    std::vector<Step> steps = chooserSteps(QStringLiteral("Panorama erstellen"));
    for (int i = 0; i < cycles; ++i) {
        const std::string cycle = " " + std::to_string(i);
        steps = steps + std::vector<Step>{
            {"Ctrl+I" + cycle, [] { return idle() && imageCount() == 0; }, [] { press(Qt::Key_I, Qt::ControlModifier); }},
            {"the names" + cycle, [title] { return fileDialog(title) != nullptr; }, [title, name] { name(fileDialog(title)); }}};
        if (between) steps = steps + between(cycle);
        steps = steps + removingAll(cycle, count, seen, temporary);
    }
    return steps;
}

} // namespace

// A photograph of six megapixels imported with "Bilder importieren..." and removed again, sixty
// times: past the history's bound of 100 steps the temporary folder holds no more than at the
// bound, and the photograph the last step took out comes back with Ctrl+Z with its pixels.
TEST(UndoRoad, ImagesTheHistoryLetsGoTakeTheirTemporaryFilesAlong)
{
    ProgramEnvironment environment;
    const std::string temporary = ownTemporaryFolder(environment);
    const std::string photograph = environment.home.file("gross.jpg");
    ASSERT_NO_FATAL_FAILURE(writePhotograph(photograph, 3000, 2000));
    constexpr int cycles = 60;
    std::vector<TemporaryFiles> seen;
    bool pixelsBack = false;
    std::vector<Step> steps = importCycles(
        cycles, 1, [photograph](QFileDialog* dialog) { typeFileName(dialog, QString::fromStdString(photograph)); }, {},
        seen, temporary);
    steps = steps + std::vector<Step>{
        {"Ctrl+Z", [] { return idle(); }, [] { press(Qt::Key_Z, Qt::ControlModifier); }},
        {"the photograph back", [] { return idle() && imageCount() == 1; }, [&pixelsBack] {
             norv::ImageEntry& entry = *documentWindow()->panorama()->images.front();
             norv::PanoImage& working = *entry.workingImage;
             // What the view and the alignment read: the pixels themselves, or their cache file.
             if (!working.hasMemory()) working.reloadPixels(working.files.sourceCache, documentWindow()->panorama()->colourContext.get());
             pixelsBack = working.hasMemory() && working.width() > 0;
         }}};
    Road road(steps + closingSteps(), 60000);
    EXPECT_EQ(road.run({}), 0);
    ASSERT_EQ(int(seen.size()), cycles);
    // 50 cycles fill the bound; the ten after it must not add to the folder.
    EXPECT_LE(seen.back().bytes, seen[49].bytes) << "after the first cycle: " << seen.front().bytes << " bytes";
    EXPECT_LE(seen.back().files, seen[49].files) << "after the first cycle: " << seen.front().files << " files";
    EXPECT_TRUE(pixelsBack);
}

// Two views imported, aligned (their working copies then written to the temporary folder), the
// alignment taken back with Ctrl+Z and the views removed (which drops the alignment's step, the
// branch the removal leaves), 60 times: two steps a cycle, past the bound of 100 steps.
// Every alignment writes the copies of its own views beside those of the views the history still
// holds, the folder holds no more at the end than when the bound was reached, and the views the
// last removal took out come back with Ctrl+Z with their copies, whose pixels load.
TEST(UndoRoad, AlignedImagesTheHistoryLetsGoTakeTheirCopiesAlong)
{
    ProgramEnvironment environment;
    const std::string temporary = ownTemporaryFolder(environment);
    const QStringList views =
        cutRig(environment.home, forest, "views", {"1", "2", "480", "360", "40", "7", "2", "0.1", "0.02"}).views;
    ASSERT_EQ(views.size(), 2);
    constexpr int cycles = 60;
    std::vector<TemporaryFiles> seen;
    int aligned = 0, copiesBack = 0;
    const auto names = [views](QFileDialog* dialog) {
        dialog->setDirectory(QFileInfo(views.front()).absolutePath());
        typeFileName(dialog,
                     QStringLiteral("\"%1\" \"%2\"").arg(QFileInfo(views[0]).fileName(), QFileInfo(views[1]).fileName()));
    };
    const auto aligning = [&aligned](const std::string& cycle) {
        return std::vector<Step>{
            {"F3" + cycle, [] { return idle() && imageCount() == 2; }, [] { press(Qt::Key_F3); }},
            // Asked once a document.
            {"declining the presets" + cycle,
             [] { return messageBox(QStringLiteral("Keine Vorgaben")) != nullptr || (idle() && stage() >= 10); },
             [] {
                 if (QMessageBox* box = messageBox(QStringLiteral("Keine Vorgaben")))
                     boxButton(box, QMessageBox::No)->click();
             }},
            {"aligned, Ctrl+Z" + cycle, [] { return idle() && stage() >= 10; }, [&aligned] {
                 ++aligned;
                 press(Qt::Key_Z, Qt::ControlModifier);
             }}};
    };
    std::vector<Step> steps = importCycles(cycles, 2, names, aligning, seen, temporary);
    steps = steps + std::vector<Step>{
        {"Ctrl+Z", [] { return idle(); }, [] { press(Qt::Key_Z, Qt::ControlModifier); }},
        {"the views back", [] { return idle() && imageCount() == 2; }, [&copiesBack] {
             norv::PanoramaBase& pano = *documentWindow()->panorama();
             for (norv::ImageEntry* entry : pano.images) {
                 norv::PanoImage& working = *entry->workingImage;
                 const std::string copy = norv::wideToUtf8(working.files.sourceCache.path);
                 std::error_code error;
                 if (working.files.sourceCache.isSourceFile || !std::filesystem::is_regular_file(copy, error)) continue;
                 working.release();
                 if (working.reloadPixels(working.files.sourceCache, pano.colourContext.get()) && working.hasMemory())
                     ++copiesBack;
             }
         }}};
    Road road(steps + closingSteps(), 30000);
    EXPECT_EQ(road.run({}), 0);
    EXPECT_EQ(aligned, cycles);
    ASSERT_EQ(int(seen.size()), cycles);
    // 50 cycles fill the bound.
    EXPECT_GT(seen.front().bytes, 0u) << "the alignment wrote no copies";
    EXPECT_LE(seen.back().bytes, seen[49].bytes);
    EXPECT_LE(seen.back().files, seen[49].files);
    EXPECT_EQ(copiesBack, 2);
}
