/*
 * Fits an exposure factor per image, the shared response curve and, on request, a radial
 * vignetting gain, from pairs of colours that two images saw of the same thing. equalizeExposure
 * runs alternating passes over the same records: it builds a MinimizeExposureTask from them, lets
 * BoundedMinimizer drive evaluate and getBounds, and calls writeBack so that the next pass starts
 * from the result. The task's constructor, getBounds, responseWeights, sampleResidual and
 * writeBack all rely on one parameter order: three vignetting terms if fitted, five response
 * weights if fitted, then the free exposures. fitLightVignetting stands apart from the task and
 * the records: it solves for the gain alone by reweighted least squares on logarithms of
 * brightness ratios.
 */
#include "engine/registration/ExposureEqualisation.h"

#include "engine/parallel/ThreadPool.h"
#include "engine/photometric/ResponseCurves.h"
#include "engine/registration/BoundedLineSearch.h"
#include "engine/registration/BoundedMinimizer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace norv::QMRegistration {
namespace {

// A pass that fits the response starts from these weights, not from those in the records. They lie
// inside the limits that getBounds sets.
constexpr double startResponse[5] = {3.55, -0.6, 0.17, 0.1, -0.03};
// Five stops either way: 2^-5 to 2^5.
constexpr double minExposure = 0.03125, maxExposure = 32.0;

// Table lookup at t in 0..1 with linear interpolation; values that are not above 0 (NaN
// included) read entry 0 and values from 1 on the last entry, so no sample reads outside.
float lookup(const float* table, float t)
{
    if (!(t > 0.0f))
        return table[0];
    if (t >= 1.0f)
        return table[1023];
    // The 1024 entries span 0..1, so t = 0.5 gives position 511.5 and the mean of entries 511 and
    // 512. Capping i at 1022 keeps entry i + 1 inside the table.
    const float position = t * 1023.0f;
    const int i = std::min(int(position), 1022);
    const float f = position - float(i);
    return table[i] + (table[i + 1] - table[i]) * f;
}

// Channel 0 carries the blue weight and channel 2 the red one. The weights sum to 0.9999, so a
// colour of (1, 1, 1) comes out just below 1.
float luminance(const float* c)
{
    return 0.114f * c[0] + 0.587f * c[1] + 0.2989f * c[2];
}

// Distance between the smallest and largest exposure factor in powers of two: factors 0.5 and 2
// give log2(4) = 2 stops. The start values are the opposite limits, so the first factor within the
// limits replaces both.
double exposureSpreadStops(const ImagePhotometry* records, int count)
{
    double low = maxExposure, high = minExposure;
    for (int j = 0; j < count; ++j) {
        low = std::min(low, double(records[j].exposureFactor));
        high = std::max(high, double(records[j].exposureFactor));
    }
    return count > 0 ? std::log2(high / low) : 0.0;
}

} // namespace

