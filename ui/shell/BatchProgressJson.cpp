#include "ui/shell/BatchProgressJson.h"

#include "engine/blend/SeamCreator.h"
#include "engine/host/ConsoleHost.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/termination.h"
#include "ui/shell/BatchDocumentSteps.h"
#include "ui/shell/QtHostCallbacks.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// What each step costs in seconds of the clock on the threads the run gets.
struct StageCosts
{
    double open, load, align, renderPreparation, seams, blend, tour, write;
    double decodes; // the views' pixels decoded again where no alignment kept them
    // The alignment's parts, in the order it takes them: the working copies written, the
    // analysis, the matching of keypoints, the match graph, the registration, the exposure.
    std::array<double, 6> alignParts;
};

// Where the alignment's parts report their fractions: the analysis to 0.25, the matching to
// 0.475, the match graph to 0.7, the registration to 0.85, the exposure to the end. The working
// copies come before the analysis names itself.
constexpr std::array<double, 6> alignPartEnds = {0.0, 0.25, 0.475, 0.7, 0.85, 1.0};

// A step's work: its seconds on one thread, the part of them that its threads share, and how
// many threads at most that part keeps busy (0: any; a view's decoding or analysis is one
// thread's, so six views gain no more from fifteen threads than from six).
struct Work
{
    double seconds, parallel, ways = 0.0;
};

} // namespace

double threadsGot(const JobWork& work)
{
    const double processors = std::max(1, work.processors);
    const double threads = std::min<double>(std::max(1, work.threads), processors);
    const double busy = threads + std::max(0.0, work.otherLoad);
    return busy > processors ? threads * processors / busy : threads;
}

