// The tour file formats of other viewers: each written from a tour of three rooms and read back,
// the angles in the conventions each format documents, the texts inert, and whatever a reader
// cannot hold named rather than dropped.
#include "plugins/tourgen/formats/TourFormats.h"

#include "plugins/tourgen/formats/FormatFiles.h"

#include "tests/ScratchFolder.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>

namespace {

using namespace tourgen;
namespace fs = std::filesystem;

constexpr const char* hostile = "<img src=x onerror=\"alert(1)\"> & 'quotes'";

// A room's cube tiles as the program's export names them: a 763-pixel level of 2 x 2 tiles of 382
// (the last row and column one pixel narrower) over a 382-pixel level of one tile.
void cutTiles(const ScratchFolder& dir, const TourLevel& level)
{
    for (int face = 0; face < 6; ++face)
        for (int row = 0; row < level.tilesPerSide(); ++row)
            for (int column = 0; column < level.tilesPerSide(); ++column) {
                const std::string path = dir.file(tourTilePath(level, face, row, column).toStdString());
                fs::create_directories(fs::path(path).parent_path());
                // Real tiles: the last column and row one pixel narrower, each face its own grey.
                const int w = column + 1 < level.tilesPerSide() ? 382 : level.faceSize - column * 382;
                const int h = row + 1 < level.tilesPerSide() ? 382 : level.faceSize - row * 382;
                QImage tile(w, h, QImage::Format_RGB32);
                tile.fill(QColor(40 * face, 40 * face, 40 * face));
                ASSERT_TRUE(tile.save(QString::fromStdString(path), "JPG"));
            }
}

TourScene room(const ScratchFolder& dir, const QString& id, TourView view)
{
    TourScene s;
    s.id = id;
    s.title = id + QStringLiteral(" (Raum)");
    s.view = view;
    for (int number : {1, 2}) {
        TourLevel level;
        level.faceSize = number == 1 ? 763 : 382;
        level.tileSize = 382;
        level.firstIndex = 1;
        for (std::size_t f = 0; f < 6; ++f)
            level.facePattern[f] =
                QStringLiteral("%1_tiles/%1_t_%2%3_%y_%x.jpg").arg(id).arg(number).arg(QLatin1Char(tourFaceLetters[f]));
        cutTiles(dir, level);
        s.levels.push_back(level);
    }
    return s;
}

TourHotspot link(double pan, double tilt, const char* target, std::optional<TourView> arrival)
{
    TourHotspot h;
    h.kind = TourSpotKind::Link;
    h.panDeg = pan;
    h.tiltDeg = tilt;
    h.target = target;
    h.title = QStringLiteral("Zur Tür");
    h.arrival = arrival;
    return h;
}

// Three rooms: links both ways with and without an arrival view, hotspots behind the viewer, above
// and below the horizon, and an info hotspot with a picture, a video and a hostile text.
TourGraph house(const ScratchFolder& dir)
{
    TourGraph g;
    g.title = QStringLiteral("Haus am See");
    g.firstScene = QStringLiteral("wohnzimmer");
    g.scenes.push_back(room(dir, "wohnzimmer", {200.0, -5.0, 80.0}));
    g.scenes.push_back(room(dir, "kueche", {10.0, 0.0, 70.0}));
    g.scenes.push_back(room(dir, "garten", {359.5, 12.25, 100.0}));
    g.scenes[0].hotspots.push_back(link(180.0, 3.5, "kueche", TourView{90.0, -10.0, 70.0}));
    g.scenes[1].hotspots.push_back(link(300.0, -20.0, "garten", std::nullopt));
    g.scenes[2].hotspots.push_back(link(0.25, 45.0, "wohnzimmer", TourView{270.0, 30.0, 60.0}));
    TourHotspot info;
    info.kind = TourSpotKind::Info;
    info.panDeg = 181.0;
    info.tiltDeg = -60.0;
    info.title = QStringLiteral("Kamin <b>1902</b>");
    info.text = QString::fromUtf8(hostile) + QStringLiteral("\nZweite Zeile: Ölofen");
    info.picture = QStringLiteral("media/kamin.jpg");
    info.video = QStringLiteral("media/kamin.mp4");
    fs::create_directories(dir.file("media"));
    writeBytes(dir.file("media/kamin.jpg"), "jpeg");
    writeBytes(dir.file("media/kamin.mp4"), "video");
    g.scenes[0].hotspots.push_back(info);
    return g;
}

// Angles compare on the circle: 359.9 and -0.1 are the same pan.
void expectSameAngle(double a, double b, const char* what)
{
    const double d = std::remainder(a - b, 360.0);
    EXPECT_LT(std::fabs(d), 1e-6) << what << ": " << a << " against " << b;
}

// The id a scene of `g` is written under: every format names scenes by their place in the tour.
QString idOf(const TourGraph& g, const QString& id) { return formats::writtenSceneId(g, id); }

void expectSameView(const TourView& a, const TourView& b)
{
    expectSameAngle(a.panDeg, b.panDeg, "pan");
    EXPECT_NEAR(a.tiltDeg, b.tiltDeg, 1e-6);
    EXPECT_NEAR(a.hfovDeg, b.hfovDeg, 1e-6);
}

TEST(TourFormats, EveryFormatReadsBackWhatItWrote)
{
    ScratchFolder dir;
    const QString folder = QString::fromStdString(dir.path);
    const TourGraph written = house(dir);
    for (const TourFormat& format : tourFormats()) {
        SCOPED_TRACE(format.name);
        QString error;
        ASSERT_TRUE(format.write(written, folder, QStringLiteral("rundgang"), error)) << error.toStdString();
        const QString main = format.mainFile(QStringLiteral("rundgang"));
        TourGraph read;
        ASSERT_TRUE(format.read(folder + main, read, error)) << error.toStdString();
        EXPECT_TRUE(read.notCarried.isEmpty()) << read.notCarried.join('\n').toStdString();
        EXPECT_EQ(read.firstScene, "scene1");
        EXPECT_EQ(read.title, written.title);
        ASSERT_EQ(read.scenes.size(), written.scenes.size());
        const QString base = folder + QFileInfo(main).path() + QLatin1Char('/');
        for (const TourScene& w : written.scenes) {
            SCOPED_TRACE(w.id.toStdString());
            const TourScene* r = read.scene(idOf(written, w.id));
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->title, w.title);
            expectSameView(r->view, w.view);
            if (QLatin1String(format.name) == QLatin1String("psv")) {
                // The cube adapter's six whole faces, made from the largest level.
                ASSERT_EQ(r->levels.size(), 1u);
                const TourLevel& b = r->levels[0];
                EXPECT_EQ(b.faceSize, w.levels.front().faceSize);
                for (int face = 0; face < 6; ++face) {
                    const QImage whole((base + tourTilePath(b, face, 0, 0)));
                    ASSERT_EQ(whole.width(), w.levels.front().faceSize);
                    EXPECT_NEAR(qGray(whole.pixel(whole.width() / 2, whole.height() / 2)), 40 * face, 3);
                }
            } else {
            ASSERT_EQ(r->levels.size(), w.levels.size());
            for (std::size_t l = 0; l < w.levels.size(); ++l) {
                const TourLevel &a = w.levels[l], &b = r->levels[l];
                ASSERT_EQ(b.tilesPerSide(), a.tilesPerSide());
                // Where the layout takes the level as it is, every tile is the tile written, by the
                // read tour's own names; where it needs whole tiles, the face is cut again a pixel
                // larger, and each tile shows its face.
                const bool shared = b.faceSize == a.faceSize;
                if (!shared) {
                    EXPECT_STREQ(format.name, "marzipano");
                    EXPECT_LT(b.faceSize - a.faceSize, a.tilesPerSide());
                    EXPECT_EQ(b.faceSize % b.tileSize, 0);
                }
                for (int face = 0; face < 6; ++face)
                    for (int row = 0; row < a.tilesPerSide(); ++row)
                        for (int column = 0; column < a.tilesPerSide(); ++column) {
                            const std::string got = readBytes((base + tourTilePath(b, face, row, column)).toStdString());
                            if (shared) {
                                EXPECT_EQ(got, readBytes(dir.file(tourTilePath(a, face, row, column).toStdString())));
                                continue;
                            }
                            QImage tile;
                            ASSERT_TRUE(tile.loadFromData(QByteArray::fromStdString(got)));
                            EXPECT_EQ(tile.width(), b.tileSize);
                            EXPECT_NEAR(qGray(tile.pixel(tile.width() / 2, tile.height() / 2)), 40 * face, 3);
                        }
            }
            }
            ASSERT_EQ(r->hotspots.size(), w.hotspots.size());
            for (std::size_t i = 0; i < w.hotspots.size(); ++i) {
                const TourHotspot& a = w.hotspots[i];
                const TourHotspot& b = r->hotspots[i];
                EXPECT_EQ(b.kind, a.kind);
                expectSameAngle(b.panDeg, a.panDeg, "hotspot pan");
                EXPECT_NEAR(b.tiltDeg, a.tiltDeg, 1e-6);
                EXPECT_EQ(b.title, a.title);
                EXPECT_EQ(b.text, a.text);
                EXPECT_EQ(b.target, idOf(written, a.target));
                EXPECT_EQ(b.arrival.has_value(), a.arrival.has_value());
                if (a.arrival && b.arrival) expectSameView(*b.arrival, *a.arrival);
                EXPECT_EQ(b.picture, a.picture);
                EXPECT_EQ(b.video, a.video);
                if (!a.picture.isEmpty()) {
                    EXPECT_EQ(readBytes((base + b.picture).toStdString()), "jpeg");
                }
            }
        }
    }
}

