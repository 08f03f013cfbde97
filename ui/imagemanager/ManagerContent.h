#pragma once

#include <QWidget>

// The content of the image manager dock; it asks for the dock size the settings remember.
class ManagerContent : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;

    QSize sizeHint() const override;
};
