#include "ui/mainwindow/ProjectCommands.h"

#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/project/ProjectFile.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ProjectDocumentFile.h"
#include "ui/QuillmereQT.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/mainwindow/OutputNames.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("QuillmereQT", text);
}

// The wait cursor for the life of a command, however it ends.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The progress window for the life of a command, however it ends.
struct ProgressScope
{
    explicit ProgressScope(int cancellable) { progressBegin(cancellable); }
    ~ProgressScope() { progressEnd(); }
};

void saveFailed(QWidget* parent)
{
    askQuestion(parent, QMessageBox::Critical, tr("Fehler!"),
                tr("Fehler beim Speichern! Datenträger voll oder schreibgeschützt!"), QMessageBox::Ok,
                QMessageBox::Ok);
}

void refreshDocumentWindow()
{
    if (norv::hostCallbacks->updateDocumentTitle) norv::hostCallbacks->updateDocumentTitle();
    if (norv::hostCallbacks->refreshView) norv::hostCallbacks->refreshView();
}

QString folderOf(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
}

// The project path without its suffix (a document's name when it was never saved).
QString withoutSuffix(const QString& path)
{
    const QFileInfo info(path);
    if (info.suffix().isEmpty()) return path;
    return path.left(path.size() - info.suffix().size() - 1);
}

} // namespace

bool hasProjectFile(const norv::PanoDocument& document)
{
    if (!document.panorama) return false;
    const QFileInfo file(QString::fromStdU16String(document.panorama->projectName));
    return file.isAbsolute() && norv::isProjectFile(file.absoluteFilePath().toStdString());
}

bool saveProjectCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama) return false;
    if (!hasProjectFile(*document)) return saveProjectAsCommand(main, document);
    if (!norv::saveProject(document->panorama->projectName, document)) {
        saveFailed(&main);
        return false;
    }
    refreshDocumentWindow();
    return true;
}

bool saveProjectAsCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama || document->panorama->images.empty()) return false;
    WaitCursor wait;
    norv::PanoramaBase& pano = *document->panorama;
    const QString projectPath = QString::fromStdU16String(pano.projectName);
    // A project never saved carries its document name, which has no folder.
    const QString folder = QFileInfo(projectPath).isAbsolute() ? folderOf(projectPath) : QString();
    const auto& recent = norv::programSettings.recentFiles;
    const QString start = !folder.isEmpty() ? folder
                          : norv::programSettings.enabled.useImportAsExportDir
                              ? QString::fromStdU16String(recent.importDir)
                              : QString::fromStdU16String(recent.saveProjDir);
    QString proposed = projectPath;
    if (norv::programSettings.enabled.suggestNameFromSrc && folder.isEmpty())
        proposed = QDir(start).filePath(suggestOutputFileName(pano));
    else if (folder.isEmpty())
        proposed = QDir(start).filePath(projectPath);
    QString chosen = askProjectSavePath(&main, proposed);
    if (chosen.isEmpty()) return false;
    chosen = QDir::toNativeSeparators(chosen);
    if (QFileInfo(chosen).suffix().isEmpty()) chosen += QStringLiteral(".qzp");
    if (refusedAsSourceFile(&main, pano, chosen)) return false;
    const bool saved = norv::saveProject(chosen.toStdU16String(), document);
    if (saved) {
        pano.projectName = chosen.toStdU16String();
        norv::programSettings.recentFiles.saveProjDir = norv::directoryOfPath(pano.projectName);
    } else {
        saveFailed(&main);
    }
    refreshDocumentWindow();
    return saved;
}

bool importImagesCommand(QuillmereQT& main, norv::PanoDocument* document, QStringList paths)
{
    if (!document || !document->panorama || document->projectState.stage > 1 || paths.isEmpty()) return false;
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return a.toStdU16String() < b.toStdU16String(); });
    std::vector<std::u16string> files;
    for (const QString& path : paths) files.push_back(QFileInfo(path).absoluteFilePath().toStdU16String());
    bool loaded = false;
    {
        WaitCursor wait;
        ProgressScope progress(0);
        norv::programSettings.recentFiles.importDir = norv::directoryOfPath(files.front());
        loaded = document->panorama->loadImages(files, norv::programSettings.enabled.exifAutoRotate, nullptr,
                                                norv::programSettings.images.mpsr, false);
    }
    main.applyViewMode();
    if (document->editState) document->editState->enterMode(norv::EditModeImgSelect, -1);
    main.updateActions(0);
    refreshDocumentWindow();
    return loaded;
}

void importImagesFromDialog(QuillmereQT& main, norv::PanoDocument* document)
{
    if (QApplication::activeModalWidget() || !document || !document->panorama ||
        document->projectState.stage > 1)
        return;
    const QStringList paths =
        askImagesToOpen(&main, QString::fromStdU16String(norv::programSettings.recentFiles.importDir));
    if (!paths.isEmpty()) importImagesCommand(main, document, paths);
}

bool exportLayersCommand(QuillmereQT& main, norv::PanoDocument* document, int kind)
{
    if (!document || !document->panorama) return false;
    norv::PanoramaBase& pano = *document->panorama;
    if (kind != 1 && !warnExportFileSize(&pano, kind == 0)) return false;
    static const char* const titles[] = {"Bilder in Ebenen speichern...",
                                         "Bilder in nummerierter Folge von TIFFs speichern...",
                                         "Bilder in einem Multipage-TIFF speichern..."};
    const QString filter = kind == 0 ? tr("Adobe Photoshop (*.psd)") : tr("TIFF (*.tif *.tiff)");
    const QString projectPath = QString::fromStdU16String(pano.projectName);
    const QString folder = QFileInfo(projectPath).isAbsolute() ? folderOf(projectPath) : QString();
    QString name = QFileInfo(withoutSuffix(projectPath)).fileName();
    if (norv::programSettings.enabled.suggestNameFromSrc && folder.isEmpty())
        name = suggestOutputFileName(pano);
    const QString start =
        folder.isEmpty() ? QString::fromStdU16String(norv::programSettings.recentFiles.saveLayerDir) : folder;
    const QString chosen = askExportPath(&main, tr(titles[kind]), filter, QDir(start).filePath(name));
    if (chosen.isEmpty()) return false;
    const std::u16string path = QFileInfo(chosen).absoluteFilePath().toStdU16String();
    norv::programSettings.recentFiles.saveLayerDir = norv::directoryOfPath(path);
    bool written = false;
    {
        WaitCursor wait;
        written = kind == 0   ? norv::exportPsdLayers(pano, path)
                  : kind == 1 ? norv::exportTiffSeries(pano, path)
                              : norv::exportMultiPageTiff(pano, path);
    }
    if (!written) saveFailed(&main);
    refreshDocumentWindow();
    return written;
}
