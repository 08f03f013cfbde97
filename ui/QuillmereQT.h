#pragma once

#include "ui/mainwindow/MenuState.h"
#include "ui/mainwindow/QuillmereQTForm.h"

#include <QCursor>
#include <QEvent>
#include <QIcon>
#include <QMainWindow>
#include <QString>

#include <array>
#include <memory>
#include <set>
#include <vector>

class DocumentList;
class MyMDIArea;
class QActionGroup;
class QComboBox;
class QLabel;
class QMdiSubWindow;
class QMenu;
class QSignalMapper;
class QSlider;
class QToolButton;
class QWidgetAction;

namespace norv {
class ImageIoRegistry;
class PanoDocument;
} // namespace norv

// The program's main window: the form with its menus and tool bars, the document area, the task
// and view controls, the custom events and the state of every action. Owned by main; lives on
// the GUI thread.
class QuillmereQT : public QMainWindow
{
    Q_OBJECT

public:
    explicit QuillmereQT(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~QuillmereQT() override;

    QuillmereQTForm ui;

    // When set (by main), the first show places the window where the settings file says.
    bool placeFromSettingsOnFirstShow = false;
    // When set (by main), the first show binds the image plug-ins from the program's "io" folder
    // and ends the program when a required format is missing. Windows made by tests leave it off.
    bool loadPluginsOnFirstShow = false;

    // Binds the image plug-ins from the program's "io" folder unless that was done, and ends the
    // program when a required format is missing. Runs on the first show when
    // loadPluginsOnFirstShow is set; command-line runs that never show the window call it.
    void loadPlugins();

    // The document of the current document window; nullptr when there is none. Until document
    // windows exist, the document created last.
    norv::PanoDocument* currentDocument() const;

    // What the menu rules read of the current document.
    DocumentSnapshot snapshot();

    // Recomputes the actions, menus, tool bars, task and view controls from the current
    // document. Does nothing while it runs already or while the window closes. The argument is
    // kept for callers that name their reason; it changes nothing.
    void updateActions(int reason = 0);

    // Set once the temporary folder has been probed in this run.
    bool tempFolderCheckDone = false;

    // Set from construction until the start-up has run or a file-open request arrived (then no
    // start-up document is made).
    bool startupPending = true;
    // Running number of new documents.
    int documentCounter = 0;
    // Set while the window closes (after every document agreed).
    bool closing = false;
    // The open documents (until document windows exist).
    std::unique_ptr<DocumentList> documents;

    // Loads a project file into a new document (a failure keeps a new, empty one), then updates
    // the actions. `fromProjectTypeDialog` is set when the project-type dialog asked for it.
    void loadProject(const QString& path, bool fromProjectTypeDialog);
    // Asks for a project file (starting in the last project folder) and loads it.
    void openProject(bool fromProjectTypeDialog);

    // A new, empty multi-row document "name"; after start-up, unless askTask is false, it is
    // followed by the project-type dialog (when that is switched on). Queues the
    // temporary-folder check once per run.
    norv::PanoDocument* createDocument(const QString& name, bool askTask = true);
    // Runs the project-type dialog modally when it is switched on.
    void runProjectTypeDialog();
    // Posts the start-up event unless a file-open request or the batch mode took its place.
    void postStartupEvent();
    // A command line of the window program is about to run: a project file takes the start-up's
    // place; an image list shows the splash window first and takes it too.
    void commandLineStarting(bool projectFile, bool images);

    // The task combo box's index for the current document: 0 multi-row, 1 single-row, 2 document.
    int taskModeIndex = 0;

    // Lock the menus and tool bars around a long task (marking the current document busy) and
    // unlock them after it.
    void disableUiForTask();
    void enableUiAfterTask();
    // Finishes the tool window's tool (Ready or OK; Cancel with accept false) when it is shown.
    void finishToolWindow(bool accept);
    // Zooms the current document as the default view choice says.
    void applyViewMode();
    // Asks before images of clearly different focal lengths are stitched; false when declined.
    bool confirmEqualFocalLengths(norv::PanoDocument* document);

    // The view controls for the thumbnail mode (input-images tab of a multi-row project) or the
    // views.
    void updateViewControls(bool thumbnailMode);
    // Which main tool-bar buttons show their text: none while locked, the input steps below
    // stage 10, the output steps from there.
    void updateToolBarTextStyles(bool locked, int stage);
    // Keeps the image manager action's icon in the design's colours.
    void refreshDarkActionIcon();
    // Disables both help actions when no program opens PDF files.
    void checkManualReader();

    // Image or panorama properties by stage, for actionImgPanoInfo. Connected by the construction,
    // not by name (no object carries that name), so it is no slot the name matching would try.
    void on_actionImageProperties2_triggered();

    // Widgets the construction adds to the form.
    MyMDIArea* mdiArea = nullptr;
    QSignalMapper* windowMapper = nullptr;
    QComboBox* taskCombo = nullptr;
    QLabel* taskLabel = nullptr;
    QComboBox* viewCombo = nullptr;
    QSlider* viewSlider = nullptr;
    QLabel* viewLabel = nullptr;
    QAction* viewComboAction = nullptr;
    QAction* viewSliderAction = nullptr;
    QAction* viewLabelAction = nullptr;
    QAction* inputImagesToolAction = nullptr;
    QAction* stitchToolAction = nullptr;
    QAction* saveToolAction = nullptr;
    QMenu* savePopup = nullptr;
    QMenu* stitchPopup = nullptr;
    QToolButton* editMenuToolButton = nullptr;
    QActionGroup* previewModeGroup = nullptr;
    QAction* previewSeparator = nullptr;
    QWidgetAction* previewHeaderAction = nullptr;
    QToolButton* previewButton = nullptr;
    QAction* previewButtonAction = nullptr;
    QWidget* overviewThumb = nullptr;
    QWidget* panoImportDialog = nullptr;
    int hdrIconState = 0;
    QIcon hdrIcon;
    QIcon hdrEnabledIcon;
    // The nine own cursors of the cursor codes 8 to 16.
    std::array<QCursor, 9> directionCursors;
    // The six translated titles and filters of the layer exports.
    std::array<QString, 6> exportTexts;

public Q_SLOTS:
    void on_actionOpenProject_triggered();
    void on_actionSaveProject_triggered();
    void on_actionSaveProjectAs_triggered();
    void on_actionCloseProject_triggered();
    void on_actionImportImages_triggered();
    void on_actionImportImages2_triggered();
    void on_actionSaveAsImage_triggered();
    void on_actionSaveAsFlash_triggered();
    void on_action_exportPSDLayers_triggered();
    void on_actionExportTIFFSeries_triggered();
    void on_actionExportMultipageTIFF_triggered();
    void on_actionImportPanoImage_triggered();
    void on_actionPrintPanorama_triggered();
    void on_actionPreferences_triggered();
    void on_actionQuit_triggered();
    void on_actionZoomIn_triggered();
    void on_actionZoomOut_triggered();
    void on_actionZoomOriginal_triggered();
    void on_actionOverview_triggered();
    void on_actionShowImgNumbers_triggered();
    void on_actionShowHotspots_triggered();
    void on_actionShowGrid_triggered();
    void on_actionWAWhite_triggered();
    void on_actionWADarkGray_triggered();
    void on_actionWABlack_triggered();
    void on_actionDesignLight_triggered();
    void on_actionDesignDark_triggered();
    void on_actionImgManage_triggered();
    void on_actionImgManage2_triggered();
    void on_actionImgSelectAll_triggered();
    void on_actionSelectedAllBracketed_triggered();
    void on_actionDeselectAll_triggered();
    void on_actionReverseOrder_triggered();
    void on_actionRotate90_triggered();
    void on_actionRotate180_triggered();
    void on_actionRotate270_triggered();
    void on_actionRotateArb_triggered();
    void on_actionImageCrop_triggered();
    void on_actionInputImageMask_triggered();
    void on_actionImageProperties_triggered();
    void on_actionOpenContainingFolder_triggered();
    void on_actionRestoreOriginals_triggered();
    void on_actionRemoveSelectedImages_triggered();
    void on_actionMoveRight_triggered();
    void on_actionMoveLeft_triggered();
    void on_actionReplaceImages_triggered();
    void on_actionPresets_triggered();
    void on_actionStitchPartial_triggered();
    void on_actionStitch360_triggered();
    void on_actionEditFocal_triggered();
    void on_actionEditKeyPoints_triggered();
    void on_actionEditImgAlignment_triggered();
    void on_actionEditDetails_triggered();
    void on_actionEditMask_triggered();
    void on_actionEditBlendings_triggered();
    void on_actionEditExposure_triggered();
    void on_actionEditMRHorizon_triggered();
    void on_actionInsertGraphics_triggered();
    void on_actionHDRTonemapping_triggered();
    void on_actionRender_triggered();
    void on_actionScalePano_triggered();
    void on_actionHotspots_triggered();
    void on_actionPerspectiveProjection_triggered();
    void on_actionResetPano_triggered();
    void on_actionUndo_triggered();
    void on_actionRedo_triggered();
    void on_actionPanoProps_triggered();
    void on_actionGeotag_triggered();
    void on_actionOpenManual_triggered();
    void on_actionOpenViewerDocu_triggered();
    void on_actionCheckForUpdates_triggered();
    void on_windowCascadeAction_triggered();
    void on_windowTileAction_triggered();
    void on_windowMinimizeAction_triggered();
    void on_previewNonBlendedImages_triggered();
    void on_previewBlendedImagesMB_triggered();
    void on_previewBlendedImageLinear_triggered();
    void on_menuFile_aboutToShow();
    void on_menuFile_aboutToHide();
    void on_menuView_aboutToShow();
    void on_menuInputImages_aboutToShow();
    void on_menuPanorama_aboutToShow();
    void on_menuPanorama_aboutToHide();
    void on_menuWindow_aboutToShow();
    void on_menuBearbeiten_aboutToShow();
    void on_menuBearbeiten_aboutToHide();
    void on_menuOptimize_aboutToShow();
    void on_actionPostProcessingBasics_triggered();
    void on_actionPostProcessingCurves_triggered();
    void on_actionPostProcessingColors_triggered();
    void setWorkingAreaColor(int profile);
    void onNewProject();
    void on_actionAbout_triggered();
    void modeIndexChanged(int idx);
    void viewBoxIndexChanged(int idx);
    void viewSliderValueChanged(int val);
    void childWinActivated(QMdiSubWindow* window);
    void stitchPopup_aboutToShow();
    void stitchTBAction_triggered();
    void savePopup_aboutToShow();
    void effect_triggered();
    // Probes the temporary folder for reading and writing and, when that fails, says so in a
    // critical box; with `offerPreferences` the preferences are then offered on their temporary-
    // folder page (once the event loop runs). Work goes on either way.
    void checkTempFolderAccess(bool offerPreferences);
    // The preferences, modal; on the temporary folder's page when asked.
    void showPreferences(bool temporaryFolderPage);
    void setActiveSubWindow(QWidget* window);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The main window's own events: the task choices (1704-1708), the overview (1710, 1711), the
    // project-type dialog (1712), start-up (1713), the splash (1714), a file-open request (1752)
    // and the load it defers (1753).
    void customEvent(QEvent* event) override;

Q_SIGNALS:
    // The user should choose another temporary folder in the preferences.
    void temporaryFolderPreferencesRequested();

private:
    void buildWindow();
    // Asks every document to close, the last first; false when any refused (all were asked).
    bool closeDocuments();
    // Documents whose user agreed to stitch images of different focal lengths.
    std::set<const norv::PanoDocument*> acceptsDifferentFocalLengths;
    // Documents marked busy by disableUiForTask.
    std::vector<norv::PanoDocument*> busyDocuments;
    bool firstShowDone = false;
    norv::PanoDocument* lastSeenDocument = nullptr;
    // Lives as long as the window; published as norv::imageIoRegistry while it exists.
    std::unique_ptr<norv::ImageIoRegistry> ioRegistry;
};

// The main window's event numbers (toolkit user events).
namespace MainWindowEvents {
inline constexpr int overviewUpdate = 1710;    // plain
inline constexpr int overviewRedraw = 1711;    // plain
inline constexpr int projectTypeDialog = 1712; // child event: the loaded document (unused)
inline constexpr int startup = 1713;           // child event: the document current when posted
inline constexpr int splash = 1714;            // child event: the current document
} // namespace MainWindowEvents

// Events that carry the path of a project file to the main window: OpenProjectEvent, posted on
// a file-open request of the system, and LoadProjectEvent, which the main window posts to itself
// so that the load runs once any dialog it closed has left its modal loop.
class ProjectPathEvent : public QEvent
{
public:
    static constexpr QEvent::Type openProjectType = QEvent::Type(1752);
    static constexpr QEvent::Type loadProjectType = QEvent::Type(1753);
    ProjectPathEvent(QEvent::Type type, QString path) : QEvent(type), path(std::move(path)) {}
    const QString path;
};

// The one main window, while it exists (set by main).
extern QuillmereQT* mainWindow;
