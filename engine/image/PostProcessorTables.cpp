/*
 * Fills four lookup tables: a bump curve scaled to 0.18, and three weights that together make 1 at
 * each luminance level.
 */
#include "engine/image/PostProcessorTables.h"

#include <cmath>

namespace norv {

std::array<float, 257> redCorrectionTable;
std::array<float, 257> midtonesWeightTable;
std::array<float, 257> shadowsWeightTable;
std::array<float, 257> lightsWeightTable;

float bSplineBump(float x)
{
    // Negated so that a NaN also gives 0.
    if (!(x > -1.0f && x < 1.0f))
        return 0.0f;
    const float u = 2.0f * (x + 1.0f);
    const int i = int(u);
    const float f = u - float(i);
    float piece;
    switch (i) {
    case 0: piece = f * f * f / 6.0f; break;
    case 1: piece = (-3 * f * f * f + 3 * f * f + 3 * f + 1) / 6.0f; break;
    case 2: piece = (3 * f * f * f - 6 * f * f + 4) / 6.0f; break;
    default: piece = (1 - f) * (1 - f) * (1 - f) / 6.0f; break;
    }
    // At x = 0, u = 2 and f = 0 give 4 / 6, which 1.5 scales to 1.
    return 1.5f * piece;
}

void initPostProcessorTables()
{
    for (int k = 0; k < 256; ++k) redCorrectionTable[k] = 0.18f * bSplineBump(float(k) / 255.0f);
    redCorrectionTable[256] = bSplineBump(1.0f);

    // 1 / 2.2 in single precision, as the encoded domain of the balance uses it.
    constexpr double inverseGamma = 0.4545454446934474;
    // Lies below h = 0 at k = 0, so black counts as rising and gets shadow weight 1.
    float previous = -1.0f;
    for (int k = 0; k <= 256; ++k) {
        const float v = float(std::pow(double(float(k) * 0.00390625f), inverseGamma));
        const float g = (1.0f - v) * v;
        // Peaks at v = 0.5, where g = 0.25 gives 0.5 * 32 * 0.0625 = 1.
        const float h = std::sqrt(g) * 32.0f * g * g;
        midtonesWeightTable[k] = h;
        const bool rising = h - previous > 0.0f;
        shadowsWeightTable[k] = rising ? 1.0f - h : 0.0f;
        lightsWeightTable[k] = rising ? 0.0f : 1.0f - h;
        previous = h;
    }
}

} // namespace norv
