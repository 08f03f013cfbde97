// Output conversions that truncate: the unfused family's colours and the alpha-renormalising
// bicubic's four channels. 8- and 16-bit values are cut toward zero and clamped, half values go
// through floatToHalfClamped (negative and NaN give +0), float values are kept when >= 0, else
// +0 (so -0 stays -0).

// Conversion toward zero as the processor's truncating conversion does it: NaN and values
// beyond the int range give the lowest int, which every clamp below turns into 0.
inline int truncatedToInt(float v)
{
    return v > -2147483648.0f && v < 2147483648.0f ? int(v) : -2147483647 - 1;
}
template <int Limit> inline int truncatedChannel(float v)
{
    const int i = truncatedToInt(v);
    return i < 0 ? 0 : (i > Limit ? Limit : i);
}
inline float nonNegativeOrZero(float v)
{
    return v >= 0.0f ? v : 0.0f;
}

// `count` lanes of v, converted by the rules above.
template <int Count> inline void storeLanesU8(std::uint8_t* dst, Vec4 v)
{
    float lanes[4];
    vecStore(lanes, v);
    for (int i = 0; i < Count; ++i) dst[i] = std::uint8_t(truncatedChannel<255>(lanes[i]));
}
template <int Count> inline void storeLanesU16(std::uint16_t* dst, Vec4 v)
{
    float lanes[4];
    vecStore(lanes, v);
    for (int i = 0; i < Count; ++i) dst[i] = std::uint16_t(truncatedChannel<65535>(lanes[i]));
}
template <int Count> inline void storeLanesHalf(std::uint16_t* dst, Vec4 v)
{
    float lanes[4];
    vecStore(lanes, v);
    for (int i = 0; i < Count; ++i) floatToHalfClamped(dst + i, lanes[i]);
}
template <int Count> inline void storeLanesFloat(float* dst, Vec4 v)
{
    float lanes[4];
    vecStore(lanes, v);
    for (int i = 0; i < Count; ++i) dst[i] = nonNegativeOrZero(lanes[i]);
}
