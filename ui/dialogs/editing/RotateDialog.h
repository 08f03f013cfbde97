#pragma once

#include <QDialog>

class CallbackPreview;
class QCheckBox;
class QDial;
class QDialogButtonBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;

namespace norv {
class ColourContext;
class tbaseImageData;
} // namespace norv

// "Bild drehen": an arbitrary angle for one input image, with a live preview of the turned image
// rendered by the preview worker while the dialog is shown. The caller sets the image before it
// shows the dialog and reads angle() and cropRequested() after it was accepted.
class RotateDialog : public QDialog
{
    Q_OBJECT

public:
    explicit RotateDialog(QWidget* parent = nullptr);
    ~RotateDialog() override;

    // The image shown (the selected image's working image, or none) and the document's colours.
    void setImage(const norv::tbaseImageData* image, norv::ColourContext* colours);

    double angle() const { return angleDegrees; }
    // Crop only when the box is checked and the latest crop test allowed it.
    bool cropRequested() const;

    CallbackPreview* preview() const { return previewWidget; }

public Q_SLOTS:
    void on_rasterBox_stateChanged(int state);
    void on_cropBox_stateChanged(int state);
    void on_buttonBox_accepted();
    void on_degEdit_valueChanged(double value);
    void on_degControl_valueChanged(int value);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    void setRadians();
    void requestPass();

    QGroupBox* groupBox;
    QLabel* label;
    QDoubleSpinBox* degEdit;
    QDial* degControl;
    QCheckBox* cropBox;
    QCheckBox* rasterBox;
    QDialogButtonBox* buttonBox;
    CallbackPreview* previewWidget;
    double angleDegrees = 0;
};
