/*
 * Edits the focal length, lens type, distortion and vignetting shared by one lens group of a
 * panorama. The values travel from the project into record, from there into the fields, and each
 * user edit goes back into record; the project itself is written only by applyToProject after the
 * dialog was accepted. The flag loading is set while code fills the fields, so that their change
 * slots do not take this for user input. Focal length and field of view are two views of one
 * value, and changing either recomputes the other.
 */
#include "ui/dialogs/settings/LensParametersDialog.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectCamera.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/registration/LensDistortionFit.h"
#include "engine/view/PreviewRenderer.h"
#include "ui/dialogs/settings/LensDatabaseDialog.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"
#include "ui_LensParametersDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Folded, a box shows only its title: its fields leave the layout.
void showFields(QGroupBox* box, bool shown)
{
    // The children include objects that are not widgets, such as a layout, so the type is tested
    // before the cast.
    for (QObject* child : box->children())
        if (child->isWidgetType()) static_cast<QWidget*>(child)->setVisible(shown);
}

// The pixel size of an entry's image: the loaded image, else the working image.
bool imageSize(const norv::ImageEntry* entry, double& width, double& height)
{
    const norv::PanoImage* image =
        entry ? (entry->loadedImage ? entry->loadedImage.get() : entry->workingImage.get()) : nullptr;
    // Without an image, width and height are left alone, so callers set them to 0 beforehand.
    if (!image) return false;
    width = image->width();
    height = image->height();
    return width > 0 && height > 0;
}

// Maps a record's lens type to the project's lens mode: 2 gives 4 and 1 gives 3. A regular lens
// keeps a current mode from 0 to 2 and otherwise gets 1, so type 0 leaves mode 2 as it is but
// turns mode 4 into 1.
int lensModeOfType(int lensType, int currentMode)
{
    if (lensType == 2) return 4;
    if (lensType == 1) return 3;
    return currentMode <= 2 && currentMode >= 0 ? currentMode : 1;
}

// A loaded record within the ranges the fields can show, so that OK applies what was shown.
LensRecord clampedToFields(LensRecord r)
{
    // std::clamp would let a NaN through, so it is replaced first. A coefficient of 1.5 becomes
    // 0.8, a NaN becomes 0.
    const auto fit = [](double& v, double low, double high) {
        v = std::isfinite(v) ? std::clamp(v, low, high) : 0.0;
    };
    // The focal length falls back to 35 and not to 0, which lies outside its range.
    r.focal = std::isfinite(r.focal) ? std::clamp(r.focal, 1.0, 1000.0) : 35.0;
    r.lensType = std::clamp(r.lensType, 0, 2);
    for (double* v : {&r.a, &r.b, &r.c, &r.d}) fit(*v, -0.8, 0.8);
    fit(r.xShift, -0.05, 0.05);
    fit(r.yShift, -0.05, 0.05);
    for (double* v : {&r.v1, &r.v2, &r.v3}) fit(*v, -2, 2);
    return r;
}

// The four decimals are for display only; the record keeps its full precision.
QString summary(const QString& caption, std::initializer_list<double> values)
{
    const bool dark = darkModeEnabled;
    QStringList texts;
    for (double v : values) texts << QString::asprintf("%.4f", v);
    return QStringLiteral("<table><tr><td style=\"color:%1\">%2</td></tr><tr><td "
                          "style=\"color:%3\">%4</td></tr></table>")
        .arg(dark ? QStringLiteral("#bbbbbb") : QStringLiteral("#444444"), caption.toHtmlEscaped(),
             dark ? QStringLiteral("#d0d0d0") : QStringLiteral("#303030"), texts.join(QStringLiteral(", ")));
}

} // namespace

