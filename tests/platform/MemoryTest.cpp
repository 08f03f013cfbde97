#include "platform/memory.h"

#include "tests/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// A cgroup tree as the kernel mounts it, in a scratch folder: the files that matter, nothing else.
void writeGroup(const ScratchFolder& root, const std::string& folder, const char* limitFile, const char* limit,
                const char* usageFile, const char* usage)
{
    std::filesystem::create_directories(root.file(folder));
    writeBytes(root.file(folder + "/" + limitFile), limit);
    writeBytes(root.file(folder + "/" + usageFile), usage);
}

// A scheduler bounds a job in a group of its own far below the root: the job's limit holds, the
// lowest on the way up, whichever hierarchy the machine mounts.
TEST(CgroupMemory, TakesTheLowestLimitFromTheProcessGroupUp)
{
    {
        SCOPED_TRACE("cgroup v2 alone");
        ScratchFolder root;
        writeBytes(root.file("cgroup.controllers"), "cpu memory\n");
        writeGroup(root, "", "memory.max", "max\n", "memory.current", "5000000000\n");
        writeGroup(root, "system.slice", "memory.max", "8589934592\n", "memory.current", "3000000000\n");
        writeGroup(root, "system.slice/slurmstepd.scope/job_7", "memory.max", "1073741824\n", "memory.current",
                   "104857600\n");
        writeGroup(root, "system.slice/slurmstepd.scope/job_7/step_0", "memory.max", "max\n", "memory.current",
                   "52428800\n");
        const std::string rootPath = root.path.substr(0, root.path.size() - 1);
        const platform::CgroupMemory m =
            platform::cgroupMemory("0::/system.slice/slurmstepd.scope/job_7/step_0\n", rootPath);
        EXPECT_EQ(m.limitBytes, 1073741824u);
        EXPECT_EQ(m.usedBytes, 104857600u);
        // The root's own group: no limit anywhere.
        EXPECT_EQ(platform::cgroupMemory("0::/\n", rootPath).limitBytes, 0u);
        // A path that climbs out of the hierarchy is not followed.
        EXPECT_EQ(platform::cgroupMemory("0::/../../etc\n", rootPath).limitBytes, 0u);
    }
    {
        SCOPED_TRACE("cgroup v1 beside an empty unified hierarchy");
        ScratchFolder root;
        std::filesystem::create_directories(root.file("unified"));
        writeBytes(root.file("unified/cgroup.controllers"), "\n");
        writeGroup(root, "memory", "memory.limit_in_bytes", "9223372036854771712\n", "memory.usage_in_bytes", "1\n");
        writeGroup(root, "memory/jobs/42", "memory.limit_in_bytes", "2147483648\n", "memory.usage_in_bytes",
                   "1048576\n");
        const std::string rootPath = root.path.substr(0, root.path.size() - 1);
        const platform::CgroupMemory m =
            platform::cgroupMemory("12:cpu,cpuacct:/jobs/42\n4:memory:/jobs/42\n0::/jobs/42\n", rootPath);
        EXPECT_EQ(m.limitBytes, 2147483648u);
        EXPECT_EQ(m.usedBytes, 1048576u);
        // The number v1 writes for "no limit" is none.
        EXPECT_EQ(platform::cgroupMemory("4:memory:/\n", rootPath).limitBytes, 0u);
    }
    EXPECT_EQ(platform::cgroupMemory("", "/nonexistent").limitBytes, 0u);
}

