/*
 * Maps a numbered run of images onto a grid of rows and columns and turns that into orientations.
 * cellOf and imageAt convert between index and cell, and GridCells tabulates the result for the
 * loops that ask often. layout writes a nominal orientation per cell; placeUnmatched instead
 * extends the matched images to the rest of the grid, finding the head's axis first, then the
 * steps, then the frames. levelByRows, imagesOffTheGrid and recentre work afterwards on the lists
 * behind imageList and placedList and do nothing without imageList. Angles are in degrees, y
 * points down, and -1 marks no cell or no image.
 */
#include "engine/project/GridAlign.h"

#include "engine/geometry/ImageParams.h"
#include "engine/geometry/OrientationMatrices.h"
#include "engine/host/AppSettings.h"
#include "engine/matching/MatchGraph.h"
#include "engine/project/EntrySet.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/registration/SymmetricEigen3x3.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace norv {

namespace {

// The parameters saveState keeps, from `enabled` to the panel's last value.
struct Backup
{
    // saveState fills this struct by position in one braced list, so the order of the fields here
    // and there has to stay the same. It is copied as raw bytes, which limits it to plain values.
    bool enabled;
    int rows, columns, horizontalStepMode, verticalStepMode;
    double horizontalOverlap, horizontalStep, verticalOverlap, verticalStep, centreYaw, centrePitch, roll;
    int firstImage, order, serpentine, startCorner;
    bool metadataPlacement, placedByMetadata;
    std::int32_t panelInts[2];
    std::int64_t panelValues[2];
    std::int32_t panelLast;
};

// The cells around (r, c) in the order the neighbour lists give them: left, right, up, down,
// then up-left, up-right, down-left and down-right; `count` is 4 or 8.
template <class At>
void cellsAround(int r, int c, int count, const At& at, int* out)
{
    // Callers pick neighbours by position in this table: index 1 is the right one and 3 the one
    // below in headAxis and estimateSteps, and placeFromNeighbours uses all of the first four. The
    // table asks for cells beyond the edges too, so `at` has to answer -1 there itself.
    static constexpr int offsets[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int k = 0; k < count; ++k) out[k] = at(r + offsets[k][0], c + offsets[k][1]);
}

// Division rounded up, the number of lines needed for a images with b on each: 7 images in 3
// columns give (7 + 2) / 3 = 3 rows. A b of zero or less gives 0 instead of a division by zero.
int ceilDiv(int a, int b)
{
    return b > 0 ? (a + b - 1) / b : 0;
}

// Averages directions as unit vectors, since plain averaging fails across the seam: 350 and 10
// give 0 here, not 180. The result lies between -180 and 180, so callers that need 0 to 360 wrap
// it themselves. An empty list gives 0.
double circularMeanDegrees(const std::vector<double>& angles)
{
    double s = 0.0, c = 0.0;
    for (double a : angles) {
        s += std::sin(a * degToRad);
        c += std::cos(a * degToRad);
    }
    return std::atan2(s, c) * radToDeg;
}

// Yaw and roll are wrapped into one turn, so -30 becomes 330 and 370 becomes 10. Pitch is cut off
// at the pole and not folded over it: 95 becomes 90, and yaw and roll are not turned to make up
// for it.
void normaliseAngles(ImageParams& p)
{
    auto wrap = [](double a) {
        a = std::fmod(a, 360.0);
        return a < 0.0 ? a + 360.0 : a;
    };
    p.yaw = wrap(p.yaw);
    p.roll = wrap(p.roll);
    if (p.pitch > 90.0 || p.pitch < -90.0) {
        p.pitch = std::clamp(p.pitch, -90.0, 90.0);
    }
}

// Rotation matrices as 3 x 3 row-major arrays; orientation R = Ry(yaw) Rx(pitch) Rz(roll).
using Mat3 = std::array<double, 9>;

// Plain row-major product a * b, so the right-hand matrix acts first. Multiplying a turn in from
// the left therefore turns an orientation in world axes, which stepped relies on.
Mat3 multiply(const Mat3& a, const Mat3& b)
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[std::size_t(3 * i + j)] += a[std::size_t(3 * i + k)] * b[std::size_t(3 * k + j)];
    return r;
}

// Builds the matrix whose columns are the view's own right, down and forward axes in world
// coordinates. setOrientation is its inverse and reads fixed entries of this product, so a changed
// order or sign here must be carried over there and to centreRay.
Mat3 orientationOf(const ImageParams& p)
{
    const double cy = std::cos(p.yaw * degToRad), sy = std::sin(p.yaw * degToRad);
    const double cp = std::cos(p.pitch * degToRad), sp = std::sin(p.pitch * degToRad);
    const double cr = std::cos(p.roll * degToRad), sr = std::sin(p.roll * degToRad);
    const Mat3 ry{cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    const Mat3 rx{1, 0, 0, 0, cp, -sp, 0, sp, cp};
    const Mat3 rz{cr, -sr, 0, sr, cr, 0, 0, 0, 1};
    return multiply(ry, multiply(rx, rz));
}

// Writes only the three angles and leaves the field of view and the lens as they are. The entries
// used for yaw and roll all carry a factor cos(pitch), so at the zenith or nadir they shrink to
// nearly nothing and yaw and roll can no longer be told apart. The clamp keeps a rounded entry
// just beyond 1 from making asin return NaN.
void setOrientation(ImageParams& p, const Mat3& m)
{
    // m = Ry Rx Rz: m[5] = -sin(pitch); m[2] / m[8] give yaw, m[3] / m[4] give roll.
    const double sp = std::clamp(-m[5], -1.0, 1.0);
    p.pitch = std::asin(sp) * radToDeg;
    p.yaw = std::atan2(m[2], m[8]) * radToDeg;
    p.roll = std::atan2(m[3], m[4]) * radToDeg;
    normaliseAngles(p);
}

// Rotation by angle (degrees) about a unit axis.
Mat3 axisRotation(const double axis[3], double angle)
{
    // The axis must have length 1, otherwise the result is no pure rotation and later products are
    // skewed; callers pass vectors that went through normalise or came from headAxis.
    const double c = std::cos(angle * degToRad), s = std::sin(angle * degToRad), t = 1.0 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
            t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

// The third column of the orientation, a unit vector. Because y points down, a positive pitch
// gives a negative y: pitch 90 looks along (0, -1, 0).
void centreRay(const ImageParams& p, double out[3])
{
    const Mat3 m = orientationOf(p);
    out[0] = m[2];
    out[1] = m[5];
    out[2] = m[8];
}

// The vectors need not have length 1, as the product is divided by both lengths. If one of them is
// zero the floor of 1e-300 avoids 0 / 0, and the answer is 90 degrees.
double angleBetween(const double a[3], const double b[3])
{
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    // A rounded unit product may leave [-1, 1]; acos of it would be NaN.
    return std::acos(std::clamp(dot / std::max(na * nb, 1e-300), -1.0, 1.0)) * radToDeg;
}

// The output must not be one of the inputs: out[0] is written before a[0] and b[0] are read for
// the other two components.
void cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Returns false and leaves v untouched when it is too short to have a direction. The negated
// comparison also turns away NaN, which n <= 1e-12 would let through.
bool normalise(double v[3])
{
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(n > 1e-12)) return false;
    for (int k = 0; k < 3; ++k) v[k] /= n;
    return true;
}

} // namespace

