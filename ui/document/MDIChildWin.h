#pragma once

#include "ui_MDIChildWin.h"

#include <QList>
#include <QMdiSubWindow>
#include <QUrl>

#include "engine/view/PanoDocument.h"

#include <memory>

class PanoScrollCanvas;
class DocumentHistory;
class DocumentImageManager;
class QHelpEvent;
class QMainWindow;

namespace norv {
class BaseMouseHandler;
class EditState;
class FlatView2D;
class HelpOverlayAdapter;
class LayoutOverview;
class PanoDocument;
class PanoramaBase;
class PreviewRenderer;
class Renderer3D;
class MultiRowViewAccess;
class ViewState;
} // namespace norv

// The window of one open project inside the main window's document area. It owns the project's
// document, the view state, the renderer and mouse handler of the current edit mode and the
// scrollable canvas, shows the project in three tabs (input images, 3D view, 2D view: multi-row
// projects only), switches renderer, handler, tabs and tool window when the edit mode changes,
// builds its title, asks to save on close, takes dropped files and drives its image manager.
// Commands of the main window, the tool panels and the dialogs act on the current window.
// GUI thread only; the preview job's callback only emits previewReady.
class MDIChildWin : public QMdiSubWindow, public Ui::MDIChildWin
{
    Q_OBJECT

public:
    // kind 2 makes a multi-row project, 0 a single-row one.
    MDIChildWin(QWidget* parent, const QString& projectName, int kind);
    // A window over a document made elsewhere (a loaded project).
    MDIChildWin(QWidget* parent, std::unique_ptr<norv::PanoDocument> document);
    ~MDIChildWin() override;

    QSize sizeHint() const override;

    // ---- The view ----
    // Creates the view state, the renderer and the first handler once (on the first show, or
    // after a project load).
    void createView();
    // Installs the handler, tool panel and tabs of a mode the edit state has entered.
    void setEditMode(int mode);
    // Lowers the 3D renderer's validity to `level` (6 valid) and repaints the canvas at once.
    void invalidateView(int level);
    // Lowers the 3D renderer's validity to 1 without repainting.
    void invalidatePreview();
    // 1 not blended, 4 blended linear, 8 blended multiband.
    void setPreviewMode(int mode);
    void updateWindowTitle();
    // Swaps renderer and handler of a multi-row project when its stage crossed 12.
    void recreateView();
    // Makes the document anew as a project of another kind (name and number kept) with a new
    // view.
    void rebuildDocument(int kind);
    void setTabShown(QWidget* page, bool show);
    // The scroll ranges from the document size (the input overview of a multi-row project laid
    // out for the canvas first).
    void updateScrollRanges();
    void setTabBarVisible(bool visible);

    // ---- Commands on the window ----
    bool setZoom(int level);
    // Fits the current view to the panorama: the 2D zoom and scroll, or in the 3D view the camera
    // (turned to the images' middle, opened to their extent).
    void zoomToFit();
    // After a multi-row alignment: the edit mode left, the views of the aligned images offered, and
    // the view to look at chosen: `savedTab` again when given, the input images after a poor
    // alignment, else the 2D view (fitted) unless a view of the panorama is current already.
    void showAlignedViews(QWidget* savedTab, bool poor);
    QWidget* currentTab() const;
    void zoomToFitHeight();
    // Scrolls the input-image strip to the overlap after image i, or to image i.
    void scrollToOverlap(int index);
    void scrollToImage(int index);
    // Turns the 3D view or scrolls the 2D view of a multi-row project to image i of the image
    // list; nothing for an image outside the panorama or in the input images' tab.
    void showImage(int index);
    // The image at the horizontal scroll position of the strip (multi-row: the current item).
    int imageAtScrollPosition();
    // Warns when the temporary folder's drive may be too small; 0 when the user wants to choose
    // another temporary folder, else 1.
    int checkTempDiskSpace();
    // A project file or images dropped on the canvas.
    void dropFiles(const QList<QUrl>& urls);
    // The path of the image under a tool-tip event's position; true when one was shown.
    bool showImageTooltip(QHelpEvent* event);
    void openImageManager();
    void closeImageManager();
    bool rotateImages(int angle, bool selectedOnly);
    bool clearImageSelection();
    bool setCurrentImage(int index);
    void syncImageManagerSelection();
    // The selection the image manager made: every listed image is selected, every other not.
    bool applyManagerSelection(const QList<int>& indices);
    void refreshManagerRow(int index);
    void refreshImageManager();
    norv::PanoramaBase* panorama() const;
    norv::EditState* editState() const;

