#pragma once

#include "engine/image/ImageTransform.h"
#include "engine/image/PyramidFilters.h"
#include "engine/image/tbaseImageProperties.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norv::QMRenderer {

// One block of rows of a StreamImage. The first cache line holds what row access reads, the
// second the flags it writes, so readers of one block do not slow each other down.
struct StreamBlock
{
    // The block's memory; null while it is not resident.
    alignas(64) std::atomic<std::uint8_t*> data{nullptr};
    std::int64_t byteSize = 0; // rows in the block times the stride
    // Written since it became resident: must be written out before it is freed.
    alignas(64) std::atomic<bool> dirty{false};
    // Its swap-file slot holds its contents.
    std::atomic<bool> swapped{false};
    // Set by every row access, cleared by the eviction sweep (the block's second chance).
    std::atomic<bool> recentlyUsed{true};
    // Bytes of its swap-file slot that hold disk (the longest code written there and its
    // length field); 0 when the slot holds none. Guarded by the swap I/O lock.
    std::int64_t slotBytes = 0;
};
static_assert(sizeof(StreamBlock) == 128);

// An image of any size, held in blocks of rows that are resident in memory or parked in a swap
// file. All stream images share one byte budget (the image system); loading a block beyond it
// releases unpinned blocks of any image, writing them to their swap files first when they hold
// unsaved pixels.
//
// Pixels are reached a row at a time: lockRow pins the row's block for the calling thread and
// returns the row's address, unlockRow releases it; a pinned block is never released. Any
// thread may pin any row at any time; several threads may write disjoint pixels of one row.
// Construction, destruction, discard, flushToSwap and copyPixelsFrom into the image need that no
// other thread uses the image.
//
// Locks, outermost first: imageMutex (a row access that loads or marks a block), the image
// system's registry lock (accounting and every eviction), ioMutex (a release of one of this
// image's blocks), the swap I/O lock (every swap-file transfer of any image). A row access that
// finds its block resident takes none of them.
class StreamImage : public tbaseImageProperties,
                    public tImageTransform<StreamImage>,
                    public tImageFilters<StreamImage>
{
public:
    // The largest block in bytes; rows longer than this get a block each.
    static constexpr std::int64_t maxBlockBytes = 0x3FC0000;
    // Blocks per swap file.
    static constexpr int blocksPerSwapGroup = 16;

    // Fill of fresh blocks: opaque black, opaque white, empty black, empty white.
    enum FillMode : int
    {
        FillOpaqueBlack = 0,
        FillOpaqueWhite = 1,
        FillEmptyBlack = 2,
        FillEmptyWhite = 3
    };

    // Lays the image out without allocating pixel memory: every block starts fresh and reads as
    // the fill value when fillNewBlocks is set (contents unspecified otherwise, and for pixel
    // types without a fill). Throws std::runtime_error("Image system not initialized!") before
    // initImageSystem, std::length_error when one row cannot be swapped (over 2 GB), and
    // std::bad_alloc when the row and pin tables cannot be allocated.
    StreamImage(int width, int height, int pixelType, bool fillNewBlocks = true,
                int fillMode = FillOpaqueBlack);
    // A copy of another image's size, type, fill and pixels.
    StreamImage(const StreamImage& other);
    StreamImage& operator=(const StreamImage&) = delete;
    ~StreamImage() override;

    // ---- Layout; read-only outside the class ----
    int rowsPerBlock = 1; // rows in every block but possibly the last
    std::uint32_t blockCount = 0;
    std::int64_t stride = 16; // bytes from one row to the next inside a block
    int fillMode = FillOpaqueBlack;
    bool fillNewBlocks = true;
    // Set when a swap-file transfer of this image failed; stays set until a re-layout. Owners
    // test it after a pass and treat the pass as failed.
    std::atomic<bool> ioError{false};
    // errno of the first failed transfer (ENOSPC: the disk is full), 0 when none failed.
    int ioErrorNumber() const { return firstErrorNumber.load(std::memory_order_relaxed); }
    // For an image of which its owner keeps only a window of rows in use at a time (a band that
    // slides down, the rows above it freed with discardRowsAbove as it goes): the eviction sweep
    // never releases its blocks, so the window is never written to swap and read back. Its blocks
    // still count against the budget, which the other images make room for.
    std::atomic<bool> keptResident{false};

    // ---- Row access ----

    // Pins `row` (0 <= row < height) for the thread with index `threadIndex` (the calling thread's
    // worker index) and returns the address of its first pixel, never null. Loads the row's block
    // when it is not resident; a write pin (readOnly false) marks the block dirty. Every lockRow
    // is matched by one unlockRow of the same row on the same thread; a thread may pin a row
    // several times. Throws std::bad_alloc when the block cannot be allocated even after eviction;
    // the pin is then taken back.
    std::uint8_t* lockRow(int row, bool readOnly, int threadIndex);
    // Releases one pin of `row` taken by the calling thread. Takes no lock and frees nothing.
    void unlockRow(int row);
    void unlockRow(int row, int threadIndex);

    // Drops the contents: every block becomes fresh and reads as the fill value again. Swap files
    // stay for reuse.
    void discard();
    // discard() for the blocks that lie wholly above row `end` (rows the caller is done with):
    // they are freed without a swap write. Returns the first row still holding its contents.
    // No row of those blocks may be pinned.
    int discardRowsAbove(int end);
    // Releases every resident block that has no valid swap slot, writing the dirty ones. False
    // when a write failed (those blocks stay resident and dirty, and ioError is set).
    bool flushToSwap();
    // Copies every row of `other`; false, copying nothing, when it is null or differs in width,
    // height or pixel type.
    bool copyPixelsFrom(const StreamImage* other);

    // Byte access for one-byte pixels (masks): the upper 32 bits of `position` are the row, the
    // lower 32 the column.
    std::uint8_t readByte(std::uint64_t position);
    void writeByte(std::uint64_t position, std::uint8_t value);

    // A new 8-bit RGBA image from this image of three 15-bit channels (6 bytes per pixel): each
    // channel >> 7, saturated at 255, opaque. The caller owns the result; null for another pixel
    // size. Throws as the constructor and lockRow.
    StreamImage* toRgba8();

    // ---- Re-layout (used by the operations that give an image a new size) ----

    // Unregisters the image and frees all its memory and swap files; writes nothing. The object
    // stays usable for a new layout.
    void releaseStorage();
    // Lays the blocks out for the current geometry (all fresh) and registers the image again.
    void relayout(int newWidth, int newHeight);
    // Lays the image out again in blocks of about `blockBytes` (at least a row each; 0: the
    // layout size of new images), all fresh, its swap files gone. Nothing when the blocks have
    // that size already. No row may be pinned.
    void relayoutBlocks(std::int64_t blockBytes);

    // ---- Inspection (tests, diagnostics) ----
    struct BlockState
    {
        bool resident;
        bool dirty;
        bool swapped;
        bool recentlyUsed;
    };
    BlockState blockState(int block) const;
    std::int64_t blockByteSize(int block) const { return blocks[block].byteSize; }
    // Pins of a block summed over all threads.
    int pinCount(int block) const;
    int residentBlocks() const { return residentBlockCount.load(); }
    std::uint32_t evictCursor() const { return evictCursorValue; }
    // The swap file of a group; empty until its first write.
    std::string swapFileName(int group) const;
    // The size of one slot of this image's swap files: the largest code of block 0 plus its
    // 4-byte length.
    std::int64_t swapSlotBytes() const;

    // ---- The image system ----

    // Makes `swapFolder` (ending in '/') a private folder and starts the image system: allocates
    // the swap buffer and computes the budget. Runs before the first image is made; a second call
    // only changes the folder for swap files made from then on. False when the folder cannot be
    // made private; defaultSwapFolder() is used instead.
    static bool initImageSystem(const std::u16string& swapFolder);
    // The program's temporary folder (tempFolder(), private to the user); a fresh private folder
    // of this process when that one is not private. Empty when no folder can be made (swap writes
    // then fail and keep their blocks resident).
    static std::u16string defaultSwapFolder();
    // Frees the swap buffer; images cannot be made afterwards. Does nothing while an image is
    // left, since every swap transfer needs the buffer.
    static void shutdownImageSystem();
    static bool imageSystemInitialised();

    // The budget rule: two thirds of the physical memory from 2 GiB up (three quarters below),
    // at most 100 GiB, at most four fifths of the free address space when that is known (> 0),
    // at least 128 MiB.
    static std::int64_t computeMemoryBudget(std::uint64_t totalPhysical, std::uint64_t availableVirtual);
    // Recomputes the budget from the memory status taken at start-up and releases blocks until
    // the resident bytes fit it.
    static void updateMemoryBudget();
    // Sets the budget to exactly `bytes` (no floor) and releases blocks down to it: for tests and
    // benchmarks that need a small one.
    static void setMemoryBudget(std::int64_t bytes);
    // A ceiling (no floor; 0 = none) that every later recomputation of the budget keeps, so a
    // whole run, whose steps recompute the budget, can be held to a small one; applies it now.
    static void setMemoryLimit(std::int64_t bytes);
    // Follows the memory a run may take as it changes while the run lasts (a memory group shared
    // with other processes): `ceilingBytes` is what the run may count on (0: keep the one taken at
    // start-up), `roomBytes` what the group leaves the run's pixels now beside the others' use
    // (0: no bound). The budget is recomputed from them and blocks go to the swap files until the
    // resident ones fit it (pinned blocks stay). Quiet: the log says only a change of a sixteenth
    // or more. Any thread; nothing before the image system has started.
    static void followMemoryBounds(std::uint64_t ceilingBytes, std::uint64_t roomBytes);
    static std::int64_t maxMemoryAllowed();
    // Counts `bytes` of the run's pixels held outside the image system against the budget
    // (negative: handed back), releasing blocks now to make room for them. See OutsideHold.
    static void holdOutside(std::int64_t bytes);
    // The same for pixels about to be allocated, inside a control group whose limit the kernel
    // enforces: where they would carry what is held past all the run may take (the memory
    // ceiling, of which the budget is a share) once every block that can go has gone, nothing is
    // counted and std::bad_alloc is thrown, so the run ends with the bound's exit where the
    // kernel would end the process.
    static void holdOutsideOrRefuse(std::int64_t bytes);
    // Whether the swap files are memory the run's bound counts (a folder kept in memory, under a
    // memory ceiling): swapping a block there frees only what its code packs.
    static bool swapFilesInMemory();
    // What the swap folder holds where swapFilesInMemory (the swap files and the folder's other
    // files, as the budget counts them); 0 elsewhere. A memory group counts these pages as its
    // use beside the process's resident memory.
    static std::int64_t swapFolderMemoryBytes();
    // What holdOutside counts now.
    static std::int64_t outsideBytes();
    static std::int64_t residentBytes();
    // What the image system holds against the budget: the resident blocks, the swap buffer and
    // the freed blocks kept for reuse. Above the budget only while blocks are pinned.
    static std::int64_t heldBytes();
    // Unmaps the freed blocks kept for reuse. For a caller whose next steps make no more blocks
    // (a finished result about to be written): kept, they would only add to its peak.
    static void releaseSpareBlocks();
    // How many swap writes the disk refused for want of room (ENOSPC, EDQUOT) since the start:
    // an operation that fails tells a full disk from a lack of memory by its growth.
    static std::uint64_t swapWritesRefusedForSpace();
    // Counts a refusal there of a step that found, before it wrote, that the temporary folder has
    // no room for the swap files it would write (it fails as a refused write would).
    static void noteSwapSpaceRefused();
    // Bytes the swap files of all images hold on the disk now, and the most they held at once
    // since resetPeakSwapDiskBytes (or the start): what a run needs of the temporary folder's
    // disk. A slot holds disk from its first write until its block is discarded or its image
    // goes.
    static std::int64_t swapDiskBytes();
    static std::int64_t peakSwapDiskBytes();
    static void resetPeakSwapDiskBytes();
    static int registeredImageCount();
    static int imageCursor();

    // Block size for images laid out from now on (0 restores maxBlockBytes), so tests and
    // benchmarks get many blocks from small images.
    static void setLayoutBlockBytes(std::int64_t bytes);

    // One step of the second-chance sweep over all images: releases one unpinned block that was
    // not used since the sweep last passed it. False when every resident block is pinned, kept
    // after a failed write, or used again during the sweep.
    static bool evictOne();

    // The swap-file name of a group: process id and image address in lower-case hexadecimal
    // without padding, and the group number ("1a2b_1000_0").
    static std::string formatSwapFileName(std::uint64_t processId, std::uint64_t imageAddress, int group);

    // Replaces the positional write of swap files (null restores it): tests use it to make
    // writes fail as on a full disk.
    using SwapWriter = bool (*)(int fd, std::uint64_t offset, const void* data, std::size_t size);
    static void setSwapWriter(SwapWriter writer);

private:
    struct alignas(64) PinLine
    {
        std::atomic<int> count[16];
    };

    void layoutBlocks();
    void registerImage();
    void unregisterImage();
    std::uint8_t* loadBlock(int row);
    void discardBlocks(int count); // the first `count` blocks
    void publishRows(int block, std::uint8_t* data);
    void hideRows(int block);
    void fillBlock(int block, std::uint8_t* data, bool zerosWhenNoFill, bool zeroed);
    bool swapOutBlock(int block);
    bool writeBlockToSwap(int block, const std::uint8_t* data);
    bool readBlockFromSwap(int block, std::uint8_t* data);
    void releaseSwapSlot(int block);
    int openSwapFile(int group);
    void noteIoError(int errorNumber);
    std::atomic<int>& pin(int threadIndex, int block);
    int pinSum(int block) const;
    int firstRowOf(int block) const { return block * rowsPerBlock; }
    int rowsIn(int block) const;
    static bool evictOneLocked();

    std::unique_ptr<std::atomic<std::uint8_t*>[]> rowPointers;
    std::unique_ptr<int[]> rowToBlock;
    // One table per thread index plus a shared last one for indices handed out after the
    // layout; each table starts on its own cache line, so threads never write one line.
    std::unique_ptr<PinLine[]> pinTables;
    int pinTableCount = 0;
    int pinLinesPerTable = 0;
    std::unique_ptr<StreamBlock[]> blocks;
    std::mutex imageMutex;
    std::mutex ioMutex;
    std::uint32_t evictCursorValue = 0;
    std::atomic<int> residentBlockCount{0};
    std::int64_t layoutBlockBytes = maxBlockBytes;
    std::vector<std::string> swapFileNames;
    std::atomic<int> firstErrorNumber{0};
    // The last write failed: the sweep leaves this image's dirty blocks resident rather than
    // retry a full disk on every load; a flush retries them.
    std::atomic<bool> swapWriteFailed{false};
};

