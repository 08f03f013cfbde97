/*
 * Checks how a project's hotspots become the entries a web export reads, first in memory and then
 * through a whole export. The first test fills a HotspotList, wraps it in AppletHotspots and
 * compares the records field by field. The other two save pictures in a scratch folder, hand
 * recordList() to a WebExportDocument, export a flat-coloured image and read the result back from
 * tour.js and the files beside it. The document is given bare pointers, so the settings and the
 * AppletHotspots object have to outlive the run.
 */
#include "engine/webexport/WebExportHotspots.h"

#include "engine/host/Folders.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/Hotspot.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/webexport/WebExportHost.h"
#include "platform/paths.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/webexport/TourParams.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <span>

namespace {

using namespace norv;
using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;

// The tests below compare against these values. Pairs differ on purpose-relevant fields, such as
// transparency 20 and 5 or anchor 4 and 12, so a swap shows up. The 16 x 16 size matches the door
// image the export tests save, and the path is expected as UTF-8.
std::unique_ptr<Hotspot> picture(const std::string& path)
{
    auto h = std::make_unique<Hotspot>();
    h->shape = HotspotShape::Picture;
    h->picturePath = platform::fromUtf8(path);
    h->pictureWidth = h->pictureHeight = 16;
    h->x = 0.5;
    h->y = 0.25;
    h->tooltip = "Tür";
    h->url = "https://example.org/next";
    h->target = "_blank";
    h->transparency[0] = 20;
    h->transparency[1] = 5;
    h->effect = 3;
    h->anchorX = 4;
    h->anchorY = 12;
    return h;
}

// The entries carry each field the export reads from the field the project keeps it in; drawn
// shapes are marked as polygons (which the export leaves out) and pictures are not.
TEST(AppletHotspots, MapsTheDocumentsHotspots)
{
    // A missing list and an empty one both give a null record, not a record with no entries.
    EXPECT_EQ(AppletHotspots(nullptr).recordList(), nullptr);
    HotspotList empty;
    EXPECT_EQ(AppletHotspots(&empty).recordList(), nullptr);

    HotspotList list;
    list.append(picture("/pictures/door.png"));
    auto arrow = std::make_unique<Hotspot>();
    arrow->shape = HotspotShape::ArrowLeft;
    arrow->width = arrow->height = 0.1;
    // Built last, once shape and size are set; the entry made from this hotspot is expected to
    // carry a polygon.
    arrow->buildOutline();
    list.append(std::move(arrow));
    auto sprite = std::make_unique<Hotspot>();
    sprite->shape = HotspotShape::Animation;
    sprite->placement = 1;
    // This and the other fractions compared below are exact in binary, so EXPECT_EQ needs no
    // tolerance whether a field is a float or a double.
    sprite->size = 0.125f;
    sprite->rotation = 30.0f;
    sprite->action = 1;
    sprite->infoText = "<b>Info</b>";
    sprite->frameWidth = 32;
    sprite->frameHeight = 24;
    sprite->frameCount = 8;
    sprite->loopCount = 3;
    sprite->firstFrame = 2;
    sprite->loopDuration = 1.5;
    sprite->startDelay = 0.25;
    sprite->hoverOnly = true;
    list.append(std::move(sprite));

    AppletHotspots hotspots(&list);
    // recordList() is used through a cast, so the type named here has to be the one behind it.
    // begin and end bound an array of pointers to entries; the two asserts stop the test before a
    // null record or a missing entry is read.
    const auto* record = static_cast<const AppletHotspotList*>(hotspots.recordList());
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->end - record->begin, 3);
    const AppletHotspot& p = *record->begin[0];
    EXPECT_EQ(p.label, "Tür");
    EXPECT_EQ(p.linkUrl, "https://example.org/next");
    EXPECT_EQ(p.linkTarget, "_blank");
    // The entries have type numbers of their own: Picture is expected as 6, ArrowLeft as 3 and
    // Animation as 14, in the order the list was filled.
    EXPECT_EQ(p.type, 6);
    EXPECT_EQ(p.x, 0.5);
    EXPECT_EQ(p.y, 0.25);
    EXPECT_EQ(p.transparency, 20);
    EXPECT_EQ(p.hoverTransparency, 5);
    EXPECT_EQ(p.transitionFlags, 3);
    EXPECT_EQ(p.bitmapPath, u"/pictures/door.png");
    EXPECT_EQ(p.anchorX, 4);
    EXPECT_EQ(p.anchorY, 12);
    EXPECT_EQ(p.polygon, nullptr);
    EXPECT_NE(record->begin[1]->polygon, nullptr);
    EXPECT_EQ(record->begin[1]->type, 3);
    const AppletHotspot& s = *record->begin[2];
    EXPECT_EQ(s.type, 14);
    EXPECT_EQ(s.embedded, 1);
    EXPECT_EQ(s.embeddedWidth, 0.125f);
    EXPECT_EQ(s.rotation, 30.0f);
    EXPECT_EQ(s.action, 1);
    EXPECT_EQ(s.infoText, "<b>Info</b>");
    EXPECT_EQ(s.frameWidth, 32);
    EXPECT_EQ(s.frameHeight, 24);
    EXPECT_EQ(s.frameCount, 8);
    EXPECT_EQ(s.iterations, 3);
    EXPECT_EQ(s.frameOffset, 2);
    EXPECT_EQ(s.duration, 1.5);
    EXPECT_EQ(s.delay, 0.25);
    EXPECT_EQ(s.mouseOver, 1);

