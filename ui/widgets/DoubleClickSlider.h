#pragma once

#include <QSlider>

// A slider that reports left-button double clicks and otherwise ignores double clicks.
class DoubleClickSlider : public QSlider
{
    Q_OBJECT
public:
    using QSlider::QSlider;

Q_SIGNALS:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
