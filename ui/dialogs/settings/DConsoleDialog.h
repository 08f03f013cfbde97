#pragma once

#include <QDialog>

class LineChart;
class QComboBox;
class QDoubleSpinBox;
class QPushButton;
class QTextBrowser;

namespace norv {
class PanoramaBase;
}

// The hidden developer console: two monospaced panes for diagnostic text, the blur test, and
// the four exposure-fusion weights of the blender (not kept between runs). Created hidden with
// the main window; nothing in the program opens it. GUI thread.
class DConsoleDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DConsoleDialog(QWidget* parent = nullptr);

    QTextBrowser *text, *text2;
    LineChart* chartView;
    QComboBox* comboBox;
    QPushButton *gauss2p_Button, *pushButton, *clearButton;
    QDoubleSpinBox *exposureSpinBox, *saturationSpinBox, *contrastSpinBox, *sigmaSpinBox;

public Q_SLOTS:
    // Appends a paragraph: to the first pane for prio 0, to the second otherwise.
    void synchronousPrint(const QString& txt, int prio);
    void on_clearButton_clicked();
    void on_gauss2p_Button_clicked();
    void on_sigmaSpinBox_valueChanged(double d);
    void on_exposureSpinBox_valueChanged(double d);
    void on_saturationSpinBox_valueChanged(double d);
    void on_contrastSpinBox_valueChanged(double d);

protected:
    void showEvent(QShowEvent* event) override;
};

// The blur test on the first image of a multi-row panorama: two out-of-core copies of its working
// image, one blurred by the banded parallel blur and one by the serial blur, both thrown away.
// False when there was nothing to blur (no multi-row panorama, no image, no working image, a
// pixel type the blur does not take) or the copies could not be made.
bool runBlurTest(norv::PanoramaBase* panorama);
