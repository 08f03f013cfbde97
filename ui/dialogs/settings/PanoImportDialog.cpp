#include "ui/dialogs/settings/PanoImportDialog.h"

#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewState.h"
#include "ui/QuillmereQT.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace {

PanoImportDialog* liveDialog = nullptr;

template <class W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QDoubleSpinBox* angleBox(const char* name, double low, double high)
{
    auto* box = named(new QDoubleSpinBox, name);
    box->setRange(low, high);
    box->setDecimals(2);
    box->setSuffix(QStringLiteral("°"));
    return box;
}

QLabel* caption(const char* name, const QString& text, bool right = true)
{
    auto* l = named(new QLabel(text), name);
    if (right) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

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

PanoImportDialog::PanoImportDialog(QWidget* parent) : QDialog(parent)
{
    buildForm();
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    projectionBox->addItem(tr("Zylindrisch"));
    projectionBox->addItem(tr("Sphärisch"));
    scaleWidgetForDpi(this, false);
    addDropShadow(textLabel);
    continueWithHorizon = false;
    QMetaObject::connectSlotsByName(this);
    liveDialog = this;
}

PanoImportDialog::~PanoImportDialog()
{
    if (liveDialog == this) liveDialog = nullptr;
}

PanoImportDialog* PanoImportDialog::instance()
{
    return liveDialog;
}

void PanoImportDialog::buildForm()
{
    setObjectName(QStringLiteral("PanoImportDialog"));
    setWindowTitle(tr("Bestehendes Panoramabild importieren"));
    setFixedSize(354, 424);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);

    // The banner: a gradient drawn for this program, the description in white on it.
    label = named(new QLabel, "label");
    label->setFixedSize(354, 81);
    label->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2f4f6f, stop:1 #7a9cbc);"));
    textLabel = named(new QLabel(label), "textLabel");
    textLabel->setGeometry(4, 4, 344, 72);
    textLabel->setWordWrap(true);
    textLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    textLabel->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    layout->addWidget(label);

    auto* box = named(new QGroupBox(tr("Panorama-Eigenschaften")), "propertiesBox");
    auto* grid = new QGridLayout(box);
    typeButton1 = named(new QRadioButton(tr("360°-Rundum-Panorama")), "typeButton1");
    typeButton2 = named(new QRadioButton(tr("Weitwinkel-Panorama (nicht-360°)")), "typeButton2");
    projectionBox = named(new QComboBox, "projectionBox");
    hfovEdit = angleBox("hfovEdit", 0, 360);
    vfovEdit = angleBox("vfovEdit", 0, 180);
    minTiltEdit = angleBox("minTiltEdit", -90, 90);
    maxTiltEdit = angleBox("maxTiltEdit", -90, 90);
    horizonEdit = named(new QSpinBox, "horizonEdit");
    horizonEdit->setRange(0, 100);
    horizonEdit->setSuffix(QStringLiteral("%"));
    auto* line = named(new QFrame, "line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(caption("label_3", tr("Typ:")), 0, 0);
    grid->addWidget(typeButton1, 0, 1, 1, 3);
    grid->addWidget(typeButton2, 1, 1, 1, 3);
    grid->addWidget(caption("label_2", tr("Projektion:"), false), 2, 0);
    grid->addWidget(projectionBox, 2, 1, 1, 3);
    grid->addWidget(caption("label_4", tr("Horizontaler Bildwinkel (HFOV):")), 3, 0, 1, 2);
    grid->addWidget(hfovEdit, 3, 2, 1, 2);
    grid->addWidget(caption("label_5", tr("Vertikaler Bildwinkel (VFOV):")), 4, 0, 1, 2);
    grid->addWidget(vfovEdit, 4, 2, 1, 2);
    grid->addWidget(caption("label_6", tr("Bereich vertikales Sichtfeld:")), 5, 0, 1, 4);
    grid->addWidget(minTiltEdit, 6, 1);
    grid->addWidget(caption("label_10", tr("bis"), false), 6, 2);
    grid->addWidget(maxTiltEdit, 6, 3);
    grid->addWidget(line, 7, 0, 1, 4);
    grid->addWidget(caption("horizonLabel", tr("Lage des Horizonts:")), 8, 0, 1, 2);
    grid->addWidget(horizonEdit, 8, 2, 1, 2);
    layout->addWidget(box);

    horizonButton = named(new QPushButton(tr("Fortfahren mit Horizont begradigen")), "horizonButton");
    horizonButton->setAutoDefault(false);
    closeButton = named(new QPushButton(tr("Fortfahren mit Zuschneiden")), "closeButton");
    closeButton->setDefault(true);
    for (QPushButton* b : {horizonButton, closeButton}) {
        b->setFixedHeight(36);
        layout->addWidget(b);
    }

    setTabOrder(typeButton1, typeButton2);
    setTabOrder(typeButton2, projectionBox);
    setTabOrder(projectionBox, hfovEdit);
    setTabOrder(hfovEdit, vfovEdit);
    setTabOrder(vfovEdit, minTiltEdit);
    setTabOrder(minTiltEdit, maxTiltEdit);
    setTabOrder(maxTiltEdit, horizonEdit);
    setTabOrder(horizonEdit, horizonButton);
    setTabOrder(horizonButton, closeButton);
}

bool PanoImportDialog::usable() const
{
    return imported(panorama) && !panorama->images.empty() && panorama->images[0]->workingImage;
}

int PanoImportDialog::projectionCode() const
{
    return panorama->settings->spherical ? 4 : 2;
}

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

void PanoImportDialog::showEvent(QShowEvent* event)
{
    if (!panorama) return;
    if (disableUi) disableUi();
    continueWithHorizon = false;
    auto* p = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(panorama);
    if (p && !p->images.empty() && p->images[0]->workingImage && p->images[0]->workingImage->height() > 0) {
        const norv::PanoImage& image = *p->images[0]->workingImage;
        const double r = double(image.width()) / image.height();
        const bool full = r > 1.999 && r < 2.001;
        p->settings->fullCircle = full;
        p->settings->spherical = full;
        p->extent.panMin = 0;
        p->extent.panMax = full ? 360 : 180;
        p->settings->horizon = 0.5;
        p->extent.tiltMin = p->extent.tiltMax = 0;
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
    if (except != horizonEdit) horizonEdit->setValue(int(100 - 100 * p->settings->horizon + 0.5));
}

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
    if (sender() != projectionBox) return;
    guarded(
        [this] {
            panorama->settings->spherical = projectionBox->currentIndex() == 1;
            tiltFromHorizon();
        },
        nullptr, 1);
}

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
            p.settings->horizon = (100 - value) * 0.01;
            p.importedHorizon = p.settings->horizon;
            tiltFromHorizon();
        },
        horizonEdit, 6);
}

