#include "engine/project/singlerow/PanoramaSingleRow.h"
#include "engine/project/MessageTexts.h"

#include "engine/host/HostCallbacks.h"
#include "engine/image/PixelTypes.h"
#include "engine/image/StreamImage.h"
#include "engine/parallel/ThreadPool.h"
#include "engine/parallel/WorkerIndexRegistry.h"
#include "engine/photometric/ColourCorrection.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/PanoImage.h"
#include "engine/project/PanoramaSettings.h"
#include "engine/project/SourceRowStream.h"
#include "engine/project/singlerow/DiskBlendingSR.h"
#include "engine/project/singlerow/RenderColours.h"
#include "engine/project/singlerow/RowAligner.h"
#include "engine/project/singlerow/WarpMap.h"
#include "engine/image/ColourContext.h"
#include "engine/image/SamplerTable.h"
#include "engine/image/RenderInStreamImage.h"
#include "engine/project/GraphicPlacement.h"
#include "engine/project/GraphicRendering.h"
#include "engine/project/PanoramaSaving.h"
#include "engine/image/PixelConverter.h"
#include "engine/image/RowBandImage.h"
#include "engine/image/tbaseImageData.h"
#include "engine/blend/DiskBlending.h"
#include "plugins/abi/ImageIoAbi.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace norv::singlerow {

using QMRenderer::StreamImage;

namespace {

bool cropUnset(const Quad& q)
{
    return q[1].x == 0 && q[2].x == 0;
}

} // namespace

// One source of the render: an image's pixels, where they sit in the strip, its colour table
// and the band in which it fades into the next image.
struct PlacedSource
{
    int entry = 0; // index in the panorama's images
    const PanoImage* image = nullptr;
    // Set when the render's interpolation is not the bilinear mix of the covered neighbours
    // below: a copy of the image's table holding the kernels of that kind.
    bool kernelSampling = false;
    SamplerTable sampler;
    int x = 0, y = 0, width = 0, height = 0;
    bool sixteen = false;
    bool floating = false; // half or float colour, sampled as stored
    const std::uint8_t* table8 = nullptr;      // null: the image's colours as they are
    const std::uint16_t* table16 = nullptr;
    // 0: one table for every channel; else the tables of blue, green and red follow each other
    // at this distance (a white balance is folded in).
    int channelStride = 0;
    // Half and float colour: the image's photometric correction (linear light, no tables).
    bool floatCorrected = false;
    QMRenderer::PixelCorrection floatCorrection;
    double bandFrom = 0, bandTo = 0;             // strip columns of the fade into the next image
    // When set, colours come from the full-resolution source through its warp map; the working
    // image then only says where the image lies.
    const PanoImage* full = nullptr;
    const WarpMap* map = nullptr;
    double scale = 1.0; // working image size over full size
    int trimLeft = 0;
    // The detail displacement of the overlap with the previous image (this image is its right
    // image) and with the next one (its left image): W x H pairs in working pixels.
    struct Field
    {
        std::vector<float> values;
        int width = 0, height = 0;
        int columnOffset = 0, rowOffset = 0; // overlap (0, 0) in this image's working pixels
    };
    Field leftField, rightField;
    // The overlap with the next image and that image (its seam joins the two in the render).
    const OverlapAlign* pair = nullptr;
    const PanoImage* next = nullptr;
};

// Adds the displacement of whichever overlap field covers working position (lx, ly).
void addDetailOffset(const PlacedSource& s, double& lx, double& ly)
{
    for (const PlacedSource::Field* f : {&s.leftField, &s.rightField}) {
        if (f->values.empty()) continue;
        const int c = int(std::floor(lx)) - f->columnOffset, r = int(std::floor(ly)) - f->rowOffset;
        if (c < 0 || r < 0 || c >= f->width - 1 || r >= f->height - 1) continue;
        const float* p = &f->values[2 * (std::size_t(r) * std::size_t(f->width) + std::size_t(c))];
        lx += p[0];
        ly += p[1];
        return;
    }
}

namespace {

// Where the sampler of source s reads strip point (sx, sy): in the full-resolution source through
// its warp map when there is one (`working` false), else in the working image at (lx, ly) with
// pixel centres at whole numbers. False where the image has no pixel there.
bool samplerPosition(const PlacedSource& s, double sx, double sy, double& x, double& y, bool working = false)
{
    double lx = sx - s.x - 0.5, ly = sy - s.y - 0.5; // pixel centres at .5
    if (lx < -0.5 || ly < -0.5 || lx > s.width - 0.5 || ly > s.height - 0.5) return false;
    if (!s.full || working) {
        x = lx, y = ly;
        return true;
    }
    addDetailOffset(s, lx, ly);
    const double px = (lx + s.trimLeft + 0.5) / s.scale - 0.5, py = (ly + 0.5) / s.scale - 0.5;
    x = 0, y = 0;
    return s.map->toSource(px, py, x, y);
}

// The corrected colour (B, G, R in 16 bits) of pixel p that source s's sampler gave at (x, y);
// false where the pixel is empty.
bool colourOf(const PlacedSource& s, std::uint16_t p[4], double x, double y, double rgb[3])
{
    if (p[3] >= 65280) return false;
    if (s.full) s.map->correct16(p, x, y);
    for (int c = 0; c < 3; ++c) rgb[c] = s.table16 ? s.table16[c * s.channelStride + p[c]] : p[c];
    return true;
}
bool colourOf(const PlacedSource& s, std::uint8_t p[4], double x, double y, double rgb[3])
{
    if (p[3] == 255) return false;
    if (s.full) s.map->correct8(p, x, y);
    for (int c = 0; c < 3; ++c) rgb[c] = (s.table8 ? s.table8[c * s.channelStride + p[c]] : p[c]) * 257.0;
    return true;
}

// The samples of one output row that go through a sampler: each one's output column and sampler
// position, and the pixels of one row call over all of them (a call per sample cost several times
// a row's share per pixel). Kept per thread from row to row.
struct SampledRow
{
    std::vector<int> columns;
    std::vector<double> positions; // x, y of each sample
    std::vector<std::uint16_t> pixels; // 16 bytes a sample: room for a pixel of any slot

