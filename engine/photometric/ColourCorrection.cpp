/*
 * Corrects 8-bit image values for exposure, vignetting and white balance through tables computed
 * ahead of time. The path is the same in each table: a level is made linear, divided by the
 * exposure, the vignetting gain and the channel gain, then sent back through the response curve
 * and the output levels. rebuildTables derives all of this from the parameters, so it has to run
 * after setSettings, which only stores values. With vignetting on, the bytes come from tables by
 * radius and level; with it off, from one 256-entry table per channel. Reading a project record
 * cleans the values first, then stores them and rebuilds.
 */
#include "engine/photometric/ColourCorrection.h"

#include "engine/parallel/ThreadPool.h"
#include "engine/photometric/ResponseCurves.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>

namespace norv {
namespace {

// Used by reset and, entry by entry, by sanitize, so a single damaged weight is replaced without
// losing the others.
constexpr double resetWeights[5] = {3.55, -0.6, 0.17, -0.03, 0.0};

// Project files are little-endian without padding, as is this machine.
template <class T> void readValue(std::istream& in, T& value)
{
    // The bytes go through a buffer so that a short read leaves value as it was; a truncated
    // record therefore keeps the defaults for the fields it lacks.
    char bytes[sizeof(T)];
    if (in.read(bytes, sizeof(T))) std::memcpy(&value, bytes, sizeof(T));
}

template <class T> void writeValue(std::ostream& out, const T& value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.write(bytes, sizeof(T));
}

void finiteOr(double& value, double fallback)
{
    if (!std::isfinite(value)) value = fallback;
}

void positiveOr(double& value, double fallback)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also takes the
    // fallback.
    if (!(value > 0.0) || !std::isfinite(value)) value = fallback;
}

// A damaged record must not poison every pixel of the image: values that are not finite, and
// factors that cannot be divided by, fall back to the neutral reset values.
void sanitize(ColourSettings& s)
{
    finiteOr(s.exposure, 1.0);
    for (double& c : s.vignetting) finiteOr(c, 0.0);
    for (int k = 0; k < 5; ++k) finiteOr(s.responseWeights[k], resetWeights[k]);
    positiveOr(s.brightness, 1.0);
    finiteOr(s.correctionStrength, 1.0);
    // The clamp comes after finiteOr because std::clamp would pass NaN through. Within 0..1 the
    // strength is a blend between no correction and the full one.
    s.correctionStrength = std::clamp(s.correctionStrength, 0.0, 1.0);
    positiveOr(s.globalExposure, 1.0);
    for (int i = 0; i < 3; ++i) {
        positiveOr(s.cameraWhiteBalance[i], 1.0);
        positiveOr(s.userWhiteBalance[i], 1.0);
        positiveOr(s.referenceWhiteBalance[i], 1.0);
    }
}

// B(z) of the level tables: an image value in 0..1 through the output levels to a byte.
inline std::uint8_t levelByte(float z, int blackPoint, float levelScale)
{
    // Adding 0.5 makes the later truncation round to nearest. With black point 16 and white point
    // 235 the scale is 255/219, so z = 0.5 gives (127.5 - 16) * 1.164 + 0.5 = 130.3, stored as
    // 130.
    const float v = (z * 255.0f - float(blackPoint)) * levelScale + 0.5f;
    // Both range checks come before the conversion to int, which is undefined for NaN and for
    // values that do not fit. NaN ends up as 0.
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255 : std::uint8_t(int(v));
}

} // namespace

ColourCorrection::ColourCorrection()
{
    reset();
}

// Copies parameters only and computes the tables afresh, so the copy gets radius and level tables
// of its own. Copying therefore costs a full rebuild.
ColourCorrection::ColourCorrection(const ColourCorrection& other)
{
    copyParameters(other);
    invalidateCurveCaches();
    rebuildTables();
}

ColourCorrection& ColourCorrection::operator=(const ColourCorrection& other)
{
    if (this != &other) {
        copyParameters(other);
        invalidateCurveCaches();
        rebuildTables();
    }
    return *this;
}

ColourCorrection::~ColourCorrection() = default;

