// Tours the batch mode writes, opened in headless Chromium (test-only, Debian "chromium") from disk
// and over a loopback HTTP server, on a desktop window and an upright phone, by the driver of the
// browser tests (tests/engine/webexport/browser_driver.js). The command line is parsed and run as
// the program runs it; the projects are full spheres made where the batch opens them. Skipped
// without Chromium or node.
#include "ui/shell/BatchRun.h"

#include "engine/host/Folders.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/paths.h"
#include "plugins/tourgen/AppletSettingsBlob.h"
#include "plugins/tourgen/formats/FormatFiles.h"
#include "plugins/tourgen/formats/TourFormats.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/InertPanorama.h"
#include "tests/support/RequiredReference.h"
#include "tests/ui/shell/TourBrowser.h"
#include "ui/shell/BatchDocument.h"
#include "ui/shell/BatchDocumentSteps.h"
#include "ui/shell/CommandLine.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QUrl>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <span>

namespace {

using namespace norv;
using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;
using namespace tourbrowser;
namespace fs = std::filesystem;

class SpherePanorama : public InertPanorama
{
public:
    explicit SpherePanorama(BatchDocument& d) : InertPanorama(u"scene", 1, &d.state, &d.settings, &d.geoLocation)
    {
        projectKind = 2;
    }
};

// A full sphere in one colour, with faint stripes so that each level's tiles differ.
std::unique_ptr<StreamImage> colouredSphere(std::array<std::uint8_t, 3> rgb, int width = 2400)
{
    const int height = width / 2;
    auto image = std::make_unique<StreamImage>(width, height, PixelType::Rgba8, false);
    for (int y = 0; y < height; ++y) {
        RowPin row(*image, y, false, currentWorkerIndex());
        auto* px = row.as<PixelRgba8>();
        for (int x = 0; x < width; ++x) {
            const int stripe = ((x / 40 + y / 40) % 2) * 12;
            px[x] = {std::uint8_t(rgb[2] + stripe), std::uint8_t(rgb[1] + stripe), std::uint8_t(rgb[0] + stripe), 0};
        }
    }
    return image;
}

void writeSquare(const std::string& path)
{
    QImage square(24, 24, QImage::Format_RGB32);
    square.fill(Qt::yellow);
    ASSERT_TRUE(square.save(QString::fromStdString(path)));
}

// A link hotspot showing the picture at (x, y) of the panorama.
std::unique_ptr<Hotspot> linkSpot(const std::string& picture, double x, double y, const std::string& url, int effect)
{
    auto spot = std::make_unique<Hotspot>();
    spot->shape = HotspotShape::Picture;
    spot->picturePath = platform::fromUtf8(picture);
    spot->pictureWidth = spot->pictureHeight = 24;
    spot->x = x;
    spot->y = y;
    spot->action = 0;
    spot->url = url;
    spot->effect = effect;
    return spot;
}

CommandLine commandLine(const QStringList& arguments)
{
    return parseCommandLine(QStringList{"Quillmere"} + arguments, [](const QString& path) {
        return path.endsWith(QLatin1String(".qzp")) && QFileInfo(path).isFile();
    });
}

struct Room
{
    const char* project;
    std::array<std::uint8_t, 3> colour;
    const char* door;
    int effect;
    const char* info = nullptr; // an info hotspot's text (markup allowed), 90 degrees right of the start, below the horizon
    int width = 2400;           // the panorama's, which its faces' sizes come from
    const char* doorTitle = ""; // the door's tooltip
};

// The rooms' projects, one tour made of them by the batch mode in "<folder>/rundgang.html" (the
// first room's page; the others beside it under their projects' names), its parameter files of
// the data variant (".json") when `json`.
void makeHouse(const ScratchFolder& dir, std::span<const Room> rooms, const std::string& folder = "haus",
               bool json = false, const QStringList& more = {}, const QStringList& failing = {},
               int expected = batchSucceeded)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    ASSERT_NO_FATAL_FAILURE(writeSquare(dir.file("door.png")));
    ASSERT_NO_FATAL_FAILURE(writeSquare(dir.file("IMG_0042.PNG")));
    // The head of an MP4 file: its "ftyp" box, then the start of a movie box.
    writeBytes(dir.file("MVI_0043.mp4"), std::string("\0\0\0\x18" "ftypisom\0\0\x02\0isomiso2\0\0\0\x08moov", 32));
    QStringList arguments;
    for (const Room& r : rooms) {
        writeBytes(dir.file(r.project), "project");
        arguments << QString::fromStdString(dir.file(r.project));
    }
    // Projects that exist and cannot be opened (their scenes fail).
    for (const QString& f : failing) {
        writeBytes(dir.file(f.toStdString()), "broken");
        arguments << QString::fromStdString(dir.file(f.toStdString()));
    }
    arguments << "-oi" << QString::fromStdString(dir.file(folder + "/rundgang.html")) << more << "-x";
    fs::create_directories(dir.file(folder));
    BatchSteps steps = availableBatchSteps();
    steps.openProject = [&](const std::u16string& path, BatchDocument& d) {
        const std::string name = fs::path(platform::toUtf8(path)).filename().string();
        for (const Room& r : rooms)
            if (name == r.project) {
                d.panorama = std::make_unique<SpherePanorama>(d);
                d.state.stage = 12;
                d.panorama->extent = {0, 360, -90, 90};
                d.panorama->resultImage = colouredSphere(r.colour, r.width);
                // The door straight ahead of the start view (pan 180).
                auto door = linkSpot(dir.file("door.png"), 0.5, 0.5, r.door, r.effect);
                door->tooltip = r.doorTitle;
                d.panorama->hotspots->append(std::move(door));
                if (r.info) {
                    auto info = linkSpot(dir.file("door.png"), 0.25, 0.6, "", 0);
                    info->action = 1;
                    info->infoText = r.info;
                    info->tooltip = "Kamin";
                    // A picture and a video of the fireplace, as a camera names them.
                    info->infoPicture = platform::fromUtf8(dir.file("IMG_0042.PNG"));
                    info->infoVideo = platform::fromUtf8(dir.file("MVI_0043.mp4"));
                    d.panorama->hotspots->append(std::move(info));
                }
                if (json) {
                    tourgen::AppletSettings s = tourgen::defaultAppletSettings(nullptr);
                    s.ExtensionJSON = true;
                    d.settings.exportSettingsBlob = tourgen::packAppletSettings(s);
                }
                return 0;
            }
        return 1;
    };
    const CommandLine line = commandLine(arguments);
    ASSERT_TRUE(line.projectMode);
    ASSERT_EQ(line.sceneProjectPaths.size(), qsizetype(rooms.size() + failing.size() - 1));
    ASSERT_EQ(runCommandLine(line, steps), expected);
}

// The viewers' own files beside the tour of `stem` in "haus", as whoever publishes it puts them:
// Pannellum's and Marzipano's in their forms' folders, the packages and the sphere viewer's page
// beside the krpano file.
void publishViewers(const ScratchFolder& dir, const std::string& stem)
{
    const std::string viewers = viewerPackages, folder = dir.file("haus/" + stem);
    fs::create_symlink(viewers + "/pannellum/build/pannellum.js", folder + "_pannellum/pannellum.js");
    fs::create_symlink(viewers + "/pannellum/build/pannellum.css", folder + "_pannellum/pannellum.css");
    fs::create_symlink(viewers + "/marzipano/dist/marzipano.js", folder + "_marzipano/marzipano.js");
    if (!fs::exists(dir.file("haus/node_modules"))) fs::create_directory_symlink(viewers, dir.file("haus/node_modules"));
    if (fs::is_directory(folder + "_psv")) fs::create_directory_symlink(viewers, folder + "_psv/node_modules");
    if (!fs::exists(dir.file("haus/psv.html"))) {
        ASSERT_TRUE(fs::copy_file(NORV_TOUR_VIEWERS_DIR "/psv.html", dir.file("haus/psv.html")));
    }
}

// A house of three rooms, one project each, made one tour by the batch mode: the living room's
// door leads to the kitchen (arriving looking east), the kitchen's to the garden (at the
// garden's own start view), the garden's back to the living room. Each room's tiles lie in a
// folder of their own; the visitor walks from room to room inside the page, the tiles of each
// room there before it shows, and the browser's back button walks back room by room.
TEST(BatchTour, ThreeRoomsWalkFromRoomToRoomAndBack)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    const Room rooms[] = {{"wohnzimmer.qzp", {200, 70, 60}, "kueche.qzp#pan=90&tilt=0&fov=70", 1},
                          {"kueche.qzp", {60, 180, 70}, "garten.qzp", 2},
                          {"garten.qzp", {60, 80, 200}, "wohnzimmer.qzp", 0}};
    ASSERT_NO_FATAL_FAILURE(makeHouse(dir, rooms));
    for (const char* stem : {"rundgang", "kueche", "garten"}) {
        SCOPED_TRACE(stem);
        EXPECT_TRUE(fs::is_regular_file(dir.file(std::string("haus/") + stem + ".html")));
        EXPECT_TRUE(fs::is_regular_file(dir.file(std::string("haus/") + stem + ".js")));
        EXPECT_TRUE(fs::is_regular_file(dir.file(std::string("haus/") + stem + "_tiles/" + stem + "_thumb.jpg")))
            << "each room's tiles in a folder of its own";
    }
    EXPECT_NE(readBytes(dir.file("haus/rundgang.js")).find("\"href\": \"kueche.html#pan=90&tilt=0&fov=70\""),
              std::string::npos)
        << "the door names the kitchen's page";

    // Watches every frame of the page: no frame shows a room whose tiles are not all there.
    const QString watch =
        "(function(){ var v = quilloViewer.viewers[0]._v; window.qvShownUnready = []; (function f() {"
        " var c = v.cover, opacity = c ? parseFloat(getComputedStyle(c).opacity) : 0;"
        " if (v.switching && v.sceneName !== window.qvLastScene && opacity < 0.99 && !v.levelComplete)"
        " qvShownUnready.push([v.sceneName, opacity, v.frame - v.sceneFrame, v.busyFiles, v.lastLevel].join(' '));"
        " if (!v.switching) window.qvLastScene = v.sceneName; requestAnimationFrame(f); })(); return v.sceneName; })()";
    const QString arrived = arrivedExpr;
    QJsonArray pages = planOnEachDevice("haus/rundgang.html", [&](const QString& name, const Device& d) {
        const QJsonObject ahead = step("setView", {{"pan", 180}, {"tilt", 0}, {"hfov", 90}});
        const QString doorCentre = "(function(){ var r = quilloViewer.viewers[0].hotspots()[0].dom.getBoundingClientRect();"
                                   " return [r.left + r.width / 2, r.top + r.height / 2]; })()";
        const QJsonObject door = step(d.touch ? "tap" : "click", {{"atExpr", doorCentre}});
        const auto shot = [&](int i) { return shotStep(name, i); };
        const QJsonObject reached = step("eval", {{"expr", arrived}, {"await", true}});
        return QJsonArray{step("eval", {{"expr", watch}}), shot(0), ahead, door, reached, step("settle"), step("state"),
                          shot(1), ahead, door, reached, step("settle"), step("state"), shot(2), step("back"), reached,
                          step("settle"), shot(3), step("back"), reached, step("settle"), shot(4),
                          step("eval", {{"expr", "window.qvShownUnready"}})};
    });
    // An address that names a room opens the tour there (a bookmark, a reload).
    pages.append(QJsonObject{{"name", "direct"}, {"origin", "http"}, {"page", "haus/rundgang.html"},
                             {"hash", "#scene=garten"}, {"width", 640}, {"height", 360},
                             {"steps", QJsonArray{step("eval", {{"expr", "quilloViewer.viewers[0]._v.sceneName"}}),
                                                  step("shot", {{"file", "direct.png"}})}}});
    const auto results = runBrowser(dir, pages);
    ASSERT_TRUE(results.count("direct"));
    expectQuietPage(results.at("direct"));
    EXPECT_EQ(results.at("direct")["steps"][0]["value"].toString(), "garten");
    const auto garden = centreColour(dir.file("direct.png"));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(garden[std::size_t(k)], rooms[2].colour[std::size_t(k)] + 6, 25);
    forEachQuietPage(results, "", [&](const std::string& name, const Device& d, const QJsonObject& page,
                                      const QJsonArray& s) {
        ASSERT_EQ(s.size(), 23);
        EXPECT_EQ(s[0]["value"].toString(), "rundgang");
        const auto sceneAt = [&](int i) { return s[i]["value"].toArray(); };
        EXPECT_EQ(sceneAt(4), (QJsonArray{"kueche", "#scene=kueche"}));
        EXPECT_EQ(sceneAt(10), (QJsonArray{"garten", "#scene=garten"}));
        EXPECT_EQ(sceneAt(15), (QJsonArray{"kueche", "#scene=kueche"})) << "back to the kitchen";
        EXPECT_EQ(sceneAt(19), (QJsonArray{"rundgang", ""})) << "back to the living room";
        EXPECT_FALSE(page.contains("navigatedTo") && !page["navigatedTo"].toString().contains("rundgang.html"))
            << "the walk never leaves the page";
        // Arriving in the kitchen looking east, as the door asks; in the garden at its start.
        const QJsonObject kitchen = s[6]["value"].toObject(), garden = s[12]["value"].toObject();
        EXPECT_NEAR(kitchen["pan"].toDouble(), 90, 0.5);
        EXPECT_NEAR(kitchen["tilt"].toDouble(), 0, 0.5);
        // An upright phone shows the field the link gives along its height.
        const double fov =
            d.width > d.height ? 70 : 2 * std::atan(std::tan(35 * M_PI / 180) * d.width / d.height) * 180 / M_PI;
        EXPECT_NEAR(kitchen["hfov"].toDouble(), fov, 0.5);
        EXPECT_NEAR(garden["tilt"].toDouble(), 0, 0.5);
        EXPECT_TRUE(s[22]["value"].toArray().isEmpty())
            << "a room showed before its tiles were there: "
            << QJsonDocument(s[22]["value"].toArray()).toJson(QJsonDocument::Compact).toStdString();
        // Each picture shows the room it should, drawn (not the cover, not another room).
        const int roomOfShot[] = {0, 1, 2, 1, 0};
        for (int i = 0; i < 5; ++i) {
            const auto c = centreColour(dir.file(name + "_" + std::to_string(i) + ".png"));
            const auto& want = rooms[roomOfShot[i]].colour;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[std::size_t(k)], want[std::size_t(k)] + 6, 25) << "shot " << i;
        }
    });
}

