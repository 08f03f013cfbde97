/*
 * Drives the panel that places, restyles and deletes hotspots and lens flares in the active
 * window's panorama. A menu choice goes through applyMenuChoice, which either hands a pending
 * kind, picture and anchor to the mouse handler for the next click in the view, or changes the
 * selected hotspot at once; the handler's newItem flag decides which. The property fields write
 * straight into the selected hotspot, and updateFromDocument copies its values back into them.
 * onShow must run before editing, because it creates a missing list, takes the copy that Cancel
 * restores and starts the animation timer, which onHide stops.
 */
#include "ui/toolwindows/ToolboxHotspots.h"

#include "engine/host/SettingsFile.h"
#include "engine/project/GraphicLoading.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/EditState.h"
#include "engine/view/HotspotsMouseHandler.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/ViewState.h"
#include "ui/dialogs/editing/ImageThumbnail.h"
#include "ui/dialogs/output/ExportSaveDialog.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/style/DarkMode.h"
#include "ui/style/Icons.h"
#include "ui/toolwindows/HotspotIconSets.h"
#include "ui/toolwindows/HsConfigWidget.h"
#include "ui/toolwindows/ToolboxDialog.h"
#include "ui/toolwindows/TooltipMenu.h"
#include "ui/widgets/AccordionButton.h"
#include "ui/widgets/PopupMenu.h"

#include "ui_ToolboxHotspots.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

namespace {

// The German source text is the lookup key, and Qt returns that text itself when no translation
// exists. Form texts and panel texts live in two contexts, so a string passed to the wrong helper
// stays untranslated unless both contexts hold it.
QString trForm(const char* text) { return QCoreApplication::translate("hotspotsWidget", text); }
QString trPanel(const char* text) { return QCoreApplication::translate("ToolboxHotspots", text); }

bool isLensFlare(const norv::Hotspot* h)
{
    // A null hotspot becomes -1, so callers can pass the selection without checking it first.
    const int k = h ? int(h->shape) : -1;
    return k >= int(norv::HotspotShape::LensFlareFirst) && k <= int(norv::HotspotShape::LensFlareLast);
}

// True for the kinds from 0 up to Picture, plus Animation, which is tested separately because it
// lies outside that run. Lens flares carry no link or info properties here, so the property box
// stays disabled for them.
bool isEditableKind(const norv::Hotspot* h)
{
    const int k = h ? int(h->shape) : -1;
    return (k >= 0 && k <= int(norv::HotspotShape::Picture)) || k == int(norv::HotspotShape::Animation);
}

bool isPictureKind(const norv::Hotspot* h)
{
    return h && (h->shape == norv::HotspotShape::Picture || h->shape == norv::HotspotShape::Animation);
}

// The outline kinds are 0 to 5. They have fill and border colours, where the picture kinds have a
// projection choice instead.
bool isPolygonKind(const norv::Hotspot* h) { return h && int(h->shape) >= 0 && int(h->shape) <= 5; }

// Menu icons of 32 pixels at 96 DPI in the lens-flare menus; everything else as the base style.
class MyIconStyle : public QProxyStyle
{
public:
    MyIconStyle(QStyle* base, double scale) : QProxyStyle(base), scale_(scale) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // The product is truncated to whole pixels: a scale of 1.5 gives 48, a scale of 1.25 gives
        // 40.
        if (metric == QStyle::PM_SmallIconSize)
            return int(scale_ * 32.0);
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    double scale_;
};

} // namespace

// The order matters. The form must exist before its widgets are filled and connected, and the
// menus before styleChanged puts a style on them. The effect entries go in before the connections,
// since the first entry added to an empty combo box moves its index from -1 to 0 and would call
// the slot.
ToolboxHotspots::ToolboxHotspots(ToolboxDialog* owner) : ToolboxBase(owner), content_(createContentWidget())
{
    buildForm();
    hotspotsAccordion->setContentWidget(hotspotsContentWidget, true, 0, sectionResizer(content_));
    for (const char* effect : {"Keiner", "Einzoomen", "Überblenden", "Einzoomen und Überblenden"})
        hsEffectBox->addItem(trPanel(effect));

    connect(hsEffectBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxHotspots::hsEffectBoxIndexChanged);
    connect(newLFButton, &QPushButton::clicked, this, &ToolboxHotspots::newLFButtonClicked);
    connect(delHSButton, &QPushButton::clicked, this, &ToolboxHotspots::delHSButtonClicked);
    connect(hsUrlEdit, &QLineEdit::textChanged, this, &ToolboxHotspots::hsUrlEditChanged);
    connect(hsTargetEdit, &QComboBox::editTextChanged, this, &ToolboxHotspots::hsTargetEditChanged);
    connect(hsTooltipEdit, &QPlainTextEdit::textChanged, this, &ToolboxHotspots::hsTooltipEditChanged);
    connect(hsInfoBoxEdit, &QPlainTextEdit::textChanged, this, &ToolboxHotspots::hsInfoBoxEditChanged);
    connect(hsInfoPictureEdit, &QLineEdit::textChanged, this, &ToolboxHotspots::hsInfoPictureEditChanged);
    connect(hsInfoVideoEdit, &QLineEdit::textChanged, this, &ToolboxHotspots::hsInfoVideoEditChanged);
    connect(hsInfoPictureButton, &QToolButton::clicked, this, &ToolboxHotspots::hsInfoPictureButtonClicked);
    connect(hsInfoVideoButton, &QToolButton::clicked, this, &ToolboxHotspots::hsInfoVideoButtonClicked);
    connect(hsTypeLink, &QRadioButton::toggled, this, &ToolboxHotspots::hsTypeLink_toggled);
    connect(hsTypeInfo, &QRadioButton::toggled, this, &ToolboxHotspots::hsTypeInfo_toggled);
    connect(hsColorButton, &QPushButton::clicked, this, &ToolboxHotspots::hsColorButtonClicked);
    connect(hsBorderButton, &QPushButton::clicked, this, &ToolboxHotspots::hsColorButtonClicked);
    connect(hsProjectionBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ToolboxHotspots::hsProjectionTypeChanged);
    connect(lfFormButton, &QPushButton::clicked, this, &ToolboxHotspots::lfFormButtonClicked);
    connect(hsFormButton, &QPushButton::clicked, this, &ToolboxHotspots::hsFormButtonClicked);
    connect(hsConfigButton, &QPushButton::clicked, this, &ToolboxHotspots::hsConfigButtonClicked);
    // The new-hotspot button is watched for presses instead of using its menu's aboutToShow,
    // because hsFormButton opens the same menu to edit an existing hotspot. The press tells the
    // two uses apart.
    newHSButton->installEventFilter(this);

    buildMenus();

    // A tick every 40 ms, or 25 a second. It runs between onShow and onHide, so a hidden panel
    // does not animate.
    animationTimer = new QTimer(this);
    animationTimer->setInterval(40);
    connect(animationTimer, &QTimer::timeout, this, &ToolboxHotspots::animationTimerTimer);

    configPopup = new PopupMenu(content_);
    configWidget = new HsConfigWidget(content_);
    configWidget->setMinimumSize(405, 257);
    // The widget action takes ownership of configWidget, and the popup owns the action, so
    // deleting configPopup also deletes the widget.
    auto* holder = new QWidgetAction(configPopup);
    holder->setDefaultWidget(configWidget);
    configPopup->addAction(holder);

    styleChanged(nullptr);
}

