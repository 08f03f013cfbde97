/*
 * Turns exposure settings into lookup tables: a level is linearised, divided by a gain, put
 * through the response and, for rendering, stretched between output levels. The methods share one
 * curve pair in the object, which buildEmorResponse fills; the table builders call it themselves,
 * except buildGainTable, which needs it done before. matchNeighbourExposures works along the row
 * and stores each fitted exposure in the image's correction, where estimateAutoLevels averages it
 * and exposureGainForImage combines it with the panorama's gain. convertLegacyLevels instead finds
 * these gains by fitting model tables to old level curves.
 */
#include "engine/photometric/SingleRowExposure.h"

#include "engine/image/tbaseImageData.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/InverseEmorBasis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace norv {

// The single-row curves are built from these weights for every image; the responseWeights of an
// image's own correction are not read here.
const double defaultResponseWeights[5] = {3.55, -0.6, 0.17, 0.1, -0.03};

namespace {

constexpr double level8 = 0.00392156862745098;     // 1 / 255
constexpr double level16 = 1.5259021896696422e-05; // 1 / 65535

// A gain that cannot divide (zero, negative, not finite) leaves the values as they are.
double usableGain(double g)
{
    return g > 0.0 && std::isfinite(g) ? g : 1.0;
}

double clamp01(double y)
{
    return y >= 0.0 ? (y <= 1.0 ? y : 1.0) : 0.0; // NaN to 0
}

// The exposure-model table of one gain: the linear value divided by the gain through the
// response, then the levels, rounded.
void modelTable(const SingleRowExposure& model, std::uint8_t out[256], double multiplier,
                const RenderLevels& l)
{
    const ResponseCurvesD& c = model.curves();
    for (int v = 0; v < 256; ++v) {
        // The multiplier is the reciprocal of the gain, so a gain of 2 halves the linear value and
        // darkens. Clamping keeps bright levels at white when the multiplier is above 1.
        const double y = clamp01(lookupCurveD(c.linearization, v * level8) * multiplier);
        // With black 10 and white 245 the scale is 255 / 235: a response of 10 becomes 0 and one
        // of 245 becomes 255.
        const double r =
            std::min(std::max((lookupCurveD(c.response, y) * 255.0 - l.black) * l.scale, 0.0), 255.0);
        out[v] = std::uint8_t(int(r + 0.5));
    }
}

// The old level-and-gamma curve of 8-bit levels.
void legacyCurve(std::uint8_t out[256], int inBlack, int inWhite, int outBlack, int outWhite, double q)
{
    // Requires inWhite above inBlack; the callers ensure it by passing at most white - 1 as black.
    // With inputs 0 to 51, exponent 1 and outputs 0 to 255 the range is 5, so level 10 becomes 50
    // and levels from 51 on become 255.
    const double range = 255.0 / double(inWhite - inBlack);
    for (int k = 0; k < 256; ++k) {
        const double x = (k - inBlack) * range;
        // Levels below inBlack give a negative x, for which pow with a fractional exponent would
        // be NaN. The curve is therefore mirrored through zero, and such levels land at or below
        // outBlack until the clamp at 0.
        const double t =
            x >= 0.0 ? std::pow(x / 255.0, q) * 255.0 + 0.5 : 0.5 - std::pow(-x / 255.0, q) * 255.0;
        const double value = outBlack + (outWhite - outBlack) * double(std::int64_t(t)) / 255.0;
        out[k] = std::uint8_t(int(std::clamp(value, 0.0, 255.0)));
    }
}

// The old brightness slider moved the gamma exponent.
double adjustedGamma(double gamma, double e)
{
    // The exponent moves linearly from gamma to 0.4 at e = -100 and to 3 at e = 100. For gamma 1,
    // e = -50 gives 0.7 and e = 50 gives 2.
    if (e < 0.0) return gamma * (e + 100.0) * 0.01 - e * 0.004;
    if (e > 0.0) return gamma * (100.0 - e) * 0.01 + e * 0.03;
    return gamma;
}

void identity(std::uint8_t out[256])
{
    for (int v = 0; v < 256; ++v) out[v] = std::uint8_t(v);
}

// The first of 160 trial gains (4 down to 2^-1.975) whose table is closest to `target`.
template <class Multiplier>
double fitGain(const SingleRowExposure& model, const std::uint8_t target[256], const RenderLevels& levels,
               Multiplier multiplierOf)
{
    // A mean difference is at most 255, so the first trial always replaces this start value. The
    // strict comparison below keeps the earlier, larger gain on a tie.
    double best = 1e6;
    double chosen = 1.0;
    std::uint8_t candidate[256];
    for (int i = 0; i < 160; ++i) {
        const double v = 1.0 / std::exp2(0.025 * i - 2.0);
        // multiplierOf turns the trial gain into the linear multiplier, which lets a caller
        // include a gain that is already fixed.
        modelTable(model, candidate, multiplierOf(v), levels);
        int sum = 0;
        for (int k = 0; k < 256; ++k) sum += std::abs(int(candidate[k]) - int(target[k]));
        if (sum / 256.0 < best) {
            best = sum / 256.0;
            chosen = v;
        }
    }
    return chosen;
}

} // namespace