MinimizeExposureTask::MinimizeExposureTask(int count, ImagePhotometry* records, const ExposureSample* s, int m,
                                           bool allFixed, bool optimiseVignetting, bool known, bool fixedResponseIn)
    : allImagesFixed(allFixed), knownVignetting(known), responseFixed(fixedResponseIn), imageCount(count),
      images(records), samples(s)
{
    // Known vignetting takes precedence over a request to fit it. It is then read from the first
    // record and applied to all images.
    vignettingOptimised = optimiseVignetting && !known;
    useFixedVignetting = known && count > 0 && records[0].hasVignetting;
    if (useFixedVignetting)
        for (int j = 0; j < 3; ++j)
            fixedVignetting[j] = records[0].vignetting[j];
    // Linear samples bypass the curve and so say nothing about the response weights; without a
    // sample that needs the curve, the weights are held instead of being left undetermined.
    bool allLinear = true;
    for (int k = 0; k < m; ++k)
        allLinear = allLinear && s[k].linearA && s[k].linearB;
    if (m == 0 || allLinear)
        responseFixed = true;
    if (responseFixed && count > 0)
        std::copy(records[0].responseWeights, records[0].responseWeights + 5, fixedResponse);
    // Residuals depend on exposures through the ratio of two of them, so a common factor on all
    // would change nothing. Holding the reference image pins that factor.
    fixedImageCount = 0;
    for (int j = 0; j < count; ++j)
        fixedImageCount += allImagesFixed || records[j].isReference ? 1 : 0;
    freeImageCount = count - fixedImageCount;
    globalCount = responseFixed ? 0 : 5;
    if (vignettingOptimised) {
        globalCount += 3;
        useFixedVignetting = false;
    }
    // For four images, one of them the reference, with vignetting fitted and the response held: 3
    // shared parameters and 3 exposures make 6.
    parameterCount = freeImageCount + globalCount;
    residualCount = m;
    parameters.assign(std::size_t(parameterCount), 0.0);
    parameterToImage.assign(std::size_t(parameterCount), -1);
    imageToParameter.assign(std::size_t(count), -1);
    if (vignettingOptimised)
        for (int j = 0; j < 3; ++j)
            parameters[std::size_t(j)] = count > 0 ? records[0].vignetting[j] : 0.0;
    if (!responseFixed)
        std::copy(startResponse, startResponse + 5, parameters.begin() + (vignettingOptimised ? 3 : 0));
    // The free exposures follow the shared parameters. The two maps are inverse to each other, and
    // -1 marks a shared parameter in one and an image with a held exposure in the other.
    int p = globalCount;
    for (int j = 0; j < count && !allImagesFixed; ++j) {
        if (records[j].isReference)
            continue;
        parameters[std::size_t(p)] = records[j].exposureFactor;
        parameterToImage[std::size_t(p)] = j;
        imageToParameter[std::size_t(j)] = p;
        ++p;
    }
    // Column patterns: shared parameters see every sample, an exposure only its images' samples.
    patterns.assign(std::size_t(parameterCount), RowIntervals());
    for (int q = 0; q < globalCount; ++q)
        patterns[std::size_t(q)] = RowIntervals({{0, m}});
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(count));
    for (int k = 0; k < m; ++k) {
        // Such a sample has a residual of 0 at every x, so leaving it out of the exposure columns
        // loses no derivative.
        if (!validSample(s[k]))
            continue;
        rows[std::size_t(s[k].imageA)].push_back(k);
        // A pair within one image is entered once, so that no row appears twice in a column.
        if (s[k].imageB != s[k].imageA)
            rows[std::size_t(s[k].imageB)].push_back(k);
    }
    for (int q = globalCount; q < parameterCount; ++q)
        patterns[std::size_t(q)] = RowIntervals::fromRows(rows[std::size_t(parameterToImage[std::size_t(q)])]);
    // BoundedMinimizer::initialize asserts that this equals the sum of the patterns' row counts.
    nonZeroCount = 0;
    for (const RowIntervals& r : patterns)
        nonZeroCount += r.rowCount();
    // One curve buffer per worker index, because columns evaluated at the same time on different
    // workers need curves for different x. They stay empty until evaluate first uses them.
    slotTables.assign(std::size_t(std::max(1, workerIndexCount.load())), std::vector<float>());
    // With the response held, the linear values of a sample do not depend on the parameters, so
    // they are computed once here: entry 2k for colour A and 2k + 1 for colour B. sampleResidual
    // takes a non-empty array as the sign to use them.
    if (responseFixed) {
        std::vector<float> linear(1024);
        buildLinearizationCurve(linear.data(), fixedResponse);
        fixedLinearValues.resize(2 * std::size_t(m));
        for (int k = 0; k < m; ++k) {
            const float lA = luminance(s[k].colourA), lB = luminance(s[k].colourB);
            fixedLinearValues[2 * std::size_t(k)] = s[k].linearA ? lA : lookup(linear.data(), lA);
            fixedLinearValues[2 * std::size_t(k) + 1] = s[k].linearB ? lB : lookup(linear.data(), lB);
        }
    }
}

