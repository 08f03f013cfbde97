// Published and hand-computed values for every kind: each case is checked on the scalar model of
// both families and on every kernel set this processor runs.
#include "SamplerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace norv::test {
namespace {

// NaN compares unequal even to itself, so this marker has to be tested with std::isnan and not
// with ==.
constexpr double empty = std::numeric_limits<double>::quiet_NaN();
// Infinity equals itself, so unlike `empty` this marker can be tested with a plain !=. No stored
// fourth channel in the table uses it as a value.
constexpr double any = std::numeric_limits<double>::infinity(); // fourth channel not checked

// One sampling position on one image, with the result for each family. The two expected colours
// differ mainly where an 8-bit result is not whole: the fused sets round it and the unfused sets
// truncate it.
struct CheckCase
{
    const char* name;
    int kind;
    bool wrap;
    // A function and not a finished image, so an image exists only while its own case runs.
    std::function<OracleImage()> image;
    // Whole numbers are pixel centres: x = 0.5 lies halfway between columns 0 and 1, and the left
    // border of the image is at -0.5.
    double x, y;
    double fused;   // colour (all three channels) from the FMA sets; NaN: the empty pixel
    double unfused; // the same from the Sse2 and Generic sets
    // 0 demands the exact value.
    double tolerance;
    double fourth = any;
};

// A uniform U8 image of `value` whose pixel (cx, cy) holds `centre`.
OracleImage u8Spot(int w, int h, double value, int cx, int cy, double centre)
{
    // The fourth channel is transparency in 8-bit images, so 0 is opaque here, while the float and
    // half images hold opacity and use 1.
    OracleImage image = makeImage(Fmt::U8, w, h, {value, value, value, 0});
    setPixel(image, cx, cy, {centre, centre, centre, 0});
    return image;
}

// Float image whose value is `f(x, y)`, opaque.
OracleImage floatField(int w, int h, const std::function<double(int, int)>& f)
{
    OracleImage image = makeImage(Fmt::Float, w, h, {0, 0, 0, 1});
    // `f` is called three times for each pixel, once per colour channel, so it must return the
    // same value for the same arguments or the pixel would not be grey.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setPixel(image, x, y, {f(x, y), f(x, y), f(x, y), 1});
    return image;
}

// 0 in columns 0 to 5, 100 from column 6 on.
OracleImage floatEdge()
{
    // The step lies between columns 5 and 6, and the gradient cases slide across it. Kind 101
    // gives 0 at x = 4, 25 at 4.5 and 50 at 5 and 5.5. Kind 102 already gives 16.67 at x = 4,
    // because it reaches further.
    return floatField(16, 12, [](int x, int) { return x <= 5 ? 0.0 : 100.0; });
}

// 0 in columns 0 to 6, 200 from column 7 on.
OracleImage u8Edge()
{
    // At x = 6.4 kind 102 gives 200 * 4 / 9 = 88.9, which the fused sets round to 89 and the
    // unfused sets truncate to 88. Kind 101 gives exactly 100 there, the same in both.
    return columnImage(Fmt::U8, 16, 12, {0, 0, 0, 0, 0, 0, 0, 200, 200, 200, 200, 200, 200, 200, 200, 200},
                       0);
}

// Near a border the weight inside the image decides whether a sample is made. For the bilinear,
// Lanczos and spline kinds a sum of exactly 0.5 is still too little and gives the empty pixel.
// Kind 2 looks at the weight left out instead: 0.2265625 at x = -0.25 passes, but the same on both
// axes adds up to 0.453 and fails, as it is above 0.25.
const std::vector<CheckCase>& cases()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A column list shorter than the image repeats: {100, 60} gives 100, 60, 100, 60 and so
    // on. The gradient kinds count taps: 101 accepts 12 inside and refuses 9, and 102 accepts 30
    // and refuses 25. Their missing taps act as 0, so even a flat image has a gradient at the
    // border: 77 * 2 / 3 = 51.3 gives 51.
    static const std::vector<CheckCase> list = {
        // Bilinear.
        {"bilinear 10|11 halfway rounds the tie to even", 0, false,
         [] {
             // The mean is 10.5. Rounding half to even and truncation both give 10, so this case
             // alone does not tell the families apart; the next one does.
             return columnImage(Fmt::U8, 4, 3, {10, 11, 12, 13}, 0);
         },
         0.5, 1, 10, 10, 0},
        {"bilinear 11|12 halfway rounds up to even", 0, false,
         [] {
             // The mean is 11.5: half to even goes up to 12 in the fused sets, and truncation
             // leaves 11 in the unfused ones.
             return columnImage(Fmt::U8, 4, 3, {10, 11, 12, 13}, 0);
         },
         1.5, 1, 12, 11, 0},
        {"bilinear mean of four with the upper-left fourth channel", 0, false,
         [] {
             // The colours average to (10 + 20 + 30 + 40) / 4 = 25, but the fourth channel is
             // copied from one pixel. The four different values show which one; a mean would be
             // 3.25.
             OracleImage i = makeImage(Fmt::U8, 2, 2, {10, 10, 10, 7});
             setPixel(i, 1, 0, {20, 20, 20, 1});
             setPixel(i, 0, 1, {30, 30, 30, 2});
             setPixel(i, 1, 1, {40, 40, 40, 3});
             return i;
         },
         0.5, 0.5, 25, 25, 0, 7},
        {"bilinear corner weight 0.49 is too little", 0, false, [] { return u8Spot(4, 4, 90, 0, 0, 90); },
         -0.3, -0.3, empty, empty, 0},
        {"bilinear -0.4 takes column 0 alone", 0, false,
         [] {
             // Column 0 has weight 0.6 and the column outside has 0.4. As 0.6 is above 0.5 the
             // sample is accepted and divided by the weight inside, giving 100 and not 60.
             return columnImage(Fmt::U8, 4, 5, {100, 0}, 9);
         },
         -0.4, 3, 100, 100, 1, 9},
        {"bilinear weight 0.5 at -0.5 is too little", 0, false,
         [] { return columnImage(Fmt::U8, 4, 5, {100}, 0); }, -0.5, 3, empty, empty, 0},
        {"bilinear weight 0.5 at W - 0.5 is too little", 0, false,
         [] { return columnImage(Fmt::U8, 4, 5, {100}, 0); }, 3.5, 3, empty, empty, 0},
        {"bilinear wrap blends the last column into column 0", 0, true,
         [] {
             // x = 3.75 gives column 3 the weight 0.25 and column 0 the weight 0.75, so 120 * 0.25
             // = 30. Only pixel (0, 1) holds a 5, which shows that the fourth channel follows the
             // nearer column across the seam.
             OracleImage i = columnImage(Fmt::U8, 4, 3, {0, 40, 80, 120}, 0);
             setPixel(i, 0, 1, {0, 0, 0, 5});
             return i;
         },
         3.75, 1, 30, 30, 0, 5},
        {"bilinear wrap at W + 0.25 samples like 0.25", 0, true,
         [] {
             // One width less is 0.25, where 0 * 0.75 + 40 * 0.25 = 10.
             return columnImage(Fmt::U8, 4, 3, {0, 40, 80, 120}, 0);
         },
         4.25, 1, 10, 10, 0},
        {"bilinear keeps a negative float sum at 0", 0, false,
         [] {
             // The mean of -1 and -2 is -1.5, and the negative result is raised to 0 even though
             // floats could hold it.
             return columnImage(Fmt::Float, 4, 3, {-1, -2, 0, 0}, 1);
         },
         0.5, 1, 0, 0, 0},

        // Bicubic: overshoot saturates, the root domain keeps floats positive.
        {"bicubic overshoot above 255 saturates", 1, false,
         [] {
             // At fraction 0.25 the weight of column 0 is -0.10546875. The other three add up to
             // 1.10546875, so the sum is 255 * 1.10546875 = 281.9.
             return columnImage(Fmt::U8, 6, 3, {0, 255, 255, 255, 255, 255}, 0);
         },
         1.25, 1, 255, 255, 0},
        {"bicubic undershoot below 0 clamps", 1, false,
         [] {
             // The mirror case: 255 * -0.10546875 = -26.9, which must not wrap round to a large
             // byte.
             return columnImage(Fmt::U8, 6, 3, {255, 0, 0, 0, 0, 0}, 0);
         },
         1.25, 1, 0, 0, 0},
        {"sharp bicubic overshoot saturates", 3, false,
         [] {
             // Kind 3 has the stronger outer weight -0.140625, so the sum rises to 290.9.
             return columnImage(Fmt::U8, 6, 3, {0, 255, 255, 255, 255, 255}, 0);
         },
         1.25, 1, 255, 255, 0},
        {"float bicubic 4,0,0,0 squares -0.2109375", 1, false,
         [] {
             // Kind 1 filters the square roots of float samples and squares the sum: the root of 4
             // is 2, 2 * -0.10546875 = -0.2109375, and its square is 0.0444946. The negative lobe
             // therefore comes out positive.
             return columnImage(Fmt::Float, 6, 3, {4, 0, 0, 0, 0, 0}, 1);
         },
         1.25, 1, 0.0444946289, 0.0444946289, 1e-7},
        {"float bicubic of a constant 4 is 4", 1, false, [] { return columnImage(Fmt::Float, 6, 6, {4}, 1); },
         2.3, 2.7, 4, 4, 2e-6},
        {"float bicubic: a negative tap of weight 0 zeroes its channel", 1, false,
         [] {
             // At a pixel centre column 2 has weight 0, but the root of -1 is NaN, and NaN times 0
             // is still NaN. The weight cannot cancel the bad tap, and the whole channel ends at
             // 0.
             return columnImage(Fmt::Float, 6, 3, {4, 4, -1, 4, 4, 4}, 1);
         },
         1, 1, 0, 0, 0},
        {"half bicubic of -4 everywhere gives 16", 1, false,
         [] { return columnImage(Fmt::Half, 6, 6, {-4}, 1); }, 2.5, 2.25, 16, 16, 0},
        {"half bicubic of -0.25 at a centre gives 0.0625", 1, false,
         [] { return columnImage(Fmt::Half, 6, 6, {-0.25}, 1); }, 2, 2, 0.0625, 0.0625, 0},
        {"soft bicubic of -0.5 at a centre gives 0.25", 4, false,
         [] { return columnImage(Fmt::Half, 6, 6, {-0.5}, 1); }, 3, 3, 0.25, 0.25, 0},

        // Lanczos.
        {"Lanczos2 at fraction 0.5 over 0,100,200,40", 5, false,
         [] {
             // The taps are columns 1 to 4 with the weights -0.0625, 0.5625, 0.5625 and -0.0625:
             // 300 * 0.5625 - 40 * 0.0625 = 166.25. The 7 and the 9 lie just outside the taps and
             // would change the result if they were read.
             return columnImage(Fmt::U8, 6, 6, {7, 0, 100, 200, 40, 9}, 4);
         },
         2.5, 2, 166, 166, 0, 4},
        {"Lanczos2 overshoot 286.875 saturates", 5, false,
         [] {
             // Both inner taps hold 255, so the sum is 255 * 1.125 = 286.875.
             return columnImage(Fmt::U8, 6, 6, {0, 0, 255, 255, 0, 0}, 0);
         },
         2.5, 2, 255, 255, 0},
        {"Lanczos2 undershoot clamps", 5, false,
         [] {
             // Only the two outer taps hold 255, so the sum is 255 * -0.125 = -31.875.
             return columnImage(Fmt::U8, 6, 6, {0, 255, 0, 0, 255, 0}, 0);
         },
         2.5, 2, 0, 0, 0},
        {"Lanczos2 100 among 255 at its centre: truncation shows one less", 5, false,
         [] { return u8Spot(20, 20, 255, 10, 10, 100); }, 10, 10, 100, 99, 0},
        {"Lanczos3 100 among 255 at its centre", 6, false, [] { return u8Spot(20, 20, 255, 10, 10, 100); },
         10, 10, 100, 99, 0},
        {"Lanczos4 100 among 255 at its centre", 7, false, [] { return u8Spot(20, 20, 255, 10, 10, 100); },
         10, 10, 100, 99, 0},
        {"Lanczos8 100 among 255 at its centre", 8, false, [] { return u8Spot(20, 20, 255, 10, 10, 100); },
         10, 10, 100, 99, 0},
        {"Lanczos2 at -0.4995 reads row 512, inside sum 0.5", 5, false,
         [] { return columnImage(Fmt::U8, 8, 5, {50}, 0); }, -0.4995, 2, empty, empty, 0},
        {"Lanczos2 at -0.499 reads row 513 and samples", 5, false,
         [] { return columnImage(Fmt::U8, 8, 5, {50}, 0); }, -0.499, 2, 50, 50, 1},

        // Splines.
        {"Spline16 on a constant 10 just off a centre", 9, false,
         [] { return columnImage(Fmt::U8, 8, 5, {10}, 0); }, 3.003, 2, 10, 9, 0},
        {"Spline16 in a one-pixel-wide image: nearest column outside", 9, false,
         [] { return columnImage(Fmt::U8, 1, 6, {10}, 0); }, 0.52, 3, empty, empty, 0},
        {"Spline16 at -0.5: inside weights sum to 0.5", 9, false,
         [] { return columnImage(Fmt::U8, 6, 6, {10}, 0); }, -0.5, 3, empty, empty, 0},
        {"Spline36 half 2.0 comes back truncated to 0x3FFF", 10, false,
         [] { return columnImage(Fmt::Half, 8, 8, {2}, 1); }, 4, 4, 1.9990234375, 1.9990234375, 0},
        {"Spline64 half 0.5 comes back as 0x37FF", 11, false,
         [] { return columnImage(Fmt::Half, 9, 9, {0.5}, 1); }, 4, 4, 0.49975586, 0.49975586, 1e-8},
        {"Spline16 half 3.0 comes back unchanged", 9, false,
         [] { return columnImage(Fmt::Half, 6, 6, {3}, 1); }, 2, 2, 3, 3, 0},
        {"Spline16 float 2.0 comes back as 1.99999988", 9, false,
         [] { return columnImage(Fmt::Float, 6, 6, {2}, 1); }, 2, 2, 0x1.fffffep0, 0x1.fffffep0, 0},
        {"half overshoot from 65536 up gives 65504 in every set", 9, false,
         [] {
             // Column 0 is 0 and has the weight -23 / 320, so the other taps add up to 65504 * 343
             // / 320, about 70212. That is beyond the largest finite half, 65504, and must not
             // turn into infinity.
             return columnImage(Fmt::Half, 6, 3, {0, 65504, 65504, 65504, 65504, 65504}, 1);
         },
         1.25, 1, 65504, 65504, 0},

        // Gradient magnitude.
        {"Gradient4 of a flat 77 at the border (12 taps)", 101, false,
         [] { return columnImage(Fmt::U8, 12, 12, {77}, 0); }, 0, 5, 51, 51, 0},
        {"Gradient6 of a flat 77 at the border (30 taps)", 102, false,
         [] { return columnImage(Fmt::U8, 12, 12, {77}, 0); }, 1, 5, 15, 15, 0},
        {"Gradient4 of a flat float 100 at x = 0", 101, false,
         [] { return columnImage(Fmt::Float, 12, 12, {100}, 1); }, 0, 5.5, 66.666664, 66.666664, 1e-4},
        {"Gradient4 of a flat float 100 at x = 0.3", 101, false,
         [] { return columnImage(Fmt::Float, 12, 12, {100}, 1); }, 0.3, 5.5, 46.666664, 46.666664, 1e-3},
        {"Gradient4 of a flat image inside is 0", 101, false,
         [] { return columnImage(Fmt::U8, 12, 12, {77}, 0); }, 5.5, 5.5, 0, 0, 0},
        {"Gradient4 on a 0|100 edge at x = 5", 101, false, floatEdge, 5, 5, 50, 50, 1e-4},
        {"Gradient4 on a 0|100 edge at x = 5.5", 101, false, floatEdge, 5.5, 5, 50, 50, 1e-4},
        {"Gradient4 on a 0|100 edge at x = 4.5", 101, false, floatEdge, 4.5, 5, 25, 25, 1e-4},
        {"Gradient4 on a 0|100 edge at x = 4", 101, false, floatEdge, 4, 5, 0, 0, 1e-4},
        {"Gradient6 on a 0|100 edge at x = 6", 102, false, floatEdge, 6, 5, 400.0 / 9, 400.0 / 9, 1e-4},
        {"Gradient6 on a 0|100 edge at x = 4.5", 102, false, floatEdge, 4.5, 5, 30.555555, 30.555555, 1e-4},
        {"Gradient6 on a 0|100 edge at x = 4", 102, false, floatEdge, 4, 5, 16.666666, 16.666666, 1e-4},
        {"Gradient4 of a ramp of 3 per pixel is 3", 101, false,
         [] { return floatField(16, 12, [](int x, int) { return 3.0 * x; }); }, 7.3, 5.6, 3, 3, 1e-5},
        {"Gradient6 of a ramp of 3 per pixel is 11/3", 102, false,
         [] { return floatField(16, 12, [](int x, int) { return 3.0 * x; }); }, 7.3, 5.6, 11.0 / 3, 11.0 / 3,
         1e-5},
        {"Gradient4 adds the derivatives of column + row", 101, false,
         [] { return floatField(16, 12, [](int x, int y) { return double(x + y); }); }, 7.7, 5.2, 2, 2, 1e-5},
        {"Gradient4 on an 8-bit 0|200 edge", 101, false, [] { return u8Edge(); }, 6.4, 5, 100, 100, 0},
        {"Gradient6 on an 8-bit 0|200 edge rounds or truncates 88.9", 102, false, [] { return u8Edge(); },
         6.4, 5, 89, 88, 0},
        {"Gradient4 at (0.3, 0.3): 9 taps are too few", 101, false,
         [] { return columnImage(Fmt::U8, 12, 12, {77}, 0); }, 0.3, 0.3, empty, empty, 0},
        {"Gradient4 at (0.3, 1.3): 12 taps", 101, false, [] { return columnImage(Fmt::U8, 12, 12, {77}, 0); },
         0.3, 1.3, 36, 35, 0},
        {"Gradient6 at (1.3, 1.3): 25 taps are too few", 102, false,
         [] { return columnImage(Fmt::U8, 12, 12, {77}, 0); }, 1.3, 1.3, empty, empty, 0},
        {"Gradient4 at x = -0.5: two columns inside", 101, false,
         [] { return columnImage(Fmt::U8, 12, 12, {77}, 0); }, -0.5, 5, empty, empty, 0},
        {"Gradient6 at x = 0.9: four columns inside", 102, false,
         [] { return columnImage(Fmt::U8, 12, 12, {77}, 0); }, 0.9, 5, empty, empty, 0},
        {"Gradient4 wrap at 0.3 on a flat image is 0", 101, true,
         [] { return columnImage(Fmt::U8, 12, 12, {77}, 0); }, 0.3, 5, 0, 0, 0},

        // Alpha-renormalising bicubic.
        {"alpha bicubic of 100 at fraction 0.4 truncates 99.99997", 2, false,
         [] { return columnImage(Fmt::U8, 8, 5, {100}, 0); }, 3.4, 2, 99, 99, 0, 0},
        {"alpha bicubic of 100 at fraction 0.5", 2, false,
         [] { return columnImage(Fmt::U8, 8, 5, {100}, 0); }, 3.5, 2, 100, 100, 0, 0},
        {"alpha bicubic at -0.25 leaves out T = 0.2265625", 2, false,
         [] { return columnImage(Fmt::U8, 8, 5, {100}, 0); }, -0.25, 2, 100, 100, 1},
        {"alpha bicubic at -0.3: T above 0.25", 2, false, [] { return columnImage(Fmt::U8, 8, 5, {100}, 0); },
         -0.3, 2, empty, empty, 0},
        {"alpha bicubic at (-0.25, -0.25): the two axes add up", 2, false,
         [] { return columnImage(Fmt::U8, 8, 5, {100}, 0); }, -0.25, -0.25, empty, empty, 0},
        {"alpha bicubic: transparency 254 is colour", 2, false,
         [] { return columnImage(Fmt::U8, 8, 5, {100}, 254); }, 3, 2, 100, 100, 0, 254},
        {"alpha bicubic: transparency 255 at the centre is left out", 2, false,
         [] { return columnImage(Fmt::U8, 8, 5, {100}, 255); }, 3, 2, empty, empty, 0},
        {"alpha bicubic: half opacity -0 is left out", 2, false,
         [] { return columnImage(Fmt::Half, 8, 5, {0.25}, -0.0); }, 3, 2, empty, empty, 0},
        {"alpha bicubic: opacity -0.5 counts and comes out as +0", 2, false,
         [] { return columnImage(Fmt::Float, 8, 5, {0.25}, -0.5); }, 3, 2, 0.25, 0.25, 0, 0},
        {"alpha bicubic wrap at W + 0.25 samples like 0.25", 2, true,
         [] { return columnImage(Fmt::U8, 8, 5, {100, 60}, 0); }, 8.25, 2, 93, 93, 0},

        // Nearest neighbour: column value 10 x + 1.
        {"nearest at 2.5 takes column 3", 12, false,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 0); }, 2.5, 1, 31, 31, 0},
        {"nearest at 2.49 takes column 2", 12, false,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 0); }, 2.49, 1, 21, 21, 0},
        {"nearest at -1.2 takes column 0", 12, false,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 0); }, -1.2, 1, 1, 1, 0},
        {"nearest at -1.5 is outside", 12, false,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 0); }, -1.5, 1, empty, empty, 0},
        {"nearest at W - 0.5 is outside", 12, false,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 0); }, 4.5, 1, empty, empty, 0},
        {"nearest wrap at W - 0.5 takes column 0", 12, true,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 0); }, 4.5, 1, 1, 1, 0},
        {"nearest wrap at W + 3.2 takes column 3", 12, true,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 0); }, 8.2, 1, 31, 31, 0},
        {"nearest wrap at 2W - 0.5 is outside", 12, true,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 0); }, 9.5, 1, empty, empty, 0},
        {"nearest wrap at -1.6 is outside", 12, true,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 0); }, -1.6, 1, empty, empty, 0},
        {"nearest at H - 0.5 is outside", 12, true,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 0); }, 2, 2.5, empty, empty, 0},
        {"nearest keeps a transparent pixel's colour", 12, false,
         [] { return columnImage(Fmt::U8, 5, 3, {1, 11, 21, 31, 41}, 255); }, 1, 1, 11, 11, 0, 255},
    };
    // The nearest cases at the end of the list fix how far wrapping reaches. With W = 5, x = 8.2
    // goes to column 8, and one width less is column 3. At 9.5 it is column 10, which one width
    // less still leaves at 5, outside the image.
    return list;
}

