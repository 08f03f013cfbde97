// The kernels that write half-float RGBA destinations (the multi-row result, preview blends and
// seams).
#include "engine/render/kernels/RowKernel.inl"

namespace norv::QMRenderer {

constinit const RowKernelFamily<KernelFormat::Half, KernelFormat::U8> rowKernelsHalfFromU8 =
    rowkernel::instantiateFamily<KernelFormat::Half, KernelFormat::U8>();
constinit const RowKernelFamily<KernelFormat::Half, KernelFormat::U16> rowKernelsHalfFromU16 =
    rowkernel::instantiateFamily<KernelFormat::Half, KernelFormat::U16>();
constinit const RowKernelFamily<KernelFormat::Half, KernelFormat::Half> rowKernelsHalfFromHalf =
    rowkernel::instantiateFamily<KernelFormat::Half, KernelFormat::Half>();
constinit const RowKernelFamily<KernelFormat::Half, KernelFormat::Float> rowKernelsHalfFromFloat =
    rowkernel::instantiateFamily<KernelFormat::Half, KernelFormat::Float>();

} // namespace norv::QMRenderer
