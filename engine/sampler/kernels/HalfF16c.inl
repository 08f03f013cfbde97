// Half conversions with the F16C instructions: the FmaF16c unit. Both directions give the same
// bits as the tables (see HalfTables.inl); only the speed differs.

// B, G and R widened exactly; the fourth lane is 0.
inline Vec4 vecFromHalves3(const std::uint16_t* p)
{
    const __m128i h =
        _mm_setr_epi16(std::int16_t(p[0]), std::int16_t(p[1]), std::int16_t(p[2]), 0, 0, 0, 0, 0);
    return {_mm_cvtph_ps(h)};
}

// Three lanes, none negative or NaN, to halves rounded toward zero (finite overflow gives 0x7BFF).
inline void storeHalves3TowardZero(std::uint16_t* dst, Vec4 v)
{
    const __m128i h = _mm_cvtps_ph(v.v, _MM_FROUND_TO_ZERO);
    dst[0] = std::uint16_t(_mm_extract_epi16(h, 0));
    dst[1] = std::uint16_t(_mm_extract_epi16(h, 1));
    dst[2] = std::uint16_t(_mm_extract_epi16(h, 2));
}
