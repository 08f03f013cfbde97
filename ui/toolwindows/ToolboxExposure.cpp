/*
 * Lets the user correct exposure and white balance, both for the whole panorama and for the
 * current image, and shows the values in force. A control's signal reaches its handler, which
 * writes into the document's settings or into the current image's colour correction and then calls
 * finishChange() to recompute the correction and invalidate the views. updateFromDocument() goes
 * the other way and fills the controls from the document. Both directions share the flag
 * updating_: while it is set, the value changes caused by the refresh are not stored. Sliders
 * count in steps of 0.0125 EV, 80 to one EV, while the stored values are mostly linear factors, so
 * each direction converts with a power of two or its logarithm.
 */
#include "ui/toolwindows/ToolboxExposure.h"

#include "engine/host/AppSettings.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/PreviewRenderer.h"
#include "ui/document/MDIChildWin.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/toolwindows/PanelSupport.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace {

// The form's texts are looked up under the context "exposureWidget", not under this class as with
// tr(). The German source text is the lookup key, so rewording it here detaches it from its
// translations.
QString trForm(const char* text) { return QCoreApplication::translate("exposureWidget", text); }

// A pageStep of 0 leaves the page step that Qt gives a new slider.
QSlider* makeSlider(QWidget* parent, const char* name, int minimum, int maximum, int tickInterval, int pageStep = 0)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QLatin1String(name));
    slider->setRange(minimum, maximum);
    slider->setTickPosition(QSlider::TicksAbove);
    slider->setTickInterval(tickInterval);
    if (pageStep > 0)
        slider->setPageStep(pageStep);
    return slider;
}

// The limit is in EV and applies to both signs. It has to match the range of the slider beside the
// box: 200 steps of 0.0125 make 2.5 EV, 400 steps make 5 EV.
QDoubleSpinBox* makeEvBox(QWidget* parent, const char* name, double limit)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(-limit, limit);
    box->setSingleStep(0.01);
    box->setDecimals(2);
    box->setSuffix(QStringLiteral(" EV"));
    // A typed value counts once it is complete: the refresh after each value sets the sign
    // prefix, which would rewrite a half-typed number.
    box->setKeyboardTracking(false);
    return box;
}

// The start value of 100 is set before any signal is connected, so no handler runs for it.
QSpinBox* makePercentBox(QWidget* parent, const char* name)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(0, 100);
    box->setValue(100);
    box->setSuffix(QStringLiteral("%"));
    return box;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text, bool right = false)
{
    auto* label = new QLabel(trForm(text), parent);
    label->setObjectName(QLatin1String(name));
    if (right)
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Setting a prefix rewrites the box's text; only a change of sign may do that, or typing into
// the box would lose its cursor at every digit.
void setSign(QDoubleSpinBox* box, double value)
{
    // Zero and negative values get no prefix, since the box writes the minus itself.
    const QString sign = value > 0 ? QStringLiteral("+") : QString();
    if (box->prefix() != sign)
        box->setPrefix(sign);
}

// Only a value the box does not show yet is set: setting a box rewrites its text even when the
// value stays, which would spoil what the user is typing into it.
void setPrefixed(QDoubleSpinBox* box, double value)
{
    // The box holds its value rounded to its decimals, so the new value is rounded the same way
    // before comparing. For 0.3456 the box holds 0.35; compared unrounded, the two would differ at
    // every refresh and the text would be rewritten each time.
    if (box->value() != QString::number(value, 'f', box->decimals()).toDouble())
        box->setValue(value);
    setSign(box, value);
}

// The percent boxes report every digit: typing 50 gives 5 and then 50. Skipping a value that is
// already there keeps the refresh after each digit from disturbing the text being typed.
void setCount(QSpinBox* box, int value)
{
    if (box->value() != value)
        box->setValue(value);
}

} // namespace

// The image's brightness is kept as an inverse factor, hence the minus: slider +80 is +1 EV and
// gives 2^-1 = 0.5. updateFromDocument() negates the logarithm again to show it.
float ToolboxExposure::imageExposureFromBar(int v) { return std::exp2(float(v) * -0.0125f); }
float ToolboxExposure::imageExposureFromBox(double x) { return std::exp2(-float(x)); }
// The panorama's gains are not inverted: slider +80 gives 2^1 = 2, slider -80 gives 0.5, and 0
// gives the neutral 1.
double ToolboxExposure::globalGainFromBar(int v) { return std::exp2(v * 0.0125); }
double ToolboxExposure::globalGainFromBox(double x) { return std::exp2(x); }
// The exponent is rounded to float before the power is taken, here and for the box, so that both
// controls reach the stored float by the same rounding.
float ToolboxExposure::imageGainFromBar(int v) { return float(std::exp2(double(float(v * 0.0125)))); }
float ToolboxExposure::imageGainFromBox(double x) { return float(std::exp2(double(float(x)))); }