GridAlign::GridAlign()
{
    reset();
}

GridAlign::~GridAlign() = default;

// Returns the parameters to their defaults and drops the saved orientations and placed list. The
// parameter bytes from saveState stay, so restoreParameters still works after a reset, while
// layout with restore has no orientations left to give back.
void GridAlign::reset()
{
    enabled = false;
    rows = columns = 1;
    horizontalStepMode = verticalStepMode = 0;
    horizontalOverlap = verticalOverlap = 50.0;
    horizontalStep = verticalStep = 1.0;
    centreYaw = 180.0;
    centrePitch = 0.0;
    roll = 0.0;
    firstImage = 0;
    order = serpentine = startCorner = 0;
    metadataPlacement = appSettings.useOrientationMetadata != 0;
    placedByMetadata = false;
    panelInts[0] = 0;
    panelInts[1] = 2;
    panelValues[0] = panelValues[1] = 0;
    panelLast = 0;
    estimatedHorizontalStep = estimatedVerticalStep = 0.0;
    savedPlaced.clear();
    savedOrientations.clear();
}

namespace {

template <class T>
T readAt(const std::uint8_t* block, int offset)
{
    T v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

template <class T>
void writeAt(std::uint8_t* block, int offset, T v)
{
    std::memcpy(block + offset, &v, sizeof v);
}

} // namespace

// Reads fields at fixed byte offsets. The doubles start at offset 20, which is not a multiple of
// 8, so each value is copied out with memcpy instead of being read through a cast pointer. Nothing
// checks rows, columns or firstImage here; validShape does that wherever the grid is used.
void GridAlign::readBlock(const std::uint8_t* block)
{
    enabled = block[0] != 0;
    rows = readAt<std::int32_t>(block, 4);
    columns = readAt<std::int32_t>(block, 8);
    horizontalStepMode = readAt<std::int32_t>(block, 12);
    verticalStepMode = readAt<std::int32_t>(block, 16);
    horizontalOverlap = readAt<double>(block, 20);
    horizontalStep = readAt<double>(block, 28);
    verticalOverlap = readAt<double>(block, 36);
    verticalStep = readAt<double>(block, 44);
    centreYaw = readAt<double>(block, 52);
    centrePitch = readAt<double>(block, 60);
    roll = readAt<double>(block, 68);
    firstImage = readAt<std::int32_t>(block, 76);
    order = readAt<std::int32_t>(block, 80);
    serpentine = readAt<std::int32_t>(block, 84);
    startCorner = readAt<std::int32_t>(block, 88);
    metadataPlacement = block[92] != 0;
    placedByMetadata = block[93] != 0;
    panelInts[0] = readAt<std::int32_t>(block, 96);
    panelInts[1] = readAt<std::int32_t>(block, 100);
    // A stored zero is read as 1, so this value is never zero after a read; a block written from
    // such a state does not read back identically.
    if (panelInts[1] == 0) panelInts[1] = 1;
    panelValues[0] = readAt<std::int64_t>(block, 104);
    panelValues[1] = readAt<std::int64_t>(block, 112);
    panelLast = readAt<std::int32_t>(block, 120);
}

// The mirror of readBlock: every offset and width here has to match the one there, or existing
// blocks are misread. `block` must have room for blockSize bytes.
void GridAlign::writeBlock(std::uint8_t* block) const
{
    // Clearing first gives the gaps between fields, such as bytes 1 to 3 after the flag, a fixed
    // value, so equal parameters give equal blocks.
    std::memset(block, 0, blockSize);
    block[0] = enabled ? 1 : 0;
    writeAt<std::int32_t>(block, 4, rows);
    writeAt<std::int32_t>(block, 8, columns);
    writeAt<std::int32_t>(block, 12, horizontalStepMode);
    writeAt<std::int32_t>(block, 16, verticalStepMode);
    writeAt(block, 20, horizontalOverlap);
    writeAt(block, 28, horizontalStep);
    writeAt(block, 36, verticalOverlap);
    writeAt(block, 44, verticalStep);
    writeAt(block, 52, centreYaw);
    writeAt(block, 60, centrePitch);
    writeAt(block, 68, roll);
    writeAt<std::int32_t>(block, 76, firstImage);
    writeAt<std::int32_t>(block, 80, order);
    writeAt<std::int32_t>(block, 84, serpentine);
    writeAt<std::int32_t>(block, 88, startCorner);
    block[92] = metadataPlacement ? 1 : 0;
    block[93] = placedByMetadata ? 1 : 0;
    writeAt<std::int32_t>(block, 96, panelInts[0]);
    writeAt<std::int32_t>(block, 100, panelInts[1]);
    writeAt<std::int64_t>(block, 104, panelValues[0]);
    writeAt<std::int64_t>(block, 112, panelValues[1]);
    writeAt<std::int32_t>(block, 120, panelLast);
}

// Takes a snapshot in two parts that come back by different ways: the parameters through
// restoreParameters, the orientations and the placed list through layout with `restore` set. A
// second call overwrites the first snapshot.
void GridAlign::saveState()
{
    Backup b{enabled,      rows,        columns,    horizontalStepMode, verticalStepMode, horizontalOverlap,
             horizontalStep, verticalOverlap, verticalStep, centreYaw, centrePitch,   roll,
             firstImage,   order,       serpentine, startCorner,        metadataPlacement, placedByMetadata,
             {panelInts[0], panelInts[1]}, {panelValues[0], panelValues[1]}, panelLast};
    parameterBackup.resize(sizeof b);
    std::memcpy(parameterBackup.data(), &b, sizeof b);
    // One entry per image, in list order, without any identity: layout matches them up again by
    // position. The placed list is kept as bare pointers, so those entries must still exist when
    // it is handed back.
    savedOrientations.clear();
    if (imageList)
        for (const ImageEntry* e : *imageList)
            savedOrientations.push_back({e->params.yaw, e->params.pitch, e->params.roll, e->params.hfov});
    savedPlaced = placedList ? *placedList : std::vector<ImageEntry*>{};
}

// Brings back the parameters only; no image is moved. The size test makes the call do nothing when
// saveState has not run yet.
void GridAlign::restoreParameters()
{
    if (parameterBackup.size() != sizeof(Backup)) return;
    Backup b;
    std::memcpy(&b, parameterBackup.data(), sizeof b);
    enabled = b.enabled;
    rows = b.rows;
    columns = b.columns;
    horizontalStepMode = b.horizontalStepMode;
    verticalStepMode = b.verticalStepMode;
    horizontalOverlap = b.horizontalOverlap;
    horizontalStep = b.horizontalStep;
    verticalOverlap = b.verticalOverlap;
    verticalStep = b.verticalStep;
    centreYaw = b.centreYaw;
    centrePitch = b.centrePitch;
    roll = b.roll;
    firstImage = b.firstImage;
    order = b.order;
    serpentine = b.serpentine;
    startCorner = b.startCorner;
    metadataPlacement = b.metadataPlacement;
    placedByMetadata = b.placedByMetadata;
    panelInts[0] = b.panelInts[0];
    panelInts[1] = b.panelInts[1];
    panelValues[0] = b.panelValues[0];
    panelValues[1] = b.panelValues[1];
    panelLast = b.panelLast;
}

bool GridAlign::validShape() const
{
    // A grid without rows or columns (a damaged project file) has no cells: nothing divides by it.
    return rows >= 1 && columns >= 1 && firstImage >= 0;
}

// In 64 bits: a damaged project file may give rows and columns whose product leaves int.
long long GridAlign::cellCount() const
{
    return validShape() ? (long long)rows * columns : 0;
}

// How many images fall on the grid: those from firstImage on, but no more than there are cells.
// With 10 images, firstImage 2 and 3 x 4 cells it is min(8, 12) = 8. A firstImage beyond the list
// makes the difference negative, which the clamp turns into 0.
int GridAlign::gridImageCount(int imageCount) const
{
    if (!validShape()) return 0;
    const long long cells = cellCount();
    return int(std::clamp<long long>(std::min<long long>(imageCount - firstImage, cells), 0, cells));
}

bool GridAlign::isGridImage(int image, int imageCount) const
{
    return enabled && validShape() && image >= firstImage && image - firstImage < gridImageCount(imageCount);
}

// Rows actually used, which may be fewer than `rows`. With order 0 the images fill row after row,
// so 10 images in 4 columns reach 3 rows; otherwise the first column alone already spans the rows,
// as far as the images go.
int GridAlign::rowCount(int imageCount) const
{
    const int n = gridImageCount(imageCount);
    if (n == 0) return 0;
    return order == 0 ? ceilDiv(n, columns) : std::min(imageCount - firstImage, rows);
}

// The counterpart of rowCount: with order 1 the images fill column after column, and the last one
// may be partly empty. In mode 2 horizontalStepFor divides the full turn by this number.
int GridAlign::columnCount(int imageCount) const
{
    const int n = gridImageCount(imageCount);
    if (n == 0) return 0;
    return order == 1 ? ceilDiv(n, rows) : std::min(imageCount - firstImage, columns);
}

// Gives the cell of an image, or -1, -1 when the grid is off or the image lies outside it. The
// steps build on each other: the raw line and place, then the serpentine flip of each odd line,
// then the mirroring for the start corner. imageAt undoes them in reverse, so a change here needs
// its twin there.
void GridAlign::cellOf(int image, int imageCount, int* row, int* column) const
{
    *row = *column = -1;
    if (!enabled || !validShape()) return;
    const int k = image - firstImage;
    if (k < 0 || k >= cellCount()) return;
    const int n = gridImageCount(imageCount);
    int r, c;
    if (order == 0) {
        r = k / columns;
        c = k % columns;
        // Lines are mirrored about the last cell that a full line uses, so a grid with fewer
        // images than one line stays packed at the start. With 6 images in 4 columns and
        // serpentine on, image 4 goes to row 1, column 3 and image 5 to column 2, leaving columns
        // 0 and 1 empty.
        const int last = std::min(n, columns) - 1;
        if (serpentine && (r % 2)) c = last - c;
        // Corners 1 and 3 start at the bottom, 2 and 3 at the right. The rows are flipped within
        // the rows in use, not within `rows`. For 12 images in 3 x 4 cells, serpentine and corner
        // 1, the sixth image has r = 1, c = 1; the serpentine makes c = 2 and the flip leaves r =
        // 3 - 1 - 1 = 1.
        if (startCorner == 1 || startCorner == 3) r = rowCount(imageCount) - r - 1;
        if (startCorner == 2 || startCorner == 3) c = last - c;
    } else {
        c = k / rows;
        r = k % rows;
        const int last = std::min(n, rows) - 1;
        if (serpentine && (c % 2)) r = last - r;
        if (startCorner == 1 || startCorner == 3) r = last - r;
        if (startCorner == 2 || startCorner == 3) c = columnCount(imageCount) - c - 1;
    }
    *row = r;
    *column = c;
}

// The image in a cell, or -1 for an empty cell or one outside the grid.
int GridAlign::imageAt(int imageCount, int row, int column) const
{
    if (!enabled || !validShape() || row < 0 || column < 0) return -1;
    const int n = gridImageCount(imageCount);
    if (n == 0) return -1;
    // cellOf run backwards: undo the start corner, then the serpentine, and read the index. A
    // line is a row when the grid was shot rows first, else a column; a place is a cell on it.
    const bool bottom = startCorner == 1 || startCorner == 3, right = startCorner == 2 || startCorner == 3;
    const bool rowsFirst = order == 0;
    const int perLine = rowsFirst ? columns : rows;
    const int last = std::min(n, perLine) - 1;
    const int lines = rowsFirst ? rowCount(imageCount) : columnCount(imageCount);
    int line = rowsFirst ? row : column, place = rowsFirst ? column : row;
    if (line >= lines || place > last) return -1;
    // The line has to be turned back before the serpentine test below, because that test goes by
    // the line's place in shooting order, not on the finished grid. For row 1, column 2 of 12
    // images in 3 x 4 cells, corner 1: line = 3 - 1 - 1 = 1, place = 3 - 2 = 1, k = 1 * 4 + 1 = 5.
    if (rowsFirst ? bottom : right) line = lines - line - 1;
    if (rowsFirst ? right : bottom) place = last - place;
    if (serpentine && (line % 2)) place = last - place;
    const long long k = (long long)line * perLine + place;
    if (k < 0 || k >= n) return -1;
    // Only an image whose own cell this is: the arithmetic above is cellOf's inverse, this keeps
    // it so for any shape.
    int r, c;
    cellOf(firstImage + int(k), imageCount, &r, &c);
    return r == row && c == column ? firstImage + int(k) : -1;
}

// Left, right, up and down, with -1 where the grid ends or a cell is empty. Columns do not join
// across the seam here. An image outside the grid gets four times -1.
void GridAlign::neighbours(int image, int imageCount, int out[4]) const
{
    for (int i = 0; i < 4; ++i) out[i] = -1;
    int r, c;
    cellOf(image, imageCount, &r, &c);
    if (r < 0) return;
    const int limit = int(std::min<long long>(imageCount, firstImage + cellCount()));
    auto at = [&](int rr, int cc) {
        if (rr < 0 || cc < 0 || rr >= rows || cc >= columns) return -1;
        const int i = imageAt(imageCount, rr, cc);
        return i >= firstImage && i < limit ? i : -1;
    };
    cellsAround(r, c, 4, at, out);
}

// As neighbours, plus the diagonals and with the columns joined into a ring. Rows never wrap. The
// ring has `columns` places, used or not, so an unfilled last column still separates the two ends.
void GridAlign::neighboursWrapped(int image, int imageCount, int out[8]) const
{
    for (int i = 0; i < 8; ++i) out[i] = -1;
    int r, c;
    cellOf(image, imageCount, &r, &c);
    if (r < 0) return;
    const int limit = int(std::min<long long>(imageCount, firstImage + cellCount()));
    auto at = [&](int rr, int cc) {
        if (rr < 0 || rr >= rows) return -1;
        // The added `columns` is needed because % keeps the sign: column -1 of 4 becomes 3. With a
        // single column the step lands on the image itself, which the test below drops; with two
        // columns left and right can name the same image twice.
        cc = ((cc % columns) + columns) % columns;
        const int i = imageAt(imageCount, rr, cc);
        return i >= firstImage && i < limit && i != image ? i : -1;
    };
    cellsAround(r, c, 8, at, out);
}

// Mode 0 derives the step from the overlap in percent: a 40 degree view with 25 percent overlap
// moves 40 - 10 = 30 degrees. Mode 2 spreads the used columns over a full turn, so 12 columns give
// 30 degrees whatever the field of view. Other modes take the stored step.
double GridAlign::horizontalStepFor(double hfov, int imageCount) const
{
    if (horizontalStepMode == 0) return hfov - hfov * horizontalOverlap * 0.01;
    if (horizontalStepMode == 2) {
        const int used = columnCount(imageCount);
        return used > 0 ? 360.0 / used : 360.0;
    }
    return horizontalStep;
}

double GridAlign::verticalStepFor(double vfov) const
{
    return verticalStepMode == 0 ? vfov - vfov * verticalOverlap * 0.01 : verticalStep;
}

// Gives every grid image its nominal orientation and field of view and lists those images in
// `placed`, which may be null. With the grid off or its shape unusable it can instead put back
// what saveState kept. Images before firstImage or beyond the last cell are not touched.
void GridAlign::layout(const std::vector<ImageEntry*>& images, std::vector<ImageEntry*>* placed, double hfov,
                       double vfov, bool restore)
{
    // Cleared before any early return, so a caller never keeps an old list when the grid places
    // nothing.
    if (placed) placed->clear();
    const int imageCount = int(images.size());
    if (!enabled || !validShape()) {
        if (!restore) return;
        // The saved orientations belong to images by position only, so they are used only while
        // the count is unchanged. The saved placed list is returned either way.
        if (!savedOrientations.empty() && savedOrientations.size() == images.size())
            for (std::size_t i = 0; i < images.size(); ++i) {
                ImageParams& p = images[i]->params;
                p.yaw = savedOrientations[i].yaw;
                p.pitch = savedOrientations[i].pitch;
                p.roll = savedOrientations[i].roll;
                p.hfov = savedOrientations[i].hfov;
            }
        if (placed) *placed = savedPlaced;
        return;
    }
    const int n1 = imageCount - firstImage;
    if (n1 <= 0) return;
    int o, t;
    if (order == 0) {
        // o and t are the columns and rows in use. The layout is centred on these and not on
        // `columns` and `rows`, so a half-filled grid still sits around the chosen centre.
        o = std::min(n1, columns);
        t = ceilDiv(int(std::min<long long>(n1, cellCount())), columns);
    } else if (order == 1) {
        t = std::min(n1, rows);
        o = ceilDiv(int(std::min<long long>(n1, cellCount())), rows);
    } else {
        t = std::min(n1, rows);
        o = std::min(n1, columns);
    }
    const double h = horizontalStepMode == 0 ? hfov - hfov * horizontalOverlap * 0.01
                     : horizontalStepMode == 2 ? 360.0 / std::max(o, 1)
                                               : horizontalStep;
    const double v = verticalStepFor(vfov);
    // The total height is the first view plus one step for each further row; half of it less half
    // a view leaves the middle of the top row. With vfov 30, v 20 and 3 rows: (30 + 40) / 2 - 15 =
    // 20, giving rows at 20, 0 and -20 around a centrePitch of 0.
    const double topPitch = std::max(vfov + (t - 1) * v, 0.0) / 2.0 - vfov / 2.0 + centrePitch;
    // The same for the left column: hfov 40, h 30, 4 columns and centreYaw 180 give 20 - 65 + 180
    // = 135, so the columns stand at 135, 165, 195 and 225. These yaws are not wrapped here and
    // may leave the range 0 to 360.
    const double leftYaw = hfov / 2.0 - std::max(hfov + (o - 1) * h, 0.0) / 2.0 + centreYaw;
    const int n = gridImageCount(imageCount);
    for (int k = 0; k < n; ++k) {
        const int i = firstImage + k;
        int r, c;
        cellOf(i, imageCount, &r, &c);
        if (r < 0) continue;
        ImageParams& p = images[std::size_t(i)]->params;
        p.yaw = leftYaw + c * h;
        p.pitch = topPitch - r * v;
        p.roll = roll;
        p.hfov = hfov;
        if (placed) placed->push_back(images[std::size_t(i)]);
    }
}

// Runs cellOf once per grid image and keeps the answers both ways, image to cell and cell to
// image, so later lookups need no arithmetic. It is a snapshot: after a change of the grid's
// parameters or the number of images a new one is needed.
GridCells::GridCells(const GridAlign& grid, int imageCount)
{
    const int n = grid.enabled ? grid.gridImageCount(imageCount) : 0;
    first = grid.firstImage;
    // The width of the ring for neighboursWrapped, the configured columns as in GridAlign and not
    // the columns in use. At least 1, since it is used as a divisor.
    wrapColumns = std::max(grid.columns, 1);
    imageRows.resize(std::size_t(n));
    imageColumns.resize(std::size_t(n));
    for (int k = 0; k < n; ++k) {
        grid.cellOf(first + k, imageCount, &imageRows[std::size_t(k)], &imageColumns[std::size_t(k)]);
        // The table reaches only as far as the furthest occupied row and column. Cells inside it
        // that no image takes keep -1.
        rowCount = std::max(rowCount, imageRows[std::size_t(k)] + 1);
        columnCount = std::max(columnCount, imageColumns[std::size_t(k)] + 1);
    }
    cellImages.assign(std::size_t(rowCount) * std::size_t(columnCount), -1);
    for (int k = 0; k < n; ++k)
        if (imageRows[std::size_t(k)] >= 0)
            cellImages[std::size_t(imageRows[std::size_t(k)]) * std::size_t(columnCount) +
                       std::size_t(imageColumns[std::size_t(k)])] = first + k;
}

// Returns false and sets both outputs to -1 for an image without a cell, so callers can use the
// result or the values.
bool GridCells::cellOf(int image, int* row, int* column) const
{
    const int k = image - first;
    if (k < 0 || k >= imageCount() || imageRows[std::size_t(k)] < 0) {
        *row = *column = -1;
        return false;
    }
    *row = imageRows[std::size_t(k)];
    *column = imageColumns[std::size_t(k)];
    return true;
}

void GridCells::neighbours(int image, int out[4]) const
{
    for (int i = 0; i < 4; ++i) out[i] = -1;
    int r, c;
    if (!cellOf(image, &r, &c)) return;
    cellsAround(r, c, 4, [this](int rr, int cc) { return imageAt(rr, cc); }, out);
}

void GridCells::neighboursWrapped(int image, int out[8]) const
{
    for (int i = 0; i < 8; ++i) out[i] = -1;
    int r, c;
    if (!cellOf(image, &r, &c)) return;
    auto at = [&](int rr, int cc) {
        const int i = imageAt(rr, ((cc % wrapColumns) + wrapColumns) % wrapColumns);
        return i != image ? i : -1;
    };
    cellsAround(r, c, 8, at, out);
}

namespace {

// The orientation of a view `rows` grid rows below and `columns` columns right of the one
// oriented as `from`: turned about the head's up axis by the yaw step per column, and about the
// horizontal axis across its view by the pitch step per row, as a robotic head moves. Turning
// about the up axis by +h moves a view to its left (y points down in this frame). False when a
// pitch turn has no horizontal axis (a view at the zenith or the nadir).
bool stepped(const ImageParams& from, int rowsDown, int columnsRight, const double up[3], double h, double v,
             Mat3& out)
{
    out = orientationOf(from);
    if (rowsDown != 0) {
        double ray[3], axis[3];
        centreRay(from, ray);
        // The axis comes from the view before any turn about `up`, which is why the row turn is
        // done first; turned afterwards, the axis would have to follow the new heading.
        cross(up, ray, axis);
        if (!normalise(axis)) return false;
        // Multiplied from the left, so the turn is made in world axes. With up = (0, -1, 0) and a
        // level view ahead the axis is (-1, 0, 0), and turning about it by +v lowers the pitch by
        // v, as layout does from row to row.
        out = multiply(axisRotation(axis, rowsDown * v), out);
    }
    if (columnsRight != 0) out = multiply(axisRotation(up, -columnsRight * h), out);
    return true;
}

// The axis a robotic head turns its rows about, from the matched neighbours: two views of one
// row lie at one height about it (their chord is square to it), two of one column in one plane
// with it (the normal of that plane is square to it). The direction least along all of them is
// the axis, when they pin it down (rows with more than one step, or more than one column);
// otherwise `up` stays the guess it came in as, to whose side the axis is turned.
void headAxis(const std::vector<ImageEntry*>& images, const GridCells& cells, const std::vector<bool>& matched,
              double up[3])
{
    // Sums the outer product of each constraint direction. For a unit vector x, x * m * x is the
    // sum of the squared components along x, so the eigenvector of the smallest eigenvalue is the
    // direction most nearly square to all constraints.
    double m[9] = {};
    int constraints = 0;
    auto add = [&](const double d[3]) {
        // Scaled to length 1 so that a wide and a narrow step count the same. Two views with one
        // direction give no constraint and are skipped.
        double u[3] = {d[0], d[1], d[2]};
        if (!normalise(u)) return;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[3 * i + j] += u[i] * u[j];
        ++constraints;
    };
    for (int k = 0; k < cells.imageCount(); ++k) {
        const int i = cells.firstImage() + k;
        if (!matched[std::size_t(i)]) continue;
        int nb[4];
        cells.neighbours(i, nb);
        double a[3], b[3], d[3];
        centreRay(images[std::size_t(i)]->params, a);
        // Only right and below are looked at, so every pair enters once.
        if (nb[1] >= 0 && matched[std::size_t(nb[1])]) {
            centreRay(images[std::size_t(nb[1])]->params, b);
            for (int j = 0; j < 3; ++j) d[j] = b[j] - a[j];
            add(d);
        }
        if (nb[3] >= 0 && matched[std::size_t(nb[3])]) {
            centreRay(images[std::size_t(nb[3])]->params, b);
            cross(a, b, d);
            add(d);
        }
    }
    if (constraints < 2) return;
    double values[3], vectors[9];
    QMRegistration::symmetricEigen3x3(values, vectors, m);
    // The indices are sorted instead of relying on any order of the returned eigenvalues.
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int x, int y) { return values[x] < values[y]; });
    // A second direction as little constrained as the least one: the axis is not pinned down.
    if (!(values[order[1]] > 1e-6 * constraints) || values[order[0]] > 0.1 * values[order[1]]) return;
    // The eigenvectors stand in the columns of the array. As an example, level views at yaw 0, 30
    // and 60 give two chords 30 degrees apart with eigenvalues of about 1.87, 0.13 and 0; the last
    // belongs to the vertical and passes the test above.
    double axis[3] = {vectors[order[0]], vectors[3 + order[0]], vectors[6 + order[0]]};
    if (!normalise(axis)) return;
    const double side = axis[0] * up[0] + axis[1] * up[1] + axis[2] * up[2];
    // An eigenvector may come with either sign; the wrong one would swap left with right and up
    // with down in stepped, so it is turned to the side of the first guess.
    for (int j = 0; j < 3; ++j) up[j] = side < 0.0 ? -axis[j] : axis[j];
}

