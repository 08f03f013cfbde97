/*
 * Builds the panel for focal length, camera type, lens, projection and horizon, and writes changes
 * in its controls straight into the active document's settings. When the panel is shown, onShow
 * takes over the camera data, lets the EXIF button's logic choose the focal length and then fills
 * the controls through updateFromDocument. The updating flag is set while the controls are filled,
 * so that handlers which test it do not mistake a filled value for a choice by the user. Lens and
 * vignetting values live in different fields for multi-row and other projects, so they are reached
 * through barrelMode and falloffMode. OK and Cancel leave the edit mode and go on to the stitch,
 * and a preset carries the same settings from one project to another.
 */
#include "ui/dialogs/editing/CropDialog.h"
#include "ui/toolwindows/ToolboxFocal.h"

#include "engine/host/AppSettings.h"
#include "engine/host/SettingsFile.h"
#include "engine/interchange/LensfunProfile.h"
#include "engine/project/CameraDatabase.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/ProjectCamera.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "ui/dialogs/settings/CamEditDialog.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/Translations.h"
#include "ui/style/Base64SvgIconEngine.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

namespace {

QString trForm(const char* text) { return QCoreApplication::translate("focalWidget", text); }
QString trCode(const char* text) { return QCoreApplication::translate("QObject", text); }

// The project record keeps the lens panel's flags and the add-on lens factor in its geometry
// group: the horizon flag, the EXIF and add-on lens switches, then the factor in thousandths.
bool& horizonKnown(norv::PanoramaSettings& s) { return s.singleRowOptions[0]; }
bool& useExif(norv::PanoramaSettings& s) { return s.singleRowOptions[1]; }
bool& useConverter(norv::PanoramaSettings& s) { return s.singleRowOptions[2]; }
// The slot is a signed 16-bit number but is read and written as unsigned, so a factor above 32767
// keeps its value: 40000 is stored as -25536 and comes back as 40000. Reading it directly as
// signed would lose that.
int converterFactor(const norv::PanoramaSettings& s) { return std::uint16_t(s.geometryShorts[1]); }
void setConverterFactor(norv::PanoramaSettings& s, int v) { s.geometryShorts[1] = std::int16_t(std::uint16_t(v)); }
// The lens type and the vignetting switch of the project's kind.
std::int32_t& barrelMode(norv::PanoramaSettings& s, int kind) { return kind == 2 ? s.lensMode : s.s5; }
// Both functions return references, so callers assign through them as well as read. Kind 2 uses
// lensMode and vignettingMode, and every other kind uses s5 and s1; writing one of these fields
// directly would change the wrong setting for half of the projects.
std::int32_t& falloffMode(norv::PanoramaSettings& s, int kind) { return kind == 2 ? s.vignettingMode : s.s1; }

// A circle of radius 10 at (20, 12) on a 36 x 24 canvas, red when off, green when on.
QIcon exifIcon(const char* fill, const char* stroke)
{
    // The canvas has the proportion 3 to 2, and buildForm gives the button an icon size of the
    // same proportion, so the circle stays round. The circle's centre lies 2 units right of the
    // middle, which leaves a wider gap on its left.
    const QByteArray svg = QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='36' height='24' "
                                      "viewBox='0 0 36 24'><circle cx='20' cy='12' r='10' fill='") +
                           fill + "' stroke='" + stroke + "' stroke-width='2.47'/></svg>";
    // The icon takes ownership of the engine, so nothing here deletes it. The engine is handed the
    // SVG text as base64.
    return QIcon(new Base64SvgIconEngine(QString::fromLatin1(svg.toBase64())));
}

// The position in this table is the value kept in sensorFormat and also the entry's index in
// camTypeBox, so entries can't be reordered or removed without changing the meaning of stored
// projects. Position 0 is the digital camera, 1 is 35mm film, and 5 is the one whose size the user
// may edit.
constexpr struct
{
    const char* text;
    double width, height;
} cameraTypes[] = {{"Digitalkamera", 36, 24},  {"Analog 35mm-Film", 36, 24}, {"APS Panorama", 30.2, 10},
                   {"APS HD", 30.2, 16.7},     {"APS Classic", 25.2, 16.7},  {"Andere Filmgröße", 36, 24}};

// The format must hold exactly two floating-point conversions, since both numbers are passed on
// unchecked. A text with one value calls asprintf itself.
QString cText(const char* format, double a, double b) { return localDecimals(QString::asprintf(format, a, b)); }

// Whether the lens type of the window's project has been chosen (by the automatic rule for a
// short focal length, or a fisheye by hand), after which the automatic rule no longer acts. Kept
// with the document window, whose project it describes, and not in the project file.
constexpr char lensTypeDecidedProperty[] = "lensTypeDecided";
// A window without the property yields an invalid QVariant, which reads as false, so a newly
// opened window counts as undecided without being set up for it.
bool lensTypeDecided(const MDIChildWin* win) { return win->property(lensTypeDecidedProperty).toBool(); }
void setLensTypeDecided(MDIChildWin* win) { win->setProperty(lensTypeDecidedProperty, true); }

} // namespace

// Takes the lens and vignetting values of both project kinds, so a preset saved from a single-row
// project still carries the multi-row fields as they stood. A field added here needs its
// counterpart in applyFocalPreset, or it is saved without effect.
FocalPresetValues focalPresetOf(const norv::PanoramaSettings& s)
{
    FocalPresetValues v;
    v.useExif = s.singleRowOptions[1];
    v.search = s.focalMode;
    v.focalLength = s.configuredFocalLength;
    v.range = s.focalPercent;
    v.type = s.sensorFormat;
    v.filmWidth = s.sensorWidth;
    v.filmHeight = s.sensorHeight;
    v.useConverter = s.singleRowOptions[2];
    v.converterFactor = converterFactor(s);
    v.spherical = s.spherical;
    v.barrelDistortion = s.s6;
    v.srBarrelMode = s.s5;
    v.mrBarrelMode = s.lensMode;
    v.srFalloffMode = s.s1;
    v.mrFalloffMode = s.vignettingMode;
    return v;
}

// Does not touch the EXIF switch, although the preset holds it: loadPreset settles that first
// through the EXIF button. With includeFocalLength false the length already in the settings stays,
// while mode, range, sensor and lens are still replaced.
void applyFocalPreset(norv::PanoramaSettings& s, const FocalPresetValues& v, bool includeFocalLength)
{
    s.focalMode = s.savedFocalMode = v.search;
    if (includeFocalLength)
        s.configuredFocalLength = v.focalLength;
    s.focalPercent = v.range;
    s.sensorFormat = v.type;
    s.sensorWidth = v.filmWidth;
    s.sensorHeight = v.filmHeight;
    useConverter(s) = v.useConverter;
    setConverterFactor(s, v.converterFactor);
    s.spherical = v.spherical;
    s.s6 = v.barrelDistortion;
    s.s5 = v.srBarrelMode;
    s.lensMode = v.mrBarrelMode;
    // These two are not part of the preset. They are cleared so that values belonging to the
    // previous lens settings do not remain beside the loaded ones.
    s.s2 = s.s3 = 0.0;
    s.s1 = v.srFalloffMode;
    s.vignettingMode = v.mrFalloffMode;
}

ToolboxFocal::ToolboxFocal(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget())
{
    buildForm();
}

ToolboxFocal::~ToolboxFocal() = default;