// buildForm() has to run first: the accordions and their content widgets used right after it, and
// every control connected below, are created there.
ToolboxExposure::ToolboxExposure(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget())
{
    buildForm();
    exposureAccordion->setContentWidget(exposureContentWidget, true, 0, sectionResizer(content_));
    whiteBalanceAccordion->setContentWidget(whiteBalanceContentWidget, true, 0, sectionResizer(content_));

    // The check boxes are connected to clicked, which setChecked() does not emit, so the refresh
    // can set them without starting a handler. Sliders and boxes have only valueChanged, which
    // setValue() does emit; their handlers therefore depend on updating_.
    connect(expCorrCheck, &QCheckBox::clicked, this, &ToolboxExposure::expCorrCheckClicked);
    connect(expMatchCheck, &QCheckBox::clicked, this, &ToolboxExposure::expMatchCheckClicked);
    connect(exposureNoBandBox, &QCheckBox::clicked, this, &ToolboxExposure::exposureNoBandBoxClicked);
    connect(expCorrAmBar, &QSlider::valueChanged, this, &ToolboxExposure::expCorrAmBarValueChanged);
    connect(expCorrAmBox, qOverload<int>(&QSpinBox::valueChanged), this, &ToolboxExposure::expCorrAmBoxValueChanged);
    connect(manualOverallEVBar, &QSlider::valueChanged, this, &ToolboxExposure::manualOverallEVBarValueChanged);
    connect(manualOverallEVBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxExposure::manualOverallEVBoxValueChanged);
    connect(expMatchAmBar, &QSlider::valueChanged, this, &ToolboxExposure::expMatchAmBarValueChanged);
    connect(expMatchAmBox, qOverload<int>(&QSpinBox::valueChanged), this, &ToolboxExposure::expMatchAmBoxValueChanged);
    connect(expMatchBrightBar, &QSlider::valueChanged, this, &ToolboxExposure::expMatchBrightBarValueChanged);
    connect(expMatchBrightBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxExposure::expMatchBrightBoxValueChanged);
    connect(wbMatchCheck, &QCheckBox::clicked, this, &ToolboxExposure::wbMatchCheckClicked);
    connect(wbGlobalRedBar, &QSlider::valueChanged, this, &ToolboxExposure::wbGlobalRedBarValueChanged);
    connect(wbGlobalRedBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxExposure::wbGlobalRedBoxValueChanged);
    connect(wbGlobalBlueBar, &QSlider::valueChanged, this, &ToolboxExposure::wbGlobalBlueBarValueChanged);
    connect(wbGlobalBlueBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxExposure::wbGlobalBlueBoxValueChanged);
    connect(wbImgRedBar, &QSlider::valueChanged, this, &ToolboxExposure::wbImgRedBarValueChanged);
    connect(wbImgRedBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxExposure::wbImgRedBoxValueChanged);
    connect(wbImgBlueBar, &QSlider::valueChanged, this, &ToolboxExposure::wbImgBlueBarValueChanged);
    connect(wbImgBlueBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &ToolboxExposure::wbImgBlueBoxValueChanged);
}

