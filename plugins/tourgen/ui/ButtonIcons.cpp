/*
 * Looks an icon up in a fixed chain of sources and returns the first one found.
 */
#include "plugins/tourgen/ui/ButtonIcons.h"

#include <QFile>

QIcon themeOrProgramIcon(const QString& name, QStyle::StandardPixmap own, const QStyle* style,
                         const QString& fallbackTheme)
{
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    const QString file = QStringLiteral(":/icons/icons/QuilloIcons/png/%1.png").arg(name);
    if (QFile::exists(file)) {
        QIcon icon;
        icon.addFile(file, QSize(), QIcon::Normal, QIcon::Off);
        return icon;
    }
    // fromTheme gets the style's picture as its own fallback, so a theme without fallbackTheme
    // still yields an icon.
    if (!fallbackTheme.isEmpty()) return QIcon::fromTheme(fallbackTheme, style->standardIcon(own));
    return style->standardIcon(own);
}
