#pragma once

#include "engine/view/PRenderHost.h"

#include <QDialog>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class ScrollCanvasWidget;
namespace Ui {
class RawSettingsDialog;
}

namespace norv {
class ColourContext;
class PanoImage;
struct RawDevelopSettings;
} // namespace norv

// "Einstellungen für das Importieren von RAW-Bildern": the program-wide RAW development defaults
// (bit depth, white balance, highlights, brightness, output colour space) with the chosen file
// developed by them in a zoomable, draggable preview. Preview, reset and OK write the defaults at
// once, so a caller that cancels puts back its own copy. GUI thread.
class RawSettingsDialog : public QDialog, public norv::PRenderHost
{
    Q_OBJECT

public:
    RawSettingsDialog(QWidget* parent, const std::u16string& path);
    ~RawSettingsDialog() override;

    // The controls into the program's RAW defaults.
    void applyControls();
    // Develops the file by the current defaults; a file that cannot be developed leaves no preview.
    void loadPreview();
    void fitToWindow();
    void render(QImage* target, QRect* exposed) override;
    void updateScrollBars() override;
    // One canvas row of `count` pixels at canvas row y.
    void fillRow(int count, int y, std::uint32_t* row);

    // Colour-space codes of the RAW reader by entry of colorModeBox, and back.
    static int colourSpaceCode(int entry);
    static int colourSpaceEntry(int code);

    QLabel* zoomLabel;
    QAction *fitAction, *rSizeAction, *zoomInAction, *zoomOutAction;
    std::unique_ptr<norv::PanoImage> previewImage;
    std::unique_ptr<norv::ColourContext> colourContext;
    std::u16string sourcePath;
    double zoom = 1.0;
    int wheelAccumulator = 0;
    int lastDragX = INT_MAX, lastDragY = INT_MAX;
    bool busy = false;

    QWidget *leftWidget, *tbWidget;
    ScrollCanvasWidget* preview;
    QLabel* colorModeLabel;
    QComboBox *depthBox, *colorModeBox;
    QCheckBox *cameraWBBox, *autoWBBox, *reconstructHighlightsBox;
    QSlider* brightBar;
    QDoubleSpinBox* brightEdit;
    QPushButton *previewButton, *resetButton, *okButton, *cancelButton;

public Q_SLOTS:
    void on_previewButton_clicked();
    void on_brightBar_valueChanged(int value);
    void on_brightEdit_valueChanged(double value);
    void on_resetButton_clicked();
    void on_okButton_clicked();
    void on_depthBox_currentIndexChanged(int index);
    void rSizeAction_triggered();
    void zoomOutAction_triggered();
    void zoomInAction_triggered();
    void fitAction_triggered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void buildToolBar();
    void repaintPreview();

    std::unique_ptr<Ui::RawSettingsDialog> ui;
};

// Runs the RAW settings for `path`, modal; the defaults as they were come back unless it is
// accepted. True when accepted.
bool runRawSettingsDialog(QWidget* parent, const QString& path);

// The program's RAW defaults from the settings read at start-up, and back before they are saved.
void rawDefaultsFromSettings();
void rawDefaultsToSettings();
