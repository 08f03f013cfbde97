/*
 * Asks for a preset name and a set of categories, kept as a bit mask in which bit i belongs to
 * categoryBox(i). The mask of offered categories decides which boxes show; each change of a box
 * leads to recomputeSelection, which rebuilds the selected mask, the three-state parent box and
 * the OK button. The updating flag keeps changes made by the code from starting that work again.
 * askPresetNameAndCategories runs the whole dialog, and the offered mask has to be set before it
 * is shown, because showEvent ticks the offered boxes.
 */
#include "ui/dialogs/hdr/SavePostProcessingDialog.h"

#include "ui/style/DpiScaling.h"
#include "ui_SavePostProcessingDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

SavePostProcessingDialog::SavePostProcessingDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::SavePostProcessingDialog>())
{
    ui->setupUi(this);
    // These pointers are aliases for the form's widgets, which belong to the dialog through Qt's
    // parent relation and must not be deleted through them.
    label = ui->label;
    nameEdit = ui->nameEdit;
    categoriesBox = ui->categoriesBox;
    tonemappingBox = ui->tonemappingBox;
    fusionBox = ui->fusionBox;
    postProcessingBox = ui->postProcessingBox;
    widget = ui->widget;
    lightBox = ui->lightBox;
    colorBox = ui->colorBox;
    clarityBox = ui->clarityBox;
    curvesBox = ui->curvesBox;
    balanceBox = ui->balanceBox;
    widget_2 = ui->widget_2;
    selectAllButton = ui->selectAllButton;
    selectNoneButton = ui->selectNoneButton;
    buttonBox = ui->buttonBox;

    // The two outer boxes have no slot of their own: they recompute like the five.
    connect(tonemappingBox, &QCheckBox::toggled, this, [this] { recomputeSelection(); });
    connect(fusionBox, &QCheckBox::toggled, this, [this] { recomputeSelection(); });
    growToLayout(this);
}

// Defined here, where the generated form header is included, because destroying the unique_ptr
// needs the complete form type.
SavePostProcessingDialog::~SavePostProcessingDialog() = default;

// The order of the array defines the bits: index 0 is tone mapping (1), 1 fusion (2), 2 light (4),
// up to 6 for balance (64). The index is not checked and must lie in 0..6.
QCheckBox* SavePostProcessingDialog::categoryBox(int index) const
{
    QCheckBox* const boxes[] = {tonemappingBox, fusionBox, lightBox, colorBox, clarityBox, curvesBox, balanceBox};
    return boxes[index];
}

void SavePostProcessingDialog::setOfferedMask(int mask)
{
    offered = selected = mask;
    updating = false;
    // Mask 13 = 1 + 4 + 8 shows tone mapping, light and colour and hides the other four.
    for (int i = 0; i < 7; ++i)
        categoryBox(i)->setVisible((mask & (1 << i)) != 0);
}

void SavePostProcessingDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    activateWindow();
    // Each showing starts with an empty name, so OK stays disabled until something is typed.
    nameEdit->clear();
    updateOkButton();
    on_selectAllButton_clicked();
    updating = false;
    // Boxes already ticked from an earlier showing send no signal: settle the parent box anyway.
    recomputeSelection();
}

void SavePostProcessingDialog::checkOffered(bool checked)
{
    // Boxes that are not offered are passed over and keep their tick while hidden;
    // recomputeSelection masks them out.
    for (int i = 0; i < 7; ++i)
        if (offered & (1 << i))
            categoryBox(i)->setChecked(checked);
}

void SavePostProcessingDialog::on_selectAllButton_clicked()
{
    checkOffered(true);
}

void SavePostProcessingDialog::on_selectNoneButton_clicked()
{
    checkOffered(false);
}

void SavePostProcessingDialog::on_postProcessingBox_stateChanged(int)
{
    // recomputeSelection sets this box itself; without the guard that change would be taken for a
    // click and overwrite the five boxes below.
    if (updating)
        return;
    postProcessingBox->setTristate(false);
    // isChecked() is true for the partial state as well, so anything but unchecked ticks all five.
    const bool checked = postProcessingBox->isChecked();
    // Holds back the toggled slots of the five boxes, which would otherwise recompute from a
    // half-changed set; one recompute follows at the end.
    updating = true;
    for (QCheckBox* box : {lightBox, colorBox, clarityBox, curvesBox, balanceBox})
        box->setChecked(checked);
    updating = false;
    recomputeSelection();
}

void SavePostProcessingDialog::on_lightBox_toggled(bool)
{
    recomputeSelection();
}

void SavePostProcessingDialog::on_colorBox_toggled(bool)
{
    recomputeSelection();
}

void SavePostProcessingDialog::on_clarityBox_toggled(bool)
{
    recomputeSelection();
}

void SavePostProcessingDialog::on_curvesBox_toggled(bool)
{
    recomputeSelection();
}

void SavePostProcessingDialog::on_balanceBox_toggled(bool)
{
    recomputeSelection();
}

void SavePostProcessingDialog::on_nameEdit_textChanged(const QString&)
{
    updateOkButton();
}

void SavePostProcessingDialog::recomputeSelection()
{
    if (updating)
        return;
    // Rebuilds the bits from all seven boxes, hidden ones included; the offered mask is applied
    // again further down.
    int mask = selected & offered;
    for (int i = 0; i < 7; ++i) {
        if (categoryBox(i)->isChecked())
            mask |= 1 << i;
        else
            mask &= ~(1 << i);
    }
    selected = mask;

    // Stays set while the parent box changes, so its stateChanged slot returns at once.
    updating = true;
    const int chosen = selected & offered & presetPostProcessing;
    const int available = offered & presetPostProcessing;
    // With light and colour offered and light alone ticked, the two differ and the parent becomes
    // partial. If no post-processing category is offered, both are 0 and the parent is checked.
    if (chosen == available) {
        postProcessingBox->setTristate(false);
        postProcessingBox->setCheckState(Qt::Checked);
        postProcessingBox->update();
    } else if (chosen != 0) {
        postProcessingBox->setTristate(true);
        postProcessingBox->setCheckState(Qt::PartiallyChecked);
    } else {
        postProcessingBox->setTristate(false);
        postProcessingBox->setCheckState(Qt::Unchecked);
        postProcessingBox->update();
    }
    // Has to precede updateOkButton, or a tick on a hidden box could enable OK with no offered
    // category chosen.
    selected &= offered;
    updateOkButton();
    updating = false;
}

void SavePostProcessingDialog::updateOkButton()
{
    if (QPushButton* ok = buttonBox->button(QDialogButtonBox::Ok))
        ok->setEnabled(!nameEdit->text().isEmpty() && selected != 0);
}

void SavePostProcessingDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    QDialog::changeEvent(event);
}

QString takePresetName(const SavePostProcessingDialog& dialog, int& selected)
{
    const QString name = dialog.nameEdit->text();
    // On cancel or an empty name the caller's selected stays untouched, and the empty string is
    // the sign that nothing is to be saved.
    if (dialog.result() != QDialog::Accepted || name.isEmpty())
        return {};
    selected = dialog.selectedMask();
    return name;
}

QString askPresetNameAndCategories(QWidget* parent, int offered, int& selected)
{
    SavePostProcessingDialog dialog(parent);
    dialog.setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    scaleWidgetForDpi(&dialog, true);
    // The constructor did this before the DPI scaling, so it is repeated for the scaled widgets.
    growToLayout(&dialog);
    // Must precede exec(): showEvent ticks boxes according to this mask.
    dialog.setOfferedMask(offered);
    dialog.exec();
    return takePresetName(dialog, selected);
}
