#include "engine/project/singlerow/RenderColours.h"

#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/SingleRowExposure.h"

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

} // namespace norv::singlerow
