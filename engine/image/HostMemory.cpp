#include "engine/image/HostMemory.h"

#include <cstdlib>

namespace norv {

void* hostAlloc(std::uint32_t bytes)
{
    return std::malloc(bytes);
}

void* hostReallocDiscard(void* block, std::uint32_t bytes)
{
    // Free first: a plug-in growing a large buffer never needs the old and the new one at once.
    std::free(block);
    return std::malloc(bytes);
}

void hostFree(void* block)
{
    std::free(block);
}

} // namespace norv