// Creates the controls, fills the combo boxes and only then makes the connections. The start
// values and the first added entries therefore reach no handler; connecting earlier would let them
// overwrite settings of a document that is already open. Each widget gets a parent, which deletes
// it.
void ToolboxFocal::buildForm()
{
    QWidget* c = content_;
    c->setObjectName(QStringLiteral("focalWidget"));
    c->setMinimumWidth(384);
    auto* layout = new QVBoxLayout(c);
    layout->setSpacing(2);
    layout->setContentsMargins(4, 2, 4, 4);

    // Returns the widget so that naming can be wrapped around a new expression. The result is a
    // plain QWidget pointer, so members of a more specific type are assigned first and named in a
    // second call.
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    auto bold = [](QWidget* w) {
        QFont f = w->font();
        f.setWeight(QFont::Bold);
        w->setFont(f);
    };
    auto tip = [](QWidget* w, const QString& text) {
        w->setToolTip(text);
        w->setStatusTip(text);
    };

    cameraAccordion = new AccordionButton(c);
    named(cameraAccordion, "cameraAccordion");
    cameraAccordion->setText(trForm("Kamera"));
    layout->addWidget(cameraAccordion);
    cameraWidget = named(new QWidget(c), "cameraWidget");
    layout->addWidget(cameraWidget);
    auto* cameraLayout = new QVBoxLayout(cameraWidget);
    cameraLayout->setContentsMargins(0, 0, 0, 0);

    focalBox = new QGroupBox(trForm("Brennweite (35mm-Kleinbild-Äquivalent)"), cameraWidget);
    named(focalBox, "focalBox");
    cameraLayout->addWidget(focalBox);
    auto* fg = new QGridLayout(focalBox);
    focalLengthMode = new QComboBox(focalBox);
    named(focalLengthMode, "focalLengthMode");
    fg->addWidget(focalLengthMode, 0, 0, 1, 5);
    focLabel1 = new QLabel(trForm("Brennweite:"), focalBox);
    named(focLabel1, "focLabel1");
    bold(focLabel1);
    fg->addWidget(focLabel1, 1, 0);
    focalLength = new QDoubleSpinBox(focalBox);
    named(focalLength, "focalLength");
    focalLength->setDecimals(2);
    focalLength->setRange(1, 2500);
    focalLength->setValue(35);
    focalLength->setSuffix(QStringLiteral("mm"));
    // A focal length counts once it is typed in full: the digits on the way ("1" of "16") would
    // each run the automatic lens rule, which acts only once per project.
    focalLength->setKeyboardTracking(false);
    fg->addWidget(focalLength, 1, 1);
    estLabel1 = new QLabel(QStringLiteral("±"), focalBox);
    named(estLabel1, "estLabel1");
    fg->addWidget(estLabel1, 1, 2);
    estEdit = new QSpinBox(focalBox);
    named(estEdit, "estEdit");
    estEdit->setRange(0, 100);
    estEdit->setSuffix(QStringLiteral("%"));
    estEdit->setPrefix(QString());
    tip(estEdit, trForm("Suchbereich um geschätzte Brennweite"));
    fg->addWidget(estEdit, 1, 3);
    hfovLabel1 = new QLabel(trForm("( HFOV: - )"), focalBox);
    named(hfovLabel1, "hfovLabel1");
    tip(hfovLabel1, trForm("Horizontales Sichtfeld (Field-of-View)"));
    fg->addWidget(hfovLabel1, 1, 4);
    exifButton = new QPushButton(QLatin1Char(' ') + trForm("Exif-Brennweite verwenden"), focalBox);
    named(exifButton, "exifButton");
    exifButton->setCheckable(true);
    bold(exifButton);
    tip(exifButton, trForm("Es wird die Brennweite aus den EXIF-Daten der Kamera verwendet."));
    fg->addWidget(exifButton, 2, 0, 1, 5);

    filmBox = new QGroupBox(trForm("Kameratyp und Objektiv"), cameraWidget);
    named(filmBox, "filmBox");
    cameraLayout->addWidget(filmBox);
    auto* gg = new QGridLayout(filmBox);
    camLabel = new QLabel(trForm("Kamera:"), filmBox);
    named(camLabel, "camLabel");
    bold(camLabel);
    gg->addWidget(camLabel, 0, 0);
    camTypeBox = new QComboBox(filmBox);
    named(camTypeBox, "camTypeBox");
    tip(camTypeBox, trForm("Kameratyp bzw. das Filmformat einstellen"));
    gg->addWidget(camTypeBox, 0, 1, 1, 3);
    defineButton = new QPushButton(trForm("Neue Kamera..."), filmBox);
    named(defineButton, "defineButton");
    tip(defineButton, trForm("Daten dieser Kamera in Datenbank eintragen. So kann zur Berechnung die "
                             "EXIF-Brennweite verwendet werden."));
    gg->addWidget(defineButton, 0, 4);
    camLabel1 = new QLabel(QStringLiteral("-"), filmBox);
    named(camLabel1, "camLabel1");
    gg->addWidget(camLabel1, 1, 0, 1, 5);
    camLabel2 = new QLabel(QStringLiteral("-"), filmBox);
    named(camLabel2, "camLabel2");
    gg->addWidget(camLabel2, 2, 0, 1, 5);
    filmSizeLabel = new QLabel(trForm("Filmgröße:"), filmBox);
    named(filmSizeLabel, "filmSizeLabel");
    gg->addWidget(filmSizeLabel, 3, 0);
    filmWidth = new QDoubleSpinBox(filmBox);
    named(filmWidth, "filmWidth");
    filmWidth->setRange(2, 100);
    filmWidth->setSuffix(QStringLiteral("mm"));
    tip(filmWidth, trForm("Breite des Films"));
    gg->addWidget(filmWidth, 3, 1);
    filmWidthLabel = new QLabel(QStringLiteral("x"), filmBox);
    named(filmWidthLabel, "filmWidthLabel");
    gg->addWidget(filmWidthLabel, 3, 2);
    filmHeight = new QDoubleSpinBox(filmBox);
    named(filmHeight, "filmHeight");
    filmHeight->setRange(2, 100);
    filmHeight->setSuffix(QStringLiteral("mm"));
    tip(filmHeight, trForm("Höhe des Films"));
    gg->addWidget(filmHeight, 3, 3);
    auto* line = new QFrame(filmBox);
    named(line, "line_2");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    gg->addWidget(line, 4, 0, 1, 5);
    lensLabel = new QLabel(trForm("Objektiv:"), filmBox);
    named(lensLabel, "lensLabel");
    bold(lensLabel);
    gg->addWidget(lensLabel, 5, 0);
    lensCombo = new QComboBox(filmBox);
    named(lensCombo, "lensCombo");
    gg->addWidget(lensCombo, 5, 1, 1, 4);
    vignettingBox = new QCheckBox(trForm("Vignettierungskorrektur"), filmBox);
    named(vignettingBox, "vignettingBox");
    tip(vignettingBox, trForm("Korrigiert einen Helligkeitsabfall zum Rand der Bilder hin, den manche Objektive "
                              "deutlich sichtbar aufweisen"));
    gg->addWidget(vignettingBox, 6, 0, 1, 5);
    converterBox = new QCheckBox(trForm("Objektivvorsatz:"), filmBox);
    named(converterBox, "converterBox");
    tip(converterBox, trForm("Faktor einer Zusatzlinse manuell eingeben. Markieren falls dies nicht in "
                             "EXIF-Brennweite berücksichtigt wird."));
    gg->addWidget(converterBox, 7, 0);
    converterLabel1 = new QLabel(trForm("Weitwinkel- oder Tele-Konverter"), filmBox);
    named(converterLabel1, "converterLabel1");
    gg->addWidget(converterLabel1, 7, 1, 1, 2);
    converterEdit = new QDoubleSpinBox(filmBox);
    named(converterEdit, "converterEdit");
    // The factor is stored in thousandths, so this range gives 100 to 5000, which fits the 16-bit
    // slot. The spin box shows two decimals by default, so a typed factor moves in steps of 10
    // thousandths.
    converterEdit->setRange(0.1, 5);
    converterEdit->setSingleStep(0.1);
    tip(converterEdit, trForm("Brennweitenfaktor der Zusatzlinse"));
    gg->addWidget(converterEdit, 7, 3);
    converterLabel2 = new QLabel(QStringLiteral("X"), filmBox);
    named(converterLabel2, "converterLabel2");
    gg->addWidget(converterLabel2, 7, 4);
    cropImgButton = new QPushButton(trForm("Kreisförmig zuschneiden..."), filmBox);
    named(cropImgButton, "cropImgButton");
    cropImgButton->setIcon(QIcon::fromTheme(QStringLiteral("c_crop"),
                                            QIcon(QStringLiteral(":/icons/icons/QuilloIcons/png/c_crop.png"))));
    cropImgButton->setIconSize({16, 16});
    tip(cropImgButton, trForm("Kreisförmige Fischaugenbilder beschneiden"));
    gg->addWidget(cropImgButton, 8, 0, 1, 5);
    lensProfileButton = new QPushButton(trForm("In mein lensfun eintragen"), filmBox);
    named(lensProfileButton, "lensProfileButton");
    tip(lensProfileButton, trForm("Das beim Ausrichten gemessene Objektiv (Verzeichnung, Vignettierung) in den "
                                  "eigenen lensfun-Ordner eintragen, wo Programme mit lensfun es finden"));
    gg->addWidget(lensProfileButton, 9, 0, 1, 5);

    projHorWidget = named(new QWidget(cameraWidget), "projHorWidget");
    cameraLayout->addWidget(projHorWidget);
    auto* ph = new QHBoxLayout(projHorWidget);
    ph->setContentsMargins(0, 0, 0, 0);
    projectionBox = new QGroupBox(trForm("Projektion"), projHorWidget);
    named(projectionBox, "projectionBox");
    tip(projectionBox, trForm("Schema der Projektion beim Erstellen und Betrachten"));
    ph->addWidget(projectionBox);
    projComboBox = new QComboBox(projectionBox);
    named(projComboBox, "projComboBox");
    tip(projComboBox, trCode("Panorama wird auf eine Zylinderform projiziert"));
    (new QVBoxLayout(projectionBox))->addWidget(projComboBox);
    horBox = new QGroupBox(trForm("Lage des Horizonts"), projHorWidget);
    named(horBox, "horBox");
    tip(horBox, trForm("Der Horizont ist die Linie an der sich bei flacher Ebene Himmel und Erde treffen. Die Lage "
                       "abschätzen, falls er durch Erhebungen verdeckt ist."));
    ph->addWidget(horBox);
    auto* hl = new QHBoxLayout(horBox);
    horizonEdit = new QSpinBox(horBox);
    named(horizonEdit, "horizonEdit");
    horizonEdit->setRange(0, 100);
    hl->addWidget(horizonEdit);
    hl->addWidget(new QLabel(trForm("% Bildhöhe"), horBox));

    advancedAccordion = new AccordionButton(c);
    named(advancedAccordion, "advancedAccordion");
    advancedAccordion->setText(trForm("Erweiterte Einstellungen"));
    advancedAccordion->setCheckable(true);
    layout->addWidget(advancedAccordion);
    advancedWidget = named(new QWidget(c), "advancedWidget");
    layout->addWidget(advancedWidget);
    auto* al = new QGridLayout(advancedWidget);
    al->addWidget(named(new QLabel(trForm("Qualität der Bilderkennung:"), advancedWidget), "detectionLabel"), 0, 0);
    detectionBox = new QComboBox(advancedWidget);
    named(detectionBox, "detectionBox");
    tip(detectionBox,
        trForm("Qualität und Aufwand bei der automatischen Bildausrichtung für mehrreihige Panoramen."));
    al->addWidget(detectionBox, 0, 1);
    badCPRemovalBox = new QCheckBox(trForm("Kontrollpunkte automatisch optimieren"), advancedWidget);
    named(badCPRemovalBox, "badCPRemovalBox");
    tip(badCPRemovalBox, trForm("Schlechte Kontrollpunkte automatisch entfernen und Ausrichtung optimieren"));
    al->addWidget(badCPRemovalBox, 1, 0, 1, 2);
    metaDataAlignBox = new QCheckBox(trForm("Nicht zugeordnete Bilder anhand Metadaten platzieren"), advancedWidget);
    named(metaDataAlignBox, "metaDataAlignBox");
    al->addWidget(metaDataAlignBox, 2, 0, 1, 2);

    gridAccordion = new AccordionButton(c);
    named(gridAccordion, "gridAccordion");
    gridAccordion->setText(trForm("Gitter-Assistent..."));
    gridAccordion->setToolTip(trForm("Einzelbilder in einer Gitter-Anordnung vorsortieren. Hilfreich insbesondere "
                                     "bei Gigapixel-Panoramen."));
    gridAccordion->setStatusTip(trForm("Einzelbilder vor dem Ausrichten in einer Gitter-Anordnung vorsortieren."));
    layout->addWidget(gridAccordion);

    cameraAccordion->setContentWidget(cameraWidget, false, 0, sectionResizer(c));
    advancedAccordion->setContentWidget(advancedWidget, true, 0, sectionResizer(c));
    advancedAccordion->collapse(true);

    exifOffIcon = exifIcon("#e02500", "#ac1d00");
    exifOnIcon = exifIcon("#4ce000", "#39ac00");
    for (const auto& type : cameraTypes)
        camTypeBox->addItem(trCode(type.text));
    // The index is the stored lens type: 0 to 2 are regular lenses with none, slight or strong
    // distortion, 3 is the full-frame and 4 the circular fisheye. The tests for 2, 3 and 4
    // throughout this class depend on this order.
    for (const char* text : {"Regulär  (keine Verzeichnung)", "Regulär  (geringe Verzeichnung)",
                             "Regulär  (starke Verzeichnung)", "Vollbild-Fischauge", "Rundbild-Fischauge"})
        lensCombo->addItem(trCode(text));
    QFont itemFont = lensCombo->font();
    itemFont.setWeight(QFont::Bold);
    // Entry 1 is set in bold. It is also the entry shown when the stored lens type is 128.
    lensCombo->setItemData(1, itemFont, Qt::FontRole);
    for (const char* text : {"Niedrig (schnell)", "Normal", "Hoch", "Sehr Hoch (langsam)"})
        detectionBox->addItem(trCode(text));
    // The index is the focal mode itself: 0 unknown, 1 estimated with a search range, 2 exactly
    // known. focalLengthModeIndexChanged stores it without any conversion.
    for (const char* text : {"Brennweite unbekannt (Automatik)", "Brennweite geschätzt", "Genaue Brennweite bekannt"})
        focalLengthMode->addItem(trCode(text));
    projComboBox->addItem(trCode("Zylindrisch"));
    projComboBox->addItem(trCode("Sphärisch"));

    // Qt emits valueChanged and currentIndexChanged for changes made by code too, but clicked just
    // for a press. That is why the former need the updating flag or a signal blocker while the
    // panel is filled, and why code that sets a check state has to call the clicked handler itself
    // when it wants its effect.
    connect(estEdit, qOverload<int>(&QSpinBox::valueChanged), this, &ToolboxFocal::estEditValueChanged);
    connect(focalLengthMode, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxFocal::focalLengthModeIndexChanged);
    connect(filmWidth, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &ToolboxFocal::filmWidthValueChanged);
    connect(filmHeight, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxFocal::filmHeightValueChanged);
    connect(exifButton, &QPushButton::clicked, this, &ToolboxFocal::exifButtonClicked);
    connect(defineButton, &QPushButton::clicked, this, &ToolboxFocal::defineButtonClicked);
    connect(converterBox, &QCheckBox::clicked, this, &ToolboxFocal::converterBoxClicked);
    connect(converterEdit, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxFocal::converterEditValueChanged);
    connect(cropImgButton, &QPushButton::clicked, this, &ToolboxFocal::cropImgButtonClicked);
    connect(lensProfileButton, &QPushButton::clicked, this, &ToolboxFocal::lensProfileButtonClicked);
    connect(focalLength, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxFocal::focalLengthValueChanged);
    connect(detectionBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxFocal::detectionBoxIndexChanged);
    connect(badCPRemovalBox, &QCheckBox::clicked, this, &ToolboxFocal::badCPRemovalBoxClicked);
    connect(metaDataAlignBox, &QCheckBox::clicked, this, &ToolboxFocal::metaDataAlignBoxClicked);
    connect(vignettingBox, &QCheckBox::clicked, this, &ToolboxFocal::vignettingBoxClicked);
    connect(projComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxFocal::projComboBoxIndexChanged);
    connect(lensCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &ToolboxFocal::lensComboIndexChanged);
    connect(horizonEdit, qOverload<int>(&QSpinBox::valueChanged), this, &ToolboxFocal::horizonEditValueChanged);
    connect(camTypeBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxFocal::camTypeBoxIndexChanged);
    // The grid section's header is the grid assistant's only control: a press starts it.
    connect(gridAccordion, &AccordionButton::clicked, this, &ToolboxFocal::gridAlignButtonClicked);
    // setChecked emits toggled but not clicked, so the icon follows a state set by code as well.
    // The work on the settings hangs on clicked and is not set off by this.
    connect(exifButton, &QPushButton::toggled, this, &ToolboxFocal::exifButtonToggled);

    // Ties the icon's height to the capital letters of the button's font and its width to one and
    // a half times that. A cap height of 9 gives 13.5, rounded to 14, so the icon is 14 by 9.
    const int cap = QFontMetrics(exifButton->font()).capHeight();
    exifButton->setIconSize({int(std::lround(1.5 * cap)), cap});
    // The button's state has not changed since it was made, so toggled has not been emitted; this
    // call sets the first icon.
    exifButtonToggled(exifButton->isChecked());
}

