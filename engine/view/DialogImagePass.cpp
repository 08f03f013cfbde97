/*
 * Maps source image pixels onto a 32-bit canvas and sets the matching scroll ranges.
 * scrolledDialogView gathers image, converter, zoom and scroll position; a caller may change the
 * offsets before handing the view to drawDialogImage, which fills the rows in parallel through
 * dialogPixel and then applies the display transform. Zoom is image pixels per screen pixel
 * throughout, so image sizes are divided by it and canvas positions multiplied.
 */
#include "engine/view/DialogImagePass.h"

#include "engine/image/ColourContext.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/project/PanoramaBase.h"
#include "engine/view/PRenderHost.h"

#include <QImage>

#include <algorithm>

namespace norv {

namespace {

std::uint32_t word(const PixelRgba8& p)
{
    // Blue sits in the lowest byte and the fourth channel in the highest: r = 0x11, g = 0x22, b =
    // 0x33, a = 0 gives 0x00112233.
    return std::uint32_t(p.b) | std::uint32_t(p.g) << 8 | std::uint32_t(p.r) << 16 | std::uint32_t(p.a) << 24;
}

} // namespace

bool dialogPixel(const tbaseImageData& image, const PixelConverter* converter, int x, int y, DialogPixelRule rule,
                 std::uint32_t fill, std::uint32_t& out)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return false;
    const PixelConverter& conv = converter ? *converter : defaultPixelConverter;
    PixelRgba8 p{};
    switch (canonicalPixelType(image.pixelType())) {
    case PixelType::Rgba8:
        p = image.rowAs<PixelRgba8>(y)[x];
        break;
    case PixelType::Rgba16: {
        const PixelRgba16& s = image.rowAs<PixelRgba16>(y)[x];
        // Keeps the high byte without rounding, so 0x80FF becomes 0x80.
        p = {std::uint8_t(s.b >> 8), std::uint8_t(s.g >> 8), std::uint8_t(s.r >> 8), std::uint8_t(s.a >> 8)};
        break;
    }
    case PixelType::RgbaHalf:
        conv.halfToRgba8(image.rowAs<PixelRgbaHalf>(y)[x], p);
        break;
    case PixelType::RgbaFloat:
        conv.floatToRgba8(image.rowAs<PixelRgbaFloat>(y)[x], p);
        break;
    default:
        return false;
    }
    const std::uint32_t v = word(p);
    switch (rule) {
    case DialogPixelRule::HideTransparent:
        // A top byte of 0xFF marks the pixel as hidden here, while 0x40112233 is shown as
        // 0xFF112233.
        out = (v >> 24) == 0xFF ? fill : (v | 0xFF000000u);
        break;
    case DialogPixelRule::ShowAll:
        out = v & 0xFFFFFFu;
        break;
    case DialogPixelRule::KeepTransparency:
        out = v;
        break;
    }
    return true;
}

DialogImageView scrolledDialogView(const CanvasHost& canvas, const tbaseImageData* image,
                                   const PanoramaBase* document, double zoom)
{
    DialogImageView view;
    view.image = image;
    // The pointer borrows the document's converter, so the view must not outlive it; null makes
    // dialogPixel use the default one.
    view.converter = document && document->colourContext ? &document->colourContext->converter : nullptr;
    view.zoom = zoom;
    view.sx = canvas.scrollValue(CanvasHost::Horizontal);
    view.sy = canvas.scrollValue(CanvasHost::Vertical);
    return view;
}

void drawDialogImage(QImage& target, int width, int height, const DialogImageView& view, DialogPixelRule rule,
                     std::uint32_t fill, ColourContext* colours)
{
    width = std::min(width, target.width());
    height = std::min(height, target.height());
    // Rows are written as 32-bit words, which would overrun a row of a narrower format.
    if (width <= 0 || height <= 0 || target.depth() != 32)
        return;
    const tbaseImageData* image = view.image;
    const bool hasPixels = image && image->hasMemory() && image->width() > 0 && image->height() > 0;
    // Bytes-per-line arithmetic stays in 64 bits: the canvas row pointer comes from scanLine.
    auto body = [&](int y) {
        auto* row = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
        if (!hasPixels) {
            std::fill(row, row + width, fill);
            return;
        }
        // At zoom 2 and scroll 5, canvas row 10 gives 20 + 10 + 0.5, cut to source row 30.
        const int sourceY = int(y * view.zoom + view.sy * view.zoom + 0.5);
        if (sourceY < 0 || sourceY >= image->height()) {
            std::fill(row, row + width, fill);
            return;
        }
        for (int x = 0; x < width; ++x) {
            const int sourceX = int(x * view.zoom + view.sx * view.zoom + 0.5);
            if (!dialogPixel(*image, view.converter, sourceX, sourceY, rule, fill, row[x]))
                row[x] = fill;
        }
    };
    // Each call of body writes only its own row, so the rows need no lock; the display transform
    // needs them finished.
    ThreadPool::parallelFor(poolMain, 0, height, body, LoopSchedule::Chunks);
    if (colours)
        colours->applyDisplayTransform(target, 0, 0, width, height, true);
}

void updateDialogScrollBars(CanvasHost& canvas, const tbaseImageData* image, double zoom, bool repaint)
{
    const int vw = canvas.viewportWidth(), vh = canvas.viewportHeight();
    if (image) {
        // An image 4000 wide at zoom 2 in a viewport of 800 gives 0 to 1200. The scroll value is
        // left to the caller here, as CropRenderer::setZoom rescales it afterwards.
        canvas.setScrollRange(CanvasHost::Horizontal, 0, int(image->width() * (1.0 / zoom)) - vw, vw);
        canvas.setScrollRange(CanvasHost::Vertical, 0, int(image->height() * (1.0 / zoom)) - vh, vh);
        return;
    }
    canvas.setScrollRange(CanvasHost::Horizontal, 0, 10 - vw, vw);
    canvas.setScrollRange(CanvasHost::Vertical, 0, 10 - vh, vh);
    canvas.setScrollValue(CanvasHost::Horizontal, 0);
    canvas.setScrollValue(CanvasHost::Vertical, 0);
    if (repaint) {
        canvas.repaintScrollBar(CanvasHost::Horizontal);
        canvas.repaintScrollBar(CanvasHost::Vertical);
    }
}

} // namespace norv
