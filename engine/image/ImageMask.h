#pragma once

#include "engine/image/BitMask.h"

#include <memory>

namespace norv {

class tbaseImageData;

// The user mask of a source image (a set bit excludes the pixel), and the rules that turn it, or
// its absence, into the image's alpha before rendering and blending. Each image entry of the
// project owns one. Not synchronised; the operations on an image must not overlap other use of
// that image's alpha.
class ImageMask
{
public:
    ImageMask() = default;
    ImageMask(const ImageMask& other);
    // Deep copy; assigning a mask to itself changes nothing.
    ImageMask& operator=(const ImageMask& other);
    ~ImageMask();

    const BitMask* bitMask() const { return mask.get(); }
    // Deletes the current mask and takes the given one (or none).
    void setBitMask(std::unique_ptr<BitMask> newMask);
    // Hands this mask over to `destination` (whose own mask is deleted) and leaves this holder
    // empty; moving a holder to itself changes nothing.
    void moveTo(ImageMask& destination);

    // With a mask, rewrites the fourth channel of every pixel: empty where the mask, scaled to the
    // image size by nearest neighbour, has its bit set (or the pixel maps outside the mask: then
    // opaque), opaque elsewhere. Pixel types Rgba8, Rgba16, Rgba16Signed, RgbaHalf and RgbaFloat;
    // others and a holder without mask leave the image unchanged.
    void applyToAlpha(tbaseImageData& image) const;
    // The default blend weight: with a mask, applyToAlpha then featherAlphaByDistance; without,
    // the weight falling off from the centre towards the borders (never reaching empty).
    void applyBlendWeights(tbaseImageData& image) const;

private:
    std::unique_ptr<BitMask> mask;
};

// A mask of the image's size with a bit set for every empty pixel, or null when no pixel is
// empty (or the pixel type has no alpha).
std::unique_ptr<BitMask> createTransparencyMask(const tbaseImageData& image);

// Sets the bits of `mask` (of the image's size) inside `rect` from the image's fourth channel: set
// where the pixel is empty, as createTransparencyMask sets them; the rest of the mask stays. The
// rectangle is clipped to the image; pixel types without alpha leave the mask unchanged.
void readTransparency(const tbaseImageData& image, BitMask& mask, MaskRect rect);
// Rewrites the fourth channel inside `rect` from `mask` of the image's size (null: nothing
// masked): empty where the bit is set, opaque elsewhere, as applyToAlpha writes it.
void writeTransparency(const BitMask* mask, tbaseImageData& image, MaskRect rect);

// Writes into the alpha of every non-empty pixel a weight that grows with its exact Euclidean
// distance to the nearest empty pixel or the image border; empty pixels keep their value.
// Allocates a float grid of (width + 2) x (height + 2); throws std::bad_alloc when it cannot.
void featherAlphaByDistance(tbaseImageData& image);

// The weight without mask: 1 - (1 - dx^2)(1 - dy^2) from the centre, written whatever the previous
// alpha was.
void weightAlphaFromCentre(tbaseImageData& image);
// The same weights for row `y` of an image of width x height in `pixelType` (pixel types without
// alpha stay unchanged).
void weightRowAlphaFromCentre(void* row, int y, int width, int height, int pixelType);

} // namespace norv
