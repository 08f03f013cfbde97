#include "engine/geometry/ProjectionWrap360.h"

#include "engine/image/BaseImage.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/render/RowKernelSink.h"
#include "engine/render/RowKernelTable.h"
#include "engine/sampler/SamplerContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace norv;
using namespace norv::QMRenderer;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int bicubic = 1;

// A smooth 8-bit equirectangular panorama, periodic across its left and right edges, whose value
// at any position is known: channel c at source position (x, y) in pixels.
double syntheticValue(int c, double x, double y, int width, int height)
{
    switch (c) {
    case 0:
        return 128 + 100 * std::sin(twoPi * 3 * x / width);
    case 1:
        return 128 + 90 * std::cos(twoPi * y / height);
    default:
        return 128 + 60 * std::sin(twoPi * (x / width + y / height));
    }
}

std::unique_ptr<BaseImage> syntheticPanorama(int width, int height)
{
    auto image = std::make_unique<BaseImage>(width, height, PixelType::Rgba8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            PixelRgba8& p = image->rowAs<PixelRgba8>(y)[x];
            p.b = std::uint8_t(std::lround(syntheticValue(0, x, y, width, height)));
            p.g = std::uint8_t(std::lround(syntheticValue(1, x, y, width, height)));
            p.r = std::uint8_t(std::lround(syntheticValue(2, x, y, width, height)));
            p.a = 0;
        }
    return image;
}

std::unique_ptr<StreamImage> streamCopy(const tbaseImageData& image)
{
    auto stream = std::make_unique<StreamImage>(image.width(), image.height(), image.pixelType());
    const std::size_t bytes = std::size_t(image.width()) * image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(stream->lockRow(y, false, currentWorkerIndex()), image.rowPointer(y), bytes);
        stream->unlockRow(y);
    }
    return stream;
}

// The pixels of an 8-bit image, row after row.
std::vector<PixelRgba8> pixelsOf(StreamImage& image)
{
    std::vector<PixelRgba8> out;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const PixelRgba8*>(image.lockRow(y, true, currentWorkerIndex()));
        out.insert(out.end(), row, row + image.width());
        image.unlockRow(y);
    }
    return out;
}
std::vector<PixelRgba8> pixelsOf(const tbaseImageData& image)
{
    std::vector<PixelRgba8> out;
    for (int y = 0; y < image.height(); ++y)
        out.insert(out.end(), image.rowAs<PixelRgba8>(y), image.rowAs<PixelRgba8>(y) + image.width());
    return out;
}

bool same(const PixelRgba8& a, const PixelRgba8& b)
{
    return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}
bool sameImage(const std::vector<PixelRgba8>& a, const std::vector<PixelRgba8>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PixelRgba8)) == 0;
}

const double fullSphere[4] = {0.0, twoPi, -halfPi, halfPi};

struct View
{
    double yaw, pitch, roll, fov; // degrees, pitch positive downwards
    int width, height;
};

std::unique_ptr<ProjectionWrap360> makeView(tbaseImageProperties* source, int mode, const View& v,
                                            const double* extent = fullSphere)
{
    auto view =
        std::make_unique<ProjectionWrap360>(source, mode, nullptr, extent, int(ProjectionKind::Spherical));
    view->setOutputSize(v.width, v.height);
    view->setView(v.yaw, v.pitch, v.roll, v.fov);
    return view;
}

