/*
 * Carries out the project commands of a document window: save, save as, image import and layer
 * export. Each command checks the document first, asks for paths where needed, calls the engine
 * and then refreshes title and view through the host callbacks. Saving falls through to save-as
 * when the document has no project file yet, and the import dialog hands its choice to
 * importImagesCommand. The folders in programSettings.recentFiles are shared state: the commands
 * read them as starting folders and write back the folder last used. Wait cursor and progress
 * window are tied to scopes, so early returns restore them too.
 */
#include "ui/mainwindow/ProjectCommands.h"

#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/project/ProjectFile.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ProjectDocumentFile.h"
#include "ui/QuillmereQT.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/DialogSeams.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/mainwindow/OutputNames.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <string>

namespace {

// Looks texts up in the context "QuillmereQT". The menu and action texts of the form use
// "QuillmereQTClass", so a text present in both needs an entry in each context.
QString tr(const char* text)
{
    return QCoreApplication::translate("QuillmereQT", text);
}

// The wait cursor for the life of a command, however it ends.
struct WaitCursor
{
    // Qt stacks override cursors, so each set needs exactly one restore. The pair in constructor
    // and destructor also keeps nested commands balanced.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The progress window for the life of a command, however it ends.
struct ProgressScope
{
    explicit ProgressScope(int cancellable) { progressBegin(cancellable); }
    ~ProgressScope() { progressEnd(); }
};

// With the writer's reason when it gave one (a missing folder is not a full disk); without one,
// the general guess.
void saveFailed(QWidget* parent, const std::string& reason = {})
{
    const QString text = reason.empty()
                             ? tr("Fehler beim Speichern! Datenträger voll oder schreibgeschützt!")
                             : tr("Fehler beim Speichern!") + QLatin1Char('\n') + QString::fromStdString(reason);
    askQuestion(parent, QMessageBox::Critical, tr("Fehler!"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void refreshDocumentWindow()
{
    // Either callback may be unset and is then skipped; the hostCallbacks pointer itself is
    // dereferenced unchecked and has to be in place before a command runs.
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
    // A path without suffix, or one that ends in a dot, comes back unchanged. Otherwise just the
    // last suffix and its dot go: "/a/pano.v2.qzp" has 14 characters, minus 3 minus 1 leaves the
    // first 10, "/a/pano.v2".
    if (info.suffix().isEmpty()) return path;
    return path.left(path.size() - info.suffix().size() - 1);
}

} // namespace

bool hasProjectFile(const norv::PanoDocument& document)
{
    if (!document.panorama) return false;
    // The path has to be absolute as well as a project file name, since a document never saved
    // carries a bare name here that could otherwise pass for a file in the current folder.
    const QFileInfo file(QString::fromStdU16String(document.panorama->projectName));
    return file.isAbsolute() && norv::isProjectFile(file.absoluteFilePath().toStdString());
}

bool saveProjectCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    if (!document || !document->panorama) return false;
    if (!hasProjectFile(*document)) return saveProjectAsCommand(main, document);
    std::string reason;
    // The edit that ended last is a step of its own before the saved state is marked.
    const QString pending = pendingStepName(windowOfDocument(document));
    // The step's name was read before it is recorded, and the same name is handed to markSaved
    // below, so the saved mark belongs to the state that was written.
    recordStep(windowOfDocument(document), pending);
    if (!norv::saveProject(document->panorama->projectName, document, &reason)) {
        // A failed write leaves without markSaved, so the history does not take the document for
        // saved.
        saveFailed(&main, reason);
        return false;
    }
    // A document may have no window, or a window without a history; the project is written all the
    // same and just the saved mark is left out.
    if (MDIChildWin* window = windowOfDocument(document); window && window->history) window->history->markSaved(pending);
    refreshDocumentWindow();
    return true;
}

bool saveProjectAsCommand(QuillmereQT& main, norv::PanoDocument* document)
{
    // Unlike plain saving, this also refuses a panorama without images. A first save of an empty
    // project ends here too, because saveProjectCommand forwards to this function.
    if (!document || !document->panorama || document->panorama->images.empty()) return false;
    WaitCursor wait;
    norv::PanoramaBase& pano = *document->panorama;
    const QString projectPath = proposedProjectPath(pano);
    // A project never saved carries its document name, which has no folder.
    const QString folder = QFileInfo(projectPath).isAbsolute() ? folderOf(projectPath) : QString();
    const auto& recent = norv::programSettings.recentFiles;
    // The starting folder is chosen in this order: the folder of the present project path, then
    // the import folder if the setting asks for it, then the folder of the last project save.
    const QString start = !folder.isEmpty() ? folder
                          : norv::programSettings.enabled.useImportAsExportDir
                              ? QString::fromStdU16String(recent.importDir)
                              : QString::fromStdU16String(recent.saveProjDir);
    // With a known folder the proposed path is used as it is. Without one, the name comes from the
    // source images if that setting is on, or else from the document, and is placed in the
    // starting folder.
    QString proposed = projectPath;
    if (norv::programSettings.enabled.suggestNameFromSrc && folder.isEmpty())
        proposed = QDir(start).filePath(suggestOutputFileName(pano));
    else if (folder.isEmpty())
        proposed = QDir(start).filePath(projectPath);
    QString chosen = askProjectSavePath(&main, proposed);
    if (chosen.isEmpty()) return false;
    chosen = QDir::toNativeSeparators(chosen);
    if (QFileInfo(chosen).suffix().isEmpty()) chosen += QStringLiteral(".qzp");
    // Tested before the step is recorded and anything is written, so a refusal leaves history,
    // project name and the remembered folder as they were.
    if (refusedAsSourceFile(&main, pano, chosen)) return false;
    std::string reason;
    const QString pending = pendingStepName(windowOfDocument(document));
    recordStep(windowOfDocument(document), pending);
    const bool saved = norv::saveProject(chosen.toStdU16String(), document, &reason);
    if (saved) {
        if (MDIChildWin* window = windowOfDocument(document); window && window->history)
            window->history->markSaved(pending);
        // The project takes its new path after a successful write alone. After a failure it keeps
        // the old one, and the next plain save still goes to the former file.
        pano.projectName = chosen.toStdU16String();
        norv::programSettings.recentFiles.saveProjDir = norv::directoryOfPath(pano.projectName);
    } else {
        saveFailed(&main, reason);
    }
    refreshDocumentWindow();
    return saved;
}

namespace {

// Below this side an image holds too few pixels for the feature detectors and the overlap search
// to find anything: its alignment can only fail.
constexpr int smallestMatchedSide = 16;

// Names the images from `first` on that are too small to be matched, once, right after they came.
void warnImagesTooSmall(QWidget* parent, const norv::PanoramaBase& pano, std::size_t first)
{
    QStringList named;
    // `first` is the image count before the import, so images that were already in the project are
    // not reported again.
    for (std::size_t i = first; i < pano.images.size(); ++i) {
        const norv::ImageEntry* entry = pano.images[i];
        // The loaded image is preferred and the working image stands in when there is none. An
        // entry with neither is passed over, as it has no size to judge.
        const norv::PanoImage* image =
            entry->loadedImage ? entry->loadedImage.get() : entry->workingImage.get();
        // Both sides have to reach the limit: 16 x 16 passes, while 4000 x 12 is named.
        if (!image || (image->width() >= smallestMatchedSide && image->height() >= smallestMatchedSide))
            continue;
        named << QStringLiteral("%1 (%2 x %3 Pixel)")
                     .arg(QFileInfo(QString::fromStdU16String(image->files.source.path)).fileName())
                     .arg(image->width())
                     .arg(image->height());
    }
    if (named.isEmpty()) return;
    // One arg() call fills both places marked %1, which gives "16 x 16".
    askQuestion(parent, QMessageBox::Warning, tr("Hinweis"),
                tr("Diese Bilder sind zu klein, um mit anderen Bildern abgeglichen zu werden (mindestens %1 x %1 "
                   "Pixel):")
                        .arg(smallestMatchedSide) +
                    QStringLiteral("\n") + named.join(QStringLiteral("\n")),
                QMessageBox::Ok, QMessageBox::Ok);
}

} // namespace

bool importImagesCommand(QuillmereQT& main, norv::PanoDocument* document, QStringList paths)
{
    if (!document || !document->panorama || document->projectState.stage > 1 || paths.isEmpty()) return false;
    // Orders by UTF-16 code units, independent of language and without regard to number values:
    // "img10.jpg" comes before "img2.jpg", and capitals before small letters.
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return a.toStdU16String() < b.toStdU16String(); });
    std::vector<std::u16string> files;
    for (const QString& path : paths) files.push_back(QFileInfo(path).absoluteFilePath().toStdU16String());
    bool loaded = false;
    const std::size_t before = document->panorama->images.size();
    {
        // The inner block ends cursor and progress window before the message box about small
        // images can open.
        WaitCursor wait;
        ProgressScope progress(0);
        // front() is valid because empty path lists were turned away above. The folder is
        // remembered before loading, so it stays even when the import fails.
        norv::programSettings.recentFiles.importDir = norv::directoryOfPath(files.front());
        loaded = document->panorama->loadImages(files, norv::programSettings.enabled.exifAutoRotate, nullptr,
                                                norv::programSettings.images.mpsr, false);
    }
    // From here on the steps run whether or not loading succeeded, since the call may have added
    // images before it reported failure.
    main.applyViewMode();
    if (document->editState) document->editState->enterMode(norv::EditModeImgSelect, -1);
    main.updateActions(0);
    refreshDocumentWindow();
    warnImagesTooSmall(&main, *document->panorama, before);
    return loaded;
}

void importImagesFromDialog(QuillmereQT& main, norv::PanoDocument* document)
{
    // No file dialog opens on top of another modal window. The stage test repeats that of
    // importImagesCommand, so the user is not asked for files that would then be refused.
    if (QApplication::activeModalWidget() || !document || !document->panorama ||
        document->projectState.stage > 1)
        return;
    const QStringList paths =
        askImagesToOpen(&main, QString::fromStdU16String(norv::programSettings.recentFiles.importDir));
    if (!paths.isEmpty()) importImagesCommand(main, document, paths);
}

namespace {

// Asks before files that exist under the given names are replaced; true when none exists or the
// user agreed.
bool numberedFilesMayBeReplaced(QWidget* parent, const QString& title, const QStringList& files)
{
    QStringList existing;
    for (const QString& file : files) {
        const QFileInfo info(file);
        // exists() follows links and is false for a link whose target is gone. Such a link still
        // occupies the name, hence the second test.
        if (info.exists() || info.isSymLink()) existing << info.fileName();
    }
    if (existing.isEmpty()) return true;
    const QString text = existing.size() == 1
                             ? tr("%1 ist bereits vorhanden.\nMöchten Sie sie ersetzen?").arg(existing.front())
                             : tr("%1 sind bereits vorhanden.\nMöchten Sie sie ersetzen?")
                                   .arg(existing.join(QStringLiteral(", ")));
    // No is the default button, and any answer other than Yes counts as a refusal.
    return askQuestion(parent, QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No) == QMessageBox::Yes;
}

} // namespace

bool exportLayersCommand(QuillmereQT& main, norv::PanoDocument* document, int kind)
{
    if (!document || !document->panorama) return false;
    norv::PanoramaBase& pano = *document->panorama;
    // The numbered series skips the size check. The flag is true for the layered Photoshop file
    // and false for the multi-page TIFF.
    if (kind != 1 && !warnExportFileSize(&pano, kind == 0)) return false;
    // The window's export texts: the three titles, then the three filters.
    const QString& title = main.exportTexts[std::size_t(kind)];
    const QString& filter = main.exportTexts[std::size_t(kind) + 3];
    const QString projectPath = QString::fromStdU16String(pano.projectName);
    const QString folder = QFileInfo(projectPath).isAbsolute() ? folderOf(projectPath) : QString();
    QString name = QFileInfo(withoutSuffix(projectPath)).fileName();
    if (norv::programSettings.enabled.suggestNameFromSrc && folder.isEmpty())
        name = suggestOutputFileName(pano);
    const QString start =
        folder.isEmpty() ? QString::fromStdU16String(norv::programSettings.recentFiles.saveLayerDir) : folder;
    const QString chosen = askExportPath(&main, title, filter, QDir(start).filePath(name));
    if (chosen.isEmpty()) return false;
    const std::u16string path = QFileInfo(chosen).absoluteFilePath().toStdU16String();
    // Remembered as soon as a name is chosen, so the folder stays even if the export is refused or
    // fails below.
    norv::programSettings.recentFiles.saveLayerDir = norv::directoryOfPath(path);
    QStringList outputs;
    for (const std::u16string& file : norv::layerExportFiles(pano, kind, path))
        outputs << QString::fromStdU16String(file);
    // The test covers the full list of files this kind will write, not just the name from the
    // dialog.
    if (refusedAsSourceFile(&main, pano, outputs)) return false;
    // The file dialog asked about the chosen name only; the series writes numbered names beside it.
    if (kind == 1 && !numberedFilesMayBeReplaced(&main, title, outputs)) return false;
    bool written = false;
    {
        WaitCursor wait;
        // The exports only reset the progress window between their steps; it closes here.
        ProgressScope progress(0);
        written = kind == 0   ? norv::exportPsdLayers(pano, path)
                  : kind == 1 ? norv::exportTiffSeries(pano, path)
                              : norv::exportMultiPageTiff(pano, path);
    }
    // The exporters return no reason, so the box shows the general text. It opens after the scope
    // above has closed the progress window.
    if (!written) saveFailed(&main);
    refreshDocumentWindow();
    return written;
}
