#include "ui/mainwindow/HelpLinks.h"

#include "engine/host/Folders.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <utility>
#include <vector>

namespace {

// The manuals are shipped data: beside the program in a build, under share/ in an install.
QString programFolderText()
{
    QString folder = QString::fromStdU16String(norv::programFolder);
    if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return QString::fromStdU16String(norv::shippedDataFolder(folder.toStdU16String()));
}

// The desktop's answer does not change while the program runs; it is asked once.
int desktopAnswer = -1; // -1 not known yet, else 0 or 1

} // namespace

std::function<bool()> pdfHandlerQuery;

QString manualPath()
{
    return programFolderText() + QCoreApplication::translate("QuillmereQT", "Quillmere Handbuch.pdf");
}

QString viewerDocumentationPath()
{
    return programFolderText() + QCoreApplication::translate("QuillmereQT", "QuillmereViewer") +
           QLatin1Char('/') + QCoreApplication::translate("QuillmereQT", "Dokumentation.pdf");
}

void askForPdfHandler(QObject* context, std::function<void(bool)> answer)
{
    if (pdfHandlerQuery) {
        answer(pdfHandlerQuery());
        return;
    }
    if (desktopAnswer >= 0) {
        answer(desktopAnswer == 1);
        return;
    }
    // Asked once in the background for everyone who wants to know, so that a slow desktop never
    // holds up a window.
    static std::vector<std::pair<QPointer<QObject>, std::function<void(bool)>>> waiting;
    waiting.emplace_back(context, std::move(answer));
    if (waiting.size() > 1) return;
    auto* query = new QProcess(QCoreApplication::instance());
    const auto finish = [query](bool available) {
        desktopAnswer = available ? 1 : 0;
        query->deleteLater();
        auto callers = std::move(waiting);
        waiting.clear();
        for (auto& [who, call] : callers)
            if (who) call(available);
    };
    QObject::connect(query, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), query,
                     [query, finish](int code, QProcess::ExitStatus status) {
                         finish(status == QProcess::NormalExit && code == 0 &&
                                !query->readAllStandardOutput().trimmed().isEmpty());
                     });
    QObject::connect(query, &QProcess::errorOccurred, query, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) finish(false); // no xdg-mime: nobody opens a PDF for us
    });
    QTimer::singleShot(2000, query, [query] { query->kill(); });
    // A program that quits before the desktop answered ends the question unanswered, so that
    // nothing outlives the application or is left to a later one in the same process.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, query, [query] {
        query->disconnect();
        query->kill();
        query->waitForFinished(1000);
        waiting.clear();
    });
    query->start(QStringLiteral("xdg-mime"),
                 {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
}

void openHelpDocument(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
