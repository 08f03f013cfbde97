#include "ui/dialogs/hdr/SavePostProcessingDialog.h"

#include "ui/style/DpiScaling.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QCheckBox* makeBox(QWidget* parent, QLayout* layout, const char* name)
{
    auto* box = new QCheckBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    layout->addWidget(box);
    return box;
}

} // namespace

SavePostProcessingDialog::SavePostProcessingDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SavePostProcessingDialog"));
    setWindowModality(Qt::ApplicationModal);
    resize(320, 399);
    setMinimumWidth(320);
    setMaximumWidth(320);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(7);
    layout->setContentsMargins(11, 11, 11, 11);

    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    layout->addWidget(label);
    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    layout->addWidget(nameEdit);

    categoriesBox = new QGroupBox(this);
    categoriesBox->setObjectName(QStringLiteral("categoriesBox"));
    categoriesBox->setMinimumHeight(238);
    auto* boxLayout = new QVBoxLayout(categoriesBox);
    boxLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    tonemappingBox = makeBox(categoriesBox, boxLayout, "tonemappingBox");
    fusionBox = makeBox(categoriesBox, boxLayout, "fusionBox");
    postProcessingBox = makeBox(categoriesBox, boxLayout, "postProcessingBox");
    widget = new QWidget(categoriesBox);
    widget->setObjectName(QStringLiteral("widget"));
    widget->setMinimumHeight(32);
    auto* childLayout = new QVBoxLayout(widget);
    childLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    childLayout->setSpacing(5);
    childLayout->setContentsMargins(21, 0, 0, 0);
    lightBox = makeBox(widget, childLayout, "lightBox");
    colorBox = makeBox(widget, childLayout, "colorBox");
    clarityBox = makeBox(widget, childLayout, "clarityBox");
    curvesBox = makeBox(widget, childLayout, "curvesBox");
    balanceBox = makeBox(widget, childLayout, "balanceBox");
    childLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    boxLayout->addWidget(widget);
    boxLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(categoriesBox);

    widget_2 = new QWidget(this);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    widget_2->setFixedHeight(36);
    auto* row = new QHBoxLayout(widget_2);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setContentsMargins(0, 0, 0, 0);
    row->addItem(new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    selectAllButton = new QPushButton(widget_2);
    selectAllButton->setObjectName(QStringLiteral("selectAllButton"));
    selectAllButton->setAutoDefault(false);
    row->addWidget(selectAllButton);
    selectNoneButton = new QPushButton(widget_2);
    selectNoneButton->setObjectName(QStringLiteral("selectNoneButton"));
    selectNoneButton->setAutoDefault(false);
    row->addWidget(selectNoneButton);
    layout->addWidget(widget_2);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    QWidget* order[] = {nameEdit, tonemappingBox, fusionBox, postProcessingBox, lightBox, colorBox,
                        clarityBox, curvesBox, balanceBox, selectAllButton, selectNoneButton};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // The two outer boxes have no slot of their own: they recompute like the five.
    connect(tonemappingBox, &QCheckBox::toggled, this, [this] { recomputeSelection(); });
    connect(fusionBox, &QCheckBox::toggled, this, [this] { recomputeSelection(); });
    retranslateUi();
    QMetaObject::connectSlotsByName(this);
}

QCheckBox* SavePostProcessingDialog::categoryBox(int index) const
{
    QCheckBox* const boxes[] = {tonemappingBox, fusionBox, lightBox, colorBox, clarityBox, curvesBox, balanceBox};
    return boxes[index];
}

void SavePostProcessingDialog::setOfferedMask(int mask)
{
    offered = selected = mask;
    updating = false;
    for (int i = 0; i < 7; ++i)
        categoryBox(i)->setVisible((mask & (1 << i)) != 0);
}

void SavePostProcessingDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    activateWindow();
    nameEdit->clear();
    updateOkButton();
    on_selectAllButton_clicked();
    updating = false;
    // Boxes already ticked from an earlier showing send no signal: settle the parent box anyway.
    recomputeSelection();
}

void SavePostProcessingDialog::checkOffered(bool checked)
{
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
    if (updating)
        return;
    postProcessingBox->setTristate(false);
    const bool checked = postProcessingBox->isChecked();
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
    int mask = selected & offered;
    for (int i = 0; i < 7; ++i) {
        if (categoryBox(i)->isChecked())
            mask |= 1 << i;
        else
            mask &= ~(1 << i);
    }
    selected = mask;

    updating = true;
    const int chosen = selected & offered & presetPostProcessing;
    const int available = offered & presetPostProcessing;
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
        retranslateUi();
    QDialog::changeEvent(event);
}

void SavePostProcessingDialog::retranslateUi()
{
    setWindowTitle(tr("Einstellungen speichern"));
    label->setText(tr("Bezeichnung:"));
    tonemappingBox->setText(tr("HDR / Tone Mapping"));
    fusionBox->setText(tr("Belichtungsfusion (Exposure Fusion)"));
    postProcessingBox->setText(tr("Nachbearbeitung"));
    lightBox->setText(tr("Licht"));
    colorBox->setText(tr("Farbe"));
    clarityBox->setText(tr("Klarheit"));
    curvesBox->setText(tr("Tonkurve"));
    balanceBox->setText(tr("Farbbalance"));
    selectAllButton->setText(tr("Alle auswählen"));
    selectNoneButton->setText(tr("Keine auswählen"));
}

QString takePresetName(const SavePostProcessingDialog& dialog, int& selected)
{
    const QString name = dialog.nameEdit->text();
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
    dialog.setOfferedMask(offered);
    dialog.exec();
    return takePresetName(dialog, selected);
}
