// A tour of several sets of images made by the real program: each folder named on the command line
// is a set of views, stitched into a scene of one tour with -a and -oi. The tour is opened in
// headless Chromium from disk and over loopback HTTP, on a desktop window and an upright phone,
// and each scene shows inside the first page as its own page shows it. Skipped without Chromium
// or node.
#include "plugins/tourgen/formats/TourGraph.h"
#include "tests/support/RequiredReference.h"
#include "tests/ui/shell/ProgramRun.h"
#include "tests/ui/shell/SampleRig.h"
#include "tests/ui/shell/TourBrowser.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

namespace {

using namespace tourbrowser;
namespace fs = std::filesystem;

// Three views of each of two rooms, cut from two pictures, and the tour the program makes of the
// two folders: haus/rundgang.html (the living room) and haus/kueche.html.
const QStringList twoRoomsLayout{"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"};

void makeTwoRoomTour(const ScratchFolder& home)
{
    ASSERT_EQ(cutRig(home, forest, "wohnzimmer", twoRoomsLayout).views.size(), 3);
    ASSERT_EQ(cutRig(home, ripple, "kueche", twoRoomsLayout).views.size(), 3);
    fs::create_directories(home.file("haus"));
    const ProgramRun run = runProgram(home, {"-a", "wohnzimmer", "kueche/", "-oi", "haus/rundgang.html", "-x"}, 300000);
    ASSERT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
}

TEST(BatchTourSets, EachFolderOfImagesIsASceneOfOneTour)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder home;
    const QStringList layout = twoRoomsLayout;
    ASSERT_NO_FATAL_FAILURE(makeTwoRoomTour(home));
    for (const char* stem : {"rundgang", "kueche"}) {
        SCOPED_TRACE(stem);
        EXPECT_TRUE(fs::is_regular_file(home.file(std::string("haus/") + stem + ".html")));
        EXPECT_TRUE(fs::is_regular_file(home.file(std::string("haus/") + stem + "_tiles/" + stem + "_thumb.jpg")))
            << "each scene's tiles in a folder of its own";
    }
    // The scenes are linked in the order the folders were given: the living room's door leads on to
    // the kitchen, which opens at its own start; the kitchen's leads back, arriving to face the
    // living room's own way back.
    {
        tourgen::TourGraph graph;
        QString error;
        const QString folder = QString::fromStdString(home.file("haus/"));
        ASSERT_TRUE(tourgen::readOwnTour(folder, tourgen::sceneParamFiles(folder, {"rundgang", "kueche"}), graph, error))
            << error.toStdString();
        ASSERT_EQ(graph.scenes.size(), 2u);
        ASSERT_EQ(graph.scenes[0].hotspots.size(), 1u);
        ASSERT_EQ(graph.scenes[1].hotspots.size(), 1u);
        const tourgen::TourHotspot &on = graph.scenes[0].hotspots[0], &back = graph.scenes[1].hotspots[0];
        EXPECT_EQ(on.target, "kueche");
        EXPECT_EQ(on.title, "kueche");
        EXPECT_FALSE(on.arrival);
        EXPECT_EQ(back.target, "rundgang");
        ASSERT_TRUE(back.arrival);
        EXPECT_NEAR(back.arrival->panDeg, 0, 1e-9);
        EXPECT_NEAR(back.panDeg, 0, 1e-9) << "the way back at the left edge";
        EXPECT_GT(on.panDeg, 0) << "the way on in the middle of the panorama";
    }
    // Refused before anything is stitched: a set without -a, a folder beside images.
    EXPECT_EQ(runProgram(home, {"wohnzimmer", "kueche", "-oi", "haus/x.html", "-x"}).code, 1);
    EXPECT_EQ(runProgram(home, {"-a", "wohnzimmer", cutRig(home, forest, "lose", layout).views.value(0), "-oi",
                                "haus/y.html", "-x"})
                  .code,
              1);
    EXPECT_FALSE(fs::exists(home.file("haus/x.html")) || fs::exists(home.file("haus/y.html")));

