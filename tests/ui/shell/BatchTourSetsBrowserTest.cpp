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

#include <QFileInfo>

#include <filesystem>

namespace {

using namespace tourbrowser;
namespace fs = std::filesystem;

TEST(BatchTourSets, EachFolderOfImagesIsASceneOfOneTour)
{
    if (!haveBrowser()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium or node is not installed";
    ScratchFolder home;
    const QStringList layout{"1", "3", "480", "360", "40", "7", "2", "0.1", "0.02"};
    ASSERT_EQ(cutRig(home, forest, "wohnzimmer", layout).views.size(), 3);
    ASSERT_EQ(cutRig(home, ripple, "kueche", layout).views.size(), 3);
    fs::create_directories(home.file("haus"));
    const ProgramRun run = runProgram(home, {"-a", "wohnzimmer", "kueche/", "-oi", "haus/rundgang.html", "-x"}, 300000);
    ASSERT_EQ(run.code, 0) << run.out.toStdString() << run.err.toStdString();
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
            EXPECT_EQ(s[9]["value"].toArray(), (QJsonArray{"kueche", "rundgang"}));
            expectNoAxeViolation(s[10].toObject());
            EXPECT_EQ(s[2]["value"].toArray(), (QJsonArray{"kueche", "#scene=kueche"}));
            EXPECT_EQ(s[6]["value"].toArray(), (QJsonArray{"rundgang", ""}));
            const auto living = centreColour(home.file(name + "_0.png"));
            const auto kitchen = centreColour(home.file(name + "_1.png"));
            const auto back = centreColour(home.file(name + "_2.png"));
            const auto own = centreColour(home.file(name + "_own.png"));
            double apart = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_NEAR(kitchen[k], own[k], 6) << "the kitchen inside the tour is not its own page's";
                EXPECT_NEAR(back[k], living[k], 6) << "back in the living room";
                apart += std::abs(kitchen[k] - living[k]);
            }
            EXPECT_GT(apart, 20) << "the two scenes look alike: the test cannot tell them apart";
        }
}

} // namespace
