#pragma once

// The settings panel of the web export dialog: fourteen pages of viewer options bound to tourgen's
// export state (settings, initial view, the record's page and quality fields), the option rules
// that enable and hide controls, and named presets kept as INI files in the user data folder.
// The controls hold the edits: loadFromSettings fills them from the state, storeToSettings writes
// them back (on Save only). GUI thread only.

#include "plugins/tourgen/AppletExportState.h"
#include "ui_InteractiveSettingsWidget.h"

#include <QString>
#include <QWidget>

#include <cstdint>

class MainDlg;
class QAbstractButton;
class QListWidgetItem;
class QPushButton;

class InteractiveSettingsWidget : public QWidget, public Ui::interactivesettingswidget
{
    Q_OBJECT

public:
    InteractiveSettingsWidget(MainDlg* dialog, QWidget* parent, tourgen::AppletExportState* state);
    ~InteractiveSettingsWidget() override;

    void loadFromSettings();
    void storeToSettings();
    void setPageEnabled(int row, bool enabled);

    void updatePageOptions();
    void applyFlatImageMode(bool flat);
    void updateAutoPlayRates(bool flat, bool screenReference);
    void updateOrientationBox();
    void updateMapBox();
    void checkMapApiKey();
    void updateOutputSizeLabel();
    void updateHeaderColors();

    // Presets: files "<user data folder>appletSettings/<name>.ini".
    void fillPresetList();
    bool applyPreset(const QString& name);
    bool writePreset(const QString& name);
    // The preset folder ("" without a user data folder); ends with '/'.
    QString presetFolder() const;
    QString presetPath(const QString& name) const;

    // The output is a flat 2D zoom image / a full 360 × 180 degree panorama.
    bool isFlat() const;
    bool isSphere() const;

    MainDlg* exportDialog = nullptr;
    tourgen::AppletExportState* runState = nullptr;
    std::uint32_t textColor = 0xFFFFFF;
    std::uint32_t shadowColor = 0;
    std::uint32_t backgroundColor = 0;
    std::int32_t pageWidthPx = 1024;
    std::int32_t pageHeightPx = 540;
    std::int32_t pageWidthPercent = 80;
    std::int32_t pageHeightPercent = 80;
    bool loading = false;

public Q_SLOTS:
    void on_tabWidget_currentChanged(int index);
    void on_catList_currentRowChanged(int currentRow);
    void on_titleEdit_textChanged(const QString& text);
    void on_advancedBox_toggled(bool on);
    void on_soundFileButton_clicked();
    void on_shadowClrButton_clicked();
    void on_txtClrButton_clicked();
    void on_bgClrButton_clicked();
    void on_logoImageButton_clicked();
    void on_soundFile_textChanged(const QString& text);
    void on_addTBBox_toggled(bool on);
    void on_hideToolbarBox_stateChanged(int state);
    void on_tbButtonsList_itemClicked(QListWidgetItem* item);
    void on_closeButtonActionBox_currentIndexChanged(int index);
    void on_addGyro_stateChanged(int state);
    void on_autoReferenceBox_currentIndexChanged(int index);
    void on_editLocationButton_clicked();
    void on_editLocationButton_2_clicked();
    void on_orientationBox_currentIndexChanged(int index);
    void on_addMapBox_toggled(bool on);
    void on_gmApiKeyInfoButton_clicked();
    void on_contextMenuBox_toggled(bool on);
    void on_miCustomItemBox_toggled(bool on);
    void on_galleryThumbsVisible_stateChanged(int state);
    void on_mapVisibleBox_stateChanged(int state);
    void on_mapTypeBox_currentIndexChanged(int index);
    void on_scaleBox_currentIndexChanged(int index);
    void on_pageSizeBox_stateChanged(int state);
    void on_pageSizeUnit_currentIndexChanged(int index);
    void on_pageWidthEdit_valueChanged(int value);
    void on_pageHeightEdit_valueChanged(int value);
    void on_saveSettingButton_clicked();
    void on_deleteSettingButton_clicked();
    void on_autoTiltEdit_valueChanged(double value);
    void on_settingsBox_currentIndexChanged(int index);
    void on_previewButton_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const AppletExportRecord& record() const;
    double dpiScale() const;
    void applyAppearance();
    void rebuildCustomMenu(std::vector<tourgen::CustomMenuItem>& items) const;
    void chooseColour(std::uint32_t& member, QPushButton* button);
    void chooseFile(QLineEdit* target, const QString& caption, const QString& filter);
};

// Fills a pixmap of the button's icon size with the colour, framed in dark grey.
void setColorButtonIcon(QPushButton* button, std::uint32_t colour);
