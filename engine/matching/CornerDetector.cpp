/*
 * Turns a grey image into keypoints with 256-bit descriptors. detect runs buildPyramid,
 * detectAndOrient and toKeypoints in that order; they share levels and thresholdMaps, and
 * candidates travel between them in padded coordinates of their own level. Detection and the
 * Harris measure need the unblurred levels, orientation reads them blurred once and the descriptor
 * blurred twice, so each step may run only once per pyramid. Positions return to unpadded level-0
 * pixels, divided by the analysis scale, only when keypoints are made.
 */
#include "engine/matching/CornerDetector.h"

#include "engine/matching/DescriptorExtractor.h"

#include <algorithm>
#include <cmath>

namespace norv::QMMatching {

namespace {

// The 16 circle pixels at radius 3, followed by the first nine again, so an arc of nine that wraps
// past entry 15 can be read as a straight run.
constexpr int circle[25][2] = {{0, 3},  {1, 3},   {2, 2},   {3, 1},   {3, 0},  {3, -1}, {2, -2},
                               {1, -3}, {0, -3},  {-1, -3}, {-2, -2}, {-3, -1}, {-3, 0}, {-3, 1},
                               {-2, 2}, {-1, 3},  {0, 3},   {1, 3},   {2, 2},   {3, 1},  {3, 0},
                               {3, -1}, {2, -2},  {1, -3},  {0, -3}};

// Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3, so mirrored pattern offsets
// stay mirrored.
int roundHalfAway(double v)
{
    return int(v < 0 ? v - 0.5 : v + 0.5);
}

// Whether nine contiguous circle pixels are all darker than c - t or all brighter than c + t.
bool isFastCorner(const std::uint8_t* p, const std::ptrdiff_t* offsets, int c, int t)
{
    int darker = 0, brighter = 0;
    for (int k = 0; k < 25; ++k) {
        const int v = p[offsets[k]];
        if (v < c - t) {
            ++darker;
            brighter = 0;
            if (darker >= 9)
                return true;
        } else if (v > c + t) {
            ++brighter;
            darker = 0;
            if (brighter >= 9)
                return true;
        } else {
            darker = brighter = 0;
        }
    }
    return false;
}

// Regroups the flat list into (x, y) points. Points 2n and 2n + 1 form comparison n, so their
// order fixes the meaning of each descriptor bit.
const std::array<std::array<std::int32_t, 2>, 512> patternTable = [] {
    static constexpr std::int32_t raw[1024] = {
#include "engine/matching/OrbSamplingPattern.inc"
    };
    std::array<std::array<std::int32_t, 2>, 512> t{};
    for (int i = 0; i < 512; ++i)
        t[std::size_t(i)] = {raw[2 * i], raw[2 * i + 1]};
    return t;
}();

} // namespace

const std::array<std::array<std::int32_t, 2>, 512>& binaryPattern()
{
    return patternTable;
}

// The highest threshold at which the pixel would still pass the corner test, given that it passes
// at t. If the best arc has nine pixels at least 30 darker than the centre, the score is 29: 30 >
// 29 holds, 30 > 30 does not.
int fastScore(const GreyImage& level, int x, int y, int t)
{
    const int c = level.at(x, y);
    int d[25];
    for (int k = 0; k < 25; ++k)
        d[k] = c - level.at(x + circle[k][0], y + circle[k][1]);
    int a = t, b = t;
    for (int k = 0; k < 16; ++k) {
        // The smallest difference in the arc tells how much darker all nine pixels are at least;
        // the negated largest does the same for brighter ones.
        int mn = d[k], mx = d[k];
        for (int i = 1; i < 9; ++i) {
            mn = std::min(mn, d[k + i]);
            mx = std::max(mx, d[k + i]);
        }
        a = std::max(a, mn);
        b = std::max(b, -mx);
    }
    return std::max(a, b) - 1;
}

void detectFast(const GreyImage& level, const GreyImage& thresholds, std::vector<CornerCandidate>& out, int edge)
{
    const int w = level.width, h = level.height;
    if (w < 7 || h < 7)
        return;
    std::ptrdiff_t offsets[25];
    for (int k = 0; k < 25; ++k)
        offsets[k] = std::ptrdiff_t(circle[k][1]) * w + circle[k][0];
    std::vector<int> score(std::size_t(w) * std::size_t(h), 0);
    std::vector<std::uint8_t> corner(score.size(), 0);
    // The circle reaches three pixels out, which sets these limits. Corners closer to the border
    // than edge are scored as well, so that they can still suppress neighbours inside it.
    for (int y = 3; y <= h - 4; ++y) {
        const std::uint8_t* row = level.row(y);
        const std::uint8_t* trow = thresholds.row(std::min(y, thresholds.height - 1));
        for (int x = 3; x <= w - 4; ++x) {
            const int c = row[x];
            const int t = trow[std::min(x, thresholds.width - 1)];
            const std::uint8_t* p = row + x;
            // Quick rejection: a nine-arc covers at least one of each opposite pair's ends.
            const int top = p[offsets[8]], bottom = p[offsets[0]];
            const int left = p[offsets[12]], right = p[offsets[4]];
            int bright = (top > c + t) + (bottom > c + t) + (left > c + t) + (right > c + t);
            int dark = (top < c - t) + (bottom < c - t) + (left < c - t) + (right < c - t);
            if (bright < 2 && dark < 2)
                continue;
            if (isFastCorner(p, offsets, c, t)) {
                const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
                score[i] = fastScore(level, x, y, t);
                corner[i] = 1;
            }
        }
    }
    for (int y = std::max(edge, 1); y <= h - edge - 1 && y < h - 1; ++y)
        for (int x = std::max(edge, 1); x <= w - edge - 1 && x < w - 1; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            if (!corner[i])
                continue;
            const int s = score[i];
            bool best = true;
            for (int dy = -1; dy <= 1 && best; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && score[i + std::size_t(std::ptrdiff_t(dy) * w + dx)] >= s) {
                        best = false;
                        break;
                    }
            if (!best)
                continue;
            CornerCandidate cc;
            cc.x = float(x);
            cc.y = float(y);
            cc.response = float(s);
            out.push_back(cc);
        }
}

// Expects corners at least four pixels inside the level: the block reaches three pixels from the
// centre and the gradients one more, without a bounds test.
void harrisResponses(const GreyImage& level, std::vector<CornerCandidate>& corners)
{
    for (CornerCandidate& cc : corners) {
        // Centres the 7 x 7 block on the corner: for x = 30, int(27.5) is 27 and the block covers
        // 27 to 33.
        const int x0 = int(cc.x - 2.5f), y0 = int(cc.y - 2.5f);
        long long a = 0, b = 0, c = 0;
        for (int v = y0; v < y0 + 7; ++v)
            for (int u = x0; u < x0 + 7; ++u) {
                auto p = [&](int xx, int yy) { return int(level.at(xx, yy)); };
                const int ix = 2 * (p(u + 1, v) - p(u - 1, v)) + (p(u + 1, v + 1) - p(u - 1, v + 1)) +
                               (p(u + 1, v - 1) - p(u - 1, v - 1));
                const int iy = 2 * (p(u, v + 1) - p(u, v - 1)) + (p(u - 1, v + 1) - p(u - 1, v - 1)) +
                               (p(u + 1, v + 1) - p(u + 1, v - 1));
                a += ix * ix;
                b += iy * iy;
                c += ix * iy;
            }
        const double da = double(a), db = double(b), dc = double(c);
        // Determinant minus 0.04 times the squared trace. Before the final factor, sums a = b =
        // 100 with c = 0 give 10000 - 1600 = 8400, while an edge with a = 100 and b = c = 0 gives
        // -400.
        cc.response = float((da * db - dc * dc - 0.04 * (da + db) * (da + db)) * 3.847753306718862e-16);
    }
}

// Scales one level's responses to a mean magnitude of 1, so that corners of different levels can
// compete in the grid passes. It has to run per level, before the levels are merged.
void normaliseCornerResponses(std::vector<CornerCandidate>& corners)
{
    if (corners.empty())
        return;
    double sum = 0.0;
    for (const CornerCandidate& c : corners)
        sum += std::fabs(double(c.response));
    // The floor prevents a division by zero when every response is 0.
    const double m = std::max(sum / double(corners.size()), 1e-6);
    const double inv = 1.0 / m;
    for (CornerCandidate& c : corners)
        c.response = float(double(c.response) * inv);
}

void selectCornersByGrid(std::vector<CornerCandidate>& corners, float cellWidth, float cellHeight, int perCell,
                         double scaleFactor, int border)
{
    // Maps each corner to unpadded level-0 pixels, so all levels share one grid. With border 25,
    // scale factor 1.33 and 3-pixel cells, x = 35 on level 1 becomes 10 * 1.33 = 13.3, column 4.
    for (CornerCandidate& c : corners) {
        const double f = std::pow(scaleFactor, c.level);
        const int col = std::max(0, int((double(c.x) - border) * f / cellWidth));
        const int row = std::max(0, int((double(c.y) - border) * f / cellHeight));
        c.cellKey = int((unsigned(row) << 16) | unsigned(col & 0xFFFF));
    }
    std::stable_sort(corners.begin(), corners.end(), [](const CornerCandidate& a, const CornerCandidate& b) {
        if (a.cellKey != b.cellKey)
            return a.cellKey < b.cellKey;
        return a.response > b.response;
    });
    // A perCell of 0 still keeps the strongest corner of each occupied cell.
    const int keep = std::max(perCell, 1);
    std::vector<CornerCandidate> kept;
    kept.reserve(corners.size());
    int run = 0;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        // run is the corner's rank within its cell; the sort has put the cell's corners side by
        // side, strongest first.
        run = (i > 0 && corners[i].cellKey == corners[i - 1].cellKey) ? run + 1 : 0;
        if (run < keep)
            kept.push_back(corners[i]);
    }
    corners = std::move(kept);
}

