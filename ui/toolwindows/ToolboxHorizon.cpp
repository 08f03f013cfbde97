/*
 * Builds the panel that levels the horizon: buttons for quarter and half turns, an automatic
 * alignment, an alignment to the pose in the picture's XMP packet, and a checkbox that limits
 * dragging to horizontal moves. A turn button goes through rotate to rotatePanorama, which changes
 * the images' orientation in the project, and refreshView then has the picture drawn anew. The
 * checkbox state lives in the application settings and is copied to the current window's view
 * access; updateFromDocument reads it back to enable or disable the buttons. The window is looked
 * up again on each action, and without one the project stays untouched.
 */
#include "ui/toolwindows/ToolboxHorizon.h"

#include "engine/geometry/OrientationMatrices.h"
#include "engine/host/AppSettings.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/io/XmpMetadata.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaOrientation.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/EditState.h"
#include "engine/view/View3DAccess.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/PreviewRenderer.h"
#include "ui/document/MDIChildWin.h"
#include "ui/toolwindows/PanelSupport.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/widgets/AccordionButton.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// If no translation is found under this context, translate returns the German source text, so the
// panel still has labels.
QString trForm(const char* text) { return QCoreApplication::translate("horizonWidget", text); }

QIcon themedIcon(const char* theme, const char* resource)
{
    // The desktop's icon theme is asked first; the embedded picture is used when the theme has no
    // icon of that name.
    return QIcon::fromTheme(QLatin1String(theme), QIcon(QLatin1String(resource)));
}

} // namespace

ToolboxHorizon::ToolboxHorizon(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget())
{
    content_->setObjectName(QStringLiteral("horizonWidget"));
    auto* layout = new QVBoxLayout(content_);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(6);
    layout->setContentsMargins(4, 2, 4, 4);

    horizonAccordion = new AccordionButton(content_);
    horizonAccordion->setObjectName(QStringLiteral("horizonAccordion"));
    horizonAccordion->setMinimumHeight(27);
    horizonAccordion->setCheckable(true);
    horizonAccordion->setChecked(true);
    horizonAccordion->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    horizonAccordion->setArrowType(Qt::NoArrow);
    setSectionTitle(horizonAccordion, trForm("Horizont begradigen"));
    layout->addWidget(horizonAccordion);

    horizonContentWidget = new QGroupBox(content_);
    horizonContentWidget->setObjectName(QStringLiteral("horizonContentWidget"));
    auto* inner = new QVBoxLayout(horizonContentWidget);
    inner->setObjectName(QStringLiteral("verticalLayout_2"));
    inner->setSpacing(4);
    inner->setContentsMargins(4, 4, 4, 4);
    horizonBox = new QWidget(horizonContentWidget);
    horizonBox->setObjectName(QStringLiteral("horizonBox"));
    // A centred column of equally wide buttons, at least as wide as the form drew them.
    auto* column = new QVBoxLayout(horizonBox);
    column->setSpacing(0);
    // Each call appends to the column, so the order of the calls below is the order of the buttons
    // on screen.
    const auto button = [this, column](const char* name, const char* text, int) {
        auto* b = new QPushButton(trForm(text), horizonBox);
        b->setObjectName(QLatin1String(name));
        b->setMinimumWidth(189);
        b->setIconSize({16, 16});
        column->addWidget(b, 0, Qt::AlignHCenter);
        return b;
    };
    horRot90Item = button("horRot90Item", "90° nach Rechts Drehen", 12);
    horRot90Item->setIcon(themedIcon("rotate90", ":/icons/icons/QuilloIcons/png/rotate90.png"));
    horRot180Item = button("horRot180Item", "180° Drehen", 36);
    horRot180Item->setIcon(themedIcon("rotate180", ":/icons/icons/QuilloIcons/png/rotate180.png"));
    horRot270Item = button("horRot270Item", "90° nach Links Drehen", 60);
    horRot270Item->setIcon(themedIcon("rotate270", ":/icons/icons/QuilloIcons/png/rotate270.png"));
    horRotAutoItem = button("horRotAutoItem", "Automatischer Horizont", 84);
    horRotAutoItem->setIcon(themedIcon("horizon", ":/icons/icons/QuilloIcons/png/horizon.png"));
    horMetadataItem = button("horMetadataItem", "An Metadaten ausrichten", 108);
    // font() returns a read-only reference, so a copy is changed and set back; family and size
    // stay as they were.
    QFont bold = horMetadataItem->font();
    bold.setWeight(QFont::Bold);
    horMetadataItem->setFont(bold);
    inner->addWidget(horizonBox);

    auto* checkRow = new QWidget(horizonContentWidget);
    checkRow->setObjectName(QStringLiteral("widget"));
    checkRow->setMinimumHeight(36);
    auto* checkLayout = new QVBoxLayout(checkRow);
    checkLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    // Only the top and bottom margins are cleared; left and right keep the values the layout
    // already had.
    checkLayout->setContentsMargins(checkLayout->contentsMargins().left(), 0, checkLayout->contentsMargins().right(), 0);
    horMoveHorizontallyBox = new QCheckBox(trForm("Beschränke auf horizontales Verschieben"), checkRow);
    horMoveHorizontallyBox->setObjectName(QStringLiteral("horMoveHorizontallyBox"));
    horMoveHorizontallyBox->setMinimumHeight(36);
    checkLayout->addWidget(horMoveHorizontallyBox);
    inner->addWidget(checkRow);
    layout->addWidget(horizonContentWidget);
    fitSectionHeight(horizonContentWidget);

    horizonAccordion->setContentWidget(horizonContentWidget, true, 0, sectionResizer(content_));
    // Bound to clicked, not toggled: setChecked does not emit clicked, so updateFromDocument can
    // set the box without writing the setting again.
    connect(horMoveHorizontallyBox, &QCheckBox::clicked, this, &ToolboxHorizon::horMoveHorizontallyBoxClicked);
    connect(horRot90Item, &QPushButton::clicked, this, &ToolboxHorizon::horRot90ItemClicked);
    connect(horRot180Item, &QPushButton::clicked, this, &ToolboxHorizon::horRot180ItemClicked);
    connect(horRot270Item, &QPushButton::clicked, this, &ToolboxHorizon::horRot270ItemClicked);
    connect(horRotAutoItem, &QPushButton::clicked, this, &ToolboxHorizon::horRotAutoItemClicked);
    connect(horMetadataItem, &QPushButton::clicked, this, &ToolboxHorizon::horMetadataItemClicked);
    // Stays hidden until updateFromDocument finds a usable pose.
    horMetadataItem->hide();
}

