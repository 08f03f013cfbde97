/*
 * Carries out the main window's commands for view, images, edit modes and history on a document
 * window. A command typically checks window, panorama and stage first, then changes the engine's
 * edit state or the program settings, and last refreshes the views, the actions and the overview.
 * Changes to the project are recorded as history steps after they are made, while masks that a
 * turn or crop drops are captured before. Commands that enter a tool open a tool session first,
 * and some ask before a rendered result is lost. Settings shared by the program are written once
 * and then passed on to every window in the given list.
 */
#include "ui/mainwindow/ViewCommands.h"

#include "engine/host/AppSettings.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ImageMask.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/matching/Keypoint.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/MaskDelta.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/LayoutOverview.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/ViewColours.h"
#include "engine/view/ViewState.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/DocumentHooks.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/document/DocumentWindowCommands.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QMessageBox>

#include <memory>
#include <vector>

namespace {

// A turn by 90, 180 or 270 degrees as the history keeps it: which images turned, and the masks
// the turn dropped (a mask drawn on the upright picture no longer fits it), kept as the
// history keeps every mask edit. The turn is exact both ways, so undo turns the pixels back
// instead of keeping them.
struct ImageTurn
{
    // The clockwork of undo rests on this one angle: the way back turns by the rest of the full
    // circle. The two lists below run in parallel, so masks[i] belongs to entries[i].
    int degrees = 0;
    std::vector<norv::ImageEntry*> entries; // held by the step's project states
    std::vector<norv::MaskDelta> masks;

    void apply(norv::PanoramaBase* pano, bool forward) const
    {
        if (!pano) return;
        // A step of 90 degrees is undone by a turn of 270, and one of 180 by another 180.
        const int by = forward ? degrees : 360 - degrees;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            norv::ImageEntry& entry = *entries[i];
            norv::PanoImage* working = entry.workingImage.get();
            if (!working) continue;
            // Forward, the mask goes before the pixels turn, and the alpha it had left in the
            // working image is made opaque.
            if (forward && entry.mask.bitMask() && masks[i].redo(entry.mask)) working->makeOpaque();
            norv::rotateImageByType(*working, by, {});
            if (entry.thumbnail) norv::rotateImageByType(*entry.thumbnail, by, {});
            entry.edits.addRotation(by);
            // Backward, the pixels are upright again before the mask returns, so that mask and
            // picture match when it is written into the alpha.
            if (!forward && !masks[i].empty() && masks[i].undo(entry.mask) && entry.mask.bitMask())
                entry.mask.applyToAlpha(*working);
        }
        int size[2];
        pano->canvasSize(size);
    }
};


void updateActions()
{
    // The host's callback may be unset; the commands then run without refreshing any actions.
    if (documentWindowHost.updateActions) documentWindowHost.updateActions();
}

bool hasPanorama(const MDIChildWin* window) { return window && window->document && window->document->panorama; }

// A missing window or document counts as stage 0, so the tests for a minimum stage refuse it
// without a null check of their own.
int stageOf(const MDIChildWin* window) { return window && window->document ? window->document->projectState.stage : 0; }

int imageCount(const MDIChildWin* window)
{
    return hasPanorama(window) ? int(window->document->panorama->images.size()) : 0;
}

bool managerVisible(const MDIChildWin* window)
{
    // The window must not be null here; callers test it first. An image manager that exists but
    // has its dock hidden counts as not visible.
    return window->imageManager && window->imageManager->dock() && window->imageManager->dock()->isVisible();
}

// Qt keeps override cursors on a stack, so each set needs its restore; the destructor gives it on
// early returns too.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Keeps progressBegin and progressEnd paired. The flag lets end() be called early without the
// destructor ending the progress a second time.
class Progress
{
public:
    Progress() { progressBegin(0); }
    ~Progress() { end(); }
    void end()
    {
        if (open) progressEnd();
        open = false;
    }

private:
    bool open = true;
};

// The open tool of the tool window is finished: accepted, or cancelled for the render panel
// (the tool window knows which).
void finishOpenTool()
{
    if (documentToolWindow && documentToolWindow->isShown()) documentToolWindow->finish();
}

// A rendered result is about to be lost: true when the user declined (the main window asks).
bool discardDeclined(MDIChildWin* window)
{
    // Below stage 12 nobody is asked, and without a callback from the host the answer counts as
    // consent.
    return stageOf(window) >= 12 && documentWindowHost.confirmDiscardResult &&
           documentWindowHost.confirmDiscardResult(window);
}

