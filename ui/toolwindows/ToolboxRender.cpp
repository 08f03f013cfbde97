/*
 * Lets the user set the size, crop, projection, blending and fill of the current panorama and then
 * renders it, either into the document or straight to files. Scale, projection and extent are
 * written into the panorama's settings as the controls move, while the choice of interpolation,
 * blending and fill waits in the controls until OK. updateSizeInfo decides from the pixel size
 * which of the two ways applies and whether OK is open. onShow has to run before the panel is
 * used: it loads the controls, empties the output paths and notes the HDR mode that reset and
 * cancel bring back.
 */
#include "ui/toolwindows/ToolboxRender.h"

#include "engine/host/AppSettings.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/PathUtilities.h"
#include "engine/io/SaveFormats.h"
#include "engine/project/AutoCrop.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/EditState.h"
#include "engine/view/PanoDocument.h"
#include "engine/webexport/WebExportHost.h"
#include "engine/webexport/WebExportHotspots.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/MDIChildWin.h"
#include "ui/mainwindow/ExportCommands.h"
#include "ui/mainwindow/OutputNames.h"
#include "ui/shell/BatchDocumentSteps.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/Translations.h"
#include "ui/style/Base64SvgIconEngine.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"
#include "ui/toolwindows/RenderOutputMath.h"
#include "ui/toolwindows/PanelSupport.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"

#include "ui_ToolboxRender.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// The form's own texts are looked up in the context renderWidget and those added in code in
// QObject. A text asked for in the wrong context comes back untranslated.
QString trRender(const char* text) { return QCoreApplication::translate("renderWidget", text); }
QString trCode(const char* text) { return QCoreApplication::translate("QObject", text); }

// A left-pointing chevron in a 36 x 24 view box: "back to editing".
const char chevronSvg[] =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 36 24'><path d='M22 4 L12 12 L22 20' fill='none' "
    "stroke='#000' stroke-width='3' stroke-linecap='round' stroke-linejoin='round'/></svg>";

// The second argument is the fallback: a platform theme without this icon gets the bundled PNG of
// the same name.
QIcon themedIcon(const char* name)
{
    return QIcon::fromTheme(QLatin1String(name),
                            QIcon(QStringLiteral(":/icons/icons/QuilloIcons/png/") + QLatin1String(name) + ".png"));
}

// Starts from the box's own font, so the marked row differs in weight and keeps family and size.
void boldItem(QComboBox* box, int index)
{
    QFont font = box->font();
    font.setWeight(QFont::Bold);
    box->setItemData(index, font, Qt::FontRole);
}

// The working area's background of the view colour scheme.
int workAreaBackground()
{
    // Gives 0xRRGGBB, which resetButtonClicked uses as the fill colour. A profile number not
    // listed here gets the dark grey.
    switch (norv::programSettings.form.workSpaceProfile)
    {
    case 0: return 0xFFFFFF;
    case 2: return 0x000000;
    default: return 0x444444;
    }
}

// The project keeps its fill colour with its bytes in B, G, R, A order; the panel shows 0xRRGGBB.
int rgbOfFill(std::int32_t fill) { return int(std::uint32_t(fill) & 0xFFFFFFu); }
// Replaces the three colour bytes and keeps the top byte: a fill of 0x80112233 with the colour
// 0x445566 becomes 0x80445566. The unsigned casts keep the masks free of sign extension.
std::int32_t fillOfRgb(std::int32_t fill, int rgb)
{
    return std::int32_t((std::uint32_t(fill) & 0xFF000000u) | (std::uint32_t(rgb) & 0xFFFFFFu));
}

} // namespace

// The content widget has to exist before buildForm, which sets the form up inside it.
ToolboxRender::ToolboxRender(ToolboxDialog* owner) : ToolboxBase(owner)
{
    contentWidget = createContentWidget();
    buildForm();
}

ToolboxRender::~ToolboxRender() = default;