    void clear()
    {
        columns.clear();
        positions.clear();
    }
    void add(int column, double x, double y)
    {
        columns.push_back(column);
        positions.push_back(x);
        positions.push_back(y);
    }
    int size() const { return int(columns.size()); }
    double x(int k) const { return positions[2 * std::size_t(k)]; }
    double y(int k) const { return positions[2 * std::size_t(k) + 1]; }
    // Samples every position through `slot` of `table`; pixel k at pixel<Pixel>(k).
    void sample(const SamplerTable& table, SamplerSlot slot)
    {
        if (pixels.size() < 8 * columns.size()) pixels.resize(8 * columns.size());
        table.rowSlot(slot)(&table, positions.data(), 2, size(), pixels.data());
    }
    // The channels of pixel k of a slot whose pixels are four Channel each.
    template <class Channel> Channel* channels(int k)
    {
        return reinterpret_cast<Channel*>(pixels.data()) + 4 * std::size_t(k);
    }
};
thread_local SampledRow sampledRow;

// Calls take(column, rgb) with the corrected colour of every sample of `row` that source s's
// sampler gives a pixel for.
template <class Take>
void takeSampledColours(const PlacedSource& s, SampledRow& row, Take take)
{
    const SamplerTable& table = s.full ? s.full->samplerTable : s.sampler;
    double rgb[3];
    if (s.sixteen) {
        row.sample(table, SamplerSlot::U16);
        for (int k = 0; k < row.size(); ++k)
            if (colourOf(s, row.channels<std::uint16_t>(k), row.x(k), row.y(k), rgb)) take(row.columns[std::size_t(k)], rgb);
    } else {
        row.sample(table, SamplerSlot::U8);
        for (int k = 0; k < row.size(); ++k)
            if (colourOf(s, row.channels<std::uint8_t>(k), row.x(k), row.y(k), rgb)) take(row.columns[std::size_t(k)], rgb);
    }
}

// Calls tap(x, y, weight) for the bilinear taps of working position (lx, ly) (pixel centres
// at whole numbers) that have a weight, their coordinates clamped into the image.
template <class Tap>
void forEachTap(const PlacedSource& s, double lx, double ly, Tap tap)
{
    const int x0 = int(std::floor(lx)), y0 = int(std::floor(ly));
    const double fx = lx - x0, fy = ly - y0;
    for (int dy = 0; dy < 2; ++dy) {
        const int y = std::clamp(y0 + dy, 0, s.height - 1);
        const double wy = dy ? fy : 1 - fy;
        for (int dx = 0; dx < 2; ++dx) {
            const double w = wy * (dx ? fx : 1 - fx);
            if (w > 0) tap(std::clamp(x0 + dx, 0, s.width - 1), y, w);
        }
    }
}

// The corrected colour of strip point (sx, sy) in a working image sampled without a sampler
// kernel, 16 bits per channel (B, G, R): bilinear over the opaque neighbours; false where the
// image has no pixel there.
bool blendNeighbours(const PlacedSource& s, double sx, double sy, double rgb[3])
{
    double lx = 0, ly = 0;
    if (!samplerPosition(s, sx, sy, lx, ly, true)) return false;
    double sum[3] = {0, 0, 0}, weight = 0;
    forEachTap(s, lx, ly, [&](int x, int y, double w) {
        if (s.sixteen) {
            const auto* p = reinterpret_cast<const std::uint16_t*>(s.image->rowPointer(y)) + 4 * x;
            if (p[3] >= 65280) return;
            for (int c = 0; c < 3; ++c) sum[c] += w * (s.table16 ? s.table16[c * s.channelStride + p[c]] : p[c]);
        } else {
            const std::uint8_t* p = s.image->rowPointer(y) + 4 * x;
            if (p[3] == 255) return;
            for (int c = 0; c < 3; ++c)
                sum[c] += w * (s.table8 ? s.table8[c * s.channelStride + p[c]] : p[c]) * 257.0;
        }
        weight += w;
    });
    if (weight < 0.5) return false;
    for (int c = 0; c < 3; ++c) rgb[c] = sum[c] / weight;
    return true;
}

// The colour (B, G, R as stored) and opacity of pixel p that source s's sampler gave at working
// position (lx, ly) of a half or float image; false where the pixel is empty.
bool floatColourOf(const PlacedSource& s, const PixelRgbaFloat& p, double lx, double ly, float rgba[4])
{
    if (!(p.a > 0.0f)) return false;
    rgba[0] = p.b, rgba[1] = p.g, rgba[2] = p.r, rgba[3] = std::min(p.a, 1.0f);
    if (s.floatCorrected) correctFloatSample(s.floatCorrection, s.width, s.height, lx + 0.5, ly + 0.5, rgba);
    return true;
}

// The colour of strip point (sx, sy) in a half or float image sampled without a sampler kernel,
// as stored (B, G, R), and its opacity: bilinear over the covered neighbours, weighted by their
// opacity; false where the image has no pixel there.
bool blendNeighboursFloat(const PlacedSource& s, double sx, double sy, float rgba[4])
{
    double lx = 0, ly = 0;
    if (!samplerPosition(s, sx, sy, lx, ly, true)) return false;
    const bool half = s.image->pixelType() == PixelType::RgbaHalf;
    double sum[3] = {0, 0, 0}, opacity = 0, cover = 0, weight = 0;
    forEachTap(s, lx, ly, [&](int x, int y, double w) {
        weight += w;
        PixelRgbaFloat p;
        if (half)
            rgbaHalfToFloat(reinterpret_cast<const PixelRgbaHalf*>(s.image->rowPointer(y))[x], p);
        else
            p = reinterpret_cast<const PixelRgbaFloat*>(s.image->rowPointer(y))[x];
        if (!(p.a > 0.0f)) return;
        const double a = std::min(double(p.a), 1.0);
        for (int c = 0; c < 3; ++c) sum[c] += w * a * (&p.b)[c];
        opacity += w * a;
        cover += w;
    });
    if (cover < 0.5 || opacity <= 0) return false;
    for (int c = 0; c < 3; ++c) rgba[c] = float(sum[c] / opacity);
    rgba[3] = float(opacity / weight);
    if (s.floatCorrected) correctFloatSample(s.floatCorrection, s.width, s.height, lx + 0.5, ly + 0.5, rgba);
    return true;
}

} // namespace

namespace {

// A finished blended row (16 bits a channel) in the working pixel type: 16 or 8 bits, gaps in
// the fill colour, opaque when fillGaps.
void convertBlendedRow(const std::uint16_t* in, std::uint8_t* out, int w, bool sixteen, std::uint32_t fill,
                       bool fillGaps)
{
    for (int u = 0; u < w; ++u) {
        const std::uint16_t* b = in + 4 * u;
        const bool covered = b[3] < 0xFF00;
        if (sixteen) {
            auto* p = reinterpret_cast<std::uint16_t*>(out) + 4 * u;
            for (int c = 0; c < 3; ++c) p[c] = covered ? b[c] : std::uint16_t(((fill >> (8 * c)) & 0xFF) * 257);
            p[3] = covered || fillGaps ? 0 : 65535;
        } else {
            std::uint8_t* p = out + 4 * u;
            for (int c = 0; c < 3; ++c)
                p[c] = covered ? std::uint8_t(std::min((b[c] + 128) / 257, 255)) : std::uint8_t((fill >> (8 * c)) & 0xFF);
            p[3] = covered || fillGaps ? 0 : 255;
        }
    }
}

// std::lround of a value in 0..65535 without the library call: the fraction v - trunc(v) is
// exact there, so halves round up exactly as lround rounds them.
int roundSample(double v)
{
    const int whole = int(v);
    return v - whole >= 0.5 ? whole + 1 : whole;
}

} // namespace