    QJsonArray pages = planOnEachDevice("haus/rundgang.html", [](const QString& name, const Device&) {
        const QJsonObject arrived = arrivedStep();
        // The tour offers its scenes though nothing but folders made it, and axe-core finds nothing
        // wrong with a page that was given no title.
        const QString offered = "Array.prototype.map.call(document.querySelectorAll('.qvScenes button'),"
                                " function (b) { return b.textContent; }).sort()";
        return QJsonArray{shotStep(name, 0), step("eval", {{"expr", "location.hash = 'scene=kueche'"}}), arrived,
                          step("settle"), shotStep(name, 1), step("back"), arrived, step("settle"), shotStep(name, 2),
                          step("eval", {{"expr", offered}}), axeStep()};
    });
    // The kitchen's own page, as the scene it shows inside the tour.
    for (const QJsonValue& own : planOnEachDevice("haus/kueche.html", [](const QString& name, const Device&) {
             return QJsonArray{step("shot", {{"file", name + "_own.png"}})};
         })) {
        QJsonObject page = own.toObject();
        page["name"] = page["name"].toString() + "_own";
        pages.append(page);
    }
    const auto results = runBrowser(home, pages);
    for (const Device& d : devices)
        for (const char* origin : origins) {
            const std::string name = std::string(d.name) + "_" + origin;
            SCOPED_TRACE(name);
            ASSERT_TRUE(results.count(name) && results.count(name + "_own"));
            expectQuietPage(results.at(name));
            expectQuietPage(results.at(name + "_own"));
            const QJsonArray s = results.at(name)["steps"].toArray();
            ASSERT_EQ(s.size(), 11);
            EXPECT_EQ(s[9]["value"].toArray(), (QJsonArray{"kueche", "wohnzimmer"})) << "each scene named by its folder";
            expectNoAxeViolation(s[10].toObject());
            EXPECT_EQ(s[2]["value"].toArray(), (QJsonArray{"kueche", "#scene=kueche"}));
            EXPECT_EQ(s[6]["value"].toArray(), (QJsonArray{"rundgang", ""}));
            // The door in the middle of the living room is an animated arrow whose frames differ
            // in brightness, and a screenshot catches any of them: each scene's colour is taken
            // below it, above the toolbar.
            const auto sceneColour = [&](const char* shot) {
                return regionColour(home.file(name + shot + ".png"), 0.4, 0.6, 0.62, 0.8);
            };
            const auto living = sceneColour("_0"), kitchen = sceneColour("_1"), back = sceneColour("_2"),
                       own = sceneColour("_own");
            double apart = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(kitchen[k], own[k], 6) << "the kitchen inside the tour is not its own page's";
                EXPECT_NEAR(back[k], living[k], 6) << "back in the living room";
                apart += std::abs(kitchen[k] - living[k]);
            }
            EXPECT_GT(apart, 20) << "the two scenes look alike: the test cannot tell them apart";
        }
}

// A scene whose files are not all there (a tour folder copied in part) says in the page what is
// missing: its images, when its tile folder is gone (opened by the address), its file, when its
// parameter file is gone (opened from the tour's list of scenes); never a black panorama or a
// button that does nothing.
TEST(BatchTourSets, ABrokenSceneSaysWhatIsMissing)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder home;
    ASSERT_NO_FATAL_FAILURE(makeTwoRoomTour(home));
    // The notice the page shows, once there is one (a watchdog of 20 s, not a measure).
    const QJsonObject said = step(
        "eval", {{"expr", "new Promise(function (r) { var v = quilloViewer.viewers[0]._v, t = Date.now(); (function w() {"
                          " if (v.noticeText || Date.now() - t > 20000) r(v.noticeText || ''); else setTimeout(w, 50);"
                          " })(); })"},
                 {"await", true}});
    const QJsonObject clickKitchen = step(
        "eval", {{"expr", "Array.prototype.filter.call(document.querySelectorAll('.qvScenes button'),"
                          " function (b) { return b.textContent === 'kueche'; }).map(function (b) { b.click(); return 1; })"}});
    const auto page = [](const char* name, const char* hash, QJsonArray steps) {
        return QJsonObject{{"name", name}, {"origin", "file"}, {"page", "haus/rundgang.html"}, {"hash", hash},
                           {"width", 640},  {"height", 360},   {"steps", steps}};
    };

    fs::rename(home.file("haus/kueche_tiles"), home.file("kueche_tiles"));
    auto results = runBrowser(home, {page("tiles", "#scene=kueche", {said})});
    fs::rename(home.file("kueche_tiles"), home.file("haus/kueche_tiles"));
    ASSERT_TRUE(results.count("tiles"));
    const auto value = [&](const char* name, int i) -> QJsonValue { return results.at(name)["steps"].toArray()[i].toObject()["value"]; };
    EXPECT_EQ(value("tiles", 0).toString(), "Die Bilder dieser Szene fehlen: kueche_tiles/")
        << QJsonDocument(results.at("tiles")).toJson().toStdString();

    fs::remove(home.file("haus/kueche.js"));
    results = runBrowser(home, {page("file", "", {step("settle"), clickKitchen, said})});
    ASSERT_TRUE(results.count("file"));
    EXPECT_EQ(value("file", 1).toArray(), QJsonArray{1}) << "no button for the scene";
    EXPECT_EQ(value("file", 2).toString(), "Die Datei dieser Szene fehlt: kueche.js")
        << QJsonDocument(results.at("file")).toJson().toStdString();
}

