/*
 * Builds the dockable panel that lists a panorama's images as a tree of group rows with image rows
 * beneath, and ties it to the project and the host window. Rows are created on the first show,
 * refilled by updateContents and matched to a changed image list by syncGroups. An image row holds
 * its entry's address, through which selection, current image and check boxes find their way back
 * to the project. The updating flag marks changes made by the code itself, so that the selection
 * slots don't report them to the host. The project stage decides which column choice applies:
 * above 2 the project counts as aligned.
 */
#include "ui/imagemanager/ImageManageWidget.h"

#include "engine/host/SettingsFile.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaBase.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/RenderBuffer.h"
#include "ui/imagemanager/IMTreeItem.h"
#include "ui/imagemanager/IMTreeModel.h"
#include "ui/imagemanager/IMTreeWidget.h"
#include "ui/imagemanager/ImageCells.h"
#include "ui/imagemanager/ImageManagerHost.h"
#include "ui/imagemanager/ManagerContent.h"
#include "ui/style/DpiScaling.h"
#include "ui/style/Icons.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QSpacerItem>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

// The tree's branch pictures and the manager's own icons (the resource must be named outside any
// namespace).
static void initManagerResources()
{
    // A function-local static runs its initialiser once per process, so further panels skip the
    // registration.
    static const bool done = [] {
        Q_INIT_RESOURCE(imagemanager);
        return true;
    }();
    (void)done;
}

