#pragma once

#include <QWidget>

#include <cstdint>

class DeltaDoubleSpinBox;
class DoubleClickSlider;

// A slider and a spin box side by side editing one value; a right click or the context-menu key
// on either sets the default value back. Values set from code do not emit valueChanged; one change
// by the user emits it exactly once.
class DoubleSliderSpinBox : public QWidget
{
    Q_OBJECT
public:
    explicit DoubleSliderSpinBox(QWidget* parent = nullptr);

    // Whole numbers from minimum to 100, showing defaultValue (limited to the range).
    void configure(double minimum, double defaultValue, int tickInterval);

    double value() const { return double(position) / scale; }
    double minimumValue() const { return minimum; }
    double maximumValue() const { return maximum; }
    double defaultValueOf() const { return defaultValue; }
    DeltaDoubleSpinBox* spinBoxWidget() const { return spinBox; }
    DoubleClickSlider* sliderWidget() const { return slider; }

Q_SIGNALS:
    void valueChanged(double value);

public Q_SLOTS:
    void setValue(double value);
    void sliderValueChanged(int position);
    void spinBoxValueChanged(double value);
    void sliderDoubleClicked();
    void setTickPosition(int position);
    // Declared for the forms; the slider stays horizontal.
    void setOrientation(int orientation);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::int64_t toPosition(double value) const;

    double decimals = 2;
    double scale = 100;
    std::int64_t position = 0;
    double minimum = 0;
    double maximum = 1;
    double defaultValue = 0;
    DeltaDoubleSpinBox* spinBox = nullptr;
    DoubleClickSlider* slider = nullptr;
};
