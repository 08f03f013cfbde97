/*
 * Works out the sizes of the multi-band pyramid and holds its images. planPyramidLevels counts the
 * levels by halving, and StreamImageList::allocateLevels makes images by the same halving of whole
 * heights, so the two rules must stay in step. Blender::prepareGeometry stores the frame and
 * decides whether it wraps, a flag the halving, rectangle and pole functions take as an argument.
 * The rectangle functions widen areas for the reach of coarser levels, and planPoleRows plans the
 * rows at the poles.
 */
#include "engine/blend/BlendTypes.h"

#include "engine/image/StreamImage.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norv::QMRenderer {

// More exposures in a group mean shorter bands, and the two reductions add up: a setting of 1024
// rows becomes 512 for n = 3, 192 for n = 5 and 128 for n = 9.
int bandRowsForSize(int width, int height, int n, int wide, int narrow)
{
    if (n > 8) {
        wide /= 4;
        narrow /= 4;
    } else if (n > 4) {
        wide = wide * 3 / 8;
        narrow = narrow * 3 / 8;
    }
    if (n > 2) {
        wide /= 2;
        narrow /= 2;
    }
    int rows;
    if (width <= 16000)
        rows = narrow;
    else if (width >= 256000)
        rows = wide;
    else {
        // t runs from 0 to 1 between the two widths: at 136000 it is 0.5 and the result is the
        // mean of both settings.
        const double t = double(width - 16000) * (1.0 / 240000.0);
        rows = int((1.0 - t) * narrow + t * wide);
    }
    // A band is never empty, so a long panorama always advances.
    return std::max(1, std::min(rows, height + 6));
}

int BlendSettings::bandRowsForSize(int width, int height, int exposuresPerGroup) const
{
    return QMRenderer::bandRowsForSize(width, height, exposuresPerGroup, bandRowsWide, bandRowsNarrow);
}

// keepFirst must travel with the images: without it the new list would delete a first image it
// does not own.
StreamImageList::StreamImageList(StreamImageList&& other) noexcept
    : keepFirst(other.keepFirst), images(std::move(other.images))
{
    other.images.clear();
    other.keepFirst = false;
}

StreamImageList& StreamImageList::operator=(StreamImageList&& other) noexcept
{
    // Assigning a list to itself would otherwise delete the very images it is about to take over.
    if (this != &other) {
        clear();
        images = std::move(other.images);
        keepFirst = other.keepFirst;
        other.images.clear();
        other.keepFirst = false;
    }
    return *this;
}

StreamImageList::~StreamImageList()
{
    clear();
}

// Deletes the owned images and returns whether any image in the list, owned or not, had an I/O
// error. The error is read before the delete, as it is lost with the image.
bool StreamImageList::clear()
{
    bool failed = false;
    for (std::size_t i = 0; i < images.size(); ++i) {
        StreamImage* image = images[i];
        if (!image) continue;
        failed |= image->ioError.load();
        if (!(i == 0 && keepFirst)) delete image;
    }
    images.clear();
    keepFirst = false;
    return failed;
}

// Hands the image to the caller. The slot stays as null, so the other levels keep their indices
// and clear skips it. The index is not checked.
StreamImage* StreamImageList::take(int i)
{
    StreamImage* image = images[std::size_t(i)];
    images[std::size_t(i)] = nullptr;
    return image;
}

void StreamImageList::allocateLevels(int levels, int width, int height, int pixelType, int firstLevel,
                                     int bandRows, bool wrap360, int fillMode)
{
    keepFirst = false;
    std::vector<std::pair<int, int>> sizes;
    int w = width, h = bandRows > 0 ? bandRows : height;
    for (int k = 0; k < levels; ++k) {
        // Sizes are halved from level 0 on, but images start at firstLevel, so slot 0 holds level
        // firstLevel.
        if (k >= firstLevel) sizes.emplace_back(w, h);
        w = std::max(1, halveWidth(w, wrap360));
        // A band's height settles at 7 rather than 1: 64 rows go to 35, 21, 14, 10, 8, 7 and stay
        // there.
        h = std::max(1, bandRows > 0 ? (h + 7) / 2 : (h + 1) / 2);
    }
    // Images that match in number and size are kept with their old pixels, so callers must not
    // count on fresh ones. A slot emptied by take makes the whole list new.
    bool same = !images.empty() && images.size() == sizes.size();
    for (std::size_t i = 0; same && i < sizes.size(); ++i)
        same = images[i] && images[i]->width() == sizes[i].first && images[i]->height() == sizes[i].second;
    if (same) return;
    clear();
    images.reserve(sizes.size());
    for (const auto& [lw, lh] : sizes) images.push_back(new StreamImage(lw, lh, pixelType, true, fillMode));
}

