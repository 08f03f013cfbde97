#include "ui/mainwindow/DialogSeams.h"

#include "engine/view/EditState.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/dialogs/output/ExportSaveDialog.h"
#include "ui/dialogs/output/ImageOpenDialog.h"
#include "ui/dialogs/output/SaveAsImageDialog.h"
#include "ui/QuillmereQT.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>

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
    const norv::PanoImage* source = first ? (pano->isImportedPanorama() && first->loadedImage
                                                 ? first->loadedImage.get()
                                                 : first->workingImage.get())
                                          : nullptr;
    dialog.sourcePixelType = source ? source->pixelType() : norv::PixelType::Rgba8;
    int ldrFormat = -1, hdrFormat = -1;
    if (pano) pano->defaultFormatIndices(pixelType, &ldrFormat, &hdrFormat);
    dialog.selectFormats(ldrFormat, hdrFormat);
    const auto& formats = norv::programSettings.exportFormats;
    dialog.selectColourSpaces(formats.ldrOutputColorspace, formats.hdrOutputColorspace);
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
    bool ok = false;
    choice.degrees = QInputDialog::getDouble(parent, tr("Drehen"), tr("Winkel:"), 0.0, -360.0, 360.0, 2, &ok);
    choice.accepted = ok;
    return choice;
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

void restoreDialogSeams()
{
    askImagesToOpen = standardImagesToOpen;
    askProjectSavePath = standardProjectSavePath;
    askSaveImage = standardSaveImage;
    askExportPath = standardExportPath;
    showPresetsPanel = [](norv::PanoDocument* d) { enterMode(d, norv::EditModeFocal); };
    showRenderPanel = [](norv::PanoDocument* d) { enterMode(d, norv::EditModeRender); };
    // The editor is a window of its own; without it the alignment stays as it is.
    openKeypointEditor = [](norv::PanoDocument*) {};
    // The commands have entered the mode already; the panel would select the image's fields.
    showImageAlignmentPanel = [](norv::PanoDocument*, int) {};
    showImageExposurePanel = [](norv::PanoDocument*, int) {};
    askRotation = standardRotation;
}

namespace {
const bool seamsFilled = (restoreDialogSeams(), true);
}
