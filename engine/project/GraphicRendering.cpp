/*
 * Draws graphics over an already rendered destination, taking one of two paths for each overlay. A
 * flagged overlay goes to the image list renderer as a one-image list, while an unflagged one is
 * drawn here by walking destination pixels, mapping each back into the picture, sampling it and
 * blending the sample. The flat planar path inverts a rotated rectangle, and the 3D view goes
 * through normalised panorama coordinates instead, but both end in blendPixel, which converts
 * between sample formats. Integer formats store transparency in their fourth channel and float
 * formats opacity, so conversions between them must flip it. The sampler table belongs to the
 * picture and is shared by these draws, so each planar draw sets its interpolation before fetching
 * the sample function.
 */
#include "engine/project/GraphicRendering.h"

#include "engine/geometry/Camera3D.h"
#include "engine/image/Compositing.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/project/GraphicPlacement.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/render/ImageListRenderer.h"
#include "engine/sampler/SamplerContext.h"
#include "lib/2D/HalfFloat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv {

namespace {

// The sample layouts blendPixel can read and write. None stands for every other pixel type, and
// both planar loops return on it before locking a row.
enum class Depth
{
    U8,
    U16,
    Half,
    Float,
    None
};

// 8192 (signed 16-bit) is handled as 4096 throughout.
Depth depthOf(int pixelType)
{
    switch (pixelType) {
    case PixelType::Rgba8: return Depth::U8;
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed: return Depth::U16;
    case PixelType::RgbaHalf: return Depth::Half;
    case PixelType::RgbaFloat: return Depth::Float;
    default: return Depth::None;
    }
}

// One sample of the graphic in its own format.
union Sample
{
    PixelRgba8 u8;
    PixelRgba16 u16;
    PixelRgbaHalf half;
    PixelRgbaFloat single;
};

// Over for float pixels: nothing for a <= 0, a copy for a >= 1, else a mix and the larger opacity.
void overFloat(const PixelRgbaFloat& s, PixelRgbaFloat& d)
{
    const float a = s.a;
    // Written as a negated comparison so that a NaN opacity also leaves the destination alone.
    if (!(a > 0.0f))
        return;
    if (a >= 1.0f) {
        d = s;
        return;
    }
    // With s.b = 0.6, d.b = 0.2 and a = 0.25 the result is 0.2 + 0.4 * 0.25 = 0.3.
    d.b = d.b + (s.b - d.b) * a;
    d.g = d.g + (s.g - d.g) * a;
    d.r = d.r + (s.r - d.r) * a;
    if (a > d.a)
        d.a = a;
}

// Half and float destinations mark every pixel of an 8- or 16-bit graphic's box as covered
// beyond full opacity, a = 0 included, which the blenders read as "graphic here".
void raise(PixelRgbaHalf& d, float a)
{
    // The offset puts even a = 0 above 1 (1.001), and a = 0.5 gives 1.501. Taking the maximum
    // keeps a higher mark left by an earlier graphic.
    const float opacity = std::max(halfToFloat(d.a), a + 1.001f);
    // The conversion back writes all four channels, so the colours have to be carried along
    // although only the opacity changes.
    PixelRgbaFloat f{halfToFloat(d.b), halfToFloat(d.g), halfToFloat(d.r), opacity};
    rgbaFloatToHalf(f, d);
}

void raise(PixelRgbaFloat& d, float a)
{
    d.a = std::max(d.a, a + 1.001f);
}

// Opacity of a 16-bit transparency. 65280 is 255 * 256, so every value whose high byte is 255
// counts as fully transparent, in line with the 8-bit format; 32640 gives 0.5 and 0 gives 1.
float opacity16(std::uint16_t t)
{
    return t >= 65280 ? 0.0f : (65280.0f - t) / 65280.0f;
}

// Converts one sample to the destination's format and blends it over the pixel. The graphic
// argument tells which member of the union the sampler filled, so it must be the depth the sample
// function was chosen for. The inner defaults stand for Float, since callers have already turned
// away None. With raiseOpacity false the pixel is only blended and gets no coverage mark.
void blendPixel(Depth graphic, const Sample& s, Depth target, std::uint8_t* pixel, bool raiseOpacity = true)
{
    const PixelConverter& c = defaultPixelConverter;
    switch (target) {
    case Depth::U8: {
        PixelRgba8& d = *reinterpret_cast<PixelRgba8*>(pixel);
        PixelRgba8 p{};
        switch (graphic) {
        case Depth::U8: p = s.u8; break;
        case Depth::U16:
            // Keeping the high byte preserves the transparency sense: 65280 becomes 255, still
            // fully transparent.
            p = PixelRgba8{static_cast<std::uint8_t>(s.u16.b >> 8), static_cast<std::uint8_t>(s.u16.g >> 8),
                           static_cast<std::uint8_t>(s.u16.r >> 8), static_cast<std::uint8_t>(s.u16.a >> 8)};
            break;
        case Depth::Half: c.halfToRgba8(s.half, p); break;
        default: c.floatToRgba8(s.single, p); break;
        }
        blendOverRgba8(p, d);
        return;
    }
    case Depth::U16: {
        PixelRgba16& d = *reinterpret_cast<PixelRgba16*>(pixel);
        PixelRgba16 p{};
        switch (graphic) {
        case Depth::U8:
            // Multiplying by 257 spreads the 8-bit range over the full 16-bit one, 255 becoming
            // exactly 65535, so a fully transparent sample stays so.
            p = PixelRgba16{static_cast<std::uint16_t>(s.u8.b * 257), static_cast<std::uint16_t>(s.u8.g * 257),
                            static_cast<std::uint16_t>(s.u8.r * 257), static_cast<std::uint16_t>(s.u8.a * 257)};
            break;
        case Depth::U16: p = s.u16; break;
        case Depth::Half: c.halfToRgba16(s.half, p); break;
        default: c.floatToRgba16(s.single, p); break;
        }
        blendOverRgba16(p, d);
        return;
    }
    case Depth::Half: {
        PixelRgbaHalf& d = *reinterpret_cast<PixelRgbaHalf*>(pixel);
        PixelRgbaHalf p{};
        float a = 0.0f;
        switch (graphic) {
        case Depth::U8:
            c.rgba8ToHalf(s.u8, p);
            // This value only feeds the coverage mark below; the blend uses the opacity the
            // converter left in p.
            a = s.u8.a == 255 ? 0.0f : (255 - s.u8.a) / 255.0f;
            break;
        case Depth::U16: {
            const std::uint16_t rgb[3] = {s.u16.b, s.u16.g, s.u16.r};
            std::uint16_t out[3];
            c.rgb16ToHalf(rgb, out);
            a = opacity16(s.u16.a);
            PixelRgbaFloat f{halfToFloat(out[0]), halfToFloat(out[1]), halfToFloat(out[2]), a};
            rgbaFloatToHalf(f, p);
            break;
        }
        case Depth::Half: p = s.half; break;
        default: rgbaFloatToHalf(s.single, p); break;
        }
        blendOverRgbaHalf(p, d);
        // Marking comes after blending, so the blend still sees the opacity the destination had
        // before this graphic.
        if (raiseOpacity && (graphic == Depth::U8 || graphic == Depth::U16))
            raise(d, a);
        return;
    }
    case Depth::Float: {
        PixelRgbaFloat& d = *reinterpret_cast<PixelRgbaFloat*>(pixel);
        PixelRgbaFloat p{};
        switch (graphic) {
        case Depth::U8:
            c.rgba8ToFloat(s.u8, p);
            // Flips stored transparency to the opacity overFloat expects: 255 becomes 0, and 51
            // becomes 204 / 255 = 0.8.
            p.a = s.u8.a == 255 ? 0.0f : (255 - s.u8.a) / 255.0f;
            break;
        case Depth::U16: {
            const std::uint16_t rgb[3] = {s.u16.b, s.u16.g, s.u16.r};
            float out[3];
            c.rgb16ToFloat(rgb, out);
            p = PixelRgbaFloat{out[0], out[1], out[2], opacity16(s.u16.a)};
            break;
        }
        case Depth::Half: p = {halfToFloat(s.half.b), halfToFloat(s.half.g), halfToFloat(s.half.r), halfToFloat(s.half.a)}; break;
        default: p = s.single; break;
        }
        overFloat(p, d);
        // Must follow overFloat: an opaque sample is copied whole, opacity included, and would
        // wipe out a mark set earlier.
        if (raiseOpacity && (graphic == Depth::U8 || graphic == Depth::U16))
            raise(d, p.a);
        return;
    }
    default: return;
    }
}

SamplerSlot slotOf(Depth depth)
{
    switch (depth) {
    case Depth::U8: return SamplerSlot::U8;
    case Depth::U16: return SamplerSlot::U16;
    case Depth::Half: return SamplerSlot::Half;
    default: return SamplerSlot::Float;
    }
}

// Bytes per destination pixel, used to step along a locked row; the 16-bit and half formats both
// take 8.
std::size_t bytesOf(Depth depth)
{
    return depth == Depth::U8 ? 4 : depth == Depth::Float ? 16 : 8;
}

// Draws a planar graphic by inverse mapping: it rotates the four corners to find the bounding box,
// clips that, then turns each pixel in it back into picture coordinates. The whole box is sampled
// and blended, including its corners outside the rotated picture. The caller must have checked
// that the picture exists and has a positive size, since the scale divides by its width.
void renderPlanar(RenderDestination& destination, int interpolation, int width, int height,
                  const GraphicOverlayList::Overlay& overlay, bool useOutputPlacement, const IntRect& clip)
{
    PanoImage& picture = *overlay.entry->loadedImage;
    const Depth graphic = depthOf(picture.pixelType());
    const Depth target = depthOf(destination.pixelType());
    if (graphic == Depth::None || target == Depth::None)
        return;
    const double x = useOutputPlacement ? overlay.x2 : overlay.x;
    const double y = useOutputPlacement ? overlay.y2 : overlay.y;
    const double size = useOutputPlacement ? overlay.size2 : overlay.size;
    const double angle = useOutputPlacement ? overlay.angle2 : overlay.angle;
    const double wg = picture.width(), hg = picture.height();
    const double px = x * width, py = y * height;
    // Size is a fraction of the canvas width, and the height follows from the picture's
    // proportions. On a 4000 pixel wide canvas, size 0.25 and a 500 x 200 picture give 1000 x 400
    // pixels and kx = ky = 0.5.
    const double sw = width * size;
    const double sh = sw * hg / wg;
    if (!(sw > 0.0) || !(sh > 0.0))
        return; // a graphic without extent has no scale to sample with
    const double kx = wg / sw, ky = hg / sh;
    const double c = std::cos(angle), s = std::sin(angle);
    double xs[4], ys[4];
    const double offsets[4][2] = {{-sw / 2, -sh / 2}, {sw / 2, -sh / 2}, {sw / 2, sh / 2}, {-sw / 2, sh / 2}};
    for (int i = 0; i < 4; ++i) {
        xs[i] = px + c * offsets[i][0] - s * offsets[i][1];
        ys[i] = py + s * offsets[i][0] + c * offsets[i][1];
    }
    // The clip's x1 and y1 are exclusive. Limiting the corners to width and -1 gives an empty loop
    // for a graphic wholly off the canvas, provided the clip lies within it, and keeps far-off
    // positions from overflowing the integer casts below.
    const double xmin = std::max<double>(clip.x0, std::min<double>(width, *std::min_element(xs, xs + 4)));
    const double xmax = std::min<double>(clip.x1 - 1, std::max(-1.0, *std::max_element(xs, xs + 4)));
    const double ymin = std::max<double>(clip.y0, std::min<double>(height, *std::min_element(ys, ys + 4)));
    const double ymax = std::min<double>(clip.y1 - 1, std::max(-1.0, *std::max_element(ys, ys + 4)));

    picture.samplerTable.setKind(interpolation);
    const SampleFn sample = picture.samplerTable.slot(slotOf(graphic));
    const std::size_t pixelBytes = bytesOf(target);
    for (int r = static_cast<int>(ymin); r <= ymax; ++r) {
        // Columns are absolute, so the pointer must be that of column 0. A row that yields no
        // pointer is skipped but still unlocked.
        std::uint8_t* row = destination.lockRow(r, 0);
        if (row)
            for (int col = static_cast<int>(xmin); col <= xmax; ++col) {
                const double dx = col - px, dy = r - py;
                Sample value;
                // The inverse of the corner rotation, then scaling, with the graphic's centre
                // landing on the picture's middle. In the example above, a pixel 250 to the right
                // at angle 0 reads picture x = 250 * 0.5 + 250 = 375.
                sample(&picture.samplerTable, (dx * c + dy * s) * kx + wg / 2, (-dx * s + dy * c) * ky + hg / 2,
                       &value);
                blendPixel(graphic, value, target, row + pixelBytes * col);
            }
        destination.unlockRow(r);
    }
}

// Placement comes from the overlay's entry together with the projection and extent, not from x, y,
// size or angle.
void renderSpatial(RenderDestination& destination, int width, int height, const GraphicOverlayList::Overlay& overlay,
                   ProjectionKind kind, const PanoExtent& extent)
{
    std::vector<SamplerContext> samplers;
    samplers.emplace_back(overlay.entry.get(), 2, false, false, 2, nullptr);
    const int type = destination.pixelType();
    const bool floating = type == PixelType::RgbaHalf || type == PixelType::RgbFloat || type == PixelType::RgbaFloat ||
                          type == 0x800000 || type == 0x1000000 || type == PixelType::GrayFloat;
    RenderView view;
    view.kind = kind;
    view.extent = extent;
    renderImageListInMemory(samplers, destination, {width, height}, nullptr, view, {}, nullptr,
                            floating ? QMRenderer::BlendMode::OverRaiseTransparency : QMRenderer::BlendMode::Over,
                            QMRenderer::WeightMode::None, 0, 0);
}

} // namespace

