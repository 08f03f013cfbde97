/*
 * Filters one picture row at a time: filterRow picks the channel type from the pixel type, then
 * runRow loads each pixel as float, applies the chosen effect and stores it back in the same
 * format. One table, indexed by FilterId, supplies the names, keys, defaults and limits behind the
 * lookup functions and the parameter check. Nothing here changes between calls, so a row's result
 * depends only on the arguments. The row functions use the parameters as given, so stored blocks
 * need to pass validParameters first.
 */
#include "plugins/filters/EffectFilters.h"

#include "lib/2D/HalfFloat.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace norv::fx {

namespace {

// Luminance weights of ITU-R BT.601 (0.299, 0.587, 0.114), the default of the black-and-white
// filter; the user's own mix keeps their sum.
const FilterInfo filters[] = {
    {u"Schwarzweiß", 0x5101, {1, {0.299f, 0.587f, 0.114f}}, {0, 0, 0}, {2, 2, 2}},
    // Strength and the tint's warmth: the grey value is tinted towards brown as warmth grows.
    {u"Sepia", 0x5102, {1, {1.0f, 0.5f, 0}}, {0, 0, 0}, {1, 1, 0}},
    // Amount of the difference to the 3 x 3 mean that is added back.
    {u"Schärfen", 0x5103, {1, {0.6f, 0, 0}}, {0, 0, 0}, {4, 0, 0}},
    // Darkening at the corners and the radius (part of the half diagonal) where it starts.
    {u"Vignette", 0x5104, {1, {0.35f, 0.45f, 0}}, {-1, 0, 0}, {1, 0.99f, 0}},
    // Colour temperature shift: positive is warmer (more red, less blue), negative cooler.
    {u"Farbtemperatur", 0x5105, {1, {0.25f, 0, 0}}, {-1, 0, 0}, {1, 0, 0}},
};
// Checks only the number of entries. Their order must also follow FilterId, because filterInfo and
// filterForKey convert between index and id.
static_assert(std::size(filters) == std::size_t(FilterId::Count));

template <class T>
struct Channel;

template <>
struct Channel<std::uint8_t>
{
    static float load(std::uint8_t v) { return float(v); }
    // Clamping comes first because converting an out-of-range float to an integer is undefined.
    // Adding 0.5 rounds: 254.6 becomes 255.1 and is cut to 255, and the maximum 255.5 still fits.
    static std::uint8_t store(float v) { return std::uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); }
};

template <>
struct Channel<std::uint16_t>
{
    static float load(std::uint16_t v) { return float(v); }
    static std::uint16_t store(float v) { return std::uint16_t(std::clamp(v, 0.0f, 65535.0f) + 0.5f); }
};

// Half floats also travel as uint16_t, so the element type alone cannot select them; filterRow
// names this class explicitly.
struct HalfChannel
{
    static float load(std::uint16_t v) { return halfToFloat(v); }
    static std::uint16_t store(float v)
    {
        std::uint16_t h;
        floatToHalfClamped(&h, v);
        return h;
    }
};

template <>
struct Channel<float>
{
    static float load(float v) { return v; }
    // Linear light has no upper bound; only negative values that sharpening can make are cut.
    static float store(float v) { return std::max(v, 0.0f); }
};