LensParametersDialog::LensParametersDialog(QWidget* parent, norv::PanoramaBase* panorama, int lensGroup)
    : QDialog(parent), panorama(panorama), lensGroup(lensGroup), ui(std::make_unique<Ui::LensParametersDialog>())
{
    record.name.clear();
    buildForm();
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint);
    scaleWidgetForDpi(this, false);
    // The database dialog is called through a function object, so on_databaseButton_clicked does
    // not depend on it directly. The record is returned by value because chosen() points into the
    // dialog, which ends with this call.
    chooseFromDatabase = [this](const LensRecord& current) -> std::optional<LensRecord> {
        LensDatabaseDialog dialog(current, LensDatabase::path(), this);
        if (dialog.exec() != QDialog::Accepted || !dialog.chosen()) return std::nullopt;
        return *dialog.chosen();
    };

    // The check marks of the two group boxes are drawn as tree arrows: checked means unfolded.
    const QString arrows = QStringLiteral(
        "QGroupBox::indicator { width: 16px; height: 16px; }\n"
        "QGroupBox::indicator:unchecked { image: url(:/treeBranch/BMPS/png/branchClosed.png); }\n"
        "QGroupBox::indicator:unchecked:hover { image: url(:/treeBranch/BMPS/png/branchClosedHover.png); }\n"
        "QGroupBox::indicator:checked { image: url(:/treeBranch/BMPS/png/branchOpen.png); }\n"
        "QGroupBox::indicator:checked:hover { image: url(:/treeBranch/BMPS/png/branchOpenHover.png); }\n");
    distortionBox->setStyleSheet(arrows);
    vignettingParametersBox->setStyleSheet(arrows);
    // These two slots lack the on_ prefix by which setupUi connects the others, so they are
    // connected by hand.
    connect(distortionBox, &QGroupBox::toggled, this, &LensParametersDialog::distortionBox_toggled);
    connect(vignettingParametersBox, &QGroupBox::toggled, this,
            &LensParametersDialog::vignettingParametersBox_toggled);
    distortionBox->setChecked(false);
    vignettingParametersBox->setChecked(false);
    // toggled is sent only when the state changes. The direct calls fold the boxes even if they
    // were unchecked from the start.
    distortionBox_toggled(false);
    vignettingParametersBox_toggled(false);

    // From here on the change slots react; loadFromProject sets the flag again while it fills the
    // fields.
    loading = false;
    loadFromProject();
    Desc->setText(tr(
        "Ändern oder Laden/Speichern Sie Brennweite, Objektiv- und "
        "Vignettierungsparameter.<br/><b>Vorsicht</b>: "
        "Deaktivieren der Automatischen Ermittlung der Parameter verhindert, dass diese Parameter optimiert "
        "werden können."));
    addDropShadow(Desc);
    // Done last, since the texts and values set above influence the sizes.
    adjustSizes({this, mainWidget, focalLengthBox, distortionBox});
    growToLayout(this);
}

LensParametersDialog::~LensParametersDialog() = default;

// Copies the form's pointers into members of the dialog. setupUi must come first, because it
// creates the widgets.
void LensParametersDialog::buildForm()
{
    ui->setupUi(this);
    backgroundLabel = ui->backgroundLabel;
    Desc = ui->Desc;
    mainWidget = ui->mainWidget;
    focalLengthBox = ui->focalLengthBox;
    distortionBox = ui->distortionBox;
    vignettingBox = ui->vignettingBox;
    vignettingParametersBox = ui->vignettingParametersBox;
    distortionCheck = ui->distortionCheck;
    vignettingCheck = ui->vignettingCheck;
    focalLength = ui->focalLength;
    hfovEdit = ui->hfovEdit;
    lensCombo = ui->lensCombo;
    aEdit = ui->aEdit;
    bEdit = ui->bEdit;
    cEdit = ui->cEdit;
    dEdit = ui->dEdit;
    xShiftEdit = ui->xShiftEdit;
    yShiftEdit = ui->yShiftEdit;
    v1Edit = ui->v1Edit;
    v2Edit = ui->v2Edit;
    v3Edit = ui->v3Edit;
    distortionLabel = ui->distortionLabel;
    vignettingLabel = ui->vignettingLabel;
    databaseButton = ui->databaseButton;
    buttonBox = ui->buttonBox;
}

void LensParametersDialog::showEvent(QShowEvent* event)
{
    activateWindow();
    growToLayout(this);
    QDialog::showEvent(event);
}

void LensParametersDialog::adjustSizes(std::initializer_list<QWidget*> widgets)
{
    // Sizes are only true once the style sheets are applied.
    ensurePolished();
    for (QWidget* w : widgets) w->adjustSize();
}