namespace {

// The set aligned anew as a calibration, as the batch's lens profile aligns it: a panorama's own
// alignment frees what a calibration holds (the lens's centre; a known lens is its start), and one
// set writes one profile whichever road it took. False, with the alignment's reason in `problem`
// where it gave one, when it did not align.
bool alignAsLensCalibration(MDIChildWin* window, norv::PanoramaMultiRow& multi, std::string& problem)
{
    // This way reports no text through problem. The caller reads a false result with an empty text
    // as a failure the user has already been told about.
    if (documentWindowHost.alignAsLensCalibration) return documentWindowHost.alignAsLensCalibration(window);
    // Without the main window (tools, tests): the same alignment, without its progress window.
    const int entryStage = multi.state->stage;
    // Takes a project that is further on back to stage 2 and leaves an earlier one where it is: 5
    // becomes 2, while 1 stays 1. The stage on entry is kept because it is put back when the
    // alignment does not succeed.
    multi.state->stage = std::min(entryStage, 2);
    // Set just around the align call. If it stayed set, a later ordinary alignment of the same
    // panorama would be run as a calibration too.
    multi.calibratingLens = true;
    const int result = multi.align(true, true, multi.settings->lensMode >= 3, false);
    multi.calibratingLens = false;
    // A successful alignment is not enough for a profile: the answer depends on whether this fit
    // did calibrate the lens. The stage is not put back here, since the project now holds the new
    // alignment.
    if (result == norv::alignOk) return multi.lastFitCalibratedLens;
    multi.state->stage = entryStage;
    problem = multi.alignmentMessage;
    return false;
}

} // namespace

