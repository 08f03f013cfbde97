/*
 * Builds the application's main window and keeps its menus, tool bars and document windows in step
 * with the document in front. Most commands pass the current document to a free function and leave
 * the result to updateActions, which takes one snapshot of the state and hands that copy to the
 * menu rules. A document belongs either to its MDI child window or to the windowless list in
 * documents, and currentDocument looks in that order. Startup, task choice and project opening
 * arrive as events in customEvent, so they run from the event loop. The flags closing,
 * updatingActions and startupPending hold back work that would come at the wrong moment.
 */
#include "ui/dialogs/settings/AboutDialog.h"
#include "ui/dialogs/settings/LocationDialog.h"
#include "ui/dialogs/settings/PrefsDialog.h"
#include "ui/dialogs/settings/RawSettingsDialog.h"
#include "ui/dialogs/settings/UpdateCheckDialog.h"
#include "ui/QuillmereQT.h"

#include "ui/mainwindow/EffectFilterHost.h"

#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/interchange/PtoFile.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/project/Hotspot.h"
#include "engine/webexport/WebExportHost.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/view/PanoDocument.h"
#include "platform/profile.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/dialogs/output/ExportSaveDialog.h"
#include "ui/document/MDIChildWin.h"
#include "ui/document/MyMDIArea.h"
#include "ui/document/PanoPreviewThumb.h"
#include "ui/imagemanager/MDIImageManager.h"
#include "ui/mainwindow/AlignCommands.h"
#include "ui/mainwindow/DocumentWindowGlue.h"
#include "ui/mainwindow/EditCommands.h"
#include "ui/mainwindow/ExportCommands.h"
#include "ui/mainwindow/HelpLinks.h"
#include "ui/mainwindow/ImageCommands.h"
#include "ui/mainwindow/MenuState.h"
#include "ui/mainwindow/ProjectCommands.h"
#include "ui/mainwindow/TaskChecks.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/DocumentHooks.h"
#include "ui/mainwindow/ViewCommands.h"
#include "ui/shell/FormatText.h"
#include "ui/shell/LanguageChoice.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/ProgressDialog.h"
#include "ui/shell/ProjectLoading.h"
#include "ui/shell/ProjectTypeDialog.h"
#include "ui/shell/SplashDialog.h"
#include "ui/style/DarkMode.h"
#include "ui/style/DpiScaling.h"
#include "ui/style/Icons.h"
#include "ui/toolwindows/ToolboxDialog.h"

#include <QActionGroup>
#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QSignalMapper>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <mutex>

// Declared ahead because customEvent calls it before its definition further down.
static void automaticUpdateCheck(QWidget* window);

// Null until a window is registered here; the destructor resets it if it still points at the
// window being destroyed. Code that can run before or after the window's life has to test it
// first.
QuillmereQT* mainWindow = nullptr;

QWidget* documentMainWindow() { return mainWindow; }

// The result points into the main window's own array, so it is valid only while that window lives.
// The argument must be an index into directionCursors, in the order of the cursorFiles list in
// buildWindow: 0 is the cursor_CRROTATE picture, 1 cursor_CRLEFT and so on. Without a main window
// the result is null.
const QCursor* mainWindowDirectionCursor(int which)
{
    return mainWindow ? &mainWindow->directionCursors[std::size_t(which)] : nullptr;
}

namespace {

// Set while updateActions runs; it returns at once when called again from a signal it caused.
bool updatingActions = false;

// Takes the full geometry of each screen in desktop coordinates, so a screen left of the primary
// one has a negative x. showEvent passes the list to readWindowGeometry together with the stored
// settings.
std::vector<norv::ScreenRect> screenRects()
{
    std::vector<norv::ScreenRect> rects;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        rects.push_back({g.x(), g.y(), g.width(), g.height()});
    }
    return rects;
}

// Every tool button that shows the action opens its menu at once.
void instantPopup(QAction* action)
{
    // The buttons exist only once the action has been put into a tool bar, so this has to be
    // called after the insertion; before it, the loop finds no button and the mode stays as it
    // was.
    for (QWidget* widget : action->associatedWidgets())
        if (auto* button = qobject_cast<QToolButton*>(widget))
            button->setPopupMode(QToolButton::InstantPopup);
}

QIcon taskIcon(const char* name)
{
    const QString path = QStringLiteral(":/taskTypes/BMPS/png/") + QLatin1String(name);
    QIcon icon(path + QStringLiteral("32.png"));
    icon.addFile(path + QStringLiteral("32@2x.png"));
    return icon;
}

// A tool bar that finds room again while it shows its overflow button (its actions changed and
// its window grew meanwhile) hides the button in the middle of showing it, which leaves the button
// marked hidden yet visible, standing over the bar's last buttons. The guard sees the button
// shown while marked hidden and completes the hiding once the layouts have settled.
class OverflowButtonGuard : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The cast below relies on the filter being installed on widgets only, which buildWindow
        // does with the overflow buttons. Returning false at the end lets the button handle its
        // own event as usual.
        if (event->type() == QEvent::Show) {
            auto* button = static_cast<QWidget*>(watched);
            // isHidden reports the explicit hidden mark, not what is on the screen. In an ordinary
            // show the mark is already cleared when the event arrives, so nothing is scheduled.
            // The button is also the timer's context: if it is destroyed first, the call is
            // dropped.
            if (button->isHidden())
                QTimer::singleShot(0, button, [button] {
                    // The state is tested again because the layouts may have shown or hidden the
                    // button properly between the event and this call; only the contradictory
                    // pair, marked hidden and yet visible, is repaired.
                    if (!button->isHidden() || !button->isVisible()) return;
                    // hide() returns early for a widget that already carries the hidden mark, so
                    // the mark is taken off first. Without this line the call below would change
                    // nothing and the button would stay on the screen.
                    button->setAttribute(Qt::WA_WState_Hidden, false);
                    button->hide();
                });
        }
        return false;
    }
};

} // namespace