// Per output pixel, independently of the renderer: the ray of a pinhole camera turned down by
// the pitch and round by the yaw, its longitude and latitude, and the panorama's value there
// (pixel x covers longitude (x + 0.5) / f; rows start at latitude -90 degrees).
TEST(ProjectionWrap360Render, RectilinearViewShowsThePanoramaAlongTheViewRays)
{
    constexpr int SW = 720, SH = 360;
    const auto panorama = syntheticPanorama(SW, SH);
    // Yaw 10 with 60 degrees: the view reaches across the panorama's left edge.
    const View view{10, 20, 0, 60, 160, 120};
    auto v = makeView(panorama.get(), 0, view);
    std::unique_ptr<StreamImage> out(v->renderToStreamRgba8(bicubic, false));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width(), view.width);
    ASSERT_EQ(out->height(), view.height);
    const std::vector<PixelRgba8> pixels = pixelsOf(*out);

    const double f = SW / twoPi, focal = view.width / 2.0 / std::tan(view.fov / 2 * degToRad);
    const double cp = std::cos(view.pitch * degToRad), sp = std::sin(view.pitch * degToRad);
    const double cy = std::cos(view.yaw * degToRad), sy = std::sin(view.yaw * degToRad);
    int leftOfTheEdge = 0, inTheSeam = 0;
    for (int y = 0; y < view.height; ++y)
        for (int x = 0; x < view.width; ++x) {
            const double dx = x - view.width / 2.0, dy = y - view.height / 2.0, dz = focal;
            const double py = dy * cp + dz * sp, pz = -dy * sp + dz * cp;
            const double wx = dx * cy + pz * sy, wz = -dx * sy + pz * cy;
            double lon = std::atan2(wx, wz);
            if (lon < 0) lon += twoPi;
            const double lat = std::atan2(py, std::hypot(wx, wz));
            const double sx = lon * f - 0.5, syy = (lat + halfPi) * f - 0.5;
            leftOfTheEdge += lon > pi;
            inTheSeam += sx > SW - 1 || sx < 0; // sampled from both ends of the panorama
            const PixelRgba8& p = pixels[std::size_t(y) * view.width + x];
            ASSERT_EQ(p.a, 0) << x << "," << y;
            const double got[3] = {double(p.b), double(p.g), double(p.r)};
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(got[c], syntheticValue(c, sx, syy, SW, SH), 2.0)
                    << "channel " << c << " at " << x << "," << y;
            }
        }
    EXPECT_GT(leftOfTheEdge, 4000);
    EXPECT_GT(inTheSeam, 100);
}

// The stream-image source samples the same kernels as the in-memory one; a render spreads its
// tiles over any number of workers without changing a byte.
TEST(ProjectionWrap360Render, SameViewFromEverySourceAndWorkerCount)
{
    const auto panorama = syntheticPanorama(720, 360);
    const auto stream = streamCopy(*panorama);
    const View view{350, -30, 15, 75, 200, 150};
    std::vector<PixelRgba8> reference;
    {
        auto v = makeView(panorama.get(), 0, view);
        std::unique_ptr<StreamImage> out(v->renderToStreamRgba8(bicubic, false));
        ASSERT_NE(out, nullptr);
        reference = pixelsOf(*out);
    }
    for (int workers : {1, 2, 8})
        for (int mode : {0, 1}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, source mode " << mode);
            ThreadPool pool;
            pool.start(workers, 0);
            auto v = makeView(mode == 0 ? static_cast<tbaseImageProperties*>(panorama.get()) : stream.get(),
                              mode, view);
            v->setPool(pool);
            std::unique_ptr<StreamImage> out(v->renderToStreamRgba8(bicubic, false));
            pool.stop();
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(sameImage(pixelsOf(*out), reference));
        }
}

