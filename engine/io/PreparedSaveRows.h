#pragma once

// The rows of a float image turned into the 8-bit rows a file gets, a few blocks ahead of the
// writer. A plug-in converts each row on its own thread just before it encodes it, so a large
// save runs on one core; here the tasks of a pool convert blocks of rows while the plug-in
// encodes the ones before them. Each row goes through exactly the steps a plug-in takes (the
// host's pixel conversion with the converter and post-processing, then the output transform), so
// the file is the same byte for byte.

#include "engine/io/ImageIoHost.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace norv {

class ThreadPool;

class PreparedSaveRows
{
public:
    // `source` holds half or float rows whose row callbacks may run on any thread, concurrently;
    // pixelConverter and postProcessor are what the save record would carry; transform8 (may be
    // null) is applied to every converted row by several threads at once, so it must be made
    // without a pixel cache. Blocks of blockRows rows are queued on `pool`; at most
    // 2 × the pool's threads (at least 4) are held at a time.
    PreparedSaveRows(const SaveSource& source, void* pixelConverter, void* postProcessor, void* transform8,
                     ThreadPool& pool, int blockRows = 16);
    // Returns once no queued block is still being converted; blocks not yet started are skipped.
    ~PreparedSaveRows();
    PreparedSaveRows(const PreparedSaveRows&) = delete;
    PreparedSaveRows& operator=(const PreparedSaveRows&) = delete;

    // Whether rows can be prepared for a save called on this thread with `pool`: the pool runs
    // more than one thread and the caller is the progress thread (never one of the pool's
    // workers, which could end up waiting for itself).
    static bool usable(const ThreadPool& pool);

    // The prepared rows as a save source of Rgba8 rows (valid while this object lives). A row is
    // read-only and valid until the next row is asked for; rows are meant to be asked for in
    // order (one asked for out of order is converted on the calling thread). The rows of a block
    // with a source row that could not be read are null.
    SaveSource source();

private:
    static void* rowPointer(void* self, int row, int readOnly);
    static void rowDone(void* self, int row);
    const std::uint8_t* row(int y);
    bool convertRow(int y, std::uint8_t* out) const;
    void queueUpTo(int block); // under mutex
    void convertBlock(int block);

    SaveSource from;
    void* pixelConverter;
    void* postProcessor;
    void* transform8;
    ThreadPool& pool;
    int blockRows;
    int blockCount;
    int slotCount;
    std::size_t rowBytes;
    std::vector<std::uint8_t> slots;  // slotCount blocks of blockRows rows
    std::vector<std::uint8_t> single; // a row asked for out of order

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> slotBlock; // the block a slot holds once converted, -1 while it is not
    std::vector<char> slotFailed;
    int queued = 0;  // blocks handed to the pool so far (0 .. queued - 1)
    int current = 0; // the block the writer reads
    int running = 0; // queued blocks whose task has not ended
    bool stopping = false;
};

// The 8-bit rows of a source that only the writer's thread may read, in order (the render's save
// rows), with the output transform applied a block at a time by the tasks of a pool instead of
// row by row by the plug-in. The writer's thread reads a block of rows, the pool transforms
// them, and the plug-in gets them with no transform of its own: the same bytes as the
// plug-in's, since the transform is the plug-in's without its pixel cache.
class TransformedSaveRows
{
public:
    // `source` holds Rgba8 rows; transform8 was made without a pixel cache.
    TransformedSaveRows(const SaveSource& source, void* transform8, ThreadPool& pool, int blockRows = 64);
    TransformedSaveRows(const TransformedSaveRows&) = delete;
    TransformedSaveRows& operator=(const TransformedSaveRows&) = delete;

    // As PreparedSaveRows::source(); a row valid until a row of another block is asked for.
    SaveSource source();

private:
    static void* rowPointer(void* self, int row, int readOnly);
    static void rowDone(void* self, int row);
    const std::uint8_t* row(int y);

    SaveSource from;
    void* transform8;
    ThreadPool& pool;
    int blockRows;
    std::size_t rowBytes;
    std::vector<std::uint8_t> block;
    int first = -1; // the first row the block holds
    int count = 0;
};

} // namespace norv