// The base window gets a null parent whatever the caller passes, so no other widget deletes this
// one. The order of the steps matters: setupUi creates the actions and bars that buildWindow
// rearranges, and the image manager and tool window are installed on the finished window.
QuillmereQT::QuillmereQT(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(nullptr, flags), documents(std::make_unique<DocumentList>())
{
    Q_UNUSED(parent); // always a top-level window
    initStyleResources();
    rememberPlatformStyle();
    ui.setupUi(this);
    buildWindow();
    installImageManager();
    installToolWindow(this);
    // The web export's map page edits the location of the document it exports, over its own dialog.
    norv::webExportUiHooks.geotagDialog = [](void* parent) {
        // The hook captures nothing and looks the main window up when it is called, so a call
        // after the window's end does nothing instead of using a dead object. The parent comes as
        // a void pointer and the cast is unchecked: it must really be a QWidget.
        if (norv::PanoDocument* document = mainWindow ? mainWindow->currentDocument() : nullptr)
            editDocumentLocation(static_cast<QWidget*>(parent), *document);
    };
    // A temporary folder that cannot be used: the preferences open on their first page, where the
    // folder is chosen. Without a nested event loop, so the caller's own loop goes on.
    connect(this, &QuillmereQT::temporaryFolderPreferencesRequested, this, [this] {
        // One preferences dialog at a time: a further request while one exists under this window
        // is ignored, since its folder page can be used for the same purpose.
        if (findChild<PrefsDialog*>()) return;
        auto* dialog = new PrefsDialog(this);
        // open() returns at once and leaves no owner on the stack, so the dialog has to free
        // itself when it is closed.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->tempFolderTaken = [this] { checkTempFolderAccess(true); };
        dialog->catList->setCurrentRow(0);
        dialog->open();
    });
}

// Runs once, from the constructor. Widgets and actions are created before the steps that look for
// them: buttons are styled after their action is in a bar, signals are mostly connected after the
// control is filled, and updateActions comes last because it touches nearly everything made here.
void QuillmereQT::buildWindow()
{
    const double factor = dpiScaleFactor(this);

    // Preview modes: one exclusive group, the unblended preview first.
    previewModeGroup = new QActionGroup(this);
    // Exclusive, so checking one preview mode unchecks the other two. The view menu and the
    // drop-down of the preview button show these same three actions and therefore agree without
    // further work.
    previewModeGroup->setExclusive(true);
    for (QAction* action :
         {ui.previewNonBlendedImages, ui.previewBlendedImagesMB, ui.previewBlendedImageLinear})
        previewModeGroup->addAction(action);
    ui.previewNonBlendedImages->setChecked(true);
    ui.actionBatchProcessing->setVisible(false);
    hdrIconState = 0;
    hdrIcon = ui.actionHDRTonemapping->icon();
    hdrEnabledIcon = QIcon(QStringLiteral(":/icons/icons/QuilloIcons/png/HDR_enabled.png"));
    if (factor > 1) hdrEnabledIcon.addFile(QStringLiteral(":/icons/icons/QuilloIcons/png2x/HDR_enabled.png"));

    // The "Vorschau" heading of the view menu: a titled separator in the dark design, a label
    // with a line in the light one.
    previewHeaderAction = new QWidgetAction(this);
    previewHeaderAction->setObjectName(QStringLiteral("previewHeaderAction"));
    auto* heading = new QWidget(this);
    // The heading is a widget inside a menu; disabled, it takes no click and looks like a title,
    // not like an entry.
    heading->setEnabled(false);
    auto* headingLayout = new QHBoxLayout(heading);
    headingLayout->setSpacing(6);
    headingLayout->setContentsMargins(8, 2, 0, 2);
    auto* headingLabel = new QLabel(tr("Vorschau"), heading);
    headingLabel->setEnabled(false);
    headingLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    auto* line = new QFrame(heading);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette linePalette = line->palette();
    // A plain line frame is drawn in the WindowText colour, so that role is set to a slightly
    // darker window colour. darker(114) divides the brightness by 1.14: a background value of 240
    // gives a line of about 210.
    linePalette.setColor(QPalette::WindowText, linePalette.color(QPalette::Window).darker(114));
    line->setPalette(linePalette);
    headingLayout->addWidget(headingLabel);
    headingLayout->addWidget(line);
    previewHeaderAction->setDefaultWidget(heading);
    // Both headings are inserted in front of the same action, so they stand next to each other
    // above the preview modes. Their visibility is set in opposite ways below and in
    // updateViewControls, which keeps them from showing together.
    ui.menuView->insertAction(ui.previewNonBlendedImages, previewHeaderAction);
    previewSeparator = ui.menuView->insertSection(ui.previewNonBlendedImages, tr("Vorschau"));
    previewSeparator->setObjectName(QStringLiteral("previewSeparator"));

    // The stored choice of design. From here on darkModeEnabled is the working copy; the two
    // design commands change it together with the setting, and closeEvent writes it back before
    // saving.
    darkModeEnabled = norv::programSettings.form.winDarkMode4;
    previewSeparator->setVisible(darkModeEnabled);
    previewHeaderAction->setVisible(!darkModeEnabled);
    heading->setVisible(!darkModeEnabled);
    // The property records whether the icon is inverted at the moment. It starts as false, for the
    // icon as the form loaded it, so that the first refreshDarkActionIcon inverts it exactly when
    // the dark design is on.
    ui.actionImgManage2->setProperty("dark", false);
    applyDarkMode(this, &darkModeEnabled);
    refreshDarkActionIcon();

    // The text is looked up under the context QuillmereQTClass; tr would search under this class's
    // own name instead. The key goes through the translation as well, so a language file can
    // assign another one than F10.
    ui.actionOverview->setText(QCoreApplication::translate("QuillmereQTClass", "Übersicht"));
    ui.actionOverview->setShortcut(QKeySequence(QCoreApplication::translate("QuillmereQTClass", "F10")));
    ui.actionSaveAsScreensaver->setVisible(false);

    QIcon windowIcon(QStringLiteral(":/QuillmereQT/ProgramIcons/ProgramIconStd1616.png"));
    windowIcon.addFile(QStringLiteral(":/QuillmereQT/ProgramIcons/ProgramIconStd3232.png"));
    setWindowIcon(windowIcon);
    // Every other window (documents, tool window, dialogs) shows it too.
    QApplication::setWindowIcon(windowIcon);

    mdiArea = new MyMDIArea(this);
    mdiArea->setObjectName(QStringLiteral("mdiArea"));
    mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdiArea->setBackground(QBrush(QColor(0x80, 0x80, 0x80)));
    // The main window disposes of its former central widget here. Pointers the form kept into it
    // must not be used afterwards, hence the resets that follow.
    setCentralWidget(mdiArea);
    ui.centralWidget = nullptr; // went with the central widget it replaced
    ui.verticalLayout = nullptr;
    connect(mdiArea, &QMdiArea::subWindowActivated, this, &QuillmereQT::childWinActivated);
    // Turns the triggered signal of a window-list entry into a call with the window it stands for.
    // on_menuWindow_aboutToShow fills in the pairs each time it builds the list.
    windowMapper = new QSignalMapper(this);
    connect(windowMapper, &QSignalMapper::mappedWidget, this, &QuillmereQT::setActiveSubWindow);

    // Main tool bar: the drop-downs of the input images, the alignment, the edit and
    // post-processing menus and the save commands.
    inputImagesToolAction = new QAction(this);
    inputImagesToolAction->setObjectName(QStringLiteral("inputImagesToolAction"));
    inputImagesToolAction->setIconText(ui.menuInputImages->menuAction()->iconText());
    inputImagesToolAction->setIcon(formIcon(QStringLiteral("single_img")));
    inputImagesToolAction->setToolTip(ui.menuInputImages->toolTip());
    inputImagesToolAction->setStatusTip(ui.menuInputImages->statusTip());
    auto* inputMenu = new QMenu(this);
    // The drop-down shares the action objects of the menu, so enabling, texts and keys hold in
    // both places. It copies the list as it is now: an action added to menuInputImages later would
    // have to be added here too.
    inputMenu->addActions(ui.menuInputImages->actions());
    inputImagesToolAction->setMenu(inputMenu);
    // This is a separate menu object, so opening it does not announce the form's menu. Connecting
    // it to the same slot applies the same rules before either one is shown.
    connect(inputMenu, &QMenu::aboutToShow, this, &QuillmereQT::on_menuInputImages_aboutToShow);
    connect(ui.actionImgPanoInfo, &QAction::triggered, this,
            &QuillmereQT::on_actionImageProperties2_triggered);
    ui.mainToolBar->insertAction(ui.actionPresets, inputImagesToolAction);
    instantPopup(inputImagesToolAction);
    ui.mainToolBar->insertSeparator(ui.actionPresets);

    stitchPopup = new QMenu(this);
    stitchPopup->setObjectName(QStringLiteral("stitchPopup"));
    stitchPopup->addAction(ui.actionStitchPartial);
    stitchPopup->addAction(ui.actionStitch360);
    connect(stitchPopup, &QMenu::aboutToShow, this, &QuillmereQT::stitchPopup_aboutToShow);
    stitchToolAction = new QAction(formIcon(QStringLiteral("stitch")), tr("Ausrichten"), this);
    stitchToolAction->setObjectName(QStringLiteral("stitchToolAction"));
    stitchToolAction->setMenu(stitchPopup);
    stitchToolAction->setStatusTip(tr("4. Schritt: Bilder ausrichten und angleichen"));
    stitchToolAction->setToolTip(tr("Bilder ausrichten"));
    ui.mainToolBar->insertAction(ui.actionRender, stitchToolAction);
    instantPopup(stitchToolAction);
    connect(stitchToolAction, &QAction::triggered, this, &QuillmereQT::stitchTBAction_triggered);

    ui.menuBearbeiten->setToolTip(tr("Korrekturen am Panorama vornehmen"));
    ui.menuBearbeiten->setStatusTip(tr("Manuelles Bearbeiten des Panoramas"));
    // The tips are set twice because the menu and its action are two objects: the tool bar button
    // takes its tool tip and status tip from the action, not from the menu.
    ui.menuBearbeiten->menuAction()->setToolTip(tr("Korrekturen am Panorama vornehmen"));
    ui.menuBearbeiten->menuAction()->setStatusTip(tr("Manuelles Bearbeiten des Panoramas"));
    ui.mainToolBar->insertAction(ui.actionRender, ui.menuBearbeiten->menuAction());
    instantPopup(ui.menuBearbeiten->menuAction());
    for (QWidget* widget : ui.menuBearbeiten->menuAction()->associatedWidgets())
        if (auto* button = qobject_cast<QToolButton*>(widget)) editMenuToolButton = button;

    ui.actionPostProcessingTonemap->setVisible(false);
    ui.menuOptimize->removeAction(ui.actionPostProcessingTonemap);
    ui.menuOptimize->menuAction()->setToolTip(
        tr("Darstellung des fertigen Bildes verfeinern und verbessern"));
    ui.menuOptimize->menuAction()->setStatusTip(
        tr("Darstellung des fertigen Bildes verfeinern und verbessern"));
    ui.mainToolBar->insertAction(ui.actionHotspots, ui.menuOptimize->menuAction());
    instantPopup(ui.menuOptimize->menuAction());
    // Menus leave out the tool tips of their actions unless this is switched on.
    ui.menuOptimize->setToolTipsVisible(true);

    savePopup = new QMenu(this);
    savePopup->setObjectName(QStringLiteral("savePopup"));
    savePopup->addAction(ui.actionSaveAsImage);
    savePopup->addAction(ui.actionSaveAsFlash);
    savePopup->addSeparator();
    savePopup->addAction(ui.actionSaveProjectAs);
    connect(savePopup, &QMenu::aboutToShow, this, &QuillmereQT::savePopup_aboutToShow);
    saveToolAction = new QAction(formIcon(QStringLiteral("save")), tr("Speichern"), this);
    saveToolAction->setObjectName(QStringLiteral("saveToolAction"));
    saveToolAction->setToolTip(tr("Panorama speichern"));
    saveToolAction->setMenu(savePopup);
    ui.mainToolBar->insertAction(ui.actionPrintPanorama, saveToolAction);
    instantPopup(saveToolAction);

    // The tool bar is too low for texts under the icons: the drop-downs that no text rule covers
    // show their icons only.
    for (QAction* action : {ui.menuBearbeiten->menuAction(), saveToolAction})
        for (QWidget* widget : action->associatedWidgets())
            if (auto* button = qobject_cast<QToolButton*>(widget))
                button->setToolButtonStyle(Qt::ToolButtonIconOnly);

    QFont bold = ui.mainToolBar->font();
    bold.setBold(true);
    stitchToolAction->setFont(bold);
    ui.actionRender->setFont(bold);
    for (QAction* action : {ui.actionStitchPartial, ui.actionStitch360}) {
        QFont own = action->font();
        own.setBold(true);
        action->setFont(own);
    }

    for (QAction* action : {ui.menuExportSingleImages->menuAction()}) {
        action->setToolTip(tr("Einzelbilder des Panoramas zur Nachbearbeitung speichern"));
        action->setStatusTip(tr("Einzelbilder des Panoramas zur Nachbearbeitung speichern"));
    }
    ui.menuImportExport->menuAction()->setToolTip(
        tr("Bestehende Panoramabilder importieren oder Einzelbilder exportieren"));
    ui.menuImportExport->menuAction()->setStatusTip(
        tr("Bestehende Panoramabilder importieren oder Einzelbilder exportieren"));

    // Task selection at the bottom.
    taskCombo = new QComboBox(this);
    taskCombo->setObjectName(QStringLiteral("taskCombo"));
    taskCombo->setIconSize(QSize(64, 32));
    // The row order is a contract: modeIndexChanged turns rows 0, 1 and 2 into the project kinds
    // 2, 0 and 1, and customEvent selects rows by the same numbers. A new or moved row needs both
    // places changed.
    taskCombo->addItem(taskIcon("multirow"), tr("Panorama erstellen"));
    taskCombo->addItem(taskIcon("singlerow"), tr("Klassisches, einreihiges Panorama erstellen"));
    taskCombo->addItem(taskIcon("dokument"), tr("Dokument zusammenfügen"));
    QFont first = taskCombo->font();
    first.setBold(true);
    taskCombo->setItemData(0, first, Qt::FontRole);
    taskCombo->setCurrentIndex(0);
    // Connected after filling, because the first addItem on an empty combo box changes the current
    // index and would call modeIndexChanged while the window is half built.
    connect(taskCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QuillmereQT::modeIndexChanged);
    taskLabel = new QLabel(tr("Aufgabe:"), this);
    taskLabel->setObjectName(QStringLiteral("taskLabel"));
    taskLabel->setMargin(8);
    ui.taskToolBar->addWidget(taskLabel);
    ui.taskToolBar->addWidget(taskCombo);

    // View controls in front of the zoom actions.
    viewLabel = new QLabel(tr("Ansicht:") + QLatin1Char(' '), this);
    viewLabel->setObjectName(QStringLiteral("viewLabel"));
    viewCombo = new QComboBox(this);
    viewCombo->setObjectName(QStringLiteral("viewCombo"));
    viewCombo->setToolTip(tr("Ansicht"));
    // The position of an entry is what viewBoxIndexChanged receives. Rows 0 to 2 are the named
    // views, rows 3 to 18 the reductions from 1:16 to 1:1, and rows 19 to 24 the enlargements from
    // 2:1 to 7:1.
    viewCombo->addItem(tr("Originalgröße"));
    viewCombo->addItem(tr("Optimale Höhe"));
    viewCombo->addItem(tr("Übersicht"));
    for (int n = 16; n >= 1; --n)
        viewCombo->addItem(tr("1:%d").replace(QLatin1String("%d"), QString::number(n)));
    for (int n = 2; n <= 7; ++n)
        viewCombo->addItem(tr("%d:1").replace(QLatin1String("%d"), QString::number(n)));
    connect(viewCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QuillmereQT::viewBoxIndexChanged);
    viewSlider = new QSlider(Qt::Horizontal, this);
    viewSlider->setObjectName(QStringLiteral("viewSlider"));
    // Setting the range moves the slider from 0 to 32, which counts as a change; it is done before
    // the connection below so that no handler sees it. A stored thumbnail size outside 32 to 512
    // is brought to the nearer end when it is set.
    viewSlider->setRange(32, 512);
    viewSlider->setMaximumWidth(256);
    connect(viewSlider, &QSlider::valueChanged, this, &QuillmereQT::viewSliderValueChanged);
    // Inside a tool bar a widget is shown and hidden through the action that insertWidget returns,
    // since the bar's layout goes by that action. updateViewControls therefore switches these
    // three and not the widgets. The shared insertion point puts label, combo box and slider in
    // this order in front of the zoom actions.
    viewLabelAction = ui.viewToolBar->insertWidget(ui.actionZoomIn, viewLabel);
    viewComboAction = ui.viewToolBar->insertWidget(ui.actionZoomIn, viewCombo);
    viewSliderAction = ui.viewToolBar->insertWidget(ui.actionZoomIn, viewSlider);

    previewButton = new QToolButton(this);
    previewButton->setObjectName(QStringLiteral("previewButton"));
    previewButton->setText(tr("Vorschau"));
    previewButton->setPopupMode(QToolButton::InstantPopup);
    previewButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* previewMenu = new QMenu(previewButton);
    previewMenu->addAction(ui.previewNonBlendedImages);
    previewMenu->addAction(ui.previewBlendedImageLinear);
    previewMenu->addAction(ui.previewBlendedImagesMB);
    previewButton->setMenu(previewMenu);
    previewButtonAction = ui.viewToolBar->addWidget(previewButton);
    // Starts in the form with the zoom controls. It touches the actions, labels and headings
    // created so far, so it cannot move further up.
    updateViewControls(false);

    // An empty widget that takes up the spare width and so pushes the image manager's button to
    // the far end of the bar.
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui.mainToolBar->addWidget(spacer);
    ui.mainToolBar->addAction(ui.actionImgManage2);
    for (QWidget* widget : ui.actionImgManage2->associatedWidgets())
        if (auto* button = qobject_cast<QToolButton*>(widget))
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);

    // Two rows at the top: the grouped small tool bars beside the overview, then the main tool
    // bar.
    for (QToolBar* bar : {ui.arrangeToolBar, ui.projectBar, ui.viewToolBar}) removeToolBar(bar);
    auto* thumb = new PanoPreviewThumb(ui.thumbnailToolBar, true);
    thumb->setObjectName(QStringLiteral("overviewThumb"));
    // As wide as the window has room for, down to a third: on a small screen the overview gives
    // way before the window grows past the screen.
    thumb->setMinimumSize(160, 64);
    thumb->setMaximumSize(480, 64);
    thumb->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    thumb->setToolTip(tr("Übersicht"));
    thumb->setStatusTip(tr("Übersicht - Bei gedrückter linker Maustaste im Bild navigieren"));
    ui.thumbnailToolBar->addWidget(thumb);
    overviewThumb = thumb;
    // Bars keep their place in the window until they are removed, so they are taken out and added
    // again in the wanted order: small bars, overview, line break, main bar.
    for (QToolBar* bar : {ui.groupToolBar, ui.thumbnailToolBar, ui.mainToolBar}) removeToolBar(bar);
    addToolBar(Qt::TopToolBarArea, ui.groupToolBar);
    addToolBar(Qt::TopToolBarArea, ui.thumbnailToolBar);
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, ui.mainToolBar);
    // removeToolBar hides a bar besides taking it out of the layout; adding it again does not
    // bring it back on the screen, so it is shown explicitly.
    for (QToolBar* bar : {ui.groupToolBar, ui.thumbnailToolBar, ui.mainToolBar}) bar->setVisible(true);
    // A tool bar cannot stack other bars in rows, but a main window's bar area can. This inner
    // window is embedded in groupToolBar for that reason: the project and arrange bars share its
    // first row, the view bar has the second.
    auto* group = new QMainWindow(ui.groupToolBar, Qt::Widget);
    group->setObjectName(QStringLiteral("groupWindow"));
    group->setMinimumWidth(270);
    // Two rows of small bars, as high as they need at the present font.
    group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A main window offers by default a context menu that switches its bars on and off; the inner
    // window is not to show one of its own.
    group->setContextMenuPolicy(Qt::NoContextMenu);
    group->addToolBar(Qt::TopToolBarArea, ui.projectBar);
    group->addToolBar(Qt::TopToolBarArea, ui.arrangeToolBar);
    group->addToolBarBreak(Qt::TopToolBarArea);
    group->addToolBar(Qt::TopToolBarArea, ui.viewToolBar);
    // These three were hidden by the removal from the outer window, so they are shown again in
    // their new one.
    for (QToolBar* bar : {ui.projectBar, ui.arrangeToolBar, ui.viewToolBar}) bar->setVisible(true);
    ui.groupToolBar->addWidget(group);

    // The paddings follow the logical resolution. At 96 dpi, 96/24 gives 4 above and below and
    // 96/32 gives 3 at the sides of the small bars; at 144 dpi the values are 6 and, rounded up
    // from 4.5, 5.
    const int dpi = logicalDpiX();
    // The main bar's buttons are as tall as the small bars' (the bar sizes from them): a padding
    // of 10 above and below would make it half as tall again as the bar the form means.
    ui.mainToolBar->setStyleSheet(
        QStringLiteral("QToolBar QToolButton{ padding-left: 8; padding-right: 8; padding-bottom: %1; padding-top: %1;  }")
            .arg(qRound(dpi / 24.0)));
    const QString small =
        QStringLiteral("QToolBar QToolButton{ padding-left: %1; padding-right: %1; padding-top: %2; "
                       "padding-bottom: %2;   }")
            .arg(qRound(dpi / 32.0))
            .arg(qRound(dpi / 24.0));
    for (QToolBar* bar : {ui.arrangeToolBar, ui.projectBar, ui.viewToolBar}) bar->setStyleSheet(small);

    scaleWidgetForDpi(this, false);
    // The overflow button has this fixed object name inside Qt and is looked for among the bar's
    // direct children only. The guard is made a child of the button it watches, so the two end
    // together; a bar without such a button is passed over.
    for (QToolBar* bar : {ui.projectBar, ui.arrangeToolBar, ui.viewToolBar, ui.mainToolBar})
        if (auto* overflow = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly))
            overflow->installEventFilter(new OverflowButtonGuard(overflow));

    // Stays true until the startup event has been handled or a command line or handed-over project
    // makes it needless. While it is set, createDocument does not bring up the task chooser, which
    // the startup event runs itself at its end.
    startupPending = true;
    closing = false;
    // The position in this list is the index that mainWindowDirectionCursor takes, so the order
    // must stay. The loop below reads one name for each element of directionCursors: nine names
    // serve an array of at most nine.
    static const char* const cursorFiles[] = {"cursor_CRROTATE",  "cursor_CRLEFT",     "cursor_CRRIGHT",
                                              "cursors_CRUP",     "cursor_CRDOWN",     "cursor_CRLEFTUP",
                                              "cursor_CRRIGHTUP", "cursor_CRLEFTDOWN", "cursors_CRRIGHTDOWN"};
    for (std::size_t i = 0; i < directionCursors.size(); ++i)
        directionCursors[i] = QCursor(QPixmap(QStringLiteral(":/cursors/BMPS/") +
                                              QLatin1String(cursorFiles[i]) + QStringLiteral(".png")),
                                      16, 16);

    documentCounter = 0;
    lastSeenDocument = nullptr;
    panoImportDialog = nullptr;
    setWindowTitle(QStringLiteral("Quillmere 4.0.2"));
    refreshDarkActionIcon();
    // Three menu texts followed by three file filters, in matching order: entry n and entry n + 3
    // belong to the same kind of export, for example 0 and 3 to layers in a PSD file, 1 and 4 to
    // the series of TIFFs.
    exportTexts = {tr("Bilder in Ebenen speichern..."),
                   tr("Bilder in nummerierter Folge von TIFFs speichern..."),
                   tr("Bilder in einem Multipage-TIFF speichern..."),
                   tr("Adobe Photoshop (*.psd)|*.psd"),
                   tr("Multiple TIFFs (*.tif;*.tiff)|*.tif;*.tiff"),
                   tr("Multipage-TIFF (*.tif;*.tiff)|*.tif;*.tiff")};
    connectDocumentWindows(*this);
    connectDocumentCommands(*this);
    // Comes last because it applies the menu rules to the actions and controls created above; the
    // argument is not used.
    updateActions(0);
}

