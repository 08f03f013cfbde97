/*
 * Switches the application between the platform's look and a dark one built from a fixed palette
 * and WinDarkModeProxyStyle. applyDarkMode takes the wish from its pointer argument and compares
 * it with darkThemeApplied, so the palette and the dark style change only on a real transition.
 * The platform's style name and palette are saved before the first switch, as the way back
 * rebuilds the style from them. Small colour and shadow helpers for widgets sit beside it.
 */
#include "ui/style/DarkMode.h"

#include "ui/style/DpiScaling.h"
#include "ui/style/TextFitStyle.h"
#include "ui/style/WinDarkModeProxyStyle.h"

#include <QAction>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QMainWindow>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleFactory>
#include <QWidgetAction>

bool darkModeEnabled = true;
bool darkThemeApplied = false;

namespace {

QString savedStyleName;
QPalette savedPalette;
bool platformStyleSaved = false;

// Finds both actions by object name, so renaming them elsewhere silently stops the switch; a null
// window or an absent action is skipped.
void showHeading(QMainWindow* window, bool dark)
{
    if (!window) return;
    if (auto* separator = window->findChild<QAction*>(QStringLiteral("previewSeparator")))
        separator->setVisible(dark);
    if (auto* header = window->findChild<QWidgetAction*>(QStringLiteral("previewHeaderAction"))) {
        header->setVisible(!dark);
        if (QWidget* widget = header->defaultWidget()) widget->setVisible(!dark);
    }
}

} // namespace

QPalette darkPalette()
{
    QPalette p;
    const QColor window(53, 53, 53);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, Qt::white);
    // Setting a role without a group fills all groups, so each Disabled colour has to follow the
    // general one.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(104, 104, 104));
    p.setColor(QPalette::Light, QColor(255, 255, 255));
    p.setColor(QPalette::Midlight, QColor(166, 166, 166));
    p.setColor(QPalette::Mid, QColor(127, 127, 127));
    p.setColor(QPalette::Base, QColor(42, 42, 42));
    p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(112, 112, 112));
    p.setColor(QPalette::Dark, QColor(35, 35, 35));
    p.setColor(QPalette::Shadow, QColor(20, 20, 20));
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(112, 112, 112));
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, QColor(42, 130, 218));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, QColor(112, 112, 112));
    return p;
}

bool isDarkPalette()
{
    const QColor window = QApplication::palette().color(QPalette::Window);
    // 384 is 3 x 128: the dark window's 53 + 53 + 53 = 159 counts as dark, a grey of 240 with 720
    // does not.
    return window.red() + window.green() + window.blue() < 384;
}

void addDropShadow(QWidget* widget)
{
    if (!widget) return;
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(3);
    shadow->setColor(QColor(0, 0, 0));
    shadow->setOffset(1, 1);
    widget->setGraphicsEffect(shadow);
}

QColor mergedColors(const QColor& a, const QColor& b)
{
    // Each product is truncated: 42 and 255 give 35 + 38 = 73, and white mixed with white gives
    // 254. Alpha is dropped.
    return QColor(a.red() * 85 / 100 + b.red() * 15 / 100, a.green() * 85 / 100 + b.green() * 15 / 100,
                  a.blue() * 85 / 100 + b.blue() * 15 / 100);
}

void rememberPlatformStyle()
{
    // A later call, made while the dark design is on, must not replace the saved values with the
    // dark ones.
    if (platformStyleSaved) return;
    platformStyleSaved = true;
    savedStyleName = QApplication::style()->objectName();
    savedPalette = QApplication::palette();
}

void applyDarkMode(QMainWindow* window, bool* enabled)
{
    rememberPlatformStyle();
    const bool dark = enabled && *enabled;
    if (!dark) {
        if (darkThemeApplied) {
            darkThemeApplied = false;
            QApplication::setPalette(savedPalette);
            if (QStyle* style = QStyleFactory::create(savedStyleName)) QApplication::setStyle(new TextFitStyle(style));
        }
        // Does nothing after the restore above, which has wrapped the style already; it matters
        // when the dark design was never on and the platform's style is still bare.
        installTextFitStyle();
        showHeading(window, false);
    } else if (!darkThemeApplied) {
        darkThemeApplied = true;
        QApplication::setPalette(darkPalette());
        QApplication::setStyle(new WinDarkModeProxyStyle(enabled));
        showHeading(window, true);
    }
    // Runs on each call, even without a transition, so pixmaps of the previous look are not
    // reused.
    QPixmapCache::clear();
    applyToolBarFonts(window);
}