// A walk of three folders whose last cannot be stitched (its two pictures, of two different
// places, overlap nothing; a folder of no readable picture at all is refused before any work): the
// two scenes made stay, and neither keeps a door to the missing page, in its page, its data or the
// tour's list; the living room still leads on to the kitchen and the kitchen back. The run ends
// with the alignment's error, which names the missing page and says its doors were taken out.
TEST(BatchTourSets, AFolderThatCannotBeStitchedLeavesNoDoorToItsPage)
{
    ScratchFolder home;
    const QStringList living = cutRig(home, forest, "wohnzimmer", twoRoomsLayout).views;
    const QStringList kitchen = cutRig(home, ripple, "kueche", twoRoomsLayout).views;
    ASSERT_EQ(living.size(), 3);
    ASSERT_EQ(kitchen.size(), 3);
    fs::create_directories(home.file("keller"));
    fs::copy_file(living.front().toStdString(), home.file("keller/IMG_0001.JPG"));
    fs::copy_file(kitchen.front().toStdString(), home.file("keller/IMG_0002.JPG"));
    fs::create_directories(home.file("haus"));
    const ProgramRun run =
        runProgram(home, {"-a", "wohnzimmer", "kueche", "keller", "-oi", "haus/rundgang.html", "-x"}, 300000);
    EXPECT_EQ(run.code, 3) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("scene 3 of 3 (keller.html) was not made, and the tour is incomplete: rundgang.html, "
                                 "kueche.html are written, and the doors to keller.html were taken out of them"))
        << run.err.toStdString();
    for (const auto& file : fs::directory_iterator(home.file("haus"))) {
        if (!file.is_regular_file()) continue;
        EXPECT_EQ(readBytes(file.path()).find("keller"), std::string::npos) << file.path() << " names the cellar";
    }
    EXPECT_NE(readBytes(home.file("haus/rundgang.js")).find("\"href\": \"kueche.html\""), std::string::npos);
    EXPECT_NE(readBytes(home.file("haus/kueche.js")).find("\"href\": \"rundgang.html#pan=0\""), std::string::npos);
}

