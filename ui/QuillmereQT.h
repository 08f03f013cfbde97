#pragma once

#include <QMainWindow>

// The program's main window. Owned by main; lives on the GUI thread.
class QuillmereQT : public QMainWindow
{
    Q_OBJECT

public:
    explicit QuillmereQT(QWidget* parent = nullptr);
};
