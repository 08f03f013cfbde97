#include "engine/blend/LevelPixels.h"

namespace norv::QMRenderer {

FusionParameters& fusionParameters()
{
    static FusionParameters parameters;
    return parameters;
}

void setFusionSigma(float sigma)
{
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
    const float twoSigma2 = (sigma + sigma) * sigma;
    const float exposedness = std::exp(-(luma - 0.5f) * (luma - 0.5f) / twoSigma2) *
                              p.exposureWeight.load(std::memory_order_relaxed);
    return saturation + exposedness;
}

} // namespace norv::QMRenderer
