// The kernels that write 16-bit RGBA destinations (and the 15-bit layout) from float sources.
// One unit per source format keeps each compile small and lets two cores share the family.
#include "engine/render/kernels/RowKernel.inl"

namespace norv::QMRenderer {

constinit const RowKernelFamily<KernelFormat::U16, KernelFormat::Float> rowKernelsU16FromFloat =
    rowkernel::instantiateFamily<KernelFormat::U16, KernelFormat::Float>();

} // namespace norv::QMRenderer
