#include "plugins/common/JpegOptions.h"

#include "plugins/common/Formats.h"
#include "ui_JpegOptionsDialog.h"

#include <QApplication>
#include <QDialog>

namespace norv::common {

bool showJpegOptions(void* parentWindow)
{
    // Only a program with windows can ask; a batch run keeps the quality it has.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    QDialog dialog(static_cast<QWidget*>(parentWindow));
    Ui::JpegOptionsDialog form;
    form.setupUi(&dialog);
    form.qualityBox->setValue(jpegQuality());
    if (dialog.exec() != QDialog::Accepted) return false;
    setJpegQuality(form.qualityBox->value());
    return true;
}

} // namespace norv::common