// A visitor who asked the system for less motion changes rooms at once: no zoom toward the door,
// no fade, the cover either there or gone in every frame, and the new room shown as soon as its
// tiles are there. Without that wish the same door fades, so the watch is shown to see one.
TEST(BatchTour, LessMotionChangesRoomsAtOnce)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    const Room rooms[] = {{"wohnzimmer.qzp", {200, 70, 60}, "kueche.qzp", 1},
                          {"kueche.qzp", {60, 180, 70}, "wohnzimmer.qzp", 2}};
    ASSERT_NO_FATAL_FAILURE(makeHouse(dir, rooms));
    // From the click to the arrival: every change of the cover that fades it, every frame that
    // shows it neither off nor whole, and every frame whose field of view narrows before the
    // room changes.
    const QString watch =
        "(function(){ var v = quilloViewer.viewers[0]._v, fov = v.view.hfov; window.qvFades = 0; window.qvBetween = 0;"
        " window.qvZoomed = 0; new MutationObserver(function (list) { list.forEach(function (m) {"
        " if (m.target === v.cover && /opacity\\s+[1-9]/.test(m.target.style.transition)) qvFades++; }); })"
        ".observe(v.container, { attributes: true, subtree: true, attributeFilter: ['style'] });"
        " (function f() { var c = v.cover, o = c ? parseFloat(getComputedStyle(c).opacity) : 0;"
        " if (o > 0.01 && o < 0.99) qvBetween++; if (v.sceneName === 'rundgang' && v.view.hfov < fov - 0.5)"
        " qvZoomed++; requestAnimationFrame(f); })(); return fov; })()";
    const QString doorCentre = "(function(){ var r = quilloViewer.viewers[0].hotspots()[0].dom.getBoundingClientRect();"
                               " return [r.left + r.width / 2, r.top + r.height / 2]; })()";
    QJsonArray pages;
    for (const bool less : {true, false})
        for (const Device& d : devices)
            for (const char* origin : origins) {
                const QJsonArray s{step("setView", {{"pan", 180}, {"tilt", 0}, {"hfov", 90}}), step("eval", {{"expr", watch}}),
                                   step(d.touch ? "tap" : "click", {{"atExpr", doorCentre}}),
                                   step("eval", {{"expr", arrivedExpr}, {"await", true}}), step("settle"),
                                   step("eval", {{"expr", "[window.qvFades, window.qvBetween, window.qvZoomed]"}}),
                                   step("shot", {{"file", QString("%1_%2_%3.png").arg(less).arg(d.name, origin)}})};
                pages.append(QJsonObject{{"name", QString("%1_%2_%3").arg(less ? "less" : "full", d.name, origin)},
                                         {"origin", origin}, {"page", "haus/rundgang.html"}, {"width", d.width},
                                         {"height", d.height}, {"reducedMotion", less}, {"steps", s}});
            }
    const auto results = runBrowser(dir, pages);
    for (const bool less : {true, false})
        for (const Device& d : devices)
            for (const char* origin : origins) {
                const std::string name = std::string(less ? "less" : "full") + "_" + d.name + "_" + origin;
                SCOPED_TRACE(name);
                ASSERT_TRUE(results.count(name));
                const QJsonObject& page = results.at(name);
                expectQuietPage(page);
                const QJsonArray s = page["steps"].toArray();
                ASSERT_EQ(s.size(), 7);
                EXPECT_EQ(s[3]["value"].toArray(), (QJsonArray{"kueche", "#scene=kueche"}));
                const QJsonArray seen = s[5]["value"].toArray();
                if (less) {
                    EXPECT_EQ(seen[0].toInt(), 0) << "fades";
                    EXPECT_EQ(seen[1].toInt(), 0) << "frames of a fade";
                    EXPECT_EQ(seen[2].toInt(), 0) << "frames of a zoom toward the door";
                } else {
                    // A loaded machine may draw no frame within a fade; the fade is there all the same.
                    EXPECT_GE(seen[0].toInt(), 2) << "the fades out of the old room and into the new one";
                }
                const auto c = centreColour(dir.file(QString("%1_%2_%3.png").arg(less).arg(d.name, origin).toStdString()));
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[std::size_t(k)], rooms[1].colour[std::size_t(k)] + 6, 25);
            }
}

// A project that asks for the compass and split-screen VR gets both in the batch's tour, a title
// typed with "&amp;" shows in the browser as typed, and axe-core finds nothing wrong with the page
// (in split-screen VR).
TEST(BatchTour, TheSkinOffersWhatTheProjectAsksFor)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    ScratchFolder dir;
    writeBytes(dir.file("see.qzp"), "project");
    fs::create_directories(dir.file("tour"));
    BatchSteps steps = availableBatchSteps();
    steps.openProject = [&](const std::u16string&, BatchDocument& d) {
        d.panorama = std::make_unique<SpherePanorama>(d);
        d.state.stage = 12;
        d.panorama->extent = {0, 360, -90, 90};
        d.panorama->resultImage = colouredSphere({90, 120, 160});
        d.geoLocation.latitude = 47.5;
        d.geoLocation.longitude = 9.2;
        d.geoLocation.positionSet = true;
        d.geoLocation.direction = 30;
        d.geoLocation.directionSet = true;
        tourgen::AppletSettings s = tourgen::defaultAppletSettings(nullptr);
        s.AddOrientation = s.PositionNorth = true;
        s.OrientationElement = 1;
        s.AddVrMode = true;
        d.settings.exportSettingsBlob = tourgen::packAppletSettings(s);
        return 0;
    };
    const CommandLine line = commandLine({QString::fromStdString(dir.file("see.qzp")), "-oi",
                                          QString::fromStdString(dir.file("tour/see.html")), "-t", "Haus &amp; Hof",
                                          "-x"});
    ASSERT_EQ(runCommandLine(line, steps), batchSucceeded);
    const QString present = "['compass','vrButton','leftStereoButton'].filter(function (id) {"
                            " return !quilloViewer.viewers[0].get(id); }).join(',')";
    const QString vrShown = "(function(){ var b = quilloViewer.viewers[0].get('vrButton');"
                            " return !!b && b.dom.style.display !== 'none'; })()";
    QJsonArray pages;
    for (const char* origin : {"file", "http"})
        for (int width : {640, 390})
            pages.append(QJsonObject{
                {"name", QString("%1_%2").arg(origin).arg(width)}, {"origin", origin}, {"page", "tour/see.html"},
                {"width", width}, {"height", width > 400 ? 360 : 844},
                {"steps", QJsonArray{step("eval", {{"expr", present}}), step("eval", {{"expr", vrShown}}),
                                     step("clickElement", {{"id", "vrButton"}}),
                                     step("eval", {{"expr", "quilloViewer.viewers[0].status().vr"}}), axeStep()}}});
    const auto results = runBrowser(dir, pages);
    for (const char* origin : {"file", "http"})
        for (int width : {640, 390}) {
            const std::string name = std::string(origin) + "_" + std::to_string(width);
            SCOPED_TRACE(name);
            ASSERT_TRUE(results.count(name));
            const QJsonObject& page = results.at(name);
            expectQuietPage(page);
            EXPECT_EQ(page["title"].toString(), "Haus &amp; Hof") << "the title as typed";
            const QJsonArray s = page["steps"].toArray();
            EXPECT_EQ(s[0]["value"].toString(), "") << "missing from the tour";
            EXPECT_TRUE(s[1]["value"].toBool()) << "the VR button shows";
            EXPECT_TRUE(s[3]["value"].toBool()) << "and turns split-screen VR on";
            expectNoAxeViolation(s[4].toObject());
        }
}

// A page or scene named as one of the viewer's own files would write its parameters over that file
// in every page of the folder: the run refuses before it opens a project, and writes nothing.
// (No browser needed.)
TEST(BatchTour, TheViewerFilesNamesAreRefusedBeforeWork)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    ScratchFolder dir;
    fs::create_directories(dir.file("haus"));
    const auto at = [&](const char* name) { return QString::fromStdString(dir.file(name)); };
    for (const char* project : {"wohnzimmer.qzp", "quilloViewer.qzp", "QuilloViewerGallery.qzp"})
        writeBytes(dir.file(project), "project");
    const QStringList cases[] = {
        {at("wohnzimmer.qzp"), at("quilloViewer.qzp"), "-oi", at("haus/rundgang.html"), "-x"},
        {at("wohnzimmer.qzp"), at("QuilloViewerGallery.qzp"), "-oi", at("haus/rundgang.html"), "-x"},
        {at("wohnzimmer.qzp"), "-oi", at("haus/quilloviewer.html"), "-x"},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        int opened = 0;
        BatchSteps steps = availableBatchSteps();
        steps.openProject = [&](const std::u16string&, BatchDocument&) {
            ++opened;
            return 1;
        };
        EXPECT_EQ(runCommandLine(commandLine(arguments), steps), batchUsageError);
        EXPECT_EQ(opened, 0) << "refused only after work";
        EXPECT_TRUE(fs::is_empty(dir.file("haus")));
    }
}