namespace {

StageCosts costsOf(const JobWork& work)
{
    // Before a project is opened its views are not known: a rig of six views of 4 MP.
    const double views = work.views > 0 ? work.views : 6.0;
    const double inputMp = (work.views > 0 ? work.inputPixels : 6 * 4e6) / 1e6;
    // A panorama covers about 0.45 of its views' pixels (their overlaps and the crop).
    const double scale = work.outputScale > 0 ? work.outputScale : 1.0;
    const double outputMp = 0.45 * inputMp * scale * scale;
    // The blend holds about 30 bytes a panorama pixel; what the bound leaves out is swapped, and the
    // swap slows the seams a little and the blend and the writing much more.
    const double needs = 30.0 * outputMp * 1e6;
    const double pressure = work.memoryBytes > 0 && needs > work.memoryBytes ? std::log2(needs / work.memoryBytes) : 0.0;
    // Seconds on one thread, from the stage log (-v) of one-thread runs of six views of 17 MP and
    // 7.7 MP and of forty views of 0.3 MP; the parallel parts from the same runs on two threads
    // and on all fifteen of a machine at load 16 (at fifteen the render gained 2 to 3 times, the
    // matching 4 to 5, the registration and the exposure hardly anything). A plan that counted
    // the steps in seconds of one machine's load put the render of a quiet many-core machine at
    // twice its time against the load and the alignment, whose pace the run learns first.
    // The serial parts kept their time at any load (the registration 0.12 to 0.2 s at loads 8 to
    // 45): only the threads beyond the first meet the others'.
    const double threads = threadsGot(work);
    const auto clock = [&](Work w) {
        return w.seconds * ((1.0 - w.parallel) + w.parallel / (w.ways > 0 ? std::min(threads, w.ways) : threads));
    };
    StageCosts c{};
    c.open = clock({0.3 + 0.01 * views, 0.0});
    // The load of six views of 7.7 MP gained hardly anything from fifteen threads, of 17 MP 2 to
    // 3 times: its part that grows faster than the pixels shares out.
    c.load = clock({0.02 + 0.01 * inputMp, 0.45, views}) + clock({7e-4 * std::pow(inputMp, 1.5), 0.95, views});
    // The analysis reduces every view to the same working size: a cost per view. The matching
    // queries every keypoint in one tree with more checks as the keypoints grow, up to a cap
    // (reached near twenty views): about the square of the views, then in proportion.
    // The analysis of six views of 17 MP gained 2 to 3 times from fifteen threads, of forty
    // views of 0.3 MP 9 times; the matching 4 to 5 times and 9 times.
    c.alignParts = {clock({0.02 + 0.002 * views, 0.5, views}),
                    clock({0.02 + 0.105 * views, 0.95, std::max(1.0, views / 2)}),
                    clock({1.0 + 3.4e-4 * views * std::clamp(40.0 * views, 200.0, 780.0), 0.95, views}),
                    clock({0.02 + 0.017 * views, 0.8, views}),
                    clock({0.08 + 0.0125 * views, 0.15}),
                    clock({0.07 + 0.0068 * views, 0.1})};
    c.align = 0;
    for (const double part : c.alignParts) c.align += part;
    c.renderPreparation = clock({0.05 + 0.003 * views, 0.5});
    // A panorama of more views costs more a pixel (more layers meet in it, more neighbours share
    // its seams): the grid of 25 views of 10.7 MP took 1.6 times the seams' and 1.4 times the
    // blend's processor time a planned pixel of six views of 17 MP or 7.7 MP. The blend shares
    // out among its threads much better than the seams (six views of 17 MP: 7 times on fifteen
    // threads, the seams under 3).
    // What the swap adds waits on the disk: little of it shares out (six views of 17 MP at 256M:
    // the seams 1.3 times as long as unbounded, the blend 3 to 4 times).
    // Each view adds its seams, its pyramid and its share of the blend's bands, which share out
    // less (forty views of 0.3 MP: the render 2 to 2.7 s on fifteen threads, 4 s on one).
    const double layers = std::max(1.0, views / 6.0);
    // The seams are routed at a working size that halves the side more often on larger
    // panoramas; the costs above were measured where it was halved once.
    const double routedMp =
        outputMp *
        std::pow(4.0, 1 - norv::QMRenderer::SeamCreator::reductionCountFor(std::int64_t(outputMp * 1e6)));
    c.seams = clock({0.2 * routedMp * std::pow(layers, 0.34), 0.65}) + clock({0.02 * views, 0.3}) +
              clock({0.024 * outputMp * pressure, 0.3});
    c.blend = clock({0.285 * outputMp * std::pow(layers, 0.225), 0.9}) + clock({0.015 * views, 0.3}) +
              clock({0.07 * outputMp * pressure, 0.3});
    c.tour = clock({0.5 + 0.05 * outputMp, 0.3});
    c.decodes = clock({0.02 * inputMp, 0.5, views});
    // The writing reads the result back once, in order: the swap costs it little (six views of
    // 17 MP at 256M 1.2 times the unbounded 0.5 s, the grid of 25 views at 400M 1.3 times its
    // 1 s), and the many views' smaller panorama a planned pixel costs it less as well.
    c.write = clock({(0.04 + 0.024 * outputMp / std::pow(layers, 0.3)) * (1.0 + 0.1 * pressure), 0.8});
    return c;
}

double stageCost(const StageCosts& c, const std::string& stage)
{
    if (stage == "open") return c.open;
    if (stage == "load") return c.load;
    if (stage == "align") return c.align;
    if (stage == "render") return c.renderPreparation + c.seams + c.blend;
    if (stage == "tour") return c.tour;
    if (stage == "write") return c.write;
    return 0.0;
}

// The engine's status texts (German, as the window shows them) and the stable key each reports
// as; inside the alignment the three parts get fixed shares of that step, by the time they take
// (the matching, told as part of the analysis, about a third; the registration most of the rest).
// The analysis and the exposure report fractions of the whole alignment, in ranges of their own
// (analysis and matching to 0.7, exposure from 0.85): theirs are read within their range. The
// registration's fit reports its own.
struct StatusKey
{
    const char* prefix;
    const char* key;
    double from, to; // share of the step; to < 0: none fixed
    double fractionFrom = 0.0, fractionTo = 1.0;
};
const StatusKey statusKeys[] = {
    {"Projekt laden", "open", 0, -1},
    {"Bild ", "load", 0, -1},
    {"Bilder analysieren", "analyse", 0.0, 0.3, 0.0, 0.7},
    {"Bilder ausrichten", "align", 0.3, 0.96},
    {"Belichtung angleichen", "exposure", 0.96, 1.0, 0.85, 1.0},
    {"Panoramabild berechnen", "render", 0, -1},
    {"\xC3\x9C" "berblenden", "blend", 0, -1},
    {"Speichern als interaktives", "tour", 0, -1},
    {"Speichern als Bild", "write", 0.05, 1.0},
};

// A status that numbers its part of the step ("… (2/3)…"): its number and the count, or false.
bool numberedPart(const std::string& text, int& part, int& parts)
{
    const std::size_t open = text.rfind('(');
    if (open == std::string::npos) return false;
    char close = 0;
    return std::sscanf(text.c_str() + open, "(%d/%d%c", &part, &parts, &close) == 3 && close == ')' && part >= 1 &&
           parts >= part;
}

constexpr double minInterval = 0.25; // seconds between progress objects of one stage

struct State
{
    std::mutex mutex;
    bool installed = false;
    Clock::time_point start = Clock::now();
    // The plan: each step's start and share of the whole run.
    std::vector<std::string> stages;
    std::vector<double> starts, shares;
    // The render step's preparation (of the step), then the weights of its numbered parts.
    double renderPreparation = 0.05;
    std::vector<double> renderParts;
    // The alignment's parts' shares of its step, and whether the fractions are read through them
    // (from the analysis on: a re-optimisation reports in ranges of its own).
    std::array<double, 6> alignParts{};
    bool alignByParts = false;
    int current = -1;      // the step in the plan
    double stepBegan = 0.0; // the seconds since the run began when the current step did
    double firstBegan = -1.0; // and when its first step did (-1: none yet)
    std::string stageKey;  // what progress objects name
    double stepFrom = 0.0; // the current status's share of the step
    double stepTo = 1.0;
    double stepDone = 0.0; // of the step, never falling
    double fractionFrom = 0.0; // the range the current status's fractions run in
    double fractionTo = 1.0;
    double whole = 0.0;    // of the run, never falling
    double lastEmit = -1.0;
    // The plan's seconds for the whole run, 0 before there is a plan.
    double plannedSeconds = 0.0;
    // The last estimate made from the fraction, and when: a line that repeats a fraction counts
    // that estimate down instead of making a new one from a fraction that did not move.
    double estimate = -1.0;
    double estimatedAt = 0.0;
    double estimatedWhole = -1.0;
    bool beating = false; // the heartbeat thread runs
    // The numbered part of the step the last status named (0: none), and the share of the step
    // done when its first part began: numbered parts share what was left then.
    int part = 0;
    double partsFrom = 0.0;
    // When the render's current numbered part began: the estimate takes that part as a step of its
    // own, since the seams and the blend keep paces of their own on a machine whose load the plan
    // cannot know (the grid of 25 views: the seams ran a third ahead of the blend's pace).
    double partBegan = 0.0;
    std::string lastError;
    std::string pendingLine; // stderr text not yet ended by a line break
};

State& state()
{
    static State s;
    return s;
}

double elapsedSeconds(const State& s)
{
    return std::chrono::duration<double>(Clock::now() - s.start).count();
}

std::string number(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void writeObject(const std::string& object)
{
    platform::writeStderrUnrouted(object + "\n");
}

// Lock held. Whether a numbered part of the render runs (its seams, its blend).
bool renderPartRuns(const State& s)
{
    return s.part > 0 && s.current >= 0 && s.stages[std::size_t(s.current)] == "render" && s.stepTo - s.stepFrom > 1e-6;
}

// Lock held.
void emitProgress(State& s)
{
    const double elapsed = elapsedSeconds(s);
    std::string object = "{\"event\":\"progress\",\"stage\":" + jsonString(s.stageKey) +
                         ",\"fraction\":" + number(s.whole, 4) + ",\"elapsed\":" + number(elapsed, 1) +
                         ",\"remaining\":";
    // While the share stands still, the last estimate less the time since.
    if (s.plannedSeconds > 0 || s.whole > 0) {
        if (s.whole > s.estimatedWhole || s.estimate < 0) {
            RunPace pace;
            pace.elapsed = elapsed;
            pace.plannedSeconds = s.plannedSeconds;
            pace.whole = s.whole;
            if (s.current >= 0) {
                pace.inStep = true;
                const double start = s.starts[std::size_t(s.current)], share = s.shares[std::size_t(s.current)];
                pace.stepStart = start;
                pace.stepShare = share;
                pace.stepDone = s.stepDone;
                pace.stepBegan = s.stepBegan;
                pace.firstBegan = s.firstBegan;
                if (renderPartRuns(s)) {
                    const double part = s.stepTo - s.stepFrom;
                    pace.stepStart = start + share * s.stepFrom;
                    pace.stepShare = share * part;
                    pace.stepDone = (s.stepDone - s.stepFrom) / part;
                    pace.stepBegan = s.partBegan;
                }
            }
            s.estimate = remainingSeconds(pace);
            s.estimatedAt = elapsed;
            s.estimatedWhole = s.whole;
        }
        object += number(std::max(0.0, s.estimate - (elapsed - s.estimatedAt)), 1);
    } else
        object += "null";
    writeObject(object + "}");
    s.lastEmit = elapsed;
}

// Lock held. The fractions that follow, read whole (0 to 1), move the step from `from` to `to`.
void readWholeFractions(State& s, double from, double to)
{
    s.stepFrom = from;
    s.stepTo = to;
    s.fractionFrom = 0.0;
    s.fractionTo = 1.0;
    s.part = 0;
}

// Lock held.
void updateWhole(State& s)
{
    if (s.current < 0) return;
    const double step = std::clamp(s.stepDone, 0.0, 1.0);
    s.whole = std::max(s.whole, std::min(1.0, s.starts[std::size_t(s.current)] + s.shares[std::size_t(s.current)] * step));
}

// Lock held.
void message(State& s, const char* level, const std::string& text)
{
    if (text.empty()) return;
    writeObject("{\"event\":\"message\",\"level\":\"" + std::string(level) + "\",\"text\":" + jsonString(text) + "}");
    if (std::strcmp(level, "error") == 0) s.lastError = text;
}

// Lines on stderr that come from elsewhere (the run's own errors and warnings, the log).
void routeLine(State& s, std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return;
    const auto starts = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    if (starts("Error: ") || starts("Fehler: "))
        message(s, "error", line.substr(line.find(": ") + 2));
    else if (starts("Error loading images") || starts("Fehler beim Laden der Bilder"))
        message(s, "error", line); // the load's failure line, in either language: an error all the same
    else if (starts("Warning: "))
        message(s, "warning", line.substr(9));
    else if (starts("Status: "))
        return; // progress objects say it
    else
        message(s, "info", line);
}

void stderrSink(std::string_view text)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.installed) return; // nothing follows the last object
    s.pendingLine.append(text);
    for (std::size_t end; (end = s.pendingLine.find('\n')) != std::string::npos;) {
        std::string line = s.pendingLine.substr(0, end);
        s.pendingLine.erase(0, end + 1);
        routeLine(s, std::move(line));
    }
}