// Reads the first 32 bytes in the machine's byte order and ignores the rest. Copying with memcpy
// avoids any demand on the alignment of the record.
LegacyLevelRecord LegacyLevelRecord::fromBytes(const std::uint8_t record[288])
{
    LegacyLevelRecord r;
    std::memcpy(&r.brightness, record + 0, 4);
    std::memcpy(&r.strength, record + 4, 4);
    std::memcpy(&r.inputBlack, record + 8, 4);
    std::memcpy(&r.inputWhite, record + 12, 4);
    std::memcpy(&r.outputBlack, record + 16, 4);
    std::memcpy(&r.outputWhite, record + 20, 4);
    std::memcpy(&r.gamma, record + 24, 8);
    return r;
}

RenderLevels renderLevelsOf(const ExposureSettings& s)
{
    const int b = std::clamp(s.autoBlackPoint, 0, 254);
    const int w = std::clamp(s.autoWhitePoint, 1, 255);
    // The strength is cut to whole percent, so 62.9 counts as 62.
    const int k = int(s.correctionPercent);
    RenderLevels l{0, 255, 1.0};
    if (s.autoCorrection) {
        // Both levels are blended from 0 and 255 in integers, with 50 added for rounding (25550 is
        // 255 * 100 + 50). At 50 percent, points 20 and 235 give black 1050 / 100 = 10 and white
        // 24550 / 100 = 245. Using at most w - 1 keeps black below white at full strength.
        l.black = (k * std::min(b, w - 1) + 50) / 100;
        l.white = (k * (w - 255) + 25550) / 100;
    }
    // A strength outside 0..100 can meet or cross the levels; a step then stands in.
    l.scale = l.white > l.black ? 255.0 / double(l.white - l.black) : 255.0;
    return l;
}

// The old counts are copied first because source and target bins are the same array. Several
// levels may fall into one bin, so counts are added and their total is kept. Statistics are not
// refreshed here; callers that read the mean do so afterwards.
void remapLuminanceHistogram(const std::uint8_t table[256], Histogram& h)
{
    std::int32_t old[256];
    std::memcpy(old, h.channels[3].bins, sizeof old);
    std::memset(h.channels[3].bins, 0, sizeof old);
    for (int v = 0; v < 256; ++v) h.channels[3].bins[table[v]] += old[v];
}