// An address names the scene to open, but only one of the tour's own: a script of another
// origin, a data: address, a file outside the tour's folder or one of its folder that is not a
// scene is never loaded, whether the address names it on opening or after; the first scene shows,
// and the visitor is told in German. A scene of the tour whose file is gone leaves the visitor
// where they are, told so. Both variants of the parameter files, from disk and over HTTP. The
// tour offers its scenes even though no gallery was asked for, and axe-core finds nothing wrong.
TEST(BatchTour, AnAddressOpensOnlyTheTourOwnScenes)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    const Room rooms[] = {{"wohnzimmer.qzp", {200, 70, 60}, "kueche.qzp", 1},
                          {"kueche.qzp", {60, 180, 70}, "wohnzimmer.qzp", 1},
                          {"garten.qzp", {60, 80, 200}, "wohnzimmer.qzp", 0}};
    // Run, each time it is loaded, by a script or compiled as a viewer file's handler.
    const std::string planted = "QuillmereViewerParams = {\"quillmereViewer\": {\"onx\": "
                                "\"function(){}(window.qvRan=(window.qvRan||0)+1)\"}}";
    for (const char* variant : {"js", "json"}) {
        const std::string folder = std::string("haus_") + variant;
        ASSERT_NO_FATAL_FAILURE(makeHouse(dir, rooms, folder, std::string(variant) == "json"));
        // The garden stays in the tour's list, its file is gone.
        ASSERT_TRUE(fs::remove(dir.file(folder + "/garten." + variant)));
        writeBytes(dir.file(folder + "/fremd." + variant), planted);
        writeBytes(dir.file(std::string("boese.") + variant), planted);
    }
    const auto encoded = [](const char* text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    const char* unknown = "Diese Szene gehört nicht zu diesem Rundgang.";
    const char* failed = "Die Szene konnte nicht geladen werden.";
    struct Case
    {
        const char* name;
        QString scene; // the fragment's value, as the address carries it
        const char* told;
    };
    const Case cases[] = {
        // The comment keeps the ".js" the viewer adds from spoiling the script.
        {"data", encoded("data:text/javascript,window.qvRan=(window.qvRan||0)+1//"), unknown},
        {"otherorigin", "{other}boese", unknown},
        {"up", encoded("../boese"), unknown},
        {"rooted", encoded("/boese"), unknown},
        {"notascene", "fremd", unknown},
        {"gone", "garten", failed},
    };
    // The scene shown, whether anything ran, what the visitor was told, the address, and whether
    // the cover the scenes change behind still hides the panorama.
    const QString seen = "(function(){ var v = quilloViewer.viewers[0]._v; var r = [v.sceneName, window.qvRan || 0,"
                         " v.noticeText || '', location.hash, v.cover ? Number(getComputedStyle(v.cover).opacity) : 0];"
                         " v.noticeText = ''; return r; })()";
    const QString sceneList = "Array.prototype.map.call(document.querySelectorAll('.qvScenes button'),"
                              " function (b) { return b.textContent; }).sort()";
    // The case named by a change of the address after opening: 6 steps, the last what is seen.
    const auto changeTo = [&](const Case& c, QJsonArray& steps) {
        for (const QJsonObject& s : {step("eval", {{"expr", "location.hash = 'x'"}}), step("wait", {{"ms", 100}}),
                                     step("eval", {{"expr", "location.hash = 'scene=" + c.scene + "'"}}),
                                     step("wait", {{"ms", 300}}), arrivedStep(), step("eval", {{"expr", seen}})})
            steps.append(s);
    };
    // The tour as it opens: its scenes offered, the kitchen a button away (4 steps).
    const QString kitchen = "Array.prototype.filter.call(document.querySelectorAll('.qvScenes button'),"
                            " function (b) { return b.textContent === 'kueche'; })[0].click()";
    const QJsonArray offered{step("eval", {{"expr", sceneList}}), axeStep(), step("eval", {{"expr", kitchen}}),
                             arrivedStep()};
    const auto page = [](const QString& name, const char* origin, const char* variant, const QString& hash,
                         const QJsonArray& steps) {
        return QJsonObject{{"name", name}, {"origin", origin}, {"page", QString("haus_%1/rundgang.html").arg(variant)},
                           {"hash", hash}, {"width", 640}, {"height", 360}, {"steps", steps}};
    };
    // Every case on opening and after in the script variant; the data variant opens with the
    // first case and is led through all of them after.
    QJsonArray pages;
    for (const char* origin : origins) {
        for (const Case& c : cases) {
            QJsonArray steps{step("eval", {{"expr", seen}})};
            changeTo(c, steps);
            pages.append(page(QString("js_%1_%2").arg(origin, c.name), origin, "js", "#scene=" + c.scene, steps));
        }
        pages.append(page(QString("js_%1_plain").arg(origin), origin, "js", "", offered));
        QJsonArray steps{step("eval", {{"expr", seen}})};
        for (const Case& c : cases) changeTo(c, steps);
        for (const QJsonValue& s : offered) steps.append(s);
        pages.append(page(QString("json_%1").arg(origin), origin, "json", "#scene=" + cases[0].scene, steps));
    }
    const auto results = runBrowser(dir, pages);
    // What the visitor sees of a case at step `i`, and that nothing outside the tour was asked for.
    const auto text = [](const QJsonValue& v) {
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
    };
    const auto expectRefused = [&](const QJsonArray& s, int i, const Case& c, const char* when) {
        EXPECT_EQ(text(s[i]["value"]), text(QJsonArray{"rundgang", 0, c.told, "", 0})) << c.name << " " << when;
    };
    const auto expectOffered = [&](const QJsonArray& s, int i) {
        EXPECT_EQ(text(s[i]["value"]), text(QJsonArray{"garten", "kueche", "wohnzimmer"})) << "each room by its project";
        expectNoAxeViolation(s[i + 1].toObject());
        EXPECT_EQ(text(s[i + 3]["value"]), text(QJsonArray{"kueche", "#scene=kueche"}));
    };
    // The page's steps, once it is held to a quiet load that asked for nothing outside the tour.
    const auto stepsOf = [&](const std::string& name) {
        const auto found = results.find(name);
        if (found == results.end()) {
            ADD_FAILURE() << "the page was not opened";
            return QJsonArray();
        }
        expectQuietPage(found->second);
        for (const QJsonValue& r : found->second["requests"].toArray()) {
            const QString request = r.toString();
            EXPECT_FALSE(request.contains("boese") || request.contains("fremd") ||
                         request.startsWith("data:text/javascript"))
                << request.toStdString();
        }
        return found->second["steps"].toArray();
    };
    for (const std::string origin : origins) {
        for (const Case& c : cases) {
            SCOPED_TRACE("js_" + origin + "_" + c.name);
            const QJsonArray s = stepsOf("js_" + origin + "_" + c.name);
            ASSERT_EQ(s.size(), 7);
            expectRefused(s, 0, c, "on opening");
            expectRefused(s, 6, c, "after a change");
        }
        {
            SCOPED_TRACE("js_" + origin + "_plain");
            const QJsonArray s = stepsOf("js_" + origin + "_plain");
            ASSERT_EQ(s.size(), 4);
            expectOffered(s, 0);
        }
        SCOPED_TRACE("json_" + origin);
        const QJsonArray s = stepsOf("json_" + origin);
        const int n = int(std::size(cases));
        ASSERT_EQ(s.size(), 1 + 6 * n + 4);
        expectRefused(s, 0, cases[0], "on opening");
        for (int i = 0; i < n; ++i) expectRefused(s, 6 * (i + 1), cases[i], "after a change");
        expectOffered(s, 1 + 6 * n);
    }
}

} // namespace

