// The four slot formats: how a tap becomes four float lanes, how a result is written, and the
// empty pixel. A slot's format is both the image's pixel layout and the output's.

// Linear: the stored values are interpolated. Root: the half and float formats interpolate the
// square roots of the colour values and square the result (the kinds with negative lobes), so an
// overshoot can never come out negative; 8- and 16-bit pixels always interpolate their values.
enum class Domain
{
    Linear,
    Root,
};

struct FormatU8
{
    using Pixel = PixelRgba8;
    static constexpr int bytes = 4;
    static void writeEmpty(void* out) { std::memcpy(out, &emptyPixelsU8[0], bytes); }
    template <Domain> static Vec4 load(const std::uint8_t* p) { return vecFromBytes(p); }
    template <Domain> static void storeColour(void* out, Vec4 v)
    {
        storeColourU8(static_cast<std::uint8_t*>(out), v);
    }
};

struct FormatU16
{
    using Pixel = PixelRgba16;
    static constexpr int bytes = 8;
    static void writeEmpty(void* out) { std::memcpy(out, &emptyPixelsU16[0], bytes); }
    template <Domain> static Vec4 load(const std::uint8_t* p)
    {
        return vecFromWords(reinterpret_cast<const std::uint16_t*>(p));
    }
    template <Domain> static void storeColour(void* out, Vec4 v)
    {
        storeColourU16(static_cast<std::uint16_t*>(out), v);
    }
};

struct FormatHalf
{
    using Pixel = PixelRgbaHalf;
    static constexpr int bytes = 8;
    static void writeEmpty(void* out) { std::memcpy(out, &emptyPixelsHalf[0], bytes); }
    // Only B, G and R are read; the fourth lane is 0.
    template <Domain D> static Vec4 load(const std::uint8_t* p)
    {
        const auto* h = reinterpret_cast<const std::uint16_t*>(p);
        if constexpr (D == Domain::Root)
            return vecSet(halfSqrtTable[h[0]], halfSqrtTable[h[1]], halfSqrtTable[h[2]], 0.0f);
        else
            return vecFromHalves3(h);
    }
    template <Domain D> static void storeColour(void* out, Vec4 v)
    {
        if constexpr (D == Domain::Root) v = v * v;
        storeColourHalf(static_cast<std::uint16_t*>(out), v);
    }
};

struct FormatFloat
{
    using Pixel = PixelRgbaFloat;
    static constexpr int bytes = 16;
    static void writeEmpty(void* out) { std::memcpy(out, &emptyPixelsFloat[0], bytes); }
    // In the root domain a negative value gives NaN, which spoils its channel (written as 0).
    template <Domain D> static Vec4 load(const std::uint8_t* p)
    {
        const Vec4 v = vecLoad(reinterpret_cast<const float*>(p));
        if constexpr (D == Domain::Root)
            return vecSqrt(v);
        else
            return v;
    }
    template <Domain D> static void storeColour(void* out, Vec4 v)
    {
        if constexpr (D == Domain::Root) v = v * v;
        storeColourFloat(static_cast<float*>(out), v);
    }
};

// The fourth channel (transparency or opacity) of a written sample: the nearest pixel's, bit for
// bit; it is never interpolated.
template <class Format> inline void copyFourthChannel(void* out, const std::uint8_t* nearest)
{
    constexpr int size = Format::bytes / 4;
    std::memcpy(static_cast<std::uint8_t*>(out) + 3 * size, nearest + 3 * size, size);
}
