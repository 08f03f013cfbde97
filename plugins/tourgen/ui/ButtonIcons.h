#pragma once

// Pictures of tourgen's icon buttons. The forms leave these buttons without an icon: the picture
// depends on the desktop's theme and on whether tourgen runs inside the program, which a form
// cannot say. GUI thread only.

#include <QIcon>
#include <QStyle>

// The theme's icon `name`, else the program's own picture of that name (tourgen runs in its
// process and sees its resources), else the theme's `fallbackTheme` icon (when given), else the
// style's picture `own`: an icon button never shows blank.
QIcon themeOrProgramIcon(const QString& name, QStyle::StandardPixmap own, const QStyle* style,
                         const QString& fallbackTheme = QString());
