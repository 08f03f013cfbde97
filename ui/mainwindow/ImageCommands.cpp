/*
 * Runs the commands that import a finished panorama, replace, mask or reload its input images, and
 * print, scale or describe the result. The commands take the document, check its panorama and,
 * where needed, its stage, and then hand the real work to the engine's panorama object or to a
 * dialog. Where a command would destroy a later stage, it asks first and then drops the result by
 * switching edit modes, which must happen before the images are touched. Document and window are
 * separate objects: changes go into the document, and the window showing it, if there is one, is
 * looked up each time and refreshed at the end.
 */
#include "ui/mainwindow/ImageCommands.h"

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/ColourContext.h"
#include "engine/image/ImageMask.h"
#include "engine/image/StreamImage.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "ui/QuillmereQT.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/AlignCommands.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/TaskChecks.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFileInfo>

#include <new>
#include <vector>

namespace {

// Looks texts up in the "QuillmereQT" translation context, so the literals here must match the
// entries under that context exactly; a text without an entry is shown as written.
QString tr(const char* text)
{
    return QCoreApplication::translate("QuillmereQT", text);
}

// The wait cursor and the progress window for the life of a command, however it ends.
struct WaitCursor
{
    // Qt keeps override cursors on a stack, so each push needs exactly one pop; tying the pop to
    // the destructor keeps the balance on early returns and exceptions too.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
struct ProgressScope
{
    ProgressScope() { progressBegin(0); }
    ~ProgressScope() { progressEnd(); }
};

// Finds the window by comparing document pointers. A document need not have a window, so callers
// test the result before using it.
MDIChildWin* windowOf(const norv::PanoDocument* document)
{
    for (MDIChildWin* window : documentWindows())
        if (window->document.get() == document) return window;
    return nullptr;
}

// Puts the mode into the document and its window (when it has one).
void setMode(norv::PanoDocument& document, int mode, int item)
{
    // The document's edit state and the window's mode are two copies that must agree; changing
    // modes through this helper keeps them in step. The item index goes to the edit state alone.
    if (document.editState) document.editState->enterMode(mode, item);
    if (MDIChildWin* window = windowOf(&document)) window->setEditMode(mode);
}

// Brings title, scroll ranges, view, actions and overview up to date after a change. The level is
// passed on to the window's invalidateView; without a window it has no effect and the host
// callbacks refresh title and view instead.
void refreshWindow(QuillmereQT& main, norv::PanoDocument& document, int level)
{
    if (MDIChildWin* window = windowOf(&document)) {
        window->updateScrollRanges();
        window->updateWindowTitle();
        window->invalidateView(level);
    } else {
        if (norv::hostCallbacks->updateDocumentTitle) norv::hostCallbacks->updateDocumentTitle();
        if (norv::hostCallbacks->refreshView) norv::hostCallbacks->refreshView();
    }
    main.updateActions(0);
    if (norv::hostCallbacks->refreshOverview) norv::hostCallbacks->refreshOverview();
}

// Returns an index that is valid for the image list, or -1. With 3 images, an item of 2 is
// returned as it is, while 3 or -1 gives -1, so callers need just one test for below zero.
int currentImage(const norv::PanoDocument& document)
{
    const int item = document.editState ? document.editState->currentItem : -1;
    return item >= 0 && item < int(document.panorama->images.size()) ? item : -1;
}

// The host callback may be unset, which counts as no tool window being shown.
bool toolWindowShown()
{
    return norv::hostCallbacks->isToolWindowVisible && norv::hostCallbacks->isToolWindowVisible();
}

void cancelToolWindow()
{
    if (toolWindowShown() && documentToolWindow) documentToolWindow->cancel();
}

// Entering and leaving the exposure mode drops the rendered result of a multi-row panorama.
void dropResultThroughExposureMode(norv::PanoDocument& document, int item)
{
    setMode(document, norv::EditModeExposure, item);
    setMode(document, norv::EditModeNone, 0);
}

// Shows an error box with OK as its sole button, so the answer carries nothing and is dropped.
void critical(QWidget* parent, const QString& title, const QString& text)
{
    askQuestion(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

} // namespace

// Switches the task to single-row, loads one file and then takes one of two routes: stored
// panorama data found in the file leads straight to rendering, otherwise a default extent is
// stitched and the import window opens. The document must be without images and at stage 1 or
// below, since the switch rebuilds it.
bool importPanoramaCommand(QuillmereQT& main, bool fromProjectTypeDialog)
{
    norv::PanoDocument* document = main.currentDocument();
    if (!document || !document->panorama || document->projectState.stage > 1 ||
        !document->panorama->images.empty())
        return false;
    // A finished panorama is one single-row image; the task mode rebuilds the document.
    main.modeIndexChanged(1);
    // The pointer fetched before the task change may no longer be the current document, so it is
    // fetched again and checked again.
    document = main.currentDocument();
    if (!document || !document->panorama) return false;
    if (MDIChildWin* window = windowOf(document)) window->closeImageManager();
    auto* single = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(document->panorama.get());
    auto& recent = norv::programSettings.recentFiles;
    const QString chosen = askPanoramaImageToOpen(&main, QString::fromStdU16String(recent.importDir));
    // A panorama that is not single-row is handled like a cancelled file dialog: the task goes
    // back and nothing is loaded.
    if (chosen.isEmpty() || !single) {
        main.modeIndexChanged(0);
        main.updateActions(0);
        if (MDIChildWin* window = currentDocumentWindow()) window->invalidateView(6);
        return false;
    }
    const std::u16string path = QFileInfo(chosen).absoluteFilePath().toStdU16String();
    bool loaded = false;
    {
        // The block ends the progress window and the wait cursor before any later dialog or
        // stitch; the two go in reverse order of their creation.
        WaitCursor wait;
        ProgressScope progress;
        single->setImportedPanorama(180.0, 0.5);
        // Success needs both a true return and at least one image in the list, because
        // images.front() is read further down without another check.
        loaded = single->loadImages({path}, false, nullptr, -1, false) && !single->images.empty();
        // The folder is remembered even when loading failed, so the next file dialog starts where
        // the user last looked.
        recent.importDir = norv::directoryOfPath(path);
    }
    main.applyViewMode();
    if (!loaded) {
        // The event is posted, not sent, so it is handled after this command has returned to the
        // event loop. Qt takes ownership of the posted event.
        if (fromProjectTypeDialog)
            QCoreApplication::postEvent(&main,
                                        new QChildEvent(QEvent::Type(MainWindowEvents::projectTypeDialog), nullptr));
        refreshWindow(main, *document, 6);
        return false;
    }
    setMode(*document, norv::EditModeImgSelect, -1);
    single->setImportedPanorama(180.0, 0.5);
    const norv::ImageEntry& entry = *single->images.front();
    // The working image is preferred and the loaded one is the fallback; both may be null, hence
    // the test on the next line.
    const norv::PanoImage* image = entry.workingImage ? entry.workingImage.get() : entry.loadedImage.get();
    // An image with 8 bytes per pixel switches the project to sixteen bits; with any other size
    // the flag stays as it was.
    if (image && image->bytesPerPixel() == 8) single->sixteenBit = true;
    // The panorama's exposure was settled when it was made.
    auto& s = document->settings;
    s.exposureMatching = false;
    s.autoCorrection = false;
    s.whiteBalanceAuto = false;
    s.whiteBalanceActive = false;
    std::string packet;
    // With stored data the stitch uses the fullCircle setting as it stands after this call;
    // without it, the stitch below passes false for the full circle.
    if (single->applyPanoramaXmp(path, &packet)) {
        stitchSingleRowCommand(main, *document, s.fullCircle, false);
        setMode(*document, norv::EditModeNone, 0);
        refreshWindow(main, *document, 6);
        main.on_actionRender_triggered();
        return true;
    }
    setMode(*document, norv::EditModeFocal, 0);
    stitchSingleRowCommand(main, *document, false, false);
    // The stitch leaves the focal mode on failure; the import window sets the extent in it.
    if (document->editState && document->editState->mode != norv::EditModeFocal)
        setMode(*document, norv::EditModeFocal, 0);
    openPanoramaImportDialog(&main, document);
    refreshWindow(main, *document, 6);
    return true;
}

bool printPanoramaCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    // An active modal window blocks the command, so it cannot be started a second time from
    // beneath an open dialog.
    if (QApplication::activeModalWidget() || !document || !document->panorama || !document->panorama->resultImage)
        return false;
    // A failure inside the print window is said, not swallowed: the user would otherwise take a
    // missing poster for a printed one.
    QString failure;
    try {
        runPosterPrint(&main, document);
    } catch (const std::bad_alloc&) {
        failure = tr("Nicht ausreichend Speicher im System verfügbar!");
    } catch (const std::exception&) {
        failure = tr("Das Panorama konnte nicht gedruckt werden.");
    }
    if (!failure.isEmpty()) critical(&main, tr("Fehler"), failure);
    if (MDIChildWin* window = windowOf(document)) window->invalidateView(6);
    return failure.isEmpty();
}

// Asks before discarding a rendered result, lets the user pick files and passes them to the
// engine, which matches them to the selected images. Every exit before that point returns 0.
int replaceImagesCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (QApplication::activeModalWidget() || !document || !document->panorama) return 0;
    norv::PanoramaBase& pano = *document->panorama;
    cancelToolWindow();
    // A true answer means the user wants to keep the result, so the command stops. From stage 12
    // on there is a rendered result to lose.
    if (document->projectState.stage >= 12 && confirmDiscardResult(&main, &pano)) return 0;
    norv::stopPreviewJob(&pano);
    const int selected = document->editState ? document->editState->selectedImageCount() : 0;
    // The number is put in by text replacement, so both translations must keep "%d". One selected
    // image gives "1 Bild ersetzen...", three give "3 Bilder ersetzen...".
    const QString title = (selected == 1 ? tr("%d Bild ersetzen...") : tr("%d Bilder ersetzen..."))
                              .replace(QLatin1String("%d"), QString::number(selected));
    auto& recent = norv::programSettings.recentFiles;
    const QStringList chosen = askReplacementImages(&main, QString::fromStdU16String(recent.importDir), title);
    if (chosen.isEmpty()) return 0;
    std::vector<std::u16string> paths;
    for (const QString& path : chosen) paths.push_back(QFileInfo(path).absoluteFilePath().toStdU16String());
    int rc = 0;
    {
        WaitCursor wait;
        ProgressScope progress;
        recent.importDir = norv::directoryOfPath(paths.front());
        if (document->projectState.stage >= 12) {
            // The selection decides which images are replaced, so it is saved before the two mode
            // changes and written back after them; otherwise the engine could work on a different
            // selection than the one counted in the title.
            std::vector<bool> flags;
            for (const norv::ImageEntry* entry : pano.images) flags.push_back(entry->selected);
            dropResultThroughExposureMode(*document, 0);
            // Both sizes bound the loop, so a list that changed length during the mode changes is
            // not overrun.
            for (std::size_t i = 0; i < flags.size() && i < pano.images.size(); ++i)
                pano.images[i]->selected = flags[i];
        }
        rc = pano.replaceImages(paths);
        norv::stopPreviewJob(&pano);
    }
    if (MDIChildWin* window = windowOf(document)) {
        window->invalidatePreview();
        window->refreshImageManager();
    }
    refreshWindow(main, *document, 6);
    // Other results, including a cancel, are returned without a box.
    if (rc == -1)
        critical(&main, tr("Fehler"), tr("Mindestens ein zu ersetzendes Bild hat eine vom neuen Bild abweichende Größe."));
    else if (rc == -2)
        critical(&main, tr("Fehler"), tr("Mindestens eine Datei konnte nicht als Bild geladen werden."));
    return rc;
}

bool showImageFileCommand(norv::PanoDocument* document)
{
    if (!document || !document->panorama) return false;
    const int item = currentImage(*document);
    if (item < 0) return false;
    const norv::ImageEntry& entry = *document->panorama->images[std::size_t(item)];
    // The first image with a source path wins, the working image before the loaded one.
    for (const norv::PanoImage* image : {entry.workingImage.get(), entry.loadedImage.get()})
        if (image && !image->files.source.path.empty()) {
            showFileInFileManager(QString::fromStdU16String(image->files.source.path));
            return true;
        }
    return false;
}

// Drops a later stage if needed, opens the mask dialog and carries the accepted masks into the
// pixels' alpha. It does not start while a progress window is up or the document's window is busy.
bool inputImageMaskCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama || document->panorama->images.empty() || progressWindow) return false;
    if (MDIChildWin* window = windowOf(document); window && window->busy) return false;
    norv::PanoramaBase& pano = *document->panorama;
    const int item = document->editState ? document->editState->currentItem : -1;
    const int stage = document->projectState.stage;
    bool reset = false;
    // Kind 2 projects lose their result from stage 12 on, by way of the exposure mode. Other kinds
    // are already affected from stage 2 on, where the matching is invalidated and the image
    // selection mode entered.
    if (pano.projectKind == 2 && stage >= 12) {
        if (confirmDiscardResult(&main, &pano)) return false;
        reset = true;
        dropResultThroughExposureMode(*document, item);
    } else if (pano.projectKind != 2 && stage >= 2) {
        if (confirmDiscardResult(&main, &pano)) return false;
        pano.invalidateMatching();
        reset = true;
        setMode(*document, norv::EditModeImgSelect, item);
    }
    refreshWindow(main, *document, 6);
    if (MDIChildWin* window = windowOf(document); window && item >= 0) window->refreshManagerRow(item);

    std::vector<bool> hadMask;
    // Recorded before the dialog because afterwards a removed mask looks the same as one that
    // never existed.
    for (const norv::ImageEntry* entry : pano.images) hadMask.push_back(entry->mask.bitMask() != nullptr);
    const bool accepted = openMaskDialog(&main, document, std::max(item, 0));
    if (accepted) {
        for (std::size_t i = 0; i < pano.images.size(); ++i) {
            norv::ImageEntry& entry = *pano.images[i];
            // Loaded and working image both carry alpha, so both are updated; either may be
            // missing.
            for (norv::PanoImage* image : {entry.loadedImage.get(), entry.workingImage.get()}) {
                if (!image) continue;
                if (entry.mask.bitMask())
                    entry.mask.applyToAlpha(*image);
                else if (i < hadMask.size() && hadMask[i])
                    image->makeOpaque();
            }
        }
        document->projectState.modified = true;
    }
    // The masks are steps of their own already; what closing changed besides (the control-point
    // option, the dropped result) is one step named for the dialog.
    recordStep(windowOf(document), QCoreApplication::translate("MaskDialog", "Maskierung bearbeiten"));
    // Depends on the reset and not on the dialog's answer: after a cancel the dropped stage still
    // has to be stitched again.
    if (reset) {
        setMode(*document, norv::EditModeNone, 0);
        stitchPartialCommand(main, document);
    }
    if (MDIChildWin* window = windowOf(document)) window->invalidatePreview();
    refreshWindow(main, *document, 1);
    return true;
}

