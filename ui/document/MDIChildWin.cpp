/*
 * Runs one project's document window, which owns the document, its history, the canvas and the
 * renderer and mouse handler that suit the project's stage. The view is built on the first show:
 * view state, then renderer, then handler, each holding bare pointers to what came before, so they
 * are dropped in the opposite order. setEditMode swaps the renderer if the stage calls for it,
 * lets the 2D or 3D branch choose handler, panel and tabs, and ends with a repaint. In multi-row
 * projects a tab change goes through mainControlChanged, which keeps scroll positions and viewing
 * direction.
 */
#include "ui/document/MDIChildWin.h"

#include "engine/host/AppSettings.h"
#include "engine/host/HostCallbacks.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/StreamImage.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/view/FlatView2D.h"
#include "engine/view/GraphicsMouseHandler.h"
#include "engine/view/HelpOverlayAdapter.h"
#include "engine/view/HotspotsMouseHandler.h"
#include "engine/view/LayoutOverview.h"
#include "engine/view/Mouse3DHandler.h"
#include "engine/view/MultiRowViewBinding.h"
#include "engine/view/PanoDocument.h"
#include "engine/view/Renderer3D.h"
#include "engine/view/ScrollMouseHandler.h"
#include "engine/view/StripToolHandlers.h"
#include "engine/view/View3DAccess.h"
#include "engine/view/ViewEvents.h"
#include "engine/view/ViewState.h"
#include "ui/document/CLayout.h"
#include "ui/document/DocumentHistory.h"
#include "ui/document/DocumentWindowCommands.h"
#include "ui/document/DocumentHooks.h"
#include "ui/document/DocumentWindowHost.h"
#include "ui/document/PaintCanvas.h"
#include "ui/document/PanoScrollCanvas.h"
#include "ui/shell/MessageBoxes.h"
#include "ui/shell/QtHostCallbacks.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionTab>
#include <QTabBar>
#include <algorithm>

#include <cmath>

// Each window copies this when it is constructed, so a change affects windows opened later;
// setPreviewMode changes an open one.
int defaultPreviewMode = 8;

namespace {

// The operation codes handed on to applyScrollBarOperation; the numbers have to agree with what it
// expects.
constexpr int scrollSet = 0, scrollGet = 1, scrollSetExtent = 2;

// Replaces the printf placeholders of a translated format (%ls, %d, %s) in order.
QString formatText(QString format, const QStringList& values)
{
    // The search goes on behind each inserted value, so a percent sign in a project name is not
    // taken for a placeholder: "%ls - %d Einzelbilder" with "50% grau" and "3" gives "50% grau - 3
    // Einzelbilder".
    int from = 0;
    for (const QString& value : values) {
        const int at = format.indexOf(QLatin1Char('%'), from);
        // Surplus values are dropped; with too few values the remaining placeholders stay in the
        // text.
        if (at < 0) break;
        int end = at + 1;
        while (end < format.size() && !format.at(end).isLetter()) ++end;
        // The l of %ls is a length prefix, so the letter after it belongs to the placeholder too.
        if (end < format.size() && format.at(end) == QLatin1Char('l')) ++end;
        format.replace(at, end + 1 - at, value);
        from = at + value.size();
    }
    return format;
}

} // namespace

// The window's operations as the engine's mouse handlers call them.
class MDIChildWin::WindowOps : public norv::DocumentWindowOps
{
public:
    explicit WindowOps(MDIChildWin& window) : window(window) {}
    void setCurrentImage(int index) override { window.setCurrentImage(index); }
    void clearImageSelection() override { window.clearImageSelection(); }
    void syncImageManagerSelection() override { window.syncImageManagerSelection(); }
    void refreshImageManager() override { window.refreshImageManager(); }
    void repaintViewport() override { window.repaintViewport(); }
    // Qt takes ownership of a posted event, so it must come from new. It arrives later from the
    // event loop, in customEvent for the editor requests, when the mouse handler that posted it
    // has returned.
    void postEvent(QEvent* event) override { QCoreApplication::postEvent(&window, event); }
    void setWaitCursor(bool on) override
    {
        // Qt keeps override cursors on a stack, so each call with true needs exactly one with
        // false.
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }

private:
    MDIChildWin& window;
};

// Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands outside the
// anonymous one above.
static void initDocumentResources() { Q_INIT_RESOURCE(document); }

MDIChildWin::MDIChildWin(QWidget* parent, const QString& projectName, int kind)
    : QMdiSubWindow(nullptr, Qt::WindowFlags()), innerWindow(new QMainWindow(nullptr, Qt::WindowFlags())),
      previewMode(defaultPreviewMode), windowOps(std::make_unique<WindowOps>(*this))
{
    const int number = documentWindowHost.documentNumber ? documentWindowHost.documentNumber() : 0;
    // Kind 2 makes a multi-row project; any other number is turned into 0.
    build(parent, std::make_unique<norv::PanoDocument>(projectName.toStdU16String(), number, kind == 2 ? 2 : 0,
                                                       previewCallback()));
}

MDIChildWin::MDIChildWin(QWidget* parent, std::unique_ptr<norv::PanoDocument> adopted)
    : QMdiSubWindow(nullptr, Qt::WindowFlags()), innerWindow(new QMainWindow(nullptr, Qt::WindowFlags())),
      previewMode(defaultPreviewMode), windowOps(std::make_unique<WindowOps>(*this))
{
    build(parent, std::move(adopted));
}

