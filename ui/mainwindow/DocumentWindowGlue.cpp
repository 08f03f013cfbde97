// The main window's commands on document windows (view, images, modes, window list) and the glue
// that connects the document windows to the main window.

#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/ExportCommands.h"

#include "engine/host/SettingsFile.h"
#include "engine/image/StreamImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/webexport/WebExportHost.h"
#include "engine/webexport/WebExportHotspots.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewState.h"
#include "ui/QuillmereQT.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/MyMDIArea.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/document/PanoPreviewThumb.h"
#include "ui/dialogs/settings/LensParametersDialog.h"
#include "ui/document/PopupOverviewDialog.h"
#include "ui/mainwindow/TaskChecks.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/shell/CommandLine.h"
#include "ui/shell/ProgressDialog.h"

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>

// Null when there is no main window, no window area, no current subwindow, or one that is not a
// document window. Most slots below hand the result on as it is, so the commands they call must
// accept null.
MDIChildWin* currentDocumentWindow()
{
    if (!mainWindow || !mainWindow->mdiArea) return nullptr;
    return qobject_cast<MDIChildWin*>(mainWindow->mdiArea->currentSubWindow());
}

// Creation order keeps the list stable while the user switches between windows; stacking order
// would change with each activation. Before the main window exists the list is empty.
QList<MDIChildWin*> documentWindows()
{
    QList<MDIChildWin*> list;
    if (!mainWindow || !mainWindow->mdiArea) return list;
    for (QMdiSubWindow* sub : mainWindow->mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* window = qobject_cast<MDIChildWin*>(sub)) list << window;
    return list;
}

void connectDocumentWindows(QuillmereQT& main)
{
    // The host is one global object. Its callbacks capture the main window by reference, so they
    // are valid only as long as that window lives; the handler at the end of this function clears
    // them.
    DocumentWindowHost& host = documentWindowHost;
    host.currentWindow = currentDocumentWindow;
    host.windows = documentWindows;
    host.eventTarget = &main;
    host.dialogParent = &main;
    host.updateActions = [&main] { main.updateActions(0); };
    host.loadProject = [&main](const QString& path) { main.loadProject(path, false); };
    host.newProject = [&main] { main.onNewProject(); };
    host.setViewBoxIndex = [&main](int index) {
        // The index comes from the document window, so the combo box only has to show it. Without
        // the blocker the box would report a change, and the view would be set a second time from
        // here.
        const QSignalBlocker quiet(main.viewCombo);
        main.viewCombo->setCurrentIndex(index);
    };
    host.stepViewSlider = [&main](int steps) {
        // Steps may be negative: at value 40 with a page step of 10, -2 steps give 20. The slider
        // itself keeps the value within its range. Unlike the combo box it is not silenced, so the
        // change takes effect through its signal.
        main.viewSlider->setValue(main.viewSlider->value() + steps * main.viewSlider->pageStep());
    };
    host.inputImagesMenu = [&main] { return main.ui.menuInputImages; };
    // The number the next document will get, counted the same way as in the titles given to new
    // documents below.
    host.documentNumber = [&main] { return main.documentCounter + 1; };
    // The document window's editors that drop a rendered result ask first, as the main window's do.
    host.confirmDiscardResult = [&main](MDIChildWin* window) {
        // Without a window or a document the answer is false, and no question is shown.
        return window && window->document && confirmDiscardResult(&main, window->document->panorama.get());
    };
    host.editLensParameters = [&main](MDIChildWin* window, norv::PanoramaBase* panorama) {
        // The batch stays open while the dialog runs and closes on return. It is given a null
        // history when the panorama has no window.
        const DocumentHistory::Batch step(window ? window->history.get() : nullptr, pendingStepName(window),
                                          QCoreApplication::translate("QuillmereQT", "Objektiv und Kamera"));
        return runLensParametersDialog(&main, panorama);
    };
    // The popup is created once; a later call keeps the existing one together with its parent and
    // anchor.
    if (!overviewPopup) {
        overviewPopup = new PopupOverviewDialog(&main);
        overviewPopup->anchor = main.ui.thumbnailToolBar;
    }
    // The host forgets the main window with it.
    QObject::connect(&main, &QObject::destroyed, [target = static_cast<QObject*>(&main)] {
        // By the time destroyed is emitted only the QObject part of the main window is left, so
        // its address is compared and nothing is called on it. If another main window has
        // connected itself in the meantime, the host is that window's and stays.
        if (documentWindowHost.eventTarget == target) documentWindowHost = DocumentWindowHost();
    });
}

