/*
 * Cuts one flat level image into JPEG tiles. The image handed in, memory or stream, and its pixel
 * type pick a template instance, which then runs one pool task per tile. The tasks share the
 * output's progress counter and failure record and one local flag, so a tile that fails marks the
 * level as failed while the others are still written.
 */
#include "engine/io/webtiles/LevelTiles.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/io/PathUtilities.h"
#include "engine/io/webtiles/JpegRegionWriter.h"
#include "engine/parallel/ThreadPool.h"

#include <algorithm>
#include <cerrno>

namespace norv::webtiles {

void TileProgress::report() const
{
    if (hostCallbacks && hostCallbacks->progressFraction && totalTiles > 0)
        hostCallbacks->progressFraction(double(tilesDone.load(std::memory_order_relaxed)) /
                                        double(totalTiles));
}

void TileOutput::tileFailed(const std::string& path) const
{
    // Without a failure record there is nothing to note, and the tile still counts as failed in
    // the level's result.
    if (!failure) return;
    // Read before the string work below, which may allocate and change errno.
    const int cause = errno;
    // With folder "/out/x/" and shownFolder "x/", the path "/out/x/a_t_1_1_1.jpg" is noted as
    // "x/a_t_1_1_1.jpg".
    if (!shownFolder.empty() && path.compare(0, folder.size(), folder) == 0)
        failure->note(shownFolder + path.substr(folder.size()), cause);
    else
        failure->note(path, cause);
}

namespace {

template <class V>
bool writeTiles(TileSourceImage<V>& image, int tileSize, int levelNumber, const TileOutput& output)
{
    const int w = image.width(), h = image.height();
    // Rounds up, in 64 bits so that the sum cannot overflow: 1000 pixels at tile side 512 give
    // 1511 / 512 = 2 columns, the last 488 wide.
    const int across = int((std::int64_t(w) + tileSize - 1) / tileSize);
    const int down = int((std::int64_t(h) + tileSize - 1) / tileSize);
    std::atomic<bool> failed{false};
    auto body = [&](int i) {
        // Indices run row by row: with 8 tiles across, index 19 is row 2, column 3, counted from
        // 0; the file name adds 1 to both.
        const int row = i / across, column = i % across;
        const int x0 = column * tileSize, y0 = row * tileSize;
        const int tw = std::min(w - x0, tileSize), th = std::min(h - y0, tileSize);
        if (tw <= 0 || th <= 0) return;
        const std::string path =
            output.folder + wideToUtf8(output.names->tileFileName(levelNumber, u"", row + 1, column + 1));
        if (!writeJpegRegion<V>(path, tw, th, output.quality, image, x0, y0, &defaultPixelConverter)) {
            output.tileFailed(path);
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        // Reached only after a successful write, so the fraction measures tiles written, not tiles
        // tried.
        output.progress->tileWritten();
    };
    ThreadPool::parallelFor(poolMain, 0, across * down, body, LoopSchedule::Indices,
                            [&](double) { output.progress->report(); });
    return !failed.load();
}

template <bool Stream, class Image>
bool writeByFormat(Image& image, int tileSize, int levelNumber, const TileOutput& output)
{
    TileFormat format;
    if (!tileFormatOf(image.pixelType(), format)) return true;
    switch (format) {
    case TileFormat::U8:
        return writeTiles<TileSource<TileFormat::U8, Stream>>(image, tileSize, levelNumber, output);
    case TileFormat::U16:
        return writeTiles<TileSource<TileFormat::U16, Stream>>(image, tileSize, levelNumber, output);
    case TileFormat::F16:
        return writeTiles<TileSource<TileFormat::F16, Stream>>(image, tileSize, levelNumber, output);
    default:
        return writeTiles<TileSource<TileFormat::F32, Stream>>(image, tileSize, levelNumber, output);
    }
}

} // namespace

bool writeFlatLevelTiles(const PanoramaImage& image, int tileSize, int levelNumber, const TileOutput& output)
{
    // The tile side is a divisor in writeTiles, so zero must not get that far.
    if (tileSize < 1) return false;
    if (image.memory) return writeByFormat<false>(*image.memory, tileSize, levelNumber, output);
    if (image.stream) return writeByFormat<true>(*image.stream, tileSize, levelNumber, output);
    // A panorama held only as row bands ends here too; materialiseRows turns one into a stream
    // image that can be tiled.
    return false;
}

} // namespace norv::webtiles