ToolboxHotspots::~ToolboxHotspots()
{
    animationTimer->stop();
    delete animationTimer;
    // A widget does not own the style set on it. Both menus must let go of iconStyle_ before it is
    // deleted, or they would keep a dangling pointer while being destroyed.
    newLfPopup->setStyle(nullptr);
    editLfPopup->setStyle(nullptr);
    delete iconStyle_;
    // The static, animated and recent submenus are children of this menu and go with it. The
    // actions belong to content_ or to this object, so the lists below are merely cleared.
    delete hotspotsPopupMenu;
    delete newLfPopup;
    delete editLfPopup;
    staticIconActions.clear();
    animationActions.clear();
    delete configPopup;
}

// The form object is a local that just carries pointers. The widgets are children of content_ and
// outlive it, which is why each one needed later is copied into a member here. This runs before
// any signal is connected, so filling the fields triggers no slot.
void ToolboxHotspots::buildForm()
{
    Ui::hotspotsWidget form;
    form.setupUi(content_);
    hotspotsAccordion = form.hotspotsAccordion;
    hotspotsContentWidget = form.hotspotsContentWidget;
    hotspotsBox = form.hotspotsBox;
    newHSButton = form.newHSButton;
    newLFButton = form.newLFButton;
    delHSButton = form.delHSButton;
    hsFormButton = form.hsFormButton;
    hsConfigButton = form.hsConfigButton;
    lfFormButton = form.lfFormButton;
    hotspotPropBox = form.hotspotPropBox;
    hsTypeLink = form.hsTypeLink;
    hsTypeInfo = form.hsTypeInfo;
    stackedHsTypes = form.stackedHsTypes;
    hsUrlLabel = form.hsUrlLabel;
    hsUrlEdit = form.hsUrlEdit;
    hsTargetLabel = form.hsTargetLabel;
    hsTargetEdit = form.hsTargetEdit;
    hsEffectLabel = form.hsEffectLabel;
    hsEffectBox = form.hsEffectBox;
    hsInfoBoxLabel = form.hsInfoBoxLabel;
    hsInfoBoxEdit = form.hsInfoBoxEdit;
    hsInfoPictureEdit = form.hsInfoPictureEdit;
    hsInfoPictureButton = form.hsInfoPictureButton;
    hsInfoVideoEdit = form.hsInfoVideoEdit;
    hsInfoVideoButton = form.hsInfoVideoButton;
    hsTooltipLabel = form.hsTooltipLabel;
    hsTooltipEdit = form.hsTooltipEdit;
    hsColorLabel = form.hsColorLabel;
    hsColorButton = form.hsColorButton;
    hsBorderLabel = form.hsBorderLabel;
    hsBorderButton = form.hsBorderButton;
    hsProjectionLabel = form.hsProjectionLabel;
    hsProjectionBox = form.hsProjectionBox;

    setSectionTitle(hotspotsAccordion, trForm("Hotspots und Lens Flares bearbeiten"));
    newHSButton->setIcon(formIcon(QStringLiteral("hotspots")));
    newLFButton->setIcon(formIcon(QStringLiteral("lensflare")));
    delHSButton->setIcon(formIcon(QStringLiteral("garbage_empty")));
    hsConfigButton->setIcon(formIcon(QStringLiteral("gear")));
    hsFormButton->setIcon(formIcon(QStringLiteral("hotspots")));
    lfFormButton->setIcon(formIcon(QStringLiteral("lensflare")));
    hsTargetEdit->addItems({QStringLiteral("myself"), QStringLiteral("_blank"), QStringLiteral("_parent"),
                            QStringLiteral("_top"), QStringLiteral("_self")});
    // Adding the entries selected the first one, "myself". The index and the edit text are reset
    // so that the field starts without a target.
    hsTargetEdit->setCurrentIndex(-1);
    hsTargetEdit->setEditText(QString());
    stackedHsTypes->setCurrentIndex(0);
    // The link page's rows need more than the nominal height where fonts are larger.
    stackedHsTypes->setMinimumHeight(
        std::max({136, form.page->sizeHint().height(), form.page_2->sizeHint().height()}));
    // A swatch from the start; the selected hotspot's colours replace it.
    for (QPushButton* b : {hsColorButton, hsBorderButton})
        colorSwatchIcon(b, Qt::white);
}

