#include "engine/project/multirow/OverlapRefinement.h"

#include "engine/geometry/ImageParams.h"
#include "engine/geometry/Mapper.h"
#include "engine/geometry/OverlapMesh.h"
#include "engine/host/HostCallbacks.h"
#include "engine/matching/ImagePair.h"
#include "engine/project/ImageEntry.h"
#include "engine/project/ImageOverlaps.h"
#include "engine/project/PanoImage.h"
#include "engine/project/multirow/StraightLines.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace norv {

namespace {

// Cells a mesh has across an image's longer side: cells of about a thirtieth of the image follow
// the way parallax changes over an overlap and stay far coarser than the matches are dense.
constexpr int meshCellsAcross = 32;

// Rounds of fits that hold the edges the last one bent, after the first.
constexpr int heldRounds = 8;

// A mesh whose largest move stays below this (pixels) is left out: it would change nothing seen.
constexpr double smallestMove = 0.05;

ImageSize sizeOf(const ImageEntry& entry)
{
    return entry.loadedImage ? ImageSize{entry.loadedImage->width(), entry.loadedImage->height()} : ImageSize{};
}

// Rays and pixels of one image under the camera model, optionally with its mesh.
class ImageMapping
{
public:
    ImageMapping(const ImageEntry& entry, bool withMesh) : size_(sizeOf(entry))
    {
        toRay_.copySourceFrame(entry.params.sourceFrame(size_));
        toRay_.setForwardTarget(FrameGeometry());
        toPixel_.setBackwardFrames(FrameGeometry(), entry.params.targetFrame(size_, true));
        if (withMesh && entry.params.overlapMesh) toPixel_.setOverlapMesh(entry.params.overlapMesh, size_);
    }

    ImageSize size() const { return size_; }

    Vec4 ray(double x, double y) const
    {
        Vec4 p(x, y, 0.0, 0.0);
        toRay_.mapForward(p);
        const double n = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        return n > 0.0 ? Vec4(p.x / n, p.y / n, p.z / n, 0.0) : Vec4(0.0, 0.0, 0.0, 0.0);
    }

    // The pixel a ray meets; false outside the image.
    bool pixel(const Vec4& ray, double& x, double& y) const
    {
        Vec4 p(ray.x, ray.y, ray.z, 0.0);
        if (!toPixel_.mapBackward(p)) return false;
        x = p.x;
        y = p.y;
        return p.z >= 0.0 && x >= 0.0 && y >= 0.0 && x < size_.width && y < size_.height;
    }

private:
    ImageSize size_;
    QMRenderer::Mapper toRay_, toPixel_;
};

// A mix of a pixel's channels (blue, green, red, weights, and an offset), the luminance's unless
// given.
struct ChannelMix
{
    double blue = 0.114, green = 0.587, red = 0.299, offset = 0.0;
};

// The mix (luminance 0..1) at (x, y), bilinear; false where a neighbour cannot be read.
bool luminanceAt(const PanoImage& image, double x, double y, double& out, const ChannelMix& mix = {})
{
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        const int px = std::min(x0 + (k & 1), image.width() - 1), py = std::min(y0 + (k >> 1), image.height() - 1);
        float c[4];
        if (!readImagePixel(image, px, py, c) || !(c[3] > 0.0f)) return false;
        const double w = ((k & 1) ? fx : 1.0 - fx) * ((k >> 1) ? fy : 1.0 - fy);
        sum += w * (mix.blue * c[0] + mix.green * c[1] + mix.red * c[2]);
    }
    out = sum + mix.offset;
    return true;
}

struct MatchMotion
{
    double x, y;   // in the first image
    double dx, dy; // how far the second image's match lies from where the model puts it
};

// True for each match whose disagreement with the model at least three of its neighbours within
// `radius` share (within 3 px or a fifth of its size): a wrong match points anywhere, a right one
// moves as the surface around it does. Agreeing with a few suffices, not with most: beside the
// top of a near wall half the neighbours are the far scene, which moves otherwise.
std::vector<bool> coherentMotions(const std::vector<MatchMotion>& motions, double radius)
{
    std::vector<bool> keep(motions.size(), false);
    for (std::size_t k = 0; k < motions.size(); ++k) {
        const double tolerance = std::max(3.0, 0.2 * std::hypot(motions[k].dx, motions[k].dy));
        int agree = 0;
        for (std::size_t m = 0; m < motions.size() && agree < 3; ++m) {
            if (m == k || std::hypot(motions[m].x - motions[k].x, motions[m].y - motions[k].y) > radius) continue;
            if (std::hypot(motions[m].dx - motions[k].dx, motions[m].dy - motions[k].dy) <= tolerance) ++agree;
        }
        keep[k] = agree >= 3;
    }
    return keep;
}

