#pragma once

#include <QIcon>
#include <QString>

// The icons of the program's forms, looked up in two steps: the current freedesktop icon theme
// (under the form's own name, then under the freedesktop name of the table in Icons.cpp), then
// the program's own file ":/icons/icons/QuilloIcons/png/<name>.png" at its natural size, with
// the double-size file of "png2x" added on screens above 96 DPI. GUI thread.
QIcon formIcon(const QString& name);

// The freedesktop name standing in for a form icon name, empty when there is none.
QString freedesktopIconName(const QString& name);

// ":/icons/icons/QuilloIcons/png/<name>.png".
QString iconResourcePath(const QString& name);

// Makes the program's built-in resources (icons, cursors, task pictures) available; called by
// the main window before it builds its form. Safe to call more than once.
void initStyleResources();