// Elevation of a ray above the plane square to `up`, in degrees. Both vectors must have length 1.
double heightAbout(const double ray[3], const double up[3])
{
    return std::asin(std::clamp(ray[0] * up[0] + ray[1] * up[1] + ray[2] * up[2], -1.0, 1.0)) * radToDeg;
}

// The angle about `up` between two rays: their angle seen from along the axis.
double turnAbout(const double a[3], const double b[3], const double up[3])
{
    double pa[3], pb[3];
    // Taking away the part along the axis leaves the heading alone. Two views at pitch 60 with
    // yaws 30 apart are only about 15 degrees apart as rays, yet the head turned by 30, and that
    // is the step wanted.
    const double da = a[0] * up[0] + a[1] * up[1] + a[2] * up[2], db = b[0] * up[0] + b[1] * up[1] + b[2] * up[2];
    for (int j = 0; j < 3; ++j) {
        pa[j] = a[j] - da * up[j];
        pb[j] = b[j] - db * up[j];
    }
    return angleBetween(pa, pb);
}

} // namespace

// Averages the turn between matched neighbours in a row and the height difference between those in
// a column. A direction without any such pair falls back on the configured step. It measures about
// `up`, so headAxis has to settle that first.
void GridAlign::estimateSteps(const std::vector<ImageEntry*>& images, const std::vector<bool>& matched,
                              ImageEntry* anchorEntry, double hfov, const double up[3])
{
    const int imageCount = int(images.size());
    const GridCells cells(*this, imageCount);
    double hSum = 0.0, vSum = 0.0;
    int hCount = 0, vCount = 0;
    for (int k = 0; k < cells.imageCount(); ++k) {
        const int i = cells.firstImage() + k;
        if (!matched[std::size_t(i)]) continue;
        int nb[4];
        cells.neighbours(i, nb);
        double a[3], b[3];
        centreRay(images[std::size_t(i)]->params, a);
        if (nb[1] >= 0 && matched[std::size_t(nb[1])]) {
            centreRay(images[std::size_t(nb[1])]->params, b);
            hSum += turnAbout(a, b, up);
            ++hCount;
        }
        if (nb[3] >= 0 && matched[std::size_t(nb[3])]) {
            centreRay(images[std::size_t(nb[3])]->params, b);
            vSum += std::fabs(heightAbout(a, up) - heightAbout(b, up));
            ++vCount;
        }
    }
    estimatedHorizontalStep = hCount ? hSum / hCount : horizontalStepFor(hfov, imageCount);
    if (vCount) {
        estimatedVerticalStep = vSum / vCount;
    } else {
        double vfov = hfov;
        // Without a matched pair in a column the configured step may need a vertical field of
        // view. It comes from the anchor's picture, the working one before the loaded one; without
        // an anchor, a picture or a positive focal length the horizontal field stands in.
        if (anchorEntry) {
            const PanoImage* image =
                anchorEntry->workingImage ? anchorEntry->workingImage.get() : anchorEntry->loadedImage.get();
            if (image) {
                const ImageSize size{image->width(), image->height()};
                const double f = anchorEntry->params.focalLengthPixels(size);
                const bool equidistant = anchorEntry->params.isFisheyeLens() ||
                                         anchorEntry->params.projection == ProjectionKind::Spherical;
                // Equidistant lenses spread the angle evenly, so the field is height / f in
                // radians; others follow the tangent. With f = 1000 and a height of 2000 pixels
                // that is about 115 degrees against 90.
                vfov = f > 0.0 ? (equidistant ? size.height / f : 2.0 * std::atan(size.height / (2.0 * f))) * radToDeg
                               : hfov;
            }
        }
        estimatedVerticalStep = verticalStepFor(vfov);
    }
}

