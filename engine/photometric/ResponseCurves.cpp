/*
 * Evaluates the weighted inverse basis into a linearisation curve, bounds its steps, and inverts
 * it in one forward sweep into the response curve. A build first asks the calling thread's cache
 * and stores a fresh result there under its weights. Float and double builds share the same two
 * caches, so either can be answered with a curve the other stored. The key does not record the
 * input curve, so a response has to be built from the linearisation of the same weights.
 */
#include "engine/photometric/ResponseCurves.h"

#include "engine/photometric/InverseEmorBasis.h"

#include <algorithm>

namespace norv {
namespace {

// The argument step 1/1023 as the curves use it.
constexpr double sampleStep = 0.0009775171065493646;
constexpr double minStep = 9.765625e-05; // 1/10240
constexpr double maxStep = 0.009765625;

thread_local CurveCache linearizationCache;
thread_local CurveCache responseCache;

// A NaN weight equals nothing, so curves with one are built again on every call.
bool sameWeights(const CurveCache& cache, const double weights[5])
{
    for (int k = 0; k < 5; ++k)
        if (!(cache.key[k] == weights[k])) return false;
    return true;
}

// The forward pass can leave a flat run at the cap of 1, which the backward pass separates again:
// if the last two samples are both 1, sample 1022 drops to 1 - 1/10240, and the samples before it
// follow where they are too close.
template <class T> void makeMonotone(T* c)
{
    const T e = T(minStep);
    const T m = T(maxStep);
    for (int i = 1; i < curveSamples; ++i) {
        if (c[i] < c[i - 1] + e) {
            const T raised = c[i - 1] + e;
            c[i] = raised > T(1) ? T(1) : raised;
        }
        if (c[i] > c[i - 1] + m) c[i] = c[i - 1] + m;
    }
    for (int i = curveSamples - 2; i >= 0; --i) {
        if (c[i] > c[i + 1] - e) {
            const T lowered = c[i + 1] - e;
            c[i] = lowered < T(0) ? T(0) : lowered;
        }
        if (c[i] < c[i + 1] - m) c[i] = c[i + 1] - m;
    }
}

// The inversion: the search position only moves forward, and only segments 0 to 1021 are
// searched, so an argument at or above sample 1022 (or below the current segment) gives 1.
template <class In, class Out> void invert(const In* linearization, Out* out)
{
    int p = 0;
    for (int i = 0; i < curveSamples; ++i) {
        const double t = i * sampleStep;
        // Because p never returns, the whole inversion is one sweep over both curves; once p has
        // passed segment 1021, the remaining samples are 1 too.
        while (p <= curveSamples - 3 && !(double(linearization[p]) <= t && t < double(linearization[p + 1])))
            ++p;
        if (p <= curveSamples - 3) {
            const double y0 = double(linearization[p]);
            const double y1 = double(linearization[p + 1]);
            // The segment test guarantees y0 <= t < y1, so the divisor is positive even if the
            // curve has flat stretches.
            const double u = (t - y0) / (y1 - y0);
            out[i] = Out((1.0 - u) * (p * sampleStep) + u * ((p + 1) * sampleStep));
        } else {
            out[i] = Out(1.0);
        }
    }
}

} // namespace

CurveCache& linearizationCurveCache()
{
    return linearizationCache;
}

CurveCache& responseCurveCache()
{
    return responseCache;
}

void invalidateCurveCaches()
{
    // One changed key weight is enough, since a hit needs all five to match.
    linearizationCache.key[0] = -100.0;
    responseCache.key[0] = -100.0;
}

bool loadCachedCurve(float out[curveSamples], const CurveCache& cache, const double weights[5])
{
    if (!sameWeights(cache, weights)) return false;
    for (int j = 0; j < curveSamples; ++j) out[j] = float(cache.curve[j]);
    return true;
}

bool loadCachedCurveD(double out[curveSamples], const CurveCache& cache, const double weights[5])
{
    if (!sameWeights(cache, weights)) return false;
    std::copy(cache.curve, cache.curve + curveSamples, out);
    return true;
}

void storeCachedCurve(CurveCache& cache, const float curve[curveSamples], const double weights[5])
{
    std::copy(weights, weights + 5, cache.key);
    for (int j = 0; j < curveSamples; ++j) cache.curve[j] = curve[j];
}

void storeCachedCurveD(CurveCache& cache, const double curve[curveSamples], const double weights[5])
{
    std::copy(weights, weights + 5, cache.key);
    std::copy(curve, curve + curveSamples, cache.curve);
}

void makeCurveMonotone(float curve[curveSamples])
{
    makeMonotone(curve);
}

void makeCurveMonotoneD(double curve[curveSamples])
{
    makeMonotone(curve);
}

void buildLinearizationCurve(float out[curveSamples], const double weights[5])
{
    if (loadCachedCurve(out, linearizationCache, weights)) return;
    for (int j = 0; j < curveSamples; ++j) {
        float sum = float(inverseEmorBasis[0][j]);
        for (int k = 1; k <= 5; ++k) sum += float(inverseEmorBasis[k][j] * weights[k - 1]);
        out[j] = sum;
    }
    makeCurveMonotone(out);
    storeCachedCurve(linearizationCache, out, weights);
}

void buildResponseCurve(const float linearization[curveSamples], float out[curveSamples],
                        const double weights[5])
{
    if (loadCachedCurve(out, responseCache, weights)) return;
    invert(linearization, out);
    makeCurveMonotone(out);
    storeCachedCurve(responseCache, out, weights);
}

void buildResponseCurveD(ResponseCurvesD& curves, const double weights[5])
{
    // On a miss the caller must already have filled curves.linearization; on a hit it is not read.
    if (loadCachedCurveD(curves.response, responseCache, weights)) return;
    invert(curves.linearization, curves.response);
    makeCurveMonotoneD(curves.response);
    storeCachedCurveD(responseCache, curves.response, weights);
}

double lookupCurveD(const double curve[curveSamples], double x)
{
    if (x >= 1.0) return curve[curveSamples - 1];
    // The negated test also catches NaN, which must not reach the conversion to int.
    if (!(x >= 0.0)) return curve[0];
    const double p = x * 1023.0;
    // Here x is below 1, so k is at most 1022 and sample k + 1 exists.
    const int k = int(p);
    return curve[k] + (curve[k + 1] - curve[k]) * (p - k);
}

} // namespace norv