// What each format's own documentation fixes: where yaw 0 looks, which way pitch grows, the unit
// and which field of view. The kitchen's door lies at pan 300 (60 degrees left of the front) and
// 20 degrees above the horizon; the living room starts at pan 200, 5 degrees up, 80 across.
TEST(TourFormats, AnglesFollowEachViewersConvention)
{
    ScratchFolder dir;
    const QString folder = QString::fromStdString(dir.path);
    const TourGraph g = house(dir);
    QString error;
    for (const TourFormat& f : tourFormats()) {
        ASSERT_TRUE(f.write(g, folder, "t", error)) << error.toStdString();
    }

    const QJsonObject pannellum =
        QJsonDocument::fromJson(QByteArray::fromStdString(readBytes(dir.file("t_pannellum/tour.json")))).object();
    const QJsonObject living = pannellum["scenes"]["scene1"].toObject();
    EXPECT_DOUBLE_EQ(living["yaw"].toDouble(), -160.0);
    EXPECT_DOUBLE_EQ(living["pitch"].toDouble(), 5.0);
    EXPECT_DOUBLE_EQ(living["hfov"].toDouble(), 80.0);
    const QJsonObject door = pannellum["scenes"]["scene2"]["hotSpots"][0].toObject();
    EXPECT_DOUBLE_EQ(door["yaw"].toDouble(), -60.0);
    EXPECT_DOUBLE_EQ(door["pitch"].toDouble(), 20.0);
    EXPECT_EQ(door["sceneId"].toString(), "scene3");
    EXPECT_FALSE(door.contains("targetYaw")) << "no arrival view: the garden opens at its own";
    // The viewer reads the switch at the top of the configuration only.
    EXPECT_TRUE(pannellum["escapeHTML"].toBool());
    EXPECT_EQ(living["title"].toString(), "wohnzimmer (Raum)") << "each scene its own title";
    EXPECT_EQ(readBytes(dir.file("t_pannellum/tiles/scene2/1/b0_0.jpg")), readBytes(dir.file("kueche_tiles/kueche_t_2b_1_1.jpg")))
        << "level 1 is the smallest, rows and columns count from 0";
    EXPECT_EQ(readBytes(dir.file("t_pannellum/tiles/scene2/2/u1_0.jpg")), readBytes(dir.file("kueche_tiles/kueche_t_1u_2_1.jpg")));

    std::string data = readBytes(dir.file("t_marzipano/data.js"));
    ASSERT_EQ(data.rfind("var APP_DATA = ", 0), 0u);
    data = data.substr(15, data.rfind('}') - 14);
    const QJsonObject marzipano = QJsonDocument::fromJson(QByteArray::fromStdString(data)).object();
    const QJsonObject first = marzipano["scenes"][0].toObject();
    EXPECT_EQ(first["id"].toString(), "scene1") << "the tool's pages open the first scene of the list";
    EXPECT_EQ(first["name"].toString(), "wohnzimmer (Raum)");
    EXPECT_NEAR(first["initialViewParameters"]["yaw"].toDouble(), -160.0 * M_PI / 180.0, 1e-12);
    EXPECT_NEAR(first["initialViewParameters"]["pitch"].toDouble(), -5.0 * M_PI / 180.0, 1e-12) << "pitch grows downwards";
    // 80 degrees across a 16:9 window are 2 atan(tan 40 deg x 9/16) high.
    EXPECT_NEAR(first["initialViewParameters"]["fov"].toDouble(), 2.0 * std::atan(std::tan(40.0 * M_PI / 180.0) * 9.0 / 16.0),
                1e-12);
    EXPECT_EQ(first["levels"][0]["size"].toInt(), 382) << "levels smallest first";
    // 763 pixels are no whole number of tiles: the level is cut again as 2 x 382.
    EXPECT_EQ(first["levels"][1]["size"].toInt(), 764);
    EXPECT_EQ(first["levels"][1]["tileSize"].toInt(), 382);
    EXPECT_EQ(first["faceSize"].toInt(), 764);
    const QJsonObject kitchen = marzipano["scenes"][1].toObject();
    EXPECT_NEAR(kitchen["linkHotspots"][0]["pitch"].toDouble(), -20.0 * M_PI / 180.0, 1e-12);
    EXPECT_EQ(readBytes(dir.file("t_marzipano/tiles/scene2/0/r/0/0.jpg")), readBytes(dir.file("kueche_tiles/kueche_t_2r_1_1.jpg")));
    const std::string info = QJsonDocument(first["infoHotspots"][0].toObject()).toJson().toStdString();
    EXPECT_EQ(info.find("<img"), std::string::npos) << "the tool's pages insert the text as markup";

    const QJsonObject psv =
        QJsonDocument::fromJson(QByteArray::fromStdString(readBytes(dir.file("t_psv/nodes.json")))).object();
    EXPECT_EQ(psv["startNodeId"].toString(), "scene1");
    const QJsonObject node = psv["nodes"][0].toObject();
    EXPECT_NEAR(node["data"]["view"]["yaw"].toDouble(), -160.0 * M_PI / 180.0, 1e-12);
    EXPECT_NEAR(node["data"]["view"]["pitch"].toDouble(), 5.0 * M_PI / 180.0, 1e-12) << "pitch grows upwards";
    EXPECT_EQ(node["panorama"]["type"].toString(), "separate");
    EXPECT_EQ(node["panorama"]["paths"]["top"].toString(), "tiles/scene1/top.jpg");
    EXPECT_FALSE(node.contains("name")) << "the plug-in shows a name as markup: the page sets it as text";
    EXPECT_EQ(node["data"]["title"].toString(), "wohnzimmer (Raum)");
    EXPECT_NEAR(psv["nodes"][1]["links"][0]["position"]["pitch"].toDouble(), 20.0 * M_PI / 180.0, 1e-12);

    const std::string xml = readBytes(dir.file("t.xml"));
    EXPECT_NE(xml.find("hlookat=\"-160\" vlookat=\"-5\" fovtype=\"HFOV\" fov=\"80\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("ath=\"-60\" atv=\"-20\""), std::string::npos) << "atv grows downwards";
    EXPECT_NE(xml.find("linkedscene=\"scene2\" linkedscene_lookat=\"90,-10,70\""), std::string::npos);
    EXPECT_NE(xml.find("url=\"kueche_tiles/kueche_t_1f_%v_%h.jpg\""), std::string::npos)
        << "the program's own tiles, not cut again";
    EXPECT_EQ(xml.find("<img"), std::string::npos);
}