// Draws one overlay and silently does nothing without a loaded picture or with an empty size.
// Interpolation, clip and useOutputPlacement affect planar graphics only; kind and extent only
// spatial ones.
void renderGraphicOverlay(RenderDestination& destination, int interpolation, int width, int height,
                          const GraphicOverlayList::Overlay& overlay, bool useOutputPlacement, ProjectionKind kind,
                          const PanoExtent& extent, const IntRect& clip)
{
    if (!overlay.entry || !overlay.entry->loadedImage || overlay.entry->loadedImage->width() <= 0 ||
        overlay.entry->loadedImage->height() <= 0 || width <= 0 || height <= 0)
        return;
    if (overlay.flag)
        renderSpatial(destination, width, height, overlay, kind, extent);
    else
        renderPlanar(destination, interpolation, width, height, overlay, useOutputPlacement, clip);
}

// Draws in list order, so later graphics cover earlier ones. With wrap360 a planar graphic is
// drawn again one canvas width away, before the next in the list, which keeps the stacking the
// same on both sides of the seam.
void renderGraphicOverlays(const GraphicOverlayList& list, RenderDestination& destination, int interpolation,
                           int width, int height, bool useOutputPlacement, ProjectionKind kind,
                           const PanoExtent& extent, const IntRect& clip, bool wrap360)
{
    for (const GraphicOverlayList::Overlay& overlay : list.items) {
        if (!overlay.entry)
            continue;
        renderGraphicOverlay(destination, interpolation, width, height, overlay, useOutputPlacement, kind, extent,
                             clip);
        if (!wrap360 || overlay.flag)
            continue;
        GraphicOverlayList::Overlay copy = overlay;
        // Moves the centre to the far side of the nearer edge. At width 4000, a 400 pixel wide
        // graphic at x = 0.98 runs from 3720 to 4120; its copy at -0.02 runs from -280 to 120 and
        // supplies the part cut off on the right.
        auto shift = [](double v) { return v < 0.5 ? v + 1.0 : v > 0.5 ? v - 1.0 : v; };
        // Both placements move because useOutputPlacement decides later which one is read.
        copy.x = shift(copy.x);
        copy.x2 = shift(copy.x2);
        renderGraphicOverlay(destination, interpolation, width, height, copy, useOutputPlacement, kind, extent, clip);
    }
}

