#include "ui/mainwindow/DialogSeams.h"

#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"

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
    return QFileDialog::getOpenFileNames(
        parent, tr("Bilder öffnen"), folder,
        tr("Bilder (*.jpg *.jpeg *.tif *.tiff *.png *.psd *.bmp);;Alle Dateien (*.*)"));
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
    return QFileDialog::getSaveFileName(parent, title, proposed, filter);
}

void enterMode(norv::PanoDocument* document, int mode)
{
    if (document && document->editState) document->editState->enterMode(mode, -1);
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