// The tour of three rooms written for three other viewers beside its own pages and opened, over
// loopback HTTP, in those viewers as npm has them: each shows every room, follows every door to
// the room and the view it names, places a spot below the horizon below it, shows the info
// panel's text as text, fetches no tile that is not there and throws no page error. Read back,
// each file holds the tour the program's own pages hold, to the last tenth of a degree.
TEST(BatchTour, OtherViewersShowEveryRoomAndFollowEveryDoor)
{
    if (!haveBrowser() || !haveTourViewers())
        NORV_SKIP_WITHOUT_REFERENCE() << "chromium, node or the viewers of scripts/setup are not installed";
    ScratchFolder dir;
    // Panoramas of the widths photographs give, whose faces halve into no whole numbers of tiles;
    // a door's caption that would close a script, run one or call an action.
    const Room rooms[] = {
        {"wohnzimmer.qzp", {200, 70, 60}, "kueche.qzp#pan=90&tilt=0&fov=70", 1,
         "<b>Kamin</b> von 1902 <img src=x onerror=\"window.qvHacked = 1\">", 2400,
         "</script><img src=y onerror=\"window.qvHacked = 2\"> javascript:alert(3) );js(alert(4));("},
        {"kueche.qzp", {60, 180, 70}, "garten.qzp", 2, nullptr, 3300},
        {"garten.qzp", {60, 80, 200}, "wohnzimmer.qzp", 0, nullptr, 4302}};
    ASSERT_NO_FATAL_FAILURE(makeHouse(dir, rooms, "haus", false,
                                      {"--tour-format", "pannellum", "--tour-format", "marzipano", "--tour-format",
                                       "krpano", "--tour-format", "psv"}));
    ASSERT_NO_FATAL_FAILURE(publishViewers(dir, "rundgang"));
    const QString adapters = QString::fromStdString(readBytes(NORV_TOUR_VIEWERS_DIR "/adapters.js"));

    struct Viewer
    {
        const char* kind; // the page's name in the results
        const char* page;
        const char* hash;
        bool info; // the form carries info panels
        const char* tv;   // the viewer, for the tests' adapters
    };
    // The sphere viewer twice: its virtual tour of the program's own form, and the krpano file.
    const Viewer forms[] = {{"pannellum", "haus/rundgang_pannellum/index.html", "", true, "pannellum"},
                            {"marzipano", "haus/rundgang_marzipano/index.html", "", true, "marzipano"},
                            {"psvtour", "haus/rundgang_psv/index.html", "", true, "psv"},
                            {"psv", "haus/psv.html", "#rundgang.xml", false, "psv"}};
    QJsonArray pages;
    for (const Viewer& v : forms) {
        const auto ev = [](const QString& expr) { return step("eval", {{"expr", expr}, {"await", true}}); };
        QJsonArray steps{step("eval", {{"expr", QStringLiteral("window.tvKind = '%1';\n").arg(v.tv) + adapters + "\n1"}}),
                         ev("tv.arrive('')"),
                         // The info spot below the horizon, or where there is none the door on it.
                         ev(v.info ? "tv.lookAt(90, 0).then(function () { return tv.where('info', 0); })"
                                   : "tv.lookAt(180, 0).then(function () { return tv.where('link', 0); })")};
        // The other viewers' forms name the rooms by their places in the tour.
        const char* from[] = {"scene1", "scene2", "scene3"};
        for (int i = 0; i < 3; ++i)
            for (const QJsonObject& s : {ev("tv.aim('link', 0)"), step("click", {{"atExpr", "window.tvAt"}}),
                                         ev(QStringLiteral("tv.arrive('%1')").arg(from[i])),
                                         step("shot", {{"file", QStringLiteral("%1_%2.png").arg(v.kind).arg(i)}})})
                steps.append(s);
        if (v.info)
            for (const QJsonObject& s :
                 {ev("tv.aim('info', 0)"), step("click", {{"atExpr", "window.tvAt"}}),
                  ev("new Promise(function (r) { setTimeout(function () { var d = document.getElementById('detail');"
                     " var i = d && d.querySelector('img'), m = d && d.querySelector('video');"
                     " r(d ? [d.textContent, !!window.qvHacked, d.querySelectorAll('img[src=\"x\"]').length,"
                     " i ? i.getAttribute('src') : '', m ? m.getAttribute('src') : ''] : null); }, 300); })"),
                  axeStep()})
                steps.append(s);
        pages.append(QJsonObject{{"name", v.kind}, {"origin", "http"}, {"page", v.page}, {"hash", v.hash}, {"width", 640},
                                 {"height", 360}, {"readyMs", 500}, {"statusExpr", "window.tv ? tv.status() : null"},
                                 {"stateExpr", "window.tv ? tv.view() : null"}, {"steps", steps}});
    }
    // The program's own viewer: the info box holds the text as text, the picture and the video.
    const QString infoSpot = "(function(){ var r = quilloViewer.viewers[0].hotspots()[1].dom.getBoundingClientRect();"
                             " return [r.left + r.width / 2, r.top + r.height / 2]; })()";
    const QString box = "(function(){ var b = document.querySelector('.qvMsg'); if (!b) return null;"
                        " var i = b.querySelector('img'), v = b.querySelector('video');"
                        " var name = function (e) { return e ? e.getAttribute('src').split('/').pop() : ''; };"
                        " var r = b.getBoundingClientRect();"
                        " return [b.textContent, name(i), name(v),"
                        " !!(v && v.controls), !!window.qvHacked, r.top >= 0 && r.bottom <= innerHeight + 0.5]; })()";
    pages.append(QJsonObject{{"name", "own"}, {"origin", "http"}, {"page", "haus/rundgang.html"}, {"width", 640},
                             {"height", 360},
                             {"steps", QJsonArray{step("setView", {{"pan", 90}, {"tilt", 18}, {"hfov", 90}}),
                                                  step("click", {{"atExpr", infoSpot}}), step("wait", {{"ms", 500}}),
                                                  step("eval", {{"expr", box}}), axeStep()}}});
    const auto results = runBrowser(dir, pages);
    {
        SCOPED_TRACE("own");
        ASSERT_TRUE(results.count("own"));
        expectQuietPage(results.at("own"));
        const QJsonArray s = results.at("own")["steps"].toArray();
        ASSERT_EQ(s.size(), 5);
        const QJsonArray panel = s[3]["value"].toArray();
        ASSERT_EQ(panel.size(), 6) << "the info box opens";
        EXPECT_TRUE(panel[5].toBool()) << "the box, picture and video in it, inside the window";
        EXPECT_NE(panel[0].toString().indexOf("Kamin von 1902"), -1);
        EXPECT_EQ(panel[1].toString(), "IMG_0042.PNG");
        EXPECT_EQ(panel[2].toString(), "MVI_0043.mp4");
        EXPECT_TRUE(panel[3].toBool());
        EXPECT_FALSE(panel[4].toBool()) << "no script from a hotspot's text";
        expectNoAxeViolation(s[4].toObject());
    }
    for (const Viewer& v : forms) {
        SCOPED_TRACE(v.kind);
        ASSERT_TRUE(results.count(v.kind));
        const QJsonObject& page = results.at(v.kind);
        EXPECT_TRUE(page["errors"].toArray().isEmpty()) << QJsonDocument(page["errors"].toArray()).toJson().toStdString();
        // Every file the viewer asked for was there (the browser's own favicon request apart).
        for (const QJsonValue& f : page["failed"].toArray())
            EXPECT_TRUE(f.toString().endsWith("/favicon.ico")) << f.toString().toStdString();
        // The door's caption and the info text run nothing: no dialog, no request but the tour's own.
        EXPECT_TRUE(page["dialogs"].toArray().isEmpty()) << QJsonDocument(page["dialogs"].toArray()).toJson().toStdString();
        const QString origin = page["requests"].toArray().first().toString().section('/', 0, 2) + '/';
        for (const QJsonValue& r : page["requests"].toArray())
            EXPECT_TRUE(r.toString().startsWith(origin) || r.toString().startsWith("data:") ||
                        r.toString().startsWith("blob:" + origin))
                << r.toString().toStdString();
        const QJsonArray s = page["steps"].toArray();
        for (const QJsonValue& st : s) EXPECT_FALSE(st.toObject().contains("error")) << st["error"].toString().toStdString();
        ASSERT_EQ(s.size(), v.info ? 19 : 15);
        EXPECT_EQ(s[1]["value"]["scene"].toString(), "scene1");
        {
            // Looking along the horizon at the spot's pan, the info spot 18 degrees below it lies
            // below the middle of the window (the door, on the horizon, in the middle).
            const QJsonArray at = s[2]["value"].toArray();
            ASSERT_EQ(at.size(), 2);
            EXPECT_NEAR(at[0].toDouble(), 320, 4);
            if (v.info)
                EXPECT_GT(at[1].toDouble(), 180 + 60);
            else
                EXPECT_NEAR(at[1].toDouble(), 180, 4);
        }
        // Every door followed, each to the room it names and the view it asks for.
        const char* arrivedIn[] = {"scene2", "scene3", "scene1"};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(arrivedIn[i]);
            const QJsonObject arrival = s[3 + 4 * i + 2]["value"].toObject();
            EXPECT_EQ(arrival["scene"].toString(), arrivedIn[i]);
            // Beside the middle, where a viewer's own door marker may stand.
            const auto c = regionColour(dir.file(std::string(v.kind) + "_" + std::to_string(i) + ".png"), 0.05, 0.25,
                                        0.4, 0.6);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[std::size_t(k)], rooms[(i + 1) % 3].colour[std::size_t(k)] + 6, 25);
        }
        const QJsonObject kitchen = s[5]["value"]["view"].toObject();
        EXPECT_NEAR(kitchen["pan"].toDouble(), 90, 0.5);
        EXPECT_NEAR(kitchen["tilt"].toDouble(), 0, 0.5);
        EXPECT_NEAR(kitchen["hfov"].toDouble(), 70, 0.5);
        if (v.info) {
            const QJsonArray panel = s[17]["value"].toArray();
            ASSERT_EQ(panel.size(), 5) << "the info panel opens";
            EXPECT_NE(panel[0].toString().indexOf("Kamin von 1902"), -1) << panel[0].toString().toStdString();
            EXPECT_NE(panel[0].toString().indexOf(QStringLiteral("Schließen")), -1) << "the page's own words, as written";
            EXPECT_FALSE(panel[1].toBool()) << "no script from a hotspot's text";
            EXPECT_EQ(panel[2].toInt(), 0);
            EXPECT_EQ(panel[3].toString(), "IMG_0042.PNG") << "the picture, copied into the viewer's folder";
            EXPECT_EQ(panel[4].toString(), "MVI_0043.mp4");
            EXPECT_TRUE(fs::is_regular_file(dir.file(fs::path(v.page).parent_path().string() + "/IMG_0042.PNG")));
            expectNoAxeViolation(s[18].toObject());
        }
    }

    // Read back, each form holds what the program's own pages hold.
    tourgen::TourGraph own;
    QString error;
    const QString folder = QString::fromStdString(dir.file("haus/"));
    ASSERT_TRUE(tourgen::readOwnTour(folder, tourgen::sceneParamFiles(folder, {"rundgang", "kueche", "garten"}), own,
                                     error))
        << error.toStdString();
    for (const tourgen::TourFormat& format : tourgen::tourFormats()) {
        SCOPED_TRACE(format.name);
        tourgen::TourGraph read;
        ASSERT_TRUE(format.read(folder + format.mainFile("rundgang"), read, error)) << error.toStdString();
        EXPECT_TRUE(read.notCarried.isEmpty()) << read.notCarried.join('\n').toStdString();
        EXPECT_EQ(read.firstScene, "scene1");
        ASSERT_EQ(read.scenes.size(), own.scenes.size());
        for (std::size_t k = 0; k < own.scenes.size(); ++k) {
            const tourgen::TourScene& o = own.scenes[k];
            const tourgen::TourScene* r = &read.scenes[k];
            EXPECT_EQ(r->id, QStringLiteral("scene%1").arg(k + 1));
            EXPECT_EQ(r->title, o.title);
            EXPECT_NEAR(std::remainder(r->view.panDeg - o.view.panDeg, 360.0), 0, 0.1);
            EXPECT_NEAR(r->view.tiltDeg, o.view.tiltDeg, 0.1);
            EXPECT_NEAR(r->view.hfovDeg, o.view.hfovDeg, 0.1);
            ASSERT_EQ(r->hotspots.size(), o.hotspots.size());
            for (std::size_t i = 0; i < o.hotspots.size(); ++i) {
                const tourgen::TourHotspot &a = o.hotspots[i], &b = r->hotspots[i];
                EXPECT_NEAR(std::remainder(b.panDeg - a.panDeg, 360.0), 0, 0.1);
                EXPECT_NEAR(b.tiltDeg, a.tiltDeg, 0.1);
                EXPECT_EQ(b.target, a.target.isEmpty() ? QString() : tourgen::formats::writtenSceneId(own, a.target));
                EXPECT_EQ(b.title, a.title);
                EXPECT_EQ(b.text, a.text);
                ASSERT_EQ(b.arrival.has_value(), a.arrival.has_value());
                if (a.arrival) {
                    EXPECT_NEAR(std::remainder(b.arrival->panDeg - a.arrival->panDeg, 360.0), 0, 0.1);
                    EXPECT_NEAR(b.arrival->tiltDeg, a.arrival->tiltDeg, 0.1);
                    EXPECT_NEAR(b.arrival->hfovDeg, a.arrival->hfovDeg, 0.1);
                }
            }
        }
    }
    EXPECT_EQ(own.scenes[0].hotspots.size(), 2u) << "the door and the info spot";
    // The faces as the panoramas gave them: some level of some room is no whole number of tiles.
    bool ragged = false;
    for (const tourgen::TourScene& o : own.scenes)
        for (const tourgen::TourLevel& l : o.levels) {
            std::printf("%s: face %d, tiles of %d\n", o.id.toUtf8().constData(), l.faceSize, l.tileSize);
            ragged = ragged || l.faceSize % l.tileSize != 0;
        }
    EXPECT_TRUE(ragged);
}

