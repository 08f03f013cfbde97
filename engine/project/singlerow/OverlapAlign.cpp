/*
 * Aligns the overlap of two neighbouring images and fades one into the other. The overlap's size
 * and shift are first taken from the right image's placement; a tree of tiles is then searched for
 * local offsets, starting on strongly reduced copies and ending on finer ones. The leaf tiles
 * become a displacement field, both overlap regions are resampled through it, and only then are
 * the colours blended. Most steps share the size and shift recorded by the last reset, so a
 * changed placement needs a new reset first. The placement's detailsPrepared flag marks pixels
 * that were already moved and blended, which keeps the offsets from being applied twice.
 */
#include "engine/project/singlerow/OverlapAlign.h"

#include "engine/project/singlerow/DiskBlendingSR.h"

#include "engine/image/PixelTypes.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/host/HostCallbacks.h"
#include "engine/image/SamplerTable.h"
#include "engine/project/PanoImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace norv::singlerow {

// A width of 1 or less is answered first because the formula divides by width - 1. For width 5 the
// columns 0 to 4 weigh 1, 0.875, 0.5, 0.125 and 0: at k = 1, s is 0.5 and v is 0.125.
double bandWeight(int k, int width)
{
    if (width <= 1) return k <= 0 ? 1.0 : 0.0;
    const double s = 2.0 * double(k) / double(width - 1);
    const double v = s <= 1.0 ? s * s / 2.0 : 1.0 - (2.0 - s) * (2.0 - s) / 2.0;
    return 1.0 - std::clamp(v, 0.0, 1.0);
}

DetailSettings DetailSettings::clamped(int minTile, int levels)
{
    return {std::clamp(minTile, 8, 32), std::clamp(levels, 2, 8)};
}

namespace {

// Brightens dark levels for the comparison of low-contrast tiles: 255 * (v / 255)^(5/9).
const std::array<std::uint8_t, 256>& brightenTable()
{
    // Built once, on first use; initialisation of a local static is thread-safe, which matters
    // because tile searches run on pool threads. Adding 0.5 before truncating rounds to nearest,
    // so level 64 (118.3) becomes 118.
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int v = 0; v < 256; ++v) t[std::size_t(v)] = std::uint8_t(std::trunc(255.0 * std::pow(v / 255.0, 5.0 / 9.0) + 0.5));
        return t;
    }();
    return table;
}

// The smaller of the two copies' largest channel deviation, and whether either copy is bright.
void contrastOf(PanoImage& a, PanoImage& b, double& contrast, bool& bright)
{
    // Starts above any possible deviation so the first copy replaces it. Taking the minimum means
    // that both copies must have structure before a search is worth while.
    contrast = 1e9;
    bright = false;
    for (PanoImage* copy : {&a, &b}) {
        Histogram h(copy);
        h.compute(HistogramCircle{}, nullptr);
        double deviation = 0;
        for (int c = 0; c < 3; ++c) deviation = std::max(deviation, h.channels[c].stdDev);
        contrast = std::min(contrast, deviation);
        // A sum of 384 over three channels is an average level of 128.
        if (h.channels[0].mean + h.channels[1].mean + h.channels[2].mean >= 384) bright = true;
    }
}

} // namespace

// The images are borrowed, not owned, and must outlive this object. Both must be non-null, since
// reset reads them at once.
OverlapAlign::OverlapAlign(PanoImage* a, PanoImage* b, bool antiGhost, int index, int overlapCount)
    : left(a), right(b), antiGhost(antiGhost), index(index), overlapCount(overlapCount)
{
    reset();
}

// Takes the snapshot that the tile and resampling code works from. With heights 1000 and 900, a
// shift of 50 gives min(1000, 950) - 50 = 900 common rows, and a shift of -50 gives min(1000, 850)
// = 850. Images that do not meet give 0, never a negative size.
void OverlapAlign::reset()
{
    const int s = right->placement.verticalShift;
    resetOverlap = right->placement.overlap;
    resetShift = s;
    width = std::max(0, std::min(resetOverlap, right->width()));
    height = std::max(0, std::min(left->height(), right->height() + s) - std::max(s, 0));
    blendX0 = 0;
    blendX1 = width;
    measureOverlap();
}

