#pragma once

#include <QString>

#include <vector>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;
class QVBoxLayout;
class QWidget;

// The main window's form: every action, menu and tool bar with its object name, built on a main
// window by setupUi and given its texts by retranslateUi (context "QuillmereQTClass"). The
// objects are children of the window and live as long as it.
class QuillmereQTForm
{
public:
    // Builds everything on `window`, runs retranslateUi, connects actionNewProject to the
    // window's onNewProject() and then every on_<object>_<signal> slot of the window by name.
    void setupUi(QMainWindow* window);
    // Sets every user text through the translation.
    void retranslateUi(QMainWindow* window);

    // File menu and its sub-menus.
    QAction* actionNewProject = nullptr;
    QAction* actionOpenProject = nullptr;
    QAction* actionSaveProject = nullptr;
    QAction* actionSaveProjectAs = nullptr;
    QAction* actionCloseProject = nullptr;
    QAction* actionImportImages = nullptr;
    QAction* actionSaveAsImage = nullptr;
    QAction* actionSaveAsFlash = nullptr;
    QAction* action_exportPSDLayers = nullptr;
    QAction* actionExportTIFFSeries = nullptr;
    QAction* actionExportMultipageTIFF = nullptr;
    QAction* actionImportPanoImage = nullptr;
    QAction* actionPrintPanorama = nullptr;
    QAction* actionPreferences = nullptr;
    QAction* actionQuit = nullptr;
    // View menu.
    QAction* actionZoomIn = nullptr;
    QAction* actionZoomOut = nullptr;
    QAction* actionZoomOriginal = nullptr;
    QAction* actionOverview = nullptr;
    QAction* actionWAWhite = nullptr;
    QAction* actionWADarkGray = nullptr;
    QAction* actionWABlack = nullptr;
    QAction* actionDesignLight = nullptr;
    QAction* actionDesignDark = nullptr;
    QAction* previewNonBlendedImages = nullptr;
    QAction* previewBlendedImageLinear = nullptr;
    QAction* previewBlendedImagesMB = nullptr;
    QAction* actionShowImgNumbers = nullptr;
    QAction* actionShowGrid = nullptr;
    QAction* actionShowHotspots = nullptr;
    QAction* actionImgManage = nullptr;
    // Input images menu.
    QAction* actionImgSelectAll = nullptr;
    QAction* actionSelectedAllBracketed = nullptr;
    QAction* actionDeselectAll = nullptr;
    QAction* actionReverseOrder = nullptr;
    QAction* actionRotate90 = nullptr;
    QAction* actionRotate180 = nullptr;
    QAction* actionRotate270 = nullptr;
    QAction* actionRotateArb = nullptr;
    QAction* actionImageCrop = nullptr;
    QAction* actionInputImageMask = nullptr;
    QAction* actionOpenContainingFolder = nullptr;
    QAction* actionImageProperties = nullptr;
    QAction* actionRestoreOriginals = nullptr;
    QAction* actionReplaceImages = nullptr;
    QAction* actionRemoveSelectedImages = nullptr;
    // Panorama menu and its sub-menus.
    QAction* actionPresets = nullptr;
    QAction* actionStitchPartial = nullptr;
    QAction* actionStitch360 = nullptr;
    QAction* actionEditFocal = nullptr;
    QAction* actionEditMask = nullptr;
    QAction* actionEditKeyPoints = nullptr;
    QAction* actionEditImgAlignment = nullptr;
    QAction* actionEditDetails = nullptr;
    QAction* actionEditBlendings = nullptr;
    QAction* actionEditExposure = nullptr;
    QAction* actionEditMRHorizon = nullptr;
    QAction* actionInsertGraphics = nullptr;
    QAction* actionHDRTonemapping = nullptr;
    QAction* actionRender = nullptr;
    QAction* actionScalePano = nullptr;
    QAction* actionPostProcessingBasics = nullptr;
    QAction* actionPostProcessingCurves = nullptr;
    QAction* actionPostProcessingColors = nullptr;
    QAction* actionHotspots = nullptr;
    QAction* actionPerspectiveProjection = nullptr;
    QAction* actionResetPano = nullptr;
    // The document's history, at the top of "Bearbeiten"; their texts name the step.
    QAction* actionUndo = nullptr;
    QAction* actionRedo = nullptr;
    QAction* actionGeotag = nullptr;
    QAction* actionPanoProps = nullptr;
    // Window and Help menus.
    QAction* windowCascadeAction = nullptr;
    QAction* windowTileAction = nullptr;
    QAction* windowMinimizeAction = nullptr;
    QAction* actionOpenManual = nullptr;
    QAction* actionOpenViewerDocu = nullptr;
    QAction* actionCheckForUpdates = nullptr;
    QAction* actionAbout = nullptr;
    // In no menu of the form.
    QAction* actionImportImages2 = nullptr;
    QAction* actionMoveLeft = nullptr;
    QAction* actionMoveRight = nullptr;
    QAction* actionImgManage2 = nullptr;
    QAction* actionImgPanoInfo = nullptr;
    // Hidden by the construction and offered nowhere.
    QAction* actionBatchProcessing = nullptr;
    QAction* actionSaveAsScreensaver = nullptr;
    QAction* actionPostProcessingTonemap = nullptr;

    QWidget* centralWidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QMenuBar* menuBar = nullptr;
    QMenu* menuFile = nullptr;
    QMenu* menuImportExport = nullptr;
    QMenu* menuExportSingleImages = nullptr;
    QMenu* menuView = nullptr;
    QMenu* menuArbeitsfl_che = nullptr;
    QMenu* menuDesign = nullptr;
    QMenu* menuInputImages = nullptr;
    QMenu* menuPanorama = nullptr;
    QMenu* menuBearbeiten = nullptr;
    QMenu* menuOptimize = nullptr;
    QMenu* menuWindow = nullptr;
    QMenu* menuHelp = nullptr;
    QStatusBar* statusBar = nullptr;
    QToolBar* mainToolBar = nullptr;
    QToolBar* projectBar = nullptr;
    QToolBar* arrangeToolBar = nullptr;
    QToolBar* viewToolBar = nullptr;
    QToolBar* thumbnailToolBar = nullptr;
    QToolBar* taskToolBar = nullptr;
    QToolBar* groupToolBar = nullptr;

    // The form's actions in table order (the three hidden ones last).
    std::vector<QAction*> actions() const;
};
