/*
 * Enlarges widgets and icons laid out for 96 DPI. There are two measures: dpiScaleFactor and
 * scaleWidgetForDpi read the DPI of a given widget, while dpiScaled uses one screen value fixed at
 * its first call. scaleWidgetForDpi recurses through the child widgets and hands the icons of tool
 * bar and menu actions to scaleActionIconForDpi. It works from the current sizes and keeps no
 * record of having run, so the caller has to see that a window passes through it once. The icon
 * inversion and tool bar font functions do not depend on the DPI.
 */
#include "ui/style/DpiScaling.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Fractions are cut off: 25 pixels at 1.25 give 31.
QSize scaled(QSize size, double f)
{
    return QSize(int(size.width() * f), int(size.height() * f));
}

// Carries over only the Normal/Off pixmaps; an icon that reports no sizes comes back empty.
QIcon inverted(const QIcon& icon)
{
    QIcon result;
    for (const QSize& size : icon.availableSizes(QIcon::Normal, QIcon::Off)) {
        QImage image = icon.pixmap(size, QIcon::Normal, QIcon::Off).toImage();
        image.invertPixels(QImage::InvertRgb);
        result.addPixmap(QPixmap::fromImage(image), QIcon::Normal, QIcon::Off);
    }
    return result;
}

} // namespace

double dpiScaleFactor(const QWidget* window)
{
    // 120 DPI gives 1.25; a null window counts as unscaled.
    return window ? window->logicalDpiX() / 96.0 : 1.0;
}

double dpiScaled(double length)
{
    static std::once_flag once;
    static double dpi = 96;
    // The first caller fixes the value for the process, so the application object and
    // Qt::AA_Use96Dpi must be set up before it. At 144 DPI a length of 1.5 becomes 2.25.
    std::call_once(once, [] {
        if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
            dpi = 96;
        else if (const QScreen* screen = QGuiApplication::primaryScreen())
            dpi = std::round(screen->logicalDotsPerInchX());
        else
            dpi = 100;
    });
    return length * dpi / 96.0;
}