bool OverlapAlign::measureOverlap()
{
    // Cleared first, so that an early return leaves the histograms marked invalid and
    // beginTileWalk does not derive a brightness from them.
    measured = false;
    PanoImage& leftImage = *left;
    PanoImage& rightImage = *right;
    const int overlap = rightImage.placement.overlap, shift = rightImage.placement.verticalShift;
    const int offsetX = leftImage.width() - overlap;
    const int rowFrom = std::max(0, shift), rowTo = std::min(leftImage.height(), rightImage.height() + shift);
    if (overlap < 2 || offsetX < 0 || rowTo - rowFrom < 2 || !leftImage.hasMemory() || !rightImage.hasMemory())
        return false;
    // Both rectangles cover the same rows of the scene: with a shift of 50, row 50 of the left
    // image lies on row 0 of the right one.
    HistogramRect a{offsetX, rowFrom, leftImage.width(), rowTo};
    HistogramRect b{0, rowFrom - shift, std::min(overlap, rightImage.width()), rowTo - shift};
    histograms.left = Histogram(&leftImage);
    histograms.right = Histogram(&rightImage);
    histograms.left.computeRect(HistogramCircle{}, a);
    histograms.right.computeRect(HistogramCircle{}, b);
    measured = true;
    return true;
}

// Sums the absolute differences of three channels per pixel pair, so a real result lies in 0..765.
// Position (x, y) of a is compared with (x + sx, y + sy) of b, the opposite sign convention to
// tileDifference. The count lets the caller reject a mean that rests on too few pairs.
double OverlapAlign::windowDifference(const PanoImage& a, const PanoImage& b, int x0, int y0, int x1, int y1, int sx,
                                      int sy, int& count, bool brightened)
{
    const auto& lift = brightenTable();
    std::int64_t sum = 0;
    count = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, a.height()); ++y) {
        const int yb = y + sy;
        if (yb < 0 || yb >= b.height()) continue;
        const std::uint8_t* ra = a.rowPointer(y);
        const std::uint8_t* rb = b.rowPointer(yb);
        for (int x = std::max(x0, 0); x < std::min(x1, a.width()); ++x) {
            const int xb = x + sx;
            if (xb < 0 || xb >= b.width()) continue;
            const std::uint8_t* pa = ra + 4 * x;
            const std::uint8_t* pb = rb + 4 * xb;
            // A transparency of 255 marks an empty pixel, whose colour must not enter the mean.
            if (pa[3] == 255 || pb[3] == 255) continue;
            for (int c = 0; c < 3; ++c)
                sum += brightened ? std::abs(lift[pa[c]] - lift[pb[c]]) : std::abs(pa[c] - pb[c]);
            ++count;
        }
    }
    return count ? double(sum) / count : 1000000.0;
}

// Compares (x, y) of a with (x - j, y - i) of b, the same direction as a tile's offset, so
// refineTile can add the result directly.
double OverlapAlign::tileDifference(const PanoImage& a, const PanoImage& b, int j, int i)
{
    std::int64_t sum = 0;
    int count = 0;
    const int rowFrom = std::max(i, 0), rowTo = std::min(a.height(), i + b.height());
    for (int y = rowFrom; y < rowTo; ++y) {
        const std::uint8_t* ra = a.rowPointer(y);
        const std::uint8_t* rb = b.rowPointer(y - i);
        for (int x = std::max(j, 0); x < a.width() && x - j < b.width(); ++x) {
            const std::uint8_t* pa = ra + 4 * x;
            const std::uint8_t* pb = rb + 4 * (x - j);
            if (pa[3] == 255 || pb[3] == 255) continue;
            for (int c = 0; c < 3; ++c) sum += std::abs(pa[c] - pb[c]);
            ++count;
        }
    }
    // For a 40 by 40 copy at j = 0, at least 200 of the 1600 positions must compare. The value 765
    // is three channels of 255, the worst possible mean, so a poorly covered offset cannot beat a
    // real match. The test for 0 also prevents a division by zero.
    if (8 * std::int64_t(count) < std::int64_t(a.width() - j) * std::max(rowTo - rowFrom, 0) || count == 0) return 765;
    return double(sum) / count;
}

// Cuts matching regions out of both images with the tile's present offset already applied, so a
// search on the copies finds only what remains to be corrected.
bool OverlapAlign::reducedPair(const DetailTile& tile, int mx, int my, int factor, std::unique_ptr<PanoImage>& a,
                               std::unique_ptr<PanoImage>& b) const
{
    if (width <= 0) return false;
    const int cx = tile.x0 + (tile.x1 - tile.x0) / 2;
    // The offset is shared out by the tile centre's place in the overlap, as buildDisplacement
    // does. With width 200, centre 60 and dx 10, A moves by 3 and B by 3 - 10 = -7. Deriving B's
    // share by subtraction keeps the total at exactly dx despite integer division.
    const int ax = cx * tile.dx / width, ay = cx * tile.dy / width;
    const int bx = ax - tile.dx, by = ay - tile.dy;
    const int s = resetShift;
    const int aColumn = left->width() - width, aRow = std::max(s, 0), bRow = std::max(-s, 0);
    const IntRect ra{tile.x0 + ax - mx + aColumn, tile.y0 + ay - my + aRow, tile.x1 + ax + mx + aColumn,
                     tile.y1 + ay + my + aRow};
    const IntRect rb{tile.x0 + bx - mx, tile.y0 + by - my + bRow, tile.x1 + bx + mx, tile.y1 + by + my + bRow};
    // Brightness is half the difference of the images' means and goes in with opposite signs, so
    // the two copies are treated symmetrically.
    a = left->reducedRegion(ra, factor, -brightness);
    b = right->reducedRegion(rb, factor, brightness);
    if (!a || !b) return false;
    embossImage(*a);
    embossImage(*b);
    return true;
}

