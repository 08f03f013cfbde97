// Opens exported tours in headless Chromium (test-only, Debian "chromium"): the viewer loads every
// file the export refers to, every tile of every level at its size, shows the panorama in the
// colours of the source at the initial view, and a drag moves the view. Skipped without Chromium.
#include "engine/webexport/WebExportHost.h"

#include "engine/host/Folders.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/paths.h"
#include "plugins/tourgen/AppletSettingsBlob.h"
#include "tests/ScratchFolder.h"
#include "tests/support/RequiredReference.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>

namespace {

using namespace norv;
using norv::QMRenderer::RowPin;
using norv::QMRenderer::StreamImage;
namespace fs = std::filesystem;
using Rgb = std::array<double, 3>;

constexpr double deg = std::numbers::pi / 180;

bool haveChromium()
{
    return std::system("command -v chromium >/dev/null 2>&1") == 0;
}

// Colour of a direction (x right, y down, z ahead): smooth and different in every direction, so
// a sample shows whether the viewer looks where it should.
Rgb directionColour(double x, double y, double z)
{
    const double n = std::sqrt(x * x + y * y + z * z);
    return {128 + 100 * x / n, 128 + 100 * y / n, 128 + 100 * z / n};
}

std::unique_ptr<StreamImage> directionPanorama(int width, int height)
{
    auto image = std::make_unique<StreamImage>(width, height, PixelType::Rgba8, false);
    for (int y = 0; y < height; ++y) {
        RowPin row(*image, y, false, currentWorkerIndex());
        auto* px = row.as<PixelRgba8>();
        const double tilt = (-90 + (y + 0.5) * 180.0 / height) * deg;
        for (int x = 0; x < width; ++x) {
            const double pan = (x + 0.5) * 360.0 / width * deg;
            const Rgb c = directionColour(std::sin(pan) * std::cos(tilt), std::sin(tilt),
                                          std::cos(pan) * std::cos(tilt));
            px[x] = {std::uint8_t(std::lround(c[2])), std::uint8_t(std::lround(c[1])),
                     std::uint8_t(std::lround(c[0])), 0};
        }
    }
    return image;
}

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// Chromium as root needs --no-sandbox; a fresh profile per run keeps runs apart.
std::string chromium(const ScratchFolder& dir, const std::string& arguments, const std::string& url)
{
    return "chromium --headless --no-sandbox --disable-gpu --user-data-dir='" + dir.file("profile") +
           "' --allow-file-access-from-files --virtual-time-budget=60000 --window-size=1280,720 " +
           arguments + " '" + url + "' 2>/dev/null";
}

// One browser run: the viewer's report from the page's DOM, and a screenshot of the view it
// leaves (the self-check's drag puts the view back).
struct BrowserRun
{
    QJsonObject report;
    QImage screenshot;
};

BrowserRun openTour(const ScratchFolder& dir, const std::string& page, const std::string& hash)
{
    BrowserRun result;
    const std::string shot = dir.file("shot.png");
    std::filesystem::remove(shot);
    const std::string dom =
        run(chromium(dir, "--dump-dom --screenshot='" + shot + "'", "file://" + page + hash));
    result.screenshot = QImage(QString::fromStdString(shot));
    const std::string open = "<pre id=\"quilloViewerReport\" style=\"display: none;\">";
    const std::size_t at = dom.find(open);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no report in the page:\n" << dom.substr(0, 2000);
        return result;
    }
    const std::size_t end = dom.find("</pre>", at);
    std::string json = dom.substr(at + open.size(), end - at - open.size());
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
        for (std::size_t p = json.find(from); p != std::string::npos; p = json.find(from, p + 1))
            json.replace(p, std::strlen(from), to);
    result.report = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    return result;
}

struct Tour
{
    ScratchFolder dir;
    PanoramaSettings settings;
    WebExportDocument document;
    std::string page;
};

void exportTour(Tour& tour, const StreamImage& image, bool flat, bool json)
{
    programFolder = platform::fromUtf8(std::string(NORV_PROGRAM_DIR) + "/");
    tourgen::AppletSettings s = tourgen::defaultAppletSettings(nullptr);
    s.ExtensionJSON = json;
    s.Title = u"Browser check";
    const std::vector<std::uint8_t> blob = tourgen::packAppletSettings(s);
    tour.settings.exportSettingsBlob = blob;
    tour.document.settings = &tour.settings;
    tour.document.flatImage = flat;
    tour.page = tour.dir.file("tour.html");
    configureInteractiveExport(tour.document, image.width(), image.height(), true,
                               platform::fromUtf8(tour.page));
    ASSERT_EQ(runInteractiveExport(const_cast<StreamImage*>(&image), tour.document, 1, true), 0);
}

void expectCompleteTour(const QJsonObject& report, const char* projection, const char* variant)
{
    EXPECT_TRUE(report["ok"].toBool()) << QJsonDocument(report).toJson().toStdString();
    EXPECT_EQ(report["projection"].toString(), projection);
    EXPECT_EQ(report["variant"].toString(), variant);
    EXPECT_TRUE(report["preview"].toBool());
    EXPECT_TRUE(report["thumbnail"].toBool());
    const QJsonArray levels = report["levels"].toArray();
    EXPECT_GE(levels.size(), 2);
    for (const QJsonValue& l : levels) {
        const QJsonObject level = l.toObject();
        EXPECT_GT(level["expected"].toInt(), 0);
        EXPECT_EQ(level["loaded"].toInt(), level["expected"].toInt());
        EXPECT_TRUE(level["missing"].toArray().isEmpty());
        EXPECT_TRUE(level["wrongSize"].toArray().isEmpty());
    }
    EXPECT_EQ(report["includes"].toArray().size(), 1);
}