// Expects degrees of 90, 180 or 270. A multi-row project of kind 2 has its whole image list
// rolled; otherwise the turn is added to the roll of the first image alone.
void ToolboxHorizon::rotatePanorama(norv::PanoramaBase& panorama, int degrees)
{
    if (panorama.projectKind == 2 && dynamic_cast<norv::PanoramaMultiRow*>(&panorama))
    {
        // The list gets the complement to a full circle: 90 is passed as 270, while 180 stays 180.
        norv::rollImages(panorama.images, 360 - degrees);
        return;
    }
    if (panorama.images.empty() || !panorama.images.front())
        return;
    double& roll = panorama.images.front()->params.roll;
    roll += degrees;
    // One subtraction is enough while the stored roll is below 360 and the step is at most 270:
    // 300 + 90 = 390 becomes 30. A negative roll is not lifted: -120 + 90 stays -30.
    if (roll >= 360)
        roll -= 360;
}

// Returns true only for an imported panorama whose source file yields a packet with a readable
// pose. Callers must not use pitch and roll after false.
bool ToolboxHorizon::metadataPose(norv::PanoramaBase& panorama, double& pitch, double& roll)
{
    if (!panorama.isImportedPanorama() || panorama.images.empty() || !panorama.images.front() ||
        !norv::imageIoRegistry)
        return false;
    const norv::ImageEntry& first = *panorama.images.front();
    // Only the source path is needed, so the working image will do when no loaded image is there.
    const norv::PanoImage* image = first.loadedImage ? first.loadedImage.get() : first.workingImage.get();
    if (!image || image->files.source.path.empty())
        return false;
    const std::string packet = norv::imageIoRegistry->readXmpPacket(image->files.source.path);
    // The parser also delivers a heading, which is dropped here because levelling needs only pitch
    // and roll.
    double heading = 0.0;
    return !packet.empty() && norv::parseXmpGPanoPose(packet, heading, pitch, roll);
}