// Works as a chain in which each step runs if the one before succeeded: find the profile path,
// make sure there is a calibrating fit, take the calibration from it, write the file. A step that
// fails leaves its reason in problem and falls through to the warning at the end, and success
// returns before that.
void ToolboxFocal::lensProfileButtonClicked()
{
    // The cast yields null both for another kind of project and when there is no panorama at all,
    // so this one test covers both.
    auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(panorama());
    if (!multi)
        return;
    norv::LensfunCalibration calibration;
    // The box says the reasons in the window's language; the English ones are the batch's.
    std::string english, problem;
    const std::string path = norv::userLensfunProfilePath();
    if (path.empty())
        problem = trCode("es gibt keinen Home-Ordner, der einen lensfun-Ordner aufnehmen könnte").toStdString();
    else if (!multi->lastFitCalibratedLens && !alignAsLensCalibration(window(), *multi, problem))
    {
        // The alignment command has said why; a reason it gave without one is said below.
        if (problem.empty())
            return;
    }
    else if (norv::lensCalibrationOfPanorama(*multi, calibration, english, &problem))
    {
        // The overload with an error code keeps create_directories from throwing. Its result is
        // not looked at, because the write that follows decides whether the entry succeeded.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
        if (norv::writeLensfunProfile(path, calibration, english, &problem))
        {
            askQuestion(content_, QMessageBox::Information, trCode("Information"),
                        trCode("Das Objektiv %1 bei %2 mm wurde in %3 eingetragen.")
                            .arg(QString::fromStdString(calibration.lensModel))
                            .arg(calibration.focalMm, 0, 'f', 1)
                            .arg(QString::fromStdString(path)),
                        QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
    }
    askQuestion(content_, QMessageBox::Warning, trCode("Warnung"),
                trCode("Das Objektiv wurde nicht eingetragen: %1").arg(QString::fromStdString(problem)),
                QMessageBox::Ok, QMessageBox::Ok);
}

// Null when the panel has no owner, when the owner has no activeWindow function set, or when that
// function finds no window. Callers have to test the result each time, since the active window can
// change between two events.
MDIChildWin* ToolboxFocal::window() const
{
    return owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
}

// The pointer is borrowed from the document, which owns the panorama. It should be fetched anew in
// each handler and not kept.
norv::PanoramaBase* ToolboxFocal::panorama() const
{
    MDIChildWin* win = window();
    return win && win->document ? win->document->panorama.get() : nullptr;
}

// Ignores the signal's argument and reads the button, because it is also called directly after the
// state was set. A disabled button shows the red icon even when it is checked.
void ToolboxFocal::exifButtonToggled(bool)
{
    exifButton->setIcon(exifButton->isEnabled() && exifButton->isChecked() ? exifOnIcon : exifOffIcon);
}

// Both copies are written because onShow restores focalMode from savedFocalMode. With just the
// first one set, the choice would be lost the next time the panel is shown.
void ToolboxFocal::setFocalModes(int mode)
{
    if (norv::PanoramaBase* pano = panorama())
        pano->settings->focalMode = pano->settings->savedFocalMode = mode;
}

// Starts from the camera's 35mm equivalent each time, so repeated calls do not multiply the add-on
// lens factor again. With 50 mm and a stored factor of 700, the result is 50 * 0.7 = 35 mm. A
// factor of 0 counts as none, as it would make the length zero. exifButtonClicked turns away a
// camera without a 35mm length before it gets here.
void ToolboxFocal::applyExifFocalLength()
{
    MDIChildWin* win = window();
    if (!win || !win->document)
        return;
    norv::PanoramaSettings& s = win->document->settings;
    double x = win->document->camera.focalLength35;
    if (useConverter(s) && converterFactor(s) != 0)
        x *= converterFactor(s) * 0.001;
    s.focalLength = s.configuredFocalLength = x;
}

// Each round drops one character and turns the last two of the rest into dots, until the text is
// at most 140 pixels wide. ABCDEFGH becomes ABCDE.. and then ABCD.. in the next round. Stopping at
// four characters ends the loop for very wide fonts and keeps both indices valid.
QString ToolboxFocal::elideToWidth(const QFont& font, QString text)
{
    const QFontMetrics metrics(font);
    while (metrics.horizontalAdvance(text) > 140 && text.size() > 4)
    {
        text.chop(1);
        text[text.size() - 1] = QLatin1Char('.');
        text[text.size() - 2] = QLatin1Char('.');
    }
    return text;
}

// The angle is worked out from the first image alone and stands for the whole project. Without an
// image, or without pixels to take its size from, the label keeps its former text.
void ToolboxFocal::updateHfovLabel()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano || pano->images.empty() || !pano->images.front())
        return;
    norv::PanoramaSettings& s = *pano->settings;
    int lens = barrelMode(s, pano->projectKind);
    // A stored lens type of 128 is treated as type 1, here for the calculation and in
    // updateFromDocument for the lens box. The stored value itself is left alone, because lens is
    // a copy.
    if (lens == 128)
        lens = 1;
    // The working image is preferred and the loaded one is used when there is none yet. Width and
    // height must come from the same image.
    const norv::PanoImage* image = pano->images.front()->workingImage.get();
    if (!image)
        image = pano->images.front()->loadedImage.get();
    if (!image)
        return;
    const double hfov = norv::horizontalFieldOfView(s.configuredFocalLength, s.sensorWidth, s.sensorHeight,
                                                    image->width(), image->height(), lens);
    hfovLabel1->setText(localDecimals(QString::asprintf("( HFoV: %.2f° )", hfov)));
}

