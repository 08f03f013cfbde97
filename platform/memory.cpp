#include "platform/memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

// A number from a one-line cgroup file; "max" or a missing file gives 0 (no limit).
std::uint64_t readLimit(const char* path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max")
        return 0;
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// The page cache a group's usage counts and the kernel takes back before it runs out: the cache of
// the files the run read and of the swap files it wrote. A group that reads 700 MB of pictures
// counts them in its usage long after; only what is left beside that cache is in use. From the
// group's memory.stat: v2's file less shmem (tmpfs and shared memory, which stay), v1's (whole
// hierarchy's) active and inactive file pages. 0 when the file says nothing.
std::uint64_t reclaimableCache(const std::string& statPath, bool v1)
{
    std::ifstream in(statPath);
    std::uint64_t file = 0, shmem = 0, active = 0, inactive = 0;
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "file")
            file = value;
        else if (key == "shmem")
            shmem = value;
        else if (key == "total_active_file")
            active = value;
        else if (key == "total_inactive_file")
            inactive = value;
    }
    if (v1) return active + inactive;
    return file > shmem ? file - shmem : 0;
}

// The groups of a process in either hierarchy, from the text of /proc/<pid>/cgroup: each line is
// "id:controllers:path"; cgroup v2 is the line "0::path", a v1 hierarchy the line whose
// controllers name `controller`.
struct GroupPaths
{
    bool v2 = false, v1 = false;
    std::string v2Path, v1Path;
};

GroupPaths groupPaths(const std::string& procCgroup, const std::string& controller)
{
    GroupPaths found;
    std::istringstream lines(procCgroup);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            found.v2 = true;
            found.v2Path = path;
        }
        std::istringstream names(controllers);
        for (std::string name; std::getline(names, name, ',');)
            if (name == controller) {
                found.v1 = true;
                found.v1Path = path;
            }
    }
    return found;
}

std::atomic<std::uint64_t> ceilingBytes{0};

// The headroom of a memory group (controlGroupHeadroom). The fixed part: the resident memory a
// run holds beyond its ceiling at the smallest bounds, the program and its libraries included
// (at most 48 MiB measured), and the kernel's share, a few MiB (v1's kmem usage peaked at 2 MiB).
// The share: the allocator's slack and the page tables, which grow with what is held.
constexpr std::uint64_t fixedGroupHeadroomBytes = std::uint64_t(64) << 20;
constexpr std::uint64_t groupHeadroomShare = 32;

// Buffers from this size on are mapped on their own under a memory ceiling.
constexpr int largeBufferBytesUnderCeiling = 1 << 20;

} // namespace

int cgroupProcessorQuota(const std::string& procCgroup, const std::string& root)
{
    const GroupPaths paths = groupPaths(procCgroup, "cpu");
    const bool v2 = paths.v2, v1 = paths.v1;
    const std::string &v2Path = paths.v2Path, &v1Path = paths.v1Path;
    // The lowest quota from the group up to the mount; `read` gives a folder's quota and period.
    const auto lowest = [](std::string folder, const std::string& top, const auto& read) {
        int found = 0;
        for (;;) {
            const auto [quota, period] = read(folder);
            if (quota > 0 && period > 0) {
                const long long n = (quota + period - 1) / period;
                const int processors = int(std::clamp<long long>(n, 1, 1 << 20));
                if (found == 0 || processors < found) found = processors;
            }
            if (folder.size() <= top.size()) break;
            folder.erase(folder.find_last_of('/'));
        }
        return found;
    };
    const auto trimmed = [](std::string path) {
        // A path never leaves the hierarchy, whatever the file says.
        if (path.find("..") != std::string::npos) return std::string();
        while (!path.empty() && path.back() == '/') path.pop_back();
        return path;
    };
    if (v2) {
        for (const std::string& mount : {root, root + "/unified"}) {
            if (!std::ifstream(mount + "/cgroup.controllers")) continue;
            const int n = lowest(mount + trimmed(v2Path), mount, [](const std::string& folder) {
                std::ifstream in(folder + "/cpu.max");
                std::string quota;
                long long period = 0;
                if (!(in >> quota >> period) || quota == "max") return std::pair<long long, long long>{0, 0};
                try {
                    return std::pair<long long, long long>{std::stoll(quota), period};
                } catch (const std::exception&) {
                    return std::pair<long long, long long>{0, 0};
                }
            });
            if (n > 0) return n;
            break;
        }
    }
    if (v1) {
        for (const std::string& mount : {root + "/cpu", root + "/cpu,cpuacct"}) {
            if (!std::ifstream(mount + "/cpu.cfs_period_us")) continue;
            return lowest(mount + trimmed(v1Path), mount, [](const std::string& folder) {
                long long quota = 0, period = 0;
                std::ifstream(folder + "/cpu.cfs_quota_us") >> quota; // -1: none
                std::ifstream(folder + "/cpu.cfs_period_us") >> period;
                return std::pair<long long, long long>{quota, period};
            });
        }
    }
    return 0;
}

