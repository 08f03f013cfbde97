#include "engine/project/multirow/PanoramaMultiRow.h"
#include "engine/project/multirow/QualityReport.h"

#include "engine/blend/BlendPreviewStep.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/BitMask.h"
#include "engine/image/ColourContext.h"
#include "engine/image/ImageMask.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/io/ImageIoRegistry.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/image/tbaseImageData.h"
#include "engine/project/GeoLocation.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/project/PanoramaSettings.h"
#include "platform/paths.h"
#include "tests/ScratchFolder.h"
#include "tests/engine/project/SourceImageTestSupport.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norv {
namespace {

using QMRenderer::StreamImage;

struct Document
{
    ProjectState state;
    PanoramaSettings settings;
    GeoLocation geo;
};

// Counts the messages the user would see and answers "cancelled" when asked to.
struct Host
{
    Host() : previous(hostCallbacks), table(*hostCallbacks)
    {
        table.showCritical = [](const char16_t* text, const char16_t*) {
            messages().push_back(text ? text : u"");
            return hostButtonOk;
        };
        table.progressStatus = [](const char16_t* text) { statuses().push_back(text ? text : u""); };
        table.isCancelled = [] { return cancel(); };
        messages().clear();
        statuses().clear();
        cancel() = false;
        hostCallbacks = &table;
    }
    ~Host() { hostCallbacks = previous; }
    static std::vector<std::u16string>& messages()
    {
        static std::vector<std::u16string> list;
        return list;
    }
    static std::vector<std::u16string>& statuses()
    {
        static std::vector<std::u16string> list;
        return list;
    }
    static bool& cancel()
    {
        static bool value = false;
        return value;
    }
    HostCallbacks* previous;
    HostCallbacks table;
};

// The "photograph" the rig is cut from: smooth colour waves, W x H, 8-bit.
constexpr int photoWidth = 240, photoHeight = 120;
constexpr double degreesPerPixel = 0.5;

std::array<std::uint8_t, 3> photoPixel(int x, int y)
{
    return {std::uint8_t(128 + 90 * std::sin(x / 11.0) * std::cos(y / 17.0)),
            std::uint8_t(128 + 80 * std::cos((x + 2 * y) / 23.0)), std::uint8_t(60 + y + x / 4)};
}

// The colour of view `view` at photograph column x, row y.
using ViewPixel = std::function<std::array<std::uint8_t, 3>(int view, int x, int y)>;

// Two equirectangular views cut from the photograph, columns [0, 140) and [100, 240), saved as
// PNG files and loaded as a project's placed images with their parameters set by hand.
class RenderRig : public Document
{
public:
    explicit RenderRig(const ScratchFolder& folder, const ViewPixel& viewPixel = {})
        : panorama(u"rig", 5, &state, &settings, &geo)
    {
        const int cuts[2][2] = {{0, 140}, {100, 240}};
        for (int i = 0; i < 2; ++i) {
            const int x0 = cuts[i][0], w = cuts[i][1] - cuts[i][0];
            PanoImage crop(w, photoHeight, PixelType::Rgba8);
            for (int y = 0; y < photoHeight; ++y)
                for (int x = 0; x < w; ++x) {
                    const auto p = viewPixel ? viewPixel(i, x0 + x, y) : photoPixel(x0 + x, y);
                    std::uint8_t* px = crop.rowPointer(y) + 4 * x;
                    px[0] = p[0];
                    px[1] = p[1];
                    px[2] = p[2];
                    px[3] = 0;
                }
            const std::u16string path = platform::fromUtf8(folder.file("view" + std::to_string(i) + ".png"));
            saveImageWithPlugin(crop, nullptr, 72.0, path, imageIoRegistry->pngIndex, nullptr, PixelType::Rgba8, 0,
                                nullptr, nullptr);
            int status = 0;
            std::unique_ptr<ImageEntry> entry = loadImageEntry(path, true, false, nullptr, status);
            if (!entry) return;
            panorama.cacheRawOriginal(entry->loadedImage.get(), 0);
            entry->params.projection = ProjectionKind::Spherical;
            entry->params.hfov = w * degreesPerPixel;
            entry->params.yaw = 180.0 + (x0 + w / 2.0 - photoWidth / 2.0) * degreesPerPixel;
            entry->makeWorkingCopy(1.0, nullptr);
            ImageEntry* raw = entry.release();
            insertImageEntry(panorama.images, raw, i);
            panorama.placedImages.push_back(raw);
        }
        const double halfPan = photoWidth / 2.0 * degreesPerPixel, halfTilt = photoHeight / 2.0 * degreesPerPixel;
        panorama.extent = PanoExtent{180.0 - halfPan, 180.0 + halfPan, -halfTilt, halfTilt};
        settings.outputScale = 1.0;
        settings.interpolation = std::uint8_t(InterpolationKind::Bicubic);
        settings.outputPixelType = PixelType::Rgba8;
        state.stage = 10;
    }
    ~RenderRig() { panorama.placedImages.clear(); }
    bool ready() const { return panorama.placedImages.size() == 2; }

    PanoramaMultiRow panorama;
};

// Mean and largest difference of an 8-bit B, G, R row source against the photograph, over
// the inner columns and rows (the border rows depend on the interpolation's reach).
template <class RowOf> std::pair<double, int> compareWithPhoto(RowOf rowOf, int bytesPerPixel = 4)
{
    double sum = 0;
    int worst = 0, count = 0;
    for (int y = 4; y < photoHeight - 4; ++y) {
        const std::uint8_t* row = rowOf(y);
        for (int x = 4; x < photoWidth - 4; ++x) {
            const auto p = photoPixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(row[bytesPerPixel * x + c]) - int(p[std::size_t(c)]));
                sum += d;
                worst = std::max(worst, d);
                ++count;
            }
        }
    }
    return {sum / count, worst};
}