    // A snapshot: changing or dropping the list later leaves the entries as they were.
    list.clear();
    EXPECT_EQ(record->begin[0]->label, "Tür");
}

// Through the real module: the picture hotspot reaches the tour with its image copied beside it,
// and a lens flare lands in its own list.
TEST(AppletHotspots, ReachTheExportedTour)
{
    // Set before the module is bound; if binding fails, the assert ends the test and prints the
    // reason.
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    std::string error;
    ASSERT_NE(bindTourgen(&error), nullptr) << error;

    ScratchFolder dir;
    QImage door(16, 16, QImage::Format_ARGB32);
    door.fill(Qt::red);
    // The source picture lies one folder down, so a door.png found beside the page can only have
    // come from the export.
    std::filesystem::create_directory(dir.file("src"));
    ASSERT_TRUE(door.save(QString::fromStdString(dir.file("src/door.png"))));
    HotspotList list;
    list.append(picture(dir.file("src/door.png")));
    auto flare = std::make_unique<Hotspot>();
    flare->shape = static_cast<HotspotShape>(9);
    flare->x = 0.25;
    flare->y = 0.5;
    list.append(std::move(flare));
    // Taken once the list is complete: the entries are a snapshot, so a hotspot appended after
    // this would not be exported.
    AppletHotspots hotspots(&list);

    PanoramaSettings settings;
    WebExportDocument document;
    document.settings = &settings;
    document.hotspotList = hotspots.recordList();
    StreamImage image(800, 400, PixelType::Rgba8, false);
    for (int y = 0; y < 400; ++y) {
        RowPin row(image, y, false, currentWorkerIndex());
        // The bare row pointer carries no length, so the span's 800 has to equal the image width.
        for (PixelRgba8& px : std::span(row.as<PixelRgba8>(), 800)) px = {90, 120, 150, 0};
    }
    // Configuring comes before running, with the same size as the image. The page's path also
    // settles where the results are looked for: tour.js in the same folder.
    configureInteractiveExport(document, 800, 400, true, platform::fromUtf8(dir.file("tour.html")));
    ASSERT_EQ(runInteractiveExport(&image, document, 1, true), 0);

    const QJsonObject node = readParams(dir.file("tour.js"))["node"].toObject();
    const QJsonArray spots = node["hotspot"].toArray();
    ASSERT_EQ(spots.size(), 1);
    const QJsonObject spot = spots[0].toObject();
    EXPECT_EQ(spot["bitmap"].toString(), "door.png");
    EXPECT_EQ(spot["href"].toString(), "https://example.org/next");
    // Transparency in percent turns into opacity: 1 - 20/100 = 0.80 at rest and 1 - 5/100 = 0.95
    // on hover.
    EXPECT_EQ(spot["opacity"].toString(), "0.80;0.95");
    // The single effect value 3 comes out as two transitions.
    EXPECT_EQ(spot["transition"].toString(), "zoomin,2;blend,2");
    EXPECT_EQ(spot["anchor"].toString(), "4,12");
    EXPECT_EQ(spot["textbox"].toObject()["text"].toString(), QString::fromUtf8("Tür"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("door.png"))); // copied beside the page
    const QJsonArray flares = node["lensflare"].toArray();
    ASSERT_EQ(flares.size(), 1);
    EXPECT_EQ(flares[0].toObject()["type"].toInt(), 2);
    // The flare's x of 0.25 is a quarter of a full turn, 90 degrees.
    EXPECT_DOUBLE_EQ(flares[0].toObject()["pan"].toDouble(), 90.0);
}

