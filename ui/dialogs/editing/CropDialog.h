#pragma once

#include <QDialog>
#include <QFont>

#include <array>
#include <memory>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTabWidget;
class ScrollCanvasHost;
class ScrollCanvasWidget;

namespace norv {
class CropRenderer;
class PanoDocument;
class PanoImage;
class PanoramaBase;
} // namespace norv

// "Zuschneiden - Fischaugen-Bild": the image circles of a fisheye project, detected when the
// dialog is shown and corrected in three fields or by dragging the ring over one image shown at
// full resolution. Edits go into the images' parameters at once, to the selected image alone or
// to every image of its size; the caller puts the saved circles back when the run is rejected.
// GUI thread.
class CropDialog : public QDialog
{
    Q_OBJECT

public:
    CropDialog(QWidget* parent, norv::PanoramaBase* panorama, int initialImage = 0);
    ~CropDialog() override;

    // Writes the circles saved when the dialog was shown back into the images (nothing unless
    // there is one per image).
    void restoreCircles();
    void updateCircleEdits();
    void selectImage(int index);
    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    int zoomStep = 15;
    bool fitMode = false;
    int currentIndex = -1;
    norv::CropRenderer* renderer() const { return cropRenderer.get(); }
    ScrollCanvasWidget* canvas() const { return imgPanel; }

public Q_SLOTS:
    void on_imgRow_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_resetAllButton_clicked();
    void on_removeButton_clicked();
    void on_zoomInButton_clicked();
    void on_zoomOutButton_clicked();
    void on_rSizeButton_clicked();
    void on_fitButton_clicked();
    void on_cxEdit_valueChanged(double value);
    void on_cyEdit_valueChanged(double value);
    void on_radiusEdit_valueChanged(double value);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void fillImageStrip();
    QTableWidgetItem* makeThumbnail(const norv::PanoImage* image, const QString& label, int number);
    void updateZoom();
    void zoomBy(int step);
    // After a field changed the selected circle: the same-size images follow unless only this
    // image is to change.
    void propagate();
    void repaintCanvas();

    norv::PanoramaBase* panorama;
    std::vector<std::array<double, 3>> savedCircles;
    std::unique_ptr<ScrollCanvasHost> host;
    std::unique_ptr<norv::CropRenderer> cropRenderer;
    std::unique_ptr<norv::PanoImage> workingImage;
    QStringList imageLabels;
    int wheelAccumulator = 0;
    int initialImage;
    QFont thumbnailFont;

    QLabel* infoLabel;
    QTableWidget* imgRow;
    ScrollCanvasWidget* imgPanel;
    QPushButton* fitButton;
    QPushButton* rSizeButton;
    QPushButton* zoomInButton;
    QPushButton* zoomOutButton;
    QLabel* zoomLabel;
    QTabWidget* tabWidget;
    QCheckBox* imgCheckBox;
    QDoubleSpinBox* cxEdit;
    QDoubleSpinBox* cyEdit;
    QDoubleSpinBox* radiusEdit;
    QLabel* sizeLabel;
    QPushButton* resetAllButton;
    QPushButton* removeButton;
    QPushButton* okButton;
    QPushButton* cancelButton;
};

// The lens panel's crop button: the dialog over the document's images starting on `image`, placed
// over the main window; a rejected run puts the circles back. True when accepted.
bool runCropDialog(QWidget* parent, norv::PanoDocument* document, int image);
