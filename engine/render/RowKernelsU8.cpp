// The kernels that write 8-bit RGBA destinations. Compile time of this source grows with the
// number of instances; see RowKernelKeys.h for the counts per family.
#include "engine/render/kernels/RowKernel.inl"

namespace norv::QMRenderer {

constinit const RowKernelFamily<KernelFormat::U8, KernelFormat::U8> rowKernelsU8FromU8 =
    rowkernel::instantiateFamily<KernelFormat::U8, KernelFormat::U8>();
constinit const RowKernelFamily<KernelFormat::U8, KernelFormat::U16> rowKernelsU8FromU16 =
    rowkernel::instantiateFamily<KernelFormat::U8, KernelFormat::U16>();
constinit const RowKernelFamily<KernelFormat::U8, KernelFormat::Half> rowKernelsU8FromHalf =
    rowkernel::instantiateFamily<KernelFormat::U8, KernelFormat::Half>();
constinit const RowKernelFamily<KernelFormat::U8, KernelFormat::Float> rowKernelsU8FromFloat =
    rowkernel::instantiateFamily<KernelFormat::U8, KernelFormat::Float>();

} // namespace norv::QMRenderer
