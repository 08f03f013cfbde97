#pragma once

#include "engine/parallel/ThreadPool.h"

#include <cstdint>

// The geometric edits of in-memory images: quarter and half turns, mirroring left to right, and
// turns by any angle with an optional crop of the empty borders. Every edit changes the image in
// place as its owner sees it: an edit that changes the size builds its result in a temporary and
// hands the pixels to the same object, so pointers to the image stay valid. They run on the
// calling thread, which waits for the row loops they spread over the image operation pool;
// nobody else may use the image meanwhile.
namespace norv {

class tbaseImageData;

// The result of a free rotation: its size, then where the source's corners land in it (top-left,
// top-right, bottom-right, bottom-left), truncated toward zero; negative when cropped.
struct RotateFreeCorners
{
    std::int32_t width;
    std::int32_t height;
    std::int32_t corner[4][2];
};

// The free rotation of a width x height picture by `angle` radians (clockwise when positive, rows
// counted downwards): the bounding box of the turned picture, or with `crop` the box between the
// second-smallest and second-largest corner on each axis; sides at least 1.
RotateFreeCorners rotateFreeCorners(int width, int height, double angle, bool crop);

// Quarter turns, clockwise: 90, 180 or 270 degrees. False for any other number, with the image
// unchanged. One member per pixel size (4: type 4; 8: types 4096, 8192, 0x100000; 16: 0x400000);
// the caller picks it by the image's pixel type. Progress is the fraction of rows done.
bool rotateImageRgba8(tbaseImageData& image, int degrees, ProgressFn progress);
bool rotateImageRgba16(tbaseImageData& image, int degrees, ProgressFn progress);
bool rotateImageHalf(tbaseImageData& image, int degrees, ProgressFn progress);
bool rotateImageFloat(tbaseImageData& image, int degrees, ProgressFn progress);
// The member for the image's pixel type; false for a type outside the four computing formats.
bool rotateImageByType(tbaseImageData& image, int degrees, ProgressFn progress);

// Mirrors every row left to right in place (4-, 8- and 16-byte pixels, 8192 included). False,
// with nothing changed, for another pixel type.
bool mirrorImage(tbaseImageData& image);

// Turns the image by `angle` radians through its bilinear sampler (the image's sampler table is
// left at bilinear). An angle of 0 or not a number changes nothing. The corners outside the turned
// picture hold the format's empty pixel. False, with nothing changed, for a pixel type outside the
// computing formats. Progress: row / height every fifth row, on the calling thread.
bool rotateImageFree(tbaseImageData& image, bool crop, double angle, ProgressFn progress);
// Replaces the image by a new one of the record's size whose pixels sample the image through the
// affine map the top-left, top-right and bottom-left corners define. Corners on one line give
// an image of empty pixels.
bool warpImageToCorners(tbaseImageData& image, const RotateFreeCorners& corners, ProgressFn progress);

// Gives `target` the source's size (new pixel memory unless the size is already its own) and
// copies every row into it, spread over the image operation pool. False, with nothing changed,
// when the pixel types differ.
bool copyTo(const tbaseImageData& source, tbaseImageData& target);

} // namespace norv