// The previews' tile render interpolates between pixels mapped on an 8-pixel grid. Across the
// 0/360-degree seam a line between the grid's source positions would run through the whole
// panorama; the result must stay with the exactly mapped render there too.
TEST(ProjectionWrap360Render, TileRenderAgreesWithTheExactRenderAcrossTheSeam)
{
    const auto panorama = syntheticPanorama(720, 360);
    auto renderThroughTable = [&](ProjectionWrap360& v, int w, int h, bool tileRender) {
        BaseImage out(w, h, PixelType::Rgba8);
        RenderInImgData destination(&out);
        std::vector<SamplerContext> samplers(1);
        panorama->samplerTable.setKind(bicubic);
        samplers[0].image = panorama.get();
        samplers[0].setKind(bicubic, v.fullCircle);
        RowKernelContext context;
        context.samplers = &samplers;
        context.destination = &destination;
        RowKernelTable table(&samplers, &destination, 5, 0, &context);
        RowKernelSink sink(table);
        EXPECT_TRUE(v.renderView(sink, w, h, tileRender, false));
        return pixelsOf(out);
    };
    // The seam through the middle of the view, once upright (row spans cross it) and once rolled
    // (column spans cross it).
    for (double roll : {0.0, 90.0}) {
        SCOPED_TRACE(roll);
        const View view{1, 0, roll, 50, 256, 192};
        auto v = makeView(panorama.get(), 0, view);
        const std::vector<PixelRgba8> exact = renderThroughTable(*v, view.width, view.height, false);
        const std::vector<PixelRgba8> tiled = renderThroughTable(*v, view.width, view.height, true);
        int worst = 0;
        for (std::size_t i = 0; i < exact.size(); ++i) {
            worst = std::max({worst, std::abs(exact[i].b - tiled[i].b), std::abs(exact[i].g - tiled[i].g),
                              std::abs(exact[i].r - tiled[i].r)});
            ASSERT_EQ(tiled[i].a, 0) << i;
        }
        EXPECT_LE(worst, 2);
    }
}

// Full circle from 359.9999 degrees: the sampler then wraps, blending the last columns with the
// first across the seam. A panorama red in its left half and blue in its right half shows it.
TEST(ProjectionWrap360Render, PanoramasFromAFullCircleWrapAroundTheSeam)
{
    BaseImage panorama(720, 360, PixelType::Rgba8);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 720; ++x)
            panorama.rowAs<PixelRgba8>(y)[x] = x < 360 ? PixelRgba8{0, 0, 255, 0} : PixelRgba8{255, 0, 0, 0};
    for (double panDeg : {359.9999, 359.99}) {
        SCOPED_TRACE(panDeg);
        const double extent[4] = {0.0, panDeg * degToRad, -halfPi, halfPi};
        auto v = makeView(&panorama, 0, {0, 0, 0, 10, 64, 8}, extent);
        std::unique_ptr<StreamImage> out(v->renderToStreamRgba8(bicubic, false));
        ASSERT_NE(out, nullptr);
        int blended = 0;
        for (const PixelRgba8& p : pixelsOf(*out)) blended += p.r > 20 && p.r < 235 && p.b > 20 && p.b < 235;
        if (panDeg > 359.999)
            EXPECT_GT(blended, 0);
        else
            EXPECT_EQ(blended, 0);
    }
}

// A constrained view whose upper part lies above a 60-degree-high panorama: the image holds only
// the rows the panorama covers, each exactly as the whole view shows it.
TEST(ProjectionWrap360Render, ImageOfAConstrainedViewKeepsOnlyTheCoveredRows)
{
    const auto sphere = syntheticPanorama(720, 360);
    BaseImage band(720, 120, PixelType::Rgba8);
    for (int y = 0; y < 120; ++y) std::memcpy(band.rowPointer(y), sphere->rowPointer(y + 120), 720 * 4);
    const double extent[4] = {0.0, twoPi, -pi / 6, pi / 6};
    auto v = makeView(&band, 0, {90, -25, 0, 40, 200, 160}, extent);
    int first, last, count;
    v->visibleRowRange(first, last, count);
    ASSERT_GT(first, 0);
    ASSERT_EQ(last, 159);

    std::unique_ptr<BaseImage> image(v->renderToImage());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 200);
    EXPECT_EQ(image->height(), count);
    EXPECT_EQ(image->pixelType(), PixelType::Rgba8);
    std::unique_ptr<StreamImage> whole(v->renderToStreamRgba8(bicubic, true));
    std::unique_ptr<StreamImage> stream(v->renderToStream(bicubic));
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(stream, nullptr);
    const std::vector<PixelRgba8> part = pixelsOf(*image), all = pixelsOf(*whole);
    EXPECT_TRUE(sameImage(pixelsOf(*stream), part));
    // The first row is the panorama's top row at the centre column, not background.
    EXPECT_EQ(part[100].a, 0);
    int compared = 0;
    for (int y = 0; y < count; ++y)
        for (int x = 0; x < 200; ++x) {
            const PixelRgba8& p = part[std::size_t(y) * 200 + x];
            if (p.a == 255) continue; // no panorama there (the row's outer ends curve out of it)
            ASSERT_TRUE(same(p, all[std::size_t(y + first) * 200 + x])) << x << "," << y;
            ++compared;
        }
    EXPECT_GT(compared, count * 150);
}

