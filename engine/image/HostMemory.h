#pragma once

#include <cstdint>

namespace norv {

// The memory functions the host hands to image plug-ins (in the plug-in record and as the first
// three slots of HostCallbacks): plain C-heap blocks, so a block may be freed on either side.
// Thread-safe.

// A block of `bytes` bytes, or null when it cannot be had.
void* hostAlloc(std::uint32_t bytes);
// Frees `block` (when not null) and returns a fresh block of `bytes` bytes, or null. The old
// contents are not carried over.
void* hostReallocDiscard(void* block, std::uint32_t bytes);
// Frees `block` when it is not null.
void hostFree(void* block);

} // namespace norv
