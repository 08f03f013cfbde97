#include "engine/image/PostProcessor.h"

#include "engine/image/PixelConverter.h"
#include "engine/image/PixelRowLoop.h"
#include "engine/image/PostProcessorTables.h"
#include "lib/2D/HalfFloat.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

inline float clampUnit(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; // NaN gives 0
}

// Linear interpolation in a 257-entry table at position p, clamped to 0..256 so the index never
// leaves the table (at 256 the last entry is taken as it is).
inline float lerpAt257(const float* table, float p)
{
    p = p > 0.0f ? p : 0.0f; // NaN gives 0
    const int j = int(std::min(p, 256.0f));
    if (j >= 256)
        return table[256];
    return table[j] + (table[j + 1] - table[j]) * (p - float(j));
}

inline float lerp257(const float* table, float x)
{
    return lerpAt257(table, clampUnit(x) * 256.0f);
}

inline float lerpPairs(const PostProcessor::Pair* pairs, int last, float p)
{
    p = p > 0.0f ? (p < float(last) ? p : float(last)) : 0.0f;
    const int j = int(p);
    return pairs[j].value + pairs[j].delta * (p - float(j));
}

// The F(x) of the tone curve: a rational fit of a filmic tone scale (single precision).
inline float filmic(float x)
{
    return (x * (x + 0.0245786f) - 0.000090537f) / ((0.983729f * x + 0.432951f) * x + 0.238081f);
}

void fillPairs(const float* table, PostProcessor::Pair* pairs, int count)
{
    for (int k = 0; k < count; ++k)
        pairs[k] = {table[k], k + 1 < count ? table[k + 1] - table[k] : 0.0f};
}

// Cubic Hermite spline with averaged secants as tangents, flat where a secant is flat.
class HermiteSpline
{
public:
    HermiteSpline(const double* x, const double* y, int n) : x(x), y(y), n(n)
    {
        double s[8];
        for (int k = 0; k + 1 < n; ++k) s[k] = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
        m[0] = s[0];
        m[n - 1] = s[n - 2];
        for (int k = 1; k + 1 < n; ++k) m[k] = (s[k - 1] + s[k]) / 2.0;
        for (int k = 0; k + 1 < n; ++k)
            if (std::fabs(s[k]) < 1e-10)
                m[k] = m[k + 1] = 0.0;
    }

    double operator()(double v) const
    {
        if (v >= x[n - 1])
            return y[n - 1];
        int lo = 0, hi = n - 1;
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (x[mid] <= v)
                lo = mid;
            else
                hi = mid;
        }
        const double h = x[lo + 1] - x[lo], t = (v - x[lo]) / h, t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * y[lo] + (t3 - 2 * t2 + t) * h * m[lo] + (3 * t2 - 2 * t3) * y[lo + 1] +
               (t3 - t2) * h * m[lo + 1];
    }

private:
    const double* x;
    const double* y;
    int n;
    double m[8];
};

// The largest and the smallest channel go through the curve; the middle one keeps its relative
// position between them, so the hue survives. Equal channels stay equal, grey stays grey.
template <class Curve>
inline void huePreservingCurve(float c[3], Curve curve)
{
    int hi = 0, lo = 0;
    for (int k = 1; k < 3; ++k) {
        if (c[k] > c[hi])
            hi = k;
        if (c[k] < c[lo])
            lo = k;
    }
    if (c[hi] == c[lo]) {
        const float v = curve(c[hi]);
        c[0] = c[1] = c[2] = v;
        return;
    }
    const int mid = 3 - hi - lo;
    const float maxIn = c[hi], minIn = c[lo], midIn = c[mid];
    const float maxOut = curve(maxIn), minOut = curve(minIn);
    float midOut;
    if (midIn == minIn)
        midOut = minOut;
    else if (midIn == maxIn)
        midOut = maxOut;
    else
        midOut = minOut + (midIn - minIn) * (maxOut - minOut) / (maxIn - minIn);
    c[hi] = maxOut;
    c[lo] = minOut;
    c[mid] = midOut;
}