// The crop of the row as a render sees it: every image with its colours and placement, and the
// mapping of output pixels onto the strip. The final render and the layer output share it.
struct RowRenderPlan
{
    std::vector<PlacedSource> sources;
    std::vector<std::vector<std::uint16_t>> tables16;
    std::vector<std::vector<std::uint8_t>> tables8; // white-balanced colour tables
    std::vector<std::unique_ptr<PanoImage>> fullImages;
    std::vector<std::unique_ptr<WarpMap>> maps;
    bool sixteen = false;
    bool floating = false; // the images hold half or float colour: so does the render
    // Set before the plan is made when its rows are made a band at a time, top to bottom: a
    // picture left in its file may then stay there (prepareRenderPlan decodes it whole
    // otherwise), and its rows come from `stream`, which the caller keeps ahead of the rows.
    bool rowsFromFile = false;
    SourceRowStream* stream = nullptr;
    // Output pixel (u, v) lies on the crop parallelogram spanned by its top and left edges.
    Quad q;
    int w = 0, h = 0;
    double ux = 0, uy = 0, vx = 0, vy = 0;

    // The output columns of row v whose strip column lies in [from, to).
    void columnsOf(int v, double from, double to, int& u0, int& u1) const
    {
        u0 = 0, u1 = w;
        if (std::fabs(ux) < 1e-9) return;
        const double base = q[0].x + (v + 0.5) * vx;
        const double a = (from - base) / ux - 0.5, b = (to - base) / ux - 0.5;
        u0 = int(std::clamp(std::floor(std::min(a, b)), 0.0, double(w)));
        u1 = int(std::clamp(std::ceil(std::max(a, b)) + 1, 0.0, double(w)));
    }

    // True when every output pixel falls on a pixel centre of source s, (u + dx, v + dy): a crop
    // on whole pixels at scale 1. Strip points and sample positions are then exact in doubles.
    bool onPixelCentres(const PlacedSource& s, int& dx, int& dy) const
    {
        if (!(ux == 1.0 && uy == 0.0 && vx == 0.0 && vy == 1.0)) return false;
        const double ox = q[0].x - s.x, oy = q[0].y - s.y;
        constexpr double exactBound = 1 << 30;
        if (ox != std::floor(ox) || oy != std::floor(oy) || std::fabs(q[0].x) > exactBound ||
            std::fabs(q[0].y) > exactBound || std::fabs(ox) > exactBound || std::fabs(oy) > exactBound)
            return false;
        dx = int(ox), dy = int(oy);
        return true;
    }

    // What blendNeighbours gives on pixel centres, for row v of source s: the one tap of weight 1,
    // the pixel itself (corrected, in 16 bits), where it is not empty.
    template <class Put>
    void takeWholePixels(const PlacedSource& s, int v, int dx, int dy, Put put) const
    {
        const int y = v + dy;
        if (y < 0 || y >= s.height) return;
        const int u0 = std::max(0, -dx), u1 = std::min(w, s.width - dx);
        const std::uint8_t* pixels = stream ? stream->row(y) : s.image->rowPointer(y);
        double rgb[3];
        if (s.sixteen) {
            const auto* row = reinterpret_cast<const std::uint16_t*>(pixels);
            for (int u = u0; u < u1; ++u) {
                const std::uint16_t* p = row + 4 * std::size_t(u + dx);
                if (p[3] >= 65280) continue;
                for (int c = 0; c < 3; ++c) rgb[c] = s.table16 ? s.table16[c * s.channelStride + p[c]] : p[c];
                put(u, rgb);
            }
            return;
        }
        const std::uint8_t* row = pixels;
        for (int u = u0; u < u1; ++u) {
            const std::uint8_t* p = row + 4 * std::size_t(u + dx);
            if (p[3] == 255) continue;
            for (int c = 0; c < 3; ++c) rgb[c] = (s.table8 ? s.table8[c * s.channelStride + p[c]] : p[c]) * 257.0;
            put(u, rgb);
        }
    }

    // What renderRow, the one-level finish and convertBlendedRow make of row v of 8-bit source s
    // on pixel centres, straight from its bytes: each step undoes the one before (x 257, halved,
    // doubled, / 257 rounded), so a covered pixel keeps its byte (through the colour table) and
    // becomes opaque, and every other pixel is `gap`.
    // `table` is s.table8, or null where that maps every byte to itself.
    void wholeBytesRow(const PlacedSource& s, const std::uint8_t* table, int v, int dx, int dy, std::uint8_t* out,
                       std::uint32_t gap) const
    {
        std::fill_n(reinterpret_cast<std::uint32_t*>(out), w, gap);
        const int y = v + dy;
        if (y < 0 || y >= s.height) return;
        const int u0 = std::max(0, -dx), u1 = std::min(w, s.width - dx);
        const std::uint8_t* row = stream ? stream->row(y) : s.image->rowPointer(y);
        if (!table) {
            // Whole pixels at a time, which the compiler vectorises.
            auto* o = reinterpret_cast<std::uint32_t*>(out);
            for (int u = u0; u < u1; ++u) {
                std::uint32_t px;
                std::memcpy(&px, row + 4 * std::size_t(u + dx), 4);
                o[u] = (px >> 24) == 255 ? gap : (px & 0xFFFFFFu);
            }
            return;
        }
        const std::size_t stride = std::size_t(s.channelStride);
        for (int u = u0; u < u1; ++u) {
            const std::uint8_t* p = row + 4 * std::size_t(u + dx);
            if (p[3] == 255) continue;
            std::uint8_t* o = out + 4 * std::size_t(u);
            for (int c = 0; c < 3; ++c) o[c] = table ? table[c * stride + p[c]] : p[c];
            o[3] = 0;
        }
    }

    // Calls put(u, sx, sy) for every output column u of row v near source i, with its strip point.
    template <class Put>
    void forEachPoint(int i, int v, Put put) const
    {
        const PlacedSource& s = sources[std::size_t(i)];
        int u0 = 0, u1 = 0;
        columnsOf(v, s.x - 1.0, s.x + s.width + 1.0, u0, u1);
        for (int u = u0; u < u1; ++u)
            put(u, q[0].x + (u + 0.5) * ux + (v + 0.5) * vx, q[0].y + (u + 0.5) * uy + (v + 0.5) * vy);
    }

    // Source i's pixels of output row v (colour halved, transparency 0), others left alone. A
    // sampler kernel samples the row's points in one row call.
    void renderRow(int i, int v, PixelRgba16Signed* row) const
    {
        const PlacedSource& s = sources[std::size_t(i)];
        const auto put = [&](int u, const double rgb[3]) {
            PixelRgba16Signed& p = row[u];
            p.b = std::int16_t(roundSample(std::clamp(rgb[0], 0.0, 65535.0)) >> 1);
            p.g = std::int16_t(roundSample(std::clamp(rgb[1], 0.0, 65535.0)) >> 1);
            p.r = std::int16_t(roundSample(std::clamp(rgb[2], 0.0, 65535.0)) >> 1);
            p.a = 0;
        };
        if (!s.full && !s.kernelSampling) {
            int dx = 0, dy = 0;
            if (onPixelCentres(s, dx, dy)) {
                takeWholePixels(s, v, dx, dy, put);
                return;
            }
            forEachPoint(i, v, [&](int u, double sx, double sy) {
                double rgb[3];
                if (blendNeighbours(s, sx, sy, rgb)) put(u, rgb);
            });
            return;
        }
        SampledRow& samples = sampledRow;
        samples.clear();
        forEachPoint(i, v, [&](int u, double sx, double sy) {
            double x = 0, y = 0;
            if (samplerPosition(s, sx, sy, x, y)) samples.add(u, x, y);
        });
        if (samples.size() > 0) takeSampledColours(s, samples, put);
    }

