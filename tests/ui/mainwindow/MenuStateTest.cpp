/*
 * Checks how the menus, tool bars and selectors react to the state of a document, without opening
 * a document for most cases. A test fills a DocumentSnapshot by hand, passes it with a real window
 * to one of the MenuRules functions, and reads the resulting state back from the window's actions
 * and widgets. The bulk is a table in which each row names a state, a rule and the expected
 * outcome in a small text notation that check() decodes and find() resolves to objects. Separate
 * tests cover wording, entries re-enabled when a menu closes, and the Window menu, which does need
 * open windows.
 */
#include "ui/QuillmereQT.h"

#include "tests/ui/mainwindow/MainWindowTesting.h"
#include "ui/document/MyMDIArea.h"

#include <QAction>
#include <QComboBox>
#include <QMdiSubWindow>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Rule = std::function<void(QuillmereQT&, const DocumentSnapshot&)>;

// One row: a document state, the rule applied, and what must follow, as "object:E1" (enabled),
// "object:V0" (visible), "object:C1" (checked) or "object:S1" (tool button shows its text).
struct Case
{
    // Goes into the scoped trace, so a failure reports which row it came from.
    const char* name;
    // Receives a default-constructed snapshot. A row that leaves it untouched stands for a window
    // with no document open.
    std::function<void(DocumentSnapshot&)> state;
    // Called directly with the window and the snapshot, so no menu has to open.
    Rule rule;
    // Items are separated by spaces. An object that is not listed is not checked, so a row proves
    // nothing about entries it leaves out.
    const char* expected;
};

// Base state for most rows: a document is open and nothing blocks it. The kind is 0 for
// single-row, 1 for a flat document and 2 for multi-row; fields not set here keep their defaults.
DocumentSnapshot usable(int kind, int stage, int images)
{
    DocumentSnapshot d;
    // Both flags are needed to describe an open document; the rows without a document leave both
    // at their defaults.
    d.window = d.document = true;
    d.kind = kind;
    // The row names tie 0 to a new document, 1 to one that has its images, 10 to an aligned and 12
    // to a rendered one.
    d.stage = stage;
    // Also bounds currentItem, which counts from 0: with 5 images, item 4 opens the image
    // properties and item 5 is out of range.
    d.images = images;
    return d;
}

// Turns a name from the table into the object whose state is read, or null if the window has no
// such object.
QObject* find(QuillmereQT& w, const QString& name)
{
    // A menu's entry in its parent is a separate action, and that action carries the enabled and
    // visible state the rules set. Menus are therefore tried first and swapped for their action.
    if (auto* menu = w.findChild<QMenu*>(name)) return menu->menuAction();
    // These three tool-bar actions are taken from the window's members instead of being looked up
    // by object name.
    if (name == QLatin1String("stitchToolAction")) return w.stitchToolAction;
    if (name == QLatin1String("saveToolAction")) return w.saveToolAction;
    if (name == QLatin1String("inputImagesToolAction")) return w.inputImagesToolAction;
    // Searches the whole object tree below the window, so tool bars, combo boxes and sliders are
    // found as well as actions.
    return w.findChild<QObject*>(name);
}

// Compares the window with one row's expectations, item by item. Most mismatches are recorded and
// the loop goes on, so one run can report several wrong entries of a row.
void check(QuillmereQT& w, const char* expected)
{
    // The compiler joins adjacent string literals without a gap, so a literal continued on the
    // next line has to end in a space or two items would fuse into one. Surplus spaces do no harm
    // because empty parts are skipped.
    for (const QString& item : QString::fromLatin1(expected).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        SCOPED_TRACE(item.toStdString());
        // For "actionRender:E1" the name becomes "actionRender" and the remainder "E1".
        const QString name = item.section(QLatin1Char(':'), 0, 0);
        const QString what = item.section(QLatin1Char(':'), 1);
        QObject* object = find(w, name);
        // A fatal assertion leaves only this function: the rest of the row is skipped, while the
        // caller carries on with the next row.
        ASSERT_NE(object, nullptr);
        // Only a final 1 means on; any other ending is read as off.
        const bool on = what.endsWith(QLatin1Char('1'));
        // One of these two casts yields null, since an object is either an action or a widget. E
        // and V accept both kinds, whereas C and S dereference the action and so may only name
        // actions.
        auto* action = qobject_cast<QAction*>(object);
        auto* widget = qobject_cast<QWidget*>(object);
        // Reads the first letter without a length check, so every item needs a letter after its
        // colon.
        switch (what[0].toLatin1()) {
        case 'E':
            EXPECT_EQ(action ? action->isEnabled() : widget->isEnabled(), on);
            break;
        case 'V':
            // The window is not shown in the table test, and isVisible() is false for every child
            // of an unshown window. isHidden() tells whether the widget itself was hidden.
            EXPECT_EQ(action ? action->isVisible() : !widget->isHidden(), on);
            break;
        case 'C':
            EXPECT_EQ(action->isChecked(), on);
            break;
        case 'S':
            // An action's associated widgets include the tool bars and menus it was added to, so
            // only the tool buttons among them are compared.
            for (QWidget* shown : action->associatedWidgets()) {
                if (auto* button = qobject_cast<QToolButton*>(shown)) {
                    EXPECT_EQ(button->toolButtonStyle() == Qt::ToolButtonTextBesideIcon, on);
                }
            }
            break;
        default:
            // Makes a mistyped letter in the table fail instead of passing unnoticed.
            ADD_FAILURE() << "bad expectation";
        }
    }
}