// The picture of an entry that holds pixels, largest first, and its scale from the loaded image's
// pixels; null when none does.
const PanoImage* picturePixels(const ImageEntry& entry, double& sx, double& sy)
{
    const ImageSize size = sizeOf(entry);
    for (const PanoImage* image : {entry.loadedImage.get(), entry.workingImage.get(), entry.thumbnail.get()}) {
        if (!image || !image->hasMemory() || size.width <= 0 || size.height <= 0) continue;
        sx = double(image->width()) / size.width;
        sy = double(image->height()) / size.height;
        return image;
    }
    return nullptr;
}

Vec4 midRay(const Vec4& a, const Vec4& b)
{
    Vec4 m(a.x + b.x, a.y + b.y, a.z + b.z, 0.0);
    const double n = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    return n > 0.0 ? Vec4(m.x / n, m.y / n, m.z / n, 0.0) : a;
}

// The straight edges of an entry's picture, in pixels of `size` (the loaded image): found on
// a copy of at most 800 pixels a side, at least `shortest` (a fraction of that copy's longer
// side) long; with `warmth`, the warmth's edges too. The first fit holds the brightness's alone:
// holding the warmth's from the start left a line of a near wall stepping more at a seam.
std::vector<MeshLine> straightLinesOf(const ImageEntry& entry, ImageSize size, double shortest, bool warmth)
{
    double sx = 1.0, sy = 1.0;
    const PanoImage* pixels = picturePixels(entry, sx, sy);
    if (!pixels || size.width <= 0 || size.height <= 0) return {};
    const double reduce = std::min(1.0, 800.0 / std::max(size.width, size.height));
    const int w = std::max(3, int(size.width * reduce)), h = std::max(3, int(size.height * reduce));
    std::vector<MeshLine> lines;
    // The brightness's edges, and the warmth's (red less blue): a yellow panel on a white wall
    // differs from it in brightness by less than an edge must.
    for (const ChannelMix& mix : {ChannelMix{}, ChannelMix{-0.5, 0.0, 0.5, 0.5}}) {
        if (!warmth && mix.offset > 0.0) break;
        std::vector<float> channel(std::size_t(w) * std::size_t(h), 0.0f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v = 0.0;
                if (luminanceAt(*pixels, (x + 0.5) / reduce * sx, (y + 0.5) / reduce * sy, v, mix))
                    channel[std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(v);
            }
        for (const StraightLine& line : findStraightLines(channel, w, h, std::max(w, h) * shortest))
            lines.push_back({(line.x0 + 0.5) / reduce, (line.y0 + 0.5) / reduce, (line.x1 + 0.5) / reduce,
                             (line.y1 + 0.5) / reduce});
    }
    return lines;
}

} // namespace

void clearOverlapMeshes(const std::vector<ImageEntry*>& images)
{
    for (ImageEntry* entry : images)
        if (entry) entry->params.overlapMesh.reset();
}