namespace {

constexpr int kindMultiRow = 2;
// Category bits by position in columnsBox: 1 stands for the properties, 2 for the alignment, 4 for
// the exposure. Entry 3, properties and alignment, is therefore 1 | 2 = 3. The order must match
// the texts added in buildForm.
const int boxCategories[7] = {1, 2, 4, 3, 5, 6, 7};

// Looks texts up in the "QObject" context, the one their QT_TRANSLATE_NOOP marks name; under
// another context the lookup would give back the German source text.
QString trQ(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

// The entry's preview picture as a 32-bit image; null when it has none.
QImage previewPicture(norv::PanoramaBase* panorama, norv::ImageEntry* entry)
{
    norv::PanoImage* preview = entry ? entry->thumbnail.get() : nullptr;
    // Previews of any other pixel size are treated as missing, since the target below holds 32
    // bits per pixel.
    if (!preview || preview->width() < 1 || preview->height() < 1 || preview->bytesPerPixel() != 4)
        return {};
    // A QImage made from a size and a format starts with undefined pixels, so the rectangle passed
    // on spans the whole picture.
    QImage picture(preview->width(), preview->height(), QImage::Format_RGB32);
    const int rect[4] = {0, 0, preview->width(), preview->height()};
    norv::copyHeldImageToCanvas(*preview, picture, rect, panorama->postProcessor);
    return picture;
}

// The picture scaled to fit a side x side square of `base`, centred.
QImage fittedPicture(const QImage& picture, int side, const QColor& base)
{
    QImage icon(side, side, QImage::Format_RGB32);
    // The icon format has no alpha channel, so a translucent palette colour is made opaque before
    // it fills the square.
    QColor opaque = base;
    opaque.setAlpha(255);
    icon.fill(opaque);
    // With a null picture the plain square is returned, which keeps the icon column equally wide
    // for rows without a preview.
    if (!picture.isNull()) {
        const QImage scaled = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&icon);
        // Centres the shorter side: a 400 x 200 picture on a 64 pixel square is scaled to 64 x 32
        // and drawn at (0, 16).
        painter.drawImage((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled);
    }
    return icon;
}

// The form's icon (theme, then the program's pictures), else the manager's own drawing.
QIcon managerIcon(const QString& name)
{
    const QIcon icon = formIcon(name);
    // Tests the rendered pixmap rather than the icon, because a QIcon can be non-null and still
    // have nothing to draw.
    if (!icon.pixmap(16, 16).isNull())
        return icon;
    return QIcon(QStringLiteral(":/imagemanager/") + name + QStringLiteral(".svg"));
}

} // namespace

// Maps a combo box position to its category bits. An index out of range, such as the -1 of a combo
// box without a choice, falls back to the image properties.
int ImageManageWidget::categoriesOfBoxIndex(int index)
{
    return index >= 0 && index < 7 ? boxCategories[index] : 1;
}

// host falls back to the built-in defaultHost, so the methods can call it without a null check. A
// null panorama is allowed: the form and its menus are still built, but the constructor then
// returns before connecting the dock and model signals.
ImageManageWidget::ImageManageWidget(norv::PanoramaBase* pano, ImageManagerHost* managerHost)
    : QDockWidget(nullptr), panorama(pano), host(managerHost ? managerHost : &defaultHost)
{
    // Has to run first, since the lines below use the widgets and actions it creates.
    buildForm();
    optimizeButton->setStyleSheet("QToolButton { padding-right: 16px; padding-left: 16px; }");

    prefsMenu = new QMenu(this);
    const char* const parameterTexts[3] = {QT_TRANSLATE_NOOP("QObject", "Viewpoint-Korrektur"),
                                           QT_TRANSLATE_NOOP("QObject", "Selektive Ausrichtung"),
                                           QT_TRANSLATE_NOOP("QObject", "Selektive Belichtungskorrektur")};
    // The position in paramActions fixes the bit in selectiveFlags: action 0 is bit 1, action 1 is
    // bit 2 and action 2 is bit 4. prefsMenu_aboutToShow and prefsMenuActionClicked rely on this
    // order.
    for (int i = 0; i < 3; ++i) {
        paramActions[i] = prefsMenu->addAction(trQ(parameterTexts[i]));
        paramActions[i]->setCheckable(true);
        connect(paramActions[i], &QAction::triggered, this, &ImageManageWidget::prefsMenuActionClicked);
    }
    paramActions[1]->setStatusTip(
        "Die automatische Bild-Ausrichtung selektiv für einzelne Bilder aktivieren oder deaktivieren. So können "
        "z.B. einzelne Bilder von der automatischen Ausrichtung ausgeschlossen werden.");
    paramActions[2]->setStatusTip(
        "Die automatische Belichtungskorrektur selektiv für einzelne Bilder aktivieren oder deaktivieren. So können "
        "z.B. einzelne Bilder von der automatischen Belichtungskorrektur ausgeschlossen werden.");
    connect(prefsMenu, &QMenu::aboutToShow, this, &ImageManageWidget::prefsMenu_aboutToShow);
    actionSelectiveParameters->setMenu(prefsMenu);
    buildToolBar();
    scaleWidgetForDpi(this, false);
    setCursor(Qt::ArrowCursor);

    const auto& settings = norv::programSettings.imageManager;
    // thumbSize must be loaded before iconSide is called below, which derives the pixel size from
    // it.
    thumbSize = settings.thumbSize;
    propertyCategories = settings.pCategories;
    alignedCategories = settings.aCategories;
    setStyleSheet("QDockWidget { font: bold; padding-left: 10px; }");
    imageTree->setIconSize(QSize(iconSide(), iconSide()));

    buildMenus();
    if (!panorama)
        return;
    connect(this, &QDockWidget::dockLocationChanged, this, &ImageManageWidget::mDockLocationChanged);
    // Outside multi-row projects the controls for optimising and for the selective parameters are
    // hidden, and the alignment column names pixel offsets instead.
    if (panorama->projectKind != kindMultiRow) {
        imageTree->treeModel()->setHeaderText(3, trQ("Ausrichtung (x-Offset|y-Offset)"));
        optimizeButton->hide();
        bottomWidget->hide();
        actionSelectiveParameters->setVisible(false);
    }
    connect(imageTree, &IMTreeWidget::itemLinkActivated, this, &ImageManageWidget::onItemLinkActivated);
    connect(imageTree->treeModel(), &IMTreeModel::checkStateChanged, this, &ImageManageWidget::onCheckStateChanged);
    connect(imageTree->treeModel(), &QAbstractItemModel::dataChanged, this, &ImageManageWidget::tm_dataChanged);
    populated = false;
    // Starts from the project's real stage, so the first updateContents doesn't mistake the
    // opening state for a fall back from aligned to unaligned.
    alignedView = panorama->state && panorama->state->stage > 2;
    dockArea = settings.dockArea;
}

ImageManageWidget::~ImageManageWidget() = default;

void ImageManageWidget::buildForm()
{
    initManagerResources();
    setObjectName("imageManageWidget");
    resize(346, 406);
    setMinimumSize(346, 323);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    setWindowTitle(QCoreApplication::translate("imageManageWidget", "Einzelbilder verwalten"));

    actionSelectiveParameters = new QAction(this);
    actionSelectiveParameters->setObjectName("actionSelectiveParameters");
    actionSelectiveParameters->setText(QCoreApplication::translate("imageManageWidget", "Bild-Parameter"));
    actionSelectiveParameters->setIcon(managerIcon("gear_preferences"));
    actionOneStepOptimize = new QAction(QCoreApplication::translate("imageManageWidget", "Schnelle Optimierung"), this);
    actionOneStepOptimize->setObjectName("actionOneStepOptimize");
    actionTwoStepOptimize = new QAction(QCoreApplication::translate("imageManageWidget", "Standard-Optimierung"), this);
    actionTwoStepOptimize->setObjectName("actionTwoStepOptimize");
    QFont bold = actionTwoStepOptimize->font();
    bold.setWeight(75);
    actionTwoStepOptimize->setFont(bold);
    actionFullRealign = new QAction(QCoreApplication::translate("imageManageWidget", "Erneut ausrichten"), this);
    actionFullRealign->setObjectName("actionFullRealign");

    dockWidgetContents = new ManagerContent(this);
    dockWidgetContents->setObjectName("dockWidgetContents");
    // The layout gets its four parts at the end of this method, from top to bottom: tool bar,
    // column choice, tree, optimise button.
    verticalLayout = new QVBoxLayout(dockWidgetContents);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    toolbarWidget = new QWidget(dockWidgetContents);
    toolbarWidget->setObjectName("toolbarWidget");
    toolbarWidget->setMinimumHeight(54);
    horizontalLayout = new QHBoxLayout(toolbarWidget);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    propertiesWidget = new QWidget(dockWidgetContents);
    propertiesWidget->setObjectName("propertiesWidget");
    horizontalLayout_2 = new QHBoxLayout(propertiesWidget);
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    const QMargins margins = horizontalLayout_2->contentsMargins();
    horizontalLayout_2->setContentsMargins(margins.left(), 2, margins.right(), 4);
    label = new QLabel(QCoreApplication::translate("imageManageWidget", "Zeige: "), propertiesWidget);
    label->setObjectName("label");
    columnsBox = new QComboBox(propertiesWidget);
    columnsBox->setObjectName("columnsBox");
    const char* const boxTexts[7] = {
        QT_TRANSLATE_NOOP("imageManageWidget", "Bildeigenschaften"),
        QT_TRANSLATE_NOOP("imageManageWidget", "Ausrichtung"),
        QT_TRANSLATE_NOOP("imageManageWidget", "Belichtung"),
        QT_TRANSLATE_NOOP("imageManageWidget", "Eigenschaften und Ausrichtung"),
        QT_TRANSLATE_NOOP("imageManageWidget", "Eigenschaften und Belichtung"),
        QT_TRANSLATE_NOOP("imageManageWidget", "Ausrichtung und Belichtung"),
        QT_TRANSLATE_NOOP("imageManageWidget", "Alles"),
    };
    // Filling the combo box moves its index from -1 to 0. That happens before connectSlotsByName,
    // so on_columnsBox_currentIndexChanged isn't called while imageTree doesn't exist yet.
    for (const char* text : boxTexts)
        columnsBox->addItem(QCoreApplication::translate("imageManageWidget", text));
    columnsBox->setMinimumWidth(164);
    columnsBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QFont normal = columnsBox->font();
    normal.setWeight(50);
    columnsBox->setFont(normal);
    thumbButton = new QToolButton(propertiesWidget);
    thumbButton->setObjectName("thumbButton");
    thumbButton->setMinimumHeight(24);
    thumbButton->setIcon(managerIcon("thumbs"));
    thumbButton->setIconSize(QSize(16, 16));
    thumbButton->setCheckable(false);
    thumbButton->setPopupMode(QToolButton::InstantPopup);
    thumbButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    thumbButton->setToolTip(QCoreApplication::translate("imageManageWidget", "Größe Miniaturbilder"));
    horizontalLayout_2->addWidget(label);
    horizontalLayout_2->addWidget(columnsBox);
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout_2->addWidget(thumbButton);

    imageTree = new IMTreeWidget(dockWidgetContents);
    imageTree->setObjectName("imageTree");
    imageTree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    imageTree->setLineWidth(1);
    imageTree->setMidLineWidth(0);
    imageTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    imageTree->setSelectionMode(QAbstractItemView::MultiSelection);
    imageTree->setIconSize(QSize(128, 128));
    imageTree->setTextElideMode(Qt::ElideLeft);
    imageTree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    imageTree->setUniformRowHeights(false);
    imageTree->setAllColumnsShowFocus(true);
    imageTree->setWordWrap(false);
    imageTree->header()->setStretchLastSection(true);

    bottomWidget = new QWidget(dockWidgetContents);
    bottomWidget->setObjectName("bottomWidget");
    horizontalLayout_3 = new QHBoxLayout(bottomWidget);
    horizontalLayout_3->setObjectName("horizontalLayout_3");
    const QMargins bottomMargins = horizontalLayout_3->contentsMargins();
    horizontalLayout_3->setContentsMargins(bottomMargins.left(), 7, bottomMargins.right(), 9);
    optimizeButton = new QToolButton(bottomWidget);
    optimizeButton->setObjectName("optimizeButton");
    optimizeButton->setMinimumHeight(23);
    optimizeButton->setText(QCoreApplication::translate("imageManageWidget", "Ausrichtung optimieren"));
    optimizeButton->setPopupMode(QToolButton::InstantPopup);
    optimizeButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout_3->addWidget(optimizeButton);
    horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    verticalLayout->addWidget(toolbarWidget);
    verticalLayout->addWidget(propertiesWidget);
    verticalLayout->addWidget(imageTree);
    verticalLayout->addWidget(bottomWidget);
    setWidget(dockWidgetContents);
    // Connects the slots named on_<object>_<signal> to the children by object name. It must come
    // after all of them are created and named, and renaming columnsBox or imageTree without its
    // slots would silently cut the connection.
    QMetaObject::connectSlotsByName(this);
}

void ImageManageWidget::buildToolBar()
{
    // The bar sits in the panel's own layout; a tool bar host window of its own would never be shown.
    auto* bar = new QToolBar(toolbarWidget);
    toolBar = bar;
    bar->setObjectName(QStringLiteral("imageToolBar"));
    bar->setMinimumWidth(180);
    bar->setContextMenuPolicy(Qt::NoContextMenu);
    horizontalLayout->addWidget(bar);
    bar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    bar->setFloatable(false);
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(16, 16));
    bar->setStyleSheet(
        "QToolBar QToolButton{ padding-left: 8; padding-right: 8; padding-bottom: 6; padding-top: 6;  }");
    // These actions belong to the main window and are only shown here, so their state and handlers
    // are shared with it. An action the host doesn't know is left out.
    for (const char* name : {"actionImportImages2", "actionRemoveSelectedImages", "actionReplaceImages"})
        if (QAction* action = host->mainWindowAction(name))
            bar->addAction(action);
    // The expanding spacer takes up the free width and pushes the parameter action to the far end
    // of the bar.
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    bar->addAction(actionSelectiveParameters);
    // The tool bar creates the button for an action by itself, so it has to be looked up by its
    // default action. With the instant popup a plain click opens the parameter menu.
    for (QToolButton* button : bar->findChildren<QToolButton*>())
        if (button->defaultAction() == actionSelectiveParameters)
            button->setPopupMode(QToolButton::InstantPopup);
}