// The mask an image loses when its crop begins (drawn on the uncut picture, it would no longer
// fit), kept as every mask step keeps it. The step holds the image's entry itself: while the crop
// runs the image list is not the project's, so a place in it would find another image.
class DroppedMaskStep : public HistoryStep
{
public:
    DroppedMaskStep(const QString& name, norv::ImageEntry* entry, norv::MaskDelta delta)
        : HistoryStep(name), entry(entry), delta(std::move(delta))
    {
        // The step holds its own reference, so the entry stays valid for undo even after the image
        // has left the project.
        entry->refCount.fetch_add(1);
    }
    ~DroppedMaskStep() override
    {
        // fetch_sub returns the count before the subtraction, so 1 means that this step was the
        // last holder and has to release the entry.
        if (entry->refCount.fetch_sub(1) <= 1) norv::releaseImageEntry(entry);
    }

protected:
    void apply(bool forward) override
    {
        // When the delta reports no change to the mask, the images are left as they are.
        if (!(forward ? delta.redo(entry->mask) : delta.undo(entry->mask))) return;
        // The mask also lives in the alpha of both images, so both follow it: after undo the
        // restored mask is written in, after redo the alpha becomes opaque.
        for (norv::PanoImage* image : {entry->loadedImage.get(), entry->workingImage.get()}) {
            if (!image || !image->hasMemory()) continue;
            if (entry->mask.bitMask())
                entry->mask.applyToAlpha(*image);
            else
                image->makeOpaque();
        }
    }

private:
    norv::ImageEntry* entry;
    norv::MaskDelta delta;
};

} // namespace

// ---- View ----

void overviewCommand(MDIChildWin* window)
{
    // The 3D view has no zoom steps, but it fits its camera to the panorama.
    const bool view3D = window && window->renderer3D() && window->currentTabMode() == 1;
    if (isZoomable(window) || view3D) window->zoomToFit();
}

void zoomOriginalCommand(MDIChildWin* window)
{
    // In a window with a 3D renderer the command works on the 2D tab only.
    if (!window || (window->renderer3D() && window->DisplayModeTab->currentWidget() != window->View2DTab)) return;
    window->setZoom(0);
}

void setWorkingAreaColor(int profile, const QList<MDIChildWin*>& windows)
{
    norv::setViewColorScheme(profile);
    // Profiles other than 1 and 2 are stored as 0 and get the white completion color.
    norv::programSettings.form.workSpaceProfile = profile == 1 || profile == 2 ? profile : 0;
    norv::appSettings.completionColor = profile == 1 ? 0x444444 : profile == 2 ? 0x000000 : 0xFFFFFF;
    // The color scheme belongs to the whole program, so every open window renews its pens and
    // redraws, not just the active one.
    for (MDIChildWin* window : windows) {
        if (!window || !window->renderer) continue;
        window->renderer->updatePens();
        if (norv::Renderer3D* r3 = window->renderer3D()) r3->invalidate();
        window->invalidateView(3);
    }
    sendToMainWindow(OverviewEvents::redraw);
}

namespace {

void refreshEveryView(const QList<MDIChildWin*>& windows)
{
    // The renderer is invalidated before the window, so the repaint does not show what was drawn
    // under the old setting.
    for (MDIChildWin* window : windows) {
        if (!hasPanorama(window)) continue;
        if (window->renderer) window->renderer->invalidate();
        window->invalidateView(6);
    }
}

} // namespace

void showImageNumbersCommand(bool on, const QList<MDIChildWin*>& windows)
{
    // The setting is kept for the program, but the 3D renderer, flat view and layout overview hold
    // their own copies, which have to be set as well before the refresh.
    norv::programSettings.form.showImgNumber = on;
    for (MDIChildWin* window : windows) {
        if (!window) continue;
        if (norv::Renderer3D* r3 = window->renderer3D()) r3->showImageNumbers = on;
        if (window->flatView) window->flatView->showImageNumbers = on;
        if (window->layoutOverview) window->layoutOverview->showImageNumbers = on;
    }
    refreshEveryView(windows);
}

void showHotspotsCommand(bool on, const QList<MDIChildWin*>& windows)
{
    norv::programSettings.form.showHotspotsPermanently = on;
    refreshEveryView(windows);
}

