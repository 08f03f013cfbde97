#pragma once

#include <array>

namespace norv {

class tbaseImageProperties;
struct SamplerTable;

// How an image is sampled between its pixels. Stored as a plain int in the table: a table may
// hold a value that is no kind (its slots then keep the kernels of the last valid fill).
enum class InterpolationKind : int
{
    Bilinear = 0,
    Bicubic = 1,      // cubic convolution, a = -0.75
    BicubicAlpha = 2, // a = -0.75, renormalised over the non-transparent taps
    BicubicSharp = 3, // a = -1
    BicubicSoft = 4,  // a = -0.5
    Lanczos2 = 5,
    Lanczos3 = 6,
    Lanczos4 = 7,
    Lanczos8 = 8,
    Spline16 = 9,
    Spline36 = 10,
    Spline64 = 11,
    Nearest = 12,
    Gradient4 = 101, // gradient magnitude
    Gradient6 = 102,
};

// One kernel: samples the image that holds `table` at source pixel coordinates (x, y), pixel
// centres at the integers, and always writes one whole pixel of its slot's format to `out`: the
// sampled value or the format's empty pixel.
using SampleFn = void (*)(const SamplerTable* table, double x, double y, void* out);

// Slot order of a table. The wrap slots treat the image as a full circle horizontally.
enum class SamplerSlot : int
{
    U8 = 0,    // PixelRgba8
    U16 = 1,   // PixelRgba16 (also the signed 16-bit layout)
    Half = 2,  // PixelRgbaHalf
    Float = 3, // PixelRgbaFloat
    U8Wrap = 4,
    U16Wrap = 5,
    HalfWrap = 6,
    FloatWrap = 7,
};

// The dispatch record through which one image is sampled. Every in-memory image and every stream
// image holds exactly one; `image` points back at the image that holds it, so a kernel needs only
// the table's address. Image constructors set `image` and leave the slots empty: an image is
// sampled only after its table has been filled for a valid kind. Filling is done by the thread
// that prepares the image, before sampling threads start; while kernels run the table is only read.
struct SamplerTable
{
    InterpolationKind kind = InterpolationKind::Bilinear;
    std::array<SampleFn, 8> slots{};
    // The in-memory image or stream image that holds this table; never changes after construction.
    tbaseImageProperties* image = nullptr;

    SampleFn slot(SamplerSlot s) const { return slots[static_cast<int>(s)]; }
};

} // namespace norv
