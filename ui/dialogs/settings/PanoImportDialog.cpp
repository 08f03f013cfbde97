/*
 * Turns the user's description of an imported panorama image into pan range, tilt range and
 * horizon, and keeps these consistent with the image's size and projection. Showing the dialog
 * sets defaults from the aspect ratio; after that, an edit runs through guarded, which takes a
 * snapshot, applies the change, restores the snapshot if the result is unusable, reloads the
 * controls and invalidates the view. Pan, projection and horizon edits derive the tilt limits,
 * while tilt edits derive the horizon. Closing resets the first image's orientation, leaves the
 * edit mode and starts the next import step. The free functions reach the dialog through one
 * file-wide pointer.
 */
#include "ui/dialogs/settings/PanoImportDialog.h"

#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewState.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"
#include "ui_PanoImportDialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <array>
#include <cmath>

namespace {

// Set by the constructor and cleared by the destructor, so the free functions at the end can be
// called at any time, with or without a dialog.
PanoImportDialog* liveDialog = nullptr;

// The static_cast relies on isImportedPanorama being true only for a PanoramaSingleRow. Null
// covers both a missing panorama and one of another kind.
norv::singlerow::PanoramaSingleRow* imported(norv::PanoramaBase* p)
{
    return p && p->isImportedPanorama() ? static_cast<norv::singlerow::PanoramaSingleRow*>(p) : nullptr;
}

// Everything an edit of the dialog may change, to put back an edit that gave no usable extent.
struct ImportValues
{
    norv::PanoExtent extent;
    double horizon;
    bool fullCircle, spherical;
    double importedPanRange, importedHorizon;

    // Reads through settings without a check, so the panorama must have its settings. A value that
    // a new edit changes has to be added here and in restore, or a rejected edit would leave it
    // changed.
    static ImportValues of(norv::singlerow::PanoramaSingleRow& p)
    {
        return {p.extent,           p.settings->horizon, p.settings->fullCircle, p.settings->spherical,
                p.importedPanRange, p.importedHorizon};
    }
    void restore(norv::singlerow::PanoramaSingleRow& p) const
    {
        p.extent = extent;
        p.settings->horizon = horizon;
        p.settings->fullCircle = fullCircle;
        p.settings->spherical = spherical;
        p.importedPanRange = importedPanRange;
        p.importedHorizon = importedHorizon;
    }
    // The finite test comes first because an infinite panMax would pass the comparison with 0. A
    // pan range from 0 to 0 is finite but still rejected.
    bool usable() const
    {
        const std::array<double, 7> all = {extent.panMin, extent.panMax,    extent.tiltMin, extent.tiltMax,
                                           horizon,       importedPanRange, importedHorizon};
        for (double v : all)
            if (!std::isfinite(v)) return false;
        return extent.panMax - extent.panMin > 0 && importedPanRange > 0;
    }
};

} // namespace

PanoImportDialog::PanoImportDialog(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::PanoImportDialog>())
{
    // Must come first: it sets the widget pointers, and addDropShadow below already uses
    // textLabel.
    buildForm();
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    scaleWidgetForDpi(this, false);
    addDropShadow(textLabel);
    growToLayout(this);
    continueWithHorizon = false;
    liveDialog = this;
}

// Clears the pointer only if it still refers to this dialog, so destroying an older one does not
// hide a newer one from instance().
PanoImportDialog::~PanoImportDialog()
{
    if (liveDialog == this) liveDialog = nullptr;
}

PanoImportDialog* PanoImportDialog::instance()
{
    return liveDialog;
}

// The uic-generated setupUi also connects the on_object_signal slots by name, so renaming a slot
// or a form widget breaks its connection without a compile error. The pointers are copied so that
// other code can reach the widgets without the form's header.
void PanoImportDialog::buildForm()
{
    ui->setupUi(this);
    label = ui->label;
    textLabel = ui->textLabel;
    typeButton1 = ui->typeButton1;
    typeButton2 = ui->typeButton2;
    projectionBox = ui->projectionBox;
    hfovEdit = ui->hfovEdit;
    vfovEdit = ui->vfovEdit;
    minTiltEdit = ui->minTiltEdit;
    maxTiltEdit = ui->maxTiltEdit;
    horizonEdit = ui->horizonEdit;
    horizonButton = ui->horizonButton;
    closeButton = ui->closeButton;
}

