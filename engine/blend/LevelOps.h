#pragma once

#include "engine/blend/BlendTypes.h"
#include "engine/image/PixelTypes.h"

#include <vector>

namespace norv {
class PostProcessor;
class ThreadPool;
} // namespace norv

namespace norv::QMRenderer {

class BlendMask;
class StreamImage;

// The column strips of a level w columns wide on a pool of `threads` threads: at most twice as
// many strips as threads, each at least 32 columns wide unless there is a single one; every
// strip is `length` columns but the last, which takes the rest.
struct ColumnStrips
{
    int count = 1;
    int length = 1;
};
ColumnStrips columnChunks(int width, int threads);

// What a level pass does to each fine pixel, with "expansion" the 5-tap binomial expansion of
// the coarser level normalised over its present pixels.
enum class LevelOp
{
    Subtract,            // band-pass: fine - expansion (present fine pixels only)
    SubtractBlend,       // band-pass, then merged into the output level
    SubtractFuseBlend,   // exposure-fusion band-pass (half levels; plain band-pass otherwise), merged
    SubtractBlendDetail, // band-pass, merged, then its detail added to the detail map
    SubtractDetail,      // band-pass, then its detail added to the detail map
    Add,                 // collapse: fine + expansion where the fine pixel is present
    AddFill,             // collapse: empty fine pixels become faint black first, then + expansion
    Expand,              // fine colour = expansion
};

// One level of a pass: the level image, its coarser neighbour (null at the coarsest level, where
// the band-pass ops leave the pixels as they are and only merge them) and where results go. All
// images are whole levels addressed by absolute rows; output and detail have the fine size.
struct LevelPass
{
    StreamImage* fine = nullptr;
    StreamImage* coarse = nullptr;
    StreamImage* output = nullptr;
    StreamImage* detail = nullptr;
    const BlendMask* mask = nullptr; // merge through the seam mask, else by opacity
    int level = 0;
    float sharpness = 96.0f;     // crossfade steepness of this level
    float detailWeight = 0.5f;   // factor of the detail accumulation
    float levelWidth = 1.0f;     // level size for the mask lookup
    float levelHeight = 1.0f;
    float bandGain = 1.0f;       // multiplies band-pass values in the collapse (half and float)
    // When set, Add, AddFill and Expand post-process each fine pixel they finish (Add only the
    // present ones; half and float levels): a preview rendered on a coarser level gets its
    // look there, once, instead of on every pixel of the finer levels it is expanded into.
    const PostProcessor* postProcessor = nullptr;
    bool toneMap = false; // tone mapping and adjustments, else the adjustments only
    bool wrap360 = false;
    ThreadPool* pool = nullptr;  // the pool the rows run on; null: poolMain
};

// Runs `op` over the fine pixels of rect, in bands of bandRows rows from top to bottom; the
// column strips of a band (columnChunks) run in parallel on poolMain, each with scratch as wide
// as itself. Every fine pixel depends only on the inputs, so the result is the same for any band
// height and any number of workers. False when cancelled (between
// bands) or when the fine level's pixel type is none of the three working types.
bool runLevelOp(const LevelPass& pass, LevelOp op, IntRect rect, int bandRows, const ProgressRange* status);

// One half pixel through the post-processor, widened exactly and written back truncated
// toward zero.
void postProcessHalfPixel(const PostProcessor& processor, PixelRgbaHalf& pixel, bool toneMap);

// Merges the band-pass levels of several exposure layers of one group, pixel by pixel weighted by
// their detail maps (+1e-12), and blends the merged pixel into the output level; a pixel no layer
// covers leaves the output alone. Half and float levels only.
bool mergeLevels(const std::vector<StreamImage*>& layers, const std::vector<StreamImage*>& details,
                 const LevelPass& pass, IntRect rect, int bandRows, const ProgressRange* status);

// REDUCE of a detail map (one float a pixel): 5 x 5 binomial over the samples inside the level,
// rows not repeated at the edges, columns wrapped or clamped. Writes the coarse rows rowBegin ..
// rowEnd - 1 (clamped to the level); each depends only on the fine rows under its taps.
void reduceDetail(StreamImage& fine, StreamImage& coarse, bool wrap360, ThreadPool* pool = nullptr,
                  int rowBegin = 0, int rowEnd = 1 << 30);

} // namespace norv::QMRenderer