int processorCount()
{
    static const int quota = [] {
        std::ifstream procCgroup("/proc/self/cgroup");
        const std::string groups((std::istreambuf_iterator<char>(procCgroup)), std::istreambuf_iterator<char>());
        return cgroupProcessorQuota(groups, "/sys/fs/cgroup");
    }();
    int n = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
    if (n <= 0) n = std::max(1, get_nprocs());
    return quota > 0 ? std::min(n, quota) : n;
}

namespace {
constexpr const char* threadCapVariable = "QM_THREADS";
}

void setThreadCap(int threads)
{
    if (threads > 0)
        setenv(threadCapVariable, std::to_string(threads).c_str(), 1);
    else
        unsetenv(threadCapVariable);
}

int threadCap()
{
    const char* text = std::getenv(threadCapVariable);
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n > 0 && n <= 4096 ? int(n) : 0;
}

std::uint64_t physicalMemoryBytes()
{
    struct sysinfo info {};
    return sysinfo(&info) == 0 ? std::uint64_t(info.totalram) * info.mem_unit : 0;
}

MemoryStatus memoryStatus()
{
    MemoryStatus status;
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        status.totalBytes = std::uint64_t(info.totalram) * info.mem_unit;
        status.availableBytes = (std::uint64_t(info.freeram) + info.bufferram) * info.mem_unit;
    }
    // MemAvailable counts reclaimable page cache, which sysinfo's freeram does not.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    while (meminfo >> key >> value >> unit) {
        if (key == "MemAvailable:") {
            status.availableBytes = value * 1024;
            break;
        }
    }

    const CgroupMemory group = ownCgroupMemory();
    if (group.limitBytes > 0 && group.limitBytes < status.totalBytes) {
        status.totalBytes = group.limitBytes;
        const std::uint64_t left = group.usedBytes < group.limitBytes ? group.limitBytes - group.usedBytes : 0;
        status.availableBytes = std::min(status.availableBytes, left);
    }
    if (const std::uint64_t ceiling = memoryCeiling(); ceiling > 0) {
        status.totalBytes = std::min(status.totalBytes, ceiling);
        status.availableBytes = std::min(status.availableBytes, ceiling);
    }
    return status;
}

void setMemoryCeiling(std::uint64_t bytes)
{
    ceilingBytes.store(bytes, std::memory_order_relaxed);
}

std::uint64_t memoryCeiling()
{
    return ceilingBytes.load(std::memory_order_relaxed);
}

