/*
 * Owns a malloc'ed byte block together with its length. Copies go through assign, which allocates,
 * and blocks are released through clear, so the pointer and the count change together. Moves only
 * hand the pointer over and leave the source empty.
 */
#include "engine/image/IccProfileBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace norv {

// Both members still hold their defaults, null and 0, so the clear inside assign has nothing to
// free.
IccProfileBuffer::IccProfileBuffer(const IccProfileBuffer& other)
{
    assign(other.bytes, other.byteCount);
}

IccProfileBuffer::IccProfileBuffer(IccProfileBuffer&& other) noexcept
    : bytes(std::exchange(other.bytes, nullptr)), byteCount(std::exchange(other.byteCount, 0))
{
}

IccProfileBuffer& IccProfileBuffer::operator=(const IccProfileBuffer& other)
{
    copyFrom(other);
    return *this;
}

IccProfileBuffer& IccProfileBuffer::operator=(IccProfileBuffer&& other) noexcept
{
    if (this != &other) {
        // The old block has to go before its pointer is overwritten, or it would leak.
        clear();
        bytes = std::exchange(other.bytes, nullptr);
        byteCount = std::exchange(other.byteCount, 0);
    }
    return *this;
}

void IccProfileBuffer::clear()
{
    std::free(bytes);
    bytes = nullptr;
    byteCount = 0;
}

void IccProfileBuffer::assign(const void* source, int size)
{
    // Copy first: the source may be this buffer's own bytes.
    std::uint8_t* copy = nullptr;
    if (source && size > 0) {
        copy = static_cast<std::uint8_t*>(std::malloc(std::size_t(size)));
        if (!copy) {
            clear();
            throw std::bad_alloc();
        }
        std::memcpy(copy, source, std::size_t(size));
    }
    clear();
    bytes = copy;
    byteCount = copy ? size : 0;
}

void IccProfileBuffer::copyFrom(const IccProfileBuffer& other)
{
    // Without this test a self-copy would reallocate for nothing, and a failed allocation would
    // lose the bytes.
    if (this == &other) return;
    assign(other.bytes, other.byteCount);
}

} // namespace norv