void LensParametersDialog::loadFromProject()
{
    if (!panorama) return;
    // The cast is valid only for project kind 2, so the kind is tested first.
    auto* multiRow = panorama->projectKind == 2 ? static_cast<norv::PanoramaMultiRow*>(panorama) : nullptr;
    referenceImage = nullptr;
    bool found = false;
    for (norv::ImageEntry* entry : panorama->images) {
        // Set before the tests, so after a search without a match it holds the last image; found
        // tells the two cases apart.
        referenceImage = entry;
        if (entry->group != lensGroup) continue;
        // In a multi-row project an image must also have been placed to serve as the reference.
        if (multiRow && std::find(multiRow->placedImages.begin(), multiRow->placedImages.end(), entry) ==
                            multiRow->placedImages.end())
            continue;
        found = true;
        break;
    }
    if (!found) {
        // Without a qualifying image, the last one stands in when it belongs to the group; else
        // nothing is loaded and there is no reference for the conversions or for OK.
        if (!panorama->images.empty() && panorama->images.back()->group == lensGroup)
            referenceImage = panorama->images.back();
        else {
            referenceImage = nullptr;
            buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
            return;
        }
    }

    loading = true;
    const norv::PanoramaSettings& s = *panorama->settings;
    // The boxes stand for automatic determination while the project stores the opposite, so the
    // value is inverted here and again in applyToProject.
    distortionCheck->setChecked(!s.fixedLens);
    vignettingCheck->setChecked(!s.fixedVignetting);
    record = LensRecord();
    const int stage = panorama->state ? panorama->state->stage : 0;
    // The project's focal length counts only from stage 3 on and if positive. At stage 2 a stored
    // 50 is passed over and 35 is shown.
    record.focal = stage >= 3 && s.focalLength > 0 ? s.focalLength : 35.0;
    const int mode = s.lensMode; // the project keeps one lens mode for both kinds
    // The reverse of lensModeOfType: mode 4 gives type 2, mode 3 type 1, and every other mode the
    // regular type 0.
    record.lensType = mode == 4 ? 2 : mode == 3 ? 1 : 0;
    double width = 0, height = 0;
    // The result is not needed: if the size is unknown both values stay 0, and the portrait shift
    // is read below.
    imageSize(referenceImage, width, height);
    if (const auto* m = referenceImage->params.distortion.get()) {
        record.a = m->a, record.b = m->b, record.c = m->c, record.d = m->d;
        // The model holds separate shifts for the two orientations. A square image counts as
        // portrait, here as in applyToProject.
        const double* shift = width > height ? m->shiftLandscape : m->shiftPortrait;
        record.xShift = shift[0];
        record.yShift = shift[1];
    }
    // With vignetting missing or disabled, the three values stay 0 from the fresh record.
    if (const auto* cc = referenceImage->params.colourCorrection.get(); cc && cc->vignettingEnabled) {
        record.v1 = cc->vignetting[0];
        record.v2 = cc->vignetting[1];
        record.v3 = cc->vignetting[2];
    }
    showValues();
    loading = false;
}

void LensParametersDialog::showValues()
{
    // The earlier state is put back at the end, so a caller that has already set the flag keeps
    // its protection. Because the slots are silent meanwhile, rounding in the fields does not
    // reach record.
    const bool wasLoading = loading;
    loading = true;
    const double focal = record.focal;
    focalLength->setValue(focal);
    lensCombo->setCurrentIndex(std::clamp(record.lensType, 0, 2));
    // Must follow the focal length and the lens type, because the conversion reads both from the
    // fields.
    updateHfov();
    aEdit->setValue(record.a);
    bEdit->setValue(record.b);
    cEdit->setValue(record.c);
    dEdit->setValue(record.d);
    xShiftEdit->setValue(record.xShift);
    yShiftEdit->setValue(record.yShift);
    v1Edit->setValue(record.v1);
    v2Edit->setValue(record.v2);
    v3Edit->setValue(record.v3);
    distortionLabel->setText(summary(tr("Objektiv-Parameter [a, b, c, d, x-Shift, y-Shift]:"),
                                     {record.a, record.b, record.c, record.d, record.xShift, record.yShift}));
    vignettingLabel->setText(summary(tr("Vignettierung [v1, v2, v3]:"), {record.v1, record.v2, record.v3}));
    loading = wasLoading;
}

// Knows the project's modes 1, 3 and 4 only. A regular lens, or no selection, gives 1 whatever
// mode the project holds.
int LensParametersDialog::lensModeOfCombo() const
{
    const int index = lensCombo->currentIndex();
    return index == 2 ? 4 : index == 1 ? 3 : 1;
}

// Computes the angle from the focal length field. Callers set loading first; otherwise the changed
// angle would trigger the reverse conversion, and its rounded value would overwrite the focal
// length. If the image size is unknown the field keeps its content.
void LensParametersDialog::updateHfov()
{
    double width = 0, height = 0;
    if (!panorama || !imageSize(referenceImage, width, height)) return;
    const norv::PanoramaSettings& s = *panorama->settings;
    hfovEdit->setValue(norv::horizontalFieldOfView(focalLength->value(), s.sensorWidth, s.sensorHeight, width,
                                                   height, lensModeOfCombo()));
}

