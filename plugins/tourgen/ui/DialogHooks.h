#pragma once

// Every modal question the export dialog and its settings panel ask goes through these hooks:
// file, colour and name choosers, message boxes, and the run of the export dialog itself. They
// default to the toolkit's own dialogs; tests replace them so that no test waits for a person.
// GUI thread only.

#include <QColor>
#include <QMessageBox>
#include <QString>

#include <functional>

class QDialog;
class QWidget;

namespace tourgen {

struct DialogHooks
{
    std::function<QString(QWidget* parent, const QString& caption, const QString& start,
                          const QString& filter)>
        saveFileName;
    std::function<QString(QWidget* parent, const QString& caption, const QString& start,
                          const QString& filter)>
        openFileName;
    std::function<QColor(const QColor& initial, QWidget* parent, const QString& title)> colour;
    // The entered text, or a null string when the prompt was cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& label, const QString& text)>
        textInput;
    std::function<QMessageBox::StandardButton(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)>
        message;
    // Runs the export dialog and returns its result code.
    std::function<int(QDialog& dialog)> runModal;
};

// The hooks in use; restoreDefaultDialogHooks() puts the toolkit's dialogs back.
DialogHooks& dialogHooks();
void restoreDefaultDialogHooks();

} // namespace tourgen
