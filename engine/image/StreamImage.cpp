#include "engine/image/StreamImage.h"

#include "engine/host/Folders.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/SwapCodec.h"
#include "engine/parallel/ThreadPool.h"
#include "platform/diskspace.h"
#include "platform/folders.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/tempfiles.h"

#include <zstd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace norv::QMRenderer {
namespace {

// The image system: every registered image, the byte budget and the one buffer through which
// every swap transfer passes.
struct Registry
{
    // Guards the list, the cursor and every eviction; block loads take it to account their block.
    std::mutex registryMutex;
    std::vector<StreamImage*> images;
    std::atomic<int> imageCount{0};
    // Blocks are also freed outside registryMutex (discard, flush, release), hence atomic.
    std::atomic<std::int64_t> residentBytes{0};
    std::atomic<std::int64_t> maxMemoryAllowed{134217728};
    int imageCursor = 0;
    std::atomic<bool> initialised{false};
    std::uint64_t totalPhysical = 0;
    std::uint64_t availableVirtual = 0;
    std::atomic<std::int64_t> memoryLimit{0};
    // What a shared memory group leaves the pixels now (followMemoryBounds); 0: no bound.
    std::atomic<std::int64_t> groupRoom{0};
    std::atomic<std::int64_t> layoutBlockBytes{StreamImage::maxBlockBytes};
    // The largest block the budget lays images out in (see updateMemoryBudget).
    std::atomic<std::int64_t> budgetBlockBytes{StreamImage::maxBlockBytes};
    // Pixels of the run held outside the image system (a source decoded whole before it is
    // copied into blocks): the blocks make room for them as for one of their own.
    std::atomic<std::int64_t> outsideBytes{0};
    std::atomic<StreamImage::SwapWriter> writer{nullptr};

    // Serialises every swap transfer of every image; innermost lock. Also guards the folder.
    std::mutex swapIoMutex;
    std::unique_ptr<std::uint8_t[]> swapIoBuffer;
    // Written under swapIoMutex; read by the budget checks, which count the buffer against it.
    std::atomic<std::size_t> swapIoBufferBytes{0};
    std::string swapFolder;
    // Swap writes refused for want of room on the disk, program-wide.
    std::atomic<std::uint64_t> writesRefusedForSpace{0};
    // Bytes the swap files hold on the disk (every slot up to the end of the longest code
    // written to it), now and at most since the last reset.
    std::atomic<std::int64_t> swapDiskBytes{0};
    std::atomic<std::int64_t> swapDiskPeak{0};
    // The swap folder keeps its files in memory (a tmpfs) and the run is bounded: inside a memory
    // group the swap files' pages are charged to the group, so they count against the budget.
    std::atomic<bool> swapInMemory{false};
    // There, what the folder's other files take (the run's cache files, kept from the load to
    // the render), measured when the budget is recomputed: they are the group's memory as well.
    std::atomic<std::int64_t> otherFilesInMemory{0};
    // The swap folder keeps its files in memory (whatever bounds the run): blocks go there as
    // zstd frames, which take a fraction of the run-length code's pages on photographs. Under
    // swapIoMutex, made on the first use and kept (the registry lives as long as the process).
    std::atomic<bool> swapCompressed{false};
    ZSTD_CCtx* compressor = nullptr;
    ZSTD_DCtx* decompressor = nullptr;
    // The differences of a piece of the block being written (writeCompressedBlock).
    std::unique_ptr<std::uint8_t[]> differences;
};

// What of the budget the swap folder takes: all its files hold when they are kept in memory,
// else none.
std::int64_t swapBytesInMemory(Registry& reg)
{
    return reg.swapInMemory.load(std::memory_order_relaxed) ? reg.swapDiskBytes.load() + reg.otherFilesInMemory.load()
                                                            : 0;
}

// Measures what the swap folder holds besides the swap files, where it is memory.
void measureOtherFilesInMemory(Registry& reg)
{
    std::int64_t other = 0;
    if (reg.swapInMemory.load()) {
        std::string folder;
        {
            std::lock_guard io(reg.swapIoMutex);
            folder = reg.swapFolder;
        }
        other = std::max<std::int64_t>(0, std::int64_t(platform::folderFileBytes(folder)) - reg.swapDiskBytes.load());
    }
    reg.otherFilesInMemory.store(other);
}

void addSwapDiskBytes(Registry& reg, std::int64_t bytes)
{
    const std::int64_t now = reg.swapDiskBytes.fetch_add(bytes) + bytes;
    std::int64_t peak = reg.swapDiskPeak.load();
    while (now > peak && !reg.swapDiskPeak.compare_exchange_weak(peak, now)) {
    }
}

// The smallest blocks a small budget lays images out in.
constexpr std::int64_t minLayoutBlockBytes = std::int64_t(1) << 20;

// Block memory. Blocks come straight from the system unless they are only a few pages: the C
// heap kept freed blocks of a few MiB (its mapping threshold rises past them after the first
// free), so a process streaming an image beyond the budget held two to two and a half times
// the budget; and blocks of the coarse pyramid levels, loaded on one worker and freed on
// another, fragmented the workers' heaps by a few MiB under a small budget. Freed blocks stay
// as spare blocks for the next loads, as far as the budget leaves room beside the resident ones
// (a released image leaves a sixteenth of it), so streaming costs no fresh pages either, up to
// maxSpareBytes. They count against the budget. The mutex is innermost.
constexpr std::size_t mappedBlockBytes = 16 * 1024;

// The pages a mapping is made of.
constexpr std::size_t pageBytes = 4096;

// The size from which a fresh block can be backed by huge pages (platform::mapLargePages).
constexpr std::size_t largePageBytes = std::size_t(2) << 20;

// Blocks above this size are filled by the pool; smaller ones on the loading thread.
constexpr std::int64_t parallelFillBytes = 8 << 20;

struct SpareBlocks
{
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::uint8_t*>> blocks; // size, memory
    std::size_t bytes = 0;
};

SpareBlocks& spareBlocks()
{
    // Never destroyed: images that outlive static destruction still free their blocks here.
    static SpareBlocks* const instance = new SpareBlocks;
    return *instance;
}

std::size_t blockAllocationBytes(std::int64_t size)
{
    return std::size_t((size + 63) / 64 * 64);
}

std::int64_t spareBytes()
{
    SpareBlocks& spare = spareBlocks();
    std::lock_guard lock(spare.mutex);
    return std::int64_t(spare.bytes);
}

// A freed block for `size` bytes whose pages are still backed: one of that size (the newest),
// else the smallest larger one shrunk, else the newest grown where it lies; null when none fits
// so.
// Pages fresh from the system cost a fault each at their first write (several times the cost
// of the copy a load does), and a mapping grown by moving it costs as much, all of them again.
std::uint8_t* takeSpareBlock(std::int64_t size)
{
    const std::size_t bytes = blockAllocationBytes(size);
    if (bytes < mappedBlockBytes) return nullptr;
    SpareBlocks& spare = spareBlocks();
    std::lock_guard lock(spare.mutex);
    auto chosen = spare.blocks.end();
    for (auto it = spare.blocks.begin(); it != spare.blocks.end(); ++it) {
        const bool exact = chosen != spare.blocks.end() && chosen->first == bytes;
        const bool smaller = chosen == spare.blocks.end() || it->first < chosen->first;
        if (it->first == bytes || (it->first > bytes && !exact && smaller)) chosen = it;
    }
    if (chosen != spare.blocks.end()) {
        const auto [old, data] = *chosen;
        // A much larger block (a view's pixels, when the next loads are a level window's small
        // blocks) is split at a page: its backed rest stays spare for the next loads instead of
        // going back to the system, which the next view's load then faulted in afresh.
        const std::size_t head = (bytes + pageBytes - 1) / pageBytes * pageBytes;
        if (old >= head + mappedBlockBytes) {
            *chosen = {old - head, data + head};
            spare.bytes -= head;
            return data;
        }
        if (old != bytes && !platform::resizeMappedPagesInPlace(data, old, bytes)) return nullptr;
        spare.blocks.erase(chosen);
        spare.bytes -= old;
        return data;
    }
    if (spare.blocks.empty()) return nullptr;
    const auto [old, data] = spare.blocks.back();
    if (!platform::resizeMappedPagesInPlace(data, old, bytes)) return nullptr;
    spare.blocks.pop_back();
    spare.bytes -= old;
    return data;
}

// Memory for a block that no spare one could give. zeroed: set when the memory is fresh from
// the system and so holds zeros throughout.
std::uint8_t* allocateBlock(std::int64_t size, bool& zeroed)
{
    const std::size_t bytes = blockAllocationBytes(size);
    zeroed = bytes >= mappedBlockBytes;
    if (!zeroed) return static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes));
    return static_cast<std::uint8_t*>(platform::mapLargePages(bytes));
}

