#include "engine/image/HostMemory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace norv;

TEST(HostMemory, BlocksCanBeReplacedAndFreedOnEitherSide)
{
    void* block = hostAlloc(64);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, 64);
    block = hostReallocDiscard(block, 1 << 20);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0, 1 << 20); // the whole new size is usable
    hostFree(block);

    void* fresh = hostReallocDiscard(nullptr, 16);
    ASSERT_NE(fresh, nullptr);
    std::free(fresh); // plain C heap: a plug-in may free what the host allocated
    hostFree(nullptr);
}

} // namespace