void planPyramidLevels(int& levels, int& levelsUsed, int width, int height, bool wrap360, int minSide,
                       double angularWidth, double imageFieldOfView)
{
    levels = 1;
    int w = std::max(width, 0), h = std::max(height, 0);
    // A height of 500 with minSide 20 goes 250, 125, 63, 32, 16, which gives 6 levels if the width
    // does not stop it sooner; the coarsest may thus lie below minSide. The cap of 29 ends the
    // loop when minSide is 1 or less.
    for (int halvings = 0; w >= minSide && h >= minSide && halvings < 29; ++halvings) {
        w = halveWidth(w, wrap360);
        h = (h + 1) / 2;
        ++levels;
    }
    levelsUsed = levels;
    if (imageFieldOfView > 0.0 && angularWidth >= 0.0 && levels > 2) {
        const double q = imageFieldOfView / angularWidth;
        if (q < 0.5) {
            // The limit is half the width of one image in pixels. For a width of 10000 and an
            // image of 36 out of 360 degrees it is 500, so at most 8 levels are used, as 2 to the
            // 8th is 256 and 512 is too much.
            const double limit = q * width * 0.5;
            int k = levels;
            while (std::ldexp(1.0, k) > limit && k > 2) --k;
            levelsUsed = k;
        }
    }
}

std::array<float, 18> buildLevelFalloffTable(int levels)
{
    std::array<float, 18> table{};
    // 96 times 0.00875 is 0.84, so the table falls by a constant factor from 96 and reaches its
    // floor of 0.84 at index `levels`; later entries stay there.
    const float b = std::pow(0.00875f, 1.0f / float(std::max(levels, 1)));
    table[0] = 96.0f;
    for (int k = 0; k + 1 < 18; ++k) table[k + 1] = std::max(table[k] * b, 0.84f);
    return table;
}

IntRect growRectForLevels(IntRect r, int level, int levelCount, int imageWidth, int imageHeight, bool wrap360)
{
    // The margin doubles with each finer level: level 3 of 6 grows by 8 pixels a side. The cap
    // keeps the shift within an int.
    const int d = level < levelCount ? 1 << std::min(levelCount - level, 30) : 1;
    r.x0 = std::max(r.x0 - d, 0);
    r.y0 = std::max(r.y0 - d, 0);
    r.x1 = std::min(r.x1 + d, imageWidth);
    r.y1 = std::min(r.y1 + d, imageHeight);
    // A margin that reaches the seam of a full circle goes on at the other edge, which one
    // rectangle cannot express, so the full width is taken.
    if (wrap360 && (r.x0 == 0 || r.x1 == imageWidth)) {
        r.x0 = 0;
        r.x1 = imageWidth;
    }
    return r;
}

IntRect coarserRect(const IntRect& r, int coarseWidth, int coarseHeight, bool wrap360)
{
    // Two pixels are added on each side before halving, and one more at the far end: 10 to 20
    // becomes 4 to 12 where plain halving gives 5 to 10.
    IntRect n{std::max(0, r.x0 - 2) / 2, std::max(0, r.y0 - 2) / 2, std::min(coarseWidth, (r.x1 + 2) / 2 + 1),
              std::min(coarseHeight, (r.y1 + 2) / 2 + 1)};
    if (wrap360) n.x0 = 0, n.x1 = coarseWidth;
    return n;
}

int Blender::prepareGeometry(const ProjectedExtent& extent, int w, int h, double imageFieldOfView)
{
    frame = extent;
    width = w;
    height = h;
    // Must be set before the levels are planned, since the halving of the width depends on it. The
    // small tolerance absorbs rounding in the pan limits.
    wrap360 = (extent.kind == 2 || extent.kind == 4) &&
              std::fabs(extent.extent.panMax - extent.extent.panMin - 360.0) < 0.0001;
    const double angularWidth = extent.angularWidth();
    int levels = 0, used = 0;
    planPyramidLevels(levels, used, w, h, wrap360, settings ? settings->minLevelSize : 20, angularWidth,
                      imageFieldOfView);
    return used;
}

void planPoleRows(const ProjectedExtent& frame, bool wrap360, double imageFieldOfView,
                  const std::vector<int>& widths, const std::vector<int>& heights,
                  std::vector<float>& rowsTop, std::vector<float>& rowsBottom)
{
    const int count = int(std::min(widths.size(), heights.size()));
    // The tables have at least one entry even without levels, and they stay zero when the frame
    // does not close a full circle or reaches no pole.
    rowsTop.assign(std::size_t(std::max(count, 1)), 0.0f);
    rowsBottom.assign(rowsTop.size(), 0.0f);
    if (!wrap360 || (frame.kind != 2 && frame.kind != 4)) return;
    const bool top = frame.extent.tiltMin <= -89.99, bottom = frame.extent.tiltMax >= 89.99;
    // A few degrees at the second-coarsest level, narrowing by a constant factor towards the
    // finer levels; level 0 never has any.
    double deg = std::min(imageFieldOfView > 0.0 ? imageFieldOfView * 0.125 : 6.0, 6.0);
    const double angularWidth = frame.angularWidth();
    for (int k = count - 2; k >= 0; --k, deg *= 0.7092198581560284) {
        const auto c = std::size_t(k + 1);
        // Converts degrees to pixels with the width of the next coarser level. Each finer level
        // doubles the width while the degrees shrink by 0.709, so the rows grow by about 1.42:
        // from 1 at width 60 and 6 degrees over 360 to about 1.42 at width 120.
        const double t = widths[c] / angularWidth * deg;
        // Written as a negation so that a NaN ends the loop too; the levels not reached keep their
        // zeros.
        if (!(t >= 0.01)) break;
        const float r = float(std::min<double>(heights[c] - 1, t));
        rowsTop[std::size_t(k)] = top && k >= 1 ? r : 0.0f;
        rowsBottom[std::size_t(k)] = bottom && k >= 1 ? r : 0.0f;
    }
}

} // namespace norv::QMRenderer
