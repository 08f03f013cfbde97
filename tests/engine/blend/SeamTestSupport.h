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
