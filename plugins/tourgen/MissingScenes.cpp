#include "plugins/tourgen/MissingScenes.h"

#include "plugins/tourgen/ExportPaths.h"
#include "plugins/tourgen/GalleryFile.h"
#include "plugins/tourgen/SkinFile.h"
#include "plugins/tourgen/ViewerJson.h"
#include "plugins/tourgen/formats/FormatFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tourgen {

namespace {

// The folder, held for as long as this lives as an export holds it (StagedTour): a list of scenes
// rewritten while another export writes its own would lose one of the two.
class FolderHold
{
public:
    explicit FolderHold(const QString& folder)
        : fd_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
        busy_ = !held_ && fd_ >= 0 && errno == EWOULDBLOCK;
    }
    ~FolderHold()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    bool held() const { return held_; }
    bool busy() const { return busy_; }

private:
    int fd_;
    bool held_ = false, busy_ = false;
};

// The file of the tour's folder a link or a list entry leads to, as a browser finds it: without
// its query and fragment, its escapes decoded, "./" and "x/../" taken out.
QString fileOfLink(const QString& href)
{
    QString file = href.trimmed();
    const int end = file.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (end >= 0) file.truncate(end);
    return QDir::cleanPath(QUrl::fromPercentEncoding(file.toUtf8()));
}

// Whether `href` leads to the file of one of `stems` with one of `endings` (its ending in any case,
// as the viewer reads a link).
bool leadsToAny(const QString& href, const QStringList& stems, std::initializer_list<const char*> endings)
{
    const QString file = fileOfLink(href);
    for (const QString& stem : stems)
        for (const char* ending : endings)
            if (file.size() == stem.size() + int(std::strlen(ending)) && file.startsWith(stem) &&
                file.endsWith(QLatin1String(ending), Qt::CaseInsensitive))
                return true;
    return false;
}

// A file of the folder as an export leaves it: a regular file, not a link someone put there.
bool isPlainFile(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The members of `array` whose `member` does not lead to a missing scene; `changed` when any did.
QJsonArray withoutMissing(const QJsonArray& array, const char* member, const QStringList& missing,
                          std::initializer_list<const char*> endings, bool& changed)
{
    QJsonArray kept;
    for (const QJsonValue& v : array) {
        if (leadsToAny(v.toObject().value(QLatin1String(member)).toString(), missing, endings))
            changed = true;
        else
            kept.append(v);
    }
    return kept;
}

// The viewer object of the file at `path` when it is a viewer file of this module's: what is not
// (no file, a link, a file of the user's under the name) is none of the tour's and stays.
bool readOwnViewerFile(const QString& path, QJsonObject& viewer)
{
    QByteArray bytes;
    QString unread;
    return isPlainFile(path) && formats::readFile(path, bytes, unread) && viewerObjectOfFile(bytes, viewer);
}

// A scene's parameter file without its doors to the missing scenes.
bool rewriteSceneFile(const QString& path, const QStringList& missing, QString& error)
{
    QJsonObject viewer;
    if (!readOwnViewerFile(path, viewer)) return true;
    QJsonObject node = viewer.value(QStringLiteral("node")).toObject();
    bool changed = false;
    const QJsonArray doors =
        withoutMissing(node.value(QStringLiteral("hotspot")).toArray(), "href", missing, {".html", ".htm"}, changed);
    if (!changed) return true;
    // As the export writes a scene without hotspots: no empty list.
    if (doors.isEmpty())
        node.remove(QStringLiteral("hotspot"));
    else
        node.insert(QStringLiteral("hotspot"), doors);
    viewer.insert(QStringLiteral("node"), node);
    if (writeViewerFile(path.toStdU16String(), viewer, path.endsWith(QLatin1String(".js")))) return true;
    error = QStringLiteral("%1 cannot be written").arg(path);
    return false;
}

// The folder's list of scenes without the missing ones.
bool rewriteSceneList(const QString& path, const QStringList& missing, QString& error)
{
    QJsonObject list;
    if (!readOwnViewerFile(path, list)) return true;
    bool changed = false;
    const QJsonArray entries =
        withoutMissing(list.value(QStringLiteral("gallery")).toArray(), "href", missing, {".js", ".json"}, changed);
    if (!changed) return true;
    list.insert(QStringLiteral("gallery"), entries);
    QByteArray text = galleryFilePrefix;
    text += QJsonDocument(list).toJson(QJsonDocument::Indented);
    text += "\n}";
    return formats::writeFile(path, text, error);
}

} // namespace

bool leaveOutScenes(const QString& folder, const QStringList& madeStems, const QStringList& missingStems,
                    QString& error)
{
    if (missingStems.isEmpty()) return true;
    const FolderHold hold(folder);
    if (!hold.held()) {
        error = hold.busy() ? QStringLiteral("another export writes into the folder %1 now").arg(folder)
                            : QStringLiteral("the folder %1 cannot be opened").arg(folder);
        return false;
    }
    // The pages are files of this folder: a name that reaches elsewhere is no page of the tour.
    for (const QString& stem : madeStems)
        if (stem.isEmpty() || stem == QLatin1String(".") || stem == QLatin1String("..") ||
            stem.contains(QLatin1Char('/')) || stem.contains(QLatin1Char('\\'))) {
            error = QStringLiteral("%1 is not the name of a page in the folder %2").arg(stem, folder);
            return false;
        }
    // Both variants of a page's parameter file: an earlier export may have left the other.
    for (const QString& stem : madeStems)
        for (const char* ending : {".js", ".json"})
            if (!rewriteSceneFile(folder + stem + QLatin1String(ending), missingStems, error)) return false;
    for (const bool json : {false, true})
        if (!rewriteSceneList(folder + QString::fromStdU16String(galleryFileName(json)), missingStems, error))
            return false;
    return true;
}

} // namespace tourgen
