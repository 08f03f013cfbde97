#pragma once

// The operations between two levels of an out-of-core pyramid and the parallel loops that run
// the level kernels. Every loop cuts its rectangle into column strips of at least 64 columns,
// one strip per task; a task sweeps its strip top to bottom and pins at most one row of each
// level at a time, so the levels can keep swapping blocks while it runs. Strips write disjoint
// columns: the results do not depend on the number of threads.

#include "engine/blend/BlendTypes.h"

#include <functional>

namespace norv::QMRenderer {

class StreamImage;

// What one call of an expand operation hands to each of its strip tasks.
struct LevelStripJob
{
    StreamImage* fine = nullptr;   // written
    StreamImage* coarse = nullptr; // read
    IntRect rect;                  // fine-level pixels
    bool wrap360 = false;
    int stripWidth = 64;
    bool finish = false;
};

// Columns per strip for a rectangle `columns` wide: max(64, columns / threads of poolMain,
// rounded up); and the number of strips that makes.
int levelStripWidth(int columns);
int levelStripCount(int columns, int stripWidth);

// fine <- fine - expand(coarse) on the rectangle, present fine pixels only (the band-pass form
// of a Gaussian level).
void expandSubtractLevel(StreamImage& fine, StreamImage& coarse, const IntRect& rect, bool wrap360,
                         const ProgressRange& status);
// fine <- fine + expand(coarse) on every pixel of the rectangle; empty fine pixels are first
// reset to a faint black, so the coarse level fills the holes. `finish` makes the touched pixels
// ordinary opaque pixels in the same pass (16-bit colour doubled back to 0..65534).
void expandAddFillLevel(StreamImage& fine, StreamImage& coarse, const IntRect& rect, bool wrap360,
                        const ProgressRange& status, bool finish);
// fine <- fine + expand(coarse) where the fine pixel is present; `finish` as above.
void expandAddLevel(StreamImage& fine, StreamImage& coarse, const IntRect& rect, bool wrap360,
                    const ProgressRange& status, bool finish);

// The strip kernels behind the three operations, dispatched on the fine level's pixel type
// (other types are left alone).
void expandSubtractRect(StreamImage& fine, StreamImage& coarse, const IntRect& strip, bool wrap360,
                        bool finish);
void expandAddFillRect(StreamImage& fine, StreamImage& coarse, const IntRect& strip, bool wrap360,
                       bool finish);
void expandAddRect(StreamImage& fine, StreamImage& coarse, const IntRect& strip, bool wrap360, bool finish);

// The 5 x 5 binomial reduce of the fine rows and columns of `strip` into the coarse pixels
// under them, weighted by pixel presence: colour the mean of the present pixels (16-bit: divided
// exactly and rounded half up), opacity the weighted coverage; no present pixel gives an empty
// pixel. `progress` (may be null) is ticked with -1 every tenth row.
void reduceRect(StreamImage& fine, StreamImage& coarse, const IntRect& strip, bool wrap360,
                const std::function<void(double)>* progress = nullptr);
// The coarse pixels under `rect` become the reduce of the fine level, strips in parallel.
bool reduceLevelStrips(StreamImage& fine, StreamImage& coarse, const IntRect& rect, bool wrap360,
                       const ProgressRange* status);

// Blends the layer level into the result level through the mask (255 keeps the result, 0 takes
// the layer) over the rows and columns of `strip`. The 16-bit dither is seeded per pixel, so the
// rounding does not depend on how the columns were split.
void blendRect(StreamImage& result, StreamImage& layer, StreamImage& mask, const IntRect& strip, bool dither,
               const std::function<void(double)>* progress = nullptr);
// blendRect over the rectangle, strips in parallel.
void blendLevelStrips(StreamImage& result, StreamImage& layer, StreamImage& mask, const IntRect& rect,
                      bool dither, const ProgressRange* status);

// One row of a row-wise blend: the job's levels and rectangle.
struct BlendLevelJob
{
    StreamImage* result = nullptr;
    StreamImage* layer = nullptr;
    StreamImage* mask = nullptr;
    IntRect rect;
    bool dither = false;
};
void blendLevelRow(const BlendLevelJob& job, int y);
// blendLevelRow over the job's rows, in parallel.
void blendLevelRows(const BlendLevelJob& job, const ProgressRange* status);

} // namespace norv::QMRenderer