void ToolboxExposure::buildForm()
{
    content_->setObjectName(QStringLiteral("exposureWidget"));
    auto* layout = new QVBoxLayout(content_);
    layout->setSpacing(6);
    layout->setContentsMargins(4, 2, 4, 4);

    // Headers and sections are added to the same layout, so the order of the calls below is the
    // order from top to bottom. The button and its section are siblings, which is why hiding the
    // button does not hide the section.
    const auto header = [this, layout](const char* name, const char* title, bool open) {
        auto* button = new AccordionButton(content_);
        button->setObjectName(QLatin1String(name));
        button->setMinimumHeight(27);
        button->setCheckable(true);
        button->setChecked(open);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setArrowType(Qt::NoArrow);
        setSectionTitle(button, trForm(title));
        layout->addWidget(button);
        return button;
    };
    // Returns the section's inner layout for filling; the caller gets the section widget back
    // through parentWidget().
    const auto section = [this, layout](const char* name) {
        auto* widget = new QWidget(content_);
        widget->setObjectName(QLatin1String(name));
        auto* inner = new QVBoxLayout(widget);
        inner->setSpacing(4);
        inner->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(widget);
        return inner;
    };
    const auto group = [](QWidget* parent, const char* name, const char* title) {
        auto* box = new QGroupBox(trForm(title), parent);
        box->setObjectName(QLatin1String(name));
        return box;
    };

    // The exposure section starts open, the white balance section further down starts closed.
    exposureAccordion = header("exposureAccordion", "Belichtung", true);
    QVBoxLayout* exposureInner = section("exposureContentWidget");
    exposureContentWidget = exposureInner->parentWidget();

    exposureBox = group(exposureContentWidget, "exposureBox", "Belichtungskorrektur Panorama");
    exposureBox->setMinimumHeight(160);
    auto* grid = new QGridLayout(exposureBox);
    expCorrCheck = new QCheckBox(trForm("Automatische Korrektur"), exposureBox);
    expCorrCheck->setObjectName(QStringLiteral("expCorrCheck"));
    expAmLabel2 = makeLabel(exposureBox, "expAmLabel2", "Korrekturstärke");
    expCorrAmBar = makeSlider(exposureBox, "expCorrAmBar", 0, 100, 10);
    expCorrAmBox = makePercentBox(exposureBox, "expCorrAmBox");
    expAmLabel2_2 = makeLabel(exposureBox, "expAmLabel2_2", "Gesamthelligkeit");
    // Slider and box must span the same range: 200 steps of 0.0125 EV are the 2.5 EV given to the
    // box.
    manualOverallEVBar = makeSlider(exposureBox, "manualOverallEVBar", -200, 200, 40, 10);
    manualOverallEVBox = makeEvBox(exposureBox, "manualOverallEVBox", 2.5);
    grid->addWidget(expCorrCheck, 0, 0, 1, 2);
    grid->addWidget(expAmLabel2, 1, 0, 1, 2);
    grid->addWidget(expCorrAmBar, 2, 0);
    grid->addWidget(expCorrAmBox, 2, 1);
    grid->addWidget(expAmLabel2_2, 3, 0, 1, 2);
    grid->addWidget(manualOverallEVBar, 4, 0);
    grid->addWidget(manualOverallEVBox, 4, 1);
    exposureInner->addWidget(exposureBox);

    groupBox = group(exposureContentWidget, "groupBox", "Belichtungsabgleich der Einzelbilder");
    grid = new QGridLayout(groupBox);
    expMatchCheck = new QCheckBox(trForm("Automatisches Abgleichen"), groupBox);
    expMatchCheck->setObjectName(QStringLiteral("expMatchCheck"));
    expImageLabel = makeLabel(groupBox, "expImageLabel", "Bild 1");
    // This font is used again for the image line of the white balance section, so both image lines
    // look alike.
    QFont bold = expImageLabel->font();
    bold.setWeight(QFont::Bold);
    expImageLabel->setFont(bold);
    expMatchLabel2 = makeLabel(groupBox, "expMatchLabel2", "Korrekturstärke");
    expMatchAmBar = makeSlider(groupBox, "expMatchAmBar", 0, 100, 10);
    expMatchAmBox = makePercentBox(groupBox, "expMatchAmBox");
    Label2 = makeLabel(groupBox, "Label2", "Helligkeit des Einzelbildes");
    // A single image may be shifted twice as far as the panorama: 400 steps are 5 EV.
    expMatchBrightBar = makeSlider(groupBox, "expMatchBrightBar", -400, 400, 80);
    expMatchBrightBox = makeEvBox(groupBox, "expMatchBrightBox", 5.0);
    grid->addWidget(expMatchCheck, 0, 0, 1, 2);
    grid->addWidget(expMatchLabel2, 1, 0, 1, 2);
    grid->addWidget(expMatchAmBar, 2, 0);
    grid->addWidget(expMatchAmBox, 2, 1);
    grid->addWidget(expImageLabel, 3, 0, 1, 2);
    grid->addWidget(Label2, 4, 0, 1, 2);
    grid->addWidget(expMatchBrightBar, 5, 0);
    grid->addWidget(expMatchBrightBox, 5, 1);
    exposureInner->addWidget(groupBox);

    whiteBalanceAccordion = header("whiteBalanceAccordion", "Weißabgleich", false);
    QVBoxLayout* balanceInner = section("whiteBalanceContentWidget");
    whiteBalanceContentWidget = balanceInner->parentWidget();

    exposureBox_2 = group(whiteBalanceContentWidget, "exposureBox_2", "Weißabgleich Panorama");
    exposureBox_2->setMinimumHeight(153);
    grid = new QGridLayout(exposureBox_2);
    grid->addWidget(makeLabel(exposureBox_2, "expAmLabel2_4", "Rot:", true), 0, 0);
    wbGlobalRedBar = makeSlider(exposureBox_2, "wbGlobalRedBar", -200, 200, 40, 10);
    wbGlobalRedBox = makeEvBox(exposureBox_2, "wbGlobalRedBox", 2.5);
    grid->addWidget(wbGlobalRedBar, 0, 1);
    grid->addWidget(wbGlobalRedBox, 0, 2);
    grid->addWidget(makeLabel(exposureBox_2, "expAmLabel2_5", "Blau:", true), 1, 0);
    wbGlobalBlueBar = makeSlider(exposureBox_2, "wbGlobalBlueBar", -200, 200, 40, 10);
    wbGlobalBlueBox = makeEvBox(exposureBox_2, "wbGlobalBlueBox", 2.5);
    grid->addWidget(wbGlobalBlueBar, 1, 1);
    grid->addWidget(wbGlobalBlueBox, 1, 2);
    balanceInner->addWidget(exposureBox_2);

    groupBox_2 = group(whiteBalanceContentWidget, "groupBox_2", "Weißabgleich der Einzelbilder");
    grid = new QGridLayout(groupBox_2);
    wbMatchCheck = new QCheckBox(trForm("Automatisches Abgleichen"), groupBox_2);
    wbMatchCheck->setObjectName(QStringLiteral("wbMatchCheck"));
    wbImageLabel = makeLabel(groupBox_2, "wbImageLabel", "Bild 1");
    wbImageLabel->setFont(bold);
    grid->addWidget(wbMatchCheck, 0, 0, 1, 3);
    grid->addWidget(wbImageLabel, 1, 0, 1, 3);
    grid->addWidget(makeLabel(groupBox_2, "Label2_3", "Rot:", true), 2, 0);
    wbImgRedBar = makeSlider(groupBox_2, "wbImgRedBar", -200, 200, 40);
    wbImgRedBox = makeEvBox(groupBox_2, "wbImgRedBox", 2.5);
    grid->addWidget(wbImgRedBar, 2, 1);
    grid->addWidget(wbImgRedBox, 2, 2);
    grid->addWidget(makeLabel(groupBox_2, "Label2_2", "Blau:", true), 3, 0);
    wbImgBlueBar = makeSlider(groupBox_2, "wbImgBlueBar", -200, 200, 40);
    wbImgBlueBox = makeEvBox(groupBox_2, "wbImgBlueBox", 2.5);
    grid->addWidget(wbImgBlueBar, 3, 1);
    grid->addWidget(wbImgBlueBox, 3, 2);
    balanceInner->addWidget(groupBox_2);

    // This row belongs to neither section, so it stays in view when both are folded up.
    exposureNoBandWidget = new QWidget(content_);
    exposureNoBandWidget->setObjectName(QStringLiteral("exposureNoBandWidget"));
    exposureNoBandWidget->setMinimumHeight(39);
    auto* bottom = new QVBoxLayout(exposureNoBandWidget);
    exposureNoBandBox = new QCheckBox(trForm("Bildrahmen ausblenden"), exposureNoBandWidget);
    exposureNoBandBox->setObjectName(QStringLiteral("exposureNoBandBox"));
    bottom->addWidget(exposureNoBandBox);
    layout->addWidget(exposureNoBandWidget);
    // The heights are fitted once both sections have all their controls.
    fitSectionHeight(exposureContentWidget);
    fitSectionHeight(whiteBalanceContentWidget);

    // The Tab key follows this list, which repeats the visual order. A new control has to be
    // entered here at its place as well.
    QWidget* order[] = {exposureAccordion, expCorrCheck,      expCorrAmBar,      expCorrAmBox,
                        manualOverallEVBar, manualOverallEVBox, expMatchCheck,   expMatchAmBar,
                        expMatchAmBox,     expMatchBrightBar, expMatchBrightBox, whiteBalanceAccordion,
                        wbGlobalRedBar,    wbGlobalRedBox,    wbGlobalBlueBar,   wbGlobalBlueBox,
                        wbMatchCheck,      wbImgRedBar,       wbImgRedBox,       wbImgBlueBar,
                        wbImgBlueBox,      exposureNoBandBox};
    // Each widget is chained to the one before it, so the loop starts at the second.
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// The exposure section is opened again each time the panel is shown for a document window; the
// white balance section is left as it was.
void ToolboxExposure::onShow()
{
    if (panelWindow(this))
        exposureAccordion->setChecked(true);
}

// The gate for the handlers of the panorama's values. It gives null while the panel is being
// refreshed or when there is no document window, and the handlers then store nothing. The pointer
// leads straight into the document's settings, so a write takes effect there at once.
norv::PanoramaSettings* ToolboxExposure::settings() const
{
    if (updating_)
        return nullptr;
    MDIChildWin* win = panelWindow(this);
    return win ? &win->document->settings : nullptr;
}

// The entry the per-image controls act on, or null when there is no window or the selection names
// no image, such as index -1. It does not test updating_, because updateFromDocument() calls it
// while that flag is set; handlers that write through it test the flag themselves.
norv::ImageEntry* ToolboxExposure::currentEntry() const
{
    MDIChildWin* win = panelWindow(this);
    if (!win)
        return nullptr;
    const int i = win->document->editState->currentItem;
    norv::PanoramaBase& pano = *win->document->panorama;
    // In a multi-row project the entry is looked up among the placed images; other projects index
    // the image list directly.
    if (pano.projectKind == 2)
        return placedImageAt(pano, i);
    return i >= 0 && i < int(pano.images.size()) ? pano.images[std::size_t(i)] : nullptr;
}

// Last step of every change to a correction. An index from 0 up is the image list's number of the
// one changed image. The negative values are passed on unchanged: the automatic check boxes send
// -1, the panorama's sliders and boxes -2. The correction is recomputed before the renderer and
// the view are invalidated, so that the redraw starts from the new values.
void ToolboxExposure::finishChange(int index)
{
    MDIChildWin* win = panelWindow(this);
    if (!win)
        return;
    // A multi-row panorama counts its corrections by the placed images; the panel by the image list.
    norv::PanoramaBase& pano = *win->document->panorama;
    if (auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(&pano); multi && index >= 0)
    {
        // The image list may hold images that are not placed, so the two numberings can differ.
        // With images 0, 1 and 2 of which only 0 and 2 are placed, in that order, index 2 becomes
        // 1. An image that is not placed ends the call without a redraw.
        index = norv::indexOfEntry(multi->placedImages, placedImageAt(pano, index));
        if (index < 0)
            return;
    }
    pano.updateImageCorrection(index);
    if (win->renderer)
        win->renderer->invalidate();
    win->invalidateView(3);
    updateHost();
    sendOverviewRedraw();
}

// ---- Overall exposure ----

void ToolboxExposure::expCorrCheckClicked()
{
    if (norv::PanoramaSettings* s = settings())
    {
        s->autoCorrection = expCorrCheck->isChecked();
        finishChange(-1);
    }
}

void ToolboxExposure::expMatchCheckClicked()
{
    if (norv::PanoramaSettings* s = settings())
    {
        s->exposureMatching = expMatchCheck->isChecked();
        finishChange(-1);
    }
}

void ToolboxExposure::exposureNoBandBoxClicked()
{
    // This option belongs to the program and not to the project. No correction depends on it here,
    // so redrawing the view is enough and finishChange() is not called.
    norv::appSettings.exposurePanelOption = exposureNoBandBox->isChecked() ? 1 : 0;
    if (MDIChildWin* win = panelWindow(this))
        win->invalidateView(3);
}

void ToolboxExposure::expCorrAmBarValueChanged(int value)
{
    if (norv::PanoramaSettings* s = settings())
    {
        // Stored as whole percent, unlike the matching strength, which the refresh multiplies by
        // 100 to show.
        s->correctionPercent = value;
        finishChange(-2);
    }
}

// Slider and box share the same whole-number scale, so one handler serves both and neither can
// round the other's value.
void ToolboxExposure::expCorrAmBoxValueChanged(int value) { expCorrAmBarValueChanged(value); }

void ToolboxExposure::manualOverallEVBarValueChanged(int value)
{
    if (norv::PanoramaSettings* s = settings())
    {
        s->overallBrightness = overallFromBar(value);
        finishChange(-2);
    }
}

void ToolboxExposure::manualOverallEVBoxValueChanged(double value)
{
    if (norv::PanoramaSettings* s = settings())
    {
        // Sets the sign at once for the value just entered. This is reached only outside a
        // refresh, where setPrefixed() does the same.
        setSign(manualOverallEVBox, value);
        s->overallBrightness = overallFromBox(value);
        // The box is finer than the slider. The slider stays silent during finishChange(), so a
        // rounded slider position set meanwhile cannot come back and replace the value typed.
        const QSignalBlocker blocker(manualOverallEVBar);
        finishChange(-2);
    }
}

void ToolboxExposure::expMatchAmBarValueChanged(int value)
{
    if (norv::PanoramaSettings* s = settings())
    {
        s->matchingStrength = matchingFromControl(value);
        finishChange(-2);
    }
}

void ToolboxExposure::expMatchAmBoxValueChanged(int value) { expMatchAmBarValueChanged(value); }

// ---- The current image's brightness ----

void ToolboxExposure::storeImageExposure(float factor)
{
    MDIChildWin* win = panelWindow(this);
    norv::ImageEntry* entry = currentEntry();
    if (!win || !entry || updating_)
        return;
    norv::PanoramaBase& pano = *win->document->panorama;
    // An image may have no colour correction yet. It is created here, so brightness can be set on
    // such an image, whereas storeImageGain() leaves it alone.
    if (!entry->params.colourCorrection)
        entry->params.colourCorrection = std::make_unique<norv::ColourCorrection>();
    entry->params.colourCorrection->brightness = factor;
    // The first and the last image of a full circle show the same place: they stay equal.
    const int i = win->document->editState->currentItem;
    // Applies to single-row panoramas over a full circle that were not imported and have at least
    // two images. With 8 images, a change to image 0 is also written to image 7 and the reverse.
    // The partner takes the value only if it already has a colour correction.
    const int last = int(pano.images.size()) - 1;
    if (pano.projectKind != 2 && dynamic_cast<norv::singlerow::PanoramaSingleRow*>(&pano) &&
        !pano.isImportedPanorama() && pano.settings->fullCircle && last > 0 && (i == 0 || i == last))
    {
        norv::ImageEntry* other = pano.images[std::size_t(i == 0 ? last : 0)];
        if (other && other->params.colourCorrection)
            other->params.colourCorrection->brightness = factor;
    }
    finishChange(i);
}

void ToolboxExposure::expMatchBrightBarValueChanged(int value) { storeImageExposure(imageExposureFromBar(value)); }

void ToolboxExposure::expMatchBrightBoxValueChanged(double value)
{
    // Tested here as well as in storeImageExposure(), since the sign must not be touched when
    // nothing is going to be stored.
    if (updating_ || !panelWindow(this) || !currentEntry())
        return;
    setSign(expMatchBrightBox, value);
    // A typed 0.03 EV corresponds to slider position 2.4, shown as 2, which is 0.025 EV. Blocking
    // the slider's signal keeps that coarser value from being stored over the typed one.
    const QSignalBlocker blocker(expMatchBrightBar);
    storeImageExposure(imageExposureFromBox(value));
}

// ---- White balance ----

void ToolboxExposure::wbMatchCheckClicked()
{
    norv::PanoramaSettings* s = settings();
    if (!s)
        return;
    s->whiteBalanceAuto = wbMatchCheck->isChecked();
    // Needs no null test: settings() returned a pointer, so there is a window.
    MDIChildWin* win = panelWindow(this);
    auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(win->document->panorama.get());
    if (s->whiteBalanceAuto && !s->whiteBalanceActive && multi)
    {
        // No automatic white balance measured yet: run the exposure stage for it.
        progressBegin(0);
        // The new setting is already stored when this run starts. The measurement is made for
        // multi-row panoramas and only while no white balance is active, so switching the box off
        // or on again later goes straight to finishChange().
        multi->invalidateExposure();
        multi->align(false, false, false, false);
        progressEnd();
    }
    finishChange(-1);
}

void ToolboxExposure::wbGlobalRedBarValueChanged(int value)
{
    if (norv::PanoramaSettings* s = settings())
    {
        // Index 0 is red and index 2 is blue; the entry between them has no control in this panel.
        s->whiteBalance[0] = globalGainFromBar(value);
        finishChange(-2);
    }
}

void ToolboxExposure::wbGlobalRedBoxValueChanged(double value)
{
    if (norv::PanoramaSettings* s = settings())
    {
        setSign(wbGlobalRedBox, value);
        s->whiteBalance[0] = globalGainFromBox(value);
        // As with the other EV boxes, the slider's coarser position must not overwrite the typed
        // value.
        const QSignalBlocker blocker(wbGlobalRedBar);
        finishChange(-2);
    }
}

void ToolboxExposure::wbGlobalBlueBarValueChanged(int value)
{
    if (norv::PanoramaSettings* s = settings())
    {
        s->whiteBalance[2] = globalGainFromBar(value);
        finishChange(-2);
    }
}

void ToolboxExposure::wbGlobalBlueBoxValueChanged(double value)
{
    if (norv::PanoramaSettings* s = settings())
    {
        setSign(wbGlobalBlueBox, value);
        s->whiteBalance[2] = globalGainFromBox(value);
        const QSignalBlocker blocker(wbGlobalBlueBar);
        finishChange(-2);
    }
}

// Channel 0 is red, 2 is blue. An image without a colour correction is left unchanged. A valid
// entry also means there is a window, so the index can be read from it without a further test.
void ToolboxExposure::storeImageGain(int channel, float gain)
{
    norv::ImageEntry* entry = currentEntry();
    if (updating_ || !entry || !entry->params.colourCorrection)
        return;
    entry->params.colourCorrection->referenceWhiteBalance[channel] = gain;
    finishChange(panelWindow(this)->document->editState->currentItem);
}

void ToolboxExposure::wbImgRedBarValueChanged(int value) { storeImageGain(0, imageGainFromBar(value)); }

void ToolboxExposure::wbImgRedBoxValueChanged(double value)
{
    // Checked before the sign is set, so a refresh or a missing image leaves the box alone.
    if (updating_ || !currentEntry())
        return;
    setSign(wbImgRedBox, value);
    const QSignalBlocker blocker(wbImgRedBar);
    storeImageGain(0, imageGainFromBox(value));
}

void ToolboxExposure::wbImgBlueBarValueChanged(int value) { storeImageGain(2, imageGainFromBar(value)); }

void ToolboxExposure::wbImgBlueBoxValueChanged(double value)
{
    if (updating_ || !currentEntry())
        return;
    setSign(wbImgBlueBox, value);
    const QSignalBlocker blocker(wbImgBlueBar);
    storeImageGain(2, imageGainFromBox(value));
}

// ---- Refresh ----

void ToolboxExposure::updateFromDocument(norv::PanoDocument*)
{
    MDIChildWin* win = panelWindow(this);
    if (!win)
        return;
    // From here to the end of the method value changes are not stored. A return added in between
    // would leave the flag set, and the panel's sliders and boxes would no longer change anything.
    updating_ = true;
    norv::PanoramaBase& pano = *win->document->panorama;
    const norv::PanoramaSettings& s = win->document->settings;
    const bool multiRow = pano.projectKind == 2;
    const int current = win->document->editState->currentItem;
    norv::ImageEntry* entry = currentEntry();
    const norv::ColourCorrection* c = entry ? entry->params.colourCorrection.get() : nullptr;

    // White balance is offered for multi-row panoramas only. The section is shown or hidden
    // separately from its header, and it reappears only if the header is still open.
    whiteBalanceAccordion->setVisible(multiRow);
    if (!multiRow)
        whiteBalanceContentWidget->hide();
    else if (whiteBalanceAccordion->isChecked())
        whiteBalanceContentWidget->show();

    // The image's number in the project's image list.
    const int number = current + 1;
    QString imageText;
    if (entry)
    {
        // Stays 0 when a multi-row image has no colour correction, and is then shown as 0.00 EV.
        float ev = 0.0f;
        if (multiRow)
        {
            if (c)
            {
                // The strength blends between no correction (1) and the full exposure factor. With
                // strength 0.5, exposure 0.5 and the other factors 1, g is 0.25 + 0.5 = 0.75,
                // which is shown as +0.42 EV. The factors are inverse, hence the minus.
                const float g = (c->correctionStrength * c->exposure + (1.0f - c->correctionStrength)) *
                                c->brightness * c->globalExposure;
                ev = -std::log2(g);
            }
        }
        else if (auto* single = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(&pano))
        {
            // Only borrows the entry's image and correction for this one call. The gain comes from
            // the same settings as the panorama's own exposure, so the label includes more than
            // the slider's share.
            norv::ExposureImage image;
            image.workingImage = entry->workingImage.get();
            image.correction = entry->params.colourCorrection.get();
            ev = float(-std::log2(norv::SingleRowExposure::exposureGainForImage(single->exposureSettings(), image)));
        }
        imageText = formatText(ev > 0 ? tr("Bild %d: +%.2f EV") : tr("Bild %d: %.2f EV"), number, double(ev));
    }
    expImageLabel->setText(imageText);

    QString balanceText;
    if (multiRow && entry && c)
    {
        // A camera white balance that is switched off counts as the neutral factor 1.
        const double a[2] = {c->whiteBalanceEnabled ? double(c->cameraWhiteBalance[0]) : 1.0,
                             c->whiteBalanceEnabled ? double(c->cameraWhiteBalance[2]) : 1.0};
        // The image's own gain divides, so raising it raises the value shown: with the other
        // factors 1, a reference of 2 gives 0.5 and thus +1.00 EV.
        float r = float(a[0] / double(c->referenceWhiteBalance[0]) * double(c->userWhiteBalance[0]));
        float b = float(a[1] / double(c->referenceWhiteBalance[2]) * double(c->userWhiteBalance[2]));
        // Only a positive ratio has a logarithm; any other value is left as it is.
        if (r > 0)
            r = -std::log2(r);
        if (b > 0)
            b = -std::log2(b);
        const QString red = QString::asprintf(r > 0 ? "+%.2f/" : "%.2f/", double(r));
        const QString blue = QString::asprintf(b > 0 ? "+%.2f EV" : "%.2f EV", double(b));
        // The byte arrays from toLatin1() live until the end of this statement, so their pointers
        // must not be kept in variables beforehand.
        balanceText = formatText(tr("Bild %d: R/B %s %s"), number, red.toLatin1().constData(),
                                 blue.toLatin1().constData());
    }
    wbImageLabel->setText(balanceText);

    expCorrCheck->setChecked(s.autoCorrection);
    expMatchCheck->setChecked(s.exposureMatching);
    manualOverallEVBar->setValue(int(s.overallBrightness));
    // Adding 0.5 rounds to the nearest percent: 0.756 becomes 76, where plain truncation would
    // show 75.
    const int strength = int(s.matchingStrength * 100 + 0.5);
    expMatchAmBar->setValue(strength);
    setCount(expMatchAmBox, strength);
    // The strength has no use while automatic matching is off, so its controls are greyed out but
    // keep showing the stored value.
    for (QWidget* w : {static_cast<QWidget*>(expMatchAmBar), static_cast<QWidget*>(expMatchAmBox),
                       static_cast<QWidget*>(expMatchLabel2)})
        w->setEnabled(s.exposureMatching);
    // The overall brightness is stored in slider steps: 80 is shown as 1.00 EV.
    setPrefixed(manualOverallEVBox, double(float(s.overallBrightness * 0.0125)));
    expCorrAmBar->setValue(int(s.correctionPercent));
    setCount(expCorrAmBox, int(s.correctionPercent));
    for (QWidget* w : {static_cast<QWidget*>(expCorrAmBar), static_cast<QWidget*>(expCorrAmBox),
                       static_cast<QWidget*>(expAmLabel2)})
        w->setEnabled(s.autoCorrection);
    // Reverses globalGainFromBar(): a gain of 2 puts the slider at 80. The conversion to int drops
    // fractions of a step, while the box gets the logarithm itself.
    wbGlobalRedBar->setValue(int(std::log2(s.whiteBalance[0]) * 80));
    setPrefixed(wbGlobalRedBox, std::log2(s.whiteBalance[0]));
    wbGlobalBlueBar->setValue(int(std::log2(s.whiteBalance[2]) * 80));
    setPrefixed(wbGlobalBlueBox, std::log2(s.whiteBalance[2]));

    QWidget* imageControls[] = {wbImgRedBar, wbImgRedBox, wbImgBlueBar, wbImgBlueBox};
    // Without a current image the per-image controls go to the neutral 0 and are locked.
    if (!entry)
    {
        expMatchBrightBar->setValue(0);
        setPrefixed(expMatchBrightBox, 0.0);
        expMatchBrightBar->setEnabled(false);
        expMatchBrightBox->setEnabled(false);
        wbImgRedBar->setValue(0);
        wbImgBlueBar->setValue(0);
        setPrefixed(wbImgRedBox, 0.0);
        setPrefixed(wbImgBlueBox, 0.0);
        for (QWidget* w : imageControls)
            w->setEnabled(false);
    }
    else
    {
        // A missing colour correction counts as factor 1, or 0 EV. Brightness can still be edited,
        // because storeImageExposure() creates the correction when needed.
        const float brightness = c ? c->brightness : 1.0f;
        // The inverse of imageExposureFromBar(): a factor of 0.5 has the logarithm -1 and puts the
        // slider at +80.
        expMatchBrightBar->setValue(int(std::log2(brightness) * -80.0f));
        setPrefixed(expMatchBrightBox, double(-std::log2(brightness)));
        expMatchBrightBar->setEnabled(true);
        expMatchBrightBox->setEnabled(true);
        // The image's white balance gains live in the colour correction, so their controls are
        // filled and enabled only when there is one.
        if (c)
        {
            const float red = std::log2(c->referenceWhiteBalance[0]);
            const float blue = std::log2(c->referenceWhiteBalance[2]);
            wbImgRedBar->setValue(int(red * 80.0f));
            setPrefixed(wbImgRedBox, double(red));
            wbImgBlueBar->setValue(int(blue * 80.0f));
            setPrefixed(wbImgBlueBox, double(blue));
            for (QWidget* w : imageControls)
                w->setEnabled(true);
        }
    }
    Label2->setEnabled(entry != nullptr);
    exposureNoBandBox->setChecked(norv::appSettings.exposurePanelOption != 0);
    wbMatchCheck->setChecked(s.whiteBalanceAuto);
    // Cleared last, after every control has its value; from now on changes count as the user's
    // again.
    updating_ = false;
}
