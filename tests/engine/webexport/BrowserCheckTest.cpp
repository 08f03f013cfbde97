// Opens exported tours in headless Chromium (test-only, Debian "chromium") as a visitor would:
// from disk and from a loopback HTTP server, without any switch that loosens the browser's rules
// for pages on disk. A small node script (browser_driver.js) drives the browser through its
// DevTools protocol with real mouse, key and touch input; this side exports the tours, writes the
// plan and judges what came back. Skipped without Chromium or node.
#include "engine/webexport/WebExportHost.h"
#include "engine/webexport/WebExportHotspots.h"

#include "engine/host/Folders.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/paths.h"
#include "plugins/tourgen/AppletSettingsBlob.h"
#include "tests/ScratchFolder.h"
#include "tests/support/RequiredReference.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <thread>

namespace {

using namespace norv;
using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;
using Rgb = std::array<double, 3>;

constexpr double deg = std::numbers::pi / 180;

bool haveBrowser()
{
    return std::system("command -v chromium >/dev/null 2>&1 && command -v node >/dev/null 2>&1") == 0;
}

// Colour of a direction (x right, y down, z ahead): a few stripes per quarter turn in each
// channel (k / 2 pi per radian), so a view that looks a few pixels off shows in the colours.
Rgb directionColour(double x, double y, double z, double k = 20)
{
    const double n = std::sqrt(x * x + y * y + z * z);
    return {128 + 100 * std::sin(k * x / n), 128 + 100 * std::sin(k * y / n),
            128 + 100 * std::sin(k * z / n)};
}

// The panorama's extent and how its rows map to tilt.
struct Extent
{
    double panSpan = 360, tiltMin = -90, tiltMax = 90;
    bool spherical = true;
    double tiltOfRow(double v) const // v in 0..1 from the top
    {
        if (spherical) return tiltMin + v * (tiltMax - tiltMin);
        const double t0 = std::tan(tiltMin * deg), t1 = std::tan(tiltMax * deg);
        return std::atan(t0 + v * (t1 - t0)) / deg;
    }
};

std::unique_ptr<StreamImage> directionPanorama(int width, int height, const Extent& e, double stripes = 20)
{
    auto image = std::make_unique<StreamImage>(width, height, PixelType::Rgba8, false);
    for (int y = 0; y < height; ++y) {
        RowPin row(*image, y, false, currentWorkerIndex());
        auto* px = row.as<PixelRgba8>();
        const double tilt = e.tiltOfRow((y + 0.5) / height) * deg;
        for (int x = 0; x < width; ++x) {
            const double pan = (x + 0.5) / width * e.panSpan * deg;
            const Rgb c = directionColour(std::sin(pan) * std::cos(tilt), std::sin(tilt),
                                          std::cos(pan) * std::cos(tilt), stripes);
            px[x] = {std::uint8_t(std::lround(c[2])), std::uint8_t(std::lround(c[1])),
                     std::uint8_t(std::lround(c[0])), 0};
        }
    }
    return image;
}

struct TourOptions
{
    std::string name = "tour";
    std::string folder; // below the scratch folder; the name when empty
    Extent extent;
    bool flat = false;
    bool json = false;
    std::u16string title = u"Browser check";
    std::u16string info;
    std::function<void(tourgen::AppletSettings&)> adjust;
    HotspotList* hotspots = nullptr;
    const GeoLocation* geotag = nullptr;
};

void exportTour(const ScratchFolder& dir, const TourOptions& o, const StreamImage& image)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    tourgen::AppletSettings s = tourgen::defaultAppletSettings(nullptr);
    s.ExtensionJSON = o.json;
    s.Title = o.title;
    s.InfoHTML = o.info;
    if (o.adjust) o.adjust(s);
    PanoramaSettings settings;
    settings.exportSettingsBlob = tourgen::packAppletSettings(s);
    WebExportDocument document;
    document.settings = &settings;
    document.flatImage = o.flat;
    document.panSpan = o.extent.panSpan;
    document.tiltMin = o.extent.tiltMin;
    document.tiltMax = o.extent.tiltMax;
    document.full360 = o.extent.panSpan >= 360;
    document.spherical = o.extent.spherical;
    AppletHotspots spots(o.hotspots);
    document.hotspotList = spots.recordList();
    document.geotag = o.geotag;
    const std::string folder = o.folder.empty() ? o.name : o.folder;
    std::filesystem::create_directories(dir.file(folder));
    configureInteractiveExport(document, image.width(), image.height(), true,
                               platform::fromUtf8(dir.file(folder + "/" + o.name + ".html")));
    ASSERT_EQ(runInteractiveExport(const_cast<StreamImage*>(&image), document, 1, true), 0);
}

// One run of the driver over a plan; the results of its pages by name.
std::map<std::string, QJsonObject> runBrowser(const ScratchFolder& dir, const QJsonArray& pages)
{
    QJsonObject plan{{"root", QString::fromStdString(dir.path)}, {"pages", pages}, {"totalMs", 540000}};
    writeBytes(dir.file("plan.json"), QJsonDocument(plan).toJson().toStdString());
    const std::string command = "node '" NORV_BROWSER_DRIVER "' '" + dir.file("plan.json") + "' '" +
                                dir.file("results.json") + "' 2>&1";
    const int rc = std::system(command.c_str());
    EXPECT_EQ(rc, 0) << "the browser could not be driven";
    const QJsonObject results =
        QJsonDocument::fromJson(QByteArray::fromStdString(readBytes(dir.file("results.json")))).object();
    std::map<std::string, QJsonObject> byName;
    for (const QJsonValue& p : results["pages"].toArray())
        byName[p["name"].toString().toStdString()] = p.toObject();
    return byName;
}

QJsonObject step(const char* what, QJsonObject more = {})
{
    more.insert("do", what);
    return more;
}
QJsonArray point(double x, double y)
{
    return {x, y};
}

QJsonObject viewState(const QJsonObject& page, int index)
{
    return page["steps"].toArray()[index].toObject()["value"].toObject();
}

// No script error, no dialog, no window opened, no self-check report, and the page's own title.
void expectQuietPage(const QJsonObject& page, const QString& title)
{
    EXPECT_TRUE(page["loaded"].toBool()) << QJsonDocument(page).toJson().toStdString();
    EXPECT_TRUE(page["errors"].toArray().isEmpty())
        << QJsonDocument(page["errors"].toArray()).toJson().toStdString();
    EXPECT_TRUE(page["dialogs"].toArray().isEmpty());
    EXPECT_TRUE(page["opened"].toArray().isEmpty());
    EXPECT_TRUE(page["finalStatus"]["functionErrors"].toArray().isEmpty())
        << QJsonDocument(page["finalStatus"].toObject()).toJson().toStdString();
    EXPECT_EQ(page["title"].toString(), title);
}

// The root object of an exported parameter file (either variant; the tours tested here hold no
// functions).
QJsonObject parameterFile(const ScratchFolder& dir, const std::string& relativePath)
{
    std::string text = readBytes(dir.file(relativePath));
    const std::string prefix = "QuillmereViewerParams = ";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object()["quillmereViewer"].toObject();
}

// Every tile the page asked for is a file of the export, and no tile request failed. (Other
// failures have their own causes: the browser's icon request, a data file read from disk.)
void expectOnlyWrittenTilesRequested(const ScratchFolder& dir, const QJsonObject& page)
{
    for (const QJsonValue& f : page["failed"].toArray())
        EXPECT_LT(f.toString().indexOf("_tiles/"), 0) << f.toString().toStdString();
    int tiles = 0;
    for (const QJsonValue& r : page["requests"].toArray()) {
        const QString url = r.toString();
        const int at = url.indexOf("_tiles/");
        if (at < 0) continue;
        ++tiles;
        const int folderStart = url.lastIndexOf('/', at) + 1;
        const std::string relative =
            QUrl::fromPercentEncoding(url.mid(url.lastIndexOf('/', folderStart - 2) + 1).toUtf8()).toStdString();
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(relative))) << relative;
    }
    EXPECT_GT(tiles, 0) << "the page loaded tiles";
}

// Mean channel error of the screenshot's central samples against the source seen from the view
// (pan, tilt, hfov), with the screen moved by (dx, dy) pixels.
double projectionError(const QImage& shot, double pan, double tilt, double hfov, double dx = 0, double dy = 0,
                       double stripes = 20)
{
    const int w = shot.width(), h = shot.height();
    if (w < 100 || h < 100) return 1e9;
    const double f = w / 2.0 / std::tan(hfov / 2 * deg);
    const double cp = std::cos(pan * deg), sp = std::sin(pan * deg), ct = std::cos(tilt * deg),
                 st = std::sin(tilt * deg);
    double sum = 0;
    int n = 0;
    for (int j = 0; j < 24; ++j)
        for (int i = 0; i < 40; ++i) {
            const int sx = w * (15 + i * 7 / 4) / 100, sy = h * (15 + j * 3) / 100;
            const double cx = (sx + 0.5 + dx - w / 2.0) / f, cy = (sy + 0.5 + dy - h / 2.0) / f, cz = 1;
            const double y1 = cy * ct + cz * st, z1 = -cy * st + cz * ct;
            const Rgb want = directionColour(cx * cp + z1 * sp, y1, -cx * sp + z1 * cp, stripes);
            const QRgb got = shot.pixel(sx, sy);
            sum += std::fabs(qRed(got) - want[0]) + std::fabs(qGreen(got) - want[1]) +
                   std::fabs(qBlue(got) - want[2]);
            n += 3;
        }
    return sum / n;
}

