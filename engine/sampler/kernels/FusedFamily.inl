// The arithmetic of the two FMA units: every accumulation step is one fused multiply-add (one
// rounding), 8- and 16-bit results are rounded to nearest with ties to even, and a result that
// is not positive (negative, -0 or NaN) is written as +0.

inline constexpr bool fusedFamily = true;

// a * b + c with one rounding per lane.
inline Vec4 mulAdd(Vec4 a, Vec4 b, Vec4 c)
{
    return {_mm_fmadd_ps(a.v, b.v, c.v)};
}

// B, G, R to integers: not positive gives 0, the rest is rounded to nearest (ties to even) and
// saturated at `limit`. MXCSR stays at round-to-nearest in this program.
template <int Limit> inline void roundedChannels(Vec4 v, int* dst)
{
    const __m128 clamped = _mm_min_ps(vecPositiveOrZero(v).v, _mm_set1_ps(float(Limit)));
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_cvtps_epi32(clamped));
    for (int i = 0; i < 3; ++i) dst[i] = lanes[i];
}

inline void storeColourU8(std::uint8_t* dst, Vec4 v)
{
    int c[3];
    roundedChannels<255>(v, c);
    for (int i = 0; i < 3; ++i) dst[i] = std::uint8_t(c[i]);
}
inline void storeColourU16(std::uint16_t* dst, Vec4 v)
{
    int c[3];
    roundedChannels<65535>(v, c);
    for (int i = 0; i < 3; ++i) dst[i] = std::uint16_t(c[i]);
}
inline void storeColourHalf(std::uint16_t* dst, Vec4 v)
{
    storeHalves3TowardZero(dst, vecPositiveOrZero(v));
}
inline void storeColourFloat(float* dst, Vec4 v)
{
    float lanes[4];
    vecStore(lanes, vecPositiveOrZero(v));
    for (int i = 0; i < 3; ++i) dst[i] = lanes[i];
}
