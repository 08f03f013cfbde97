// Half conversions through the tables of lib/2D: the units without F16C. Same bits as the
// processor's instructions.

// B, G and R widened exactly; the fourth lane is 0.
inline Vec4 vecFromHalves3(const std::uint16_t* p)
{
    return vecSet(halfToFloatTable[p[0]], halfToFloatTable[p[1]], halfToFloatTable[p[2]], 0.0f);
}

// Three lanes, none negative or NaN, to halves rounded toward zero (finite overflow gives 0x7BFF),
// B, G, R in that order.
inline void storeHalves3TowardZero(std::uint16_t* dst, Vec4 v)
{
    float lanes[4];
    vecStore(lanes, v);
    for (int i = 0; i < 3; ++i) floatToHalf(dst + i, lanes[i]);
}
