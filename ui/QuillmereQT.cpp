#include "ui/QuillmereQT.h"

#include "engine/Folders.h"
#include "ui/shell/FormatText.h"

#include <QMessageBox>
#include <QTimer>

QuillmereQT* mainWindow = nullptr;

QuillmereQT::QuillmereQT(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Quillmere"));
    resize(1024, 700);
}

void QuillmereQT::updateActions(int)
{
    // Without document windows every action keeps the state the form gives it.
}

void QuillmereQT::checkTempFolderAccess(bool offerPreferences)
{
    tempFolderCheckDone = true;
    const std::u16string folder = norv::tempFolder();
    if (norv::checkFolderWritable(folder) == 0)
        return;
    QMessageBox::critical(this, tr("Fehler!"),
                          fillPlaceholder(tr("Lesen/Schreiben in den temporären Ordner\n %ls nicht möglich!\n Bitte "
                                             "prüfen oder anderen Ordner auswählen!"),
                                          QString::fromStdU16String(folder)),
                          QMessageBox::Ok);
    if (offerPreferences)
        QTimer::singleShot(0, this, [this] { emit temporaryFolderPreferencesRequested(); });
}
