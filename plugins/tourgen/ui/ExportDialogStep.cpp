/*
 * Runs the export dialog modally through the replaceable hook and hands its path back only when
 * the dialog was accepted.
 */
#include "plugins/tourgen/ui/ExportDialogStep.h"

#include "plugins/tourgen/ui/DialogHooks.h"
#include "plugins/tourgen/ui/MainDlg.h"

#include <QApplication>

#include <memory>

namespace tourgen {

bool runExportDialog(AppletExportState& state, AppletExportRecord& record, std::u16string& chosenPath)
{
    // The cast also fails when no application object exists, so no widget is constructed without a
    // QApplication.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !record.parentWidget) return false;
    const QString suggested = record.outputPath ? QString::fromStdU16String(record.outputPath) : QString();
    auto dialog = std::make_unique<MainDlg>(static_cast<QWidget*>(record.parentWidget), suggested, &state);
    if (dialogHooks().runModal(*dialog) != QDialog::Accepted) return false;
    chosenPath = dialog->chosenPath.toStdU16String();
    return true;
}

} // namespace tourgen