// Share of the pixels, every `step` pixels of the shot (of its central area where `central`), for
// which `test` holds.
template <class Test> double shareOf(const QImage& shot, bool central, int step, Test test)
{
    const int x0 = central ? shot.width() / 5 : 0, x1 = central ? shot.width() * 4 / 5 : shot.width();
    const int y0 = central ? shot.height() / 5 : 0, y1 = central ? shot.height() * 4 / 5 : shot.height();
    int hits = 0, total = 0;
    for (int y = y0; y < y1; y += step)
        for (int x = x0; x < x1; x += step) {
            hits += test(shot.pixel(x, y)) ? 1 : 0;
            ++total;
        }
    return total ? double(hits) / total : 0;
}

// Share of the central area that is not near black.
double drawnShare(const QImage& shot)
{
    return shareOf(shot, true, 7, [](QRgb c) { return qRed(c) + qGreen(c) + qBlue(c) > 60; });
}

// Share of the screen that shows no panorama: the pictures' colours keep clear of black and white,
// which lie outside it (the page's background, the white of partial cube tiles).
double outsideShare(const QImage& shot)
{
    return shareOf(shot, false, 1, [](QRgb c) {
        return std::min({qRed(c), qGreen(c), qBlue(c)}) >= 245 || std::max({qRed(c), qGreen(c), qBlue(c)}) <= 12;
    });
}

// Every export kind, both variants, from disk and over HTTP: the panorama shows, and a drag, a
// key press, a pinch and the toolbar's buttons change what they should.
TEST(BrowserCheck, EveryExportKindOpensAndNavigates)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    struct Kind
    {
        const char* name;
        Extent extent;
        bool flat;
        int width, height;
    } kinds[] = {
        {"flat", {}, true, 2400, 1200},
        {"cylinder", {120, -30, 30, false}, false, 1600, 600},
        {"partsphere", {180, -45, 60, true}, false, 1800, 1050},
        {"sphere", {}, false, 3200, 1600},
    };
    QJsonArray pages;
    for (const Kind& k : kinds) {
        const auto image = directionPanorama(k.width, k.height, k.extent);
        for (bool json : {false, true}) {
            TourOptions o;
            o.name = std::string(k.name) + (json ? "_json" : "_js");
            o.extent = k.extent;
            o.flat = k.flat;
            o.json = json;
            ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *image));
            for (const char* origin : {"file", "http"}) {
                QJsonArray steps{
                    step("shot", {{"file", QString::fromStdString(o.name) + "_" + origin + ".png"}}),
                    step("state")};
                // A flat image starts fitted into the window, where a drag has nothing to move: zoom first.
                const QJsonObject pinch =
                    step("pinch", {{"centre", point(320, 180)}, {"from", 200}, {"to", 260}});
                const QJsonObject drag = step("drag", {{"from", point(320, 160)}, {"to", point(420, 175)}});
                if (k.flat)
                    steps << pinch << drag;
                else
                    steps << drag << pinch;
                steps << step("key", {{"key", "ArrowRight"}}) << step("clickElement", {{"type", 5}})
                      << step("clickElement", {{"id", "playbutton"}})
                      << step("eval", {{"expr", "quilloViewer.viewers[0].status().playing"}})
                      << step("clickElement", {{"id", "playbutton"}})
                      << step("eval", {{"expr", "quilloViewer.viewers[0].status().playing"}})
                      << step("clickElement", {{"id", "hideTbButton"}}) << step("wait", {{"ms", 700}})
                      << step("eval", {{"expr", "quilloViewer.viewers[0].get('toolbar').visible"}})
                      << step("clickElement", {{"id", "showTbButton"}})
                      << step("eval", {{"expr", "document.querySelector('canvas.qvPano').width === 640 && "
                                                "!document.getElementById('quilloViewerReport')"}})
                      << step("wheel", {{"at", point(320, 180)}, {"delta", -600}, {"repeat", 8}})
                      << step("eval", {{"expr", "quilloViewer.viewers[0]._v.tiles.levels[0].width"}})
                      << step("wheel", {{"at", point(320, 180)}, {"delta", -600}, {"repeat", 2}});
                // A partial panorama looked at all round, near and far: only written tiles are asked for.
                if (!k.flat && k.extent.panSpan < 360 && std::string(origin) == "http")
                    for (double tilt : {-80, 0, 80})
                        for (double pan : {0, 120, 240})
                            steps << step("setView", {{"pan", pan}, {"tilt", tilt}, {"hfov", tilt ? 90 : 30}});
                pages.append(QJsonObject{{"name", QString::fromStdString(o.name + "_" + origin)},
                                         {"origin", origin},
                                         {"page", QString::fromStdString(o.name + "/" + o.name + ".html")},
                                         {"width", 640},
                                         {"height", 360},
                                         {"steps", steps}});
            }
        }
    }
    // The self-check a URL flag asks for: every tile of every level is there at its size.
    for (const char* tour : {"flat_js", "sphere_json", "partsphere_js", "cylinder_json"})
        pages.append(QJsonObject{
            {"name", QString("check_") + tour},
            {"origin", "http"},
            {"page", QString("%1/%1.html").arg(tour)},
            {"hash", "#check=all"},
            {"steps",
             QJsonArray{
                 step("eval",
                      {{"expr",
                        "new Promise(function(r){ (function w(){"
                        " var e = document.getElementById('quilloViewerReport'); if (e) r(e.textContent);"
                        " else setTimeout(w, 100); })(); })"},
                       {"await", true}}),
                 step("eval", {{"expr", "document.title"}})}}});
    // Any other value of the flag leaves a published page as it is: no report, its own title.
    pages.append(QJsonObject{
        {"name", "check_other"},
        {"origin", "http"},
        {"page", "sphere_json/sphere_json.html"},
        {"hash", "#check=1"},
        {"steps", QJsonArray{step("settle"),
                             step("eval", {{"expr", "[!!document.getElementById('quilloViewerReport'),"
                                                    " /^quilloViewer:/.test(document.title)]"}})}}});
    // Drawing follows the device pixel ratio.
    pages.append(QJsonObject{
        {"name", "dpr2"},
        {"origin", "file"},
        {"page", "sphere_js/sphere_js.html"},
        {"dpr", 2},
        {"steps", QJsonArray{step("eval", {{"expr", "document.querySelector('canvas.qvPano').width"}})}}});

    const auto results = runBrowser(dir, pages);
    for (const Kind& k : kinds)
        for (const char* variant : {"_js", "_json"})
            for (const char* origin : {"file", "http"}) {
                const std::string name = std::string(k.name) + variant + "_" + origin;
                SCOPED_TRACE(name);
                ASSERT_TRUE(results.count(name));
                const QJsonObject& page = results.at(name);
                expectQuietPage(page, "Browser check");
                expectOnlyWrittenTilesRequested(dir, page);
                const QJsonArray steps = page["steps"].toArray();
                for (const QJsonValue& s : steps)
                    EXPECT_FALSE(s.toObject().contains("error")) << s["error"].toString().toStdString();
                const QImage shot(
                    QString::fromStdString(dir.file(std::string(k.name) + variant + "_" + origin + ".png")));
                EXPECT_GT(drawnShare(shot), 0.9) << "the panorama is drawn";
                if (std::string(origin) == "file") {
                    EXPECT_EQ(page["finalStatus"]["renderer"].toString(), "2d")
                        << "WebGL may not read images from disk";
                }
                const QJsonObject start = viewState(page, 1);
                const QJsonObject afterFirst = viewState(page, 2), afterSecond = viewState(page, 3);
                const QJsonObject afterKey = viewState(page, 4), afterZoomButton = viewState(page, 5);
                if (k.flat) {
                    EXPECT_GT(afterFirst["zoom"].toDouble(), start["zoom"].toDouble()) << "a pinch zooms in";
                    EXPECT_LT(afterSecond["cx"].toDouble(), afterFirst["cx"].toDouble())
                        << "dragging right shows more of the left";
                    EXPECT_GT(afterKey["cx"].toDouble(), afterSecond["cx"].toDouble())
                        << "the right arrow key moves right";
                    EXPECT_GT(afterZoomButton["zoom"].toDouble(), afterKey["zoom"].toDouble())
                        << "the zoom-in button";
                } else {
                    EXPECT_LT(afterFirst["pan"].toDouble(), start["pan"].toDouble())
                        << "dragging right turns left";
                    EXPECT_LT(afterSecond["hfov"].toDouble(), afterFirst["hfov"].toDouble())
                        << "a pinch zooms in";
                    EXPECT_GT(afterKey["pan"].toDouble(), afterSecond["pan"].toDouble())
                        << "the right arrow key turns right";
                    EXPECT_LT(afterZoomButton["hfov"].toDouble(), afterKey["hfov"].toDouble())
                        << "the zoom-in button";
                }
                EXPECT_TRUE(steps[7]["value"].toBool()) << "the play button starts auto-play";
                EXPECT_FALSE(steps[9]["value"].toBool()) << "and stops it";
                EXPECT_FALSE(steps[12]["value"].toBool()) << "the hide button folds the toolbar away";
                EXPECT_TRUE(steps[14]["value"].toBool()) << "one full-size canvas, no self-check";
                // Zooming far in goes past the finest level's own pixels to the magnification the
                // file gives and no closer, for a small panorama too (no fixed closest field); a
                // second turn of the wheel goes no further.
                const std::string tour = std::string(k.name) + variant;
                const QJsonObject params =
                    parameterFile(dir, tour + "/" + tour + (std::string(variant) == "_json" ? ".json" : ".js"));
                const double maxZoom = params["control"]["maxzoom"].toDouble();
                EXPECT_EQ(maxZoom, 2.0);
                const double finest = steps[16]["value"].toDouble();
                const bool cube = params["node"]["image"]["projection"].toString() == "cubic";
                const double texelsPerRadian = cube ? finest / 2 : finest / (k.extent.panSpan * deg);
                for (int at : {15, 17}) {
                    const QJsonObject zoomed = viewState(page, at);
                    if (k.flat)
                        EXPECT_NEAR(zoomed["zoom"].toDouble(), maxZoom, 1e-6);
                    else
                        EXPECT_NEAR(zoomed["hfov"].toDouble(),
                                    std::max(5.0, 2 * std::atan(320 / (maxZoom * texelsPerRadian)) / deg), 0.05);
                }
            }
    for (const char* tour : {"flat_js", "sphere_json"}) {
        SCOPED_TRACE(tour);
        const std::string name = std::string("check_") + tour;
        ASSERT_TRUE(results.count(name));
        const QJsonObject report =
            QJsonDocument::fromJson(results.at(name)["steps"][0]["value"].toString().toUtf8()).object();
        EXPECT_TRUE(report["ok"].toBool()) << QJsonDocument(report).toJson().toStdString();
        EXPECT_EQ(results.at(name)["steps"][1]["value"].toString(), "quilloViewer:ok");
        EXPECT_GE(report["levels"].toArray().size(), 2);
        for (const QJsonValue& l : report["levels"].toArray()) {
            EXPECT_GT(l["expected"].toInt(), 0);
            EXPECT_EQ(l["loaded"].toInt(), l["expected"].toInt());
        }
    }
    ASSERT_TRUE(results.count("check_other"));
    EXPECT_EQ(results.at("check_other")["steps"][1]["value"].toArray(), (QJsonArray{false, false}));
    ASSERT_TRUE(results.count("dpr2"));
    EXPECT_EQ(results.at("dpr2")["steps"][0]["value"].toInt(), 2560);
}