// Sets of images that carry where they were taken (EXIF GPS, as a phone writes it) make a tour in
// the order of a walk from the first folder to the nearest one left: given as living room, kitchen,
// garden, the garden lies 380 m east of the living room and the kitchen 1.1 km further east, so the
// walk goes living room, garden, kitchen. The log says so, the scenes are linked in that order, and
// each door opens its scene facing the way the walk went (the garden's pictures face North, the
// kitchen's East; the living room's give no direction, so the way back keeps its own view).
TEST(BatchTourSets, ScenesWithGpsAreWalkedNearestFirstFacingTheWayOn)
{
    ScratchFolder home;
    const QString autumn = QStringLiteral("/usr/share/wallpapers/Autumn/contents/images/1920x1200.jpg");
    struct Set
    {
        const char* folder;
        QString photograph;
        QStringList tags;
    } sets[] = {{"wohnzimmer", forest, {"-GPSLongitude=9.0"}},
                {"kueche", ripple, {"-GPSLongitude=9.02", "-GPSImgDirection=90", "-GPSImgDirectionRef=T"}},
                {"garten", autumn, {"-GPSLongitude=9.005", "-GPSImgDirection=0", "-GPSImgDirectionRef=T"}}};
    for (const Set& set : sets) {
        const QStringList views = cutRig(home, set.photograph, set.folder, twoRoomsLayout).views;
        ASSERT_EQ(views.size(), 3);
        QProcess exiftool;
        exiftool.start(QStringLiteral("exiftool"),
                       QStringList{"-q", "-overwrite_original", "-GPSLatitude=47.0", "-GPSLatitudeRef=N",
                                   "-GPSLongitudeRef=E"} + set.tags + views);
        ASSERT_TRUE(exiftool.waitForFinished(-1) && exiftool.exitCode() == 0) << "scripts/setup installs exiftool";
    }
    fs::create_directories(home.file("haus"));
    const ProgramRun run =
        runProgram(home, {"-a", "wohnzimmer", "kueche", "garten", "-oi", "haus/rundgang.html", "-x"}, 300000);
    ASSERT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
    const QString log = run.out + run.err;
    EXPECT_TRUE(log.contains(QRegularExpression("Tour order by GPS[^\n]*wohnzimmer, [^\n]*garten, [^\n]*kueche")))
        << log.toStdString();

    tourgen::TourGraph graph;
    QString error;
    const QString folder = QString::fromStdString(home.file("haus/"));
    ASSERT_TRUE(tourgen::readOwnTour(folder, tourgen::sceneParamFiles(folder, {"rundgang", "garten", "kueche"}), graph,
                                     error))
        << error.toStdString();
    ASSERT_EQ(graph.scenes.size(), 3u);
    struct Door
    {
        const char* from;
        const char* to;
        std::optional<double> arrivalPan; // none: the scene's own start view
    } doors[] = {{"rundgang", "garten", 270.0}, // east, into a scene whose middle faces North
                 {"garten", "kueche", 180.0},   // east again, into one whose middle faces East
                 {"garten", "rundgang", 0.0},   // back into a scene of no direction: its own door back
                 {"kueche", "garten", 90.0}};   // west, into the scene facing North
    for (const Door& d : doors) {
        SCOPED_TRACE(std::string(d.from) + " to " + d.to);
        const tourgen::TourScene* scene = graph.scene(d.from);
        ASSERT_NE(scene, nullptr);
        const auto door = std::find_if(scene->hotspots.begin(), scene->hotspots.end(),
                                       [&](const tourgen::TourHotspot& h) { return h.target == d.to; });
        ASSERT_NE(door, scene->hotspots.end());
        ASSERT_TRUE(door->arrival.has_value());
        EXPECT_NEAR(std::remainder(door->arrival->panDeg - *d.arrivalPan, 360.0), 0, 0.1);
    }
    EXPECT_EQ(graph.scene("rundgang")->hotspots.size(), 1u) << "the walk's first scene leads on only";

    // The garden's pictures without their position: the order given, and the log says why.
    QStringList garden = QDir(QString::fromStdString(home.file("garten"))).entryList({"*.jpg"}, QDir::Files);
    garden.replaceInStrings(QRegularExpression("^"), QString::fromStdString(home.file("garten/")));
    QProcess strip;
    strip.start(QStringLiteral("exiftool"), QStringList{"-q", "-overwrite_original", "-gps:all="} + garden);
    ASSERT_TRUE(strip.waitForFinished(-1) && strip.exitCode() == 0);
    fs::create_directories(home.file("haus2"));
    const ProgramRun given =
        runProgram(home, {"-a", "wohnzimmer", "kueche", "garten", "-oi", "haus2/rundgang.html", "-x"}, 300000);
    ASSERT_EQ(given.code, 0) << given.out.toStdString() << given.err.toStdString();
    const QString givenLog = given.out + given.err;
    const QRegularExpression asGivenLine("Tour order: as the folders were given \\(no GPS position in [^\n]*garten\\)");
    EXPECT_TRUE(givenLog.contains(asGivenLine)) << givenLog.toStdString();
    tourgen::TourGraph asGiven;
    const QString folder2 = QString::fromStdString(home.file("haus2/"));
    ASSERT_TRUE(tourgen::readOwnTour(folder2, tourgen::sceneParamFiles(folder2, {"rundgang", "kueche", "garten"}),
                                     asGiven, error))
        << error.toStdString();
    ASSERT_EQ(asGiven.scenes.size(), 3u);
    ASSERT_EQ(asGiven.scenes[0].hotspots.size(), 1u);
    EXPECT_EQ(asGiven.scenes[0].hotspots[0].target, "kueche") << "the living room leads on to the kitchen, as given";
}

} // namespace