// A group's usage counts the page cache of the files its processes read and wrote, which the
// kernel takes back before the group runs out: what the group uses is the rest (anonymous,
// kernel and shared memory), in the group that sets the limit.
TEST(CgroupMemory, CountsThePageCacheAsFree)
{
    struct Case
    {
        const char* name;
        const char* group;     // below the root folder
        const char* limitFile;
        const char* usageFile;
        const char* stat;      // the group's memory.stat
        const char* procLine;  // /proc/self/cgroup
        std::uint64_t cache, used;
    };
    const Case cases[] = {
        // 720 MB anonymous, 40 MB kernel, 10 MB shmem (counted in file too), 710 MB of file cache.
        {"cgroup v2", "job", "memory.max", "memory.current",
         "anon 720000000\nfile 720000000\nkernel 40000000\nshmem 10000000\nfile_mapped 1000000\n"
         "active_file 300000000\n",
         "0::/job/step\n", 710000000u, 770000000u},
        // The group's own figures and the hierarchy's totals: the totals count.
        {"cgroup v1", "memory/job", "memory.limit_in_bytes", "memory.usage_in_bytes",
         "cache 1000\nrss 1000\ninactive_file 5\nactive_file 5\ntotal_cache 760000000\ntotal_rss 720000000\n"
         "total_shmem 10000000\ntotal_inactive_file 500000000\ntotal_active_file 250000000\n",
         "4:memory:/job\n", 750000000u, 730000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder root;
        writeBytes(root.file("cgroup.controllers"), std::string(c.name) == "cgroup v2" ? "cpu memory\n" : "");
        writeGroup(root, c.group, c.limitFile, "1572864000\n", c.usageFile, "1480000000\n");
        writeBytes(root.file(std::string(c.group) + "/memory.stat"), c.stat);
        const std::string rootPath = root.path.substr(0, root.path.size() - 1);
        const platform::CgroupMemory m = platform::cgroupMemory(c.procLine, rootPath);
        EXPECT_EQ(m.limitBytes, 1572864000u);
        EXPECT_EQ(m.cacheBytes, c.cache);
        EXPECT_EQ(m.usedBytes, c.used);
    }
}

// A run's own ceiling bounds what the memory status says, total and available alike.
TEST(MemoryStatus, KeepsToTheCeiling)
{
    const platform::MemoryStatus machine = platform::memoryStatus();
    ASSERT_GT(machine.totalBytes, 512ull << 20);
    platform::setMemoryCeiling(256ull << 20);
    const platform::MemoryStatus bounded = platform::memoryStatus();
    platform::setMemoryCeiling(0);
    EXPECT_EQ(bounded.totalBytes, 256ull << 20);
    EXPECT_LE(bounded.availableBytes, 256ull << 20);
    EXPECT_EQ(platform::memoryStatus().totalBytes, machine.totalBytes);
}

// Inside a group the pixels get its limit less the headroom and less what the group's other
// processes hold: the process's own resident memory, which the group's usage counts too, is not
// taken twice, and a group too small for the headroom gives nothing rather than wrapping round.
TEST(CgroupMemory, TheCeilingLeavesTheGroupItsHeadroom)
{
    constexpr std::uint64_t MiB = 1ull << 20;
    struct Case
    {
        std::uint64_t limit, used, own;
        bool others; // the others' use shows in the ceiling
    };
    for (const Case& c : {Case{400 * MiB, 30 * MiB, 30 * MiB, false}, Case{400 * MiB, 130 * MiB, 30 * MiB, true},
                          Case{4096 * MiB, 10 * MiB, 40 * MiB, false}}) {
        SCOPED_TRACE(c.limit / MiB);
        platform::CgroupMemory group;
        group.limitBytes = c.limit;
        group.usedBytes = c.used;
        const std::uint64_t ceiling = platform::controlGroupCeiling(group, c.own);
        const std::uint64_t headroom = platform::controlGroupHeadroom(c.limit);
        EXPECT_EQ(ceiling, c.limit - headroom - (c.others ? c.used - c.own : 0));
        // The program, the kernel and the allocator keep more as the group grows, never less than
        // the fixed footprint.
        EXPECT_GE(headroom, 64 * MiB);
        EXPECT_LT(headroom, c.limit / 4);
    }
    platform::CgroupMemory tiny;
    tiny.limitBytes = 60 * MiB;
    EXPECT_EQ(platform::controlGroupCeiling(tiny, 0), 0u);
    EXPECT_EQ(platform::controlGroupCeiling(platform::CgroupMemory{}, 0), 0u);
}

// A scheduler's job sets the limit on its own group and puts its tasks in groups below it: the
// runs of ours that share the limit are the processes there, in any of them, whose executable is
// ours (another program, or a process whose executable cannot be read, is none); each may count
// on an even part of the group less the headroom a run keeps.
TEST(CgroupMemory, CountsTheRunsThatShareTheGroup)
{
    ScratchFolder root;
    const std::string job = root.file("job_7");
    std::filesystem::create_directories(job + "/step_0");
    std::filesystem::create_directories(job + "/step_1/task_0");
    writeBytes(job + "/cgroup.procs", "100\n");             // the job's shell
    writeBytes(job + "/step_0/cgroup.procs", "101\n102\n");
    writeBytes(job + "/step_1/task_0/cgroup.procs", "103\n104\n");
    const std::string proc = root.file("proc");
    const std::pair<int, const char*> exes[] = {{100, "/bin/bash"}, {101, "/opt/q/Quillmere"}, {102, "/opt/q/Quillmere"},
                                                {103, "/opt/q/Quillmere"}};
    for (const auto& [pid, exe] : exes) {
        std::filesystem::create_directories(proc + "/" + std::to_string(pid));
        std::filesystem::create_symlink(exe, proc + "/" + std::to_string(pid) + "/exe");
    }
    EXPECT_EQ(platform::controlGroupRuns(job, "/opt/q/Quillmere", proc), 3);
    EXPECT_EQ(platform::controlGroupRuns(job + "/step_0", "/opt/q/Quillmere", proc), 2);
    EXPECT_EQ(platform::controlGroupRuns(job, "/usr/bin/other", proc), 0);
    EXPECT_EQ(platform::controlGroupRuns("", "/opt/q/Quillmere", proc), 0);

    constexpr std::uint64_t MiB = 1ull << 20;
    EXPECT_EQ(platform::controlGroupShare(1000 * MiB, 1), 1000 * MiB - platform::controlGroupHeadroom(1000 * MiB));
    EXPECT_EQ(platform::controlGroupShare(1000 * MiB, 4), 250 * MiB - platform::controlGroupHeadroom(250 * MiB));
    EXPECT_EQ(platform::controlGroupShare(1000 * MiB, 0), platform::controlGroupShare(1000 * MiB, 1));
    EXPECT_EQ(platform::controlGroupShare(400 * MiB, 8), 0u);
}

// The group that sets the limit is the one whose runs are counted, in either hierarchy.
TEST(CgroupMemory, NamesTheGroupThatSetsTheLimit)
{
    ScratchFolder root;
    writeBytes(root.file("cgroup.controllers"), "cpu memory\n");
    writeGroup(root, "job", "memory.max", "1048576000\n", "memory.current", "1000\n");
    writeGroup(root, "job/step", "memory.max", "max\n", "memory.current", "1000\n");
    const std::string rootPath = root.path.substr(0, root.path.size() - 1);
    EXPECT_EQ(platform::cgroupMemory("0::/job/step\n", rootPath).folder, rootPath + "/job");
    EXPECT_EQ(platform::cgroupMemory("0::/\n", rootPath).folder, "");
}

// A container's --cpus or a scheduler's CFS quota grants fewer processors than the affinity mask
// shows: the default thread count keeps to the quota, rounded up, the lowest on the way up.
TEST(CgroupProcessors, TakesTheQuotaOfEitherHierarchy)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // below the root folder
        const char* procLine;
        int processors;
    };
    const Case cases[] = {
        {"v2, 2.5 processors below an unlimited top",
         {{"cgroup.controllers", "cpu memory\n"}, {"cpu.max", "max 100000\n"}, {"job/cpu.max", "250000 100000\n"},
          {"job/step/cpu.max", "max 100000\n"}},
         "0::/job/step\n", 3},
        {"v2 without a quota", {{"cgroup.controllers", "cpu memory\n"}, {"job/cpu.max", "max 100000\n"}}, "0::/job\n", 0},
        {"v1, the lower of two",
         {{"unified/cgroup.controllers", "\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}, {"cpu/cpu.cfs_quota_us", "-1\n"},
          {"cpu/docker/cpu.cfs_period_us", "100000\n"}, {"cpu/docker/cpu.cfs_quota_us", "800000\n"},
          {"cpu/docker/c1/cpu.cfs_period_us", "50000\n"}, {"cpu/docker/c1/cpu.cfs_quota_us", "100000\n"}},
         "3:cpu,cpuacct:/docker/c1\n0::/docker/c1\n", 2},
        {"v1 without a quota",
         {{"cpu/cpu.cfs_period_us", "100000\n"}, {"cpu/cpu.cfs_quota_us", "-1\n"}}, "3:cpu,cpuacct:/\n", 0},
        {"a path out of the hierarchy", {{"cpu/cpu.cfs_period_us", "100000\n"}}, "3:cpu:/../../etc\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder root;
        for (const auto& [file, text] : c.files) {
            std::filesystem::create_directories(std::filesystem::path(root.file(file)).parent_path());
            writeBytes(root.file(file), text);
        }
        const std::string rootPath = root.path.substr(0, root.path.size() - 1);
        EXPECT_EQ(platform::cgroupProcessorQuota(c.procLine, rootPath), c.processors);
    }
    EXPECT_GE(platform::processorCount(), 1);
}

} // namespace