std::string text(const char16_t* t)
{
    return t ? platform::toUtf8(std::u16string(t)) : std::string();
}

int critical(const char16_t* message16, const char16_t*)
{
    noteOutOfMemoryMessage(message16);
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        message(s, "error", text(message16));
    }
    // Counted as the console back-end counts its errors; the empty line it prints is dropped.
    norv::consoleHostCallbacks.progressError(nullptr, nullptr);
    return norv::hostButtonOk;
}

int progressError(const char16_t* message16, const char16_t* title)
{
    critical(message16, title);
    return 0;
}

int askYesNo(const char16_t* message16, const char16_t*)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    message(s, "question", text(message16) + " [yes]");
    return norv::hostButtonYes;
}

// The statuses come in the language the program speaks; the steps are told apart by their German
// words, so an English status is read as the German one it translates.
std::string germanStatus(std::string t)
{
    static const std::pair<const char*, const char*> english[] = {
        {"Loading project", "Projekt laden"},
        {"Load project", "Projekt laden"},
        {"Loading image ", "Bild "},
        {"Analysing images", "Bilder analysieren"},
        {"Aligning images", "Bilder ausrichten"},
        {"Matching exposure", "Belichtung angleichen"},
        {"Calculating panorama image", "Panoramabild berechnen"},
        {"Blending", "\xC3\x9C" "berblenden"},
        {"Saving as interactive", "Speichern als interaktives"},
        {"Saving as image", "Speichern als Bild"},
    };
    for (const auto& [words, german] : english)
        if (t.rfind(words, 0) == 0) return german + t.substr(std::strlen(words));
    return t;
}