// Both curves go through this thread's caches, so repeated calls mostly cost two copies. The
// linearisation must be complete before the response is built, as that step inverts it.
void SingleRowExposure::buildEmorResponse()
{
    if (!loadCachedCurveD(curves_.linearization, linearizationCurveCache(), defaultResponseWeights)) {
        for (int j = 0; j < curveSamples; ++j) {
            double v = inverseEmorBasis[0][j];
            for (int k = 1; k <= 5; ++k) v += defaultResponseWeights[k - 1] * inverseEmorBasis[k][j];
            curves_.linearization[j] = v;
        }
        makeCurveMonotoneD(curves_.linearization);
        storeCachedCurveD(linearizationCurveCache(), curves_.linearization, defaultResponseWeights);
    }
    buildResponseCurveD(curves_, defaultResponseWeights);
}

// Multiplies the image's matched exposure, its brightness factor and the panorama's gain; the
// tables divide by the result. For example, strength 50 with autoGain 2 gives a = 1.5,
// overallBrightness 80 gives b = 0.5, and exposure 1.2 at matchingStrength 0.5 gives 1.1; with
// brightness 1 the gain is 1.1 * 0.75 = 0.825. An exposure counts only while the image's matching
// table is valid.
double SingleRowExposure::exposureGainForImage(const ExposureSettings& s, const ExposureImage& image)
{
    const double strength = s.correctionPercent * 0.01;
    const double a = s.autoCorrection ? strength * s.autoGain + (1.0 - strength) : 1.0;
    const double b = std::exp2(s.overallBrightness * -0.0125);
    const double c = image.correction ? double(image.correction->brightness) : 1.0;
    const double d = s.exposureMatching ? s.matchingStrength : 0.0;
    const double e = image.matchingTableValid && image.correction ? double(image.correction->exposure) : 1.0;
    return (e * d + (1.0 - d)) * c * (a * b);
}

// A null image only refreshes the curves. The valid flag is left to the caller, which sets it once
// the table is filled.
void SingleRowExposure::buildMatchingTable(ExposureImage* image)
{
    buildEmorResponse();
    if (!image) return;
    const double a = usableGain(image->correction ? double(image->correction->exposure) : 1.0);
    for (int v = 0; v < 256; ++v) {
        const double y = clamp01(linearization(v * level8) * (1.0 / a));
        image->matchingTable[v] = std::uint8_t(int(response(y) * 255.0 + 0.5));
    }
}

void SingleRowExposure::buildGainTable(std::uint8_t table[256], double gain) const
{
    const double g = usableGain(gain);
    for (int v = 0; v < 256; ++v) {
        const double y = clamp01(linearization(v * level8) * (1.0 / g));
        table[v] = std::uint8_t(int(std::min(std::max(response(y) * 255.0, 0.0), 255.0) + 0.5));
    }
}

void SingleRowExposure::buildRenderTables(const ExposureSettings& s, std::span<ExposureImage* const> images)
{
    // Flags are cleared first, so an image that has pixels but no correction ends with its table
    // marked invalid. Images without a working image keep their flag.
    for (ExposureImage* image : images)
        if (image && image->workingImage) image->renderTableValid = false;
    buildEmorResponse();
    const RenderLevels levels = renderLevelsOf(s);
    for (ExposureImage* image : images) {
        if (!image || !image->workingImage || !image->correction) continue;
        image->renderTableValid = true;
        const double g = usableGain(exposureGainForImage(s, *image));
        modelTable(*this, image->renderTable, 1.0 / g, levels);
    }
}

void SingleRowExposure::buildRenderTable16(const ExposureSettings& s, ExposureImage* image,
                                           std::uint16_t* table)
{
    buildEmorResponse();
    const RenderLevels levels = renderLevelsOf(s);
    // 8-bit level n sits at n * 256 + 127 in 16 bits.
    const double black16 = levels.black * 256.0 + 127.0;
    // The span runs between the 16-bit positions of black and white; levels 0 and 255 give 65280
    // and so a scale of 1. Crossed levels would make it zero or negative, and a fixed scale stands
    // in.
    const double span = levels.white * 256.0 - black16 + 127.0;
    const double scale16 = span > 0.0 ? 65280.0 / span : 65280.0;
    // Without an image or its correction the caller's table stays untouched.
    if (!image || !image->correction) return;
    if (image->workingImage) image->renderTableValid = true;
    const double g = usableGain(exposureGainForImage(s, *image));
    for (int i = 0; i < 65536; ++i) {
        const double y = clamp01(linearization(i * level16) * (1.0 / g));
        const double r = std::clamp((response(y) * 65535.0 - black16) * scale16, 0.0, 65535.0);
        table[i] = std::uint16_t(int(r + 0.5));
    }
}

