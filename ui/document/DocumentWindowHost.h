#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class MDIChildWin;
class QDockWidget;
class QMenu;
class QObject;
class QWidget;

namespace norv {
class PanoramaBase;
}

// What the document windows need of the main window. The main window fills it when it is built;
// every member may stay empty (the document windows then do without: tests, tools). GUI thread.
struct DocumentWindowHost
{
    // The document area's active document window, and all of them in the area's order.
    std::function<MDIChildWin*()> currentWindow;
    std::function<QList<MDIChildWin*>()> windows;
    // The object the overview events (1710, 1711) are sent to; the main window when empty.
    QObject* eventTarget = nullptr;
    // The parent of the window's message boxes; the main window when empty.
    QWidget* dialogParent = nullptr;
    std::function<void()> updateActions;
    // Saves the window's project (asking for a name when it has none); true when saved.
    std::function<bool(MDIChildWin*)> saveProject;
    // Loads a project file into a new document window.
    std::function<void(const QString&)> loadProject;
    // The last document window went away: start a new, empty project.
    std::function<void()> newProject;
    std::function<void(MDIChildWin*, int first, int second)> openKeypointEditor;
    std::function<void(MDIChildWin*, int image, int field)> editImageAlignment;
    // Edit mode 4 (exposure) of a multi-row project for the image, focusing the field.
    std::function<void(MDIChildWin*, int image, int field)> editImageExposure;
    // Re-optimises the active multi-row panorama: 0 one step, 1 two steps, 2 align anew.
    std::function<void(int mode)> realignMultiRowPanorama;
    // Aligns the window's multi-row panorama anew as a set shot to calibrate its lens, as the
    // batch's lens profile aligns it, under the progress window; true when it aligned.
    std::function<bool(MDIChildWin*)> alignAsLensCalibration;
    // Runs the lens-parameter dialog over the panorama and applies it; true when accepted.
    std::function<bool(MDIChildWin*, norv::PanoramaBase*)> editLensParameters;
    // The view box of the view tool bar shows index 18 - zoom level.
    std::function<void(int index)> setViewBoxIndex;
    // Page-steps the thumbnail-size slider of the view tool bar.
    std::function<void(int steps)> stepViewSlider;
    // The input-images menu the canvas's context menu shows.
    std::function<QMenu*()> inputImagesMenu;
    // Asks before a rendered result is dropped; true when the user declined.
    std::function<bool(MDIChildWin*)> confirmDiscardResult;
    // The running number that names new documents.
    std::function<int()> documentNumber;
};
extern DocumentWindowHost documentWindowHost;

// The tool window as the document windows drive it (the panels of the edit modes). Installed by
// whoever builds the tool window; null until then, and every call is skipped.
class DocumentToolWindow
{
public:
    virtual ~DocumentToolWindow() = default;
    // No panel is active.
    virtual void clearActivePanel() = 0;
    virtual void setupForMode(int mode, int subMode) = 0;
    virtual void setShown(bool shown) = 0;
    virtual bool isShown() const = 0;
    // The exposure panel's widget for images without a band.
    virtual void setExposureNoBandVisible(bool visible) = 0;
    // Accepts the open tool (its ready button when that is visible, else its OK button).
    virtual void accept() = 0;
    // Cancels the open tool (its ready button when that is visible, else its cancel button).
    virtual void readyOrCancel() = 0;
    // Presses the cancel button.
    virtual void cancel() = 0;
    // Finishes the open tool: accepts it, or cancels it while the render panel is active.
    virtual void finish() = 0;
    // The stitch that asked for presets goes on once the presets are confirmed (`subMode`: 1 partial,
    // 4 full circle).
    virtual void resumeStitchAfterPresets(int subMode) { (void)subMode; }
    // The open panel shows the document's values again (after an undo or redo), in the same mode
    // and step of the workflow.
    virtual void reloadPanel() {}
    // The keys of the Details and Hotspots panels.
    enum class PanelKey
    {
        TileReset,
        TileLeft,
        TileUp,
        TileRight,
        TileDown,
        TileNext,
        TilePrevious,
        DeleteHotspot,
    };
    virtual void panelKey(PanelKey key) = 0;
    // The post-processing panel opens the section (0 light and colour, 1 tone curve, 2 colour
    // balance).
    virtual void openPostProcessingSection(int section) = 0;
    virtual void activate() = 0;
};
extern DocumentToolWindow* documentToolWindow;

// The image manager dock of one document window, as the window drives it. The image manager
// installs its factory; without one the manager never opens. The manager tells the window about
// the user's selection through MDIChildWin::applyManagerSelection and MDIChildWin::setCurrentImage.
class DocumentImageManager
{
public:
    virtual ~DocumentImageManager() = default;
    // The dock added to the window's inner main window, and the widget inside it.
    virtual QDockWidget* dock() = 0;
    virtual QWidget* contents() = 0;
    // The tree view, which takes the focus when the manager opens.
    virtual QWidget* view() = 0;
    virtual void setEditMode(int mode, int subMode) = 0;
    // -1: no current image.
    virtual void setCurrentImage(int index) = 0;
    virtual int currentImage() const = 0;
    // Selects exactly these images; true when the selection changed.
    virtual bool selectImages(const QList<int>& indices) = 0;
    virtual void clearSelection() = 0;
    virtual void selectAll() = 0;
    // Rebuilds the row of the image at `position` in group `group` ((-1, -1): none).
    virtual void refreshImageItem(int group, int position) = 0;
    virtual void refreshImageItems(bool selectedOnly) = 0;
    // Brings the group and image rows in line with the image list.
    virtual void syncGroups() = 0;
    // Keeps the dock's area and size in the settings (when the window is current and the dock
    // visible).
    virtual void storeDockGeometry() = 0;
};
using ImageManagerFactory = std::function<std::unique_ptr<DocumentImageManager>(MDIChildWin*, norv::PanoramaBase*)>;
extern ImageManagerFactory imageManagerFactory;

// The count of open system file dialogs; drops are refused while it is not 0.
extern int fileDialogDepth;
