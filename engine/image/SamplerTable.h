#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace norv {

class tbaseImageProperties;
struct SamplerTable;
// The kernel sets (engine/sampler/SamplerCpuVariant.h); only the fill routines name one.
enum class SamplerCpuVariant : int;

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

// True for the fifteen kinds above; every other int is no kind.
constexpr bool isValidInterpolationKind(int kind)
{
    return (kind >= 0 && kind <= 12) || kind == 101 || kind == 102;
}

// One kernel: samples the image that holds `table` at source pixel coordinates (x, y), pixel
// centres at the integers, and always writes one whole pixel of its slot's format to `out`: the
// sampled value or the format's empty pixel. Stream kernels let an exception of the row access
// (std::bad_alloc when a block cannot be made resident) pass, with every pin released.
using SampleFn = void (*)(const SamplerTable* table, double x, double y, void* out);
// A row call: samples `count` positions in one call, writing pixel i to out + i * (the slot's pixel
// size) exactly as its slot's kernel would for (coords[i * stride], coords[i * stride + 1]).
// `stride` counts doubles (3 for an array of SourceCoord). The 8-bit bilinear slots take the
// common case (every tap inside) four samples at a time; the rest goes through the kernel.
using SampleRowFn = void (*)(const SamplerTable* table, const double* coords, int stride, int count,
                             void* out);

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

// The kernels of a table that was never filled: each writes the empty pixel of its slot's format,
// white and fully transparent (opacity 0 in half and float), whatever the position.
namespace emptySample {
inline void u8(const SamplerTable*, double, double, void* out)
{
    std::memset(out, 0xFF, 4);
}
inline void u16(const SamplerTable*, double, double, void* out)
{
    std::memset(out, 0xFF, 8);
}
inline void half(const SamplerTable*, double, double, void* out)
{
    static constexpr std::uint16_t pixel[4] = {0x3C00, 0x3C00, 0x3C00, 0x0000};
    std::memcpy(out, pixel, sizeof pixel);
}
inline void single(const SamplerTable*, double, double, void* out)
{
    static constexpr float pixel[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    std::memcpy(out, pixel, sizeof pixel);
}
} // namespace emptySample

inline constexpr std::array<SampleFn, 8> emptySampleSlots = {
    &emptySample::u8, &emptySample::u16, &emptySample::half, &emptySample::single,
    &emptySample::u8, &emptySample::u16, &emptySample::half, &emptySample::single,
};

namespace emptySample {
template <SampleFn Kernel, int Bytes>
void row(const SamplerTable* table, const double* coords, int stride, int count, void* out)
{
    auto* o = static_cast<unsigned char*>(out);
    for (int i = 0; i < count; ++i, coords += stride, o += Bytes) Kernel(table, coords[0], coords[1], o);
}
} // namespace emptySample

inline constexpr std::array<SampleRowFn, 8> emptySampleRowSlots = {
    &emptySample::row<&emptySample::u8, 4>,   &emptySample::row<&emptySample::u16, 8>,
    &emptySample::row<&emptySample::half, 8>, &emptySample::row<&emptySample::single, 16>,
    &emptySample::row<&emptySample::u8, 4>,   &emptySample::row<&emptySample::u16, 8>,
    &emptySample::row<&emptySample::half, 8>, &emptySample::row<&emptySample::single, 16>,
};

// The dispatch record through which one image is sampled. Every in-memory image and every stream
// image holds exactly one; `image` points back at the image that holds it, so a kernel needs only
// the table's address. A table that was never filled holds kernels that write the empty pixel, so
// sampling it is harmless. Filling is done by the thread that prepares the image, before sampling
// threads start; while kernels run the table is only read.
struct SamplerTable
{
    InterpolationKind kind = InterpolationKind::Bilinear;
    std::array<SampleFn, 8> slots = emptySampleSlots;
    // The row calls of the same kernels, slot for slot; filled together with `slots`.
    std::array<SampleRowFn, 8> rowSlots = emptySampleRowSlots;
    // The in-memory image or stream image that holds this table; never changes after construction.
    tbaseImageProperties* image = nullptr;

    SampleFn slot(SamplerSlot s) const { return slots[static_cast<int>(s)]; }
    SampleRowFn rowSlot(SamplerSlot s) const { return rowSlots[static_cast<int>(s)]; }

    // Stores `kind`, then fills the slots with the in-memory kernels of the current variant (the
    // table of a tbaseImageData). An invalid kind is stored and leaves the slots as they were.
    void setKind(int kind);
    // The same with the stream kernels (the table of a stream image).
    void setStreamKind(int kind);
    // Whether the table holds `kind` with the current variant's kernels of that set already.
    bool holds(int kind, bool stream) const;

    // The fill routines: each reads the stored kind and fills the eight slots and their row calls
    // from its own set and source; kinds 2 and 12 get the kernels every set shares; invalid kinds
    // change nothing.
    // The kernels live in the sampler library (SamplerTableFill.cpp), above the images: the
    // image classes hold a table but never fill one.
    void fill(SamplerCpuVariant variant, bool stream);
    void fillStreamFmaF16c();
    void fillStreamFma();
    void fillStreamSse2();
    void fillStreamGeneric();
    void fillMemFmaF16c();
    void fillMemFma();
    void fillMemSse2();
    void fillMemGeneric();
};

} // namespace norv
