#include "engine/matching/EngineRandom.h"

namespace norv {

namespace {
// A thread that never seeds starts as if seeded with 1.
thread_local constinit std::uint32_t randomState = 1;
} // namespace

void engineSrand(std::uint32_t seed)
{
    randomState = seed;
}

int engineRand()
{
    randomState = randomState * 214013u + 2531011u;
    return int((randomState >> 16) & 0x7FFFu);
}

} // namespace norv