// The form structure is local and gone at the end, but setupUi creates the widgets as descendants
// of the content widget. The copied pointers therefore stay valid as long as that widget lives,
// and nothing here deletes them.
void ToolboxRender::buildForm()
{
    QWidget* c = contentWidget;
    Ui::renderWidget form;
    form.setupUi(c);
    renderSizeAccordion = form.renderSizeAccordion;
    renderSizeWidget = form.renderSizeWidget;
    cropWidthLabel = form.cropWidthLabel;
    pixelXEdit = form.pixelXEdit;
    cropHeightLabel = form.cropHeightLabel;
    pixelYEdit = form.pixelYEdit;
    cropPixelLabel = form.cropPixelLabel;
    cropSizeBar = form.cropSizeBar;
    cropSizeEdit = form.cropSizeEdit;
    cropFovInfo = form.cropFovInfo;
    equirectangularButton = form.equirectangularButton;
    resetFOVButton = form.resetFOVButton;
    sizeInfoLabel = form.sizeInfoLabel;
    renderOptionsAccordion = form.renderOptionsAccordion;
    renderOptionsWidget = form.renderOptionsWidget;
    interpolationContainer = form.interpolationContainer;
    interpolationBox = form.interpolationBox;
    blendContainer = form.blendContainer;
    blendMethodBox = form.blendMethodBox;
    refineOverlapsBox = form.refineOverlapsBox;
    removePassersByBox = form.removePassersByBox;
    projectionContainer = form.projectionContainer;
    cropProjectionBox = form.cropProjectionBox;
    aspectRatioContainer = form.aspectRatioContainer;
    aspectRatioBox = form.aspectRatioBox;
    completionContainer = form.completionContainer;
    completionBox = form.completionBox;
    completionColorButton = form.completionColorButton;
    tonemappingContainer = form.tonemappingContainer;
    enableTonemappingBox = form.enableTonemappingBox;
    editButtonContainer = form.editButtonContainer;
    editSwitchButton = form.editSwitchButton;
    renderSaveAccordion = form.renderSaveAccordion;
    renderSaveWidget = form.renderSaveWidget;
    imgFileName = form.imgFileName;
    renderSaveImgButton = form.renderSaveImgButton;
    saveHdrImgContainer = form.saveHdrImgContainer;
    hdrImgFileName = form.hdrImgFileName;
    renderSaveHdrImgButton = form.renderSaveHdrImgButton;
    flashFileName = form.flashFileName;
    renderSaveFlashButton = form.renderSaveFlashButton;

    // The titles keep their source texts without the leading space the header shows.
    setSectionTitle(renderSizeAccordion, trRender("Ausgabegröße"));
    setSectionTitle(renderOptionsAccordion, trRender("Weitere Optionen"));
    setSectionTitle(renderSaveAccordion, trRender("Ausgabe"));
    // The theme's picture, else the style's own: an icon-only button never shows blank.
    const QIcon reload = renderSizeWidget->style()->standardIcon(QStyle::SP_BrowserReload);
    resetFOVButton->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh"), reload));
    for (QPushButton* save : {renderSaveImgButton, renderSaveHdrImgButton, renderSaveFlashButton})
        save->setIcon(themedIcon("save"));
    // The notice and the save section start hidden; updateSizeInfo shows them once the output is
    // too large to be rendered into the document.
    sizeInfoLabel->hide();
    saveHdrImgContainer->hide();
    renderSaveAccordion->hide();
    renderSaveWidget->hide();

    actionHDR = new QAction(trRender("HDR"), c);
    actionHDR->setObjectName(QStringLiteral("actionHDR"));
    actionHDR->setToolTip(trRender("HDR / Tonemapping oder Exposure Fusion aktivieren und konfigurieren"));
    actionHDR->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    // A shortcut works only while its action belongs to a widget. With Qt's default context it
    // answers while the window holding this panel is active.
    c->addAction(actionHDR);

    renderSizeAccordion->setContentWidget(renderSizeWidget, false, 0, sectionResizer(c));
    for (QWidget* section : {static_cast<QWidget*>(renderOptionsWidget), static_cast<QWidget*>(renderSaveWidget)})
        boundSectionHeight(section);
    renderOptionsAccordion->setContentWidget(renderOptionsWidget, true, 0, sectionResizer(c));
    renderSaveAccordion->setContentWidget(renderSaveWidget, true, 0, sectionResizer(c));
    // Every header lists the other two, so a further section has to be entered in all three lists
    // as well as get its own.
    renderSizeAccordion->siblings = {renderOptionsAccordion, renderSaveAccordion};
    renderOptionsAccordion->siblings = {renderSizeAccordion, renderSaveAccordion};
    renderSaveAccordion->siblings = {renderSizeAccordion, renderOptionsAccordion};

    // The chevron's view box is 36 by 24, hence the factor 1.5: a cap height of 10 gives an icon
    // of 15 by 10, as tall as the capitals of the button's text.
    const QFontMetrics metrics(editSwitchButton->font());
    const int cap = metrics.capHeight();
    editSwitchButton->setIcon(QIcon(new Base64SvgIconEngine(QString::fromLatin1(QByteArray(chevronSvg).toBase64()))));
    editSwitchButton->setIconSize({int(std::lround(1.5 * cap)), cap});

    // The row order is a contract with interpolationRowOfKind and interpolationKindOfRow, which
    // translate between row and stored kind. Moving or inserting a row here means changing both.
    for (const char* text : {"Bilinear", "Bikubisch (normal)", "Bikubisch (schärfer)", "Bikubisch (weicher)",
                             "Lanczos3 (Sinc36)", "Lanczos4 (Sinc64)", "Lanczos8 (Sinc256)", "Spline16", "Spline36",
                             "Spline64", "Keine (NN)"})
        interpolationBox->addItem(trCode(text));
    boldItem(interpolationBox, 1);
    // okButtonClicked takes row 1 as adaptive blending and any other row as static.
    blendMethodBox->addItem(trCode("Statisches Multiband (Standard)"));
    blendMethodBox->addItem(trCode("Adaptives Multiband (Anti-Ghost)"));
    // Row 0 is spherical and row 1 cylindrical; the code goes by these indexes and not by the
    // texts.
    cropProjectionBox->addItem(trCode("Sphärisch (Equirectangular)"));
    cropProjectionBox->addItem(trCode("Zylindrisch"));
    // Row 0 is stored as fill mode 1 and row 1 as fill mode 2; the colour button is enabled for
    // row 0 alone.
    completionBox->addItem(trCode("Farbe ergänzen"));
    completionBox->addItem(trCode("Umgebung interpolieren"));
    // Row 0 shows the present ratio, its text being rewritten by updateSizeInfo, and row 1 asks
    // for the automatic crop. The rows after them carry width divided by height as item data, so
    // 4:1 holds 4.0 and 1:4 holds 0.25.
    aspectRatioBox->addItem(trCode("aktuell"));
    boldItem(aspectRatioBox, 0);
    aspectRatioBox->addItem(trCode("maximale Überdeckung"));
    for (int r = 2; r <= 10; ++r)
        aspectRatioBox->addItem(QStringLiteral("%1:1").arg(r), double(r));
    for (int r = 10; r >= 2; --r)
        aspectRatioBox->addItem(QStringLiteral("1:%1").arg(r), 1.0 / r);
    aspectRatioBox->addItem(QStringLiteral("1:1"), 1.0);

    // Connected after the boxes are filled: the first item added to an empty combo box becomes
    // current and would already run the slot.
    connect(aspectRatioBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxRender::aspectRatioBoxChanged);
    connect(cropProjectionBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxRender::cropProjectionBoxIndexChanged);
    connect(completionBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxRender::completionBoxIndexChanged);
    connect(equirectangularButton, &QPushButton::clicked, this, &ToolboxRender::equirectangularButtonClicked);
    connect(resetFOVButton, &QPushButton::clicked, this, &ToolboxRender::resetFOVButtonClicked);
    connect(cropSizeBar, &QSlider::valueChanged, this, &ToolboxRender::cropSizeBarValueChanged);
    connect(cropSizeEdit, qOverload<int>(&QSpinBox::valueChanged), this, &ToolboxRender::cropSizeEditValueChanged);
    connect(completionColorButton, &QPushButton::clicked, this, &ToolboxRender::completionColorButtonClicked);
    connect(pixelXEdit, qOverload<int>(&QSpinBox::valueChanged), this, &ToolboxRender::pixelXEditValueChanged);
    connect(pixelYEdit, qOverload<int>(&QSpinBox::valueChanged), this, &ToolboxRender::pixelYEditValueChanged);
    connect(renderSaveImgButton, &QPushButton::clicked, this, &ToolboxRender::renderSaveImgButtonClicked);
    connect(renderSaveHdrImgButton, &QPushButton::clicked, this, &ToolboxRender::renderSaveHdrImgButtonClicked);
    connect(renderSaveFlashButton, &QPushButton::clicked, this, &ToolboxRender::renderSaveFlashButtonClicked);
    connect(enableTonemappingBox, &QCheckBox::stateChanged, this,
            &ToolboxRender::enableTonemappingBox_stateChanged);
    connect(actionHDR, &QAction::triggered, this, &ToolboxRender::actionHDR_triggered);

    // The main window's edit-mode actions, as far as there is a main window that has them.
    editModesMenu = new QMenu(c);
    editModesMenu->setObjectName(QStringLiteral("editModesMenu"));
    // The actions are found by object name and appear in the order of this list; a name that is
    // not found is skipped. The menu shows the main window's own actions and does not take
    // ownership of them.
    if (QWidget* main = owner() ? owner()->parentWidget() : nullptr)
        for (const char* name : {"actionEditFocal", "actionEditMask", "actionEditKeyPoints", "actionEditImgAlignment",
                                 "actionEditDetails", "actionEditBlendings", "actionEditExposure",
                                 "actionEditMRHorizon", "actionInsertGraphics"})
            if (auto* action = main->findChild<QAction*>(QLatin1String(name)))
                editModesMenu->addAction(action);
    editSwitchButton->setMenu(editModesMenu);
    connect(editModesMenu, &QMenu::aboutToShow, this, &ToolboxRender::editModesButtonMenu_aboutToShow);

    // A click into one of these two fields opens the matching file dialog, see eventFilter.
    imgFileName->installEventFilter(this);
    flashFileName->installEventFilter(this);
    // Brings the reset button's icon in line with the palette, so it has to follow the setIcon
    // call above.
    styleChanged(nullptr);
}

