#include "ui/mainwindow/EditCommands.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/ColourContext.h"
#include "engine/image/ImageMask.h"
#include "engine/imageops/ImageOperationList.h"
#include "engine/project/MaskDelta.h"
#include "engine/project/PanoramaSettings.h"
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
#include <memory>
#include <numbers>

namespace {

// An edit of one image's pixels that cannot be taken back exactly (a turn by any angle), kept as
// the history keeps it: the image's list of edits and the shape of its loaded picture on both
// sides, and the mask the edit dropped. No pixel is kept: undo and redo load the original from
// the file the project names and replay the list of their side on it, as a reopened project
// does; the loaded picture keeps only its shape, and whoever needs its pixels makes them the
// same way.
struct FreeRotation
{
    struct Side
    {
        norv::ImageOperationList edits;
        int width = 0, height = 0, type = 0;

        void take(const norv::ImageEntry& entry)
        {
            edits.assign(entry.edits);
            if (const norv::PanoImage* loaded = entry.loadedImage.get()) {
                width = loaded->width();
                height = loaded->height();
                type = loaded->pixelType();
            }
        }
    };
    norv::ImageEntry* entry = nullptr; // held by the step's project states
    Side before, after;
    norv::MaskDelta mask;

    void apply(norv::PanoramaBase* pano, bool forward) const
    {
        norv::PanoImage* loaded = entry->loadedImage.get();
        norv::PanoImage* working = entry->workingImage.get();
        if (!pano || !loaded || !working) return;
        const Side& side = forward ? after : before;
        // The original, read again from the record the loaded picture was made from; the copy
        // owns no cache file, so that it never deletes the document's.
        loaded->release();
        norv::PanoImage original(*loaded);
        norv::CachedImageFile cache = loaded->files.sourceCache;
        original.files.sourceCache = norv::CachedImageFile();
        original.files.warpedCache = norv::CachedImageFile();
        const norv::PixelConverter* converter = pano->colourContext ? &pano->colourContext->converter : nullptr;
        std::unique_ptr<norv::PanoImage> remade;
        if (original.reloadPixels(cache, pano->colourContext.get())) {
            const double scale = pano->settings ? pano->settings->singleRowWorkingScale : 1.0;
            const auto sideOf = [scale](int n) { return std::max(1, int(double(n) * scale + 0.5)); };
            remade = original.scaledCopy(sideOf(original.width()), sideOf(original.height()), {}, converter,
                                         working->pixelType());
            // Crops are kept in pixels of the full-size picture; the remade one is at working size.
            const double editScale = original.width() > 0 && remade ? double(remade->width()) / original.width() : 1.0;
            if (remade && !side.edits.applyTo(remade.get(), nullptr, editScale)) remade.reset();
        }
        if (!remade) {
            // Without its original (deleted, moved, damaged) the picture cannot be made for the
            // other side: it stays as it is with the edits that made it, and the user is told,
            // rather than the list saying what the pixels are not.
            norv::logPrintf("history: the original of an image could not be read; the image stays as it is");
            norv::hostCallbacks->showCritical(
                QCoreApplication::translate("QuillmereQT",
                                            "Das Original von %1 kann nicht gelesen werden: die Drehung des Bildes "
                                            "bleibt, wie sie ist.")
                    .arg(QString::fromStdU16String(cache.path.empty() ? original.files.source.path : cache.path))
                    .toStdU16String()
                    .c_str(),
                u"Fehler");
            return;
        }
        entry->edits.assign(side.edits);
        if (forward && entry->mask.bitMask()) mask.redo(entry->mask);
        working->swapData(*remade);
        norv::tbaseImageProperties shape(side.width, side.height, side.type, norv::tbaseImageProperties::kindMemory);
        loaded->tbaseImageProperties::swap(shape);
        if (!forward && !mask.empty()) mask.undo(entry->mask);
        // The remade pixels carry the file's own transparency; only a mask changes it.
        if (entry->mask.bitMask()) entry->mask.applyToAlpha(*working);
        entry->thumbnail = norv::makeThumbnail(working, converter);
        int size[2];
        pano->canvasSize(size);
    }
};


void refreshDocumentWindow(QuillmereQT& main)
{
    main.updateActions(0);
    if (norv::hostCallbacks->updateDocumentTitle) norv::hostCallbacks->updateDocumentTitle();
    if (norv::hostCallbacks->refreshView) norv::hostCallbacks->refreshView();
    if (norv::hostCallbacks->refreshOverview) norv::hostCallbacks->refreshOverview();
}

// A picture cut to a quadrilateral is as large as the quadrilateral's top and left sides.
void takeCroppedShape(norv::PanoImage& image, const norv::singlerow::Quad& q, double fx, double fy)
{
    const auto side = [](double dx, double dy) { return std::max(1, int(std::hypot(dx, dy) + 0.5)); };
    const auto t = [](double v) { return std::trunc(v); };
    const int width = side((t(q[1].x) - t(q[0].x)) * fx, (t(q[1].y) - t(q[0].y)) * fy);
    const int height = side((t(q[3].x) - t(q[0].x)) * fx, (t(q[3].y) - t(q[0].y)) * fy);
    norv::tbaseImageProperties shape(width, height, image.pixelType(), norv::tbaseImageProperties::kindMemory);
    image.tbaseImageProperties::swap(shape);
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
    MDIChildWin* window = windowOfDocument(document);
    DocumentHistory* history = window ? window->history.get() : nullptr;
    if (history) history->record(pendingStepName(window));
    auto redo = std::make_shared<FreeRotation>();
    redo->entry = &entry;
    redo->before.take(entry);
    redo->mask = norv::MaskDelta::between(entry.mask.bitMask(), nullptr);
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
        norv::PanoImage* working = entry.workingImage.get();
        if (image->hasMemory() || image == working) {
            turned = image->rotateByAngle(choice.crop, angle, progress);
            if (turned && working && working != image) working->rotateByAngle(choice.crop, angle, nullptr);
        } else {
            // A loaded picture whose pixels were let go keeps its original in its file, and
            // whoever needs them (the render, the crop dialog) reads it and replays the edits:
            // it only takes the turned shape. Sampling it would read pixels it does not have.
            turned = !working || working->rotateByAngle(choice.crop, angle, progress);
            if (turned) {
                const norv::RotationFrame frame = norv::rotationFrame(image->width(), image->height(), angle, choice.crop);
                norv::tbaseImageProperties shape(frame.width, frame.height, image->pixelType(),
                                                 norv::tbaseImageProperties::kindMemory);
                image->tbaseImageProperties::swap(shape);
            }
        }
        if (turned) {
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
    if (history && turned) {
        redo->after.take(entry);
        // The pixels of an image turned by any angle cannot be turned back exactly: undo and redo
        // make them again from the original file, with the list of edits of their side.
        if (entry.loadedImage && entry.workingImage)
            history->recordPixelEdit(QCoreApplication::translate("QuillmereQT", "Bild frei drehen"),
                                     [window, redo](bool forward) { redo->apply(window->panorama(), forward); });
        else
            history->forgetSteps();
    }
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
    beginToolSession(windowOf(&document), mode);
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
    beginToolSession(windowOf(document), mode);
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
    beginToolSession(windowOf(document), norv::EditModeHorizon);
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
    host.alignAsLensCalibration = [&main](MDIChildWin* window) {
        return window && alignAsLensCalibrationCommand(main, window->document.get());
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

bool finishImageCropCommand(MDIChildWin* window, bool crop)
{
    if (!window || !window->document || !window->document->panorama || !window->editState()) return false;
    norv::EditState& edit = *window->editState();
    if (edit.mode != norv::EditModeImageCrop) return false;
    auto* row = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(window->document->panorama.get());
    DocumentHistory* history = window->history.get();
    std::shared_ptr<FreeRotation> step;
    bool cropped = false;
    // While the crop runs the image list holds only the image being cut.
    norv::ImageEntry* entry = row && !row->images.empty() ? row->images.front() : nullptr;
    norv::PanoImage* working = entry ? entry->workingImage.get() : nullptr;
    if (crop && working) {
        const norv::singlerow::Quad& q = row->cropQuad;
        norv::PanoImage* loaded = entry->loadedImage.get();
        // The edit keeps the corners in 1/256 pixel of the full-size picture, as a reopened
        // project and the render read them; the quadrilateral is drawn on the working image.
        const double fx = loaded && working->width() > 0 ? double(loaded->width()) / working->width() : 1.0;
        const double fy = loaded && working->height() > 0 ? double(loaded->height()) / working->height() : 1.0;
        norv::ImageOperation record;
        record.kind = norv::ImageOperationKind::Crop;
        bool fits = true;
        for (int k = 0; k < 4; ++k) {
            const double x = std::trunc(q[std::size_t(k)].x) * fx * 256.0, y = std::trunc(q[std::size_t(k)].y) * fy * 256.0;
            // A corner that does not fit the record (NaN, or beyond 8 million pixels) is refused,
            // not wrapped round into another place.
            if (!(std::fabs(x) < 2147483647.0 && std::fabs(y) < 2147483647.0)) fits = false;
            else record.corners[2 * k] = std::int32_t(x), record.corners[2 * k + 1] = std::int32_t(y);
        }
        if (!fits) {
            if (norv::hostCallbacks->showCritical)
                norv::hostCallbacks->showCritical(u"Der Zuschnitt liegt außerhalb des Bildes.", u"Bild beschneiden");
            return false;
        }
        step = std::make_shared<FreeRotation>();
        step->entry = entry;
        step->before.take(*entry);
        progressBegin(0);
        const bool withLoaded = loaded && loaded->hasMemory();
        cropped = norv::singlerow::PanoramaSingleRow::cropImage(working, withLoaded ? loaded : nullptr, q);
        // A loaded picture whose pixels were let go is its original plus its edits: it only takes
        // the cut shape, and whoever needs its pixels makes them from the list.
        if (cropped && loaded && !withLoaded) takeCroppedShape(*loaded, q, fx, fy);
        if (cropped) entry->edits.append(record);
        int size[2];
        row->canvasSize(size);
        progressEnd();
        if (cropped) {
            if (entry->mask.bitMask()) entry->mask.applyToAlpha(*working);
            const norv::PixelConverter* converter = row->colourContext ? &row->colourContext->converter : nullptr;
            entry->thumbnail = norv::makeThumbnail(working, converter);
            step->after.take(*entry);
        }
    }
    const int current = edit.currentItem;
    edit.enterMode(norv::EditModeNone, 0);
    window->setEditMode(norv::EditModeNone);
    edit.enterMode(norv::EditModeImgSelect, current);
    window->setEditMode(norv::EditModeImgSelect);
    if (crop) window->updateScrollRanges();
    window->updateWindowTitle();
    window->invalidateView(6);
    if (documentWindowHost.updateActions) documentWindowHost.updateActions();
    if (crop && current >= 0) window->scrollToImage(current);
    if (cropped) {
        window->document->projectState.modified = true;
        // The cut pixels cannot be put back from the cut ones: undo and redo make the image again
        // from its original with the list of edits of their side, as for a turn by any angle.
        if (history && entry->loadedImage)
            history->recordPixelEdit(QCoreApplication::translate("QuillmereQT", "Bild beschneiden"),
                                     [window, step](bool forward) { step->apply(window->panorama(), forward); });
        else if (history)
            history->forgetSteps();
    }
    return cropped;
}