// Creates the thumbnail, optimise and context menus. The first two reset their check marks or
// enabled state just before they open; the context menu borrows main window actions, which
// on_imageTree_customContextMenuRequested has refreshed.
void ImageManageWidget::buildMenus()
{
    thumbMenu = new QMenu(this);
    const char* const sizeTexts[3] = {QT_TRANSLATE_NOOP("QObject", "kleine Miniaturbilder"),
                                      QT_TRANSLATE_NOOP("QObject", "mittlere Miniaturbilder"),
                                      QT_TRANSLATE_NOOP("QObject", "große Miniaturbilder")};
    // The loop index is the thumbSize value: 0 small, 1 medium, 2 large. thumbSizeActionClicked
    // and iconSide use the same numbering.
    for (int i = 0; i < 3; ++i) {
        thumbActions[i] = thumbMenu->addAction(trQ(sizeTexts[i]));
        thumbActions[i]->setCheckable(true);
        connect(thumbActions[i], &QAction::triggered, this, &ImageManageWidget::thumbSizeActionClicked);
    }
    connect(thumbMenu, &QMenu::aboutToShow, this, &ImageManageWidget::thumbMenu_aboutToShow);
    thumbButton->setMenu(thumbMenu);

    optimizeMenu = new QMenu(this);
    for (QAction* action : {actionOneStepOptimize, actionTwoStepOptimize, actionFullRealign}) {
        optimizeMenu->addAction(action);
        connect(action, &QAction::triggered, this, &ImageManageWidget::optimizeActionClicked);
    }
    connect(optimizeMenu, &QMenu::aboutToShow, this, &ImageManageWidget::optimizeMenu_aboutToShow);
    optimizeButton->setMenu(optimizeMenu);

    contextMenu = new QMenu(this);
    auto add = [this](const char* name) {
        if (QAction* action = host->mainWindowAction(name))
            contextMenu->addAction(action);
    };
    add("actionImgSelectAll");
    add("actionDeselectAll");
    contextMenu->addSeparator();
    add("actionEditMask");
    // Key points are offered for multi-row projects only; details and blendings only for the other
    // kinds.
    if (panorama && panorama->projectKind == kindMultiRow) {
        add("actionEditKeyPoints");
        add("actionEditImgAlignment");
    } else {
        add("actionEditImgAlignment");
        add("actionEditDetails");
        add("actionEditBlendings");
    }
    add("actionEditExposure");
    contextMenu->addSeparator();
    add("actionImageProperties");
    add("actionOpenContainingFolder");
    contextMenu->addSeparator();
    add("actionReplaceImages");
}

// Gives the icon's side in device pixels, scaled from 96 dpi: medium thumbnails have 64 pixels,
// which at 120 dpi makes 120 * 64 / 96 = 80. A thumbSize other than 1 or 2 counts as small, 32
// pixels.
int ImageManageWidget::iconSide() const
{
    const int base = thumbSize == 1 ? 64 : thumbSize == 2 ? 128 : 32;
    return int(imageTree->logicalDpiX() * base / 96.0);
}

// Guards writes to the program settings, which are shared by all panels: a panel that is hidden or
// belongs to an inactive document window keeps its choices to itself.
bool ImageManageWidget::activeAndVisible() const
{
    return host->isActiveDocumentWindow() && isVisible();
}

// Two column choices are kept side by side, one for aligned projects and one for the stages
// before. Passing stage 2 therefore switches the visible columns without losing the other choice.
int ImageManageWidget::categories() const
{
    return panorama && panorama->state && panorama->state->stage > 2 ? alignedCategories : propertyCategories;
}

// ---- Window ----

