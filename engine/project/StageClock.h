#pragma once

#include <cstdint>

namespace norv {

// The cost of one stage of a stitch, for the log: wall seconds, processor seconds of the whole
// process and its peak resident memory so far, the most disk the swap files held during the
// stage, and the pages the process was handed afresh in it (page faults). With NORV_STAGE_PEAKS=1 in the environment each
// clock starts the process's peak over, so that the peak is the stage's own (two must then not
// run at once); the kernel's high-water mark is then the last stage's alone, and whoever measures
// the run from outside (/usr/bin/time) sees only that: the run's peak is the largest the stages
// log. The growth benchmark reads these lines (`-v`).
class StageClock
{
public:
    explicit StageClock(const char* name); // starts now
    ~StageClock();                         // logs "stage <name>: ..." unless done() did
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;
    void done();

private:
    const char* name;
    std::int64_t startNs;
    double startProcessor;
    std::uint64_t startFaults;
    std::int64_t startDisk = 0;
    bool logged = false;
};

} // namespace norv
