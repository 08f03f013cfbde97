// Hostile ICC profile bytes through the colour-management wrapper: opening, the RGB checks,
// descriptions, serialisation and transforms in both directions against sRGB.
#include "engine/image/ColourManagement.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Made once and shared by each input, so it is not closed with the profile under test.
norv::IccProfile reference = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libFuzzer calls this once before the first input, so the reference exists before a transform
    // needs it.
    reference = norv::createSrgbProfile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    norv::IccProfile p = norv::openRgbProfile(data, size);
    if (!p)
        return 0;
    (void)norv::iccProfileDescription(p, "de_DE");
    norv::IccProfileBuffer saved;
    if (norv::saveProfileToBuffer(p, saved)) {
        norv::IccProfile again = norv::openRgbProfile(saved.data(), std::size_t(saved.size()));
        norv::closeProfile(again);
    }
    std::vector<std::uint8_t> row(64 * 4);
    // 37 is odd, so the 256 bytes take each value from 0 to 255 once; i = 7 gives 259, stored as
    // 3.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::uint8_t(i * 37);
    // The row is not refilled between the two directions.
    for (bool toReference : {true, false}) {
        norv::IccTransform t = toReference ? norv::createTransform(p, reference, norv::iccFormatBgra8, true)
                                           : norv::createTransform(reference, p, norv::iccFormatBgra8, true);
        norv::applyTransformToSpan(t, row.data(), 0, 64);
        norv::deleteTransform(t);
    }
    // 16 pixels of four channels, each at mid-range, for the 16-bit path.
    std::vector<std::uint16_t> row16(16 * 4, 0x8000);
    norv::IccTransform t16 = norv::createTransform(p, reference, norv::iccFormatBgra16, true);
    norv::applyTransformInPlace(t16, row16.data(), 16);
    norv::deleteTransform(t16);
    norv::closeProfile(p);
    return 0;
}
