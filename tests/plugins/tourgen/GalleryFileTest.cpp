#include "ViewerExport.h"

#include "plugins/tourgen/GalleryFile.h"
#include "plugins/tourgen/MissingScenes.h"
#include "plugins/tourgen/SceneList.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace tourgen;
using namespace viewertest;

const char* const nodeFile =
    "QuillmereViewerParams = {\n\"quillmereViewer\": {\n\"node\": {\n\t\"image\": {},\n\t\"view\": "
    "{\"shortdescription\": \"%TEXT%\"}\n},\n\"version\": %VERSION%\n}\n}";

std::string parameterFile(const std::string& text, const std::string& version)
{
    std::string s = nodeFile;
    s.replace(s.find("%TEXT%"), 6, text);
    s.replace(s.find("%VERSION%"), 9, version);
    return s;
}

QStringList hrefs(const QJsonArray& entries)
{
    QStringList list;
    for (const QJsonValue& e : entries) list << e.toObject().value("href").toString();
    return list;
}

TEST(GalleryFile, ListsTheExportFirstThenEarlierPanoramas)
{
    ScratchFolder folder;
    AppletExportState state;
    state.settings = defaultAppletSettings(nullptr);
    state.settings.ExtensionJSON = true;
    state.settings.AddGallery = true;
    AppletExportRecord record = sphereRecord();
    exportInto(folder, state, record, "a");
    writeBytes(folder.file("quilloViewer.js"), "var quilloViewer = {};");
    state.settings.ShortDescription = u"Bucht";
    exportInto(folder, state, record, "b");

    const std::string text = readBytes(folder.file("quilloViewerGallery.json"));
    ASSERT_EQ(text.rfind(galleryFilePrefix, 0), 0u);
    ASSERT_EQ(text.substr(text.size() - 2), "\n}");
    const QJsonObject gallery = readDataFile(folder.file("quilloViewerGallery.json"));
    const QJsonArray entries = gallery.value("gallery").toArray();
    EXPECT_EQ(hrefs(entries), QStringList({"b.json", "a.json"}));
    EXPECT_EQ(entries[0].toObject(),
              QJsonObject({{"href", "b.json"}, {"thumbnail", "b_tiles/b_thumb.jpg"}, {"text", "Bucht"}}));
    EXPECT_FALSE(entries[1].toObject().contains("text") || entries[1].toObject().contains("location"));
}

// A tour of several scenes lists exactly the scenes its run makes: re-exported as two scenes of
// three, the dropped one is no longer listed (nor opened by an address), though its files stay in
// the folder, and neither is a page of its own that sits beside the tour.
TEST(GalleryFile, ATourListsTheScenesItsRunMakesAndNoOthers)
{
    ScratchFolder folder;
    AppletExportState state;
    state.settings = defaultAppletSettings(nullptr);
    state.settings.ExtensionJSON = true;
    AppletExportRecord record = sphereRecord();
    exportInto(folder, state, record, "einzeln");
    const char16_t* three[] = {u"hof.html", u"kueche.html", u"keller.html", nullptr};
    record.tourPages = three;
    for (const char* scene : {"hof", "kueche", "keller"}) exportInto(folder, state, record, scene);
    const auto listed = [&] {
        return hrefs(readDataFile(folder.file("quilloViewerGallery.json")).value("gallery").toArray());
    };
    EXPECT_EQ(listed(), QStringList({"keller.json", "hof.json", "kueche.json"}));
    const char16_t* two[] = {u"hof.html", u"kueche.html", nullptr};
    record.tourPages = two;
    for (const char* scene : {"hof", "kueche"}) exportInto(folder, state, record, scene);
    EXPECT_EQ(listed(), QStringList({"kueche.json", "hof.json"}));
    EXPECT_TRUE(std::filesystem::exists(folder.file("keller.json")));
}

TEST(GalleryFile, RecognisesOnlyWholeParameterFiles)
{
    ScratchFolder folder;
    struct Case
    {
        const char* name;
        std::string content;
        bool listed;
    };
    const std::string good = parameterFile("Alt", "\"4.2\"");
    const Case cases[] = {
        {"c1.json", good, true},
        {"c2.json", parameterFile("", "4"), true},
        {"c3.json", parameterFile("", "\"3.9\""), false},
        // Older writers left a comma after the last member; such files are repaired.
        {"c4.json", good.substr(0, good.size() - 4) + ",\n}\n}", true},
        {"c5.jsonp",
         "QuillmereViewerParams = {\"quillmereViewer\": {\"image\": {}, \"version\": 4.2, \"view\": "
         "{\"shortdescription\": \"Oben\"}}}",
         true},
        // A damaged file is skipped whole, never half-read.
        {"c6.json", good.substr(0, good.size() / 2), false},
        // The script variant's bare handlers (braces and quotes in them) do not hide a scene.
        {"c7.js",
         "QuillmereViewerParams = {\"quillmereViewer\": {\"node\": {\"image\": {}, \"onclick\": "
         "function(){ if (a) { b('}\"'); } /* } */ }}, "
         "\"version\": \"4.2\"}}",
         true},
        {"c8.json",
         "QuillmereViewerParams = {\"quillmereViewer\": {\"node\": {\"view\": {}}, \"version\": 4.2}}",
         false},
        {"c9.txt", good, false},
    };
    for (const Case& c : cases) writeBytes(folder.file(c.name), c.content);
    std::filesystem::create_symlink(folder.file("c1.json"), folder.file("c0.json"));

    QJsonArray entries;
    buildGalleryEntries(entries, tourSceneFiles(u16(folder.path), u"new.json", nullptr, u".json"), u16(folder.path),
                        QString(), QJsonObject{{"lat", 1.5}});
    QStringList expected{"new.json"};
    for (const Case& c : cases)
        if (c.listed) expected << c.name;
    EXPECT_EQ(hrefs(entries), expected);
    EXPECT_EQ(entries[0].toObject().value("location").toObject(), QJsonObject({{"lat", 1.5}}));
    EXPECT_EQ(entries[1].toObject().value("text").toString(), "Alt");
    EXPECT_EQ(entries[4].toObject().value("text").toString(), "Oben");
}

