#include "ui/shell/Translations.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Built by lrelease from tests/ui/shell/translations: German and English files, a second English
// file with the same locale, and a French file of an older version.
const QString folder = QStringLiteral(NORV_TEST_TRANSLATIONS);

QString fehler()
{
    return QCoreApplication::translate("TranslationsTest", "Fehler");
}

TEST(Translations, ListsOnlyValidFilesInNameOrder)
{
    scanTranslations(folder);
    ASSERT_EQ(languageList.size(), 4u);
    EXPECT_EQ(languageList[0].file, "");
    EXPECT_EQ(languageList[0].name, "automatisch");
    EXPECT_EQ(languageList[0].locale, "system");
    EXPECT_EQ(languageList[1].file, "quillmere_de.qm");
    EXPECT_EQ(languageList[1].name, "Deutsch");
    EXPECT_EQ(languageList[1].locale, "de-DE");
    EXPECT_EQ(languageList[2].file, "quillmere_en.qm");
    EXPECT_EQ(languageList[2].locale, "en-US");
    EXPECT_EQ(languageList[3].file, "quillmere_en_GB.qm");
    EXPECT_FALSE(systemLanguage.isEmpty());

    // Nothing but the automatic entry in a folder without translations.
    scanTranslations(QStringLiteral("/nonexistent"));
    EXPECT_EQ(languageList.size(), 1u);
}

TEST(Translations, InstallsTheChosenLanguage)
{
    struct Case
    {
        const char* name;
        QString requested;
        QString system;
        int index;
        QString text;
    };
    const Case cases[] = {
        {"a listed locale", "de-DE", "en-US", 1, "Fehler (de)"},
        // Two files with one locale: the first by name is the one selected.
        {"a shared locale", "en-US", "de-DE", 2, "Error"},
        // No French file that is valid: the system's language, automatic entry.
        {"an unlisted locale", "fr-FR", "en-US", 0, "Error"},
        {"automatic on a German system", "system", "de-DE", 0, "Fehler (de)"},
        // No file for the system's language: the German source texts.
        {"automatic without a file", "system", "ja-JP", 0, "Fehler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanTranslations(folder);
        systemLanguage = c.system;
        installTranslators(c.requested, folder);
        EXPECT_EQ(currentLanguageIndex, c.index);
        EXPECT_EQ(fehler(), c.text);
    }
    installTranslators(QStringLiteral("system"), QStringLiteral("/nonexistent"));
}

} // namespace
