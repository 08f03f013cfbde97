#pragma once

class QAbstractButton;
class QAction;
class QString;
class QWidget;

// Windows are laid out at 96 DPI and enlarged by the program itself (the toolkit's own high-DPI
// scaling is off). GUI thread.

// The widget's logical horizontal DPI / 96.
double dpiScaleFactor(const QWidget* window);

// `length` x the default screen DPI / 96: 96 when the application forces 96 DPI, else the
// primary screen's logical DPI rounded, or 100 without a screen (computed once per process).
double dpiScaled(double length);

// Enlarges the widget by its DPI factor (sizes, limits below 100000, icons of buttons, tool bars,
// menus, tab widgets, combo boxes and tables), then every child widget with `move` set. Changes
// nothing at exactly 96 DPI but still walks the children. Scaling twice grows twice.
void scaleWidgetForDpi(QWidget* widget, bool move);

// For a window laid out by its layout: after the window is polished (style sheets and fonts in
// place), its minimum size and its size grow to what the layout needs, so a size given in 96-DPI
// pixels, scaled or not, never cuts a text. Never shrinks the window.
void growToLayout(QWidget* window);

// Adds a pixmap scaled by `factor` to an action's icon of one size, or rebuilds a 16 + 32 icon
// around a 16-pixel pixmap scaled by factor / 2; leaves other icons alone.
void scaleActionIconForDpi(QAction* action, double factor);

// Gives the button the icon file at `path` and, above a factor of 1, the "@2x" file beside it
// when that exists; the button's icon size becomes the file's size.
void setButtonIconWith2x(QAbstractButton* button, const QString& path, double factor, int size);

// Replace the icon by one with inverted colours at every size (alpha kept).
void invertButtonIcon(QAbstractButton* button);
void invertActionIcon(QAction* action);

// Gives the labels and actions of every tool bar inside `widget` the tool bar's font family and
// point size.
void applyToolBarFonts(QWidget* widget);