void ImageManageWidget::setEditMode(int mode, bool refresh)
{
    // Modes 0 and 1 show the panel and 2 to 13 hide it; with any other number its visibility stays
    // as it is. The contents are brought up to date in each case.
    if (mode == 0 || mode == 1) {
        imageTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Showing comes before updateContents because showEvent creates the rows on the first
        // show.
        show();
    } else if (mode >= 2 && mode <= 13) {
        hide();
    }
    updateContents(refresh, refresh);
}

// Sets the icon size and, with rebuild, replaces the image rows. New rows are needed because each
// icon was drawn at a fixed pixel size in createImageItem; changing the view's icon size alone
// doesn't redraw them.
void ImageManageWidget::applyThumbSize(bool rebuild)
{
    imageTree->setIconSize(QSize(iconSide(), iconSide()));
    if (!rebuild)
        return;
    // Replacing a row keeps the child count, so the loop bound holds while the rows are exchanged.
    for (int g = 0; g < imageTree->topLevelItemCount(); ++g)
        for (int p = 0; p < imageTree->topLevelItem(g)->childCount(); ++p)
            refreshImageItem(g, p);
    imageTree->header()->resizeSections(QHeaderView::ResizeToContents);
}

void ImageManageWidget::thumbSizeActionClicked()
{
    const int before = thumbSize;
    // The clicked action is recognised by sender(), so this works only when called through the
    // signal.
    for (int i = 0; i < 3; ++i) {
        if (sender() == thumbActions[i])
            thumbSize = i;
    }
    // Makes the three actions exclusive by hand. A click toggles a checkable action, so choosing
    // the current size again would otherwise leave it unchecked. setChecked doesn't emit
    // triggered, so this slot isn't entered again.
    for (int i = 0; i < 3; ++i)
        thumbActions[i]->setChecked(i == thumbSize);
    if (activeAndVisible())
        norv::programSettings.imageManager.thumbSize = thumbSize;
    if (thumbSize != before)
        applyThumbSize(true);
}

void ImageManageWidget::thumbMenu_aboutToShow()
{
    for (int i = 0; i < 3; ++i)
        thumbActions[i]->setChecked(i == thumbSize);
}

// Stores the new choice for the current side of stage 2 only, then applies it. Group rows are
// refilled as well, since their cell is built from categories(); image cells don't depend on it
// and just have their columns shown or hidden.
void ImageManageWidget::on_columnsBox_currentIndexChanged(int index)
{
    const int bits = categoriesOfBoxIndex(index);
    if (panorama && panorama->state && panorama->state->stage > 2) {
        alignedCategories = bits;
        if (activeAndVisible())
            norv::programSettings.imageManager.aCategories = bits;
    } else {
        propertyCategories = bits;
        if (activeAndVisible())
            norv::programSettings.imageManager.pCategories = bits;
    }
    updateContents(false, true);
}

// All three optimisation steps are offered only once the project is aligned.
void ImageManageWidget::optimizeMenu_aboutToShow()
{
    for (QAction* action : {actionOneStepOptimize, actionTwoStepOptimize, actionFullRealign})
        action->setEnabled(alignedView);
}

// Shows the selective flags as check marks. Before alignment the last two are disabled and
// unchecked while their bits stay stored: flags of 6 show no marks at stage 2 and both marks from
// stage 3 on.
void ImageManageWidget::prefsMenu_aboutToShow()
{
    if (!panorama || !panorama->state)
        return;
    const int flags = panorama->state->selectiveFlags;
    paramActions[1]->setEnabled(alignedView);
    paramActions[2]->setEnabled(alignedView);
    paramActions[0]->setChecked(flags & 1);
    paramActions[1]->setChecked(alignedView && (flags & 2));
    paramActions[2]->setChecked(alignedView && (flags & 4));
}

void ImageManageWidget::updateOptimizeButton()
{
    const bool aligned = panorama && panorama->state && panorama->state->stage > 2;
    optimizeButton->setEnabled(aligned);
    QFont font = optimizeButton->font();
    // Weight 75 is bold and 50 normal on Qt's 0 to 99 scale; the bold text tells the user that a
    // new optimisation is advised.
    font.setWeight(panorama && panorama->state && panorama->state->reoptimiseAdvised ? 75 : 50);
    optimizeButton->setFont(font);
}

void ImageManageWidget::on_imageTree_customContextMenuRequested(const QPoint& pos)
{
    if (!panorama)
        return;
    // For a scroll area the position of a context menu request is relative to the viewport, so the
    // viewport does the mapping and not the tree itself.
    const QPoint global = imageTree->viewport()->mapToGlobal(pos);
    // If the host has its context menu enabled, the main window's input image menu is used and the
    // panel's own one isn't opened, even when that menu can't be found.
    if (host->contextMenuEnabled()) {
        if (QMenu* menu = host->mainWindowMenu("menuInputImages"))
            menu->exec(global);
        return;
    }
    // The panel's menu contains the main window's own actions, so their enabled state is refreshed
    // before it opens.
    host->refreshInputImageActions();
    contextMenu->exec(global);
}

// Opening a group brings rows into view that can be wider than the present columns.
void ImageManageWidget::on_imageTree_expanded(const QModelIndex&)
{
    resizeAllColumns();
}

// Collapsing keeps the column widths as they are.
void ImageManageWidget::on_imageTree_collapsed(const QModelIndex&) {}

void ImageManageWidget::resizeAllColumns()
{
    for (int column = 0; column < IMTreeItem::columnCount; ++column)
        imageTree->resizeColumnToContents(column);
}

// The width a user gave the panel, or the one it opens with, was measured at another font: at a
// larger one the columns lie beyond its edge. When it first shows beside the view, the panel takes
// the width its columns need, as far as the view keeps a third of the window.
void ImageManageWidget::fitWidthToColumns()
{
    QMainWindow* window = host->dockWindow();
    if (!window || !isVisible() || isFloating()) return;
    const Qt::DockWidgetArea area = window->dockWidgetArea(this);
    if (area != Qt::LeftDockWidgetArea && area != Qt::RightDockWidgetArea) return;
    // What the tree lacks in width to show its columns without scrolling; zero or less means that
    // they already fit.
    const int missing = imageTree->widthShowingAllColumns() - imageTree->width();
    const int widest = window->width() * 2 / 3;
    // The panel only grows, and at most to two thirds of the window. In a window of 1500 pixels
    // the limit is 1000: a panel of 346 that lacks 200 becomes 546, one that lacks 800 stops at
    // 1000.
    if (missing > 0 && width() < widest)
        window->resizeDocks({this}, {std::min(width() + missing, widest)}, Qt::Horizontal);
}

