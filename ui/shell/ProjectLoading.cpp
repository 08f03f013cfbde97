/*
 * Opens a project file into a new document and adds a document to the list whether or not the
 * opening succeeded. loadProjectDocument calls the engine in a loop: a missing image leads to
 * askForMovedImageFolder, and the chosen folder starts another attempt with a fresh document.
 * Afterwards it either updates the remembered folders or turns the result into a message, starting
 * from projectLoadMessage. Progress is reported through the host callbacks, and each progressBegin
 * has its batchProgressEnd.
 */
#include "ui/shell/ProjectLoading.h"

#include "engine/host/SettingsFile.h"
#include "engine/host/HostCallbacks.h"
#include "engine/interchange/PtoFile.h"
#include "engine/io/PathUtilities.h"
#include "engine/project/PanoImage.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ProjectDocumentFile.h"
#include "engine/project/MessageTexts.h"
#include "platform/files.h"
#include "ui/QuillmereQT.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/shell/BatchRun.h"
#include "ui/shell/FormatText.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>

DocumentList::DocumentList() = default;
DocumentList::~DocumentList() = default;

namespace {

// The first attempt, the retries and the replacement after a failure all build their document
// here, so they share name, number and kind.
std::unique_ptr<norv::PanoDocument> newDocument(const QString& name, int number, int kind)
{
    return std::make_unique<norv::PanoDocument>(name.toStdU16String(), number, kind, previewToDocumentWindows());
}

} // namespace

QString projectLoadMessage(int result, const QString& path)
{
    switch (norv::ProjectOpenResult(result)) {
    case norv::ProjectOpenResult::CannotOpen:
        return fillPlaceholder(QCoreApplication::translate("QuillmereQT", "Datei %ls nicht gefunden!"), path);
    case norv::ProjectOpenResult::NotAProject:
        return QCoreApplication::translate("QuillmereQT", "Kein gültiges Panorama-Projekt!");
    case norv::ProjectOpenResult::Damaged:
        return QCoreApplication::translate("QuillmereQT", "Fehlerhaftes Panorama-Projekt!");
    case norv::ProjectOpenResult::ImageSizeChanged:
        return QCoreApplication::translate(
            "QuillmereQT", "Die Größe eines oder mehrerer Einzelbilder stimmt nicht mehr mit der "
                           "ursprünglichen Größe überein!");
    default: return QString();
    }
}

QString askForMovedImageFolder(QWidget* parent, const QString& missingImage)
{
    const QString question = fillPlaceholder(
        QCoreApplication::translate(
            "QuillmereQT",
            "Ein im Panorama enthaltenes Bild wurde nicht mehr an seinem ursprünglichen Speicherort "
            "gefunden: %ls\nSollen die Bilder in einem anderen Verzeichnis gesucht werden?"),
        missingImage);
    if (norv::hostCallbacks->askYesNo(question.toStdU16String().c_str(), nullptr) != norv::hostButtonYes)
        return QString();
    // Starts in the folder part of the missing image's path. A dismissed dialog gives an empty
    // string, which the caller treats like the No above.
    return QFileDialog::getExistingDirectory(parent,
                                             QCoreApplication::translate("QuillmereQT", "Ordner auswählen:"),
                                             QFileInfo(missingImage).absolutePath());
}