struct RenderTest : testing::Test
{
    test::RegistryScope registry;
    Host host;
    ScratchFolder folder;
    std::unique_ptr<RenderRig> rig;

    void SetUp() override
    {
        if (!registry.ready()) GTEST_SKIP() << "the general image plug-in is not built";
        rig = std::make_unique<RenderRig>(folder);
        ASSERT_TRUE(rig->ready());
        int w = 0, h = 0;
        PanoExtent e = rig->panorama.extent;
        if (!rig->panorama.outputPixelSize(&w, &h, e, 1.0, ProjectionKind::Spherical))
            GTEST_SKIP() << "the multi-row output size is not available";
    }
};

// The size the panels show before a render is the size the render makes, at odd scales and on
// cropped extents of both projections.
TEST_F(RenderTest, ShownOutputSizeIsTheRenderedSize)
{
    PanoramaMultiRow& p = rig->panorama;
    const PanoExtent whole = p.extent;
    const struct
    {
        int cylindrical;
        double scale, tiltCrop;
    } cases[] = {{0, 0.73, 0.0}, {0, 1.37, 3.1}, {1, 0.61, 2.3}, {1, 1.13, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cylindrical << " " << c.scale << " " << c.tiltCrop);
        p.settings->multiRowCylindrical = c.cylindrical;
        p.settings->outputScale = c.scale;
        p.extent = whole;
        p.extent.tiltMin += c.tiltCrop;
        int w = 0, h = 0;
        p.outputSize(&w, &h);
        p.state->stage = 10;
        ASSERT_TRUE(p.createResultImage());
        ASSERT_TRUE(p.resultImage);
        EXPECT_EQ(p.resultImage->width(), w);
        EXPECT_EQ(p.resultImage->height(), h);
    }
}

TEST_F(RenderTest, ResultImageShowsTheSourcePixels)
{
    for (bool adaptive : {false, true}) {
        SCOPED_TRACE(adaptive ? "adaptive" : "static");
        PanoramaMultiRow& p = rig->panorama;
        p.settings->adaptiveBlending = adaptive;
        p.state->stage = 10;
        host.statuses().clear();
        ASSERT_TRUE(p.createResultImage());
        ASSERT_TRUE(p.resultImage);
        EXPECT_EQ(p.state->stage, 12);
        EXPECT_EQ(p.resultImage->width(), photoWidth);
        EXPECT_EQ(p.resultImage->height(), photoHeight);
        EXPECT_EQ(p.resultImage->pixelType(), PixelType::RgbaHalf);
        EXPECT_EQ(p.resultExtent.panMin, p.extent.panMin);
        EXPECT_TRUE(p.state->outputParameters.rendered);
        const std::vector<std::u16string> statuses =
            adaptive ? std::vector<std::u16string>{u"Überblenden/Rendern (1/2)...", u"Überblenden/Rendern (2/2)..."}
                     : std::vector<std::u16string>{u"Überblenden/Rendern..."};
        EXPECT_EQ(host.statuses(), statuses);
        std::vector<std::uint8_t> row(std::size_t(photoWidth) * 4);
        const auto [mean, worst] = compareWithPhoto([&](int y) {
            QMRenderer::RowPin pin(*p.resultImage, y, true, currentWorkerIndex());
            defaultPixelConverter.convertRow(pin.data(), PixelType::RgbaHalf, row.data(), PixelType::Rgba8, 0,
                                             photoWidth, true);
            return row.data();
        });
        // Identical overlaps: wherever the seams run, the views agree.
        EXPECT_LT(mean, 1.0);
        EXPECT_LE(worst, 2);
        // Every loaded image is back without pixels.
        for (ImageEntry* e : p.images) EXPECT_FALSE(e->loadedImage->hasMemory());
        std::printf("%s blend: mean difference %.3f, largest %d\n", adaptive ? "adaptive" : "static", mean, worst);
    }
}

