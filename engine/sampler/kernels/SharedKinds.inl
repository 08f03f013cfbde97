// The two kinds whose kernels are the same on every processor: nearest neighbour (12) and the
// alpha-renormalising bicubic (2). Instantiated only in the unit that hosts the shared kernels;
// every variant's table holds those instances.

// Nearest neighbour: v + 0.5 converted toward zero (so column 0 reaches from -1.5 to 0.5); a sum
// that is NaN or beyond the int range counts as outside.
inline bool nearestCell(double v, int* cell)
{
    const double s = v + 0.5;
    if (!(s > -2147483649.0 && s < 2147483648.0)) return false;
    *cell = int(s);
    return true;
}

// Copies the pixel whose cell holds (x, y), unchanged, or writes the empty pixel. Rows never
// wrap; a wrap slot takes one width off a column at or beyond the right edge, never adds one.
template <class Format, bool Wrap, class Source>
inline void nearestPixel(const Source& source, double x, double y, void* out)
{
    int ix = 0;
    int iy = 0;
    if (!nearestCell(y, &iy) || iy < 0 || iy >= source.height || !nearestCell(x, &ix)) {
        Format::writeEmpty(out);
        return;
    }
    if (Wrap && ix >= source.width) ix -= source.width;
    if (ix < 0 || ix >= source.width) {
        Format::writeEmpty(out);
        return;
    }
    const auto row = source.pin(iy);
    std::memcpy(out, row.data() + std::size_t(ix) * Format::bytes, Format::bytes);
}

template <class Format, bool Wrap, class Source>
void sampleNearest(const SamplerTable* table, double x, double y, void* out)
{
    nearestPixel<Format, Wrap>(Source(table), x, y, out);
}

// Alpha-renormalising bicubic (a = -0.75): transparent taps and taps outside the image are left
// out, and the rest is divided by the weight that remains, as long as the left-out weight T stays
// below 0.25. All four channels are interpolated, the fourth like the colours.

// A tap is transparent when its fourth channel equals the empty pixel's: transparency 255 or
// 65535; opacity 0 (either sign) or NaN in half and float pixels.
template <class Format> struct AlphaTaps;

// Neither above nor below 0: +0, -0 or NaN (a NaN compares unequal to everything, so a test of
// `!= 0` would take it for colour and let it spoil the fourth lane of the sum).
inline bool opacityTransparent(float a)
{
    return !(a > 0.0f || a < 0.0f);
}

template <> struct AlphaTaps<FormatU8>
{
    static bool transparent(const std::uint8_t* p) { return p[3] == 255; }
    static Vec4 load(const std::uint8_t* p) { return vecFromBytes(p); }
    static void store(void* out, Vec4 v) { storeLanesU8<4>(static_cast<std::uint8_t*>(out), v); }
};
template <> struct AlphaTaps<FormatU16>
{
    static const std::uint16_t* words(const std::uint8_t* p)
    {
        return reinterpret_cast<const std::uint16_t*>(p);
    }
    static bool transparent(const std::uint8_t* p) { return words(p)[3] == 65535; }
    static Vec4 load(const std::uint8_t* p) { return vecFromWords(words(p)); }
    static void store(void* out, Vec4 v) { storeLanesU16<4>(static_cast<std::uint16_t*>(out), v); }
};
template <> struct AlphaTaps<FormatHalf>
{
    static const std::uint16_t* halves(const std::uint8_t* p)
    {
        return reinterpret_cast<const std::uint16_t*>(p);
    }
    static bool transparent(const std::uint8_t* p) { return opacityTransparent(halfToFloatTable[halves(p)[3]]); }
    static Vec4 load(const std::uint8_t* p)
    {
        const std::uint16_t* h = halves(p);
        return vecSet(halfToFloatTable[h[0]], halfToFloatTable[h[1]], halfToFloatTable[h[2]],
                      halfToFloatTable[h[3]]);
    }
    static void store(void* out, Vec4 v) { storeLanesHalf<4>(static_cast<std::uint16_t*>(out), v); }
};
template <> struct AlphaTaps<FormatFloat>
{
    static bool transparent(const std::uint8_t* p) { return opacityTransparent(reinterpret_cast<const float*>(p)[3]); }
    static Vec4 load(const std::uint8_t* p) { return vecLoad(reinterpret_cast<const float*>(p)); }
    static void store(void* out, Vec4 v) { storeLanesFloat<4>(static_cast<float*>(out), v); }
};

// The distances are formed from the double fraction and rounded to float once each; the weights
// are the unfused a = -0.75 forms.
inline void alphaCubicWeights(double f, float* w)
{
    w[0] = CubicNormal::outer(float(f + 1.0));
    w[1] = CubicNormal::inner(float(f));
    w[2] = CubicNormal::inner(float(1.0 - f));
    w[3] = CubicNormal::outer(float(2.0 - f));
}

template <class Format, bool Wrap, class Source>
void sampleBicubicAlpha(const SamplerTable* table, double x, double y, void* out)
{
    using Taps = AlphaTaps<Format>;
    const Source source(table);
    const int width = source.width;
    const int height = source.height;
    const double xr = Wrap && x >= width ? x - width : x;
    if (!(x >= -1.0) || !(y >= -1.0) || !(xr < width) || !(y < height)) {
        Format::writeEmpty(out);
        return;
    }
    // Floor by truncation after adding 4. The wrap slots take the column from x itself, not from
    // the reduced x; the column chain below brings it back into the image.
    const int ix = int(x + 4.0) - 4;
    const int iy = int(y + 4.0) - 4;
    float wx[4];
    float wy[4];
    alphaCubicWeights(x - ix, wx);
    alphaCubicWeights(y - iy, wy);

    float transparentWeight = 0.0f;
    Vec4 result = vecZero();
    for (int j = 0; j < 4; ++j) {
        const int r = iy - 1 + j;
        Vec4 rowSum = vecZero();
        if (r < 0 || r >= height) {
            for (int k = 0; k < 4; ++k) transparentWeight += wx[k] * wy[j];
        } else {
            const auto row = source.pin(r);
            int c = Wrap ? wrapOnce(ix - 1, width) : ix - 1;
            for (int k = 0; k < 4; ++k) {
                const std::uint8_t* p =
                    c >= 0 && c < width ? row.data() + std::size_t(c) * Format::bytes : nullptr;
                if (!p || Taps::transparent(p))
                    transparentWeight += wx[k] * wy[j];
                else
                    rowSum = rowSum + Taps::load(p) * vecSplat(wx[k]);
                c = Wrap ? wrapOnce(c + 1, width) : c + 1;
            }
        }
        result = result + vecSplat(wy[j]) * rowSum;
    }
    if (transparentWeight >= 0.25f) {
        Format::writeEmpty(out);
        return;
    }
    Taps::store(out, result * vecSplat(1.0f / (1.0f - transparentWeight)));
}
