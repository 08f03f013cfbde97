#include "ui/document/DocumentWindowCommands.h"

#include "engine/matching/Keypoint.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/ViewState.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/shell/ProgressDialog.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QEvent>

namespace {

void updateActions()
{
    if (documentWindowHost.updateActions) documentWindowHost.updateActions();
}

bool hasPanorama(const MDIChildWin* window) { return window && window->document && window->document->panorama; }

int stageOf(const MDIChildWin* window) { return window && window->document ? window->document->projectState.stage : 0; }

bool managerVisible(const MDIChildWin* window)
{
    return window->imageManager && window->imageManager->dock() && window->imageManager->dock()->isVisible();
}

// The open tool of the tool window is finished: accepted, or cancelled for the render panel
// (the tool window knows which).
void finishOpenTool()
{
    if (documentToolWindow && documentToolWindow->isShown()) documentToolWindow->finish();
}

} // namespace

void sendToMainWindow(int type)
{
    QObject* target = documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow();
    if (!target) return;
    QEvent event{QEvent::Type(type)};
    QCoreApplication::sendEvent(target, &event);
}

void afterListChange(MDIChildWin* window, int level, bool syncManager)
{
    if (syncManager && managerVisible(window)) {
        window->imageManager->syncGroups();
        window->syncImageManagerSelection();
    }
    window->updateScrollRanges();
    window->updateWindowTitle();
    window->invalidateView(level);
}

// ---- View ----

bool isZoomable(const MDIChildWin* window)
{
    if (!window || !window->viewState) return false;
    return !window->renderer3D() || window->DisplayModeTab->currentWidget() == window->View2DTab;
}

namespace {

void zoomStep(MDIChildWin* window, bool in)
{
    if (!isZoomable(window)) return;
    norv::ViewState& view = *window->viewState;
    if (!(in ? view.zoomIn() : view.zoomOut())) return;
    if (documentWindowHost.setViewBoxIndex) documentWindowHost.setViewBoxIndex(18 - view.zoomLevel);
    sendToMainWindow(OverviewEvents::update);
    window->updateWindowTitle();
    window->invalidateView(2);
}

} // namespace

void zoomInCommand(MDIChildWin* window) { zoomStep(window, true); }

void zoomOutCommand(MDIChildWin* window) { zoomStep(window, false); }

// ---- History ----

QString pendingStepName(const MDIChildWin* window)
{
    const auto name = [](const char* text) { return QCoreApplication::translate("QuillmereQT", text); };
    const int mode = window && window->editState() ? window->editState()->mode : 0;
    switch (mode) {
    case norv::EditModeFocal: return name("Brennweite");
    case norv::EditModeAlign: return name("Bildausrichtung");
    case norv::EditModeExposure: return name("Belichtung");
    case norv::EditModeRender: return name("Zuschnitt und Projektion");
    case norv::EditModeHotspots: return name("Hotspots");
    case norv::EditModeHorizon: return name("Horizont");
    case norv::EditModeGraphics: return name("Grafiken");
    case norv::EditModeImageCrop: return name("Bildzuschnitt");
    case norv::EditModeDetails: return name("Details");
    case norv::EditModeBlend: return name("Überblendung");
    case norv::EditModeHdr: return name("HDR-Einstellungen");
    case norv::EditModePostProcessing: return name("Nachbearbeitung");
    default: return name("Bearbeitung");
    }
}

void recordStep(MDIChildWin* window, const QString& name)
{
    if (!hasPanorama(window) || !window->history) return;
    if (window->busy || (progressWindow && progressWindow->isVisible())) return;
    window->history->record(name);
}

void recordOpeningStep(MDIChildWin* window, int mode)
{
    if (!hasPanorama(window) || !window->history) return;
    if (window->busy || (progressWindow && progressWindow->isVisible())) return;
    window->history->recordOpening(pendingStepName(window), mode);
}

void beginToolSession(MDIChildWin* window, int mode)
{
    if (!hasPanorama(window) || !window->history) return;
    if (window->busy || (progressWindow && progressWindow->isVisible())) return;
    window->history->beginSession(pendingStepName(window), mode);
}

void refreshAfterHistoryStep(MDIChildWin* window)
{
    if (!hasPanorama(window) || !window->editState()) return;
    norv::EditState& edit = *window->editState();
    const int stage = stageOf(window);
    // The tools of an aligned panorama need its alignment (they lower the stage themselves, down to
    // the warped or aligned one, never below the matching), the result's tools its result.
    // Graphics are placed on the aligned panorama already (entering them drops a result).
    const bool resultMode = edit.mode == norv::EditModeHotspots || edit.mode == norv::EditModePostProcessing;
    // A multi-row project taken back before its alignment shows its images to choose from, as
    // before the alignment, whichever view the alignment had left.
    const bool unaligned = window->document->panorama->projectKind == 2 && stage < 3 &&
                           (edit.mode != norv::EditModeImgSelect || window->currentTab() != window->InputImagesTab);
    const bool lost = (stage < 3 && edit.mode > norv::EditModeImgSelect) || (stage < 12 && resultMode) ||
                      (stage < 10 && edit.mode == norv::EditModeGraphics) || unaligned;
    // The 3D view before a multi-row result, the 2D view of the result after it.
    window->recreateView();
    if (lost) {
        // The views of an alignment made again fit the panorama again, as after the first one.
        for (bool& fitted : window->viewFitted) fitted = false;
        finishOpenTool();
        edit.mode = norv::EditModeNone;
        edit.enterMode(norv::EditModeImgSelect, -1);
        if (window->document->panorama->projectKind == 2 && stage < 3) {
            window->DisplayModeTab->setCurrentWidget(window->InputImagesTab);
            window->setEditMode(norv::EditModeNone);
        } else {
            window->setEditMode(norv::EditModeImgSelect);
        }
    } else if (documentToolWindow && documentToolWindow->isShown()) {
        // The open panel shows the values the step put back.
        documentToolWindow->reloadPanel();
    } else if (window->document->panorama->projectKind == 2 && stage >= 9 && stage < 12 &&
               edit.mode <= norv::EditModeImgSelect) {
        // The aligned images are shown as after their alignment: the views offered, the view
        // chosen kept (the 2D view once the alignment comes back), the 2D view fitted.
        // The alignment leaves the image selection, and so does its redo.
        if (edit.mode == norv::EditModeImgSelect) edit.enterMode(norv::EditModeNone, 0);
        QWidget* tab = window->currentTab();
        window->showAlignedViews(tab == window->InputImagesTab ? nullptr : tab, false);
    }
    // A step may have put back the option that keeps control points out of masks (the mask
    // dialog's close marks the keypoints by it): the next alignment matches what the masks and
    // the option now say.
    norv::PanoramaBase& pano = *window->document->panorama;
    if (dynamic_cast<norv::PanoramaMultiRow*>(&pano) && stage >= 3 && pano.settings)
        for (norv::ImageEntry* entry : pano.images) {
            const norv::PanoImage* image = entry->loadedImage ? entry->loadedImage.get() : entry->workingImage.get();
            if (image)
                norv::QMMatching::maskKeypoints(entry->keypoints, entry->mask.bitMask(), image->width(),
                                                image->height(), !pano.settings->maskControlPoints);
        }
    if (window->renderer) window->renderer->invalidate();
    afterListChange(window, 0, true);
    updateActions();
}