void showGridCommand(MDIChildWin* window, bool on)
{
    // Without a window even the program setting stays unchanged. With one, the grid is switched in
    // this window alone.
    if (!window) return;
    norv::programSettings.form.editorGrid = on;
    if (window->viewState) window->viewState->showGrid = on;
    window->invalidateView(6);
}

void toggleImageManager(MDIChildWin* window)
{
    // An imported panorama offers no image manager, and while a tool is shown the manager is
    // neither opened nor closed.
    if (!hasPanorama(window) || window->document->panorama->isImportedPanorama()) return;
    if (documentToolWindow && documentToolWindow->isShown()) return;
    if (window->imageManager)
        window->closeImageManager();
    else
        window->openImageManager();
}

bool hdrModeOf(const MDIChildWin* window)
{
    if (!hasPanorama(window)) return false;
    norv::PanoramaBase& pano = *window->document->panorama;
    // For other project kinds the answer is false, even if their settings carry an HDR mode.
    const bool counts = pano.projectKind == 2 || pano.isImportedPanorama();
    return counts && pano.settings && pano.settings->hdrMode != 0;
}

void viewBoxIndexChanged(MDIChildWin* window, int index)
{
    if (!window) return;
    // The first three entries are fixed choices, the later ones zoom levels in falling order:
    // index 3 asks for level 15, index 18 for level 0 and index 20 for level -2. viewBoxIndexOf
    // uses the same 18, so the two must change together.
    if (index == 0)
        window->setZoom(0);
    else if (index == 1)
        window->zoomToFitHeight();
    else if (index == 2)
        window->zoomToFit();
    else
        window->setZoom(18 - index);
    sendToMainWindow(OverviewEvents::update);
}

void viewSliderValueChanged(int value, const QList<MDIChildWin*>& windows)
{
    norv::programSettings.form.thumbnailSize = value;
    for (MDIChildWin* window : windows) {
        if (!hasPanorama(window)) continue;
        if (window->layoutOverview) window->layoutOverview->thumbnailSize = value;
        window->updateScrollRanges();
        window->canvas->viewport()->update();
        // update() only queues a paint for the event loop, while repaint() draws at once, so the
        // view keeps up with a slider that is being moved.
        window->canvas->viewport()->repaint();
        window->invalidateView(6);
    }
    sendToMainWindow(OverviewEvents::update);
}

int viewBoxIndexOf(const MDIChildWin* window)
{
    // Reverses the level entries of viewBoxIndexChanged: level 0 gives 18 and level 15 gives 3.
    // The fixed entries are not reported as such, and -1 means that there is no view state.
    return window && window->viewState ? 18 - window->viewState->zoomLevel : -1;
}

void applyPreferencesToDocuments(const QList<MDIChildWin*>& windows)
{
    for (MDIChildWin* window : windows) {
        if (!hasPanorama(window)) continue;
        norv::PanoDocument& document = *window->document;
        // From stage 2 on a document keeps the blending and alignment settings it was computed
        // with; a later change of the preferences does not reach it.
        if (document.projectState.stage < 2) {
            document.settings.adaptiveBlending = norv::appSettings.adaptiveBlending != 0;
            if (auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(document.panorama.get()))
                multi->setAlignmentQuality(document.settings.quality);
        }
        window->invalidateView(6);
        // The camera starts from its defaults and then reads the first image, so nothing of the
        // former camera remains. A project without images keeps the defaults.
        document.camera = norv::ProjectCamera();
        if (!document.panorama->images.empty())
            document.camera.readFromImage(document.panorama->images.front());
    }
    sendToMainWindow(OverviewEvents::redraw);
}

// ---- Images ----

void selectAllCommand(MDIChildWin* window)
{
    if (!window) return;
    if (hasPanorama(window)) {
        if (window->imageManager) window->imageManager->selectAll();
        for (norv::ImageEntry* entry : window->document->panorama->images) entry->selected = true;
    }
    window->invalidateView(6);
    updateActions();
}

void deselectAllCommand(MDIChildWin* window)
{
    if (!window) return;
    window->clearImageSelection();
    window->invalidateView(6);
    updateActions();
}

