/*
 * Tests the rendering of a list of photographs into one canvas, through renderImageList with
 * stream sources and renderImageListInMemory with in-memory ones. Most tests build contexts from
 * the fixture's shared entries, fill a canvas, render, and compare the pixels with a reference
 * render, another pixel format or the source photograph. On the integer canvases alpha is
 * transparency, with 255 or 65535 marking an empty pixel, while on half and float canvases it is a
 * weight, with 0 marking an empty one. A context reflects its entry as it stood when the list was
 * built or rendered, so tests that alter an entry do so before calling contexts.
 */
#include "engine/render/ImageListRenderer.h"

#include "ListRenderTestSupport.h"
#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/render/RowKernelSelection.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

namespace norv::test {
namespace {

using namespace norv::QMRenderer;

// Alpha counts too, so a pixel with the right colour but another transparency is different.
bool samePixel(const PixelRgba8& a, const PixelRgba8& b)
{
    return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

// Expects rows packed without padding, four bytes a pixel, and does no range check. On a canvas
// 512 wide, x 400 and y 10 read from byte (10 * 512 + 400) * 4 = 22080. The copy avoids reading
// the byte buffer through a pixel pointer.
PixelRgba8 pixelAt(const std::vector<std::uint8_t>& canvas, int width, int x, int y)
{
    PixelRgba8 p;
    std::memcpy(&p, canvas.data() + (std::size_t(y) * width + x) * 4, 4);
    return p;
}

// Where the centre of a photograph lands on the test canvas: 512 / 360 pixels per degree both
// ways, longitude 0 on the left, tilt 90 at the top.
int canvasX(const ImageParams& p)
{
    // Yaw 90 gives column 128. A negative yaw would give a negative column, so callers need yaw
    // from 0 up to, but not including, 360.
    return int(p.yaw * 512 / 360);
}
int canvasY(const ImageParams& p)
{
    // Pitch 0 gives row 128 and pitch 30 gives 85, from 85.33 cut down. Pitch -90 would give 256,
    // one past the last row.
    return int((90 - p.pitch) * 256 / 180);
}

// A real photograph: ImageMagick's built-in rose (70 x 46, 8-bit RGB), opaque. Null without
// ImageMagick.
std::unique_ptr<tbaseImageData> rosePhotograph()
{
    constexpr int w = 70, h = 46;
    // The deleter closes the pipe on each return path. The error output is dropped so that a
    // missing program does not clutter the test log.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("convert rose: -depth 8 rgb:- 2>/dev/null", "r"),
                                               pclose);
    if (!pipe) return nullptr;
    std::vector<std::uint8_t> rgb(w * h * 3);
    // popen starts a shell and so succeeds even when convert is not installed. The short read is
    // what reveals that: 70 * 46 * 3 = 9660 bytes must arrive.
    if (std::fread(rgb.data(), 1, rgb.size(), pipe.get()) != rgb.size()) return nullptr;
    auto image = std::make_unique<tbaseImageData>(w, h, PixelType::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &rgb[(std::size_t(y) * w + x) * 3];
            // The bytes arrive as red, green, blue and are stored as blue, green, red. Alpha 0
            // means fully opaque here.
            image->rowAs<PixelRgba8>(y)[x] = {p[2], p[1], p[0], 0};
        }
    return image;
}

TEST_F(ListRenderTest, SixteenBitCanvasGetsTheEightBitPixelsTimes257)
{
    // The list render corrects and fades into both, and halves into 15 bits for the 16-bit
    // canvas. With the neutral correction the 8-bit road's level tables give every level back
    // unchanged, while the 16-bit road's per-pixel correction reads the response at sample 4v
    // (not v / 255): its levels drift down with brightness, to 1.25 levels at the steep top of
    // the default response. Otherwise the two differ only by the output resolution.
    const auto rose = rosePhotograph();
    if (!rose) NORV_SKIP_WITHOUT_REFERENCE() << "ImageMagick is not installed";
    // Only the pixels are exchanged; each entry keeps its orientation and field of view. Copying
    // row by row makes no assumption about padding between rows.
    for (auto& e : entries) {
        e->image = std::make_unique<tbaseImageData>(rose->width(), rose->height(), PixelType::Rgba8);
        for (int y = 0; y < rose->height(); ++y)
            std::memcpy(e->image->rowPointer(y), rose->rowPointer(y), std::size_t(rose->width()) * 4);
    }
    tbaseImageData canvas8(canvasSize.width, canvasSize.height, PixelType::Rgba8);
    tbaseImageData canvas16(canvasSize.width, canvasSize.height, PixelType::Rgba16);
    for (int y = 0; y < canvasSize.height; ++y)
        for (int x = 0; x < canvasSize.width; ++x) {
            // Both canvases start fully transparent, so a pixel still at alpha 255 after the
            // render is taken as not written. The two fills correspond, as 255 * 257 = 65535.
            canvas8.rowAs<PixelRgba8>(y)[x] = {255, 255, 255, 255};
            canvas16.rowAs<PixelRgba16>(y)[x] = {65535, 65535, 65535, 65535};
        }
    {
        std::vector<SamplerContext> list = contexts(false);
        RenderInImgData destination(&canvas8);
        renderImageListInMemory(list, destination, canvasSize, nullptr, view);
    }
    {
        std::vector<SamplerContext> list = contexts(false);
        RenderInImgData destination(&canvas16);
        renderImageListInMemory(list, destination, canvasSize, nullptr, view);
    }
    int written = 0, mismatches = 0;
    for (int y = 0; y < canvasSize.height; ++y)
        for (int x = 0; x < canvasSize.width; ++x) {
            const PixelRgba8 p8 = canvas8.rowAs<PixelRgba8>(y)[x];
            const PixelRgba16 p16 = canvas16.rowAs<PixelRgba16>(y)[x];
            if (p8.a == 255) {
                // Where the 8-bit render wrote nothing, the 16-bit canvas must still hold its fill
                // too, otherwise the two footprints differ.
                mismatches += !(p16.a == 65535 && p16.b == 65535);
                continue;
            }
            ++written;
            const std::uint8_t c8[3] = {p8.b, p8.g, p8.r};
            const std::uint16_t c16[3] = {p16.b, p16.g, p16.r};
            // Transparency uses the full 16 bits and must match exactly: 128 has to become 32896.
            bool near = p16.a == p8.a * 257;
            for (int i = 0; i < 3; ++i) {
                // Colour is held in 15 bits, hence the factor 2: level 200 is 200 * 257 / 2 =
                // 25700 on the 16-bit canvas, and 25700 * 2 / 257 gives 200 back. The lower limit
                // is wider to admit the downward drift described above.
                const double difference = c16[i] * 2.0 / 257.0 - c8[i];
                near = near && difference >= -1.25 && difference <= 1.0;
            }
            // The increment runs only for a pixel that fails, and messages stop once four
            // mismatches are counted, so a broad failure does not flood the log.
            if (!near && ++mismatches < 5)
                ADD_FAILURE() << "at " << x << ", " << y << ": 8-bit " << int(p8.b) << " " << int(p8.g) << " "
                              << int(p8.r) << " t " << int(p8.a) << ", 16-bit " << p16.b << " " << p16.g
                              << " " << p16.r << " t " << p16.a;
        }
    EXPECT_EQ(mismatches, 0);
    // Guards against passing on two canvases that were both left empty.
    EXPECT_GT(written, 5000);
}

TEST_F(ListRenderTest, UnreadableSourcesLeaveA16BitCanvasAndAreMarkedFailed)
{
    // Stream copies that cannot be made: every sample is the empty pixel, so the canvas keeps
    // its fill, and each context says its source failed for the caller to report.
    SamplerSourceHooks hooks = samplerSourceHooks();
    hooks.toStreamImage = [](ImageEntry*, tbaseImageData*, bool, ColourContext*) -> StreamImage* {
        return nullptr;
    };
    setSamplerSourceHooks(hooks);
    std::vector<SamplerContext> list = contexts(true);
    tbaseImageData canvas(canvasSize.width, canvasSize.height, PixelType::Rgba16);
    // Four different channel values, unlike any background fill, so that a stray write or a
    // swapped channel shows up in the comparison.
    for (int y = 0; y < canvasSize.height; ++y)
        for (int x = 0; x < canvasSize.width; ++x) canvas.rowAs<PixelRgba16>(y)[x] = {1, 2, 3, 4};
    const std::vector<std::uint8_t> before = pixelsOf(canvas);
    RenderInImgData destination(&canvas);
    renderImageList(list, destination, canvasSize, nullptr, nullptr, view);
    EXPECT_TRUE(pixelsOf(canvas) == before);
    for (const SamplerContext& c : list) EXPECT_TRUE(c.failed());
}

TEST_F(ListRenderTest, StreamDestinationGetsTheSamePixelsAsAnInMemoryOne)
{
    const std::vector<std::uint8_t> reference = referenceRender();
    // The render reached every image and left the canvas alone elsewhere.
    for (const auto& e : entries)
        EXPECT_FALSE(samePixel(pixelAt(reference, canvasSize.width, canvasX(e->params), canvasY(e->params)),
                               canvasFill));
    // Column 400 and row 10 are about yaw 281 and pitch 83, a direction none of the photographs
    // covers.
    EXPECT_TRUE(samePixel(pixelAt(reference, canvasSize.width, 400, 10), canvasFill));

    std::vector<SamplerContext> list = contexts(false);
    // The same in-memory sources go into a stream image this time, so a difference from the
    // reference can come only from the destination side.
    StreamImage canvas(canvasSize.width, canvasSize.height, PixelType::Rgba8);
    fillCanvas(canvas);
    RenderInStreamImage destination(&canvas);
    renderImageListInMemory(list, destination, canvasSize, nullptr, view);
    EXPECT_TRUE(pixelsOf(canvas) == reference);
}

TEST_F(ListRenderTest, StreamSourcesRenderLikeInMemoryOnesAndTheirCopiesAreDeleted)
{
    const std::vector<std::uint8_t> reference = referenceRender();
    struct Case
    {
        const char* name;
        bool streamContexts;
        bool openOneBefore; // the second context already holds its stream copy
        bool listRender;    // renderImageList (stream sources), else the in-memory render
    };
    // The cases cross the kind of context with the kind of render. The last two pair a context
    // with the render of the other kind, which has to convert it first.
    const Case cases[] = {
        {"stream contexts", true, false, true},
        {"a copy opened before the render", true, true, true},
        {"in-memory contexts become stream sources", false, false, true},
        {"stream contexts rendered in memory", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entries are shared by all cases, so the copy counts of the case before must be
        // cleared.
        for (const auto& e : entries) e->streamCopies = 0;
        // Taken before the contexts exist, so that copies opened by hand below count as leaks too
        // if they survive the render.
        const int liveImages = StreamImage::registeredImageCount();
        std::vector<SamplerContext> list = contexts(c.streamContexts);
        if (c.openOneBefore) {
            // Gives the second context a copy of its own before the render, which must then use it
            // and still delete it at the end.
            list[1].openStreamImage(nullptr, kinds[1]);
            ASSERT_TRUE(list[1].ownsStream);
        }
        tbaseImageData canvas(canvasSize.width, canvasSize.height, PixelType::Rgba8);
        fillCanvas(canvas);
        RenderInImgData destination(&canvas);
        if (c.listRender)
            renderImageList(list, destination, canvasSize, nullptr, nullptr, view);
        else
            renderImageListInMemory(list, destination, canvasSize, nullptr, view);
        EXPECT_TRUE(pixelsOf(canvas) == reference);

        for (std::size_t i = 0; i < list.size(); ++i) {
            const SamplerContext& s = list[i];
            // The render called decides the source kind, not the way the context was built: the
            // in-memory render turns stream contexts back into in-memory ones.
            EXPECT_EQ(s.streamSource, c.listRender) << i;
            if (c.listRender) {
                EXPECT_EQ(s.streamImage.load(), nullptr) << i;
                EXPECT_FALSE(s.ownsStream) << i;
                // At least one, not exactly one, so the test does not fix how often a copy may be
                // made again during a render.
                EXPECT_GE(entries[i]->streamCopies, 1) << i;
            } else {
                EXPECT_EQ(entries[i]->streamCopies, 0) << i;
            }
        }
        // Checked while the list is still alive, so the copies must have been deleted by the
        // render itself and not by the contexts' destructors.
        EXPECT_EQ(StreamImage::registeredImageCount(), liveImages);
    }
}

TEST_F(ListRenderTest, KernelsAreSetUpFromTheDestinationAndTheCaller)
{
    ColourContext colour;
    tbaseImageData canvas8(8, 8, PixelType::Rgba8), canvas16(8, 8, PixelType::Rgba16);
    RenderInImgData destination8(&canvas8), destination16(&canvas16);
    struct Case
    {
        const char* name;
        RenderDestination* destination;
        ColourContext* colour;
        ListRenderOptions options;
        int releaseKind;
        int rowMode;
    };
    // Row mode 2 is expected for the 8-bit destination and 3 for the 16-bit one. The second case
    // gives every option a value of its own, with the offsets 5 and -7 unequal, so that a swap or
    // a lost sign is caught.
    const Case cases[] = {
        {"list render, 8-bit", &destination8, &colour, {}, 1, 2},
        {"in memory, 16-bit, the caller's blending",
         &destination16,
         nullptr,
         {BlendMode::Over, WeightMode::ExposureFusion, 5, -7},
         0,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SamplerContext> list = contexts(false);
        ListRenderKernels k(list, *c.destination, c.colour, c.options, c.releaseKind);
        EXPECT_EQ(k.rowMode, c.rowMode);
        const RowKernelContext& x = k.context;
        // The kernel context points at the caller's list and does not copy it, so the list has to
        // outlive the kernels.
        EXPECT_EQ(x.samplers, &list);
        EXPECT_EQ(x.destination, c.destination);
        EXPECT_EQ(x.blendMode, c.options.blendMode);
        EXPECT_EQ(x.weightMode, c.options.weightMode);
        EXPECT_EQ(x.xOffset, c.options.xOffset);
        EXPECT_EQ(x.rowOffset, c.options.rowOffset);
        // Without a colour context the shared default converter is used, so the pointer is set in
        // both cases.
        EXPECT_EQ(x.converter, c.colour ? &c.colour->converter : &defaultPixelConverter);
        // Neutral exposure fusion: the values of fresh settings.
        const FusionParameters fresh;
        EXPECT_EQ(x.fusion.fusionMidLevel, fresh.fusionMidLevel);
        EXPECT_EQ(x.fusion.fusionBaseWidth, fresh.fusionBaseWidth);
        EXPECT_EQ(x.fusion.fusionWidthDark, fresh.fusionWidthDark);
        EXPECT_EQ(x.fusion.fusionWidthBright, fresh.fusionWidthBright);
        EXPECT_FLOAT_EQ(x.fusion.fusionFactorDark, fresh.fusionFactorDark);
        EXPECT_FLOAT_EQ(x.fusion.fusionFactorBright, fresh.fusionFactorBright);
        EXPECT_TRUE(samePixel(x.background8, {255, 255, 255, 255}));
        EXPECT_EQ(x.background16.b, 0xFFFF);
        EXPECT_EQ(x.background16.a, 0xFFFF);
        // 0x3C00 is 1.0 as a half. The half and float backgrounds are white with weight 0, where
        // the integer ones are white with full transparency; both stand for an empty pixel.
        EXPECT_EQ(x.backgroundHalf.r, 0x3C00);
        EXPECT_EQ(x.backgroundHalf.a, 0x0000);
        EXPECT_EQ(x.backgroundFloat.g, 1.0f);
        EXPECT_EQ(x.backgroundFloat.a, 0.0f);

        // Rows release stream copies for release kind 1; with kind 0 there is nothing to release
        // and the hook stays null.
        EXPECT_EQ(k.table.releaseRows, c.releaseKind == 1 ? &releasePassedStreamImages : nullptr);
        RowRenderOptions o;
        ASSERT_TRUE(rowRenderOptions(c.rowMode, &o));
        RowKernelFn expected = nullptr;
        // The expected kernel is worked out from the row mode's decoded options and the
        // destination's pixel type, then compared by address. A change to the meaning of a row
        // mode therefore moves both sides together.
        selectRowKernel(&expected, PixelType::Rgba8, c.destination->pixelType(), o.correction, o.to15Bit,
                        o.background, o.opaque, o.fade, 0);
        // Must stop the test on failure, because the next line indexes the table.
        ASSERT_EQ(k.table.kernels.size(), list.size());
        EXPECT_EQ(k.table.kernels[0], expected);
    }
}

// A rectilinear canvas is one view (yaw, pitch, roll and field of view in the extent): the view
// of a photograph's own orientation and field of view, at its size, gives the photograph back
// pixel for pixel, upright and unmirrored, whatever its pitch and roll.
TEST_F(ListRenderTest, ViewOfAPhotographsOwnFrameIsThePhotograph)
{
    for (const auto& entry : entries) {
        const ImageParams& p = entry->params;
        SCOPED_TRACE(testing::Message() << "yaw " << p.yaw << " pitch " << p.pitch << " roll " << p.roll);
        // A list of this one image, so no neighbour can cover it, with nearest sampling so that
        // pixels are taken over without mixing.
        std::vector<SamplerContext> list{SamplerContext(entry->handle(), 1, false, false,
                                                        int(InterpolationKind::Nearest), nullptr)};
        const ImageSize size{entry->image->width(), entry->image->height()};
        tbaseImageData canvas(size.width, size.height, PixelType::Rgba8);
        fillCanvas(canvas);
        RenderInImgData destination(&canvas);
        // The extent carries yaw, pitch, roll and horizontal field of view, in that order. With
        // the canvas at the photograph's size, each canvas pixel centre then falls on a source
        // pixel centre.
        const RenderView own{ProjectionKind::Rectilinear, {p.yaw, p.pitch, p.roll, p.hfov}};
        renderImageListInMemory(list, destination, size, nullptr, own);
        int differing = 0;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const PixelRgba8 a = canvas.rowAs<PixelRgba8>(y)[x], b = entry->image->rowAs<PixelRgba8>(y)[x];
                // Only the colours are compared; a difference in alpha would not be noticed here.
                differing += a.r != b.r || a.g != b.g || a.b != b.b;
            }
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(ListRenderTest, InMemoryRenderPlacesAndBlendsAsTheCallerSays)
{
    const std::vector<std::uint8_t> reference = referenceRender();

    // Offsets move the whole canvas inside a larger destination.
    constexpr int dx = 7, dy = 5;
    std::vector<SamplerContext> list = contexts(false);
    tbaseImageData larger(canvasSize.width + dx, canvasSize.height + dy, PixelType::Rgba8);
    fillCanvas(larger);
    RenderInImgData destination(&larger);
    renderImageListInMemory(list, destination, canvasSize, nullptr, view, {}, nullptr, BlendMode::Overwrite,
                            WeightMode::None, dx, dy);
    int mismatches = 0;
    for (int y = 0; y < larger.height(); ++y)
        for (int x = 0; x < larger.width(); ++x) {
            // The left 7 columns and the top 5 rows must keep the fill. Beyond them the reference
            // appears shifted: pixel (7, 5) must equal reference pixel (0, 0).
            const PixelRgba8 expected =
                x < dx || y < dy ? canvasFill : pixelAt(reference, canvasSize.width, x - dx, y - dy);
            mismatches += !samePixel(larger.rowAs<PixelRgba8>(y)[x], expected);
        }
    EXPECT_EQ(mismatches, 0);

    // Over lets the canvas show through the partly transparent source pixels that overwriting
    // replaces it with.
    tbaseImageData canvas(canvasSize.width, canvasSize.height, PixelType::Rgba8);
    fillCanvas(canvas);
    RenderInImgData over(&canvas);
    renderImageListInMemory(list, over, canvasSize, nullptr, view, {}, nullptr, BlendMode::Over);
    int differing = 0;
    const std::vector<std::uint8_t> blended = pixelsOf(canvas);
    // Steps through the alpha bytes, every fourth byte from index 3. The test asks that blending
    // changes some of them, not by how much.
    for (std::size_t i = 0; i < blended.size(); i += 4) differing += blended[i + 3] != reference[i + 3];
    EXPECT_GT(differing, 0);
}

TEST_F(ListRenderTest, HalfCanvasesHoldTheFloatRenderNarrowed)
{
    // The same list into a float and a half canvas through the tiled renderer: every half pixel
    // is the float pixel truncated, and the images did reach both canvases.
    std::vector<SamplerContext> list = contexts(false);
    tbaseImageData canvasFloat(canvasSize.width, canvasSize.height, PixelType::RgbaFloat);
    tbaseImageData canvasHalf(canvasSize.width, canvasSize.height, PixelType::RgbaHalf);
    for (int y = 0; y < canvasSize.height; ++y) {
        // 16 bytes a pixel for four floats and 8 for four halves. All-zero bytes are weight 0, an
        // empty pixel in both formats.
        std::memset(canvasFloat.rowPointer(y), 0, std::size_t(canvasSize.width) * 16);
        std::memset(canvasHalf.rowPointer(y), 0, std::size_t(canvasSize.width) * 8);
    }
    RenderInImgData toFloat(&canvasFloat), toHalf(&canvasHalf);
    renderImageListInMemory(list, toFloat, canvasSize, nullptr, view);
    // Reuses the contexts of the float render, so this also relies on a list being fit for a
    // second in-memory render.
    renderImageListInMemory(list, toHalf, canvasSize, nullptr, view);
    int covered = 0, mismatches = 0;
    for (int y = 0; y < canvasSize.height; ++y)
        for (int x = 0; x < canvasSize.width; ++x) {
            const PixelRgbaFloat& f = canvasFloat.rowAs<PixelRgbaFloat>(y)[x];
            PixelRgbaHalf narrowed;
            rgbaFloatToHalf(f, narrowed);
            covered += f.a > 0.0f;
            // Compares the bytes, so a differing sign of zero or NaN pattern counts as a mismatch
            // as well.
            mismatches += std::memcmp(&narrowed, &canvasHalf.rowAs<PixelRgbaHalf>(y)[x], 8) != 0;
        }
    EXPECT_GT(covered, 1000);
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ListRenderTest, ImagesAreOrderedByFootprintTopAndTheHookRunsBeforeTheTiles)
{
    ColourContext colour;
    std::vector<SamplerContext> list = contexts(true);
    tbaseImageData canvas(canvasSize.width, canvasSize.height, PixelType::Rgba8);
    fillCanvas(canvas);
    const std::vector<std::uint8_t> untouched = pixelsOf(canvas);
    RenderInImgData destination(&canvas);
    std::vector<ImageOrderRecord> order;
    IntRect area;
    int hookCalls = 0;
    // The order and area are outputs filled by the render. The hook receives the caller's own
    // order, list and colour context by address, which the checks inside rely on.
    renderImageList(
        list, destination, canvasSize, &area, &order, view, {}, nullptr, &colour,
        [&](std::vector<ImageOrderRecord>* o, std::vector<SamplerContext>& l, int zero, ColourContext* c) {
            ++hookCalls;
            EXPECT_EQ(o, &order);
            EXPECT_EQ(o->size(), 3u);
            EXPECT_EQ(&l, &list);
            EXPECT_EQ(zero, 0);
            EXPECT_EQ(c, &colour);
            // The canvas must still hold its fill while the hook runs, so the hook can act on the
            // order before it affects a pixel.
            EXPECT_TRUE(pixelsOf(canvas) == untouched);
        });
    EXPECT_EQ(hookCalls, 1);

    // The photograph pitched up starts highest, the one pitched down lowest.
    ASSERT_EQ(order.size(), 3u);
    // The records are sorted by the top edge y0, and image is the index into the list, which
    // itself keeps its sequence.
    EXPECT_EQ(order[0].image, 2);
    EXPECT_EQ(order[1].image, 1);
    EXPECT_EQ(order[2].image, 0);
    for (const ImageOrderRecord& r : order) {
        // The footprint is stored as x0, y0, x1, y1 and must agree with the order record of the
        // same image.
        const int* f = list[r.image].footprint;
        EXPECT_EQ((IntRect{f[0], f[1], f[2], f[3]}), (IntRect{r.x0, r.y0, r.x1, r.y1}));
        EXPECT_FALSE((IntRect{r.x0, r.y0, r.x1, r.y1}).empty());
    }
    // The area spans all footprints vertically. Its top is the first record's by the sorting; its
    // bottom is the last record's because the lowest photograph here also ends lowest.
    EXPECT_EQ(area.y0, order[0].y0);
    EXPECT_EQ(area.y1, order[2].y1);

    // Without an order the contexts still get their boxes, replacing those of an earlier render.
    std::vector<SamplerContext> again = contexts(true);
    // Puts stale boxes in place first, so a render that merely extended or skipped them would
    // fail.
    for (SamplerContext& s : again) std::fill(std::begin(s.footprint), std::end(s.footprint), 7);
    renderImageList(again, destination, canvasSize, nullptr, nullptr, view);
    for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_TRUE(std::equal(std::begin(again[i].footprint), std::end(again[i].footprint),
                               std::begin(list[i].footprint)))
            << i;
}

TEST_F(ListRenderTest, DegenerateImagesNeitherCrashNorSpoilTheOthers)
{
    const std::vector<std::uint8_t> reference = referenceRender();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        // Points to the parameter to be spoiled; null stands for the case that takes the image
        // away instead.
        double ImageParams::*field;
        double value;
    };
    // Besides values that are not finite, these include the ends of the field of view: a flat
    // image plane scales with tan(hfov / 2), which is 0 at 0 degrees and grows without limit
    // towards 180.
    const Case cases[] = {
        {"yaw not a number", &ImageParams::yaw, nan},
        {"pitch infinite", &ImageParams::pitch, inf},
        {"hfov not a number", &ImageParams::hfov, nan},
        {"hfov 0", &ImageParams::hfov, 0.0},
        {"hfov 180", &ImageParams::hfov, 180.0},
        {"hfov infinite", &ImageParams::hfov, inf},
        {"no image", nullptr, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first image is the broken one; the others are rendered over it.
        ImageParams& broken = entries[0]->params;
        const ImageParams kept = broken;
        std::unique_ptr<tbaseImageData> keptImage;
        if (c.field)
            broken.*c.field = c.value;
        else
            keptImage = std::move(entries[0]->image);
        for (bool stream : {true, false}) {
            // Built anew for each render, after the entry was spoiled, so that the contexts see
            // the broken value.
            std::vector<SamplerContext> list = contexts(stream);
            tbaseImageData canvas(canvasSize.width, canvasSize.height, PixelType::Rgba8);
            fillCanvas(canvas);
            RenderInImgData destination(&canvas);
            if (stream)
                renderImageList(list, destination, canvasSize, nullptr, nullptr, view);
            else
                renderImageListInMemory(list, destination, canvasSize, nullptr, view);
            const std::vector<std::uint8_t> result = pixelsOf(canvas);
            // Only the centres of the two intact images are compared. The whole canvas could not
            // be, since the reference also contains the first image, which is missing or misplaced
            // here.
            for (int i : {1, 2}) {
                const int x = canvasX(entries[i]->params), y = canvasY(entries[i]->params);
                EXPECT_TRUE(samePixel(pixelAt(result, canvasSize.width, x, y),
                                      pixelAt(reference, canvasSize.width, x, y)))
                    << "image " << i << (stream ? ", stream" : ", in memory");
            }
        }
        // The entry must be whole again before the next case, which would otherwise test two
        // faults at once.
        broken = kept;
        if (keptImage) entries[0]->image = std::move(keptImage);
    }
}

} // namespace
} // namespace norv::test
