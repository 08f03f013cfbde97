#include "ui/shell/BatchOutputNames.h"

#include "ui/shell/BatchBands.h"

#include "engine/webexport/WebExportHost.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include <sys/stat.h>

namespace {

QString qs(const std::u16string& text) { return QString::fromStdU16String(text); }

// Two names of one file: by device and inode where both exist (a hard link, a link, another
// spelling), else by the absolute path with the folder's links resolved.
bool sameFile(const QString& a, const QString& b)
{
    std::error_code ec;
    if (std::filesystem::equivalent(platform::toPath(a.toStdU16String()), platform::toPath(b.toStdU16String()), ec))
        return true;
    const auto resolved = [](const QString& path) {
        const QFileInfo file(path);
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        return (folder.isEmpty() ? QDir::cleanPath(file.absolutePath()) : folder) + QLatin1Char('/') + file.fileName();
    };
    return resolved(a) == resolved(b);
}

// The names the export of a tour page writes beside it, as tourgen's writer names them (none
// without tourgen, which then writes no page either).
std::vector<norv::TourFormatFile> pageFilesOf(const QString& page)
{
    std::vector<norv::TourFormatFile> files;
    norv::tourPageFiles(QFileInfo(page).completeBaseName().toStdU16String(), files);
    return files;
}

// The viewer's own files, whatever the folder: an image or report under one of their names would
// break every page that sits beside it. Their names are the same for every page.
bool isViewerFileName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    for (const norv::TourFormatFile& file : pageFilesOf(QStringLiteral("page.html")))
        if (file.viewer && name.compare(qs(file.name), Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

QStringList tourPageFolders(const QString& page)
{
    QStringList folders;
    for (const norv::TourFormatFile& file : pageFilesOf(page))
        if (file.folder) folders << QFileInfo(page).absolutePath() + QLatin1Char('/') + qs(file.name);
    return folders;
}

bool batchReportWrittenThrough(const BatchParameters& p)
{
    return !p.reportPath.empty() && platform::isWriteThroughTarget(platform::toUtf8(p.reportPath));
}

std::vector<RunFile> runFiles(const CommandLine& line, const std::vector<std::u16string>& pages)
{
    const BatchParameters& p = line.parameters;
    std::vector<RunFile> files;
    const auto add = [&](const QString& option, const QString& path, bool written, bool folder = false) {
        if (path.isEmpty()) return;
        // The viewer's own files are every page's: named once.
        for (const RunFile& known : files)
            if (known.option == option && known.path == path) return;
        files.push_back({option, path, written, folder});
    };
    add(QStringLiteral("-o"), qs(p.outputImagePath), true);
    add(QStringLiteral("-oi"), qs(p.interactiveOutputPath), true);
    add(QStringLiteral("--report"), qs(p.reportPath), true);
    add(QStringLiteral("--report-map"), qs(p.reportMapPath), true);
    add(QStringLiteral("--lens-profile"), qs(p.lensProfilePath), true);
    add(QStringLiteral("--template"), qs(p.templatePath), false);
    add(QStringLiteral("--tour-plan"), qs(p.tourPlanImage), false);
    for (const std::u16string& page : pages) {
        const QFileInfo info(qs(page));
        const QString folder = info.absolutePath() + QLatin1Char('/');
        for (const norv::TourFormatFile& file : pageFilesOf(qs(page)))
            if (folder + qs(file.name) != info.absoluteFilePath())
                add(QStringLiteral("-oi"), folder + qs(file.name), true, file.folder);
    }
    // The tour forms are named after the first page, in its folder, by tourgen's writers
    // themselves: without tourgen none is written.
    if (!pages.empty() && (!p.tourFormats.empty() || !p.tourPlanImage.empty())) {
        const QFileInfo first(qs(pages.front()));
        const QString folder = first.absolutePath() + QLatin1Char('/');
        const std::u16string stem = first.completeBaseName().toStdU16String();
        const auto addWritten = [&](const QString& option, const std::vector<std::string>& formats, bool plan) {
            std::vector<norv::TourFormatFile> written;
            norv::tourFormatFiles(formats, stem, plan, written);
            for (const norv::TourFormatFile& file : written) add(option, folder + qs(file.name), true, file.folder);
        };
        for (const std::string& format : p.tourFormats)
            addWritten(QStringLiteral("--tour-format ") + QString::fromStdString(format), {format}, false);
        if (!p.tourPlanImage.empty()) addWritten(QStringLiteral("--tour-plan"), {}, true);
    }
    // A render spread over tasks: the plan and its seams, written by the plan's run and read by the
    // tasks; each band's part, written by its task and read by the assembly.
    const bool planRun = !line.planPath.isEmpty();
    const QString plan = planRun                                    ? line.planPath
                         : line.bands > 0 || line.assembleBands > 0 ? line.projectPath
                                                                    : QString();
    if (!plan.isEmpty()) {
        add(planRun ? QStringLiteral("--plan") : QStringLiteral("the plan"), plan, planRun);
        add(planRun ? QStringLiteral("--plan") : QStringLiteral("the plan"), planSeamsPath(plan), planRun);
    }
    if (line.bands > 0)
        add(QStringLiteral("--band"), bandPartPath(qs(p.outputImagePath), line.band, line.bands), true);
    for (int band = 1; band <= line.assembleBands; ++band)
        add(QStringLiteral("--assemble"), bandPartPath(qs(p.outputImagePath), band, line.assembleBands),
            false);
    return files;
}

QString batchOutputNamesProblem(const CommandLine& line, const std::vector<std::u16string>& pages)
{
    const BatchParameters& p = line.parameters;
    const std::vector<RunFile> files = runFiles(line, pages);
    const bool reportThrough = batchReportWrittenThrough(p);
    // Whether `path` is `file` or, for a folder a tour form fills, lies in it.
    const auto collides = [](const QString& path, const RunFile& file) {
        if (sameFile(path, file.path)) return true;
        if (!file.folder) return false;
        const QString folder = QDir::cleanPath(QFileInfo(file.path).absoluteFilePath()) + QLatin1Char('/');
        return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).startsWith(folder);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const RunFile& out = files[i];
        if (!out.written || out.folder) continue;
        const bool report = out.option == QLatin1String("--report");
        if (report && reportThrough) continue;
        // A folder is said in words of its own (outputsAreUsable).
        struct stat st;
        const std::string name = platform::toUtf8(out.path.toStdU16String());
        if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return QStringLiteral(
                       "the output %1 (%2) is not a regular file but a device, a FIFO or a socket, which "
                       "the run would turn into a file of its own%3")
                .arg(out.path, out.option,
                     report
                         ? QStringLiteral(" (a report goes into a FIFO, /dev/null or /dev/stdout as it is)")
                         : QString());
        // What stands at a name the page's export writes and that it does not replace keeps the
        // page from being written, which the export finds only after the whole stitch: a folder
        // anywhere, and in the page's tile folder, where the thumbnail alone is replaced by name,
        // a link too.
        if (out.option == QLatin1String("-oi") && out.path != qs(p.interactiveOutputPath) &&
            ::lstat(name.c_str(), &st) == 0) {
            const QString folder = QDir::cleanPath(QFileInfo(out.path).absolutePath());
            const bool inTiles = std::any_of(files.begin(), files.end(), [&](const RunFile& f) {
                return f.folder && f.option == out.option && QDir::cleanPath(f.path) == folder;
            });
            if (S_ISDIR(st.st_mode))
                return QStringLiteral(
                           "the output %1 (%2) is a folder, which the tour page's export does not replace")
                    .arg(out.path, out.option);
            if (S_ISLNK(st.st_mode) && inTiles)
                return QStringLiteral(
                           "the output %1 (%2) is a link, which the tour page's export does not replace "
                           "in its tile folder")
                    .arg(out.path, out.option);
        }
        // One rule for the band's task and the assembly, which opens no link at a part's name.
        if (out.option == QLatin1String("--band") && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return QStringLiteral(
                       "the output %1 (%2) is a link; a band's part is written as a file of its own, the "
                       "only kind the assembly reads")
                .arg(out.path, out.option);
        for (std::size_t j = 0; j < files.size(); ++j) {
            const RunFile& other = files[j];
            // Each pair is said once, from the later of two outputs or from the output of a read.
            if (j == i || (other.written && !other.folder && j > i) || !collides(out.path, other)) continue;
            // A name a writer gives in a folder it fills (the thumbnail in the page's tile folder)
            // is that folder's own.
            if (other.folder && other.option == out.option &&
                QDir::cleanPath(QFileInfo(out.path).absolutePath()) == QDir::cleanPath(other.path))
                continue;
            if (!other.written)
                return QStringLiteral("the output %1 (%2) is the file %3 (%4), which the run reads")
                    .arg(out.path, out.option, other.path, other.option);
            return QStringLiteral("the outputs %1 (%2) and %3 (%4) name the same file")
                .arg(other.path, other.option, out.path, out.option);
        }
        if (out.option == QLatin1String("-oi") || out.option.startsWith(QLatin1String("--tour"))) continue;
        if (isViewerFileName(out.path))
            return QStringLiteral(
                       "the output %1 (%2) has the name of the tour viewer's own file, which every tour "
                       "page beside it needs")
                .arg(out.path, out.option);
    }
    // The batch replaces no tour form's file that is there (the export's own rule), which is known
    // now, not only after the whole stitch.
    for (const RunFile& file : files) {
        struct stat st;
        if (file.written && file.option.startsWith(QLatin1String("--tour-format")) &&
            ::lstat(platform::toUtf8(file.path.toStdU16String()).c_str(), &st) == 0)
            return QStringLiteral("the tour's file %1 (%2) is there already and is left as it is; the batch "
                                  "replaces no tour for other viewers")
                .arg(file.path, file.option);
    }
    return {};
}