// The precondition for all edits. Because guarded checks it first, the edit lambdas can use
// imported(panorama) and images[0]->workingImage without testing them again.
bool PanoImportDialog::usable() const
{
    return imported(panorama) && !panorama->images.empty() && panorama->images[0]->workingImage;
}

int PanoImportDialog::projectionCode() const
{
    return panorama->settings->spherical ? 4 : 2;
}

// Derives the tilt limits from the horizon, image size and projection. Callers set pan limits,
// projection and horizon before calling it; a later change to one of them would leave the tilt out
// of step.
void PanoImportDialog::tiltFromHorizon()
{
    const norv::PanoImage& image = *panorama->images[0]->workingImage;
    panorama->extent.setTiltFromHorizon(panorama->settings->horizon, image.width(), image.height(),
                                        projectionCode());
    panorama->updateFieldOfView(0, 0);
}

void PanoImportDialog::invalidateView(int level)
{
    if (documentWindow) documentWindow->invalidateView(level);
}

// The field being typed in is passed as except, so the reload does not rewrite its text under the
// cursor. After a rejected edit that exception is dropped, as this field holds the very number
// that was refused.
void PanoImportDialog::guarded(const std::function<void()>& edit, QWidget* except, int invalidateLevel)
{
    if (!usable()) return;
    auto& p = *imported(panorama);
    const ImportValues before = ImportValues::of(p);
    edit();
    if (!ImportValues::of(p).usable()) {
        before.restore(p);
        except = nullptr; // show the values that stay
    }
    loadControls(except);
    invalidateView(invalidateLevel);
}

// Without a panorama nothing is set up and the menus stay enabled. Otherwise the earlier values
// are replaced by defaults, and the choice of the horizon tool from the previous run is cleared.
void PanoImportDialog::showEvent(QShowEvent* event)
{
    if (!panorama) return;
    if (disableUi) disableUi();
    continueWithHorizon = false;
    auto* p = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(panorama);
    if (p && !p->images.empty() && p->images[0]->workingImage && p->images[0]->workingImage->height() > 0) {
        const norv::PanoImage& image = *p->images[0]->workingImage;
        const double r = double(image.width()) / image.height();
        // A width of about twice the height is taken as a full spherical panorama. 4001 by 2000
        // gives 2.0005 and starts at 360 degrees; 4010 by 2000 gives 2.005 and starts as a partial
        // cylinder of 180.
        const bool full = r > 1.999 && r < 2.001;
        p->settings->fullCircle = full;
        p->settings->spherical = full;
        p->extent.panMin = 0;
        p->extent.panMax = full ? 360 : 180;
        p->settings->horizon = 0.5;
        p->extent.tiltMin = p->extent.tiltMax = 0;
        // Registers the pan range and horizon just chosen, so the limits above must be set first.
        // The tilt limits, zero until now, are then derived from them.
        p->setImportedPanorama(p->extent.panMax - p->extent.panMin, p->settings->horizon);
        tiltFromHorizon();
    }
    loadControls(nullptr);
    textLabel->setText(
        tr("Die folgenden Eingaben sind für die korrekte Darstellung als HTML5-Panorama nötig.\nWenn "
           "das Panorama nur als Bild oder für den Druck weiterverarbeitet werden soll, sind diese Daten "
           "nicht von Bedeutung."));
    if (documentWindow) documentWindow->update();
    QDialog::showEvent(event);
}

void PanoImportDialog::loadControls(QWidget* except)
{
    auto* p = imported(panorama);
    if (!p) return;
    // Without the blockers, setting a value would run its slot, which would start another edit and
    // load the controls again.
    const QSignalBlocker b1(typeButton1), b2(typeButton2), b3(hfovEdit), b4(vfovEdit), b5(projectionBox),
        b6(minTiltEdit), b7(maxTiltEdit), b8(horizonEdit);
    const bool full = p->settings->fullCircle;
    typeButton1->setChecked(full);
    typeButton2->setChecked(!full);
    hfovEdit->setEnabled(!full);
    projectionBox->setCurrentIndex(p->settings->spherical ? 1 : 0);
    const norv::PanoExtent& e = p->extent;
    if (except != hfovEdit) hfovEdit->setValue(e.panMax - e.panMin);
    if (except != vfovEdit) vfovEdit->setValue(e.tiltMax - e.tiltMin);
    if (except != minTiltEdit) minTiltEdit->setValue(e.tiltMin);
    if (except != maxTiltEdit) maxTiltEdit->setValue(e.tiltMax);
    // The field counts the opposite way to the stored fraction, and 0.5 rounds to the nearest
    // percent: a horizon of 0.3 gives 100 - 30 + 0.5 = 70.5 and shows 70.
    if (except != horizonEdit) horizonEdit->setValue(int(100 - 100 * p->settings->horizon + 0.5));
}

