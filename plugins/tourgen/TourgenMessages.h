#pragma once

// tourgen's few messages to the user ("Fehler" and "Hinweis" boxes over the program's window) and
// opening the written page. Without a widget application (tests, batch runs) a box goes to stderr
// and a question is answered No. GUI thread only.

#include <string>

namespace tourgen {

void showCriticalMessage(void* parentWidget, const std::u16string& text);
bool askYesNoMessage(void* parentWidget, const std::u16string& text);
void openWithDefaultProgram(const std::u16string& path);

} // namespace tourgen