// The most the spare blocks hold, whatever the budget leaves: what the next loads reuse is what
// a pass frees just before them (a band, a group's footprint), while a budget of gigabytes let
// the spare blocks of a seam stage and a blend keep 300 to 500 MB resident beside their levels,
// a fifth of a thousand-view run's peak.
constexpr std::int64_t maxSpareBytes = std::int64_t(256) << 20;

// Unmaps the oldest spare blocks until they hold at most `limit` bytes (and maxSpareBytes).
void trimSpareBlocks(std::int64_t limit)
{
    limit = std::min(limit, maxSpareBytes);
    std::vector<std::pair<std::size_t, std::uint8_t*>> dropped;
    SpareBlocks& spare = spareBlocks();
    {
        std::lock_guard lock(spare.mutex);
        std::size_t n = 0;
        while (std::int64_t(spare.bytes) > std::max<std::int64_t>(limit, 0) && n < spare.blocks.size()) {
            dropped.push_back(spare.blocks[n]);
            spare.bytes -= spare.blocks[n].first;
            ++n;
        }
        spare.blocks.erase(spare.blocks.begin(), spare.blocks.begin() + std::ptrdiff_t(n));
    }
    for (const auto& [b, d] : dropped) platform::unmapPages(d, b);
}

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Block size for an image laid out now.
std::int64_t layoutBytes()
{
    return std::min(registry().layoutBlockBytes.load(), registry().budgetBlockBytes.load());
}

// A freed block stays for reuse: it moves from the resident bytes to the spare ones, so what
// the image system holds does not grow. Loads trim the spare blocks to what the budget leaves
// beside the resident ones, and a released image leaves at most a sixteenth of the budget.
void releaseBlock(std::uint8_t* data, std::int64_t size)
{
    const std::size_t bytes = blockAllocationBytes(size);
    if (bytes < mappedBlockBytes) return std::free(data);
    {
        SpareBlocks& spare = spareBlocks();
        std::lock_guard lock(spare.mutex);
        spare.blocks.emplace_back(bytes, data);
        spare.bytes += bytes;
    }
    trimSpareBlocks(registry().maxMemoryAllowed.load());
}

// Grows the swap buffer to hold `bytes` (the code of the largest block transferred so far);
// swapIoMutex held. It is sized by what the blocks need, not reserved for the largest block
// there could be: under a small budget a buffer of a few pages is all the transfers touch.
bool ensureSwapBuffer(Registry& reg, std::size_t bytes)
{
    if (reg.swapIoBufferBytes.load() >= bytes) return true;
    bytes = (bytes + 4095) / 4096 * 4096;
    std::unique_ptr<std::uint8_t[]> bigger(new (std::nothrow) std::uint8_t[bytes]);
    if (!bigger) return false;
    reg.swapIoBuffer = std::move(bigger);
    reg.swapIoBufferBytes.store(bytes);
    return true;
}

// The zstd level of swap files in memory: the fastest of the regular levels. Its window (at most
// 512 KiB) keeps the coder's own memory to about a MiB each way.
constexpr int swapCompressionLevel = 1;
// The length field's top bit marks a slot that holds a zstd frame rather than the run-length code
// (lengths stay below 2^31: see the stride check of the layout).
constexpr std::uint32_t compressedSlotBit = 0x80000000u;
// The piece of a block whose differences are taken at once.
constexpr std::size_t swapDifferenceBytes = std::size_t(256) << 10;
// A frame from the swap file is untrusted: one that asks for a window beyond this is refused.
constexpr int swapWindowLogMax = 23;

