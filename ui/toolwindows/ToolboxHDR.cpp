#include "ui/toolwindows/ToolboxHDR.h"

#include "engine/project/PanoramaBase.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/PreviewRenderer.h"
#include "ui/dialogs/hdr/HdrModeDialog.h"
#include "ui/dialogs/hdr/HdrPresets.h"
#include "ui/dialogs/hdr/PresetSaving.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/toolwindows/PanelSupport.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"
#include "ui/widgets/DoubleSliderSpinBox.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

QString trHdr(const char* text) { return QCoreApplication::translate("hdrWidget", text); }

struct ControlInfo
{
    const char* name;
    const char* labelName;
    const char* label;
    double minimum;
    double defaultValue;
    int tick;
};

// In the order of ToolboxHDR::Control.
constexpr ControlInfo controlInfo[] = {
    {"hdrExposureSlider", "hdrExposureLabel", "Belichtung:", -100, 0, 20},
    {"hdrCompressionSlider", "hdrCompressionLabel", "Kompression:", -100, 0, 20},
    {"hdrBlackPointSlider", "hdrBlackPointLabel", "Schwarzpunkt:", -100, 0, 20},
    {"hdrWhitePointSlider", "hdrWhitePointLabel", "Weißpunkt:", -100, 0, 20},
    {"sigmaSlider", "sigmaLabel", "Divergenz:", 0, 58, 10},
    {"efWeightingSlider", "efWeightingLabel", "Gewichtung:", -100, 0, 20},
    {"efLightsSlider", "efLightsLabel", "Trennung Lichter:", 0, 0, 10},
    {"efShadowsSlider", "efShadowsLabel", "Trennung Schatten:", 0, 0, 10},
    {"ppContrastSlider", "ppContrastLabel", "Kontrast:", -100, 0, 20},
    {"ppLightsSlider", "ppLightsLabel", "Lichter:", -100, 0, 20},
    {"ppMidtonesSlider", "ppExposureLabel", "Mitteltöne:", -100, 0, 20},
    {"ppShadowsSlider", "ppShadowLabel", "Schatten:", -100, 0, 20},
    {"ppSaturationSlider", "ppSaturationLabel", "Sättigung:", -100, 0, 20},
    {"ppVibranceSlider", "ppVibranceLabel", "Dynamik:", -100, 0, 20},
    {"ppColorTempSlider", "ppColorTempLabel", "Farbtemperatur:", -100, 0, 20},
    {"ppTintSlider", "ppTintLabel", "Tönung:", -100, 0, 20},
    {"ppClaritySlider", "ppClarityLabel", "Klarheit:", -100, 0, 20},
};

// Below the range and not a number give the lower bound.
double clampLow(double v, double low, double high) { return v >= low ? std::min(v, high) : low; }

norv::PanoramaMultiRow* multiRow(norv::PanoramaBase& panorama)
{
    return dynamic_cast<norv::PanoramaMultiRow*>(&panorama);
}

struct Brackets
{
    int count = 0;
    int size = 1;
};

// A panorama that is not multi-row has no brackets.
Brackets bracketsOf(norv::PanoramaBase& panorama)
{
    Brackets b;
    if (norv::PanoramaMultiRow* multi = multiRow(panorama))
    {
        std::lock_guard lock(multi->bracketRecord.mutex);
        b.count = multi->bracketRecord.seriesCount;
        b.size = multi->bracketRecord.seriesSize;
    }
    return b;
}

void updateHdrIcon()
{
    if (documentWindowHost.updateActions)
        documentWindowHost.updateActions();
}

} // namespace

ToolboxHDR::ToolboxHDR(ToolboxDialog* owner) : ToolboxBase(owner)
{
    contentWidget = createContentWidget();
    buildForm();
}

