/*
 * Lets the user pick a rotation angle with a spin box or a dial and shows the result in a preview
 * drawn by a worker. The slots write angle, raster and crop choices into the one shared
 * RotatePreviewState and then restart the preview, whose row callback reads that state. The worker
 * answers with a posted event that enables or disables the crop box. It runs only between the show
 * and hide events, so the image must be set before showing and stay alive while the dialog is
 * visible.
 */
#include "ui/dialogs/editing/RotateDialog.h"

#include "ui/dialogs/editing/CallbackPreview.h"
#include "ui/dialogs/editing/RotatePreview.h"
#include "ui/style/DpiScaling.h"

#include "engine/host/SettingsFile.h"
#include "engine/view/ViewColours.h"

#include <QCheckBox>
#include <QDial>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// QColor::rgb() carries 0xFF in the top byte, but the preview state keeps colours as 0x00RRGGBB.
std::uint32_t rgbOf(const QColor& colour)
{
    return colour.rgb() & 0x00FFFFFFu;
}

} // namespace

RotateDialog::RotateDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RotateDialog"));
    setWindowTitle(tr("Bild drehen"));
    setWindowFlags(Qt::Tool | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowModality(Qt::ApplicationModal);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    // As large as the fixed preview and the texts at the desktop's font need.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setContentsMargins(4, 4, 4, 8);

    groupBox = new QGroupBox(this);
    // connectSlotsByName below finds its senders by object name, so the names given here must
    // match those inside the on_ slots.
    groupBox->setObjectName(QStringLiteral("groupBox"));
    layout->addWidget(groupBox);
    label = new QLabel(tr("Winkel:"), groupBox);
    label->setObjectName(QStringLiteral("label"));
    degEdit = new QDoubleSpinBox(groupBox);
    degEdit->setObjectName(QStringLiteral("degEdit"));
    degEdit->setRange(0, 360);
    degEdit->setSingleStep(0.1);
    degEdit->setDecimals(2);
    degEdit->setWrapping(true);
    degEdit->setSuffix(QStringLiteral("°"));
    degControl = new QDial(groupBox);
    degControl->setObjectName(QStringLiteral("degControl"));
    // Hundredths of a degree, since a dial holds whole numbers: 36000 is 360.00, matching the spin
    // box's two decimals.
    degControl->setRange(0, 36000);
    degControl->setWrapping(true);
    degControl->setNotchTarget(45);
    degControl->setNotchesVisible(true);
    cropBox = new QCheckBox(tr("Ränder automatisch beschneiden"), groupBox);
    cropBox->setObjectName(QStringLiteral("cropBox"));
    rasterBox = new QCheckBox(tr("Raster einblenden"), groupBox);
    rasterBox->setObjectName(QStringLiteral("rasterBox"));
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);
    setTabOrder(degEdit, degControl);
    setTabOrder(degControl, cropBox);
    setTabOrder(cropBox, rasterBox);

    previewWidget = new CallbackPreview(groupBox);
    // The preview's pixels are fixed: 400 x 360 at 96 DPI, grown with the window's DPI.
    const double factor = dpiScaleFactor(this);
    previewWidget->setFixedSize(int(400 * factor + 0.5), int(360 * factor + 0.5));
    degControl->setMinimumSize(int(89 * factor + 0.5), int(77 * factor + 0.5));
    auto* grid = new QGridLayout(groupBox);
    grid->addWidget(previewWidget, 0, 0);
    auto* angle = new QVBoxLayout;
    angle->addWidget(label);
    angle->addWidget(degEdit);
    angle->addWidget(degControl);
    angle->addStretch(1);
    grid->addLayout(angle, 0, 1);
    auto* switches = new QHBoxLayout;
    switches->addWidget(cropBox);
    switches->addWidget(rasterBox);
    switches->addStretch(1);
    grid->addLayout(switches, 1, 0, 1, 2);
    previewWidget->setRowCallback(rotatePreviewRow);
    RotatePreviewState& state = rotatePreviewState();
    state.dialog = this;

    // Set before any slot is connected, so that these starting values request no preview pass.
    degEdit->setValue(0);
    degControl->setValue(0);
    cropBox->setChecked(norv::programSettings.form.rotCrop);
    rasterBox->setChecked(norv::programSettings.form.rotShowRaster);
    QMetaObject::connectSlotsByName(this);
    // Connected by hand because there is no on_buttonBox_rejected slot for the name matching to
    // find.
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

RotateDialog::~RotateDialog()
{
    // The worker must be gone before the state that points at this dialog is cleared.
    previewWidget->stopPreview();
    RotatePreviewState& state = rotatePreviewState();
    // Another dialog may have claimed the shared state since, so only its current owner resets it.
    // The reset also drops the image and colour pointers.
    if (state.dialog == this) state = RotatePreviewState();
}