// The automatic crop keeps a rectangle whose last border lines may still hold a few uncovered
// pixels (less than a hundredth of the map over the last tenth of it): with the second view
// raised by 5 degrees and turned by 6 its slanted edges leave small wedges in the corners. Those pixels lie
// outside the panorama, so even when gaps are to be interpolated they take the gap colour: an
// interpolation there only smears the nearest picture into the corner.
TEST_F(RenderTest, CornersTheAutomaticCropLeavesUncoveredHoldTheGapColourNotASmear)
{
    PanoramaMultiRow& p = rig->panorama;
    p.placedImages[1]->params.roll = 6.0;
    p.placedImages[1]->params.pitch = 5.0;
    // Three output pixels to a degree: a pixel of the crop's coverage map spans about two.
    p.settings->outputScale = 3.0;
    p.autoCrop();
    const PanoExtent cropped = p.extent;
    auto render = [&](int fillMode, std::uint32_t colour, const PanoExtent& extent) {
        p.settings->fillMode = fillMode;
        p.settings->fillColour = std::int32_t(colour);
        p.extent = extent;
        p.state->stage = 10;
        std::vector<std::uint8_t> pixels;
        EXPECT_TRUE(p.createResultImage());
        if (!p.resultImage) return pixels;
        const int w = p.resultImage->width();
        std::vector<std::uint8_t> row(std::size_t(w) * 4);
        for (int y = 0; y < p.resultImage->height(); ++y) {
            QMRenderer::RowPin pin(*p.resultImage, y, true, currentWorkerIndex());
            defaultPixelConverter.convertRow(pin.data(), PixelType::RgbaHalf, row.data(), PixelType::Rgba8, 0, w,
                                             true);
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
        return pixels;
    };
    // Pixels uncovered (their colour is the gap colour's) and, of those, the ones the
    // interpolating render does not give the gap colour.
    auto count = [&](const PanoExtent& extent) {
        constexpr std::uint32_t magenta = 0x00FF00FF, green = 0x0000FF00;
        const std::vector<std::uint8_t> onMagenta = render(1, magenta, extent), onGreen = render(1, green, extent);
        const std::vector<std::uint8_t> interpolated = render(2, magenta, extent);
        EXPECT_EQ(onMagenta.size(), onGreen.size());
        EXPECT_EQ(onMagenta.size(), interpolated.size());
        std::pair<int, int> result{0, 0};
        for (std::size_t i = 0; i + 3 < std::min({onMagenta.size(), onGreen.size(), interpolated.size()}); i += 4) {
            if (std::equal(&onMagenta[i], &onMagenta[i] + 3, &onGreen[i])) continue;
            ++result.first;
            result.second += !std::equal(&onMagenta[i], &onMagenta[i] + 3, &interpolated[i]);
        }
        return result;
    };
    const auto [uncovered, smeared] = count(cropped);
    std::printf("automatic crop: %d pixels uncovered, %d of them smeared\n", uncovered, smeared);
    EXPECT_GT(uncovered, 0) << "the crop leaves no corner uncovered: the case shows nothing";
    EXPECT_EQ(smeared, 0);

    // An extent the user sets is the user's: there the gaps are interpolated as asked.
    PanoExtent larger = cropped;
    larger.tiltMax += 4.0;
    const auto [uncoveredLarger, interpolatedLarger] = count(larger);
    EXPECT_GT(uncoveredLarger, uncovered);
    EXPECT_GT(interpolatedLarger, uncoveredLarger / 2);
}

// The seam masks of the adaptive blend are found on the panorama at the seam creator's working
// size: under a bright sky the first view carries a dark bar along its right edge, inside the
// overlap, so the seam must run right of the bar (the second view shows the sky there) and no
// pixel of the sky outside the bar may darken. Masks found on another part of the canvas, or
// stretched over it, leave the bar in place or spread it as a haze across the sky.
TEST_F(RenderTest, SeamAvoidsADarkBarAtOneViewsEdge)
{
    constexpr int barFrom = 100, barTo = 108; // inside the overlap [100, 140), in view 1 only
    auto sky = [](int x, int y) {
        return std::array<std::uint8_t, 3>{std::uint8_t(225 + (x * 7 + y * 3) % 5), std::uint8_t(215 + (x + y) % 3),
                                           std::uint8_t(200 + y / 20)};
    };
    ScratchFolder own;
    RenderRig barred(own, [&](int view, int x, int y) {
        if (view == 1 && x >= barFrom && x < barTo) return std::array<std::uint8_t, 3>{20, 20, 20};
        return sky(x, y);
    });
    ASSERT_TRUE(barred.ready());
    PanoramaMultiRow& p = barred.panorama;
    p.settings->adaptiveBlending = true;
    ASSERT_TRUE(p.createResultImage());
    ASSERT_TRUE(p.resultImage);
    ASSERT_EQ(p.resultImage->width(), photoWidth);
    std::vector<std::uint8_t> row(std::size_t(photoWidth) * 4);
    int worstBar = 0, worstSky = 0;
    for (int y = 2; y < photoHeight - 2; ++y) {
        QMRenderer::RowPin pin(*p.resultImage, y, true, currentWorkerIndex());
        defaultPixelConverter.convertRow(pin.data(), PixelType::RgbaHalf, row.data(), PixelType::Rgba8, 0, photoWidth,
                                         true);
        for (int x = 2; x < photoWidth - 2; ++x) {
            const auto expected = sky(x, y);
            for (int c = 0; c < 3; ++c) {
                const int darker = int(expected[std::size_t(c)]) - int(row[4 * std::size_t(x) + std::size_t(c)]);
                int& worst = x >= barFrom && x < barTo ? worstBar : worstSky;
                worst = std::max(worst, darker);
            }
        }
    }
    std::printf("dark bar: sky darkened by at most %d levels, the bar's columns by %d\n", worstSky, worstBar);
    EXPECT_LE(worstSky, 6);
    EXPECT_LE(worstBar, 12);
}

// Parallax: a near object stands in front of the overlap and appears 10 columns further right
// in the second view than in the first. The overlap [100, 140) leaves room on either side of
// the object for the seam, so the panorama must show the object once and whole: over the
// columns either view shows it in, the result matches one view's picture there, not a doubled
// object or one cut in two. Textured and plain objects alike: a plain one differs from the
// background in its brightness more than in its fine detail, and a plain pole through the whole
// height has no edge across the seam's way at all. On a real photograph (a street of houses,
// Debian's opencv-doc) the near object is a piece of the same photograph, a window column and
// its wall, standing in front of the street: the background's own detail runs across the
// overlap everywhere, so the seam's cost must tell the object's disagreement from texture.
TEST_F(RenderTest, SeamPassesBesideANearObjectSeenWithParallax)
{
    constexpr int objectWidth = 10;
    constexpr int objectFrom[2] = {110, 120}; // per view; the area both cover is [110, 130)
    using Colour = std::array<std::uint8_t, 3>;
    // The photograph, cut and reduced to the rig's size, and the piece that stands in front.
    const std::filesystem::path street = "/usr/share/doc/opencv-doc/examples/data/building.jpg";
    const cv::Mat photo = cv::imread(street.string(), cv::IMREAD_COLOR);
    cv::Mat background, piece;
    if (!photo.empty()) {
        cv::resize(photo(cv::Rect(0, photo.rows / 4, photo.cols, photo.cols / 2)), background,
                   cv::Size(photoWidth, photoHeight), 0, 0, cv::INTER_AREA);
        cv::resize(photo(cv::Rect(photo.cols / 8, photo.rows / 8, photo.cols / 16, photo.rows / 2)), piece,
                   cv::Size(objectWidth, 80), 0, 0, cv::INTER_AREA);
    }
    auto bgr = [](const cv::Mat& m, int x, int y) {
        const cv::Vec3b p = m.at<cv::Vec3b>(y, x);
        return Colour{p[0], p[1], p[2]};
    };
    struct Case
    {
        const char* name;
        int top, bottom;
        std::function<Colour(int u, int y)> object; // u: column inside the object
        std::function<Colour(int x, int y)> behind;
    };
    const Case cases[] = {
        {"striped", 20, 100,
         [](int u, int y) {
             const bool dark = ((u / 3) + (y / 6)) % 2 == 0;
             return dark ? Colour{30, 40, 160} : Colour{230, 240, 250};
         },
         photoPixel},
        {"plain", 20, 100, [](int, int) { return Colour{25, 30, 35}; }, photoPixel},
        {"plain pole", 0, photoHeight, [](int, int) { return Colour{25, 30, 35}; }, photoPixel},
        {"photograph", 20, 100, [&](int u, int y) { return bgr(piece, u, y - 20); },
         [&](int x, int y) { return bgr(background, x, y); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == std::string("photograph") && background.empty()) {
            // The last case: the skip ends the test.
            NORV_SKIP_WITHOUT_REFERENCE() << street << " is missing (scripts/setup installs opencv-doc)";
        }
        const int objectTop = c.top, objectBottom = c.bottom;
        auto viewPixel = [&](int view, int x, int y) {
            const int u = x - objectFrom[view];
            if (y >= objectTop && y < objectBottom && u >= 0 && u < objectWidth) return c.object(u, y);
            return c.behind(x, y);
        };
        ScratchFolder own;
        RenderRig near(own, viewPixel);
        ASSERT_TRUE(near.ready());
        PanoramaMultiRow& p = near.panorama;
        p.settings->adaptiveBlending = true;
        ASSERT_TRUE(p.createResultImage());
        ASSERT_TRUE(p.resultImage);
        ASSERT_EQ(p.resultImage->width(), photoWidth);
        // Pixels over the object's area that stray far from each view's picture there.
        std::vector<std::uint8_t> row(std::size_t(photoWidth) * 4);
        int strays[2] = {0, 0}, total = 0;
        for (int y = std::max(objectTop - 4, 2); y < std::min(objectBottom + 4, photoHeight - 2); ++y) {
            QMRenderer::RowPin pin(*p.resultImage, y, true, currentWorkerIndex());
            defaultPixelConverter.convertRow(pin.data(), PixelType::RgbaHalf, row.data(), PixelType::Rgba8, 0,
                                             photoWidth, true);
            for (int x = objectFrom[0]; x < objectFrom[1] + objectWidth; ++x, ++total)
                for (int view = 0; view < 2; ++view) {
                    const auto expected = viewPixel(view, x, y);
                    int worst = 0;
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(worst, std::abs(int(expected[std::size_t(k)]) -
                                                         int(row[4 * std::size_t(x) + std::size_t(k)])));
                    strays[view] += worst > 40;
                }
        }
        std::printf("%s object: %d of %d pixels stray from view 0, %d from view 1\n", c.name, strays[0], total,
                    strays[1]);
        EXPECT_LE(std::min(strays[0], strays[1]), total / 100);
    }
}

// A user mask over the first view's part of the overlap takes that view out of it: the seam
// moves to the mask's edge and every overlap pixel comes from the second view. The views are
// flat red and flat blue, so each output pixel names its source.
TEST_F(RenderTest, UserMaskMovesTheSeamOffTheMaskedOverlap)
{
    constexpr int overlapFrom = 100, overlapTo = 140;
    for (bool adaptive : {true, false})
        for (bool masked : {false, true}) {
            SCOPED_TRACE(std::string(adaptive ? "adaptive" : "static") + (masked ? ", masked" : ", no mask"));
            ScratchFolder own;
            RenderRig flat(own, [](int view, int, int) {
                return view == 0 ? std::array<std::uint8_t, 3>{40, 40, 200} : std::array<std::uint8_t, 3>{200, 40, 40};
            });
            ASSERT_TRUE(flat.ready());
            PanoramaMultiRow& p = flat.panorama;
            p.settings->adaptiveBlending = adaptive;
            if (masked) {
                // View 0 covers photograph columns [0, 140): its own columns are the same.
                auto mask = std::make_unique<BitMask>(140, photoHeight);
                for (int y = 0; y < photoHeight; ++y)
                    for (int x = overlapFrom; x < overlapTo; ++x) mask->setBit(x, y);
                p.images[0]->mask.setBitMask(std::move(mask));
            }
            ASSERT_TRUE(p.createResultImage());
            ASSERT_TRUE(p.resultImage);
            std::vector<std::uint8_t> row(std::size_t(photoWidth) * 4);
            int fromFirst = 0, fromSecond = 0, total = 0;
            for (int y = 4; y < photoHeight - 4; ++y) {
                QMRenderer::RowPin pin(*p.resultImage, y, true, currentWorkerIndex());
                defaultPixelConverter.convertRow(pin.data(), PixelType::RgbaHalf, row.data(), PixelType::Rgba8, 0,
                                                 photoWidth, true);
                // The overlap, less a few columns at each end where a feathered edge may blend.
                for (int x = overlapFrom + 4; x < overlapTo - 4; ++x) {
                    const int blue = row[4 * std::size_t(x)], red = row[4 * std::size_t(x) + 2];
                    fromFirst += red > blue + 100;
                    fromSecond += blue > red + 100;
                    ++total;
                }
            }
            std::printf("%s%s: overlap pixels from view 0 %d, from view 1 %d of %d\n", adaptive ? "adaptive" : "static",
                        masked ? " masked" : "", fromFirst, fromSecond, total);
            if (masked) {
                EXPECT_EQ(fromFirst, 0);
                // Nearly all plainly blue; the column next to the mask's edge still takes some red
                // through the blend's transition (about B 187, R 90), but none is mostly red.
                EXPECT_GT(fromSecond, total * 9 / 10);
            } else {
                EXPECT_GT(fromFirst, 0);
            }
        }
}

TEST_F(RenderTest, InsertedGraphicIsDrawnOverTheBlendedResult)
{
    // A 20 x 20 opaque picture of one colour in the middle of the panorama, 18 degrees wide
    // (36 output pixels at 0.5 degrees per pixel).
    auto picture = std::make_shared<ImageEntry>();
    picture->loadedImage = std::make_unique<PanoImage>(20, 20, PixelType::Rgba8);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            std::uint8_t* px = picture->loadedImage->rowPointer(y) + 4 * x;
            px[0] = 10;
            px[1] = 200;
            px[2] = 30;
            px[3] = 0;
        }
    PanoramaMultiRow& p = rig->panorama;
    p.graphics = std::make_unique<GraphicOverlayList>();
    GraphicOverlayList::Overlay g;
    g.entry = picture;
    g.x = 0.5;
    g.y = 0.5;
    g.size = 0.05;
    p.graphics->items.push_back(g);
    ASSERT_TRUE(p.createResultImage());
    ASSERT_TRUE(p.resultImage);

    // The placement is written for this output and the graphic keeps its own position.
    const GraphicOverlayList::Overlay& placed = p.graphics->items[0];
    EXPECT_NEAR(placed.x2, 0.5, 1e-9);
    EXPECT_NEAR(placed.y2, 0.5, 1e-9);
    EXPECT_NEAR(placed.size2, 0.15, 1e-9);
    EXPECT_EQ(placed.x, 0.5);
    EXPECT_EQ(placed.y, 0.5);

    std::vector<std::uint8_t> row(std::size_t(photoWidth) * 4);
    auto pixel = [&](int x, int y) {
        QMRenderer::RowPin pin(*p.resultImage, y, true, currentWorkerIndex());
        defaultPixelConverter.convertRow(pin.data(), PixelType::RgbaHalf, row.data(), PixelType::Rgba8, 0, photoWidth,
                                         true);
        return std::array<int, 3>{row[4 * std::size_t(x)], row[4 * std::size_t(x) + 1], row[4 * std::size_t(x) + 2]};
    };
    for (const auto& [x, y] : {std::pair{120, 60}, std::pair{105, 45}, std::pair{134, 74}}) {
        SCOPED_TRACE(testing::Message() << "inside at " << x << ", " << y);
        const auto c = pixel(x, y);
        EXPECT_NEAR(c[0], 10, 1);
        EXPECT_NEAR(c[1], 200, 1);
        EXPECT_NEAR(c[2], 30, 1);
    }
    for (const auto& [x, y] : {std::pair{20, 60}, std::pair{120, 20}, std::pair{97, 60}}) {
        SCOPED_TRACE(testing::Message() << "outside at " << x << ", " << y);
        const auto c = pixel(x, y);
        const auto expected = photoPixel(x, y);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[std::size_t(k)], expected[std::size_t(k)], 2);
    }
}

