#include "ui/mainwindow/EditCommands.h"

#include "engine/host/HostCallbacks.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "ui/QuillmereQT.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/AlignCommands.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/ProjectCommands.h"
#include "ui/mainwindow/TaskChecks.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/toolwindows/PanelSupport.h"

#include <QApplication>
#include <QDockWidget>

#include <algorithm>
#include <numbers>

namespace {

void refreshDocumentWindow(QuillmereQT& main)
{
    main.updateActions(0);
    if (norv::hostCallbacks->updateDocumentTitle) norv::hostCallbacks->updateDocumentTitle();
    if (norv::hostCallbacks->refreshView) norv::hostCallbacks->refreshView();
    if (norv::hostCallbacks->refreshOverview) norv::hostCallbacks->refreshOverview();
}

int currentImage(const norv::PanoDocument& document)
{
    const int item = document.editState ? document.editState->currentItem : -1;
    return item >= 0 && item < int(document.panorama->images.size()) ? item : -1;
}

} // namespace

bool rotateImageByAngleCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama || currentImage(*document) < 0) return false;
    const RotateChoice choice = askRotation(&main);
    const int item = currentImage(*document);
    if (!choice.accepted || item < 0) return false;
    norv::ImageEntry& entry = *document->panorama->images[std::size_t(item)];
    norv::PanoImage* image = entry.loadedImage ? entry.loadedImage.get() : entry.workingImage.get();
    if (!image) return false;
    bool turned = false;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        progressBegin(0);
        if (entry.mask.bitMask()) {
            // A mask drawn on the unturned picture would no longer fit it.
            image->makeOpaque();
            entry.mask.setBitMask(nullptr);
        }
        const double angle = choice.degrees * 0.017453292519943295;
        norv::ProgressFn progress;
        if (norv::hostCallbacks->progressFraction) progress = norv::hostCallbacks->progressFraction;
        turned = image->rotateByAngle(choice.crop, angle, progress);
        if (turned) {
            if (entry.workingImage && entry.workingImage.get() != image)
                entry.workingImage->rotateByAngle(choice.crop, angle, nullptr);
            norv::ImageOperation record;
            record.kind = norv::ImageOperationKind::RotateFree;
            record.angle = angle;
            record.crop = choice.crop ? 1 : 0;
            entry.edits.append(record);
        }
        progressEnd();
        QApplication::restoreOverrideCursor();
    }
    document->projectState.modified = true;
    refreshDocumentWindow(main);
    return turned;
}

namespace {

MDIChildWin* windowOf(const norv::PanoDocument* document)
{
    for (MDIChildWin* window : documentWindows())
        if (window->document.get() == document) return window;
    return nullptr;
}

void setMode(norv::PanoDocument& document, int mode, int item)
{
    if (document.editState) document.editState->enterMode(mode, item);
    if (MDIChildWin* window = windowOf(&document)) window->setEditMode(mode);
}

void cancelToolWindow()
{
    if (norv::hostCallbacks->isToolWindowVisible && norv::hostCallbacks->isToolWindowVisible() &&
        documentToolWindow)
        documentToolWindow->cancel();
}

bool documentBusy(const norv::PanoDocument& document)
{
    const MDIChildWin* window = windowOf(&document);
    // A hidden progress window is a task that ended without closing it, not one still running.
    return (progressWindow && progressWindow->isVisible()) || (window && window->busy);
}

// The image a tool opens on: the image manager's current image, else the one in view, else the
// current item.
int toolImage(const norv::PanoDocument& document)
{
    if (MDIChildWin* window = windowOf(&document)) {
        if (window->imageManager && window->imageManager->dock() && window->imageManager->dock()->isVisible() &&
            window->imageManager->currentImage() >= 0)
            return window->imageManager->currentImage();
        if (const int inView = window->imageAtScrollPosition(); inView >= 0) return inView;
    }
    return currentImage(document);
}

// Where the tool window's list stands for image i: the image itself when it is placed in a
// multi-row panorama (-1 when not: no panel edits an image outside the panorama), the overlap
// before it for a single-row one.
int toolWindowPosition(const norv::PanoDocument& document, int i)
{
    norv::PanoramaBase& pano = *document.panorama;
    if (dynamic_cast<const norv::PanoramaMultiRow*>(&pano)) {
        if (i < 0 || i >= int(pano.images.size())) return i;
        return placedImageAt(pano, i) ? i : -1;
    }
    if (const auto* single = dynamic_cast<const norv::singlerow::PanoramaSingleRow*>(&pano)) {
        if (i >= int(single->overlaps.size())) i -= 1;
    }
    return std::max(i, 0);
}

} // namespace

