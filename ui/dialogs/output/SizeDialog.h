#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QSpinBox;

// "Panorama skalieren": a new pixel size for the finished panorama, in pixels or per cent of the
// current size, with an optional aspect lock, and the real size at a print resolution. Changes
// no image: the opener reads newWidth, newHeight and dpi() after OK.
class SizeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SizeDialog(QWidget* parent = nullptr);

    // Writes the fields from the sizes; the opener calls it after setting them.
    void initFields();
    int dpi() const;

    float newWidth = 1;
    float newHeight = 1;
    float currentWidth = 1;
    float currentHeight = 1;

    // Kept for the run of the program, not in the settings file.
    static int sizeDialogDpi;
    static bool sizeDialogKeepAspect;
    static int sizeDialogUnit; // 0 mm, 1 cm, 2 inches

    QString realSizeText() const;

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void on_pixelXEdit_valueChanged(int value);
    void on_pixelYEdit_valueChanged(int value);
    void on_prozXEdit_valueChanged(int value);
    void on_prozYEdit_valueChanged(int value);
    void on_dpiEdit_valueChanged(int value);
    void on_ratioBox_stateChanged(int state);
    void on_mBox_currentIndexChanged(int index);
    void on_buttonBox_accepted();

private:
    void adjustHeightFromWidth();
    void adjustWidthFromHeight();
    void updateRealSize();

    QSpinBox* pixelXEdit;
    QSpinBox* pixelYEdit;
    QSpinBox* prozXEdit;
    QSpinBox* prozYEdit;
    QCheckBox* ratioBox;
    QLabel* sizeLabel;
    QComboBox* mBox;
    QSpinBox* dpiEdit;
    QDialogButtonBox* buttonBox;
};
