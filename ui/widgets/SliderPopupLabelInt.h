#pragma once

#include <QLabel>

class PopupMenu;
class QSlider;
class QSpinBox;

// The whole-number form of SliderPopupLabel: the slider's positions are the values themselves,
// from 0 to the maximum; `specialValueText`, when set, stands for the slider's minimum.
class SliderPopupLabelInt : public QLabel
{
    Q_OBJECT
public:
    explicit SliderPopupLabelInt(QWidget* parent = nullptr);

    void init(QSpinBox* buddy, const QString& disabledText, int maximum, int value, const QString& suffix);

    PopupMenu* popupMenu() const { return popup; }
    QSlider* popupSlider() const { return slider; }
    QLabel* readOut() const { return valueLabel; }

    // Set directly by the owner; empty by default.
    QString specialValueText;

Q_SIGNALS:
    void valueChanged(double value);

public Q_SLOTS:
    void setValue(int value);
    void sValueChanged(int position);
    void labelLinkActivated(const QString& link);
    void aboutToHide();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString enabledText;
    QString disabledText;
    QString suffix;
    PopupMenu* popup = nullptr;
    double hideTimeMs = 0.0;
    double pressTimeMs = 0.0;
    QSpinBox* buddy = nullptr;
    QLabel* valueLabel = nullptr;
    QSlider* slider = nullptr;
};