// swapIoMutex held. Writes `size` bytes of a block as one zstd frame behind the slot's length
// field at `offset`, through the swap buffer, then the field. What goes into the frame is each
// byte less the byte one pixel (`stride` bytes) before it: a general coder finds no repeats in a
// photograph's pixels, whose noise differs from pixel to pixel, but packs the small differences
// of neighbours well. Returns the frame's length; 0 when it would not fit the slot (the
// run-length code's bound) or no coder can be had (the block is then written in that code, over
// whatever was written), -1 when a write failed (errno says why).
std::int64_t writeCompressedBlock(Registry& reg, int fd, std::uint64_t offset, const std::uint8_t* data,
                                  std::size_t size, std::size_t stride, StreamImage::SwapWriter write)
{
    if (!reg.compressor) reg.compressor = ZSTD_createCCtx();
    if (!reg.differences) reg.differences.reset(new (std::nothrow) std::uint8_t[swapDifferenceBytes]);
    ZSTD_CCtx* const coder = reg.compressor;
    std::uint8_t* const differences = reg.differences.get();
    if (!coder || !differences) return 0;
    ZSTD_CCtx_reset(coder, ZSTD_reset_session_only);
    // The frame's checksum tells a slot damaged in the file from the block's pixels.
    if (ZSTD_isError(ZSTD_CCtx_setParameter(coder, ZSTD_c_compressionLevel, swapCompressionLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(coder, ZSTD_c_checksumFlag, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(coder, size)))
        return 0;
    const std::size_t limit = swapCodeBound(size);
    std::uint8_t* const buffer = reg.swapIoBuffer.get();
    const std::size_t capacity = reg.swapIoBufferBytes.load();
    std::size_t length = 0;
    for (std::size_t at = 0; at < size; at += swapDifferenceBytes) {
        const std::size_t n = std::min(swapDifferenceBytes, size - at);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = at + i;
            differences[i] = j >= stride ? std::uint8_t(data[j] - data[j - stride]) : data[j];
        }
        const ZSTD_EndDirective mode = at + n == size ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer in{differences, n, 0};
        for (std::size_t left = 1; mode == ZSTD_e_end ? left != 0 : in.pos < in.size;) {
            ZSTD_outBuffer out{buffer, capacity, 0};
            left = ZSTD_compressStream2(coder, &out, &in, mode);
            if (ZSTD_isError(left) || length + out.pos > limit) return 0;
            if (out.pos > 0 && !write(fd, offset + 4 + length, buffer, out.pos)) return -1;
            length += out.pos;
        }
    }
    const std::uint32_t value = std::uint32_t(length) | compressedSlotBit;
    std::uint8_t field[4];
    for (int i = 0; i < 4; ++i) field[i] = std::uint8_t(value >> (8 * i)); // little-endian
    return write(fd, offset, field, 4) ? std::int64_t(length) : -1;
}

// swapIoMutex held. Decodes a slot's zstd frame of `length` bytes, read piece by piece through the
// swap buffer by `read(at, to, n)`, into exactly `size` bytes; false for a failed read, a frame
// that is not exactly one block's, or bytes left over. Adds back what writeCompressedBlock took
// of each byte.
template <class Read>
bool readCompressedBlock(Registry& reg, const Read& read, std::size_t length, std::uint8_t* data, std::size_t size,
                         std::size_t stride)
{
    if (!reg.decompressor) {
        reg.decompressor = ZSTD_createDCtx();
        if (reg.decompressor) ZSTD_DCtx_setParameter(reg.decompressor, ZSTD_d_windowLogMax, swapWindowLogMax);
    }
    ZSTD_DCtx* const decoder = reg.decompressor;
    if (!decoder) return false;
    ZSTD_DCtx_reset(decoder, ZSTD_reset_session_only);
    std::uint8_t* const buffer = reg.swapIoBuffer.get();
    const std::size_t capacity = reg.swapIoBufferBytes.load();
    ZSTD_outBuffer out{data, size, 0};
    std::size_t left = 1;
    for (std::size_t at = 0; at < length;) {
        const std::size_t n = std::min(capacity, length - at);
        if (!read(at, buffer, n)) return false;
        at += n;
        ZSTD_inBuffer in{buffer, n, 0};
        while (in.pos < in.size) {
            // The frame has ended with code left, or asks for more than the block holds.
            if (left == 0) return false;
            const std::size_t before = in.pos + out.pos;
            left = ZSTD_decompressStream(decoder, &out, &in);
            if (ZSTD_isError(left) || in.pos + out.pos == before) return false;
        }
    }
    if (left != 0 || out.pos != size) return false;
    // The frame holds each byte less the one a pixel before it.
    for (std::size_t j = stride; j < size; ++j) data[j] = std::uint8_t(data[j] + data[j - stride]);
    return true;
}

// Swap transfers go through the buffer in pieces of about this size (and a packet of the code,
// at most 1 + 128 units of 6 bytes, always fits one piece).
constexpr std::size_t swapReadPieceBytes = std::size_t(1) << 20;

// After a transfer, swapIoMutex held: a buffer grown past an eighth of the budget (a block of
// the large default layout under a small budget) is not kept, so what the budget allows stays
// with the blocks.
void trimSwapBuffer(Registry& reg)
{
    if (std::int64_t(reg.swapIoBufferBytes.load()) <= reg.maxMemoryAllowed.load() / 8) return;
    reg.swapIoBuffer.reset();
    reg.swapIoBufferBytes.store(0);
}

// Bytes the image system holds besides its resident blocks: the swap buffer and the freed
// blocks kept for reuse. Both count against the budget.
std::int64_t overheadBytes(Registry& reg)
{
    return std::int64_t(reg.swapIoBufferBytes.load()) + spareBytes();
}

// The budget of the memory status taken at start-up, the free address space, the ceiling set
// for the whole run and what a shared memory group leaves now. Of the group's room the pixels get
// the budget rule's share, without its floor: the floor is no room the others leave.
std::int64_t boundedBudget(const Registry& reg)
{
    std::int64_t budget = StreamImage::computeMemoryBudget(reg.totalPhysical, reg.availableVirtual);
    if (const std::int64_t limit = reg.memoryLimit.load(); limit > 0) budget = std::min(budget, limit);
    if (const std::int64_t room = reg.groupRoom.load(); room > 0)
        budget = std::min({budget, StreamImage::computeMemoryBudget(std::uint64_t(room), 0), room});
    return budget;
}

// Registry mutex held. Makes room for a new block of `size` bytes (0: none) and counts it as
// resident: evicts blocks (evictOne, one at a time) until the resident ones, the swap buffer and
// the new one fit the budget, takes a spare block for the new one when one fits, and unmaps the
// spare blocks the budget leaves no room for. Returns the spare block taken, or null.
std::uint8_t* fitBudgetLocked(Registry& reg, std::int64_t size, bool (*evictOne)())
{
    const std::int64_t budget = reg.maxMemoryAllowed.load();
    const auto fixed = [&] {
        return reg.residentBytes.load() + std::int64_t(reg.swapIoBufferBytes.load()) + reg.outsideBytes.load() +
               swapBytesInMemory(reg);
    };
    while (fixed() + size > budget) {
        const std::int64_t before = fixed();
        if (!evictOne()) break;
        // Swap files in memory: a block whose code takes as much as the block frees nothing, and
        // the blocks are not all sent round for it.
        if (reg.swapInMemory.load(std::memory_order_relaxed) && fixed() >= before) break;
    }
    std::uint8_t* data = size > 0 ? takeSpareBlock(size) : nullptr;
    // The new block counts from here on, taken from the spare ones or not.
    if (size > 0) reg.residentBytes.fetch_add(size);
    trimSpareBlocks(budget - fixed());
    return data;
}

// Registry mutex held, the new block of `size` counted. With the swap files in memory, blocks
// past the budget that no eviction could free are memory the bound does not have: a new block
// then fails as an allocation does (the run ends, saying it needs more memory), where holding it
// would see the kernel end the process. An eighth of the budget beyond it is left for the
// blocks pinned at once.
bool swapFilesOverrunBudget(Registry& reg, std::int64_t size)
{
    if (!reg.swapInMemory.load(std::memory_order_relaxed)) return false;
    const std::int64_t budget = reg.maxMemoryAllowed.load();
    const std::int64_t held = reg.residentBytes.load() + std::int64_t(reg.swapIoBufferBytes.load()) +
                              reg.outsideBytes.load() + swapBytesInMemory(reg);
    return held > budget + budget / 8 && held - size > 0;
}

// Fill values of fresh blocks, one pixel in memory order; null when the type has no fill.
struct FillValue
{
    std::uint8_t bytes[16] = {};
    int size = 0;
    bool zero = true;
};

bool fillValueFor(int pixelType, int fillMode, FillValue& value)
{
    auto put16 = [&](std::uint16_t b, std::uint16_t g, std::uint16_t r, std::uint16_t a) {
        const std::uint16_t words[4] = {b, g, r, a};
        std::memcpy(value.bytes, words, 8);
        value.size = 8;
    };
    const int mode = fillMode & 3;
    switch (pixelType) {
    case PixelType::Rgba8: {
        const std::uint8_t c = (mode == 1 || mode == 3) ? 255 : 0;
        const std::uint8_t t = mode >= 2 ? 255 : 0;
        const std::uint8_t px[4] = {c, c, c, t};
        std::memcpy(value.bytes, px, 4);
        value.size = 4;
        break;
    }
    case PixelType::Gray8:
        value.bytes[0] = (mode == 1 || mode == 3) ? 255 : 0;
        value.size = 1;
        break;
    case PixelType::Rgba16:
    case PixelType::Rgba16Signed: {
        const std::uint16_t white = pixelType == PixelType::Rgba16 ? 65535 : 32767;
        const std::uint16_t c = (mode == 1 || mode == 3) ? white : 0;
        put16(c, c, c, mode >= 2 ? 65535 : 0);
        break;
    }
    case PixelType::RgbaHalf: {
        const std::uint16_t one = 0x3C00;
        static const std::uint16_t modes[4][4] = {
            {0, 0, 0, one}, {one, one, one, one}, {0, 0, 0, 0}, {one, one, one, 0}};
        put16(modes[mode][0], modes[mode][1], modes[mode][2], modes[mode][3]);
        break;
    }
    case PixelType::RgbaFloat:
        value.size = 16; // empty black whatever the mode
        break;
    case PixelType::GrayFloat:
        value.size = 4;
        break;
    default:
        return false;
    }
    value.zero = std::all_of(value.bytes, value.bytes + value.size, [](std::uint8_t b) { return b == 0; });
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The image system

bool StreamImage::initImageSystem(const std::u16string& swapFolder)
{
    Registry& reg = registry();
    std::string folder = platform::toUtf8(swapFolder);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // A folder that cannot be made private is not used: swap files hold the user's pictures.
    const bool privateFolder =
        !folder.empty() && platform::makePrivateFolder(folder) == platform::PrivateFolder::Ready;
    if (!privateFolder) folder = platform::toUtf8(defaultSwapFolder());
    {
        std::lock_guard io(reg.swapIoMutex);
        reg.swapFolder = folder;
    }
    const bool inMemory = platform::isMemoryFileSystem(folder);
    reg.swapInMemory.store(platform::memoryCeiling() > 0 && inMemory);
    reg.swapCompressed.store(inMemory);
    if (!reg.initialised.load()) {
        const platform::MemoryStatus status = platform::memoryStatus();
        reg.totalPhysical = status.totalBytes;
        // Inside a control group what the process (and the group's other processes) already hold
        // counts against the same limit as the blocks: the budget is a share of what is left.
        if (platform::inLimitedControlGroup() && platform::memoryCeiling() == 0)
            reg.totalPhysical = std::min(status.totalBytes, status.availableBytes);
        platform::fitHeapToAddressLimit();
        platform::serveLargeBuffersFromHeap();
        {
            std::lock_guard lock(reg.registryMutex);
            reg.imageCursor = 0;
        }
        reg.initialised.store(true);
        updateMemoryBudget();
    }
    return privateFolder;
}

std::u16string StreamImage::defaultSwapFolder()
{
    const std::u16string folder = tempFolder();
    if (!folder.empty() &&
        platform::makePrivateFolder(platform::toUtf8(folder)) == platform::PrivateFolder::Ready)
        return folder;
    // The temporary folder is not private (someone else holds its name): a fresh folder of this
    // process instead.
    const std::string fresh =
        platform::makeUniquePrivateFolder(platform::toUtf8(platform::systemTempFolder()) + "quillmere-swap-");
    return platform::fromUtf8(fresh);
}

void StreamImage::shutdownImageSystem()
{
    Registry& reg = registry();
    {
        std::lock_guard lock(reg.registryMutex);
        if (!reg.images.empty()) return;
        reg.initialised.store(false);
    }
    std::lock_guard io(reg.swapIoMutex);
    reg.swapIoBuffer.reset();
    reg.swapIoBufferBytes.store(0);
}

bool StreamImage::imageSystemInitialised()
{
    return registry().initialised.load();
}

std::int64_t StreamImage::computeMemoryBudget(std::uint64_t totalPhysical, std::uint64_t availableVirtual)
{
    const std::uint64_t t = totalPhysical;
    // floor(2t/3) and floor(3t/4) without overflowing for any t.
    std::uint64_t a = t >= 2147483648ull ? 2 * (t / 3) + (2 * (t % 3)) / 3 : 3 * (t / 4) + (3 * (t % 4)) / 4;
    a = std::min<std::uint64_t>(a, 107374182400ull);
    if (availableVirtual > 0)
        a = std::min<std::uint64_t>(a, 4 * (availableVirtual / 5) + (4 * (availableVirtual % 5)) / 5);
    a = std::max<std::uint64_t>(a, 134217728ull);
    return std::int64_t(a);
}

void StreamImage::updateMemoryBudget()
{
    Registry& reg = registry();
    // Under an address-space limit the budget is what the limit leaves beside everything else
    // the process holds now (its code, heaps, thread stacks, the source images), so the blocks
    // spill to disk before an allocation fails. What the image system holds itself stays
    // available to it.
    const platform::AddressSpace space = platform::addressSpace();
    std::uint64_t room = 0;
    if (space.limitBytes > 0) {
        const std::uint64_t held = std::uint64_t(std::max<std::int64_t>(heldBytes(), 0));
        const std::uint64_t others = space.mappedBytes > held ? space.mappedBytes - held : 0;
        room = space.limitBytes > others ? space.limitBytes - others : 1;
    }
    measureOtherFilesInMemory(reg);
    // The bounds the budget is made of change under the lock (followMemoryBounds).
    std::lock_guard lock(reg.registryMutex);
    reg.availableVirtual = room;
    const std::int64_t budget = boundedBudget(reg);
    logPrintf("maxMemoryAllowed %.2f GB", double(budget) / double(1ll << 30));
    // Every worker pins a block of each image it reads or writes, and a pinned block cannot
    // go: under a small budget blocks of the full size, pinned at once, add up to more than the
    // budget. Images laid out from now on get blocks that many of them fit it.
    reg.budgetBlockBytes.store(std::clamp<std::int64_t>(budget / 64, minLayoutBlockBytes, StreamImage::maxBlockBytes));
    reg.maxMemoryAllowed.store(budget);
    fitBudgetLocked(reg, 0, &evictOneLocked);
}

void StreamImage::followMemoryBounds(std::uint64_t ceilingBytes, std::uint64_t roomBytes)
{
    Registry& reg = registry();
    if (!reg.initialised.load()) return;
    std::lock_guard lock(reg.registryMutex);
    if (ceilingBytes > 0) reg.totalPhysical = ceilingBytes;
    reg.groupRoom.store(std::int64_t(std::min<std::uint64_t>(roomBytes, std::uint64_t(1) << 62)));
    const std::int64_t before = reg.maxMemoryAllowed.load();
    const std::int64_t budget = boundedBudget(reg);
    if (std::abs(budget - before) >= before / 16)
        logPrintf("maxMemoryAllowed %.2f GB (the memory group's other processes)", double(budget) / double(1ll << 30));
    reg.maxMemoryAllowed.store(budget);
    fitBudgetLocked(reg, 0, &evictOneLocked);
}

void StreamImage::setMemoryBudget(std::int64_t bytes)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.registryMutex);
    reg.maxMemoryAllowed.store(bytes);
    fitBudgetLocked(reg, 0, &evictOneLocked);
}