QuillmereQT::~QuillmereQT()
{
    // The document windows go with the base window, after this object's members: nothing they
    // report on the way may reach this window any more.
    closing = true;
    if (mdiArea) mdiArea->disconnect(this);
    // The global pointer refers to the registry this window owns, so it has to be cleared before
    // the members are destroyed. The comparison leaves a registry alone that something else has
    // put there.
    if (norv::imageIoRegistry == ioRegistry.get()) norv::imageIoRegistry = nullptr;
    if (mainWindow == this) mainWindow = nullptr;
    stopEffectFilters();
}

// The document of the active window comes first; with no such window it is the last one in the
// windowless list, and null when that is empty too. The pointer is borrowed: closing the window or
// changing the task can replace the document, so it should be fetched anew and not kept.
norv::PanoDocument* QuillmereQT::currentDocument() const
{
    if (MDIChildWin* window = currentDocumentWindow()) return window->document.get();
    return documents->items.empty() ? nullptr : documents->items.back().get();
}

// Collects what the menu rules need into one plain copy, so that the rules of one update judge the
// same state. Fields that are not reached keep their defaults. A document without a panorama
// yields window true and document false, which updateActions treats differently from having no
// document.
DocumentSnapshot QuillmereQT::snapshot()
{
    DocumentSnapshot d;
    // Set before the early return below, since a progress window can be up without a document.
    d.progressVisible = progressWindow && progressWindow->isVisible();
    norv::PanoDocument* document = currentDocument();
    d.window = document != nullptr;
    if (!document || !document->panorama) return d;
    norv::PanoramaBase& pano = *document->panorama;
    d.document = true;
    d.busy = std::find(busyDocuments.begin(), busyDocuments.end(), document) != busyDocuments.end();
    d.stage = document->projectState.stage;
    d.images = int(pano.images.size());
    d.kind = pano.projectKind;
    d.imported = pano.isImportedPanorama();
    d.displayMode = document->projectState.displayMode;
    if (document->editState) {
        d.editMode = document->editState->mode;
        d.currentItem = document->editState->currentItem;
        d.selected = document->editState->selectedImageCount();
    }
    if (!pano.images.empty()) {
        // An entry of the image list may be null, so the pointer is tested before its selection is
        // read; a null first or last image counts as not selected.
        d.firstSelected = pano.images.front() && pano.images.front()->selected;
        d.lastSelected = pano.images.back() && pano.images.back()->selected;
    }
    // The placed images exist only in the multi-row class, hence the cast; for other panoramas
    // these two fields keep their defaults.
    if (const auto* multi = dynamic_cast<const norv::PanoramaMultiRow*>(&pano)) {
        d.placedImages = int(multi->placedImages.size());
        // Bracketed groups show once the HDR mode of the project is on.
        d.bracketsShown = document->settings.hdrMode != 0;
    }
    d.resultImage = pano.resultImage != nullptr;
    // Stored operations count as edits only while there is a result image for them to apply to.
    d.resultEdits = d.resultImage && !pano.resultOperations.empty();
    d.hotspots = pano.hotspots && !pano.hotspots->items.empty();
    d.gridPlacement = pano.gridAlign.enabled;
    if (MDIChildWin* window = currentDocumentWindow()) {
        d.imageManager = window->imageManager && window->imageManager->dock() && window->imageManager->dock()->isVisible();
        d.renderer3D = window->renderer3D() != nullptr;
    }
    d.toolWindowVisible = documentToolWindow && documentToolWindow->isShown();
    if (MDIChildWin* window = currentDocumentWindow(); window && window->history) {
        d.canUndo = window->history->canUndo();
        d.canRedo = window->history->canRedo();
        d.undoName = window->history->undoName();
        d.redoName = window->history->redoName();
        d.droppedSteps = window->history->droppedSteps();
    }
    return d;
}