// Resets the state of a walk and estimates its leaf count by repeating the halving on sizes alone.
// A 100 by 400 overlap with minTile 16 and 6 levels doubles six times, giving 64. Sizes are
// rounded up here while splitTile rounds down, so the count serves only as a progress estimate.
bool OverlapAlign::beginTileWalk(bool progress)
{
    tiles.clear();
    reportProgress = progress;
    expectedTiles = 1;
    int w = width, h = height;
    for (int k = 0; k < detail.levels; ++k) {
        if ((w + 1) / 2 < detail.minTile && (h + 1) / 2 < detail.minTile) break;
        expectedTiles *= 2;
        if (w < h)
            h = (h + 1) / 2;
        else
            w = (w + 1) / 2;
    }
    tilesDone = 0;
    // Means of 140 and 120 give 10. Without a valid measurement the previous brightness stays.
    if (measured)
        brightness = int(std::trunc((histograms.left.channels[3].mean - histograms.right.channels[3].mean) * 0.5));
    right->placement.detailsPrepared = false;
    if (width > 0 && height > 0 && left->pixelType() == PixelType::Rgba8 && right->pixelType() == PixelType::Rgba8)
        return true;
    // Pairs that are not both 8-bit are not searched: a single unmoved tile covers the overlap.
    if (width > 0 && height > 0) tiles.push_back(DetailTile{0, 0, width, height, 0, 0});
    return false;
}

bool OverlapAlign::buildTiles(bool progress)
{
    // The starting factor 16 takes effect only when the root is itself a leaf; otherwise the tiles
    // below get the factor of their own search.
    if (beginTileWalk(progress)) subdivide(DetailTile{0, 0, width, height, 0, 0}, 16, 0);
    right->placement.detailsPrepared = false;
    return true;
}

// A pair must be listed only once, as a second entry would add its leaves to the same tile list
// again.
void OverlapAlign::buildTilesTogether(const std::vector<OverlapAlign*>& pairs)
{
    // The tile tree of every pair, one depth at a time: the searches of a depth (and the leaves
    // reached there) are independent of each other, so they all go to the pool at once, instead
    // of one thread walking each pair's tree. Each tile carries its path from the root ('0' the
    // first half, '1' the second), and a pair's leaves are put in the order of their paths,
    // which is the order of the walk: the tiles are those of buildTiles.
    struct Node
    {
        OverlapAlign* pair;
        DetailTile tile;
        int factor, depth;
        Split split; // None: a leaf to refine; otherwise a half to search
        std::string path;
    };
    std::vector<Node> open; // tiles to split or refine, each with the factor of its search
    for (OverlapAlign* pair : pairs)
        if (pair->beginTileWalk(false)) open.push_back({pair, DetailTile{0, 0, pair->width, pair->height, 0, 0}, 16, 0, Split::None, {}});
    std::vector<Node> leaves;
    while (!open.empty()) {
        std::vector<Node> work;
        // Nodes that split are replaced by their halves, which still carry the parent's offset and
        // wait for a search; nodes that do not split go on as leaves with the factor of their last
        // search. The 0 given to the halves is overwritten by searchStep.
        for (Node& node : open) {
            DetailTile first, second;
            const Split split = node.pair->splitTile(node.tile, node.depth, first, second);
            if (split == Split::None) {
                work.push_back(std::move(node));
                continue;
            }
            work.push_back({node.pair, first, 0, node.depth, split, node.path + '0'});
            work.push_back({node.pair, second, 0, node.depth, split, node.path + '1'});
        }
        // Each index changes only its own node. Leaves are refined with count off because
        // tilesDone is shared by the tiles of a pair and must not be changed from several threads.
        ThreadPool::parallelFor(
            poolMain, 0, int(work.size()),
            [&](int k) {
                Node& node = work[std::size_t(k)];
                if (node.split == Split::None)
                    node.pair->refineTile(node.tile, node.factor, false);
                else
                    node.factor = node.pair->searchStep(node.tile, node.depth, node.split);
            },
            LoopSchedule::Indices);
        // Searched halves go back to being candidates one level deeper, as searchTile does with
        // depth + 1; refined leaves leave the loop, which therefore ends once nothing splits.
        open.clear();
        for (Node& node : work) {
            if (node.split == Split::None) {
                leaves.push_back(std::move(node));
            } else {
                node.split = Split::None;
                ++node.depth;
                open.push_back(std::move(node));
            }
        }
    }
    // No leaf's path is the start of another's, so comparing the strings gives the depth-first
    // order. Ordering by pair merely groups the leaves, since each is appended to its own pair's
    // list.
    std::stable_sort(leaves.begin(), leaves.end(), [](const Node& a, const Node& b) {
        return a.pair != b.pair ? a.pair < b.pair : a.path < b.path;
    });
    for (const Node& leaf : leaves) leaf.pair->tiles.push_back(leaf.tile);
    for (OverlapAlign* pair : pairs) pair->right->placement.detailsPrepared = false;
}

