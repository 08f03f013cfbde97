#include "ViewerExport.h"

#include "plugins/tourgen/ViewerJson.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace tourgen;
using namespace viewertest;

AppletExportState dataState()
{
    AppletExportState state;
    state.settings = defaultAppletSettings(nullptr);
    state.settings.ExtensionJSON = true;
    state.view = AppletView{90, 140, 5, 180, 0};
    return state;
}

// The member names of an object in the order the file lists them (top level of `text`).
std::vector<std::string> memberLinesAt(const std::string& text, const std::string& indent)
{
    std::vector<std::string> names;
    std::size_t pos = 0;
    while ((pos = text.find("\n" + indent + "\"", pos)) != std::string::npos) {
        const std::size_t begin = pos + 2 + indent.size();
        const std::size_t end = text.find('"', begin);
        names.push_back(text.substr(begin, end - begin));
        pos = end;
    }
    return names;
}

TEST(ViewerParams, WritesTheFramingAndMembersInOrder)
{
    ScratchFolder folder;
    AppletExportState state = dataState();
    state.settings.Title = u"Hafen";
    state.settings.logoFileName = u"logo.png";
    state.settings.soundFileName = u"wind.mp3";
    state.settings.AudioGlobal = true;
    state.settings.InfoHTML = u"<b>Info</b>";
    state.settings.AddMap = true;
    AppletExportRecord record = sphereRecord();
    EXPECT_EQ(exportInto(folder, state, record), 1);
    const std::string text = readBytes(folder.file("tour.json"));
    ASSERT_EQ(text.rfind("QuillmereViewerParams = {\n\"quillmereViewer\": {\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 20), "\"version\": \"4.2\"\n}\n}");
    const std::vector<std::string> root = memberLinesAt(text, "");
    EXPECT_EQ(root, (std::vector<std::string>{"quillmereViewer", "audio", "control", "data", "include",
                                              "logo", "node", "version"}));
    const std::vector<std::string> node = memberLinesAt(text, "\t");
    EXPECT_EQ(node, (std::vector<std::string>{"autoplay", "camera", "data", "id", "image", "location",
                                              "textbox", "view"}));
    EXPECT_NE(text.find("},\n\"version\""), std::string::npos);

    const QJsonObject viewer = readDataFile(folder.file("tour.json"));
    ASSERT_FALSE(viewer.isEmpty());
    EXPECT_EQ(viewer.value("version").toString(), "4.2");
    EXPECT_EQ(viewer.value("include").toArray().size(), 2);
    EXPECT_EQ(viewer.value("node").toObject().value("location").toObject(), QJsonObject());
    EXPECT_EQ(lastTileCall.name, u"tour");
    EXPECT_EQ(lastTileCall.outputWidth, 8000);
    EXPECT_EQ(lastTileCall.tileLayout, 1);
    EXPECT_EQ(lastTileCall.isCylindrical, 0);
    EXPECT_TRUE(lastTileCall.sawView);
    EXPECT_EQ(state.panoramaWidth, 8000);
    const QJsonObject textbox = viewer.value("node").toObject().value("textbox").toArray().at(0).toObject();
    EXPECT_TRUE(textbox.value("style").toString().startsWith(" color:#ffffff; font-family"));
    EXPECT_TRUE(textbox.value("style").toString().contains("3.8px #000000, 0px 0px 2.5px #000000"));
}

TEST(ViewerParams, ClampsTheCameraAndLimits)
{
    struct Case
    {
        const char* name;
        double panMax, tiltMin, tiltMax, hfovMin, hfovMax;
        double maxpan, mintilt, maxtilt;
        bool minhfov, maxhfov;
    };
    const Case cases[] = {
        {"defaults", 360, -90, 90, 5, 140, 360, -90, 90, false, false},
        {"oversized extent", 400, -100, 100, 5.0001, 140, 360, -90, 90, true, false},
        {"partial", 120, -20, 30, 10, 120, 120, -20, 30, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        AppletExportState state = dataState();
        state.view.HFovMin = c.hfovMin;
        state.view.HFovMax = c.hfovMax;
        AppletExportRecord record = sphereRecord();
        record.panMax = c.panMax;
        record.tiltMin = c.tiltMin;
        record.tiltMax = c.tiltMax;
        exportInto(folder, state, record);
        const QJsonObject camera =
            readDataFile(folder.file("tour.json")).value("node").toObject().value("camera").toObject();
        EXPECT_EQ(camera.value("maxpan").toDouble(), c.maxpan);
        EXPECT_EQ(camera.value("mintilt").toDouble(), c.mintilt);
        EXPECT_EQ(camera.value("maxtilt").toDouble(), c.maxtilt);
        EXPECT_EQ(camera.contains("minhfov"), c.minhfov);
        EXPECT_EQ(camera.contains("maxhfov"), c.maxhfov);
    }
}

TEST(ViewerParams, WritesAFlatExportWithoutVrOrFlares)
{
    ScratchFolder folder;
    AppletExportState state = dataState();
    state.exportType = exportFlatZoom;
    state.settings.AddVrMode = true;
    state.settings.ShortDescription = u"Kurz";
    state.settings.Reference = false;
    state.settings.outputScale = 50;
    AppletExportRecord record = sphereRecord();
    record.width = 1001;
    exportInto(folder, state, record);
    const QJsonObject viewer = readDataFile(folder.file("tour.json"));
    const QJsonObject node = viewer.value("node").toObject();
    EXPECT_EQ(node.value("view").toObject(),
              QJsonObject({{"mode", "fitInWindow"}, {"shortdescription", "Kurz"}}));
    EXPECT_FALSE(viewer.value("control").toObject().contains("enablevrcontroller"));
    EXPECT_EQ(viewer.value("control").toObject().value("maxzoom").toDouble(), 2.0)
        << "the viewer may magnify the finest tiles twice";
    EXPECT_EQ(node.value("autoplay").toObject().value("x").toDouble(), 0.02);
    EXPECT_EQ(lastTileCall.tileLayout, 2);
    EXPECT_EQ(lastTileCall.outputWidth, 501);
    EXPECT_EQ(viewer.value("include").toArray().size(), 1);
    // An empty info text and the shared info box still leave the design's message style.
    EXPECT_EQ(viewer.value("data").toObject().keys(), QStringList({"id", "messageBoxStyle"}));
    EXPECT_FALSE(node.contains("data"));
}

TEST(ViewerParams, LeavesFunctionsBareOnlyInTheScriptVariant)
{
    for (bool json : {false, true}) {
        ScratchFolder folder;
        AppletExportState state = dataState();
        state.settings.ExtensionJSON = json;
        state.settings.HideOnInactivity = true;
        AppletExportRecord record = sphereRecord();
        exportInto(folder, state, record);
        const std::string text = readBytes(folder.file(json ? "tour.json" : "tour.js"));
        EXPECT_NE(
            text.find(json ? "\"restoreControls\": \"function() {" : "\"restoreControls\": function() {"),
            std::string::npos);
    }
}

TEST(ViewerParams, FailsWithoutTileWriterOrWritableFile)
{
    ScratchFolder folder;
    AppletExportState state = dataState();
    AppletExportRecord record = sphereRecord();
    record.writeTiles = nullptr;
    EXPECT_EQ(exportInto(folder, state, record), 0);
    EXPECT_FALSE(readDataFile(folder.file("tour.json")).isEmpty());
    record = sphereRecord();
    const std::u16string dir = u"/proc/";
    EXPECT_EQ(buildViewerParams(state, dir, dir, dir, u"", u"tour.json", u"tour_controls.json", u"",
                                u"quilloViewerGallery.json", record),
              0);
}

AppletHotspot picture(double x, double y)
{
    AppletHotspot h;
    h.type = 6;
    h.x = x;
    h.y = y;
    h.bitmapPath = u":/hotspots/ring.png";
    h.action = 2;
    return h;
}

QJsonArray exportHotspots(const std::vector<const AppletHotspot*>& list, bool flat,
                          QJsonArray* flares = nullptr, AppletExportRecord record = sphereRecord())
{
    AppletHotspotList pair{list.data(), list.data() + list.size()};
    record.hotspotList = &pair;
    QJsonArray hotspots, lensFlares;
    static const ScratchFolder out;
    buildHotspots(hotspots, lensFlares, record, u16(out.path + "/"), record.width, flat, 0);
    if (flares) *flares = lensFlares;
    return hotspots;
}

TEST(Hotspots, WriteTheWorkedMembers)
{
    AppletHotspot opacity = picture(0.5, 0.5);
    opacity.hoverTransparency = 30;
    AppletHotspot anchorNone = picture(0.1, 0.1);
    anchorNone.anchorX = 12;
    AppletHotspot anchorSet = anchorNone;
    anchorSet.anchorY = 0;
    AppletHotspot sprite = picture(0.2, 0.2);
    sprite.type = 14;
    sprite.frameCount = 1;
    AppletHotspot hover = sprite;
    hover.frameCount = 4;
    hover.mouseOver = 1;
    hover.delay = 2;
    hover.iterations = 3;
    AppletHotspot link = picture(0.3, 0.3);
    link.action = 0;
    link.transitionFlags = 4;
    link.linkUrl = "https://x.example/";
    AppletHotspot flare = picture(0.25, 0.5);
    flare.type = 9;
    AppletHotspot info = picture(0.4, 0.4);
    info.action = 1;
    info.infoText = "<i>Turm</i>";
    AppletHotspot nan = picture(std::numeric_limits<double>::quiet_NaN(), 0.5);
    AppletHotspot polygon = picture(0.1, 0.1);
    polygon.polygon = &polygon;

    QJsonArray flares;
    convertedTargets.clear();
    const QJsonArray hs = exportHotspots(
        {&flare, nullptr, &opacity, &info, &anchorNone, &anchorSet, &sprite, &hover, &link, &nan, &polygon},
        false, &flares);
    ASSERT_EQ(hs.size(), 7);
    EXPECT_EQ(hs[0].toObject().value("opacity").toString(), "1.00;0.70");
    EXPECT_EQ(hs[0].toObject().value("position").toString(), "180.0000,0.0000");
    EXPECT_EQ(hs[0].toObject().value("unit").toString(), "deg");
    EXPECT_EQ(hs[0].toObject().value("bitmap").toString(), "qzp_ring.png");
    EXPECT_EQ(QString::fromStdU16String(convertedTargets.at(0)).section('/', -1).left(17), "qzp_ring.png.tmp-");
    EXPECT_EQ(hs[1].toObject().value("hsinfo").toObject().value("id").toString(), "hsinfo2");
    EXPECT_EQ(hs[1].toObject().value("href").toString(), "javascript:");
    EXPECT_FALSE(hs[2].toObject().contains("anchor"));
    EXPECT_EQ(hs[3].toObject().value("anchor").toString(), "12,0");
    EXPECT_EQ(hs[4].toObject().value("bitmapscale").toString(), "1.0");
    EXPECT_FALSE(hs[4].toObject().contains("animation"));
    const QJsonObject anim = hs[5].toObject().value("animation").toObject();
    EXPECT_TRUE(anim.value("mouseover").toBool());
    EXPECT_FALSE(anim.contains("delay") || anim.contains("iterations") || anim.contains("frameOffset"));
    EXPECT_TRUE(hs[6].toObject().contains("href") && hs[6].toObject().contains("target"));
    EXPECT_FALSE(hs[6].toObject().contains("transition"));
    ASSERT_EQ(flares.size(), 1);
    EXPECT_EQ(flares[0].toObject(),
              QJsonObject({{"pan", 90}, {"tilt", 0}, {"type", 2}, {"brightening", 1}, {"scale", 1}}));

    const QJsonArray flat = exportHotspots({&flare, &opacity}, true, &flares);
    EXPECT_EQ(flat[0].toObject().value("position").toString(), "0.5000,0.5000");
    EXPECT_EQ(flat[0].toObject().value("unit").toString(), "norm");
    EXPECT_TRUE(flares.isEmpty());
}

TEST(HotspotAngles, MapsSphereAndCylinder)
{
    const HotspotAngles sphere = hotspotAngles(0.5, 0.5, true, 360, -90, 90, 8000);
    EXPECT_DOUBLE_EQ(sphere.pan, 180);
    EXPECT_DOUBLE_EQ(sphere.tilt, 0);
    // Cylinder rows are linear in tan(tilt): halfway between tan(-45°) and tan(60°).
    const HotspotAngles cyl = hotspotAngles(0.25, 0.5, false, 360, -45, 60, 8000);
    EXPECT_DOUBLE_EQ(cyl.pan, 90);
    EXPECT_NEAR(cyl.tilt, std::atan((-1.0 + std::sqrt(3.0)) / 2) * 180 / M_PI, 1e-12);
    EXPECT_DOUBLE_EQ(hotspotAngles(0, 0, true, 360, -100, 100, 1).tilt, -90);
}

TEST(ViewerParams, KeepsAHostileTitleAsText)
{
    const std::u16string title = u"Er sagt \"hi\" </script><img src=x onerror=alert(1)>\nfunction(){ x }\\";
    ScratchFolder folder;
    AppletExportState state = dataState();
    state.settings.Title = title;
    state.settings.ShortDescription = title;
    AppletExportRecord record = sphereRecord();
    exportInto(folder, state, record);
    const QJsonObject node = readDataFile(folder.file("tour.json")).value("node").toObject();
    EXPECT_EQ(node.value("textbox").toArray().at(0).toObject().value("text").toString().toStdU16String(),
              title);
    EXPECT_EQ(node.value("view").toObject().value("shortdescription").toString().toStdU16String(), title);
}

} // namespace

namespace {

using namespace tourgen;
using namespace viewertest;

TEST(ViewerParams, MakesTheDataFolderBeforeAnyViewerFile)
{
    ScratchFolder folder;
    AppletExportState state = dataState();
    state.settings.AddGallery = true;
    AppletExportRecord record = sphereRecord();
    const std::u16string dir = u16(folder.path + "new/deeper/");
    EXPECT_EQ(buildViewerParams(state, dir, dir, dir, u"", u"tour.json", u"tour_controls.json", u"",
                                u"quilloViewerGallery.json", record),
              1);
    for (const char* name : {"tour.json", "tour_controls.json", "quilloViewerGallery.json"})
        EXPECT_FALSE(readDataFile(folder.path + "new/deeper/" + name).isEmpty()) << name;
}

} // namespace

namespace {

using namespace tourgen;
using namespace viewertest;

// Only pictures go out, converted into files of their own: a name held by a file the export did
// not write gets a number, the same picture twice goes out once, and what does not convert (no
// picture, no file) leaves its hotspot out.
TEST(Hotspots, ExportOnlyPicturesAndReplaceNothing)
{
    ScratchFolder source, out;
    writeBytes(source.file("pin.png"), "picture of a pin");
    writeBytes(source.file("notes.png"), "not a picture");
    writeBytes(out.file("pin.png"), "the user's own pin.png");
    AppletHotspot pin;
    pin.type = 6;
    pin.bitmapPath = u16(source.file("pin.png"));
    AppletHotspot again = pin;
    AppletHotspot notes = pin;
    notes.bitmapPath = u16(source.file("notes.png"));
    AppletHotspot missing = pin;
    missing.bitmapPath = u16(source.file("gone.png"));
    std::vector<const AppletHotspot*> list{&pin, &notes, &missing, &again};
    AppletHotspotList pair{list.data(), list.data() + list.size()};
    AppletExportRecord record = sphereRecord();
    record.hotspotList = &pair;
    QJsonArray hotspots, flares;
    buildHotspots(hotspots, flares, record, u16(out.path + "/"), 8000, false, 0);
    ASSERT_EQ(hotspots.size(), 2);
    EXPECT_EQ(hotspots[0].toObject().value("bitmap").toString(), "pin-1.png");
    EXPECT_EQ(hotspots[1].toObject().value("bitmap").toString(), "pin-1.png");
    EXPECT_EQ(readBytes(out.file("pin.png")), "the user's own pin.png");
    EXPECT_EQ(readBytes(out.file("pin-1.png")), "converted picture of a pin");
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(out.path)) ++files;
    EXPECT_EQ(files, 2); // no temporary left behind

    // An earlier export's copy of the same picture is its own again, not numbered anew.
    writeBytes(out.file("pin.png"), "converted picture of a pin");
    std::vector<const AppletHotspot*> one{&pin};
    AppletHotspotList onePair{one.data(), one.data() + one.size()};
    record.hotspotList = &onePair;
    QJsonArray again2, flares2;
    buildHotspots(again2, flares2, record, u16(out.path + "/"), 8000, false, 0);
    ASSERT_EQ(again2.size(), 1);
    EXPECT_EQ(again2[0].toObject().value("bitmap").toString(), "pin.png");
}

} // namespace
