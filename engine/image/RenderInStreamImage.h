#pragma once

#include "engine/image/RenderDestination.h"

namespace norv {

namespace QMRenderer {
class StreamImage;
}

// A destination over stream images: the pixel rows, an optional weight plane and up to three
// layers with their weight planes, none owned. Every lock pins the row's block for the calling
// worker (its workerIndex) and every unlock lowers that pin, so the blocks stay resident while a
// kernel writes them and the destination needs no lock of its own; any worker may use it.
// Usually built on the caller's stack around one render.
class RenderInStreamImage : public RenderDestination
{
public:
    explicit RenderInStreamImage(QMRenderer::StreamImage* image, QMRenderer::StreamImage* weight = nullptr)
        : image(image), weight(weight)
    {
    }

    void noOp() override {}
    // 0 without an image.
    int bytesPerPixel() override;
    // PixelType::Rgba8 without an image.
    int pixelType() override;
    std::uint8_t* lockRow(int y, int readOnly) override;
    void unlockRow(int y) override;
    // Null without a weight image.
    std::uint8_t* lockWeightRow(int y, int readOnly) override;
    void unlockWeightRow(int y) override;
    // Layer k (0..2); null when that layer is not set.
    std::uint8_t* lockLayerRow(int y, int layer) override;
    void unlockLayerRow(int y, int layer) override;
    // The weight plane of layer k; null without the destination's own weight image, since only
    // a render that keeps weights fills layer weights.
    std::uint8_t* lockLayerWeightRow(int y, int layer) override;
    void unlockLayerWeightRow(int y, int layer) override;
    int width() override;
    int height() override;

    QMRenderer::StreamImage* image;
    QMRenderer::StreamImage* weight;
    // Layer images 0..2, then the weight images of layers 0..2.
    QMRenderer::StreamImage* layers[6] = {};
};

} // namespace norv