void doNothing(const PostProcessor&, PixelRgbaFloat&) {}
void callToneMapAndAdjust(const PostProcessor& p, PixelRgbaFloat& px)
{
    p.toneMapAndAdjust(px);
}
void callAdjustOnly(const PostProcessor& p, PixelRgbaFloat& px)
{
    p.adjustOnly(px);
}

} // namespace

bool PostProcessor::adjustsPixels() const
{
    return pixelFunction != nullptr && pixelFunction != doNothing;
}

namespace {

void identityTable(float* table, int count)
{
    for (int k = 0; k < count; ++k) table[k] = float(k) / float(count - 1);
}

} // namespace

PostProcessor::PostProcessor(PostProcessingSettings* settings, const int* hdrMode, const PixelConverter* converter)
    : pixelFunction(doNothing), settings(settings), hdrMode(hdrMode), converter(converter)
{
}

const PixelConverter& PostProcessor::outputConverter() const
{
    return converter ? *converter : defaultPixelConverter;
}

std::unique_ptr<PostProcessor> PostProcessor::withOutputConverter(const PixelConverter* output) const
{
    std::unique_ptr<PostProcessor> copy(new PostProcessor(*this));
    copy->converter = output;
    return copy;
}

void PostProcessor::update()
{
    settings->sanitise();
    const int mode = hdrMode ? *hdrMode : 0;
    toneMap = ((mode - 2) & ~4) == 0;
    buildToneMapTable();
    buildTables();
    adjustActive = toneMap || anyActive;
    pixelFunction = toneMap ? callToneMapAndAdjust : (anyActive ? callAdjustOnly : doNothing);
}

void PostProcessor::buildToneMapTable()
{
    const PostProcessingSettings& s = *settings;
    const float exposureFactor = std::exp2(s.exposure) * 1.8f;
    const float white = std::max(std::exp2(-0.04f * s.whitepoint) * s.whiteScale + 0.025f * s.blackpoint, 0.0f) *
                        exposureFactor;
    whiteNorm = toneMap ? 1.0f / std::max(filmic(white), 0.0625f) : 1.0f;

    const float black = -0.025f * s.blackpoint;
    const float power = std::exp2(s.compression);
    // The sigmoid's pivot; with compression 0 it is the identity.
    const float pivot =
        s.compression == 0.0f ? 0.5f : 1.0f / (std::pow(0.22699387f, -power) + 1.0f) + 0.5f - 0.185f;
    for (int h = 0; h < 65536; ++h) {
        if (!toneMap || (h & 0x7C00) == 0x7C00) {
            toneMapTable[h] = std::uint16_t(h);
            continue;
        }
        const float x = halfToFloatTable[h];
        const float level = exposureFactor * std::max(black + (1.0f - black) * x, 0.0f);
        const float m = clampUnit(filmic(level) * whiteNorm);
        float result;
        if (m <= 0.0f)
            result = 0.0f;
        else if (m >= 1.0f)
            result = 1.0f;
        else
            result = 1.0f / (1.0f + std::pow(m * (1.0f - pivot) / ((1.0f - m) * pivot), -power));
        floatToHalf(&toneMapTable[h], result);
    }
}

