#pragma once

#include <cstdint>

namespace norv {

class tbaseImageData;

// Where renderers, row kernels and image loops write pixel rows, whatever holds them (an
// in-memory image, a stream image, a screen image, a byte array). Rows are handed out one at a
// time and given back; besides the pixel rows a destination may offer a weight plane and layer
// planes for the blenders. Many threads may lock different rows at once; every lock is paired
// with its unlock on the same thread (kinds over stream images count pins per thread).
class RenderDestination
{
public:
    virtual ~RenderDestination() = default;

    // Has no effect in every kind.
    virtual void noOp() = 0;
    virtual int bytesPerPixel() = 0;
    // PixelType code of the pixel rows.
    virtual int pixelType() = 0;
    // First pixel of row y; a row obtained for writing (readOnly 0) counts as modified.
    virtual std::uint8_t* lockRow(int y, int readOnly) = 0;
    virtual void unlockRow(int y) = 0;
    // Row y of the weight plane, or null when the destination has none.
    virtual std::uint8_t* lockWeightRow(int y, int readOnly) = 0;
    virtual void unlockWeightRow(int y) = 0;
    // Row y of layer plane k, or null in kinds without layers.
    virtual std::uint8_t* lockLayerRow(int y, int layer) = 0;
    virtual void unlockLayerRow(int y, int layer) = 0;
    // Row y of the weight plane of layer k, or null.
    virtual std::uint8_t* lockLayerWeightRow(int y, int layer) = 0;
    virtual void unlockLayerWeightRow(int y, int layer) = 0;
    virtual int width() = 0;
    virtual int height() = 0;
};

// A destination over an in-memory image and an optional in-memory weight plane, usually built
// on the caller's stack for one render. Owns neither; both must outlive it and must not be
// reallocated while rows are locked. Keeps no state per lock, so any thread may use it.
class RenderInImgData : public RenderDestination
{
public:
    explicit RenderInImgData(tbaseImageData* image, tbaseImageData* weights = nullptr)
        : image(image), weights(weights)
    {
    }

    void noOp() override {}
    // 0 without an image.
    int bytesPerPixel() override;
    // PixelType::Rgba8 without an image.
    int pixelType() override;
    // The read-only flag makes no difference in memory; null without an image.
    std::uint8_t* lockRow(int y, int readOnly) override;
    void unlockRow(int) override {}
    std::uint8_t* lockWeightRow(int y, int readOnly) override;
    void unlockWeightRow(int) override {}
    std::uint8_t* lockLayerRow(int, int) override { return nullptr; }
    void unlockLayerRow(int, int) override {}
    std::uint8_t* lockLayerWeightRow(int, int) override { return nullptr; }
    void unlockLayerWeightRow(int, int) override {}
    int width() override;
    int height() override;

    tbaseImageData* image;
    tbaseImageData* weights;
};

} // namespace norv