void ToolboxHDR::buildForm()
{
    QWidget* w = contentWidget;
    w->setObjectName(QStringLiteral("hdrWidget"));
    auto* layout = new QVBoxLayout(w);
    layout->setSpacing(4);
    layout->setContentsMargins(4, 2, 4, 4);

    hdrStatusLabel = new QLabel(trHdr("Status:"), w);
    hdrStatusLabel->setObjectName(QStringLiteral("hdrStatusLabel"));
    hdrStatusLabel->setTextFormat(Qt::RichText);
    hdrStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    hdrStatusLabel->setStyleSheet(QLatin1String(hdrStatusBoxStyleSheet));
    layout->addWidget(hdrStatusLabel);

    const auto header = [&](const char* name, const QString& title, const QString& tip) {
        auto* h = new AccordionButton(w);
        h->setObjectName(QLatin1String(name));
        h->setMinimumHeight(27);
        h->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setSectionTitle(h, title);
        h->setToolTip(tip);
        h->setStatusTip(tip);
        layout->addWidget(h);
        return h;
    };
    const auto section = [&](const char* name) {
        auto* box = new QGroupBox(w);
        box->setObjectName(QLatin1String(name));
        layout->addWidget(box);
        return box;
    };
    const auto row = [&](QWidget* parent, QGridLayout* grid, Control c, int r) {
        auto* label = new QLabel(trHdr(controlInfo[c].label), parent);
        label->setObjectName(QLatin1String(controlInfo[c].labelName));
        label->setMinimumWidth(100);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* s = new DoubleSliderSpinBox(parent);
        s->setObjectName(QLatin1String(controlInfo[c].name));
        controls[std::size_t(c)] = s;
        grid->addWidget(label, r, 0);
        grid->addWidget(s, r, 1);
        return label;
    };

    hdrTonemappingAccordion =
        header("hdrTonemappingAccordion", trHdr("HDR / Tone Mapping"),
               trHdr("Komprimiere den Dynamikbereich eines HDR-Bildes für eine optimale Darstellung"));
    hdrContentWidget = section("hdrContentWidget");
    {
        auto* g = new QGridLayout(hdrContentWidget);
        g->setContentsMargins(4, 4, 4, 12);
        int r = 0;
        for (Control c : {Exposure, Compression, BlackPoint, WhitePoint})
            row(hdrContentWidget, g, c, r++);
    }

    exposureFusionAccordion =
        header("exposureFusionAccordion", trHdr("Exposure Fusion (Belichtungsfusion)"),
               trHdr("Vereint die am besten belichteten Bereiche einer Belichtungsreihe, so dass ein Bild mit "
                     "erweitertem Dynamikbereich und ausgewogener Farbwiedergabe entsteht."));
    exposureFusionContentWidget = section("exposureFusionContentWidget");
    {
        auto* g = new QGridLayout(exposureFusionContentWidget);
        g->setContentsMargins(4, 4, 4, 12);
        const struct
        {
            Control c;
            int r;
            const char* tip;
        } rows[] = {
            {Sigma, 0, "Hohe Divergenz nutzt nur die besten Bereiche jeder Belichtung, geringe Divergenz mittelt die Bilder."},
            {Weighting, 3, "Dunkle oder helle Bereiche der Bilder bei der Fusionierung stärker gewichten"},
            {LightsSeparation, 4,
             "Helle Bereiche trennen oder angleichen. Kleinere Werte mitteln die hellen Bereiche aus allen Bildern."},
            {ShadowsSeparation, 5,
             "Dunkle Bereiche trennen oder angleichen. Kleinere Werte mitteln die dunklen Bereiche aus allen Bildern."},
        };
        for (const auto& r : rows)
        {
            QLabel* label = row(exposureFusionContentWidget, g, r.c, r.r);
            label->setToolTip(trHdr(r.tip));
            controls[std::size_t(r.c)]->setToolTip(trHdr(r.tip));
        }
    }

    postProcessingAccordion =
        header("postProcessingAccordion", trHdr("Nachbearbeitung — Grundlagen"),
               trHdr("Verfeinere Lichter, Schatten, Kontrast, Weißabgleich, Sättigung und mehr"));
    postProcessingContentWidget = section("postProcessingContentWidget");
    {
        auto* g = new QGridLayout(postProcessingContentWidget);
        g->setSpacing(0);
        g->setContentsMargins(0, 0, 0, 8);
        const auto box = [&](const char* name, std::initializer_list<Control> rows) {
            auto* b = new QGroupBox(postProcessingContentWidget);
            b->setObjectName(QLatin1String(name));
            auto* bg = new QGridLayout(b);
            int r = 0;
            QLabel* last = nullptr;
            for (Control c : rows)
                last = row(b, bg, c, r++);
            return std::pair<QGroupBox*, QLabel*>{b, last};
        };
        lightSeparator = separatorRow(postProcessingContentWidget, "lightSeparator", trHdr("Licht"), "label_2", "line_2");
        g->addWidget(lightSeparator, 2, 0);
        lightBox = box("lightBox", {Contrast, Lights, Midtones, Shadows}).first;
        g->addWidget(lightBox, 3, 0);
        colorSeparator = separatorRow(postProcessingContentWidget, "colorSeparator", trHdr("Farbe"), "label_3", "line_3");
        g->addWidget(colorSeparator, 4, 0);
        colorBox = box("colorBox", {Vibrance, Saturation, Temperature, Tint}).first;
        g->addWidget(colorBox, 7, 0);
        claritySeparator = separatorRow(postProcessingContentWidget, "claritySeparator", QString(), "label_4", "line_4");
        g->addWidget(claritySeparator, 8, 0);
        const auto clarity = box("vibranceBox", {Clarity});
        ppClarityLabel = clarity.second;
        g->addWidget(clarity.first, 9, 0);
    }
    layout->addStretch(1);

    // A closed section takes no room: the accordion animates the height up to this bound.
    for (QWidget* content : {hdrContentWidget, exposureFusionContentWidget, postProcessingContentWidget})
        boundSectionHeight(content);
    // Fusion, then tone mapping, each the other's sibling; the basic adjustments stand alone.
    exposureFusionAccordion->setContentWidget(exposureFusionContentWidget, true, 0, sectionResizer(contentWidget));
    hdrTonemappingAccordion->setContentWidget(hdrContentWidget, true, 0, sectionResizer(contentWidget));
    exposureFusionAccordion->siblings.push_back(hdrTonemappingAccordion);
    hdrTonemappingAccordion->siblings.push_back(exposureFusionAccordion);
    postProcessingAccordion->setContentWidget(postProcessingContentWidget, true, 0, sectionResizer(contentWidget));
    for (AccordionButton* h : {exposureFusionAccordion, hdrTonemappingAccordion, postProcessingAccordion})
        h->collapse(true);
    for (AccordionButton* h : {hdrTonemappingAccordion, exposureFusionAccordion})
    {
        h->expandedIconKind = 6;
        h->collapsedIconKind = 7;
        h->setIconKind(h->isChecked() ? 6 : 7);
        h->updateStyleSheet();
    }

    connect(hdrTonemappingAccordion, &AccordionButton::toggled, this, &ToolboxHDR::onHdrTonemappingAccordion_toggled);
    connect(exposureFusionAccordion, &AccordionButton::toggled, this, &ToolboxHDR::onExposureFusionAccordion_toggled);
    using Slot = void (ToolboxHDR::*)(double);
    const std::pair<Control, Slot> slots[] = {
        {Sigma, &ToolboxHDR::sigmaSlider_valueChanged},
        {LightsSeparation, &ToolboxHDR::efLightsSlider_valueChanged},
        {ShadowsSeparation, &ToolboxHDR::efShadowsSlider_valueChanged},
        {Weighting, &ToolboxHDR::efWeightingSlider_valueChanged},
        {Contrast, &ToolboxHDR::ppContrastSlider_valueChanged},
        {Midtones, &ToolboxHDR::ppMidtonesSlider_valueChanged},
        {Shadows, &ToolboxHDR::ppShadowsSlider_valueChanged},
        {Lights, &ToolboxHDR::ppLightsSlider_valueChanged},
        {Clarity, &ToolboxHDR::ppClaritySlider_valueChanged},
        {Vibrance, &ToolboxHDR::ppVibranceSlider_valueChanged},
        {Saturation, &ToolboxHDR::ppSaturationSlider_valueChanged},
        {Temperature, &ToolboxHDR::ppColorTempSlider_valueChanged},
        {Tint, &ToolboxHDR::ppTintSlider_valueChanged},
        {Exposure, &ToolboxHDR::hdrExposureSlider_valueChanged},
        {WhitePoint, &ToolboxHDR::hdrWhitePointSlider_valueChanged},
        {BlackPoint, &ToolboxHDR::hdrBlackPointSlider_valueChanged},
        {Compression, &ToolboxHDR::hdrCompressionSlider_valueChanged},
    };
    for (const auto& [c, slot] : slots)
    {
        DoubleSliderSpinBox* s = controls[std::size_t(c)];
        s->configure(controlInfo[c].minimum, controlInfo[c].defaultValue, controlInfo[c].tick);
        s->setTickPosition(QSlider::TicksAbove);
        connect(s, &DoubleSliderSpinBox::valueChanged, this, slot);
    }

    lightBox->setStyleSheet(QStringLiteral("QGroupBox {font-weight: bold; }"));
    colorBox->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));
    styleChanged(nullptr);
}

