#pragma once

// Camera response curves from five inverse-EMoR weights: the linearisation curve (image value to
// linear value) and its inverse, the response curve. Curves have 1024 samples, sample j at the
// argument j / 1023, and rise by at least 1/10240 and at most 0.009765625 per sample.
//
// Each thread keeps its own one-entry caches of the last curves it built, keyed by the weights:
// workers (the exposure minimiser runs on the pools) never share or race on a cache, and a
// cache hit returns exactly what a fresh build on that thread would have stored.
namespace norv {

constexpr int curveSamples = 1024;

// One cache entry: the weights of the cached curve and the curve, stored in double precision.
// A first key weight of -100 marks the entry invalid.
struct CurveCache
{
    double key[5] = {-100.0, 0.0, 0.0, 0.0, 0.0};
    double curve[curveSamples] = {};
};

// This thread's caches (see the namespace comment).
CurveCache& linearizationCurveCache();
CurveCache& responseCurveCache();
// Invalidates both of this thread's caches, so the next builds evaluate the model again.
void invalidateCurveCaches();

// True when the five weights equal the cache's key exactly; the curve is then copied into `out`
// (narrowed to float in the single-precision form). False leaves `out` untouched.
bool loadCachedCurve(float out[curveSamples], const CurveCache& cache, const double weights[5]);
bool loadCachedCurveD(double out[curveSamples], const CurveCache& cache, const double weights[5]);
void storeCachedCurve(CurveCache& cache, const float curve[curveSamples], const double weights[5]);
void storeCachedCurveD(CurveCache& cache, const double curve[curveSamples], const double weights[5]);

// Steps below 1/10240 are raised (capped at 1) and steps above 0.009765625 lowered, forward,
// then the same backward (floored at 0). Values within the bounds keep their value, even above 1.
void makeCurveMonotone(float curve[curveSamples]);
void makeCurveMonotoneD(double curve[curveSamples]);

// g0 + w0 h1 + ... + w4 h5, summed in single precision (each product formed in double and
// narrowed), then made monotone; through this thread's linearisation cache.
void buildLinearizationCurve(float out[curveSamples], const double weights[5]);
// The inverse of `linearization` by linear interpolation; arguments at or above its sample 1022
// give 1. `weights` only key the cache: `linearization` must be the curve of these weights.
void buildResponseCurve(const float linearization[curveSamples], float out[curveSamples],
                        const double weights[5]);

// The double-precision curve pair of the single-row exposure model. The pair is held by the
// caller (an explicit context rather than process-wide curves), so concurrent estimations
// cannot overwrite each other's curves.
struct ResponseCurvesD
{
    double linearization[curveSamples];
    double response[curveSamples];
};

// The inversion of buildResponseCurve in double precision, from curves.linearization into
// curves.response, through this thread's response cache.
void buildResponseCurveD(ResponseCurvesD& curves, const double weights[5]);

// Lookup of a 1024-sample curve: sample 1023 for x >= 1, sample 0 for x < 0 (and NaN), else
// linear interpolation at x * 1023, in double precision.
double lookupCurveD(const double curve[curveSamples], double x);

} // namespace norv