// Both constructors end here. The order matters: setupUi creates the tabs and the central widget
// that the canvas and layout need. No view is made yet; that waits for the first showEvent.
void MDIChildWin::build(QWidget* parent, std::unique_ptr<norv::PanoDocument> adopted)
{
    initDocumentResources();
    installDocumentViewHooks();
    setWidget(innerWindow);
    setupUi(innerWindow);

    connect(DisplayModeTab, &QTabWidget::currentChanged, this, &MDIChildWin::mainControlChanged);
    connect(this, &QMdiSubWindow::windowStateChanged, this, &MDIChildWin::windowStateChanged);
    // An accepted close deletes the window, so no pointer to it may be used after that; closeEvent
    // keeps the window alive by ignoring the event.
    setAttribute(Qt::WA_DeleteOnClose);

    canvas = new PanoScrollCanvas(centralwidget, this);
    canvas->installEventFilter(this);

    DisplayModeTab->installEventFilter(this);
    fitTabs();
    auto* layout = new CLayout(centralwidget);
    layout->addWidget(canvas, CLayout::Center);
    layout->addWidget(DisplayModeTab, CLayout::South);

    document = std::move(adopted);
    // The history asks for the document through a function because rebuildDocument replaces it; a
    // stored pointer would then dangle.
    history = std::make_unique<DocumentHistory>([this] { return document.get(); },
                                                [this] { refreshAfterHistoryStep(this); });
    // A step taken when a command ends (an editor's session with the alignment after it) comes
    // after the command brought the menus up to date: the keys of undo and redo follow it here, as
    // the menus do when they open.
    connect(history.get(), &DocumentHistory::changed, this, [this] { updateActions(); });

    // The tab bar is hidden by giving it no height, not by hide(). fitTabs and setTabShown read
    // the height to tell whether it shows.
    DisplayModeTab->setFixedHeight(0);
    firstRestorePending = true;

    innerWindow->adjustSize();
    centralwidget->adjustSize();
    canvas->paintSuppressed = false;
    // The queued connection runs the repaint from this window's event loop, whichever thread the
    // preview callback emits from.
    connect(this, &MDIChildWin::previewReady, this, &MDIChildWin::previewReadyRepaint, Qt::QueuedConnection);
    // With a parent that is not an MDI area the window belongs to no area, and the area tests in
    // the destructor and closeEvent allow for that.
    if (auto* area = qobject_cast<QMdiArea*>(parent)) area->addSubWindow(this);
    // The window's own menu closes it with Ctrl+F4 and the desktop's close key, Ctrl+W, which the
    // program's menus give to "Nach rechts drehen": one key, one command, so the window keeps
    // only the keys no menu entry holds.
    if (QMenu* own = systemMenu())
        for (QAction* action : own->actions()) {
            // The shortcut list is a copy, so it has to be written back, which happens only for an
            // action that held Ctrl+W. Its other keys stay.
            QList<QKeySequence> keys = action->shortcuts();
            if (keys.removeAll(QKeySequence(int(Qt::CTRL) | int(Qt::Key_W))) > 0) action->setShortcuts(keys);
        }
    // A new window starts maximised (inside its area, which must hold it first).
    setWindowState(windowState() ^ Qt::WindowMaximized);
    // There is no view state yet, so the title counts the zoom level as 0.
    updateWindowTitle();
}

norv::PanoDocument::PreviewFinished MDIChildWin::previewCallback()
{
    // Only an updated preview leads to a repaint; other statuses are dropped. The lambda keeps
    // `this`, so a document holding it must not outlive the window.
    return [this](norv::QMRenderer::previewFinishStatus status) {
        if (status == norv::QMRenderer::previewUpdated) Q_EMIT previewReady();
    };
}

void MDIChildWin::dropView()
{
    // Users go before what they use: the handler points to the view access and help adapter, the
    // access to the renderer and the flat view, the adapter to the renderer's overlay, and the 3D
    // renderer to the view state.
    mouseHandler.reset();
    viewAccess.reset();
    helpAdapter.reset();
    renderer.reset();
    flatView.reset();
    layoutOverview.reset();
    viewState.reset();
}

void MDIChildWin::rebuildDocument(int kind)
{
    if (!document || !document->panorama) return;
    // Name and number are copied because the document they come from is destroyed below.
    const std::u16string name = document->panorama->projectName;
    const int number = document->projectState.documentId;
    // The manager and the view point into the old panorama, so both go before it is replaced.
    closeImageManager();
    dropView();
    // The steps hold the old document's images.
    history->release();
    // The new document is fully built before the assignment destroys the old one.
    document = std::make_unique<norv::PanoDocument>(name, number, kind == 2 ? 2 : 0, previewCallback());
    // This is the history's own reset, not that of the unique_ptr: the object and its connection
    // to updateActions stay.
    history->reset();
    setTabBarVisible(false);
    // This builds a new view only because dropView has cleared viewState; createView does nothing
    // while one exists. It also shows the tab bar again if the new project needs it.
    createView();
    invalidateView(0);
}

MDIChildWin::~MDIChildWin()
{
    // The canvas is a child widget and outlives this body; without the removal its last events
    // would be filtered by a window that is half destroyed.
    canvas->removeEventFilter(this);
    if (imageManager) {
        // The dock leaves the inner window's layout before the manager behind it is destroyed.
        if (QDockWidget* dock = imageManager->dock()) innerWindow->removeDockWidget(dock);
        imageManager.reset();
    }
    // The history goes before the document whose images its steps hold; the document goes next:
    // its panorama stops the preview job that calls back into this window.
    history.reset();
    document.reset();
    dropView();
    // A new, empty project when this was the last window of the area.
    if (QMdiArea* area = mdiArea())
        if (area->subWindowList().size() == 1 && documentWindowHost.newProject)
            QMetaObject::invokeMethod(qApp, documentWindowHost.newProject, Qt::QueuedConnection);
}

QSize MDIChildWin::sizeHint() const { return QSize(640, 480); }

bool MDIChildWin::isMultiRow() const { return document && document->panorama && document->panorama->projectKind == 2; }

// Without a document the stage is 0, the same as for a project that has not started, so callers
// need no test of their own.
int MDIChildWin::stage() const { return document ? document->projectState.stage : 0; }

int MDIChildWin::currentItem() const { return document && document->editState ? document->editState->currentItem : -1; }

norv::PanoramaBase* MDIChildWin::panorama() const { return document ? document->panorama.get() : nullptr; }

norv::EditState* MDIChildWin::editState() const { return document ? document->editState.get() : nullptr; }

// Doubles as the test for the 3D view: null without a renderer and null while the flat preview
// renderer is in use.
norv::Renderer3D* MDIChildWin::renderer3D() const { return dynamic_cast<norv::Renderer3D*>(renderer.get()); }

double MDIChildWin::dpiScale() const { return logicalDpiX() / 96.0; }

QSize MDIChildWin::viewportSize() const { return canvas->viewportSize(); }

// repaint() paints before it returns, where update() would only schedule it.
void MDIChildWin::repaintViewport() { canvas->viewport()->repaint(); }

