#pragma once

namespace norv::singlerow {

// The detail alignment of one pair of neighbouring images (image `left` and left + 1). Only the
// pair is held so far; the tile alignment itself is added with the detail-alignment stage.
class OverlapAlign
{
public:
    explicit OverlapAlign(int left) : left(left) {}
    virtual ~OverlapAlign() = default;

    int left;
};

} // namespace norv::singlerow
