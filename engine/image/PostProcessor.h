#pragma once

#include "engine/image/PixelTypes.h"
#include "engine/image/PostProcessingSettings.h"

#include <cstdint>
#include <memory>

namespace norv {

class PixelConverter;

// Applies a panorama's PostProcessingSettings to linear ACEScg pixels: HDR tone mapping followed
// by the colour adjustments, or the adjustments alone, and the conversions of half and float
// rows to 8 and 16 bits through a PixelConverter. Everything costly is folded into tables by
// update(), so per pixel there are only lookups and a few multiplications.
// Each panorama embeds one, bound to its settings, HdrMode and converter (not owned). update()
// runs on the GUI thread while nothing converts through the processor; the per-pixel functions
// and row conversions only read and may run on every worker at once. Large (about 150 KB):
// allocated once, never copied.
class PostProcessor
{
public:
    using PixelFunction = void (*)(const PostProcessor& processor, PixelRgbaFloat& pixel);

    // Valid after the first update().
    // A null hdrMode counts as mode 0, a null converter as defaultPixelConverter.
    PostProcessor(PostProcessingSettings* settings, const int* hdrMode, const PixelConverter* converter);
    PostProcessor& operator=(const PostProcessor&) = delete;

    // A processor with this one's settings, tables and choices that encodes its results through
    // `output` (null: defaultPixelConverter): an export that needs another output space uses it
    // and leaves this one, and the converter it is bound to, untouched. Throws std::bad_alloc.
    std::unique_ptr<PostProcessor> withOutputConverter(const PixelConverter* output) const;

    // Re-derives every table from the settings (made safe first, see
    // PostProcessingSettings::sanitise) and the HdrMode: tone mapping for modes 2 and 6.
    void update();

    // The two per-pixel functions, on a float pixel B, G, R, A (A = opacity) in place. Opacity 0
    // (or NaN) leaves the pixel alone; an opacity a above 1 carries a mix amount a - 1 between the
    // processed and the unprocessed colour (1 or more restores the input) and becomes that amount.
    void toneMapAndAdjust(PixelRgbaFloat& pixel) const;
    void adjustOnly(PixelRgbaFloat& pixel) const;
    // Whichever update() chose (possibly nothing).
    void apply(PixelRgbaFloat& pixel) const { pixelFunction(*this, pixel); }
    // Whether update() chose a function that changes pixels (post-processing is active).
    bool adjustsPixels() const;

    // Pixels [from, to) of half (0x100000) or float (0x400000) rows to types 4, 4096 or 8192,
    // with the per-pixel function applied; other pairs write nothing. makeOpaque then sets the
    // destination's fourth channel of every pixel in the range to opaque.
    void convertRow(const void* src, int srcType, void* dst, int dstType, int from, int to,
                    bool makeOpaque) const;
    // One pixel each. The transparency comes from the source's own opacity, not from the
    // processed pixel: see PixelRgba8::alphaFromHalf for halves; floats round like the pixel
    // records' opacity rule.
    void halfToRgba8(const PixelRgbaHalf& src, PixelRgba8& dst) const;
    void halfToRgba16(const PixelRgbaHalf& src, PixelRgba16& dst) const;
    void floatToRgba8(const PixelRgbaFloat& src, PixelRgba8& dst) const;
    void floatToRgba16(const PixelRgbaFloat& src, PixelRgba16& dst) const;

    struct Pair
    {
        float value;
        float delta; // to the next entry; 0 for the last
    };

    PixelFunction pixelFunction;
    PostProcessingSettings* settings;
    const int* hdrMode;
    const PixelConverter* converter;
    bool anyActive = false;
    bool adjustActive = false;
    bool toneMap = false;
    float whiteNorm = 1.0f;
    float toneTable[257];
    Pair tonePairs[257];
    float vibranceTable[65];
    Pair vibrancePairs[65];
    float curveRedTable[257];
    float curveGreenTable[257];
    float curveBlueTable[257];
    float curveMasterTable[257];
    float balanceRedTable[257];
    float balanceGreenTable[257];
    float balanceBlueTable[257];
    std::uint16_t toneMapTable[65536]; // tone-mapped half for every half bit pattern
    float curveSamples[64];
    ToneCurve curvePoints;

private:
    // Copies happen only through withOutputConverter.
    PostProcessor(const PostProcessor&) = default;
    // The bound converter, or defaultPixelConverter when none is bound.
    const PixelConverter& outputConverter() const;
    void buildToneMapTable();
    void buildTables();
    void buildColourGains();
    void buildVibranceTable();
    void buildCurveTables();
    void convertCurve(ToneCurve& curve, float* table, const float weights[3]);
    void buildBalanceTables();
    void toneMapPixel(PixelRgbaFloat& pixel) const;
    void adjustPixel(PixelRgbaFloat& pixel) const;
};

// Neutral settings, HdrMode 0 and defaultPixelConverter: does nothing to the colour. Code
// without a document uses it (and its converter).
extern PostProcessor neutralPostProcessor;

// Back to neutral adjustments on the processor's settings, leaving tone mapping and fusion:
// unless keepTone, the basic adjustments and the gains; always the colour balance and the four
// curves. The caller runs update() afterwards.
void resetPostProcessingSettings(PostProcessor& processor, bool keepTone);

} // namespace norv