void progressStatus(const char16_t* status)
{
    if (!status || !norv::consoleProgress().running) return;
    const std::string t = germanStatus(text(status));
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (const StatusKey& k : statusKeys) {
        if (t.rfind(k.prefix, 0) != 0) continue;
        // From the analysis on, the alignment's fractions say which part runs and how far it is:
        // a status only names the part.
        const bool alignPart = s.current >= 0 && s.stages[std::size_t(s.current)] == "align" &&
                               (std::strcmp(k.key, "analyse") == 0 || std::strcmp(k.key, "align") == 0 ||
                                std::strcmp(k.key, "exposure") == 0);
        if (alignPart && (s.alignByParts || std::strcmp(k.key, "analyse") == 0)) {
            if (s.alignByParts && k.key == s.stageKey) return;
            s.alignByParts = true;
            s.stageKey = k.key;
            readWholeFractions(s, 0.0, 1.0);
            updateWhole(s);
            emitProgress(s);
            return;
        }
        int part = 0, parts = 0;
        const bool numbered = k.to < 0 && numberedPart(t, part, parts);
        // The next image of the same step; a step told in numbered parts moves on to the next.
        if (k.key == s.stageKey && k.to < 0 && (!numbered || part == s.part)) return;
        s.stageKey = k.key;
        if (numbered) {
            if (part == 1 || s.part == 0) s.partsFrom = s.stepDone;
            if (part != s.part) s.partBegan = elapsedSeconds(s);
            // The render's seams and blend by their planned weights, other parts alike.
            std::vector<double> weights(std::size_t(parts), 1.0);
            if (s.current >= 0 && s.stages[std::size_t(s.current)] == "render" &&
                s.renderParts.size() == std::size_t(parts))
                weights = s.renderParts;
            double before = 0, total = 0;
            for (int i = 0; i < parts; ++i) (i < part - 1 ? before : total) += weights[std::size_t(i)];
            total += before;
            const double left = 1.0 - s.partsFrom;
            const double upTo = total > 0 ? (before + weights[std::size_t(part - 1)]) / total : double(part) / parts;
            s.stepFrom = std::max(s.stepDone, s.partsFrom + left * (total > 0 ? before / total : double(part - 1) / parts));
            s.stepTo = s.partsFrom + left * upTo;
        } else if (k.to >= 0) {
            s.stepFrom = k.from;
            s.stepTo = k.to;
            s.stepDone = std::max(s.stepDone, k.from);
            s.fractionFrom = k.fractionFrom;
            s.fractionTo = k.fractionTo;
        } else {
            // A part of unknown length: half of what is left of the step.
            s.stepFrom = s.stepDone;
            s.stepTo = s.stepDone + (1.0 - s.stepDone) / 2;
        }
        if (k.to < 0) {
            s.fractionFrom = 0.0;
            s.fractionTo = 1.0;
        }
        s.part = numbered ? part : 0;
        updateWhole(s);
        emitProgress(s);
        return;
    }
}