norv::PanoDocument::PreviewFinished previewToDocumentWindows()
{
    return [](norv::QMRenderer::previewFinishStatus status) {
        // The other results leave nothing new to show, so no repaint is queued for them.
        if (status != norv::QMRenderer::previewUpdated) return;
        // Runs on the preview job's worker: the repaint is queued to the GUI thread.
        QMetaObject::invokeMethod(
            qApp,
            [] {
                // The windows are listed when the queued call runs, not when the job ends, so a
                // window closed in between is no longer touched. Windows without a 3D renderer are
                // passed over.
                for (MDIChildWin* window : documentWindows())
                    if (window->renderer3D()) window->canvas->viewport()->update();
            },
            Qt::QueuedConnection);
    };
}

void refreshOverviewThumbnails(QuillmereQT& main, int eventType)
{
    // The main window's thumbnail and, only while it is visible, the popup's. A hidden or missing
    // popup gives a null entry, which the loop skips.
    PanoPreviewThumb* const thumbs[] = {static_cast<PanoPreviewThumb*>(main.overviewThumb),
                                        overviewPopup && overviewPopup->isVisible() ? overviewPopup->thumb : nullptr};
    for (PanoPreviewThumb* thumb : thumbs) {
        if (!thumb) continue;
        // A plain update moves just the view rectangle, which is cheaper than a new thumbnail but
        // needs one already drawn. Any other event, or a thumbnail without its rectangle, is
        // rendered in full.
        if (eventType == OverviewEvents::update && thumb->rectDrawn)
            thumb->updateViewRect();
        else
            thumb->renderThumbnail();
    }
}

bool openCommandLineInWindow(QuillmereQT& main, const CommandLine& line)
{
    const BatchParameters& p = line.parameters;
    // Help, quit, an error, parameters to apply or an output path mean the line is not for an
    // interactive window. False tells the caller that nothing was opened.
    if (line.help || line.quit || !line.error.isEmpty() || p.applyParameters || !p.outputImagePath.empty() ||
        !p.interactiveOutputPath.empty())
        return false;
    // A project takes precedence over image paths on the same line. True says that the line was
    // handled here, not that the project could be loaded.
    if (line.projectMode) {
        main.loadProject(line.projectPath, false);
        return true;
    }
    if (line.imagePaths.isEmpty()) return false;
    // An initial folder that does not exist counts as none, and relative names then start from the
    // current directory. With the folder "/photos", "a.jpg" becomes "/photos/a.jpg"; an absolute
    // image path stays as it is.
    const QString folder = QFileInfo(line.initialFolder).isDir() ? line.initialFolder : QString();
    QList<QUrl> urls;
    for (const QString& image : line.imagePaths)
        urls << QUrl::fromLocalFile(QDir(folder.isEmpty() ? QDir::currentPath() : folder).absoluteFilePath(image));
    main.createDocument(QuillmereQT::tr("Neues Panorama ") + QString::number(main.documentCounter + 1));
    // The task chooser's answer is posted and may make the window's document anew: it is applied
    // now, so the images go into the document the window holds, never into one that is replaced
    // while they load.
    QCoreApplication::sendPostedEvents(&main, 0);
    // The task the user chose holds unless the command line names one.
    if (line.taskModeGiven && line.taskMode == BatchTaskMode::SingleRow) main.modeIndexChanged(1);
    if (line.taskModeGiven && line.taskMode == BatchTaskMode::Document) main.modeIndexChanged(2);
    // Looked up only now, because the posted answer and the mode change above may have altered the
    // current window or its document.
    MDIChildWin* chosen = currentDocumentWindow();
    if (chosen && chosen->panorama() && !chosen->panorama()->images.empty()) {
        // The chosen task filled the document already (a finished panorama was imported into
        // it): the images get a document of their own, and the chosen one stays in front.
        main.createDocument(QuillmereQT::tr("Neues Panorama ") + QString::number(main.documentCounter + 1), false);
        // The comparison guards against the case where no new window became current: the images
        // would otherwise drop into the panorama that is already filled.
        if (MDIChildWin* window = currentDocumentWindow(); window && window != chosen) window->dropFiles(urls);
        main.setActiveSubWindow(chosen);
    } else if (chosen) {
        chosen->dropFiles(urls);
    }
    main.updateActions(0);
    return true;
}

