#pragma once

#include <cstdint>

namespace norv {

// The bytes of one ICC profile, owned (C heap), or empty (null, 0). Not synchronised; the owner
// (an image or the colour context) serialises its use. Every copy that cannot allocate throws
// std::bad_alloc and leaves the target empty.
class IccProfileBuffer
{
public:
    IccProfileBuffer() = default;
    // Empty when `other` has no data or size 0, else a copy of its bytes.
    IccProfileBuffer(const IccProfileBuffer& other);
    IccProfileBuffer(IccProfileBuffer&& other) noexcept;
    // Same as copyFrom; assigning a buffer to itself changes nothing.
    IccProfileBuffer& operator=(const IccProfileBuffer& other);
    IccProfileBuffer& operator=(IccProfileBuffer&& other) noexcept;
    ~IccProfileBuffer() { clear(); }

    // Frees the bytes; the buffer becomes empty.
    void clear();
    // Clears, then copies `size` bytes from `bytes` when `bytes` is not null and size is above 0.
    // `bytes` may point into this buffer's own data.
    void assign(const void* bytes, int size);
    // Clears, then copies the other buffer's bytes when it has any.
    void copyFrom(const IccProfileBuffer& other);

    const std::uint8_t* data() const { return bytes; }
    int size() const { return byteCount; }
    bool empty() const { return bytes == nullptr || byteCount <= 0; }

private:
    std::uint8_t* bytes = nullptr;
    int byteCount = 0;
};

} // namespace norv