// Gives the image its own copy of the anchor's distortion, replacing what it had. When the anchor
// has none, or there is no anchor, the image keeps its own.
void GridAlign::copyAnchorLens(const std::vector<ImageEntry*>& images, int candidate) const
{
    if (!anchor || !anchor->params.distortion) return;
    ImageParams& target = images[std::size_t(candidate)]->params;
    target.distortion = std::make_unique<QMRegistration::ImageDistortion>();
    const QMRegistration::ImageDistortion& from = *anchor->params.distortion;
    QMRegistration::ImageDistortion& to = *target.distortion;
    to.a = from.a, to.b = from.b, to.c = from.c, to.d = from.d;
    std::copy(std::begin(from.shiftPortrait), std::end(from.shiftPortrait), to.shiftPortrait);
    std::copy(std::begin(from.shiftLandscape), std::end(from.shiftLandscape), to.shiftLandscape);
    to.lensMode = from.lensMode;
    to.oldModel = from.oldModel;
    const PanoImage* image = images[std::size_t(candidate)]->loadedImage.get();
    // Prepared for this image's size and not the anchor's; an image that is not loaded is prepared
    // as 1 x 1.
    to.prepare(image ? image->width() : 1, image ? image->height() : 1);
}

// Each placed neighbour predicts the orientation by one step from its own place, and the
// predictions are averaged. Returns false, with the image unchanged, when no neighbour gives one;
// the caller then steps from the nearest matched image.
bool GridAlign::placeFromNeighbours(const std::vector<ImageEntry*>& images, const GridCells& cells, int candidate,
                                    const std::vector<bool>& placed, const double up[3])
{
    ImageParams& target = images[std::size_t(candidate)]->params;
    int nb[4];
    cells.neighbours(candidate, nb);
    auto isPlaced = [&](int i) { return i >= 0 && placed[std::size_t(i)]; };
    bool useVertical = true;
    bool useRight = isPlaced(nb[1]);
    if (isPlaced(nb[0]) && isPlaced(nb[1])) {
        double a[3], b[3], axis[3];
        centreRay(images[std::size_t(nb[0])]->params, a);
        centreRay(images[std::size_t(nb[1])]->params, b);
        cross(a, b, axis);
        // a and b span a plane, and the length of their cross product is the sine of the angle
        // between them. Below 1e-4 the two rays nearly coincide or oppose each other and the plane
        // means nothing.
        const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        bool keepLeftOnly = length < 1e-4;
        if (!keepLeftOnly) {
            normalise(axis);
            // The normal may point either way along the axis, so the smaller of the two angles
            // counts.
            const double deviation = std::min(angleBetween(axis, up), 180.0 - angleBetween(axis, up));
            // Near a pole the plane through left and right tips over: at pitch 60 and 60 degrees
            // of yaw apart its normal leans about 63 degrees from `up`, at pitch 30 about 34.
            // Beyond 45 only the left neighbour is used, neither the right one nor those above and
            // below.
            keepLeftOnly = deviation > 45.0;
        }
        if (keepLeftOnly) {
            useRight = false;
            useVertical = false;
        }
    }
    std::vector<Mat3> estimates;
    double hfov = anchor ? anchor->params.hfov : target.hfov;
    const double h = estimatedHorizontalStep, v = estimatedVerticalStep;
    auto turned = [&](int neighbour, int rowsDown, int columnsRight) {
        const ImageParams& p = images[std::size_t(neighbour)]->params;
        Mat3 m;
        if (!stepped(p, rowsDown, columnsRight, up, h, v, m)) return;
        // The last neighbour that yields an estimate decides the field of view; it is not
        // averaged.
        hfov = p.hfov;
        estimates.push_back(m);
    };
    if (isPlaced(nb[0])) turned(nb[0], 0, 1);
    if (useRight) turned(nb[1], 0, -1);
    if (useVertical) {
        // The image lies one row below its upper neighbour and one above its lower one, hence +1
        // and -1.
        if (isPlaced(nb[2])) turned(nb[2], 1, 0);
        if (isPlaced(nb[3])) turned(nb[3], -1, 0);
    }
    if (estimates.empty()) return false;
    target.hfov = hfov;
    if (estimates.size() == 1) {
        setOrientation(target, estimates.front());
    } else {
        // The angles are averaged separately and around the circle, so predictions of 358 and 4
        // degrees give a yaw of 1. A single prediction skips this and is taken as it is.
        std::vector<double> yaws, pitches, rolls;
        for (const Mat3& m : estimates) {
            ImageParams p;
            setOrientation(p, m);
            yaws.push_back(p.yaw);
            pitches.push_back(p.pitch);
            rolls.push_back(p.roll);
        }
        target.yaw = circularMeanDegrees(yaws);
        target.pitch = circularMeanDegrees(pitches);
        target.roll = circularMeanDegrees(rolls);
        normaliseAngles(target);
    }
    copyAnchorLens(images, candidate);
    return true;
}