void LensParametersDialog::on_hfovEdit_valueChanged(double d)
{
    double width = 0, height = 0;
    if (loading || !panorama || !imageSize(referenceImage, width, height)) return;
    loading = true;
    const norv::PanoramaSettings& s = *panorama->settings;
    const int m = lensModeOfCombo();
    // Pixels per millimetre, from the image diagonal over the sensor diagonal, the latter taken as
    // at least 1. An image of 6000 x 4000 on a 36 x 24 sensor gives 7211.1 / 43.27 = 166.7.
    const double perMm =
        std::sqrt(width * width + height * height) /
        std::max(std::sqrt(s.sensorWidth * s.sensorWidth + s.sensorHeight * s.sensorHeight), 1.0);
    // A fisheye spreads the angle evenly over the width, a regular lens follows the tangent of
    // half the angle. At 90 degrees and 6000 pixels width the regular lens gives 3000 pixels, or
    // 18 mm at 166.7 pixels per mm; the fisheye gives 3819.7 pixels, or 22.9 mm.
    const double pixels = m == 3 || m == 4 ? width * (180 / std::numbers::pi) / d
                                           : 0.5 * width / std::tan(d * std::numbers::pi / 360);
    record.focal = pixels / perMm;
    // loading is still set, so the focal length slot does not recompute the angle the user is
    // typing. record holds the unrounded value, the field a rounded one.
    focalLength->setValue(record.focal);
    loading = false;
}

void LensParametersDialog::on_focalLength_valueChanged(double d)
{
    if (loading) return;
    record.focal = d;
    // Keeps the angle slot quiet, so that the typed focal length stands and only the angle
    // follows.
    loading = true;
    updateHfov();
    loading = false;
}

// The focal length stays and the angle is recomputed for the new projection. The index equals the
// record's lens type, so the combo box entries must keep the order regular, full-frame fisheye,
// circular fisheye.
void LensParametersDialog::on_lensCombo_currentIndexChanged(int index)
{
    if (loading) return;
    loading = true;
    updateHfov();
    loading = false;
    record.lensType = index;
}

// Common part of the distortion slots; field is a member of record. A manual change switches
// automatic determination off, so that applyToProject marks the lens as fixed. While code fills
// the fields neither happens, or opening the dialog would already clear the box.
void LensParametersDialog::editedDistortion(double& field, double d)
{
    if (loading) return;
    distortionCheck->setChecked(false);
    field = d;
}

// The vignetting counterpart: it clears its own check box and leaves the one for distortion alone.
void LensParametersDialog::editedVignetting(double& field, double d)
{
    if (loading) return;
    vignettingCheck->setChecked(false);
    field = d;
}

// This slot and the eight after it differ only in the record member they pass on; a new field
// needs such a slot, or its edits never reach record.
void LensParametersDialog::on_aEdit_valueChanged(double d)
{
    editedDistortion(record.a, d);
}
void LensParametersDialog::on_bEdit_valueChanged(double d)
{
    editedDistortion(record.b, d);
}
void LensParametersDialog::on_cEdit_valueChanged(double d)
{
    editedDistortion(record.c, d);
}
void LensParametersDialog::on_dEdit_valueChanged(double d)
{
    editedDistortion(record.d, d);
}
void LensParametersDialog::on_xShiftEdit_valueChanged(double d)
{
    editedDistortion(record.xShift, d);
}
void LensParametersDialog::on_yShiftEdit_valueChanged(double d)
{
    editedDistortion(record.yShift, d);
}
void LensParametersDialog::on_v1Edit_valueChanged(double d)
{
    editedVignetting(record.v1, d);
}
void LensParametersDialog::on_v2Edit_valueChanged(double d)
{
    editedVignetting(record.v2, d);
}
void LensParametersDialog::on_v3Edit_valueChanged(double d)
{
    editedVignetting(record.v3, d);
}

void LensParametersDialog::on_distortionCheck_toggled(bool checked)
{
    // Returning to automatic folds the manual fields. Clearing the check box does not unfold them,
    // and the values in record are kept either way.
    if (checked) distortionBox->setChecked(false);
}

void LensParametersDialog::on_vignettingCheck_toggled(bool checked)
{
    if (checked) vignettingParametersBox->setChecked(false);
}

void LensParametersDialog::distortionBox_toggled(bool checked)
{
    showFields(distortionBox, checked);
    // The summary takes the place of the fields while the box is folded.
    distortionLabel->setVisible(!checked);
    // The outer widgets appear again at the end because their size depends on the inner boxes
    // resized in between.
    adjustSizes({this, mainWidget, focalLengthBox, distortionBox, mainWidget, this});
}

void LensParametersDialog::vignettingParametersBox_toggled(bool checked)
{
    showFields(vignettingParametersBox, checked);
    vignettingLabel->setVisible(!checked);
    // The same inside-out order as for the distortion box, with the vignetting boxes in the
    // middle.
    adjustSizes({this, mainWidget, vignettingBox, vignettingParametersBox, mainWidget, this});
}

