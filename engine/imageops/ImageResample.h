#pragma once

#include "engine/parallel/ThreadPool.h"

// Size and shape changes of in-memory images that build their result row by row in a temporary
// bitmap file instead of a second pixel buffer, so only one full-size buffer exists at a time:
// the image samples itself bilinearly, the rows go to the file (in the program's private
// temporary folder, removed on every path), the image takes the new size and reads the file back.
// They run on the calling thread; nobody else may use the image meanwhile.
namespace norv {

class tbaseImageData;

// Resamples the image to width x height: pixel (j, i) samples the old image at
// ((j + 0.5) W / width, (i + 0.5) H / height). The image's sampler table is set to bilinear.
// Progress i / height every fifth row. True without work for the current size. False for a side
// of 0 or less or a pixel type outside 4, 4096, 8192, 0x100000, 0x400000 (image unchanged), when
// the new pixels would not fit in the memory still available or the file cannot be written
// (image unchanged both), or when it cannot be read back: the image then
// has the new size and only empty pixels.
bool resampleThroughFile(tbaseImageData& image, int width, int height, ProgressFn progress);

// The quadrilateral of four source positions warped onto a width x height rectangle.
struct WarpQuad
{
    int width;
    int height;
    double topLeft[2];
    double topRight[2];
    double bottomLeft[2];
    double bottomRight[2];
};

// Replaces the image by the quadrilateral, bilinearly: output (x, y) samples the bilinear map of
// the quad, (0, 0) at the top-left corner and (width, height) at the bottom-right. Failures as
// resampleThroughFile.
bool warpQuadThroughFile(tbaseImageData& image, const WarpQuad& quad, ProgressFn progress);

// Crops `image` to the quadrilateral of the corners P0, P1 (following P0 along the top edge), P2
// (opposite P0) and P3 (below P0), in pixels, warped onto a rectangle of |P1 - P0| by |P3 - P0|
// pixels. `second` (may be null) is cropped alike with the corners scaled to its size; its result
// does not count. Shows the status "Zuschneiden" and the progress on the progress thread. False
// for no image, for P1 and P2 both at x = 0, for a rectangle beyond the largest image side, or
// when the warp fails.
bool cropImage(tbaseImageData* image, tbaseImageData* second, double x0, double y0, double x1, double y1, double x2,
               double y2, double x3, double y3);

} // namespace norv
