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

// Single-front search from start to end over pixels whose visit byte has its low nibble 0x0F;
// settled pixels receive the direction they were reached by. `closed` (start == end) searches
// a loop that passes once round the cut point. `path` gets start..end or stays empty. Returns
// the elapsed milliseconds.
double findSeamPath(SeamPoint start, SeamPoint end, std::vector<SeamPoint>& path, StreamImage& cost,
                    StreamImage& visit, bool closed, SeamPoint cut, int mode);

// Two fronts, from start and from end, run in rounds as two poolMain tasks (in turn on the
// caller when the pool is busy) and meet where the sum of their costs is lowest, ties going to
// the upper, then the left pixel. Between rounds each front sees only what the last round left,
// so the path is the same however the two tasks are scheduled. Each front owns one nibble
// of the visit bytes. map1 and map2 (float storage, 4 bytes a pixel) hold the fronts' costs so
// far; only `area` of them is reset and read, since the visit map is 0 (settled) outside it.
// An empty path when the ends are not connected.
double findSeamPathBidirectional(SeamPoint start, SeamPoint end, std::vector<SeamPoint>& path,
                                 StreamImage& cost, StreamImage& visit, int mode, StreamImage& map1,
                                 StreamImage& map2, const OverlapRect& area);

} // namespace norv::QMRenderer
