/*
 * Supplies the dialogs behind the main window's commands and defines the function objects through
 * which the commands reach them. restoreDialogSeams assigns a standard handler to each object, and
 * a constant at the end of the code runs it during static initialisation, so the objects are
 * filled before main starts. A handler gathers what its dialog needs from the document or the main
 * window, runs the dialog and turns the outcome into a plain value. A cancelled question comes
 * back as an empty path or list, or as a choice with accepted false. The image-open questions
 * share one state for the whole run, and the save-image question reuses one dialog object, so both
 * have to be set up again at each call.
 */
#include "ui/mainwindow/DialogSeams.h"

#include "engine/view/EditState.h"
#include "engine/image/ColourContext.h"
#include "engine/image/StreamImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/host/HostCallbacks.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "ui/QuillmereQT.h"
#include "ui/mainwindow/AlignCommands.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/dialogs/editing/KeypointEditorDialog.h"
#include "ui/dialogs/editing/MaskDialog.h"
#include "ui/dialogs/editing/RotateDialog.h"
#include "ui/dialogs/output/ExportSaveDialog.h"
#include "ui/dialogs/output/ImageOpenDialog.h"
#include "ui/dialogs/output/PrintPosterDialog.h"
#include "ui/dialogs/output/SizeDialog.h"
#include "ui/dialogs/output/RectilinearDialog.h"
#include "ui/dialogs/output/SaveAsImageDialog.h"
#include "ui/dialogs/settings/PanoImportDialog.h"
#include "ui/dialogs/settings/PanoInfoDialog.h"
#include "ui/dialogs/settings/PicInfoDialog.h"
#include "ui/QuillmereQT.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// A free function has no translation context of its own, so the texts are looked up under the main
// window's class. A text without a translation comes back unchanged, which leaves the German
// source text.
QString tr(const char* text)
{
    return QCoreApplication::translate("QuillmereQT", text);
}

// Shared by the import, the single panorama and the replacement questions. Folder, title and
// selection mode are written anew at each call; whatever else the dialog leaves in the state is
// still there at the next one, whichever question that is.
QStringList imagesFromOpenDialog(QWidget* parent, const QString& folder, const QString& title, bool multiple)
{
    // One state for the program's run: the results stay between runs.
    static OpenDialogState state = [] {
        // This runs once, at the first call. The image registry has to exist by then, because the
        // filter text is not built again later in the run.
        OpenDialogState s;
        if (norv::imageIoRegistry)
            s.filterText = QString::fromStdU16String(norv::imageIoRegistry->openFilter());
        return s;
    }();
    state.folder = folder;
    state.title = title;
    state.multipleSelection = multiple;
    const bool chosen = runImageOpenDialog(parent, state);
    QString chosenFolder;
    // Stays empty when the dialog was cancelled, and that is how callers recognise a cancel.
    QStringList paths;
    // The choice is read under the selection mode it was made in: a single choice is kept apart
    // from a list.
    if (chosen) collectChosenFiles(state, chosenFolder, paths);
    // This has to stay below collectChosenFiles, which reads the mode to tell a single choice from
    // a list.
    state.multipleSelection = true;
    return paths;
}

QStringList standardImagesToOpen(QWidget* parent, const QString& folder)
{
    return imagesFromOpenDialog(parent, folder, tr("Bilder importieren..."), true);
}

QString standardProjectSavePath(QWidget* parent, const QString& proposed)
{
    // The translated text is kept because it serves twice: as an entry of the filter list and,
    // after the dialog, to recognise that entry as the selected one. The two must match exactly.
    const QString hugin = tr("Hugin-Projekt (*.pto)");
    QString filter;
    QString chosen = QFileDialog::getSaveFileName(parent, tr("Projekt speichern..."), proposed,
                                                  tr("Panorama Projekt (*.qzp)") + QStringLiteral(";;") + hugin +
                                                      QStringLiteral(";;") + tr("Alle Dateien (*.*)"),
                                                  &filter);
    // A name without ending under the Hugin filter is a Hugin project; otherwise the caller adds
    // the program's own ending.
    if (!chosen.isEmpty() && filter == hugin && QFileInfo(chosen).suffix().isEmpty()) chosen += QStringLiteral(".pto");
    // With the Hugin filter "pano" becomes "pano.pto", while "pano.v2" counts as having a suffix
    // and stays as it is. A cancelled dialog gives an empty string, which the suffix test above
    // leaves empty.
    return chosen;
}