// A tour read from one format is written in the others and reads back the same: the tiles it
// names (counted from 0) are laid out for each, the angles and texts carried over.
TEST(TourFormats, ATourReadFromOneFormatIsWrittenInTheOthers)
{
    ScratchFolder dir;
    const QString folder = QString::fromStdString(dir.path);
    const TourGraph original = house(dir);
    QString error;
    ASSERT_TRUE(pannellumFormat().write(original, folder, "a", error)) << error.toStdString();
    TourGraph imported;
    ASSERT_TRUE(pannellumFormat().read(folder + "a_pannellum/tour.json", imported, error)) << error.toStdString();
    const QString from = folder + "a_pannellum/";
    for (const TourFormat* format : {&krpanoFormat(), &marzipanoFormat()}) {
        SCOPED_TRACE(format->name);
        ASSERT_TRUE(format->write(imported, from, "b", error)) << error.toStdString();
        TourGraph again;
        ASSERT_TRUE(format->read(from + format->mainFile("b"), again, error)) << error.toStdString();
        EXPECT_TRUE(again.notCarried.isEmpty()) << again.notCarried.join('\n').toStdString();
        for (const TourScene& o : original.scenes) {
            SCOPED_TRACE(o.id.toStdString());
            const TourScene* r = again.scene(idOf(original, o.id));
            ASSERT_NE(r, nullptr);
            expectSameView(r->view, o.view);
            ASSERT_EQ(r->hotspots.size(), o.hotspots.size());
            for (std::size_t i = 0; i < o.hotspots.size(); ++i) {
                expectSameAngle(r->hotspots[i].panDeg, o.hotspots[i].panDeg, "hotspot pan");
                EXPECT_EQ(r->hotspots[i].text, o.hotspots[i].text);
                EXPECT_EQ(r->hotspots[i].target, idOf(original, o.hotspots[i].target));
            }
            // The smallest level's front tile, by the new tour's own name, is the one cut first.
            const QString base = from + QFileInfo(format->mainFile("b")).path() + QLatin1Char('/');
            EXPECT_EQ(readBytes((base + tourTilePath(r->levels.back(), 0, 0, 0)).toStdString()),
                      readBytes(dir.file(tourTilePath(o.levels.back(), 0, 0, 0).toStdString())));
        }
    }
}

// A format's folder is replaced only when an export made it: a folder of the user's under the same
// name, or a link there, stays as it is and the write says why.
TEST(TourFormats, AFolderOfTheSameNameThatNoExportMadeIsLeftAlone)
{
    ScratchFolder dir;
    const QString folder = QString::fromStdString(dir.path);
    const TourGraph g = house(dir);
    QString error;
    ASSERT_TRUE(marzipanoFormat().write(g, folder, "t", error)) << error.toStdString();
    ASSERT_TRUE(marzipanoFormat().write(g, folder, "t", error)) << "its own folder is replaced: " << error.toStdString();
    fs::create_directories(dir.file("u_marzipano"));
    writeBytes(dir.file("u_marzipano/urlaub.txt"), "keep");
    fs::create_directories(dir.file("elsewhere"));
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("v_pannellum"));
    EXPECT_FALSE(marzipanoFormat().write(g, folder, "u", error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readBytes(dir.file("u_marzipano/urlaub.txt")), "keep");
    EXPECT_FALSE(pannellumFormat().write(g, folder, "v", error));
    EXPECT_TRUE(fs::is_empty(dir.file("elsewhere")));
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << "a stage left behind";
}

// A scene id of a tour read from elsewhere never becomes a file name, nor a word of a viewer's
// code: ids that lead out of the folder, close a script or call one are written as the program's
// own ids, the names only as titles, and nothing lies outside the tour.
TEST(TourFormats, AnIdReadFromElsewhereNeverBecomesAFileOrCode)
{
    ScratchFolder dir;
    TourGraph g = house(dir);
    const fs::path here = fs::path(dir.path).parent_path();
    const std::string away = "raus-" + here.filename().string();
    for (const QString& id : {QStringLiteral("../") + QString::fromStdString(away),
                             QStringLiteral("../../") + QString::fromStdString(away),
                             QStringLiteral("a);js(alert(5));("), QStringLiteral("</script><script>alert(6)</script>")}) {
        g.scenes[0].hotspots[0].target = g.scenes[1].id = id;
        for (const TourFormat& format : tourFormats()) {
            SCOPED_TRACE(std::string(format.name) + " " + id.toStdString());
            QString error;
            ASSERT_TRUE(format.write(g, QString::fromStdString(dir.path), "t", error)) << error.toStdString();
            TourGraph read;
            ASSERT_TRUE(format.read(QString::fromStdString(dir.path) + format.mainFile("t"), read, error));
            ASSERT_EQ(read.scenes.size(), 3u);
            EXPECT_EQ(read.scenes[1].id, "scene2");
            EXPECT_EQ(read.scene("scene1")->hotspots[0].target, "scene2");
            EXPECT_EQ(read.scenes[1].title, g.scenes[1].title);
        }
        for (const char* file : {"t.xml", "t_marzipano/data.js", "t_pannellum/tour.json"}) {
            const std::string text = readBytes(dir.file(file));
            EXPECT_EQ(text.find("alert(5)"), std::string::npos) << file;
            EXPECT_EQ(text.find("alert(6)"), std::string::npos) << file;
            EXPECT_EQ(text.find(away), std::string::npos) << file;
        }
    }
    for (const fs::path& folder : {here, here.parent_path(), here.parent_path().parent_path()})
        EXPECT_FALSE(fs::exists(folder / away)) << folder;
}

