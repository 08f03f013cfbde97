// Tours as one JSON configuration of the viewer "Pannellum" (its public documentation of the
// configuration parameters): "default" with the first scene, "scenes" by id, each a "multires"
// cube with hot spots of type "scene" and "info". Yaw and pitch are degrees, pitch growing upwards,
// hfov horizontal. Tiles lie under tiles/<scene>/<level>/<face><y>_<x>.jpg, level 1 the smallest,
// rows and columns from 0.
#include "plugins/tourgen/formats/FormatFiles.h"
#include "plugins/tourgen/formats/TourFormats.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace tourgen {

namespace {

using namespace formats;

// The page's script fetches this file by a literal of its own, so the name here and the one in
// pageOf have to change together.
constexpr const char* configName = "tour.json";

// write, mainFile and writes all take the folder's name from here, which keeps the place written
// to and the place reported the same.
QString folderName(const QString& stem) { return stem + QStringLiteral("_pannellum"); }

// The page that opens the configuration; the viewer's own files (pannellum.js, pannellum.css)
// are put beside it by whoever publishes the tour. Info hot spots open a panel of their own,
// filled as text: nothing of a hot spot's fields is ever read as markup.
QByteArray pageOf(const TourGraph& graph)
{
    // The three texts go in through one arg call, which fills all places in a single pass: a title
    // that itself holds "%2" stays as typed instead of being replaced by the script. The "100%;"
    // of the style survives because no digit follows the sign. The raw literal ends at the first
    // closing parenthesis followed by a double quote, so the page must not contain that pair.
    return QStringLiteral(R"(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%1</title>
<link rel="stylesheet" href="pannellum.css">
<script src="pannellum.js"></script>
<style>
html, body, #panorama { margin: 0; width: 100%; height: 100%; overflow: hidden; background: #000; }
%3</style>
</head>
<body>
<main id="panorama" aria-label="%1"></main>
<script>
'use strict';
%2fetch('tour.json').then(function (r) { return r.json(); }).then(function (config) {
  Object.keys(config.scenes).forEach(function (id) {
    (config.scenes[id].hotSpots || []).forEach(function (h) {
      if (h.detail) { h.clickHandlerFunc = function (event, d) { showDetail(d); }; h.clickHandlerArgs = h.detail; }
    });
  });
  window.tourViewer = pannellum.viewer('panorama', config);
  // The viewer's hot spots take no focus of their own: each scene's become buttons the keyboard
  // reaches, named by their texts, Enter or Space following them.
  window.tourViewer.on('load', function () {
    document.querySelectorAll('#panorama .pnlm-hotspot-base').forEach(function (el) {
      if (el.hasAttribute('tabindex')) return;
      el.tabIndex = 0;
      el.setAttribute('role', 'button');
      var text = el.querySelector('span');
      el.setAttribute('aria-label', (text && text.textContent) || (el.classList.contains('pnlm-scene') ? 'Tür' : 'Information'));
      el.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); el.click(); }
      });
    });
  });
});
</script>
</body>
</html>
)")
        .arg(htmlEscaped(graph.title), QString::fromUtf8(infoPanelScript), QString::fromUtf8(infoPanelStyle))
        .toUtf8();
}

// The counterpart of the hot spot loop in read. For a link the target has to exist in the graph,
// since its scene is looked up for the arrival's yaw; write skips the others before calling.
QJsonObject hotspotObject(const TourGraph& graph, const TourScene& scene, const TourHotspot& h)
{
    // Tilt grows downwards and pitch upwards, hence the sign: a tilt of 10 is written as a pitch
    // of -10. The yaw is reckoned in the scene that holds the spot.
    QJsonObject o{{"pitch", -h.tiltDeg}, {"yaw", yawInScene(&scene, h.panDeg)}, {"text", h.title}};
    if (h.kind == TourSpotKind::Link) {
        o.insert("type", "scene");
        // The same function makes the key under which write stores the scene, so the link and the
        // key agree.
        o.insert("sceneId", writtenSceneId(graph, h.target));
        if (h.arrival) {
            // The arrival is a view in the target scene, so its yaw is reckoned there and not in
            // the scene being left.
            o.insert("targetYaw", yawInScene(graph.scene(h.target), h.arrival->panDeg));
            o.insert("targetPitch", -h.arrival->tiltDeg);
            o.insert("targetHfov", h.arrival->hfovDeg);
        }
    } else {
        o.insert("type", "info");
        // A member of this format's own: the page's script hands it to the info panel on a click,
        // and read takes text, picture and video back from it.
        QJsonObject detail{{"title", h.title}, {"text", h.text}};
        if (!h.picture.isEmpty()) detail.insert("picture", h.picture);
        if (!h.video.isEmpty()) detail.insert("video", h.video);
        o.insert("detail", detail);
    }
    return o;
}