// Checks `out` against the expected colour (or the empty pixel) and fourth channel.
void expectPixel(const CheckCase& c, Fmt format, double expected, const std::uint8_t* out, const char* who)
{
    SCOPED_TRACE(who);
    if (std::isnan(expected)) {
        // The empty pixel is compared byte by byte with all its channels, so `fourth` plays no
        // part in these cases.
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + formatBytes(format)), emptyPixel(format));
        // Without this return the checks below would compare against NaN and fail.
        return;
    }
    const Colour got = loadPixel(format, out);
    EXPECT_NEAR(got.b, expected, c.tolerance);
    EXPECT_NEAR(got.g, expected, c.tolerance);
    EXPECT_NEAR(got.r, expected, c.tolerance);
    if (c.fourth != any) {
        EXPECT_EQ(got.a, c.fourth);
    }
}

// Each case first runs on the two scalar models, which need no special processor, and then on the
// kernel sets available here. A wrong expected value thus shows up in a model as well, while a
// fault in one set shows up under the name of that set.
TEST(SamplerCheckValues, EveryKindGivesThePublishedValues)
{
    for (const CheckCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const OracleImage image = c.image();
        const auto mem = toMemImage(image);
        // Large enough for the widest pixel, four floats of 4 bytes. The second model overwrites
        // the result of the first, so each has to be checked before the next call.
        std::uint8_t out[16];
        oracleSample(image, c.kind, c.wrap, Family::Fused, c.x, c.y, out);
        expectPixel(c, image.format, c.fused, out, "fused model");
        oracleSample(image, c.kind, c.wrap, Family::Unfused, c.x, c.y, out);
        expectPixel(c, image.format, c.unfused, out, "unfused model");
        for (SamplerCpuVariant v : availableVariants()) {
            const auto got = sampleMem(*mem, v, c.kind, image.format, c.wrap, c.x, c.y);
            // A kernel set is held to the column of its own family, since the two may differ by
            // one step in 8 bits.
            expectPixel(c, image.format, familyOf(v) == Family::Fused ? c.fused : c.unfused, got.data(),
                        samplerCpuVariantName(v));
        }
    }
}

