// Tours as an XML file in the layout of the viewer "krpano" (its public documentation of the XML
// elements): <scene> with <view hlookat vlookat fov fovtype="HFOV">, a multi-resolution cube
// <image> of <level> elements with one element per face, and <hotspot ath atv> (degrees, atv
// growing downwards) whose links name their scene in "linkedscene" and the arrival view in
// "linkedscene_lookat". The program's own tiles (rows and columns from 1) are named where they lie;
// tiles counted from 0 (a tour read from another format) are linked into a layout of this one.
// The floor plan is a layer "floorplan" of the plan's picture (its size in "planwidth" and
// "planheight"), each placed scene's spot on it in its own "planx", "plany" and "planheading".
#include "plugins/tourgen/formats/FormatFiles.h"
#include "plugins/tourgen/formats/TourFormats.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace tourgen {

namespace {

using namespace formats;

constexpr const char* faceElements[6] = {"front", "right", "back", "left", "up", "down"};

QString number(double v) { return QString::number(v, 'g', 12); }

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

QString lookat(const TourView& v)
{
    return number(yawFromPan(v.panDeg)) + QLatin1Char(',') + number(v.tiltDeg) + QLatin1Char(',') + number(v.hfovDeg);
}

bool write(const TourGraph& graph, const QString& folder, const QString& stem, QString& error)
{
    bool ownLayout = false;
    for (const TourScene& s : graph.scenes)
        for (const TourLevel& l : s.levels) ownLayout = ownLayout || l.firstIndex != 1;
    StagedFolder staged;
    const QString tiles = stem + QStringLiteral("_krpano");
    if (ownLayout && !staged.begin(folder + tiles, error)) return false;
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement("krpano");
    xml.writeAttribute("version", "1.21");
    xml.writeAttribute("title", graph.title);
    xml.writeAttribute("onstart", QStringLiteral("loadscene(%1, null, MERGE);").arg(graph.firstScene));
    if (graph.plan) {
        xml.writeEmptyElement("layer");
        xml.writeAttribute("name", "floorplan");
        xml.writeAttribute("url", graph.plan->image);
        xml.writeAttribute("keep", "true");
        xml.writeAttribute("planwidth", QString::number(graph.plan->width));
        xml.writeAttribute("planheight", QString::number(graph.plan->height));
    }
    for (const TourScene& s : graph.scenes) {
        xml.writeStartElement("scene");
        xml.writeAttribute("name", s.id);
        xml.writeAttribute("title", s.title);
        if (graph.plan)
            for (const TourPlanSpot& p : graph.plan->spots)
                if (p.scene == s.id) {
                    xml.writeAttribute("planx", number(p.x));
                    xml.writeAttribute("plany", number(p.y));
                    xml.writeAttribute("planheading", number(p.headingDeg));
                }
        xml.writeEmptyElement("view");
        xml.writeAttribute("hlookat", number(yawFromPan(s.view.panDeg)));
        xml.writeAttribute("vlookat", number(s.view.tiltDeg));
        xml.writeAttribute("fovtype", "HFOV");
        xml.writeAttribute("fov", number(s.view.hfovDeg));
        xml.writeStartElement("image");
        xml.writeAttribute("type", "CUBE");
        xml.writeAttribute("multires", "true");
        xml.writeAttribute("tilesize", QString::number(s.levels.empty() ? 0 : s.levels.front().tileSize));
        if (ownLayout && !shareTiles(s, folder, staged.path(),
                                     [&](int level, int face, int row, int column) {
                                         return QStringLiteral("%1/%2/%3/%4_%5.jpg")
                                             .arg(s.id)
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
                                                          .arg(tiles, s.id)
                                                          .arg(n + 1)
                                                          .arg(QLatin1Char(tourFaceLetters[f]))
                                                    : toKrpanoPattern(l.facePattern[f]));
            }
            xml.writeEndElement();
        }
        xml.writeEndElement(); // image
        int n = 0;
        for (const TourHotspot& h : s.hotspots) {
            xml.writeEmptyElement("hotspot");
            xml.writeAttribute("name", QStringLiteral("spot%1").arg(++n));
            xml.writeAttribute("ath", number(yawFromPan(h.panDeg)));
            xml.writeAttribute("atv", number(h.tiltDeg));
            if (!h.title.isEmpty()) xml.writeAttribute("tooltip", h.title);
            if (h.kind == TourSpotKind::Link) {
                xml.writeAttribute("linkedscene", h.target);
                if (h.arrival) xml.writeAttribute("linkedscene_lookat", lookat(*h.arrival));
                const QString vars = h.arrival ? QStringLiteral("view.hlookat=%1&view.vlookat=%2&view.fov=%3")
                                                     .arg(number(yawFromPan(h.arrival->panDeg)),
                                                          number(h.arrival->tiltDeg), number(h.arrival->hfovDeg))
                                               : QStringLiteral("null");
                xml.writeAttribute("onclick", QStringLiteral("loadscene(%1, %2, MERGE, BLEND(1));").arg(h.target, vars));
            } else {
                xml.writeAttribute("info_text", h.text);
                if (!h.picture.isEmpty()) xml.writeAttribute("info_picture", h.picture);
                if (!h.video.isEmpty()) xml.writeAttribute("info_video", h.video);
            }
        }
        xml.writeEndElement(); // scene
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    if (ownLayout && !staged.commit(error)) return false;
    return writeFile(folder + stem + QStringLiteral(".xml"), bytes, error);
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
    std::vector<TourPlanSpot> planSpots;
    NotCarriedTally unknownElements;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            error = QStringLiteral("%1: a document type declaration is not read").arg(path);
            return false;
        }
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("scene")) scene = nullptr;
            if (xml.name() == QLatin1String("level")) level = nullptr;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        const QString name = xml.name().toString();
        const QXmlStreamAttributes a = xml.attributes();
        const QString where = scene ? QStringLiteral("scene %1").arg(scene->id) : QStringLiteral("tour");
        if (name == QLatin1String("krpano")) {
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
            plan.width = a.value("planwidth").toInt();
            plan.height = a.value("planheight").toInt();
            if (!plan.image.isEmpty() && plan.width > 0 && plan.height > 0) graph.plan = plan;
            else graph.notCarried << QStringLiteral("tour: a floor plan without its picture or size");
            noteUnknown(a, {"name", "url", "keep", "planwidth", "planheight"}, where, graph.notCarried);
        } else if (scene && name == QLatin1String("view")) {
            if (readDouble(a, "hlookat", scene->view.panDeg)) scene->view.panDeg = panFromYaw(scene->view.panDeg);
            readDouble(a, "vlookat", scene->view.tiltDeg);
            readDouble(a, "fov", scene->view.hfovDeg);
            const QString type = a.value("fovtype").toString().toUpper();
            if (!type.isEmpty() && type != QLatin1String("HFOV"))
                graph.notCarried << QStringLiteral("%1: a field of view of type %2, read as horizontal").arg(where, type);
            noteUnknown(a, {"hlookat", "vlookat", "fov", "fovtype"}, where, graph.notCarried);
        } else if (scene && name == QLatin1String("image")) {
            tileSize = a.value("tilesize").toInt();
            if (a.value("type").toString().toUpper() != QLatin1String("CUBE"))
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
            spot.title = a.value("tooltip").toString();
            if (a.hasAttribute("linkedscene")) {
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
                noteUnknown(a, {"name", "ath", "atv", "tooltip", "linkedscene", "linkedscene_lookat", "onclick"},
                            where + QStringLiteral(", hotspot"), graph.notCarried);
            } else {
                spot.text = a.value("info_text").toString();
                spot.picture = a.value("info_picture").toString();
                spot.video = a.value("info_video").toString();
                noteUnknown(a, {"name", "ath", "atv", "tooltip", "info_text", "info_picture", "info_video"},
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

QString mainFile(const QString& stem) { return stem + QStringLiteral(".xml"); }

} // namespace

const TourFormat& krpanoFormat()
{
    static const TourFormat format{"krpano", write, read, mainFile, true};
    return format;
}

} // namespace tourgen
