#pragma once

#include "engine/geometry/GeometryTypes.h"
#include "engine/image/PixelTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace norv {
class RenderDestination;
class PixelConverter;
class PostProcessingSettings;
class SamplerContext;
} // namespace norv

// What every row kernel shares: its signature, the parameter block a render fills, the blend
// and weight modes and the one lock the kernels take. A row kernel puts one source image into one
// segment of one destination row; see RowKernelTable for how a render reaches it.
namespace norv::QMRenderer {

// SourceCoord (from the mapping) holds one destination column's source position in x and y and,
// in z, the normalised distance of that position from the sampled image's centre (its radius:
// distance times the image's inverse half diagonal). x not above -1, or not a number, means the
// column has no source pixel; a negative radius means it has not been computed yet, and the
// correcting kernels compute and store it on first use. The coordinate buffer is the calling
// thread's own scratch, so that store needs no lock.

struct RowKernelContext;

// One row segment: image index, row (in the render's coordinates), the half-open column range
// [xStart, xEnd), the coordinates indexed by the column itself (the pointer is biased back by
// xStart) and the context. Returns nothing and reports nothing.
using RowKernelFn = void (*)(std::int32_t imageIndex, std::int32_t row, std::int32_t xStart,
                             std::int32_t xEnd, SourceCoord* coords, RowKernelContext* context);

// Called by a render when every row above `row` is finished: frees the stream sources it passed.
using RowReleaseFn = void (*)(std::int32_t row, std::vector<SamplerContext>* samplers);

// How a sample is combined with the destination pixel (RowKernelContext::blendMode). Values
// outside 0..5 blend nothing: the sample is taken but no pixel is written.
namespace BlendMode {
inline constexpr std::int32_t FillEmpty = 0;             // only empty destination pixels are rendered
inline constexpr std::int32_t Overwrite = 1;             // the sample replaces the pixel
inline constexpr std::int32_t Average = 2;               // colour halved and summed, transparency kept
inline constexpr std::int32_t Over = 3;                  // the sample over the pixel by its transparency
inline constexpr std::int32_t AlphaCrossfade = 4;        // the more opaque one wins, mixed near equality
inline constexpr std::int32_t OverRaiseTransparency = 5; // Over, then transparency at least the sample's + 1
} // namespace BlendMode

// The project's HDR mode as the kernels see it (RowKernelContext::weightMode). 4 to 6 pin the
// weight row without writing it; any other value is None.
namespace WeightMode {
inline constexpr std::int32_t None = 0;
inline constexpr std::int32_t ExposureFusion = 1;
inline constexpr std::int32_t Hdr = 2;
inline constexpr std::int32_t SingleImageFusion = 3;
} // namespace WeightMode

// The kernel options that a RowRenderMode (0..6) stands for.
struct RowRenderOptions
{
    bool correction = false;
    bool to15Bit = false;
    bool background = false;
    bool opaque = false;
    bool fade = false;
};

// Options of a RowRenderMode; false for a value outside 0..6 (such a mode selects no kernels).
bool rowRenderOptions(std::int32_t mode, RowRenderOptions* out);

// The exposure-fusion parameters of the post-processing settings, as the weight kernels read
// them. Defaults are those of fresh settings; the two factors are derived from the widths and
// must be kept consistent by whoever changes a width (setWidths does).
struct FusionParameters
{
    float fusionMidLevel = 0.5f;    // brightness at which the exposedness peaks
    float fusionWidthDark = 0.0f;   // added to the base width below the mid level
    float fusionWidthBright = 0.0f; // added above it; also weakens the damping near black and white
    float fusionBaseWidth = 0.18f;
    float fusionFactorBright = 15.432098f; // 1 / (2 (fusionWidthBright + fusionBaseWidth)^2)
    float fusionFactorDark = 15.432098f;   // 1 / (2 (fusionWidthDark + fusionBaseWidth)^2)
    float fusionExposednessWeight = 1.0f;
    float fusionSaturationWeight = 0.5f;
    bool fusionPerceptual = true; // channels pass a perceptual curve before they are measured

    // Sets both widths and recomputes both factors in single precision.
    void setWidths(float dark, float bright);
};

// The exposure-fusion fields of a panorama's post-processing settings (target brightness, the
// shadow and light separations with their derived factors, the base width, and the weights and
// curve switch the settings' constructor fixes).
FusionParameters fusionParametersOf(const PostProcessingSettings& settings);

// The parameter block of one render, filled on the render's stack before its RowKernelTable is
// built and alive until the render returns. Kernels only read it, from every worker at once.
// The kernel calls sampling one stream source at this moment. Every worker enters and leaves a
// call for each row segment, so the count is kept without a lock: a call counts itself, then looks
// whether a release is deciding about its source; a release says so, then looks at the count.
// Both in sequentially consistent order, so one of the two always sees the other: either the
// release sees the call and keeps the image, or the call sees the release and waits for it under
// highestRowLock (and then finds the image kept, or gone and reopened by its sampler).
struct StreamCallCount
{
    std::atomic<int> calls{0};
    std::atomic<bool> releasing{false};
};

struct RowKernelContext
{
    std::vector<SamplerContext>* samplers = nullptr; // one per source image; kernels use [imageIndex]
    RenderDestination* destination = nullptr;
    std::int32_t xOffset = 0;   // added to every column of the pixel rows (never to weight rows)
    std::int32_t rowOffset = 0; // added to the row
    std::int32_t blendMode = BlendMode::Overwrite;
    // Read only by the RowKernelTable constructor, and only for destinations with a weight plane.
    std::int32_t weightMode = WeightMode::None;
    FusionParameters fusion;
    // Working space <-> linear reference space; used by the weight kernels. Null means the
    // program-wide default converter.
    const PixelConverter* converter = nullptr;
    // Written by background kernels where there is no sample, one per destination format.
    PixelRgba8 background8{255, 255, 255, 255};
    PixelRgba16 background16{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    PixelRgbaHalf backgroundHalf{0x3C00, 0x3C00, 0x3C00, 0x0000};
    PixelRgbaFloat backgroundFloat{1.0f, 1.0f, 1.0f, 0.0f};

    // Set by the RowKernelTable built on this context while it exists: one counter per sampler
    // context of the kernel calls that are sampling a stream source at this moment, so that a
    // row release never frees an image still in use.
    StreamCallCount* streamCallsInFlight = nullptr;
};

// Sets the four background pixels consistently from one 8-bit colour (B, G, R, transparency):
// 16-bit each byte times 257, half and float through the converter (null: the default one).
void setRowKernelBackground(RowKernelContext& context, const PixelRgba8& colour);

// The one lock of the row kernels: guards SamplerContext::highestRow (and the counters of calls
// in flight), and serves the seam optimiser's best-cost record. A kernel takes it only while it
// holds no row, so no lock order arises. Re-entrant like every critical section of the engine;
// lives for the whole program.
extern std::recursive_mutex highestRowLock;

} // namespace norv::QMRenderer
