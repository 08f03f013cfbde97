#pragma once

#include <QMessageBox>
#include <QStringList>

class QString;
class QWidget;

namespace norv {
class PanoramaBase;
}

// An information box with OK and the check box "Diesen Hinweis nicht mehr anzeigen" above the
// button. Returns whether the box was ticked, however the box was closed; the caller keeps the
// answer in its show-again setting. Modal; GUI thread. A run without a person answers "not
// ticked" on stderr.
bool showNoticeWithDontShowAgain(QWidget* parent, const QString& title, const QString& text);

// Whether a person can answer modal windows. main clears it for the batch mode and for runs on
// the offscreen platform; then boxes print their text on stderr and give their default answer,
// and the start-up windows stay closed. Tests leave it set and answer the boxes themselves.
bool uiInteractive();
void setUiInteractive(bool interactive);

// A modal box over `parent` (the main window when null) with the given buttons and default;
// returns the button chosen. A run without a person prints the box on stderr and returns the
// default. With `escapeCancels`, Esc and the window's close button answer Cancel (not one of the
// buttons shown, which would otherwise take Esc for "No").
QMessageBox::StandardButton askQuestion(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton, bool escapeCancels = false);

// When writing `output` would replace one of the project's source files (whatever the spelling):
// says so in a box over `parent` and answers true; the caller then writes nothing. The replace
// question of a file dialog is no guard here, since the user may not see that the file they
// picked is one the project is made from.
bool refusedAsSourceFile(QWidget* parent, const norv::PanoramaBase& project, const QString& output);
// The same for a command that writes several files: true (after the box naming the first such
// file) when any of `outputs` is a source file, before any of them is written.
bool refusedAsSourceFile(QWidget* parent, const norv::PanoramaBase& project, const QStringList& outputs);