TEST(ProjectionWrap360Render, RegionIsThatRectangleOfTheView)
{
    const auto panorama = syntheticPanorama(720, 360);
    auto v = makeView(panorama.get(), 0, {200, 10, 5, 70, 180, 120});
    std::unique_ptr<StreamImage> whole(v->renderToStreamRgba8(bicubic, false));
    ASSERT_NE(whole, nullptr);
    const std::vector<PixelRgba8> all = pixelsOf(*whole);
    const StreamImage fresh(1, 1, PixelType::Rgba8, true, StreamImage::FillOpaqueBlack);
    const PixelRgba8 initial = pixelsOf(const_cast<StreamImage&>(fresh))[0];

    struct Case
    {
        int x0, y0, w, h;
    };
    for (const Case& c : {Case{30, 20, 50, 40}, Case{150, 100, 50, 40}, Case{-10, -5, 20, 10}}) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0);
        std::unique_ptr<StreamImage> region(v->renderRegionRgba8(bicubic, c.w, c.h, c.x0, c.y0));
        ASSERT_NE(region, nullptr);
        ASSERT_EQ(region->width(), c.w);
        ASSERT_EQ(region->height(), c.h);
        const std::vector<PixelRgba8> part = pixelsOf(*region);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int vx = c.x0 + x, vy = c.y0 + y;
                const bool inView = vx >= 0 && vx < 180 && vy >= 0 && vy < 120;
                const PixelRgba8& expected = inView ? all[std::size_t(vy) * 180 + vx] : initial;
                ASSERT_TRUE(same(part[std::size_t(y) * c.w + x], expected)) << x << "," << y;
            }
    }
    EXPECT_EQ(v->renderRegionRgba8(bicubic, 0, 10, 0, 0), nullptr);
}

TEST(ProjectionWrap360Render, ViewKindWithoutAProjectionKeepsTheInitialContent)
{
    const auto panorama = syntheticPanorama(720, 360);
    auto v = makeView(panorama.get(), 0, {30, 0, 0, 60, 40, 30});
    v->setOutputKind(16);
    std::unique_ptr<StreamImage> stream(v->renderToStreamRgba8(bicubic, false));
    ASSERT_NE(stream, nullptr);
    const StreamImage fresh(1, 1, PixelType::Rgba8, true, StreamImage::FillOpaqueBlack);
    const PixelRgba8 initial = pixelsOf(const_cast<StreamImage&>(fresh))[0];
    for (const PixelRgba8& p : pixelsOf(*stream)) ASSERT_TRUE(same(p, initial));
    std::unique_ptr<BaseImage> image(v->renderToImage());
    ASSERT_NE(image, nullptr);
    for (const PixelRgba8& p : pixelsOf(*image)) ASSERT_TRUE(same(p, PixelRgba8{255, 255, 255, 255}));
}

