/*
 * Edits the post-processing settings of a panorama in three accordion sections: light and colour,
 * tone curves, colour balance. Edits go straight into the document's settings, and refreshViews
 * then updates the post-processor and redraws the views. Slider values pass through write, which
 * converts them to the units of the settings; updateFromDocument makes the opposite trip. Curves
 * are edited in editorCurves, a copy that curveEdit points into, so loadEditorCurves has to run
 * after the settings' curves are changed by anything but the editor. onShow must run before
 * editing starts, because it fills those copies and takes the snapshot that Cancel puts back.
 */
#include "ui/toolwindows/ToolboxPostProcessing.h"

#include "engine/host/Folders.h"
#include "engine/image/PixelTypes.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/PreviewRenderer.h"
#include "ui/dialogs/hdr/PostProcessingPresets.h"
#include "ui/dialogs/hdr/PresetSaving.h"
#include "ui/dialogs/hdr/SavePostProcessingDialog.h"
#include "ui/document/MDIChildWin.h"
#include "ui/toolwindows/PanelSupport.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"
#include "ui/widgets/DoubleSliderSpinBox.h"
#include "ui/widgets/TGradientBar.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The context must stay equal to the one in the translation files, or the German source texts are
// shown untranslated.
QString trPp(const char* text) { return QCoreApplication::translate("ppWidget", text); }

// One row of the table below, which is indexed by Control value: a control added to the
// enumeration needs its row at the same position, or labels and object names shift to the wrong
// sliders.
struct ControlInfo
{
    // Object name given to the slider widget.
    const char* name;
    // German source text, translated only when the label is built, so the table itself can stay
    // constexpr.
    const char* label;
};

// In the order of ToolboxPostProcessing::Control.
constexpr ControlInfo controlInfo[] = {
    {"ppContrastSlider", "Kontrast:"},        {"ppLightsSlider", "Lichter:"},
    {"ppMidtonesSlider", "Mitteltöne:"},      {"ppShadowsSlider", "Schatten:"},
    {"ppVibranceSlider", "Dynamik:"},         {"ppSaturationSlider", "Sättigung:"},
    {"ppColorTempSlider", "Farbtemperatur:"}, {"ppTintSlider", "Tönung:"},
    {"redLightsBar", "Cyan - Rot:"},          {"greenLightsBar", "Magenta - Grün:"},
    {"blueLightsBar", "Gelb - Blau:"},        {"redMidtonesBar", "Cyan - Rot:"},
    {"greenMidtonesBar", "Magenta - Grün:"},  {"blueMidtonesBar", "Gelb - Blau:"},
    {"redShadowsBar", "Cyan - Rot:"},         {"greenShadowsBar", "Magenta - Grün:"},
    {"blueShadowsBar", "Gelb - Blau:"},
};

// Below the range and not a number give the lower bound.
double clampLow(double v, double low, double high) { return v >= low ? std::min(v, high) : low; }

// Channels are 0 for RGB, 1 red, 2 green and 3 blue, the same numbers that index editorCurves and
// channelButtons. Any other number also yields the RGB curve, so callers check the range
// themselves. The result is a reference into the settings: assigning to it changes them.
norv::ToneCurve& curveOf(norv::PostProcessingSettings& s, int channel)
{
    switch (channel)
    {
    case 1:
        return s.curveRed;
    case 2:
        return s.curveGreen;
    case 3:
        return s.curveBlue;
    default:
        return s.curveRgb;
    }
}

// Tells the preset functions whether tone mapping applies, from the HDR mode, whether the panorama
// is imported and whether its pixels are floating point.
bool toneMappingActive(const norv::PanoramaBase& panorama)
{
    // Only the first image's working image is asked for its pixel type. With no images, a null
    // entry or no working image the answer stays false.
    bool floatPixels = false;
    if (!panorama.images.empty() && panorama.images.front() && panorama.images.front()->workingImage)
        floatPixels = norv::isFloatPixelType(panorama.images.front()->workingImage->pixelType());
    return ppPresets::isToneMappingActive(panorama.settings->hdrMode,
                                          const_cast<norv::PanoramaBase&>(panorama).isImportedPanorama(), floatPixels);
}

} // namespace