// Counts pixels held outside the image system against its budget for the guard's lifetime.
// With `refuse`, for pixels it is about to allocate: see holdOutsideOrRefuse.
class OutsideHold
{
public:
    explicit OutsideHold(std::int64_t bytes, bool refuse = false) : bytes(bytes)
    {
        if (refuse)
            StreamImage::holdOutsideOrRefuse(bytes);
        else
            StreamImage::holdOutside(bytes);
    }
    ~OutsideHold() { StreamImage::holdOutside(-bytes); }
    OutsideHold(const OutsideHold&) = delete;
    OutsideHold& operator=(const OutsideHold&) = delete;

private:
    std::int64_t bytes;
};

// Pins one row for the lifetime of the guard, so an early return or an exception cannot leave
// it pinned. Lives on one thread.
class RowPin
{
public:
    RowPin(StreamImage& image, int row, bool readOnly, int threadIndex)
        : image(&image), row(row), threadIndex(threadIndex),
          pointer(image.lockRow(row, readOnly, threadIndex))
    {
    }
    RowPin(const RowPin&) = delete;
    RowPin& operator=(const RowPin&) = delete;
    RowPin(RowPin&& other) noexcept
        : image(other.image), row(other.row), threadIndex(other.threadIndex), pointer(other.pointer)
    {
        other.image = nullptr;
    }
    ~RowPin()
    {
        if (image) image->unlockRow(row, threadIndex);
    }

    std::uint8_t* data() const { return pointer; }
    template <class T> T* as() const { return reinterpret_cast<T*>(pointer); }

private:
    StreamImage* image;
    int row;
    int threadIndex;
    std::uint8_t* pointer;
};

// The row getter and release of the image plug-in record: lockRow / unlockRow with the calling
// thread's worker index, called on one thread for one row.
std::uint8_t* lockRowCallback(StreamImage* image, int row, bool readOnly);
void unlockRowCallback(StreamImage* image, int row);

} // namespace norv::QMRenderer
