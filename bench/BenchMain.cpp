/*
 * Runs the registered benchmarks with the engine started around them.
 */
#include "engine/EngineStartup.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Started only after the argument check, whose early return skips engineShutdown.
    norv::engineStartup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    norv::engineShutdown();
    return 0;
}
