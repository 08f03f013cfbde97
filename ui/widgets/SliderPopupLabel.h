#pragma once

#include <QLabel>

class PopupMenu;
class QDoubleSpinBox;
class QSlider;

// The caption of a numeric field (normally a link) that pops up a slider in thousandths of the
// value under the field's spin box; moving the slider writes the spin box and reports the value.
// Inert until init. The library variant (the web export's settings) shows one decimal, computes
// positions / 1000 and never forwards mouse moves to a canvas.
class SliderPopupLabel : public QLabel
{
    Q_OBJECT
public:
    explicit SliderPopupLabel(QWidget* parent = nullptr, bool libraryVariant = false);

    void init(QDoubleSpinBox* buddy, const QString& disabledText, double minimum, double maximum, double value,
              const QString& suffix);

    PopupMenu* popupMenu() const { return popup; }
    QSlider* popupSlider() const { return slider; }
    QLabel* readOut() const { return valueLabel; }
    const QString& enabledCaption() const { return enabledText; }
    // Replaces the caption shown while the label is enabled (a theme's link colour).
    void setEnabledCaption(const QString& caption);
    int shownDecimals() const { return decimals; }

Q_SIGNALS:
    void valueChanged(double value);

public Q_SLOTS:
    void setValue(double value);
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
    int decimals = 3;
    PopupMenu* popup = nullptr;
    double hideTimeMs = 0.0;
    double pressTimeMs = 0.0;
    QDoubleSpinBox* buddy = nullptr;
    QLabel* valueLabel = nullptr;
    QSlider* slider = nullptr;
    bool libraryVariant = false;
};