// The share of the alignment step done at the alignment's fraction `fraction`: each part's range
// of fractions is spread over its planned share of the step.
double alignShare(const State& s, double fraction)
{
    double share = s.alignParts[0];
    for (std::size_t i = 1; i < alignPartEnds.size(); ++i) {
        const double from = alignPartEnds[i - 1], to = alignPartEnds[i];
        if (fraction >= to) {
            share += s.alignParts[i];
            continue;
        }
        if (fraction > from) share += s.alignParts[i] * (fraction - from) / (to - from);
        break;
    }
    return std::min(share, 1.0);
}

void progressFraction(double fraction)
{
    norv::consoleHostCallbacks.progressFraction(fraction);
    if (!norv::onProgressThread() || fraction < 0.0) return;
    const norv::ConsoleProgress p = norv::consoleProgress();
    if (!p.running) return;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.alignByParts)
        s.stepDone = std::max(s.stepDone, alignShare(s, fraction));
    else {
        const double within = std::clamp((fraction - s.fractionFrom) / (s.fractionTo - s.fractionFrom), 0.0, 1.0);
        s.stepDone = std::max(s.stepDone, s.stepFrom + (s.stepTo - s.stepFrom) * within);
    }
    updateWhole(s);
    if (elapsedSeconds(s) - s.lastEmit >= minInterval) emitProgress(s);
}