// styleChanged comes after buildForm because it sets the style sheet on separators that are
// created there. It ignores its event, so null will do.
ToolboxPostProcessing::ToolboxPostProcessing(ToolboxDialog* owner) : ToolboxBase(owner)
{
    contentWidget = createContentWidget();
    buildForm();
    styleChanged(nullptr);
}

// Takes the filters off while this class's eventFilter can still run, and cuts the editor's
// pointer into this object.
ToolboxPostProcessing::~ToolboxPostProcessing()
{
    for (QToolButton* button : channelButtons())
        if (button)
            button->removeEventFilter(this);
    // The editor points into editorCurves, which go before the widgets do.
    if (curveEdit)
        curveEdit->curve = nullptr;
}

// The position in the array is the channel number, so this order has to match curveOf and
// editorCurves.
std::array<QToolButton*, 4> ToolboxPostProcessing::channelButtons() const
{
    return {curveChannelRGB, curveChannelRed, curveChannelGreen, curveChannelBlue};
}

// Gives -1 for a button that is no channel button and for null. The null test matters on its own:
// without it, null would match a channel button that has not been created yet.
int ToolboxPostProcessing::channelOf(const QAbstractButton* button) const
{
    const auto buttons = channelButtons();
    for (int i = 0; i < 4; ++i)
        if (button && button == buttons[std::size_t(i)])
            return i;
    return -1;
}