    // The same for images of half or float colour: colour as stored, opacity 0..1.
    void renderRowFloat(int i, int v, PixelRgbaFloat* row) const
    {
        const PlacedSource& s = sources[std::size_t(i)];
        if (!s.kernelSampling) {
            forEachPoint(i, v, [&](int u, double sx, double sy) {
                float rgba[4];
                if (blendNeighboursFloat(s, sx, sy, rgba)) row[u] = PixelRgbaFloat{rgba[0], rgba[1], rgba[2], rgba[3]};
            });
            return;
        }
        SampledRow& samples = sampledRow;
        samples.clear();
        forEachPoint(i, v, [&](int u, double sx, double sy) {
            double x = 0, y = 0;
            if (samplerPosition(s, sx, sy, x, y, true)) samples.add(u, x, y);
        });
        if (samples.size() == 0) return;
        const bool half = s.image->pixelType() == PixelType::RgbaHalf;
        samples.sample(s.sampler, half ? SamplerSlot::Half : SamplerSlot::Float);
        for (int k = 0; k < samples.size(); ++k) {
            PixelRgbaFloat p;
            if (half) {
                PixelRgbaHalf h;
                std::memcpy(&h, samples.channels<std::uint16_t>(k), sizeof h);
                rgbaHalfToFloat(h, p);
            } else {
                std::memcpy(&p, samples.channels<float>(k), sizeof p);
            }
            float rgba[4];
            if (floatColourOf(s, p, samples.x(k), samples.y(k), rgba))
                row[samples.columns[std::size_t(k)]] = PixelRgbaFloat{rgba[0], rgba[1], rgba[2], rgba[3]};
        }
    }

    // The output columns seamRow(k, v, ...) may write.
    void seamColumns(int k, int v, int& u0, int& u1) const
    {
        const PlacedSource& left = sources[std::size_t(k)];
        const PlacedSource& right = sources[std::size_t(k) + 1];
        u0 = u1 = 0;
        if (!left.pair || right.image != left.next) return;
        const double originX = right.x;
        columnsOf(v, originX - 1.0, originX + right.image->placement.overlap + 1.0, u0, u1);
    }

    // The seam of overlap k (sources k and k + 1) on output row v: 255 where the left image is
    // shown, 0 where the right one is.
    void seamRow(int k, int v, std::uint8_t* mask) const
    {
        const PlacedSource& left = sources[std::size_t(k)];
        const PlacedSource& right = sources[std::size_t(k) + 1];
        if (!left.pair || right.image != left.next) return;
        const OverlapAlign& pair = *left.pair;
        const int W = right.image->placement.overlap;
        const double originX = right.x, originY = left.y + std::max(right.image->placement.verticalShift, 0);
        const int bandFrom = std::max(pair.blendX0, 0);
        const BitMask* seam = pair.seamMask.get();
        if (!seam) return; // an overlap never blended: the panorama run searches its seam
        const int bandTo = bandFrom + seam->width;
        int u0 = 0, u1 = 0;
        columnsOf(v, originX - 1.0, originX + W + 1.0, u0, u1);
        for (int u = u0; u < u1; ++u) {
            const double sx = q[0].x + (u + 0.5) * ux + (v + 0.5) * vx;
            const double sy = q[0].y + (u + 0.5) * uy + (v + 0.5) * vy;
            const int col = int(std::floor(sx - originX)), row = int(std::floor(sy - originY));
            if (col < -1 || col > W || row < 0 || row >= seam->height) continue;
            bool showLeft;
            if (col < bandFrom)
                showLeft = true;
            else if (col >= bandTo)
                showLeft = false;
            else
                showLeft = seam->bit(col - bandFrom, row);
            mask[u] = showLeft ? 255 : 0;
        }
    }
};

bool PanoramaSingleRow::prepareFullResolution(std::vector<PlacedSource>& sources,
                                              std::vector<std::unique_ptr<PanoImage>>& fullImages,
                                              std::vector<std::unique_ptr<WarpMap>>& maps, int interpolation)
{
    const double s = settings->singleRowWorkingScale;
    if (!(s > 0 && s < 1) || imported || sources.size() != images.size()) return true;
    // Every image must come back at full size, or the working images are rendered as they are.
    for (const ImageEntry* entry : images)
        if (!entry->loadedImage || entry->loadedImage->files.sourceCache.path.empty()) return true;
    const PixelConverter* converter = colourContext ? &colourContext->converter : nullptr;
    const double horizon = settings->horizon;
    const double filmWidth = std::trunc(settings->sensorWidth), filmHeight = std::trunc(settings->sensorHeight);
    for (std::size_t i = 0; i < images.size(); ++i) {
        ImageEntry& entry = *images[i];
        const PanoImage& working = *entry.workingImage;
        auto full = std::make_unique<PanoImage>(1, 1, entry.loadedImage->pixelType());
        full->files.sourceCache = entry.loadedImage->files.sourceCache;
        const bool read = full->reloadPixels(full->files.sourceCache, colourContext.get());
        full->files = ImageFiles{}; // the job's copy owns no file
        if (!read) return false;
        if (full->pixelType() != working.pixelType()) {
            if (!converter) return false;
            full = std::make_unique<PanoImage>(*full, working.pixelType(), converter);
        }
        // The full-circle copy repeats the first image's edits.
        const ImageEntry& editsOf = settings->fullCircle && images.size() > 1 && i + 1 == images.size() ? *images[0] : entry;
        editsOf.edits.applyTo(full.get(), nullptr, 1.0);
        entry.mask.applyToAlpha(*full);
        // The map the image was bent with, at full size: lens model and pixel correction included.
        auto map = makeBendMap(state->legacySingleRowAligner, *full, filmWidth, filmHeight, settings->focalLength,
                               horizon, LensOptions::fromSettings(*settings), settings->spherical, entry.params);
        full->samplerTable.setKind(interpolation);
        PlacedSource& source = sources[i];
        source.full = full.get();
        source.map = map.get();
        source.scale = s;
        source.trimLeft = working.placement.trimLeft;
        // The working images were resampled by the detail offsets; the full-size render moves
        // its sample positions by the same fields.
        const auto takeField = [&](const OverlapAlign* pair, bool forLeft, PlacedSource::Field& field) {
            if (!pair || pair->width <= 0 || pair->height <= 0) return;
            bool moved = false;
            for (const DetailTile& t : pair->tiles) moved = moved || t.dx != 0 || t.dy != 0;
            if (!moved) return;
            pair->buildDisplacement(field.values, forLeft);
            field.width = pair->width;
            field.height = pair->height;
            field.columnOffset = forLeft ? working.width() - pair->width : 0;
            field.rowOffset = forLeft ? std::max(pair->resetShift, 0) : std::max(-pair->resetShift, 0);
        };
        if (i > 0 && i - 1 < overlaps.size()) takeField(overlaps[i - 1].get(), false, source.leftField);
        if (i < overlaps.size()) takeField(overlaps[i].get(), true, source.rightField);
        fullImages.push_back(std::move(full));
        maps.push_back(std::move(map));
    }
    return true;
}