// Show events come again, for example after the window was hidden, so the one-time work sits
// behind firstShowDone. The flag is set before that work, because moving, resizing and loading can
// lead to further events while it is still going on.
void QuillmereQT::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!firstShowDone) {
        firstShowDone = true;
        if (placeFromSettingsOnFirstShow) {
            platform::ProfileFile settings;
            settings.load(norv::settingsFilePath());
            const norv::WindowGeometry place = norv::readWindowGeometry(settings, screenRects());
            // Position and size are set before the maximized state, so the window has its normal
            // place to return to when the user restores it.
            move(place.left, place.top);
            resize(place.width, place.height);
            // Only the maximized bit is set or cleared; the other state bits stay as they are.
            setWindowState(place.maximized ? (windowState() | Qt::WindowMaximized)
                                           : (windowState() & ~Qt::WindowMaximized));
        }
        if (loadPluginsOnFirstShow) loadPlugins();
        // Asked only of a window someone sees: a batch run never shows one, and starts no
        // process it would leave running at its end.
        checkManualReader();
        // The effect filters' entries would come first; the scaling closes the menu.
        ui.menuOptimize->addSeparator();
        ui.menuOptimize->addAction(ui.actionScalePano);
    }
    updateActions(0);
}

// Asks the documents first and saves the settings only when none of them refused. The closing flag
// is already up during the questions, which keeps updateActions and onNewProject from working on
// windows that are just going away.
void QuillmereQT::closeEvent(QCloseEvent* event)
{
    if (!closing) {
        closing = true;
        if (!closeDocuments()) {
            // The window stays, so the flag is taken back before updateActions runs; otherwise
            // that call would return at once and the menus would keep the state from before the
            // questions.
            closing = false;
            event->ignore();
            updateActions(0);
            return;
        }
    }
    closing = true;
    // Whatever is to be stored has to be in programSettings before saveSettings writes it, so
    // language, design and the raw defaults are copied in first.
    norv::programSettings.form.languageLocale = languageLocaleToKeep().toStdU16String();
    norv::programSettings.form.winDarkMode4 = darkModeEnabled;
    // The values pair with those used in showEvent: x() and y() include the window frame as move()
    // does, while width() and height() leave it out as resize() does. Reading the frameless
    // position here would shift the window at each start.
    const norv::WindowGeometry geometry{x(), y(), width(), height(), isMaximized(), 0};
    rawDefaultsToSettings();
    norv::saveSettings(&geometry);
    progressEnd();
    event->accept();
}