// Halves the longer side, or the width when both are equal. With minTile 16, a 50 by 30 tile
// becomes two of 25 by 30, which stay whole because 30 / 2 is below 16. The second half takes the
// odd column or row, and both inherit the offset.
OverlapAlign::Split OverlapAlign::splitTile(const DetailTile& tile, int depth, DetailTile& first, DetailTile& second) const
{
    const int w = tile.x1 - tile.x0, h = tile.y1 - tile.y0;
    if (!((w / 2 >= detail.minTile || h / 2 >= detail.minTile) && depth != detail.levels)) return Split::None;
    first = second = tile;
    if (w >= h) {
        first.x1 = second.x0 = tile.x0 + w / 2;
        return Split::LeftRight;
    }
    first.y1 = second.y0 = tile.y0 + h / 2;
    return Split::TopBottom;
}

// Depth-first, first half before second, which fixes the order of the tile list. Only leaves are
// stored.
void OverlapAlign::subdivide(const DetailTile& tile, int factor, int depth)
{
    DetailTile first, second;
    const Split split = splitTile(tile, depth, first, second);
    if (split != Split::None) {
        searchTile(first, depth, split);
        searchTile(second, depth, split);
        return;
    }
    DetailTile leaf = tile;
    refineTile(leaf, factor, true);
    tiles.push_back(leaf);
}

// The tile is taken by value, so the offset found here passes down to its own halves and leaves
// its sibling alone.
void OverlapAlign::searchTile(DetailTile tile, int depth, Split split)
{
    const int factor = searchStep(tile, depth, split);
    subdivide(tile, factor, depth + 1);
}

// Tries shifts on reduced copies and moves the tile by the cheapest one. Const, and it changes
// only the tile passed in, so buildTilesTogether can run it for many tiles of one pair at once.
int OverlapAlign::searchStep(DetailTile& tile, int depth, Split split) const
{
    const int w = tile.x1 - tile.x0, h = tile.y1 - tile.y0;
    int factor = 1;
    // Doubles the reduction as long as half the shorter side stays at least minTile. For 200 by
    // 160 and minTile 16 the steps are 80, 40 and 20, giving factor 8.
    for (int u = std::min(w, h) / 2; u >= detail.minTile; u /= 2) factor *= 2;
    // The margin is 66 percent of the tile on every side. At 200 by 160 and factor 8 it is 132 by
    // 105 pixels, or 16 by 13 in the reduced copies.
    const int mx = std::max(1, w * 66 / 100), my = std::max(1, h * 66 / 100);
    const int Mx = std::max(1, mx / factor), My = std::max(1, my / factor);
    int sx = 0, sy = 0;
    std::unique_ptr<PanoImage> a, b;
    if (reducedPair(tile, mx, my, factor, a, b)) {
        double contrast = 0;
        bool bright = false;
        contrastOf(*a, *b, contrast, bright);
        bool search = false, brightened = false;
        // Dark copies of low contrast get a second chance: a deviation of 6 doubles to 12 and is
        // searched through the brightening table, while 4 doubles to 8 and is not. Without a
        // search the tile keeps its inherited offset.
        if (contrast > 9) {
            search = true;
        } else if (contrast < 9 && !bright) {
            contrast *= 2;
            search = brightened = contrast > 9;
        }
        if (search) {
            int rx = Mx, ry = My;
            // The search reaches furthest along the axis of the split and only a third as far
            // across it. The two top levels are narrowed again, by 4 and by 2.
            if (split == Split::LeftRight) ry = std::max(1, My / 3);
            if (split == Split::TopBottom) rx = std::max(1, Mx / 3);
            const int divisor = depth == 0 ? 4 : depth == 1 ? 2 : 1;
            rx = std::max(1, rx / divisor);
            ry = std::max(1, ry / divisor);
            // Flatter tiles are held more firmly in place: a contrast of 35 or more gives 5, a
            // contrast of 12 gives 23 / 8 + 5 = 7.
            const int penalty = (35 - int(std::trunc(std::min(contrast, 35.0)))) / 8 + 5;
            const double norm = std::sqrt(double(Mx) * Mx + double(My) * My);
            double best = 10000000.0, costAtZero = 10000000.0;
            for (int y = -ry; y < ry; ++y)
                for (int x = -rx; x < rx; ++x) {
                    int n = 0;
                    // The shift is divided between the copies so that both windows stay near the
                    // middle. With Mx 16 and x = 6, columns 13 to 28 of a meet columns 19 to 34 of
                    // b.
                    const double m = windowDifference(*a, *b, Mx - x / 2, My - y / 2, 2 * Mx - x / 2, 2 * My - y / 2, x,
                                                      y, n, brightened);
                    // More than an eighth of the window must compare, otherwise the shift counts
                    // as hopeless. The added 3 keeps the distance penalty working when the
                    // difference is 0, so equal matches favour the smaller shift.
                    const double base = (8 * n > Mx * My ? m : 10000000.0) + 3;
                    // With Mx 16, My 13 and penalty 5, a shift of 4 columns multiplies the base by
                    // about 1.97, so it must roughly halve the difference to win.
                    const double cost = base + base * penalty * std::sqrt(double(x) * x + double(y) * y) / norm;
                    if (x == 0 && y == 0) costAtZero = cost;
                    if (cost < best) best = cost, sx = x, sy = y;
                }
            // If the unshifted position itself could not be compared, there is nothing to judge an
            // improvement against, and the tile stays put.
            if (costAtZero >= 10000000.0) sx = sy = 0;
        }
    }
    a.reset();
    b.reset();
    // Subtracted because a match at +sx means B's content lies further right, whereas a tile's
    // offset places it at q - d. The reduced shift is scaled back to full pixels.
    tile.dx -= factor * sx;
    tile.dy -= factor * sy;
    return factor;
}