// A red square picture file of the given side, and a hotspot showing it at (x, y) of the panorama.
void writeRedSquare(const std::string& path, int side)
{
    QImage red(side, side, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(path)));
}
std::unique_ptr<Hotspot> pictureSpot(const std::string& path, int side, double x, double y, int action)
{
    auto spot = std::make_unique<Hotspot>();
    spot->shape = HotspotShape::Picture;
    spot->picturePath = platform::fromUtf8(path);
    spot->pictureWidth = spot->pictureHeight = side;
    spot->x = x;
    spot->y = y;
    spot->action = action;
    return spot;
}

// The feel of the hands: every quick drag carries on after the release, two fingers zoom even
// when one of them lands on a hotspot (and a tap on it still opens it), and a phone held upright
// opens with the field the landscape window shows across its width along its height instead.
TEST(BrowserCheck, DragsThrowPinchesZoomAndPhonesFit)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    ASSERT_NO_FATAL_FAILURE(writeRedSquare(dir.file("spot.png"), 40));
    HotspotList spots;
    auto info = pictureSpot(dir.file("spot.png"), 40, 0.5, 0.5, 1); // straight ahead at pan 180
    info->infoText = "Spot";
    spots.append(std::move(info));
    TourOptions o;
    o.name = "hands";
    o.hotspots = &spots;
    ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *directionPanorama(2400, 1200, {})));
    TourOptions flat;
    flat.name = "flat";
    flat.flat = true;
    ASSERT_NO_FATAL_FAILURE(exportTour(dir, flat, *directionPanorama(2400, 1200, {})));

    const QString spotCentre = "(function(){ var r = quilloViewer.viewers[0].hotspots()[0].dom.getBoundingClientRect();"
                               " return [r.left + r.width / 2, r.top + r.height / 2]; })()";
    const QString fingerOnSpot = "(function(){ var p = " + spotCentre + ", e = document.elementFromPoint(p[0], p[1]);"
                                 " return quilloViewer.viewers[0].hotspots()[0].dom.contains(e); })()";
    const QJsonObject drag = step("drag", {{"from", point(150, 250)}, {"to", point(250, 260)}});
    QJsonArray desk{step("state"), step("setView", {{"pan", 180}, {"tilt", 0}, {"hfov", 90}}), drag, drag, drag,
                    step("setView", {{"pan", 180}, {"tilt", 0}, {"hfov", 90}}),
                    step("eval", {{"expr", fingerOnSpot}}),
                    step("pinch", {{"firstFingerAt", spotCentre}, {"from", 120}, {"to", 200}}),
                    step("setView", {{"pan", 180}, {"tilt", 0}, {"hfov", 90}}),
                    step("tap", {{"atExpr", spotCentre}}),
                    step("eval", {{"expr", "!!document.querySelector('.qvMsg')"}})};
    QJsonArray pages{
        QJsonObject{{"name", "desk"}, {"origin", "file"}, {"page", "hands/hands.html"}, {"width", 640}, {"height", 360},
                    {"steps", desk}},
        QJsonObject{{"name", "phone"}, {"origin", "file"}, {"page", "hands/hands.html"}, {"width", 390}, {"height", 844},
                    {"steps", QJsonArray{step("state"), step("eval", {{"expr", "[innerWidth, innerHeight]"}}),
                                         step("resize", {{"width", 844}, {"height", 390}}),
                                         step("resize", {{"width", 390}, {"height", 844}})}}},
        QJsonObject{{"name", "flat phone"}, {"origin", "file"}, {"page", "flat/flat.html"}, {"width", 844}, {"height", 390},
                    {"steps", QJsonArray{step("state"), step("resize", {{"width", 390}, {"height", 844}})}}}};
    const auto results = runBrowser(dir, pages);
    ASSERT_TRUE(results.count("desk") && results.count("phone") && results.count("flat phone"));
    const QJsonObject& page = results.at("desk");
    expectQuietPage(page, "Browser check");
    const QJsonArray s = page["steps"].toArray();
    for (int i : {2, 3, 4}) {
        SCOPED_TRACE(i);
        const QJsonObject released = s[i]["value"].toObject(), settled = s[i]["settled"].toObject();
        const double before = i == 2 ? 180 : s[i - 1]["settled"]["pan"].toDouble();
        EXPECT_LT(released["pan"].toDouble(), before) << "dragging right turns left";
        EXPECT_LT(settled["pan"].toDouble(), released["pan"].toDouble() - 0.5) << "and the turn carries on";
    }
    EXPECT_TRUE(s[6]["value"].toBool()) << "the first finger lands on the hotspot";
    EXPECT_LT(viewState(page, 7)["hfov"].toDouble(), 80) << "the two fingers zoom";
    EXPECT_TRUE(s[10]["value"].toBool()) << "a tap on the hotspot opens its text";

    // Upright, the field the landscape window had across its width runs along the phone's height.
    const QJsonObject& phone = results.at("phone");
    expectQuietPage(phone, "Browser check");
    const QJsonArray size = phone["steps"][1]["value"].toArray();
    ASSERT_EQ(size.size(), 2);
    const double aspect = size[1].toDouble() / size[0].toDouble();
    const double hfov = viewState(phone, 0)["hfov"].toDouble();
    const double vfov = 2 * std::atan(std::tan(hfov / 2 * deg) * aspect) / deg;
    EXPECT_NEAR(vfov, viewState(page, 0)["hfov"].toDouble(), 0.1);
    // Turned on its side, and back: the field along the long side stays along the long side.
    const QJsonArray s2 = phone["steps"].toArray();
    ASSERT_EQ(s2.size(), 4);
    for (int i : {2, 3}) ASSERT_EQ(s2[i]["size"].toArray().size(), 2);
    EXPECT_GT(s2[2]["size"][0].toDouble(), s2[2]["size"][1].toDouble()) << "landscape";
    EXPECT_NEAR(viewState(phone, 2)["hfov"].toDouble(), vfov, 0.1);
    EXPECT_NEAR(viewState(phone, 3)["hfov"].toDouble(), hfov, 0.1);
    // A flat picture shown whole stays whole when the phone is turned upright.
    const QJsonObject& flatPhone = results.at("flat phone");
    expectQuietPage(flatPhone, "Browser check");
    EXPECT_NEAR(viewState(flatPhone, 0)["zoom"].toDouble(), 390.0 / 1200, 1e-6);
    EXPECT_NEAR(viewState(flatPhone, 1)["zoom"].toDouble(), 390.0 / 2400, 1e-6);
}