// Short names for the rules, to keep the rows readable. They stand above the table because its
// rows copy them, and objects in one source file are initialised in the order they are written.
const Rule file = MenuRules::fileMenu;
const Rule input = MenuRules::inputImagesMenu;
const Rule panorama = MenuRules::panoramaMenu;
const Rule edit = MenuRules::editMenu;
const Rule view = MenuRules::viewMenu;
const Rule states = MenuRules::actionStates;

// In the state functions usable() must come first, because it replaces the whole snapshot and
// would wipe flags set before it. Neighbouring rows often differ in one field to pin a boundary:
// with editMode 1 and five images, reversing the order is on with none selected, off with one
// selected, and removing images is the other way round.
const Case cases[] = {
    {"no window: File disables its ten entries, leaves the rest", [](DocumentSnapshot&) {}, file,
     "actionImportImages:E0 actionImportImages2:E0 actionSaveProject:E0 actionSaveProjectAs:E0 "
     "actionCloseProject:E0 "
     "actionSaveAsImage:E0 actionSaveAsFlash:E0 actionPrintPanorama:E0 menuExportSingleImages:E0 "
     "actionImportPanoImage:E0 actionNewProject:E1 actionOpenProject:E1 actionPreferences:E1 actionQuit:E1"},
    {"no window: Panorama disables its fourteen entries", [](DocumentSnapshot&) {}, panorama,
     "actionPresets:E0 actionStitchPartial:E0 actionStitch360:E0 menuBearbeiten:E0 actionHDRTonemapping:E0 "
     "actionRender:E0 actionScalePano:E0 actionHotspots:E0 menuOptimize:E0 actionPanoProps:E0 "
     "actionResetPano:E0 "
     "actionPerspectiveProjection:E0 actionGeotag:E0 actionImgManage2:E0"},
    {"new multi-row document: import and close only", [](DocumentSnapshot& d) { d = usable(2, 0, 0); }, file,
     "actionImportImages:E1 actionImportPanoImage:E1 actionSaveProject:E0 actionCloseProject:E1 "
     "actionSaveAsImage:E0 menuExportSingleImages:E0"},
    {"rendered, printers present", [](DocumentSnapshot& d) { d = usable(2, 12, 3), d.printers = true; }, file,
     "actionImportImages:E0 actionSaveProject:E1 actionSaveAsImage:E1 actionSaveAsFlash:E1 "
     "actionPrintPanorama:E1 "
     "menuExportSingleImages:E1 actionImportPanoImage:E0"},
    {"rendered, no printer: the poster goes to a PDF file", [](DocumentSnapshot& d) { d = usable(2, 12, 3); }, file,
     "actionPrintPanorama:E1"},
    {"progress window shown counts as no document",
     [](DocumentSnapshot& d) { d = usable(2, 12, 3), d.progressVisible = true; }, file,
     "actionSaveAsImage:E0 actionCloseProject:E0"},
    {"busy document counts as no document", [](DocumentSnapshot& d) { d = usable(0, 10, 3), d.busy = true; },
     panorama, "actionRender:E0 actionStitchPartial:E0"},
    {"flat document cannot import a panorama image", [](DocumentSnapshot& d) { d = usable(1, 0, 0); }, file,
     "actionImportPanoImage:E0 actionImportImages:E1"},
    {"single-row, one image: no presets, alignment possible",
     [](DocumentSnapshot& d) { d = usable(0, 1, 1); }, panorama,
     "actionPresets:E0 actionStitchPartial:E1 actionStitch360:E1 actionStitch360:V1 actionRender:E0"},
    {"flat document at stage 12", [](DocumentSnapshot& d) { d = usable(1, 12, 4); }, panorama,
     "actionStitch360:V0 actionPerspectiveProjection:E0 actionScalePano:E1 actionRender:E1 "
     "actionResetPano:E1"},
    {"multi-row aligned at stage 10", [](DocumentSnapshot& d) { d = usable(2, 10, 4); }, panorama,
     "actionStitch360:V0 menuBearbeiten:E1 actionRender:E1 actionScalePano:E0 actionHotspots:E0 "
     "actionStitchPartial:E0 actionPresets:E0"},
    {"imported panorama cannot be reset",
     [](DocumentSnapshot& d) { d = usable(0, 12, 1), d.imported = true; }, panorama,
     "actionResetPano:E0 actionImgManage2:E0 actionPerspectiveProjection:E1"},
    {"reverse order with exactly one image selected",
     [](DocumentSnapshot& d) { d = usable(0, 1, 5), d.editMode = 1, d.selected = 1; }, input,
     "actionReverseOrder:E0 actionRotate90:E1 actionRemoveSelectedImages:E1 actionDeselectAll:E1"},
    {"reverse order with none selected reverses all",
     [](DocumentSnapshot& d) { d = usable(0, 1, 5), d.editMode = 1; }, input,
     "actionReverseOrder:E1 actionDeselectAll:E0 actionRemoveSelectedImages:E0 actionRestoreOriginals:E1"},
    {"move left/right stop at the ends",
     [](DocumentSnapshot& d) { d = usable(0, 1, 5), d.editMode = 1, d.selected = 2, d.firstSelected = true; },
     input, "actionMoveLeft:E0 actionMoveRight:E1"},
    {"current image opens properties and crop",
     [](DocumentSnapshot& d) { d = usable(0, 1, 5), d.editMode = 1, d.currentItem = 4; }, input,
     "actionImageProperties:E1 actionImageCrop:E1 actionRotateArb:E1 actionSelectedAllBracketed:V0"},
    {"current item out of range",
     [](DocumentSnapshot& d) { d = usable(0, 1, 5), d.editMode = 1, d.currentItem = 5; }, input,
     "actionImageProperties:E0 actionImageCrop:E0"},
    {"multi-row hides the single-row image tools",
     [](DocumentSnapshot& d) { d = usable(2, 1, 5), d.editMode = 1, d.bracketsShown = true; }, input,
     "actionReverseOrder:V0 actionRotate90:V0 actionRotate180:V0 actionRotate270:V0 actionRotateArb:V0 "
     "actionImageCrop:V0 actionRestoreOriginals:V0 actionSelectedAllBracketed:V1 actionImgSelectAll:E1"},
    {"image manager selects without the select mode",
     [](DocumentSnapshot& d) {
         // The select mode is deliberately not set: imageManager alone has to enable selecting all
         // and replacing. Item 0 is the lowest valid current item, so the properties entry is on.
         d = usable(2, 5, 5), d.imageManager = true, d.selected = 1, d.currentItem = 0;
     },
     input,
     "actionImgSelectAll:E1 actionReplaceImages:E1 actionRemoveSelectedImages:E0 actionImageProperties:E1"},
    {"edit menu, multi-row with no placed image", [](DocumentSnapshot& d) { d = usable(2, 10, 4); }, edit,
     "menuBearbeiten:E1 actionEditImgAlignment:E0 actionEditFocal:E1 actionEditKeyPoints:V1 "
     "actionEditKeyPoints:E1 "
     "actionEditMRHorizon:V1 actionEditBlendings:V0 actionEditDetails:V0 actionEditDetails:E0"},
    {"edit menu, multi-row with placed images",
     [](DocumentSnapshot& d) { d = usable(2, 10, 4), d.placedImages = 1; }, edit,
     "actionEditImgAlignment:E1 actionEditMask:E1 actionInsertGraphics:E1"},
    {"edit menu, single-row", [](DocumentSnapshot& d) { d = usable(0, 10, 2); }, edit,
     "actionEditDetails:V1 actionEditDetails:E1 actionEditBlendings:V1 actionEditKeyPoints:V0 "
     "actionEditMRHorizon:V0 "
     "actionEditMRHorizon:E0 actionEditImgAlignment:E1"},
    {"edit menu, imported panorama is multi-row-like",
     [](DocumentSnapshot& d) { d = usable(0, 12, 1), d.imported = true; }, edit,
     "actionEditMask:E0 actionEditKeyPoints:V1 actionEditKeyPoints:E0 actionEditBlendings:V0 "
     "actionEditExposure:E1"},
    {"edit menu opened by the history below the aligned stage",
     [](DocumentSnapshot& d) { d = usable(2, 5, 4), d.canUndo = true; }, edit,
     "actionEditKeyPoints:E0 actionEditMRHorizon:E0 actionEditImgAlignment:E0"},
    {"edit menu before alignment", [](DocumentSnapshot& d) { d = usable(0, 1, 3); }, edit,
     "menuBearbeiten:E0 actionEditFocal:E1 actionEditExposure:E0 actionEditDetails:E0"},
    {"edit menu without document", [](DocumentSnapshot&) {}, edit,
     "menuBearbeiten:E0 actionEditFocal:E0 actionEditBlendings:V0 actionEditKeyPoints:V1 "
     "actionEditMRHorizon:E1"},
    {"view: 3D renderer has no zoom steps but fits its camera",
     [](DocumentSnapshot& d) { d = usable(2, 5, 4), d.renderer3D = true, d.displayMode = 1; }, view,
     "actionZoomIn:E0 actionOverview:E1"},
    {"view: the input images' overview neither zooms nor fits",
     [](DocumentSnapshot& d) { d = usable(2, 5, 4), d.renderer3D = true, d.displayMode = 0; }, view,
     "actionZoomIn:E0 actionOverview:E0"},
    {"view: 2D tab of the 3D renderer zooms",
     [](DocumentSnapshot& d) {
         // With the 3D renderer, the two rows above expect no zoom for display modes 0 and 1; mode
         // 2 expects it. Clearing showGrid may only remove the check mark, so the grid entry stays
         // visible and enabled.
         d = usable(2, 5, 4), d.renderer3D = true, d.displayMode = 2, d.tabsVisible = true,
         d.showGrid = false;
     },
     view, "actionZoomIn:E1 actionShowGrid:V1 actionShowGrid:C0 actionShowGrid:E1"},
    {"view: grid hidden in the input tab; manager checked when open",
     [](DocumentSnapshot& d) { d = usable(2, 5, 4), d.imageManager = true; }, view,
     "actionShowGrid:V0 actionImgManage:E1 actionImgManage:C1"},
    {"view: horizon mode locks the grid; tool window locks the manager",
     [](DocumentSnapshot& d) {
         // Two locks in one row: editMode 7 is to disable the grid entry and the visible tool
         // window the manager entry. The manager is unchecked because imageManager is not set
         // here.
         d = usable(2, 5, 4), d.displayMode = 1, d.tabsVisible = true, d.editMode = 7,
         d.toolWindowVisible = true;
     },
     view, "actionShowGrid:E0 actionImgManage:E0 actionImgManage:C0"},
    {"states: no document", [](DocumentSnapshot&) {}, states,
     "taskToolBar:V0 viewCombo:E0 actionZoomIn:E0 actionShowImgNumbers:V0 actionImportImages:E0 "
     "stitchToolAction:E0 "
     "saveToolAction:E0 actionImportImages:S0 actionRender:S0"},
    {"states: new empty multi-row document", [](DocumentSnapshot& d) { d = usable(2, 0, 0); }, states,
     "taskToolBar:V1 taskCombo:E1 actionImportImages:E1 stitchToolAction:E0 inputImagesToolAction:E0 "
     "viewSlider:E0 "
     "viewCombo:E0 actionZoomIn:E0 actionShowImgNumbers:V1 actionShowImgNumbers:E0 actionSaveProject:E0"},
    {"states: two images of a single-row project at stage 1",
     [](DocumentSnapshot& d) { d = usable(0, 1, 2); }, states,
     "actionPresets:E1 stitchToolAction:E1 taskToolBar:V0 taskCombo:E1 actionSaveProject:E1 viewCombo:E1 "
     "actionImportImages:S1 actionPresets:S1 inputImagesToolAction:S1 actionHDRTonemapping:S1 "
     "actionRender:S0 "
     "actionShowImgNumbers:V0 actionHDRTonemapping:V0 actionReverseOrder:V1"},
    {"states: multi-row at stage 10", [](DocumentSnapshot& d) { d = usable(2, 10, 4), d.displayMode = 2; },
     states,
     "actionRender:E1 menuBearbeiten:E1 actionScalePano:E0 taskCombo:E0 actionImportImages:E0 "
     "actionRender:S1 "
     "actionPresets:S0 actionImportImages:S0 actionHDRTonemapping:V1 actionReverseOrder:V0 "
     "actionRotate180:V0 "
     "actionRotate90:V1 viewCombo:E1 viewSlider:E0 actionImgPanoInfo:E1"},
    {"states: busy document is locked", [](DocumentSnapshot& d) { d = usable(0, 12, 4), d.busy = true; },
     states,
     "actionRender:E0 actionSaveProject:E0 saveToolAction:E0 actionPrintPanorama:E0 taskToolBar:V0 "
     "actionRender:S0"},
    {"states: hotspots of a rendered result",
     [](DocumentSnapshot& d) { d = usable(2, 12, 4), d.resultImage = d.hotspots = true, d.editMode = 6; },
     states, "actionShowHotspots:V1 actionShowHotspots:E0 actionHotspots:E1 actionScalePano:E1"},
};

