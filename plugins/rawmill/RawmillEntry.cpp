#include "plugins/rawmill/RawmillEntry.h"

#include "lib/2D/HalfFloat.h"
#include "plugins/abi/ImageIoAbi.h"
#include "plugins/rawmill/DcrawLoad.h"
#include "plugins/rawmill/RawmillLibRaw.h"

#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The source of one command, opened without blocking and read only when its descriptor shows a
// regular file: the decoders open the file by name and would wait for ever on a FIFO put in a
// picture's place. They get the descriptor's own path, which opens the same file, so a file put
// in its place after the check is not read either.
class RegularSource
{
public:
    explicit RegularSource(IORecord& record) : record_(record), name_(record.fileName)
    {
        std::string path;
        if (!name_ || !utf8Path(name_, path))
            return;
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        regular_ = true;
        const std::string own = "/proc/self/fd/" + std::to_string(fd_);
        if (::access(own.c_str(), R_OK) != 0)
            return;
        for (const char c : own)
            ownName_.push_back(char16_t(c));
        record_.fileName = ownName_.c_str();
    }
    ~RegularSource()
    {
        record_.fileName = name_;
        if (fd_ >= 0)
            ::close(fd_);
    }
    RegularSource(const RegularSource&) = delete;
    RegularSource& operator=(const RegularSource&) = delete;
    bool regular() const { return regular_; }

private:
    IORecord& record_;
    const char16_t* name_;
    std::u16string ownName_;
    int fd_ = -1;
    bool regular_ = false;
};

std::int64_t runCommand(int command, IORecord* record)
{
    switch (command) {
    case 2: {
        if (!record || !dcrawModeOf(record))
            return 0;
        const RegularSource source(*record);
        return source.regular() ? dcrawIdentifyAndPreview(*record) : 0;
    }
    case IoCommand::Filter:
        return reinterpret_cast<std::int64_t>(rawFilterText);
    case IoCommand::Name:
        std::call_once(probeOnce, [] { norv::cpuHasF16c = processorHasF16c() ? 1 : 0; });
        return reinterpret_cast<std::int64_t>(rawTypeName);
    case IoCommand::Load: {
        if (!record)
            return 0;
        const RegularSource source(*record);
        if (!source.regular())
            return 0;
        return dcrawModeOf(record) ? loadWithDcraw(*record) : loadWithLibRaw(*record);
    }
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
