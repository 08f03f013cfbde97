#include "engine/io/webtiles/CubeFaces.h"

#include "engine/geometry/OrientationMatrices.h"
#include "engine/geometry/ProjectionWrap360.h"
#include "engine/image/SamplerTable.h"
#include "engine/image/StreamImage.h"
#include "engine/io/PathUtilities.h"
#include "engine/io/webtiles/JpegRegionWriter.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>

namespace norv::webtiles {

using QMRenderer::ProjectionWrap360;
using QMRenderer::StreamImage;

const std::array<CubeFace, 6> cubeFaces = {{
    {u"l", 270.0, 0.0},
    {u"f", 0.0, 0.0},
    {u"r", 90.0, 0.0},
    {u"b", 180.0, 0.0},
    {u"u", 0.0, -90.0},
    {u"d", 0.0, 90.0},
}};

namespace {

constexpr double pi = std::numbers::pi;
// atan(1 / sqrt(2)): the latitude of the cube's corners.
constexpr double cornerLatitudeDeg = 35.264;
// Faces in the order their tiles are collected, and the order the thumbnails are rendered in.
constexpr int collectOrder[6] = {4, 1, 3, 0, 2, 5};

// Per face: the scale of the horizontal face coordinate, the depth of the face plane and which
// axis it faces (0: z, 1: x, 2: y).
struct FaceAxes
{
    double a, b;
    int mode;
};
constexpr FaceAxes faceAxes[6] = {{1, -0.5, 1},  {1, 0.5, 0},  {-1, 0.5, 1},
                                  {-1, -0.5, 0}, {-1, 0.5, 2}, {1, -0.5, 2}};

} // namespace

bool cubeFaceKept(int face, const PanoramaExtent& e)
{
    const bool sideBand = e.tiltMaxDeg >= -45.0 && e.tiltMinDeg <= 45.0;
    switch (face) {
    case 0:
        return sideBand && e.panSpanDeg >= 225.0;
    case 1:
        return sideBand;
    case 2:
        return sideBand && e.panSpanDeg >= 45.0;
    case 3:
        return sideBand && e.panSpanDeg >= 135.0;
    case 4:
        return e.tiltMinDeg <= -cornerLatitudeDeg;
    case 5:
        return e.tiltMaxDeg >= cornerLatitudeDeg;
    default:
        return false;
    }
}

int keptCubeFaceCount(const PanoramaExtent& extent)
{
    int count = 0;
    for (int face = 0; face < 6; ++face) count += cubeFaceKept(face, extent) ? 1 : 0;
    return count;
}

FaceRect tileRectOnFace(int column, int row, int faceWidth, int faceHeight, int tileSize)
{
    const double s = tileSize;
    return {column * s / faceWidth, row * s / faceHeight, std::min((column + 1) * s / faceWidth, 1.0),
            std::min((row + 1) * s / faceHeight, 1.0)};
}

void faceDirection(int face, double u, double v, double direction[3])
{
    const FaceAxes& axes = faceAxes[face];
    // The up face is seen from below, turned half a circle.
    const double d = face == 4 ? 1.0 - u : u;
    const double e = face == 4 ? 1.0 - v : v;
    const double f = (d - 0.5) * axes.a;
    const double g = (1.0 - e) - 0.5;
    switch (axes.mode) {
    case 0:
        direction[0] = f, direction[1] = -g, direction[2] = axes.b;
        break;
    case 1:
        direction[0] = axes.b, direction[1] = -g, direction[2] = f;
        break;
    default:
        direction[0] = f, direction[1] = -axes.b, direction[2] = g;
        break;
    }
}

bool tileShowsPanorama(int column, int row, int face, int tileSize, int faceWidth, int faceHeight,
                       double tiltMin, double tiltMax, double panSpan, double& minLatitude)
{
    const FaceRect r = tileRectOnFace(column, row, faceWidth, faceHeight, tileSize);
    // Corners: top-left, bottom-left, top-right, bottom-right.
    const double corners[4][2] = {{r.left, r.top}, {r.left, r.bottom}, {r.right, r.top}, {r.right, r.bottom}};
    double lon[4], lat[4];
    for (int k = 0; k < 4; ++k) {
        double d[3];
        faceDirection(face, corners[k][0], corners[k][1], d);
        directionToLonLat(Vec4(d[0], d[1], d[2], 0.0), lon[k], lat[k]);
        if (lon[k] < 0.0) lon[k] += 2.0 * pi;
    }
    minLatitude = std::min({lat[0], lat[1], lat[2], lat[3]});

    if (face == 4 || face == 5) {
        const bool up = face == 4;
        bool T[4], B[4], L[4];
        for (int k = 0; k < 4; ++k) {
            T[k] = up ? lat[k] > tiltMin : lat[k] < tiltMax;
            B[k] = up ? lat[k] < tiltMax : lat[k] > tiltMin;
            L[k] = lon[k] < panSpan;
        }
        // Near the pole a cap edge can cut through a tile between its corners: a tile larger than
        // three quarters of the cap's radius on the face counts as reaching it.
        const double capRadius = 0.75 * std::tan(up ? pi / 2.0 + tiltMax : pi / 2.0 - tiltMin);
        const double limit = 35.0 * pi / 180.0;
        const bool near = (up ? tiltMax < -limit : tiltMin > limit) &&
                          (capRadius < r.right - r.left || capRadius < r.bottom - r.top);
        auto any = [](auto predicate) {
            for (int k = 0; k < 4; ++k)
                if (predicate(k)) return true;
            return false;
        };
        if (!any([&](int k) { return T[k]; })) return false;
        if (!near && !any([&](int k) { return B[k]; })) return false;
        if (any([&](int k) { return T[k] && L[k]; })) return true;
        if (any([&](int k) { return L[k] && !T[k]; }) && any([&](int k) { return T[k] && !L[k]; }))
            return true;
        if (panSpan >= pi) return false;
        return any([&](int k) { return T[k] && lon[k] > panSpan && lon[k] < panSpan + pi / 2.0; }) &&
               any([&](int k) { return T[k] && lon[k] > 3.0 * pi / 2.0; });
    }

    // Side faces. A top edge that crosses longitude 0 (only on "f") holds the panorama's left
    // edge, which always lies inside the pan range.
    const bool lonOk = lon[0] < lon[2] ? lon[0] < panSpan : true;
    return lonOk && std::min(lat[0], lat[2]) < tiltMax && std::max(lat[1], lat[3]) >= tiltMin;
}

std::unique_ptr<ProjectionWrap360> makePanoramaView(StreamImage& level, const PanoramaExtent& e)
{
    const double degToRad = pi / 180.0;
    const double extent[4] = {0.0, e.panSpanDeg * degToRad, e.tiltMinDeg * degToRad, e.tiltMaxDeg * degToRad};
    return std::make_unique<ProjectionWrap360>(&level, 1, nullptr, extent,
                                               e.spherical ? int(ProjectionKind::Spherical)
                                                           : int(ProjectionKind::Cylindrical));
}

namespace {

struct TileEntry
{
    int face;
    int width, height, x, y, column, row;
    double minLatitude;
};

// The visible tiles of one face, in tile index order.
void collectFaceTiles(std::vector<TileEntry>& list, int face, int faceSize, int tileSize,
                      const PanoramaExtent& e)
{
    const bool partial = !(e.panSpanDeg >= 360.0 && e.tiltMaxDeg - e.tiltMinDeg >= 180.0);
    const double degToRad = pi / 180.0;
    const int across = int((std::int64_t(faceSize) + tileSize - 1) / tileSize);
    const int count = across * across;
    std::vector<std::optional<TileEntry>> found(static_cast<std::size_t>(count));
    ThreadPool::parallelFor(
        poolMain, 0, count,
        [&](int i) {
            const int row = i / across, column = i % across;
            const int x = column * tileSize, y = row * tileSize;
            double minLatitude = 0.0;
            const bool visible =
                tileShowsPanorama(column, row, face, tileSize, faceSize, faceSize, e.tiltMinDeg * degToRad,
                                  e.tiltMaxDeg * degToRad, e.panSpanDeg * degToRad, minLatitude);
            if (partial && !visible) return;
            const int w = std::min(faceSize - x, tileSize), h = std::min(faceSize - y, tileSize);
            if (w > 0 && h > 0) found[std::size_t(i)] = TileEntry{face, w, h, x, y, column, row, minLatitude};
        },
        LoopSchedule::Strides);
    for (const auto& slot : found)
        if (slot) list.push_back(*slot);
}

} // namespace

bool writeCubeLevelTiles(StreamImage& level, const TileLevel& plan, int levelNumber, bool lastLevel,
                         const PanoramaExtent& extent, const TileOutput& output, FaceThumbnails& thumbnails)
{
    auto faceView = [&](int face) {
        auto view = makePanoramaView(level, extent);
        // A viewer maps face pixel i to (i + 0.5) / faceSize of the face, as any texture.
        view->samplePixelCentres = true;
        view->setOutputSize(plan.faceSize, plan.faceSize);
        view->setView(cubeFaces[face].panDeg, cubeFaces[face].tiltDeg, 0.0, 90.0);
        return view;
    };
    std::array<std::unique_ptr<ProjectionWrap360>, 6> views;
    for (int face = 0; face < 6; ++face) views[face] = faceView(face);
    std::vector<TileEntry> list;
    for (int face : collectOrder)
        if (cubeFaceKept(face, extent)) collectFaceTiles(list, face, plan.faceSize, plan.tileSize, extent);
    // Highest-reaching tiles first, as a viewer loading the folder in order would want them.
    std::stable_sort(list.begin(), list.end(),
                     [](const TileEntry& a, const TileEntry& b) { return a.minLatitude < b.minLatitude; });

    // Tiles render and encode in parallel, each worker through views of its own (a view serves
    // one thread at a time). The level's sampler table is set here, once, so that the renders
    // only read it.
    level.samplerTable.setStreamKind(int(InterpolationKind::Bicubic));
    const int workerSlots = poolMain.threadCount() + 1;
    std::vector<std::array<std::unique_ptr<ProjectionWrap360>, 6>> workerViews(
        static_cast<std::size_t>(workerSlots));
    std::mutex sharedViews; // for a thread without a slot of its own: the six views above, one at a time
    std::atomic<bool> failed{false};
    auto body = [&](int i) {
        if (failed.load(std::memory_order_relaxed)) return; // a failed tile ends the level's writing
        const TileEntry& t = list[std::size_t(i)];
        const int worker = currentWorkerIndex();
        std::unique_lock<std::mutex> lock;
        ProjectionWrap360* view = nullptr;
        if (worker >= 0 && worker < workerSlots) {
            auto& own = workerViews[std::size_t(worker)][std::size_t(t.face)];
            if (!own) own = faceView(t.face);
            view = own.get();
        } else {
            lock = std::unique_lock<std::mutex>(sharedViews);
            view = views[std::size_t(t.face)].get();
        }
        std::unique_ptr<StreamImage> tile(
            view->renderRegionRgba8(int(InterpolationKind::Bicubic), t.width, t.height, t.x, t.y));
        const std::string path =
            output.folder + wideToUtf8(output.names->tileFileName(levelNumber, cubeFaces[t.face].letter,
                                                                  t.row + 1, t.column + 1));
        if (!tile || !writeJpegRegion<U8Str>(path, t.width, t.height, output.quality, *tile, 0, 0)) {
            if (tile) output.tileFailed(path);
            failed.store(true, std::memory_order_relaxed);
            return;
        }
        output.progress->tileWritten();
    };
    ThreadPool::parallelFor(poolMain, 0, int(list.size()), body, LoopSchedule::Indices,
                            [&](double) { output.progress->report(); });
    workerViews.clear();
    const bool ok = !failed.load();

    if (lastLevel) {
        const bool wrap360 = extent.panSpanDeg + 0.0001 >= 360.0;
        for (int face : collectOrder) {
            views[face]->setOutputSize(200, 200);
            thumbnails[face].reset(
                views[face]->renderToStreamRgba8(int(InterpolationKind::Bilinear), wrap360));
        }
    }
    return ok;
}

} // namespace norv::webtiles
