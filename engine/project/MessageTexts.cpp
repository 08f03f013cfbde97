/*
 * Looks German source texts up in the "norv" context of the installed translators and hands the
 * result on as UTF-16, UTF-8 or QString; where no translation is found, Qt gives the source text
 * back. The long out-of-memory text is built from the short one. The picture error goes one step
 * further: it formats its text into a fixed buffer and passes that to the host's message box.
 */
#include "engine/project/MessageTexts.h"

#include "engine/host/HostCallbacks.h"
#include "engine/io/PathUtilities.h"

#include <QCoreApplication>

namespace norv {

std::u16string shownText(const char* source)
{
    return QCoreApplication::translate("norv", source).toStdU16String();
}

std::string shownUtf8(const char* source)
{
    return QCoreApplication::translate("norv", source).toStdString();
}

QString errorTitle()
{
    return QCoreApplication::translate("norv", "Fehler");
}

QString outOfMemoryText()
{
    return QCoreApplication::translate("norv", "Nicht ausreichend Speicher im System verfügbar!");
}

QString outOfMemoryAdvice()
{
    return outOfMemoryText() + QLatin1Char('\n') +
           QCoreApplication::translate("norv",
                                       "Versuchen Sie das Panorama mit verkleinerten Ausgangsbildern neu zu "
                                       "erzeugen!");
}

QString notAReadableProjectFileText()
{
    return QCoreApplication::translate(
        "norv", "Die Datei lässt sich nicht öffnen (keine lesbare gewöhnliche Datei).");
}

QString outOfThreadsText()
{
    return QCoreApplication::translate("norv", "Nicht ausreichend Systemressourcen verfügbar: es kann kein weiterer "
                                               "Thread gestartet werden!");
}

QString temporarySpaceAdvice()
{
    return QCoreApplication::translate("norv",
                                       "Nicht ausreichend temporärer Speicher auf der Festplatte verfügbar!\n"
                                       "Bitte ändern Sie das Laufwerk zum Speichern temporärer Dateien.");
}

void reportUnreadablePicture(const std::u16string& path)
{
    // A translation must keep the single %ls, since the path is the one argument passed for it.
    const std::u16string format =
        shownText(QT_TRANSLATE_NOOP("norv", "Fehler beim Laden als Bild von %ls !"));
    char16_t text[1024];
    // A negative result means the text was not completed; formatting again from the start replaces
    // whatever the first call left in the buffer.
    if (swprintfLocalized(text, 1024, format.c_str(), path.c_str()) < 0)
        swprintfLocalized(text, 1024, format.c_str(), u"");
    // The temporary string behind the title lives until this statement ends, so its pointer holds
    // for the length of the call.
    hostCallbacks->showCritical(text, errorTitle().toStdU16String().c_str());
}

} // namespace norv
