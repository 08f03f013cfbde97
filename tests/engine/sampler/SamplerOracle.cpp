/*
 * Computes the expected output pixel for one image position in plain scalar code. oracleSample
 * sends the nearest and the transparency-aware kinds to their own routines; the other kinds pass
 * the entry test, get per-axis weights or gradient rows from the fraction, accumulate the taps
 * inside the image, and are normalised by the weight or tap count actually seen. Results go
 * through one writer that holds each family's rounding and clamping, and rejected positions get a
 * fixed empty pixel. Since results are compared bit for bit, the grouping and order of the float
 * operations are part of the model.
 */
#include "SamplerOracle.h"

#include "engine/sampler/SamplerDefaults.h"
#include "lib/2D/HalfFloat.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace norv::test {

// Indexed by the enum value, so the table must keep the order of Fmt. A pixel has four equal
// channels; oracleSample takes a quarter of this size as the width of one channel.
int formatBytes(Fmt format)
{
    static constexpr int bytes[] = {4, 8, 8, 16};
    return bytes[int(format)];
}

namespace {

// Dividing in double and then narrowing still gives the correctly rounded float for the small
// integers used here, because double carries more than twice the precision of float.
float nearestFloat(double numerator, double denominator)
{
    return float(numerator / denominator);
}

// Taps per axis. The default of 4 serves the cubic kinds 1, 3 and 4 as well as 5, 9 and 101.
int tapsOf(int kind)
{
    switch (kind) {
    case 0:
        return 2;
    case 6:
    case 10:
    case 102:
        return 6;
    case 7:
    case 11:
        return 8;
    case 8:
        return 16;
    default:
        return 4;
    }
}

// Says which kinds interpolate square roots. It only matters for Half and Float: tapLanes ignores
// the flag for the integer formats, and oracleSample squares the result back for those two formats
// alone.
bool rootKind(int kind)
{
    return kind != 0 && kind != 101 && kind != 102;
}

// A fraction that rounded up to 1.0 takes the last row.
int lanczosRow(float f)
{
    // Truncates to one of 1024 rows: 0.5 gives row 512, while 1.0 would give 1024, one past the
    // end, and is held at 1023.
    const int row = int(f * 1024.0f);
    return row > 1023 ? 1023 : row;
}

std::vector<float> cubicWeights(int kind, Family family, float f)
{
    const float a = kind == 1 ? -0.75f : (kind == 3 ? -1.0f : -0.5f);
    std::vector<float> w(4);
    if (family == Family::Fused) {
        // Horner over (a, -5a, 8a, -4a) for the outer taps and (a+2, -(a+3), 0, 1) for the inner.
        const float t[4] = {f + 1.0f, f, 1.0f + -f, 2.0f + -f};
        for (int k = 0; k < 4; ++k) {
            const bool outer = k == 0 || k == 3;
            const float c3 = outer ? a : a + 2.0f;
            const float c2 = outer ? -5.0f * a : -(a + 3.0f);
            const float c1 = outer ? 8.0f * a : 0.0f;
            const float c0 = outer ? -4.0f * a : 1.0f;
            w[k] = std::fma(std::fma(std::fma(c3, t[k], c2), t[k], c1), t[k], c0);
        }
        return w;
    }
    // The same polynomials with the coefficients multiplied out for each kind. The groupings
    // differ between kinds and each operation rounds, so an algebraically equal rewrite can change
    // the last bit.
    const float u = 1.0f - f;
    const float t0 = f + 1.0f;
    const float t3 = 2.0f - f;
    if (kind == 1) {
        auto inner = [](float t) { return ((1.25f * t - 2.25f) * t) * t + 1.0f; };
        auto outer = [](float t) { return ((3.75f - 0.75f * t) * t - 6.0f) * t + 3.0f; };
        w = {outer(t0), inner(f), inner(u), outer(t3)};
    } else if (kind == 3) {
        auto outer = [](float t) { return 4.0f - (((t - 5.0f) * t + 8.0f) * t); };
        w = {outer(t0), ((f - 2.0f) * f) * f + 1.0f, 1.0f - ((f + 1.0f) * u) * u, outer(t3)};
    } else {
        auto inner = [](float t) { return ((1.5f * t - 2.5f) * t) * t + 1.0f; };
        auto outer = [](float t) { return (((t - 5.0f) * t + 8.0f) * t - 4.0f) * -0.5f; };
        w = {outer(t0), inner(f), inner(u), outer(t3)};
    }
    return w;
}

// Each coefficient is the float nearest to its fraction (numerator, denominator).
std::vector<float> splineWeights(int kind, Family family, float t)
{
    struct Fraction
    {
        double numerator, denominator;
    };
    using Row = Fraction[4]; // a3, a2, a1, a0
    static const Row s16[] = {{{-1, 3}, {4, 5}, {-7, 15}, {0, 1}},
                              {{1, 1}, {-9, 5}, {-1, 5}, {1, 1}},
                              {{-1, 1}, {6, 5}, {4, 5}, {0, 1}},
                              {{1, 3}, {-1, 5}, {-2, 15}, {0, 1}}};
    static const Row s36[] = {
        {{1, 11}, {-45, 209}, {26, 209}, {0, 1}},   {{-6, 11}, {270, 209}, {-156, 209}, {0, 1}},
        {{13, 11}, {-453, 209}, {-3, 209}, {1, 1}}, {{-13, 11}, {288, 209}, {168, 209}, {0, 1}},
        {{6, 11}, {-72, 209}, {-42, 209}, {0, 1}},  {{-1, 11}, {12, 209}, {7, 209}, {0, 1}}};
    static const Row s64[] = {
        {{-1, 41}, {168, 2911}, {-97, 2911}, {0, 1}},     {{6, 41}, {-1008, 2911}, {582, 2911}, {0, 1}},
        {{-24, 41}, {4032, 2911}, {-2328, 2911}, {0, 1}}, {{49, 41}, {-6387, 2911}, {-3, 2911}, {1, 1}},
        {{-49, 41}, {4050, 2911}, {2340, 2911}, {0, 1}},  {{24, 41}, {-1080, 2911}, {-624, 2911}, {0, 1}},
        {{-6, 41}, {270, 2911}, {156, 2911}, {0, 1}},     {{1, 41}, {-45, 2911}, {-26, 2911}, {0, 1}}};
    // Each row is one tap's cubic in the fraction itself, not in the tap's distance. At t = 0 only
    // the row whose a0 is 1 is non-zero; it sits at index n/2 - 1, the tap on the base pixel.
    const Row* rows = kind == 9 ? s16 : (kind == 10 ? s36 : s64);
    const int n = tapsOf(kind);
    std::vector<float> w(n);
    for (int k = 0; k < n; ++k) {
        float a[4];
        for (int i = 0; i < 4; ++i) a[i] = nearestFloat(rows[k][i].numerator, rows[k][i].denominator);
        // Only kind 9 fuses its weight polynomial; kinds 10 and 11 round every product in both
        // families, although their taps are still accumulated by the family's rule.
        if (kind == 9 && family == Family::Fused) {
            w[k] = std::fma(std::fma(std::fma(a[0], t, a[1]), t, a[2]), t, a[3]);
        } else {
            const float v = ((a[0] * t + a[1]) * t + a[2]) * t;
            // Adding a zero a0 would turn a weight of -0 into +0, so the addition is left out for
            // those rows.
            w[k] = a[3] != 0.0f ? v + a[3] : v;
        }
    }
    return w;
}

const float* lanczosTable(int kind)
{
    switch (kind) {
    case 5:
        return lanczos2Weights.data();
    case 6:
        return lanczos3Weights.data();
    case 7:
        return lanczos4Weights.data();
    default:
        return lanczos8Weights.data();
    }
}

// Difference and smoothing rows of the gradient kinds.
void gradientRows(int kind, float f, float* d, float* s)
{
    // Fills only the first four entries. At f = 0 the rows are {1, 0, -1, 0} and {1, 2, 1, 0}, the
    // Sobel pair; for other fractions they blend with the same rows moved one tap on. The
    // difference row sums to 0 and the smoothing row to 4.
    if (kind == 101) {
        const float dd[4] = {1.0f - f, f, f - 1.0f, -f};
        const float ss[4] = {1.0f - f, 2.0f - f, f + 1.0f, f};
        std::memcpy(d, dd, sizeof dd);
        std::memcpy(s, ss, sizeof ss);
        return;
    }
    const float dd[6] = {f * 3.0f - 3.0f, (f + f) - 5.0f, f * -5.0f,
                         5.0f - f * 5.0f, (f + f) + 3.0f, f * 3.0f};
    const float ss[6] = {1.0f - f, 2.0f - f, 4.0f - (f + f), (f + f) + 2.0f, f + 1.0f, f};
    std::memcpy(d, dd, sizeof dd);
    std::memcpy(s, ss, sizeof ss);
}

// The four lanes of a tap as the kind reads them.
void tapLanes(const OracleImage& image, const std::uint8_t* p, bool root, float* lanes)
{
    switch (image.format) {
    case Fmt::U8:
        for (int c = 0; c < 4; ++c) lanes[c] = float(p[c]);
        return;
    case Fmt::U16: {
        std::uint16_t w[4];
        std::memcpy(w, p, 8);
        for (int c = 0; c < 4; ++c) lanes[c] = float(w[c]);
        return;
    }
    case Fmt::Half: {
        std::uint16_t h[4];
        std::memcpy(h, p, 8);
        for (int c = 0; c < 3; ++c) {
            const float v = halfToFloatTable[h[c]];
            // Negative values, including -0, pass through without a root, unlike the Float case
            // below, where the root of a negative value is NaN and the writer turns that into 0.
            lanes[c] = !root ? v : (std::signbit(v) ? v : std::sqrt(v));
        }
        // Alpha is not interpolated here. oracleSample copies it from the nearest pixel, and
        // alphaSample, which does need it, converts Half pixels itself.
        lanes[3] = 0.0f;
        return;
    }
    case Fmt::Float:
        std::memcpy(lanes, p, 16);
        if (root)
            for (int c = 0; c < 4; ++c) lanes[c] = std::sqrt(lanes[c]);
        return;
    }
}

int truncated(float v)
{
    // NaN and values outside int give the minimum int, as the x86 truncating conversion does.
    // After the caller's clamp, 3e9 is therefore written as 0 and not as the format's maximum.
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return std::numeric_limits<int>::min();
    return int(v);
}

// Writes channel c of the output from v by the family's rule.
void writeChannel(Fmt format, Family family, float v, std::uint8_t* out, int c)
{
    if (family == Family::Fused) {
        // The comparison is false for NaN, so NaN, negatives and -0 all become +0. The integer
        // formats then test the upper limit before converting and round halves to even in the
        // default rounding mode: 2.5 gives 2 and 254.7 gives 255, where the unfused rule gives
        // 254.
        const float p = v > 0.0f ? v : 0.0f;
        switch (format) {
        case Fmt::U8:
            out[c] = std::uint8_t(p >= 255.0f ? 255.0f : std::nearbyint(p));
            return;
        case Fmt::U16: {
            const std::uint16_t w = std::uint16_t(p >= 65535.0f ? 65535.0f : std::nearbyint(p));
            std::memcpy(out + 2 * c, &w, 2);
            return;
        }
        case Fmt::Half: {
            std::uint16_t h = floatToHalfTablePath(p);
            std::memcpy(out + 2 * c, &h, 2);
            return;
        }
        case Fmt::Float:
            std::memcpy(out + 4 * c, &p, 4);
            return;
        }
    }
    switch (format) {
    case Fmt::U8: {
        const int i = truncated(v);
        out[c] = std::uint8_t(i < 0 ? 0 : (i > 255 ? 255 : i));
        return;
    }
    case Fmt::U16: {
        const int i = truncated(v);
        const std::uint16_t w = std::uint16_t(i < 0 ? 0 : (i > 65535 ? 65535 : i));
        std::memcpy(out + 2 * c, &w, 2);
        return;
    }
    case Fmt::Half: {
        const std::uint16_t h = (v < 0.0f || v != v) ? 0 : floatToHalfTablePath(v);
        std::memcpy(out + 2 * c, &h, 2);
        return;
    }
    case Fmt::Float: {
        // NaN and negatives become 0, but -0 compares equal to 0 and keeps its sign, unlike in the
        // fused family.
        const float f = v >= 0.0f ? v : 0.0f;
        std::memcpy(out + 4 * c, &f, 4);
        return;
    }
    }
}

// White with a fully transparent alpha. Integer formats mark transparency with the maximum value,
// Half and Float with 0, which matches the test in alphaTransparent; 0x3C00 is 1.0 as a half.
void writeEmpty(Fmt format, std::uint8_t* out)
{
    switch (format) {
    case Fmt::U8:
        std::memset(out, 0xFF, 4);
        return;
    case Fmt::U16:
        std::memset(out, 0xFF, 8);
        return;
    case Fmt::Half: {
        const std::uint16_t h[4] = {0x3C00, 0x3C00, 0x3C00, 0};
        std::memcpy(out, h, 8);
        return;
    }
    case Fmt::Float: {
        const float f[4] = {1.0f, 1.0f, 1.0f, 0.0f};
        std::memcpy(out, f, 16);
        return;
    }
    }
}

// Shifts by one width at most, so the result is a valid column only for c from -w to 2w - 1.
// Callers still check the bounds afterwards, which matters when the image is narrower than the tap
// window.
int wrapColumn(int c, int w)
{
    return c < 0 ? c + w : (c >= w ? c - w : c);
}

void nearestSample(const OracleImage& image, bool wrap, double x, double y, std::uint8_t* out)
{
    const double sx = x + 0.5;
    const double sy = y + 0.5;
    // These open limits admit exactly the doubles whose truncation fits in int, so the casts below
    // are defined; NaN fails both comparisons and ends as the empty pixel.
    const bool xOk = sx > -2147483649.0 && sx < 2147483648.0;
    const bool yOk = sy > -2147483649.0 && sy < 2147483648.0;
    // Truncation goes toward zero, so x = -1.2 gives -0.7 and still selects column 0.
    int ix = xOk ? int(sx) : -1;
    const int iy = yOk ? int(sy) : -1;
    // Wraps on the right edge only: with width 10, x = 9.6 selects column 0 in a wrap slot and is
    // empty otherwise.
    if (wrap && ix >= image.width) ix -= image.width;
    if (!xOk || !yOk || iy < 0 || iy >= image.height || ix < 0 || ix >= image.width) {
        writeEmpty(image.format, out);
        return;
    }
    std::memcpy(out, image.pixel(ix, iy), formatBytes(image.format));
}

bool alphaTransparent(const OracleImage& image, const std::uint8_t* p)
{
    switch (image.format) {
    case Fmt::U8:
        return p[3] == 255;
    case Fmt::U16: {
        std::uint16_t t;
        std::memcpy(&t, p + 6, 2);
        return t == 65535;
    }
    case Fmt::Half: {
        std::uint16_t a;
        std::memcpy(&a, p + 6, 2);
        const float v = halfToFloatTable[a];
        return v == 0.0f || std::isnan(v);
    }
    case Fmt::Float: {
        float a;
        std::memcpy(&a, p + 12, 4);
        return a == 0.0f || std::isnan(a);
    }
    }
    return true;
}

// The entry test of the interpolating kinds: outside -1 <= x < W (2W in a wrap slot) and
// -1 <= y < H it writes the empty pixel and says false. `reduced` gets x less one width where the
// wrap slot takes it off.
bool enter(const OracleImage& image, bool wrap, double x, double y, double* reduced, std::uint8_t* out)
{
    *reduced = (wrap && x >= image.width) ? x - image.width : x;
    if (!std::isnan(x) && !std::isnan(y) && x >= -1.0 && y >= -1.0 && *reduced < image.width &&
        y < image.height)
        return true;
    writeEmpty(image.format, out);
    return false;
}

// Bicubic over four channels that leaves out transparent and outside taps, adds up their weight in
// t and scales the rest by 1 / (1 - t). It takes no family: weights, sums and output follow the
// unfused rule for both.
void alphaSample(const OracleImage& image, bool wrap, double x, double y, std::uint8_t* out)
{
    double xr;
    if (!enter(image, wrap, x, y, &xr, out)) return;
    const int W = image.width;
    const int H = image.height;
    // Taken from x before reduction, so in a wrap slot it can reach 2W - 1; wrapColumn brings the
    // first column back into range.
    const int ix = int(std::floor(x));
    const int iy = int(std::floor(y));
    const double fx = x - ix;
    const double fy = y - iy;
    auto weights = [](double f, float* w) {
        auto inner = [](float t) { return ((1.25f * t - 2.25f) * t) * t + 1.0f; };
        auto outer = [](float t) { return ((3.75f - 0.75f * t) * t - 6.0f) * t + 3.0f; };
        // The distances are formed in double and narrowed once. Adding to an already narrowed
        // fraction, as cubicWeights does, can round differently.
        w[0] = outer(float(f + 1.0));
        w[1] = inner(float(f));
        w[2] = inner(float(1.0 - f));
        w[3] = outer(float(2.0 - f));
    };
    float wx[4], wy[4];
    weights(fx, wx);
    weights(fy, wy);
    float t = 0.0f;
    float result[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j) {
        const int r = iy - 1 + j;
        float rowSum[4] = {0, 0, 0, 0};
        int c = wrap ? wrapColumn(ix - 1, W) : ix - 1;
        for (int k = 0; k < 4; ++k, c = wrap ? wrapColumn(c + 1, W) : c + 1) {
            const bool inside = r >= 0 && r < H && c >= 0 && c < W;
            // The bounds test must come first, since pixel() does no checking of its own.
            if (!inside || alphaTransparent(image, image.pixel(c, r))) {
                t += wx[k] * wy[j];
                continue;
            }
            float lanes[4];
            const std::uint8_t* p = image.pixel(c, r);
            if (image.format == Fmt::Half) {
                std::uint16_t h[4];
                std::memcpy(h, p, 8);
                for (int l = 0; l < 4; ++l) lanes[l] = halfToFloatTable[h[l]];
            } else {
                tapLanes(image, p, false, lanes);
            }
            for (int l = 0; l < 4; ++l) rowSum[l] = rowSum[l] + lanes[l] * wx[k];
        }
        // Each row is summed before its vertical weight is applied, whereas oracleSample
        // multiplies the two weights first; the two orders round differently.
        for (int l = 0; l < 4; ++l) result[l] = result[l] + wy[j] * rowSum[l];
    }
    // Halfway between pixels on both axes an inner tap weighs 0.59375 * 0.59375, about 0.35, so a
    // single transparent inner tap can be enough for an empty pixel. Passing this test also keeps
    // 1 - t above 0.75.
    if (t >= 0.25f) {
        writeEmpty(image.format, out);
        return;
    }
    const float scale = 1.0f / (1.0f - t);
    for (int l = 0; l < 4; ++l) writeChannel(image.format, Family::Unfused, result[l] * scale, out, l);
}

} // namespace