// Faces as a panorama gives them, whose halvings are no whole numbers of tiles: the viewer of
// Marzipano takes a cube's levels only when each is a whole multiple of the one below it, in
// pixels and in tiles, and a whole number of tiles. Each face is resampled to such sizes (a few
// pixels more than it had) and every tile is written at its size.
TEST(TourFormats, MarzipanoLevelsAreEachAMultipleOfTheOneBelow)
{
    struct Case
    {
        std::vector<int> sizes; // largest first, as the program cuts them
        int tile;
    };
    const Case cases[] = {{{1369, 685}, 512}, {{1051, 526, 263}, 512}, {{3052, 1526, 763, 382}, 512}, {{1024, 512}, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes.front());
        ScratchFolder dir;
        TourGraph g;
        g.scenes.push_back({});
        TourScene& s = g.scenes.back();
        s.id = s.title = QStringLiteral("halle");
        g.firstScene = s.id;
        for (std::size_t n = 0; n < c.sizes.size(); ++n) {
            TourLevel level;
            level.faceSize = c.sizes[n];
            level.tileSize = c.tile;
            // The front face only: the others would show the same.
            level.facePattern[0] = QStringLiteral("tiles/%1/f_%y_%x.jpg").arg(n);
            for (int row = 0; row < level.tilesPerSide(); ++row)
                for (int column = 0; column < level.tilesPerSide(); ++column) {
                    const std::string path = dir.file(tourTilePath(level, 0, row, column).toStdString());
                    fs::create_directories(fs::path(path).parent_path());
                    QImage tile(std::min(c.tile, level.faceSize - column * c.tile), std::min(c.tile, level.faceSize - row * c.tile),
                                QImage::Format_RGB32);
                    tile.fill(QColor(200, 80, 40));
                    ASSERT_TRUE(tile.save(QString::fromStdString(path), "JPG"));
                }
            s.levels.push_back(level);
        }
        QString error;
        ASSERT_TRUE(marzipanoFormat().write(g, QString::fromStdString(dir.path), "t", error)) << error.toStdString();
        std::string data = readBytes(dir.file("t_marzipano/data.js"));
        data = data.substr(data.find('{'), data.rfind('}') - data.find('{') + 1);
        const QJsonObject app = QJsonDocument::fromJson(QByteArray::fromStdString(data)).object();
        const QJsonObject scene = app["scenes"][0].toObject();
        const QJsonArray levels = scene["levels"].toArray();
        ASSERT_EQ(levels.size(), qsizetype(c.sizes.size()));
        for (int z = 0; z < levels.size(); ++z) {
            const int size = levels[z]["size"].toInt(), tile = levels[z]["tileSize"].toInt();
            SCOPED_TRACE(size);
            ASSERT_GT(tile, 0);
            EXPECT_LE(tile, c.tile);
            EXPECT_EQ(size % tile, 0) << "a whole number of tiles";
            const int own = c.sizes[c.sizes.size() - 1 - std::size_t(z)];
            EXPECT_GE(size, own);
            EXPECT_LE(size - own, own / 100 + 1) << "no more than the halvings' rounding";
            if (z > 0) {
                const int parent = levels[z - 1]["size"].toInt(), parentTile = levels[z - 1]["tileSize"].toInt();
                EXPECT_EQ(size % parent, 0) << "a multiple of the level below";
                EXPECT_EQ((size / tile) % (parent / parentTile), 0) << "tiles a multiple of the level below's";
            }
            for (int row = 0; row < size / tile; ++row)
                for (int column = 0; column < size / tile; ++column) {
                    const QImage t(QString::fromStdString(
                        dir.file("t_marzipano/tiles/scene1/" + std::to_string(z) + "/f/" + std::to_string(row) + "/" +
                                 std::to_string(column) + ".jpg")));
                    ASSERT_EQ(t.size(), QSize(tile, tile)) << row << " " << column;
                    EXPECT_NEAR(t.pixelColor(tile / 2, tile / 2).red(), 200, 8);
                }
        }
        EXPECT_EQ(scene["faceSize"].toInt(), levels.last()["size"].toInt());
    }
}

// The krpano file holds only what krpano's XML reference (krpano.com/docu/xml) documents for each
// element the tour uses, and attributes of its own only where an action of the file reads them
// (get(name), if(name, ...)): every hotspot has an image of the tour's own skin through a style the
// file defines, every action names a scene or a layer the file has, the plan is a layer with a
// spot per placed scene, and the user's texts stand only in attributes that hold text.
TEST(TourFormats, TheKrpanoFileHoldsWhatKrpanoDocuments)
{
    ScratchFolder dir;
    TourGraph g = house(dir);
    g.plan = TourPlan{QStringLiteral("media/plan.png"), 600, 400, {{"wohnzimmer", 120, 80, 90}, {"garten", 500, 300, 0}}};
    g.scenes[1].title = QStringLiteral("Küche <img src=x onerror=alert(7)> javascript:alert(8) </script>");
    g.scenes[2].limits = TourLimits{0.0, 150.0, -40.0, 60.0};
    QString error;
    ASSERT_TRUE(krpanoFormat().write(g, QString::fromStdString(dir.path), "t", error)) << error.toStdString();
    const std::map<QString, QSet<QString>> reference{
        {"krpano", {"version", "title", "onstart"}},
        {"style", {"name", "url", "edge", "onover", "onout", "onclick"}},
        {"layer", {"name", "type", "url", "keep", "visible", "enabled", "align", "edge", "x", "y", "width", "height",
                   "scale", "rotate", "html", "onclick"}},
        {"scene", {"name", "title"}},
        {"view", {"hlookat", "vlookat", "fovtype", "fov", "limitview", "hlookatmin", "hlookatmax", "vlookatmin",
                  "vlookatmax"}},
        {"image", {"type", "multires", "tilesize"}},
        {"level", {"tiledimagewidth", "tiledimageheight"}},
        {"front", {"url"}}, {"right", {"url"}}, {"back", {"url"}}, {"left", {"url"}}, {"up", {"url"}}, {"down", {"url"}},
        {"hotspot", {"name", "style", "ath", "atv", "onclick"}},
    };
    const QString text = QString::fromStdString(readBytes(dir.file("t.xml")));
    EXPECT_EQ(text.indexOf("alert(7)"), text.lastIndexOf("alert(7)")) << "the title once, as the scene's title";
    QXmlStreamReader xml(text);
    QString actions; // every action of the file, read before the attributes they use are judged
    std::vector<std::pair<QString, QXmlStreamAttributes>> elements;
    std::map<QString, QString> styleUrl;
    QSet<QString> scenes, layers;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            const QXmlStreamAttributes a = xml.attributes();
            elements.emplace_back(xml.name().toString(), a);
            for (const QXmlStreamAttribute& at : a)
                if (at.name().startsWith(QLatin1String("on"))) actions += at.value() + QLatin1Char('\n');
            if (xml.name() == QLatin1String("style")) styleUrl[a.value("name").toString()] = a.value("url").toString();
            if (xml.name() == QLatin1String("scene")) scenes << a.value("name").toString();
            if (xml.name() == QLatin1String("layer")) layers << a.value("name").toString();
        }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    int hotspots = 0, planSpots = 0;
    for (const auto& [name, a] : elements) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(reference.count(name)) << "an element krpano has";
        for (const QXmlStreamAttribute& at : a) {
            const QString attribute = at.name().toString();
            const bool read = actions.contains("get(" + attribute + ")") || actions.contains("if(" + attribute + ",");
            EXPECT_TRUE(reference.at(name).contains(attribute) || read) << attribute.toStdString();
        }
        if (name == QLatin1String("hotspot")) {
            ++hotspots;
            const QString url = styleUrl[a.value("style").toString()];
            EXPECT_TRUE(QFileInfo(QString::fromStdString(dir.file(url.toStdString()))).isFile()) << "an image: " << url.toStdString();
        }
        if (name == QLatin1String("layer") && a.value("name").startsWith(QLatin1String("plan_"))) ++planSpots;
    }
    EXPECT_EQ(hotspots, 4);
    EXPECT_EQ(planSpots, 2);
    static const QRegularExpression load(QStringLiteral("loadscene\\(([^,]+),")), layer(QStringLiteral("layer\\[(\\w+)\\]"));
    for (auto m = load.globalMatch(actions); m.hasNext();) {
        const QString scene = m.next().captured(1).trimmed();
        EXPECT_TRUE(scenes.contains(scene) || scene == "get(linkedscene)") << scene.toStdString();
    }
    for (const auto& [name, a] : elements)
        if (a.hasAttribute("linkedscene")) {
            EXPECT_TRUE(scenes.contains(a.value("linkedscene").toString()));
        }
    for (auto m = layer.globalMatch(actions); m.hasNext();) {
        const QString l = m.next().captured(1);
        EXPECT_TRUE(layers.contains(l)) << l.toStdString();
    }
    // Read back: the plan's spots on their scenes, the texts as they were.
    TourGraph read;
    ASSERT_TRUE(krpanoFormat().read(QString::fromStdString(dir.file("t.xml")), read, error)) << error.toStdString();
    EXPECT_TRUE(read.notCarried.isEmpty()) << read.notCarried.join('\n').toStdString();
    ASSERT_TRUE(read.plan);
    EXPECT_EQ(read.plan->width, 600);
    ASSERT_EQ(read.plan->spots.size(), 2u);
    EXPECT_EQ(read.plan->spots[1].scene, "scene3");
    EXPECT_DOUBLE_EQ(read.plan->spots[0].headingDeg, 90.0);
    EXPECT_EQ(read.scenes[1].title, g.scenes[1].title);
    EXPECT_EQ(read.scenes[0].hotspots[1].text, g.scenes[0].hotspots[1].text);
}