// A throw keeps the speed of the hand however the moves arrive: merged into one event by a page
// busy drawing, with the moves' own time stamps, from a mouse and from a finger, in the 2D canvas
// (from disk) and in WebGL (over HTTP).
TEST(BrowserCheck, ThrowsKeepTheSpeedOfMergedMoves)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    TourOptions o;
    o.name = "throw";
    ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *directionPanorama(2400, 1200, {})));
    // 100 pixels in 8 moves 16 ms apart: 781 pixels a second over the last tenth of a second.
    constexpr double speed = 75 / 0.096;
    const QJsonObject ahead = step("setView", {{"pan", 180}, {"tilt", 0}, {"hfov", 90}});
    QJsonArray pages;
    for (const char* origin : {"file", "http"}) {
        QJsonArray steps{ahead};
        for (bool touch : {false, true})
            steps << step("drag", {{"from", point(150, 200)}, {"to", point(250, 200)}, {"busyMs", 400}, {"touch", touch}})
                  << ahead;
        steps << step("eval", {{"expr", "quilloViewer.viewers[0].status().renderer"}});
        pages.append(QJsonObject{{"name", origin}, {"origin", origin}, {"page", "throw/throw.html"}, {"width", 640},
                                 {"height", 360}, {"steps", steps}});
    }
    const auto results = runBrowser(dir, pages);
    for (const char* origin : {"file", "http"}) {
        ASSERT_TRUE(results.count(origin));
        const QJsonObject& page = results.at(origin);
        expectQuietPage(page, "Browser check");
        const QJsonArray s = page["steps"].toArray();
        ASSERT_EQ(s.size(), 6);
        EXPECT_EQ(s[5]["value"].toString(), std::string(origin) == "file" ? "2d" : "webgl");
        for (int i : {1, 3}) {
            SCOPED_TRACE(std::string(origin) + (i == 1 ? " mouse" : " touch"));
            EXPECT_FALSE(s[i].toObject().contains("error")) << s[i]["error"].toString().toStdString();
            const QJsonArray thrown = s[i]["thrown"].toArray();
            ASSERT_EQ(thrown.size(), 3);
            const QJsonArray events = thrown[2].toArray();
            EXPECT_LT(events.size(), 8) << "the browser merged the moves";
            EXPECT_NEAR(thrown[0].toDouble(), -speed, 0.2 * speed) << "thrown with the hand's speed";
            EXPECT_NEAR(thrown[1].toDouble(), 0, 0.1 * speed);
            const QJsonObject released = s[i]["value"].toObject(), settled = s[i]["settled"].toObject();
            EXPECT_LT(released["pan"].toDouble(), 180) << "dragging right turns left";
            EXPECT_LT(settled["pan"].toDouble(), released["pan"].toDouble() - 5) << "and the turn carries on";
        }
    }
}

// The desktop window and the upright phone a flick is checked on.
struct FlickDevice
{
    const char* name;
    int width, height;
    bool touch;
};
constexpr FlickDevice flickDevices[] = {{"desk", 640, 360, false}, {"phone", 390, 844, true}};

// One page of `page` a flick device and origin, named <device>_<origin>, with the steps
// `stepsFor(device)` gives it.
template <class Steps>
QJsonArray pagesOnEachFlickDevice(const QString& page, Steps stepsFor)
{
    QJsonArray pages;
    for (const FlickDevice& d : flickDevices)
        for (const char* origin : {"file", "http"})
            pages.append(QJsonObject{{"name", QString("%1_%2").arg(d.name, origin)}, {"origin", origin}, {"page", page},
                                     {"width", d.width}, {"height", d.height}, {"steps", stepsFor(d)}});
    return pages;
}

// Runs `check(name, device, steps)` on each of those pages of a run, once the page is held quiet.
template <class Check>
void forEachQuietFlickPage(const std::map<std::string, QJsonObject>& results, Check check)
{
    for (const FlickDevice& d : flickDevices)
        for (const char* origin : {"file", "http"}) {
            const std::string name = std::string(d.name) + "_" + origin;
            SCOPED_TRACE(name);
            const auto page = results.find(name);
            if (page == results.end()) {
                ADD_FAILURE() << "the page was not opened";
                continue;
            }
            expectQuietPage(page->second, "Browser check");
            check(name, d, page->second["steps"].toArray());
        }
}

// A quick 300-pixel flick carries on about a third of a turn whatever the moves' time stamps say:
// exact, rounded to a frame or to a tenth of a second (as browsers that guard privacy round
// them), or missing from a burst of moves that arrive at once. From disk and over HTTP, with the
// mouse on a desktop window and with a finger on an upright phone.
TEST(BrowserCheck, ThrowsStayInBoundsWhateverTheTimeStamps)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    TourOptions o;
    o.name = "flick";
    o.adjust = [](tourgen::AppletSettings& s) { s.AddToolbar = false; };
    ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *directionPanorama(2400, 1200, {})));
    // 300 pixels in 8 moves 16 ms apart: 2344 pixels a second over the last tenth of a second.
    constexpr double handSpeed = 225 / 0.096, fastest = 4000;
    const double grains[] = {0, 50.0 / 3, 100};
    const QJsonObject ahead = step("setView", {{"pan", 300}, {"tilt", 0}, {"hfov", 90}});
    const QJsonArray pages = pagesOnEachFlickDevice("flick/flick.html", [&](const FlickDevice& d) {
        const double x0 = d.width / 2.0 - 150, y = d.height / 2.0;
        QJsonArray steps{ahead};
        for (double grain : grains)
            steps << step("drag", {{"from", point(x0, y)}, {"to", point(x0 + 300, y)}, {"grainMs", grain},
                                   {"touch", d.touch}})
                  << ahead;
        steps << step("drag",
                      {{"from", point(x0, y)}, {"to", point(x0 + 300, y)}, {"noStamps", true}, {"touch", d.touch}});
        return steps;
    });
    forEachQuietFlickPage(runBrowser(dir, pages), [&](const std::string& name, const FlickDevice& d,
                                                      const QJsonArray& s) {
        ASSERT_EQ(s.size(), 8);
        // The turn a throw at the hand's own speed carries on: the speed dies away as e^(-4t).
        const double degreesPerPixel = std::tan(45 * deg) / (d.width / 2.0) / deg; // at 90 degrees across
        const double exactCarry = s[1]["carried"].toDouble();
        for (int i : {1, 3, 5, 7}) {
            SCOPED_TRACE(i == 7 ? std::string("burst") : "grain " + std::to_string(grains[i / 2]));
            EXPECT_FALSE(s[i].toObject().contains("error")) << s[i]["error"].toString().toStdString();
            const QJsonArray thrown = s[i]["thrown"].toArray();
            ASSERT_GE(thrown.size(), 2);
            const double speed = std::hypot(thrown[0].toDouble(), thrown[1].toDouble());
            const double carried = -s[i]["carried"].toDouble();
            std::printf("%s %s: thrown at %.0f px/s, carried on %.1f degrees\n", name.c_str(),
                        i == 7 ? "burst" : ("grain " + std::to_string(grains[i / 2])).c_str(), speed, carried);
            EXPECT_LT(thrown[0].toDouble(), 0) << "dragging right throws left";
            EXPECT_LE(speed, fastest * 1.001) << "never faster than the fastest throw";
            EXPECT_GT(carried, 0) << "the turn carries on";
            EXPECT_LT(carried, fastest / 4 * degreesPerPixel * 1.3) << "no further than the fastest throw";
            if (i == 7) continue;
            // Rounded stamps tell the time of the moves only to their grain: a tenth of a
            // second is most of this flick's time. At that grain a busy machine hands the
            // page the moves bunched; the pace of the moves in the drags before holds the
            // throw to the hand's speed all the same. A page slow to take the moves may count
            // them as long as their stamps say and one grain more: a tenth of a second's step
            // in the stamps then times the last 96 ms as 200, the least this grain can give.
            const double low = i == 1 ? 0.85 : i == 3 ? 0.7 : 0.45, high = i == 1 ? 1.15 : i == 3 ? 1.3 : 1.6;
            EXPECT_GT(speed, low * handSpeed) << "thrown with the hand's speed";
            EXPECT_LT(speed, high * handSpeed) << "thrown with the hand's speed";
            EXPECT_GT(carried, -low * exactCarry);
            EXPECT_LT(carried, -high * exactCarry);
        }
        // About a third of a turn on the desktop window (90 degrees across 640 pixels).
        if (!d.touch) {
            EXPECT_NEAR(-exactCarry, handSpeed / 4 * degreesPerPixel, 35);
        }
    });
}

