#pragma once

#include "ui/dialogs/settings/LensDatabase.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QDialogButtonBox;
namespace Ui {
class LensParametersDialog;
}

namespace norv {
class ImageEntry;
class PanoramaBase;
} // namespace norv

// The lens values of one lens group ("Objektiv-Parameter und Vignettierung"): focal length with
// the horizontal field of view that follows from it, lens type, distortion a to d with the centre
// shift, vignetting v1 to v3, and whether the optimiser determines them. The values are read
// from the group's first image; only applyToProject writes, and only the caller calls it after an
// accepted run. GUI thread.
class LensParametersDialog : public QDialog
{
    Q_OBJECT

public:
    LensParametersDialog(QWidget* parent, norv::PanoramaBase* panorama, int lensGroup = 0);
    ~LensParametersDialog() override;

    void loadFromProject();
    void showValues();
    void updateHfov();
    // Writes the settings, the lens mode and focal length, and every image of the lens group;
    // then refreshes the current document window. Nothing without a panorama or reference image.
    void applyToProject();

    // Runs the lens database on the working record; the chosen entry, if any (LensDatabaseDialog
    // on LensDatabase::path() by default).
    std::function<std::optional<LensRecord>(const LensRecord& current)> chooseFromDatabase;

    norv::PanoramaBase* panorama;
    norv::ImageEntry* referenceImage = nullptr;
    int lensGroup;
    bool loading = false;
    LensRecord record;

    QLabel *backgroundLabel, *Desc;
    QWidget* mainWidget;
    QGroupBox *focalLengthBox, *distortionBox, *vignettingBox, *vignettingParametersBox;
    QCheckBox *distortionCheck, *vignettingCheck;
    QDoubleSpinBox *focalLength, *hfovEdit;
    QComboBox* lensCombo;
    QDoubleSpinBox *aEdit, *bEdit, *cEdit, *dEdit, *xShiftEdit, *yShiftEdit;
    QDoubleSpinBox *v1Edit, *v2Edit, *v3Edit;
    QLabel *distortionLabel, *vignettingLabel;
    QPushButton* databaseButton;
    QDialogButtonBox* buttonBox;

public Q_SLOTS:
    void on_databaseButton_clicked();
    void on_distortionCheck_toggled(bool checked);
    void on_vignettingCheck_toggled(bool checked);
    void on_focalLength_valueChanged(double d);
    void on_hfovEdit_valueChanged(double d);
    void on_aEdit_valueChanged(double d);
    void on_bEdit_valueChanged(double d);
    void on_cEdit_valueChanged(double d);
    void on_dEdit_valueChanged(double d);
    void on_xShiftEdit_valueChanged(double d);
    void on_yShiftEdit_valueChanged(double d);
    void on_v1Edit_valueChanged(double d);
    void on_v2Edit_valueChanged(double d);
    void on_v3Edit_valueChanged(double d);
    void on_lensCombo_currentIndexChanged(int index);
    void distortionBox_toggled(bool checked);
    void vignettingParametersBox_toggled(bool checked);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildForm();
    void adjustSizes(std::initializer_list<QWidget*> widgets);
    void editedDistortion(double& field, double d);
    void editedVignetting(double& field, double d);
    int lensModeOfCombo() const;

    std::unique_ptr<Ui::LensParametersDialog> ui;
};

// The lens parameters of `panorama`'s lens group, modal; on OK the values are applied to the
// project. True when the dialog was accepted.
bool runLensParametersDialog(QWidget* parent, norv::PanoramaBase* panorama, int lensGroup = 0);