// Null when the panel has no owner, when the owner's activeWindow function is not set, or when
// that function finds no window. The slots test for this before they touch a document.
MDIChildWin* ToolboxRender::window() const
{
    return owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
}

// Borrowed from the document, which keeps ownership, so the pointer is fetched anew in each method
// and not stored. Null without a window, document or panorama.
norv::PanoramaBase* ToolboxRender::panorama() const
{
    MDIChildWin* win = window();
    return win && win->document ? win->document->panorama.get() : nullptr;
}

// Both the project kind and the real type have to match. Callers use null as the sign that the
// multi-row settings do not apply.
norv::PanoramaMultiRow* ToolboxRender::multiRow() const
{
    norv::PanoramaBase* pano = panorama();
    return pano && pano->projectKind == 2 ? dynamic_cast<norv::PanoramaMultiRow*>(pano) : nullptr;
}

// Judges by the first image alone and prefers its loaded picture to the working one. With neither
// picture present the answer is no, even for an imported panorama.
bool ToolboxRender::isImportedHdrPanorama() const
{
    norv::PanoramaBase* pano = panorama();
    if (!pano || !pano->isImportedPanorama() || pano->images.empty() || !pano->images.front())
        return false;
    const norv::ImageEntry& first = *pano->images.front();
    const norv::PanoImage* image = first.loadedImage ? first.loadedImage.get() : first.workingImage.get();
    return image && norv::isFloatPixelType(image->pixelType());
}

// Size at the current output scale, or 0 by 0 without a panorama.
void ToolboxRender::outputSize(int* width, int* height) const
{
    *width = *height = 0;
    if (norv::PanoramaBase* pano = panorama())
        pano->outputSize(width, height);
}

// outputSize takes the scale from the settings, so the scale is set to 1 for the call and put back
// afterwards. The caller sees the uncropped-by-scale size and unchanged settings.
void ToolboxRender::fullOutputSize(int* width, int* height) const
{
    *width = *height = 0;
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    const double scale = pano->settings->outputScale;
    pano->settings->outputScale = 1.0;
    pano->outputSize(width, height);
    pano->settings->outputScale = scale;
}

// The event lives on the stack, which is fine because sendEvent delivers it before returning;
// postEvent would need one on the heap. The host's event target goes before the main window.
void ToolboxRender::sendOverviewRedraw()
{
    QObject* target = documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow();
    if (!target)
        return;
    QEvent event{QEvent::Type(OverviewEvents::redraw)};
    QCoreApplication::sendEvent(target, &event);
}

// The property records which palette the icon was last drawn for, so the inversion happens once
// per change and not on each call. An unset property reads as false, which matches the light icon
// set in buildForm. The event is not used, so callers may pass null.
void ToolboxRender::styleChanged(QEvent*)
{
    const bool dark = isDarkPalette();
    if (resetFOVButton->property("dark").toBool() != dark)
    {
        invertButtonIcon(resetFOVButton);
        resetFOVButton->setProperty("dark", dark);
    }
}

// Carries values from the document to the controls. Signals are blocked where a control would
// otherwise write its value back, and the blend, projection and aspect ratio rows appear for
// multi-row panoramas only.
void ToolboxRender::updateFromDocument(norv::PanoDocument* document)
{
    if (!document || !document->panorama || !window())
        return;
    norv::PanoramaMultiRow* multi = multiRow();
    if (multi)
    {
        const bool spherical = multi->settings->multiRowCylindrical == 0;
        const QSignalBlocker quiet(cropProjectionBox);
        cropProjectionBox->setCurrentIndex(spherical ? 0 : 1);
        equirectangularButton->setVisible(spherical);
    }
    else
    {
        equirectangularButton->hide();
    }
    projectionContainer->setVisible(multi);
    blendContainer->setVisible(multi);
    aspectRatioContainer->setVisible(multi);
    tonemappingContainer->setVisible(isImportedHdrPanorama());
    updateScaleControls();
    updatePixelEdits();
    // The path members hold the chosen files and the fields merely show them, so a new path
    // belongs in the member.
    imgFileName->setText(imagePath);
    hdrImgFileName->setText(hdrImagePath);
    flashFileName->setText(interactivePath);
    updateSizeInfo();
    styleChanged(nullptr);
}

// Fills the controls from the settings. onShow passes false twice to keep what the document has,
// reset passes true twice to get defaults and a proposed scale. Both flags go on to
// applyOutputDefaults, which may change the settings, so it runs before the options are read.
void ToolboxRender::loadControls(bool forceDefaults, bool proposeScale)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    norv::PanoramaSettings& s = *pano->settings;
    renderSizeAccordion->expand(true);
    applyOutputDefaults(forceDefaults, proposeScale);
    interpolationBox->setCurrentIndex(renderoutput::interpolationRowOfKind(s.interpolation));
    // A multi-row panorama that was not rendered yet gets its blend method proposed from the full
    // size, independent of the present scale. Otherwise the stored setting is shown.
    if (pano->projectKind == 2 && !pano->state->outputParameters.rendered)
    {
        int w = 0, h = 0;
        fullOutputSize(&w, &h);
        // 250 applies only when both settings are 0. With adaptiveBlending set, a megapixel value
        // of 0 is passed on as it is.
        const int limit = norv::appSettings.adaptiveMegapixels == 0 && norv::appSettings.adaptiveBlending == 0
                              ? 250
                              : norv::appSettings.adaptiveMegapixels;
        blendMethodBox->setCurrentIndex(renderoutput::proposesAdaptiveBlend(w, h, limit) ? 1 : 0);
    }
    else
    {
        blendMethodBox->setCurrentIndex(s.adaptiveBlending ? 1 : 0);
    }
    // Only a multi-row panorama has the matches the refinement follows.
    refineOverlapsBox->setVisible(pano->projectKind == 2);
    refineOverlapsBox->setChecked(s.refineOverlaps);
    // A single row blends each place from two neighbours at most: no stack to vote in. A fused or
    // HDR render merges every exposure of a place and never votes: the box is not offered there.
    removePassersByBox->setVisible(pano->projectKind == 2 && s.hdrMode == 0);
    removePassersByBox->setChecked(s.removePassersBy);
    {
        // Fill mode 2 selects row 1, any other mode row 0. As the blocked signal does not reach
        // completionBoxIndexChanged, the colour button is enabled or disabled by hand below.
        const QSignalBlocker quiet(completionBox);
        completionBox->setCurrentIndex(s.fillMode == 2 ? 1 : 0);
    }
    // A working copy: the colour dialog changes this member, and the settings receive it when OK
    // is clicked with colour filling chosen.
    completionColour = rgbOfFill(s.fillColour);
    colorSwatchIcon(completionColorButton, QColor(QRgb(completionColour)));
    completionColorButton->setEnabled(completionBox->currentIndex() == 0);
}