namespace {

// Opens the editor of one image: the mode is entered on the image in the document and in its
// window, the tool window comes up with the mode's panel and shows the image (`fieldCode`: the
// panel field to select).
bool enterImageEditor(QuillmereQT& main, norv::PanoDocument& document, int mode, int index, int fieldCode)
{
    norv::PanoramaBase& pano = *document.panorama;
    cancelToolWindow();
    if (document.projectState.stage >= 12 && confirmDiscardResult(&main, &pano)) return false;
    const auto* multi = dynamic_cast<const norv::PanoramaMultiRow*>(&pano);
    if (pano.images.size() < (multi ? 1u : 2u)) return false;
    MDIChildWin* window = windowOf(&document);
    progressBegin(0);
    if (document.editState) document.editState->enterMode(mode, index);
    if (window) window->setEditMode(mode);
    if (document.editState) {
        document.editState->setCurrentItem(index);
        document.editState->selectOnlyImage(index);
    }
    progressEnd();
    if (window) {
        window->updateScrollRanges();
        window->updateWindowTitle();
        window->invalidateView(6);
    }
    main.updateActions(0);
    if (documentToolWindow) documentToolWindow->activate();
    // The panel's position: the image given, else the one in view; for a single-row panorama the
    // overlap it starts.
    int position = index;
    if (position < 0 && window) position = window->imageAtScrollPosition();
    if (multi && index >= 0)
        position = toolWindowPosition(document, index);
    else if (!multi)
        position = toolWindowPosition(document, position);
    if (norv::hostCallbacks->selectImage) norv::hostCallbacks->selectImage(position, 1, fieldCode);
    return true;
}

} // namespace

bool editImageAlignmentCommand(QuillmereQT& main, norv::PanoDocument* document, int index, int fieldCode)
{
    // An open render panel is cancelled, any other tool confirmed.
    if (documentToolWindow && documentToolWindow->isShown()) documentToolWindow->finish();
    if (!document || !document->panorama || documentBusy(*document)) return false;
    norv::PanoramaBase& pano = *document->panorama;
    const auto* multi = dynamic_cast<const norv::PanoramaMultiRow*>(&pano);
    const bool enough = multi ? !multi->placedImages.empty() : pano.images.size() >= 2;
    if (document->projectState.stage < 9 || !enough) return false;
    return enterImageEditor(main, *document, norv::EditModeAlign, index, fieldCode);
}

bool editImageExposureCommand(QuillmereQT& main, norv::PanoDocument* document, int index, int fieldCode)
{
    cancelToolWindow();
    if (!document || !document->panorama) return false;
    if (!dynamic_cast<const norv::PanoramaMultiRow*>(document->panorama.get()) ||
        document->panorama->images.empty())
        return false;
    return enterImageEditor(main, *document, norv::EditModeExposure, index, fieldCode);
}

bool editToolModeCommand(QuillmereQT& main, norv::PanoDocument* document, int mode)
{
    if (!document || !document->panorama) return false;
    norv::PanoramaBase& pano = *document->panorama;
    if (mode == norv::EditModeExposure) {
        main.finishToolWindow(true);
        if (document->projectState.stage < 9 || pano.images.empty() || documentBusy(*document)) return false;
    }
    const int item = mode == norv::EditModeExposure && windowOf(document) && windowOf(document)->imageManager &&
                             windowOf(document)->imageManager->currentImage() >= 0
                         ? windowOf(document)->imageManager->currentImage()
                         : toolImage(*document);
    cancelToolWindow();
    if (document->projectState.stage >= 12 && confirmDiscardResult(&main, &pano)) return false;
    // A flat document has no details to edit.
    if (mode == norv::EditModeDetails && pano.projectKind == 1) return false;
    progressBegin(0);
    if (document->editState) {
        document->editState->enterMode(mode, item);
        document->editState->setCurrentItem(item);
        document->editState->selectOnlyImage(item);
    }
    if (MDIChildWin* window = windowOf(document)) window->setEditMode(mode);
    progressEnd();
    refreshDocumentWindow(main);
    if (documentToolWindow) documentToolWindow->activate();
    if (norv::hostCallbacks->selectImage) norv::hostCallbacks->selectImage(toolWindowPosition(*document, item), 1, 0);
    return true;
}

