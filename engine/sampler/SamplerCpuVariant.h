#pragma once

#include "engine/image/SamplerTable.h"

namespace platform {
struct CpuFeatures;
}

namespace norv {

// The kernel sets. The two FMA sets round 8- and 16-bit results to nearest and accumulate with
// fused multiply-adds; Sse2 and Generic multiply and add separately and truncate, and give
// bit-identical results (Generic is their scalar reference).
enum class SamplerCpuVariant : int
{
    FmaF16c = 0,
    Fma = 1,
    Sse2 = 2,
    Generic = 3,
};

// The set the processor supports: FmaF16c or Fma with SSE4.1 and FMA (by F16C), else Sse2 with
// SSE2, else Generic. Decided once from platform::cpuFeatures(); the environment variable
// QM_CPU_VARIANT (fmaf16c, fma, sse2 or generic) caps it at a lower set, never raises it.
SamplerCpuVariant detectedSamplerCpuVariant();
// The rule itself, for given features and QM_CPU_VARIANT value (null: unset).
SamplerCpuVariant chooseSamplerCpuVariant(const platform::CpuFeatures& features, const char* cap);
// The set every fill uses: the detected one, unless a test forced another.
SamplerCpuVariant currentSamplerCpuVariant();
// Test hook: forces `variant` for every later fill; the caller makes sure the processor runs it
// (samplerCpuVariantRuns). clearSamplerCpuVariantOverride returns to the detected set.
void forceSamplerCpuVariant(SamplerCpuVariant variant);
void clearSamplerCpuVariantOverride();
// Whether this processor can run the set (FmaF16c needs F16C and FMA, Fma FMA and SSE4.1).
bool samplerCpuVariantRuns(SamplerCpuVariant variant);
const char* samplerCpuVariantName(SamplerCpuVariant variant);

} // namespace norv