void reverseOrderCommand(MDIChildWin* window)
{
    if (!window || !window->editState()) return;
    const int selected = window->editState()->selectedImageCount();
    // A single selected image has nothing to swap with. With no selection the whole list is
    // reversed, with two or more the call is limited to the selection.
    if (selected == 1) return;
    if (hasPanorama(window)) {
        window->editState()->reverseOrder(selected != 0);
        if (managerVisible(window)) window->imageManager->syncGroups();
    }
    recordStep(window, QCoreApplication::translate("QuillmereQT", "Reihenfolge umkehren"));
    afterListChange(window, 6, false);
    sendToMainWindow(OverviewEvents::redraw);
}

void rotateCommand(MDIChildWin* window, int angle)
{
    if (!hasPanorama(window)) return;
    norv::PanoramaBase& pano = *window->document->panorama;
    // A quarter turn of a project of kind 2 changes the roll of the grid and leaves the pixels
    // alone. An angle of 270 counts as -90. The result is kept within -180 to 180: a roll of 135
    // turned by 90 gives 225 and is stored as -135.
    if (angle != 180 && pano.projectKind == 2) {
        double roll = pano.gridAlign.roll + (angle == 90 ? 90.0 : -90.0);
        while (roll < -180.0) roll += 360.0;
        while (roll > 180.0) roll -= 360.0;
        pano.gridAlign.roll = roll;
        recordStep(window, QCoreApplication::translate("QuillmereQT", "Bilder drehen"));
        window->invalidateView(6);
        return;
    }
    // The turn is made on the loaded images only, before the alignment.
    if (stageOf(window) >= 2) return;
    WaitCursor cursor;
    // Changes still unrecorded become a step of their own first, so that undoing the turn does not
    // take them back too.
    if (window->history) window->history->record(pendingStepName(window));
    const bool selectedOnly = window->editState()->selectedImageCount() > 0;
    auto turn = std::make_shared<ImageTurn>();
    turn->degrees = angle;
    // The masks have to be captured before rotateImages runs, because the turn drops them. Entry
    // and delta are added as a pair, which keeps both lists of ImageTurn in step, and images
    // without a working image are left out.
    for (norv::ImageEntry* entry : pano.images)
        if ((!selectedOnly || entry->selected) && entry->workingImage) {
            turn->entries.push_back(entry);
            turn->masks.push_back(norv::MaskDelta::between(entry->mask.bitMask(), nullptr));
        }
    {
        Progress progress;
        window->rotateImages(angle, selectedOnly);
    }
    // The closure shares the turn's data but holds the window as a bare pointer, so the step may
    // be used only while the window exists.
    if (window->history)
        window->history->recordPixelEdit(QCoreApplication::translate("QuillmereQT", "Bilder drehen"),
                                         [window, turn](bool forward) { turn->apply(window->panorama(), forward); });
    afterListChange(window, 6, false);
    sendToMainWindow(OverviewEvents::redraw);
}

void removeSelectedImagesCommand(MDIChildWin* window)
{
    if (!hasPanorama(window)) return;
    window->editState()->removeSelectedImages();
    if (managerVisible(window)) {
        window->imageManager->syncGroups();
        window->syncImageManagerSelection();
    }
    // Below stage 5 the remaining images are laid out in the grid anew. This comes before
    // recordStep, so the step includes the new layout.
    if (stageOf(window) < 5) window->document->panorama->placeImagesInGrid();
    recordStep(window, QCoreApplication::translate("QuillmereQT", "Bilder entfernen"));
    updateActions();
    afterListChange(window, 0, false);
    sendToMainWindow(OverviewEvents::redraw);
}

void moveRightCommand(MDIChildWin* window)
{
    if (!hasPanorama(window)) return;
    const auto& images = window->document->panorama->images;
    // The search runs from the end to find the last selected image, whose place sets the target
    // for the whole selection. With five images and the last selected one at index 1 the target is
    // 3; at index 4 it would be 6 and is limited to 5.
    for (int i = int(images.size()) - 1; i >= 0; --i)
        if (images[std::size_t(i)]->selected) {
            window->editState()->moveSelected(std::min(int(images.size()), i + 2));
            break;
        }
    recordStep(window, QCoreApplication::translate("QuillmereQT", "Bilder verschieben"));
    afterListChange(window, 2, true);
    updateActions();
    sendToMainWindow(OverviewEvents::redraw);
}

void moveLeftCommand(MDIChildWin* window)
{
    if (!hasPanorama(window)) return;
    window->editState()->moveSelectedLeft();
    recordStep(window, QCoreApplication::translate("QuillmereQT", "Bilder verschieben"));
    afterListChange(window, 2, true);
    updateActions();
    sendToMainWindow(OverviewEvents::redraw);
}

