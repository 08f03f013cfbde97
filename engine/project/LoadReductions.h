#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace norv {

class AreaAverageRowFeed;
class ExifInfo;
class PanoImage;

// What a loader wants of an image's pixels beyond its reduced copies. An image that needs more
// (an EXIF turn, a conversion into the document's profile) is loaded whole.
struct LoadReductionPlan
{
    // The sides of the working copy and of the analysis copy for a loaded image of width x
    // height pixels: {working width, working height, analysis width, analysis height}.
    std::function<std::array<int, 4>(int width, int height)> sides;
    // Whether the image (its file's description and profile known, pixels not yet) and its EXIF
    // data (may be null) let its decoded rows stand as they are; null: nothing is reduced.
    // Called on the loading threads at once.
    std::function<bool(const PanoImage& image, const ExifInfo* exif)> keepsPixels;
};

// The reduced copies of a source image made while its file is decoded, one row at a time, so
// that the whole image is never written to memory: the working copy and the analysis copy, both
// areaAverageImages reductions of the rows (bit for bit what they are of the loaded image).
// Whether to reduce is decided at the first row, when the file's profile and EXIF data are known;
// otherwise, and when the rows come out of order, the rows go into the image as in any load.
// Used by the one thread that loads the image; the preparation after the load takes the copies.
class LoadReductions
{
public:
    explicit LoadReductions(const LoadReductionPlan& plan);
    ~LoadReductions();
    LoadReductions(const LoadReductions&) = delete;
    LoadReductions& operator=(const LoadReductions&) = delete;

    // Before the load: the image the rows belong to (allocated, its final size and type) and
    // the EXIF holder the load fills (may be null).
    void bind(PanoImage& image, const ExifInfo* exif);

    // The load's row callbacks, with this object as their user.
    static void* rowPointer(void* self, int row, int flag);
    static void rowDone(void* self, int row);

    // True when every row went into both copies: the image's pixels were never written.
    bool reduced() const;
    // True when rows went into the copies but not all in order: neither the copies nor the
    // image hold them, so the image must be loaded again.
    bool spoiled() const { return broken; }

    std::unique_ptr<PanoImage> working;  // the working copy, untagged, default file records
    std::unique_ptr<PanoImage> analysis; // the analysis copy, likewise

private:
    bool startReducing();

    LoadReductionPlan plan;
    PanoImage* image = nullptr;
    const ExifInfo* exif = nullptr;
    bool decided = false;
    bool reducing = false;
    bool broken = false;
    int nextRow = 0;
    std::vector<std::uint8_t> row;
    std::unique_ptr<AreaAverageRowFeed> workingFeed;
    std::unique_ptr<AreaAverageRowFeed> analysisFeed;
};

} // namespace norv
