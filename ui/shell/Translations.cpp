#include "ui/shell/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

std::vector<LanguageEntry> languageList;
int currentLanguageIndex = 0;
QString systemLanguage;

namespace {

// Installed once and kept for the rest of the run; reloading replaces what they translate.
QTranslator& appTranslator()
{
    static QTranslator* translator = new QTranslator(QCoreApplication::instance());
    return *translator;
}

QTranslator& qtTranslator()
{
    static QTranslator* translator = new QTranslator(QCoreApplication::instance());
    return *translator;
}

QString localeOf(const QTranslator& translator)
{
    return translator.translate("QTranslator", "languageLocale").replace(QLatin1Char('_'), QLatin1Char('-'));
}

// The locale messages are asked in, as the C library chooses it: LC_ALL, else LC_MESSAGES, else
// LANG; none at all is the C locale.
QByteArray messageLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (!qEnvironmentVariableIsEmpty(name)) return qgetenv(name);
    return QByteArrayLiteral("C");
}

} // namespace

QString systemMessageLanguage()
{
    // The C locale is the one of scripts, services and compute nodes, and its messages are
    // English; as with the C library, a language list (LANGUAGE) does not apply there.
    const QByteArray locale = messageLocale();
    if (locale == "C" || locale == "POSIX" || locale.startsWith("C.") || locale.startsWith("POSIX."))
        return QStringLiteral("en");
    const QStringList ui = QLocale::system().uiLanguages();
    return ui.isEmpty() ? QLocale::system().name() : ui.first();
}

void addLanguage(const QString& file, const QString& name, const QString& locale)
{
    languageList.push_back({file, name, locale});
}

void scanTranslations(const QString& folder)
{
    currentLanguageIndex = 0;
    languageList.clear();
    addLanguage(QString(), QStringLiteral("automatisch"), QStringLiteral("system"));
    const QDir dir(folder);
    const QStringList files =
        dir.entryList({QStringLiteral("quillmere*.qm")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& file : files) {
        QTranslator probe;
        if (!probe.load(dir.filePath(file))) continue;
        if (probe.translate("QTranslator", "languageVersion") != QLatin1String("version4.0")) continue;
        addLanguage(file, probe.translate("QTranslator", "languageName"), localeOf(probe));
    }
    systemLanguage = systemMessageLanguage();
}

void installTranslators(const QString& requested, const QString& folder)
{
    bool known = false;
    for (std::size_t i = 1; i < languageList.size(); ++i)
        known = known || languageList[i].locale == requested;
    const bool automatic = !known;
    const QLocale locale(automatic ? systemLanguage : requested);
    currentLanguageIndex = 0;

    QTranslator& app = appTranslator();
    const bool translated =
        app.load(locale, QStringLiteral("quillmere"), QStringLiteral("_"), folder, QStringLiteral(".qm"));
    if (!automatic) {
        const QString loaded = localeOf(app);
        for (std::size_t i = 0; i < languageList.size(); ++i)
            if (languageList[i].locale == loaded) {
                currentLanguageIndex = int(i);
                break;
            }
    }
    QCoreApplication::installTranslator(&app);

    // The toolkit's own buttons and dialogs speak the language the program's texts are shown in:
    // without a translation of its own that is German, its source language.
    const QLocale toolkit = translated ? locale : QLocale(QLocale::German, QLocale::Germany);
    QTranslator& qt = qtTranslator();
    if (!qt.load(toolkit, QStringLiteral("qtbase"), QStringLiteral("_"), folder, QStringLiteral(".qm")))
        qt.load(toolkit, QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::location(QLibraryInfo::TranslationsPath), QStringLiteral(".qm"));
    QCoreApplication::installTranslator(&qt);
}

QString localDecimals(const QString& text)
{
    const QChar point = QLocale().decimalPoint();
    if (point == QLatin1Char('.')) return text;
    QString shown = text;
    for (int i = 1; i + 1 < shown.size(); ++i)
        if (shown[i] == QLatin1Char('.') && shown[i - 1].isDigit() && shown[i + 1].isDigit()) shown[i] = point;
    return shown;
}

std::u16string shownStatus(const char16_t* text)
{
    static const char* const untranslated[] = {QT_TRANSLATE_NOOP("norv", "Zuschneiden")};
    const std::u16string given = text ? std::u16string(text) : std::u16string();
    const QString words = QString::fromStdU16String(given);
    for (const char* source : untranslated)
        if (words == QString::fromUtf8(source)) return QCoreApplication::translate("norv", source).toStdU16String();
    return given;
}
