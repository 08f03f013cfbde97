/*
 * Feeds a reader bands of decoded rows through a ring buffer filled by a decoder thread.
 * waitForRows sizes the ring, starts the thread when needed and moves the held band; the loader
 * calls back rowPointer for a slot and rowDone once it is filled. One mutex guards the row
 * counters, and one condition variable wakes both sides. The ring and window change only after
 * stop has joined the decoder.
 */
#include "engine/project/SourceRowStream.h"

#include "engine/io/ImageIoHost.h"
#include "engine/io/ImageIoRegistry.h"

#include <algorithm>
#include <system_error>

namespace norv {

SourceRowStream::SourceRowStream(const PanoImage& image, const PixelConverter* converter)
    : source(image.files.source), pixelType(image.pixelType()), converter(converter),
      w(image.files.source.loadResult.width), h(image.files.source.loadResult.height)
{
    rowBytes = std::size_t(std::max(w, 0)) * std::size_t(bytesPerPixel(pixelType));
}

SourceRowStream::~SourceRowStream()
{
    stop();
}

void SourceRowStream::stop()
{
    {
        std::lock_guard lock(mutex);
        // Set under the lock so that a decoder about to wait in rowPointer cannot miss it;
        // otherwise the join could hang.
        stopping = true;
    }
    changed.notify_all();
    if (decoder.joinable()) decoder.join();
    running = false;
}

void SourceRowStream::start()
{
    stop();
    decoded = 0;
    firstHeld = 0;
    finished = false;
    stopping = false;
    running = true;
    ++startCount;
    try {
        decoder = std::thread([this] { decode(); });
    } catch (const std::system_error&) {
        // No thread to be had: the reader's caller reports it; the stream stays stopped.
        running = false;
        finished = true;
        throw;
    }
}

void SourceRowStream::decode()
{
    bool loaded = false;
    if (imageIoRegistry) {
        LoadTarget target{this, w, h, pixelType};
        ImageLoadResult result = source.loadResult;
        const RawDevelopSettings raw = source.loadResult.raw;
        loaded = imageIoRegistry->loadImage(source.path, rowPointer, rowDone, &target, result, nullptr,
                                            source.loadResult.rawSettingsValid ? &raw : nullptr,
                                            const_cast<PixelConverter*>(converter), false, source.rawEngine, nullptr,
                                            false);
    }
    std::lock_guard lock(mutex);
    // Bands ending before the last row can still succeed, but one with y1 == h returns false.
    if (!loaded) decoded = std::min(decoded, h - 1); // a failed file is short of its last row
    finished = true;
    changed.notify_all();
}

void* SourceRowStream::rowPointer(void* self, int row, int)
{
    auto* s = static_cast<SourceRowStream*>(self);
    if (row < 0 || row >= s->h) return nullptr;
    // With a window of 34 and firstHeld 16, rows up to 49 may be written; row 50 would land in
    // slot 16, which row 16 still occupies.
    std::unique_lock lock(s->mutex);
    // The slot of this row still holds a row the reader has not let go.
    s->changed.wait(lock, [&] { return s->stopping || row < s->firstHeld + s->window; });
    if (s->stopping) return nullptr;
    return s->ring.data() + std::size_t(row % s->window) * s->rowBytes;
}

void SourceRowStream::rowDone(void* self, int row)
{
    auto* s = static_cast<SourceRowStream*>(self);
    {
        std::lock_guard lock(s->mutex);
        s->decoded = std::max(s->decoded, row + 1);
    }
    s->changed.notify_all();
}

bool SourceRowStream::waitForRows(int y0, int y1)
{
    if (y0 < 0 || y1 > h || y0 >= y1 || w <= 0) return false;
    if (window < std::min(h, windowFor(y1 - y0))) {
        // A band larger than the window was made for: the decoder writes into the ring, so the
        // file starts again into a larger one.
        stop();
        window = std::min(h, windowFor(y1 - y0));
        ring.assign(std::size_t(window) * rowBytes, 0);
    }
    // running stays true after the decode ends, so later bands come from the ring without a
    // restart.
    if (!running || y0 < firstHeld) start();
    {
        std::lock_guard lock(mutex);
        // Must follow start, which resets firstHeld to 0.
        firstHeld = y0;
        heldEnd = y1;
    }
    changed.notify_all();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return decoded >= y1 || finished; });
    return decoded >= y1;
}

void SourceRowStream::release()
{
    {
        std::lock_guard lock(mutex);
        // Asking for the released band again therefore restarts the file.
        firstHeld = std::max(firstHeld, heldEnd);
    }
    changed.notify_all();
}

} // namespace norv
