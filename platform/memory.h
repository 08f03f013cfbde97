#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Processors this process may run on: the affinity mask, and no more than a control group's
// processor quota grants (a container's --cpus, a scheduler's CFS quota), so a container's CPU
// limit is respected. At least 1; not capped (callers apply their own limits). The quota is read
// once.
int processorCount();

// The processors a control group's CFS quota grants, rounded up: the lowest on the way from the
// process's group up to the root, cgroup v2's cpu.max ("quota period"), else v1's cpu.cfs_quota_us
// over cpu.cfs_period_us. `procCgroup` and `root` as cgroupMemory takes them; 0 without a quota.
int cgroupProcessorQuota(const std::string& procCgroup, const std::string& root);

// The most threads a run works with, when it was given a bound (the batch mode's --threads); 0
// without one. Kept in the environment (QM_THREADS), because each plug-in holds a copy of this
// library of its own, and programs the run starts keep to the bound too. Set it before any
// thread is started: the environment is not safe to change beside readers.
void setThreadCap(int threads);
int threadCap();

struct MemoryStatus
{
    std::uint64_t totalBytes = 0;     // physical memory, or the cgroup limit when lower
    std::uint64_t availableBytes = 0; // what can still be allocated without swapping
};

// The machine's physical memory (whatever a control group or a ceiling allows); 0 when unknown.
std::uint64_t physicalMemoryBytes();

// Reads the system and the control group's limits, and the ceiling below; never throws.
MemoryStatus memoryStatus();

// A ceiling the process sets for itself (a batch run's --memory): memoryStatus reports at most
// this much, total and available. 0 removes it. Set before the engine sizes its budgets.
void setMemoryCeiling(std::uint64_t bytes);
std::uint64_t memoryCeiling();

// The memory limit of the control group a process is in, and what that group uses now: the
// lowest limit on the way from its own group up to the hierarchy's root (a scheduler bounds a
// job in a group of its own, below the machine's), cgroup v2's memory.max, else v1's
// memory.limit_in_bytes. `procCgroup` is the text of /proc/self/cgroup and `root` the folder the
// hierarchies are mounted at (/sys/fs/cgroup); limit 0 when there is none.
struct CgroupMemory
{
    std::uint64_t limitBytes = 0;
    // What the group holds that the kernel cannot take back (anonymous memory, kernel memory,
    // shmem): its usage (memory.current, memory.usage_in_bytes) less the page cache below.
    std::uint64_t usedBytes = 0;
    // The page cache the usage counts (file pages; v2's file less shmem), reclaimed before the
    // group runs out: what is available is the limit less usedBytes.
    std::uint64_t cacheBytes = 0;
    // The folder of the group that sets the limit (below `root`); empty without a limit.
    std::string folder;
};
CgroupMemory cgroupMemory(const std::string& procCgroup, const std::string& root);

// cgroupMemory of the groups this process is in; never throws.
CgroupMemory ownCgroupMemory();

// Whether the process runs inside a control group with a memory limit (cgroupMemory of its own
// groups); read once and kept.
bool inLimitedControlGroup();

// What a memory group of `limitBytes` must keep beside what a run's memory ceiling hands its
// pixels: the program's fixed footprint (its code, libraries, toolkit and thread stacks, which no
// bound shrinks), the kernel's share charged to the group (page tables, socket and file buffers,
// swap file pages still being written back) and the allocator's slack above what it was asked
// for. Measured with the batch mode's runs (the README gives the figures): a fixed part and a
// share of the limit.
std::uint64_t controlGroupHeadroom(std::uint64_t limitBytes);

// The memory ceiling a process may take inside its group: the limit less the headroom and less
// what the group's other processes hold now (its usage beside this process's own resident
// memory). 0 outside a limited group; may be below what a run needs (the caller decides).
std::uint64_t controlGroupCeiling(const CgroupMemory& group, std::uint64_t ownResidentBytes);

// How many processes in the group at `folder` and the groups below it run the program at
// `executable` (their /proc/<pid>/exe): the runs of ours that share the group's limit. A scheduler
// puts the tasks of one job in groups below the job's, which sets the limit. `proc` is the
// folder of the processes (/proc). 0 when none can be told (another user's processes, a
// folder that cannot be read).
int controlGroupRuns(const std::string& folder, const std::string& executable, const std::string& proc = "/proc");

// controlGroupRuns of this program in `group` (ownCgroupMemory), this process counted: at least 1.
int ownControlGroupRuns(const CgroupMemory& group);

// The ceiling each of `runs` runs sharing a group of `limitBytes` may count on whatever the others
// do: the group split evenly, each part less the headroom one run keeps beside its pixels (every
// run has its own program, libraries and allocator slack). 0 when that leaves nothing.
std::uint64_t controlGroupShare(std::uint64_t limitBytes, int runs);