// At a tenth-of-a-second grain a flick made within one grain carries one stamp on every move,
// and a page kept busy meanwhile gets those moves all at once: neither clock says how long they
// took. The flick still goes at the hand's speed, known from how fast the same hand's moves came
// in an earlier drag, not at the fastest throw. The hand settles first (a move, then a rest), so
// that no earlier stamp falls within the flick's tenth of a second.
TEST(BrowserCheck, ABunchedFlickAtATenthOfASecondKeepsTheHandsSpeed)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    TourOptions o;
    o.name = "bunched";
    o.adjust = [](tourgen::AppletSettings& s) { s.AddToolbar = false; };
    ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *directionPanorama(2400, 1200, {})));
    // 30 pixels every 16 ms. The press falls 90 ms into a grain and the first move 6 ms into the
    // next; after a rest of 185 ms the flick's six moves fall 7 to 87 ms into the grain after that.
    constexpr double handSpeed = 30 / 0.016, fastest = 4000;
    constexpr int flickMoves = 6;
    const QJsonObject ahead = step("setView", {{"pan", 300}, {"tilt", 0}, {"hfov", 90}});
    const QJsonArray pages = pagesOnEachFlickDevice("bunched/bunched.html", [&](const FlickDevice& d) {
        const double x0 = d.width / 2.0 - 105, y = d.height / 2.0;
        return QJsonArray{
            ahead,
            // An unhurried pan of 24 moves over four grains.
            step("drag", {{"from", point(x0, y)}, {"to", point(x0 + 240, y)}, {"grainMs", 100}, {"moves", 24},
                          {"touch", d.touch}}),
            ahead,
            step("drag", {{"from", point(x0, y)}, {"to", point(x0 + 30 * (flickMoves + 1), y)}, {"grainMs", 100},
                          {"phase", 0.9}, {"moves", flickMoves + 1}, {"restAfter", 1}, {"restMs", 185},
                          {"busyMs", 300}, {"touch", d.touch}})};
    });
    forEachQuietFlickPage(runBrowser(dir, pages), [&](const std::string& name, const FlickDevice&,
                                                      const QJsonArray& s) {
        ASSERT_EQ(s.size(), 4);
        for (int i : {1, 3}) EXPECT_FALSE(s[i].toObject().contains("error")) << s[i]["error"].toString().toStdString();
        const QJsonArray thrown = s[3]["thrown"].toArray();
        ASSERT_EQ(thrown.size(), 3);
        const double speed = std::hypot(thrown[0].toDouble(), thrown[1].toDouble());
        std::printf("%s: bunched flick thrown at %.0f px/s in %d events\n", name.c_str(), speed,
                    int(thrown[2].toArray().size()));
        EXPECT_LT(thrown[0].toDouble(), 0) << "dragging right throws left";
        EXPECT_GT(speed, 0.5 * handSpeed) << "thrown with the hand's speed";
        EXPECT_LT(speed, 1.6 * handSpeed) << "thrown with the hand's speed, not the fastest throw ("
                                          << fastest << " px/s)";
    });
}

// The toolbar's buttons and the hotspots are tab stops in the order they show in (the panorama
// first, then the hotspots from left to right, then the toolbar from left to right), each with
// the German name a screen reader reads, and Enter and Space act on them. The page says its
// language. A visitor who asked for less motion gets no auto-play.
TEST(BrowserCheck, KeyboardAndScreenReaderReachEveryControl)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    ASSERT_NO_FATAL_FAILURE(writeRedSquare(dir.file("spot.png"), 24));
    HotspotList spots;
    // File order is not screen order: the info spot lies right of the link.
    auto info = pictureSpot(dir.file("spot.png"), 24, 0.55, 0.5, 1);
    info->infoText = "Fenster nach Süden";
    spots.append(std::move(info));
    auto link = pictureSpot(dir.file("spot.png"), 24, 0.45, 0.5, 0);
    link->url = "https://example.org/";
    link->tooltip = "Zur Küche";
    spots.append(std::move(link));
    TourOptions o;
    o.name = "keys";
    o.hotspots = &spots;
    o.info = u"<b>Haus am See</b>";
    o.adjust = [](tourgen::AppletSettings& s) {
        s.HotspotsButton = s.AddVrMode = true;
        s.AutoPlay = true;
    };
    ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *directionPanorama(2400, 1200, {})));

    const QString shownToolbarButtons =
        "Array.from(quilloViewer.viewers[0].get('toolbar').dom.children).filter(function (e) {"
        " return e.getAttribute('role') === 'button' && getComputedStyle(e).display !== 'none'; })"
        ".map(function (e) { var r = e.getBoundingClientRect(); return [r.left, e.getAttribute('aria-label')]; })"
        ".sort(function (a, b) { return a[0] - b[0]; }).map(function (p) { return p[1]; })";
    const auto focus = [](const char* what) {
        return step("eval", {{"expr", QString("(%1).focus(), document.activeElement.getAttribute('aria-label')").arg(what)}});
    };
    const QString spot = "quilloViewer.viewers[0].hotspots().filter(function (s) { return !!s.hsinfo; })[0].dom";
    struct Device
    {
        const char* name;
        int width, height;
    } devices[] = {{"desk", 800, 450}, {"phone", 390, 844}};
    QJsonArray pages;
    for (const Device& d : devices)
        for (const char* origin : {"file", "http"}) {
            QJsonArray steps{
                step("eval", {{"expr", "quilloViewer.viewers[0].status().playing"}}),
                step("eval", {{"expr", "quilloViewer.viewers[0]._v.setPlaying(false), document.documentElement.lang"}}),
                step("setView", {{"pan", 180}, {"tilt", 0}, {"hfov", 90}}),
                step("axTree"),
                step("eval", {{"expr", shownToolbarButtons}}),
                step("tabs", {{"count", 20}}),
                focus("quilloViewer.viewers[0].get('infobutton').dom"),
                step("key", {{"key", "Enter"}}),
                step("eval", {{"expr", "!!document.querySelector('.qvMsg')"}}),
                focus("quilloViewer.viewers[0].get('playbutton').dom"),
                step("key", {{"key", " "}, {"code", "Space"}}),
                step("eval", {{"expr", "quilloViewer.viewers[0].status().playing"}}),
                step("key", {{"key", " "}, {"code", "Space"}}),
                focus(spot.toUtf8().constData()),
                step("key", {{"key", "Enter"}}),
                step("eval", {{"expr", "(document.querySelector('.qvMsg') || {}).textContent"}})};
            pages.append(QJsonObject{{"name", QString("%1_%2").arg(d.name, origin)}, {"origin", origin},
                                     {"page", "keys/keys.html"}, {"width", d.width}, {"height", d.height},
                                     {"steps", steps}});
        }
    pages.append(QJsonObject{{"name", "still"}, {"origin", "file"}, {"page", "keys/keys.html"}, {"reducedMotion", true},
                             {"steps", QJsonArray{step("eval", {{"expr", "quilloViewer.viewers[0].status().playing"}}),
                                                  step("wait", {{"ms", 6000}}),
                                                  step("eval", {{"expr", "quilloViewer.viewers[0].status().playing"}})}}});
    const auto results = runBrowser(dir, pages);
    const QStringList german{"Steuerleiste ausblenden", "Information", "Hotspots ein-/ausblenden",
                             "Nach links drehen", "Nach rechts drehen", "Nach oben schwenken",
                             "Nach unten schwenken", "Vergrößern", "Verkleinern", "Automatisch drehen",
                             "VR-Modus", "Vollbild"};
    for (const Device& d : devices)
        for (const char* origin : {"file", "http"}) {
            const std::string name = std::string(d.name) + "_" + origin;
            SCOPED_TRACE(name);
            ASSERT_TRUE(results.count(name));
            const QJsonObject& page = results.at(name);
            expectQuietPage(page, "Browser check");
            const QJsonArray s = page["steps"].toArray();
            ASSERT_EQ(s.size(), 16);
            for (const QJsonValue& v : s) EXPECT_FALSE(v.toObject().contains("error")) << v["error"].toString().toStdString();
            EXPECT_TRUE(s[0]["value"].toBool()) << "auto-play starts where nobody asked for less motion";
            EXPECT_EQ(s[1]["value"].toString(), "de");
            // Every shown button of the toolbar, and both hotspots, are named for the screen reader.
            const QStringList shown = s[4]["value"].toVariant().toStringList();
            EXPECT_GE(shown.size(), d.width > 600 ? 12 : 6) << shown.join(", ").toStdString();
            QMap<QString, QJsonObject> tree;
            // The element that takes the focus, where its text also shows as a caption.
            for (const QJsonValue& n : s[3]["value"].toArray())
                if (!tree.contains(n["name"].toString()) || n["focusable"].toBool())
                    tree.insert(n["name"].toString(), n.toObject());
            for (const QString& label : shown + QStringList{"Zur Küche", "Information 1"}) {
                SCOPED_TRACE(label.toStdString());
                ASSERT_TRUE(tree.contains(label));
                EXPECT_TRUE(tree[label]["focusable"].toBool());
                EXPECT_EQ(tree[label]["role"].toString(), label == "Zur Küche" ? "link" : "button");
            }
            const QStringList others{"Ton ein/aus", "Galerie", "Karte", "Gyroskop-Steuerung", "Vorheriges Panorama",
                                     "Nächstes Panorama"};
            for (const QString& label : shown)
                EXPECT_TRUE(german.contains(label) || others.contains(label)) << label.toStdString();
            if (d.width > 600) {
                for (const QString& label : german) EXPECT_TRUE(shown.contains(label)) << label.toStdString();
            }
            // The tab stops: the panorama, the hotspots left to right, the toolbar left to right.
            QStringList order;
            double lastX = -1;
            for (const QJsonValue& f : s[5]["value"].toArray()) {
                if (!f.isObject() || order.contains(f["name"].toString())) break;
                EXPECT_TRUE(f["shown"].toBool()) << f["name"].toString().toStdString();
                order << f["name"].toString();
                if (order.size() > 4) {
                    EXPECT_GT(f["x"].toDouble(), lastX) << f["name"].toString().toStdString();
                }
                lastX = f["x"].toDouble();
            }
            ASSERT_GE(order.size(), 3) << order.join(", ").toStdString();
            EXPECT_TRUE(order[0].startsWith("Panorama")) << order[0].toStdString();
            EXPECT_EQ(order.mid(1, 2), (QStringList{"Zur Küche", "Information 1"}));
            EXPECT_EQ(order.mid(3, int(shown.size())), shown);
            // Enter and Space act as a click does.
            EXPECT_EQ(s[6]["value"].toString(), "Information");
            EXPECT_TRUE(s[8]["value"].toBool()) << "Enter on the info button opens the info box";
            EXPECT_EQ(s[9]["value"].toString(), "Automatisch drehen");
            EXPECT_TRUE(s[11]["value"].toBool()) << "Space on the play button starts auto-play";
            EXPECT_EQ(s[13]["value"].toString(), "Information 1");
            EXPECT_EQ(s[15]["value"].toString(), "Fenster nach Süden") << "Enter on the hotspot opens its text";
        }
    ASSERT_TRUE(results.count("still"));
    expectQuietPage(results.at("still"), "Browser check");
    EXPECT_FALSE(results.at("still")["steps"][0]["value"].toBool()) << "no auto-play for less motion";
    EXPECT_FALSE(results.at("still")["steps"][2]["value"].toBool()) << "not after the restart time either";
}

