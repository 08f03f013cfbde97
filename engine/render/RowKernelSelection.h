#pragma once

#include "engine/render/RowKernelKeys.h"
#include "engine/render/RowKernelTypes.h"

#include <array>
#include <cstdint>

// Selection maps a source image's pixel type, the destination's pixel type, the kernel options
// and the weight mode to one row kernel, in two levels: selectRowKernel picks one of 40 named
// second-level selectors by the two pixel types, correction and (16-bit destinations only)
// To15Bit; the selector picks the kernel by background, opaque, fade and the weight mode.
// Selection runs once per render and image, never per row. Families whose kernels are not built
// yet store null; a render skips an image whose slot is null.
namespace norv::QMRenderer {

// A second-level selector: stores one kernel (or null for a family not built) into *out for every
// combination of its arguments. A weight mode outside 1..6 selects the W0 kernel.
using RowSelectorFn = void (*)(RowKernelFn* out, bool background, bool opaque, bool fade,
                               std::int32_t weightMode);

// Stores the kernel for the combination into *out; stores null when the pair of pixel types
// (4, 4096, 0x100000 or 0x400000 each; 8192 is not accepted here, callers pass it as 4096) has
// no family. To15Bit matters only for 16-bit destinations.
void selectRowKernel(RowKernelFn* out, int sourceType, int destinationType, bool correction, bool to15Bit,
                     bool background, bool opaque, bool fade, std::int32_t weightMode);

// One named second-level selector and what it serves.
struct RowSelectorInfo
{
    const char* name;
    RowSelectorFn select;
    KernelFormat dst;
    KernelFormat src;
    bool corr;
    bool to15Bit;
};
// All 40, in the order of the first-level table (destination, source, correction, To15Bit).
extern const std::array<RowSelectorInfo, 40> rowKernelSelectors;

// The selector that selectRowKernel hands a request to; null when the types have no family.
const RowSelectorInfo* firstLevelSelector(int sourceType, int destinationType, bool correction, bool to15Bit);

// The canonical key of the kernel that `selector` stores for these arguments.
KernelKey selectorKey(const RowSelectorInfo& selector, bool background, bool opaque, bool fade,
                      std::int32_t weightMode);

// The kernel of a canonical key; null when its family is not built yet.
RowKernelFn rowKernelFor(const KernelKey& canonical);
// Whether the kernels of a family are built.
bool rowKernelFamilyBuilt(KernelFormat dst, KernelFormat src);

// The pixel type a kernel format computes in (4, 4096, 0x100000 or 0x400000).
int pixelTypeOfFormat(KernelFormat format);

extern const RowSelectorFn selectRowKernelU8FromU8Corr;
extern const RowSelectorFn selectRowKernelU8FromU8;
extern const RowSelectorFn selectRowKernelU8FromU16Corr;
extern const RowSelectorFn selectRowKernelU8FromU16;
extern const RowSelectorFn selectRowKernelU8FromHalfCorr;
extern const RowSelectorFn selectRowKernelU8FromHalf;
extern const RowSelectorFn selectRowKernelU8FromFloatCorr;
extern const RowSelectorFn selectRowKernelU8FromFloat;
extern const RowSelectorFn selectRowKernelU16FromU8CorrTo15Bit;
extern const RowSelectorFn selectRowKernelU16FromU8Corr;
extern const RowSelectorFn selectRowKernelU16FromU8To15Bit;
extern const RowSelectorFn selectRowKernelU16FromU8;
extern const RowSelectorFn selectRowKernelU16FromU16CorrTo15Bit;
extern const RowSelectorFn selectRowKernelU16FromU16Corr;
extern const RowSelectorFn selectRowKernelU16FromU16To15Bit;
extern const RowSelectorFn selectRowKernelU16FromU16;
extern const RowSelectorFn selectRowKernelU16FromHalfCorrTo15Bit;
extern const RowSelectorFn selectRowKernelU16FromHalfCorr;
extern const RowSelectorFn selectRowKernelU16FromHalfTo15Bit;
extern const RowSelectorFn selectRowKernelU16FromHalf;
extern const RowSelectorFn selectRowKernelU16FromFloatCorrTo15Bit;
extern const RowSelectorFn selectRowKernelU16FromFloatCorr;
extern const RowSelectorFn selectRowKernelU16FromFloatTo15Bit;
extern const RowSelectorFn selectRowKernelU16FromFloat;
extern const RowSelectorFn selectRowKernelHalfFromU8Corr;
extern const RowSelectorFn selectRowKernelHalfFromU8;
extern const RowSelectorFn selectRowKernelHalfFromU16Corr;
extern const RowSelectorFn selectRowKernelHalfFromU16;
extern const RowSelectorFn selectRowKernelHalfFromHalfCorr;
extern const RowSelectorFn selectRowKernelHalfFromHalf;
extern const RowSelectorFn selectRowKernelHalfFromFloatCorr;
extern const RowSelectorFn selectRowKernelHalfFromFloat;
extern const RowSelectorFn selectRowKernelFloatFromU8Corr;
extern const RowSelectorFn selectRowKernelFloatFromU8;
extern const RowSelectorFn selectRowKernelFloatFromU16Corr;
extern const RowSelectorFn selectRowKernelFloatFromU16;
extern const RowSelectorFn selectRowKernelFloatFromHalfCorr;
extern const RowSelectorFn selectRowKernelFloatFromHalf;
extern const RowSelectorFn selectRowKernelFloatFromFloatCorr;
extern const RowSelectorFn selectRowKernelFloatFromFloat;

} // namespace norv::QMRenderer