void MDIChildWin::updateActions()
{
    if (documentWindowHost.updateActions) documentWindowHost.updateActions();
}

void MDIChildWin::sendOverviewEvent(int type)
{
    QObject* target = documentWindowHost.eventTarget ? documentWindowHost.eventTarget : documentMainWindow();
    if (!target) return;
    // sendEvent delivers before it returns and takes no ownership, so the event can live on the
    // stack, unlike one given to postEvent.
    QEvent event{QEvent::Type(type)};
    QCoreApplication::sendEvent(target, &event);
}

int MDIChildWin::currentTabMode() const
{
    QWidget* page = DisplayModeTab->currentWidget();
    // The same numbers serve as displayMode and as index into savedScroll and viewFitted: 0 single
    // images, 1 3D, 2 2D. Any other page, or none, counts as 2D.
    return page == InputImagesTab ? 0 : page == View3DTab ? 1 : 2;
}

// ---- View ----

void MDIChildWin::newViewState()
{
    // The view state holds bare pointers into the document. Replacing it leaves the old renderer
    // and handler pointing at the destroyed one, so callers go on at once to makeRenderer and then
    // to a new handler.
    viewState = std::make_unique<norv::ViewState>();
    viewState->document = document.get();
    viewState->panorama = document->panorama.get();
    viewState->showGrid = norv::programSettings.form.editorGrid;
    viewState->window = this;
    viewState->editState = document->editState.get();
    viewState->projectState = &document->projectState;
    const QSize size = viewportSize();
    viewState->viewportSize[0] = size.width();
    viewState->viewportSize[1] = size.height();
}

// Needs the view state in place first. It leaves the window without a mouse handler, so a
// replaceHandler call has to follow.
void MDIChildWin::makeRenderer(bool threeD, bool helpOn)
{
    // The same order as in dropView, with the view state kept for the new renderer.
    mouseHandler.reset();
    viewAccess.reset();
    helpAdapter.reset();
    renderer.reset();
    flatView.reset();
    layoutOverview.reset();
    norv::PanoramaBase* pano = document->panorama.get();
    // All renderers made here draw into the canvas's one back buffer.
    QImage* buffer = &canvas->paintCanvas->backBuffer;
    const double scale = dpiScale();
    const bool numbers = norv::programSettings.form.showImgNumber;
    if (threeD) {
        // The renderer gets the addresses of previewMode and editMode, so it sees later changes to
        // them without being told.
        auto r = std::make_unique<norv::Renderer3D>(pano, viewState.get(), buffer, scale, &previewMode, &editMode);
        if (auto* multi = dynamic_cast<norv::PanoramaMultiRow*>(pano)) r->previewJob = multi->previewJob.get();
        r->showImageNumbers = numbers;
        flatView = std::make_unique<norv::FlatView2D>(buffer, scale);
        flatView->showImageNumbers = numbers;
        layoutOverview = std::make_unique<norv::LayoutOverview>(buffer, scale);
        layoutOverview->thumbnailSize = norv::programSettings.form.thumbnailSize;
        layoutOverview->showImageNumbers = numbers;
        // The three views are tied together only once all of them exist, since the binding takes
        // each by reference.
        norv::bindMultiRowViews(*r, *flatView, *layoutOverview);
        auto access = std::make_unique<norv::View3DAccess>(*r->camera, *pano, norv::placedImagesOf(*pano));
        access->overview = layoutOverview.get();
        // These are bare pointers to objects the window owns. Moving `r` into `renderer`
        // afterwards does not move the object, so the address stays right.
        access->flatView = flatView.get();
        access->viewState = viewState.get();
        access->renderer = r.get();
        access->onStepViewSlider = [](int steps) {
            if (documentWindowHost.stepViewSlider) documentWindowHost.stepViewSlider(steps);
        };
        viewAccess = std::move(access);
        renderer = std::move(r);
    } else {
        // In the flat case viewAccess, flatView and layoutOverview stay null, so code that uses
        // them has to test them or know it is in 3D.
        renderer = std::make_unique<norv::PreviewRenderer>(pano, buffer, scale);
    }
    // The lambda keeps the bare panorama pointer, so a new document needs a new renderer. The
    // renderer passes an entry, while the drawing function wants its index in `images`.
    renderer->drawSourceThumbnail = [pano](QImage& image, const norv::ImageEntry& entry, const int rect[4]) {
        norv::drawSourceThumbnail(*pano, image, norv::indexOfEntry(pano->images, &entry), rect);
    };
    // A picture hotspot shows the picture its layer loaded (an animation's current frame).
    renderer->hotspotPicture = [](const norv::Hotspot& hotspot) -> const norv::PanoImage* {
        return hotspot.picture ? hotspot.picture->loadedImage.get() : nullptr;
    };
    // The setting has the opposite sense of the field: overlayTooltip true means not collapsed.
    // closeEvent writes it back the same way.
    renderer->helpOverlay->collapsed = !norv::appSettings.overlayTooltip;
    renderer->helpOverlay->visible = helpOn;
    helpAdapter = std::make_unique<norv::HelpOverlayAdapter>(*renderer->helpOverlay);
}

// Makes `Handler` the window's mouse handler. The constructor is chosen at compile time: a type
// that can take the multi-row view access gets it (null in a flat view), the others get the
// context alone.
template <class Handler>
void MDIChildWin::replaceHandler()
{
    // The old handler is destroyed before the new one is built; a plain assignment would do it the
    // other way round.
    mouseHandler.reset();
    // The context carries bare pointers to the document, view state and help adapter as they are
    // now, so a handler has to be made again whenever one of them is replaced.
    const norv::MouseHandlerContext context{this, windowOps.get(), document.get(), viewState.get(), helpAdapter.get(),
                                            dpiScale()};
    if constexpr (std::is_constructible_v<Handler, const norv::MouseHandlerContext&, norv::MultiRowViewAccess*>)
        mouseHandler = std::make_unique<Handler>(context, viewAccess.get());
    else
        mouseHandler = std::make_unique<Handler>(context);
}

void MDIChildWin::replaceBy3DHandler() { replaceHandler<norv::Mouse3DHandler>(); }

