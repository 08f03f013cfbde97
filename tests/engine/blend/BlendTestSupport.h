/*
 * Brings the engine's names and the whole-image pixel helpers into one namespace for the blend
 * tests, and flattens an image into bytes for exact comparison.
 */
#pragma once

#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "tests/engine/image/StreamImagePixels.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace blendtest {

using namespace norv;
using namespace norv::QMRenderer;

using QMRenderer::readAll;
using QMRenderer::writeAll;

// Every byte of an image's pixels, row after row.
inline std::vector<std::uint8_t> bytesOf(StreamImage& image)
{
    std::vector<std::uint8_t> out;
    const std::size_t row = std::size_t(image.width()) * std::size_t(image.bytesPerPixel());
    for (int y = 0; y < image.height(); ++y) {
        RowPin pin(image, y, true, currentWorkerIndex());
        // The bytes are copied while this row's pin is still held; an image without rows gives an
        // empty vector.
        out.insert(out.end(), pin.data(), pin.data() + row);
    }
    return out;
}

} // namespace blendtest
