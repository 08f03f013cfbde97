/*
 * Turns the parameter files of a finished tour into a TourGraph and holds the helpers that work on
 * such a graph. readOwnTour reads one file per scene through readParamFile, collects views,
 * limits, tile levels and hotspots, and settles the links' arrival views last, when the target
 * scenes are there. tourGraphProblem checks a graph's sizes and file names, building names with
 * the same tourTilePath that tourTileFile uses to locate tiles on disk. The angle helpers move
 * between pan and yaw, and TourWorkFolder ties a temporary folder to the lifetime of its holders.
 */
#include "plugins/tourgen/formats/TourGraph.h"

#include "platform/folders.h"
#include "platform/paths.h"
#include "plugins/tourgen/ViewerJson.h"
#include "plugins/tourgen/formats/FormatFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace tourgen {

namespace {

// A parameter file is a few kilobytes; anything far larger is not one.
constexpr qint64 maxParamFileBytes = 16 * 1024 * 1024;

// The members of a cube level's description, in tourFaceLetters' order.
constexpr const char* faceMembers[6] = {"front", "right", "back", "left", "up", "down"};

// Takes a parameter file down to its "node" object. The text is a script assignment, so the prefix
// must match exactly before the rest can be parsed as JSON; on failure `error` names the file.
bool readParamFile(const QString& path, QJsonObject& node, QString& error)
{
    QFile file(path);
    // A missing file has size 0 and fails at the open instead, so both cases end in the same
    // message.
    if (file.size() > maxParamFileBytes || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1 cannot be read").arg(path);
        return false;
    }
    QByteArray bytes = file.read(maxParamFileBytes).trimmed();
    const QByteArray prefix("QuillmereViewerParams = ");
    if (!bytes.startsWith(prefix)) {
        error = QStringLiteral("%1 is not a viewer parameter file of this program").arg(path);
        return false;
    }
    bytes.remove(0, prefix.size());
    QJsonParseError parse{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    // The script variant writes its handlers as bare functions.
    if (parse.error != QJsonParseError::NoError) doc = QJsonDocument::fromJson(requoteFunctionValues(bytes), &parse);
    // A missing step in this chain gives an empty object rather than a failure, so the test for
    // "image" below also catches a file without "quillmereViewer" or "node".
    node = doc.object().value("quillmereViewer").toObject().value("node").toObject();
    // `parse` holds the outcome of the last attempt: the plain one if it worked, else the one with
    // requoted functions.
    if (parse.error != QJsonParseError::NoError || !node.value("image").isObject()) {
        error = QStringLiteral("%1 holds no scene").arg(path);
        return false;
    }
    return true;
}

// The plain text of a message box's markup; a link's address stays beside its words.
QString plainTextOf(const QString& html) { return formats::plainTextOfMarkup(html); }

// Lays a link's fragment over the start view. With a start of pan 0, tilt 5, fov 90,
// "pan=90&fov=70" gives pan 90, tilt 5, fov 70. Unknown keys are passed over, and of a repeated
// key the last value wins.
std::optional<TourView> viewOfFragment(const QString& fragment, const TourView& start)
{
    // No fragment means no arrival view of its own, which is different from an arrival equal to
    // the start: the target then opens with whatever view it has.
    if (fragment.isEmpty()) return std::nullopt;
    TourView view = start;
    bool any = false;
    for (const QString& part : fragment.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const QString key = part.section(QLatin1Char('='), 0, 0).toLower();
        bool ok = false;
        const double value = part.section(QLatin1Char('='), 1).toDouble(&ok);
        if (!ok || !std::isfinite(value)) continue;
        if (key == QLatin1String("pan")) view.panDeg = value, any = true;
        else if (key == QLatin1String("tilt")) view.tiltDeg = value, any = true;
        else if (key == QLatin1String("fov") || key == QLatin1String("hfov")) view.hfovDeg = value, any = true;
    }
    // A fragment in which no known key had a usable number counts as none, so a plain page anchor
    // does not set an arrival.
    return any ? std::optional<TourView>(view) : std::nullopt;
}

// Accepts "pan,tilt" with the unit "deg", such as "90,-10". A false result can leave one or both
// outputs changed, so the caller must drop the spot.
bool readPosition(const QJsonObject& spot, double& pan, double& tilt)
{
    const QStringList parts = spot.value("position").toString().split(QLatin1Char(','));
    bool okPan = false, okTilt = false;
    if (parts.size() == 2) {
        pan = parts[0].toDouble(&okPan);
        tilt = parts[1].toDouble(&okTilt);
    }
    return okPan && okTilt && spot.value("unit").toString() == QLatin1String("deg");
}

} // namespace

// Searches in order and returns the first match, or null. The pointer leads into `scenes` and is
// good only until that vector changes.
const TourScene* TourGraph::scene(const QString& id) const
{
    for (const TourScene& s : scenes)
        if (s.id == id) return &s;
    return nullptr;
}

// Fills a tile pattern for a face from 0 to 5. With firstIndex 1, row 2 and column 0,
// "f/%0y_%x.jpg" becomes "f/03_1.jpg": the row is 2 + 1 padded to two digits, the column 0 + 1
// with one.
QString tourTilePath(const TourLevel& level, int face, int row, int column)
{
    QString path = level.facePattern[std::size_t(face)];
    // "%y", "%0y", "%00y": the number padded to one digit more than the zeros.
    static const QRegularExpression placeholder(QStringLiteral("%(0*)([xy])"));
    // The result is built beside the pattern, so the match positions stay valid while numbers of
    // other lengths go in.
    QString out;
    int at = 0;
    for (auto it = placeholder.globalMatch(path); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += path.mid(at, m.capturedStart() - at);
        const int value = (m.captured(2) == QLatin1String("y") ? row : column) + level.firstIndex;
        // The field width is a minimum: a number with more digits than the padding is written in
        // full.
        out += QStringLiteral("%1").arg(value, int(m.capturedLength(1)) + 1, 10, QLatin1Char('0'));
        at = m.capturedEnd();
    }
    return out + path.mid(at);
}

// Returns the first problem found as a message for the user, or an empty string. The size checks
// of a level come before its tile names are built, and the tile total is checked once the scene's
// levels are added up.
QString tourGraphProblem(const TourGraph& graph)
{
    // Outside the folder: absolute, or a ".." that climbs above it, in any separator a viewer reads.
    const auto leaves = [](const QString& name) {
        QString slashed = name;
        slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // cleanPath resolves inner "..": "a/../b" becomes "b" and stays inside, while "a/../../b"
        // becomes "../b" and is refused. The colon test below covers drive letters and URL
        // schemes, which cleaning leaves in place.
        const QString clean = QDir::cleanPath(slashed);
        return QDir::isAbsolutePath(slashed) || slashed.startsWith(QLatin1Char('/')) ||
               clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")) ||
               slashed.contains(QLatin1Char(':'));
    };
    for (const TourScene& s : graph.scenes) {
        if (int(s.levels.size()) > maxTourLevels)
            return QStringLiteral("the scene %1 has %2 levels of tiles, more than the %3 a viewer shows")
                .arg(s.id)
                .arg(s.levels.size())
                .arg(maxTourLevels);
        // Counted in 64 bits over the scene's levels. A level of 256 tiles a side has 6 x 256 x
        // 256 = 393216, so one passes and two, at 786432, exceed the limit for a scene.
        qint64 tiles = 0;
        for (const TourLevel& l : s.levels) {
            if (l.faceSize < 1 || l.faceSize > maxTourFaceSize || l.tileSize < minTourTileSize ||
                l.tileSize > maxTourTileSize)
                return QStringLiteral(
                           "the scene %1 has faces of %2 pixels in tiles of %3: a face has 1 to %4 pixels, "
                           "a tile %5 to %6")
                    .arg(s.id)
                    .arg(l.faceSize)
                    .arg(l.tileSize)
                    .arg(maxTourFaceSize)
                    .arg(minTourTileSize)
                    .arg(maxTourTileSize);
            // Comes after the size check, so the sum inside tilesPerSide works on bounded numbers.
            // A face of 65536 in tiles of 256 gives just 256 and passes; in tiles of 128 it gives
            // 512 and does not.
            if (l.tilesPerSide() > maxTourTilesPerSide)
                return QStringLiteral(
                           "the scene %1 has %2 tiles along a face, more than the %3 a viewer loads")
                    .arg(s.id)
                    .arg(l.tilesPerSide())
                    .arg(maxTourTilesPerSide);
            tiles += 6 * qint64(l.tilesPerSide()) * l.tilesPerSide();
            if (!l.folder.isEmpty()) continue; // faces a reader cut into the graph's own work folder
            for (std::size_t f = 0; f < 6; ++f)
                if (leaves(l.facePattern[f]) || leaves(tourTilePath(l, int(f), 0, 0)))
                    return QStringLiteral("the tiles %1 of the scene %2 lie outside the tour's folder")
                        .arg(l.facePattern[f], s.id);
        }
        if (tiles > maxTourTilesPerScene)
            return QStringLiteral("the scene %1 has %2 tiles, more than the %3 an export takes")
                .arg(s.id)
                .arg(tiles)
                .arg(maxTourTilesPerScene);
        for (const TourHotspot& h : s.hotspots)
            for (const QString* file : {&h.picture, &h.video})
                if (!file->isEmpty() && leaves(*file))
                    return QStringLiteral("the file %1 of the scene %2 lies outside the tour's folder")
                        .arg(*file, s.id);
    }
    if (graph.plan && leaves(graph.plan->image))
        return QStringLiteral("the floor plan %1 lies outside the tour's folder").arg(graph.plan->image);
    return {};
}

// The folder is joined without adding a separator, so both tourFolder and a level's own folder
// must end with '/'.
QString tourTileFile(const TourLevel& level, const QString& tourFolder, int face, int row, int column)
{
    return (level.folder.isEmpty() ? tourFolder : level.folder) + tourTilePath(level, face, row, column);
}

// Makes the folder first and wraps it second, so an object exists only for a folder that was
// really created.
std::shared_ptr<const TourWorkFolder> TourWorkFolder::make(QString& error)
{
    const std::string made =
        platform::makeUniquePrivateFolder(platform::toUtf8(platform::systemTempFolder()) + "quillmere-tour-");
    if (made.empty()) {
        error = QStringLiteral("no private work folder can be made in %1")
                    .arg(QString::fromStdU16String(platform::systemTempFolder()));
        return nullptr;
    }
    // The constructor is private, which std::make_shared could not reach; hence the plain new.
    return std::shared_ptr<const TourWorkFolder>(new TourWorkFolder(QString::fromStdString(made)));
}

TourWorkFolder::~TourWorkFolder()
{
    // The folder was made fresh by this run and only this user can enter it: all in it is ours.
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    // Whatever cannot be removed stays behind without a message.
    std::filesystem::remove_all(std::filesystem::path(path_.toStdString()), ec);
}

// Gives one name per stem, in the same order and relative to `folder`. The ".json" name is not
// checked here, so a scene with neither file comes to light when its parameters are read.
QStringList sceneParamFiles(const QString& folder, const QStringList& stems)
{
    QStringList files;
    for (const QString& stem : stems)
        files << (QFileInfo(QDir(folder).filePath(stem + QStringLiteral(".js"))).isFile() ? stem + QStringLiteral(".js")
                                                                                          : stem + QStringLiteral(".json"));
    return files;
}

// Brings an angle of any number of turns into (-180, 180]: 270 becomes -90, 540 becomes 180, and
// -180 becomes 180, so the back has a single value.
double yawFromPan(double panDeg)
{
    double yaw = std::fmod(panDeg, 360.0);
    if (yaw > 180.0) yaw -= 360.0;
    if (yaw <= -180.0) yaw += 360.0;
    return yaw;
}

// fmod keeps the sign of its input, so a negative remainder needs one more turn: -90 becomes 270.
double panFromYaw(double yawDeg)
{
    double pan = std::fmod(yawDeg, 360.0);
    return pan < 0.0 ? pan + 360.0 : pan;
}

// Without a scene or a bounded pan this is plain yawFromPan. Otherwise the yaw is moved by whole
// turns into the 360 degrees that start at the lower bound.
double yawInScene(const TourScene* scene, double panDeg)
{
    double yaw = yawFromPan(panDeg);
    if (!scene || !scene->limits || !scene->limits->limitsPan()) return yaw;
    // With bounds of pan 100 to 260, `from` is 100. Pan 260 comes in as yaw -100 and is raised to
    // 260, so the upper bound stays above the lower one.
    const double from = yawFromPan(scene->limits->panMin);
    while (yaw < from) yaw += 360.0;
    while (yaw >= from + 360.0) yaw -= 360.0;
    return yaw;
}

// Cleans up bounds before they enter a scene. One value that is not finite discards the whole set,
// and bounds that restrict neither pan nor tilt give none.
std::optional<TourLimits> tourLimits(double panMin, double panMax, double tiltMin, double tiltMax)
{
    if (!std::isfinite(panMin) || !std::isfinite(panMax) || !std::isfinite(tiltMin) || !std::isfinite(tiltMax))
        return std::nullopt;
    TourLimits l;
    // A range that is reversed, empty or practically a full turn leaves the defaults of 0 to 360,
    // which limitsPan reads as unbounded.
    if (panMax > panMin && panMax - panMin < 359.99) {
        l.panMin = panMin;
        l.panMax = panMax;
    }
    // The two tilts may come in either order, as min and max sort them before they are clamped to
    // the sphere.
    l.tiltMin = std::clamp(std::min(tiltMin, tiltMax), -90.0, 90.0);
    l.tiltMax = std::clamp(std::max(tiltMin, tiltMax), -90.0, 90.0);
    return l.limitsAny() ? std::optional<TourLimits>(l) : std::nullopt;
}

// Moves the lower bound to its pan and adds the width of the run, so the range stays unbroken
// across the front: yaw -30 to 30 becomes pan 330 to 390, still 60 degrees wide. Converting both
// ends separately would give 330 to 30, which tourLimits takes for no bound.
std::optional<TourLimits> tourLimitsOfYaws(double minYaw, double maxYaw, double tiltMin, double tiltMax)
{
    const bool bounded = maxYaw > minYaw && maxYaw - minYaw < 359.99;
    return tourLimits(bounded ? panFromYaw(minYaw) : 0.0, bounded ? panFromYaw(minYaw) + maxYaw - minYaw : 360.0, tiltMin,
                      tiltMax);
}

// Clears `graph` first and then appends a scene per file, so after a false result it may hold the
// scenes read so far and must not be used. Hotspots that cannot be carried are noted in notCarried
// and do not fail the read.
bool readOwnTour(const QString& folder, const QStringList& paramFiles, TourGraph& graph, QString& error)
{
    graph = {};
    const QDir dir(folder);
    // Pages of the tour by their file name, so that links can name scenes.
    QStringList ids;
    // A link whose arrival view has to wait, because its target may be a scene further on in the
    // list. It keeps indices since pointers would break as the vectors grow.
    struct PendingArrival
    {
        std::size_t scene, spot;
        QString fragment;
    };
    std::vector<PendingArrival> arrivals;
    // The ids of the whole tour are gathered before the first scene is read, so that a link can
    // also name a later one.
    for (const QString& file : paramFiles) ids << stemOfFileName(file);
    for (int i = 0; i < paramFiles.size(); ++i) {
        QJsonObject node;
        if (!readParamFile(dir.filePath(paramFiles[i]), node, error)) return false;
        TourScene scene;
        scene.id = ids[i];
        const QJsonObject view = node.value("view").toObject();
        scene.view = {view.value("pan").toDouble(0.0), view.value("tilt").toDouble(0.0),
                      view.value("hfov").toDouble(90.0)};
        // The title box holds the tour's title, the same on every scene of a run; the scene's own
        // name is its short description (the folder or project it was made from).
        const QJsonArray titles = node.value("textbox").toArray();
        const QString boxTitle = titles.isEmpty() ? QString() : plainTextOf(titles[0].toObject().value("text").toString());
        scene.title = view.value("shortdescription").toString().trimmed();
        if (scene.title.isEmpty()) scene.title = boxTitle;
        if (scene.title.isEmpty()) scene.title = scene.id;
        if (i == 0) graph.title = boxTitle.isEmpty() ? scene.title : boxTitle;
        const QJsonObject camera = node.value("camera").toObject();
        // The defaults describe a whole sphere, for which tourLimits returns none.
        scene.limits = tourLimits(camera.value("minpan").toDouble(0.0), camera.value("maxpan").toDouble(360.0),
                                  camera.value("mintilt").toDouble(-90.0), camera.value("maxtilt").toDouble(90.0));

        const QJsonObject image = node.value("image").toObject();
        if (image.value("projection").toString() != QLatin1String("cubic")) {
            error = QStringLiteral("%1: only cube tiles can be written for other viewers").arg(paramFiles[i]);
            return false;
        }
        for (const QJsonValue& l : image.value("bitmap").toArray()) {
            const QJsonObject o = l.toObject();
            TourLevel level;
            level.faceSize = o.value("width").toInt();
            level.tileSize = o.value("tilesize").toInt();
            // The first index stands once on the image and applies to its levels; without it,
            // numbering starts at 1.
            level.firstIndex = image.value("baseindex").toInt(1);
            for (std::size_t f = 0; f < 6; ++f)
                level.facePattern[f] = o.value(faceMembers[f]).toObject().value("src").toString();
            // toInt gives 0 for a missing or non-numeric member, so this also catches a level that
            // names no size.
            if (level.faceSize <= 0 || level.tileSize <= 0) {
                error = QStringLiteral("%1: a tile level without a size").arg(paramFiles[i]);
                return false;
            }
            scene.levels.push_back(level);
        }

        for (const QJsonValue& v : node.value("hotspot").toArray()) {
            const QJsonObject o = v.toObject();
            TourHotspot spot;
            if (!readPosition(o, spot.panDeg, spot.tiltDeg)) {
                graph.notCarried << QStringLiteral("%1: a hotspot placed on a flat image").arg(scene.id);
                continue;
            }
            spot.title = plainTextOf(o.value("textbox").toObject().value("text").toString());
            const QString href = o.value("href").toString().trimmed();
            // A spot with an info panel or a script link leads to no page and is read as an info
            // spot, even where an href is present as well.
            if (o.contains("hsinfo") || href.startsWith(QLatin1String("javascript:"))) {
                spot.kind = TourSpotKind::Info;
                spot.text = plainTextOf(o.value("hsinfo").toObject().value("text").toString());
                const QJsonObject media = o.value("hsinfo").toObject().value("media").toObject();
                spot.picture = media.value("picture").toString();
                spot.video = media.value("video").toString();
            } else {
                // "kueche.html#pan=90" gives the page "kueche.html" and the target "kueche". The
                // name is percent-decoded to compare with the ids; another ending leaves the
                // target empty. A '/' means a page in some other folder, even if its name matches.
                const QString page = href.section(QLatin1Char('#'), 0, 0);
                const QString target = page.endsWith(QLatin1String(".html"), Qt::CaseInsensitive)
                                           ? QUrl::fromPercentEncoding(page.chopped(5).toUtf8())
                                           : QString();
                if (!ids.contains(target) || page.contains(QLatin1Char('/'))) {
                    graph.notCarried << QStringLiteral("%1: a link to %2, which is no scene of the tour")
                                            .arg(scene.id, href);
                    continue;
                }
                spot.kind = TourSpotKind::Link;
                spot.target = target;
                // Scene and spot are not yet appended, so the two current sizes are the indices
                // they are about to get. Nothing may be pushed in between.
                arrivals.push_back({graph.scenes.size(), scene.hotspots.size(), href.section(QLatin1Char('#'), 1)});
            }
            scene.hotspots.push_back(spot);
        }
        graph.scenes.push_back(std::move(scene));
    }
    // An arrival view names only what it changes; the rest is the target's own start.
    for (const PendingArrival& p : arrivals) {
        TourHotspot& spot = graph.scenes[p.scene].hotspots[p.spot];
        // The lookup finds a scene because the target was checked against `ids`, and a file that
        // did not become a scene has already ended the read.
        spot.arrival = viewOfFragment(p.fragment, graph.scene(spot.target)->view);
    }
    // An empty list of files gives a graph without scenes and still counts as success.
    if (!graph.scenes.empty()) graph.firstScene = graph.scenes.front().id;
    return true;
}

} // namespace tourgen
