/*
 * Serves 8-bit RGBA rows to a writer that pulls them one by one, while a thread pool does the
 * colour work in blocks. PreparedSaveRows converts ahead into a ring of slots, block b going to
 * slot b % slotCount; row() moves the window on, waits for its block and returns a pointer into
 * the slot. The mutex guards the bookkeeping, not the pixels. TransformedSaveRows copies a block
 * of rows on the calling thread, then has the pool transform it before returning the first.
 */
#include "engine/io/PreparedSaveRows.h"

#include "engine/image/PixelTypes.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace norv {

PreparedSaveRows::PreparedSaveRows(const SaveSource& source, void* pixelConverter, void* postProcessor,
                                   void* transform8, ThreadPool& pool, int blockRows)
    : from(source), pixelConverter(pixelConverter), postProcessor(postProcessor), transform8(transform8),
      pool(pool), blockRows(std::max(1, blockRows)),
      blockCount(source.height > 0 ? (source.height + this->blockRows - 1) / this->blockRows : 0),
      slotCount(std::max(4, 2 * pool.threadCount())),
      rowBytes(std::size_t(std::max(0, source.width)) * 4)
{
    // Sized once, because tasks and the writer use pointers into it without holding the mutex.
    slots.resize(std::size_t(slotCount) * std::size_t(this->blockRows) * rowBytes);
    single.resize(rowBytes);
    slotBlock.assign(std::size_t(slotCount), -1);
    slotFailed.assign(std::size_t(slotCount), 0);
    // Tasks may start as soon as they are queued, so this comes after the slots and their states
    // are set up.
    std::lock_guard lock(mutex);
    queueUpTo(slotCount - 1);
}

PreparedSaveRows::~PreparedSaveRows()
{
    std::unique_lock lock(mutex);
    stopping = true;
    // running also counts tasks that have not started; they still hold this object's address, so
    // they must end too, though they skip the conversion.
    changed.wait(lock, [this] { return running == 0; });
}

bool PreparedSaveRows::usable(const ThreadPool& pool)
{
    return pool.isRunning() && pool.threadCount() > 1 && ThreadPool::isProgressThread();
}

SaveSource PreparedSaveRows::source()
{
    SaveSource s;
    s.user = this;
    s.width = from.width;
    s.height = from.height;
    s.pixelType = PixelType::Rgba8;
    s.rowPointer = rowPointer;
    s.rowDone = rowDone;
    return s;
}

void* PreparedSaveRows::rowPointer(void* self, int row, int)
{
    return const_cast<std::uint8_t*>(static_cast<PreparedSaveRows*>(self)->row(row));
}

// Nothing to release here: a slot becomes free when row() moves on to a later block.
void PreparedSaveRows::rowDone(void*, int) {}

// Changes no member, so several tasks and the writer's thread can run it at once, each with its
// own output row.
bool PreparedSaveRows::convertRow(int y, std::uint8_t* out) const
{
    void* src = from.rowPointer(from.user, y, 1);
    if (!src) return false;
    const IoColourCallbacks& colour = ioColourCallbacks();
    colour.convertPixels(src, from.pixelType, out, PixelType::Rgba8, 0, from.width, false, pixelConverter,
                         postProcessor);
    // The converted row no longer needs the source, so it is given back before the transform.
    if (from.rowDone) from.rowDone(from.user, y);
    if (transform8) colour.applyTransformRow(transform8, PixelType::Rgba8, out, std::uint32_t(from.width));
    return true;
}

void PreparedSaveRows::queueUpTo(int block)
{
    // With 4 slots, block 6 belongs in slot 2 and waits until current is at least 3 and
    // slotBlock[2] is 2. An image without rows gives last = -1 and queues nothing.
    const int last = std::min(block, blockCount - 1);
    // A slot takes its next block only once the block before in it is converted; that one ends
    // by queueing what waited for it.
    for (; queued <= last && (queued < slotCount || slotBlock[std::size_t(queued % slotCount)] == queued - slotCount);
         ++queued) {
        // The task needs its own copy, since queued moves on before it runs.
        const int b = queued;
        ++running;
        pool.enqueue([this, b] { convertBlock(b); });
    }
}