// Halves the factor until it reaches 1, testing the nine neighbouring offsets each time. From
// factor 8 the steps are 4, 2 and 1 pixels, so a leaf can still move by up to 7 in each direction.
void OverlapAlign::refineTile(DetailTile& tile, int factor, bool count)
{
    while (factor > 1) {
        const int o = factor / 2;
        std::unique_ptr<PanoImage> a, b;
        if (!reducedPair(tile, o, o, o, a, b)) break;
        double contrast = 0;
        bool bright = false;
        contrastOf(*a, *b, contrast, bright);
        double best = 765;
        int bj = 0, bi = 0;
        if (contrast > 9)
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j)
                    if (const double d = tileDifference(*a, *b, j, i); d < best) best = d, bj = j, bi = i;
        // Still 765 when the contrast was too low or no offset had enough pairs; finer steps are
        // then given up and the offset found so far is kept.
        if (best >= 750) break;
        tile.dx += o * bj;
        tile.dy += o * bi;
        factor = o;
    }
    if (!count) return;
    // Reported before the increment, so the first leaf reports 0.
    if (reportProgress && expectedTiles > 0 && hostCallbacks->progressFraction)
        hostCallbacks->progressFraction(double(tilesDone) / expectedTiles);
    ++tilesDone;
}

// Neighbouring tents overlap, which turns the tiles' offsets into a smooth field. For tiles 40
// wide at 40 and 80, column 70 takes 0.75 of the first and 0.25 of the second.
void OverlapAlign::buildDisplacement(std::vector<float>& field, bool forLeft) const
{
    field.assign(2 * std::size_t(width) * std::size_t(height), 0.0f);
    for (const DetailTile& t : tiles) {
        // Besides saving work for unmoved tiles, this keeps an empty tile from causing a division
        // by zero below.
        if (t.x0 >= t.x1 || t.y0 >= t.y1 || (t.dx == 0 && t.dy == 0)) continue;
        const int h = t.y1 - t.y0, w = t.x1 - t.x0;
        for (int j = -h; j < h; ++j) {
            const int r = t.y0 + h / 2 + j;
            if (r < 0 || r >= height) continue;
            // A tile at the border of the overlap has no neighbour beyond it, so its weight stays
            // 1 from its centre outwards instead of fading to nothing.
            const double gv = (t.y0 == 0 && j <= 0) || (t.y1 == height && j > 0) ? 1.0 : double(h - std::abs(j)) / h;
            for (int k = -w; k < w; ++k) {
                const int c = t.x0 + w / 2 + k;
                if (c < 0 || c >= width) continue;
                const double gh = (t.x0 == 0 && k <= 0) || (t.x1 == width && k > 0) ? 1.0 : double(w - std::abs(k)) / w;
                // The same sharing as in reducedPair: column 60 of 200 gives the left image 0.3 of
                // the offset and the right image -0.7.
                const double share = forLeft ? double(c) / width : -(1.0 - double(c) / width);
                float* p = &field[2 * (std::size_t(r) * std::size_t(width) + std::size_t(c))];
                p[0] += float(gh * gv * share * t.dx);
                p[1] += float(gh * gv * share * t.dy);
            }
        }
    }
}

