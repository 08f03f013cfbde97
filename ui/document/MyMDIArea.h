#pragma once

#include <QMdiArea>

// The main window's area for the document windows.
class MyMDIArea : public QMdiArea
{
    Q_OBJECT

public:
    explicit MyMDIArea(QWidget* parent = nullptr) : QMdiArea(parent) {}
};