bool SingleRowExposure::matchNeighbourExposures(const ExposureSettings& s,
                                                std::span<ExposureImage* const> images,
                                                std::span<const OverlapHistograms* const> overlaps)
{
    if (overlaps.empty()) return true;
    // The chain pairs image k with image k + 1 and does not return to the start, so a full circle
    // leaves out its last overlap. The first image keeps its exposure and is the reference for the
    // rest.
    const std::size_t pairs = overlaps.size() - (s.fullCircle ? 1 : 0);
    for (std::size_t k = 0; k < pairs && k + 1 < images.size(); ++k) {
        ExposureImage* left = images[k];
        ExposureImage* right = images[k + 1];
        const OverlapHistograms* overlap = overlaps[k];
        if (!left || !right || !overlap || !right->workingImage) continue;
        Histogram a = overlap->left;
        Histogram b = overlap->right;
        // The left histogram is seen through the table fitted in the previous step, so each image
        // is matched to its neighbour as already corrected.
        if (left->matchingTableValid) remapLuminanceHistogram(left->matchingTable, a);
        if (right->matchingTableValid) remapLuminanceHistogram(right->matchingTable, b);
        if (a.pixelCount != 0) a.updateStatistics();
        if (b.pixelCount != 0) b.updateStatistics();
        const std::uint64_t area =
            std::uint64_t(right->workingImage->width()) * std::uint64_t(right->workingImage->height());
        // Fewer pixels than a twentieth of the right image are too little to match on: a 4000 x
        // 3000 image needs 600000. The pair is skipped and the right image keeps its exposure and
        // table.
        if (b.pixelCount < area / 20) continue;

        std::int32_t kept[256];
        // Every trial gain starts again from these counts; remapping the result of the previous
        // trial would pile up the gains.
        std::memcpy(kept, b.channels[3].bins, sizeof kept);
        buildEmorResponse();
        double best = 1e6;
        double chosen = 1.0;
        std::uint8_t table[256];
        for (int i = 0; i < 80; ++i) {
            // The 80 trial gains fall from 4 to 2^-1.95 in steps of a twentieth of a stop.
            const double g = 1.0 / std::exp2(0.05 * i - 2.0);
            buildGainTable(table, g);
            std::memset(b.channels[3].bins, 0, sizeof kept);
            for (int v = 0; v < 256; ++v) b.channels[3].bins[table[v]] += kept[v];
            if (b.pixelCount != 0) b.updateStatistics();
            // Differences are cut to whole levels, so means within one level of each other count
            // as equal and the first such gain, the largest, is taken.
            const double diff = std::fabs(std::trunc(b.channels[3].mean - a.channels[3].mean));
            if (diff < best) {
                best = diff;
                chosen = g;
            }
        }
        // The fitted gain is pulled 8 percent towards 1: a gain of 2 is stored as 1.92.
        if (right->correction) right->correction->exposure = float(0.92 * chosen + 0.07999999999999996);
        // The table is built from the stored exposure, not from the trial gain, and must be ready
        // before the next pair, in which this image is the left one.
        buildMatchingTable(right);
        right->matchingTableValid = true;
    }
    return true;
}

