/*
 * Computes the exposure-fusion band-pass value of one half-float pixel and holds the tunable
 * weights behind it. The pixel and its expansion each become three differently exposed versions,
 * fusionQuality weighs those versions, and the difference of the two weighted means goes back into
 * the pixel. The weights are shared atomics, so a change takes effect from the next pixel on.
 */
#include "engine/blend/LevelPixels.h"

namespace norv::QMRenderer {

FusionParameters& fusionParameters()
{
    static FusionParameters parameters;
    return parameters;
}

void setFusionSigma(float sigma)
{
    // The comparison is false for NaN too, so NaN also stores 0.001.
    fusionParameters().sigma.store(sigma > 0.001f ? sigma : 0.001f);
}

float fusionQuality(float b, float g, float r)
{
    const FusionParameters& p = fusionParameters();
    const float tb = toBandDomain(b), tg = toBandDomain(g), tr = toBandDomain(r);
    const float luma = float(double(0.2126f * tr + 0.7152f * tg) + 0.0722 * double(tb));
    const float saturation =
        std::sqrt((tg - luma) * (tg - luma) + (tr - luma) * (tr - luma) + (tb - luma) * (tb - luma)) *
        p.saturationWeight.load(std::memory_order_relaxed);
    // A width of 0 would divide by zero and poison every weight with NaN.
    const float sigma = std::max(p.sigma.load(std::memory_order_relaxed), 0.001f);
    // With sigma 0.2 the divisor is 0.08: luma 0.5 gives exp(0) = 1 and luma 0.7 gives exp(-0.5),
    // about 0.61, before the exposure weight.
    const float twoSigma2 = (sigma + sigma) * sigma;
    const float exposedness = std::exp(-(luma - 0.5f) * (luma - 0.5f) / twoSigma2) *
                              p.exposureWeight.load(std::memory_order_relaxed);
    return saturation + exposedness;
}

void fusionSubtractHalf(PixelRgbaHalf& p, const float* sums)
{
    const float w = sums[4];
    // NaN compares unequal to zero, so it needs its own test.
    if (!(w != 0.0f) || std::isnan(w)) return;
    const float inv = 1.0f / w;
    float versionsP[3][3], versionsE[3][3];
    for (int c = 0; c < 3; ++c) {
        const float x = halfToFloat((&p.b)[c]), e = sums[c] * inv;
        const float xs[2] = {x, e};
        float(*out[2])[3] = {versionsP, versionsE};
        for (int k = 0; k < 2; ++k) {
            const float v = xs[k];
            out[k][0][c] = v;
            out[k][1][c] = std::sqrt(v);
            const double d = v, d2 = d * d;
            out[k][2][c] = float(d2 * d2 * d);
        }
    }
    const FusionParameters& params = fusionParameters();
    const float contrastWeight = params.contrastWeight.load(std::memory_order_relaxed);
    float wP[3], wE[3];
    for (int k = 0; k < 3; ++k) {
        // The tiny offset keeps the weight sums above zero when all three versions score zero.
        wP[k] = fusionQuality(versionsP[k][0], versionsP[k][1], versionsP[k][2]) + 1e-12f;
        wE[k] = fusionQuality(versionsE[k][0], versionsE[k][1], versionsE[k][2]) + 1e-12f;
        // Both mixes get the same contrast term, so a version where pixel and expansion differ
        // strongly counts for more in each.
        float contrast = 0.0f;
        for (int c : {1, 0, 2}) // green, blue, red
            contrast += std::sqrt(std::fabs(std::sqrt(versionsE[k][c]) - std::sqrt(versionsP[k][c])));
        contrast = std::min(1.0f, 0.3333f * contrast) * contrastWeight;
        wP[k] += contrast;
        wE[k] += contrast;
    }
    const float rP = 1.0f / (wP[0] + wP[1] + wP[2]), rE = 1.0f / (wE[0] + wE[1] + wE[2]);
    for (int c = 0; c < 3; ++c) {
        const float mixP = (wP[0] * versionsP[0][c] + wP[1] * versionsP[1][c] + wP[2] * versionsP[2][c]) * rP;
        const float mixE = (wE[0] * versionsE[0][c] + wE[1] * versionsE[1][c] + wE[2] * versionsE[2][c]) * rE;
        floatToHalf(&(&p.b)[c], toBandDomain(mixP) - toBandDomain(mixE));
    }
}

} // namespace norv::QMRenderer
