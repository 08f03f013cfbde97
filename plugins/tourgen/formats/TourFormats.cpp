/*
 * Keeps the table of tour formats and runs an export through it. The lookups by name, file or
 * folder learn what they need by calling a format's mainFile and writes, so what is particular to
 * one format stays behind its function pointers. An export asks about files already there, reads
 * the program's own pages into a TourGraph, checks it, writes the floor plan and hands that one
 * graph to the writer of each format named. Folder and file name are joined by plain
 * concatenation, so a folder passed in must end with '/'.
 */
#include "plugins/tourgen/formats/TourFormats.h"

#include "plugins/tourgen/GalleryFile.h"
#include "plugins/tourgen/ViewerJson.h"
#include "plugins/tourgen/formats/FormatFiles.h"
#include "plugins/tourgen/formats/TourPlanFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tourgen {

const std::vector<TourFormat>& tourFormats()
{
    // Built on the first call and never changed, so the pointers the lookups return stay valid.
    // The order also decides which format wins when tourFormatOfFile matches by ending alone.
    static const std::vector<TourFormat> formats{pannellumFormat(), marzipanoFormat(), krpanoFormat(), psvFormat()};
    return formats;
}

const TourFormat* tourFormatNamed(const QString& name)
{
    for (const TourFormat& f : tourFormats())
        if (name == QLatin1String(f.name)) return &f;
    return nullptr;
}

const TourFormat* tourFormatOfFile(const QString& path)
{
    // Only the path is lowered, so a format's fixed file name has to be lower case to match.
    const QString lower = path.toLower();
    const QString name = QFileInfo(lower).fileName();
    for (const TourFormat& f : tourFormats())
        if (QFileInfo(f.mainFile(QStringLiteral("x"))).fileName() == name) return &f;
    for (const char* ending : {".json", ".js", ".xml"})
        if (lower.endsWith(QLatin1String(ending)))
            for (const TourFormat& f : tourFormats())
                if (f.mainFile(QStringLiteral("x")).endsWith(QLatin1String(ending))) return &f;
    return nullptr;
}

QString tourFolderOfFile(const TourFormat& format, const QString& path)
{
    QDir folder = QFileInfo(path).absoluteDir();
    // One step up for each slash in the main file's name: "x_psv/nodes.json" has one, so
    // "/a/t_psv/nodes.json" gives "/a/".
    for (int depth = int(format.mainFile(QStringLiteral("x")).count(QLatin1Char('/'))); depth > 0; --depth)
        if (!folder.cdUp()) break;
    // The root's path already ends with a slash.
    return folder.absolutePath() + (folder.isRoot() ? QString() : QStringLiteral("/"));
}

QStringList tourFilesPresent(const TourFormat& format, const QString& folder, const QString& stem)
{
    QStringList present;
    for (QString name : format.writes(stem)) {
        if (name.endsWith(QLatin1Char('/'))) name.chop(1);
        // exists() follows a link and is false when its target is gone, hence the second test.
        const QFileInfo info(folder + name);
        // A link under the name counts too, wherever it leads.
        if (info.exists() || info.isSymLink()) present << folder + name;
    }
    return present;
}

QString tourFormatRefusal(const TourFormat& format, const QString& folder, const QString& stem)
{
    for (QString name : format.writes(stem)) {
        if (!name.endsWith(QLatin1Char('/'))) continue;
        name.chop(1);
        const QString refusal = formats::folderReplaceRefusal(folder + name);
        if (!refusal.isEmpty()) return refusal;
    }
    return {};
}

QStringList tourFilesWritten(const std::vector<std::string>& formats, const QString& stem, bool withPlan)
{
    QStringList names;
    for (const std::string& name : formats)
        if (const TourFormat* format = tourFormatNamed(QString::fromStdString(name))) names << format->writes(stem);
    if (withPlan) names << tourPlanFilesWritten(stem);
    // A format named twice would list its files twice.
    names.removeDuplicates();
    return names;
}