// A tour hand-written for Pannellum whose scene ids, titles and hotspot texts would close a script,
// load a picture that runs one, lead to a "javascript:" address or call a krpano action, read and
// written in every form: each viewer shows both rooms and follows both doors, its info panel holds
// the text as text, and nothing runs (no dialog, no error, no request outside the tour).
TEST(BatchTour, AHostileTourFromAnotherViewerRunsNothingInAny)
{
    if (!haveBrowser() || !haveTourViewers())
        NORV_SKIP_WITHOUT_REFERENCE() << "chromium, node or the viewers of scripts/setup are not installed";
    ScratchFolder dir;
    const Room rooms[] = {{"wohnzimmer.qzp", {200, 70, 60}, "kueche.qzp", 1}, {"kueche.qzp", {60, 180, 70}, "wohnzimmer.qzp", 2}};
    ASSERT_NO_FATAL_FAILURE(makeHouse(dir, rooms, "haus", false, {"--tour-format", "pannellum"}));
    const QJsonObject made =
        QJsonDocument::fromJson(QByteArray::fromStdString(readBytes(dir.file("haus/rundgang_pannellum/tour.json")))).object();
    const QString evil[] = {"a);js(alert(5));(", "</script><img src=x onerror=\"window.qvHacked=1\">"};
    const QString title = "<img src=x onerror=\"window.qvHacked=2;alert(6)\"> javascript:alert(7) </script>";
    QJsonObject scenes;
    for (int i = 0; i < 2; ++i) {
        QJsonObject scene = made["scenes"][QStringLiteral("scene%1").arg(i + 1)].toObject();
        scene["title"] = title;
        scene["hotSpots"] = QJsonArray{
            QJsonObject{{"type", "scene"}, {"sceneId", evil[1 - i]}, {"text", title}, {"yaw", 180}, {"pitch", 0}},
            QJsonObject{{"type", "info"}, {"text", title}, {"yaw", 90}, {"pitch", -18},
                        {"detail", QJsonObject{{"title", title}, {"text", "Kamin " + title}}}}};
        scenes[evil[i]] = scene;
    }
    writeBytes(dir.file("haus/rundgang_pannellum/fremd.json"),
               QJsonDocument(QJsonObject{{"default", QJsonObject{{"firstScene", evil[0]}, {"title", title}}},
                                         {"scenes", scenes}})
                   .toJson()
                   .toStdString());
    // Read as the tour window reads it, and written beside the tour it came from.
    tourgen::TourGraph graph;
    QString error;
    const QString file = QString::fromStdString(dir.file("haus/rundgang_pannellum/fremd.json"));
    ASSERT_TRUE(tourgen::pannellumFormat().read(file, graph, error)) << error.toStdString();
    tourgen::prefixTourFiles(graph, "rundgang_pannellum/");
    const QString folder = QString::fromStdString(dir.file("haus/"));
    for (const tourgen::TourFormat& f : tourgen::tourFormats())
        ASSERT_TRUE(f.write(graph, folder, "fremd", error)) << f.name << ": " << error.toStdString();
    ASSERT_NO_FATAL_FAILURE(publishViewers(dir, "fremd"));
    const QString adapters = QString::fromStdString(readBytes(NORV_TOUR_VIEWERS_DIR "/adapters.js"));
    const auto ev = [](const QString& expr) { return step("eval", {{"expr", expr}, {"await", true}}); };
    // The sphere viewer twice: the program's form of its virtual tour, and the krpano file.
    const char* kinds[] = {"pannellum", "marzipano", "psv", "psvtour"};
    const char* viewersOf[] = {"pannellum", "marzipano", "psv", "psv"};
    const char* pagesOf[] = {"haus/fremd_pannellum/index.html", "haus/fremd_marzipano/index.html", "haus/psv.html",
                             "haus/fremd_psv/index.html"};
    QJsonArray pages;
    for (int k = 0; k < 4; ++k) {
        QJsonArray steps{step("eval", {{"expr", QStringLiteral("window.tvKind = '%1';\n").arg(viewersOf[k]) + adapters + "\n1"}}),
                         ev("tv.arrive('')")};
        // The reader keeps the configuration's scenes in their names' order: the start is the second.
        for (const char* from : {"scene2", "scene1"})
            for (const QJsonObject& s : {ev("tv.aim('link', 0)"), step("click", {{"atExpr", "window.tvAt"}}),
                                         ev(QStringLiteral("tv.arrive('%1')").arg(from))})
                steps.append(s);
        if (k != 2)
            for (const QJsonObject& s : {ev("tv.aim('info', 0)"), step("click", {{"atExpr", "window.tvAt"}}),
                                         ev("new Promise(function (r) { setTimeout(function () { var d = document.getElementById('detail');"
                                            " r(d ? d.textContent : null); }, 300); })")})
                steps.append(s);
        if (k == 0)
            // Pannellum's doors by the keyboard: the door takes the focus, Enter follows it.
            for (const QJsonObject& s :
                 {ev("(function () { var d = document.querySelector('.pnlm-hotspot-base.pnlm-scene'); d.focus();"
                     " return [document.activeElement === d, d.getAttribute('role'), d.getAttribute('aria-label')]; })()"),
                  step("key", {{"key", "Enter"}}), ev("tv.arrive('scene2')")})
                steps.append(s);
        steps.append(ev("new Promise(function (r) { setTimeout(function () { r([!!window.qvHacked, document.title]); }, 300); })"));
        pages.append(QJsonObject{{"name", kinds[k]}, {"origin", "http"}, {"page", pagesOf[k]},
                                 {"hash", k == 2 ? "#fremd.xml" : ""}, {"width", 640}, {"height", 360}, {"readyMs", 500},
                                 {"statusExpr", "window.tv ? tv.status() : null"},
                                 {"stateExpr", "window.tv ? tv.view() : null"}, {"steps", steps}});
    }
    const auto results = runBrowser(dir, pages);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(kinds[k]);
        ASSERT_TRUE(results.count(kinds[k]));
        const QJsonObject& page = results.at(kinds[k]);
        EXPECT_TRUE(page["errors"].toArray().isEmpty()) << QJsonDocument(page["errors"].toArray()).toJson().toStdString();
        EXPECT_TRUE(page["dialogs"].toArray().isEmpty()) << QJsonDocument(page["dialogs"].toArray()).toJson().toStdString();
        for (const QJsonValue& f : page["failed"].toArray())
            EXPECT_TRUE(f.toString().endsWith("/favicon.ico")) << f.toString().toStdString();
        const QString origin = page["requests"].toArray().first().toString().section('/', 0, 2) + '/';
        for (const QJsonValue& r : page["requests"].toArray())
            EXPECT_TRUE(r.toString().startsWith(origin) || r.toString().startsWith("blob:" + origin) ||
                        r.toString().startsWith("data:"))
                << r.toString().toStdString();
        const QJsonArray s = page["steps"].toArray();
        for (const QJsonValue& st : s) EXPECT_FALSE(st.toObject().contains("error")) << st["error"].toString().toStdString();
        ASSERT_EQ(s.size(), k == 0 ? 15 : k == 2 ? 9 : 12);
        EXPECT_EQ(s[1]["value"]["scene"].toString(), "scene2");
        EXPECT_EQ(s[4]["value"]["scene"].toString(), "scene1") << "the door followed";
        EXPECT_EQ(s[7]["value"]["scene"].toString(), "scene2") << "and the door back";
        if (k != 2) {
            EXPECT_NE(s[10]["value"].toString().indexOf("Kamin <img src=x"), -1) << "the text as text";
        }
        if (k == 0) {
            const QJsonArray focused = s[11]["value"].toArray();
            ASSERT_EQ(focused.size(), 3);
            EXPECT_TRUE(focused[0].toBool()) << "the door takes the focus";
            EXPECT_EQ(focused[1].toString(), "button");
            EXPECT_EQ(focused[2].toString(), title) << "named by its text, as text";
            EXPECT_EQ(s[13]["value"]["scene"].toString(), "scene1") << "Enter follows the door";
        }
        EXPECT_FALSE(s.last()["value"][0].toBool()) << "no script from a title, text or id";
    }
}

// A tour whose fourth scene cannot be made: the three scenes made stay as they are (hours of
// stitching), but no page of them, nor its data or the tour's list, keeps a door to the missing
// page; the doors among them still lead from room to room (in the browser too, where one is
// installed, asking for nothing of the missing room). The run ends with the load's error, which
// names the missing page and says its doors were taken out; no other viewer's form is written for
// the incomplete tour.
TEST(BatchTour, AFailedFourthSceneKeepsTheOthersWithoutADoorToIt)
{
    ScratchFolder dir;
    const Room rooms[] = {{"wohnzimmer.qzp", {200, 70, 60}, "kueche.qzp", 1},
                          {"kueche.qzp", {60, 180, 70}, "garten.qzp", 2},
                          {"garten.qzp", {60, 80, 200}, "keller.qzp#pan=90", 0}};
    testing::internal::CaptureStderr();
    makeHouse(dir, rooms, "haus", false, {"--tour-format", "pannellum"}, {"keller.qzp"}, batchLoadFailed);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("scene 4 of 4 (keller.html) was not made"), std::string::npos) << said;
    EXPECT_NE(said.find("rundgang.html, kueche.html, garten.html are written, and the doors to keller.html were "
                        "taken out of them"),
              std::string::npos)
        << said;
    for (const char* page : {"haus/rundgang.html", "haus/kueche.html", "haus/garten.html"})
        EXPECT_TRUE(fs::is_regular_file(dir.file(page))) << page;
    EXPECT_FALSE(fs::exists(dir.file("haus/keller.html")));
    EXPECT_FALSE(fs::exists(dir.file("haus/rundgang_pannellum")));
    for (const auto& file : fs::directory_iterator(dir.file("haus"))) {
        if (!file.is_regular_file()) continue;
        EXPECT_EQ(readBytes(file.path()).find("keller"), std::string::npos) << file.path() << " names the cellar";
    }
    EXPECT_NE(readBytes(dir.file("haus/rundgang.js")).find("\"href\": \"kueche.html\""), std::string::npos);
    EXPECT_NE(readBytes(dir.file("haus/kueche.js")).find("\"href\": \"garten.html\""), std::string::npos);

    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    // The scene shown, its doors and the tour's list of scenes.
    const QString shown = "(function(){ var v = quilloViewer.viewers[0]; return { scene: v._v.sceneName,"
                          " doors: v.hotspots().map(function (h) { return h.href; }),"
                          " list: Array.prototype.map.call(document.querySelectorAll('.qvScenes button'),"
                          " function (b) { return b.textContent; }).sort() }; })()";
    const QString doorCentre = "(function(){ var r = quilloViewer.viewers[0].hotspots()[0].dom.getBoundingClientRect();"
                               " return [r.left + r.width / 2, r.top + r.height / 2]; })()";
    const QJsonObject ahead = step("setView", {{"pan", 180}, {"tilt", 0}, {"hfov", 90}});
    const QJsonObject through = step("click", {{"atExpr", doorCentre}});
    const QJsonArray steps{step("settle"), step("eval", {{"expr", shown}}), ahead, through, arrivedStep(),
                           step("settle"), ahead, through, arrivedStep(), step("settle"),
                           step("eval", {{"expr", shown}})};
    const auto results = runBrowser(dir, {QJsonObject{{"name", "walk"}, {"origin", "http"}, {"page", "haus/rundgang.html"},
                                                      {"width", 640}, {"height", 360}, {"steps", steps}}});
    ASSERT_TRUE(results.count("walk"));
    const QJsonObject& page = results.at("walk");
    expectQuietPage(page);
    for (const QJsonValue& request : page["requests"].toArray())
        EXPECT_FALSE(request.toString().contains("keller")) << request.toString().toStdString();
    const QJsonArray s = page["steps"].toArray();
    ASSERT_EQ(s.size(), 11);
    const auto text = [](const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); };
    const QJsonArray rooms3{"garten", "kueche", "wohnzimmer"};
    EXPECT_EQ(text(s[1]["value"].toObject()),
              text({{"scene", "rundgang"}, {"doors", QJsonArray{"kueche.html"}}, {"list", rooms3}}));
    EXPECT_EQ(s[4]["value"].toArray(), (QJsonArray{"kueche", "#scene=kueche"}));
    EXPECT_EQ(s[8]["value"].toArray(), (QJsonArray{"garten", "#scene=garten"}));
    EXPECT_EQ(text(s[10]["value"].toObject()), text({{"scene", "garten"}, {"doors", QJsonArray{}}, {"list", rooms3}}))
        << "the garden has no door left";
}

// A face picture of one colour (faint stripes, so that a viewer's tiles differ) at `path`.
void writeFace(const std::string& path, int size, std::array<std::uint8_t, 3> rgb)
{
    fs::create_directories(fs::path(path).parent_path());
    QImage face(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int stripe = ((x / 40 + y / 40) % 2) * 12;
            face.setPixel(x, y, qRgb(rgb[0] + stripe, rgb[1] + stripe, rgb[2] + stripe));
        }
    ASSERT_TRUE(face.save(QString::fromStdString(path), "JPG", 90));
}

