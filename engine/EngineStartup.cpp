#include "engine/EngineStartup.h"

#include "lib/2D/HalfFloat.h"
#include "platform/cpu.h"

namespace norv {
namespace {
bool started = false;
}

void engineStartup()
{
    if (started)
        return;
    started = true;

    // Before any table is built from half floats and before any worker exists.
    cpuHasF16c = platform::cpuFeatures().f16c ? 1 : 0;
}

void engineShutdown()
{
    if (!started)
        return;
    started = false;
}

} // namespace norv
