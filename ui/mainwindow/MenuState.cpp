/*
 * Derives the enabled, checked and visible states of the main window's actions, with their texts
 * and tips, from a snapshot of the current document window. Recurring stage thresholds drive most
 * rules: input work ends at 2, aligning at 10, editing and rendering open at 9, image output at
 * 12. Several rules write the same actions under slightly different conditions, so the one that
 * ran last decides what the user sees. The rules for a closing menu switch some entries back on,
 * because a disabled action also ignores its shortcut. actionStates sets the tool bars and
 * finishes by calling updateToolBarTextStyles, while historyActions can only open the edit
 * submenu, not close it.
 */
#include "ui/mainwindow/MenuState.h"

#include "engine/host/SettingsFile.h"
#include "ui/QuillmereQT.h"
#include "ui/mainwindow/EffectFilterHost.h"
#include "ui/style/DarkMode.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

namespace {

// Looks texts up in the context "QuillmereQT", whereas setTitle uses "QuillmereQTClass". A text
// asked for in the wrong context comes back untranslated, so a new string must go through the
// helper that matches its context.
QString trMain(const char* text)
{
    return QCoreApplication::translate("QuillmereQT", text);
}

// Null entries are skipped, so a caller may list an action that has not been created. This covers
// only the list entries; the lines that call setEnabled directly need a real pointer.
void enable(std::initializer_list<QAction*> actions, bool on)
{
    for (QAction* action : actions)
        if (action) action->setEnabled(on);
}

// Every tool button that shows the action: text beside the icon, or the icon only.
void setToolButtonStyleForAction(QAction* action, bool withText)
{
    if (!action) return;
    // An action is associated with the menus and tool bars that hold it as well as with its
    // buttons. The cast keeps the buttons and passes over the rest.
    for (QWidget* widget : action->associatedWidgets())
        if (auto* button = qobject_cast<QToolButton*>(widget))
            button->setToolButtonStyle(withText ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

void setTitle(QAction* action, const char* text, const char* tip)
{
    action->setText(QCoreApplication::translate("QuillmereQTClass", text));
    action->setToolTip(QCoreApplication::translate("QuillmereQTClass", tip));
}

} // namespace

namespace MenuRules {

// The stage ranges overlap on purpose of use: at stage 1 with 3 images both importing and saving
// the project are possible, at stage 5 only saving remains, and from stage 12 the image outputs
// join it. Nothing but a usable document enables an entry here.
void fileMenu(QuillmereQT& w, const DocumentSnapshot& d)
{
    const QuillmereQTForm& f = w.ui;
    const bool u = d.usable();
    enable({f.actionImportImages, f.actionImportImages2}, u && d.stage < 2);
    enable({f.actionSaveProject, f.actionSaveProjectAs}, u && d.stage > 0 && d.images > 0);
    enable({f.actionCloseProject}, u);
    enable({f.actionSaveAsImage, f.actionSaveAsFlash}, u && d.stage >= 12);
    // Without a printer the poster still goes to a PDF file.
    enable({f.actionPrintPanorama}, u && d.stage >= 12);
    // Both the entry that opens the submenu and the submenu itself get the same state, so the two
    // cannot disagree.
    f.menuExportSingleImages->menuAction()->setEnabled(u && d.stage >= 12);
    f.menuExportSingleImages->setEnabled(u && d.stage >= 12);
    // A finished panorama can be imported only into a project that is still empty, and not into a
    // flat document (kind 1).
    enable({f.actionImportPanoImage}, u && d.stage < 2 && d.images == 0 && (d.kind == 0 || d.kind == 2));
}

// fileMenu may have greyed the close action for as long as the menu was open. Enabling it again
// lets its shortcut fire between two openings, so whatever the action triggers has to cope with a
// window that is not usable.
void fileMenuHidden(QuillmereQT& w)
{
    w.ui.actionCloseProject->setEnabled(true);
}

void viewMenu(QuillmereQT& w, const DocumentSnapshot& d)
{
    const QuillmereQTForm& f = w.ui;
    auto& form = norv::programSettings.form;
    // With the 3D renderer the zoom steps need display mode 2, while the overview below works in
    // modes 1 and 2. In mode 1, for example, zooming is grey and the overview is not. Without that
    // renderer a window is enough for both.
    enable({f.actionZoomIn, f.actionZoomOut, f.actionZoomOriginal},
           d.window && (!d.renderer3D || d.displayMode == 2));
    f.actionOverview->setEnabled(d.window && (!d.renderer3D || d.displayMode != 0));
    const bool manage = d.window && d.document && !d.imported && !d.toolWindowVisible;
    f.actionImgManage->setEnabled(manage);
    // The tick is tied to the same condition as the enabled state, so a greyed entry does not
    // appear ticked.
    f.actionImgManage->setChecked(manage && d.imageManager);
    f.actionShowHotspots->setChecked(form.showHotspotsPermanently);
    const bool grid = d.window && d.document && d.stage < 12 && d.kind == 2 &&
                      (d.displayMode == 1 || d.displayMode == 2) && d.tabsVisible;
    f.actionShowGrid->setVisible(grid);
    // A hidden grid entry keeps its old tick and state. While it is shown, opening the menu also
    // copies the window's grid state into the program settings, so this rule is not free of
    // effects outside the menu.
    if (grid) {
        f.actionShowGrid->setChecked(d.showGrid);
        f.actionShowGrid->setEnabled(d.editMode != 7);
        form.editorGrid = d.showGrid;
    }
    // The three comparisons exclude each other, so at most one background is ticked; a profile
    // outside 0 to 2 leaves them all unticked.
    f.actionWAWhite->setChecked(form.workSpaceProfile == 0);
    f.actionWADarkGray->setChecked(form.workSpaceProfile == 1);
    f.actionWABlack->setChecked(form.workSpaceProfile == 2);
    f.actionDesignLight->setChecked(!darkModeEnabled);
    f.actionDesignDark->setChecked(darkModeEnabled);
}

void inputImagesMenu(QuillmereQT& w, const DocumentSnapshot& d)
{
    const QuillmereQTForm& f = w.ui;
    const bool u = d.usable();
    const bool selecting = u && d.editMode == 1;
    const bool managed = u && d.imageManager;
    // The current image counts only while images can be picked, which is in edit mode 1 or with
    // the image manager open. The manager does not unlock everything: removing, rotating and
    // cropping below ask for edit mode 1.
    const bool hasCurrent = (selecting || managed) && d.currentValid();
    const bool selectingWithCurrent = selecting && d.currentValid();
    const bool some = (selecting || managed) && d.selected > 0;
    f.actionRestoreOriginals->setEnabled(u && d.stage == 1);
    f.actionImgSelectAll->setEnabled(selecting || managed);
    f.actionSelectedAllBracketed->setVisible(u && d.bracketsShown);
    f.actionSelectedAllBracketed->setEnabled(hasCurrent);
    enable({f.actionDeselectAll, f.actionReplaceImages}, some);
    f.actionRemoveSelectedImages->setEnabled(selecting && d.selected > 0);
    // Moving left stops once the first image is part of the selection, and moving right once the
    // last one is. With images 0 and 1 of 5 selected, only moving right is offered.
    f.actionMoveLeft->setEnabled(some && !(u && d.firstSelected));
    f.actionMoveRight->setEnabled(some && !(u && d.lastSelected));
    // Only a selection of exactly one image rules this out, since a single image has no order to
    // reverse. With nothing selected the action stays enabled.
    f.actionReverseOrder->setEnabled(selecting && d.selected != 1);
    enable({f.actionRotate90, f.actionRotate180, f.actionRotate270}, selecting);
    enable({f.actionRotateArb, f.actionImageCrop, f.actionInputImageMask}, selectingWithCurrent);
    enable({f.actionImageProperties, f.actionOpenContainingFolder}, hasCurrent);
    // Visibility is separate from the enabled states above: these entries vanish for multi-row
    // projects and unusable documents. actionStates sets the visibility of the rotate and reverse
    // actions by its own rule, so the later call wins.
    const bool visible = u && d.kind != 2;
    for (QAction* action : {f.actionReverseOrder, f.actionRotate90, f.actionRotate180, f.actionRotate270,
                            f.actionRotateArb, f.actionImageCrop, f.actionRestoreOriginals})
        action->setVisible(visible);
}

void panoramaMenu(QuillmereQT& w, const DocumentSnapshot& d)
{
    const QuillmereQTForm& f = w.ui;
    const bool u = d.usable();
    // The title is chosen before the early return below, so an unusable document also gets a
    // defined text, that of the single-row kind.
    if (!u || d.kind == 0)
        setTitle(f.actionStitchPartial, "(Teil-)Panorama ausrichten",
                 "Bilder eines einreihigen (Teil-)Panoramas ausrichten");
    else if (d.kind == 2)
        setTitle(f.actionStitchPartial, "Panorama ausrichten",
                 "Bilder eines mehrreihigen Panoramas ausrichten");
    else
        setTitle(f.actionStitchPartial, "Dokument zusammenfügen",
                 "Eine Reihe von Teilbildern eines Dokuments zusammenfügen");
    // Leaves before the visibility of the 360 degree entry is touched, so that keeps its last
    // value. stitchPopup sets it again for this reason.
    if (!u) {
        enable({f.actionPresets, f.actionStitchPartial, f.actionStitch360, f.menuBearbeiten->menuAction(),
                f.actionHDRTonemapping, f.actionRender, f.actionScalePano, f.actionHotspots,
                f.menuOptimize->menuAction(), f.actionPanoProps, f.actionResetPano,
                f.actionPerspectiveProjection, f.actionGeotag, f.actionImgManage2},
               false);
        return;
    }
    const bool presets = d.stage < 2 && d.images > 1 && (d.kind == 0 || d.kind == 2);
    f.actionPresets->setEnabled(presets);
    // The second half decides the result, because presets already implies a stage below 10 and at
    // least one image. At stage 5 with one image, aligning is enabled and the presets are not.
    enable({f.actionStitchPartial, f.actionStitch360}, presets || (d.stage < 10 && d.images > 0));
    f.actionStitch360->setVisible(d.kind == 0);
    enable({f.menuBearbeiten->menuAction(), f.actionHDRTonemapping, f.actionRender, f.actionPanoProps,
            f.actionGeotag},
           d.stage >= 9);
    enable({f.actionScalePano, f.actionHotspots, f.menuOptimize->menuAction()}, d.stage >= 12);
    f.actionResetPano->setEnabled(d.stage >= 2 && !d.imported);
    f.actionPerspectiveProjection->setEnabled(d.stage >= 12 && d.kind != 1);
    f.actionImgManage2->setEnabled(!d.imported);
}

// Undoes the greying by panoramaMenu, so that the shortcut of this action works while the menu is
// closed.
void panoramaMenuHidden(QuillmereQT& w)
{
    w.ui.actionPerspectiveProjection->setEnabled(true);
}

void editMenu(QuillmereQT& w, const DocumentSnapshot& d)
{
    const QuillmereQTForm& f = w.ui;
    const bool u = d.usable();
    // An unusable document counts as stage 0, so every test for stage 9 below also implies a
    // usable one.
    const int stage = u ? d.stage : 0;
    f.menuBearbeiten->menuAction()->setEnabled(u && stage >= 9);
    if (d.window && stage >= 9) {
        f.actionEditFocal->setEnabled(d.images >= 2 && (d.kind == 0 || d.kind == 2));
        f.actionEditDetails->setEnabled(d.images >= 2 && d.kind == 0);
        // Multi-row projects count the images that the alignment placed, and one is enough; other
        // kinds need two images whether placed or not. A multi-row project with 6 images of which
        // none was placed leaves this entry grey.
        f.actionEditImgAlignment->setEnabled(d.kind == 2 ? d.placedImages >= 1 : d.images >= 2);
        f.actionEditBlendings->setEnabled(d.images >= 2);
        f.actionEditMask->setEnabled(d.images >= 1 && !d.imported);
        enable({f.actionEditExposure, f.actionInsertGraphics}, d.images >= 1);
    } else {
        enable({f.actionEditDetails, f.actionEditImgAlignment, f.actionEditMask, f.actionEditExposure,
                f.actionEditBlendings, f.actionInsertGraphics},
               false);
        // The focal length is the one edit that can stay open below stage 9; it still needs two
        // images and a kind other than the flat document.
        f.actionEditFocal->setEnabled(u && d.images >= 2 && (d.kind == 0 || d.kind == 2));
    }
    for (QAction* action : {f.actionEditFocal, f.actionEditImgAlignment, f.actionEditMask,
                            f.actionEditExposure, f.actionInsertGraphics})
        action->setVisible(true);
    // Imported panoramas get the multi-row set of entries whatever their kind. The else branch
    // below also serves unusable documents, which is why it tests this flag once more before it
    // sets the key point entry; otherwise that entry keeps its earlier state.
    const bool multiRowLike = u && (d.kind == 2 || d.imported);
    if (u && !multiRowLike) {
        f.actionEditBlendings->setVisible(true);
        f.actionEditDetails->setVisible(true);
        f.actionEditKeyPoints->setVisible(false);
        f.actionEditMRHorizon->setVisible(false);
        f.actionEditMRHorizon->setEnabled(false);
    } else {
        f.actionEditBlendings->setVisible(false);
        f.actionEditDetails->setVisible(false);
        f.actionEditKeyPoints->setVisible(true);
        f.actionEditMRHorizon->setVisible(true);
        // The history opens the submenu below the aligned stage too; its tools wait for that stage.
        f.actionEditMRHorizon->setEnabled(!u || stage >= 9);
        if (multiRowLike) f.actionEditKeyPoints->setEnabled(stage >= 9 && d.images > 1);
    }
}

// Reopens the entries that editMenu may have greyed so their shortcuts respond while the menu is
// closed. The details and blending entries are not in the list and keep the state editMenu gave
// them. The submenu entry itself follows the stage again.
void editMenuHidden(QuillmereQT& w, const DocumentSnapshot& d)
{
    const QuillmereQTForm& f = w.ui;
    f.menuBearbeiten->menuAction()->setEnabled(d.usable() && d.stage >= 9);
    enable({f.actionEditFocal, f.actionEditImgAlignment, f.actionEditMask, f.actionEditExposure,
            f.actionEditKeyPoints, f.actionEditMRHorizon, f.actionInsertGraphics},
           true);
}

void optimizeMenu(QuillmereQT& w, const DocumentSnapshot& d)
{
    // Without the host there are no filters to swap in, and both groups keep their visibility.
    if (!effectFilterHost) return;
    // Multi-row projects and imported panoramas post-process in the tool window; the others
    // offer the first effect filters in their place.
    const bool postProcessing = !(d.window && d.document && d.kind != 2 && !d.imported);
    // At most four filters take part, and a shorter list is fine. They and the three tool window
    // entries below are shown in opposition, so one group replaces the other.
    for (int i = 0; i < effectFilterHost->firstActions.size() && i < 4; ++i)
        effectFilterHost->firstActions[i]->setVisible(!postProcessing);
    for (QAction* action :
         {w.ui.actionPostProcessingBasics, w.ui.actionPostProcessingCurves, w.ui.actionPostProcessingColors})
        action->setVisible(postProcessing);
}

void stitchPopup(QuillmereQT& w, const DocumentSnapshot& d)
{
    if (!d.window) return;
    const QuillmereQTForm& f = w.ui;
    panoramaMenu(w, d);
    // panoramaMenu returns early for a busy document, without setting this visibility and with the
    // single-row title. From here on the popup goes by the kind alone, so a busy multi-row project
    // still gets its own title.
    f.actionStitch360->setVisible(d.kind == 0);
    if (d.kind == 0)
        setTitle(f.actionStitchPartial, "(Teil-)Panorama ausrichten",
                 "Bilder eines einreihigen (Teil-)Panoramas ausrichten");
    else if (d.kind == 2)
        setTitle(f.actionStitchPartial, "Panorama ausrichten", "Bilder eines Panoramas ausrichten");
    else
        setTitle(f.actionStitchPartial, "Dokument zusammenfügen",
                 "Eine Reihe von Teilbildern eines Dokuments zusammenfügen");
}

void savePopup(QuillmereQT& w, const DocumentSnapshot& d)
{
    if (!d.window) return;
    const QuillmereQTForm& f = w.ui;
    // Tested apart from the document's presence, which enters through the stage: no document means
    // stage 0, and that fails both conditions below. At stage 11 with 3 images the project can be
    // saved, but not the image.
    const bool free = !d.busy && !d.progressVisible;
    const int stage = d.document ? d.stage : 0;
    enable({f.actionSaveAsImage, f.actionSaveAsFlash}, free && stage >= 12);
    f.actionSaveProjectAs->setEnabled(free && stage > 0 && d.images > 0);
}

void actionStates(QuillmereQT& w, const DocumentSnapshot& d)
{
    const QuillmereQTForm& f = w.ui;
    const bool doc = d.window && d.document;
    const int stage = doc ? d.stage : 0;

    // The popup belongs to single-row projects only; a null menu turns the control into a plain
    // button for the others.
    w.stitchToolAction->setMenu(doc && d.kind == 0 ? w.stitchPopup : nullptr);
    f.actionHDRTonemapping->setVisible(doc && (d.kind == 2 || (d.imported && d.firstImageFloat)));
    f.arrangeToolBar->show();
    f.actionRotate90->setVisible(true);
    f.actionRotate270->setVisible(true);
    f.actionReverseOrder->setVisible(!(doc && d.kind == 2));
    f.actionRotate180->setVisible(!(doc && d.kind == 2));

    // Holds what is locked both without a document and during a long task. An action added here
    // also needs a line in the usable branch below, or it stays disabled after the first lock
    // unless another rule enables it.
    const std::initializer_list<QAction*> locked = {f.actionReverseOrder,    f.actionRotate90,
                                                    f.actionRotate180,       f.actionRotate270,
                                                    f.actionImportImages,    f.actionImportImages2,
                                                    w.inputImagesToolAction, f.actionPresets,
                                                    w.stitchToolAction,      f.menuBearbeiten->menuAction(),
                                                    f.actionHDRTonemapping,  f.actionRender,
                                                    f.actionScalePano,       f.menuOptimize->menuAction(),
                                                    f.actionHotspots,        w.saveToolAction,
                                                    f.actionPrintPanorama,   f.actionSaveProject,
                                                    f.actionImgManage2};
    const std::initializer_list<QWidget*> viewWidgets = {w.viewLabel, w.viewCombo, w.viewSlider};
    const std::initializer_list<QAction*> zoom = {f.actionZoomIn, f.actionZoomOut, f.actionZoomOriginal,
                                                  f.actionOverview};
    if (!doc) {
        for (QWidget* widget : viewWidgets) widget->setEnabled(false);
        enable(zoom, false);
        for (QAction* action : {f.actionShowImgNumbers, f.actionShowHotspots}) {
            action->setVisible(false);
            action->setEnabled(false);
        }
        enable(locked, false);
        f.taskToolBar->hide();
    } else if (d.busy) {
        // A busy document locks the same actions as a missing one, but the view controls are left
        // to the display mode step further down. Zooming can therefore stay possible while a task
        // runs.
        enable(locked, false);
        f.taskToolBar->hide();
    } else {
        // Stricter than in inputImagesMenu: edit mode 1 alone is not enough, there must be images
        // too.
        const bool selecting = d.editMode == 1 && d.images > 0;
        const bool current = selecting && d.currentValid();
        for (QWidget* widget : viewWidgets) widget->setEnabled(true);
        enable(zoom, true);
        const bool hotspots = d.resultImage && d.hotspots;
        // Hotspots need a result image to be shown at all; edit mode 6 keeps the entry visible but
        // grey.
        f.actionShowHotspots->setVisible(hotspots);
        f.actionShowHotspots->setEnabled(hotspots && d.editMode != 6);
        f.actionReverseOrder->setEnabled(selecting && d.selected != 1);
        enable({f.actionRotate90, f.actionRotate180, f.actionRotate270}, selecting);
        enable({f.actionSaveProject, w.saveToolAction}, stage > 0);
        f.actionImgPanoInfo->setEnabled(stage > 9 || current);
        w.taskLabel->setEnabled(stage < 2);
        w.taskCombo->setEnabled(stage < 2);
        // The task choice is offered only for an empty project; the first imported image hides
        // this bar.
        f.taskToolBar->setVisible(stage < 2 && (d.editMode == 0 || d.editMode == 1) && d.images == 0);
        enable({f.actionImportImages, f.actionImportImages2}, stage < 2);
        w.inputImagesToolAction->setEnabled(stage < 2 && d.images > 0);
        f.actionPresets->setEnabled(stage < 2 && d.images > 1 && (d.kind == 0 || d.kind == 2));
        w.stitchToolAction->setEnabled(stage < 10 && d.images > 0);
        enable({f.menuBearbeiten->menuAction(), f.actionHDRTonemapping, f.actionRender}, stage >= 9);
        enable({f.actionScalePano, f.menuOptimize->menuAction(), f.actionHotspots}, stage >= 12);
        f.menuOptimize->setEnabled(stage >= 12);
        f.actionPrintPanorama->setEnabled(stage >= 12);
        f.actionImgManage2->setEnabled(!d.imported);
    }

    {
        // Setting the index from code must not look like a choice by the user, so the combo's
        // signals are blocked until the end of this scope. Without it, connected handlers would
        // run on each recompute.
        const QSignalBlocker block(w.taskCombo);
        // Kinds and combo entries are numbered differently: kind 0 is entry 1, kind 1 is entry 2,
        // and kind 2 or no document is entry 0.
        const int index = !doc ? 0 : d.kind == 0 ? 1 : d.kind == 1 ? 2 : 0;
        w.taskCombo->setCurrentIndex(index);
        w.taskModeIndex = index;
    }
    if (doc) {
        // Runs after the three cases above and overrides their view and zoom states, so the order
        // matters. Below stage 12 a multi-row project uses the slider for its input images and
        // nothing but the overview in 3D; everything else gets the combo and the zoom steps.
        if (d.kind == 2 && stage < 12 && d.displayMode == 0) {
            w.viewLabel->setEnabled(true);
            w.viewCombo->setEnabled(false);
            w.viewSlider->setEnabled(d.images > 0);
            enable(zoom, false);
        } else if (d.kind == 2 && stage < 12 && d.displayMode == 1) {
            for (QWidget* widget : viewWidgets) widget->setEnabled(false);
            enable(zoom, false);
            // The 3D view has no zoom steps but fits its camera to the panorama.
            f.actionOverview->setEnabled(true);
        } else {
            w.viewLabel->setEnabled(true);
            w.viewCombo->setEnabled(true);
            w.viewSlider->setEnabled(false);
            enable(zoom, true);
        }
        f.actionShowImgNumbers->setVisible(d.kind == 2);
        f.actionShowImgNumbers->setEnabled(d.kind == 2 && stage < 12 && d.images > 0);
    }

    const int index = w.taskCombo->currentIndex();
    const QString taskTip = index == 1   ? trMain("Bilder eines einreihigen (Teil-)Panoramas ausrichten")
                            : index == 0 ? trMain("Panorama erstellen")
                                         : trMain("Eine Reihe von Teilbildern eines Dokuments zusammenfügen");
    w.taskCombo->setToolTip(taskTip);
    w.taskCombo->setStatusTip(taskTip);

    if (doc) {
        const bool multi = d.kind == 2;
        w.inputImagesToolAction->setStatusTip(
            multi ? trMain("2. Schritt: Einzelbilder kontrollieren, Infos abrufen...")
                  : trMain("2. Schritt: Einzelbilder anordnen, drehen, vorbereiten..."));
        w.inputImagesToolAction->setToolTip(multi ? trMain("Einzelbilder")
                                                  : trMain("Einzelbilder bearbeiten"));
        f.actionPresets->setStatusTip(
            multi ? trMain("3. Schritt: Angaben über die Kamera und die Brennweite vorgeben")
                  : trMain("3. Schritt: Angaben über die Kamera, die Brennweite und den Horizont in den "
                           "Bildern vorgeben"));
        f.actionPresets->setToolTip(multi ? trMain("Kamerabrennweite vorgeben")
                                          : trMain("Kamerabrennweite und Horizont vorgeben"));
        // Greyed once the images are aligned: the entry says why and where the lens is changed now.
        if (stage >= 2) {
            // Has to follow the normal preset texts, which it replaces. They are written afresh on
            // every call, so the explanation disappears once the stage drops below 2.
            const QString why =
                trMain("Die Vorgaben gelten nur vor der Ausrichtung. Brennweite und Objektiv eines ausgerichteten "
                       "Panoramas ändern Sie unter \"Panorama > Bearbeiten > Vorgaben/Brennweite ändern...\" (Strg+Umschalt+F).");
            f.actionPresets->setStatusTip(why);
            f.actionPresets->setToolTip(why);
        }
        // Copied from the tool action, so its tips must be set first.
        f.menuInputImages->setStatusTip(w.inputImagesToolAction->statusTip());
        f.menuInputImages->setToolTip(w.inputImagesToolAction->toolTip());
    }

    w.updateToolBarTextStyles(!doc || d.busy, stage);
}

void historyActions(QuillmereQT& w, const DocumentSnapshot& d)
{
    const QuillmereQTForm& f = w.ui;
    const bool u = d.usable();
    const auto tr = [](const char* text) { return QCoreApplication::translate("QuillmereQTClass", text); };
    // Text and enabled state follow the same flag: a step named "Drehen" gives "Rückgängig:
    // Drehen" and an enabled entry. When only dropped steps remain, the text explains it and the
    // entry stays grey.
    if (u && d.canUndo)
        f.actionUndo->setText(tr("Rückgängig: %1").arg(d.undoName));
    else if (u && d.droppedSteps > 0)
        f.actionUndo->setText(tr("Rückgängig: ältere Schritte verworfen (nur die letzten 100 bleiben)"));
    else
        f.actionUndo->setText(tr("Rückgängig"));
    f.actionRedo->setText(u && d.canRedo ? tr("Wiederherstellen: %1").arg(d.redoName) : tr("Wiederherstellen"));
    f.actionUndo->setEnabled(u && d.canUndo);
    f.actionRedo->setEnabled(u && d.canRedo);
    // Only ever switches the submenu on. It has to run after the rules that set this entry by
    // stage, since they would overwrite it.
    if (u && (d.canUndo || d.canRedo || d.droppedSteps > 0)) f.menuBearbeiten->menuAction()->setEnabled(true);
}

} // namespace MenuRules

// Text marks the buttons of the current phase: the input group below stage 10, the output group
// from 10 on, and neither while locked. The limit is not the one that enables the buttons, so at
// stage 9 rendering is already possible but still shows its icon only.
void QuillmereQT::updateToolBarTextStyles(bool locked, int stage)
{
    // The alignment button goes with the input steps it ends.
    for (QAction* action : {ui.menuInputImages->menuAction(), inputImagesToolAction, ui.actionImportImages,
                            ui.actionPresets, stitchToolAction})
        setToolButtonStyleForAction(action, !locked && stage < 10);
    // The HDR panel of the tool window would show the text while locked; no tool window yet.
    setToolButtonStyleForAction(ui.actionHDRTonemapping, !locked);
    for (QAction* action : {ui.actionRender, ui.actionScalePano, ui.menuOptimize->menuAction(),
                            ui.actionHotspots, ui.actionPrintPanorama})
        setToolButtonStyleForAction(action, !locked && stage >= 10);
}
