#pragma once

#include "engine/image/BitMask.h"

#include <QDialog>
#include <QFont>

#include <functional>
#include <memory>
#include <vector>

class DocumentHistory;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSplitter;
class QTableWidget;
class QTableWidgetItem;
class QTabWidget;
class ScrollCanvasHost;
class ScrollCanvasWidget;

namespace norv {
class ImageMask;
class MaskRenderer;
class PanoDocument;
class PanoImage;
class PanoramaBase;
struct ImageEntry;
} // namespace norv

// "Maskierung bearbeiten": masks painted on the project's input images in one or two panes, the
// left button masking, the right one clearing. A pane's image carries its mask in the alpha of a
// working copy; each edit (a stroke when the button is let go, a fill, clear, paste or load) goes
// into the image's entry at once and becomes one step of the document's history, so "Abbrechen"
// keeps the edits too. While the dialog is open its own keys (Ctrl+Z; Ctrl+Shift+Z, Ctrl+Y) and
// buttons undo and redo the steps it made, never older ones; after it closes they stay in the
// document's history. Closing asks whether to re-align a multi-row project whose masks or
// control-point option changed. GUI thread.
class MaskDialog : public QDialog
{
    Q_OBJECT

public:
    // One image pane: its renderer, its canvas and the image it edits.
    struct Pane
    {
        bool left = true;
        std::unique_ptr<ScrollCanvasHost> host;
        std::unique_ptr<norv::MaskRenderer> renderer;
        int requested = -1;
        std::shared_ptr<norv::PanoImage> working; // shared when both panes show one image
        norv::ImageEntry* entry = nullptr;
        int current = -1;
        ScrollCanvasWidget* canvas = nullptr;
        QTableWidget* strip = nullptr;
    };

    // `history` is the document's (null: the dialog keeps one of its own, which goes with it).
    MaskDialog(QWidget* parent, norv::PanoramaBase* panorama, int firstImage,
               DocumentHistory* history = nullptr);
    ~MaskDialog() override;

    void showImage(Pane& pane, int index);
    void done(int r) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    Pane leftPane, rightPane;
    std::vector<bool> modifiedImages;
    int zoomStep = 15;
    bool fitMode = false;
    // Whether the close asked to re-align, and the answer (for the caller).
    bool realignAsked = false;
    bool realign = false;
    // Given to each step: how the document window blends its preview again when the step is
    // undone or redone after the dialog closed.
    std::function<void()> restartPreview;

public Q_SLOTS:
    void on_leftImgRow_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void on_rightImgRow_currentCellChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
    void on_colorMaskBox_currentIndexChanged(int index);
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_zoomInButton_clicked();
    void on_zoomOutButton_clicked();
    void on_rSizeButton_clicked();
    void on_fitButton_clicked();
    void on_leftCopyButton_clicked();
    void on_leftPasteButton_clicked();
    void on_leftLoadButton_clicked();
    void on_leftSaveButton_clicked();
    void on_leftFillButton_clicked();
    void on_leftDeleteButton_clicked();
    void on_rightCopyButton_clicked();
    void on_rightPasteButton_clicked();
    void on_rightLoadButton_clicked();
    void on_rightSaveButton_clicked();
    void on_rightFillButton_clicked();
    void on_rightDeleteButton_clicked();
    void on_singleViewButton_clicked();
    void on_dualViewButton_clicked();
    void on_splitter_splitterMoved(int pos, int index);
    void on_brushSizeBar_valueChanged(int value);
    void on_brushShapeBox_currentIndexChanged(int index);
    void on_undoButton_clicked();
    void on_redoButton_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void applyInfoLabelStyle();
    QTableWidgetItem* makeTile(const norv::PanoImage* image, const QString& label, int number, bool hasMask);
    void writeBack(Pane& pane);
    // The edit just made in the pane's working copy, within `changed`, into the image's entry and
    // onto the history as the step `name`; nothing when the mask did not change.
    void commitEdit(Pane& pane, norv::MaskRect changed, const QString& name);
    // The pane's stroke since the last commit, if any, as one step.
    void commitStroke(Pane& pane);
    // After an undo or redo put image `index`'s mask back: its working copies and tile follow.
    void maskRestored(int index, norv::MaskRect changed);
    void refreshTile(int index);
    void updateHistoryButtons();
    void updateBrushSize();
    void updateZoom();
    void zoomBy(int step);
    void repaintCanvases();
    Pane& other(Pane& pane) { return pane.left ? rightPane : leftPane; }
    // The pane operations on the pane's working image; modified marks the image changed.
    void paneOperation(Pane& pane, int operation);
    void updateLinkedCross(Pane& pane);

    norv::PanoramaBase* panorama;
    std::unique_ptr<DocumentHistory> ownHistory;
    DocumentHistory* history;
    // This dialog's steps now done and undone: its keys reach no step it did not make.
    int sessionDone = 0;
    int sessionUndone = 0;
    std::vector<std::unique_ptr<norv::ImageMask>> maskBackups;
    QStringList labels;
    int wheelAccumulator = 0;
    bool initialOption = false;
    bool closed = false;
    QFont thumbnailFont;

    QLabel* infoLabel;
    QSplitter* splitter;
    QWidget* leftPanel;
    QWidget* rightPanel;
    QPushButton* fitButton;
    QPushButton* rSizeButton;
    QPushButton* zoomInButton;
    QPushButton* zoomOutButton;
    QLabel* zoomLabel;
    QPushButton* singleViewButton;
    QPushButton* dualViewButton;
    QPushButton* undoButton;
    QPushButton* redoButton;
    QTabWidget* tabWidget;
    QSlider* brushSizeBar;
    QComboBox* brushShapeBox;
    QComboBox* colorMaskBox;
    QCheckBox* controlPointsBox;
    QPushButton* okButton;
    QPushButton* cancelButton;
};

// The main window's mask command: the dialog over the document's images starting on `image`, its
// edits as steps of `history` (the document window's); after Ok the images' working copies take
// their masks into their alpha. True when the user asked to re-align (the caller runs the
// alignment from the matched stage). `restartPreview` goes to the steps (see MaskEditStep).
bool runMaskDialog(QWidget* parent, norv::PanoDocument* document, int image,
                   DocumentHistory* history = nullptr, std::function<void()> restartPreview = {});