void PostProcessor::buildTables()
{
    const PostProcessingSettings& s = *settings;
    anyActive = settings->analyse();

    // Shadows and lights lift or lower the curve at 0.18 and 0.82 of the encoded range.
    const double knotX[7] = {0.0, 0.18, 0.45, 0.5, 0.55, 0.82, 1.0};
    const double knotY[7] = {0.0, 0.18 + 0.0008 * double(s.shadows), 0.45, 0.5, 0.55, 0.82 + 0.0008 * double(s.lights), 1.0};
    const HermiteSpline spline(knotX, knotY, 7);
    float c[257];
    for (int k = 0; k <= 256; ++k) c[k] = float(spline(k / 256.0));

    for (int k = 0; k <= 256; ++k) {
        double a = std::pow(k / 256.0, 0.41666666); // to the encoded domain
        if (s.contrast != 0.0f && a > 0.0 && a < 1.0)
            a = 1.0 / (1.0 + std::pow(a / (1.0 - a), -1.0 - 0.5 * s.contrast));
        if (s.midtones != 0.0f && a > 0.0 && a < 1.0) {
            const double mid = 0.5 - 0.004 * s.midtones;
            a = 1.0 / (1.0 + 1.0 / ((1.0 - mid) * a / ((1.0 - a) * mid)));
        }
        if (a >= 0.0 && a < 1.0) {
            const double p = 256.0 * a;
            const int j = int(p);
            a = c[j] + (c[j + 1] - c[j]) * (p - j);
        }
        toneTable[k] = float(std::pow(std::clamp(a, 0.0, 1.0), 2.4));
    }
    fillPairs(toneTable, tonePairs, 257);

    buildColourGains();
    buildCurveTables();
    buildBalanceTables();
}

void PostProcessor::buildColourGains()
{
    PostProcessingSettings& s = *settings;
    s.redGain = s.greenGain = s.blueGain = 1.0f;
    s.gainVector[0] = s.gainVector[1] = s.gainVector[2] = s.gainVector[3] = 1.0f;
    if (s.colourGroupActive && (s.temperature != 0.0f || s.tint != 0.0f)) {
        const float t = s.temperature, n = s.tint;
        float tShift, nShift;
        if (t >= 0.0f) {
            s.redGain *= std::exp2(0.02f * t);
            tShift = 0.01f * t;
        } else {
            s.blueGain *= std::exp2(-0.02f * t);
            tShift = -t * 0.006666667f;
        }
        s.greenGain *= std::exp2(tShift);
        if (n >= 0.0f) {
            s.blueGain *= std::exp2(n * 0.014285714f);
            nShift = n * 0.00952381f;
        } else {
            s.greenGain *= std::exp2(-n * 0.014285714f);
            nShift = -n * 0.007142857f;
        }
        s.redGain *= std::exp2(nShift);
        s.gainVector[0] = s.blueGain;
        s.gainVector[1] = s.greenGain;
        s.gainVector[2] = s.redGain;
        s.gainVector[3] = 1.0f;
    }
    buildVibranceTable();
}

void PostProcessor::buildVibranceTable()
{
    const float v = settings->vibrance;
    for (int i = 0; i <= 64; ++i) {
        if (v != 1.0f)
            vibranceTable[i] = float(v - (v - 1.0) / (std::exp((0.5 - i / 64.0) * 6.5 * v) + 1.0));
        else
            vibranceTable[i] = float(i) / 64.0f;
    }
    fillPairs(vibranceTable, vibrancePairs, 65);
}

void PostProcessor::buildCurveTables()
{
    // update() sanitised the settings first, so every curve has at least two points.
    PostProcessingSettings& s = *settings;
    static constexpr float all[3] = {1, 1, 1}, blue[3] = {1, 0, 0}, green[3] = {0, 1, 0}, red[3] = {0, 0, 1};
    if (s.masterCurveActive)
        convertCurve(s.curveRgb, curveMasterTable, all);
    else
        identityTable(curveMasterTable, 257);
    if (!s.colourCurvesActive) {
        identityTable(curveRedTable, 257);
        identityTable(curveGreenTable, 257);
        identityTable(curveBlueTable, 257);
        return;
    }
    convertCurve(s.curveRed, curveRedTable, red);
    convertCurve(s.curveGreen, curveGreenTable, green);
    convertCurve(s.curveBlue, curveBlueTable, blue);
}