void PyramidCornerDetector::buildPyramid(const GreyImage& grey)
{
    levels.clear();
    thresholdMaps.clear();
    const int W = grey.width, H = grey.height;
    std::vector<GreyImage> plain;
    plain.push_back(grey);
    for (int i = 1; i < levelCount; ++i) {
        const double f = std::pow(scaleFactor, -double(i));
        // Each level is shrunk from the one before, but its size comes from the original, so
        // rounding does not add up: a width of 1000 gives 752 on level 1. The unpadded images are
        // used so that no padding is scaled into smaller levels.
        plain.push_back(plain.back().resized(int(W * f + 0.5), int(H * f + 0.5)));
    }
    const GreyImage map0 = grey.fastThresholdMap(std::max(10, (W + 5) / 11), std::max(10, (H + 5) / 11));
    for (int i = 0; i < levelCount; ++i) {
        const GreyImage& level = plain[std::size_t(i)];
        // Map and level get the same size and border, so one (x, y) addresses both in detectFast.
        thresholdMaps.push_back(map0.resized(level.width, level.height).padded(border));
        levels.push_back(level.padded(border));
    }
}

void PyramidCornerDetector::detectAndOrient(std::vector<CornerCandidate>& corners)
{
    corners.clear();
    for (int l = 0; l < int(levels.size()); ++l) {
        std::vector<CornerCandidate> found;
        detectFast(levels[std::size_t(l)], thresholdMaps[std::size_t(l)], found, edgeThreshold);
        harrisResponses(levels[std::size_t(l)], found);
        normaliseCornerResponses(found);
        const float size = float(patchSize * std::pow(scaleFactor, l));
        for (CornerCandidate& c : found) {
            c.level = l;
            c.size = size;
            corners.push_back(c);
        }
    }
    // One corner per 3 x 3 cell across all levels: a spot found on several levels keeps only its
    // strongest response.
    selectCornersByGrid(corners, 3.0f, 3.0f, 1, scaleFactor, border);
    // The extra 1 keeps the last pixel inside column 6: for width 700 a cell is 701 / 7 wide, and
    // 699 falls just short of seven cells.
    const float cw = float(levels[0].width - 2 * border + 1) / 7.0f;
    const float ch = float(levels[0].height - 2 * border + 1) / 7.0f;
    // Spreads the wanted number over 7 x 7 cells: 2000 gives 40 per cell, at most 1960 in all.
    // Cells with fewer corners are not made up for by others.
    selectCornersByGrid(corners, cw, ch, featureCount / 49, scaleFactor, border);
    // Blurring waits until the corners are chosen, since it would weaken the contrasts they were
    // found by.
    for (GreyImage& level : levels)
        level.blur5();
    static const std::vector<int> disc = orientationDiscTable(15);
    for (CornerCandidate& c : corners)
        c.angle = patchOrientation(levels[std::size_t(c.level)], roundHalfAway(c.x), roundHalfAway(c.y), disc);
}

