// The entries of the effect-filter module: one per filter, "FXEntry" for the first and
// "FXEntry2" ... for the others, in menu order.
#include "plugins/abi/EffectFilterAbi.h"
#include "plugins/filters/EffectFilters.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using norv::fx::FilterId;
using norv::fx::Parameters;

constexpr int filterCount = int(FilterId::Count);

// The filters' current settings: the defaults until a stored record hands over its own.
std::array<Parameters, filterCount> current = [] {
    std::array<Parameters, filterCount> all{};
    for (int i = 0; i < filterCount; ++i) all[i] = norv::fx::filterInfo(FilterId(i)).defaults;
    return all;
}();
std::array<EffectFilterDescriptor, filterCount> descriptors{};
std::array<std::array<std::uint8_t, 16>, filterCount> keyBlocks{};

void* inputRow(const EffectFilterRecord& r, int row)
{
    return r.inputRow ? r.inputRow(std::clamp(row, 0, r.height - 1), 1) : nullptr;
}

void releaseRow(const EffectFilterRecord& r, int row)
{
    if (r.inputRowDone) r.inputRowDone(std::clamp(row, 0, r.height - 1));
}

// Filters rows top..bottom into the block buffer. Each source row is pinned with its neighbours
// and released before the next, so no more than three rows are held at once.
void applyBlock(FilterId id, const EffectFilterRecord& r)
{
    const int bytes = norv::fx::filterBytesPerPixel(r.pixelType);
    if (bytes == 0 || r.width <= 0 || r.height <= 0 || !r.inputRow) return;
    const int bottom = std::min(r.bottom, r.height - 1);
    for (int row = std::max(r.top, 0); row <= bottom; ++row) {
        void* out = r.outputRow ? r.outputRow(row)
                                : r.outputBase ? r.outputBase + std::ptrdiff_t(row) * r.width * bytes : nullptr;
        if (!out) return;
        const void* above = id == FilterId::Sharpen ? inputRow(r, row - 1) : nullptr;
        const void* middle = inputRow(r, row);
        const void* below = id == FilterId::Sharpen ? inputRow(r, row + 1) : nullptr;
        if (middle && (id != FilterId::Sharpen || (above && below)))
            norv::fx::filterRow(id, current[std::size_t(id)], r.pixelType, above, middle, below, out,
                                {row, r.width, r.height});
        if (id == FilterId::Sharpen) {
            releaseRow(r, row - 1);
            releaseRow(r, row + 1);
        }
        releaseRow(r, row);
        if (r.outputRowDone) r.outputRowDone(row);
    }
}

int entry(FilterId id, int command, EffectFilterRecord* record, void* argument)
{
    const std::size_t i = std::size_t(id);
    const norv::fx::FilterInfo& info = norv::fx::filterInfo(id);
    switch (command) {
    case EffectFilterCommand::name:
        if (argument) *static_cast<const char16_t**>(argument) = info.name;
        return 1;
    case EffectFilterCommand::loaded:
        return 1;
    case EffectFilterCommand::keyBlock:
        keyBlocks[i] = {};
        std::memcpy(keyBlocks[i].data() + 8, &info.key, sizeof info.key);
        if (argument) *static_cast<const void**>(argument) = keyBlocks[i].data();
        return 1;
    case EffectFilterCommand::canApply:
        if (argument) *static_cast<int*>(argument) = 1;
        return 1;
    case EffectFilterCommand::applyWhole: {
        // No settings window: the filter runs with its current settings, on the types it knows.
        const bool known = record && norv::fx::filterBytesPerPixel(record->pixelType) != 0;
        if (argument) *static_cast<int*>(argument) = known ? 1 : 0;
        return known;
    }
    case EffectFilterCommand::applyBlock:
        if (record) applyBlock(id, *record);
        return 1;
    case EffectFilterCommand::parameters:
        descriptors[i] = {info.key, std::uint32_t(sizeof(Parameters)), &current[i]};
        if (argument) *static_cast<const EffectFilterDescriptor**>(argument) = &descriptors[i];
        return 1;
    case EffectFilterCommand::takeRecord: {
        const EffectRecordHeader* stored = argument ? *static_cast<const EffectRecordHeader* const*>(argument) : nullptr;
        // A record of another filter, or one whose settings do not fit this filter, changes nothing.
        if (!stored || stored->type != 4 || stored->key != info.key ||
            !norv::fx::validParameters(id, stored + 1, stored->size))
            return 0;
        std::memcpy(static_cast<void*>(&current[i]), stored + 1, sizeof(Parameters));
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

#define NORV_FX_EXPORT extern "C" __attribute__((visibility("default")))

NORV_FX_EXPORT int FXEntry(int c, EffectFilterRecord* r, void* a) { return entry(FilterId::BlackWhite, c, r, a); }
NORV_FX_EXPORT int FXEntry2(int c, EffectFilterRecord* r, void* a) { return entry(FilterId::Sepia, c, r, a); }
NORV_FX_EXPORT int FXEntry3(int c, EffectFilterRecord* r, void* a) { return entry(FilterId::Sharpen, c, r, a); }
NORV_FX_EXPORT int FXEntry4(int c, EffectFilterRecord* r, void* a) { return entry(FilterId::Vignette, c, r, a); }
NORV_FX_EXPORT int FXEntry5(int c, EffectFilterRecord* r, void* a) { return entry(FilterId::Warmth, c, r, a); }
