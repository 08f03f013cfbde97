/*
 * Loads a mask file into an image and saves an image's mask to a file, with the file dialogs and
 * messages around both. Loading reads the file into a bit mask and pastes it into the image;
 * saving derives a bit mask from the image and writes it. Both get their path from one replaceable
 * chooser and share a remembered folder in the program settings.
 */
#include "ui/dialogs/editing/MaskFileCommands.h"

#include "ui/dialogs/editing/MaskFiles.h"
#include "ui/dialogs/editing/MaskOperations.h"
#include "ui/shell/MessageBoxes.h"

#include "engine/host/SettingsFile.h"
#include "engine/image/ImageMask.h"
#include "engine/image/tbaseImageData.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

using namespace norv;

namespace {

// Qt returns an empty string when the user cancels; load and save both take that as the end of the
// command.
QString defaultChooser(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                       bool forSaving)
{
    return forSaving ? QFileDialog::getSaveFileName(parent, caption, folder, filter)
                     : QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

// Starts with the default chooser, and setFileChooser puts no empty function in its place, so load
// and save call it unchecked.
MaskFileCommands::FileChooser& chooser()
{
    static MaskFileCommands::FileChooser current = defaultChooser;
    return current;
}

QString maskFolder()
{
    return QString::fromStdU16String(programSettings.recentFiles.maskSaveDir);
}

// Keeps the folder without the file name: after "/a/b/m.png" the next dialog starts in "/a/b".
void rememberFolderOf(const QString& path)
{
    programSettings.recentFiles.maskSaveDir = QFileInfo(path).absolutePath().toStdU16String();
}

// Qt keeps override cursors on a stack, so each one set needs its restore; the destructor does
// that even when an exception leaves the block. The blocks using it end before a message box
// opens, which therefore appears without the wait cursor.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

namespace MaskFileCommands {

void setFileChooser(FileChooser newChooser)
{
    chooser() = newChooser ? std::move(newChooser) : FileChooser(defaultChooser);
}

// Returns true only after the mask was pasted into the image. Without pixel memory, on cancel or
// on a failed read it returns false and the image is untouched.
bool load(QWidget* dialog, tbaseImageData& image)
{
    if (!image.hasMemory()) return false;
    // The process's current directory is left alone: the dialog gets the folder to start in.
    const QString path =
        chooser()(dialog, QCoreApplication::translate("MaskDialog", "Maske laden"), maskFolder(), QCoreApplication::translate("MaskDialog", "Quillmere Maske (*.png)"), false);
    if (path.isEmpty()) return false;
    // Remembered before the read, so the next dialog starts here even if this file fails; save
    // remembers its folder only after a successful write.
    rememberFolderOf(path);
    std::unique_ptr<BitMask> mask;
    MaskFiles::ReadStatus status;
    {
        WaitCursor wait;
        status = MaskFiles::load(path.toStdU16String(), mask);
    }
    // A file that does not read leaves the mask as it was: clearing it would lose the user's
    // work for a wrong choice in the file dialog.
    if (status != MaskFiles::ReadStatus::Read) {
        const QString text =
            status == MaskFiles::ReadStatus::UnknownFormat
                ? QCoreApplication::translate("MaskDialog", "Unbekanntes oder ungeeignetes Bildformat für Maske in Datei %1 !")
                : QCoreApplication::translate("MaskDialog", "Die Maske in Datei %1 konnte nicht gelesen werden: die Datei ist "
                                                            "beschädigt oder unvollständig. Die Maske bleibt unverändert.");
        askQuestion(dialog, QMessageBox::Critical, QCoreApplication::translate("MaskDialog", "Fehler"), text.arg(path),
                    QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
    // The paste takes an ImageMask, so the bits just read are moved into a local one, which lasts
    // until the function returns.
    ImageMask holder;
    holder.setBitMask(std::move(mask));
    MaskOperations::paste(image, holder);
    return true;
}

void save(QWidget* dialog, QWidget* mainWindow, const tbaseImageData& image, const PanoramaBase* project)
{
    if (!image.hasMemory()) return;
    // Made before the file dialog opens, so a user whose image has no mask is told at once instead
    // of choosing a name for nothing.
    const std::unique_ptr<BitMask> mask = createTransparencyMask(image);
    if (!mask) {
        askQuestion(dialog, QMessageBox::Information, QCoreApplication::translate("MaskDialog", "Hinweis!"), QCoreApplication::translate("MaskDialog", "Das Bild enthält keine Maske zum Speichern."),
                    QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    QString path = chooser()(dialog, QCoreApplication::translate("MaskDialog", "Maske speichern..."), maskFolder(), QCoreApplication::translate("MaskDialog", "Quillmere Maske (*.png)"), true);
    if (path.isEmpty()) return;
    // The extension is settled before the source file check, so the check sees the same name that
    // is written and remembered below.
    const std::u16string file = MaskFiles::withMaskExtension(QDir::toNativeSeparators(path).toStdU16String());
    if (project && refusedAsSourceFile(dialog, *project, QString::fromStdU16String(file))) return;
    bool saved;
    {
        WaitCursor wait;
        saved = MaskFiles::save(*mask, file);
    }
    if (!saved) {
        askQuestion(mainWindow, QMessageBox::Critical, QCoreApplication::translate("MaskDialog", "Fehler"),
                    QCoreApplication::translate("MaskDialog", "Fehler beim Speichern! Bild wurde nicht gespeichert."), QMessageBox::Ok, QMessageBox::Ok);
        askQuestion(dialog, QMessageBox::Critical, QCoreApplication::translate("MaskDialog", "Fehler!"),
                    QCoreApplication::translate("MaskDialog", "Fehler beim Speichern! Datenträger voll oder schreibgeschützt!"), QMessageBox::Ok,
                    QMessageBox::Ok);
        return;
    }
    rememberFolderOf(QString::fromStdU16String(file));
}

} // namespace MaskFileCommands
