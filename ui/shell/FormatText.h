#pragma once

#include <QString>

// Puts `text` in place of the first "%ls" of a translated format. The German source texts keep
// their printf placeholders, since translations are keyed on them.
inline QString fillPlaceholder(QString format, const QString& text)
{
    const int at = format.indexOf(QLatin1String("%ls"));
    if (at >= 0)
        format.replace(at, 3, text);
    return format;
}
