/*
 * Prepares the colour steps that the render applies after the bend. Images of 8 and 16 bits get
 * three channel tables with the white balance folded in; half and float images get a correction
 * worked out sample by sample. The table pointers handed back point into the caller's storage,
 * which must outlive them and keep its size.
 */
#include "engine/project/singlerow/RenderColours.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/SingleRowExposure.h"
#include "engine/render/FloatCorrection.h"

#include <cmath>

namespace norv::singlerow {

int whiteBalanceRenderTables(const ColourCorrection& correction, bool sixteen, const std::uint8_t*& table8,
                             std::vector<std::uint8_t>& storage8, const std::uint16_t*& table16,
                             std::vector<std::uint16_t>& storage16)
{
    if (sixteen) {
        // The base may live in the storage itself: balance from a copy.
        const std::vector<std::uint16_t> base = table16 ? std::vector<std::uint16_t>(table16, table16 + 65536)
                                                        : std::vector<std::uint16_t>();
        std::vector<std::uint16_t> tables(3 * 65536);
        // Built in a local vector, so a return of 0 leaves both the caller's pointer and its
        // storage untouched.
        if (!whiteBalancedTables16(correction, base.empty() ? nullptr : base.data(), tables.data())) return 0;
        storage16 = std::move(tables);
        table16 = storage16.data();
        return 65536;
    }
    std::vector<std::uint8_t> tables(3 * 256);
    if (!whiteBalancedTables8(correction, table8, tables.data())) return 0;
    storage8 = std::move(tables);
    table8 = storage8.data();
    return 256;
}

bool floatCorrectionOf(const ColourCorrection& correction, QMRenderer::PixelCorrection& out)
{
    out = QMRenderer::pixelCorrectionOf(correction);
    return out.vignetting || out.inverseExposure != 1.0f || out.inverseGainRed != 1.0f ||
           out.inverseGainBlue != 1.0f;
}

void correctFloatSample(const QMRenderer::PixelCorrection& correction, int w, int h, double x, double y,
                        float rgba[4])
{
    // 0 at the centre and 1 in a corner: for (0, 0) in a 400 x 300 image, 250 / (0.5 * 500) = 1.
    const double radius = std::hypot(x - w * 0.5, y - h / 2) / (0.5 * std::hypot(double(w), double(h)));
    const PixelRgbaFloat in{rgba[0], rgba[1], rgba[2], rgba[3]};
    PixelRgbaFloat out;
    QMRenderer::correctNormalizedF32ToF32(correction, in, out, float(radius));
    rgba[0] = out.b, rgba[1] = out.g, rgba[2] = out.r;
}

} // namespace norv::singlerow
