#include "ui/mainwindow/DialogSeams.h"

#include "engine/view/EditState.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/view/PanoDocument.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/dialogs/output/ExportSaveDialog.h"
#include "ui/dialogs/output/ImageOpenDialog.h"
#include "ui/toolwindows/ToolWindowSeams.h"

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
    // The commands have entered the mode already; the panel takes the image.
    showImageAlignmentPanel = showToolWindowImage;
    showImageExposurePanel = showToolWindowImage;
    askRotation = standardRotation;
}

namespace {
const bool seamsFilled = (restoreDialogSeams(), true);
}
