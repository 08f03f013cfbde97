#pragma once

namespace platform {

// Processor features the engine chooses code paths by. Read once, on the first call, from
// CPUID leaf 1; FMA and F16C are trusted only on processors with AVX whose operating system
// saves the AVX state (OSXSAVE set and XCR0 bits 1 and 2), since VEX-encoded instructions fault
// otherwise.
struct CpuFeatures
{
    bool sse = false;
    bool sse2 = false;
    bool sse41 = false;
    bool fma = false;
    bool f16c = false;
};

// Thread-safe; the result never changes during the process.
const CpuFeatures& cpuFeatures();

} // namespace platform