// Samples of the screenshot against the source's colour where each sample looks; the error bound
// covers JPEG at quality 80 and the viewer's bilinear interpolation.
void expectScreenshotShows(const QImage& image, const std::function<Rgb(double sx, double sy)>& expected)
{
    ASSERT_EQ(image.width(), 1280);
    ASSERT_EQ(image.height(), 720);
    double worst = 0;
    for (double fx : {0.2, 0.35, 0.5, 0.65, 0.8})
        for (double fy : {0.25, 0.5, 0.75}) {
            const int sx = int(fx * 1280), sy = int(fy * 720);
            const QRgb got = image.pixel(sx, sy);
            const Rgb want = expected(sx + 0.5, sy + 0.5);
            for (double d : {qRed(got) - want[0], qGreen(got) - want[1], qBlue(got) - want[2]})
                worst = std::max(worst, std::fabs(d));
        }
    EXPECT_LE(worst, 10.0) << "largest channel error of the samples";
}

TEST(BrowserCheck, CubeTourInScriptVariant)
{
    if (!haveChromium()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium is not installed";
    Tour tour;
    const auto image = directionPanorama(2400, 1200);
    ASSERT_NO_FATAL_FAILURE(exportTour(tour, *image, false, false));
    for (const char* renderer : {"", "&renderer=2d"}) {
        SCOPED_TRACE(*renderer ? "2D canvas" : "default renderer");
        const BrowserRun run = openTour(tour.dir, tour.page, std::string("#check=all&drag=200,0") + renderer);
        const QJsonObject& report = run.report;
        expectCompleteTour(report, "cubic", "js");
        if (*renderer) {
            EXPECT_EQ(report["renderer"].toString(), "2d");
        }
        EXPECT_DOUBLE_EQ(report["beforeDrag"].toObject()["pan"].toDouble(), 180);
        EXPECT_LT(report["afterDrag"].toObject()["pan"].toDouble(), 170)
            << "dragging right turns the view left";

        // Initial view: pan 180, tilt 0, hfov 90 on a 1280 x 720 canvas.
        expectScreenshotShows(run.screenshot, [](double sx, double sy) {
            const double f = 640 / std::tan(45 * deg);
            const double x = (sx - 640) / f, y = (sy - 360) / f, p = 180 * deg;
            return directionColour(x * std::cos(p) + std::sin(p), y, -x * std::sin(p) + std::cos(p));
        });
    }
}

TEST(BrowserCheck, FlatTourInDataVariant)
{
    if (!haveChromium()) NORV_SKIP_WITHOUT_REFERENCE() << "chromium is not installed";
    Tour tour;
    const auto image = directionPanorama(3000, 1500);
    ASSERT_NO_FATAL_FAILURE(exportTour(tour, *image, true, true));
    // A hotspot, as the full parameter writer adds them: a red square at a tenth from the left edge
    // and from the bottom.
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(tour.dir.file("spot.png"))));
    std::string params = readBytes(tour.dir.file("tour.json"));
    const std::string node = "\"node\": {";
    const std::size_t at = params.find(node);
    ASSERT_NE(at, std::string::npos);
    params.insert(
        at + node.size(),
        "\"hotspot\": [{\"bitmap\": \"spot.png\", \"position\": \"0.1000,0.9000\", \"unit\": \"norm\", "
        "\"opacity\": \"1.00;1.00\"}],");
    writeBytes(tour.dir.file("tour.json"), params);

    const BrowserRun run = openTour(tour.dir, tour.page, "#check=all&wheel=-500&drag=200,0");
    const QJsonObject& report = run.report;
    expectCompleteTour(report, "planar", "json");
    EXPECT_EQ(report["hotspots"].toArray().size(), 1);
    EXPECT_TRUE(report["hotspots"].toArray()[0].toObject()["ok"].toBool());
    EXPECT_LT(report["afterDrag"].toObject()["cx"].toDouble(),
              report["beforeDrag"].toObject()["cx"].toDouble())
        << "dragging right shows more of the left";

    // Fitted into the window: 1280 / 3000 screen pixels per pixel, centred.
    expectScreenshotShows(run.screenshot, [](double sx, double sy) {
        const double zoom = 1280.0 / 3000;
        const double x = (sx - 640) / zoom + 1500, y = (sy - 360) / zoom + 750;
        const double pan = x * 360.0 / 3000 * deg, tilt = (-90 + y * 180.0 / 1500) * deg;
        return directionColour(std::sin(pan) * std::cos(tilt), std::sin(tilt),
                               std::cos(pan) * std::cos(tilt));
    });
    // The hotspot's centre: x = 640 + (300 - 1500) x 1280 / 3000, y = 360 + (1350 - 750) x 1280 / 3000.
    ASSERT_FALSE(run.screenshot.isNull());
    const QRgb spot = run.screenshot.pixel(128, 616);
    EXPECT_GE(qRed(spot), 240);
    EXPECT_LE(qGreen(spot), 15);
    EXPECT_LE(qBlue(spot), 15);
}

} // namespace
