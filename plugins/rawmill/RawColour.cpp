/*
 * Builds colour matrices and a decoding table from the program's colour-space table, and uses one
 * of the matrices to re-encode a developed image in place. An index outside the table makes a
 * function return false before it writes to its output.
 */
#include "plugins/rawmill/RawColour.h"

#include "lib/2D/ColourSpaces.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace rawmill {
namespace {

bool validSpace(int index)
{
    return index >= 0 && index < norv::colourSpaceCount;
}

// The conversion is large (about 200 KB): on the heap, one per call.
std::unique_ptr<norv::ColourSpaceConversion> conversion(int source, int destination)
{
    auto c = std::make_unique<norv::ColourSpaceConversion>();
    norv::buildColourSpaceConversion(*c, norv::colourSpaceTable[std::size_t(source)],
                                     norv::colourSpaceTable[std::size_t(destination)]);
    return c;
}

} // namespace

bool linearToAcescgMatrix(int source, float matrix[3][3])
{
    if (!validSpace(source))
        return false;
    const auto c = conversion(source, spaceAcescg);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            matrix[r][k] = c->matrix[r][k];
    return true;
}

bool developedAcesMatrix(int destination, float matrix[3][3])
{
    if (!validSpace(destination))
        return false;
    // multiplyMatrix3 takes its result as the middle argument. So developed is sRGB to XYZ to ACES
    // with no white adaptation, back undoes it, and m applies back first and toDestination second.
    norv::Matrix3 srgbToXyz, xyzToSrgb, acesToXyz, xyzToAces, developed, back, m;
    norv::rgbXyzMatrices(norv::colourSpaceTable[spaceSrgb], srgbToXyz, xyzToSrgb);
    norv::rgbXyzMatrices(norv::colourSpaceTable[spaceAces], acesToXyz, xyzToAces);
    norv::multiplyMatrix3(xyzToAces, developed, srgbToXyz);
    norv::invertMatrix3(developed, back);
    const auto c = conversion(spaceSrgb, destination);
    norv::Matrix3 toDestination;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            toDestination[std::size_t(r)][std::size_t(k)] = c->matrix[r][k];
    norv::multiplyMatrix3(toDestination, m, back);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            matrix[r][k] = m[std::size_t(r)][std::size_t(k)];
    return true;
}

bool decodeTable8(int source, float table[256])
{
    if (!validSpace(source))
        return false;
    // Only the decoding table is taken from this conversion, so source stands on both sides.
    const auto c = conversion(source, source);
    std::copy(c->decode8, c->decode8 + 256, table);
    return true;
}

bool reencodeAces16(std::uint16_t* rgb, std::size_t pixelCount, int destination, const std::uint16_t* curve)
{
    float m[3][3];
    if (!developedAcesMatrix(destination, m))
        return false;
    for (std::size_t i = 0; i < pixelCount; ++i, rgb += 3) {
        // The three channels are copied out first because the loop below overwrites them while it
        // still needs the old values.
        const float r = rgb[0], g = rgb[1], b = rgb[2];
        for (int ch = 0; ch < 3; ++ch) {
            const float v = m[ch][0] * r + m[ch][1] * g + m[ch][2] * b;
            // NaN cannot arise from finite inputs; clip to the encodable range.
            const float clipped = std::clamp(v + 0.5f, 0.0f, 65535.0f);
            // The 0.5 added above makes this truncation round to nearest: 99.6 becomes 100.1 and
            // picks entry 100. The clamp keeps the index within the curve's 65536 entries.
            rgb[ch] = curve[std::size_t(clipped)];
        }
    }
    return true;
}

} // namespace rawmill
