#pragma once

#include <cstdint>
#include <memory>

// A batch run inside a memory control group shares the group's limit with the group's other
// processes: other runs of ours (the tasks of one scheduler job, a job that runs several stitches,
// GNU parallel inside one job) and whatever else the job runs. What the run may take follows what
// they hold while it lasts, so the blocks go to the swap files, or the run waits, before the
// kernel ends a process of the group.

// The memory ceiling of a run in its group, taken at its start: `givenBytes` (--memory; 0: none)
// bounded by the run's even share of the group among our runs in it and by what the group's other
// processes leave now, never below `floorBytes`. While another run of ours holds more than its
// share (started earlier, alone), waits for it to give its blocks up, `waitMs` at most, saying so
// on stderr once. 0 outside a limited group.
std::uint64_t groupRunCeiling(std::uint64_t givenBytes, std::uint64_t floorBytes, int waitMs);

// Follows the group while a run lasts, on a thread of its own, a few times a second: the run's
// share as runs of ours come and go (platform::setMemoryCeiling), and the image system's budget
// as the others' use rises and falls (StreamImage::followMemoryBounds). Does nothing outside a
// limited group. Made once the image system has started; stopped by its destruction.
class GroupMemoryWatch
{
public:
    GroupMemoryWatch(std::uint64_t givenBytes, std::uint64_t floorBytes);
    ~GroupMemoryWatch();
    GroupMemoryWatch(const GroupMemoryWatch&) = delete;
    GroupMemoryWatch& operator=(const GroupMemoryWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};
