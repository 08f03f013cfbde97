// The arithmetic of the Sse2 and Generic units: every product is rounded before it is added,
// 8- and 16-bit results are truncated toward zero and then clamped, negative half results and
// NaN become +0 (-0 stays -0), and a float result is kept when it is >= 0, else +0.

inline constexpr bool fusedFamily = false;

// a * b rounded, then added to c.
inline Vec4 mulAdd(Vec4 a, Vec4 b, Vec4 c)
{
    return c + a * b;
}

inline void storeColourU8(std::uint8_t* dst, Vec4 v)
{
    storeLanesU8<3>(dst, v);
}
inline void storeColourU16(std::uint16_t* dst, Vec4 v)
{
    storeLanesU16<3>(dst, v);
}
inline void storeColourHalf(std::uint16_t* dst, Vec4 v)
{
    storeLanesHalf<3>(dst, v);
}
inline void storeColourFloat(float* dst, Vec4 v)
{
    storeLanesFloat<3>(dst, v);
}

// The row calls of these units take no groups of eight samples (BilinearEight is the FMA units').
struct BilinearEight
{
    static constexpr bool available = false;
};