CgroupMemory cgroupMemory(const std::string& procCgroup, const std::string& root)
{
    const GroupPaths paths = groupPaths(procCgroup, "memory");
    const bool v2 = paths.v2, v1 = paths.v1;
    const std::string &v2Path = paths.v2Path, &v1Path = paths.v1Path;
    // The lowest limit from the group itself up to the root, with the use of the group that sets it.
    const auto walk = [](std::string folder, const std::string& top, const char* limitFile, const char* usageFile,
                         bool v1Stat) {
        CgroupMemory found;
        for (;;) {
            std::uint64_t limit = readLimit((folder + "/" + limitFile).c_str());
            // v1 writes "no limit" as a number near 2^63.
            if (limit >= (std::uint64_t(1) << 62)) limit = 0;
            if (limit > 0 && (found.limitBytes == 0 || limit < found.limitBytes)) {
                found.limitBytes = limit;
                const std::uint64_t usage = readLimit((folder + "/" + usageFile).c_str());
                found.cacheBytes = std::min(usage, reclaimableCache(folder + "/memory.stat", v1Stat));
                found.usedBytes = usage - found.cacheBytes;
                found.folder = folder;
            }
            if (folder.size() <= top.size()) break;
            folder.erase(folder.find_last_of('/'));
        }
        return found;
    };
    const auto clean = [](std::string path) {
        // A path never leaves the hierarchy, whatever the file says.
        if (path.find("..") != std::string::npos) return std::string();
        while (!path.empty() && path.back() == '/') path.pop_back();
        return path;
    };
    CgroupMemory result;
    if (v2) {
        // Mounted at the root alone (unified) or beside the v1 hierarchies (hybrid).
        const std::string mounts[] = {root, root + "/unified"};
        for (const std::string& mount : mounts) {
            std::ifstream controllers(mount + "/cgroup.controllers");
            if (!controllers) continue;
            result = walk(mount + clean(v2Path), mount, "memory.max", "memory.current", false);
            break;
        }
    }
    if (result.limitBytes == 0 && v1) {
        const std::string mount = root + "/memory";
        result = walk(mount + clean(v1Path), mount, "memory.limit_in_bytes", "memory.usage_in_bytes", true);
    }
    return result;
}

CgroupMemory ownCgroupMemory()
{
    std::ifstream procCgroup("/proc/self/cgroup");
    const std::string groups((std::istreambuf_iterator<char>(procCgroup)), std::istreambuf_iterator<char>());
    return cgroupMemory(groups, "/sys/fs/cgroup");
}

bool inLimitedControlGroup()
{
    static const bool limited = ownCgroupMemory().limitBytes > 0;
    return limited;
}

std::uint64_t controlGroupHeadroom(std::uint64_t limitBytes)
{
    return fixedGroupHeadroomBytes + limitBytes / groupHeadroomShare;
}

std::uint64_t controlGroupCeiling(const CgroupMemory& group, std::uint64_t ownResidentBytes)
{
    if (group.limitBytes == 0) return 0;
    const std::uint64_t others = group.usedBytes > ownResidentBytes ? group.usedBytes - ownResidentBytes : 0;
    const std::uint64_t kept = controlGroupHeadroom(group.limitBytes) + others;
    return group.limitBytes > kept ? group.limitBytes - kept : 0;
}

int controlGroupRuns(const std::string& folder, const std::string& executable, const std::string& proc)
{
    if (folder.empty() || executable.empty()) return 0;
    int runs = 0;
    std::error_code error;
    // The group and every group below it; a scheduler's tree is shallow, the walk is bounded anyway.
    std::vector<std::filesystem::path> groups{folder};
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator() && groups.size() < 4096; it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error)) groups.push_back(it->path());
    for (const std::filesystem::path& group : groups) {
        std::ifstream procs(group / "cgroup.procs");
        for (long pid = 0; procs >> pid;) {
            std::error_code readError;
            const std::filesystem::path exe =
                std::filesystem::read_symlink(proc + "/" + std::to_string(pid) + "/exe", readError);
            if (!readError && exe == executable) ++runs;
        }
    }
    return runs;
}

int ownControlGroupRuns(const CgroupMemory& group)
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return std::max(1, error ? 0 : controlGroupRuns(group.folder, exe.string()));
}

std::uint64_t controlGroupShare(std::uint64_t limitBytes, int runs)
{
    CgroupMemory part;
    part.limitBytes = limitBytes / std::uint64_t(std::max(runs, 1));
    return controlGroupCeiling(part, 0);
}

std::uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

