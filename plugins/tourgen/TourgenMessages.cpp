/*
 * Shows messages and questions as Qt boxes, and opens a file with the desktop's default program.
 * Both box functions ask haveWidgets() first, since a box needs a widget application.
 */
#include "plugins/tourgen/TourgenMessages.h"

#include "platform/paths.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

#include <cstdio>

namespace tourgen {

namespace {

// The cast gives null for a QCoreApplication without widgets and also when no application exists.
bool haveWidgets()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Without a matching translation Qt returns the German source text itself.
QString translated(const char* text)
{
    return QCoreApplication::translate("tourgen", text);
}

} // namespace

// parentWidget must really be a QWidget or null, as the cast from void* checks nothing.
void showCriticalMessage(void* parentWidget, const std::u16string& text, bool silent)
{
    if (silent || !haveWidgets()) {
        std::fprintf(stderr, "tourgen: %s\n", platform::toUtf8(text).c_str());
        return;
    }
    QMessageBox::critical(static_cast<QWidget*>(parentWidget), translated("Fehler"),
                          QString::fromStdU16String(text), QMessageBox::Ok);
}

bool askYesNoMessage(void* parentWidget, const std::u16string& text)
{
    if (!haveWidgets()) return false;
    return QMessageBox::question(static_cast<QWidget*>(parentWidget), translated("Hinweis"),
                                 QString::fromStdU16String(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void openWithDefaultProgram(const std::u16string& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdU16String(path)));
}

} // namespace tourgen