// ---- Modes ----

void enterModeCommand(MDIChildWin* window, int mode, int item)
{
    if (!window || !window->editState()) return;
    {
        Progress progress;
        // The edit state enters the mode before the window follows. The tool window is activated
        // last, once mode, scroll ranges and title are up to date.
        window->editState()->enterMode(mode, item);
        window->setEditMode(mode);
    }
    // A result the tool dropped goes with the tool's Ok into one step.
    recordOpeningStep(window, mode);
    window->updateScrollRanges();
    window->updateWindowTitle();
    window->invalidateView(6);
    updateActions();
    if (documentToolWindow) documentToolWindow->activate();
}

void imageCropCommand(MDIChildWin* window)
{
    if (!hasPanorama(window) || stageOf(window) >= 2) return;
    norv::EditState& edit = *window->editState();
    const int current = edit.currentItem;
    auto& images = window->document->panorama->images;
    // An index outside the list skips the mask part; the crop mode is still entered with that
    // index.
    if (current >= 0 && current < int(images.size())) {
        norv::ImageEntry& entry = *images[std::size_t(current)];
        if (entry.mask.bitMask()) {
            // The delta is taken while the mask is still there; after setBitMask(nullptr) there
            // would be nothing left for undo to restore. All this precedes enterMode, which swaps
            // the image list.
            norv::MaskDelta dropped = norv::MaskDelta::between(entry.mask.bitMask(), nullptr);
            if (entry.loadedImage) entry.loadedImage->makeOpaque();
            if (entry.workingImage) entry.workingImage->makeOpaque();
            entry.mask.setBitMask(nullptr);
            if (window->history)
                window->history->push(new DroppedMaskStep(QCoreApplication::translate("QuillmereQT", "Bild beschneiden"),
                                                          &entry, std::move(dropped)),
                                      pendingStepName(window));
        }
    }
    edit.enterMode(norv::EditModeImageCrop, current);
    window->setEditMode(norv::EditModeImageCrop);
    afterListChange(window, 6, false);
    sendToMainWindow(OverviewEvents::redraw);
    updateActions();
    if (documentToolWindow) documentToolWindow->activate();
}

void editFocalCommand(MDIChildWin* window)
{
    if (!hasPanorama(window) || imageCount(window) < 2) return;
    const int kind = window->document->panorama->projectKind;
    if (kind != 0 && kind != 2) return;
    // An open tool is cancelled before the result is asked about, so the question goes by the
    // state the cancel leaves behind.
    if (documentToolWindow && documentToolWindow->isShown()) documentToolWindow->cancel();
    beginToolSession(window, norv::EditModeFocal);
    if (discardDeclined(window)) return;
    enterModeCommand(window, norv::EditModeFocal, 0);
}

void insertGraphicsCommand(MDIChildWin* window, bool progressVisible)
{
    if (!window) return;
    // Finishing the open tool can change the project, so the stage and image count are tested
    // afterwards. The tool is therefore finished even when the command then goes no further.
    finishOpenTool();
    if (!hasPanorama(window) || stageOf(window) < 9 || imageCount(window) < 1 || window->busy || progressVisible) return;
    if (documentToolWindow && documentToolWindow->isShown()) documentToolWindow->cancel();
    beginToolSession(window, norv::EditModeGraphics);
    if (discardDeclined(window)) return;
    // Read before the mode is entered, because entering it can drop the result and lower the
    // stage.
    const bool resultDropped = stageOf(window) >= 12;
    enterModeCommand(window, norv::EditModeGraphics, -1);
    // The result's view stood somewhere on the result; the graphics are placed on the whole
    // panorama.
    if (resultDropped && window->editMode == norv::EditModeGraphics) overviewCommand(window);
}

void hotspotsCommand(MDIChildWin* window)
{
    if (QApplication::activeModalWidget() || !window) return;
    beginToolSession(window, norv::EditModeHotspots);
    enterModeCommand(window, norv::EditModeHotspots, 0);
}