norv::HostCallbacks makeJsonHost()
{
    norv::HostCallbacks table = norv::consoleHostCallbacks;
    table.progressStatus = progressStatus;
    table.progressFraction = progressFraction;
    table.showCritical = critical;
    table.progressError = progressError;
    table.askYesNo = askYesNo;
    table.jpegEncode = encodeJpeg;
    table.jpegRelease = releaseJpeg;
    return table;
}

// ---- A line at least every few seconds ----

// A step can go a long while without a fraction (a blend band, a file's encoder): the log still
// gets a line, so a scheduler's user sees the run is alive. The thread only sleeps and writes.
constexpr double heartbeatSeconds = 4.0;
std::condition_variable heartbeatWake;

void heartbeat()
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    while (s.installed) {
        heartbeatWake.wait_for(lock, std::chrono::milliseconds(500));
        if (s.installed && s.current >= 0 && elapsedSeconds(s) - s.lastEmit >= heartbeatSeconds) emitProgress(s);
    }
    s.beating = false;
    heartbeatWake.notify_all();
}

// ---- The last object of a run a signal ends ----

// Kept apart from State: the signal handler takes no lock and allocates nothing.
std::atomic<bool> lastObjectWritten{false};
struct timespec signalClockStart{};

// Appends `text` to the buffer at `at`, within `end`; returns the new end.
char* append(char* at, const char* end, const char* text)
{
    while (*text && at < end) *at++ = *text++;
    return at;
}

char* appendNumber(char* at, const char* end, long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 24);
    while (n > 0 && at < end) *at++ = digits[--n];
    return at;
}

// A failed object naming the signal, with the exit status a shell reports for it (128 + signal).
void noteTermination(int signal)
{
    if (lastObjectWritten.exchange(true)) return;
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long tenths = std::max(0L, long(now.tv_sec - signalClockStart.tv_sec) * 10 +
                                         long(now.tv_nsec - signalClockStart.tv_nsec) / 100000000L);
    const char* name = platform::terminationSignalName(signal);
    char line[256];
    const char* end = line + sizeof line - 2;
    char* at = append(line, end, "{\"event\":\"failed\",\"exit\":");
    at = appendNumber(at, end, 128 + signal);
    at = append(at, end, ",\"signal\":\"");
    at = append(at, end, name);
    at = append(at, end, "\",\"elapsed\":");
    at = appendNumber(at, end, tenths / 10);
    at = append(at, end, ".");
    at = appendNumber(at, end, tenths % 10);
    at = append(at, end, ",\"message\":\"the run was ended by ");
    at = append(at, end, name);
    at = append(at, end, "\"}\n");
    std::size_t left = std::size_t(at - line);
    const char* from = line;
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, from, left);
        if (n <= 0) break;
        from += n;
        left -= std::size_t(n);
    }
}

} // namespace

norv::HostCallbacks jsonBatchHostCallbacks = makeJsonHost();

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(u));
            out += escape;
        } else
            out += c; // UTF-8 passes as it is
    }
    return out + "\"";
}

void installJsonBatchHost()
{
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.installed = true;
        s.start = Clock::now();
    }
    ::clock_gettime(CLOCK_MONOTONIC, &signalClockStart);
    platform::setTerminationNote(noteTermination);
    norv::hostCallbacks = &jsonBatchHostCallbacks;
    platform::routeStderr(stderrSink);
}

bool jsonBatchHostInstalled()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.installed;
}