// Places every grid image that no pair of `component` mentions, from those that are mentioned, and
// counts how each was done. The matched images are left as they are. When there is nothing to
// place, or no matched image on the grid, the result stays as constructed.
GridAlign::UnmatchedPlacement GridAlign::placeUnmatched(const std::vector<ImageEntry*>& images,
                                                        const ControlPointSet& component, ImageEntry* anchorEntry)
{
    UnmatchedPlacement result;
    // Kept as a member because copyAnchorLens and placeFromNeighbours read it; it must be set
    // before the loop over the frames.
    anchor = anchorEntry;
    const int imageCount = int(images.size());
    const GridCells cells(*this, imageCount);
    std::vector<bool> matched(images.size(), false);
    for (const ImagePair* pair : component.pairs) {
        if (pair->imageA >= 0 && pair->imageA < imageCount) matched[std::size_t(pair->imageA)] = true;
        if (pair->imageB >= 0 && pair->imageB < imageCount) matched[std::size_t(pair->imageB)] = true;
    }
    // Every cell learns its nearest matched image (fewest steps along rows and columns), all
    // cells at once from all matched images: a band of unmatched rows costs no more per frame
    // than a single gap.
    const int cellRows = cells.rows(), cellColumns = cells.columns();
    std::vector<int> source(std::size_t(cellRows) * std::size_t(cellColumns), -1), distance(source.size(), -1);
    std::vector<int> queue;
    queue.reserve(source.size());
    double up[3] = {0.0, 0.0, 0.0};
    int unmatchedCount = 0;
    for (int k = 0; k < cells.imageCount(); ++k) {
        const int i = cells.firstImage() + k;
        int r, c;
        if (!cells.cellOf(i, &r, &c)) continue;
        if (!matched[std::size_t(i)]) {
            ++unmatchedCount;
            continue;
        }
        const std::size_t cell = std::size_t(r) * std::size_t(cellColumns) + std::size_t(c);
        source[cell] = i;
        distance[cell] = 0;
        queue.push_back(int(cell));
        // The first guess at the up axis: the mean of the matched images' downward axes, negated.
        const Mat3 m = orientationOf(images[std::size_t(i)]->params);
        up[0] -= m[1];
        up[1] -= m[4];
        up[2] -= m[7];
    }
    if (unmatchedCount == 0 || queue.empty()) return result;
    // Down axes that cancel each other leave no direction; the world's up, -1 along y, stands in.
    if (!normalise(up)) up[1] = -1.0;
    headAxis(images, cells, matched, up);
    estimateSteps(images, matched, anchorEntry, anchorEntry ? anchorEntry->params.hfov : 45.0, up);
    // A breadth-first walk from all matched cells at once: cells come off the queue in order of
    // distance, so the first visit is a shortest path. A distance of -1 also means not visited
    // yet. Empty cells are walked through as well, so a hole does not cut off the images behind
    // it.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int cell = queue[head], r = cell / cellColumns, c = cell % cellColumns;
        const int next[4][2] = {{r, c - 1}, {r, c + 1}, {r - 1, c}, {r + 1, c}};
        for (const auto& [rr, cc] : next) {
            if (rr < 0 || cc < 0 || rr >= cellRows || cc >= cellColumns) continue;
            const std::size_t to = std::size_t(rr) * std::size_t(cellColumns) + std::size_t(cc);
            if (distance[to] >= 0) continue;
            distance[to] = distance[std::size_t(cell)] + 1;
            source[to] = source[std::size_t(cell)];
            queue.push_back(int(to));
        }
    }
    // Each frame reads matched images only and writes its own: any order, any thread, the same
    // result.
    const double h = estimatedHorizontalStep, v = estimatedVerticalStep;
    // One char per image instead of vector<bool>, whose packed bits share bytes: threads marking
    // different images would then write to the same memory.
    std::vector<char> fromNeighbours(images.size(), 0);
    ThreadPool::parallelFor(poolMain, 0, cells.imageCount(), [&](int k) {
        const int i = cells.firstImage() + k;
        int r, c;
        if (matched[std::size_t(i)] || !cells.cellOf(i, &r, &c)) return;
        const std::size_t cell = std::size_t(r) * std::size_t(cellColumns) + std::size_t(c);
        // Only images right beside a matched one use the neighbour average. `matched` is passed as
        // the placed set and never changes in the loop, so no frame builds on another frame's
        // fresh estimate.
        if (distance[cell] == 1 && placeFromNeighbours(images, cells, i, matched, up)) {
            fromNeighbours[std::size_t(i)] = 1;
            return;
        }
        const int from = source[cell];
        int fr, fc;
        cells.cellOf(from, &fr, &fc);
        const ImageParams& reference = images[std::size_t(from)]->params;
        // Here the steps are counted from the nearest matched image: a frame at row 3, column 4
        // with its source at row 1, column 5 goes two steps down and one to the left. The count
        // runs along the grid and never across its seam.
        Mat3 m;
        // A reference at the zenith has no horizontal axis to pitch about: it gives the yaw.
        if (!stepped(reference, r - fr, c - fc, up, h, v, m)) stepped(reference, 0, c - fc, up, h, v, m);
        ImageParams& target = images[std::size_t(i)]->params;
        setOrientation(target, m);
        target.hfov = reference.hfov;
        copyAnchorLens(images, i);
    }, LoopSchedule::Indices);
    // Counted after the loop, so the threads share no counter.
    for (int k = 0; k < cells.imageCount(); ++k) {
        const int i = cells.firstImage() + k;
        if (matched[std::size_t(i)]) continue;
        ++(fromNeighbours[std::size_t(i)] ? result.fromNeighbours : result.fromStep);
    }
    return result;
}