void resetPanoramaCommand(MDIChildWin* window)
{
    if (!hasPanorama(window) || stageOf(window) < 2) return;
    QWidget* parent = documentWindowHost.dialogParent ? documentWindowHost.dialogParent : window;
    const int answer = askQuestion(
        parent, QMessageBox::Warning, QCoreApplication::translate("QuillmereQT", "Achtung"),
        QCoreApplication::translate("QuillmereQT", "Beim Zurücksetzen auf Einzelbilder gehen alle Berechnungen am "
                                                   "Panorama verloren! Fortfahren ?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;
    WaitCursor cursor;
    window->document->panorama->reset();
    norv::EditState& edit = *window->editState();
    // The mode is cleared by hand, so enterMode starts from no mode instead of leaving a tool
    // whose panorama has just been reset.
    edit.mode = norv::EditModeNone;
    edit.enterMode(norv::EditModeImgSelect, -1);
    // A project of kind 2 returns to its input images tab with no window mode, while the edit
    // state stays in image selection. For the other kinds both use image selection.
    if (window->document->panorama->projectKind == 2) {
        window->DisplayModeTab->setCurrentWidget(window->InputImagesTab);
        window->setEditMode(norv::EditModeNone);
    } else {
        window->setEditMode(norv::EditModeImgSelect);
    }
    afterListChange(window, 0, false);
    updateActions();
}

void previewModeCommand(MDIChildWin* window, int mode)
{
    if (!hasPanorama(window) || window->document->panorama->projectKind != 2) return;
    // Compared before the assignment below. The new mode is kept even without a renderer; just the
    // redraw is skipped.
    const bool changed = window->previewMode != mode;
    window->previewMode = mode;
    if (!changed || !window->renderer) return;
    // The background job still works for the former mode, so it is stopped before the renderer is
    // told to start afresh.
    norv::stopPreviewJob(window->document->panorama.get());
    window->renderer->invalidate();
    window->invalidateView(0);
}

void postProcessingCommand(MDIChildWin* window, int section)
{
    if (QApplication::activeModalWidget() || !window || !window->editState()) return;
    // Another section of the open panel is the same tool still.
    if (window->editState()->mode != norv::EditModePostProcessing || !documentToolWindow || !documentToolWindow->isShown())
        beginToolSession(window, norv::EditModePostProcessing);
    // The section is chosen before the mode is entered and the tool window activated, so the panel
    // comes up with the right part open.
    if (documentToolWindow) documentToolWindow->openPostProcessingSection(section);
    window->editState()->enterMode(norv::EditModePostProcessing, 0);
    window->setEditMode(norv::EditModePostProcessing);
    window->updateScrollRanges();
    window->updateWindowTitle();
    window->invalidateView(5);
    updateActions();
    if (documentToolWindow) documentToolWindow->activate();
}

// ---- History ----

MDIChildWin* windowOfDocument(const norv::PanoDocument* document)
{
    // A null document has to be refused here, since it would otherwise match a window that holds
    // no document.
    if (!document) return nullptr;
    for (MDIChildWin* window : documentWindows())
        if (window->document.get() == document) return window;
    return nullptr;
}

// The image crop parks the image list and shows one image in its place; a step puts back the
// project's list, so the crop ends before it.
void leaveImageCropForHistory(MDIChildWin* window)
{
    norv::EditState* edit = window->editState();
    if (!edit || edit->mode != norv::EditModeImageCrop) return;
    if (documentToolWindow && documentToolWindow->isShown()) documentToolWindow->cancel();
    // The mode is read again because the cancel may already have left the crop. If it has not, or
    // no tool was shown, the crop is ended here.
    if (edit->mode == norv::EditModeImageCrop) {
        edit->enterMode(norv::EditModeNone, 0);
        window->setEditMode(norv::EditModeNone);
    }
}

void undoCommand(MDIChildWin* window)
{
    // History steps are refused while a modal dialog is open or the window is busy, as they would
    // change the project under a running operation.
    if (QApplication::activeModalWidget() || !hasPanorama(window) || !window->history || window->busy) return;
    WaitCursor cursor;
    leaveImageCropForHistory(window);
    window->history->undo(pendingStepName(window));
    // The step's own refresh ran before the stack counted it as undone, when there was nothing
    // to redo yet: the keys follow the stack now.
    updateActions();
}

void redoCommand(MDIChildWin* window)
{
    if (QApplication::activeModalWidget() || !hasPanorama(window) || !window->history || window->busy) return;
    WaitCursor cursor;
    leaveImageCropForHistory(window);
    // Redo takes no name for pending changes, unlike undo, which passes one for work not yet
    // recorded.
    window->history->redo();
    updateActions();
}