// Sorts the camera data into three cases: a camera with model name and 35mm length, partial EXIF
// data, and none. Besides the two labels it may change the sensor format and the EXIF switch, and
// it ends by running the EXIF button's logic, so a call can also change focal length, mode and
// range.
void ToolboxFocal::updateCameraInfo()
{
    MDIChildWin* win = window();
    if (!win || !win->document)
        return;
    norv::PanoramaSettings& s = win->document->settings;
    const norv::ProjectCamera& cam = win->document->camera;
    if (cam.focalLength35 != 0 && !cam.model.empty())
    {
        // EXIF data speaks for a digital camera, so 35mm film is changed to format 0. Both have 36
        // x 24 in the table, so the sensor size needs no change. The other film formats are kept
        // as the user chose them.
        if (s.sensorFormat == 1)
            s.sensorFormat = 0;
        camLabel1->setText(trCode("Kamera: %1 %2")
                               .arg(QString::fromLatin1(cam.maker.c_str()), QString::fromLatin1(cam.model.c_str())));
        camLabel2->setText(cText("Brennweite: %.2fmm ( = %.2fmm im KB-Format)", cam.focalLength, cam.focalLength35));
    }
    // A focal length without the camera's names is EXIF information all the same: photographs
    // of some telephones carry no make or model.
    else if (!cam.exifMake.empty() || !cam.exifModel.empty() || cam.focalLength != 0)
    {
        if (s.sensorFormat == 1)
            s.sensorFormat = 0;
        if (cam.focalLength != 0 && cam.focalLength35 != 0)
        {
            camLabel2->setText(
                cText("Brennweite: %.2fmm ( = %.2fmm im 35mm-Format)", cam.focalLength, cam.focalLength35));
            // The EXIF length can be used as soon as the 35mm equivalent is known, even if the
            // camera's model is not. In the other branches of this case the equivalent or the
            // length itself is missing, so the switch is turned off.
            useExif(s) = true;
        }
        else if (cam.focalLength != 0)
        {
            camLabel2->setText(
                localDecimals(QString::asprintf("Brennweite: %.2fmm ( = ?? im 35mm-Format)", cam.focalLength)));
            useExif(s) = false;
        }
        else
        {
            camLabel2->setText(trCode("Exif-Daten nicht ausreichend!"));
            useExif(s) = false;
        }
        // An empty name is shown as a question mark, and a long one is shortened so that maker and
        // model both fit on the line.
        const QFont font = camLabel1->font();
        const auto name = [&font](const std::string& text) {
            return text.empty() ? QStringLiteral("?") : elideToWidth(font, QString::fromLatin1(text.c_str()));
        };
        camLabel1->setText(trCode("Unbekannte Kamera: %1; %2").arg(name(cam.exifMake), name(cam.exifModel)));
    }
    else
    {
        camLabel1->setText(trCode("Keine EXIF-Information"));
        camLabel2->clear();
        useExif(s) = false;
    }
    // Unlike the switch alone, the button also requires the digital format. setChecked sends no
    // clicked signal, so the handler is called by hand; it then writes the button's state back
    // into the switch.
    exifButton->setChecked(s.sensorFormat == 0 && useExif(s));
    exifButtonClicked();
}