int PanoramaSingleRow::prepareRenderPlan(RowRenderPlan& plan, int w, int h, const Quad& quad, int interpolation)
{
    // A value that is no kind samples bilinearly, as a table that holds no kind would.
    if (!isValidInterpolationKind(interpolation)) interpolation = int(InterpolationKind::Bilinear);
    plan.tables16.assign(images.size(), {});
    plan.tables8.assign(images.size(), {});
    const ExposureSettings exposure = exposureSettings();
    SingleRowExposure model;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (pictureInFile(*images[i]) && !(plan.rowsFromFile && images.size() == 1)) holdPicture(*images[i]);
        const PanoImage* image = images[i]->workingImage.get();
        if (!image || (!image->hasMemory() && !image->pixelsLeftInFile)) continue;
        const bool deep = image->pixelType() == PixelType::Rgba16;
        const bool floating = image->pixelType() == PixelType::RgbaHalf || image->pixelType() == PixelType::RgbaFloat;
        if (!deep && !floating && image->pixelType() != PixelType::Rgba8) return -1;
        // One pyramid holds either kind of colour, never both.
        if (!plan.sources.empty() && floating != plan.floating) return -1;
        plan.floating = floating;
        plan.sixteen = plan.sixteen || deep;
        PlacedSource source;
        source.floating = floating;
        source.entry = int(i);
        source.image = image;
        source.x = image->placement.stripX;
        source.y = image->placement.stripY;
        source.width = image->width();
        source.height = image->height();
        source.sixteen = deep;
        if (interpolation != int(InterpolationKind::Bilinear)) {
            source.kernelSampling = true;
            source.sampler = image->samplerTable;
            source.sampler.setKind(interpolation);
        }
        if (!deep && image->placement.colourTableValid) source.table8 = image->placement.colourTable;
        if (deep && images[i]->params.colourCorrection) {
            ExposureImage record;
            record.workingImage = const_cast<PanoImage*>(image);
            record.correction = images[i]->params.colourCorrection.get();
            record.matchingTableValid = image->placement.exposureEstimated;
            plan.tables16[i].resize(65536);
            model.buildRenderTable16(exposure, &record, plan.tables16[i].data());
            source.table16 = plan.tables16[i].data();
        }
        if (const ColourCorrection* correction = images[i]->params.colourCorrection.get()) {
            source.channelStride = whiteBalanceRenderTables(*correction, deep, source.table8, plan.tables8[i],
                                                            source.table16, plan.tables16[i]);
            source.floatCorrected = floating && floatCorrectionOf(*correction, source.floatCorrection);
        }
        if (i + 1 < images.size() && i < overlaps.size() && overlaps[i] && images[i + 1]->workingImage) {
            const PanoImage& next = *images[i + 1]->workingImage;
            const int start = next.placement.stripX;
            source.bandFrom = start + std::max(0, overlaps[i]->blendX0);
            source.bandTo = start + std::min(overlaps[i]->blendX1, next.placement.overlap);
            source.pair = overlaps[i].get();
            source.next = &next;
        }
        plan.sources.push_back(source);
    }
    if (plan.sources.empty()) return -1;
    if (!plan.floating && !prepareFullResolution(plan.sources, plan.fullImages, plan.maps, interpolation)) return -1;
    for (int k = 0; k < 4; ++k) plan.q[k] = quad[k];
    plan.w = std::max(w, 1), plan.h = std::max(h, 1);
    plan.ux = (quad[1].x - quad[0].x) / plan.w, plan.uy = (quad[1].y - quad[0].y) / plan.w;
    plan.vx = (quad[3].x - quad[0].x) / plan.h, plan.vy = (quad[3].y - quad[0].y) / plan.h;
    return 0;
}

void PanoramaSingleRow::outputSize(int* width, int* height)
{
    outputSize(width, height, nullptr);
}

void PanoramaSingleRow::outputSize(int* width, int* height, OutputGeometry* geometry)
{
    *width = *height = 0;
    if (cropUnset(cropQuad)) return;
    const double top = std::hypot(cropQuad[1].x - cropQuad[0].x, cropQuad[1].y - cropQuad[0].y);
    const double left = std::hypot(cropQuad[3].x - cropQuad[0].x, cropQuad[3].y - cropQuad[0].y);
    const double scale = settings->outputScale;
    int w = int(double(int(std::max(top, 1.0) + 0.5)) * scale + 0.5);
    int h = int(double(int(std::max(left, 1.0) + 0.5)) * scale + 0.5);
    double s = 1.0;
    const double processing = settings->singleRowWorkingScale;
    if (processing > 0 && processing < 1) {
        s = 1.0 / processing;
        w = int(w * s + 0.5);
        h = int(h * s + 0.5);
    }
    *width = w;
    *height = h;
    if (!geometry) return;
    geometry->width = w;
    geometry->height = h;
    geometry->p0x = int(cropQuad[0].x * s), geometry->p0y = int(cropQuad[0].y * s);
    geometry->p1x = int(cropQuad[1].x * s), geometry->p1y = int(cropQuad[1].y * s);
    geometry->p3x = int(cropQuad[3].x * s), geometry->p3y = int(cropQuad[3].y * s);
    geometry->p2x = int(cropQuad[2].x * s), geometry->p2y = int(cropQuad[2].y * s);
}

