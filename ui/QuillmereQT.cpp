#include "ui/QuillmereQT.h"

QuillmereQT::QuillmereQT(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Quillmere"));
    resize(1024, 700);
}
