/*
 * Turns a pair of pixel types, the render options and a weight mode into a row kernel pointer. A
 * request first has its pixel types converted to kernel formats and is matched against a table of
 * selectors, one per combination of destination, source, correction and 15-bit flag. The matched
 * selector adds the remaining options, reduces the whole set to a canonical key and looks that key
 * up in the array of its format pair. The same canonical key can be computed without fetching the
 * kernel, so a caller can learn which kernel a selector stands for. Nothing here changes after
 * start-up. A failed lookup at either level ends as a null pointer, which RowKernelTable treats as
 * an image to skip.
 */
#include "engine/render/RowKernelSelection.h"

#include "engine/image/PixelTypes.h"
#include "engine/render/RowKernelFamilies.h"

namespace norv::QMRenderer {
namespace {

using F = KernelFormat;

// The built families; the others are instances of the same template still to come.
const RowKernelFn* familyKernels(KernelFormat dst, KernelFormat src)
{
    // The sixteen tests cover each pairing of the four formats, destination first. What comes back
    // is a bare pointer to the first kernel, without the array's length, so it may only be indexed
    // with a position taken from familyIndex.
    if (dst == F::U8 && src == F::U8) return rowKernelsU8FromU8.data();
    if (dst == F::U8 && src == F::U16) return rowKernelsU8FromU16.data();
    if (dst == F::U8 && src == F::Half) return rowKernelsU8FromHalf.data();
    if (dst == F::U8 && src == F::Float) return rowKernelsU8FromFloat.data();
    if (dst == F::U16 && src == F::U8) return rowKernelsU16FromU8.data();
    if (dst == F::U16 && src == F::U16) return rowKernelsU16FromU16.data();
    if (dst == F::U16 && src == F::Half) return rowKernelsU16FromHalf.data();
    if (dst == F::U16 && src == F::Float) return rowKernelsU16FromFloat.data();
    if (dst == F::Float && src == F::U8) return rowKernelsFloatFromU8.data();
    if (dst == F::Float && src == F::U16) return rowKernelsFloatFromU16.data();
    if (dst == F::Float && src == F::Half) return rowKernelsFloatFromHalf.data();
    if (dst == F::Float && src == F::Float) return rowKernelsFloatFromFloat.data();
    if (dst == F::Half && src == F::U8) return rowKernelsHalfFromU8.data();
    if (dst == F::Half && src == F::U16) return rowKernelsHalfFromU16.data();
    if (dst == F::Half && src == F::Half) return rowKernelsHalfFromHalf.data();
    if (dst == F::Half && src == F::Float) return rowKernelsHalfFromFloat.data();
    // Reached only by a format value outside the four above. rowKernelFor and rowKernelFamilyBuilt
    // both rely on null here to mean that there is no family.
    return nullptr;
}

// The body behind all forty selectors. The formats, correction and To15Bit are fixed as template
// arguments, so each instance has the plain RowSelectorFn signature and its address can sit in a
// table; only the other options and the weight mode arrive at run time. It always writes to out,
// storing null when the lookup finds no kernel, so a previous value never survives.
template <KernelFormat Dst, KernelFormat Src, bool Corr, bool To15Bit>
void selectFamilyKernel(RowKernelFn* out, bool background, bool opaque, bool fade, std::int32_t weightMode)
{
    // The fields are filled by position, and the destination comes before the source, the reverse
    // of the public functions' parameters. Swapping the two would still compile but choose the
    // kernel for the opposite conversion. The raw key has to pass through canonicalKey before the
    // lookup, because rowKernelFor does no folding of its own.
    const KernelKey raw{Dst, Src, Corr, To15Bit, background, opaque, fade, weightClassOf(weightMode)};
    *out = rowKernelFor(canonicalKey(raw));
}

// The four formats the kernels compute in; every other code (8192 included) has no family.
bool formatOf(int pixelType, KernelFormat* out)
{
    // The signed 16-bit type has no case, so a caller must fold it to Rgba16 beforehand, as
    // RowKernelTable does for both the source and the destination.
    switch (pixelType) {
    case PixelType::Rgba8:
        *out = F::U8;
        return true;
    case PixelType::Rgba16:
        *out = F::U16;
        return true;
    case PixelType::RgbaHalf:
        *out = F::Half;
        return true;
    case PixelType::RgbaFloat:
        *out = F::Float;
        return true;
    default:
        // The output is left untouched on failure, so callers must test the result before reading
        // it.
        return false;
    }
}

} // namespace

// A const object at namespace scope would normally be private to its source file; the extern
// declarations in the included header are what make these names linkable from elsewhere. The
// template they point to stays local to this file and is reachable only through such pointers.
const RowSelectorFn selectRowKernelU8FromU8Corr = &selectFamilyKernel<F::U8, F::U8, true, false>;
const RowSelectorFn selectRowKernelU8FromU8 = &selectFamilyKernel<F::U8, F::U8, false, false>;
const RowSelectorFn selectRowKernelU8FromU16Corr = &selectFamilyKernel<F::U8, F::U16, true, false>;
const RowSelectorFn selectRowKernelU8FromU16 = &selectFamilyKernel<F::U8, F::U16, false, false>;
const RowSelectorFn selectRowKernelU8FromHalfCorr = &selectFamilyKernel<F::U8, F::Half, true, false>;
const RowSelectorFn selectRowKernelU8FromHalf = &selectFamilyKernel<F::U8, F::Half, false, false>;
const RowSelectorFn selectRowKernelU8FromFloatCorr = &selectFamilyKernel<F::U8, F::Float, true, false>;
const RowSelectorFn selectRowKernelU8FromFloat = &selectFamilyKernel<F::U8, F::Float, false, false>;
// A 16-bit destination has four selectors per source instead of two, because To15Bit varies here
// as well as correction. With four sources that gives 16 selectors, and the three other
// destinations add 8 each, which makes the 40 of the table below.
const RowSelectorFn selectRowKernelU16FromU8CorrTo15Bit = &selectFamilyKernel<F::U16, F::U8, true, true>;
const RowSelectorFn selectRowKernelU16FromU8Corr = &selectFamilyKernel<F::U16, F::U8, true, false>;
const RowSelectorFn selectRowKernelU16FromU8To15Bit = &selectFamilyKernel<F::U16, F::U8, false, true>;
const RowSelectorFn selectRowKernelU16FromU8 = &selectFamilyKernel<F::U16, F::U8, false, false>;
const RowSelectorFn selectRowKernelU16FromU16CorrTo15Bit = &selectFamilyKernel<F::U16, F::U16, true, true>;
const RowSelectorFn selectRowKernelU16FromU16Corr = &selectFamilyKernel<F::U16, F::U16, true, false>;
const RowSelectorFn selectRowKernelU16FromU16To15Bit = &selectFamilyKernel<F::U16, F::U16, false, true>;
const RowSelectorFn selectRowKernelU16FromU16 = &selectFamilyKernel<F::U16, F::U16, false, false>;
const RowSelectorFn selectRowKernelU16FromHalfCorrTo15Bit = &selectFamilyKernel<F::U16, F::Half, true, true>;
const RowSelectorFn selectRowKernelU16FromHalfCorr = &selectFamilyKernel<F::U16, F::Half, true, false>;
const RowSelectorFn selectRowKernelU16FromHalfTo15Bit = &selectFamilyKernel<F::U16, F::Half, false, true>;
const RowSelectorFn selectRowKernelU16FromHalf = &selectFamilyKernel<F::U16, F::Half, false, false>;
const RowSelectorFn selectRowKernelU16FromFloatCorrTo15Bit =
    &selectFamilyKernel<F::U16, F::Float, true, true>;
const RowSelectorFn selectRowKernelU16FromFloatCorr = &selectFamilyKernel<F::U16, F::Float, true, false>;
const RowSelectorFn selectRowKernelU16FromFloatTo15Bit = &selectFamilyKernel<F::U16, F::Float, false, true>;
const RowSelectorFn selectRowKernelU16FromFloat = &selectFamilyKernel<F::U16, F::Float, false, false>;
// For half and float destinations the last template argument is false throughout, as it is for
// 8-bit ones. firstLevelSelector clears the flag to match.
const RowSelectorFn selectRowKernelHalfFromU8Corr = &selectFamilyKernel<F::Half, F::U8, true, false>;
const RowSelectorFn selectRowKernelHalfFromU8 = &selectFamilyKernel<F::Half, F::U8, false, false>;
const RowSelectorFn selectRowKernelHalfFromU16Corr = &selectFamilyKernel<F::Half, F::U16, true, false>;
const RowSelectorFn selectRowKernelHalfFromU16 = &selectFamilyKernel<F::Half, F::U16, false, false>;
const RowSelectorFn selectRowKernelHalfFromHalfCorr = &selectFamilyKernel<F::Half, F::Half, true, false>;
const RowSelectorFn selectRowKernelHalfFromHalf = &selectFamilyKernel<F::Half, F::Half, false, false>;
const RowSelectorFn selectRowKernelHalfFromFloatCorr = &selectFamilyKernel<F::Half, F::Float, true, false>;
const RowSelectorFn selectRowKernelHalfFromFloat = &selectFamilyKernel<F::Half, F::Float, false, false>;
const RowSelectorFn selectRowKernelFloatFromU8Corr = &selectFamilyKernel<F::Float, F::U8, true, false>;
const RowSelectorFn selectRowKernelFloatFromU8 = &selectFamilyKernel<F::Float, F::U8, false, false>;
const RowSelectorFn selectRowKernelFloatFromU16Corr = &selectFamilyKernel<F::Float, F::U16, true, false>;
const RowSelectorFn selectRowKernelFloatFromU16 = &selectFamilyKernel<F::Float, F::U16, false, false>;
const RowSelectorFn selectRowKernelFloatFromHalfCorr = &selectFamilyKernel<F::Float, F::Half, true, false>;
const RowSelectorFn selectRowKernelFloatFromHalf = &selectFamilyKernel<F::Float, F::Half, false, false>;
const RowSelectorFn selectRowKernelFloatFromFloatCorr = &selectFamilyKernel<F::Float, F::Float, true, false>;
const RowSelectorFn selectRowKernelFloatFromFloat = &selectFamilyKernel<F::Float, F::Float, false, false>;

// Each row states its formats and flags twice, once as template arguments and once as data.
// firstLevelSelector and selectorKey read the data, while the stored kernel follows the template
// arguments, so both must agree or the reported key would describe a different kernel from the one
// selected. The addresses are also written out again instead of being taken from the named
// constants above, so a changed selector has to be edited in both places. No two rows share the
// same four values.
const std::array<RowSelectorInfo, 40> rowKernelSelectors = {{
    {"selectRowKernelU8FromU8Corr", &selectFamilyKernel<F::U8, F::U8, true, false>, F::U8, F::U8, true,
     false},
    {"selectRowKernelU8FromU8", &selectFamilyKernel<F::U8, F::U8, false, false>, F::U8, F::U8, false, false},
    {"selectRowKernelU8FromU16Corr", &selectFamilyKernel<F::U8, F::U16, true, false>, F::U8, F::U16, true,
     false},
    {"selectRowKernelU8FromU16", &selectFamilyKernel<F::U8, F::U16, false, false>, F::U8, F::U16, false,
     false},
    {"selectRowKernelU8FromHalfCorr", &selectFamilyKernel<F::U8, F::Half, true, false>, F::U8, F::Half, true,
     false},
    {"selectRowKernelU8FromHalf", &selectFamilyKernel<F::U8, F::Half, false, false>, F::U8, F::Half, false,
     false},
    {"selectRowKernelU8FromFloatCorr", &selectFamilyKernel<F::U8, F::Float, true, false>, F::U8, F::Float,
     true, false},
    {"selectRowKernelU8FromFloat", &selectFamilyKernel<F::U8, F::Float, false, false>, F::U8, F::Float, false,
     false},
    {"selectRowKernelU16FromU8CorrTo15Bit", &selectFamilyKernel<F::U16, F::U8, true, true>, F::U16, F::U8,
     true, true},
    {"selectRowKernelU16FromU8Corr", &selectFamilyKernel<F::U16, F::U8, true, false>, F::U16, F::U8, true,
     false},
    {"selectRowKernelU16FromU8To15Bit", &selectFamilyKernel<F::U16, F::U8, false, true>, F::U16, F::U8, false,
     true},
    {"selectRowKernelU16FromU8", &selectFamilyKernel<F::U16, F::U8, false, false>, F::U16, F::U8, false,
     false},
    {"selectRowKernelU16FromU16CorrTo15Bit", &selectFamilyKernel<F::U16, F::U16, true, true>, F::U16, F::U16,
     true, true},
    {"selectRowKernelU16FromU16Corr", &selectFamilyKernel<F::U16, F::U16, true, false>, F::U16, F::U16, true,
     false},
    {"selectRowKernelU16FromU16To15Bit", &selectFamilyKernel<F::U16, F::U16, false, true>, F::U16, F::U16,
     false, true},
    {"selectRowKernelU16FromU16", &selectFamilyKernel<F::U16, F::U16, false, false>, F::U16, F::U16, false,
     false},
    {"selectRowKernelU16FromHalfCorrTo15Bit", &selectFamilyKernel<F::U16, F::Half, true, true>, F::U16,
     F::Half, true, true},
    {"selectRowKernelU16FromHalfCorr", &selectFamilyKernel<F::U16, F::Half, true, false>, F::U16, F::Half,
     true, false},
    {"selectRowKernelU16FromHalfTo15Bit", &selectFamilyKernel<F::U16, F::Half, false, true>, F::U16, F::Half,
     false, true},
    {"selectRowKernelU16FromHalf", &selectFamilyKernel<F::U16, F::Half, false, false>, F::U16, F::Half, false,
     false},
    {"selectRowKernelU16FromFloatCorrTo15Bit", &selectFamilyKernel<F::U16, F::Float, true, true>, F::U16,
     F::Float, true, true},
    {"selectRowKernelU16FromFloatCorr", &selectFamilyKernel<F::U16, F::Float, true, false>, F::U16, F::Float,
     true, false},
    {"selectRowKernelU16FromFloatTo15Bit", &selectFamilyKernel<F::U16, F::Float, false, true>, F::U16,
     F::Float, false, true},
    {"selectRowKernelU16FromFloat", &selectFamilyKernel<F::U16, F::Float, false, false>, F::U16, F::Float,
     false, false},
    {"selectRowKernelHalfFromU8Corr", &selectFamilyKernel<F::Half, F::U8, true, false>, F::Half, F::U8, true,
     false},
    {"selectRowKernelHalfFromU8", &selectFamilyKernel<F::Half, F::U8, false, false>, F::Half, F::U8, false,
     false},
    {"selectRowKernelHalfFromU16Corr", &selectFamilyKernel<F::Half, F::U16, true, false>, F::Half, F::U16,
     true, false},
    {"selectRowKernelHalfFromU16", &selectFamilyKernel<F::Half, F::U16, false, false>, F::Half, F::U16, false,
     false},
    {"selectRowKernelHalfFromHalfCorr", &selectFamilyKernel<F::Half, F::Half, true, false>, F::Half, F::Half,
     true, false},
    {"selectRowKernelHalfFromHalf", &selectFamilyKernel<F::Half, F::Half, false, false>, F::Half, F::Half,
     false, false},
    {"selectRowKernelHalfFromFloatCorr", &selectFamilyKernel<F::Half, F::Float, true, false>, F::Half,
     F::Float, true, false},
    {"selectRowKernelHalfFromFloat", &selectFamilyKernel<F::Half, F::Float, false, false>, F::Half, F::Float,
     false, false},
    {"selectRowKernelFloatFromU8Corr", &selectFamilyKernel<F::Float, F::U8, true, false>, F::Float, F::U8,
     true, false},
    {"selectRowKernelFloatFromU8", &selectFamilyKernel<F::Float, F::U8, false, false>, F::Float, F::U8, false,
     false},
    {"selectRowKernelFloatFromU16Corr", &selectFamilyKernel<F::Float, F::U16, true, false>, F::Float, F::U16,
     true, false},
    {"selectRowKernelFloatFromU16", &selectFamilyKernel<F::Float, F::U16, false, false>, F::Float, F::U16,
     false, false},
    {"selectRowKernelFloatFromHalfCorr", &selectFamilyKernel<F::Float, F::Half, true, false>, F::Float,
     F::Half, true, false},
    {"selectRowKernelFloatFromHalf", &selectFamilyKernel<F::Float, F::Half, false, false>, F::Float, F::Half,
     false, false},
    {"selectRowKernelFloatFromFloatCorr", &selectFamilyKernel<F::Float, F::Float, true, false>, F::Float,
     F::Float, true, false},
    {"selectRowKernelFloatFromFloat", &selectFamilyKernel<F::Float, F::Float, false, false>, F::Float,
     F::Float, false, false},
}};

// Expects a key that has already been through canonicalKey. Two lookups are combined: the formats
// choose the family's array, and the packed key gives the position within it.
RowKernelFn rowKernelFor(const KernelKey& canonical)
{
    const RowKernelFn* family = familyKernels(canonical.dst, canonical.src);
    // This read happens before the family is tested for null, so the packed key must lie within
    // familyIndex even for a pair that has no family.
    const int index = familyIndex[canonical.packed()];
    // A negative index marks a key without a kernel. Testing it together with the family pointer
    // keeps both misses from becoming an out-of-range read.
    return family && index >= 0 ? family[index] : nullptr;
}

// Answers for the format pair alone. A true result does not promise a kernel for each key of the
// pair, since rowKernelFor still returns null where the index is negative.
bool rowKernelFamilyBuilt(KernelFormat dst, KernelFormat src)
{
    return familyKernels(dst, src) != nullptr;
}

// The inverse of formatOf: converting one of the four accepted pixel types to a format and back
// gives the same type. A signed 16-bit image that was folded earlier therefore comes back as
// Rgba16.
int pixelTypeOfFormat(KernelFormat format)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a format is added.
    switch (format) {
    case F::U8:
        return PixelType::Rgba8;
    case F::U16:
        return PixelType::Rgba16;
    case F::Half:
        return PixelType::RgbaHalf;
    case F::Float:
        return PixelType::RgbaFloat;
    }
    // Reached only when the argument holds none of the four enumerators; the function still has to
    // return a value, and the 8-bit type is used.
    return PixelType::Rgba8;
}