// A partial panorama looked at up against its limits, tilted and zoomed out as far as it goes:
// every pixel of the screen shows the panorama, for a partial sphere and for a cylinder, in both
// renderers.
TEST(BrowserCheck, LimitsKeepEveryPixelOnThePanorama)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    const struct
    {
        const char* name;
        Extent extent;
        int width, height;
    } kinds[] = {{"partsphere", {180, -45, 60, true}, 1800, 1050},
                 // As tall as a cylinder of that width reaches at 30 degrees up and down.
                 {"cylinder", {120, -30, 30, false}, 1600, 882}};
    const double views[][3] = {{-50, -80, 60}, {400, 80, 60}, {-50, 80, 200}, {90, -80, 200}};
    QJsonArray pages;
    for (const auto& k : kinds) {
        TourOptions o;
        o.name = k.name;
        o.extent = k.extent;
        o.adjust = [](tourgen::AppletSettings& s) { s.AddToolbar = false; };
        o.title.clear();
        ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *directionPanorama(k.width, k.height, k.extent)));
        for (const char* origin : {"file", "http"}) {
            QJsonArray steps;
            for (std::size_t i = 0; i < std::size(views); ++i)
                steps << step("setView", {{"pan", views[i][0]}, {"tilt", views[i][1]}, {"hfov", views[i][2]}})
                      << step("shot", {{"file", QString("%1_%2_%3.png").arg(k.name, origin).arg(i)}}) << step("state");
            pages.append(QJsonObject{{"name", QString("%1_%2").arg(k.name, origin)},
                                     {"origin", origin},
                                     {"page", QString("%1/%1.html").arg(k.name)},
                                     {"width", 640},
                                     {"height", 360},
                                     {"steps", steps}});
        }
    }
    const auto results = runBrowser(dir, pages);
    for (const auto& k : kinds)
        for (const char* origin : {"file", "http"}) {
            const std::string name = std::string(k.name) + "_" + origin;
            SCOPED_TRACE(name);
            ASSERT_TRUE(results.count(name));
            expectQuietPage(results.at(name), k.name); // untitled: the page's own name
            for (std::size_t i = 0; i < std::size(views); ++i) {
                SCOPED_TRACE(i);
                const QImage shot(QString::fromStdString(dir.file(name + "_" + std::to_string(i) + ".png")));
                const QJsonObject view = viewState(results.at(name), int(3 * i + 2));
                EXPECT_LT(outsideShare(shot), 0.005)
                    << "pan " << view["pan"].toDouble() << " tilt " << view["tilt"].toDouble() << " hfov "
                    << view["hfov"].toDouble();
            }
            // Up against the limits the view still tilts: the limits do not simply hold it level.
            EXPECT_LT(viewState(results.at(name), 2)["tilt"].toDouble(), -5);
            EXPECT_GT(viewState(results.at(name), 5)["tilt"].toDouble(), 5);
        }
}

// Views across each of the twelve cube edges show the source as exactly as views facing a face,
// in the 2D canvas (from disk) and in WebGL where the browser has it (over HTTP).
TEST(BrowserCheck, CubeEdgesMatchTheSource)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    TourOptions o;
    o.name = "edges";
    o.adjust = [](tourgen::AppletSettings& s) { s.AddToolbar = false; };
    o.title.clear();
    // Detailed enough for a 90-degree view at one texel per pixel.
    ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *directionPanorama(3200, 1600, {})));
    struct View
    {
        double pan, tilt;
        bool edge;
    };
    std::vector<View> views;
    for (double pan : {0, 90, 180, 270}) views.push_back({pan, 0, false});
    views.push_back({0, -90, false});
    views.push_back({0, 90, false});
    for (double pan : {45, 135, 225, 315}) views.push_back({pan, 0, true});
    for (double pan : {0, 90, 180, 270}) {
        views.push_back({pan, -45, true});
        views.push_back({pan, 45, true});
    }
    QJsonArray pages;
    for (const char* origin : {"file", "http"}) {
        QJsonArray steps;
        for (std::size_t i = 0; i < views.size(); ++i)
            steps << step("setView", {{"pan", views[i].pan}, {"tilt", views[i].tilt}, {"hfov", 90}})
                  << step("shot", {{"file", QString("view_%1_%2.png").arg(origin).arg(i)}});
        steps << step("eval", {{"expr", "quilloViewer.viewers[0].status().renderer"}});
        pages.append(QJsonObject{{"name", origin},
                                 {"origin", origin},
                                 {"page", "edges/edges.html"},
                                 {"width", 960},
                                 {"height", 540},
                                 {"steps", steps}});
    }
    const auto results = runBrowser(dir, pages);
    for (const char* origin : {"file", "http"}) {
        SCOPED_TRACE(origin);
        ASSERT_TRUE(results.count(origin));
        const QJsonObject& page = results.at(origin);
        expectQuietPage(page, "edges"); // untitled: the page's own name
        double worstFace = 0, worstEdge = 0;
        for (std::size_t i = 0; i < views.size(); ++i) {
            const QImage shot(QString::fromStdString(
                dir.file(std::string("view_") + origin + "_" + std::to_string(i) + ".png")));
            const double e = projectionError(shot, views[i].pan, views[i].tilt, 90);
            (views[i].edge ? worstEdge : worstFace) = std::max(views[i].edge ? worstEdge : worstFace, e);
            EXPECT_LT(e, 12) << "view " << views[i].pan << "," << views[i].tilt;
        }
        std::printf("%s (%s): worst mean error facing a face %.2f, across an edge %.2f\n", origin,
                    page["steps"].toArray().last()["value"].toString().toUtf8().constData(), worstFace,
                    worstEdge);
        EXPECT_LE(worstEdge, worstFace * 1.25 + 1.0);
    }
}

// At the closest look (two screen pixels to a face pixel) every face of the cube lies where the
// source has it, to the pixel, in the 2D canvas (from disk) and in WebGL (over HTTP): moved a
// pixel either way along either axis, the screen fits the source worse.
TEST(BrowserCheck, CubeFacesLieOnTheSourceAtTheClosestLook)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    TourOptions o;
    o.name = "close";
    o.adjust = [](tourgen::AppletSettings& s) { s.AddToolbar = false; };
    o.title.clear();
    constexpr double stripes = 60; // a stripe pair every 53 panorama pixels
    ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *directionPanorama(3200, 1600, {}, stripes)));
    const double faces[][2] = {{0, 0}, {90, 0}, {180, 0}, {270, 0}, {0, -90}, {0, 90}};
    QJsonArray pages;
    for (const char* origin : {"file", "http"}) {
        QJsonArray steps;
        for (std::size_t i = 0; i < std::size(faces); ++i)
            steps << step("setView", {{"pan", faces[i][0]}, {"tilt", faces[i][1]}, {"hfov", 1}})
                  << step("shot", {{"file", QString("close_%1_%2.png").arg(origin).arg(i)}}) << step("state");
        pages.append(QJsonObject{{"name", origin}, {"origin", origin}, {"page", "close/close.html"}, {"width", 960},
                                 {"height", 540}, {"steps", steps}});
    }
    const auto results = runBrowser(dir, pages);
    constexpr double shifts[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const char* origin : {"file", "http"}) {
        ASSERT_TRUE(results.count(origin));
        expectQuietPage(results.at(origin), "close"); // untitled: the page's own name
        double worstCentred = 0, bestMoved = 1e9;
        for (std::size_t i = 0; i < std::size(faces); ++i) {
            SCOPED_TRACE(std::string(origin) + " face " + std::to_string(i));
            const QImage shot(QString::fromStdString(dir.file(std::string("close_") + origin + "_" +
                                                              std::to_string(i) + ".png")));
            const QJsonObject view = viewState(results.at(origin), int(3 * i + 2));
            const double hfov = view["hfov"].toDouble();
            EXPECT_LT(hfov, 60) << "a close look";
            const auto error = [&](double dx, double dy) {
                return projectionError(shot, view["pan"].toDouble(), view["tilt"].toDouble(), hfov, dx, dy, stripes);
            };
            const double centred = error(0, 0);
            worstCentred = std::max(worstCentred, centred);
            for (const auto& d : shifts) {
                const double moved = error(d[0], d[1]);
                bestMoved = std::min(bestMoved, moved);
                EXPECT_LT(centred, moved) << "moved by " << d[0] << ", " << d[1];
            }
        }
        std::printf("%s: mean error at the closest look at most %.2f, moved a pixel at least %.2f\n", origin,
                    worstCentred, bestMoved);
    }
}