int PanoramaSingleRow::renderSingleRow(StreamImage** out, OutputGeometry* geometry, bool fullCircle, int interpolation,
                                       bool withFill)
{
    *out = nullptr;
    int size[2];
    canvasSize(size);
    geometry->width = std::max(geometry->width, 10);
    geometry->height = std::max(geometry->height, 10);
    outputGeometry = *geometry;
    if (hostCallbacks->progressStatus) hostCallbacks->progressStatus(shownText(QT_TRANSLATE_NOOP("norv", "Panoramabild berechnen")).c_str());
    if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(0);

    // Inserted graphics are placed as fractions of the canvas; the output takes them by the crop
    // at full source resolution.
    const bool withGraphics = graphics && !graphics->items.empty();
    if (withGraphics) {
        const double outputScale = settings->outputScale > 0 ? settings->outputScale : 1.0;
        const double processing = settings->singleRowWorkingScale;
        const double canvasScale = processing > 0 && processing < 1 ? 1.0 / processing : 1.0;
        OutputQuad quad;
        quad.width = int(geometry->width / outputScale + 0.5);
        quad.height = int(geometry->height / outputScale + 0.5);
        quad.x0 = geometry->p0x, quad.y0 = geometry->p0y;
        quad.x1 = geometry->p1x, quad.y1 = geometry->p1y;
        quad.x2 = geometry->p3x, quad.y2 = geometry->p3y;
        quad.x3 = geometry->p2x, quad.y3 = geometry->p2y;
        computeOutputPlacementSingleRow(*graphics, quad, int(size[0] * canvasScale), int(size[1] * canvasScale));
    }

    const int w = geometry->width, h = geometry->height;
    RowRenderPlan plan;
    if (prepareRenderPlan(plan, w, h, cropQuad, interpolation) != 0) return -1;
    const bool sixteen = plan.sixteen, floating = plan.floating;
    // Half and float images (imported HDR panoramas) keep their range through a half pyramid.
    const int type = floating ? PixelType::RgbaHalf : sixteen ? PixelType::Rgba16 : PixelType::Rgba8;
    std::unique_ptr<StreamImage> render;
    try {
        // Every pixel is written from the blend (or the fill colour), so no fill.
        render = std::make_unique<StreamImage>(w, h, type, false, StreamImage::FillOpaqueBlack);
    } catch (const std::exception&) {
        return 1;
    }
    const std::uint32_t fill = std::uint32_t(settings->fillColour);
    const bool fillGaps = withFill && settings->fillMode != 0;
    PanoramaSources job;
    job.imageCount = int(plan.sources.size());
    job.renderRow = [&](int i, int v, PixelRgba16Signed* row) { plan.renderRow(i, v, row); };
    job.seamRow = [&](int k, int v, std::uint8_t* mask) { plan.seamRow(k, v, mask); };
    job.seamColumns = [&](int k, int v, int& from, int& to) { plan.seamColumns(k, v, from, to); };
    if (floating) {
        job.pixelType = PixelType::RgbaHalf;
        job.renderRowFloat = [&](int i, int v, PixelRgbaFloat* row) { plan.renderRowFloat(i, v, row); };
    }
    QMRenderer::BlendSettings blendSettings;
    blendSettings.fillGaps = 0;
    blendSettings.useSeams = settings->adaptiveBlending; // steers the run's own seam search
    QMRenderer::ProgressRange status;
    status.progress = [](double f) {
        if (f >= 0 && hostCallbacks->progressFraction) hostCallbacks->progressFraction(f);
    };
    status.cancel = [] { return hostCallbacks->isCancelled && hostCallbacks->isCancelled(); };
    int code = 0;
    std::unique_ptr<StreamImage> blended;
    try {
        // A full circle's crop spans exactly one turn: its edges meet and the pyramids wrap.
        DiskBlendingSR blender(w, h, &blendSettings, &status, fullCircle && plan.sources.size() > 1);
        StreamImage* image = nullptr;
        if (blender.runPanorama(image, job))
            blended.reset(image);
        else
            code = status.error ? 2 : -1;
        // Into the working pixel type, gaps filled with the settings' colour.
        if (blended)
            ThreadPool::parallelFor(
                poolMain, 0, h,
                [&](int v) {
                    const int worker = currentWorkerIndex();
                    QMRenderer::RowPin from(*blended, v, true, worker);
                    QMRenderer::RowPin pin(*render, v, false, worker);
                    if (floating) {
                        // Gaps get the fill colour as linear values too.
                        const auto* in = from.as<PixelRgbaHalf>();
                        auto* out = pin.as<PixelRgbaHalf>();
                        for (int u = 0; u < w; ++u) {
                            const std::uint16_t a = in[u].a;
                            if (a != 0 && (a & 0x8000) == 0 && (a & 0x7C00) != 0x7C00) {
                                out[u] = in[u];
                                continue;
                            }
                            const PixelRgbaFloat gap{float(fill & 0xFF) / 255.0f, float((fill >> 8) & 0xFF) / 255.0f,
                                                     float((fill >> 16) & 0xFF) / 255.0f, fillGaps ? 1.0f : 0.0f};
                            rgbaFloatToHalf(gap, out[u]);
                        }
                        return;
                    }
                    convertBlendedRow(from.as<std::uint16_t>(), pin.data(), w, sixteen, fill, fillGaps);
                },
                LoopSchedule::Chunks);
        // Over the finished pixels, gaps filled, so no seam or band runs through a graphic.
        if (blended && withGraphics) {
            const ProjectionKind kind = projectKind == 1 ? ProjectionKind::Planar2D
                                        : settings->spherical ? ProjectionKind::Spherical
                                                              : ProjectionKind::Cylindrical;
            const PanoExtent renderExtent = projectKind == 1 ? PanoExtent{0.0, double(size[0]), 0.0, double(size[1])} : extent;
            blender.drawOverlays = [&](StreamImage& image, const QMRenderer::ProjectedExtent&, bool wrap) {
                RenderInStreamImage destination(&image);
                renderGraphicOverlays(*graphics, destination, int(settings->interpolation), w, h, true, kind,
                                      renderExtent, IntRect{0, 0, w, h}, wrap);
            };
            blender.finishWithOverlays(*render);
        }
    } catch (const std::bad_alloc&) {
        code = 1;
    } catch (const std::exception&) {
        code = -1;
    }
    if (hostCallbacks->progressFraction) hostCallbacks->progressFraction(0);
    // A swap file that could not be written is a full temporary disk, not a cancel: the user
    // must hear of it.
    if (code == 0 && render->ioError) code = 2;
    if (code == 0 && hostCallbacks->isCancelled && hostCallbacks->isCancelled()) code = -1;
    if (code != 0) return code;
    *out = render.release();
    return 0;
}

int PanoramaSingleRow::renderPanorama(StreamImage** out, bool withFill)
{
    *out = nullptr;
    if (cropUnset(cropQuad)) return 3;
    resultImage.reset();
    state->flags[1] = true; // a render started
    int w = 0, h = 0;
    OutputGeometry geometry;
    outputSize(&w, &h, &geometry);
    if (imported) {
        updateFieldOfView(5, 0);
        if (extent.panMax - extent.panMin < 359.9999 || extent.panMax - extent.panMin > 360.0001)
            settings->fullCircle = false;
    }
    const int r = renderSingleRow(out, &geometry, settings->fullCircle, settings->interpolation, withFill);
    if (r != 0) return r;
    recordOutputParameters();
    return 0;
}

void PanoramaSingleRow::recordOutputParameters()
{
    OutputParameters& recorded = state->outputParameters;
    recorded.resultCode = 0;
    recorded.rendered = true;
    recorded.roll = rollOffset;
    for (int k = 0; k < 4; ++k) {
        recorded.crop[2 * k] = cropQuad[k].x;
        recorded.crop[2 * k + 1] = cropQuad[k].y;
    }
    recorded.outputScale = settings->outputScale;
    recorded.cylindrical = !settings->spherical;
}