// Tours written by hand in krpano's and Marzipano's documented forms (a cube of six pictures per
// scene in the image, doors that load their scene in onclick, an info spot showing a text, a view
// bounded to a range; the tool's tile layout in a script's object literal), read as the tour window
// reads them and written in every form: each viewer keeps the bounded view inside its range, shows
// every room, follows every door to the room it names, shows the info text, and throws no error nor
// asks for a file that is not there.
TEST(BatchTour, ToursWrittenByHandShowInEveryViewer)
{
    if (!haveBrowser() || !haveTourViewers())
        NORV_SKIP_WITHOUT_REFERENCE() << "chromium, node or the viewers of scripts/setup are not installed";
    ScratchFolder dir;
    const std::array<std::uint8_t, 3> colours[] = {{200, 70, 60}, {60, 180, 70}, {60, 80, 200}};
    const char* rooms[] = {"halle", "kueche", "garten"};
    for (int r = 0; r < 3; ++r)
        for (char f : {'l', 'f', 'r', 'b', 'u', 'd'}) {
            ASSERT_NO_FATAL_FAILURE(writeFace(dir.file(std::string("haus/panos/") + rooms[r] + "_" + f + ".jpg"), 640, colours[r]));
            ASSERT_NO_FATAL_FAILURE(writeFace(dir.file(std::string("haus/tiles/") + rooms[r] + "/0/" + f + "/0/0.jpg"), 512,
                                              colours[r]));
        }
    writeBytes(dir.file("haus/hand.xml"), R"(<krpano version="1.21" title="Haus" onstart="loadscene(halle, null, MERGE);">
  <scene name="halle" title="Halle"><view hlookat="0" vlookat="0" fov="90" limitview="range" hlookatmin="-135" hlookatmax="135" />
    <image><cube url="panos/halle_%s.jpg" /></image>
    <hotspot name="t" url="arrow.png" ath="0" atv="0" onclick="loadscene(kueche, null, MERGE, BLEND(1));" />
    <hotspot name="i" url="info.png" ath="90" atv="18" onclick="showtext('Kamin von 1902', DEFAULT);" /></scene>
  <scene name="kueche" title="Küche"><view hlookat="0" vlookat="0" fov="90" />
    <image><cube url="panos/kueche_%s.jpg" /></image>
    <hotspot name="t" url="arrow.png" ath="0" atv="0" onclick="loadscene(garten, null, MERGE); lookat(90, 0, 70);" /></scene>
  <scene name="garten" title="Garten"><view hlookat="0" vlookat="0" fov="90" />
    <image><cube url="panos/garten_%s.jpg" /></image>
    <hotspot name="t" url="arrow.png" ath="0" atv="0" onclick="loadscene(halle);" /></scene>
</krpano>
)");
    writeBytes(dir.file("haus/data.js"), R"(var APP_DATA = {
  // the house, by hand
  scenes: [
    { id: 'halle', name: 'Halle', levels: [{ tileSize: 512, size: 512 }], faceSize: 512,
      initialViewParameters: { yaw: 0, pitch: 0, fov: 1.2 },
      linkHotspots: [{ yaw: 0, pitch: 0, rotation: 0, target: 'kueche' }],
      infoHotspots: [{ yaw: 1.5707963267948966, pitch: 0.3141592653589793, title: 'Kamin', text: 'Kamin von 1902' }], },
    { id: 'kueche', name: 'Küche', levels: [{ tileSize: 512, size: 512 }], faceSize: 512,
      initialViewParameters: { yaw: 0, pitch: 0, fov: 1.2 },
      linkHotspots: [{ yaw: 0, pitch: 0, rotation: 0, target: 'garten' }], infoHotspots: [], },
    { id: 'garten', name: 'Garten', levels: [{ tileSize: 512, size: 512 }], faceSize: 512,
      initialViewParameters: { yaw: 0, pitch: 0, fov: 1.2 },
      linkHotspots: [{ yaw: 0, pitch: 0, rotation: 0, target: 'halle' }], infoHotspots: [], },
  ],
  name: 'Haus',
};
)");
    const QString folder = QString::fromStdString(dir.file("haus/"));
    struct Source
    {
        const char* file;
        const char* stem;
    };
    const Source sources[] = {{"hand.xml", "vonhand"}, {"data.js", "marz"}};
    for (const Source& src : sources) {
        tourgen::TourGraph graph;
        QString error;
        const tourgen::TourFormat* format = tourgen::tourFormatOfFile(folder + src.file);
        ASSERT_NE(format, nullptr);
        ASSERT_TRUE(format->read(folder + src.file, graph, error)) << error.toStdString();
        ASSERT_EQ(graph.scenes.size(), 3u);
        for (const tourgen::TourFormat& f : tourgen::tourFormats())
            if (QLatin1String(f.name) != QLatin1String("krpano")) {
                ASSERT_TRUE(f.write(graph, folder, src.stem, error)) << f.name << ": " << error.toStdString();
            }
        ASSERT_NO_FATAL_FAILURE(publishViewers(dir, src.stem));
    }
    const QString adapters = QString::fromStdString(readBytes(NORV_TOUR_VIEWERS_DIR "/adapters.js"));
    const auto ev = [](const QString& expr) { return step("eval", {{"expr", expr}, {"await", true}}); };
    const char* viewers[] = {"pannellum", "marzipano", "psv"};
    QJsonArray pages;
    for (const Source& src : sources)
        for (const char* v : viewers) {
            const QString name = QStringLiteral("%1_%2").arg(src.stem, v);
            QJsonArray steps{step("eval", {{"expr", QStringLiteral("window.tvKind = '%1';\n").arg(v) + adapters + "\n1"}}),
                             ev("tv.arrive('')"), ev("tv.lookAt(180, 0).then(function () { return tv.view(); })"),
                             ev("tv.aim('info', 0)"), step("click", {{"atExpr", "window.tvAt"}}),
                             ev("new Promise(function (r) { setTimeout(function () { var d = document.getElementById('detail');"
                                " r(d ? d.textContent : null); if (d) d.remove(); }, 300); })")};
            const char* from[] = {"scene1", "scene2", "scene3"};
            for (int i = 0; i < 3; ++i)
                for (const QJsonObject& s : {ev("tv.aim('link', 0)"), step("click", {{"atExpr", "window.tvAt"}}),
                                             ev(QStringLiteral("tv.arrive('%1')").arg(from[i])),
                                             step("shot", {{"file", QStringLiteral("%1_%2.png").arg(name).arg(i)}})})
                    steps.append(s);
            const QString page = QStringLiteral("haus/%1_%2/index.html").arg(src.stem, QLatin1String(v));
            pages.append(QJsonObject{{"name", name}, {"origin", "http"}, {"page", page}, {"width", 640}, {"height", 360},
                                     {"readyMs", 500}, {"statusExpr", "window.tv ? tv.status() : null"},
                                     {"stateExpr", "window.tv ? tv.view() : null"}, {"steps", steps}});
        }
    const auto results = runBrowser(dir, pages);
    for (const Source& src : sources)
        for (const char* v : viewers) {
            const std::string name = std::string(src.stem) + "_" + v;
            SCOPED_TRACE(name);
            ASSERT_TRUE(results.count(name));
            const QJsonObject& page = results.at(name);
            EXPECT_TRUE(page["errors"].toArray().isEmpty()) << QJsonDocument(page["errors"].toArray()).toJson().toStdString();
            EXPECT_TRUE(page["dialogs"].toArray().isEmpty());
            for (const QJsonValue& f : page["failed"].toArray())
                EXPECT_TRUE(f.toString().endsWith("/favicon.ico")) << f.toString().toStdString();
            const QJsonArray s = page["steps"].toArray();
            for (const QJsonValue& st : s) EXPECT_FALSE(st.toObject().contains("error")) << st["error"].toString().toStdString();
            ASSERT_EQ(s.size(), 18);
            EXPECT_EQ(s[1]["value"]["scene"].toString(), "scene1");
            if (QByteArray(src.stem) == "vonhand") {
                // The hall's bounds (yaw -135 to 135) hold the view's edges: turned to the back, the
                // view stops with its edge at the bound.
                const double pan = std::remainder(s[2]["value"]["pan"].toDouble(), 360.0);
                EXPECT_LE(std::fabs(pan), 91.0) << pan;
                EXPECT_GE(std::fabs(pan), 60.0) << pan;
            }
            EXPECT_NE(s[5]["value"].toString().indexOf("Kamin von 1902"), -1) << "the info spot's text";
            const char* arrivedIn[] = {"scene2", "scene3", "scene1"};
            for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(arrivedIn[i]);
                EXPECT_EQ(s[6 + 4 * i + 2]["value"]["scene"].toString(), arrivedIn[i]);
                const auto c = regionColour(dir.file(name + "_" + std::to_string(i) + ".png"), 0.05, 0.25, 0.4, 0.6);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[std::size_t(k)], colours[(i + 1) % 3][std::size_t(k)] + 6, 25);
            }
        }
}