// This process's resident memory now (/proc/self/statm); 0 when unknown.
std::uint64_t residentBytes();

// Writes the pages of [offset, offset + bytes) of an open file to the disk, waits for them, and
// drops them from the page cache; or, for a range just read, drops it only. Inside a memory
// control group the page cache of the files a process writes counts in the group's usage until
// the kernel reclaims it: files written once and read back rarely (swap files) then do not fill
// the group. A hint: nothing where the system lacks it.
void releaseWrittenFileCache(int fd, std::uint64_t offset, std::uint64_t bytes);
void releaseReadFileCache(int fd, std::uint64_t offset, std::uint64_t bytes);

// The process's address space: its limit (the soft RLIMIT_AS) and what it has mapped now; never
// throws.
struct AddressSpace
{
    std::uint64_t limitBytes = 0; // 0: unlimited
    std::uint64_t mappedBytes = 0;
};
AddressSpace addressSpace();

// Under an address-space limit or a memory ceiling, keeps the C heap to few arenas: each further
// arena reserves 64 MiB of address space up front, which under a limit of a few hundred MiB
// leaves nothing for the pixels, and keeps what its threads freed resident. Does nothing
// without either.
void fitHeapToAddressLimit();

// Serves buffers of up to 32 MiB from the C heap's arenas, so that one freed is reused by the
// next rather than handed back to the system and faulted in afresh. The allocator would raise its
// own threshold to that bound only as such buffers are freed, mapping and unmapping every large
// buffer of a job's first stages until then. Memory left free in the arenas goes back between a
// job's stages (releaseFreeHeapMemoryWhenWorthIt). Under a memory ceiling, buffers from 1 MiB
// on are mapped on their own instead, so that they leave the resident memory as they are freed.
void serveLargeBuffersFromHeap();

// Zeroed pages straight from the system, page-aligned; null when none are left. Unlike the C
// heap, unmapPages gives them back at once, so large buffers that come and go do not keep
// the process's resident memory up. Sizes are rounded up to whole pages by both.
void* mapPages(std::size_t bytes);
void unmapPages(void* pages, std::size_t bytes);
// As mapPages, aligned to and backed by huge pages where the system allows them: a large
// buffer written at once then costs a few hundred faults instead of one per 4 KiB page.
// Freed with unmapPages.
void* mapLargePages(std::size_t bytes);
// Asks for huge pages under the whole huge pages inside [memory, memory + bytes) of any
// allocation, so a large buffer written once costs a few faults instead of one per 4 KiB; a hint
// only, and nothing for buffers below two huge pages.
void adviseLargePages(void* memory, std::size_t bytes);
// Backs pages of mapPages or mapLargePages at once, in one call, rather than by a fault per page
// on the first write; a hint only (nothing where the system lacks it).
void populatePages(void* pages, std::size_t bytes);
// Gives pages of mapPages or mapLargePages a new size where they lie (a shrink always can, a
// growth only into free address space behind them); the pages kept stay backed and keep their
// contents, pages added read as zeros. False when it cannot: the pages are then unchanged.
bool resizeMappedPagesInPlace(void* pages, std::size_t oldBytes, std::size_t newBytes);
// Hands the C heap's free memory back to the system. Buffers freed by many threads stay with the
// allocator's per-thread arenas and keep counting as resident memory; a long job calls this
// between its stages, so what one stage freed does not add to the next stage's peak. Returns
// whether any memory was given back.
bool releaseFreeHeapMemory();

// Bytes the allocator holds free in its arenas (what releaseFreeHeapMemory could give back at
// most); 0 where the allocator does not say.
std::uint64_t freeHeapBytes();

// releaseFreeHeapMemory between a job's stages, only once 32 MB or more lie free. The release
// walks every arena and makes the kernel flush the other processors' page tables: below that,
// on a small job, it costs more processor time than the memory is worth (the analysis of eight
// views of 12 MP leaves about 55 MB free, a twentieth of the render's peak). Returns whether
// any memory was given back.
bool releaseFreeHeapMemoryWhenWorthIt();

// What the process has used so far: processor seconds of all its threads (user + system) and
// the largest resident set since start or the last resetPeakResident. Zeros where the system
// does not say; never throws.
struct ProcessUsage
{
    double processorSeconds = 0.0;
    std::uint64_t peakResidentBytes = 0;
    // Pages the process faulted in without reading a file: memory it was handed afresh (a
    // huge page counts once). Where every new page costs the host, this is what a stage paid.
    std::uint64_t minorFaults = 0;
};
ProcessUsage processUsage();
// Starts the peak over from the present resident set, so that a stage's peak can be told from an
// earlier stage's. Changes nothing else of the process.
void resetPeakResident();

} // namespace platform
