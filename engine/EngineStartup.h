#pragma once

namespace norv {

// Builds the program-wide engine state in the order the engine relies on: processor flags,
// lookup tables, colour management, the four worker pools. Called once by main and by the test
// harness, on the thread that will report progress (the user-interface thread). A second call
// does nothing. `workers` > 0 bounds the run to that many worker threads (a batch run's
// --threads): poolMain with that many, poolRender's one worker for previews, poolNested and
// poolSpare not started; 0 gives the pools the processors of the affinity mask.
void engineStartup(int workers = 0);

// Tears down what engineStartup built, in the reverse order of dependence: pools first, then
// colour profiles. Call after every loop and job has ended.
void engineShutdown();

} // namespace norv