// While a room is shown, the rooms its doors lead to are made ready: their parameter files and
// every tile of their smallest level are in the browser's cache before any door is clicked, and
// a room no door leads to is not fetched. Through the door, no frame shows black: until the
// kitchen has drawn, the living room stays on the screen, and the kitchen's first level comes
// from the cache, not fetched again. The first visit's time over loopback HTTP (from the change's
// start to the kitchen drawn) is printed.
TEST(BatchTour, LinkedRoomsFirstLevelIsFetchedBeforeTheClick)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    const Room rooms[] = {{"wohnzimmer.qzp", {200, 70, 60}, "kueche.qzp", 1},
                          {"kueche.qzp", {60, 180, 70}, "garten.qzp", 2},
                          {"garten.qzp", {60, 80, 200}, "kueche.qzp", 0}};
    ASSERT_NO_FATAL_FAILURE(makeHouse(dir, rooms));
    const QString fetched = "new Promise(function (r) { setTimeout(function () {"
                            " r(performance.getEntriesByType('resource').map(function (e) {"
                            " return e.name.split('/').pop(); })); }, 1500); })";
    // Every frame of the change: the cover's opacity, the brightness of what it shows in its
    // middle (the held scene's, -1 when it holds none), and whether the new scene has drawn; and
    // when the change started and when the kitchen had drawn.
    const QString watch =
        "(function(){ var v = quilloViewer.viewers[0]._v; window.qvFrames = []; (function f() {"
        " if (v.switching && window.qvStart === undefined) window.qvStart = performance.now();"
        " if (v.sceneName === 'kueche' && v.levelComplete && window.qvDrawn === undefined) window.qvDrawn = performance.now();"
        " if (v.switching) { var c = v.cover, o = c ? parseFloat(getComputedStyle(c).opacity) : 0, lit = -1;"
        " var held = c && c.querySelector('canvas'); if (held && held.width) { var p = held.getContext('2d')"
        ".getImageData(held.width >> 1, held.height >> 1, 1, 1).data; lit = p[0] + p[1] + p[2]; }"
        " qvFrames.push([o, lit, !!v.levelComplete]); } requestAnimationFrame(f); })(); return 1; })()";
    const QString doorCentre = "(function(){ var r = quilloViewer.viewers[0].hotspots()[0].dom.getBoundingClientRect();"
                               " return [r.left + r.width / 2, r.top + r.height / 2]; })()";
    QJsonArray pages{QJsonObject{
        {"name", "preload"},
        {"origin", "http"},
        {"page", "haus/rundgang.html"},
        {"width", 640},
        {"height", 360},
        {"steps", QJsonArray{step("settle"), step("eval", {{"expr", fetched}, {"await", true}}),
                             step("eval", {{"expr", watch}}), step("setView", {{"pan", 180}, {"tilt", 0}, {"hfov", 90}}),
                             step("click", {{"atExpr", doorCentre}}), arrivedStep(),
                             step("eval", {{"expr", "window.qvFrames"}}),
                             step("eval", {{"expr", "[window.qvDrawn === undefined || window.qvStart === undefined ? -1"
                                                    " : window.qvDrawn - window.qvStart, performance.getEntriesByType('resource')"
                                                    ".filter(function (e) { return /\\/kueche_t_2f_1_1\\.jpg$/.test(e.name); }).length]"}})}}}};
    const auto results = runBrowser(dir, pages);
    ASSERT_TRUE(results.count("preload"));
    expectQuietPage(results.at("preload"));
    const QJsonArray s = results.at("preload")["steps"].toArray();
    ASSERT_EQ(s.size(), 8);
    QStringList names;
    for (const QJsonValue& v : s[1]["value"].toArray()) names << v.toString();
    EXPECT_TRUE(names.contains("kueche.js")) << names.join(' ').toStdString();
    // The kitchen's smallest level is its second: one tile a face.
    for (const char* face : {"f", "r", "b", "l", "u", "d"})
        EXPECT_TRUE(names.contains(QStringLiteral("kueche_t_2%1_1_1.jpg").arg(face))) << face;
    EXPECT_FALSE(names.contains(QStringLiteral("kueche_t_1f_1_1.jpg"))) << "only the first level";
    EXPECT_FALSE(names.contains("garten.js")) << "no door of this room leads to the garden";

    EXPECT_EQ(s[5]["value"].toArray().first().toString(), "kueche");
    const QJsonArray frames = s[6]["value"].toArray();
    EXPECT_FALSE(frames.isEmpty());
    for (const QJsonValue& f : frames) {
        const QJsonArray frame = f.toArray();
        // The cover hides the new scene until it has drawn, and what it shows is the old one.
        if (frame[0].toDouble() > 0.01 && !frame[2].toBool()) {
            EXPECT_GT(frame[1].toInt(), 150) << "a black frame: " << QJsonDocument(frame).toJson(QJsonDocument::Compact).toStdString();
        }
    }
    const QJsonArray visit = s[7]["value"].toArray();
    ASSERT_EQ(visit.size(), 2);
    EXPECT_EQ(visit[1].toInt(), 1) << "the kitchen's first level is taken from the cache, not fetched again";
    // From the cache, a loaded machine may draw the kitchen within the frame the change began in.
    EXPECT_GE(visit[0].toDouble(), 0) << "the kitchen was drawn";
    std::printf("first visit of a linked room over http: %.0f ms from the change's start to the room drawn\n",
                visit[0].toDouble());
}

// A floor plan of the house given to the batch: the program's viewer shows it in a panel of its
// own, every room a button at its place, the room shown marked and a wedge from it turning with
// the view (the place's heading plus the pan); a room's button opens it, by mouse and by keyboard,
// and the panel is shown and hidden by a button of its own. The krpano form carries the plan,
// which the sphere viewer's map plugin shows through the test page, each room where the plan puts
// it; a form without a place for a plan says so.
TEST(BatchTour, TheFloorPlanShowsEveryRoomAndWhereTheViewLooks)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    if (!haveTourViewers()) NORV_SKIP_WITHOUT_REFERENCE() << "the npm viewers are not installed";
    ScratchFolder dir;
    const Room rooms[] = {{"wohnzimmer.qzp", {200, 70, 60}, "kueche.qzp", 1},
                          {"kueche.qzp", {60, 180, 70}, "garten.qzp", 2},
                          {"garten.qzp", {60, 80, 200}, "wohnzimmer.qzp", 0}};
    QImage drawing(400, 300, QImage::Format_RGB32);
    drawing.fill(QColor(235, 235, 225));
    ASSERT_TRUE(drawing.save(QString::fromStdString(dir.file("Grundriss EG.png"))));
    struct Place
    {
        const char* scene;
        double x, y, heading;
    };
    const Place places[] = {{"rundgang", 100, 150, 90}, {"kueche", 300, 80, 0}, {"garten", 300, 240, 180}};
    QStringList more{"--tour-plan", QString::fromStdString(dir.file("Grundriss EG.png")), "--tour-format", "krpano"};
    for (const Place& p : places)
        more << "--tour-plan-spot" << QStringLiteral("%1:%2,%3,%4").arg(p.scene).arg(p.x).arg(p.y).arg(p.heading);
    ASSERT_NO_FATAL_FAILURE(makeHouse(dir, rooms, "haus", false, more));
    EXPECT_TRUE(fs::is_regular_file(dir.file("haus/rundgang_plan.png")));
    fs::create_directory_symlink(viewerPackages, dir.file("haus/node_modules"));
    fs::copy_file(NORV_TOUR_VIEWERS_DIR "/psv.html", dir.file("haus/psv.html"));

    // The panel as the visitor finds it: whether it shows, what its toggle says, each spot's scene,
    // name, marking and centre, and the wedge's direction with the view's pan.
    const QString plan =
        "(function(){ var v = quilloViewer.viewers[0]._v, p = document.querySelector('.qvPlan'),"
        " t = document.querySelector('.qvPlanToggle'), w = document.querySelector('.qvPlanWedge');"
        " if (!p) return null; var spots = Array.prototype.map.call(p.querySelectorAll('.qvPlanSpot'), function (b) {"
        " var r = b.getBoundingClientRect(); return [b.qvScene, b.getAttribute('aria-label'), b.getAttribute('aria-current') || '',"
        " r.left + r.width / 2, r.top + r.height / 2]; }); var pr = p.getBoundingClientRect();"
        " var tb = v.elements.toolbar, tr = tb && tb.dom && tb.visible !== false ? tb.dom.getBoundingClientRect() : null;"
        " var lr = document.querySelector('.qvScenes'); lr = lr ? lr.getBoundingClientRect() : null;"
        " var around = function (r) { return r && r.width ? [r.left, r.top, r.right, r.bottom] : null; };"
        " return { shown: !p.hidden && pr.width > 0, toggle: t.textContent, expanded: t.getAttribute('aria-expanded'),"
        " panel: around(document.querySelector('.qvPlanBox').getBoundingClientRect()), toolbar: around(tr), list: around(lr),"
        " box: [pr.left, pr.top, pr.width, pr.height], spots: spots, direction: parseFloat(w.getAttribute('data-direction')),"
        " pan: v.view.pan, scene: v.sceneName }; })()";
    const auto spotOf = [](const char* scene) {
        return QStringLiteral("(function(){ var b = Array.prototype.filter.call(document.querySelectorAll('.qvPlanSpot'),"
                              " function (b) { return b.qvScene === '%1'; })[0]; var r = b.getBoundingClientRect();"
                              " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
            .arg(scene);
    };
    const auto ev = [](const QString& expr) { return step("eval", {{"expr", expr}, {"await", true}}); };
    QJsonArray own{step("settle"),
                   ev(plan),
                   step("setView", {{"pan", 30}, {"tilt", 0}, {"hfov", 80}}),
                   ev(plan),
                   step("click", {{"atExpr", spotOf("kueche")}}),
                   arrivedStep(),
                   ev(plan),
                   // By keyboard: the garden's spot takes the focus, the space bar opens it.
                   ev("(function(){ Array.prototype.filter.call(document.querySelectorAll('.qvPlanSpot'),"
                      " function (b) { return b.qvScene === 'garten'; })[0].focus(); return document.activeElement.getAttribute('aria-label'); })()"),
                   step("key", {{"key", " "}}),
                   arrivedStep(),
                   ev(plan),
                   axeStep(),
                   ev("(function(){ document.querySelector('.qvPlanToggle').focus(); return 1; })()"),
                   step("key", {{"key", " "}}),
                   ev(plan)};
    const QString psvMap = "new Promise(function (r) { (function w() { var m = window.tour && tour.map();"
                           " if (m && Object.keys(m.spots).length >= 3 && tour.drawn) r(Object.assign(m,"
                           " { node: tour.tourPlugin.getCurrentNode().id })); else setTimeout(w, 100); })(); })";
    // The other viewers' forms name the rooms by their places in the tour.
    QJsonArray psv{ev(psvMap), step("click", {{"atExpr", "(function(){ return tour.map().spots.scene2; })()"}}),
                   ev("new Promise(function (r) { (function w() { if (tour.tourPlugin.getCurrentNode().id === 'scene2' && tour.drawn)"
                      " r(tour.map()); else setTimeout(w, 100); })(); })")};
    const QJsonArray pages{QJsonObject{{"name", "own"}, {"origin", "http"}, {"page", "haus/rundgang.html"}, {"width", 640},
                                       {"height", 360}, {"steps", own}},
                           QJsonObject{{"name", "phone"}, {"origin", "http"}, {"page", "haus/rundgang.html"},
                                       {"width", 390}, {"height", 844}, {"steps", QJsonArray{step("settle"), ev(plan)}}},
                           QJsonObject{{"name", "psv"}, {"origin", "http"}, {"page", "haus/psv.html"},
                                       {"hash", "#rundgang.xml"}, {"width", 640}, {"height", 360}, {"readyMs", 500},
                                       {"statusExpr", "window.tour ? { ready: tour.drawn } : null"},
                                       {"stateExpr", "window.tour ? tour.tourPlugin.getCurrentNode().id : null"},
                                       {"steps", psv}}};
    const auto results = runBrowser(dir, pages);
    // The plan covers neither the toolbar nor the list of scenes.
    const auto expectApart = [](const QJsonObject& state) {
        const QJsonArray a = state["panel"].toArray();
        ASSERT_EQ(a.size(), 4);
        for (const char* other : {"toolbar", "list"}) {
            const QJsonArray b = state[other].toArray();
            if (b.isEmpty()) continue;
            const bool apart = a[2].toDouble() <= b[0].toDouble() || b[2].toDouble() <= a[0].toDouble() ||
                               a[3].toDouble() <= b[1].toDouble() || b[3].toDouble() <= a[1].toDouble();
            EXPECT_TRUE(apart) << "the plan covers the " << other << ": "
                               << QJsonDocument(state).toJson(QJsonDocument::Compact).toStdString();
        }
    };
    {
        SCOPED_TRACE("phone");
        ASSERT_TRUE(results.count("phone"));
        expectQuietPage(results.at("phone"));
        const QJsonObject state = results.at("phone")["steps"].toArray()[1].toObject()["value"].toObject();
        EXPECT_TRUE(state["shown"].toBool());
        EXPECT_EQ(state["spots"].toArray().size(), 3);
        EXPECT_FALSE(state["toolbar"].toArray().isEmpty()) << "the page has its toolbar";
        expectApart(state);
    }
    {
        SCOPED_TRACE("own");
        ASSERT_TRUE(results.count("own"));
        expectQuietPage(results.at("own"));
        const QJsonArray s = results.at("own")["steps"].toArray();
        ASSERT_EQ(s.size(), 15);
        const QJsonObject first = s[1]["value"].toObject();
        ASSERT_FALSE(first.isEmpty()) << "the plan is shown";
        EXPECT_TRUE(first["shown"].toBool());
        EXPECT_EQ(first["toggle"].toString(), "Grundriss");
        EXPECT_EQ(first["expanded"].toString(), "true");
        const QJsonArray box = first["box"].toArray(), spots = first["spots"].toArray();
        ASSERT_EQ(spots.size(), 3) << "every room is on the plan";
        for (std::size_t i = 0; i < 3; ++i) {
            const QJsonArray spot = spots[qsizetype(i)].toArray();
            SCOPED_TRACE(places[i].scene);
            EXPECT_EQ(spot[0].toString(), places[i].scene);
            EXPECT_FALSE(spot[1].toString().isEmpty());
            EXPECT_EQ(spot[2].toString(), i == 0 ? "location" : "") << "the room shown is marked";
            // Where the plan puts it, at the panel's scale.
            EXPECT_NEAR(spot[3].toDouble(), box[0].toDouble() + places[i].x / 400 * box[2].toDouble(), 1.5);
            EXPECT_NEAR(spot[4].toDouble(), box[1].toDouble() + places[i].y / 300 * box[3].toDouble(), 1.5);
        }
        const auto expectWedge = [](const QJsonObject& state, double heading) {
            EXPECT_NEAR(std::remainder(state["direction"].toDouble() - (heading + state["pan"].toDouble()), 360.0), 0, 0.05);
        };
        expectWedge(first, 90);
        expectApart(first);
        const QJsonObject turned = s[3]["value"].toObject();
        EXPECT_NEAR(turned["pan"].toDouble(), 30, 0.5);
        EXPECT_NEAR(turned["direction"].toDouble(), 120, 0.5) << "the wedge turns with the view";
        EXPECT_EQ(s[5]["value"].toArray().first().toString(), "kueche") << "the spot opens its room";
        const QJsonObject kitchen = s[6]["value"].toObject();
        EXPECT_EQ(kitchen["scene"].toString(), "kueche");
        EXPECT_EQ(kitchen["spots"].toArray()[1].toArray()[2].toString(), "location");
        EXPECT_EQ(kitchen["spots"].toArray()[0].toArray()[2].toString(), "");
        expectWedge(kitchen, 0);
        EXPECT_FALSE(s[7]["value"].toString().isEmpty()) << "the spot takes the focus";
        EXPECT_EQ(s[9]["value"].toArray().first().toString(), "garten") << "the key on the spot opens its room";
        const QJsonObject garden = s[10]["value"].toObject();
        EXPECT_EQ(garden["spots"].toArray()[2].toArray()[2].toString(), "location");
        expectWedge(garden, 180);
        expectNoAxeViolation(s[11].toObject());
        const QJsonObject hidden = s[14]["value"].toObject();
        EXPECT_FALSE(hidden["shown"].toBool()) << "the toggle hides the plan";
        EXPECT_EQ(hidden["expanded"].toString(), "false");
    }
    {
        SCOPED_TRACE("psv");
        ASSERT_TRUE(results.count("psv"));
        const QJsonObject& page = results.at("psv");
        EXPECT_TRUE(page["errors"].toArray().isEmpty()) << QJsonDocument(page["errors"].toArray()).toJson().toStdString();
        const QJsonArray s = page["steps"].toArray();
        for (const QJsonValue& st : s) EXPECT_FALSE(st.toObject().contains("error")) << st["error"].toString().toStdString();
        ASSERT_EQ(s.size(), 3);
        const QJsonObject map = s[0]["value"].toObject();
        EXPECT_EQ(map["node"].toString(), "scene1");
        for (const char* id : {"scene1", "scene2", "scene3"}) EXPECT_TRUE(map["spots"].toObject().contains(id)) << id;
        EXPECT_NEAR(map["center"]["x"].toDouble(), 100, 1e-6);
        EXPECT_NEAR(map["center"]["y"].toDouble(), 150, 1e-6);
        EXPECT_NEAR(map["rotation"].toDouble(), 90 * std::acos(-1.0) / 180, 1e-6);
        const QJsonObject after = s[2]["value"].toObject();
        EXPECT_NEAR(after["center"]["x"].toDouble(), 300, 1e-6) << "clicking the kitchen on the map opens it";
        EXPECT_NEAR(after["center"]["y"].toDouble(), 80, 1e-6);
    }
    // Read back from the XML, the plan and every place; a form without a plan says so.
    tourgen::TourGraph read;
    QString error;
    ASSERT_TRUE(tourgen::krpanoFormat().read(QString::fromStdString(dir.file("haus/rundgang.xml")), read, error))
        << error.toStdString();
    EXPECT_TRUE(read.notCarried.isEmpty()) << read.notCarried.join('\n').toStdString();
    ASSERT_TRUE(read.plan.has_value());
    EXPECT_EQ(read.plan->image, "rundgang_plan.png");
    EXPECT_EQ(read.plan->width, 400);
    EXPECT_EQ(read.plan->height, 300);
    ASSERT_EQ(read.plan->spots.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read.plan->spots[i].scene, QStringLiteral("scene%1").arg(i + 1));
        EXPECT_DOUBLE_EQ(read.plan->spots[i].x, places[i].x);
        EXPECT_DOUBLE_EQ(read.plan->spots[i].y, places[i].y);
        EXPECT_DOUBLE_EQ(read.plan->spots[i].headingDeg, places[i].heading);
    }
    const QString folder = QString::fromStdString(dir.file("haus/"));
    QString message;
    // Written again by a run without a window, the file there is left byte for byte.
    const std::string xml = readBytes(dir.file("haus/rundgang.xml"));
    EXPECT_FALSE(tourgen::writeTourFormats(folder, {"rundgang", "kueche", "garten"}, {"krpano"}, "rundgang", message));
    EXPECT_NE(message.indexOf("rundgang.xml"), -1) << message.toStdString();
    EXPECT_EQ(readBytes(dir.file("haus/rundgang.xml")), xml);
    tourgen::TourPlanRequest request{QString::fromStdString(dir.file("Grundriss EG.png")), {"kueche:300,80"}};
    ASSERT_TRUE(tourgen::writeTourFormats(folder, {"rundgang", "kueche", "garten"}, {"pannellum", "marzipano"}, "rundgang",
                                          message, request))
        << message.toStdString();
    EXPECT_NE(message.indexOf("floor plan: pannellum, marzipano"), -1) << message.toStdString();
    for (const char* bad : {"keller:10,10", "kueche:500,10", "kueche"}) {
        request.spots = QStringList{QString::fromLatin1(bad)};
        EXPECT_FALSE(tourgen::writeTourFormats(folder, {"rundgang", "kueche", "garten"}, {}, "rundgang", message, request))
            << bad;
    }
}