QString resultEditRefusedText()
{
    return tr("Das Panorama kann nicht weiter bearbeitet werden: beim Öffnen des Projekts müssten seine "
              "Bearbeitungen ein Vielfaches seiner Bildpunkte neu berechnen. Berechnen Sie das Panorama neu, um "
              "es weiter zu bearbeiten.");
}

bool scalePanoramaCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (QApplication::activeModalWidget() || !document || !document->panorama || !document->panorama->resultImage)
        return false;
    norv::PanoramaBase& pano = *document->panorama;
    // The first image's resolution is copied to the document first, so the dialog offers that
    // value.
    if (!pano.images.empty()) document->geoLocation.resolution = pano.images.front()->metadata.resolution;
    const int width = pano.resultImage->width();
    const int height = pano.resultImage->height();
    const SizeChoice choice = askPanoramaSize(&main, width, height, int(document->geoLocation.resolution));
    if (!choice.accepted) return false;
    const int newWidth = choice.width, newHeight = choice.height, newDpi = choice.dpi;
    // This operation serves as the question to resultEditFits; the scaling itself takes the plain
    // numbers.
    norv::ImageOperation resize;
    resize.kind = norv::ImageOperationKind::Resize;
    resize.width = newWidth;
    resize.height = newHeight;
    // An unchanged size skips the check, so a change of resolution alone is not refused here. At
    // 8000 x 4000, choosing 8000 x 4000 with another dpi goes straight on.
    if ((newWidth != width || newHeight != height) && !pano.resultEditFits(resize)) {
        critical(&main, tr("Fehler"), resultEditRefusedText());
        return false;
    }
    bool scaled = false;
    {
        WaitCursor wait;
        ProgressScope progress;
        scaled = pano.scaleResult(newWidth, newHeight);
        // The new resolution is stored after a successful scaling only, so a failure leaves
        // document, image and default as they were.
        if (scaled) {
            document->geoLocation.resolution = newDpi;
            if (!pano.images.empty()) pano.images.front()->metadata.resolution = newDpi;
            norv::appSettings.defaultDpi = newDpi;
        }
    }
    if (!scaled)
        critical(&main, tr("Fehler"), tr("Nicht ausreichend Speicher im System verfügbar!"));
    refreshWindow(main, *document, 6);
    return scaled;
}

