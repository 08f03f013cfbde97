#include "engine/render/PixelCorrection.h"

#include "engine/geometry/ColourCorrection.h"

#include <array>
#include <unordered_map>

namespace norv::QMRenderer {
namespace {

struct IdentityTables
{
    std::array<float, 1024> ramp{};
    std::array<float, 1024> ones{};
    std::array<std::uint8_t, 256> bytes{};
    std::array<std::uint8_t, 257 * 256> radiusBytes{};
    PhotometricTables tables{};

    IdentityTables()
    {
        for (int i = 0; i < 1024; ++i) {
            ramp[i] = float(i) / 1023.0f;
            ones[i] = 1.0f;
        }
        for (int v = 0; v < 256; ++v) bytes[v] = std::uint8_t(v);
        for (int level = 0; level < 257; ++level)
            for (int v = 0; v < 256; ++v) radiusBytes[level * 256 + v] = std::uint8_t(v);
        tables = {ramp.data(),
                  ramp.data(),
                  ones.data(),
                  {bytes.data(), bytes.data(), bytes.data()},
                  {radiusBytes.data(), radiusBytes.data(), radiusBytes.data()}};
    }
};

// Written only while no render runs (setPhotometricTables), so renders read it without a lock.
std::unordered_map<const ColourCorrection*, const PhotometricTables*>& attachedTables()
{
    static std::unordered_map<const ColourCorrection*, const PhotometricTables*> map;
    return map;
}

// The table entry at v x 1023 for 0 < v < 1, interpolated; callers handle the ends.
inline float interpolate(const float* t, float v)
{
    const float p = v * 1023.0f;
    const int i = int(p);
    return t[i] + (t[i + 1] - t[i]) * (p - float(i));
}

inline std::uint8_t toByte(float v)
{
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    return std::uint8_t(v * 255.0f + 0.5f);
}

// Exposure k, then the white-balance gains of blue and red, then the tone curve, into bytes.
inline void finishPlain(const PixelCorrection& c, float lin[3], float k, PixelRgba8& dst)
{
    float rgb[3] = {lin[0] * k * c.gainBlue, lin[1] * k, lin[2] * k * c.gainRed};
    toneCurveRgb(c, rgb);
    dst.b = toByte(rgb[0]);
    dst.g = toByte(rgb[1]);
    dst.r = toByte(rgb[2]);
}

// The plain corrections' exposure: the render exposure, divided by the vignetting gain through
// the processor's reciprocal estimate.
inline float renderExposureAt(const PixelCorrection& c, float radius)
{
    float k = c.renderExposure;
    if (c.vignetting) k = k * reciprocalEstimate(vignettingGain(c, radius));
    return k;
}

inline void finish16(const PixelCorrection& c, const PixelRgba16& src, float k, PixelRgba8& dst)
{
    float lin[4];
    linearizeRgba16Response(c, src, lin);
    finishPlain(c, lin, k, dst);
    dst.a = std::uint8_t(src.a >> 8);
}

inline void finishTriple(const PixelCorrection& c, const float lin[3], float factor, PixelRgba8& dst)
{
    float rgb[3] = {lin[0] * factor * c.gainBlue, lin[1] * factor, lin[2] * factor * c.gainRed};
    toneCurveRgbTriple(c, rgb);
    dst.b = toByte(rgb[0]);
    dst.g = toByte(rgb[1]);
    dst.r = toByte(rgb[2]);
}

inline void correctTriple(const PixelCorrection& c, const float lin[3], std::uint8_t transparency,
                          PixelRgba8& e0, PixelRgba8& e1, PixelRgba8& e2, float radius)
{
    float k = c.inverseExposure;
    float k1 = k / 2.0f;
    float k2 = 2.0f * k;
    if (c.vignetting) {
        const float inverseGain = 1.0f / vignettingGain(c, radius);
        k = k * inverseGain;
        k1 = k1 * inverseGain;
        k2 = k2 * inverseGain;
    }
    finishTriple(c, lin, k, e0);
    finishTriple(c, lin, k1, e1);
    finishTriple(c, lin, k2, e2);
    e0.a = e1.a = e2.a = transparency;
}

} // namespace

const PhotometricTables& identityPhotometricTables()
{
    static const IdentityTables identity;
    return identity.tables;
}

void setPhotometricTables(const ColourCorrection& correction, const PhotometricTables* tables)
{
    if (tables)
        attachedTables()[&correction] = tables;
    else
        attachedTables().erase(&correction);
}

PixelCorrection pixelCorrectionOf(const ColourCorrection& cc)
{
    PixelCorrection c;
    c.vignetting = cc.vignettingEnabled;
    c.inverseExposure = cc.inverseExposure;
    c.renderExposure = cc.renderExposure;
    c.exposureFactor = cc.exposure;
    c.gainRed = cc.gainRed;
    c.gainBlue = cc.gainBlue;
    const auto& attached = attachedTables();
    const auto it = attached.empty() ? attached.end() : attached.find(&cc);
    c.tables = it != attached.end() ? *it->second : identityPhotometricTables();
    return c;
}

float vignettingGain(const PixelCorrection& c, float radius)
{
    const float* t = c.tables.vignettingTable;
    if (!(radius < 1.0f)) return t[1023];
    if (!(radius > 0.0f)) return t[0];
    return interpolate(t, radius);
}

void linearizeRgba16Response(const PixelCorrection& c, const PixelRgba16& px, float out[4])
{
    // The float nearest to 1/65535: only 65535 reaches 1.
    constexpr float inv65535 = 1.0f / 65535.0f;
    const float* t = c.tables.responseTable;
    const std::uint16_t channel[3] = {px.b, px.g, px.r};
    for (int i = 0; i < 3; ++i) {
        const float v = float(channel[i]) * inv65535;
        out[i] = v >= 1.0f ? t[1023] : interpolate(t, v);
    }
    out[3] = 0.0f;
}

void toneCurveRgb(const PixelCorrection& c, float rgb[3])
{
    const float* t = c.tables.levelsCurve;
    for (int i = 0; i < 3; ++i) {
        const float v = rgb[i];
        if (v >= 1.0f) continue;
        rgb[i] = v > 0.0f ? interpolate(t, v) : t[0];
    }
}

void toneCurveRgbTriple(const PixelCorrection& c, float rgb[3])
{
    const float* t = c.tables.levelsCurve;
    for (int i = 0; i < 3; ++i) {
        const float v = rgb[i];
        rgb[i] = v >= 1.0f ? t[1023] : v > 0.0f ? interpolate(t, v) : t[0];
    }
}

void correctU8ToU8(const PixelCorrection& c, const PixelRgba8& src, PixelRgba8& dst, float radius)
{
    float lin[3];
    linearizeRgba8Response(c, src, lin);
    finishPlain(c, lin, renderExposureAt(c, radius), dst);
    dst.a = src.a;
}

void correctU16ToU8(const PixelCorrection& c, const PixelRgba16& src, PixelRgba8& dst, float radius)
{
    finish16(c, src, renderExposureAt(c, radius), dst);
}

void correctNormalizedU16ToU8(const PixelCorrection& c, const PixelRgba16& src, PixelRgba8& dst, float radius)
{
    float k = c.inverseExposure;
    if (c.vignetting) k = k * (1.0f / vignettingGain(c, radius));
    finish16(c, src, k, dst);
}

void correctTripleU8ToU8(const PixelCorrection& c, const PixelRgba8& src, PixelRgba8& e0, PixelRgba8& e1,
                         PixelRgba8& e2, float radius)
{
    float lin[3];
    linearizeRgba8Response(c, src, lin);
    correctTriple(c, lin, src.a, e0, e1, e2, radius);
}

void correctTripleU16ToU8(const PixelCorrection& c, const PixelRgba16& src, PixelRgba8& e0, PixelRgba8& e1,
                          PixelRgba8& e2, float radius)
{
    float lin[4];
    linearizeRgba16Response(c, src, lin);
    correctTriple(c, lin, std::uint8_t(src.a >> 8), e0, e1, e2, radius);
}

} // namespace norv::QMRenderer
