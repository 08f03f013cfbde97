/*
 * Maps preset and folder names to paths under the per-user data folder and runs the common part of
 * saving. Every path is built from presetFolderPath, whose empty result means that no location is
 * known and is passed on by the functions above it. Separators in names are replaced before a path
 * is built.
 */
#include "ui/toolwindows/ToolPresetPanel.h"

#include "engine/host/Folders.h"
#include "platform/folders.h"
#include "ui/shell/MessageBoxes.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Works on its own copy. Applying it twice changes nothing more ("a/b" gives "a_b", which stays),
// so an already stored name may go through presetFilePath again.
QString storedName(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

QString trText(const char* text) { return QCoreApplication::translate("ToolboxDialog", text); }

} // namespace

QString presetFileName(const QString& name) { return storedName(name) + QStringLiteral(".ini"); }

QString presetFolderPath(const QString& folder)
{
    if (norv::userDataFolder.empty() || folder.isEmpty())
        return {};
    QString base = QString::fromStdU16String(norv::userDataFolder);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + storedName(folder) + QLatin1Char('/');
}

QString presetFilePath(const QString& folder, const QString& name)
{
    const QString base = presetFolderPath(folder);
    // Without this test an unknown folder would leave a bare file name, which resolves against the
    // working folder.
    return base.isEmpty() ? QString() : base + presetFileName(name);
}

bool makePresetFolder(const QString& folder)
{
    const QString path = presetFolderPath(folder);
    return !path.isEmpty() && platform::makeFolders(path.toStdString());
}

bool presetSaveSteps(QWidget* parent, const QString& folder, const QString& name,
                     const std::function<bool(const QString&)>& write)
{
    // An empty name or unknown folder ends here without a message; the caller sees the same false
    // as after a declined overwrite.
    if (name.isEmpty() || presetFolderPath(folder).isEmpty())
        return false;
    const QString stored = storedName(name);
    // The check uses the stored name, so "a/b" also meets an existing preset "a_b".
    if (QFileInfo::exists(presetFilePath(folder, stored)))
    {
        const auto answer = askQuestion(
            parent, QMessageBox::Question, trText("Hinweis"),
            trText("Eine Einstellung mit dieser Bezeichnung existiert bereits!\nÜberschreiben?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return false;
    }
    // The callback gets a name, not a path, and the preset folder is not created here; that is
    // left to it or to the caller.
    if (write(stored))
        return true;
    askQuestion(parent, QMessageBox::Critical, trText("Fehler"),
                trText("Einstellung konnte nicht gespeichert werden!\nDie Bezeichnung enthielt möglicherweise "
                       "ein ungültiges Zeichen."),
                QMessageBox::Ok, QMessageBox::Ok);
    return false;
}