// The order matters. populate creates the rows, updateContents sets the columns and button states,
// and only then is the host asked to pass on its selection, since selectImages can mark existing
// rows only.
void ImageManageWidget::showEvent(QShowEvent* event)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    populate();
    updateContents(false, false);
    host->syncImageManagerSelection();
    QDockWidget::showEvent(event);
    QApplication::restoreOverrideCursor();
    if (!widthFitted) {
        widthFitted = true;
        // Once the window has laid the dock out beside the view.
        QTimer::singleShot(0, this, &ImageManageWidget::fitWidthToColumns);
    }
}

// The event is refused so that Qt doesn't close the dock itself; the host decides what closing the
// panel means.
void ImageManageWidget::closeEvent(QCloseEvent* event)
{
    event->ignore();
    host->closeImageManager();
}

void ImageManageWidget::resizeEvent(QResizeEvent* event)
{
    QDockWidget::resizeEvent(event);
    storeDockGeometry();
}

// Remembers the size across the dock's edge: the width for the left and right areas (1 and 2), the
// height for top and bottom (4 and 8). The other dimension follows from the window and isn't
// stored. Resizes while the panel is hidden or its document inactive are ignored.
void ImageManageWidget::storeDockGeometry()
{
    if (!activeAndVisible())
        return;
    if (QMainWindow* window = host->dockWindow())
        dockArea = int(window->dockWidgetArea(this));
    auto& settings = norv::programSettings.imageManager;
    if (dockArea == 1 || dockArea == 2)
        settings.width = width();
    else if (dockArea == 4 || dockArea == 8)
        settings.height = dockWidgetContents->height();
}

// Keeps the member and the program setting in step; storeDockGeometry uses the area to choose
// between width and height.
void ImageManageWidget::mDockLocationChanged(Qt::DockWidgetArea area)
{
    norv::programSettings.imageManager.dockArea = int(area);
    dockArea = int(area);
}

// ---- Rows ----

int ImageManageWidget::listedImageCount() const
{
    if (!panorama)
        return 0;
    int count = int(panorama->images.size());
    // From stage 2 on, the last entry of a full-circle project that isn't multi-row gets no row of
    // its own. With 9 entries, 8 are listed, and index 8 is valid in panorama->images but has no
    // row.
    const bool wrapCopy = panorama->projectKind != kindMultiRow && panorama->settings &&
                          panorama->settings->fullCircle && count >= 2 && panorama->state &&
                          panorama->state->stage >= 2;
    return wrapCopy ? count - 1 : count;
}

// Finds the image behind a row by counting the members of its group in project order. With the
// groups 0, 1, 0, the row at position 1 of group 0 is image 2. Returns -1 for negative arguments
// or when the group has fewer listed images.
int ImageManageWidget::imageIndexAt(int group, int position) const
{
    if (group < 0 || position < 0)
        return -1;
    const int listed = listedImageCount();
    for (int i = 0, n = 0; i < listed; ++i) {
        if (panorama->images[std::size_t(i)]->group != group)
            continue;
        // n advances only for images of the wanted group, because the others were skipped above.
        if (n++ == position)
            return i;
    }
    return -1;
}

// Finds a row's image by the stored address. The pointer is compared but not dereferenced, so a
// row whose entry is no longer in the project simply gives -1, as do group rows and a null item.
int ImageManageWidget::imageIndexOf(const IMTreeItem* item) const
{
    if (!item || item->kind != 1 || !panorama)
        return -1;
    const auto* entry = static_cast<const norv::ImageEntry*>(item->userPointer());
    const auto at = std::find(panorama->images.begin(), panorama->images.end(), entry);
    return at == panorama->images.end() ? -1 : int(at - panorama->images.begin());
}

// Group rows have kind 0 and no user pointer, by which the other methods tell them from image
// rows. The caller must hand the new item to the tree.
IMTreeItem* ImageManageWidget::createGroupItem(int group)
{
    auto* item = new IMTreeItem(0, nullptr, group);
    for (int column = 0; column < IMTreeItem::columnCount; ++column)
        item->setData(column, Qt::TextAlignmentRole, int(Qt::AlignLeft | Qt::AlignVCenter));
    fillGroupItem(group, item);
    return item;
}

// Builds a complete image row of kind 1, with the entry's address as its user pointer. imageIndex
// must be valid, as the image list is accessed without a check, and the caller has to insert the
// row.
IMTreeItem* ImageManageWidget::createImageItem(int imageIndex)
{
    norv::ImageEntry* entry = panorama->images[std::size_t(imageIndex)];
    const QImage picture = previewPicture(panorama, entry);
    const QColor base = imageTree->palette().color(QPalette::Base);
    auto* item = new IMTreeItem(1, entry, 0);
    item->setData(0, Qt::DecorationRole, QIcon(QPixmap::fromImage(fittedPicture(picture, iconSide(), base))));
    // Besides the small icon the row keeps the preview at its full size; without a preview no
    // thumbnail is set.
    if (!picture.isNull())
        item->setThumbnail(std::make_unique<QPixmap>(QPixmap::fromImage(picture)));
    for (int column = 1; column < IMTreeItem::columnCount; ++column)
        item->setData(column, Qt::TextAlignmentRole, int(Qt::AlignLeft | Qt::AlignVCenter));
    fillImageItem(imageIndex, item);
    return item;
}

// Creates the rows once; later calls only set the menu policy. After that, syncGroups takes care
// of changes in the image list.
void ImageManageWidget::populate()
{
    imageTree->setContextMenuPolicy(Qt::CustomContextMenu);
    if (!panorama || populated)
        return;
    updating = true;
    int largest = -1;
    for (norv::ImageEntry* entry : panorama->images)
        largest = std::max(largest, entry->group);
    // Each number up to the largest gets a row, even without images, because a group's number is
    // also its row number. With images in groups 0 and 2, an empty row 1 stands between them.
    // Without images largest stays -1 and no row is made.
    for (int g = 0; g <= largest; ++g)
        imageTree->addTopLevelItem(createGroupItem(g));
    const int listed = listedImageCount();
    for (int i = 0; i < listed; ++i) {
        const int g = panorama->images[std::size_t(i)]->group;
        IMTreeItem* group = imageTree->topLevelItem(g);
        if (g < 0 || !group)
            continue; // an image of a negative group gets no row
        group->insertChild(group->childCount(), createImageItem(i));
    }
    imageTree->expandTopLevelItems();
    resizeAllColumns();
    populated = true;
    updating = false;
}

