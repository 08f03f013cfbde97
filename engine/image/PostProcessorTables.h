#pragma once

#include <array>

// Tables the post-processor reads, filled once by engine start-up before
// any document exists and only read afterwards (by any number of threads).
namespace norv {

// Strength of the red-highlight correction by hue offset k/255 (entry 256 is 0).
extern std::array<float, 257> redCorrectionTable;
// Colour-balance weights by luminance level k/256: midtones peak at 1 in the middle of the
// encoded range; shadows and lights share the rest, on the rising and the falling side.
extern std::array<float, 257> midtonesWeightTable;
extern std::array<float, 257> shadowsWeightTable;
extern std::array<float, 257> lightsWeightTable;

// Luminance of linear ACEScg in pixel order B, G, R, A.
inline constexpr float acesLuminanceWeights[4] = {0.05369f, 0.67408f, 0.27223f, 0.0f};

// A smooth bump on (-1, 1): 1.5 times the uniform cubic B-spline, 1 at 0, 0 outside.
float bSplineBump(float x);

void initPostProcessorTables();

} // namespace norv