SaveImageChoice standardSaveImage(QWidget* parent, const QString& folder, const QString& name)
{
    // Left untouched until the dialog is accepted, so a cancel returns the defaults: accepted
    // false and both paths empty.
    SaveImageChoice choice;
    // The image data come from the main window's current document, not from an argument. Without a
    // main window, a document or a panorama the pointers stay null and the dialog still opens,
    // with a size of 0 x 0 and 8-bit pixels.
    norv::PanoDocument* document = mainWindow ? mainWindow->currentDocument() : nullptr;
    norv::PanoramaBase* pano = document ? document->panorama.get() : nullptr;
    SaveAsImageDialog& dialog = SaveAsImageDialog::shared(mainWindow ? static_cast<QWidget*>(mainWindow) : parent);
    dialog.setFileNames(name, folder);
    norv::ImageEntry* first = pano && !pano->images.empty() ? pano->images.front() : nullptr;
    int width = 0, height = 0, pixelType = norv::PixelType::Rgba8;
    if (pano && pano->resultImage) {
        width = pano->resultImage->width();
        height = pano->resultImage->height();
        pixelType = pano->resultImage->pixelType();
    }
    dialog.prepareForImage(width, height, pixelType, first ? &first->metadata : nullptr);
    // For an imported panorama the loaded image is preferred and the working image is the
    // fallback; for other projects only the working image counts. Either may be absent, hence the
    // default pixel type on the next line.
    const norv::PanoImage* source = first ? (pano->isImportedPanorama() && first->loadedImage
                                                 ? first->loadedImage.get()
                                                 : first->workingImage.get())
                                          : nullptr;
    dialog.sourcePixelType = source ? source->pixelType() : norv::PixelType::Rgba8;
    // Both indices stay -1 when there is no panorama to propose formats.
    int ldrFormat = -1, hdrFormat = -1;
    if (pano) pano->defaultFormatIndices(pixelType, &ldrFormat, &hdrFormat);
    dialog.selectFormats(ldrFormat, hdrFormat);
    const auto& formats = norv::programSettings.exportFormats;
    dialog.selectColourSpaces(formats.ldrOutputColorspace, formats.hdrOutputColorspace);
    // The dialog object outlives a single question. Without this reset an overwrite confirmed for
    // an earlier file would still count as confirmed for the next one.
    dialog.ldrOverwriteConfirmed = false;
    dialog.hdrOverwriteConfirmed = false;
    if (dialog.exec() != QDialog::Accepted) return choice;
    const SaveAsImageSettings s = dialog.readSettings();
    choice.accepted = true;
    choice.ldrPath = s.ldrPath;
    choice.hdrPath = s.hdrPath;
    choice.ldrFormat = s.ldrFormat;
    choice.hdrFormat = s.hdrFormat;
    choice.ldrPixelFormat = s.ldrPixelType;
    choice.hdrPixelFormat = s.hdrPixelType;
    choice.keepExif = s.keepExif;
    choice.resolution = s.resolution;
    choice.ldrColourSpace = s.ldrColourSpace;
    choice.hdrColourSpace = s.hdrColourSpace;
    return choice;
}

