#include "plugins/rawmill/RawmillEntry.h"

#include "lib/2D/HalfFloat.h"
#include "plugins/abi/ImageIoAbi.h"
#include "plugins/rawmill/DcrawLoad.h"
#include "plugins/rawmill/RawmillLibRaw.h"

#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <mutex>

namespace rawmill {
namespace {

// F16C counts only when the operating system saves the AVX state (OSXSAVE and XCR0 bits 1, 2):
// otherwise the instructions fault.
bool processorHasF16c()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool f16c = c & (1u << 29);
    const bool osxsave = c & (1u << 27);
    if (!f16c || !osxsave)
        return false;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6u) == 6u;
}

std::once_flag probeOnce;

void writeCapabilities(IORecord& record, bool dcrawMode)
{
    const std::int32_t readable = 1;
    const std::int32_t readTypes = IoPixelType::Rgba8 | IoPixelType::Rgba16;
    const std::int32_t writeTypes = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    std::memcpy(bytes + 528, &readable, 4);
    std::memcpy(bytes + 532, &readTypes, 4);
    std::memcpy(bytes + 536, &writeTypes, 4);
    const unsigned char flags[7] = {1, 0, 1, 0, 0, 0, std::uint8_t(dcrawMode ? 0 : 1)};
    std::memcpy(bytes + 540, flags, sizeof flags);
}

std::int64_t runCommand(int command, IORecord* record)
{
    switch (command) {
    case 2:
        return record && dcrawModeOf(record) ? dcrawIdentifyAndPreview(*record) : 0;
    case IoCommand::Filter:
        return reinterpret_cast<std::int64_t>(rawFilterText);
    case IoCommand::Name:
        std::call_once(probeOnce, [] { norv::cpuHasF16c = processorHasF16c() ? 1 : 0; });
        return reinterpret_cast<std::int64_t>(rawTypeName);
    case IoCommand::Load:
        if (!record)
            return 0;
        return dcrawModeOf(record) ? loadWithDcraw(*record) : loadWithLibRaw(*record);
    case IoCommand::UsesRawSettings:
        return 1;
    case IoCommand::Capabilities:
        if (!record)
            return 0;
        writeCapabilities(*record, dcrawModeOf(record));
        return 1;
    default:
        return 0;
    }
}

} // namespace

bool dcrawModeOf(const IORecord* record)
{
    return record && std::uint32_t(record->rawEngine) - 1u <= 40u;
}

void rawmillEntry(int command, IORecord* record, std::int64_t* result) noexcept
{
    std::int64_t answer = 0;
    try {
        answer = runCommand(command, record);
    } catch (...) {
        // Nothing may unwind into the host: a failed allocation, or any surprise from the
        // decoders, is a failed command.
        answer = 0;
    }
    if (result)
        *result = answer;
}

} // namespace rawmill