void MDIChildWin::createView()
{
    // Every show event comes here; an existing view state means the view is built and nothing is
    // done.
    if (viewState || !document || !document->panorama) return;
    newViewState();
    const bool multi = isMultiRow();
    // A multi-row project that has its result shows it like any other.
    const bool threeD = multi && stage() < 12;
    // A multi-row project at stage 11 gets the 3D renderer, at stage 12 the flat one that other
    // projects have from the start.
    makeRenderer(threeD, true);
    renderer->helpOverlay->collapsed = !norv::appSettings.overlayTooltip;
    if (threeD)
        replaceHandler<norv::Mouse3DHandler>();
    else
        replaceHandler<norv::ImgSelectMouseHandler>();
    setTabBarVisible(threeD);
    setHelp(true, true);
    updateWindowTitle();
    setWindowState(windowState() | Qt::WindowActive);
}

void MDIChildWin::showEvent(QShowEvent* event)
{
    QMdiSubWindow::showEvent(event);
    // Only the first show builds anything, unless the view was dropped in between.
    createView();
    updateActions();
}

bool MDIChildWin::helpEnabled() const { return renderer && renderer->helpOverlay->visible; }

void MDIChildWin::setHelp(bool enabled, bool stale)
{
    if (!renderer) return;
    renderer->helpOverlay->visible = enabled;
    // `stale` makes the overlay work out its text again; without it a change of visibility keeps
    // the old content.
    if (stale) renderer->helpOverlay->contentValid = false;
}

void MDIChildWin::updateScrollRanges()
{
    if (!viewState) return;
    // In the single-image list the 3D renderer is asked to lay out its document for this view
    // state before the ranges are set. The size it returns is not read here.
    if (norv::Renderer3D* r3 = renderer3D(); r3 && document->projectState.displayMode == 0) {
        int size[2];
        r3->documentSize(viewState.get(), size);
    }
    viewState->updateScrollRanges();
}

void MDIChildWin::setTabBarVisible(bool visible)
{
    if (visible) {
        // The height follows the DPI: 39 pixels at 96 DPI, and 58.5 rounded up to 59 at 144.
        DisplayModeTab->setFixedHeight(int(logicalDpiX() * 0.40625 + 0.5));
        // The bar takes height from the canvas, so the scroll ranges have to be set again.
        updateScrollRanges();
    } else {
        DisplayModeTab->setFixedHeight(0);
    }
    // Comes after the height is set, because fitTabs reads it to decide on a minimum window width.
    fitTabs();
}

void MDIChildWin::fitTabs()
{
    // The selected tab is drawn bold, so every tab is sized for its text in bold: choosing a tab
    // must not cut its text. The tabs keep their wide default where the bar has room and share
    // the bar where it has not; while the bar shows, the window is never narrower than its tabs
    // need.
    QFont bold = DisplayModeTab->tabBar()->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int shown = DisplayModeTab->count();
    int text = 0;
    for (int i = 0; i < shown; ++i)
        text = std::max(text, metrics.horizontalAdvance(DisplayModeTab->tabText(i)));
    QStyleOptionTab option;
    option.initFrom(DisplayModeTab->tabBar());
    const int frame =
        DisplayModeTab->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, &option, DisplayModeTab->tabBar());
    // Text, icon, the gap between them and the tab's own frame.
    const int need = text + DisplayModeTab->iconSize().width() + metrics.averageCharWidth() + frame;
    // At least `need`, since std::clamp below requires its lower bound not to exceed the upper
    // one.
    const int preferred = std::max(need, int(logicalDpiX() * 1.5833333333333333));
    // With need 90, preferred 152 and three tabs, a bar of 600 pixels gives 152 each, one of 360
    // gives 120, and one of 240 gives 90 instead of 80. The inner max avoids a division by zero
    // when no tab is left.
    const int width = std::clamp(DisplayModeTab->width() / std::max(1, shown), need, preferred);
    // setFixedHeight(0) also sets the maximum height to 0, so a hidden bar puts no lower limit on
    // the window's width.
    innerWindow->setMinimumWidth(DisplayModeTab->maximumHeight() > 0 ? need * shown : 0);
    // Setting a style sheet makes Qt style the widget anew, so an unchanged width is left alone.
    if (width == tabWidth) return;
    tabWidth = width;
    DisplayModeTab->setStyleSheet(
        QStringLiteral("QTabBar::tab:selected { font-weight:bold; } QTabBar::tab { width:%1px; }")
            .arg(width));
}

void MDIChildWin::setTabShown(QWidget* page, bool show)
{
    const int at = DisplayModeTab->indexOf(page);
    if (show) {
        if (at >= 0) return;
        // Inserting or removing a page can change the current tab. The signal is blocked so that
        // mainControlChanged does not run in the middle of a rearrangement; a wanted switch goes
        // through goToTab.
        const QSignalBlocker quiet(DisplayModeTab);
        if (page == InputImagesTab)
            DisplayModeTab->insertTab(0, page, QIcon(QStringLiteral(":/childwin/BMPS/png/tab_single.svg")),
                                      QCoreApplication::translate("MDIChildWin", "Einzelbilder"));
        else if (page == View3DTab)
            DisplayModeTab->insertTab(DisplayModeTab->indexOf(InputImagesTab) >= 0 ? 1 : 0, page,
                                      QIcon(QStringLiteral(":/childwin/BMPS/png/tab_sphere.svg")),
                                      QCoreApplication::translate("MDIChildWin", "3D-Ansicht"));
        else
            DisplayModeTab->addTab(page, QIcon(QStringLiteral(":/childwin/BMPS/png/tab_flat.svg")),
                                   QCoreApplication::translate("MDIChildWin", "2D-Ansicht"));
        fitTabs();
    } else if (at >= 0 && DisplayModeTab->height() > 0) {
        const QSignalBlocker quiet(DisplayModeTab);
        // Reached only while the bar has height; a hidden bar keeps its pages. removeTab does not
        // delete the page, so it can be inserted again later.
        DisplayModeTab->removeTab(at);
        fitTabs();
    }
}

void MDIChildWin::goToTab(QWidget* page)
{
    // setCurrentWidget emits nothing when the page is already current. Blocking the signal and
    // calling the slot by hand makes it run exactly once in either case.
    const QSignalBlocker quiet(DisplayModeTab);
    DisplayModeTab->setCurrentWidget(page);
    mainControlChanged(DisplayModeTab->currentIndex());
}