// The weights of one axis at typical fractions, exact in single precision.
TEST(SamplerCheckValues, CubicAndSplineWeightsAtTypicalFractions)
{
    struct WeightCase
    {
        int kind;
        float fraction;
        std::vector<double> weights;
        double tolerance;
    };
    // Each row adds up to 1, and at fraction 0 the whole weight sits on the tap just left of the
    // middle. The cubic kinds share one formula with a different sharpness: the first weight at
    // 0.25 is 0.140625 times -0.75 for kind 1, -1 for kind 3 and -0.5 for kind 4. Their weights
    // are sums of powers of two and fit a float exactly; fractions over 152, 320 or 568 do not,
    // hence the 1e-7.
    const WeightCase weightCases[] = {
        {1, 0.0f, {0, 1, 0, 0}, 0},
        {1, 0.25f, {-0.10546875, 0.87890625, 0.26171875, -0.03515625}, 0},
        {1, 0.5f, {-0.09375, 0.59375, 0.59375, -0.09375}, 0},
        {1, 0.75f, {-0.03515625, 0.26171875, 0.87890625, -0.10546875}, 0},
        {1, 1.0f, {0, 0, 1, 0}, 0},
        {3, 0.25f, {-0.140625, 0.890625, 0.296875, -0.046875}, 0},
        {3, 0.5f, {-0.125, 0.625, 0.625, -0.125}, 0},
        {4, 0.25f, {-0.0703125, 0.8671875, 0.2265625, -0.0234375}, 0},
        {4, 0.5f, {-0.0625, 0.5625, 0.5625, -0.0625}, 0},
        {9, 0.0f, {0, 1, 0, 0}, 0},
        {9, 0.5f, {-0.075, 0.575, 0.575, -0.075}, 1e-7},
        {9, 0.25f, {-23.0 / 320, 273.0 / 320, 83.0 / 320, -13.0 / 320}, 1e-7},
        {10, 0.0f, {0, 0, 1, 0, 0, 0}, 0},
        {10, 0.5f, {3.0 / 152, -9.0 / 76, 91.0 / 152, 91.0 / 152, -9.0 / 76, 3.0 / 152}, 1e-7},
        {11, 0.0f, {0, 0, 0, 1, 0, 0, 0, 0}, 0},
        {11,
         0.5f,
         {-3.0 / 568, 9.0 / 284, -9.0 / 71, 341.0 / 568, 341.0 / 568, -9.0 / 71, 9.0 / 284, -3.0 / 568},
         1e-7},
    };
    for (const WeightCase& c : weightCases)
        for (Family family : {Family::Fused, Family::Unfused}) {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " at " << c.fraction
                                            << (family == Family::Fused ? " fused" : " unfused"));
            const std::vector<float> w = oracleWeights(c.kind, family, c.fraction);
            // Stops the test on a wrong tap count, because the loop below indexes both lists with
            // the same k.
            ASSERT_EQ(w.size(), c.weights.size());
            for (std::size_t k = 0; k < w.size(); ++k)
                EXPECT_NEAR(w[k], c.weights[k], c.tolerance) << "tap " << k;
        }
}

