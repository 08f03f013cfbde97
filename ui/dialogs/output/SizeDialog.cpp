/*
 * Asks for a new pixel size and print resolution, and hands them back only when the dialog is
 * accepted. The float members newWidth and newHeight hold the size, while the pixel and per cent
 * fields and the real-size label show it. An edit to a size field updates its own side, then the
 * same side in the other unit, then the other side if the aspect lock is on, and last the label.
 * Code writes the fields through setQuietly, so one edit does not set off the slots of the others.
 * The current sizes are divisors and must be set, at least 1, before the fields are filled.
 */
#include "ui/dialogs/output/SizeDialog.h"

#include "engine/host/AppSettings.h"
#include "platform/cformat.h"
#include "ui_SizeDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

int SizeDialog::sizeDialogDpi = 72;
bool SizeDialog::sizeDialogKeepAspect = true;
int SizeDialog::sizeDialogUnit = 1;

namespace {

// A spin box takes integers: the value truncated toward zero, then limited to its range.
void setQuietly(QSpinBox* box, double value)
{
    const QSignalBlocker blocker(box);
    const double truncated = std::trunc(value);
    // The clamp comes before the cast because converting a double outside the range of int is
    // undefined.
    box->setValue(int(std::clamp(truncated, double(box->minimum()), double(box->maximum()))));
}

} // namespace

SizeDialog::SizeDialog(QWidget* parent) : QDialog(parent)
{
    // The form object holds only pointers. The widgets are children of the dialog, so the copied
    // pointers stay valid after it is gone.
    Ui::SizeDialog form;
    form.setupUi(this); // also connects the on_<name>_<signal> slots
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    pixelXEdit = form.pixelXEdit;
    pixelYEdit = form.pixelYEdit;
    prozXEdit = form.prozXEdit;
    prozYEdit = form.prozYEdit;
    ratioBox = form.ratioBox;
    sizeLabel = form.sizeLabel;
    mBox = form.mBox;
    dpiEdit = form.dpiEdit;
    buttonBox = form.buttonBox;
    // The real size is as wide as its widest reading, so the box does not jump while values change.
    sizeLabel->setMinimumWidth(sizeLabel->fontMetrics().horizontalAdvance(QStringLiteral("00000.00 x 00000.00 ")) +
                               2 * sizeLabel->frameWidth());

    // The resolution starts from the settings for each new dialog, while the lock and the unit
    // carry over from the last OK.
    sizeDialogDpi = norv::appSettings.defaultDpi > 0 ? norv::appSettings.defaultDpi : 72;
    {
        // The slots are already connected here, and the opener has not set the sizes yet, so these
        // first values must not trigger a recalculation.
        const QSignalBlocker a(dpiEdit), b(ratioBox), c(mBox);
        dpiEdit->setValue(sizeDialogDpi);
        ratioBox->setChecked(sizeDialogKeepAspect);
        mBox->setCurrentIndex(std::clamp(sizeDialogUnit, 0, 2));
    }
}

int SizeDialog::dpi() const
{
    return dpiEdit->value();
}

void SizeDialog::initFields()
{
    setQuietly(pixelXEdit, newWidth);
    setQuietly(pixelYEdit, newHeight);
    // For 3000 of 4000 pixels this is 300050 / 4000 = 75.01, shown as 75.
    setQuietly(prozXEdit, (newWidth * 100.0f + 50.0f) / currentWidth);
    setQuietly(prozYEdit, (newHeight * 100.0f + 50.0f) / currentHeight);
    setQuietly(dpiEdit, sizeDialogDpi);
    updateRealSize();
}

void SizeDialog::showEvent(QShowEvent* event)
{
    initFields();
    QDialog::showEvent(event);
}

void SizeDialog::on_pixelXEdit_valueChanged(int value)
{
    newWidth = float(value);
    setQuietly(prozXEdit, (value * 100.0f + 50.0f) / currentWidth);
    if (ratioBox->isChecked())
        adjustHeightFromWidth();
    updateRealSize();
}

void SizeDialog::on_pixelYEdit_valueChanged(int value)
{
    newHeight = float(value);
    setQuietly(prozYEdit, (value * 100.0f + 50.0f) / currentHeight);
    if (ratioBox->isChecked())
        adjustWidthFromHeight();
    updateRealSize();
}

