#pragma once

// The objects two renders of an overlap disagree on, judged as the panorama shows them: an object
// a seam cuts, one that moved between the shots and shows in both places, one that shows
// half-transparent where the two images are mixed. Used by the quality report (QualityReport.h).

#include "engine/project/multirow/QualityReport.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace norv {

// An overlap of what was shown so far (`first`) with what comes (`second`), over a box of the
// reduced canvas.
struct ObjectArea
{
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<float> ratio;       // w x h: smoothed log luminance ratio, not a number outside the overlap
    std::vector<std::int8_t> side;  // w x h: 1 the second shown, 0 the first, 2 both; empty: the two mixed
    std::vector<std::uint8_t> only; // w x h: 1 only the first covers, 2 only the second, else 0
    std::function<float(int, int)> first, second; // luminance at a canvas pixel, not a number where none
    std::function<int(int, int)> firstImage, secondImage; // the project's image each shows there
    double agreement = 0.0, threshold = 0.0;              // what exposure explains, and the least disagreement
};

// The doubled, half-transparent and cut objects of the area (and the thin disagreements a seam
// crosses, as steps in a line), in canvas pixels, remedies left as masks. With `shown`, the
// parts shown whole from one side are added to it.
std::vector<QualityFinding> findObjects(const ObjectArea& area, std::vector<ShownPart>* shown = nullptr);

// What the panorama shows at canvas pixels: its luminance and the image it is taken from (-1,
// not a number where none).
struct ShownCanvas
{
    std::function<float(int, int)> luminance;
    std::function<int(int, int)> image;
    std::function<float(int image, int x, int y)> imageLuminance; // an image's own, not a number outside it
};

// The objects shown twice from parts of `parts` no overlap alone pairs: two parts the panorama
// takes from two images, where it shows the same picture, which neither the other images at
// either place nor those at both together show. Every copy is a place of the finding.
std::vector<QualityFinding> findDoubledAcross(const std::vector<ShownPart>& parts, const ShownCanvas& canvas);

// The box of the largest connected part of what `differs` marks (w x h, the area's corner at x0,
// y0 on the canvas), parts a few pixels apart counted as one (a line stepping shows as two thin
// bands side by side), specks too small to see left out; its pixels counted. An empty box when
// none is left.
QualityFinding::Box largestPart(const std::vector<std::uint8_t>& differs, int w, int h, int x0, int y0,
                                std::int64_t* pixels = nullptr);

// Findings of one kind whose boxes mostly cover each other, each the other, are one (the same
// passer-by seen by two pairs of a stack).
void mergeFindings(std::vector<QualityFinding>& findings);

} // namespace norv