void releaseWrittenFileCache(int fd, std::uint64_t offset, std::uint64_t bytes)
{
    if (fd < 0 || bytes == 0) return;
    // Dirty pages cannot be dropped: written back first, and waited for.
    ::sync_file_range(fd, off64_t(offset), off64_t(bytes),
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(fd, off_t(offset), off_t(bytes), POSIX_FADV_DONTNEED);
}

void releaseReadFileCache(int fd, std::uint64_t offset, std::uint64_t bytes)
{
    if (fd < 0 || bytes == 0) return;
    ::posix_fadvise(fd, off_t(offset), off_t(bytes), POSIX_FADV_DONTNEED);
}

AddressSpace addressSpace()
{
    AddressSpace space;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        space.limitBytes = std::uint64_t(limit.rlim_cur);
    // The first field of statm is the mapped size in pages, the figure the limit is held to.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (statm >> pages) space.mappedBytes = pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
    return space;
}

void fitHeapToAddressLimit()
{
    // Under a ceiling of its own the process counts what it is resident with, and every arena
    // keeps what its threads freed: each worker would hold its own high-water mark.
    if (addressSpace().limitBytes > 0 || memoryCeiling() > 0) ::mallopt(M_ARENA_MAX, 2);
}

void serveLargeBuffersFromHeap()
{
    // Under a ceiling, large buffers go back to the system as they are freed: kept in the
    // arenas, those of one stage add up to what the next stage's pixels need.
    ::mallopt(M_MMAP_THRESHOLD, memoryCeiling() > 0 ? largeBufferBytesUnderCeiling : 32 << 20);
}

void* mapPages(std::size_t bytes)
{
    void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void* mapLargePages(std::size_t bytes)
{
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    if (bytes < hugePage) return mapPages(bytes);
    // Over-map by one huge page and trim, so the start is aligned and the kernel can back the
    // whole range with huge pages.
    const std::size_t mapped = bytes + hugePage;
    void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + hugePage - 1) & ~std::uintptr_t(hugePage - 1);
    const std::size_t pageBytes = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t end = (aligned + bytes + pageBytes - 1) & ~std::uintptr_t(pageBytes - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void adviseLargePages(void* memory, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(hugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

void populatePages(void* pages, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    ::madvise(pages, bytes, MADV_POPULATE_WRITE);
#else
    (void)pages;
    (void)bytes;
#endif
}

bool resizeMappedPagesInPlace(void* pages, std::size_t oldBytes, std::size_t newBytes)
{
    // Not moved: pages mapped at a new address are faulted in afresh, which costs as much as new
    // pages.
    return ::mremap(pages, oldBytes, newBytes, 0) != MAP_FAILED;
}

bool releaseFreeHeapMemory()
{
#if defined(__GLIBC__)
    return ::malloc_trim(0) != 0;
#else
    return false;
#endif
}

bool releaseFreeHeapMemoryWhenWorthIt()
{
    constexpr std::uint64_t worthReleasing = std::uint64_t(32) << 20;
    return freeHeapBytes() >= worthReleasing && releaseFreeHeapMemory();
}

std::uint64_t freeHeapBytes()
{
#if defined(__GLIBC__)
    const struct mallinfo2 info = ::mallinfo2();
    return std::uint64_t(info.fordblks);
#else
    return 0;
#endif
}

void unmapPages(void* pages, std::size_t bytes)
{
    if (pages) ::munmap(pages, bytes);
}

ProcessUsage processUsage()
{
    ProcessUsage usage;
    rusage own{};
    if (::getrusage(RUSAGE_SELF, &own) == 0) {
        usage.processorSeconds = double(own.ru_utime.tv_sec + own.ru_stime.tv_sec) +
                                 1e-6 * double(own.ru_utime.tv_usec + own.ru_stime.tv_usec);
        usage.minorFaults = std::uint64_t(own.ru_minflt);
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) {
            usage.peakResidentBytes = std::uint64_t(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024u;
            break;
        }
    return usage;
}

void resetPeakResident()
{
    // "5" resets only the high-water mark of the resident set (no page is touched).
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace platform