void StreamImage::holdOutside(std::int64_t bytes)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.registryMutex);
    reg.outsideBytes.fetch_add(bytes);
    if (bytes > 0) fitBudgetLocked(reg, 0, &evictOneLocked);
}

void StreamImage::holdOutsideOrRefuse(std::int64_t bytes)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.registryMutex);
    reg.outsideBytes.fetch_add(bytes);
    if (bytes <= 0) return;
    fitBudgetLocked(reg, 0, &evictOneLocked);
    if (!platform::inLimitedControlGroup()) return;
    // The budget is a share of what the run may take (the rest is for what it holds besides its
    // pixels); the ceiling, the group's limit less the headroom the group keeps, is all of it.
    const std::int64_t budget = reg.maxMemoryAllowed.load();
    const std::int64_t ceiling = std::int64_t(platform::memoryCeiling());
    const std::int64_t room = ceiling > 0 ? std::max(ceiling, budget) : budget + budget / 3;
    const std::int64_t held = reg.residentBytes.load() + std::int64_t(reg.swapIoBufferBytes.load()) +
                              reg.outsideBytes.load() + swapBytesInMemory(reg);
    if (held <= room) return;
    reg.outsideBytes.fetch_sub(bytes);
    throw std::bad_alloc();
}

bool StreamImage::swapFilesInMemory()
{
    return registry().swapInMemory.load();
}

std::int64_t StreamImage::swapFolderMemoryBytes()
{
    return swapBytesInMemory(registry());
}

std::int64_t StreamImage::outsideBytes()
{
    return registry().outsideBytes.load();
}

void StreamImage::setMemoryLimit(std::int64_t bytes)
{
    registry().memoryLimit.store(std::max<std::int64_t>(bytes, 0));
    updateMemoryBudget();
}

std::int64_t StreamImage::maxMemoryAllowed()
{
    return registry().maxMemoryAllowed.load();
}

std::int64_t StreamImage::residentBytes()
{
    return registry().residentBytes.load();
}

std::int64_t StreamImage::swapDiskBytes()
{
    return registry().swapDiskBytes.load();
}

std::int64_t StreamImage::peakSwapDiskBytes()
{
    return registry().swapDiskPeak.load();
}