// Reads the image at each overlap position plus its displacement. The target must be a separate
// image, because later samples still need the unmoved pixels. Threads write different rows of it.
void OverlapAlign::resampleInto(const PanoImage& image, const std::vector<float>& field, bool isLeft,
                                PanoImage& target) const
{
    const int s = resetShift;
    const int a = isLeft ? left->width() - width : 0;
    const int b = isLeft ? std::max(s, 0) : std::max(-s, 0);
    // The interpolation is set before the sampling function is fetched and before pool threads
    // share the table.
    const_cast<PanoImage&>(image).samplerTable.setKind(int(InterpolationKind::Bilinear));
    const SamplerSlot slot = image.pixelType() == PixelType::Rgba16 ? SamplerSlot::U16 : SamplerSlot::U8;
    const SampleFn sample = image.samplerTable.slot(slot);
    const std::size_t bpp = std::size_t(image.bytesPerPixel());
    ThreadPool::parallelFor(
        poolMain, 0, height,
        [&](int y) {
            std::uint8_t* row = target.rowPointer(y);
            for (int x = 0; x < width; ++x) {
                const float* d = &field[2 * (std::size_t(y) * std::size_t(width) + std::size_t(x))];
                sample(&image.samplerTable, x + d[0] + a, y + d[1] + b, row + std::size_t(x) * bpp);
            }
        },
        LoopSchedule::Chunks);
}

// Does no bounds or type checks of its own: the target must be width by height, have the image's
// pixel type, and fit at the place given by the last reset.
void OverlapAlign::writeBack(const PanoImage& target, PanoImage& image, bool isLeft) const
{
    const int s = resetShift;
    const int a = isLeft ? left->width() - width : 0;
    const int b = isLeft ? std::max(s, 0) : std::max(-s, 0);
    const std::size_t bpp = std::size_t(image.bytesPerPixel());
    for (int y = 0; y < height; ++y)
        std::memcpy(image.rowPointer(y + b) + std::size_t(a) * bpp, target.rowPointer(y), std::size_t(width) * bpp);
}

bool OverlapAlign::resampleSide(PanoImage& image, const std::vector<float>& field, bool isLeft) const
{
    if (width <= 0 || height <= 0 || !image.hasMemory()) return false;
    const int s = resetShift;
    const int a = isLeft ? left->width() - width : 0;
    const int b = isLeft ? std::max(s, 0) : std::max(-s, 0);
    // Rejects a region that would reach outside the image, since writeBack copies whole rows
    // unchecked.
    if (a < 0 || a + width > image.width() || b + height > image.height()) return false;
    PanoImage target(width, height, image.pixelType());
    resampleInto(image, field, isLeft, target);
    writeBack(target, image, isLeft);
    return true;
}

// Creates both results before either image is changed. On failure a and b are left as they were.
bool OverlapAlign::resampleBoth(std::unique_ptr<PanoImage>& a, std::unique_ptr<PanoImage>& b) const
{
    if (width <= 0 || height <= 0 || !left->hasMemory() || !right->hasMemory()) return false;
    const int s = resetShift;
    if (left->width() < width || std::max(s, 0) + height > left->height() || std::max(-s, 0) + height > right->height())
        return false;
    std::vector<float> field;
    a = std::make_unique<PanoImage>(width, height, left->pixelType());
    b = std::make_unique<PanoImage>(width, height, right->pixelType());
    buildDisplacement(field, true);
    resampleInto(*left, field, true, *a);
    buildDisplacement(field, false);
    resampleInto(*right, field, false, *b);
    return true;
}

// Does not set detailsPrepared itself, so a second call would move the pixels again; applyAndBlend
// sets the flag after the blend.
bool OverlapAlign::applyOffsets()
{
    if (right->placement.detailsPrepared) return true;
    bool moved = false;
    for (const DetailTile& t : tiles) moved = moved || t.dx != 0 || t.dy != 0;
    if (!moved) return true;
    std::unique_ptr<PanoImage> a, b;
    if (!resampleBoth(a, b)) return false;
    writeBack(*a, *left, true);
    writeBack(*b, *right, false);
    return true;
}

bool OverlapAlign::applyAndBlend()
{
    if (right->placement.detailsPrepared) return true;
    if (!applyOffsets()) return false;
    blendOverlap();
    right->placement.detailsPrepared = true;
    return true;
}

