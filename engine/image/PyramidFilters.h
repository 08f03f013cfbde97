#pragma once

namespace norv::QMRenderer {

// A half-open rectangle x0 <= x < x1, y0 <= y < y1, in the coordinates of the larger image of a
// pyramid step.
struct PixelRect
{
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

// The pyramid steps of the seam finder and the blend masks, on images that may be larger than
// memory. The 5 x 5 binomial kernel (1, 4, 6, 4, 1) counts only present pixels; columns may wrap
// around for 360-degree panoramas, rows are clamped. The rectangle is clamped to the image it is
// given in. Each returns false, changing nothing, when the pixel types are not supported or do
// not match; throws std::bad_alloc when its working rows cannot be allocated.
template <class Image> class tImageFilters
{
public:
    // REDUCE, called on the larger level (pixel types Rgba16Signed, RgbaHalf, RgbaFloat): writes
    // the destination pixels (X, Y) whose doubled coordinates lie in the rectangle and in both
    // images. Colour is the binomial mean over the present taps; opacity is the coverage. Runs in
    // strips of 64 rows on poolMain.
    bool pyramidReduce(Image& destination, const PixelRect& rect, bool wrap);

    // EXPAND and combine, called on the smaller level: inside the rectangle (in the larger level's
    // coordinates) the colour of every present pixel of `larger` with at least one present tap
    // becomes larger + expansion (operation 5) or larger - expansion (operation 6). Opacity never
    // changes. Runs in strips of 64 rows on poolMain.
    bool pyramidOp(Image& larger, const PixelRect& rect, int operation, bool wrap);

    // REDUCE of an 8-bit mask (Gray8), called on the larger level; every pixel counts. Runs in
    // strips of 64 rows on poolMain.
    bool pyramidReduceGray(Image& destination, const PixelRect& rect, bool wrap);
};

} // namespace norv::QMRenderer