bool PanoramaSingleRow::createResultImage()
{
    StreamImage* rendered = nullptr;
    const int r = renderPanorama(&rendered, true);
    std::unique_ptr<StreamImage> render(rendered);
    const double processing = settings->singleRowWorkingScale > 0 ? settings->singleRowWorkingScale : 1.0;
    const bool rolled = rollOffset != 0 && settings->fullCircle && !imported;
    if (r == 0 && render) {
        const int w = render->width(), h = render->height();
        int roll = 0;
        if (rolled) {
            roll = int(-rollOffset * settings->outputScale / processing + 0.5);
            while (roll < 0) roll += w;
            roll %= w;
        }
        const bool floatRender = isFloatPixelType(render->pixelType());
        const int outType = floatRender ? render->pixelType()
                            : settings->outputPixelType == PixelType::Rgba16 ? PixelType::Rgba16
                                                                             : PixelType::Rgba8;
        const bool sameType = outType == render->pixelType();
        // The render already is the result when nothing moves or changes: a copy would touch
        // as much fresh memory again, which costs more than the copying itself.
        if (sameType && roll == 0) {
            resultImage = std::move(render);
        } else {
            try {
                // Every pixel is written below (the roll only permutes columns): no fill on first touch.
                auto result = std::make_unique<StreamImage>(w, h, outType, true, StreamImage::FillOpaqueBlack);
                const int inBytes = render->bytesPerPixel(), outBytes = result->bytesPerPixel();
                ThreadPool::parallelFor(
                    poolMain, 0, h,
                    [&](int y) {
                        const int worker = currentWorkerIndex();
                        QMRenderer::RowPin from(*render, y, true, worker);
                        QMRenderer::RowPin to(*result, y, false, worker);
                        if (sameType) {
                            // Source columns from w - roll on come first.
                            const std::size_t tail = std::size_t(roll) * std::size_t(inBytes);
                            const std::size_t head = std::size_t(w - roll) * std::size_t(inBytes);
                            std::memcpy(to.data() + tail, from.data(), head);
                            std::memcpy(to.data(), from.data() + head, tail);
                            return;
                        }
                        for (int x = 0; x < w; ++x) {
                            const int target = (x + roll) % w;
                            for (int c = 0; c < 4; ++c) {
                                unsigned v = inBytes == 8 ? from.as<std::uint16_t>()[4 * x + c] : from.data()[4 * x + c];
                                if (inBytes == 4 && outBytes == 8) v *= 257;
                                if (inBytes == 8 && outBytes == 4) v = v < 65409 ? (v + 127) >> 8 : 255;
                                if (outBytes == 8)
                                    to.as<std::uint16_t>()[4 * target + c] = std::uint16_t(v);
                                else
                                    to.data()[4 * target + c] = std::uint8_t(v);
                            }
                        }
                    },
                    LoopSchedule::Chunks);
                resultImage = std::move(result);
            } catch (const std::bad_alloc&) {
                showRenderFailure(1, false);
                return false;
            }
        }
        takeResultResolution();
        // The extent of an imported panorama follows its crop.
        if (imported) importedFieldOfView(5);
    }
    render.reset();
    if (r == 1 || r == 2) {
        if (hostCallbacks->progressBegin) hostCallbacks->progressBegin(0);
        showRenderFailure(r, false);
        return false;
    }
    if (hostCallbacks->clearCancel) hostCallbacks->clearCancel();
    if (!resultImage) {
        state->stage = StageReadyToRender;
        invalidateRenderExtent();
    }
    int size[2];
    canvasSize(size);
    if (!resultImage) return false;
    markResultCreated(rolled);
    return true;
}

void PanoramaSingleRow::markResultCreated(bool rolled)
{
    for (int k = 0; k < 4; ++k) resultQuad[k] = cropQuad[k];
    appliedRoll = rolled ? rollOffset : 0;
    state->stage = StageResultCreated;
    state->modified = true;
    if (!imported) updateFieldOfView(0, 0);
}

namespace {

// The result of a render of one 8-bit image, made a band of rows at a time: each row as the
// blender makes it for a single image (the image's row on empty pixels, finished as a pyramid
// of one level), then in the working pixel type with the fill, as renderSingleRow converts it.
class RenderedResultRows final : public RowBandImage
{
public:
    RenderedResultRows(int width, int height, std::uint32_t fill, bool fillGaps)
        : RowBandImage(width, height, PixelType::Rgba8), fill(fill), fillGaps(fillGaps)
    {
    }

    bool fillRows(int y0, int y1, tbaseImageData& band) override
    {
        const int w = width();
        if (y0 < 0 || y1 > height() || y0 >= y1 || band.width() != w || band.height() < y1 - y0 ||
            band.pixelType() != PixelType::Rgba8)
            return false;
        if (stream) {
            const int from = std::clamp(y0 + streamShift, 0, stream->height());
            const int to = std::clamp(y1 + streamShift, 0, stream->height());
            if (from < to && !stream->waitForRows(from, to)) {
                // Opening read only the file's header, so a damaged picture shows itself here.
                if (!sourceUnreadable) reportLoadError(stream->path(), 2);
                sourceUnreadable = true;
                return false;
            }
        }
        const PlacedSource& s = plan.sources.front();
        int dx = 0, dy = 0;
        if (!s.full && !s.kernelSampling && !s.sixteen && !s.floating && plan.onPixelCentres(s, dx, dy)) {
            const std::uint32_t gap = (fill & 0xFFFFFFu) | (fillGaps ? 0u : 0xFF000000u);
            const std::uint8_t* table = s.table8;
            bool identity = table != nullptr;
            for (int c = 0; c < 3 && identity; ++c)
                for (int i = 0; i < 256 && identity; ++i) identity = table[std::size_t(c * s.channelStride + i)] == i;
            if (identity) table = nullptr;
            ThreadPool::parallelFor(
                poolMain, y0, y1,
                [&](int v) { plan.wholeBytesRow(s, table, v, dx, dy, band.rowPointer(v - y0), gap); },
                LoopSchedule::Chunks);
            if (stream) stream->release();
            return true;
        }
        PixelRgba16Signed empty{};
        empty.a = -1; // the blender's empty pixel, 0xFFFF
        ThreadPool::parallelFor(
            poolMain, y0, y1,
            [&](int v) {
                std::vector<PixelRgba16Signed>& row = blendedRow;
                row.assign(std::size_t(w), empty);
                plan.renderRow(0, v, row.data());
                QMRenderer::finishSignedRow(row.data(), w);
                convertBlendedRow(reinterpret_cast<const std::uint16_t*>(row.data()), band.rowPointer(v - y0), w,
                                  false, fill, fillGaps);
            },
            LoopSchedule::Chunks);
        if (stream) stream->release();
        return true;
    }

    RowRenderPlan plan;
    // The picture's rows, decoded as the bands ask for them, when it stayed in its file; output
    // row v shows its row v + streamShift.
    std::unique_ptr<SourceRowStream> stream;
    int streamShift = 0;

private:
    static thread_local std::vector<PixelRgba16Signed> blendedRow;
    std::uint32_t fill;
    bool fillGaps;
};

thread_local std::vector<PixelRgba16Signed> RenderedResultRows::blendedRow;

} // namespace