// Takes the source type before the destination type, while the table rows and KernelKey hold the
// destination first. The returned pointer refers to a row of the static table, so the caller must
// not free it and it stays valid for the whole run.
const RowSelectorInfo* firstLevelSelector(int sourceType, int destinationType, bool correction, bool to15Bit)
{
    KernelFormat dst, src;
    // Both formats start uninitialised and are set only by a successful conversion. If the
    // destination fails, the source is never converted, but the return comes before either value
    // is read.
    if (!formatOf(destinationType, &dst) || !formatOf(sourceType, &src)) return nullptr;
    // Table rows with To15Bit set exist only for 16-bit destinations. Without this line, an Rgba8
    // source rendered to RgbaFloat with the flag set would match no row and the image would be
    // skipped; with it, the request finds selectRowKernelFloatFromU8 or its Corr variant.
    if (dst != F::U16) to15Bit = false;
    // All four values must match. For example, an Rgba8 source, an Rgba16 destination and both
    // flags set give selectRowKernelU16FromU8CorrTo15Bit. A linear scan is enough because
    // selection runs once per image and not per row.
    for (const RowSelectorInfo& s : rowKernelSelectors)
        if (s.dst == dst && s.src == src && s.corr == correction && s.to15Bit == to15Bit) return &s;
    return nullptr;
}

void selectRowKernel(RowKernelFn* out, int sourceType, int destinationType, bool correction, bool to15Bit,
                     bool background, bool opaque, bool fade, std::int32_t weightMode)
{
    // Only the options that the first level has not used are passed on; the formats, correction
    // and To15Bit are already built into the selector that was found.
    if (const RowSelectorInfo* s = firstLevelSelector(sourceType, destinationType, correction, to15Bit))
        s->select(out, background, opaque, fade, weightMode);
    else
        *out = nullptr; // never leave a kernel of an earlier image in the slot
}

// Repeats the key construction of selectFamilyKernel, but takes the first four fields from the
// table row. Passing the result to rowKernelFor gives the same pointer that the selector would
// store for these arguments. A change to how either function builds its key must be made in the
// other too.
KernelKey selectorKey(const RowSelectorInfo& selector, bool background, bool opaque, bool fade,
                      std::int32_t weightMode)
{
    return canonicalKey({selector.dst, selector.src, selector.corr, selector.to15Bit, background, opaque,
                         fade, weightClassOf(weightMode)});
}

} // namespace norv::QMRenderer
