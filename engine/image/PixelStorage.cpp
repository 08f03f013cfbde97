#include "engine/image/PixelStorage.h"

#include "platform/memory.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace norv {
namespace {

// Below this a request cannot meaningfully exhaust memory, and reading the system's memory
// status costs more than the allocation itself.
constexpr std::uint64_t budgetCheckThreshold = 4u << 20;

std::atomic<std::uint64_t> budgetOverride{0};
std::atomic<int> failureCountdown{-1};
std::atomic<long> liveAllocations{0};

// True when the injected countdown says this allocation must fail.
bool injectedFailure()
{
    int left = failureCountdown.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) return true;
        if (failureCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
    }
    return false;
}

// Pixels of a megabyte and more come straight from the system and go back to it when freed. In
// the C heap they stayed resident after their image went: a thousand views of 640 x 480 whose
// working pixels the seams take back one view at a time, on whichever worker renders it, left
// each worker's arena holding the most it ever held at once, 600 MB beside the seams' levels at
// the run's peak, which no trim gives back while live blocks sit between the free ones.
constexpr std::uint64_t mappedPixelBytes = 1u << 20;

// A few freed buffers wait for the next of their size: views of one camera are taken back and
// let go over and over, and fresh pages cost a fault each (three million in the seams of a
// thousand views). What waits is bounded, never the most a stage held, and under a ceiling on
// the process's memory a small share of it, as nothing else counts it.
std::uint64_t keptPixelBytes()
{
    const std::uint64_t ceiling = platform::memoryCeiling();
    const std::uint64_t most = std::uint64_t(64) << 20;
    return ceiling > 0 ? std::min(most, ceiling / 64) : most;
}

struct KeptBuffers
{
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint8_t*>> buffers; // size, pages
    std::uint64_t bytes = 0;
};

KeptBuffers& keptBuffers()
{
    // Never destroyed: images that outlive static destruction still free their pixels here.
    static KeptBuffers* const instance = new KeptBuffers;
    return *instance;
}

std::uint8_t* takeKeptBuffer(std::uint64_t bytes)
{
    KeptBuffers& kept = keptBuffers();
    std::lock_guard lock(kept.mutex);
    for (auto it = kept.buffers.rbegin(); it != kept.buffers.rend(); ++it)
        if (it->first == bytes) {
            std::uint8_t* pages = it->second;
            kept.buffers.erase(std::next(it).base());
            kept.bytes -= bytes;
            return pages;
        }
    return nullptr;
}

// False when the buffer does not fit beside those waiting: the caller unmaps it.
bool keepBuffer(std::uint8_t* pages, std::uint64_t bytes)
{
    KeptBuffers& kept = keptBuffers();
    std::lock_guard lock(kept.mutex);
    if (kept.bytes + bytes > keptPixelBytes()) return false;
    kept.buffers.emplace_back(bytes, pages);
    kept.bytes += bytes;
    return true;
}

std::uint8_t* heapAlloc(std::uint64_t bytes)
{
    if (injectedFailure()) return nullptr;
    void* p;
    if (bytes >= mappedPixelBytes) {
        p = takeKeptBuffer(bytes);
        // Pixels are written whole right after allocation (a load, a render): huge pages save
        // most of the page faults, which on a loaded machine cost more than the writing.
        if (!p)
            p = bytes >= budgetCheckThreshold ? platform::mapLargePages(std::size_t(bytes))
                                              : platform::mapPages(std::size_t(bytes));
    } else {
        p = std::malloc(bytes ? bytes : 1);
    }
    if (p) liveAllocations.fetch_add(1, std::memory_order_relaxed);
    return static_cast<std::uint8_t*>(p);
}

// bytes: what heapAlloc was asked for.
void heapFree(std::uint8_t* p, std::uint64_t bytes)
{
    if (!p) return;
    if (bytes < mappedPixelBytes)
        std::free(p);
    else if (!keepBuffer(p, bytes))
        platform::unmapPages(p, std::size_t(bytes));
    liveAllocations.fetch_sub(1, std::memory_order_relaxed);
}

