#include "ViewerExport.h"

#include "plugins/tourgen/GalleryFile.h"
#include "plugins/tourgen/SceneList.h"

#include <QJsonArray>

#include <gtest/gtest.h>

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

} // namespace
