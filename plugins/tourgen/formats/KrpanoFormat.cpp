// Tours as an XML file in the layout of the viewer "krpano" (its public documentation of the XML
// elements): <scene> with <view hlookat vlookat fov fovtype="HFOV">, a multi-resolution cube
// <image> of <level> elements with one element per face, and <hotspot ath atv> (degrees, atv
// growing downwards) whose links name their scene in "linkedscene" and the arrival view in
// "linkedscene_lookat", which the door's style loads. The program's own tiles (rows and
// columns from 1) are named where they lie; tiles counted from 0 (a tour read from another format)
// are linked into a layout of this one, in the format's folder "<stem>_krpano" beside the images
// of the tour's own skin. Doors and info spots take their image from a style the file defines; an
// info spot's style fills a text layer from its "info_text" (and shows "info_picture", opens
// "info_video"). The floor plan is a layer "floorplan" of the plan's picture (width and height its
// pixels), each placed scene a child layer at its x and y, turned by its heading, that loads it;
// "planx", "plany" on a scene and "planwidth", "planheight" are read from earlier files.
// Scene names are the program's own ("scene1"): they stand in actions.
#include "plugins/tourgen/formats/FormatFiles.h"
#include "plugins/tourgen/formats/TourFormats.h"

#include "platform/files.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>

#include <unistd.h>