void scaleActionIconForDpi(QAction* action, double factor)
{
    if (!action) return;
    const QIcon icon = action->icon();
    const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    // The original pixmap stays in the icon beside the enlarged one: a 24-pixel icon at 1.5 then
    // offers 24 and 36.
    if (sizes.size() == 1) {
        const QSize s = sizes.front();
        QIcon grown = icon;
        grown.addPixmap(
            icon.pixmap(s).scaled(scaled(s, factor), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        action->setIcon(grown);
    } else if (sizes.size() == 2 && ((sizes[0] == QSize(16, 16) && sizes[1] == QSize(32, 32)) ||
                                     (sizes[0] == QSize(32, 32) && sizes[1] == QSize(16, 16)))) {
        const QSize s0 = sizes[0];
        QIcon rebuilt(
            icon.pixmap(s0).scaled(scaled(s0, factor / 2), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        rebuilt.addPixmap(icon.pixmap(s0));
        rebuilt.addPixmap(icon.pixmap(sizes[1]));
        action->setIcon(rebuilt);
    }
}

void scaleWidgetForDpi(QWidget* w, bool move)
{
    if (!w) return;
    const double f = w->logicalDpiX() / 96.0;
    if (f != 1.0) {
        // Read before the limits change, since raising a minimum can already resize the widget and
        // the factor would then count twice.
        const int width = w->width();
        const int height = w->height();
        if (w->minimumWidth() != 0) w->setMinimumWidth(int(w->minimumWidth() * f));
        if (w->minimumHeight() != 0) w->setMinimumHeight(int(w->minimumHeight() * f));
        // Qt's default maximum of 16777215 means no limit and must stay as it is; the bound of
        // 100000 tells it from a real one.
        if (w->maximumWidth() < 100000) w->setMaximumWidth(int(w->maximumWidth() * f));
        if (w->maximumHeight() < 100000) w->setMaximumHeight(int(w->maximumHeight() * f));
        // A child's position grows with its parent: x 40 at 1.5 becomes 60. Without move only the
        // size changes, which leaves a window where it is on the screen.
        if (move)
            w->setGeometry(int(w->x() * f), int(w->y() * f), int(width * f), int(height * f));
        else
            w->resize(int(width * f), int(height * f));
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            button->setIconSize(scaled(button->iconSize(), f));
        if (auto* bar = qobject_cast<QToolBar*>(w)) {
            bar->setIconSize(scaled(bar->iconSize(), f));
            for (QAction* action : bar->actions()) scaleActionIconForDpi(action, f);
        }
        if (auto* menu = qobject_cast<QMenu*>(w))
            for (QAction* action : menu->actions()) scaleActionIconForDpi(action, f);
        if (auto* tabs = qobject_cast<QTabWidget*>(w)) tabs->setIconSize(scaled(tabs->iconSize(), f));
        if (auto* combo = qobject_cast<QComboBox*>(w)) combo->setIconSize(scaled(combo->iconSize(), f));
        if (auto* table = qobject_cast<QTableWidget*>(w)) {
            table->setIconSize(scaled(table->iconSize(), f));
            QHeaderView* header = table->horizontalHeader();
            header->setDefaultSectionSize(int(header->defaultSectionSize() * f));
            header->setMinimumSectionSize(int(header->minimumSectionSize() * f));
        }
        // A QTableWidget is a QTableView too, so its row height is scaled here and its columns
        // above.
        if (auto* view = qobject_cast<QTableView*>(w))
            if (QHeaderView* header = view->verticalHeader())
                header->setDefaultSectionSize(int(header->defaultSectionSize() * f));
        // The buttons of other dialogs that scale themselves take the factor through a method
        // of their own.
        if (w->metaObject()->indexOfMethod("scaleForDpi(double)") >= 0)
            QMetaObject::invokeMethod(w, "scaleForDpi", Qt::DirectConnection, Q_ARG(double, f));
    }
    for (QObject* child : w->children())
        if (auto* widget = qobject_cast<QWidget*>(child)) scaleWidgetForDpi(widget, true);
}

void growToLayout(QWidget* window)
{
    window->ensurePolished();
    QLayout* layout = window->layout();
    if (!layout) return;
    layout->activate();
    // With a minimum of 300 x 200 and a layout needing 340 x 180, least becomes 340 x 200; size is
    // raised to at least that, so the new minimum never exceeds the size set below.
    QSize least = window->minimumSize().expandedTo(layout->totalMinimumSize());
    QSize size = window->size().expandedTo(window->sizeHint()).expandedTo(least);
    // Word-wrapped texts need more height the narrower they are: measured at the final width.
    if (layout->hasHeightForWidth()) {
        least.setHeight(std::max(least.height(), layout->totalHeightForWidth(least.width())));
        size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
    }
    window->setMinimumSize(least);
    window->resize(size);
}

void setButtonIconWith2x(QAbstractButton* button, const QString& path, double factor, int size)
{
    QIcon icon;
    icon.addFile(path, QSize(size, size), QIcon::Normal, QIcon::Off);
    // Asked before the double-size file is added, so the button's icon size is that of the plain
    // file.
    const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
    if (!sizes.isEmpty()) button->setIconSize(sizes.front());
    if (factor > 1) {
        const int dot = path.lastIndexOf(QLatin1Char('.'));
        QString large = path;
        large.insert(dot < 0 ? path.size() : dot, QStringLiteral("@2x"));
        if (QFile::exists(large)) icon.addFile(large, QSize(), QIcon::Normal, QIcon::Off);
    }
    button->setIcon(icon);
}

void invertButtonIcon(QAbstractButton* button)
{
    if (button) button->setIcon(inverted(button->icon()));
}

void invertActionIcon(QAction* action)
{
    if (action) action->setIcon(inverted(action->icon()));
}

void applyToolBarFonts(QWidget* widget)
{
    if (!widget) return;
    if (auto* bar = qobject_cast<QToolBar*>(widget)) {
        const QFont font = bar->font();
        // Only family and point size are copied, so a bold label stays bold.
        const auto adopt = [&font](QFont f) {
            f.setFamily(font.family());
            f.setPointSize(font.pointSize());
            return f;
        };
        // Looks at the bar's direct children only. Fonts that already match are left alone, which
        // spares needless font changes.
        for (QObject* child : bar->children())
            if (auto* label = qobject_cast<QLabel*>(child))
                if (label->font().family() != font.family() || label->font().pointSize() != font.pointSize())
                    label->setFont(adopt(label->font()));
        for (QAction* action : bar->actions())
            if (action->font().family() != font.family() || action->font().pointSize() != font.pointSize())
                action->setFont(adopt(action->font()));
    }
    for (QObject* child : widget->children())
        if (auto* w = qobject_cast<QWidget*>(child)) applyToolBarFonts(w);
}
