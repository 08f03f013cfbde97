#pragma once

#include <QString>

class QComboBox;
class QWidget;

// The language choice of the preferences: the list the start-up scan found, the entry in use, and
// what the close handler keeps. The translators are installed only at start-up, so a change
// takes effect at the next start. GUI thread.

// Fills the preferences' language box with the display names of languageList and selects the
// entry in use (the automatic entry when the index lies outside the list).
void loadLanguageBox(QComboBox& box);

// Takes the box's entry as the language in use when it differs from it, and then tells the user
// (an information box over `parent`) that the change applies at the next start. True when the
// language changed.
bool storeLanguageBox(const QComboBox& box, QWidget* parent);

// The locale the close handler writes as Form/LanguageLocale: that of the entry in use, of the
// automatic entry when the index lies outside the list, "system" when there is no list.
QString languageLocaleToKeep();