// The preview job blends the placed images' working copies: coarse first, then refined to the
// photograph they were cut from.
TEST_F(RenderTest, PreviewRequestShowsThePlacedImages)
{
    PanoramaMultiRow& p = rig->panorama;
    ASSERT_TRUE(p.previewJob);
    const QMRenderer::ProjectedExtent frame{int(ProjectionKind::Spherical), p.extent};
    ASSERT_EQ(p.previewJob->request(0, photoWidth, photoHeight, frame, 8, p.colourContext.get()),
              QMRenderer::previewUpdated);
    for (int i = 0; i < 4 && p.previewJob->shownLevel.load() > 0; ++i) {
        p.previewJob->startNext(false);
        poolRender.waitAll();
    }
    ASSERT_EQ(p.previewJob->shownLevel.load(), 0);
    std::vector<std::uint8_t> pixels;
    QMRenderer::PreviewRequest shown;
    ASSERT_TRUE(p.previewJob->copyShown(shown, [&](const tbaseImageData& image) {
        ASSERT_EQ(image.width(), photoWidth);
        ASSERT_EQ(image.height(), photoHeight);
        for (int y = 0; y < image.height(); ++y)
            pixels.insert(pixels.end(), image.rowPointer(y), image.rowPointer(y) + std::size_t(photoWidth) * 4);
    }));
    ASSERT_EQ(pixels.size(), std::size_t(photoWidth) * photoHeight * 4);
    const auto [mean, worst] =
        compareWithPhoto([&](int y) { return pixels.data() + std::size_t(y) * std::size_t(photoWidth) * 4; });
    EXPECT_LT(mean, 2.0);
    std::printf("preview: mean difference %.3f, largest %d\n", mean, worst);
}

