#pragma once

#include "engine/geometry/ImageParams.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/RenderDestination.h"
#include "engine/image/StreamImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/render/ImageListRenderer.h"
#include "engine/render/RowSource.h"
#include "engine/sampler/SamplerContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace norv::test {

using QMRenderer::StreamImage;

// A project image as the sampler contexts and row kernels reach it through their hooks: one
// in-memory 8-bit image (every image choice gives it) with its camera parameters, and a count of
// the stream copies made of it.
struct ListEntry
{
    std::unique_ptr<tbaseImageData> image;
    ImageParams params;
    std::atomic<int> streamCopies{0};

    ImageEntry* handle() { return reinterpret_cast<ImageEntry*>(this); }
    static ListEntry* of(ImageEntry* e) { return reinterpret_cast<ListEntry*>(e); }
};

// A stream image holding the rows of an in-memory image, written by the calling worker.
inline StreamImage* streamCopyOf(const tbaseImageData& image)
{
    auto copy = std::make_unique<StreamImage>(image.width(), image.height(), image.pixelType());
    const std::size_t rowBytes = std::size_t(image.width()) * image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y) {
        QMRenderer::RowPin pin(*copy, y, false, currentWorkerIndex());
        std::memcpy(pin.data(), image.rowPointer(y), rowBytes);
    }
    return copy.release();
}

inline std::vector<std::uint8_t> pixelsOf(const tbaseImageData& image)
{
    std::vector<std::uint8_t> out;
    const std::size_t rowBytes = std::size_t(image.width()) * image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y)
        out.insert(out.end(), image.rowPointer(y), image.rowPointer(y) + rowBytes);
    return out;
}

inline std::vector<std::uint8_t> pixelsOf(StreamImage& image)
{
    std::vector<std::uint8_t> out;
    const std::size_t rowBytes = std::size_t(image.width()) * image.bytesPerPixel();
    for (int y = 0; y < image.height(); ++y) {
        QMRenderer::RowPin pin(image, y, true, currentWorkerIndex());
        out.insert(out.end(), pin.data(), pin.data() + rowBytes);
    }
    return out;
}

// The fill of every test canvas before a render; list renders write no background, so it stays
// wherever no image reaches.
inline constexpr PixelRgba8 canvasFill{10, 20, 30, 0};

inline void fillCanvas(tbaseImageData& canvas)
{
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) canvas.rowAs<PixelRgba8>(y)[x] = canvasFill;
}

inline void fillCanvas(StreamImage& canvas)
{
    for (int y = 0; y < canvas.height(); ++y) {
        QMRenderer::RowPin pin(canvas, y, false, currentWorkerIndex());
        for (int x = 0; x < canvas.width(); ++x) pin.as<PixelRgba8>()[x] = canvasFill;
    }
}

// Three overlapping 8-bit photographs on a spherical canvas spanning four 64-row bands, each
// with its own interpolation kind and pattern, so that overwrite order, sampling and row
// releases all show in the result. Installs the sampler and row-kernel hooks that serve the
// entries and restores the previous sampler hooks afterwards.
class ListRenderTest : public testing::Test
{
protected:
    static constexpr ImageSize canvasSize{512, 256};
    static inline const RenderView view{ProjectionKind::Spherical, {0, 360, -90, 90}};

    void SetUp() override
    {
        saved = samplerSourceHooks();
        SamplerSourceHooks hooks;
        hooks.entryImage = [](ImageEntry* e, int) { return ListEntry::of(e)->image.get(); };
        hooks.toStreamImage = [](ImageEntry* e, tbaseImageData* image, bool, ColourContext*) {
            ++ListEntry::of(e)->streamCopies;
            return streamCopyOf(*image);
        };
        hooks.defaultParams = &defaultParams;
        setSamplerSourceHooks(hooks);
        QMRenderer::setRowEntryParamsHook([](ImageEntry* e) { return &ListEntry::of(e)->params; });

        struct Photo
        {
            double yaw, pitch, roll, hfov;
            int kind;
        };
        const Photo photos[] = {
            {60, -35, 5, 70, 1}, // bicubic, reaches the lowest band
            {95, 10, -8, 65, 0}, // bilinear, overlaps both others
            {120, 45, 0, 60, 6}, // Lanczos3, the upper bands only
        };
        for (int i = 0; i < 3; ++i) {
            auto entry = std::make_unique<ListEntry>();
            entry->image = std::make_unique<tbaseImageData>(96, 72, PixelType::Rgba8);
            for (int y = 0; y < 72; ++y)
                for (int x = 0; x < 96; ++x)
                    entry->image->rowAs<PixelRgba8>(y)[x] = {
                        std::uint8_t(x * 2 + 40 * i), std::uint8_t(y * 3),
                        std::uint8_t((x * y + 90 * i) & 0xFF), std::uint8_t((x + y) % 7 == 0 ? 120 : 0)};
            entry->params.yaw = photos[i].yaw;
            entry->params.pitch = photos[i].pitch;
            entry->params.roll = photos[i].roll;
            entry->params.hfov = photos[i].hfov;
            kinds.push_back(photos[i].kind);
            entries.push_back(std::move(entry));
        }
    }

    void TearDown() override
    {
        QMRenderer::setRowEntryParamsHook(nullptr);
        setSamplerSourceHooks(saved);
    }

    // One context per entry, in entry order, sampling in memory or from stream copies.
    std::vector<SamplerContext> contexts(bool stream)
    {
        std::vector<SamplerContext> list;
        for (std::size_t i = 0; i < entries.size(); ++i)
            list.emplace_back(entries[i]->handle(), 1, stream, false, kinds[i], nullptr);
        return list;
    }

    // The canvas of an in-memory list render from in-memory sources into memory: what every
    // other way of rendering the same list must give.
    std::vector<std::uint8_t> referenceRender()
    {
        std::vector<SamplerContext> list = contexts(false);
        tbaseImageData canvas(canvasSize.width, canvasSize.height, PixelType::Rgba8);
        fillCanvas(canvas);
        RenderInImgData destination(&canvas);
        renderImageListInMemory(list, destination, canvasSize, nullptr, view);
        return pixelsOf(canvas);
    }

    SamplerSourceHooks saved;
    ImageParams defaultParams;
    std::vector<std::unique_ptr<ListEntry>> entries;
    std::vector<int> kinds;
};

} // namespace norv::test
