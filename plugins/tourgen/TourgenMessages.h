#pragma once

// tourgen's few messages to the user ("Fehler" and "Hinweis" boxes over the program's window) and
// opening the written page. In a silent export (nobody to answer, as in a batch run) or without a
// widget application a box goes to stderr and a question is answered No. GUI thread only.

#include <string>

namespace tourgen {

void showCriticalMessage(void* parentWidget, const std::u16string& text, bool silent);
bool askYesNoMessage(void* parentWidget, const std::u16string& text);
void openWithDefaultProgram(const std::u16string& path);

} // namespace tourgen
