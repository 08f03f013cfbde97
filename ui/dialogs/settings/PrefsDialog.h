#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QStandardItemModel;
class QTreeView;
class ClickableLabel;

namespace norv {
class CameraDatabase;
struct CameraRecord;
} // namespace norv

// The program's preferences ("Einstellungen"): seven pages of program-wide settings. Showing the
// dialog copies the settings held in memory into the controls, OK copies them back, Restore
// Defaults writes the factory values at once. The settings file itself is written by the main
// window when it closes. GUI thread.
class PrefsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PrefsDialog(QWidget* parent = nullptr);
    ~PrefsDialog() override;

    // Sets up the working temporary folder for OK (the main window's set-up by default); returns
    // false when the folder cannot be used.
    std::function<bool(bool useSystemTemp, const std::u16string& folder)> setupTempFolder;
    // Runs after a temporary folder was taken (the main window's access check).
    std::function<void()> tempFolderTaken;
    // Free bytes on the file system of a folder; empty when unknown (platform/diskspace default).
    std::function<std::optional<std::uint64_t>(const QString& folder)> freeSpace;

    // Runs the camera edit dialog on `camera`; true when it was accepted (CamEditDialog by default).
    std::function<bool(norv::CameraRecord& camera)> editCamera;

    // Controls from the settings.
    void loadSettings();

    // The form's controls, by their object names.
    QListWidget* catList;
    QStackedWidget* tabWidget;
    QWidget *tempSheet, *importExportSheet, *alignSheet, *renderSheet, *dbSheet, *cmsSheet, *classicSheet;
    QDialogButtonBox* buttonBox;
    QRadioButton *winTempRadio, *userTempRadio;
    QLineEdit* dirEdit;
    QPushButton* dirButton;
    QLabel* memLabel;
    QCheckBox *projectDialogBox, *updateNotice;
    QComboBox *langBox, *themeBox;
    QLabel* themeLabel;
    QGroupBox* showDialogsBox;
    QCheckBox *polygonNotice, *imageSizeNotice, *viewpointNotice, *fisheyeNotice;
    QCheckBox *exifRotateBox, *keepExifBox, *photosphereBox, *saveImportNameBox;
    QComboBox *exportAsImportDirBox, *ldrOutputFormat, *ldrOutputColorDepth, *hdrOutputFormat,
        *exportInteractiveAsImportDirBox;
    QLabel *ldrOutFormatLabel, *ldrColorDepthLabel, *hdrOutFormatLabel;
    QCheckBox* useExifBox;
    QComboBox* detectionBox;
    QCheckBox* autoOptimizeBox;
    QComboBox *optimizeBoxRegular, *optimizeBoxFisheye;
    QCheckBox* autoStrongDistortionBox;
    ClickableLabel* autoStrongDistortionLabel;
    QCheckBox *expCorrectBox, *expMatchBox, *wbMatchBox;
    QRadioButton *mrBlendAdaptiveBox, *mrBlendAdaptiveMPBox, *mrBlendStaticBox;
    QSpinBox* blendMPEdit;
    QGroupBox* hdrGroup;
    QComboBox* hdrModeBox;
    QCheckBox* hdrTonemapImportedBox;
    QTreeView* camGrid;
    QPushButton *addCamButton, *editCamButton, *deleteCamButton;
    QLabel *CMSLabel, *monitorCMSLabel, *monitorProfileLabel, *monitorProfileLabel_2;
    QComboBox* monitorCMSBox;
    QSlider *minOverlapBar, *maxOverlapBar, *vertOffsetBar, *iterBar, *minTileBar;
    QLabel *minOverlapLabel, *maxOverlapLabel, *vertOffsetLabel, *iterLabel, *minTileLabel;
    QComboBox *blendingBox, *srPreviewSizeBox;

public Q_SLOTS:
    void on_buttonBox_accepted();
    void on_buttonBox_clicked(QAbstractButton* button);
    void on_monitorCMSBox_currentIndexChanged(int index);
    void on_blendRadio_toggled();
    void on_winTempRadio_clicked();
    void on_dirButton_clicked();
    void on_dirEdit_editingFinished();
    void on_tabWidget_currentChanged(int index);
    void on_catList_currentRowChanged(int currentRow);
    void showDialogsBox_toggled(bool checked);
    void on_addCamButton_clicked();
    void on_editCamButton_clicked();
    void on_deleteCamButton_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    void applyHeaderColour();

    QLabel* headerLabel = nullptr;
    QStandardItemModel* cameraModel = nullptr;
    std::unique_ptr<norv::CameraDatabase> cameraCopy; // the camera page's working copy

    void fillCameraList(int row);
    void commitCameras();
};
