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

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

template <class W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QDoubleSpinBox* spin(const char* name, double low, double high, double step, int decimals, double value,
                     const QString& suffix = {})
{
    auto* box = named(new QDoubleSpinBox, name);
    box->setRange(low, high);
    box->setSingleStep(step);
    box->setDecimals(decimals);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

// The pixel size of an entry's image: the loaded image, else the working image.
bool imageSize(const norv::ImageEntry* entry, double& width, double& height)
{
    const norv::PanoImage* image =
        entry ? (entry->loadedImage ? entry->loadedImage.get() : entry->workingImage.get()) : nullptr;
    if (!image) return false;
    width = image->width();
    height = image->height();
    return width > 0 && height > 0;
}

int lensModeOfType(int lensType, int currentMode)
{
    if (lensType == 2) return 4;
    if (lensType == 1) return 3;
    return currentMode <= 2 && currentMode >= 0 ? currentMode : 1;
}

// A loaded record within the ranges the fields can show, so that OK applies what was shown.
LensRecord clampedToFields(LensRecord r)
{
    const auto fit = [](double& v, double low, double high) {
        v = std::isfinite(v) ? std::clamp(v, low, high) : 0.0;
    };
    r.focal = std::isfinite(r.focal) ? std::clamp(r.focal, 1.0, 1000.0) : 35.0;
    r.lensType = std::clamp(r.lensType, 0, 2);
    for (double* v : {&r.a, &r.b, &r.c, &r.d}) fit(*v, -0.8, 0.8);
    fit(r.xShift, -0.05, 0.05);
    fit(r.yShift, -0.05, 0.05);
    for (double* v : {&r.v1, &r.v2, &r.v3}) fit(*v, -2, 2);
    return r;
}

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
    : QDialog(parent), panorama(panorama), lensGroup(lensGroup)
{
    record.name.clear();
    buildForm();
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint);
    scaleWidgetForDpi(this, false);
    chooseFromDatabase = [this](const LensRecord& current) -> std::optional<LensRecord> {
        LensDatabaseDialog dialog(current, LensDatabase::path(), this);
        if (dialog.exec() != QDialog::Accepted || !dialog.chosen()) return std::nullopt;
        return *dialog.chosen();
    };

    const QString arrows = QStringLiteral(
        "QGroupBox::indicator { width: 16px; height: 16px; }\n"
        "QGroupBox::indicator:unchecked { image: url(:/treeBranch/BMPS/png/branchClosed.png); }\n"
        "QGroupBox::indicator:unchecked:hover { image: url(:/treeBranch/BMPS/png/branchClosedHover.png); }\n"
        "QGroupBox::indicator:checked { image: url(:/treeBranch/BMPS/png/branchOpen.png); }\n"
        "QGroupBox::indicator:checked:hover { image: url(:/treeBranch/BMPS/png/branchOpenHover.png); }\n");
    distortionBox->setStyleSheet(arrows);
    vignettingParametersBox->setStyleSheet(arrows);
    connect(distortionBox, &QGroupBox::toggled, this, &LensParametersDialog::distortionBox_toggled);
    connect(vignettingParametersBox, &QGroupBox::toggled, this,
            &LensParametersDialog::vignettingParametersBox_toggled);
    distortionBox->setChecked(false);
    vignettingParametersBox->setChecked(false);
    distortionBox_toggled(false);
    vignettingParametersBox_toggled(false);

    loading = false;
    loadFromProject();
    Desc->setText(tr(
        "Ändern oder Laden/Speichern Sie Brennweite, Objektiv- und "
        "Vignettierungsparameter.<br/><b>Vorsicht</b>: "
        "Deaktivieren der Automatischen Ermittlung der Parameter verhindert, dass diese Parameter optimiert "
        "werden können."));
    addDropShadow(Desc);
    adjustSizes({this, mainWidget, focalLengthBox, distortionBox});
}

