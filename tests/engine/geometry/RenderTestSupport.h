/*
 * Lets a test drive rendering code without real images or row kernels, then inspect what it did.
 * FakeRenderList supplies the parameters and sizes the test added and keeps what the renderer
 * reports back. RecordingSink takes the rendered rows, stores the source coordinate per
 * destination pixel and logs row calls and releases under a mutex, so rows may arrive from several
 * threads.
 */
#pragma once

#include "engine/geometry/ImageParams.h"
#include "engine/geometry/RenderList.h"
#include "engine/geometry/RenderRowSink.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace norv::test {

// A render list of parameters and sizes owned by the test.
class FakeRenderList : public RenderList
{
public:
    void add(const ImageParams& params, ImageSize size)
    {
        // The parameters are copied to the heap, so a reference from imageParams stays valid when
        // a later add makes the vector reallocate.
        entries.push_back({std::make_unique<ImageParams>(params), size});
    }
    int imageCount() const override { return static_cast<int>(entries.size()); }
    const ImageParams& imageParams(int i) const override { return *entries[i].params; }
    ImageSize imageSize(int i) const override { return entries[i].size; }
    void beginListRender(bool streamSources) override
    {
        ++beginCalls;
        streamFlag = streamSources;
    }
    void setFootprintBox(int i, const IntRect& box) override
    {
        // Sized on demand from the entries, so boxes stays empty until the first box arrives; i
        // must be below the entry count.
        boxes.resize(entries.size());
        boxes[i] = box;
    }
    void releaseOwnedStreamImages() override { ++releaseCalls; }

    struct Entry
    {
        std::unique_ptr<ImageParams> params;
        ImageSize size;
    };
    std::vector<Entry> entries;
    std::vector<IntRect> boxes;
    int beginCalls = 0;
    int releaseCalls = 0;
    bool streamFlag = false;
};

// Stands in for the row kernels: writes, per destination pixel, the image and the source
// position it was given (the last write wins, as with an overwriting kernel), and records the
// row releases.
class RecordingSink : public QMRenderer::RenderRowSink
{
public:
    struct Pixel
    {
        // Image -1 marks a pixel that no row has covered.
        int image = -1;
        QMRenderer::SourceCoord coord{-2, -2, -2};
        bool operator==(const Pixel& o) const
        {
            return image == o.image && coord.x == o.coord.x && coord.y == o.coord.y && coord.z == o.coord.z;
        }
    };

    // The width is widened before the multiplication, so the pixel count is not computed in int.
    RecordingSink(int width, int height, bool release = false)
        : width(width), height(height), pixels(std::size_t(width) * height), release(release)
    {
    }

    void renderRow(int image, int row, int x0, int x1, const QMRenderer::SourceCoord* coords) override
    {
        // The span is half open and coords starts at x0: for x0 = 5 and x1 = 8, pixels 5 to 7 take
        // coords[0] to coords[2].
        for (int x = x0; x < x1; ++x) {
            Pixel& p = pixels[std::size_t(row) * width + x];
            p.image = image;
            p.coord = coords[x - x0];
        }
        // The lock guards the log but not the pixels above, so concurrent calls must cover
        // different pixels.
        std::lock_guard lock(mutex);
        calls.push_back({image, row, x0, x1});
    }
    bool releasesRows() const override { return release; }
    void releaseRows(int row) override
    {
        std::lock_guard lock(mutex);
        releases.push_back(row);
    }

    const Pixel& at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }

    struct Call
    {
        int image, row, x0, x1;
    };
    int width, height;
    std::vector<Pixel> pixels;
    bool release;
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<int> releases;
};

} // namespace norv::test
