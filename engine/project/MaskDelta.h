#pragma once

#include "engine/image/BitMask.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norv {

class ImageMask;

// One edit of an image's user mask, kept as what it changed: the smallest rectangle that holds
// every changed bit, with its bits before and after packed in the project file's byte-run coding,
// so that a history of strokes never holds a whole mask per step. A mask that appears, goes or
// changes size is kept the same way (no mask counts as a mask of the other side's size with no
// bit set); only masks of two different sizes keep both whole. A plain value; any thread.
class MaskDelta
{
public:
    // The edit that turns `before` into `after` (null: the image has no mask).
    static MaskDelta between(const BitMask* before, const BitMask* after);

    // True when the edit changed nothing (same bits, same size, a mask on both sides or on none).
    bool empty() const;
    // Puts `mask` into the state after the edit (redo) or before it (undo). False, with `mask`
    // unchanged, when `mask` is not in the state the edit starts from on that side (another size,
    // a mask where there was none, or other bits in the changed rectangle): the history and the
    // image are out of step then, and writing the bits would corrupt the mask.
    bool redo(ImageMask& mask) const;
    bool undo(ImageMask& mask) const;
    // The changed rectangle in the pixels of the mask after the edit (the whole mask when the
    // sizes differ; empty when only the mask's presence changed).
    MaskRect changed() const { return after_.rect; }
    // The bytes the edit keeps (for the history's bound).
    std::size_t storedBytes() const { return before_.packed.size() + after_.packed.size(); }

private:
    struct Side
    {
        bool present = false;
        int width = 0, height = 0;
        MaskRect rect;                      // where `packed` goes in this side's mask
        std::vector<std::uint8_t> packed;   // rect.height rows of (rect.width + 7) / 8 bytes, packed
    };
    static bool put(ImageMask& mask, const Side& from, const Side& to);

    Side before_, after_;
};

} // namespace norv