double remainingSeconds(const RunPace& p)
{
    if (p.plannedSeconds <= 0) return p.whole > 0 ? p.elapsed / p.whole * (1.0 - p.whole) : 0.0;
    if (!p.inStep) return p.plannedSeconds * (1.0 - p.whole);
    // The plan's seconds are a guess at a machine whose speed and load it cannot know, and its
    // steps' costs one against another hold only roughly (a loaded machine slows the threaded
    // steps more, a swap on a fast disk costs little, on a busy one much): the steps done say how
    // fast this machine runs the plan (the plan counted as a moment of work already timed, so
    // that the first step's start-up does not swing it), and the step that runs says its own
    // pace. A step reports in lumps (a band, an optimiser's run, an encoder's rows): the plan's
    // guess for it weighs as up to two seconds of its work, so a short step whose first lump comes late
    // is not taken for one ten times as long. A single pace for the whole run carried a
    // misjudged alignment into the whole render's estimate.
    // Both weights are bounded by a part of the plan: a run of ten seconds on a quiet machine
    // has learnt its pace from its load a tenth in, where half a second of the plan's pace would
    // still hold a third of the estimate.
    const double planSeconds = std::min(0.5, 0.002 * p.plannedSeconds);
    const double stepPlanSeconds = std::min(2.0, 0.1 * p.plannedSeconds);
    // The seconds before the first step (the plan made, the threads started) are no step's: on a
    // busy machine a few hundredths of them against a plan of seconds would treble the pace.
    const double before = p.plannedSeconds * p.stepStart;
    const double took = std::max(0.0, p.stepBegan - p.firstBegan);
    const double pace = (took + planSeconds) / (before + planSeconds);
    const double step = p.plannedSeconds * p.stepShare * pace;
    const double done = std::clamp(p.stepDone, 0.0, 1.0);
    const double inStep = std::max(0.0, p.elapsed - p.stepBegan);
    const double stepLeft =
        step > 0 ? (inStep + stepPlanSeconds) / (done + stepPlanSeconds / step) * (1.0 - done) : 0.0;
    // The steps after it come at the pace of the run so far, the running step's part done counted
    // as the steps before it (its first two seconds as the pace before it), so the estimate says
    // now what it would say when the step ends: on the grid of 25 views, whose alignment ran a
    // third slower against the plan than its load, the render was a third short a tenth into the
    // run while only the load was counted.
    // There the step's guess weighs no more than a thirtieth of its planned work: the first step
    // of a machine three times the plan's speed, done a tenth into the run, would be held near
    // the plan.
    const double stepGuess = std::min(stepPlanSeconds, 0.03 * p.plannedSeconds * p.stepShare);
    const double runPace = (took + planSeconds + inStep + stepGuess) /
                           (before + planSeconds + p.plannedSeconds * p.stepShare * done + stepGuess / pace);
    const double after = p.plannedSeconds * std::max(0.0, 1.0 - p.stepStart - p.stepShare) * runPace;
    return stepLeft + after;
}

StageShares planShares(const std::vector<std::string>& stages, const JobWork& work)
{
    // Without an alignment (a template, a project) the load makes no working copies and the blend
    // decodes every view itself: six views of 17 MP took 0.45 of the aligned run's load, and a
    // blend 1.5 to 2 s longer on fifteen threads.
    const bool aligns = std::find(stages.begin(), stages.end(), "align") != stages.end();
    const auto costs = [&](const JobWork& w) {
        StageCosts c = costsOf(w);
        if (!aligns) {
            c.load *= 0.45;
            c.blend += c.decodes;
        }
        return c;
    };
    const StageCosts c = costs(work);
    // The load average counts threads that wait on a disk as well as those that run: against each
    // other the steps are as a full count of it has them (at load 36 on fifteen processors the
    // seams lost more than the matching), but the seconds of the whole run as a third of it does
    // (the same jobs took within a fifth of each other at load 8 and at load 36, where the full
    // count planned four times that). The run's own pace corrects what remains.
    JobWork lighter = work;
    lighter.otherLoad /= 3.0;
    const StageCosts seconds = costs(lighter);
    StageShares result;
    double total = 0, clock = 0;
    for (const std::string& stage : stages) {
        total += stageCost(c, stage);
        clock += stageCost(seconds, stage);
    }
    for (const std::string& stage : stages) result.shares.push_back(total > 0 ? stageCost(c, stage) / total : 0.0);
    const double render = stageCost(c, "render");
    result.renderPreparation = c.renderPreparation / render;
    result.renderParts = {c.seams, c.blend};
    for (std::size_t i = 0; i < c.alignParts.size(); ++i) result.alignParts[i] = c.alignParts[i] / c.align;
    result.cost = clock;
    return result;
}

