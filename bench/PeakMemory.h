#pragma once

// The process's peak resident memory (Linux: VmHWM) and a reset of that peak, so that one
// benchmark's peak is not another's. Diagnostics of the benchmark programs only.

#include <cstdint>
#include <fstream>
#include <string>

namespace benchsupport {

inline std::int64_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            std::int64_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

inline void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace benchsupport