// Weight sums near a corner and an edge decide acceptance.
TEST(SamplerCheckValues, InsideWeightSumsNearTheBorder)
{
    struct SumCase
    {
        int kind;
        double x, y;
        double sum;
        double tolerance;
    };
    // At x = -0.25 kind 1 keeps 0.87890625 - 0.10546875 = 0.7734375 inside. At x = 0.5 only a
    // negative tap of -0.09375 falls outside, so the sum rises above 1 to 1.09375. At (-0.3, -0.3)
    // the sharpness decides: kind 1 reaches 0.520, above the limit of 0.5, and kind 3 only 0.490.
    const SumCase sumCases[] = {
        {1, -0.25, 2, 0.7734375, 0},  {1, -0.3, -0.3, 0.520, 1e-3},  {3, -0.3, -0.3, 0.490, 1e-3},
        {4, -0.3, -0.3, 0.551, 1e-3}, {1, -0.4, -0.4, 0.3745, 1e-4}, {5, -0.25, 2, 0.7847, 1e-4},
        {9, -0.4, 2, 0.616, 1e-6},    {1, 0.5, 2, 1.09375, 0},
    };
    // The sums come from position and image size, so a flat image will do. Row 2 is a pixel
    // centre, where the vertical axis contributes a factor of 1.
    const OracleImage image = columnImage(Fmt::U8, 8, 6, {50}, 0);
    for (const SumCase& c : sumCases)
        for (Family family : {Family::Fused, Family::Unfused}) {
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " at (" << c.x << ", " << c.y << ")");
            std::uint8_t out[4];
            double sum = 0;
            // The optional last argument receives the weight sum inside the image. The pixel in
            // `out` is not looked at here.
            oracleSample(image, c.kind, false, family, c.x, c.y, out, &sum);
            EXPECT_NEAR(sum, c.sum, c.tolerance);
        }
}

} // namespace
} // namespace norv::test