void StreamImage::resetPeakSwapDiskBytes()
{
    Registry& reg = registry();
    reg.swapDiskPeak.store(reg.swapDiskBytes.load());
}

std::uint64_t StreamImage::swapWritesRefusedForSpace()
{
    return registry().writesRefusedForSpace.load();
}

void StreamImage::noteSwapSpaceRefused()
{
    ++registry().writesRefusedForSpace;
}

std::int64_t StreamImage::heldBytes()
{
    Registry& reg = registry();
    return reg.residentBytes.load() + overheadBytes(reg);
}

void StreamImage::releaseSpareBlocks()
{
    trimSpareBlocks(0);
}

int StreamImage::registeredImageCount()
{
    return registry().imageCount.load();
}

int StreamImage::imageCursor()
{
    Registry& reg = registry();
    std::lock_guard lock(reg.registryMutex);
    return reg.imageCursor;
}

void StreamImage::setLayoutBlockBytes(std::int64_t bytes)
{
    registry().layoutBlockBytes.store(bytes > 0 ? std::min(bytes, maxBlockBytes) : maxBlockBytes);
}

void StreamImage::setSwapWriter(SwapWriter writer)
{
    registry().writer.store(writer);
}

bool StreamImage::evictOne()
{
    std::lock_guard lock(registry().registryMutex);
    return evictOneLocked();
}

// Second-chance sweep, registryMutex held. Two rounds per image give every resident, unpinned
// block a second look after its flag was cleared.
bool StreamImage::evictOneLocked()
{
    Registry& reg = registry();
    const int rounds = 2 * int(reg.images.size());
    for (int round = 0; round < rounds; ++round) {
        if (reg.imageCursor >= int(reg.images.size())) reg.imageCursor = 0;
        StreamImage& image = *reg.images[std::size_t(reg.imageCursor)];
        if (image.residentBlockCount.load() == 0 || image.keptResident.load(std::memory_order_relaxed)) {
            ++reg.imageCursor;
            continue;
        }
        const std::uint32_t count = image.blockCount;
        const bool keepDirty = image.swapWriteFailed.load();
        for (std::uint32_t j = 0; j < count; ++j) {
            const std::uint32_t b = (image.evictCursorValue + j) % count;
            StreamBlock& block = image.blocks[b];
            if (!block.data.load(std::memory_order_acquire)) continue;
            // A pinned block is left alone, flags and all; so is one being loaded, which its
            // loader has pinned before it took registryMutex.
            if (image.pinSum(int(b)) != 0) continue;
            if (keepDirty && block.dirty.load()) continue;
            if (block.recentlyUsed.load(std::memory_order_relaxed)) {
                block.recentlyUsed.store(false, std::memory_order_relaxed);
                continue;
            }
            if (!image.swapOutBlock(int(b)))
                continue; // pinned meanwhile, or its write failed and it stays resident
            image.evictCursorValue = b + 1 == count ? 0 : b + 1;
            if (b + 1 == count) ++reg.imageCursor;
            return true;
        }
        image.evictCursorValue = image.evictCursorValue + 1 >= count ? 0 : image.evictCursorValue + 1;
        ++reg.imageCursor;
    }
    return false;
}

std::string StreamImage::formatSwapFileName(std::uint64_t processId, std::uint64_t imageAddress, int group)
{
    char name[96];
    std::snprintf(name, sizeof(name), "%" PRIx64 "_%" PRIx64 "_%d", processId, imageAddress, group);
    return name;
}

// ---------------------------------------------------------------------------------------------
// Construction and layout

StreamImage::StreamImage(int width, int height, int pixelType, bool fillNewBlocks, int fillMode)
    : tbaseImageProperties(width, height, pixelType, kindStream), tImageTransform<StreamImage>(this),
      fillMode(fillMode & 3), fillNewBlocks(fillNewBlocks)
{
    layoutBlockBytes = layoutBytes();
    layoutBlocks();
    registerImage();
}

StreamImage::StreamImage(const StreamImage& other)
    : StreamImage(other.width(), other.height(), other.pixelType(), other.fillNewBlocks, other.fillMode)
{
    copyPixelsFrom(&other);
}

StreamImage::~StreamImage()
{
    releaseStorage();
}

void StreamImage::layoutBlocks()
{
    if (width() < 0 || height() < 0) throw std::length_error("negative stream image size");
    // 16-byte aligned rows; 6- and 12-byte pixels round to 12 so that a unit of the swap code
    // never straddles rows. A row of width 0 still takes one unit, so no size divides by zero.
    const std::int64_t unit = (bytesPerPixel() == 6 || bytesPerPixel() == 12) ? 12 : 16;
    const std::int64_t rowBytes = std::int64_t(width()) * bytesPerPixel();
    stride = std::max(unit, (rowBytes + unit - 1) / unit * unit);
    // The swap slot's length field is 32 bits.
    if (std::int64_t(swapCodeBound(std::size_t(stride))) + 4 > 0x7FFFFFFF)
        throw std::length_error("stream image row too long to swap");
    rowsPerBlock = int(std::max<std::int64_t>(1, layoutBlockBytes / stride));
    blockCount =
        height() == 0 ? 0 : std::uint32_t((std::int64_t(height()) + rowsPerBlock - 1) / rowsPerBlock);

    blocks.reset(new StreamBlock[blockCount]);
    for (std::uint32_t b = 0; b < blockCount; ++b) blocks[b].byteSize = std::int64_t(rowsIn(int(b))) * stride;

    // Indices handed out after the layout share the last table; the counters are atomic, so
    // sharing costs speed, never correctness.
    pinTableCount = std::max(1, workerIndexCount.load()) + 1;
    pinLinesPerTable = int((blockCount + 15) / 16);
    pinTables.reset(new PinLine[std::size_t(pinTableCount) * std::size_t(pinLinesPerTable)]);

    rowPointers.reset(new std::atomic<std::uint8_t*>[std::size_t(height())]);
    rowToBlock.reset(new int[std::size_t(height())]);
    for (int r = 0; r < height(); ++r) rowToBlock[r] = r / rowsPerBlock;

    swapFileNames.assign((blockCount + blocksPerSwapGroup - 1) / blocksPerSwapGroup, std::string());
    evictCursorValue = 0;
    residentBlockCount.store(0);
}

int StreamImage::rowsIn(int block) const
{
    const int first = firstRowOf(block);
    return std::min(rowsPerBlock, height() - first);
}

void StreamImage::registerImage()
{
    Registry& reg = registry();
    std::lock_guard lock(reg.registryMutex);
    if (!reg.initialised.load()) throw std::runtime_error("Image system not initialized!");
    reg.images.push_back(this);
    reg.imageCount.fetch_add(1);
}

void StreamImage::unregisterImage()
{
    Registry& reg = registry();
    std::lock_guard lock(reg.registryMutex);
    auto it = std::find(reg.images.begin(), reg.images.end(), this);
    if (it != reg.images.end()) {
        reg.images.erase(it);
        reg.imageCount.fetch_sub(1);
    }
}

void StreamImage::releaseStorage()
{
    // Out of the list first: from then on no sweep can reach the blocks.
    unregisterImage();
    Registry& reg = registry();
    for (std::uint32_t b = 0; b < blockCount; ++b) {
        if (std::uint8_t* data = blocks[b].data.exchange(nullptr)) {
            releaseBlock(data, blocks[b].byteSize);
            reg.residentBytes.fetch_sub(blocks[b].byteSize);
        }
    }
    residentBlockCount.store(0);
    std::int64_t slots = 0;
    for (std::uint32_t b = 0; b < blockCount; ++b) slots += blocks[b].slotBytes;
    if (slots) addSwapDiskBytes(reg, -slots);
    blocks.reset();
    pinTables.reset();
    rowPointers.reset();
    rowToBlock.reset();
    blockCount = 0;
    for (const std::string& name : swapFileNames)
        if (!name.empty()) platform::removeFile(name);
    swapFileNames.clear();
    // What a finished job freed is not kept beyond what the next loads are likely to reuse.
    trimSpareBlocks(reg.maxMemoryAllowed.load() / 16);
}