QString standardExportPath(QWidget* parent, const QString& title, const QString& filter,
                           const QString& proposed)
{
    // The dialog expects a filter as name and patterns separated by a bar, while callers may pass
    // the toolkit's form, so the state is built from either.
    ExportSaveDialogState state;
    state.title = title;
    // A filter given as the pair "Name (*.a;*.b)|*.a;*.b" is taken as it stands; "Name (*.a *.b)"
    // becomes that pair.
    if (filter.contains(QLatin1Char('|'))) {
        state.filterText = filter;
    } else {
        // Searching from the end picks the pattern list even when the name itself holds
        // parentheses. For "TIFF (*.tif *.tiff)" open is 5 and close is 18, so 12 characters from
        // position 6 are taken and the pair becomes "TIFF (*.tif *.tiff)|*.tif;*.tiff". A filter
        // without a closed pair of parentheses gets "*".
        const int open = filter.lastIndexOf(QLatin1Char('('));
        const int close = filter.lastIndexOf(QLatin1Char(')'));
        QString patterns =
            open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : QStringLiteral("*");
        state.filterText =
            filter + QLatin1Char('|') + patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(';');
    }
    // Types count from 1 here, so this preselects the first one. Its default extension then
    // decides the format: "psd" gives the Photoshop index, "tif" and "tiff" the TIFF index,
    // anything else -1.
    state.typeIndex = 1;
    const QString extension = state.defaultExtensionForType(1).toLower();
    if (norv::imageIoRegistry)
        state.formatIndex = extension == QLatin1String("psd") ? norv::imageIoRegistry->photoshopIndex
                          : extension.startsWith(QLatin1String("tif")) ? norv::imageIoRegistry->tiffIndex
                                                                         : -1;
    // The proposal is split for the dialog: "/a/b/pano.tif" gives the folder "/a/b" and the name
    // "pano.tif", and a bare name gives the folder ".". After an accepted dialog the same path
    // field holds the answer.
    const QFileInfo info(proposed);
    state.folder = info.path();
    state.path = info.fileName();
    return runExportSaveDialog(parent, state) ? state.path : QString();
}

// Enters the mode in the document's window (its view follows), or on a document without one.
void enterMode(norv::PanoDocument* document, int mode)
{
    if (!document) return;
    for (MDIChildWin* window : documentWindows())
        if (window->document.get() == document) {
            enterModeCommand(window, mode, -1);
            return;
        }
    // Reached when no open window holds the document; then only its edit state changes and there
    // is no view to follow.
    if (document->editState) document->editState->enterMode(mode, -1);
}

RotateChoice standardRotation(QWidget* parent)
{
    RotateChoice choice;
    RotateDialog dialog(parent);
    MDIChildWin* window = currentDocumentWindow();
    norv::PanoDocument* document = window ? window->document.get() : nullptr;
    const norv::tbaseImageData* image = nullptr;
    if (document && document->panorama && document->editState) {
        // The current item can lie outside the image list, so it is checked against the list
        // before use. If it does, the dialog gets a null image along with the colour context.
        const int item = document->editState->currentItem;
        const auto& images = document->panorama->images;
        if (item >= 0 && item < int(images.size()))
            image = images[std::size_t(item)]->workingImage ? images[std::size_t(item)]->workingImage.get()
                                                             : images[std::size_t(item)]->loadedImage.get();
        dialog.setImage(image, document->panorama->colourContext.get());
    }
    choice.accepted = dialog.exec() == QDialog::Accepted;
    // Angle and crop are read after a cancel as well, so a caller must look at accepted before
    // using them.
    choice.degrees = dialog.angle();
    choice.crop = dialog.cropRequested();
    return choice;
}

QString standardPanoramaImageToOpen(QWidget* parent, const QString& folder)
{
    // value(0) turns the empty list of a cancelled dialog into an empty string, where indexing the
    // list would fail.
    return imagesFromOpenDialog(parent, folder, tr("Panoramabild importieren..."), false).value(0);
}

void standardPosterPrint(QWidget* parent, norv::PanoDocument* document)
{
    // The document must have a panorama with a rendered result: both are dereferenced here without
    // a test, so the caller has to make sure of them first.
    norv::PanoramaBase& pano = *document->panorama;
    // The poster's colours are converted from the document's profile.
    const std::uint8_t* profile = nullptr;
    // Null and 0 remain when the document has no profile. Otherwise the pointer looks into the
    // document's own colour context, whose bytes must stay unchanged while the print window runs.
    std::size_t profileSize = 0;
    if (pano.colourContext && !pano.colourContext->documentProfiles.profileBytes.empty()) {
        profile = pano.colourContext->documentProfiles.profileBytes.data();
        profileSize = std::size_t(pano.colourContext->documentProfiles.profileBytes.size());
    }
    runPosterPrintDialog(parent, *pano.resultImage, &pano.postProcessor, 2, profile, profileSize, &pano);
}

