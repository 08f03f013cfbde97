#pragma once

// Row access of the seam passes that jump between rows (tracing, path search, polygon scans):
// a row is pinned on first use by the owning thread and stays pinned until the cache goes.

#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace norv::QMRenderer {

class SeamRows
{
public:
    SeamRows(StreamImage& image, bool writable)
        : image(&image), writable(writable), worker(currentWorkerIndex()), rows(std::size_t(image.height()), nullptr)
    {
    }
    SeamRows(const SeamRows&) = delete;
    SeamRows& operator=(const SeamRows&) = delete;
    ~SeamRows() { release(); }

    std::uint8_t* row(int y)
    {
        std::uint8_t*& r = rows[std::size_t(y)];
        if (!r) {
            r = image->lockRow(y, !writable, worker);
            pinned.push_back(y);
        }
        return r;
    }
    std::uint8_t byte(int x, int y) { return row(y)[x]; }
    std::uint8_t& byteRef(int x, int y) { return row(y)[x]; }
    float* floats(int y) { return reinterpret_cast<float*>(row(y)); }
    void release()
    {
        for (int y : pinned) {
            image->unlockRow(y, worker);
            rows[std::size_t(y)] = nullptr;
        }
        pinned.clear();
    }
    int width() const { return image->width(); }
    int height() const { return image->height(); }

private:
    StreamImage* image;
    bool writable;
    int worker;
    std::vector<std::uint8_t*> rows;
    std::vector<int> pinned;
};

} // namespace norv::QMRenderer
