#pragma once

#include "engine/image/SamplerTable.h"
#include "engine/sampler/SamplerCpuVariant.h"

namespace norv {

class SamplerContext;
// A context function: one per kernel. It makes the context's source samplable when it must, then
// samples it with its kernel, writing one pixel of its format to `out`.
using ContextSampleFn = void (*)(SamplerContext* context, double x, double y, void* out);
// The row call of a context function: `count` positions at `stride` doubles apart (SampleRowFn).
using ContextSampleRowFn = void (*)(SamplerContext* context, const double* coords, int stride, int count,
                                    void* out);

// Rows of a kernel set: the fifteen kinds in the order 0 to 12, 101, 102.
inline constexpr int samplerKindCount = 15;
// The row of a valid kind; -1 for any other value.
constexpr int samplerKindRow(int kind)
{
    if (kind >= 0 && kind <= 12) return kind;
    if (kind == 101 || kind == 102) return kind - 88;
    return -1;
}

// Everything one CPU variant exports: per source the eight kernels of every kind in slot order
// and the context function of every kernel. The rows of kinds 2 and 12 are those every variant
// shares (the Generic unit holds the one copy; the other units leave them null).
struct SamplerKernelSet
{
    SampleFn mem[samplerKindCount][8];
    SampleFn stream[samplerKindCount][8];
    ContextSampleFn ctxMem[samplerKindCount][8];
    ContextSampleFn ctxStream[samplerKindCount][8];
    // The row calls of each of the above, entry for entry.
    SampleRowFn memRow[samplerKindCount][8];
    SampleRowFn streamRow[samplerKindCount][8];
    ContextSampleRowFn ctxMemRow[samplerKindCount][8];
    ContextSampleRowFn ctxStreamRow[samplerKindCount][8];
};

// One per variant unit, each compiled with its own instruction set inside its own namespace.
namespace cpu_fmaf16c {
const SamplerKernelSet& samplerKernelSet();
}
namespace cpu_fma {
const SamplerKernelSet& samplerKernelSet();
}
namespace cpu_sse2 {
const SamplerKernelSet& samplerKernelSet();
}
namespace cpu_generic {
const SamplerKernelSet& samplerKernelSet();
}

// The unit of a variant.
const SamplerKernelSet& samplerKernelSet(SamplerCpuVariant variant);
// The eight kernels (slot order) or context functions (U8, U16, Half, Float, then the wrap ones)
// of `kind` in a variant's set for one source; kinds 2 and 12 give the shared ones. Null for an
// invalid kind.
const SampleFn* samplerKernelRow(SamplerCpuVariant variant, bool stream, int kind);
const ContextSampleFn* contextFunctionRow(SamplerCpuVariant variant, bool stream, int kind);
// The same for the row calls.
const SampleRowFn* samplerRowKernelRow(SamplerCpuVariant variant, bool stream, int kind);
const ContextSampleRowFn* contextRowFunctionRow(SamplerCpuVariant variant, bool stream, int kind);

} // namespace norv
