#pragma once

#include <QString>

#include <string>

// The engine's messages in the language the program speaks (its installed translations; German,
// the texts' own language, without one). The texts said in more than one place are here once, so
// that each is the same words wherever it comes from and one entry of a catalogue.

namespace norv {

// One of the engine's own texts as shown: `source` is a German text marked where it stands with
// QT_TRANSLATE_NOOP("norv", …), so that the catalogue tools find it.
std::u16string shownText(const char* source);
// The same as UTF-8.
std::string shownUtf8(const char* source);

// "Fehler", the title of an error message.
QString errorTitle();
// "Nicht ausreichend Speicher im System verfügbar!", the line that says memory ran out.
QString outOfMemoryText();
// That a project file is there but cannot be read as one: a FIFO, a device, a folder, or no read
// permission.
QString notAReadableProjectFileText();
// That no further thread can be started.
QString outOfThreadsText();
// That the temporary folder's disk is full, with the advice to choose another.
QString temporarySpaceAdvice();
// outOfMemoryText with the advice that follows it in a message box.
QString outOfMemoryAdvice();

// Shows "Fehler beim Laden als Bild von <path> !" (at most 1024 characters, without the path when
// it does not fit) as an error message box.
void reportUnreadablePicture(const std::u16string& path);

} // namespace norv
