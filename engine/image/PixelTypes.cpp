#include "engine/image/PixelTypes.h"

#include <cstddef>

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

// The four channels lie in one run of b, g, r, a (checked below), so every pixel is one
// four-lane conversion read and written in place: these run once per pixel of every blend level.
static_assert(offsetof(PixelRgbaHalf, g) == offsetof(PixelRgbaHalf, b) + 2 &&
              offsetof(PixelRgbaHalf, r) == offsetof(PixelRgbaHalf, b) + 4 &&
              offsetof(PixelRgbaHalf, a) == offsetof(PixelRgbaHalf, b) + 6);
static_assert(offsetof(PixelRgbaFloat, g) == offsetof(PixelRgbaFloat, b) + 4 &&
              offsetof(PixelRgbaFloat, r) == offsetof(PixelRgbaFloat, b) + 8 &&
              offsetof(PixelRgbaFloat, a) == offsetof(PixelRgbaFloat, b) + 12);

void rgbaHalfToFloat(const PixelRgbaHalf& src, PixelRgbaFloat& dst)
{
    halfToFloatX4(&src.b, &dst.b);
}

void rgbaFloatToHalf(const PixelRgbaFloat& src, PixelRgbaHalf& dst)
{
    floatToHalfX4(&src.b, &dst.b);
}

void rgbaFloatToHalfX4(const PixelRgbaFloat& src, PixelRgbaHalf& dst)
{
    floatToHalfX4(&src.b, &dst.b);
}

void rgbFloatToHalfX4(const PixelRgbaFloat& src, PixelRgbaHalf& dst)
{
    floatToHalfX3(&src.b, &dst.b);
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
