#include "ui/shell/BatchOutputNames.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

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

// The files of a tour page that an export writes beside it, and the viewer's own files there,
// which every page of the folder uses.
QStringList tourFilesOf(const QString& page)
{
    const QFileInfo info(page);
    const QString folder = info.absolutePath() + QLatin1Char('/'), stem = info.completeBaseName();
    QStringList files{info.absoluteFilePath()};
    for (const QString& name : {stem + QStringLiteral(".js"), stem + QStringLiteral(".json"),
                                stem + QStringLiteral("_controls.js"), stem + QStringLiteral("_controls.json"),
                                QStringLiteral("quilloViewer.js"), QStringLiteral("quilloViewerGallery.js"),
                                QStringLiteral("quilloViewerGallery.json")})
        files << folder + name;
    return files;
}

// The viewer's own files, whatever the folder: an image or report under one of their names would
// break every page that sits beside it.
bool isViewerFileName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    for (const char* viewer : {"quilloViewer.js", "quilloViewerGallery.js", "quilloViewerGallery.json"})
        if (name.compare(QLatin1String(viewer), Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

bool batchReportWrittenThrough(const BatchParameters& p)
{
    return !p.reportPath.empty() && platform::isWriteThroughTarget(platform::toUtf8(p.reportPath));
}

QString batchOutputNamesProblem(const BatchParameters& p, const std::vector<std::u16string>& pages)
{
    struct Output
    {
        const char* option;
        QString path;
    };
    std::vector<Output> outputs;
    if (!p.outputImagePath.empty()) outputs.push_back({"-o", qs(p.outputImagePath)});
    if (!p.interactiveOutputPath.empty()) outputs.push_back({"-oi", qs(p.interactiveOutputPath)});
    if (!p.reportPath.empty()) outputs.push_back({"--report", qs(p.reportPath)});
    if (!p.reportMapPath.empty()) outputs.push_back({"--report-map", qs(p.reportMapPath)});
    if (!p.lensProfilePath.empty()) outputs.push_back({"--lens-profile", qs(p.lensProfilePath)});
    const bool reportThrough = batchReportWrittenThrough(p);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& out = outputs[i];
        const bool report = std::string_view(out.option) == "--report";
        if (report && reportThrough) continue;
        // A folder is said in words of its own (outputsAreUsable).
        struct stat st;
        const std::string name = platform::toUtf8(out.path.toStdU16String());
        if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return QStringLiteral("the output %1 (%2) is not a regular file but a device, a FIFO or a socket, which "
                                  "the run would turn into a file of its own%3")
                .arg(out.path, QLatin1String(out.option),
                     report ? QStringLiteral(" (a report goes into a FIFO, /dev/null or /dev/stdout as it is)")
                            : QString());
        if (!p.templatePath.empty() && sameFile(out.path, qs(p.templatePath)))
            return QStringLiteral("the output %1 (%2) is the template %3, which the run reads")
                .arg(out.path, QLatin1String(out.option), qs(p.templatePath));
        for (std::size_t j = 0; j < i; ++j)
            if (sameFile(out.path, outputs[j].path))
                return QStringLiteral("the outputs %1 (%2) and %3 (%4) name the same file")
                    .arg(outputs[j].path, QLatin1String(outputs[j].option), out.path, QLatin1String(out.option));
        if (std::string_view(out.option) == "-oi") continue;
        if (isViewerFileName(out.path))
            return QStringLiteral("the output %1 (%2) has the name of the tour viewer's own file, which every tour "
                                  "page beside it needs")
                .arg(out.path, QLatin1String(out.option));
        for (const std::u16string& page : pages)
            for (const QString& file : tourFilesOf(qs(page)))
                if (sameFile(out.path, file))
                    return QStringLiteral("the output %1 (%2) is the file %3 of the tour page %4")
                        .arg(out.path, QLatin1String(out.option), file, qs(page));
    }
    return {};
}