void PreparedSaveRows::convertBlock(int block)
{
    const int slot = block % slotCount;
    bool ok = true;
    {
        // Held just for the check; the conversion runs unlocked so that blocks proceed in
        // parallel.
        std::lock_guard lock(mutex);
        if (stopping) ok = false;
    }
    if (ok) {
        std::uint8_t* out = slots.data() + std::size_t(slot) * std::size_t(blockRows) * rowBytes;
        // The last block may be short: with 100 rows in blocks of 16, block 6 covers rows 96 to
        // 99.
        const int end = std::min(from.height, (block + 1) * blockRows);
        try {
            for (int y = block * blockRows; ok && y < end; ++y, out += rowBytes) ok = convertRow(y, out);
        } catch (const std::exception&) {
            ok = false; // a row that cannot be read in (out of memory, swap failure)
        }
    }
    std::lock_guard lock(mutex);
    // A failed block is recorded as well, otherwise the writer would wait for it forever.
    slotBlock[std::size_t(slot)] = block;
    slotFailed[std::size_t(slot)] = ok ? 0 : 1;
    if (!stopping) queueUpTo(current + slotCount - 1);
    --running;
    // Notifying under the mutex keeps the destructor from finishing while this task still uses the
    // condition variable. Both the writer and the destructor may be waiting.
    changed.notify_all();
}

const std::uint8_t* PreparedSaveRows::row(int y)
{
    if (y < 0 || y >= from.height || rowBytes == 0) return nullptr;
    const int block = y / blockRows;
    std::unique_lock lock(mutex);
    if (block < current) {
        // Its slot may already hold a later block.
        lock.unlock();
        try {
            return convertRow(y, single.data()) ? single.data() : nullptr;
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    if (block > current) {
        // The writer is done with every block before this one: their slots take the next ones.
        current = block;
        // Even after a jump ahead, the blocks in between are converted in turn, because queued
        // advances by one.
        queueUpTo(block + slotCount - 1);
    }
    const int slot = block % slotCount;
    changed.wait(lock, [&] { return slotBlock[std::size_t(slot)] == block; });
    if (slotFailed[std::size_t(slot)]) return nullptr;
    // The pointer stays good after unlocking: the slot's next user is block + slotCount, which
    // cannot be queued until current moves on. With 4 slots of 16 rows, row 100 is row 4 of block
    // 6 in slot 2, so it starts 36 rows in.
    return slots.data() + (std::size_t(slot) * std::size_t(blockRows) + std::size_t(y % blockRows)) * rowBytes;
}

TransformedSaveRows::TransformedSaveRows(const SaveSource& source, void* transform8, ThreadPool& pool, int blockRows)
    : from(source), transform8(transform8), pool(pool), blockRows(std::max(1, blockRows)),
      rowBytes(std::size_t(std::max(0, source.width)) * 4)
{
    block.resize(rowBytes * std::size_t(this->blockRows));
}

SaveSource TransformedSaveRows::source()
{
    // Starts as a copy, so fields not replaced below keep the wrapped source's values.
    SaveSource s = from;
    s.user = this;
    s.pixelType = PixelType::Rgba8;
    s.rowPointer = rowPointer;
    s.rowDone = rowDone;
    return s;
}

void* TransformedSaveRows::rowPointer(void* self, int row, int)
{
    return const_cast<std::uint8_t*>(static_cast<TransformedSaveRows*>(self)->row(row));
}

// row() has already reported the source row as done, right after copying it.
void TransformedSaveRows::rowDone(void*, int) {}

const std::uint8_t* TransformedSaveRows::row(int y)
{
    if (y < 0 || y >= from.height || rowBytes == 0) return nullptr;
    // A new block starts at the requested row, not at a multiple of blockRows: asking for row 70
    // first loads 70 to 133 at the default size.
    if (y < first || y >= first + count) {
        first = y;
        count = 0;
        const int end = std::min(from.height, y + blockRows);
        // count rises after a row is copied, so after a break it covers exactly the rows that were
        // read.
        for (int r = y; r < end; ++r, ++count) {
            const void* src = from.rowPointer(from.user, r, 1);
            if (!src) break; // the writer fails on the row it cannot get, not before
            std::memcpy(block.data() + std::size_t(count) * rowBytes, src, rowBytes);
            if (from.rowDone) from.rowDone(from.user, r);
        }
        // With count at 0 the range is empty, so the next request tries the source again.
        if (count == 0) return nullptr;
        const IoColourCallbacks& colour = ioColourCallbacks();
        // Each index transforms its own row in place, so the tasks share the transform but no
        // pixels.
        ThreadPool::parallelFor(
            pool, 0, count,
            [&](int k) {
                colour.applyTransformRow(transform8, PixelType::Rgba8, block.data() + std::size_t(k) * rowBytes,
                                         std::uint32_t(from.width));
            },
            LoopSchedule::Chunks);
    }
    return block.data() + std::size_t(y - first) * rowBytes;
}

} // namespace norv