void MDIChildWin::setEditMode(int mode)
{
    const int oldMode = editMode;
    editMode = mode;
    // A lower level invalidates more. Leaving the alignment for another mode gives 1; entering it,
    // choosing it again or any other change gives 2.
    const int level = oldMode == norv::EditModeAlign && oldMode != mode ? 1 : 2;
    if (documentToolWindow) documentToolWindow->clearActivePanel();
    // Both are switched off for every mode first; the branches below turn them on again where they
    // apply.
    tooltipsEnabled = contextMenuEnabled = false;
    // This may replace the renderer, so it has to come before the test for a 3D renderer that
    // picks the branch.
    if (isMultiRow()) recreateView();
    if (renderer && viewState) {
        norv::PanoramaBase* pano = panorama();
        // The horizon of an imported panorama takes the 3D branch although its renderer is flat.
        // In other flat projects the horizon mode sets up no handler or panel.
        if (renderer3D() || (mode == norv::EditModeHorizon && pano && pano->isImportedPanorama()))
            editMode3D(mode);
        else if (mode != norv::EditModeHorizon)
            editMode2D(mode);
        // The branches change tabs and zoom, so the ranges are worked out after them.
        updateScrollRanges();
    }
    invalidateView(level);
    if (imageManager) imageManager->setEditMode(mode, 0);
}

// Each flat mode gets a handler type of its own. The two numbers given to setup are the panel and
// its sub mode; without a tool window these calls are skipped.
void MDIChildWin::editMode2D(int mode)
{
    using namespace norv;
    DocumentToolWindow* tool = documentToolWindow;
    auto setup = [tool](int m, int s) {
        if (tool) tool->setupForMode(m, s);
    };
    auto shown = [tool] {
        if (tool) tool->setShown(true);
    };
    switch (mode) {
    case EditModeNone:
        replaceHandler<ScrollMouseHandler>();
        if (tool) tool->setShown(false);
        setHelp(true, true);
        break;
    case EditModeImgSelect:
        // Neither the panel nor the help overlay is touched here, so they stay as the previous
        // mode left them.
        replaceHandler<ImgSelectMouseHandler>();
        tooltipsEnabled = contextMenuEnabled = true;
        break;
    case EditModeFocal:
        setHelp(false, false);
        replaceHandler<HorizonMouseHandler>();
        // The comma keeps the order: the panel is set up before it is shown, so the previous
        // tool's panel does not appear first.
        setup(2, 1), shown();
        break;
    case EditModeAlign:
        setHelp(false, false);
        replaceHandler<AlignMouseHandler>();
        setup(3, 1), shown();
        scrollToOverlap(currentItem());
        break;
    case EditModeExposure:
        setHelp(false, false);
        replaceHandler<BrightMouseHandler>();
        setup(4, 1), shown();
        // Exposure belongs to one image, so the view goes to the image itself; alignment,
        // graphics, details and blending go to the current item's overlap.
        scrollToImage(currentItem());
        if (tool) tool->setExposureNoBandVisible(true);
        break;
    case EditModeRender:
        setHelp(false, false);
        replaceHandler<CropMouseHandler>();
        setup(5, 2), shown();
        break;
    case EditModeHotspots:
        setHelp(false, false);
        replaceHandler<HotspotsMouseHandler>();
        setup(6, 5), shown();
        break;
    case EditModeGraphics:
        setHelp(false, false);
        replaceHandler<GraphicsMouseHandler>();
        setup(8, 1), shown();
        scrollToOverlap(currentItem());
        break;
    case EditModeImageCrop:
        setHelp(false, false);
        // The same handler and panel 5 serve the render crop as well; sub mode 3 instead of 2
        // tells the panel which of the two is open.
        replaceHandler<CropMouseHandler>();
        setup(5, 3), shown();
        break;
    case EditModeDetails:
        setHelp(false, false);
        replaceHandler<DetailsMouseHandler>();
        setup(10, 1), shown();
        scrollToOverlap(currentItem());
        break;
    case EditModeBlend:
        setHelp(false, false);
        replaceHandler<BlendMouseHandler>();
        setup(11, 1), shown();
        scrollToOverlap(currentItem());
        break;
    case EditModeHdr:
        setup(12, 1);
        replaceHandler<ScrollMouseHandler>();
        shown();
        // Keeps the help as visible or hidden as it was and only has its content renewed for the
        // new mode.
        setHelp(helpEnabled(), true);
        break;
    case EditModePostProcessing:
        setHelp(false, false);
        replaceHandler<ScrollMouseHandler>();
        setup(13, 0), shown();
        break;
    default:
        break;
    }
}