namespace tourgen {

namespace {

using namespace formats;

constexpr const char* faceElements[6] = {"front", "right", "back", "left", "up", "down"};
constexpr const char* doorImage = "door.png";
constexpr const char* infoImage = "info.png";
constexpr const char* spotImage = "planspot.png";

QString number(double v) { return QString::number(v, 'g', 12); }

// The tour's file and the folder of the format's own files beside it: what write puts in place
// and writes names, from here alone.
QString mainFile(const QString& stem) { return stem + QStringLiteral(".xml"); }
QString tilesFolder(const QString& stem) { return stem + QStringLiteral("_krpano"); }

// The program's "%0y"/"%0x" and this format's "%0v"/"%0h" (the same padding rule).
QString toKrpanoPattern(QString pattern)
{
    static const QRegularExpression row(QStringLiteral("%(0*)y")), column(QStringLiteral("%(0*)x"));
    return pattern.replace(row, QStringLiteral("%\\1v")).replace(column, QStringLiteral("%\\1h"));
}

QString fromKrpanoPattern(QString pattern)
{
    static const QRegularExpression row(QStringLiteral("%(0*)v")), column(QStringLiteral("%(0*)h"));
    return pattern.replace(row, QStringLiteral("%\\1y")).replace(column, QStringLiteral("%\\1x"));
}

QString lookat(const TourScene* target, const TourView& v)
{
    return number(yawInScene(target, v.panDeg)) + QLatin1Char(',') + number(v.tiltDeg) + QLatin1Char(',') + number(v.hfovDeg);
}

// The marks of the tour's own skin, drawn once per export into its folder: a door (a ring with
// an arrow), an info spot (a ring with an "i"), a scene's place on the plan (a dot with its
// direction of view).
bool writeSkinImages(const QString& folder, QString& error)
{
    const auto draw = [&](const char* name, const std::function<void(QPainter&)>& paint) {
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            paint(p);
        }
        if (image.save(folder + QLatin1String(name), "PNG")) return true;
        error = QStringLiteral("the file %1 cannot be written").arg(folder + QLatin1String(name));
        return false;
    };
    const auto ring = [](QPainter& p) {
        p.setPen(QPen(Qt::white, 4));
        p.setBrush(QColor(0, 0, 0, 128));
        p.drawEllipse(QRectF(4, 4, 40, 40));
    };
    return draw(doorImage,
                [&](QPainter& p) {
                    ring(p);
                    p.drawLine(QPointF(14, 24), QPointF(34, 24));
                    p.drawLine(QPointF(26, 16), QPointF(34, 24));
                    p.drawLine(QPointF(26, 32), QPointF(34, 24));
                }) &&
           draw(infoImage,
                [&](QPainter& p) {
                    ring(p);
                    p.drawLine(QPointF(24, 21), QPointF(24, 34));
                    p.drawPoint(QPointF(24, 15));
                }) &&
           draw(spotImage, [](QPainter& p) {
               p.setPen(Qt::NoPen);
               p.setBrush(QColor(255, 140, 0, 150));
               p.drawPie(QRectF(0, 0, 48, 48), (90 - 30) * 16, 60 * 16);
               p.setPen(QPen(Qt::white, 2));
               p.setBrush(QColor(255, 140, 0));
               p.drawEllipse(QRectF(17, 17, 14, 14));
           });
}

// The action that loads scene `id` (the program's own, never a name read elsewhere).
QString loadAction(const QString& id) { return QStringLiteral("loadscene(%1, null, MERGE, BLEND(1));").arg(id); }

using Attributes = std::initializer_list<std::pair<const char*, QString>>;

// An element with `attributes`, left open for children when `open`.
void element(QXmlStreamWriter& xml, const char* name, Attributes attributes, bool open = false)
{
    if (open) xml.writeStartElement(name);
    else xml.writeEmptyElement(name);
    for (const auto& [attribute, value] : attributes) xml.writeAttribute(QLatin1String(attribute), value);
}

// The skin: the styles of doors and info spots (the tour's own images), the panel an info spot
// fills and the caption a spot shows while pointed at. The texts the styles put into them are the
// hotspots' attributes, written escaped: the viewer's text layers take their html as markup.
void writeSkin(QXmlStreamWriter& xml, const QString& skin)
{
    const QString over = QStringLiteral("if(tooltip, set(layer[quillmere_caption].html, get(tooltip)); "
                                        "set(layer[quillmere_caption].visible, true););");
    const QString out = QStringLiteral("set(layer[quillmere_caption].visible, false);");
    // The scene a door names, at the arrival view it names ("h,v,fov") or at the scene's own.
    element(xml, "style",
            {{"name", "quillmere_door"},
             {"url", skin + QLatin1String(doorImage)},
             {"edge", "center"},
             {"onover", over},
             {"onout", out},
             {"onclick", "if(linkedscene_lookat, txtsplit(linkedscene_lookat, ',', quillmere_h, quillmere_v, "
                         "quillmere_fov); loadscene(get(linkedscene), null, MERGE, BLEND(1)); "
                         "lookat(get(quillmere_h), get(quillmere_v), get(quillmere_fov));, "
                         "loadscene(get(linkedscene), null, MERGE, BLEND(1)););"}});
    element(xml, "style",
            {{"name", "quillmere_info"},
             {"url", skin + QLatin1String(infoImage)},
             {"edge", "center"},
             {"onover", over},
             {"onout", out},
             {"onclick", "set(layer[quillmere_info].html, get(info_text)); "
                         "if(info_picture, set(layer[quillmere_picture].url, get(info_picture)); "
                         "set(layer[quillmere_picture].visible, true);, set(layer[quillmere_picture].visible, false);); "
                         "if(info_video, set(quillmere_video_url, get(info_video)); "
                         "set(layer[quillmere_video].visible, true);, set(layer[quillmere_video].visible, false);); "
                         "set(layer[quillmere_info].visible, true);"}});
    element(xml, "layer",
            {{"name", "quillmere_caption"}, {"type", "text"}, {"keep", "true"}, {"visible", "false"}, {"align", "top"},
             {"y", "12"}, {"enabled", "false"}});
    element(xml, "layer",
            {{"name", "quillmere_info"}, {"type", "text"}, {"keep", "true"}, {"visible", "false"}, {"align", "center"},
             {"width", "80%"}, {"onclick", "set(visible, false);"}},
            true);
    element(xml, "layer",
            {{"name", "quillmere_picture"}, {"keep", "true"}, {"visible", "false"}, {"align", "bottom"}, {"edge", "top"},
             {"width", "100%"}, {"height", "prop"}});
    element(xml, "layer",
            {{"name", "quillmere_video"}, {"type", "text"}, {"keep", "true"}, {"visible", "false"},
             {"align", "bottomright"}, {"html", "Video"}, {"onclick", "openurl(get(quillmere_video_url), _blank);"}});
    xml.writeEndElement(); // the info panel
}

bool write(const TourGraph& graph, const QString& folder, const QString& stem, QString& error)
{
    bool ownLayout = false;
    for (const TourScene& s : graph.scenes)
        for (const TourLevel& l : s.levels) ownLayout = ownLayout || l.firstIndex != 1;
    // The folder of the format's own files: its skin's images, and the tiles where the program's
    // own cannot be named as they lie.
    StagedFolder staged;
    const QString tiles = tilesFolder(stem);
    if (!staged.begin(folder + tiles, error) || !writeSkinImages(staged.path(), error)) return false;
    const QString skin = tiles + QLatin1Char('/');
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("krpano");
    xml.writeAttribute("version", "1.21");
    xml.writeAttribute("title", graph.title);
    xml.writeAttribute("onstart", QStringLiteral("loadscene(%1, null, MERGE);").arg(writtenSceneId(graph, graph.firstScene)));
    writeSkin(xml, skin);
    if (graph.plan) {
        // The plan at the window's bottom left, no wider than 240 pixels; each placed scene a spot
        // on it turned by its heading, that loads the scene.
        const TourPlan& plan = *graph.plan;
        element(xml, "layer",
                {{"name", "floorplan"},
                 {"url", plan.image},
                 {"keep", "true"},
                 {"align", "leftbottom"},
                 {"x", "10"},
                 {"y", "10"},
                 {"width", QString::number(plan.width)},
                 {"height", QString::number(plan.height)},
                 {"scale", number(std::min(1.0, 240.0 / std::max(1, std::max(plan.width, plan.height))))}},
                true);
        for (const TourPlanSpot& p : plan.spots) {
            const QString id = writtenSceneId(graph, p.scene);
            if (id.isEmpty()) continue;
            element(xml, "layer",
                    {{"name", QStringLiteral("plan_%1").arg(id)},
                     {"url", skin + QLatin1String(spotImage)},
                     {"align", "lefttop"},
                     {"edge", "center"},
                     {"x", number(p.x)},
                     {"y", number(p.y)},
                     {"rotate", number(p.headingDeg)},
                     {"onclick", loadAction(id)}});
        }
        xml.writeEndElement();
    }
    for (const TourScene& s : graph.scenes) {
        const QString id = writtenSceneId(graph, s.id);
        xml.writeStartElement("scene");
        xml.writeAttribute("name", id);
        xml.writeAttribute("title", s.title);
        xml.writeEmptyElement("view");
        xml.writeAttribute("hlookat", number(yawInScene(&s, s.view.panDeg)));
        xml.writeAttribute("vlookat", number(s.view.tiltDeg));
        xml.writeAttribute("fovtype", "HFOV");
        xml.writeAttribute("fov", number(s.view.hfovDeg));
        if (s.limits) {
            // A partial panorama: the view's edges held inside its range.
            const TourLimits& l = *s.limits;
            const double from = l.limitsPan() ? yawInScene(&s, l.panMin) : -180.0;
            xml.writeAttribute("limitview", "range");
            xml.writeAttribute("hlookatmin", number(from));
            xml.writeAttribute("hlookatmax", number(l.limitsPan() ? from + l.panMax - l.panMin : 180.0));
            xml.writeAttribute("vlookatmin", number(l.tiltMin));
            xml.writeAttribute("vlookatmax", number(l.tiltMax));
        }
        xml.writeStartElement("image");
        xml.writeAttribute("type", "CUBE");
        xml.writeAttribute("multires", "true");
        xml.writeAttribute("tilesize", QString::number(s.levels.empty() ? 0 : s.levels.front().tileSize));
        if (ownLayout && !shareTiles(s, folder, staged.path(),
                                     [&](int level, int face, int row, int column) {
                                         return QStringLiteral("%1/%2/%3/%4_%5.jpg")
                                             .arg(id)
                                             .arg(level + 1)
                                             .arg(QLatin1Char(tourFaceLetters[std::size_t(face)]))
                                             .arg(row + 1)
                                             .arg(column + 1);
                                     },
                                     error))
            return false;
        for (int n = 0; n < int(s.levels.size()); ++n) {
            const TourLevel& l = s.levels[std::size_t(n)];
            if (l.tileSize != s.levels.front().tileSize) {
                error = QStringLiteral("the scene %1 has tiles of several sizes, which this format cannot name").arg(s.id);
                return false;
            }
            xml.writeStartElement("level");
            xml.writeAttribute("tiledimagewidth", QString::number(l.faceSize));
            xml.writeAttribute("tiledimageheight", QString::number(l.faceSize));
            for (std::size_t f = 0; f < 6; ++f) {
                if (l.facePattern[f].isEmpty()) continue;
                xml.writeEmptyElement(faceElements[f]);
                xml.writeAttribute("url", ownLayout ? QStringLiteral("%1/%2/%3/%4/%v_%h.jpg")
                                                          .arg(tiles, id)
                                                          .arg(n + 1)
                                                          .arg(QLatin1Char(tourFaceLetters[f]))
                                                    : toKrpanoPattern(l.facePattern[f]));
            }
            xml.writeEndElement();
        }
        xml.writeEndElement(); // image
        int n = 0;
        for (const TourHotspot& h : s.hotspots) {
            const bool link = h.kind == TourSpotKind::Link;
            if (link && !graph.scene(h.target)) continue; // a door to a scene the tour has not
            xml.writeEmptyElement("hotspot");
            xml.writeAttribute("name", QStringLiteral("spot%1").arg(++n));
            xml.writeAttribute("style", link ? "quillmere_door" : "quillmere_info");
            xml.writeAttribute("ath", number(yawFromPan(h.panDeg)));
            xml.writeAttribute("atv", number(h.tiltDeg));
            if (!h.title.isEmpty()) xml.writeAttribute("tooltip", htmlEscaped(h.title));
            if (link) {
                // Loaded by the door's style, by these two.
                xml.writeAttribute("linkedscene", writtenSceneId(graph, h.target));
                if (h.arrival) xml.writeAttribute("linkedscene_lookat", lookat(graph.scene(h.target), *h.arrival));
            } else {
                xml.writeAttribute("info_text", htmlEscaped(h.text));
                if (!h.picture.isEmpty()) xml.writeAttribute("info_picture", h.picture);
                if (!h.video.isEmpty()) xml.writeAttribute("info_video", h.video);
            }
        }
        xml.writeEndElement(); // scene
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    if (!staged.commit(error)) return false;
    return writeFile(folder + mainFile(stem), bytes, error);
}

bool readDouble(const QXmlStreamAttributes& a, const char* name, double& value)
{
    bool ok = false;
    const double v = a.value(QLatin1String(name)).toDouble(&ok);
    if (ok && std::isfinite(v)) value = v;
    return ok && std::isfinite(v);
}

void noteUnknown(const QXmlStreamAttributes& a, const QSet<QString>& known, const QString& where, QStringList& notCarried)
{
    for (const QXmlStreamAttribute& attribute : a)
        if (!known.contains(attribute.name().toString()))
            notCarried << QStringLiteral("%1: \"%2\"").arg(where, attribute.name().toString());
}

// A door as a file written by hand has it: an onclick that loads the scene, with the view to
// arrive at as loadscene's variables ("view.hlookat=90&view.vlookat=0&view.fov=70") or a lookat()
// after it. False when the action loads no scene it names.
bool readDoorAction(const QString& action, TourHotspot& spot)
{
    static const QRegularExpression load(QStringLiteral("loadscene\\(\\s*'?([A-Za-z0-9_\\-.]+)'?\\s*(?=[,)])(?:,\\s*([^,)]*))?"));
    const QRegularExpressionMatch m = load.match(action);
    if (!m.hasMatch()) return false;
    spot.kind = TourSpotKind::Link;
    spot.target = m.captured(1);
    TourView v;
    bool any = false;
    static const QRegularExpression var(QStringLiteral("view\\.(hlookat|vlookat|fov)\\s*=\\s*(-?[0-9.]+)"));
    for (auto it = var.globalMatch(m.captured(2)); it.hasNext();) {
        const QRegularExpressionMatch vm = it.next();
        const double value = vm.captured(2).toDouble();
        if (vm.captured(1) == QLatin1String("hlookat")) v.panDeg = panFromYaw(value);
        else if (vm.captured(1) == QLatin1String("vlookat")) v.tiltDeg = value;
        else v.hfovDeg = value;
        any = true;
    }
    static const QRegularExpression look(
        QStringLiteral("lookat\\(\\s*(-?[0-9.]+)\\s*,\\s*(-?[0-9.]+)\\s*(?:,\\s*(-?[0-9.]+))?"));
    if (const QRegularExpressionMatch lm = look.match(action, m.capturedEnd()); lm.hasMatch()) {
        v.panDeg = panFromYaw(lm.captured(1).toDouble());
        v.tiltDeg = lm.captured(2).toDouble();
        if (!lm.captured(3).isEmpty()) v.hfovDeg = lm.captured(3).toDouble();
        any = true;
    }
    if (any) spot.arrival = v;
    return true;
}

// The text an info spot written by hand shows: showtext()'s text, or the address openurl() opens.
QString infoActionText(const QString& action)
{
    static const QRegularExpression shown(QStringLiteral("(?:showtext|openurl)\\(\\s*(?:'([^']*)'|([^,)]*))"));
    const QRegularExpressionMatch m = shown.match(action);
    return m.hasMatch() ? (m.captured(1).isEmpty() ? m.captured(2).trimmed() : m.captured(1)) : QString();
}

// The size of a face a cube of single pictures (no levels) shows: its front picture's, read from
// the file's folder (never through a link, never outside it), or 0.
int faceSizeOf(const QString& folder, const QString& relative)
{
    const int fd = platform::openRegularFileBelow(folder.toStdString(), relative.toStdString());
    if (fd < 0) return 0;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return 0;
    }
    const QSize size = QImageReader(&file).size();
    return size.isValid() && size.width() == size.height() ? size.width() : 0;
}

bool read(const QString& path, TourGraph& graph, QString& error)
{
    graph = {};
    QByteArray bytes;
    if (!readFile(path, bytes, error)) return false;
    QXmlStreamReader xml(bytes);
    TourScene* scene = nullptr;
    TourLevel* level = nullptr;
    QString firstFromStart;
    int tileSize = 0; // the image's, which every level of it shares
    // Inside a scene's <image>, and the level its faces stand in when it has no <level> (a cube of
    // single pictures, or of tiles the image itself sizes), by index in the scene's levels.
    bool inImage = false;
    int imageFaceSize = 0;
    int implicitLevel = -1;
    const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    std::vector<TourPlanSpot> planSpots;
    // Inside the plan's layer or one of the skin's this program writes: their layers are its own.
    int ownLayers = 0;
    bool inPlan = false;
    NotCarriedTally unknownElements;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            error = QStringLiteral("%1: a document type declaration is not read").arg(path);
            return false;
        }
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("layer") && ownLayers > 0) --ownLayers;
            if (xml.name() == QLatin1String("scene")) scene = nullptr;
            if (xml.name() == QLatin1String("level")) level = nullptr;
            if (xml.name() == QLatin1String("image") && scene && inImage) {
                inImage = false;
                level = nullptr;
                if (implicitLevel >= 0) {
                    TourLevel& l = scene->levels[std::size_t(implicitLevel)];
                    l.faceSize = imageFaceSize > 0 ? imageFaceSize : faceSizeOf(folder, tourTilePath(l, 0, 0, 0));
                    l.tileSize = tileSize > 0 && imageFaceSize > 0 ? tileSize : l.faceSize;
                    if (l.faceSize < 1 || l.faceSize > maxTourFaceSize) {
                        error = QStringLiteral("scene %1: the cube's pictures cannot be read (%2)")
                                    .arg(scene->id, tourTilePath(l, 0, 0, 0));
                        return false;
                    }
                    // Largest first, as the other levels.
                    std::stable_sort(scene->levels.begin(), scene->levels.end(),
                                     [](const TourLevel& a, const TourLevel& b) { return a.faceSize > b.faceSize; });
                }
                implicitLevel = -1;
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        const QString name = xml.name().toString();
        const QXmlStreamAttributes a = xml.attributes();
        const QString where = scene ? QStringLiteral("scene %1").arg(scene->id) : QStringLiteral("tour");
        const bool ownName = a.value("name").startsWith(QLatin1String("quillmere_"));
        if (ownLayers == 0) inPlan = false;
        if (name == QLatin1String("layer") && ownLayers > 0) {
            ++ownLayers;
            // A scene's place on the plan: the spot that loads it, turned by its heading.
            static const QRegularExpression load(QStringLiteral("loadscene\\(\\s*([^,\\s)]+)"));
            TourPlanSpot place{load.match(a.value("onclick").toString()).captured(1), 0.0, 0.0, 0.0};
            if (inPlan && !place.scene.isEmpty() && readDouble(a, "x", place.x) && readDouble(a, "y", place.y)) {
                readDouble(a, "rotate", place.headingDeg);
                planSpots.push_back(place);
            }
        } else if (!scene && ownName && (name == QLatin1String("style") || name == QLatin1String("layer"))) {
            // The skin's styles and panels, written again with every export.
            if (name == QLatin1String("layer")) ownLayers = 1;
        } else if (name == QLatin1String("krpano")) {
            graph.title = a.value("title").toString();
            static const QRegularExpression start(QStringLiteral("loadscene\\(\\s*([^,\\s)]+)"));
            firstFromStart = start.match(a.value("onstart").toString()).captured(1);
            noteUnknown(a, {"version", "title", "onstart"}, where, graph.notCarried);
        } else if (name == QLatin1String("scene")) {
            graph.scenes.push_back({});
            scene = &graph.scenes.back();
            scene->id = a.value("name").toString();
            scene->title = a.value("title").toString();
            if (scene->title.isEmpty()) scene->title = scene->id;
            TourPlanSpot place{scene->id, 0.0, 0.0, 0.0};
            if (readDouble(a, "planx", place.x) && readDouble(a, "plany", place.y)) {
                readDouble(a, "planheading", place.headingDeg);
                planSpots.push_back(place);
            }
            noteUnknown(a, {"name", "title", "planx", "plany", "planheading"}, QStringLiteral("scene %1").arg(scene->id),
                        graph.notCarried);
        } else if (!scene && name == QLatin1String("layer") && a.value("name") == QLatin1String("floorplan")) {
            TourPlan plan;
            plan.image = a.value("url").toString();
            plan.width = a.value(a.hasAttribute("width") ? "width" : "planwidth").toInt();
            plan.height = a.value(a.hasAttribute("height") ? "height" : "planheight").toInt();
            if (!plan.image.isEmpty() && plan.width > 0 && plan.height > 0) graph.plan = plan;
            else graph.notCarried << QStringLiteral("tour: a floor plan without its picture or size");
            ownLayers = 1;
            inPlan = true;
            noteUnknown(a, {"name", "url", "keep", "align", "x", "y", "width", "height", "scale", "planwidth", "planheight"},
                        where, graph.notCarried);
        } else if (scene && name == QLatin1String("view")) {
            if (readDouble(a, "hlookat", scene->view.panDeg)) scene->view.panDeg = panFromYaw(scene->view.panDeg);
            readDouble(a, "vlookat", scene->view.tiltDeg);
            readDouble(a, "fov", scene->view.hfovDeg);
            // krpano's own default field is MFOV, the wider side's: on a screen wider than high the
            // horizontal one.
            const QString type = a.value("fovtype").toString().toUpper();
            if (!type.isEmpty() && type != QLatin1String("HFOV") && type != QLatin1String("MFOV"))
                graph.notCarried << QStringLiteral("%1: a field of view of type %2, read as horizontal").arg(where, type);
            // The range the view's edges are held in, unless the file turns it off.
            double hMin = -180.0, hMax = 180.0, vMin = -90.0, vMax = 90.0;
            bool bounded = false;
            for (const auto& [attribute, value] : {std::pair<const char*, double*>{"hlookatmin", &hMin},
                                                   {"hlookatmax", &hMax}, {"vlookatmin", &vMin}, {"vlookatmax", &vMax}})
                bounded = readDouble(a, attribute, *value) || bounded;
            const QString limit = a.value("limitview").toString().toLower();
            if (bounded && limit != QLatin1String("off")) scene->limits = tourLimitsOfYaws(hMin, hMax, vMin, vMax);
            noteUnknown(a, {"hlookat", "vlookat", "fov", "fovtype", "limitview", "hlookatmin", "hlookatmax", "vlookatmin",
                            "vlookatmax", "fovmin", "fovmax", "maxpixelzoom"},
                        where, graph.notCarried);
        } else if (scene && name == QLatin1String("image")) {
            tileSize = a.value("tilesize").toInt();
            imageFaceSize = a.value("tiledimagewidth").toInt();
            inImage = true;
            implicitLevel = -1;
            const QString type = a.value("type").toString().toUpper();
            if (!type.isEmpty() && type != QLatin1String("CUBE"))
                graph.notCarried << QStringLiteral("%1: an image of type \"%2\" (only cube tiles are read)")
                                        .arg(where, a.value("type").toString());
        } else if (scene && name == QLatin1String("level")) {
            scene->levels.push_back({});
            level = &scene->levels.back();
            level->faceSize = a.value("tiledimagewidth").toInt();
            level->tileSize = tileSize;
            if (level->faceSize < 1 || level->faceSize > (1 << 24) || tileSize < 1) {
                error = QStringLiteral("%1: a level without a size").arg(where);
                return false;
            }
            level->firstIndex = 1;
        } else if (scene && inImage && !level &&
                   (name == QLatin1String("cube") || std::find_if(std::begin(faceElements), std::end(faceElements), [&](const char* f) {
                                                         return name == QLatin1String(f);
                                                     }) != std::end(faceElements))) {
            // Faces straight in the image, as krpano's reference writes a cube of six pictures.
            if (implicitLevel < 0) {
                scene->levels.push_back({});
                implicitLevel = int(scene->levels.size()) - 1;
                scene->levels.back().firstIndex = 1;
            }
            if (a.hasAttribute("multires"))
                graph.notCarried << QStringLiteral("%1: the cube's sizes in \"multires\" (give each a <level>)").arg(where);
            TourLevel& l = scene->levels[std::size_t(implicitLevel)];
            const QString url = fromKrpanoPattern(a.value("url").toString());
            for (std::size_t f = 0; f < 6; ++f)
                if (name == QLatin1String("cube"))
                    l.facePattern[f] = QString(url).replace(QStringLiteral("%s"), QString(QLatin1Char(tourFaceLetters[f])));
                else if (name == QLatin1String(faceElements[f]))
                    l.facePattern[f] = url;
        } else if (level && (name == QLatin1String("cube") || std::find_if(std::begin(faceElements), std::end(faceElements),
                                                                             [&](const char* f) { return name == QLatin1String(f); }) != std::end(faceElements))) {
            const QString url = fromKrpanoPattern(a.value("url").toString());
            for (std::size_t f = 0; f < 6; ++f)
                if (name == QLatin1String("cube"))
                    level->facePattern[f] = QString(url).replace(QStringLiteral("%s"), QString(QLatin1Char(tourFaceLetters[f])));
                else if (name == QLatin1String(faceElements[f]))
                    level->facePattern[f] = url;
        } else if (scene && name == QLatin1String("hotspot")) {
            TourHotspot spot;
            double ath = 0.0;
            readDouble(a, "ath", ath);
            spot.panDeg = panFromYaw(ath);
            readDouble(a, "atv", spot.tiltDeg);
            // Captions and texts are markup to the viewer's text layers: read as the text they show.
            spot.title = htmlUnescaped(a.value("tooltip").toString());
            const QString style = a.value("style").toString();
            const bool ownStyle = style == QLatin1String("quillmere_door") || style == QLatin1String("quillmere_info");
            if (!style.isEmpty() && !ownStyle)
                graph.notCarried << QStringLiteral("%1, hotspot: its style \"%2\"").arg(where, style);
            const QString action = a.value("onclick").toString();
            if (!a.hasAttribute("linkedscene") && readDoorAction(action, spot)) {
                // A door written by hand: its own image and action.
                noteUnknown(a, {"name", "style", "ath", "atv", "tooltip", "onclick"},
                            where + QStringLiteral(", hotspot"), graph.notCarried);
            } else if (a.hasAttribute("linkedscene")) {
                spot.kind = TourSpotKind::Link;
                spot.target = a.value("linkedscene").toString();
                const QStringList look = a.value("linkedscene_lookat").toString().split(QLatin1Char(','));
                if (look.size() >= 2) {
                    TourView v;
                    bool okH = false, okV = false, okF = true;
                    v.panDeg = panFromYaw(look[0].toDouble(&okH));
                    v.tiltDeg = look[1].toDouble(&okV);
                    v.hfovDeg = look.size() >= 3 ? look[2].toDouble(&okF) : 90.0;
                    if (okH && okV && okF) spot.arrival = v;
                }
                noteUnknown(a, {"name", "style", "ath", "atv", "tooltip", "linkedscene", "linkedscene_lookat", "onclick"},
                            where + QStringLiteral(", hotspot"), graph.notCarried);
            } else {
                spot.text = htmlUnescaped(a.value("info_text").toString());
                if (!a.hasAttribute("info_text")) spot.text = infoActionText(action);
                spot.picture = a.value("info_picture").toString();
                spot.video = a.value("info_video").toString();
                if (!action.isEmpty() && spot.text.isEmpty())
                    graph.notCarried << QStringLiteral("%1, hotspot: its action \"%2\"").arg(where, action);
                noteUnknown(a, {"name", "style", "ath", "atv", "tooltip", "info_text", "info_picture", "info_video", "onclick"},
                            where + QStringLiteral(", hotspot"), graph.notCarried);
            }
            scene->hotspots.push_back(spot);
        } else if (name != QLatin1String("image")) {
            unknownElements.note(QStringLiteral("%1: the element <%2>").arg(where, name));
        }
    }
    unknownElements.appendTo(graph.notCarried);
    foldNotCarried(graph.notCarried);
    if (xml.hasError() || graph.scenes.empty()) {
        error = QStringLiteral("%1 is no tour: %2").arg(path, xml.hasError() ? xml.errorString() : QStringLiteral("no scene"));
        return false;
    }
    graph.firstScene = firstFromStart;
    if (graph.plan) graph.plan->spots = planSpots;
    else if (!planSpots.empty()) graph.notCarried << QStringLiteral("tour: places on a floor plan that has no picture");
    noteDanglingLinks(graph);
    return true;
}

QStringList writes(const QString& stem) { return {mainFile(stem), tilesFolder(stem) + QLatin1Char('/')}; }

} // namespace

const TourFormat& krpanoFormat()
{
    static const TourFormat format{"krpano", write, read, mainFile, true, writes};
    return format;
}

} // namespace tourgen