// A curve drawn on encoded working-space values, as the curve editor shows it, becomes a curve
// on linear values: 64 grey levels and their outputs are decoded through the working space.
void PostProcessor::convertCurve(ToneCurve& curve, float* table, const float weights[3])
{
    const PixelConverter& c = outputConverter();
    buildCurveLut(1, curve, curveSamples, 64);
    const float sum = weights[0] + weights[1] + weights[2];
    curvePoints.resize(64);
    for (int i = 0; i < 64; ++i) {
        const std::uint16_t g = std::uint16_t(float(i) * 1040.2382f + 0.5f);
        const std::uint16_t o = std::uint16_t(clampUnit(curveSamples[i]) * 65535.0f + 0.5f);
        const std::uint16_t in16[3] = {g, g, g}, out16[3] = {o, o, o};
        float in[3], out[3];
        c.rgb16ToFloat(in16, in);
        c.rgb16ToFloat(out16, out);
        curvePoints[i] = {(weights[0] * in[0] + weights[1] * in[1] + weights[2] * in[2]) / sum,
                          (weights[0] * out[0] + weights[1] * out[1] + weights[2] * out[2]) / sum};
    }
    buildCurveLut(1, curvePoints, table, 257);
}

void PostProcessor::buildBalanceTables()
{
    const PostProcessingSettings& s = *settings;
    for (int k = 0; k <= 256; ++k) {
        if (!s.balanceActive) {
            balanceRedTable[k] = balanceGreenTable[k] = balanceBlueTable[k] = 0.0f;
            continue;
        }
        const float sw = shadowsWeightTable[k], mw = midtonesWeightTable[k], lw = lightsWeightTable[k];
        auto offset = [&](float shadows, float midtones, float lights) {
            return 0.25f * (0.01f * shadows * sw + 0.006666667f * midtones * mw + 0.005f * lights * lw);
        };
        balanceRedTable[k] = offset(s.shadowsR, s.midtonesR, s.lightsR);
        balanceGreenTable[k] = offset(s.shadowsG, s.midtonesG, s.lightsG);
        balanceBlueTable[k] = offset(s.shadowsB, s.midtonesB, s.lightsB);
    }
}

void PostProcessor::toneMapPixel(PixelRgbaFloat& p) const
{
    if (!settings->toneMapEnabled)
        return;
    const float b = p.b, g = p.g;
    float r = p.r;
    // Saturated reds are pulled toward a darker, less saturated red before the tone scale,
    // which would otherwise clip them to a flat orange.
    if (!(b == g && g == r) && r - g > 1e-8f && r - b > 1e-8f && r > 0.01f) {
        const float spread = std::max(r - b, r - g);
        const float q = std::fabs(g - b) / spread;
        if (q < 1.0f) {
            const float pos = 255.0f * q;
            const int j = int(pos);
            const float bump = redCorrectionTable[j] + (redCorrectionTable[j + 1] - redCorrectionTable[j]) * (pos - float(j));
            const float w = bump * (spread / r);
            r = r + (0.03f - r) * w;
        }
    }
    const float in[3] = {b, g, r};
    std::uint16_t h[3];
    floatToHalfX3(in, h);
    p.b = halfToFloatTable[toneMapTable[h[0]]];
    p.g = halfToFloatTable[toneMapTable[h[1]]];
    p.r = halfToFloatTable[toneMapTable[h[2]]];
}