// Builds the menus once; the recent entries get their text and data each time the hotspot menu
// opens. The seven lens flare actions are shared by the "new" and "edit" menus, so a triggered
// action does not tell which menu it came from. The aboutToShow slots connected below set newItem
// to record that before the choice arrives.
void ToolboxHotspots::buildMenus()
{
    newLfPopup = new QMenu(owner());
    newLfPopup->setObjectName(QStringLiteral("newLfPopup"));
    editLfPopup = new QMenu(owner());
    editLfPopup->setObjectName(QStringLiteral("editLfPopup"));
    for (int i = 0; i < 7; ++i)
    {
        auto* action = new QAction(QIcon(QStringLiteral(":/hotspots/BMPS/png/flare_typ%1.png").arg(i)),
                                   trPanel("Variante %1").arg(i + 1), this);
        action->setObjectName(QStringLiteral("actionLensFlare%1").arg(i + 1));
        action->setData(i + 1);
        connect(action, &QAction::triggered, this, &ToolboxHotspots::lensFlareItemClicked);
        lensFlareActions.append(action);
        newLfPopup->addAction(action);
        editLfPopup->addAction(action);
    }
    connect(newLfPopup, &QMenu::aboutToShow, this, &ToolboxHotspots::newLfPopup_aboutToShow);
    connect(editLfPopup, &QMenu::aboutToShow, this, &ToolboxHotspots::editLfPopup_aboutToShow);
    newLFButton->setMenu(newLfPopup);

    // Turns a table entry into an action whose data is the array of picture path, anchor x and
    // anchor y that applyMenuChoice reads back. The action's place in one of the two lists later
    // decides between a still picture and an animation.
    const auto builtIn = [this](const IconSetEntry& e, QList<QAction*>& into) {
        auto* action = new QAction(trPanel(e.title.toUtf8().constData()), content_);
        action->setObjectName(e.objectName);
        // The preview serves for the icon and tooltip alone. The data below keeps the real image
        // path, which is what gets placed.
        const QString shown = e.previewPath.isEmpty() ? e.imagePath : e.previewPath;
        action->setIcon(QIcon(shown));
        action->setToolTip(builtInPictureTooltip(shown));
        action->setData(hotspotEntryArray(e.imagePath, e.anchorX, e.anchorY));
        connect(action, &QAction::triggered, this, &ToolboxHotspots::defaultIconClicked);
        into.append(action);
    };
    for (const IconSetEntry& e : defaultIconEntries())
        builtIn(e, staticIconActions);
    for (const IconSetEntry& e : defaultAnimationEntries())
        builtIn(e, animationActions);

    // This menu serves both for placing a new hotspot and for changing the selected one; whoever
    // opens it must set the handler's newItem first.
    hotspotsPopupMenu = new TooltipMenu(owner());
    hotspotsPopupMenu->setObjectName(QStringLiteral("hotspotsPopupMenu"));
    staticIconsMenu = new TooltipMenu(trPanel("Statische Icons"), hotspotsPopupMenu);
    staticIconsMenu->addActions(staticIconActions);
    hotspotsPopupMenu->addMenu(staticIconsMenu);
    animatedIconsMenu = new TooltipMenu(trPanel("Animierte Icons"), hotspotsPopupMenu);
    animatedIconsMenu->addActions(animationActions);
    hotspotsPopupMenu->addMenu(animatedIconsMenu);
    hotspotsPopupMenu->addSeparator();
    actionHotspotFromFile = new QAction(formIcon(QStringLiteral("open")), trForm("Grafik aus Datei..."), content_);
    actionHotspotFromFile->setObjectName(QStringLiteral("actionHotspotFromFile"));
    actionHotspotFromFile->setToolTip(trForm("Grafik aus Datei als Hotspot einfügen"));
    connect(actionHotspotFromFile, &QAction::triggered, this, &ToolboxHotspots::newGraphicHotspotClicked);
    hotspotsPopupMenu->addAction(actionHotspotFromFile);
    lastUsedMenu = new TooltipMenu(trPanel("Zuletzt verwendete Dateien:"), hotspotsPopupMenu);
    // Pointers to the four members, so that one loop can create the actions and store each in its
    // own field.
    QAction** places[] = {&actionLastUsed1, &actionLastUsed2, &actionLastUsed3, &actionLastUsed4};
    for (int i = 0; i < 4; ++i)
    {
        *places[i] = new QAction(QString::number(i + 1), content_);
        (*places[i])->setObjectName(QStringLiteral("actionLastUsed%1").arg(i + 1));
        connect(*places[i], &QAction::triggered, this, &ToolboxHotspots::lastUsedClicked);
        lastUsedMenu->addAction(*places[i]);
    }
    hotspotsPopupMenu->addMenu(lastUsedMenu);
    connect(hotspotsPopupMenu, &QMenu::aboutToShow, this, &ToolboxHotspots::hotspotsPopupMenu_aboutToShow);
    newHSButton->setMenu(hotspotsPopupMenu);
}

// ---- Access ----

MDIChildWin* ToolboxHotspots::window() const
{
    // Returns a window only when it has a document with a panorama, so callers that get one may
    // follow both pointers unchecked. The result is looked up on each call because the active
    // window can change between two clicks.
    MDIChildWin* win = owner() && owner()->activeWindow ? owner()->activeWindow() : nullptr;
    return win && win->document && win->document->panorama ? win : nullptr;
}

norv::HotspotList* ToolboxHotspots::list() const
{
    MDIChildWin* win = window();
    // May be null even with a valid window, since a panorama can be without a hotspot list until
    // onShow creates one.
    return win ? win->document->panorama->hotspots.get() : nullptr;
}

norv::Hotspot* ToolboxHotspots::selected() const
{
    norv::HotspotList* l = list();
    return l ? l->current : nullptr;
}

norv::HotspotsMouseHandler* ToolboxHotspots::handler() const
{
    MDIChildWin* win = window();
    // The cast gives null when the window is using another kind of mouse handler, so every caller
    // has to test the result.
    auto* h = win ? dynamic_cast<norv::HotspotsMouseHandler*>(win->mouseHandler.get()) : nullptr;
    if (h)
        wireHandler(*h);
    return h;
}

