#pragma once

#include "engine/image/BitMask.h"

#include <cstdint>
#include <vector>

namespace norv {

class tbaseImageData;

// The brush of the mask dialog: a square or round footprint that writes the mask into an image's
// own fourth channel. One per mask renderer, which owns it; GUI thread only (the image pass reads
// the pixels only while no stamp runs).
class MaskBrush
{
public:
    // Rebuilds the footprint for a size x size brush; the same size keeps it (set -1 first to
    // rebuild after a shape change). A size below 1 leaves an empty footprint.
    void setSize(int size);
    int size() const { return size_; }
    // 0 round, 1 square; takes effect at the next setSize that rebuilds.
    int square = 0;
    bool covers(int column, int row) const { return bits_[std::size_t(row) * size_ + column] != 0; }

    // The pixels a stamp centred on image pixel (x, y) may touch (not clipped to any image).
    MaskRect footprint(int x, int y) const { return {x - size_ / 2, y - size_ / 2, size_, size_}; }

    // Writes the footprint centred on image pixel (x, y): the fourth channel of every covered
    // pixel inside the image becomes masked (mask) or unmasked. Types other than 8-bit, 16-bit
    // and half RGBA are left unchanged.
    void stamp(tbaseImageData& image, int x, int y, bool mask) const;
    // Stamps from (x0, y0) to (x1, y1), both ends included, about a tenth of the size apart.
    // Returns the number of stamps made.
    int stroke(tbaseImageData& image, int x0, int y0, int x1, int y1, bool mask) const;

private:
    std::vector<std::uint8_t> bits_;
    int size_ = -1;
};

} // namespace norv