// Backgrounds: the empty pixel for the source-typed renders, opaque white for the 8-bit ones.
// A panorama of the upper hemisphere leaves the lower half of a level view without pixels.
TEST(ProjectionWrap360Render, PixelsWithoutPanoramaGetTheRendersBackground)
{
    const auto panorama = syntheticPanorama(720, 180);
    const double upper[4] = {0.0, twoPi, -halfPi, 0.0};
    auto v = makeView(panorama.get(), 0, {100, 0, 0, 60, 60, 40}, upper);
    v->constrainView = false;
    std::unique_ptr<StreamImage> white(v->renderToStreamRgba8(bicubic, false));
    std::unique_ptr<BaseImage> empty(v->renderToImage());
    ASSERT_NE(white, nullptr);
    ASSERT_NE(empty, nullptr);
    const std::vector<PixelRgba8> w = pixelsOf(*white), e = pixelsOf(*empty);
    EXPECT_TRUE(same(w[std::size_t(38) * 60 + 30], PixelRgba8{255, 255, 255, 0}));
    EXPECT_TRUE(same(e[std::size_t(38) * 60 + 30], PixelRgba8{255, 255, 255, 255}));
    EXPECT_EQ(w[std::size_t(2) * 60 + 30].a, 0);
    EXPECT_EQ(e[std::size_t(2) * 60 + 30].a, 0);
}

TEST(ProjectionWrap360Render, RefusesWhatItCannotRender)
{
    const auto panorama = syntheticPanorama(72, 36);
    BaseImage mask(72, 36, PixelType::Gray8);
    struct Case
    {
        const char* name;
        tbaseImageProperties* source;
        int mode;
    };
    const auto stream = streamCopy(*panorama);
    const Case cases[] = {
        {"no source", nullptr, 0},
        {"unknown source mode", panorama.get(), 2},
        {"in-memory image named a stream", panorama.get(), 1},
        {"stream image named in-memory", stream.get(), 0},
        {"pixel type without row kernels", &mask, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = makeView(c.source, c.mode, {0, 0, 0, 60, 20, 10});
        EXPECT_EQ(v->renderToImage(), nullptr);
        EXPECT_EQ(v->renderToStream(bicubic), nullptr);
        EXPECT_EQ(v->renderToStreamRgba8(bicubic, false), nullptr);
        EXPECT_EQ(v->renderRegionRgba8(bicubic, 5, 5, 0, 0), nullptr);
    }
    // A half-float panorama has kernels into 8 bits, so its views render.
    BaseImage half(72, 36, PixelType::RgbaHalf);
    auto v = makeView(&half, 0, {0, 0, 0, 60, 20, 10});
    EXPECT_NE(v->renderRegionRgba8(bicubic, 5, 5, 0, 0), nullptr);
}

// Views narrower than 2 pixels become 2 pixels; panoramas and views that are not numbers give
// images of background, never a crash or a hang.
TEST(ProjectionWrap360Render, DegenerateViewsStillGiveImages)
{
    const auto panorama = syntheticPanorama(72, 36);
    auto tiny = makeView(panorama.get(), 0, {0, 0, 0, 60, 1, 0});
    std::unique_ptr<StreamImage> out(tiny->renderToStreamRgba8(bicubic, false));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width(), 2);
    EXPECT_EQ(out->height(), 2);

    const double broken[4] = {nan, nan, 0.0, 0.0};
    for (int kind : {1, 256, 2, 4, 8}) {
        SCOPED_TRACE(kind);
        auto v = makeView(panorama.get(), 0, {nan, nan, nan, nan, 16, 12}, broken);
        v->setOutputKind(kind);
        v->setPlanetView(nan, nan, nan);
        std::unique_ptr<StreamImage> image(v->renderToStreamRgba8(bicubic, true));
        ASSERT_NE(image, nullptr);
        for (const PixelRgba8& p : pixelsOf(*image)) ASSERT_TRUE(same(p, PixelRgba8{255, 255, 255, 0}));
        std::unique_ptr<BaseImage> again(v->renderToImage());
        ASSERT_NE(again, nullptr);
    }
}

} // namespace