// A project may name any local file as a hotspot picture: only pictures go out, re-encoded, with
// the mode of the export's other files, and a file beside the page that the export did not write
// (a source photograph of the same name) is never replaced.
TEST(AppletHotspots, OnlyPicturesGoOutAndNothingOfTheUsersIsReplaced)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    std::string error;
    ASSERT_NE(bindTourgen(&error), nullptr) << error;
    namespace fs = std::filesystem;
    ScratchFolder dir;
    fs::create_directory(dir.file("src"));
    QImage door(16, 16, QImage::Format_ARGB32);
    door.fill(Qt::red);
    ASSERT_TRUE(door.save(QString::fromStdString(dir.file("src/door.png"))));
    writeBytes(dir.file("src/secret.png"), "user:password\n"); // no picture, whatever its name
    // The sources are readable by their owner alone, so under a usual umask a copy that kept the
    // source's mode would differ from tour.html in the permission check at the end.
    for (const char* name : {"src/door.png", "src/secret.png"}) fs::permissions(dir.file(name), fs::perms::owner_read | fs::perms::owner_write);
    // Differs from the door in size and colour, so replacing it would change the bytes recorded
    // below.
    QImage photo(32, 16, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    ASSERT_TRUE(photo.save(QString::fromStdString(dir.file("door.png")))); // the user's, beside the page
    const std::string photoBytes = readBytes(dir.file("door.png"));

    HotspotList list;
    list.append(picture(dir.file("src/door.png")));
    list.append(picture(dir.file("src/secret.png")));
    list.append(picture(dir.file("src/door.png"))); // the same picture twice goes out once
    AppletHotspots hotspots(&list);
    PanoramaSettings settings;
    WebExportDocument document;
    document.settings = &settings;
    document.hotspotList = hotspots.recordList();
    StreamImage image(400, 200, PixelType::Rgba8, false);
    for (int y = 0; y < 200; ++y) {
        RowPin row(image, y, false, currentWorkerIndex());
        for (PixelRgba8& px : std::span(row.as<PixelRgba8>(), 400)) px = {90, 120, 150, 0};
    }
    configureInteractiveExport(document, 400, 200, true, platform::fromUtf8(dir.file("tour.html")));
    ASSERT_EQ(runInteractiveExport(&image, document, 1, true), 0);

    const QJsonArray spots = readParams(dir.file("tour.js"))["node"].toObject()["hotspot"].toArray();
    // Three hotspots went in and two come out: the one whose file is no picture is dropped, and
    // the two doors share one exported file.
    ASSERT_EQ(spots.size(), 2);
    const QString exported = spots[0].toObject()["bitmap"].toString();
    // The user's photo already holds this name, so the picture must go out under another; which
    // one is left open.
    EXPECT_NE(exported, "door.png");
    EXPECT_EQ(spots[1].toObject()["bitmap"].toString(), exported);
    EXPECT_EQ(readBytes(dir.file("door.png")), photoBytes);
    const std::string picturePath = dir.file(exported.toStdString());
    // The door is one flat colour, so one pixel stands for the whole, and exact equality demands
    // that re-encoding leaves the red unchanged.
    EXPECT_EQ(QImage(QString::fromStdString(picturePath)).pixel(3, 3), QColor(Qt::red).rgba());
    EXPECT_EQ(fs::status(picturePath).permissions(), fs::status(dir.file("tour.html")).permissions());
    for (const auto& e : fs::recursive_directory_iterator(dir.path)) {
        // Subfolders are searched too; src is skipped because the text file itself lies there.
        if (e.is_regular_file() && e.path().parent_path().filename() != "src") {
            EXPECT_EQ(readBytes(e.path().string()).find("password"), std::string::npos) << e.path();
        }
    }
}

} // namespace
