#pragma once

// A rig for the kernels that write float and half-float destinations: one destination of either
// format, one source of any kernel format, one context. Pixels are handed in as floats and
// converted to the formats involved, so one table of cases serves every family.
#include "RowKernelTestSupport.h"

#include "engine/image/PixelTypes.h"
#include "lib/2D/HalfFloat.h"

#include <array>
#include <cstring>
#include <ostream>

namespace norv::test {

inline int kernelPixelType(QMRenderer::KernelFormat f)
{
    switch (f) {
    case QMRenderer::KernelFormat::U8:
        return PixelType::Rgba8;
    case QMRenderer::KernelFormat::U16:
        return PixelType::Rgba16;
    case QMRenderer::KernelFormat::Half:
        return PixelType::RgbaHalf;
    case QMRenderer::KernelFormat::Float:
        return PixelType::RgbaFloat;
    }
    return 0;
}

inline std::uint16_t half(float v)
{
    std::uint16_t h;
    floatToHalf(&h, v);
    return h;
}

inline PixelRgbaHalf narrow(const PixelRgbaFloat& f)
{
    PixelRgbaHalf h;
    rgbaFloatToHalf(f, h);
    return h;
}

inline PixelRgbaFloat widen(const PixelRgbaHalf& h)
{
    PixelRgbaFloat f;
    rgbaHalfToFloat(h, f);
    return f;
}

// The bytes of one pixel of any format, compared bit for bit.
struct PixelBytes
{
    std::array<std::uint8_t, 16> bytes{};
    int size = 0;

    template <class Pixel> static PixelBytes of(const Pixel& p)
    {
        PixelBytes b;
        b.size = int(sizeof(Pixel));
        std::memcpy(b.bytes.data(), &p, sizeof(Pixel));
        return b;
    }
    template <class Pixel> Pixel as() const
    {
        Pixel p;
        std::memcpy(&p, bytes.data(), sizeof(Pixel));
        return p;
    }
    bool operator==(const PixelBytes& o) const { return size == o.size && bytes == o.bytes; }
};

inline std::ostream& operator<<(std::ostream& out, const PixelBytes& p)
{
    if (p.size == 16) {
        const auto f = p.as<PixelRgbaFloat>();
        return out << "(" << f.b << ", " << f.g << ", " << f.r << ", a " << f.a << ")";
    }
    const auto h = p.as<PixelRgbaHalf>();
    return out << "half(" << halfToFloat(h.b) << ", " << halfToFloat(h.g) << ", " << halfToFloat(h.r)
               << ", a " << halfToFloat(h.a) << ")";
}

struct LinearRig : KernelRig
{
    LinearRig(QMRenderer::KernelFormat dst, QMRenderer::KernelFormat src, int width, int height = 3,
              bool layers = true)
        : KernelRig(kernelPixelType(src), width, height, true, layers, kernelPixelType(dst)), dst(dst),
          src(src)
    {
    }

    // A float pixel in the destination's format.
    PixelBytes destinationPixel(const PixelRgbaFloat& f) const
    {
        return dst == QMRenderer::KernelFormat::Float ? PixelBytes::of(f) : PixelBytes::of(narrow(f));
    }
    void setBackground(const PixelRgbaFloat& f)
    {
        context.backgroundFloat = f;
        context.backgroundHalf = narrow(f);
    }
    void fillDestination(const PixelBytes& p)
    {
        if (dst == QMRenderer::KernelFormat::Float)
            destination.fill(p.as<PixelRgbaFloat>());
        else
            destination.fill(p.as<PixelRgbaHalf>());
    }
    void setDestination(int x, int y, const PixelBytes& p, int layer = 0)
    {
        std::memcpy(&destination.pixel<std::uint8_t>(x * p.size, y, layer), p.bytes.data(), p.size);
    }
    PixelBytes pixelBytes(int x, int y, int layer = 0)
    {
        if (dst == QMRenderer::KernelFormat::Float)
            return PixelBytes::of(destination.pixel<PixelRgbaFloat>(x, y, layer));
        return PixelBytes::of(destination.pixel<PixelRgbaHalf>(x, y, layer));
    }
    // The destination pixel as floats (half pixels widened exactly).
    PixelRgbaFloat pixelAsFloat(int x, int y, int layer = 0)
    {
        if (dst == QMRenderer::KernelFormat::Float) return destination.pixel<PixelRgbaFloat>(x, y, layer);
        return widen(destination.pixel<PixelRgbaHalf>(x, y, layer));
    }

    // Source pixels in their own format: the float is narrowed for half sources; for integer
    // sources colour is scaled to full range and opacity 1 becomes transparency 0.
    template <class Pixel> void fillSourceWith(const Pixel& p) { source.fill(p); }
    void fillSource(const PixelRgbaFloat& f)
    {
        switch (src) {
        case QMRenderer::KernelFormat::U8:
            source.fill(PixelRgba8{std::uint8_t(f.b * 255), std::uint8_t(f.g * 255), std::uint8_t(f.r * 255),
                                   std::uint8_t((1.0f - f.a) * 255)});
            break;
        case QMRenderer::KernelFormat::U16:
            source.fill(PixelRgba16{std::uint16_t(f.b * 65535), std::uint16_t(f.g * 65535),
                                    std::uint16_t(f.r * 65535), std::uint16_t((1.0f - f.a) * 65280)});
            break;
        case QMRenderer::KernelFormat::Half:
            source.fill(narrow(f));
            break;
        case QMRenderer::KernelFormat::Float:
            source.fill(f);
            break;
        }
    }

    QMRenderer::KernelFormat dst, src;
};

inline QMRenderer::KernelKey linearKey(QMRenderer::KernelFormat dst, QMRenderer::KernelFormat src, bool corr,
                                       bool bg, bool opaque, bool fade, QMRenderer::WeightClass w)
{
    return {dst, src, corr, false, bg, opaque, fade, w};
}

} // namespace norv::test
