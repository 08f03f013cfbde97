#pragma once

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QRadioButton;

// The blue status box of the HDR panel, also worn by this dialog's explanation.
inline constexpr const char* hdrStatusBoxStyleSheet =
    "QLabel { border-radius: 3px; border-width: 2px; border-style: solid; border-color: #96c8fd; "
    "margin: 4px; padding: 4px; background-color: #c1dfff; color: #244b73;  }";

// The question asked when the images of a panorama hold exposure brackets: HDR with tone
// mapping, exposure fusion or no HDR, and whether to keep the choice for every later project.
// Only presents the choice; askHdrModeInMainWindow runs it.
class HdrModeDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HdrModeDialog(QWidget* parent = nullptr);

    // 2 tone mapping, 1 exposure fusion, 0 none; valid however the dialog was closed (closing
    // leaves the buttons as they are).
    int choice() const;
    // Whether the choice becomes the program-wide HDR setting.
    bool remember() const;

    QLabel* infoLabel;
    QGroupBox* hdrBox;
    QRadioButton* tonemapButton;
    QRadioButton* fusionButton;
    QRadioButton* noHDRButton;
    QCheckBox* alwaysBox;
    QDialogButtonBox* buttonBox;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
};

// What the program does with a dialog that has been closed: the choice, which also becomes the
// program-wide HDR setting (appSettings.hdrStrategy) when "always" is ticked.
int takeHdrModeAnswer(const HdrModeDialog& dialog);

// The HDR question of HostCallbacks (slot 34): the dialog over the main window, run modally.
// Without a person (batch mode, offscreen) nothing is shown and the dialog's default answer,
// exposure fusion, is given without touching the program-wide setting.
int askHdrModeInMainWindow();
