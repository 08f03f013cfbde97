#include "engine/image/PostProcessingSettings.h"

#include <algorithm>
#include <cmath>

namespace norv {

namespace {

// A function rather than a global, so records constructed during static initialisation (the
// neutral post-processor's) never copy a curve that does not exist yet.
ToneCurve identityCurve()
{
    return {{0.0f, 0.0f}, {1.0f, 1.0f}};
}

// Non-finite gives the neutral value, anything else is clamped to the range.
void sanitiseValue(float& v, float low, float high, float neutral)
{
    if (!std::isfinite(v))
        v = neutral;
    else
        v = std::clamp(v, low, high);
}

ToneCurve sanitisedPoints(const ToneCurve& points)
{
    ToneCurve out;
    out.reserve(points.size());
    for (const CurvePoint& p : points)
        if (std::isfinite(p.x) && std::isfinite(p.y))
            out.push_back({std::clamp(p.x, 0.0f, 1.0f), std::clamp(p.y, 0.0f, 1.0f)});
    std::stable_sort(out.begin(), out.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });
    return out;
}

void sanitiseCurve(ToneCurve& curve)
{
    curve = sanitisedPoints(curve);
    if (curve.size() < 2)
        curve = identityCurve();
}

// v + 0.5 truncated, for the non-negative positions of the table.
inline int roundIndex(float v)
{
    return int(v + 0.5f);
}

} // namespace

PostProcessingSettings::PostProcessingSettings()
    : constructionValues{0.5f, 1.0f, 0.5f}, toneMapEnabled(true), constructionFlag(true), whiteScale(1.0f)
{
    reset();
}

void PostProcessingSettings::reset()
{
    fusionBrightness = 0.5f;
    fusionShadows = 0.0f;
    fusionLights = 0.0f;
    exposure = compression = blackpoint = whitepoint = 0.0f;
    clarity = contrast = midtones = shadows = lights = extraAdjustment = 0.0f;
    saturation = vibrance = 1.0f;
    temperature = tint = 0.0f;
    colourGroupActive = toneGroupActive = false;
    redGain = greenGain = blueGain = 1.0f;
    gainVector[0] = gainVector[1] = gainVector[2] = gainVector[3] = 1.0f;
    lightsR = lightsG = lightsB = 0.0f;
    midtonesR = midtonesG = midtonesB = 0.0f;
    shadowsR = shadowsG = shadowsB = 0.0f;
    balanceActive = false;
    curveRgb = curveRed = curveGreen = curveBlue = identityCurve();
    masterCurveActive = colourCurvesActive = false;
    sigma = 0.18f;
    updateFusionWeights();
}

void PostProcessingSettings::updateFusionWeights()
{
    const float l = fusionLights + sigma, s = fusionShadows + sigma;
    lightsWeightFactor = 1.0f / (2.0f * l * l);
    shadowsWeightFactor = 1.0f / (2.0f * s * s);
}

void PostProcessingSettings::resetMasterCurve()
{
    curveRgb = identityCurve();
    masterCurveActive = false;
}

void PostProcessingSettings::resetRedCurve()
{
    curveRed = identityCurve();
    colourCurvesActive = !isIdentityCurve(curveGreen) || !isIdentityCurve(curveBlue);
}

void PostProcessingSettings::resetGreenCurve()
{
    curveGreen = identityCurve();
    colourCurvesActive = !isIdentityCurve(curveRed) || !isIdentityCurve(curveBlue);
}

void PostProcessingSettings::resetBlueCurve()
{
    curveBlue = identityCurve();
    colourCurvesActive = !isIdentityCurve(curveRed) || !isIdentityCurve(curveGreen);
}

void PostProcessingSettings::copyTo(PostProcessingSettings& d) const
{
    if (&d == this)
        return;
    // Everything but the construction values and the constructor flags.
    const float keptValues[3] = {d.constructionValues[0], d.constructionValues[1], d.constructionValues[2]};
    const bool keptToneMap = d.toneMapEnabled, keptFlag = d.constructionFlag;
    d = *this;
    std::copy(keptValues, keptValues + 3, d.constructionValues);
    d.toneMapEnabled = keptToneMap;
    d.constructionFlag = keptFlag;
    d.updateFusionWeights();
}

bool PostProcessingSettings::analyse()
{
    colourGroupActive = saturation != 1.0f || vibrance != 1.0f || temperature != 0.0f || tint != 0.0f;
    toneGroupActive = contrast != 0.0f || midtones != 0.0f || shadows != 0.0f || lights != 0.0f;
    const bool basic = colourGroupActive || clarity != 0.0f || toneGroupActive;
    balanceActive = lightsR != 0.0f || lightsG != 0.0f || lightsB != 0.0f || midtonesR != 0.0f ||
                    midtonesG != 0.0f || midtonesB != 0.0f || shadowsR != 0.0f || shadowsG != 0.0f ||
                    shadowsB != 0.0f;
    colourCurvesActive = !isIdentityCurve(curveRed) || !isIdentityCurve(curveGreen) || !isIdentityCurve(curveBlue);
    masterCurveActive = !isIdentityCurve(curveRgb);
    return balanceActive || colourCurvesActive || basic || masterCurveActive;
}