// One round of the editor over the main window on the pair (first, second), the document's
// current image when first is -1.
KeypointEditorRound editorRound(QWidget* parent, norv::PanoDocument* document, int first, int second)
{
    // The defaults mean not accepted and not changed. They are returned at once when there is no
    // document or its panorama is not a multi-row one, as the editor works on that kind only.
    KeypointEditorRound round;
    auto* panorama = document ? dynamic_cast<norv::PanoramaMultiRow*>(document->panorama.get()) : nullptr;
    if (!panorama) return round;
    const int count = int(panorama->images.size());
    // Only a negative first image is replaced by the current one, and the range is checked
    // afterwards. With 5 images and current item 2, the pair (-1, -1) opens as (2, -1), and (1, 5)
    // opens as (1, -1).
    if (first < 0 && document->editState) first = document->editState->currentItem;
    QWidget* main = parent ? parent : mainWindow ? static_cast<QWidget*>(mainWindow) : QApplication::activeWindow();
    KeypointEditorDialog dialog(main, panorama, first >= 0 && first < count ? first : -1,
                                second >= 0 && second < count ? second : -1);
    if (main) {
        // The editor takes over the place of the window below it. The maximised state is passed on
        // separately because the geometry alone does not carry it.
        dialog.setGeometry(main->geometry());
        if (main->isMaximized()) dialog.setWindowState(Qt::WindowMaximized);
    }
    round.accepted = dialog.exec() == QDialog::Accepted;
    // The flag is copied whether or not the editor was accepted, so edits count only when both
    // fields are true.
    round.changed = dialog.changed;
    return round;
}

// The desktop's file manager selects the file when it offers the freedesktop call; otherwise the
// folder opens in whatever handles folders. No command line is built from the path.
void standardShowFile(const QString& path)
{
    const QFileInfo info(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // The call takes file URLs, not paths, so the path is made absolute and converted first.
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        // The GUI thread waits at most 3000 ms here. Anything but a proper reply, such as a
        // missing service or a timeout, goes on to the folder below.
        if (bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage) return;
    }
    // The containing folder is opened rather than the file, which would start the program
    // registered for that file type.
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

// The editor on the document's current image (its first link opens), then the alignment on what
// it left: optimised again after edits, only refreshed otherwise.
void standardKeypointEditor(norv::PanoDocument* document)
{
    MDIChildWin* const window = windowOfDocument(document);
    // The batch lives until the function returns, so it spans the editor as well as the alignment
    // that may follow. It has to be created before the editor opens.
    const DocumentHistory::Batch step(window ? window->history.get() : nullptr, pendingStepName(window),
                                      QCoreApplication::translate("QuillmereQT", "Kontrollpunkte bearbeiten"));
    const KeypointEditorRound round = editorRound(nullptr, document, -1, -1);
    // Edits accepted: optimise again from the matched pairs. Otherwise the stage stays: an
    // alignment that never finished must not count as done because the editor was closed.
    if (!round.accepted || !round.changed) {
        // Reached both by edits that were cancelled and by an accepted editor without changes.
        if (norv::hostCallbacks && norv::hostCallbacks->refreshView) norv::hostCallbacks->refreshView();
        return;
    }
    // Stage and modified mark are set even without a main window, in which case no alignment runs
    // and the document keeps them for a later one.
    document->projectState.stage = 3;
    document->projectState.modified = true;
    if (mainWindow) {
        AlignCall call;
        call.suppressWarnings = true;
        call.restoreTab = true;
        alignMultiRowCommand(*mainWindow, document, call);
    }
}

} // namespace

// These objects must be defined above seamsFilled: within one source file initialisation follows
// the order of definition, and the assignment needs constructed objects. An object that a test
// leaves empty throws std::bad_function_call when called.
std::function<QStringList(QWidget*, const QString&)> askImagesToOpen;
std::function<QString(QWidget*, const QString&)> askProjectSavePath;
std::function<SaveImageChoice(QWidget*, const QString&, const QString&)> askSaveImage;
std::function<QString(QWidget*, const QString&, const QString&, const QString&)> askExportPath;
std::function<void(norv::PanoDocument*)> showPresetsPanel;
std::function<void(norv::PanoDocument*)> showRenderPanel;
std::function<void(norv::PanoDocument*)> openKeypointEditor;
std::function<RotateChoice(QWidget*)> askRotation;
std::function<void(QWidget*, norv::PanoDocument*)> openPanoramaImportDialog;
std::function<bool(QWidget*, norv::PanoDocument*, int)> openMaskDialog;
std::function<void(QWidget*, norv::PanoDocument*)> showPanoramaProperties;
std::function<void(QWidget*, norv::PanoramaBase*, int)> showImageInformation;
std::function<void(QWidget*, norv::PanoDocument*, const PerspectiveSetup&)> openPerspectiveDialog;
std::function<KeypointEditorRound(QWidget*, norv::PanoDocument*, int, int)> runKeypointEditor;
std::function<void(const QString&)> showFileInFileManager;
std::function<QString(QWidget*, const QString&)> askPanoramaImageToOpen;
std::function<SizeChoice(QWidget*, int, int, int)> askPanoramaSize;
std::function<void(QWidget*, norv::PanoDocument*)> runPosterPrint;
std::function<QStringList(QWidget*, const QString&, const QString&)> askReplacementImages;

