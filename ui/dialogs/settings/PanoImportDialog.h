#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class MDIChildWin;
namespace Ui {
class PanoImportDialog;
}

namespace norv {
class PanoDocument;
class PanoramaBase;
} // namespace norv

// How an imported finished panorama image is to be understood ("Bestehendes Panoramabild
// importieren"): full circle or partial, cylindrical or spherical, horizontal and vertical field
// of view, tilt range and horizon. Modeless and kept for the program's run; every change goes
// into the imported panorama at once and the document view follows. Each showing starts from
// the defaults the image's aspect ratio gives. GUI thread.
class PanoImportDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PanoImportDialog(QWidget* parent = nullptr);
    ~PanoImportDialog() override;

    // The live dialog, for the host callbacks of the document's horizon tool; null when none.
    static PanoImportDialog* instance();

    // Reloads the controls from the panorama, leaving `except` (one of the fields) alone.
    void loadControls(QWidget* except);

    MDIChildWin* documentWindow = nullptr;
    norv::PanoramaBase* panorama = nullptr;
    bool continueWithHorizon = false;

    // The main window's part: its menus off while the dialog shows and on again after, and the
    // step that follows closing (the horizon tool when asked for, else the render-and-crop step).
    std::function<void()> disableUi;
    std::function<void()> enableUi;
    std::function<void()> updateActions;
    std::function<void(bool withHorizon)> continueImport;

    QLabel *label, *textLabel;
    QRadioButton *typeButton1, *typeButton2;
    QComboBox* projectionBox;
    QDoubleSpinBox *hfovEdit, *vfovEdit, *minTiltEdit, *maxTiltEdit;
    QSpinBox* horizonEdit;
    QPushButton *horizonButton, *closeButton;

public Q_SLOTS:
    void on_closeButton_clicked();
    void on_typeButton1_clicked();
    void on_typeButton2_clicked();
    void on_projectionBox_currentIndexChanged(int index);
    void on_hfovEdit_valueChanged(double value);
    void on_vfovEdit_valueChanged(double value);
    void on_minTiltEdit_valueChanged(double value);
    void on_maxTiltEdit_valueChanged(double value);
    void on_horizonEdit_valueChanged(int value);
    void on_horizonButton_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    bool usable() const;
    int projectionCode() const;
    void tiltFromHorizon();
    void afterTiltEdit();
    // Runs one edit; a result that is not finite, or no pan range at all, puts back the values
    // from before it and shows them.
    void guarded(const std::function<void()>& edit, QWidget* except, int invalidateLevel);
    void invalidateView(int level);

    std::unique_ptr<Ui::PanoImportDialog> ui;
};

// Shows the import dialog for `document`'s imported panorama, modeless, reusing one dialog per
// parent (the main window). The document must hold its first image with pixels. A dialog made
// anew is handed to `connect` first, which gives it its parent's part (the callbacks above).
PanoImportDialog* runPanoImportDialog(QWidget* parent, norv::PanoDocument* document,
                                      const std::function<void(PanoImportDialog&)>& connect = {});

// The host callbacks of the document's horizon tool: repaint the horizon field, whether the
// dialog is open, reload its fields.
void repaintPanoImportDialog();
bool isPanoImportDialogVisible();
void refreshPanoImportDialog();