// Creates all widgets first and connects them last, so that setting initial states, such as
// checking the RGB button, does not call the slots while the form is half built.
void ToolboxPostProcessing::buildForm()
{
    QWidget* w = contentWidget;
    w->setObjectName(QStringLiteral("ppWidget"));
    auto* layout = new QVBoxLayout(w);
    layout->setSpacing(4);
    layout->setContentsMargins(4, 2, 4, 4);

    // Sections appear in the order in which header and box are called, since each call appends to
    // the same layout.
    const auto header = [&](const char* name, const char* title, const char* tip) {
        auto* h = new AccordionButton(w);
        h->setObjectName(QLatin1String(name));
        h->setMinimumHeight(27);
        h->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        h->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        h->setArrowType(Qt::NoArrow);
        setSectionTitle(h, trPp(title));
        h->setToolTip(trPp(tip));
        h->setStatusTip(trPp(tip));
        layout->addWidget(h);
        return h;
    };
    const auto box = [&](const char* name) {
        auto* b = new QWidget(w);
        b->setObjectName(QLatin1String(name));
        layout->addWidget(b);
        return b;
    };
    // Files the slider under its Control value. The connecting loop below dereferences every entry
    // of controls, so each Control must be listed in one of the slider grids.
    const auto slider = [&](QWidget* parent, Control c) {
        auto* s = new DoubleSliderSpinBox(parent);
        s->setObjectName(QLatin1String(controlInfo[c].name));
        controls[std::size_t(c)] = s;
        return s;
    };
    // Lays out one row per control, label on the left and slider on the right, in the order given.
    // A negative spacing keeps the style's own row distance.
    const auto sliderGrid = [&](QWidget* parent, const char* name, std::initializer_list<Control> rows, int spacing) {
        auto* grid = new QWidget(parent);
        grid->setObjectName(QLatin1String(name));
        auto* g = new QGridLayout(grid);
        g->setContentsMargins(0, 0, 0, 0);
        if (spacing >= 0)
            g->setVerticalSpacing(spacing);
        int row = 0;
        for (Control c : rows)
        {
            auto* label = new QLabel(trPp(controlInfo[c].label), grid);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (c == Midtones)
                label->setObjectName(QStringLiteral("ppExposureLabel"));
            g->addWidget(label, row, 0);
            g->addWidget(slider(grid, c), row, 1);
            ++row;
        }
        return grid;
    };

    // Light and colour.
    postProcessingAccordion = header("postProcessingAccordion", "Licht && Farbe",
                                     "Verfeinere Lichter, Schatten, Kontrast, Weißabgleich, Sättigung und mehr");
    postProcessingContentWidget = box("postProcessingContentWidget");
    {
        auto* v = new QVBoxLayout(postProcessingContentWidget);
        v->setContentsMargins(0, 0, 0, 0);
        lightSeparator = separatorRow(postProcessingContentWidget, "lightSeparator", trPp("Licht"));
        v->addWidget(lightSeparator);
        v->addWidget(sliderGrid(postProcessingContentWidget, "lightBox", {Contrast, Lights, Midtones, Shadows}, -1));
        colorSeparator = separatorRow(postProcessingContentWidget, "colorSeparator", trPp("Farbe"));
        v->addWidget(colorSeparator);
        v->addWidget(sliderGrid(postProcessingContentWidget, "colorBox", {Vibrance, Saturation, Temperature, Tint}, -1));
    }

    // Tone curve.
    curvesAccordion = header("curvesAccordion", "Tonkurve",
                             "Justiere präzise Helligkeit, Kontrast und Farbe durch Bearbeiten der Tonwerte des "
                             "Bildes mithilfe einer grafischen Kurve.");
    curvesContentWidget = box("curvesContentWidget");
    {
        auto* v = new QVBoxLayout(curvesContentWidget);
        v->setContentsMargins(0, 0, 0, 0);
        auto* settings = new QWidget(curvesContentWidget);
        settings->setObjectName(QStringLiteral("curveSettings"));
        auto* h = new QHBoxLayout(settings);
        h->setContentsMargins(0, 0, 0, 0);
        h->addStretch(1);
        curveChannelsGroup = new QButtonGroup(settings);
        curveChannelsGroup->setObjectName(QStringLiteral("curveChannelsGroup"));
        // Exclusive, so that checkedButton gives curveChannel_toggled a single channel.
        curveChannelsGroup->setExclusive(true);
        const auto channel = [&](const char* name, const char* text) {
            auto* b = new QToolButton(settings);
            b->setObjectName(QLatin1String(name));
            b->setText(trPp(text));
            b->setCheckable(true);
            b->setMinimumWidth(53);
            b->setStyleSheet(QStringLiteral("QToolButton:checked {font-weight: bold; }"));
            curveChannelsGroup->addButton(b);
            h->addWidget(b);
            return b;
        };
        curveChannelRGB = channel("curveChannelRGB", "RGB");
        curveChannelRed = channel("curveChannelRed", "Rot");
        curveChannelGreen = channel("curveChannelGreen", "Grün");
        curveChannelBlue = channel("curveChannelBlue", "Blau");
        curveChannelRGB->setChecked(true);
        h->addStretch(1);
        v->addWidget(settings);

        // The curve keeps its square of 341 pixels at every DPI, with the two gradients along its left
        // and bottom edges; the rest of the row stays empty.
        auto* container = new QWidget(curvesContentWidget);
        container->setObjectName(QStringLiteral("curveContainer"));
        // The height is the sum of the grid's parts: 8 top margin + 341 curve + 2 spacing + 10
        // gradient + 9 bottom margin = 370. Changing one of them means changing this number too.
        container->setFixedHeight(370);
        auto* grid = new QGridLayout(container);
        grid->setContentsMargins(11, 8, 0, 9);
        grid->setSpacing(2);
        curveEdit = new TCurveEdit(container);
        curveEdit->setObjectName(QStringLiteral("curveEdit"));
        curveEdit->setFixedSize(341, 341);
        vertGradient = new TGradientBar(container);
        vertGradient->setObjectName(QStringLiteral("vertGradient"));
        vertGradient->setFixedSize(10, 341);
        horzGradient = new TGradientBar(container);
        horzGradient->setObjectName(QStringLiteral("horzGradient"));
        horzGradient->setFixedSize(341, 10);
        grid->addWidget(vertGradient, 0, 0);
        grid->addWidget(curveEdit, 0, 1);
        grid->addWidget(horzGradient, 1, 1);
        grid->setColumnStretch(2, 1);
        v->addWidget(container);
    }

    // Colour balance.
    colorsAccordion = header("colorsAccordion", "Farbbalance", "Passe Farben von Lichtern, Schatten und Mitteltönen an");
    colorsContentWidget = box("colorsContentWidget");
    {
        auto* v = new QVBoxLayout(colorsContentWidget);
        v->setContentsMargins(0, 0, 0, 0);
        lightsSeparator = separatorRow(colorsContentWidget, "lightsSeparator", trPp("Lichter"));
        v->addWidget(lightsSeparator);
        v->addWidget(sliderGrid(colorsContentWidget, "lightsBalance", {RedLights, GreenLights, BlueLights}, 2));
        midsSeparator = separatorRow(colorsContentWidget, "midsSeparator", trPp("Mitteltöne"));
        v->addWidget(midsSeparator);
        v->addWidget(sliderGrid(colorsContentWidget, "midtonesBalance", {RedMidtones, GreenMidtones, BlueMidtones}, 2));
        shadowsSeparator = separatorRow(colorsContentWidget, "shadowsSeparator", trPp("Schatten"));
        v->addWidget(shadowsSeparator);
        v->addWidget(sliderGrid(colorsContentWidget, "shadowsBalance", {RedShadows, GreenShadows, BlueShadows}, 2));
    }
    layout->addStretch(1);

    // One section open at a time; the tool window follows the section's height.
    postProcessingAccordion->setCheckable(true);
    // Checked before the loop below, which collapses the sections whose header is not checked;
    // this one therefore starts open.
    postProcessingAccordion->setChecked(true);
    const std::array<std::pair<AccordionButton*, QWidget*>, 3> sections = {
        {{postProcessingAccordion, postProcessingContentWidget},
         {curvesAccordion, curvesContentWidget},
         {colorsAccordion, colorsContentWidget}}};
    for (const auto& section : sections)
        boundSectionHeight(section.second);
    for (const auto& [h, content] : sections)
    {
        h->setContentWidget(content, true, 0, sectionResizer(contentWidget));
        if (!h->isChecked())
            h->collapse(true);
        // Each header learns of the other two, for example the tone curve header of light and of
        // colour balance.
        for (const auto& other : sections)
            if (other.first != h)
                h->siblings.push_back(other.first);
    }

    // Sliders first, then the balance bars, each into its slot.
    using Slot = void (ToolboxPostProcessing::*)(double);
    // Indexed by Control value like controlInfo. An entry in the wrong place would make one slider
    // change another one's setting, without any compile error.
    const Slot slots[controlCount] = {
        &ToolboxPostProcessing::ppContrastSlider_valueChanged,   &ToolboxPostProcessing::ppLightsSlider_valueChanged,
        &ToolboxPostProcessing::ppMidtonesSlider_valueChanged,   &ToolboxPostProcessing::ppShadowsSlider_valueChanged,
        &ToolboxPostProcessing::ppVibranceSlider_valueChanged,   &ToolboxPostProcessing::ppSaturationSlider_valueChanged,
        &ToolboxPostProcessing::ppColorTempSlider_valueChanged,  &ToolboxPostProcessing::ppTintSlider_valueChanged,
        &ToolboxPostProcessing::redLightsBar_valueChanged,       &ToolboxPostProcessing::greenLightsBar_valueChanged,
        &ToolboxPostProcessing::blueLightsBar_valueChanged,      &ToolboxPostProcessing::redMidtonesBar_valueChanged,
        &ToolboxPostProcessing::greenMidtonesBar_valueChanged,   &ToolboxPostProcessing::blueMidtonesBar_valueChanged,
        &ToolboxPostProcessing::redShadowsBar_valueChanged,      &ToolboxPostProcessing::greenShadowsBar_valueChanged,
        &ToolboxPostProcessing::blueShadowsBar_valueChanged,
    };
    for (int c = 0; c < controlCount; ++c)
    {
        DoubleSliderSpinBox* s = controls[std::size_t(c)];
        s->configure(-100, 0, 20);
        // Relies on Tint being the last of the eight light and colour sliders: those get tick
        // marks, the nine balance bars after it get a minimum height instead.
        if (c <= Tint)
            s->setTickPosition(QSlider::TicksAbove);
        else
            s->setMinimumHeight(21);
        connect(s, &DoubleSliderSpinBox::valueChanged, this, slots[c]);
    }

    vertGradient->vertical = 1;
    horzGradient->vertical = 0;
    curveEdit->setCurveKind(1);
    // There is no curve to edit until curveChannel_toggled picks one of editorCurves, which needs
    // a document window.
    curveEdit->curve = nullptr;
    connect(curveEdit, &TCurveEdit::changed, this, &ToolboxPostProcessing::curveEdit_changed);
    for (QToolButton* b : channelButtons())
    {
        // Connected only now, after the RGB button was checked above, so that first check does not
        // reach the slot.
        connect(b, &QToolButton::toggled, this, &ToolboxPostProcessing::curveChannel_toggled);
        // The filter catches double clicks, which reset the button's curve.
        b->installEventFilter(this);
    }
    // Relative to 96 dpi: a tool window at 144 dpi gives 1.5. Without an owner the scale is 1. The
    // widget's size in pixels is fixed above and does not follow it.
    curveEdit->scale = (owner() ? owner()->logicalDpiX() : 96) / 96.0;
}

