/*
 * Builds the hat weight table at compile time, so it is ready before any dynamic initialisation.
 */
#include "engine/render/RowWeights.h"

namespace norv::QMRenderer {
namespace {

constexpr std::array<float, 1024> makeHdrWeightTable()
{
    std::array<float, 1024> table{};
    for (int i = 0; i < 1024; ++i) {
        const float x = float(i) / 1023.0f;
        const float hat = x < 1.0f - x ? x : 1.0f - x;
        // Entry 511 has x of about 0.4995 and gets about 0.4996.
        float w = float(double(hat) + 0.0001);
        if (w < 0.0001f) w = 0.0001f;
        if (w > 1.0f) w = 1.0f;
        table[i] = w;
    }
    return table;
}

} // namespace

constinit const std::array<float, 1024> hdrWeightTable = makeHdrWeightTable();

} // namespace norv::QMRenderer