// Either restores what the last render recorded or sets defaults. The record counts only if
// defaults are not forced, a render took place and the output was not changed since. Both branches
// end by bringing the slider and the size display in line with the scale.
void ToolboxRender::applyOutputDefaults(bool forceDefaults, bool proposeScale)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    norv::PanoramaSettings& s = *pano->settings;
    const norv::ProjectState& state = *pano->state;
    const norv::OutputParameters& recorded = state.outputParameters;
    norv::PanoramaMultiRow* multi = multiRow();
    auto* single = dynamic_cast<norv::singlerow::PanoramaSingleRow*>(pano);
    if (!forceDefaults && recorded.rendered && !state.outputChanged)
    {
        // A render that recorded no crop (all corners at 0) leaves the current one.
        const bool cropRecorded = std::any_of(std::begin(recorded.crop), std::end(recorded.crop),
                                              [](double v) { return v != 0.0; });
        if (single && pano->projectKind != 2 && cropRecorded)
            for (int i = 0; i < 4; ++i)
            {
                // The record holds x and y in turn for the four corners, so corner 2 comes from
                // entries 4 and 5.
                single->cropQuad[i].x = recorded.crop[2 * i];
                single->cropQuad[i].y = recorded.crop[2 * i + 1];
            }
        // A scale of 0 in the record would mean an empty output, so the present one stays in that
        // case.
        if (proposeScale && recorded.outputScale > 0.0)
            s.outputScale = recorded.outputScale;
        if (multi)
        {
            s.multiRowCylindrical = recorded.cylindrical ? 1 : 0;
            multi->extent = recorded.extent;
        }
    }
    else
    {
        if (proposeScale)
        {
            // The proposal needs the size at scale 1; measured at the present scale, it would
            // shrink further with every call.
            int w = 0, h = 0;
            fullOutputSize(&w, &h);
            s.outputScale = renderoutput::proposedScale(w, h, norv::appSettings.proposedRenderSize);
        }
        if (multi)
        {
            s.multiRowCylindrical = 0;
        }
        else if (single && single->isImportedPanorama())
        {
            // An imported single row returns to the range it came with, or to the whole 360
            // degrees when it is a full circle, and to its imported horizon.
            pano->extent.panMax = s.fullCircle ? 360.0 : single->importedPanRange;
            s.horizon = single->importedHorizon;
        }
    }
    // The slider knows whole percents, and its handler writes them back into the settings. The
    // exact scale is therefore kept aside: 0.456 puts the slider at 45, the handler stores 0.45,
    // and the last line restores 0.456.
    const double scale = s.outputScale;
    {
        const QSignalBlocker quiet(cropSizeBar);
        cropSizeBar->setValue(int(std::trunc(scale * 100)));
    }
    // Called directly because the signal was blocked, and because Qt sends none when the value
    // stays the same. The size display is refreshed either way.
    cropSizeBarValueChanged(cropSizeBar->value());
    s.outputScale = scale;
}

// Shows the scale without changing it: 0.335 appears as 33 percent. Both controls are blocked,
// since their slots would write 0.33 into the settings.
void ToolboxRender::updateScaleControls()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    const int percent = int(std::trunc(pano->settings->outputScale * 100));
    const QSignalBlocker a(cropSizeBar), b(cropSizeEdit);
    cropSizeBar->setValue(percent);
    cropSizeEdit->setValue(percent);
}

// Blocked because pixelEdited would otherwise take the shown size for typed input and compute a
// new scale from it.
void ToolboxRender::updatePixelEdits()
{
    int w = 0, h = 0;
    outputSize(&w, &h);
    const QSignalBlocker a(pixelXEdit), b(pixelYEdit);
    pixelXEdit->setValue(w);
    pixelYEdit->setValue(h);
}

// Refreshes what follows from the output size: the section title, the direct-render notice and
// save section, the field of view, the ratio in row 0 and the OK button. The scale has to be in
// the settings before this is called.
void ToolboxRender::updateSizeInfo()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    int w = 0, h = 0;
    outputSize(&w, &h);
    // Converted to double before multiplying, so large sides cannot overflow an int; 10000 by 5000
    // gives 50.00.
    const double mp = double(w) * double(h) * 0.000001;
    renderSizeAccordion->setText(QLatin1Char(' ') + trCode("Ausgabegröße:") + QLatin1Char(' ') +
                                 localDecimals(QString::asprintf("%.2f Megapixel", mp)));
    directRender_ = renderoutput::rendersToDisk(w, h);
    if (directRender_)
        sizeInfoLabel->setText(
            trCode("Größen über %d Megapixel können nur direkt auf Festplatte ausgegeben werden!")
                .replace(QLatin1String("%d"), QString::number(renderoutput::directRenderMegapixels)));
    sizeInfoLabel->setVisible(directRender_);
    renderSaveWidget->setVisible(directRender_);
    renderSaveAccordion->setVisible(directRender_);

    if (pano->projectKind == 1)
    {
        cropFovInfo->hide();
    }
    else
    {
        norv::PanoExtent e = pano->extent;
        // For panoramas that are not multi-row the extent is brought up to date by
        // updateFieldOfView first and read again after it; the copy taken above could be stale.
        if (norv::PanoramaMultiRow* multi = multiRow())
            e = multi->extent;
        else
        {
            pano->updateFieldOfView(5, 0);
            e = pano->extent;
        }
        cropFovInfo->show();
        cropFovInfo->setText(trCode("Sichtfeld: %1° x %2°")
                                 .arg(localDecimals(QString::asprintf("%.1f", e.panMax - e.panMin)),
                                      localDecimals(QString::asprintf("%.1f", e.tiltMax - e.tiltMin))));
        // The smaller side counts as 1: 8000 by 4000 reads 2.0:1.0 and 4000 by 8000 reads 1.0:2.0.
        // A side below one pixel leaves the text empty and avoids a division by zero.
        const QSignalBlocker quiet(aspectRatioBox);
        outputSize(&w, &h);
        if (w >= 1 && h >= 1)
            aspectRatioBox->setItemText(
                0, localDecimals(w >= h ? QString::asprintf("%.1f:%.1f", double(w) / h, 1.0)
                                        : QString::asprintf("%.1f:%.1f", 1.0, double(h) / w)));
        else
            aspectRatioBox->setItemText(0, QString());
        // The box falls back to row 0 after each choice, so a preset works like a command and can
        // be picked twice in a row. The blocked signal keeps this from running the slot.
        aspectRatioBox->setCurrentIndex(0);
    }
    if (owner())
    {
        // A direct render needs at least one target file; a render into the document needs none.
        owner()->OkButton->setEnabled(!directRender_ || !imagePath.isEmpty() || !hdrImagePath.isEmpty() ||
                                      !interactivePath.isEmpty());
        // 16777215 is Qt's largest widget size, so this lifts any height limit and lets the dialog
        // grow with the sections shown.
        owner()->setMaximumHeight(16777215);
    }
}

