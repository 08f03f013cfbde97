#pragma once

// The web export dialog: output page, presentation type (interactive 3D panorama or flat 2D zoom
// image) and the settings panel. Save stores the panel into the export state and accepts with the
// chosen path; Reset puts the settings, the view and the record's page fields back to their
// defaults. The type box and Reset change the export state at once (they survive a Cancel).
// GUI thread only.

#include "plugins/tourgen/AppletExportState.h"
#include "ui_MainDlg.h"

#include <QDialog>

#include <array>
#include <QString>

class InteractiveSettingsWidget;
class QAbstractButton;
class QCheckBox;

class MainDlg : public QDialog, public Ui::MainDlg
{
    Q_OBJECT

public:
    MainDlg(QWidget* parent, const QString& suggestedPath, tourgen::AppletExportState* state);
    ~MainDlg() override;


    InteractiveSettingsWidget* settingsWidget = nullptr;
    QString chosenPath;
    tourgen::AppletExportState* runState = nullptr;
    bool pathFromChooser = false;

public Q_SLOTS:
    void on_buttonBox_clicked(QAbstractButton* button);
    void on_saveFileButton_clicked();
    void on_typeBox_currentIndexChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    const AppletExportRecord& record() const;
    std::array<QCheckBox*, 4> formatBoxes() const;
    // Shrinks the dialog to its screen's free area; the settings then scroll.
    void fitToScreen();
    void save();
    void reset();
};
