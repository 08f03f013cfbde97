#pragma once

#include <array>

namespace norv {

// The published EMoR basis (Grossberg and Nayar): row 0 the mean camera response f0, rows 1 to 5
// the basis curves h1 to h5; sample j of a row belongs to the linear value j / 1023 and holds the
// image value. Program data, read-only; any thread.
extern const double emorBasis[6][1024];

// A response f0 + c1 h1 + ... + c5 h5 of the forward basis (as project scripts of other stitchers
// give a camera's response) taken over as the program's five inverse-EMoR weights: the weights
// whose linearisation curve is closest, in least squares over the image values, to the inverse of
// that response. `residual`, if given, receives the largest difference of the weights' response
// curve (as buildResponseCurve makes it) from that response, in image value (1 = white); it lies
// near black, where the inverse basis cannot follow a response that steep. Any thread; uses this
// thread's curve caches.
std::array<double, 5> inverseWeightsOfResponse(const std::array<double, 5>& coefficients, double* residual);

// The reverse: the five forward coefficients whose response is closest, in least squares over the
// linear values, to the response curve of the program's weights; `residual` the largest
// difference in image value (1 = white).
std::array<double, 5> responseOfInverseWeights(const std::array<double, 5>& weights, double* residual);

} // namespace norv
