#pragma once

// Cheapest 8-connected pixel paths through an 8-bit seam cost image (0..254 a pixel's cost,
// 255 forbidden), searched with A*: one front for closed loops, two fronts meeting in the
// middle for open seam stretches.

#include "engine/blend/BlendMask.h"

#include <cstdint>
#include <vector>

namespace norv::QMRenderer {

class StreamImage;

struct SeamPoint
{
    std::int32_t x = 0, y = 0;
    friend bool operator==(const SeamPoint&, const SeamPoint&) = default;
};

// Move of a direction code 0..7: east, north-east, north, ..., south-east (y grows downwards).
inline constexpr int seamMoveX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int seamMoveY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

// Cost of stepping into a pixel of cost c in column x of a map `width` wide. `mode` 1 (the
// single-row blender) adds a penalty that keeps seams away from the left and right quarters,
// the same on both sides.
float seamStepCost(int c, int x, int width, int mode);

// The box (x1, y1 exclusive) round the pixels a search may have written in its visit map and
// cost maps: its ends and every pixel it reached. Where it is all that a search changed, the next
// search over the same maps needs only it set back. Empty (x1 <= x0) until a pixel is added.
struct SeamSearchBox
{
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    void add(std::int32_t x, std::int32_t y)
    {
        if (empty()) {
            x0 = x, y0 = y, x1 = x + 1, y1 = y + 1;
            return;
        }
        x0 = x < x0 ? x : x0, y0 = y < y0 ? y : y0;
        x1 = x >= x1 ? x + 1 : x1, y1 = y >= y1 ? y + 1 : y1;
    }
    void add(const SeamSearchBox& other)
    {
        if (other.empty()) return;
        add(other.x0, other.y0);
        add(other.x1 - 1, other.y1 - 1);
    }
};

// Single-front search from start to end over pixels whose visit byte has its low nibble 0x0F;
// settled pixels receive the direction they were reached by. `closed` (start == end) searches
// a loop that passes once round the cut point. `path` gets start..end or stays empty. Returns
// the elapsed milliseconds. `touched` (may be null) grows by the box of what it wrote.
double findSeamPath(SeamPoint start, SeamPoint end, std::vector<SeamPoint>& path, StreamImage& cost,
                    StreamImage& visit, bool closed, SeamPoint cut, int mode, SeamSearchBox* touched = nullptr);

// Two fronts, from start and from end, run in rounds as two poolMain tasks (in turn on the
// caller when the pool is busy) and meet where the sum of their costs is lowest, ties going to
// the upper, then the left pixel. Between rounds each front sees only what the last round left,
// so the path is the same however the two tasks are scheduled. Each front owns one nibble
// of the visit bytes. map1 and map2 (float storage, 4 bytes a pixel) hold the fronts' costs so
// far; only `area` of them is reset and read, since the visit map is 0 (settled) outside it.
// An empty path when the ends are not connected. `touched` (may be null) grows by the box of
// what the search wrote in the visit map and the two maps; a caller that knows the maps hold
// their reset values elsewhere may pass as `area` only what an earlier search touched.
double findSeamPathBidirectional(SeamPoint start, SeamPoint end, std::vector<SeamPoint>& path,
                                 StreamImage& cost, StreamImage& visit, int mode, StreamImage& map1,
                                 StreamImage& map2, const OverlapRect& area, SeamSearchBox* touched = nullptr);

} // namespace norv::QMRenderer