bool perspectiveProjectionCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    // The menu's own handler runs first, because the action's visible and enabled states are read
    // right after it as the precondition.
    main.on_menuPanorama_aboutToShow();
    if (!main.ui.actionPerspectiveProjection->isVisible() || !main.ui.actionPerspectiveProjection->isEnabled())
        return false;
    if (!document || !document->panorama || !document->panorama->resultImage) return false;
    const norv::PanoramaBase& pano = *document->panorama;
    PerspectiveSetup setup;
    setup.panWidth = pano.extent.panMax - pano.extent.panMin;
    setup.tiltStart = pano.extent.tiltMin;
    setup.tiltEnd = pano.extent.tiltMax;
    if (pano.projectKind == 2) {
        setup.spherical = document->settings.multiRowCylindrical == 0;
        // The limit just below 360 absorbs rounding: a pan range from -180 to 180 counts as a full
        // circle, one of 359.5 degrees does not.
        setup.fullCircle = setup.panWidth >= 359.99;
    } else {
        setup.spherical = document->settings.spherical;
        setup.fullCircle = document->settings.fullCircle;
    }
    openPerspectiveDialog(&main, document, setup);
    return true;
}

bool restoreOriginalsCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama) return false;
    norv::PanoramaBase& pano = *document->panorama;
    bool restored = false;
    // The images loaded anew are new entries; the step's state before them holds the replaced
    // entries by their reference count (as it holds removed images), so undo puts them back
    // without loading or copying a pixel.
    recordStep(windowOf(document), pendingStepName(windowOf(document)));
    {
        WaitCursor wait;
        ProgressScope progress;
        // The current item is an index into the image list, so it is cleared before the entries
        // are exchanged.
        if (document->editState) document->editState->currentItem = -1;
        // The background preview reads the images the reload releases: it stops first.
        norv::stopPreviewJob(&pano);
        restored = pano.reloadAllImages();
    }
    if (MDIChildWin* window = windowOf(document)) {
        window->zoomToFitHeight();
        window->updateScrollRanges();
        window->updateWindowTitle();
        window->invalidateView(1);
        if (window->imageManager && window->imageManager->dock() && window->imageManager->dock()->isVisible()) {
            window->imageManager->syncGroups();
            window->syncImageManagerSelection();
        }
    }
    // The named step is recorded on success alone, and before the final refresh updates the
    // actions.
    if (restored) recordStep(windowOf(document), QCoreApplication::translate("QuillmereQT", "Originale wiederherstellen"));
    refreshWindow(main, *document, 1);
    return restored;
}

