#pragma once

#include "engine/host/HostCallbacks.h"

#include <array>
#include <string>
#include <vector>

// The back-end of HostCallbacks for a run with --progress json: everything the run says on stderr
// is one JSON object a line, for a script or a scheduler's log to read.
//
//   {"event":"progress","stage":"align","fraction":0.4213,"elapsed":12.5,"remaining":17.2}
//   {"event":"message","level":"error","text":"..."}
//   {"event":"done","exit":0,"elapsed":41.0,"outputs":["/data/set1.jpg"]}
//   {"event":"failed","exit":3,"elapsed":9.1,"message":"..."}
//
// Stage names are English keys that do not change with the language: open, load, analyse,
// align, exposure, render, blend, tour, write. The fraction is of the whole run (0 to 1, never
// falling), the seconds are since the run began and the remaining ones an estimate (from the
// first line on: the plan's guess at first, then the step that runs at its own pace and the
// steps after it at the pace the run kept so far; while the fraction stands still, the last
// estimate counted down; null only for a line before the run has a plan). Progress objects come
// at most four a second, a new stage at once, and at least one every four seconds (from a thread
// that only sleeps and writes); the last object is always done or failed, and a run a signal
// ends has a failed one with "signal" naming it (SIGTERM, SIGINT, SIGHUP) and the exit status a
// shell reports for it.
extern norv::HostCallbacks jsonBatchHostCallbacks;

// Installs the table and routes every other line written to stderr (the batch run's own errors
// and warnings, log lines) into message objects. Once per process, before the engine starts.
void installJsonBatchHost();
bool jsonBatchHostInstalled();

// What a run has to do, as far as it is known before the work: its views and their pixels (read
// from the files' headers), the output scale and the memory it may hold.
struct JobWork
{
    int views = 0;            // 0: not known yet (a project not yet opened)
    double inputPixels = 0.0; // all views together
    double outputScale = 1.0;
    double memoryBytes = 0.0; // the run's bound; 0: none known
    // The threads the run works on (0: one) and the processors it may use, and how many threads
    // others keep busy there (the load average when the run starts): what a step's parallel part
    // really gets.
    int threads = 0;
    int processors = 0;
    double otherLoad = 0.0;
};

// The processors a run's parallel work gets: its threads, as far as the processors others keep
// busy leave them (each runnable thread gets its like share of a busy machine).
double threadsGot(const JobWork& work);

// The steps the run expects to take, in order (keys as above). Each gets the share of the whole
// run's fraction its work should take (pixels to decode, views to match, pixels to warp, seam,
// blend and write, slower where the memory bound makes the blend swap), so that the time per
// unit of the fraction stays about the same through the run and the remaining time holds. A
// step that turns out not to be needed is passed over.
void jsonPlanStages(const std::vector<std::string>& stages, const JobWork& work = {});

// The work became known (a project opened): the steps not yet begun share what is left of the run.
void jsonPlanWork(const JobWork& work);

// The share of the whole run each step gets for `work` (in the order given), and for the render
// step the shares of its parts: preparation, then the seams and the blend (the "(1/2)" and "(2/2)"
// of its status); for the align step the shares of its parts (the working copies, the analysis,
// the matching, the match graph, the registration, the exposure).
struct StageShares
{
    std::vector<double> shares;
    double renderPreparation = 0.0;
    std::vector<double> renderParts;
    std::array<double, 6> alignParts{};
    // The steps' cost together, in seconds of the clock on the threads the run gets.
    double cost = 0.0;
};
StageShares planShares(const std::vector<std::string>& stages, const JobWork& work);

// Where a run stands, for the estimate of the seconds it has left.
struct RunPace
{
    double elapsed = 0.0;        // seconds since the run began
    double plannedSeconds = 0.0; // the plan's seconds a unit of the fraction takes; 0: no plan
    double whole = 0.0;          // the fraction of the run done
    bool inStep = false;         // a planned step runs, and the rest say where it lies
    double stepStart = 0.0;      // its start in the fraction
    double stepShare = 0.0;      // its share of the fraction
    double stepDone = 0.0;       // the share of the step done
    double stepBegan = 0.0;      // the seconds since the run began when the step began
    double firstBegan = 0.0;     // and when the run's first step began
};
// The seconds left: the step that runs at its own pace, the steps after it at the pace the run
// kept against its plan so far (the steps done and the part of the running one); without a plan,
// the run's own pace.
double remainingSeconds(const RunPace& pace);

// A planned step begins: the fraction moves to the step's start and a progress object says so.
void jsonBeginStage(const char* stage);

// The last object: done with the outputs written (exit code 0), else failed with the exit code
// and the last error said (or, when none was, a line naming the exit code).
void jsonFinish(int exitCode, const std::vector<std::u16string>& outputs);

// An event of its own kind, a whole JSON object ("weak_pair" of --report: a linked pair whose
// fit or overlap is poor); nothing unless the table is installed.
void jsonEvent(const std::string& object);

// Formats a UTF-8 text as a JSON string (with its quotes).
std::string jsonString(const std::string& text);