void ToolboxHDR::styleChanged(QEvent*)
{
    const QString style = separatorStyleSheet();
    for (QWidget* s : {lightSeparator, colorSeparator, claritySeparator})
        s->setStyleSheet(style);
}

float& ToolboxHDR::field(norv::PostProcessingSettings& s, Control c)
{
    switch (c)
    {
    case Exposure: return s.exposure;
    case Compression: return s.compression;
    case BlackPoint: return s.blackpoint;
    case WhitePoint: return s.whitepoint;
    case Sigma: return s.sigma;
    case Weighting: return s.fusionBrightness;
    case LightsSeparation: return s.fusionLights;
    case ShadowsSeparation: return s.fusionShadows;
    case Contrast: return s.contrast;
    case Lights: return s.lights;
    case Midtones: return s.midtones;
    case Shadows: return s.shadows;
    case Saturation: return s.saturation;
    case Vibrance: return s.vibrance;
    case Temperature: return s.temperature;
    case Tint: return s.tint;
    default: return s.clarity;
    }
}

float ToolboxHDR::fieldFromSlider(Control c, double v)
{
    switch (c)
    {
    case Exposure: return float(v * 0.05);
    case Compression: return float(-clampLow(v / 100, -1, 1));
    case BlackPoint: return float(clampLow(v / 100, -1, 1));
    case Sigma: return float(std::pow(std::clamp(1 - v / 100, 0.0, 1.0), 2.5709) * 0.99 + 0.01);
    case Weighting: return float(clampLow(v * 0.005 + 0.5, 0, 1));
    case LightsSeparation:
    case ShadowsSeparation: return float(1 - clampLow(v / 100, 0, 1));
    case Contrast: return float(clampLow(v / 100, -1, 1));
    case Saturation:
    case Vibrance: return float(clampLow(1 + v / 100, 0, 2));
    case Clarity: return float(clampLow(v * 0.005, -0.5, 0.5));
    default: return float(clampLow(v, -100, 100));
    }
}