// The pointers refer to the task's own patterns, so the task must outlive their use.
std::vector<const RowIntervals*> MinimizeExposureTask::columnPatterns() const
{
    std::vector<const RowIntervals*> out;
    for (const RowIntervals& r : patterns)
        out.push_back(&r);
    return out;
}

// Fills the limits in the constructor's parameter order. The factor of -1 is also what the
// minimiser puts there before it calls this.
void MinimizeExposureTask::getBounds(double* lower, double* upper, double* factor)
{
    static constexpr double responseLow[5] = {1.5, -2.0, -0.7, -0.375, -0.175};
    static constexpr double responseHigh[5] = {5.5, 1.0, 0.7, 0.375, 0.175};
    for (int p = 0; p < parameterCount; ++p)
        factor[p] = -1.0;
    int p = 0;
    if (vignettingOptimised)
        for (; p < 3; ++p) {
            lower[p] = -2.0;
            upper[p] = 2.0;
        }
    if (!responseFixed)
        for (int j = 0; j < 5; ++j, ++p) {
            lower[p] = responseLow[j];
            upper[p] = responseHigh[j];
        }
    for (; p < parameterCount; ++p) {
        lower[p] = minExposure;
        upper[p] = maxExposure;
    }
}

// The result points either at the task's held weights or into x, past the vignetting terms if
// there are any, and is valid as long as that array is.
const double* MinimizeExposureTask::responseWeights(const double* x) const
{
    return responseFixed ? fixedResponse : x + (vignettingOptimised ? 3 : 0);
}

bool MinimizeExposureTask::validSample(const ExposureSample& s) const
{
    return s.imageA >= 0 && s.imageA < imageCount && s.imageB >= 0 && s.imageB < imageCount;
}

// Carries each colour over to the other image's exposure and measures the mismatch in both
// directions. For exposures 1 and 2 and linear values 0.2 and 0.4, f = 2 · 0.2 = 0.4 meets vB and
// g = 0.5 · 0.4 = 0.2 meets vA, so the residual is 0.
double MinimizeExposureTask::sampleResidual(int k, const double* x, const float* tables) const
{
    const ExposureSample& s = samples[k];
    // A sample naming an image outside the records has nothing to compare.
    if (!validSample(s))
        return 0.0;
    // evaluate lays out the buffer this way: response curve in the first 1024 entries,
    // linearisation curve in the second.
    const float* inverse = tables;
    const float* linear = tables + 1024;
    auto exposureOf = [&](int image) {
        const int p = imageToParameter[std::size_t(image)];
        return p >= 0 ? x[p] : double(images[image].exposureFactor);
    };
    double eA = exposureOf(s.imageA), eB = exposureOf(s.imageB);
    // Fitted vignetting sits at the front of x, hence x itself. Without either kind the exposures
    // are used as they are.
    const double* k3 = vignettingOptimised ? x : useFixedVignetting ? fixedVignetting : nullptr;
    if (k3) {
        auto gain = [&](double r) {
            const double r2 = r * r;
            // The coefficients run from the highest power down: k3[2] belongs to r², k3[1] to r⁴,
            // k3[0] to r⁶. The floor of 0.001 keeps the gain positive, since both exposures also
            // serve as divisors below.
            return std::max(1.0 + k3[2] * r2 + k3[1] * r2 * r2 + k3[0] * r2 * r2 * r2, 0.001);
        };
        eA *= gain(s.radiusA);
        eB *= gain(s.radiusB);
    }
    const float lA = luminance(s.colourA), lB = luminance(s.colourB);
    const bool fixed = !fixedLinearValues.empty();
    const float vA = fixed ? fixedLinearValues[2 * std::size_t(k)] : s.linearA ? lA : lookup(linear, lA);
    const float vB = fixed ? fixedLinearValues[2 * std::size_t(k) + 1] : s.linearB ? lB : lookup(linear, lB);
    // Both linear values must lie in 0.01..0.99. A NaN fails the comparisons and gets weight 0 as
    // well.
    const float w = vA >= 0.01f && vA <= 0.99f && vB >= 0.01f && vB <= 0.99f ? 1.0f : 0.0f;
    // Every term is weighted by w; returning early keeps a sample with a NaN colour at 0 too.
    if (w == 0.0f)
        return 0.0;
    float f = float(eB / eA) * vA;
    float g = float(eA / eB) * vB;
    float h = 0.0f;
    // For two non-linear colours the predictions are also compared on the response curve's side,
    // against the measured luminances. Sending f and g through both tables and back limits them to
    // the tables' range, so a prediction above 1 counts as the last entry and not as an ever
    // larger error.
    if (!s.linearA && !s.linearB) {
        const float i = lookup(inverse, f), j = lookup(inverse, g);
        h = (std::fabs(lA - j) + std::fabs(i - lB)) * w;
        f = lookup(linear, i);
        g = lookup(linear, j);
    }
    // Dividing by the mean brightness makes the error relative. Two linear colours of 0.2 and 0.4
    // at equal exposures give (0.2 + 0.2) · 170 / (0.3 + 0.01), about 219; the 0.01 tempers the
    // weight of dark pairs.
    const float r = ((std::fabs(vA - g) + std::fabs(f - vB)) * w + h) * 170.0f / (std::fabs(vB + vA) * 0.5f + 0.01f);
    return double(r);
}

