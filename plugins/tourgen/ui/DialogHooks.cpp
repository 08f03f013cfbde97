/*
 * Holds one process-wide set of replaceable functions behind the modal dialogs. dialogHooks()
 * fills the set with the Qt dialogs on first use and returns a reference to it, so assigning to a
 * member changes what later callers run. restoreDefaultDialogHooks() overwrites the whole set,
 * which undoes such changes together.
 */
#include "plugins/tourgen/ui/DialogHooks.h"

#include <QColorDialog>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>

namespace tourgen {

namespace {

DialogHooks defaultHooks()
{
    DialogHooks h;
    h.saveFileName = [](QWidget* parent, const QString& caption, const QString& start,
                        const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, start, filter);
    };
    h.openFileName = [](QWidget* parent, const QString& caption, const QString& start,
                        const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, start, filter);
    };
    h.colour = [](const QColor& initial, QWidget* parent, const QString& title) {
        return QColorDialog::getColor(initial, parent, title, QColorDialog::DontUseNativeDialog);
    };
    h.textInput = [](QWidget* parent, const QString& title, const QString& label, const QString& text) {
        bool ok = false;
        const QString answer =
            QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok,
                                  Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
        // The flag, not the text, decides whether the prompt was cancelled.
        return ok ? answer : QString();
    };
    h.message = [](QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
        QMessageBox box(icon, title, text, buttons, parent);
        box.setDefaultButton(defaultButton);
        // exec() returns the clicked standard button's value as an int; the box has standard
        // buttons only, so the cast fits.
        return QMessageBox::StandardButton(box.exec());
    };
    h.runModal = [](QDialog& dialog) { return dialog.exec(); };
    return h;
}

} // namespace

DialogHooks& dialogHooks()
{
    static DialogHooks hooks = defaultHooks();
    return hooks;
}

void restoreDefaultDialogHooks()
{
    // Assigning through the reference means callers that kept it see the defaults too.
    dialogHooks() = defaultHooks();
}

} // namespace tourgen