OverlapRefinementResult refineOverlaps(const std::vector<ImageEntry*>& images, const std::vector<ImageEntry*>& placed,
                                       const std::vector<ImagePair*>& pairs)
{
    OverlapRefinementResult result;
    clearOverlapMeshes(images);
    std::map<const ImageEntry*, std::vector<MeshSample>> samples;
    std::map<const ImageEntry*, std::unique_ptr<ImageMapping>> mappings;
    for (ImageEntry* entry : placed)
        if (entry && sizeOf(*entry).width > 0) mappings[entry] = std::make_unique<ImageMapping>(*entry, false);
    const int n = int(images.size());
    std::vector<std::pair<const ImageEntry*, const ImageEntry*>> moved;
    for (const ImagePair* pair : pairs) {
        if (!pair || pair->imageA < 0 || pair->imageB < 0 || pair->imageA >= n || pair->imageB >= n) continue;
        const ImageEntry* a = images[std::size_t(pair->imageA)];
        const ImageEntry* b = images[std::size_t(pair->imageB)];
        if (a == b || !mappings.count(a) || !mappings.count(b) || pair->points.empty()) continue;
        const ImageMapping& ma = *mappings[a];
        const ImageMapping& mb = *mappings[b];
        // Points are in pixels of the images the pair was matched on.
        const double sax = pair->sizeA[0] > 0 ? double(ma.size().width) / pair->sizeA[0] : 1.0;
        const double say = pair->sizeA[1] > 0 ? double(ma.size().height) / pair->sizeA[1] : 1.0;
        const double sbx = pair->sizeB[0] > 0 ? double(mb.size().width) / pair->sizeB[0] : 1.0;
        const double sby = pair->sizeB[1] > 0 ? double(mb.size().height) / pair->sizeB[1] : 1.0;
        struct Match
        {
            double xa, ya, xb, yb;
            Vec4 ra, rb;
            double rx, ry; // where A's ray meets B, minus the match in B
        };
        // The fit keeps only the matches one rotation explains, which leaves out just those of
        // near things; the refinement reads all of the pair's keypoint matches instead and keeps
        // the ones that move as their neighbours do.
        const std::vector<ControlPoint>& list = pair->matches.empty() ? pair->points : pair->matches;
        const double reach = 0.1 * std::max(mb.size().width, mb.size().height);
        std::vector<Match> candidates;
        for (const ControlPoint& c : list) {
            Match m{c.xA * sax, c.yA * say, c.xB * sbx, c.yB * sby, {}, {}, 0.0, 0.0};
            m.ra = ma.ray(m.xa, m.ya);
            m.rb = mb.ray(m.xb, m.yb);
            double x = 0.0, y = 0.0;
            if (!mb.pixel(m.ra, x, y)) continue;
            m.rx = x - m.xb;
            m.ry = y - m.yb;
            if (std::hypot(m.rx, m.ry) <= reach) candidates.push_back(m);
        }
        const std::vector<bool> coherent = [&] {
            std::vector<MatchMotion> motions;
            for (const Match& m : candidates) motions.push_back({m.xa, m.ya, m.rx, m.ry});
            return coherentMotions(motions, 0.08 * std::max(ma.size().width, ma.size().height));
        }();
        std::vector<Match> matches;
        double squares = 0.0;
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            if (!coherent[k]) continue;
            matches.push_back(candidates[k]);
            squares += candidates[k].rx * candidates[k].rx + candidates[k].ry * candidates[k].ry;
        }
        const double rms = matches.empty() ? 0.0 : std::sqrt(squares / double(matches.size()));
        logPrintf("Overlap of images %d and %d: %d of %d matches, %.2f px RMS apart\n", pair->imageA, pair->imageB,
                  int(matches.size()), int(list.size()), rms);
        if (matches.size() < 4 || rms <= heldPairResidual) continue;
        ++result.pairs;
        moved.emplace_back(a, b);
        // Both images meet halfway: the canvas shows each match where the middle of its two rays
        // points, and each image is pulled there by half of the pair's disagreement.
        for (const Match& m : matches) {
            const Vec4 mid = midRay(m.ra, m.rb);
            double xa = 0.0, ya = 0.0, xb = 0.0, yb = 0.0;
            if (!ma.pixel(mid, xa, ya) || !mb.pixel(mid, xb, yb)) continue;
            samples[a].push_back({xa, ya, m.xa - xa, m.ya - ya, 1.0});
            samples[b].push_back({xb, yb, m.xb - xb, m.yb - yb, 1.0});
        }
    }

    for (auto& [entry, list] : samples) {
        const ImageMapping& mapping = *mappings[entry];
        const ImageSize size = mapping.size();
        const int columns = size.width >= size.height ? meshCellsAcross
                                                      : std::max(1, int(std::lround(meshCellsAcross * double(size.width) / size.height)));
        const int rows = size.width >= size.height ? std::max(1, int(std::lround(meshCellsAcross * double(size.height) / size.width)))
                                                   : meshCellsAcross;
        // A node lies in an overlap when its ray meets another placed image.
        OverlapMesh grid(size.width, size.height, columns, rows);
        std::vector<bool> inside(std::size_t(grid.nodeCount()), false);
        for (int j = 0; j <= rows; ++j)
            for (int i = 0; i <= columns; ++i) {
                const Vec4 ray = mapping.ray(std::min(grid.nodeX(i), size.width - 1.0), std::min(grid.nodeY(j), size.height - 1.0));
                for (const auto& [other, otherMapping] : mappings) {
                    double x = 0.0, y = 0.0;
                    if (other != entry && otherMapping->pixel(ray, x, y)) {
                        inside[std::size_t(j * (columns + 1) + i)] = true;
                        break;
                    }
                }
            }
        // A straight edge the image shows stays straight: parallax moves a near wall's edge as a
        // whole, and a field that followed each match bent walls and posts into curves.
        MeshFitOptions options;
        // The fit holds the edges of a twentieth of the image and longer; holding the shorter
        // ones too (grass, bark, a leaf's edge, in every cell) left the field nearly affine and
        // the overlaps unrefined. The check below reads those as well.
        options.lines = straightLinesOf(*entry, size, 1.0 / 20.0, false);
        // What is judged is what the eye follows: each straight edge's course under the field,
        // down to a fortieth of the image (a window's frame, a row of windows broken by the
        // panels between them, the far scene's edges beside a near wall, which a field that
        // cannot split at a depth edge drags along). The edges a fit bends are held in the next,
        // a few rounds: only those, since the field bends few.
        const std::vector<MeshLine> checked = straightLinesOf(*entry, size, 1.0 / 40.0, true);
        std::vector<bool> held(checked.size(), false);
        OverlapMesh mesh = fitOverlapMesh(size.width, size.height, columns, rows, list, inside, options);
        std::vector<std::size_t> bent;
        for (int round = 0;; ++round) {
            bent.clear();
            for (std::size_t k = 0; k < checked.size(); ++k)
                if (lineBend(mesh, checked[k]) > bentLineLimit) bent.push_back(k);
            if (bent.empty() || round == heldRounds) break;
            for (std::size_t k : bent)
                if (!held[k]) held[k] = true, options.lines.push_back(checked[k]);
            mesh = fitOverlapMesh(size.width, size.height, columns, rows, list, inside, options);
        }
        {
            double fitSquares = 0.0, sampleSquares = 0.0;
            int insideNodes = 0;
            for (bool b : inside) insideNodes += b ? 1 : 0;
            for (const MeshSample& m : list) {
                double fx = 0.0, fy = 0.0;
                mesh.displacementAt(m.x, m.y, fx, fy);
                fitSquares += (fx - m.dx) * (fx - m.dx) + (fy - m.dy) * (fy - m.dy);
                sampleSquares += m.dx * m.dx + m.dy * m.dy;
            }
            logPrintf(
                "Overlap mesh %dx%d, %d nodes inside, %d samples, %d straight lines kept: %.2f px RMS pull, "
                "%.2f px left, largest move %.2f px\n",
                columns, rows, insideNodes, int(list.size()), int(options.lines.size()),
                std::sqrt(sampleSquares / list.size()), std::sqrt(fitSquares / list.size()),
                mesh.largestDisplacement());
        }
        if (mesh.largestDisplacement() < smallestMove) continue;
        for (const MeshLine& line : checked) result.largestBend = std::max(result.largestBend, lineBend(mesh, line));
        for (std::size_t k : bent)
            logPrintf("Overlap mesh bends the edge (%.0f, %.0f)-(%.0f, %.0f) by %.2f px\n", checked[k].x0,
                      checked[k].y0, checked[k].x1, checked[k].y1, lineBend(mesh, checked[k]));
        result.bentLines += int(bent.size());
        result.heldLines += int(options.lines.size());
        const_cast<ImageEntry*>(entry)->params.overlapMesh = std::make_shared<const OverlapMesh>(std::move(mesh));
        ++result.images;
    }

    // One figure for all refined overlaps: the mean squared difference over every compared pixel,
    // so a sliver of an overlap weighs as little as it shows.
    double before = 0.0, after = 0.0;
    long long compared = 0;
    for (const auto& [a, b] : moved) {
        int countBefore = 0, countAfter = 0;
        const double psnrBefore = overlapPsnr(*a, *b, false, &countBefore);
        const double psnrAfter = overlapPsnr(*a, *b, true, &countAfter);
        if (countBefore == 0 || countAfter == 0) continue;
        before += std::pow(10.0, -psnrBefore / 10.0) * countBefore;
        after += std::pow(10.0, -psnrAfter / 10.0) * countBefore;
        compared += countBefore;
    }
    if (compared > 0) {
        result.psnrGlobal = -10.0 * std::log10(before / double(compared));
        result.psnrRefined = -10.0 * std::log10(after / double(compared));
    }
    // The structure, window by window over the same pairs.
    double structureBefore = 0.0, structureAfter = 0.0;
    long long windows = 0;
    for (const auto& [a, b] : moved) {
        int countBefore = 0, countAfter = 0;
        const double s0 = overlapStructure(*a, *b, false, &countBefore);
        const double s1 = overlapStructure(*a, *b, true, &countAfter);
        if (countBefore == 0 || countAfter == 0) continue;
        structureBefore += s0 * countBefore;
        structureAfter += s1 * countBefore;
        windows += countBefore;
    }
    if (windows > 0) {
        result.structureGlobal = structureBefore / double(windows);
        result.structureRefined = structureAfter / double(windows);
    }
    // A field that bends a straight edge is taken back whatever the similarity says (it rises
    // as bent copies meet), and so is one that pulled the overlaps closer in brightness but not
    // in what they show.
    const bool noGain = windows > 0 && !(result.structureRefined > result.structureGlobal);
    if (result.images > 0 && (result.bentLines > 0 || noGain)) {
        clearOverlapMeshes(images);
        result.kept = false;
    }
    return result;
}