// Builds the whole tour in a staged folder and commits it as the last step; each failure before
// that returns false without committing.
bool write(const TourGraph& graph, const QString& folder, const QString& stem, QString& error)
{
    StagedFolder staged;
    // The names are joined without a separator, so the folder passed in must already end with one.
    if (!staged.begin(folder + folderName(stem), error)) return false;
    QJsonObject scenes;
    for (const TourScene& s : graph.scenes) {
        // Must come before the tile size check and the scene's object, which both use
        // levels.front().
        if (s.levels.empty()) {
            error = QStringLiteral("the scene %1 has no tiles").arg(s.id);
            return false;
        }
        const int levels = int(s.levels.size());
        // The configuration has one tileResolution for a whole scene, so levels that differ from
        // the first cannot be expressed.
        for (const TourLevel& l : s.levels)
            if (l.tileSize != s.levels.front().tileSize) {
                error = QStringLiteral("the scene %1 has tiles of several sizes, which this viewer cannot show").arg(s.id);
                return false;
            }
        // This one id names the tile folder, the basePath and the scene's key in the
        // configuration.
        const QString id = writtenSceneId(graph, s.id);
        const QString base = QStringLiteral("tiles/") + id;
        // The graph counts levels from the largest, the viewer from the smallest, so the number is
        // turned round: with 3 levels, level 0 goes to folder 3 and level 2 to folder 1. The names
        // must match the "path" pattern written below; row 2, column 5 of level 0 ends in
        // "2_5.jpg" within folder 3.
        if (!shareTiles(s, folder, staged.path(),
                        [&](int level, int face, int row, int column) {
                            return QStringLiteral("%1/%2/%3%4_%5.jpg")
                                .arg(base)
                                .arg(levels - level)
                                .arg(QLatin1Char(tourFaceLetters[std::size_t(face)]))
                                .arg(row)
                                .arg(column);
                        },
                        error))
            return false;
        QJsonArray spots;
        // The viewer's zoom reaches every field of view the scene opens or arrives with.
        double narrowest = std::min(s.view.hfovDeg, 20.0), widest = std::max(s.view.hfovDeg, 120.0);
        for (const TourHotspot& h : s.hotspots) {
            // Skipped before the media are copied, so a dropped door brings no files along either.
            if (h.kind == TourSpotKind::Link && !graph.scene(h.target)) continue; // a door to a scene the tour has not
            if (!copyMedia(h.picture, folder, staged.path(), error) || !copyMedia(h.video, folder, staged.path(), error))
                return false;
            spots.append(hotspotObject(graph, s, h));
        }
        // Arrivals are stored with the doors that lead here, so every scene's hot spots are
        // searched, this scene's own included. With the usual range of 20 to 120, an arrival at 15
        // lowers the minimum to 15 and one at 130 raises the maximum to 130.
        for (const TourScene& other : graph.scenes)
            for (const TourHotspot& h : other.hotspots)
                if (h.kind == TourSpotKind::Link && h.target == s.id && h.arrival) {
                    narrowest = std::min(narrowest, h.arrival->hfovDeg);
                    widest = std::max(widest, h.arrival->hfovDeg);
                }
        // The cube's resolution is the face size of the first, largest level. The viewer puts
        // basePath, path, a dot and the extension together, so "path" carries no ending.
        QJsonObject scene{{"title", s.title},
                                        {"type", "multires"},
                                        {"yaw", yawInScene(&s, s.view.panDeg)},
                                        {"pitch", -s.view.tiltDeg},
                                        {"hfov", s.view.hfovDeg},
                                        {"minHfov", narrowest},
                                        {"maxHfov", widest},
                                        {"multiRes", QJsonObject{{"basePath", base},
                                                                 {"path", "/%l/%s%y_%x"},
                                                                 {"extension", "jpg"},
                                                                 {"tileResolution", s.levels.front().tileSize},
                                                                 {"maxLevel", levels},
                                                                 {"cubeResolution", s.levels.front().faceSize}}},
                                        {"hotSpots", spots}};
        // A partial panorama's bounds, at the window's edge: nothing outside the picture is shown.
        if (s.limits) {
            if (s.limits->limitsPan()) {
                const double from = yawInScene(&s, s.limits->panMin);
                // The upper bound is the lower one plus the width of the range, not a conversion
                // of its own, so a range across the back of the panorama stays in order: from 170
                // with a width of 60 ends at 230, not at -130.
                scene.insert("minYaw", from);
                scene.insert("maxYaw", from + s.limits->panMax - s.limits->panMin);
            }
            // Both pitch bounds always: the viewer's switch that keeps the background hidden
            // divides by their range, and draws nothing (a black page) without them.
            scene.insert("minPitch", -s.limits->tiltMax);
            // The change of sign also swaps the ends: tilts from -30 to 20 become pitches from -20
            // to 30.
            scene.insert("maxPitch", -s.limits->tiltMin);
            scene.insert("avoidShowingBackground", true);
        }
        // An insert under an existing key replaces the earlier scene, so written ids have to be
        // distinct. The object sorts its keys, so the scenes' order in the graph is not kept;
        // firstScene names where the tour opens.
        scenes.insert(id, scene);
    }
    // The old scene stays on the screen until the new one has loaded, then fades over. Titles
    // and hot spots' texts are the user's plain text: the viewer escapes them, by the switch it
    // reads at the top of the configuration (not among the defaults). What stands at the top
    // holds for every scene, so the tour's title is a default each scene's own replaces.
    const QJsonObject config{{"default", QJsonObject{{"firstScene", writtenSceneId(graph, graph.firstScene)},
                                                     {"title", graph.title},
                                                     {"autoLoad", true},
                                                     {"sceneFadeDuration", 1000}}},
                             {"escapeHTML", true},
                             {"scenes", scenes}};
    if (!writeFile(staged.path() + configName, QJsonDocument(config).toJson(QJsonDocument::Indented), error) ||
        !writeFile(staged.path() + QStringLiteral("index.html"), pageOf(graph), error))
        return false;
    return staged.commit(error);
}