void ToolboxHorizon::setHorizontalOnly(bool on)
{
    // The setting is stored even without an open window; the view's flag follows only where a view
    // access exists.
    norv::appSettings.horizonPanelOption = on ? 1 : 0;
    if (MDIChildWin* win = panelWindow(this); win && win->viewAccess)
        win->viewAccess->horizontalOnly = on;
}

void ToolboxHorizon::updateFromDocument(norv::PanoDocument* document)
{
    const bool horizontalOnly = norv::appSettings.horizonPanelOption != 0;
    horMoveHorizontallyBox->setChecked(horizontalOnly);
    // Disabling horizonBox disables its children too, so the metadata button is greyed with the
    // others although it is not listed.
    for (QWidget* w : {static_cast<QWidget*>(horRot90Item), static_cast<QWidget*>(horRot180Item),
                       static_cast<QWidget*>(horRot270Item), static_cast<QWidget*>(horRotAutoItem), horizonBox})
        w->setEnabled(!horizontalOnly);
    // Only the success of metadataPose counts here; the angles themselves are discarded.
    double pitch = 0.0;
    double roll = 0.0;
    // Once the pose was turned into the picture, applying it again would turn it twice.
    horMetadataItem->setVisible(panelWindow(this) && document && document->panorama &&
                                !document->projectState.projectionApplied &&
                                metadataPose(*document->panorama, pitch, roll));
}

void ToolboxHorizon::onShow()
{
    // Every showing of the tool starts with free dragging.
    setHorizontalOnly(false);
    // The same condition guards horRotAutoItemClicked. The cast comes first, so a null panorama
    // gives false before projectKind is read.
    if (MDIChildWin* win = panelWindow(this))
        horRotAutoItem->setVisible(dynamic_cast<norv::PanoramaMultiRow*>(win->document->panorama.get()) &&
                                   win->document->panorama->projectKind == 2);
}

void ToolboxHorizon::refreshView()
{
    MDIChildWin* win = panelWindow(this);
    if (!win)
        return;
    if (win->renderer)
        win->renderer->invalidate();
    win->invalidateView(1);
    sendOverviewRedraw();
}

void ToolboxHorizon::horMoveHorizontallyBoxClicked()
{
    // clicked arrives after the box has changed, so isChecked is already the new state. It is
    // stored before updateHost, so code run from there reads the new value.
    setHorizontalOnly(horMoveHorizontallyBox->isChecked());
    if (panelWindow(this))
        updateHost();
}

void ToolboxHorizon::rotate(int degrees)
{
    MDIChildWin* win = panelWindow(this);
    if (!win)
        return;
    rotatePanorama(*win->document->panorama, degrees);
    refreshView();
}

void ToolboxHorizon::horRot90ItemClicked() { rotate(90); }
void ToolboxHorizon::horRot180ItemClicked() { rotate(180); }
// A left turn is expressed as 270 to the right, which keeps steps positive; rotatePanorama checks
// only the upper limit.
void ToolboxHorizon::horRot270ItemClicked() { rotate(270); }

void ToolboxHorizon::horRotAutoItemClicked()
{
    MDIChildWin* win = panelWindow(this);
    // Without a window the pointer is null, so one test covers both a missing window and another
    // kind of panorama.
    auto* multi = win ? dynamic_cast<norv::PanoramaMultiRow*>(win->document->panorama.get()) : nullptr;
    if (!multi || multi->projectKind != 2 || multi->placedImages.empty())
        return;
    multi->orientPlacedImages(false);
    refreshView();
}

void ToolboxHorizon::horMetadataItemClicked()
{
    MDIChildWin* win = panelWindow(this);
    double pitch = 0.0;
    double roll = 0.0;
    // The pose is read again at the click instead of being kept from the last update. Success also
    // guarantees a first image, which the access below relies on.
    if (!win || !metadataPose(*win->document->panorama, pitch, roll))
        return;
    norv::ImageParams& params = win->document->panorama->images.front()->params;
    // The angles replace the old ones and are not added, so an earlier roll of this image is lost.
    params.pitch = pitch;
    params.roll = roll;
    norv::normalizeOrientationDegrees(params.yaw, params.pitch, params.roll);
    refreshView();
}