// Here one mouse handler usually stays and is told the mode, where the flat branch builds a new
// one each time. The work lies in moving to a tab the mode offers before the others are taken
// away.
void MDIChildWin::editMode3D(int mode)
{
    using namespace norv;
    DocumentToolWindow* tool = documentToolWindow;
    // Null for the horizon of an imported panorama, which comes here with a flat renderer;
    // gridLayout tests for it.
    Renderer3D* r3 = renderer3D();
    norv::PanoramaBase* pano = panorama();
    auto setup = [tool](int m, int s) {
        if (tool) tool->setupForMode(m, s);
    };
    auto shown = [tool](bool on) {
        if (tool) tool->setShown(on);
    };
    auto handlerMode = [this](int m) {
        if (mouseHandler) mouseHandler->setMode(m);
    };
    auto gridLayout = [r3](bool on) {
        if (r3) r3->alignmentHighlight = on;
    };
    auto current = [this] { return DisplayModeTab->currentWidget(); };
    auto present = [this](QWidget* page) { return DisplayModeTab->indexOf(page) >= 0; };
    // Which of the 2D, 3D and single-image tabs the mode offers, set in that order.
    auto tabs = [this](bool view2D, bool view3D, bool inputImages) {
        setTabShown(View2DTab, view2D);
        setTabShown(View3DTab, view3D);
        setTabShown(InputImagesTab, inputImages);
    };
    const bool aligned = stage() >= 5;
    const bool gridPlacement = pano && pano->gridAlign.enabled;
    switch (mode) {
    case EditModeFocal:
        setHelp(false, false);
        setup(2, 1);
        handlerMode(0);
        gridLayout(gridPlacement);
        shown(true);
        // This switches if the page is already in the bar; the second goToTab below covers a page
        // that setTabShown has only just inserted.
        if (!aligned && !gridPlacement && present(InputImagesTab)) goToTab(InputImagesTab);
        // The presets only add views: the tabs the document has stay for the steps after them.
        if (aligned || gridPlacement) setTabShown(View2DTab, true);
        if (aligned) setTabShown(View3DTab, true);
        setTabShown(InputImagesTab, true);
        if (!aligned && !gridPlacement) goToTab(InputImagesTab);
        break;
    case EditModeAlign:
        setup(3, 1);
        handlerMode(3);
        gridLayout(true);
        shown(true);
        // The tab is left before it is removed. setTabShown blocks the signals, so Qt's own move
        // to a neighbour would not reach mainControlChanged, and displayMode would still name the
        // removed tab.
        if (current() == InputImagesTab) goToTab(View3DTab);
        tabs(true, true, false);
        setHelp(helpEnabled(), true);
        break;
    case EditModeExposure:
    case EditModeGraphics:
        if (mode == EditModeExposure) {
            setup(4, 1);
            handlerMode(4);
            gridLayout(false);
            if (tool) tool->setExposureNoBandVisible(false);
        } else {
            setup(8, 1);
            handlerMode(8);
            gridLayout(false);
        }
        shown(true);
        if (current() == InputImagesTab) goToTab(View2DTab);
        // The exposure is judged on the whole panorama: the panel opens on it fitted, not on
        // whatever part of the canvas the last zoom left in view.
        if (mode == EditModeExposure) zoomToFit();
        tabs(true, true, false);
        setHelp(helpEnabled(), true);
        break;
    case EditModeRender:
        setHelp(false, false);
        handlerMode(5);
        setup(5, 2);
        shown(true);
        // Only the 2D tab stays in this mode, so both other pages are left before tabs() removes
        // them.
        if (current() == InputImagesTab || current() == View3DTab) goToTab(View2DTab);
        zoomToFit();
        tabs(true, false, false);
        break;
    case EditModeHorizon:
    case EditModeHdr:
        // For these two modes the edit mode's number is also the panel's number.
        setup(mode, 1);
        // An imported picture turns by a drag across its own view, as a multi-row project does.
        if (mode == EditModeHorizon && !isMultiRow() && panorama() && panorama()->isImportedPanorama()) {
            // View state and back buffer are fetched through functions at each use, because the
            // view state can be replaced while the access lives.
            auto access = std::make_unique<PictureViewAccess>(
                *panorama(), [this] { return viewState.get(); },
                [this]() -> const QImage* { return canvas ? &canvas->paintCanvas->backBuffer : nullptr; });
            access->horizontalOnly = appSettings.horizonPanelOption != 0;
            access->onInvalidate = [this] {
                if (renderer) renderer->invalidate();
            };
            viewAccess = std::move(access);
        }
        // Comes after viewAccess is set: the handler receives that pointer in its constructor and
        // would not notice a later one.
        replaceBy3DHandler();
        handlerMode(mode);
        gridLayout(false);
        shown(true);
        if (current() == InputImagesTab || current() == View3DTab) goToTab(View2DTab);
        zoomToFit();
        // HDR keeps the 3D tab beside the 2D one; the horizon offers 2D alone.
        tabs(true, mode == EditModeHdr, false);
        setHelp(helpEnabled(), true);
        break;
    default:
        handlerMode(0);
        gridLayout(false);
        shown(false);
        if (!aligned && present(InputImagesTab)) goToTab(InputImagesTab);
        // Before stage 5 only the single images are offered, from there on all three pages. The
        // line above has already moved an unaligned project to its images.
        tabs(aligned, aligned, true);
        if (current() == InputImagesTab && stage() < 2) contextMenuEnabled = true;
        setHelp(true, true);
        break;
    }
}

// Brings the view in line with the tab now current. The index is ignored because currentTabMode
// reads the page itself. It may also run when the tab has not changed; then old and new mode are
// equal and the same scroll positions are saved and set again.
void MDIChildWin::mainControlChanged(int)
{
    if (!isMultiRow() || !viewState || !renderer) return;
    const int a = currentTabMode();
    contextMenuEnabled = a == 0 && stage() <= 1;
    // The mode being left, read before displayMode is overwritten below; the direction and scroll
    // positions saved next belong to it.
    const int b = document->projectState.displayMode;
    double pan = 0, tilt = 0, hfov = 0, vfov = 0;
    bool haveView = false;
    norv::Renderer3D* r3 = renderer3D();
    if (b != 0 && r3) {
        // Leaving the 2D tab, the direction comes from the flat view, otherwise from the camera.
        // Both are in degrees and are converted to radians for setViewDirection.
        if (b == 2 && flatView) {
            flatView->panorama = dynamic_cast<norv::PanoramaMultiRow*>(panorama());
            flatView->viewState = viewState.get();
            haveView = flatView->currentView(pan, tilt, hfov, vfov);
        } else {
            pan = r3->camera->yaw;
            tilt = r3->camera->pitch;
            hfov = r3->camera->fov;
            const QSize size = viewportSize();
            vfov = 2 * std::atan(std::tan(hfov / 2 * M_PI / 180) * size.height() / std::max(size.width(), 1)) * 180 /
                   M_PI;
            haveView = true;
        }
    }
    // Saved before the ranges change, since a smaller range would cut the positions. The test
    // keeps a mode outside 0 to 2 from indexing past the array.
    if (b >= 0 && b < 3) {
        savedScroll[b][0] = scrollBarOperation(true, scrollGet, 0);
        savedScroll[b][1] = scrollBarOperation(false, scrollGet, 0);
    }
    document->projectState.displayMode = isMultiRow() ? a : 0;
    if (a == 0 && r3) {
        int size[2];
        r3->documentSize(viewState.get(), size);
    }
    updateScrollRanges();
    // Set only after the new ranges are in force, because a scroll bar limits a value to its
    // current range.
    scrollBarOperation(true, scrollSet, savedScroll[a][0]);
    scrollBarOperation(false, scrollSet, savedScroll[a][1]);
    // Runs after the scroll positions are restored, so the direction carried over wins. The
    // single-image list has no direction to receive.
    if (a != 0 && haveView && r3) r3->setViewDirection(pan * M_PI / 180, tilt * M_PI / 180, viewState.get());
    if (a == 2 && b == 0 && r3) {
        // Coming from the image list there is no direction to carry over. The mode is set to 1
        // while viewFromOtherMode is asked and back to 2 before the answer is applied, so that the
        // direction is set on the 2D view.
        document->projectState.displayMode = 1;
        double p = 0, t = 0, h = 0, v = 0;
        const bool other = r3->viewFromOtherMode(p, t, h, v, viewState.get());
        document->projectState.displayMode = 2;
        if (other) r3->setViewDirection(p * M_PI / 180, t * M_PI / 180, viewState.get());
    }
    renderer->invalidate();
    setHelp(helpEnabled(), true);
    updateActions();
    updateWindowTitle();
    sendOverviewEvent(OverviewEvents::redraw);
    invalidateView(0);
    // A view opened for the first time on the aligned images shows all of them, not an empty
    // corner of the sphere.
    if (a > 0 && a < 3 && !viewFitted[a] && stage() >= 5 && panorama() && !panorama()->images.empty()) {
        // Later visits keep the user's own zoom. recreateView clears the flags when it returns to
        // the 3D renderer, and so does a history step that loses the stage.
        viewFitted[a] = true;
        zoomToFit();
    }
}