bool SingleRowExposure::estimateAutoLevels(ExposureSettings& s, std::span<ExposureImage* const> images)
{
    Histogram sum;
    float exposureSum = 0.0f;
    for (ExposureImage* image : images) {
        if (!image || !image->workingImage) continue;
        exposureSum += image->correction ? image->correction->exposure : 1.0f;
        Histogram h(image->workingImage);
        // Counting through the matching table makes the sum describe the images as matched to each
        // other.
        h.compute(image->circle, image->matchingTableValid ? image->matchingTable : nullptr);
        for (int c = 0; c < 4; ++c)
            for (int v = 0; v < 256; ++v) sum.channels[c].bins[v] += h.channels[c].bins[v];
        sum.pixelCount += h.pixelCount;
    }
    // This exit leaves the settings unchanged.
    if (images.empty() || !images[0] || !images[0]->workingImage) return false;

    const float mean = exposureSum / float(images.size());
    // A mean of 0 (or worse) would make the gain 1 / 0.
    const float gain = mean > 0.0f && std::isfinite(mean) ? std::exp2(-std::log2(mean)) : 1.0f;
    std::uint8_t table[256];
    buildExposureLut(table, gain, defaultResponseWeights);
    remapLuminanceHistogram(table, sum);

    // One percent of the pixels may lie beyond each level. Below 100 pixels the threshold is 0,
    // and the scans stop at once at 0 and 255.
    const std::uint64_t threshold = sum.pixelCount / 100;
    int lo = 0, hi = 255;
    std::uint64_t acc = 0;
    for (int v = 0; v < 256; ++v) {
        acc += std::uint64_t(sum.channels[3].bins[v]);
        if (acc >= threshold) {
            lo = v;
            break;
        }
    }
    acc = 0;
    for (int v = 255; v >= 0; --v) {
        acc += std::uint64_t(sum.channels[3].bins[v]);
        if (acc >= threshold) {
            hi = v;
            break;
        }
    }
    s.autoGain = gain;
    // Each point moves a quarter of the way from 0 or 255 to the level found, rounded: lo = 30
    // gives 32 * 25 / 100 = 8, and hi = 240 gives 1007 * 25 / 100 = 251. The limits 100 and 170
    // keep black at 25 or less and white at 234 or more.
    s.autoBlackPoint = ((std::min(lo, 100) + 2) * 25) / 100;
    s.autoWhitePoint = ((std::max(hi, 170) + 767) * 25) / 100;
    return true;
}