void StreamImage::relayout(int newWidth, int newHeight)
{
    releaseStorage();
    setSize(newWidth, newHeight);
    ioError.store(false);
    firstErrorNumber.store(0);
    swapWriteFailed.store(false);
    layoutBlockBytes = layoutBytes();
    layoutBlocks();
    registerImage();
}

void StreamImage::relayoutBlocks(std::int64_t blockBytes)
{
    const std::int64_t bytes = blockBytes > 0 ? blockBytes : layoutBytes();
    if (bytes == layoutBlockBytes) return;
    // A swap error stays set: its pixels were lost before, and the owner still has to learn it.
    releaseStorage();
    swapWriteFailed.store(false);
    layoutBlockBytes = bytes;
    layoutBlocks();
    registerImage();
}

// ---------------------------------------------------------------------------------------------
// Row access

std::atomic<int>& StreamImage::pin(int threadIndex, int block)
{
    const int table = (threadIndex >= 0 && threadIndex < pinTableCount - 1) ? threadIndex : pinTableCount - 1;
    return pinTables[std::size_t(table) * std::size_t(pinLinesPerTable) + std::size_t(block / 16)]
        .count[block % 16];
}

int StreamImage::pinSum(int block) const
{
    int sum = 0;
    // Acquire pairs with the release of unlockRow, so pixels a reader touched are done before
    // the block is written out or freed.
    for (int t = 0; t < pinTableCount; ++t)
        sum += pinTables[std::size_t(t) * std::size_t(pinLinesPerTable) + std::size_t(block / 16)]
                   .count[block % 16]
                   .load(std::memory_order_acquire);
    return sum;
}

std::uint8_t* StreamImage::lockRow(int row, bool readOnly, int threadIndex)
{
    assert(row >= 0 && row < height());
    const int b = rowToBlock[row];
    std::atomic<int>& counter = pin(threadIndex, b);
    // The pin is published before the row pointer is read; a release nulls the pointers before
    // it reads the pins. One of the two sees the other, so a block is never freed under a reader.
    counter.fetch_add(1, std::memory_order_seq_cst);
    std::uint8_t* p = rowPointers[row].load(std::memory_order_seq_cst);
    StreamBlock& block = blocks[b];
    if (p && (readOnly || block.dirty.load(std::memory_order_relaxed))) {
        if (!block.recentlyUsed.load(std::memory_order_relaxed))
            block.recentlyUsed.store(true, std::memory_order_relaxed);
        return p;
    }
    try {
        std::lock_guard lock(imageMutex);
        block.recentlyUsed.store(true, std::memory_order_relaxed);
        p = rowPointers[row].load(std::memory_order_acquire);
        if (!p) p = loadBlock(row);
        if (!readOnly && !block.dirty.load(std::memory_order_relaxed))
            block.dirty.store(true, std::memory_order_relaxed);
        return p;
    } catch (...) {
        counter.fetch_sub(1, std::memory_order_release);
        throw;
    }
}

void StreamImage::unlockRow(int row)
{
    unlockRow(row, currentWorkerIndex());
}

void StreamImage::unlockRow(int row, int threadIndex)
{
    assert(row >= 0 && row < height());
    pin(threadIndex, rowToBlock[row]).fetch_sub(1, std::memory_order_release);
}

void StreamImage::publishRows(int block, std::uint8_t* data)
{
    const int first = firstRowOf(block);
    const int rows = rowsIn(block);
    for (int r = 0; r < rows; ++r)
        rowPointers[first + r].store(data + std::int64_t(r) * stride, std::memory_order_release);
}

void StreamImage::hideRows(int block)
{
    const int first = firstRowOf(block);
    const int rows = rowsIn(block);
    for (int r = 0; r < rows; ++r) rowPointers[first + r].store(nullptr, std::memory_order_relaxed);
}

// imageMutex held and the row's block pinned by the caller.
std::uint8_t* StreamImage::loadBlock(int row)
{
    Registry& reg = registry();
    const int b = rowToBlock[row];
    StreamBlock& block = blocks[b];
    const std::int64_t size = block.byteSize;
    std::uint8_t* data;
    bool zeroed = false;
    {
        std::lock_guard lock(reg.registryMutex);
        // An eviction that found the block pinned after hiding its rows has put them back; no
        // eviction runs while this lock is held.
        data = block.data.load(std::memory_order_acquire);
        if (data) return data + std::int64_t(row - firstRowOf(b)) * stride;
        // The new block must fit beside the resident ones and the system's own buffers; blocks
        // that stay pinned cannot go, so only they can carry the total past the budget. The
        // blocks evicted for it stay spare, and it takes one of them when one fits.
        data = fitBudgetLocked(reg, size, &evictOneLocked);
        if (swapFilesOverrunBudget(reg, size)) {
            if (data) releaseBlock(data, size);
            reg.residentBytes.fetch_sub(size);
            throw std::bad_alloc();
        }
        if (!data) data = allocateBlock(size, zeroed);
        if (!data) {
            // The system refused (an address-space limit the budget did not foresee): every
            // block that can go goes, the budget shrinks to what is held now, so later loads
            // spill instead of failing, and the allocation is tried once more.
            while (evictOneLocked()) {
            }
            data = takeSpareBlock(size);
            trimSpareBlocks(0);
            const std::int64_t held = reg.residentBytes.load() + overheadBytes(reg);
            reg.maxMemoryAllowed.store(std::max<std::int64_t>(std::min(reg.maxMemoryAllowed.load(), held), size));
            if (!data) data = allocateBlock(size, zeroed);
        }
        if (!data) {
            reg.residentBytes.fetch_sub(size);
            throw std::bad_alloc();
        }
        block.data.store(data, std::memory_order_release);
    }
    residentBlockCount.fetch_add(1);
    try {
        if (block.swapped.load()) {
            // The read-back writes every page: backing fresh pages in one call costs far less
            // than a fault per page while the image's lock is held.
            if (zeroed) platform::populatePages(data, blockAllocationBytes(size));
            // The slot stays a valid copy until the block is written again.
            if (!readBlockFromSwap(b, data)) fillBlock(b, data, true, false);
        } else if (fillNewBlocks) {
            fillBlock(b, data, false, zeroed);
        }
    } catch (...) {
        std::lock_guard lock(reg.registryMutex);
        block.data.store(nullptr);
        reg.residentBytes.fetch_sub(size);
        residentBlockCount.fetch_sub(1);
        releaseBlock(data, size);
        throw;
    }
    block.dirty.store(false);
    // Swap files in memory: the slot read back would hold the block's pixels a second time beside
    // it. The slot goes, and the block is written again should it leave.
    if (reg.swapInMemory.load(std::memory_order_relaxed) && block.swapped.load()) {
        std::lock_guard io(ioMutex);
        block.swapped.store(false);
        block.dirty.store(true);
        releaseSwapSlot(b);
    }
    publishRows(b, data);
    return data + std::int64_t(row - firstRowOf(b)) * stride;
}

