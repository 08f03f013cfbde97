#pragma once

// Save side of every format: the rows of the image to save, fetched from the host one at a time
// (each released before the next is asked for, on the calling thread) and converted into the pixel
// type the file gets, with the host's output colour transform applied.

#include "plugins/abi/ImageIoAbi.h"

#include <cstdint>
#include <vector>

namespace norv::common {

struct RowFeed
{
    IoRowPointerFn get = nullptr;
    IoRowDoneFn done = nullptr;
    void* user = nullptr;
    int pixelType = 0;
    int width = 0;
    int height = 0;
    bool nullIsBlank = false; // a layer getter may hand out no row for an empty one
};

// The record's own rows (command 4 and 23); their pixel type is pixelFormat, or requestedFormat
// when the host left pixelFormat 0 (a document assembled from layers).
RowFeed recordFeed(const IORecord& rec);
RowFeed layerFeed(const LayerDescriptor& layer);

class RowSource
{
public:
    // outType: 4, 4096 (B, G, R, transparency) or 0x100000, 0x400000 (B, G, R, opacity).
    RowSource(const IORecord& rec, const RowFeed& feed, int outType);

    // Row y converted; valid until the next call. Null when the host gave no row.
    const void* row(int y);
    int width() const { return feed.width; }
    int height() const { return feed.height; }
    int outType() const { return type; }

private:
    const IORecord& rec;
    RowFeed feed;
    int type;
    std::vector<std::uint8_t> buffer;
};

} // namespace norv::common