// With rows given, computes just those residuals serially on the calling thread and leaves the
// other entries untouched; without rows, computes all of them over the pool.
void MinimizeExposureTask::evaluate(const double* x, double* residuals, int, int, const RowIntervals* rows)
{
    rowsGiven = rows != nullptr;
    const int index = rows ? currentWorkerIndex() : 0;
    // An index outside the slots made at construction uses slot 0, as a full pass does.
    std::vector<float>& tables = slotTables[std::size_t(index >= 0 && index < int(slotTables.size()) ? index : 0)];
    if (tables.empty())
        tables.resize(2048);
    // The curves depend on x and are rebuilt on every call. The linearisation curve comes first
    // because the response curve is built from it.
    buildLinearizationCurve(tables.data() + 1024, responseWeights(x));
    buildResponseCurve(tables.data() + 1024, tables.data(), responseWeights(x));
    const float* t = tables.data();
    // A plain work total that orders no other memory, so relaxed counting is enough.
    residualsComputed.fetch_add(rows ? rows->rowCount() : residualCount, std::memory_order_relaxed);
    if (rows) {
        for (int a = 0; a < rows->intervalCount(); ++a)
            for (int k = rows->first(a), end = k + rows->length(a); k < end; ++k)
                residuals[k] = sampleResidual(k, x, t);
        return;
    }
    // A sample's residual is a few table lookups and products: a pass over the few
    // hundred samples of a small set is over before the pool's workers wake, and only a pass
    // over thousands is worth a thread for every further two thousand. Each sample writes its
    // own residual, the same on any number of threads.
    constexpr int parallelSamples = 4096;
    ThreadPool::parallelFor(
        poolMain, 0, residualCount, [&](int k) { residuals[k] = sampleResidual(k, x, t); }, LoopSchedule::Strides,
        {}, loopTasks(residualCount, parallelSamples, parallelSamples / 2));
}

// Copies the fitted point into the records. The minimiser leaves its lowest-cost accepted point in
// parameters, or the start values if it accepted none.
void MinimizeExposureTask::writeBack()
{
    const double* x = parameters.data();
    for (int j = 0; j < imageCount; ++j) {
        ImagePhotometry& r = images[j];
        const int p = imageToParameter[std::size_t(j)];
        if (p >= 0)
            r.exposureFactor = float(x[p]);
        // The shared terms go into every record, since the next task reads them from the first
        // one; without any vignetting they are zeroed.
        for (int q = 0; q < 3; ++q)
            r.vignetting[q] = float(vignettingOptimised ? x[q] : useFixedVignetting ? fixedVignetting[q] : 0.0);
        // The five weights sit at 3..7 behind fitted vignetting, otherwise at 0..4.
        if (!responseFixed)
            std::copy(x + (vignettingOptimised ? 3 : 0), x + (vignettingOptimised ? 8 : 5), r.responseWeights);
        r.hasVignetting = vignettingOptimised || knownVignetting;
        r.hasWhiteBalance = false;
    }
}