// Sets the pan range to a full turn and leaves the projection as it is, so a cylinder can be a
// full circle too.
void PanoImportDialog::on_typeButton1_clicked()
{
    guarded(
        [this] {
            auto& p = *imported(panorama);
            p.settings->fullCircle = true;
            p.extent.panMin = 0;
            p.extent.panMax = 360;
            p.importedPanRange = 360;
            tiltFromHorizon();
        },
        nullptr, 6);
}

// Starts again from 180 degrees, whatever range was set before; the horizontal field is enabled
// again for a narrower or wider one.
void PanoImportDialog::on_typeButton2_clicked()
{
    guarded(
        [this] {
            auto& p = *imported(panorama);
            p.settings->fullCircle = false;
            p.extent.panMin = 0;
            p.importedPanRange = 180;
            p.extent.panMax = 180;
            tiltFromHorizon();
        },
        nullptr, 6);
}

void PanoImportDialog::on_projectionBox_currentIndexChanged(int)
{
    // Acts only on a signal from the box itself. In a direct call sender() is not the box, and the
    // projection stays unchanged.
    if (sender() != projectionBox) return;
    guarded(
        [this] {
            panorama->settings->spherical = projectionBox->currentIndex() == 1;
            tiltFromHorizon();
        },
        nullptr, 1);
}

// A value of 0 makes the pan range empty, so guarded puts the previous range back and shows it in
// this field.
void PanoImportDialog::on_hfovEdit_valueChanged(double value)
{
    guarded(
        [this, value] {
            auto& p = *imported(panorama);
            p.extent.panMin = 0;
            p.extent.panMax = value;
            p.importedPanRange = p.extent.panMax - p.extent.panMin;
            tiltFromHorizon();
        },
        hfovEdit, 6);
}

// Works backwards: the vertical angle is turned into the pan range that would produce it, and
// tiltFromHorizon then derives both tilt limits from that range. The horizon therefore stays fixed
// while the horizontal angle changes.
void PanoImportDialog::on_vfovEdit_valueChanged(double value)
{
    guarded(
        [this, value] {
            auto& p = *imported(panorama);
            const norv::PanoImage& image = *p.images[0]->workingImage;
            // A cylinder holds less than half a turn of tilt.
            const double v = projectionCode() == 2 ? std::min(value, 179.0) : value;
            const double range = norv::panRangeFromTilt(v, p.settings->horizon, image.width(), image.height(),
                                                        projectionCode());
            p.extent.panMin = 0;
            p.extent.panMax = range;
            p.importedPanRange = range;
            tiltFromHorizon();
        },
        vfovEdit, 6);
}

// The counterpart of tiltFromHorizon, for edits where the tilt limits are given. The imported
// values are copied after horizonPosition has run. panMax can stand for the whole range because
// the defaults and the pan edits start it at 0.
void PanoImportDialog::afterTiltEdit()
{
    auto& p = *imported(panorama);
    const norv::PanoImage& image = *p.images[0]->workingImage;
    p.extent.horizonPosition(p.settings->horizon, image.width(), image.height(), projectionCode());
    p.importedHorizon = p.settings->horizon;
    p.importedPanRange = p.extent.panMax;
    p.updateFieldOfView(0, 0);
}

void PanoImportDialog::on_minTiltEdit_valueChanged(double value)
{
    guarded(
        [this, value] {
            auto& p = *imported(panorama);
            p.extent.tiltMin = value;
            // Keeps the limits at least one degree apart by moving the other one: a minimum of 30
            // with a maximum of 20 sets the maximum to 31. The blocker stops that field's slot
            // from starting a second edit inside this one.
            if (!(maxTiltEdit->value() >= value + 1)) {
                const QSignalBlocker quiet(maxTiltEdit);
                maxTiltEdit->setValue(value + 1);
                p.extent.tiltMax = value + 1;
            }
            afterTiltEdit();
        },
        minTiltEdit, 6);
}

