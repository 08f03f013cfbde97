#pragma once

#include <QString>

#include <string>
#include <vector>

// The languages the program can show, found beside the executable at start-up. GUI thread only;
// filled once by scanTranslations before any window exists.
struct LanguageEntry
{
    QString file;   // file name inside the folder scanned; empty for the automatic entry
    QString name;   // the language's own name, as the file gives it
    QString locale; // "de-DE" (hyphen, never underscore); "system" for the automatic entry
};

// Entry 0 is always ("", "automatisch", "system"); then one entry per valid translation file, in
// the order of the file names.
extern std::vector<LanguageEntry> languageList;
// The entry in use; 0 = the system's language.
extern int currentLanguageIndex;
// The system's first user-interface language, else its locale's name; "en" under the C locale.
extern QString systemLanguage;

// The language the environment asks messages in: "en" where the messages' locale (LC_ALL, else
// LC_MESSAGES, else LANG) is C or POSIX or none is set, else the system's first user-interface
// language (LANGUAGE first), else its locale's name.
QString systemMessageLanguage();

// Appends an entry to languageList.
void addLanguage(const QString& file, const QString& name, const QString& locale);

// Builds languageList from the files "quillmere*.qm" of `folder` that load and whose
// "languageVersion" (context "QTranslator") reads "version4.0", and sets systemLanguage. Other
// files are skipped without a message. Does not change the current folder.
void scanTranslations(const QString& folder);

// Installs the program's and the toolkit's translators for `locale` ("de-DE"), or for the system's
// language when that locale is "system" or no entry of languageList has it; sets
// currentLanguageIndex. The program's file is "quillmere_<locale>.qm" in `folder` (the toolkit's
// fallback rules choose: "de_DE", then "de"); the toolkit's "qtbase_<locale>.qm" in `folder`,
// else in the toolkit's own translations folder. A missing program file leaves the German source
// texts, and the toolkit's texts then follow them in German.
// Call after scanTranslations.
void installTranslators(const QString& locale, const QString& folder);

// `text`, built with a printf format, with the decimal point of each of its numbers written as the
// user's locale writes it ("47,00mm" in German), as the spin boxes beside such labels show theirs.
QString localDecimals(const QString& text);

// A status the engine's parts below the project show (the resampler's "Zuschneiden"), named in the
// program's own words for want of a catalogue there: in the language the program speaks. Every
// other status, already in that language, passes as it came.
std::u16string shownStatus(const char16_t* text);