// The toolbar's controls as the keyboard and a screen reader meet them: a button that switches a
// state says whether it is pressed, a door outside the window is no Tab stop while one in it is,
// and hiding the toolbar with its own button by keyboard leaves the focus on a control, not on
// the page's body.
TEST(BatchTour, TheControlsSayTheirStateAndKeepTheFocus)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    const Room rooms[] = {{"wohnzimmer.qzp", {200, 70, 60}, "kueche.qzp", 1}, {"kueche.qzp", {60, 180, 70}, "wohnzimmer.qzp", 2}};
    ASSERT_NO_FATAL_FAILURE(makeHouse(dir, rooms));
    const QString pressed = "(function(){ var b = quilloViewer.viewers[0].get('playbutton');"
                            " return b ? b.dom.getAttribute('aria-pressed') : 'no button'; })()";
    const QString door = "(function(){ var d = quilloViewer.viewers[0].hotspots()[0].dom;"
                         " return [d.getAttribute('tabindex'), d.style.display]; })()";
    const QString focused = "new Promise(function (r) { setTimeout(function () { var e = document.activeElement;"
                            " r(e === document.body ? 'body' : (e.getAttribute('aria-label') || e.tagName)); }, 1500); })";
    const auto ev = [](const QString& expr) { return step("eval", {{"expr", expr}, {"await", true}}); };
    QJsonArray steps{step("settle"),
                     ev(pressed),
                     step("clickElement", {{"id", "playbutton"}}),
                     ev(pressed),
                     step("clickElement", {{"id", "playbutton"}}),
                     // The door (pan 180) ahead of the view, then 60 degrees right of it, outside.
                     step("setView", {{"pan", 180}, {"tilt", 0}, {"hfov", 60}}),
                     ev(door),
                     step("setView", {{"pan", 120}, {"tilt", 0}, {"hfov", 60}}),
                     ev(door),
                     ev("(function(){ quilloViewer.viewers[0].get('hideTbButton').dom.focus(); return 1; })()"),
                     step("key", {{"key", "Enter"}}),
                     ev(focused)};
    const auto results = runBrowser(dir, QJsonArray{QJsonObject{{"name", "controls"}, {"origin", "http"},
                                                                {"page", "haus/rundgang.html"}, {"width", 640},
                                                                {"height", 360}, {"steps", steps}}});
    ASSERT_TRUE(results.count("controls"));
    expectQuietPage(results.at("controls"));
    const QJsonArray s = results.at("controls")["steps"].toArray();
    ASSERT_EQ(s.size(), 12);
    EXPECT_EQ(s[1]["value"].toString(), "false") << "the panorama stands";
    EXPECT_EQ(s[3]["value"].toString(), "true") << "and turns";
    EXPECT_EQ(s[6]["value"].toArray()[0].toString(), "0") << "the door in the window is a Tab stop";
    EXPECT_EQ(s[8]["value"].toArray()[0].toString(), "-1") << "the door outside it is none";
    EXPECT_NE(s[11]["value"].toString(), "body") << "the focus stays on a control";
    EXPECT_FALSE(s[11]["value"].toString().isEmpty());
}

// On a phone and on a desktop window, the tour's list names each room by the project it was made
// from (the first room's page is named by -oi, not by its room), and the list leaves the tour's
// title visible above it.
TEST(BatchTour, TheSceneListNamesTheRoomsAndLeavesTheTitleVisible)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder dir;
    const Room rooms[] = {{"wohnzimmer.qzp", {200, 70, 60}, "kueche.qzp", 1},
                          {"kueche.qzp", {60, 180, 70}, "garten.qzp", 2},
                          {"garten.qzp", {60, 80, 200}, "wohnzimmer.qzp", 0}};
    ASSERT_NO_FATAL_FAILURE(makeHouse(dir, rooms, "haus", false, {"-t", "Ferienhaus am Bodensee mit Garten"}));
    // The list's names, and the boxes of the list and of every title text the page shows.
    const QString layout =
        "(function(){ var n = document.querySelector('.qvScenes'); if (!n) return null;"
        " var box = function (e) { var r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };"
        " return { names: Array.prototype.map.call(n.querySelectorAll('button'), function (b) { return b.textContent; }).sort(),"
        " list: box(n), titles: Array.prototype.filter.call(document.querySelectorAll('.qvText'), function (t) {"
        " return t.textContent.indexOf('Bodensee') >= 0 && t.getClientRects().length; }).map(box) }; })()";
    const auto results = runBrowser(dir, planOnEachDevice("haus/rundgang.html", [&](const QString&, const Device&) {
        return QJsonArray{step("settle"), step("eval", {{"expr", layout}})};
    }));
    forEachQuietPage(results, "", [](const std::string&, const Device&, const QJsonObject&, const QJsonArray& s) {
        ASSERT_EQ(s.size(), 2);
        const QJsonObject v = s[1]["value"].toObject();
        EXPECT_EQ(v["names"].toArray(), (QJsonArray{"garten", "kueche", "wohnzimmer"}));
        const QJsonArray list = v["list"].toArray(), titles = v["titles"].toArray();
        EXPECT_FALSE(titles.isEmpty()) << "the title shows";
        for (const QJsonValue& t : titles) {
            const QJsonArray r = t.toArray();
            const bool apart = r[2].toDouble() <= list[0].toDouble() || list[2].toDouble() <= r[0].toDouble() ||
                               r[3].toDouble() <= list[1].toDouble() || list[3].toDouble() <= r[1].toDouble();
            EXPECT_TRUE(apart) << "the list covers the title: " << QJsonDocument(v).toJson(QJsonDocument::Compact).toStdString();
        }
    });
}
