#pragma once

// A label in front of a number field whose link opens a popup slider that sets the field's value
// (value × 1000 on the slider, one decimal in the value text). tourgen's own class: it shares no
// code or symbol with the program's widget of the same name (the library hides its symbols).

#include <QLabel>
#include <QString>

#include <functional>

class PopupMenu;
class QDoubleSpinBox;
class QSlider;

class SliderPopupLabel : public QLabel
{
    Q_OBJECT

public:
    explicit SliderPopupLabel(QWidget* parent = nullptr);
    ~SliderPopupLabel() override;

    // Binds the label to its number field and builds the popup; the label's current text becomes
    // the enabled text.
    void init(QDoubleSpinBox* buddy, const QString& disabledText, double minimum, double maximum,
              double value, const QString& suffix);

    // "%L1%2": the value with `decimals` decimals in the default locale, then the suffix.
    QString valueText(double value) const;

    QString enabledText;
    QString disabledText;
    QString suffix;
    int decimals = 3;
    PopupMenu* menu = nullptr;
    double hideTime = 0;  // ms, when the popup last closed
    double pressTime = 0; // ms, of the last press on the label
    QDoubleSpinBox* buddy = nullptr;
    QLabel* valueLabel = nullptr;
    QSlider* slider = nullptr;

    // Milliseconds of a monotonic clock; tests replace it to step time.
    static std::function<double()> nowMs;

Q_SIGNALS:
    void valueChanged(double value);

public Q_SLOTS:
    void setValue(double value);
    void sValueChanged(int value);
    void labelLinkActivated(const QString& link);
    void aboutToHide();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showStateText();
};