void prefixTourFiles(TourGraph& graph, const QString& prefix)
{
    if (prefix.isEmpty()) return;
    // An empty name means there is no such file and must stay empty. A second call would put the
    // prefix on again.
    const auto prefixed = [&](QString& file) {
        // An absolute name stays one, for tourGraphProblem to refuse: prefixed it would mean another file.
        if (!file.isEmpty() && !QDir::isAbsolutePath(file)) file.prepend(prefix);
    };
    for (TourScene& s : graph.scenes) {
        for (TourLevel& l : s.levels)
            if (l.folder.isEmpty())
                for (QString& pattern : l.facePattern) prefixed(pattern);
        for (TourHotspot& h : s.hotspots) {
            prefixed(h.picture);
            prefixed(h.video);
        }
    }
}

bool writeTourFormats(const QString& folder, const QStringList& sceneStems, const std::vector<std::string>& formats,
                      const QString& stem, QString& message, const TourPlanRequest& plan,
                      const std::function<bool(const QStringList&)>& mayReplace)
{
    QStringList present;
    for (const std::string& name : formats)
        if (const TourFormat* format = tourFormatNamed(QString::fromStdString(name)))
            present << tourFilesPresent(*format, folder, stem);
    // An empty mayReplace counts as a no; calling it would throw.
    if (!present.isEmpty() && !(mayReplace && mayReplace(present))) {
        message = QCoreApplication::translate(
                      "tourgen", "die Dateien der Tour gibt es schon und bleiben, wie sie sind: %1")
                      .arg(present.join(QStringLiteral(", ")));
        return false;
    }
    TourGraph graph;
    if (!readOwnTour(folder, sceneParamFiles(folder, sceneStems), graph, message)) return false;
    // Checked before the first write, so a graph with a problem leaves the folder untouched.
    if (message = tourGraphProblem(graph); !message.isEmpty()) return false;
    if (!plan.image.isEmpty() && !writeTourPlan(folder, stem, plan.image, plan.spots, graph, message)) return false;
    bool written = true;
    QStringList planless;
    for (const std::string& name : formats) {
        const TourFormat* format = tourFormatNamed(QString::fromStdString(name));
        QString error;
        if (!format) error = QStringLiteral("no tour format \"%1\"").arg(QString::fromStdString(name));
        else if (format->write(graph, folder, stem, error)) {
            if (graph.plan && !format->carriesPlan) planless << QString::fromLatin1(format->name);
            continue;
        }
        // Later failures do not overwrite the first message, and formats already written stay in
        // place.
        if (written) message = error;
        written = false;
    }
    // Gathered over the loop so that the plan takes one line, however many formats lack a place
    // for it.
    if (!planless.isEmpty())
        graph.notCarried << QStringLiteral("the floor plan: %1 has no place for one").arg(planless.join(QStringLiteral(", ")));
    if (written) message = graph.notCarried.join(QLatin1Char('\n'));
    return written;
}

QStringList tourSceneStems(const QString& folder, const QString& galleryFile, const QString& stem)
{
    QStringList stems{stem};
    QByteArray bytes;
    QString error;
    if (!formats::readFile(folder + galleryFile, bytes, error)) return stems;
    // The list is a script assignment; its object follows the prefix the writer puts first.
    const int start = bytes.indexOf('{');
    // Text that does not parse gives an empty object, and the result is then the tour's own scene
    // alone.
    const QJsonObject list = QJsonDocument::fromJson(bytes.mid(start)).object();
    const QJsonValue entries = list.value("gallery").isArray() ? list.value("gallery")
                                                                : list.value("quillmereViewer").toObject().value("gallery");
    for (const QJsonValue& e : entries.toArray()) {
        const QString href = e.toObject().value("href").toString();
        const QString other = stemOfFileName(href);
        // A page in another folder is left out, as are repeats: for stem "a", the entries
        // "a.html", "b.html", "sub/c.html" and "b.html" give "a" and "b".
        if (!other.isEmpty() && !href.contains(QLatin1Char('/')) && !stems.contains(other)) stems << other;
    }
    return stems;
}

} // namespace tourgen