void ToolboxPostProcessing::styleChanged(QEvent*)
{
    const QString style = separatorStyleSheet();
    for (QWidget* s : {lightSeparator, colorSeparator, lightsSeparator, midsSeparator, shadowsSeparator})
        s->setStyleSheet(style);
}

// The single mapping from a control to its setting, used for reading and writing alike. The
// default case serves BlueShadows, so a new Control without its own case would silently change the
// blue shadows.
float& ToolboxPostProcessing::field(norv::PostProcessingSettings& s, Control c)
{
    switch (c)
    {
    case Contrast: return s.contrast;
    case Lights: return s.lights;
    case Midtones: return s.midtones;
    case Shadows: return s.shadows;
    case Vibrance: return s.vibrance;
    case Saturation: return s.saturation;
    case Temperature: return s.temperature;
    case Tint: return s.tint;
    case RedLights: return s.lightsR;
    case GreenLights: return s.lightsG;
    case BlueLights: return s.lightsB;
    case RedMidtones: return s.midtonesR;
    case GreenMidtones: return s.midtonesG;
    case BlueMidtones: return s.midtonesB;
    case RedShadows: return s.shadowsR;
    case GreenShadows: return s.shadowsG;
    default: return s.shadowsB;
    }
}

// Converts a slider position to the unit of the setting and clamps it. Contrast is a fraction: 25
// becomes 0.25. Vibrance and saturation are factors with 1 as neutral: -40 becomes 0.6 and 150 is
// cut to 2. The other settings keep the slider's number, limited to -100 to 100.
float ToolboxPostProcessing::fieldFromSlider(Control c, double v)
{
    switch (c)
    {
    case Contrast:
        return float(clampLow(v * 0.01, -1, 1));
    case Vibrance:
    case Saturation:
        return float(clampLow(1 + v * 0.01, 0, 2));
    default:
        return float(clampLow(v, -100, 100));
    }
}

