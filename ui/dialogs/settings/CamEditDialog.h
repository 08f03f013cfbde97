#pragma once

#include "engine/project/CameraDatabase.h"

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

// Edits one camera of the camera database ("Kameradaten bearbeiten"): its names, its EXIF
// identity and how its focal lengths are known. The caller fills `camera`, runs the dialog and
// reads `camera` back after OK; the dialog writes no file. GUI thread.
class CamEditDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CamEditDialog(QWidget* parent = nullptr);

    // Puts `camera` into the controls.
    void showValues();

    norv::CameraRecord camera;

    QLabel* textLabel;
    QLineEdit *makeEdit, *modelEdit, *eMakeEdit, *eModelEdit;
    QComboBox* inputBox;
    QStackedWidget* stackedWidget;
    QDoubleSpinBox *min35Edit, *max35Edit, *minEdit, *maxEdit, *factorEdit;
    QDialogButtonBox* buttonBox;

public Q_SLOTS:
    void inputBoxIndexChanged(int index);
    void stackedChanged(int index);
    void okQuery();

protected:
    void showEvent(QShowEvent* event) override;
};