namespace {

// Both images' luminances on a grid over the first image (about 40,000 samples), each sampled
// where the render would sample it for the canvas direction the global model gives the grid
// point; -1 where either does not cover it.
struct SampleGrid
{
    int columns = 0, rows = 0;
    std::vector<std::pair<double, double>> values;
};

SampleGrid overlapSamples(const ImageEntry& a, const ImageEntry& b, bool withMeshes)
{
    SampleGrid grid;
    double sax = 1.0, say = 1.0, sbx = 1.0, sby = 1.0;
    const PanoImage* pixelsA = picturePixels(a, sax, say);
    const PanoImage* pixelsB = picturePixels(b, sbx, sby);
    if (!pixelsA || !pixelsB) return grid;
    const ImageMapping ma(a, withMeshes), mb(b, withMeshes), rayA(a, false);
    const ImageSize size = ma.size();
    const int step = std::max(1, int(std::sqrt(double(size.width) * size.height / 40000.0)));
    grid.columns = (size.width + step - 1) / step, grid.rows = (size.height + step - 1) / step;
    grid.values.assign(std::size_t(grid.columns) * std::size_t(grid.rows), {-1.0, -1.0});
    for (int y = 0; y < size.height; y += step)
        for (int x = 0; x < size.width; x += step) {
            const Vec4 ray = rayA.ray(x, y);
            double xa = 0.0, ya = 0.0, xb = 0.0, yb = 0.0, la = 0.0, lb = 0.0;
            if (!ma.pixel(ray, xa, ya) || !mb.pixel(ray, xb, yb)) continue;
            if (!luminanceAt(*pixelsA, xa * sax, ya * say, la) || !luminanceAt(*pixelsB, xb * sbx, yb * sby, lb))
                continue;
            grid.values[std::size_t(y / step) * std::size_t(grid.columns) + std::size_t(x / step)] = {la, lb};
        }
    return grid;
}

} // namespace

