#pragma once

#include "engine/project/PanoImage.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace norv {

// The rows of an image's source file, decoded on a thread of their own while a reader works
// through them top to bottom: the file is the image's only copy, and at most `window` rows of it
// are in memory at any time. The decode runs ahead of the reader by what the window leaves free,
// so decoding overlaps whatever the reader does with the rows it has. The rows are what
// PanoImage::loadFromSource gives in the image's pixel type (no conversion into the working
// space: the owner uses it only for files that need none). One reader thread at a time; any
// number of threads may read the rows of a window it waited for.
class SourceRowStream
{
public:
    // Decodes `image`'s source file (files.source) at its load result's size in its pixel type.
    // Nothing starts before the first waitForRows.
    SourceRowStream(const PanoImage& image, const PixelConverter* converter);
    ~SourceRowStream();
    SourceRowStream(const SourceRowStream&) = delete;
    SourceRowStream& operator=(const SourceRowStream&) = delete;

    // Blocks until rows [y0, y1) of the file are decoded (0 <= y0 < y1 <= height) and holds them
    // until the next call or release; rows above y0 go. The window is made for the first band
    // asked for; a y0 above the first row still held, or a band larger than the window was made
    // for, starts the file again from the top. False when the file cannot be decoded that far.
    bool waitForRows(int y0, int y1);
    // Row y of the rows the last waitForRows holds.
    const std::uint8_t* row(int y) const { return ring.data() + std::size_t(y % window) * rowBytes; }
    // Lets go of the rows the last waitForRows held, so the decode may run on into their room
    // while the reader works with what it made of them.
    void release();

    int width() const { return w; }
    int height() const { return h; }
    // The file the rows come from, for the message when it cannot be read.
    const std::u16string& path() const { return source.path; }
    // Rows in memory at most, and how often the file was decoded from the top (for tests).
    int windowRows() const { return window; }
    int starts() const { return startCount; }

    // The rows a stream of an image of this width holds in memory for bands of `band` rows.
    static int windowFor(int band) { return 2 * band + 2; }

private:
    void start();
    void stop();
    void decode();
    static void* rowPointer(void* self, int row, int flag);
    static void rowDone(void* self, int row);

    SourceImageFile source;
    int pixelType = 0;
    const PixelConverter* converter = nullptr;
    int w = 0, h = 0;
    std::size_t rowBytes = 0;
    int window = 0;
    std::vector<std::uint8_t> ring;

    std::mutex mutex;
    std::condition_variable changed;
    std::thread decoder;
    int decoded = 0;   // rows [0, decoded) were delivered
    int firstHeld = 0; // rows above it may be overwritten
    int heldEnd = 0;   // the end of the rows the last waitForRows held
    bool running = false;
    bool finished = false; // the decode ended; failed when short of h rows
    bool stopping = false;
    int startCount = 0;
};

} // namespace norv
