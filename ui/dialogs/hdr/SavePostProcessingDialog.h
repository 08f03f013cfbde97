#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
namespace Ui {
class SavePostProcessingDialog;
}

// The categories of values a preset of the HDR or post-processing panel stores, one bit each.
enum PresetCategory : int {
    presetToneMapping = 1,
    presetFusion = 2,
    presetLight = 4,
    presetColor = 8,
    presetClarity = 16,
    presetCurves = 32,
    presetBalance = 64,
    presetPostProcessing = 124, // light to balance
};

// Asks for a preset's name and the categories to store, among those the caller offers. Knows
// nothing of the values themselves.
class SavePostProcessingDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SavePostProcessingDialog(QWidget* parent = nullptr);
    ~SavePostProcessingDialog() override;

    // Shows only the offered categories' boxes; every showing selects all of them again.
    void setOfferedMask(int mask);
    int offeredMask() const { return offered; }
    // Always within the offered mask.
    int selectedMask() const { return selected; }

    QLabel* label;
    QLineEdit* nameEdit;
    QGroupBox* categoriesBox;
    QCheckBox* tonemappingBox;
    QCheckBox* fusionBox;
    QCheckBox* postProcessingBox;
    QWidget* widget;
    QCheckBox* lightBox;
    QCheckBox* colorBox;
    QCheckBox* clarityBox;
    QCheckBox* curvesBox;
    QCheckBox* balanceBox;
    QWidget* widget_2;
    QPushButton* selectAllButton;
    QPushButton* selectNoneButton;
    QDialogButtonBox* buttonBox;

public Q_SLOTS:
    void on_selectAllButton_clicked();
    void on_selectNoneButton_clicked();
    void on_postProcessingBox_stateChanged(int state);
    void on_lightBox_toggled(bool checked);
    void on_colorBox_toggled(bool checked);
    void on_clarityBox_toggled(bool checked);
    void on_curvesBox_toggled(bool checked);
    void on_balanceBox_toggled(bool checked);
    void on_nameEdit_textChanged(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The seven boxes in bit order (bit 1 << index).
    QCheckBox* categoryBox(int index) const;
    void checkOffered(bool checked);
    void recomputeSelection();
    void updateOkButton();

    std::unique_ptr<Ui::SavePostProcessingDialog> ui;
    int offered = 0;
    int selected = 0;
    bool updating = false;
};

// The name typed when the dialog was accepted with a name, else empty; `selected` takes the chosen
// categories only when a name is returned.
QString takePresetName(const SavePostProcessingDialog& dialog, int& selected);

// Runs the dialog over `parent` for the offered categories: the preset's name as typed (the caller
// cleans it), or empty when cancelled; `selected` is written only with a name.
QString askPresetNameAndCategories(QWidget* parent, int offered, int& selected);