void LensParametersDialog::buildForm()
{
    setObjectName(QStringLiteral("LensParametersDialog"));
    setWindowTitle(tr("Objektiv-Parameter und Vignettierung"));
    setWindowModality(Qt::ApplicationModal);
    resize(369, 529);
    setMinimumWidth(369);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The banner: a gradient drawn for this program, the description in white on it.
    backgroundLabel = named(new QLabel, "backgroundLabel");
    backgroundLabel->setFixedHeight(75);
    backgroundLabel->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2f4f6f, stop:1 #7a9cbc);"));
    Desc = named(new QLabel(backgroundLabel), "Desc");
    Desc->setGeometry(4, 4, 360, 65);
    Desc->setWordWrap(true);
    Desc->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    layout->addWidget(backgroundLabel);

    mainWidget = named(new QWidget, "mainWidget");
    auto* main = new QVBoxLayout(mainWidget);
    layout->addWidget(mainWidget);

    focalLengthBox = named(new QGroupBox(tr("Brennweite und Verzeichnung")), "focalLengthBox");
    focalLengthBox->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));
    focalLengthBox->setMinimumSize(357, 256);
    auto* focal = new QGridLayout(focalLengthBox);
    distortionCheck = named(new QCheckBox(tr("Automatisch ermitteln")), "distortionCheck");
    distortionCheck->setChecked(true);
    auto* focLabel1 = named(new QLabel(tr("Brennweite:")), "focLabel1");
    focLabel1->setToolTip(tr("35mm-Äquivalent bei Digitalkameras"));
    focLabel1->setStatusTip(tr("35mm-Äquivalent bei Digitalkameras"));
    focalLength = spin("focalLength", 1, 1000, 0.01, 3, 35, tr("mm"));
    auto* hfovLabel1 = named(new QLabel(tr("HFoV:")), "hfovLabel1");
    hfovLabel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hfovLabel1->setToolTip(tr("Horizontales Sichtfeld (Field-of-View)"));
    hfovLabel1->setStatusTip(tr("Horizontales Sichtfeld (Field-of-View)"));
    hfovEdit = spin("hfovEdit", 0.1, 179, 0.01, 3, 50, QStringLiteral("°"));
    auto* lensLabel = named(new QLabel(tr("Objektiv-Typ:")), "lensLabel");
    lensCombo = named(new QComboBox, "lensCombo");
    lensCombo->addItems({tr("Regulär (rectilinear)"), tr("Vollbild-Fischauge"), tr("Rundbild-Fischauge")});
    focal->addWidget(distortionCheck, 0, 0, 1, 4);
    focal->addWidget(focLabel1, 1, 0);
    focal->addWidget(focalLength, 1, 1);
    focal->addWidget(hfovLabel1, 1, 2);
    focal->addWidget(hfovEdit, 1, 3);
    focal->addWidget(lensLabel, 2, 0);
    focal->addWidget(lensCombo, 2, 1, 1, 3);

    distortionBox = named(new QGroupBox(tr("Verzeichnung bearbeiten")), "distortionBox");
    distortionBox->setFlat(true);
    distortionBox->setCheckable(true);
    distortionBox->setFixedWidth(331);
    auto* distortion = new QGridLayout(distortionBox);
    aEdit = spin("aEdit", -0.8, 0.8, 0.001, 5, 0);
    bEdit = spin("bEdit", -0.8, 0.8, 0.001, 5, 0);
    cEdit = spin("cEdit", -0.8, 0.8, 0.001, 5, 0);
    dEdit = spin("dEdit", -0.8, 0.8, 0.001, 5, 0);
    xShiftEdit = spin("xShiftEdit", -0.05, 0.05, 0.001, 5, 0);
    yShiftEdit = spin("yShiftEdit", -0.05, 0.05, 0.001, 5, 0);
    const std::pair<QString, QDoubleSpinBox*> fields[] = {{tr("a:"), aEdit},
                                                          {tr("b:"), bEdit},
                                                          {tr("c:"), cEdit},
                                                          {tr("d:"), dEdit},
                                                          {tr("x-Shift:"), xShiftEdit},
                                                          {tr("y-Shift:"), yShiftEdit}};
    for (int i = 0; i < 6; ++i) {
        distortion->addWidget(new QLabel(fields[i].first), i / 2, (i % 2) * 2);
        distortion->addWidget(fields[i].second, i / 2, (i % 2) * 2 + 1);
    }
    focal->addWidget(distortionBox, 3, 0, 1, 4);
    distortionLabel = named(new QLabel, "distortionLabel");
    distortionLabel->setTextFormat(Qt::AutoText);
    distortionLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    distortionLabel->setMargin(4);
    distortionLabel->setMinimumWidth(303);
    focal->addWidget(distortionLabel, 4, 0, 1, 4);
    main->addWidget(focalLengthBox);

    vignettingBox = named(new QGroupBox(tr("Vignettierung")), "vignettingBox");
    vignettingBox->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));
    vignettingBox->setMinimumSize(357, 118);
    auto* vign = new QVBoxLayout(vignettingBox);
    vignettingCheck = named(new QCheckBox(tr("Automatisch ermitteln")), "vignettingCheck");
    vignettingCheck->setChecked(true);
    vign->addWidget(vignettingCheck);
    vignettingParametersBox = named(new QGroupBox(tr("Vignettierung bearbeiten")), "vignettingParametersBox");
    vignettingParametersBox->setFlat(true);
    vignettingParametersBox->setCheckable(true);
    vignettingParametersBox->setFixedWidth(331);
    auto* v = new QHBoxLayout(vignettingParametersBox);
    v1Edit = spin("v1Edit", -2, 2, 0.001, 5, 0);
    v2Edit = spin("v2Edit", -2, 2, 0.001, 5, 0);
    v3Edit = spin("v3Edit", -2, 2, 0.001, 5, 0);
    for (auto [caption, box] :
         {std::pair{tr("v1:"), v1Edit}, std::pair{tr("v2:"), v2Edit}, std::pair{tr("v3:"), v3Edit}}) {
        v->addWidget(new QLabel(caption));
        v->addWidget(box);
    }
    vign->addWidget(vignettingParametersBox);
    vignettingLabel = named(new QLabel, "vignettingLabel");
    vignettingLabel->setTextFormat(Qt::AutoText);
    vignettingLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    vignettingLabel->setMargin(4);
    vignettingLabel->setMinimumWidth(303);
    vign->addWidget(vignettingLabel);
    main->addWidget(vignettingBox);

    auto* row = named(new QWidget, "widget_2");
    auto* rowLayout = new QHBoxLayout(row);
    databaseButton = named(new QPushButton(tr("Objektiv-Datenbank...")), "databaseButton");
    rowLayout->addStretch();
    rowLayout->addWidget(databaseButton);
    rowLayout->addStretch();
    main->addWidget(row);
    buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel), "buttonBox");
    buttonBox->setCenterButtons(true);
    main->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setTabOrder(distortionCheck, focalLength);
    setTabOrder(focalLength, hfovEdit);
    setTabOrder(hfovEdit, lensCombo);
    setTabOrder(lensCombo, distortionBox);
    setTabOrder(distortionBox, aEdit);
    setTabOrder(aEdit, bEdit);
    setTabOrder(bEdit, cEdit);
    setTabOrder(cEdit, dEdit);
    setTabOrder(dEdit, xShiftEdit);
    setTabOrder(xShiftEdit, yShiftEdit);
    setTabOrder(yShiftEdit, vignettingCheck);
    setTabOrder(vignettingCheck, vignettingParametersBox);
    setTabOrder(vignettingParametersBox, v1Edit);
    setTabOrder(v1Edit, v2Edit);
    setTabOrder(v2Edit, v3Edit);
    setTabOrder(v3Edit, databaseButton);

    QMetaObject::connectSlotsByName(this);
}

