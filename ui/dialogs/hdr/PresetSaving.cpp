/*
 * Leads the user through saving a preset: name and categories, a question before overwriting, the
 * write itself and an error box if it fails. The writing is left to the caller's function, so the
 * same sequence serves different kinds of preset. Cancelling the dialog or declining the overwrite
 * returns false without a message.
 */
#include "ui/dialogs/hdr/PresetSaving.h"

#include "ui/dialogs/hdr/PostProcessingPresets.h"
#include "ui/dialogs/hdr/SavePostProcessingDialog.h"
#include "ui/shell/MessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <filesystem>

bool savePresetWithQuestions(QWidget* parent, const std::string& folder, int offered,
                             const std::function<bool(const std::u16string& name, int categories)>& write)
{
    int categories = 0;
    QString typed = askPresetNameAndCategories(parent, offered, categories);
    if (typed.isEmpty())
        return false;
    // The same replacement as in presetFileName, so the caller's function receives the cleaned
    // name and the check below looks at the file that name leads to.
    typed.replace(QLatin1Char('\\'), QLatin1Char('_')).replace(QLatin1Char('/'), QLatin1Char('_'));
    const std::u16string name = typed.toStdU16String();

    // A name that presetFileName refuses skips the overwrite question and goes on to write, whose
    // false result brings up the error box.
    if (const std::optional<std::string> file = ppPresets::presetFileName(name)) {
        std::error_code error;
        // If the check itself fails, exists returns false and no question is asked. Any answer
        // other than Yes gives up the save.
        if (std::filesystem::exists(std::filesystem::path(folder) / *file, error) &&
            askQuestion(parent, QMessageBox::Question, QCoreApplication::translate("PresetSaving", "Hinweis"),
                        QCoreApplication::translate("PresetSaving",
                                                    "Eine Einstellung mit dieser Bezeichnung existiert bereits!\n"
                                                    "Überschreiben?"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
            return false;
    }
    if (write(name, categories))
        return true;
    askQuestion(parent, QMessageBox::Critical, QCoreApplication::translate("PresetSaving", "Fehler"),
                QCoreApplication::translate("PresetSaving",
                                            "Einstellung konnte nicht gespeichert werden!\n"
                                            "Die Bezeichnung enthielt möglicherweise ein ungültiges Zeichen."),
                QMessageBox::Ok, QMessageBox::Ok);
    return false;
}