// Both copy operations rely on this list, so a new parameter must be added here or copies lose it.
// Most derived values are computed again by the rebuild that follows, but renderExposure is not
// and has to be carried over.
void ColourCorrection::copyParameters(const ColourCorrection& o)
{
    vignettingEnabled = o.vignettingEnabled;
    exposure = o.exposure;
    std::copy(std::begin(o.vignetting), std::end(o.vignetting), vignetting);
    std::copy(std::begin(o.responseWeights), std::end(o.responseWeights), responseWeights);
    std::copy(std::begin(o.cameraWhiteBalance), std::end(o.cameraWhiteBalance), cameraWhiteBalance);
    std::copy(std::begin(o.userWhiteBalance), std::end(o.userWhiteBalance), userWhiteBalance);
    std::copy(std::begin(o.referenceWhiteBalance), std::end(o.referenceWhiteBalance), referenceWhiteBalance);
    brightness = o.brightness;
    correctionStrength = o.correctionStrength;
    globalExposure = o.globalExposure;
    whiteBalanceEnabled = o.whiteBalanceEnabled;
    blackPoint = o.blackPoint;
    whitePoint = o.whitePoint;
    levelScale = o.levelScale;
    blackLevel = o.blackLevel;
    combinedExposure = o.combinedExposure;
    inverseExposure = o.inverseExposure;
    gainRed = o.gainRed;
    gainBlue = o.gainBlue;
    inverseGainRed = o.inverseGainRed;
    inverseGainBlue = o.inverseGainBlue;
    renderExposure = o.renderExposure;
}

void ColourCorrection::reset()
{
    vignettingEnabled = false;
    exposure = 1.0f;
    // Not read by rebuildTables while vignetting is off, as it is after a reset; the gain is then
    // 1 at every radius.
    std::fill(std::begin(vignetting), std::end(vignetting), 0.1f);
    std::copy(std::begin(resetWeights), std::end(resetWeights), responseWeights);
    std::fill(std::begin(cameraWhiteBalance), std::end(cameraWhiteBalance), 1.0f);
    std::fill(std::begin(userWhiteBalance), std::end(userWhiteBalance), 1.0f);
    std::fill(std::begin(referenceWhiteBalance), std::end(referenceWhiteBalance), 1.0f);
    brightness = 1.0f;
    correctionStrength = 1.0f;
    globalExposure = 1.0f;
    whiteBalanceEnabled = false;
    blackPoint = 0;
    whitePoint = 255;
    levelScale = 1.0f;
    blackLevel = 0.0f;
    renderExposure = 1.0f;
    invalidateCurveCaches();
    rebuildTables();
}

float ColourCorrection::lookupClamped(const float* t, float y)
{
    if (!(y >= 0.0f)) return t[0];
    return lookupOpenBelow(t, y);
}

float ColourCorrection::lookupOpenBelow(const float* t, float y)
{
    // The end is handled apart because interpolation reads t[i + 1]. Below 1 the index is at most
    // 1022, so the read stays inside the 1024 samples. For y = 0.5, p is 511.5 and the result lies
    // halfway between t[511] and t[512].
    if (y >= 1.0f) return t[1023];
    if (!(y >= 0.0f)) return t[0]; // not expected; keeps NaN from indexing
    const float p = y * 1023.0f;
    const int i = int(p);
    return t[i] + (t[i + 1] - t[i]) * (p - float(i));
}

void ColourCorrection::computeWhiteBalanceGains(float& red, float& blue, float& inverseRed,
                                                float& inverseBlue) const
{
    // Switching white balance off replaces only the camera factors by 1; the user and reference
    // factors still count, so the gains can differ from 1 even then. Green has no gain, as red and
    // blue are expressed relative to it. Camera red 2 with the other factors at 1 gives a red gain
    // of 2 and an inverse of 0.5.
    const double r = whiteBalanceEnabled ? double(cameraWhiteBalance[0]) : 1.0;
    const double b = whiteBalanceEnabled ? double(cameraWhiteBalance[2]) : 1.0;
    red = float(r / double(referenceWhiteBalance[0]) * double(userWhiteBalance[0]));
    blue = float(b / double(referenceWhiteBalance[2]) * double(userWhiteBalance[2]));
    inverseRed = 1.0f / red;
    inverseBlue = 1.0f / blue;
}