// Runs on a press and is also called by updateCameraInfo and loadPreset after they set the button,
// so it takes the wanted state from the button. Without a 35mm length from the camera the switch
// is turned off whatever the button says, and the focal length stays as it was.
void ToolboxFocal::exifButtonClicked()
{
    MDIChildWin* win = window();
    if (!win || !win->document || !win->document->panorama || updating)
        return;
    norv::PanoDocument& doc = *win->document;
    norv::PanoramaSettings& s = doc.settings;
    if (doc.camera.focalLength35 == 0)
    {
        useExif(s) = false;
        updateHost();
        return;
    }
    useExif(s) = exifButton->isChecked();
    if (exifButton->isChecked())
    {
        setFocalModes(1);
        applyExifFocalLength();
        const double x = s.configuredFocalLength;
        const bool multi = doc.panorama->projectKind == 2;
        // The shorter the lens, the wider the search range around it. In a multi-row project 10 mm
        // gives 50%, 16 mm gives 30% and 35 mm gives 15%; in other projects the same lengths give
        // 20%, 15% and 15%. The length already includes the add-on lens: 18 mm with a factor of
        // 0.7 is 12.6 mm and falls in the first group.
        s.focalPercent = x < 13 ? (multi ? 50 : 20) : x < 20 ? (multi ? 30 : 15) : 15;
    }
    updateHost();
    auto& enabled = norv::programSettings.enabled;
    if (exifButton->isChecked() && !enabled.askForExifFL && !enabled.useExifFocalLength)
    {
        // Marked as asked before the box opens, so that either answer settles it and a second run
        // of this handler does not ask again.
        enabled.askForExifFL = true;
        if (askQuestion(content_, QMessageBox::Question, trCode("Frage"),
                        trCode("Soll diese Auswahl künftig immer voreingestellt sein?"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes)
            enabled.useExifFocalLength = true;
    }
    updateGridPlacement(win);
}

// Lays the images out again after a change that affects their angle of view. Does nothing without
// an enabled grid or from stage 5 on, so handlers can call it after a change without testing for
// that themselves.
void ToolboxFocal::updateGridPlacement(MDIChildWin* win)
{
    norv::PanoramaBase* pano = panorama();
    if (!win || !pano || !pano->gridAlign.enabled || pano->state->stage >= 5)
        return;
    pano->placeImagesInGrid();
    win->updateScrollRanges();
    win->invalidateView(6);
    QObject* target = documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow();
    if (target)
    {
        // sendEvent delivers the event before it returns and does not take ownership, so the event
        // may live on the stack. postEvent would need one allocated with new.
        QEvent event{QEvent::Type(OverviewEvents::redraw)};
        QCoreApplication::sendEvent(target, &event);
    }
}

// Shows the document's settings and also corrects some that contradict each other: the EXIF switch
// goes off without a 35mm length, and the add-on lens goes off for a fisheye. Handlers that test
// updating stay quiet meanwhile; those that store without testing it are kept out by signal
// blockers where the shown value may differ from the stored one.
void ToolboxFocal::updateFromDocument(norv::PanoDocument* document)
{
    if (!document || !document->panorama)
        return;
    updating = true;
    norv::PanoramaSettings& s = document->settings;
    const norv::ProjectCamera& cam = document->camera;
    const int kind = document->panorama->projectKind;
    // Projection and horizon are offered for kind 0 with a lens value of at most 2. In the other
    // cases the advanced section takes their place, so a change between a regular lens and a
    // fisheye can swap the two.
    const bool simple = kind == 0 && s.s5 <= 2;
    // Only the multi-row fit measures a lens.
    lensProfileButton->setVisible(kind == 2);
    projHorWidget->setVisible(simple);
    projectionBox->setVisible(simple);
    horBox->setVisible(simple);
    advancedAccordion->setVisible(!simple);
    // Showing the section's header must not open a section the user has collapsed, so the content
    // comes back just when the header says it is open.
    if (simple)
        advancedWidget->hide();
    else if (!advancedAccordion->isCollapsed())
        advancedWidget->show();

    camTypeBox->setCurrentIndex(std::clamp(s.sensorFormat, 0, 5));
    const bool digital = s.sensorFormat == 0;
    focalBox->setTitle(digital ? trForm("Brennweite (35mm-Kleinbild-Äquivalent)") : trForm("Brennweite"));
    for (QWidget* w : {static_cast<QWidget*>(filmWidth), static_cast<QWidget*>(filmHeight),
                       static_cast<QWidget*>(filmWidthLabel), static_cast<QWidget*>(filmSizeLabel)})
    {
        // Film formats show their size, but the fields can be edited for entry 5 alone; the other
        // sizes come from the table.
        w->setVisible(!digital);
        w->setEnabled(s.sensorFormat == 5);
    }
    camLabel1->setVisible(digital);
    camLabel2->setVisible(digital);
    const QList<QWidget*> converterGroup = {converterBox, converterLabel1, converterEdit, converterLabel2};
    if (digital)
    {
        exifButton->setVisible(cam.focalLength35 != 0);
        if (cam.focalLength35 == 0)
            useExif(s) = false;
        const bool inUse = useConverter(s) && useExif(s);
        converterBox->setChecked(useConverter(s));
        converterBox->setEnabled(useExif(s));
        converterLabel1->setEnabled(inUse);
        converterLabel2->setEnabled(inUse);
        converterEdit->setEnabled(inUse);
        // Showing 1.0 for an unused add-on lens must not overwrite the stored factor.
        const QSignalBlocker quiet(converterEdit);
        converterEdit->setValue(inUse ? converterFactor(s) * 0.001 : 1.0);
        // While the EXIF length is in use the mode box is locked, because exifButtonClicked has
        // set the mode to 1 together with the length and the range.
        focalLengthMode->setEnabled(!useExif(s));
        // Offers to add the camera when its EXIF names and focal length are known but no model was
        // found for it. defineButtonClicked checks for similar data again before it opens the
        // dialog.
        defineButton->setVisible(!cam.exifMake.empty() && !cam.exifModel.empty() && cam.focalLength != 0 &&
                                 cam.model.empty());
    }
    else
    {
        focalLengthMode->setEnabled(true);
        exifButton->hide();
        defineButton->hide();
        for (QWidget* w : converterGroup)
            w->hide();
    }
    exifButton->setChecked(useExif(s));
    exifButtonToggled(exifButton->isChecked());
    if (kind == 2 && useExif(s))
        applyExifFocalLength();
    // The box rounds to two decimals, so 27.456 is shown as 27.46. focalLengthValueChanged returns
    // while updating is set, so the rounded figure does not replace the stored one, nor does it
    // turn the EXIF switch off.
    if (focalLength->value() != s.configuredFocalLength)
        focalLength->setValue(s.configuredFocalLength);
    updateHfovLabel();
    vignettingBox->setChecked(falloffMode(s, kind) == 1);
    int lens = barrelMode(s, kind);
    if (lens == 128)
        lens = 1;
    lensCombo->setCurrentIndex(std::clamp(lens, 0, 4));
    // A fisheye has no add-on lens here, so the switch is cleared and its controls are hidden.
    // Just the circular fisheye, type 4, gets the crop button.
    if (lens == 3 || lens == 4)
    {
        cropImgButton->setVisible(lens == 4);
        useConverter(s) = false;
        for (QWidget* w : converterGroup)
            w->hide();
    }
    else
    {
        cropImgButton->hide();
        // For film formats the group was hidden further up and has to stay so; showing it here
        // without the test would undo that.
        if (digital)
            for (QWidget* w : converterGroup)
                w->show();
    }
    {
        // Shown values are not written back: a stored size outside the fields' range stays.
        const QSignalBlocker a(filmWidth), b(filmHeight), c(estEdit);
        filmWidth->setValue(s.sensorWidth);
        filmHeight->setValue(s.sensorHeight);
        estEdit->setValue(s.focalPercent);
    }
    // With the EXIF length in use, the length can be read but not typed over. For film formats the
    // switch has no such effect, because the EXIF button is hidden there.
    const bool exifFixed = useExif(s) && digital;
    switch (s.focalMode)
    {
    case 0:
        focalLengthMode->setCurrentIndex(0);
        for (QWidget* w : {static_cast<QWidget*>(estLabel1), static_cast<QWidget*>(estEdit),
                           static_cast<QWidget*>(focLabel1), static_cast<QWidget*>(focalLength),
                           static_cast<QWidget*>(hfovLabel1)})
            w->setEnabled(false);
        break;
    case 1:
    case 2:
        focalLengthMode->setCurrentIndex(s.focalMode);
        // The search range belongs to an estimated length, mode 1. In mode 2 the length counts as
        // exact, so the range is greyed out but keeps its value. A mode outside 0 to 2 leaves the
        // controls as they are.
        estLabel1->setEnabled(s.focalMode == 1);
        estEdit->setEnabled(s.focalMode == 1);
        focLabel1->setEnabled(true);
        focalLength->setEnabled(!exifFixed);
        hfovLabel1->setEnabled(!exifFixed);
        break;
    default:
        break;
    }
    projComboBox->setCurrentIndex(s.spherical ? 1 : 0);
    if (horizonKnown(s))
    {
        // The setting runs the opposite way to the field: a stored 0.4 gives 100 - 40 + 0.5 =
        // 60.5, shown as 60, and horizonEditValueChanged turns 60 back into 0.4. The added half
        // rounds to the nearest whole percent, as the cast cuts off the fraction.
        horizonEdit->setValue(int(100 - s.horizon * 100 + 0.5));
        horizonEdit->setEnabled(true);
    }
    else
    {
        // Shows the middle as a neutral value while the horizon is not known. The handler returns
        // because updating is set, so the stored horizon is not changed to 0.5.
        horizonEdit->setValue(50);
        horizonEdit->setEnabled(false);
    }
    detectionBox->setCurrentIndex(std::clamp(s.quality, 0, 3));
    badCPRemovalBox->setChecked(s.autoOptimize);
    metaDataAlignBox->setChecked(document->panorama->gridAlign.metadataPlacement);
    metaDataAlignBox->setEnabled(document->panorama->gridAlign.metadata.canAlignCached);
    // Has to stay the last step. Any control set after it would have its value stored as if the
    // user had entered it.
    updating = false;
}

// The order matters: the saved mode is restored first, then the camera data may replace mode and
// focal length, and the lens rule afterwards judges the length that results. The controls are
// filled at the end, when the settings are settled.
void ToolboxFocal::onShow()
{
    MDIChildWin* win = window();
    if (!win || !win->document || !win->document->panorama)
        return;
    norv::PanoDocument& doc = *win->document;
    norv::PanoramaSettings& s = doc.settings;
    s.focalMode = s.savedFocalMode;
    updateCameraInfo();
    // Picks strong distortion for short lenses once per window: 15 mm qualifies, 16 mm does not.
    // Marking the type as decided keeps a regular type chosen later by hand from being replaced
    // when the panel is shown again.
    if (norv::appSettings.autoStrongDistortion && s.configuredFocalLength <= 15.99 && !lensTypeDecided(win))
    {
        barrelMode(s, doc.panorama->projectKind) = 2;
        setLensTypeDecided(win);
    }
    updateFromDocument(&doc);
}

// Stores without testing updating, as the two film size handlers do. This is why
// updateFromDocument blocks the signals of these three fields while it fills them.
void ToolboxFocal::estEditValueChanged(int value)
{
    if (norv::PanoramaBase* pano = panorama())
        pano->settings->focalPercent = value;
}

void ToolboxFocal::focalLengthModeIndexChanged(int)
{
    if (updating || !panorama())
        return;
    setFocalModes(focalLengthMode->currentIndex());
    updateHost();
}

void ToolboxFocal::focLenUnRadioClicked()
{
    if (updating || !panorama())
        return;
    setFocalModes(0);
    updateHost();
}

void ToolboxFocal::focLenEsRadioClicked()
{
    if (updating || !panorama())
        return;
    setFocalModes(1);
    updateHost();
}

void ToolboxFocal::focLenExRadioClicked()
{
    if (updating || !panorama())
        return;
    setFocalModes(2);
    updateHost();
}

void ToolboxFocal::filmWidthValueChanged(double value)
{
    if (norv::PanoramaBase* pano = panorama())
    {
        pano->settings->sensorWidth = value;
        updateGridPlacement(window());
    }
}

void ToolboxFocal::filmHeightValueChanged(double value)
{
    if (norv::PanoramaBase* pano = panorama())
    {
        pano->settings->sensorHeight = value;
        updateGridPlacement(window());
    }
}

// Adds the project's camera to the database, or edits its record if the EXIF names are already
// there. Afterwards the document's camera is read again, so that the new record takes effect in
// the open project without reloading it.
void ToolboxFocal::defineButtonClicked()
{
    MDIChildWin* win = window();
    if (!win || !win->document || !norv::cameraDatabase)
        return;
    norv::PanoDocument& doc = *win->document;
    const norv::ProjectCamera& cam = doc.camera;
    if (cam.exifMake.empty() || cam.exifModel.empty() || !cam.maker.empty() || cam.focalLength == 0)
        return;
    norv::CameraDatabase& db = *norv::cameraDatabase;
    const int index = db.findModel(cam.exifMake, cam.exifModel);
    // The dialog works on a copy, so the database is unchanged if the user cancels.
    norv::CameraRecord record;
    if (index >= 0)
    {
        record = db.records[std::size_t(index)];
    }
    else
    {
        // A new record starts with the EXIF names in both pairs: the shown names can be edited in
        // the dialog, while the EXIF pair is what findModel looks for.
        record.maker = record.exifMake = cam.exifMake;
        record.model = record.exifModel = cam.exifModel;
    }
    CamEditDialog dialog(content_);
    dialog.camera = record;
    dialog.showValues();
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (index >= 0)
        db.records[std::size_t(index)] = dialog.camera;
    else
        db.records.push_back(dialog.camera);
    db.save(db.programFilePath);
    db.save(db.userFilePath);
    norv::PanoramaBase& pano = *doc.panorama;
    // Has to come after the record is stored and before updateCameraInfo, which reads the
    // document's camera and would otherwise still see the unknown one.
    if (!pano.images.empty() && pano.images.front())
        doc.camera.readFromImage(pano.images.front());
    updateCameraInfo();
    updateHost();
}

// Ticking or clearing the box keeps the stored factor. The focal length is worked out again from
// the camera's value and not divided by the factor, so switching back and forth adds up no
// rounding errors. Without the EXIF length in use the focal length stays as it is.
void ToolboxFocal::converterBoxClicked()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    useConverter(*pano->settings) = converterBox->isChecked();
    if (useExif(*pano->settings))
        applyExifFocalLength();
    updateHost();
    updateGridPlacement(window());
}

void ToolboxFocal::converterEditValueChanged(double value)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    norv::PanoramaSettings& s = *pano->settings;
    // The added half guards the cast against a product just below the whole number: if 0.7 * 1000
    // came out as 699.999, the cast alone would store 699.
    setConverterFactor(s, int(value * 1000 + 0.5));
    if (useExif(s))
        applyExifFocalLength();
    {
        // Without the blocker focalLengthValueChanged would compare the new length with the
        // camera's and turn the EXIF switch off: 50 mm with a factor of 0.7 is set as 35, which
        // differs from 50.
        const QSignalBlocker quiet(focalLength);
        focalLength->setValue(s.configuredFocalLength);
    }
    updateHfovLabel();
    updateGridPlacement(window());
}

