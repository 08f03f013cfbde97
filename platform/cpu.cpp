#include "platform/cpu.h"

#include <cpuid.h>
#include <cstdint>

namespace platform {
namespace {

std::uint64_t readXcr0()
{
    std::uint32_t eax = 0, edx = 0;
    // xgetbv with ECX = 0; encoded by hand so the file needs no -mxsave.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return (std::uint64_t(edx) << 32) | eax;
}

CpuFeatures detect()
{
    CpuFeatures f;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return f;
    f.sse = (edx >> 25) & 1;
    f.sse2 = (edx >> 26) & 1;
    f.sse41 = (ecx >> 19) & 1;
    const bool osxsave = (ecx >> 27) & 1;
    // The FMA and F16C code is compiled for processors with AVX (the compiler's FMA flag implies
    // it, and the FMA units use 256-bit floats), so both also need the AVX bit.
    const bool avx = osxsave && ((ecx >> 28) & 1) && (readXcr0() & 0x6) == 0x6;
    f.fma = avx && ((ecx >> 12) & 1);
    f.f16c = avx && ((ecx >> 29) & 1);
    return f;
}

} // namespace

const CpuFeatures& cpuFeatures()
{
    static const CpuFeatures features = detect();
    return features;
}

} // namespace platform
