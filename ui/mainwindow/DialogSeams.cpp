#include "ui/mainwindow/DialogSeams.h"

#include "engine/view/EditState.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/host/HostCallbacks.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "ui/QuillmereQT.h"
#include "ui/mainwindow/AlignCommands.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/dialogs/editing/KeypointEditorDialog.h"
#include "ui/dialogs/editing/MaskDialog.h"
#include "ui/dialogs/editing/RotateDialog.h"
#include "ui/dialogs/output/ExportSaveDialog.h"
#include "ui/dialogs/output/ImageOpenDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>

#include <algorithm>
#include <cmath>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("QuillmereQT", text);
}

QStringList standardImagesToOpen(QWidget* parent, const QString& folder)
{
    // One state for the program's run: selection mode and results stay between runs.
    static OpenDialogState state = [] {
        OpenDialogState s;
        if (norv::imageIoRegistry)
            s.filterText = QString::fromStdU16String(norv::imageIoRegistry->openFilter());
        return s;
    }();
    state.folder = folder;
    state.title = tr("Bilder importieren...");
    if (!runImageOpenDialog(parent, state))
        return {};
    QString chosenFolder;
    QStringList paths;
    collectChosenFiles(state, chosenFolder, paths);
    return paths;
}

QString standardProjectSavePath(QWidget* parent, const QString& proposed)
{
    return QFileDialog::getSaveFileName(parent, tr("Projekt speichern..."), proposed,
                                        tr("Panorama Projekt (*.qzp);;Alle Dateien (*.*)"));
}

SaveImageChoice standardSaveImage(QWidget* parent, const QString& folder, const QString& name)
{
    SaveImageChoice choice;
    choice.ldrPath =
        QFileDialog::getSaveFileName(parent, tr("Speichern als Bild..."), folder + "/" + name + ".jpg",
                                     tr("JPEG (*.jpg);;TIFF (*.tif);;PNG (*.png)"));
    choice.accepted = !choice.ldrPath.isEmpty();
    return choice;
}

QString standardExportPath(QWidget* parent, const QString& title, const QString& filter,
                           const QString& proposed)
{
    ExportSaveDialogState state;
    state.title = title;
    // "Name (*.a *.b)" becomes the pair "Name (*.a *.b)|*.a;*.b".
    const int open = filter.lastIndexOf(QLatin1Char('('));
    const int close = filter.lastIndexOf(QLatin1Char(')'));
    QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : QStringLiteral("*");
    state.filterText = filter + QLatin1Char('|') + patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(';');
    state.typeIndex = 1;
    const QString extension = state.defaultExtensionForType(1).toLower();
    if (norv::imageIoRegistry)
        state.formatIndex = extension == QLatin1String("psd") ? norv::imageIoRegistry->photoshopIndex
                          : extension.startsWith(QLatin1String("tif")) ? norv::imageIoRegistry->tiffIndex
                                                                         : -1;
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
        const int item = document->editState->currentItem;
        const auto& images = document->panorama->images;
        if (item >= 0 && item < int(images.size()))
            image = images[std::size_t(item)]->workingImage ? images[std::size_t(item)]->workingImage.get()
                                                             : images[std::size_t(item)]->loadedImage.get();
        dialog.setImage(image, document->panorama->colourContext.get());
    }
    choice.accepted = dialog.exec() == QDialog::Accepted;
    choice.degrees = dialog.angle();
    choice.crop = dialog.cropRequested();
    return choice;
}

// The editor on the document's current image (its first link opens), then the alignment on what
// it left: optimised again after edits, only refreshed otherwise.
void standardKeypointEditor(norv::PanoDocument* document)
{
    auto* panorama = document ? dynamic_cast<norv::PanoramaMultiRow*>(document->panorama.get()) : nullptr;
    if (!panorama) return;
    const int item = document->editState ? document->editState->currentItem : -1;
    QWidget* main = mainWindow ? static_cast<QWidget*>(mainWindow) : QApplication::activeWindow();
    KeypointEditorDialog dialog(main, panorama, item >= 0 && item < int(panorama->images.size()) ? item : -1, -1);
    if (main) {
        dialog.setGeometry(main->geometry());
        if (main->isMaximized()) dialog.setWindowState(Qt::WindowMaximized);
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Edits accepted: optimise again from the matched pairs. Otherwise the stage stays: an
    // alignment that never finished must not count as done because the editor was closed.
    if (!accepted || !dialog.changed) {
        if (norv::hostCallbacks && norv::hostCallbacks->refreshView) norv::hostCallbacks->refreshView();
        return;
    }
    document->projectState.stage = 3;
    document->projectState.modified = true;
    if (mainWindow) {
        AlignCall call;
        call.suppressWarnings = true;
        alignMultiRowCommand(*mainWindow, document, call);
    }
}

void standardMaskDialog(QWidget* parent, norv::PanoDocument* document, int image)
{
    if (!runMaskDialog(parent, document, image) || !document || !mainWindow) return;
    document->projectState.stage = std::min(document->projectState.stage, 3);
    AlignCall call;
    alignMultiRowCommand(*mainWindow, document, call);
}

} // namespace

std::function<QStringList(QWidget*, const QString&)> askImagesToOpen;
std::function<QString(QWidget*, const QString&)> askProjectSavePath;
std::function<SaveImageChoice(QWidget*, const QString&, const QString&)> askSaveImage;
std::function<QString(QWidget*, const QString&, const QString&, const QString&)> askExportPath;
std::function<void(norv::PanoDocument*)> showPresetsPanel;
std::function<void(norv::PanoDocument*)> showRenderPanel;
std::function<void(norv::PanoDocument*)> openKeypointEditor;
std::function<void(norv::PanoDocument*, int)> showImageAlignmentPanel;
std::function<void(norv::PanoDocument*, int)> showImageExposurePanel;
std::function<RotateChoice(QWidget*)> askRotation;
std::function<void(QWidget*, norv::PanoDocument*, int)> openMaskDialog;

void restoreDialogSeams()
{
    askImagesToOpen = standardImagesToOpen;
    askProjectSavePath = standardProjectSavePath;
    askSaveImage = standardSaveImage;
    askExportPath = standardExportPath;
    showPresetsPanel = [](norv::PanoDocument* d) { enterMode(d, norv::EditModeFocal); };
    showRenderPanel = [](norv::PanoDocument* d) { enterMode(d, norv::EditModeRender); };
    openKeypointEditor = standardKeypointEditor;
    // The commands have entered the mode already; the panel would select the image's fields.
    showImageAlignmentPanel = [](norv::PanoDocument*, int) {};
    showImageExposurePanel = [](norv::PanoDocument*, int) {};
    askRotation = standardRotation;
    openMaskDialog = standardMaskDialog;
}

namespace {
const bool seamsFilled = (restoreDialogSeams(), true);
}
