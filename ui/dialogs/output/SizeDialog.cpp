#include "ui/dialogs/output/SizeDialog.h"

#include "engine/host/AppSettings.h"
#include "platform/cformat.h"
#include "ui/style/DpiScaling.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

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
    box->setValue(int(std::clamp(truncated, double(box->minimum()), double(box->maximum()))));
}

QSpinBox* spinBox(QWidget* parent, const char* name, int minimum, int maximum)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(minimum, maximum);
    return box;
}

QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

} // namespace

SizeDialog::SizeDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SizeDialog"));
    setWindowTitle(tr("Panorama skalieren"));
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    auto* groupBox = new QGroupBox(tr("Neue Größe"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    pixelXEdit = spinBox(groupBox, "pixelXEdit", 1, 300000);
    pixelYEdit = spinBox(groupBox, "pixelYEdit", 1, 300000);
    prozXEdit = spinBox(groupBox, "prozXEdit", 1, 1000);
    prozYEdit = spinBox(groupBox, "prozYEdit", 1, 1000);
    prozXEdit->setSuffix(QStringLiteral("%"));
    prozYEdit->setSuffix(QStringLiteral("%"));
    ratioBox = new QCheckBox(tr("Seitenverhältnis beibehalten"), groupBox);
    ratioBox->setObjectName(QStringLiteral("ratioBox"));
    auto* grid = new QGridLayout(groupBox);
    grid->addWidget(label(groupBox, "label_4", tr("Breite")), 0, 0);
    grid->addWidget(pixelXEdit, 0, 1);
    grid->addWidget(label(groupBox, "label_6", tr("x  Höhe")), 0, 2);
    grid->addWidget(pixelYEdit, 0, 3);
    grid->addWidget(label(groupBox, "label_8", tr("Pixel")), 0, 4);
    grid->addWidget(label(groupBox, "label_5", tr("Breite")), 1, 0);
    grid->addWidget(prozXEdit, 1, 1);
    grid->addWidget(label(groupBox, "label_7", tr("x  Höhe")), 1, 2);
    grid->addWidget(prozYEdit, 1, 3);
    grid->addWidget(ratioBox, 2, 0, 1, 5);

    auto* groupBox2 = new QGroupBox(tr("Reale Abmessungen"), this);
    groupBox2->setObjectName(QStringLiteral("groupBox2"));
    groupBox2->setFixedHeight(88);
    sizeLabel = label(groupBox2, "sizeLabel", QString());
    sizeLabel->setFrameStyle(QFrame::StyledPanel);
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeLabel->setFixedSize(169, 22);
    mBox = new QComboBox(groupBox2);
    mBox->setObjectName(QStringLiteral("mBox"));
    mBox->addItems({tr("mm"), tr("cm"), tr("Zoll")});
    dpiEdit = spinBox(groupBox2, "dpiEdit", 1, 10000);
    auto* real = new QGridLayout(groupBox2);
    real->addWidget(sizeLabel, 0, 0, 1, 2);
    real->addWidget(mBox, 0, 2);
    auto* dpiRow = new QHBoxLayout;
    dpiRow->addWidget(label(groupBox2, "label_3", tr("Bei Auflösung von")));
    dpiRow->addWidget(dpiEdit);
    dpiRow->addWidget(label(groupBox2, "label_2", tr("Dpi")));
    real->addLayout(dpiRow, 1, 0, 1, 3);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(groupBox);
    layout->addWidget(groupBox2);
    layout->addWidget(buttonBox);

    setTabOrder(pixelXEdit, pixelYEdit);
    setTabOrder(pixelYEdit, prozXEdit);
    setTabOrder(prozXEdit, prozYEdit);
    setTabOrder(prozYEdit, ratioBox);
    setTabOrder(ratioBox, mBox);
    setTabOrder(mBox, dpiEdit);

    sizeDialogDpi = norv::appSettings.defaultDpi > 0 ? norv::appSettings.defaultDpi : 72;
    {
        const QSignalBlocker a(dpiEdit), b(ratioBox), c(mBox);
        dpiEdit->setValue(sizeDialogDpi);
        ratioBox->setChecked(sizeDialogKeepAspect);
        mBox->setCurrentIndex(std::clamp(sizeDialogUnit, 0, 2));
    }

    QMetaObject::connectSlotsByName(this);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setFixedSize(320, 244);
    scaleWidgetForDpi(this, false);
}

int SizeDialog::dpi() const
{
    return dpiEdit->value();
}

void SizeDialog::initFields()
{
    setQuietly(pixelXEdit, newWidth);
    setQuietly(pixelYEdit, newHeight);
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
    newHeight = float(int(currentHeight * newWidth / currentWidth + 0.5f));
    if (newHeight == 0)
        newHeight = 1;
    setQuietly(pixelYEdit, newHeight);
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