QWidget* MDIChildWin::currentTab() const { return DisplayModeTab->currentWidget(); }

void MDIChildWin::showAlignedViews(QWidget* savedTab, bool poor)
{
    invalidatePreview();
    // May replace the renderer and rearrange the tabs, so renderer and current page are looked up
    // after it.
    setEditMode(norv::EditModeNone);
    if (norv::Renderer3D* r3 = renderer3D()) r3->invalidate();
    if (imageManager) imageManager->setEditMode(editMode, 1);
    QWidget* const now = DisplayModeTab->currentWidget();
    // A saved tab has the first say, then a poor alignment leads to the single images. Otherwise a
    // 2D or 3D page already open stays, and from elsewhere the 2D page is chosen.
    if (savedTab) {
        if (now != savedTab && DisplayModeTab->indexOf(savedTab) >= 0) DisplayModeTab->setCurrentWidget(savedTab);
    } else if (poor) {
        if (DisplayModeTab->indexOf(InputImagesTab) >= 0) DisplayModeTab->setCurrentWidget(InputImagesTab);
    } else if (now != View2DTab && now != View3DTab && DisplayModeTab->indexOf(View2DTab) >= 0) {
        DisplayModeTab->setCurrentWidget(View2DTab);
    }
    // setCurrentWidget emits no signal when the page stays the same, so the slot is called by
    // hand; after a real switch it simply runs a second time.
    mainControlChanged(DisplayModeTab->currentIndex());
    if (DisplayModeTab->currentWidget() == View2DTab) zoomToFit();
    invalidateView(1);
}

// Swaps the renderer when a multi-row project has crossed stage 12: below it the 3D renderer, from
// it on the flat one. If the right one is already there nothing happens, so it can be called
// freely.
void MDIChildWin::recreateView()
{
    if (!isMultiRow() || !viewState) return;
    const bool threeD = renderer3D() != nullptr;
    if (stage() < 12 && !threeD) {
        scrollBarOperation(true, scrollSetExtent, 10);
        scrollBarOperation(false, scrollSetExtent, 10);
        // Read first, because makeRenderer destroys the overlay that holds the answer.
        const bool help = helpEnabled();
        newViewState();
        makeRenderer(true, help);
        replaceHandler<norv::Mouse3DHandler>();
        setTabBarVisible(true);
        updateScrollRanges();
        // The positions the views kept were taken while the render's tools laid the canvas out for
        // the result: the aligned images' views show the whole panorama when they are next looked
        // at, and the image list shows its start.
        for (bool& fitted : viewFitted) fitted = false;
        for (auto& position : savedScroll) position[0] = position[1] = 0;
        sendOverviewEvent(OverviewEvents::redraw);
        updateActions();
    } else if (stage() >= 12 && threeD) {
        const bool help = helpEnabled();
        newViewState();
        makeRenderer(false, help);
        replaceHandler<norv::ImgSelectMouseHandler>();
        setTabBarVisible(false);
        sendOverviewEvent(OverviewEvents::redraw);
        updateActions();
        // Level 0 is 1:1 in the counting of updateWindowTitle, so a fresh result opens at full
        // size.
        setZoom(0);
    }
}

void MDIChildWin::invalidateView(int level)
{
    if (norv::Renderer3D* r3 = renderer3D(); r3 && dynamic_cast<norv::PanoramaMultiRow*>(panorama())) {
        // Validity is only ever lowered here, so a weaker request cannot undo a stronger one: at
        // validity 1 a call with level 5 leaves 1, a call with level 0 gives 0.
        r3->validity = std::min(r3->validity, level);
        // Levels from 6 up keep what the renderers have and just repaint the canvas.
        if (level < 6) r3->invalidate();
        if (flatView) {
            flatView->validity = std::min(flatView->validity, level);
            if (level < 6) flatView->invalidate();
        }
    }
    if (canvas) canvas->viewport()->repaint();
}

void MDIChildWin::invalidatePreview()
{
    // Does to the renderers what invalidateView(1) does but paints nothing; showAlignedViews
    // repaints when it has finished its changes.
    if (norv::Renderer3D* r3 = renderer3D(); r3 && dynamic_cast<norv::PanoramaMultiRow*>(panorama())) {
        r3->validity = std::min(r3->validity, 1);
        r3->invalidate();
        if (flatView) {
            flatView->validity = std::min(flatView->validity, 1);
            flatView->invalidate();
        }
    }
}

void MDIChildWin::setPreviewMode(int mode)
{
    const bool changed = mode != previewMode;
    // Stored even without a renderer, so the next one made starts with it.
    previewMode = mode;
    if (!changed || !renderer) return;
    // A running job still works for the old mode, so it is stopped before the renderer is
    // invalidated.
    norv::stopPreviewJob(panorama());
    renderer->invalidate();
    invalidateView(0);
}