void ColourCorrection::rebuildTables()
{
    // The linearization curve must be built first, since the response curve is computed from it.
    buildLinearizationCurve(linearizationCurve, responseWeights);
    buildResponseCurve(linearizationCurve, responseCurve, responseWeights);

    // Keeps the black point at least one below the white point, so the division for levelScale
    // never meets zero. A black point of 200 with a white point of 100 becomes 99, and the scale
    // 255.
    blackPoint = std::clamp(blackPoint, 0, 254);
    whitePoint = std::clamp(whitePoint, 1, 255);
    if (blackPoint >= whitePoint) blackPoint = whitePoint - 1;
    levelScale = float(255.0 / double(whitePoint - blackPoint));
    blackLevel = float(blackPoint);

    // The strength blends the exposure towards 1: exposure 2 at strength 0.5 counts as 1.5.
    // Brightness and global exposure always apply in full.
    combinedExposure =
        (correctionStrength * exposure + (1.0f - correctionStrength)) * brightness * globalExposure;
    // An exposure that cannot be divided by leaves the image values unscaled instead of filling
    // the tables with infinities or NaN.
    inverseExposure =
        (combinedExposure == 0.0f || std::isnan(combinedExposure)) ? 1.0f : 1.0f / combinedExposure;
    computeWhiteBalanceGains(gainRed, gainBlue, inverseGainRed, inverseGainBlue);

    constexpr float inv255 = 1.0f / 255.0f;
    for (int j = 0; j < 1024; ++j) {
        const float r = responseCurve[j];
        // The 16-bit black level is scaled by 256, not 257.
        const float h = std::clamp((r * 65535.0f - blackLevel * 256.0f) * levelScale, 0.0f, 65535.0f);
        // Brings 16 bits down to 8 with rounding. The top value needs the clamp: (65535 + 127) >>
        // 8 is 256, which would wrap to 0 in a byte.
        outputBytes[j] = std::uint8_t(std::clamp((int(h) + 127) >> 8, 0, 255));
        outputLevels[j] = std::clamp((r - blackLevel * inv255) * levelScale, 0.0f, 1.0f);
    }

    // Exact comparison works here because factors of 1 divide and multiply to exactly 1.
    const bool whiteBalanceActive = gainRed != 1.0f || gainBlue != 1.0f;
    if (vignettingEnabled) {
        // The tables must exist before the loop starts, as the rows write straight into them from
        // several threads. Each row touches only its own 256 bytes per table, so no lock is
        // needed.
        allocateRadiusTables(whiteBalanceActive);
        const float s = correctionStrength;
        constexpr float inv1023 = 1.0f / 1023.0f;
        for (int j = 0; j < 1024; ++j) {
            const float t = std::min(float(j) * inv1023, 1.0f);
            // The polynomial runs in the squared radius, with j = 1023 as radius 1. Coefficients
            // 0, 0, -0.4 give a gain of 0.6 there, which strength 0.5 softens to 0.8. The floor of
            // 0.01 keeps the gain positive, since it is used as a divisor.
            const float x = t * t;
            const float g =
                std::max(((vignetting[0] * x + vignetting[1]) * x + vignetting[2]) * x + 1.0f, 0.01f);
            vignettingGain[j] = g * s + (1.0f - s);
        }
        ThreadPool::parallelFor(
            poolMain, 0, 257,
            [this, whiteBalanceActive](int row) { buildRadiusTableRow(row, whiteBalanceActive); },
            LoopSchedule::Chunks);
    } else {
        // Allocated on first use and then overwritten by later rebuilds.
        for (auto* table : {&levelLutGreen, &levelLutRed, &levelLutBlue})
            if (!*table) *table = std::make_unique<std::uint8_t[]>(256);
        std::fill(std::begin(vignettingGain), std::end(vignettingGain), 1.0f);
        for (int v = 0; v < 256; ++v) {
            // Multiplying by the inverse undoes the exposure: a combined exposure of 2 halves the
            // linear value before it goes back through the response curve.
            const float m = lookupClamped(linearizationCurve, float(v) * inv255) * inverseExposure;
            const std::uint8_t green = levelByte(lookupOpenBelow(responseCurve, m), blackPoint, levelScale);
            levelLutGreen[v] = green;
            if (whiteBalanceActive) {
                levelLutRed[v] =
                    levelByte(lookupOpenBelow(responseCurve, m * inverseGainRed), blackPoint, levelScale);
                levelLutBlue[v] =
                    levelByte(lookupOpenBelow(responseCurve, m * inverseGainBlue), blackPoint, levelScale);
            } else {
                levelLutRed[v] = levelLutBlue[v] = green;
            }
        }
    }
}

// Frees memory while keeping the parameters and curves, from which restoreRadiusTables can produce
// the same bytes again. Call that before the tables are next read.
void ColourCorrection::dropRadiusTables()
{
    radiusTableGreen.reset();
    radiusTableRed.reset();
    radiusTableBlue.reset();
}

void ColourCorrection::restoreRadiusTables()
{
    // One missing table is enough to refill all three. The fill uses the stored gains, exposure
    // and curves, so rebuildTables must have run since the last parameter change.
    if (!vignettingEnabled || (radiusTableGreen && radiusTableRed && radiusTableBlue)) return;
    const bool whiteBalanceActive = gainRed != 1.0f || gainBlue != 1.0f;
    allocateRadiusTables(whiteBalanceActive);
    // As rebuildTables fills them, row by row: a few microseconds a view, on the caller's thread
    // (a blend group's, which must not wait for the pool it shares with the other groups).
    for (int row = 0; row < 257; ++row) buildRadiusTableRow(row, whiteBalanceActive);
}

