/*
 * Finds the picture for a form icon name, preferring the desktop's icon theme to the program's
 * built-in PNG files. formIcon registers the built-in resources, asks the theme for the name
 * itself and then for its freedesktop counterpart, and only then builds the icon from resource
 * paths. A theme hit returns at once, so the double-size file is considered just for built-in
 * icons.
 */
#include "ui/style/Icons.h"

#include "ui/style/DpiScaling.h"

#include <QFile>
#include <QHash>

// The table is built at the first call and kept. Form names may share a freedesktop name, as
// "go_up" and "arrow2_up_green" both give "go-up"; a name not listed yields an empty string, which
// formIcon takes as no counterpart.
QString freedesktopIconName(const QString& name)
{
    // Only names whose meaning the freedesktop naming specification covers; the others always
    // come from the program's own files.
    static const QHash<QString, QString> names = {
        {QStringLiteral("document_plain"), QStringLiteral("document-new")},
        {QStringLiteral("open"), QStringLiteral("document-open")},
        {QStringLiteral("save"), QStringLiteral("document-save")},
        {QStringLiteral("save_img"), QStringLiteral("document-save-as")},
        {QStringLiteral("printer2"), QStringLiteral("document-print")},
        {QStringLiteral("zoomin"), QStringLiteral("zoom-in")},
        {QStringLiteral("zoomout"), QStringLiteral("zoom-out")},
        {QStringLiteral("zoom11"), QStringLiteral("zoom-original")},
        {QStringLiteral("fit_to_size"), QStringLiteral("zoom-fit-best")},
        {QStringLiteral("delete"), QStringLiteral("edit-delete")},
        {QStringLiteral("help2"), QStringLiteral("help-contents")},
        {QStringLiteral("about"), QStringLiteral("document-properties")},
        {QStringLiteral("rotate90"), QStringLiteral("object-rotate-right")},
        {QStringLiteral("rotate270"), QStringLiteral("object-rotate-left")},
        {QStringLiteral("arrow2_up_green"), QStringLiteral("go-up")},
        {QStringLiteral("arrow2_down_green"), QStringLiteral("go-down")},
        {QStringLiteral("copy"), QStringLiteral("edit-copy")},
        {QStringLiteral("paste"), QStringLiteral("edit-paste")},
        {QStringLiteral("refresh"), QStringLiteral("view-refresh")},
        {QStringLiteral("go_up"), QStringLiteral("go-up")},
        {QStringLiteral("go_down"), QStringLiteral("go-down")},
        {QStringLiteral("go_left"), QStringLiteral("go-previous")},
        {QStringLiteral("go_right"), QStringLiteral("go-next")},
        {QStringLiteral("undo"), QStringLiteral("edit-undo")},
        {QStringLiteral("document_gear"), QStringLiteral("document-page-setup")},
        {QStringLiteral("pagesize"), QStringLiteral("zoom-fit-best")},
        {QStringLiteral("exit"), QStringLiteral("application-exit")},
    };
    return names.value(name);
}

QString iconResourcePath(const QString& name)
{
    return QStringLiteral(":/icons/icons/QuilloIcons/png/") + name + QStringLiteral(".png");
}

QIcon formIcon(const QString& name)
{
    // Registers the resources before a ":/" path is looked up below, so callers need no set-up of
    // their own.
    initStyleResources();
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    const QString freedesktop = freedesktopIconName(name);
    if (!freedesktop.isEmpty() && QIcon::hasThemeIcon(freedesktop)) return QIcon::fromTheme(freedesktop);
    QIcon icon;
    icon.addFile(iconResourcePath(name), QSize(), QIcon::Normal, QIcon::Off);
    // dpiScaled(96) is the DPI value itself: 120 adds the larger file, 96 does not, and the 100
    // assumed without a screen does.
    if (dpiScaled(96) > 96) {
        const QString large =
            QStringLiteral(":/icons/icons/QuilloIcons/png2x/") + name + QStringLiteral(".png");
        if (QFile::exists(large)) icon.addFile(large, QSize(), QIcon::Normal, QIcon::Off);
    }
    return icon;
}

void initStyleResources()
{
    // The static's initialiser runs once, so repeated calls cost only a check. Q_INIT_RESOURCE
    // cannot be used inside a namespace, so this function has to stay at global scope.
    static const bool done = [] {
        Q_INIT_RESOURCE(quillmere_icons);
        return true;
    }();
    (void)done;
}