// Replaces a row by a newly built one, so that icon, thumbnail and texts all come from the current
// entry. The image is found by its position in the group, which requires the rows to be in project
// order.
void ImageManageWidget::refreshImageItem(int groupRow, int position)
{
    IMTreeItem* old = imageTree->childItem(groupRow, position);
    const int imageIndex = imageIndexAt(groupRow, position);
    // A row with no image of its group behind it is left alone.
    if (!old || imageIndex < 0)
        return;
    // Has to be read now, as the old item is deleted below. The selection is put back once the new
    // row is in the tree.
    const bool wasSelected = old->selected;
    const bool wasUpdating = updating;
    updating = true;
    delete imageTree->takeChildItem(groupRow, position);
    IMTreeItem* item = createImageItem(imageIndex);
    imageTree->insertChildItem(groupRow, position, item);
    if (wasSelected)
        item->setSelected(true);
    // Restores the earlier value instead of clearing the flag, so a caller that has set it stays
    // protected.
    updating = wasUpdating;
}

// Rebuilds all image rows, or only the selected ones. refreshImageItem selects the new row again,
// so the selection is the same afterwards.
void ImageManageWidget::refreshImageItems(bool onlySelected)
{
    for (int g = 0; g < imageTree->topLevelItemCount(); ++g) {
        for (int p = 0; p < imageTree->topLevelItem(g)->childCount(); ++p) {
            if (!onlySelected || imageTree->childItem(g, p)->selected)
                refreshImageItem(g, p);
        }
    }
}

// Brings the tree in line with the image list after images were added, removed, reordered or
// regrouped. Group rows are added or removed at the end only, so the row number stays equal to the
// group number. Rows that still fit are kept and their texts aren't refilled here.
void ImageManageWidget::syncGroups()
{
    if (!panorama)
        return;
    updating = true;
    int n = 0;
    for (norv::ImageEntry* entry : panorama->images)
        n = std::max(n, entry->group + 1);
    while (imageTree->topLevelItemCount() < n)
        imageTree->addTopLevelItem(createGroupItem(imageTree->topLevelItemCount()));
    // The loop depends on the item's destructor taking it out of the tree, since the count has to
    // fall with each pass.
    while (imageTree->topLevelItemCount() > n)
        delete imageTree->topLevelItem(imageTree->topLevelItemCount() - 1);
    for (int g = 0; g < n; ++g)
        syncGroupImages(g);
    imageTree->expandTopLevelItems();
    updating = false;
}

// Changes the group's rows into the wanted order with as few new rows as possible, because
// building one means scaling its preview. Rows are matched by entry address, then moved, created
// or dropped.
void ImageManageWidget::syncGroupImages(int group)
{
    IMTreeItem* groupItem = imageTree->topLevelItem(group);
    if (group < 0 || !groupItem || !panorama)
        return;
    std::vector<int> wanted;
    const int listed = listedImageCount();
    for (int i = 0; i < listed; ++i)
        if (panorama->images[std::size_t(i)]->group == group)
            wanted.push_back(i);
    const int n = int(wanted.size());
    bool built = false;
    const bool wasUpdating = updating;
    updating = true; // moved rows keep their selection without telling the document
    // After step i, the rows 0 to i match the wanted order. From A, B, C to A, C: A stays, C is
    // found at 2 and moved to 1, and B is pushed to the end, where the trimming below removes it.
    for (int i = 0; i < n && i < groupItem->childCount(); ++i) {
        void* entry = panorama->images[std::size_t(wanted[std::size_t(i)])];
        if (groupItem->child(i)->userPointer() == entry)
            continue;
        int found = -1;
        // The search can start behind i, as the rows before it are already settled.
        for (int later = i + 1; later < groupItem->childCount(); ++later) {
            if (groupItem->child(later)->userPointer() == entry) {
                found = later;
                break;
            }
        }
        if (found >= 0) {
            IMTreeItem* moved = groupItem->takeChild(found);
            // Read before the row is inserted again and then applied anew, because a row loses its
            // place in the view's selection when it is taken out.
            const bool wasSelected = moved->selected;
            groupItem->insertChild(i, moved);
            if (wasSelected)
                moved->setSelected(true);
        } else {
            groupItem->insertChild(i, createImageItem(wanted[std::size_t(i)]));
            built = true;
        }
    }
    // Rows that no wanted image has claimed have gathered at the end by now.
    while (groupItem->childCount() > n)
        delete groupItem->takeChild(groupItem->childCount() - 1);
    while (groupItem->childCount() < n) {
        // The child count serves both as the insert position and as the index of the next wanted
        // image, because the rows so far match the start of the list.
        groupItem->insertChild(groupItem->childCount(), createImageItem(wanted[std::size_t(groupItem->childCount())]));
        built = true;
    }
    updating = wasUpdating;
    // Moved or removed rows need no wider columns, so only new ones cause a resize.
    if (built)
        resizeAllColumns();
}

// Adapts the panel to the project's present stage. refreshImages refills all rows, refreshGroups
// only the group cells; columns, combo box and optimise button are updated in either case. It
// doesn't add or remove rows, which is the task of populate and syncGroups.
void ImageManageWidget::updateContents(bool refreshImages, bool refreshGroups)
{
    if (!panorama)
        return;
    const bool wasAligned = alignedView;
    alignedView = panorama->state && panorama->state->stage > 2;
    updateOptimizeButton();
    // Falling back from aligned refills the image rows unasked, since their alignment and exposure
    // texts depend on alignedView. The step forward doesn't, so a caller must then pass
    // refreshImages.
    const bool rebuildImages = refreshImages || (wasAligned && !alignedView);
    if (rebuildImages || refreshGroups) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        for (int g = 0; g < imageTree->topLevelItemCount(); ++g) {
            IMTreeItem* group = imageTree->topLevelItem(g);
            fillGroupItem(g, group);
            // The image is looked up by the row's entry; a row without one yields -1, and
            // fillImageItem leaves it as it is.
            if (rebuildImages)
                for (int p = 0; p < group->childCount(); ++p)
                    fillImageItem(imageIndexOf(group->child(p)), group->child(p));
        }
        const int rows = imageTree->topLevelItemCount();
        // Without rows there is no valid last index to announce.
        if (rows > 0) {
            IMTreeModel* model = imageTree->treeModel();
            model->announceChanged(model->index(0, 0), model->index(rows - 1, IMTreeItem::columnCount - 1));
        }
        QApplication::restoreOverrideCursor();
    }

    // Column 0 is always visible. Bit 1 governs the columns 1 and 2, bit 2 column 3 and bit 4
    // column 5. A choice of 5 = 1 | 4 thus shows 0, 1, 2 and 5 and hides the alignment.
    const int shown = categories();
    imageTree->setColumnHidden(0, false);
    imageTree->setColumnHidden(1, !(shown & 1));
    imageTree->setColumnHidden(2, !(shown & 1));
    imageTree->setColumnHidden(3, !(shown & 2));
    imageTree->setColumnHidden(4, true);
    imageTree->setColumnHidden(5, !(shown & 4));
    resizeAllColumns();
    for (int i = 0; i < 7; ++i) {
        if (boxCategories[i] == shown) {
            // Without the blocker the new index would call on_columnsBox_currentIndexChanged,
            // which stores the choice and calls this method again.
            const QSignalBlocker blocker(columnsBox);
            columnsBox->setCurrentIndex(i);
        }
    }
}