// Runs on every handler() call. Colours and effect are copied afresh each time, so that the next
// placed hotspot uses the latest program settings, while the callbacks are filled in only where
// none is set, which leaves one installed elsewhere in place.
void ToolboxHotspots::wireHandler(norv::HotspotsMouseHandler& h) const
{
    if (!h.probe)
        h.probe = norv::hotspotPictureProbe();
    h.fillColour = norv::programSettings.applet.hotspotColor;
    h.borderColour = norv::programSettings.applet.hotspotBorderColor;
    h.effect = norv::programSettings.applet.hotspotBlendFX;
    if (!h.rememberRecent)
        h.rememberRecent = [](const norv::Hotspot& hotspot) { rememberRecentHotspotFile(&hotspot); };
    if (!h.rememberFailed)
        h.rememberFailed = [](const std::u16string& path) { forgetRecentHotspotFile(path); };
}

void ToolboxHotspots::focusOut()
{
    if (norv::HotspotsMouseHandler* h = handler())
    {
        norv::DirtyRect dirty;
        h->focusOut(dirty);
    }
}

void ToolboxHotspots::redraw()
{
    if (MDIChildWin* win = window())
        win->invalidateView(6);
}

int ToolboxHotspots::effectCodeOfIndex(int index)
{
    // List order and stored code differ: "Einzoomen" is entry 1 but code 2, "Überblenden" is entry
    // 2 but code 1, and both together are 3. An index of -1, as an empty selection reports, gives
    // 0. effectIndexOfCode is the inverse, and the two must change together.
    static const int codes[] = {0, 2, 1, 3};
    return index >= 0 && index < 4 ? codes[index] : 0;
}

int ToolboxHotspots::effectIndexOfCode(int code)
{
    switch (code)
    {
    case 1: return 2;
    case 2: return 1;
    case 3: return 3;
    default: return 0;
    }
}

// ---- Refresh ----