bool OverlapAlign::applyAndKeep()
{
    // Earlier copies are dropped first, so after a failure restorePixels finds none and returns
    // false.
    keptLeft.reset();
    keptRight.reset();
    return resampleBoth(keptLeft, keptRight);
}

// The copies are kept, so this can be repeated with another blend band: each time the unblended
// pixels return before the blend overwrites them. No reset may come between applyAndKeep and this
// call, as the copies fit only the geometry they were made with.
bool OverlapAlign::restorePixels()
{
    if (!keptLeft || !keptRight) return false;
    writeBack(*keptLeft, *left, true);
    writeBack(*keptRight, *right, false);
    blendOverlap();
    return true;
}

// Turns a transparency of 0 into 0xF0 and 255 into 0x0F. The low nibble survives, and paintTile
// relies on it to recognise empty pixels whether or not A is faded.
void OverlapAlign::fadeLeft()
{
    const int a = left->width() - width, b = std::max(resetShift, 0);
    const bool deep = left->bytesPerPixel() == 8;
    for (int y = b; y < std::min(b + height, left->height()); ++y)
        for (int x = std::max(a, 0); x < left->width(); ++x) {
            if (deep)
                reinterpret_cast<std::uint16_t*>(left->rowPointer(y))[4 * x + 3] ^= 0xF000;
            else
                left->rowPointer(y)[4 * x + 3] ^= 0xF0;
        }
}

bool OverlapAlign::beginTileEditing()
{
    savedRight.reset();
    if (tiles.empty()) buildTiles(true);
    selection = {0};
    startTiles = tiles;
    // Must come before the painting, which overwrites B's pixels in the overlap.
    if (width > 0) savedRight = right->croppedCopy(IntRect{0, 0, width - 1, right->height() - 1});
    for (int k = 0; k < int(tiles.size()); ++k) paintBlock(k);
    fadeLeft();
    return true;
}

bool OverlapAlign::endTileEditing()
{
    // B's own pixels and A's transparency must be back before applyAndBlend, or the previews would
    // be resampled into the result.
    if (savedRight) {
        const std::size_t bpp = std::size_t(right->bytesPerPixel());
        const int columns = std::min(savedRight->width(), right->width());
        for (int y = 0; y < std::min(savedRight->height(), right->height()); ++y)
            std::memcpy(right->rowPointer(y), savedRight->rowPointer(y), std::size_t(columns) * bpp);
        savedRight.reset();
        fadeLeft();
    }
    startTiles.clear();
    return applyAndBlend();
}

void OverlapAlign::selectTile(int tileIndex)
{
    if (tileIndex >= 0) selection = {tileIndex};
}

bool OverlapAlign::isTileSelected(int tileIndex) const
{
    return std::find(selection.begin(), selection.end(), tileIndex) != selection.end();
}

