/*
 * Gathers in one object the pointers through which the settings panel reaches its controls. They
 * start out null, so building the form comes before any call that reads or sets a control. The
 * presets code then works on the members directly: it writes check states, texts and item numbers
 * to a file and later sets them from it. Because combo boxes and toolbar rows are mostly saved by
 * position, the order of their items is part of the preset format, and inserting an item in the
 * middle changes what existing presets mean.
 */
#pragma once

// The form of the web export's settings panel: every widget of its fourteen pages and the presets
// bar, named by object name, in creation order. The form owns nothing: the widgets belong to the
// root's parent-child tree. setupUi ends by connecting the root's on_<object>_<signal> slots by
// name, so no slot runs while the form is built.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

// A forward declaration is enough here because the form holds only a pointer to the label. Code
// that calls its methods or converts it to a QWidget needs the full class.
class SliderPopupLabel;

namespace Ui {

// Object names matter as much as member names: a slot such as on_saveSettingButton_clicked is
// found by the text of the object name. Renaming an object without its slot still compiles, but
// the click no longer reaches the slot.
class interactivesettingswidget
{
public:
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* mainWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* widget_3 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QLabel* headerLabel = nullptr;
    QListWidget* catList = nullptr;
    QWidget* widget_4 = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QGroupBox* groupBox = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QStackedWidget* tabWidget = nullptr;
    QWidget* commonPage = nullptr;
    QVBoxLayout* verticalLayout_13 = nullptr;
    QLabel* headerLabelCommon = nullptr;
    QGroupBox* groupBox_8 = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QLineEdit* titleEdit = nullptr;
    QGroupBox* titleColorBox = nullptr;
    QPushButton* bgClrButton = nullptr;
    QPushButton* txtClrButton = nullptr;
    QLabel* label_13 = nullptr;
    QLabel* label_14 = nullptr;
    QLabel* bgColorLabel = nullptr;
    QPushButton* shadowClrButton = nullptr;
    QGroupBox* logoBox = nullptr;
    QLineEdit* logoImage = nullptr;
    QLineEdit* logoUrlEdit = nullptr;
    QLabel* label_15 = nullptr;
    QLabel* label_12 = nullptr;
    QPushButton* logoImageButton = nullptr;
    QGroupBox* groupBox_4 = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QLineEdit* descriptionEdit = nullptr;
    QGroupBox* advancedBox = nullptr;
    QCheckBox* showWebGLWarning = nullptr;
    // Saved as a yes or no under ExtensionJSON: item 1 writes 1, any other item writes 0. Loading
    // can therefore only select item 0 or 1.
    QComboBox* extensionBox = nullptr;
    QLabel* label_17 = nullptr;
    QCheckBox* hotspotsBox = nullptr;
    QWidget* sizeQualityPage = nullptr;
    QVBoxLayout* verticalLayout_10 = nullptr;
    QLabel* headerLabelSize = nullptr;
    QGroupBox* displaySizeBox = nullptr;
    QCheckBox* pageSizeBox = nullptr;
    QSpinBox* pageWidthEdit = nullptr;
    QSpinBox* pageHeightEdit = nullptr;
    QLabel* widthLabel = nullptr;
    QLabel* heightLabel = nullptr;
    // Item 0 means pixels and any other item percent. The panel keeps a separate width and height
    // for each unit, and pageWidthEdit and pageHeightEdit show only the pair that belongs to the
    // current item.
    QComboBox* pageSizeUnit = nullptr;
    QGroupBox* outputSizeBox = nullptr;
    QLabel* pixelSizeLabel = nullptr;
    // Item i stands for an output scale of 100 - 5 * i percent, so item 0 is 100, item 4 is 80 and
    // item 18 is 10. Saving and loading both compute with this step and do not read the item
    // texts.
    QComboBox* scaleBox = nullptr;
    // The three items stand for JPEG qualities 70, 80 and 90 in that order. Presets hold the
    // quality number and not the item number.
    QComboBox* jpgQualityBox = nullptr;
    QLabel* label = nullptr;
    QLabel* label_3 = nullptr;
    QWidget* fovPage = nullptr;
    QVBoxLayout* verticalLayout_14 = nullptr;
    QLabel* headerLabelFov = nullptr;
    QGroupBox* groupBox_6 = nullptr;
    QPushButton* previewButton = nullptr;
    // The pan and tilt limits are not stored in a preset. Only pan, tilt, hfov and the two hfov
    // limits are, and they are restored only on a panorama whose total angles match those of the
    // preset.
    QDoubleSpinBox* panMin = nullptr;
    QDoubleSpinBox* pan = nullptr;
    QDoubleSpinBox* panMax = nullptr;
    QDoubleSpinBox* tiltMin = nullptr;
    QDoubleSpinBox* tilt = nullptr;
    QDoubleSpinBox* tiltMax = nullptr;
    QDoubleSpinBox* hfovMin = nullptr;
    QDoubleSpinBox* hfov = nullptr;
    QDoubleSpinBox* hfovMax = nullptr;
    QLabel* label_27 = nullptr;
    QLabel* label_28 = nullptr;
    QLabel* label_29 = nullptr;
    QLabel* label_30 = nullptr;
    QLabel* label_31 = nullptr;
    QLabel* fovInfoLabel = nullptr;
    QWidget* toolbarPage = nullptr;
    QVBoxLayout* verticalLayout_19 = nullptr;
    QLabel* headerLabelControls = nullptr;
    QGroupBox* addTBBox = nullptr;
    QVBoxLayout* verticalLayout_25 = nullptr;
    // The meaning is reversed in the preset: a checked box is saved as ShowToolbar=0, and loading
    // negates the value again.
    QCheckBox* hideToolbarBox = nullptr;
    QWidget* widget_9 = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr;
    QWidget* widget_8 = nullptr;
    QComboBox* designBox = nullptr;
    QLabel* designLabel = nullptr;
    QWidget* widget_2 = nullptr;
    QHBoxLayout* horizontalLayout_8 = nullptr;
    QLabel* positionLabel = nullptr;
    QComboBox* positionBox = nullptr;
    QWidget* tbButtonsBox = nullptr;
    QVBoxLayout* verticalLayout_23 = nullptr;
    QLabel* buttonsLabel = nullptr;
    // The row number identifies the button: 0 play, 1 full screen, 2 info box, 3 arrows, 4 zoom, 5
    // audio, 6 gyro, 7 hotspots. Saving and loading fetch these rows without a null test, so all
    // eight must exist before a preset is used.
    QListWidget* tbButtonsList = nullptr;
    QGroupBox* panoCloseButton = nullptr;
    QLabel* label_16 = nullptr;
    QComboBox* closeButtonActionBox = nullptr;
    QLineEdit* closeUrlEdit = nullptr;
    QPlainTextEdit* closeJavaScriptEdit = nullptr;
    QLabel* historyCloseLabel = nullptr;
    QWidget* audioPage = nullptr;
    QVBoxLayout* verticalLayout_15 = nullptr;
    QLabel* headerLabelAudio = nullptr;
    QGroupBox* groupBox_5 = nullptr;
    QCheckBox* audioGlobalBox = nullptr;
    QLabel* label_4 = nullptr;
    QLineEdit* soundFile = nullptr;
    QCheckBox* audioLoop = nullptr;
    QCheckBox* audioAutoPlay = nullptr;
    QPushButton* soundFileButton = nullptr;
    QWidget* infoBoxPage = nullptr;
    QVBoxLayout* verticalLayout_18 = nullptr;
    QLabel* headerLabelInfoBox = nullptr;
    QGroupBox* groupBox_7 = nullptr;
    QVBoxLayout* verticalLayout_16 = nullptr;
    QPlainTextEdit* infoTextEdit = nullptr;
    QCheckBox* infoGlobalBox = nullptr;
    QLabel* infoBoxInfoLabel = nullptr;
    QWidget* autoPlayPage = nullptr;
    QVBoxLayout* verticalLayout_20 = nullptr;
    QLabel* headerLabelAutoPlay = nullptr;
    QGroupBox* autoPlayBox = nullptr;
    QVBoxLayout* verticalLayout_26 = nullptr;
    QWidget* widget_10 = nullptr;
    QHBoxLayout* horizontalLayout_10 = nullptr;
    QLabel* label_6 = nullptr;
    QDoubleSpinBox* restartEditD = nullptr;
    QLabel* label_5 = nullptr;
    QWidget* widget_11 = nullptr;
    QCheckBox* hideOnInactivityBox = nullptr;
    QGroupBox* groupBox_2 = nullptr;
    QLabel* label_10 = nullptr;
    QLabel* autoPanLabel = nullptr;
    QDoubleSpinBox* autoPanEdit = nullptr;
    QLabel* autoZoomLabel = nullptr;
    QDoubleSpinBox* autoTiltEdit = nullptr;
    QDoubleSpinBox* autoZoomEdit = nullptr;
    QLabel* autoTiltLabel = nullptr;
    // Also decides the pan rate used when a preset has none: 2 for item 0 and 8 for the others.
    // Loading therefore sets this box before autoPanEdit.
    QComboBox* autoReferenceBox = nullptr;
    QCheckBox* returnToLevelBox = nullptr;
    QWidget* widget = nullptr;
    QCheckBox* littlePlanetIntroBox = nullptr;
    QWidget* controlPage = nullptr;
    QVBoxLayout* verticalLayout_21 = nullptr;
    QLabel* headerLabelControl = nullptr;
    QGroupBox* groupBox_10 = nullptr;
    QLabel* label_18 = nullptr;
    QLabel* label_19 = nullptr;
    QLabel* label_22 = nullptr;
    QCheckBox* addGyro = nullptr;
    QComboBox* zoomToBox = nullptr;
    // Like mouseModeBox and zoomToBox, loaded only as item 0 or 1. Another number in the preset
    // selects item 0.
    QComboBox* touchModeBox = nullptr;
    QComboBox* mouseModeBox = nullptr;
    QCheckBox* gyroEnabled = nullptr;
    QWidget* contextMenuPage = nullptr;
    QVBoxLayout* verticalLayout_22 = nullptr;
    QLabel* headerLabelMenu = nullptr;
    QGroupBox* contextMenuBox = nullptr;
    QGroupBox* contextMenuEntriesBox = nullptr;
    QVBoxLayout* verticalLayout_6 = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QVBoxLayout* verticalLayout_7 = nullptr;
    QWidget* topItemBox = nullptr;
    QCheckBox* miGyroControl = nullptr;
    QCheckBox* miViewItems = nullptr;
    QCheckBox* miFullScreen = nullptr;
    QGroupBox* miCustomItemBox = nullptr;
    QLabel* miActionLabel = nullptr;
    QLabel* miCaptionLabel = nullptr;
    QPlainTextEdit* miActionEdit = nullptr;
    QLineEdit* miCaptionEdit = nullptr;
    QWidget* bottomItemBox = nullptr;
    QCheckBox* miAbout = nullptr;
    QWidget* galleryPage = nullptr;
    QVBoxLayout* verticalLayout_17 = nullptr;
    QLabel* headerLabelGallery = nullptr;
    QGroupBox* addGalleryBox = nullptr;
    QVBoxLayout* verticalLayout_24 = nullptr;
    QGroupBox* galleryNavGroup = nullptr;
    QComboBox* galleryNavBox = nullptr;
    QLabel* label_11 = nullptr;
    QGroupBox* thumbnailGroup = nullptr;
    QCheckBox* galleryThumbsVisible = nullptr;
    QComboBox* thumbnailPositionBox = nullptr;
    QLabel* label_2 = nullptr;
    QGroupBox* slideshowBox = nullptr;
    QDoubleSpinBox* slideDurationEdit = nullptr;
    SliderPopupLabel* slideDurationLabel = nullptr;
    QLabel* galleryInfoLabel = nullptr;
    QWidget* compassPage = nullptr;
    QVBoxLayout* verticalLayout_11 = nullptr;
    QLabel* headerLabelCompass = nullptr;
    QWidget* widget_6 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QPushButton* editLocationButton = nullptr;
    QGroupBox* addOrientationBox = nullptr;
    // Saved by item number, which is also the index into compassIcons. Its items and that table
    // have to be reordered together.
    QComboBox* orientationBox = nullptr;
    QLabel* orientationPositionLabel = nullptr;
    QComboBox* orientationPositionBox = nullptr;
    QCheckBox* positionNorthBox = nullptr;
    QLabel* orientationBoxLabel = nullptr;
    QWidget* mapPage = nullptr;
    QVBoxLayout* verticalLayout_9 = nullptr;
    QLabel* headerLabelMap = nullptr;
    QWidget* widget_5 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QPushButton* editLocationButton_2 = nullptr;
    QGroupBox* addMapBox = nullptr;
    QLabel* gmApiKeyLabel = nullptr;
    QLabel* mapPositionLabel = nullptr;
    QLabel* mapTypeLabel = nullptr;
    QLabel* mapZoomLabel = nullptr;
    QComboBox* mapTypeBox = nullptr;
    QPushButton* gmApiKeyInfoButton = nullptr;
    QComboBox* mapPositionBox = nullptr;
    QCheckBox* mapVisibleBox = nullptr;
    QCheckBox* mapRadarBox = nullptr;
    QCheckBox* mapZoomControlBox = nullptr;
    QCheckBox* mapTypeControlBox = nullptr;
    // Saved by its text and not by its item number, so a preset does not depend on which keys the
    // list offers at the time.
    QComboBox* gmApiKeyBox = nullptr;
    QCheckBox* mapHideBox = nullptr;
    QSpinBox* gmZoomBox = nullptr;
    QLabel* mapInfoLabel = nullptr;
    QWidget* floorplanPage = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* headerLabelFloorplan = nullptr;
    QGroupBox* floorplanBox = nullptr;
    QWidget* vrPage = nullptr;
    QVBoxLayout* verticalLayout_8 = nullptr;
    QLabel* headerLabelVR = nullptr;
    QGroupBox* vrModeBox = nullptr;
    QCheckBox* vrGamepadBox = nullptr;
    QLabel* vrModeLabel = nullptr;
    QComboBox* vrDisplayType = nullptr;
    QLabel* vrInfoLabel = nullptr;
    // The presets bar that surrounds the combo box. The similar name settingsBox, without the
    // underscores, is the box with the preset names.
    QWidget* settingsBox__ = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QLabel* presetsLabel = nullptr;
    // Lists the presets by file name without ".ini". Index -1 means that no preset is chosen, and
    // then deleteSettingButton is disabled.
    QComboBox* settingsBox = nullptr;
    QPushButton* saveSettingButton = nullptr;
    QPushButton* deleteSettingButton = nullptr;

    // Resource file names of the twelve compass and radar designs, by item of orientationBox.
    static const char* const compassIcons[12];

    // Has to run before the preset methods, which use the pointers above without testing them for
    // null.
    void setupUi(QWidget* root);
    void retranslateUi(QWidget* root);
};

} // namespace Ui