// Returns true when nobody refused. With document windows present their own close handling
// decides; the windowless list is asked only when there are no windows.
bool QuillmereQT::closeDocuments()
{
    // Document windows answer for themselves; every one is asked, whatever the others said.
    bool refused = false;
    // The list is a copy, so windows may disappear from the area while the loop closes them. It is
    // walked from the newest window to the oldest.
    const QList<QMdiSubWindow*> windows = mdiArea->subWindowList(QMdiArea::CreationOrder);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (!(*it)->close()) refused = true;
    if (!windows.isEmpty()) return !refused;
    // Documents without a window of their own ask here.
    auto& items = documents->items;
    // Counts down because entries are erased on the way: of three documents, erasing number 2
    // leaves 0 and 1 where they were. Counting up would skip the entry behind an erased one.
    for (std::size_t i = items.size(); i-- > 0;) {
        norv::PanoDocument* document = items[i].get();
        if (!document->panorama || !document->projectState.modified) continue;
        const QString name = QString::fromStdU16String(document->panorama->projectName);
        const QMessageBox::StandardButton answer =
            askQuestion(this, QMessageBox::Warning, tr("Warnung"),
                        fillPlaceholder(tr("Änderungen am Projekt %ls speichern?"), name),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        // Yes followed by a save that did not succeed counts as a refusal, just like Cancel, so
        // unsaved changes are not dropped. The remaining documents are still asked.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !saveProjectCommand(*this, document)))
            refused = true;
        else {
            // The answers are kept by document address. The entry has to go before the document
            // does, or a later document at the same address would inherit the answer.
            acceptsDifferentFocalLengths.erase(document);
            items.erase(items.begin() + std::ptrdiff_t(i));
        }
    }
    return !refused;
}

void QuillmereQT::changeEvent(QEvent* event)
{
    // Both events can follow a change of design. The refresh compares flag and property first, so
    // extra calls do no second inversion.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshDarkActionIcon();
    QMainWindow::changeEvent(event);
}

// Inverts the icon only when darkModeEnabled and the icon's "dark" property disagree, then makes
// them agree. The first call after switching to dark inverts and sets true; a second call finds
// both true and does nothing. Inverting twice would bring back the light icon in the dark design.
void QuillmereQT::refreshDarkActionIcon()
{
    QAction* action = ui.actionImgManage2;
    const bool dark = action->property("dark").toBool();
    if (darkModeEnabled && !dark) {
        invertActionIcon(action);
        action->setProperty("dark", true);
    } else if (!darkModeEnabled && dark) {
        invertActionIcon(action);
        action->setProperty("dark", false);
    }
}

void QuillmereQT::checkManualReader()
{
    // The answer comes through a callback. A missing reader disables the two entries, and nothing
    // here enables them again; enableUiAfterTask therefore leaves the manual's entry out when it
    // switches the bars back on.
    askForPdfHandler(this, [this](bool available) {
        if (available) return;
        ui.actionOpenManual->setEnabled(false);
        ui.actionOpenManual->setText(tr("Handbuch öffnen (PDF-Reader nötig)"));
        ui.actionOpenViewerDocu->setEnabled(false);
    });
}

// Receives the window's own event types. Most are posted and so run after the code that raised
// them has returned; the splash event is the exception, sent directly by commandLineStarting.
void QuillmereQT::customEvent(QEvent* event)
{
    const int type = event->type();
    if (type == TaskEvents::singleRow || type == TaskEvents::document || type == TaskEvents::multiRow) {
        if (!currentDocument()) return;
        // The reverse of the mapping in modeIndexChanged: single row is row 1, document row 2,
        // multi-row row 0 of the task combo box.
        const int index = type == TaskEvents::singleRow ? 1 : type == TaskEvents::document ? 2 : 0;
        {
            // With signals blocked, moving the combo box does not call modeIndexChanged, and the
            // explicit call below does so once. Relying on the signal would not do, since it stays
            // silent when the row is already the current one.
            const QSignalBlocker block(taskCombo);
            taskCombo->setCurrentIndex(index);
        }
        modeIndexChanged(index);
        updateActions(0);
    } else if (type == TaskEvents::importPanoImage) {
        updateActions(0);
        // Nothing imported: the task chooser comes back.
        importPanoramaCommand(*this, true);
    } else if (type == TaskEvents::openProject) {
        updateActions(0);
        openProject(true);
    } else if (type == MainWindowEvents::overviewUpdate || type == MainWindowEvents::overviewRedraw) {
        refreshOverviewThumbnails(*this, type);
    } else if (type == MainWindowEvents::projectTypeDialog) {
        runProjectTypeDialog();
    } else if (type == MainWindowEvents::startup) {
        // The child pointer of this event serves as a flag: null, as postStartupEvent sends it,
        // allows an empty first document to be created. startupPending is still true here, so
        // createDocument leaves the task chooser to the end of this branch.
        if (!static_cast<QChildEvent*>(event)->child() && !currentDocument())
            createDocument(tr("Neues Panorama ") + QString::number(documentCounter + 1));
        if (startupPending && splashWindow && uiInteractive()) {
            splashWindow->exec();
            automaticUpdateCheck(this);
        }
        // Cleared after the splash window and before the chooser, so documents created from now on
        // may ask for their task themselves.
        startupPending = false;
        runProjectTypeDialog();
    } else if (type == MainWindowEvents::splash) {
        if (splashWindow && uiInteractive()) {
            splashWindow->exec();
            automaticUpdateCheck(this);
        }
    } else if (event->type() == ProjectPathEvent::openProjectType) {
        startupPending = false;
        // A project handed over by the system replaces the task choice.
        if (ProjectTypeDialog* dialog = openProjectTypeDialog) {
            // The member is cleared before reject, because runProjectTypeDialog is still inside
            // exec and compares it afterwards: finding another value, it leaves the deletion to
            // this branch. deleteLater is needed for the same reason, as the dialog's own call has
            // not returned yet.
            openProjectTypeDialog = nullptr;
            dialog->reject();
            dialog->deleteLater();
        }
        // The load waits for the event loop, so it never runs inside another modal loop's call.
        QCoreApplication::postEvent(this, new ProjectPathEvent(ProjectPathEvent::loadProjectType,
                                                               static_cast<ProjectPathEvent*>(event)->path));
    } else if (event->type() == ProjectPathEvent::loadProjectType) {
        loadProject(static_cast<ProjectPathEvent*>(event)->path, false);
    }
}

// Loads into the windowless list first and then hands the document over to a new window. Tour
// files leave by the early return and neither count as a document nor touch the open ones.
void QuillmereQT::loadProject(const QString& path, bool fromProjectTypeDialog)
{
    // Another viewer's tour opens in the tour window, beside the documents, which stay as they are.
    if (norv::isTourFile(path.toStdString())) {
        norv::editTour(path.toStdU16String(), this);
        updateActions(0);
        return;
    }
    // The number is used up even when the load fails, so numbers can have gaps but are not given
    // out twice here.
    ++documentCounter;
    QStringList warnings;
    const bool loaded = loadProjectDocument(*documents, path, documentCounter, &warnings);
    // A failed open leaves the windows as they were; only a task chooser that comes back with no
    // window at all gets the empty document to work on.
    if (!loaded && !(fromProjectTypeDialog && documentWindows().isEmpty())) documents->items.clear();
    // The loaded document gets its window; windows whose project holds no image give way.
    if (!documents->items.empty()) {
        // Taken before the new window exists, so the clean-up below cannot hit the window just
        // opened, even if its project has no images.
        const QList<MDIChildWin*> before = documentWindows();
        // Ownership moves from the list to the window, which leaves a null entry at the end of the
        // list; it is removed at once, since currentDocument would otherwise return it when no
        // window is active.
        auto* window = new MDIChildWin(mdiArea, std::move(documents->items.back()));
        documents->items.pop_back();
        window->show();
        window->createView();
        // These windows are deleted directly, not closed, so they ask no question about saving;
        // the test limits this to windows without a panorama or without images.
        for (MDIChildWin* old : before)
            if (!old->panorama() || old->panorama()->images.empty()) delete old;
    }
    updateActions(0);
    // What the opening left out of the project, as the batch mode reports it.
    // A Hugin project's warnings name what the program does not take from it, which is no fault
    // of the file: they stand on their own.
    if (loaded && !warnings.isEmpty())
        askQuestion(this, QMessageBox::Warning, tr("Hinweis"),
                    (norv::hasPtoEnding(path.toStdString())
                         ? QString()
                         : tr("Beim Laden des Projekts wurden fehlerhafte Einträge übergangen:") + QStringLiteral("\n")) +
                        warnings.join(QStringLiteral("\n")),
                    QMessageBox::Ok, QMessageBox::Ok);
    // A choice of the task chooser that came to nothing offers the chooser again.
    if (!loaded && fromProjectTypeDialog)
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(MainWindowEvents::projectTypeDialog)));
}

// Called with what the command line brings. A project or images make the empty start document and
// the task chooser superfluous, so startupPending is cleared and a later postStartupEvent does
// nothing.
void QuillmereQT::commandLineStarting(bool projectFile, bool images)
{
    if (images) {
        // sendEvent handles the event before it returns, so the object can live on the stack and
        // the splash window, when it is shown, is finished before this function goes on. A posted
        // event would have to be on the heap.
        QChildEvent splash(QEvent::Type(MainWindowEvents::splash), nullptr);
        QCoreApplication::sendEvent(this, &splash);
    }
    if (projectFile || images) startupPending = false;
}

void QuillmereQT::openProject(bool fromProjectTypeDialog)
{
    // The dialog keeps its state for the program's run; each open starts without a proposal, in
    // the folder the last project came from.
    static OpenDialogState state = projectOpenDialogState();
    // The state survives between calls, so the last choice is removed and the folder is read anew
    // from the settings, where a project opened another way may have changed it.
    state.chosenFile.clear();
    state.folder = QString::fromStdU16String(norv::programSettings.recentFiles.loadProjDir);
    if (runProjectOpenDialog(this, state))
        loadProject(QDir::toNativeSeparators(state.chosenFile), fromProjectTypeDialog);
}

// Creates a document inside a window of its own; the returned pointer belongs to that window. The
// task chooser follows only when it is asked for and startup is over.
norv::PanoDocument* QuillmereQT::createDocument(const QString& name, bool askTask)
{
    auto* window = new MDIChildWin(mdiArea, name, 2);
    norv::PanoDocument* created = window->document.get();
    window->show();
    updateActions(0);
    if (!startupPending && askTask) runProjectTypeDialog();
    // Raised after the window is made. Callers name the document with the counter plus one, so a
    // fresh start gives a name ending in 1 and then moves the counter to 1.
    ++documentCounter;
    if (!tempFolderCheckDone)
        QTimer::singleShot(0, this, [this] {
            // Tested a second time because several documents can be created before the timer
            // fires, each with a check waiting; the first one to run sets the flag and the others
            // drop out.
            if (!tempFolderCheckDone) checkTempFolderAccess(true);
        });
    return created;
}

void QuillmereQT::runProjectTypeDialog()
{
    // The member doubles as a lock: exec runs an event loop in which another request for the
    // chooser can arrive, and that one returns here instead of opening a second dialog.
    if (!norv::programSettings.form.showProjectDialog || openProjectTypeDialog || !uiInteractive()) return;
    auto* dialog = new ProjectTypeDialog(this, this);
    openProjectTypeDialog = dialog;
    dialog->exec();
    // A file-open request may have rejected and taken the dialog already.
    if (openProjectTypeDialog == dialog) {
        openProjectTypeDialog = nullptr;
        delete dialog;
    }
}

// The update server: the settings file's Form/UpdateServer, else the address the program was
// built with (none by default).
static QString updateServerAddress()
{
    // The address from the build is the default of the read. Joining u"" to the macro makes the
    // whole literal a 16-bit string, which works only if the macro expands to a string literal and
    // not to another expression.
    return QString::fromStdU16String(norv::iniReadString(u"Form", u"UpdateServer", u"" NORV_UPDATE_SERVER,
                                                         norv::settingsFilePath()));
}

// The check after the splash window: at most every three days, quiet about every failure.
static void automaticUpdateCheck(QWidget* window)
{
    if (norv::programSettings.form.autoUpdateCheck)
        UpdateCheckDialog::checkForUpdates(window, false, 1, 3, false, updateServerAddress());
}

void QuillmereQT::postStartupEvent()
{
    // Once a project or images have settled the start, no event is posted. The event's child is
    // null, which customEvent reads as permission to create a document.
    if (!startupPending) return;
    QCoreApplication::postEvent(this, new QChildEvent(QEvent::Type(MainWindowEvents::startup), nullptr));
}

void QuillmereQT::loadPlugins()
{
    // A second call returns here, so the formats are bound and the filter entries added to the
    // menu once in the window's life.
    if (ioRegistry) return;
    // The plug-ins are bound from the program's own folder only, never from a search path.
    const std::string ioFolder = QCoreApplication::applicationDirPath().toStdString() + "/io/";
    ioRegistry = std::make_unique<norv::ImageIoRegistry>(ioFolder);
    norv::exitWhenFormatsMissing(*ioRegistry, ioFolder);
    // Published after the check for missing formats. The global does not own the registry; this
    // window does, and its destructor resets the pointer.
    norv::imageIoRegistry = ioRegistry.get();
    // The effect filters join the post-processing menu ahead of its closing entries; a batch run
    // needs them too, to replay the effects a project stores.
    startEffectFilters(ui.menuOptimize, this);
}