void ToolboxFocal::cropImgButtonClicked()
{
    MDIChildWin* win = window();
    // The dialog puts the circles back itself when it is not accepted.
    if (win && win->document) {
        // Without an edit state, or with a negative current item, the dialog starts with the first
        // image.
        const int item = win->document->editState ? win->document->editState->currentItem : 0;
        runCropDialog(content_, win->document.get(), std::max(item, 0));
    }
}

void ToolboxFocal::focalLengthValueChanged(double value)
{
    MDIChildWin* win = window();
    if (updating || !win || !win->document || !win->document->panorama)
        return;
    norv::PanoDocument& doc = *win->document;
    norv::PanoramaSettings& s = doc.settings;
    s.configuredFocalLength = value;
    // A typed length that differs from the camera's can no longer be called the EXIF length, so
    // the switch goes off. Typing exactly the camera's value leaves the switch as it was.
    if (value != doc.camera.focalLength35)
        useExif(s) = false;
    if (norv::appSettings.autoStrongDistortion)
    {
        std::int32_t& lens = barrelMode(s, doc.panorama->projectKind);
        // The rule acts once per window and then marks the lens type as decided. After that a
        // short length is stored without touching the lens, so a type picked by hand for a 12 mm
        // lens is kept.
        if (value <= 15.99 && !lensTypeDecided(win))
        {
            lens = 2;
            setLensTypeDecided(win);
            updateHost();
        }
        else if (value > 15.99)
        {
            lens = 1;
            updateHost();
        }
    }
    updateHfovLabel();
    updateGridPlacement(win);
}

void ToolboxFocal::detectionBoxIndexChanged(int)
{
    if (norv::PanoramaBase* pano = panorama())
        pano->settings->quality = detectionBox->currentIndex();
}

void ToolboxFocal::badCPRemovalBoxClicked()
{
    if (norv::PanoramaBase* pano = panorama())
        pano->settings->autoOptimize = badCPRemovalBox->isChecked();
}

void ToolboxFocal::metaDataAlignBoxClicked()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano || pano->projectKind != 2)
        return;
    pano->gridAlign.metadataPlacement = metaDataAlignBox->isChecked();
    updateHost();
}

void ToolboxFocal::vignettingBoxClicked()
{
    if (norv::PanoramaBase* pano = panorama())
        falloffMode(*pano->settings, pano->projectKind) = vignettingBox->isChecked() ? 1 : 0;
}

// Does not test updating, so filling the box from a document brings the tips in line with it too.
// The value stored in that case is the one just shown.
void ToolboxFocal::projComboBoxIndexChanged(int)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    const bool spherical = projComboBox->currentIndex() == 1;
    pano->settings->spherical = spherical;
    const QString text = spherical ? trCode("Panorama wird auf eine Kugelform projiziert")
                                   : trCode("Panorama wird auf eine Zylinderform projiziert");
    projComboBox->setToolTip(text);
    projComboBox->setStatusTip(text);
}