// Gives the fallback for a missing member, for one of another type such as the string "same", and
// for a number that is not finite.
double number(const QJsonObject& o, const char* key, double fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() && std::isfinite(v.toDouble()) ? v.toDouble() : fallback;
}

// What the graph cannot hold is listed in notCarried and reading goes on; an unreadable file or
// impossible tile sizes end it with an error. The graph may then already hold some scenes, so
// callers must go by the result.
bool read(const QString& path, TourGraph& graph, QString& error)
{
    graph = {};
    QByteArray bytes;
    if (!readFile(path, bytes, error)) return false;
    QJsonParseError parse{};
    // Taking the object before looking at the error is harmless: a failed parse or a top-level
    // array yields an empty object, which the test for "scenes" rejects.
    const QJsonObject config = QJsonDocument::fromJson(bytes, &parse).object();
    if (parse.error != QJsonParseError::NoError || !config.value("scenes").isObject()) {
        error = QStringLiteral("%1 is no tour configuration").arg(path);
        return false;
    }
    const QJsonObject defaults = config.value("default").toObject();
    // The names listed include some that are not read, such as autoLoad: write sets them itself,
    // so they need no note.
    noteUnknownMembers(defaults, {"firstScene", "title", "autoLoad", "escapeHTML", "sceneFadeDuration"}, "default",
                graph.notCarried);
    noteUnknownMembers(config, {"default", "scenes", "escapeHTML"}, "tour", graph.notCarried);
    graph.firstScene = defaults.value("firstScene").toString();
    graph.title = defaults.value("title").toString();
    const QJsonObject scenes = config.value("scenes").toObject();
    for (auto it = scenes.begin(); it != scenes.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        const QString where = QStringLiteral("scene %1").arg(it.key());
        // Only this scene is left out, not the tour. Doors that lead to it are still read and are
        // dealt with by noteDanglingLinks at the end.
        if (o.value("type").toString() != QLatin1String("multires")) {
            graph.notCarried << QStringLiteral("%1: a panorama of type \"%2\" (only cube tiles are read)")
                                    .arg(where, o.value("type").toString());
            continue;
        }
        // minHfov and maxHfov are known but not stored, as write works them out again from the
        // views and arrivals.
        noteUnknownMembers(o, {"title", "type", "yaw", "pitch", "hfov", "minHfov", "maxHfov", "multiRes", "hotSpots",
                               "minYaw", "maxYaw", "minPitch", "maxPitch", "avoidShowingBackground"},
                           where, graph.notCarried);
        TourScene scene;
        scene.id = it.key();
        scene.title = o.value("title").toString(scene.id);
        scene.view = {panFromYaw(number(o, "yaw", 0.0)), -number(o, "pitch", 0.0), number(o, "hfov", 100.0)};
        // Bounds where the file sets them; a yaw range of 360 or more bounds nothing.
        scene.limits = tourLimitsOfYaws(number(o, "minYaw", -180.0), number(o, "maxYaw", 180.0),
                                        -number(o, "maxPitch", 90.0), -number(o, "minPitch", -90.0));
        const QJsonObject m = o.value("multiRes").toObject();
        noteUnknownMembers(m, {"basePath", "path", "extension", "tileResolution", "maxLevel", "cubeResolution", "fallbackPath"},
                    where, graph.notCarried);
        const int levels = int(number(m, "maxLevel", 0));
        const int tile = int(number(m, "tileResolution", 0));
        const double cube = number(m, "cubeResolution", 0);
        // Missing sizes arrive here as 0 and fail too. The upper bounds limit the loop below to 20
        // rounds and keep each face size within an int.
        if (levels < 1 || levels > 20 || tile < 1 || cube < 1 || cube > (1 << 24)) {
            error = QStringLiteral("%1: the tiles' sizes cannot be read").arg(where);
            return false;
        }
        // For example "tiles/a" and "/%l/%s%y_%x" give "tiles/a/%l/%s%y_%x.jpg".
        const QString pattern = m.value("basePath").toString() + m.value("path").toString() + QLatin1Char('.') +
                                m.value("extension").toString(QStringLiteral("jpg"));
        // Largest level first, as write expects: a cube of 4000 with maxLevel 3 gives faces of
        // 4000, 2000 and 1000 from folders 3, 2 and 1.
        for (int i = 0; i < levels; ++i) {
            TourLevel level;
            // Halves are rounded up so that no partial pixel is lost: 1001 gives 501, then 251.
            level.faceSize = int(std::ceil(cube / std::ldexp(1.0, i)));
            level.tileSize = tile;
            level.firstIndex = 0;
            // Level and face are settled here, while %x and %y stay in the pattern. Each face
            // starts from a copy, because replace changes the string it is called on.
            for (std::size_t f = 0; f < 6; ++f)
                level.facePattern[f] = QString(pattern)
                                           .replace(QStringLiteral("%l"), QString::number(levels - i))
                                           .replace(QStringLiteral("%s"), QString(QLatin1Char(tourFaceLetters[f])));
            scene.levels.push_back(level);
        }
        for (const QJsonValue& v : o.value("hotSpots").toArray()) {
            const QJsonObject h = v.toObject();
            noteUnknownMembers(h, {"pitch", "yaw", "type", "text", "sceneId", "targetYaw", "targetPitch", "targetHfov", "detail"},
                        where + QStringLiteral(", hot spot"), graph.notCarried);
            TourHotspot spot;
            spot.panDeg = panFromYaw(number(h, "yaw", 0.0));
            spot.tiltDeg = -number(h, "pitch", 0.0);
            spot.title = h.value("text").toString();
            // Every other type, a missing one included, is read as an info spot.
            if (h.value("type").toString() == QLatin1String("scene")) {
                spot.kind = TourSpotKind::Link;
                spot.target = h.value("sceneId").toString();
                // "same" and friends keep the current view: the arrival is then the scene's own.
                if (h.value("targetYaw").isDouble() || h.value("targetPitch").isDouble() || h.value("targetHfov").isDouble())
                    spot.arrival = TourView{panFromYaw(number(h, "targetYaw", 0.0)), -number(h, "targetPitch", 0.0),
                                            number(h, "targetHfov", scene.view.hfovDeg)};
            } else {
                const QJsonObject d = h.value("detail").toObject();
                spot.text = d.value("text").toString();
                // Tested by presence, not by content: an empty title in the detail still replaces
                // the hot spot's text.
                if (d.contains("title")) spot.title = d.value("title").toString();
                spot.picture = d.value("picture").toString();
                spot.video = d.value("video").toString();
            }
            scene.hotspots.push_back(spot);
        }
        graph.scenes.push_back(std::move(scene));
    }
    // Only after the loop are all scenes known; a door may lead to one that comes later in the
    // file.
    noteDanglingLinks(graph);
    return true;
}

QString mainFile(const QString& stem) { return folderName(stem) + QLatin1Char('/') + configName; }

QStringList writes(const QString& stem) { return {folderName(stem) + QLatin1Char('/')}; }

} // namespace

// The description is built on the first call and lives until the program ends, so the reference
// may be kept.
const TourFormat& pannellumFormat()
{
    // The values are matched by position, so their order must follow the members of TourFormat.
    static const TourFormat format{"pannellum", write, read, mainFile, false, writes};
    return format;
}

} // namespace tourgen