void PostProcessingSettings::sanitise()
{
    sanitiseValue(fusionBrightness, 0.0f, 1.0f, 0.5f);
    sanitiseValue(fusionShadows, 0.0f, 1.0f, 0.0f);
    sanitiseValue(fusionLights, 0.0f, 1.0f, 0.0f);
    sanitiseValue(sigma, 0.01f, 1.0f, 0.18f);
    sanitiseValue(exposure, -5.0f, 5.0f, 0.0f);
    sanitiseValue(compression, -1.0f, 1.0f, 0.0f);
    // The HDR panel's sliders reach below zero; the tone curve stays bounded there.
    sanitiseValue(blackpoint, -1.0f, 1.0f, 0.0f);
    sanitiseValue(whitepoint, -100.0f, 100.0f, 0.0f);
    // Not edited by any panel; only a damaged value is replaced.
    sanitiseValue(whiteScale, 0.0f, 1e6f, 1.0f);
    sanitiseValue(clarity, -0.5f, 0.5f, 0.0f);
    sanitiseValue(contrast, -1.0f, 1.0f, 0.0f);
    sanitiseValue(midtones, -100.0f, 100.0f, 0.0f);
    sanitiseValue(shadows, -100.0f, 100.0f, 0.0f);
    sanitiseValue(lights, -100.0f, 100.0f, 0.0f);
    if (!std::isfinite(extraAdjustment))
        extraAdjustment = 0.0f;
    sanitiseValue(saturation, 0.0f, 2.0f, 1.0f);
    sanitiseValue(vibrance, 0.0f, 2.0f, 1.0f);
    sanitiseValue(temperature, -100.0f, 100.0f, 0.0f);
    sanitiseValue(tint, -100.0f, 100.0f, 0.0f);
    for (float* v : {&lightsR, &lightsG, &lightsB, &midtonesR, &midtonesG, &midtonesB, &shadowsR, &shadowsG, &shadowsB})
        sanitiseValue(*v, -100.0f, 100.0f, 0.0f);
    sanitiseCurve(curveRgb);
    sanitiseCurve(curveRed);
    sanitiseCurve(curveGreen);
    sanitiseCurve(curveBlue);
    updateFusionWeights();
}

bool isIdentityCurve(const ToneCurve& curve)
{
    if (curve.size() < 2)
        return true;
    return curve.size() == 2 && curve[0].x == 0.0f && curve[0].y == 0.0f && curve[1].x == 1.0f &&
           curve[1].y == 1.0f;
}

void buildCurveLut(int mode, const ToneCurve& rawPoints, float* out, int count)
{
    if (count < 1)
        return;
    const ToneCurve p = sanitisedPoints(rawPoints);
    const int n = int(p.size());
    const int last = count - 1;
    const float scale = float(last);

    // Every entry first gets the straight line through the points (the identity without
    // points), so gaps that the drawing below leaves never hold stale values.
    for (int k = 0; k < count; ++k) {
        const float x = count > 1 ? float(k) / scale : 0.0f;
        float y = x;
        if (n > 0) {
            auto it = std::upper_bound(p.begin(), p.end(), x, [](float v, const CurvePoint& q) { return v < q.x; });
            if (it == p.begin())
                y = p.front().y;
            else if (it == p.end())
                y = p.back().y;
            else {
                const CurvePoint& a = *(it - 1);
                const CurvePoint& b = *it;
                y = b.x > a.x ? a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x) : b.y;
            }
        }
        out[k] = y;
    }
    if (n == 0)
        return;

    for (int i = 0; i < n; ++i) {
        const CurvePoint& a = p[std::max(i - 1, 0)];
        const CurvePoint& b = p[i];
        const CurvePoint& c = i + 1 < n ? p[i + 1] : p[i];
        const CurvePoint& d = i + 2 < n ? p[i + 2] : c;
        if (mode == 2) {
            if (b.x == c.x)
                continue;
            const int s = roundIndex(b.x * scale);
            const int e = roundIndex(c.x * scale);
            for (int k = s; k <= e; ++k) {
                if (k < 0 || k > last)
                    continue;
                // Two points closer than one entry: the first point's level.
                out[k] = e == s ? b.y : b.y + float(k - s) * (c.y - b.y) / float(e - s);
            }
            continue;
        }
        // Catmull-Rom in x and y separately; t = 1 belongs to the next segment.
        const float x1 = c.x - a.x, x2 = 2 * a.x - 5 * b.x + 4 * c.x - d.x, x3 = 3 * b.x - a.x - 3 * c.x + d.x;
        const float y1 = c.y - a.y, y2 = 2 * a.y - 5 * b.y + 4 * c.y - d.y, y3 = 3 * b.y - a.y - 3 * c.y + d.y;
        for (int step = 0; step < 4096; ++step) {
            const float t = float(step) * (1.0f / 4096.0f);
            const float x = std::clamp(0.5f * (2 * b.x + x1 * t + x2 * t * t + x3 * t * t * t), 0.0f, 1.0f);
            const float y = std::clamp(0.5f * (2 * b.y + y1 * t + y2 * t * t + y3 * t * t * t), 0.0f, 1.0f);
            out[std::min(roundIndex(x * scale), last)] = y;
        }
    }

    // Flat before the first point and after the last; these two fills scale by count.
    const int before = std::min(roundIndex(float(count) * p.front().x), count);
    for (int k = 0; k < before; ++k) out[k] = p.front().y;
    const int after = std::min(roundIndex(float(count) * p.back().x), count);
    for (int k = after; k < count; ++k) out[k] = p.back().y;
}

} // namespace norv