// A hotspot of the built-in ring at (x, 0.5): a door to `url`, or an info spot with a text.
AppletHotspot ringSpot(double x, const char* url, const char* info = nullptr)
{
    AppletHotspot h;
    h.type = 6;
    h.x = x;
    h.y = 0.5;
    h.bitmapPath = u":/hotspots/ring.png";
    h.action = info ? 1 : 0;
    h.linkUrl = url;
    if (info) h.infoText = info;
    return h;
}

// Every file below `folder` by its path, with its bytes.
std::map<std::string, std::string> filesBelow(const ScratchFolder& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path))
        if (entry.is_regular_file()) files[entry.path().string().substr(folder.path.size())] = readBytes(entry.path());
    return files;
}

// A run of three scenes whose last (the cellar) could not be made, in a folder where an earlier
// run made it: the scenes made lose every door to it, however the link spells it, and the list
// loses it; each file changed is byte for byte what an export of the two scenes without the
// cellar writes, and nothing else in the folder changes (the earlier cellar's files, the tiles'
// version folder, the pictures). A folder another export holds is left as it is.
TEST(MissingScenes, TheScenesMadeLoseTheirDoorsToTheMissingOneAndNothingElse)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "data variant" : "script variant");
        const std::string ext = json ? ".json" : ".js";
        AppletExportState state;
        state.settings = defaultAppletSettings(nullptr);
        state.settings.ExtensionJSON = json;
        // The info spot first: its box is numbered by the spots before it.
        const AppletHotspot fireplace = ringSpot(0.1, "", "<b>Kamin</b>"), toKitchen = ringSpot(0.3, "kueche.html#pan=90"),
                            toYard = ringSpot(0.3, "hof.html"), toCellar = ringSpot(0.6, " keller.html#pan=10 "),
                            againToCellar = ringSpot(0.7, "./keller.HTML?v=2"), elsewhere = ringSpot(0.8, "kellerei.html");
        const auto exportScene = [&](const ScratchFolder& folder, const char* stem,
                                     std::vector<const AppletHotspot*> spots, const char16_t* const* pages) {
            AppletExportRecord record = sphereRecord();
            AppletHotspotList list{spots.data(), spots.data() + spots.size()};
            record.hotspotList = &list;
            record.tourPages = pages;
            ASSERT_EQ(exportInto(folder, state, record, stem), 1);
        };
        ScratchFolder failed, whole;
        exportScene(failed, "keller", {&toYard}, nullptr);
        std::filesystem::create_directories(failed.file("hof_tiles/v3-a1b2"));
        writeBytes(failed.file("hof_tiles/v3-a1b2/hof_f_0_0.jpg"), "tile");
        const char16_t* three[] = {u"hof.html", u"kueche.html", u"keller.html", nullptr};
        exportScene(failed, "kueche", {&toYard, &toCellar}, three);
        exportScene(failed, "hof", {&fireplace, &toKitchen, &elsewhere, &toCellar, &againToCellar}, three);
        const char16_t* two[] = {u"hof.html", u"kueche.html", nullptr};
        exportScene(whole, "kueche", {&toYard}, two);
        exportScene(whole, "hof", {&fireplace, &toKitchen, &elsewhere}, two);
        ASSERT_NE(readBytes(failed.file("hof" + ext)).find("keller.html#pan=10"), std::string::npos);
        const std::string list = "quilloViewerGallery" + ext;
        ASSERT_NE(readBytes(failed.file(list)).find("keller" + ext), std::string::npos);

        // Held as an export holds it: nothing is changed.
        const std::map<std::string, std::string> before = filesBelow(failed);
        QString error;
        {
            const int held = ::open(failed.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
            EXPECT_FALSE(leaveOutScenes(QString::fromStdString(failed.path), {"hof", "kueche"}, {"keller"}, error));
            EXPECT_TRUE(error.contains("another export")) << error.toStdString();
            ::close(held);
        }
        EXPECT_EQ(filesBelow(failed), before);

        ASSERT_TRUE(leaveOutScenes(QString::fromStdString(failed.path), {"hof", "kueche"}, {"keller"}, error))
            << error.toStdString();
        std::map<std::string, std::string> after = filesBelow(failed);
        for (const std::string& changed : {"hof" + ext, "kueche" + ext, list}) {
            SCOPED_TRACE(changed);
            EXPECT_EQ(after[changed], readBytes(whole.file(changed)));
            after[changed] = before.at(changed);
        }
        EXPECT_EQ(after, before) << "no other file changed, none was added";
    }
}

} // namespace