double ToolboxHDR::sliderFromField(Control c, float f)
{
    const double x = f;
    switch (c)
    {
    case Exposure: return x * 20;
    case Compression: return x * -100;
    case BlackPoint: return x * 100;
    case Sigma: return (1 - std::pow(std::max(0.0, (x - 0.01) * 1.0101010101010102), 0.388968843595628)) * 100;
    case Weighting: return (x - 0.5) * 200;
    case LightsSeparation:
    case ShadowsSeparation: return (1 - x) * 100;
    case Contrast: return x * 100;
    case Saturation:
    case Vibrance: return (x - 1) * 100;
    case Clarity: return x * 200;
    default: return x;
    }
}

void ToolboxHDR::write(Control c, double v)
{
    MDIChildWin* win = panelDocumentWindow(owner());
    if (!win)
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    norv::PostProcessingSettings& s = panorama.settings->postProcessing;
    const bool fusion = c == Sigma || c == Weighting || c == LightsSeparation || c == ShadowsSeparation;
    if (fusion)
    {
        const int mode = panorama.settings->hdrMode;
        if (!multiRow(panorama) || (mode != 1 && mode != 3))
            return;
    }
    norv::stopPreviewJob(&panorama);
    field(s, c) = fieldFromSlider(c, v);
    if (c == Sigma || c == LightsSeparation || c == ShadowsSeparation)
        s.updateFusionWeights();
    panorama.postProcessor.update();
    if (c == LightsSeparation || c == ShadowsSeparation || c == Weighting)
        applyFusionEnables(s);
    if (fusion || c == Clarity)
    {
        if (win->renderer)
            win->renderer->invalidate();
        win->invalidateView(3);
        if (c == Clarity)
            sendOverviewRedraw();
        return;
    }
    win->invalidateView(5);
    sendOverviewRedraw();
}

void ToolboxHDR::applyFusionEnables(const norv::PostProcessingSettings& s)
{
    controls[ShadowsSeparation]->setEnabled(s.fusionBrightness > 0.01f);
    controls[LightsSeparation]->setEnabled(s.fusionBrightness < 0.99f);
    controls[Sigma]->setEnabled(!(s.fusionLights >= 0.99f && s.fusionShadows >= 0.99f));
}

void ToolboxHDR::modeChosen(MDIChildWin* win, int before)
{
    norv::PanoramaBase& panorama = *win->document->panorama;
    if (panorama.settings->hdrMode != before)
    {
        panorama.postProcessor.update();
        if (norv::PanoramaMultiRow* multi = multiRow(panorama))
            multi->blendPlan.invalidate();
        win->invalidateView(1);
    }
    updateStatus(panorama);
    sendOverviewRedraw();
    updateHdrIcon();
}

