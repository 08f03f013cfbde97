// The kernels that write float RGBA destinations (the HDR result, float bands and views).
#include "engine/render/kernels/RowKernel.inl"

namespace norv::QMRenderer {

constinit const RowKernelFamily<KernelFormat::Float, KernelFormat::U8> rowKernelsFloatFromU8 =
    rowkernel::instantiateFamily<KernelFormat::Float, KernelFormat::U8>();
constinit const RowKernelFamily<KernelFormat::Float, KernelFormat::U16> rowKernelsFloatFromU16 =
    rowkernel::instantiateFamily<KernelFormat::Float, KernelFormat::U16>();
constinit const RowKernelFamily<KernelFormat::Float, KernelFormat::Half> rowKernelsFloatFromHalf =
    rowkernel::instantiateFamily<KernelFormat::Float, KernelFormat::Half>();
constinit const RowKernelFamily<KernelFormat::Float, KernelFormat::Float> rowKernelsFloatFromFloat =
    rowkernel::instantiateFamily<KernelFormat::Float, KernelFormat::Float>();

} // namespace norv::QMRenderer
