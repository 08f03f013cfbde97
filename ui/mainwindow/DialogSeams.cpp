#include "ui/mainwindow/DialogSeams.h"

#include "engine/view/EditState.h"
#include "engine/image/ColourContext.h"
#include "engine/image/StreamImage.h"
#include "engine/image/BitMask.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoramaBase.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/OutputNames.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/dialogs/output/ExportSaveDialog.h"
#include "ui/dialogs/editing/MaskFiles.h"
#include "ui/dialogs/output/ImageOpenDialog.h"
#include "ui/dialogs/output/PrintPosterDialog.h"
#include "ui/dialogs/output/SizeDialog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QUrl>

#include <cmath>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("QuillmereQT", text);
}

QStringList imagesFromOpenDialog(QWidget* parent, const QString& folder, const QString& title, bool multiple)
{
    // One state for the program's run: the results stay between runs.
    static OpenDialogState state = [] {
        OpenDialogState s;
        if (norv::imageIoRegistry)
            s.filterText = QString::fromStdU16String(norv::imageIoRegistry->openFilter());
        return s;
    }();
    state.folder = folder;
    state.title = title;
    state.multipleSelection = multiple;
    const bool chosen = runImageOpenDialog(parent, state);
    state.multipleSelection = true;
    if (!chosen) return {};
    QString chosenFolder;
    QStringList paths;
    collectChosenFiles(state, chosenFolder, paths);
    return paths;
}

QStringList standardImagesToOpen(QWidget* parent, const QString& folder)
{
    return imagesFromOpenDialog(parent, folder, tr("Bilder importieren..."), true);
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
    bool ok = false;
    choice.degrees = QInputDialog::getDouble(parent, tr("Drehen"), tr("Winkel:"), 0.0, -360.0, 360.0, 2, &ok);
    choice.accepted = ok;
    return choice;
}

QString standardPanoramaImageToOpen(QWidget* parent, const QString& folder)
{
    return imagesFromOpenDialog(parent, folder, tr("Panoramabild importieren..."), false).value(0);
}

void standardPosterPrint(QWidget* parent, norv::PanoDocument* document)
{
    norv::PanoramaBase& pano = *document->panorama;
    // The poster's colours are converted from the document's profile.
    const std::uint8_t* profile = nullptr;
    std::size_t profileSize = 0;
    if (pano.colourContext && !pano.colourContext->documentProfiles.profileBytes.empty()) {
        profile = pano.colourContext->documentProfiles.profileBytes.data();
        profileSize = std::size_t(pano.colourContext->documentProfiles.profileBytes.size());
    }
    runPosterPrintDialog(parent, *pano.resultImage, &pano.postProcessor, 2, profile, profileSize);
}

// Without the mask window a mask file is the way to a mask: it is loaded for the first image.
bool standardMaskDialog(QWidget* parent, norv::PanoDocument* document, int first)
{
    if (!document || !document->panorama || first < 0 || first >= int(document->panorama->images.size()))
        return false;
    std::u16string path;
    if (!loadMaskFile(parent, &path)) return false;
    std::unique_ptr<norv::BitMask> mask;
    if (MaskFiles::load(path, mask) != MaskFiles::ReadStatus::Read || !mask) {
        askQuestion(parent, QMessageBox::Critical, tr("Fehler"), tr("Die Maske konnte nicht geladen werden."),
                    QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
    document->panorama->images[std::size_t(first)]->mask.setBitMask(std::move(mask));
    return true;
}

// Until the properties window exists: the panorama's size, images and extent in a box.
void standardPanoramaProperties(QWidget* parent, norv::PanoDocument* document)
{
    if (!document || !document->panorama) return;
    const norv::PanoramaBase& pano = *document->panorama;
    QStringList lines;
    lines << tr("Bilder: %1").arg(pano.images.size());
    if (pano.resultImage)
        lines << tr("Panoramabild: %1 × %2 Pixel").arg(pano.resultImage->width()).arg(pano.resultImage->height());
    const double pan = pano.extent.panMax - pano.extent.panMin;
    const double tilt = pano.extent.tiltMax - pano.extent.tiltMin;
    if (pan > 0 && tilt > 0)
        lines << tr("Bildwinkel: %1° × %2°").arg(pan, 0, 'f', 1).arg(tilt, 0, 'f', 1);
    askQuestion(parent, QMessageBox::Information, tr("Panorama-Eigenschaften"), lines.join('\n'), QMessageBox::Ok,
                QMessageBox::Ok);
}

KeypointEditorRound standardKeypointEditor(QWidget*, norv::PanoDocument* document, int, int)
{
    openKeypointEditor(document);
    return {};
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
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        if (bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage) return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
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
std::function<void(QWidget*, norv::PanoDocument*)> openPanoramaImportDialog;
std::function<bool(QWidget*, norv::PanoDocument*, int)> openMaskDialog;
std::function<void(QWidget*, norv::PanoDocument*)> showPanoramaProperties;
std::function<void(QWidget*, norv::PanoDocument*, const PerspectiveSetup&)> openPerspectiveDialog;
std::function<KeypointEditorRound(QWidget*, norv::PanoDocument*, int, int)> runKeypointEditor;
std::function<void(const QString&)> showFileInFileManager;
std::function<QString(QWidget*, const QString&)> askPanoramaImageToOpen;
std::function<SizeChoice(QWidget*, int, int, int)> askPanoramaSize;
std::function<void(QWidget*, norv::PanoDocument*)> runPosterPrint;
std::function<QStringList(QWidget*, const QString&, const QString&)> askReplacementImages;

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
    // Until their windows exist: the imported panorama keeps the default extent and the
    // perspective window does not open.
    openPanoramaImportDialog = [](QWidget*, norv::PanoDocument*) {};
    openMaskDialog = standardMaskDialog;
    showPanoramaProperties = standardPanoramaProperties;
    openPerspectiveDialog = [](QWidget*, norv::PanoDocument*, const PerspectiveSetup&) {};
    runKeypointEditor = standardKeypointEditor;
    showFileInFileManager = standardShowFile;
    askPanoramaImageToOpen = standardPanoramaImageToOpen;
    askPanoramaSize = [](QWidget* parent, int width, int height, int dpi) {
        SizeChoice choice;
        choice.accepted = runSizeDialog(parent, width, height, dpi, choice.width, choice.height, choice.dpi);
        return choice;
    };
    runPosterPrint = standardPosterPrint;
    askReplacementImages = [](QWidget* parent, const QString& folder, const QString& title) {
        return imagesFromOpenDialog(parent, folder, title, true);
    };
}

namespace {
const bool seamsFilled = (restoreDialogSeams(), true);
}
