#pragma once

#include "engine/image/RenderDestination.h"

#include <cstdint>
#include <memory>

class QImage;

namespace norv {

class ColourContext;
class PostProcessor;
class PixelConverter;
class tbaseImageData;

// A plain 8-bit B, G, R, transparency pixel buffer that the destination owns (the layout
// overview's drawing surface). Resized before each drawing; the buffer survives while the size
// stays. Rows may be written by several threads, each row by one.
class RenderBuffer : public RenderDestination
{
public:
    // Pixel type 4; a buffer (not cleared) only when both sizes are positive.
    RenderBuffer(int width, int height);

    void noOp() override {}
    int bytesPerPixel() override;
    int pixelType() override;
    // data + y * stride; null without a buffer.
    std::uint8_t* lockRow(int y, int readOnly) override;
    void unlockRow(int) override {}
    std::uint8_t* lockWeightRow(int, int) override { return nullptr; }
    void unlockWeightRow(int) override {}
    std::uint8_t* lockLayerRow(int, int) override { return nullptr; }
    void unlockLayerRow(int, int) override {}
    std::uint8_t* lockLayerWeightRow(int, int) override { return nullptr; }
    void unlockLayerWeightRow(int, int) override {}
    int width() override { return bufferWidth; }
    int height() override { return bufferHeight; }

    // Keeps the buffer when the size is unchanged; otherwise frees it and, for a positive size,
    // allocates a new one (not cleared). Throws std::bad_alloc when it cannot.
    void resize(int width, int height);

    int bufferWidth = 0;
    int bufferHeight = 0;
    int bufferPixelType = 4;
    int stride = 0;
    std::unique_ptr<std::uint8_t[]> data;
};

// Copies the rectangle (left, top, right, bottom; right and bottom exclusive) of a buffer into
// the 32-bit target through the display transform of `colours` (copied unchanged without one or
// while display colour management is off). The rectangle is clamped in place to the buffer and
// the target. Rows run in parallel on poolMain. Half-float sources need a colour context.
void copyBufferToImage(RenderDestination* source, QImage* target, int rect[4], ColourContext* colours);

// Copies columns left..right-1 of rows top..bottom-1 (rect) of the held picture into the canvas
// of the same size: 8-bit rows as they are, half-float and float rows through the post-processor.
// Nothing unless the sizes match.
void copyHeldImageToCanvas(const tbaseImageData& held, QImage& canvas, const int rect[4],
                           const PostProcessor& postProcessor);

// Copies a finished preview into the held 8-bit picture of the same size, converting half-float
// and float rows with the converter. Nothing unless the sizes match and the held picture is 8-bit.
void copyFinishedPreview(const tbaseImageData& preview, tbaseImageData& held, const PixelConverter& converter);

} // namespace norv