// Turns recorded exposure values into start factors centred on 1. Values 10 and 12 have mean 11
// and give 2^(11-10) = 2 and 2^(11-12) = 0.5. A value of -1000 means unknown; such an image keeps
// the factor it came with and does not enter the mean.
void initialExposureFactors(ImagePhotometry* records, int count)
{
    double sum = 0.0;
    int known = 0;
    for (int j = 0; j < count; ++j) {
        const double ev = records[j].exposureValue;
        // A value this far out is no exposure any camera records: it counts as unknown.
        if (ev != -1000.0 && std::isfinite(ev) && std::fabs(ev) <= 64.0) {
            records[j].exposureFactor = float(std::exp2(-ev));
            sum += ev;
            ++known;
        }
    }
    if (!known)
        return;
    const double mean = sum / known;
    for (int j = 0; j < count; ++j) {
        const double ev = records[j].exposureValue;
        // This must be the same test as in the first loop, since it picks the factors that were
        // set there.
        if (ev != -1000.0 && std::isfinite(ev) && std::fabs(ev) <= 64.0) {
            const double factor = std::exp2(std::log2(double(records[j].exposureFactor)) + mean);
            // Keeps the start inside the limits that getBounds gives the exposures.
            records[j].exposureFactor = float(std::clamp(factor, minExposure, maxExposure));
        }
    }
}

// Alternates between fitting exposures with the response held and fitting the response with the
// exposures held; requested vignetting is fitted in both kinds of pass. The records carry the
// state from pass to pass.
void equalizeExposure(const ExposureSample* samples, int sampleCount, ImagePhotometry* records, int imageCount,
                      bool optimiseVignetting, bool knownVignetting, bool linearSources, const ProgressSpan* range,
                      std::function<void(double)> progress, ExposureFitWork* work)
{
    // Images without a usable exposure value keep the factor 1 set here, so this reset has to come
    // before initialExposureFactors.
    for (int j = 0; j < imageCount; ++j) {
        records[j].exposureFactor = 1.0f;
        std::fill(records[j].whiteBalance, records[j].whiteBalance + 3, 1.0f);
        if (optimiseVignetting && !knownVignetting && !records[j].vignettingIsStart)
            std::fill(records[j].vignetting, records[j].vignetting + 3, 0.01f);
    }
    initialExposureFactors(records, imageCount);
    struct Pass
    {
        bool responsePass;
        bool onlyNonLinear;
    };
    // Non-linear sources can go through all five passes. Linear ones run the first and third, both
    // exposure fits, as there is no response to find.
    static constexpr Pass passes[5] = {{false, false}, {true, true}, {false, false}, {true, true}, {false, true}};
    MinimizerOptions options;
    options.maxIterations = 50;
    options.useRobustLoss = true;
    options.robustLossScale = 1.0;
    BoundedMinimizer minimizer;
    for (const Pass& pass : passes) {
        if (pass.onlyNonLinear && linearSources)
            continue;
        // A response pass holds every exposure and frees the curve; an exposure pass does the
        // reverse.
        MinimizeExposureTask task(imageCount, records, samples, sampleCount, pass.responsePass, optimiseVignetting,
                                  knownVignetting, !pass.responsePass);
        const std::vector<const RowIntervals*> patterns = task.columnPatterns();
        // The minimiser sets itself up afresh on each call, so one object serves all passes.
        // Progress also begins again at the start of the range in each pass.
        minimizer.minimize(task, options, patterns.data(), task.nonZeroCount, range, progress);
        // Must happen before the next task is built, because its constructor takes start values
        // and held values from the records.
        task.writeBack();
        if (work) {
            ++work->passes;
            work->iterations += minimizer.iterationCount();
            work->residuals += task.residualsComputed.load();
        }
        // Exposures less than a stop apart hold the response curve too weakly: on rigs of real
        // photographs its fit runs into a bound and compresses the exposure ratios (up to a tenth
        // off where the first pass alone is within 3 %). The given response stays, and the first
        // pass's exposures are the result.
        if (!pass.responsePass && !linearSources && exposureSpreadStops(records, imageCount) < 1.0)
            break;
    }
}

