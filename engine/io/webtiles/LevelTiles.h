#pragma once

#include "engine/io/webtiles/TileLevelImages.h"
#include "engine/io/webtiles/TileSetDescription.h"
#include "engine/io/webtiles/TileWriteFailure.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace norv::webtiles {

// The progress of one export across all its levels and faces: tiles written against tiles
// planned. Tiles are counted from any worker; the fraction reaches the host's progress slot,
// which shows it only on the progress thread.
struct TileProgress
{
    std::int64_t totalTiles = 1;
    std::atomic<std::int64_t> tilesDone{0};

    void tileWritten() { tilesDone.fetch_add(1, std::memory_order_relaxed); }
    void report() const;
};

// What every tile writer of one export shares.
struct TileOutput
{
    std::string folder; // the tile folder, absolute, UTF-8, ending with '/'
    const TileNames* names = nullptr;
    int quality = 80;
    TileProgress* progress = nullptr;
    TileWriteFailure* failure = nullptr; // may be null
    std::string shownFolder = {};        // the folder as the user knows it, for messages (empty: `folder`)

    // Keeps the tile at `path` as the export's failure when it is the first, with errno as its cause
    // (right after the writer's 0, on the writer's thread).
    void tileFailed(const std::string& path) const;
};

// The tiles of a flat level: a grid of tileSize squares from the top-left corner of `image`,
// the last column and row narrower or lower (never padded), one task per tile on poolMain. Tiles
// that fail do not stop the others. True when every tile was written; also true, writing nothing,
// for a pixel type outside the four formats.
bool writeFlatLevelTiles(const PanoramaImage& image, int tileSize, int levelNumber, const TileOutput& output);

} // namespace norv::webtiles