// 50 percent becomes a scale of 0.5. The spin box is set with its signal blocked, otherwise it
// would answer through its own slot. The scale is written before the two updates, which read it.
void ToolboxRender::cropSizeBarValueChanged(int value)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    {
        const QSignalBlocker quiet(cropSizeEdit);
        cropSizeEdit->setValue(value);
    }
    pano->settings->outputScale = value * 0.01;
    updateSizeInfo();
    updatePixelEdits();
}

// The counterpart of cropSizeBarValueChanged with the controls swapped; a change to one usually
// belongs in the other.
void ToolboxRender::cropSizeEditValueChanged(int value)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    {
        const QSignalBlocker quiet(cropSizeBar);
        cropSizeBar->setValue(value);
    }
    pano->settings->outputScale = value * 0.01;
    updateSizeInfo();
    updatePixelEdits();
}

void ToolboxRender::pixelXEditValueChanged(int value)
{
    pixelEdited(true, value);
}

void ToolboxRender::pixelYEditValueChanged(int value)
{
    pixelEdited(false, value);
}

// A width or height typed in pixels sets the scale (at most 1, the full size) and the other side
// follows it.
void ToolboxRender::pixelEdited(bool width, int value)
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    QSpinBox* edited = width ? pixelXEdit : pixelYEdit;
    QSpinBox* other = width ? pixelYEdit : pixelXEdit;
    int w = 0, h = 0;
    // The typed value is compared with the full size, so that is measured at scale 1 first. With a
    // full size of 10000 by 5000, a typed width of 2500 gives the scale 0.25, and the height shown
    // comes from outputSize at that scale.
    pano->settings->outputScale = 1.0;
    pano->outputSize(&w, &h);
    const int full = width ? w : h;
    // An empty output has no side to divide by and gets the full scale.
    double s = full > 0 ? double(value) / full : 1.0;
    // More than the full size is not offered: the field goes back to the full side, with its
    // signal blocked so that this method is not entered again.
    if (s > 1.0)
    {
        s = 1.0;
        const QSignalBlocker quiet(edited);
        edited->setValue(full);
    }
    pano->settings->outputScale = s;
    pano->outputSize(&w, &h);
    {
        const QSignalBlocker quiet(other);
        other->setValue(width ? h : w);
    }
    // Shows whole percents but leaves the exact scale in the settings, so the typed pixel size is
    // not rounded to a percent step.
    updateScaleControls();
    updateSizeInfo();
}

// Returns to the spherical projection and the automatic crop. Defaults are forced, so no recorded
// render is restored over the new crop, and no scale is proposed, so the chosen output scale
// stays.
void ToolboxRender::resetFOVButtonClicked()
{
    MDIChildWin* win = window();
    norv::PanoramaBase* pano = panorama();
    if (!win || !pano)
        return;
    pano->settings->multiRowCylindrical = 0;
    pano->autoCrop();
    applyOutputDefaults(true, false);
    win->invalidateView(6);
    updateHost();
}

void ToolboxRender::equirectangularButtonClicked()
{
    MDIChildWin* win = window();
    norv::PanoramaMultiRow* multi = multiRow();
    if (!win || !multi)
        return;
    // The whole sphere, 360 by 180 degrees, whatever part of it the images cover.
    multi->extent = norv::PanoExtent{0.0, 360.0, -90.0, 90.0};
    win->invalidateView(0);
    updateHost();
}

void ToolboxRender::cropProjectionBoxIndexChanged(int)
{
    MDIChildWin* win = window();
    norv::PanoramaMultiRow* multi = multiRow();
    if (!win || !multi)
        return;
    const bool spherical = multi->settings->multiRowCylindrical == 0;
    const int rowShown = cropProjectionBox->currentIndex();
    // Acts only when the row and the setting disagree, so selecting the row that already applies
    // redraws nothing. An empty selection matches neither case.
    if ((rowShown == 0 && !spherical) || (rowShown == 1 && spherical))
    {
        multi->settings->multiRowCylindrical = rowShown == 1 ? 1 : 0;
        win->updateScrollRanges();
        win->invalidateView(2);
        updateHost();
    }
}

// Row 0 merely displays the present ratio and does nothing, row 1 is the automatic crop, and later
// rows fit the largest crop area to a fixed ratio.
void ToolboxRender::aspectRatioBoxChanged(int index)
{
    MDIChildWin* win = window();
    norv::PanoramaBase* pano = panorama();
    if (!win || !pano || index < 1)
        return;
    if (index == 1)
    {
        // isVisibleTo asks whether the projection is offered within the panel, even if the panel
        // itself is not on screen. The reset makes the projection spherical, so the row is
        // remembered first and a cylindrical choice selected again afterwards.
        if (projectionContainer->isVisibleTo(contentWidget))
        {
            const int remembered = cropProjectionBox->currentIndex();
            resetFOVButtonClicked();
            if (remembered == 1)
                cropProjectionBox->setCurrentIndex(1);
        }
        else
        {
            resetFOVButtonClicked();
        }
        return;
    }
    const double r = aspectRatioBox->itemData(index).toDouble();
    norv::PanoramaMultiRow* multi = multiRow();
    // A row without a number as item data reads as 0.0 and stops here, as does any panorama that
    // is not multi-row.
    if (r == 0.0 || !multi)
        return;
    const bool cylindrical = multi->settings->multiRowCylindrical != 0;
    // The starting range is the widest one for the projection. A cylinder stops at 70 degrees up
    // and down, because its image height grows without limit towards the poles.
    norv::PanoExtent e{0.0, 360.0, cylindrical ? -70.0 : -90.0, cylindrical ? 70.0 : 90.0};
    norv::computeAutoCropExtent(*multi->imageSet, e, multi->colourContext.get());
    norv::PanoExtent out;
    // The result goes into a separate extent, so the present crop stays when no extent of this
    // ratio can be made.
    if (renderoutput::aspectPresetExtent(e, !cylindrical, r, out))
        multi->extent = out;
    updateSizeInfo();
    updatePixelEdits();
    win->invalidateView(6);
    updateHost();
}

