// Four float lanes as plain floats: the Generic unit, the scalar reference of the unfused
// family. Every lane goes through the same IEEE operations as in the SSE register of the Sse2
// unit, so both give identical bits. Opened inside norv::cpu_generic.

struct Vec4
{
    float lane[4];
};

inline Vec4 vecZero()
{
    return {{0.0f, 0.0f, 0.0f, 0.0f}};
}
inline Vec4 vecSplat(float a)
{
    return {{a, a, a, a}};
}
inline Vec4 vecLoad(const float* p)
{
    return {{p[0], p[1], p[2], p[3]}};
}
inline void vecStore(float* p, Vec4 a)
{
    for (int i = 0; i < 4; ++i) p[i] = a.lane[i];
}
inline Vec4 vecSet(float b, float g, float r, float a)
{
    return {{b, g, r, a}};
}
inline Vec4 operator+(Vec4 a, Vec4 b)
{
    for (int i = 0; i < 4; ++i) a.lane[i] += b.lane[i];
    return a;
}
inline Vec4 operator*(Vec4 a, Vec4 b)
{
    for (int i = 0; i < 4; ++i) a.lane[i] *= b.lane[i];
    return a;
}
inline Vec4 vecSqrt(Vec4 a)
{
    for (int i = 0; i < 4; ++i) a.lane[i] = __builtin_sqrtf(a.lane[i]);
    return a;
}
inline Vec4 vecPositiveOrZero(Vec4 a)
{
    for (int i = 0; i < 4; ++i) a.lane[i] = a.lane[i] > 0.0f ? a.lane[i] : 0.0f;
    return a;
}
inline Vec4 vecFromBytes(const std::uint8_t* p)
{
    return {{float(p[0]), float(p[1]), float(p[2]), float(p[3])}};
}
inline Vec4 vecFromWords(const std::uint16_t* p)
{
    return {{float(p[0]), float(p[1]), float(p[2]), float(p[3])}};
}
inline Vec4 vecAbs(Vec4 a)
{
    for (int i = 0; i < 4; ++i) a.lane[i] = __builtin_fabsf(a.lane[i]);
    return a;
}

// The shared kinds (nearest and alpha-renormalising bicubic), which every variant's table holds,
// are compiled once, here: their arithmetic is plain single precision in a fixed order.
inline constexpr bool hostsSharedKernels = true;

// The row calls of this unit sample one position at a time through the kernels.
struct BilinearLanes
{
    static constexpr bool available = false;
};
