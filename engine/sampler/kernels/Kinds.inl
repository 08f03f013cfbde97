// The interpolation kinds: taps per axis, value domain, the weights of one axis for a fraction,
// and how the taps add up. The weights of both axes are formed once per sample, before any row
// is read; the unfused family evaluates every formula with one rounding per operation, the fused
// family as its coefficient blocks say.

template <int N> struct AxisWeights
{
    float w[N];
};

// The interpolating kinds: a weighted sum normalised by the weights of the taps inside the image,
// written when those weights add up to more than 0.5001.
struct WeightedSum
{
    float sum = 0.0f;
    Vec4 acc = vecZero();

    template <class Axis> void add(Vec4 value, const Axis& columns, const Axis& rows, int k, int j)
    {
        addWeighted(value, columns.w[k] * rows.w[j]);
    }
    // A tap whose weight (column weight times row weight) was formed beforehand.
    void addWeighted(Vec4 value, float w)
    {
        sum += w;
        acc = mulAdd(value, vecSplat(w), acc);
    }
    bool accepted() const { return double(sum) > 0.5001; }
    Vec4 result() const
    {
        const float inverse = 1.0f / sum;
        return acc * vecSplat(inverse);
    }
};

struct KindBilinear
{
    static constexpr int taps = 2;
    static constexpr Domain domain = Domain::Linear;
    using Axis = AxisWeights<2>;
    using Accumulator = WeightedSum;
    static Axis axis(float f) { return {{1.0f - f, f}}; }
};

// Cubic convolution with parameter a. The fused family evaluates the four weights of an axis as
// one vector, Horner's rule with three fused steps over the coefficient block (outer, inner,
// inner, outer tap); the unfused family uses the per-kind forms below.
alignas(16) inline constexpr float cubicTapOffsets[4] = {1.0f, 0.0f, 1.0f, 2.0f};

struct CubicNormal // a = -0.75
{
    alignas(16) static constexpr float g[4] = {-0.75f, 1.25f, 1.25f, -0.75f};
    alignas(16) static constexpr float l[4] = {3.75f, -2.25f, -2.25f, 3.75f};
    alignas(16) static constexpr float m[4] = {-6.0f, 0.0f, 0.0f, -6.0f};
    alignas(16) static constexpr float o[4] = {3.0f, 1.0f, 1.0f, 3.0f};
    static float inner(float t) { return ((1.25f * t - 2.25f) * t) * t + 1.0f; }
    static float outer(float t) { return ((3.75f - 0.75f * t) * t - 6.0f) * t + 3.0f; }
    static void unfused(float f, float* w)
    {
        w[0] = outer(f + 1.0f);
        w[1] = inner(f);
        w[2] = inner(1.0f - f);
        w[3] = outer(2.0f - f);
    }
};

