// The kernels that write 16-bit RGBA destinations (and the 15-bit layout) from half-float sources.
// One unit per source format keeps each compile small and lets two cores share the family.
#include "engine/render/kernels/RowKernel.inl"

namespace norv::QMRenderer {

constinit const RowKernelFamily<KernelFormat::U16, KernelFormat::Half> rowKernelsU16FromHalf =
    rowkernel::instantiateFamily<KernelFormat::U16, KernelFormat::Half>();

} // namespace norv::QMRenderer
