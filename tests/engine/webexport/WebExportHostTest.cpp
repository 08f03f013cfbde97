#include "engine/webexport/WebExportHost.h"

#include "engine/host/Folders.h"
#include "engine/host/SettingsFile.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/paths.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/webexport/TourParams.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

using namespace norv;
using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;
namespace fs = std::filesystem;

// A 2:1 panorama with a horizontal colour ramp.
std::unique_ptr<StreamImage> rampPanorama(int width, int height)
{
    auto image = std::make_unique<StreamImage>(width, height, PixelType::Rgba8, false);
    for (int y = 0; y < height; ++y) {
        RowPin row(*image, y, false, currentWorkerIndex());
        auto* px = row.as<PixelRgba8>();
        for (int x = 0; x < width; ++x)
            px[x] = {std::uint8_t(40), std::uint8_t(y * 255 / height), std::uint8_t(x * 255 / width), 0};
    }
    return image;
}

// The command line's road: prepare without the dialog, then export the rendered panorama through
// the real module and the real tile writer.
TEST(WebExportHost, PreparedExportWritesAWholeTour)
{
    programFolder = platform::fromUtf8(platform::toUtf8(platform::fromUtf8(NORV_PROGRAM_DIR)) + "/");
    std::string error;
    ASSERT_NE(bindTourgen(&error), nullptr) << error;

    ScratchFolder dir;
    PanoramaSettings settings;
    GeoLocation geotag;
    geotag.positionSet = true;
    geotag.latitude = 53.5;
    geotag.longitude = 9.9;
    WebExportDocument document;
    document.settings = &settings;
    document.geotag = &geotag;
    auto image = rampPanorama(1600, 800);

    const std::u16string chosen =
        configureInteractiveExport(document, 1600, 800, true, platform::fromUtf8(dir.file("tour.html")));
    EXPECT_EQ(platform::toUtf8(chosen), dir.file("tour.html"));
    ASSERT_EQ(runInteractiveExport(image.get(), document, 1, true), 0);

    for (const char* f :
         {"tour.html", "tour.js", "tour_controls.js", "quilloViewer.js", "tour_tiles/tour_thumb.jpg"})
        EXPECT_TRUE(fs::exists(dir.file(f))) << f;
    const QJsonObject root = readParams(dir.file("tour.js"));
    const QJsonObject image0 = root["node"].toObject()["image"].toObject();
    // A full sphere is exported as cube faces: 2 x 1600 / 2 pi wide.
    EXPECT_EQ(image0["projection"].toString(), "cubic");
    ASSERT_FALSE(image0["bitmap"].toArray().isEmpty());
    EXPECT_EQ(image0["bitmap"].toArray()[0].toObject()["width"].toInt(), 509);
    EXPECT_TRUE(image0["bitmap"].toArray()[0].toObject().contains("front"));
    EXPECT_EQ(root["node"].toObject()["view"].toObject()["hfov"].toDouble(), 90.0);

    // The project now keeps the settings blob tourgen handed out, and no view blob.
    ASSERT_GE(settings.exportSettingsBlob.size(), 8u);
    std::int32_t size;
    std::memcpy(&size, settings.exportSettingsBlob.data(), 4);
    EXPECT_EQ(static_cast<std::size_t>(size), settings.exportSettingsBlob.size());
    EXPECT_TRUE(settings.exportViewBlob.empty());
    EXPECT_EQ(platform::toUtf8(programSettings.recentFiles.appletSaveDir) + "/", dir.path);

    // The page of a second export goes where the command line says, relative to the start folder.
    const fs::path start = fs::current_path();
    fs::current_path(dir.path);
    const std::u16string relative = configureInteractiveExport(document, 1600, 800, true, u"second.html");
    fs::current_path(start);
    EXPECT_EQ(platform::toUtf8(relative), dir.file("second.html"));
    EXPECT_EQ(runInteractiveExport(image.get(), document, 1, true), 0);
    EXPECT_TRUE(fs::exists(dir.file("second_tiles")));

    // A flat document gives flat levels.
    document.flatImage = true;
    configureInteractiveExport(document, 1600, 800, true, platform::fromUtf8(dir.file("flat.html")));
    ASSERT_EQ(runInteractiveExport(image.get(), document, 1, true), 0);
    const QJsonObject flat = readParams(dir.file("flat.js"))["node"].toObject()["image"].toObject();
    EXPECT_EQ(flat["projection"].toString(), "planar");
    EXPECT_EQ(flat["bitmap"].toArray()[0].toObject()["width"].toInt(), 1600);
    document.flatImage = false;

    // Without an image the tile writer refuses, and the export reports a write failure.
    configureInteractiveExport(document, 1600, 800, true, platform::fromUtf8(dir.file("third.html")));
    EXPECT_EQ(runInteractiveExport(nullptr, document, 1, true), 2);
    EXPECT_FALSE(fs::exists(dir.file("third.html")));
}