// The rows above and below may be null except for Sharpen, the one case that reads them.
template <class T, class C = Channel<T>>
void runRow(FilterId id, const Parameters& p, const void* aboveRaw, const void* rowRaw, const void* belowRaw,
            void* outRaw, const RowPlace& place)
{
    const T* src = static_cast<const T*>(rowRaw);
    const T* up = static_cast<const T*>(aboveRaw);
    const T* down = static_cast<const T*>(belowRaw);
    T* out = static_cast<T*>(outRaw);
    const int w = place.width;
    const float* v = p.value;
    const float cx = (place.width - 1) * 0.5f;
    const float cy = (place.height - 1) * 0.5f;
    // The lower bound avoids dividing by zero in a 1 x 1 image, where both centre coordinates are
    // 0.
    const float halfDiagonal = std::max(std::sqrt(cx * cx + cy * cy), 0.5f);
    for (int x = 0; x < w; ++x) {
        float b = C::load(src[4 * x]), g = C::load(src[4 * x + 1]), r = C::load(src[4 * x + 2]);
        switch (id) {
        case FilterId::BlackWhite: {
            const float sum = v[0] + v[1] + v[2];
            // Dividing by the sum makes only the ratio of the weights count: 2, 2, 2 gives the
            // plain average. All-zero weights give black instead of 0/0.
            const float grey = sum > 0 ? (v[0] * r + v[1] * g + v[2] * b) / sum : 0.0f;
            r = g = b = grey;
            break;
        }
        case FilterId::Sepia: {
            const float grey = 0.299f * r + 0.587f * g + 0.114f * b;
            // The tint keeps red at the grey value and lowers green and blue with the warmth.
            const float tr = grey, tg = grey * (1.0f - 0.15f * v[1]), tb = grey * (1.0f - 0.45f * v[1]);
            // Strength 0 keeps the pixel and 1 replaces it with the tint. At full strength and
            // warmth 0.5, a grey of 100 becomes red 100, green 92.5, blue 77.5.
            r += v[0] * (tr - r);
            g += v[0] * (tg - g);
            b += v[0] * (tb - b);
            break;
        }
        case FilterId::Sharpen: {
            // Columns beyond the edge repeat the edge pixel, so the mean always has nine samples.
            const int xl = std::max(x - 1, 0), xr = std::min(x + 1, w - 1);
            float mean[3] = {0, 0, 0};
            for (const T* line : {up, src, down})
                for (int xx : {xl, x, xr})
                    for (int c = 0; c < 3; ++c) mean[c] += C::load(line[4 * xx + c]);
            // With a centre of 100 and eight neighbours of 91 the mean is 92, so strength 0.6 adds
            // 4.8.
            b += v[0] * (b - mean[0] / 9.0f);
            g += v[0] * (g - mean[1] / 9.0f);
            r += v[0] * (r - mean[2] / 9.0f);
            break;
        }
        case FilterId::Vignette: {
            const float dx = x - cx, dy = place.row - cy;
            const float radius = std::sqrt(dx * dx + dy * dy) / halfDiagonal;
            // The upper limit of 0.99 for the start radius keeps this divisor above zero.
            float t = std::clamp((radius - v[1]) / (1.0f - v[1]), 0.0f, 1.0f);
            // Smooths the ramp so that it starts and ends without a visible edge. With the
            // defaults, radius 0.725 gives t = 0.5 and a gain of 0.825; a corner gets 0.65.
            // Negative strength brightens instead.
            t = t * t * (3.0f - 2.0f * t);
            const float gain = 1.0f - v[0] * t;
            r *= gain;
            g *= gain;
            b *= gain;
            break;
        }
        case FilterId::Warmth: {
            r *= 1.0f + 0.2f * v[0];
            b *= 1.0f - 0.2f * v[0];
            g *= 1.0f + 0.05f * v[0];
            break;
        }
        case FilterId::Count:
            break;
        }
        out[4 * x] = C::store(b);
        out[4 * x + 1] = C::store(g);
        out[4 * x + 2] = C::store(r);
        // Copied without load and store, so the stored value is not rounded or clamped.
        out[4 * x + 3] = src[4 * x + 3];
    }
}

} // namespace

// The id must name a real filter; Count would index past the table.
const FilterInfo& filterInfo(FilterId id)
{
    return filters[std::size_t(id)];
}

FilterId filterForKey(std::uint32_t key)
{
    for (std::size_t i = 0; i < std::size(filters); ++i)
        if (filters[i].key == key) return FilterId(i);
    return FilterId::Count;
}

bool validParameters(FilterId id, const void* bytes, std::size_t size)
{
    if (id == FilterId::Count || !bytes || size != sizeof(Parameters)) return false;
    Parameters p;
    // Copying avoids any alignment demand on the caller's bytes.
    std::memcpy(&p, bytes, sizeof p);
    if (p.version != 1) return false;
    const FilterInfo& info = filterInfo(id);
    // NaN would pass both range comparisons, hence the finite test. Unused values have limits 0
    // and 0, so they must be 0.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(p.value[i]) || p.value[i] < info.lowest[i] || p.value[i] > info.highest[i]) return false;
    return true;
}

int filterBytesPerPixel(int pixelType)
{
    switch (pixelType) {
    case 4: return 4;
    case 4096:
    case 0x100000: return 8;
    case 0x400000: return 16;
    default: return 0;
    }
}

// An unknown pixel type leaves the output untouched. The types here must match those in
// filterBytesPerPixel, which callers can use to test for support.
void filterRow(FilterId id, const Parameters& p, int pixelType, const void* above, const void* row,
               const void* below, void* out, const RowPlace& place)
{
    switch (pixelType) {
    case 4: runRow<std::uint8_t>(id, p, above, row, below, out, place); break;
    case 4096: runRow<std::uint16_t>(id, p, above, row, below, out, place); break;
    case 0x100000: runRow<std::uint16_t, HalfChannel>(id, p, above, row, below, out, place); break;
    case 0x400000: runRow<float>(id, p, above, row, below, out, place); break;
    default: break;
    }
}

} // namespace norv::fx