namespace {

// Lock held. The steps from `first` on share what is left of the run after the ones before it.
void planFrom(State& s, std::size_t first, const JobWork& work)
{
    const std::vector<std::string> rest(s.stages.begin() + std::ptrdiff_t(std::min(first, s.stages.size())),
                                        s.stages.end());
    const StageShares planned = planShares(rest, work);
    s.starts.resize(first);
    s.shares.resize(first);
    double at = first > 0 ? s.starts[first - 1] + s.shares[first - 1] : 0.0;
    const double left = 1.0 - at;
    for (const double share : planned.shares) {
        s.starts.push_back(at);
        s.shares.push_back(share * left);
        at += share * left;
    }
    // The steps planned cover what is left of the fraction: seconds per unit of it.
    s.plannedSeconds = left > 0.01 ? planned.cost / left : 0.0;
    s.renderPreparation = planned.renderPreparation;
    s.renderParts = planned.renderParts;
    s.alignParts = planned.alignParts;
}

} // namespace

void jsonPlanStages(const std::vector<std::string>& stages, const JobWork& work)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.stages = stages;
    planFrom(s, 0, work);
    s.current = -1;
    if (s.installed && !s.beating) {
        s.beating = true;
        std::thread(heartbeat).detach();
    }
}

void jsonPlanWork(const JobWork& work)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    planFrom(s, std::size_t(s.current + 1), work);
}

void jsonBeginStage(const char* stage)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.installed) return;
    // Steps are taken in the plan's order; one left out is passed over, never gone back to.
    for (std::size_t i = std::size_t(std::max(s.current, 0)); i < s.stages.size(); ++i)
        if (s.stages[i] == stage) {
            s.current = int(i);
            break;
        }
    s.stageKey = stage;
    s.stepBegan = elapsedSeconds(s);
    if (s.firstBegan < 0) s.firstBegan = s.stepBegan;
    // Until the step names its first part, its fractions belong to preparations (a cache written,
    // a fraction left at its end): they get a small share only. A load or an opening names no
    // parts: its fractions are its own.
    readWholeFractions(s, 0.0,
                       std::strcmp(stage, "load") == 0 || std::strcmp(stage, "open") == 0 ? 1.0
                       : std::strcmp(stage, "render") == 0                              ? s.renderPreparation
                       : std::strcmp(stage, "align") == 0                               ? s.alignParts[0]
                                                                                        : 0.05);
    s.alignByParts = false;
    s.stepDone = 0.0;
    updateWhole(s);
    emitProgress(s);
}

void jsonEvent(const std::string& object)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.installed && !lastObjectWritten.load()) writeObject(object);
}

void jsonFinish(int exitCode, const std::vector<std::u16string>& outputs)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (!s.installed) return;
    // A signal's object already ended the log (or ends it now): nothing may follow it.
    if (lastObjectWritten.exchange(true)) {
        s.installed = false;
        heartbeatWake.notify_all();
        return;
    }
    if (!s.pendingLine.empty()) {
        routeLine(s, s.pendingLine);
        s.pendingLine.clear();
    }
    const std::string elapsed = number(elapsedSeconds(s), 1);
    if (exitCode == 0) {
        std::string list;
        for (const std::u16string& output : outputs)
            list += (list.empty() ? "" : ",") + jsonString(platform::toUtf8(output));
        writeObject("{\"event\":\"done\",\"exit\":0,\"fraction\":1,\"elapsed\":" + elapsed + ",\"outputs\":[" + list +
                    "]}");
    } else {
        const std::string why =
            s.lastError.empty() ? "the run ended with exit code " + std::to_string(exitCode) : s.lastError;
        writeObject("{\"event\":\"failed\",\"exit\":" + std::to_string(exitCode) + ",\"elapsed\":" + elapsed +
                    ",\"message\":" + jsonString(why) + "}");
    }
    // Nothing may follow the last object.
    s.installed = false;
    heartbeatWake.notify_all();
    while (s.beating) heartbeatWake.wait(lock);
}