void PostProcessor::adjustPixel(PixelRgbaFloat& p) const
{
    const PostProcessingSettings& s = *settings;
    float c[3] = {clampUnit(p.b), clampUnit(p.g), clampUnit(p.r)};

    if (s.toneGroupActive)
        huePreservingCurve(c, [this](float v) { return lerpPairs(tonePairs, 256, 256.0f * v); });

    if (s.colourGroupActive) {
        for (int k = 0; k < 3; ++k) c[k] *= s.gainVector[k];
        const float e = acesLuminanceWeights[0] * c[0] + acesLuminanceWeights[1] * c[1] + acesLuminanceWeights[2] * c[2];
        if (s.saturation != 1.0f)
            for (float& v : c) v = (v - e) * s.saturation + e;
        if (s.vibrance != 1.0f) {
            const float hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
            const float chroma = std::min((hi - lo) / std::max(hi, 0.01f), 1.0f) * 64.0f;
            const float factor = lerpPairs(vibrancePairs, 64, chroma);
            for (float& v : c) v = factor * (v - e) + e;
        }
        for (float& v : c) v = clampUnit(v);
    }

    if (s.colourCurvesActive || s.masterCurveActive)
        huePreservingCurve(c, [this](float v) { return lerp257(curveMasterTable, v); });
    if (s.colourCurvesActive) {
        c[0] = lerp257(curveBlueTable, c[0]);
        c[1] = lerp257(curveGreenTable, c[1]);
        c[2] = lerp257(curveRedTable, c[2]);
    }

    if (s.balanceActive) {
        // 256 times the luminance, the balance tables' position.
        const float y = 69.69088f * c[2] + 172.56448f * c[1] + 13.74464f * c[0];
        c[0] = clampUnit(c[0] + lerpAt257(balanceBlueTable, y));
        c[1] = clampUnit(c[1] + lerpAt257(balanceGreenTable, y));
        c[2] = clampUnit(c[2] + lerpAt257(balanceRedTable, y));
    }

    p.b = c[0];
    p.g = c[1];
    p.r = c[2];
}

namespace {

// Opacity a above 1 mixes the unprocessed colour back in by a - 1 and becomes that amount.
inline void mixBack(const PixelRgbaFloat& in, PixelRgbaFloat& p)
{
    const float a = in.a;
    if (!(a > 1.0f)) {
        p.a = a;
        return;
    }
    const float m = a - 1.0f;
    if (m >= 1.0f) {
        p = {in.b, in.g, in.r, m};
        return;
    }
    p.b += (in.b - p.b) * m;
    p.g += (in.g - p.g) * m;
    p.r += (in.r - p.r) * m;
    p.a = m;
}

} // namespace

void PostProcessor::toneMapAndAdjust(PixelRgbaFloat& p) const
{
    if (p.a == 0.0f || std::isnan(p.a))
        return;
    const PixelRgbaFloat in = p;
    toneMapPixel(p);
    adjustPixel(p);
    mixBack(in, p);
}

void PostProcessor::adjustOnly(PixelRgbaFloat& p) const
{
    if (p.a == 0.0f || std::isnan(p.a))
        return;
    const PixelRgbaFloat in = p;
    adjustPixel(p);
    mixBack(in, p);
}

namespace {

inline PixelRgbaFloat floatsOf(const PixelRgbaHalf& s)
{
    PixelRgbaFloat f;
    rgbaHalfToFloat(s, f);
    return f;
}

} // namespace

void PostProcessor::halfToRgba8(const PixelRgbaHalf& s, PixelRgba8& d) const
{
    PixelRgbaFloat f = floatsOf(s);
    pixelFunction(*this, f);
    outputConverter().floatToRgba8(f, d);
    PixelRgba8::alphaFromHalf(s, d);
}

void PostProcessor::halfToRgba16(const PixelRgbaHalf& s, PixelRgba16& d) const
{
    PixelRgbaFloat f = floatsOf(s);
    pixelFunction(*this, f);
    outputConverter().floatToRgba16(f, d);
    PixelRgba16::alphaFromHalf(s, d);
}

void PostProcessor::floatToRgba8(const PixelRgbaFloat& s, PixelRgba8& d) const
{
    PixelRgbaFloat f = s;
    pixelFunction(*this, f);
    outputConverter().floatToRgba8(f, d);
    d.a = transparency8FromOpacity(s.a);
}

