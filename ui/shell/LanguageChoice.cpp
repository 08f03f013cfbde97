/*
 * Carries the language choice between the preferences' combo box and the shared
 * currentLanguageIndex, with the box's rows matching the positions in languageList. Loading fills
 * the box, storing moves the chosen row into the index, and the locale to save is read from the
 * index, so a new choice must be stored before the locale is asked for.
 */
#include "ui/shell/LanguageChoice.h"

#include "ui/shell/MessageBoxes.h"
#include "ui/shell/Translations.h"

#include <QComboBox>
#include <QCoreApplication>

void loadLanguageBox(QComboBox& box)
{
    box.clear();
    for (const LanguageEntry& entry : languageList) box.addItem(entry.name);
    const bool inList = currentLanguageIndex >= 0 && std::size_t(currentLanguageIndex) < languageList.size();
    // An empty list leaves the box without a row 0, so its index stays -1, which storeLanguageBox
    // turns down.
    box.setCurrentIndex(inList ? currentLanguageIndex : 0);
}

bool storeLanguageBox(const QComboBox& box, QWidget* parent)
{
    const int chosen = box.currentIndex();
    if (chosen < 0 || std::size_t(chosen) >= languageList.size() || chosen == currentLanguageIndex) return false;
    currentLanguageIndex = chosen;
    askQuestion(parent, QMessageBox::Information, QCoreApplication::translate("PrefsDialog", "Hinweis"),
                QCoreApplication::translate("PrefsDialog", "Die geänderte Sprach-Einstellung wird erst beim nächsten "
                                                           "Neustart der Anwendung angewandt."),
                QMessageBox::Ok, QMessageBox::Ok);
    return true;
}

QString languageLocaleToKeep()
{
    if (languageList.empty()) return QStringLiteral("system");
    const std::size_t i = currentLanguageIndex >= 0 && std::size_t(currentLanguageIndex) < languageList.size()
                              ? std::size_t(currentLanguageIndex)
                              : 0;
    return languageList[i].locale;
}