// Markup of an info text read as the text a visitor reads: a link to a web or mail address keeps
// its address beside its words, any other link only its words, scripts and styles nothing.
TEST(TourFormats, InfoMarkupIsReadAsTextWithItsLinks)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Mehr im <a href=\"https://museum.example/kamin?a=1&amp;b=2\" target=\"_blank\">Museum</a>.",
         "Mehr im Museum (https://museum.example/kamin?a=1&b=2)."},
        {"<a href='mailto:haus@example.org'>haus@example.org</a>", "haus@example.org"},
        {"<a href=\"javascript:alert(1)\">Klick</a><script>alert(2)</script>", "Klick"},
        {"<b>Kamin</b><br>von 1902 &amp; &Ouml;lofen", "Kamin\nvon 1902 & Ölofen"},
        {"a < b, ohne Markup", "a < b, ohne Markup"},
    };
    for (const auto& [html, text] : cases) EXPECT_EQ(formats::plainTextOfMarkup(QString::fromUtf8(html)), QString::fromUtf8(text)) << html;
    bool markup = true;
    formats::plainTextOfMarkup("nur Text", &markup);
    EXPECT_FALSE(markup);
    // Marzipano's tool writes its info texts as markup: each such text is named as read as text.
    ScratchFolder dir;
    writeBytes(dir.file("data.js"),
               R"(var APP_DATA = {"scenes": [{"id": "a", "name": "A", "levels": [{"tileSize": 256, "size": 256}],
                   "faceSize": 256, "initialViewParameters": {"yaw": 0, "pitch": 0, "fov": 1.2}, "linkHotspots": [],
                   "infoHotspots": [{"yaw": 0, "pitch": 0, "title": "Kamin", "text": "Siehe <a href=\"https://museum.example/\">Museum</a>"}]}]};)");
    TourGraph g;
    QString error;
    ASSERT_TRUE(marzipanoFormat().read(QString::fromStdString(dir.file("data.js")), g, error)) << error.toStdString();
    EXPECT_EQ(g.scenes.at(0).hotspots.at(0).text, "Siehe Museum (https://museum.example/)");
    EXPECT_NE(g.notCarried.join('\n').indexOf("markup"), -1) << g.notCarried.join('\n').toStdString();
}

// A partial panorama has no tiles where it shows nothing; the other viewers ask for every tile of
// every face, so each form has a black tile there (no failed request, no page showing through).
TEST(TourFormats, APartialPanoramasMissingTilesAreBlack)
{
    ScratchFolder dir;
    TourGraph g = house(dir);
    const TourLevel& large = g.scenes[1].levels[0];
    // The kitchen's ceiling is not in the panorama at all, and one corner of its front is missing.
    for (int row = 0; row < large.tilesPerSide(); ++row)
        for (int column = 0; column < large.tilesPerSide(); ++column)
            fs::remove(dir.file(tourTilePath(large, 4, row, column).toStdString()));
    fs::remove(dir.file(tourTilePath(g.scenes[1].levels[1], 4, 0, 0).toStdString()));
    fs::remove(dir.file(tourTilePath(large, 0, 1, 1).toStdString()));
    for (const TourFormat* format : {&pannellumFormat(), &marzipanoFormat()}) {
        SCOPED_TRACE(format->name);
        QString error;
        ASSERT_TRUE(format->write(g, QString::fromStdString(dir.path), "t", error)) << error.toStdString();
        TourGraph read;
        const QString main = QString::fromStdString(dir.path) + format->mainFile("t");
        ASSERT_TRUE(format->read(main, read, error)) << error.toStdString();
        const QString base = QFileInfo(main).absolutePath() + '/';
        const TourScene& kitchen = read.scenes.at(1);
        for (const TourLevel& l : kitchen.levels)
            for (int face = 0; face < 6; ++face)
                for (int row = 0; row < l.tilesPerSide(); ++row)
                    for (int column = 0; column < l.tilesPerSide(); ++column) {
                        const QImage tile(base + tourTilePath(l, face, row, column));
                        ASSERT_FALSE(tile.isNull()) << l.faceSize << " " << face << " " << row << " " << column;
                        const bool missing = face == 4 || (face == 0 && row == 1 && column == 1 && l.faceSize > 382);
                        const int grey = qGray(tile.pixel(tile.width() / 2, tile.height() / 2));
                        if (missing) {
                            EXPECT_LT(grey, 8) << "black where the panorama has nothing";
                        } else {
                            EXPECT_NEAR(grey, 40 * face, 4);
                        }
                    }
    }
}

