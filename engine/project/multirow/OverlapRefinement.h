#pragma once

#include <vector>

namespace norv {

struct ImageEntry;
struct ImagePair;

// What a refinement of the overlaps did: the pairs whose matches moved the meshes, the images
// that got one, and the overlap PSNR (dB, luminance, exposure-matched; the mean squared difference
// pooled over the pairs' compared pixels) of those pairs under the global model and under the
// meshes (0 when nothing could be measured).
struct OverlapRefinementResult
{
    int pairs = 0;
    int images = 0;
    double psnrGlobal = 0.0;
    double psnrRefined = 0.0;
    // The overlaps' structural similarity (SSIM of luminance over windows of 7 x 7 samples,
    // averaged over the compared windows of those pairs), under the global model and the
    // meshes. When it does not rise, the meshes are taken back (`kept` false) and the render
    // follows the global model; it rises as bent copies meet too, so the straight edges below
    // judge first.
    double structureGlobal = 0.0;
    double structureRefined = 0.0;
    bool kept = true;
    // The straight edges the fit held (each image's own, counted per image), and of the edges
    // checked after it (shorter ones too) the largest bend under its image's mesh (lineBend,
    // pixels) and how many bend by more than `bentLineLimit`: the meshes are taken back (`kept`
    // false) when one does, since a wall's edge or a row of windows straight in the frames must
    // stay straight in the panorama whatever the similarity says.
    int heldLines = 0;
    int bentLines = 0;
    double largestBend = 0.0;
};

// How far (pixels) a straight edge may leave its straight course under a mesh before it counts as
// bent: below a pixel no eye follows a line's course.
constexpr double bentLineLimit = 1.0;

// The control points of a pair left after the global fit, in pixels of image A and B, no
// further apart on average (RMS, pixels of A) than this are taken as a fit the global model
// already holds: such a pair moves nothing, so a panorama turned about the lens's centre renders
// as without refinement.
constexpr double heldPairResidual = 1.0;

// Fits a mesh per placed image from the pairs' control points (every pair whose two images are
// placed) and sets it in the images' parameters, replacing any earlier one; images whose mesh
// would move nothing get none.
OverlapRefinementResult refineOverlaps(const std::vector<ImageEntry*>& images, const std::vector<ImageEntry*>& placed,
                                       const std::vector<ImagePair*>& pairs);

// Removes the meshes: the render follows the global model alone.
void clearOverlapMeshes(const std::vector<ImageEntry*>& images);

// The PSNR (dB) of two placed images' luminance where both cover the canvas, the second
// exposure-matched to the first by one gain, as the render maps them (with their meshes when
// `withMeshes`); samples (optional) receives the pixels compared, and 0 is returned without any.
double overlapPsnr(const ImageEntry& a, const ImageEntry& b, bool withMeshes, int* samples = nullptr);

// The mean SSIM of the same two luminances, sampled as overlapPsnr samples them, over windows of
// 7 x 7 samples that both images cover whole; windows (optional) receives how many were
// compared, and 0 is returned without any.
double overlapStructure(const ImageEntry& a, const ImageEntry& b, bool withMeshes, int* windows = nullptr);

} // namespace norv
