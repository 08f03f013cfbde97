#include "ui/mainwindow/HelpLinks.h"

#include "engine/host/Folders.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {

QString programFolderText()
{
    QString folder = QString::fromStdU16String(norv::programFolder);
    if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

bool queryDesktop()
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("application/pdf")});
    if (!query.waitForFinished(2000)) {
        query.kill();
        query.waitForFinished(500);
        return false;
    }
    return query.exitStatus() == QProcess::NormalExit && !query.readAllStandardOutput().trimmed().isEmpty();
}

// The desktop's answer does not change while the program runs; asked once.
bool askDesktopForPdfProgram()
{
    static const bool available = queryDesktop();
    return available;
}

} // namespace

std::function<bool()> pdfHandlerQuery = askDesktopForPdfProgram;

QString manualPath()
{
    return programFolderText() + QCoreApplication::translate("QuillmereQT", "Quillmere Handbuch.pdf");
}

QString viewerDocumentationPath()
{
    return programFolderText() + QCoreApplication::translate("QuillmereQT", "QuillmereViewer") + QLatin1Char('/') +
           QCoreApplication::translate("QuillmereQT", "Dokumentation.pdf");
}

bool pdfHandlerAvailable()
{
    return pdfHandlerQuery && pdfHandlerQuery();
}

void openHelpDocument(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
