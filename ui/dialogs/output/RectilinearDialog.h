#pragma once

#include "engine/host/SettingsFile.h"
#include "engine/view/PRenderHost.h"

#include <QDialog>
#include <QPoint>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

class PaintCanvas;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMouseEvent;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QWheelEvent;
class ScrollCanvasWidget;

namespace norv {
class tbaseImageProperties;
class ColourContext;
class PanoDocument;
class PanoramaBase;
class PostProcessor;
namespace QMRenderer {
class ProjectionWrap360;
class StreamImage;
} // namespace QMRenderer
} // namespace norv

// "Projektion erstellen": new pictures out of a finished panorama, either a planar (rectilinear)
// view given by pan, tilt and horizontal angle of view, or a little planet given by pan, its own
// tilt and a zoom. The view is aimed in a live preview with the mouse, rendered at its target size
// into the tab "Ergebnis", and saved or printed from there. In the field-of-view mode it only
// aims a planar view and hands pan, tilt and angle back. One dialog exists at a time: the current
// view is the program's.
class RectilinearDialog : public QDialog, public norv::PRenderHost
{
    Q_OBJECT
public:
    explicit RectilinearDialog(QWidget* parent = nullptr);
    ~RectilinearDialog() override;

    // Binds the dialog to a panorama image (a stream image or an in-memory image; not owned) and
    // starts the view on the panorama's stored view or a default one. The links may be null.
    void setPanorama(norv::tbaseImageProperties* source, double panRange, double tiltMin, double tiltMax,
                     bool spherical, bool full360, norv::ColourContext* colourContext, norv::PanoramaBase* panorama,
                     norv::PanoDocument* document, const norv::PostProcessor* postProcessor);
    // Turns the dialog into the field-of-view chooser of the web viewer (after setPanorama).
    void enterFieldOfViewMode(int viewerWidth, int viewerHeight, double pan, double tilt, double hfov,
                              double minHfov, double maxHfov);

    // The program's current view.
    static norv::ViewPreset currentView;

    // Interpolation list index <-> InterpolationKind.
    static int indexToInterpolationKind(int index);
    static int interpolationKindToIndex(int kind);

    void applyView();
    void updateControls();
    void renderPreview();
    void pushLastUsedView();
    static void compactLastUsedViews();
    void fillLastUsedList();
    bool isInsideView(int x, int y) const;
    void zoomResultIn();
    void zoomResultOut();
    void updateZoomLabel();

    // The fitted view of the last preview (canvas coordinates).
    QRect previewViewRect() const { return drawnRect; }
    norv::QMRenderer::StreamImage* renderedPicture() const { return picture.get(); }
    int resultZoomLevel() const { return zoomLevel; }
    bool fieldOfViewMode() const { return fovMode; }
    norv::QMRenderer::ProjectionWrap360* previewProjection() const { return projection.get(); }

    // PRenderHost: the result view.
    void render(QImage* target, QRect* exposed) override;
    void updateScrollBars() override;

    QTabWidget* tabWidget = nullptr;
    QWidget* previewSheet = nullptr;
    QWidget* resultSheet = nullptr;
    PaintCanvas* preview = nullptr;
    QLabel* qualityLabel = nullptr;
    QPushButton* renderButton = nullptr;
    QTabWidget* projectionWidget = nullptr;
    QWidget* planarTab = nullptr;
    QWidget* littlePlanetTab = nullptr;
    QLabel* panoramaLabel = nullptr;
    QLabel* panoramaLabel_2 = nullptr;
    QDoubleSpinBox* panEdit = nullptr;
    QDoubleSpinBox* tiltEdit = nullptr;
    QDoubleSpinBox* hfovEdit = nullptr;
    QCheckBox* keystoningBox = nullptr;
    QCheckBox* planarValidBox = nullptr;
    QLabel* vertFOVLabel = nullptr;
    QDoubleSpinBox* panEdit_2 = nullptr;
    QDoubleSpinBox* tiltEdit_2 = nullptr;
    QSlider* planetZoom = nullptr;
    QDoubleSpinBox* lpZoomEdit = nullptr;
    QGroupBox* destBox = nullptr;
    QSpinBox* widthEdit = nullptr;
    QSpinBox* heightEdit = nullptr;
    QPushButton* presetsButton = nullptr;
    QLabel* destLabel = nullptr;
    QLabel* interpolationLabel = nullptr;
    QComboBox* interpolationBox = nullptr;
    QGroupBox* lastUsedGroup = nullptr;
    QComboBox* lastUsedBox = nullptr;
    ScrollCanvasWidget* previewArea = nullptr;
    QLabel* zoomLabel = nullptr;
    QToolButton* rSizeButton = nullptr;
    QToolButton* zoomOutButton = nullptr;
    QToolButton* zoomInButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* printButton = nullptr;
    QDialogButtonBox* closeBox = nullptr;
    QDialogButtonBox* okCancelBox = nullptr;
    QMenu* presetMenu = nullptr;
    QTimer editTimer;
    QTimer refreshTimer;

