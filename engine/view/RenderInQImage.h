#pragma once

#include "engine/image/RenderDestination.h"

class QImage;

namespace norv {

// A destination over the rows of a QImage (a view's canvas), not owned; usually built on the
// stack around one render. Rows may be written by several threads, each row by one.
class RenderInQImage : public RenderDestination
{
public:
    explicit RenderInQImage(QImage* image) : image(image) {}

    void noOp() override {}
    // Depth / 8; 0 without an image.
    int bytesPerPixel() override;
    // Depth 64: 4096 (16-bit RGBA), 32: 4, other depths 1; 4 without an image.
    int pixelType() override;
    // The writable scanline; readOnly makes no difference.
    std::uint8_t* lockRow(int y, int readOnly) override;
    void unlockRow(int) override {}
    std::uint8_t* lockWeightRow(int, int) override { return nullptr; }
    void unlockWeightRow(int) override {}
    std::uint8_t* lockLayerRow(int, int) override { return nullptr; }
    void unlockLayerRow(int, int) override {}
    std::uint8_t* lockLayerWeightRow(int, int) override { return nullptr; }
    void unlockLayerWeightRow(int, int) override {}
    int width() override;
    int height() override;

    QImage* image;
};

} // namespace norv
