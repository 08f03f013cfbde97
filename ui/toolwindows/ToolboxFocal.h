#pragma once

#include "ui/toolwindows/FocalPresetFile.h"
#include "ui/toolwindows/ToolPresetPanel.h"
#include "ui/toolwindows/ToolboxBase.h"

#include <QIcon>

#include <functional>

class AccordionButton;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFont;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace norv {
class PanoramaBase;
struct PanoramaSettings;
} // namespace norv

// The lens panel: what the alignment must know about the camera before the images are aligned
// (focal length typed, estimated or taken from the camera data, camera type and film size, add-on
// lens, lens type, vignetting, single-row projection and horizon, multi-row detection options),
// with its presets in "focalSettings".
class ToolboxFocal : public ToolboxBase, public ToolPresetPanel
{
    Q_OBJECT
public:
    explicit ToolboxFocal(ToolboxDialog* owner);
    ~ToolboxFocal() override;

    QWidget* widget() override { return content_; }
    void updateFromDocument(norv::PanoDocument* document) override;
    void onShow() override;
    void okButtonClicked(MDIChildWin* window) override;
    void cancelButtonClicked(MDIChildWin* window) override;

    // Presets.
    QString presetFolder() const override { return QStringLiteral("focalSettings"); }
    bool loadPreset(const QString& name) override;
    void savePreset() override;
    bool writePreset(const QString& name);

    void updateHfovLabel();
    void updateCameraInfo();
    // Shortens the text to 140 pixels in the label's font, ending it in "..".
    static QString elideToWidth(const QFont& font, QString text);
    void updateGridPlacement(MDIChildWin* window);

    bool updating = false;
    bool stitchPending = false;
    bool gridRequested = false;
    QIcon exifOffIcon, exifOnIcon;

    // The form.
    AccordionButton* cameraAccordion = nullptr;
    QWidget* cameraWidget = nullptr;
    QGroupBox* focalBox = nullptr;
    QComboBox* focalLengthMode = nullptr;
    QLabel* focLabel1 = nullptr;
    QDoubleSpinBox* focalLength = nullptr;
    QLabel* estLabel1 = nullptr;
    QSpinBox* estEdit = nullptr;
    QLabel* hfovLabel1 = nullptr;
    QPushButton* exifButton = nullptr;
    QGroupBox* filmBox = nullptr;
    QLabel* camLabel = nullptr;
    QComboBox* camTypeBox = nullptr;
    QPushButton* defineButton = nullptr;
    QLabel* camLabel1 = nullptr;
    QLabel* camLabel2 = nullptr;
    QLabel* filmSizeLabel = nullptr;
    QDoubleSpinBox* filmWidth = nullptr;
    QLabel* filmWidthLabel = nullptr;
    QDoubleSpinBox* filmHeight = nullptr;
    QLabel* lensLabel = nullptr;
    QComboBox* lensCombo = nullptr;
    QCheckBox* vignettingBox = nullptr;
    QCheckBox* converterBox = nullptr;
    QLabel* converterLabel1 = nullptr;
    QDoubleSpinBox* converterEdit = nullptr;
    QLabel* converterLabel2 = nullptr;
    QPushButton* cropImgButton = nullptr;
    QPushButton* lensProfileButton = nullptr; // the fitted lens into the user's own lensfun folder
    QWidget* projHorWidget = nullptr;
    QGroupBox* projectionBox = nullptr;
    QComboBox* projComboBox = nullptr;
    QGroupBox* horBox = nullptr;
    QSpinBox* horizonEdit = nullptr;
    AccordionButton* advancedAccordion = nullptr;
    QWidget* advancedWidget = nullptr;
    QComboBox* detectionBox = nullptr;
    QCheckBox* badCPRemovalBox = nullptr;
    QCheckBox* metaDataAlignBox = nullptr;
    AccordionButton* gridAccordion = nullptr;

public Q_SLOTS:
    void exifButtonClicked();

private Q_SLOTS:
    void estEditValueChanged(int value);
    void focalLengthModeIndexChanged(int index);
    void focLenUnRadioClicked();
    void focLenEsRadioClicked();
    void focLenExRadioClicked();
    void filmWidthValueChanged(double value);
    void filmHeightValueChanged(double value);
    void defineButtonClicked();
    void converterBoxClicked();
    void converterEditValueChanged(double value);
    void cropImgButtonClicked();
    void lensProfileButtonClicked();
    void focalLengthValueChanged(double value);
    void detectionBoxIndexChanged(int index);
    void badCPRemovalBoxClicked();
    void metaDataAlignBoxClicked();
    void vignettingBoxClicked();
    void projComboBoxIndexChanged(int index);
    void lensComboIndexChanged(int index);
    void horizonEditValueChanged(int value);
    void camTypeBoxIndexChanged(int index);
    void gridAlignButtonClicked();
    void exifButtonToggled(bool checked);

private:
    void buildForm();
    MDIChildWin* window() const;
    norv::PanoramaBase* panorama() const;
    void setFocalModes(int mode);
    // The EXIF focal length (with the add-on lens) into both focal lengths.
    void applyExifFocalLength();
    void leaveMode(MDIChildWin* window);
    void leaveBeforeAlignment(MDIChildWin* window);
    void runMainAction(const char* name);

    QWidget* content_ = nullptr;
};

// The lens settings of a project as a focal preset holds them, and back (the two further lens
// values between the falloff modes are set to 0). The lens type and vignetting of both project
// kinds are kept apart.
FocalPresetValues focalPresetOf(const norv::PanoramaSettings& settings);
void applyFocalPreset(norv::PanoramaSettings& settings, const FocalPresetValues& values, bool includeFocalLength);