void ToolboxFocal::lensComboIndexChanged(int)
{
    MDIChildWin* win = window();
    if (updating || !win || !win->document || !win->document->panorama)
        return;
    norv::PanoDocument& doc = *win->document;
    norv::PanoramaSettings& s = doc.settings;
    const int now = lensCombo->currentIndex();
    std::int32_t& stored = barrelMode(s, doc.panorama->projectKind);
    // Has to be copied before the assignment, since stored is a reference into the settings and
    // the tests below compare the old type with the new one.
    const int old = stored;
    stored = now;
    // Choosing a fisheye, say from 1 to 4 or from 3 to 4, resets the add-on lens factor to 1000,
    // that is 1.0, and counts as a decision by hand that stops the short-lens rule. Going back,
    // say from 4 to 1, just refreshes the panel and view. A change between regular types, such as
    // 0 to 2, needs neither, as the same controls stay visible.
    if ((old <= 2 && now >= 3) || (old >= 3 && old <= 4 && now >= 3 && old != now))
    {
        setConverterFactor(s, 1000);
        setLensTypeDecided(win);
        updateHost();
        win->invalidateView(6);
    }
    else if (old > 2 && now <= 2)
    {
        updateHost();
        win->invalidateView(6);
    }
    updateGridPlacement(win);
}

void ToolboxFocal::horizonEditValueChanged(int value)
{
    MDIChildWin* win = window();
    norv::PanoramaBase* pano = panorama();
    if (updating || !win || !pano)
        return;
    pano->settings->horizon = (100 - value) * 0.01;
    win->invalidateView(6);
}

void ToolboxFocal::camTypeBoxIndexChanged(int)
{
    norv::PanoramaBase* pano = panorama();
    if (updating || !pano)
        return;
    norv::PanoramaSettings& s = *pano->settings;
    const int type = camTypeBox->currentIndex();
    // Qt reports -1 when a combo box has no current entry, and that must not index the camera
    // table below.
    if (type < 0)
        return;
    s.sensorFormat = type;
    // Returning to the digital format brings the EXIF length back if its switch is still on. The
    // search range is set to 10% here, unlike the 15% to 50% that exifButtonClicked picks by focal
    // length.
    if (type == 0 && useExif(s))
    {
        setFocalModes(1);
        s.focalPercent = 10;
        applyExifFocalLength();
    }
    // The table's size replaces the former one at each change of type. For entry 5 it is a
    // starting point of 36 x 24, which the user can then edit.
    s.sensorWidth = cameraTypes[type].width;
    s.sensorHeight = cameraTypes[type].height;
    updateHost();
    updateGridPlacement(window());
}

// Acts just while the panel sits inside the toolbox window itself. Both flags are set before
// setupForMode, which is called with the mode already active so that the toolbox is set up again
// with the request in place.
void ToolboxFocal::gridAlignButtonClicked()
{
    if (!window() || !owner() || content_->window() != owner())
        return;
    gridRequested = true;
    owner()->gridRequested = true;
    owner()->setupForMode(owner()->editMode, owner()->subMode);
}

// Looks up the action by its object name below the toolbox's parent window, so renaming the action
// there breaks the link without a compile error. A missing action is passed over silently, and a
// disabled one is not triggered.
void ToolboxFocal::runMainAction(const char* name)
{
    QWidget* main = owner() ? owner()->parentWidget() : nullptr;
    if (QAction* action = main ? main->findChild<QAction*>(QLatin1String(name)) : nullptr)
        action->trigger();
}

void ToolboxFocal::leaveMode(MDIChildWin* win)
{
    if (win->editState())
        win->editState()->enterMode(norv::EditModeNone, 0);
    win->setEditMode(norv::EditModeNone);
}

// Before stage 2 the images are not aligned yet and the mode is left through leaveBeforeAlignment.
// From stage 2 on, the stitch action follows at once.
void ToolboxFocal::okButtonClicked(MDIChildWin* win)
{
    if (!win || !win->document || !win->document->panorama)
        return;
    norv::PanoDocument& doc = *win->document;
    norv::PanoramaSettings& s = doc.settings;
    s.fixedLens = false;
    s.fixedVignetting = false;
    auto* multi = doc.panorama->projectKind == 2 ? dynamic_cast<norv::PanoramaMultiRow*>(doc.panorama.get()) : nullptr;
    if (multi)
    {
        // Reads quality and optimizing from the controls once more, so the alignment gets what the
        // panel shows. The quality is also handed to the panorama itself, since storing it in the
        // settings does not do that.
        s.quality = detectionBox->currentIndex();
        multi->setAlignmentQuality(s.quality);
        s.autoOptimize = badCPRemovalBox->isChecked();
    }
    if (doc.projectState.stage < 2)
    {
        leaveBeforeAlignment(win);
        return;
    }
    // A multi-row project that was further on, say at stage 5, goes back to 2 before the stitch
    // action runs. Other kinds keep their stage.
    if (multi)
        doc.projectState.stage = 2;
    leaveMode(win);
    runMainAction("actionStitchPartial");
}

// Leaving the mode before the images are aligned: the stitch the presets question held back
// goes on, otherwise the images are selected again.
void ToolboxFocal::leaveBeforeAlignment(MDIChildWin* win)
{
    leaveMode(win);
    if (stitchPending)
    {
        // Cleared before the action is triggered, so that nothing the action sets off finds the
        // request still waiting and runs it a second time.
        stitchPending = false;
        // Without an owner the partial stitch, sub-mode 1, is assumed. Sub-mode 4 stands for the
        // full circle, and any other value starts nothing.
        const int sub = owner() ? owner()->subMode : 1;
        if (sub == 1)
            runMainAction("actionStitchPartial");
        else if (sub == 4)
            runMainAction("actionStitch360");
    }
    else
    {
        if (win->editState())
            win->editState()->enterMode(norv::EditModeImgSelect, 0);
        win->setEditMode(norv::EditModeImgSelect);
    }
    if (documentWindowHost.updateActions)
        documentWindowHost.updateActions();
    win->invalidateView(6);
}

// Takes the same two ways out as OK but leaves the stage, the fixed lens flags and the alignment
// quality alone. The controls stored their values as they were changed, and those values stay in
// the settings.
void ToolboxFocal::cancelButtonClicked(MDIChildWin* win)
{
    if (!win || !win->document || !win->document->panorama)
        return;
    norv::PanoDocument& doc = *win->document;
    if (doc.projectState.stage < 2)
    {
        leaveBeforeAlignment(win);
        return;
    }
    leaveMode(win);
    runMainAction("actionStitchPartial");
}

// False means that nothing was saved: there is no document, no path for the preset folder, the
// folder could not be made, or the file could not be written. The folder has to exist before the
// file is written into it.
bool ToolboxFocal::writePreset(const QString& name)
{
    MDIChildWin* win = window();
    if (!win || !win->document || presetFolderPath(presetFolder()).isEmpty())
        return false;
    if (!makePresetFolder(presetFolder()))
        return false;
    return writeFocalPresetFile(presetFilePath(presetFolder(), name), focalPresetOf(win->document->settings));
}

void ToolboxFocal::savePreset()
{
    if (presetFolderPath(presetFolder()).isEmpty())
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(content_, trCode("Einstellung speichern"), trCode("Bezeichnung:"),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return;
    // The write is passed as a callback, and it uses the name that presetSaveSteps hands it, not
    // the one typed above.
    presetSaveSteps(content_, presetFolder(), name, [this](const QString& stored) { return writePreset(stored); });
}

bool ToolboxFocal::loadPreset(const QString& name)
{
    MDIChildWin* win = window();
    if (!win || !win->document || presetFolderPath(presetFolder()).isEmpty())
        return false;
    norv::PanoDocument& doc = *win->document;
    const FocalPresetValues values = readFocalPresetFile(presetFilePath(presetFolder(), name));
    if (doc.camera.focalLength35 != 0)
    {
        // Goes before applyFocalPreset because pressing the button sets mode and range by its own
        // rule; in the other order those would replace the preset's values. The handler is called
        // by hand since setChecked sends no clicked signal.
        exifButton->setChecked(values.useExif);
        exifButtonClicked();
    }
    // A preset that uses the EXIF length leaves its own length out, so the one just taken from
    // this project's camera stays. If the camera has none, the project keeps the length it had.
    applyFocalPreset(doc.settings, values, !values.useExif);
    updateHost();
    return true;
}
