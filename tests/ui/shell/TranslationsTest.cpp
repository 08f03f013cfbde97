#include "ui/shell/Translations.h"

#include "tests/ui/ModalAnswer.h"
#include "ui/shell/LanguageChoice.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>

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
        QString cancel; // the toolkit's standard button, from the toolkit's installed translations
    };
    const Case cases[] = {
        {"a listed locale", "de-DE", "en-US", 1, "Fehler (de)", "Abbrechen"},
        // Two files with one locale: the first by name is the one selected.
        {"a shared locale", "en-US", "de-DE", 2, "Error", "Cancel"},
        // No French file that is valid: the system's language, automatic entry.
        {"an unlisted locale", "fr-FR", "en-US", 0, "Error", "Cancel"},
        {"automatic on a German system", "system", "de-DE", 0, "Fehler (de)", "Abbrechen"},
        // No file for the system's language: the German source texts, and German buttons with them.
        {"automatic without a file", "system", "ja-JP", 0, "Fehler", "Abbrechen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scanTranslations(folder);
        systemLanguage = c.system;
        installTranslators(c.requested, folder);
        EXPECT_EQ(currentLanguageIndex, c.index);
        EXPECT_EQ(fehler(), c.text);
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove('&'), c.cancel);
    }
    installTranslators(QStringLiteral("system"), QStringLiteral("/nonexistent"));
}

// The preferences list the languages found, show the one in use, take a new choice with a note
// that it applies at the next start, and the close handler keeps the chosen locale.
TEST(Translations, PreferencesChooseTheLanguageForTheNextStart)
{
    scanTranslations(folder);
    installTranslators(QStringLiteral("en-US"), folder);
    ASSERT_EQ(currentLanguageIndex, 2);
    QComboBox box;
    loadLanguageBox(box);
    ASSERT_EQ(box.count(), 4);
    EXPECT_EQ(box.itemText(0), "automatisch");
    EXPECT_EQ(box.itemText(1), "Deutsch");
    EXPECT_EQ(box.currentIndex(), 2);

    {
        // Unchanged: no note.
        ModalAnswer note = ModalAnswer::clicking(QMessageBox::Ok);
        EXPECT_FALSE(storeLanguageBox(box, nullptr));
        EXPECT_EQ(note.count, 0);
    }
    box.setCurrentIndex(1);
    ModalAnswer note = ModalAnswer::clicking(QMessageBox::Ok);
    EXPECT_TRUE(storeLanguageBox(box, nullptr));
    EXPECT_EQ(note.count, 1);
    EXPECT_EQ(note.title, "Hinweis");
    EXPECT_TRUE(note.text.contains("nächsten Neustart"));
    EXPECT_EQ(currentLanguageIndex, 1);
    EXPECT_EQ(languageLocaleToKeep(), "de-DE");
    // The translators stay as they were until the next start.
    EXPECT_EQ(QCoreApplication::translate("QTranslator", "languageLocale"), "en_US");

    // An index outside the list keeps the automatic entry.
    currentLanguageIndex = 9;
    EXPECT_EQ(languageLocaleToKeep(), "system");
    loadLanguageBox(box);
    EXPECT_EQ(box.currentIndex(), 0);
    installTranslators(QStringLiteral("system"), QStringLiteral("/nonexistent"));
}

// Numbers in labels built with printf formats take the locale's decimal sign; points that are no
// decimal point (a sentence's end, an abbreviation) and labels under a point-writing locale stay.
TEST(Translations, LabelsWriteDecimalsAsTheLocaleDoes)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(localDecimals(QStringLiteral("Brennweite: 47.00mm ( = 75.20mm im KB-Format)")),
              QStringLiteral("Brennweite: 47,00mm ( = 75,20mm im KB-Format)"));
    EXPECT_EQ(localDecimals(QStringLiteral("Sichtfeld: 3. Bild, ca. 12.5° x .5")), QStringLiteral("Sichtfeld: 3. Bild, ca. 12,5° x .5"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(localDecimals(QStringLiteral("47.00mm")), QStringLiteral("47.00mm"));
    QLocale::setDefault(previous);
}

// The resampler's status has no catalogue where it is made: the hosts show it through the program's
// own, as every other status already comes translated. It stayed German in an English program.
TEST(Translations, AStatusOfTheEngineIsShownInTheProgramsLanguage)
{
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(NORV_PROGRAM_DIR "/quillmere_en.qm")));
    QCoreApplication::installTranslator(&english);
    EXPECT_EQ(shownStatus(u"Zuschneiden"), u"Cropping");
    EXPECT_EQ(shownStatus(u"Analysing images..."), u"Analysing images...");
    EXPECT_EQ(shownStatus(nullptr), u"");
    QCoreApplication::removeTranslator(&english);
    EXPECT_EQ(shownStatus(u"Zuschneiden"), u"Zuschneiden");
}

// Every text the program's sources mark for translation has its English in the catalogue, found
// as the catalogue is kept up to date (ui/CMakeLists.txt): a text marked in the engine and never
// added stayed German under the C locale (the panorama's field of view in a project, a reason why
// an alignment is not believed).
TEST(Translations, TheEnglishCatalogueHasEveryTextTheSourcesMark)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString catalogue = scratch.filePath(QStringLiteral("quillmere_en.ts"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NORV_SOURCE_DIR "/ui/translations/quillmere_en.ts"), catalogue));
    QProcess update;
    update.setWorkingDirectory(QStringLiteral(NORV_SOURCE_DIR));
    update.start(QStringLiteral(NORV_LUPDATE),
                 {"-locations", "none", "-target-language", "en_US", "-recursive", "ui/shell", "engine/project",
                  "engine/webexport", "engine/io", "engine/view/ProjectDocumentFile.cpp",
                  "plugins/tourgen/AppletExport.cpp", "plugins/tourgen/formats", "-ts", catalogue});
    ASSERT_TRUE(update.waitForFinished(60000));
    ASSERT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();
    QFile file(catalogue);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QStringList missing;
    const QRegularExpression message(QStringLiteral("<source>([^<]*)</source>\\s*<translation type=\"unfinished\""),
                                     QRegularExpression::DotMatchesEverythingOption);
    for (auto match = message.globalMatch(text); match.hasNext();) missing << match.next().captured(1);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral("\n")).toStdString();
}

} // namespace
