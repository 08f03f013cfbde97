// The kernels that write 16-bit RGBA destinations (and the 15-bit layout) from 8-bit sources.
// One unit per source format keeps each compile small and lets two cores share the family.
#include "engine/render/kernels/RowKernel.inl"

namespace norv::QMRenderer {

constinit const RowKernelFamily<KernelFormat::U16, KernelFormat::U8> rowKernelsU16FromU8 =
    rowkernel::instantiateFamily<KernelFormat::U16, KernelFormat::U8>();

} // namespace norv::QMRenderer
