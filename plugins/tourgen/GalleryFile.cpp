/*
 * Builds the tour's scene list and writes it as a script that assigns one JSON object. The
 * exported panorama's entry comes from the caller's arguments, while the other scenes' entries are
 * recovered from their parameter files on disk. Each of those passes a size limit, then a parse
 * and a structure check, and both routes end in the same entry builder. The array is passed by
 * reference through the whole chain, so its order is the order of the scene files.
 */
#include "plugins/tourgen/GalleryFile.h"

#include "plugins/tourgen/SkinBuilders.h"
#include "plugins/tourgen/ViewerJson.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace tourgen {

namespace {

// A parameter file is a few kilobytes; anything far larger is not one and is not read.
constexpr qint64 maxParameterFileBytes = 16 * 1024 * 1024;

bool versionAtLeast4(const QJsonValue& version)
{
    // A string must be a number as a whole: " 4.1 " passes after trimming, but "4.1.2" does not
    // convert and is refused, as is a missing version.
    if (version.isDouble()) return version.toDouble() >= 4.0;
    if (!version.isString()) return false;
    bool ok = false;
    const double v = version.toString().trimmed().toDouble(&ok);
    return ok && v >= 4.0;
}

} // namespace

// A stem of "hall" gives the thumbnail "hall_tiles/hall_thumb.jpg". Empty text or location leaves
// its key out altogether.
void makeGalleryEntry(QJsonArray& entries, const QString& fileName, const QString& text,
                      const QJsonObject& location)
{
    const QString id = stemOfFileName(fileName);
    QJsonObject entry{{"thumbnail", id + QStringLiteral("_tiles/") + id + QStringLiteral("_thumb.jpg")},
                      {"href", fileName}};
    if (!text.isEmpty()) entry.insert("text", text);
    if (!location.isEmpty()) entry.insert("location", location);
    entries.append(entry);
}

bool readGalleryEntry(QJsonArray& entries, const QString& path)
{
    QFile file(path);
    if (file.size() > maxParameterFileBytes || !file.open(QIODevice::ReadOnly)) return false;
    // Asking for one byte above the limit exposes a file that grew after the size check, without
    // ever reading all of it.
    const QByteArray bytes = file.read(maxParameterFileBytes + 1);
    if (bytes.size() > maxParameterFileBytes) return false;
    return galleryEntryFromBytes(entries, QFileInfo(path).fileName(), bytes);
}

// Entries are appended only after the last check, so a false return leaves the array as it was.
bool galleryEntryFromBytes(QJsonArray& entries, const QString& fileName, const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes).trimmed();
    // Older writers left a comma after the last member.
    if (text.endsWith(QLatin1String(",\n}\n}"))) text = text.left(text.size() - 5) + QLatin1String("\n}\n}");
    const QLatin1String prefix("QuillmereViewerParams = ");
    if (!text.startsWith(prefix)) return false;
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(text.mid(prefix.size()).toUtf8(), &error);
    // The script variant writes its handlers as bare functions: quoted again, the file is a
    // scene of the tour like any other.
    if (error.error != QJsonParseError::NoError)
        doc = QJsonDocument::fromJson(requoteFunctionValues(text.mid(prefix.size()).toUtf8()), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonValue viewerValue = doc.object().value(QStringLiteral("quillmereViewer"));
    if (!viewerValue.isObject()) return false;
    const QJsonObject viewer = viewerValue.toObject();
    // A gallery file written below starts with the same prefix but has no version, so it stops
    // here and is not taken for a scene.
    if (!versionAtLeast4(viewer.value(QStringLiteral("version")))) return false;
    QJsonObject panorama;
    // The panorama is the viewer object itself when that holds an image object, otherwise its
    // "node" member.
    if (viewer.value(QStringLiteral("image")).isObject()) {
        panorama = viewer;
    } else {
        const QJsonValue node = viewer.value(QStringLiteral("node"));
        if (!node.isObject() || !node.toObject().value(QStringLiteral("image")).isObject()) return false;
        panorama = node.toObject();
    }
    // A missing "view" turns into an empty object, so the description ends up empty rather than
    // failing the scene.
    const QJsonValue description =
        panorama.value(QStringLiteral("view")).toObject().value(QStringLiteral("shortdescription"));
    const QJsonValue location = panorama.value(QStringLiteral("location"));
    makeGalleryEntry(entries, fileName, description.isString() ? description.toString() : QString(),
                     location.isObject() ? location.toObject() : QJsonObject());
    return true;
}

void buildGalleryEntries(QJsonArray& entries, const std::vector<std::u16string>& sceneFiles,
                         const std::u16string& dataFolder, const QString& shortDescription,
                         const QJsonObject& location)
{
    // An empty list has no front element to read; the gallery is then written with an empty array.
    if (sceneFiles.empty()) return;
    makeGalleryEntry(entries, qs(sceneFiles.front()), shortDescription, location);
    // Absolute paths: the process's current folder is shared with every other thread. A link is
    // no scene of the folder's.
    const QDir folder(qs(dataFolder));
    for (std::size_t i = 1; i < sceneFiles.size(); ++i) {
        const QFileInfo file(folder.filePath(qs(sceneFiles[i])));
        // isFile follows links, hence the separate link test. A scene that fails to parse is
        // passed over and the loop goes on.
        if (file.isFile() && !file.isSymLink()) readGalleryEntry(entries, file.filePath());
    }
}

// Folder and name are joined as they are, so the folder must end with '/'.
QJsonObject writeGalleryFile(const std::u16string& dataFolder, const std::u16string& galleryFileName,
                             const std::vector<std::u16string>& sceneFiles, const QString& shortDescription,
                             const QJsonObject& location, const std::u16string& fileFolder)
{
    const QJsonObject include{{"src", qs(galleryFileName)}};
    QJsonArray entries;
    buildGalleryEntries(entries, sceneFiles, dataFolder, shortDescription, location);
    QByteArray text = galleryFilePrefix;
    text += QJsonDocument(QJsonObject{{"gallery", entries}}).toJson(QJsonDocument::Indented);
    // Closes the outer object that the prefix opened.
    text += "\n}";
    // Through the atomic writer's link rule: a planted link never redirects the write.
    platform::writeFileAtomically(platform::toUtf8((fileFolder.empty() ? dataFolder : fileFolder) + galleryFileName),
                                  std::string_view(text.constData(), std::size_t(text.size())), 0644);
    return include;
}

} // namespace tourgen