// An exposure series stays in one blend group, its images in the lists of their series
// positions, in the preview and in the render alike; without the series the two overlapping
// views blend as two groups.
TEST_F(RenderTest, ExposureSeriesBlendAsOneGroupInPreviewAndRender)
{
    PanoramaMultiRow& p = rig->panorama;
    auto* step = dynamic_cast<QMRenderer::BlendPreviewStep*>(p.previewStep.get());
    ASSERT_NE(step, nullptr);
    const QMRenderer::ProjectedExtent frame{int(ProjectionKind::Spherical), p.extent};
    struct Case
    {
        int hdrMode;
        std::vector<std::vector<int>> series; // image indices
        std::vector<QMRenderer::BlendGroup> groups;
    };
    const QMRenderer::BlendGroup bracket{{{1}, {0}}};
    const std::vector<Case> cases{
        {1, {{1, 0}}, {bracket}},
        {0, {}, {{{{0}}}, {{{1}}}}},
        // A series member that is not an image of the project is left out.
        {2, {{1, 0, 7}}, {bracket}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hdrMode " << c.hdrMode << ", series " << c.series.size());
        p.settings->hdrMode = c.hdrMode;
        p.bracketRecord.seriesCount = int(c.series.size());
        p.bracketRecord.series = c.series;
        ASSERT_EQ(p.previewJob->request(0, photoWidth, photoHeight, frame, 8, p.colourContext.get()),
                  QMRenderer::previewUpdated);
        auto sorted = [](std::vector<QMRenderer::BlendGroup> groups) {
            std::sort(groups.begin(), groups.end(),
                      [](const auto& a, const auto& b) { return a.lists.front() < b.lists.front(); });
            return groups;
        };
        EXPECT_EQ(sorted(step->groups()), c.groups);
        p.state->stage = 10;
        ASSERT_TRUE(p.createResultImage());
        EXPECT_EQ(sorted(p.blendPlan.groups), c.groups);
    }
}

// The blend plan's overlap test compares the views' footprints widened by the plan's margin,
// not circles around their centres: two 70 x 60 degree views 80 degrees apart stay apart (a
// circle through their corners reaches 45 degrees from each centre), 60 degrees apart they
// overlap, and 71 degrees apart only the margin (2.4 degrees) joins them.
TEST_F(RenderTest, BlendPlanOverlapFollowsTheFootprints)
{
    PanoramaMultiRow& p = rig->panorama;
    const double yaw0 = p.placedImages[0]->params.yaw;
    for (const auto& [apart, overlap] : {std::pair{60.0, true}, {71.0, true}, {80.0, false}}) {
        SCOPED_TRACE(apart);
        p.placedImages[1]->params.yaw = yaw0 + apart;
        const QMRenderer::OverlapTest test = p.placedOverlapTest();
        EXPECT_EQ(test(0, 1), overlap);
        EXPECT_EQ(test(1, 0), overlap);
    }
}

TEST_F(RenderTest, RenderAndSaveWritesThePanoramaWithItsXmp)
{
    PanoramaMultiRow& p = rig->panorama;
    const std::string path = folder.file("pano.tif");
    SaveImageSettings s;
    s.path = platform::fromUtf8(path);
    s.formatIndex = imageIoRegistry->tiffIndex;
    s.pixelType = PixelType::Rgba8;
    ASSERT_TRUE(savePanoramaWithPlugin(p, nullptr, 72.0, nullptr, s));
    EXPECT_FALSE(p.resultImage); // a render straight into a file keeps no result
    FILE* pipe = ::popen(("convert '" + path + "' -depth 8 bgra:- 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::uint8_t> pixels(std::size_t(photoWidth) * photoHeight * 4);
    const std::size_t got = std::fread(pixels.data(), 1, pixels.size(), pipe);
    ::pclose(pipe);
    ASSERT_EQ(got, pixels.size());
    const auto [mean, worst] = compareWithPhoto([&](int y) { return &pixels[std::size_t(y) * photoWidth * 4]; });
    EXPECT_LT(mean, 1.5);
    EXPECT_LE(worst, 12);
    EXPECT_EQ(pixels[3], 255); // opaque everywhere
    std::string xmp;
    pipe = ::popen(("exiftool -s3 -XMP-GPano:FullPanoWidthPixels -XMP-GPano:CroppedAreaImageWidthPixels '" + path +
                    "'")
                       .c_str(),
                   "r");
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) xmp += buffer;
    ::pclose(pipe);
    EXPECT_EQ(xmp, "720\n240\n");

    // A writer that fails makes the save fail, with the render itself fine.
    s.path = platform::fromUtf8(folder.file("missing/pano.tif"));
    EXPECT_FALSE(savePanoramaWithPlugin(p, nullptr, 72.0, nullptr, s));
    EXPECT_TRUE(host.messages().empty());
}

// A result made for an 8-bit file comes in the rows the save would have converted from the half
// result (the document's converter and post-processing, here a stronger saturation): saved, the
// file is the same byte for byte, in the document's profile and converted to another.
TEST_F(RenderTest, ResultMadeForAnEightBitFileSavesTheSameBytes)
{
    PanoramaMultiRow& p = rig->panorama;
    p.settings->postProcessing.saturation = 1.5f;
    p.postProcessor.update();
    auto render = [&](bool forFile) {
        p.resultForEightBitFile = forFile;
        p.state->stage = 10;
        const bool ok = p.createResultImage();
        p.resultForEightBitFile = false;
        return ok && p.resultImage;
    };
    auto save = [&](int code, const std::string& name) {
        const std::string path = folder.file(name);
        EXPECT_TRUE(saveImageWithPlugin(*p.resultImage, nullptr, 72.0, platform::fromUtf8(path),
                                        imageIoRegistry->tiffIndex, nullptr, PixelType::Rgba8, code,
                                        p.colourContext.get(), &p.postProcessor));
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(render(false));
    ASSERT_EQ(p.resultImage->pixelType(), PixelType::RgbaHalf);
    const auto document = save(documentProfileCode, "half.tif"), other = save(1, "half-other.tif");
    ASSERT_FALSE(document.empty());
    EXPECT_NE(document, other); // the other profile converts the pixels
    ASSERT_TRUE(render(true));
    ASSERT_EQ(p.resultImage->pixelType(), PixelType::Rgba8);
    EXPECT_EQ(save(documentProfileCode, "rows.tif"), document);
    EXPECT_EQ(save(1, "rows-other.tif"), other);
    p.settings->postProcessing.saturation = 1.0f;
    p.postProcessor.update();
}

// Every save of a result takes its panorama description from the document: a panorama gets one
// over the extent its result was rendered with (the crop may have moved since), in its output
// projection; one view's frame (the fused shots of one exposure series) gets none.
TEST_F(RenderTest, ResultXmpDescribesPanoramasButNotOneViewsFrame)
{
    PanoramaMultiRow& p = rig->panorama;
    p.resultExtent = PanoExtent{150.0, 210.0, -20.0, 25.0};
    p.extent = PanoExtent{0.0, 360.0, -90.0, 90.0};
    const std::string over = "-minpan 0.0000 -maxpan 60.0000 -mintilt -20.0000 -maxtilt 25.0000 -projection ";
    struct Case
    {
        const char* name;
        int cylindrical;
        std::vector<std::vector<int>> series;
        ProjectionKind views;
        std::string properties; // empty: no packet
    };
    const std::vector<Case> cases{
        {"two views", 0, {}, ProjectionKind::Spherical, over + "spherical"},
        {"two views on a cylinder", 1, {}, ProjectionKind::Spherical, over + "cylindrical"},
        {"two rectilinear views", 0, {}, ProjectionKind::Rectilinear, over + "spherical"},
        {"one rectilinear frame's exposures", 0, {{0, 1}}, ProjectionKind::Rectilinear, ""},
        // Equirectangular shots have no frame of their own: their fusion is rendered as a panorama.
        {"one equirectangular view's exposures", 0, {{0, 1}}, ProjectionKind::Spherical, over + "spherical"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.settings->multiRowCylindrical = c.cylindrical;
        p.bracketRecord.seriesCount = int(c.series.size());
        p.bracketRecord.series = c.series;
        for (ImageEntry* entry : p.placedImages) entry->params.projection = c.views;
        const std::string packet = p.resultXmpPacket(false, 120, 90);
        if (c.properties.empty()) {
            EXPECT_EQ(packet, "");
            EXPECT_EQ(p.resultXmpPacket(true, 120, 90), "");
            continue;
        }
        EXPECT_NE(packet.find(c.properties), std::string::npos) << packet;
        EXPECT_EQ(p.resultXmpPacket(true, 120, 90).find("GPano:ProjectionType") != std::string::npos,
                  c.cylindrical == 0);
    }
}

TEST_F(RenderTest, LayersAreTheViewsAloneOnTheCanvas)
{
    PanoramaMultiRow& p = rig->panorama;
    ASSERT_TRUE(p.createResultImage());
    const std::string base = folder.file("layer.tif");
    ASSERT_TRUE(exportTiffSeries(p, platform::fromUtf8(base)));
    const int cuts[2][2] = {{0, 140}, {100, 240}};
    for (int i = 0; i < 2; ++i) {
        const std::string file = folder.file("layer0" + std::to_string(i + 1) + ".tif");
        FILE* pipe = ::popen(("convert '" + file + "' -depth 8 bgra:- 2>/dev/null").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::vector<std::uint8_t> pixels(std::size_t(photoWidth) * photoHeight * 4);
        const std::size_t got = std::fread(pixels.data(), 1, pixels.size(), pipe);
        ::pclose(pipe);
        ASSERT_EQ(got, pixels.size()) << file;
        const int y = photoHeight / 2;
        for (int x = 2; x < photoWidth - 2; ++x) {
            const std::uint8_t* px = &pixels[(std::size_t(y) * photoWidth + x) * 4];
            const bool inside = x > cuts[i][0] + 1 && x < cuts[i][1] - 2;
            const bool outside = x < cuts[i][0] - 1 || x > cuts[i][1] + 1;
            if (inside) {
                EXPECT_EQ(px[3], 255) << i << " " << x;
                EXPECT_NEAR(px[0], photoPixel(x, y)[0], 12) << i << " " << x;
            } else if (outside) {
                EXPECT_EQ(px[3], 0) << i << " " << x;
            }
        }
    }
}

TEST_F(RenderTest, CancelledRenderKeepsNothingAndSaysNothing)
{
    PanoramaMultiRow& p = rig->panorama;
    host.cancel() = true;
    EXPECT_TRUE(p.createResultImage());
    EXPECT_FALSE(p.resultImage);
    EXPECT_EQ(p.state->stage, 10);
    EXPECT_TRUE(host.messages().empty());
}

// The working images stay in memory through the seams: the seams' stream images must make room
// for them under the run's budget, or a run held to --memory goes past it by all the working
// images (a gigabyte at a thousand small views). Once the working images go, so does their count.
TEST_F(RenderTest, SeamStageCountsTheWorkingImagesAgainstTheMemoryBudget)
{
    PanoramaMultiRow& p = rig->panorama;
    p.settings->adaptiveBlending = true;
    std::int64_t working = 0;
    for (ImageEntry* e : p.images) {
        ASSERT_TRUE(e->workingImage && e->workingImage->hasMemory());
        working += std::int64_t(e->workingImage->width()) * e->workingImage->height() * e->workingImage->bytesPerPixel();
    }
    static std::int64_t atSeams, atBlend;
    atSeams = atBlend = -1;
    host.table.progressStatus = [](const char16_t* text) {
        const std::u16string status = text ? text : u"";
        if (status == u"Überblenden/Rendern (1/2)...") atSeams = StreamImage::outsideBytes();
        if (status == u"Überblenden/Rendern (2/2)...") atBlend = StreamImage::outsideBytes();
    };
    const std::int64_t before = StreamImage::outsideBytes();
    ASSERT_TRUE(p.createResultImage());
    ASSERT_TRUE(p.resultImage);
    EXPECT_GE(atSeams - before, working);
    // The working images are gone by the blend, and their count with them.
    EXPECT_EQ(atSeams - atBlend, working);
    EXPECT_EQ(StreamImage::outsideBytes(), before);
}

// The report measures a render's canvas and seams on a thread beside the seam stage, which
// reuses the mask and cost it handed over as soon as the hand-over returns (the next overlap is
// found into the same images): the figures are those of the same canvas and seam measured in
// turn, though the seam stage wiped its images the moment it handed them over.
TEST_F(RenderTest, QualityMeasuredBesideTheSeamsIsWhatTheSameSeamMeasuresInTurn)
{
    PanoramaMultiRow& p = rig->panorama;
    QMRenderer::ProjectedExtent frame;
    int width = 0, height = 0;
    PanoExtent extent = p.extent;
    ASSERT_TRUE(p.outputFrame(frame, &width, &height, extent, 1.0));
    ASSERT_EQ(width, photoWidth);
    const std::vector<QMRenderer::BlendGroup> groups{{{{0}}}, {{{1}}}};
    // The seam at the output's size, wavy through the overlap (columns 100 to 140): the second
    // view on its right. The cost rises along the rows, 255 outside the overlap.
    StreamImage mask(width, height, PixelType::Gray8), cost(width, height, PixelType::Gray8);
    const auto paint = [&](bool wipe) {
        for (int y = 0; y < height; ++y) {
            QMRenderer::RowPin m(mask, y, false, currentWorkerIndex()), c(cost, y, false, currentWorkerIndex());
            for (int x = 0; x < width; ++x) {
                const bool overlap = x >= 100 && x < 140;
                m.data()[x] = std::uint8_t(wipe ? 0 : x < 120 + int(8 * std::sin(y / 9.0)) ? 255 : 0);
                c.data()[x] = std::uint8_t(wipe ? 0 : overlap ? 20 + (3 * x + 7 * y) % 200 : 255);
            }
        }
    };
    paint(false);
    const QMRenderer::OverlapRect rect{100, 0, 140, height};

    QualityCanvas inTurn;
    ASSERT_TRUE(inTurn.render(p, frame, width, height));
    inTurn.beginSeams(groups);
    inTurn.seamCut(1, mask, &cost, rect);
    const std::vector<OverlapQuality> overlaps = inTurn.overlaps();
    ASSERT_EQ(inTurn.seams.size(), 1u);
    ASSERT_EQ(overlaps.size(), 1u);
    ASSERT_GT(inTurn.seams[0].length, 0);
    ASSERT_GT(inTurn.seams[0].bandPixels, 0);

    // Beside the seams, and in turn for a render with nothing to run beside (the same hand-over).
    for (const bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "beside" : "in turn");
        paint(false);
        RenderQualityMeasurer measurer(p, frame, width, height, groups, beside);
        measurer.seamCut(1, mask, &cost, rect);
        paint(true);
        const std::shared_ptr<QualityReport> report = measurer.finish(true);
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->seamsMeasured);
        EXPECT_EQ(report->canvasWidth, inTurn.width);
        EXPECT_EQ(report->canvasHeight, inTurn.height);
        ASSERT_EQ(report->overlaps.size(), 1u);
        EXPECT_EQ(report->overlaps[0].pixels, overlaps[0].pixels);
        EXPECT_EQ(report->overlaps[0].ssim, overlaps[0].ssim);
        EXPECT_EQ(report->overlaps[0].psnr, overlaps[0].psnr);
        ASSERT_EQ(report->seams.size(), 1u);
        const SeamQuality &a = report->seams[0], &b = inTurn.seams[0];
        EXPECT_EQ(a.images, b.images);
        EXPECT_EQ(a.length, b.length);
        EXPECT_EQ(a.cost, b.cost);
        EXPECT_EQ(a.bandPixels, b.bandPixels);
        EXPECT_EQ(a.ghostShare, b.ghostShare);
        EXPECT_EQ(a.threshold, b.threshold);
    }
}

TEST(MultiRowOutput, SizeFromExtentAndScale)
{
    Document doc;
    PanoramaMultiRow p(u"p", 1, &doc.state, &doc.settings, &doc.geo);
    int w = 0, h = 0;
    // Nothing placed: 1/36 pixel per degree.
    p.extent = {0, 360, -90, 90};
    doc.settings.outputScale = 36.0 * 3;
    p.outputSize(&w, &h);
    EXPECT_EQ(w, 1080);
    EXPECT_EQ(h, 540);
    // A full circle of odd width becomes even; 359 degrees round to the nearest, as the render does.
    doc.settings.outputScale = 36.0 * 1001.5 / 360.0;
    p.outputSize(&w, &h);
    EXPECT_EQ(w, 1002);
    p.extent = {0, 359, -90, 90};
    doc.settings.outputScale = 36.0 * 1000.6 / 359.0;
    p.outputSize(&w, &h);
    EXPECT_EQ(w, 1001);
    doc.settings.outputScale = 36.0 * 1000.4 / 359.0;
    p.outputSize(&w, &h);
    EXPECT_EQ(w, 1000);
    // No pan range, or a size beyond int: no size.
    p.extent = {10, 10, -90, 90};
    p.outputSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    p.extent = {0, 360, -90, 90};
    doc.settings.outputScale = 1e12;
    p.outputSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST(MultiRowOutput, CanvasAndPlacedImageNavigation)
{
    Document doc;
    PanoramaMultiRow p(u"p", 1, &doc.state, &doc.settings, &doc.geo);
    int size[2];
    doc.state.displayMode = 2;
    p.canvasSize(size);
    EXPECT_EQ(size[0], 10);
    EXPECT_EQ(size[1], 5);
    doc.state.displayMode = 1;
    p.canvasSize(size);
    EXPECT_EQ(size[0], 10);
    EXPECT_EQ(size[1], 10);
    EXPECT_EQ(p.fullCircleWidth(), 10.0);

    std::vector<ImageEntry*> entries;
    for (int i = 0; i < 4; ++i) {
        entries.push_back(new ImageEntry);
        insertImageEntry(p.images, entries.back(), i);
    }
    // Placed in another order than the list, image 2 not placed.
    p.placedImages = {entries[3], entries[0], entries[1]};
    EXPECT_EQ(p.nextPlacedImage(-1), entries[0]);
    EXPECT_EQ(p.nextPlacedImage(1), entries[1]); // after list position 0
    EXPECT_EQ(p.nextPlacedImage(2), entries[3]); // image 2 is skipped
    EXPECT_EQ(p.nextPlacedImage(0), nullptr);    // nothing after the last
    EXPECT_EQ(p.nextPlacedImage(3), nullptr);
    EXPECT_EQ(p.previousPlacedImage(1), nullptr); // the first placed image in list order
    EXPECT_EQ(p.previousPlacedImage(0), entries[1]);
    EXPECT_EQ(p.previousPlacedImage(-1), nullptr);
    p.placedImages.clear();
}

} // namespace
} // namespace norv
