// Rebuilding a correction's tables after a parameter change, with unchanged weights (curves from
// the caches) and with new weights (the model evaluated and inverted), without and with
// vignetting (257 radius rows in parallel): BM_RebuildTables/<weights>/<vignetting>.
#include "engine/photometric/ColourCorrection.h"
#include "engine/photometric/ResponseCurves.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace norv;

void rebuild(benchmark::State& state, bool newWeights, bool vignetting)
{
    ColourCorrection c;
    c.vignettingEnabled = vignetting;
    c.whiteBalanceEnabled = true;
    c.cameraWhiteBalance[0] = 1.1f;
    for (auto _ : state) {
        if (newWeights) invalidateCurveCaches();
        c.exposure += 0.001f;
        c.rebuildTables();
        benchmark::DoNotOptimize(c.levelLutRed.get());
    }
    state.SetItemsProcessed(state.iterations());
}

const bool registered = [] {
    for (bool newWeights : {false, true})
        for (bool vignetting : {false, true})
            benchmark::RegisterBenchmark((std::string("BM_RebuildTables/") +
                                          (newWeights ? "NewWeights" : "Cached") +
                                          (vignetting ? "/Vignetting" : "/Levels"))
                                             .c_str(),
                                         rebuild, newWeights, vignetting);
    return true;
}();

} // namespace