// ---- Cells ----

void ImageManageWidget::fillImageItem(int imageIndex, IMTreeItem* item)
{
    // A row whose image can't be found keeps its old contents.
    if (imageIndex < 0 || !panorama || !item)
        return;
    ImageValues values;
    ImageRowState state;
    collectImageValues(panorama, imageIndex, values, state);
    const QString tip = imageToolTipHtml(values);
    item->setData(0, Qt::ToolTipRole, tip);
    item->setData(1, Qt::DisplayRole, fileCellHtml(values));
    item->setData(1, Qt::ToolTipRole, tip);
    item->setData(2, Qt::DisplayRole, propertiesCellHtml(values));
    item->setData(3, Qt::DisplayRole, alignmentCellHtml(values, state, panorama->projectKind, alignedView));
    item->setData(5, Qt::DisplayRole, exposureCellHtml(values, state, alignedView));
    const int flags = panorama->state ? panorama->state->selectiveFlags : 0;
    // A cell has a check box only while it holds data for the check state role. Removing the data,
    // instead of storing an unchecked state, makes the box disappear when the selective option is
    // off.
    if (flags & 2)
        item->setCheckState(3, state.alignmentChecked ? Qt::Checked : Qt::Unchecked);
    else
        item->removeData(3, Qt::CheckStateRole);
    if (flags & 4)
        item->setCheckState(5, state.exposureChecked ? Qt::Checked : Qt::Unchecked);
    else
        item->removeData(5, Qt::CheckStateRole);
    item->setCheckState(4, Qt::Unchecked);
}

// Rebuilds the group's single cell from the texts its images share. The row's hover flags go into
// the HTML, which is why tm_dataChanged calls this when the mouse reaches or leaves a link.
void ImageManageWidget::fillGroupItem(int group, IMTreeItem* item)
{
    if (!panorama || !item)
        return;
    GroupValues values;
    const int count = collectGroupValues(panorama, group, values);
    item->setData(0, Qt::DisplayRole,
                  groupCellHtml(values, item->lensHover, item->vignHover, panorama->projectKind, count, categories(),
                                alignedView));
    item->setData(0, Qt::ToolTipRole, QString());
}

// ---- Actions ----

void ImageManageWidget::onItemLinkActivated(const QModelIndex& index, const QString& anchor)
{
    IMTreeItem* item = imageTree->treeModel()->itemForIndex(index);
    if (!item)
        return;
    // Group rows offer the links for lens, vignetting and focal length. Image rows offer the
    // angles and the exposure, and any other anchor is ignored.
    if (item->kind == 0) {
        if (anchor == QLatin1String("lens") || anchor == QLatin1String("vign")) {
            editLensParameters();
        } else if (anchor == QLatin1String("focal1") || anchor == QLatin1String("focal2")) {
            if (QAction* presets = host->mainWindowAction("actionPresets"))
                presets->trigger();
        }
        return;
    }
    // Code 0 means that the anchor is none of the three angles, so the exposure link is tested
    // next.
    const int code = anchor == QLatin1String("yaw")     ? 1
                     : anchor == QLatin1String("pitch") ? 2
                     : anchor == QLatin1String("roll")  ? 3
                                                        : 0;
    if (code)
        host->editImageAlignment(currentImage(), code);
    else if (anchor == QLatin1String("exposure"))
        host->editImageExposure(currentImage(), 9);
}

// Only a true result from the host has consequences: the first group's cell is refilled and a new
// optimisation advised. fillGroupItem accepts the null item of an empty tree.
void ImageManageWidget::editLensParameters()
{
    if (!panorama || !host->editLensParameters(panorama))
        return;
    fillGroupItem(0, imageTree->topLevelItem(0));
    if (panorama->state)
        panorama->state->reoptimiseAdvised = true;
    updateOptimizeButton();
}

// Follows the link under the mouse in a group row by the hover anchor in its render cache. The
// names ending in _sr count as the same link as those without.
void ImageManageWidget::tm_dataChanged(const QModelIndex& topLeft, const QModelIndex&, const QVector<int>&)
{
    IMTreeItem* item = imageTree->treeModel()->itemForIndex(topLeft);
    if (!item || item->kind != 0 || topLeft.column() >= IMTreeItem::columnCount)
        return;
    const QString& anchor = item->renderCache[topLeft.column()].hoverAnchor;
    const bool vign = anchor == QLatin1String("vign") || anchor == QLatin1String("vign_sr");
    const bool lens = anchor == QLatin1String("lens") || anchor == QLatin1String("lens_sr");
    // An unchanged hover state ends here, which spares building the cell again at each change of
    // the data. The new flags are stored before the refill, so a nested call would also stop at
    // this point.
    if (vign == item->vignHover && lens == item->lensHover)
        return;
    item->vignHover = vign;
    item->lensHover = lens;
    fillGroupItem(item->groupIndex, item);
}

// Writes a check box state to the image entry and announces the cell. Column 3 sets or clears the
// lowest three bits of optimizeFlags together and leaves the rest: 8 becomes 15 when checked and 8
// again when unchecked. Any other column is treated as exposure, bit 1 of optionFlags, so callers
// must pass 3 or 5.
void ImageManageWidget::setCheckedFlags(IMTreeItem* item, int column, bool checked)
{
    auto* entry = static_cast<norv::ImageEntry*>(item->userPointer());
    if (!entry)
        return;
    if (column == 3) {
        if (checked)
            entry->optimizeFlags |= 7;
        else
            entry->optimizeFlags &= ~7;
    } else {
        if (checked)
            entry->optionFlags |= 1;
        else
            entry->optionFlags &= ~1;
    }
    const QModelIndex cell = imageTree->treeModel()->indexForItem(item, column);
    imageTree->treeModel()->announceChanged(cell, cell);
}