void ToolboxHotspots::updateFromDocument(norv::PanoDocument*)
{
    MDIChildWin* win = window();
    if (!win)
        return;
    norv::HotspotList* l = list();
    norv::Hotspot* s = l ? l->current : nullptr;
    const int n = l ? int(l->items.size()) : 0;
    const bool flare = isLensFlare(s);
    const bool picture = isPictureKind(s);
    const bool polygon = isPolygonKind(s);

    // The placement ended (placed, or forgotten by a focus-out): the hint goes.
    norv::HotspotsMouseHandler* h = handler();
    // hintShown_ marks that Desc currently holds the placement hint and savedDescription_ the text
    // it replaced. A negative pendingKind means nothing waits to be placed.
    if (hintShown_ && (!h || h->pendingKind < 0))
    {
        owner()->Desc->setText(savedDescription_);
        hintShown_ = false;
    }

    newHSButton->setEnabled(n < maxHotspots);
    newLFButton->setEnabled(win->document->panorama->projectKind != 1);
    delHSButton->setEnabled(s != nullptr);
    lfFormButton->setEnabled(flare);
    hsFormButton->setEnabled(isEditableKind(s));
    hotspotPropBox->setEnabled(isEditableKind(s));
    hsConfigButton->setEnabled(picture);
    // The projection row and the colour rows take turns: pictures and animations show the first,
    // polygons the second. A lens flare or an empty selection shows neither.
    for (QWidget* w : std::initializer_list<QWidget*>{hsProjectionLabel, hsProjectionBox})
    {
        w->setEnabled(picture);
        w->setVisible(picture);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{hsColorButton, hsColorLabel, hsBorderLabel, hsBorderButton})
    {
        w->setEnabled(polygon);
        w->setVisible(polygon);
    }

    // Without a shape of its own a button shows the kind's picture, never blank.
    lfFormButton->setIcon(formIcon(QStringLiteral("lensflare")));
    // The menu actions are in variant order, so the distance from the first flare kind is the
    // index: the first kind takes entry 0, titled "Variante 1".
    if (flare)
        lfFormButton->setIcon(lensFlareActions.value(int(s->shape) - int(norv::HotspotShape::LensFlareFirst))->icon());
    hsFormButton->setIcon(formIcon(QStringLiteral("hotspots")));
    if (s && s->shape == norv::HotspotShape::Picture)
    {
        const QString path = QString::fromStdU16String(s->picturePath);
        if (path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
            hsFormButton->setIcon(QIcon(path));
        else if (const norv::PanoImage* image = s->shownImage())
        {
            // Formats other than PNG are drawn from the image the hotspot already holds, onto a
            // white 32 by 32 square.
            QImage thumb(32, 32, QImage::Format_ARGB32);
            thumb.fill(Qt::white);
            drawImageThumbnail(nullptr, *image, thumb, qRgb(255, 255, 255), 0);
            hsFormButton->setIcon(QIcon(QPixmap::fromImage(thumb)));
        }
    }
    else if (s && s->shape == norv::HotspotShape::Animation)
    {
        const QString path = QString::fromStdU16String(s->picturePath);
        // An animation's still picture lies beside it under a derived name. Cutting four
        // characters assumes a three-letter extension: "ring.gif" becomes "ring-preview.png".
        hsFormButton->setIcon(QIcon(path.left(path.size() - 4) + QStringLiteral("-preview.png")));
    }

    // Filling the fields fires their change signals. The flag stops the info slots from writing
    // back, because their conversions are not neutral: the info text is shown without its markup,
    // and storing that plain text would lose the markup. The link fields have no such guard and
    // simply store the same text again.
    showing_ = true;
    if (isEditableKind(s))
    {
        (s->action ? hsTypeInfo : hsTypeLink)->setChecked(true);
        hsUrlEdit->setText(QString::fromStdString(s->url));
        hsTooltipEdit->setPlainText(QString::fromStdString(s->tooltip));
        hsTargetEdit->setCurrentText(QString::fromStdString(s->target));
        hsInfoBoxEdit->setPlainText(QString::fromStdString(norv::infoPlainTextOfHtml(s->infoText)));
        hsInfoPictureEdit->setText(QDir::toNativeSeparators(QString::fromStdU16String(s->infoPicture)));
        hsInfoVideoEdit->setText(QDir::toNativeSeparators(QString::fromStdU16String(s->infoVideo)));
        if (polygon)
        {
            // Colours are stored as 0xRRGGBB without alpha. This QColor constructor ignores the
            // alpha byte, so the swatch is opaque even though that byte is 0.
            colorSwatchIcon(hsColorButton, QColor(QRgb(s->fillColour)));
            colorSwatchIcon(hsBorderButton, QColor(QRgb(s->borderColour)));
        }
        else
        {
            hsProjectionBox->setCurrentIndex(s->placement == 1 ? 1 : 0);
        }
        hsEffectBox->setCurrentIndex(effectIndexOfCode(s->effect));
    }
    else
    {
        hsUrlEdit->setText(QString());
        hsTooltipEdit->setPlainText(QString());
        hsTargetEdit->setCurrentText(QString());
        hsInfoBoxEdit->setPlainText(QString());
        hsInfoPictureEdit->clear();
        hsInfoVideoEdit->clear();
        hsEffectBox->setCurrentIndex(0);
    }
    showing_ = false;
}

// ---- Show, hide, Cancel ----

void ToolboxHotspots::onShow()
{
    MDIChildWin* win = window();
    if (!win)
        return;
    norv::PanoramaBase& panorama = *win->document->panorama;
    // The list must exist before it is cloned, and the placing code needs somewhere to put the
    // first hotspot.
    if (!panorama.hotspots)
        panorama.hotspots = std::make_unique<norv::HotspotList>();
    // The state Cancel returns to. It is a deep copy taken before any edit of this session, along
    // with the three program settings that the edits also change.
    cancelCopy_ = panorama.hotspots->clone();
    panorama.hotspots->current = nullptr;
    savedEffect_ = norv::programSettings.applet.hotspotBlendFX;
    savedFill_ = norv::programSettings.applet.hotspotColor;
    savedBorder_ = norv::programSettings.applet.hotspotBorderColor;
    bool polygons = false;
    for (const auto& h : panorama.hotspots->items)
    {
        if (h->shape == norv::HotspotShape::Animation)
        {
            // Animations start over each time the panel is shown: first frame, no loops counted,
            // full start delay still ahead.
            h->currentFrame = 0;
            h->loopsPlayed = 0;
            h->elapsed = 0;
            h->delayLeft = h->startDelay;
        }
        polygons = polygons || int(h->shape) < int(norv::HotspotShape::Picture);
    }
    // The notice appears if at least one polygon exists, until the user ticks the box that
    // suppresses it; the choice is kept in the program settings.
    if (polygons && norv::programSettings.form.showPolygonHotspotsNotice)
    {
        if (showNoticeWithDontShowAgain(owner(), trPanel("Hinweis"),
                                        trPanel("Das Projekt enthält Polygon-Hotspots. Diese werden in der aktuellen "
                                                "HTML5-Ausgabe nicht unterstützt. Bitte verwenden Sie Bitmap-Hotspots "
                                                "(PNG-, JPG-, oder GIF-Dateien) als Hotspots.")))
            norv::programSettings.form.showPolygonHotspotsNotice = false;
    }
    animationTimer->start();
}

void ToolboxHotspots::onHide()
{
    if (norv::HotspotsMouseHandler* h = handler())
    {
        // A placement that was chosen but not yet clicked is dropped, so that a later click in the
        // view does not drop a hotspot while the panel is hidden.
        h->pendingKind = -1;
        h->pendingText.clear();
        h->pendingAnchor[0] = h->pendingAnchor[1] = -1;
    }
    animationTimer->stop();
    releasePopup(nullptr);
}

// Closes the configuration popup and clears its pointer to a hotspot. A null argument means
// whichever hotspot is loaded; otherwise nothing happens unless that very hotspot is loaded. Call
// it before a hotspot is removed or replaced, since the widget holds a plain pointer that would
// dangle.
void ToolboxHotspots::releasePopup(const norv::Hotspot* hotspot)
{
    if (!configWidget->hotspot() || (hotspot && configWidget->hotspot() != hotspot))
        return;
    configPopup->close();
    configWidget->loadHotspot(nullptr, nullptr, nullptr);
}

// Works on the window passed in, which need not be the active one, so it does not use handler() or
// list(). The mouse handler and the popup must let go of their hotspots before the list is
// destroyed.
void ToolboxHotspots::cancelButtonClicked(MDIChildWin* win)
{
    if (win && win->document && win->document->panorama)
    {
        if (auto* h = dynamic_cast<norv::HotspotsMouseHandler*>(win->mouseHandler.get()))
        {
            norv::DirtyRect dirty;
            h->focusOut(dirty);
        }
        releasePopup(nullptr);
        norv::PanoramaBase& panorama = *win->document->panorama;
        if (panorama.hotspots)
            panorama.hotspots->clear();
        // The copy is cloned again instead of being moved into the panorama, so that cancelCopy_
        // itself stays intact.
        panorama.hotspots = cancelCopy_ ? cancelCopy_->clone() : std::make_unique<norv::HotspotList>();
        if (win->editState() && win->editState()->mode != norv::EditModeNone)
        {
            win->editState()->enterMode(norv::EditModeNone, 0);
            win->setEditMode(norv::EditModeNone);
        }
        win->invalidateView(6);
    }
    // The settings are restored even without a window, because colour and effect edits changed
    // them program-wide.
    norv::programSettings.applet.hotspotBlendFX = savedEffect_;
    norv::programSettings.applet.hotspotColor = savedFill_;
    norv::programSettings.applet.hotspotBorderColor = savedBorder_;
}

// ---- Placement and shape ----

bool ToolboxHotspots::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the press before the button does, so the handler is armed for a new hotspot
    // by the time the menu opens. The event is passed on afterwards; swallowing it would keep the
    // menu shut.
    if (watched == newHSButton && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress))
        if (norv::HotspotsMouseHandler* h = handler())
        {
            h->newItem = true;
            h->pendingKind = -1;
            h->pendingText.clear();
            h->pendingAnchor[0] = h->pendingAnchor[1] = -1;
        }
    return ToolboxBase::eventFilter(watched, event);
}

// Prepares the handler for a new item whose kind is still unknown. focusOut comes first to finish
// what the handler was doing; then any leftover kind, path and anchor are cleared, so a menu
// closed without a choice leaves nothing pending.
void ToolboxHotspots::armNewPlacement()
{
    if (!window())
        return;
    focusOut();
    if (norv::HotspotsMouseHandler* h = handler())
    {
        h->newItem = true;
        h->pendingKind = -1;
        h->pendingText.clear();
        h->pendingAnchor[0] = h->pendingAnchor[1] = -1;
    }
}