namespace {

// Where an image looks: the third column of its orientation (y down, z ahead).
std::array<double, 3> viewDirection(const ImageParams& p)
{
    // In this 4 x 4 matrix entries 2, 6 and 10 take the place of 2, 5 and 8 in Mat3.
    const Matrix4 m = rotationMatrixYawPitchRoll(Vec4(), p.yaw * degToRad, p.pitch * degToRad, p.roll * degToRad);
    return {m[2], m[6], m[10]};
}

// Takes a copy because nth_element reorders it. For an even count it is the upper of the two
// middle values, so 1, 2, 3, 4 gives 3; an empty list gives 0, and callers test for that where it
// matters.
double medianOf(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

// Turns all of `placed` as one body so that the rows run level. Returns false, with the images as
// they were, when the grid is not usable, the images were placed by metadata in use, no pair in a
// row is found, or the result does not look like the grid.
bool GridAlign::levelByRows(std::vector<ImageEntry*>& placed) const
{
    if (!imageList || !placedList || !enabled || !validShape() || (placedByMetadata && useMetadata())) return false;
    const std::vector<ImageEntry*>& images = *imageList;
    const GridCells cells(*this, int(images.size()));
    std::unordered_map<const ImageEntry*, bool> isPlaced;
    for (const ImageEntry* e : placed) isPlaced[e] = true;
    const auto placedAt = [&](int r, int c) -> const ImageEntry* {
        const int i = cells.imageAt(r, c);
        if (i < 0) return nullptr;
        const ImageEntry* e = images[std::size_t(i)];
        return isPlaced.count(e) ? e : nullptr;
    };
    // Each pair's cross product points down, as long as its step: a wider step weighs more, and
    // the sum is the turning axis of every row at once.
    double down[3] = {0.0, 0.0, 0.0};
    int pairs = 0;
    for (int r = 0; r < cells.rows(); ++r)
        for (int c = 0; c + 1 < cells.columns(); ++c) {
            // Both images have to be placed; the last column is not paired with the first across
            // the seam.
            const ImageEntry* left = placedAt(r, c);
            const ImageEntry* right = placedAt(r, c + 1);
            if (!left || !right) continue;
            const auto a = viewDirection(left->params), b = viewDirection(right->params);
            down[0] += a[1] * b[2] - a[2] * b[1];
            down[1] += a[2] * b[0] - a[0] * b[2];
            down[2] += a[0] * b[1] - a[1] * b[0];
            ++pairs;
        }
    const double length = std::sqrt(down[0] * down[0] + down[1] * down[1] + down[2] * down[2]);
    if (pairs == 0 || !(length > 1e-12)) return false;
    for (double& v : down) v /= length;
    // The turn that brings that axis onto the world's down, about the axis perpendicular to both;
    // what is left free is a turn about the vertical, which the centring settles.
    const double angle = std::acos(std::clamp(down[1], -1.0, 1.0));
    // The cross product of the measured axis with the world's down (0, 1, 0), which has no y
    // component. Its length falls to zero when the two are parallel, the case handled next.
    Vec4 axis(-down[2], 0.0, down[0], 0.0);
    if (std::hypot(axis.x, axis.z) < 1e-9) {
        if (down[1] > 0.0) return true; // already level
        axis = Vec4(0.0, 0.0, 1.0, 0.0); // upside down: half a turn about the view axis
    }
    const Matrix4 w = axisAngleMatrix(axis, -angle);
    // Whole parameter sets are kept, so that undoing gives back the exact values and not ones
    // turned forth and back with rounding.
    std::vector<ImageParams> before;
    for (const ImageEntry* e : placed) before.push_back(e->params);
    for (ImageEntry* e : placed) {
        ImageParams& p = e->params;
        const Matrix4 m =
            w * rotationMatrixYawPitchRoll(Vec4(), p.yaw * degToRad, p.pitch * degToRad, p.roll * degToRad);
        p.yaw = std::atan2(m[2], m[10]) * radToDeg;
        p.pitch = std::asin(std::clamp(-m[6], -1.0, 1.0)) * radToDeg;
        p.roll = std::atan2(m[4], m[5]) * radToDeg;
        normaliseAngles(p);
    }
    // A grid whose rows the fit does not show (rows and columns given the wrong way round) says
    // nothing about up: the images go back to be levelled by their own axes.
    if (2 * imagesOffTheGrid().size() > placed.size()) {
        for (std::size_t k = 0; k < placed.size(); ++k) placed[k]->params = before[k];
        return false;
    }
    return true;
}

// Fits a regular grid to the placed images by medians and returns, in ascending order, the indices
// of those far from their place on it. Medians keep a few misplaced images from bending the grid
// they are measured against. Fewer than two placed images give an empty list.
std::vector<int> GridAlign::imagesOffTheGrid() const
{
    std::vector<int> off;
    if (!imageList || !enabled || !validShape() || (placedByMetadata && useMetadata())) return off;
    const std::vector<ImageEntry*>& images = *imageList;
    const GridCells cells(*this, int(images.size()));
    const std::unordered_map<const ImageEntry*, bool> isPlaced = [&] {
        std::unordered_map<const ImageEntry*, bool> m;
        if (placedList)
            for (const ImageEntry* e : *placedList) m[e] = true;
        return m;
    }();
    const auto at = [&](int r, int c) -> const ImageParams* {
        const int i = cells.imageAt(r, c);
        return i >= 0 && isPlaced.count(images[std::size_t(i)]) ? &images[std::size_t(i)]->params : nullptr;
    };
    std::vector<double> yawSteps, pitchSteps, fields;
    for (int r = 0; r < cells.rows(); ++r)
        for (int c = 0; c < cells.columns(); ++c) {
            const ImageParams* p = at(r, c);
            if (!p) continue;
            fields.push_back(p->hfov);
            // The remainder takes the short way round: from 350 to 10 it is +20, not -340. Yaw
            // grows to the right and pitch falls downwards, so both steps come out positive on a
            // grid that runs as expected.
            if (const ImageParams* right = at(r, c + 1)) yawSteps.push_back(std::remainder(right->yaw - p->yaw, 360.0));
            if (const ImageParams* below = at(r + 1, c)) pitchSteps.push_back(p->pitch - below->pitch);
        }
    if (fields.size() < 2) return off;
    const double field = medianOf(fields);
    const double yawStep = medianOf(yawSteps), pitchStep = medianOf(pitchSteps);
    // Neighbours overlap: a step runs the grid's way and is shorter than a view (a full turn's
    // columns may be as far apart as a view is wide, but no further).
    const bool stepsHold = (yawSteps.empty() || (yawStep > 0.0 && yawStep < field * 1.05)) &&
                           (pitchSteps.empty() || (pitchStep > 0.0 && pitchStep < field * 1.05));
    // The grid's first cell from every view's own place, so that no single view decides it.
    std::vector<double> baseYaw, basePitch;
    for (int r = 0; r < cells.rows(); ++r)
        for (int c = 0; c < cells.columns(); ++c)
            if (const ImageParams* p = at(r, c)) {
                // Each view votes for where column 0 and row 0 would be: one in column 3 at yaw
                // 100 with a step of 30 votes for 10, and one in row 2 at pitch -40 with a step of
                // 20 votes for 0.
                baseYaw.push_back(std::remainder(p->yaw - c * yawStep, 360.0));
                basePitch.push_back(p->pitch + r * pitchStep);
            }
    const double yaw0 = medianOf(baseYaw), pitch0 = medianOf(basePitch);
    for (int r = 0; r < cells.rows(); ++r)
        for (int c = 0; c < cells.columns(); ++c) {
            const ImageParams* p = at(r, c);
            if (!p) continue;
            const double pitch = pitch0 - r * pitchStep;
            // Yaw differences shrink towards the poles: 10 degrees of yaw at pitch 60 are only
            // about 5 degrees across the view.
            const double dy = std::remainder(p->yaw - (yaw0 + c * yawStep), 360.0) * std::cos(pitch * degToRad);
            const double dp = p->pitch - pitch;
            // Off means further than half its own horizontal field from the fitted place, so 20
            // degrees for a 40 degree view. When the steps themselves make no sense, every placed
            // image is reported.
            if (!stepsHold || std::hypot(dy, dp) > 0.5 * p->hfov) off.push_back(cells.imageAt(r, c));
        }
    std::sort(off.begin(), off.end());
    return off;
}

// Turns the panorama about the vertical so that the middle of the grid faces centreYaw. It needs
// every grid image placed and every used column filled, and returns before changing anything if
// that does not hold.
void GridAlign::recentre()
{
    if (!imageList || !placedList || !enabled || !validShape()) return;
    const std::vector<ImageEntry*>& images = *imageList;
    const int imageCount = int(images.size());
    const int used = columnCount(imageCount);
    if (used <= 0) return;
    std::vector<std::vector<double>> columnsYaw(static_cast<std::size_t>(used));
    const auto placed = entrySet(*placedList);
    for (int i = 0; i < imageCount; ++i) {
        if (!isGridImage(i, imageCount)) continue;
        if (!placed.count(images[std::size_t(i)])) return;
        int r, c;
        cellOf(i, imageCount, &r, &c);
        if (c >= 0 && c < used) columnsYaw[std::size_t(c)].push_back(images[std::size_t(i)]->params.yaw);
    }
    for (const auto& column : columnsYaw)
        if (column.empty()) return;
    // The middle lies between these two columns when their number is even: of four, columns 1 and
    // 2. At 165 and 195 they give a direction of 180, so with centreYaw 180 nothing moves.
    const int right = used / 2;
    // With one column there is no column left of the middle: its own direction stands in.
    const int left = used >= 2 ? used / 2 - 1 : right;
    double direction =
        circularMeanDegrees({circularMeanDegrees(columnsYaw[std::size_t(left)]), circularMeanDegrees(columnsYaw[std::size_t(right)])});
    if (direction < 0.0) direction += 360.0;
    const double turn = centreYaw - direction;
    // Applies to the whole image list, including images outside the grid, so that their position
    // relative to the grid images is kept.
    for (ImageEntry* e : images) {
        e->params.yaw += turn;
        normaliseAngles(e->params);
    }
}

} // namespace norv
