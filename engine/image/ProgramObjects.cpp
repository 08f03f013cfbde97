/*
 * Holds the one instance in an optional, so explicit calls decide its lifetime.
 */
#include "engine/image/ProgramObjects.h"

#include <cassert>
#include <optional>

namespace norv {
namespace {
std::optional<ProgramObjects> objects;
}

ProgramObjects& programObjects()
{
    assert(objects && "program-wide objects used outside engine start-up and shutdown");
    return *objects;
}

void createProgramObjects()
{
    // Emplacing again would destroy the existing objects under references already handed out.
    if (!objects) objects.emplace();
}

void destroyProgramObjects()
{
    objects.reset();
}

} // namespace norv