void updateHdrActionIcon(QuillmereQT& main)
{
    const bool hdr = hdrModeOf(currentDocumentWindow());
    // The icon is set only when the mode differs from the one last shown, which saves needless
    // work on frequent calls. Whoever changes the icon elsewhere must keep hdrIconState in step.
    if (int(hdr) == main.hdrIconState) return;
    main.ui.actionHDRTonemapping->setIcon(hdr && !main.hdrEnabledIcon.isNull() ? main.hdrEnabledIcon : main.hdrIcon);
    main.hdrIconState = hdr;
}

void updatePreviewButton(QuillmereQT& main)
{
    QAction* checked = main.previewModeGroup ? main.previewModeGroup->checkedAction() : nullptr;
    if (!main.previewButton) return;
    // Without a checked action the icon and both tips are cleared, so the button does not go on
    // showing an earlier mode.
    main.previewButton->setIcon(checked ? checked->icon() : QIcon());
    const QString tip = checked ? QuillmereQT::tr("Vorschau: ") + checked->text() : QString();
    main.previewButton->setToolTip(tip);
    main.previewButton->setStatusTip(tip);
}

// ---- The main window's slots ----

void QuillmereQT::on_actionZoomIn_triggered() { zoomInCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionZoomOut_triggered() { zoomOutCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionZoomOriginal_triggered() { zoomOriginalCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionOverview_triggered() { overviewCommand(currentDocumentWindow()); }

void QuillmereQT::on_actionShowImgNumbers_triggered()
{
    // Applies to all document windows, not just the current one. A checkable action has already
    // switched when triggered arrives, so isChecked is the new state.
    showImageNumbersCommand(ui.actionShowImgNumbers->isChecked(), documentWindows());
}

void QuillmereQT::on_actionShowHotspots_triggered()
{
    showHotspotsCommand(ui.actionShowHotspots->isChecked(), documentWindows());
}

void QuillmereQT::on_actionShowGrid_triggered()
{
    // The grid is switched for the current window; with none open, the choice goes straight into
    // the settings.
    if (MDIChildWin* window = currentDocumentWindow())
        showGridCommand(window, ui.actionShowGrid->isChecked());
    else
        norv::programSettings.form.editorGrid = ui.actionShowGrid->isChecked();
}

// The leading :: is needed, since the plain name would find this member and call it again without
// end. Profiles 0, 1 and 2 check exactly one of the three actions; any other value leaves them all
// unchecked.
void QuillmereQT::setWorkingAreaColor(int profile)
{
    ::setWorkingAreaColor(profile, documentWindows());
    ui.actionWAWhite->setChecked(profile == 0);
    ui.actionWADarkGray->setChecked(profile == 1);
    ui.actionWABlack->setChecked(profile == 2);
}

void QuillmereQT::on_actionImgManage_triggered()
{
    toggleImageManager(currentDocumentWindow());
    // Showing or hiding the image manager is no window activation, so the actions are brought up
    // to date here.
    updateActions(0);
}

void QuillmereQT::on_actionImgSelectAll_triggered() { selectAllCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionDeselectAll_triggered() { deselectAllCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionReverseOrder_triggered() { reverseOrderCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionRotate90_triggered() { rotateCommand(currentDocumentWindow(), 90); }
void QuillmereQT::on_actionRotate180_triggered() { rotateCommand(currentDocumentWindow(), 180); }
void QuillmereQT::on_actionRotate270_triggered() { rotateCommand(currentDocumentWindow(), 270); }
void QuillmereQT::on_actionImageCrop_triggered() { imageCropCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionRemoveSelectedImages_triggered() { removeSelectedImagesCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionMoveRight_triggered() { moveRightCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionMoveLeft_triggered() { moveLeftCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionEditFocal_triggered() { editFocalCommand(currentDocumentWindow()); }

void QuillmereQT::on_actionInsertGraphics_triggered()
{
    // The second argument tells the command whether a task is showing its progress at the moment;
    // a progress window that was never created counts as not showing.
    insertGraphicsCommand(currentDocumentWindow(), progressWindow && progressWindow->isVisible());
}

void QuillmereQT::on_actionHotspots_triggered() { hotspotsCommand(currentDocumentWindow()); }
void QuillmereQT::on_actionResetPano_triggered() { resetPanoramaCommand(currentDocumentWindow()); }

void QuillmereQT::on_actionUndo_triggered() { undoCommand(currentDocumentWindow()); }

void QuillmereQT::on_actionRedo_triggered() { redoCommand(currentDocumentWindow()); }

void QuillmereQT::on_previewNonBlendedImages_triggered()
{
    previewModeCommand(currentDocumentWindow(), 1);
    // The button takes its icon and tip from the checked action, which the action group has
    // already switched by the time this slot runs. The other two preview slots rely on the same
    // order.
    updatePreviewButton(*this);
}

void QuillmereQT::on_previewBlendedImagesMB_triggered()
{
    previewModeCommand(currentDocumentWindow(), 8);
    updatePreviewButton(*this);
}

void QuillmereQT::on_previewBlendedImageLinear_triggered()
{
    previewModeCommand(currentDocumentWindow(), 4);
    updatePreviewButton(*this);
}

void QuillmereQT::on_actionPostProcessingBasics_triggered() { postProcessingCommand(currentDocumentWindow(), 0); }
void QuillmereQT::on_actionPostProcessingCurves_triggered() { postProcessingCommand(currentDocumentWindow(), 1); }
void QuillmereQT::on_actionPostProcessingColors_triggered() { postProcessingCommand(currentDocumentWindow(), 2); }

// The index passed with the signal is ignored and the combo box is asked instead. As above, ::
// selects the free function over this member.
void QuillmereQT::viewBoxIndexChanged(int) { ::viewBoxIndexChanged(currentDocumentWindow(), viewCombo->currentIndex()); }

void QuillmereQT::viewSliderValueChanged(int value)
{
    // A current document window is required, although the new value then goes to all of them.
    if (!currentDocumentWindow()) return;
    ::viewSliderValueChanged(value, documentWindows());
}

void QuillmereQT::childWinActivated(QMdiSubWindow*)
{
    // While the main window closes, its subwindows are still being activated one after another,
    // and those changes need no update.
    if (closing) return;
    MDIChildWin* window = currentDocumentWindow();
    if (window && window->panorama() && window->viewState) {
        // The combo box follows the window that came to the front. The blocker keeps this from
        // being taken for a choice by the user and applied to the window again.
        const QSignalBlocker quiet(viewCombo);
        viewCombo->setCurrentIndex(viewBoxIndexOf(window));
    }
    updateActions(0);
}

void QuillmereQT::on_actionSaveAsFlash_triggered()
{
    // The export does not start while a modal dialog is open.
    if (QApplication::activeModalWidget()) return;
    MDIChildWin* window = currentDocumentWindow();
    // Result 2 ends the command with view and title untouched; after any other result both are
    // refreshed.
    if (!window || webExportCommand(*this, window->document.get()) == 2) return;
    window->invalidateView(6);
    window->updateWindowTitle();
}

void QuillmereQT::on_actionCloseProject_triggered()
{
    MDIChildWin* window = currentDocumentWindow();
    if (!window) return;
    // The command can arrive without the File menu having been opened, so the menu's preparation
    // runs first. Only then do the enabled and visible states tested below match the present
    // document.
    on_menuFile_aboutToShow();
    if (ui.actionCloseProject->isEnabled() && ui.actionCloseProject->isVisible()) window->close();
}