void ToolboxHDR::onHdrTonemappingAccordion_toggled(bool)
{
    MDIChildWin* win = panelDocumentWindow(owner());
    if (!win)
        return;
    norv::stopPreviewJob(win->document->panorama.get());
    std::int32_t& mode = win->document->panorama->settings->hdrMode;
    const int before = mode;
    if (hdrTonemappingAccordion->isChecked())
        mode = 2;
    else if (!exposureFusionAccordion->isChecked())
        mode = 0;
    modeChosen(win, before);
}

void ToolboxHDR::onExposureFusionAccordion_toggled(bool)
{
    MDIChildWin* win = panelDocumentWindow(owner());
    if (!win || !multiRow(*win->document->panorama))
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    norv::stopPreviewJob(&panorama);
    std::int32_t& mode = panorama.settings->hdrMode;
    const int before = mode;
    if (exposureFusionAccordion->isChecked())
        mode = bracketsOf(panorama).count > 0 ? 1 : 3;
    else if (!hdrTonemappingAccordion->isChecked())
        mode = 0;
    modeChosen(win, before);
}

void ToolboxHDR::updateFromDocument(norv::PanoDocument* document)
{
    if (!document || !document->panorama)
        return;
    norv::PanoramaBase& panorama = *document->panorama;
    norv::PostProcessingSettings& s = panorama.settings->postProcessing;
    const bool imported = panorama.isImportedPanorama();
    controls[Clarity]->setEnabled(!imported);
    ppClarityLabel->setEnabled(!imported);
    exposureFusionAccordion->setEnabled(!imported);
    exposureFusionAccordion->setVisible(!imported);
    if (imported)
    {
        std::int32_t& mode = panorama.settings->hdrMode;
        if (mode == 1 || mode == 3 || mode == 5)
            mode = 0;
        exposureFusionAccordion->setChecked(false);
    }
    for (int c = 0; c < controlCount; ++c)
        controls[std::size_t(c)]->setValue(sliderFromField(Control(c), field(s, Control(c))));
    applyFusionEnables(s);

    switch (panorama.settings->hdrMode)
    {
    case 2:
        hdrTonemappingAccordion->setChecked(true);
        break;
    case 1:
    case 3:
    case 4:
        exposureFusionAccordion->setChecked(true);
        break;
    default:
        hdrTonemappingAccordion->setChecked(false);
        exposureFusionAccordion->setChecked(false);
        break;
    }
    updateStatus(panorama);
}

void ToolboxHDR::updateStatus(norv::PanoramaBase& panorama)
{
    const bool imported = panorama.isImportedPanorama();
    const int mode = panorama.settings->hdrMode;
    QString modeLine;
    if (imported)
        modeLine = trHdr("Importiertes HDR-Panorama");
    else if (mode == 1)
        modeLine = trHdr("Exposure Fusion aktiv");
    else if (mode == 2)
        modeLine = trHdr("HDR/Tonemapping aktiv");
    else if (mode == 3 || mode == 4)
        modeLine = trHdr("Exposure Fusion auf Einzelbildern aktiv");
    else
        modeLine = trHdr("HDR deaktiviert");

    const Brackets b = bracketsOf(panorama);
    QString bracketLine;
    if (imported)
        bracketLine = trHdr("Tonemapping verfügbar");
    else if (b.count == 1)
        bracketLine = QString::asprintf(trHdr("Eine Belichtungsreihe aus %d Bildern").toUtf8().constData(), b.size);
    else if (b.count > 1)
        bracketLine = QString::asprintf(trHdr("%d Belichtungsreihen aus bis zu %d Bildern").toUtf8().constData(),
                                        b.count, b.size);
    else if (mode == 2 || mode == 3 || mode == 4)
        bracketLine = trHdr("<b>Keine Belichtungsreihen gefunden</b>");
    else
        bracketLine = trHdr("Keine Belichtungsreihen gefunden");

    QString text = trHdr("<table><tr><td><b>Status:&nbsp;</b></td><td>%ls</td></tr><tr><td></td><td>%ls</td></tr>"
                         "</table>");
    // The two texts go in by position, whatever they hold themselves.
    const int first = text.indexOf(QLatin1String("%ls"));
    if (first >= 0)
    {
        text.replace(first, 3, modeLine);
        const int second = text.indexOf(QLatin1String("%ls"), first + modeLine.size());
        if (second >= 0)
            text.replace(second, 3, bracketLine);
    }
    hdrStatusLabel->setText(text);
}