void LensParametersDialog::showEvent(QShowEvent* event)
{
    activateWindow();
    QDialog::showEvent(event);
}

void LensParametersDialog::adjustSizes(std::initializer_list<QWidget*> widgets)
{
    for (QWidget* w : widgets) w->adjustSize();
}

void LensParametersDialog::loadFromProject()
{
    if (!panorama) return;
    auto* multiRow = panorama->projectKind == 2 ? static_cast<norv::PanoramaMultiRow*>(panorama) : nullptr;
    referenceImage = nullptr;
    bool found = false;
    for (norv::ImageEntry* entry : panorama->images) {
        referenceImage = entry;
        if (entry->group != lensGroup) continue;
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
    distortionCheck->setChecked(!s.fixedLens);
    vignettingCheck->setChecked(!s.fixedVignetting);
    record = LensRecord();
    const int stage = panorama->state ? panorama->state->stage : 0;
    record.focal = stage >= 3 && s.focalLength > 0 ? s.focalLength : 35.0;
    const int mode = s.lensMode; // the project keeps one lens mode for both kinds
    record.lensType = mode == 4 ? 2 : mode == 3 ? 1 : 0;
    double width = 0, height = 0;
    imageSize(referenceImage, width, height);
    if (const auto* m = referenceImage->params.distortion.get()) {
        record.a = m->a, record.b = m->b, record.c = m->c, record.d = m->d;
        const double* shift = width > height ? m->shiftLandscape : m->shiftPortrait;
        record.xShift = shift[0];
        record.yShift = shift[1];
    }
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
    const bool wasLoading = loading;
    loading = true;
    const double focal = record.focal;
    focalLength->setValue(focal);
    lensCombo->setCurrentIndex(std::clamp(record.lensType, 0, 2));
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

int LensParametersDialog::lensModeOfCombo() const
{
    const int index = lensCombo->currentIndex();
    return index == 2 ? 4 : index == 1 ? 3 : 1;
}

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
    const double perMm =
        std::sqrt(width * width + height * height) /
        std::max(std::sqrt(s.sensorWidth * s.sensorWidth + s.sensorHeight * s.sensorHeight), 1.0);
    const double pixels = m == 3 || m == 4 ? width * (180 / std::numbers::pi) / d
                                           : 0.5 * width / std::tan(d * std::numbers::pi / 360);
    record.focal = pixels / perMm;
    focalLength->setValue(record.focal);
    loading = false;
}

void LensParametersDialog::on_focalLength_valueChanged(double d)
{
    if (loading) return;
    record.focal = d;
    loading = true;
    updateHfov();
    loading = false;
}

void LensParametersDialog::on_lensCombo_currentIndexChanged(int index)
{
    if (loading) return;
    loading = true;
    updateHfov();
    loading = false;
    record.lensType = index;
}

void LensParametersDialog::editedDistortion(double& field, double d)
{
    if (loading) return;
    distortionCheck->setChecked(false);
    field = d;
}

void LensParametersDialog::editedVignetting(double& field, double d)
{
    if (loading) return;
    vignettingCheck->setChecked(false);
    field = d;
}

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
    if (checked) distortionBox->setChecked(false);
}