void ToolboxRender::completionBoxIndexChanged(int)
{
    completionColorButton->setEnabled(completionBox->currentIndex() == 0);
}

void ToolboxRender::completionColorButtonClicked()
{
    MDIChildWin* win = window();
    if (!win)
        return;
    const QColor chosen = QColorDialog::getColor(QColor(QRgb(completionColour)), contentWidget, QString());
    // A cancelled colour dialog returns an invalid colour, and the earlier choice stays.
    if (!chosen.isValid())
        return;
    // Packed as 0xRRGGBB: red 255, green 128 and blue 0 give 0xFF8000.
    completionColour = (chosen.red() << 16) | (chosen.green() << 8) | chosen.blue();
    colorSwatchIcon(completionColorButton, chosen);
}

// Does nothing when the mode is already set, which spares a redraw. The post processor is updated
// before the view is invalidated, so the new picture is drawn with the new mode.
void ToolboxRender::setHdrMode(int mode)
{
    MDIChildWin* win = window();
    norv::PanoramaBase* pano = panorama();
    if (!win || !pano || pano->settings->hdrMode == mode)
        return;
    pano->settings->hdrMode = mode;
    pano->postProcessor.update();
    win->invalidateView(5);
    sendOverviewRedraw();
}

// Checked means HDR mode 2, unchecked mode 0. The guard keeps the box from changing the mode of
// any other panorama.
void ToolboxRender::enableTonemappingBox_stateChanged(int)
{
    if (isImportedHdrPanorama())
        setHdrMode(enableTonemappingBox->isChecked() ? 2 : 0);
}

// Leaves the panel through its Cancel button, so everything tied to that button runs as if the
// user had clicked it.
void ToolboxRender::actionHDR_triggered()
{
    if (window() && owner() && owner()->isVisible())
        owner()->CancelButton->click();
}

// Sets up the edit-mode menu for the current panorama just before it opens. With three images in a
// panorama that is neither kind 1 nor kind 2 nor imported, it offers focal, alignment, details,
// mask, blendings, exposure and graphics, but not key points or horizon.
void ToolboxRender::editModesButtonMenu_aboutToShow()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    const int k = pano->projectKind;
    const int n = int(pano->images.size());
    const norv::PanoramaMultiRow* multi = multiRow();
    // For a multi-row panorama this counts the entries of its image set, which need not equal the
    // number of images.
    const int c = multi ? int(multi->imageSet->size()) : n;
    const bool importedHdr = isImportedHdrPanorama();
    // These are the main window's own actions, so hiding one here hides it wherever else that
    // action is shown.
    const auto visible = [this](const char* name, bool shown) {
        for (QAction* action : editModesMenu->actions())
            if (action->objectName() == QLatin1String(name))
                action->setVisible(shown);
    };
    visible("actionEditFocal", k != 1 && c > 1);
    visible("actionEditKeyPoints", k == 2 && n > 1);
    visible("actionEditImgAlignment", c > 1);
    visible("actionEditDetails", k != 1 && k != 2 && c > 1);
    visible("actionEditMask", n > 1);
    visible("actionEditBlendings", k != 2 && c > 1);
    visible("actionEditExposure", true);
    visible("actionEditMRHorizon", k == 2 || (pano->isImportedPanorama() && k != 1));
    visible("actionInsertGraphics", true);
    actionHDR->setVisible(k == 2 || importedHdr);
}

// Prepares the panel for a new session. The document's values are kept, but output files are not
// carried over: a direct render needs them chosen again each time.
void ToolboxRender::onShow()
{
    loadControls(false, false);
    saveSettings = SaveImageChoice();
    imagePath.clear();
    hdrImagePath.clear();
    interactivePath.clear();
    if (isImportedHdrPanorama())
    {
        // Noted before the tone mapping box is applied, because that changes the mode; reset and
        // cancel return to this value.
        savedHdrMode = panorama()->settings->hdrMode;
        {
            const QSignalBlocker quiet(enableTonemappingBox);
            // Set quietly and applied by the direct call below, since the signal would not come if
            // the box already had this state.
            enableTonemappingBox->setChecked(norv::appSettings.tonemapperOnImportedHdr != 0);
        }
        enableTonemappingBox_stateChanged(enableTonemappingBox->checkState());
    }
    flashFileName->clear();
    imgFileName->clear();
}

void ToolboxRender::resetButtonClicked(MDIChildWin* win)
{
    norv::PanoramaBase* pano = panorama();
    if (!win || !pano)
        return;
    if (isImportedHdrPanorama())
        setHdrMode(savedHdrMode);
    pano->settings->multiRowCylindrical = 0;
    // Has to precede loadControls, which takes the fill colour into completionColour and the
    // swatch. The top byte of the fill is kept.
    pano->settings->fillColour = fillOfRgb(pano->settings->fillColour, workAreaBackground());
    pano->autoCrop();
    loadControls(true, true);
}

void ToolboxRender::cancelButtonClicked(MDIChildWin* win)
{
    if (!win)
        return;
    if (isImportedHdrPanorama())
        setHdrMode(savedHdrMode);
    // Nothing was rendered: the crop's frame and its single view go with the panel, and the
    // panorama is shown as before the panel, its views offered again.
    if (win->editState() && win->editState()->mode == norv::EditModeRender)
    {
        win->editState()->enterMode(norv::EditModeNone, 0);
        // A multi-row panorama that has reached stage 9 gets its aligned views back; any other
        // goes to the plain view without an edit mode.
        if (win->document && win->document->panorama && win->document->panorama->projectKind == 2 &&
            win->document->projectState.stage >= 9)
            win->showAlignedViews(nullptr, false);
        else
            win->setEditMode(norv::EditModeNone);
        win->updateWindowTitle();
    }
    win->invalidateView(5);
    if (documentWindowHost.updateActions)
        documentWindowHost.updateActions();
    sendOverviewRedraw();
}