void ToolboxHotspots::newLFButtonClicked() { armNewPlacement(); }
void ToolboxHotspots::newLfPopup_aboutToShow() { armNewPlacement(); }

void ToolboxHotspots::editLfPopup_aboutToShow()
{
    focusOut();
    // Marks the coming choice as a change of the selected flare. Without this, a flag left over
    // from the "new" menu would turn the choice into a placement.
    if (norv::HotspotsMouseHandler* h = handler())
        h->newItem = false;
}

void ToolboxHotspots::newGraphicHotspotClicked()
{
    focusOut();
    // The same action serves for placing and for editing; applyMenuChoice tells them apart by
    // newItem.
    applyMenuChoice(actionHotspotFromFile);
}

void ToolboxHotspots::lastUsedClicked()
{
    focusOut();
    applyMenuChoice(qobject_cast<QAction*>(sender()));
}

void ToolboxHotspots::defaultIconClicked()
{
    focusOut();
    applyMenuChoice(qobject_cast<QAction*>(sender()));
}

void ToolboxHotspots::lensFlareItemClicked() { applyMenuChoice(qobject_cast<QAction*>(sender())); }

// All menu choices end here. With newItem set, the choice is stored as pending and the cursor,
// hint and selection are prepared for a click in the view; otherwise it is applied to the selected
// hotspot. The view is redrawn in both cases.
void ToolboxHotspots::applyMenuChoice(QAction* action)
{
    MDIChildWin* win = window();
    if (!win)
        return;
    // Must come before the pending fields are filled, because a focus-out can forget a pending
    // placement and would take the new choice with it.
    focusOut();
    norv::HotspotList* l = list();
    norv::Hotspot* s = l ? l->current : nullptr;
    lfFormButton->setIcon(QIcon());
    hsFormButton->setIcon(QIcon());
    norv::HotspotsMouseHandler* h = handler();
    if (h && action)
    {
        // An outlined hotspot gets its box from its outline before the kind can change, so a
        // picture replacing a polygon has a position and size to start from. Bounds of 10, 5, 30,
        // 15 give x 10, y 5, width 20 and height 10.
        if (s && s->hasOutline())
        {
            double b[4];
            if (norv::hotspotAngularBounds(*s, b))
            {
                s->x = b[0];
                s->y = b[1];
                s->width = b[2] - b[0];
                s->height = b[3] - b[1];
            }
        }
        h->pendingText.clear();
        h->pendingAnchor[0] = h->pendingAnchor[1] = -1;
        const norv::HotspotPictureProbe probe = norv::hotspotPictureProbe();
        // A picture of the menus: a new placement when armed, else the selected hotspot's new
        // picture (remembered among the recent files when it loads).
        const auto choosePicture = [&](norv::HotspotShape kind, const QJsonArray& entry) {
            const std::u16string path = entry.at(0).toString().toStdU16String();
            // Values absent from the array become -1, the same value that marks "no anchor"
            // elsewhere in this panel.
            const int anchor[2] = {entry.at(1).toInt(-1), entry.at(2).toInt(-1)};
            if (h->newItem)
            {
                h->pendingKind = int(kind);
                h->pendingText = path;
                h->pendingAnchor[0] = anchor[0];
                h->pendingAnchor[1] = anchor[1];
            }
            else if (s && l)
            {
                // The popup must release the hotspot first. After the change the code goes by the
                // returned index and does not touch s again; a negative index means the change
                // failed, and nothing is remembered.
                releasePopup(s);
                const int index = l->changeShape(s, kind, path, path.empty() ? nullptr : anchor, probe);
                if (index >= 0)
                    rememberRecentHotspotFile(l->items[std::size_t(index)].get());
            }
        };
        const QList<QAction*> recent = {actionLastUsed1, actionLastUsed2, actionLastUsed3, actionLastUsed4};
        if (action == actionHotspotFromFile)
            choosePicture(norv::HotspotShape::Picture, hotspotEntryArray(QString(), -1, -1));
        else if (recent.contains(action) || staticIconActions.contains(action))
            choosePicture(norv::HotspotShape::Picture, action->data().toJsonArray());
        else if (animationActions.contains(action))
            choosePicture(norv::HotspotShape::Animation, action->data().toJsonArray());
        else if (lensFlareActions.contains(action))
        {
            // Flare kinds follow directly after 6: the third action has index 2, so it is variant
            // 3 and kind 9.
            const int variant = lensFlareActions.indexOf(action) + 1;
            lfFormButton->setIcon(action->icon());
            if (h->newItem)
                h->pendingKind = 6 + variant;
            else if (s)
                s->shape = norv::HotspotShape(6 + variant);
        }
        if (h->newItem)
        {
            if (content_->cursor().shape() != Qt::OpenHandCursor)
                QApplication::setOverrideCursor(Qt::OpenHandCursor);
            // With nothing selected, edits made in the fields while a placement is pending cannot
            // reach the previously selected hotspot.
            if (l)
                l->current = nullptr;
            // Saved just once per placement. A second choice before the click would otherwise save
            // the hint itself as the text to restore.
            if (!hintShown_)
                savedDescription_ = owner()->Desc->text();
            hintShown_ = true;
            // The hint names what is being placed: a hotspot is no lens flare, and the browser's
            // WebGL matters to the flares alone.
            if (lensFlareActions.contains(action))
                owner()->Desc->setText(trPanel(
                    "Zum Einfügen des Lens Flares an die gewünschte Stelle im Bild klicken.\nHinweis: Lens Flares sind im "
                    "interaktiven Panorama nur dann sichtbar, wenn der Browser WebGL unterstützt und nicht blockiert."));
            else
                owner()->Desc->setText(trPanel("Zum Einfügen des Hotspots an die gewünschte Stelle im Bild klicken."));
        }
        updateHost();
        // The flag covers a single choice. The pending placement lives on in pendingKind, and the
        // next choice edits the selection unless it is armed again.
        h->newItem = false;
    }
    redraw();
}