// Carries a clicked check box over to the project and to the other selected image rows. Group rows
// have no user pointer and are ignored, as is column 4.
void ImageManageWidget::onCheckStateChanged(IMTreeItem* item, int column)
{
    if (!item || !item->userPointer() || (column != 3 && column != 5))
        return;
    const bool checked = item->checkState(column) == Qt::Checked;
    setCheckedFlags(item, column, checked);
    // Only checking a box touches the advice, and it sets it to whether the project is aligned;
    // unchecking leaves it as it was.
    if (checked && panorama && panorama->state) {
        panorama->state->reoptimiseAdvised = alignedView;
        updateOptimizeButton();
    }
    // The selected rows follow the clicked one even when that row isn't part of the selection
    // itself.
    for (IMTreeItem* other : imageTree->selectedItems()) {
        if (other == item || other->kind != 1)
            continue;
        other->setCheckState(column, checked ? Qt::Checked : Qt::Unchecked);
        setCheckedFlags(other, column, checked);
    }
}

// Moves the clicked option into its bit of selectiveFlags. Changing the alignment or exposure
// option also advises a new optimisation; the first option doesn't.
void ImageManageWidget::prefsMenuActionClicked()
{
    if (!panorama || !panorama->state)
        return;
    norv::ProjectState& state = *panorama->state;
    const int before = state.selectiveFlags;
    auto* action = qobject_cast<QAction*>(sender());
    const bool checked = action && action->isChecked();
    if (action == paramActions[0]) {
        state.selectiveFlags = checked ? (state.selectiveFlags | 1) : (state.selectiveFlags & ~1);
    } else if (action == paramActions[1]) {
        if (checked) {
            state.selectiveFlags |= 2;
        } else {
            state.selectiveFlags &= ~2;
            if (panorama->projectKind == kindMultiRow)
                static_cast<norv::PanoramaMultiRow*>(panorama)->chooseAnchorImage();
        }
        state.reoptimiseAdvised = true;
    } else if (action == paramActions[2]) {
        state.selectiveFlags = checked ? (state.selectiveFlags | 4) : (state.selectiveFlags & ~4);
        state.reoptimiseAdvised = true;
    }
    // Image rows are refilled because their check boxes come and go with these bits.
    if (state.selectiveFlags != before)
        updateContents(true, false);
    // Covers the case in which the flags stayed the same and updateContents wasn't called.
    updateOptimizeButton();
}

// Hands the chosen step to the host as 0, 1 or 2. While a modal window is open the click is
// dropped.
void ImageManageWidget::optimizeActionClicked()
{
    if (host->modalWindowOpen())
        return;
    QObject* action = sender();
    if (action == actionOneStepOptimize)
        host->realignMultiRowPanorama(0);
    else if (action == actionTwoStepOptimize)
        host->realignMultiRowPanorama(1);
    else if (action == actionFullRealign)
        host->realignMultiRowPanorama(2);
}

// Starts the same step as actionTwoStepOptimize, the entry shown in bold.
void ImageManageWidget::on_optimizeButton_clicked()
{
    if (host->modalWindowOpen())
        return;
    host->realignMultiRowPanorama(1);
}

// Sends the tree's selection to the document as image indices. Selected group rows give -1 and are
// left out, and an empty selection is passed on as an empty list.
void ImageManageWidget::on_imageTree_itemSelectionChanged()
{
    if (updating)
        return;
    std::vector<int> indices;
    IMTreeModel* model = imageTree->treeModel();
    for (const QModelIndex& row : imageTree->selectionModel()->selectedRows()) {
        const int index = imageIndexOf(model->itemForIndex(row));
        if (index >= 0)
            indices.push_back(index);
    }
    host->applyManagerSelection(indices);
    host->invalidateView(6);
    host->updateActions(0);
}

// A group row or no row at all gives -1, which is passed on as the current item. When the host
// already has this index, nothing is sent, so the two sides don't keep notifying each other.
void ImageManageWidget::on_imageTree_currentItemChanged(IMTreeItem* current, IMTreeItem*)
{
    if (updating || !panorama)
        return;
    const int index = imageIndexOf(current);
    if (index == host->currentItem())
        return;
    host->setCurrentItem(index);
    host->invalidateView(6);
    host->updateActions(0);
}

// Makes the tree show exactly the given images as selected and returns whether any row had to
// change. Only rows that differ are touched; indices without a row have no effect.
bool ImageManageWidget::selectImages(const std::vector<int>& imageIndices)
{
    // The document's own selection: not echoed back to it row by row.
    const bool wasUpdating = updating;
    updating = true;
    bool changed = false;
    for (int g = 0; g < imageTree->topLevelItemCount(); ++g) {
        IMTreeItem* group = imageTree->topLevelItem(g);
        for (int p = 0; p < group->childCount(); ++p) {
            IMTreeItem* row = group->child(p);
            const int index = imageIndexOf(row);
            const bool wanted = std::find(imageIndices.begin(), imageIndices.end(), index) != imageIndices.end();
            // A row that isn't attached to a view counts as unselected, whatever its flag says.
            const bool selected = row->view && row->selected;
            if (wanted != selected) {
                row->setSelected(wanted);
                changed = true;
            }
        }
    }
    updating = wasUpdating;
    return changed;
}

// Makes an image's row the current one without telling the host. Returns false if it already was.
// An index out of range or without a row leaves target invalid, which clears the current row; this
// also happens for the unlisted last entry of a full circle.
bool ImageManageWidget::setCurrentImage(int imageIndex)
{
    if (imageIndex == currentImage())
        return false;
    updating = true;
    QModelIndex target;
    if (imageIndex >= 0 && panorama && imageIndex < int(panorama->images.size())) {
        const int group = panorama->images[std::size_t(imageIndex)]->group;
        IMTreeItem* groupItem = imageTree->topLevelItem(group);
        for (int p = 0; groupItem && p < groupItem->childCount(); ++p)
            if (imageIndexOf(groupItem->child(p)) == imageIndex)
                target = imageTree->treeModel()->indexForItem(groupItem->child(p), 0);
    }
    // NoUpdate moves the current row only and leaves the selection untouched.
    imageTree->selectionModel()->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    updating = false;
    return true;
}

// Gives -1 while the panel is hidden, even if the tree still has a current row, and also when that
// row is a group.
int ImageManageWidget::currentImage() const
{
    if (!isVisible())
        return -1;
    return imageIndexOf(imageTree->treeModel()->itemForIndex(imageTree->currentIndex()));
}