// Runs every row on its own, so rows can be added or reordered freely.
TEST(MenuRules, Table)
{
    // Has to exist before the first window, so that the windows get the same answer whatever PDF
    // reader the machine has.
    const PdfReader reader(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each row, because a rule leaves alone the entries it does not cover.
        // The row expecting "actionNewProject:E1" after the File rule relies on the initial state,
        // which an earlier row could have changed.
        QuillmereQT window;
        DocumentSnapshot d;
        c.state(d);
        c.rule(window, d);
        check(window, c.expected);
    }
}

// Titles that follow the project kind; the tool-bar pop-up words the multi-row one shorter.
TEST(MenuRules, AlignmentTitles)
{
    // One window serves all rows, so each rule call has to replace the wording left by the row
    // before.
    QuillmereQT window;
    const struct
    {
        int kind;
        bool popup;
        const char* text;
        const char* tip;
    } rows[] = {
        {0, false, "(Teil-)Panorama ausrichten", "Bilder eines einreihigen (Teil-)Panoramas ausrichten"},
        {2, false, "Panorama ausrichten", "Bilder eines mehrreihigen Panoramas ausrichten"},
        {2, true, "Panorama ausrichten", "Bilder eines Panoramas ausrichten"},
        {1, false, "Dokument zusammenfügen", "Eine Reihe von Teilbildern eines Dokuments zusammenfügen"},
        {1, true, "Dokument zusammenfügen", "Eine Reihe von Teilbildern eines Dokuments zusammenfügen"},
    };
    for (const auto& row : rows) {
        // Packs both keys into one number for the failure message: kind 2 in the pop-up shows as
        // 21, kind 1 in the menu as 10.
        SCOPED_TRACE(row.kind * 10 + row.popup);
        // The pop-up and the Panorama menu share the same action, so whichever rule ran last
        // decides its text and tool tip.
        const DocumentSnapshot d = usable(row.kind, 1, 2);
        (row.popup ? MenuRules::stitchPopup : MenuRules::panoramaMenu)(window, d);
        EXPECT_EQ(window.ui.actionStitchPartial->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(window.ui.actionStitchPartial->toolTip(), QString::fromUtf8(row.tip));
    }
    // The stitch button drops its menu down only for single-row projects.
    MenuRules::actionStates(window, usable(0, 1, 2));
    EXPECT_EQ(window.stitchToolAction->menu(), window.stitchPopup);
    MenuRules::actionStates(window, usable(2, 1, 2));
    EXPECT_EQ(window.stitchToolAction->menu(), nullptr);
    // The selector's order is not that of the kinds: index 0 is multi-row (kind 2), index 1
    // single-row (kind 0) and index 2 flat (kind 1).
    EXPECT_EQ(window.taskCombo->currentIndex(), 0);
    EXPECT_EQ(window.taskCombo->toolTip(), QString("Panorama erstellen"));
    // Stage 0 without images: the selector and the tool tips have to follow the kind even before
    // anything is imported.
    MenuRules::actionStates(window, usable(1, 0, 0));
    EXPECT_EQ(window.taskCombo->currentIndex(), 2);
    EXPECT_EQ(window.taskCombo->toolTip(),
              QString("Eine Reihe von Teilbildern eines Dokuments zusammenfügen"));
    EXPECT_EQ(window.ui.actionPresets->toolTip(), QString("Kamerabrennweite und Horizont vorgeben"));
}

// Closing a menu enables the entries whose shortcuts must keep working; their commands check
// for themselves.
TEST(MenuRules, HiddenMenusReenableTheirShortcuts)
{
    QuillmereQT window;
    // Left at its defaults, it means no document, the state in which the three rules below switch
    // off entries such as closing a project or editing the focal length. Without that step the
    // later checks could pass on entries that were never disabled.
    const DocumentSnapshot none;
    MenuRules::fileMenu(window, none);
    MenuRules::panoramaMenu(window, none);
    MenuRules::editMenu(window, none);
    // The File and Panorama versions take no snapshot, so what they enable cannot depend on the
    // document; the Edit version is given one.
    MenuRules::fileMenuHidden(window);
    MenuRules::panoramaMenuHidden(window);
    MenuRules::editMenuHidden(window, none);
    EXPECT_TRUE(window.ui.actionCloseProject->isEnabled());
    EXPECT_TRUE(window.ui.actionPerspectiveProjection->isEnabled());
    for (QAction* action :
         {window.ui.actionEditFocal, window.ui.actionEditImgAlignment, window.ui.actionEditMask,
          window.ui.actionEditExposure, window.ui.actionEditKeyPoints, window.ui.actionEditMRHorizon,
          window.ui.actionInsertGraphics})
        EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
    EXPECT_FALSE(window.ui.actionEditDetails->isEnabled()); // left as it was
    // Both the Panorama and the Edit rule turn this submenu off without a document, and closing
    // the menus must not turn it back on.
    EXPECT_FALSE(window.ui.menuBearbeiten->menuAction()->isEnabled());
    // The save pop-up: busy blocks it, a rendered result opens it.
    DocumentSnapshot busy = usable(2, 12, 3);
    // The only difference from the snapshot used two calls later, so the change in the save
    // entries can come from nothing else. The second call also has to undo what this one disabled.
    busy.busy = true;
    MenuRules::savePopup(window, busy);
    EXPECT_FALSE(window.ui.actionSaveAsImage->isEnabled());
    MenuRules::savePopup(window, usable(2, 12, 3));
    EXPECT_TRUE(window.ui.actionSaveAsImage->isEnabled());
    EXPECT_TRUE(window.ui.actionSaveProjectAs->isEnabled());
}

// The Window menu numbers its document windows; the first nine carry an accelerator.
TEST(MenuRules, WindowMenuListsTheDocumentWindows)
{
    QuillmereQT window;
    window.on_menuWindow_aboutToShow();
    EXPECT_FALSE(window.ui.windowCascadeAction->isEnabled());
    // Makes ten document windows and one plain one, which takes the second place in the list.
    for (int i = 0; i < 11; ++i) {
        if (i == 1)
            window.mdiArea->addSubWindow(new QWidget)->show(); // no document window
        else
            window.onNewProject();
    }
    // Nothing opens the menu here, so its slot is called by hand, after all windows exist and
    // before the entries are read.
    window.on_menuWindow_aboutToShow();
    QStringList texts;
    for (QAction* action : window.ui.menuWindow->actions())
        if (!action->isSeparator()) texts << action->text();
    // Three fixed entries come first, then one for each document window, so the first document is
    // at index 3.
    ASSERT_EQ(texts.size(), 3 + 10); // the second window is no document window
    EXPECT_TRUE(window.ui.windowCascadeAction->isEnabled());
    EXPECT_EQ(texts[3], QString("&1 Neues Panorama 1"));
    // The number is the window's place among all sub-windows, not among the documents. The plain
    // window uses up 2 without being listed, so the second project gets 3.
    EXPECT_EQ(texts[4], QString("&3 Neues Panorama 2"));
    // Place 10 has no single-digit key, so the ampersand is gone from here on.
    EXPECT_EQ(texts[11], QString("10 Neues Panorama 9"));
    EXPECT_EQ(texts[12], QString("11 Neues Panorama 10"));
    // Choosing an entry activates its window.
    QAction* third = window.ui.menuWindow->actions()[5];
    // The menu's own list includes the separator that was left out of the texts, so its index 5 is
    // the entry at texts[4], "&3 Neues Panorama 2".
    third->trigger();
    // Sub-windows are listed in creation order by default, so index 2 is the third window made,
    // matching the number 3 in the entry.
    EXPECT_EQ(window.mdiArea->activeSubWindow(), window.mdiArea->subWindowList()[2]);
}

} // namespace