struct CubicSharp // a = -1
{
    alignas(16) static constexpr float g[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
    alignas(16) static constexpr float l[4] = {5.0f, -2.0f, -2.0f, 5.0f};
    alignas(16) static constexpr float m[4] = {-8.0f, 0.0f, 0.0f, -8.0f};
    alignas(16) static constexpr float o[4] = {4.0f, 1.0f, 1.0f, 4.0f};
    static float outer(float t) { return 4.0f - (((t - 5.0f) * t + 8.0f) * t); }
    static void unfused(float f, float* w)
    {
        const float u = 1.0f - f;
        w[0] = outer(f + 1.0f);
        w[1] = ((f - 2.0f) * f) * f + 1.0f;
        w[2] = 1.0f - ((f + 1.0f) * u) * u;
        w[3] = outer(2.0f - f);
    }
};

struct CubicSoft // a = -0.5
{
    alignas(16) static constexpr float g[4] = {-0.5f, 1.5f, 1.5f, -0.5f};
    alignas(16) static constexpr float l[4] = {2.5f, -2.5f, -2.5f, 2.5f};
    alignas(16) static constexpr float m[4] = {-4.0f, 0.0f, 0.0f, -4.0f};
    alignas(16) static constexpr float o[4] = {2.0f, 1.0f, 1.0f, 2.0f};
    static float inner(float t) { return ((1.5f * t - 2.5f) * t) * t + 1.0f; }
    static float outer(float t) { return (((t - 5.0f) * t + 8.0f) * t - 4.0f) * -0.5f; }
    static void unfused(float f, float* w)
    {
        w[0] = outer(f + 1.0f);
        w[1] = inner(f);
        w[2] = inner(1.0f - f);
        w[3] = outer(2.0f - f);
    }
};

template <class Cubic> struct KindBicubic
{
    static constexpr int taps = 4;
    static constexpr Domain domain = Domain::Root;
    using Axis = AxisWeights<4>;
    using Accumulator = WeightedSum;
    static Axis axis(float f)
    {
        Axis a;
        if constexpr (fusedFamily) {
            const Vec4 t = vecLoad(cubicTapOffsets) + vecSet(f, f, -f, -f);
            const Vec4 w =
                mulAdd(mulAdd(mulAdd(vecLoad(Cubic::g), t, vecLoad(Cubic::l)), t, vecLoad(Cubic::m)), t,
                       vecLoad(Cubic::o));
            vecStore(a.w, w);
        } else {
            Cubic::unfused(f, a.w);
        }
        return a;
    }
};

// Lanczos of order A: both axes read one row of the precomputed table. A fraction that rounded
// up to 1.0 would index one row past the table; it takes the last row.
template <int A> struct KindLanczos
{
    static constexpr int taps = 2 * A;
    static constexpr Domain domain = Domain::Root;
    struct Axis
    {
        const float* w;
    };
    using Accumulator = WeightedSum;
    static const float* table()
    {
        if constexpr (A == 2)
            return lanczos2Weights.data();
        else if constexpr (A == 3)
            return lanczos3Weights.data();
        else if constexpr (A == 4)
            return lanczos4Weights.data();
        else
            return lanczos8Weights.data();
    }
    static Axis axis(float f)
    {
        int row = int(f * 1024.0f);
        if (row > lanczosRows - 1) row = lanczosRows - 1;
        return {table() + row * taps};
    }
};

// Spline weights: each tap a cubic in the fraction, ((a3 t + a2) t + a1) t + a0, every
// coefficient the float nearest to its fraction; a row without constant term ends with the last
// multiplication.
struct SplineCoefficients
{
    float a3, a2, a1, a0;
};

inline float splineWeight(const SplineCoefficients& c, float t)
{
    const float w = ((c.a3 * t + c.a2) * t + c.a1) * t;
    return c.a0 != 0.0f ? w + c.a0 : w;
}

inline constexpr SplineCoefficients spline16Rows[4] = {
    {-1.0f / 3.0f, 4.0f / 5.0f, -7.0f / 15.0f, 0.0f},
    {1.0f, -9.0f / 5.0f, -1.0f / 5.0f, 1.0f},
    {-1.0f, 6.0f / 5.0f, 4.0f / 5.0f, 0.0f},
    {1.0f / 3.0f, -1.0f / 5.0f, -2.0f / 15.0f, 0.0f},
};
inline constexpr SplineCoefficients spline36Rows[6] = {
    {1.0f / 11.0f, -45.0f / 209.0f, 26.0f / 209.0f, 0.0f},
    {-6.0f / 11.0f, 270.0f / 209.0f, -156.0f / 209.0f, 0.0f},
    {13.0f / 11.0f, -453.0f / 209.0f, -3.0f / 209.0f, 1.0f},
    {-13.0f / 11.0f, 288.0f / 209.0f, 168.0f / 209.0f, 0.0f},
    {6.0f / 11.0f, -72.0f / 209.0f, -42.0f / 209.0f, 0.0f},
    {-1.0f / 11.0f, 12.0f / 209.0f, 7.0f / 209.0f, 0.0f},
};
inline constexpr SplineCoefficients spline64Rows[8] = {
    {-1.0f / 41.0f, 168.0f / 2911.0f, -97.0f / 2911.0f, 0.0f},
    {6.0f / 41.0f, -1008.0f / 2911.0f, 582.0f / 2911.0f, 0.0f},
    {-24.0f / 41.0f, 4032.0f / 2911.0f, -2328.0f / 2911.0f, 0.0f},
    {49.0f / 41.0f, -6387.0f / 2911.0f, -3.0f / 2911.0f, 1.0f},
    {-49.0f / 41.0f, 4050.0f / 2911.0f, 2340.0f / 2911.0f, 0.0f},
    {24.0f / 41.0f, -1080.0f / 2911.0f, -624.0f / 2911.0f, 0.0f},
    {-6.0f / 41.0f, 270.0f / 2911.0f, 156.0f / 2911.0f, 0.0f},
    {1.0f / 41.0f, -45.0f / 2911.0f, -26.0f / 2911.0f, 0.0f},
};

// The fused family evaluates Spline16 as one vector (lane k: tap k - 1) with three fused steps.
alignas(16) inline constexpr float spline16A3[4] = {-1.0f / 3.0f, 1.0f, -1.0f, 1.0f / 3.0f};
alignas(16) inline constexpr float spline16A2[4] = {4.0f / 5.0f, -9.0f / 5.0f, 6.0f / 5.0f, -1.0f / 5.0f};
alignas(16) inline constexpr float spline16A1[4] = {-7.0f / 15.0f, -1.0f / 5.0f, 4.0f / 5.0f, -2.0f / 15.0f};
alignas(16) inline constexpr float spline16A0[4] = {0.0f, 1.0f, 0.0f, 0.0f};

template <int N, const SplineCoefficients (&Rows)[N]> struct KindSpline
{
    static constexpr int taps = N;
    static constexpr Domain domain = Domain::Root;
    using Axis = AxisWeights<N>;
    using Accumulator = WeightedSum;
    static Axis axis(float f)
    {
        Axis a;
        if constexpr (N == 4 && fusedFamily) {
            const Vec4 t = vecSplat(f);
            vecStore(a.w, mulAdd(mulAdd(mulAdd(vecLoad(spline16A3), t, vecLoad(spline16A2)), t,
                                        vecLoad(spline16A1)),
                                 t, vecLoad(spline16A0)));
        } else {
            for (int k = 0; k < N; ++k) a.w[k] = splineWeight(Rows[k], f);
        }
        return a;
    }
};

// Gradient magnitude: per colour channel |H c| + |V c|, H the horizontal derivative (difference
// row along x times smoothing row along y), V the vertical one, both blended linearly between the
// four pixel centres around the position. c scales by the number n of taps inside the image,
// which must exceed a minimum; missing taps are not compensated.
template <int N> struct GradientAxis
{
    float d[N]; // difference row
    float s[N]; // smoothing row
};

template <int N, int MinimumTaps> struct GradientSum
{
    Vec4 h = vecZero();
    Vec4 v = vecZero();
    float n = 0.0f;

    void add(Vec4 value, const GradientAxis<N>& columns, const GradientAxis<N>& rows, int k, int j)
    {
        const float wh = columns.d[k] * rows.s[j];
        const float wv = columns.s[k] * rows.d[j];
        h = mulAdd(value, vecSplat(wh), h);
        v = mulAdd(value, vecSplat(wv), v);
        n += 1.0f;
    }
    bool accepted() const { return n > float(MinimumTaps); }
    Vec4 result() const
    {
        float c;
        if constexpr (N == 4) {
            const float r = 1.0f / n;
            c = r + r;
        } else {
            c = 0.2f / n;
        }
        const Vec4 scale = vecSplat(c);
        return vecAbs(h * scale) + vecAbs(v * scale);
    }
};

struct KindGradient4 // Sobel: difference (1, 0, -1), smoothing (1, 2, 1)
{
    static constexpr int taps = 4;
    static constexpr Domain domain = Domain::Linear;
    using Axis = GradientAxis<4>;
    using Accumulator = GradientSum<4, 9>;
    static Axis axis(float f) { return {{1.0f - f, f, f - 1.0f, -f}, {1.0f - f, 2.0f - f, f + 1.0f, f}}; }
};

struct KindGradient6 // difference (-3, -5, 0, 5, 3), smoothing (1, 2, 4, 2, 1)
{
    static constexpr int taps = 6;
    static constexpr Domain domain = Domain::Linear;
    using Axis = GradientAxis<6>;
    using Accumulator = GradientSum<6, 25>;
    static Axis axis(float f)
    {
        const float f2 = f + f;
        const float f3 = f * 3.0f;
        const float f5 = f * 5.0f;
        return {{f3 - 3.0f, f2 - 5.0f, f * -5.0f, 5.0f - f5, f2 + 3.0f, f3},
                {1.0f - f, 2.0f - f, 4.0f - f2, f2 + 2.0f, f + 1.0f, f}};
    }
};