// Fresh blocks get the fill value in every pixel (row padding untouched). A block whose
// read-back failed gets it too, or zeros for a type without one, so no stale memory shows.
// Zeros need no writing in memory fresh from the system (zeroed): its pages are zero already. A
// block below a huge page is backed here at once, under the image's lock, as the one call it
// takes costs less than the double faults its writers would take (below); larger ones are faulted
// in by their writers.
// A reused block, however large, gets its zeros written: handing its pages back instead costs a
// call that flushes every processor's page tables, then a fault and a zeroing by the kernel per
// page written again, which together cost more than the writing.
void StreamImage::fillBlock(int block, std::uint8_t* data, bool zerosWhenNoFill, bool zeroed)
{
    FillValue value;
    if (!fillValueFor(pixelType(), fillMode, value)) {
        if (zerosWhenNoFill && !zeroed) std::memset(data, 0, std::size_t(blocks[block].byteSize));
        return;
    }
    if ((value.zero || bytesPerPixel() != value.size) && zeroed) {
        // A fresh block is loaded for its rows to be written, by a render or a loop on every
        // worker, often reading each pixel first (a blend onto what is there): left to them,
        // each small page was faulted twice, first onto the shared zero page by the read, then
        // copied away from it by the write, which flushes the page from every processor the
        // process runs on, and the workers writing rows of the same pages queued on their page
        // table's lock. Backed here in one call, it holds what a reused block holds, which the
        // budget counts anyway. Blocks of a huge page and more pay the double fault once per
        // huge page only.
        const std::size_t bytes = blockAllocationBytes(blocks[block].byteSize);
        if (bytes < largePageBytes)
            platform::populatePages(data, bytes);
        return;
    }
    const std::int64_t rowBytes = std::int64_t(width()) * bytesPerPixel();
    const int pixelBytes = value.size;
    auto fillRow = [&](int r) {
        std::uint8_t* p = data + std::int64_t(r) * stride;
        if (value.zero || bytesPerPixel() != pixelBytes) {
            std::memset(p, 0, std::size_t(rowBytes));
            return;
        }
        for (int x = 0; x < width(); ++x, p += pixelBytes)
            std::memcpy(p, value.bytes, std::size_t(pixelBytes));
    };
    // The fill runs under the image's lock. A nested parallel loop there waits for workers that
    // are busy with (or blocked on) this very image, which under a small budget, where blocks
    // are small and loaded often, cost more than the fill; only a large block is worth sharing.
    const int rows = rowsIn(block);
    if (blocks[block].byteSize > parallelFillBytes) {
        ThreadPool::parallelFor(poolNested, 0, rows, fillRow, LoopSchedule::Chunks);
        return;
    }
    // Every page gets written: fresh ones are backed in one call rather than by a fault each
    // (a large block's faults are spread over the pool's fill instead).
    if (zeroed) platform::populatePages(data, blockAllocationBytes(blocks[block].byteSize));
    fillRow(0);
    for (int r = 1; r < rows; ++r)
        std::memcpy(data + std::int64_t(r) * stride, data, std::size_t(rowBytes));
}

// ---------------------------------------------------------------------------------------------
// Releasing blocks and swap files

bool StreamImage::swapOutBlock(int b)
{
    std::lock_guard lock(ioMutex);
    StreamBlock& block = blocks[b];
    std::uint8_t* data = block.data.load(std::memory_order_acquire);
    if (!data) return false;
    hideRows(b);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (pinSum(b) != 0) {
        publishRows(b, data);
        return false;
    }
    if (block.dirty.load()) {
        // A failed write keeps the block: losing pixels is worse than overrunning the budget.
        if (!writeBlockToSwap(b, data)) {
            swapWriteFailed.store(true);
            publishRows(b, data);
            return false;
        }
        swapWriteFailed.store(false);
        block.dirty.store(false);
        block.swapped.store(true);
    }
    block.data.store(nullptr, std::memory_order_release);
    releaseBlock(data, block.byteSize);
    registry().residentBytes.fetch_sub(block.byteSize);
    residentBlockCount.fetch_sub(1);
    return true;
}

void StreamImage::discard()
{
    discardBlocks(int(blockCount));
}

int StreamImage::discardRowsAbove(int end)
{
    if (rowsPerBlock <= 0 || end <= 0) return 0;
    const int count = std::min<int>(int(blockCount), std::min(end, height()) / rowsPerBlock);
    const int whole = end >= height() ? int(blockCount) : count;
    discardBlocks(whole);
    return whole >= int(blockCount) ? height() : firstRowOf(whole);
}

void StreamImage::discardBlocks(int count)
{
    for (std::uint32_t b = 0; b < std::uint32_t(count); ++b) {
        StreamBlock& block = blocks[b];
        {
            std::lock_guard lock(ioMutex);
            block.dirty.store(false);
            block.swapped.store(false);
        }
        assert(pinSum(int(b)) == 0);
        swapOutBlock(int(b)); // clean now, so freed without a write
        // The slot's old pixels will never be read: its disk goes back at once rather than when
        // the image goes, so rows an owner is done with stop holding disk as they stop holding
        // memory.
        if (block.slotBytes > 0) releaseSwapSlot(int(b));
    }
}

void StreamImage::releaseSwapSlot(int b)
{
    Registry& reg = registry();
    std::lock_guard io(reg.swapIoMutex);
    StreamBlock& block = blocks[b];
    const int group = b / blocksPerSwapGroup;
    if (block.slotBytes <= 0 || swapFileNames[std::size_t(group)].empty()) return;
    const int fd = openSwapFile(group);
    if (fd < 0) return;
    const std::uint64_t offset = std::uint64_t(b % blocksPerSwapGroup) * std::uint64_t(swapSlotBytes());
    if (platform::releaseFileRange(fd, offset, std::uint64_t(block.slotBytes))) {
        addSwapDiskBytes(reg, -block.slotBytes);
        block.slotBytes = 0;
    }
    platform::closeFile(fd);
}

bool StreamImage::flushToSwap()
{
    bool ok = true;
    for (std::uint32_t b = 0; b < blockCount; ++b) {
        StreamBlock& block = blocks[b];
        // A clean block whose slot holds its pixels needs no write; a dirty one always does,
        // slot or not, since its slot holds older pixels.
        if (!block.data.load() || (block.swapped.load() && !block.dirty.load())) continue;
        if (!swapOutBlock(int(b)) && block.dirty.load() && block.data.load()) ok = false;
    }
    return ok;
}

void StreamImage::noteIoError(int errorNumber)
{
    int expected = 0;
    firstErrorNumber.compare_exchange_strong(expected, errorNumber ? errorNumber : EIO);
    ioError.store(true);
}

std::int64_t StreamImage::swapSlotBytes() const
{
    const std::int64_t b0 = blockCount ? blocks[0].byteSize : 0;
    return std::int64_t(swapCodeBound(std::size_t(b0))) + 4;
}

std::string StreamImage::swapFileName(int group) const
{
    std::lock_guard io(registry().swapIoMutex);
    return swapFileNames[std::size_t(group)];
}