void ColourCorrection::allocateRadiusTables(bool whiteBalanceActive)
{
    // Without white balance the three channels' tables are one.
    constexpr std::size_t radiusBytes = 257 * 256;
    if (!radiusTableGreen) radiusTableGreen = std::make_shared<std::uint8_t[]>(radiusBytes);
    // When white balance becomes active after being neutral, red and blue still point at green's
    // buffer. They must get buffers of their own, or writing one channel would overwrite another.
    for (auto* table : {&radiusTableRed, &radiusTableBlue}) {
        if (!whiteBalanceActive)
            *table = radiusTableGreen;
        else if (!*table || *table == radiusTableGreen)
            *table = std::make_shared<std::uint8_t[]>(radiusBytes);
    }
}

void ColourCorrection::buildRadiusTableRow(int row, bool whiteBalanceActive)
{
    // Rows are spaced evenly in radius, and row 256 is radius 1, which is why there are 257 of
    // them. Row 128 gives x = 0.25.
    const double x = double(row) * double(row) * (1.0 / 65536.0);
    const double c0 = vignetting[0], c1 = vignetting[1], c2 = vignetting[2];
    const float g = float(std::max(((c0 * x + c1) * x + c2) * x + 1.0, 0.01));
    const float s = correctionStrength;
    const float weighted = g * s + (1.0f - s);
    // P: an image value through the output bytes, without interpolation.
    auto outputByte = [this](float y) -> std::uint8_t {
        if (y >= 1.0f) return outputBytes[1023];
        // Takes the nearest sample: y = 0.5 gives p = 512. A NaN fails the test below and reads
        // sample 0.
        const float p = y * 1023.0f + 0.5f;
        return outputBytes[p > 0.0f ? int(p) : 0];
    };
    std::uint8_t* green = radiusTableGreen.get() + row * 256;
    std::uint8_t* red = radiusTableRed.get() + row * 256;
    std::uint8_t* blue = radiusTableBlue.get() + row * 256;
    for (int v = 0; v < 256; ++v) {
        // An 8-bit level reads sample 4v (255 reads 1020), as the per-pixel corrections do.
        const float e = linearizationCurve[4 * v] / weighted * inverseExposure;
        // The two branches round differently: with white balance the nearest entry of outputBytes
        // is taken, without it the response curve is interpolated and levelByte applies the
        // levels. In the second case the three pointers are equal, so the same byte is stored
        // three times.
        if (whiteBalanceActive) {
            green[v] = outputByte(e);
            red[v] = outputByte(e * inverseGainRed);
            blue[v] = outputByte(e * inverseGainBlue);
        } else {
            green[v] = red[v] = blue[v] =
                levelByte(lookupOpenBelow(responseCurve, e), blackPoint, levelScale);
        }
    }
}

float ColourCorrection::exposureEv() const
{
    // Worked out from the parameters, not from combinedExposure, so it is right even between
    // setSettings and rebuildTables. The sign is reversed: a combined exposure of 2 reads as -1,
    // and 0.5 as +1.
    const float combined =
        (correctionStrength * exposure + (1.0f - correctionStrength)) * brightness * globalExposure;
    return -std::log2(combined);
}

// Leaves the black and white points alone, as they are not part of ColourSettings.
void ColourCorrection::setSettings(const ColourSettings& s)
{
    vignettingEnabled = s.vignettingEnabled;
    exposure = float(s.exposure);
    for (int i = 0; i < 3; ++i) {
        const float v = float(s.vignetting[i]);
        // Checked after narrowing, because a double such as 1e300 is finite but too large for a
        // float.
        vignetting[i] = std::isfinite(v) ? v : 0.0f;
        cameraWhiteBalance[i] = float(s.cameraWhiteBalance[i]);
        userWhiteBalance[i] = float(s.userWhiteBalance[i]);
        referenceWhiteBalance[i] = float(s.referenceWhiteBalance[i]);
    }
    std::copy(std::begin(s.responseWeights), std::end(s.responseWeights), responseWeights);
    brightness = float(s.brightness);
    correctionStrength = float(s.correctionStrength);
    globalExposure = float(s.globalExposure);
}

