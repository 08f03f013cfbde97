#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// IEEE 754 binary16 ("half") conversions. Float to half always truncates toward zero; both
// implementations (the processor's F16C instructions and the lookup tables) give identical bits
// for every input, so results never depend on the machine:
//   finite overflow gives the largest finite half (0x7BFF, signed), infinity stays infinity, and
//   a NaN stays a quiet NaN keeping its sign and top mantissa bits.
// A half is handled as the uint16 holding its bit pattern.
namespace norv {

// 1 when the F16C path is used. 0 at load; engine start-up sets it once from the processor
// features, before any worker thread exists. Tests may switch it to compare the paths.
extern std::uint8_t cpuHasF16c;

// Entry h: the exact value of half h (NaNs as quiet float NaNs with the same sign and payload).
extern const std::array<float, 65536> halfToFloatTable;

// Indexed by the float's top nine bits (sign and biased exponent): half = base | (mantissa >> shift).
struct HalfEncodeEntry
{
    std::uint16_t base;
    std::uint8_t shift;
    std::uint8_t zero;
};
extern const std::array<HalfEncodeEntry, 512> floatToHalfTable;

// Writes the half of x, truncated toward zero; returns dst.
std::uint16_t* floatToHalf(std::uint16_t* dst, float x);
float halfToFloat(std::uint16_t h);
// 0x0000 for a negative x or NaN (but -0.0 gives 0x8000), else floatToHalf(x).
std::uint16_t* floatToHalfClamped(std::uint16_t* dst, float x);

// Four lanes at once: src[0..3] to dst[0..3]. Same results as the one-value operations.
void floatToHalfX4(const float* src, std::uint16_t* dst);
void halfToFloatX4(const std::uint16_t* src, float* dst);
// Three lanes (B, G, R); nothing is written for a fourth.
void floatToHalfX3(const float* src, std::uint16_t* dst);

// Whole rows: count values from src to dst, the path chosen once per call rather than per
// value. Same results as the one-value operations.
void floatToHalfRow(const float* src, std::uint16_t* dst, std::size_t count);
void halfToFloatRow(const std::uint16_t* src, float* dst, std::size_t count);

// The table path alone, for the tables built before start-up and for comparing the paths.
std::uint16_t floatToHalfTablePath(float x);
std::uint16_t floatToHalfF16cPath(float x); // only on processors with F16C
float halfToFloatF16cPath(std::uint16_t h); // only on processors with F16C

} // namespace norv