void PyramidCornerDetector::toKeypoints(const std::vector<CornerCandidate>& corners, KeypointList& list,
                                        double analysisScale)
{
    // Written as a negation so that NaN also falls back to 1.
    if (!(analysisScale > 0.0))
        analysisScale = 1.0;
    for (GreyImage& level : levels)
        level.blur5();
    const auto& pattern = binaryPattern();
    for (const CornerCandidate& c : corners) {
        const GreyImage& level = levels[std::size_t(c.level)];
        const int cx = roundHalfAway(c.x), cy = roundHalfAway(c.y);
        const double s = std::sin(double(c.angle)), k = std::cos(double(c.angle));
        // Turns a pattern point by the corner's angle before reading it, so the bits follow the
        // image's rotation. There is no bounds test: with corners 27 pixels inside the padded
        // level, a turned point may lie at most 27 pixels away along either axis.
        auto value = [&](int i) {
            const double px = pattern[std::size_t(i)][0], py = pattern[std::size_t(i)][1];
            return level.at(cx + roundHalfAway(px * k - py * s), cy + roundHalfAway(px * s + py * k));
        };
        auto kp = std::make_unique<Keypoint>();
        kp->binaryDescriptor = std::make_unique<std::uint8_t[]>(binaryDescriptorBytes);
        for (int i = 0; i < binaryDescriptorBytes; ++i) {
            int byte = 0;
            for (int j = 0; j < 8; ++j)
                if (value(16 * i + 2 * j) < value(16 * i + 2 * j + 1))
                    byte |= 1 << j;
            kp->binaryDescriptor[std::size_t(i)] = std::uint8_t(byte);
        }
        const double f = std::pow(scaleFactor, c.level);
        kp->level = c.level;
        kp->x = float((double(c.x) - border) * f / analysisScale);
        kp->y = float((double(c.y) - border) * f / analysisScale);
        kp->scale = c.size;
        kp->response = c.response;
        kp->orientation = c.angle;
        kp->descriptorKind = 1;
        // A control point's weight is the sum of its two keypoints' weights, so a pair of these
        // reaches 1.0, the value AreaFiltration::filter asks for in its first draws.
        kp->weight = 0.5f;
        list.append(std::move(kp));
    }
}

void PyramidCornerDetector::detect(const GreyImage& grey, KeypointList& list, double analysisScale)
{
    buildPyramid(grey);
    std::vector<CornerCandidate> corners;
    detectAndOrient(corners);
    toKeypoints(corners, list, analysisScale);
    levels.clear();
    thresholdMaps.clear();
}

} // namespace norv::QMMatching