ColourSettings ColourCorrection::getSettings() const
{
    ColourSettings s;
    s.vignettingEnabled = vignettingEnabled;
    s.exposure = exposure;
    for (int i = 0; i < 3; ++i) {
        s.vignetting[i] = vignetting[i];
        s.cameraWhiteBalance[i] = cameraWhiteBalance[i];
        s.userWhiteBalance[i] = userWhiteBalance[i];
        s.referenceWhiteBalance[i] = referenceWhiteBalance[i];
    }
    std::copy(std::begin(responseWeights), std::end(responseWeights), s.responseWeights);
    s.brightness = brightness;
    s.correctionStrength = correctionStrength;
    s.globalExposure = globalExposure;
    return s;
}

std::unique_ptr<ColourCorrection> ColourCorrection::readFromStream(std::istream& in, int fileVersion)
{
    auto correction = std::make_unique<ColourCorrection>();
    ColourSettings s;
    std::uint8_t enabled = 0;
    readValue(in, enabled);
    s.vignettingEnabled = enabled != 0;
    readValue(in, s.exposure);
    for (double& v : s.vignetting) readValue(in, v);
    // Records before version 39 hold four weights, so the fifth is set to 0 and not read; reading
    // it would shift every later field.
    const int weightCount = fileVersion >= 39 ? 5 : 4;
    s.responseWeights[4] = 0.0;
    for (int i = 0; i < weightCount; ++i) readValue(in, s.responseWeights[i]);
    readValue(in, s.brightness);
    readValue(in, s.correctionStrength);
    readValue(in, s.globalExposure);
    // The level points go directly into the new object, and rebuildTables brings them into range.
    readValue(in, correction->blackPoint);
    readValue(in, correction->whitePoint);
    if (fileVersion >= 39) {
        for (double& v : s.cameraWhiteBalance) readValue(in, v);
        // A zero first factor marks the camera balance as unset, and all three become neutral
        // together.
        if (s.cameraWhiteBalance[0] == 0.0)
            std::fill(std::begin(s.cameraWhiteBalance), std::end(s.cameraWhiteBalance), 1.0);
    }
    if (fileVersion >= 40) {
        for (double& v : s.userWhiteBalance) readValue(in, v);
        for (double& v : s.referenceWhiteBalance) readValue(in, v);
    }
    // Has to come before the folding below, which multiplies by the exposure and strength and
    // needs them finite.
    sanitize(s);
    if (fileVersion <= 41) {
        // Older files kept the estimated exposure folded into the brightness.
        if (s.exposure > 0.0)
            s.brightness *= s.correctionStrength * s.exposure + (1.0 - s.correctionStrength);
        // Neutral values keep the folded exposure from being applied twice. Exposure 2, strength
        // 0.5 and brightness 1 become brightness 1.5, and the combined exposure is still 1.5.
        s.correctionStrength = 1.0;
        s.exposure = 1.0;
    }
    correction->setSettings(s);
    invalidateCurveCaches();
    correction->rebuildTables();
    return correction;
}

// The field order must match readFromStream. All five weights and all three balances are written,
// so the record has the layout read for version 40 and later.
void ColourCorrection::writeToStream(std::ostream& out) const
{
    const ColourSettings s = getSettings();
    writeValue(out, std::uint8_t(s.vignettingEnabled ? 1 : 0));
    writeValue(out, s.exposure);
    for (double v : s.vignetting) writeValue(out, v);
    for (double v : s.responseWeights) writeValue(out, v);
    writeValue(out, s.brightness);
    writeValue(out, s.correctionStrength);
    writeValue(out, s.globalExposure);
    writeValue(out, blackPoint);
    writeValue(out, whitePoint);
    for (double v : s.cameraWhiteBalance) writeValue(out, v);
    for (double v : s.userWhiteBalance) writeValue(out, v);
    for (double v : s.referenceWhiteBalance) writeValue(out, v);
}

void buildExposureLut(std::uint8_t out[256], float factor, const double weights[5])
{
    float linearization[1024];
    float response[1024];
    buildLinearizationCurve(linearization, weights);
    buildResponseCurve(linearization, response, weights);
    // Dividing by factor happens in linear light, so factor must not be zero. A factor of 2 halves
    // the linear value.
    const float inverse = 1.0f / factor;
    for (int v = 0; v < 256; ++v) {
        const float l = ColourCorrection::lookupClamped(linearization, float(v) * (1.0f / 255.0f));
        const float h = std::clamp(l * inverse, 0.0f, 1.0f);
        // Truncates where levelByte rounds: a response of 0.999 gives 254 here. The clamp above
        // keeps the result within a byte as long as the response curve stays in 0..1.
        out[v] = std::uint8_t(int(255.0f * ColourCorrection::lookupClamped(response, h)));
    }
}

} // namespace norv
