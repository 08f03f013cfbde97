#pragma once

#include "ui/dialogs/output/ImageOpenDialog.h"

// What the export save dialog keeps between runs; the exports set it before each run.
struct ExportSaveDialogState
{
    unsigned typeIndex = 0; // one-based; in: the type to select (0: the first), out: the type chosen
    int formatIndex = -1;   // the format whose options "Komprimierung..." opens
    QString title = QStringLiteral("Als Bild speichern unter...");
    QString folder;
    QString path; // in: the proposed name or path; out: the chosen path
    QString filterText;

    // The first pattern of type n without '*' and '.', empty for n < 1 or no such type.
    QString defaultExtensionForType(unsigned n) const;
};

// The toolkit's save dialog with the "Komprimierung..." button, shown only for a format with an
// options dialog.
class ExportSaveDialog : public QFileDialog
{
    Q_OBJECT
public:
    ExportSaveDialog(QWidget* parent, ExportSaveDialogState& state);
    QPushButton* optionsButton() const { return options; }

private:
    void typeChanged(const QString& filter);

    ExportSaveDialogState& state;
    QPushButton* options;
};

// A name typed into `dialog` with the ending of another of its types shows that type (the name
// stays as typed); `changed` then runs with the type's filter.
void followTypedFileType(QFileDialog& dialog, std::function<void(const QString&)> changed = {});

// The project open dialog: one file, the state's chosen file proposed as the name.
bool runProjectOpenDialog(QWidget* parent, OpenDialogState& state);
// The export save dialog; true when a path was chosen (then in the state's path).
bool runExportSaveDialog(QWidget* parent, ExportSaveDialogState& state);
// The project dialog's state as the main window creates it.
OpenDialogState projectOpenDialogState();
