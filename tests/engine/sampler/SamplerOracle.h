#pragma once

#include <cstdint>
#include <vector>

// A plain scalar model of the sampler kernels, written straight from their rules and sharing no
// code with them (only the constant Lanczos tables and the half conversions of lib/2D). The
// kernel tests compare every kernel against it bit for bit.
namespace norv::test {

// The two arithmetic families: FmaF16c and Fma fuse each multiply-add and round to nearest; Sse2
// and Generic round every product and truncate.
enum class Family
{
    Fused,
    Unfused,
};

// Pixel formats in slot order.
enum class Fmt
{
    U8 = 0,
    U16 = 1,
    Half = 2,
    Float = 3,
};

int formatBytes(Fmt format);

struct OracleImage
{
    int width = 0;
    int height = 0;
    Fmt format = Fmt::U8;
    std::vector<std::uint8_t> bytes; // rows back to back

    const std::uint8_t* pixel(int x, int y) const
    {
        return bytes.data() + (std::size_t(y) * width + x) * formatBytes(format);
    }
};

// Writes the pixel the kernel of (kind, wrap, family) writes for the image at (x, y). `weightSum`
// receives the sum the acceptance test saw (tap count for the gradients, NaN where none).
void oracleSample(const OracleImage& image, int kind, bool wrap, Family family, double x, double y,
                  std::uint8_t* out, double* weightSum = nullptr);

// The column weights of one axis for a fraction, as the kind forms them (gradients: not used).
std::vector<float> oracleWeights(int kind, Family family, float fraction);

} // namespace norv::test
