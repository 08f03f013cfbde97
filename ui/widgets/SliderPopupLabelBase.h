#pragma once

#include <QLabel>

class PopupMenu;
class QSlider;

// What the slider-popup captions share: the link caption that turns plain while disabled, the
// popup holding a slider and its read-out, and the guard that keeps the click which closed the
// popup from opening it again. The subclasses own the buddy spin box and map slider positions to
// its values.
class SliderPopupLabelBase : public QLabel
{
    Q_OBJECT
public:
    PopupMenu* popupMenu() const { return popup; }
    QSlider* popupSlider() const { return slider; }
    QLabel* readOut() const { return valueLabel; }

Q_SIGNALS:
    void valueChanged(double value);

public Q_SLOTS:
    virtual void sValueChanged(int position) = 0;
    void labelLinkActivated(const QString& link);
    void aboutToHide();

protected:
    explicit SliderPopupLabelBase(QWidget* parent);

    struct SliderSteps
    {
        int minimum;
        int maximum;
        int page;
        int single;
        int value;
    };
    // Takes the current caption as the enabled one and builds the popup; `widestReadOut` sizes
    // the read-out so it does not jump while the slider moves.
    void buildPopup(const QString& disabledCaption, const QString& unit, const SliderSteps& steps,
                    const QString& widestReadOut);

    // The buddy the popup opens at (null: the popup never opens) and its value in slider positions.
    virtual QWidget* buddyWidget() const = 0;
    virtual int buddyPosition() const = 0;
    virtual bool forwardsToCanvas() const { return true; }

    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

    QString enabledText;
    QString disabledText;
    QString suffix;
    PopupMenu* popup = nullptr;
    QLabel* valueLabel = nullptr;
    QSlider* slider = nullptr;

private:
    double hideTimeMs = 0.0;
    double pressTimeMs = 0.0;
};