void PanoImportDialog::on_modeWidget_currentChanged(int) {}

void PanoImportDialog::on_horizonButton_clicked()
{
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
    if (enableUi) enableUi();
    if (!documentWindow) return;
    norv::PanoDocument* document = documentWindow->document.get();
    const bool hasPanorama = document && document->panorama;
    if (hasPanorama && panorama) {
        panorama->updateFieldOfView(0, 0);
        if (!panorama->images.empty()) {
            norv::ImageParams& params = panorama->images[0]->params;
            const norv::PanoExtent& e = document->panorama->extent;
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
        if (continueImport) continueImport(continueWithHorizon);
    }
}

PanoImportDialog* runPanoImportDialog(QWidget* parent, norv::PanoDocument* document)
{
    PanoImportDialog* dialog = nullptr;
    if (parent) dialog = parent->findChild<PanoImportDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog) {
        dialog = new PanoImportDialog(parent);
        if (auto* main = qobject_cast<QuillmereQT*>(parent)) {
            dialog->disableUi = [main] { main->disableUiForTask(); };
            dialog->enableUi = [main] { main->enableUiAfterTask(); };
            dialog->updateActions = [main] { main->updateActions(0); };
            dialog->continueImport = [main](bool withHorizon) {
                if (withHorizon)
                    main->on_actionEditMRHorizon_triggered();
                else
                    main->on_actionRender_triggered();
            };
        }
    }
    dialog->documentWindow = nullptr;
    if (documentWindowHost.windows)
        for (MDIChildWin* window : documentWindowHost.windows())
            if (window->document.get() == document) dialog->documentWindow = window;
    dialog->panorama = document ? document->panorama.get() : nullptr;
    dialog->show();
    return dialog;
}

void repaintPanoImportDialog()
{
    if (liveDialog) liveDialog->horizonEdit->repaint();
}

bool isPanoImportDialogVisible()
{
    return liveDialog && liveDialog->isVisible();
}

void refreshPanoImportDialog()
{
    if (liveDialog) liveDialog->loadControls(nullptr);
}
