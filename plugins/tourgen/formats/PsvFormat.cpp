// Tours as the nodes of the virtual tour plug-in of the viewer "Photo Sphere Viewer" (its public
// documentation of the plug-in's nodes and links, the cube map adapter's separate faces and the
// markers plug-in): "nodes.json" holds {title, startNodeId, nodes: [{id, panorama: {type:
// "separate", paths: {left, front, right, back, top, bottom}}, links: [{nodeId, position: {yaw,
// pitch}, data: {title, arrival}}], data: {title, view, infos, limits}}]}. Angles are radians, yaw
// growing to the right from the front face, pitch upwards; a view's "hfov" is horizontal degrees.
// The cube adapter takes one picture per face: each face is made whole from a level of the scene,
// at most maxFaceSize pixels, under tiles/<scene>/<face>.jpg. The plug-in shows a node's name and a
// marker's tooltip as markup: the page sets them from the user's texts as text, and the file keeps
// those texts plain in "data".
#include "plugins/tourgen/formats/FormatFiles.h"
#include "plugins/tourgen/formats/TourFormats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace tourgen {

namespace {

using namespace formats;

constexpr const char* nodesName = "nodes.json";
// A whole face is one texture: 2048 pixels is within what every browser's WebGL takes and as sharp
// as a window of full HD needs at the fields of view the page allows.
constexpr int maxFaceSize = 2048;
// The adapter's faces in tourFaceLetters' order.
constexpr const char* faceNames[6] = {"front", "right", "back", "left", "top", "bottom"};

QString folderName(const QString& stem) { return stem + QStringLiteral("_psv"); }

QJsonObject viewObject(const TourView& v)
{
    return {{"yaw", radians(yawFromPan(v.panDeg))}, {"pitch", radians(-v.tiltDeg)}, {"hfov", v.hfovDeg}};
}

TourView viewOf(const QJsonObject& o, const TourView& fallback)
{
    TourView v = fallback;
    if (o.value("yaw").isDouble()) v.panDeg = panFromYaw(degrees(o.value("yaw").toDouble()));
    if (o.value("pitch").isDouble()) v.tiltDeg = -degrees(o.value("pitch").toDouble());
    if (o.value("hfov").isDouble()) v.hfovDeg = o.value("hfov").toDouble();
    return v;
}

// The page: the viewer's files from npm in node_modules beside it (whoever publishes the tour runs
// "npm install" there, or links the packages in), the nodes from nodes.json, doors followed to the
// view they name, info spots as markers that open the panel filled as text, and a partial
// panorama's bounds held at the window's edges.
QByteArray pageOf(const TourGraph& graph)
{
    return QStringLiteral(R"(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%1</title>
<link rel="stylesheet" href="node_modules/@photo-sphere-viewer/core/index.css">
<link rel="stylesheet" href="node_modules/@photo-sphere-viewer/markers-plugin/index.css">
<link rel="stylesheet" href="node_modules/@photo-sphere-viewer/virtual-tour-plugin/index.css">
<style>
html, body, #tour { margin: 0; width: 100%; height: 100%; overflow: hidden; background: #000; }
.info { width: 40px; height: 40px; border-radius: 50%; border: 3px solid #fff; background: rgba(0, 0, 0, 0.5);
  color: #fff; font: bold 16px sans-serif; cursor: pointer; }
%3</style>
<script type="importmap">
{ "imports": {
  "three": "./node_modules/three/build/three.module.js",
  "@photo-sphere-viewer/core": "./node_modules/@photo-sphere-viewer/core/index.module.js",
  "@photo-sphere-viewer/markers-plugin": "./node_modules/@photo-sphere-viewer/markers-plugin/index.module.js",
  "@photo-sphere-viewer/virtual-tour-plugin": "./node_modules/@photo-sphere-viewer/virtual-tour-plugin/index.module.js",
  "@photo-sphere-viewer/cubemap-adapter": "./node_modules/@photo-sphere-viewer/cubemap-adapter/index.module.js"
} }
</script>
</head>
<body>
<main id="tour" aria-label="%1"></main>
<script>
%2</script>
<script type="module">
import { Viewer } from '@photo-sphere-viewer/core';
import { MarkersPlugin } from '@photo-sphere-viewer/markers-plugin';
import { VirtualTourPlugin } from '@photo-sphere-viewer/virtual-tour-plugin';
import { CubemapAdapter } from '@photo-sphere-viewer/cubemap-adapter';

const tour = await (await fetch('nodes.json')).json();
// Markup-safe: the plug-in puts a node's name in as markup.
const asText = s => Object.assign(document.createElement('p'), { textContent: s || '' }).innerHTML;
const infoMarkers = {};
const nodes = tour.nodes.map(n => {
  const markers = (n.data.infos || []).map((info, i) => {
    const el = document.createElement('button');
    el.type = 'button'; el.className = 'info'; el.textContent = 'i';
    el.setAttribute('aria-label', info.title || 'Information');
    const id = n.id + '-info-' + i;
    infoMarkers[id] = el;
    return { id, element: el, position: { yaw: info.yaw, pitch: info.pitch }, anchor: 'center center', data: { info } };
  });
  return Object.assign({}, n, { name: asText(n.data.title), markers });
});
const viewer = new Viewer({ container: 'tour', adapter: CubemapAdapter, navbar: false, loadingImg: null,
  minFov: 10, maxFov: 100, plugins: [MarkersPlugin, [VirtualTourPlugin, { positionMode: 'manual', renderMode: '2d',
    nodes, startNodeId: tour.startNodeId, preload: true, transitionOptions: { effect: 'fade', speed: 500, rotation: false } }]] });
const plugin = viewer.getPlugin(VirtualTourPlugin);
const markers = viewer.getPlugin(MarkersPlugin);
const rad = d => d * Math.PI / 180, deg = r => r * 180 / Math.PI;
// The vertical field of this window, and its zoom level between the viewer's 100 and 10 degrees.
const vfovOf = hfov => 2 * Math.atan(Math.tan(rad(hfov) / 2) * viewer.container.clientHeight / viewer.container.clientWidth);
const zoomFor = hfov => Math.max(0, Math.min(100, (100 - deg(vfovOf(hfov))) / (100 - 10) * 100));
let drawn = false, limits = null, holding = false;
// The bounds of a partial panorama, the window's edges inside them.
const hold = () => {
  if (!limits || holding) return;
  const p = viewer.getPosition(), v = rad(viewer.state.vFov), h = rad(viewer.state.hFov);
  let yaw = p.yaw, pitch = p.pitch;
  const span = limits.maxYaw - limits.minYaw;
  if (span < 2 * Math.PI - 1e-4) {
    let rel = ((yaw - limits.minYaw) % (2 * Math.PI) + 2 * Math.PI) % (2 * Math.PI);
    if (rel > span + (2 * Math.PI - span) / 2) rel -= 2 * Math.PI;
    rel = h / 2 > span - h / 2 ? span / 2 : Math.max(h / 2, Math.min(span - h / 2, rel));
    yaw = limits.minYaw + rel;
  }
  const low = limits.minPitch + v / 2, high = limits.maxPitch - v / 2;
  pitch = low > high ? (limits.minPitch + limits.maxPitch) / 2 : Math.max(low, Math.min(high, pitch));
  if (Math.abs(yaw - p.yaw) > 1e-6 || Math.abs(pitch - p.pitch) > 1e-6) {
    holding = true;
    viewer.rotate({ yaw, pitch });
    holding = false;
  }
};
viewer.addEventListener('position-updated', hold);
viewer.addEventListener('zoom-updated', hold);
plugin.addEventListener('node-changed', ({ node, data }) => {
  const look = (data && data.fromLink && data.fromLink.data && data.fromLink.data.arrival) || node.data.view;
  limits = node.data.limits || null;
  document.title = node.data.title ? tour.title + ' – ' + node.data.title : tour.title;
  viewer.zoom(zoomFor(look.hfov));
  viewer.rotate({ yaw: look.yaw, pitch: look.pitch });
  hold();
  drawn = false;
  requestAnimationFrame(() => requestAnimationFrame(() => { drawn = true; }));
});
markers.addEventListener('select-marker', ({ marker }) => {
  const info = marker.data && marker.data.info;
  if (info) showDetail(info);
});
window.tour = {
  viewer, tourPlugin: plugin,
  get drawn() { return drawn; },
  hfov: () => viewer.state.hFov,
  links: () => plugin.getCurrentNode().links.map((l, i) => ({ yaw: l.position.yaw, pitch: l.position.pitch,
    el: () => document.querySelectorAll('.psv-virtual-tour-link')[i] })),
  infos: () => (plugin.getCurrentNode().data.infos || []).map((info, i) => ({ yaw: info.yaw, pitch: info.pitch,
    el: () => infoMarkers[plugin.getCurrentNode().id + '-info-' + i] })),
};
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
    QJsonArray nodes;
    for (const TourScene& s : graph.scenes) {
        if (s.levels.empty()) {
            error = QStringLiteral("the scene %1 has no tiles").arg(s.id);
            return false;
        }
        const QString id = writtenSceneId(graph, s.id);
        // The face from the smallest level at least as large as the face wanted, else the largest.
        const int size = std::min(maxFaceSize, s.levels.front().faceSize);
        const TourLevel* source = &s.levels.front();
        for (const TourLevel& l : s.levels)
            if (l.faceSize >= size && l.faceSize < source->faceSize) source = &l;
        const auto faceFile = [&](int face) {
            return QStringLiteral("tiles/%1/%2.jpg").arg(id, QLatin1String(faceNames[std::size_t(face)]));
        };
        if (!recutLevel(*source, folder, staged.path(), 1, size, [&](int face, int, int) { return faceFile(face); },
                        error))
            return false;
        QJsonObject paths;
        for (int f = 0; f < 6; ++f) paths.insert(QLatin1String(faceNames[f]), faceFile(f));
        QJsonArray links, infos;
        for (const TourHotspot& h : s.hotspots) {
            if (h.kind == TourSpotKind::Link) {
                if (!graph.scene(h.target)) continue; // a door to a scene the tour has not
                QJsonObject data{{"title", h.title}};
                if (h.arrival) data.insert("arrival", viewObject(*h.arrival));
                links.append(QJsonObject{{"nodeId", writtenSceneId(graph, h.target)},
                                         {"position", QJsonObject{{"yaw", radians(yawFromPan(h.panDeg))},
                                                                  {"pitch", radians(-h.tiltDeg)}}},
                                         {"data", data}});
                continue;
            }
            if (!copyMedia(h.picture, folder, staged.path(), error) || !copyMedia(h.video, folder, staged.path(), error))
                return false;
            QJsonObject info{{"yaw", radians(yawFromPan(h.panDeg))}, {"pitch", radians(-h.tiltDeg)},
                             {"title", h.title}, {"text", h.text}};
            if (!h.picture.isEmpty()) info.insert("picture", h.picture);
            if (!h.video.isEmpty()) info.insert("video", h.video);
            infos.append(info);
        }
        QJsonObject data{{"title", s.title}, {"view", viewObject(s.view)}, {"infos", infos}, {"faceSize", size}};
        if (s.limits) {
            // The page's own bounds (radians, pitch upwards; maxYaw may run past pi).
            const TourLimits& l = *s.limits;
            const double from = l.limitsPan() ? radians(yawFromPan(l.panMin)) : -radians(180.0);
            data.insert("limits", QJsonObject{{"minYaw", from},
                                              {"maxYaw", l.limitsPan() ? from + radians(l.panMax - l.panMin) : radians(180.0)},
                                              {"minPitch", radians(-l.tiltMax)},
                                              {"maxPitch", radians(-l.tiltMin)}});
        }
        nodes.append(QJsonObject{{"id", id},
                                 {"panorama", QJsonObject{{"type", "separate"}, {"paths", paths}}},
                                 {"links", links},
                                 {"data", data}});
    }
    const QJsonObject tour{{"title", graph.title}, {"startNodeId", writtenSceneId(graph, graph.firstScene)}, {"nodes", nodes}};
    if (!writeFile(staged.path() + nodesName, QJsonDocument(tour).toJson(QJsonDocument::Indented), error) ||
        !writeFile(staged.path() + QStringLiteral("index.html"), pageOf(graph), error))
        return false;
    return staged.commit(error);
}

bool read(const QString& path, TourGraph& graph, QString& error)
{
    graph = {};
    QByteArray bytes;
    if (!readFile(path, bytes, error)) return false;
    QJsonParseError parse{};
    const QJsonObject tour = QJsonDocument::fromJson(bytes, &parse).object();
    if (parse.error != QJsonParseError::NoError || !tour.value("nodes").isArray()) {
        error = QStringLiteral("%1 holds no nodes of a virtual tour").arg(path);
        return false;
    }
    noteUnknownMembers(tour, {"title", "startNodeId", "nodes"}, "tour", graph.notCarried);
    graph.title = tour.value("title").toString();
    graph.firstScene = tour.value("startNodeId").toString();
    for (const QJsonValue& v : tour.value("nodes").toArray()) {
        const QJsonObject n = v.toObject();
        TourScene scene;
        scene.id = n.value("id").toString();
        const QString where = QStringLiteral("scene %1").arg(scene.id);
        noteUnknownMembers(n, {"id", "panorama", "links", "data", "name"}, where, graph.notCarried);
        const QJsonObject data = n.value("data").toObject();
        // A node written by hand names itself in "name" (markup to the plug-in), ours in data.
        bool markup = false;
        scene.title = data.contains("title") ? data.value("title").toString()
                                             : plainTextOfMarkup(n.value("name").toString(), &markup);
        if (scene.title.isEmpty()) scene.title = scene.id;
        scene.view = viewOf(data.value("view").toObject(), TourView{});
        const QJsonObject panorama = n.value("panorama").toObject();
        const QJsonObject paths = panorama.value("paths").toObject();
        TourLevel level;
        level.firstIndex = 0;
        for (std::size_t f = 0; f < 6; ++f) level.facePattern[f] = paths.value(QLatin1String(faceNames[f])).toString();
        if (panorama.value("type").toString() != QLatin1String("separate") ||
            std::any_of(level.facePattern.begin(), level.facePattern.end(), [](const QString& p) { return p.isEmpty(); })) {
            error = QStringLiteral("%1: no cube of six separate faces").arg(where);
            return false;
        }
        // The faces' size is the pictures': read where the writers cut them again.
        level.faceSize = level.tileSize = std::max(minTourTileSize, int(data.value("faceSize").toDouble(maxFaceSize)));
        scene.levels.push_back(level);
        if (data.value("limits").isObject()) {
            const QJsonObject l = data.value("limits").toObject();
            scene.limits = tourLimitsOfYaws(degrees(l.value("minYaw").toDouble(-radians(180.0))),
                                            degrees(l.value("maxYaw").toDouble(radians(180.0))),
                                            -degrees(l.value("maxPitch").toDouble(radians(90.0))),
                                            -degrees(l.value("minPitch").toDouble(-radians(90.0))));
        }
        for (const QJsonValue& lv : n.value("links").toArray()) {
            const QJsonObject o = lv.toObject();
            noteUnknownMembers(o, {"nodeId", "position", "data"}, where + QStringLiteral(", link"), graph.notCarried);
            TourHotspot spot;
            spot.kind = TourSpotKind::Link;
            const TourView at = viewOf(o.value("position").toObject(), {});
            spot.panDeg = at.panDeg;
            spot.tiltDeg = at.tiltDeg;
            spot.target = o.value("nodeId").toString();
            const QJsonObject d = o.value("data").toObject();
            spot.title = d.value("title").toString();
            if (d.value("arrival").isObject()) spot.arrival = viewOf(d.value("arrival").toObject(), TourView{});
            scene.hotspots.push_back(spot);
        }
        for (const QJsonValue& iv : data.value("infos").toArray()) {
            const QJsonObject o = iv.toObject();
            TourHotspot spot;
            const TourView at = viewOf(o, {});
            spot.panDeg = at.panDeg;
            spot.tiltDeg = at.tiltDeg;
            spot.title = o.value("title").toString();
            spot.text = o.value("text").toString();
            spot.picture = o.value("picture").toString();
            spot.video = o.value("video").toString();
            scene.hotspots.push_back(spot);
        }
        if (markup) graph.notCarried << QStringLiteral("%1: the markup of its name, read as plain text").arg(where);
        graph.scenes.push_back(std::move(scene));
    }
    noteDanglingLinks(graph);
    return true;
}

QString mainFile(const QString& stem) { return folderName(stem) + QLatin1Char('/') + nodesName; }

QStringList writes(const QString& stem) { return {folderName(stem) + QLatin1Char('/')}; }

} // namespace

const TourFormat& psvFormat()
{
    static const TourFormat format{"psv", write, read, mainFile, false, writes};
    return format;
}

} // namespace tourgen