    // ---- Services of the engine's HostCallbacks ----
    // One scroll-bar operation (0 set the value, 1 the value, 2 the document extent, 3 read it).
    int scrollBarOperation(bool horizontal, int operation, int value);
    // The canvas viewport, and the logical DPI over 96.
    QSize viewportSize() const;
    double dpiScale() const;
    void repaintViewport();
    // The renderer is the 3D renderer of a multi-row project before its render.
    norv::Renderer3D* renderer3D() const;
    // The current tab as a display mode: 0 input images, 1 3D view, 2 2D view.
    int currentTabMode() const;

    QMainWindow* innerWindow;
    int lastScrollX = 0;
    int lastScrollY = 0;
    int previewMode;
    int savedPreviewMode = 0;
    int editMode = 0;
    int savedScroll[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    // The 3D and 2D views fit the panorama the first time they are shown.
    bool viewFitted[3] = {false, false, false};
    std::unique_ptr<norv::PanoDocument> document;
    // The document's undo history; made with the window, emptied when the document is made anew.
    std::unique_ptr<DocumentHistory> history;
    std::unique_ptr<norv::ViewState> viewState;
    std::unique_ptr<norv::PreviewRenderer> renderer;
    std::unique_ptr<norv::BaseMouseHandler> mouseHandler;
    PanoScrollCanvas* canvas;
    std::unique_ptr<DocumentImageManager> imageManager;
    bool diskSpaceChecked = false;
    bool tooltipsEnabled = false;
    bool contextMenuEnabled = false;
    bool busy = false;
    bool firstRestorePending = true;

    // The views a multi-row window's 3D renderer hands on (layout overview and 2D view), what
    // its handler asks of them (or, in the Horizon mode, of an imported picture's view), and the
    // help overlay as the handlers see it.
    std::unique_ptr<norv::FlatView2D> flatView;
    std::unique_ptr<norv::LayoutOverview> layoutOverview;
    std::unique_ptr<norv::MultiRowViewAccess> viewAccess;
    std::unique_ptr<norv::HelpOverlayAdapter> helpAdapter;

Q_SIGNALS:
    // The background preview finished (emitted on the preview job's worker).
    void previewReady();

public Q_SLOTS:
    void mainControlChanged(int index);
    void windowStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);
    void resetMinDockSize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void customEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void previewReadyRepaint();

private:
    class WindowOps;
    // The document's preview job reports to this window.
    norv::PanoDocument::PreviewFinished previewCallback();
    void dropView();
    void build(QWidget* parent, std::unique_ptr<norv::PanoDocument> adopted);
    // Sizes the display mode tabs from their texts and the bar's room.
    void fitTabs();
    int tabWidth = 0;
    // The renderer of a multi-row project before its render (threeD) or the 2D preview renderer,
    // with its help panel enabled or not.
    void makeRenderer(bool threeD, bool helpEnabled);
    void newViewState();
    // Replaces the handler by a new one of the class.
    template <class Handler>
    void replaceHandler();
    void replaceBy3DHandler();
    void editMode2D(int mode);
    void editMode3D(int mode);
    void goToTab(QWidget* page);
    bool helpEnabled() const;
    void setHelp(bool enabled, bool stale);
    void sendOverviewEvent(int type);
    void fitCamera(norv::Renderer3D& r3);
    void updateActions();
    bool isMultiRow() const;
    int stage() const;
    int currentItem() const;
    // The strip position of image i in screen pixels at the view's zoom.
    int stripScreenX(int index) const;
    int keyEvent(QKeyEvent* key);

    std::unique_ptr<WindowOps> windowOps;
};

// The edit mode's view events to the main window.
namespace OverviewEvents {
inline constexpr int update = 1710;
inline constexpr int redraw = 1711;
} // namespace OverviewEvents

// The preview mode new windows start in (set from the settings).
extern int defaultPreviewMode;