// Picks between one image and the whole panorama. From the toolbar, stage 9 and up shows the
// panorama, below that the current image. From the menu, row 2 in a visible image manager shows
// image 2 at any stage; without such a row, stage 10 shows the panorama and stage 3 the current
// image.
bool imagePropertiesCommand(QuillmereQT& main, norv::PanoDocument* document, bool fromToolBar)
{
    if (!document || !document->panorama) return false;
    norv::PanoramaBase& pano = *document->panorama;
    const int stage = document->projectState.stage;
    int row = -1;
    if (!fromToolBar) {
        MDIChildWin* window = windowOf(document);
        if (window && window->imageManager && window->imageManager->dock() && window->imageManager->dock()->isVisible())
            row = window->imageManager->currentImage();
    }
    if (fromToolBar || stage < 9) {
        if (stage >= 9) return panoramaPropertiesCommand(main, document);
        if (row < 0 && document->editState) row = document->editState->currentItem;
        if (row < 0) return false;
    } else if (row < 0) {
        return panoramaPropertiesCommand(main, document);
    }
    // Negative rows have been dealt with above; this guards the upper end, since the row comes
    // from the manager or the edit state and not from the list itself.
    if (row >= int(pano.images.size())) return false;
    showImageInformation(&main, &pano, row);
    return true;
}

bool panoramaPropertiesCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama || document->projectState.stage < 9) return false;
    showPanoramaProperties(&main, document);
    return true;
}
