/*
 * Builds small in-memory images and pre-warped layers with known pixels for blending tests. The
 * image makers fill a plain pixel array first and then write it into a StreamImage in one go.
 * Half-float layers go into a LayerCopies, which plays the renderer's part by copying stored rows
 * into the destination, so a test knows exactly which pixels reach the blend.
 */
#pragma once

#include "BlendTestSupport.h"

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace seamtest {

using namespace blendtest;

inline std::unique_ptr<StreamImage> grayImage(int w, int h, const std::vector<std::uint8_t>& pixels)
{
    auto image = std::make_unique<StreamImage>(w, h, PixelType::Gray8, true, StreamImage::FillOpaqueBlack);
    writeAll(*image, pixels);
    return image;
}

inline std::unique_ptr<StreamImage> grayImage(int w, int h, std::uint8_t value)
{
    return grayImage(w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h), value));
}

// A 16-bit working image: colour (0..32767) where `present`, empty elsewhere.
template <class Colour, class Present>
std::unique_ptr<StreamImage> signed16Image(int w, int h, Colour colour, Present present)
{
    std::vector<PixelRgba16Signed> px(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            PixelRgba16Signed& p = px[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            if (present(x, y)) {
                const std::int16_t v = std::int16_t(colour(x, y));
                p.b = p.g = p.r = v;
                // Alpha runs the opposite way from the half-float layers below: here 0 marks a
                // present pixel and 0xFFFF an empty one.
                p.a = 0;
            } else {
                p.b = p.g = p.r = 0;
                p.a = 0xFFFF;
            }
        }
    auto image = std::make_unique<StreamImage>(w, h, PixelType::Rgba16Signed, true, StreamImage::FillEmptyBlack);
    writeAll(*image, px);
    return image;
}

} // namespace seamtest

#include "engine/blend/FmbBlendHDR.h"
#include "engine/image/RenderInStreamImage.h"

#include <cstring>

namespace seamtest {

// Groups of one pre-warped layer each, copied into the destination over their footprints.
class LayerCopies : public LayerRenderer
{
public:
    struct Layer
    {
        std::unique_ptr<StreamImage> image;
        // Half-open box in destination pixels. The image shares those coordinates, so nothing is
        // shifted when it is copied.
        IntRect footprint;
    };
    std::vector<Layer> layers;

    IntRect footprint(int group, int) override { return layers[std::size_t(group)].footprint; }
    // The shot's own box, whatever a test's renderer reports as the extent it renders.
    std::vector<IntRect> imageFootprints(int group, int) override { return {layers[std::size_t(group)].footprint}; }
    bool render(int group, int, RenderInStreamImage& destination, const IntRect& rect) override
    {
        // The source's pixel size is used for the offsets in both rows, so the layer must have the
        // destination's pixel format. With 8 bytes per pixel, x0 = 10 and x1 = 30 copy 160 bytes
        // from byte 80.
        StreamImage& src = *layers[std::size_t(group)].image;
        const int bpp = src.bytesPerPixel();
        for (int y = rect.y0; y < rect.y1; ++y) {
            RowPin in(src, y, true, currentWorkerIndex());
            std::uint8_t* out = destination.lockRow(y, 0);
            std::memcpy(out + std::size_t(rect.x0) * bpp, in.data() + std::size_t(rect.x0) * bpp,
                        std::size_t(rect.x1 - rect.x0) * std::size_t(bpp));
            destination.unlockRow(y);
        }
        return true;
    }
};

// A half-float layer of w x h: value(x, y) (0..1, grey) inside [x0, x1), empty elsewhere.
template <class Value> LayerCopies::Layer halfLayer(int w, int h, int x0, int x1, Value value)
{
    std::vector<PixelRgbaHalf> px(std::size_t(w) * std::size_t(h), PixelRgbaHalf{0, 0, 0, 0});
    for (int y = 0; y < h; ++y)
        for (int x = x0; x < x1; ++x) {
            PixelRgbaHalf& p = px[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            // Left unset here, so the callback must fill in three floats for each pixel.
            float rgb[3];
            value(x, y, rgb);
            floatToHalf(&p.b, rgb[0]), floatToHalf(&p.g, rgb[1]), floatToHalf(&p.r, rgb[2]);
            // 0x3C00 is 1.0 as a half float: opaque. Pixels outside the columns keep alpha 0.
            p.a = 0x3C00;
        }
    LayerCopies::Layer layer;
    layer.image = std::make_unique<StreamImage>(w, h, PixelType::RgbaHalf, true, StreamImage::FillEmptyBlack);
    writeAll(*layer.image, px);
    layer.footprint = {x0, 0, x1, h};
    return layer;
}

} // namespace seamtest
