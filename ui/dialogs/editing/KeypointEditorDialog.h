#pragma once

#include <QDialog>
#include <QFont>
#include <QItemSelection>
#include <QItemSelectionModel>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QSplitter;
class QStandardItemModel;
class QTableView;
class QTableWidget;
class QTableWidgetItem;
class QTabWidget;
class QKeyEvent;
class ScrollCanvasHost;
class ScrollCanvasWidget;

namespace norv {
class EditorRenderer;
class PanoImage;
class PanoramaMultiRow;
namespace QMRegistration {
class KeypointEditorPairs;
struct RegistrationImage;
} // namespace QMRegistration
} // namespace norv

// One row of the link table: an image's heading, or one of its links.
struct EditorLinkRow
{
    bool isLink = false;
    int image = 0;
    int otherImage = 0;
    double deviation = -1.0;
    int pointCount = 0;
    int linkIndex = -1;
};

// One row of the control-point table: a point of the current link.
struct EditorPointRow
{
    int link = 0;
    int point = 0;
    double xa = 0, ya = 0, xb = 0, yb = 0;
    double residual = -1.0;
    int current = 0;
    int selected = 0;
};

// "Kontrollpunkte bearbeiten": the control points between the images of a multi-row panorama,
// edited on a working copy of its pairs. Two panes show two images with the points of the link
// joining them; points are placed, moved, nudged, selected and deleted there and in the tables.
// OK writes the working copy back; Cancel leaves the pairs as the last re-alignment left them.
// Application-modal, one at a time, GUI thread.
class KeypointEditorDialog : public QDialog
{
    Q_OBJECT

public:
    KeypointEditorDialog(QWidget* parent, norv::PanoramaMultiRow* panorama, int imageA, int imageB);
    ~KeypointEditorDialog() override;

    bool changed = false;
    int shownLeft = -1;
    int shownRight = -1;
    int currentLink = -1;
    int zoomIndex = 15;
    bool fitMode = false;

    // The working copy (for tests and the renderers).
    norv::QMRegistration::KeypointEditorPairs* workingCopy() const { return pairs.get(); }
    norv::EditorRenderer* renderer(bool left) const { return left ? leftRenderer.get() : rightRenderer.get(); }
    ScrollCanvasWidget* pane(bool left) const { return left ? leftImgPanel : rightImgPanel; }
    const std::vector<EditorPointRow>& points() const { return pointRows; }
    const std::vector<EditorLinkRow>& links() const { return linkRows; }

    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // What the renderers report (codes of the editor pointer).
    void editorEvent(norv::EditorRenderer* renderer, int code, const double* values, int count);

public Q_SLOTS:
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_alignButton_clicked();
    void on_delLinkButton_clicked();
    void on_removeBadButton_clicked();
    void on_newControlPointsButton_clicked();
    void on_zoomInButton_clicked();
    void on_zoomOutButton_clicked();
    void on_rSizeButton_clicked();
    void on_fitButton_clicked();
    void on_areaButton_toggled(bool checked);
    void on_pointButton_toggled(bool checked);
    void on_addImgLinksButton_clicked();
    void on_delCPButton_clicked();
    void on_leftImgRow_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void on_rightImgRow_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void on_tabWidget_currentChanged(int index);
    void on_linkView_doubleClicked(const QModelIndex& index);
    void onkpView_sortIndicatorChanged(int logicalIndex, Qt::SortOrder order);
    void onlinkView_sortIndicatorChanged(int logicalIndex, Qt::SortOrder order);
    void onkpView_selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void onkpView_currentChanged(const QModelIndex& current, const QModelIndex& previous);
    void onkpView_DEL();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    friend class LinkSelectionModel;

    void buildForm();
    void createRenderers();
    void newWorkingCopy();
    void dropWorkingCopy();
    void applyInfoLabelStyle();
    void buildLinkRows();
    void fillLinkTable();
    void selectLinkRow(int row);
    void selectCurrentLinkRow(bool focus);
    void buildPointRows();
    void fillPointTable();
    void updatePointRowCells(int tableRow, int i);
    int findCurrentLink();
    void setCurrentPoint(int point, bool on, int scroll, bool selectRow);
    void setPointSelected(int point, bool on);
    void clearPointMarks(bool clearTableSelection);
    void deleteSelectedPoints();
    void removePoints(std::vector<int> list);
    void refillPoints();
    int pointRowOf(int point) const;

    void fillImageStrips();
    QTableWidgetItem* makeImageStripItem(const norv::PanoImage* preview, const QString& tip, QTableWidget* view,
                                         int number);
    void applyRequestedImages();
    void applyZoom();
    void zoomBy(int step);
    void nudgeWithArrowKey(QKeyEvent* event, bool rightPane);
    void movePoint(int point, int image, double x, double y, bool leftPane);
    void selectPointsInArea(const int area[4], int image);
    void repaintPanes();
    void switchToPointTool();

    void updateAlignment(bool optionB, bool keepOrientations);
    void writeBack();
    void refreshAfterWriteBack();
    void addPointsInMarkedAreas();
    void reshowCurrentPair();
    void matchMarkedAreas(int left, int right, const int leftArea[4], const int rightArea[4]);
    bool alignmentIsGood();
    void clearMarkedAreas();

    norv::PanoramaMultiRow* panorama;
    std::vector<norv::QMRegistration::RegistrationImage> registrationImages;
    std::unique_ptr<norv::QMRegistration::KeypointEditorPairs> pairs;
    std::unique_ptr<ScrollCanvasHost> leftHost, rightHost;
    std::unique_ptr<norv::EditorRenderer> leftRenderer, rightRenderer;

    bool showing = false;
    bool toolGuard = false;
    bool suppressCurrent = false;
    int wheelAccumulator = 0;
    int requestedLeft = -1, requestedRight = -1;
    QFont smallFont, boldFont;
    std::vector<EditorLinkRow> linkRows;
    std::vector<EditorPointRow> pointRows;
    int removeBadCount = 0;
    bool swapped = false;
    int initialLeft, initialRight;
    int openedLinkRow = -1, selectedLinkRow = -1;
    QStandardItemModel* linkModel = nullptr;
    QStandardItemModel* pointModel = nullptr;

    QLabel* infoLabel;
    QTableWidget* leftImgRow;
    QTableWidget* rightImgRow;
    ScrollCanvasWidget* leftImgPanel;
    ScrollCanvasWidget* rightImgPanel;
    QWidget* leftPanel;
    QWidget* rightPanel;
    QSplitter* splitter_2;
    QPushButton* fitButton;
    QPushButton* rSizeButton;
    QPushButton* zoomInButton;
    QPushButton* zoomOutButton;
    QLabel* zoomLabel;
    QPushButton* pointButton;
    QPushButton* areaButton;
    QTabWidget* tabWidget;
    QWidget* linkSheet;
    QWidget* keypointSheet;
    QTableView* linkView;
    QPushButton* delLinkButton;
    QPushButton* removeBadButton;
    QPushButton* newControlPointsButton;
    QPushButton* addImgLinksButton;
    QLabel* cpInfoLabel;
    QLabel* keypointNumberLabel;
    QTableView* kpView;
    QPushButton* delCPButton;
    QPushButton* alignButton;
    QPushButton* okButton;
    QPushButton* cancelButton;
};

// The colour of a deviation or residual in the editor's tables: green up to 0.4, red from 2.0,
// a blend between.
QColor deviationColour(double x);