// Draws a planar graphic into the 3D view by testing every view pixel against the picture. The
// flag is not examined, so the caller has to leave out spatial graphics. Blending leaves no
// coverage mark here.
void renderGraphicOverlay3D(const Camera3D& camera, RenderDestination& destination,
                            const GraphicOverlayList::Overlay& overlay, bool sphericalScheme)
{
    if (!overlay.entry || !overlay.entry->loadedImage || !(overlay.size > 0.0))
        return;
    PanoImage& picture = *overlay.entry->loadedImage;
    const Depth graphic = depthOf(picture.pixelType());
    const Depth target = depthOf(destination.pixelType());
    const int width = destination.width(), height = destination.height();
    if (graphic == Depth::None || target == Depth::None || picture.width() <= 0 || picture.height() <= 0 ||
        width <= 0 || height <= 0)
        return;
    // Each view pixel's ray goes to normalised panorama coordinates and from there into the
    // picture, exactly as picking goes, so that the graphic is seen where it is picked. The picture
    // spans size * 360 degrees at the same scale both ways; the spherical scheme has aspect 2.
    Camera3D view = camera;
    // The rays must match the pixels being written, so the copy takes the destination's size,
    // whatever size the camera carried.
    view.width = width;
    view.height = height;
    picture.samplerTable.setKind(static_cast<int>(InterpolationKind::Nearest));
    const SampleFn sample = picture.samplerTable.slot(slotOf(graphic));
    const std::size_t pixelBytes = bytesOf(target);
    for (int r = 0; r < height; ++r) {
        std::uint8_t* row = destination.lockRow(r, 0);
        if (row)
            for (int col = 0; col < width; ++col) {
                double u, v, gx, gy;
                screenToPanoramaCoords(view, col, r, u, v, sphericalScheme);
                if (!planarGraphicPixel(overlay, u, v, 2.0, gx, gy))
                    continue;
                Sample value;
                sample(&picture.samplerTable, gx - 0.5, gy - 0.5, &value);
                blendPixel(graphic, value, target, row + pixelBytes * col, false);
            }
        destination.unlockRow(r);
    }
}

} // namespace norv
