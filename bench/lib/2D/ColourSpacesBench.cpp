#include "lib/2D/ColourSpaces.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// One conversion: 65,536 inverse-curve evaluations and 256 forward ones. It runs twice for
// every change of a document's working space.
void BM_BuildColourSpaceConversion(benchmark::State& state)
{
    const int source = int(state.range(0)), destination = int(state.range(1));
    auto out = std::make_unique<norv::ColourSpaceConversion>();
    for (auto _ : state) {
        norv::buildColourSpaceConversion(*out, norv::colourSpaceTable[source], norv::colourSpaceTable[destination]);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetLabel(std::string(norv::colourSpaceTable[source].name) + "->" + norv::colourSpaceTable[destination].name);
}
BENCHMARK(BM_BuildColourSpaceConversion)->Args({5, 0})->Args({0, 5})->Args({5, 2})->Unit(benchmark::kMillisecond);

} // namespace