void LensParametersDialog::on_databaseButton_clicked()
{
    record.name.clear();
    // Calling an empty std::function would throw.
    if (!chooseFromDatabase) return;
    const std::optional<LensRecord> chosen = chooseFromDatabase(record);
    if (!chosen) return;
    // Limited before it is shown, so that record and the fields agree.
    record = clampedToFields(*chosen);
    loading = true;
    showValues();
    loading = false;
    // Loaded values count as manual ones. The check boxes are cleared here because the field
    // slots, which normally do so, were silenced during loading.
    distortionCheck->setChecked(false);
    vignettingCheck->setChecked(false);
}

// Writes record to the settings and to each image of the lens group. It depends on the reference
// image found by loadFromProject; without one nothing is changed.
void LensParametersDialog::applyToProject()
{
    if (!panorama || !referenceImage) return;
    norv::PanoramaSettings& s = *panorama->settings;
    s.fixedLens = !distortionCheck->isChecked();
    s.fixedVignetting = !vignettingCheck->isChecked();
    const bool multiRow = panorama->projectKind == 2;
    // A reference into the settings, so the conversions in the loop already use the new mode.
    int& mode = s.lensMode;
    mode = lensModeOfType(record.lensType, mode);
    s.focalLength = record.focal;

    for (norv::ImageEntry* entry : panorama->images) {
        if (entry->group != lensGroup) continue;
        referenceImage = entry;
        double width = 0, height = 0;
        // An image of unknown size is skipped whole and keeps its earlier angle, distortion and
        // vignetting.
        if (!imageSize(entry, width, height)) continue;
        // The guards of the field-of-view conversion: a sensor of size 0 counts as 1 mm.
        entry->params.hfov =
            norv::horizontalFieldOfView(record.focal, s.sensorWidth, s.sensorHeight, width, height, mode);
        // Only an existing distortion model is replaced. The shifts go into the pair for the
        // image's orientation and the other pair becomes 0: at 6000 x 4000 the landscape pair is
        // filled.
        if (entry->params.distortion) {
            const double shift[2] = {record.xShift, record.yShift};
            const double none[2] = {0.0, 0.0};
            const bool landscape = width > height;
            entry->params.distortion = norv::QMRegistration::makeLensDistortion(
                record.a, record.b, record.c, record.d, landscape ? none : shift, landscape ? shift : none,
                mode, false, int(width), int(height));
        }
        // Images whose vignetting correction is missing or disabled are left alone, matching the
        // test made when loading.
        if (norv::ColourCorrection* cc = entry->params.colourCorrection.get(); cc && cc->vignettingEnabled) {
            cc->vignetting[0] = float(record.v1);
            cc->vignetting[1] = float(record.v2);
            cc->vignetting[2] = float(record.v3);
            // Has to follow the three assignments, so that the tables are built from the new
            // coefficients.
            cc->rebuildTables();
        }
    }
    if (multiRow) {
        auto* m = static_cast<norv::PanoramaMultiRow*>(panorama);
        // The anchor is chosen anew unless the bit of value 2 is set in the pipeline flags; a
        // project without a state gets a new one as well. The blend plan is dropped in both cases.
        if (!(panorama->state && (panorama->state->pipelineFlags & 2))) m->chooseAnchorImage();
        m->blendPlan.invalidate();
    }
    // The hook may be unset, so it is tested before the call. Without a current window the project
    // is still changed, but nothing is redrawn.
    if (MDIChildWin* window =
            documentWindowHost.currentWindow ? documentWindowHost.currentWindow() : nullptr) {
        if (window->renderer) window->renderer->invalidate();
        window->invalidateView(0);
        // An event target set in the host takes precedence over the main window.
        if (QObject* target =
                documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow()) {
            // sendEvent delivers before it returns, so the event can live on the stack; a posted
            // one could not.
            QEvent event{QEvent::Type(OverviewEvents::redraw)};
            QCoreApplication::sendEvent(target, &event);
        }
    }
}

// Modal run of the dialog; panorama must stay alive throughout. Cancelling leaves the project as
// it was, because nothing before applyToProject writes to it.
bool runLensParametersDialog(QWidget* parent, norv::PanoramaBase* panorama, int lensGroup)
{
    LensParametersDialog dialog(parent, panorama, lensGroup);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.applyToProject();
    // The lens values belong to the project: closing must ask to save them.
    if (panorama && panorama->state) panorama->state->modified = true;
    return true;
}