// Brings the actions and controls up to date with the current document and can be called after any
// change. The argument is unused. Calls during closing, or from signals that the update itself
// causes, return at once.
void QuillmereQT::updateActions(int)
{
    if (updatingActions || closing) return;
    updatingActions = true;
    // An edit that ended since the last update becomes a step of the history before the menu
    // shows what undo takes back; a modal dialog hands its edits over when it closes.
    if (!QApplication::activeModalWidget()) recordStep(currentDocumentWindow(), pendingStepName(currentDocumentWindow()));
    // Taken after recordStep, since the snapshot copies the names and availability of undo and
    // redo; taken earlier, the menus would show the history without the newest step.
    const DocumentSnapshot d = snapshot();
    const bool doc = d.window && d.document;
    // Thumbnail mode applies to a kind 2 project in display mode 0 below stage 12. With those
    // values at stage 3 the slider shows; the same project at stage 12 gets the zoom controls.
    updateViewControls(doc && d.kind == 2 && d.displayMode == 0 && d.stage < 12);
    if (d.window) {
        MenuRules::fileMenu(*this, d);
        // The Panorama menu's rules at every stage: its keys (F3 among them) follow an undo or
        // redo at once, not only once the menu was opened.
        MenuRules::panoramaMenu(*this, d);
        // So do the image list's: an alignment redone leaves the image selection of the state
        // undone, and its keys (Ctrl+A) with it.
        MenuRules::inputImagesMenu(*this, d);
        MenuRules::viewMenu(*this, d);
    }
    MenuRules::actionStates(*this, d);
    norv::PanoDocument* document = currentDocument();
    // A change of document is noticed by comparing addresses. The open tool of the former document
    // is accepted and the overview redrawn once; without storing the new address below, both would
    // happen at each update.
    if (document != lastSeenDocument) {
        finishToolWindow(true);
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(MainWindowEvents::overviewRedraw)));
        lastSeenDocument = document;
    }
    MenuRules::editMenu(*this, d);
    MenuRules::historyActions(*this, d);
    updateHdrActionIcon(*this);
    updatePreviewButton(*this);
    // The only place where the flag is lowered again. A return added anywhere between setting it
    // and this line would leave it up and stop all later updates.
    updatingActions = false;
}

// Switches the view bar between two forms: a size slider for thumbnails, or the zoom controls with
// the preview modes. Each branch sets both the controls it shows and those it hides, so it does
// not matter which form was there before.
void QuillmereQT::updateViewControls(bool thumbnailMode)
{
    const auto& form = norv::programSettings.form;
    const std::initializer_list<QAction*> zoom = {ui.actionZoomIn, ui.actionZoomOut, ui.actionZoomOriginal,
                                                  ui.actionOverview};
    const std::initializer_list<QAction*> previews = {
        ui.previewNonBlendedImages, ui.previewBlendedImageLinear, ui.previewBlendedImagesMB};
    if (thumbnailMode) {
        viewSliderAction->setVisible(true);
        {
            // Setting the stored size is not a move by the user; with signals blocked,
            // viewSliderValueChanged is not called for it.
            const QSignalBlocker block(viewSlider);
            viewSlider->setValue(form.thumbnailSize);
        }
        ui.actionShowImgNumbers->setChecked(form.showImgNumber);
        ui.actionShowHotspots->setChecked(form.showHotspotsPermanently);
        viewComboAction->setVisible(false);
        for (QAction* action : zoom) action->setVisible(false);
        viewLabel->setText(tr("Größe Miniaturbilder:") + QLatin1Char(' '));
        for (QAction* action : previews) action->setVisible(false);
        previewButtonAction->setVisible(false);
        previewSeparator->setVisible(false);
        previewHeaderAction->setVisible(false);
        previewHeaderAction->defaultWidget()->setVisible(false);
        return;
    }
    viewSliderAction->setVisible(false);
    viewComboAction->setVisible(true);
    for (QAction* action : zoom) action->setVisible(true);
    viewLabel->setText(tr("Ansicht:") + QLatin1Char(' '));
    const DocumentSnapshot d = snapshot();
    // Preview modes are offered for kind 2 at stages 5 to 11, or for any kind below stage 5 when
    // grid placement is on. Kind 2 at stage 7 qualifies, kind 0 at stage 7 does not, and kind 0 at
    // stage 3 does with the grid.
    const bool wanted =
        d.document && ((d.kind == 2 && d.stage >= 5 && d.stage <= 11) || (d.stage < 5 && d.gridPlacement));
    previewButtonAction->setVisible(wanted);
    previewButtonAction->setEnabled(wanted);
    // Of the two headings in the view menu at most one is shown: the titled separator in the dark
    // design, the label widget in the light one, and neither when there are no preview modes to
    // head.
    previewSeparator->setVisible(wanted && darkModeEnabled);
    previewHeaderAction->setVisible(wanted && !darkModeEnabled);
    previewHeaderAction->defaultWidget()->setVisible(wanted && !darkModeEnabled);
    for (QAction* action : previews) action->setVisible(wanted);
    // The preview mode follows the edit mode once document windows keep one.
    ui.previewBlendedImagesMB->setEnabled(!(d.editMode == 3 || (d.editMode == 2 && d.gridPlacement)));
    ui.previewNonBlendedImages->setEnabled(d.editMode != 12);
    ui.previewBlendedImageLinear->setEnabled(d.editMode != 12);
}

// Marks the current document as busy and locks the commands while a task runs on it;
// enableUiAfterTask is the counterpart. Without a document nothing is locked, so the later call
// finds no busy document and returns.
void QuillmereQT::disableUiForTask()
{
    norv::PanoDocument* document = currentDocument();
    if (!document) return;
    busyDocuments.push_back(document);
    for (QMenu* menu : {ui.menuFile, ui.menuInputImages, ui.menuPanorama, ui.menuWindow}) {
        // The menu titles and their entries are both disabled, because the entries are shared with
        // tool bars and drop-downs that stay within reach.
        menu->menuAction()->setEnabled(false);
        for (QAction* action : menu->actions()) action->setEnabled(false);
    }
    for (QAction* action : ui.projectBar->actions())
        if (action != ui.actionOpenManual) action->setEnabled(false);
    for (QToolBar* bar : {ui.arrangeToolBar, ui.viewToolBar, ui.mainToolBar})
        for (QAction* action : bar->actions()) action->setEnabled(false);
}

// Does nothing unless a document was marked as busy, so a call without a preceding lock leaves the
// menus alone. It clears the whole list, not just the current document.
void QuillmereQT::enableUiAfterTask()
{
    if (busyDocuments.empty()) return;
    busyDocuments.clear();
    // Everything is enabled bluntly first, and then the menu handlers below take back what the
    // document's state does not allow. Reversing the two steps would leave forbidden commands
    // enabled.
    for (QMenu* menu : {ui.menuFile, ui.menuInputImages, ui.menuPanorama, ui.menuWindow}) {
        menu->menuAction()->setEnabled(true);
        for (QAction* action : menu->actions()) action->setEnabled(true);
    }
    on_menuFile_aboutToShow();
    on_menuInputImages_aboutToShow();
    on_menuPanorama_aboutToShow();
    on_menuWindow_aboutToShow();
    // The manual's entry was left alone by the task: it stays as the check for a PDF reader set it.
    for (QToolBar* bar : {ui.projectBar, ui.arrangeToolBar, ui.viewToolBar, ui.mainToolBar})
        for (QAction* action : bar->actions())
            if (action != ui.actionOpenManual) action->setEnabled(true);
    // Last, because the loop above has enabled the tool bar actions without regard to the state;
    // this applies the rules to them again.
    updateActions(0);
}

void QuillmereQT::finishToolWindow(bool accept)
{
    // A tool that is left open would keep its mode and lock the other edit commands.
    if (!documentToolWindow || !documentToolWindow->isShown()) return;
    if (accept)
        documentToolWindow->accept();
    else
        documentToolWindow->cancel();
}

void QuillmereQT::applyViewMode()
{
    // Zooming to fit needs the document window's view.
}

