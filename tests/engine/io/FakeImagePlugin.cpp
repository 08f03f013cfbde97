// A test plug-in whose entries show the registry's rules: binding order, a dropped high-dynamic-range
// entry, a save-only entry, a non-reentrant RAW entry, a reader that always fails, and a reader that
// claims to deliver more than it was asked for. Files are text: "FAKE w h", "FAIL", "RAW", "OVER".

#include "plugins/abi/ImageIoAbi.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Five exported entry points each pass a fixed index to one dispatcher, which answers queries from
// a constant table and lets load turn small text files into sizes and pixel rows in the caller's
// record. Load commands are first appended to a shared log as entry:command, and RAW loads also
// record how many ran at once. Tests load from several threads, so a mutex guards the log and the
// counters are atomic; three further exports let a test read and reset them.
std::mutex logMutex;
std::string callLog;
std::atomic<int> rawActive{0};
std::atomic<int> rawMaxActive{0};

// Reads at most 63 bytes. A file that cannot be opened gives an empty string, which matches no
// keyword, so load answers 0 for it.
std::string readFile(const char16_t* name)
{
    std::string path;
    for (const char16_t* p = name; p && *p; ++p) path += char(*p); // test paths are ASCII
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    char buffer[64] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    return std::string(buffer, n);
}

void note(int entry, int command)
{
    std::lock_guard<std::mutex> lock(logMutex);
    if (!callLog.empty()) callLog += ",";
    callLog += std::to_string(entry) + ":" + std::to_string(command);
}

struct Entry
{
    const char* name;
    const char* filter;
    bool readable, writable, reentrant, raw;
};

const Entry entries[] = {
    {"Tagged Image File Format (TIFF)", "Fake TIFF (*.tif;*.tiff)|*.tif;*.tiff", true, true, true, false},
    {"Fake HDR", "OpenEXR (*.exr)|*.exr", true, true, true, false},
    {"BigTIFF", "BigTIFF (*.btf)|*.btf", false, true, true, false},
    {"RAW Camera File", "RAW (*.cr2;*.nef)|*.cr2;*.nef", true, false, false, true},
    {"Portable Network Graphics (PNG)", "PNG (*.png)|*.png", true, true, true, false},
};

std::int64_t load(int index, IORecord* r)
{
    const std::string text = readFile(r->fileName);
    // The PNG entry (index 4) refuses whatever it is given. On FAIL the TIFF entry answers 3000
    // rather than 0, so a caller must not take a nonzero value for success.
    if (index == 4 || text.rfind("FAIL", 0) == 0) return index == 0 ? 3000 : 0;
    if (entries[index].raw) {
        if (text.rfind("RAW", 0) != 0) return 0;
        const int now = ++rawActive;
        // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
        // once the stored value is at least now.
        for (int seen = rawMaxActive.load(); now > seen && !rawMaxActive.compare_exchange_weak(seen, now);) {
        }
        // Keeps the load open long enough for an overlapping one to be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        --rawActive;
        r->width = 60, r->height = 40, r->pixelFormat = 1024;
        return 1;
    }
    int w = 0, h = 0;
    const bool over = text.rfind("OVER", 0) == 0;
    if (!over && std::sscanf(text.c_str(), "FAKE %d %d", &w, &h) != 2) return 0;
    if (over) w = h = 4;
    r->width = w, r->height = h, r->pixelFormat = 4, r->resolutionX = r->resolutionY = 300 << 16;
    if (r->infoOnly) return 1;
    // OVER claims one column too many, for example 5 when maxWidth is 4. The memset below is
    // capped at maxWidth, so only the claim is too large, not the write.
    const int outW = over ? r->maxWidth + 1 : w, outH = h;
    for (int y = 0; y < outH && r->loadRowPointer; ++y) {
        auto* row = static_cast<std::uint8_t*>(r->loadRowPointer(r->loadRowUser, y, 0));
        if (!row) return 0;
        std::memset(row, 7, std::size_t(std::min(outW, r->maxWidth)) * 4);
        if (r->loadRowDone) r->loadRowDone(r->loadRowUser, y);
    }
    r->outWidth = outW, r->outHeight = outH;
    return 1;
}

void dispatch(int index, int command, IORecord* r, std::int64_t* result)
{
    const Entry& e = entries[index];
    std::int64_t value = 0;
    switch (command) {
    case IoCommand::Filter:
        value = reinterpret_cast<std::int64_t>(e.filter);
        break;
    case IoCommand::Name:
        value = reinterpret_cast<std::int64_t>(e.name);
        break;
    case IoCommand::UsesRawSettings:
        value = e.raw ? 1 : 0;
        break;
    case IoCommand::Capabilities:
        r->readable = e.readable, r->writable = e.writable, r->reentrantLoad = e.reentrant;
        r->readPixelTypes = 0x1004, r->writePixelTypes = e.writable ? 0x1004 : 0;
        value = 1;
        break;
    case IoCommand::Load:
        note(index, command);
        value = load(index, r);
        break;
    default:
        break;
    }
    *result = value;
}

} // namespace

NORV_IO_EXPORT void IOEntry(int c, IORecord* r, std::int64_t* res)
{
    dispatch(0, c, r, res);
}
NORV_IO_EXPORT void IOEntry2(int c, IORecord* r, std::int64_t* res)
{
    dispatch(1, c, r, res);
}
NORV_IO_EXPORT void IOEntry3(int c, IORecord* r, std::int64_t* res)
{
    dispatch(2, c, r, res);
}
NORV_IO_EXPORT void IOEntry4(int c, IORecord* r, std::int64_t* res)
{
    dispatch(3, c, r, res);
}
NORV_IO_EXPORT void IOEntry5(int c, IORecord* r, std::int64_t* res)
{
    dispatch(4, c, r, res);
}

NORV_IO_EXPORT const char* fakeCallLog()
{
    // The caller uses the pointer after the lock is released, so it points to a per-thread copy
    // that lasts until the same thread calls again.
    static thread_local std::string copy;
    std::lock_guard<std::mutex> lock(logMutex);
    copy = callLog;
    return copy.c_str();
}

NORV_IO_EXPORT void fakeResetLog()
{
    std::lock_guard<std::mutex> lock(logMutex);
    callLog.clear();
    // rawActive needs no reset, since each RAW load takes back its own increment.
    rawMaxActive = 0;
}

NORV_IO_EXPORT int fakeMaxConcurrentRaw()
{
    return rawMaxActive.load();
}