// swapIoMutex held. The first open of a group creates its file exclusively, under a new name
// when the natural one is taken; later opens never create or follow a link.
int StreamImage::openSwapFile(int group)
{
    Registry& reg = registry();
    std::string& name = swapFileNames[std::size_t(group)];
    if (!name.empty()) return platform::openPrivateFile(name);
    const std::string base =
        reg.swapFolder + formatSwapFileName(platform::currentProcessId(),
                                            std::uint64_t(reinterpret_cast<std::uintptr_t>(this)), group);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = attempt == 0 ? base : base + "_" + std::to_string(attempt);
        const int fd = platform::createPrivateFile(candidate);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// The code goes out piece by piece through the buffer, each piece the code of a slice of the
// block: a large block needs no buffer of its own size (64 MiB under a cap of a few hundred MB
// may not be there), and the reader decodes the slices' packets as one code. The length field
// goes last, once the code's length is known.
bool StreamImage::writeBlockToSwap(int b, const std::uint8_t* data)
{
    Registry& reg = registry();
    std::lock_guard io(reg.swapIoMutex);
    const std::size_t size = std::size_t(blocks[b].byteSize);
    const int unit = swapUnitBytes(bytesPerPixel());
    // Slices of whole 128-unit packets keep the code within swapCodeBound(size).
    const std::size_t packetBytes = std::size_t(unit) * 128;
    const std::size_t sliceBytes = std::max<std::size_t>(swapReadPieceBytes / packetBytes, 1) * packetBytes;
    if (!ensureSwapBuffer(reg, swapCodeBound(std::min(size, sliceBytes)) + 4)) {
        noteIoError(ENOMEM);
        return false;
    }
    const int group = b / blocksPerSwapGroup;
    const int fd = openSwapFile(group);
    if (fd < 0) {
        noteIoError(errno);
        return false;
    }
    const std::uint64_t offset = std::uint64_t(b % blocksPerSwapGroup) * std::uint64_t(swapSlotBytes());
    SwapWriter writer = reg.writer.load();
    const auto write = writer ? writer : platform::writeFileAt;
    std::uint8_t* buffer = reg.swapIoBuffer.get();
    const std::size_t capacity = reg.swapIoBufferBytes.load();
    bool ok = size > 0;
    std::size_t length = 0;
    bool compressed = false;
    if (ok && reg.swapCompressed.load(std::memory_order_relaxed)) {
        const std::int64_t frame = writeCompressedBlock(reg, fd, offset, data, size,
                                                          std::size_t(std::max(bytesPerPixel(), 1)), write);
        ok = frame >= 0;
        compressed = frame > 0;
        if (compressed) length = std::size_t(frame);
    }
    for (std::size_t at = 0; ok && !compressed && at < size; at += sliceBytes) {
        const std::size_t n = std::min(sliceBytes, size - at);
        // The first piece leaves room for the length field, written with it when it is the only one.
        const std::size_t head = at == 0 ? 4 : 0;
        const std::size_t piece = encodeSwapRle(data + at, n, unit, buffer + head, capacity - head);
        ok = piece > 0 && length + piece <= std::size_t(std::numeric_limits<std::uint32_t>::max());
        if (!ok) break;
        if (at == 0 && n == size) {
            for (int i = 0; i < 4; ++i) buffer[i] = std::uint8_t(std::uint32_t(piece) >> (8 * i)); // little-endian
            ok = write(fd, offset, buffer, piece + 4);
        } else {
            ok = write(fd, offset + 4 + length, buffer + head, piece);
        }
        length += piece;
    }
    if (ok && !compressed && length > 0 && sliceBytes < size) {
        std::uint8_t field[4];
        for (int i = 0; i < 4; ++i) field[i] = std::uint8_t(std::uint32_t(length) >> (8 * i));
        ok = write(fd, offset, field, 4);
    }
    const int error = errno;
    // A shorter code leaves the tail of a longer one in the slot: the slot holds the longest.
    if (ok && std::int64_t(4 + length) > blocks[b].slotBytes) {
        addSwapDiskBytes(reg, std::int64_t(4 + length) - blocks[b].slotBytes);
        blocks[b].slotBytes = std::int64_t(4 + length);
    }
    // Inside a memory control group the cache of what was written counts in the group's use until
    // the kernel gets round to it; a swap file is read back rarely, so its pages go at once.
    if (ok && platform::inLimitedControlGroup()) platform::releaseWrittenFileCache(fd, offset, 4 + length);
    platform::closeFile(fd);
    trimSwapBuffer(reg);
    if (!ok) {
        if (error == ENOSPC || error == EDQUOT) ++reg.writesRefusedForSpace;
        noteIoError(error);
        return false;
    }
    return true;
}

// The slot is read as untrusted bytes: its length must fit the block's largest code and the code
// must decode to exactly the block.
bool StreamImage::readBlockFromSwap(int b, std::uint8_t* data)
{
    Registry& reg = registry();
    std::lock_guard io(reg.swapIoMutex);
    const std::size_t size = std::size_t(blocks[b].byteSize);
    const int group = b / blocksPerSwapGroup;
    if (swapFileNames[std::size_t(group)].empty()) {
        noteIoError(ENOENT);
        return false;
    }
    const int fd = openSwapFile(group);
    if (fd < 0) {
        noteIoError(errno);
        return false;
    }
    const std::uint64_t offset = std::uint64_t(b % blocksPerSwapGroup) * std::uint64_t(swapSlotBytes());
    std::uint8_t field[4];
    bool ok = platform::readFileAt(fd, offset, field, 4) == 4;
    int error = ok ? 0 : (errno ? errno : EIO);
    std::int64_t length = 0;
    bool compressed = false;
    if (ok) {
        const std::uint32_t value = std::uint32_t(field[0]) | std::uint32_t(field[1]) << 8 |
                                    std::uint32_t(field[2]) << 16 | std::uint32_t(field[3]) << 24;
        compressed = (value & compressedSlotBit) != 0;
        length = std::int64_t(value & ~compressedSlotBit);
        ok = length > 0 && std::uint64_t(length) <= swapCodeBound(size) &&
             ensureSwapBuffer(reg, std::min(std::size_t(length), swapReadPieceBytes));
        error = EIO;
    }
    if (ok) {
        // Piece by piece through the buffer: a large block needs no buffer of its own size
        // beside it, nor fresh pages for one.
        const auto readPiece = [&](std::size_t at, std::uint8_t* to, std::size_t n) {
            const std::int64_t got = platform::readFileAt(fd, offset + 4 + at, to, n);
            if (got != std::int64_t(n)) error = got < 0 ? errno : EIO;
            return got == std::int64_t(n);
        };
        ok = compressed ? readCompressedBlock(reg, readPiece, std::size_t(length), data, size,
                                                         std::size_t(std::max(bytesPerPixel(), 1)))
                        : decodeSwapRlePieces(readPiece, std::size_t(length), swapUnitBytes(bytesPerPixel()),
                                              reg.swapIoBuffer.get(), reg.swapIoBufferBytes.load(), data, size);
    }
    if (ok && platform::inLimitedControlGroup())
        platform::releaseReadFileCache(fd, offset, 4 + std::uint64_t(length));
    platform::closeFile(fd);
    trimSwapBuffer(reg);
    if (!ok) noteIoError(error);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Whole-image operations

StreamImage::BlockState StreamImage::blockState(int block) const
{
    const StreamBlock& b = blocks[block];
    return {b.data.load() != nullptr, b.dirty.load(), b.swapped.load(), b.recentlyUsed.load()};
}

int StreamImage::pinCount(int block) const
{
    return pinSum(block);
}

bool StreamImage::copyPixelsFrom(const StreamImage* other)
{
    if (!other || other->width() != width() || other->height() != height() ||
        other->pixelType() != pixelType())
        return false;
    // Pinning changes no pixel of the source.
    StreamImage& source = const_cast<StreamImage&>(*other);
    const int index = currentWorkerIndex();
    const std::size_t rowBytes = std::size_t(width()) * std::size_t(bytesPerPixel());
    for (int y = 0; y < height(); ++y) {
        RowPin from(source, y, true, index);
        RowPin to(*this, y, false, index);
        std::memcpy(to.data(), from.data(), rowBytes);
    }
    return true;
}

std::uint8_t StreamImage::readByte(std::uint64_t position)
{
    const int row = int(position >> 32);
    const int column = int(std::uint32_t(position));
    RowPin pinned(*this, row, true, currentWorkerIndex());
    return pinned.data()[column];
}

void StreamImage::writeByte(std::uint64_t position, std::uint8_t value)
{
    const int row = int(position >> 32);
    const int column = int(std::uint32_t(position));
    RowPin pinned(*this, row, false, currentWorkerIndex());
    pinned.data()[column] = value;
}

std::uint8_t* lockRowCallback(StreamImage* image, int row, bool readOnly)
{
    return image->lockRow(row, readOnly, currentWorkerIndex());
}

void unlockRowCallback(StreamImage* image, int row)
{
    image->unlockRow(row);
}

} // namespace norv::QMRenderer