void SingleRowExposure::convertLegacyLevels(ExposureSettings& s, std::span<ExposureImage* const> images,
                                            std::span<const LegacyLevelRecord> records)
{
    const int k = int(s.correctionPercent);
    std::uint8_t target[256];
    int inBlack = 0, inWhite = 255;
    double gamma = 1.0;
    if (s.autoCorrection) {
        // On entry autoGain holds the old gamma, which is blended with 1 by the strength: 1.4 at
        // 50 percent gives 1.2. It is replaced by a true gain further down.
        gamma = (k * s.autoGain + (100 - k)) * 0.01;
        inBlack = (k * s.autoBlackPoint + 50) / 100;
        inWhite = (k * (s.autoWhitePoint - 255) + 25550) / 100;
    }
    gamma = adjustedGamma(gamma, s.overallBrightness);
    if (gamma != 0.0) {
        inBlack = std::clamp(inBlack, 0, 254);
        inWhite = std::clamp(inWhite, 1, 255);
        legacyCurve(target, std::min(inBlack, inWhite - 1), inWhite, 0, 255, 1.0 / gamma);
    } else {
        identity(target); // no curve for a zero exponent: nothing to reproduce
    }

    buildEmorResponse();
    const RenderLevels levels = renderLevelsOf(s);
    const double panoramaGain = fitGain(*this, target, levels, [](double v) { return 1.0 / v; });
    // With strength 100 and brightness 0, exposureGainForImage applies exactly this gain, so the
    // old brightness, now part of the fit, does not count twice.
    s.autoGain = panoramaGain;
    s.correctionPercent = 100.0;
    s.autoCorrection = true;
    s.overallBrightness = 0.0;
    std::uint8_t panoramaTable[256];
    modelTable(*this, panoramaTable, 1.0 / panoramaGain, levels);

    for (std::size_t j = 0; j < images.size() && j < records.size(); ++j) {
        ExposureImage* image = images[j];
        if (!image || !image->workingImage) continue;
        const LegacyLevelRecord& r = records[j];
        int ib = 0, iw = 255, ob = 0, ow = 255;
        double g = 1.0;
        // Without valid matching the record's levels and gamma stay neutral, but its brightness
        // still shapes the curve.
        if (s.exposureMatching && image->matchingTableValid) {
            const int m = r.strength;
            ib = (m * r.inputBlack + 50) / 100;
            iw = (m * (r.inputWhite - 255) + 25550) / 100;
            ob = (m * r.outputBlack + 50) / 100;
            ow = (m * (r.outputWhite - 255) + 25550) / 100;
            g = (m * r.gamma + (100 - m)) * 0.01;
        }
        g = adjustedGamma(g, r.brightness * 0.01);
        if (g != 0.0 && std::isfinite(g)) {
            ib = std::clamp(ib, 0, 254);
            ob = std::clamp(ob, 0, 254);
            iw = std::clamp(iw, 1, 255);
            ow = std::clamp(ow, 1, 255);
            legacyCurve(target, std::min(ib, iw - 1), iw, std::min(ob, ow - 1), ow, 1.0 / g);
        } else {
            identity(target);
        }
        // The target becomes the image's old curve followed by the new panorama table, the
        // combined effect that the image's render has to reproduce.
        for (int v = 0; v < 256; ++v) target[v] = panoramaTable[target[v]];
        const double chosen =
            fitGain(*this, target, levels, [&s](double v) { return 1.0 / (v * s.autoGain); });
        if (image->correction) image->correction->exposure = float(chosen);
    }
}

namespace {

// Fills three tables in the order blue, green, red, so `out` needs room for 3 * 256 or 3 * 65536
// entries, depending on T. Each level is linearised, multiplied by its channel's inverse gain and
// put through the response.
template <class T>
bool whiteBalancedTables(const ColourCorrection& c, const T* base, T* out)
{
    constexpr int levels = sizeof(T) == 1 ? 256 : 65536;
    constexpr float top = float(levels - 1);
    const float gains[3] = {c.inverseGainBlue, 1.0f, c.inverseGainRed};
    // Nothing is written when both gains are 1; the false result tells the caller that `out` was
    // not filled.
    if (gains[0] == 1.0f && gains[2] == 1.0f) return false;
    for (int ch = 0; ch < 3; ++ch) {
        T* table = out + std::size_t(ch) * levels;
        const float g = std::isfinite(gains[ch]) && gains[ch] > 0.0f ? gains[ch] : 1.0f;
        for (int v = 0; v < levels; ++v) {
            int balanced = v;
            // Green, and a channel whose gain is 1, keep their values exactly (the curves'
            // round trip is not the identity to the last level).
            if (g != 1.0f) {
                const float linear = ColourCorrection::lookupClamped(c.linearizationCurve, float(v) / top) * g;
                const float y = ColourCorrection::lookupOpenBelow(c.responseCurve, linear);
                balanced = int(std::clamp(y, 0.0f, 1.0f) * top + 0.5f);
            }
            // The balance comes before the base table, so exposure and levels act on balanced
            // values. A null base yields the balance alone.
            table[v] = base ? base[balanced] : T(balanced);
        }
    }
    return true;
}

} // namespace

bool whiteBalancedTables8(const ColourCorrection& correction, const std::uint8_t* base, std::uint8_t* out)
{
    return whiteBalancedTables(correction, base, out);
}

bool whiteBalancedTables16(const ColourCorrection& correction, const std::uint16_t* base, std::uint16_t* out)
{
    return whiteBalancedTables(correction, base, out);
}

} // namespace norv