void ToolboxHDR::onShow()
{
    MDIChildWin* win = panelDocumentWindow(owner());
    if (!win)
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    panorama.settings->postProcessing.copyTo(settingsBackup);
    norv::stopPreviewJob(&panorama);
    panorama.postProcessor.update();
    win->setPreviewMode(8);
    postProcessingAccordion->expand(true);
    const QString tip =
        multiRow(panorama) && bracketsOf(panorama).count > 0
            ? trHdr("Vereint die am besten belichteten Bereiche einer Belichtungsreihe, so dass ein Bild mit "
                    "erweitertem Dynamikbereich und ausgewogener Farbwiedergabe entsteht.")
            : trHdr("Erstellt mehrere Belichtungen aus jedem Bild und vereint die am besten belichteten Bereiche "
                    "daraus, so dass ein Bild mit erweitertem Dynamikbereich und ausgewogener Farbwiedergabe "
                    "entsteht.");
    exposureFusionAccordion->setToolTip(tip);
    exposureFusionAccordion->setStatusTip(tip);
}

void ToolboxHDR::okButtonClicked(MDIChildWin* win)
{
    if (!win || !win->document)
        return;
    if (win->document->editState && win->document->editState->mode != norv::EditModeNone)
    {
        win->document->editState->enterMode(norv::EditModeNone, 0);
        win->setEditMode(norv::EditModeNone);
    }
    win->invalidateView(6);
}

void ToolboxHDR::cancelButtonClicked(MDIChildWin* win)
{
    okButtonClicked(win);
    if (!win || !win->document || !win->document->panorama)
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    norv::stopPreviewJob(&panorama);
    settingsBackup.copyTo(panorama.settings->postProcessing);
    panorama.postProcessor.update();
    if (win->renderer)
        win->renderer->invalidate();
    win->invalidateView(3);
    sendOverviewRedraw();
}

void ToolboxHDR::resetButtonClicked(MDIChildWin* win)
{
    if (!win || !win->document || !win->document->panorama)
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    norv::stopPreviewJob(&panorama);
    panorama.settings->postProcessing.reset();
    updateFromDocument(win->document.get());
    panorama.postProcessor.update();
    if (win->renderer)
        win->renderer->invalidate();
    win->invalidateView(3);
    sendOverviewRedraw();
}

void ToolboxHDR::savePreset()
{
    MDIChildWin* win = panelDocumentWindow(owner());
    const QString folder = presetFolderPath(presetFolder());
    if (!win || folder.isEmpty())
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    const int offered = hdrPresets::offeredCategories(panorama.settings->hdrMode, panorama.isImportedPanorama());
    savePresetWithQuestions(contentWidget, folder.toStdString(), offered,
                            [this](const std::u16string& name, int categories) { return writePreset(name, categories); });
}

bool ToolboxHDR::writePreset(const std::u16string& name, int categories)
{
    MDIChildWin* win = panelDocumentWindow(owner());
    const QString folder = presetFolderPath(presetFolder());
    if (!win || folder.isEmpty())
        return false;
    const norv::PanoramaBase& panorama = *win->document->panorama;
    return hdrPresets::savePreset(folder.toStdString(), name, panorama.settings->postProcessing,
                                  panorama.settings->hdrMode, categories);
}

bool ToolboxHDR::loadPreset(const QString& name)
{
    MDIChildWin* win = panelDocumentWindow(owner());
    if (!win)
        return false;
    norv::PanoramaBase& panorama = *win->document->panorama;
    const QString folder = presetFolderPath(presetFolder());
    bool loaded = false;
    if (!folder.isEmpty())
    {
        int mode = panorama.settings->hdrMode;
        norv::stopPreviewJob(&panorama);
        loaded = hdrPresets::loadPreset(folder.toStdString(), name.toStdU16String(), panorama.settings->postProcessing,
                                        mode, bracketsOf(panorama).count);
        if (loaded)
        {
            panorama.settings->hdrMode = mode;
            panorama.postProcessor.update();
            if (norv::PanoramaMultiRow* multi = multiRow(panorama))
                multi->blendPlan.invalidate();
            if (win->renderer)
                win->renderer->invalidate();
            win->invalidateView(3);
            updateFromDocument(win->document.get());
            sendOverviewRedraw();
        }
    }
    updateHdrIcon();
    return loaded;
}
