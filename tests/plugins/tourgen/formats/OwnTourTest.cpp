// The program's own tours read as a scene graph: the scenes' parameter files as the export writes
// them (the script variant with bare functions), links between the scenes' pages, info boxes
// whose markup becomes plain text.
#include "plugins/tourgen/GalleryFile.h"
#include "plugins/tourgen/SceneList.h"
#include "plugins/tourgen/formats/TourFormats.h"
#include "plugins/tourgen/formats/TourGraph.h"

#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

namespace {

using namespace tourgen;

std::u16string u16(const std::string& s) { return QString::fromStdString(s).toStdU16String(); }

std::string paramFile(const std::string& id, const std::string& view, const std::string& hotspots)
{
    return "QuillmereViewerParams = {\n\"quillmereViewer\": {\n\"version\": \"4.2\",\n\"node\": {\n"
           "\t\"hotspot\": [" + hotspots + "],\n"
           "\t\"id\": \"" + id + "\",\n"
           "\t\"image\": {\"projection\":\"cubic\",\"multilevel\":true,\"baseindex\":1,\"bitmap\":["
           "{\"width\":1527,\"height\":1527,\"tilesize\":382,"
           "\"front\":{\"src\":\"" + id + "_tiles/" + id + "_t_1f_%0y_%0x.jpg\"},\"back\":{\"src\":\"b\"},"
           "\"left\":{\"src\":\"l\"},\"right\":{\"src\":\"r\"},\"up\":{\"src\":\"u\"},\"down\":{\"src\":\"d\"}},"
           "{\"width\":764,\"height\":764,\"tilesize\":382,\"front\":{\"src\":\"f2\"}}]},\n"
           "\t\"textbox\": [{\"text\": \"Die <b>K&uuml;che</b> &amp; mehr\", \"align\": \"top\"}],\n"
           "\t\"view\": {" + view + "}\n}\n}\n}";
}

TEST(OwnTour, ReadsScenesLinksAndInfoBoxes)
{
    ScratchFolder dir;
    writeBytes(dir.file("rundgang.js"),
               paramFile("rundgang", "\"pan\": 180, \"tilt\": -4.5, \"hfov\": 75",
                         // A link with a whole arrival view, one with only a pan (the rest is the
                         // target's own start), an info box, and a link out of the tour.
                         R"({"position": "180.0000,0.0000", "unit": "deg", "href": "kueche.html#pan=90&tilt=0&fov=70",
                             "textbox": {"text": "Zur K&uuml;che"}},
                            {"position": "10.5000,-3.2500", "unit": "deg", "href": "kueche.html#pan=45"},
                            {"position": "270.0000,30.0000", "unit": "deg", "href": "javascript:",
                             "onclick": function(){ this.viewer.action('toggleMessage',this.hsinfo); },
                             "hsinfo": {"id": "hsinfo2", "text": "<div style='padding: 16px;' class='c'><style>div.c a {color: #fff;}</style>Kamin<br>von 1902 &lt;script&gt;</div>"}},
                            {"position": "0.0000,0.0000", "unit": "deg", "href": "https://example.org/"})"));
    // The kitchen named by its own short description beside the tour's title box, as a run of
    // several scenes writes it.
    writeBytes(dir.file("kueche.js"), paramFile("kueche", "\"pan\": 10, \"tilt\": 5, \"hfov\": 90, \"shortdescription\": \"Küche\"",
                                                R"({"position": "0.0000,0.0000", "unit": "deg", "href": "rundgang.html"})"));
    TourGraph g;
    QString error;
    ASSERT_TRUE(readOwnTour(QString::fromStdString(dir.path), {"rundgang.js", "kueche.js"}, g, error))
        << error.toStdString();
    ASSERT_EQ(g.scenes.size(), 2u);
    EXPECT_EQ(g.firstScene, "rundgang");
    const TourScene& s = g.scenes[0];
    EXPECT_EQ(s.title, "Die Küche & mehr");
    EXPECT_DOUBLE_EQ(s.view.panDeg, 180.0);
    EXPECT_DOUBLE_EQ(s.view.tiltDeg, -4.5);
    EXPECT_DOUBLE_EQ(s.view.hfovDeg, 75.0);
    ASSERT_EQ(s.levels.size(), 2u);
    EXPECT_EQ(s.levels[0].faceSize, 1527);
    EXPECT_EQ(s.levels[0].tilesPerSide(), 4);
    EXPECT_EQ(tourTilePath(s.levels[0], 0, 0, 2), "rundgang_tiles/rundgang_t_1f_01_03.jpg");

    ASSERT_EQ(s.hotspots.size(), 3u) << "the link out of the tour is named, not carried";
    EXPECT_EQ(s.hotspots[0].kind, TourSpotKind::Link);
    EXPECT_EQ(s.hotspots[0].target, "kueche");
    EXPECT_EQ(s.hotspots[0].title, "Zur Küche");
    ASSERT_TRUE(s.hotspots[0].arrival);
    EXPECT_DOUBLE_EQ(s.hotspots[0].arrival->panDeg, 90.0);
    EXPECT_DOUBLE_EQ(s.hotspots[0].arrival->hfovDeg, 70.0);
    ASSERT_TRUE(s.hotspots[1].arrival);
    EXPECT_DOUBLE_EQ(s.hotspots[1].arrival->panDeg, 45.0);
    EXPECT_DOUBLE_EQ(s.hotspots[1].arrival->tiltDeg, 5.0) << "the kitchen's own tilt";
    EXPECT_DOUBLE_EQ(s.hotspots[1].tiltDeg, -3.25);
    EXPECT_EQ(s.hotspots[2].kind, TourSpotKind::Info);
    EXPECT_EQ(s.hotspots[2].text, "Kamin\nvon 1902 <script>") << "plain text, the style block left out";
    EXPECT_FALSE(g.scenes[1].hotspots[0].arrival) << "a link without a view opens the scene at its own";
    EXPECT_EQ(g.scenes[1].title, "Küche") << "each scene its own name, not the tour's title";
    EXPECT_EQ(g.title, "Die Küche & mehr") << "the tour's title from its start's title box";
    ASSERT_EQ(g.notCarried.size(), 1);
    EXPECT_NE(g.notCarried[0].indexOf("https://example.org/"), -1);
}

// The scenes of a tour exported from the window: its own page first, then those the folder's list
// of scenes names, as the export writes that list.
TEST(OwnTour, ScenesComeFromTheFoldersListOwnPageFirst)
{
    ScratchFolder dir;
    for (const char* id : {"rundgang", "kueche", "garten"})
        writeBytes(dir.file(std::string(id) + ".js"), paramFile(id, "\"pan\": 0", ""));
    writeBytes(dir.file("notizen.js"), "var x = 1;");
    writeGalleryFile(u16(dir.path), u"quilloViewerGallery.js", tourSceneFiles(u16(dir.path), u"kueche.js", nullptr, u".js"),
                     QString(), QJsonObject());
    EXPECT_EQ(tourSceneStems(QString::fromStdString(dir.path), "quilloViewerGallery.js", "kueche"),
              (QStringList{"kueche", "garten", "rundgang"}));
    EXPECT_EQ(tourSceneStems(QString::fromStdString(dir.path), "missing.js", "kueche"), QStringList{"kueche"});
}

TEST(OwnTour, RefusesFilesThatAreNoScene)
{
    ScratchFolder dir;
    writeBytes(dir.file("a.js"), "var x = 1;");
    writeBytes(dir.file("b.js"), "QuillmereViewerParams = {\"quillmereViewer\": {\"node\": {\"id\": \"b\"}}}");
    for (const char* name : {"a.js", "b.js", "missing.js"}) {
        SCOPED_TRACE(name);
        TourGraph g;
        QString error;
        EXPECT_FALSE(readOwnTour(QString::fromStdString(dir.path), {name}, g, error));
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
