/*
 * Declares the panel whose controls set up a panorama render and whose OK handler starts it. The
 * ToolboxBase overrides are the way in from outside: document updates, showing, and the OK, reset
 * and cancel buttons, which are handed the window they act on. The private slots take the user's
 * edits in the form, and the load and update methods write values back to it. Both sides share the
 * same widget pointers, which start as null, so the form has to exist before they are used.
 */
#pragma once

#include "ui/mainwindow/DialogSeams.h"
#include "ui/toolwindows/ToolboxBase.h"

#include <QString>

class AccordionButton;
class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;

namespace norv {
class PanoramaBase;
class PanoramaMultiRow;
} // namespace norv

// The render panel: output size and extent, interpolation, blending, gap filling and the
// projection of the finished panorama, and OK, which renders it into the document or, above
// 1000 megapixels, straight into the files chosen in its output section.
class ToolboxRender : public ToolboxBase
{
    Q_OBJECT
public:
    explicit ToolboxRender(ToolboxDialog* owner);
    ~ToolboxRender() override;

    void styleChanged(QEvent* event) override;
    QWidget* widget() override { return contentWidget; }
    void updateFromDocument(norv::PanoDocument* document) override;
    void onShow() override;
    void okButtonClicked(MDIChildWin* window) override;
    void resetButtonClicked(MDIChildWin* window) override;
    void cancelButtonClicked(MDIChildWin* window) override;
    // Runs only for objects on which installEventFilter was called with this panel; returning true
    // keeps the event from its target.
    bool eventFilter(QObject* watched, QEvent* event) override;

    void loadControls(bool forceDefaults, bool proposeScale);
    void applyOutputDefaults(bool forceDefaults, bool proposeScale);
    void updateSizeInfo();
    void updatePixelEdits();
    void updateScaleControls();
    // The save dialog for the direct render; true when it was accepted.
    bool chooseOutputFiles();
    void renderToDisk(int width, int height);

    QWidget* contentWidget = nullptr;
    // Red sits in the high byte: 0xFF8000 is red 255, green 128, blue 0. QColor::rgb() adds alpha
    // above it, so such a value needs masking with 0xFFFFFF first.
    int completionColour = 0; // 0xRRGGBB, reaches the project only through OK
    int savedHdrMode = 0;
    SaveImageChoice saveSettings;
    QString imagePath, hdrImagePath, interactivePath;

    // The form.
    AccordionButton* renderSizeAccordion = nullptr;
    // AccordionButton::setContentWidget reads its content's height limits at the call, so they
    // have to be set before that or passed to setContentHeights later.
    QGroupBox* renderSizeWidget = nullptr;
    QLabel* cropWidthLabel = nullptr;
    QSpinBox* pixelXEdit = nullptr;
    QLabel* cropHeightLabel = nullptr;
    QSpinBox* pixelYEdit = nullptr;
    QLabel* cropPixelLabel = nullptr;
    QSlider* cropSizeBar = nullptr;
    QSpinBox* cropSizeEdit = nullptr;
    QLabel* cropFovInfo = nullptr;
    QPushButton* equirectangularButton = nullptr;
    QPushButton* resetFOVButton = nullptr;
    QLabel* sizeInfoLabel = nullptr;
    AccordionButton* renderOptionsAccordion = nullptr;
    QGroupBox* renderOptionsWidget = nullptr;
    QWidget* interpolationContainer = nullptr;
    QComboBox* interpolationBox = nullptr;
    QWidget* blendContainer = nullptr;
    QComboBox* blendMethodBox = nullptr;
    QCheckBox* refineOverlapsBox = nullptr;
    QCheckBox* removePassersByBox = nullptr;
    QWidget* projectionContainer = nullptr;
    QComboBox* cropProjectionBox = nullptr;
    QWidget* aspectRatioContainer = nullptr;
    QComboBox* aspectRatioBox = nullptr;
    QWidget* completionContainer = nullptr;
    QComboBox* completionBox = nullptr;
    QPushButton* completionColorButton = nullptr;
    QWidget* tonemappingContainer = nullptr;
    QCheckBox* enableTonemappingBox = nullptr;
    QWidget* editButtonContainer = nullptr;
    QPushButton* editSwitchButton = nullptr;
    QMenu* editModesMenu = nullptr;
    AccordionButton* renderSaveAccordion = nullptr;
    QGroupBox* renderSaveWidget = nullptr;
    QLineEdit* imgFileName = nullptr;
    QPushButton* renderSaveImgButton = nullptr;
    QWidget* saveHdrImgContainer = nullptr;
    QLineEdit* hdrImgFileName = nullptr;
    QPushButton* renderSaveHdrImgButton = nullptr;
    QLineEdit* flashFileName = nullptr;
    QPushButton* renderSaveFlashButton = nullptr;
    QAction* actionHDR = nullptr;

    // Whether the output is above the in-memory limit (the output section is shown).
    bool directRender() const { return directRender_; }

private Q_SLOTS:
    // QComboBox reports index -1 when nothing is selected, so check an index before it picks an
    // entry.
    void aspectRatioBoxChanged(int index);
    void cropProjectionBoxIndexChanged(int index);
    void completionBoxIndexChanged(int index);
    void equirectangularButtonClicked();
    void resetFOVButtonClicked();
    void editModesButtonMenu_aboutToShow();
    // QSlider and QSpinBox emit valueChanged for a setValue from code too, so a slot that writes
    // to another control can set off that control's slot unless its signals are blocked.
    void cropSizeBarValueChanged(int value);
    void cropSizeEditValueChanged(int value);
    void completionColorButtonClicked();
    void pixelXEditValueChanged(int value);
    void pixelYEditValueChanged(int value);
    void renderSaveImgButtonClicked();
    void renderSaveHdrImgButtonClicked();
    void renderSaveFlashButtonClicked();
    // The state is a Qt::CheckState, so a ticked box arrives as 2, not 1.
    void enableTonemappingBox_stateChanged(int state);
    void actionHDR_triggered();

private:
    void buildForm();
    void pixelEdited(bool width, int value);
    MDIChildWin* window() const;
    norv::PanoramaBase* panorama() const;
    norv::PanoramaMultiRow* multiRow() const;
    bool isImportedHdrPanorama() const;
    void setHdrMode(int mode);
    void sendOverviewRedraw();
    // The edges fit an int, but their product may not: 70000 x 35000 is 2450000000, past the limit
    // of 2147483647, so count pixels in 64 bits or floating point.
    void outputSize(int* width, int* height) const;
    // The size at scale 1, the current scale put back afterwards.
    void fullOutputSize(int* width, int* height) const;

    bool directRender_ = false;
};