// Returns true when the work may go on. Yes is remembered for the document and not asked again; No
// is not stored, so the next attempt asks once more.
bool QuillmereQT::confirmEqualFocalLengths(norv::PanoDocument* document)
{
    if (!document || !document->panorama) return true;
    const int kind = document->panorama->projectKind;
    // Only the project kinds 0 and 2 expect one focal length, so kind 1, the document task, passes
    // without a question.
    if ((kind != 0 && kind != 2) || acceptsDifferentFocalLengths.count(document)) return true;
    // A negative result means that no image differs from the others; otherwise the question is
    // put.
    if (firstDifferentFocalLength(exifFocalLengths(*document->panorama)) < 0) return true;
    const QMessageBox::StandardButton answer =
        askQuestion(this, QMessageBox::Warning, tr("Hinweis"),
                    tr("Die Bilder wurden offenbar mit unterschiedlicher Brennweite aufgenommen.\nQuillmere "
                       "erwartet, dass alle "
                       "Bilder mit gleicher Brennweite aufgenommen wurden,\nansonsten kann es zu Problemen "
                       "beim Zusammenfügen "
                       "kommen.\nFortfahren?"),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return false;
    acceptsDifferentFocalLengths.insert(document);
    return true;
}

// Applies a row of the task combo box to the current document. Depending on the step it only
// changes the kind or replaces the document object, so pointers to the document taken before the
// call may be dead afterwards.
void QuillmereQT::modeIndexChanged(int idx)
{
    norv::PanoDocument* document = currentDocument();
    if (!document || !document->panorama) return;
    // Rows and kinds are numbered differently: row 0 is kind 2, row 1 is kind 0 and row 2 is kind
    // 1.
    const int kind = idx == 1 ? 0 : idx == 2 ? 1 : 2;
    const int oldKind = document->panorama->projectKind;
    const int stage = document->projectState.stage;
    // Up to stage 2 the kind can simply be rewritten; later the existing object keeps its kind.
    if (stage <= 2) document->panorama->projectKind = kind;
    // A new object is needed only when crossing the border of kind 2. Going from kind 0 to kind 1
    // ends with the assignment above, while going from 0 to 2 or from 2 to 1 rebuilds the
    // document.
    if ((kind == 2) != (oldKind == 2) && currentDocumentWindow()) {
        MDIChildWin* window = currentDocumentWindow();
        // The old address leaves the busy list before the rebuild, since the document behind it is
        // replaced and the entry could no longer be matched.
        std::erase(busyDocuments, document);
        window->rebuildDocument(kind);
        if (stage <= 2) window->document->panorama->projectKind = kind;
        // The replacement takes over the role of the last seen document. Otherwise updateActions
        // would take it for a switch to another document, close the open tool and redraw the
        // overview.
        if (lastSeenDocument == document) lastSeenDocument = window->document.get();
    } else if ((kind == 2) != (oldKind == 2)) {
        // A multi-row panorama is another object than a single-row one: the document is made
        // anew with its name and number.
        const std::u16string name = document->panorama->projectName;
        auto& items = documents->items;
        const auto it = std::find_if(items.begin(), items.end(),
                                     [&](const auto& item) { return item.get() == document; });
        const int number = documentCounter;
        auto rebuilt =
            std::make_unique<norv::PanoDocument>(name, number, kind, norv::PanoDocument::PreviewFinished());
        if (stage <= 2) rebuilt->panorama->projectKind = kind;
        // The remembered addresses are moved to the new object while the old one still exists; the
        // assignment at the end of this branch destroys it. The answer about focal lengths is
        // dropped, not moved, so the new document asks again.
        if (lastSeenDocument == document) lastSeenDocument = rebuilt.get();
        acceptsDifferentFocalLengths.erase(document);
        std::replace(busyDocuments.begin(), busyDocuments.end(), document, rebuilt.get());
        *it = std::move(rebuilt);
    }
    taskModeIndex = idx;
    updateActions(0);
}

void QuillmereQT::checkTempFolderAccess(bool offerPreferences)
{
    // Set before the result is known, so a delayed check started by createDocument does not repeat
    // the message, whether this one succeeds or fails.
    tempFolderCheckDone = true;
    const std::u16string folder = norv::tempFolder();
    // Zero means that the folder can be written; any other value leads to the message.
    if (norv::checkFolderWritable(folder) == 0) return;
    askQuestion(this, QMessageBox::Critical, tr("Fehler!"),
                fillPlaceholder(tr("Lesen/Schreiben in den temporären Ordner\n %ls nicht möglich!\n Bitte "
                                   "prüfen oder anderen Ordner auswählen!"),
                                QString::fromStdU16String(folder)),
                QMessageBox::Ok, QMessageBox::Ok);
    // The signal goes out from the event loop after this call has returned. The check can be
    // started from the preferences themselves, and their handler should finish before another
    // dialog is considered.
    if (offerPreferences)
        QTimer::singleShot(0, this, [this] { Q_EMIT temporaryFolderPreferencesRequested(); });
}

// Menu handlers.

void QuillmereQT::on_menuFile_aboutToShow()
{
    // Qt's setupUi connects slots by names of the form on, object name, signal name. Renaming such
    // a slot without the form object, or the reverse, breaks the connection without a compile
    // error.
    MenuRules::fileMenu(*this, snapshot());
}
void QuillmereQT::on_menuFile_aboutToHide()
{
    MenuRules::fileMenuHidden(*this);
}
void QuillmereQT::on_menuView_aboutToShow()
{
    MenuRules::viewMenu(*this, snapshot());
}
void QuillmereQT::on_menuInputImages_aboutToShow()
{
    MenuRules::inputImagesMenu(*this, snapshot());
}
void QuillmereQT::on_menuPanorama_aboutToShow()
{
    // A finished edit is recorded before the snapshot, so that undo names it as soon as the menu
    // opens; the edit menu's handler keeps the same order.
    recordStep(currentDocumentWindow(), pendingStepName(currentDocumentWindow()));
    const DocumentSnapshot d = snapshot();
    MenuRules::panoramaMenu(*this, d);
    MenuRules::historyActions(*this, d);
}
void QuillmereQT::on_menuPanorama_aboutToHide()
{
    MenuRules::panoramaMenuHidden(*this);
}
void QuillmereQT::on_menuBearbeiten_aboutToShow()
{
    recordStep(currentDocumentWindow(), pendingStepName(currentDocumentWindow()));
    const DocumentSnapshot d = snapshot();
    MenuRules::editMenu(*this, d);
    MenuRules::historyActions(*this, d);
}
void QuillmereQT::on_menuBearbeiten_aboutToHide()
{
    const DocumentSnapshot d = snapshot();
    MenuRules::editMenuHidden(*this, d);
    MenuRules::historyActions(*this, d);
}
void QuillmereQT::on_menuOptimize_aboutToShow()
{
    MenuRules::optimizeMenu(*this, snapshot());
}
void QuillmereQT::stitchPopup_aboutToShow()
{
    MenuRules::stitchPopup(*this, snapshot());
}
void QuillmereQT::savePopup_aboutToShow()
{
    MenuRules::savePopup(*this, snapshot());
}

// Rebuilds the menu at each opening, so the list needs no upkeep when windows come, go or change
// their names.
void QuillmereQT::on_menuWindow_aboutToShow()
{
    QMenu* menu = ui.menuWindow;
    // Entries that belong to this menu alone are deleted here, while the form's three arrangement
    // actions belong to the window, survive and are added again below.
    menu->clear();
    menu->addAction(ui.windowCascadeAction);
    menu->addAction(ui.windowTileAction);
    menu->addAction(ui.windowMinimizeAction);
    // Creation order keeps the numbers steady when another window is activated; with stacking
    // order they would change at each click.
    const QList<QMdiSubWindow*> windows = mdiArea->subWindowList(QMdiArea::CreationOrder);
    for (QAction* action : {ui.windowCascadeAction, ui.windowTileAction, ui.windowMinimizeAction})
        action->setEnabled(!windows.isEmpty());
    if (windows.isEmpty()) return;
    menu->addSeparator();
    for (int i = 0; i < windows.size(); ++i) {
        QMdiSubWindow* window = windows[i];
        // Document windows are listed by their project's name; other windows get no entry but
        // keep their number.
        auto* document = qobject_cast<MDIChildWin*>(window);
        // The index runs on over a skipped window. With three windows of which the second is no
        // document, the entries are numbered 1 and 3.
        if (!document || !document->panorama()) continue;
        const QString name = QString::fromStdU16String(document->panorama()->projectName);
        // The first nine entries get their digit as a keyboard mnemonic, "&1" to "&9"; from the
        // tenth on the number is plain text, as a mnemonic is one character.
        const QString text = (i < 9 ? QStringLiteral("&%1 %2") : QStringLiteral("%1 %2")).arg(i + 1).arg(name);
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(window == mdiArea->activeSubWindow());
        connect(action, &QAction::triggered, windowMapper, QOverload<>::of(&QSignalMapper::map));
        windowMapper->setMapping(action, window);
    }
}

// Commands of this window.

void QuillmereQT::onNewProject()
{
    if (closing) return;
    createDocument(tr("Neues Panorama ") + QString::number(documentCounter + 1));
}

void QuillmereQT::on_actionOpenProject_triggered()
{
    if (QApplication::activeModalWidget()) return;
    openProject(false);
}

void QuillmereQT::on_actionQuit_triggered()
{
    // Goes through closeEvent, so quitting asks about unsaved changes and can be refused like
    // closing the window.
    close();
}

void QuillmereQT::on_actionWAWhite_triggered() { setWorkingAreaColor(0); }
void QuillmereQT::on_actionWADarkGray_triggered() { setWorkingAreaColor(1); }
void QuillmereQT::on_actionWABlack_triggered() { setWorkingAreaColor(2); }

void QuillmereQT::on_actionDesignLight_triggered()
{
    // The flag changes before applyDarkMode and refreshDarkActionIcon, because the latter decides
    // by it. The setting is kept equal at once, so code that reads it need not wait for
    // closeEvent; the menu rules then run again for the new design.
    darkModeEnabled = false;
    norv::programSettings.form.winDarkMode4 = false;
    applyDarkMode(this, &darkModeEnabled);
    refreshDarkActionIcon();
    on_menuView_aboutToShow();
    updateActions(0);
}

void QuillmereQT::on_actionDesignDark_triggered()
{
    darkModeEnabled = true;
    norv::programSettings.form.winDarkMode4 = true;
    applyDarkMode(this, &darkModeEnabled);
    refreshDarkActionIcon();
    on_menuView_aboutToShow();
    updateActions(0);
}

void QuillmereQT::on_actionOpenManual_triggered()
{
    openHelpDocument(manualPath());
}
void QuillmereQT::on_actionOpenViewerDocu_triggered()
{
    openHelpDocument(viewerDocumentationPath());
}

void QuillmereQT::on_windowCascadeAction_triggered()
{
    mdiArea->cascadeSubWindows();
}
void QuillmereQT::on_windowTileAction_triggered()
{
    mdiArea->tileSubWindows();
}
void QuillmereQT::on_windowMinimizeAction_triggered()
{
    for (QMdiSubWindow* window : mdiArea->subWindowList()) window->showMinimized();
}

void QuillmereQT::setActiveSubWindow(QWidget* window)
{
    // The mapper delivers a plain QWidget; anything that is not an MDI window is ignored by the
    // cast.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(window)) mdiArea->setActiveSubWindow(sub);
}

void QuillmereQT::stitchTBAction_triggered() { on_actionStitchPartial_triggered(); }

void QuillmereQT::on_actionImgManage2_triggered()
{
    on_actionImgManage_triggered();
}
void QuillmereQT::on_actionImportImages2_triggered()
{
    // The command does nothing while a modal dialog is open, so no second dialog is stacked on top
    // of it.
    if (QApplication::activeModalWidget()) return;
    on_actionImportImages_triggered();
}

// Commands whose bodies come with the project, image, alignment, output and editing commands;
// their actions are wired and their state rules apply already.
void QuillmereQT::on_actionSaveProject_triggered()
{
    if (!QApplication::activeModalWidget()) saveProjectCommand(*this, currentDocument());
}
void QuillmereQT::on_actionSaveProjectAs_triggered()
{
    if (!QApplication::activeModalWidget()) saveProjectAsCommand(*this, currentDocument());
}
void QuillmereQT::on_actionImportImages_triggered() { importImagesFromDialog(*this, currentDocument()); }
void QuillmereQT::on_actionSaveAsImage_triggered() { saveAsImageCommand(*this, currentDocument()); }
void QuillmereQT::on_action_exportPSDLayers_triggered() { exportLayersCommand(*this, currentDocument(), 0); }
void QuillmereQT::on_actionExportTIFFSeries_triggered() { exportLayersCommand(*this, currentDocument(), 1); }
void QuillmereQT::on_actionExportMultipageTIFF_triggered() { exportLayersCommand(*this, currentDocument(), 2); }
void QuillmereQT::on_actionImportPanoImage_triggered() { importPanoramaCommand(*this, false); }
void QuillmereQT::on_actionPrintPanorama_triggered() { printPanoramaCommand(*this, currentDocument()); }
void QuillmereQT::on_actionPreferences_triggered()
{
    showPreferences(false);
}
void QuillmereQT::showPreferences(bool temporaryFolderPage)
{
    // Runs modally on the stack, unlike the dialog that the constructor's handler opens, so the
    // code below can go by its result. A cancelled dialog leaves the documents untouched.
    PrefsDialog dialog(this);
    dialog.tempFolderTaken = [this] { checkTempFolderAccess(true); };
    if (temporaryFolderPage) dialog.catList->setCurrentRow(0);
    if (dialog.exec() != QDialog::Accepted) return;
    // The documents take what the dialog changed: blending, detection and the camera records.
    update();
    applyPreferencesToDocuments(documentWindows());
}
void QuillmereQT::on_actionSelectedAllBracketed_triggered()
{
    // The exposure series of the image in hand, all selected: the image manager's current image
    // when it is open, else the document's current image.
    MDIChildWin* window = currentDocumentWindow();
    norv::PanoDocument* document = currentDocument();
    auto* multi = document ? dynamic_cast<norv::PanoramaMultiRow*>(document->panorama.get()) : nullptr;
    if (!window || !multi) return;
    int image = document->editState ? document->editState->currentItem : -1;
    if (window->imageManager && window->imageManager->dock() && window->imageManager->dock()->isVisible() &&
        window->imageManager->currentImage() >= 0)
        image = window->imageManager->currentImage();
    // The series is copied out while the lock is held, and the lock ends with the block. Selection
    // and redrawing then work on the copy without holding the mutex.
    std::vector<int> series;
    {
        const std::lock_guard lock(multi->bracketRecord.mutex);
        // If the image should stand in several series, the last match replaces the earlier ones.
        for (const std::vector<int>& members : multi->bracketRecord.series)
            if (std::find(members.begin(), members.end(), image) != members.end()) series = members;
    }
    // An image outside every series ends the command here, before the present selection is
    // cleared.
    if (series.empty()) return;
    window->clearImageSelection();
    QList<int> members;
    // Numbers from the record that lie outside the present image list are skipped. The list
    // collected here goes to the image manager too, so that its selection and the document's
    // agree.
    for (const int i : series)
        if (i >= 0 && i < int(multi->images.size())) {
            multi->images[std::size_t(i)]->selected = true;
            members << i;
        }
    if (window->imageManager) window->imageManager->selectImages(members);
    window->invalidateView(6);
    updateActions(0);
}
void QuillmereQT::on_actionRotateArb_triggered() { rotateImageByAngleCommand(*this, currentDocument()); }
void QuillmereQT::on_actionInputImageMask_triggered() { inputImageMaskCommand(*this, currentDocument()); }
void QuillmereQT::on_actionImageProperties_triggered()
{
    imagePropertiesCommand(*this, currentDocument(), false);
}
void QuillmereQT::on_actionImageProperties2_triggered()
{
    imagePropertiesCommand(*this, currentDocument(), true);
}
void QuillmereQT::on_actionOpenContainingFolder_triggered() { showImageFileCommand(currentDocument()); }
void QuillmereQT::on_actionRestoreOriginals_triggered() { restoreOriginalsCommand(*this, currentDocument()); }
void QuillmereQT::on_actionReplaceImages_triggered() { replaceImagesCommand(*this, currentDocument()); }
void QuillmereQT::on_actionPresets_triggered()
{
    if (!QApplication::activeModalWidget()) presetsCommand(*this, currentDocument());
}
void QuillmereQT::on_actionStitchPartial_triggered() { stitchPartialCommand(*this, currentDocument()); }
void QuillmereQT::on_actionStitch360_triggered() { stitch360Command(*this, currentDocument()); }
void QuillmereQT::on_actionEditKeyPoints_triggered()
{
    norv::PanoDocument* document = currentDocument();
    // -1 stands for no current image, as when the document has no editing state yet.
    const int item = document && document->editState ? document->editState->currentItem : -1;
    editKeyPointsCommand(*this, document, item, -1);
}
void QuillmereQT::on_actionEditImgAlignment_triggered()
{
    // The image the image manager shows, when it is open; else the one in view.
    MDIChildWin* window = currentDocumentWindow();
    int image = -1;
    if (window && window->imageManager && window->imageManager->dock() && window->imageManager->dock()->isVisible())
        image = window->imageManager->currentImage();
    editImageAlignmentCommand(*this, currentDocument(), image);
}
void QuillmereQT::on_actionEditDetails_triggered() { editToolModeCommand(*this, currentDocument(), norv::EditModeDetails); }
void QuillmereQT::on_actionEditMask_triggered()
{
    if (!currentDocumentWindow()) return;
    // A tool that is still open is accepted before the mask editor starts, so its mode does not
    // overlap with the new one.
    finishToolWindow(true);
    inputImageMaskCommand(*this, currentDocument());
}
void QuillmereQT::on_actionEditBlendings_triggered() { editToolModeCommand(*this, currentDocument(), norv::EditModeBlend); }
void QuillmereQT::on_actionEditExposure_triggered() { editToolModeCommand(*this, currentDocument(), norv::EditModeExposure); }
void QuillmereQT::on_actionEditMRHorizon_triggered() { editHorizonCommand(*this, currentDocument()); }
void QuillmereQT::on_actionHDRTonemapping_triggered()
{
    norv::PanoDocument* document = currentDocument();
    if (!document || !document->panorama || QApplication::activeModalWidget()) return;
    norv::PanoramaBase& pano = *document->panorama;
    // HDR settings act on exposure series, or on an imported panorama that has the range already.
    bool hasRange = false;
    // The series exist only in the multi-row class. The count is read under the same mutex that
    // on_actionSelectedAllBracketed_triggered takes, and the lock is gone before a message box can
    // open.
    if (auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(document->panorama.get())) {
        const std::lock_guard lock(multi->bracketRecord.mutex);
        hasRange = multi->bracketRecord.seriesCount > 0;
    }
    // The action shows for an imported panorama only when its picture holds floating-point pixels.
    if (!hasRange && pano.isImportedPanorama()) hasRange = true;
    if (!hasRange) {
        askQuestion(this, QMessageBox::Information, tr("Hinweis"),
                    tr("Dieses Projekt enthält keine Belichtungsreihe.\nHDR-Einstellungen gibt es nur für "
                       "Panoramen aus Belichtungsreihen und für importierte HDR-Panoramabilder."),
                    QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    editToolModeCommand(*this, document, norv::EditModeHdr);
}
void QuillmereQT::on_actionRender_triggered() { renderModeCommand(*this, currentDocument()); }
void QuillmereQT::on_actionScalePano_triggered() { scalePanoramaCommand(*this, currentDocument()); }
void QuillmereQT::on_actionPerspectiveProjection_triggered()
{
    perspectiveProjectionCommand(*this, currentDocument());
}
void QuillmereQT::on_actionPanoProps_triggered() { panoramaPropertiesCommand(*this, currentDocument()); }
void QuillmereQT::on_actionGeotag_triggered()
{
    norv::PanoDocument* document = currentDocument();
    // Stages below 9 are turned away here, as is a call while a modal dialog is up.
    if (!document || document->projectState.stage < 9 || QApplication::activeModalWidget()) return;
    MDIChildWin* window = windowOfDocument(document);
    // The batch lives until the end of the function and so spans the whole location dialog; it has
    // to be declared before the edit, not after it. A document without a window passes a null
    // history.
    const DocumentHistory::Batch step(window ? window->history.get() : nullptr, pendingStepName(window),
                                      tr("Standort"));
    editDocumentLocation(this, *document);
}
void QuillmereQT::on_actionCheckForUpdates_triggered()
{
    UpdateCheckDialog::checkForUpdates(this, true, 5, 0, true, updateServerAddress());
}
void QuillmereQT::on_actionAbout_triggered()
{
    AboutDialog dialog(this);
    dialog.exec();
}
void QuillmereQT::effect_triggered()
{
    norv::PanoDocument* document = currentDocument();
    if (!effectFilterHost || !document || !document->panorama) return;
    // sender() names the triggering action only when the slot is called through a signal, so this
    // slot should not be called directly. A run that returns false leaves the document unmarked
    // and the views as they are.
    if (!effectFilterHost->runFromAction(qobject_cast<QAction*>(sender()), document->panorama.get())) return;
    document->panorama->state->modified = true;
    norv::hostCallbacks->refreshView();
    norv::hostCallbacks->refreshOverview();
    updateActions(0);
}