// Texts from the project reach the page as text: a title, captions and messages full of markup
// and script, a link in mixed case with white space, and file names with '#', '&', '%' and
// spaces. The page opens, shows them literally and runs nothing.
TEST(BrowserCheck, HostileTextsShowLiterallyAndRunNothing)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    ASSERT_NO_FATAL_FAILURE(writeRedSquare(dir.file("spot #1 & 5%.png"), 16));
    HotspotList spots;
    auto link = pictureSpot(dir.file("spot #1 & 5%.png"), 16, 0.5, 0.5, 0);
    link->tooltip = "<img src=x onerror=alert('caption')>Door";
    link->url = " \tJaVaScRiPt:alert('link')";
    spots.append(std::move(link));
    auto info = pictureSpot(dir.file("spot #1 & 5%.png"), 16, 0.52, 0.6, 1);
    info->infoText = "<b>Bold</b><img src=x onerror=alert('info')><a href=' javascript:alert(1)'>bad</a>"
                     "<a href='https://example.org/'>good</a><script>alert('s')</script>";
    spots.append(std::move(info));
    auto flare = std::make_unique<Hotspot>(); // a lens flare in the initial view
    flare->shape = static_cast<HotspotShape>(9);
    flare->x = 0.55;
    flare->y = 0.45;
    spots.append(std::move(flare));

    TourOptions o;
    o.name = "Tour #1 & 50% x";
    o.title = u"<img src=x onerror=alert('title')>Tour \"#1\" & <b>50%</b>";
    o.info = u"<i>Info</i><svg onload=alert('svg')></svg><iframe src='javascript:alert(2)'></iframe>"
             u"<a href=\"#\">Nach oben</a>";
    o.hotspots = &spots;
    ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *directionPanorama(1600, 800, {})));

    const QString messageCheck =
        "(function(){ var m = document.querySelector('.qvMsg'); if (!m) return 'no message';"
        " return [m.querySelectorAll('img,svg,iframe,script').length, m.querySelectorAll('b,i').length,"
        " Array.from(m.querySelectorAll('a')).map(function(a){ return a.getAttribute('href') || ''; "
        "}).join(' ')].join('|'); })()";
    QJsonArray steps{
        step(
            "eval",
            {{"expr", "document.querySelector('.qvText') && document.querySelector('.qvText').textContent"}}),
        step("clickElement", {{"id", "infobutton"}}),
        step("eval", {{"expr", messageCheck}}),
        step("clickElement", {{"id", "infobutton"}}),
        step("eval",
             {{"expr",
               "(function(){ var s = quilloViewer.viewers[0].hotspots(); s[1].dom.click(); return 1; })()"}}),
        step("eval", {{"expr", messageCheck}}),
        step("eval", {{"expr", "(function(){ var s = quilloViewer.viewers[0].hotspots(); s[0].dom.click(); "
                               "return location.href; })()"}}),
        step("eval", {{"expr", "document.querySelector('.qvSpotLabel').textContent"}}),
        step("wait", {{"ms", 300}}),
        step("eval", {{"expr", "!!document.createElement('canvas').getContext('webgl') + ' ' + "
                               "quilloViewer.viewers[0].status().renderer"}})};
    QJsonArray pages;
    for (const char* origin : {"file", "http"})
        pages.append(QJsonObject{{"name", origin},
                                 {"origin", origin},
                                 {"page", QString::fromStdString(o.name + "/" + o.name + ".html")},
                                 {"steps", steps}});
    const auto results = runBrowser(dir, pages);
    for (const char* origin : {"file", "http"}) {
        SCOPED_TRACE(origin);
        ASSERT_TRUE(results.count(origin));
        const QJsonObject& page = results.at(origin);
        expectQuietPage(page, "Tour \"#1\" & 50%");
        const QJsonArray s = page["steps"].toArray();
        EXPECT_EQ(s[0]["value"].toString(), QString::fromStdU16String(o.title))
            << "the title as the text it is";
        EXPECT_EQ(s[2]["value"].toString(), "0|1|")
            << "info box: italic kept, nothing active, no link (a link to the page's own top leads nowhere)";
        EXPECT_EQ(s[5]["value"].toString().toStdString(), "0|1| https://example.org/")
            << "hotspot text: bold kept, the script link without its address, the good link";
        EXPECT_TRUE(s[6]["value"].toString().endsWith(".html"))
            << "the mixed-case script link is not followed";
        EXPECT_EQ(s[7]["value"].toString(), "<img src=x onerror=alert('caption')>Door");
        EXPECT_FALSE(page.contains("navigatedTo") && !page["navigatedTo"].toString().endsWith(".html"));
        // WebGL where the browser has it and lets it read the images; the 2D canvas from disk.
        const QString renderer = s[9]["value"].toString();
        EXPECT_EQ(renderer, std::string(origin) == "file"
                                ? (renderer.startsWith("true") ? "true 2d" : "false 2d")
                                : (renderer.startsWith("true") ? "true webgl" : "false 2d"));
    }
}

// Every control the skin file can hold, in the designs with their own drawing rules: the
// handlers compile and run without error, the context menu opens with its captions, and the
// gallery's edge button opens the tour's other panorama.
TEST(BrowserCheck, SkinControlsWork)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    const auto image = directionPanorama(2400, 1200, {});
    GeoLocation here, there;
    here.latitude = 47.5;
    here.longitude = 9.2;
    here.positionSet = true;
    here.direction = 30;
    here.directionSet = true;
    there = here;
    there.longitude = 9.3;
    QJsonArray pages;
    for (int design : {1, 4, 7}) {
        for (const char* name : {"first", "second"}) {
            TourOptions o;
            o.name = "design" + std::to_string(design);
            o.geotag = std::string(name) == "first" ? &here : &there;
            o.json = design == 4;
            // An info box puts a handler into the node, which keeps a script-variant file out of
            // the next export's gallery (only data-variant files are read back).
            if (design == 4) o.info = u"<b>Info</b>";
            o.adjust = [design](tourgen::AppletSettings& s) {
                s.TBDesign = design;
                s.AddGallery = s.GalleryThumbnailVisible = true;
                s.AddMap = s.MapVisible = true;
                s.GmAPIKey = u"test-key-0123456789";
                s.AddOrientation = s.PositionNorth = true;
                s.OrientationElement = design == 7 ? 10 : design == 4 ? 8 : 1;
                s.AddCloseButton = true;
                s.AddVrMode = s.AddGyro = s.GyroButton = s.HotspotsButton = s.ShowInfoBox = true;
                s.LittlePlanetIntro = design == 7;
                // Unquoted handlers keep a script-variant file out of the next export's gallery.
                s.HideOnInactivity = design == 4;
            };
            // Both panoramas of a tour lie in one folder; the second export lists the first.
            o.folder = o.name;
            if (std::string(name) == "first") o.name = "first";
            ASSERT_NO_FATAL_FAILURE(exportTour(dir, o, *image));
        }
        const QString page = QString("design%1/design%1.html").arg(design);
        const QString ids =
            "['toolbar','thumbnailGallery','map','closeButton','showTbButton','galleryBtnNext',"
            "'infobutton','gyrobutton','vrButton','hotspotsButton','leftStereoButton'].filter("
            "function(id){ return !quilloViewer.viewers[0].get(id); }).join(',')";
        QJsonArray steps{
            step("eval", {{"expr", ids}}),
            step("eval", {{"expr", "!!document.querySelector('.qvMsg')"}}),
            step("click", {{"at", point(640, 300)}, {"button", "right"}}),
            step("eval", {{"expr", "Array.from(document.querySelectorAll('.qvMenu div')).map(function(d){ "
                                   "return d.textContent; }).join('|')"}}),
            step("eval", {{"expr", "document.querySelectorAll('.qvThumb').length"}}),
            step("clickElement", {{"id", "galleryBtnNext"}}),
            step("settle"),
            step("eval", {{"expr", "quilloViewer.viewers[0]._v.paramUrl.split('/').pop()"}}),
            step("key", {{"key", "ArrowLeft"}}),
            step("clickElement", {{"id", "fullscreenButton"}}),
            step("eval", {{"expr", "!!document.fullscreenElement"}}),
            step("eval", {{"expr", "quilloViewer.viewers[0].status().functionErrors.join('; ')"}})};
        pages.append(QJsonObject{{"name", QString::number(design)},
                                 {"origin", design == 4 ? "http" : "file"},
                                 {"page", page},
                                 {"steps", steps}});
    }
    const auto results = runBrowser(dir, pages);
    for (int design : {1, 4, 7}) {
        SCOPED_TRACE(design);
        const std::string name = std::to_string(design);
        ASSERT_TRUE(results.count(name));
        const QJsonObject& page = results.at(name);
        expectQuietPage(page, "Browser check");
        const QJsonArray s = page["steps"].toArray();
        EXPECT_EQ(s[0]["value"].toString(), "") << "controls missing";
        EXPECT_EQ(s[1]["value"].toBool(), design == 4) << "the info box shows at start";
        // Without a motion sensor the gyroscope entry stays hidden.
        EXPECT_EQ(s[3]["value"].toString().toStdString(),
                  "Fullscreen|Normal View|LittlePlanet View|About Quillmere...");
        EXPECT_EQ(s[4]["value"].toInt(), 2) << "the gallery lists both panoramas";
        EXPECT_EQ(s[7]["value"].toString().toStdString(), design == 4 ? "first.json" : "first.js")
            << "the next panorama opened";
        EXPECT_TRUE(s[10]["value"].toBool()) << "the full-screen button";
        // After the little-planet intro the view is an ordinary one again and answers the keys.
        EXPECT_EQ(viewState(page, 8)["lp"].toDouble(), 0);
        EXPECT_LT(viewState(page, 8)["hfov"].toDouble(), 140);
        EXPECT_EQ(s[11]["value"].toString(), "");
    }
}