// Until tourgen has its export dialog, the menu command meets a cancelled dialog: the blobs are
// fetched again, and the settings, the stored view and the project path stay as they were.
// A page tourgen could not write is reported by tourgen alone, naming it; the program adds its
// own message only for what tourgen does not report.
TEST(WebExportHost, FailuresAreReportedOnce)
{
    const struct
    {
        int result;
        std::u16string text;
    } cases[] = {
        {appletExportDone, u""},
        {appletExportPageNotWritable, u""},
        {appletExportWriteFailed, u"Fehler beim Speichern! Datenträger voll oder schreibgeschützt!"},
        {appletExportViewerMissing, u"Installation möglicherweise fehlerhaft. Viewer-Dateien nicht gefunden!"},
    };
    for (const auto& c : cases) EXPECT_EQ(webExportFailureText(c.result), c.text) << c.result;

    // A tile that failed is named with its cause; only a full disk or quota is called full.
    const struct
    {
        int error;
        std::u16string cause;
    } tiles[] = {
        {ENOSPC, u"\nDatenträger voll!"},
        {EDQUOT, u"\nDatenträger voll!"},
        {EISDIR, u"\nAn ihrer Stelle steht ein Ordner."},
        {EACCES, u"\n" + platform::fromUtf8(std::strerror(EACCES))},
        {0, u""},
    };
    for (const auto& t : tiles)
        EXPECT_EQ(webExportTileFailureText("/web/t_tiles/t_1.jpg", t.error),
                  u"Fehler beim Speichern der Datei /web/t_tiles/t_1.jpg!" + t.cause)
            << t.error;
}

TEST(WebExportHost, MenuCommandAfterACancelledDialog)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    PanoramaSettings settings;
    WebExportDocument document;
    document.settings = &settings;
    document.projectPath = u"/data/harbour.QZP";
    document.viewHfov = 77;
    document.viewMinHfov = 10;
    document.viewMaxHfov = 120;
    auto image = rampPanorama(64, 32);
    EXPECT_EQ(saveAsInteractivePanorama(nullptr, document), 2);
    EXPECT_TRUE(settings.exportSettingsBlob.empty());

    const int winX = programSettings.applet.winX;
    const std::u16string saveDir = programSettings.recentFiles.appletSaveDir;
    EXPECT_EQ(saveAsInteractivePanorama(image.get(), document), 0);
    EXPECT_EQ(settings.exportSettingsBlob.size(), 330u);
    EXPECT_EQ(settings.exportViewBlob.size(), 48u);
    double hfov;
    std::memcpy(&hfov, settings.exportViewBlob.data() + 8, 8);
    EXPECT_EQ(hfov, 77) << "the stored view went through tourgen and back";
    EXPECT_EQ(document.projectPath, u"/data/harbour.QZP");
    EXPECT_EQ(document.viewHfov, 77);
    EXPECT_EQ(programSettings.applet.winX, winX);
    EXPECT_EQ(programSettings.recentFiles.appletSaveDir, saveDir);
}

TEST(WebExportHost, GeotagReachesTheViewerAsAsked)
{
    GeoLocation geotag;
    geotag.positionSet = true;
    geotag.latitude = 53.5;
    geotag.longitude = 9.9;
    geotag.directionSet = true;
    geotag.direction = 270;
    WebExportDocument document;
    document.geotag = &geotag;
    QJsonObject all, headingOnly;
    appletGeoJson(&document, &all, true, true);
    appletGeoJson(&document, &headingOnly, false, true);
    EXPECT_EQ(all, (QJsonObject{{"lat", 53.5}, {"lon", 9.9}, {"heading", 270.0}}));
    EXPECT_EQ(headingOnly, (QJsonObject{{"heading", 270.0}}));
    bool position = false, heading = false;
    appletGeoFlags(&document, &position, &heading);
    EXPECT_TRUE(position);
    EXPECT_TRUE(heading);
    appletGeoJson(nullptr, &all, true, true); // no document: nothing happens
}

// A logo or hotspot picture goes out as the picture it shows, re-encoded without the source's
// texts; a file declaring a picture larger than any of them need, or no picture, goes out not at
// all.
TEST(WebExportHost, ConvertsImageFilesToThePictureTheyShowOnly)
{
    ScratchFolder dir;
    QImage red(8, 6, QImage::Format_RGB32);
    red.fill(Qt::red);
    red.setText("Comment", "home address and phone number");
    ASSERT_TRUE(red.save(QString::fromStdString(dir.file("logo.png"))));
    QImage wide(maxPublishedPictureSide + 1, 1, QImage::Format_Grayscale8);
    wide.fill(0);
    ASSERT_TRUE(wide.save(QString::fromStdString(dir.file("wide.png"))));
    writeBytes(dir.file("bad.png"), "not an image");
    struct Case
    {
        const char* source;
        const char* target;
        int width; // 0: refused, nothing written
    };
    for (const Case& c : {Case{"logo.png", "logo.jpg", 8}, Case{"logo.png", "logo-copy.png", 8},
                          Case{"wide.png", "wide-out.png", 0}, Case{"bad.png", "bad.jpg", 0}}) {
        SCOPED_TRACE(c.target);
        const std::string target = dir.file(c.target);
        EXPECT_EQ(appletConvertImageFile(platform::fromUtf8(dir.file(c.source)).c_str(),
                                         platform::fromUtf8(target).c_str()),
                  c.width > 0);
        if (c.width == 0) {
            EXPECT_FALSE(std::filesystem::exists(target));
            continue;
        }
        const QImage out(QString::fromStdString(target));
        EXPECT_EQ(out.width(), c.width);
        EXPECT_TRUE(out.textKeys().isEmpty()) << out.text().toStdString();
        EXPECT_EQ(readBytes(target).find("phone number"), std::string::npos);
    }
}

} // namespace