void MDIChildWin::previewReadyRepaint()
{
    // The signal is queued, so the document may have been replaced since it was emitted; the
    // panorama is looked up now, and a null one fails the cast.
    if (dynamic_cast<norv::PanoramaMultiRow*>(panorama())) canvas->viewport()->repaint();
}

void MDIChildWin::updateWindowTitle()
{
    norv::PanoramaBase* pano = panorama();
    if (!pano) return;
    const QString name = QString::fromStdU16String(pano->projectName);
    const int s = stage();
    const int n = viewState ? viewState->zoomLevel : 0;
    // Level 0 is 1:1, positive levels shrink and negative ones enlarge: 3 gives 1:4 and -2 gives
    // 3:1.
    const QString zoom = n < 0 ? QStringLiteral("%1:1").arg(1 - n) : QStringLiteral("1:%1").arg(n + 1);
    const QString count = QString::number(pano->images.size());
    int w = 0, h = 0;
    // The rendered image's real size comes before the computed one. Below stage 2 there is
    // neither, and both numbers stay 0.
    if (pano->resultImage) {
        w = pano->resultImage->width();
        h = pano->resultImage->height();
    } else if (s >= 2) {
        pano->outputSize(&w, &h);
    }
    const bool multi = isMultiRow();
    auto tr = [](const char* text) { return QCoreApplication::translate("MDIChildWin", text); };
    QString title;
    // A project without images, or whose size is not known yet, shows no count or size of 0.
    const bool sized = w > 0 && h > 0;
    // The order of the cases matters: stage 12 is tested before `multi`, so a finished multi-row
    // project is titled like any other, for instance "Küste [8000x2000 Pixel] <1:4>" at zoom level
    // 3. Before that it shows a zoom only on its 2D tab.
    if (s == 0 || pano->images.empty())
        title = name;
    else if (s == 1)
        title = count == QLatin1String("1")
                    ? (multi ? formatText(tr("%ls - 1 Einzelbild"), {name})
                             : formatText(tr("%ls - 1 Einzelbild <%ls>"), {name, zoom}))
                    : (multi ? formatText(tr("%ls - %d Einzelbilder"), {name, count})
                             : formatText(tr("%ls - %d Einzelbilder <%ls>"), {name, count, zoom}));
    else if (s >= 12)
        title = sized ? formatText(tr("%ls [%dx%d Pixel] <%ls>"), {name, QString::number(w), QString::number(h), zoom})
                      : formatText(tr("%ls <%ls>"), {name, zoom});
    else if (multi)
        title = document->projectState.displayMode == 2 ? formatText(tr("%ls <%ls>"), {name, zoom}) : name;
    else
        title = sized ? formatText(tr("%ls [%dx%d Pixel] (Vorschau) <%ls>"),
                                   {name, QString::number(w), QString::number(h), zoom})
                      : formatText(tr("%ls (Vorschau) <%ls>"), {name, zoom});
    setWindowTitle(title);
}

// ---- Closing and window state ----

void MDIChildWin::closeEvent(QCloseEvent* event)
{
    if (renderer) norv::appSettings.overlayTooltip = !renderer->helpOverlay->collapsed;
    // The tool window serves the current document, so closing another window must not accept or
    // cancel its tool.
    const bool current = mdiArea() && mdiArea()->currentSubWindow() == this;
    DocumentToolWindow* tool = documentToolWindow;
    if (panorama() && document->projectState.modified) {
        QWidget* parent = documentWindowHost.dialogParent ? documentWindowHost.dialogParent : this;
        const QString text = formatText(QCoreApplication::translate("MDIChildWin", "Änderungen am Projekt %ls speichern?"),
                                        {QString::fromStdU16String(panorama()->projectName)});
        const int answer = askQuestion(parent, QMessageBox::Question, QCoreApplication::translate("MDIChildWin", "Warnung"),
                                       text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            // The open tool is accepted before saving so that its pending changes get into the
            // file.
            if (current && tool && tool->isShown()) tool->accept();
            // Without a save function this counts as not saved, and the window stays open, as it
            // does when saving fails.
            const bool saved = documentWindowHost.saveProject && documentWindowHost.saveProject(this);
            if (!saved) {
                event->ignore();
                return;
            }
        } else if (answer != QMessageBox::No) {
            // Everything but Yes and No ends here, so dismissing the question keeps the window and
            // its changes.
            event->ignore();
            return;
        }
    }
    event->accept();
    // After No, or without changes, a tool still open is dismissed here; once accepted above it
    // counts only if it is still shown.
    if (current && tool && tool->isShown()) tool->readyOrCancel();
}

void MDIChildWin::windowStateChanged(Qt::WindowStates, Qt::WindowStates newState)
{
    if (!(newState & Qt::WindowMaximized) && firstRestorePending) {
        // Cleared first: the resize reports another state change.
        firstRestorePending = false;
        // The window started maximised, so on first leaving that state it is given the 640 by 480
        // of sizeHint. Later changes keep the size the user chose.
        resize(sizeHint());
        adjustSize();
        resize(sizeHint());
    }
}

void MDIChildWin::customEvent(QEvent* event)
{
    // The type is compared before the cast, since static_cast checks nothing. The events may come
    // from WindowOps::postEvent, so the editor opens outside the mouse handler's call.
    if (event->type() == norv::KeypointEditorEvent::eventType()) {
        auto* e = static_cast<norv::KeypointEditorEvent*>(event);
        if (documentWindowHost.openKeypointEditor) documentWindowHost.openKeypointEditor(this, e->first, e->second);
    } else if (event->type() == norv::OpenImgAlignEvent::eventType()) {
        auto* e = static_cast<norv::OpenImgAlignEvent*>(event);
        if (documentWindowHost.editImageAlignment) documentWindowHost.editImageAlignment(this, e->image, 0);
    }
}

int MDIChildWin::scrollBarOperation(bool horizontal, int operation, int value)
{
    // Bar, viewport length and extent must all belong to the same direction. The callback uses
    // update(), so that several scroll steps in a row can be merged into one paint.
    QScrollBar* bar = horizontal ? canvas->horizontalScrollBar() : canvas->verticalScrollBar();
    const QSize size = viewportSize();
    return applyScrollBarOperation(*bar, horizontal ? size.width() : size.height(),
                                   horizontal ? canvas->extentX : canvas->extentY, operation, value,
                                   [this] { canvas->viewport()->update(); });
}
