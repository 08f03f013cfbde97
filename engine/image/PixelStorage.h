#pragma once

#include <cstdint>

namespace norv {

// Pixel memory of large images is split into blocks of at most this many bytes, so that no single
// allocation of a large image has to succeed in one piece.
inline constexpr int defaultBlockLimit = 32768000;

// The rows of an in-memory image: one buffer, or blocks of at most `blockLimit` bytes (from the
// C heap below a megabyte, straight from the system above), plus the table of row pointers
// (every layout is read through `rows`, so loops never care which one it is). Owned by the image that embeds it; no locks: allocation, release and swap
// must not overlap any other use, while different rows may be written from several threads.
struct PixelStorage
{
    std::uint8_t** rows = nullptr; // height entries, the first byte of each row
    int blockLimit = defaultBlockLimit;
    int rowsPerBlock = 0; // blocked layouts only
    int blockCount = 0;   // blocked layouts only
    int stride = 0;       // bytes from one row start to the next inside a block
    bool blocked = false;
    std::uint8_t** blocks = nullptr; // blockCount blocks, or null
    std::uint8_t* buffer = nullptr;  // the one buffer, or null when blocked
    std::uint64_t bufferBytes = 0;   // the one buffer's size
    int lastBlockRows = 0;           // rows of the last block (blocked layouts only)

    PixelStorage() = default;
    PixelStorage(const PixelStorage&) = delete;
    PixelStorage& operator=(const PixelStorage&) = delete;
    ~PixelStorage() { release(); }

    bool hasMemory() const { return blocked ? blocks != nullptr : buffer != nullptr; }

    // Releases what is held, then lays out and allocates width x height pixels of bytesPerPixel
    // bytes. Rows are tightly packed in one buffer when they fit in `blockLimit` bytes, else padded
    // to 8 bytes and spread over blocks (one row per block when a single row exceeds the limit).
    // Throws std::bad_array_new_length (a std::bad_alloc) for a size <= 0 or a row that cannot be
    // represented, and std::bad_alloc when the memory budget refuses the request or an
    // allocation fails; either way nothing is held afterwards.
    void allocate(int width, int height, int bytesPerPixel);
    // Frees every block and the block table, or the buffer, then the row table.
    void release();
    void swap(PixelStorage& other);
};

// Throws std::bad_alloc when `bytes` more would not fit in the memory the system can still give
// without swapping. Linux overcommits: a large malloc "succeeds" and the process is killed when
// the pages are touched, so image allocations ask first. Cheap requests are not checked.
void checkImageMemoryBudget(std::uint64_t bytes);

// Test hooks (not for production code): the budget used in place of the system's available
// memory (0 = the system's), and a countdown after which every pixel, block-table or row-table
// allocation fails (-1 = never). `liveImageAllocations` counts the allocations held right now.
void setImageMemoryBudgetOverride(std::uint64_t bytes);
void setImageAllocationFailureCountdown(int successfulAllocations);
long liveImageAllocations();

} // namespace norv