// Models brightness as exposure times gain, so that the logarithm of a pair's ratio is a
// difference of log exposures plus a difference of log gains. The colours enter without a response
// curve, that is, as linear values. The output is written on success alone; false leaves it as it
// was.
bool fitLightVignetting(const ExposureSample* samples, int sampleCount, int imageCount, float vignetting[3])
{
    struct Ratio
    {
        // The q values are squared radii, which makes the gain a cubic in q.
        double qA, qB, logRatio;
        int a, b;
    };
    std::vector<Ratio> ratios;
    ratios.reserve(std::size_t(std::max(sampleCount, 0)));
    for (int k = 0; k < sampleCount; ++k) {
        const ExposureSample& s = samples[k];
        if (s.imageA < 0 || s.imageA >= imageCount || s.imageB < 0 || s.imageB >= imageCount ||
            s.imageA == s.imageB)
            continue;
        const double vA = luminance(s.colourA), vB = luminance(s.colourB);
        // Nearly black or clipped light says nothing of a gain.
        if (!(vA >= 0.01 && vA <= 0.99 && vB >= 0.01 && vB <= 0.99)) continue;
        ratios.push_back(
            {s.radiusA * s.radiusA, s.radiusB * s.radiusB, std::log(vA / vB), s.imageA, s.imageB});
    }
    // The gain's three terms and an exposure (its logarithm) of every image but the first.
    const int parameters = 3 + imageCount - 1;
    // Asks for ten usable pairs per unknown: four images have 3 + 3 = 6 unknowns and need 60.
    if (imageCount < 2 || int(ratios.size()) < 10 * parameters) return false;
    std::vector<double> x(std::size_t(parameters), 0.0);
    // Horner form of 1 + p0·q + p1·q² + p2·q³, lowest power first, the reverse of the order in the
    // records.
    const auto gain = [&](const std::vector<double>& p, double q) {
        return 1.0 + q * (p[0] + q * (p[1] + q * p[2]));
    };
    // Image 0 is fixed at log exposure 0, as only differences count. Image 1 is at index 3, right
    // after the gain terms.
    const auto logExposure = [&](const std::vector<double>& p, int image) {
        return image == 0 ? 0.0 : p[std::size_t(2 + image)];
    };
    const auto residual = [&](const std::vector<double>& p, const Ratio& r) {
        return r.logRatio - (logExposure(p, r.a) - logExposure(p, r.b)) - std::log(gain(p, r.qA)) +
               std::log(gain(p, r.qB));
    };
    // A gain that stays above a twentieth from the centre to beyond the corners, and out to the
    // farthest sample, whose logarithm the residuals take.
    double reach = 1.2;
    for (const Ratio& r : ratios) reach = std::max({reach, r.qA, r.qB});
    // Samples the gain at 21 evenly spaced points up to reach. The negated comparison also rejects
    // NaN. The all-zero start passes, its gain being 1 everywhere.
    const auto plausible = [&](const std::vector<double>& p) {
        for (int i = 0; i <= 20; ++i)
            if (!(gain(p, reach * i / 20) > 0.05)) return false;
        return true;
    };
    std::vector<double> residuals(ratios.size()), magnitudes(ratios.size());
    std::vector<double> normal(std::size_t(parameters) * std::size_t(parameters));
    std::vector<double> rhs(std::size_t(parameters), 0.0);
    // Gauss-Newton with the weights renewed from the current residuals each round. Reaching the
    // limit of 50 is no failure: the last point is used.
    for (int iteration = 0; iteration < 50; ++iteration) {
        for (std::size_t k = 0; k < ratios.size(); ++k) {
            residuals[k] = residual(x, ratios[k]);
            // Kept apart from the residuals because finding the median reorders this array, while
            // the residuals must stay matched to their pairs.
            magnitudes[k] = std::fabs(residuals[k]);
        }
        // The samples' spread (a normal one's deviation from the median of the magnitudes): the
        // weights, Cauchy's, halve at twice it.
        std::nth_element(magnitudes.begin(), magnitudes.begin() + std::ptrdiff_t(magnitudes.size() / 2),
                         magnitudes.end());
        // A median of 0.01 gives a spread of about 0.03, and a residual three times that gets
        // weight 1 / (1 + 9) = 0.1. The tiny addend avoids a division by zero when the fit is
        // exact.
        const double spread = 2.0 * 1.4826 * magnitudes[magnitudes.size() / 2] + 1e-12;
        std::fill(normal.begin(), normal.end(), 0.0);
        std::fill(rhs.begin(), rhs.end(), 0.0);
        for (std::size_t k = 0; k < ratios.size(); ++k) {
            const Ratio& r = ratios[k];
            const double t = residuals[k] / spread, w = 1.0 / (1.0 + t * t);
            const double gA = gain(x, r.qA), gB = gain(x, r.qB);
            // The residual's derivatives, each with the parameter it belongs to.
            std::pair<int, double> d[5];
            // At most five: three gain terms and two exposures.
            int terms = 0;
            for (int j = 0; j < 3; ++j) {
                const double power = j + 1.0;
                // Derivative of -log gain(qA) + log gain(qB) with respect to the coefficient of
                // q^(j+1).
                d[terms++] = {j, -std::pow(r.qA, power) / gA + std::pow(r.qB, power) / gB};
            }
            // Image 0 has no unknown and so no entry.
            if (r.a != 0) d[terms++] = {2 + r.a, -1.0};
            if (r.b != 0) d[terms++] = {2 + r.b, 1.0};
            for (int i = 0; i < terms; ++i) {
                // Accumulates the weighted normal equations: JᵀWJ in normal and -JᵀWr in rhs, so
                // that the solution is the step to add to x.
                rhs[std::size_t(d[i].first)] -= w * d[i].second * residuals[k];
                for (int j = 0; j < terms; ++j)
                    normal[std::size_t(d[i].first) * std::size_t(parameters) + std::size_t(d[j].first)] +=
                        w * d[i].second * d[j].second;
            }
        }
        // An image no sample reaches keeps its exposure rather than leaving the system singular.
        for (int j = 0; j < parameters; ++j) normal[std::size_t(j) * std::size_t(parameters + 1)] += 1e-9;
        // Overwrites both arguments: rhs holds the step afterwards, and normal is refilled in the
        // next round.
        if (!solveDenseLu(parameters, normal.data(), rhs.data())) return false;
        // A step that would take the gain to nothing is halved until it does not.
        std::vector<double> next(x);
        double step = 1.0;
        // Each try starts again from x, with factors 1, 0.5 and so on down to 2^-19. The check
        // after the loop catches the case where none of the 20 was acceptable.
        for (int halving = 0; halving < 20; ++halving, step *= 0.5) {
            for (int j = 0; j < parameters; ++j)
                next[std::size_t(j)] = x[std::size_t(j)] + step * rhs[std::size_t(j)];
            if (plausible(next)) break;
        }
        if (!plausible(next)) return false;
        double moved = 0.0;
        // Convergence is judged by the gain terms alone, since they are what the caller receives.
        for (int j = 0; j < 3; ++j)
            moved = std::max(moved, std::fabs(next[std::size_t(j)] - x[std::size_t(j)]));
        x = next;
        if (moved < 1e-7) break;
    }
    // plausible looks at the three gain terms, so a non-finite exposure would otherwise go
    // unnoticed.
    if (!std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) return false;
    // Reverses the order to the one sampleResidual reads: the r⁶ term first, the r² term last.
    vignetting[0] = float(x[2]);
    vignetting[1] = float(x[1]);
    vignetting[2] = float(x[0]);
    return true;
}

} // namespace norv::QMRegistration