void PanoImportDialog::on_maxTiltEdit_valueChanged(double value)
{
    guarded(
        [this, value] {
            auto& p = *imported(panorama);
            p.extent.tiltMax = value;
            // The mirror case: a maximum of 10 with a minimum of 20 moves the minimum to 9. A
            // minimum of exactly 9 is left alone.
            if (minTiltEdit->value() > value - 1) {
                const QSignalBlocker quiet(minTiltEdit);
                minTiltEdit->setValue(value - 1);
                p.extent.tiltMin = value - 1;
            }
            afterTiltEdit();
        },
        maxTiltEdit, 6);
}

void PanoImportDialog::on_horizonEdit_valueChanged(int value)
{
    guarded(
        [this, value] {
            auto& p = *imported(panorama);
            // The inverse of the conversion in loadControls: 25 in the field is stored as 0.75.
            p.settings->horizon = (100 - value) * 0.01;
            p.importedHorizon = p.settings->horizon;
            tiltFromHorizon();
        },
        horizonEdit, 6);
}

void PanoImportDialog::on_horizonButton_clicked()
{
    // Must be set before close(), because closeEvent hands it to continueImport.
    continueWithHorizon = true;
    close();
}

void PanoImportDialog::on_closeButton_clicked()
{
    close();
}

void PanoImportDialog::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    // Runs before the checks below, so the menus come back even when there is no document window.
    if (enableUi) enableUi();
    if (!documentWindow) return;
    norv::PanoDocument* document = documentWindow->document.get();
    const bool hasPanorama = document && document->panorama;
    if (hasPanorama && panorama) {
        panorama->updateFieldOfView(0, 0);
        if (!panorama->images.empty()) {
            norv::ImageParams& params = panorama->images[0]->params;
            const norv::PanoExtent& e = document->panorama->extent;
            // Half the pan range puts the image's centre in the middle of a panorama starting at
            // 0: 180 for a full circle, 90 for a range of 180.
            params.yaw = (e.panMax - e.panMin) / 2;
            params.pitch = 0;
            params.roll = 0;
        }
        if (document->editState) document->editState->enterMode(0, 0);
        documentWindow->setEditMode(0);
        if (documentWindow->viewState) documentWindow->viewState->updateScrollRanges();
        documentWindow->updateWindowTitle();
    }
    if (updateActions) updateActions();
    if (document && document->panorama) {
        documentWindow->invalidateView(6);
        // Comes last, so the next step finds the edit mode left and the scroll ranges, title and
        // actions up to date.
        if (continueImport) continueImport(continueWithHorizon);
    }
}

PanoImportDialog* runPanoImportDialog(QWidget* parent, norv::PanoDocument* document,
                                      const std::function<void(PanoImportDialog&)>& connect)
{
    PanoImportDialog* dialog = nullptr;
    // Closing only hides the dialog, so it is found again here and keeps its callbacks. Without a
    // parent there is nothing to search, and a new dialog is made on each call.
    if (parent) dialog = parent->findChild<PanoImportDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog) {
        dialog = new PanoImportDialog(parent);
        if (connect) connect(*dialog);
    }
    // Cleared before the search, so a reused dialog does not keep the window of an earlier
    // document when no window matches.
    dialog->documentWindow = nullptr;
    if (documentWindowHost.windows)
        for (MDIChildWin* window : documentWindowHost.windows())
            if (window->document.get() == document) dialog->documentWindow = window;
    // Must be set before show(), since showEvent derives its defaults from it.
    dialog->panorama = document ? document->panorama.get() : nullptr;
    dialog->show();
    return dialog;
}

void repaintPanoImportDialog()
{
    // repaint() draws at once instead of waiting for the event loop, so the field keeps up while
    // the caller is busy.
    if (liveDialog) liveDialog->horizonEdit->repaint();
}

bool isPanoImportDialogVisible()
{
    return liveDialog && liveDialog->isVisible();
}

void refreshPanoImportDialog()
{
    // No field is left out here, as the change does not come from typing in the dialog.
    if (liveDialog) liveDialog->loadControls(nullptr);
}
