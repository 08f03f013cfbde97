#pragma once

#include "engine/image/PixelTypes.h"
#include "engine/image/SamplerTable.h"

// Sampling through the plain (non-wrapping) slot of a table's format, for code that knows the
// pixel format it samples. They forward to whatever the table was last filled with and do not
// look at its kind. Not noexcept: a stream image's kernel passes on std::bad_alloc when a block
// cannot be made resident, and the caller's loop reports it.
namespace norv {

inline void sampleRgba8(const SamplerTable& table, double x, double y, PixelRgba8& out)
{
    table.slot(SamplerSlot::U8)(&table, x, y, &out);
}
inline void sampleRgba16(const SamplerTable& table, double x, double y, PixelRgba16& out)
{
    table.slot(SamplerSlot::U16)(&table, x, y, &out);
}
inline void sampleRgbaHalf(const SamplerTable& table, double x, double y, PixelRgbaHalf& out)
{
    table.slot(SamplerSlot::Half)(&table, x, y, &out);
}
inline void sampleRgbaFloat(const SamplerTable& table, double x, double y, PixelRgbaFloat& out)
{
    table.slot(SamplerSlot::Float)(&table, x, y, &out);
}

} // namespace norv
