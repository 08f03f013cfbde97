#include "engine/project/PanoImage.h"

#include "engine/image/ColourContext.h"
#include "engine/image/ImageMask.h"
#include "engine/image/StreamImage.h"
#include "engine/imageops/RotateMirror.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <cstring>
#include <memory>

namespace norv {

QMRenderer::StreamImage* PanoImage::toStreamImage(const ImageMask* mask, bool blendWeights,
                                                  ColourContext* colour)
{
    const int w = width();
    const int h = height();
    bool loadedHere = false;
    // Pixels loaded for this copy go again on every way out, exceptions included.
    const auto dropLoaded = [this](bool* loaded) {
        if (*loaded) release();
    };
    std::unique_ptr<bool, decltype(dropLoaded)> dropGuard(&loadedHere, dropLoaded);
    if (!hasMemory()) {
        loadedHere = true;
        if (!reloadPixels(files.sourceCache, colour)) return nullptr;
        // The samplers address the image at its recorded size, whatever size the file came
        // back in.
        if (width() != w || height() != h) {
            PanoImage recorded(w, h, pixelType());
            resampleInto(recorded, colour ? &colour->converter : nullptr, {});
            copyTo(recorded, *this);
        }
    }
    if (blendWeights) {
        if (mask)
            mask->applyBlendWeights(*this);
        else
            ImageMask().applyBlendWeights(*this);
    } else if (mask) {
        mask->applyToAlpha(*this);
    }
    auto stream = std::make_unique<QMRenderer::StreamImage>(w, h, pixelType(), false, 0);
    const std::size_t rowBytes = std::size_t(w) * std::size_t(bytesPerPixel());
    const int worker = currentWorkerIndex();
    for (int y = 0; y < h; ++y) {
        QMRenderer::RowPin row(*stream, y, false, worker);
        std::memcpy(row.data(), rowPointer(y), rowBytes);
    }
    return stream.release();
}

} // namespace norv
