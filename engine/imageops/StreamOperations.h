#pragma once

#include "engine/parallel/ThreadPool.h"

// The geometric edits replayed on a finished panorama, a stream image that may be far larger than
// memory: quarter and half turns, mirroring and free rotation. Rows are pinned one or two at a
// time. An edit that changes the size writes a temporary stream image and copies it back into the
// same object (copyInto), so pointers to the image stay valid. They run on the calling thread,
// which waits for the row loops they spread over the image operation pool; nobody else may use
// the image meanwhile.
//
// Every operation that touched swap files reports their failures: false when a swap transfer of
// the image or of its temporary failed (the image's I/O-error flag is then set).
namespace norv {
struct RotateFreeCorners;
}

namespace norv::QMRenderer {

class StreamImage;

// Makes `target` a copy of `source` (same pixel type), laying it out anew when its size differs
// (its former pixels and swap files go). A failed swap transfer of either image stays recorded in
// the target's I/O-error flag. False when the pixel types differ (nothing changes) or that flag
// is set afterwards.
bool copyInto(StreamImage& source, StreamImage& target);

// Quarter turns, clockwise: 90, 180 or 270 degrees; false for any other number with the image
// untouched. One member per pixel size, picked by the caller from the pixel type (8192 turns like
// 4096). Progress: the fraction of rows done.
bool rotateStreamImageRgba8(StreamImage& image, int degrees, ProgressFn progress);
bool rotateStreamImageRgba16(StreamImage& image, int degrees, ProgressFn progress);
bool rotateStreamImageHalf(StreamImage& image, int degrees, ProgressFn progress);
bool rotateStreamImageFloat(StreamImage& image, int degrees, ProgressFn progress);
// The member for the image's pixel type; false for a type outside the computing formats.
bool rotateStreamImageByType(StreamImage& image, int degrees, ProgressFn progress);

// Mirrors every row in place (8192 as 8-byte pixels); false for another pixel type.
bool mirrorStreamImage(StreamImage& image);

// Turns the image by `angle` radians through its bilinear sampler, as rotateImageFree does for
// in-memory images; an angle of 0 or not a number changes nothing and reports no progress.
bool rotateStreamImageFree(StreamImage& image, bool crop, double angle, ProgressFn progress);
bool warpStreamImageToCorners(StreamImage& image, const RotateFreeCorners& corners, ProgressFn progress);

} // namespace norv::QMRenderer