// Tiles are laid out for the other viewers by linking the files cut once, not by copies.
TEST(TourFormats, TilesAreSharedNotCopied)
{
    ScratchFolder dir;
    const TourGraph g = house(dir);
    QString error;
    ASSERT_TRUE(pannellumFormat().write(g, QString::fromStdString(dir.path), "t", error)) << error.toStdString();
    ASSERT_TRUE(marzipanoFormat().write(g, QString::fromStdString(dir.path), "t", error)) << error.toStdString();
    struct stat st{};
    ASSERT_EQ(::stat(dir.file("garten_tiles/garten_t_2d_1_1.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 3u) << "the tile, its name in each of the two layouts";
    ASSERT_EQ(::stat(dir.file("garten_tiles/garten_t_1d_2_2.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u) << "a level of narrower edge tiles is cut again for the layout of whole tiles";
}

// A tour made elsewhere carries what the graph has no place for: each such field is named.
TEST(TourFormats, ReadersNameWhatTheyCannotCarry)
{
    ScratchFolder dir;
    struct Case
    {
        const char* name;
        const char* file;
        const char* text;
        std::vector<const char*> named;
    };
    const Case cases[] = {
        {"pannellum", "tour.json",
         R"({"default": {"firstScene": "a", "northOffset": 12},
             "scenes": {"a": {"type": "multires", "yaw": 10, "compass": true,
                              "multiRes": {"basePath": "t", "path": "/%l/%s%y_%x", "extension": "jpg",
                                           "tileResolution": 512, "maxLevel": 2, "cubeResolution": 1024},
                              "hotSpots": [{"type": "info", "yaw": 1, "pitch": 2, "text": "x", "cssClass": "c"},
                                           {"type": "scene", "sceneId": "none", "yaw": 0, "pitch": 0}]},
                        "b": {"type": "equirectangular", "panorama": "b.jpg"}}})",
         {"northOffset", "compass", "cssClass", "\"none\"", "equirectangular"}},
        {"marzipano", "data.js",
         R"(var APP_DATA = {"scenes": [{"id": "a", "name": "A", "levels": [{"tileSize": 256, "size": 256}],
             "faceSize": 256, "initialViewParameters": {"yaw": 0, "pitch": 0, "fov": 1.2},
             "linkHotspots": [{"yaw": 0, "pitch": 0, "rotation": 0.5, "target": "a"}],
             "infoHotspots": [{"yaw": 0, "pitch": 0, "title": "t", "text": "x", "style": "red"}]}],
             "name": "T", "settings": {"autorotateEnabled": true}};)",
         {"rotation", "style", "settings"}},
        {"krpano", "t.xml",
         R"(<krpano><include url="skin.xml"/><scene name="a"><view hlookat="0" fovtype="VFOV" fov="60"/>
             <image type="SPHERE"><sphere url="a.jpg"/></image>
             <hotspot name="h" ath="0" atv="0" style="skin_hotspotstyle" linkedscene="a"/></scene></krpano>)",
         {"<include>", "VFOV", "SPHERE", "<sphere>", "style \"skin_hotspotstyle\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.file), c.text);
        TourGraph g;
        QString error;
        ASSERT_TRUE(tourFormatNamed(c.name)->read(QString::fromStdString(dir.file(c.file)), g, error))
            << error.toStdString();
        const std::string notes = g.notCarried.join('\n').toStdString();
        for (const char* n : c.named) EXPECT_NE(notes.find(n), std::string::npos) << n << " in:\n" << notes;
    }
}

// Files that are no tour of the format end with a reason, never with an empty tour read as one.
TEST(TourFormats, ReadersRefuseWhatIsNoTour)
{
    ScratchFolder dir;
    struct Case
    {
        const char* format;
        const char* text;
    };
    const Case cases[] = {
        {"pannellum", "{\"scenes\": 3}"},
        {"pannellum", R"({"scenes": {"a": {"type": "multires", "multiRes": {"maxLevel": 99999, "tileResolution": 1,
                          "cubeResolution": 1e12}}}})"},
        {"marzipano", "var OTHER = {\"scenes\": []};"},
        {"marzipano", R"(var APP_DATA = {"scenes": [{"id": "a", "levels": [{"tileSize": 0, "size": 1e9}]}]};)"},
        {"krpano", "<krpano><scene name=\"a\"><image type=\"CUBE\" tilesize=\"0\"><level tiledimagewidth=\"99\">"},
        {"krpano", "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><krpano><scene name=\"&a;\"/></krpano>"},
        {"krpano", "<krpano></krpano>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + ": " + c.text);
        writeBytes(dir.file("tour"), c.text);
        TourGraph g;
        QString error;
        EXPECT_FALSE(tourFormatNamed(c.format)->read(QString::fromStdString(dir.file("tour")), g, error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// The files of a folder, below it, with their sizes: what a reader must leave as it was.
std::map<std::string, std::uintmax_t> filesOf(const std::string& folder)
{
    std::map<std::string, std::uintmax_t> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        files[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
    return files;
}

// An application made from equirectangular panoramas: data.js with levels of a width only, the
// camera's pictures beside it. The faces are cut into a private folder of the run, not beside
// data.js, and look where the panorama does (yaw 0 its middle column); written for a viewer of
// tiles they become files of its own folder, and the private folder goes with the last graph. A
// scene whose picture is missing is refused by name.
TEST(TourFormats, MarzipanoOfSourcePanoramasIsCutInAPrivateFolder)
{
    ScratchFolder dir;
    const std::string app = dir.file("app-files");
    fs::create_directories(app);
    const QString appFolder = QString::fromStdString(app) + '/';
    // Red follows the pan across the picture, green the tilt down it.
    QImage pano(1024, 512, QImage::Format_RGB32);
    for (int y = 0; y < pano.height(); ++y)
        for (int x = 0; x < pano.width(); ++x) pano.setPixel(x, y, qRgb(x * 255 / 1023, y * 255 / 511, 128));
    ASSERT_TRUE(pano.save(appFolder + "IMG_0042.JPG", "JPG", 95));
    ASSERT_TRUE(pano.save(appFolder + "IMG_0043.jpg", "JPG", 95));
    const auto dataJs = [&](const char* secondName) {
        writeBytes(
            app + "/data.js",
            std::string("var APP_DATA = {\"scenes\": [\n"
                        " {\"id\": \"0-img_0042\", \"name\": \"IMG_0042\", \"levels\": [{\"width\": 1024}],\n"
                        "  \"initialViewParameters\": {\"yaw\": 0.5, \"pitch\": 0.1, \"fov\": 1.2},\n"
                        "  \"linkHotspots\": [{\"yaw\": 1.5708, \"pitch\": 0.2, \"rotation\": 0, "
                        "\"target\": \"1-img_0043\"}],\n"
                        "  \"infoHotspots\": [{\"yaw\": -0.5, \"pitch\": -0.1, \"title\": \"Herd\", "
                        "\"text\": \"Gas\"}]},\n"
                        " {\"id\": \"1-img_0043\", \"name\": \"") +
                secondName +
                "\", \"levels\": [{\"width\": 1024}],\n"
                "  \"initialViewParameters\": {\"yaw\": 0, \"pitch\": 0, \"fov\": 1.2},\n"
                "  \"linkHotspots\": [{\"yaw\": -1.5708, \"pitch\": 0.2, \"rotation\": 0, "
                "\"target\": \"0-img_0042\"}], \"infoHotspots\": []}\n"
                "], \"name\": \"Haus\"};\n");
    };
    dataJs("IMG_0043");
    const auto before = filesOf(dir.path);
    QString error;
    std::string work;
    {
        TourGraph graph;
        ASSERT_TRUE(marzipanoFormat().read(appFolder + "data.js", graph, error)) << error.toStdString();
        EXPECT_EQ(filesOf(dir.path), before) << "nothing written beside data.js";
        EXPECT_TRUE(graph.notCarried.isEmpty()) << graph.notCarried.join('\n').toStdString();
        ASSERT_EQ(graph.scenes.size(), 2u);
        ASSERT_TRUE(graph.workFolder);
        work = graph.workFolder->path().toStdString();
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(work.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder only this user can enter";
        const TourScene& first = graph.scenes[0];
        EXPECT_NEAR(first.view.panDeg, 28.648, 0.01);
        ASSERT_EQ(first.hotspots.size(), 2u);
        EXPECT_EQ(first.hotspots[0].target, "1-img_0043");
        EXPECT_NEAR(first.hotspots[0].panDeg, 90.0, 0.01);
        EXPECT_EQ(first.hotspots[1].title, "Herd");
        ASSERT_EQ(first.levels.size(), 1u);
        const TourLevel& level = first.levels[0];
        EXPECT_EQ(level.folder, graph.workFolder->path());
        EXPECT_EQ(level.faceSize, 256);
        EXPECT_EQ(level.tilesPerSide(), 1);
        // Face (tourFaceLetters' order), the point on it, and the red and green the panorama has there.
        const struct
        {
            int face;
            double u, v;
            int red, green;
        } points[] = {
            {0, 0.5, 0.5, 128, 128}, // front: the middle of the picture
            {1, 0.5, 0.5, 191, 128}, // right: a quarter turn on
            {3, 0.5, 0.5, 64, 128},  // left
            {1, 0.1, 0.5, 164, 128}, // right, by its edge with the front: 51.3 degrees
            {4, 0.5, 0.9, 128, 55},  // up, by its edge with the front: 51.3 degrees above the horizon
            {5, 0.5, 0.1, 128, 200}, // down, by its edge with the front
            {5, 0.5, 0.5, -1, 255},  // the nadir, whatever its pan
        };
        for (const auto& p : points) {
            SCOPED_TRACE(p.face);
            const QImage face(tourTileFile(level, appFolder, p.face, 0, 0));
            ASSERT_EQ(face.size(), QSize(256, 256));
            const QColor c = face.pixelColor(int(p.u * 256), int(p.v * 256));
            if (p.red >= 0) {
                EXPECT_NEAR(c.red(), p.red, 6);
            }
            EXPECT_NEAR(c.green(), p.green, 6);
        }
        // Written for viewers of tiles beside the application (as the tour window writes it), the
        // faces are files of each viewer's own folder, and the tour reads back whole.
        TourGraph copy = graph;
        prefixTourFiles(copy, "app-files/");
        const QString folder = QString::fromStdString(dir.file(""));
        for (const TourFormat* format : {&marzipanoFormat(), &pannellumFormat()}) {
            SCOPED_TRACE(format->name);
            ASSERT_TRUE(format->write(copy, folder, "haus", error)) << error.toStdString();
            TourGraph again;
            ASSERT_TRUE(format->read(folder + format->mainFile("haus"), again, error)) << error.toStdString();
            ASSERT_EQ(again.scenes.size(), 2u);
            EXPECT_FALSE(again.workFolder) << "a tiled tour needs no work folder";
            EXPECT_EQ(again.scenes[1].hotspots.at(0).target, "scene1");
            // Read back, the tiles are named from the file's own folder.
            const QString tourFolder = QFileInfo(folder + format->mainFile("haus")).absolutePath() + '/';
            const TourLevel& written = again.scene("scene1")->levels.at(0);
            EXPECT_TRUE(written.folder.isEmpty());
            const std::string tile = tourTileFile(written, tourFolder, 1, 0, 0).toStdString();
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tile))) << tile;
            EXPECT_EQ(tile.rfind(dir.file(""), 0), 0u) << tile;
        }
        for (const auto& [file, bytes] : before) EXPECT_EQ(filesOf(dir.path).at(file), bytes) << file;
    }
    EXPECT_FALSE(fs::exists(work)) << "the private folder goes with the last graph";

    dataJs("IMG_0099");
    TourGraph graph;
    EXPECT_FALSE(marzipanoFormat().read(appFolder + "data.js", graph, error));
    EXPECT_TRUE(error.contains("IMG_0099")) << error.toStdString();
}

} // namespace

namespace {

// Six square pictures of `size` pixels under `pattern` ("%s" the face's letter), each face its own
// grey, as a cube of single pictures is written by hand.
void cubePictures(const ScratchFolder& dir, const std::string& pattern, int size)
{
    for (std::size_t f = 0; f < 6; ++f) {
        std::string path = pattern;
        path.replace(path.find("%s"), 2, std::string(1, tourFaceLetters[f]));
        fs::create_directories(fs::path(dir.file(path)).parent_path());
        QImage face(size, size, QImage::Format_RGB32);
        face.fill(QColor(40 * int(f), 40 * int(f), 40 * int(f)));
        ASSERT_TRUE(face.save(QString::fromStdString(dir.file(path)), "JPG"));
    }
}

} // namespace

// A partial panorama's bounds travel in every form, each by its viewer's documented members, and
// read back the same: a range across the back (pan 100 to 260, which a viewer without wrapping
// must take as one run of yaws), one from the front (0 to 120) with the tilt bounded, and a whole
// sphere with none.
TEST(TourFormats, PartialPanoramasBoundsTravelInEveryForm)
{
    ScratchFolder dir;
    const QString folder = QString::fromStdString(dir.path);
    TourGraph g = house(dir);
    g.scenes[0].limits = TourLimits{100.0, 260.0, -30.0, 40.0};
    g.scenes[0].view.panDeg = 200.0;
    g.scenes[1].limits = TourLimits{0.0, 120.0, -90.0, 20.0};
    QString error;
    for (const TourFormat& format : tourFormats()) {
        SCOPED_TRACE(format.name);
        ASSERT_TRUE(format.write(g, folder, "b", error)) << error.toStdString();
        TourGraph read;
        ASSERT_TRUE(format.read(folder + format.mainFile("b"), read, error)) << error.toStdString();
        EXPECT_TRUE(read.notCarried.isEmpty()) << read.notCarried.join('\n').toStdString();
        for (std::size_t i = 0; i < g.scenes.size(); ++i) {
            SCOPED_TRACE(i);
            const std::optional<TourLimits>& want = g.scenes[i].limits;
            const std::optional<TourLimits>& got = read.scenes[i].limits;
            ASSERT_EQ(got.has_value(), want.has_value());
            if (!want) continue;
            expectSameAngle(got->panMin, want->panMin, "pan from");
            EXPECT_NEAR(got->panMax - got->panMin, want->panMax - want->panMin, 1e-6);
            EXPECT_NEAR(got->tiltMin, want->tiltMin, 1e-6);
            EXPECT_NEAR(got->tiltMax, want->tiltMax, 1e-6);
        }
        expectSameView(read.scenes[0].view, g.scenes[0].view);
    }
    const QJsonObject pannellum =
        QJsonDocument::fromJson(QByteArray::fromStdString(readBytes(dir.file("b_pannellum/tour.json")))).object();
    const QJsonObject living = pannellum["scenes"]["scene1"].toObject();
    EXPECT_DOUBLE_EQ(living["minYaw"].toDouble(), 100.0);
    EXPECT_DOUBLE_EQ(living["maxYaw"].toDouble(), 260.0);
    EXPECT_DOUBLE_EQ(living["yaw"].toDouble(), 200.0) << "the start inside the run of yaws, not at -160";
    EXPECT_DOUBLE_EQ(living["maxPitch"].toDouble(), 30.0) << "pitch grows upwards";
    EXPECT_DOUBLE_EQ(living["minPitch"].toDouble(), -40.0);
    EXPECT_TRUE(living["avoidShowingBackground"].toBool());
    EXPECT_FALSE(pannellum["scenes"]["scene3"].toObject().contains("minYaw")) << "a whole sphere is not bounded";
    const std::string xml = readBytes(dir.file("b.xml"));
    EXPECT_NE(xml.find("limitview=\"range\" hlookatmin=\"100\" hlookatmax=\"260\" vlookatmin=\"-30\" vlookatmax=\"40\""),
              std::string::npos)
        << xml;
    const std::string data = readBytes(dir.file("b_marzipano/data.js"));
    EXPECT_NE(data.find("\"viewLimits\""), std::string::npos);
}

// A krpano tour as its reference writes one by hand: a cube of six pictures straight in the image,
// one of levels of tiles named by the letters of the faces, one of an element per face; doors that
// load their scene in onclick, with the view to arrive at as loadscene's variables or a lookat();
// an info spot showing a text; a bounded view; krpano's default field of view. What the graph has no
// place for (a spot's own image, an include, a preview) is named.
TEST(TourFormats, AKrpanoTourWrittenByHandIsRead)
{
    ScratchFolder dir;
    ASSERT_NO_FATAL_FAILURE(cubePictures(dir, "panos/halle_%s.jpg", 256));
    ASSERT_NO_FATAL_FAILURE(cubePictures(dir, "panos/garten/%s.jpg", 128));
    for (int lv : {1, 2})
        for (std::size_t f = 0; f < 6; ++f)
            for (int r = 1; r <= lv; ++r)
                for (int c = 1; c <= lv; ++c) {
                    const std::string path = dir.file("panos/kueche/" + std::string(1, tourFaceLetters[f]) + "/l" +
                                                      std::to_string(lv) + "/0" + std::to_string(r) + "/l" +
                                                      std::to_string(lv) + "_" + std::string(1, tourFaceLetters[f]) +
                                                      "_0" + std::to_string(r) + "_0" + std::to_string(c) + ".jpg");
                    fs::create_directories(fs::path(path).parent_path());
                    QImage tile(128, 128, QImage::Format_RGB32);
                    tile.fill(QColor(40 * int(f), 40 * int(f), 40 * int(f)));
                    ASSERT_TRUE(tile.save(QString::fromStdString(path), "JPG"));
                }
    writeBytes(dir.file("tour.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
<krpano version="1.21" title="Haus" onstart="loadscene(halle, null, MERGE);">
  <include url="skin/defaultskin.xml" />
  <scene name="halle" title="Die Halle">
    <view hlookat="30" vlookat="-5" fov="80" limitview="range" hlookatmin="-90" hlookatmax="90" vlookatmin="-45" vlookatmax="45" />
    <preview url="panos/halle_preview.jpg" />
    <image>
      <cube url="panos/halle_%s.jpg" />
    </image>
    <hotspot name="tuer" url="arrow.png" ath="10" atv="2" tooltip="Zur K&amp;uuml;che"
             onclick="loadscene(kueche, view.hlookat=90&amp;view.vlookat=-10&amp;view.fov=70, MERGE, BLEND(1));" />
    <hotspot name="info" url="info.png" ath="-40" atv="20" onclick="showtext('Kamin von 1902', infostyle);" />
  </scene>
  <scene name="kueche" title="Küche">
    <view hlookat="0" vlookat="0" fovtype="HFOV" fov="90" />
    <image type="CUBE" multires="true" tilesize="128">
      <level tiledimagewidth="256" tiledimageheight="256"><cube url="panos/kueche/%s/l2/%0v/l2_%s_%0v_%0h.jpg" /></level>
      <level tiledimagewidth="128" tiledimageheight="128"><cube url="panos/kueche/%s/l1/%0v/l1_%s_%0v_%0h.jpg" /></level>
    </image>
    <hotspot name="raus" url="arrow.png" ath="180" atv="0" onclick="loadscene('garten', null, MERGE); lookat(45, 10, 60);" />
  </scene>
  <scene name="garten" title="Garten">
    <image>
      <left url="panos/garten/l.jpg" /><front url="panos/garten/f.jpg" /><right url="panos/garten/r.jpg" />
      <back url="panos/garten/b.jpg" /><up url="panos/garten/u.jpg" /><down url="panos/garten/d.jpg" />
    </image>
    <hotspot name="zurueck" url="arrow.png" ath="0" atv="0" onclick="loadscene(halle);" />
  </scene>
</krpano>
)");
    TourGraph g;
    QString error;
    ASSERT_TRUE(krpanoFormat().read(QString::fromStdString(dir.file("tour.xml")), g, error)) << error.toStdString();
    const std::string notes = g.notCarried.join('\n').toStdString();
    for (const char* n : {"<include>", "<preview>", "\"url\""}) EXPECT_NE(notes.find(n), std::string::npos) << n << "\n" << notes;
    EXPECT_EQ(g.firstScene, "halle");
    ASSERT_EQ(g.scenes.size(), 3u);
    const TourScene& halle = g.scenes[0];
    EXPECT_EQ(halle.title, "Die Halle");
    ASSERT_EQ(halle.levels.size(), 1u);
    EXPECT_EQ(halle.levels[0].faceSize, 256) << "the pictures' own size";
    EXPECT_EQ(halle.levels[0].tilesPerSide(), 1);
    EXPECT_EQ(halle.levels[0].facePattern[4], "panos/halle_u.jpg");
    ASSERT_TRUE(halle.limits);
    expectSameAngle(halle.limits->panMin, 270.0, "pan from");
    EXPECT_DOUBLE_EQ(halle.limits->panMax - halle.limits->panMin, 180.0);
    EXPECT_DOUBLE_EQ(halle.limits->tiltMax, 45.0);
    EXPECT_DOUBLE_EQ(halle.view.hfovDeg, 80.0);
    ASSERT_EQ(halle.hotspots.size(), 2u);
    const TourHotspot& door = halle.hotspots[0];
    EXPECT_EQ(door.kind, TourSpotKind::Link);
    EXPECT_EQ(door.target, "kueche");
    EXPECT_EQ(door.title, "Zur Küche");
    ASSERT_TRUE(door.arrival);
    expectSameView(*door.arrival, TourView{90.0, -10.0, 70.0});
    EXPECT_EQ(halle.hotspots[1].kind, TourSpotKind::Info);
    EXPECT_EQ(halle.hotspots[1].text, "Kamin von 1902");
    const TourScene& kueche = g.scenes[1];
    ASSERT_EQ(kueche.levels.size(), 2u);
    EXPECT_EQ(kueche.levels[0].faceSize, 256);
    EXPECT_EQ(kueche.hotspots[0].target, "garten");
    ASSERT_TRUE(kueche.hotspots[0].arrival);
    expectSameView(*kueche.hotspots[0].arrival, TourView{45.0, 10.0, 60.0});
    const TourScene& garten = g.scenes[2];
    ASSERT_EQ(garten.levels.size(), 1u);
    EXPECT_EQ(garten.levels[0].faceSize, 128);
    EXPECT_EQ(garten.levels[0].facePattern[3], "panos/garten/l.jpg");
    EXPECT_EQ(garten.hotspots[0].target, "halle");
    EXPECT_FALSE(garten.hotspots[0].arrival);
    // Written in every form, each face shows its own picture.
    const QString folder = QString::fromStdString(dir.path);
    for (const TourFormat& format : tourFormats()) {
        SCOPED_TRACE(format.name);
        ASSERT_TRUE(format.write(g, folder, "neu", error)) << error.toStdString();
        TourGraph again;
        ASSERT_TRUE(format.read(folder + format.mainFile("neu"), again, error)) << error.toStdString();
        ASSERT_EQ(again.scenes.size(), 3u);
        const QString base = folder + QFileInfo(format.mainFile("neu")).path() + QLatin1Char('/');
        const TourLevel& l = again.scenes[0].levels.back();
        for (int face = 0; face < 6; ++face) {
            const QImage tile(base + tourTilePath(l, face, 0, 0));
            ASSERT_FALSE(tile.isNull()) << tourTilePath(l, face, 0, 0).toStdString();
            EXPECT_NEAR(qGray(tile.pixel(tile.width() / 2, tile.height() / 2)), 40 * face, 3);
        }
    }
}

// A Marzipano data.js as a hand writes it: a script's object literal with comments, keys without
// quotes, single quotes (one holding a double quote) and trailing commas, the tool's preview level
// first; and the same tour's assignment through window.
TEST(TourFormats, AMarzipanoTourWrittenByHandIsRead)
{
    ScratchFolder dir;
    const char* body = R"({
  // Two rooms of the house
  scenes: [
    {
      id: 'halle', name: 'Die "große" Halle',
      levels: [ { tileSize: 256, size: 256, fallbackOnly: true }, { tileSize: 512, size: 512 }, { tileSize: 512, size: 1024 }, ],
      faceSize: 1024,
      initialViewParameters: { yaw: 0.5, pitch: -0.1, fov: 1.2 },
      linkHotspots: [ { yaw: 1.0, pitch: 0.2, rotation: 0, target: 'kueche' } ],
      infoHotspots: [ { yaw: -1.0, pitch: 0.3, title: 'Kamin', text: 'von 1902' } ],
    },
    /* the kitchen */
    { id: 'kueche', name: 'Küche', levels: [{ tileSize: 512, size: 512 }], faceSize: 512,
      initialViewParameters: { yaw: 0, pitch: 0, fov: 1.5707963 },
      linkHotspots: [{ yaw: 3.14, pitch: 0, rotation: 0, target: 'halle' }], infoHotspots: [] },
  ],
  name: 'Haus',
};
)";
    for (const char* prefix : {"var APP_DATA = ", "window.APP_DATA="}) {
        SCOPED_TRACE(prefix);
        writeBytes(dir.file("data.js"), std::string(prefix) + body);
        TourGraph g;
        QString error;
        ASSERT_TRUE(marzipanoFormat().read(QString::fromStdString(dir.file("data.js")), g, error)) << error.toStdString();
        EXPECT_TRUE(g.notCarried.isEmpty()) << g.notCarried.join('\n').toStdString();
        EXPECT_EQ(g.title, "Haus");
        ASSERT_EQ(g.scenes.size(), 2u);
        EXPECT_EQ(g.scenes[0].title, QString::fromUtf8("Die \"große\" Halle"));
        ASSERT_EQ(g.scenes[0].levels.size(), 2u) << "the preview level has no tiles of its own";
        EXPECT_EQ(g.scenes[0].levels[0].faceSize, 1024);
        EXPECT_EQ(g.scenes[0].levels[0].facePattern[0], "tiles/halle/2/f/%y/%x.jpg");
        EXPECT_EQ(g.scenes[0].levels[1].facePattern[0], "tiles/halle/1/f/%y/%x.jpg");
        EXPECT_NEAR(g.scenes[0].view.panDeg, 0.5 * 180.0 / M_PI, 1e-9);
        EXPECT_NEAR(g.scenes[0].view.tiltDeg, -0.1 * 180.0 / M_PI, 1e-9);
        ASSERT_EQ(g.scenes[0].hotspots.size(), 2u);
        EXPECT_EQ(g.scenes[0].hotspots[0].target, "kueche");
        EXPECT_EQ(g.scenes[0].hotspots[1].text, "von 1902");
        EXPECT_EQ(g.scenes[1].hotspots[0].target, "halle");
    }
}