void PostProcessor::floatToRgba16(const PixelRgbaFloat& s, PixelRgba16& d) const
{
    PixelRgbaFloat f = s;
    pixelFunction(*this, f);
    outputConverter().floatToRgba16(f, d);
    d.a = transparency16FromOpacity(s.a);
}

void PostProcessor::convertRow(const void* src, int srcType, void* dst, int dstType, int from, int to,
                               bool makeOpaque) const
{
    using rowloop::eachPixel;
    using rowloop::halveColour;
    if (from >= to)
        return;
    const PostProcessor& pp = *this;
    if (srcType == PixelType::RgbaHalf) {
        if (dstType == PixelType::Rgba8)
            eachPixel<PixelRgbaHalf, PixelRgba8>(src, dst, from, to,
                                                 [&pp](const PixelRgbaHalf& s, PixelRgba8& d) { pp.halfToRgba8(s, d); });
        else if (dstType == PixelType::Rgba16)
            eachPixel<PixelRgbaHalf, PixelRgba16>(
                src, dst, from, to, [&pp](const PixelRgbaHalf& s, PixelRgba16& d) { pp.halfToRgba16(s, d); });
        else if (dstType == PixelType::Rgba16Signed)
            eachPixel<PixelRgbaHalf, PixelRgba16>(src, dst, from, to, [&pp](const PixelRgbaHalf& s, PixelRgba16& d) {
                pp.halfToRgba16(s, d);
                halveColour(d);
            });
    } else if (srcType == PixelType::RgbaFloat) {
        if (dstType == PixelType::Rgba8)
            eachPixel<PixelRgbaFloat, PixelRgba8>(
                src, dst, from, to, [&pp](const PixelRgbaFloat& s, PixelRgba8& d) { pp.floatToRgba8(s, d); });
        else if (dstType == PixelType::Rgba16)
            eachPixel<PixelRgbaFloat, PixelRgba16>(
                src, dst, from, to, [&pp](const PixelRgbaFloat& s, PixelRgba16& d) { pp.floatToRgba16(s, d); });
        else if (dstType == PixelType::Rgba16Signed)
            eachPixel<PixelRgbaFloat, PixelRgba16>(src, dst, from, to, [&pp](const PixelRgbaFloat& s, PixelRgba16& d) {
                pp.floatToRgba16(s, d);
                halveColour(d);
            });
    }
    if (makeOpaque)
        rowloop::makeOpaque(dst, dstType, from, to);
}

void resetPostProcessingSettings(PostProcessor& processor, bool keepTone)
{
    PostProcessingSettings& s = *processor.settings;
    if (!keepTone) {
        s.clarity = s.contrast = s.midtones = s.shadows = s.lights = s.extraAdjustment = 0.0f;
        s.temperature = s.tint = 0.0f;
        s.saturation = s.vibrance = 1.0f;
        s.colourGroupActive = s.toneGroupActive = false;
        s.redGain = s.greenGain = s.blueGain = 1.0f;
        s.gainVector[0] = s.gainVector[1] = s.gainVector[2] = s.gainVector[3] = 1.0f;
    }
    s.lightsR = s.lightsG = s.lightsB = 0.0f;
    s.midtonesR = s.midtonesG = s.midtonesB = 0.0f;
    s.shadowsR = s.shadowsG = s.shadowsB = 0.0f;
    s.balanceActive = false;
    s.resetMasterCurve();
    s.resetRedCurve();
    s.resetGreenCurve();
    s.resetBlueCurve();
    s.colourCurvesActive = false;
}

namespace {
PostProcessingSettings neutralSettings;
int neutralHdrMode = 0;
} // namespace

PostProcessor neutralPostProcessor(&neutralSettings, &neutralHdrMode, &defaultPixelConverter);

namespace {
// Neutral settings read neither the converter nor the start-up tables, so this update is safe
// before main, whatever order the other program-wide objects are built in.
const bool neutralPostProcessorReady = (neutralPostProcessor.update(), true);
} // namespace

} // namespace norv
