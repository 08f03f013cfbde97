// Four float lanes in one SSE register: the arithmetic of the Sse2 and both FMA units. Opened
// inside norv::cpu_<variant>; the unit's flags decide the encoding, never the results.

struct Vec4
{
    __m128 v;
};

inline Vec4 vecZero()
{
    return {_mm_setzero_ps()};
}
inline Vec4 vecSplat(float a)
{
    return {_mm_set1_ps(a)};
}
inline Vec4 vecLoad(const float* p)
{
    return {_mm_loadu_ps(p)};
}
inline void vecStore(float* p, Vec4 a)
{
    _mm_storeu_ps(p, a.v);
}
inline Vec4 vecSet(float b, float g, float r, float a)
{
    return {_mm_setr_ps(b, g, r, a)};
}
inline Vec4 operator+(Vec4 a, Vec4 b)
{
    return {_mm_add_ps(a.v, b.v)};
}
inline Vec4 operator*(Vec4 a, Vec4 b)
{
    return {_mm_mul_ps(a.v, b.v)};
}
inline Vec4 vecSqrt(Vec4 a)
{
    return {_mm_sqrt_ps(a.v)};
}
// Every lane that is not > 0 (negative, -0 or NaN) becomes +0.
inline Vec4 vecPositiveOrZero(Vec4 a)
{
    return {_mm_and_ps(a.v, _mm_cmpgt_ps(a.v, _mm_setzero_ps()))};
}
// Bytes and words widened exactly.
inline Vec4 vecFromBytes(const std::uint8_t* p)
{
    std::int32_t word;
    std::memcpy(&word, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
    return {_mm_cvtepi32_ps(w)};
}
inline Vec4 vecFromWords(const std::uint16_t* p)
{
    const __m128i w =
        _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    return {_mm_cvtepi32_ps(w)};
}
inline Vec4 vecAbs(Vec4 a)
{
    return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)};
}

// The shared kinds (nearest and alpha-renormalising bicubic) are compiled in the plain-float unit.
inline constexpr bool hostsSharedKernels = false;