// The inverse of fieldFromSlider, without clamping; a new conversion has to be added to both.
// Results can be slightly off whole numbers, since 0.6 stored as a float comes back as about
// -39.999998. updateFromDocument therefore rounds, giving -40.
double ToolboxPostProcessing::sliderFromField(Control c, float f)
{
    switch (c)
    {
    case Contrast:
        return double(f) * 100;
    case Vibrance:
    case Saturation:
        return (double(f) - 1) * 100;
    default:
        return f;
    }
}

// Needs a window with a document and panorama; callers check that. A missing renderer is
// tolerated. Slider and curve edits pass level 5 and leave the renderer alone, while resets pass
// level 3 and invalidate it.
void ToolboxPostProcessing::refreshViews(MDIChildWin* win, bool invalidateRenderer, int level)
{
    // Comes first, so that the views redrawn afterwards find the post-processor already updated
    // from the changed settings.
    win->document->panorama->postProcessor.update();
    if (invalidateRenderer && win->renderer)
        win->renderer->invalidate();
    win->invalidateView(level);
    sendOverviewRedraw();
}


// Stores one slider's value in the document at once; there is no separate apply step. Without a
// document window the value is dropped.
void ToolboxPostProcessing::write(Control c, double v)
{
    MDIChildWin* win = panelDocumentWindow(owner());
    if (!win)
        return;
    field(win->document->panorama->settings->postProcessing, c) = fieldFromSlider(c, v);
    refreshViews(win, false, 5);
}

// Switching channels toggles two buttons, one off and one on, so this runs twice. It asks the
// group for the checked button instead of using the argument, which makes the order of the two
// calls unimportant.
void ToolboxPostProcessing::curveChannel_toggled(bool)
{
    const int channel = channelOf(curveChannelsGroup->checkedButton());
    if (channel < 0 || !panelDocumentWindow(owner()))
        return;
    // Points into editorCurves, not into the settings: the editor changes the copy, and
    // curveEdit_changed carries the points over.
    curveEdit->curve = &editorCurves[std::size_t(channel)];
    curveEdit->channel = channel;
    // The kind stays as it is. The call is repeated whenever the editor's curve has been replaced
    // or reloaded from outside, here and in eventFilter.
    curveEdit->setCurveKind(curveEdit->curveKind);
}

