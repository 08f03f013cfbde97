#pragma once

#include "ui/dialogs/output/PosterLayout.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPrinter;
class QScrollArea;
class PosterPreview;

namespace norv {
class PanoramaBase;
class PostProcessor;
namespace QMRenderer {
class StreamImage;
}
} // namespace norv

// "Druckvorschau": lays one image out as a poster over a grid of sheets, previews the sheets
// with borders, glue strips and cut marks, lets the user pick the sheets and prints them. With
// no printer installed it prints to a PDF file; "Drucken" is disabled only when neither works.
class PrintPosterDialog : public QDialog
{
    Q_OBJECT
public:
    PrintPosterDialog(QWidget* parent, norv::QMRenderer::StreamImage& image, const norv::PostProcessor* postProcessor,
                      int initialColumns, const std::uint8_t* iccProfile = nullptr, std::size_t iccProfileSize = 0);
    ~PrintPosterDialog() override;

    PosterLayout& layout() { return *layout_; }
    QPrinter& printer() { return *printer_; }
    // Takes the printer's page and resolution anew (after a set-up or a change of output).
    void printerChanged();
    int selectedPageCount() const;
    int zoomPercent() const { return zoom; }
    const std::vector<QCheckBox*>& pageBoxes() const { return boxes; }

    // The project the image comes from: printing to a file never replaces one of its sources.
    void setSourceProject(const norv::PanoramaBase* project) { sourceProject = project; }

    // The settings file the section "Print" is read from and written to (empty: none).
    static QString settingsPath;

private Q_SLOTS:
    void on_unitBox_currentIndexChanged(int index);
    void on_borderUnitBox_currentIndexChanged(int index);
    void on_leftBorderEdit_valueChanged(double value);
    void on_rightBorderEdit_valueChanged(double value);
    void on_topBorderEdit_valueChanged(double value);
    void on_bottomBorderEdit_valueChanged(double value);
    void on_widthEdit_valueChanged(double value);
    void on_heightEdit_valueChanged(double value);
    void on_bigger10Button_clicked();
    void on_smaller10Button_clicked();
    void on_pageWidthButton_clicked();
    void on_pageHeightButton_clicked();
    void on_positionBox_currentIndexChanged(int index);
    void on_cutMarkersBox_stateChanged(int state);
    void on_glueStripsBox_stateChanged(int state);
    void on_cancelAction_triggered();
    void on_zoomInAction_triggered();
    void on_zoomOutAction_triggered();
    void on_pageSizeAction_triggered();
    void on_printAction_triggered();
    void on_printerSetupAction_triggered();
    void on_selectAllPagesAction_triggered();
    void on_deselectPagesAction_triggered();
    void on_fillEdit_valueChanged(double value);
    void checkBox_stateChanged(int state);

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class PosterPreview;
    void borderEdited();
    void layoutChanged();
    void refreshSizeFields();
    void refreshLabels();
    void rebuildPageBoxes();
    void loadControls();
    bool canPrint() const;
    const norv::PanoramaBase* sourceProject = nullptr;

    norv::QMRenderer::StreamImage& image;
    const norv::PostProcessor* postProcessor;
    const std::uint8_t* iccProfile;
    std::size_t iccProfileSize;
    int initialColumns;
    std::unique_ptr<PosterLayout> layout_;
    std::unique_ptr<QPrinter> printer_;
    bool shownOnce = false;
    int zoom = 100;
    std::vector<QCheckBox*> boxes;
    int boxColumns = -1; // the grid the sheet boxes were built for
    int boxRows = -1;

    PosterPreview* preview;
    QScrollArea* previewArea;
    QAction* printAction;
    QDoubleSpinBox* widthEdit;
    QDoubleSpinBox* heightEdit;
    QComboBox* unitBox;
    QComboBox* positionBox;
    QLabel* pagesLabel;
    QLabel* selectedLabel;
    QComboBox* borderUnitBox;
    QDoubleSpinBox* leftBorderEdit;
    QDoubleSpinBox* rightBorderEdit;
    QDoubleSpinBox* topBorderEdit;
    QDoubleSpinBox* bottomBorderEdit;
    QCheckBox* cutMarkersBox;
    QCheckBox* glueStripsBox;
    QDoubleSpinBox* fillEdit;
};

// The print command's entry: runs the poster window for an image and returns when it closes.
void runPosterPrintDialog(QWidget* parent, norv::QMRenderer::StreamImage& image,
                          const norv::PostProcessor* postProcessor, int initialColumns,
                          const std::uint8_t* iccProfile = nullptr, std::size_t iccProfileSize = 0,
                          const norv::PanoramaBase* sourceProject = nullptr);