    struct SizePreset
    {
        int width, height, index;
    };
    std::vector<SizePreset> sizePresets;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public Q_SLOTS:
    void on_panEdit_valueChanged(double);
    void on_tiltEdit_valueChanged(double);
    void on_hfovEdit_valueChanged(double);
    void on_panEdit_2_valueChanged(double);
    void on_tiltEdit_2_valueChanged(double);
    void on_widthEdit_valueChanged(int);
    void on_heightEdit_valueChanged(int);
    void editTimerTimer();
    void on_planetZoom_valueChanged(int value);
    void on_lpZoomEdit_valueChanged(double value);
    void on_interpolationBox_currentIndexChanged(int index);
    void on_planarValidBox_stateChanged(int);
    void on_keystoningBox_stateChanged(int);
    void on_projectionWidget_currentChanged(int);
    void on_lastUsedBox_currentIndexChanged(int index);
    void on_presetsButton_clicked();
    void sizeAction1Clicked();
    void hideLittlePlanetTab();
    void previewMouseDown(QMouseEvent* event);
    void previewMouseUp(QMouseEvent* event);
    void previewMouseMove(QMouseEvent* event);
    void previewMouseWheel(QWheelEvent* event);
    void refreshTimerTimer();
    void previewPanAction();
    void on_renderButton_clicked();
    void on_saveButton_clicked();
    void on_printButton_clicked();
    void on_zoomInButton_clicked();
    void on_zoomOutButton_clicked();
    void on_rSizeButton_clicked();
    void previewAreaMouseDown(QMouseEvent* event);
    void previewAreaMouseUp(QMouseEvent* event);
    void previewAreaMouseMove(QMouseEvent* event);
    void previewAreaMouseWheel(QWheelEvent* event);

private:
    bool planarCurrent() const;
    void restartEditTimer();
    void updateVerticalFovLabel();
    void setPanCursor(int dx, int dy);
    void setPreviewCursor(Qt::CursorShape shape);
    std::unique_ptr<norv::QMRenderer::ProjectionWrap360> makeProjection() const;
    double radiansExtent[4] = {0, 0, 0, 0};

    norv::tbaseImageProperties* source = nullptr;
    int sourceMode = 1; // 0 in-memory image, 1 stream image
    double panRange = 360.0;
    double tiltMin = -90.0, tiltMax = 90.0;
    bool spherical = true;
    bool full360 = true;
    norv::ColourContext* colourContext = nullptr;
    norv::PanoramaBase* panorama = nullptr;
    norv::PanoDocument* document = nullptr;
    const norv::PostProcessor* postProcessor = nullptr;
    std::unique_ptr<norv::QMRenderer::ProjectionWrap360> projection;
    bool fovMode = false;

    bool dragging = false;
    bool fastPreview = false;
    QPoint pressPoint;
    std::chrono::steady_clock::time_point lastStep;
    int wheelAccumulator = 0;
    QRect drawnRect;
    QRgb frameColour = 0;

    std::unique_ptr<norv::QMRenderer::StreamImage> picture;
    int zoomLevel = 0;
    QPoint dragPoint;
    bool resultDragging = false;
};

// The folder of the last view saved since the program started (the documents folder at first).
QString& viewSaveFolder();

// The main window's "Projektion erstellen": the dialog over the document's result image, at the
// main window's place and size; does nothing without a result. The result covers panWidth
// degrees from its left edge and tiltMin..tiltMax; without them they come from the panorama.
void runRectilinearDialog(QWidget* mainWindow, norv::PanoDocument* document, double panWidth, double tiltMin,
                          double tiltMax, bool spherical, bool fullCircle);
void runRectilinearDialog(QWidget* mainWindow, norv::PanoDocument* document);

// The web export's field-of-view chooser (its hook): the dialog in field-of-view mode over the
// export's panorama; 1 and the chosen view in pan, tilt and hfov (degrees) when accepted, else 0.
struct AppletExportRecord;
int runFieldOfViewDialog(AppletExportRecord* record, double* pan, double* tilt, double* hfov, int viewWidth,
                         int viewHeight, double minHfov, double maxHfov, void* colourContext, void* postProcessor);