void connectPanoImportToMainWindow(PanoImportDialog& dialog)
{
    auto* main = qobject_cast<QuillmereQT*>(dialog.parentWidget());
    if (!main) return;
    // The callbacks hold a plain pointer to the main window. That works because the dialog is its
    // child and is destroyed with it at the latest.
    dialog.disableUi = [main] { main->disableUiForTask(); };
    dialog.enableUi = [main] { main->enableUiAfterTask(); };
    dialog.updateActions = [main] { main->updateActions(0); };
    dialog.continueImport = [main](bool withHorizon) {
        if (withHorizon)
            main->on_actionEditMRHorizon_triggered();
        else
            main->on_actionRender_triggered();
    };
}

// May be called repeatedly, since each assignment simply replaces what was there. A new function
// object needs its line here, otherwise it stays empty.
void restoreDialogSeams()
{
    askImagesToOpen = standardImagesToOpen;
    askProjectSavePath = standardProjectSavePath;
    askSaveImage = standardSaveImage;
    askExportPath = standardExportPath;
    showPresetsPanel = [](norv::PanoDocument* d) { enterMode(d, norv::EditModeFocal); };
    showRenderPanel = [](norv::PanoDocument* d) { enterMode(d, norv::EditModeRender); };
    openKeypointEditor = standardKeypointEditor;
    askRotation = standardRotation;
    // The wiring function goes along as an argument because the import window is created inside
    // runPanoImportDialog, where this code cannot reach it.
    openPanoramaImportDialog = [](QWidget* parent, norv::PanoDocument* document) {
        runPanoImportDialog(parent, document, connectPanoImportToMainWindow);
    };
    openMaskDialog = [](QWidget* parent, norv::PanoDocument* document, int image) {
        MDIChildWin* window = windowOfDocument(document);
        // Without a window there is neither an undo history nor a preview to refresh, so the
        // dialog runs on the document alone.
        if (!window) return runMaskDialog(parent, document, image);
        return runMaskDialog(parent, document, image, window->history.get(), [window] { window->invalidatePreview(); });
    };
    showPanoramaProperties = runPropertiesDialog;
    showImageInformation = runImageInfoDialog;
    openPerspectiveDialog = [](QWidget* parent, norv::PanoDocument* document, const PerspectiveSetup& setup) {
        runRectilinearDialog(parent, document, setup.panWidth, setup.tiltStart, setup.tiltEnd, setup.spherical,
                             setup.fullCircle);
    };
    // The standard openKeypointEditor calls editorRound directly and not through this object. A
    // test that wants no editor at all has to replace both.
    runKeypointEditor = editorRound;
    showFileInFileManager = standardShowFile;
    askPanoramaImageToOpen = standardPanoramaImageToOpen;
    askPanoramaSize = [](QWidget* parent, int width, int height, int dpi) {
        SizeChoice choice;
        // The dialog writes the new values straight into the choice through references; accepted
        // tells whether they may be used.
        choice.accepted = runSizeDialog(parent, width, height, dpi, choice.width, choice.height, choice.dpi);
        return choice;
    };
    runPosterPrint = standardPosterPrint;
    askReplacementImages = [](QWidget* parent, const QString& folder, const QString& title) {
        return imagesFromOpenDialog(parent, folder, title, true);
    };
}

namespace {
// The comma expression exists only to run the function during static initialisation; the
// constant's value is not needed.
const bool seamsFilled = (restoreDialogSeams(), true);
}