bool editHorizonCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama) return false;
    norv::PanoramaBase& pano = *document->panorama;
    const bool imported = pano.projectKind != 1 && pano.isImportedPanorama();
    const bool allowed = pano.projectKind == 2 || imported;
    main.finishToolWindow(true);
    if (document->projectState.stage < 9 || pano.images.empty() || documentBusy(*document) || !allowed) return false;
    cancelToolWindow();
    if (document->projectState.stage >= 12 && confirmDiscardResult(&main, &pano)) return false;
    if (imported) {
        norv::ImageEntry& first = *pano.images.front();
        const double span = pano.extent.panMax - pano.extent.panMin;
        first.params.yaw = (span > 0 ? span : document->settings.panRange) * 0.5;
        first.params.pitch = 0;
        first.params.roll = 0;
    }
    progressBegin(0);
    setMode(*document, norv::EditModeHorizon, 0);
    progressEnd();
    if (MDIChildWin* window = windowOf(document)) {
        window->updateScrollRanges();
        window->invalidateView(1);
    }
    refreshDocumentWindow(main);
    if (documentToolWindow) documentToolWindow->activate();
    return true;
}

bool editKeyPointsCommand(QuillmereQT& main, norv::PanoDocument* document, int first, int second)
{
    main.finishToolWindow(true);
    if (!document || !document->panorama || !dynamic_cast<norv::PanoramaMultiRow*>(document->panorama.get()))
        return false;
    norv::PanoramaBase& pano = *document->panorama;
    if (document->projectState.stage < 9 || pano.images.size() < 2 || documentBusy(*document)) return false;
    cancelToolWindow();
    if (document->projectState.stage >= 12 && confirmDiscardResult(&main, &pano)) return false;
    // The editor's changes and the alignment after them are one step.
    MDIChildWin* const historyWindow = windowOf(document);
    const DocumentHistory::Batch step(historyWindow ? historyWindow->history.get() : nullptr,
                                      pendingStepName(historyWindow),
                                      QCoreApplication::translate("QuillmereQT", "Kontrollpunkte bearbeiten"));
    // What a cancelled alignment goes back to: the aligned panorama (a result was dropped above).
    const int entryStage = std::min(document->projectState.stage, 11);
    const bool entryModified = document->projectState.modified;
    // Through the alignment mode and back: the view leaves any tool and shows the aligned images.
    setMode(*document, norv::EditModeAlign, -1);
    setMode(*document, norv::EditModeNone, 0);
    if (MDIChildWin* window = windowOf(document)) window->invalidateView(6);
    KeypointEditorRound round;
    do {
        round = runKeypointEditor(&main, document, first, second);
        first = round.first;
        second = round.second;
        // Changed control points align again from the matches; otherwise the placement stands
        // and only the last steps run.
        document->projectState.stage = round.accepted && round.changed ? 3 : 10;
        AlignCall call;
        call.suppressWarnings = true;
        call.restoreTab = true;
        call.optimizeFlag = false;
        if (!alignMultiRowCommand(main, document, call)) {
            // A cancelled or failed alignment put the placement back; the stage goes with it.
            document->projectState.stage = entryStage;
            document->projectState.modified = entryModified;
            round.reopen = false;
        }
        if (MDIChildWin* window = windowOf(document)) {
            window->updateScrollRanges();
            window->invalidateView(6);
        }
    } while (round.reopen);
    return true;
}

void connectDocumentCommands(QuillmereQT& main)
{
    DocumentWindowHost& host = documentWindowHost;
    host.saveProject = [&main](MDIChildWin* window) {
        return window && saveProjectCommand(main, window->document.get());
    };
    host.realignMultiRowPanorama = [&main](int mode) {
        MDIChildWin* window = currentDocumentWindow();
        if (window) realignMultiRowCommand(main, window->document.get(), mode);
    };
    host.editImageAlignment = [&main](MDIChildWin* window, int image, int field) {
        if (window) editImageAlignmentCommand(main, window->document.get(), image, field);
    };
    host.editImageExposure = [&main](MDIChildWin* window, int image, int field) {
        if (window) editImageExposureCommand(main, window->document.get(), image, field);
    };
    // The view asks for the editor on a pair of images (a link between them was picked).
    host.openKeypointEditor = [&main](MDIChildWin* window, int first, int second) {
        if (window) editKeyPointsCommand(main, window->document.get(), first, second);
    };
}
