#pragma once

#include "engine/render/RowKernelKeys.h"
#include "engine/render/RowKernelTypes.h"

#include <array>

// The instance arrays of the kernel families that are built, each in familyKeys order. Each is
// defined by the kernel source of its destination format; the selection reaches them only
// through rowKernelFor. A family added later declares its array here and registers it in
// RowKernelSelection.cpp.
namespace norv::QMRenderer {

template <KernelFormat Dst, KernelFormat Src>
using RowKernelFamily = std::array<RowKernelFn, familySize(Dst, Src)>;

extern const RowKernelFamily<KernelFormat::U8, KernelFormat::U8> rowKernelsU8FromU8;
extern const RowKernelFamily<KernelFormat::U8, KernelFormat::U16> rowKernelsU8FromU16;
extern const RowKernelFamily<KernelFormat::U8, KernelFormat::Half> rowKernelsU8FromHalf;
extern const RowKernelFamily<KernelFormat::U8, KernelFormat::Float> rowKernelsU8FromFloat;
extern const RowKernelFamily<KernelFormat::U16, KernelFormat::U8> rowKernelsU16FromU8;
extern const RowKernelFamily<KernelFormat::U16, KernelFormat::U16> rowKernelsU16FromU16;
extern const RowKernelFamily<KernelFormat::U16, KernelFormat::Half> rowKernelsU16FromHalf;
extern const RowKernelFamily<KernelFormat::U16, KernelFormat::Float> rowKernelsU16FromFloat;
extern const RowKernelFamily<KernelFormat::Float, KernelFormat::U8> rowKernelsFloatFromU8;
extern const RowKernelFamily<KernelFormat::Float, KernelFormat::U16> rowKernelsFloatFromU16;
extern const RowKernelFamily<KernelFormat::Float, KernelFormat::Half> rowKernelsFloatFromHalf;
extern const RowKernelFamily<KernelFormat::Float, KernelFormat::Float> rowKernelsFloatFromFloat;
extern const RowKernelFamily<KernelFormat::Half, KernelFormat::U8> rowKernelsHalfFromU8;
extern const RowKernelFamily<KernelFormat::Half, KernelFormat::U16> rowKernelsHalfFromU16;
extern const RowKernelFamily<KernelFormat::Half, KernelFormat::Half> rowKernelsHalfFromHalf;
extern const RowKernelFamily<KernelFormat::Half, KernelFormat::Float> rowKernelsHalfFromFloat;

} // namespace norv::QMRenderer