// Expects a fraction from 0 to 1. Kinds without a branch of their own are read as Lanczos kinds,
// whose weights come straight from a table row of tapsOf(kind) floats and are the same in both
// families.
std::vector<float> oracleWeights(int kind, Family family, float f)
{
    if (kind == 0) return {1.0f - f, f};
    if (kind == 1 || kind == 3 || kind == 4) return cubicWeights(kind, family, f);
    if (kind >= 9 && kind <= 11) return splineWeights(kind, family, f);
    const int n = tapsOf(kind);
    const float* row = lanczosTable(kind) + std::size_t(lanczosRow(f)) * n;
    return std::vector<float>(row, row + n);
}

void oracleSample(const OracleImage& image, int kind, bool wrap, Family family, double x, double y,
                  std::uint8_t* out, double* weightSum)
{
    // Set before any return, so the nearest kind, the transparency kind and positions refused by
    // enter all report NaN.
    if (weightSum) *weightSum = std::numeric_limits<double>::quiet_NaN();
    if (kind == 12) {
        nearestSample(image, wrap, x, y, out);
        return;
    }
    if (kind == 2) {
        alphaSample(image, wrap, x, y, out);
        return;
    }
    double xr;
    if (!enter(image, wrap, x, y, &xr, out)) return;
    const int W = image.width;
    const int H = image.height;
    const int ix = int(std::floor(xr));
    const int iy = int(std::floor(y));
    // Narrowing can round up to 1.0: x = -1e-12 has base column -1 and a fraction of 1.0f. The
    // weight code has to accept that value.
    const float fx = float(xr - ix);
    const float fy = float(y - iy);
    const int n = tapsOf(kind);
    const bool gradient = kind == 101 || kind == 102;
    const bool root = rootKind(kind);

    std::vector<float> wx, wy;
    float dx[6], sx[6], dy[6], sy[6];
    if (gradient) {
        gradientRows(kind, fx, dx, sx);
        gradientRows(kind, fy, dy, sy);
    } else {
        wx = oracleWeights(kind, family, fx);
        wy = oracleWeights(kind, family, fy);
    }

    float sum = 0.0f;
    float acc[4] = {0, 0, 0, 0};
    float h[4] = {0, 0, 0, 0};
    float v[4] = {0, 0, 0, 0};
    auto madd = [family](float a, float b, float c) {
        // The unfused form rounds twice, and it models that family only if the build does not
        // contract the expression into a fused operation.
        return family == Family::Fused ? std::fma(a, b, c) : c + a * b;
    };
    for (int j = 0; j < n; ++j) {
        // The window starts n/2 - 1 before the base pixel: six taps cover iy - 2 to iy + 3. Rows
        // outside the image are skipped, never wrapped, and their weight stays out of sum.
        const int r = iy - (n / 2 - 1) + j;
        if (r < 0 || r >= H) continue;
        int c = ix - (n / 2 - 1);
        if (wrap) c = wrapColumn(c, W);
        for (int k = 0; k < n; ++k) {
            if (c >= 0 && c < W) {
                float lanes[4];
                tapLanes(image, image.pixel(c, r), root, lanes);
                if (gradient) {
                    const float wh = dx[k] * sy[j];
                    const float wv = sx[k] * dy[j];
                    for (int l = 0; l < 4; ++l) {
                        h[l] = madd(lanes[l], wh, h[l]);
                        v[l] = madd(lanes[l], wv, v[l]);
                    }
                    sum += 1.0f;
                } else {
                    const float w = wx[k] * wy[j];
                    sum += w;
                    for (int l = 0; l < 4; ++l) acc[l] = madd(lanes[l], w, acc[l]);
                }
            }
            c = wrap ? wrapColumn(c + 1, W) : c + 1;
        }
    }
    if (weightSum) *weightSum = sum;
    // The nearest pixel supplies alpha and must itself lie inside the image. A fraction of exactly
    // 0.5 stays on the base pixel; without wrapping, x = -0.7 gives column -1 and so the empty
    // pixel, while x = -0.4 gives column 0.
    int nx = fx > 0.5f ? ix + 1 : ix;
    const int ny = fy > 0.5f ? iy + 1 : iy;
    if (wrap) nx = wrapColumn(nx, W);
    // Gradients need at least 10 of 16 or 26 of 36 taps, so a 3x3 or 5x5 remainder at a corner is
    // refused. The weighted kinds compare in double, because 0.5001 has no exact float value.
    const bool accepted = gradient ? sum > (kind == 101 ? 9.0f : 25.0f) : double(sum) > 0.5001;
    if (!accepted || nx < 0 || nx >= W || ny < 0 || ny >= H) {
        writeEmpty(image.format, out);
        return;
    }
    float result[3];
    if (gradient) {
        float scale;
        if (kind == 101) {
            // With all 16 taps the scale is 0.125, so a ramp rising by 1 per column gives a
            // horizontal sum of -8 and a result of 1.
            const float r = 1.0f / sum;
            scale = r + r;
        } else {
            scale = 0.2f / sum;
        }
        for (int l = 0; l < 3; ++l) result[l] = std::fabs(h[l] * scale) + std::fabs(v[l] * scale);
    } else {
        // Multiplying by the rounded reciprocal is not the same as dividing by sum; the last bit
        // can differ.
        const float inverse = 1.0f / sum;
        for (int l = 0; l < 3; ++l) {
            result[l] = acc[l] * inverse;
            if (root && (image.format == Fmt::Half || image.format == Fmt::Float))
                result[l] = result[l] * result[l];
        }
    }
    for (int l = 0; l < 3; ++l) writeChannel(image.format, family, result[l], out, l);
    // Alpha is copied as raw bytes, with no conversion or clamping: for U16 that is two bytes at
    // offset 6.
    const int fourth = formatBytes(image.format) / 4;
    std::memcpy(out + 3 * fourth, image.pixel(nx, ny) + 3 * fourth, fourth);
}

} // namespace norv::test
