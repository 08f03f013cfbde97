#include "engine/EngineStartup.h"

namespace norv {
namespace {
bool started = false;
}

void engineStartup()
{
    if (started)
        return;
    started = true;
}

void engineShutdown()
{
    if (!started)
        return;
    started = false;
}

} // namespace norv