bool ToolboxRender::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
    {
        if (watched == imgFileName)
            chooseOutputFiles();
        else if (watched == flashFileName)
            renderSaveFlashButtonClicked();
    }
    // The event is passed on in any case, so the field still handles the click itself.
    return false;
}

void ToolboxRender::renderSaveImgButtonClicked() { chooseOutputFiles(); }
void ToolboxRender::renderSaveHdrImgButtonClicked() { chooseOutputFiles(); }

// Asks for the image files and returns true only if the user accepted and no chosen file is a
// source image of the panorama. Otherwise the earlier choice stays untouched. renderToDisk relies
// on the result to decide whether to go on.
bool ToolboxRender::chooseOutputFiles()
{
    MDIChildWin* win = window();
    norv::PanoramaBase* pano = panorama();
    if (!win || !pano)
        return false;
    int w = 0, h = 0;
    outputSize(&w, &h);
    // Counts three bytes a pixel, in double because the product exceeds an int: 30000 by 25000
    // gives 2.25 billion and warns, 30000 by 20000 gives 1.8 billion and does not. The warning
    // does not stop the choice.
    if (double(w) * h * 3 > 2096103424.0 || w > 30000 || h > 30000)
        warnFormatSizeLimits(contentWidget);
    // The proposal: the project's name without its suffix; the first image's name with "_pano"
    // when the project has no folder yet and the settings ask for it.
    const QString projectName = QString::fromStdU16String(pano->projectName);
    const QFileInfo project(projectName);
    const bool hasFolder = projectName.contains(QLatin1Char('/')) || projectName.contains(QLatin1Char('\\'));
    const auto& settings = norv::programSettings;
    const QString start = proposedOutputFolder(*pano);
    // completeBaseName removes only the last suffix, so a project named a.b.c proposes a.b.
    const QString name = settings.enabled.suggestNameFromSrc && !hasFolder ? suggestOutputFileName(*pano)
                                                                           : project.completeBaseName();
    const SaveImageChoice choice = askSaveImage(contentWidget, start, name);
    bool accepted = false;
    if (choice.accepted && !refusedAsSourceFile(contentWidget, *pano, QStringList{choice.hdrPath, choice.ldrPath}))
    {
        // The paths are held twice and have to change together: the path members open the OK
        // button, while renderToDisk writes to the paths in saveSettings.
        saveSettings = choice;
        hdrImagePath = choice.hdrPath;
        imagePath = choice.ldrPath;
        win->invalidateView(6);
        accepted = true;
    }
    updateHost();
    return accepted;
}

// Only sets up the interactive export; the files are written later by renderToDisk. The present
// path goes in as the starting value and the returned one replaces it.
void ToolboxRender::renderSaveFlashButtonClicked()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano)
        return;
    int w = 0, h = 0;
    outputSize(&w, &h);
    norv::AppletHotspots hotspots(pano->hotspots.get());
    const QFileInfo project(QString::fromStdU16String(pano->projectName));
    // The project's name is passed on only if it is an absolute path; for a project without one,
    // the export document gets an empty name.
    norv::WebExportDocument d =
        webExportDocumentOf(*pano, project.isAbsolute() ? pano->projectName : std::u16string(), hotspots);
    d.suggestedName = suggestOutputFileName(*pano).toStdU16String();
    interactivePath =
        QString::fromStdU16String(norv::configureInteractiveExport(d, w, h, false, interactivePath.toStdU16String()));
    updateHost();
}

// Takes the options from the controls into the settings, hides the panel, renders to disk or into
// the document, and then leaves the edit mode and refreshes the view. Interpolation, fill mode and
// fill colour are also kept as program settings.
void ToolboxRender::okButtonClicked(MDIChildWin* win)
{
    norv::PanoramaBase* pano = panorama();
    if (!win || !pano || !win->document)
        return;
    norv::PanoramaSettings& s = *pano->settings;
    const bool m = pano->projectKind == 2;
    progressCancelMode = m ? 2 : 0;
    s.interpolation = std::uint8_t(renderoutput::interpolationKindOfRow(interpolationBox->currentIndex()));
    norv::appSettings.interpolation = s.interpolation;
    // Imported panoramas get neither adaptive blending nor overlap refinement, whatever the
    // controls say.
    s.adaptiveBlending = blendMethodBox->currentIndex() == 1 && !pano->isImportedPanorama();
    s.refineOverlaps = m && refineOverlapsBox->isChecked() && !pano->isImportedPanorama();
    // Written only under the condition on which loadControls offers the box, so a hidden box does
    // not overwrite the stored choice.
    if (m && s.hdrMode == 0)
        s.removePassersBy = removePassersByBox->isChecked();
    const int fillRow = completionBox->currentIndex();
    // Row 0 gives mode 1, row 1 gives mode 2, and no selection gives 0.
    s.fillMode = fillRow == 0 ? 1 : fillRow == 1 ? 2 : 0;
    norv::appSettings.fillGaps = s.fillMode;
    // The colour is stored only when it will be used; filling by interpolation leaves the earlier
    // colour in place.
    if (s.fillMode == 1)
    {
        s.fillColour = fillOfRgb(s.fillColour, completionColour);
        norv::appSettings.completionColor = completionColour;
    }
    if (m)
        s.multiRowCylindrical = cropProjectionBox->currentIndex() == 1 ? 1 : 0;
    // The whole or-expression is the condition: imported and multi-row panoramas take the first
    // pixel type, the rest the second.
    s.outputPixelType = pano->isImportedPanorama() || m ? 0x100000 : 0x1000;
    if (owner())
        owner()->hide();

    int w = 0, h = 0;
    // Measured after the settings above are written, so the choice between disk and memory goes by
    // the output that will really be rendered.
    pano->outputSize(&w, &h);
    if (renderoutput::rendersToDisk(w, h))
    {
        renderToDisk(w, h);
    }
    else
    {
        // The result the document has stays until a new one is there.
        std::unique_ptr<norv::QMRenderer::StreamImage> previous = std::move(pano->resultImage);
        progressBegin(1);
        const bool rendered = renderPanoramaForOutput(*pano, s.outputScale, false, true) && !progressCancelled;
        progressEnd();
        // A cancel counts as a failure even if the render call itself succeeded. Moving the
        // earlier result back also frees whatever the broken-off render left behind.
        if (!rendered)
            pano->resultImage = std::move(previous);
        win->recreateView();
    }
    norv::PanoDocument& doc = *win->document;
    if (doc.editState && doc.editState->mode != norv::EditModeNone)
    {
        doc.editState->enterMode(norv::EditModeNone, 0);
        win->setEditMode(norv::EditModeNone);
    }
    if (m)
        win->zoomToFit();
    else
        win->zoomToFitHeight();
    win->updateScrollRanges();
    win->updateWindowTitle();
    // The result is null after a direct render, and also when a render into the document failed
    // and there was no earlier one to restore.
    win->invalidateView(pano->resultImage ? 6 : 0);
    if (documentWindowHost.updateActions)
        documentWindowHost.updateActions();
    sendOverviewRedraw();
}