namespace {

template <class Channel>
void paintTile(const OverlapAlign& o, const DetailTile& t, const PanoImage* saved)
{
    constexpr unsigned full = sizeof(Channel) == 1 ? 255u : 65535u;
    // Brings a 16-bit transparency down to the 8-bit scale, so the tests below serve both depths.
    constexpr unsigned shift = sizeof(Channel) == 1 ? 0u : 8u;
    PanoImage& A = *o.left;
    PanoImage& B = *o.right;
    const int W = o.width, s = o.resetShift;
    const int cx = t.x0 + (t.x1 - t.x0) / 2;
    // Divides by the overlap width, which paintBlock has checked to be positive.
    const int ax = cx * t.dx / W, ay = cx * t.dy / W, bx = ax - t.dx, by = ay - t.dy;
    const int aColumn = A.width() - W, aRow = std::max(s, 0), bRow = std::max(-s, 0);
    const std::uint32_t area = OverlapAlign::workingAreaColour;
    Channel emptyPixel[4];
    // For 16-bit channels full / 255 is 257, so 0x80 becomes 0x8080.
    for (int c = 0; c < 3; ++c) emptyPixel[c] = Channel(((area >> (8 * c)) & 0xFF) * (full / 255));
    emptyPixel[3] = Channel(full);
    // Painting stays inside the overlap, whatever a tile (possibly read from a file) says.
    const int x0 = std::max(t.x0, 0), x1 = std::min(t.x1, W), y0 = std::max(t.y0, 0), y1 = std::min(t.y1, o.height);
    for (int y = y0; y < y1; ++y) {
        const int yb = y + bRow;
        if (yb < 0 || yb >= B.height()) continue;
        Channel* out = reinterpret_cast<Channel*>(B.rowPointer(yb));
        for (int x = x0; x < x1; ++x) {
            const Channel* pa = emptyPixel;
            const int xa = x + ax + aColumn, ya = y + ay + aRow;
            if (xa >= 0 && xa < A.width() && ya >= 0 && ya < A.height())
                pa = reinterpret_cast<const Channel*>(A.rowPointer(ya)) + 4 * xa;
            const Channel* pb = emptyPixel;
            const int xs = x + bx, ys = y + by + bRow;
            if (xs >= 0 && ys >= 0 && ys < B.height()) {
                // Inside the overlap B may already show painted tiles, so its content comes from
                // the saved copy. Columns from W on are never painted and can be read from B
                // directly.
                if (saved && xs < W && xs < saved->width() && ys < saved->height())
                    pb = reinterpret_cast<const Channel*>(saved->rowPointer(ys)) + 4 * xs;
                else if (xs < B.width())
                    pb = reinterpret_cast<const Channel*>(B.rowPointer(ys)) + 4 * xs;
            }
            Channel result[4];
            const unsigned aMark = (unsigned(pa[3]) >> shift) & 0x0F;
            const unsigned bAlpha = unsigned(pb[3]) >> shift;
            // Without a pixel of A, B shows alone, or the working area colour where B's
            // transparency is 16 or more. Where only B has any transparency, A shows alone.
            if (aMark != 0 || pa == emptyPixel) {
                for (int c = 0; c < 3; ++c) result[c] = bAlpha >= 16 ? emptyPixel[c] : pb[c];
            } else if (pb[3] != 0) {
                for (int c = 0; c < 3; ++c) result[c] = pa[c];
            } else {
                // In the difference view equal levels give mid-grey, 127 for 8 bits. Levels 10 and
                // 200 give (10 - 200 + 255) / 2 = 32; the unsigned subtraction wraps, and adding
                // full brings it back into range.
                for (int c = 0; c < 3; ++c)
                    result[c] = OverlapAlign::differenceView ? Channel((unsigned(pa[c]) - unsigned(pb[c]) + full) / 2)
                                                             : Channel((unsigned(pa[c]) + unsigned(pb[c])) / 2);
            }
            result[3] = 0;
            std::memcpy(out + 4 * x, result, sizeof result);
        }
    }
}

} // namespace

// Ignores an index outside the tile list and pairs of differing pixel types. Outside tile editing
// there is no saved copy, and B is read directly.
void OverlapAlign::paintBlock(int tileIndex)
{
    if (width <= 0 || tileIndex < 0 || tileIndex >= int(tiles.size())) return;
    if (right->pixelType() == PixelType::Rgba16 && left->pixelType() == PixelType::Rgba16)
        paintTile<std::uint16_t>(*this, tiles[std::size_t(tileIndex)], savedRight.get());
    else if (right->pixelType() == PixelType::Rgba8 && left->pixelType() == PixelType::Rgba8)
        paintTile<std::uint8_t>(*this, tiles[std::size_t(tileIndex)], savedRight.get());
}

// Reads the placement afresh rather than the reset's snapshot. With a left width of 1000, both
// heights 800, overlap 200, shift 30 and band 50 to 150, the left band is columns 850 to 950, rows
// 30 to 800, and the right band columns 50 to 150, rows 0 to 770. Both bands have the same size.
bool OverlapAlign::blendBands(IntRect& leftBand, IntRect& rightBand) const
{
    const PanoImage& leftImage = *left;
    const PanoImage& rightImage = *right;
    const int overlap = rightImage.placement.overlap;
    const int offsetX = leftImage.width() - overlap; // left image column of overlap column 0
    const int x0 = std::max(blendX0, 0), x1 = std::min({blendX1, overlap, rightImage.width()});
    if (offsetX < 0 || x1 <= x0) return false;
    const int shift = rightImage.placement.verticalShift;
    const int rowFrom = std::max(0, shift), rowTo = std::min(leftImage.height(), rightImage.height() + shift);
    if (rowTo <= rowFrom) return false;
    leftBand = {offsetX + x0, rowFrom, offsetX + x1, rowTo};
    rightBand = {x0, rowFrom - shift, x1, rowTo - shift};
    return true;
}

bool OverlapAlign::blendOverlap()
{
    PanoImage& leftImage = *left;
    PanoImage& rightImage = *right;
    if (!leftImage.hasMemory() || !rightImage.hasMemory() || leftImage.pixelType() != rightImage.pixelType())
        return false;
    IntRect leftBand, rightBand;
    if (!blendBands(leftBand, rightBand)) return false;
    QMRenderer::BlendSettings settings;
    settings.useSeams = antiGhost;
    DiskBlendingSR blender(&leftImage, &rightImage, leftBand, rightBand, &settings, nullptr);
    // Replaces the previous seam, even with null when the blender returns none; the early returns
    // above leave the old seam in place.
    seamMask = blender.runOverlap();
    return seamMask != nullptr;
}

} // namespace norv::singlerow
