#include "engine/image/PixelTypes.h"

namespace norv {
namespace {

struct Layout
{
    int bytes;
    int channels;
    bool isFloat;
};

// Layout of one pixel-type code; nullptr for a value that is no code.
const Layout* layoutOf(int pixelType)
{
    static constexpr Layout rgb8{3, 3, false}, rgba8{4, 4, false}, gray8{1, 1, false}, rgb16{6, 3, false},
        rgba16{8, 4, false}, gray16{2, 1, false}, half{8, 4, true}, rgbFloat{12, 3, true},
        rgbaFloat{16, 4, true}, grayFloat{4, 1, true};
    switch (canonicalPixelType(pixelType)) {
    case PixelType::Rgb8: return &rgb8;
    case PixelType::Rgba8: return &rgba8;
    case PixelType::Gray8: return &gray8;
    case PixelType::Rgb16: return &rgb16;
    case PixelType::Rgba16: case PixelType::Rgba16Signed: return &rgba16;
    case PixelType::Gray16: return &gray16;
    case PixelType::RgbaHalf: return &half;
    case PixelType::RgbFloat: return &rgbFloat;
    case PixelType::RgbaFloat: return &rgbaFloat;
    case PixelType::GrayFloat: return &grayFloat;
    default: return nullptr;
    }
}

} // namespace

// clang-format off
int canonicalPixelType(int pixelType)
{
    switch (pixelType) {
    case 2: case 16: case 32: return PixelType::Rgb8;
    case 8: case 64: case 128: return PixelType::Rgba8;
    case 512: return PixelType::Gray8;
    case 2048: case 0x4000: case 0x8000: return PixelType::Rgb16;
    case 0x10000: case 0x20000: return PixelType::Rgba16;
    case 0x80000: return PixelType::Gray16;
    case 0x800000: return PixelType::RgbFloat;
    case 0x1000000: return PixelType::RgbaFloat;
    default: return pixelType;
    }
}
// clang-format on

void pixelTypeLayout(int pixelType, int* bytes, int* channels)
{
    const Layout* l = layoutOf(pixelType);
    *bytes = l ? l->bytes : 1;
    *channels = l ? l->channels : 1;
}

int bytesPerPixel(int pixelType)
{
    const Layout* l = layoutOf(pixelType);
    return l ? l->bytes : 4;
}

bool isFloatPixelType(int pixelType)
{
    const Layout* l = layoutOf(pixelType);
    return l && l->isFloat;
}

void rgbaHalfToFloat(const PixelRgbaHalf& src, PixelRgbaFloat& dst)
{
    const std::uint16_t h[4] = {src.b, src.g, src.r, src.a};
    float f[4];
    halfToFloatX4(h, f);
    dst = {f[0], f[1], f[2], f[3]};
}

void rgbaFloatToHalf(const PixelRgbaFloat& src, PixelRgbaHalf& dst)
{
    floatToHalf(&dst.b, src.b);
    floatToHalf(&dst.g, src.g);
    floatToHalf(&dst.r, src.r);
    floatToHalf(&dst.a, src.a);
}

void rgbaFloatToHalfX4(const PixelRgbaFloat& src, PixelRgbaHalf& dst)
{
    const float f[4] = {src.b, src.g, src.r, src.a};
    std::uint16_t h[4];
    floatToHalfX4(f, h);
    dst = {h[0], h[1], h[2], h[3]};
}

void rgbFloatToHalfX4(const PixelRgbaFloat& src, PixelRgbaHalf& dst)
{
    const float f[3] = {src.b, src.g, src.r};
    std::uint16_t h[3];
    floatToHalfX3(f, h);
    dst.b = h[0];
    dst.g = h[1];
    dst.r = h[2];
}

void alpha8ToHalfOpacity(const PixelRgba8& src, PixelRgbaHalf& dst)
{
    floatToHalf(&dst.a, opacityFromTransparency8(src.a));
}

void transparency16ToHalfOpacity(const PixelRgba16& src, PixelRgbaHalf& dst)
{
    floatToHalf(&dst.a, opacityFromTransparency16(src.a));
}

} // namespace norv
