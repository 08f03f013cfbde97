// Tours as the "data.js" of a "Marzipano" application (its public documentation and the data
// layout its tool writes): APP_DATA.scenes[] with "levels" (smallest first), "faceSize",
// "initialViewParameters", "linkHotspots" {yaw, pitch, rotation, target} and "infoHotspots"
// {yaw, pitch, title, text}. Angles are radians, yaw growing to the right and pitch downwards (a
// spot of positive pitch is drawn below the horizon), and "fov" is vertical.
// Tiles lie under tiles/<scene>/<z>/<face>/<y>/<x>.jpg, z counted from 0 at the smallest level.
// An application made from equirectangular panoramas instead (the documentation's equirect
// geometry: levels of a "width" only) shows the source picture itself, a file beside data.js
// named as the scene or its id; yaw 0 is the picture's middle column, as on the cube's front face.
#include "plugins/tourgen/formats/FormatFiles.h"
#include "plugins/tourgen/formats/TourFormats.h"

#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include <unistd.h>

namespace tourgen {

namespace {

using namespace formats;

constexpr const char* dataName = "data.js";
constexpr const char* dataPrefix = "var APP_DATA = ";

// The vertical field of view is kept for a window of 16 by 9, the shape the tool's own pages
// assume; the page turns it back into the horizontal one and fits it to the real window.
constexpr double referenceAspect = 16.0 / 9.0;

double verticalFov(double hfovDeg) { return 2.0 * std::atan(std::tan(radians(hfovDeg) / 2.0) / referenceAspect); }
double horizontalFovDeg(double vfov) { return degrees(2.0 * std::atan(std::tan(vfov / 2.0) * referenceAspect)); }

QString folderName(const QString& stem) { return stem + QStringLiteral("_marzipano"); }

QJsonObject viewObject(const TourView& v)
{
    return {{"yaw", radians(yawFromPan(v.panDeg))}, {"pitch", radians(v.tiltDeg)}, {"fov", verticalFov(v.hfovDeg)}};
}

TourView viewOf(const QJsonObject& o, const TourView& fallback)
{
    TourView v = fallback;
    if (o.value("yaw").isDouble()) v.panDeg = panFromYaw(degrees(o.value("yaw").toDouble()));
    if (o.value("pitch").isDouble()) v.tiltDeg = degrees(o.value("pitch").toDouble());
    if (o.value("fov").isDouble()) v.hfovDeg = horizontalFovDeg(o.value("fov").toDouble());
    return v;
}

// The viewer takes a cube's levels only when each is a whole multiple of the one below it, in
// pixels and in tiles, and a whole number of tiles: the smallest level is the largest face over
// 2^(levels - 1), rounded up to n tiles of equal size no larger than the tour's, and each level
// above it twice the one below in tiles of that size (the largest face grows by less than
// n 2^(levels - 1) pixels). Faces the panorama gives (1051, 1369, 3052 pixels) are resampled to
// these sizes.
struct CubeLevelSize
{
    int size;
    int tileSize;
};

std::vector<CubeLevelSize> cubeLadder(const std::vector<TourLevel>& levels)
{
    const int count = int(levels.size());
    const int halvings = 1 << (count - 1);
    const int smallest = std::max(1, (levels.front().faceSize + halvings - 1) / halvings);
    const int limit = std::max(1, levels.front().tileSize);
    const int tiles = (smallest + limit - 1) / limit;
    const int tile = (smallest + tiles - 1) / tiles;
    std::vector<CubeLevelSize> ladder;
    for (int z = 0; z < count; ++z) ladder.push_back({(tiles * tile) << z, tile});
    return ladder;
}

// The level a face of `size` pixels is made from: the smallest that is at least as large, so that
// no level is made larger than the pixels it has, else the largest.
const TourLevel& sourceLevel(const std::vector<TourLevel>& levels, int size)
{
    const TourLevel* best = &levels.front();
    for (const TourLevel& l : levels)
        if (l.faceSize >= size && l.faceSize < best->faceSize) best = &l;
    return *best;
}

// The application page: marzipano.js beside it (put there by whoever publishes the tour), the
// scenes of data.js, links that carry their arrival view, info panels filled as text. The
// linked scenes' first level is kept loaded, so that a change of scene never waits on it.
QByteArray pageOf(const TourGraph& graph)
{
    return QStringLiteral(R"(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%1</title>
<style>
html, body, #pano { margin: 0; width: 100%; height: 100%; overflow: hidden; background: #000; }
.link, .info { width: 40px; height: 40px; margin: -20px 0 0 -20px; border-radius: 50%; border: 3px solid #fff;
  background: rgba(0, 0, 0, 0.5); color: #fff; font: bold 16px sans-serif; cursor: pointer; }
%3</style>
</head>
<body>
<main id="pano" aria-label="%1"></main>
<script src="marzipano.js"></script>
<script src="data.js"></script>
<script>
'use strict';
var viewer = new Marzipano.Viewer(document.getElementById('pano'));
function fitted(p) {
  var el = document.getElementById('pano'), w = el.clientWidth || 16, h = el.clientHeight || 9;
  var hfov = 2 * Math.atan(Math.tan(p.fov / 2) * 16 / 9);
  return { yaw: p.yaw, pitch: p.pitch, fov: 2 * Math.atan(Math.tan(hfov / 2) * h / w) };
}
// The fields are kept escaped for pages that insert them as markup; here they become text.
function plain(s) { return new DOMParser().parseFromString(s || '', 'text/html').documentElement.textContent; }
function showEntry(e) { showDetail({ title: plain(e.title), text: plain(e.text), picture: e.picture, video: e.video }); }
// A partial panorama's bounds (yaw from minYaw to maxYaw, which may run past the back, pitch
// growing downwards) held at the window's edges, so that nothing outside the picture shows.
function bounded(l) {
  return function (p) {
    if (!p.width || !p.height) return p;
    var vfov = p.fov, hfov = 2 * Math.atan(Math.tan(vfov / 2) * p.width / p.height);
    var span = l.maxYaw - l.minYaw;
    if (span < 2 * Math.PI - 1e-4) {
      var rel = ((p.yaw - l.minYaw) % (2 * Math.PI) + 2 * Math.PI) % (2 * Math.PI);
      // Beyond the range, the nearer of its two ends.
      if (rel > span + (2 * Math.PI - span) / 2) rel -= 2 * Math.PI;
      var lo = hfov / 2, hi = span - hfov / 2;
      rel = lo > hi ? span / 2 : Math.max(lo, Math.min(hi, rel));
      p.yaw = l.minYaw + rel;
    }
    var top = l.minPitch + vfov / 2, bottom = l.maxPitch - vfov / 2;
    p.pitch = top > bottom ? (l.minPitch + l.maxPitch) / 2 : Math.max(top, Math.min(bottom, p.pitch));
    return p;
  };
}
%2var scenes = {};
APP_DATA.scenes.forEach(function (data) {
  var source = Marzipano.ImageUrlSource.fromString('tiles/' + data.id + '/{z}/{f}/{y}/{x}.jpg');
  var geometry = new Marzipano.CubeGeometry(data.levels);
  // As close as the program's own viewer lets a visitor look: two screen pixels to a texel.
  var limiter = Marzipano.RectilinearView.limit.traditional(data.faceSize * 2, 120 * Math.PI / 180);
  if (data.viewLimits) limiter = Marzipano.util.compose(limiter, bounded(data.viewLimits));
  var view = new Marzipano.RectilinearView(fitted(data.initialViewParameters), limiter);
  var scene = viewer.createScene({ source: source, geometry: geometry, view: view, pinFirstLevel: true });
  scenes[data.id] = { data: data, scene: scene, view: view };
});
function switchTo(id, arrival) {
  var s = scenes[id];
  s.view.setParameters(fitted(arrival || s.data.initialViewParameters));
  s.scene.switchTo({ transitionDuration: 1000 });
  window.currentScene = id;
  document.title = s.data.name || document.title;
}
APP_DATA.scenes.forEach(function (data) {
  var container = scenes[data.id].scene.hotspotContainer();
  data.linkHotspots.forEach(function (h) {
    var el = document.createElement('button');
    el.type = 'button'; el.className = 'link'; el.textContent = '\u2192';
    el.setAttribute('aria-label', h.title || (scenes[h.target] ? scenes[h.target].data.name : h.target));
    el.addEventListener('click', function () {
      switchTo(h.target, h.targetYaw === undefined ? null : { yaw: h.targetYaw, pitch: h.targetPitch, fov: h.targetFov });
    });
    container.createHotspot(el, { yaw: h.yaw, pitch: h.pitch });
  });
  data.infoHotspots.forEach(function (h) {
    var el = document.createElement('button');
    el.type = 'button'; el.className = 'info'; el.textContent = 'i';
    el.setAttribute('aria-label', plain(h.title));
    el.addEventListener('click', function () { showEntry(h); });
    container.createHotspot(el, { yaw: h.yaw, pitch: h.pitch });
  });
});
switchTo(APP_DATA.scenes[0].id, null);
</script>
</body>
</html>
)")
        .arg(htmlEscaped(graph.title), QString::fromUtf8(infoPanelScript), QString::fromUtf8(infoPanelStyle))
        .toUtf8();
}

bool write(const TourGraph& graph, const QString& folder, const QString& stem, QString& error)
{
    StagedFolder staged;
    if (!staged.begin(folder + folderName(stem), error)) return false;
    // The first scene first: the tool's pages open the first of the list.
    std::vector<const TourScene*> order;
    if (const TourScene* first = graph.scene(graph.firstScene)) order.push_back(first);
    for (const TourScene& s : graph.scenes)
        if (s.id != graph.firstScene) order.push_back(&s);
    QJsonArray scenes;
    for (const TourScene* s : order) {
        if (s->levels.empty()) {
            error = QStringLiteral("the scene %1 has no tiles").arg(s->id);
            return false;
        }
        const QString id = writtenSceneId(graph, s->id);
        QJsonArray levelList;
        const std::vector<CubeLevelSize> ladder = cubeLadder(s->levels);
        for (int z = 0; z < int(ladder.size()); ++z) {
            const CubeLevelSize& want = ladder[std::size_t(z)];
            const auto name = [&](int face, int row, int column) {
                return QStringLiteral("tiles/%1/%2/%3/%4/%5.jpg")
                    .arg(id)
                    .arg(z)
                    .arg(QLatin1Char(tourFaceLetters[std::size_t(face)]))
                    .arg(row)
                    .arg(column);
            };
            const TourLevel& l = sourceLevel(s->levels, want.size);
            if (l.faceSize == want.size && l.tileSize == want.tileSize) {
                TourScene one;
                one.levels.push_back(l);
                if (!shareTiles(one, folder, staged.path(),
                                [&](int, int face, int row, int column) { return name(face, row, column); }, error))
                    return false;
            } else if (!recutLevel(l, folder, staged.path(), want.size / want.tileSize, want.tileSize, name, error)) {
                return false;
            }
            levelList.append(QJsonObject{{"tileSize", want.tileSize}, {"size", want.size}});
        }
        QJsonArray links, infos;
        for (const TourHotspot& h : s->hotspots) {
            QJsonObject o{{"yaw", radians(yawFromPan(h.panDeg))}, {"pitch", radians(h.tiltDeg)}};
            if (h.kind == TourSpotKind::Link) {
                if (!graph.scene(h.target)) continue; // a door to a scene the tour has not
                o.insert("rotation", 0);
                o.insert("target", writtenSceneId(graph, h.target));
                if (!h.title.isEmpty()) o.insert("title", h.title);
                if (h.arrival) {
                    const QJsonObject a = viewObject(*h.arrival);
                    o.insert("targetYaw", a.value("yaw"));
                    o.insert("targetPitch", a.value("pitch"));
                    o.insert("targetFov", a.value("fov"));
                }
                links.append(o);
            } else {
                if (!copyMedia(h.picture, folder, staged.path(), error) || !copyMedia(h.video, folder, staged.path(), error))
                    return false;
                // Escaped: the tool's own pages put these fields in as markup.
                o.insert("title", htmlEscaped(h.title));
                o.insert("text", htmlEscaped(h.text));
                if (!h.picture.isEmpty()) o.insert("picture", h.picture);
                if (!h.video.isEmpty()) o.insert("video", h.video);
                infos.append(o);
            }
        }
        QJsonObject scene{{"id", id},
                          {"name", s->title},
                          {"levels", levelList},
                          {"faceSize", levelList.last()["size"].toInt()},
                          {"initialViewParameters", viewObject(s->view)},
                          {"linkHotspots", links},
                          {"infoHotspots", infos}};
        // The application's own member: the bounds its page holds the view in (radians, pitch
        // growing downwards; maxYaw may run past pi, for a range across the back).
        if (s->limits) {
            const TourLimits& l = *s->limits;
            const double from = l.limitsPan() ? radians(yawFromPan(l.panMin)) : -std::numbers::pi;
            scene.insert("viewLimits", QJsonObject{{"minYaw", from},
                                                   {"maxYaw", l.limitsPan() ? from + radians(l.panMax - l.panMin)
                                                                            : std::numbers::pi},
                                                   {"minPitch", radians(l.tiltMin)},
                                                   {"maxPitch", radians(l.tiltMax)}});
        }
        scenes.append(scene);
    }
    const QJsonObject data{{"scenes", scenes}, {"name", graph.title}};
    QByteArray text = dataPrefix;
    text += QJsonDocument(data).toJson(QJsonDocument::Indented);
    text += ";\n";
    if (!writeFile(staged.path() + dataName, text, error) ||
        !writeFile(staged.path() + QStringLiteral("index.html"), pageOf(graph), error))
        return false;
    return staged.commit(error);
}

// The source picture of an equirect scene: a file beside data.js named as the scene, or as its
// id, in any case of its ending (IMG_0042.JPG).
QString sourcePanorama(const QString& folder, const QStringList& names)
{
    const QStringList files = QDir(folder).entryList(QDir::Files);
    for (const QString& name : names)
        for (const QString& file : files) {
            const QFileInfo info(file);
            const QString suffix = info.suffix().toLower();
            if (!name.isEmpty() && info.completeBaseName() == name &&
                (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ||
                 suffix == QLatin1String("png")))
                return folder + file;
        }
    return {};
}

// The direction (x right, y down, z ahead) through the point (u, v) of a cube face (0 to 1 from
// its top-left corner), faces in tourFaceLetters' order; up and down touch the front face with
// their bottom and top edge.
void faceDirection(std::size_t face, double u, double v, double d[3])
{
    const double a = u - 0.5, b = v - 0.5;
    const double directions[6][3] = {{a, b, 0.5},  {0.5, b, -a}, {-a, b, -0.5},
                                     {-0.5, b, a}, {a, -0.5, b}, {a, 0.5, -b}};
    for (int k = 0; k < 3; ++k) d[k] = directions[face][k];
}

// The six faces of the equirectangular picture `file`, one tile each, cut into `folder` (the
// graph's work folder) as <index>/<face>.jpg, and the level that names them.
bool cutPanoramaFaces(const QString& file, const QString& folder, int index, TourLevel& level, QString& error)
{
    // The picture itself, not what a link at its name points at: its faces become public tiles.
    const int fd = platform::openRegularFileForReading(file.toStdString(), false);
    QFile opened;
    if (fd < 0 || !opened.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0) ::close(fd);
        error = QStringLiteral("%1 is a link or no regular file; only the tour's own pictures are cut")
                    .arg(QFileInfo(file).fileName());
        return false;
    }
    QImageReader reader(&opened);
    const QSize size = reader.size();
    // Beyond 16384 pixels a picture would take more than a gigabyte to hold; faces of 2048 pixels
    // (what a picture 8192 wide gives) are as sharp as the viewer's first levels need.
    constexpr int widest = 16384, widthRead = 8192;
    if (!size.isValid() || size.width() > widest || size.width() < 8 ||
        std::abs(size.width() - 2 * size.height()) > 2) {
        error = QStringLiteral("%1 is no equirectangular panorama (twice as wide as high, at most %2 pixels)")
                    .arg(QFileInfo(file).fileName())
                    .arg(widest);
        return false;
    }
    if (size.width() > widthRead) reader.setScaledSize(QSize(widthRead, widthRead / 2));
    const QImage pano = reader.read().convertToFormat(QImage::Format_RGB32);
    if (pano.isNull()) {
        error = QStringLiteral("%1 cannot be read: %2").arg(QFileInfo(file).fileName(), reader.errorString());
        return false;
    }
    const int faceSize = std::max(8, pano.width() / 4 / 8 * 8);
    level = {};
    level.faceSize = level.tileSize = faceSize;
    level.folder = folder;
    const QString sub = QString::number(index);
    if (!QDir(folder).mkpath(sub)) {
        error = QStringLiteral("the folder %1 cannot be made").arg(folder + sub);
        return false;
    }
    const int w = pano.width(), h = pano.height();
    for (std::size_t f = 0; f < 6; ++f) {
        level.facePattern[f] = QStringLiteral("%1/%2.jpg").arg(sub).arg(QLatin1Char(tourFaceLetters[f]));
        QImage face(faceSize, faceSize, QImage::Format_RGB32);
        for (int y = 0; y < faceSize; ++y) {
            auto* line = reinterpret_cast<QRgb*>(face.scanLine(y));
            for (int x = 0; x < faceSize; ++x) {
                double d[3];
                faceDirection(f, (x + 0.5) / faceSize, (y + 0.5) / faceSize, d);
                const double lon = std::atan2(d[0], d[2]), lat = std::atan2(d[1], std::hypot(d[0], d[2]));
                // Bilinear between the four nearest pixels, wrapping round the pan.
                const double px = (lon / (2.0 * std::numbers::pi) + 0.5) * w - 0.5,
                             py = std::clamp((lat / std::numbers::pi + 0.5) * h - 0.5, 0.0, h - 1.0);
                const int x0 = int(std::floor(px)), y0 = int(py), y1 = std::min(y0 + 1, h - 1);
                const double fx = px - x0, fy = py - y0;
                const auto at = [&](int column, int row) { return pano.pixel(((column % w) + w) % w, row); };
                const QRgb p00 = at(x0, y0), p01 = at(x0 + 1, y0), p10 = at(x0, y1), p11 = at(x0 + 1, y1);
                const auto mix = [&](int (*channel)(QRgb)) {
                    return int(std::lround((channel(p00) * (1 - fx) + channel(p01) * fx) * (1 - fy) +
                                           (channel(p10) * (1 - fx) + channel(p11) * fx) * fy));
                };
                line[x] = qRgb(mix(qRed), mix(qGreen), mix(qBlue));
            }
        }
        if (!face.save(folder + level.facePattern[f], "JPG", 90)) {
            error = QStringLiteral("the face %1 cannot be written").arg(folder + level.facePattern[f]);
            return false;
        }
    }
    return true;
}

// The JSON of a script's object literal as people write one by hand: comments, keys without
// quotes, strings in single quotes and a comma before a closing bracket. Strings are kept as they
// are; whatever else the literal holds (a function, a variable) is left for the parser to refuse.
QByteArray jsonOfObjectLiteral(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size() + in.size() / 8);
    const auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    for (int i = 0; i < in.size();) {
        const char c = in[i];
        if (c == '"' || c == '\'') {
            // A string: a single-quoted one becomes double-quoted, its own double quotes escaped.
            out += '"';
            for (++i; i < in.size() && in[i] != c; ++i) {
                if (in[i] == '\\' && i + 1 < in.size()) {
                    if (in[i + 1] == '\'') out += '\'';
                    else out += in.mid(i, 2);
                    ++i;
                } else if (in[i] == '"') {
                    out += "\\\"";
                } else {
                    out += in[i];
                }
            }
            out += '"';
            ++i;
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
            while (i < in.size() && in[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
            const int end = in.indexOf("*/", i + 2);
            i = end < 0 ? in.size() : end + 2;
        } else if (c == ',') {
            // A trailing comma: nothing but space and comments before the closing bracket.
            int j = i + 1;
            while (j < in.size() && std::isspace(static_cast<unsigned char>(in[j]))) ++j;
            if (j >= in.size() || (in[j] != '}' && in[j] != ']')) out += ',';
            ++i;
        } else if (isName(c) && !std::isdigit(static_cast<unsigned char>(c)) && c != '-') {
            int j = i;
            while (j < in.size() && isName(in[j])) ++j;
            const QByteArray word = in.mid(i, j - i);
            int k = j;
            while (k < in.size() && std::isspace(static_cast<unsigned char>(in[k]))) ++k;
            // A key without quotes; true, false and null as they are.
            if (k < in.size() && in[k] == ':') out += '"' + word + '"';
            else out += word;
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

bool read(const QString& path, TourGraph& graph, QString& error)
{
    graph = {};
    QByteArray bytes;
    if (!readFile(path, bytes, error)) return false;
    bytes = bytes.trimmed();
    const int start = bytes.indexOf('{');
    const int end = bytes.lastIndexOf('}');
    // The tool's "var APP_DATA = {...};", or the same as a hand writes it (let, const, window.).
    static const QRegularExpression assignment(QStringLiteral("^(?:(?:var|let|const) |window\\.)?APP_DATA ?=$"));
    const bool assigned =
        start >= 0 && end > start && assignment.match(QString::fromUtf8(bytes.left(start)).simplified()).hasMatch();
    QJsonParseError parse{};
    QJsonObject data;
    if (assigned) {
        data = QJsonDocument::fromJson(bytes.mid(start, end - start + 1), &parse).object();
        if (parse.error != QJsonParseError::NoError)
            data = QJsonDocument::fromJson(jsonOfObjectLiteral(bytes.mid(start, end - start + 1)), &parse).object();
    }
    if (parse.error != QJsonParseError::NoError || !data.value("scenes").isArray()) {
        error = QStringLiteral("%1 holds no APP_DATA with scenes").arg(path);
        return false;
    }
    noteUnknownMembers(data, {"scenes", "name", "settings"}, "tour", graph.notCarried);
    if (data.contains("settings")) graph.notCarried << QStringLiteral("tour: the application's \"settings\"");
    graph.title = data.value("name").toString();
    for (const QJsonValue& v : data.value("scenes").toArray()) {
        const QJsonObject o = v.toObject();
        TourScene scene;
        scene.id = o.value("id").toString();
        const QString where = QStringLiteral("scene %1").arg(scene.id);
        noteUnknownMembers(o, {"id", "name", "levels", "faceSize", "initialViewParameters", "linkHotspots", "infoHotspots",
                               "viewLimits"},
                           where, graph.notCarried);
        if (o.value("viewLimits").isObject()) {
            const QJsonObject l = o.value("viewLimits").toObject();
            scene.limits = tourLimitsOfYaws(degrees(l.value("minYaw").toDouble(-std::numbers::pi)),
                                            degrees(l.value("maxYaw").toDouble(std::numbers::pi)),
                                            degrees(l.value("minPitch").toDouble(-std::numbers::pi / 2)),
                                            degrees(l.value("maxPitch").toDouble(std::numbers::pi / 2)));
        }
        scene.title = o.value("name").toString(scene.id);
        scene.view = viewOf(o.value("initialViewParameters").toObject(), TourView{0, 0, 90});
        const QJsonArray levels = o.value("levels").toArray();
        const bool equirect =
            !levels.isEmpty() && std::all_of(levels.begin(), levels.end(), [](const QJsonValue& l) {
                return l.toObject().contains("width") && !l.toObject().contains("size");
            });
        if (equirect) {
            // Cut into the run's own folder, never beside data.js: the writers place the faces
            // in the folders they make, as files of their own.
            const QString file =
                sourcePanorama(QFileInfo(path).absolutePath() + QLatin1Char('/'), {scene.title, scene.id});
            if (file.isEmpty()) {
                error = QStringLiteral("%1: no panorama \"%2\" beside %3")
                            .arg(where, scene.title, QLatin1String(dataName));
                return false;
            }
            if (!graph.workFolder && !(graph.workFolder = TourWorkFolder::make(error))) return false;
            TourLevel level;
            if (!cutPanoramaFaces(file, graph.workFolder->path(), int(graph.scenes.size()), level, error)) {
                error = QStringLiteral("%1: %2").arg(where, error);
                return false;
            }
            scene.levels.push_back(level);
        }
        for (int i = equirect ? -1 : int(levels.size()) - 1; i >= 0; --i) {
            const QJsonObject l = levels[i].toObject();
            // A level only for the fallback is the tool's preview strip: no tiles of its own.
            if (l.value("fallbackOnly").toBool()) continue;
            TourLevel level;
            level.faceSize = l.value("size").toInt();
            level.tileSize = l.value("tileSize").toInt();
            if (level.faceSize < 1 || level.tileSize < 1 || level.faceSize > (1 << 24)) {
                error = QStringLiteral("%1: a level without a size").arg(where);
                return false;
            }
            level.firstIndex = 0;
            for (std::size_t f = 0; f < 6; ++f)
                level.facePattern[f] =
                    QStringLiteral("tiles/%1/%2/%3/%y/%x.jpg").arg(scene.id).arg(i).arg(QLatin1Char(tourFaceLetters[f]));
            scene.levels.push_back(level);
        }
        for (const QJsonValue& lv : o.value("linkHotspots").toArray()) {
            const QJsonObject h = lv.toObject();
            noteUnknownMembers(h, {"yaw", "pitch", "rotation", "target", "title", "targetYaw", "targetPitch", "targetFov"},
                        where + QStringLiteral(", link"), graph.notCarried);
            if (h.value("rotation").toDouble() != 0.0)
                graph.notCarried << QStringLiteral("%1, link: its rotation").arg(where);
            TourHotspot spot;
            spot.kind = TourSpotKind::Link;
            const TourView at = viewOf(h, {});
            spot.panDeg = at.panDeg;
            spot.tiltDeg = at.tiltDeg;
            spot.target = h.value("target").toString();
            spot.title = h.value("title").toString();
            if (h.contains("targetYaw"))
                spot.arrival = viewOf(QJsonObject{{"yaw", h.value("targetYaw")},
                                                  {"pitch", h.value("targetPitch")},
                                                  {"fov", h.value("targetFov")}},
                                      scene.view);
            scene.hotspots.push_back(spot);
        }
        for (const QJsonValue& iv : o.value("infoHotspots").toArray()) {
            const QJsonObject h = iv.toObject();
            noteUnknownMembers(h, {"yaw", "pitch", "title", "text", "picture", "video"}, where + QStringLiteral(", info"),
                        graph.notCarried);
            TourHotspot spot;
            const TourView at = viewOf(h, {});
            spot.panDeg = at.panDeg;
            spot.tiltDeg = at.tiltDeg;
            // The tool's pages show these as markup: read as the text a visitor reads, and said so
            // where markup (a bold word, a link) goes.
            bool markup = false, titleMarkup = false;
            spot.title = plainTextOfMarkup(h.value("title").toString(), &titleMarkup);
            spot.text = plainTextOfMarkup(h.value("text").toString(), &markup);
            if (markup || titleMarkup)
                graph.notCarried << QStringLiteral("%1, info \"%2\": its markup, read as plain text (links as their "
                                                   "addresses in brackets)")
                                        .arg(where, spot.title);
            spot.picture = h.value("picture").toString();
            spot.video = h.value("video").toString();
            scene.hotspots.push_back(spot);
        }
        graph.scenes.push_back(std::move(scene));
    }
    if (!graph.scenes.empty()) graph.firstScene = graph.scenes.front().id;
    noteDanglingLinks(graph);
    return true;
}

QString mainFile(const QString& stem) { return folderName(stem) + QLatin1Char('/') + dataName; }

QStringList writes(const QString& stem) { return {folderName(stem) + QLatin1Char('/')}; }

} // namespace

const TourFormat& marzipanoFormat()
{
    static const TourFormat format{"marzipano", write, read, mainFile, false, writes};
    return format;
}

} // namespace tourgen
