#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norv::QMMatching {

// One 8-bit channel, rows top to bottom without padding. Both detectors work on it.
struct GreyImage
{
    GreyImage() : GreyImage(1, 1) {}
    // Contents zero. A side of 0 or less becomes 1; std::bad_alloc when the bytes cannot be had.
    GreyImage(int width, int height);

    std::uint8_t* row(int y) { return data.data() + std::size_t(y) * std::size_t(width); }
    const std::uint8_t* row(int y) const { return data.data() + std::size_t(y) * std::size_t(width); }
    std::uint8_t at(int x, int y) const { return row(y)[x]; }

    // Bilinear resampling to the new size (sides below 1 become 1).
    GreyImage resized(int newWidth, int newHeight) const;
    // A copy with a mirrored border of b pixels: left and top repeat the edge pixel, right and
    // bottom do not.
    GreyImage padded(int b) const;
    // In-place 5 x 5 binomial blur, (sum + 128) >> 8, outside pixels counted as 0.
    void blur5();

    // The corner detector's threshold maps.
    GreyImage diagonalContrast() const;
    GreyImage max3x3();
    void toFastThresholds();
    GreyImage fastThresholdMap(int targetWidth, int targetHeight) const;

    std::vector<std::uint8_t> data;
    int width = 1;
    int height = 1;
};

// Same shape, 32-bit float samples: response layers and work buffers.
struct FloatImage
{
    FloatImage(int width, int height);

    float* row(int y) { return data.data() + std::size_t(y) * std::size_t(width); }
    const float* row(int y) const { return data.data() + std::size_t(y) * std::size_t(width); }

    std::vector<float> data;
    int width = 1;
    int height = 1;
};

// Weights of the grey conversion: equal weights (R + G + B) x 0.3333 for the Hessian detector,
// luma weights for the corner detector.
struct GreyWeights
{
    float red;
    float green;
    float blue;
};
inline constexpr GreyWeights equalGreyWeights{0.3333f, 0.3333f, 0.3333f};
inline constexpr GreyWeights lumaGreyWeights{0.299f, 0.587f, 0.114f};

// A grey image from interleaved 8-bit pixels: pixelBytes bytes per pixel, the channels at the
// given byte offsets, alphaOffset < 0 when there is no alpha. Fully transparent pixels become 0,
// so an image without visible pixels is uniform and yields no keypoints.
GreyImage greyFromPixels(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t rowBytes,
                         int pixelBytes, int redOffset, int greenOffset, int blueOffset, int alphaOffset,
                         GreyWeights weights);

} // namespace norv::QMMatching
