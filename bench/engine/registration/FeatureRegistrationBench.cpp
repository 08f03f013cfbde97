// The feature registration driver on synthetic panoramas of 50 and 200 views, beside the peer
// optimiser on the same control points in the same run (pairwise start, then field of view and
// orientations). Prints both times, the ratio peer / ours, both RMS errors in the registration's
// own measure, and our peak resident memory.

#include "bench/PeakMemory.h"
#include "engine/geometry/ImageParams.h"
#include "engine/registration/FeatureRegistration.h"
#include "tests/engine/registration/SyntheticPanorama.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace norv::QMRegistration;
using namespace norv::QMRegistration::synthetic;
using Clock = std::chrono::steady_clock;

// Checked for on disk in each iteration. Where it is absent, the bench still reports its own time,
// error and memory, and leaves out the peer counters and the ratio.
const char* const peerProgram = "/usr/bin/autooptimiser";

void featureRegistration(benchmark::State& state)
{
    const int views = int(state.range(0));
    const int rows = views >= 200 ? 5 : 3;
    // Rounds up so that the rows hold at least the requested views: 50 views give 3 rows of 17
    // columns, 200 give 5 rows of 40. The field of view below follows from the columns: 360 / 17 /
    // 0.6 is about 35.3 degrees, and 360 / 40 / 0.6 is 15.
    const int columns = (views + rows - 1) / rows;
    // Neighbouring views overlap by about 40 %, whatever the count.
    const double hfov = std::min(60.0, 360.0 / columns / 0.6);
    for (auto _ : state) {
        // Built anew in each iteration, before the clock starts, because the registration leaves
        // its result in the panorama's own images, where orientationsOf reads it afterwards.
        auto p = makePanorama(views, hfov, Lens{0, {0, 0, 0, 0}}, 0.3, 30, 5, rows, 360.0);
        std::vector<LensGroup> lenses(1);
        lenses[0].lensMode = 0;
        // Starts from a field of view 10 % too wide, so the focal length has to be found as well.
        // The peer's project is written with the same hfov * 1.1.
        lenses[0].focalPixels = focalFromFieldOfView(p->width, hfov * 1.1, 0);
        // Comes after the scene is built, so that a passing peak during its construction does not
        // count, and before the clock starts, so that the reset is not timed.
        benchsupport::resetPeakResident();
        const auto start = Clock::now();
        FeatureRegistration reg(p->images, lenses, nullptr, norv::AlignmentPresets{});
        reg.alignIncrementally(p->set, ProgressSpan{}, {}, p->graph, true, false, false);
        const double ours = std::chrono::duration<double>(Clock::now() - start).count();
        // The benchmark uses manual time, so the reported figure is this span alone: construction
        // of the registration and its alignment, without the scene or the peer's run.
        state.SetIterationTime(ours);
        state.counters["ours_s"] = ours;
        state.counters["peak_MB"] = double(benchsupport::peakResidentBytes()) / (1 << 20);
        state.counters["pairs"] = p->set.pairCount();
        state.counters["points"] = [&] {
            int n = 0;
            for (auto* pair : p->set.pairs)
                n += pair->pointCount();
            return n;
        }();
        state.counters["rms_ours_px"] = rmsPixelsAt(*p, orientationsOf(*p));
        state.counters["rotation_ours_deg"] = worstRelativeRotationError(*p);
        state.counters["optimisations"] = reg.optimisationCount;
        if (!std::filesystem::exists(peerProgram))
            continue;
        // The process id keeps the files of two benches running at once apart.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("norv-peer-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        const std::string in = (folder / "in.pto").string(), out = (folder / "out.pto").string();
        writePeerProject(*p, hfov * 1.1, in);
        // The paths are quoted for the shell, and both output streams are discarded so that
        // printing to a terminal does not slow the peer.
        const std::string command =
            std::string(peerProgram) + " -q -p -n -o '" + out + "' '" + in + "' >/dev/null 2>&1";
        const auto peerStart = Clock::now();
        // Blocks until the peer has ended, so its wall time also holds the start of the shell and
        // the process and the reading and writing of project files.
        const int status = std::system(command.c_str());
        const double peer = std::chrono::duration<double>(Clock::now() - peerStart).count();
        rusage usage{};
        // Covers children that have ended and been waited for, which std::system has done by now.
        // ru_maxrss is the largest single child so far, in kilobytes on Linux, hence the division
        // by 1024 below.
        getrusage(RUSAGE_CHILDREN, &usage);
        const std::vector<Orientation> solution = readPeerProject(out);
        // Removed before the result is judged, so a failed run leaves no files behind either.
        std::filesystem::remove_all(folder);
        // The solution is compared view by view with the panorama, so a project with a different
        // number of orientations counts as a failure too.
        if (status != 0 || solution.size() != p->images.size()) {
            state.SkipWithError("the peer optimiser failed");
            break;
        }
        state.counters["peer_s"] = peer;
        state.counters["peer_peak_MB"] = double(usage.ru_maxrss) / 1024.0;
        // Above 1 when our registration is the faster: 6 s for the peer against 2 s for ours gives
        // 3.
        state.counters["ratio"] = peer / ours;
        state.counters["rms_peer_px"] = rmsPixelsAt(*p, solution);
        state.counters["rotation_peer_deg"] = worstRelativeRotationError(*p, solution);
    }
}
// One iteration for each size, since a single one already aligns the whole panorama twice, once
// here and once in the peer.
BENCHMARK(featureRegistration)->Arg(50)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
