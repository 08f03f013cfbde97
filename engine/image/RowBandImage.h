#pragma once

#include "engine/image/tbaseImageProperties.h"

namespace norv {

class tbaseImageData;

// An image whose rows are made when they are asked for, a band at a time, and never held whole
// (kind 2): a reader that walks it once, top to bottom, needs memory for one band only. The
// owner makes it for one such pass; the pass calls fillRows from one thread at a time, which may
// spread the band's rows over poolMain.
class RowBandImage : public tbaseImageProperties
{
public:
    static constexpr int kindRows = 2;

    RowBandImage(int width, int height, int pixelType) : tbaseImageProperties(width, height, pixelType, kindRows) {}

    // Writes rows [y0, y1) (0 <= y0 < y1 <= height) into `band`, an image of this one's width and
    // pixel type with at least y1 - y0 rows: row y goes to the band's row y - y0. False when the
    // rows could not be made; what was written is then undefined. Allocation failures throw
    // std::bad_alloc.
    virtual bool fillRows(int y0, int y1, tbaseImageData& band) = 0;

    // Set when fillRows failed because the rows' source could not be read and the maker has
    // already told the user which file: a writer then adds no guess of its own at the cause.
    bool sourceUnreadable = false;
};

} // namespace norv