void SizeDialog::on_prozXEdit_valueChanged(int value)
{
    // The 0.5 rounds to the nearest pixel once the value is truncated for the field or the result:
    // 33 % of 4001 gives 1320.83, so 1320. At 0 % the size stays at 1.
    newWidth = std::max(1.0f, value * currentWidth * 0.01f + 0.5f);
    setQuietly(pixelXEdit, newWidth);
    if (ratioBox->isChecked())
        adjustHeightFromWidth();
    updateRealSize();
}

void SizeDialog::on_prozYEdit_valueChanged(int value)
{
    newHeight = std::max(1.0f, value * currentHeight * 0.01f + 0.5f);
    setQuietly(pixelYEdit, newHeight);
    if (ratioBox->isChecked())
        adjustWidthFromHeight();
    updateRealSize();
}

void SizeDialog::on_dpiEdit_valueChanged(int)
{
    updateRealSize();
}

void SizeDialog::on_ratioBox_stateChanged(int)
{
    // Switching the lock on lets the width lead, so a height entered freely before is replaced.
    if (ratioBox->isChecked())
        adjustHeightFromWidth();
    updateRealSize();
}

void SizeDialog::on_mBox_currentIndexChanged(int)
{
    updateRealSize();
}

void SizeDialog::on_buttonBox_accepted()
{
    sizeDialogKeepAspect = ratioBox->isChecked();
    sizeDialogUnit = mBox->currentIndex();
    sizeDialogDpi = dpiEdit->value();
    accept();
}

void SizeDialog::adjustHeightFromWidth()
{
    // Rounds to whole pixels: at 4000 x 3000 a new width of 1001 gives 750.75 + 0.5, so 751. A
    // result of 0 is raised to 1.
    newHeight = float(int(currentHeight * newWidth / currentWidth + 0.5f));
    if (newHeight == 0)
        newHeight = 1;
    setQuietly(pixelYEdit, newHeight);
    // The per cent value is copied, not recalculated, so rounding the height cannot make the two
    // fields differ while locked.
    setQuietly(prozYEdit, prozXEdit->value());
}

void SizeDialog::adjustWidthFromHeight()
{
    newWidth = float(int(currentWidth * newHeight / currentHeight + 0.5f));
    if (newWidth == 0)
        newWidth = 1;
    setQuietly(pixelXEdit, newWidth);
    setQuietly(prozXEdit, prozYEdit->value());
}

QString SizeDialog::realSizeText() const
{
    // Inches per pixel: 3000 pixels at 300 dpi are 10.00 inches, 25.40 cm or 254.0 mm.
    const double d = 1.0 / dpiEdit->value();
    std::string text;
    switch (mBox->currentIndex()) {
    case 0:
        text = platform::formatC("%.1f x %.1f ", newWidth * d * 25.4, newHeight * d * 25.4);
        break;
    case 1:
        text = platform::formatC("%.2f x %.2f ", newWidth * d * 2.54, newHeight * d * 2.54);
        break;
    default:
        text = platform::formatC("%.2f x %.2f ", newWidth * d, newHeight * d);
        break;
    }
    return QString::fromStdString(text);
}

void SizeDialog::updateRealSize()
{
    sizeLabel->setText(realSizeText());
}

bool runSizeDialog(QWidget* parent, int width, int height, int dpi, int& newWidth, int& newHeight, int& newDpi)
{
    SizeDialog dialog(parent);
    // At least 1, because both current sizes are used as divisors.
    dialog.currentWidth = dialog.newWidth = float(std::max(1, width));
    dialog.currentHeight = dialog.newHeight = float(std::max(1, height));
    // This must follow the construction, which sets the resolution from the settings, and precede
    // initFields, which copies it into the field.
    if (dpi > 0)
        SizeDialog::sizeDialogDpi = dpi;
    dialog.initFields();
    // On cancel the three output references keep the caller's values.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    newWidth = int(dialog.newWidth);
    newHeight = int(dialog.newHeight);
    newDpi = dialog.dpi();
    return true;
}