std::unique_ptr<RowBandImage> PanoramaSingleRow::createResultRows()
{
    // What renderSingleRow does with more than one image (blending, seams), with graphics (drawn
    // over the whole image), deep or float colour, a roll or an imported panorama's extent
    // needs the result image.
    const bool rolled = rollOffset != 0 && settings->fullCircle && !imported;
    if (cropUnset(cropQuad) || imported || rolled || (graphics && !graphics->items.empty()) ||
        settings->outputPixelType == PixelType::Rgba16)
        return nullptr;
    OutputGeometry geometry;
    int w = 0, h = 0;
    outputSize(&w, &h, &geometry);
    geometry.width = std::max(geometry.width, 10);
    geometry.height = std::max(geometry.height, 10);
    auto rows = std::make_unique<RenderedResultRows>(geometry.width, geometry.height,
                                                     std::uint32_t(settings->fillColour), settings->fillMode != 0);
    RowRenderPlan& plan = rows->plan;
    plan.rowsFromFile = true;
    if (prepareRenderPlan(plan, geometry.width, geometry.height, cropQuad, settings->interpolation) != 0 ||
        plan.sources.size() != 1 || plan.sixteen || plan.floating)
        return nullptr;
    if (const PlacedSource& source = plan.sources.front(); source.image->pixelsLeftInFile) {
        // Only whole pixels read straight from the rows: any sampler needs the picture whole.
        int dx = 0, dy = 0;
        if (!source.full && !source.kernelSampling && plan.onPixelCentres(source, dx, dy)) {
            rows->stream = std::make_unique<SourceRowStream>(*source.image,
                                                             colourContext ? &colourContext->converter : nullptr);
            rows->streamShift = dy;
            plan.stream = rows->stream.get();
        } else {
            plan = RowRenderPlan{};
            if (prepareRenderPlan(plan, geometry.width, geometry.height, cropQuad, settings->interpolation) != 0 ||
                plan.sources.size() != 1 || plan.sixteen || plan.floating)
                return nullptr;
        }
    }
    resultImage.reset();
    state->flags[1] = true; // a render started
    outputGeometry = geometry;
    recordOutputParameters();
    takeResultResolution();
    if (hostCallbacks->clearCancel) hostCallbacks->clearCancel();
    int size[2];
    canvasSize(size);
    markResultCreated(false);
    return rows;
}

void PanoramaSingleRow::updateImageCorrection(int)
{
    updateAllImageCorrections();
}

float PanoramaSingleRow::updateAllImageCorrections()
{
    float brightest = 0.0f;
    for (ImageEntry* entry : images) brightest = std::max(brightest, applySingleRowColourSettings(entry));
    // Every image's 8-bit render table from its matched exposure and the project's levels.
    std::vector<ExposureImage> records(images.size());
    std::vector<ExposureImage*> list;
    for (std::size_t i = 0; i < images.size(); ++i) {
        records[i].workingImage = images[i]->workingImage.get();
        records[i].correction = images[i]->params.colourCorrection.get();
        records[i].matchingTableValid = records[i].workingImage && images[i]->workingImage->placement.exposureEstimated;
        list.push_back(&records[i]);
    }
    SingleRowExposure model;
    model.buildRenderTables(exposureSettings(), list);
    for (std::size_t i = 0; i < images.size(); ++i) {
        PanoImage* image = images[i]->workingImage.get();
        if (!image) continue;
        image->placement.colourTableValid = records[i].renderTableValid;
        if (records[i].renderTableValid) std::memcpy(image->placement.colourTable, records[i].renderTable, 256);
    }
    return brightest;
}

// ---- Layer output ----

namespace {

// The layer output between beginLayerOutput and endLayerOutput: one at a time, program-wide.
struct LayerOutputState : LayerOutputCommon // its layer in 16 bits, or half floats for float sources
{
    int roll = 0;
    std::unique_ptr<RowRenderPlan> plan;
};

LayerOutputState& layerOutput()
{
    static LayerOutputState state;
    return state;
}

void* layerRowPointer(void* user, int row, int)
{
    LayerOutputState& s = layerOutput();
    auto* layer = static_cast<StreamImage*>(user);
    if (!layer || s.rowBuffer.empty() || row < 0 || row >= layer->height()) return nullptr;
    return convertLayerRow(*layer, row, currentWorkerIndex(), s.rowBuffer.data(), s.width, s.outputType,
                           s.invertAlpha, s.postProcessor, s.converter);
}
void fillLayerRecord(IORecord& record, const LayerOutputState& s)
{
    describeLayerRecord(record, s.width, s.height, s.outputType, s.layer.get(), layerRowPointer);
}

} // namespace

void PanoramaSingleRow::beginLayerOutput(IORecord* record, int* width, int* height, int outputType, bool invertAlpha)
{
    LayerOutputState& s = layerOutput();
    s = LayerOutputState{};
    s.begin(resultImage.get(), width, height, outputType, invertAlpha, &postProcessor, colourContext.get());
    if (s.width < 1 || s.height < 1) return;
    // The layers lie as the result image does: over the crop it was rendered from, turned by
    // the same roll.
    const Quad& quad = cropUnset(resultQuad) ? cropQuad : resultQuad;
    auto plan = std::make_unique<RowRenderPlan>();
    // Sampled as the result was, so each layer lies exactly under its part of the result.
    if (cropUnset(quad) || prepareRenderPlan(*plan, s.width, s.height, quad, settings->interpolation) != 0) return;
    s.plan = std::move(plan);
    const double processing = settings->singleRowWorkingScale > 0 ? settings->singleRowWorkingScale : 1.0;
    if (appliedRoll != 0) {
        s.roll = int(-appliedRoll * settings->outputScale / processing + 0.5) % s.width;
        if (s.roll < 0) s.roll += s.width;
    }
    s.layer = std::make_unique<StreamImage>(s.width, s.height, s.plan->floating ? PixelType::RgbaHalf : PixelType::Rgba16,
                                            true, StreamImage::FillEmptyWhite);
    if (record) fillLayerRecord(*record, s);
}

bool PanoramaSingleRow::renderLayer(int index, IORecord* record)
{
    LayerOutputState& s = layerOutput();
    if (!s.layer || !s.plan) return false;
    int source = -1;
    for (std::size_t k = 0; k < s.plan->sources.size(); ++k)
        if (s.plan->sources[k].entry == index) source = int(k);
    if (source < 0) return false;
    const int w = s.width;
    PixelRgba16Signed empty{};
    empty.a = -1;
    // Each row from the image alone, its halved colours widened back; what it does not cover
    // stays empty (white, fully transparent).
    ThreadPool::parallelFor(
        poolMain, 0, s.height,
        [&](int v) {
            if (s.plan->floating) {
                std::vector<PixelRgbaFloat> row(std::size_t(w), PixelRgbaFloat{1.0f, 1.0f, 1.0f, 0.0f});
                s.plan->renderRowFloat(source, v, row.data());
                QMRenderer::RowPin pin(*s.layer, v, false, currentWorkerIndex());
                auto* out = pin.as<PixelRgbaHalf>();
                for (int u = 0; u < w; ++u) rgbaFloatToHalf(row[std::size_t(u)], out[(u + s.roll) % w]);
                return;
            }
            std::vector<PixelRgba16Signed> row(std::size_t(w), empty);
            s.plan->renderRow(source, v, row.data());
            QMRenderer::RowPin pin(*s.layer, v, false, currentWorkerIndex());
            auto* out = pin.as<std::uint16_t>();
            for (int u = 0; u < w; ++u) {
                std::uint16_t* p = out + 4 * ((u + s.roll) % w);
                const PixelRgba16Signed& in = row[std::size_t(u)];
                if (in.a != 0) {
                    p[0] = p[1] = p[2] = p[3] = 0xFFFF;
                    continue;
                }
                for (int c = 0; c < 3; ++c) {
                    const int h = (&in.b)[c];
                    p[c] = std::uint16_t(2 * h + (h >> 14));
                }
                p[3] = 0;
            }
        },
        LoopSchedule::Chunks);
    if (record) fillLayerRecord(*record, s);
    return !s.layer->ioError;
}

void PanoramaSingleRow::endLayerOutput()
{
    layerOutput() = LayerOutputState{};
}

} // namespace norv::singlerow
