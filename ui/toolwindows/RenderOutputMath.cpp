/*
 * Turns output sizes, box rows and aspect ratios into the values the render controls need, as pure
 * functions without shared state. Sizes are full-resolution pixels judged in units of a million;
 * extents are pan and tilt angles in degrees, converted to radians or tangents for comparing width
 * with height.
 */
#include "ui/toolwindows/RenderOutputMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace renderoutput {

namespace {

// Interpolation kinds by row: bilinear, bicubic normal/sharper/softer, the three Lanczos, the
// three splines and nearest neighbour.
constexpr int kindOfRow[] = {0, 1, 3, 4, 6, 7, 8, 9, 10, 11, 12};

// Degrees per radian: dividing by it gives radians, multiplying gives degrees.
constexpr double degrees = 57.29577951308232;

} // namespace

int interpolationKindOfRow(int row)
{
    // Row 2 gives kind 3, as kinds 2 and 5 have no row. A row outside the table, such as the -1 of
    // an empty selection, gives kind 1.
    return row >= 0 && row < int(std::size(kindOfRow)) ? kindOfRow[row] : 1;
}

int interpolationRowOfKind(int kind)
{
    for (int row = 0; row < int(std::size(kindOfRow)); ++row)
        if (kindOfRow[row] == kind)
            return row;
    // Row 1 holds kind 1, so both directions fall back to the same choice.
    return 1;
}

bool rendersToDisk(std::int64_t width, std::int64_t height)
{
    // 40000 x 25020 is 1000.8 megapixels, floored to 1000 and so not above the limit; 40000 x
    // 26000 gives 1040 and goes to disk.
    return std::floor(double(width) * double(height) * 0.000001) > directRenderMegapixels;
}

double proposedScale(std::int64_t width, std::int64_t height, int proposedMegapixels)
{
    // Zero is tested before the clamp, which would otherwise turn it into 10.
    const double p = proposedMegapixels == 0 ? 250.0 : std::clamp(proposedMegapixels, 10, 10000);
    const double pixels = double(width) * double(height);
    // The scale applies to both sides, hence the square root: 40000 x 25000 at a proposal of 250
    // gives sqrt(0.25) = 0.5, that is 20000 x 12500.
    return pixels > p * 1000000.0 ? std::sqrt(p * 1000000.0 / pixels) : 1.0;
}

bool proposesAdaptiveBlend(std::int64_t width, std::int64_t height, int adaptiveMegapixels)
{
    return std::int64_t(adaptiveMegapixels) >= width * height / 1000000;
}

bool aspectPresetExtent(const norv::PanoExtent& e, bool spherical, double r, norv::PanoExtent& out)
{
    // Written as a negated comparison so that a NaN ratio is refused too.
    if (!(r > 0.0))
        return false;
    const double w = (e.panMax - e.panMin) / degrees;
    // Tangents grow without bound towards ±90°, so the tilts are limited before they are measured.
    const double a = std::clamp(e.tiltMin, -70.0, 70.0);
    const double b = std::clamp(e.tiltMax, -70.0, 70.0);
    const double h =
        spherical ? (e.tiltMax - e.tiltMin) / degrees : std::tan(b / degrees) - std::tan(a / degrees);
    if (w == 0.0 || h == 0.0 || r == w / h)
        return false;
    const double q = w / h;
    out = e;
    if (r > q)
    {
        // f is the share of the height to keep. Spherical example: pan 180° and tilts -45..45 give
        // q = 2; for r = 4, f = 0.5 and the tilts become -22.5..22.5.
        const double f = q / r;
        if (spherical)
        {
            const double c = e.tiltMin + (e.tiltMax - e.tiltMin) / 2;
            // The factor is half of the degrees per radian, so it halves the height and converts
            // it in one step.
            out.tiltMin = c - f * h * 28.64788975654116;
            out.tiltMax = c + f * h * 28.64788975654116;
        }
        else
        {
            const double ta = std::tan(a / degrees), tb = std::tan(b / degrees);
            // The centre is the middle angle, not the middle tangent, so each side shrinks towards
            // m by its own distance. Tilts 0..60 with f = 0.5 become about 16.1..49.1, whose
            // tangents differ by 0.866, half of the former 1.732.
            const double m = std::tan((a + (b - a) / 2) / degrees);
            out.tiltMin = std::atan(m - f * (m - ta)) * degrees;
            out.tiltMax = std::atan(m + f * (tb - m)) * degrees;
        }
    }
    else
    {
        // Here r / q is below 1: a pan of 0..180 with q = 2 and r = 1 becomes 45..135.
        const double span = e.panMax - e.panMin;
        const double c = e.panMin + span / 2;
        out.panMin = c - (r / q) * span / 2;
        out.panMax = c + (r / q) * span / 2;
    }
    return true;
}

} // namespace renderoutput
