#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/geometry/Vec4.h"
#include "engine/image/Histogram.h"
#include "engine/registration/ExposureEqualisation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace norv {

struct ImageEntry;
class ImageParams;
class PanoImage;
class PixelConverter;

namespace QMRenderer {
class Mapper;
}

// Which aligned images overlap, and random corresponding pixels of an overlapping pair for the
// exposure and vignetting estimates. The tests map nine characteristic rays of one image
// (corners, edge midpoints, centre) into the other. Read-only on the entries except for the
// sampler setting of the sampled image; caller's thread.

// One overlapping pair, first < second.
struct ImagePairIndex
{
    std::int32_t first = 0;
    std::int32_t second = 0;
};

// One world direction seen by two images: both pixels (blue, green, red in 0..1, opacity) and
// their distances from the reduced images' centres over the half diagonal.
struct OverlapSample
{
    double radiusFirst = 0.0; // -1 marks a candidate already drawn
    double radiusSecond = 0.0;
    float colourFirst[4] = {};
    float colourSecond[4] = {};
    std::int32_t firstIndex = 0; // filled in by the caller
    std::int32_t secondIndex = 0;
    std::uint8_t firstIsFloat = 0; // the reduced image has a floating-point pixel type
    std::uint8_t secondIsFloat = 0;
};

// Blue, green, red in 0..1 and the opacity of pixel (x, y) of an 8-bit, 16-bit or half-float
// image; false outside it, without pixels or for other pixel types.
bool readImagePixel(const PanoImage& image, int x, int y, float out[4]);

// True when the ray, or with a tolerance (degrees, not 0) one of eight rays turned by it, maps
// inside an image of `size` through the mapper's backward direction (default source frame,
// target the image's frame).

bool rayHitsImage(ImageSize size, const QMRenderer::Mapper& mapper, const Vec4& ray, double toleranceDeg);

// What the search for overlapping pairs did: pairs whose centres it compared, and pairs near
// enough that it mapped their rays.
struct OverlapSearchWork
{
    long long centresCompared = 0;
    long long pairsMapped = 0;
};

// Appends one pair per overlapping pair of working images, in increasing order of the first
// image, then the second; adds its work to `work` when given.
void findOverlappingPairs(const std::vector<ImageEntry*>& images, std::vector<ImagePairIndex>& pairs,
                          OverlapSearchWork* work = nullptr);

// Draws up to maxCount random correspondences of the reduced images of `first` (scanned) and
// `second` (sampled bilinearly) into samples (resized to the count, which `count` receives);
// fraction (0..1] of the candidates at most. Returns the number of candidates; fewer than four
// give no samples. The draws use the per-thread engine generator, which the caller seeds.
// `candidates` (may be null) is scratch the caller keeps from pair to pair: its capacity, which
// grows to the largest overlap, is then taken once instead of for every pair.
int sampleOverlapCorrespondences(ImageEntry& second, ImageEntry& first, std::vector<OverlapSample>& samples,
                                 int& count, int maxCount, double fraction,
                                 std::vector<OverlapSample>* candidates = nullptr);

// The step that thins exposure samples: every step-th sample of each pair's `counts`, the step
// 1, 2 or 4, doubled while the total exceeds `limit`. `total` receives the number kept.
int exposureSampleStep(const std::vector<int>& counts, int limit, long long& total);

// The exposure samples of the overlapping `pairs` of `images`, drawn from their reduced copies
// (the entries' thumbnails) with the engine generator seeded by the pair count: up to perPair a
// pair at `fraction`, thinned by exposureSampleStep to about maxSamples, each naming the pair's
// image indices. beforePair (may be empty) sees each pair's index first.
std::vector<QMRegistration::ExposureSample> drawExposureSamples(const std::vector<ImageEntry*>& images,
                                                                const std::vector<ImagePairIndex>& pairs,
                                                                int perPair, double fraction, int maxSamples,
                                                                const std::function<void(std::size_t)>& beforePair = {});

// Puts an 8-bit copy of every working image, `scale` times its size, in its entry's thumbnail
// slot for the exposure sampling, the thumbnails moved into `saved` in order (put them back
// afterwards). Returns the index of the copy whose mean brightness inside the image circle lies
// closest to 128, the first of equal ones (0 without any). The copies are made on the image
// operation pool; beforeImage and afterCopy (may be empty) then see each image's index in
// order, on the calling thread, before and after its copy takes the thumbnail slot. readBack
// (may be empty) reads the pixels of a working image that has none (parked in its cache file)
// back for its copy alone, false when it could not: they go again once the copy is made, so at
// most one image a worker is resident; an image it could not read gets no copy, and its index
// goes to `unread` (may be null) in increasing order.
int swapInReducedCopies(const std::vector<ImageEntry*>& images, double scale, const PixelConverter* converter,
                        std::vector<std::unique_ptr<PanoImage>>& saved,
                        const std::function<void(int)>& beforeImage = {},
                        const std::function<void(int)>& afterCopy = {},
                        const std::function<bool(ImageEntry&)>& readBack = {}, std::vector<int>* unread = nullptr);

// The photometric model of too few exposure samples: vignetting off, exposure 1 and the default
// response, tables rebuilt (the correction created when missing).
void setNeutralPhotometry(ImageEntry& entry);

// The fisheye circle of an image's parameters for its histogram; the whole image when unset.
HistogramCircle histogramCircleOf(const ImageParams& params);

// Whether the loaded image of `entry` overlaps any of `images` (tolerance in degrees also
// counts near misses). imageChoice is ignored: loaded images are used.
bool imageOverlapsAny(const ImageEntry& entry, const std::vector<ImageEntry*>& images, int imageChoice,
                      double toleranceDeg);

// For every image, the later ones whose loaded images imagesOverlap may find overlapping (with
// any tolerance), in increasing order: every other pair has centres farther apart than both
// diagonals. Found through cubes of the centre rays, so the work grows with the images and their
// neighbours rather than with every pair; images whose diagonal or centre the angle cannot judge
// are listed with every other.
std::vector<std::vector<int>> overlapCandidates(const std::vector<ImageEntry*>& images);

// Whether two loaded images overlap; overlapMeasure always receives 1 - (angle between the
// centre rays) / (the larger diagonal angle). imageChoice is ignored.
bool imagesOverlap(const ImageEntry& a, const ImageEntry& b, int imageChoice, double toleranceDeg,
                   double& overlapMeasure);

// Takes an exposure equalisation's result into the entry's colour correction: exposure factor,
// vignetting and white balance where the record has them, response weights.
void setPhotometry(ImageEntry& entry, const QMRegistration::ImagePhotometry& record);

} // namespace norv
