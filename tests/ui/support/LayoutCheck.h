#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// Checks what a person sees of a shown window, at whatever font and DPI the process runs with:
// - every visible label, button, check box, radio button, group title, tab and list item shows
//   its whole text (the text's width and height by the widget's own font metrics fit the room the
//   widget gives it), unless the widget elides by design and carries the whole text as its tool tip;
// - no two visible sibling widgets overlap;
// - no visible widget lies outside its parent;
// - every button without a text shows an icon (or an arrow).
// Returns one line per failure, naming the window, the widget (its path of object names) and the
// text: `window: path "text": what is wrong`. Empty when the window is readable.
QStringList layoutFailures(QWidget* window, const QString& windowName);
