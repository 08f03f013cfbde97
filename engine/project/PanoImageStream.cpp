#include "engine/project/PanoImage.h"

#include "engine/image/ColourContext.h"
#include "engine/image/ImageMask.h"
#include "engine/image/StreamImage.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>

namespace norv {

namespace {

// Bytes of all kept copies together. They wait in the image system from the load to the render
// and compete there with everything the stitch itself makes, so they may take only half of the
// budget; an image beyond that is decoded again when the render needs it.
std::atomic<std::int64_t> keptBytes{0};

std::int64_t streamBytes(const QMRenderer::StreamImage& image)
{
    return std::int64_t(image.width()) * image.height() * image.bytesPerPixel();
}

} // namespace

bool PanoImage::keepPixelsForStream()
{
    dropKeptPixels();
    if (!hasMemory() || width() < 1 || height() < 1) return false;
    // Swapped into a folder kept in memory, a copy would hold as much of the bound as resident:
    // the file is decoded again instead.
    if (QMRenderer::StreamImage::swapFilesInMemory()) return false;
    const int w = width(), h = height();
    const std::int64_t bytes = std::int64_t(w) * h * bytesPerPixel();
    const std::int64_t share = QMRenderer::StreamImage::maxMemoryAllowed() / 2;
    std::int64_t held = keptBytes.load(std::memory_order_relaxed);
    do {
        if (held + bytes > share) return false;
    } while (!keptBytes.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    try {
        auto kept = std::make_unique<QMRenderer::StreamImage>(w, h, pixelType(), false, 0);
        const std::size_t rowBytes = std::size_t(w) * std::size_t(bytesPerPixel());
        const int worker = currentWorkerIndex();
        for (int y = 0; y < h; ++y) {
            QMRenderer::RowPin row(*kept, y, false, worker);
            std::memcpy(row.data(), rowPointer(y), rowBytes);
        }
        keptPixels = std::move(kept);
    } catch (const std::exception&) {
        // Nothing kept: the render decodes the file as it would have.
        keptBytes.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void PanoImage::dropKeptPixels()
{
    if (!keptPixels) return;
    keptBytes.fetch_sub(streamBytes(*keptPixels), std::memory_order_relaxed);
    keptPixels.reset();
}

std::unique_ptr<QMRenderer::StreamImage> PanoImage::takeKeptPixels()
{
    if (!keptPixels) return nullptr;
    std::unique_ptr<QMRenderer::StreamImage> kept = std::move(keptPixels);
    keptBytes.fetch_sub(streamBytes(*kept), std::memory_order_relaxed);
    // A reduced render records a smaller size for the image: that one is decoded anew.
    if (kept->width() != width() || kept->height() != height() || kept->pixelType() != pixelType()) return nullptr;
    return kept;
}

QMRenderer::StreamImage* PanoImage::toStreamImage(const ImageMask* mask, bool blendWeights,
                                                  ColourContext* colour)
{
    const int w = width();
    const int h = height();
    const int worker = currentWorkerIndex();
    std::unique_ptr<QMRenderer::StreamImage> kept = hasMemory() ? nullptr : takeKeptPixels();
    const bool hasBitMask = mask && mask->bitMask();
    if (kept && !hasBitMask) {
        // The kept copy becomes the samplers' image itself; the weights need no neighbours.
        if (blendWeights)
            for (int y = 0; y < h; ++y) {
                QMRenderer::RowPin row(*kept, y, false, worker);
                weightRowAlphaFromCentre(row.data(), y, w, h, pixelType());
            }
        return kept.release();
    }
    // Pixels decoded whole for this copy count against the image system's budget while they
    // live, so its blocks make room for them (declared first: it ends after they go). Under a
    // small budget they are the largest buffer of the render.
    std::optional<QMRenderer::OutsideHold> decoded;
    if (!hasMemory()) decoded.emplace(std::int64_t(w) * h * bytesPerPixel());
    bool loadedHere = false;
    // Pixels loaded for this copy go again on every way out, exceptions included.
    const auto dropLoaded = [this](bool* loaded) {
        if (*loaded) release();
    };
    std::unique_ptr<bool, decltype(dropLoaded)> dropGuard(&loadedHere, dropLoaded);
    if (!hasMemory()) {
        loadedHere = true;
        if (kept) {
            // A user mask feathers across rows: it needs the whole image in memory.
            allocate();
            for (int y = 0; y < h; ++y) {
                QMRenderer::RowPin row(*kept, y, true, worker);
                std::memcpy(rowPointer(y), row.data(), std::size_t(w) * std::size_t(bytesPerPixel()));
            }
            kept.reset();
        } else {
            if (!reloadPixels(files.sourceCache, colour)) return nullptr;
            // The samplers address the image at its recorded size, whatever size the file came
            // back in.
            if (width() != w || height() != h) {
                PanoImage recorded(w, h, pixelType());
                resampleInto(recorded, colour ? &colour->converter : nullptr, {});
                copyTo(recorded, *this);
            }
        }
    }
    if (blendWeights) {
        if (mask)
            mask->applyBlendWeights(*this);
        else
            ImageMask().applyBlendWeights(*this);
        alphaHoldsBlendWeights = true;
    } else if (mask) {
        mask->applyToAlpha(*this);
        if (mask->bitMask()) alphaHoldsBlendWeights = false;
    }
    auto stream = std::make_unique<QMRenderer::StreamImage>(w, h, pixelType(), false, 0);
    const std::size_t rowBytes = std::size_t(w) * std::size_t(bytesPerPixel());
    for (int y = 0; y < h; ++y) {
        QMRenderer::RowPin row(*stream, y, false, worker);
        std::memcpy(row.data(), rowPointer(y), rowBytes);
    }
    return stream.release();
}

} // namespace norv