void ToolboxHotspots::hotspotsPopupMenu_aboutToShow()
{
    // Takes back one open-hand cursor set by an earlier placement; Qt ignores the call when none
    // is set.
    QApplication::restoreOverrideCursor();
    QAction* places[] = {actionLastUsed1, actionLastUsed2, actionLastUsed3, actionLastUsed4};
    for (int i = 0; i < 4; ++i)
    {
        const QJsonArray entry =
            parseJsonArrayText(QString::fromStdU16String(norv::programSettings.applet.hotspotsLastUsedData[i]));
        fillRecentAction(places[i], entry);
        places[i]->setData(entry);
        // Unused places have an empty text and are hidden, so the submenu shows just the files
        // there are.
        places[i]->setVisible(!places[i]->text().isEmpty());
    }
}

// Gives a recent entry its text, tooltip and icon. A path starting with ':' is a Qt resource, so
// it is looked up among the built-in pictures to show their translated title; if it is not found
// there, it is treated like a file and shows its file name.
void ToolboxHotspots::fillRecentAction(QAction* action, const QJsonArray& entry)
{
    const QString path = entry.isEmpty() ? QString() : entry.at(0).toString();
    if (path.size() >= 2 && path.startsWith(QLatin1Char(':')))
    {
        for (const QList<QAction*>* set : {&staticIconActions, &animationActions})
            for (QAction* a : *set)
                if (a->data().toJsonArray().at(0).toString() == path)
                {
                    action->setText(a->text());
                    action->setToolTip(builtInPictureTooltip(path));
                    action->setIcon(QIcon(path));
                    return;
                }
    }
    action->setText(path.isEmpty() ? QString() : QFileInfo(path).fileName());
    action->setToolTip(filePictureTooltip(path));
    action->setIcon(path.isEmpty() ? QIcon() : QIcon(path));
}

void ToolboxHotspots::hsFormButtonClicked()
{
    // Cleared before the menu opens, since exec blocks until the choice has been made and would
    // otherwise run with the old flag.
    if (norv::HotspotsMouseHandler* h = handler())
        h->newItem = false;
    norv::Hotspot* s = selected();
    if (s && !isLensFlare(s))
        hotspotsPopupMenu->exec(hsFormButton->mapToGlobal(hsFormButton->rect().bottomLeft()));
}

void ToolboxHotspots::lfFormButtonClicked()
{
    if (norv::HotspotsMouseHandler* h = handler())
        h->newItem = false;
    if (isLensFlare(selected()))
        editLfPopup->exec(lfFormButton->mapToGlobal(lfFormButton->rect().bottomLeft()));
}

// ---- Edits of the selected hotspot ----

void ToolboxHotspots::delHSButtonClicked()
{
    MDIChildWin* win = window();
    if (!win)
        return;
    focusOut();
    norv::HotspotList* l = list();
    if (l && l->current)
    {
        // The popup may still point at this hotspot, so it is released before remove takes the
        // hotspot out of the list.
        releasePopup(l->current);
        l->remove(l->current);
        l->current = nullptr;
        redraw();
        updateHost();
    }
}

void ToolboxHotspots::hsEffectBoxIndexChanged(int index)
{
    const int code = effectCodeOfIndex(index);
    if (norv::Hotspot* s = selected())
    {
        // The effect is also kept as the program default, which wireHandler hands on to hotspots
        // placed later. With no selection neither is changed.
        s->effect = code;
        norv::programSettings.applet.hotspotBlendFX = code;
    }
}

void ToolboxHotspots::hsUrlEditChanged(const QString& text)
{
    if (norv::Hotspot* s = selected())
        s->url = text.toStdString();
}

void ToolboxHotspots::hsTargetEditChanged(const QString& text)
{
    if (norv::Hotspot* s = selected())
        s->target = text.toStdString();
}

void ToolboxHotspots::hsTooltipEditChanged()
{
    if (norv::Hotspot* s = selected())
        s->tooltip = hsTooltipEdit->toPlainText().toStdString();
}

void ToolboxHotspots::hsInfoBoxEditChanged()
{
    // The box shows what was typed, as text: markup typed here is never read as markup.
    if (norv::Hotspot* s = selected(); s && !showing_)
        s->infoText = norv::infoHtmlOfPlainText(hsInfoBoxEdit->toPlainText().toStdString());
}

void ToolboxHotspots::hsInfoPictureEditChanged(const QString& text)
{
    // Stored with forward slashes and without outer spaces; updateFromDocument turns the path back
    // to the platform's separators for display.
    if (norv::Hotspot* s = selected(); s && !showing_)
        s->infoPicture = QDir::fromNativeSeparators(text.trimmed()).toStdU16String();
}

void ToolboxHotspots::hsInfoVideoEditChanged(const QString& text)
{
    if (norv::Hotspot* s = selected(); s && !showing_)
        s->infoVideo = QDir::fromNativeSeparators(text.trimmed()).toStdU16String();
}

// Shared by the picture and video buttons. The chosen path is not stored here: setting the edit's
// text fires its change slot, which writes it into the hotspot. A cancelled dialog leaves
// everything as it was.
void ToolboxHotspots::chooseInfoMedia(QLineEdit* edit, const QString& title, const QString& filter)
{
    if (!selected())
        return;
    OpenDialogState state;
    state.multipleSelection = false;
    state.title = title;
    state.filterText = filter;
    const QFileInfo current(edit->text().trimmed());
    // Starts in the folder of the current file, or in the last import folder when the field names
    // no file.
    state.folder = current.fileName().isEmpty()
                       ? QString::fromStdU16String(norv::programSettings.recentFiles.importDir)
                       : current.absolutePath();
    if (runProjectOpenDialog(content_, state))
        edit->setText(QDir::toNativeSeparators(QFileInfo(state.chosenFile).absoluteFilePath()));
}

void ToolboxHotspots::hsInfoPictureButtonClicked()
{
    chooseInfoMedia(hsInfoPictureEdit, trPanel("Bild der Info-Box wählen"),
                    trPanel("Bilder (*.jpg;*.jpeg;*.png;*.webp;*.gif)|*.jpg;*.jpeg;*.png;*.webp;*.gif|"
                            "Alle Dateien (*.*)|*.*"));
}