bool loadProjectDocument(DocumentList& documents, const QString& path, int number, QStringList* warnings)
{
    if (warnings) warnings->clear();
    norv::hostCallbacks->progressBegin(1);
    norv::hostCallbacks->progressStatus(
        QCoreApplication::translate("QuillmereQT", "Projekt laden...").toStdU16String().c_str());
    const std::u16string file = path.toStdU16String();
    // Only kind 2 is taken over from the file; every other answer becomes 0.
    const int kind = norv::projectKindOfFile(path.toStdString()) == 2 ? 2 : 0;
    const QString name =
        QCoreApplication::translate("QuillmereQT", "Neues Panorama ") + QString::number(number);
    std::unique_ptr<norv::PanoDocument> document = newDocument(name, number, kind);
    auto& items = documents.items;
    // Runs before the new document joins the list, which would otherwise be removed for having no
    // images yet. The remaining documents keep their order.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const auto& d) { return !d->panorama || d->panorama->images.empty(); }),
                items.end());

    std::u16string searchFolder;
    norv::ProjectOpening opening;
    norv::ProjectOpenResult result;
    // The loop ends with the first result other than ImageMissing or with a declined question.
    // searchFolder holds just the folder chosen last; an earlier choice is replaced, not added to.
    for (;;) {
        result = norv::openProject(file, document.get(), searchFolder, opening);
        if (result != norv::ProjectOpenResult::ImageMissing) break;
        // Cancelled before anything else: the new document's panorama has nothing yet.
        batchProgressEnd();
        const QString folder =
            askForMovedImageFolder(mainWindow, QString::fromStdString(opening.missingFile));
        // Progress starts again even when the question was declined, so that the batchProgressEnd
        // at the end of the function has a begin to match.
        norv::hostCallbacks->progressBegin(1);
        // The result stays ImageMissing, for which projectLoadMessage has no text.
        if (folder.isEmpty()) break;
        searchFolder = folder.toStdU16String();
        // The next attempt starts from an empty document, not from what the last one left behind.
        document = newDocument(name, number, kind);
    }
    // A cancelled load counts as loaded once the panorama has reached stage 1; below that it takes
    // the failure path and the document is replaced.
    const bool loaded = result == norv::ProjectOpenResult::Ok ||
                        (result == norv::ProjectOpenResult::Cancelled && document->panorama->state->stage >= 1);
    if (loaded) {
        document->panorama->projectName = file;
        if (warnings)
            for (const std::string& warning : opening.warnings) *warnings << QString::fromStdString(warning);
        // The next open dialog starts where this project came from, however it was opened.
        norv::programSettings.recentFiles.loadProjDir = norv::directoryOfPath(file);
        const auto& images = document->panorama->images;
        // An imported panorama's picture is its working image.
        const norv::PanoImage* first = images.empty() ? nullptr
                                       : images.front()->loadedImage ? images.front()->loadedImage.get()
                                                                     : images.front()->workingImage.get();
        // Without images, or when the first one has neither picture, importDir stays as it was.
        if (first) {
            QString folder = QFileInfo(QString::fromStdU16String(first->files.source.path)).absolutePath();
            // importDir is stored with a closing slash: a source /data/pics/a.jpg gives the folder
            // /data/pics and the setting /data/pics/.
            if (!folder.isEmpty()) norv::programSettings.recentFiles.importDir = (folder + "/").toStdU16String();
        }
    } else {
        // A project the memory cannot hold is not damaged.
        QString text = opening.outOfMemory
                           ? QCoreApplication::translate("QuillmereQT",
                                                         "Nicht ausreichend Speicher im System verfügbar!")
                           : projectLoadMessage(int(result), path);
        // A name that is there was found: whatever its kind, it is said why it is no file to read
        // (a FIFO, a device, a script too large) in place of "nicht gefunden!". A Hugin project's
        // reader says in German what else it refused.
        const bool there = result == norv::ProjectOpenResult::CannotOpen && QFileInfo::exists(path);
        // The order of these tests matters. A name that exists but is no readable regular file
        // comes first, then an existing file with the pto ending, whose reader's error replaces
        // the general message. In the remaining pto cases the error is added on a second line. The
        // memory message is left as it is by all three.
        if (!opening.outOfMemory && there && !platform::isReadableRegularFile(path.toStdString()))
            text = norv::notAReadableProjectFileText();
        else if (!opening.outOfMemory && !opening.error.empty() && there && norv::hasPtoEnding(path.toStdString()))
            text = QString::fromStdString(opening.error);
        else if (!opening.outOfMemory && !opening.error.empty() && norv::hasPtoEnding(path.toStdString()))
            text += QStringLiteral("\n") + QString::fromStdString(opening.error);
        // Reported before batchProgressEnd below, because the Qt callbacks show an error only
        // while the progress window exists.
        if (!text.isEmpty())
            norv::hostCallbacks->progressError(
                text.toStdU16String().c_str(),
                QCoreApplication::translate("QuillmereQT", "Fehler!").toStdU16String().c_str());
        // Whatever a failed opening built is dropped.
        document = newDocument(name, number, kind);
        // The replacement holds nothing worth saving, so it must not count as changed.
        document->projectState.modified = false;
    }
    // Loaded or replaced, the document becomes the last item, where a caller can pick it up.
    items.push_back(std::move(document));
    batchProgressEnd();
    return loaded;
}
