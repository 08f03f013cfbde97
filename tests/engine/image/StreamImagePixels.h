#pragma once

#include "engine/image/StreamImage.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace norv::QMRenderer {

// A stream image as a plain pixel array and back, row by row through pins, so tests can compare
// whole images with what they expect.
template <class Px> std::vector<Px> readAll(StreamImage& image)
{
    std::vector<Px> pixels(std::size_t(image.width()) * std::size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        RowPin pin(image, y, true, currentWorkerIndex());
        std::memcpy(&pixels[std::size_t(y) * std::size_t(image.width())], pin.data(),
                    std::size_t(image.width()) * sizeof(Px));
    }
    return pixels;
}

template <class Px> void writeAll(StreamImage& image, const std::vector<Px>& pixels)
{
    for (int y = 0; y < image.height(); ++y) {
        RowPin pin(image, y, false, currentWorkerIndex());
        std::memcpy(pin.data(), &pixels[std::size_t(y) * std::size_t(image.width())],
                    std::size_t(image.width()) * sizeof(Px));
    }
}

} // namespace norv::QMRenderer