// The editor has already changed editorCurves through its pointer; this copies the points of the
// edited channel into the document and leaves the other three curves alone.
void ToolboxPostProcessing::curveEdit_changed()
{
    MDIChildWin* win = panelDocumentWindow(owner());
    if (!win)
        return;
    const int channel = curveEdit->channel;
    // The channel is about to index an array of four, and curveOf would take a wrong number for
    // RGB.
    if (channel < 0 || channel > 3)
        return;
    curveOf(win->document->panorama->settings->postProcessing, channel) = editorCurves[std::size_t(channel)].points;
    refreshViews(win, false, 5);
}

// A double click on a channel button resets that channel's curve alone. The first click of the
// pair has normally selected the channel already, so the curve being reset is the one on display.
bool ToolboxPostProcessing::eventFilter(QObject* watched, QEvent* event)
{
    const int channel = channelOf(qobject_cast<QAbstractButton*>(watched));
    if (channel < 0 || event->type() != QEvent::MouseButtonDblClick)
        return ToolboxBase::eventFilter(watched, event);
    if (MDIChildWin* win = panelDocumentWindow(owner()))
    {
        norv::PostProcessingSettings& s = win->document->panorama->settings->postProcessing;
        switch (channel)
        {
        case 0: s.resetMasterCurve(); break;
        case 1: s.resetRedCurve(); break;
        case 2: s.resetGreenCurve(); break;
        default: s.resetBlueCurve(); break;
        }
        // The editor draws its own copies, so without this it would go on showing the old curve,
        // and its next edit would write the old points back over the reset.
        loadEditorCurves(s);
        curveEdit->setCurveKind(curveEdit->curveKind);
        refreshViews(win, true, 3);
    }
    // The double click ends here even when there is no document to reset, so the button never
    // handles it.
    return true;
}

// Copies the points of all four curves into the existing entries, so the pointer held by curveEdit
// stays valid. The const is cast away only because curveOf returns a writable reference; the
// settings are just read here.
void ToolboxPostProcessing::loadEditorCurves(const norv::PostProcessingSettings& s)
{
    auto& settings = const_cast<norv::PostProcessingSettings&>(s);
    for (int channel = 0; channel < 4; ++channel)
        editorCurves[std::size_t(channel)].points = curveOf(settings, channel);
}

// Calls the slot directly as well, because setChecked emits nothing when RGB is already checked,
// and the editor would then miss freshly loaded curves.
void ToolboxPostProcessing::selectRgbChannel()
{
    curveChannelRGB->setChecked(true);
    curveChannel_toggled(true);
}

// Fills the sliders only. The curves are not touched, so code that replaces the whole settings
// calls loadEditorCurves as well.
void ToolboxPostProcessing::updateFromDocument(norv::PanoDocument* document)
{
    if (!document || !document->panorama)
        return;
    norv::PostProcessingSettings& s = document->panorama->settings->postProcessing;
    // setValue does not emit, so filling the controls never writes back.
    for (Control c : {Contrast, Lights, Midtones, Shadows, Saturation, Vibrance, Temperature, Tint, RedShadows,
                      GreenShadows, BlueShadows, RedMidtones, GreenMidtones, BlueMidtones, RedLights, GreenLights,
                      BlueLights})
        controls[std::size_t(c)]->setValue(std::round(sliderFromField(c, field(s, c))));
}

// Prepares an editing session: keeps a copy for Cancel, loads the curves and starts on the RGB
// channel. Without a document window the earlier snapshot and curves remain.
void ToolboxPostProcessing::onShow()
{
    MDIChildWin* win = panelDocumentWindow(owner());
    if (!win)
        return;
    const norv::PostProcessingSettings& s = win->document->panorama->settings->postProcessing;
    // Taken before anything can be edited. No other method here writes the snapshot, so Cancel
    // also undoes resets and loaded presets made since the panel was shown.
    s.copyTo(settingsSnapshot);
    loadEditorCurves(s);
    curveChannel_toggled(true);
    selectRgbChannel();
}

// Has no settings to store, since each edit is already in the document. It only leaves an active
// edit mode and redraws.
void ToolboxPostProcessing::okButtonClicked(MDIChildWin* win)
{
    if (!win || !win->document)
        return;
    // Both sides have to be told: the document's edit state and the window keep the mode
    // separately.
    if (win->document->editState && win->document->editState->mode != norv::EditModeNone)
    {
        win->document->editState->enterMode(norv::EditModeNone, 0);
        win->setEditMode(norv::EditModeNone);
    }
    win->invalidateView(6);
}