std::uint8_t** pointerTable(std::uint64_t count)
{
    if (injectedFailure()) return nullptr;
    auto* p = new (std::nothrow) std::uint8_t*[count];
    if (p) liveAllocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void freePointerTable(std::uint8_t** p)
{
    if (!p) return;
    delete[] p;
    liveAllocations.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace

void checkImageMemoryBudget(std::uint64_t bytes)
{
    const std::uint64_t injected = budgetOverride.load(std::memory_order_relaxed);
    if (injected == 0 && bytes < budgetCheckThreshold) return;
    const std::uint64_t available = injected ? injected : platform::memoryStatus().availableBytes;
    // A status that could not be read (0) must not make every image fail.
    if (available != 0 && bytes > available) throw std::bad_alloc();
}

void setImageMemoryBudgetOverride(std::uint64_t bytes)
{
    budgetOverride.store(bytes, std::memory_order_relaxed);
}

void setImageAllocationFailureCountdown(int successfulAllocations)
{
    failureCountdown.store(successfulAllocations < 0 ? -1 : successfulAllocations, std::memory_order_relaxed);
}

long liveImageAllocations()
{
    return liveAllocations.load(std::memory_order_relaxed);
}

void PixelStorage::allocate(int width, int height, int bytesPerPixel)
{
    release();
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) throw std::bad_array_new_length();
    const int limit = blockLimit > 0 ? blockLimit : 1;
    std::uint64_t rowBytes = std::uint64_t(width) * std::uint64_t(bytesPerPixel);
    // The padded stride must still fit the int the row arithmetic of every caller uses.
    if (rowBytes > std::uint64_t(INT_MAX) - 7) throw std::bad_array_new_length();
    if (rowBytes * std::uint64_t(height) > std::uint64_t(limit))
        rowBytes = (rowBytes + 7) & ~std::uint64_t(7);
    const std::uint64_t total = rowBytes * std::uint64_t(height);
    const bool useBlocks = total > std::uint64_t(limit);
    const int rowsEach = useBlocks ? int(std::max<std::uint64_t>(1, std::uint64_t(limit) / rowBytes)) : 0;
    // Sums with the height in 64 bits: in int they overflow for the tallest sizes.
    const int count =
        useBlocks ? int((std::uint64_t(height) + std::uint64_t(rowsEach) - 1) / std::uint64_t(rowsEach)) : 0;

    checkImageMemoryBudget(total + (std::uint64_t(height) + std::uint64_t(count)) * sizeof(std::uint8_t*));

    stride = int(rowBytes);
    blocked = useBlocks;
    rowsPerBlock = rowsEach;
    blockCount = count;
    lastBlockRows = useBlocks ? height - (count - 1) * rowsEach : 0;
    bufferBytes = useBlocks ? 0 : total;
    try {
        if (!blocked) {
            buffer = heapAlloc(total);
            if (!buffer) throw std::bad_alloc();
        } else {
            blocks = pointerTable(std::uint64_t(blockCount));
            if (!blocks) throw std::bad_alloc();
            for (int i = 0; i < blockCount; ++i) blocks[i] = nullptr;
            for (int i = 0; i < blockCount; ++i) {
                const int rowsHere = std::min(rowsPerBlock, height - i * rowsPerBlock);
                blocks[i] = heapAlloc(std::uint64_t(rowsHere) * std::uint64_t(stride));
                // Stop at the first refusal: the blocks after it would only be freed again.
                if (!blocks[i]) throw std::bad_alloc();
            }
        }
        rows = pointerTable(std::uint64_t(height));
        if (!rows) throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        release();
        throw;
    }
    for (int y = 0; y < height; ++y)
        rows[y] = blocked ? blocks[y / rowsPerBlock] + std::size_t(y % rowsPerBlock) * std::size_t(stride)
                          : buffer + std::size_t(y) * std::size_t(stride);
}

void PixelStorage::release()
{
    if (blocks) {
        for (int i = 0; i < blockCount; ++i)
            heapFree(blocks[i], std::uint64_t(i + 1 == blockCount ? lastBlockRows : rowsPerBlock) * std::uint64_t(stride));
        freePointerTable(blocks);
        blocks = nullptr;
    }
    heapFree(buffer, bufferBytes);
    buffer = nullptr;
    bufferBytes = 0;
    freePointerTable(rows);
    rows = nullptr;
}

void PixelStorage::swap(PixelStorage& other)
{
    std::swap(rows, other.rows);
    std::swap(blockLimit, other.blockLimit);
    std::swap(rowsPerBlock, other.rowsPerBlock);
    std::swap(blockCount, other.blockCount);
    std::swap(stride, other.stride);
    std::swap(blocked, other.blocked);
    std::swap(blocks, other.blocks);
    std::swap(buffer, other.buffer);
    std::swap(bufferBytes, other.bufferBytes);
    std::swap(lastBlockRows, other.lastBlockRows);
}

} // namespace norv