void ToolboxHotspots::hsInfoVideoButtonClicked()
{
    chooseInfoMedia(hsInfoVideoEdit, trPanel("Video der Info-Box wählen"),
                    trPanel("Videos (*.mp4;*.webm)|*.mp4;*.webm|Alle Dateien (*.*)|*.*"));
}

// Page 1 is the info box and page 0 the link. The page switches even without a selection, but the
// action is written only for kinds that have these properties.
void ToolboxHotspots::setInfo(bool info)
{
    stackedHsTypes->setCurrentIndex(info ? 1 : 0);
    norv::Hotspot* s = selected();
    if (s && isEditableKind(s))
        s->action = info ? 1 : 0;
}

// When one radio button takes over from the other, both toggle. Each slot reads its own button's
// state, so both calls arrive at the same value whichever comes first.
void ToolboxHotspots::hsTypeLink_toggled(bool) { setInfo(!hsTypeLink->isChecked()); }
void ToolboxHotspots::hsTypeInfo_toggled(bool) { setInfo(hsTypeInfo->isChecked()); }

void ToolboxHotspots::hsColorButtonClicked()
{
    norv::Hotspot* s = selected();
    if (!window() || !s)
        return;
    focusOut();
    // Both colour buttons use this slot, and the sender tells which colour is meant.
    const bool border = sender() == hsBorderButton;
    const int initial = border ? s->borderColour : s->fillColour;
    int chosen = initial;
    bool accepted;
    // A pickColour function, when set, takes the place of the colour dialog; it reports acceptance
    // by its result and the colour through its last argument.
    if (pickColour)
        accepted = pickColour(content_, initial, chosen);
    else
    {
        const QColor colour = QColorDialog::getColor(QColor(QRgb(initial)), content_, QString());
        // The dialog returns an invalid colour when cancelled. Otherwise the alpha byte is masked
        // off: 0xFFFF8040 is stored as 0xFF8040.
        accepted = colour.isValid();
        chosen = int(colour.rgb() & 0xFFFFFF);
    }
    if (!accepted)
        return;
    storeColour(border, chosen & 0xFFFFFF);
}

// Writes the colour to the hotspot, the swatch and the program default together, so the next
// hotspot placed starts with it. The selection is fetched again, since the caller has had a dialog
// open in between.
void ToolboxHotspots::storeColour(bool border, int rgb)
{
    norv::Hotspot* s = selected();
    if (!s)
        return;
    if (border)
    {
        s->borderColour = rgb;
        colorSwatchIcon(hsBorderButton, QColor(QRgb(rgb)));
        norv::programSettings.applet.hotspotBorderColor = rgb;
    }
    else
    {
        s->fillColour = rgb;
        colorSwatchIcon(hsColorButton, QColor(QRgb(rgb)));
        norv::programSettings.applet.hotspotColor = rgb;
    }
    redraw();
}

void ToolboxHotspots::hsProjectionTypeChanged(int index)
{
    norv::Hotspot* s = selected();
    if (!window() || !s)
        return;
    focusOut();
    // Also ends the call when updateFromDocument merely shows the stored placement, so a refresh
    // does not trigger a redraw.
    if (index == s->placement)
        return;
    if (index == 1)
    {
        s->placement = 1;
        // Placement 1 needs a usable size, so one near zero is raised to 0.1. A larger size is
        // kept, also across a switch to placement 0 and back.
        if (s->size < 0.001f)
            s->size = 0.1f;
    }
    else
    {
        s->placement = 0;
    }
    redraw();
}

void ToolboxHotspots::hsConfigButtonClicked()
{
    MDIChildWin* win = window();
    norv::Hotspot* s = selected();
    if (!win || !s || !configPopup)
        return;
    // The widget edits the hotspot through this pointer while the popup stays open. popup()
    // returns at once, so the hotspot can be deleted in the meantime; releasePopup covers that.
    configWidget->loadHotspot(s, win->document->panorama.get(), win);
    configPopup->forwardViewport = win->canvas ? win->canvas->viewport() : nullptr;
    configPopup->forwardTarget = win->canvas;
    configPopup->popup(hsConfigButton->mapToGlobal(QPoint(0, 0)));
}

void ToolboxHotspots::animationTimerTimer()
{
    MDIChildWin* win = window();
    norv::HotspotList* l = list();
    if (!win || !l)
        return;
    // The hotspot under the mouse is passed along to the animations; it is null when there is no
    // view state or nothing is hovered.
    const norv::Hotspot* hovered = win->viewState ? win->viewState->currentHotspot : nullptr;
    // Redraws only when an animation reports a change, not on every tick.
    if (l->advanceAnimations(hovered))
        redraw();
}

// Gives the two lens flare menus a style with large icons, rebuilt when dark mode has changed. The
// constructor calls it with a null event, which is fine because the argument is not used.
void ToolboxHotspots::styleChanged(QEvent*)
{
    const bool dark = darkModeEnabled;
    if (iconStyle_ && dark == iconStyleDark_)
        return;
    newLfPopup->setStyle(nullptr);
    editLfPopup->setStyle(nullptr);
    delete iconStyle_;
    QStyle* app = QApplication::style();
    // An application style that is itself a proxy is replaced by its base, whose object name the
    // style factory needs to create the style.
    if (auto* proxy = qobject_cast<QProxyStyle*>(app))
        app = proxy->baseStyle();
    // A separate instance is created because a proxy style takes ownership of its base. Wrapping
    // the application's own style would destroy it together with iconStyle_.
    QStyle* fresh = QStyleFactory::create(app->objectName());
    // At 144 DPI the scale is 1.5; without an owner it falls back to 1.
    const double scale = owner() ? owner()->logicalDpiX() / 96.0 : 1.0;
    iconStyle_ = new MyIconStyle(fresh, scale);
    newLfPopup->setStyle(iconStyle_);
    editLfPopup->setStyle(iconStyle_);
    iconStyleDark_ = dark;
}