// Resets sliders and curves in the document to their defaults, not to the state at onShow. The
// snapshot is left alone, so Cancel can still bring back the earlier settings.
void ToolboxPostProcessing::resetButtonClicked(MDIChildWin* win)
{
    if (!win || !win->document || !win->document->panorama)
        return;
    norv::PostProcessingSettings& s = win->document->panorama->settings->postProcessing;
    s.reset();
    // The copies are reloaded before the channel is selected, so that the editor is given the
    // reset curve.
    loadEditorCurves(s);
    selectRgbChannel();
    updateFromDocument(win->document.get());
    refreshViews(win, true, 3);
}

// Leaves an active edit mode, then puts back the settings saved by onShow. It expects onShow to
// have run for this same document; otherwise the snapshot holds other settings.
void ToolboxPostProcessing::cancelButtonClicked(MDIChildWin* win)
{
    if (!win || !win->document)
        return;
    if (win->document->editState && win->document->editState->mode != norv::EditModeNone)
    {
        win->document->editState->enterMode(norv::EditModeNone, 0);
        win->setEditMode(norv::EditModeNone);
    }
    // Tested only after the edit mode has ended, so that the mode is left even without a panorama.
    if (!win->document->panorama)
        return;
    settingsSnapshot.copyTo(win->document->panorama->settings->postProcessing);
    refreshViews(win, false, 5);
}

// Sections count from 0: light and colour, tone curve, colour balance. Other numbers do nothing.
// It clicks the header so that the accordion reacts as it does to the user, and skips one that is
// already checked because another click is not needed.
void ToolboxPostProcessing::openSection(int section)
{
    AccordionButton* headers[] = {postProcessingAccordion, curvesAccordion, colorsAccordion};
    if (section >= 0 && section < 3 && !headers[section]->isChecked())
        headers[section]->click();
}

// Stops before asking any questions when there is no document window or no preset folder.
void ToolboxPostProcessing::savePreset()
{
    const QString folder = presetFolderPath(presetFolder());
    if (!panelDocumentWindow(owner()) || folder.isEmpty())
        return;
    // The callback receives the chosen name and categories and reports whether writing succeeded.
    savePresetWithQuestions(contentWidget, folder.toStdString(), ppPresets::offeredCategories,
                            [this](const std::u16string& name, int categories) { return writePreset(name, categories); });
}

// Looks up the window and folder again instead of taking them from savePreset, because it is
// called back after the user has answered questions. Only the settings of the chosen categories
// are meant by the categories value; the document itself is not changed here.
bool ToolboxPostProcessing::writePreset(const std::u16string& name, int categories)
{
    MDIChildWin* win = panelDocumentWindow(owner());
    const QString folder = presetFolderPath(presetFolder());
    if (!win || folder.isEmpty())
        return false;
    norv::PanoramaBase& panorama = *win->document->panorama;
    return ppPresets::savePreset(folder.toStdString(), name, panorama.settings->postProcessing, categories,
                                 toneMappingActive(panorama));
}

// Loads a preset straight into the document's settings and brings the curves, views and sliders
// into line. Returns false without refreshing anything when there is no window, no folder or the
// preset cannot be loaded.
bool ToolboxPostProcessing::loadPreset(const QString& name)
{
    MDIChildWin* win = panelDocumentWindow(owner());
    const QString folder = presetFolderPath(presetFolder());
    if (!win || folder.isEmpty())
        return false;
    norv::PanoramaBase& panorama = *win->document->panorama;
    norv::PostProcessingSettings& s = panorama.settings->postProcessing;
    if (!ppPresets::loadPreset(folder.toStdString(), name.toStdU16String(), s, toneMappingActive(panorama)))
        return false;
    panorama.postProcessor.update();
    // Needed before the next curve edit: curveEdit_changed copies from editorCurves and would
    // otherwise overwrite the loaded curve with old points.
    loadEditorCurves(s);
    selectRgbChannel();
    if (win->renderer)
        win->renderer->invalidate();
    win->invalidateView(3);
    sendOverviewRedraw();
    // Comes last without harm, since setting the sliders emits no change and so triggers no
    // further write.
    updateFromDocument(win->document.get());
    return true;
}