// Renders once and writes up to three outputs from that one image: the normal picture, the HDR
// picture and the interactive panorama. Without any target path it returns before changing
// anything.
void ToolboxRender::renderToDisk(int width, int height)
{
    MDIChildWin* win = window();
    norv::PanoramaBase* pano = panorama();
    if (!win || !pano || (imagePath.isEmpty() && hdrImagePath.isEmpty() && interactivePath.isEmpty()))
        return;
    auto& settings = norv::programSettings;
    const norv::ImageIoRegistry* registry = norv::imageIoRegistry;
    // A format picked in the dialog goes first; a negative number means none was picked, and the
    // file's suffix decides. Without a registry that leaves -1.
    const auto formatOf = [registry](int chosen, const QString& path) {
        return chosen >= 0 ? chosen : registry ? writerForSuffix(*registry, path) : -1;
    };
    // A chosen format that cannot hold the size: the files are chosen again, once; a cancel
    // renders nothing.
    if (registry)
    {
        const std::vector<norv::WritableFormat> formats = norv::writableFormats(*registry);
        // A file that was not asked for counts as fitting, so it cannot bring the dialog up again.
        const bool imageFits = saveSettings.ldrPath.isEmpty() ||
                               norv::formatAcceptsImageSize(formats, formatOf(saveSettings.ldrFormat, saveSettings.ldrPath),
                                                            width, height, saveSettings.ldrPixelFormat);
        const bool hdrFits = saveSettings.hdrPath.isEmpty() ||
                             norv::formatAcceptsImageSize(formats, formatOf(saveSettings.hdrFormat, saveSettings.hdrPath),
                                                          width, height, saveSettings.hdrPixelFormat);
        if ((!imageFits || !hdrFits) && !chooseOutputFiles())
            return;
    }
    // Borrowed from the first image and not to be freed here. It stays null when the user does not
    // want to keep the data or the image has none.
    norv::ExifInfo* exif = nullptr;
    double dpi = saveSettings.resolution;
    if (!pano->images.empty() && pano->images.front())
    {
        norv::ImageEntry& first = *pano->images.front();
        if (first.metadata.exif)
        {
            settings.exportFormats.keepExif = saveSettings.keepExif;
            // The position is written into the image's data before the pointer is handed on, so
            // the saved files carry it.
            if (saveSettings.keepExif && pano->geoLocation)
                pano->geoLocation->writeExifGps(*first.metadata.exif);
        }
        first.metadata.resolution = saveSettings.resolution;
        if (saveSettings.keepExif)
            exif = first.metadata.exif.get();
    }

    // Frees the earlier result before the large new one is built, so the two are not in memory
    // together. Unlike in okButtonClicked, a cancel does not bring it back.
    pano->resultImage.reset();
    // The returns above come before this call, so the progress display is closed by the
    // progressEnd at the end of the method whether or not the render succeeds.
    progressBegin(1);
    const bool rendered =
        renderPanoramaForOutput(*pano, pano->settings->outputScale, false, true) && pano->resultImage &&
        !progressCancelled;
    if (rendered)
    {
        norv::QMRenderer::StreamImage& image = *pano->resultImage;
        const std::string xmp = pano->resultXmpPacket(settings.enabled.pSphereXMP, image.width(), image.height());
        // Points into xmp, which therefore has to outlive both saves. An empty packet is passed as
        // null.
        const char* packet = xmp.empty() ? nullptr : xmp.c_str();
        if (!saveSettings.ldrPath.isEmpty())
        {
            progressSetStatus(trCode("Speichern als Bild..."));
            const int format = formatOf(saveSettings.ldrFormat, saveSettings.ldrPath);
            // The setting's number 11 stands for the document's profile and is replaced by the
            // code the writer expects; other numbers are passed on as they are.
            const int space = settings.exportFormats.ldrOutputColorspace == 11 ? norv::documentProfileCode
                                                                                : settings.exportFormats.ldrOutputColorspace;
            if (norv::saveImageWithPlugin(image, exif ? &exif : nullptr, dpi,
                                          QFileInfo(saveSettings.ldrPath).absoluteFilePath().toStdU16String(), format,
                                          packet, saveSettings.ldrPixelFormat, space, pano->colourContext.get(),
                                          &pano->postProcessor))
            {
                // Folder and format are remembered only after a successful save, so a failed
                // attempt does not become the next proposal.
                settings.recentFiles.saveImgDir = norv::directoryOfPath(saveSettings.ldrPath.toStdU16String());
                pano->state->saveFormatIndex = format;
            }
        }
        if (!saveSettings.hdrPath.isEmpty())
        {
            progressSetStatus(trCode("Speichern als HDR-Bild..."));
            const int format = formatOf(saveSettings.hdrFormat, saveSettings.hdrPath);
            if (norv::saveImageWithPlugin(image, exif ? &exif : nullptr, dpi,
                                          QFileInfo(saveSettings.hdrPath).absoluteFilePath().toStdU16String(), format,
                                          packet, saveSettings.hdrPixelFormat,
                                          settings.exportFormats.hdrOutputColorspace, pano->colourContext.get(),
                                          &pano->postProcessor))
            {
                // When both pictures are saved, this later assignment decides the remembered
                // folder.
                settings.recentFiles.saveImgDir = norv::directoryOfPath(saveSettings.hdrPath.toStdU16String());
                pano->state->hdrSaveFormatIndex = format;
            }
        }
        // Here the path only tells whether the export was set up. Its document is built afresh,
        // because the one in renderSaveFlashButtonClicked was local to that method.
        if (!interactivePath.isEmpty())
        {
            progressSetStatus(trCode("Speichern als interaktives Panorama..."));
            norv::AppletHotspots hotspots(pano->hotspots.get());
            const QFileInfo project(QString::fromStdU16String(pano->projectName));
            norv::WebExportDocument d =
                webExportDocumentOf(*pano, project.isAbsolute() ? pano->projectName : std::u16string(), hotspots);
            norv::runInteractiveExport(&image, d, 1, false);
        }
    }
    // The document keeps no result of a direct render.
    pano->resultImage.reset();
    if (pano->projectKind != 2)
    {
        pano->state->stage = 10;
        pano->invalidateRenderExtent();
    }
    progressEnd();
}