// The colour of every pixel of export `round` of the re-exported tour below: four levels in each
// channel, so that each of its 31 exports differs from every other by at least 60 in a channel.
Rgb roundColour(int round)
{
    constexpr double levels[] = {40, 100, 160, 220};
    return {levels[round % 4], levels[round / 4 % 4], levels[round / 16 % 4]};
}

// What a shot of the re-exported tour shows in its central area: the share of samples in the
// colour of export `round`, and the share in the colour of any other export.
struct DrawnExports
{
    double own = 0, other = 0;
};
DrawnExports drawnExports(const QImage& shot, int round, int rounds)
{
    const auto near = [](QRgb c, const Rgb& want) {
        return std::max({std::fabs(qRed(c) - want[0]), std::fabs(qGreen(c) - want[1]),
                         std::fabs(qBlue(c) - want[2])}) < 25;
    };
    DrawnExports drawn;
    drawn.own = shareOf(shot, true, 5, [&](QRgb c) { return near(c, roundColour(round)); });
    drawn.other = shareOf(shot, true, 5, [&](QRgb c) {
        for (int r = 0; r <= rounds; ++r)
            if (r != round && near(c, roundColour(r))) return true;
        return false;
    });
    return drawn;
}

// A page open over HTTP while its tour is exported again, thirty times: while each export is
// written the page keeps turning and fetching its tiles; once the new export is in place the open
// page, looking somewhere else, still draws only its own export's tiles, and loaded again only the
// new one's. No round mixes two exports on the screen, and no tile the page asks for is missing.
TEST(BrowserCheck, APageOpenWhileItsTourIsExportedAgainDrawsOneExportsTiles)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    constexpr int rounds = 30;
    const auto exportRound = [&](int round) {
        StreamImage image(3200, 1600, PixelType::Rgba8, false);
        const Rgb c = roundColour(round);
        for (int y = 0; y < image.height(); ++y) {
            RowPin row(image, y, false, currentWorkerIndex());
            auto* px = row.as<PixelRgba8>();
            for (int x = 0; x < image.width(); ++x)
                px[x] = {std::uint8_t(c[2]), std::uint8_t(c[1]), std::uint8_t(c[0]), 0};
        }
        exportTour(dir, TourOptions{}, image);
    };
    ASSERT_NO_FATAL_FAILURE(exportRound(0));
    // Each round: the page sweeps the front while the export is written, then looks closely at
    // the back, whose finest tiles it has not fetched yet, before it is loaded again.
    QJsonArray steps;
    constexpr int stepsPerRound = 8, closeLook = 5;
    for (int round = 1; round <= rounds; ++round) {
        const QString n = QString::number(round);
        steps << step("eval", {{"expr", "window.qvSweep = 0; window.qvTurn = setInterval(function () { var k = ++qvSweep;"
                                        " quilloViewer.viewers[0].setView(-60 + k * 13 % 120, (k % 3 - 1) * 20, 30);"
                                        " }, 40); 1"}})
              << step("signal", {{"file", "ready-" + n}}) << step("waitFor", {{"file", "done-" + n}})
              << step("eval", {{"expr", "clearInterval(window.qvTurn); 1"}})
              << step("setView", {{"pan", 180}, {"tilt", round % 3 * 40 - 40}, {"hfov", 20}})
              << step("shot", {{"file", "open-" + n + ".png"}}) << step("reload")
              << step("shot", {{"file", "loaded-" + n + ".png"}});
    }
    const QJsonArray pages{QJsonObject{{"name", "browsed"},
                                       {"origin", "http"},
                                       {"page", "tour/tour.html"},
                                       {"width", 400},
                                       {"height", 300},
                                       {"steps", steps}}};
    std::atomic<bool> driven{false};
    std::map<std::string, QJsonObject> results;
    std::thread browser([&] {
        results = runBrowser(dir, pages);
        driven = true;
    });
    // Each export waits until the page is turning; one the page never reaches ends the rounds.
    for (int round = 1; round <= rounds; ++round) {
        const std::string ready = dir.file("ready-" + std::to_string(round));
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!driven && !std::filesystem::exists(ready) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!std::filesystem::exists(ready)) {
            ADD_FAILURE() << "the page did not reach round " << round;
            break;
        }
        exportRound(round);
        writeBytes(dir.file("done-" + std::to_string(round)), "");
    }
    browser.join();
    ASSERT_TRUE(results.count("browsed"));
    const QJsonObject& page = results.at("browsed");
    expectQuietPage(page, "Browser check");
    for (const QJsonValue& s : page["steps"].toArray())
        EXPECT_FALSE(s.toObject().contains("error")) << s["error"].toString().toStdString();
    int mixed = 0, missing = 0, fetchedAfter = 0, roundsFetching = 0;
    for (const QJsonValue& f : page["failed"].toArray())
        if (f.toString().contains("_tiles/")) ++missing;
    const QJsonArray stepsDone = page["steps"].toArray(), requests = page["requests"].toArray();
    ASSERT_EQ(stepsDone.size(), rounds * stepsPerRound);
    // The export folder a tile request names ("v7-aBcDeF"), or nothing for another request.
    const auto versionOf = [&](int request) {
        const QString url = requests[request].toString();
        const int at = url.indexOf("_tiles/") + 7;
        const int slash = at >= 7 ? url.indexOf('/', at) : -1;
        return slash > at ? url.mid(at, slash - at) : QString();
    };
    int loadedFrom = 0; // the first request of the page as loaded last
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        const int exported = stepsDone[(round - 1) * stepsPerRound + 2]["requests"].toInt();
        const int looked = stepsDone[(round - 1) * stepsPerRound + closeLook]["requests"].toInt();
        // Every tile the open page fetched, before the export and after it, is of its own export.
        QStringList versions;
        for (int r = loadedFrom; r < looked; ++r)
            if (const QString v = versionOf(r); !v.isEmpty() && !versions.contains(v)) versions << v;
        bool twoExports = versions.size() > 1;
        EXPECT_EQ(versions.size(), 1) << versions.join(' ').toStdString();
        // The open page's own tiles asked for once the next export was in place, up to the next
        // round's export: a loaded machine reports a request well after the step that made it.
        const int nextExported = round < rounds ? stepsDone[round * stepsPerRound + 2]["requests"].toInt()
                                                : int(requests.size());
        const int before = fetchedAfter;
        for (int r = exported; r < nextExported; ++r)
            fetchedAfter += !versions.isEmpty() && versionOf(r) == versions.front() ? 1 : 0;
        roundsFetching += fetchedAfter > before ? 1 : 0;
        loadedFrom = looked;
        // And what it draws: the page before the export, and the page loaded after it.
        for (const auto& [shot, shows] : {std::pair{"open-", round - 1}, std::pair{"loaded-", round}}) {
            const DrawnExports drawn =
                drawnExports(QImage(QString::fromStdString(dir.file(shot + std::to_string(round) + ".png"))), shows,
                             rounds);
            twoExports = twoExports || drawn.other > 0;
            EXPECT_GT(drawn.own, 0.95) << shot << " shows export " << shows;
        }
        mixed += twoExports ? 1 : 0;
    }
    // The open pages went on fetching tiles of their own once the next export was in place.
    // A loaded machine leaves some rounds with the close look drawn from tiles the sweep already
    // had, so a third of the rounds fetching is enough to have tried the export under the page.
    std::printf("%d tiles of the open pages fetched after their tour was exported again, in %d of %d rounds\n",
                fetchedAfter, roundsFetching, rounds);
    EXPECT_GE(roundsFetching, rounds / 3);
    EXPECT_EQ(mixed, 0) << "rounds with tiles of another export on the screen";
    EXPECT_EQ(missing, 0) << "tile requests that failed";
}

} // namespace