// Stores the pointers without taking ownership and requests no pass, so it belongs before the
// dialog is shown.
void RotateDialog::setImage(const norv::tbaseImageData* image, norv::ColourContext* colours)
{
    RotatePreviewState& state = rotatePreviewState();
    state.image = image;
    state.colours = colours;
}

bool RotateDialog::cropRequested() const
{
    // Disabling the box leaves its check mark in place, so both must be tested.
    return cropBox->isEnabled() && cropBox->isChecked();
}

void RotateDialog::setRadians()
{
    rotatePreviewState().radians = angleDegrees * 0.017453292519943295;
}

void RotateDialog::requestPass()
{
    RotatePreviewState& state = rotatePreviewState();
    // The size, like the change that led here, must be in the state before the restart, as the new
    // pass takes its geometry from there.
    state.previewWidth = previewWidget->width();
    state.previewHeight = previewWidget->height();
    previewWidget->restart();
}

void RotateDialog::showEvent(QShowEvent* event)
{
    RotatePreviewState& state = rotatePreviewState();
    angleDegrees = 0;
    setRadians();
    state.dialog = this;
    const QPalette& colours = palette();
    state.background = rgbOf(colours.color(QPalette::Button));
    state.shadow = rgbOf(colours.color(QPalette::Dark));
    state.highlight = rgbOf(colours.color(QPalette::Light));
    state.fill = norv::ViewColours::background & 0x00FFFFFFu;
    state.cropLines = cropBox->isChecked();
    state.raster = norv::programSettings.form.rotShowRaster;
    state.cropEnabled = cropBox->isEnabled();
    state.previewWidth = previewWidget->width();
    state.previewHeight = previewWidget->height();

    // Drops the connections made by name or by an earlier showing. The reset to 0 then runs no
    // slot, and the connects below leave one connection per widget instead of a second one that
    // would handle a change twice.
    disconnect(degEdit, nullptr, this, nullptr);
    disconnect(degControl, nullptr, this, nullptr);
    degEdit->setValue(0);
    degControl->setValue(0);
    connect(degEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &RotateDialog::on_degEdit_valueChanged);
    connect(degControl, &QDial::valueChanged, this, &RotateDialog::on_degControl_valueChanged);
    // Started only after the state is filled, and not again when it already runs.
    if (!previewWidget->isStarted()) previewWidget->startPreview();
    activateWindow();
    QDialog::showEvent(event);
}

void RotateDialog::hideEvent(QHideEvent* event)
{
    // OK and Cancel hide the dialog too, so the worker has stopped before exec() returns to the
    // caller.
    previewWidget->stopPreview();
    QDialog::hideEvent(event);
}

void RotateDialog::customEvent(QEvent* event)
{
    // The verdict arrives as a posted event, so the check box is changed on the GUI thread and not
    // by the worker.
    if (event->type() == QEvent::Type(cropPossibleEvent))
        cropBox->setEnabled(true);
    else if (event->type() == QEvent::Type(cropImpossibleEvent))
        cropBox->setEnabled(false);
    else
        return;
    // Handed back to the row callback, which leaves out the crop lines while cropping is not
    // possible.
    rotatePreviewState().cropEnabled = cropBox->isEnabled();
}

void RotateDialog::on_rasterBox_stateChanged(int)
{
    rotatePreviewState().raster = rasterBox->isChecked();
    requestPass();
}

void RotateDialog::on_cropBox_stateChanged(int)
{
    rotatePreviewState().cropLines = cropBox->isChecked();
    requestPass();
}

void RotateDialog::on_buttonBox_accepted()
{
    // Remembered on OK only; Cancel leaves the settings as they were.
    norv::programSettings.form.rotCrop = cropBox->isChecked();
    norv::programSettings.form.rotShowRaster = rasterBox->isChecked();
    accept();
}

void RotateDialog::on_degEdit_valueChanged(double value)
{
    angleDegrees = value;
    setRadians();
    // The dial is cut off while it follows, or its valueChanged would overwrite angleDegrees with
    // the dial's whole-number value and request a second pass. 12.5 degrees set it to 1250.
    disconnect(degControl, nullptr, this, nullptr);
    degControl->setValue(int(angleDegrees * 100));
    connect(degControl, &QDial::valueChanged, this, &RotateDialog::on_degControl_valueChanged);
    requestPass();
}

void RotateDialog::on_degControl_valueChanged(int value)
{
    angleDegrees = value * 0.01;
    setRadians();
    // The mirror case: a dial value of 1250 gives 12.5, and the spin box must not answer back.
    disconnect(degEdit, nullptr, this, nullptr);
    degEdit->setValue(angleDegrees);
    connect(degEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &RotateDialog::on_degEdit_valueChanged);
    requestPass();
}