void LensParametersDialog::on_vignettingCheck_toggled(bool checked)
{
    if (checked) vignettingParametersBox->setChecked(false);
}

void LensParametersDialog::distortionBox_toggled(bool checked)
{
    const int dpi = logicalDpiX();
    const int height = checked ? dpi * 131 / 96 : dpi * 16 / 96;
    distortionBox->setFixedHeight(height);
    focalLengthBox->setMinimumHeight(checked ? dpi * 256 / 96 : dpi * 175 / 96);
    distortionLabel->setVisible(!checked);
    adjustSizes({this, mainWidget, focalLengthBox, distortionBox, mainWidget, this});
}

void LensParametersDialog::vignettingParametersBox_toggled(bool checked)
{
    const int dpi = logicalDpiX();
    vignettingParametersBox->setFixedHeight(checked ? dpi * 61 / 96 : dpi * 16 / 96);
    vignettingBox->setMinimumHeight(dpi * 118 / 96);
    vignettingLabel->setVisible(!checked);
    adjustSizes({this, mainWidget, vignettingBox, vignettingParametersBox, mainWidget, this});
}

void LensParametersDialog::on_databaseButton_clicked()
{
    record.name.clear();
    if (!chooseFromDatabase) return;
    const std::optional<LensRecord> chosen = chooseFromDatabase(record);
    if (!chosen) return;
    record = clampedToFields(*chosen);
    loading = true;
    showValues();
    loading = false;
    distortionCheck->setChecked(false);
    vignettingCheck->setChecked(false);
}

void LensParametersDialog::applyToProject()
{
    if (!panorama || !referenceImage) return;
    norv::PanoramaSettings& s = *panorama->settings;
    s.fixedLens = !distortionCheck->isChecked();
    s.fixedVignetting = !vignettingCheck->isChecked();
    const bool multiRow = panorama->projectKind == 2;
    int& mode = s.lensMode;
    mode = lensModeOfType(record.lensType, mode);
    s.focalLength = record.focal;

    for (norv::ImageEntry* entry : panorama->images) {
        if (entry->group != lensGroup) continue;
        referenceImage = entry;
        double width = 0, height = 0;
        if (!imageSize(entry, width, height)) continue;
        // The guards of the field-of-view conversion: a sensor of size 0 counts as 1 mm.
        entry->params.hfov =
            norv::horizontalFieldOfView(record.focal, s.sensorWidth, s.sensorHeight, width, height, mode);
        if (entry->params.distortion) {
            const double shift[2] = {record.xShift, record.yShift};
            const double none[2] = {0.0, 0.0};
            const bool landscape = width > height;
            entry->params.distortion = norv::QMRegistration::makeLensDistortion(
                record.a, record.b, record.c, record.d, landscape ? none : shift, landscape ? shift : none,
                mode, false, int(width), int(height));
        }
        if (norv::ColourCorrection* cc = entry->params.colourCorrection.get(); cc && cc->vignettingEnabled) {
            cc->vignetting[0] = float(record.v1);
            cc->vignetting[1] = float(record.v2);
            cc->vignetting[2] = float(record.v3);
            cc->rebuildTables();
        }
    }
    if (multiRow) {
        auto* m = static_cast<norv::PanoramaMultiRow*>(panorama);
        if (!(panorama->state && (panorama->state->pipelineFlags & 2))) m->chooseAnchorImage();
        m->blendPlan.invalidate();
    }
    if (MDIChildWin* window =
            documentWindowHost.currentWindow ? documentWindowHost.currentWindow() : nullptr) {
        if (window->renderer) window->renderer->invalidate();
        window->invalidateView(0);
        if (QObject* target =
                documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow()) {
            QEvent event{QEvent::Type(OverviewEvents::redraw)};
            QCoreApplication::sendEvent(target, &event);
        }
    }
}

bool runLensParametersDialog(QWidget* parent, norv::PanoramaBase* panorama, int lensGroup)
{
    LensParametersDialog dialog(parent, panorama, lensGroup);
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.applyToProject();
    // The lens values belong to the project: closing must ask to save them.
    if (panorama && panorama->state) panorama->state->modified = true;
    return true;
}
