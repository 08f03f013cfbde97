#pragma once

#include <QColor>
#include <QPalette>

class QMainWindow;
class QWidget;

// The user wants the dark design (settings Form/WinDarkMode4); many widgets read it to choose
// their colours. GUI thread.
extern bool darkModeEnabled;
// The dark palette and style are installed.
extern bool darkThemeApplied;

// The palette of the dark design (a default palette with the dark roles set).
QPalette darkPalette();

// Whether the application's palette is a dark one (its window colour darker than middle grey).
bool isDarkPalette();

// Gives the widget a drop shadow (blur radius 3, black, offset 1, 1), owned by the widget.
void addDropShadow(QWidget* widget);

// Each channel: a x 85 / 100 + b x 15 / 100.
QColor mergedColors(const QColor& a, const QColor& b);

// Remembers the application's style name and palette, which the light design restores. The main
// window calls it once, before the first design switch.
void rememberPlatformStyle();

// Installs the dark palette and proxy style (once) or restores the platform's, switches the
// "Vorschau" heading of the window's menu (previewSeparator in the dark design,
// previewHeaderAction in the light one), clears the pixmap cache and refreshes the tool bars'
// fonts.
void applyDarkMode(QMainWindow* window, bool* enabled);