double overlapStructure(const ImageEntry& a, const ImageEntry& b, bool withMeshes, int* windows)
{
    if (windows) *windows = 0;
    const SampleGrid grid = overlapSamples(a, b, withMeshes);
    // The usual constants for values of 0..1.
    constexpr double c1 = 0.01 * 0.01, c2 = 0.03 * 0.03;
    constexpr int side = 7;
    double sum = 0.0;
    int count = 0;
    for (int y0 = 0; y0 + side <= grid.rows; y0 += side)
        for (int x0 = 0; x0 + side <= grid.columns; x0 += side) {
            double ma = 0, mb = 0, aa = 0, bb = 0, ab = 0;
            bool whole = true;
            for (int y = y0; y < y0 + side && whole; ++y)
                for (int x = x0; x < x0 + side; ++x) {
                    const auto [la, lb] =
                        grid.values[std::size_t(y) * std::size_t(grid.columns) + std::size_t(x)];
                    if (la < 0.0) {
                        whole = false;
                        break;
                    }
                    ma += la, mb += lb, aa += la * la, bb += lb * lb, ab += la * lb;
                }
            if (!whole) continue;
            const double n = side * side;
            ma /= n, mb /= n;
            const double va = aa / n - ma * ma, vb = bb / n - mb * mb, cov = ab / n - ma * mb;
            sum += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++count;
        }
    if (windows) *windows = count;
    return count ? sum / count : 0.0;
}

double overlapPsnr(const ImageEntry& a, const ImageEntry& b, bool withMeshes, int* samples)
{
    if (samples) *samples = 0;
    std::vector<std::pair<double, double>> values;
    for (const auto& v : overlapSamples(a, b, withMeshes).values)
        if (v.first >= 0.0) values.push_back(v);
    if (values.empty()) return 0.0;
    double ab = 0.0, bb = 0.0;
    for (const auto& [la, lb] : values) {
        ab += la * lb;
        bb += lb * lb;
    }
    const double gain = bb > 0.0 ? ab / bb : 1.0;
    double squares = 0.0;
    for (const auto& [la, lb] : values) squares += (la - gain * lb) * (la - gain * lb);
    if (samples) *samples = int(values.size());
    const double mse = std::max(squares / double(values.size()), 1e-12);
    return 10.0 * std::log10(1.0 / mse);
}

} // namespace norv
